/*
 * Builds the main window's widgets and the default system hooks. system_main_window_hooks wires
 * each hook to the real save dialog, clock, browser, modal exec and camera dialog. The constructor
 * starts the update controller, then lays out the three columns, then adds the crop and sheet
 * panels with their connections, then the tool bar, then the status line; each step uses widgets
 * that earlier steps made. Status messages from every part land in one label, which keeps the last
 * text until the next one arrives.
 */
#include "app/ui/main_window/main_window.h"

#include "app/app_info.h"
#include "app/ui/camera_dialog/camera_dialog.h"
#include "app/ui/image_view/image_view.h"
#include "app/ui/panels/auto_panel.h"
#include "app/ui/panels/background_panel/background_panel.h"
#include "app/ui/panels/beautify_panel.h"
#include "app/ui/panels/color_panel.h"
#include "app/ui/panels/crop_panel.h"
#include "app/ui/panels/layout_panel.h"
#include "app/ui/panels/text_panel.h"
#include "app/ui/update/update_controller.h"
#include "app/ui/update/update_download_worker.h"  // completes the controller's worker pointer
#include "app/ui/upload_grid.h"
#include "app/version.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStatusBar>
#include <QVBoxLayout>

namespace tessaly {

const QString MainWindow::READY_TEXT = QStringLiteral("就绪 — 请先在【采集】导入或拍摄照片");
// Each side gets one checkable action in the icon menu, keyed by its side in _ico_actions.
const std::vector<int> MainWindow::ICO_SIDES = {16, 32, 64, 128, 256};

namespace {

// A titled group box with the panels' inner layout.
QGroupBox* make_box(const QString& title) {
  auto* box = new QGroupBox(title);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(8, 14, 8, 8);
  layout->setSpacing(6);
  return box;
}

// One of the four boxes under the canvas: grows to BOX_MAX_WIDTH, no further.
QGroupBox* make_bottom_box(const QString& title) {
  QGroupBox* box = make_box(title);
  // Expanding, with stretch 1 per box in the row, lets the four boxes share the row's width, each
  // held between 180 and 260 pixels.
  box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  box->setMinimumWidth(MainWindow::BOX_MIN_WIDTH);
  box->setMaximumWidth(MainWindow::BOX_MAX_WIDTH);
  return box;
}

QScrollArea* make_scroll(QWidget* content) {
  auto* scroll = new QScrollArea();
  // With a resizable widget the content follows the viewport's size, and scroll bars appear only
  // when the viewport is smaller than the content's minimum.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(content);
  return scroll;
}

}  // namespace

MainWindowHooks system_main_window_hooks() {
  MainWindowHooks h;
  h.save_file_name = [](QWidget* parent, const QString& title, const QString& start, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, title, start, filter);
  };
  // The icon export names its archive file from this local time.
  h.clock = [] { return QDateTime::currentDateTime(); };
  h.open_url = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  h.run_dialog = [](QDialog& dialog) { dialog.exec(); };
  // Makes a new dialog on each call, parented to the window; the caller sets it to delete itself
  // on close.
  h.make_camera_dialog = [](QWidget* parent) -> QDialog* { return new CameraDialog(parent); };
  return h;
}

// The order matters: _build_tabs fills box_crop and box_layout and connects view and the panels,
// and _build_menu connects the update action to update_controller and the open action to
// upload_grid, so both must run after the controller and _build_columns exist.
MainWindow::MainWindow(MainWindowHooks hooks) : _hooks(std::move(hooks)) {
  setWindowTitle(QString::fromLatin1(APP_NAME) + QStringLiteral(" v") + version_text());
  resize(INITIAL_WIDTH, INITIAL_HEIGHT);
  // The silent update check starts before any widget exists; its answer comes
  // back through the event loop, so never to a half-built window.
  update_controller = new UpdateController(this);
  connect(update_controller, &UpdateController::status, this, &MainWindow::_status);
  update_controller->start_auto_check();
  _build_columns();
  _build_tabs();
  _build_menu();
  _build_status_bar();
}

MainWindow::~MainWindow() = default;

void MainWindow::_build_columns() {
  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto* root = new QHBoxLayout(central);
  root->setSpacing(10);

  // Left: the slot column at the top.
  upload_grid = new UploadGrid(state);
  upload_grid->setFixedWidth(SLOT_COLUMN_WIDTH);
  // The grid's activation, import and deletion signals reach the window's slot handlers, which
  // refresh the canvas and re-read the panels.
  connect(upload_grid, &UploadGrid::slot_activated, this, &MainWindow::_on_slot_activated);
  connect(upload_grid, &UploadGrid::slot_import_requested, this, &MainWindow::_on_slot_imported);
  connect(upload_grid, &UploadGrid::slot_deleted, this, &MainWindow::_on_slot_deleted);
  connect(upload_grid, &UploadGrid::status, this, &MainWindow::_status);
  auto* left = new QVBoxLayout();
  left->setSpacing(8);
  left->addWidget(upload_grid);
  left->addStretch(1);
  root->addLayout(left, 0);

  // Centre: the canvas over the row of boxes, heights 3 : 2.
  view = new ImageView();
  box_crop = make_bottom_box(QStringLiteral("裁切"));
  box_background = make_bottom_box(QStringLiteral("抠图"));
  box_layout = make_bottom_box(QStringLiteral("排版打印"));
  box_more = make_bottom_box(QStringLiteral("背景样式"));
  auto* bottom_container = new QWidget();
  auto* bottom = new QHBoxLayout(bottom_container);
  bottom->setSpacing(8);
  // The row reads crop, cutout, background style, sheet, which differs from the order the boxes
  // are made in.
  for (QGroupBox* box : {box_crop, box_background, box_more, box_layout}) bottom->addWidget(box, 1);
  QScrollArea* bottom_scroll = make_scroll(bottom_container);
  bottom_scroll->setMinimumHeight(BOTTOM_MIN_HEIGHT);
  auto* center = new QVBoxLayout();
  center->setSpacing(8);
  center->addWidget(view, 3);
  center->addWidget(bottom_scroll, 2);
  root->addLayout(center, 1);

  // Right: the adjustment panels, centred vertically, scrolling when short.
  color_panel = new ColorPanel(state);
  beautify_panel = new BeautifyPanel(state);
  text_panel = new TextPanel(state);
  auto_panel = new AutoPanel(state);
  auto* wrap = new QWidget();
  auto* wrap_layout = new QVBoxLayout(wrap);
  wrap_layout->setContentsMargins(0, 0, 0, 0);
  wrap_layout->setSpacing(8);
  wrap_layout->addStretch(1);
  // Each panel gets its own titled box, stacked top to bottom in this order between the two
  // stretches.
  const std::pair<QString, QWidget*> right_boxes[] = {
      {QStringLiteral("色彩"), color_panel},
      {QStringLiteral("美化"), beautify_panel},
      {QStringLiteral("文字"), text_panel},
      {QStringLiteral("自动"), auto_panel},
  };
  for (const auto& [title, panel] : right_boxes) {
    QGroupBox* box = make_box(title);
    box->layout()->addWidget(panel);
    wrap_layout->addWidget(box);
  }
  wrap_layout->addStretch(1);

  // The cutout panel is split over two boxes of the bottom row.
  background_panel = new BackgroundPanel(state);
  // The panel's own widget goes into the cutout box and its bg_style_box into the background style
  // box, so the second box shows part of the same panel.
  box_background->layout()->addWidget(background_panel);
  box_more->layout()->addWidget(background_panel->bg_style_box);

  QScrollArea* scroll = make_scroll(wrap);
  // The fixed width holds the right column at 272 pixels; the centre column, with stretch 1, takes
  // every change in window width.
  scroll->setFixedWidth(RIGHT_COLUMN_WIDTH);
  auto* right_adjust = new QVBoxLayout();
  right_adjust->setSpacing(8);
  right_adjust->addWidget(scroll, 1);
  root->addLayout(right_adjust, 0);
}

void MainWindow::_build_status_bar() {
  QStatusBar* sb = statusBar();
  _msg_label = new QLabel(READY_TEXT);
  auto* spacer_left = new QWidget();
  spacer_left->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  _copyright_label = new QLabel(COPYRIGHT());
  _copyright_label->setStyleSheet(QStringLiteral("color: #888; font-size: 12px;"));
  auto* spacer_right = new QWidget();
  spacer_right->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  sb->addWidget(_msg_label);
  sb->addWidget(spacer_left);
  sb->addWidget(_copyright_label);
  sb->addWidget(spacer_right);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  update_controller->shutdown();  // a running installer download stops here
  QMainWindow::closeEvent(event);
}

void MainWindow::_status(const QString& msg) {
  // Replaces the label's text with no timeout, so a message stays until the next one.
  _msg_label->setText(msg);
}

}  // namespace tessaly
