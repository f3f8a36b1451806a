#include "modules/network/websocket/remote_control_server.h"

#include <QtCore/QMetaObject>
#include <QtCore/QTimer>
#include <QtCore/QVariant>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkInterface>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketCorsAuthenticator>
#include <QtWebSockets/QWebSocketServer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <utility>
#include <map>
#include <new>

#include "WebTransport.pb.h"
#include "llog/llog.h"
#include "modules/network/websocket/remote_control_bridge.h"
#include "settings/app_settings.h"

namespace Rureva {

namespace {

constexpr int kHeartbeatIntervalMs = 180000;
// A client's socket buffers at most this much unread input.
constexpr qint64 kClientReadBufferBytes = 4 * RemoteControlLimits::kMaxFrameBytes;
// Longest log text of one request.
constexpr size_t kMaxRequestLogChars = 4096;
// Where a connection stands in the order of arrival, kept on its socket.
constexpr char kConnectionOrderProperty[] = "remote_connection_order";
constexpr char kConnectionArrivalProperty[] = "remote_connection_arrival";

// Time constant of the fading arrival counts, and the most addresses counted.
constexpr double kArrivalFadeMs = 10000.0;
constexpr size_t kMaxCountedAddresses = 4096;
// An address that opened no more connections than this lately comes seldom.
constexpr double kSeldomArrivals = 3.0;

qint64 SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

enum ForwardKind { kForwardSwitch = 0, kForwardPreset = 1, kForwardValue = 2 };

}  // namespace

RemoteControlServer::RemoteControlServer(QObject* parent) : QObject(parent) {
  web_socket_server_ =
      new QWebSocketServer(QStringLiteral("Remote Control Server"), QWebSocketServer::NonSecureMode, this);
  web_socket_server_->setHandshakeTimeout(RemoteControlLimits::kHandshakeTimeoutMs);
  web_socket_server_->setMaxPendingConnections(RemoteControlLimits::kMaxClients);
  connect(web_socket_server_, &QWebSocketServer::newConnection, this, &RemoteControlServer::onNewConnection);
  connect(web_socket_server_, &QWebSocketServer::closed, this, &RemoteControlServer::closed);
  connect(web_socket_server_, &QWebSocketServer::originAuthenticationRequired, this,
          &RemoteControlServer::CheckOrigin, Qt::DirectConnection);
  connect(web_socket_server_, &QWebSocketServer::serverError, this, [this](QWebSocketProtocol::CloseCode code) {
    LLOGE << "error code: " << static_cast<int>(code)
          << ", description: " << web_socket_server_->errorString().toStdString();
  });
  heartbeat_timer_ = new QTimer(this);
  heartbeat_timer_->setInterval(kHeartbeatIntervalMs);
  heartbeat_timer_->setSingleShot(false);
  connect(heartbeat_timer_, &QTimer::timeout, this, &RemoteControlServer::OnHeartbeatTimeout);
  connect(this, &RemoteControlServer::activeDisconnectClient, this, &RemoteControlServer::onActiveDisconnectClient);
}

RemoteControlServer::~RemoteControlServer() {
  std::vector<QWebSocket*> sockets;
  for (const auto& entry : clients_) sockets.push_back(entry.first);
  clients_.clear();
  for (QWebSocket* socket : sockets) delete socket;
  CloseListeners();
}

void RemoteControlServer::SetAddressSource(AddressSource source) { address_source_ = std::move(source); }
void RemoteControlServer::SetPortProbe(PortProbe probe) { port_probe_ = std::move(probe); }
void RemoteControlServer::SetHeartbeatIntervalMs(int ms) { heartbeat_timer_->setInterval(ms); }
int RemoteControlServer::HeartbeatIntervalMs() const { return heartbeat_timer_->interval(); }
int RemoteControlServer::HeartbeatRemainingMs() const { return heartbeat_timer_->remainingTime(); }
void RemoteControlServer::SetAuthenticationDeadlineMs(int ms) { auth_deadline_ms_ = ms; }
void RemoteControlServer::SetUpstreamTimeoutMs(int ms) { upstream_timeout_ms_ = ms; }

// ---------------------------------------------------------------- addresses

QString RemoteControlServer::GetServerInfo() const {
  std::lock_guard<std::mutex> lock(info_mutex_);
  QString text;
  for (const QString& address : addresses_) text += QStringLiteral("ip=") + address + QLatin1Char('&');
  return text + QStringLiteral("port=") + QString::number(ws_port_);
}

quint16 RemoteControlServer::GetLocalHttpPort() const { return http_port_.load(); }

quint16 RemoteControlServer::GetWebSocketPort() const {
  std::lock_guard<std::mutex> lock(info_mutex_);
  return ws_port_;
}

QStringList RemoteControlServer::GetIPList() {
  QStringList result;
  const QByteArray chosen = qgetenv("VEYRA_REMOTE_ADDRESS");
  if (!chosen.isEmpty()) {
    // One address chosen for this machine (a test on loopback): it alone
    // is advertised and listened on.
    const QHostAddress address(QString::fromLatin1(chosen));
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
      LLOGI << "get ip: " << address.toString().toStdString() << " (VEYRA_REMOTE_ADDRESS)";
      result << address.toString();
    } else {
      LLOGW << "VEYRA_REMOTE_ADDRESS is not an IPv4 address";
    }
  } else {
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
      if (address.isLoopback() || address.isBroadcast() || address.protocol() != QAbstractSocket::IPv4Protocol) {
        continue;
      }
      const QString text = address.toString();
      LLOGI << "get ip: " << text.toStdString();
      if (!result.contains(text)) result << text;
    }
  }
  std::sort(result.begin(), result.end());
  LLOGI << "Mac system: found " << result.size() << " valid IP addresses";
  if (result.isEmpty()) {
    LLOGW << "No valid IP addresses found! This may cause connection issues.";
    LLOGW << "Please check network configuration and firewall settings.";
  }
  return result;
}

quint16 RemoteControlServer::GetAvailablePort(const QHostAddress& address, const PortProbe& probe) {
  // The system hands out ports from its ephemeral range; a port below 1024
  // is asked for again, a bounded number of times.
  for (int attempt = 0; attempt < 100; ++attempt) {
    quint16 port = 0;
    if (probe) {
      port = probe(address);
    } else {
      QTcpServer listener;
      if (listener.listen(address, 0)) port = listener.serverPort();
    }
    if (port == 0) return 0;
    if (port >= 1024) {
      LLOGI << "get port: " << port;
      return port;
    }
  }
  return 0;
}

// ---------------------------------------------------------------- listening

void RemoteControlServer::CloseListeners() {
  for (QTcpServer* listener : ws_listeners_) {
    listener->close();
    listener->deleteLater();
  }
  ws_listeners_.clear();
  for (QTcpServer* listener : http_listeners_) {
    listener->close();
    listener->deleteLater();
  }
  http_listeners_.clear();
}

void RemoteControlServer::runServer() {
  for (int attempt = 0; attempt < RemoteControlLimits::kMaxListenAttempts; ++attempt) {
    if (!fixed_port_) {
      QStringList addresses = address_source_ ? address_source_() : GetIPList();
      addresses.removeDuplicates();
      std::sort(addresses.begin(), addresses.end());
      if (addresses.isEmpty()) {
        LLOGW << "assert failed!";
        return;
      }
      const quint16 port = GetAvailablePort(QHostAddress(addresses.front()), port_probe_);
      if (port < 1024) {
        LLOGW << "assert failed!";
        return;
      }
      std::lock_guard<std::mutex> lock(info_mutex_);
      addresses_ = addresses;
      ws_port_ = port;
    }
    if (ListenWebSocket()) {
      ListenHttp();
      UpdateAllowedOrigins();
      emit serverReady();
      return;
    }
  }
  LLOGE << "remote-control server gave up listening after " << RemoteControlLimits::kMaxListenAttempts
        << " attempts";
}

bool RemoteControlServer::ListenWebSocket() {
  CloseListeners();
  QStringList addresses;
  quint16 port = 0;
  {
    std::lock_guard<std::mutex> lock(info_mutex_);
    addresses = addresses_;
    port = ws_port_;
  }
  // Only the advertised addresses are listened on, never every interface:
  // without one, nothing can listen.
  if (addresses.isEmpty()) {
    LLOGW << "listen port " << port << " failed!";
    return false;
  }
  for (const QString& address : addresses) {
    auto* listener = new QTcpServer(this);
    listener->setMaxPendingConnections(RemoteControlLimits::kMaxClients);
    connect(listener, &QTcpServer::newConnection, this, [this, listener] { AcceptWebSocketConnections(listener); });
    connect(listener, &QTcpServer::acceptError, this, [listener](QAbstractSocket::SocketError error) {
      LLOGE << "error code: " << static_cast<int>(error) << ", description: " << listener->errorString().toStdString();
    });
    ws_listeners_.push_back(listener);
    if (!listener->listen(QHostAddress(address), port)) {
      LLOGW << "listen port " << port << " failed!";
      CloseListeners();
      return false;
    }
  }
  LLOGI << "RemoteControlServer listening on port " << port;
  return true;
}

void RemoteControlServer::ListenHttp() {
  QStringList addresses;
  {
    std::lock_guard<std::mutex> lock(info_mutex_);
    addresses = addresses_;
  }
  if (network_ == nullptr) network_ = new QNetworkAccessManager(this);
  quint16 port = addresses.isEmpty() ? 0 : GetAvailablePort(QHostAddress(addresses.front()), port_probe_);
  if (port >= 1024) {
    for (const QString& address : addresses) {
      auto* listener = new QTcpServer(this);
      listener->setMaxPendingConnections(RemoteControlLimits::kMaxHttpConnections);
      connect(listener, &QTcpServer::newConnection, this, &RemoteControlServer::onHttpNewConnection);
      http_listeners_.push_back(listener);
      if (!listener->listen(QHostAddress(address), port)) {
        LLOGW << "local http server listen failed on port " << port
              << ", error: " << listener->errorString().toStdString();
        for (QTcpServer* l : http_listeners_) {
          l->close();
          l->deleteLater();
        }
        http_listeners_.clear();
        port = 0;
        break;
      }
    }
  } else {
    port = 0;
  }
  http_port_ = port;
  if (port == 0) {
    LLOGW << "local http server disabled, remote h5 will use upstream host";
  } else {
    LLOGI << "Local reverse proxy listening on port " << port;
  }
}

void RemoteControlServer::UpdateAllowedOrigins() {
  // The page comes either through the local proxy (its origin is an
  // advertised address with the proxy's port) or from the page host.
  allowed_origins_.clear();
  QStringList addresses;
  {
    std::lock_guard<std::mutex> lock(info_mutex_);
    addresses = addresses_;
  }
  const quint16 http_port = http_port_.load();
  if (http_port != 0) {
    for (const QString& address : addresses) {
      allowed_origins_.insert(QStringLiteral("http://%1:%2").arg(address).arg(http_port));
      if (http_port == 80) allowed_origins_.insert(QStringLiteral("http://") + address);
    }
  }
  // The page host serves the page over TLS only.
  AppSettings* settings = AppSettings::Singleton();
  for (const QString& host : {settings->remotePageHost(), settings->remotePageTestHost()}) {
    if (!host.isEmpty()) allowed_origins_.insert(QStringLiteral("https://") + host.toLower());
  }
}

void RemoteControlServer::CheckOrigin(QWebSocketCorsAuthenticator* authenticator) {
  const QString origin = authenticator->origin().toLower();
  const bool allowed = allowed_origins_.contains(origin);
  if (!allowed) LLOGW << "refused a remote-control connection from origin: " << origin.left(200).toStdString();
  authenticator->setAllowed(allowed);
}

void RemoteControlServer::debugTest(const QString& info) {
  const int at = info.indexOf(QLatin1String("port="));
  if (at < 0) {
    LLOGW << "debugTest: no port in the server text";
    return;
  }
  const int start = at + 5;
  const int end = info.indexOf(QLatin1Char('&'), start);
  bool ok = false;
  const uint port = info.mid(start, end < 0 ? -1 : end - start).toUInt(&ok);
  if (port > 65535) {
    LLOGW << "debugTest: port " << port << " out of range";
    return;
  }
  {
    std::lock_guard<std::mutex> lock(info_mutex_);
    ws_port_ = ok ? static_cast<quint16>(port) : 0;
  }
  fixed_port_ = true;
  runServer();
}

// ---------------------------------------------------------------- connections

void RemoteControlServer::AcceptWebSocketConnections(QTcpServer* listener) {
  while (listener->hasPendingConnections()) {
    QTcpSocket* socket = listener->nextPendingConnection();
    if (socket == nullptr) break;
    // Connections still in their handshake count as clients already.
    handshaking_.erase(std::remove_if(handshaking_.begin(), handshaking_.end(),
                                      [](const QPointer<QTcpSocket>& tcp) { return tcp.isNull(); }),
                       handshaking_.end());
    const size_t open = clients_.size() + handshaking_.size();
    // When every place is taken, a connection that has not shown a valid
    // token makes room; connections that have (the controlling phone among
    // them) keep their places.
    const QString address = socket->peerAddress().toString();
    CountArrival(address);
    if (open >= static_cast<size_t>(RemoteControlLimits::kMaxClients) && !GiveWayToNewcomer(address)) {
      // Logged once for each run of refusals.
      if (refused_connections_++ == 0) LLOGW << "remote-control connection refused: " << open << " connections open";
      socket->abort();
      socket->deleteLater();
      continue;
    }
    if (refused_connections_ > 0) {
      LLOGW << "remote-control connections refused while full: " << refused_connections_;
      refused_connections_ = 0;
    }
    // The socket no longer depends on the listener, which a new run of the
    // server replaces. Until its handshake is done it belongs to the
    // server, which releases it when the peer leaves; afterwards it goes
    // with its WebSocket (onNewConnection).
    socket->setParent(this);
    QPointer<QTcpSocket> guard(socket);
    connect(socket, &QTcpSocket::disconnected, this, [this, guard] {
      if (guard && guard->parent() == this) guard->deleteLater();
    });
    socket->setProperty(kConnectionOrderProperty, QVariant::fromValue(++next_connection_order_));
    socket->setProperty(kConnectionArrivalProperty, QVariant::fromValue(SteadyNowMs()));
    handshaking_.push_back(guard);
    // A connection that never completes its handshake does not keep its
    // place: the WebSocket layer times out only handshakes that started.
    QTimer::singleShot(RemoteControlLimits::kHandshakeTimeoutMs, socket, [this, socket] {
      if (socket->parent() != this) return;
      LLOGW << "remote-control connection did not complete its handshake in time";
      socket->abort();
      socket->deleteLater();
    });
    web_socket_server_->handleConnection(socket);
  }
}

bool RemoteControlServer::GiveWayToNewcomer(const QString& newcomer) {
  struct Candidate {
    QTcpSocket* handshaking = nullptr;
    QWebSocket* client = nullptr;
    QString address;
    quint64 order = 0;
    qint64 arrived_ms = 0;
  };
  std::vector<Candidate> candidates;
  for (const QPointer<QTcpSocket>& tcp : handshaking_) {
    if (tcp.isNull()) continue;
    candidates.push_back({tcp.data(), nullptr, tcp->peerAddress().toString(),
                          tcp->property(kConnectionOrderProperty).toULongLong(),
                          tcp->property(kConnectionArrivalProperty).toLongLong()});
  }
  for (const auto& [socket, client] : clients_) {
    if (client.authenticated || client.in_control) continue;
    candidates.push_back({nullptr, socket, socket->peerAddress().toString(), client.order, client.arrived_ms});
  }
  if (candidates.empty()) return false;
  std::map<QString, int> per_address;
  std::map<QString, double> recent;
  for (const Candidate& c : candidates) {
    ++per_address[c.address];
    recent.emplace(c.address, RecentArrivals(c.address));
  }
  // Of the connections `eligible` allows, the oldest of the address that
  // opened most connections lately, then of the one holding most of them.
  auto pick = [&](const auto& eligible) -> const Candidate* {
    const Candidate* best = nullptr;
    for (const Candidate& c : candidates) {
      if (!eligible(c)) continue;
      if (best == nullptr) {
        best = &c;
        continue;
      }
      const auto key = [&](const Candidate& x) { return std::make_pair(recent[x.address], per_address[x.address]); };
      if (key(c) > key(*best) || (key(c) == key(*best) && c.order < best->order)) best = &c;
    }
    return best;
  };
  const qint64 now = SteadyNowMs();
  const double newcomer_recent = RecentArrivals(newcomer);
  // A device that keeps reconnecting pushes out its own connections first.
  const Candidate* chosen = pick([&](const Candidate& c) { return c.address == newcomer; });
  // Then a connection of an address that came more often lately than the
  // newcomer's: a phone gets in past a device going through many
  // addresses, and that device's newcomers push out its own connections,
  // never the phone's, however long the phone takes to show its token.
  if (chosen == nullptr) chosen = pick([&](const Candidate& c) { return recent[c.address] > newcomer_recent; });
  // A newcomer of an address that comes seldom may also take the place of
  // a connection that has had its time to present a token.
  if (chosen == nullptr && newcomer_recent <= kSeldomArrivals) {
    chosen = pick([&](const Candidate& c) { return now - c.arrived_ms >= RemoteControlLimits::kTokenGraceMs; });
  }
  if (chosen == nullptr) return false;
  // Logged the 1st, 10th, 100th... time: a flood does not flood the log.
  ++gave_way_connections_;
  int power = 1;
  while (power < gave_way_connections_ && power <= 100000000) power *= 10;
  if (power == gave_way_connections_) {
    LLOGW << "remote-control connection without a valid token gave way to a newcomer (" << gave_way_connections_
          << " so far)";
  }
  if (chosen->handshaking != nullptr) {
    QTcpSocket* tcp = chosen->handshaking;
    handshaking_.erase(std::remove(handshaking_.begin(), handshaking_.end(), QPointer<QTcpSocket>(tcp)),
                       handshaking_.end());
    tcp->abort();
    tcp->deleteLater();
    return true;
  }
  QWebSocket* socket = chosen->client;
  clients_.erase(socket);
  disconnect(socket, nullptr, this, nullptr);
  socket->abort();
  socket->deleteLater();
  return true;
}

double RemoteControlServer::CountArrival(const QString& address) {
  const qint64 now = SteadyNowMs();
  if (arrivals_.size() >= kMaxCountedAddresses && arrivals_.count(address) == 0) {
    // Forget the addresses that came least of late.
    for (auto it = arrivals_.begin(); it != arrivals_.end();) {
      it = RecentArrivals(it->first) < 0.5 ? arrivals_.erase(it) : std::next(it);
    }
    if (arrivals_.size() >= kMaxCountedAddresses) arrivals_.erase(arrivals_.begin());
  }
  Arrivals& entry = arrivals_[address];
  entry.recent = RecentArrivals(address) + 1.0;
  entry.at_ms = now;
  return entry.recent;
}

double RemoteControlServer::RecentArrivals(const QString& address) const {
  const auto it = arrivals_.find(address);
  if (it == arrivals_.end()) return 0.0;
  return it->second.recent * std::exp(-double(SteadyNowMs() - it->second.at_ms) / kArrivalFadeMs);
}

void RemoteControlServer::onNewConnection() {
  LLOGI << "new connection arrived";
  QWebSocket* socket = web_socket_server_->nextPendingConnection();
  if (socket == nullptr) return;
  // The WebSocket does not own the connection it was made from: the
  // connection is made its child, so that it goes with it.
  quint64 order = 0;
  qint64 arrived_ms = 0;
  for (auto it = handshaking_.begin(); it != handshaking_.end();) {
    QTcpSocket* tcp = it->data();
    if (tcp == nullptr) {
      it = handshaking_.erase(it);
    } else if (tcp->peerPort() == socket->peerPort() && tcp->peerAddress() == socket->peerAddress()) {
      order = tcp->property(kConnectionOrderProperty).toULongLong();
      arrived_ms = tcp->property(kConnectionArrivalProperty).toLongLong();
      tcp->setParent(socket);
      it = handshaking_.erase(it);
    } else {
      ++it;
    }
  }
  socket->setMaxAllowedIncomingFrameSize(RemoteControlLimits::kMaxFrameBytes);
  socket->setMaxAllowedIncomingMessageSize(RemoteControlLimits::kMaxMessageBytes);
  socket->setReadBufferSize(kClientReadBufferBytes);
  connect(socket, &QWebSocket::binaryMessageReceived, this, &RemoteControlServer::processBinaryMessage);
  connect(socket, &QWebSocket::disconnected, this, &RemoteControlServer::socketDisconnected);
  connect(socket, &QWebSocket::bytesWritten, this, [this, socket](qint64 bytes) {
    auto it = clients_.find(socket);
    if (it != clients_.end()) it->second.written_bytes += bytes;
  });
  Client client;
  client.order = order != 0 ? order : ++next_connection_order_;
  client.arrived_ms = arrived_ms != 0 ? arrived_ms : SteadyNowMs();
  clients_[socket] = client;
  // A client that never presents a valid token does not keep its place.
  QTimer::singleShot(auth_deadline_ms_, socket, [this, socket] {
    auto it = clients_.find(socket);
    if (it == clients_.end() || it->second.authenticated) return;
    LLOGW << "remote-control client presented no valid token in time, closing it";
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("no valid token"));
  });
  SendConnectionInfoToWeb(socket);
}

void RemoteControlServer::socketDisconnected() {
  auto* socket = qobject_cast<QWebSocket*>(sender());
  if (socket == nullptr) {
    LLOGI << "socket Disconnected:" << "null";
    return;
  }
  LLOGI << "socket Disconnected:" << static_cast<const void*>(socket);
  auto it = clients_.find(socket);
  if (it != clients_.end()) {
    if (it->second.in_control) {
      if (controller_present_) emit toSetWebControl(false, true, false);
      // The token stays in the settings: the page may come back with it.
      controller_token_.clear();
      SetControllingClient(nullptr);
    }
    clients_.erase(socket);
  }
  socket->deleteLater();
}

void RemoteControlServer::onActiveDisconnectClient() {
  heartbeat_timer_->stop();
  QWebSocket* socket = ControllingClient();
  if (socket == nullptr) return;
  if (!controller_token_.isEmpty()) {
    AppSettings::Singleton()->DelToken(QString::fromUtf8(controller_token_));
    controller_token_.clear();
  }
  Response response;
  response.set_hascontrolresponse(true);
  response.mutable_controlresponse()->set_success(false);
  response.mutable_controlresponse()->set_reason(ControlResponse::ACTIVE_DISCONNECT);
  SendMsg(response, socket);
  if (controller_present_) emit toSetWebControl(false, true, true);
  clients_.erase(socket);
  SetControllingClient(nullptr);
  // A close lets the answer above reach the page before the connection
  // ends; the socket is released when its disconnection arrives.
  socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void RemoteControlServer::DisconnectLink() { emit activeDisconnectClient(); }

QWebSocket* RemoteControlServer::ControllingClient() const {
  for (const auto& entry : clients_) {
    if (entry.second.in_control) return entry.first;
  }
  return nullptr;
}

void RemoteControlServer::SetControllingClient(QWebSocket* socket) {
  for (auto& entry : clients_) entry.second.in_control = entry.first == socket;
  if (socket == nullptr || clients_.count(socket) == 0) {
    has_controller_ = false;
    control_session_ = 0;
    return;
  }
  control_session_ = ++next_session_;
  has_controller_ = true;
}

// ---------------------------------------------------------------- sending

bool RemoteControlServer::SerializeResponse(const Response& response, QByteArray* out) {
  const size_t size = response.ByteSizeLong();
  if (size >= (size_t{1} << 31)) {
    LLOGE << "response too large to serialize, size: " << size;
    return false;
  }
  try {
    out->resize(static_cast<qsizetype>(size));
  } catch (const std::bad_alloc&) {
    out->clear();
  }
  if (out->size() != static_cast<qsizetype>(size)) {
    LLOGE << "allocate send buffer failed, size: " << size;
    return false;
  }
  // Required fields are not checked on the way out.
  if (!response.SerializePartialToArray(out->data(), static_cast<int>(size))) {
    LLOGE << "serialize response failed, size: " << size;
    return false;
  }
  return true;
}

void RemoteControlServer::SendMsg(const Response& response, QWebSocket* socket) {
  if (socket == nullptr) socket = ControllingClient();
  if (socket == nullptr) return;
  QByteArray bytes;
  if (!SerializeResponse(response, &bytes)) return;
  SendBytes(socket, bytes);
}

void RemoteControlServer::SendBytes(QWebSocket* socket, const QByteArray& bytes) {
  auto it = clients_.find(socket);
  if (it != clients_.end()) {
    Client& client = it->second;
    if (client.cut_off) return;
    const qint64 pending = std::max<qint64>(0, client.queued_bytes - client.written_bytes);
    if (pending + bytes.size() > RemoteControlLimits::kMaxPendingSendBytes) {
      LLOGW << "remote-control client stopped reading (" << pending << " bytes unsent), cutting it off";
      // Cut off from the event loop: the caller may be walking the table.
      QMetaObject::invokeMethod(socket, [socket] { socket->abort(); }, Qt::QueuedConnection);
      client.cut_off = true;
      return;
    }
    client.queued_bytes += bytes.size();
  }
  socket->sendBinaryMessage(bytes);
}

void RemoteControlServer::SendConnectionInfoToWeb(QWebSocket* socket) {
  Response response;
  response.set_hasconnectionnotify(true);
  response.mutable_connectionnotify()->set_connectnum(static_cast<uint32_t>(clients_.size()));
  response.mutable_connectionnotify()->set_incontrol(false);
  SendMsg(response, socket);
}

void RemoteControlServer::PostToController(const QByteArray& bytes, quint64 session) {
  QMetaObject::invokeMethod(
      this, [this, bytes, session] { DeliverToController(bytes, session); }, Qt::QueuedConnection);
}

void RemoteControlServer::DeliverToController(const QByteArray& bytes, quint64 session) {
  if (session != 0 && session != control_session_.load()) return;
  QWebSocket* socket = ControllingClient();
  if (socket != nullptr) SendBytes(socket, bytes);
}

// ---------------------------------------------------------------- requests

std::string RemoteControlServer::RequestLogText(const Request& request) {
  std::string text;
  if (request.has_controlrequest() && request.controlrequest().has_token()) {
    Request copy = request;
    copy.mutable_controlrequest()->set_token("<hidden>");
    text = copy.DebugString();
  } else {
    text = request.DebugString();
  }
  if (text.size() > kMaxRequestLogChars) text = text.substr(0, kMaxRequestLogChars) + "...";
  return text;
}

bool RemoteControlServer::DecodeRequest(const QByteArray& message, Request* request) {
  if (!request->ParseFromArray(message.constData(), static_cast<int>(message.size()))) {
    LLOGW << "assert failed!";
    return false;
  }
  LLOGI << "server rcv msg: \n" << RequestLogText(*request);
  return true;
}

void RemoteControlServer::processBinaryMessage(const QByteArray& message) {
  auto* socket = qobject_cast<QWebSocket*>(sender());
  auto it = socket != nullptr ? clients_.find(socket) : clients_.end();
  Request request;
  if (!DecodeRequest(message, &request)) return;
  if (it == clients_.end()) {
    // A sender no longer in the table (it went away meanwhile) controls
    // nothing; its handshake is still heard and, with a valid token, takes
    // control from everybody else.
    if (request.hascontrolrequest()) HandleHandshake(request, socket);
    return;
  }
  const bool in_control = it->second.in_control;
  if (request.hascontrolrequest()) {
    HandleHandshake(request, socket);
  } else if (request.hasswitchdevicerequest()) {
    if (in_control) ForwardToBridge(request, kForwardSwitch);
  } else if (request.hasheartbeatrequest()) {
    // Open to every client: any client's heartbeat is answered and keeps
    // the controlling client's control alive.
    HandleHeartbeat(socket);
  } else if (request.haspresetupdaterequest()) {
    if (in_control) ForwardToBridge(request, kForwardPreset);
  } else if (request.hasvaluechangenotify()) {
    if (in_control) ForwardToBridge(request, kForwardValue);
  }
}

void RemoteControlServer::ForwardToBridge(const Request& request, int kind) {
  RemoteControlBridge* bridge = bridge_;
  if (bridge == nullptr) return;
  const quint64 session = control_session_.load();
  QMetaObject::invokeMethod(
      bridge,
      [bridge, request, kind, session] {
        switch (kind) {
          case kForwardSwitch: bridge->HandleSwitchDeviceRequest(request); break;
          case kForwardPreset: bridge->HandlePresetUpdateRequest(request, session); break;
          default: bridge->HandleValueChangeNotify(request); break;
        }
      },
      Qt::QueuedConnection);
}

bool RemoteControlServer::HandleControlRequest(const Request& request, QWebSocket* socket) {
  if (!request.controlrequest().has_token()) {
    LLOGW << "assert failed!";
    return false;
  }
  const std::string& token = request.controlrequest().token();
  const QString text = QString::fromUtf8(token.data(), static_cast<qsizetype>(token.size()));
  AppSettings* settings = AppSettings::Singleton();
  const bool valid = settings->TokenValid(text);
  if (valid) {
    controller_token_ = QByteArray(token.data(), static_cast<qsizetype>(token.size()));
  } else {
    settings->DelToken(text);
  }
  Response response;
  response.set_hascontrolresponse(true);
  response.mutable_controlresponse()->set_success(valid);
  if (!valid) response.mutable_controlresponse()->set_reason(ControlResponse::TOKEN_INVALID);
  // Without a sender there is nobody to answer (a null socket would send
  // to the controlling client).
  if (socket != nullptr) SendMsg(response, socket);
  return valid;
}

void RemoteControlServer::HandleHandshake(const Request& request, QWebSocket* socket) {
  if (!HandleControlRequest(request, socket)) return;
  std::vector<QWebSocket*> others;
  for (auto& entry : clients_) {
    if (entry.second.in_control && entry.first != socket) {
      entry.second.in_control = false;
      others.push_back(entry.first);
    }
  }
  for (QWebSocket* other : others) SendConnectionInfoToWeb(other);
  auto it = clients_.find(socket);
  if (it == clients_.end()) {
    if (socket != nullptr) {
      LLOGW << "control request from unknown client:" << static_cast<const void*>(socket);
    } else {
      LLOGW << "control request from unknown client:null";
    }
    SetControllingClient(nullptr);
    return;
  }
  it->second.authenticated = true;
  SetControllingClient(socket);
  const quint64 session = control_session_.load();
  if (RemoteControlBridge* bridge = bridge_) {
    QMetaObject::invokeMethod(
        bridge, [bridge, session] { bridge->SendControlSnapshot(session); }, Qt::QueuedConnection);
  }
  if (controller_present_) {
    emit toSetWebControl(true, false, false);
    RestartHeartbeat();
  }
}

void RemoteControlServer::HandleHeartbeat(QWebSocket* socket) {
  Response response;
  response.set_hasheartbeatresponse(true);
  response.mutable_heartbeatresponse();
  SendMsg(response, socket);
  RestartHeartbeat();
}

void RemoteControlServer::RestartHeartbeat() {
  heartbeat_timer_->stop();
  heartbeat_timer_->start();
}

void RemoteControlServer::OnHeartbeatTimeout() {
  LLOGV << "heartbeat timer timeout!";
  if (QWebSocket* socket = ControllingClient()) {
    clients_.erase(socket);
    SetControllingClient(nullptr);
    socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
  }
  heartbeat_timer_->stop();
  if (controller_present_) emit toSetWebControl(false, false, false);
}

}  // namespace Rureva
