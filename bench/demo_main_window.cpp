// Demonstration of the main window as the program starts it: the astronaut
// portrait (or the photo PHOTO) imported into slot 1 as a click on its tile
// does, then the one-click preset "一寸蓝底" with the real engine. Saves a
// picture of the window and prints oneclick_ms=… and shot=PATH on its last
// line.
//
//   demo_main_window [OUTPUT.png [PHOTO]]
#include "app/app_info.h"
#include "app/platform/fonts.h"
#include "app/ui/main_window/main_window.h"
#include "app/ui/panels/auto_panel.h"
#include "app/ui/startup.h"
#include "app/ui/upload_grid.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

using namespace tessaly;

namespace {

void wait_ms(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
  init_app_info(argc, argv);
  QApplication app(argc, argv);
  register_program_fonts(resource_base());
  platform::install_font_substitutes();
  apply_style(app);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/work/wt/shots/main-window.png");

  MainWindow window;
  window.show();
  wait_ms(200);

  const QString portrait = argc > 2 ? QString::fromLocal8Bit(argv[2])
                                    : resource_base() + QStringLiteral("/tests/data/portraits/astronaut.png");
  window.upload_grid->set_file_chooser(
      [&](QWidget*, const QString&, const QString&, const QString&) { return portrait; });
  window.upload_grid->import_to_slot(0);  // what a click on the empty tile runs
  if (!window.state.slot_list[0].has_image()) {
    std::fprintf(stderr, "import failed: %s\n", qPrintable(window._msg_label->text()));
    return 1;
  }

  QPushButton* preset = nullptr;
  for (QPushButton* b : window.auto_panel->btns)
    if (b->text() == QStringLiteral("一寸蓝底")) preset = b;
  if (!preset) return 1;
  QElapsedTimer timer;
  timer.start();
  QEventLoop loop;
  QObject::connect(window.auto_panel, &AutoPanel::cutout_done, &loop, &QEventLoop::quit);
  QTimer::singleShot(120000, &loop, &QEventLoop::quit);
  preset->click();
  if (window.auto_panel->is_cutting_out()) loop.exec();
  const qint64 ms = timer.elapsed();
  wait_ms(300);

  if (!window.grab().save(out)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
    return 1;
  }
  std::printf("status=%s\n", qPrintable(window._msg_label->text()));
  std::printf("oneclick_ms=%lld shot=%s\n", static_cast<long long>(ms), qPrintable(out));
  return 0;
}
