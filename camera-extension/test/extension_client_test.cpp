// The application's own client driving the real extension process: the
// folder it writes its settings to is the one the extension's effect engine
// reads, its control messages change the stream (by the device socket, and
// by the spool folder while the device it knew is gone), and it finds the
// extension again after the extension was killed and restarted.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QSettings>
#include <QtCore/QThread>
#include <QtGui/QGuiApplication>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "VirtualCameraMessage.pb.h"
#include "avfoundation/v4l2_io.h"
#include "extension_client_fixture.h"
#include "extension_process.h"
#include "sim_video.h"
#include "utilities/helper/path_helper.h"
#include "virtualcameraclient/mac/virtual_cam_client.h"
#include "virtualcameraclient/virtual_cam_stream_format.h"
#include "virtualcameraclient/virtual_cam_client_hooks.h"
#include "virtualcameraclient/virtualcam_param_settings.h"

namespace {

// Mean strength of the edges where `mask` is set.
double EcSharpness(const cv::Mat& bgr, const cv::Mat& mask) {
  cv::Mat gray, edges;
  cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
  cv::Laplacian(gray, edges, CV_64F);
  return cv::mean(cv::abs(edges), mask)[0];
}

// The camera's picture in a stream, once past the placeholders of its start:
// the part behind the (red) person of the rendered scene and how sharp it is
// there. False when the picture does not come.
bool EcPlainPicture(const std::string& stream, cv::Mat* behind, double* sharp) {
  size_t frames = 0;
  if (!extension_test::WaitFor([&] {
        const cv::Mat frame = extension_test::LastY4mFrame(stream, &frames);
        return !frame.empty() && frames >= 15 && !extension_test::LooksLikePlaceholder(frame);
      })) {
    return false;
  }
  const cv::Mat plain = extension_test::LastY4mFrame(stream);
  std::vector<cv::Mat> channels;
  cv::split(plain, channels);
  *behind = channels[2] < 160;
  cv::erode(*behind, *behind, cv::Mat::ones(15, 15, CV_8U));
  *sharp = EcSharpness(plain, *behind);
  return cv::countNonZero(*behind) > 5000;
}

std::shared_ptr<CameraControl> EcControl(ControlType type, ControlParamType param_type, const std::string& param,
                                         const std::string& reserved) {
  auto control = std::make_shared<CameraControl>();
  control->set_type(type);
  control->set_param_type(param_type);
  control->set_param(param);
  control->set_reserved(reserved);
  control->set_res_width(1280);
  control->set_res_height(720);
  control->set_frame_rate(30);
  return control;
}

// Width, height and rate of a stream as ffprobe reads them.
std::string EcProbe(const std::string& path) {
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

using extension_test::ExtensionClient;

// The user's choice of the virtual camera's format and rate: the
// application offers what the extension publishes and writes the choice to
// it, and the stream follows (as ffprobe reads it). The choice is kept
// across a new start of the application and written again to an extension
// that was started anew with a format of its own.
TEST_F(ExtensionClient, TheChosenOutputFormatReachesTheStreamAndOutlivesRestarts) {
  auto wait = [](const std::function<bool()>& condition) {
    return extension_test::WaitFor([&] {
      QCoreApplication::processEvents();
      return condition();
    });
  };
  const std::string first = root_ + "/format_first.y4m";
  extension_ = StartExtension(first);  // at 1280 x 720
  ASSERT_GT(extension_, 0);
  {
    Rureva::VirtualCamStreamFormat format(nullptr, 200);
    EXPECT_EQ(format.formatIndex(), 2);
    EXPECT_EQ(format.frameRate(), 30);
    ASSERT_TRUE(wait([&] { return format.formats().size() == 15; })) << format.formats().join(",").toStdString();
    EXPECT_EQ(format.formats().at(0), "3840 x 2160");
    EXPECT_EQ(format.formats().at(9), "640 x 360");
    EXPECT_EQ(format.rates(), (QVariantList{30, 25, 24}));
    // The saved choice (the default) is written at once.
    ASSERT_TRUE(wait([&] { return EcProbe(first) == "1920,1080,30/1"; })) << EcProbe(first);
    format.setFormatIndex(9);
    format.setFrameRate(25);
    // A rate no format offers is not taken.
    format.setFrameRate(60);
    EXPECT_EQ(format.frameRate(), 25);
    ASSERT_TRUE(wait([&] { return EcProbe(first) == "640,360,25/1" && format.applied(); })) << EcProbe(first);
  }
  extension_test::Stop(extension_, SIGKILL);
  const std::string second = root_ + "/format_second.y4m";
  extension_ = StartExtension(second);
  ASSERT_GT(extension_, 0);
  Rureva::VirtualCamStreamFormat again(nullptr, 200);
  EXPECT_EQ(again.formatIndex(), 9);
  EXPECT_EQ(again.frameRate(), 25);
  ASSERT_TRUE(wait([&] { return EcProbe(second) == "640,360,25/1" && again.applied(); })) << EcProbe(second);
  // Back to the default for the tests that follow.
  again.setFormatIndex(7);
  again.setFrameRate(30);
  EXPECT_TRUE(wait([&] { return EcProbe(second) == "1280,720,30/1" && again.applied(); })) << EcProbe(second);
  QSettings().remove("VirtualCamera");
}

TEST_F(ExtensionClient, SettingsControlsAndRestartGoThroughTheApplicationsClient) {
  VirtualCamClient& client = VirtualCamClient::GetInstance();
  std::mutex mutex;
  std::vector<int> rates;
  QString overlay_status;
  // The client outlives the test: its signals reach this test's locals only
  // while the test runs (the receiver goes before them).
  QObject receiver;
  QObject::connect(&client, &VirtualCamClient::updateAlgFps, &receiver, [&](int fps) {
    std::lock_guard<std::mutex> lock(mutex);
    rates.push_back(fps);
  }, Qt::DirectConnection);
  auto last_rate = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return rates.empty() ? -1 : rates.back();
  };

  const std::string first = root_ + "/first.y4m";
  extension_ = StartExtension(first);
  ASSERT_GT(extension_, 0);
  ASSERT_TRUE(extension_test::WaitFor([&] { return client.HasVirtualCamera(); }));
  // One folder on both sides: the documents folder the desktop names.
  const std::string documents = root_ + "/Papers";
  EXPECT_EQ(Rureva::PathHelper::GetVirtualCameraDocumentPath().toStdString(), documents);

  cv::Mat behind;
  double sharp = 0;
  ASSERT_TRUE(EcPlainPicture(first, &behind, &sharp));

  // The client subscribed on the way: the engine's rate reaches it.
  ASSERT_TRUE(client.AddTask(EcControl(USE_NORMAL, ADJUST_BLUR_RADIUS, "", "")));
  EXPECT_TRUE(extension_test::WaitFor([&] { return last_rate() > 0; }));

  // Blur saved through the application's settings file, read by the engine
  // of the extension when it starts: the extension is killed and started
  // again.
  {
    Rureva::VirtualCamParams params(Rureva::PathHelper::GetVirtualCameraDocumentPath() +
                                    "/virtual_camera_params.json");
    auto param = params.GetParam("Veyra 2", "VY4C04000001");
    param->enable_bokeh = true;
    param->blur_mode = 0;
    param->blur_radius = 100;
    params.SetLastUsedParam("VY4C04000001");
  }
  extension_test::Stop(extension_, SIGKILL);
  const std::string second = root_ + "/second.y4m";
  extension_ = StartExtension(second);
  ASSERT_GT(extension_, 0);
  // Once the engine's models are loaded, with no control message sent.
  EXPECT_TRUE(extension_test::WaitFor([&] {
    const cv::Mat frame = extension_test::LastY4mFrame(second);
    return !frame.empty() && EcSharpness(frame, behind) < sharp * 0.5;
  }));

  // The device the client knew is gone: this message goes through the spool
  // folder, and the stream turns sharp again.
  {
    std::lock_guard<std::mutex> lock(mutex);
    rates.clear();
  }
  ASSERT_TRUE(client.AddTask(EcControl(USE_NORMAL, ADJUST_BLUR_RADIUS, "", "")));
  EXPECT_TRUE(extension_test::WaitFor([&] { return EcSharpness(extension_test::LastY4mFrame(second), behind) > sharp * 0.8; }));
  // The next one finds the new device; its rate reaches the client again.
  ASSERT_TRUE(client.AddTask(EcControl(USE_BACKGROUND_BLUR, CHANGE_BOKEH_MODE, "0", "100")));
  EXPECT_TRUE(extension_test::WaitFor([&] { return EcSharpness(extension_test::LastY4mFrame(second), behind) < sharp * 0.5; }));
  EXPECT_TRUE(extension_test::WaitFor([&] { return last_rate() > 0; }));

  // An overlay text: the engine's status of it arrives at the client.
  QObject::connect(&client, &VirtualCamClient::updateOverlayStatus, &receiver, [&](const QString& text) {
    std::lock_guard<std::mutex> lock(mutex);
    overlay_status = text;
  }, Qt::DirectConnection);
  auto overlay = EcControl(USE_OVERLAY, OVERLAY_CONTENT, "", "");
  overlay->set_open_vb(true);
  OverlayItem* item = overlay->mutable_overlay_item();
  item->set_id(7);
  item->set_type(TEXT);
  item->set_x(0.25f);
  item->set_y(0.5f);
  item->set_width(0.3f);
  item->set_height(0.1f);
  item->set_z_index(1);
  item->set_rotation(0);
  item->set_locked(false);
  item->set_scale(1);
  item->set_opacity(1);
  item->set_visible(true);
  item->set_content("Hello");
  item->mutable_font_info()->set_font_path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  item->mutable_font_info()->set_font_size(48);
  item->mutable_font_info()->set_font_color("#FFFFFF");
  item->mutable_font_info()->set_font_style(BOLD);
  ASSERT_TRUE(client.AddTask(overlay));
  EXPECT_TRUE(extension_test::WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return overlay_status.contains("\"id\":7");
  }));
  EXPECT_EQ(extension_test::Stop(extension_), 0);
  extension_ = -1;
  // Every spooled message was taken.
  std::vector<std::string> left;
  if (DIR* dir = ::opendir((documents + "/ipc/downlink").c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".msg") == 0) left.push_back(name);
    }
    ::closedir(dir);
  }
  EXPECT_TRUE(left.empty()) << left.front();
}

// An effect message sent while no extension runs waits in the spool folder
// of the documents folder the desktop names, and the extension started
// afterwards applies it without being sent anything else. There is no
// settings file here: the extension reloads a camera's saved settings when
// it takes the camera, so the stream shows only what the message did.
TEST_F(ExtensionClient, AnEffectSentWhileNoExtensionRunsReachesTheNextOne) {
  const std::string documents = root_ + "/Papers";
  ::unlink((documents + "/virtual_camera_params.json").c_str());
  const std::string first = root_ + "/unblurred.y4m";
  extension_ = StartExtension(first);
  ASSERT_GT(extension_, 0);
  cv::Mat behind;
  double sharp = 0;
  ASSERT_TRUE(EcPlainPicture(first, &behind, &sharp));
  ASSERT_EQ(extension_test::Stop(extension_), 0);
  extension_ = -1;

  auto spooled = [&] {
    size_t count = 0;
    if (DIR* dir = ::opendir((documents + "/ipc/downlink").c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        count += name.size() > 4 && name.compare(name.size() - 4, 4, ".msg") == 0;
      }
      ::closedir(dir);
    }
    return count;
  };
  {
    // A client of this run that has not seen any extension yet.
    VirtualCamClient client;
    EXPECT_FALSE(client.HasVirtualCamera());
    ASSERT_TRUE(client.AddTask(EcControl(USE_BACKGROUND_BLUR, CHANGE_BOKEH_MODE, "0", "100")));
  }
  EXPECT_EQ(spooled(), 1u);

  const std::string second = root_ + "/blurred.y4m";
  extension_ = StartExtension(second);
  ASSERT_GT(extension_, 0);
  EXPECT_TRUE(extension_test::WaitFor([&] {
    const cv::Mat frame = extension_test::LastY4mFrame(second);
    return !frame.empty() && !extension_test::LooksLikePlaceholder(frame) && EcSharpness(frame, behind) < sharp * 0.5;
  }));
  EXPECT_EQ(spooled(), 0u);
}

}  // namespace
