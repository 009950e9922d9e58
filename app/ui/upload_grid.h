// The slot column: one tile per photo slot, top to bottom in slot order. A
// click on an empty tile imports a photo file into that slot; a click on a
// filled tile makes its slot active, a double click also resets its edits,
// and the tile's context menu clears the slot. The column changes the photo
// state itself and then tells the main window through its signals; it never
// renders the photo.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <opencv2/core.hpp>

#include <functional>
#include <vector>

namespace tessaly {

class ImageState;

// One slot's tile: the original photo's thumbnail, or "点击上传".
class ThumbCell : public QLabel {
  Q_OBJECT

 public:
  static constexpr int TILE_SIZE = 165;
  static constexpr int THUMB_MARGIN = 8;  // the thumbnail fits into TILE_SIZE - THUMB_MARGIN
  static const QString EMPTY_TEXT;        // "点击上传"
  static const QString ACTIVE_BORDER;
  static const QString IDLE_BORDER;
  static const QString EMPTY_BORDER;

  explicit ThumbCell(int index, QWidget* parent = nullptr);

  const int index;
  bool is_active() const { return _active; }
  bool is_empty() const { return _empty; }

  void set_active(bool active);
  void set_empty(bool empty);
  // A pixmap (scaled into the tile here) or a null pixmap for the empty look.
  void set_thumb(const QPixmap& pixmap);

 signals:
  void cellClicked(int index);
  void cellDeleteRequested(int index);
  void cellDoubleClicked(int index);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void _paint();
  void _show_context_menu(const QPoint& pos);

  bool _active = false;
  bool _empty = true;
};

// The file dialog the import runs; replaceable so tests choose files without
// a dialog. Returns the chosen path, or the empty text when cancelled.
using OpenFileChooser =
    std::function<QString(QWidget* parent, const QString& title, const QString& folder, const QString& filter)>;
OpenFileChooser system_open_file_chooser();

// A photo as the slot column stores it: a fourth (alpha) channel dropped with
// the colours kept as stored; anything else as it is (the photo state scales
// 16-bit photos to 8 bits).
cv::Mat drop_alpha(const cv::Mat& img);

class UploadGrid : public QWidget {
  Q_OBJECT

 public:
  static const QString IMPORT_FILTER;  // "图片 (*.png *.jpg *.jpeg *.bmp *.webp)"

  explicit UploadGrid(ImageState& state, QWidget* parent = nullptr);

  void set_file_chooser(OpenFileChooser chooser) { _choose_file = std::move(chooser); }

  ImageState& state;
  std::vector<ThumbCell*> cells;  // position = slot index

 public slots:
  // Runs the import dialog for slot `index`; a photo that was read is stored
  // there (the slot becomes active, its edits reset) and reported through
  // slot_import_requested. A file that cannot be used changes nothing and is
  // reported through status.
  void import_to_slot(int index);
  // Brings tile `index` up to date: thumbnail or empty look, active border.
  void refresh_slot(int index);
  void refresh_all();
  void _refresh() { refresh_all(); }
  // Marks the tile of the state's active slot.
  void _highlight_active();

 signals:
  void slot_activated(int index);
  void slot_import_requested(int index);
  void slot_deleted(int index);
  // A text for the window's status line (an import that failed).
  void status(const QString& text);

 private:
  void _on_cell_clicked(int index);
  void _on_cell_double_clicked(int index);
  void _on_cell_delete(int index);

  OpenFileChooser _choose_file = system_open_file_chooser();
};

}  // namespace tessaly
