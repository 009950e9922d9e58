// Shared pieces of the cutout panel tests: a photo, a quick stand-in for the
// cutout engine, and a recorder of the panel's signals in order.
#pragma once

#include "app/ui/panels/background_panel/background_panel.h"
#include "support/pixels.h"

#include <QObject>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>

namespace tessaly::test {

// A 200 x 150 photo: orange left half, blue right half.
inline cv::Mat two_tone_photo(int w = 200, int h = 150) {
  cv::Mat img(h, w, CV_8UC3, cv::Scalar(40, 90, 200));
  img.colRange(w / 2, w).setTo(cv::Scalar(200, 100, 30));
  return img;
}

// The stand-in cutout: the photo's colours, transparent on the left half and
// opaque on the right.
inline cv::Mat half_cutout(const cv::Mat& bgr) {
  cv::Mat out;
  cv::cvtColor(bgr, out, cv::COLOR_BGR2BGRA);
  cv::Mat alpha(bgr.size(), CV_8UC1, cv::Scalar(0));
  alpha.colRange(bgr.cols / 2, bgr.cols).setTo(255);
  cv::insertChannel(alpha, out, 3);
  return out;
}

// Records the panel's signals, in order, as short texts.
class SignalLog {
 public:
  explicit SignalLog(BackgroundPanel& p) {
    QObject::connect(&p, &BackgroundPanel::changed, [this] { items << "changed"; });
    QObject::connect(&p, &BackgroundPanel::cutout_done, [this] { items << "cutout_done"; });
    QObject::connect(&p, &BackgroundPanel::status, [this](const QString& t) { items << "status:" + t; });
    QObject::connect(&p, &BackgroundPanel::mark_mask_changed,
                     [this](const cv::Mat& m) { items << (m.empty() ? "mark:none" : "mark:set"); });
    QObject::connect(&p, &BackgroundPanel::mask_brush_toggled, [this](bool on, const QString& op, int size) {
      items << QStringLiteral("brush:%1,%2,%3").arg(on ? "on" : "off", op).arg(size);
    });
    QObject::connect(&p, &BackgroundPanel::mask_region_updated, [this](const cv::Mat&, int x0, int y0) {
      items << QStringLiteral("patch:%1,%2").arg(x0).arg(y0);
    });
  }
  QStringList items;
};

// A panel on a state holding the two-tone photo, with the stand-in cutout.
struct PanelFixture {
  ImageState state;
  std::unique_ptr<BackgroundPanel> panel;

  PanelFixture() {
    state.set_original(two_tone_photo());
    panel = std::make_unique<BackgroundPanel>(state);
    panel->set_cutout_function(half_cutout);
  }

  // Starts a cutout and waits for its result to be handled.
  void cut_out() {
    QSignalSpy done(panel.get(), &BackgroundPanel::changed);
    panel->_start_cutout();
    ASSERT_TRUE(done.wait(5000));
  }
};

}  // namespace tessaly::test
