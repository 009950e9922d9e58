// The help menu under the tool bar's help button: the about box and the user
// agreement viewer.
#include "app/ui/help.h"
#include "app/app_info.h"
#include "app/ui/action_guard.h"
#include "app/ui/main_window/main_window.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMenu>
#include <QMessageBox>
#include <QTextBrowser>
#include <QToolBar>
#include <QVBoxLayout>
#include <QtDebug>

#include <exception>

namespace tessaly {

// Both pass straight through to the free resource_base and find_license_path; the agreement viewer
// reads its text from the same base.
QString MainWindow::_resource_base() {
  return resource_base();
}

QString MainWindow::_find_license_path() {
  return find_license_path(_resource_base());
}

// An exception thrown while the menu is built or open ends only this action, with a log warning.
void MainWindow::_show_help_menu() {
  guarded("help menu", [&] { _run_help_menu(); });
}

void MainWindow::_run_help_menu() {
  QMenu menu(this);
  menu.addAction(QStringLiteral("关于"), this, &MainWindow::_show_about);
  menu.addAction(QStringLiteral("用户许可协议"), this, &MainWindow::_show_license);
  const QList<QAction*> actions = toolbar->actions();
  // The anchor is the widget of the tool bar's last action, the help button. It falls back to the
  // bar itself when the bar has no actions or that action has no widget. The menu pops up at the
  // anchor's bottom-left corner, just under it, and exec blocks until the menu closes.
  QWidget* button = actions.isEmpty() ? nullptr : toolbar->widgetForAction(actions.last());
  QWidget* anchor = button ? button : toolbar;
  menu.exec(anchor->mapToGlobal(anchor->rect().bottomLeft()));
}

void MainWindow::_show_license() {
  guarded("user agreement", [&] { _run_license_viewer(); });
}

// The dialog lives on the stack and owns the browser and the buttons through parenting, so all of
// them are destroyed when the method returns.
void MainWindow::_run_license_viewer() {
  QDialog dialog(this);
  dialog.setWindowTitle(QStringLiteral("用户许可协议与免责声明"));
  dialog.resize(640, 520);
  auto* layout = new QVBoxLayout(&dialog);
  // The agreement is Markdown: shown rendered, its links (if any) through
  // the same rule as the about box's.
  auto* text = new QTextBrowser(&dialog);
  text->setObjectName(QStringLiteral("license_text"));
  // With both switches off, a click neither navigates inside the browser nor opens anything
  // itself; it only emits anchorClicked.
  text->setOpenLinks(false);
  text->setOpenExternalLinks(false);
  text->setMarkdown(license_text(_resource_base()));
  connect(text, &QTextBrowser::anchorClicked, this, &MainWindow::_on_about_link);
  layout->addWidget(text);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  layout->addWidget(buttons);
  _hooks.run_dialog(dialog);
}

void MainWindow::_show_about() {
  // Read outside the try so that the catch can still build the plain-text fallback from it.
  const AboutIdentity id = program_identity();
  try {
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("关于 ") + id.app_name);
    dialog.resize(480, 400);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* browser = new QTextBrowser(&dialog);
    browser->setObjectName(QStringLiteral("about_text"));
    // Every link goes through _on_about_link, which hands only web addresses
    // to the browser.
    browser->setOpenLinks(false);
    browser->setOpenExternalLinks(false);
    browser->setHtml(about_html(id));
    browser->setMinimumWidth(440);
    connect(browser, &QTextBrowser::anchorClicked, this, &MainWindow::_on_about_link);
    layout->addWidget(browser);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    _hooks.run_dialog(dialog);
  } catch (const std::exception& e) {
    // Any std::exception while building or running the box falls back to a plain warning box built
    // from the same identity, so the about text still shows.
    qWarning() << "about box failed:" << e.what();
    QMessageBox::warning(this, QStringLiteral("关于"), about_plain_text(id));
  }
}

void MainWindow::_on_about_link(const QUrl& url) {
  // The agreement link opens the viewer on top of the dialog already shown; any other link that
  // is_browser_link rejects is ignored.
  if (url.toString() == QLatin1String(LICENSE_LINK)) {
    _show_license();
  } else if (is_browser_link(url)) {
    _hooks.open_url(url);
  }
}

}  // namespace tessaly
