#include "app/core/beautify.h"

#include "app/core/alpha_passthrough.h"
#include "app/core/image_regions.h"
#include "app/core/skin_range.h"
#include "app/utils/numeric.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tessaly {

namespace {

constexpr int MIN_INPAINT_RADIUS = 3;
constexpr double WHITEN_GAIN = 0.5;
constexpr int MIN_FACE_SIDE = 20;
constexpr float DARK_THRESHOLD = 0.6f;
constexpr float DARK_LIFT = 0.5f;
constexpr float LIFTED_SHARE = 0.7f;
constexpr float BLURRED_SHARE = 0.3f;
constexpr double EYE_BLUR_SIGMA = 2.0;
constexpr double SOFTEN_MASK_SIGMA = 4.0;
constexpr double SOFTEN_BLUR_SIGMA = 3.0;
constexpr double DETAIL_DROP = 0.6;

cv::Mat ellipse_kernel(int size) {
  return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(size, size));
}

// Half the kernel OpenCV derives from sigma for a float image.
int float_gaussian_radius(double sigma) {
  return (cvRound(sigma * 4 * 2 + 1) | 1) / 2;
}

// Marks that Telea's method inpaints as a unit, with the part of the image
// it needs. Inpainting a pixel reads the pixels and distances up to the
// radius r plus one around it, and the distances outside a mark are marched
// over the ring of width r around it; so a mark more than 2r + 2 pixels from
// every other one (in the larger of the two axis distances) comes out the
// same alone as in one pass over the whole image. Pieces whose bounding
// boxes come nearer than that are gathered into one group.
struct MarkGroups {
  cv::Rect bounds;              // of the whole mask; `labels` covers it
  cv::Mat labels;               // CV_32S, 8-connected pieces numbered from 1
  std::vector<int> group_of;    // by label (0: none)
  std::vector<cv::Rect> boxes;  // by group: its pieces' bounding box
};

MarkGroups mark_groups(const cv::Mat& mask, int radius) {
  MarkGroups out;
  out.bounds = cv::boundingRect(mask);
  cv::Mat stats, centroids;
  const int n = cv::connectedComponentsWithStats(mask(out.bounds), out.labels, stats, centroids, 8, CV_32S);
  std::vector<cv::Rect> pieces(n);
  for (int i = 1; i < n; ++i)
    pieces[i] =
        cv::Rect(stats.at<int>(i, cv::CC_STAT_LEFT) + out.bounds.x, stats.at<int>(i, cv::CC_STAT_TOP) + out.bounds.y,
                 stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
  // Boxes grown by r + 2 on every side meet when the pieces are within 2r + 4.
  std::vector<int> root(n);
  for (int i = 0; i < n; ++i) root[i] = i;
  const auto find = [&](int i) {
    while (root[i] != i) i = root[i] = root[root[i]];
    return i;
  };
  const int g = radius + 2;
  const auto reach = [g](const cv::Rect& r) { return cv::Rect(r.x - g, r.y - g, r.width + 2 * g, r.height + 2 * g); };
  for (int i = 1; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if ((reach(pieces[i]) & reach(pieces[j])).area() > 0) root[find(j)] = find(i);
  out.group_of.assign(n, -1);
  for (int i = 1; i < n; ++i) {
    int& g = out.group_of[find(i)];
    if (g < 0) {
      g = static_cast<int>(out.boxes.size());
      out.boxes.push_back(pieces[i]);
    } else {
      out.boxes[g] |= pieces[i];
    }
    out.group_of[i] = g;
  }
  return out;
}

// A mask that inpaint_blemishes uses: 8-bit single-channel of the image's
// size with at least one mark.
bool usable_marks(const cv::Mat& img, const cv::Mat& mask) {
  return !mask.empty() && mask.type() == CV_8UC1 && mask.size() == img.size() && cv::countNonZero(mask) > 0;
}

// The steps below work in place on an image of their own (not a view), as
// the pipeline's working copy is; each computes everything it reads before
// it writes, and writes only the pixels it changes.

void inpaint_in_place(cv::Mat& work, const cv::Mat& mask, int radius) {
  cv::Mat dilated;
  cv::dilate(standalone(mask), dilated, ellipse_kernel(3));
  const int r = std::max(radius, MIN_INPAINT_RADIUS);
  const MarkGroups marks = mark_groups(dilated, r);
  const int count = static_cast<int>(marks.boxes.size());
  // Each group is inpainted alone, side by side, in its box grown by 2r + 4
  // (room for everything the method reads); another group's marks inside
  // that region lie too far away to matter and count as known pixels. All
  // groups read `work` first; then each writes back its own marks only.
  std::vector<cv::Rect> regions(count);
  std::vector<cv::Mat> own(count), patches(count);
  cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& range) {
    for (int g = range.start; g < range.end; ++g) {
      const cv::Rect box = marks.boxes[g];  // inside marks.bounds
      regions[g] = grown(box, 2 * r + 4, work.size());
      own[g] = cv::Mat::zeros(regions[g].size(), CV_8U);
      for (int y = box.y; y < box.br().y; ++y) {
        const int* label = marks.labels.ptr<int>(y - marks.bounds.y) - marks.bounds.x;
        std::uint8_t* d = own[g].ptr<std::uint8_t>(y - regions[g].y) - regions[g].x;
        for (int x = box.x; x < box.br().x; ++x)
          if (label[x] != 0 && marks.group_of[label[x]] == g) d[x] = 255;
      }
      cv::inpaint(work(regions[g]), own[g], patches[g], r, cv::INPAINT_TELEA);
    }
  });
  for (int g = 0; g < count; ++g) {
    cv::Mat dst = work(regions[g]);
    patches[g].copyTo(dst, own[g]);
  }
}

void whiten_in_place(cv::Mat& work, double strength) {
  const double k = strength / 100.0 * WHITEN_GAIN;
  const float e_minus_1 = static_cast<float>(std::exp(1.0) - 1.0);
  const float gain = static_cast<float>(1.0 + k);
  cv::Mat lut(1, 256, CV_8U);
  for (int v = 0; v < 256; ++v) {
    const float f = static_cast<float>(v) / 255.0f;
    const float t = f * e_minus_1 * gain;
    float out = static_cast<float>(std::log1p(static_cast<double>(t)));
    out = std::min(std::max(out, 0.0f), 1.0f);
    lut.at<std::uint8_t>(v) = trunc_u8(out * 255.0f);
  }
  cv::LUT(work, lut, work);
}

// Whether lighten_dark_circles has anything to do.
bool lightens(const std::optional<cv::Rect>& face_box, double strength) {
  return strength > 0.0 && face_box && face_box->width >= MIN_FACE_SIDE && face_box->height >= MIN_FACE_SIDE;
}

void lighten_in_place(cv::Mat& work, const cv::Rect& face, double strength) {
  const double fx = face.x, fy = face.y, fw = face.width, fh = face.height;
  const float k = static_cast<float>(strength / 100.0);

  const long long eye_y0 = trunc_int(fy + 0.40 * fh), eye_y1 = trunc_int(fy + 0.56 * fh);
  const std::array<std::array<long long, 2>, 2> spans = {{
      {trunc_int(fx + 0.18 * fw), trunc_int(fx + 0.44 * fw)},
      {trunc_int(fx + 0.56 * fw), trunc_int(fx + 0.82 * fw)},
  }};
  struct Ellipse {
    cv::Point centre;
    cv::Size axes;
  };
  std::array<Ellipse, 2> ellipses;
  cv::Rect reach;
  for (int i = 0; i < 2; ++i) {
    const long long x0 = spans[i][0], x1 = spans[i][1];
    const int cx = static_cast<int>(floor_div(x0 + x1, 2));
    const int cy = static_cast<int>(floor_div(eye_y0 + eye_y1, 2));
    const int rx = static_cast<int>(std::max<long long>(1, floor_div(x1 - x0, 2)));
    const int ry = static_cast<int>(std::max<long long>(1, floor_div(eye_y1 - eye_y0, 2)));
    ellipses[i] = {cv::Point(cx, cy), cv::Size(rx, ry)};
    const cv::Rect box(cx - rx - 1, cy - ry - 1, 2 * rx + 3, 2 * ry + 3);
    reach = reach.empty() ? box : (reach | box);
  }
  const double sigma = std::max(0.06 * fh, 3.0);
  // Beyond the blur's reach from the ellipses the mask stays 0 and so do the
  // changes: only that neighbourhood is computed.
  const cv::Rect roi = grown(reach, float_gaussian_radius(sigma) + 1, work.size());
  if (roi.empty()) return;

  // The mask of the neighbourhood alone: the ellipses lie inside it at more
  // than the blur's radius from every side within the image, so its blur
  // sees the same zeros around it as a blur of the whole mask would.
  cv::Mat mask = cv::Mat::zeros(roi.size(), CV_32F), weight, skin;
  for (const Ellipse& e : ellipses) cv::ellipse(mask, e.centre - roi.tl(), e.axes, 0, 0, 360, cv::Scalar(1.0), -1);
  cv::GaussianBlur(mask, weight, cv::Size(0, 0), sigma);
  const cv::Mat blurred = gaussian_blur_region(work, roi, EYE_BLUR_SIGMA);
  const cv::Rect skin_roi = grown(roi, 1, work.size());
  cv::dilate(skin_range_mask(work(skin_roi)), skin, ellipse_kernel(3));
  skin = skin(roi - skin_roi.tl());

  std::array<float, 256> lifted{};
  for (int v = 0; v < 256; ++v) {
    const float f = static_cast<float>(v);
    const float dark = f / 255.0f;
    const float lift = dark < DARK_THRESHOLD ? (DARK_THRESHOLD - dark) * DARK_LIFT * k : 0.0f;
    lifted[v] = f + lift * 255.0f;
  }

  cv::Mat dst = work(roi);
  cv::parallel_for_(cv::Range(0, roi.height), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) {
      const float* w = weight.ptr<float>(y);
      const std::uint8_t* s = skin.ptr<std::uint8_t>(y);
      const std::uint8_t* b = blurred.ptr<std::uint8_t>(y);
      std::uint8_t* d = dst.ptr<std::uint8_t>(y);
      for (int x = 0; x < roi.width; ++x, b += 3, d += 3) {
        const float m = std::min(std::max(w[x], 0.0f), 1.0f) * k;
        if (s[x] == 0 || m == 0.0f) continue;
        for (int c = 0; c < 3; ++c) {
          const float f = static_cast<float>(d[c]);
          const float target = lifted[d[c]] * LIFTED_SHARE + static_cast<float>(b[c]) * BLURRED_SHARE;
          d[c] = trunc_u8(f + (target - f) * m);
        }
      }
    }
  });
}

void soften_in_place(cv::Mat& work, double strength) {
  const double k = strength / 100.0;
  cv::Mat mask;
  cv::GaussianBlur(open_ellipse(skin_range_mask(work), 7), mask, cv::Size(0, 0), SOFTEN_MASK_SIGMA);
  // Where the feathered mask is 0 the photo passes unchanged.
  const cv::Rect roi = cv::boundingRect(mask);
  if (roi.empty()) return;

  const cv::Mat blur = gaussian_blur_region(work, roi, SOFTEN_BLUR_SIGMA);
  const double detail_keep = 1.0 - DETAIL_DROP * k;
  std::array<float, 256> share{};
  for (int v = 0; v < 256; ++v) share[v] = static_cast<float>(v) / 255.0f * static_cast<float>(k);
  const cv::Mat m = mask(roi);
  cv::Mat dst = work(roi);
  // Each band of rows makes its own softened image (8-bit, saturating
  // detail) from its rows as they were, then blends it in by the mask.
  for_row_bands(roi.height, [&](const cv::Range& r) {
    cv::Mat high, softened;
    cv::subtract(dst.rowRange(r), blur.rowRange(r), high);
    cv::addWeighted(blur.rowRange(r), 1.0, high, detail_keep, 0.0, softened);
    for (int y = r.start; y < r.end; ++y) {
      const std::uint8_t* mw = m.ptr<std::uint8_t>(y);
      const std::uint8_t* s = softened.ptr<std::uint8_t>(y - r.start);
      std::uint8_t* d = dst.ptr<std::uint8_t>(y);
      for (int x = 0; x < roi.width; ++x, s += 3, d += 3) {
        if (mw[x] == 0) continue;
        const float a = share[mw[x]];
        const float keep = 1.0f - a;
        for (int c = 0; c < 3; ++c) d[c] = trunc_u8(static_cast<float>(d[c]) * keep + static_cast<float>(s[c]) * a);
      }
    }
  });
}

// A copy of img changed in place by `step`.
template <class Step>
cv::Mat changed_copy(const cv::Mat& img, Step step) {
  cv::Mat out = copy_in_bands(img);
  step(out);
  return out;
}

}  // namespace

cv::Mat inpaint_blemishes(const cv::Mat& img, const cv::Mat& mask, int radius) {
  if (!usable_marks(img, mask)) return img;
  return changed_copy(img, [&](cv::Mat& out) { inpaint_in_place(out, mask, radius); });
}

cv::Mat whiten(const cv::Mat& img, double strength) {
  if (!(strength > 0.0)) return img;
  return changed_copy(img, [&](cv::Mat& out) { whiten_in_place(out, strength); });
}

cv::Mat lighten_dark_circles(const cv::Mat& img, const std::optional<cv::Rect>& face_box, double strength) {
  if (!lightens(face_box, strength)) return img;
  return changed_copy(img, [&](cv::Mat& out) { lighten_in_place(out, *face_box, strength); });
}

cv::Mat soften_skin(const cv::Mat& img, double strength) {
  if (!(strength > 0.0)) return img;
  return changed_copy(img, [&](cv::Mat& out) { soften_in_place(out, strength); });
}

cv::Mat apply_beautify_pipeline(cv::Mat img, const BeautifyParams& p, const FaceBoxSource& face_box) {
  if (img.empty()) return cv::Mat();
  const bool four = is_bgra(img);
  // An image whose pixels nothing else refers to (handed over with
  // std::move) is itself the result, or the working image when it has three
  // channels; anything else is copied.
  const bool handed_over = img.u && img.u->refcount == 1 && !img.isSubmatrix();
  const bool marks = usable_marks(img, p.blemish_mask);
  if (!marks && !(p.white > 0.0) && !(p.dark_circles > 0.0 && face_box) && !(p.soften > 0.0))
    return handed_over ? img : copy_in_bands(img);
  // One contiguous working copy of the colour channels, which every step
  // then changes in place; the result never shares pixels with the input.
  cv::Mat work = four ? colour_channels(img) : handed_over ? img : copy_in_bands(img);
  if (marks) inpaint_in_place(work, p.blemish_mask, p.blemish_radius);
  if (p.white > 0.0) whiten_in_place(work, p.white);
  if (p.dark_circles > 0.0 && face_box) {
    const std::optional<cv::Rect> face = face_box();
    if (lightens(face, p.dark_circles)) lighten_in_place(work, *face, p.dark_circles);
  }
  if (p.soften > 0.0) soften_in_place(work, p.soften);
  return four ? with_visible_colour(img, work) : work;
}

cv::Mat apply_beautify_pipeline(const cv::Mat& img, double white, double soften, double dark_circles,
                                const std::optional<cv::Rect>& face_box, const cv::Mat& blemish_mask,
                                int blemish_radius) {
  BeautifyParams p;
  p.white = white;
  p.soften = soften;
  p.dark_circles = dark_circles;
  p.blemish_mask = blemish_mask;
  p.blemish_radius = blemish_radius;
  return apply_beautify_pipeline(img, p, face_box);
}

cv::Mat apply_beautify_pipeline(const cv::Mat& img, const BeautifyParams& params,
                                const std::optional<cv::Rect>& face_box) {
  FaceBoxSource source;
  if (face_box) source = [&face_box] { return face_box; };
  return apply_beautify_pipeline(img, params, source);
}

}  // namespace tessaly
