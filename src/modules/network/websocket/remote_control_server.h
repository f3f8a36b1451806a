#pragma once

// The remote-control server: lets a phone browser on the local network
// control the active camera over a WebSocket carrying protobuf envelopes,
// and serves the control page: through a local proxy of its page host, or,
// when no page host is set, the page that comes with the application.
//
// The server and everything it owns live on a thread of their own. It
// keeps the network side: the listeners, the client table with the one
// controlling client, the control handshake, the heartbeat and the page
// proxy. Everything that reads or changes the application's camera state
// runs on the main thread in RemoteControlBridge; the two hand requests and
// serialised answers to each other through queued calls.

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class QHostAddress;
class QNetworkAccessManager;
class QTcpServer;
class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketCorsAuthenticator;
class QWebSocketServer;
class Request;
class Response;

namespace Rureva {

class RemoteControlBridge;

// What the server accepts at most; beyond these a peer is refused or cut off.
struct RemoteControlLimits {
  // WebSocket connections at a time, handshakes included.
  static constexpr int kMaxClients = 16;
  // One binary message and one frame of a client.
  static constexpr quint64 kMaxMessageBytes = 64 * 1024;
  static constexpr quint64 kMaxFrameBytes = 64 * 1024;
  // Bytes sent to one client that it has not taken yet; a client that stops
  // reading is cut off when this is exceeded.
  static constexpr qint64 kMaxPendingSendBytes = 32 * 1024 * 1024;
  // The WebSocket opening handshake, and the time a client may stay
  // connected without presenting a valid token.
  static constexpr int kHandshakeTimeoutMs = 10000;
  static constexpr int kAuthenticationDeadlineMs = 30000;
  // While every place is taken, a connection without a token is safe for
  // this long from newcomers of other addresses that come as seldom as its
  // own, time enough to present it.
  static constexpr int kTokenGraceMs = 3000;
  // Page-proxy connections at a time, the size of a request head and the
  // time its head may take to arrive, and the size of an upstream answer.
  static constexpr int kMaxHttpConnections = 32;
  static constexpr int kMaxHttpHeadBytes = 16 * 1024;
  static constexpr int kHttpHeadTimeoutMs = 10000;
  static constexpr qint64 kMaxUpstreamBytes = 32 * 1024 * 1024;
  // Attempts to bind the listeners before the server gives up.
  static constexpr int kMaxListenAttempts = 20;
};

class RemoteControlServer : public QObject {
  Q_OBJECT

 public:
  using AddressSource = std::function<QStringList()>;
  // One listen at port 0 on the address: the port the system handed out, 0
  // when it could not listen.
  using PortProbe = std::function<quint16(const QHostAddress&)>;

  // The remote-control page's folder on the page host; the proxy serves
  // nothing outside it.
  static constexpr const char* kPagePath = "/v3/veyra/";

  explicit RemoteControlServer(QObject* parent = nullptr);
  ~RemoteControlServer() override;

  // Set on the creating thread before the server's thread starts. The
  // bridge outlives the server's thread. Whether a camera controller takes
  // the server's control reports (toSetWebControl); cleared from the main
  // thread when the controller goes.
  void SetCameraControllerPresent(bool present) { controller_present_ = present; }
  void SetBridge(RemoteControlBridge* bridge) { bridge_ = bridge; }
  // Where the advertised addresses come from (GetIPList by default).
  void SetAddressSource(AddressSource source);
  // Where the listeners' ports come from (the system's choice by default).
  void SetPortProbe(PortProbe probe);
  void SetHeartbeatIntervalMs(int ms);
  void SetAuthenticationDeadlineMs(int ms);
  void SetUpstreamTimeoutMs(int ms);
  // --- server thread
  // The heartbeat's interval, and the milliseconds left until it drops the
  // controlling client; -1 while it is stopped.
  int HeartbeatIntervalMs() const;
  int HeartbeatRemainingMs() const;

  // --- any thread
  // "ip=<address>&" for each advertised address, then "port=<port>".
  QString GetServerInfo() const;
  // The page proxy's port; 0 while the proxy does not listen.
  quint16 GetLocalHttpPort() const;
  quint16 GetWebSocketPort() const;
  // The user cut the phone off in the application.
  void DisconnectLink();
  bool HasController() const { return has_controller_.load(); }
  // Sends a serialised Response to the controlling client. With a non-zero
  // session, only while the client that took control in that handshake
  // still holds it; with 0, to whoever holds control.
  void PostToController(const QByteArray& bytes, quint64 session);
  // A number of the controlling session that is current, 0 when none.
  quint64 ControlSession() const { return control_session_.load(); }

  // The machine's IPv4 addresses other than loopback and broadcast, in
  // ascending text order; VEYRA_REMOTE_ADDRESS names a single address
  // instead.
  static QStringList GetIPList();
  // A free port of 1024 or above on `address`, asking `probe` (the system
  // when empty) again while it hands out a lower one; 0 when none can be had.
  static quint16 GetAvailablePort(const QHostAddress& address, const PortProbe& probe = PortProbe());
  // Serialises a response for sending; false (logged) when it is too large
  // or cannot be serialised.
  static bool SerializeResponse(const Response& response, QByteArray* out);

  // Token text of a request's log line with the token hidden.
  static std::string RequestLogText(const Request& request);
  // Reads one binary message of a client into `request` and logs it; false
  // (logged) when it is not a request.
  static bool DecodeRequest(const QByteArray& message, Request* request);

 public slots:
  void runServer();
  void onNewConnection();
  void socketDisconnected();
  void onActiveDisconnectClient();
  void onHttpNewConnection();
  void processBinaryMessage(const QByteArray& message);
  void debugTest(const QString& info);

 signals:
  void serverReady();
  void activeDisconnectClient();
  void closed();
  // For the camera controller's signal of the same name: a client gained
  // control (true, false, false), the controlling client's connection
  // dropped (false, true, false), the user cut it off (false, true, true),
  // the heartbeat timed out (false, false, false).
  void toSetWebControl(bool control, bool manual_disconnect, bool button_click);

 private:
  struct Client {
    bool in_control = false;
    // Presented a valid token at least once.
    bool authenticated = false;
    qint64 queued_bytes = 0;
    qint64 written_bytes = 0;
    // Stopped reading and is being cut off: nothing more is sent to it.
    bool cut_off = false;
    // When the connection was accepted, counted across connections, and
    // its steady-clock time in milliseconds.
    quint64 order = 0;
    qint64 arrived_ms = 0;
  };

  // --- listening
  void CloseListeners();
  bool ListenWebSocket();
  void ListenHttp();
  void AcceptWebSocketConnections(QTcpServer* listener);
  bool GiveWayToNewcomer(const QString& newcomer);
  void CheckOrigin(QWebSocketCorsAuthenticator* authenticator);
  void UpdateAllowedOrigins();

  // --- clients and sending
  QWebSocket* ControllingClient() const;
  void SetControllingClient(QWebSocket* socket);
  void SendMsg(const Response& response, QWebSocket* socket);
  void SendBytes(QWebSocket* socket, const QByteArray& bytes);
  void SendConnectionInfoToWeb(QWebSocket* socket);
  void DeliverToController(const QByteArray& bytes, quint64 session);
  void OnHeartbeatTimeout();
  void RestartHeartbeat();

  // --- requests
  bool HandleControlRequest(const Request& request, QWebSocket* socket);
  void HandleHandshake(const Request& request, QWebSocket* socket);
  void HandleHeartbeat(QWebSocket* socket);
  void ForwardToBridge(const Request& request, int kind);

  // --- page proxy
  void OnHttpReadyRead(QTcpSocket* socket);
  bool HostAllowed(const QString& host) const;
  static bool TargetInsidePage(const QString& target);
  void ProxyRemotePage(QObject* socket, const QByteArray& method, const QString& target,
                       const QString& local_origin) const;
  // The page that comes with the application, for when no page host is set.
  void ServeBuiltInPage(QObject* socket, const QByteArray& method, const QString& target) const;
  void RewriteProxyResponseBody(const QString& local_origin, QByteArray* body, const QByteArray& content_type) const;
  void WriteHttpResponse(QObject* socket, int status, const QByteArray& body, const QByteArray& content_type,
                         bool write_body) const;
  QString PageHost() const;

  QWebSocketServer* web_socket_server_ = nullptr;
  std::vector<QTcpServer*> ws_listeners_;
  std::vector<QTcpServer*> http_listeners_;
  QNetworkAccessManager* network_ = nullptr;
  std::map<QWebSocket*, Client> clients_;
  // Connections whose WebSocket handshake is still under way.
  std::vector<QPointer<QTcpSocket>> handshaking_;
  QTimer* heartbeat_timer_ = nullptr;
  QByteArray controller_token_;
  bool fixed_port_ = false;
  int open_http_connections_ = 0;
  int auth_deadline_ms_ = RemoteControlLimits::kAuthenticationDeadlineMs;
  int refused_connections_ = 0;
  int gave_way_connections_ = 0;
  // Connections each address opened lately, each counted 1 when it came
  // and fading over ten seconds; when the address was last counted.
  struct Arrivals {
    double recent = 0.0;
    qint64 at_ms = 0;
  };
  double CountArrival(const QString& address);
  double RecentArrivals(const QString& address) const;
  std::map<QString, Arrivals> arrivals_;
  quint64 next_connection_order_ = 0;
  int upstream_timeout_ms_ = 10000;
  QSet<QString> allowed_origins_;
  AddressSource address_source_;
  PortProbe port_probe_;

  // Read by the main thread while the server thread writes them.
  mutable std::mutex info_mutex_;
  QStringList addresses_;
  quint16 ws_port_ = 0;
  std::atomic<quint16> http_port_{0};

  std::atomic<bool> has_controller_{false};
  std::atomic<quint64> control_session_{0};
  quint64 next_session_ = 0;

  std::atomic<bool> controller_present_{false};
  RemoteControlBridge* bridge_ = nullptr;
};

}  // namespace Rureva
