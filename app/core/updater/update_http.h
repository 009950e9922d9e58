// One HTTPS exchange of the update client, run on the calling thread through
// a local event loop: https-only addresses, verified TLS, identity encoding,
// no downgrading redirects and an inactivity time-out.
#pragma once

#include "app/core/updater/updater.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

#include <memory>

class QNetworkReply;

namespace tessaly::update_detail {

// The address as a URL when it is https with a host; else UpdateError.
QUrl checked_https_url(const QString& text);

class HttpExchange {
 public:
  // `read_buffer`: the most bytes held in memory ahead of the reader.
  HttpExchange(const UpdateConnection& connection, double timeout_s, qint64 read_buffer);
  ~HttpExchange();
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  void post(const QUrl& url, const QByteArray& content_type, const QByteArray& body);
  void get(const QUrl& url);

  // Waits for the final status line and headers, or the end of the exchange.
  void wait_for_headers(const CancelFlag* abort = nullptr);
  // Waits for the whole answer; UpdateError when it holds more than `limit` bytes.
  QByteArray read_all(qint64 limit, const CancelFlag* abort = nullptr);
  // Waits until bytes are there or the exchange ended, then reads up to
  // `max`; the empty array means the end.
  QByteArray read_piece(qint64 max, const CancelFlag* abort = nullptr);

  int status() const;             // 0 before (or without) an answer
  qint64 content_length() const;  // 0 when absent or not a number
  bool aborted() const { return aborted_; }
  // The transport's failure (connection, TLS, time-out, cut-off answer) as
  // text without the address's query, or the empty text when there was none.
  QString failure_text() const;

 private:
  // The request to `url` with the exchange's headers, TLS and time-out;
  // remembers `url` for the failure text.
  QNetworkRequest request_for(const QUrl& url);
  void start(QNetworkReply* reply);
  // Runs the local loop until `ready` holds, the reply ends, or `abort` is set.
  template <class Ready>
  void wait(Ready ready, const CancelFlag* abort);

  QNetworkAccessManager manager_;
  QNetworkReply* reply_ = nullptr;
  UpdateConnection connection_;
  double timeout_s_;
  qint64 read_buffer_;
  bool aborted_ = false;
  QUrl url_;
};

}  // namespace tessaly::update_detail
