// The server's network side against a WebSocket client that is not ours
// (Python's websockets): connections and their count, the Origin check, the
// token handshake, the heartbeat and its time-out, the disconnect button,
// the caps on clients and messages, and where the server listens.

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonArray>
#include <QtCore/QSet>
#include <QtCore/QThread>
#include <QtNetwork/QTcpServer>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <tuple>
#include <vector>

#include "WebTransport.pb.h"
#include "llog/log_capture.h"
#include "modules/network/websocket/remote_control_server.h"
#include "remote_test_support.h"
#include "settings/app_settings.h"

namespace {

using remote_test::ControlRequestOf;
using remote_test::HeartbeatRequestOf;
using remote_test::ValueChangeOf;
using remote_test::Phone;
using remote_test::StoredToken;
using remote_test::WaitUntil;
using Rureva::RemoteControlLimits;
using Rureva::RemoteControlServer;

using WebControl = std::tuple<bool, bool, bool>;

// A server on its own thread without a camera controller's bridge, on
// loopback; the control reports it would give the controller are recorded.
class RemoteServerTest : public ::testing::Test {
 protected:
  void SetUp() override { Start({"127.0.0.1"}); }
  void TearDown() override { Stop(); }

  // A heartbeat interval of 0 keeps the server's own.
  void Start(const QStringList& addresses, int heartbeat_ms = 0, int auth_deadline_ms = 30000,
             bool wait_ready = true) {
    server_ = new RemoteControlServer();
    server_->SetAddressSource([addresses] { return addresses; });
    if (port_probe_) server_->SetPortProbe(port_probe_);
    if (heartbeat_ms > 0) server_->SetHeartbeatIntervalMs(heartbeat_ms);
    server_->SetAuthenticationDeadlineMs(auth_deadline_ms);
    server_->SetCameraControllerPresent(true);
    recorder_ = std::make_unique<QObject>();
    QObject::connect(server_, &RemoteControlServer::toSetWebControl, recorder_.get(),
                     [this](bool a, bool b, bool c) { reports_.emplace_back(a, b, c); });
    QObject::connect(server_, &RemoteControlServer::serverReady, recorder_.get(), [this] { ++ready_; });
    thread_ = std::make_unique<QThread>();
    server_->moveToThread(thread_.get());
    QObject::connect(thread_.get(), &QThread::started, server_, &RemoteControlServer::runServer);
    QObject::connect(thread_.get(), &QThread::finished, server_, &QObject::deleteLater);
    thread_->start();
    if (wait_ready) ASSERT_TRUE(WaitUntil([&] { return ready_ > 0; }));
  }
  void Stop() {
    if (!thread_) return;
    thread_->quit();
    thread_->wait();
    thread_.reset();
    recorder_.reset();
    server_ = nullptr;
    ready_ = 0;
    reports_.clear();
  }

  QString Url() const { return QStringLiteral("ws://127.0.0.1:%1/").arg(server_->GetWebSocketPort()); }
  QString Origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_->GetLocalHttpPort()); }

  // Connects `id` and takes its connection notification.
  QJsonObject Join(Phone& phone, const QString& id) {
    const QJsonObject connected = phone.Connect(id, Url(), Origin());
    EXPECT_TRUE(connected.value("ok").toBool()) << QJsonDocument(connected).toJson().toStdString();
    return phone.RecvUntil(id, "hasConnectionNotify").value("response").toObject();
  }
  // Takes control with a fresh token; the control answer.
  QJsonObject TakeControl(Phone& phone, const QString& id, const QString& token = QString()) {
    phone.Send(id, ControlRequestOf(token.isEmpty() ? StoredToken() : token));
    return phone.RecvUntil(id, "hasControlResponse").value("response").toObject().value("controlResponse").toObject();
  }

  // Milliseconds until the heartbeat drops the holder, read on the server's
  // thread; -1 while it is stopped.
  int HeartbeatRemaining() {
    int ms = 0;
    QMetaObject::invokeMethod(
        server_, [&] { ms = server_->HeartbeatRemainingMs(); }, Qt::BlockingQueuedConnection);
    return ms;
  }

  // Where the next Start's server takes its ports from; the system's choice
  // when empty.
  RemoteControlServer::PortProbe port_probe_;
  RemoteControlServer* server_ = nullptr;
  std::unique_ptr<QThread> thread_;
  std::unique_ptr<QObject> recorder_;
  std::vector<WebControl> reports_;
  int ready_ = 0;
};

QByteArray ToJson(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// Lets `ms` pass with events processed: pacing, not waiting for a condition.
void Pause(int ms) { WaitUntil([] { return false; }, ms); }

TEST_F(RemoteServerTest, EachNewcomerAloneLearnsTheNumberOfClients) {
  Phone phone;
  const QJsonObject first = Join(phone, "a").value("connectionNotify").toObject();
  EXPECT_EQ(first.value("connectNum").toInt(), 1);
  EXPECT_FALSE(first.value("inControl").toBool());
  const QJsonObject second = Join(phone, "b").value("connectionNotify").toObject();
  EXPECT_EQ(second.value("connectNum").toInt(), 2);
  EXPECT_EQ(phone.Recv("a", 0.5).value("error").toString(), "timeout");
  EXPECT_TRUE(reports_.empty());
}

TEST_F(RemoteServerTest, OnlyThePagesOwnOriginsMayConnect) {
  // With page hosts set, their TLS origins may connect as well.
  Rureva::AppSettings* settings = Rureva::AppSettings::Singleton();
  settings->setRemotePageHost("remote.veyra.corvana.com");
  settings->setRemotePageTestHost("remote-test.veyra.corvana.com");
  Stop();
  Start({"127.0.0.1"});
  settings->setRemotePageHost(QString());
  settings->setRemotePageTestHost(QString());
  const QString http_port = QString::number(server_->GetLocalHttpPort());
  const QString ws_port = QString::number(server_->GetWebSocketPort());
  struct Case {
    QString origin;  // null: no Origin header
    bool allowed;
  };
  const std::vector<Case> cases = {
      {QString(), false},
      {"http://evil.example", false},
      {"http://127.0.0.1:" + ws_port, false},
      {"http://127.0.0.2:" + http_port, false},
      {"https://127.0.0.1:" + http_port, false},
      {"http://127.0.0.1:" + http_port, true},
      {"http://remote.veyra.corvana.com", false},
      {"https://remote.veyra.corvana.com", true},
      {"https://remote-test.veyra.corvana.com", true},
  };
  Phone phone;
  int n = 0;
  // More refusals than the server has places: a refused handshake leaves
  // no place taken.
  std::vector<Case> attempts;
  for (int round = 0; round < 4; ++round) {
    for (const Case& c : cases) {
      if (!c.allowed) attempts.push_back(c);
    }
  }
  for (const Case& c : cases) {
    if (c.allowed) attempts.push_back(c);
  }
  for (const Case& c : attempts) {
    const QString id = QString::number(n++);
    const QJsonObject result = phone.Connect(id, Url(), c.origin);
    EXPECT_EQ(result.value("ok").toBool(), c.allowed) << c.origin.toStdString() << " " << ToJson(result).toStdString();
    if (!c.allowed) {
      EXPECT_EQ(result.value("status").toInt(), 403) << c.origin.toStdString();
    }
  }
}

TEST_F(RemoteServerTest, TokensDecideControlAndInvalidOnesAreForgotten) {
  Rureva::AppSettings* settings = Rureva::AppSettings::Singleton();
  struct Case {
    QString token;
    bool accepted;
    const char* what;
  };
  const QString day_old = StoredToken(86400);
  const std::vector<Case> cases = {
      // Not 86399: the check may fall into the next second.
      {StoredToken(86395), true, "a token added just under a day ago"},
      {day_old, false, "a token added 86400 s ago"},
      {StoredToken(-120), false, "a token from the future"},
      {"not-a-stored-token", false, "a token never issued"},
      {day_old.left(29), false, "a stored token's prefix"},
  };
  Phone phone;
  Join(phone, "a");
  for (const Case& c : cases) {
    const QJsonObject answer = TakeControl(phone, "a", c.token);
    EXPECT_EQ(answer.value("success").toBool(), c.accepted) << c.what;
    if (!c.accepted) {
      EXPECT_EQ(answer.value("reason").toString(), "TOKEN_INVALID") << c.what;
      EXPECT_FALSE(settings->TokenValid(c.token)) << c.what;
    }
  }
  // A refused token is gone for good: the expired one stays refused.
  EXPECT_FALSE(TakeControl(phone, "a", day_old).value("success").toBool());
}

TEST_F(RemoteServerTest, AValidTokenTakesControlFromTheHolder) {
  Phone phone;
  Join(phone, "a");
  Join(phone, "b");
  ASSERT_TRUE(TakeControl(phone, "a").value("success").toBool());
  ASSERT_TRUE(WaitUntil([&] { return reports_.size() == 1; }));
  EXPECT_EQ(reports_[0], WebControl(true, false, false));
  ASSERT_TRUE(TakeControl(phone, "b").value("success").toBool());
  const QJsonObject lost = phone.RecvUntil("a", "hasConnectionNotify").value("response").toObject();
  EXPECT_FALSE(lost.value("connectionNotify").toObject().value("inControl").toBool());
  EXPECT_EQ(lost.value("connectionNotify").toObject().value("connectNum").toInt(), 2);
  // A wrong token from the holder changes nothing: it keeps answering its heartbeats.
  EXPECT_FALSE(TakeControl(phone, "b", "wrong").value("success").toBool());
  phone.Send("b", HeartbeatRequestOf());
  EXPECT_TRUE(phone.RecvUntil("b", "hasHeartbeatResponse").value("ok").toBool());
}

// A handshake from a sender that is no longer in the client table (here
// none at all) is still heard: a wrong token changes nothing, a valid one
// takes control from the holder, and then nobody is in control.
TEST_F(RemoteServerTest, AHandshakeFromASenderOutsideTheTableTakesControlFromEverybody) {
  Phone phone;
  Join(phone, "holder");
  ASSERT_TRUE(TakeControl(phone, "holder").value("success").toBool());
  ASSERT_TRUE(WaitUntil([&] { return reports_.size() == 1; }));
  const auto from_nobody = [this](const QString& token) {
    Request request;
    request.set_hascontrolrequest(true);
    request.mutable_controlrequest()->set_token(token.toStdString());
    const QByteArray bytes = QByteArray::fromStdString(request.SerializeAsString());
    RemoteControlServer* server = server_;
    QMetaObject::invokeMethod(server, [server, bytes] { server->processBinaryMessage(bytes); }, Qt::QueuedConnection);
  };

  from_nobody(QStringLiteral("wrong"));
  for (const QJsonValue& v : phone.Drain("holder", 1.0)) {
    EXPECT_FALSE(v.toObject().value("hasConnectionNotify").toBool()) << "a wrong token moved control";
  }

  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  from_nobody(StoredToken());
  const QJsonObject lost = phone.RecvUntil("holder", "hasConnectionNotify").value("response").toObject();
  EXPECT_FALSE(lost.value("connectionNotify").toObject().value("inControl").toBool());
  // The controller was not told of a new holder.
  Pause(500);
  EXPECT_EQ(reports_.size(), 1u);
  const std::string logged = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("control request from unknown client:null"), std::string::npos) << logged;
}

// Only a client that was in control is told it lost control: a bystander
// never is, and a holder taking control again tells nobody.
TEST_F(RemoteServerTest, OnlyTheHolderIsToldWhenControlMoves) {
  Phone phone;
  Join(phone, "a");
  Join(phone, "b");
  Join(phone, "c");
  auto connection_notices = [&](const QString& id) {
    int n = 0;
    for (const QJsonValue& v : phone.Drain(id, 1.0)) {
      if (v.toObject().value("hasConnectionNotify").toBool()) ++n;
    }
    return n;
  };
  ASSERT_TRUE(TakeControl(phone, "a").value("success").toBool());
  for (const char* id : {"a", "b", "c"}) phone.Drain(id, 0.5);
  ASSERT_TRUE(TakeControl(phone, "b").value("success").toBool());
  EXPECT_EQ(connection_notices("a"), 1);
  EXPECT_EQ(connection_notices("c"), 0);
  ASSERT_TRUE(TakeControl(phone, "b").value("success").toBool());
  EXPECT_EQ(connection_notices("a"), 0);
  EXPECT_EQ(connection_notices("b"), 0);
  EXPECT_EQ(connection_notices("c"), 0);
}

TEST_F(RemoteServerTest, NothingButTheHeartbeatIsServedBeforeAValidToken) {
  Phone phone;
  Join(phone, "a");
  // The heartbeat is open to every client.
  phone.Send("a", HeartbeatRequestOf());
  EXPECT_TRUE(phone.RecvUntil("a", "hasHeartbeatResponse").value("ok").toBool());
  phone.Send("a", QJsonObject{{"hasControlRequest", true}});
  phone.Send("a", remote_test::ValueChangeOf("S", "PARAM_HDR", "1"));
  phone.Command({{"op", "send_text"}, {"id", "a"}, {"text", "hello"}});
  EXPECT_TRUE(phone.Drain("a", 1.0).isEmpty());
  ASSERT_TRUE(TakeControl(phone, "a").value("success").toBool());
  phone.Send("a", HeartbeatRequestOf());
  EXPECT_TRUE(phone.RecvUntil("a", "hasHeartbeatResponse").value("ok").toBool());
}

TEST_F(RemoteServerTest, TheHeartbeatKeepsControlAndItsSilenceEndsIt) {
  constexpr int kIntervalMs = 3000;
  Stop();
  Start({"127.0.0.1"}, kIntervalMs);
  Phone phone;
  Join(phone, "holder");
  Join(phone, "other");
  ASSERT_TRUE(TakeControl(phone, "holder").value("success").toBool());
  // Heartbeats keep the holder for three intervals and more.
  QElapsedTimer alive;
  alive.start();
  while (alive.elapsed() < 3 * kIntervalMs) {
    phone.Send("holder", HeartbeatRequestOf());
    ASSERT_TRUE(phone.RecvUntil("holder", "hasHeartbeatResponse").value("ok").toBool());
    Pause(kIntervalMs / 6);
  }
  // Another client's heartbeats are answered too and keep the silent
  // holder in control.
  QElapsedTimer others;
  others.start();
  QElapsedTimer silent;
  while (others.elapsed() < 3 * kIntervalMs) {
    silent.start();
    phone.Send("other", HeartbeatRequestOf());
    ASSERT_TRUE(phone.RecvUntil("other", "hasHeartbeatResponse").value("ok").toBool());
    Pause(kIntervalMs / 6);
  }
  EXPECT_EQ(reports_, (std::vector<WebControl>{{true, false, false}})) << "the holder was kept";
  // One interval after the last heartbeat of any client the holder is closed
  // with a normal closure.
  const QJsonObject closed = phone.WaitClosed("holder", 20);
  EXPECT_GE(silent.elapsed(), kIntervalMs * 9 / 10);
  EXPECT_TRUE(closed.value("ok").toBool()) << ToJson(closed).toStdString();
  EXPECT_EQ(closed.value("code").toInt(), 1000);
  EXPECT_EQ(closed.value("reason").toString(), "");
  ASSERT_TRUE(WaitUntil([&] { return reports_.size() >= 2; }));
  // The closed holder's disconnection reports nothing more.
  Pause(500);
  EXPECT_EQ(reports_, (std::vector<WebControl>{{true, false, false}, {false, false, false}}));
  // The other client stays connected and may take control.
  ASSERT_TRUE(TakeControl(phone, "other").value("success").toBool());
}

// The heartbeat runs three minutes from the handshake and from each beat;
// the holder's drop leaves it running, the disconnect button stops it.
TEST_F(RemoteServerTest, TheHeartbeatRunsThreeMinutesFromTheHandshakeAndFromEachBeat) {
  constexpr int kThreeMinutesMs = 180000;
  // Generous for a loaded machine: the reads are a few milliseconds apart.
  constexpr int kSlackMs = 15000;
  int interval = 0;
  QMetaObject::invokeMethod(
      server_, [&] { interval = server_->HeartbeatIntervalMs(); }, Qt::BlockingQueuedConnection);
  EXPECT_EQ(interval, kThreeMinutesMs);
  EXPECT_EQ(HeartbeatRemaining(), -1);
  Phone phone;
  Join(phone, "a");
  EXPECT_EQ(HeartbeatRemaining(), -1) << "a connection alone starts nothing";
  ASSERT_TRUE(TakeControl(phone, "a").value("success").toBool());
  const int after_handshake = HeartbeatRemaining();
  EXPECT_GT(after_handshake, kThreeMinutesMs - kSlackMs);
  // A coarse timer may move its end by up to 5 %.
  EXPECT_LE(after_handshake, kThreeMinutesMs * 105 / 100);
  Pause(2000);
  const int before_beat = HeartbeatRemaining();
  EXPECT_LE(before_beat, after_handshake - 1500);
  phone.Send("a", HeartbeatRequestOf());
  ASSERT_TRUE(phone.RecvUntil("a", "hasHeartbeatResponse").value("ok").toBool());
  const int after_beat = HeartbeatRemaining();
  EXPECT_GT(after_beat, before_beat) << "the beat started the interval anew";
  EXPECT_GT(after_beat, kThreeMinutesMs - kSlackMs);
  // The holder's connection drops: the heartbeat goes on.
  phone.Close("a");
  ASSERT_TRUE(WaitUntil([&] { return reports_.size() == 2; }));
  EXPECT_NE(HeartbeatRemaining(), -1);
  // The button with nobody in control only stops it.
  server_->DisconnectLink();
  EXPECT_TRUE(WaitUntil([&] { return HeartbeatRemaining() == -1; }, 5000));
  // With a holder the button stops it as well.
  Join(phone, "b");
  ASSERT_TRUE(TakeControl(phone, "b").value("success").toBool());
  EXPECT_NE(HeartbeatRemaining(), -1);
  server_->DisconnectLink();
  ASSERT_TRUE(WaitUntil([&] { return reports_.size() == 4; }));
  EXPECT_EQ(HeartbeatRemaining(), -1);
  EXPECT_EQ(reports_.back(), WebControl(false, true, true));
}

// A holder that never beats is dropped one interval after its handshake;
// each time-out stops the heartbeat, and one that finds nobody in control
// (the holder's connection dropped) still reports the end of web control.
TEST_F(RemoteServerTest, ASilentHolderIsDroppedOneIntervalAfterItsHandshakeAndTheHeartbeatStops) {
  constexpr int kIntervalMs = 2000;
  Stop();
  Start({"127.0.0.1"}, kIntervalMs);
  Phone phone;
  Join(phone, "holder");
  QElapsedTimer since_request;
  since_request.start();
  ASSERT_TRUE(TakeControl(phone, "holder").value("success").toBool());
  const QJsonObject closed = phone.WaitClosed("holder", 30);
  const qint64 held_ms = since_request.elapsed();
  ASSERT_TRUE(closed.value("ok").toBool()) << ToJson(closed).toStdString();
  EXPECT_EQ(closed.value("code").toInt(), 1000);
  // Not before the interval (coarse timers may fire 5 % early), and the
  // upper bound only says it came.
  EXPECT_GE(held_ms, kIntervalMs * 9 / 10);
  ASSERT_TRUE(WaitUntil([&] { return reports_.size() >= 2; }));
  // Stopped: further intervals pass without another report.
  Pause(3 * kIntervalMs);
  EXPECT_EQ(reports_, (std::vector<WebControl>{{true, false, false}, {false, false, false}}));

  // A new holder's connection drops before its interval ends; the heartbeat
  // keeps running, times out with nobody in control and stops.
  Join(phone, "second");
  ASSERT_TRUE(TakeControl(phone, "second").value("success").toBool());
  phone.Close("second");
  ASSERT_TRUE(WaitUntil([&] { return reports_.size() >= 5; }, 10 * kIntervalMs));
  Pause(3 * kIntervalMs);
  EXPECT_EQ(reports_, (std::vector<WebControl>{{true, false, false},
                                               {false, false, false},
                                               {true, false, false},
                                               {false, true, false},
                                               {false, false, false}}));
}

TEST_F(RemoteServerTest, TheDisconnectButtonRevokesTheTokenAndADropDoesNot) {
  Rureva::AppSettings* settings = Rureva::AppSettings::Singleton();
  Phone phone;
  // Nobody in control: nothing happens.
  server_->DisconnectLink();
  Join(phone, "a");
  const QString kept = StoredToken();
  ASSERT_TRUE(TakeControl(phone, "a", kept).value("success").toBool());
  phone.Close("a");
  ASSERT_TRUE(WaitUntil([&] { return reports_.size() == 2; }));
  EXPECT_EQ(reports_[1], WebControl(false, true, false));
  EXPECT_TRUE(settings->TokenValid(kept));
  Join(phone, "a2");
  ASSERT_TRUE(TakeControl(phone, "a2", kept).value("success").toBool());

  server_->DisconnectLink();
  const QJsonObject answer = phone.RecvUntil("a2", "hasControlResponse").value("response").toObject();
  EXPECT_FALSE(answer.value("controlResponse").toObject().value("success").toBool());
  EXPECT_EQ(answer.value("controlResponse").toObject().value("reason").toString(), "ACTIVE_DISCONNECT");
  EXPECT_TRUE(phone.WaitClosed("a2").value("ok").toBool());
  ASSERT_TRUE(WaitUntil([&] { return reports_.size() == 4; }));
  EXPECT_EQ(reports_[3], WebControl(false, true, true));
  EXPECT_FALSE(settings->TokenValid(kept));
}

TEST_F(RemoteServerTest, ClientsAreCappedAndAFreedPlaceCanBeTaken) {
  Phone phone;
  for (int i = 0; i < RemoteControlLimits::kMaxClients; ++i) Join(phone, QString::number(i));
  // Every place is held by a client without a token: the oldest one makes
  // room for the newcomer.
  ASSERT_TRUE(phone.Connect("extra", Url(), Origin()).value("ok").toBool());
  EXPECT_TRUE(phone.RecvUntil("extra", "hasConnectionNotify").value("ok").toBool());
  EXPECT_TRUE(phone.Command({{"op", "wait_closed"}, {"id", "0"}, {"timeout", 30}}).value("ok").toBool());
  // Once every client has shown a valid token, none gives way: a newcomer
  // is refused until one of them leaves.
  for (int i = 1; i < RemoteControlLimits::kMaxClients; ++i) {
    ASSERT_TRUE(TakeControl(phone, QString::number(i)).value("success").toBool()) << i;
  }
  ASSERT_TRUE(TakeControl(phone, "extra").value("success").toBool());
  const QJsonObject refused = phone.Connect("late", Url(), Origin());
  EXPECT_FALSE(refused.value("ok").toBool()) << ToJson(refused).toStdString();
  phone.Close("1");
  ASSERT_TRUE(WaitUntil([&] { return phone.Connect("late", Url(), Origin()).value("ok").toBool(); }));
  EXPECT_TRUE(phone.RecvUntil("late", "hasConnectionNotify").value("ok").toBool());
  // The holder kept its place through all of it.
  phone.Send("extra", HeartbeatRequestOf());
  EXPECT_TRUE(phone.RecvUntil("extra", "hasHeartbeatResponse").value("ok").toBool());
}

// Two connections of one address whose handshakes overlap are told apart:
// the one that completes first takes nothing of the other, which completes
// its own handshake after the first has gone and is served.
TEST_F(RemoteServerTest, OverlappingHandshakesOfOneAddressStayApart) {
  Phone phone;
  ASSERT_TRUE(phone.Command({{"op", "tcp_open"}, {"id", "slow"}, {"url", Url()}}).value("ok").toBool());
  EXPECT_EQ(Join(phone, "quick").value("connectionNotify").toObject().value("connectNum").toInt(), 1);
  phone.Close("quick");
  const QJsonObject connected =
      phone.Command({{"op", "connect"}, {"id", "slow"}, {"url", Url()}, {"origin", Origin()}, {"over_tcp", true}});
  ASSERT_TRUE(connected.value("ok").toBool()) << ToJson(connected).toStdString();
  const QJsonObject notice = phone.RecvUntil("slow", "hasConnectionNotify");
  ASSERT_TRUE(notice.value("ok").toBool()) << ToJson(notice).toStdString();
  EXPECT_EQ(notice.value("response").toObject().value("connectionNotify").toObject().value("connectNum").toInt(), 1);
  phone.Send("slow", HeartbeatRequestOf());
  EXPECT_TRUE(phone.RecvUntil("slow", "hasHeartbeatResponse").value("ok").toBool());
}

// While every place is taken, the grace of a connection without a token
// runs from when it arrived, not from when its handshake completed: one
// whose handshake took longer than the grace gives way to a newcomer at once.
TEST_F(RemoteServerTest, AConnectionsGraceRunsFromItsArrivalNotItsHandshake) {
  Phone phone;
  for (int i = 0; i + 1 < RemoteControlLimits::kMaxClients; ++i) {
    Join(phone, QString::number(i));
    ASSERT_TRUE(TakeControl(phone, QString::number(i)).value("success").toBool()) << i;
  }
  ASSERT_TRUE(phone.Command({{"op", "tcp_open"}, {"id", "slow"}, {"url", Url()}, {"source", "127.0.0.2"}})
                  .value("ok").toBool());
  Pause(RemoteControlLimits::kTokenGraceMs + 500);
  const QJsonObject slow =
      phone.Command({{"op", "connect"}, {"id", "slow"}, {"url", Url()}, {"origin", Origin()}, {"over_tcp", true}});
  ASSERT_TRUE(slow.value("ok").toBool()) << ToJson(slow).toStdString();
  const QJsonObject notice = phone.RecvUntil("slow", "hasConnectionNotify").value("response").toObject();
  EXPECT_EQ(notice.value("connectionNotify").toObject().value("connectNum").toInt(), RemoteControlLimits::kMaxClients);
  const QJsonObject newcomer = phone.Command(
      {{"op", "connect"}, {"id", "newcomer"}, {"url", Url()}, {"origin", Origin()}, {"source", "127.0.0.3"}});
  ASSERT_TRUE(newcomer.value("ok").toBool()) << ToJson(newcomer).toStdString();
  EXPECT_TRUE(phone.RecvUntil("newcomer", "hasConnectionNotify").value("ok").toBool());
  EXPECT_TRUE(phone.WaitClosed("slow").value("ok").toBool());
}

// A client that reads what it is sent keeps receiving, however much it is
// sent in all: here more than a client may ever leave unread at a time.
TEST_F(RemoteServerTest, AClientThatReadsReceivesEveryMessageHoweverMuchItIsSentInAll) {
  Phone phone;
  Join(phone, "a");
  ASSERT_TRUE(TakeControl(phone, "a").value("success").toBool());
  Response response;
  response.set_hastoastnotify(true);
  response.mutable_toastnotify()->set_curdeviceserialnum("VY3A000001");
  response.mutable_toastnotify()->set_content(std::string(1 << 20, 't'));
  const QByteArray bytes = QByteArray::fromStdString(response.SerializeAsString());
  const qint64 rounds = RemoteControlLimits::kMaxPendingSendBytes / bytes.size() + 8;
  for (qint64 i = 0; i < rounds; ++i) {
    server_->PostToController(bytes, 0);
    const QJsonObject got = phone.Command({{"op", "recv"}, {"id", "a"}, {"summary", true}, {"timeout", 20}});
    ASSERT_TRUE(got.value("ok").toBool()) << i << " " << ToJson(got).toStdString();
    ASSERT_EQ(got.value("size").toInt(), bytes.size()) << i;
    ASSERT_TRUE(got.value("flags").toArray().contains("hasToastNotify")) << i;
  }
  phone.Send("a", HeartbeatRequestOf());
  EXPECT_TRUE(phone.RecvUntil("a", "hasHeartbeatResponse").value("ok").toBool());
}

TEST_F(RemoteServerTest, OversizedAndMalformedInputIsRefusedAndOthersAreServed) {
  Phone phone;
  Join(phone, "holder");
  ASSERT_TRUE(TakeControl(phone, "holder").value("success").toBool());
  struct Case {
    QJsonObject command;
    int close_code;  // 0: the connection stays open
    const char* what;
  };
  const std::vector<Case> cases = {
      {{{"op", "send_raw"}, {"hex", QString(2 * (RemoteControlLimits::kMaxMessageBytes + 1), QLatin1Char('0'))}},
       1009, "a message over the size cap"},
      {{{"op", "send_raw"}, {"hex", "ffffffff0f"}}, 0, "bytes that are no protobuf message"},
      {{{"op", "send_raw"}, {"hex", "6a00"}}, 0, "a control record without its token"},
      {{{"op", "send_text"}, {"text", "{\"hasHeartbeatRequest\": true}"}}, 0, "a text message"},
      // A frame with a reserved opcode (0x3), unmasked as a client must not send.
      {{{"op", "send_frame"}, {"hex", "8300"}}, 1002, "a frame with a reserved opcode"},
      // A masked frame header that announces 2^40 bytes of payload.
      {{{"op", "send_frame"}, {"hex", "82ff000001000000000000000000"}}, 1009, "a frame announcing a huge payload"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const QString id = QStringLiteral("bad%1").arg(n++);
    Join(phone, id);
    QJsonObject command = c.command;
    command.insert("id", id);
    phone.Command(command);
    if (c.close_code != 0) {
      const QJsonObject closed = phone.WaitClosed(id);
      EXPECT_TRUE(closed.value("ok").toBool()) << c.what;
      EXPECT_EQ(closed.value("code").toInt(), c.close_code) << c.what << " " << ToJson(closed).toStdString();
    } else {
      EXPECT_TRUE(phone.Drain(id, 0.5).isEmpty()) << c.what;
      phone.Send(id, QJsonObject());
      EXPECT_EQ(phone.Recv(id, 0.3).value("error").toString(), "timeout") << c.what;
    }
    phone.Send("holder", HeartbeatRequestOf());
    EXPECT_TRUE(phone.RecvUntil("holder", "hasHeartbeatResponse").value("ok").toBool()) << c.what;
    phone.Close(id);
  }
}

TEST_F(RemoteServerTest, AClientWithoutAValidTokenLosesItsPlace) {
  Stop();
  Start({"127.0.0.1"}, 180000, 1500);
  Phone phone;
  Join(phone, "idle");
  Join(phone, "holder");
  ASSERT_TRUE(TakeControl(phone, "holder").value("success").toBool());
  const QJsonObject closed = phone.WaitClosed("idle", 20);
  EXPECT_TRUE(closed.value("ok").toBool());
  EXPECT_EQ(closed.value("code").toInt(), 1008);
  phone.Send("holder", HeartbeatRequestOf());
  EXPECT_TRUE(phone.RecvUntil("holder", "hasHeartbeatResponse").value("ok").toBool());
  // The holder showed a valid token: its own deadline passes and it stays.
  EXPECT_FALSE(phone.WaitClosed("holder", 3).value("ok").toBool());
}

// The kernel's table of this process's listening TCP sockets: local
// address (hex, as /proc/net/tcp writes it) of each listening port. Other
// programs on the machine may listen on the same port number at other
// addresses, so only sockets whose inode one of our descriptors holds count.
std::vector<std::pair<QString, quint16>> ListeningSockets() {
  QSet<QByteArray> own;
  QDir fds(QStringLiteral("/proc/self/fd"));
  for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
    const QString target = QFile::symLinkTarget(fds.filePath(fd));
    if (target.contains(QLatin1String("socket:[")))
      own.insert(target.section(QLatin1Char('['), 1).section(QLatin1Char(']'), 0, 0).toLatin1());
  }
  std::vector<std::pair<QString, quint16>> out;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    QFile table(QString::fromLatin1(path));
    if (!table.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : table.readAll().split('\n').mid(1)) {
      const QList<QByteArray> fields = line.simplified().split(' ');
      if (fields.size() < 10 || fields[3] != "0A" || !own.contains(fields[9])) continue;
      const QList<QByteArray> local = fields[1].split(':');
      out.emplace_back(QString::fromLatin1(local[0]), static_cast<quint16>(local[1].toUInt(nullptr, 16)));
    }
  }
  return out;
}

TEST_F(RemoteServerTest, ListensOnlyOnTheAdvertisedAddresses) {
  Stop();
  // Two loopback addresses, listed out of text order.
  Start({"127.0.0.2", "127.0.0.10"});
  const quint16 ws = server_->GetWebSocketPort();
  const quint16 http = server_->GetLocalHttpPort();
  EXPECT_EQ(server_->GetServerInfo().toStdString(),
            QStringLiteral("ip=127.0.0.10&ip=127.0.0.2&port=%1").arg(ws).toStdString());
  ASSERT_NE(http, 0);
  for (const quint16 port : {ws, http}) {
    QStringList locals;
    for (const auto& entry : ListeningSockets()) {
      if (entry.second == port) locals << entry.first;
    }
    locals.sort();
    // 127.0.0.10 and 127.0.0.2 in the kernel's little-endian hex; never the
    // wildcard address.
    EXPECT_EQ(locals.join(' ').toStdString(), "0200007F 0A00007F") << port;
  }
  Phone phone;
  const QString origin = QStringLiteral("http://127.0.0.2:%1").arg(http);
  EXPECT_TRUE(phone.Connect("a", QStringLiteral("ws://127.0.0.2:%1/").arg(ws), origin).value("ok").toBool());
  const QJsonObject other = phone.Connect("b", QStringLiteral("ws://127.0.0.1:%1/").arg(ws), origin);
  EXPECT_FALSE(other.value("ok").toBool());
  EXPECT_EQ(other.value("error").toString(), "ConnectionRefusedError") << ToJson(other).toStdString();
}

TEST_F(RemoteServerTest, TheDeveloperHookMovesTheServerToAGivenPort) {
  // A port that is free now, found the way the server finds its own.
  const quint16 wanted = RemoteControlServer::GetAvailablePort(QHostAddress(QStringLiteral("127.0.0.1")));
  ASSERT_GE(wanted, 1024);
  QMetaObject::invokeMethod(server_, [this] { server_->debugTest(QStringLiteral("ip=1.2.3.4&token=x")); });
  QMetaObject::invokeMethod(server_, [this, wanted] {
    server_->debugTest(QStringLiteral("ip=1.2.3.4&port=%1&token=x").arg(wanted));
  });
  ASSERT_TRUE(WaitUntil([&] { return ready_ == 2; }));
  EXPECT_EQ(server_->GetWebSocketPort(), wanted);
  Phone phone;
  EXPECT_EQ(Join(phone, "a").value("connectionNotify").toObject().value("connectNum").toInt(), 1);
  // A port at the very end of the text is read up to the end.
  const quint16 last = RemoteControlServer::GetAvailablePort(QHostAddress(QStringLiteral("127.0.0.1")));
  ASSERT_GE(last, 1024);
  ASSERT_NE(last, wanted);
  QMetaObject::invokeMethod(server_, [this, last] {
    server_->debugTest(QStringLiteral("ip=1.2.3.4&port=%1").arg(last));
  });
  ASSERT_TRUE(WaitUntil([&] { return ready_ == 3; }));
  EXPECT_EQ(server_->GetWebSocketPort(), last);
  EXPECT_TRUE(phone.Connect("b", Url(), Origin()).value("ok").toBool());
  // The text may begin with the port, as it does without addresses.
  const quint16 first = RemoteControlServer::GetAvailablePort(QHostAddress(QStringLiteral("127.0.0.1")));
  ASSERT_GE(first, 1024);
  ASSERT_NE(first, last);
  QMetaObject::invokeMethod(server_, [this, first] { server_->debugTest(QStringLiteral("port=%1").arg(first)); });
  ASSERT_TRUE(WaitUntil([&] { return ready_ == 4; }));
  EXPECT_EQ(server_->GetWebSocketPort(), first);
  // The highest port is taken; one beyond it does not fit and moves
  // nothing.
  {
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 65535)) GTEST_SKIP() << "port 65535 is taken";
  }
  QMetaObject::invokeMethod(server_, [this] { server_->debugTest(QStringLiteral("ip=1.2.3.4&port=65535")); });
  ASSERT_TRUE(WaitUntil([&] { return ready_ == 5; }));
  EXPECT_EQ(server_->GetWebSocketPort(), 65535);
  std::atomic<bool> done{false};
  QMetaObject::invokeMethod(server_, [this, &done] {
    server_->debugTest(QStringLiteral("ip=1.2.3.4&port=65536"));
    done = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  // A readiness it had announced would be queued by now.
  QCoreApplication::processEvents();
  EXPECT_EQ(ready_, 5);
  EXPECT_EQ(server_->GetWebSocketPort(), 65535);
}

// Without an address nothing listens and nobody is told the server is
// ready; a port given by the developer hook changes nothing of that: the
// server listens on its advertised addresses only, so it says its listen
// failed, and never that it listens.
TEST_F(RemoteServerTest, WithoutAnAddressNothingListensEvenOnAGivenPort) {
  Stop();
  const crv::testing::LogCapture log;
  Start({}, 0, 30000, false);
  ASSERT_TRUE(WaitUntil([&] { return log.ContainsAt('W', "assert failed!"); })) << log.Text();
  QCoreApplication::processEvents();
  EXPECT_EQ(ready_, 0);
  const quint16 wanted = RemoteControlServer::GetAvailablePort(QHostAddress(QStringLiteral("127.0.0.1")));
  ASSERT_GE(wanted, 1024);
  std::atomic<bool> done{false};
  QMetaObject::invokeMethod(server_, [this, wanted, &done] {
    server_->debugTest(QStringLiteral("port=%1").arg(wanted));
    done = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(ready_, 0);
  EXPECT_EQ(server_->GetWebSocketPort(), wanted);
  EXPECT_EQ(server_->GetLocalHttpPort(), 0);
  EXPECT_TRUE(log.ContainsAt('W', "listen port " + std::to_string(wanted) + " failed!")) << log.Text();
  EXPECT_FALSE(log.Contains("RemoteControlServer listening on port")) << log.Text();
  EXPECT_FALSE(log.Contains("Local reverse proxy listening on port")) << log.Text();
  for (const char* address : {"127.0.0.1", "0.0.0.0"}) {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress(QString::fromLatin1(address)), wanted)) << address << " " << wanted;
  }
}

// The ports come from the system's choice of a free port, asked again while
// it is below 1024; 1024 itself is kept, for either listener.
TEST(RemoteServerPorts, APortBelow1024IsAskedForAgainAndAFailedListenGivesNone) {
  struct Case {
    std::vector<quint16> handed_out;
    quint16 port;
    size_t asked;
  };
  const std::vector<Case> cases = {
      {{1024}, 1024, 1},
      {{1023, 1024}, 1024, 2},
      {{80, 443, 1023, 50123, 1024}, 50123, 4},
      {{65535}, 65535, 1},
      {{0, 1024}, 0, 1},
      {{1023, 0, 1024}, 0, 2},
  };
  for (const Case& c : cases) {
    size_t asked = 0;
    const crv::testing::LogCapture log;
    const quint16 port = RemoteControlServer::GetAvailablePort(
        QHostAddress(QStringLiteral("127.0.0.1")),
        [&](const QHostAddress& address) {
          EXPECT_EQ(address, QHostAddress(QStringLiteral("127.0.0.1")));
          return asked < c.handed_out.size() ? c.handed_out[asked++] : quint16(0);
        });
    EXPECT_EQ(port, c.port) << c.handed_out.front();
    EXPECT_EQ(asked, c.asked) << c.handed_out.front();
    if (c.port != 0) {
      const std::string line = "get port: " + std::to_string(c.port);
      EXPECT_TRUE(log.ContainsAt('I', line) && log.Contains(line + "\n")) << log.Text();
    } else {
      EXPECT_FALSE(log.Contains("get port")) << log.Text();
    }
  }
  // A system that only ever hands out low ports is given up on, with none.
  size_t asked = 0;
  const crv::testing::LogCapture log;
  EXPECT_EQ(RemoteControlServer::GetAvailablePort(QHostAddress(QStringLiteral("127.0.0.1")),
                                                  [&](const QHostAddress&) {
                                                    ++asked;
                                                    return quint16(1023);
                                                  }),
            0);
  EXPECT_GT(asked, 1u);
  EXPECT_FALSE(log.Contains("get port")) << log.Text();
}

TEST_F(RemoteServerTest, Port1024IsKeptForEitherListener) {
  for (const quint16 port : {1024, 1025}) {
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), port)) GTEST_SKIP() << "port " << port << " is taken";
  }
  struct Case {
    std::vector<quint16> handed_out;
    quint16 ws;
    quint16 http;
  };
  const std::vector<Case> cases = {
      {{1023, 1024, 1025}, 1024, 1025},
      {{1025, 1000, 1024}, 1025, 1024},
  };
  for (const Case& c : cases) {
    Stop();
    auto next = std::make_shared<size_t>(0);
    const std::vector<quint16> handed_out = c.handed_out;
    port_probe_ = [next, handed_out](const QHostAddress&) {
      return *next < handed_out.size() ? handed_out[(*next)++] : quint16(0);
    };
    Start({"127.0.0.1"});
    EXPECT_EQ(server_->GetWebSocketPort(), c.ws);
    EXPECT_EQ(server_->GetLocalHttpPort(), c.http);
    EXPECT_EQ(server_->GetServerInfo().toStdString(), "ip=127.0.0.1&port=" + std::to_string(c.ws));
    Phone phone;
    EXPECT_EQ(Join(phone, "a").value("connectionNotify").toObject().value("connectNum").toInt(), 1) << c.ws;
  }
}

// Every request is logged in its text form, a token never.
TEST_F(RemoteServerTest, RequestsAreLoggedInTheirTextFormWithoutTokens) {
  Phone phone;
  Join(phone, "a");
  const crv::testing::LogCapture log;
  phone.Send("a", HeartbeatRequestOf());
  ASSERT_TRUE(phone.RecvUntil("a", "hasHeartbeatResponse").value("ok").toBool());
  EXPECT_TRUE(WaitUntil([&] { return log.Contains("server rcv msg: \nhasHeartbeatRequest: true\nheartbeatRequest {\n}\n"); }))
      << log.Text();
  EXPECT_FALSE(log.Contains("controlRequest")) << log.Text();
  // A long request is cut at its end, never at its start.
  phone.Send("a", ValueChangeOf(QStringLiteral("VY3A000001"), "PARAM_BRIGHTNESS", QString(20000, QLatin1Char('7'))));
  EXPECT_TRUE(WaitUntil([&] { return log.Contains("server rcv msg: \nhasValueChangeNotify: true\n"); })) << log.Text();
  const QString token = StoredToken();
  ASSERT_TRUE(TakeControl(phone, "a", token).value("success").toBool());
  EXPECT_TRUE(WaitUntil([&] { return log.Contains("token: \"<hidden>\""); })) << log.Text();
  EXPECT_FALSE(log.Contains(token.toStdString())) << log.Text();
}

// A request whose text form is exactly as long as the log allows is logged
// whole; one character more and it is cut there.
TEST_F(RemoteServerTest, ARequestIsCutInTheLogOnlyPastItsLimit) {
  Phone phone;
  Join(phone, "a");
  const crv::testing::LogCapture log;
  // The text form comes from the protobuf runtime itself.
  const auto text_of = [](const std::string& value) {
    Request request;
    request.set_hasvaluechangenotify(true);
    ValueChangeNotification* notify = request.mutable_valuechangenotify();
    notify->set_curdeviceserialnum("VY3A000001");
    notify->set_paramtype(PARAM_CONTRAST);
    notify->set_newvalue(value);
    return request.DebugString();
  };
  const size_t limit = 4096;
  const size_t fill = limit - text_of("").size();
  const std::string whole = text_of(std::string(fill, '4'));
  ASSERT_EQ(whole.size(), limit);
  phone.Send("a", ValueChangeOf(QStringLiteral("VY3A000001"), "PARAM_CONTRAST", QString(int(fill), QLatin1Char('4'))));
  ASSERT_TRUE(WaitUntil([&] { return log.Contains("server rcv msg: \n" + whole); })) << log.Text();
  EXPECT_FALSE(log.Contains(whole + "...")) << log.Text();

  const std::string longer = text_of(std::string(fill + 1, '5'));
  phone.Send("a", ValueChangeOf(QStringLiteral("VY3A000001"), "PARAM_CONTRAST", QString(int(fill + 1), QLatin1Char('5'))));
  EXPECT_TRUE(WaitUntil([&] { return log.Contains("server rcv msg: \n" + longer.substr(0, limit) + "..."); }))
      << log.Text();
  EXPECT_FALSE(log.Contains(longer)) << log.Text();
}

// Both listeners say where they listen once they are up.
TEST_F(RemoteServerTest, TheListenersLogTheirPorts) {
  Stop();
  const crv::testing::LogCapture log;
  Start({"127.0.0.1"});
  const std::string ws = std::to_string(server_->GetWebSocketPort());
  const std::string http = std::to_string(server_->GetLocalHttpPort());
  ASSERT_NE(http, "0");
  for (const std::string& line :
       {"RemoteControlServer listening on port " + ws, "Local reverse proxy listening on port " + http}) {
    EXPECT_TRUE(WaitUntil([&] { return log.ContainsAt('I', line) && log.Contains(line + "\n"); })) << log.Text();
  }
  EXPECT_FALSE(log.Contains("local http server disabled")) << log.Text();
}

// The IPv4 addresses of this machine's interfaces as iproute2 lists them,
// loopback ones left out, in text order without duplicates.
QStringList IpToolAddresses(bool* ok) {
  QProcess ip;
  ip.start(QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("-4"), QStringLiteral("addr"),
                                  QStringLiteral("show")});
  *ok = ip.waitForFinished(10000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
  QStringList out;
  for (const QByteArray& line : ip.readAllStandardOutput().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    const int at = fields.indexOf("inet");
    if (at < 0 || at + 1 >= fields.size()) continue;
    const QString address = QString::fromLatin1(fields[at + 1].split('/').front());
    if (address.startsWith(QLatin1String("127."))) continue;
    if (!out.contains(address)) out << address;
  }
  out.sort();
  return out;
}

TEST(RemoteServerAddresses, TheAdvertisedAddressesAreTheMachinesOwnIPv4Ones) {
  const QByteArray saved = qgetenv("VEYRA_REMOTE_ADDRESS");
  qunsetenv("VEYRA_REMOTE_ADDRESS");
  bool ok = false;
  const QStringList expected = IpToolAddresses(&ok);
  if (!ok) GTEST_SKIP() << "iproute2's ip is not available";
  // IPv6 addresses (link-local ones among them) and loopback never appear.
  EXPECT_EQ(RemoteControlServer::GetIPList().join(' ').toStdString(), expected.join(' ').toStdString());

  struct Case {
    const char* chosen;
    QStringList result;
  };
  const std::vector<Case> cases = {
      {"127.0.0.5", {QStringLiteral("127.0.0.5")}},
      {"::1", {}},
      {"fe80::1", {}},
      {"not an address", {}},
  };
  for (const Case& c : cases) {
    qputenv("VEYRA_REMOTE_ADDRESS", c.chosen);
    const crv::testing::LogCapture log;
    EXPECT_EQ(RemoteControlServer::GetIPList(), c.result) << c.chosen;
    // Only an empty list is warned about, with both hints.
    for (const char* warning : {"No valid IP addresses found! This may cause connection issues.",
                                "Please check network configuration and firewall settings."}) {
      EXPECT_EQ(log.ContainsAt('W', warning), c.result.isEmpty()) << c.chosen << "\n" << log.Text();
    }
  }
  if (saved.isEmpty()) {
    qunsetenv("VEYRA_REMOTE_ADDRESS");
  } else {
    qputenv("VEYRA_REMOTE_ADDRESS", saved);
  }
}

}  // namespace
