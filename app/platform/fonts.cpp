#include "app/platform/fonts.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QtDebug>

#include <algorithm>
#include <mutex>

namespace tessaly::platform {

const std::vector<std::pair<QString, QStringList>>& font_substitute_table() {
  // Noto CJK (Debian fonts-noto-cjk); sans for the Hei and round families,
  // serif for Song, Fang Song and Li (the closest shape the package offers).
  // The Kai and Xingkai families take the brush-script font shipped in the
  // program's font folder first, then Noto serif.
  static const QStringList sans_sc{QStringLiteral("Noto Sans CJK SC")};
  static const QStringList kai_sc{QStringLiteral("AR PL KaitiM GB"), QStringLiteral("Noto Serif CJK SC")};
  static const QStringList serif_sc{QStringLiteral("Noto Serif CJK SC")};
  static const QStringList sans_tc{QStringLiteral("Noto Sans CJK TC")};
  static const QStringList serif_tc{QStringLiteral("Noto Serif CJK TC")};
  static const std::vector<std::pair<QString, QStringList>> table{
      {QStringLiteral("Microsoft YaHei"), sans_sc},
      {QStringLiteral("微软雅黑"), sans_sc},
      {QStringLiteral("Microsoft YaHei UI"), sans_sc},
      {QStringLiteral("SimHei"), sans_sc},
      {QStringLiteral("黑体"), sans_sc},
      {QStringLiteral("DengXian"), sans_sc},
      {QStringLiteral("等线"), sans_sc},
      {QStringLiteral("SimSun"), serif_sc},
      {QStringLiteral("宋体"), serif_sc},
      {QStringLiteral("NSimSun"), serif_sc},
      {QStringLiteral("新宋体"), serif_sc},
      {QStringLiteral("FangSong"), serif_sc},
      {QStringLiteral("仿宋"), serif_sc},
      {QStringLiteral("KaiTi"), kai_sc},
      {QStringLiteral("楷体"), kai_sc},
      {QStringLiteral("STKaiti"), kai_sc},
      {QStringLiteral("华文楷体"), kai_sc},
      {QStringLiteral("STXingkai"), kai_sc},
      {QStringLiteral("华文行楷"), kai_sc},
      {QStringLiteral("LiSu"), serif_sc},
      {QStringLiteral("隶书"), serif_sc},
      {QStringLiteral("YouYuan"), sans_sc},
      {QStringLiteral("幼圆"), sans_sc},
      {QStringLiteral("Microsoft JhengHei"), sans_tc},
      {QStringLiteral("微軟正黑體"), sans_tc},
      {QStringLiteral("PMingLiU"), serif_tc},
      {QStringLiteral("MingLiU"), serif_tc},
      {QStringLiteral("新細明體"), serif_tc},
  };
  return table;
}

void install_font_substitutes() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const auto& [family, substitutes] : font_substitute_table()) QFont::insertSubstitutions(family, substitutes);
  });
}

QStringList font_files(const QString& folder) {
  const QDir dir(folder);
  // The name filters match in any letter case.
  QStringList names = dir.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf"), QStringLiteral("*.ttc")},
                                    QDir::Files | QDir::Hidden, QDir::Unsorted);
  // QDir's name order compares UTF-16 units, which puts characters beyond
  // U+FFFF before U+E000..U+FFFF; code points keep one order on every system.
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
  QStringList paths;
  for (const QString& name : names) paths << dir.filePath(name);
  return paths;
}

QStringList register_font_folder(const QString& folder) {
  QStringList families;
  for (const QString& path : font_files(folder)) {
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0) {
      qWarning() << "font file not registered:" << path;
      continue;
    }
    families += QFontDatabase::applicationFontFamilies(id);
  }
  return families;
}

}  // namespace tessaly::platform
