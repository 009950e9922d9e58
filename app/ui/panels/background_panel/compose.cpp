// The cutout panel's re-composition, the custom picture's zoom and turn.
#include "app/ui/panels/background_panel/background_panel.h"
#include "app/ui/panels/background_panel/custom_background.h"
#include "app/ui/panels/background_panel/mask_brush.h"

#include "app/constants.h"
#include "app/core/background/background.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

// Where the graded background turns from its top to its bottom colour, and
// its grain.
constexpr double GRADIENT_TRANSITION_START = 0.2;
constexpr double GRADIENT_TRANSITION_END = 0.78;
constexpr double GRADIENT_NOISE_STD = 0.5;

const NamedGradient* find_gradient(const QString& name) {
  for (const NamedGradient& g : GRADIENT_BACKGROUNDS())
    if (g.name == name) return &g;
  return nullptr;
}

// A copy of the cutout whose colours are the layer's wherever its coverage
// is set; the cutout itself when the layer covers nothing.
cv::Mat apply_fix_layer(const cv::Mat& cutout, const cv::Mat& fix) {
  cv::Mat coverage;
  cv::extractChannel(fix, coverage, 3);
  if (cv::countNonZero(coverage) == 0) return cutout;
  cv::Mat out = cutout.clone();
  overlay_fix_colours(out, fix);
  return out;
}

}  // namespace

BGR BackgroundPanel::plain_background_color() const {
  if (const std::optional<BGR> named = background_color(color_combo->currentText())) return *named;
  // A name that is no plain colour (the gradient picked but not applied):
  // the colour the slot shows, else the default.
  if (const std::optional<BGR>& shown = state.active().background_color) return *shown;
  return *background_color(DEFAULT_BG_NAME());
}

void BackgroundPanel::_reapply() {
  if (_cutout.empty()) return;
  Slot& s = state.active();
  const cv::Size size = _cutout.size();

  cv::Mat cut = _cutout;
  if (s.cutout_fix_bgr.type() == CV_8UC4 && s.cutout_fix_bgr.size() == size)
    cut = apply_fix_layer(cut, s.cutout_fix_bgr);
  if (s.cutout_mask.type() == CV_8UC1 && s.cutout_mask.size() == size) {
    if (cut.data == _cutout.data) cut = cut.clone();  // the fix layer's copy is ours already
    cv::insertChannel(s.cutout_mask, cut, 3);
  }

  const NamedGradient* gradient = _gradient_name ? find_gradient(*_gradient_name) : nullptr;
  cv::Mat background;
  BGR color{};
  if (gradient != nullptr) {
    background = make_gradient_bg(size.height, size.width, gradient->top, gradient->bottom, GRADIENT_TRANSITION_START,
                                  GRADIENT_TRANSITION_END, GRADIENT_NOISE_STD);
  } else if (!_custom_bg.empty()) {
    background = _render_custom_bg();
    if (background.empty()) return;
  } else {
    color = plain_background_color();
  }

  s.cutout = cut;
  _slot_cutout = s.cutout;
  if (!background.empty()) {
    s.background_image = background;
    s.background_color.reset();
    s.background_applied = compose_image(cut, background);
    if (background.size() == size) {
      _bg_full = background;
    } else {
      cv::resize(background, _bg_full, size, 0, 0, cv::INTER_LINEAR);
    }
  } else {
    s.background_color = color;
    s.background_image.release();
    s.background_applied = compose_solid(cut, color);
    _bg_full = cv::Mat(size, CV_8UC3, cv::Scalar(color[0], color[1], color[2]));
  }
  emit changed();
  _update_enabled();
}

cv::Mat BackgroundPanel::_rotate_any(const cv::Mat& bg, double angle) {
  return rotate_any(bg, angle);
}

cv::Mat BackgroundPanel::_render_custom_bg() const {
  if (_cutout.empty() || _custom_bg.empty()) return cv::Mat();
  return fit_custom_background(_custom_bg, _cutout.size(), _custom_scale, _custom_angle);
}

void BackgroundPanel::_on_bg_zoom_in() {
  drop_stale_cutout();
  if (_custom_bg.empty()) return;
  _custom_scale = std::min(_custom_scale * BG_ZOOM_STEP, BG_ZOOM_MAX);
  _reapply();
}

void BackgroundPanel::_on_bg_zoom_out() {
  drop_stale_cutout();
  if (_custom_bg.empty()) return;
  _custom_scale = std::max(_custom_scale / BG_ZOOM_STEP, BG_ZOOM_MIN);
  _reapply();
}

namespace {

// Python's modulo: always in [0, 360).
double wrap_degrees(double a) {
  double r = std::fmod(a, 360.0);
  if (r < 0.0) r += 360.0;
  return r;
}

}  // namespace

void BackgroundPanel::_on_bg_rotate_left() {
  drop_stale_cutout();
  if (_custom_bg.empty()) return;
  _custom_angle = wrap_degrees(_custom_angle + 1.0);
  _reapply();
}

void BackgroundPanel::_on_bg_rotate_right() {
  drop_stale_cutout();
  if (_custom_bg.empty()) return;
  _custom_angle = wrap_degrees(_custom_angle - 1.0);
  _reapply();
}

}  // namespace tessaly
