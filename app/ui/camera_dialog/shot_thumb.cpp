/*
 * Draws one shot tile: a QLabel holding a scaled thumbnail, with a stylesheet border whose colour
 * follows the chosen state. It reports its stored index through selected on any press, and through
 * deleted when the context menu's only entry is picked. Both signals carry index_, so the owner
 * keeps it current through set_index.
 */
#include "app/ui/camera_dialog/shot_thumb.h"

#include <QMenu>
#include <QMouseEvent>

namespace tessaly {

namespace {

constexpr const char* BORDER_CHOSEN = "#3da9fc";
constexpr const char* BORDER_PLAIN = "#3a3a3a";

}  // namespace

ShotThumb::ShotThumb(int index, QWidget* parent) : QLabel(parent), index_(index) {
  setFixedSize(TILE_SIDE, TILE_SIDE);
  setAlignment(Qt::AlignCenter);
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, &ShotThumb::menu);
  paint(false);
}

void ShotThumb::set_chosen(bool on) {
  paint(on);
}

void ShotThumb::set_thumb(const QPixmap& pixmap) {
  setPixmap(pixmap.scaled(THUMB_SIDE, THUMB_SIDE, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void ShotThumb::mousePressEvent(QMouseEvent* event) {
  QLabel::mousePressEvent(event);
  emit selected(index_);
}

void ShotThumb::paint(bool chosen) {
  chosen_ = chosen;
  setStyleSheet(QStringLiteral("background:#161616; border:2px solid %1; border-radius:6px;")
                    .arg(QLatin1String(chosen ? BORDER_CHOSEN : BORDER_PLAIN)));
}

void ShotThumb::menu(const QPoint& position) {
  QMenu menu(this);
  QAction* remove = menu.addAction(QStringLiteral("删除"));
  // exec returns the picked action, or null when the menu is dismissed, so closing it without
  // choosing emits nothing.
  if (menu.exec(mapToGlobal(position)) == remove) emit deleted(index_);
}

}  // namespace tessaly
