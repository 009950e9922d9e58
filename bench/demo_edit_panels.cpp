// Shows the crop, colour and retouch panels beside a photo and saves a
// picture of the window.
//
//   demo_edit_panels [IMAGE] [--out FILE.png]
//
// The photo (the astronaut portrait by default) is cropped automatically to
// the default size, the retouch panel's blemish brush is switched on and one
// stroke is drawn on the cheek; the marked pixels are tinted red over the
// photo. Last line: shot=PATH (or an error and exit code 1).
#include "app/core/photo_state.h"
#include "app/ui/panels/beautify_panel.h"
#include "app/ui/panels/color_panel.h"
#include "app/ui/panels/crop_panel.h"
#include "app/ui/panels/widgets.h"
#include "app/utils/cvimage.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include <cstdio>

using namespace tessaly;

namespace {

constexpr int PHOTO_SHOWN_HEIGHT = 560;

QGroupBox* boxed(const QString& title, QWidget* content) {
  auto* box = new QGroupBox(title);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(content);
  return box;
}

// The composite with the blemish marks tinted red, as a pixmap for the label.
QPixmap photo_with_marks(ImageState& state) {
  cv::Mat shown = state.composite_layers();
  if (shown.empty()) return QPixmap();
  const cv::Mat& mask = state.beautify().blemish_mask;
  if (!mask.empty() && mask.size() == shown.size()) {
    cv::Mat tinted = shown.clone();
    tinted.setTo(cv::Scalar(0, 0, 255), mask);
    cv::addWeighted(shown, 0.45, tinted, 0.55, 0, shown);
  }
  return bgr_to_qpixmap(shown).scaledToHeight(PHOTO_SHOWN_HEIGHT, Qt::SmoothTransformation);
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
  QString out_path = QStringLiteral("panels-edit.png");
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == QStringLiteral("--out") && i + 1 < args.size())
      out_path = args[++i];
    else
      image_path = args[i];
  }

  const cv::Mat photo = ensure_bgr(imread_unicode(image_path));
  if (photo.empty()) {
    std::printf("error=cannot read %s\n", image_path.toUtf8().constData());
    return 1;
  }
  ImageState state;
  state.set_original(photo);

  QWidget window;
  window.setWindowTitle(QStringLiteral("编辑面板演示"));
  auto* row = new QHBoxLayout(&window);
  auto* photo_label = new QLabel;
  photo_label->setAlignment(Qt::AlignCenter);
  photo_label->setMinimumWidth(420);
  row->addWidget(photo_label, 1);

  auto* crop = new CropPanel(state);
  auto* color = new ColorPanel(state);
  auto* beautify = new BeautifyPanel(state);
  auto* column = new QVBoxLayout;
  column->addWidget(boxed(QStringLiteral("裁切"), crop));
  column->addWidget(boxed(QStringLiteral("色彩"), color));
  column->addWidget(boxed(QStringLiteral("美化"), beautify));
  column->addWidget(boxed(QStringLiteral("标签滑块"), new LabeledSlider(QStringLiteral("示例"), -100, 100, -35)));
  column->addStretch(1);
  row->addLayout(column);

  // The window's part of the wiring: re-render on changed, enable the colour
  // and retouch panels once the slot is cropped.
  auto refresh = [&] {
    const bool cropped = !state.cropped().empty();
    color->sync_enabled(cropped);
    beautify->sync_enabled(cropped);
    photo_label->setPixmap(photo_with_marks(state));
  };
  QObject::connect(crop, &CropPanel::changed, refresh);
  QObject::connect(color, &ColorPanel::changed, refresh);
  QObject::connect(beautify, &BeautifyPanel::changed, refresh);
  refresh();

  crop->btn_auto->click();
  color->chk_wb->setChecked(true);
  beautify->btn_inpaint->setChecked(true);
  beautify->s_brush->set_value(5);
  const cv::Mat base = state.base_image();
  const double cx = base.cols * 0.64, cy = base.rows * 0.56;
  beautify->add_inpaint_stroke({{cx, cy}, {cx + 4, cy + 2}, {cx + 8, cy + 3}});

  window.resize(900, 720);
  window.show();
  int rc = 0;
  // Grab once the delayed refresh after the stroke has run.
  QTimer::singleShot(EDIT_REFRESH_DELAY_MS * 6, [&] {
    if (!save_png(window.grab().toImage(), out_path)) {
      std::printf("error=cannot write %s\n", out_path.toUtf8().constData());
      rc = 1;
    } else {
      std::printf("shot=%s\n", out_path.toUtf8().constData());
    }
    app.quit();
  });
  app.exec();
  return rc;
}
