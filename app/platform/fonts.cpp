#include "app/platform/fonts.h"

#include <QFont>

#include <mutex>

namespace tessaly::platform {

const std::vector<std::pair<QString, QStringList>>& font_substitute_table() {
  // Noto CJK (Debian fonts-noto-cjk); sans for the Hei families, serif for
  // Song, Fang Song and Kai (the closest shape the package offers).
  static const QStringList sans_sc{QStringLiteral("Noto Sans CJK SC")};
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
      {QStringLiteral("KaiTi"), serif_sc},
      {QStringLiteral("楷体"), serif_sc},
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

}  // namespace tessaly::platform
