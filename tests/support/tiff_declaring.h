// A hostile picture for the reading road: a tiny TIFF whose header claims a
// size it does not hold. Shared by the tests and bench_hostile.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaly::test {

// An 8 x 8 TIFF (OpenCV writes little-endian ones) whose first directory then
// declares w x h. Empty when OpenCV cannot write TIFF.
inline std::vector<uchar> tiff_declaring(std::uint32_t w, std::uint32_t h) {
  std::vector<uchar> t;
  if (!cv::imencode(".tiff", cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)), t)) return {};
  const auto le = [&](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | t[at + i];
    return v;
  };
  const std::size_t ifd = le(4, 4);
  for (std::uint32_t k = 0; k < le(ifd, 2); ++k) {
    const std::size_t e = ifd + 2 + 12 * k;
    const std::uint32_t tag = le(e, 2);
    if (tag != 256 && tag != 257) continue;
    const std::uint32_t v = tag == 256 ? w : h;
    for (int i = 0; i < (le(e + 2, 2) == 3 ? 2 : 4); ++i) t[e + 8 + i] = uchar(v >> (8 * i));
  }
  return t;
}

}  // namespace tessaly::test
