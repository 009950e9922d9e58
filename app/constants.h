// Document photo sizes, photo paper sizes and background colours.
#pragma once

#include "app/version.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tessaly {

// A (B, G, R) triple of 0..255 integers.
using BGR = std::array<int, 3>;

// An immutable document photo size.
class PhotoSpec {
 public:
  PhotoSpec(QString name, double width_mm, double height_mm, int dpi = 300,
            std::optional<std::pair<int, int>> fixed_px = std::nullopt);

  const QString& name() const { return name_; }
  double width_mm() const { return width_mm_; }
  double height_mm() const { return height_mm_; }
  int dpi() const { return dpi_; }
  const std::optional<std::pair<int, int>>& fixed_px() const { return fixed_px_; }

  int width_px() const;
  int height_px() const;
  // Fixed pixel width / height when given, else width_mm / height_mm. A size
  // with a zero or negative height (and no fixed pixels) has aspect 0: users
  // refuse it (see has_valid_size()).
  double aspect() const;
  // Whether the size can be cropped to: positive pixel and millimetre sizes,
  // at most MAX_OUTPUT_PIXELS.
  bool has_valid_size() const;
  // Positive sizes, but more than MAX_OUTPUT_PIXELS.
  bool is_too_large() const;
  QString label() const;

  bool operator==(const PhotoSpec& o) const;
  bool operator!=(const PhotoSpec& o) const { return !(*this == o); }

 private:
  QString name_;
  double width_mm_;
  double height_mm_;
  int dpi_;
  std::optional<std::pair<int, int>> fixed_px_;
};

// An immutable photo paper size.
class PaperSpec {
 public:
  PaperSpec(QString name, double width_mm, double height_mm, int dpi = 300);

  const QString& name() const { return name_; }
  double width_mm() const { return width_mm_; }
  double height_mm() const { return height_mm_; }
  int dpi() const { return dpi_; }
  int width_px() const;
  int height_px() const;
  // Positive pixel sizes, at most MAX_OUTPUT_PIXELS.
  bool has_valid_size() const;
  QString label() const;

  bool operator==(const PaperSpec& o) const;
  bool operator!=(const PaperSpec& o) const { return !(*this == o); }

 private:
  QString name_;
  double width_mm_;
  double height_mm_;
  int dpi_;
};

// Largest photo or paper, in pixels, that is cropped, laid out or printed:
// room for any real document size or photo paper at its dpi, while a size
// mistyped in the photo-size table cannot ask for gigabytes.
inline constexpr std::int64_t MAX_OUTPUT_PIXELS = 100'000'000;

// Millimetres at `dpi` to pixels, rounded half to even; held within the
// range of int (a size that large is refused by has_valid_size()).
int mm_to_px(double mm, int dpi);

// Builds the photo-size table from JSON text (the setting's value); falls back
// to the single size 一寸 of 25 × 35 mm.
std::vector<PhotoSpec> load_photo_specs(const QString& json_text);
// The same from the photo-size table setting.
std::vector<PhotoSpec> _load_photo_specs();

const std::vector<PhotoSpec>& MINIMAL_SPECS();
const std::vector<PhotoSpec>& PHOTO_SPECS();
const PhotoSpec& DEFAULT_SPEC();
// The first photo size of that name, or none.
std::optional<PhotoSpec> find_photo_spec(const QString& name);

const std::vector<PaperSpec>& PAPER_SPECS();
const PaperSpec& DEFAULT_PAPER();

struct NamedColor {
  QString name;
  BGR bgr;
};
struct NamedGradient {
  QString name;
  BGR top;
  BGR bottom;
};
// Ordered tables.
const std::vector<NamedColor>& BACKGROUND_COLORS();
const std::vector<NamedGradient>& GRADIENT_BACKGROUNDS();
std::optional<BGR> background_color(const QString& name);
const QString& DEFAULT_BG_NAME();

}  // namespace tessaly
