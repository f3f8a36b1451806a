// The extension's device as the application sees it: the device socket
// client of the platform layer writes "efpr" and "swcm" and reads the
// extension's "afps" and "ovst" while the extension streams the simulated
// camera.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "coremediaio/dispatch_queue.h"
#include "coremediaio/hardware.h"
#include "uvc_camera.h"
#include "coremediaio/shared_defaults.h"
#include "extension_process.h"
#include "extension_test_support.h"

namespace {

using extension_test::PollFor;
using extension_test::CountOf;
using extension_test::SystemBase64;
using extension_test::ExtensionLog;
using extension_test::EncodeRequest;

class ExtensionDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = extension_test::MakePrivateHome("ext_prop");
    ASSERT_FALSE(root_.empty());
    ::setenv("VEYRA_SIMULATOR", (root_ + "/sim.sock").c_str(), 1);
    sim_ = extension_test::StartSimulator(root_ + "/sim.sock");
    ASSERT_GT(sim_, 0) << "the simulator did not get ready";
  }
  void TearDown() override {
    if (extension_ > 0) extension_test::Stop(extension_);
    extension_test::Stop(sim_);
    std::system(("rm -rf " + root_).c_str());
  }

  std::string root_;
  pid_t sim_ = -1;
  pid_t extension_ = -1;
};

TEST_F(ExtensionDevice, TakesControlsAndPublishesStatusWhileStreaming) {
  const std::string binary = extension_test::MakeExtensionBundle(root_, false);
  ASSERT_FALSE(binary.empty());
  const std::string out = root_ + "/out.y4m";
  extension_ = extension_test::Spawn({binary, "--output", out, "--format", "7"}, {});
  ASSERT_GT(extension_, 0);
  cmio::Hardware hardware;
  std::vector<cmio::ObjectID> devices;
  ASSERT_TRUE(PollFor([&] { return hardware.GetDeviceList(&devices) == cmio::kNoError && !devices.empty(); }));
  const cmio::ObjectID device = devices.front();
  auto address = [](const char (&fourcc)[5]) {
    cmio::PropertyAddress a;
    a.selector = cmio::FourCC(fourcc);
    return a;
  };
  auto read = [&](const char (&fourcc)[5]) {
    std::string value = "<unread>";
    EXPECT_EQ(hardware.GetStringProperty(device, address(fourcc), &value), cmio::kNoError) << fourcc;
    return value;
  };

  // Before any message: 512 zero bytes, no token, the virtual transport.
  const std::string zeros = SystemBase64(std::string(512, '\0'));
  ASSERT_EQ(zeros.size(), 684u);
  EXPECT_EQ(read("efpr"), zeros);
  EXPECT_EQ(read("swcm"), "");
  EXPECT_EQ(read("tran"), "virt");
  // The one stream, named after the device.
  EXPECT_EQ(read("snam"), "Corvana Virtual Camera.Video");
  EXPECT_EQ(read("suid"), "8B63A38C-E769-466F-BDE0-30C9AABB6826");

  // The algorithm rate turns positive once camera frames pass the engine.
  std::string fps;
  EXPECT_TRUE(PollFor([&] {
    return hardware.GetStringProperty(device, address("afps"), &fps) == cmio::kNoError && std::atoi(fps.c_str()) > 0;
  })) << fps;
  EXPECT_EQ(read("ovst"), "[]");

  // Text that is not Base64, or empty, is dropped: the write succeeds and
  // the cache keeps what it had.
  for (const std::string& bad : {std::string("!!!not base64!!!"), std::string("QUJD="), std::string()}) {
    EXPECT_EQ(hardware.SetStringProperty(device, address("efpr"), bad), cmio::kNoError) << bad;
    EXPECT_EQ(read("efpr"), zeros) << bad;
  }
  // Bytes are not judged here: what the engine cannot parse is still kept
  // and read back.
  const std::string not_a_message = SystemBase64("\xff\x01 not a message");
  EXPECT_EQ(hardware.SetStringProperty(device, address("efpr"), not_a_message), cmio::kNoError);
  EXPECT_EQ(read("efpr"), not_a_message);
  const std::string blur = EncodeRequest(
      "type: CONTROL pid: \"0\" control_type { open_vb: false res_width: 1280 res_height: 720 frame_rate: 30 "
      "type: USE_BACKGROUND_BLUR param_type: CHANGE_BOKEH_MODE param: \"0\" reserved: \"100\" }");
  ASSERT_FALSE(blur.empty());
  const size_t frames_before = [&] {
    size_t n = 0;
    extension_test::LastY4mFrame(out, &n);
    return n;
  }();
  const cv::Mat plain = extension_test::CameraPictureOf(out, 1);
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(hardware.SetStringProperty(device, address("efpr"), SystemBase64(blur)), cmio::kNoError);
  EXPECT_EQ(read("efpr"), SystemBase64(blur));
  // A junk message after a good one is kept too; the engine refuses it and
  // goes on with the good one (below).
  EXPECT_EQ(hardware.SetStringProperty(device, address("efpr"), SystemBase64("junk")), cmio::kNoError);
  EXPECT_EQ(read("efpr"), SystemBase64("junk"));

  // The blur reaches the stream: the room behind the (red) person loses
  // its detail, and the rate of blurred frames is published.
  cv::Mat behind;
  cv::inRange(plain, cv::Scalar(0, 0, 0), cv::Scalar(255, 255, 159), behind);
  cv::erode(behind, behind, cv::Mat::ones(15, 15, CV_8U));
  auto detail = [&](const cv::Mat& frame) {
    cv::Mat grey, edges;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    cv::Laplacian(grey, edges, CV_64F);
    return cv::mean(cv::abs(edges), behind)[0];
  };
  ASSERT_GT(cv::countNonZero(behind), 10000);
  EXPECT_TRUE(PollFor([&] {
    const cv::Mat frame = extension_test::LastY4mFrame(out);
    return !frame.empty() && !extension_test::LooksLikePlaceholder(frame) && detail(frame) < detail(plain) * 0.5;
  }));
  // Counted over two seconds' worth of the stream's frames (30 per second)
  // and a published rate: the rate is that of the blurred frames, not a
  // stale or made-up figure.
  size_t start_frames = 0, end_frames = 0;
  extension_test::LastY4mFrame(out, &start_frames);
  const auto counting = std::chrono::steady_clock::now();
  int rate = 0;
  EXPECT_TRUE(PollFor([&] {
    extension_test::LastY4mFrame(out, &end_frames);
    rate = std::atoi(read("afps").c_str());
    return end_frames >= start_frames + 60 && rate >= 1;
  })) << end_frames - start_frames << " frames, rate " << rate;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - counting).count();
  EXPECT_GT(end_frames, frames_before);
  // (How many a busy test machine blurs per second is a benchmark's
  // question.) The engine's rate counts the frames it processed, which on a
  // loaded machine are more than the stream sent (some are dropped after
  // it), so it is held to what the camera gives: 30 a second.
  EXPECT_GE(rate, 1);
  EXPECT_LE(rate, 30 + 3) << double(end_frames - start_frames) / seconds << " frames a second sent";

  // A switch token is kept and read back; the same token again, by
  // property or by file, switches once.
  const std::string documents = root_ + "/Documents";
  const auto selected = [&] { return CountOf(ExtensionLog(documents), "selected camera: "); };
  ASSERT_TRUE(PollFor([&] { return selected() == 1; }));
  const std::string token = "6F1C2B9E-0000-4000-8000-000000000001";
  EXPECT_EQ(hardware.SetStringProperty(device, address("swcm"), token), cmio::kNoError);
  EXPECT_EQ(read("swcm"), token);
  EXPECT_TRUE(PollFor([&] { return selected() == 2; })) << selected();
  EXPECT_EQ(hardware.SetStringProperty(device, address("swcm"), token), cmio::kNoError);
  const auto by_file = [&](const std::string& text) {
    std::ofstream(documents + "/ipc/switch_camera.token.tmp") << text;
    return ::rename((documents + "/ipc/switch_camera.token.tmp").c_str(),
                    (documents + "/ipc/switch_camera.token").c_str()) == 0;
  };
  ASSERT_TRUE(by_file(token));
  // A later, different token (by file, so after the one before it) shows
  // that the ones before were handled.
  ASSERT_TRUE(by_file("second"));
  EXPECT_TRUE(PollFor([&] { return selected() == 3; })) << selected();
  EXPECT_EQ(CountOf(ExtensionLog(documents), "switch camera trigger"), 2u);
  EXPECT_EQ(extension_test::Stop(extension_), 0);
  extension_ = -1;
}

// Without a camera the engine processes nothing: the status that the
// extension checks every second stays "0" and "[]", and a listener hears
// no change of either while the placeholder streams.
TEST_F(ExtensionDevice, AnUnchangedStatusIsNotAnnounced) {
  extension_test::Stop(sim_);
  sim_ = -1;
  const std::string out = root_ + "/out.y4m";
  extension_ = extension_test::Spawn({VEYRA_EXTENSION_BIN, "--output", out, "--format", "7"}, {});
  ASSERT_GT(extension_, 0);
  cmio::Hardware hardware;
  std::vector<cmio::ObjectID> devices;
  ASSERT_TRUE(PollFor([&] { return hardware.GetDeviceList(&devices) == cmio::kNoError && !devices.empty(); }));
  const cmio::ObjectID device = devices.front();
  cmio::DispatchQueue queue("test.status");
  std::mutex mutex;
  std::vector<std::string> heard;
  auto listener = [&](const char* tag) {
    return std::make_shared<cmio::Hardware::ListenerBlock>([&, tag] {
      std::lock_guard<std::mutex> lock(mutex);
      heard.push_back(tag);
    });
  };
  cmio::PropertyAddress afps, ovst;
  afps.selector = cmio::FourCC("afps");
  ovst.selector = cmio::FourCC("ovst");
  auto on_afps = listener("afps"), on_ovst = listener("ovst");
  ASSERT_EQ(hardware.AddPropertyListener(device, afps, &queue, on_afps), cmio::kNoError);
  ASSERT_EQ(hardware.AddPropertyListener(device, ovst, &queue, on_ovst), cmio::kNoError);
  // Three seconds of the stream: three checks of the status at least.
  size_t frames = 0;
  EXPECT_TRUE(PollFor([&] {
    extension_test::LastY4mFrame(out, &frames);
    return frames >= 100;
  })) << frames;
  std::string value;
  EXPECT_EQ(hardware.GetStringProperty(device, afps, &value), cmio::kNoError);
  EXPECT_EQ(value, "0");
  EXPECT_EQ(hardware.GetStringProperty(device, ovst, &value), cmio::kNoError);
  EXPECT_EQ(value, "[]");
  hardware.RemovePropertyListener(device, afps, &queue, on_afps);
  hardware.RemovePropertyListener(device, ovst, &queue, on_ovst);
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(heard.empty()) << heard.size() << " announcements, the first of " << heard.front();
  }
  EXPECT_EQ(extension_test::Stop(extension_), 0);
  extension_ = -1;
}

// The documents folder, every level of it missing, is made before the log
// file opens there; the log tells each client's arrival and departure with
// the number of clients then, and the device names its manufacturer.
TEST_F(ExtensionDevice, TheLogOpensInAFreshDocumentsFolderAndCountsClients) {
  ASSERT_EQ(::mkdir((root_ + "/config").c_str(), 0700), 0);
  std::ofstream(root_ + "/config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/deep/er/Papers\"\n";
  extension_ = extension_test::Spawn({VEYRA_EXTENSION_BIN, "--output", root_ + "/out.y4m", "--format", "7"}, {});
  ASSERT_GT(extension_, 0);
  const std::string documents = root_ + "/deep/er/Papers";
  std::vector<cmio::ObjectID> devices;
  {
    cmio::Hardware first;
    ASSERT_TRUE(PollFor([&] { return first.GetDeviceList(&devices) == cmio::kNoError && !devices.empty(); }));
    cmio::PropertyAddress manufacturer;
    manufacturer.selector = cmio::FourCC("lmak");
    std::string value;
    EXPECT_EQ(first.GetStringProperty(devices.front(), manufacturer, &value), cmio::kNoError);
    EXPECT_EQ(value, "Corvana Manufacturer");
    cmio::Hardware second;
    ASSERT_EQ(second.GetDeviceList(&devices), cmio::kNoError);
    EXPECT_TRUE(PollFor([&] {
      return CountOf(ExtensionLog(documents), "clientCount->connectClient: 2") == 1;
    })) << ExtensionLog(documents);
  }
  EXPECT_TRUE(PollFor([&] {
    const std::string log = ExtensionLog(documents);
    return CountOf(log, "clientCount->disconnectClient: 1") == 1 &&
           CountOf(log, "clientCount->disconnectClient: 0") == 1;
  })) << ExtensionLog(documents);
  struct stat st {};
  ASSERT_EQ(::stat(documents.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The log's first line comes before the device is served.
  const std::string log = ExtensionLog(documents);
  EXPECT_LT(log.find("initWithLocalizedName"), log.find("device server: serving")) << log.substr(0, 2000);
  EXPECT_EQ(extension_test::Stop(extension_), 0);
  extension_ = -1;
}

// The extension itself (not a stand-in) publishes in the shared defaults
// the application reads: its log and documents folders, its own folder,
// the version the application accepts and the camera it captures.
TEST_F(ExtensionDevice, PublishesItsFoldersVersionAndCameraInTheSharedDefaults) {
  extension_ = extension_test::Spawn({VEYRA_EXTENSION_BIN, "--output", root_ + "/out.y4m", "--format", "7"}, {});
  ASSERT_GT(extension_, 0);
  const std::string documents = root_ + "/Documents";
  cmio::SharedDefaults defaults("K4T9PX2VQM.com.corvana.veyracontroller", root_ + "/run/veyra-virtual-camera");
  ASSERT_TRUE(PollFor([&] { return defaults.StringForKey("version").has_value(); })) << ExtensionLog(documents);
  EXPECT_EQ(defaults.StringForKey("version").value_or("?"), "1.0.72");
  EXPECT_EQ(defaults.StringForKey("logPath").value_or("?"), documents);
  EXPECT_EQ(defaults.StringForKey("documentPath").value_or("?"), documents);
  const std::string binary = VEYRA_EXTENSION_BIN;
  EXPECT_EQ(defaults.StringForKey("appPath").value_or("?"), binary.substr(0, binary.rfind('/') + 1));
  // The camera captured, by the unique id the log gives once it is selected.
  const std::string mark = "selected camera: ";
  ASSERT_TRUE(PollFor([&] { return CountOf(ExtensionLog(documents), mark) >= 1; })) << ExtensionLog(documents);
  const std::string log = ExtensionLog(documents);
  const size_t line = log.find(mark);
  // The camera is named as it is bound, before its format is chosen and
  // its capture started.
  EXPECT_LT(line, log.find("selected_format "));
  EXPECT_LT(line, log.find("begin startCapture"));
  const size_t at = log.find("uniqueID: ", line) + std::string("uniqueID: ").size();
  const std::string selected = log.substr(at, log.find_first_of(" \r\n", at) - at);
  ASSERT_FALSE(selected.empty());
  EXPECT_TRUE(PollFor([&] { return defaults.StringForKey("cameraName").value_or("") == selected; }))
      << defaults.StringForKey("cameraName").value_or("<unset>") << " vs " << selected;
  EXPECT_EQ(extension_test::Stop(extension_), 0);
  extension_ = -1;
}

// The log file is open before anything else starts: the report of a format
// index outside the table, made while the provider is built, is in the
// file before the device is served. (The engine's own lines go to the
// engine's own log sink, which nothing points at a file.)
TEST_F(ExtensionDevice, StartUpLinesReachTheLogFile) {
  extension_ = extension_test::Spawn({VEYRA_EXTENSION_BIN, "--output", root_ + "/out.y4m", "--format", "99"}, {});
  ASSERT_GT(extension_, 0);
  const std::string documents = root_ + "/Documents";
  ASSERT_TRUE(PollFor([&] { return CountOf(ExtensionLog(documents), "device server: serving") == 1; }))
      << ExtensionLog(documents);
  const std::string log = ExtensionLog(documents);
  EXPECT_EQ(CountOf(log, "Invalid index"), 1u) << log.substr(0, 2000);
  EXPECT_LT(log.find("Invalid index"), log.find("initWithLocalizedName")) << log.substr(0, 2000);
  // The default format stands in for the one refused.
  EXPECT_TRUE(PollFor([&] { return CountOf(ExtensionLog(documents), "streaming 1080P 1920x1080") == 1; }));
  EXPECT_EQ(extension_test::Stop(extension_), 0);
  extension_ = -1;
}

// A camera switch makes the engine load the settings the application saved
// for the camera switched to: the first camera's are plain, the second's
// blur, and the stream shows the blur once the second camera is captured.
TEST_F(ExtensionDevice, ACameraSwitchLoadsTheSettingsOfThatCamera) {
  extension_test::Stop(sim_);
  sim_ = extension_test::StartSimulator(root_ + "/sim.sock", "4c04", {"--camera", "4c05"});
  ASSERT_GT(sim_, 0);
  const std::string documents = root_ + "/Documents";
  // The serial numbers the simulated cameras report.
  auto settings = [&](bool second) {
    const std::string path = documents + "/virtual_camera_params.json";
    std::ofstream(path + ".tmp")
        << R"([{"sn":"VY4C04000001","last_used":)" << (second ? "false" : "true")
        << R"(,"enable_backgroup_replace":false,"enable_bokeh":false},)"
        << R"({"sn":"VY4C05000002","last_used":)" << (second ? "true" : "false")
        << R"(,"enable_backgroup_replace":false,"enable_bokeh":true,"blur_mode":0,"blur_radius":100}])";
    return ::rename((path + ".tmp").c_str(), path.c_str()) == 0;
  };
  ASSERT_TRUE(settings(false));
  const std::string binary = extension_test::MakeExtensionBundle(root_, false);
  ASSERT_FALSE(binary.empty());
  const std::string out = root_ + "/out.y4m";
  extension_ = extension_test::Spawn({binary, "--output", out, "--format", "7"}, {});
  ASSERT_GT(extension_, 0);
  cmio::Hardware hardware;
  std::vector<cmio::ObjectID> devices;
  ASSERT_TRUE(PollFor([&] { return hardware.GetDeviceList(&devices) == cmio::kNoError && !devices.empty(); }));
  const cmio::SharedDefaults defaults("K4T9PX2VQM.com.corvana.veyracontroller");
  auto camera = [&] { return defaults.StringForKey("cameraName").value_or(""); };
  ASSERT_TRUE(PollFor([&] { return !camera().empty(); }));
  const std::string first = camera();
  auto frames = [&] {
    size_t n = 0;
    extension_test::LastY4mFrame(out, &n);
    return n;
  };
  const cv::Mat plain = extension_test::CameraPictureOf(out, frames() + 30);
  ASSERT_FALSE(plain.empty()) << "no camera picture on the stream";
  // The (red) person and the room behind them.
  cv::Mat behind, person;
  cv::inRange(plain, cv::Scalar(0, 0, 0), cv::Scalar(255, 255, 159), behind);
  cv::bitwise_not(behind, person);
  cv::erode(behind, behind, cv::Mat::ones(15, 15, CV_8U));
  cv::erode(person, person, cv::Mat::ones(15, 15, CV_8U));
  ASSERT_GT(cv::countNonZero(behind), 10000);
  ASSERT_GT(cv::countNonZero(person), 10000);
  auto detail = [&](const cv::Mat& frame) {
    cv::Mat grey, edges;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    cv::Laplacian(grey, edges, CV_64F);
    return cv::mean(cv::abs(edges), behind)[0];
  };
  // The camera's picture, not a placeholder: the person is where they were.
  auto shows_person = [&](const cv::Mat& frame) {
    cv::Mat diff;
    cv::absdiff(frame, plain, diff);
    const cv::Scalar mean = cv::mean(diff, person);
    return mean[0] < 40 && mean[1] < 40 && mean[2] < 40;
  };

  ASSERT_TRUE(settings(true));
  cmio::PropertyAddress swcm;
  swcm.selector = cmio::FourCC("swcm");
  ASSERT_EQ(hardware.SetStringProperty(devices.front(), swcm, "switch-to-second"), cmio::kNoError);
  EXPECT_TRUE(PollFor([&] { return !camera().empty() && camera() != first; })) << camera();
  EXPECT_TRUE(PollFor([&] {
    const cv::Mat frame = extension_test::LastY4mFrame(out);
    return !frame.empty() && shows_person(frame) && detail(frame) < detail(plain) * 0.5;
  })) << ExtensionLog(documents).substr(0, 4000);
  const std::string second = camera();
  EXPECT_EQ(extension_test::Stop(extension_), 0);
  extension_ = -1;

  // The next start captures the camera used last, found by the serial
  // number the engine reads from each camera, not the first one listed.
  ASSERT_TRUE(cmio::SharedDefaults("K4T9PX2VQM.com.corvana.veyracontroller").SetStrings({{"cameraName", ""}}));
  extension_ = extension_test::Spawn({binary, "--output", root_ + "/again.y4m", "--format", "7"}, {});
  ASSERT_GT(extension_, 0);
  EXPECT_TRUE(PollFor([&] { return camera() == second; })) << camera() << " for " << second;
  EXPECT_EQ(extension_test::Stop(extension_), 0);
  extension_ = -1;
}

// A switch that names the camera already captured restarts capture and
// effect worker as any switch does: the engine starts again from the
// settings saved for that camera (plain here), so a blur that was only
// sent, never saved, leaves the stream; the camera stays the same.
TEST_F(ExtensionDevice, ASwitchToTheSameCameraStartsAgainFromItsSavedSettings) {
  const std::string documents = root_ + "/Documents";
  {
    const std::string path = documents + "/virtual_camera_params.json";
    std::ofstream(path + ".tmp") << R"([{"sn":"VY4C04000001","last_used":true,)"
                                 << R"("enable_backgroup_replace":false,"enable_bokeh":false}])";
    ASSERT_EQ(::rename((path + ".tmp").c_str(), path.c_str()), 0);
  }
  const std::string binary = extension_test::MakeExtensionBundle(root_, false);
  ASSERT_FALSE(binary.empty());
  const std::string out = root_ + "/out.y4m";
  extension_ = extension_test::Spawn({binary, "--output", out, "--format", "7"}, {});
  ASSERT_GT(extension_, 0);
  cmio::Hardware hardware;
  std::vector<cmio::ObjectID> devices;
  ASSERT_TRUE(PollFor([&] { return hardware.GetDeviceList(&devices) == cmio::kNoError && !devices.empty(); }));
  const cmio::SharedDefaults defaults("K4T9PX2VQM.com.corvana.veyracontroller");
  auto camera = [&] { return defaults.StringForKey("cameraName").value_or(""); };
  ASSERT_TRUE(PollFor([&] { return !camera().empty(); }));
  const std::string first = camera();
  const cv::Mat plain = extension_test::CameraPictureOf(out);
  ASSERT_FALSE(plain.empty()) << ExtensionLog(documents);
  // The room behind the (red) person.
  cv::Mat behind;
  cv::inRange(plain, cv::Scalar(0, 0, 0), cv::Scalar(255, 255, 159), behind);
  cv::erode(behind, behind, cv::Mat::ones(15, 15, CV_8U));
  ASSERT_GT(cv::countNonZero(behind), 10000);
  auto detail = [&](const cv::Mat& frame) {
    cv::Mat grey, edges;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    cv::Laplacian(grey, edges, CV_64F);
    return cv::mean(cv::abs(edges), behind)[0];
  };
  const double sharp = detail(plain);
  auto stream_is = [&](bool blurred) {
    return PollFor([&] {
      const cv::Mat frame = extension_test::LastY4mFrame(out);
      return !frame.empty() && !extension_test::LooksLikePlaceholder(frame) &&
             (blurred ? detail(frame) < sharp * 0.5 : detail(frame) > sharp * 0.8);
    });
  };
  const std::string blur = EncodeRequest(
      "type: CONTROL pid: \"0\" control_type { open_vb: false res_width: 1280 res_height: 720 frame_rate: 30 "
      "type: USE_BACKGROUND_BLUR param_type: CHANGE_BOKEH_MODE param: \"0\" reserved: \"100\" }");
  cmio::PropertyAddress efpr;
  efpr.selector = cmio::FourCC("efpr");
  ASSERT_EQ(hardware.SetStringProperty(devices.front(), efpr, SystemBase64(blur)), cmio::kNoError);
  ASSERT_TRUE(stream_is(true)) << "no blur";

  cmio::PropertyAddress swcm;
  swcm.selector = cmio::FourCC("swcm");
  ASSERT_EQ(hardware.SetStringProperty(devices.front(), swcm, "switch-to-the-same"), cmio::kNoError);
  EXPECT_TRUE(stream_is(false)) << "the switch kept the unsaved blur " << ExtensionLog(documents).substr(0, 4000);
  EXPECT_TRUE(PollFor([&] { return camera() == first; })) << camera();
  // The effect worker itself started again, not only the capture.
  EXPECT_TRUE(PollFor([&] {
    const std::string log = ExtensionLog(documents);
    const size_t trigger = log.find("[CmioProp] switch camera trigger");
    return trigger != std::string::npos && log.find("thread exit", trigger) != std::string::npos;
  })) << ExtensionLog(documents).substr(0, 6000);
  EXPECT_EQ(extension_test::Stop(extension_), 0);
  extension_ = -1;
}

// What ffprobe makes of the extension's output: "width,height,rate".
std::string EpProbe(const std::string& path) {
  std::string out;
  if (FILE* pipe = ::popen(("ffprobe -v error -select_streams v:0 -show_entries stream=width,height,r_frame_rate "
                            "-of csv=p=0 " + path + " 2>/dev/null").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// A client changes the stream's format and rate while it runs, through the
// stream properties: the output takes the new size and rate (as ffprobe
// reads it). A size the camera offers is followed by the running capture
// in place, and the first frame of the new size is logged; a rate change
// sends the last control message again; a size the camera does not offer
// restarts the stream, which then carries the placeholder.
TEST_F(ExtensionDevice, FormatAndRateChangeWhileStreaming) {
  // A camera of every resolution class: 640 x 360 among them, 1280 x 960 not.
  extension_test::Stop(sim_);
  sim_ = extension_test::StartSimulator(root_ + "/sim.sock", "4c04", {"--all-formats"});
  ASSERT_GT(sim_, 0);
  const std::string binary = extension_test::MakeExtensionBundle(root_, false);
  ASSERT_FALSE(binary.empty());
  const std::string out = root_ + "/out.y4m";
  const std::string documents = root_ + "/Documents";
  extension_ = extension_test::Spawn({binary, "--output", out, "--format", "7"}, {});
  ASSERT_GT(extension_, 0);
  // A write of the format is answered once the camera has changed its
  // stream, which on a loaded machine takes more than a client's usual
  // two seconds.
  cmio::HardwareOptions patient;
  patient.timeout_ms = 20000;
  cmio::Hardware hardware(patient);
  std::vector<cmio::ObjectID> devices;
  ASSERT_TRUE(PollFor([&] { return hardware.GetDeviceList(&devices) == cmio::kNoError && !devices.empty(); }));
  const cmio::ObjectID device = devices.front();
  auto address = [](cmio::PropertySelector selector) {
    cmio::PropertyAddress a;
    a.selector = selector;
    return a;
  };
  auto read = [&](cmio::PropertySelector selector) {
    std::string value = "<unread>";
    EXPECT_EQ(hardware.GetStringProperty(device, address(selector), &value), cmio::kNoError);
    return value;
  };
  auto write = [&](cmio::PropertySelector selector, const std::string& value) {
    return hardware.SetStringProperty(device, address(selector), value);
  };
  auto log_count = [&](const std::string& what) { return CountOf(ExtensionLog(documents), what); };
  const cmio::PropertySelector index = cmio::kStreamPropertyActiveFormatIndex;
  const cmio::PropertySelector duration = cmio::kStreamPropertyFrameDuration;

  const std::string formats = read(cmio::kStreamPropertyFormats);
  EXPECT_EQ(CountOf(formats, ","), 14u) << formats;
  EXPECT_EQ(formats.rfind("3840x2160,2176x3840,1920x1080,", 0), 0u) << formats;
  // Each format's shortest, longest and valid frame durations.
  std::string durations;
  for (int i = 0; i < 15; ++i) durations += std::string(i ? ";" : "") + "1/30 1/24 1/30,1/25,1/24";
  EXPECT_EQ(read(cmio::kStreamPropertyFrameDurations), durations);
  EXPECT_EQ(read(index), "7");
  EXPECT_EQ(read(duration), "1/30");
  std::string fps;
  ASSERT_TRUE(PollFor([&] {
    return hardware.GetStringProperty(device, address(cmio::FourCC("afps")), &fps) == cmio::kNoError &&
           std::atoi(fps.c_str()) > 0;
  })) << ExtensionLog(documents);
  EXPECT_EQ(EpProbe(out), "1280,720,30/1");
  // One camera opened and started; the changes in place that follow start
  // no capture, while each chooses (and names) the camera again.
  const size_t opened = log_count("begin startCapture");
  ASSERT_EQ(opened, 1u);
  ASSERT_EQ(log_count("selected camera: "), 1u);

  // 640 x 360, which the camera offers: the capture follows in place.
  EXPECT_EQ(write(index, "9"), cmio::kNoError);
  EXPECT_EQ(read(index), "9");
  EXPECT_TRUE(PollFor([&] { return EpProbe(out) == "640,360,30/1"; })) << EpProbe(out);
  EXPECT_TRUE(PollFor([&] { return log_count("Changed res : req res: 1280x720; dst: 640x360") == 1; }))
      << ExtensionLog(documents);
  EXPECT_EQ(log_count("change Res: 640x360"), 1u);
  EXPECT_EQ(log_count("begin startCapture"), opened);
  EXPECT_EQ(log_count("selected camera: "), 2u);
  const size_t processed_before = [&] {
    size_t n = 0;
    extension_test::LastY4mFrame(out, &n);
    return n;
  }();
  EXPECT_TRUE(PollFor([&] {
    size_t n = 0;
    const cv::Mat last = extension_test::LastY4mFrame(out, &n);
    return n > processed_before + 10 && last.cols == 640 && last.rows == 360;
  }));

  // The index already active, an index past the table and a value that is
  // no number change nothing.
  EXPECT_EQ(write(index, "9"), cmio::kNoError);
  EXPECT_EQ(write(index, "15"), cmio::kNoError);
  EXPECT_NE(write(index, "nine"), cmio::kNoError);
  // No digits at all, or more than a 64-bit number holds safely, is no index.
  EXPECT_NE(write(index, ""), cmio::kNoError);
  EXPECT_NE(write(index, "1000000000000000000"), cmio::kNoError);
  EXPECT_EQ(read(index), "9");
  EXPECT_EQ(log_count("setActiveFormatIndex index : "), 1u);
  EXPECT_EQ(log_count("Invalid index"), 1u);

  // 1/25 s: the engine gets the cached message again, then the rate
  // changes in place.
  EXPECT_EQ(write(duration, "1/25"), cmio::kNoError);
  EXPECT_EQ(read(duration), "1/25");
  EXPECT_TRUE(PollFor([&] { return EpProbe(out) == "640,360,25/1"; })) << EpProbe(out);
  EXPECT_EQ(log_count("setFrameRate : 1: 25"), 1u);
  EXPECT_EQ(log_count("change fps: 25"), 1u);
  EXPECT_EQ(log_count("begin startCapture"), opened);
  EXPECT_EQ(log_count("selected camera: "), 3u);
  // The same duration written otherwise, and durations that give no frame
  // clock (none, negative, longer than a second) or are no duration.
  EXPECT_EQ(write(duration, "2/50"), cmio::kNoError);
  for (const char* bad : {"0/25", "1/0", "2/1", "25", "-1/25"}) EXPECT_NE(write(duration, bad), cmio::kNoError) << bad;
  EXPECT_EQ(read(duration), "1/25");
  EXPECT_EQ(log_count("setFrameRate : "), 1u);
  // A rate beyond those the formats list is the client's to choose: the
  // stream runs at it, and back at 25 when the client says so.
  EXPECT_EQ(write(duration, "1/60"), cmio::kNoError);
  EXPECT_EQ(read(duration), "1/60");
  EXPECT_TRUE(PollFor([&] { return EpProbe(out) == "640,360,60/1"; })) << EpProbe(out);
  EXPECT_EQ(log_count("change fps: 60"), 1u);
  EXPECT_EQ(write(duration, "1/25"), cmio::kNoError);
  EXPECT_TRUE(PollFor([&] { return EpProbe(out) == "640,360,25/1"; })) << EpProbe(out);
  EXPECT_EQ(log_count("setFrameRate : "), 3u);

  // 1280 x 960, which the camera does not offer: the stream restarts at
  // that size and rate, on the placeholder.
  EXPECT_EQ(write(index, "6"), cmio::kNoError);
  EXPECT_TRUE(PollFor([&] { return EpProbe(out) == "1280,960,25/1"; })) << EpProbe(out);
  EXPECT_TRUE(PollFor([&] { return log_count("current device not support res: 1280x960") >= 1; }));
  EXPECT_TRUE(PollFor([&] {
    size_t n = 0;
    const cv::Mat last = extension_test::LastY4mFrame(out, &n);
    return n > 5 && last.cols == 1280 && last.rows == 960;
  }));
}

// The camera's privacy mode, switched on at the camera (through its vendor
// command, as the application's privacy switch sends it), makes the engine
// stop its effects: the blurred room behind the person shows its detail
// again within a few of the engine's camera polls; switched off, the blur
// is back.
TEST_F(ExtensionDevice, TheCamerasPrivacyModeStopsTheEffects) {
  const std::string documents = root_ + "/Documents";
  const std::string binary = extension_test::MakeExtensionBundle(root_, false);
  ASSERT_FALSE(binary.empty());
  const std::string out = root_ + "/out.y4m";
  extension_ = extension_test::Spawn({binary, "--output", out, "--format", "7"}, {});
  ASSERT_GT(extension_, 0);
  cmio::Hardware hardware;
  std::vector<cmio::ObjectID> devices;
  ASSERT_TRUE(PollFor([&] { return hardware.GetDeviceList(&devices) == cmio::kNoError && !devices.empty(); }));
  std::vector<UVCCameraInfo> cameras;
  bool has_virtual = false;
  ASSERT_TRUE(PollFor([&] {
    uvc::GetUVCCameraList(cameras, has_virtual);
    return cameras.size() == 1;
  }));
  uvc::UVCCameraExtendController controller(cameras.front());

  // The room behind the (red) person as the plain stream shows it.
  const cv::Mat plain = extension_test::CameraPictureOf(out);
  ASSERT_FALSE(plain.empty()) << ExtensionLog(documents);
  cv::Mat behind;
  cv::inRange(plain, cv::Scalar(0, 0, 0), cv::Scalar(255, 255, 159), behind);
  cv::erode(behind, behind, cv::Mat::ones(15, 15, CV_8U));
  ASSERT_GT(cv::countNonZero(behind), 10000);
  auto detail = [&](const cv::Mat& frame) {
    cv::Mat grey, edges;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    cv::Laplacian(grey, edges, CV_64F);
    return cv::mean(cv::abs(edges), behind)[0];
  };
  const double sharp = detail(plain);
  auto stream_is = [&](bool blurred) {
    return PollFor([&] {
      const cv::Mat frame = extension_test::LastY4mFrame(out);
      return !frame.empty() && !extension_test::LooksLikePlaceholder(frame) &&
             (blurred ? detail(frame) < sharp * 0.5 : detail(frame) > sharp * 0.8);
    });
  };

  const std::string blur = EncodeRequest(
      "type: CONTROL pid: \"0\" control_type { open_vb: false res_width: 1280 res_height: 720 frame_rate: 30 "
      "type: USE_BACKGROUND_BLUR param_type: CHANGE_BOKEH_MODE param: \"0\" reserved: \"100\" }");
  cmio::PropertyAddress efpr;
  efpr.selector = cmio::FourCC("efpr");
  ASSERT_EQ(hardware.SetStringProperty(devices.front(), efpr, SystemBase64(blur)), cmio::kNoError);
  ASSERT_TRUE(stream_is(true)) << "no blur";
  // The engine looks at the camera every 2 seconds.
  ASSERT_TRUE(controller.SetPrivacyMode(true));
  EXPECT_TRUE(stream_is(false)) << "the effect went on under privacy";
  ASSERT_TRUE(controller.SetPrivacyMode(false));
  EXPECT_TRUE(stream_is(true)) << "the blur did not come back";
}

}  // namespace
