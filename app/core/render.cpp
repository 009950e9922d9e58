// Composing the active slot: colour correction and retouching of its cutout or
// base image, then the optional turn and the background.
#include "app/core/background/background.h"
#include "app/core/face/face.h"
#include "app/core/photo_state.h"

#include <future>

namespace tessaly {

namespace {

bool has_background(const Slot& s) {
  return s.background_color.has_value() || !s.background_image.empty();
}

// A four-channel cutout on the slot's picture when it has one, else on its colour.
cv::Mat compose_on_background(const Slot& s, const cv::Mat& bgra) {
  if (!s.background_image.empty()) return compose_image(bgra, s.background_image);
  return compose_solid(bgra, *s.background_color);
}

}  // namespace

cv::Mat ImageState::render() const {
  const Slot& s = active();
  const cv::Mat base = s.base_image();
  if (base.empty()) return cv::Mat();
  const bool cutout_road = !s.cutout.empty() && has_background(s);
  const cv::Mat& src = cutout_road ? s.cutout : base;

  // The face is searched only for the under-eye lightening, on a thread of
  // its own; the retouch pipeline waits for it at the under-eye step. A
  // search still running when an error leaves early is waited for here.
  const bool find_face = s.beautify.dark_circles > 0 && face.box;
  const auto search = [this](const cv::Mat& probe) {
    const FaceModelsOnThisThread alone;
    return face.box(probe);
  };
  std::future<std::optional<cv::Rect>> face_search;
  // On the base road the face is searched in the base image as stored,
  // which needs nothing of the colour correction: the search runs beside it.
  if (find_face && !cutout_road) face_search = std::async(std::launch::async, search, base);
  cv::Mat adjusted = apply_color_pipeline(src, s.color);
  // On the cutout road it is searched in the corrected cutout as it will be
  // seen on its background, beside the first retouch steps.
  if (find_face && cutout_road)
    face_search = std::async(std::launch::async, search, compose_on_background(s, adjusted));

  // The blemish mask is painted on the base image; after a new crop it may no
  // longer fit the image being retouched, and then it is left out.
  BeautifyParams b = s.beautify;
  if (!b.blemish_mask.empty() && b.blemish_mask.size() != src.size()) b.blemish_mask = cv::Mat();

  FaceBoxSource face_box;
  if (find_face) face_box = [&face_search] { return face_search.get(); };
  // The corrected image is ours alone unless the colour pass returned the
  // stored image itself: the retouch may then reuse its pixels.
  return apply_beautify_pipeline(std::move(adjusted), b, face_box);
}

cv::Mat ImageState::composite_layers(const cv::Mat& fg_in, bool bake_rotation) const {
  cv::Mat fg = fg_in.empty() ? render() : fg_in;
  if (fg.empty()) return cv::Mat();
  const Slot& s = active();
  // Only the returned picture is turned; the slot keeps its pending rotation
  // so that every later display and output of it is turned alike.
  if (bake_rotation) fg = s.rotated_by_pending(fg);
  if (fg.dims == 2 && fg.channels() == 4 && has_background(s)) return compose_on_background(s, fg);
  return fg;
}

}  // namespace tessaly
