// The texts behind the help menu: the about box's HTML, the user agreement
// document's place and its text, and which about-box links may reach the
// browser.
#pragma once

#include <QString>
#include <QUrl>

namespace tessaly {

// The document's file name, looked up in the resource folder, then in its
// "docs" folder.
extern const char LICENSE_FILE_NAME[];
// The link of the about box that opens the agreement viewer.
extern const char LICENSE_LINK[];

// The identity the about box shows; each value is HTML-escaped when the text
// is built.
struct AboutIdentity {
  QString app_name;
  QString version;
  QString company;
  QString website;  // host name without scheme; empty: no website line
  QString copyright;
  QString system;  // the desktop system the program is described for; empty: none named
};
AboutIdentity program_identity();

// The about box's rich text.
QString about_html(const AboutIdentity& id);
// The plain five-line text of the fallback box.
QString about_plain_text(const AboutIdentity& id);

// The first regular file LICENSE_FILE_NAME in `resource_folder`, then in its
// "docs" folder; the empty text when there is none.
QString find_license_path(const QString& resource_folder);
// The text the agreement viewer shows: the document, or a notice that it is
// missing or unreadable.
QString license_text(const QString& resource_folder);

// Only http and https links go to the browser.
bool is_browser_link(const QUrl& url);

}  // namespace tessaly
