// The tool bar along the window's top edge and its drawn icons.
#include "app/core/photo_state.h"
#include "app/ui/main_window/main_window.h"
#include "app/ui/update/update_controller.h"
#include "app/ui/update/update_download_worker.h"  // completes the controller's worker pointer
#include "app/ui/upload_grid.h"
#include "app/utils/svg_icon.h"

#include <QAction>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

namespace tessaly {

// Drawn on a 24 x 24 view box; icon_from_svg receives it as a QByteArray when the camera action is
// made.
const char CAMERA_ICON_SVG[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\">"
    "<rect x=\"2\" y=\"6\" width=\"20\" height=\"14\" rx=\"2\" fill=\"#333\" stroke=\"#222\" stroke-width=\"1\"/>"
    "<rect x=\"7\" y=\"3\" width=\"7\" height=\"4\" rx=\"1\" fill=\"#333\" stroke=\"#222\" stroke-width=\"1\"/>"
    "<circle cx=\"12\" cy=\"13\" r=\"4.5\" fill=\"#ddd\" stroke=\"#222\" stroke-width=\"1.2\"/>"
    "<circle cx=\"12\" cy=\"13\" r=\"2.2\" fill=\"#333\" stroke=\"#222\" stroke-width=\"0.8\"/>"
    "<circle cx=\"18.5\" cy=\"9.5\" r=\"1\" fill=\"#ffd54f\"/>"
    "</svg>";

// Its label is SVG text, so its look depends on the fonts present when it is rendered.
const char ICO_ICON_SVG[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\">"
    "<rect x=\"2\" y=\"2\" width=\"20\" height=\"20\" rx=\"4\" fill=\"#3b82f6\"/>"
    "<text x=\"12\" y=\"15.5\" text-anchor=\"middle\" font-family=\"Arial, sans-serif\" font-size=\"8.5\" "
    "font-weight=\"bold\" fill=\"#fff\">ICO</text>"
    "</svg>";

const char HELP_ICON_SVG[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\">"
    "<circle cx=\"12\" cy=\"12\" r=\"11\" fill=\"#3b82f6\"/>"
    "<text x=\"12\" y=\"17\" text-anchor=\"middle\" font-family=\"Arial, sans-serif\" font-size=\"14\" "
    "font-weight=\"bold\" fill=\"#fff\">?</text>"
    "</svg>";

namespace {

// Set on the tool bar only, so it styles the bar and the tool buttons inside it, the ICO button
// included.
const char TOOLBAR_STYLE[] =
    "QToolBar { background: #e8e8e8; border: none; border-bottom: 1px solid #c8c8c8; spacing: 4px; padding: 3px; }"
    "QToolButton { color: #222; padding: 5px 12px; border-radius: 4px; font-size: 13px; }"
    "QToolButton:hover { background: #cfcfcf; }"
    "QToolButton:pressed { background: #b8b8b8; }";

}  // namespace

// Needs update_controller, upload_grid and state to be ready: the update connection takes the
// controller's pointer now, while the open action's lambda reads the next empty slot only when
// clicked.
void MainWindow::_build_menu() {
  toolbar = new QToolBar(QStringLiteral("主工具栏"), this);
  toolbar->setMovable(false);
  toolbar->setStyleSheet(QString::fromLatin1(TOOLBAR_STYLE));
  addToolBar(Qt::TopToolBarArea, toolbar);

  QAction* act_open = toolbar->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QStringLiteral("打开"));
  // next_empty_slot is read at click time, so it follows slots filled or deleted since start.
  connect(act_open, &QAction::triggered, this, [this] { upload_grid->import_to_slot(state.next_empty_slot()); });

  QAction* act_camera = toolbar->addAction(icon_from_svg(QByteArray(CAMERA_ICON_SVG)), QStringLiteral("相机"));
  connect(act_camera, &QAction::triggered, this, &MainWindow::_open_camera_dialog);

  auto* ico_button = new QToolButton(this);
  ico_button->setIcon(icon_from_svg(QByteArray(ICO_ICON_SVG)));
  ico_button->setText(QStringLiteral("ICO图标"));
  ico_button->setToolTip(QStringLiteral("将当前预览图片导出为 ICO 图标（归档到证件照片存档目录）"));
  // InstantPopup makes a click open the size menu at once; the export runs only from that menu's
  // confirm entry.
  ico_button->setPopupMode(QToolButton::InstantPopup);
  // The menu is built here once; its actions fill _ico_actions, which the icon export reads.
  ico_button->setMenu(_build_ico_menu());
  toolbar->addWidget(ico_button);

  auto* gap = new QWidget(toolbar);
  // The expanding gap pushes the update and help actions to the bar's right end.
  gap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar->addWidget(gap);

  act_check_update = toolbar->addAction(QStringLiteral("检查更新"));
  // A manual check goes straight to the controller's check_update, apart from the silent check the
  // constructor started.
  connect(act_check_update, &QAction::triggered, update_controller, &UpdateController::check_update);

  // The help action stays last: its menu opens under the bar's last button.
  QAction* act_help = toolbar->addAction(icon_from_svg(QByteArray(HELP_ICON_SVG)), QStringLiteral("帮助"));
  connect(act_help, &QAction::triggered, this, &MainWindow::_show_help_menu);
}

}  // namespace tessaly
