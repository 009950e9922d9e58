/*
 * Drives the ImageView photo canvas with real Qt events on a shown 800 x 600 widget, then checks
 * both its private state and the pixels it grabs. ImageViewProbe reads the canvas's private
 * members, so each test can compare zoom, offset, crop frame, brush and overlay state with numbers
 * worked out by hand from the fit rules. Helpers build solid OpenCV photos, synthetic wheel events
 * and colour checks with a tolerance. compare_with_whole_scaling repaints the whole photo scaled
 * in one piece and uses it as a pixel reference for the canvas's cached drawing. Many tests need a
 * paint to have happened first, so they call shot() before acting, and several inject a clock
 * through set_clock to time double clicks exactly.
 */
#include "app/ui/image_view/image_view.h"

#include "support/testdata.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTransform>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <vector>

namespace tessaly {

// Reads the canvas's view state for the tests.
class ImageViewProbe {
 public:
  // Holds a reference, so every accessor sees the canvas's current state. CanvasTest declares view
  // before probe, so the probe is destroyed first and never outlives the view.
  explicit ImageViewProbe(ImageView& view) : v(view) {}
  double zoom() const { return v._zoom; }
  QPointF offset() const { return v._offset; }
  double display_angle() const { return v._display_angle; }
  std::pair<int, int> base_size() const { return v._base_size(); }
  // Converts the canvas's optional display geometry (x, y, dw, dh) into a QRectF. With no photo
  // shown it returns a null QRectF, which wm_rect and ov_rect below then pass on as zero size.
  QRectF display_rect() const {
    const auto r = v._display_rect();
    return r ? QRectF(r->x, r->y, r->dw, r->dh) : QRectF();
  }
  std::optional<QPointF> to_image(QPointF p) const { return v._widget_to_image_xy(p); }
  double img_radius() const { return v._current_img_radius(); }
  const std::optional<QImage>& qimage() const { return v._qimage; }
  // An empty QSize means no scaled piece has been built yet, for example before the first paint.
  QSize cache_pixmap_size() const { return v._scaled_cache ? v._scaled_cache->size() : QSize(); }
  // Tests compare this across pans to tell whether a paint reused the same cached piece or built a
  // new one.
  QRect cache_area() const { return v._scaled_cache_area; }
  std::optional<QRectF> crop_rect() const { return v._crop_rect; }
  bool crop_mode() const { return v._crop_mode; }
  QString crop_handle() const { return v._crop_handle; }
  QWidget* rotate_bar() const { return v._rotate_bar; }
  QPushButton* btn_rot_l() const { return v._btn_rot_l; }
  QPushButton* btn_rot_r() const { return v._btn_rot_r; }
  QPushButton* btn_mirror() const { return v._btn_mirror; }
  QSpinBox* angle_spin() const { return v._angle_spin; }
  bool inpaint_mode() const { return v._inpaint_mode; }
  int inpaint_radius() const { return v._inpaint_radius; }
  bool mask_mode() const { return v._mask_mode; }
  QString mask_op() const { return v._mask_op; }
  int mask_radius() const { return v._mask_radius; }
  bool mask_drawing() const { return v._mask_drawing; }
  bool inpaint_drawing() const { return v._inpaint_drawing; }
  bool panning() const { return v._dragging; }
  const std::optional<QImage>& mark_overlay() const { return v._mark_overlay; }
  double wm_nx() const { return v._time_wm_nx; }
  double wm_ny() const { return v._time_wm_ny; }
  double wm_scale() const { return v._time_wm_scale; }
  Rgb wm_color() const { return v._time_wm_color; }
  QString wm_text() const { return v._time_wm_text; }
  QString ov_text() const { return v._ov_text; }
  QString ov_family() const { return v._ov_family; }
  double ov_scale() const { return v._ov_scale; }
  int ov_stroke_width() const { return v._ov_stroke_width; }
  double ov_nx() const { return v._ov_nx; }
  double ov_ny() const { return v._ov_ny; }
  bool ov_stroke() const { return v._ov_stroke; }
  Rgb ov_color() const { return v._ov_color; }
  Rgb ov_stroke_color() const { return v._ov_stroke_color; }
  QFont wm_font(int dw, int dh) const { return v._time_watermark_font(dw, dh); }
  QFont ov_font(int dw, int dh) const { return v._text_overlay_font(dw, dh); }
  // Passes the display rectangle with width and height truncated to whole pixels, matching the int
  // arguments of the canvas's rect helpers; x and y stay fractional.
  std::optional<QRectF> wm_rect() const {
    const QRectF r = display_rect();
    return v._time_watermark_rect(r.x(), r.y(), int(r.width()), int(r.height()));
  }
  std::optional<QRectF> ov_rect() const {
    const QRectF r = display_rect();
    return v._text_overlay_rect(r.x(), r.y(), int(r.width()), int(r.height()));
  }

 private:
  ImageView& v;
};

namespace {

// cv::Mat takes rows before columns, so the height goes first. The default is an all-black
// three-channel 8-bit BGR photo, and many tests rely on it to see overlays and rings drawn over
// black.
cv::Mat solid(int w, int h, cv::Scalar bgr = cv::Scalar(0, 0, 0)) {
  return cv::Mat(h, w, CV_8UC3, bgr);
}

// Builds an event with only an angle delta and no pixel delta, buttons or modifiers, and sends it
// synchronously, so the zoom has already changed when the call returns. One notch is 120 units.
void wheel(QWidget* w, QPointF pos, QPoint angle) {
  QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &e);
}

// Rounds each coordinate to the nearest pixel instead of truncating, so fractional edges such as
// 24.5 or 575.5 land on the pixel the test means.
QPoint pt(double x, double y) {
  return QPoint(int(std::lround(x)), int(std::lround(y)));
}

// True when each of red, green and blue is within tol of its target; alpha is ignored. The default
// of 2 absorbs smoothing and rounding noise.
bool near_colour(QRgb c, int r, int g, int b, int tol = 2) {
  return std::abs(qRed(c) - r) <= tol && std::abs(qGreen(c) - g) <= tol && std::abs(qBlue(c) - b) <= tol;
}

// Fixture whose canvas fits photos into an 800 x 580 area centred in the 800 x 600 widget, as the
// fit cases below work out.
class CanvasTest : public ::testing::Test {
 protected:
  // Waiting for exposure makes the size, the tool bar geometry and grab() reflect the real window.
  // The cache and patch tests depend on a real first paint.
  void SetUp() override {
    view.resize(800, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  }
  // grab() renders the widget through its own paint code, so calling it also forces the paint that
  // builds the scaled cache. RGB32 gives each pixel alpha 255, so pixel() comparisons see only
  // colour.
  QImage shot() { return view.grab().toImage().convertToFormat(QImage::Format_RGB32); }

  ImageView view;
  ImageViewProbe probe{view};
};

// ---- Widget and display.

TEST_F(CanvasTest, NewCanvasShowsPlaceholderAndNoToolBar) {
  // While no photo is loaded the placeholder text shows, the tool bar is hidden and the panel
  // colour 0x2b2b2b fills the widget.
  EXPECT_EQ(view.text(), QStringLiteral("请导入或拍摄照片"));
  EXPECT_FALSE(probe.rotate_bar()->isVisible());
  EXPECT_EQ(view.minimumSize(), QSize(320, 320));
  EXPECT_EQ(view.focusPolicy(), Qt::StrongFocus);
  EXPECT_TRUE(near_colour(shot().pixel(20, 20), 0x2b, 0x2b, 0x2b));
}

TEST_F(CanvasTest, FitSizeAndDisplayRectangle) {
  struct Case {
    int w, h;
    std::pair<int, int> fit;
    QRectF rect;
  };
  // The photo is fitted into 800 x 580 and centred in 800 x 600. For 1000 x 1000 the height
  // limits: 580 x 580 at x = (800 - 580) / 2 = 110, y = 10. For 3000 x 2000 the width limits: 800
  // x 533 (533.3 truncated) at y = (600 - 533) / 2 = 33.5. For 600 x 800 the result is 435 x 580
  // at x = 182.5.
  const std::vector<Case> cases = {
      {1000, 1000, {580, 580}, QRectF(110, 10, 580, 580)},
      {3000, 2000, {800, 533}, QRectF(0, 33.5, 800, 533)},
      {600, 800, {435, 580}, QRectF(182.5, 10, 435, 580)},
  };
  for (const Case& c : cases) {
    view.show_image(solid(c.w, c.h, cv::Scalar(0, 0, 255)));
    EXPECT_EQ(probe.base_size(), c.fit) << c.w << "x" << c.h;
    EXPECT_EQ(probe.display_rect(), c.rect) << c.w << "x" << c.h;
  }
  // On screen: the 1000 x 1000 red photo fills exactly (110, 10, 580, 580).
  view.show_image(solid(1000, 1000, cv::Scalar(0, 0, 255)));
  const QImage img = shot();
  // Red at the rectangle's edges and panel colour one pixel beyond them (columns 109 and 690, row
  // 9) show that the photo covers exactly columns 110 to 689 and rows 10 to 589.
  EXPECT_TRUE(near_colour(img.pixel(110, 10), 255, 0, 0));
  EXPECT_TRUE(near_colour(img.pixel(689, 300), 255, 0, 0));
  EXPECT_TRUE(near_colour(img.pixel(400, 589), 255, 0, 0));
  EXPECT_TRUE(near_colour(img.pixel(109, 300), 0x2b, 0x2b, 0x2b));
  EXPECT_TRUE(near_colour(img.pixel(690, 300), 0x2b, 0x2b, 0x2b));
  EXPECT_TRUE(near_colour(img.pixel(400, 9), 0x2b, 0x2b, 0x2b));
  EXPECT_TRUE(view.text().isEmpty());
  EXPECT_TRUE(probe.rotate_bar()->isVisible());
}

TEST_F(CanvasTest, KeepOrResetTheView) {
  struct Case {
    const char* name;
    int w;
    bool keep_view, inpaint, mask, kept;
  };
  // The zoom survives a new picture only when the size matches and either keep_view is set or a
  // brush is on. A size change resets zoom to 1 and offset to zero even with keep_view.
  const std::vector<Case> cases = {
      {"same size, keep_view", 1000, true, false, false, true},
      {"same size, no keep_view", 1000, false, false, false, false},
      {"other size, keep_view", 900, true, false, false, false},
      {"same size, blemish brush", 1000, false, true, false, true},
      {"same size, mask brush", 1000, false, false, true, true},
  };
  // Each case first turns both brushes off and shows a fresh, zoomed 1000 x 1000 photo, so the
  // previous case's modes and zoom cannot carry over.
  for (const Case& c : cases) {
    view.set_inpaint_mode(false);
    view.set_mask_brush_mode(false);
    view.show_image(solid(1000, 1000));
    wheel(&view, QPointF(200, 200), QPoint(0, 120));
    ASSERT_NE(probe.zoom(), 1.0);
    if (c.inpaint) view.set_inpaint_mode(true, 8);
    if (c.mask) view.set_mask_brush_mode(true, "add", 20);
    const double zoom = probe.zoom();
    // keep_view defaults to false, so the brush cases keep the view through the brush alone.
    view.show_image(solid(c.w, 1000), c.keep_view);
    if (c.kept) {
      EXPECT_EQ(probe.zoom(), zoom) << c.name;
    } else {
      EXPECT_EQ(probe.zoom(), 1.0) << c.name;
      EXPECT_EQ(probe.offset(), QPointF(0, 0)) << c.name;
    }
  }
}

// An empty Mat clears the photo and the display angle but keeps the tool bar visible and the zoom
// as it was. The next photo still comes up at zoom 1 and zero offset, even though keep_view is
// passed.
TEST_F(CanvasTest, ClearingKeepsTheToolBarAndResetsTheNextPhoto) {
  view.show_image(solid(1000, 1000), false, 30.0);
  wheel(&view, QPointF(300, 300), QPoint(0, 120));
  view.show_image(cv::Mat());
  EXPECT_EQ(view.text(), QStringLiteral("请导入或拍摄照片"));
  EXPECT_EQ(probe.display_angle(), 0.0);
  EXPECT_TRUE(probe.rotate_bar()->isVisible());
  EXPECT_NE(probe.zoom(), 1.0);  // a clear changes nothing else
  view.show_image(solid(1000, 1000), true);
  EXPECT_EQ(probe.zoom(), 1.0);
  EXPECT_EQ(probe.offset(), QPointF(0, 0));
}

// A two-channel Mat throws std::invalid_argument and the 1000 x 1000 image shown before stays in
// place.
TEST_F(CanvasTest, UnshowableChannelCountLeavesTheCanvasAsItWas) {
  view.show_image(solid(1000, 1000));
  EXPECT_THROW(view.show_image(cv::Mat(10, 10, CV_8UC2, cv::Scalar(1, 2))), std::invalid_argument);
  EXPECT_EQ(probe.qimage()->size(), QSize(1000, 1000));
}

TEST_F(CanvasTest, TurnedPhotoHasABlackBackdrop) {
  // 600 x 800 white photo shown at 435 x 580; turned by 90 degrees it covers
  // 580 x 435 about the widget centre (400, 300) on a black backdrop.
  view.show_image(solid(600, 800, cv::Scalar(255, 255, 255)), false, 90.0);
  const QImage img = shot();
  // Turned by 90 degrees, the 580-pixel height lies across, spanning x 110 to 690, so x = 115 and
  // 685 are 5 pixels inside. The turned height of 435 spans y 82.5 to 517.5, which puts y = 60
  // above it.
  EXPECT_TRUE(near_colour(img.pixel(400 - 285, 300), 255, 255, 255));
  EXPECT_TRUE(near_colour(img.pixel(400 + 285, 300), 255, 255, 255));
  EXPECT_TRUE(near_colour(img.pixel(400, 60), 0x2b, 0x2b, 0x2b));  // above the turned photo
  // A BGRA photo with transparent pixels shows the black backdrop when turned
  // and the dark panel when not.
  cv::Mat clear(800, 600, CV_8UC4, cv::Scalar(255, 255, 255, 0));
  view.show_image(clear, false, 90.0);
  EXPECT_TRUE(near_colour(shot().pixel(400, 300), 0, 0, 0));
  view.show_image(clear, false, 0.0);
  EXPECT_TRUE(near_colour(shot().pixel(400, 300), 0x2b, 0x2b, 0x2b));
}

// ---- Zoom and mapping.

TEST_F(CanvasTest, WheelZoomSequenceEndsExactlyAtTheLimits) {
  // With no photo the wheel leaves the zoom at 1.
  wheel(&view, QPointF(400, 300), QPoint(0, 120));  // empty canvas
  EXPECT_EQ(probe.zoom(), 1.0);
  view.show_image(solid(1000, 1000));
  double expected = 1.0;
  // Each upward notch multiplies the zoom by 1.15. Sixteen notches give 1.15^16, about 9.3576,
  // still under the limit of 10, so every step must match exactly with no clamping on the way.
  for (int i = 0; i < 16; ++i) {
    wheel(&view, QPointF(400, 300), QPoint(0, 120));
    expected *= 1.15;
    EXPECT_DOUBLE_EQ(probe.zoom(), expected);
  }
  EXPECT_NEAR(probe.zoom(), 9.3576, 1e-4);
  // Whether 240 units count as one step or two, they take 9.3576 past 10, and the zoom stops at
  // exactly 10.
  wheel(&view, QPointF(400, 300), QPoint(0, 240));
  EXPECT_EQ(probe.zoom(), 10.0);
  const QPointF offset = probe.offset();
  // At the limit a further notch changes nothing, not even the offset, although the cursor is far
  // from the centre. A zoom that did not change must not shift the view.
  wheel(&view, QPointF(10, 10), QPoint(0, 120));
  EXPECT_EQ(probe.zoom(), 10.0);
  EXPECT_EQ(probe.offset(), offset);
  // One notch down divides by the same 1.15.
  wheel(&view, QPointF(400, 300), QPoint(0, -120));
  EXPECT_DOUBLE_EQ(probe.zoom(), 10.0 / 1.15);
  // Only the vertical angle delta zooms; a horizontal one is ignored.
  wheel(&view, QPointF(400, 300), QPoint(120, 0));  // horizontal only
  EXPECT_DOUBLE_EQ(probe.zoom(), 10.0 / 1.15);

  view.show_image(solid(1000, 1000));
  // Downward, 1 / 1.15^16 is about 0.1069, still above 0.1. The seventeenth notch would give about
  // 0.093, so the zoom clamps to exactly 0.1.
  for (int i = 0; i < 17; ++i) wheel(&view, QPointF(400, 300), QPoint(0, -120));
  EXPECT_EQ(probe.zoom(), 0.1);
}

TEST_F(CanvasTest, WheelKeepsThePointUnderTheCursor) {
  // The 30 degree case shows that the cursor anchor works on the unturned display rectangle, since
  // the expected positions below ignore the angle.
  for (double angle : {0.0, 30.0}) {
    view.show_image(solid(1000, 1000), false, angle);
    for (QPointF cursor : {QPointF(250, 170), QPointF(30, 580)}) {  // on and beside the photo
      for (int dir : {120, 120, -120, 120}) {
        // The photo point under the cursor, extrapolated beyond its edges.
        const QRectF before(probe.offset().x() + (800 - 580 * probe.zoom()) / 2,
                            probe.offset().y() + (600 - 580 * probe.zoom()) / 2, 580 * probe.zoom(),
                            580 * probe.zoom());
        const double rx = (cursor.x() - before.left()) / before.width();
        const double ry = (cursor.y() - before.top()) / before.height();
        wheel(&view, cursor, QPoint(0, dir));
        const double dw = 580 * probe.zoom();
        const double left = (800 - dw) / 2 + probe.offset().x();
        const double top = (600 - dw) / 2 + probe.offset().y();
        // The test rebuilds the display rectangle itself: 580 * zoom square, centred in 800 x 600
        // and moved by the offset. rx and ry may fall outside 0 to 1 when the cursor is beside the
        // photo. After each notch the same fractions must land on the cursor again to within 1e-9.
        EXPECT_NEAR(left + rx * dw, cursor.x(), 1e-9);
        EXPECT_NEAR(top + ry * dw, cursor.y(), 1e-9);
      }
    }
  }
}

TEST_F(CanvasTest, WidgetToImageMapping) {
  // Without a photo there is no mapping, and the brush radius reported in photo pixels is 20.
  EXPECT_FALSE(probe.to_image(QPointF(300, 300)).has_value());
  EXPECT_EQ(probe.img_radius(), 20.0);
  view.show_image(solid(1000, 1000));
  // Points outside the photo are clamped to its bounds. (0, 0) lies left of and above the display
  // rectangle and maps to (0, 0). (799, 599) maps to (1000, 1000), the far edge itself rather than
  // the last pixel 999.
  EXPECT_EQ(*probe.to_image(QPointF(0, 0)), QPointF(0, 0));
  EXPECT_EQ(*probe.to_image(QPointF(799, 599)), QPointF(1000, 1000));
  // (400, 68) lies 290 and 58 screen pixels into the 580-pixel display, so x = 290 / 580 * 1000 =
  // 500 and y = 58 / 580 * 1000 = 100.
  EXPECT_EQ(*probe.to_image(QPointF(110 + 290, 10 + 58)), QPointF(500, 100));
  view.show_image(solid(1000, 1000), false, 90.0);  // the display angle takes no part
  EXPECT_EQ(*probe.to_image(QPointF(110 + 290, 10 + 58)), QPointF(500, 100));
  // 1160 x 1160 pixels shown at 580: a 20-pixel ring is 40 photo pixels.
  view.show_image(solid(1160, 1160));
  EXPECT_DOUBLE_EQ(probe.img_radius(), 40.0);
}

// ---- Region patch.

TEST_F(CanvasTest, PatchWritesOnlyWhatFallsOnThePhoto) {
  view.show_image(solid(400, 300));
  shot();  // builds the scaled cache
  const cv::Mat patch = solid(10, 10, cv::Scalar(10, 20, 30));
  // The 10 x 10 patch at x = 396 overlaps only columns 396 to 399. The part past the right edge is
  // dropped and the call still reports success.
  ASSERT_TRUE(view.update_region_from_bgr(patch, 400 - 4, 0));
  const QImage& q = *probe.qimage();
  // The held image keeps four bytes per pixel with red first. The patch's BGR (10, 20, 30)
  // therefore appears as bytes 30, 20, 10, followed by alpha 255; unpatched columns keep the black
  // photo's zeros.
  for (int x = 390; x < 400; ++x) {
    const uchar* p = q.constScanLine(0) + 4 * x;
    const bool patched = x >= 396;
    EXPECT_EQ(p[0], patched ? 30 : 0) << x;
    EXPECT_EQ(p[1], patched ? 20 : 0) << x;
    EXPECT_EQ(p[2], patched ? 10 : 0) << x;
    EXPECT_EQ(p[3], 255) << x;
  }
  EXPECT_EQ(q.constScanLine(10)[4 * 397], 0);  // row 10 is below the patch
}

TEST_F(CanvasTest, PatchRefusals) {
  const cv::Mat patch = solid(10, 10, cv::Scalar(10, 20, 30));
  // No photo is shown yet, so there is nothing to patch.
  EXPECT_FALSE(view.update_region_from_bgr(patch, 0, 0));  // no photo
  view.show_image(solid(400, 300));
  shot();
  EXPECT_FALSE(view.update_region_from_bgr(cv::Mat(), 0, 0));
  // solid(0, 10) is a patch of zero width.
  EXPECT_FALSE(view.update_region_from_bgr(solid(0, 10), 0, 0));
  EXPECT_FALSE(view.update_region_from_bgr(patch, -1, 0));
  EXPECT_FALSE(view.update_region_from_bgr(patch, 0, -1));
  // An origin exactly at the width or the height is past the last pixel and is refused like a
  // negative one.
  EXPECT_FALSE(view.update_region_from_bgr(patch, 400, 0));
  EXPECT_FALSE(view.update_region_from_bgr(patch, 0, 300));
  EXPECT_EQ(probe.qimage()->constScanLine(0)[0], 0);  // nothing written
  // With the photo turned by 5 degrees the patch is refused outright and, unlike the unpainted
  // case in the next test, nothing is written to the photo.
  view.show_image(solid(400, 300), false, 5.0);
  shot();
  EXPECT_FALSE(view.update_region_from_bgr(patch, 0, 0));
  EXPECT_EQ(probe.qimage()->constScanLine(0)[0], 0);
}

TEST_F(CanvasTest, PatchSurvivesACacheRebuild) {
  view.show_image(solid(400, 300));
  // No paint yet: the photo takes the patch, the screen does not.
  EXPECT_FALSE(view.update_region_from_bgr(solid(40, 40, cv::Scalar(0, 0, 255)), 0, 0));
  shot();
  // After a paint the patch is accepted. x = 200 is the horizontal middle of the 400-wide photo.
  EXPECT_TRUE(view.update_region_from_bgr(solid(40, 40, cv::Scalar(255, 0, 0)), 200, 0));
  wheel(&view, QPointF(0, 0), QPoint(0, -120));
  EXPECT_FALSE(view.update_region_from_bgr(solid(2, 2), 300, 200));  // cache made for the old zoom
  const QImage img = shot();
  const QRectF r = probe.display_rect();
  // After the zoom the canvas rebuilds its piece from the photo, and both patches show: the red
  // one, written before the first paint, at the top-left, and the blue one just right of the
  // middle. BGR (0, 0, 255) is red and (255, 0, 0) is blue.
  EXPECT_TRUE(near_colour(img.pixel(pt(r.x() + 2, r.y() + 2)), 255, 0, 0));
  EXPECT_TRUE(near_colour(img.pixel(pt(r.x() + r.width() / 2 + 4, r.y() + 4)), 0, 0, 255));
}

// ---- Scaled photo cache.

// How the canvas's photo pixels differ from drawing the whole photo, scaled
// to the display size, the way the canvas drew it before it cached pieces
// (which gives the very same pixels as that canvas).
struct ViewDifference {
  // Mean absolute difference per colour channel over the compared pixels.
  double mean = 0.0;
  // Largest single-channel difference found.
  int max = 0;
  // Number of pixels compared. Tests check it so that a nearly empty comparison cannot pass by
  // accident.
  long compared = 0;
};

// Builds the reference by scaling the whole photo to the display size in one smooth pass and
// painting it at the display rectangle, turned by -angle about that rectangle's centre, on black.
// to_widget applies the same transform. It then maps each widget pixel's centre back into the
// scaled photo and skips pixels near the photo's border or under the tool bar. Differences are
// taken per channel.
ViewDifference compare_with_whole_scaling(ImageView& view, ImageViewProbe& probe, double angle) {
  const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRectF r = probe.display_rect();
  const QImage whole =
      probe.qimage()->scaled(int(r.width()), int(r.height()), Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QTransform to_widget;
  to_widget.translate(r.x() + r.width() / 2.0, r.y() + r.height() / 2.0);
  to_widget.rotate(-angle);
  to_widget.translate(-r.width() / 2.0, -r.height() / 2.0);
  QPixmap drawn(shown.size());
  drawn.fill(Qt::black);
  {
    QPainter painter(&drawn);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (angle == 0.0) {
      painter.drawPixmap(QPointF(r.x(), r.y()), QPixmap::fromImage(whole));
    } else {
      painter.translate(r.x() + r.width() / 2.0, r.y() + r.height() / 2.0);
      painter.rotate(-angle);
      painter.drawPixmap(QPointF(-r.width() / 2.0, -r.height() / 2.0), QPixmap::fromImage(whole));
    }
  }
  const QImage reference = drawn.toImage().convertToFormat(QImage::Format_RGB32);
  // Pixels well inside the photo and away from the tool bar.
  const QTransform to_photo = to_widget.inverted();
  // The tool bar's rectangle is grown by 2 pixels on each side so its drop shadow and antialiased
  // border are not compared.
  const QRect bar = probe.rotate_bar()->geometry().adjusted(-2, -2, 2, 2);
  ViewDifference d;
  double sum = 0.0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      const QPointF p = to_photo.map(QPointF(x + 0.5, y + 0.5));
      // Drops the outer two scaled-photo pixels on each side, where each drawing blends the edge
      // with whatever lies beyond it.
      if (p.x() < 2 || p.y() < 2 || p.x() > whole.width() - 2 || p.y() > whole.height() - 2) continue;
      if (bar.contains(x, y)) continue;
      const QRgb a = shown.pixel(x, y);
      const QRgb b = reference.pixel(x, y);
      for (int diff : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)}) {
        sum += std::abs(diff);
        d.max = std::max(d.max, std::abs(diff));
      }
      ++d.compared;
    }
  }
  // Each pixel contributes three channel differences, hence the division by three. With nothing
  // compared the mean is reported as 0.
  d.mean = d.compared ? sum / (3.0 * d.compared) : 0.0;
  return d;
}

// The portrait at 2400 x 1800 with a block of 16-pixel black and white
// squares, whose hard edges show any offset or seam.
cv::Mat detailed_photo() {
  // cv::imread returns BGR like the rest of the test's photos. The cubic resize brings the test
  // portrait to exactly 2400 x 1800.
  cv::Mat photo;
  cv::resize(cv::imread(test::testdata_path("portraits/astronaut.png")), photo, cv::Size(2400, 1800), 0, 0,
             cv::INTER_CUBIC);
  // The block covers x 700 to 1699 and y 600 to 1299. A square is white when the sum of its
  // 16-pixel cell indices is even. For example, pixel (700, 600) lies in cells 43 and 37, whose
  // sum is 80, so it is white.
  for (int y = 600; y < 1300; ++y) {
    for (int x = 700; x < 1700; ++x) {
      const bool white = ((x / 16) + (y / 16)) % 2 == 0;
      photo.at<cv::Vec3b>(y, x) = white ? cv::Vec3b(255, 255, 255) : cv::Vec3b(0, 0, 0);
    }
  }
  return photo;
}

TEST_F(CanvasTest, ZoomedViewMatchesTheWholePhotoScaled) {
  // 2400 x 1800 in 800 x 600 fits at 773 x 580: zoom 3.06 still shrinks the
  // photo, zoom 10 enlarges it, zoom 0.5 shows all of it.
  struct Case {
    int steps;
    QPointF cursor;
    double angle;
  };
  // Eight notches give 1.15^8, about 3.059, so the photo is about 2365 screen pixels across for
  // 2400 photo pixels. Seventeen notches would give about 10.76 and stop at 10. Five notches down
  // give about 0.497.
  const std::vector<Case> cases = {
      {8, QPointF(250, 170), 0.0},  {17, QPointF(610, 420), 0.0},   {-5, QPointF(400, 300), 0.0},
      {8, QPointF(250, 170), 30.0}, {17, QPointF(610, 420), -75.0},
  };
  const cv::Mat photo = detailed_photo();
  for (const Case& c : cases) {
    view.show_image(photo, false, c.angle);
    // A negative step count means downward notches.
    for (int i = 0; i < std::abs(c.steps); ++i) wheel(&view, c.cursor, QPoint(0, c.steps > 0 ? 120 : -120));
    const ViewDifference d = compare_with_whole_scaling(view, probe, c.angle);
    const QString where = QStringLiteral("%1 steps, angle %2").arg(c.steps).arg(c.angle);
    // More than 100000 compared pixels makes sure the match covers a large area.
    EXPECT_GT(d.compared, 100000) << where.toStdString();
    EXPECT_LE(d.max, 3) << where.toStdString();
    EXPECT_LT(d.mean, 0.6) << where.toStdString();
    // The cache follows the widget's size (its diagonal, plus margins), not
    // the zoom.
    EXPECT_LE(probe.cache_pixmap_size().width(), 1300) << where.toStdString();
    // The 800 x 600 widget's diagonal is 1000 pixels, so 1300 leaves room for margins while
    // staying far below the roughly 2365-pixel photo width at zoom 3.06.
    EXPECT_LE(probe.cache_pixmap_size().height(), 1300) << where.toStdString();
  }
}

TEST_F(CanvasTest, PansWithinTheMarginKeepThePieceAndLongerOnesRebuildIt) {
  view.show_image(detailed_photo());
  for (int i = 0; i < 8; ++i) wheel(&view, QPointF(250, 170), QPoint(0, 120));
  shot();
  const QRect area = probe.cache_area();
  // A pan of (60, 40) stays within the cached piece's margin, so the next paint keeps cache_area.
  // Continuing to (700, 500), a total of (300, 200), needs pixels outside the piece and a new one
  // is built. Both drawings must still match the whole-photo reference.
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
  QTest::mouseMove(&view, QPoint(460, 340));
  shot();
  EXPECT_EQ(probe.cache_area(), area);  // drawn from the same piece
  EXPECT_LT(compare_with_whole_scaling(view, probe, 0.0).mean, 0.6);
  QTest::mouseMove(&view, QPoint(700, 500));
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(700, 500));
  shot();
  EXPECT_NE(probe.cache_area(), area);
  const ViewDifference d = compare_with_whole_scaling(view, probe, 0.0);
  EXPECT_LE(d.max, 3);
  EXPECT_LT(d.mean, 0.6);
  // Pushed out of view: nothing of the photo is drawn.
  view.show_image(detailed_photo(), true);
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  QTest::mouseMove(&view, QPoint(790, 590));
  QTest::mouseMove(&view, QPoint(10, 10));
  QTest::mouseMove(&view, QPoint(790, 590));
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(790, 590));
  EXPECT_TRUE(near_colour(shot().pixel(400, 300), 0x2b, 0x2b, 0x2b));
}

TEST_F(CanvasTest, PatchOnAZoomedPieceShowsAndOneOutsideItShowsLater) {
  view.show_image(solid(2400, 1800, cv::Scalar(200, 200, 200)));
  for (int i = 0; i < 8; ++i) wheel(&view, QPointF(250, 170), QPoint(0, 120));
  shot();
  // A photo point in view: the widget point (300, 250) maps to it.
  const QPointF seen = *probe.to_image(QPointF(300, 250));
  // Patches the photo point under widget point (300, 250), which lies inside the cached piece, so
  // the call succeeds.
  ASSERT_TRUE(view.update_region_from_bgr(solid(40, 40, cv::Scalar(0, 0, 255)), int(seen.x()), int(seen.y())));
  const QRectF r = probe.display_rect();
  // z is screen pixels per photo pixel, here about 773 * 3.059 / 2400, roughly 0.985.
  const double z = r.width() / 2400.0;
  const QImage img = shot();
  // 20 photo pixels past the patch's origin is inside the red patch. 20 photo pixels before it is
  // still grey, so the patch lands only where it belongs.
  EXPECT_TRUE(
      near_colour(img.pixel(pt(r.x() + (int(seen.x()) + 20) * z, r.y() + (int(seen.y()) + 20) * z)), 255, 0, 0));
  EXPECT_TRUE(
      near_colour(img.pixel(pt(r.x() + (int(seen.x()) - 20) * z, r.y() + (int(seen.y()) - 20) * z)), 200, 200, 200));
  // The photo's lower-left corner lies outside the cached piece: the photo
  // takes the patch, and zooming out to the whole photo shows it.
  ASSERT_FALSE(probe.cache_area().contains(QPoint(int(30 * z), int((1800 - 30) * z))));
  EXPECT_TRUE(view.update_region_from_bgr(solid(60, 60, cv::Scalar(255, 0, 0)), 0, 1800 - 60));
  // Eight notches down undo the eight notches up and return to about zoom 1. There the whole photo
  // is drawn and must show the blue patch at its lower-left.
  for (int i = 0; i < 8; ++i) wheel(&view, QPointF(250, 170), QPoint(0, -120));  // back to zoom 1
  const QRectF whole = probe.display_rect();
  EXPECT_TRUE(near_colour(shot().pixel(pt(whole.left() + 5, whole.bottom() - 5)), 0, 0, 255));
}

// Records the rectangle of each paint event of the watched widget.
class PaintRecorder : public QObject {
 public:
  // Returns false so the paint still reaches the view and it draws normally; only the rectangle is
  // recorded.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) rects.push_back(static_cast<QPaintEvent*>(event)->rect());
    return false;
  }
  std::vector<QRect> rects;
};

TEST_F(CanvasTest, PatchRepaintsOnlyItsScreenRectangle) {
  // The fit area is 600 x 450, so the 400 x 300 photo scales by 1.5 to 600 x 450 at (0, 10). The
  // 20 x 20 patch at (100, 50) covers screen (150, 85) to (180, 115), which is 30 x 30. The
  // repaint grows it by 2 pixels on each side: (148, 83, 34, 34).
  view.resize(600, 470);  // a 400 x 300 photo shows at 600 x 450 from (0, 10)
  view.show_image(solid(400, 300));
  shot();
  // Flushes paints still pending from the resize and show, so the recorder sees only the patch's
  // repaint.
  QApplication::processEvents();
  PaintRecorder recorder;
  view.installEventFilter(&recorder);
  ASSERT_TRUE(view.update_region_from_bgr(solid(20, 20, cv::Scalar(0, 255, 0)), 100, 50));
  QApplication::processEvents();
  view.removeEventFilter(&recorder);
  // Exactly one paint, and not a full-widget update.
  ASSERT_EQ(recorder.rects.size(), 1u);
  EXPECT_EQ(recorder.rects[0], QRect(150 - 2, 10 + 75 - 2, 30 + 4, 30 + 4));
  EXPECT_TRUE(near_colour(shot().pixel(165, 100), 0, 255, 0));
}

// ---- Rotate and mirror tool bar.

TEST_F(CanvasTest, ToolBarPlacementAndRequests) {
  QSignalSpy rotate(&view, &ImageView::rotate_requested);
  QSignalSpy mirror(&view, &ImageView::mirror_requested);
  view.show_image(solid(1000, 1000));
  // The bar is 190 x 36, placed 8 pixels in from the bottom-right corner: x = 800 - 190 - 8 = 602
  // and y = 600 - 36 - 8 = 556.
  EXPECT_EQ(probe.rotate_bar()->size(), QSize(190, 36));
  EXPECT_EQ(probe.rotate_bar()->pos(), QPoint(800 - 198, 600 - 44));
  // At the spin box's starting value the buttons request +1 for left and -1 for right. Once the
  // box reads 90 (setting 120 is clamped to 90), the same buttons request +90 and -90, so the
  // request follows the box's value.
  QTest::mouseClick(probe.btn_rot_l(), Qt::LeftButton);
  QTest::mouseClick(probe.btn_rot_r(), Qt::LeftButton);
  probe.angle_spin()->setValue(120);
  EXPECT_EQ(probe.angle_spin()->value(), 90);
  QTest::mouseClick(probe.btn_rot_l(), Qt::LeftButton);
  QTest::mouseClick(probe.btn_rot_r(), Qt::LeftButton);
  QTest::mouseClick(probe.btn_mirror(), Qt::LeftButton);
  ASSERT_EQ(rotate.count(), 4);
  EXPECT_EQ(rotate[0][0].toDouble(), 1.0);
  EXPECT_EQ(rotate[1][0].toDouble(), -1.0);
  EXPECT_EQ(rotate[2][0].toDouble(), 90.0);
  EXPECT_EQ(rotate[3][0].toDouble(), -90.0);
  EXPECT_EQ(mirror.count(), 1);

  // Without a photo the buttons send nothing, although the bar stays visible.
  view.show_image(cv::Mat());
  QTest::mouseClick(probe.btn_rot_l(), Qt::LeftButton);
  QTest::mouseClick(probe.btn_mirror(), Qt::LeftButton);
  EXPECT_EQ(rotate.count(), 4);
  EXPECT_EQ(mirror.count(), 1);

  // A resize moves the bar so it keeps the same 8-pixel inset.
  view.resize(500, 400);
  EXPECT_EQ(probe.rotate_bar()->pos(), QPoint(500 - 198, 400 - 44));
  EXPECT_FALSE(probe.btn_mirror()->icon().isNull());
}

// ---- Crop frame.

TEST_F(CanvasTest, InitialCropFrame) {
  view.resize(400, 320);  // an 800 x 600 photo fits at 400 x 300
  view.show_image(solid(800, 600));
  // The 400 x 320 widget shows the photo at (0, 10, 400, 300). The frame height is 0.95 * 300 =
  // 285 and the width is 285 * 0.75 = 213.75, since the aspect is width over height. The frame is
  // centred on the display rectangle's centre (200, 160).
  view.set_crop_mode(true, 0.75);
  const QRectF r = *probe.crop_rect();
  EXPECT_DOUBLE_EQ(r.height(), 285.0);
  EXPECT_DOUBLE_EQ(r.width(), 213.75);
  EXPECT_DOUBLE_EQ(r.center().x(), 200.0);
  EXPECT_DOUBLE_EQ(r.center().y(), 160.0);
}

TEST_F(CanvasTest, TwoClicksConfirmWithinTimeAndDistance) {
  struct Case {
    double dt;
    int dx;
    bool confirms;
  };
  // A second click confirms only when it comes less than 0.4 s and less than 5 pixels after the
  // first. So 0.39 s and 4 pixels confirm, while 5 pixels, or exactly 0.4 s, do not.
  const std::vector<Case> cases = {{0.39, 4, true}, {0.39, 5, false}, {0.4, 4, false}, {0.39, 0, true}};
  double now = 100.0;
  // The injected clock returns now, so the test sets the time between clicks exactly instead of
  // relying on wall time.
  view.set_clock([&now] { return now; });
  view.show_image(solid(1000, 1000));
  for (const Case& c : cases) {
    view.set_crop_mode(true, 0.75);
    QSignalSpy confirmed(&view, &ImageView::crop_confirmed);
    // Ten seconds between cases keep a click from the previous case from pairing with this one.
    now += 10.0;
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
    now += c.dt;
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(400 + c.dx, 300));
    EXPECT_EQ(confirmed.count(), c.confirms ? 1 : 0) << c.dt << " s, " << c.dx << " px";
    EXPECT_EQ(probe.crop_mode(), !c.confirms);
    if (!c.confirms) {
      // The second click is now the remembered one.
      now += 0.1;
      // 0.1 s after the second click and 1 pixel below it, within both limits, so this pair
      // confirms.
      QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(400 + c.dx, 301));
      EXPECT_EQ(confirmed.count(), 1);
    }
  }
}

TEST_F(CanvasTest, ClickAfterADragIsNoClick) {
  double now = 50.0;
  view.set_clock([&now] { return now; });
  view.show_image(solid(1000, 1000));
  view.set_crop_mode(true, 0.75);
  QSignalSpy confirmed(&view, &ImageView::crop_confirmed);
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
  // Moving 2 pixels while pressed makes this a drag of the frame, not a click. Nothing is
  // remembered, and the click 0.1 s later has no first click to pair with.
  QTest::mouseMove(&view, QPoint(402, 300));
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(402, 300));
  now += 0.1;
  QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(402, 300));
  EXPECT_EQ(confirmed.count(), 0);
}

TEST_F(CanvasTest, DoubleClickConfirmsInsideTheFrameOnly) {
  view.show_image(solid(1000, 1000));
  view.set_crop_mode(true, 0.75);
  QSignalSpy confirmed(&view, &ImageView::crop_confirmed);
  // (150, 300) is on the photo but left of the frame, which spans x 193.375 to 606.625. The
  // right-button double click below shows that any button confirms inside the frame.
  QTest::mouseDClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(150, 300));  // beside the frame
  EXPECT_EQ(confirmed.count(), 0);
  QTest::mouseDClick(&view, Qt::RightButton, Qt::NoModifier, QPoint(400, 300));
  ASSERT_EQ(confirmed.count(), 1);
  // The centred frame 413.25 x 551 on the photo at (110, 10, 580, 580).
  EXPECT_NEAR(confirmed[0][0].toDouble(), (580 - 413.25) / 2 / 580, 1e-12);
  EXPECT_NEAR(confirmed[0][1].toDouble(), (580 - 551.0) / 2 / 580, 1e-12);
  EXPECT_NEAR(confirmed[0][2].toDouble(), 413.25 / 580, 1e-12);
  // The signal carries the frame as fractions of the display rectangle: x = 83.375 / 580, about
  // 0.1438, and the height is 551 / 580, exactly the 0.95 height factor.
  EXPECT_NEAR(confirmed[0][3].toDouble(), 0.95, 1e-12);
  EXPECT_FALSE(probe.crop_mode());
}

TEST_F(CanvasTest, KeysActOnTheFrameFromAnyWindow) {
  view.show_image(solid(1000, 1000));
  view.set_crop_mode(true, 0.75);
  QDialog dialog;
  auto* edit = new QLineEdit(&dialog);
  auto* ok = new QPushButton("OK", &dialog);
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(edit);
  layout->addWidget(ok);
  QSignalSpy accepted(&dialog, &QDialog::accepted);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

  bool mode_seen_by_listener = false;
  QObject::connect(&view, &ImageView::crop_confirmed, &view,
                   [&](double, double, double, double) { mode_seen_by_listener = probe.crop_mode(); });
  QSignalSpy confirmed(&view, &ImageView::crop_confirmed);
  // Return typed into a line edit in another window still reaches the crop frame, and the dialog's
  // default button does not fire. The canvas takes the key across the application while crop mode
  // is on.
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(confirmed.count(), 1);
  // crop_confirmed is emitted before crop mode is switched off. crop_cancelled, further down, is
  // emitted after it, so listeners see the mode differently for the two signals.
  EXPECT_TRUE(mode_seen_by_listener);  // still on while the listener runs
  EXPECT_FALSE(probe.crop_mode());
  EXPECT_EQ(accepted.count(), 0);  // the dialog never saw Return

  view.set_crop_mode(true, 0.75);
  QObject::connect(&view, &ImageView::crop_cancelled, &view, [&] { mode_seen_by_listener = probe.crop_mode(); });
  QSignalSpy cancelled(&view, &ImageView::crop_cancelled);
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_EQ(cancelled.count(), 1);
  // The cancel listener already sees crop mode off.
  EXPECT_FALSE(mode_seen_by_listener);
  // Escape is taken too: the dialog, which Escape would otherwise reject, stays open.
  EXPECT_TRUE(dialog.isVisible());
  // Crop mode off: the keys belong to the dialog again.
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(accepted.count(), 1);
  EXPECT_EQ(confirmed.count(), 1);
}

TEST_F(CanvasTest, ReturnWithoutFrameDoesNothing) {
  view.set_crop_mode(true, 0.75);  // no photo: no frame
  QSignalSpy confirmed(&view, &ImageView::crop_confirmed);
  QTest::keyClick(&view, Qt::Key_Return);
  EXPECT_EQ(confirmed.count(), 0);
  EXPECT_TRUE(probe.crop_mode());
  view.show_image(solid(1000, 1000));  // the next picture builds the frame
  EXPECT_TRUE(probe.crop_rect().has_value());
}

TEST_F(CanvasTest, AspectOfZeroOrBelowGivesNoFrame) {
  view.show_image(solid(1000, 1000, cv::Scalar(255, 255, 255)));
  for (double aspect : {0.0, -1.0}) {
    // An aspect of zero or below gives no frame, so neither Return nor a double click confirms.
    // The white photo shows at full brightness with no dimming.
    view.set_crop_mode(true, aspect);
    EXPECT_FALSE(probe.crop_rect().has_value());
    QSignalSpy confirmed(&view, &ImageView::crop_confirmed);
    QTest::keyClick(&view, Qt::Key_Return);
    QTest::mouseDClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
    EXPECT_EQ(confirmed.count(), 0);
    EXPECT_TRUE(near_colour(shot().pixel(400, 30), 255, 255, 255));  // no dimming
    // Crop mode is switched off between cases, so each set_crop_mode call starts from scratch.
    view.set_crop_mode(false);
  }
}

TEST_F(CanvasTest, FrameDragsKeepAspectMinimumAndPhoto) {
  view.show_image(solid(1000, 1000));
  view.set_crop_mode(true, 0.75);
  // The frame starts 0.95 * 580 = 551 tall and 551 * 0.75 = 413.25 wide, centred on (400, 300).
  const QRectF start = *probe.crop_rect();  // (193.375, 24.5, 413.25, 551)
  // A corner dragged sideways only changes nothing.
  const QPoint br = pt(start.right(), start.bottom());
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, br);
  EXPECT_EQ(probe.crop_handle(), "br");
  // A purely horizontal drag of the corner leaves the rectangle exactly unchanged.
  QTest::mouseMove(&view, br + QPoint(-40, 0));
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, br + QPoint(-40, 0));
  EXPECT_EQ(*probe.crop_rect(), start);

  // The top edge dragged down stops short of a height under 30.
  const QPoint top = pt(start.center().x(), start.top());
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, top);
  EXPECT_EQ(probe.crop_handle(), "t");
  // Dragging the top edge 500 pixels down gives a height of 551 - 500 = 51 and a width of 38.25,
  // with the bottom fixed at 575.5. Another 30 pixels would give 21, under the minimum of 30. That
  // move is refused rather than clamped to 30, so the frame stays at 51.
  QTest::mouseMove(&view, top + QPoint(0, 500));
  const QRectF low = *probe.crop_rect();
  EXPECT_NEAR(low.height(), 51.0, 1e-9);
  EXPECT_NEAR(low.width(), 51.0 * 0.75, 1e-9);
  QTest::mouseMove(&view, top + QPoint(0, 530));
  EXPECT_EQ(*probe.crop_rect(), low);
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, top + QPoint(0, 530));

  // The bottom edge pulled below the photo grows the frame upwards.
  const QRectF before = *probe.crop_rect();
  // The frame now runs from y 524.5 to 575.5. Pulling its bottom 40 pixels down aims at 615.5,
  // past the photo's bottom at 590, so the bottom stops at 590 and the top rises to 499. The
  // height becomes 91 and width over height stays 0.75.
  const QPoint bottom = pt(before.center().x(), before.bottom());
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, bottom);
  QTest::mouseMove(&view, bottom + QPoint(0, 40));
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, bottom + QPoint(0, 40));
  const QRectF grown = *probe.crop_rect();
  EXPECT_NEAR(grown.height(), before.height() + 40, 1e-9);
  EXPECT_NEAR(grown.bottom(), 590.0, 1e-9);
  EXPECT_NEAR(grown.width() / grown.height(), 0.75, 1e-12);
}

TEST_F(CanvasTest, ZoomedOutFrameConfirmsWithinThePhoto) {
  view.show_image(solid(1000, 1000));
  view.set_crop_mode(true, 0.75);
  for (int i = 0; i < 8; ++i) wheel(&view, QPointF(400, 300), QPoint(0, -120));  // photo ~190 px
  QSignalSpy confirmed(&view, &ImageView::crop_confirmed);
  // Moving the frame by one pixel right-and-bottom-aligns it with the photo.
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
  QTest::mouseMove(&view, QPoint(401, 300));
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(401, 300));
  QTest::keyClick(&view, Qt::Key_Enter);
  ASSERT_EQ(confirmed.count(), 1);
  // Eight notches out shrink the photo to 580 / 1.15^8, about 190 pixels, well inside the 413 x
  // 551 frame. After the one-pixel move the fractions are clamped to the photo: x and y 0, width
  // and height 1.
  EXPECT_EQ(confirmed[0][0].toDouble(), 0.0);
  EXPECT_EQ(confirmed[0][2].toDouble(), 1.0);
  EXPECT_EQ(confirmed[0][1].toDouble(), 0.0);
  EXPECT_EQ(confirmed[0][3].toDouble(), 1.0);

  view.set_crop_mode(true, 0.75);  // frame over the full-size photo, then zoom into a corner
  // Ten notches about the bottom-right corner multiply distances from it by 1.15^10, about 4.05.
  // The photo's right edge, near x = 495, moves to about 799 - 304 * 4.05, roughly -430, so the
  // photo ends left of the frame. The frame's x clamps to 1 and its width to 0.
  for (int i = 0; i < 10; ++i) wheel(&view, QPointF(799, 599), QPoint(0, 120));
  QTest::keyClick(&view, Qt::Key_Return);
  ASSERT_EQ(confirmed.count(), 2);
  EXPECT_EQ(confirmed[1][0].toDouble(), 1.0);
  EXPECT_EQ(confirmed[1][2].toDouble(), 0.0);
}

TEST_F(CanvasTest, RefreshAndResizeRebuildTheFrame) {
  view.show_image(solid(1000, 1000));
  view.set_crop_mode(true, 0.75);
  const QRectF start = *probe.crop_rect();
  // After the frame is moved, a same-size refresh with keep_view rebuilds it centred again. A
  // resize to 700 wide rebuilds it centred on x = 350.
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
  QTest::mouseMove(&view, QPoint(380, 290));
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(380, 290));
  ASSERT_NE(*probe.crop_rect(), start);
  view.show_image(solid(1000, 1000), true);
  EXPECT_EQ(*probe.crop_rect(), start);
  view.resize(700, 600);
  EXPECT_NE(*probe.crop_rect(), start);
  EXPECT_DOUBLE_EQ(probe.crop_rect()->center().x(), 350.0);
}

// ---- Press routing and pan.

TEST_F(CanvasTest, PressRouting) {
  view.show_image(solid(1000, 1000));
  view.set_crop_mode(true, 0.75);
  const QRectF frame = *probe.crop_rect();
  // A brush takes presses first, also on a crop handle.
  view.set_inpaint_mode(true, 8);
  // With the blemish brush on, a press on the frame's top-left handle starts a brush stroke and
  // picks no handle, so the brush is checked before the crop frame.
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, pt(frame.left(), frame.top()));
  EXPECT_TRUE(probe.inpaint_drawing());
  EXPECT_TRUE(probe.crop_handle().isEmpty());
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, pt(frame.left(), frame.top()));
  view.set_inpaint_mode(false);
  // A right press with a mask brush on only asks for the cancel.
  view.set_mask_brush_mode(true, "add", 20);
  QSignalSpy cancel(&view, &ImageView::mask_brush_cancel_requested);
  QSignalSpy strokes(&view, &ImageView::mask_stroke);
  // A right press with the mask brush on only requests the cancel: it sends no stroke and leaves
  // mask mode on.
  QTest::mousePress(&view, Qt::RightButton, Qt::NoModifier, QPoint(400, 300));
  QTest::mouseRelease(&view, Qt::RightButton, Qt::NoModifier, QPoint(400, 300));
  EXPECT_EQ(cancel.count(), 1);
  EXPECT_EQ(strokes.count(), 0);
  EXPECT_TRUE(probe.mask_mode());
  view.set_mask_brush_mode(false);
  // Crop mode: a press beside the frame neither pans nor drags.
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(60, 300));
  QTest::mouseMove(&view, QPoint(90, 320));
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(90, 320));
  EXPECT_EQ(probe.offset(), QPointF(0, 0));
  // Outside crop mode the same drag pans one to one; right presses do nothing.
  view.set_crop_mode(false);
  QTest::mousePress(&view, Qt::RightButton, Qt::NoModifier, QPoint(60, 300));
  EXPECT_FALSE(probe.panning());
  QTest::mouseRelease(&view, Qt::RightButton, Qt::NoModifier, QPoint(60, 300));
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(60, 300));
  QTest::mouseMove(&view, QPoint(90, 320));
  QTest::mouseMove(&view, QPoint(1000, 1320));
  // From the press at (60, 300) to (1000, 1320) the offset becomes (940, 1020). The pan follows
  // the mouse one to one, and moves outside the widget still count.
  EXPECT_EQ(probe.offset(), QPointF(940, 1020));
  // Any release ends the pan.
  QTest::mouseRelease(&view, Qt::RightButton, Qt::NoModifier, QPoint(1000, 1320));
  EXPECT_FALSE(probe.panning());
}

// ---- Brushes.

TEST_F(CanvasTest, MaskStrokeBatchesOfSix) {
  view.show_image(solid(1160, 1160));  // shown at half size: radius 20 -> 40
  view.set_mask_brush_mode(true, "erase", 20);
  QSignalSpy strokes(&view, &ImageView::mask_stroke);
  QSignalSpy finished(&view, &ImageView::mask_stroke_finished);
  QVector<QPointF> sent;
  QObject::connect(&view, &ImageView::mask_stroke, &view,
                   [&](const QVector<QPointF>& pts, const QString&, double) { sent += pts; });
  // The press at (120, 20) is (10, 10) screen pixels into the display rectangle at (110, 10), so
  // it is photo point (20, 20). Each move right adds 2 photo pixels.
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(120, 20));
  // Points are sent in batches of six. The press and moves 1 to 5 fill the first batch, sent
  // during move 5. Moves 6 to 11 fill the second, sent during move 11. The release sends the one
  // point left over, from move 12, and then mask_stroke_finished.
  for (int i = 1; i < 13; ++i) {
    QTest::mouseMove(&view, QPoint(120 + i, 20));
    if (i == 5) {
      EXPECT_EQ(strokes.count(), 1);  // points 1-6 during the fifth move
    }
    if (i == 11) {
      EXPECT_EQ(strokes.count(), 2);
    }
  }
  EXPECT_EQ(finished.count(), 0);
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(132, 20));
  ASSERT_EQ(strokes.count(), 3);
  EXPECT_EQ(finished.count(), 1);
  EXPECT_EQ(strokes[0][0].value<QVector<QPointF>>().size(), 6);
  EXPECT_EQ(strokes[1][0].value<QVector<QPointF>>().size(), 6);
  EXPECT_EQ(strokes[2][0].value<QVector<QPointF>>().size(), 1);
  EXPECT_EQ(strokes[0][1].toString(), "erase");
  // The radius is sent in photo pixels: 20 screen pixels at half size is 40.
  EXPECT_DOUBLE_EQ(strokes[0][2].toDouble(), 40.0);
  ASSERT_EQ(sent.size(), 13);
  // The 13 points are the press plus 12 moves. The release at the last move's position adds none.
  for (int i = 0; i < 13; ++i) EXPECT_EQ(sent[i], QPointF(2.0 * (10 + i), 2.0 * 10)) << i;
}

TEST_F(CanvasTest, MaskStrokeOfExactlySixAndOfOne) {
  view.show_image(solid(1000, 1000));
  view.set_mask_brush_mode(true, "add", 20);
  QSignalSpy strokes(&view, &ImageView::mask_stroke);
  QSignalSpy finished(&view, &ImageView::mask_stroke_finished);
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(300, 300));
  // The press and five moves make exactly six points, sent as one batch during the fifth move. The
  // release then sends no empty batch, only the finish signal.
  for (int i = 1; i <= 5; ++i) QTest::mouseMove(&view, QPoint(300 + i, 300));
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(305, 300));
  EXPECT_EQ(strokes.count(), 1);
  EXPECT_EQ(finished.count(), 1);
  // (-50, 700) is left of and below the photo and is clamped to the corner (0, 1000). A single
  // click makes a one-point batch followed by its own finish.
  QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(-50, 700));  // beside: clamped
  ASSERT_EQ(strokes.count(), 2);
  EXPECT_EQ(strokes[1][0].value<QVector<QPointF>>(), QVector<QPointF>{QPointF(0, 1000)});
  EXPECT_EQ(finished.count(), 2);
}

TEST_F(CanvasTest, BlemishStrokeSentOnceAtRelease) {
  view.show_image(solid(1000, 1000));
  // A radius of 1 is raised to the minimum of 2.
  view.set_inpaint_mode(true, 1);
  EXPECT_EQ(probe.inpaint_radius(), 2);
  QSignalSpy strokes(&view, &ImageView::inpaint_stroke);
  // The blemish stroke collects every point and sends them in one signal on release. The press
  // plus nine moves make ten points.
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(300, 300));
  for (int i = 1; i <= 9; ++i) QTest::mouseMove(&view, QPoint(300 + i, 300));
  EXPECT_EQ(strokes.count(), 0);
  // Releasing any button ends it; later moves add nothing.
  QTest::mouseRelease(&view, Qt::RightButton, Qt::NoModifier, QPoint(309, 300));
  ASSERT_EQ(strokes.count(), 1);
  EXPECT_EQ(strokes[0][0].value<QVector<QPointF>>().size(), 10);
  // Once the stroke has ended, a move draws nothing and starts no new stroke.
  QTest::mouseMove(&view, QPoint(320, 300));
  EXPECT_FALSE(probe.inpaint_drawing());
}

TEST_F(CanvasTest, BrushModeSetters) {
  // A mask radius of 0 is raised to the minimum of 4.
  view.set_mask_brush_mode(true, "erase", 0);
  EXPECT_EQ(probe.mask_radius(), 4);
  // Turning one brush on turns the other off: the blemish and mask brushes exclude each other.
  view.set_inpaint_mode(true, 8);
  EXPECT_FALSE(probe.mask_mode());
  view.set_mask_brush_mode(true, "mark-add", 30);
  EXPECT_FALSE(probe.inpaint_mode());
  view.set_inpaint_mode(true, 8);
  // Switching the mask brush off still stores its op and clamped radius, and leaves the blemish
  // brush and mouse tracking as they are.
  view.set_mask_brush_mode(false, "add", 0);  // off leaves the blemish brush on
  EXPECT_TRUE(probe.inpaint_mode());
  EXPECT_FALSE(view.hasMouseTracking());
  EXPECT_EQ(probe.mask_op(), "add");
  EXPECT_EQ(probe.mask_radius(), 4);
}

TEST_F(CanvasTest, SwitchingABrushOffClosesItsStroke) {
  view.show_image(solid(1000, 1000));
  view.set_mask_brush_mode(true, "add", 20);
  QSignalSpy strokes(&view, &ImageView::mask_stroke);
  QSignalSpy finished(&view, &ImageView::mask_stroke_finished);
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(300, 300));
  QTest::mouseMove(&view, QPoint(301, 300));
  // Turning on the blemish brush ends the mask stroke at once: mask_stroke_finished fires and
  // drawing stops. The two points collected are fewer than a batch of six and are never sent.
  view.set_inpaint_mode(true, 8);  // switches the mask brush off mid-stroke
  EXPECT_EQ(finished.count(), 1);
  EXPECT_FALSE(probe.mask_drawing());
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(301, 300));
  // Back on later, moves without a held button paint nothing.
  view.set_mask_brush_mode(true, "add", 20);
  for (int i = 0; i < 8; ++i) QTest::mouseMove(&view, QPoint(310 + i, 300));
  EXPECT_EQ(strokes.count(), 0);
  EXPECT_EQ(finished.count(), 1);

  QSignalSpy blemish(&view, &ImageView::inpaint_stroke);
  // A blemish stroke cut off by switching its brush off and on is dropped. Its point is never
  // sent, and the later move and release find no stroke.
  view.set_inpaint_mode(true, 8);
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(300, 300));
  view.set_inpaint_mode(false);
  view.set_inpaint_mode(true, 8);
  QTest::mouseMove(&view, QPoint(320, 300));
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(320, 300));
  EXPECT_EQ(blemish.count(), 0);
}

TEST_F(CanvasTest, SheetPreviewTakesNoBrushOrCropPress) {
  // With both the time stamp and the text suppressed the canvas acts as the sheet preview. Brush
  // presses start no stroke, crop presses pick no handle, and neither a double click nor Return
  // confirms.
  view.set_time_watermark_suppressed(true);
  view.set_text_overlay_suppressed(true);
  view.show_image(solid(1000, 1000));
  QSignalSpy blemish(&view, &ImageView::inpaint_stroke);
  QSignalSpy mask(&view, &ImageView::mask_stroke);
  view.set_inpaint_mode(true, 8);
  QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(300, 300));
  view.set_mask_brush_mode(true, "add", 20);
  QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(300, 300));
  EXPECT_EQ(blemish.count(), 0);
  EXPECT_EQ(mask.count(), 0);
  view.set_mask_brush_mode(false);
  view.set_crop_mode(true, 0.75);
  QSignalSpy confirmed(&view, &ImageView::crop_confirmed);
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
  EXPECT_TRUE(probe.crop_handle().isEmpty());
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
  QTest::mouseDClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
  QTest::keyClick(&view, Qt::Key_Return);
  EXPECT_EQ(confirmed.count(), 0);
  // The presses and the double click at the frame's centre did not pan either.
  EXPECT_EQ(probe.offset(), QPointF(0, 0));
}

// A stroke's points are pixels of one picture: a picture of another size, or
// the sheet preview, arriving while the button is held ends the stroke.
TEST_F(CanvasTest, StrokeEndsWhenThePictureChanges) {
  view.show_image(solid(1000, 1000));
  view.set_inpaint_mode(true, 8);
  QSignalSpy blemish(&view, &ImageView::inpaint_stroke);
  // A same-size refresh keeps the stroke going.
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(300, 300));
  // A same-size refresh with keep_view leaves the stroke open, so the press and the move make two
  // points.
  view.show_image(solid(1000, 1000), true);
  QTest::mouseMove(&view, QPoint(301, 300));
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(301, 300));
  ASSERT_EQ(blemish.count(), 1);
  EXPECT_EQ(blemish[0][0].value<QVector<QPointF>>().size(), 2);
  // A picture of another size drops it.
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(300, 300));
  // A 500 x 700 picture ends the stroke silently: no inpaint_stroke is sent and drawing stops.
  view.show_image(solid(500, 700));
  QTest::mouseMove(&view, QPoint(310, 300));
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(310, 300));
  EXPECT_EQ(blemish.count(), 1);
  EXPECT_FALSE(probe.inpaint_drawing());

  // The sheet preview, even of the photo's size, closes a mask stroke.
  view.show_image(solid(1000, 1000));
  view.set_mask_brush_mode(true, "add", 20);
  QSignalSpy mask(&view, &ImageView::mask_stroke);
  QSignalSpy finished(&view, &ImageView::mask_stroke_finished);
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(300, 300));
  QTest::mouseMove(&view, QPoint(301, 300));
  // Both suppressions come before show_image, so the next picture arrives as the sheet preview.
  view.set_time_watermark_suppressed(true);
  view.set_text_overlay_suppressed(true);
  view.show_image(solid(1000, 1000));
  // The finish signal fires when the picture arrives, even though its size matches. The two
  // collected points are not sent and the remaining moves are ignored.
  EXPECT_EQ(finished.count(), 1);
  EXPECT_FALSE(probe.mask_drawing());
  for (int i = 2; i < 10; ++i) QTest::mouseMove(&view, QPoint(300 + i, 300));
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(309, 300));
  EXPECT_EQ(mask.count(), 0);
  EXPECT_EQ(finished.count(), 1);
}

TEST_F(CanvasTest, BrushRings) {
  view.show_image(solid(1160, 1160));  // shown at 580: half size
  const QPoint c(400, 300);
  // The cursor is placed at the widget centre before the grab, so the ring is drawn around (400,
  // 300) over the black photo.
  QCursor::setPos(view.mapToGlobal(c));
  struct Case {
    bool blemish;
    const char* op;
    int radius;
    double screen_r;
    int r, g, b, a;
  };
  // The blemish radius is in photo pixels and halved on screen (40 to 20). Mask radii are screen
  // pixels (30 stays 30). An unknown op such as other is drawn in the erase colour.
  const std::vector<Case> cases = {
      {true, "", 40, 20.0, 60, 200, 120, 200},
      {false, "add", 30, 30.0, 40, 200, 80, 200},
      {false, "erase", 30, 30.0, 220, 50, 50, 200},
      {false, "mark-add", 30, 30.0, 20, 220, 120, 230},
      {false, "mark-erase", 30, 30.0, 255, 170, 40, 230},
      {false, "other", 30, 30.0, 220, 50, 50, 200},
  };
  for (const Case& k : cases) {
    view.set_inpaint_mode(false);
    view.set_mask_brush_mode(false);
    if (k.blemish)
      view.set_inpaint_mode(true, k.radius);
    else
      view.set_mask_brush_mode(true, k.op, k.radius);
    const QImage img = shot();
    // Over black, each colour channel is scaled by alpha. For add, (40, 200, 80) at alpha 200
    // gives about (31, 157, 63).
    const auto expect = [&](double v) { return int(std::lround(v * k.a / 255.0)); };
    // The ring's leftmost pixel on the centre row carries its colour over black.
    bool found = false;
    // Checks one pixel either side of the expected ring edge, with tolerance 40, to allow for
    // antialiasing.
    for (int dx = -1; dx <= 1 && !found; ++dx)
      found = near_colour(img.pixel(pt(c.x() - k.screen_r + dx, c.y())), expect(k.r), expect(k.g), expect(k.b), 40);
    EXPECT_TRUE(found) << k.op << " " << k.radius;
    // The centre stays black: the ring is only an outline.
    EXPECT_TRUE(near_colour(img.pixel(c), 0, 0, 0)) << k.op;
  }
}

// ---- Mark layer.

TEST_F(CanvasTest, MarkLayerIsGreenAtAlpha90) {
  view.show_image(solid(1000, 1000));
  cv::Mat mask(1000, 1000, CV_8UC1, cv::Scalar(0));
  // A mask with no marked pixel gives no layer at all.
  view.set_mark_overlay(mask);
  EXPECT_FALSE(probe.mark_overlay().has_value());
  // Any non-zero value, here 7, marks a pixel. Marked pixels become green with alpha 90 and the
  // rest are fully transparent.
  mask(cv::Rect(0, 0, 500, 1000)).setTo(7);
  view.set_mark_overlay(mask);
  ASSERT_TRUE(probe.mark_overlay().has_value());
  EXPECT_EQ(probe.mark_overlay()->format(), QImage::Format_ARGB32);
  EXPECT_EQ(probe.mark_overlay()->pixel(10, 10), qRgba(0, 255, 0, 90));
  EXPECT_EQ(qAlpha(probe.mark_overlay()->pixel(900, 10)), 0);
  const QImage img = shot();
  // Green 255 at alpha 90 over black shows as (0, 90, 0).
  EXPECT_TRUE(near_colour(img.pixel(200, 300), 0, 90, 0));  // left half, over black
  EXPECT_TRUE(near_colour(img.pixel(600, 300), 0, 0, 0));
  // The layer stays over the next picture and is drawn unturned.
  view.show_image(solid(1000, 1000), false, 90.0);
  EXPECT_TRUE(near_colour(shot().pixel(200, 300), 0, 90, 0));
  // An empty Mat removes the layer.
  view.set_mark_overlay(cv::Mat());
  EXPECT_FALSE(probe.mark_overlay().has_value());
}

// The sheet preview hides the mark layer as it hides the time stamp and the
// text; the next ordinary picture shows the layer again.
TEST_F(CanvasTest, SheetPreviewHidesTheMarkLayer) {
  cv::Mat mask(1000, 1000, CV_8UC1, cv::Scalar(0));
  mask(cv::Rect(0, 0, 500, 1000)).setTo(255);
  view.show_image(solid(1000, 1000));
  view.set_mark_overlay(mask);
  ASSERT_TRUE(near_colour(shot().pixel(200, 300), 0, 90, 0));

  view.set_time_watermark_suppressed(true);
  view.set_text_overlay_suppressed(true);
  view.show_image(solid(1000, 1000));
  // Over the sheet preview the left half shows only the black photo.
  EXPECT_TRUE(near_colour(shot().pixel(200, 300), 0, 0, 0));
  EXPECT_TRUE(probe.mark_overlay().has_value());  // hidden, not forgotten

  view.set_time_watermark_suppressed(false);
  view.set_text_overlay_suppressed(false);
  // The next ordinary picture draws the kept layer again without it being set anew.
  view.show_image(solid(1000, 1000));
  EXPECT_TRUE(near_colour(shot().pixel(200, 300), 0, 90, 0));
}

// ---- Time stamp and text overlay.

TEST_F(CanvasTest, OverlaySettersClampAndKeep) {
  // The anchor is clamped into 0 to 1 (1.4 becomes 1, -0.2 becomes 0) and the scale into 0.005 to
  // 0.15 (0.3 becomes 0.15, 0.001 becomes 0.005). Colour channels are not clamped, and the
  // fractional 128.9 comes back as 128. Empty text is accepted.
  view.set_time_watermark("", 1.4, -0.2, 0.3, Rgb{300, -5, 128.9});
  EXPECT_TRUE(probe.wm_text().isEmpty());
  EXPECT_EQ(probe.wm_nx(), 1.0);
  EXPECT_EQ(probe.wm_ny(), 0.0);
  EXPECT_EQ(probe.wm_scale(), 0.15);
  EXPECT_EQ(probe.wm_color().r, 300);
  EXPECT_EQ(probe.wm_color().g, -5);
  EXPECT_EQ(probe.wm_color().b, 128);
  view.set_time_watermark("2026-01-01", 0.5, 0.5, 0.001);
  EXPECT_EQ(probe.wm_scale(), 0.005);

  struct Case {
    double scale, stroke_width, want_scale;
    int want_width;
  };
  // The text scale is clamped into 0.01 to 0.3 and the stroke width into 1 to 20 with the fraction
  // dropped (2.7 becomes 2). An empty family is replaced by the default family.
  for (const Case& c : std::vector<Case>{{0.5, 0, 0.3, 1}, {0.005, 25, 0.01, 20}, {0.06, 2.7, 0.06, 2}}) {
    TextOverlayStyle style;
    style.text = "证件照";
    style.family = "";
    style.scale = c.scale;
    style.stroke_width = c.stroke_width;
    style.nx = 0.3;
    view.set_text_overlay(style);
    EXPECT_EQ(probe.ov_scale(), c.want_scale);
    EXPECT_EQ(probe.ov_stroke_width(), c.want_width);
    EXPECT_EQ(probe.ov_family(), QStringLiteral("微软雅黑"));
  }
  // nullopt clears only the text; position, scale and colours stay.
  view.set_text_overlay(std::nullopt);
  EXPECT_TRUE(probe.ov_text().isEmpty());
  EXPECT_EQ(probe.ov_nx(), 0.3);  // the rest is kept
  TextOverlayStyle empty;
  // A default-constructed style also carries no text.
  view.set_text_overlay(empty);
  EXPECT_TRUE(probe.ov_text().isEmpty());
}

// Before the text panel's first send the canvas previews the text where and
// how the image helpers draw a default style, and a style naming no font gets
// the same font on screen as in the drawn photo.
TEST_F(CanvasTest, OverlayDefaultsAreTheDrawnOnes) {
  const TextOverlayStyle drawn;
  // A canvas that has received no style matches a default TextOverlayStyle field by field, so the
  // preview sits where the drawing helpers would put an unstyled overlay.
  EXPECT_EQ(probe.ov_nx(), drawn.nx);
  EXPECT_EQ(probe.ov_ny(), drawn.ny);
  EXPECT_EQ(probe.ov_family(), drawn.family);
  EXPECT_EQ(probe.ov_scale(), drawn.scale);
  EXPECT_EQ(probe.ov_stroke(), drawn.stroke);
  EXPECT_EQ(probe.ov_stroke_width(), drawn.stroke_width);
  for (auto [got, want] : {std::pair{probe.ov_color(), drawn.color}, {probe.ov_stroke_color(), drawn.stroke_color}}) {
    EXPECT_EQ(got.r, want.r);
    EXPECT_EQ(got.g, want.g);
    EXPECT_EQ(got.b, want.b);
  }

  // An unnamed family resolves to the same family detail::text_overlay_font picks for the drawn
  // photo.
  TextOverlayStyle unnamed;
  unnamed.text = "文字";
  unnamed.family = QString();
  view.set_text_overlay(unnamed);
  EXPECT_EQ(probe.ov_font(300, 420).family(),
            detail::text_overlay_font(300, 420, QString(), unnamed.scale, false, false).family());
}

TEST_F(CanvasTest, OverlayFontSizesFollowTheShorterSide) {
  TextOverlayStyle style;
  style.text = "文字";
  view.set_text_overlay(style);
  view.set_time_watermark("12:00", 0.85, 0.92, 0.025);
  // The time stamp's pixel size is the shorter side times its scale: 600 * 0.025 = 15, while 300 *
  // 0.025 = 7.5 comes out as 10. The text at its default scale gives 300 to 18 and 600 to 36. A
  // 420 x 300 display also gives 18 because 300 is its shorter side. The time stamp's family is
  // fixed.
  EXPECT_EQ(probe.wm_font(300, 420).pixelSize(), 10);
  EXPECT_EQ(probe.ov_font(300, 420).pixelSize(), 18);
  EXPECT_EQ(probe.wm_font(600, 840).pixelSize(), 15);
  EXPECT_EQ(probe.ov_font(600, 840).pixelSize(), 36);
  EXPECT_EQ(probe.ov_font(420, 300).pixelSize(), 18);
  EXPECT_EQ(probe.wm_font(300, 420).family(), QStringLiteral("Microsoft YaHei"));
}

TEST_F(CanvasTest, OverlayBoxesFromFontMetrics) {
  view.show_image(solid(1000, 1000));  // display (110, 10, 580, 580)
  view.set_time_watermark("2026-12-17 12:00", 0.85, 0.92, 0.025);
  TextOverlayStyle style;
  style.text = "一二三四";
  style.nx = 0.5;
  style.ny = 0.9;
  style.vertical = true;
  view.set_text_overlay(style);

  QFont wm_font("Microsoft YaHei");
  wm_font.setPixelSize(14);  // trunc(580 * 0.025)
  const QFontMetrics wm(wm_font);
  // The time stamp box's bottom-right corner is its anchor: 110 + 0.85 * 580 = 603 and 10 + 0.92 *
  // 580 = 543.6. Its size is the text's advance by one line height.
  const QRectF wm_box = *probe.wm_rect();
  EXPECT_DOUBLE_EQ(wm_box.right(), 110 + 0.85 * 580);
  EXPECT_DOUBLE_EQ(wm_box.bottom(), 10 + 0.92 * 580);
  EXPECT_EQ(wm_box.width(), wm.horizontalAdvance("2026-12-17 12:00"));
  EXPECT_EQ(wm_box.height(), wm.height());

  QFont ov_font(QStringLiteral("微软雅黑"));
  ov_font.setPixelSize(34);  // trunc(580 * 0.06)
  const QFontMetrics ov(ov_font);
  // Vertical text stacks its four characters, so the box is the widest glyph wide and four line
  // heights tall. Its right edge sits at the anchor, 110 + 0.5 * 580 = 400.
  const QRectF ov_box = *probe.ov_rect();
  EXPECT_EQ(ov_box.width(), ov.maxWidth());
  EXPECT_EQ(ov_box.height(), 4 * ov.height());
  EXPECT_DOUBLE_EQ(ov_box.right(), 110 + 0.5 * 580);
}

TEST_F(CanvasTest, OverlayInkLiesInItsBox) {
  view.show_image(solid(1000, 1000));
  view.set_time_watermark("2026-12-17 12:00", 0.85, 0.92, 0.05, Rgb{255, 255, 0});
  QImage img = shot();
  const QRect bar = probe.rotate_bar()->geometry();
  const QRectF wm_box = *probe.wm_rect();
  // Counts pixels with red of 60 or more over the black photo, outside the tool bar. Every pixel
  // of the yellow stamp must fall within one pixel of its box.
  int inside = 0, outside = 0;
  for (int y = 10; y < 590; ++y)
    for (int x = 110; x < 690; ++x) {
      const QRgb c = img.pixel(x, y);
      if (qRed(c) < 60 || bar.contains(x, y)) continue;  // black photo, black shadow
      (wm_box.adjusted(-1, -1, 1, 1).contains(QPointF(x, y)) ? inside : outside)++;
    }
  EXPECT_GT(inside, 50);
  EXPECT_EQ(outside, 0);

  view.set_time_watermark(QString());
  TextOverlayStyle style;
  style.text = "Tessaly";
  style.color = Rgb{0, 0, 255};
  style.stroke_color = Rgb{255, 0, 0};
  style.stroke_width = 4;
  view.set_text_overlay(style);
  img = shot();
  const QRectF ov_box = *probe.ov_rect();
  // Blue counts as fill and red as the 4-pixel outline. Both must appear, and no coloured pixel
  // may lie more than 8 pixels outside the text box.
  int fill = 0, outline = 0, far_away = 0;
  for (int y = 10; y < 590; ++y)
    for (int x = 110; x < 690; ++x) {
      const QRgb c = img.pixel(x, y);
      if (bar.contains(x, y)) continue;
      if (qBlue(c) > 150) ++fill;
      if (qRed(c) > 150) ++outline;
      if ((qBlue(c) > 0 || qRed(c) > 0) && !ov_box.adjusted(-8, -8, 8, 8).contains(QPointF(x, y))) ++far_away;
    }
  EXPECT_GT(fill, 50);
  EXPECT_GT(outline, 20);
  EXPECT_EQ(far_away, 0);

  // Suppressed: nothing drawn, nothing grabbed.
  view.set_text_overlay_suppressed(true);
  img = shot();
  EXPECT_TRUE(near_colour(img.pixel(pt(ov_box.center().x(), ov_box.center().y())), 0, 0, 0));
}

TEST_F(CanvasTest, OverlayGrabAndDrag) {
  view.show_image(solid(1000, 1000));
  view.set_time_watermark("2026-12-17 12:00", 0.85, 0.92, 0.025);
  TextOverlayStyle style;
  style.text = "证件照";
  style.nx = 0.5;
  style.ny = 0.5;
  view.set_text_overlay(style);
  QSignalSpy ov_moved(&view, &ImageView::text_overlay_moved);
  QSignalSpy wm_moved(&view, &ImageView::time_watermark_moved);

  // 6 pixels right of the text box grabs it; dragging beyond the photo pins the anchor.
  const QRectF ov_box = *probe.ov_rect();
  // A press 6 pixels beyond the text box's right edge still grabs it. Dragging to x 760, past the
  // photo's right edge at 690, pins nx at 1. ny is (300 - 10) / 580, the drop point measured from
  // the display top. The drag does not pan.
  const QPoint grab = pt(ov_box.right() + 6, ov_box.center().y());
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, grab);
  QTest::mouseMove(&view, QPoint(760, 300));
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(760, 300));
  ASSERT_EQ(ov_moved.count(), 1);
  EXPECT_EQ(ov_moved[0][0].toDouble(), 1.0);
  EXPECT_DOUBLE_EQ(ov_moved[0][1].toDouble(), (300 - 10) / 580.0);
  EXPECT_EQ(probe.offset(), QPointF(0, 0));

  // A press and release on the time stamp sends its unchanged anchor.
  const QRectF wm_box = *probe.wm_rect();
  // A click without movement still emits time_watermark_moved, carrying the anchor it already had.
  QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, pt(wm_box.center().x(), wm_box.center().y()));
  ASSERT_EQ(wm_moved.count(), 1);
  EXPECT_DOUBLE_EQ(wm_moved[0][0].toDouble(), 0.85);
  EXPECT_DOUBLE_EQ(wm_moved[0][1].toDouble(), 0.92);

  // 7 pixels below the time stamp's box starts a pan.
  const QPoint below = pt(wm_box.center().x(), std::floor(wm_box.bottom()) + 7);
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, below);
  EXPECT_TRUE(probe.panning());
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, below);
  EXPECT_EQ(wm_moved.count(), 1);

  // The sheet preview arriving during a drag stops it where the photo left it.
  const QRectF ov_now = *probe.ov_rect();
  // The text drag continues across the picture change. The reported anchor comes from the last
  // move before it, (400 - 110) / 580 and (300 - 10) / 580 in the old 580-pixel display, and the
  // move after the change is ignored.
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, pt(ov_now.center().x(), ov_now.center().y()));
  QTest::mouseMove(&view, QPoint(400, 300));
  view.set_time_watermark_suppressed(true);
  view.set_text_overlay_suppressed(true);
  view.show_image(solid(2000, 1000));
  QTest::mouseMove(&view, QPoint(200, 100));
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(200, 100));
  ASSERT_EQ(ov_moved.count(), 2);
  EXPECT_DOUBLE_EQ(ov_moved[1][0].toDouble(), (400 - 110) / 580.0);
  EXPECT_DOUBLE_EQ(ov_moved[1][1].toDouble(), (300 - 10) / 580.0);
  view.set_text_overlay_suppressed(false);
  view.set_time_watermark_suppressed(false);
  view.show_image(solid(1000, 1000));

  // Suppressed layers are not grabbed.
  view.set_time_watermark_suppressed(true);
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, pt(wm_box.center().x(), wm_box.center().y()));
  EXPECT_TRUE(probe.panning());
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, pt(wm_box.center().x(), wm_box.center().y()));
  EXPECT_EQ(wm_moved.count(), 1);
}

}  // namespace
}  // namespace tessaly
