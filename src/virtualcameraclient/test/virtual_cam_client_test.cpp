// The client against a real extension-side process: the camera-extension
// stand-in serving the device socket in a private runtime folder, with a
// loopback device of the virtual camera on the simulated video kernel.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtCore/QByteArray>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "VirtualCameraMessage.pb.h"
#include "client_test_env.h"
#include "coremediaio/shared_defaults.h"
#include "llog/log_capture.h"
#include "settings/app_settings.h"
#include "virtualcameraclient/mac/cmio_property_channel.h"
#include "virtualcameraclient/mac/virtual_cam_client.h"

namespace {

using vcamtest::FilesWithPrefix;
using vcamtest::ReadWholeFile;
using vcamtest::WaitUntil;

// What protoc makes of the bytes: the schema read by the protocol's own
// tool, not by our classes.
QString ClientProtocDecode(const QByteArray& bytes) {
  QProcess protoc;
  protoc.start("protoc", {"--decode=CameraMessageRequest", "--proto_path=" VEYRA_PROTO_DIR,
                          VEYRA_PROTO_DIR "/VirtualCameraMessage.proto"});
  if (!protoc.waitForStarted(30000)) return QString();
  protoc.write(bytes);
  protoc.closeWriteChannel();
  if (!protoc.waitForFinished(30000) || protoc.exitCode() != 0) return QString();
  return QString::fromUtf8(protoc.readAllStandardOutput());
}

std::shared_ptr<CameraControl> OverlayControl() {
  auto control = std::make_shared<CameraControl>();
  control->set_type(USE_OVERLAY);
  control->set_open_vb(true);
  control->set_param_type(OVERLAY_POSITION);
  OverlayItem* item = control->mutable_overlay_item();
  item->set_id(7);
  item->set_type(TEXT);
  item->set_x(0.25f);
  item->set_y(0.5f);
  item->set_width(0.3f);
  item->set_height(0.1f);
  item->set_z_index(2);
  item->set_rotation(0);
  item->set_scale(1);
  item->set_opacity(1);
  item->set_locked(false);
  item->set_visible(true);
  item->set_content(u8"Gr\u00fc\u00dfe");
  OverlayFontInfo* font = item->mutable_font_info();
  font->set_font_path("DejaVuSans.ttf");
  font->set_font_size(24);
  font->set_font_color("#FFFFFF");
  font->set_font_style(BOLD);
  return control;
}

std::shared_ptr<CameraControl> BlurControl() {
  auto control = std::make_shared<CameraControl>();
  control->set_type(USE_BACKGROUND_BLUR);
  control->set_param_type(CHANGE_BOKEH_MODE);
  control->set_param("2");
  control->set_reserved("60");
  // Set by the caller but never sent: the client builds its own request.
  control->set_res_width(1920);
  return control;
}

// The request the extension must receive for `control`, built field by
// field here.
std::string ExpectedRequest(const CameraControl& control) {
  CameraMessageRequest request;
  request.set_type(CONTROL);
  request.set_pid("0");
  CameraControl* c = request.mutable_control_type();
  c->set_type(control.type());
  c->set_open_vb(control.open_vb());
  c->set_res_width(control.res_width());
  c->set_res_height(control.res_height());
  c->set_frame_rate(control.frame_rate());
  c->set_param_type(control.param_type());
  c->set_param(control.param());
  c->set_reserved(control.reserved());
  c->set_reserved2(control.reserved2());
  if (control.has_overlay_item()) *c->mutable_overlay_item() = control.overlay_item();
  return request.SerializeAsString();
}

class VirtualCamClientTest : public testing::Test {
 protected:
  void SetUp() override {
    vclienttest::EnsureClientTestApp();
    kernel_ = vclienttest::FreshVideoKernel();
  }

  // The received effect messages, decoded from the property's Base64.
  QByteArray Received(const std::string& record) {
    const QByteArray text = QByteArray::fromStdString(ReadWholeFile(folders_.records + "/" + record));
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray("not base64");
  }

  vclienttest::ExtensionFolders folders_;
  std::shared_ptr<simvideo::SimVideoKernel> kernel_;
};

TEST_F(VirtualCamClientTest, AControlMessageArrivesByteForByteWithEveryFieldPresent) {
  vclienttest::PlugVirtualCameraNode(*kernel_);
  vcamtest::StandinProcess standin;
  ASSERT_TRUE(standin.Start(folders_.StandinOptions()));
  VirtualCamClient client;
  ASSERT_TRUE(client.HasVirtualCamera());

  auto overlay = OverlayControl();
  auto blur = BlurControl();
  const std::string overlay_before = overlay->SerializePartialAsString();
  ASSERT_TRUE(client.AddTask(overlay));
  ASSERT_TRUE(client.AddTask(blur));
  ASSERT_TRUE(WaitUntil([&] { return FilesWithPrefix(folders_.records, "efpr-").size() == 2; }));
  EXPECT_EQ(overlay->SerializePartialAsString(), overlay_before) << "the caller's control is not changed";

  const QByteArray first = Received("efpr-1.txt");
  const QByteArray second = Received("efpr-2.txt");
  EXPECT_EQ(first.toStdString(), ExpectedRequest(*overlay));
  EXPECT_EQ(second.toStdString(), ExpectedRequest(*blur));

  const QString overlay_text = ClientProtocDecode(first);
  ASSERT_FALSE(overlay_text.isEmpty());
  for (const char* line : {"type: CONTROL", "pid: \"0\"", "  type: USE_OVERLAY", "  open_vb: true", "  res_width: 0",
                           "  res_height: 0", "  frame_rate: 0", "  param_type: OVERLAY_POSITION", "  param: \"\"",
                           "  reserved: \"\"", "  reserved2: \"\"", "  overlay_item {", "    id: 7",
                           "      font_style: BOLD"}) {
    EXPECT_TRUE(overlay_text.split('\n').contains(QString::fromUtf8(line))) << line << "\n" << overlay_text.toStdString();
  }
  const QStringList blur_lines = ClientProtocDecode(second).split('\n');
  EXPECT_TRUE(blur_lines.contains("  param: \"2\""));
  EXPECT_TRUE(blur_lines.contains("  reserved: \"60\""));
  EXPECT_TRUE(blur_lines.contains("  res_width: 1920"));
  EXPECT_FALSE(blur_lines.contains("  overlay_item {"));
  // The request's own spare field is never set.
  EXPECT_FALSE(blur_lines.contains("reserved: \"\""));
}

TEST_F(VirtualCamClientTest, AnIncompleteOverlayItemIsNotSent) {
  vclienttest::PlugVirtualCameraNode(*kernel_);
  vcamtest::StandinProcess standin;
  ASSERT_TRUE(standin.Start(folders_.StandinOptions()));
  VirtualCamClient client;
  auto control = OverlayControl();
  control->mutable_overlay_item()->clear_content();  // a required field
  EXPECT_FALSE(client.AddTask(control));
  EXPECT_FALSE(client.AddTask(nullptr));
  ASSERT_TRUE(client.AddTask(BlurControl()));
  ASSERT_TRUE(WaitUntil([&] { return FilesWithPrefix(folders_.records, "efpr-").size() == 1; }));
  EXPECT_EQ(Received("efpr-1.txt").toStdString(), ExpectedRequest(*BlurControl()));
  EXPECT_TRUE(FilesWithPrefix(folders_.records, "spool-").empty());
}

TEST_F(VirtualCamClientTest, WhenTheDeviceRefusesTheSameMessageArrivesThroughTheSpoolFolder) {
  vclienttest::PlugVirtualCameraNode(*kernel_);
  vcamtest::StandinProcess standin;
  auto options = folders_.StandinOptions();
  options.env["VEYRA_STANDIN_REFUSE"] = "efpr,swcm";
  ASSERT_TRUE(standin.Start(options));
  VirtualCamClient client;
  ASSERT_TRUE(client.HasVirtualCamera());
  EXPECT_EQ(client.GetVirtualCameraDocumentDir().toStdString(), folders_.documents);

  auto overlay = OverlayControl();
  ASSERT_TRUE(client.AddTask(overlay));
  ASSERT_TRUE(WaitUntil([&] { return FilesWithPrefix(folders_.records, "spool-").size() == 1; }));
  const std::string name = FilesWithPrefix(folders_.records, "spool-").front();
  EXPECT_TRUE(QRegularExpression("^spool-\\d{20}\\.msg$").match(QString::fromStdString(name)).hasMatch()) << name;
  EXPECT_EQ(ReadWholeFile(folders_.records + "/" + name), ExpectedRequest(*overlay));
  EXPECT_TRUE(FilesWithPrefix(folders_.records, "efpr-").empty());
  // Applied files are gone; nothing was left half-written.
  EXPECT_TRUE(WaitUntil([&] { return FilesWithPrefix(folders_.documents + "/ipc/downlink", "").size() == 2; }))
      << "only . and ..";

  // Camera switches take the token file; each switch is a new token. (The
  // file holds only the newest token: switches quicker than the extension
  // reads them make one switch.)
  {
    crv::testing::LogCapture log;
    client.SwitchCamera();
    EXPECT_TRUE(log.Contains(" W ")) << log.Text();
    EXPECT_TRUE(log.Contains("[Downlink] CMIO swcm failed (device likely busy), delivered via file channel"))
        << log.Text();
    EXPECT_FALSE(log.Contains("switch camera failed on both channels")) << log.Text();
  }
  ASSERT_TRUE(WaitUntil([&] { return FilesWithPrefix(folders_.records, "swcm-").size() == 1; }));
  client.SwitchCamera();
  ASSERT_TRUE(WaitUntil([&] { return FilesWithPrefix(folders_.records, "swcm-").size() == 2; }));
  const std::string first = ReadWholeFile(folders_.records + "/swcm-1.txt");
  const std::string second = ReadWholeFile(folders_.records + "/swcm-2.txt");
  const QRegularExpression uuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
  EXPECT_TRUE(uuid.match(QString::fromStdString(first)).hasMatch()) << first;
  EXPECT_TRUE(uuid.match(QString::fromStdString(second)).hasMatch()) << second;
  EXPECT_NE(first, second);

  // Once the device takes writes again, the property carries them.
  ASSERT_TRUE(standin.Command("refuse swcm off"));
  client.SwitchCamera();
  ASSERT_TRUE(WaitUntil([&] { return FilesWithPrefix(folders_.records, "swcm-").size() == 3; }));
  EXPECT_EQ(ReadWholeFile(folders_.documents + "/ipc/switch_camera.token"), second);
}

// A message the device refused waits in the spool; one sent after the
// device takes writes again, while the first still waits, follows it there
// and is applied after it, so that the older edit never wins.
TEST_F(VirtualCamClientTest, AMessageSentWhileTheSpoolHoldsOneFollowsItThere) {
  vclienttest::PlugVirtualCameraNode(*kernel_);
  vcamtest::StandinProcess standin;
  ASSERT_TRUE(standin.Start(folders_.StandinOptions()));
  VirtualCamClient client;
  ASSERT_TRUE(client.HasVirtualCamera());
  // The extension's watch goes with its folder moved aside: what lands in the
  // new spool folder waits until something lands in the old one.
  const std::string spool = folders_.documents + "/ipc/downlink";
  const std::string aside = folders_.documents + "/ipc/downlink-aside";
  ASSERT_EQ(::rename(spool.c_str(), aside.c_str()), 0);
  ASSERT_EQ(::mkdir(spool.c_str(), 0700), 0);

  auto first = BlurControl();
  first->set_param("1");
  auto second = BlurControl();
  second->set_param("3");
  ASSERT_TRUE(standin.Command("refuse efpr on"));
  ASSERT_TRUE(client.AddTask(first));
  ASSERT_EQ(FilesWithPrefix(spool, "").size(), 3u) << "one message besides . and ..";
  ASSERT_TRUE(standin.Command("refuse efpr off"));
  ASSERT_TRUE(client.AddTask(second));
  EXPECT_EQ(FilesWithPrefix(spool, "").size(), 4u);

  { std::ofstream(aside + "/wake.tmp") << "x"; }
  ASSERT_EQ(::rename((aside + "/wake.tmp").c_str(), (aside + "/wake.msg").c_str()), 0);
  ASSERT_TRUE(WaitUntil([&] { return FilesWithPrefix(spool, "").size() == 2; }));
  const std::vector<std::string> applied = FilesWithPrefix(folders_.records, "spool-");
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(ReadWholeFile(folders_.records + "/" + applied[0]), ExpectedRequest(*first));
  EXPECT_EQ(ReadWholeFile(folders_.records + "/" + applied[1]), ExpectedRequest(*second));
  EXPECT_TRUE(FilesWithPrefix(folders_.records, "efpr-").empty()) << "the later edit overtook the waiting one";

  // With the spool empty, the property carries the next one.
  ASSERT_TRUE(client.AddTask(first));
  ASSERT_TRUE(WaitUntil([&] { return FilesWithPrefix(folders_.records, "efpr-").size() == 1; }));
  EXPECT_EQ(Received("efpr-1.txt").toStdString(), ExpectedRequest(*first));
}

// A change of the capture devices with the current extension present
// resets the reboot count and the pending restart; with another version, or
// with the extension's defaults current but no virtual camera device, it
// changes nothing.
TEST_F(VirtualCamClientTest, ADeviceChangeFindingTheCurrentExtensionResetsTheRebootCount) {
  struct Case {
    const char* version;
    bool device;
    int count_after;
    bool restart_after;
  } cases[] = {{"1.0.72", false, 3, true}, {"1.0.71", true, 3, true}, {"1.0.72", true, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + (c.device ? " with device" : " without device"));
    if (c.device) vclienttest::PlugVirtualCameraNode(*kernel_);
    vcamtest::StandinProcess standin;
    auto options = folders_.StandinOptions();
    options.env["VEYRA_STANDIN_VERSION"] = c.version;
    ASSERT_TRUE(standin.Start(options));
    VirtualCamClient client;
    Rureva::AppSettings::Singleton()->setMacVirtualCameraRebootCount(2);
    // An activation that asks for a restart: one more reboot counted.
    client.NotifyAppNeedToReboot();
    ASSERT_TRUE(client.RestartApp());
    ASSERT_EQ(Rureva::AppSettings::Singleton()->macVirtualCameraRebootCount(), 3);
    emit CaptureDeviceObserver::GetInstance().deviceChanged();
    EXPECT_EQ(Rureva::AppSettings::Singleton()->macVirtualCameraRebootCount(), c.count_after);
    EXPECT_EQ(client.RestartApp(), c.restart_after);
  }
}

TEST_F(VirtualCamClientTest, WithoutALoopbackDeviceTheRunningExtensionIsReachedOnBothChannels) {
  // No loopback device: the extension streams to a file, or has no output
  // at all. Either way it is controlled through its socket and, when that
  // refuses, through the spool folder it published.
  struct Case {
    const char* name;
    std::string output;
    bool installed;
  } cases[] = {{"streams to a file", folders_.root.path() + "/stream.y4m", true}, {"no output", "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folders_.records, ignored)) {
      std::filesystem::remove(entry.path(), ignored);
    }
    vcamtest::StandinProcess standin;
    auto options = folders_.StandinOptions();
    options.env["VEYRA_EXTENSION_OUTPUT"] = c.output;
    ASSERT_TRUE(standin.Start(options));
    VirtualCamClient client;
    EXPECT_EQ(client.HasVirtualCamera(), c.installed);
    ASSERT_TRUE(client.AddTask(BlurControl()));
    ASSERT_TRUE(WaitUntil([&] { return FilesWithPrefix(folders_.records, "efpr-").size() == 1; }));

    ASSERT_TRUE(standin.Command("refuse efpr on"));
    ASSERT_TRUE(client.AddTask(BlurControl()));
    ASSERT_TRUE(WaitUntil([&] { return FilesWithPrefix(folders_.records, "spool-").size() == 1; }));
    EXPECT_EQ(client.GetVirtualCameraDocumentDir().toStdString(), folders_.documents);
    struct stat st {};
    EXPECT_NE(::stat((vclienttest::TestRoot() + "/Documents/ipc").c_str(), &st), 0)
        << "only the folder the extension published is written";

    // Once no extension runs, the virtual camera is not installed and its
    // property cannot be written.
    ASSERT_EQ(standin.Stop(), 0);
    EXPECT_FALSE(client.HasVirtualCamera());
    EXPECT_FALSE(client.FindVirtualCameraDevice());
  }
}

TEST_F(VirtualCamClientTest, SubscriptionsDeliverTheExtensionsRateAndOverlayStatus) {
  vclienttest::PlugVirtualCameraNode(*kernel_);
  vcamtest::StandinProcess standin;
  ASSERT_TRUE(standin.Start(folders_.StandinOptions()));
  VirtualCamClient client;
  std::mutex mutex;
  std::vector<int> rates;
  std::vector<QString> statuses;
  QObject::connect(&client, &VirtualCamClient::updateAlgFps, &client, [&](int fps) {
    std::lock_guard<std::mutex> lock(mutex);
    rates.push_back(fps);
  }, Qt::DirectConnection);
  QObject::connect(&client, &VirtualCamClient::updateOverlayStatus, &client, [&](const QString& text) {
    std::lock_guard<std::mutex> lock(mutex);
    statuses.push_back(text);
  }, Qt::DirectConnection);
  // The notifications of one device are handled in order: once a status is
  // seen, every rate published before it has been handled.
  size_t status_count = 0;
  auto publish = [&](const std::string& command) {
    if (!standin.Command(command)) return false;
    if (!standin.Command("ovst [" + std::to_string(++status_count) + "]")) return false;
    return WaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return statuses.size() == status_count;
    });
  };
  ASSERT_TRUE(publish("afps -1"));   // the initial value: nothing new
  ASSERT_TRUE(publish("afps 30"));
  ASSERT_TRUE(publish("afps 30"));
  ASSERT_TRUE(publish("afps 25"));
  {
    // Logged at error level with the text and the parser's reason; nothing
    // raised.
    crv::testing::LogCapture log;
    ASSERT_TRUE(publish("afps abc"));
    EXPECT_TRUE(log.ContainsError("[CmioProp] parse algFps failed: abc, ")) << log.Text();
  }
  ASSERT_TRUE(publish("afps 12fps"));
  ASSERT_TRUE(standin.Command(u8"ovst [{\"id\":3,\"finished\":true,\"name\":\"\u00e9\"}]"));
  ASSERT_TRUE(standin.Command(u8"ovst [{\"id\":3,\"finished\":true,\"name\":\"\u00e9\"}]"));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return statuses.size() == status_count + 2;
  }));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(rates, (std::vector<int>{30, 25, 12}));
  EXPECT_EQ(statuses[0], "[1]");
  EXPECT_EQ(statuses.back(), QString::fromUtf8(u8"[{\"id\":3,\"finished\":true,\"name\":\"\u00e9\"}]"));
  EXPECT_EQ(statuses[status_count], statuses.back());
}

TEST_F(VirtualCamClientTest, AfterTheExtensionRestartsTheNextWriteFindsTheNewDevice) {
  vclienttest::PlugVirtualCameraNode(*kernel_);
  auto first = std::make_unique<vcamtest::StandinProcess>();
  ASSERT_TRUE(first->Start(folders_.StandinOptions()));
  VirtualCamClient client;
  std::mutex mutex;
  std::vector<int> rates;
  QObject::connect(&client, &VirtualCamClient::updateAlgFps, &client, [&](int fps) {
    std::lock_guard<std::mutex> lock(mutex);
    rates.push_back(fps);
  }, Qt::DirectConnection);
  ASSERT_TRUE(client.AddTask(BlurControl()));
  ASSERT_TRUE(WaitUntil([&] { return FilesWithPrefix(folders_.records, "efpr-").size() == 1; }));
  ASSERT_EQ(first->Stop(), 0);
  ::unlink((folders_.records + "/efpr-1.txt").c_str());

  vcamtest::StandinProcess second;
  ASSERT_TRUE(second.Start(folders_.StandinOptions()));
  // The old device is gone: this message goes by file, and the device is
  // forgotten.
  auto overlay = OverlayControl();
  ASSERT_TRUE(client.AddTask(overlay));
  ASSERT_TRUE(WaitUntil([&] { return FilesWithPrefix(folders_.records, "spool-").size() == 1; }));
  EXPECT_EQ(ReadWholeFile(folders_.records + "/" + FilesWithPrefix(folders_.records, "spool-").front()),
            ExpectedRequest(*overlay));
  // The next one finds the new device, and its listeners with it.
  ASSERT_TRUE(client.AddTask(BlurControl()));
  ASSERT_TRUE(WaitUntil([&] { return FilesWithPrefix(folders_.records, "efpr-").size() == 1; }));
  ASSERT_TRUE(second.Command("afps 40"));
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !rates.empty() && rates.back() == 40;
  }));
}

TEST_F(VirtualCamClientTest, OnlyTheExpectedExtensionVersionMakesTheVirtualCameraUsable) {
  Rureva::AppSettings::Singleton()->setMacVirtualCameraRebootCount(3);
  {
    // No loopback device and no stream: nothing shows the camera to other
    // programs, but the extension's folders are known.
    vcamtest::StandinProcess standin;
    ASSERT_TRUE(standin.Start(folders_.StandinOptions()));
    VirtualCamClient client;
    EXPECT_TRUE(client.SupportVirtualCamera());
    EXPECT_FALSE(client.FindVirtualCameraDevice());
    EXPECT_TRUE(client.IsExtensionVersionUpToDate());
    client.LoadExtensionPathsFromSharedDefaults();
    EXPECT_EQ(client.GetVirtualCameraDocumentDir().toStdString(), folders_.documents);
    EXPECT_FALSE(client.HasVirtualCamera());
  }
  vclienttest::PlugVirtualCameraNode(*kernel_);
  struct Case {
    const char* version;
    bool usable;
  } cases[] = {{"1.0.71", false}, {"1.0.73", false}, {"1.0.72 ", false}, {"1.0.72", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    vcamtest::StandinProcess standin;
    auto options = folders_.StandinOptions();
    options.env["VEYRA_STANDIN_VERSION"] = c.version;
    ASSERT_TRUE(standin.Start(options));
    VirtualCamClient client;
    // Starting with the current extension resets the count by itself,
    // before anyone asks whether the camera is usable.
    EXPECT_EQ(Rureva::AppSettings::Singleton()->macVirtualCameraRebootCount(), c.usable ? 0 : 3);
    EXPECT_FALSE(client.RestartApp());
    EXPECT_TRUE(client.FindVirtualCameraDevice());
    EXPECT_EQ(client.HasVirtualCamera(), c.usable);
    // The folders are read either way.
    EXPECT_EQ(client.GetVirtualCameraDocumentDir().toStdString(), folders_.documents);
    EXPECT_EQ(client.GetVirtualCameraLogDir().toStdString(), folders_.documents);
    EXPECT_EQ(client.GetVirtualCameraExecDir().toStdString(),
              vcamtest::StandinProgram().substr(0, vcamtest::StandinProgram().rfind('/') + 1));
    EXPECT_EQ(Rureva::AppSettings::Singleton()->macVirtualCameraRebootCount(), c.usable ? 0 : 3);
  }
}

}  // namespace

namespace {

// The application's start sends its saved settings before any extension
// runs: they go to the spool folder in the user's documents folder, the one
// an extension reads when it starts, and the next extension applies them
// there, oldest first. Where no spool folder can be made, the caller hears
// that the message was not delivered.
TEST_F(VirtualCamClientTest, EffectSettingsSentWhileNoExtensionRunsAreAppliedByTheNextOneInOrder) {
  vclienttest::PlugVirtualCameraNode(*kernel_);
  auto overlay = OverlayControl();
  auto blur = BlurControl();
  const std::string overlay_numbers =
      ", type: " + std::to_string(int(USE_OVERLAY)) + ", param_type: " + std::to_string(int(OVERLAY_POSITION));
  const std::string blur_numbers =
      ", type: " + std::to_string(int(USE_BACKGROUND_BLUR)) + ", param_type: " + std::to_string(int(CHANGE_BOKEH_MODE));
  {
    // A file where the documents folder belongs.
    const std::string blocked = folders_.root.path() + "/blocked";
    std::ofstream(blocked) << "x";
    vclienttest::UserDocumentsName name("\"" + blocked + "\"");
    VirtualCamClient client;
    crv::testing::LogCapture log;
    EXPECT_FALSE(client.AddTask(blur));
    EXPECT_TRUE(log.Contains("[Downlink] create spool dir failed: " + blocked + "/ipc/downlink")) << log.Text();
    EXPECT_TRUE(log.Contains("send effect param failed on both channels" + blur_numbers)) << log.Text();
    EXPECT_FALSE(log.Contains("delivered via file channel")) << log.Text();
  }

  // The desktop names the folder the extension will take as its documents.
  vclienttest::UserDocumentsName name("\"" + folders_.documents + "\"");
  ASSERT_EQ(vclienttest::DesktopDocumentsFolder(), folders_.documents);
  const std::string spool = folders_.documents + "/ipc/downlink";
  VirtualCamClient client;
  {
    crv::testing::LogCapture log;
    EXPECT_TRUE(client.AddTask(overlay));
    EXPECT_TRUE(client.AddTask(blur));
    EXPECT_TRUE(log.Contains("[Downlink] CMIO efpr failed (device likely busy), delivered via file channel" +
                             overlay_numbers))
        << log.Text();
    EXPECT_FALSE(log.Contains("send effect param failed")) << log.Text();
  }
  EXPECT_FALSE(client.HasVirtualCamera());
  // Two whole files wait (besides . and ..), nothing was applied yet.
  EXPECT_EQ(FilesWithPrefix(spool, "").size(), 4u);
  EXPECT_TRUE(FilesWithPrefix(folders_.records, "spool-").empty());

  vcamtest::StandinProcess standin;
  ASSERT_TRUE(standin.Start(folders_.StandinOptions()));
  ASSERT_TRUE(WaitUntil([&] { return FilesWithPrefix(folders_.records, "spool-").size() == 2; }));
  const std::vector<std::string> applied = FilesWithPrefix(folders_.records, "spool-");
  EXPECT_EQ(ReadWholeFile(folders_.records + "/" + applied[0]), ExpectedRequest(*overlay));
  EXPECT_EQ(ReadWholeFile(folders_.records + "/" + applied[1]), ExpectedRequest(*blur));
  ASSERT_TRUE(WaitUntil([&] { return FilesWithPrefix(spool, "").size() == 2; }));
  // Found, with the spool empty: the property carries the next one.
  ASSERT_TRUE(client.HasVirtualCamera());
  auto later = BlurControl();
  later->set_param("0");
  ASSERT_TRUE(client.AddTask(later));
  ASSERT_TRUE(WaitUntil([&] { return FilesWithPrefix(folders_.records, "efpr-").size() == 1; }));
  EXPECT_EQ(Received("efpr-1.txt").toStdString(), ExpectedRequest(*later));
  EXPECT_EQ(FilesWithPrefix(folders_.records, "spool-").size(), 2u);
}

TEST_F(VirtualCamClientTest, AnExtensionThatReadsAnotherCameraIsNotThisApplicationsVirtualCamera) {
  vclienttest::PlugVirtualCameraNode(*kernel_);
  // This application reads a simulated camera hosted by its own program,
  // as the run command sets it up (the test's video kernel still serves
  // the capture code).
  const std::string saved = std::getenv("VEYRA_SIMULATOR") ? std::getenv("VEYRA_SIMULATOR") : "";
  ::setenv("VEYRA_SIMULATOR", (folders_.root.path() + "/this-run/sim.sock").c_str(), 1);
  struct Case {
    const char* name;
    const char* source;  // the extension's VEYRA_SIMULATOR; null: this process's
    bool usable;
  } cases[] = {{"started for this camera", nullptr, true},
               {"left by a run with another simulated camera", "/run/earlier/sim.sock", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vcamtest::StandinProcess standin;
    auto options = folders_.StandinOptions();
    if (c.source != nullptr) options.env["VEYRA_SIMULATOR"] = c.source;
    ASSERT_TRUE(standin.Start(options));
    crv::testing::LogCapture log;
    VirtualCamClient client;
    EXPECT_EQ(client.FindVirtualCameraDevice(), c.usable);
    EXPECT_EQ(client.HasVirtualCamera(), c.usable);
    // The extension to be replaced is named once, however often it is met.
    const std::string text = log.Text();
    const std::string warning = "does not serve this application";
    size_t warnings = 0;
    for (size_t at = text.find(warning); at != std::string::npos; at = text.find(warning, at + 1)) ++warnings;
    EXPECT_EQ(warnings, c.usable ? 0u : 1u) << text;
    EXPECT_EQ(log.ContainsAt('W', warning), !c.usable) << text;
    ASSERT_EQ(standin.Stop(), 0);
  }
  // A loopback device without a running extension shows nothing.
  VirtualCamClient client;
  EXPECT_FALSE(client.FindVirtualCameraDevice());
  ::setenv("VEYRA_SIMULATOR", saved.c_str(), 1);
}

// An activation that asked for a restart is settled once the current
// extension's camera turns out usable: nothing is left to restart for.
TEST_F(VirtualCamClientTest, AUsableVirtualCameraSettlesARestartTheActivationAskedFor) {
  vclienttest::PlugVirtualCameraNode(*kernel_);
  vcamtest::StandinProcess standin;
  ASSERT_TRUE(standin.Start(folders_.StandinOptions()));
  VirtualCamClient client;
  Rureva::AppSettings::Singleton()->setMacVirtualCameraRebootCount(1);
  client.NotifyAppNeedToReboot();
  ASSERT_TRUE(client.RestartApp());
  ASSERT_EQ(Rureva::AppSettings::Singleton()->macVirtualCameraRebootCount(), 2);
  ASSERT_TRUE(client.HasVirtualCamera());
  EXPECT_FALSE(client.RestartApp());
  EXPECT_EQ(Rureva::AppSettings::Singleton()->macVirtualCameraRebootCount(), 0);
}

// The folders are the ones last read: defaults that name another documents
// folder later do not move the spool there until the client reads them
// again (the running extension still reads the folder it published).
TEST_F(VirtualCamClientTest, TheSpoolGoesToTheDocumentsFolderLastRead) {
  vclienttest::PlugVirtualCameraNode(*kernel_);
  vcamtest::StandinProcess standin;
  auto options = folders_.StandinOptions();
  options.env["VEYRA_STANDIN_REFUSE"] = "efpr";
  ASSERT_TRUE(standin.Start(options));
  VirtualCamClient client;
  ASSERT_EQ(client.GetVirtualCameraDocumentDir().toStdString(), folders_.documents);
  const std::string elsewhere = folders_.root.path() + "/elsewhere";
  ASSERT_TRUE(std::filesystem::create_directory(elsewhere));
  ASSERT_TRUE(cmio::SharedDefaults(VirtualCamClient::kAppGroup)
                  .SetStrings({{"documentPath", elsewhere}, {"logPath", elsewhere}, {"appPath", elsewhere + "/"}}));

  auto blur = BlurControl();
  ASSERT_TRUE(client.AddTask(blur));
  ASSERT_TRUE(WaitUntil([&] { return FilesWithPrefix(folders_.records, "spool-").size() == 1; }));
  EXPECT_EQ(ReadWholeFile(folders_.records + "/" + FilesWithPrefix(folders_.records, "spool-").front()),
            ExpectedRequest(*blur));
  EXPECT_FALSE(std::filesystem::exists(elsewhere + "/ipc")) << "spooled to the folder the defaults name now";
  EXPECT_EQ(client.GetVirtualCameraDocumentDir().toStdString(), folders_.documents);
  EXPECT_EQ(client.GetVirtualCameraLogDir().toStdString(), folders_.documents);

  // Asking whether the camera is usable reads them again, all three.
  ASSERT_TRUE(client.HasVirtualCamera());
  EXPECT_EQ(client.GetVirtualCameraDocumentDir().toStdString(), elsewhere);
  EXPECT_EQ(client.GetVirtualCameraLogDir().toStdString(), elsewhere);
  EXPECT_EQ(client.GetVirtualCameraExecDir().toStdString(), elsewhere + "/");
}

}  // namespace
