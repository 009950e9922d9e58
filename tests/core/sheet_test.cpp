#include "app/core/sheet.h"

#include "support/in_child.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaly {
namespace {

const cv::Vec3b kPhoto(40, 90, 200);
const cv::Vec3b kGrey(160, 160, 160);
const cv::Vec3b kWhite(255, 255, 255);

const PaperSpec kSixInch(QStringLiteral("6寸"), 102, 152, 300);
const PhotoSpec kOneInch(QStringLiteral("一寸"), 25, 35);

cv::Mat solid_photo(int w = 120, int h = 160) {
  return cv::Mat(h, w, CV_8UC3, cv::Scalar(kPhoto));
}

struct Span {
  int start, length;
  bool operator==(const Span& o) const { return start == o.start && length == o.length; }
};

// Runs of `colour` along row y (or column x when `column` is set).
std::vector<Span> runs(const cv::Mat& sheet, int index, const cv::Vec3b& colour, bool column = false) {
  std::vector<Span> out;
  const int n = column ? sheet.rows : sheet.cols;
  for (int i = 0; i < n; ++i) {
    const cv::Vec3b& px = column ? sheet.at<cv::Vec3b>(i, index) : sheet.at<cv::Vec3b>(index, i);
    if (px != colour) continue;
    if (!out.empty() && out.back().start + out.back().length == i)
      ++out.back().length;
    else
      out.push_back({i, 1});
  }
  return out;
}

std::vector<int> starts(const std::vector<Span>& rs) {
  std::vector<int> v;
  for (const Span& r : rs) v.push_back(r.start);
  return v;
}

// Grey pixels crossing row 5 are vertical cut lines (their first dash covers
// rows 0..10); grey pixels down column 5 are horizontal ones.
std::vector<int> vertical_lines(const cv::Mat& sheet) {
  return starts(runs(sheet, 5, kGrey));
}
std::vector<int> horizontal_lines(const cv::Mat& sheet) {
  return starts(runs(sheet, 5, kGrey, true));
}

// Cut lines on, no centring, `gap_mm` between copies and at most `count` of them.
SheetOptions spaced(double gap_mm, std::optional<int> count = std::nullopt) {
  SheetOptions options;
  options.gap_mm = gap_mm;
  options.count = count;
  return options;
}

// The same, centred both ways.
SheetOptions centred_both_ways(double gap_mm, std::optional<int> count = std::nullopt) {
  SheetOptions options = spaced(gap_mm, count);
  options.h_center = options.v_center = true;
  return options;
}

// The same, without cut lines.
SheetOptions without_cut_lines(double gap_mm, std::optional<int> count = std::nullopt) {
  SheetOptions options = spaced(gap_mm, count);
  options.draw_border = false;
  return options;
}

TEST(SheetLayout, WorkedExampleOnSixInchPaper) {
  EXPECT_EQ(compute_grid(kOneInch, kSixInch, 4, 2), (SheetGrid{3, 3}));

  cv::Mat sheet = layout_photos(solid_photo(), kOneInch, kSixInch, spaced(4.0));
  ASSERT_EQ(sheet.size(), cv::Size(1205, 1795));
  ASSERT_EQ(sheet.type(), CV_8UC3);
  EXPECT_EQ(runs(sheet, 23 + 200, kPhoto), (std::vector<Span>{{23, 295}, {365, 295}, {707, 295}}));
  EXPECT_EQ(runs(sheet, 23 + 100, kPhoto, true), (std::vector<Span>{{23, 413}, {483, 413}, {943, 413}}));
  EXPECT_EQ(vertical_lines(sheet), (std::vector<int>{0, 341, 683, 1025}));
  EXPECT_EQ(horizontal_lines(sheet), (std::vector<int>{0, 459, 919, 1379}));

  // The dashes of the left edge line: 11 pixels on, 7 off, from the top down.
  std::vector<Span> dashes = runs(sheet, 0, kGrey, true);
  ASSERT_GE(dashes.size(), 3u);
  EXPECT_EQ(dashes[0], (Span{0, 11}));
  EXPECT_EQ(dashes[1], (Span{18, 11}));
  EXPECT_EQ(dashes[2], (Span{36, 11}));
  EXPECT_EQ(sheet.at<cv::Vec3b>(11, 0), kWhite);

  cv::Mat centred = layout_photos(solid_photo(), kOneInch, kSixInch, centred_both_ways(4.0));
  EXPECT_EQ(starts(runs(centred, 231 + 200, kPhoto)), (std::vector<int>{113, 455, 797}));
  EXPECT_EQ(starts(runs(centred, 113 + 100, kPhoto, true)), (std::vector<int>{231, 691, 1151}));
  EXPECT_EQ(vertical_lines(centred), (std::vector<int>{90, 431, 773, 1115}));
  EXPECT_EQ(horizontal_lines(centred), (std::vector<int>{208, 667, 1127, 1587}));
}

TEST(SheetLayout, LandscapePhotoTurnsTheSheet) {
  const PhotoSpec wide(QStringLiteral("横"), 35, 25);
  EXPECT_EQ(compute_grid(wide, kSixInch, 2, 1), (SheetGrid{4, 3}));

  cv::Mat sheet = layout_photos(solid_photo(160, 120), wide, kSixInch, spaced(2.0, 5));
  ASSERT_EQ(sheet.size(), cv::Size(1795, 1205));
  EXPECT_EQ(runs(sheet, 12 + 100, kPhoto), (std::vector<Span>{{12, 413}, {449, 413}, {886, 413}, {1323, 413}}));
  EXPECT_EQ(runs(sheet, 331 + 100, kPhoto), (std::vector<Span>{{12, 413}}));
  EXPECT_TRUE(runs(sheet, 650 + 100, kPhoto).empty());
  EXPECT_EQ(vertical_lines(sheet), (std::vector<int>{0, 437, 874, 1311, 1748}));
  EXPECT_EQ(horizontal_lines(sheet), (std::vector<int>{0, 319, 638}));
}

TEST(SheetLayout, PaperDirection) {
  const PaperSpec square(QStringLiteral("方"), 100, 100);
  const PhotoSpec wide(QStringLiteral("横"), 35, 25);
  const PhotoSpec square_photo(QStringLiteral("方"), 30, 30);
  EXPECT_EQ(match_paper_direction(kOneInch, kSixInch), kSixInch);
  EXPECT_EQ(match_paper_direction(square_photo, kSixInch), kSixInch);
  EXPECT_EQ(match_paper_direction(wide, kSixInch), PaperSpec(QStringLiteral("6寸"), 152, 102, 300));
  EXPECT_EQ(match_paper_direction(wide, square), square);
}

TEST(SheetLayout, GridCounts) {
  struct Case {
    const char* what;
    PhotoSpec photo;
    PaperSpec paper;
    double gap, margin;
    SheetGrid expected;
  };
  const PaperSpec unit(QStringLiteral("u"), 1.0, 1.0);
  const Case cases[] = {
      {"default gap", kOneInch, kSixInch, 2.0, 1.0, {3, 4}},
      {"default margin", kOneInch, kSixInch, 2.0, 4.0, {3, 3}},
      {"exact paper size", PhotoSpec("p", 102, 152), kSixInch, 2.0, 1.0, {1, 1}},
      {"exact paper size, turned", PhotoSpec("p", 152, 102), kSixInch, 2.0, 1.0, {1, 1}},
      {"taller than the paper", PhotoSpec("p", 25, 160), kSixInch, 2.0, 1.0, {3, 0}},
      {"exact floor of the quotient", PhotoSpec("p", 0.1, 0.1), unit, 0.0, 0.0, {9, 9}},
      {"zero-width photo", PhotoSpec("p", 0, 35), kSixInch, 2.0, 1.0, {0, 0}},
      {"zero photo, zero gap", PhotoSpec("p", 0, 0), kSixInch, 0.0, 0.0, {0, 0}},
      {"zero paper equal to zero photo", PhotoSpec("p", 0, 0), PaperSpec("z", 0, 0), 2.0, 1.0, {0, 0}},
      {"negative gap", kOneInch, kSixInch, -30.0, 0.0, {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(compute_grid(c.photo, c.paper, c.gap, c.margin), c.expected) << c.what;
}

TEST(SheetLayout, SheetsWithoutCopies) {
  // A size in pixels only has no printed size; the sheet panel refuses it.
  EXPECT_FALSE(has_print_size(PhotoSpec("px", 0, 0, 300, std::make_pair(600, 600))));
  EXPECT_FALSE(has_print_size(PhotoSpec("nan", std::nan(""), 35)));
  EXPECT_TRUE(has_print_size(kOneInch));
  const cv::Mat white(1795, 1205, CV_8UC3, cv::Scalar::all(255));
  // Larger than the paper, and a size of 0 mm: the blank sheet, no cut lines.
  for (const PhotoSpec& photo : {PhotoSpec("tall", 25, 160), PhotoSpec("zero", 0, 35), PhotoSpec("zero", 0, 0)}) {
    cv::Mat sheet = layout_photos(solid_photo(), photo, kSixInch, spaced(0.0));
    ASSERT_EQ(sheet.size(), white.size());
    EXPECT_EQ(cv::norm(sheet, white, cv::NORM_INF), 0.0) << photo.name().toStdString();
  }
}

TEST(SheetLayout, FullPagePhotoFillsTheSheetWithoutLines) {
  const PhotoSpec landscape_paper_sized(QStringLiteral("满"), 152, 102);
  cv::Mat sheet = layout_photos(solid_photo(30, 20), landscape_paper_sized, kSixInch, centred_both_ways(2.0, 3));
  ASSERT_EQ(sheet.size(), cv::Size(1795, 1205));
  EXPECT_EQ(cv::norm(sheet, cv::Mat(sheet.size(), CV_8UC3, cv::Scalar(kPhoto)), cv::NORM_INF), 0.0);
}

TEST(SheetLayout, CountBordersAndChannels) {
  // One copy at the top left, a cut line on each side.
  cv::Mat one = layout_photos(solid_photo(), kOneInch, kSixInch, spaced(4.0, 1));
  EXPECT_EQ(runs(one, 100, kPhoto), (std::vector<Span>{{23, 295}}));
  EXPECT_EQ(runs(one, 500, kPhoto).size(), 0u);
  EXPECT_EQ(vertical_lines(one), (std::vector<int>{0, 341}));
  EXPECT_EQ(horizontal_lines(one), (std::vector<int>{0, 459}));

  // A count above the capacity fills the grid.
  cv::Mat many = layout_photos(solid_photo(), kOneInch, kSixInch, spaced(4.0, 50));
  EXPECT_EQ(runs(many, 943 + 10, kPhoto).size(), 3u);

  // No cut lines: everything outside the copies stays white.
  cv::Mat plain = layout_photos(solid_photo(), kOneInch, kSixInch, without_cut_lines(4.0));
  cv::Mat mask(plain.size(), CV_8U, cv::Scalar(0));
  cv::inRange(plain, cv::Scalar(kPhoto), cv::Scalar(kPhoto), mask);
  EXPECT_EQ(cv::countNonZero(mask), 9 * 295 * 413);
  cv::Mat non_white;
  cv::inRange(plain, cv::Scalar::all(255), cv::Scalar::all(255), non_white);
  EXPECT_EQ(cv::countNonZero(non_white), static_cast<int>(plain.total()) - 9 * 295 * 413);

  // BGRA: the alpha is dropped, stored colours of transparent pixels kept.
  cv::Mat bgra(160, 120, CV_8UC4, cv::Scalar(40, 90, 200, 0));
  cv::Mat from_bgra = layout_photos(bgra, kOneInch, kSixInch, without_cut_lines(4.0, 1));
  EXPECT_EQ(from_bgra.type(), CV_8UC3);
  EXPECT_EQ(from_bgra.at<cv::Vec3b>(100, 100), kPhoto);

  EXPECT_THROW(layout_photos(cv::Mat(10, 10, CV_8UC1), kOneInch, kSixInch), std::invalid_argument);
  EXPECT_THROW(layout_photos(cv::Mat(), kOneInch, kSixInch), std::invalid_argument);
}

TEST(SheetLayout, CopyPastTheSheetEdgeIsRefused) {
  // 34 mm copies round to 402 px: three across the 1205 px sheet need 1206.
  const PhotoSpec photo(QStringLiteral("34"), 34, 50);
  EXPECT_EQ(compute_grid(photo, kSixInch, 0.0, 0.0).cols, 3);
  EXPECT_THROW(layout_photos(solid_photo(), photo, kSixInch, spaced(0.0)), std::runtime_error);
  // Two copies stay inside: no error.
  cv::Mat sheet;
  ASSERT_NO_THROW(sheet = layout_photos(solid_photo(), photo, kSixInch, spaced(0.0, 2)));
  EXPECT_EQ(runs(sheet, 300, kPhoto), (std::vector<Span>{{0, 804}}));
}

TEST(DashedLine, Dashes) {
  struct Case {
    cv::Point from, to;
    std::vector<Span> dashes;  // along row 5
  };
  const Case cases[] = {
      {{0, 5}, {0, 5}, {}},                               // shorter than a pixel
      {{0, 5}, {10, 5}, {{0, 11}}},                       // one dash over the whole line
      {{0, 5}, {40, 5}, {{0, 11}, {18, 11}, {36, 5}}},    // the last dash ends at the end point
      {{40, 5}, {0, 5}, {{0, 5}, {12, 11}, {30, 11}}},    // dashes start at pt1
      {{20, 5}, {80, 5}, {{20, 11}, {38, 11}, {56, 4}}},  // clipped at the canvas edge
  };
  for (const Case& c : cases) {
    cv::Mat canvas(11, 60, CV_8UC3, cv::Scalar::all(255));
    _draw_dashed_line(canvas, c.from, c.to, cv::Scalar(160, 160, 160));
    std::vector<Span> got = runs(canvas, 5, kGrey);
    EXPECT_EQ(got, c.dashes) << c.from << " -> " << c.to;
  }
}

// End points far outside the canvas draw what the same line shortened by
// whole dash periods draws (the line is clipped first); run in a child
// process, so that a line drawn dash by dash over billions of pixels fails
// here instead of hanging.
TEST(DashedLine, FarAwayEndPointsDrawWhatTheCanvasShows) {
  const int far = 2'000'000'000;
  struct Case {
    cv::Point from, to, near_from, near_to;  // near_from lies whole periods from `from`
    int dash, gap;
  };
  const Case cases[] = {
      {{-1'800'000'000, 5}, {far, 5}, {-90, 5}, {90, 5}, 10, 8},
      {{far, 5}, {-far, 5}, {100, 5}, {-100, 5}, 1, 3},
      {{7, -far}, {7, far}, {7, -100}, {7, 100}, 2, 2},
  };
  const auto drawn = [](cv::Point from, cv::Point to, int dash, int gap) {
    cv::Mat canvas(11, 60, CV_8UC3, cv::Scalar::all(255));
    _draw_dashed_line(canvas, from, to, cv::Scalar(160, 160, 160), 1, dash, gap);
    return std::string(reinterpret_cast<const char*>(canvas.data), canvas.total() * canvas.elemSize());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    const test::ChildOutcome got =
        test::run_in_child([&] { return drawn(c.from, c.to, c.dash, c.gap); }, std::chrono::seconds(20));
    ASSERT_TRUE(got.finished) << "still drawing at the deadline";
    const std::string want = drawn(c.near_from, c.near_to, c.dash, c.gap);
    EXPECT_NE(want, drawn({0, 0}, {0, 0}, 1, 1));  // the canvas shows some dashes
    EXPECT_TRUE(got.output == want);
  }
}

TEST(SheetLayout, PaperBeyondThePixelLimitIsRefused) {
  const cv::Mat photo(413, 295, CV_8UC3, cv::Scalar(1, 2, 3));
  const PhotoSpec one_inch(QStringLiteral("一寸"), 25, 35);
  EXPECT_THROW(layout_photos(photo, one_inch, PaperSpec(QStringLiteral("十米"), 10000, 10000)), std::invalid_argument);
}

}  // namespace
}  // namespace tessaly
