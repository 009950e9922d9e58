/*
 * check_update wraps run_check. run_check builds the https address, posts a JSON body, waits for
 * the headers, accepts only a 2xx status, reads at most MAX_ANSWER_BYTES, decodes it as UTF-8 and
 * parses it, logging each step; any exception becomes no result. download_update first validates
 * the address and destination, then run_download removes any leftover partial file, requires HTTP
 * 200, streams into a newly created partial file, checks the size, the transport and the
 * signature, and renames the file into place. Every exception from run_download removes the
 * partial file and is rethrown. check_update_async runs check_update on its own QThread and
 * delivers the result on the receiver's thread.
 */
#include "app/core/updater/updater.h"

#include "app/core/updater/update_http.h"
#include "app/core/updater/update_log.h"
#include "app/platform/secure_files.h"
#include "app/version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QThread>

#include <memory>

namespace tessaly {

namespace {

using update_detail::checked_https_url;
using update_detail::HttpExchange;

// The check's body: {"version": "...", "app": "..."} with non-ASCII as \u escapes.
QByteArray json_text(const QString& s) {
  QByteArray out = "\"";
  for (QChar c : s) {
    const char16_t u = c.unicode();
    if (u == u'"')
      out += "\\\"";
    else if (u == u'\\')
      out += "\\\\";
    else if (u == u'\n')
      out += "\\n";
    else if (u == u'\r')
      out += "\\r";
    else if (u == u'\t')
      out += "\\t";
    else if (u < 0x20 || u > 0x7e)
      out += "\\u" + QByteArray::number(u, 16).rightJustified(4, '0');
    else
      out += static_cast<char>(u);
  }
  return out + "\"";
}

QByteArray check_request_body() {
  return "{\"version\": " + json_text(QString::fromLatin1(VERSION)) +
         ", \"app\": " + json_text(QString::fromLatin1(UPDATE_APP_ID)) + "}";
}

// The first `n` characters (code points) of `text`.
QString excerpt(const QString& text, int n) {
  int units = 0;
  for (int chars = 0; chars < n && units < text.size(); ++chars)
    units += (text[units].isHighSurrogate() && units + 1 < text.size()) ? 2 : 1;
  return text.left(units);
}

QString trace_of(const char* kind, const std::exception& e) {
  return QString::fromLatin1(kind) + QStringLiteral(": ") + QString::fromUtf8(e.what());
}

QString trace_of(const std::exception& e) {
  // Only UpdateError carries a kind; CanceledError and every other std::exception are logged as
  // "Error".
  if (const auto* u = dynamic_cast<const UpdateError*>(&e)) return trace_of(u->kind(), e);
  return trace_of("Error", e);
}

QString decode_utf8(const QByteArray& body) {
  // A leading byte-order mark is kept, so that the JSON reader refuses it.
  QStringDecoder decoder(QStringDecoder::Utf8,
                         QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = decoder.decode(body);
  if (decoder.hasError()) throw UpdateError(QStringLiteral("answer is not valid UTF-8"), "UnicodeDecodeError");
  return text;
}

void throw_transport_failure(const HttpExchange& http) {
  const QString failure = http.failure_text();
  // An empty text means the transport reported no error, and the function returns.
  if (!failure.isEmpty()) throw UpdateError(failure, "NetworkError");
}

void throw_if_aborted(const HttpExchange& http) {
  if (http.aborted()) throw UpdateError(QStringLiteral("check stopped: the program is closing"), "CanceledError");
}

UpdateResult run_check(double timeout, const UpdateConnection& connection, const CancelFlag* abort) {
  const QString host = update_host();
  if (host.isEmpty())
    throw UpdateError(QStringLiteral("no update server: the update host setting is empty"), "ValueError");
  const QUrl url = checked_https_url(host + QLatin1String(UPDATE_PATH));

  // A buffer one byte larger than the limit lets read_all see that an answer is too big.
  HttpExchange http(connection, timeout, MAX_ANSWER_BYTES + 1);
  http.post(url, "application/json", check_request_body());
  http.wait_for_headers(abort);
  // The abort is checked before the status, so a stopped check reports the closing of the program
  // rather than "no answer".
  throw_if_aborted(http);
  const int status = http.status();
  if (status == 0) {
    // The transport's own reason is preferred; the generic text is used only when Qt reports no
    // error.
    throw_transport_failure(http);
    throw UpdateError(QStringLiteral("no answer from the update server"), "NetworkError");
  }
  if (status < 200 || status > 299) throw UpdateError(QStringLiteral("HTTP %1").arg(status), "HTTPError");
  const QByteArray body = http.read_all(MAX_ANSWER_BYTES, abort);
  throw_if_aborted(http);
  // A cut-off or timed-out answer fails here instead of being parsed partially.
  throw_transport_failure(http);
  const QString text = decode_utf8(body);

  log_update(QStringLiteral("check_update: HTTP %1 raw=").arg(status) + excerpt(text, LOG_EXCERPT_CHARS));
  // An exception from the parser reaches check_update's catch like any other failure.
  UpdateResult result = parse_update_answer(text);
  log_update(QStringLiteral("check_update: result has_update=") +
             (result.has_update ? QStringLiteral("True") : QStringLiteral("False")) + QStringLiteral(" remote=") +
             result.current_version + QStringLiteral(" local=") + QString::fromLatin1(VERSION));
  return result;
}

void try_remove(const QString& path) {
  QFile::remove(path);  // a failure leaves the file; nothing else to do
}

void remove_leftover(const QString& part) {
  const QFileInfo info(part);
  // exists() follows links, so a dangling symbolic link reports false; isSymLink makes sure that
  // such a link is removed too.
  if (!info.exists() && !info.isSymLink()) return;
  QFile file(part);
  if (!file.remove())
    throw UpdateError(QStringLiteral("cannot delete the leftover %1: %2").arg(part, file.errorString()), "OSError");
}

// Streams the answer into the open partial file; returns the bytes written.
qint64 stream_to(HttpExchange& http, QFile& out, qint64 total, const DownloadOptions& options) {
  qint64 downloaded = 0;
  for (;;) {
    // cancel_event is seen only between pieces; abort_event also ends a read that is still
    // waiting.
    if (options.cancel_event && options.cancel_event->load()) throw CanceledError();
    const QByteArray piece = http.read_piece(DOWNLOAD_PIECE_BYTES, options.abort_event);
    if (http.aborted()) throw CanceledError();
    // An empty piece is the end of the answer, since read_piece returns nothing only once the
    // reply has finished.
    if (piece.isEmpty()) break;
    if (out.write(piece) != piece.size())
      throw UpdateError(QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString()), "OSError");
    downloaded += piece.size();
    if (options.on_progress) options.on_progress(downloaded, total);
  }
  return downloaded;
}

QString run_download(const QUrl& url, const QString& dest_path, const QString& part, const DownloadOptions& options) {
  remove_leftover(part);

  // The read-ahead is four pieces, 4 × 65536 = 262144 bytes.
  HttpExchange http(options.connection, options.timeout, 4 * DOWNLOAD_PIECE_BYTES);
  http.get(url);
  http.wait_for_headers(options.abort_event);
  if (http.aborted()) throw CanceledError();
  const int status = http.status();
  if (status == 0) {
    throw_transport_failure(http);
    throw UpdateError(QStringLiteral("no answer from the download server"), "NetworkError");
  }
  // Only 200 is accepted; any other status, such as 206, is refused.
  if (status != 200) throw UpdateError(QStringLiteral("download_update: HTTP %1").arg(status), "HTTPError");
  const qint64 total = http.content_length();

  platform::OpenedFile out = platform::create_new_no_follow(part);
  // A null file means the partial file could not be created; out.error holds the reason.
  if (!out.file) throw UpdateError(out.error, "OSError");
  const qint64 downloaded = stream_to(http, *out.file, total, options);
  if (!out.file->flush()) throw UpdateError(out.file->errorString(), "OSError");
  out.file->close();

  // The size is compared only when a Content-Length was announced; for example, 900 bytes written
  // against 1000 announced fails. A download with no announced size relies on the transport check
  // that follows.
  if (total > 0 && downloaded != total)
    throw UpdateError(QStringLiteral("download_update: size mismatch %1 != %2").arg(downloaded).arg(total),
                      "ValueError");
  throw_transport_failure(http);

  const platform::SignatureCheck signature =
      options.verify ? options.verify(part) : platform::verify_code_signature(part);
  if (!signature.verified) throw UpdateError(signature.reason, "SignatureError");

  // An empty text means the rename succeeded.
  const QString rename_error = platform::replace_file(part, dest_path);
  if (!rename_error.isEmpty()) throw UpdateError(rename_error, "OSError");
  log_update(QStringLiteral("download_update: done %1 bytes -> ").arg(downloaded) + dest_path);
  return dest_path;
}

}  // namespace

QSslConfiguration UpdateConnection::default_tls() {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  // Peer verification is forced on the copied defaults, so an unverifiable certificate fails the
  // handshake.
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  return tls;
}

bool has_update_server() {
  return !update_host().isEmpty();
}

std::optional<UpdateResult> check_update(double timeout, const UpdateConnection& connection, const CancelFlag* abort) {
  try {
    return run_check(timeout, connection, abort);
  } catch (const std::exception& e) {
    log_update(QStringLiteral("check_update: FAILED\n") + trace_of(e));
    return std::nullopt;
  }
}

QPointer<QThread> check_update_async(QObject* receiver, std::function<void(std::optional<UpdateResult>)> on_result,
                                     double timeout, const UpdateConnection& connection,
                                     std::shared_ptr<const CancelFlag> abort) {
  // The background thread writes the result and the finished handler reads it; the handler runs
  // only after the thread's function has returned.
  auto result = std::make_shared<std::optional<UpdateResult>>();
  // The thread holds only its own copies: nothing of the caller's.
  QThread* thread = QThread::create(
      [result, timeout, connection, abort] { *result = check_update(timeout, connection, abort.get()); });
  // Queued to the receiver's thread; dropped with the receiver.
  QObject::connect(thread, &QThread::finished, receiver, [result, abort, on_result = std::move(on_result)] {
    // The flag is checked when the result is delivered, so setting it at any point before then
    // suppresses the callback.
    if (on_result && !(abort && abort->load())) on_result(*result);
  });
  // The thread object is deleted through the event loop of the thread it belongs to, after which
  // the returned QPointer reads null.
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
  return thread;
}

QString download_update(const QString& url, const QString& dest_path, const DownloadOptions& options) {
  // The partial path is built before validation so that both catch blocks can remove it.
  const QString part = dest_path + QLatin1String(PART_SUFFIX);
  QUrl address;
  try {
    address = checked_https_url(url);
    if (dest_path.isEmpty()) throw UpdateError(QStringLiteral("no destination for the installer"), "ValueError");
  } catch (const UpdateError& e) {
    log_update(QStringLiteral("download_update: FAILED\n") + trace_of(e));
    // Validation failures are logged and rethrown before any file is created, so there is nothing
    // to remove.
    throw;
  }
  log_update(QStringLiteral("download_update: GET ") + loggable_address(address) + QStringLiteral(" -> ") + dest_path);
  try {
    return run_download(address, dest_path, part, options);
  } catch (const CanceledError&) {
    log_update(QStringLiteral("download_update: CANCELED (part cleaned)"));
    try_remove(part);
    throw;
  } catch (const std::exception& e) {
    log_update(QStringLiteral("download_update: FAILED\n") + trace_of(e));
    try_remove(part);
    throw;
  }
}

QString installer_path(const QString& version) {
  const QString dir = platform::user_temp_dir();
  if (dir.isEmpty()) return QString();
  QString safe;
  for (QChar c : version) {
    const char16_t u = c.unicode();
    // Only ASCII letters, digits, ".", "-" and "_" are kept; for example, "1.2 beta/3" becomes
    // "1.2_beta_3".
    const bool plain = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'.' ||
                       u == u'-' || u == u'_';
    safe += plain ? c : QLatin1Char('_');
  }
  return QDir(dir).filePath(QStringLiteral("Tessaly_setup_") + safe + QStringLiteral(".exe"));
}

}  // namespace tessaly
