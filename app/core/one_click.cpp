/*
 * Splits the one-click road into computations that return values and commits that write those
 * values into a Slot. one_click_crop reads the slot but never writes it: it may straighten by the
 * face angle, then rotates, crops and resizes. Each failing step becomes a OneClickCropError that
 * names the step. one_click_compose puts a cutout on a preset colour. run_one_click finishes both
 * computations before calling either commit, so an exception from any step leaves the slot
 * unchanged.
 */
#include "app/core/one_click.h"

#include "app/core/background/background.h"
#include "app/core/crop.h"
#include "app/utils/exception_reason.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace tessaly {

namespace {

// Runs one named crop step; any error becomes a OneClickCropError of that step.
template <class F>
auto crop_step(const char* step, F&& fn) -> decltype(fn()) {
  // A OneClickCropError from a nested step is rethrown unchanged, so it keeps the innermost step's
  // name. Any other std::exception is rewrapped with this step's name and its dynamic type name.
  // Exceptions not derived from std::exception pass through unwrapped.
  try {
    return fn();
  } catch (const OneClickCropError&) {
    throw;
  } catch (const std::exception& e) {
    throw OneClickCropError(step, type_name(typeid(e)), e.what());
  }
}

// The image the slot's crop source would be once its derived layers are
// dropped by a recorded straightening: the photo itself.
cv::Mat source_after_straightening(const Slot& slot) {
  // Matches what crop_source returns after _clear_downstream has emptied every derived layer:
  // base_image then falls through to the original. A straightened crop therefore starts over from
  // the full picture instead of an earlier crop region.
  return slot.original;
}

}  // namespace

const std::vector<AutoPreset>& AUTO_PRESETS() {
  // Built once on first call; find_auto_preset hands out pointers into this vector, which stay
  // valid for the rest of the program.
  static const std::vector<AutoPreset> v{
      {QStringLiteral("一寸白底"), QStringLiteral("一寸"), QStringLiteral("白色")},
      {QStringLiteral("一寸蓝底"), QStringLiteral("一寸"), QStringLiteral("蓝色")},
      {QStringLiteral("一寸红底"), QStringLiteral("一寸"), QStringLiteral("红色")},
      {QStringLiteral("二寸白底"), QStringLiteral("二寸"), QStringLiteral("白色")},
      {QStringLiteral("二寸蓝底"), QStringLiteral("二寸"), QStringLiteral("蓝色")},
      {QStringLiteral("二寸红底"), QStringLiteral("二寸"), QStringLiteral("红色")},
  };
  return v;
}

// Linear search by exact label match; the first match wins, and nullptr means no preset has that
// label.
const AutoPreset* find_auto_preset(const QString& label) {
  for (const AutoPreset& p : AUTO_PRESETS())
    if (p.label == label) return &p;
  return nullptr;
}

CutoutFn default_cutout_function() {
  return [](const cv::Mat& bgr) { return remove_background_algorithm(bgr); };
}

CropRectFn default_crop_rect_function() {
  return [](const cv::Mat& img, const PhotoSpec& spec) { return auto_crop_rect(img, spec); };
}

OneClickCropError::OneClickCropError(std::string step, std::string kind, const std::string& message)
    : std::runtime_error(message), step_(std::move(step)), kind_(std::move(kind)) {}

OneClickCrop one_click_crop(const Slot& slot, const PhotoSpec& spec,
                            const std::function<std::optional<double>(const cv::Mat&)>& angle,
                            const CropRectFn& crop_rect) {
  OneClickCrop out;
  // The pending rotation is carried along; a straightening turn is added to it instead of
  // replacing it.
  double rotation = slot.rotate_angle;
  cv::Mat source = slot.crop_source();

  // Straightening: the same rule as ImageState::record_rotation_from_face,
  // measured on the picture as it is shown.
  if (angle && !source.empty()) {
    const std::optional<double> found =
        crop_step("face roll angle", [&] { return angle(slot.rotated_by_pending(source)); });
    const std::optional<double> turn = found ? straightening_turn(*found) : std::nullopt;
    if (turn) {
      out.straightened = true;
      rotation += *turn;
      // The source switches to the photo itself, as the slot's crop source would after
      // record_rotation; the summed rotation is then applied to that photo.
      source = source_after_straightening(slot);
    }
  }
  if (source.empty()) throw OneClickCropError("crop source", "std::invalid_argument", "没有可裁切的图片");

  // At exactly zero no warp runs, so turned shares pixels with source; the clone check below
  // relies on this.
  const cv::Mat turned =
      rotation == 0.0 ? source : crop_step("apply rotation", [&] { return _turn_crop_source(source, rotation); });
  const cv::Rect2d rect = crop_step("auto_crop_rect", [&] { return crop_rect(turned, spec); });
  cv::Mat region = crop_step("crop_region", [&] { return crop_region(turned, rect); });
  // An unreduced crop region is a window onto its source: keep it apart.
  if (region.u != nullptr && region.u == turned.u) region = region.clone();
  out.cropped = crop_step("resize_to_spec", [&] { return resize_to_spec(region, spec); });
  out.crop_region = region;
  return out;
}

void commit_one_click_crop(Slot& slot, const OneClickCrop& crop, const PhotoSpec& spec, const QString& bg_name) {
  // Only a recorded straightening drops the derived layers, as record_rotation does; a plain crop
  // keeps the cutout and the other layers.
  if (crop.straightened) slot._clear_downstream();
  // The rotation is already built into crop_region, so leaving it pending would turn the picture a
  // second time.
  slot.rotate_angle = 0.0;
  slot.crop_region = crop.crop_region;
  slot.cropped = crop.cropped;
  // The old applied-background image belongs to the previous crop and is dropped;
  // commit_one_click_finish sets a new one.
  slot.background_applied.release();
  slot.spec = spec;
  slot.bg_name = bg_name;
}

OneClickFinish one_click_compose(const cv::Mat& cutout, const QString& bg_name) {
  OneClickFinish out;
  out.cutout = cutout;
  // An unknown colour name falls back to DEFAULT_BG_NAME's colour; the dereference requires that
  // name to be present in BACKGROUND_COLORS.
  out.color = background_color(bg_name).value_or(*background_color(DEFAULT_BG_NAME()));
  out.applied = compose_solid(cutout, out.color);
  return out;
}

void commit_one_click_finish(Slot& slot, const OneClickFinish& finish) {
  slot.color.auto_color = false;
  slot.color.skin_correct = false;
  slot.color.white_balance = false;
  slot.cutout = finish.cutout;
  slot.cutout_mask.release();
  slot.cutout_fix_bgr.release();
  slot.background_color = finish.color;
  slot.background_image.release();
  slot.background_applied = finish.applied;
  slot.beautify.white = ONE_CLICK_WHITEN;
}

void run_one_click(ImageState& state, const AutoPreset& preset, const CutoutFn& cutout, const CropRectFn& crop_rect) {
  Slot& slot = state.active();
  if (!slot.has_image()) throw std::invalid_argument("没有照片");
  const std::optional<PhotoSpec> spec = find_photo_spec(preset.spec_name);
  if (!spec) throw std::invalid_argument(("未找到规格：" + preset.spec_name).toStdString());

  // The face angle function comes from the state, so straightening uses whatever analysis
  // ImageState::face holds, and no straightening happens when it is empty.
  const OneClickCrop crop = one_click_crop(slot, *spec, state.face.angle, crop_rect);
  // The cutout runs on the crop region (its own pixels, not the spec-sized crop) before anything
  // is committed; if it throws, both commits are skipped.
  const OneClickFinish finish = one_click_compose(cutout(crop.crop_region), preset.bg_name);

  // Crop is committed before finish, because the crop commit may clear the cutout and background
  // layers that the finish then fills in.
  commit_one_click_crop(slot, crop, *spec, preset.bg_name);
  commit_one_click_finish(slot, finish);
}

}  // namespace tessaly
