// The photo state: four photo slots, one of them active, each holding a photo
// with its pending rotation, crop, cutout and background layers, masks and
// colour and retouch settings.
//
// Images are shared handles (cv::Mat headers): storing an image in a field and
// reading it back copy no pixels, so a caller that edits the pixels of an
// image it read from the state changes what the slot holds (the cutout
// panel's mask brushes rely on this). The state itself never edits pixels in
// place: flips, warps, crops and resizes make new images. Callers that want
// to draw on an image taken from here copy it first.
//
// The state has no signals and checks nothing its callers write; it is used
// from the user-interface thread only.
#pragma once

#include "app/constants.h"
#include "app/core/beautify.h"
#include "app/core/color.h"

#include <QString>

#include <opencv2/core.hpp>

#include <array>
#include <functional>
#include <optional>

namespace tessaly {

// Turns img by angle_deg degrees (positive: counter-clockwise on screen)
// about its centre onto a canvas just large enough for the whole turned
// picture (sizes truncated); the uncovered corners are 0 in every channel
// with the default border_mode, or as OpenCV's border_mode fills them. An
// empty image gives an empty image; an angle that is not finite gives an
// unturned copy of img.
cv::Mat _warp_rotate(const cv::Mat& img, double angle_deg, int border_mode = cv::BORDER_CONSTANT);

// A picture that is cropped from, turned like _warp_rotate: the uncovered
// corners repeat the picture's nearest edge pixel, so a crop reaching into
// them shows the photo's own backdrop or clothing there, never black that was
// not in the photo (the cutout would keep such black where it touches the
// person).
cv::Mat _turn_crop_source(const cv::Mat& img, double angle_deg);

// Straightening turns by at most MAX_STRAIGHTEN_DEG and ignores a smaller
// roll than MIN_STRAIGHTEN_DEG.
inline constexpr double MAX_STRAIGHTEN_DEG = 15.0;
inline constexpr double MIN_STRAIGHTEN_DEG = 0.2;

// The rotation straightening records for a measured roll angle: the roll
// undone, held within MAX_STRAIGHTEN_DEG; none for a roll under
// MIN_STRAIGHTEN_DEG or one that is not a finite number.
std::optional<double> straightening_turn(double roll);

// One photo and everything derived from it. Empty images mean "none".
struct Slot {
  cv::Mat original;     // BGR photo as stored, never rotated
  cv::Mat cropped;      // the crop region resized to the photo size
  cv::Mat crop_region;  // the turned crop source inside the crop rectangle, <= 1024 px
  PhotoSpec spec = DEFAULT_SPEC();
  ColorParams color;
  BeautifyParams beautify;
  cv::Mat background_applied;  // the cutout composed on its background (BGR)
  cv::Mat cutout;              // BGRA, at the size of the image it was cut from
  std::optional<BGR> background_color;
  cv::Mat background_image;   // picture or gradient behind the cutout (BGR)
  cv::Mat cutout_mask;        // brush-edited alpha (8-bit)
  cv::Mat cutout_mark_mask;   // region marked for refinement (8-bit, nonzero = marked)
  cv::Mat cutout_fix_bgr;     // colour-fix layer: B, G, R and a coverage channel
  double rotate_angle = 0.0;  // pending rotation, degrees, counter-clockwise
  QString bg_name = DEFAULT_BG_NAME();

  bool has_image() const { return !original.empty(); }
  // The first set of background_applied, crop_region, cropped, original (the
  // stored image itself, not a copy); empty for an empty slot.
  cv::Mat base_image() const;
  // crop_region when set, else the base image.
  cv::Mat crop_source() const;

  // Drops the crop, every cutout layer and the blemish mask, gives new default
  // colour and retouch settings and zeroes the pending rotation; keeps the
  // photo, the photo size and the background name.
  void reset_params();
  // Empties the slot (original := none, then reset_params()).
  void clear();
  // Adds angle_delta to the pending rotation and drops the derived layers;
  // 0 changes nothing. The photo's pixels are not touched.
  void record_rotation(double angle_delta);
  void rotate_original(double angle_delta) { record_rotation(angle_delta); }
  // Mirrors the photo left to right, discards the pending rotation and drops
  // the derived layers. Nothing happens on an empty slot.
  void mirror_original();
  // The crop source src turned by the pending rotation (_turn_crop_source)
  // and the rotation zeroed; src itself (and nothing changes) when src is
  // empty or the angle is 0.
  cv::Mat apply_rotation_once(const cv::Mat& src);
  // src turned by the pending rotation without consuming it, with black
  // corners as the canvas shows it (src itself when there is nothing to turn).
  cv::Mat rotated_by_pending(const cv::Mat& src) const;
  // The crop source src turned by the pending rotation for a crop
  // (_turn_crop_source), without consuming it.
  cv::Mat crop_source_turned(const cv::Mat& src) const;
  // Drops the spec-sized crop, the crop region, the applied-background image,
  // the cutout, both backgrounds, the cutout masks, the colour-fix layer and
  // the blemish mask.
  void _clear_downstream();
};

// The four slots and the active index. The forwarding accessors read and
// write the active slot's field (for color and beautify, the slot's record
// itself); writing through them resets and checks nothing.
class ImageState {
 public:
  static constexpr int MAX_SLOTS = 4;

  // Face analysis used by straightening and the render; the face models by
  // default, replaceable (tests).
  struct FaceAnalysis {
    std::function<std::optional<double>(const cv::Mat&)> angle;
    std::function<std::optional<cv::Rect>(const cv::Mat&)> box;
  };

  ImageState();

  bool draw_crop_lines = true;  // dashed cut lines on the print sheet
  // The slots by index 0..3 ("slots" itself is one of Qt's keyword macros).
  std::array<Slot, MAX_SLOTS> slot_list;
  int active_index = 0;
  FaceAnalysis face;

  Slot& active() { return slot_list[active_index]; }
  const Slot& active() const { return slot_list[active_index]; }

  cv::Mat& original() { return active().original; }
  cv::Mat& cropped() { return active().cropped; }
  cv::Mat& crop_region() { return active().crop_region; }
  PhotoSpec& spec() { return active().spec; }
  ColorParams& color() { return active().color; }
  BeautifyParams& beautify() { return active().beautify; }
  cv::Mat& background_applied() { return active().background_applied; }
  cv::Mat& cutout() { return active().cutout; }
  std::optional<BGR>& background_color() { return active().background_color; }
  cv::Mat& background_image() { return active().background_image; }
  cv::Mat& cutout_mask() { return active().cutout_mask; }
  cv::Mat& cutout_mark_mask() { return active().cutout_mark_mask; }
  cv::Mat& cutout_fix_bgr() { return active().cutout_fix_bgr; }
  QString& bg_name() { return active().bg_name; }

  // Makes index active when it is 0..MAX_SLOTS-1; otherwise nothing.
  void set_active(int index);
  // The lowest index of a slot without a photo, else active_index.
  int next_empty_slot() const;
  // Stores img (an own copy, so later edits of the caller's pixels do not
  // reach the slot) into the given slot (none: the active one), makes it
  // active and resets its edits. An index outside 0..3 does nothing. A 16-bit
  // photo is stored scaled to 8 bits; one with signed or floating-point
  // samples throws std::invalid_argument and changes nothing.
  void set_original(const cv::Mat& img, std::optional<int> slot = std::nullopt);
  // Automatic crop of the active slot: the crop source turned by the pending
  // rotation, cropped around the head to the slot's photo size. Sets the crop
  // region and the spec-sized crop, drops the applied-background image and
  // the blemish mask and zeroes the rotation. Computes everything before it
  // changes the slot, so an error leaves the slot as it was.
  void do_crop();
  // Records minus the face's roll angle (clipped to +-15 degrees) measured on
  // the crop source; false without a photo, without a face, or for an angle
  // under 0.2 degrees (then nothing changes).
  bool record_rotation_from_face();
  bool straighten() { return record_rotation_from_face(); }
  // Drops the crop and every cutout layer (and the blemish mask) of the
  // active slot or of the slot at index; an index outside 0..3 does nothing.
  void reset_geometry(std::optional<int> index = std::nullopt);
  cv::Mat base_image() const { return active().base_image(); }
  cv::Mat crop_source() const { return active().crop_source(); }
  void rotate_original(double angle_delta) { active().rotate_original(angle_delta); }
  void mirror_original() { active().mirror_original(); }

  // ---- Composing (render.cpp).

  // The active slot's retouched foreground: colour correction then retouching
  // of the cutout (BGRA, when the slot has a cutout and a background colour
  // or picture) or of the base image. Empty when the slot has no base image.
  // Always a new image.
  cv::Mat render() const;
  // The finished picture of the active slot: fg (empty: render()), turned by
  // the pending rotation when bake_rotation is set, then a four-channel
  // foreground composed on the slot's background picture (preferred) or
  // colour. Baking turns only the returned picture: the slot keeps its
  // pending rotation, and its stored images stay unturned. Empty when there
  // is nothing to render. A three-channel fg comes back as it was given.
  cv::Mat composite_layers(const cv::Mat& fg = cv::Mat(), bool bake_rotation = false) const;
};

}  // namespace tessaly
