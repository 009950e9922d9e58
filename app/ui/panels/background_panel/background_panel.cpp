/*
 * Builds the cutout panel's controls and keeps their enabled state in line with the panel's cutout
 * and custom picture. It also drops the panel's cutout, either together with the active slot's
 * cutout layers (reset_cutout) or only on the panel's side (clear_panel_cutout). drop_stale_cutout
 * decides when the slot shown no longer holds the cutout this panel wrote, by comparing the slot
 * index and the image buffer. The constructor wires a single-shot timer for brush re-blends,
 * builds both control boxes and only then applies the enabled rule, because that rule dereferences
 * buttons from both boxes.
 */
#include "app/ui/panels/background_panel/background_panel.h"

#include "app/constants.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessaly {

const QString BackgroundPanel::BTN_BASE_STYLE = QStringLiteral(
    "QToolButton{padding:4px 10px;border:1px "
    "solid;border-radius:4px;}QToolButton:hover{background:#e0e0e0;}");
const QString BackgroundPanel::BRUSH_CHECKED_STYLE = QStringLiteral(
    "QToolButton{background:#2ecc71;color:#fff;border:1px solid "
    "#27ae60;border-radius:4px;padding:4px "
    "10px;}QToolButton:hover{background:#28a762;}");
const QString BackgroundPanel::BRUSH_LOG_NAME = QStringLiteral("tessaly_mask_brush.log");

namespace {

// Brush radius slider range and starting value, in the cutout's pixels: 4 to 80, starting at 20.
constexpr int BRUSH_SIZE_MIN = 4;
constexpr int BRUSH_SIZE_MAX = 80;
constexpr int BRUSH_SIZE_DEFAULT = 20;

}  // namespace

BackgroundPanel::BackgroundPanel(ImageState& state_ref, QWidget* parent) : QWidget(parent), state(state_ref) {
  // The timer is single-shot, so each start fires _mask_flush once, MASK_FLUSH_MS (40 ms) later.
  _mask_flush_timer = new QTimer(this);
  _mask_flush_timer->setSingleShot(true);
  _mask_flush_timer->setInterval(MASK_FLUSH_MS);
  connect(_mask_flush_timer, &QTimer::timeout, this, &BackgroundPanel::_mask_flush);

  auto* layout = new QVBoxLayout(this);
  btn_cutout = new QPushButton(QStringLiteral("开始抠图"));
  connect(btn_cutout, &QPushButton::clicked, this, &BackgroundPanel::_start_cutout);
  layout->addWidget(btn_cutout);
  // The box builders add to layout(), so the layout above must exist first. _update_enabled must
  // come after both builders; earlier, its button pointers are still null.
  build_brush_box();
  build_bg_style_box();
  _update_enabled();
}

BackgroundPanel::~BackgroundPanel() {
  CutoutThread::abandon(_worker, this);
  // A box the window never adopted is still ours.
  if (_bg_style_box_guard && _bg_style_box_guard->parent() == nullptr) delete _bg_style_box_guard.data();
}

// The button is created without a parent and is owned by whatever layout later takes it. It starts
// with the unchecked style; the checked style is applied elsewhere.
QToolButton* BackgroundPanel::make_brush_button(const QString& text, const QString& tip) {
  auto* b = new QToolButton();
  b->setText(text);
  b->setToolTip(tip);
  b->setCheckable(true);
  b->setStyleSheet(BTN_BASE_STYLE);
  return b;
}

void BackgroundPanel::build_brush_box() {
  btn_add_brush = make_brush_button(QStringLiteral("＋ 加回"),
                                    QStringLiteral("涂抹被错误抠掉的区域，加回前景（选中后在图片上右键可取消选中）"));
  btn_erase_brush = make_brush_button(QStringLiteral("－ 擦除"),
                                      QStringLiteral("涂抹未抠干净的区域，擦除为背景（选中后在图片上右键可取消选中）"));
  btn_mark_add_brush = make_brush_button(QStringLiteral("＋ 标定"),
                                         QStringLiteral("把背部头发等抠不干净的区域涂成绿色标定，处理后自动抠掉背"
                                                        "景色、保留发丝（选中后在图片上右键可取消选中）"));
  btn_mark_erase_brush = make_brush_button(QStringLiteral("－ 标定"),
                                           QStringLiteral("擦除已标定的绿色区域（选中后在图片上右键可取消选中）"));
  connect(btn_add_brush, &QToolButton::toggled, this, &BackgroundPanel::_on_add_brush_toggled);
  connect(btn_erase_brush, &QToolButton::toggled, this, &BackgroundPanel::_on_erase_brush_toggled);
  connect(btn_mark_add_brush, &QToolButton::toggled, this, &BackgroundPanel::_on_mark_add_brush_toggled);
  connect(btn_mark_erase_brush, &QToolButton::toggled, this, &BackgroundPanel::_on_mark_erase_brush_toggled);

  auto* box = new QWidget();
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  auto* row1 = new QHBoxLayout();
  row1->addWidget(btn_add_brush, 1);
  row1->addWidget(btn_erase_brush, 1);
  v->addLayout(row1);
  auto* row2 = new QHBoxLayout();
  row2->addWidget(btn_mark_add_brush, 1);
  row2->addWidget(btn_mark_erase_brush, 1);
  v->addLayout(row2);

  auto* size_row = new QHBoxLayout();
  size_row->addWidget(new QLabel(QStringLiteral("笔刷大小:")));
  brush_size_slider = new QSlider(Qt::Horizontal);
  brush_size_slider->setRange(BRUSH_SIZE_MIN, BRUSH_SIZE_MAX);
  brush_size_slider->setValue(BRUSH_SIZE_DEFAULT);
  connect(brush_size_slider, &QSlider::valueChanged, this, &BackgroundPanel::_on_brush_size_changed);
  size_row->addWidget(brush_size_slider, 1);
  brush_size_label = new QLabel(QString::number(BRUSH_SIZE_DEFAULT));
  size_row->addWidget(brush_size_label);
  v->addLayout(size_row);

  btn_process_mark = new QPushButton(QStringLiteral("处理标定区域"));
  btn_process_mark->setToolTip(QStringLiteral("对标定区做局部颜色抠除：把区域内背景色像素抠掉、保留发丝"));
  connect(btn_process_mark, &QPushButton::clicked, this, &BackgroundPanel::_process_marked_region);
  // Processing marks and resetting the mask start disabled, and _update_enabled does not turn them
  // on.
  btn_process_mark->setEnabled(false);
  btn_reset_mask = new QPushButton(QStringLiteral("重置遮罩"));
  btn_reset_mask->setToolTip(QStringLiteral("清空所有手动增减擦修改与标定"));
  connect(btn_reset_mask, &QPushButton::clicked, this, &BackgroundPanel::_reset_mask);
  btn_reset_mask->setEnabled(false);
  v->addWidget(btn_process_mark);
  v->addWidget(btn_reset_mask);
  layout()->addWidget(box);
}

void BackgroundPanel::build_bg_style_box() {
  // The box gets no parent here because the main window places and adopts it; _bg_style_box_guard
  // lets the destructor find out whether that happened.
  bg_style_box = new QWidget();
  _bg_style_box_guard = bg_style_box;
  auto* v = new QVBoxLayout(bg_style_box);
  v->setContentsMargins(0, 0, 0, 0);

  auto* combo_row = new QHBoxLayout();
  combo_row->addWidget(new QLabel(QStringLiteral("背景:")));
  color_combo = new QComboBox();
  // Plain colours are listed before gradients, and the combo's default is picked by its visible
  // name.
  for (const NamedColor& c : BACKGROUND_COLORS()) color_combo->addItem(c.name);
  for (const NamedGradient& g : GRADIENT_BACKGROUNDS()) color_combo->addItem(g.name);
  color_combo->setCurrentText(DEFAULT_BG_NAME());
  combo_row->addWidget(color_combo, 1);
  v->addLayout(combo_row);

  btn_apply_color = new QPushButton(QStringLiteral("应用背景"));
  connect(btn_apply_color, &QPushButton::clicked, this, &BackgroundPanel::_apply_bg);
  v->addWidget(btn_apply_color);
  btn_custom = new QPushButton(QStringLiteral("选择自定义背景图…"));
  connect(btn_custom, &QPushButton::clicked, this, &BackgroundPanel::_choose_custom);
  v->addWidget(btn_custom);

  auto make = [](const QString& text, const QString& tip) {
    auto* b = new QPushButton(text);
    b->setToolTip(tip);
    return b;
  };
  btn_bg_zoom_in = make(QStringLiteral("放大"), QStringLiteral("放大自定义背景（取中心区域拉满，背景纹理变大）"));
  btn_bg_zoom_out = make(QStringLiteral("缩小"), QStringLiteral("缩小自定义背景（显示更多背景内容）"));
  btn_bg_rotate_left = make(QStringLiteral("左旋"), QStringLiteral("自定义背景逆时针旋转 1°"));
  btn_bg_rotate_right = make(QStringLiteral("右旋"), QStringLiteral("自定义背景顺时针旋转 1°"));
  connect(btn_bg_zoom_in, &QPushButton::clicked, this, &BackgroundPanel::_on_bg_zoom_in);
  connect(btn_bg_zoom_out, &QPushButton::clicked, this, &BackgroundPanel::_on_bg_zoom_out);
  connect(btn_bg_rotate_left, &QPushButton::clicked, this, &BackgroundPanel::_on_bg_rotate_left);
  connect(btn_bg_rotate_right, &QPushButton::clicked, this, &BackgroundPanel::_on_bg_rotate_right);
  auto* zoom_row = new QHBoxLayout();
  zoom_row->addWidget(btn_bg_zoom_in, 1);
  zoom_row->addWidget(btn_bg_zoom_out, 1);
  v->addLayout(zoom_row);
  auto* turn_row = new QHBoxLayout();
  turn_row->addWidget(btn_bg_rotate_left, 1);
  turn_row->addWidget(btn_bg_rotate_right, 1);
  v->addLayout(turn_row);
}

void BackgroundPanel::_update_enabled() {
  // A cutout enables applying a background, choosing a picture and the brushes; a loaded custom
  // picture enables zoom and rotate. For example, with a cutout but no picture, "应用背景" is enabled
  // and the four zoom and rotate buttons are disabled.
  const bool cutout = !_cutout.empty();
  const bool picture = !_custom_bg.empty();
  btn_apply_color->setEnabled(cutout);
  btn_custom->setEnabled(cutout);
  for (QPushButton* b : {btn_bg_zoom_in, btn_bg_zoom_out, btn_bg_rotate_left, btn_bg_rotate_right})
    b->setEnabled(picture);
  for (QToolButton* b : brush_buttons()) b->setEnabled(cutout);
  brush_size_slider->setEnabled(cutout);
}

void BackgroundPanel::reset_cutout() {
  ++_generation;  // a cutout still running is for the photo that is going
  // The slot's layers are released first, then the panel's own state through clear_panel_cutout.
  Slot& s = state.active();
  s.cutout.release();
  s.background_color.reset();
  s.background_image.release();
  s.cutout_mask.release();
  s.cutout_mark_mask.release();
  s.cutout_fix_bgr.release();
  clear_panel_cutout();
}

void BackgroundPanel::clear_panel_cutout() {
  _cutout.release();
  // -1 matches no slot index, so drop_stale_cutout can never take a cleared panel as current.
  _cutout_slot = -1;
  _slot_cutout.release();
  _custom_bg.release();
  _gradient_name.reset();
  _custom_scale = 1.0;
  _custom_angle = 0.0;

  // The empty image tells listeners that no mark mask exists, and the brush signal with size 0
  // switches the canvas brush off.
  emit mark_mask_changed(cv::Mat());
  // Focus is cleared before disabling, so keyboard focus is not left on a disabled button.
  btn_reset_mask->clearFocus();
  btn_reset_mask->setEnabled(false);
  btn_process_mark->setEnabled(false);
  for (QToolButton* b : brush_buttons()) b->setChecked(false);
  emit mask_brush_toggled(false, QStringLiteral("add"), 0);
  _update_enabled();
}

void BackgroundPanel::sync_enabled() {
  // The boolean result is not needed here; the call's effect is clearing a stale cutout.
  drop_stale_cutout();
}

bool BackgroundPanel::drop_stale_cutout() {
  // Without a panel cutout there is nothing to forget.
  if (_cutout.empty()) return false;
  const cv::Mat& held = state.active().cutout;
  // The slot must match by index, by buffer (data and allocator u) and by size and type. A
  // one-click result written into the same slot brings a new buffer, so data differs and the
  // panel's cutout is forgotten. Because _slot_cutout holds that buffer, its address cannot be
  // reused by another image.
  if (state.active_index == _cutout_slot && held.data == _slot_cutout.data && held.u == _slot_cutout.u &&
      held.size() == _slot_cutout.size() && held.type() == _slot_cutout.type())
    return false;
  // Another slot is shown, or another road (a one-click result, a crop, a
  // straightening) has put its own cutout there or dropped it: keep what the
  // slots hold.
  clear_panel_cutout();
  return true;
}

}  // namespace tessaly
