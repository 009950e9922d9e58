// One tile of the camera dialog's shot list: the shot's thumbnail in a
// fixed 150 x 150 frame whose border shows whether it is the chosen shot.
#pragma once

#include <QLabel>
#include <QPixmap>

namespace tessaly {

class ShotThumb : public QLabel {
  Q_OBJECT

 public:
  static constexpr int TILE_SIDE = 150;
  static constexpr int THUMB_SIDE = 142;

  explicit ShotThumb(int index, QWidget* parent = nullptr);

  // Position in the dialog's list; rewritten when the list changes.
  int index() const { return index_; }
  void set_index(int index) { index_ = index; }

  void set_chosen(bool on);
  bool chosen() const { return chosen_; }
  // Shows `pixmap` scaled to fit inside 142 x 142, aspect kept, smooth.
  void set_thumb(const QPixmap& pixmap);

 signals:
  void selected(int index);
  void deleted(int index);

 protected:
  // Any button: the usual handling, then `selected`.
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void paint(bool chosen);
  // The context menu with its single entry "删除".
  void menu(const QPoint& position);

  int index_;
  bool chosen_ = false;
};

}  // namespace tessaly
