// The cutout pipeline: person mask (segmenter, else GrabCut), clean-up and
// main piece, face box and hair zone, then the matte road or the fallback
// road, and last the polish chain.
//
// Runs on the cutout worker threads: it keeps nothing between calls, and the
// models are reached only through their own serialised accessors.
#include "app/core/background/internal.h"

#include "app/core/face/face.h"
#include "app/utils/numeric.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <exception>
#include <vector>

namespace tessaly {

namespace {

// Index list of the rows (dim 1) or columns (dim 0) holding a nonzero pixel.
std::vector<int> nonzero_lines(const cv::Mat& fg, int dim) {
  cv::Mat any;
  cv::reduce(fg, any, dim, cv::REDUCE_MAX);
  std::vector<int> idx;
  const int n = static_cast<int>(any.total());
  const std::uint8_t* p = any.ptr<std::uint8_t>();
  for (int i = 0; i < n; ++i)
    if (p[i]) idx.push_back(i);
  return idx;
}

int trunc_of(double v) {
  return static_cast<int>(trunc_int(v));
}

}  // namespace

cv::Rect _grabcut_rect(int sh, int sw) {
  const int mx = trunc_of(sw * 0.05), my = trunc_of(sh * 0.05);
  return {mx, my, sw - 2 * mx, sh - 2 * my};
}

cv::Mat _grabcut_mask(const cv::Mat& seg) {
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
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(fg, labels, stats, centroids, 8);
  if (n <= 1) throw CutoutError("未检测到人物前景，请确认照片中人物完整居中");
  return labels == largest_label(stats, n);
}

cv::Mat _hair_zone(const cv::Mat& fg, const cv::Rect& face) {
  const int h = fg.rows, w = fg.cols;
  cv::Mat zone = cv::Mat::zeros(h, w, CV_8U);
  const std::vector<int> cols = nonzero_lines(fg, 0), rows = nonzero_lines(fg, 1);
  if (cols.empty()) return zone;
  const int n = static_cast<int>(cols.size()), m = static_cast<int>(rows.size());
  const int c_l = cols[std::min(trunc_of(0.01 * n), n - 1)];
  const int c_r = cols[std::max(0, trunc_of(0.99 * n) - 1)];
  const int mw = c_r - c_l;
  const int ext = trunc_of(std::max(0.2 * mw, 0.45 * face.width));
  const int hsx = std::max(0, c_l - ext), hsx2 = std::min(w, c_r + ext);
  const int mask_top = rows[std::min(trunc_of(0.01 * m), m - 1)];
  const int hsy = std::max(0, mask_top - trunc_of(0.2 * face.height));
  const int hsy2 = std::min(h, face.y + trunc_of(1.0 * face.height));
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

cv::Mat _remove_background_with(const cv::Mat& img, const CutoutOptions& options, const CutoutSeams& seams) {
  const int h = img.rows, w = img.cols;
  if (std::min(h, w) < 20) throw CutoutError("图片尺寸过小，无法进行算法抠图");
  if (img.type() != CV_8UC3) throw std::invalid_argument("抠图需要 8 位三通道 (BGR) 图像");

  const CutoutKernels k = _cutout_kernels(h, w);

  // Segmentation on at most ALGO_MAX_EDGE pixels.
  double scale = 1.0;
  cv::Mat seg = img;
  if (std::max(h, w) > ALGO_MAX_EDGE) {
    scale = static_cast<double>(ALGO_MAX_EDGE) / std::max(h, w);
    const cv::Size sz(static_cast<int>(round_half_even(w * scale)), static_cast<int>(round_half_even(h * scale)));
    cv::resize(img, seg, sz, 0, 0, cv::INTER_AREA);
  }

  auto [fg, fg_soft] = seams.segment(seg);
  cv::Mat soft_full;
  if (!fg.empty()) {
    std::tie(fg, fg_soft) = _recover_hair_buns(seg, fg, fg_soft, k.near_k, seams.face_box);
    soft_full = fg_soft;
  } else {
    fg = _grabcut_mask(seg);
    fg.convertTo(fg_soft, CV_32F, 1.0 / 255.0);  // 0.0 and 1.0
  }

  // Clean-up and main piece.
  const cv::Mat ellipse5 = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5));
  cv::morphologyEx(fg, fg, cv::MORPH_CLOSE, ellipse5, cv::Point(-1, -1), 2);
  cv::morphologyEx(fg, fg, cv::MORPH_OPEN, ellipse5, cv::Point(-1, -1), 2);
  fg = _main_piece(fg);
  {
    cv::Mat near_main, kept = cv::Mat::zeros(fg_soft.size(), CV_32F);
    cv::dilate(fg, near_main, cv::Mat::ones(k.dilate_k, k.dilate_k, CV_8U));
    fg_soft.copyTo(kept, near_main);
    fg_soft = kept;
  }

  if (scale < 1.0) {
    const cv::Size full(w, h);
    cv::resize(fg, fg, full, 0, 0, cv::INTER_LINEAR);
    cv::resize(fg_soft, fg_soft, full, 0, 0, cv::INTER_LINEAR);
    if (!soft_full.empty()) cv::resize(soft_full, soft_full, full, 0, 0, cv::INTER_LINEAR);
  }

  // Face and hair zone (the fallback box serves the hair zone only).
  FaceBox fbox;
  try {
    if (seams.face_box) fbox = seams.face_box(img);
  } catch (...) {
    warn_fallback("face detection", "the hair zone uses the fallback face box");
    fbox.reset();
  }
  const cv::Mat hair_region = _hair_zone(fg, working_face_box(fbox, h, w));
  const bool has_hair = cv::countNonZero(hair_region) > 0;

  // The matting sees no sure backdrop inside the hair zone near the person.
  cv::Mat mat_soft = fg_soft;
  if (has_hair) {
    cv::Mat hair_near;
    cv::dilate(fg, hair_near, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k.near_k, k.near_k)));
    mat_soft = fg_soft.clone();
    cv::Mat floored = cv::max(fg_soft, 0.05f);
    floored.copyTo(mat_soft, (hair_region > 0) & (hair_near > 0));
  }

  std::optional<MatteResult> matte;
  if (seams.matte) matte = seams.matte(img, mat_soft, k.erode_iter);

  if (matte) {
    cv::Mat fg_rgb, fg_bgr;
    matte->fg_rgb.convertTo(fg_rgb, CV_32F);
    cv::cvtColor(fg_rgb, fg_bgr, cv::COLOR_RGB2BGR);
    fg_bgr *= 255.0f;
    cv::Mat bgra;
    cv::cvtColor(to_u8_trunc(fg_bgr), bgra, cv::COLOR_BGR2BGRA);
    cv::insertChannel(to_u8_trunc(matte->alpha * 255.0), bgra, 3);
    return _polish_cutout(img, bgra, soft_full, fbox, hair_region);
  }

  // Fallback road: geometric alpha, fg_soft inside the hair zone.
  cv::Mat alpha = _geom_alpha(fg, 4.0, 2, 2.0);
  if (alpha.type() != CV_32F) alpha.convertTo(alpha, CV_32F);
  fg_soft.copyTo(alpha, hair_region);
  alpha = cv::min(cv::max(alpha, 0.0f), 1.0f);
  if (options.hair_method == HairMethod::CHANNEL)
    alpha = _hair_alpha_channel(img, alpha, hair_region, fg, 40.0, k.bg_k).first;
  if (has_hair) {
    cv::Mat feather;
    cv::GaussianBlur(alpha, feather, cv::Size(0, 0), 1.0);
    alpha = alpha.clone();
    feather.copyTo(alpha, hair_region);
    alpha = cv::min(cv::max(alpha, 0.0f), 1.0f);
  }
  const cv::Mat img_dc = options.defringe ? _decontaminate_colors(img, alpha, hair_region, 1.0) : img;
  cv::Mat bgra;
  cv::cvtColor(img_dc, bgra, cv::COLOR_BGR2BGRA);
  cv::insertChannel(to_u8_trunc(alpha * 255.0f), bgra, 3);
  bgra = _fix_bg_color_residue_v11(img, bgra, soft_full, fbox);
  return _polish_cutout(img, bgra, soft_full, fbox, hair_region);
}

}  // namespace tessaly
