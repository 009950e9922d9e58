/*
 * Runs one HTTPS request on the calling thread and reads its answer. request_for builds the
 * request with its headers, TLS settings and transfer time-out; post or get hands it to the
 * manager, and start keeps the reply with a bounded read buffer. Callers then call
 * wait_for_headers, followed by read_all or repeated read_piece; each of these runs a local
 * QEventLoop through wait until its condition holds or the reply ends. post or get must come
 * first, because wait, read_all and read_piece use reply_ without a null check. aborted_ is set
 * only when the cancel flag stops a wait, and later calls read it.
 */
#include "app/core/updater/update_http.h"

#include "app/core/updater/update_log.h"
#include "app/version.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace tessaly::update_detail {

namespace {

constexpr int ABORT_POLL_MS = 50;

QByteArray user_agent() {
  return QByteArray(UPDATE_APP_ID) + '/' + QByteArray(VERSION);
}

}  // namespace

QUrl checked_https_url(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  // StrictMode refuses malformed text; any scheme other than https, including http and file, is
  // refused, and so is an https address with no host.
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
    throw UpdateError(
        QStringLiteral("refused address %1: an https address with a host is required").arg(loggable_address(url)),
        "ValueError");
  return url;
}

HttpExchange::HttpExchange(const UpdateConnection& connection, double timeout_s, qint64 read_buffer)
    : connection_(connection), timeout_s_(timeout_s), read_buffer_(read_buffer) {
  // Redirects are followed, but never from https to a less safe address such as http.
  manager_.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

HttpExchange::~HttpExchange() {
  // Without a request nothing was started and nothing needs cleaning.
  if (!reply_) return;
  // Disconnecting first means no signal reaches a finished event loop while the reply is aborted.
  reply_->disconnect();
  if (!reply_->isFinished()) reply_->abort();
  // The reply is deleted here, before the manager_ member it came from is destroyed.
  delete reply_;
}

QNetworkRequest HttpExchange::request_for(const QUrl& url) {
  // failure_text later strips this address from Qt's error strings.
  url_ = url;
  QNetworkRequest request(url);
  request.setRawHeader("User-Agent", user_agent());
  // Asking for no content coding makes the bytes read match the Content-Length that the callers
  // compare against.
  request.setRawHeader("Accept-Encoding", "identity");
  request.setSslConfiguration(connection_.tls);
  // The time-out is in milliseconds and measures inactivity; for example, 15.0 s becomes 15000.
  request.setTransferTimeout(static_cast<int>(timeout_s_ * 1000.0));
  return request;
}

void HttpExchange::post(const QUrl& url, const QByteArray& content_type, const QByteArray& body) {
  QNetworkRequest request = request_for(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, content_type);
  start(manager_.post(request, body));
}

void HttpExchange::get(const QUrl& url) {
  start(manager_.get(request_for(url)));
}

void HttpExchange::start(QNetworkReply* reply) {
  reply_ = reply;
  // Qt stops reading ahead of the reader once this many bytes are held, so memory stays bounded
  // only while the caller keeps reading.
  reply_->setReadBufferSize(read_buffer_);
}

template <class Ready>
void HttpExchange::wait(Ready ready, const CancelFlag* abort) {
  // Testing before the loop starts avoids waiting for a signal that has already fired.
  if (ready() || reply_->isFinished()) return;
  QEventLoop loop;
  auto check = [&] {
    if (ready() || reply_->isFinished()) loop.quit();
  };
  QObject::connect(reply_, &QNetworkReply::readyRead, &loop, check);
  QObject::connect(reply_, &QNetworkReply::metaDataChanged, &loop, check);
  // The end of the exchange always quits the loop, whatever ready() says.
  QObject::connect(reply_, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer poll;
  if (abort) {
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (!abort->load()) return;
      aborted_ = true;
      reply_->abort();  // emits finished
      loop.quit();
    });
    // The atomic flag emits no signal, so it is polled; a set flag takes effect within about 50
    // ms.
    poll.start(ABORT_POLL_MS);
  }
  loop.exec();
}

void HttpExchange::wait_for_headers(const CancelFlag* abort) {
  wait(
      [this] {
        const int s = status();
        // A status of 0 means no headers yet, and a 3xx is skipped because the redirect is being
        // followed. For example, 301 keeps waiting, while 200 or 404 stops.
        return s != 0 && (s < 300 || s >= 400);
      },
      abort);
}

QByteArray HttpExchange::read_all(qint64 limit, const CancelFlag* abort) {
  // Ready only past `limit`, so an oversize answer stops the wait as soon as limit+1 bytes are
  // held instead of streaming to the end.
  wait([this, limit] { return reply_->bytesAvailable() > limit; }, abort);
  // After an abort, the caller learns of it through aborted() rather than from the empty array.
  if (aborted_) return QByteArray();
  // An announced Content-Length above `limit` is refused even if fewer bytes have arrived.
  if (reply_->bytesAvailable() > limit || content_length() > limit) {
    reply_->abort();
    throw UpdateError(QStringLiteral("answer larger than %1 bytes").arg(limit), "ValueError");
  }
  // When the reply ended with an error, this returns whatever had arrived; callers check
  // failure_text afterwards.
  return reply_->readAll();
}

QByteArray HttpExchange::read_piece(qint64 max, const CancelFlag* abort) {
  wait([this] { return reply_->bytesAvailable() > 0; }, abort);
  if (aborted_) return QByteArray();
  // The array is empty only when the reply finished with nothing left to read.
  return reply_->read(max);
}

int HttpExchange::status() const {
  return reply_ ? reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

qint64 HttpExchange::content_length() const {
  if (!reply_) return 0;
  bool ok = false;
  const qint64 n = reply_->rawHeader("Content-Length").trimmed().toLongLong(&ok);
  // A missing, unparsable, zero or negative value all give 0.
  return ok && n > 0 ? n : 0;
}

QString HttpExchange::failure_text() const {
  if (!reply_ || reply_->error() == QNetworkReply::NoError) return QString();
  QString text;
  const QNetworkReply::NetworkError e = reply_->error();
  // A cancellation that the flag did not cause is taken as the transfer time-out.
  if (!aborted_ && (e == QNetworkReply::OperationCanceledError || e == QNetworkReply::TimeoutError))
    text = QStringLiteral("timed out: no data for %1 s").arg(timeout_s_);
  else
    text = reply_->errorString();
  // Qt names the whole address in some texts; keep its query out of logs.
  for (const QUrl& u : {url_, reply_->url()}) {
    const QString clean = loggable_address(u);
    for (QUrl::FormattingOptions f :
         {QUrl::FormattingOptions(QUrl::FullyEncoded), QUrl::FormattingOptions(QUrl::PrettyDecoded)}) {
      const QString full = u.toString(f);
      if (!full.isEmpty()) text.replace(full, clean);
    }
    const QString shown = u.toDisplayString();
    if (!shown.isEmpty()) text.replace(shown, clean);
  }
  return text;
}

}  // namespace tessaly::update_detail
