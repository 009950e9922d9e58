// The connections between the panels, the canvas and the window, the refresh
// road and the window's handlers of photo changes and tool switches.
#include "app/ui/action_guard.h"
#include "app/ui/camera_dialog/camera_dialog.h"
#include "app/ui/image_view/image_view.h"
#include "app/ui/main_window/main_window.h"
#include "app/ui/panels/auto_panel.h"
#include "app/ui/panels/background_panel/background_panel.h"
#include "app/ui/panels/beautify_panel.h"
#include "app/ui/panels/color_panel.h"
#include "app/ui/panels/crop_panel.h"
#include "app/ui/panels/layout_panel.h"
#include "app/ui/panels/text_panel.h"
#include "app/ui/upload_grid.h"

#include <QGroupBox>
#include <QLabel>
#include <QLayout>

#include <cmath>

namespace tessaly {

void MainWindow::_build_tabs() {
  crop_panel = new CropPanel(state);
  layout_panel = new LayoutPanel(state);
  box_crop->layout()->addWidget(crop_panel);
  box_layout->layout()->addWidget(layout_panel);

  // Crop panel and crop frame.
  connect(crop_panel, &CropPanel::changed, this, [this] { _refresh(false); });
  connect(crop_panel, &CropPanel::status, this, &MainWindow::_status);
  connect(crop_panel, &CropPanel::export_id, this, &MainWindow::_save_id_photo);
  connect(crop_panel, &CropPanel::manual_toggled, this, &MainWindow::_on_manual_crop_toggled);
  connect(view, &ImageView::crop_confirmed, this, [this](double nx, double ny, double nw, double nh) {
    guarded("manual crop", [&] { crop_panel->apply_manual_crop(nx, ny, nw, nh); });
  });
  connect(view, &ImageView::crop_cancelled, crop_panel, &CropPanel::cancel_manual);
  // Colour and retouch panels keep the view.
  connect(color_panel, &ColorPanel::changed, this, [this] { _refresh(true); });
  connect(beautify_panel, &BeautifyPanel::changed, this, [this] { _refresh(true); });
  connect(beautify_panel, &BeautifyPanel::inpaint_toggled, this, &MainWindow::_on_inpaint_toggled);
  connect(view, &ImageView::inpaint_stroke, this, [this](const QVector<QPointF>& points) {
    guarded("blemish stroke", [&] { beautify_panel->add_inpaint_stroke(points); });
  });
  // Mask brushes of the cutout panel.
  connect(view, &ImageView::mask_stroke, this,
          [this](const QVector<QPointF>& points, const QString& op, double radius) {
            guarded("mask stroke", [&] { background_panel->add_mask_stroke(points, op, radius); });
          });
  connect(view, &ImageView::mask_brush_cancel_requested, background_panel, &BackgroundPanel::cancel_mask_brush);
  connect(background_panel, &BackgroundPanel::mask_brush_toggled, this, &MainWindow::_on_mask_brush_toggled);
  connect(view, &ImageView::mask_stroke_finished, this,
          [this] { guarded("mask stroke end", [&] { background_panel->finish_mask_stroke(); }); });
  connect(background_panel, &BackgroundPanel::mask_region_updated, this, &MainWindow::_on_mask_region_updated);
  connect(background_panel, &BackgroundPanel::mark_mask_changed, view, &ImageView::set_mark_overlay);
  // Rotate and mirror buttons of the canvas.
  connect(view, &ImageView::rotate_requested, this, &MainWindow::_on_rotate);
  connect(view, &ImageView::mirror_requested, this, &MainWindow::_on_mirror);
  // Cutout panel.
  connect(background_panel, &BackgroundPanel::changed, this, [this] { _refresh(true); });
  connect(background_panel, &BackgroundPanel::status, this, &MainWindow::_status);
  connect(background_panel, &BackgroundPanel::cutout_done, this, &MainWindow::_sync_panels);
  // One-click panel.
  connect(auto_panel, &AutoPanel::status, this, &MainWindow::_status);
  connect(auto_panel, &AutoPanel::refresh, this, [this] { _refresh(false); });
  connect(auto_panel, &AutoPanel::cutout_done, this, &MainWindow::_sync_panels);
  // Sheet panel.
  connect(layout_panel, &LayoutPanel::status, this, &MainWindow::_status);
  connect(layout_panel, &LayoutPanel::preview, this,
          [this](const cv::Mat& sheet) { _show_with_watermark(sheet, false, true); });
  // Time stamp and text overlay: the canvas first, then the sheet panel.
  connect(text_panel, &TextPanel::time_watermark_changed, view, &ImageView::set_time_watermark);
  connect(text_panel, &TextPanel::time_watermark_changed, layout_panel, &LayoutPanel::set_time_watermark);
  connect(view, &ImageView::time_watermark_moved, text_panel, &TextPanel::set_time_watermark_pos);
  connect(text_panel, &TextPanel::text_overlay_changed, view,
          [this](const TextOverlayStyle& style) { view->set_text_overlay(style); });
  connect(text_panel, &TextPanel::text_overlay_changed, layout_panel, &LayoutPanel::set_text_overlay);
  connect(view, &ImageView::text_overlay_moved, text_panel, &TextPanel::set_text_overlay_pos);

  _update_adjust_enable();
}

// ---- The refresh road.

void MainWindow::_refresh(bool keep_view) {
  guarded("refresh", [&] {
    _update_adjust_enable();
    _show_with_watermark(state.composite_layers(), keep_view);
  });
}

void MainWindow::_show_with_watermark(const cv::Mat& img, bool keep_view, bool wm_suppressed) {
  guarded("show picture", [&] {
    view->set_time_watermark_suppressed(wm_suppressed);
    view->set_text_overlay_suppressed(wm_suppressed);
    view->show_image(img, keep_view, state.active().rotate_angle);
  });
}

void MainWindow::_update_adjust_enable() {
  const bool enabled = !state.active().cropped.empty();
  color_panel->sync_enabled(enabled);
  beautify_panel->sync_enabled(enabled);
  // The cutout panel's controls act only on a cutout the slot shown holds.
  background_panel->sync_enabled();
}

void MainWindow::_sync_panels() {
  // Each panel re-reads on its own: one that fails does not keep the others stale.
  guarded("crop panel sync", [&] { crop_panel->sync_from_state(); });
  guarded("colour panel sync", [&] { color_panel->sync_from_state(); });
  guarded("retouch panel sync", [&] { beautify_panel->sync_from_state(); });
}

void MainWindow::_after_photo_change(bool keep_view) {
  // The photo itself changed: the cutout panel's cutout no longer belongs to it.
  guarded("cutout reset", [&] { background_panel->reset_cutout(); });
  _refresh(keep_view);
  _sync_panels();
}

// ---- Slot column.

void MainWindow::_on_slot_activated(int index) {
  guarded("slot switch", [&] {
    state.set_active(index);
    upload_grid->_highlight_active();
    // Viewing another photo changes none: every slot keeps its cutout,
    // background and masks. The refresh has the cutout panel forget a
    // cutout of the slot left.
    _refresh(false);
    _sync_panels();
    _status(QStringLiteral("已切换到照片 %1").arg(index + 1));
  });
}

void MainWindow::_on_slot_imported(int index) {
  guarded("import", [&] {
    state.set_active(index);
    upload_grid->_highlight_active();
    _after_photo_change(false);
    _status(QStringLiteral("照片 %1 已导入，可进行裁切").arg(index + 1));
  });
}

void MainWindow::_on_slot_deleted(int index) {
  guarded("slot deletion", [&] {
    if (index == state.active_index) _after_photo_change(false);
    _status(QStringLiteral("照片 %1 已删除").arg(index + 1));
  });
}

// ---- Camera.

void MainWindow::_open_camera_dialog() {
  guarded("camera dialog", [&] {
    // One dialog per request, modeless: the window stays usable meanwhile.
    QDialog* dialog = _hooks.make_camera_dialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (auto* camera = qobject_cast<CameraDialog*>(dialog))
      connect(camera, &CameraDialog::image_captured, this, &MainWindow::_on_camera_captured);
    dialog->show();
  });
}

void MainWindow::_on_camera_captured(const cv::Mat& img) {
  guarded("camera shot", [&] {
    const int slot = state.next_empty_slot();
    state.set_original(img, slot);
    upload_grid->refresh_slot(slot);
    upload_grid->_highlight_active();
    _after_photo_change(false);
    _status(QStringLiteral("照片已导入到上传框 %1，可进行裁切").arg(slot + 1));
  });
}

// ---- Tool switches passed to the canvas.

void MainWindow::_on_manual_crop_toggled(bool on) {
  guarded("crop frame", [&] { view->set_crop_mode(on, state.active().spec.aspect()); });
}

// The canvas holds one brush at a time: switching one on first has the other
// panel switch its own off, so no button stays ticked for a brush the canvas
// has dropped.

void MainWindow::_on_inpaint_toggled(bool on, int radius) {
  guarded("blemish brush", [&] {
    if (on) background_panel->cancel_mask_brush();
    view->set_inpaint_mode(on, radius);
  });
}

void MainWindow::_on_mask_brush_toggled(bool on, const QString& op, int radius) {
  guarded("mask brush", [&] {
    if (on) beautify_panel->cancel_inpaint();
    view->set_mask_brush_mode(on, op, radius);
  });
}

// ---- The mask patch road: the canvas takes the re-blended rectangle, or the
// cutout panel recomposes in full at once when it cannot.

void MainWindow::_on_mask_region_updated(const cv::Mat& region_bgr, int x0, int y0) {
  guarded("mask patch", [&] {
    if (!view->update_region_from_bgr(region_bgr, x0, y0)) background_panel->finish_mask_stroke();
  });
}

// ---- Rotate and mirror.

void MainWindow::_on_rotate(double angle_delta) {
  guarded("rotation", [&] {
    if (!state.active().has_image()) return;
    state.rotate_original(angle_delta);
    upload_grid->refresh_slot(state.active_index);
    _after_photo_change(true);
    _status(QStringLiteral("已旋转 %1%2°（累计），请重新裁切")
                .arg(state.active().rotate_angle < 0.0 ? QStringLiteral("-") : QStringLiteral("+"))
                .arg(std::abs(state.active().rotate_angle), 0, 'f', 1));
  });
}

void MainWindow::_on_mirror() {
  guarded("mirror", [&] {
    if (!state.active().has_image()) return;
    state.mirror_original();
    upload_grid->refresh_slot(state.active_index);
    _after_photo_change(true);
    _status(QStringLiteral("已水平镜像（左右翻转），请重新裁切"));
  });
}

}  // namespace tessaly
