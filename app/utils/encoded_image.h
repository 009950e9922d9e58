// Checks of an encoded image file made before it is decoded: the picture
// size its header declares, and whether a JPEG stream is whole.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tessaly {

// Largest picture a file may decode to: generous for any camera, yet far
// below what a few kilobytes of crafted header can claim.
inline constexpr std::int64_t MAX_IMAGE_PIXELS = 250'000'000;

// Largest picture file read: 1 GiB. A whole file is read into memory before
// decoding, so the cap bounds that copy. It lies clearly above any real
// photo: a 150-megapixel camera's uncompressed 16-bit TIFF is about 900 MB,
// an uncompressed 32-bit BMP at MAX_IMAGE_PIXELS 1.0 GB (0.93 GiB); camera
// JPEGs stay far below 100 MB.
inline constexpr std::int64_t MAX_IMAGE_FILE_BYTES = std::int64_t{1} << 30;

// Width and height declared by a PNG, JPEG, BMP, WebP or TIFF header (a
// TIFF's first image, the one decoded); none for other formats or a header
// too short to tell.
std::optional<cv::Size> encoded_image_size(const std::uint8_t* data, std::size_t size);

// Whether the bytes start like a JPEG file.
bool is_jpeg(const std::uint8_t* data, std::size_t size);

// Whether libjpeg reads the JPEG stream to its end without an error or a
// warning (a truncated file, a garbled scan, extraneous bytes). Decodes at an
// eighth of the size, so it costs a fraction of the real decoding.
bool jpeg_stream_intact(const std::uint8_t* data, std::size_t size);

}  // namespace tessaly
