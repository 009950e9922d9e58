// The cutout pipeline: person mask (segmenter, else GrabCut), clean-up and
// main piece, face box and hair zone, then the matte road or the fallback
// road, and last the polish chain.
//
// Runs on the cutout worker threads: it keeps nothing between calls, and the
// models are reached only through their own serialised accessors.
#include "app/core/background/internal.h"

#include "app/core/face/face.h"
#include "app/utils/bit_depth.h"
#include "app/utils/numeric.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <exception>
#include <vector>

namespace tessaly {

cv::Rect _grabcut_rect(int sh, int sw) {
  const int mx = trunc_to_int(sw * 0.05), my = trunc_to_int(sh * 0.05);
  return {mx, my, sw - 2 * mx, sh - 2 * my};
}

cv::Mat _grabcut_mask(const cv::Mat& seg) {
  // A backdrop with nobody in front of it never reaches GrabCut, which could
  // run for minutes on it.
  if (!_grabcut_can_split(seg, _grabcut_rect(seg.rows, seg.cols)))
    throw CutoutError("未检测到人物前景，请确认照片中人物完整居中");
  cv::Mat mask = cv::Mat::zeros(seg.size(), CV_8U);
  cv::Mat bgd_model = cv::Mat::zeros(1, 65, CV_64F), fgd_model = cv::Mat::zeros(1, 65, CV_64F);
  try {
    cv::grabCut(seg, mask, _grabcut_rect(seg.rows, seg.cols), bgd_model, fgd_model, 8, cv::GC_INIT_WITH_RECT);
  } catch (const cv::Exception& e) {
    std::throw_with_nested(CutoutError(std::string("算法抠图分割失败：") + e.what()));
  }
  return (mask == cv::GC_FGD) | (mask == cv::GC_PR_FGD);
}

cv::Mat _main_piece(const cv::Mat& fg) {
  if (fg.empty()) throw CutoutError("未检测到人物前景，请确认照片中人物完整居中");
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(fg, labels, stats, centroids, 8);
  if (n <= 1) throw CutoutError("未检测到人物前景，请确认照片中人物完整居中");
  return labels == largest_label(stats, n);
}

cv::Mat _hair_zone(const cv::Mat& fg, const cv::Rect& face) {
  const int h = fg.rows, w = fg.cols;
  cv::Mat zone = cv::Mat::zeros(h, w, CV_8U);
  const PersonLines person = person_lines(fg);
  const std::vector<int>& cols = person.cols;
  const std::vector<int>& rows = person.rows;
  if (cols.empty()) return zone;
  const int n = static_cast<int>(cols.size()), m = static_cast<int>(rows.size());
  const int c_l = cols[std::min(trunc_to_int(0.01 * n), n - 1)];
  const int c_r = cols[std::max(0, trunc_to_int(0.99 * n) - 1)];
  const int mw = c_r - c_l;
  const int ext = trunc_to_int(std::max(0.2 * mw, 0.45 * face.width));
  const int hsx = std::max(0, c_l - ext), hsx2 = std::min(w, c_r + ext);
  const int mask_top = rows[std::min(trunc_to_int(0.01 * m), m - 1)];
  const int hsy = std::max(0, mask_top - trunc_to_int(0.2 * face.height));
  const int hsy2 = std::min(h, face.y + trunc_to_int(1.0 * face.height));
  if (hsy < hsy2 && hsx < hsx2) {
    const int top_y = std::min(eye_line(face), hsy2);
    if (top_y > hsy) zone(cv::Rect(hsx, hsy, hsx2 - hsx, top_y - hsy)).setTo(1);
  }
  return zone;
}

CutoutSeams default_cutout_seams() {
  CutoutSeams s;
  s.segment = [](const cv::Mat& seg) { return _selfie_seg_foreground(seg); };
  s.face_box = [](const cv::Mat& img) -> FaceBox { return detect_face_box(img); };
  s.matte = [](const cv::Mat& img, const cv::Mat& soft, int erode_iter) {
    return _matting_refine_tiled(img, soft, erode_iter);
  };
  return s;
}

cv::Mat remove_background_algorithm(const cv::Mat& img, const CutoutOptions& options) {
  return _remove_background_with(img, options, default_cutout_seams());
}

namespace {

constexpr int MIN_CUTOUT_SIDE = 20;  // shorter sides hold too little for segmentation
// Inside the hair zone near the person, the matting sees at least this soft
// value: just above the trimap's sure-backdrop level (0.04), so that fine hair
// there stays unknown and is matted instead of cut off.
constexpr float MATTING_HAIR_FLOOR = 0.05f;
constexpr int CLEANUP_KERNEL = 5;      // ellipse that closes gaps and removes specks of the person mask...
constexpr int CLEANUP_ITERATIONS = 2;  // ...applied this many times
// The road without matting: geometric alpha ramp width, outline upsampling
// and outline smoothing, then a light feather of the hair zone.
constexpr double GEOM_RAMP_WIDTH = 4.0;
constexpr int GEOM_UPSAMPLE = 2;
constexpr double GEOM_OUTLINE_SIGMA = 2.0;
constexpr double HAIR_MIN_CONTRAST = 40.0;
constexpr double HAIR_FEATHER_SIGMA = 1.0;

// The image segmentation runs on: the input, or a copy shrunk to
// ALGO_MAX_EDGE on the long side; scale is the shrink factor (1.0: none).
struct SegmentationInput {
  cv::Mat seg;
  double scale = 1.0;
};

SegmentationInput segmentation_input(const cv::Mat& img) {
  const int h = img.rows, w = img.cols;
  SegmentationInput in{img, 1.0};
  if (std::max(h, w) > ALGO_MAX_EDGE) {
    in.scale = static_cast<double>(ALGO_MAX_EDGE) / std::max(h, w);
    const cv::Size sz(static_cast<int>(round_half_even(w * in.scale)), static_cast<int>(round_half_even(h * in.scale)));
    if (std::min(sz.width, sz.height) < MIN_CUTOUT_SIDE) throw CutoutError("图片长宽比例过于悬殊，无法进行算法抠图");
    cv::resize(img, in.seg, sz, 0, 0, cv::INTER_AREA);
  }
  return in;
}

struct PersonMasks {
  cv::Mat fg;         // hard mask, 0/255
  cv::Mat fg_soft;    // soft mask, CV_32F 0..1
  cv::Mat soft_full;  // the segmenter's soft mask after hair recovery (empty after GrabCut)
};

// The person masks of the segmentation image: the segmenter's with the hair
// recovered, else GrabCut's hard mask (its soft mask 0 or 1).
PersonMasks find_person(const cv::Mat& seg, int near_k, const CutoutSeams& seams) {
  PersonMasks p;
  auto [fg, fg_soft] = seams.segment(seg);
  if (!fg.empty()) {
    std::tie(p.fg, p.fg_soft) = _recover_hair_buns(seg, fg, fg_soft, near_k, seams.face_box);
    p.soft_full = p.fg_soft;
  } else {
    p.fg = _grabcut_mask(seg);
    p.fg.convertTo(p.fg_soft, CV_32F, 1.0 / 255.0);  // 0.0 and 1.0
  }
  return p;
}

// Closes gaps and removes specks of the hard mask, keeps its main piece and
// the soft mask within a dilate_k square of it. CutoutError when no piece is left.
void keep_main_person(PersonMasks& p, int dilate_k) {
  const cv::Mat ellipse = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(CLEANUP_KERNEL, CLEANUP_KERNEL));
  cv::morphologyEx(p.fg, p.fg, cv::MORPH_CLOSE, ellipse, cv::Point(-1, -1), CLEANUP_ITERATIONS);
  cv::morphologyEx(p.fg, p.fg, cv::MORPH_OPEN, ellipse, cv::Point(-1, -1), CLEANUP_ITERATIONS);
  p.fg = _main_piece(p.fg);
  cv::Mat near_main, kept = cv::Mat::zeros(p.fg_soft.size(), CV_32F);
  cv::dilate(p.fg, near_main, cv::Mat::ones(dilate_k, dilate_k, CV_8U));
  p.fg_soft.copyTo(kept, near_main);
  p.fg_soft = kept;
}

void to_full_size(PersonMasks& p, const cv::Size& full) {
  cv::resize(p.fg, p.fg, full, 0, 0, cv::INTER_LINEAR);
  cv::resize(p.fg_soft, p.fg_soft, full, 0, 0, cv::INTER_LINEAR);
  if (!p.soft_full.empty()) cv::resize(p.soft_full, p.soft_full, full, 0, 0, cv::INTER_LINEAR);
}

FaceBox find_face(const cv::Mat& img, const CutoutSeams& seams) {
  try {
    if (seams.face_box) return seams.face_box(img);
  } catch (...) {
    warn_fallback("face detection", "the hair zone uses the fallback face box");
  }
  return std::nullopt;
}

// The soft mask the matting is guided by: at least MATTING_HAIR_FLOOR inside
// the hair zone within the near_k ellipse around the person.
cv::Mat matting_guide(const PersonMasks& p, const cv::Mat& hair_region, int near_k) {
  if (cv::countNonZero(hair_region) == 0) return p.fg_soft;
  cv::Mat hair_near;
  cv::dilate(p.fg, hair_near, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(near_k, near_k)));
  cv::Mat guide = p.fg_soft.clone();
  cv::Mat floored = cv::max(p.fg_soft, MATTING_HAIR_FLOOR);
  floored.copyTo(guide, (hair_region > 0) & (hair_near > 0));
  return guide;
}

// BGRA of the matte: the estimated foreground colours and the matted alpha.
cv::Mat cutout_from_matte(const MatteResult& matte) {
  cv::Mat fg_rgb, fg_bgr;
  matte.fg_rgb.convertTo(fg_rgb, CV_32F);
  cv::cvtColor(fg_rgb, fg_bgr, cv::COLOR_RGB2BGR);
  fg_bgr *= 255.0f;
  cv::Mat bgra;
  cv::cvtColor(to_u8_trunc(fg_bgr), bgra, cv::COLOR_BGR2BGRA);
  cv::insertChannel(to_u8_trunc(matte.alpha * 255.0), bgra, 3);
  return bgra;
}

// BGRA of the road without matting: geometric alpha with the soft mask inside
// the hair zone, the hair alpha of the chosen method, a feathered hair zone,
// the edge colours cleaned (defringe) and the backdrop-coloured residue capped.
cv::Mat cutout_without_matte(const cv::Mat& img, const PersonMasks& p, const cv::Mat& hair_region, const FaceBox& fbox,
                             int bg_k, const CutoutOptions& options) {
  cv::Mat alpha = _geom_alpha(p.fg, GEOM_RAMP_WIDTH, GEOM_UPSAMPLE, GEOM_OUTLINE_SIGMA);
  if (alpha.type() != CV_32F) alpha.convertTo(alpha, CV_32F);
  p.fg_soft.copyTo(alpha, hair_region);
  alpha = cv::min(cv::max(alpha, 0.0f), 1.0f);
  if (options.hair_method == HairMethod::CHANNEL)
    alpha = _hair_alpha_channel(img, alpha, hair_region, p.fg, HAIR_MIN_CONTRAST, bg_k).first;
  if (cv::countNonZero(hair_region) > 0) {
    cv::Mat feather;
    cv::GaussianBlur(alpha, feather, cv::Size(0, 0), HAIR_FEATHER_SIGMA);
    alpha = alpha.clone();
    feather.copyTo(alpha, hair_region);
    alpha = cv::min(cv::max(alpha, 0.0f), 1.0f);
  }
  const cv::Mat img_dc = options.defringe ? _decontaminate_colors(img, alpha, hair_region, 1.0) : img;
  cv::Mat bgra;
  cv::cvtColor(img_dc, bgra, cv::COLOR_BGR2BGRA);
  cv::insertChannel(to_u8_trunc(alpha * 255.0f), bgra, 3);
  return _fix_bg_color_residue_v11(img, bgra, p.soft_full, fbox);
}

}  // namespace

cv::Mat _remove_background_with(const cv::Mat& photo, const CutoutOptions& options, const CutoutSeams& seams) {
  const int h = photo.rows, w = photo.cols;
  if (std::min(h, w) < MIN_CUTOUT_SIDE) throw CutoutError("图片尺寸过小，无法进行算法抠图");
  if (photo.dims != 2 || photo.channels() != 3 || (photo.depth() != CV_8U && photo.depth() != CV_16U))
    throw CutoutError("抠图需要 8 位或 16 位的三通道 (BGR) 图像");
  const cv::Mat img = to_8bit(photo);
  const CutoutKernels k = _cutout_kernels(h, w);

  const SegmentationInput in = segmentation_input(img);
  PersonMasks person = find_person(in.seg, k.near_k, seams);
  keep_main_person(person, k.dilate_k);
  if (in.scale < 1.0) to_full_size(person, cv::Size(w, h));

  // The fallback face box serves the hair zone only.
  const FaceBox fbox = find_face(img, seams);
  const cv::Mat hair_region = _hair_zone(person.fg, working_face_box(fbox, h, w));

  std::optional<MatteResult> matte;
  if (seams.matte) matte = seams.matte(img, matting_guide(person, hair_region, k.near_k), k.erode_iter);
  const cv::Mat bgra =
      matte ? cutout_from_matte(*matte) : cutout_without_matte(img, person, hair_region, fbox, k.bg_k, options);
  return _polish_cutout(img, bgra, person.soft_full, fbox, hair_region);
}

}  // namespace tessaly
