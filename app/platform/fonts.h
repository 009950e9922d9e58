// Font families the program names (the Windows Chinese fonts) mapped to the
// CJK families installed on this system, so Chinese text renders with real
// glyphs instead of empty boxes.
#pragma once

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace tessaly::platform {

// The Windows family names and the installed families that stand in for them.
const std::vector<std::pair<QString, QStringList>>& font_substitute_table();

// Registers the table with QFont::insertSubstitutions. Safe to call from any
// thread and any number of times; only the first call does the work.
void install_font_substitutes();

// The paths of the files of `folder` whose names end, in any letter case, with
// ".ttf", ".otf" or ".ttc" (hidden ones included), in code-point order of the
// names: the order in which they are registered.
QStringList font_files(const QString& folder);

// Registers every file of font_files(folder) with Qt, in that order (the
// program's own fonts in assets/fonts). Files Qt refuses are skipped with a
// warning. Returns the families registered; after the application object
// exists, user-interface thread.
QStringList register_font_folder(const QString& folder);

}  // namespace tessaly::platform
