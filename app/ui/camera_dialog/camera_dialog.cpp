/*
 * Runs a camera dialog driven by a QTimer. toggle_camera opens the chosen device and starts the
 * timer, each tick runs update_frame to paint the preview, and close_camera stops the timer and
 * releases the device. Each captured frame goes into shots_ with one ShotThumb tile in
 * shot_thumbs_, and a tile's index is its position, the same as its frame's position in shots_;
 * deleting a tile renumbers the rest. selected_index_ points into both lists or is -1, and
 * highlight repaints the tiles from it. done, closeEvent and the destructor all go through
 * close_camera.
 */
#include "app/ui/camera_dialog/camera_dialog.h"

#include "app/ui/camera_dialog/shot_thumb.h"
#include "app/utils/cvimage.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace tessaly {

namespace {

const QString NO_PREVIEW = QStringLiteral("未打开摄像头");
// Shown instead while the device list is empty: why 打开摄像头 and 拍照 are greyed.
const QString NO_CAMERA = QStringLiteral("未检测到摄像头，请连接摄像头后点击“刷新”");
const QString OPEN_TEXT = QStringLiteral("打开摄像头");
const QString CLOSE_TEXT = QStringLiteral("关闭摄像头");

// Each button is drawn greyed while it cannot act.
constexpr const char* BLUE_BUTTON_STYLE =
    "QPushButton{background:#3da9fc; color:#fff; border-radius:4px; padding:8px;}"
    "QPushButton:hover{background:#2f8bd6;}"
    "QPushButton:disabled{background:#5a5a5a; color:#aaa;}";
constexpr const char* GREY_BUTTON_STYLE =
    "QPushButton{background:#808080; color:#fff; border-radius:4px; padding:8px;}"
    "QPushButton:disabled{background:#5a5a5a; color:#aaa;}";

}  // namespace

CameraDialog::CameraDialog(QWidget* parent, VideoSourceFactory sources)
    : QDialog(parent), sources_(std::move(sources)), camera_(0, sources_) {
  setWindowTitle(QStringLiteral("摄像头拍摄"));
  setMinimumSize(700, 520);
  resize(760, 560);
  setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
  connect(&timer_, &QTimer::timeout, this, &CameraDialog::update_frame);
  build_ui();
  // build_ui must come first, because refresh_cameras fills combo_ and writes to preview_.
  refresh_cameras();
}

CameraDialog::~CameraDialog() {
  close_camera();
}

void CameraDialog::build_ui() {
  auto* row = new QHBoxLayout(this);
  row->setSpacing(10);

  auto* left = new QVBoxLayout();
  left->setSpacing(8);
  auto* device_row = new QHBoxLayout();
  device_row->setSpacing(4);
  device_row->addWidget(new QLabel(QStringLiteral("设备:"), this));
  combo_ = new QComboBox(this);
  device_row->addWidget(combo_);
  device_row->addStretch(1);
  btn_refresh_ = new QPushButton(QStringLiteral("刷新"), this);
  device_row->addWidget(btn_refresh_);
  left->addLayout(device_row);

  preview_ = new QLabel(NO_PREVIEW, this);
  preview_->setAlignment(Qt::AlignCenter);
  preview_->setMinimumSize(320, 240);
  preview_->setStyleSheet(QStringLiteral("background:#1f1f1f; color:#888; border-radius:6px;"));
  left->addWidget(preview_, 1);

  btn_open_ = new QPushButton(OPEN_TEXT, this);
  btn_open_->setStyleSheet(QLatin1String(BLUE_BUTTON_STYLE));
  left->addWidget(btn_open_);
  btn_shot_ = new QPushButton(QStringLiteral("拍照"), this);
  btn_shot_->setEnabled(false);
  btn_shot_->setStyleSheet(QLatin1String(GREY_BUTTON_STYLE));
  left->addWidget(btn_shot_);
  btn_use_ = new QPushButton(QStringLiteral("使用选中的照片"), this);
  btn_use_->setEnabled(false);
  btn_use_->setStyleSheet(QLatin1String(BLUE_BUTTON_STYLE));
  left->addWidget(btn_use_);
  row->addLayout(left, 1);

  auto* group = new QGroupBox(QStringLiteral("已拍摄（点击选择，右键删除）"), this);
  group->setMinimumWidth(166);
  auto* right = new QVBoxLayout(group);
  right->setSpacing(8);
  placeholder_ = new QLabel(QStringLiteral("拍照后照片将依次显示在此"), group);
  placeholder_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  placeholder_->setWordWrap(true);
  placeholder_->setStyleSheet(
      QStringLiteral("color:#777; border:2px dashed #3a3a3a; border-radius:6px; padding:14px;"));
  right->addWidget(placeholder_);
  shot_box_ = new QVBoxLayout();
  shot_box_->setSpacing(8);
  right->addLayout(shot_box_);
  right->addStretch(1);
  row->addWidget(group);

  connect(btn_refresh_, &QPushButton::clicked, this, &CameraDialog::refresh_cameras);
  connect(btn_open_, &QPushButton::clicked, this, &CameraDialog::toggle_camera);
  connect(btn_shot_, &QPushButton::clicked, this, &CameraDialog::capture);
  connect(btn_use_, &QPushButton::clicked, this, &CameraDialog::use_shot);
}

void CameraDialog::refresh_cameras() {
  // The choice is remembered by its data, the camera index, so the same camera is selected again
  // after the rebuild even if its row has moved.
  const QVariant remembered = combo_->currentData();
  combo_->clear();
  for (int index : list_cameras(5, sources_))
    combo_->addItem(QStringLiteral("摄像头 ") + QString::number(index), index);
  const bool found = combo_->count() > 0;
  // An open camera keeps its live picture in the preview.
  if (!camera_.is_open()) preview_->setText(found ? NO_PREVIEW : NO_CAMERA);
  if (!found) {
    // The placeholder row carries -1. toggle_camera refuses it, and close_camera reads it as no
    // camera listed.
    combo_->addItem(QStringLiteral("(未检测到摄像头)"), -1);
    btn_open_->setEnabled(false);
    return;
  }
  btn_open_->setEnabled(true);
  if (remembered.isValid()) {
    const int at = combo_->findData(remembered);
    if (at >= 0) combo_->setCurrentIndex(at);
  }
}

void CameraDialog::toggle_camera() {
  if (camera_.is_open()) {
    close_camera();
    return;
  }
  const QVariant data = combo_->currentData();
  bool ok = false;
  const int index = data.toInt(&ok);
  // Refuses missing data, a non-number, and the placeholder row's -1.
  if (!data.isValid() || !ok || index < 0) {
    warn(QStringLiteral("未选择可用的摄像头设备"));
    return;
  }
  camera_.index = index;
  if (!camera_.open()) {
    warn(QStringLiteral("摄像头打开失败，请检查是否被其他程序占用"));
    return;
  }
  // 33 ms between ticks gives about 30 preview frames a second.
  timer_.start(PREVIEW_INTERVAL_MS);
  btn_open_->setText(CLOSE_TEXT);
  btn_shot_->setEnabled(true);
}

void CameraDialog::close_camera() {
  timer_.stop();
  camera_.release();
  // The timer and camera exist from construction and are stopped first. Only the widget updates
  // wait for build_ui.
  if (!preview_) return;  // not built yet
  preview_->clear();
  // Only the placeholder row has data below 0, so listed is false exactly when no camera was
  // found.
  const bool listed = combo_->currentData().toInt() >= 0;
  preview_->setText(listed ? NO_PREVIEW : NO_CAMERA);
  btn_open_->setText(OPEN_TEXT);
  btn_shot_->setEnabled(false);
}

void CameraDialog::update_frame() {
  const cv::Mat frame = camera_.read_frame();
  if (frame.empty()) return;
  // Fits the frame inside the label less 4 pixels each way, at least 1 by 1, keeping its aspect
  // ratio. A 324×244 label gives a 320×240 target.
  const QSize target(std::max(1, preview_->width() - 4), std::max(1, preview_->height() - 4));
  preview_->setPixmap(bgr_to_qpixmap(frame).scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void CameraDialog::capture() {
  // A shot reads its own frame from the camera rather than reusing the one shown in the preview.
  const cv::Mat frame = camera_.read_frame();
  if (frame.empty()) {
    warn(QStringLiteral("未获取到画面，请确认摄像头已打开"));
    return;
  }
  shots_.push_back(frame);  // read_frame hands out a new image each time
  // The new shot's index is its position at the end of shots_, which is also where its tile lands
  // in shot_thumbs_.
  const int index = static_cast<int>(shots_.size()) - 1;
  placeholder_->hide();
  add_thumb(shots_.back(), index);
  // The newest shot becomes the selected one.
  selected_index_ = index;
  highlight();
  btn_use_->setEnabled(true);
}

void CameraDialog::add_thumb(const cv::Mat& image, int index) {
  auto* thumb = new ShotThumb(index, this);
  thumb->set_thumb(bgr_to_qpixmap(image));
  connect(thumb, &ShotThumb::selected, this, &CameraDialog::on_thumb_selected);
  connect(thumb, &ShotThumb::deleted, this, &CameraDialog::on_thumb_deleted);
  shot_thumbs_.push_back(thumb);
  shot_box_->addWidget(thumb);
}

void CameraDialog::on_thumb_selected(int index) {
  selected_index_ = index;
  highlight();
}

void CameraDialog::on_thumb_deleted(int index) {
  // Each list is range-checked on its own, so an out-of-range index removes nothing from either.
  if (index >= 0 && index < static_cast<int>(shots_.size())) shots_.erase(shots_.begin() + index);
  if (index >= 0 && index < static_cast<int>(shot_thumbs_.size())) {
    ShotThumb* thumb = shot_thumbs_[static_cast<size_t>(index)];
    shot_thumbs_.erase(shot_thumbs_.begin() + index);
    shot_box_->removeWidget(thumb);
    thumb->hide();
    // The tile's deleted signal is being delivered into this slot, so the tile is hidden now but
    // destroyed only once control returns to the event loop.
    thumb->deleteLater();
  }
  // Tiles after the removed one move down by one. With tiles 0, 1 and 2, deleting 1 turns the
  // former 2 into 1.
  for (size_t i = 0; i < shot_thumbs_.size(); ++i) shot_thumbs_[i]->set_index(static_cast<int>(i));
  const int count = static_cast<int>(shots_.size());
  // The selection keeps its number, clamped to the last remaining shot. With three shots and shot
  // 2 selected and deleted it becomes 1, and with none left it becomes -1.
  selected_index_ = count > 0 ? std::min(selected_index_, count - 1) : -1;
  if (count == 0) placeholder_->show();
  highlight();
  btn_use_->setEnabled(count > 0);
}

void CameraDialog::highlight() {
  // At most one tile is marked chosen, and none when selected_index_ is -1.
  for (size_t i = 0; i < shot_thumbs_.size(); ++i) shot_thumbs_[i]->set_chosen(static_cast<int>(i) == selected_index_);
}

void CameraDialog::use_shot() {
  if (selected_index_ < 0 || selected_index_ >= static_cast<int>(shots_.size())) {
    warn(QStringLiteral("请先拍摄并选择一张照片"));
    return;
  }
  // The frame is still held in shots_ while receivers of the signal run. accept comes after and
  // closes the camera through done.
  emit image_captured(shots_[static_cast<size_t>(selected_index_)]);
  accept();
}

void CameraDialog::warn(const QString& text) {
  QMessageBox::warning(this, QStringLiteral("提示"), text, QMessageBox::Ok);
}

void CameraDialog::done(int result) {
  // accept, reject and Escape all end in done, so the camera is released on each of those ways
  // out.
  close_camera();
  QDialog::done(result);
}

void CameraDialog::closeEvent(QCloseEvent* event) {
  // The title-bar close arrives here rather than through the dialog's buttons, so the camera is
  // released here too.
  close_camera();
  QDialog::closeEvent(event);
}

}  // namespace tessaly
