// The update client against a local HTTPS server on 127.0.0.1 whose
// certificate is signed by a test authority that only these tests trust.
#include "app/core/updater/updater.h"

#include "app/core/updater/update_log.h"
#include "app/platform/secure_files.h"
#include "support/https_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>
#include <thread>

namespace tessaly {
namespace {

using test::CannedReply;
using test::http_reply;
using test::HttpRequest;
using test::HttpsServer;

// The network code needs an application object; the plain test entry has none.
class CoreApplication : public ::testing::Environment {
 public:
  // The variables are static because QCoreApplication keeps argc and argv for as long as it lives.
  void SetUp() override {
    static int argc = 1;
    static char name[] = "core_updater_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  // The application lives from before the first test until after the last one.
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QCoreApplication> app_;
};
::testing::Environment* const CORE_APPLICATION = ::testing::AddGlobalTestEnvironment(new CoreApplication);

// has_update is false here, yet tests expect true, because 1.2.0 is newer than the running
// version.
const char* GOOD_ANSWER =
    R"({"code": 0, "data": {"has_update": false, "current_version": "1.2.0", "changelog": "fixes",
        "update_url": "https://127.0.0.1/setup.exe"}})";

QByteArray read_all(const QString& path) {
  QFile f(path);
  // A missing or unreadable file yields an empty array, so a log not yet written has size 0.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The ASSERT ends only this helper on failure, not the calling test.
void write_file(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Reports every file as verified with no error text, so download tests don't depend on the
// platform's signature check.
platform::SignatureCheck accept_all(const QString&) {
  return {true, QString()};
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QSslSocket::supportsSsl());
    // The test authority's certificate must load, and setCaCertificates makes it the only root
    // connection_ trusts.
    ASSERT_TRUE(test::test_certificates().error.isEmpty()) << test::test_certificates().error.toStdString();
    connection_.tls.setCaCertificates({test::test_certificates().ca});
    // The update log is shared and only appended to, so each test remembers its size at the start
    // and new_log reads what follows.
    log_start_ = read_all(update_log_path()).size();
    ASSERT_TRUE(dir_.isValid());
  }
  // Each test points the host at its own server; clearing it keeps a later test from reaching a
  // stopped one.
  void TearDown() override { unsetenv("TESSALY_UPDATE_HOST"); }

  // Serves `reply` to every request and points the update host at it.
  HttpsServer& serve(std::function<CannedReply(const HttpRequest&)> reply) {
    // Assigning a new server releases the one an earlier call made, which matters in the table
    // tests that call serve per case.
    server_ = std::make_unique<HttpsServer>(std::move(reply));
    EXPECT_TRUE(server_->listening());
    // The host is read on every call, so a changed variable takes effect at once.
    setenv("TESSALY_UPDATE_HOST", server_->base_url().toUtf8().constData(), 1);
    return *server_;
  }
  HttpsServer& serve_raw(const QByteArray& raw) {
    return serve([raw](const HttpRequest&) { return CannedReply{raw}; });
  }
  // What this test has added to the update log.
  QString new_log() const { return QString::fromUtf8(read_all(update_log_path()).mid(log_start_)); }

  DownloadOptions download_options() const {
    DownloadOptions o;
    o.connection = connection_;
    o.verify = accept_all;
    o.timeout = 10;
    return o;
  }
  // The partial file sits next to this path with ".part" appended, both inside the test's
  // temporary folder.
  QString dest() const { return dir_.filePath(QStringLiteral("Tessaly_setup_1.2.0.exe")); }
  QString part() const { return dest() + QStringLiteral(".part"); }

  UpdateConnection connection_;
  std::unique_ptr<HttpsServer> server_;
  qint64 log_start_ = 0;
  QTemporaryDir dir_;
};

// ---- The check.

TEST_F(UpdaterTest, CheckSendsTheExactRequestAndReadsTheAnswer) {
  HttpsServer& server = serve_raw(http_reply(200, GOOD_ANSWER));
  const std::optional<UpdateResult> r = check_update(5, connection_);
  ASSERT_TRUE(r.has_value()) << new_log().toStdString();
  EXPECT_TRUE(r->has_update);  // 1.2.0 is newer than 1.1.9
  EXPECT_EQ(r->current_version, QStringLiteral("1.2.0"));
  EXPECT_EQ(r->changelog, QStringLiteral("fixes"));
  EXPECT_EQ(r->update_url, QStringLiteral("https://127.0.0.1/setup.exe"));

  // Exactly one request shows the check does not retry.
  ASSERT_EQ(server.requests().size(), 1u);
  const HttpRequest& req = server.requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/auth.php?action=check_update");
  // The body is compared byte for byte, spacing included.
  EXPECT_EQ(req.body, R"({"version": "1.1.9", "app": "Tessaly"})");
  EXPECT_EQ(req.headers.value("content-type"), "application/json");
  EXPECT_EQ(req.headers.value("user-agent"), "Tessaly/1.1.9");
  EXPECT_EQ(req.headers.value("accept-encoding"), "identity");

  const QString log = new_log();
  EXPECT_TRUE(log.contains(QStringLiteral("] check_update: HTTP 200 raw={\"code\": 0"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("check_update: result has_update=True remote=1.2.0 local=1.1.9")));
  // Each log entry begins with a bracketed prefix before the name of the step.
  EXPECT_TRUE(log.startsWith(QLatin1Char('[')));
}

struct AnswerCase {
  const char* name;
  QByteArray raw;
  // hang makes the server never answer; gives_result says whether check_update should return a
  // value.
  bool hang;
  bool gives_result;
};

TEST_F(UpdaterTest, AnswerTable) {
  // Appended after "{}", this makes the body MAX_ANSWER_BYTES + 3 bytes, just over the limit.
  const QByteArray big(MAX_ANSWER_BYTES + 1, ' ');
  const AnswerCase cases[] = {
      {"partial content is still 2xx", http_reply(206, R"({"has_update": "yes"})"), false, true},
      {"byte-order mark", http_reply(200, "\xEF\xBB\xBF{}"), false, false},
      {"array", http_reply(200, "[1, 2]"), false, false},
      {"not JSON", http_reply(200, "<html>busy</html>"), false, false},
      {"not UTF-8", http_reply(200, "{\"changelog\": \"\xff\"}"), false, false},
      {"404", http_reply(404, "{}"), false, false},
      {"500", http_reply(500, "{}"), false, false},
      {"cut off", http_reply(200, R"({"has_update": tr)", {}, 100), false, false},
      {"over 1 MiB", http_reply(200, "{}" + big), false, false},
      {"hangs", {}, true, false},
  };
  for (const AnswerCase& c : cases) {
    // The offset is reset per case so each failure must add its own FAILED entry.
    log_start_ = read_all(update_log_path()).size();
    // c is captured by reference; it outlives the check, which finishes before the loop moves on.
    serve([&c](const HttpRequest&) { return CannedReply{c.raw, c.hang}; });
    const std::optional<UpdateResult> r = check_update(1, connection_);
    EXPECT_EQ(r.has_value(), c.gives_result) << c.name;
    if (!c.gives_result) {
      EXPECT_TRUE(new_log().contains(QStringLiteral("check_update: FAILED\n"))) << c.name;
    }
  }
}

TEST_F(UpdaterTest, CheckRefusesAnUntrustedServerAnyHttpHostAndNoHost) {
  serve_raw(http_reply(200, GOOD_ANSWER));
  // A default connection trusts only system roots, so the TLS handshake with the test server
  // fails.
  EXPECT_FALSE(check_update(5, UpdateConnection{}).has_value());  // the test CA is not a system root

  // A plain TCP listener counts connections, proving that an http host is refused before anything
  // is sent.
  QTcpServer plain;
  int connections = 0;
  QObject::connect(&plain, &QTcpServer::newConnection, [&] { ++connections; });
  ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
  setenv("TESSALY_UPDATE_HOST", QStringLiteral("http://127.0.0.1:%1").arg(plain.serverPort()).toUtf8().constData(), 1);
  log_start_ = read_all(update_log_path()).size();
  EXPECT_FALSE(check_update(2, connection_).has_value());
  // Pending newConnection signals are delivered here, so a connection made during the check would
  // be counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(connections, 0);  // nothing was sent in the clear
  EXPECT_TRUE(new_log().contains(QStringLiteral("an https address with a host is required")));

  // An empty value is treated the same as no host.
  setenv("TESSALY_UPDATE_HOST", "", 1);
  log_start_ = read_all(update_log_path()).size();
  EXPECT_FALSE(check_update(2, connection_).has_value());
  EXPECT_TRUE(new_log().contains(QStringLiteral("no update server")));
}

TEST_F(UpdaterTest, RedirectToPlainHttpIsNotFollowed) {
  // The reply is a redirect to a plain http address; refusing it leaves the check without a
  // result.
  serve_raw(http_reply(302, "", "Location: http://127.0.0.1:9/api\r\n"));
  EXPECT_FALSE(check_update(5, connection_).has_value());
}

TEST_F(UpdaterTest, AsyncCheckReportsOnTheReceiversThread) {
  serve_raw(http_reply(200, GOOD_ANSWER));
  QObject receiver;
  std::optional<UpdateResult> got;
  bool called = false;
  QThread* on_thread = nullptr;
  check_update_async(
      &receiver,
      [&](std::optional<UpdateResult> r) {
        got = r;
        called = true;
        on_thread = QThread::currentThread();
      },
      5, connection_);
  // Waits up to 500 rounds, each handling events for at most 20 ms and then sleeping 10 ms, until
  // the callback runs.
  for (int i = 0; i < 500 && !called; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
  ASSERT_TRUE(called);
  EXPECT_TRUE(got.has_value());
  // The receiver lives on the test's thread, so the callback must run there and not on a worker
  // thread.
  EXPECT_EQ(on_thread, QThread::currentThread());
}

// ---- The download.

TEST_F(UpdaterTest, DownloadStreamsRenamesAndLogsTheAddressWithoutItsQuery) {
  // 200000 bytes is large enough to arrive in several pieces and several progress reports.
  const QByteArray body(200000, 'x');
  HttpsServer& server = serve_raw(http_reply(200, body));
  write_file(dest(), "old installer");
  // Both an old installer and a leftover partial file must be replaced by the new download.
  write_file(part(), "leftover");
  std::vector<std::pair<qint64, qint64>> reports;
  DownloadOptions o = download_options();
  o.on_progress = [&](qint64 d, qint64 t) { reports.emplace_back(d, t); };
  // The query carries a token that must never reach the log.
  const QString url = server.base_url() + QStringLiteral("/setup.exe?token=secret");

  EXPECT_EQ(download_update(url, dest(), o), dest());
  EXPECT_EQ(read_all(dest()), body);
  EXPECT_FALSE(QFileInfo::exists(part()));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), std::make_pair(qint64(200000), qint64(200000)));
  for (size_t i = 0; i < reports.size(); ++i) {
    // Each report's growth over the previous one is at most one piece, and the total is always the
    // full 200000.
    EXPECT_LE(reports[i].first - (i ? reports[i - 1].first : 0), DOWNLOAD_PIECE_BYTES);
    EXPECT_EQ(reports[i].second, 200000);
  }
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].headers.value("user-agent"), "Tessaly/1.1.9");
  EXPECT_EQ(server.requests()[0].headers.value("accept-encoding"), "identity");

  const QString log = new_log();
  // The GET entry names the address without its query and the destination.
  EXPECT_TRUE(log.contains(QStringLiteral("download_update: GET ") + server.base_url() +
                           QStringLiteral("/setup.exe -> ") + dest()))
      << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("secret")));
  EXPECT_TRUE(log.contains(QStringLiteral("download_update: done 200000 bytes -> ") + dest()));
}

TEST_F(UpdaterTest, UnverifiedInstallerFailsClosed) {
  HttpsServer& server = serve_raw(http_reply(200, QByteArray(5000, 'x')));
  write_file(dest(), "old installer");
  DownloadOptions o = download_options();
  o.verify = nullptr;  // the system's verification: on this system nothing is verified
  // The download must throw UpdateError mentioning "not verified", remove the partial file and
  // leave the old installer untouched.
  try {
    download_update(server.base_url() + QStringLiteral("/setup.exe"), dest(), o);
    ADD_FAILURE() << "an unverified installer was accepted";
  } catch (const UpdateError& e) {
    EXPECT_NE(std::string(e.what()).find("not verified"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(QFileInfo::exists(part()));
  EXPECT_EQ(read_all(dest()), "old installer");
  EXPECT_TRUE(new_log().contains(QStringLiteral("download_update: FAILED\nSignatureError: ")));
  // The platform check also reports the kept old installer as not verified on this system.
  EXPECT_FALSE(platform::verify_code_signature(dest()).verified);
}

TEST_F(UpdaterTest, CancelCleansThePartialFile) {
  HttpsServer& server = serve_raw(http_reply(200, QByteArray(300000, 'x')));
  write_file(dest(), "old installer");
  CancelFlag cancel{false};
  DownloadOptions o = download_options();
  o.cancel_event = &cancel;
  int reports = 0;
  o.on_progress = [&](qint64, qint64) {
    ++reports;
    cancel = true;  // after the first piece
  };
  EXPECT_THROW(download_update(server.base_url() + QStringLiteral("/a.exe"), dest(), o), CanceledError);
  // A single report shows the flag is checked after each piece, before the next is read.
  EXPECT_EQ(reports, 1);
  EXPECT_FALSE(QFileInfo::exists(part()));
  EXPECT_EQ(read_all(dest()), "old installer");
  EXPECT_TRUE(new_log().contains(QStringLiteral("download_update: CANCELED (part cleaned)")));

  // A flag set before the start: the request is made, nothing is read.
  reports = 0;
  // The flag is still set from the first run: a second request reaches the server, but no piece is
  // read or reported.
  EXPECT_THROW(download_update(server.base_url() + QStringLiteral("/a.exe"), dest(), o), CanceledError);
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_FALSE(QFileInfo::exists(part()));
}

TEST_F(UpdaterTest, AbortEndsAReadThatWaitsForData) {
  HttpsServer& server = serve([](const HttpRequest&) {
    CannedReply r{http_reply(200, "abc", {}, 1000)};
    // The declared 1000 bytes never arrive, so a read would wait.
    r.keep_open = true;  // 3 of 1000 bytes, then silence
    return r;
  });
  auto cancel = std::make_shared<CancelFlag>(false);
  auto abort = std::make_shared<CancelFlag>(false);
  DownloadOptions o = download_options();
  // A long timeout makes sure only the abort flag can end the wait.
  o.timeout = 60;
  o.cancel_event = cancel.get();
  o.abort_event = abort.get();
  // The first report starts a detached thread that sets both flags 100 ms later; shared_ptr keeps
  // the flags alive if that thread outlives the test.
  o.on_progress = [cancel, abort](qint64, qint64) {
    std::thread([cancel, abort] {
      QThread::msleep(100);
      *cancel = true;
      *abort = true;
    }).detach();
  };
  // The abort ends the waiting read, and the download reports a cancel rather than a timeout.
  EXPECT_THROW(download_update(server.base_url() + QStringLiteral("/a.exe"), dest(), o), CanceledError);
  EXPECT_FALSE(QFileInfo::exists(part()));
}

struct DownloadFailure {
  const char* name;
  QByteArray raw;
  const char* text;
};

TEST_F(UpdaterTest, DownloadFailureTable) {
  // Unlike the check, the download refuses 206. A body 100 bytes short of the declared 1000 fails
  // with both sizes in the message.
  const DownloadFailure cases[] = {
      {"206", http_reply(206, "abc"), "download_update: HTTP 206"},
      {"404", http_reply(404, "missing"), "download_update: HTTP 404"},
      {"cut off", http_reply(200, QByteArray(900, 'x'), {}, 1000), "download_update: size mismatch 900 != 1000"},
  };
  for (const DownloadFailure& c : cases) {
    HttpsServer& server = serve_raw(c.raw);
    write_file(dest(), "old installer");
    try {
      download_update(server.base_url() + QStringLiteral("/a.exe"), dest(), download_options());
      ADD_FAILURE() << c.name;
    } catch (const UpdateError& e) {
      EXPECT_EQ(std::string(e.what()), c.text) << c.name;
    }
    // Every failure removes the partial file and leaves the old installer as it was.
    EXPECT_FALSE(QFileInfo::exists(part())) << c.name;
    EXPECT_EQ(read_all(dest()), "old installer") << c.name;
  }
}

TEST_F(UpdaterTest, DownloadWithoutSizeSkipsTheSizeTest) {
  // With the -2 length argument the reply carries no size. Every progress total is then 0, and the
  // download succeeds with no size comparison.
  HttpsServer& server = serve_raw(http_reply(200, QByteArray(1000, 'x'), {}, -2));
  DownloadOptions o = download_options();
  std::vector<qint64> totals;
  o.on_progress = [&](qint64, qint64 t) { totals.push_back(t); };
  EXPECT_EQ(download_update(server.base_url() + QStringLiteral("/a.exe"), dest(), o), dest());
  ASSERT_FALSE(totals.empty());
  for (qint64 t : totals) EXPECT_EQ(t, 0);
  EXPECT_EQ(read_all(dest()).size(), 1000);
}

TEST_F(UpdaterTest, RefusedAddressesAndALinkAtThePartialPath) {
  // Plain http, an empty address, https with no host and ftp are all refused.
  for (const QString& url : {QStringLiteral("http://127.0.0.1:9/a.exe"), QStringLiteral(""),
                             QStringLiteral("https:///a.exe"), QStringLiteral("ftp://127.0.0.1/a.exe")}) {
    log_start_ = read_all(update_log_path()).size();
    EXPECT_THROW(download_update(url, dest(), download_options()), UpdateError) << url.toStdString();
    EXPECT_TRUE(new_log().contains(QStringLiteral("download_update: FAILED\n"))) << url.toStdString();
    // Refusal happens before any GET entry is logged for the destination.
    EXPECT_FALSE(new_log().contains(QStringLiteral(" -> ") + dest()));  // no GET entry
  }

  // A link planted at the partial path is removed, never written through.
  const QString victim = dir_.filePath(QStringLiteral("victim"));
  write_file(victim, "keep me");
  // A symbolic link at the partial path points at a file outside the download.
  ASSERT_TRUE(QFile::link(victim, part()));
  HttpsServer& server = serve_raw(http_reply(200, "installer"));
  EXPECT_EQ(download_update(server.base_url() + QStringLiteral("/a.exe"), dest(), download_options()), dest());
  // The link was replaced, so the victim keeps its text while the installer lands at dest.
  EXPECT_EQ(read_all(victim), "keep me");
  EXPECT_EQ(read_all(dest()), "installer");
}

TEST(UpdateFiles, LogAndInstallerLieInThePrivateTempFolder) {
  const QString dir = platform::user_temp_dir();
  ASSERT_FALSE(dir.isEmpty());
  // The private temp folder grants nothing to group or others.
  EXPECT_EQ(QFileInfo(dir).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther | QFile::ReadGroup |
                                            QFile::WriteGroup | QFile::ExeGroup),
            QFileDevice::Permissions());
  EXPECT_EQ(update_log_path(), QDir(dir).filePath(QStringLiteral("tessaly_update.log")));
  EXPECT_EQ(installer_path(QStringLiteral("1.2.0")), QDir(dir).filePath(QStringLiteral("Tessaly_setup_1.2.0.exe")));
  // An empty version still gives a name, with nothing between the underscore and ".exe".
  EXPECT_EQ(installer_path(QString()), QDir(dir).filePath(QStringLiteral("Tessaly_setup_.exe")));
  const QString odd = installer_path(QStringLiteral("../..\\x/1.2"));
  EXPECT_EQ(QFileInfo(odd).absolutePath(), dir);
  // Traced: "../..\\x/1.2" has each slash and backslash turned into "_" with dots kept, so the
  // file cannot leave the folder.
  EXPECT_EQ(QFileInfo(odd).fileName(), QStringLiteral("Tessaly_setup_.._.._x_1.2.exe"));
}

}  // namespace
}  // namespace tessaly
