/*
 * Holds each slot's photo layers and pending rotation, and the multi-slot ImageState that crops
 * and straightens them. A Slot keeps the original plus derived layers (crop region, spec-sized
 * crop, cutout, backgrounds, masks). Every geometry change (a recorded rotation, mirroring, a new
 * original) goes through _clear_downstream so derived layers are dropped with it. Rotation is
 * stored as an angle and applied only when needed: rotated_by_pending turns pictures for display
 * and measuring, and crop_source_turned turns them for cropping with replicated edges. do_crop and
 * apply_rotation_once consume the angle by setting it back to zero.
 */
#include "app/core/photo_state.h"

#include "app/core/crop.h"
#include "app/core/face/face.h"
#include "app/utils/bit_depth.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace tessaly {

cv::Mat _warp_rotate(const cv::Mat& img, double angle_deg, int border_mode) {
  if (img.empty()) return cv::Mat();
  // A NaN or infinite angle has no turn to make (its matrix would blank the picture).
  if (!std::isfinite(angle_deg)) return img.clone();
  const int h = img.rows;
  const int w = img.cols;
  cv::Mat m =
      cv::getRotationMatrix2D(cv::Point2f(static_cast<float>(w / 2.0), static_cast<float>(h / 2.0)), angle_deg, 1.0);
  const double c = std::abs(m.at<double>(0, 0));
  const double s = std::abs(m.at<double>(0, 1));
  // The canvas grows to the rotated picture's bounding box, so no corner is cut off. Example:
  // w=100, h=50 at 90° gives c≈0 and s=1, so nw=50 and nh=100.
  const int nw = static_cast<int>(h * s + w * c);
  const int nh = static_cast<int>(w * s + h * c);
  // Shifts the translation so the rotation centre lands at the centre of the enlarged canvas
  // instead of the old one.
  m.at<double>(0, 2) += (nw - w) / 2.0;
  m.at<double>(1, 2) += (nh - h) / 2.0;
  cv::Mat out;
  cv::warpAffine(img, out, m, cv::Size(nw, nh), cv::INTER_LINEAR, border_mode, cv::Scalar::all(0));
  return out;
}

cv::Mat _turn_crop_source(const cv::Mat& img, double angle_deg) {
  // Replicating border pixels fills the uncovered corners with edge colour instead of a constant,
  // so an automatic crop that reaches into them does not pick up flat wedges.
  return _warp_rotate(img, angle_deg, cv::BORDER_REPLICATE);
}

// ---- Slot

cv::Mat Slot::base_image() const {
  // The most finished layer wins: applied background, then crop region, then spec-sized crop, then
  // the original.
  for (const cv::Mat* m : {&background_applied, &crop_region, &cropped, &original})
    if (!m->empty()) return *m;
  return cv::Mat();
}

cv::Mat Slot::crop_source() const {
  return crop_region.empty() ? base_image() : crop_region;
}

// Drops every layer derived from the current geometry. It keeps the original, rotate_angle, spec,
// bg_name and the colour and beautify settings, except the blemish mask.
void Slot::_clear_downstream() {
  cropped.release();
  crop_region.release();
  background_applied.release();
  cutout.release();
  background_color.reset();
  background_image.release();
  cutout_mask.release();
  cutout_mark_mask.release();
  cutout_fix_bgr.release();
  beautify.blemish_mask.release();
}

void Slot::reset_params() {
  _clear_downstream();
  color = ColorParams();
  beautify = BeautifyParams();
  rotate_angle = 0.0;
}

void Slot::clear() {
  original.release();
  reset_params();
}

void Slot::record_rotation(double angle_delta) {
  // A non-finite angle would turn every later crop into a flat picture.
  if (angle_delta == 0.0 || !std::isfinite(angle_delta)) return;
  rotate_angle += angle_delta;
  _clear_downstream();
}

void Slot::mirror_original() {
  if (!has_image()) return;
  cv::Mat mirrored;
  // flipCode 1 mirrors left to right; the rotation is reset because it was measured on the
  // unmirrored picture.
  cv::flip(original, mirrored, 1);
  original = mirrored;
  rotate_angle = 0.0;
  _clear_downstream();
}

cv::Mat Slot::rotated_by_pending(const cv::Mat& src) const {
  // Returns src itself, not a copy, when there is nothing to turn.
  if (src.empty() || rotate_angle == 0.0) return src;
  return _warp_rotate(src, rotate_angle);
}

cv::Mat Slot::crop_source_turned(const cv::Mat& src) const {
  if (src.empty() || rotate_angle == 0.0) return src;
  return _turn_crop_source(src, rotate_angle);
}

// Consumes the pending angle: a second call on the result returns it unchanged.
cv::Mat Slot::apply_rotation_once(const cv::Mat& src) {
  if (src.empty() || rotate_angle == 0.0) return src;
  cv::Mat out = crop_source_turned(src);
  rotate_angle = 0.0;
  return out;
}

// ---- ImageState

ImageState::ImageState()
    : face{[](const cv::Mat& img) { return detect_face_angle(img); },
           [](const cv::Mat& img) { return detect_face_box(img); }} {}

static bool valid_index(int index) {
  return index >= 0 && index < ImageState::MAX_SLOTS;
}

void ImageState::set_active(int index) {
  if (valid_index(index)) active_index = index;
}

// When every slot holds a photo, the active index is returned, so a new photo replaces the active
// one.
int ImageState::next_empty_slot() const {
  for (int i = 0; i < MAX_SLOTS; ++i)
    if (!slot_list[i].has_image()) return i;
  return active_index;
}

void ImageState::set_original(const cv::Mat& img, std::optional<int> slot) {
  const int index = slot.value_or(active_index);
  if (!valid_index(index)) return;
  const cv::Mat photo = to_8bit(img);  // throws for samples of unknown range, before anything changes
  active_index = index;
  Slot& s = slot_list[index];
  // If to_8bit handed back the caller's buffer, it is cloned so the slot never shares pixels with
  // the caller's image.
  s.original = photo.data == img.data ? img.clone() : photo;
  s.reset_params();
}

void ImageState::do_crop() {
  Slot& s = active();
  if (!s.has_image()) return;
  // The crop source is turned by the pending rotation first; the rotation is then reset below
  // because the crop region already contains it.
  const cv::Mat src = s.crop_source_turned(s.crop_source());
  if (src.empty()) return;
  const cv::Rect2d rect = auto_crop_rect(src, s.spec);
  cv::Mat region = tessaly::crop_region(src, rect);
  // An unreduced crop region is a window onto its source (the photo or an
  // earlier crop region): keep it apart from those pixels.
  if (region.u != nullptr && region.u == src.u) region = region.clone();
  cv::Mat sized = resize_to_spec(region, s.spec);

  s.crop_region = region;
  s.cropped = sized;
  // The previous applied background and blemish mask were made for the old crop and are dropped;
  // the cutout is left as is.
  s.background_applied.release();
  s.beautify.blemish_mask.release();
  s.rotate_angle = 0.0;
}

bool ImageState::record_rotation_from_face() {
  Slot& s = active();
  if (!s.has_image()) return false;
  // Measured on the picture as it is shown (turned by the pending rotation),
  // so straightening twice does not add the same correction again.
  const cv::Mat src = s.rotated_by_pending(s.crop_source());
  if (src.empty() || !face.angle) return false;
  const std::optional<double> found = face.angle(src);
  const std::optional<double> turn = found ? straightening_turn(*found) : std::nullopt;
  if (!turn) return false;
  s.record_rotation(*turn);
  return true;
}

// The roll is clamped to ±MAX_STRAIGHTEN_DEG, and a magnitude below MIN_STRAIGHTEN_DEG gives no
// turn; otherwise the turn is the negated roll. Example: a roll of 4 between the bounds gives -4,
// and NaN gives nullopt.
std::optional<double> straightening_turn(double roll) {
  if (!std::isfinite(roll)) return std::nullopt;
  const double a = std::clamp(roll, -MAX_STRAIGHTEN_DEG, MAX_STRAIGHTEN_DEG);
  if (std::abs(a) < MIN_STRAIGHTEN_DEG) return std::nullopt;
  return -a;
}

// Only the derived layers go; the original, the pending rotation and the colour and beautify
// settings stay.
void ImageState::reset_geometry(std::optional<int> index) {
  const int i = index.value_or(active_index);
  if (!valid_index(i)) return;
  slot_list[i]._clear_downstream();
}

}  // namespace tessaly
