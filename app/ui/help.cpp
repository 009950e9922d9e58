/*
 * Builds the about box texts and the agreement texts from an AboutIdentity. program_identity
 * gathers the build and platform values. about_html escapes each value into rich text, adding the
 * fixed description and the CREDITS list, while about_plain_text joins the same values unescaped.
 * The agreement is located by find_license_path and read by license_text, which returns a notice
 * in place of the document when it is missing or unreadable.
 */
#include "app/ui/help.h"

#include "app/app_info.h"
#include "app/platform/platform.h"
#include "app/version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tessaly {

const char LICENSE_FILE_NAME[] = "LICENSE-USER.md";
const char LICENSE_LINK[] = "LICENSE-USER";

namespace {

const QString RULE = QStringLiteral("<hr style='border:none;border-top:1px solid #ddd;margin:12px 0'>");

struct Credit {
  const char* component;
  const char* licence;
};

// The components the program is built from and ships, with their licences.
constexpr Credit CREDITS[] = {
    {"Qt 6", "LGPLv3"},
    {"OpenCV", "Apache-2.0"},
    {"MediaPipe 模型（人脸网格、人像分割）", "Apache-2.0"},
    {"Eigen", "MPL-2.0"},
    {"FlatBuffers", "Apache-2.0"},
    {"Noto Sans / Serif CJK 字体", "SIL OFL 1.1"},
    {"AR PL KaitiM GB 楷体字体", "Arphic Public License"},
};

}  // namespace

AboutIdentity program_identity() {
  return {QString::fromLatin1(APP_NAME),  version_text(), COMPANY(), WEBSITE(), COPYRIGHT(),
          platform::desktop_system_name()};
}

QString about_html(const AboutIdentity& id) {
  QString html;
  html += QStringLiteral("<h2 style='margin-bottom:4px'>") + id.app_name.toHtmlEscaped() +
          QStringLiteral("</h2><b>版本 ") + id.version.toHtmlEscaped() + QStringLiteral("</b><br><br>");
  html += id.company.toHtmlEscaped();
  if (!id.website.isEmpty()) {
    const QString site = id.website.toHtmlEscaped();
    html += QStringLiteral("<br><a href=\"http://") + site + QStringLiteral("\">") + site + QStringLiteral("</a>");
  }
  html += RULE;
  // Padded with a space on each side so the sentence joins cleanly around a system name; an empty
  // name adds no spaces at all.
  const QString system =
      id.system.isEmpty() ? QString() : QLatin1Char(' ') + id.system.toHtmlEscaped() + QLatin1Char(' ');
  html += QStringLiteral("<b>一款专业的") + system + QStringLiteral("桌面证件照处理软件</b><br>");
  html += QStringLiteral("支持一键抠图换背景、人脸自动裁切对齐、色彩校正、自然美化、自动排版打印。<br>");
  html += QStringLiteral("所有处理均在本地完成，不上传任何照片，隐私安全有保障。");
  html += RULE;
  html += QStringLiteral("<b>开源组件致谢：</b><br>");
  for (const Credit& c : CREDITS) {
    html += QStringLiteral("&bull; ") + QString::fromUtf8(c.component).toHtmlEscaped() + QStringLiteral(" —— ") +
            QString::fromUtf8(c.licence).toHtmlEscaped() + QStringLiteral("<br>");
  }
  html += QStringLiteral("<br>各组件的许可证说明见随附的 LICENSES-THIRD-PARTY.md。<br><br>");
  // A relative link with no scheme and no host, so is_browser_link rejects it.
  html += QStringLiteral("<a href='") + QString::fromLatin1(LICENSE_LINK) +
          QStringLiteral("' style='font-weight:bold'>查看《用户许可协议与免责声明》</a><br><br>");
  html += id.copyright.toHtmlEscaped();
  return html;
}

QString about_plain_text(const AboutIdentity& id) {
  // Unescaped, as the fallback box shows plain text; an empty website still leaves its line, as an
  // empty one.
  return id.app_name + QStringLiteral(" v") + id.version + QLatin1Char('\n') + id.company + QLatin1Char('\n') +
         id.website + QStringLiteral("\n\n") + id.copyright;
}

QString find_license_path(const QString& resource_folder) {
  const QDir base(resource_folder);
  const QString name = QString::fromLatin1(LICENSE_FILE_NAME);
  // The root folder is tried first, so a file present in both places resolves to the root copy; a
  // directory bearing the name fails isFile and is skipped.
  for (const QString& path : {base.filePath(name), QDir(base.filePath(QStringLiteral("docs"))).filePath(name)}) {
    if (QFileInfo(path).isFile()) return path;
  }
  return QString();
}

QString license_text(const QString& resource_folder) {
  const QString path = find_license_path(resource_folder);
  if (path.isEmpty()) return QStringLiteral("许可协议文件未找到。");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("无法读取许可协议文件。");
  const QByteArray bytes = file.readAll();
  // An empty result cannot tell a failed read from an empty file, so the device's error state is
  // checked after reading.
  if (file.error() != QFileDevice::NoError) return QStringLiteral("无法读取许可协议文件。");
  return QString::fromUtf8(bytes);
}

bool is_browser_link(const QUrl& url) {
  // Lowercased so that HTTP or Https also match; a link without a host fails whatever its scheme.
  const QString scheme = url.scheme().toLower();
  return url.isValid() && !url.host().isEmpty() &&
         (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

}  // namespace tessaly
