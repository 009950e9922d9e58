// The program's main window. It owns the one photo state and builds three
// columns: the slot column; the photo canvas over a scrolled row of group
// boxes (crop, cutout, background style, print sheet); a scrolled column of
// the colour, retouch, text and one-click panels. It wires every panel to
// the canvas and to itself once, shows each change of the photo state on
// the canvas, and exports the active photo as a document JPEG and as an
// icon file.
//
// Sources:
//   main_window.cpp  construction, layout, status line
//   wiring.cpp       connections, the refresh road and the handlers
//   toolbar.cpp      the tool bar and its drawn icons
//   exports.cpp      document JPEG and icon exports
//   help.cpp         help menu, about box, user agreement viewer
//
// Every handler catches std::exception (cv::Exception included): a failure
// ends that action with a warning in the log and the window goes on.
#pragma once

#include "app/core/photo_state.h"

#include <opencv2/core.hpp>

#include <QDateTime>
#include <QMainWindow>
#include <QMap>
#include <QString>
#include <QUrl>

#include <functional>

class QAction;
class QDialog;
class QGroupBox;
class QLabel;
class QMenu;
class QToolBar;

namespace tessaly {

class AutoPanel;
class BackgroundPanel;
class BeautifyPanel;
class ColorPanel;
class CropPanel;
class ImageView;
class LayoutPanel;
class TextPanel;
class UpdateController;
class UploadGrid;

// What the window asks of the system, replaceable so tests run without
// dialogs, a browser or the wall clock.
struct MainWindowHooks {
  // The document JPEG's save dialog: the chosen path, or empty when cancelled.
  std::function<QString(QWidget* parent, const QString& title, const QString& start, const QString& filter)>
      save_file_name;
  // The local time of an icon export.
  std::function<QDateTime()> clock;
  // Opens an http or https address in the browser.
  std::function<void(const QUrl& url)> open_url;
  // Runs a modal dialog of the help (about box, agreement viewer).
  std::function<void(QDialog& dialog)> run_dialog;
  // Makes the camera dialog of one request (the real cameras by default).
  std::function<QDialog*(QWidget* parent)> make_camera_dialog;
};
MainWindowHooks system_main_window_hooks();

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int INITIAL_WIDTH = 1370;
  static constexpr int INITIAL_HEIGHT = 810;
  static constexpr int SLOT_COLUMN_WIDTH = 180;
  static constexpr int RIGHT_COLUMN_WIDTH = 272;
  static constexpr int BOX_MIN_WIDTH = 180;
  static constexpr int BOX_MAX_WIDTH = 260;
  static constexpr int BOTTOM_MIN_HEIGHT = 210;
  static const QString READY_TEXT;  // "就绪 — 请先在【采集】导入或拍摄照片"
  // Icon sides offered by the icon export, ascending; DEFAULT_ICO_SIDE starts ticked.
  static const std::vector<int> ICO_SIDES;
  static constexpr int DEFAULT_ICO_SIDE = 64;

  explicit MainWindow(MainWindowHooks hooks = system_main_window_hooks());
  ~MainWindow() override;

  ImageState state;

  UploadGrid* upload_grid = nullptr;
  ImageView* view = nullptr;
  QGroupBox* box_crop = nullptr;
  QGroupBox* box_background = nullptr;
  QGroupBox* box_layout = nullptr;
  QGroupBox* box_more = nullptr;
  ColorPanel* color_panel = nullptr;
  BeautifyPanel* beautify_panel = nullptr;
  TextPanel* text_panel = nullptr;
  AutoPanel* auto_panel = nullptr;
  BackgroundPanel* background_panel = nullptr;
  CropPanel* crop_panel = nullptr;
  LayoutPanel* layout_panel = nullptr;
  QLabel* _msg_label = nullptr;
  QLabel* _copyright_label = nullptr;
  QToolBar* toolbar = nullptr;
  QAction* act_check_update = nullptr;
  // The update road: silent check at start, check on request, offer,
  // download and installer start.
  UpdateController* update_controller = nullptr;
  QMap<int, QAction*> _ico_actions;

  const MainWindowHooks& hooks() const { return _hooks; }

 public slots:
  // ---- The refresh road.
  void _refresh(bool keep_view = false);
  void _show_with_watermark(const cv::Mat& img, bool keep_view = false, bool wm_suppressed = false);
  void _update_adjust_enable();
  void _sync_panels();

  // ---- Slot column, canvas and panel handlers.
  void _on_slot_activated(int index);
  void _on_slot_imported(int index);
  void _on_slot_deleted(int index);
  void _on_manual_crop_toggled(bool on);
  void _on_inpaint_toggled(bool on, int radius);
  void _on_mask_brush_toggled(bool on, const QString& op, int radius);
  void _on_mask_region_updated(const cv::Mat& region_bgr, int x0, int y0);
  void _open_camera_dialog();
  void _on_camera_captured(const cv::Mat& img);
  void _on_rotate(double angle_delta);
  void _on_mirror();
  void _status(const QString& msg);

  // ---- Exports.
  void _save_id_photo();
  void _export_ico();

  // ---- Help.
  void _show_help_menu();
  void _show_about();
  void _show_license();
  void _on_about_link(const QUrl& url);

 public:
  // The icon sizes menu (built once, with the tool bar).
  QMenu* _build_ico_menu();
  static QString _resource_base();
  static QString _find_license_path();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void _build_columns();
  void _build_status_bar();
  void _build_tabs();
  void _build_menu();
  // A change of the active slot's photo (import, deletion, camera shot,
  // rotation, mirroring): its cutout layers are dropped, the canvas
  // refreshed, the panels re-read.
  void _after_photo_change(bool keep_view);
  void _run_help_menu();
  void _run_license_viewer();

  MainWindowHooks _hooks;
};

// The drawn tool bar icons (24 x 24 SVG documents).
extern const char CAMERA_ICON_SVG[];
extern const char ICO_ICON_SVG[];
extern const char HELP_ICON_SVG[];

}  // namespace tessaly
