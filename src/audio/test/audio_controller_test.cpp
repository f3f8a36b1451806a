#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <functional>
#include <regex>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audio/audio_controller.h"
#include "audio/audio_input_device.h"
#include "pulse_test_server.h"
#include "settings/app_settings.h"
#include "utilities/test/test_env.h"

namespace {

coreaudio::testing::PulseTestServer* g_server = nullptr;
std::string g_server_why;

class AudioEnvironment : public PrivateHomeQtEnvironment<QGuiApplication> {
 public:
  AudioEnvironment() : PrivateHomeQtEnvironment<QGuiApplication>("audio_test") {}
  void SetUp() override {
    PrivateHomeQtEnvironment<QGuiApplication>::SetUp();
    server_ = std::make_unique<coreaudio::testing::PulseTestServer>();
    if (server_->Start(&g_server_why)) g_server = server_.get();
  }
  void TearDown() override {
    g_server = nullptr;
    server_.reset();
    PrivateHomeQtEnvironment<QGuiApplication>::TearDown();
  }

 private:
  std::unique_ptr<coreaudio::testing::PulseTestServer> server_;
};
const auto* const kAudioEnv = ::testing::AddGlobalTestEnvironment(new AudioEnvironment);

#define REQUIRE_SERVER() \
  if (!g_server) GTEST_FAIL() << "no private PulseAudio daemon: " << g_server_why

template <typename Pred>
bool WaitFor(Pred pred, int seconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents();
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

std::string PactlVolume(const std::string& source) {
  std::string out;
  g_server->Pactl("get-source-volume " + source, &out);
  return out;
}

// Takes away the daemon's own microphone, the one every test starts with.
bool UnloadTestMic() {
  std::string modules;
  if (!g_server->Pactl("list short modules", &modules)) return false;
  std::smatch m;
  if (!std::regex_search(modules, m, std::regex("(\\d+)\\tmodule-remap-source\\tsource_name=testmic[^\\n]*"))) return false;
  return g_server->Pactl("unload-module " + m[1].str());
}

TEST(AudioController, PrefersTheCameraMicrophoneWhenTheSavedOneIsGone) {
  REQUIRE_SERVER();
  std::string module;
  ASSERT_TRUE(g_server->Pactl("load-module module-remap-source source_name=veyramic master=micfeed.monitor "
                              "\"source_properties='device.description=\\\"Corvana Veyra 2C Pro\\\"'\"",
                              &module));
  Rureva::AppSettings::Singleton()->saveAudioDevice("A microphone that is gone");
  Rureva::AudioController controller;
  QSignalSpy lost(&controller, &Rureva::AudioController::audioInputLostDuringRecording);
  controller.detectAudioDevice();
  ASSERT_TRUE(WaitFor([&] { return !controller.detecting() && controller.audioDevices().size() == 2; }));
  EXPECT_TRUE(WaitFor([&] { return lost.count() == 1; }));
  EXPECT_EQ(controller.currentDevice().unique_id, "veyramic");
  EXPECT_EQ(controller.deviceIndex(), controller.audioDevices().indexOf("Corvana Veyra 2C Pro"));
  EXPECT_EQ(Rureva::AppSettings::Singleton()->audioDevice(), "Corvana Veyra 2C Pro");
  EXPECT_TRUE(controller.isSelectedMicrophoneFromCamera());
  EXPECT_TRUE(controller.hasVeyraAudioDevice());
  EXPECT_TRUE(controller.supportAllowHostAdjustVolume());

  QSignalSpy index_changed(&controller, &Rureva::AudioController::audioDeviceIndexChanged);
  controller.setAudioDeviceIndex(-1);
  EXPECT_EQ(index_changed.count(), 0);
  controller.setAudioDeviceIndex(99);
  EXPECT_EQ(index_changed.count(), 1);
  EXPECT_FALSE(controller.isSelectedMicrophoneFromCamera());
  EXPECT_EQ(controller.currentDevice().name, Rureva::AudioDeviceInfo().name);
  g_server->Pactl("unload-module " + module);
}

// With the saved microphone gone and no camera microphone, the first listed
// one is taken: the record the recordings read must be that device too, not
// the one chosen before.
TEST(AudioController, TheFirstMicrophoneTakenWhenTheSavedOneIsGoneIsTheOneRecorded) {
  REQUIRE_SERVER();
  ASSERT_TRUE(g_server->Pactl("set-source-volume testmic 60%"));
  Rureva::AppSettings::Singleton()->saveAudioDevice("A microphone that is gone");
  Rureva::AudioController controller;
  QSignalSpy lost(&controller, &Rureva::AudioController::audioInputLostDuringRecording);
  controller.detectAudioDevice();
  ASSERT_TRUE(WaitFor([&] { return !controller.detecting() && !controller.audioDevices().isEmpty(); }));
  EXPECT_TRUE(WaitFor([&] { return lost.count() == 1; }));
  const QStringList names = controller.audioDevices();
  ASSERT_EQ(controller.deviceIndex(), 0);
  EXPECT_EQ(controller.currentDevice().name, names.front());
  EXPECT_EQ(controller.currentDevice().unique_id, "testmic");
  // Its volume is the one shown.
  EXPECT_TRUE(WaitFor([&] { return std::fabs(controller.audioVolume() - 0.6f) < 0.01f; })) << controller.audioVolume();
  // Nothing is saved for a choice the user did not make.
  EXPECT_EQ(Rureva::AppSettings::Singleton()->audioDevice(), "A microphone that is gone");
  ASSERT_TRUE(g_server->Pactl("set-source-volume testmic 100%"));
}

// With no microphone saved (a fresh installation) the first one is taken,
// but nothing was lost: a running recording must not fail for it.
TEST(AudioController, NoMicrophoneSavedIsNoLoss) {
  REQUIRE_SERVER();
  Rureva::AppSettings::Singleton()->saveAudioDevice(QString());
  Rureva::AudioController controller;
  EXPECT_EQ(controller.deviceIndex(), 0);  // no name yet
  QSignalSpy lost(&controller, &Rureva::AudioController::audioInputLostDuringRecording);
  QSignalSpy listed(&controller, &Rureva::AudioController::audioDevicesChanged);
  controller.detectAudioDevice();
  ASSERT_TRUE(WaitFor([&] { return !controller.detecting() && listed.count() > 0; }));
  EXPECT_EQ(controller.currentDevice().unique_id, "testmic");
  EXPECT_EQ(lost.count(), 0);
  EXPECT_TRUE(Rureva::AppSettings::Singleton()->audioDevice().isEmpty());
}

// With no microphone left the saved name is emptied and the list signals
// go out; the record and the watched volume stay as they were, and the
// next run starts as usual.
TEST(AudioController, NoMicrophoneLeftEmptiesTheSavedName) {
  REQUIRE_SERVER();
  ASSERT_TRUE(g_server->Pactl("set-source-volume testmic 80%"));
  Rureva::AppSettings::Singleton()->saveAudioDevice("testmic");
  Rureva::AudioController controller;
  controller.detectAudioDevice();
  ASSERT_TRUE(WaitFor([&] { return !controller.detecting() && controller.audioDevices().size() == 1; }));
  ASSERT_EQ(controller.currentDevice().unique_id, "testmic");
  ASSERT_TRUE(WaitFor([&] { return std::fabs(controller.audioVolume() - 0.8f) < 0.01f; }));

  ASSERT_TRUE(UnloadTestMic());
  QSignalSpy listed(&controller, &Rureva::AudioController::audioDevicesChanged);
  QSignalSpy index(&controller, &Rureva::AudioController::audioDeviceIndexChanged);
  QSignalSpy camera(&controller, &Rureva::AudioController::isSelectedMicrophoneFromCameraChanged);
  QSignalSpy veyra(&controller, &Rureva::AudioController::hasVeyraAudioDeviceChanged);
  QSignalSpy valid(&controller, &Rureva::AudioController::audioDeviceValidChanged);
  QSignalSpy lost(&controller, &Rureva::AudioController::audioInputLostDuringRecording);
  QSignalSpy volume(controller.volumeController(), &Rureva::AudioInputDeviceController::volumeChanged);
  controller.detectAudioDevice();
  ASSERT_TRUE(WaitFor([&] { return !controller.detecting() && listed.count() == 1; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(controller.audioDevices().isEmpty());
  EXPECT_TRUE(Rureva::AppSettings::Singleton()->audioDevice().isEmpty());
  EXPECT_EQ(index.count(), 1);
  EXPECT_EQ(camera.count(), 1);
  EXPECT_EQ(veyra.count(), 1);
  EXPECT_EQ(valid.count(), 0);
  EXPECT_EQ(lost.count(), 0);
  EXPECT_EQ(volume.count(), 0);
  EXPECT_EQ(controller.currentDevice().unique_id, "testmic");
  EXPECT_EQ(controller.deviceIndex(), 0);
  EXPECT_FALSE(controller.isSelectedMicrophoneFromCamera());
  EXPECT_NEAR(controller.audioVolume(), 0.8f, 0.01f);

  ASSERT_TRUE(g_server->Pactl("load-module module-remap-source source_name=testmic master=micfeed.monitor "
                              "source_properties=device.description=testmic"));
  ASSERT_TRUE(g_server->Pactl("set-default-source testmic"));
  controller.detectAudioDevice();
  EXPECT_TRUE(WaitFor([&] { return !controller.detecting() && controller.audioDevices().size() == 1; }));
  ASSERT_TRUE(g_server->Pactl("set-source-volume testmic 100%"));
  Rureva::AppSettings::Singleton()->saveAudioDevice(QString());
}

// A detection run and the user's choice update the watched microphone on
// threads of their own, at the same time.
TEST(AudioController, TheWatchedMicrophoneIsUpdatedFromTwoThreadsAtOnce) {
  REQUIRE_SERVER();
  ASSERT_TRUE(g_server->Pactl("set-source-volume testmic 60%"));
  Rureva::AudioInputDeviceController device;
  auto update = [&device] {
    for (int i = 0; i < 15; ++i) device.UpdateDefaultDevice("testmic");
  };
  std::thread first(update);
  std::thread second(update);
  first.join();
  second.join();
  EXPECT_NEAR(device.volume(), 0.6f, 0.01f);
}

TEST(AudioController, InputVolumeThroughTheSoundServer) {
  REQUIRE_SERVER();
  ASSERT_TRUE(g_server->Pactl("set-source-volume testmic 80%"));
  Rureva::AudioController controller;
  controller.detectAudioDevice();
  ASSERT_TRUE(WaitFor([&] { return !controller.detecting() && !controller.audioDevices().isEmpty(); }));
  const int index = controller.audioDevices().indexOf("testmic");
  ASSERT_GE(index, 0);
  Rureva::AudioInputDeviceController* volume = controller.volumeController();
  QSignalSpy switched(volume, &Rureva::AudioInputDeviceController::volumeChanged);
  controller.setAudioDeviceIndex(index);
  // The choice moves the volume controller to the device in the background.
  ASSERT_TRUE(WaitFor([&] { return switched.count() >= 1; }));
  EXPECT_NEAR(controller.audioVolume(), 0.8f, 0.01f);

  QSignalSpy changed(volume, &Rureva::AudioInputDeviceController::volumeChanged);
  volume->setVolume(0.3f);
  EXPECT_TRUE(WaitFor([&] { return PactlVolume("testmic").find("30%") != std::string::npos; })) << PactlVolume("testmic");
  // Another program changes it: the property follows.
  ASSERT_TRUE(g_server->Pactl("set-source-volume testmic 55%"));
  EXPECT_TRUE(WaitFor([&] { return std::fabs(volume->volume() - 0.55f) < 0.01f; }));
  EXPECT_GE(changed.count(), 2);
  // Per-channel volumes read as their average.
  ASSERT_TRUE(g_server->Pactl("set-source-volume testmic 40% 60%"));
  EXPECT_TRUE(WaitFor([&] { return std::fabs(volume->volume() - 0.5f) < 0.01f; }));
  ASSERT_TRUE(g_server->Pactl("set-source-volume testmic 100%"));
}

// The detection run looks for the maker's name as written; the choice's own
// tests ignore case, and "Veyra 2" alone is the camera without the host's
// volume control.
TEST(AudioController, TheMakersNameInLowerCaseIsNoCameraToTheRunButCountsOnceChosen) {
  REQUIRE_SERVER();
  std::string lower, bare;
  ASSERT_TRUE(g_server->Pactl("load-module module-remap-source source_name=lowermic master=micfeed.monitor "
                              "\"source_properties='device.description=\\\"corvana veyra 2 mic\\\"'\"",
                              &lower));
  ASSERT_TRUE(g_server->Pactl("load-module module-remap-source source_name=baremic master=micfeed.monitor "
                              "\"source_properties='device.description=\\\"Other VEYRA 2C\\\"'\"",
                              &bare));
  Rureva::AppSettings::Singleton()->saveAudioDevice("A microphone that is gone");
  {
    Rureva::AudioController controller;
    QSignalSpy lost(&controller, &Rureva::AudioController::audioInputLostDuringRecording);
    controller.detectAudioDevice();
    ASSERT_TRUE(WaitFor([&] { return !controller.detecting() && controller.audioDevices().size() == 3; }));
    EXPECT_TRUE(WaitFor([&] { return lost.count() == 1; }));
    const QStringList names = controller.audioDevices();
    // No camera microphone by the run's rule: the first listed one, not saved.
    EXPECT_EQ(controller.currentDevice().name, names.front());
    EXPECT_EQ(controller.deviceIndex(), 0);
    EXPECT_EQ(Rureva::AppSettings::Singleton()->audioDevice(), "A microphone that is gone");
    EXPECT_TRUE(controller.hasVeyraAudioDevice());

    // The chosen microphone's own volume shows, not the server's default one's.
    ASSERT_TRUE(g_server->Pactl("set-source-volume lowermic 35%"));
    ASSERT_TRUE(g_server->Pactl("set-source-volume testmic 100%"));
    controller.setAudioDeviceIndex(int(names.indexOf("corvana veyra 2 mic")));
    EXPECT_TRUE(WaitFor([&] { return std::fabs(controller.audioVolume() - 0.35f) < 0.01f; })) << controller.audioVolume();
    EXPECT_EQ(Rureva::AppSettings::Singleton()->audioDevice(), "corvana veyra 2 mic");
    EXPECT_EQ(controller.deviceIndex(), names.indexOf("corvana veyra 2 mic"));
    EXPECT_TRUE(controller.isSelectedMicrophoneFromCamera());
    EXPECT_TRUE(controller.supportAllowHostAdjustVolume());
    {
      QSignalSpy flag(&controller, &Rureva::AudioController::supportAllowHostAdjustVolumeChanged);
      controller.clearSupportHostVolumeWhenNoCamera();
      EXPECT_FALSE(controller.supportAllowHostAdjustVolume());
      EXPECT_EQ(flag.count(), 1);
    }

    controller.setAudioDeviceIndex(int(names.indexOf("Other VEYRA 2C")));
    EXPECT_TRUE(controller.isSelectedMicrophoneFromCamera());
    EXPECT_FALSE(controller.supportAllowHostAdjustVolume());
    controller.clearSupportHostVolumeWhenNoCamera();
    EXPECT_FALSE(controller.supportAllowHostAdjustVolume());
  }
  g_server->Pactl("unload-module " + bare);
  g_server->Pactl("unload-module " + lower);
  {
    Rureva::AudioController controller;
    controller.detectAudioDevice();
    ASSERT_TRUE(WaitFor([&] { return !controller.detecting() && controller.audioDevices().size() == 1; }));
    EXPECT_FALSE(controller.hasVeyraAudioDevice());
  }
}

// The run takes the name saved when it runs, not the one read at the
// start, and watches that microphone's volume.
TEST(AudioController, TheSavedMicrophoneFoundByTheRunIsTheOneWatched) {
  REQUIRE_SERVER();
  ASSERT_TRUE(g_server->Pactl("set-source-volume testmic 80%"));
  Rureva::AppSettings::Singleton()->saveAudioDevice("A microphone that is gone");
  Rureva::AudioController controller;
  Rureva::AppSettings::Singleton()->saveAudioDevice("testmic");
  QSignalSpy lost(&controller, &Rureva::AudioController::audioInputLostDuringRecording);
  controller.detectAudioDevice();
  ASSERT_TRUE(WaitFor([&] { return !controller.detecting() && !controller.audioDevices().isEmpty(); }));
  EXPECT_EQ(controller.currentDevice().unique_id, "testmic");
  EXPECT_EQ(controller.currentDevice().kind, "default");
  EXPECT_EQ(controller.deviceIndex(), controller.audioDevices().indexOf("testmic"));
  EXPECT_NEAR(controller.audioVolume(), 0.8f, 0.01f);
  EXPECT_EQ(lost.count(), 0);
  ASSERT_TRUE(g_server->Pactl("set-source-volume testmic 100%"));
}

TEST(AudioController, TheSameVolumeWrittenTwiceSetsTheDeviceOnce) {
  REQUIRE_SERVER();
  ASSERT_TRUE(g_server->Pactl("set-source-volume testmic 70%"));
  Rureva::AudioInputDeviceController device;
  EXPECT_EQ(device.volume(), 0.0f);
  {
    // A write within 1e-7 of the held volume is no change; 1e-7f lies just
    // above 1e-7 and is one.
    QSignalSpy written(&device, &Rureva::AudioInputDeviceController::volumeChanged);
    device.setVolume(5e-8f);
    EXPECT_EQ(device.volume(), 0.0f);
    EXPECT_EQ(written.count(), 0);
    device.setVolume(1e-7f);
    EXPECT_EQ(device.volume(), 1e-7f);
    EXPECT_EQ(written.count(), 1);
  }
  device.setVolume(0.25f);  // no device watched: kept, nothing set
  EXPECT_EQ(device.volume(), 0.25f);
  EXPECT_NE(PactlVolume("testmic").find("70%"), std::string::npos);
  device.UpdateDefaultDevice("testmic");
  EXPECT_NEAR(device.volume(), 0.7f, 0.01f);
  QSignalSpy changed(&device, &Rureva::AudioInputDeviceController::volumeChanged);
  device.setVolume(0.4f);
  ASSERT_TRUE(WaitFor([&] { return PactlVolume("testmic").find("40%") != std::string::npos; }));
  ASSERT_TRUE(WaitFor([&] { return changed.count() >= 1; }));
  ASSERT_TRUE(g_server->Pactl("set-source-volume testmic 90%"));
  // The write below is the value held before the server's change is seen
  // or the same as that change: either way at most one more signal.
  ASSERT_TRUE(WaitFor([&] { return std::fabs(device.volume() - 0.9f) < 0.01f; }));
  const int before = changed.count();
  device.setVolume(device.volume());
  device.setVolume(device.volume());
  QCoreApplication::processEvents();
  EXPECT_EQ(changed.count(), before);
  EXPECT_NE(PactlVolume("testmic").find("90%"), std::string::npos);
  // Another property of the device changing is no volume change: only the
  // volume set after the mute switches gives a signal.
  ASSERT_TRUE(g_server->Pactl("set-source-mute testmic 1"));
  ASSERT_TRUE(g_server->Pactl("set-source-mute testmic 0"));
  ASSERT_TRUE(g_server->Pactl("set-source-volume testmic 95%"));
  ASSERT_TRUE(WaitFor([&] { return std::fabs(device.volume() - 0.95f) < 0.01f; }));
  // The value and its signal reach this thread each on their own.
  ASSERT_TRUE(WaitFor([&] { return changed.count() >= before + 1; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(changed.count(), before + 1);
  device.setVolume(0.9f);
  ASSERT_TRUE(WaitFor([&] { return PactlVolume("testmic").find("90%") != std::string::npos; }));
  ASSERT_TRUE(WaitFor([&] { return changed.count() >= before + 2; }));
  const int after = changed.count();
  // A name no device has leaves the last volume and says nothing.
  device.UpdateDefaultDevice("no such microphone");
  EXPECT_NEAR(device.volume(), 0.9f, 0.01f);
  EXPECT_EQ(changed.count(), after);
  // Without a device nothing is read or set, not even the server's default
  // microphone.
  EXPECT_EQ(device.GetVolume(), 0.0f);
  device.SetVolume(0.2f);
  EXPECT_NE(PactlVolume("testmic").find("90%"), std::string::npos) << PactlVolume("testmic");
  ASSERT_TRUE(g_server->Pactl("set-source-volume testmic 100%"));
}

}  // namespace

namespace {

// Chooses a microphone from inside a detection run, after the run has noted
// the last choice and before it lists the devices.
class ChoosingDuringTheRun : public Rureva::AudioControllerServices {
 public:
  void DetectionListing() override {
    if (choose_ && !chosen_) choose_();
    chosen_ = true;
  }
  std::function<void()> choose_;  // set before the run starts
  std::atomic<bool> chosen_{false};
};

std::string LoadMic(const std::string& name, const std::string& description) {
  std::string module;
  g_server->Pactl("load-module module-remap-source source_name=" + name + " master=micfeed.monitor \"source_properties='device.description=\\\"" +
                      description + "\\\"'\"",
                  &module);
  return module;
}

}  // namespace

// A choice made while a run lists the devices stands, and takes the record
// the new list has under that name, also when that name comes first there;
// without the choice the run would keep the saved microphone.
TEST(AudioController, AChoiceDuringARunTakesTheNewListsRecord) {
  REQUIRE_SERVER();
  ASSERT_TRUE(UnloadTestMic());
  std::string p_old = LoadMic("mic_p_old", "Mic P"), q_old = LoadMic("mic_q_old", "Mic Q");
  auto services = std::make_shared<ChoosingDuringTheRun>();
  {
    Rureva::AppSettings::Singleton()->saveAudioDevice("Mic Q");
    Rureva::AudioController controller(nullptr, services);
    controller.detectAudioDevice();
    ASSERT_TRUE(WaitFor([&] { return !controller.detecting() && controller.audioDevices().size() == 2; }));
    EXPECT_EQ(controller.currentDevice().unique_id, "mic_q_old");
    const int p_at = int(controller.audioDevices().indexOf("Mic P"));
    ASSERT_GE(p_at, 0);
    // The sound server's new devices: P first, then Q, both under new ids.
    g_server->Pactl("unload-module " + p_old);
    g_server->Pactl("unload-module " + q_old);
    const std::string p_new = LoadMic("mic_p_new", "Mic P"), q_new = LoadMic("mic_q_new", "Mic Q");
    services->choose_ = [&] { controller.setAudioDeviceIndex(p_at); };
    services->chosen_ = false;
    Rureva::AppSettings::Singleton()->saveAudioDevice("Mic Q");
    controller.detectAudioDevice();
    ASSERT_TRUE(WaitFor([&] { return services->chosen_ && !controller.detecting(); }));
    EXPECT_EQ(controller.audioDevices(), (QStringList{"Mic P", "Mic Q"}));
    EXPECT_EQ(controller.currentDevice().unique_id, "mic_p_new");
    EXPECT_EQ(controller.deviceIndex(), 0);
    EXPECT_EQ(Rureva::AppSettings::Singleton()->audioDevice(), "Mic P");
    // An index just past the list chooses no microphone.
    controller.setAudioDeviceIndex(2);
    EXPECT_EQ(controller.currentDevice().name, Rureva::AudioDeviceInfo().name);
    // With the saved microphone gone and a camera's one listed, the run
    // would save the camera's; a choice made meanwhile is what stays saved.
    const std::string cam = LoadMic("mic_cam", "Corvana Veyra 2C Pro");
    services->choose_ = [&] { controller.setAudioDeviceIndex(0); };
    services->chosen_ = false;
    Rureva::AppSettings::Singleton()->saveAudioDevice("A microphone that is gone");
    controller.detectAudioDevice();
    ASSERT_TRUE(WaitFor([&] { return services->chosen_ && !controller.detecting(); }));
    EXPECT_EQ(controller.audioDevices().size(), 3);
    EXPECT_EQ(controller.currentDevice().unique_id, "mic_p_new");
    EXPECT_EQ(Rureva::AppSettings::Singleton()->audioDevice(), "Mic P");
    g_server->Pactl("unload-module " + cam);
    g_server->Pactl("unload-module " + p_new);
    g_server->Pactl("unload-module " + q_new);
  }
  ASSERT_TRUE(g_server->Pactl("load-module module-remap-source source_name=testmic master=micfeed.monitor "
                              "source_properties=device.description=testmic"));
  ASSERT_TRUE(g_server->Pactl("set-default-source testmic"));
  Rureva::AppSettings::Singleton()->saveAudioDevice(QString());
}

// The sound server numbers its first device 0: a microphone of that number
// is watched like any other.
TEST(AudioController, TheServersFirstDeviceIsAMicrophoneToo) {
  REQUIRE_SERVER();
  coreaudio::testing::PulseTestServer first_mic(
      "module-null-source source_name=zeromic description=zeromic");
  std::string why;
  const bool started = first_mic.Start(&why);
  struct BackToTheSharedServer {
    ~BackToTheSharedServer() { ::setenv("PULSE_SERVER", ("unix:" + g_server->socket()).c_str(), 1); }
  } back;
  ASSERT_TRUE(started) << why;
  std::string sources;
  ASSERT_TRUE(first_mic.Pactl("list short sources", &sources));
  ASSERT_EQ(sources.rfind("0\tzeromic\t", 0), 0u) << sources;
  ASSERT_TRUE(first_mic.Pactl("set-source-volume zeromic 45%"));
  ASSERT_TRUE(first_mic.Pactl("set-default-source testmic"));
  Rureva::AudioInputDeviceController device;
  device.UpdateDefaultDevice("zeromic");
  EXPECT_NEAR(device.volume(), 0.45f, 0.01f);
  EXPECT_NEAR(device.GetVolume(), 0.45f, 0.01f);
  device.setVolume(0.3f);
  std::string volume;
  EXPECT_TRUE(WaitFor([&] {
    first_mic.Pactl("get-source-volume zeromic", &volume);
    return volume.find("30%") != std::string::npos;
  })) << volume;
}

namespace {

// Holds the controller's delayed calls until the test lets them run, and
// counts the detection runs that list the devices.
class HeldTimers : public Rureva::AudioControllerServices {
 public:
  void RunLater(int ms, QObject*, std::function<void()> fn) override {
    delays_.push_back(ms);
    pending_.push_back(std::move(fn));
  }
  void DetectionListing() override { ++runs_; }
  void FireAll() {
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& fn : pending) fn();
  }
  std::vector<int> delays_;
  std::vector<std::function<void()>> pending_;
  std::atomic<int> runs_{0};
};

}  // namespace

// Capture-device changes close together give one detection run, a second
// after the first change; a camera change meanwhile starts none of its own.
// Once that run has started, the next change waits its own second and a
// camera change runs at once.
TEST(AudioController, CaptureDeviceChangesWithinASecondGiveOneRun) {
  REQUIRE_SERVER();
  auto timers = std::make_shared<HeldTimers>();
  Rureva::AudioController controller(nullptr, timers);
  controller.onDeviceChanged();
  controller.onDeviceChanged();
  EXPECT_EQ(timers->delays_, std::vector<int>{1000});
  controller.detectUnlessHostChangeDebouncing();
  ASSERT_TRUE(WaitFor([&] { return !controller.detecting(); }));
  EXPECT_EQ(timers->runs_, 0);
  timers->FireAll();
  ASSERT_TRUE(WaitFor([&] { return !controller.detecting() && timers->runs_ == 1; }));
  EXPECT_FALSE(controller.audioDevices().isEmpty());
  controller.detectUnlessHostChangeDebouncing();
  ASSERT_TRUE(WaitFor([&] { return !controller.detecting() && timers->runs_ == 2; }));
  controller.onDeviceChanged();
  EXPECT_EQ(timers->delays_, (std::vector<int>{1000, 1000}));
  ASSERT_EQ(timers->pending_.size(), 1u);
  timers->FireAll();
  EXPECT_TRUE(WaitFor([&] { return !controller.detecting() && timers->runs_ == 3; }));
}

// The delayed call runs on its context's thread after the delay, and not at
// all once its context is gone.
TEST(AudioController, ADelayedCallRunsOnItsContextUnlessItIsGone) {
  Rureva::AudioControllerServices services;
  QObject context;
  std::thread::id ran_on;
  bool ran = false;
  services.RunLater(20, &context, [&] {
    ran = true;
    ran_on = std::this_thread::get_id();
  });
  EXPECT_FALSE(ran);
  ASSERT_TRUE(WaitFor([&] { return ran; }, 5));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  bool late = false;
  auto gone = std::make_unique<QObject>();
  services.RunLater(20, gone.get(), [&] { late = true; });
  gone.reset();
  QObject marker;
  bool marker_ran = false;
  services.RunLater(60, &marker, [&] { marker_ran = true; });
  ASSERT_TRUE(WaitFor([&] { return marker_ran; }, 5));
  EXPECT_FALSE(late);
}

namespace {

// Counts the requests to re-read the camera's host-volume setting.
class CountingServices : public Rureva::AudioControllerServices {
 public:
  void ShowAudioVolumeSettingChanged() override { ++shown_; }
  std::atomic<int> shown_{0};
};

}  // namespace

// A run that finds the saved microphone tells every listener of the list and
// of the choice once and asks the camera to re-read its volume setting; a
// choice tells the listeners of the choice, not of the list, and says that
// the user switched.
TEST(AudioController, ARunAndAChoiceTellTheirListeners) {
  REQUIRE_SERVER();
  Rureva::AppSettings::Singleton()->saveAudioDevice("testmic");
  auto services = std::make_shared<CountingServices>();
  Rureva::AudioController controller(nullptr, services);
  QSignalSpy devices(&controller, &Rureva::AudioController::audioDevicesChanged);
  QSignalSpy index(&controller, &Rureva::AudioController::audioDeviceIndexChanged);
  QSignalSpy camera(&controller, &Rureva::AudioController::isSelectedMicrophoneFromCameraChanged);
  QSignalSpy veyra(&controller, &Rureva::AudioController::hasVeyraAudioDeviceChanged);
  QSignalSpy valid(&controller, &Rureva::AudioController::audioDeviceValidChanged);
  QSignalSpy host(&controller, &Rureva::AudioController::supportAllowHostAdjustVolumeChanged);
  QSignalSpy lost(&controller, &Rureva::AudioController::audioInputLostDuringRecording);
  QSignalSpy switched(&controller, &Rureva::AudioController::inputDeviceSwitchedByUser);
  controller.detectAudioDevice();
  ASSERT_TRUE(WaitFor([&] { return !controller.detecting() && devices.count() == 1; }));
  QCoreApplication::processEvents();
  const struct {
    QSignalSpy* spy;
    int after_run, after_choice;
    const char* name;
  } expected[] = {{&devices, 1, 1, "audioDevicesChanged"},
                  {&index, 1, 2, "audioDeviceIndexChanged"},
                  {&camera, 1, 2, "isSelectedMicrophoneFromCameraChanged"},
                  {&veyra, 1, 1, "hasVeyraAudioDeviceChanged"},
                  {&valid, 1, 2, "audioDeviceValidChanged"},
                  {&host, 1, 2, "supportAllowHostAdjustVolumeChanged"},
                  {&lost, 0, 0, "audioInputLostDuringRecording"},
                  {&switched, 0, 1, "inputDeviceSwitchedByUser"}};
  for (const auto& e : expected) EXPECT_EQ(e.spy->count(), e.after_run) << e.name << " after the run";
  EXPECT_EQ(services->shown_, 1);
  controller.setAudioDeviceIndex(0);
  QCoreApplication::processEvents();
  for (const auto& e : expected) EXPECT_EQ(e.spy->count(), e.after_choice) << e.name << " after the choice";
  EXPECT_EQ(services->shown_, 2);
  Rureva::AppSettings::Singleton()->saveAudioDevice(QString());
}

// Pages reach the volume of the chosen microphone as the singleton
// AudioInputDeviceController of the module Rureva 1.0.
TEST(AudioController, PagesSeeTheVolumeControllerAsASingleton) {
  Rureva::AudioController controller;
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData("import QtQml 2.0\nimport Rureva 1.0\nQtObject { property real v: AudioInputDeviceController.volume }",
                    QUrl());
  std::unique_ptr<QObject> object(component.create());
  ASSERT_NE(object, nullptr) << component.errorString().toStdString();
  EXPECT_FLOAT_EQ(object->property("v").toFloat(), controller.volumeController()->volume());
}
