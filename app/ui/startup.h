// What the program sets up before its main window exists: the Qt plug-in
// folder of a packaged run, Qt's own Chinese texts, the program's own fonts,
// the interface font and the widget style with the application style sheet.
#pragma once

#include <QString>
#include <QStringList>

class QApplication;

namespace tessaly {

// The whole application's look: six rules, on top of the "Fusion" style.
extern const char APP_STYLE_SHEET[];
// The interface font family (the platform's substitute table maps it to the
// installed CJK sans face). The shipped brush script is for text drawn on
// photos only.
extern const char INTERFACE_FONT_FAMILY[];
// The folder of the Qt runtime inside a packaged program's folder.
extern const char QT_RUNTIME_FOLDER[];

// The two plug-in folder candidates under `resource_folder`, in the order
// they are tried: the Qt runtime's "plugins", then "plugins" itself.
QStringList qt_plugin_candidates(const QString& resource_folder);
// The first candidate that holds a "platforms" folder, or the empty text.
QString pick_qt_plugin_folder(const QString& resource_folder);
// In a packaged run only, adds the picked plug-in folder to Qt's library
// paths. Runs before the application object exists.
void setup_qt_plugin_path();

// The catalogue of Qt's own texts (file dialogs, print dialog, standard
// buttons) in the interface's language, looked up in Qt's translations folder.
extern const char QT_TRANSLATION[];
// Installs QT_TRANSLATION on the application, so that the dialogs Qt draws
// itself speak Chinese. Returns false, changing nothing, when the catalogue
// is missing (Qt's texts then stay English). After the application object
// exists.
bool install_qt_translation(QApplication& app);

// The font folder of the resource folder: assets/fonts.
QString font_folder(const QString& resource_folder);
// Registers the program's font files (".ttf", ".otf", ".ttc", any letter
// case) in code-point order of their names; a missing folder registers
// nothing. Returns the families registered.
QStringList register_program_fonts(const QString& resource_folder);

// The interface font, "Fusion" and the application style sheet.
void apply_style(QApplication& app);

}  // namespace tessaly
