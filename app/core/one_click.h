// The one-click road: a raw portrait to a finished document photo on one of
// six size and colour presets (straighten by the face's roll angle, crop
// around the head, cut the person out, compose on the preset colour, switch
// the automatic colour corrections off and whiten a little).
//
// The road is split where the one-click panel splits it: the crop step runs
// on the user-interface thread, the cutout in a worker thread, the finish on
// the user-interface thread again. Every step computes into a result value
// and leaves the slot alone; the commit functions write a result into a slot.
// run_one_click chains them and commits only when every step has succeeded.
#pragma once

#include "app/constants.h"
#include "app/core/photo_state.h"

#include <QString>

#include <opencv2/core.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaly {

// One preset: the button's label, a photo size name of PHOTO_SPECS and a
// colour name of BACKGROUND_COLORS.
struct AutoPreset {
  QString label;
  QString spec_name;
  QString bg_name;
};

// The six presets in button order: 一寸 white, blue, red, then 二寸.
const std::vector<AutoPreset>& AUTO_PRESETS();
// The preset of that label, or nullptr.
const AutoPreset* find_auto_preset(const QString& label);

// Whitening strength the finished one-click photo gets.
inline constexpr double ONE_CLICK_WHITEN = 3.0;

// BGR portrait -> BGRA cutout of the same size; throws CutoutError (or any
// other error) when no cutout can be made.
using CutoutFn = std::function<cv::Mat(const cv::Mat& bgr)>;
// remove_background_algorithm with its default options.
CutoutFn default_cutout_function();

// The crop rectangle of an image for a photo size (auto_crop_rect with its
// default ratios unless replaced, e.g. by tests).
using CropRectFn = std::function<cv::Rect2d(const cv::Mat& img, const PhotoSpec& spec)>;
CropRectFn default_crop_rect_function();

// A failed crop step: which step, the error's kind and its message.
class OneClickCropError : public std::runtime_error {
 public:
  OneClickCropError(std::string step, std::string kind, const std::string& message);
  const std::string& step() const { return step_; }
  const std::string& kind() const { return kind_; }

 private:
  std::string step_;
  std::string kind_;
};

// What the straighten-and-crop step computed for a slot.
struct OneClickCrop {
  bool straightened = false;  // a rotation was recorded (the slot's derived layers go)
  cv::Mat crop_region;        // own pixels, long side at most 1024
  cv::Mat cropped;            // crop_region resized to the photo size
};

// Straighten and crop, computed without touching the slot: the face's roll
// angle on the slot's crop source (angle: the face analysis; empty: no
// straightening), the crop source turned by the pending rotation, the crop
// rectangle, the crop region and the spec-sized crop. Throws
// OneClickCropError naming the step that failed.
OneClickCrop one_click_crop(const Slot& slot, const PhotoSpec& spec,
                            const std::function<std::optional<double>(const cv::Mat&)>& angle,
                            const CropRectFn& crop_rect);

// Writes a crop into the slot: a recorded straightening drops the derived
// layers; the pending rotation becomes 0; crop region and spec-sized crop
// are stored; the applied-background image is dropped; spec and bg_name set.
void commit_one_click_crop(Slot& slot, const OneClickCrop& crop, const PhotoSpec& spec, const QString& bg_name);

// The cutout on its preset colour.
struct OneClickFinish {
  cv::Mat cutout;   // the cutout as received
  BGR color{};      // BACKGROUND_COLORS[bg_name], else the default colour
  cv::Mat applied;  // compose_solid(cutout, color)
};
OneClickFinish one_click_compose(const cv::Mat& cutout, const QString& bg_name);

// Writes the finish into the slot: automatic colour, skin correction and
// white balance off; cutout, colour, applied-background image stored; the
// cutout mask, colour-fix layer and background picture dropped; whitening
// ONE_CLICK_WHITEN. The mark mask and the other settings stay.
void commit_one_click_finish(Slot& slot, const OneClickFinish& finish);

// The whole road on the active slot, committed only when every step has
// succeeded (a failure throws and leaves the slot exactly as it was).
// Throws std::invalid_argument without a photo or for a size missing from
// PHOTO_SPECS, OneClickCropError for a failed crop, and whatever `cutout`
// throws.
void run_one_click(ImageState& state, const AutoPreset& preset, const CutoutFn& cutout,
                   const CropRectFn& crop_rect = default_crop_rect_function());

}  // namespace tessaly
