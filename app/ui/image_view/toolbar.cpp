// The floating rotate and mirror tool bar in the canvas's lower-right corner.
// The canvas turns nothing itself: the buttons send their requests.
#include "app/ui/image_view/image_view.h"

#include "app/utils/svg_icon.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>

#include <algorithm>

namespace tessaly {

namespace {

// The button radius of 18 is half of BUTTON_SIDE, so each 36 x 36 button draws as a circle; the
// transparent QWidget rule keeps the bar itself from painting a backdrop.
const QString ROTATE_BAR_STYLE = QStringLiteral(
    "QWidget{background:transparent;}"
    "QPushButton{  background:#2563eb; border:2px solid #60a5fa;  border-radius:18px;}"
    "QPushButton:hover{background:#1d4ed8; border-color:#93c5fd;}"
    "QPushButton:pressed{background:#1e40af;}"
    "QSpinBox{  background:#2563eb; color:#fff;  border:2px solid #60a5fa; border-radius:14px;  "
    "font-size:13px; font-weight:bold;  padding:0 2px;}"
    "QSpinBox:hover{background:#1d4ed8; border-color:#93c5fd;}");
constexpr int BUTTON_SIDE = 36;
constexpr int ICON_SIDE = 22;
constexpr int BAR_SPACING = 10;
// The bar's lower-right corner stays this far inside the canvas's.
constexpr int BAR_INSET = 8;

// Builds one square icon button parented to the bar, which owns it; the caller still adds it to a
// layout and connects its click.
QPushButton* make_round_button(QWidget* parent, const char* svg, const QString& tooltip) {
  auto* button = new QPushButton(parent);
  button->setFixedSize(BUTTON_SIDE, BUTTON_SIDE);
  button->setIconSize(QSize(ICON_SIDE, ICON_SIDE));
  button->setIcon(icon_from_svg(QByteArray(svg)));
  button->setToolTip(tooltip);
  return button;
}

}  // namespace

// Builds the bar once and leaves it hidden. Both rotate buttons read the angle box when clicked:
// the left button sends the value as positive, the right button as negative.
void ImageView::_build_rotate_bar() {
  _rotate_bar = new QWidget(this);
  _rotate_bar->setAttribute(Qt::WA_TranslucentBackground);
  _rotate_bar->setStyleSheet(ROTATE_BAR_STYLE);
  auto* layout = new QHBoxLayout(_rotate_bar);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(BAR_SPACING);

  _btn_rot_l = make_round_button(_rotate_bar, ROTATE_LEFT_SVG, QStringLiteral("逆时针旋转（按输入角度）"));

  _angle_spin = new QSpinBox(_rotate_bar);
  // With a range of 1 to 90, a rotate click never sends a zero turn.
  _angle_spin->setRange(1, 90);
  _angle_spin->setValue(1);
  _angle_spin->setSuffix(QStringLiteral("°"));
  _angle_spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
  _angle_spin->setAlignment(Qt::AlignCenter);
  _angle_spin->setFixedSize(52, BUTTON_SIDE);
  _angle_spin->setToolTip(QStringLiteral("单次旋转角度（1°~90°）"));

  _btn_rot_r = make_round_button(_rotate_bar, ROTATE_RIGHT_SVG, QStringLiteral("顺时针旋转（按输入角度）"));
  _btn_mirror = make_round_button(_rotate_bar, MIRROR_SVG, QStringLiteral("水平镜像（左右翻转，适合前置摄像头自拍）"));

  layout->addWidget(_btn_rot_l);
  layout->addWidget(_angle_spin);
  layout->addWidget(_btn_rot_r);
  layout->addWidget(_btn_mirror);

  connect(_btn_rot_l, &QPushButton::clicked, this, [this] { _rotate_by(_angle_spin->value()); });
  connect(_btn_rot_r, &QPushButton::clicked, this, [this] { _rotate_by(-_angle_spin->value()); });
  connect(_btn_mirror, &QPushButton::clicked, this, [this] { _mirror(); });

  // Sizing the bar now gives it the width and height that _position_rotate_bar subtracts from the
  // canvas's size.
  _rotate_bar->adjustSize();
  _rotate_bar->hide();
}

void ImageView::_rotate_by(double delta) {
  // Without a photo a click sends nothing; _mirror below keeps the same rule.
  if (!_qimage) return;
  emit rotate_requested(delta);
}

void ImageView::_mirror() {
  if (!_qimage) return;
  emit mirror_requested();
}

// Puts the bar at the canvas's lower-right corner: a 600 x 400 canvas and a 200 x 40 bar put it at
// (392, 352). On a canvas smaller than the bar, it stays at the left or top edge rather than going
// negative; raise keeps it above sibling widgets.
void ImageView::_position_rotate_bar() {
  const int x = std::max(0, width() - _rotate_bar->width() - BAR_INSET);
  const int y = std::max(0, height() - _rotate_bar->height() - BAR_INSET);
  _rotate_bar->move(x, y);
  _rotate_bar->raise();
}

}  // namespace tessaly
