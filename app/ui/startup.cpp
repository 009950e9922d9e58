/*
 * Prepares the application around its main window. In a packaged run, Qt is pointed at a plug-in
 * folder found under the resource folder. Qt's Chinese catalogue is installed on the application,
 * and the program's font files are registered. The interface font, the Fusion style and the style
 * sheet are then applied. The plug-in path is set before the application object exists, while the
 * translation is installed on that object.
 */
#include "app/ui/startup.h"

#include "app/app_info.h"
#include "app/platform/fonts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QLibraryInfo>
#include <QStyleFactory>
#include <QTranslator>

namespace tessaly {

const char APP_STYLE_SHEET[] =
    "QWidget { font-size: 13px; }"
    "QPushButton { padding: 6px 10px; border-radius: 4px; background: #3b82f6; color: white; border: none; }"
    "QPushButton:hover { background: #2563eb; }"
    "QPushButton:disabled { background: #9ca3af; }"
    "QGroupBox { border: 1px solid #d1d5db; border-radius: 6px; margin-top: 8px; padding-top: 8px; }"
    "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; }";

const char INTERFACE_FONT_FAMILY[] = "Microsoft YaHei";
const char QT_RUNTIME_FOLDER[] = "Qt6";
const char QT_TRANSLATION[] = "qtbase_zh_CN";

QStringList qt_plugin_candidates(const QString& resource_folder) {
  const QDir base(resource_folder);
  return {QDir(base.filePath(QString::fromLatin1(QT_RUNTIME_FOLDER))).filePath(QStringLiteral("plugins")),
          base.filePath(QStringLiteral("plugins"))};
}

QString pick_qt_plugin_folder(const QString& resource_folder) {
  for (const QString& candidate : qt_plugin_candidates(resource_folder)) {
    // A candidate counts only when it holds a "platforms" folder. For resource folder R,
    // R/Qt6/plugins is tried before R/plugins.
    if (QFileInfo(QDir(candidate).filePath(QStringLiteral("platforms"))).isDir()) return candidate;
  }
  return QString();
}

void setup_qt_plugin_path() {
  // A development run keeps Qt's own plug-in search.
  if (EXE_DIR().isEmpty()) return;
  const QString folder = pick_qt_plugin_folder(resource_base());
  // When neither candidate has a "platforms" folder, nothing is added and Qt's default search
  // stays in effect.
  if (!folder.isEmpty()) QCoreApplication::addLibraryPath(folder);
}

bool install_qt_translation(QApplication& app) {
  // Parented to the application so it lives as long as the application. On a failed load it was
  // never installed, so it is deleted here instead of lingering until shutdown.
  auto* translator = new QTranslator(&app);
  if (!translator->load(QString::fromLatin1(QT_TRANSLATION), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

QString font_folder(const QString& resource_folder) {
  return QDir(QDir(resource_folder).filePath(QStringLiteral("assets"))).filePath(QStringLiteral("fonts"));
}

QStringList register_program_fonts(const QString& resource_folder) {
  const QString folder = font_folder(resource_folder);
  // A missing folder returns an empty list without asking the platform layer to register anything.
  if (!QFileInfo(folder).isDir()) return {};
  return platform::register_font_folder(folder);
}

void apply_style(QApplication& app) {
  QApplication::setFont(QFont(QString::fromLatin1(INTERFACE_FONT_FAMILY)));
  app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  app.setStyleSheet(QString::fromLatin1(APP_STYLE_SHEET));
}

}  // namespace tessaly
