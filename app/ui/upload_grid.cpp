/*
 * Builds the slot column: one ThumbCell per ImageState slot. UploadGrid turns each tile's click,
 * double-click and delete signals into changes of the shared ImageState, then refreshes the tile
 * and tells the window through a signal. A tile paints itself from two flags, empty and active,
 * through its style sheet. Imports run the replaceable file chooser, imread_unicode, drop_alpha
 * and ImageState::set_original in that order, and each failure becomes a status text. Position in
 * cells equals slot index.
 */
#include "app/ui/upload_grid.h"

#include "app/core/photo_state.h"
#include "app/platform/platform.h"
#include "app/ui/action_guard.h"
#include "app/utils/cvimage.h"

#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QtDebug>

#include <algorithm>
#include <exception>

namespace tessaly {

const QString ThumbCell::EMPTY_TEXT = QStringLiteral("点击上传");
const QString ThumbCell::ACTIVE_BORDER = QStringLiteral("#3da9fc");
const QString ThumbCell::IDLE_BORDER = QStringLiteral("#3a3a3a");
const QString ThumbCell::EMPTY_BORDER = QStringLiteral("#2a2a2a");

const QString UploadGrid::IMPORT_FILTER = QStringLiteral("图片 (*.png *.jpg *.jpeg *.bmp *.webp)");

// ---- Tile.

ThumbCell::ThumbCell(int index_in, QWidget* parent) : QLabel(parent), index(index_in) {
  setAlignment(Qt::AlignCenter);
  setFixedSize(TILE_SIZE, TILE_SIZE);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The first paint uses the defaults, empty and not active, which gives the "点击上传" look.
  _paint();
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, &ThumbCell::_show_context_menu);
}

void ThumbCell::set_active(bool active) {
  // An unchanged flag skips the style-sheet repaint.
  if (active == _active) return;
  _active = active;
  _paint();
}

void ThumbCell::set_empty(bool empty) {
  if (empty == _empty) return;
  _empty = empty;
  _paint();
}

void ThumbCell::set_thumb(const QPixmap& pixmap) {
  if (pixmap.isNull()) {
    set_empty(true);
    // set_empty repaints only when the flag changes, so the pixmap is cleared and the text is set
    // here as well.
    clear();
    setText(EMPTY_TEXT);
    return;
  }
  set_empty(false);
  // A 165-pixel tile gives a 157 x 157 target. The max keeps each side at least 1 for tiles
  // smaller than the margin.
  const QSize target(std::max(width() - THUMB_MARGIN, 1), std::max(height() - THUMB_MARGIN, 1));
  setPixmap(pixmap.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void ThumbCell::_paint() {
  // Empty takes precedence: an empty tile of the active slot still gets EMPTY_BORDER.
  const QString border = _empty ? EMPTY_BORDER : (_active ? ACTIVE_BORDER : IDLE_BORDER);
  const QString background = _empty ? QStringLiteral("#1f1f1f") : QStringLiteral("#161616");
  const QString text_color = _empty ? QStringLiteral("#ffffff") : QStringLiteral("#777777");
  setText(_empty ? EMPTY_TEXT : QString());
  setStyleSheet(QStringLiteral("background:") + background + QStringLiteral("; border:2px solid ") + border +
                QStringLiteral("; border-radius:8px;color:") + text_color + QStringLiteral("; font-size:12px;"));
}

void ThumbCell::_show_context_menu(const QPoint& pos) {
  QMenu menu(this);
  QAction* act_delete = menu.addAction(QStringLiteral("删除图片"));
  // Deleting is only offered on a filled tile.
  act_delete->setEnabled(!_empty);
  QAction* chosen = menu.exec(mapToGlobal(pos));
  // menu.exec runs its own event loop, so the tile's emptiness is checked again after the menu
  // closes.
  if (chosen == act_delete && !_empty) emit cellDeleteRequested(index);
}

void ThumbCell::mousePressEvent(QMouseEvent* event) {
  // Every press emits a click, including the second press of a double click.
  QLabel::mousePressEvent(event);
  emit cellClicked(index);
}

void ThumbCell::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt 6 delivers the second press of a double click as a press of its own
  // (which has reported the click once more); QWidget's handler would pass
  // the double click on to mousePressEvent as a third click.
  event->accept();
  // An empty tile ignores double clicks; its first press has already started the import.
  if (!_empty) emit cellDoubleClicked(index);
}

// ---- Column.

OpenFileChooser system_open_file_chooser() {
  return [](QWidget* parent, const QString& title, const QString& folder, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, folder, filter);
  };
}

cv::Mat drop_alpha(const cv::Mat& img) {
  // Only 2-D images with four channels are changed. For example, 8UC4 becomes 8UC3 with channels
  // 0, 1 and 2 copied and channel 3 dropped.
  if (img.dims == 2 && img.channels() == 4) {
    cv::Mat bgr;
    const int from_to[] = {0, 0, 1, 1, 2, 2};
    bgr.create(img.rows, img.cols, CV_MAKETYPE(img.depth(), 3));
    cv::mixChannels(&img, 1, &bgr, 1, from_to, 3);
    return bgr;
  }
  // Any other image is returned as a header sharing the same pixel data.
  return img;
}

UploadGrid::UploadGrid(ImageState& state_in, QWidget* parent) : QWidget(parent), state(state_in) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(8);
  auto* inner = new QVBoxLayout();
  inner->setSpacing(8);
  inner->setAlignment(Qt::AlignHCenter);
  // The tiles are created without a parent; the layout reparents them to this widget.
  for (int i = 0; i < ImageState::MAX_SLOTS; ++i) {
    auto* cell = new ThumbCell(i);
    connect(cell, &ThumbCell::cellClicked, this, &UploadGrid::_on_cell_clicked);
    connect(cell, &ThumbCell::cellDoubleClicked, this, &UploadGrid::_on_cell_double_clicked);
    connect(cell, &ThumbCell::cellDeleteRequested, this, &UploadGrid::_on_cell_delete);
    cells.push_back(cell);
    inner->addWidget(cell);
  }
  outer->addLayout(inner);
  _refresh();
  _highlight_active();
}

void UploadGrid::refresh_slot(int index) {
  // Out-of-range indices are ignored. Otherwise slot_list and cells share the index.
  if (index < 0 || index >= static_cast<int>(cells.size())) return;
  const Slot& slot = state.slot_list[static_cast<size_t>(index)];
  ThumbCell* cell = cells[static_cast<size_t>(index)];
  // The thumbnail is built from the slot's original photo, not its edited result.
  cell->set_thumb(slot.has_image() ? bgr_to_qpixmap(slot.original) : QPixmap());
  cell->set_active(index == state.active_index);
}

void UploadGrid::refresh_all() {
  for (int i = 0; i < ImageState::MAX_SLOTS; ++i) refresh_slot(i);
}

void UploadGrid::_highlight_active() {
  for (size_t i = 0; i < cells.size(); ++i) cells[i]->set_active(static_cast<int>(i) == state.active_index);
}

void UploadGrid::_on_cell_clicked(int index) {
  guarded("slot click", [&] {
    // The index comes from the tile itself, so it is within the slot range.
    if (state.slot_list[static_cast<size_t>(index)].has_image()) {
      state.set_active(index);
      _highlight_active();
      emit slot_activated(index);
    } else {
      import_to_slot(index);
    }
  });
}

void UploadGrid::_on_cell_double_clicked(int index) {
  guarded("slot double click", [&] {
    Slot& slot = state.slot_list[static_cast<size_t>(index)];
    if (!slot.has_image()) return;
    state.set_active(index);
    _highlight_active();
    // The edits are reset before slot_activated, so receivers already see the reset parameters.
    slot.reset_params();
    emit slot_activated(index);
  });
}

void UploadGrid::_on_cell_delete(int index) {
  guarded("slot deletion", [&] {
    state.slot_list[static_cast<size_t>(index)].clear();
    refresh_slot(index);
    _highlight_active();
    emit slot_deleted(index);
  });
}

void UploadGrid::import_to_slot(int index) {
  // Checked here because this public slot can be called with any index.
  if (index < 0 || index >= ImageState::MAX_SLOTS) return;
  // Slots are shown counting from 1: index 0 gives "插槽 1".
  const QString title = QStringLiteral("选择照片（插槽 %1）").arg(index + 1);
  const QString path = _choose_file(this, title, platform::dialog_start_dir(), IMPORT_FILTER);
  // An empty path means the dialog was cancelled, and nothing changes.
  if (path.isEmpty()) return;

  QString reason;
  const cv::Mat decoded = imread_unicode(path, &reason);
  if (decoded.empty()) {
    // A generic reason is used when imread_unicode gives none.
    emit status(QStringLiteral("无法导入照片: ") + (reason.isEmpty() ? QStringLiteral("无法读取图片") : reason));
    return;
  }
  const cv::Mat photo = drop_alpha(decoded);
  // After drop_alpha only one or three channels are accepted; a two-channel image, for example, is
  // refused.
  if (photo.channels() != 1 && photo.channels() != 3) {
    emit status(QStringLiteral("无法导入照片: 不支持的通道数 %1").arg(photo.channels()));
    return;
  }
  try {
    // The state scales a 16-bit photo to 8 bits and refuses floating-point samples.
    state.set_original(photo, index);
  } catch (const std::exception& e) {
    // The exception text goes only to the log; the user sees a fixed message.
    qWarning() << "photo not stored:" << e.what();
    emit status(QStringLiteral("无法导入照片: 不支持的图片格式（仅支持 8 位或 16 位整数图像）"));
    return;
  }
  // The photo is already stored at this point, so a failing thumbnail does not undo the import.
  guarded("thumbnail", [&] { refresh_slot(index); });
  _highlight_active();
  emit slot_import_requested(index);
}

}  // namespace tessaly
