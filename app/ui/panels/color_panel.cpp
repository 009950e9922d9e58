/*
 * Implements the colour panel. Its four sliders and four checkboxes all feed _apply, which copies
 * every control into the active slot's colour parameters and restarts a single-shot timer, so
 * changed fires once, after the delay, following the last edit. sync_from_state copies the slot
 * into the controls with signals blocked, so loading a slot neither writes back nor triggers a
 * re-render. Reset clears every control and then applies once.
 */
#include "app/ui/panels/color_panel.h"

#include "app/core/photo_state.h"
#include "app/ui/panels/widgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tessaly {

const QString ColorPanel::DISABLED_TIP = QStringLiteral("请先完成裁切，再调整色彩");

namespace {

// The checkbox ticked to match the switch, without running its handlers.
void load_check(QCheckBox* box, bool on) {
  // blockSignals returns the previous state, which is restored afterwards, so a box that was
  // already blocked stays blocked.
  const bool was_blocked = box->blockSignals(true);
  box->setChecked(on);
  box->blockSignals(was_blocked);
}

}  // namespace

ColorPanel::ColorPanel(ImageState& state, QWidget* parent) : QWidget(parent), state(state) {
  auto* layout = new QVBoxLayout(this);

  _debounce = new QTimer(this);
  _debounce->setSingleShot(true);
  // Each restart of the single-shot timer postpones changed, so a burst of edits ends in one
  // signal.
  connect(_debounce, &QTimer::timeout, this, &ColorPanel::changed);

  // Brightness, contrast and saturation run from -100 to 100, and sharpening from 0 to 100. All
  // four start at 0.
  s_bright = new LabeledSlider(QStringLiteral("亮度"), -100, 100, 0, this);
  s_contrast = new LabeledSlider(QStringLiteral("对比度"), -100, 100, 0, this);
  s_sat = new LabeledSlider(QStringLiteral("饱和度"), -100, 100, 0, this);
  s_sharp = new LabeledSlider(QStringLiteral("锐化"), 0, 100, 0, this);
  for (LabeledSlider* s : {s_bright, s_contrast, s_sat, s_sharp}) {
    connect(s, &LabeledSlider::valueChanged, this, &ColorPanel::_apply);
    layout->addWidget(s);
  }

  chk_wb = new QCheckBox(QStringLiteral("自动白平衡"), this);
  chk_bright = new QCheckBox(QStringLiteral("自动亮度调整"), this);
  auto* first_row = new QHBoxLayout();
  for (QCheckBox* box : {chk_wb, chk_bright}) {
    // stateChanged also fires when setChecked is called from code, which is why _reset's unticking
    // runs _apply as well.
    connect(box, &QCheckBox::stateChanged, this, &ColorPanel::_apply);
    first_row->addWidget(box);
  }
  layout->addLayout(first_row);

  chk_skin = new QCheckBox(QStringLiteral("基于肤色校正"), this);
  chk_auto = new QCheckBox(QStringLiteral("自动色彩校正"), this);
  chk_auto->setToolTip(QStringLiteral("自动分析图片，根据证件照特点校正色彩（白平衡/肤色/亮度/锐化）"));
  auto* second_row = new QHBoxLayout();
  for (QCheckBox* box : {chk_skin, chk_auto}) {
    connect(box, &QCheckBox::stateChanged, this, &ColorPanel::_apply);
    second_row->addWidget(box);
  }
  layout->addLayout(second_row);

  auto* reset_button = new QPushButton(QStringLiteral("重置"), this);
  connect(reset_button, &QPushButton::clicked, this, &ColorPanel::_reset);
  layout->addWidget(reset_button);
  layout->addStretch(1);
}

void ColorPanel::sync_enabled(bool enabled) {
  setEnabled(enabled);
  setToolTip(enabled ? QString() : DISABLED_TIP);
}

void ColorPanel::sync_from_state() {
  const ColorParams& c = state.color();
  load_slider(s_bright, c.brightness);
  load_slider(s_contrast, c.contrast);
  load_slider(s_sat, c.saturation);
  load_slider(s_sharp, c.sharpen);
  load_check(chk_wb, c.white_balance);
  load_check(chk_bright, c.auto_brightness);
  load_check(chk_skin, c.skin_correct);
  load_check(chk_auto, c.auto_color);
}

// All eight controls are rewritten, not just the one that changed, so the slot always matches the
// whole panel.
void ColorPanel::_apply() {
  ColorParams& c = state.color();
  c.brightness = s_bright->value();
  c.contrast = s_contrast->value();
  c.saturation = s_sat->value();
  c.sharpen = s_sharp->value();
  c.white_balance = chk_wb->isChecked();
  c.skin_correct = chk_skin->isChecked();
  c.auto_color = chk_auto->isChecked();
  c.auto_brightness = chk_bright->isChecked();
  _debounce->start(EDIT_REFRESH_DELAY_MS);
}

void ColorPanel::_reset() {
  for (LabeledSlider* s : {s_bright, s_contrast, s_sat, s_sharp}) s->reset();
  // setChecked(false) emits only for boxes that were ticked. The explicit _apply after the loop
  // still writes the slot and starts the timer when nothing was ticked.
  for (QCheckBox* box : {chk_wb, chk_skin, chk_auto, chk_bright}) box->setChecked(false);
  _apply();
}

}  // namespace tessaly
