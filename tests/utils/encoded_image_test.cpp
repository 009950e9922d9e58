/*
 * Tests the header readers in encoded_image: encoded_image_size must read width and height from
 * PNG, JPEG, BMP, WebP and TIFF bytes and give nothing for other or truncated data, while
 * jpeg_stream_intact must reject JPEG streams that are cut short or corrupted in the middle.
 */
#include "app/utils/encoded_image.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <string>
#include <vector>

namespace tessaly {
namespace {

std::vector<uchar> encode(const std::string& ext, const cv::Mat& img) {
  std::vector<uchar> out;
  // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
  // returning void.
  EXPECT_TRUE(cv::imencode(ext, img, out)) << ext;
  return out;
}

cv::Mat noise(int w, int h) {
  cv::Mat img(h, w, CV_8UC3);
  // Random pixels compress poorly, so each format keeps a full-sized scan.
  cv::randu(img, 0, 256);
  return img;
}

TEST(EncodedImage, HeaderSizeOfEveryImportFormat) {
  // Width and height differ and are odd, so a swapped or rounded size would fail.
  const cv::Mat img = noise(37, 23);
  for (const std::string ext : {".png", ".jpg", ".bmp", ".webp", ".tiff"}) {
    const std::vector<uchar> bytes = encode(ext, img);
    const auto size = encoded_image_size(bytes.data(), bytes.size());
    ASSERT_TRUE(size.has_value()) << ext;
    EXPECT_EQ(*size, cv::Size(37, 23)) << ext;
  }
  const std::vector<uchar> lossless = encode(".webp", img);  // quality above 100 is lossless (VP8L)
  std::vector<uchar> vp8l;
  ASSERT_TRUE(cv::imencode(".webp", img, vp8l, {cv::IMWRITE_WEBP_QUALITY, 101}));
  EXPECT_EQ(encoded_image_size(vp8l.data(), vp8l.size()), cv::Size(37, 23));

  // A big-endian TIFF: width as SHORT 300, length as LONG 200 (tag, type, count, value).
  const std::vector<uchar> motorola = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 2,         //
                                       1,   0,   0, 3,  0, 0, 0, 1, 1, 44, 0, 0,  //
                                       1,   1,   0, 4,  0, 0, 0, 1, 0, 0,  0, 200, 0, 0, 0, 0};
  EXPECT_EQ(encoded_image_size(motorola.data(), motorola.size()), cv::Size(300, 200));
  EXPECT_FALSE(encoded_image_size(motorola.data(), 20).has_value());  // the directory cut short

  const std::vector<uchar> other = {'G', 'I', 'F', '8', '9', 'a', 1, 2, 3, 4};
  EXPECT_FALSE(encoded_image_size(other.data(), other.size()).has_value());
  // Only the first ten bytes of a WebP stream are too few to yield a size.
  EXPECT_FALSE(encoded_image_size(lossless.data(), 10).has_value());
}

TEST(EncodedImage, JpegStreamCutShortOrGarbledIsNotIntact) {
  const std::vector<uchar> whole = encode(".jpg", noise(320, 240));
  EXPECT_TRUE(is_jpeg(whole.data(), whole.size()));
  EXPECT_TRUE(jpeg_stream_intact(whole.data(), whole.size()));
  for (const double kept : {0.5, 0.9}) {
    // Truncated toward zero, so half and nine tenths of the stream are kept.
    const std::size_t n = static_cast<std::size_t>(whole.size() * kept);
    EXPECT_FALSE(jpeg_stream_intact(whole.data(), n)) << kept;
  }
  // Header intact, the middle of the scan overwritten.
  std::vector<uchar> garbled = whole;
  // A fixed seed makes the overwritten 400 bytes the same on every run.
  cv::RNG rng(7);
  for (std::size_t i = garbled.size() / 2; i < garbled.size() / 2 + 400; ++i) garbled[i] = uchar(rng.uniform(0, 256));
  EXPECT_FALSE(jpeg_stream_intact(garbled.data(), garbled.size()));
  // Two bytes are too few for any stream to be intact.
  EXPECT_FALSE(jpeg_stream_intact(whole.data(), 2));
}

}  // namespace
}  // namespace tessaly
