// Tessaly: turns an ordinary portrait into an identity-document photo.
#include "app/app_info.h"
#include "app/platform/fonts.h"
#include "app/ui/main_window/main_window.h"
#include "app/ui/startup.h"
#include "app/utils/cpu_count.h"
#include "app/version.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
  tessaly::fit_thread_pool_to_usable_cpus();
  tessaly::init_app_info(argc, argv);
  tessaly::setup_qt_plugin_path();

  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(tessaly::APP_NAME));
  QApplication::setApplicationVersion(tessaly::version_text());
  QApplication::setOrganizationName(tessaly::COMPANY());
  QApplication::setOrganizationDomain(tessaly::WEBSITE());

  tessaly::install_qt_translation(app);
  tessaly::register_program_fonts(tessaly::resource_base());
  tessaly::platform::install_font_substitutes();
  tessaly::apply_style(app);

  tessaly::MainWindow window;
  window.show();
  // Start-up timing (bench_startup): leave as soon as the window is on screen.
  if (qEnvironmentVariableIntValue("TESSALY_EXIT_AFTER_SHOW") == 1) QTimer::singleShot(0, &app, &QApplication::quit);
  return app.exec();
}
