// A small HTTPS server for the update client's tests: it listens on
// 127.0.0.1 only, inside the test process (served by whichever event loop
// runs), answers each request with a canned reply, takes a bounded number
// of requests and stops on its own after a bounded time. Its certificate
// and the certificate authority that signed it are made at test time with
// the openssl command; no key is kept anywhere.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QSslServer;
class QSslSocket;
class QTimer;

namespace tessaly::test {

// A test certificate authority and a server certificate for 127.0.0.1.
struct TestCertificates {
  QSslCertificate ca;
  QSslCertificate server;
  QSslKey key;
  QString error;  // empty when made
};
// Made once per process (openssl CLI in a temporary folder).
const TestCertificates& test_certificates();

struct HttpRequest {
  QByteArray method;
  QByteArray target;                     // path and query
  QMap<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
};

struct CannedReply {
  QByteArray raw;          // everything sent: status line, headers, body
  bool hang = false;       // send nothing and keep the connection open
  bool keep_open = false;  // send `raw`, then keep the connection open
};

// "HTTP/1.1 <status> X\r\nContent-Length: <n>\r\n<extra>\r\n<body>"; with
// `announced` >= 0 that number is announced instead of the body's size, and
// with `announced` == -2 no Content-Length is sent at all.
QByteArray http_reply(int status, const QByteArray& body, const QByteArray& extra_headers = {}, qint64 announced = -1);

class HttpsServer {
 public:
  static constexpr int MAX_REQUESTS = 32;
  static constexpr int LIFETIME_MS = 60000;

  // Listens at once; `listening()` tells whether it could.
  explicit HttpsServer(std::function<CannedReply(const HttpRequest&)> reply);
  ~HttpsServer();

  bool listening() const;
  quint16 port() const;
  QString base_url() const;  // "https://127.0.0.1:<port>"
  const std::vector<HttpRequest>& requests() const { return requests_; }
  // Connections accepted and not yet closed by the client.
  int open_connections() const { return static_cast<int>(pending_.size()); }

 private:
  void accept_next();
  void on_bytes(QSslSocket* socket);

  std::function<CannedReply(const HttpRequest&)> reply_;
  std::unique_ptr<QSslServer> server_;
  std::unique_ptr<QTimer> lifetime_;
  QMap<QSslSocket*, QByteArray> pending_;
  std::vector<HttpRequest> requests_;
  int accepted_ = 0;
};

}  // namespace tessaly::test
