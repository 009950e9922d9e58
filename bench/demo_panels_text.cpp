// Demonstration window of the text and sheet panels: the astronaut portrait
// cropped to 一寸, a time stamp and a Chinese caption, and the composed 6寸
// sheet shown in a label. Saves a picture of the window and prints
// compose_ms=… and shot=PATH on its last line.
//
//   demo_panels_text [OUTPUT.png]
#include "app/app_info.h"
#include "app/core/photo_state.h"
#include "app/platform/fonts.h"
#include "app/ui/panels/layout_panel.h"
#include "app/ui/panels/text_panel.h"
#include "app/utils/cvimage.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <stdexcept>

using namespace tessaly;

namespace {

QGroupBox* boxed(const QString& title, QWidget* content) {
  auto* box = new QGroupBox(title);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(8, 14, 8, 8);
  layout->setSpacing(6);
  layout->addWidget(content);
  return box;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The interface font, as the program's style gives it; the shipped brush
  // script is for the photo's text only.
  QApplication::setFont(QFont(QStringLiteral("Microsoft YaHei"), 10));
  const QString src = QStringLiteral(TESSALY_SRC_ROOT);
  platform::register_font_folder(src + QStringLiteral("/assets/fonts"));
  platform::install_font_substitutes();
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/work/wt/shots/panels-text.png");

  ImageState state;
  const cv::Mat portrait = imread_unicode(src + QStringLiteral("/tests/data/portraits/astronaut.png"));
  if (portrait.empty()) {
    std::fprintf(stderr, "astronaut.png not found\n");
    return 1;
  }
  state.set_original(ensure_bgr(portrait.channels() == 4 ? alpha_composite_white(portrait) : portrait));
  if (auto one_inch = find_photo_spec(QStringLiteral("一寸"))) state.spec() = *one_inch;
  try {
    state.do_crop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "crop failed (%s); the sheet shows the uncropped photo\n", e.what());
  }

  QWidget window;
  window.setWindowTitle(QStringLiteral("文字与排版打印"));
  auto* text = new TextPanel(state);
  text->set_clock([] { return QDateTime(QDate(2026, 3, 5), QTime(9, 5)); });
  auto* sheet = new LayoutPanel(state);
  auto* preview = new QLabel;
  preview->setAlignment(Qt::AlignCenter);
  preview->setMinimumSize(560, 820);
  preview->setStyleSheet(QStringLiteral("background:#505050;"));
  auto* status = new QLabel;
  auto* single = new QLabel;  // one finished photo, enlarged, to read the glyphs
  single->setAlignment(Qt::AlignCenter);

  QObject::connect(text, &TextPanel::time_watermark_changed, sheet, &LayoutPanel::set_time_watermark);
  QObject::connect(text, &TextPanel::text_overlay_changed, sheet, &LayoutPanel::set_text_overlay);
  QObject::connect(sheet, &LayoutPanel::status, status, &QLabel::setText);
  QObject::connect(sheet, &LayoutPanel::preview, preview, [preview](const cv::Mat& img) {
    preview->setPixmap(
        bgr_to_qpixmap(img).scaled(preview->size() - QSize(20, 20), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  });

  auto* left = new QVBoxLayout;
  left->addWidget(boxed(QStringLiteral("文字"), text));
  left->addWidget(boxed(QStringLiteral("排版打印"), sheet));
  left->addWidget(single);
  left->addStretch(1);
  auto* right = new QVBoxLayout;
  right->addWidget(preview, 1);
  right->addWidget(status);
  auto* root = new QHBoxLayout(&window);
  root->addLayout(left);
  root->addLayout(right, 1);
  window.resize(1000, 880);
  window.show();

  QElapsedTimer timer;
  timer.start();
  sheet->_compose();
  const double compose_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;

  text->chk_time_watermark->setChecked(true);
  text->edit_add_text->setText(QStringLiteral("毕业留影"));
  text->cmb_ov_size->setCurrentText(QStringLiteral("12%"));
  text->cmb_ov_color->setCurrentText(QStringLiteral("黄色"));
  text->set_text_overlay_pos(0.83, 0.2);
  text->cmb_wm_size->setCurrentText(QStringLiteral("5.0%"));
  text->set_time_watermark_pos(0.97, 0.97);
  text->chk_add_text->setChecked(true);
  const cv::Mat finished = sheet->_draw_overlays(state.composite_layers());
  single->setPixmap(bgr_to_qpixmap(finished).scaledToWidth(260, Qt::SmoothTransformation));

  // The text recomposes the sheet after its pause; then take the picture.
  QTimer::singleShot(OVERLAY_RECOMPOSE_DELAY_MS + 400, &window, [&] {
    window.grab().save(out);
    std::printf("compose_ms=%.1f shot=%s\n", compose_ms, out.toLocal8Bit().constData());
    app.quit();
  });
  return app.exec();
}
