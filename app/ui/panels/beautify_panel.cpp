/*
 * Implements the retouch panel. Every slider change is copied straight into the active slot's
 * beautify parameters and restarts one single-shot timer, so a burst of edits yields a single
 * changed signal. Blemish strokes from the canvas are stamped as filled discs into the slot's own
 * mask, which is recreated whenever it does not fit the base image. Toggling the brush button,
 * whether by hand or from code, reports inpaint_toggled with the brush size. sync_from_state
 * pushes the slot's values into the sliders without writing anything back.
 */
#include "app/ui/panels/beautify_panel.h"

#include "app/core/photo_state.h"
#include "app/ui/panels/widgets.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace tessaly {

const QString BeautifyPanel::DISABLED_TIP = QStringLiteral("请先完成裁切，再美化照片");
const QString BeautifyPanel::INPAINT_ON_STYLE = QStringLiteral(
    "QPushButton{background:#2ecc71;color:#fff;border:1px solid #27ae60;border-radius:4px;padding:5px "
    "8px;}QPushButton:hover{background:#28a762;}");

namespace {

// The slot's blemish mask when it fits the base image, else a new empty one
// of the base image's size (marks made on another size are dropped).
cv::Mat& fitting_blemish_mask(cv::Mat& mask, cv::Size size) {
  // The mask is replaced when it is empty, has another size or is not CV_8UC1. The reference
  // returned is the slot's own Mat, so the discs drawn through it land in the slot.
  if (mask.empty() || mask.size() != size || mask.type() != CV_8UC1) mask = cv::Mat::zeros(size, CV_8UC1);
  return mask;
}

}  // namespace

BeautifyPanel::BeautifyPanel(ImageState& state, QWidget* parent) : QWidget(parent), state(state) {
  auto* layout = new QVBoxLayout(this);

  _debounce = new QTimer(this);
  // Because the timer is single-shot, each start restarts the countdown, so dragging a slider ends
  // in one changed after the delay.
  _debounce->setSingleShot(true);
  connect(_debounce, &QTimer::timeout, this, &BeautifyPanel::changed);

  s_soften = new LabeledSlider(QStringLiteral("柔化"), 0, 100, 0, this);
  s_white = new LabeledSlider(QStringLiteral("美白"), 0, 100, 0, this);
  s_dark = new LabeledSlider(QStringLiteral("黑眼圈"), 0, 100, 0, this);
  // The brush slider is not connected here: its value reaches blemish_radius only when one of
  // these sliders, or reset, runs _apply.
  for (LabeledSlider* s : {s_soften, s_white, s_dark}) {
    connect(s, &LabeledSlider::valueChanged, this, &BeautifyPanel::_apply);
    layout->addWidget(s);
  }

  auto* brush_row = new QHBoxLayout();
  btn_inpaint = new QPushButton(QStringLiteral("污点修复"), this);
  btn_inpaint->setCheckable(true);
  // toggled also fires when setChecked is called from code, so sync_from_state, cancel_inpaint and
  // _reset emit inpaint_toggled(false, …) too.
  connect(btn_inpaint, &QPushButton::toggled, this, &BeautifyPanel::_on_inpaint_toggled);
  s_brush = new LabeledSlider(QStringLiteral("笔刷"), MIN_BRUSH, MAX_BRUSH, DEFAULT_BRUSH, this);
  connect(s_brush, &LabeledSlider::valueChanged, this, &BeautifyPanel::_on_brush_changed);
  brush_row->addWidget(btn_inpaint);
  brush_row->addWidget(s_brush);
  layout->addLayout(brush_row);

  btn_clear = new QPushButton(QStringLiteral("清除污点修复"), this);
  connect(btn_clear, &QPushButton::clicked, this, &BeautifyPanel::_clear_inpaint);
  layout->addWidget(btn_clear);

  auto* reset_button = new QPushButton(QStringLiteral("重置"), this);
  connect(reset_button, &QPushButton::clicked, this, &BeautifyPanel::_reset);
  layout->addWidget(reset_button);
  layout->addStretch(1);
}

void BeautifyPanel::sync_enabled(bool enabled) {
  setEnabled(enabled);
  setToolTip(enabled ? QString() : DISABLED_TIP);
}

void BeautifyPanel::sync_from_state() {
  const BeautifyParams& b = state.beautify();
  load_slider(s_soften, b.soften);
  load_slider(s_white, b.white);
  load_slider(s_dark, b.dark_circles);
  load_slider(s_brush, b.blemish_radius);
  // A slot without marks starts with the brush off (the canvas follows
  // through inpaint_toggled); over a slot with marks a ticked brush stays on.
  if (b.blemish_mask.empty() && btn_inpaint->isChecked()) btn_inpaint->setChecked(false);
}

void BeautifyPanel::add_inpaint_stroke(const QList<QPointF>& points) {
  const cv::Mat base = state.base_image();
  if (base.empty() || points.isEmpty()) return;
  cv::Mat& mask = fitting_blemish_mask(state.beautify().blemish_mask, base.size());
  const int radius = std::max(MIN_BRUSH, s_brush->value());
  for (const QPointF& p : points) {
    // The cast truncates toward zero, so (10.9, 3.2) becomes (10, 3).
    const cv::Point centre(static_cast<int>(p.x()), static_cast<int>(p.y()));
    // Each point gets a separate filled disc of 255. Parts of a disc outside the mask are clipped
    // by OpenCV.
    cv::circle(mask, centre, radius, cv::Scalar(255), cv::FILLED, cv::LINE_8);
  }
  _debounce->start(EDIT_REFRESH_DELAY_MS);
}

void BeautifyPanel::cancel_inpaint() {
  if (btn_inpaint->isChecked()) btn_inpaint->setChecked(false);
}

void BeautifyPanel::_apply() {
  BeautifyParams& b = state.beautify();
  b.soften = s_soften->value();
  b.white = s_white->value();
  b.dark_circles = s_dark->value();
  b.blemish_radius = s_brush->value();
  _debounce->start(EDIT_REFRESH_DELAY_MS);
}

void BeautifyPanel::_on_inpaint_toggled(bool on) {
  // An empty style sheet restores the button's default look.
  btn_inpaint->setStyleSheet(on ? INPAINT_ON_STYLE : QString());
  emit inpaint_toggled(on, s_brush->value());
}

void BeautifyPanel::_on_brush_changed() {
  // The size is re-emitted only while the brush is on, so the canvas receives the new size. When
  // the brush is off, a size change emits nothing.
  if (btn_inpaint->isChecked()) emit inpaint_toggled(true, s_brush->value());
}

void BeautifyPanel::_clear_inpaint() {
  // Clearing leaves the brush button alone; the next stroke recreates the mask through
  // fitting_blemish_mask.
  state.beautify().blemish_mask.release();
  _debounce->start(EDIT_REFRESH_DELAY_MS);
}

void BeautifyPanel::_reset() {
  // The brush slider is not reset. The mask is released and the brush is switched off before the
  // final _apply, which writes the slider values and starts the timer for the re-render.
  for (LabeledSlider* s : {s_soften, s_white, s_dark}) s->reset();
  state.beautify().blemish_mask.release();
  if (btn_inpaint->isChecked()) btn_inpaint->setChecked(false);
  _apply();
}

}  // namespace tessaly
