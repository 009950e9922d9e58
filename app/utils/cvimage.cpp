/*
 * Converts between OpenCV arrays and Qt images, reads and writes picture files, draws text onto
 * photos and exports a size-limited JPEG. Reading goes from an opened plain file through a
 * byte-size cap and the header checks of encoded_image.h, and only then to OpenCV's decoder.
 * Writing encodes in memory and hands the bytes to write_bytes_atomically. draw_text_overlay turns
 * the array into a QImage, paints a text path on it with QPainter and converts back to
 * three-channel BGR. export_id_photo_jpeg normalizes the image to 8-bit BGR, resizes it and
 * bisects the JPEG quality, and no function keeps state between calls.
 */
#include "app/utils/cvimage.h"

#include "app/platform/fonts.h"
#include "app/platform/platform.h"
#include "app/platform/secure_files.h"
#include "app/utils/bit_depth.h"
#include "app/utils/encoded_image.h"
#include "app/utils/numeric.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QSaveFile>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tessaly {

namespace {

// The arrays here are 2-D cv::Mat with the colour channels as Mat channels;
// anything else is refused with a clear message.
void require_image_shape(const cv::Mat& img) {
  if (img.dims != 2) throw std::invalid_argument("不支持的图像维度: " + std::to_string(img.dims));
}

// A 2-D 8-bit array of 1, 3 or 4 channels, or std::invalid_argument.
void require_displayable(const cv::Mat& img) {
  require_image_shape(img);
  const int ch = img.channels();
  if (ch != 1 && ch != 3 && ch != 4) throw std::invalid_argument("不支持的通道数: " + std::to_string(ch));
  // Reading 16-bit or float samples as bytes would give a garbled picture.
  if (img.depth() != CV_8U) throw std::invalid_argument("不支持的像素格式: 只能显示 8 位图像");
}

// The QImage built on the array's memory does not own it, so copy() gives an image that stays
// valid after the array is freed. The row stride is passed so padded rows are read correctly.
QImage wrap_copy(const cv::Mat& packed, QImage::Format format) {
  const QImage view(packed.data, packed.cols, packed.rows, static_cast<qsizetype>(packed.step[0]), format);
  return view.copy();
}

// Each component truncated toward zero, then held within 0..255.
QColor to_qcolor(const Rgb& c, int alpha) {
  const auto component = [](double v) {
    const long long t = trunc_int(v);
    return static_cast<int>(t < 0 ? 0 : (t > 255 ? 255 : t));
  };
  return QColor(component(c.r), component(c.g), component(c.b), alpha);
}

}  // namespace

// ---- Conversion.

QImage bgr_to_qimage(const cv::Mat& img) {
  if (img.empty()) return QImage();
  require_displayable(img);
  const int ch = img.channels();

  // A grey array needs no channel swap, only a gap-free layout before it is wrapped.
  if (ch == 1) {
    const cv::Mat packed = img.isContinuous() ? img : img.clone();
    return wrap_copy(packed, QImage::Format_Grayscale8);
  }
  cv::Mat rgb;  // cvtColor writes a new gap-free array
  if (ch == 3) {
    // OpenCV keeps colours as BGR while RGB888 expects red first, so the channels are swapped
    // before wrapping.
    cv::cvtColor(img, rgb, cv::COLOR_BGR2RGB);
    return wrap_copy(rgb, QImage::Format_RGB888);
  }
  cv::cvtColor(img, rgb, cv::COLOR_BGRA2RGBA);
  return wrap_copy(rgb, QImage::Format_RGBA8888);
}

QImage bgr_to_rgba_qimage(const cv::Mat& img) {
  if (img.empty()) return QImage();
  require_displayable(img);
  QImage rgba(img.cols, img.rows, QImage::Format_RGBA8888);
  // Qt gives a null image when it cannot allocate the buffer, and then nothing is converted.
  if (rgba.isNull()) return QImage();
  // cvtColor writes straight into the image's own rows: one pass, no copy.
  cv::Mat view(rgba.height(), rgba.width(), CV_8UC4, rgba.bits(), static_cast<size_t>(rgba.bytesPerLine()));
  const int ch = img.channels();
  // The conversion code is chosen by the channel count, which require_displayable has limited to
  // 1, 3 or 4; grey and BGR get alpha 255.
  cv::cvtColor(img, view, ch == 1 ? cv::COLOR_GRAY2RGBA : (ch == 3 ? cv::COLOR_BGR2RGBA : cv::COLOR_BGRA2RGBA));
  return rgba;
}

QPixmap bgr_to_qpixmap(const cv::Mat& img) {
  return QPixmap::fromImage(bgr_to_qimage(img));
}

cv::Mat qimage_to_bgr(const QImage& qimg) {
  // Any source format is first made RGBA8888, so a single four-channel view covers all of them.
  const QImage rgba = qimg.convertToFormat(QImage::Format_RGBA8888);
  // The cast only satisfies cv::Mat's constructor: the view is read, never written, and lives no
  // longer than `rgba`.
  const cv::Mat view(rgba.height(), rgba.width(), CV_8UC4, const_cast<uchar*>(rgba.constBits()),
                     static_cast<size_t>(rgba.bytesPerLine()));
  cv::Mat bgra;
  // cvtColor allocates `bgra`, so the returned array does not point into `rgba`, which is freed on
  // return.
  cv::cvtColor(view, bgra, cv::COLOR_RGBA2BGRA);
  return bgra;
}

cv::Mat ensure_bgr(const cv::Mat& img) {
  // An empty or non-2-D array is returned untouched rather than refused.
  if (img.empty() || img.dims != 2) return img;
  if (img.channels() == 1) {
    cv::Mat bgr;
    cv::cvtColor(img, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
  }
  // Four channels become three by flattening onto white; other counts fall through unchanged.
  if (img.channels() == 4) return alpha_composite_white(img);
  return img;
}

cv::Mat alpha_composite_white(const cv::Mat& bgra) {
  if (bgra.type() != CV_8UC4 || bgra.dims != 2)
    throw std::invalid_argument("alpha_composite_white: 需要 8 位四通道图像");
  cv::Mat out(bgra.rows, bgra.cols, CV_8UC3);
  // Rows are split among OpenCV's thread pool, and each chunk reads and writes only its own rows,
  // so the chunks need no locking.
  cv::parallel_for_(cv::Range(0, bgra.rows), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      const uchar* s = bgra.ptr<uchar>(y);
      uchar* d = out.ptr<uchar>(y);
      for (int x = 0; x < bgra.cols; ++x, s += 4, d += 3) {
        // 32-bit float throughout, both products formed before the sum.
        const float a = static_cast<float>(s[3]) / 255.0f;
        const float white = 255.0f * (1.0f - a);
        for (int c = 0; c < 3; ++c) {
          const float colour = static_cast<float>(s[c]) * a;
          d[c] = trunc_u8(colour + white);
        }
      }
    }
  });
  return out;
}

// ---- Files.

namespace {

// Stores the message only when the caller asked for it, and returns it either way.
QString set_error(QString* error, const QString& text) {
  if (error) *error = text;
  return text;
}

// Why a file's bytes cannot become a picture, or a null text when they can
// be decoded.
QString refusal_before_decoding(const QByteArray& bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
  const auto size = static_cast<std::size_t>(bytes.size());
  // OpenCV has decoders for more formats than the header check can size, and
  // would allocate whatever such a header claims: only sized pictures pass.
  // The refusal names the formats the import dialog offers (a TIFF still opens).
  const auto declared = encoded_image_size(data, size);
  if (!declared) return QStringLiteral("无法识别的图片格式（支持 PNG、JPEG、BMP、WebP），或图片文件已损坏");
  // The product is formed in 64 bits, since 50000 × 50000 would overflow int. A declared 20000 ×
  // 20000 = 400 million pixels is refused here as more than MAX_IMAGE_PIXELS.
  if (static_cast<std::int64_t>(declared->width) * declared->height > MAX_IMAGE_PIXELS)
    return QStringLiteral("图片尺寸过大（%1×%2），超过 2.5 亿像素，无法打开")
        .arg(declared->width)
        .arg(declared->height);
  // A JPEG whose header passes is also run through libjpeg, so a stream that is cut short or
  // damaged is refused before OpenCV sees it.
  if (is_jpeg(data, size) && !jpeg_stream_intact(data, size)) return QStringLiteral("图片文件不完整或已损坏");
  return QString();
}

}  // namespace

// The checks run cheapest first: file kind, file size, header and, for a JPEG, a reduced decode.
// Only bytes that pass all of them reach cv::imdecode. Any std::exception, including OpenCV's and
// a failed allocation, ends as an empty result with a message.
cv::Mat imread_unicode(const QString& path, QString* error) {
  try {
    const platform::OpenedFile opened = platform::open_plain_file_for_reading(path);
    if (!opened.file) {
      set_error(error, opened.not_plain ? QStringLiteral("不是图片文件（文件夹、管道或设备），无法打开：") + path
                                        : QStringLiteral("无法打开图片文件：") + path);
      return cv::Mat();
    }
    QFile& file = *opened.file;
    const qint64 file_size = file.size();
    if (file_size > MAX_IMAGE_FILE_BYTES) {
      set_error(error, QStringLiteral("图片文件过大（超过 1 GB），无法打开"));
      return cv::Mat();
    }
    const QByteArray bytes = file.read(file_size);  // no more than the size checked
    // A zero-byte file and a failed read both end here.
    if (bytes.isEmpty()) {
      set_error(error, QStringLiteral("图片文件为空或无法读取"));
      return cv::Mat();
    }
    const QString refusal = refusal_before_decoding(bytes);
    if (!refusal.isNull()) {
      set_error(error, refusal);
      return cv::Mat();
    }
    // The 1×N header wraps the bytes without copying them, and imdecode only reads them. The int
    // cast holds because the size is at most MAX_IMAGE_FILE_BYTES, which is 2^30.
    const cv::Mat buf(1, static_cast<int>(bytes.size()), CV_8U, const_cast<char*>(bytes.constData()));
    cv::Mat img = cv::imdecode(buf, cv::IMREAD_UNCHANGED);  // a new array: nothing refers to `bytes`
    if (img.empty()) set_error(error, QStringLiteral("无法识别的图片格式，或图片文件已损坏"));
    return img;
  } catch (const std::exception& e) {
    set_error(error, QStringLiteral("图片读取失败：") + QString::fromUtf8(e.what()));
    return cv::Mat();
  }
}

namespace {

// Formats whose OpenCV encoder stores 16-bit samples as they are.
bool holds_16bit(const QString& ext) {
  static const QStringList formats = {".png", ".tif", ".tiff", ".pgm", ".ppm", ".pnm", ".pbm", ".jp2"};
  return formats.contains(ext, Qt::CaseInsensitive);
}

}  // namespace

bool imwrite_unicode(const QString& path, const cv::Mat& img) {
  try {
    // Example: "photos/a.PNG" gives ".PNG", which holds_16bit matches regardless of case; for
    // ".jpg" the encoder gets to_8bit(img) instead.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const QString ext = QStringLiteral(".") + (dot < 0 ? path : path.mid(dot + 1));
    std::vector<uchar> encoded;
    // The encoded bytes are complete in memory before the file is touched, so an encoder failure
    // leaves any existing file as it was.
    if (!cv::imencode(ext.toStdString(), holds_16bit(ext) ? img : to_8bit(img), encoded)) return false;
    return write_file_atomically(path, encoded);
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

bool write_bytes_atomically(const QString& path, const char* data, qint64 size) {
  // QSaveFile writes to a temporary file beside `path`, and only commit() puts it in place.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // A short write discards the temporary file, leaving the target untouched.
  if (file.write(data, size) != size) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

}  // namespace

bool write_file_atomically(const QString& path, const std::vector<uchar>& bytes) {
  return write_bytes_atomically(path, reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

bool write_file_atomically(const QString& path, const QByteArray& bytes) {
  return write_bytes_atomically(path, bytes.constData(), bytes.size());
}

// Example: with "photo.jpg" and "photo_1.jpg" taken, the loop stops at n = 2 and returns
// "photo_2.jpg".
QString unused_file_path(const QDir& folder, const QString& stem, const QString& suffix) {
  QString path = folder.filePath(stem + QLatin1Char('.') + suffix);
  for (int n = 1; QFileInfo::exists(path); ++n)
    path = folder.filePath(QStringLiteral("%1_%2.%3").arg(stem).arg(n).arg(suffix));
  return path;
}

QString archive_file_path(const QDateTime& when, const QString& suffix) {
  // The folder name comes from the date part of `when` and the file stem from its hour and minute,
  // so photos taken in the same minute get the _1, _2 suffixes.
  const QDir day(QDir(platform::archive_root()).filePath(when.toString(QStringLiteral("yyyy-MM-dd"))));
  // mkpath also succeeds when the folder already exists, so only a real failure returns the empty
  // text.
  if (!QDir().mkpath(day.path())) {
    qWarning() << "archive folder cannot be created:" << day.path();
    return QString();
  }
  return unused_file_path(day, when.toString(QStringLiteral("HHmm")), suffix);
}

// ---- Text overlay and time stamp.

namespace detail {

QFont text_overlay_font(int w, int h, const QString& family, double scale, bool italic, bool bold) {
  platform::install_font_substitutes();
  QFont font(family.isEmpty() ? DEFAULT_OVERLAY_FAMILY : family);
  // Example: a 1920×1080 photo at scale 0.06 gives 1080 × 0.06 = 64.8, truncated to 64 px; at
  // scale 0.005 it gives 5.4, which is raised to the 10 px floor.
  const double px = std::trunc(static_cast<double>(std::min(w, h)) * scale);
  // The upper bound only keeps an absurd scale from overflowing Qt's int size.
  font.setPixelSize(px >= 10.0 ? static_cast<int>(std::min(px, 100000.0)) : 10);
  font.setItalic(italic);
  font.setBold(bold);
  return font;
}

}  // namespace detail

cv::Mat draw_text_overlay(const cv::Mat& img, const TextOverlayStyle& style) {
  const QString& text = style.text;
  const bool vertical = style.vertical;
  if (img.empty() || text.isEmpty()) return img;
  const int h = img.rows;
  const int w = img.cols;
  QImage qimg = bgr_to_qimage(img);

  const QFont font = detail::text_overlay_font(w, h, style.family, style.scale, style.italic, style.bold);
  const QFontMetrics metrics(font);

  double box_w = 0.0;
  double box_h = 0.0;
  // Counting code points rather than QString's UTF-16 units keeps a character that needs two units
  // in one cell.
  const QList<uint> chars = text.toUcs4();  // vertical text: one cell per code point
  if (vertical) {
    // A vertical column is as wide as the font's widest glyph and one line height tall per
    // character.
    box_w = metrics.maxWidth();
    box_h = static_cast<double>(metrics.height()) * static_cast<double>(chars.size());
  } else {
    box_w = metrics.horizontalAdvance(text);
    box_h = metrics.height();
  }
  // The anchor is the box's bottom-right corner; the box is never moved to fit.
  const QRectF rect(style.nx * w - box_w, style.ny * h - box_h, box_w, box_h);
  // Nothing is drawn when the box lies wholly outside the photo; a box that is partly outside is
  // clipped by the painter.
  if (rect.right() < 0.0 || rect.left() >= w || rect.bottom() < 0.0 || rect.top() >= h) return img;

  QPainterPath path;
  if (vertical) {
    const double char_h = metrics.height();
    for (qsizetype i = 0; i < chars.size(); ++i) {
      const char32_t cp = chars[i];
      // Cell i spans top + i·height to top + (i+1)·height, and its baseline sits one descent above
      // the cell's bottom, so descenders stay inside the cell.
      path.addText(QPointF(rect.left(), rect.top() + static_cast<double>(i + 1) * char_h - metrics.descent()), font,
                   QString::fromUcs4(&cp, 1));
    }
  } else {
    path.addText(QPointF(rect.left(), rect.bottom() - metrics.descent()), font, text);
  }

  {
    QPainter painter(&qimg);  // no render hints: the path is drawn aliased
    painter.setClipRect(QRect(0, 0, w, h));
    if (style.stroke) {
      // The width is truncated and held within 1..2^20 pixels, so 0.5 draws a 1-pixel outline.
      const int pen_w = static_cast<int>(std::max(1LL, std::min(trunc_int(style.stroke_width), 1LL << 20)));
      painter.setPen(QPen(to_qcolor(style.stroke_color, 210), pen_w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter.setBrush(Qt::NoBrush);
      painter.drawPath(path);
    }
    // The fill is painted after the outline on the same path, so it covers the outline's inner
    // half and only the part outside the glyphs stays visible.
    const QColor fill = to_qcolor(style.color, 235);
    painter.setPen(fill);
    painter.setBrush(fill);
    painter.drawPath(path);
  }
  // qimage_to_bgr yields BGRA, which ensure_bgr flattens onto white; opaque colours are unchanged
  // by this, and the result has three channels even for a grey input.
  return ensure_bgr(qimage_to_bgr(qimg));
}

cv::Mat draw_time_stamp(const cv::Mat& img, const QString& text, double nx, double ny, double scale, Rgb color) {
  // Only the text, placement, size and colour are set here; the outline and its width come from
  // TextOverlayStyle's defaults.
  TextOverlayStyle style;
  style.text = text;
  style.family = TIME_STAMP_FAMILY;
  style.nx = nx;
  style.ny = ny;
  style.scale = scale;
  style.color = color;
  return draw_text_overlay(img, style);
}

// ---- Document JPEG.

namespace detail {

bool encode_jpeg(const cv::Mat& img, int q, std::vector<uchar>& out) {
  return cv::imencode(".jpg", img, out, {cv::IMWRITE_JPEG_QUALITY, q});
}

std::vector<uchar> search_jpeg_quality(const cv::Mat& img, double min_kb, double max_kb, const JpegEncoder& encode) {
  // The bisection relies on the encoded size growing with quality. Example: q = 57 comes first; if
  // that is too small, lo = 58 and q = 76; if that is then too large, hi = 75 and q = 66. Over 76
  // qualities the search ends after at most 7 encodings.
  int lo = 20;
  int hi = 95;
  std::vector<uchar> best;
  std::vector<uchar> buf;
  while (lo <= hi) {
    const int q = (lo + hi) / 2;
    // An encoder failure stops the search, and `best` then holds the last success, or nothing if
    // the first encoding failed.
    if (!encode(img, q, buf)) break;
    const double size_kb = static_cast<double>(buf.size()) / 1024.0;
    best = buf;  // the last successful encoding is the fallback result
    if (size_kb < min_kb) {
      lo = q + 1;
    } else if (size_kb > max_kb) {
      hi = q - 1;
    } else {
      return best;
    }
  }
  return best;
}

}  // namespace detail

std::vector<uchar> export_id_photo_jpeg(const cv::Mat& img, cv::Size size, double min_kb, double max_kb) {
  if (img.empty() || size.width <= 0 || size.height <= 0) return {};
  if (img.dims != 2 || (img.channels() != 1 && img.channels() != 3 && img.channels() != 4)) return {};
  if (img.depth() != CV_8U && img.depth() != CV_16U) return {};
  // to_8bit runs before ensure_bgr, so grey becomes three channels and alpha is flattened onto
  // white before resizing.
  const cv::Mat base = ensure_bgr(to_8bit(img));
  cv::Mat resized;
  cv::resize(base, resized, size, 0.0, 0.0, cv::INTER_CUBIC);
  return detail::search_jpeg_quality(resized, min_kb, max_kb, detail::encode_jpeg);
}

}  // namespace tessaly
