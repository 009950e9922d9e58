// Image helpers: conversion between OpenCV arrays and Qt images, reading and
// writing image files under any Unicode path, drawing the text overlay and
// the time stamp into a photo, and the size-limited document JPEG export.
//
// Image arrays are 8-bit: grey (one channel), BGR or BGRA (alpha 255 opaque).
// None of these functions keeps state or changes its input.
#pragma once

#include <opencv2/core.hpp>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <functional>
#include <vector>

namespace tessaly {

// ---- Conversion.

// A deep copy of `img` as a Format_Grayscale8, Format_RGB888 or Format_RGBA8888
// image; a null QImage for an empty `img`. Throws std::invalid_argument for a
// channel count other than 1, 3 or 4 ("不支持的通道数: N") and for samples that
// are not 8-bit.
QImage bgr_to_qimage(const cv::Mat& img);
// The same picture always as Format_RGBA8888 (alpha 255 unless `img` has
// 4 channels), made in one pass; same refusals as bgr_to_qimage.
QImage bgr_to_rgba_qimage(const cv::Mat& img);
// QPixmap::fromImage(bgr_to_qimage(img)); user-interface thread only.
QPixmap bgr_to_qpixmap(const cv::Mat& img);
// A new BGRA array (always 4 channels) of a non-null Qt image of any format.
cv::Mat qimage_to_bgr(const QImage& qimg);

// Grey -> three equal channels; BGRA -> flattened onto white; anything else
// comes back as the very same array (shared data, not copied).
cv::Mat ensure_bgr(const cv::Mat& img);
// Flattens a 4-channel 8-bit array onto white: colour * a + 255 * (1 - a) in
// 32-bit float with a = alpha / 255, truncated toward zero.
cv::Mat alpha_composite_white(const cv::Mat& bgra);

// ---- Files.

// The decoded image exactly as stored (grey stays 2-D, alpha stays, 16-bit
// stays 16-bit, no EXIF rotation); an empty Mat on any failure, with the
// reason for the user in `error` when given. Only a plain file (links
// followed) of at most MAX_IMAGE_FILE_BYTES is read: a folder, pipe or device
// is refused without waiting on it. A picture whose header size cannot be
// told (see encoded_image_size) or declares more than MAX_IMAGE_PIXELS is
// refused without being decoded, and so is a JPEG that is cut short or
// damaged.
cv::Mat imread_unicode(const QString& path, QString* error = nullptr);
// Encodes by the path's extension (the text after the last "." of the whole
// path, letter case kept) with the encoder's defaults and writes the file.
// The file is written beside the target and renamed over it only when
// complete, so a failed write leaves an existing file intact. A 16-bit image
// goes to formats without 16-bit samples (JPEG, BMP, WebP) scaled to 8 bits.
// False on any failure.
bool imwrite_unicode(const QString& path, const cv::Mat& img);
// Writes `bytes` to `path` whole or not at all (beside the target, renamed
// over it once complete), as every file the program writes: a new file gets
// the usual permissions (0666 less the umask), a replaced one keeps its own,
// and a link is written through to its target. False on any failure.
bool write_file_atomically(const QString& path, const std::vector<uchar>& bytes);
bool write_file_atomically(const QString& path, const QByteArray& bytes);
// The first of "STEM.SUFFIX", "STEM_1.SUFFIX", "STEM_2.SUFFIX", … in `folder`
// under which nothing (file or folder) exists yet.
QString unused_file_path(const QDir& folder, const QString& stem, const QString& suffix);
// A free name for a file of `when` in the dated archive: "HHmm.SUFFIX" (or
// "HHmm_1.SUFFIX", …) in the folder "yyyy-MM-dd" under platform::archive_root(),
// the folder made when missing. The empty text (and a warning naming the
// folder) when the folder cannot be made.
QString archive_file_path(const QDateTime& when, const QString& suffix);

// ---- Text overlay and time stamp.

// A colour as (red, green, blue); components are truncated toward zero and
// held within 0..255 when drawn, so (300, -5, 12.7) draws (255, 0, 12).
struct Rgb {
  double r = 0.0;
  double g = 0.0;
  double b = 0.0;
};

// The text overlay's font when a style names none.
inline const QString DEFAULT_OVERLAY_FAMILY = QStringLiteral("微软雅黑");
// The time stamp's font, fixed.
inline const QString TIME_STAMP_FAMILY = QStringLiteral("Microsoft YaHei");

// The text overlay style, key by key as the text panel makes it.
// "scale" is the font pixel size as a fraction of the photo's shorter side;
// (nx, ny) is the text box's bottom-right corner as fractions of width and height.
// The values here are the one set of defaults: what the canvas shows before
// the text panel's first change, and what the drawing takes for a key the
// caller leaves alone (the text panel itself starts on its own font).
struct TextOverlayStyle {
  QString text;
  double nx = 0.5;
  double ny = 0.9;
  QString family = DEFAULT_OVERLAY_FAMILY;
  double scale = 0.06;
  bool italic = false;
  bool bold = false;
  Rgb color{255.0, 255.0, 255.0};
  bool stroke = true;
  Rgb stroke_color{0.0, 0.0, 0.0};
  double stroke_width = 2.0;  // pixels; the text panel sends whole numbers
  bool vertical = false;
};
inline const TextOverlayStyle TEXT_OVERLAY_DEFAULTS{};

// The time stamp's settings besides its text, as the text panel starts them
// and every listener before the panel's first change.
struct TimeStampStyle {
  double nx = 0.85;
  double ny = 0.92;
  double scale = 0.025;
  Rgb color{255.0, 255.0, 255.0};
};
inline constexpr TimeStampStyle TIME_STAMP_DEFAULTS{};

// Draws `style.text` (one line, or one character per line when
// `style.vertical`) with an optional outline. Returns `img` itself when nothing
// is drawn (empty image or text, or a box wholly outside the photo), else a
// new BGR array of the same size.
cv::Mat draw_text_overlay(const cv::Mat& img, const TextOverlayStyle& style);

// The time stamp: black outline of width 2, TIME_STAMP_FAMILY.
cv::Mat draw_time_stamp(const cv::Mat& img, const QString& text, double nx = TIME_STAMP_DEFAULTS.nx,
                        double ny = TIME_STAMP_DEFAULTS.ny, double scale = TIME_STAMP_DEFAULTS.scale,
                        Rgb color = TIME_STAMP_DEFAULTS.color);

// ---- Document JPEG.

// The JPEG bytes of `img` resized (cubic) to `size` (width, height), with the
// quality (20..95) found by bisection whose encoding lies within
// [min_kb, max_kb] kilobytes of 1024 bytes; when none does, the last encoding
// made. A 16-bit image is scaled to 8 bits first. Empty for an empty image,
// a size without two positive sides, an image of other than 1, 3 or 4
// channels or with signed or floating-point samples, or when no encoding
// succeeded.
std::vector<uchar> export_id_photo_jpeg(const cv::Mat& img, cv::Size size, double min_kb = 20.0, double max_kb = 50.0);

namespace detail {

// The overlay font: `family` (empty gives DEFAULT_OVERLAY_FAMILY) at a pixel size
// of the shorter side times `scale`, truncated, at least 10.
QFont text_overlay_font(int w, int h, const QString& family, double scale, bool italic, bool bold);

// Encodes `img` at JPEG quality `q` into `out`; false when the encoder fails.
using JpegEncoder = std::function<bool(const cv::Mat& img, int q, std::vector<uchar>& out)>;

// The quality bisection of export_id_photo_jpeg over an already resized image.
std::vector<uchar> search_jpeg_quality(const cv::Mat& img, double min_kb, double max_kb, const JpegEncoder& encode);

// OpenCV's ".jpg" encoder with IMWRITE_JPEG_QUALITY = q as its only parameter.
bool encode_jpeg(const cv::Mat& img, int q, std::vector<uchar>& out);

}  // namespace detail

}  // namespace tessaly
