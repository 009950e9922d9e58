// Shows the one-click and cutout panels beside the photo canvas after a
// cutout and saves a picture of the window.
//
//   demo_panels_cutout [IMAGE] [--out FILE.png]
//
// The panels and the canvas are wired as the main window wires them. The
// photo (the astronaut portrait by default) is cut out by the cutout panel
// with the real engine and put on the blue-white gradient; an erase stroke
// and a mark stroke are dragged across the canvas, then the add brush is
// switched on with the pointer over the photo, so its ring shows. Last line:
// shot=PATH (or an error and exit code 1).
#include "app/core/photo_state.h"
#include "app/ui/image_view/image_view.h"
#include "app/ui/panels/auto_panel.h"
#include "app/ui/panels/background_panel/background_panel.h"
#include "app/utils/cvimage.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSaveFile>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include <cstdio>

using namespace tessaly;

namespace {

constexpr int CANVAS_SIZE = 640;

QGroupBox* boxed(const QString& title, QWidget* content) {
  auto* box = new QGroupBox(title);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(8, 14, 8, 8);
  layout->addWidget(content);
  return box;
}

// A left-button drag across the canvas through the given widget points.
void drag(ImageView* view, const QVector<QPointF>& path) {
  auto send = [view](QEvent::Type type, const QPointF& pos, Qt::MouseButtons buttons) {
    QMouseEvent ev(type, pos, view->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(view, &ev);
  };
  send(QEvent::MouseButtonPress, path.front(), Qt::LeftButton);
  for (const QPointF& p : path) send(QEvent::MouseMove, p, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, path.back(), Qt::NoButton);
}

bool save_png(const QImage& image, const QString& path) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (!image.save(&file, "PNG")) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QString image_path = QStringLiteral(TESSALY_SRC_ROOT "/tests/data/portraits/astronaut.png");
  QString out_path = QStringLiteral("panels-cutout.png");
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == QStringLiteral("--out") && i + 1 < args.size())
      out_path = args[++i];
    else
      image_path = args[i];
  }
  const cv::Mat photo = imread_unicode(image_path);
  if (photo.empty()) {
    std::fprintf(stderr, "cannot read %s\n", qUtf8Printable(image_path));
    return 1;
  }
  ImageState state;
  state.set_original(ensure_bgr(photo));

  QWidget window;
  window.setWindowTitle(QStringLiteral("Tessaly — 抠图面板"));
  auto* row = new QHBoxLayout(&window);
  auto* auto_panel = new AutoPanel(state);
  auto* panel = new BackgroundPanel(state);
  auto* left = new QVBoxLayout();
  left->addWidget(boxed(QStringLiteral("一键出片"), auto_panel));
  left->addWidget(boxed(QStringLiteral("抠图"), panel));
  left->addWidget(boxed(QStringLiteral("背景样式"), panel->bg_style_box));
  left->addStretch(1);
  row->addLayout(left);
  auto* right = new QVBoxLayout();
  auto* view = new ImageView();
  view->setMinimumSize(CANVAS_SIZE, CANVAS_SIZE);
  auto* status = new QLabel();
  right->addWidget(view, 1);
  right->addWidget(status);
  row->addLayout(right, 1);
  QObject::connect(panel, &BackgroundPanel::status, status, &QLabel::setText);
  // The main window's wiring of the cutout panel and the canvas.
  auto refresh = [&state, view](bool keep_view) {
    const cv::Mat shown = state.composite_layers();
    if (!shown.empty()) view->show_image(shown, keep_view, state.active().rotate_angle);
  };
  QObject::connect(panel, &BackgroundPanel::changed, [refresh] { refresh(true); });
  QObject::connect(panel, &BackgroundPanel::mark_mask_changed, view, &ImageView::set_mark_overlay);
  QObject::connect(panel, &BackgroundPanel::mask_brush_toggled, view, &ImageView::set_mask_brush_mode);
  QObject::connect(panel, &BackgroundPanel::mask_region_updated, [view, panel](const cv::Mat& patch, int x0, int y0) {
    if (!view->update_region_from_bgr(patch, x0, y0)) panel->finish_mask_stroke();
  });
  QObject::connect(view, &ImageView::mask_stroke, panel, &BackgroundPanel::add_mask_stroke);
  QObject::connect(view, &ImageView::mask_stroke_finished, panel, &BackgroundPanel::finish_mask_stroke);
  QObject::connect(view, &ImageView::mask_brush_cancel_requested, panel, &BackgroundPanel::cancel_mask_brush);
  window.resize(1200, 760);
  window.show();
  refresh(false);

  QEventLoop loop;
  QString failure;
  QObject::connect(panel, &BackgroundPanel::cutout_done, &loop, &QEventLoop::quit);
  QObject::connect(panel, &BackgroundPanel::status, [&](const QString& t) {
    if (t.startsWith(QStringLiteral("抠图失败"))) {
      failure = t;
      loop.quit();
    }
  });
  panel->color_combo->setCurrentText(QStringLiteral("蓝白渐变"));
  panel->_start_cutout();
  loop.exec();
  if (!failure.isEmpty()) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(failure));
    return 1;
  }

  QApplication::processEvents();
  // Widget position of a photo pixel (the photo is fitted and centred).
  const cv::Size size = panel->raw_cutout().size();
  const double k =
      std::min(static_cast<double>(view->width()) / size.width, static_cast<double>(view->height() - 20) / size.height);
  auto at = [&](double x, double y) {
    return QPointF((view->width() - size.width * k) / 2.0 + x * k, (view->height() - size.height * k) / 2.0 + y * k);
  };
  panel->btn_erase_brush->setChecked(true);
  QVector<QPointF> erase_path;
  for (int i = 0; i <= 12; ++i) erase_path << at(40 + 8 * i, 470);
  drag(view, erase_path);
  panel->btn_mark_add_brush->setChecked(true);
  QVector<QPointF> mark_path;
  for (int i = 0; i <= 12; ++i) mark_path << at(215 + 6 * i, 62 - (i % 3));
  drag(view, mark_path);
  panel->btn_add_brush->setChecked(true);
  QCursor::setPos(view->mapToGlobal(at(330, 300).toPoint()));
  QApplication::processEvents();
  view->update();
  QTimer::singleShot(300, &app, &QApplication::quit);
  app.exec();
  if (!save_png(window.grab().toImage(), out_path)) {
    std::fprintf(stderr, "cannot write %s\n", qUtf8Printable(out_path));
    return 1;
  }
  std::printf("shot=%s\n", qUtf8Printable(out_path));
  return 0;
}
