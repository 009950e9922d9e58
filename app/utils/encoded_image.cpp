/*
 * Reads the width and height that a PNG, JPEG, BMP, classic TIFF or WebP header declares, without
 * decoding pixels, and test-decodes JPEG streams. encoded_image_size tries the header parsers in a
 * fixed order, and the first one that recognises the bytes gives the answer. Each parser checks
 * its own byte count before reading fixed offsets. jpeg_stream_intact runs libjpeg with an error
 * manager whose error exit jumps back to the setjmp point and whose warnings are only counted, so
 * any error or warning yields false.
 */
#include "app/utils/encoded_image.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace tessaly {

namespace {

// These read raw bytes in big- or little-endian order, and callers must already have checked that
// the bytes exist.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint32_t be16(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 8 | p[1];
}
std::uint32_t le16(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}
std::uint32_t le24(const std::uint8_t* p) {
  return le16(p) | std::uint32_t(p[2]) << 16;
}
std::uint32_t le32(const std::uint8_t* p) {
  return le24(p) | std::uint32_t(p[3]) << 24;
}

std::optional<cv::Size> size_of(std::int64_t w, std::int64_t h) {
  // Held as int: anything larger is refused by its pixel count anyway.
  const std::int64_t cap = 1 << 30;
  return cv::Size(static_cast<int>(std::min(w, cap)), static_cast<int>(std::min(h, cap)));
}

std::optional<cv::Size> png_size(const std::uint8_t* d, std::size_t n) {
  static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Twenty-four bytes cover the 8-byte signature, the first chunk's length and type, and the two
  // 32-bit sizes at offsets 16 and 20.
  if (n < 24 || std::memcmp(d, sig, 8) != 0 || std::memcmp(d + 12, "IHDR", 4) != 0) return std::nullopt;
  return size_of(be32(d + 16), be32(d + 20));
}

// The first start-of-frame marker's size, walking the marker segments.
std::optional<cv::Size> jpeg_size(const std::uint8_t* d, std::size_t n) {
  if (!is_jpeg(d, n)) return std::nullopt;
  // The walk starts after the two-byte start marker that is_jpeg has checked.
  std::size_t i = 2;
  // Four bytes are needed for a marker and its length field.
  while (i + 4 <= n) {
    if (d[i] != 0xFF) return std::nullopt;
    const std::uint8_t marker = d[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    // These markers carry no length field, so only their two marker bytes are skipped.
    const bool standalone = marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
    if (standalone) {
      i += 2;
      continue;
    }
    // The length counts its own two bytes but not the marker: a segment of length 16 at offset 2
    // moves the walk to offset 20.
    const std::size_t length = be16(d + i + 2);
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      // The frame header has the precision byte, then the height at offset 5 and the width at
      // offset 7, so nine bytes from the marker must be present.
      if (i + 9 > n) return std::nullopt;
      return size_of(be16(d + i + 7), be16(d + i + 5));
    }
    // A length below 2 would not move the walk past the length field itself.
    if (marker == 0xDA || length < 2) return std::nullopt;  // scan data before any frame header
    i += 2 + length;
  }
  return std::nullopt;
}

std::optional<cv::Size> bmp_size(const std::uint8_t* d, std::size_t n) {
  if (n < 26 || d[0] != 'B' || d[1] != 'M') return std::nullopt;
  const std::uint32_t header = le32(d + 14);
  // A 12-byte info header stores 16-bit sizes. The longer headers store signed 32-bit ones, where
  // a negative height marks rows stored top-down.
  if (header == 12) return size_of(le16(d + 18), le16(d + 20));
  const auto w = static_cast<std::int32_t>(le32(d + 18));
  const auto h = static_cast<std::int32_t>(le32(d + 22));
  // The magnitude is taken in 64 bits, where even the most negative 32-bit value has a positive
  // counterpart.
  return size_of(std::abs(static_cast<std::int64_t>(w)), std::abs(static_cast<std::int64_t>(h)));
}

std::optional<cv::Size> webp_size(const std::uint8_t* d, std::size_t n) {
  // Thirty bytes cover the farthest read, the VP8X height ending at byte 29.
  if (n < 30 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WEBP", 4) != 0) return std::nullopt;
  const std::uint8_t* c = d + 12;
  // VP8X stores each side minus one in 24 bits, and VP8L packs width minus one and height minus
  // one into 14 bits each after its signature byte.
  if (std::memcmp(c, "VP8X", 4) == 0) return size_of(le24(c + 12) + 1, le24(c + 15) + 1);
  if (std::memcmp(c, "VP8L", 4) == 0) {
    const std::uint32_t bits = le32(c + 9);
    return size_of((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
  }
  // Keyframe sizes are 14 bits, and the mask drops the two scaling bits above them.
  if (std::memcmp(c, "VP8 ", 4) == 0) return size_of(le16(c + 14) & 0x3FFF, le16(c + 16) & 0x3FFF);
  return std::nullopt;
}

// Classic TIFF: the ImageWidth (256) and ImageLength (257) entries of the
// first image file directory, SHORT or LONG, in the file's byte order.
std::optional<cv::Size> tiff_size(const std::uint8_t* d, std::size_t n) {
  if (n < 8) return std::nullopt;
  const bool le = d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0;
  const bool be = d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42;
  if (!le && !be) return std::nullopt;
  const auto u16 = [&](std::size_t at) { return le ? le16(d + at) : be16(d + at); };
  const auto u32 = [&](std::size_t at) { return le ? le32(d + at) : be32(d + at); };
  const std::size_t ifd = u32(4);
  // The directory offset comes from the file, so it is checked against the size before use.
  // Dividing rather than multiplying keeps the entry check from overflowing; for example, 100
  // bytes with the directory at offset 8 leave room for (100 − 8 − 2) / 12 = 7 entries.
  if (ifd > n || n - ifd < 2) return std::nullopt;
  const std::size_t entries = u16(ifd);
  if ((n - ifd - 2) / 12 < entries) return std::nullopt;
  std::optional<std::uint32_t> w, h;
  for (std::size_t k = 0; k < entries; ++k) {
    const std::size_t e = ifd + 2 + 12 * k;
    const std::uint32_t tag = u16(e), type = u16(e + 2), count = u32(e + 4);
    // Only single-valued width and height entries count. A later entry of the same tag replaces an
    // earlier one, and a type other than SHORT or LONG leaves that side empty.
    if ((tag != 256 && tag != 257) || count != 1) continue;
    std::optional<std::uint32_t> value;
    if (type == 3) value = u16(e + 8);  // SHORT, in the first half of the value field
    if (type == 4) value = u32(e + 8);  // LONG
    (tag == 256 ? w : h) = value;
  }
  if (!w || !h) return std::nullopt;
  return size_of(*w, *h);
}

// libjpeg reports through these: an error jumps back, a warning is counted.
struct CheckingErrorManager {
  // `base` must stay the first member, because libjpeg hands back only its address and the
  // callbacks cast it to the whole structure.
  jpeg_error_mgr base;
  std::jmp_buf jump;
  int warnings = 0;
};

void on_error(j_common_ptr cinfo) {
  auto* mgr = reinterpret_cast<CheckingErrorManager*>(cinfo->err);
  std::longjmp(mgr->jump, 1);
}

void on_message(j_common_ptr cinfo, int level) {
  // libjpeg passes a negative level for warnings and zero or more for trace messages, which are
  // ignored.
  if (level < 0) ++reinterpret_cast<CheckingErrorManager*>(cinfo->err)->warnings;
}

// Replaces libjpeg's default output, which prints to stderr.
void silent(j_common_ptr) {}

}  // namespace

bool is_jpeg(const std::uint8_t* data, std::size_t size) {
  return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

std::optional<cv::Size> encoded_image_size(const std::uint8_t* data, std::size_t size) {
  if (auto s = png_size(data, size)) return s;
  if (auto s = jpeg_size(data, size)) return s;
  if (auto s = bmp_size(data, size)) return s;
  if (auto s = tiff_size(data, size)) return s;
  return webp_size(data, size);
}

bool jpeg_stream_intact(const std::uint8_t* data, std::size_t size) {
  jpeg_decompress_struct cinfo;
  CheckingErrorManager err;
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = on_error;
  err.base.emit_message = on_message;
  err.base.output_message = silent;
  // setjmp returns nonzero when on_error jumps back here, and the decompressor is destroyed so no
  // libjpeg memory is left behind.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // An eighth of the size and the fast integer transform cut the work, while every scan is still
  // read, so damage anywhere in the data is seen.
  cinfo.scale_num = 1;
  cinfo.scale_denom = 8;
  cinfo.dct_method = JDCT_IFAST;
  jpeg_start_decompress(&cinfo);
  // libjpeg's own pool holds the row, so nothing of ours is skipped by the jump.
  JSAMPARRAY rows = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                               cinfo.output_width * cinfo.output_components, 1);
  while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, rows, 1);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  // A truncated stream usually gets this far, since libjpeg pads it and only warns, so the warning
  // count decides.
  return err.warnings == 0;
}

}  // namespace tessaly
