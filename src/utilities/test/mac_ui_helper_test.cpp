#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>
#include <QtGui/QWindow>
#include <thread>
#include <QtGui/qpa/qwindowsysteminterface.h>

#include "appkit/appkit.h"
#include "llog/log_capture.h"
#include "utilities/mac/mac_ui_helper.h"
#include "utilities/shell_hooks.h"

namespace {

namespace appkit = platform::appkit;

class MacUiHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system_ = std::make_shared<appkit::ScriptedSystem>();
    appkit::SetCurrentSystem(system_);
  }
  void TearDown() override {
    appkit::SetCurrentSystem(nullptr);
    Rureva::ShellHooks::ResetAll();
  }
  std::shared_ptr<appkit::ScriptedSystem> system_;
};

TEST_F(MacUiHelperTest, PermissionsFromDeviceNodesSoundServerAndDisplay) {
  EXPECT_EQ(CheckPermissionWithPrompt(Camera, false), 0);  // no video device at all
  system_->folders = {{"/dev", "video0"}, {"/dev", "video1"}};
  EXPECT_EQ(CheckPermissionWithPrompt(Camera, false), 2);
  system_->accessible = {"/dev/video1"};
  EXPECT_EQ(CheckPermissionWithPrompt(Camera, true), 3);

  EXPECT_EQ(CheckPermissionWithPrompt(Microphone, false), 0);  // no sound server: nobody refused it
  system_->soundServer = true;
  system_->sources = {{"spk.monitor", "Monitor", "null", true}};
  EXPECT_EQ(CheckPermissionWithPrompt(Microphone, false), 2);
  system_->sources.push_back({"testmic", "Test mic", "remap", false});
  EXPECT_EQ(CheckPermissionWithPrompt(Microphone, false), 3);

  EXPECT_EQ(CheckPermissionWithPrompt(Accessibility, false), 2);
  EXPECT_EQ(CheckPermissionWithPrompt(ScreenCapture, true), 2);
  system_->env = {{"DISPLAY", ":77"}};
  EXPECT_EQ(CheckPermissionWithPrompt(ScreenCapture, false), 3);
  EXPECT_EQ(CheckPermissionWithPrompt(static_cast<MacPermissionType>(9), true), 0);
}

// The log line ends in "granted" only for a granted status; not determined,
// restricted and refused all read "denied".
TEST_F(MacUiHelperTest, PermissionLogLinesSayGrantedOrDenied) {
  const struct {
    MacPermissionType type;
    const char* line;
    int status;
  } cases[] = {
      {Camera, "[macOS] Permission for video device access.denied", 0},
      {Microphone, "[macOS] Permission for audio device access.denied", 0},
      {Accessibility, "[macOS] Permission for accessibilitydenied", 2},
      {ScreenCapture, "[macOS] Permission for screen capturedenied", 2},
  };
  for (const auto& c : cases) {
    crv::testing::LogCapture log;
    EXPECT_EQ(CheckPermissionWithPrompt(c.type, false), c.status) << c.line;
    EXPECT_TRUE(log.Contains(c.line)) << c.line << "\n" << log.Text();
    EXPECT_FALSE(log.Contains("granted")) << c.line;
    // Without a sound server nobody refused the microphone.
    EXPECT_FALSE(log.Contains("no microphone found")) << c.line;
  }
  system_->folders = {{"/dev", "video0"}};
  {
    crv::testing::LogCapture log;
    EXPECT_EQ(CheckPermissionWithPrompt(Camera, false), 2);
    EXPECT_TRUE(log.Contains("[macOS] Permission for video device access.denied")) << log.Text();
  }
  system_->accessible = {"/dev/video0"};
  system_->soundServer = true;
  system_->sources = {{"spk.monitor", "Monitor", "null", true}};
  {
    crv::testing::LogCapture log;
    EXPECT_EQ(CheckPermissionWithPrompt(Camera, false), 3);
    EXPECT_EQ(CheckPermissionWithPrompt(Microphone, false), 2);
    EXPECT_TRUE(log.Contains("[macOS] Permission for video device access.granted")) << log.Text();
    EXPECT_TRUE(log.Contains("[macOS] Permission for audio device access.denied")) << log.Text();
    EXPECT_TRUE(log.Contains("no microphone found")) << log.Text();
  }
  system_->env = {{"DISPLAY", ":77"}};
  {
    crv::testing::LogCapture log;
    EXPECT_EQ(CheckPermissionWithPrompt(ScreenCapture, false), 3);
    EXPECT_TRUE(log.Contains("[macOS] Permission for screen capturegranted")) << log.Text();
  }
  {
    crv::testing::LogCapture log;
    EXPECT_EQ(CheckPermissionWithPrompt(static_cast<MacPermissionType>(9), false), 0);
    EXPECT_FALSE(log.Contains("Permission for")) << log.Text();
  }
}

// The own screen-recording alert comes only from a prompting check that
// finds the permission missing, and never from the first such check of the
// process. Here the alert is only a line saying that it is not offered.
TEST_F(MacUiHelperTest, ScreenRecordingAlertFromTheSecondPromptingCheckOn) {
  const char* kAlert = "screen capture permission alert is not available";
  {
    crv::testing::LogCapture log;
    system_->env = {{"DISPLAY", ":77"}};
    EXPECT_EQ(CheckPermissionWithPrompt(ScreenCapture, true), 3);
    EXPECT_EQ(CheckPermissionWithPrompt(ScreenCapture, true), 3);
    system_->env.clear();
    EXPECT_EQ(CheckPermissionWithPrompt(ScreenCapture, false), 2);
    EXPECT_EQ(CheckPermissionWithPrompt(ScreenCapture, false), 2);
    EXPECT_FALSE(log.Contains(kAlert)) << log.Text();
  }
  crv::testing::LogCapture log;
  EXPECT_EQ(CheckPermissionWithPrompt(ScreenCapture, true), 2);
  EXPECT_EQ(CheckPermissionWithPrompt(ScreenCapture, true), 2);
  EXPECT_TRUE(log.Contains(kAlert)) << log.Text();
}

// Appearance follows the palette's window colour: light from lightness 128 up.
TEST_F(MacUiHelperTest, LightModeFollowsTheWindowColour) {
  const QPalette saved = QGuiApplication::palette();
  const struct {
    QColor window;
    bool light;
  } cases[] = {{QColor(255, 255, 255), true}, {QColor(128, 128, 128), true}, {QColor(127, 127, 127), false},
               {QColor(0, 0, 0), false},       {QColor(255, 1, 0), true},     {QColor(254, 0, 0), false}};
  for (const auto& c : cases) {
    QPalette palette = saved;
    palette.setColor(QPalette::Window, c.window);
    QGuiApplication::setPalette(palette);
    EXPECT_EQ(IsMacDefaultLightMode(), c.light) << c.window.name().toStdString();
  }
  QGuiApplication::setPalette(saved);
}

// Whether this application is the one the user works in.
TEST_F(MacUiHelperTest, ActiveFollowsTheApplicationState) {
  for (const Qt::ApplicationState state : {Qt::ApplicationActive, Qt::ApplicationInactive, Qt::ApplicationActive}) {
    QWindowSystemInterface::handleApplicationStateChanged(state, true);
    QWindowSystemInterface::flushWindowSystemEvents();
    ASSERT_EQ(QGuiApplication::applicationState(), state);
    EXPECT_EQ(IsOurApplicationActive(), state == Qt::ApplicationActive);
  }
}

// A child window is attached to another, existing window only.
TEST_F(MacUiHelperTest, ChildWindowsAttachToAnotherExistingWindow) {
  QWindow parent, child;
  parent.create();
  child.create();
  const long parentId = static_cast<long>(parent.winId());
  const long childId = static_cast<long>(child.winId());
  {
    crv::testing::LogCapture log;
    SetWindowChildWindow(childId, -777);
    EXPECT_EQ(child.transientParent(), nullptr);
    SetWindowChildWindow(-777, parentId);
    SetWindowChildWindow(childId, childId);
    EXPECT_EQ(child.transientParent(), nullptr);
    EXPECT_FALSE(log.Contains("Window attached as child window above parent")) << log.Text();
  }
  SetWindowChildWindow(childId, parentId);
  EXPECT_EQ(child.transientParent(), &parent);
  SetWindowChildWindow(childId, parentId);
  EXPECT_EQ(child.transientParent(), &parent);
  EXPECT_EQ(parent.transientParent(), nullptr);
}

TEST_F(MacUiHelperTest, PermissionNoticeOnlyForDenied) {
  int calls = 0;
  bool mic = false, cam = false;
  Rureva::ShellHooks::SetShowSystemPermissions([&](bool show, bool m, bool c) {
    ++calls;
    EXPECT_TRUE(show);
    mic = m;
    cam = c;
  });
  system_->folders = {{"/dev", "video0"}};
  system_->accessible = {"/dev/video0"};
  system_->soundServer = false;  // nobody refused the microphone: no notice
  CheckAndPromptCameraPermissions();
  EXPECT_EQ(calls, 0);
  system_->soundServer = true;  // a sound server without any capture source: denied
  system_->sources = {{"spk.monitor", "Monitor", "null", true}};
  CheckAndPromptCameraPermissions();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(mic);
  EXPECT_FALSE(cam);

  system_->soundServer = true;
  system_->sources = {{"mic", "Mic", "alsa", false}};
  CheckAndPromptCameraPermissions();
  EXPECT_EQ(calls, 1);

  // With a camera controller the notice is shown and nothing is warned;
  // without one the notice has nowhere to go, and the log says so.
  system_->sources = {{"spk.monitor", "Monitor", "null", true}};
  {
    crv::testing::LogCapture log;
    CheckAndPromptCameraPermissions();
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(log.Contains("no camera controller to show the permission notice")) << log.Text();
  }
  Rureva::ShellHooks::ResetAll();
  {
    crv::testing::LogCapture log;
    CheckAndPromptCameraPermissions();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(log.Contains("no camera controller to show the permission notice")) << log.Text();
  }
}

TEST_F(MacUiHelperTest, SettingsPagesComeFromAFixedTable) {
  EXPECT_TRUE(openSystemPreference("camera"));
  EXPECT_TRUE(openSystemPreference("Camera"));  // not the camera key: the general page
  EXPECT_TRUE(openSystemPreference("; rm -rf ~"));
  ASSERT_EQ(system_->launched.size(), 3u);
  EXPECT_EQ(system_->launched[0], (std::vector<std::string>{"gnome-control-center", "camera"}));
  EXPECT_EQ(system_->launched[1], (std::vector<std::string>{"gnome-control-center", "privacy"}));
  EXPECT_EQ(system_->launched[2], system_->launched[1]);
  // Each known pane has its own page; keys are exact.
  const struct {
    const char* pane;
    const char* panel;
  } pages[] = {{"Microphone", "sound"}, {"microphone", "privacy"}, {"Extensions", "applications"},
               {"extensions", "privacy"}, {"", "privacy"}, {"camera", "camera"}};
  for (const auto& p : pages) {
    system_->launched.clear();
    EXPECT_TRUE(openSystemPreference(p.pane)) << p.pane;
    ASSERT_EQ(system_->launched.size(), 1u) << p.pane;
    EXPECT_EQ(system_->launched[0], (std::vector<std::string>{"gnome-control-center", p.panel})) << p.pane;
  }
  system_->launchSucceeds = false;
  EXPECT_FALSE(openSystemPreference("Microphone"));
}

// A minimised window comes back; one that is not minimised is left alone.
TEST_F(MacUiHelperTest, RestoreBringsBackOnlyAMinimisedWindow) {
  QWindow window;
  window.create();
  const long id = static_cast<long>(window.winId());
  window.setWindowStates(Qt::WindowMinimized);
  ASSERT_TRUE(window.windowStates() & Qt::WindowMinimized);
  EXPECT_TRUE(RestoreMinimizedWindow(id));
  EXPECT_FALSE(window.windowStates() & Qt::WindowMinimized);
  EXPECT_FALSE(RestoreMinimizedWindow(id));
}

// Called from a worker thread, the frameless style is applied later, on the
// window's own thread.
TEST_F(MacUiHelperTest, FramelessFromAWorkerIsAppliedOnTheWindowThread) {
  for (const bool viaFrameless : {true, false}) {
    QWindow window;
    window.create();
    const long id = static_cast<long>(window.winId());
    crv::testing::LogCapture log;
    std::thread worker([&] {
      if (viaFrameless) {
        SetWindowFrameless(id, false, false);
      } else {
        SetWindowBorderless(id);
      }
    });
    worker.join();
    EXPECT_FALSE(window.flags() & Qt::FramelessWindowHint) << "applied on the worker thread";
    EXPECT_TRUE(log.Contains("ApplyFramelessStyle called off main thread, dispatch to main queue")) << log.Text();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.flags() & Qt::FramelessWindowHint);
  }
}

TEST_F(MacUiHelperTest, MachineInformation) {
  system_->files = {
      {"/etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"},
      {"/proc/cpuinfo", "processor\t: 0\nmodel name\t: Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz\n"},
      {"/proc/meminfo", "MemTotal:       16777216 kB\nMemFree: 1 kB\n"},
      {"/sys/class/drm/card0/device/uevent", "DRIVER=i915\nPCI_ID=8086:3E9B\n"},
      {"/sys/class/drm/card0/device/vendor", "0x8086\n"},
      {"/sys/class/drm/card0/device/device", "0x3e9b\n"},
  };
  system_->folders = {{"/sys/class/drm", "card0"}, {"/sys/class/drm", "card0-HDMI-A-1"},
                      {"/sys/class/drm", "renderD128"}};
  EXPECT_EQ(Rureva::PlatformDataCollector::getOSVersion(), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(Rureva::PlatformDataCollector::getCPUModel(), "Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz");
  EXPECT_FLOAT_EQ(Rureva::PlatformDataCollector::getPhysicalMemory(), 16384.0f);
  const auto cards = Rureva::PlatformDataCollector::getGraphicsCards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].first, "i915");
  EXPECT_EQ(cards[0].second, "i915 0x8086:0x3e9b");
  EXPECT_TRUE(Rureva::PlatformDataCollector::getGPUDriverVersion().empty());
  EXPECT_TRUE(Rureva::PlatformDataCollector::getPCUUID().empty());

  system_->files.clear();
  system_->folders.clear();
  EXPECT_EQ(Rureva::PlatformDataCollector::getOSVersion(), "Unknown");
  EXPECT_EQ(Rureva::PlatformDataCollector::getCPUModel(), "Unknown");
  EXPECT_EQ(Rureva::PlatformDataCollector::getPhysicalMemory(), 0.0f);
  EXPECT_TRUE(Rureva::PlatformDataCollector::getGraphicsCards().empty());
}

TEST_F(MacUiHelperTest, AudioDevicesOmitMonitors) {
  system_->soundServer = true;
  system_->sources = {{"spk.monitor", "Monitor of Speaker", "null", true},
                      {"usbmic", "USB Microphone", "alsa", false}};
  const QVariantList list = AvailableAudioDevices();
  ASSERT_EQ(list.size(), 1);
  const QVariantMap entry = list[0].toMap();
  EXPECT_EQ(entry["uniqueID"].toString(), "usbmic");
  EXPECT_EQ(entry["localizedName"].toString(), "USB Microphone");
  EXPECT_EQ(entry["modelID"].toString(), "alsa");
}

// The stay-on-top level and the collection behaviour: the level before is
// named in the log, a screen-saver level is said to be reduced, and the
// behaviour line comes only when the behaviour changes.
TEST_F(MacUiHelperTest, CollectionBehaviourLevelsAndItsLines) {
  QWindow window;
  window.create();
  const long id = static_cast<long>(window.winId());
  const char* kBehaviour = "Window collection behavior set: MoveToActiveSpace enabled, CanJoinAllSpaces disabled";
  {
    crv::testing::LogCapture log;
    SetWindowCollectionBehavior(id);
    EXPECT_TRUE(log.Contains("Window level set to PopUpMenu (101) for stay-on-top effect, previous level was 0"))
        << log.Text();
    EXPECT_TRUE(log.Contains(kBehaviour)) << log.Text();
    EXPECT_TRUE(window.flags() & Qt::WindowStaysOnTopHint);
  }
  {
    crv::testing::LogCapture log;
    SetWindowCollectionBehavior(id);  // the behaviour already has the bit
    EXPECT_TRUE(log.Contains("previous level was 101")) << log.Text();
    EXPECT_FALSE(log.Contains(kBehaviour)) << log.Text();
  }
  {
    // Full-screen auxiliary: floating level 3, behaviour bits 2 and 256; the
    // collection behaviour then clears 256 again.
    SetWindowFullScreenAuxiliaryBehavior(id);
    EXPECT_TRUE(window.flags() & Qt::WindowStaysOnTopHint);
    crv::testing::LogCapture log;
    SetWindowCollectionBehavior(id);
    EXPECT_TRUE(log.Contains("previous level was 3")) << log.Text();
    EXPECT_TRUE(log.Contains(kBehaviour)) << log.Text();
  }
  {
    window.setProperty("veyraWindowLevel", 1000);  // a screen-saver level
    crv::testing::LogCapture log;
    SetWindowCollectionBehavior(id);
    EXPECT_TRUE(log.Contains("Window level reduced from ScreenSaver (1000) to PopUpMenu (101) to prevent new Space "
                             "creation while maintaining stay-on-top"))
        << log.Text();
  }
  {
    SetWindowAbovePopupLevel(id);
    ResetWindowFullScreenAuxiliaryBehavior(id, false);
    EXPECT_FALSE(window.flags() & Qt::WindowStaysOnTopHint);
    crv::testing::LogCapture log;
    SetWindowCollectionBehavior(id);  // level 0; the reset cleared bit 2
    EXPECT_TRUE(log.Contains("previous level was 0")) << log.Text();
    EXPECT_TRUE(log.Contains(kBehaviour)) << log.Text();
  }
  {
    crv::testing::LogCapture log;
    SetWindowAbovePopupLevel(id);
    SetWindowCollectionBehavior(id);
    EXPECT_TRUE(log.Contains("previous level was 102")) << log.Text();
  }
}

TEST_F(MacUiHelperTest, WindowFunctionsUseQtWindowFlags) {
  QWindow window;
  window.resize(200, 100);
  window.create();
  const long id = static_cast<long>(window.winId());
  SetWindowFrameless(id, false, true);
  EXPECT_TRUE(window.flags() & Qt::FramelessWindowHint);
  SetWindowAbovePopupLevel(id);
  EXPECT_TRUE(window.flags() & Qt::WindowStaysOnTopHint);
  ResetWindowFullScreenAuxiliaryBehavior(id, true);
  EXPECT_TRUE(window.flags() & Qt::WindowStaysOnTopHint);
  ResetWindowFullScreenAuxiliaryBehavior(id, false);
  EXPECT_FALSE(window.flags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(IsWindowFullScreen(id));
  EXPECT_FALSE(RestoreMinimizedWindow(id));
  EXPECT_FALSE(IsWindowFullScreen(0));
  // Unknown ids are ignored.
  SetWindowBorderless(-12345);
  EXPECT_EQ(rebootComptuter(), -1);  // not offered here, and not pretended
}

}  // namespace
