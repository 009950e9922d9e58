#include "app/platform/fonts.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QtDebug>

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

QStringList register_font_folder(const QString& folder) {
  QStringList families;
  const QDir dir(folder);
  const QStringList files = dir.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf"), QStringLiteral("*.ttc")},
                                          QDir::Files, QDir::Name);
  for (const QString& name : files) {
    const int id = QFontDatabase::addApplicationFont(dir.filePath(name));
    if (id < 0) {
      qWarning() << "font file not registered:" << dir.filePath(name);
      continue;
    }
    families += QFontDatabase::applicationFontFamilies(id);
  }
  return families;
}

}  // namespace tessaly::platform
