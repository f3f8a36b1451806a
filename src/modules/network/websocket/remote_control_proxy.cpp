// The local proxy of the remote-control page: plain HTTP/1.1 on the page
// proxy's port, one request per connection, fetched from the page host over
// HTTPS and pointed back at the desktop.

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include "llog/llog.h"
#include "modules/network/websocket/remote_control_server.h"
#include "settings/app_settings.h"

namespace Rureva {

namespace {

const char kPlainText[] = "text/plain; charset=UTF-8";
const char kDefaultContentType[] = "text/html; charset=UTF-8";
const char kRequestBufferProperty[] = "http_request_buffer";
const char kHeadCompleteProperty[] = "http_head_complete";
// Set on an upstream reply that the proxy itself aborted (timeout, refused
// redirect, oversized answer): whatever it received is not passed on.
const char kAbortedProperty[] = "proxy_aborted";

QByteArray ProxyReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Unknown";
  }
}

// A text for one log line, cut short and without line breaks. The page's
// address carries the phone's access token in its query: its value never
// reaches the log.
std::string ProxyLogText(const QString& text) {
  static const QRegularExpression token(QStringLiteral("([?&;]token=)[^&#]*"),
                                        QRegularExpression::CaseInsensitiveOption);
  QString shown = text;
  shown.replace(token, QStringLiteral("\\1<hidden>"));
  shown = shown.left(512);
  shown.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  return shown.toStdString();
}

// The page that comes with the application, served when no page host is set:
// its files by name inside the page's folder, with their content types.
struct BuiltInFile {
  const char* name;
  const char* content_type;
};
constexpr BuiltInFile kBuiltInPage[] = {
    {"index.html", "text/html; charset=UTF-8"},
    {"page.css", "text/css; charset=UTF-8"},
    {"protocol.js", "application/javascript; charset=UTF-8"},
    {"page.js", "application/javascript; charset=UTF-8"},
};

}  // namespace

QString RemoteControlServer::PageHost() const {
  AppSettings* settings = AppSettings::Singleton();
  return settings->useTestServer() ? settings->remotePageTestHost() : settings->remotePageHost();
}

void RemoteControlServer::onHttpNewConnection() {
  for (QTcpServer* listener : http_listeners_) {
    while (listener->hasPendingConnections()) {
      QTcpSocket* socket = listener->nextPendingConnection();
      if (socket == nullptr) break;
      if (open_http_connections_ >= RemoteControlLimits::kMaxHttpConnections) {
        LLOGW << "reverse proxy connection refused: " << open_http_connections_ << " connections open";
        socket->abort();
        socket->deleteLater();
        continue;
      }
      ++open_http_connections_;
      socket->setParent(this);
      socket->setReadBufferSize(RemoteControlLimits::kMaxHttpHeadBytes + 1);
      connect(socket, &QObject::destroyed, this, [this] { --open_http_connections_; });
      QPointer<QTcpSocket> guard(socket);
      connect(socket, &QTcpSocket::readyRead, this, [this, guard] { OnHttpReadyRead(guard.data()); });
      connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      // A head that does not arrive in time does not keep the connection.
      QTimer::singleShot(RemoteControlLimits::kHttpHeadTimeoutMs, socket, [socket] {
        if (socket->property(kHeadCompleteProperty).toBool()) return;
        LLOGW << "reverse proxy request head did not arrive in time";
        socket->abort();
        socket->deleteLater();
      });
    }
  }
}

bool RemoteControlServer::HostAllowed(const QString& host) const {
  const QString value = host.toLower();
  const quint16 port = http_port_.load();
  std::lock_guard<std::mutex> lock(info_mutex_);
  for (const QString& address : addresses_) {
    if (value == QStringLiteral("%1:%2").arg(address).arg(port)) return true;
    if (port == 80 && value == address) return true;
  }
  return false;
}

bool RemoteControlServer::TargetInsidePage(const QString& target) {
  for (const QChar c : target) {
    if (c.unicode() < 0x21 || c.unicode() == 0x7F) return false;
  }
  int end = target.indexOf(QLatin1Char('?'));
  const int fragment = target.indexOf(QLatin1Char('#'));
  if (fragment >= 0 && (end < 0 || fragment < end)) end = fragment;
  const QString path = end < 0 ? target : target.left(end);
  if (!path.startsWith(QLatin1String(kPagePath))) return false;
  if (path.contains(QLatin1Char('\\')) || path.contains(QLatin1String("//"))) return false;
  // Encoded dots, slashes and backslashes could climb out of the folder once
  // the page host decodes them.
  const QString lower = path.toLower();
  if (lower.contains(QLatin1String("%2e")) || lower.contains(QLatin1String("%2f")) ||
      lower.contains(QLatin1String("%5c"))) {
    return false;
  }
  for (const QString& segment : path.split(QLatin1Char('/'))) {
    if (segment == QLatin1String(".") || segment == QLatin1String("..")) return false;
  }
  return true;
}

void RemoteControlServer::OnHttpReadyRead(QTcpSocket* socket) {
  if (socket == nullptr) return;
  if (socket->property(kHeadCompleteProperty).toBool()) {
    // One request per connection: whatever follows the head is not read.
    socket->readAll();
    return;
  }
  QByteArray buffer = socket->property(kRequestBufferProperty).toByteArray();
  buffer += socket->read(RemoteControlLimits::kMaxHttpHeadBytes + 1 - buffer.size());
  socket->setProperty(kRequestBufferProperty, buffer);
  const bool complete = buffer.contains("\r\n\r\n") || buffer.contains("\n\n");
  if (!complete) {
    if (buffer.size() > RemoteControlLimits::kMaxHttpHeadBytes) {
      socket->setProperty(kHeadCompleteProperty, true);
      LLOGW << "reverse proxy request head too large";
      WriteHttpResponse(socket, 400, "Bad Request", kPlainText, true);
    }
    return;
  }
  socket->setProperty(kHeadCompleteProperty, true);
  socket->setProperty(kRequestBufferProperty, QVariant());

  const QList<QByteArray> lines = buffer.split('\n');
  const QList<QByteArray> parts = lines.front().trimmed().split(' ');
  if (parts.size() < 2) {
    WriteHttpResponse(socket, 400, "Bad Request", kPlainText, true);
    return;
  }
  const QByteArray method = parts[0].toUpper();
  if (method != "GET" && method != "HEAD" && method != "OPTIONS") {
    LLOGW << "reverse proxy unsupported method: " << ProxyLogText(QString::fromLatin1(method));
    WriteHttpResponse(socket, 405, "Method Not Allowed", kPlainText, true);
    return;
  }
  QString host;
  for (int i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    if (line.isEmpty()) continue;
    if (line.left(5).toLower() == "host:") {
      host = QString::fromUtf8(line.mid(5).trimmed());
      break;
    }
  }
  // The page is only served under the addresses the desktop advertised; a
  // request naming another host is neither fetched nor written into a page.
  if (!host.isEmpty() && !HostAllowed(host)) {
    LLOGW << "reverse proxy refused host: " << ProxyLogText(host);
    WriteHttpResponse(socket, 403, "Forbidden", kPlainText, true);
    return;
  }
  if (method == "OPTIONS") {
    LLOGI << "reverse proxy preflight target: " << ProxyLogText(QString::fromUtf8(parts[1]));
    WriteHttpResponse(socket, 204, QByteArray(), kPlainText, false);
    return;
  }
  const QString target = QString::fromUtf8(parts[1]);
  const QString local_origin = host.isEmpty()
                                   ? QStringLiteral("http://127.0.0.1:%1").arg(http_port_.load())
                                   : QStringLiteral("http://") + host;
  LLOGI << "reverse proxy request target: " << ProxyLogText(target)
        << ", local origin: " << local_origin.toStdString();
  ProxyRemotePage(socket, method, target, local_origin);
}

void RemoteControlServer::ProxyRemotePage(QObject* socket, const QByteArray& method, const QString& target,
                                          const QString& local_origin) const {
  auto* tcp = qobject_cast<QTcpSocket*>(socket);
  if (tcp == nullptr || network_ == nullptr) return;
  if (!target.startsWith(QLatin1Char('/'))) {
    LLOGW << "reverse proxy rejected non-relative target: " << ProxyLogText(target);
    WriteHttpResponse(socket, 400, "Bad Request", kPlainText, true);
    return;
  }
  if (target.startsWith(QLatin1String("//"))) {
    LLOGW << "reverse proxy rejected protocol-relative target: " << ProxyLogText(target);
    WriteHttpResponse(socket, 400, "Bad Request", kPlainText, true);
    return;
  }
  if (!TargetInsidePage(target)) {
    LLOGW << "reverse proxy rejected target outside the page: " << ProxyLogText(target);
    WriteHttpResponse(socket, 403, "Forbidden", kPlainText, true);
    return;
  }
  const QString host = PageHost();
  if (host.isEmpty()) {
    ServeBuiltInPage(socket, method, target);
    return;
  }
  const QUrl url(QStringLiteral("https://") + host + target, QUrl::TolerantMode);
  if (!url.isValid() || url.authority() != QUrl(QStringLiteral("https://") + host).authority()) {
    LLOGW << "reverse proxy rejected target: " << ProxyLogText(target);
    WriteHttpResponse(socket, 400, "Bad Request", kPlainText, true);
    return;
  }
  QNetworkRequest request(url);
  // Redirects are followed only to the page's own folder on the page host.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setRawHeader("Accept-Encoding", "identity");
  request.setRawHeader("User-Agent", "CorvanaVeyraDesktop/ReverseProxy");
  request.setRawHeader("Host", host.toUtf8());
  QNetworkReply* reply = method == "HEAD" ? network_->head(request) : network_->get(request);
  if (reply == nullptr) {
    LLOGW << "reverse proxy failed to create reply";
    WriteHttpResponse(socket, 502, "Bad Gateway", kPlainText, true);
    return;
  }
  QPointer<QTcpSocket> client(tcp);
  QPointer<QNetworkReply> guard(reply);
  const QString page_authority = url.authority();
  connect(reply, &QNetworkReply::redirected, reply, [reply, target, page_authority](const QUrl& next) {
    if (next.scheme() == QLatin1String("https") && next.authority() == page_authority &&
        TargetInsidePage(next.path(QUrl::FullyEncoded))) {
      emit reply->redirectAllowed();
      return;
    }
    LLOGW << "reverse proxy refused a redirect of " << ProxyLogText(target) << " to "
          << ProxyLogText(next.toString());
    reply->setProperty(kAbortedProperty, true);
    reply->abort();
  });
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply, target](qint64 received, qint64) {
    if (received <= RemoteControlLimits::kMaxUpstreamBytes) return;
    LLOGW << "reverse proxy answer too large, target: " << ProxyLogText(target);
    reply->setProperty(kAbortedProperty, true);
    reply->abort();
  });
  auto* timer = new QTimer(reply);
  timer->setSingleShot(true);
  timer->setInterval(upstream_timeout_ms_);
  connect(timer, &QTimer::timeout, reply, [guard, target] {
    if (!guard) return;
    LLOGW << "reverse proxy timeout target: " << ProxyLogText(target);
    guard->setProperty(kAbortedProperty, true);
    guard->abort();
  });
  connect(reply, &QNetworkReply::finished, this, [this, guard, client, timer, method, target, local_origin] {
    timer->stop();
    if (!guard) return;
    QNetworkReply* reply = guard.data();
    if (!client) {
      reply->deleteLater();
      return;
    }
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = code.isValid() && code.toInt() > 0 ? code.toInt() : 502;
    const bool head = method == "HEAD";
    const bool aborted = reply->property(kAbortedProperty).toBool();
    // An answer that had fully arrived before it was found too large is
    // finished without an error: it is refused all the same.
    const bool too_large = !head && reply->bytesAvailable() > RemoteControlLimits::kMaxUpstreamBytes;
    if (aborted || too_large || (reply->error() != QNetworkReply::NoError && status >= 500)) {
      LLOGW << "reverse proxy network failed target: " << ProxyLogText(target)
            << ", error: " << reply->errorString().toStdString();
      WriteHttpResponse(client.data(), 502, "Bad Gateway", kPlainText, !head);
      reply->deleteLater();
      return;
    }
    QByteArray body = head ? QByteArray() : reply->readAll();
    QByteArray content_type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    if (content_type.isEmpty()) content_type = kDefaultContentType;
    if (status >= 200 && status <= 399) {
      LLOGI << "reverse proxy upstream success target: " << ProxyLogText(target) << ", status: " << status
            << ", bytes: " << body.size();
    } else {
      LLOGW << "reverse proxy upstream status target: " << ProxyLogText(target) << ", status: " << status;
    }
    RewriteProxyResponseBody(local_origin, &body, content_type);
    WriteHttpResponse(client.data(), status, body, content_type, !head);
    reply->deleteLater();
  });
  timer->start();
}

void RemoteControlServer::ServeBuiltInPage(QObject* socket, const QByteArray& method, const QString& target) const {
  int end = target.indexOf(QLatin1Char('?'));
  const int fragment = target.indexOf(QLatin1Char('#'));
  if (fragment >= 0 && (end < 0 || fragment < end)) end = fragment;
  QString name = (end < 0 ? target : target.left(end)).mid(static_cast<int>(qstrlen(kPagePath)));
  if (name.isEmpty()) name = QStringLiteral("index.html");
  const bool head = method == "HEAD";
  for (const BuiltInFile& file : kBuiltInPage) {
    if (name != QLatin1String(file.name)) continue;
    QFile resource(QStringLiteral(":/remote-page/") + name);
    if (!resource.open(QIODevice::ReadOnly)) break;
    const QByteArray body = resource.readAll();
    LLOGI << "remote page served: " << ProxyLogText(target) << ", bytes: " << body.size();
    WriteHttpResponse(socket, 200, body, file.content_type, !head);
    return;
  }
  LLOGW << "remote page has no file: " << ProxyLogText(target);
  WriteHttpResponse(socket, 404, "Not Found", kPlainText, !head);
}

void RemoteControlServer::RewriteProxyResponseBody(const QString& local_origin, QByteArray* body,
                                                   const QByteArray& content_type) const {
  if (body == nullptr || local_origin.isEmpty()) return;
  const QByteArray type = content_type.toLower();
  static const char* const kTextual[] = {"text/html", "application/javascript", "text/javascript",
                                         "application/x-javascript", "application/json", "text/css"};
  bool textual = false;
  for (const char* t : kTextual) textual = textual || type.contains(t);
  if (!textual) return;
  AppSettings* settings = AppSettings::Singleton();
  const QByteArray hosts[] = {settings->remotePageHost().toUtf8(), settings->remotePageTestHost().toUtf8()};
  const QByteArray origin = local_origin.toUtf8();
  QList<QByteArray> forms;
  for (const QByteArray& host : hosts) {
    if (host.isEmpty()) continue;
    forms << "https://" + host << "http://" + host;
  }
  for (const QByteArray& host : hosts) {
    if (host.isEmpty()) continue;
    forms << "https:\\/\\/" + host << "http:\\/\\/" + host;
  }
  for (const QByteArray& form : forms) body->replace(form, origin);
  body->replace("<meta http-equiv='Content-Security-Policy'", "<meta data-removed-csp");
  body->replace("<meta http-equiv=\"Content-Security-Policy\"", "<meta data-removed-csp");
}

void RemoteControlServer::WriteHttpResponse(QObject* socket, int status, const QByteArray& body,
                                            const QByteArray& content_type, bool write_body) const {
  auto* tcp = qobject_cast<QTcpSocket*>(socket);
  if (tcp == nullptr) return;
  QByteArray type = content_type;
  type.replace('\r', ' ').replace('\n', ' ');
  QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + ProxyReasonPhrase(status) + "\r\n";
  head += "Content-Type: " + type + "\r\n";
  head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  head += "Connection: close\r\n";
  head += "Cache-Control: no-store\r\n\r\n";
  tcp->write(head);
  if (write_body) tcp->write(body);
  tcp->flush();
  tcp->disconnectFromHost();
}

}  // namespace Rureva
