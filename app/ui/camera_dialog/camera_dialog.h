// The camera dialog: choose a camera, watch its live preview, take shots
// that pile up as tiles beside it, delete unwanted ones, and hand the chosen
// one over through `image_captured`; the dialog then closes. The camera is
// released however the dialog goes away (button, title-bar close, Escape,
// destruction). A dialog lives for one request; the owner may connect its
// `finished` to `deleteLater`.
#pragma once

#include "app/core/camera.h"

#include <opencv2/core.hpp>

#include <QDialog>
#include <QTimer>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tessaly {

class ShotThumb;

class CameraDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int PREVIEW_INTERVAL_MS = 33;

  // `sources` chooses the capture seam; empty means the real cameras. The
  // cameras are probed once here; none is opened.
  explicit CameraDialog(QWidget* parent = nullptr, VideoSourceFactory sources = {});
  ~CameraDialog() override;

  // Read-only views for the owner and for tests.
  const Camera& camera() const { return camera_; }
  const QTimer& timer() const { return timer_; }
  const std::vector<cv::Mat>& shots() const { return shots_; }
  const std::vector<ShotThumb*>& shot_thumbs() const { return shot_thumbs_; }
  int selected_index() const { return selected_index_; }
  QComboBox* combo() const { return combo_; }
  QLabel* preview() const { return preview_; }
  QPushButton* btn_refresh() const { return btn_refresh_; }
  QPushButton* btn_open() const { return btn_open_; }
  QPushButton* btn_shot() const { return btn_shot_; }
  QPushButton* btn_use() const { return btn_use_; }
  QLabel* placeholder() const { return placeholder_; }
  QVBoxLayout* shot_box() const { return shot_box_; }

  // Closing in any way (accept, reject, Escape) stops the preview and
  // releases the camera first.
  void done(int result) override;

 signals:
  // The chosen shot (BGR, never changed afterwards); sent at most once,
  // right before the dialog closes itself.
  void image_captured(const cv::Mat& image);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build_ui();
  void refresh_cameras();
  void toggle_camera();
  void close_camera();
  void update_frame();
  void capture();
  void add_thumb(const cv::Mat& image, int index);
  void on_thumb_selected(int index);
  void on_thumb_deleted(int index);
  void highlight();
  void use_shot();
  void warn(const QString& text);

  VideoSourceFactory sources_;
  Camera camera_;
  QTimer timer_;
  std::vector<cv::Mat> shots_;
  std::vector<ShotThumb*> shot_thumbs_;
  int selected_index_ = -1;

  QComboBox* combo_ = nullptr;
  QLabel* preview_ = nullptr;
  QPushButton* btn_refresh_ = nullptr;
  QPushButton* btn_open_ = nullptr;
  QPushButton* btn_shot_ = nullptr;
  QPushButton* btn_use_ = nullptr;
  QLabel* placeholder_ = nullptr;
  QVBoxLayout* shot_box_ = nullptr;
};

}  // namespace tessaly
