// The server under load and bad input, with the application's wiring and a
// simulated camera: many clients coming and going, a flood of value
// changes, malformed and oversized frames, connections that never finish
// their handshake and a client that stops reading. The server keeps
// serving the others, its memory stays bounded and nothing crashes. The
// figures are printed for the record; timing is not judged here.

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtNetwork/QTcpSocket>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "avfoundation/v4l2_io.h"
#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/controller_previewer.h"
#include "controller/controller_services.h"
#include "iokit/kernel_seam.h"
#include "modules/network/websocket/remote_control_hooks.h"
#include "modules/network/websocket/remote_control_server.h"
#include "previewer/camera_previewer.h"
#include "remote_test_support.h"
#include "sim_camera_testing.h"

namespace {

using remote_test::ControlRequestOf;
using remote_test::HeartbeatRequestOf;
using remote_test::Phone;
using remote_test::StoredToken;
using remote_test::ValueChangeOf;
using remote_test::WaitUntil;
using Rureva::CameraController;
using Rureva::RemoteControlLimits;

void Figure(const char* what, double value, const char* unit) {
  std::fprintf(stderr, "[figure] %s: %.1f %s\n", what, value, unit);
}

class RemoteLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A user template whose picture makes each template notification 4 MiB.
    picture_ = remote_test::RunFolder() + "/large_template.png";
    QFile file(picture_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(4 * 1024 * 1024, 'p'));
    file.close();
    effects_ = std::make_shared<remote_test::RecordingEffects>(picture_);
    Rureva::SetRemoteControlEffects(effects_);

    simtest::InstallSimulatedKernel(&bus_, &kernel_);
    Rureva::ControllerServices::Reset();
    auto kernel = kernel_;
    Rureva::InstallPreviewerHooks([kernel](CameraController* controller) {
      return new Rureva::CameraPreviewer(std::make_shared<Rureva::ControllerPreviewServices>(controller), controller,
                                        avf::MakeSimulatedV4l2Io(kernel));
    });
    Rureva::InstallRemoteControlHooks();
    int next_bus = 0;
    simtest::AttachCamera(bus_, 0x4C05, "v3.1.0.9_build1", "VY3A000001", &next_bus);
    controller_ = std::make_unique<CameraController>();
    controller_->onRefreshingCameras();
    ASSERT_TRUE(WaitUntil([&] { return controller_->cameraSize() == 1 && !controller_->refreshingCameras(); }, 60000));
    server_ = Rureva::ConnectedRemoteControlServer();
    ASSERT_TRUE(WaitUntil([&] { return server_->GetWebSocketPort() != 0; }));
    phone_ = std::make_unique<Phone>();
  }
  void TearDown() override {
    phone_.reset();
    controller_.reset();
    Rureva::SetRemoteControlEffects(nullptr);
    Rureva::ControllerServices::Reset();
    iokit::SetKernelSeam(nullptr);
  }

  QString Url() const { return QStringLiteral("ws://127.0.0.1:%1/").arg(server_->GetWebSocketPort()); }
  QString Origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_->GetLocalHttpPort()); }
  bool Connect(const QString& id) { return phone_->Connect(id, Url(), Origin()).value("ok").toBool(); }
  bool TakeControl(const QString& id) {
    phone_->Send(id, ControlRequestOf(StoredToken()));
    return phone_->RecvUntil(id, "hasControlResponse", QString(), 30).value("response").toObject()
        .value("controlResponse").toObject().value("success").toBool();
  }
  // The holder is still served: its heartbeat is answered.
  bool HolderServed(const QString& id = "holder") {
    phone_->Send(id, HeartbeatRequestOf());
    return phone_->RecvUntil(id, "hasHeartbeatResponse", QString(), 60).value("ok").toBool();
  }

  QString picture_;
  std::shared_ptr<remote_test::RecordingEffects> effects_;
  std::shared_ptr<sim::SimBus> bus_;
  std::shared_ptr<sim::SimKernel> kernel_;
  std::unique_ptr<CameraController> controller_;
  Rureva::RemoteControlServer* server_ = nullptr;
  std::unique_ptr<Phone> phone_;
};

TEST_F(RemoteLoadTest, TheServerKeepsServingThroughLoadAndBadInput) {
  ASSERT_TRUE(Connect("holder"));
  ASSERT_TRUE(TakeControl("holder"));
  // The holder's handshake brought a 4 MiB template notification; let it
  // be read before the memory is measured.
  ASSERT_TRUE(phone_->RecvUntil("holder", "hasValueChangeNotify", "PARAM_FRAME_RATE", 60).value("ok").toBool());
  const long rss_start = remote_test::ResidentKb();

  // 50 clients come and go, ten at a time.
  QElapsedTimer clock;
  clock.start();
  int served = 0;
  for (int wave = 0; wave < 5; ++wave) {
    for (int i = 0; i < 10; ++i) {
      const QString id = QStringLiteral("c%1_%2").arg(wave).arg(i);
      if (Connect(id) && phone_->RecvUntil(id, "hasConnectionNotify").value("ok").toBool()) ++served;
    }
    for (int i = 0; i < 10; ++i) phone_->Close(QStringLiteral("c%1_%2").arg(wave).arg(i));
    EXPECT_TRUE(HolderServed());
  }
  EXPECT_EQ(served, 50);
  Figure("50 clients connected, told and gone", clock.elapsed(), "ms");

  // Fifty at once: each newcomer gets in, the oldest connection without a
  // token making room for it; no more than the cap stay open, and the
  // holder keeps its place.
  int admitted = 0;
  for (int i = 0; i < 50; ++i) admitted += Connect(QStringLiteral("rush%1").arg(i)) ? 1 : 0;
  EXPECT_EQ(admitted, 50);
  for (int i = 0; i < 50; ++i) {
    const QString id = QStringLiteral("rush%1").arg(i);
    const bool kept = i >= 50 - (RemoteControlLimits::kMaxClients - 1);
    if (kept) {
      EXPECT_TRUE(phone_->RecvUntil(id, "hasConnectionNotify").value("ok").toBool()) << i;
    } else {
      EXPECT_TRUE(phone_->Command({{"op", "wait_closed"}, {"id", id}, {"timeout", 30}}).value("ok").toBool()) << i;
    }
  }
  EXPECT_TRUE(HolderServed());
  for (int i = 0; i < 50; ++i) phone_->Close(QStringLiteral("rush%1").arg(i));
  Figure("clients admitted of 50 at once", admitted, "");

  // A flood of value changes from the holder.
  constexpr int kFlood = 5000;
  clock.restart();
  phone_->Command({{"op", "burst"}, {"id", "holder"}, {"count", kFlood},
                   {"request", ValueChangeOf("VY3A000001", "PARAM_TRACK_SPEED", "2")}},
                  600000);
  EXPECT_TRUE(HolderServed());
  Figure("value changes sent in a burst", kFlood, "");
  Figure("burst until the holder's heartbeat was answered", clock.elapsed(), "ms");

  // Malformed and oversized input from other clients.
  const std::vector<QJsonObject> bad = {
      {{"op", "send_raw"}, {"hex", "ffffffffffffffffffff01"}},
      {{"op", "send_raw"}, {"hex", QString(2 * (RemoteControlLimits::kMaxMessageBytes + 1), QLatin1Char('7'))}},
      {{"op", "send_frame"}, {"hex", "8300"}},
      {{"op", "send_frame"}, {"hex", "82ff000001000000000000000000"}},
      {{"op", "send_frame"}, {"hex", "0102aaaa"}},
      {{"op", "send_text"}, {"text", QString(1000, QLatin1Char('x'))}},
  };
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < bad.size(); ++i) {
      const QString id = QStringLiteral("bad%1_%2").arg(round).arg(i);
      if (!Connect(id)) continue;
      QJsonObject command = bad[i];
      command.insert("id", id);
      phone_->Command(command);
      phone_->Close(id);
    }
    EXPECT_TRUE(HolderServed());
  }

  // Connections that never finish their handshake hold places only until
  // the handshake time-out.
  std::vector<std::unique_ptr<QTcpSocket>> idle;
  for (int i = 0; i < RemoteControlLimits::kMaxClients; ++i) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QStringLiteral("127.0.0.1"), server_->GetWebSocketPort());
    socket->waitForConnected(5000);
    idle.push_back(std::move(socket));
  }
  clock.restart();
  EXPECT_TRUE(WaitUntil([&] { return Connect("late"); }, 60000));
  Figure("a newcomer got in after idle connections filled the places", clock.elapsed(), "ms");
  idle.clear();
  EXPECT_TRUE(HolderServed());

  // A holder that stops reading while large notifications pile up (the
  // user adds background templates; each notification carries two 4 MiB
  // pictures) is cut off; the next client takes over and is served.
  ASSERT_TRUE(Connect("stalled"));
  ASSERT_TRUE(TakeControl("stalled"));
  ASSERT_TRUE(phone_->RecvUntil("stalled", "hasValueChangeNotify", "PARAM_FRAME_RATE", 60).value("ok").toBool());
  phone_->Command({{"op", "pause_reading"}, {"id", "stalled"}});
  clock.restart();
  ASSERT_NE(effects_->bridge, nullptr);
  for (int i = 0; i < 16 && server_->HasController(); ++i) {
    effects_->bridge->onBackgroundTemplatesChanged();
    WaitUntil([] { return false; }, 100);
  }
  EXPECT_TRUE(WaitUntil([&] { return !server_->HasController(); }, 60000));
  Figure("a holder that stopped reading was cut off after", clock.elapsed(), "ms");
  ASSERT_TRUE(Connect("after"));
  ASSERT_TRUE(TakeControl("after"));
  EXPECT_TRUE(HolderServed("after"));

  const long rss_end = remote_test::ResidentKb();
  Figure("resident memory at the start", rss_start / 1024.0, "MiB");
  Figure("resident memory at the end", rss_end / 1024.0, "MiB");
  // Bounded: the pending-bytes cap of one client and a few notifications
  // in transit, far below what 16 unread 4 MiB notifications would take.
  EXPECT_LT(rss_end - rss_start, 160 * 1024);
}

// Every request of the controlling client is carried out, however fast
// they come: none is dropped on the way to the camera and the effects.
TEST_F(RemoteLoadTest, EveryRequestOfABurstIsCarriedOut) {
  ASSERT_TRUE(Connect("holder"));
  ASSERT_TRUE(TakeControl("holder"));
  ASSERT_TRUE(phone_->RecvUntil("holder", "hasValueChangeNotify", "PARAM_FRAME_RATE", 60).value("ok").toBool());
  effects_->calls.clear();
  constexpr int kBurst = 2000;
  phone_->Command({{"op", "burst"}, {"id", "holder"}, {"count", kBurst},
                   {"request", ValueChangeOf("VY3A000001", "PARAM_BLUR_SWITCH", "1")}},
                  600000);
  EXPECT_TRUE(HolderServed());
  EXPECT_TRUE(WaitUntil([&] { return effects_->calls.count(QStringLiteral("setIsBlurred(1)")) >= kBurst; }, 120000));
  EXPECT_EQ(effects_->calls.count(QStringLiteral("setIsBlurred(1)")), kBurst);
}

TEST_F(RemoteLoadTest, ADeviceThatKeepsReconnectingKeepsNoPhoneOut) {
  ASSERT_TRUE(Connect("holder"));
  ASSERT_TRUE(TakeControl("holder"));
  // Another device on the network keeps forty connections coming, none of
  // them with a token, from its own address.
  ASSERT_TRUE(phone_->Command({{"op", "flood"}, {"id", "device"}, {"url", Url()}, {"origin", Origin()},
                               {"source", "127.0.0.2"}, {"count", 40}})
                  .value("ok").toBool());
  auto stats = [&] { return phone_->Command({{"op", "flood_stats"}, {"id", "device"}}); };
  // Its connections get in and are pushed out by its next ones, well
  // before any of them could have timed out for want of a token.
  ASSERT_TRUE(WaitUntil([&] { return stats().value("opened").toInt() >= RemoteControlLimits::kMaxClients; }, 60000))
      << QJsonDocument(stats()).toJson().toStdString();
  EXPECT_TRUE(WaitUntil([&] { return stats().value("closed").toInt() >= 200; },
                        RemoteControlLimits::kAuthenticationDeadlineMs / 2))
      << QJsonDocument(stats()).toJson().toStdString();
  // The controlling phone keeps its place and is served throughout.
  EXPECT_TRUE(HolderServed());
  EXPECT_TRUE(server_->HasController());
  // A phone arriving from its own address while the flood goes on gets in
  // and takes control.
  for (int round = 0; round < 3; ++round) {
    const QString id = QStringLiteral("phone%1").arg(round);
    const QJsonObject connected = phone_->Command(
        {{"op", "connect"}, {"id", id}, {"url", Url()}, {"origin", Origin()}, {"source", "127.0.0.3"}});
    ASSERT_TRUE(connected.value("ok").toBool()) << QJsonDocument(connected).toJson().toStdString();
    ASSERT_TRUE(TakeControl(id)) << round;
    EXPECT_TRUE(HolderServed(id)) << round;
    phone_->Close(id);
  }
  // The device goes away at once: none of its connections is left behind.
  const QJsonObject end = phone_->Command({{"op", "flood_stop"}, {"id", "device"}}, 30000);
  EXPECT_TRUE(end.value("ok").toBool()) << QJsonDocument(end).toJson().toStdString();
  Figure("connections of the reconnecting device", end.value("opened").toInt(), "");
  Figure("of them pushed out by newcomers", end.value("closed").toInt(), "");
}

TEST_F(RemoteLoadTest, ADeviceGoingThroughManyAddressesPushesOutNoPhoneBeforeItsToken) {
  ASSERT_TRUE(Connect("holder"));
  ASSERT_TRUE(TakeControl("holder"));
  // Another device keeps as many connections coming as there are places,
  // each from the next of 16 addresses of its own, none with a token.
  QJsonArray sources;
  for (int i = 0; i < 16; ++i) sources.append(QStringLiteral("127.0.0.%1").arg(10 + i));
  ASSERT_TRUE(phone_->Command({{"op", "flood"}, {"id", "device"}, {"url", Url()}, {"origin", Origin()},
                               {"source", sources}, {"count", RemoteControlLimits::kMaxClients}})
                  .value("ok").toBool());
  auto stats = [&] { return phone_->Command({{"op", "flood_stats"}, {"id", "device"}}); };
  ASSERT_TRUE(WaitUntil([&] { return stats().value("opened").toInt() >= 2 * RemoteControlLimits::kMaxClients; },
                        60000))
      << QJsonDocument(stats()).toJson().toStdString();
  // A phone from an address of its own gets in and keeps its place while
  // its page takes longer than the grace of a connection without a token
  // to present it, the device's connections coming all along.
  for (int round = 0; round < 2; ++round) {
    const QString id = QStringLiteral("phone%1").arg(round);
    QJsonObject connected;
    ASSERT_TRUE(WaitUntil(
        [&] {
          connected = phone_->Command(
              {{"op", "connect"}, {"id", id}, {"url", Url()}, {"origin", Origin()}, {"source", "127.0.0.3"}});
          return connected.value("ok").toBool();
        },
        60000))
        << QJsonDocument(connected).toJson().toStdString();
    const int opened_before = stats().value("opened").toInt();
    WaitUntil([] { return false; }, RemoteControlLimits::kTokenGraceMs + 1000);
    EXPECT_GT(stats().value("opened").toInt(), opened_before) << "the device paused";
    ASSERT_TRUE(TakeControl(id)) << round;
    EXPECT_TRUE(HolderServed(id)) << round;
    phone_->Close(id);
  }
  const QJsonObject end = phone_->Command({{"op", "flood_stop"}, {"id", "device"}}, 30000);
  EXPECT_TRUE(end.value("ok").toBool()) << QJsonDocument(end).toJson().toStdString();
  Figure("connections of the device going through 16 addresses", end.value("opened").toInt(), "");
}

}  // namespace
