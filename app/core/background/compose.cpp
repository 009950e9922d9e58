// Putting a cutout in front of a colour or a picture, and the graded backdrop.
//
// All arithmetic is 32-bit float in a fixed order and every result returns
// to 8 bits by truncation, so the blend of 255 at alpha 77 over 255 is 254.
#include "app/core/background/internal.h"

#include "app/utils/numeric.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cstdint>

namespace tessaly {

namespace {

void require_cutout(const cv::Mat& bgra) {
  if (bgra.empty() || bgra.type() != CV_8UC4) throw std::invalid_argument("抠图结果必须是 8 位四通道 (BGRA) 图像");
}

// out = fg × a + bg × (1 − a) per channel, a = alpha / 255, row by row
// straight from the 8-bit cutout: no float copies of whole images. A
// transparent pixel has a = 0, so its stored colour drops out (fg × 0 = 0)
// exactly as if it had been zeroed first. `bg(y)` gives row y of the
// background as a functor (x, channel) -> float.
template <class Background>
cv::Mat blend(const cv::Mat& bgra, const Background& bg) {
  // a and 1 - a of every alpha value, each worked out as the blend does.
  std::array<float, 256> share, rest;
  for (int v = 0; v < 256; ++v) {
    share[v] = static_cast<float>(v) / 255.0f;
    rest[v] = 1.0f - share[v];
  }
  cv::Mat out(bgra.size(), CV_8UC3);
  cv::parallel_for_(cv::Range(0, bgra.rows), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) {
      const std::uint8_t* s = bgra.ptr<std::uint8_t>(y);
      const auto b = bg(y);
      std::uint8_t* d = out.ptr<std::uint8_t>(y);
      for (int x = 0; x < bgra.cols; ++x) {
        const float a = share[s[4 * x + 3]];
        const float inv = rest[s[4 * x + 3]];
        for (int ch = 0; ch < 3; ++ch) {
          const float fa = static_cast<float>(s[4 * x + ch]) * a;
          const float ba = b(x, ch) * inv;
          d[3 * x + ch] = static_cast<std::uint8_t>(fa + ba);  // 0 <= value <= 255: plain truncation
        }
      }
    }
  });
  return out;
}

}  // namespace

cv::Mat _zero_transparent(const cv::Mat& fg_bgra) {
  require_cutout(fg_bgra);
  cv::Mat c = fg_bgra.clone();
  for (int y = 0; y < c.rows; ++y) {
    cv::Vec4b* p = c.ptr<cv::Vec4b>(y);
    for (int x = 0; x < c.cols; ++x)
      if (p[x][3] == 0) p[x] = cv::Vec4b(0, 0, 0, 0);
  }
  return c;
}

cv::Mat compose_solid(const cv::Mat& bgra, const BGR& color_bgr) {
  require_cutout(bgra);
  // Components outside 0..255 saturate: a blend above 255 would not fit a byte.
  const auto component = [&](int ch) { return static_cast<float>(std::clamp(color_bgr[ch], 0, 255)); };
  const float colour[3] = {component(0), component(1), component(2)};
  return blend(bgra, [&](int) { return [&](int, int ch) { return colour[ch]; }; });
}

cv::Mat compose_image(const cv::Mat& bgra, const cv::Mat& background) {
  require_cutout(bgra);
  if (background.empty() || background.depth() != CV_8U || (background.channels() != 3 && background.channels() != 4))
    throw std::invalid_argument("背景图片必须是 8 位三通道或四通道图像");
  // A picture of the cutout's size would come out of resize unchanged.
  cv::Mat resized = background;
  if (background.size() != bgra.size()) cv::resize(background, resized, bgra.size(), 0, 0, cv::INTER_LINEAR);
  // A fourth channel is skipped: the picture's own alpha plays no part.
  const int cn = resized.channels();
  return blend(bgra, [&](int y) {
    const std::uint8_t* p = resized.ptr<std::uint8_t>(y);
    return [p, cn](int x, int ch) { return static_cast<float>(p[cn * x + ch]); };
  });
}

cv::Mat make_gradient_bg(int height, int width, const BGR& top_bgr, const BGR& bottom_bgr, double transition_start,
                         double transition_end, double noise_std) {
  if (height <= 0 || width <= 0) throw std::invalid_argument("渐变背景的尺寸必须为正");
  const float ts = static_cast<float>(transition_start);
  const float span = static_cast<float>(std::max(transition_end - transition_start, 1e-6));
  cv::Mat img(height, width, CV_32FC3);
  for (int i = 0; i < height; ++i) {
    const float y = height > 1 ? static_cast<float>(static_cast<double>(i) / (height - 1)) : 0.0f;
    float t = std::clamp((y - ts) / span, 0.0f, 1.0f);
    t = t * t * (3.0f - 2.0f * t);
    cv::Vec3f row;
    for (int ch = 0; ch < 3; ++ch)
      row[ch] = static_cast<float>(top_bgr[ch]) * (1.0f - t) + static_cast<float>(bottom_bgr[ch]) * t;
    img.row(i).setTo(cv::Scalar(row[0], row[1], row[2]));
  }
  if (noise_std > 0.0) {
    // A generator of our own, seeded anew: the same arguments give the same picture on any thread.
    cv::RNG rng(42);
    cv::Mat noise(height, width, CV_32FC3);
    rng.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0.0), cv::Scalar::all(1.0));
    const float k = static_cast<float>(noise_std);
    const int n = height * width * 3;  // both continuous
    float* v = img.ptr<float>();
    const float* z = noise.ptr<float>();
    for (int i = 0; i < n; ++i) v[i] = v[i] + z[i] * k;
  }
  return to_u8_trunc(img);
}

}  // namespace tessaly
