// Shows the one-click and cutout panels beside the photo after a cutout and
// saves a picture of the window.
//
//   demo_panels_cutout [IMAGE] [--out FILE.png]
//
// The photo (the astronaut portrait by default) is cut out by the cutout
// panel with the real engine and put on the blue-white gradient; the add
// brush is switched on, one stroke is painted and a region is marked. The
// photo is shown in a plain label with the mark tinted green and the brush
// ring drawn where the stroke ended. Last line: shot=PATH (or an error and
// exit code 1).
#include "app/core/photo_state.h"
#include "app/ui/panels/auto_panel.h"
#include "app/ui/panels/background_panel.h"
#include "app/utils/cvimage.h"

#include <QApplication>
#include <QEventLoop>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSaveFile>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include <cstdio>

using namespace tessaly;

namespace {

constexpr int PHOTO_SHOWN_HEIGHT = 600;

QGroupBox* boxed(const QString& title, QWidget* content) {
  auto* box = new QGroupBox(title);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(8, 14, 8, 8);
  layout->addWidget(content);
  return box;
}

// The composite with the mark tinted green and the brush ring at `ring`
// (photo pixels) of the given radius.
QPixmap photo_with_layers(ImageState& state, QPointF ring, double radius) {
  cv::Mat shown = state.composite_layers();
  if (shown.empty()) return QPixmap();
  const cv::Mat& mark = state.cutout_mark_mask();
  if (!mark.empty() && mark.size() == shown.size()) {
    cv::Mat tinted = shown.clone();
    tinted.setTo(cv::Scalar(0, 255, 0), mark > 0);
    cv::addWeighted(shown, 1.0 - 90.0 / 255.0, tinted, 90.0 / 255.0, 0, shown);
  }
  QPixmap pix = bgr_to_qpixmap(shown).scaledToHeight(PHOTO_SHOWN_HEIGHT, Qt::SmoothTransformation);
  const double k = static_cast<double>(pix.height()) / shown.rows;
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 2));
  p.drawEllipse(ring * k, radius * k, radius * k);
  p.setPen(QPen(Qt::black, 1));
  p.drawEllipse(ring * k, radius * k + 1.5, radius * k + 1.5);
  return pix;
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
  auto* label = new QLabel();
  label->setMinimumSize(PHOTO_SHOWN_HEIGHT, PHOTO_SHOWN_HEIGHT);
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet(QStringLiteral("background:#202020;"));
  auto* status = new QLabel();
  right->addWidget(label, 1);
  right->addWidget(status);
  row->addLayout(right, 1);
  QObject::connect(panel, &BackgroundPanel::status, status, &QLabel::setText);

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

  // A short erase stroke beside the shoulder, then a mark over the hair line.
  const double w = panel->raw_cutout().cols, h = panel->raw_cutout().rows;
  panel->btn_erase_brush->setChecked(true);
  QVector<QPointF> stroke;
  for (int i = 0; i < 6; ++i) stroke << QPointF(w * (0.08 + 0.02 * i), h * 0.9);
  panel->add_mask_stroke(stroke, QStringLiteral("erase"), 14.0);
  panel->finish_mask_stroke();
  panel->add_mask_stroke({QPointF(w * 0.42, h * 0.12), QPointF(w * 0.48, h * 0.1)}, QStringLiteral("mark-add"), 12.0);
  panel->btn_add_brush->setChecked(true);
  panel->status(QStringLiteral("算法抠图完成，请选择背景"));
  label->setPixmap(photo_with_layers(state, QPointF(w * 0.62, h * 0.55), 20.0));

  window.resize(1200, 760);
  window.show();
  QTimer::singleShot(300, &app, &QApplication::quit);
  app.exec();
  if (!save_png(window.grab().toImage(), out_path)) {
    std::fprintf(stderr, "cannot write %s\n", qUtf8Printable(out_path));
    return 1;
  }
  std::printf("shot=%s\n", qUtf8Printable(out_path));
  return 0;
}
