/*
 * Checks the update flow: the texts of the offer box and the download progress, the controller's
 * handling of automatic and manual check results, a check with no configured server, closing the
 * window during a check, a download that ends by starting the installer, refusing a second
 * download while one runs, and how failures are reported. Each controller gets test options: a CA
 * that trusts the local HTTPS test server, a signature check that accepts any file, and an
 * installer starter that only records the path. test::ModalBoxes records each box shown, and
 * press_next names the button to press on a coming box. The status signal is watched through
 * QSignalSpy.
 */
#include "app/ui/update/update_controller.h"

#include "app/ui/update/update_download_worker.h"
#include "app/ui/update/update_offer.h"
#include "app/ui/update/update_progress.h"
#include "support/https_server.h"
#include "support/modal_boxes.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <memory>

namespace tessaly {
namespace {

using test::CannedReply;
using test::http_reply;
using test::HttpRequest;
using test::HttpsServer;

// Builds an offered update with the client at 1.1.9, so the texts show "v1.1.9" as the current
// version. An empty url means there is nothing to download.
UpdateResult offered(const QString& version, const QString& url, const QString& changelog = {}) {
  UpdateResult r;
  r.has_update = true;
  r.current_version = version;
  r.client_version = QStringLiteral("1.1.9");
  r.changelog = changelog;
  r.update_url = url;
  return r;
}

// A download that sends its first bytes of a megabyte, then stalls.
CannedReply stalled_download(const HttpRequest&) {
  // Only three bytes of the 1000000 declared are sent, and keep_open leaves the connection up. The
  // download therefore neither completes nor fails, which keeps a worker running for the tests
  // that need one in progress.
  CannedReply r{http_reply(200, "abc", {}, 1000000)};
  r.keep_open = true;
  return r;
}

// started collects every path handed to the installer starter, so a test can see whether, and with
// what, the installer was started.
UpdateControllerOptions test_options(std::vector<QString>* started) {
  UpdateControllerOptions o;
  o.connection.tls.setCaCertificates({test::test_certificates().ca});
  o.download_timeout = 30;
  // The signature check accepts every file, so any downloaded bytes reach the install step.
  o.verify = [](const QString&) { return platform::SignatureCheck{true, QString()}; };
  o.start_installer = [started](const QString& path) {
    started->push_back(path);
    // An empty string is the success answer. A non-empty one is the error shown to the user, as
    // the failure test below uses.
    return QString();
  };
  return o;
}

// The changelog goes between a heading and the closing instruction, separated by a blank line.
// With no version and no changelog, the text shows a bare "v" and the details hold only the
// instruction.
TEST(UpdateOffer, TextsOfTheOfferAndTheProgress) {
  const UpdateResult r = offered(QStringLiteral("1.2.0"), QStringLiteral("https://x/s.exe"), QStringLiteral("a\nb"));
  UpdateOfferBox offer = make_update_offer(r, nullptr);
  EXPECT_EQ(offer.box->windowTitle(), QStringLiteral("发现新版本"));
  EXPECT_EQ(offer.box->text(), QStringLiteral("发现新版本 v1.2.0（当前 v1.1.9），建议更新。"));
  EXPECT_EQ(offer.box->informativeText(),
            QStringLiteral(
                "更新内容：\na\nb\n\n点击「立即升级」将自动下载安装包，下载完成后启动安装向导，由您手动确认安装。"));
  EXPECT_EQ(offer.upgrade->text(), QStringLiteral("立即升级"));
  EXPECT_EQ(offer.box->buttonRole(offer.later), QMessageBox::RejectRole);
  const UpdateResult bare = offered(QString(), QString());
  EXPECT_EQ(update_offer_text(bare), QStringLiteral("发现新版本 v（当前 v1.1.9），建议更新。"));
  EXPECT_EQ(update_offer_details(bare),
            QStringLiteral("点击「立即升级」将自动下载安装包，下载完成后启动安装向导，由您手动确认安装。"));

  // 1572864 bytes is 1.5 × 1048576, shown as "1.5 MB"; 10485760 is 10.0 MB; and 1572864 / 10485760
  // = 0.15 gives 15%.
  EXPECT_EQ(download_progress_label(1572864, 10485760), QStringLiteral("正在下载更新安装包… 1.5 MB / 10.0 MB（15%）"));
  // A total of 0 stands for an unknown size, so the label leaves out both the total and the
  // percentage.
  EXPECT_EQ(download_progress_label(1572864, 0), QStringLiteral("正在下载更新安装包… 1.5 MB"));
  QWidget window;
  window.show();
  QProgressDialog* dlg = make_download_progress(&window);
  EXPECT_EQ(dlg->windowTitle(), QStringLiteral("下载更新"));
  EXPECT_EQ(dlg->labelText(), QStringLiteral("正在连接服务器…"));
  // Window modality blocks only the parent window, not the whole application.
  EXPECT_EQ(dlg->windowModality(), Qt::WindowModal);
  dlg->show();
  // The dialog's maximum takes the total byte count, here 3145728.
  show_download_progress(dlg, 1048576, 3145728);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(dlg->maximum(), 3145728);
  // Reaching the full size hides the dialog, but its label still reports 100%.
  show_download_progress(dlg, 3145728, 3145728);
  EXPECT_FALSE(dlg->isVisible());  // the full size hides it
  EXPECT_EQ(dlg->labelText(), QStringLiteral("正在下载更新安装包… 3.0 MB / 3.0 MB（100%）"));
}

// An automatic check that fails, or that offers no address, shows nothing and sends no status.
// Each manual result does show a box. Only the failure and the up-to-date answer send status
// lines; the offer sends none.
TEST(UpdateController, ResultsOfTheTwoChecks) {
  QWidget window;
  window.show();
  std::vector<QString> started;
  UpdateController c(&window, test_options(&started));
  QSignalSpy status(&c, &UpdateController::status);
  test::ModalBoxes boxes;

  c.on_auto_update_result(std::nullopt);
  c.on_auto_update_result(offered(QStringLiteral("1.2.0"), QString()));  // no address: nothing at start-up
  EXPECT_TRUE(boxes.seen().empty());
  EXPECT_EQ(status.count(), 0);

  c.on_manual_update_result(std::nullopt);
  UpdateResult latest;
  latest.client_version = QStringLiteral("1.1.9");
  // A default UpdateResult has no update, so it counts as already up to date.
  c.on_manual_update_result(latest);
  boxes.press_next(QStringLiteral("立即升级"));
  c.on_manual_update_result(offered(QStringLiteral("1.2.0"), QString()));  // offered, but nothing to download
  ASSERT_EQ(boxes.seen().size(), 3u);
  EXPECT_EQ(boxes.seen()[0].text, QStringLiteral("无法连接更新服务器，请稍后重试。"));
  EXPECT_EQ(boxes.seen()[1].text, QStringLiteral("当前已是最新版本 v1.1.9。"));
  EXPECT_EQ(boxes.seen()[2].title, QStringLiteral("发现新版本"));
  ASSERT_EQ(status.count(), 2);
  EXPECT_EQ(status.at(0).at(0).toString(), QStringLiteral("检查更新失败（网络不可达）"));
  EXPECT_EQ(status.at(1).at(0).toString(), QStringLiteral("已是最新版本"));
  // Pressing the upgrade button on an offer with no address starts no download worker.
  EXPECT_EQ(c.update_worker(), nullptr);
}

// With no update server there is nothing to reach: the report says so
// instead of blaming the network.
TEST(UpdateController, CheckWithoutAnUpdateServerSaysNoneIsConfigured) {
  // With the variable removed, no update server is configured. The check answers asynchronously,
  // so the test waits up to 5000 ms for the box.
  unsetenv("TESSALY_UPDATE_HOST");
  QWidget window;
  window.show();
  std::vector<QString> started;
  UpdateController c(&window, test_options(&started));
  QSignalSpy status(&c, &UpdateController::status);
  test::ModalBoxes boxes;
  c.check_update();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.seen().empty(); }, 5000));
  EXPECT_EQ(boxes.seen()[0].text, QStringLiteral("未配置更新服务器，无法检查更新。"));
  ASSERT_GE(status.count(), 1);
  // The last status is the one checked, because the check may send more than one.
  EXPECT_EQ(status.last().at(0).toString(), QStringLiteral("检查更新：未配置更新服务器"));
}

// Closing the window while a check waits on a server that never answers: the
// check ends with the window (its connection is closed at once instead of at
// the time-out), nothing is reported afterwards, and nothing crashes.
TEST(UpdateController, ClosingTheWindowDuringACheckEndsTheCheck) {
  ASSERT_TRUE(test::test_certificates().error.isEmpty());
  // A reply with no content that is kept open: the server accepts the request and never answers
  // it.
  HttpsServer server([](const HttpRequest&) { return CannedReply{{}, true}; });
  // The Unset guard removes the variable on every exit from the test, including the return of a
  // failed ASSERT.
  setenv("TESSALY_UPDATE_HOST", server.base_url().toUtf8().constData(), 1);
  struct Unset {
    ~Unset() { unsetenv("TESSALY_UPDATE_HOST"); }
  } unset;
  test::ModalBoxes boxes;
  std::vector<QString> started;
  auto window = std::make_unique<QWidget>();
  window->show();
  // As the window's child, the controller is deleted when window.reset() destroys the window.
  auto* c = new UpdateController(window.get(), test_options(&started));  // the window owns it
  c->check_update();
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, 10000));
  // One open connection shows that the check is still waiting on the server when the window
  // closes.
  ASSERT_EQ(server.open_connections(), 1);

  QElapsedTimer closing;
  closing.start();
  window.reset();
  // The 5000 ms bound checks that closing does not wait for the check's time-out.
  EXPECT_LT(closing.elapsed(), 5000);
  EXPECT_TRUE(QTest::qWaitFor([&] { return server.open_connections() == 0; }, 2000));
  // The short wait lets any queued report arrive before the test checks that no box appeared.
  QTest::qWait(100);
  EXPECT_TRUE(boxes.seen().empty());
}

// Two presses are queued: upgrade on the offer box, then start-install on the box shown once the
// 100000-byte download completes.
TEST(UpdateController, DownloadAskThenStartTheInstallerAndCloseTheWindow) {
  ASSERT_TRUE(test::test_certificates().error.isEmpty());
  const QByteArray body(100000, 'i');
  HttpsServer server([&](const HttpRequest&) { return CannedReply{http_reply(200, body)}; });
  QWidget window;
  window.show();
  std::vector<QString> started;
  UpdateController c(&window, test_options(&started));
  test::ModalBoxes boxes;
  boxes.press_next(QStringLiteral("立即升级"));
  boxes.press_next(QStringLiteral("开始安装"));

  // The URL carries a query string, but the installer's path comes from installer_path for the
  // version "9.9.9", not from the URL's file name.
  c.prompt_update(offered(QStringLiteral("9.9.9"), server.base_url() + QStringLiteral("/setup.exe?sig=1")));
  ASSERT_NE(c.update_worker(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !started.empty(); }, 20000));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], installer_path(QStringLiteral("9.9.9")));
  QFile installer(started[0]);
  ASSERT_TRUE(installer.open(QIODevice::ReadOnly));
  // Matching every byte of the body shows that the whole download reached the installer file.
  EXPECT_EQ(installer.readAll(), body);
  EXPECT_FALSE(window.isVisible());  // the window closes once the installer runs
  EXPECT_EQ(boxes.seen().back().title, QStringLiteral("准备安装"));
  // The installer is removed so that a later run does not find a leftover file.
  installer.remove();
}

// The stalled server keeps the first download running. A second start is refused with a status
// line and no new worker, and shutdown must end the running worker as a cancel.
TEST(UpdateController, SecondDownloadRefusedAndShutdownEndsTheRunningOne) {
  ASSERT_TRUE(test::test_certificates().error.isEmpty());
  HttpsServer server(stalled_download);
  QWidget window;
  window.show();
  std::vector<QString> started;
  UpdateController c(&window, test_options(&started));
  QSignalSpy status(&c, &UpdateController::status);
  test::ModalBoxes boxes;
  const QString url = server.base_url() + QStringLiteral("/setup.exe");
  ASSERT_TRUE(c.start_update_download(url, QStringLiteral("7.7.7")));
  QSignalSpy failed(c.update_worker(), &UpdateDownloadWorker::failed);
  // The label shows "MB" once the first progress report arrives, so the download is known to be
  // running.
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.update_dlg()->labelText().contains(QStringLiteral("MB")); }, 10000));

  EXPECT_FALSE(c.start_update_download(url, QStringLiteral("7.7.7")));
  ASSERT_EQ(status.count(), 1);
  EXPECT_EQ(status.at(0).at(0).toString(), QStringLiteral("上一次更新下载尚未结束，请稍后再试"));

  c.shutdown();  // the window closing
  // shutdown returns only after the worker thread has finished.
  EXPECT_TRUE(c.update_worker()->isFinished());
  QTest::qWait(20);
  EXPECT_EQ(failed.count(), 0);  // ended as a cancel: nothing reported
  EXPECT_TRUE(boxes.seen().empty());
  // No partial ".part" file may remain once the download is cancelled.
  EXPECT_FALSE(QFileInfo::exists(installer_path(QStringLiteral("7.7.7")) + QStringLiteral(".part")));
  EXPECT_TRUE(started.empty());
}

// Cancelling hides the dialog at once. Progress reports already queued before the worker stopped
// must not show it again.
TEST(UpdateController, ReportsQueuedBeforeACancelLeaveTheDialogHidden) {
  ASSERT_TRUE(test::test_certificates().error.isEmpty());
  HttpsServer server(stalled_download);
  QWidget window;
  window.show();
  std::vector<QString> started;
  UpdateController c(&window, test_options(&started));
  test::ModalBoxes boxes;
  ASSERT_TRUE(c.start_update_download(server.base_url() + QStringLiteral("/setup.exe"), QStringLiteral("6.6.6")));
  QProgressDialog* dlg = c.update_dlg();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->labelText().contains(QStringLiteral("MB")); }, 10000));

  dlg->cancel();  // "取消": the dialog hides at once
  EXPECT_FALSE(dlg->isVisible());
  // Reports the worker sent before it saw the flag still arrive afterwards.
  c.on_update_progress(500000, 1000000);
  c.on_update_progress(600000, 0);
  EXPECT_FALSE(dlg->isVisible());
  // shutdown ends the stalled worker before the server and the window go away.
  c.shutdown();
  EXPECT_TRUE(boxes.seen().empty());
}

// The starter here fails with a message. The first install prompt is answered with start-install
// and the second is left to the default answer.
TEST(UpdateController, FailedDownloadAndFailedStartAreReported) {
  QWidget window;
  window.show();
  std::vector<QString> started;
  UpdateControllerOptions o = test_options(&started);
  o.start_installer = [](const QString&) { return QStringLiteral("安装程序只能在 Windows 上运行"); };
  UpdateController c(&window, o);
  QSignalSpy status(&c, &UpdateController::status);
  test::ModalBoxes boxes;
  c.on_update_download_failed(QStringLiteral("download_update: HTTP 404"));
  boxes.press_next(QStringLiteral("开始安装"));
  c.launch_installer(QStringLiteral("/tmp/x.exe"));
  c.launch_installer(QStringLiteral("/tmp/x.exe"));  // "稍后"
  // Four boxes: the download failure, the first install prompt, the start failure, and the second
  // install prompt.
  ASSERT_EQ(boxes.seen().size(), 4u);
  EXPECT_EQ(boxes.seen()[0].text,
            QStringLiteral("更新安装包下载失败：\ndownload_update: HTTP 404\n\n请稍后重试，或前往官网手动下载。"));
  EXPECT_EQ(boxes.seen()[2].title, QStringLiteral("安装失败"));
  EXPECT_EQ(boxes.seen()[2].text,
            QStringLiteral("无法启动安装程序：安装程序只能在 Windows 上运行\n可手动运行 /tmp/x.exe"));
  // The window stays open because the installer never ran.
  EXPECT_TRUE(window.isVisible());
  ASSERT_EQ(status.count(), 2);
  EXPECT_EQ(status.at(0).at(0).toString(), QStringLiteral("更新下载失败"));
  EXPECT_EQ(status.at(1).at(0).toString(), QStringLiteral("更新安装包已保留，可手动运行安装"));
}

}  // namespace
}  // namespace tessaly
