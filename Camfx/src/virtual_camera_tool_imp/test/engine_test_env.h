/*
 * Builds a throwaway world on disk for engine tests and removes it afterwards. ModelsEnvironment
 * runs once per program and leaves the generated models in the folder named by ModelDir().
 * EngineFixture then gives a test its own root, links those models into a bundle layout, points
 * HOME there, installs the simulated kernel and redirects the log. The environment must therefore
 * be set up before a fixture test starts. The free functions build the serialised requests, NV12
 * frames and reference pictures that tests feed in or compare with.
 */
#pragma once

// The engine's surroundings in a private folder: a user home with its
// documents, an extension bundle with generated segmentation models and
// background media, simulated cameras behind the kernel seam, and the log.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "VirtualCameraMessage.pb.h"
#include "effects/test/effects_test_util.h"
#include "llog/llog.h"
#include "sim/sim_video.h"
#include "sim_camera_testing.h"

namespace enginetest {

// One string shared by the whole program, since the function is inline and the static lives inside
// it. It stays empty until ModelsEnvironment::SetUp fills it.
inline std::string& ModelDir() {
  static std::string dir;
  return dir;
}

// Generates the matting models once per test program: the product's two
// geometries, with the red channel of the picture as the person matte.
class ModelsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ModelDir() = ::testing::TempDir() + "camfx_models_XXXXXX";
    // mkdtemp writes the unique name over the six X characters in place, so ModelDir() afterwards
    // holds the real folder and TearDown deletes that same one.
    ASSERT_NE(mkdtemp(ModelDir().data()), nullptr);
    const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_TESTDATA_DIR +
                            "/models/make_engine_models.py " + ModelDir() + " > /dev/null";
    // Only standard output is discarded; the script's errors still reach the test log, next to the
    // command that failed.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  void TearDown() override { std::system(("rm -rf " + ModelDir()).c_str()); }
};

// Replaces what the file held. The stream closes on return, so a reader that starts afterwards
// finds the content written out.
inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// A missing file reads as an empty string, so a test can poll a file that has not been created
// yet.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Waits for `done` with a generous timeout.
inline bool WaitFor(const std::function<bool()>& done, int seconds = 30) {
  // The steady clock keeps the timeout right even if the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the deadline catches a condition that came true during the final 20 ms
  // sleep.
  return done();
}

// One serialised control request.
inline std::string Control(ControlType type, ControlParamType param_type, const std::string& param = "",
                           const std::string& reserved = "", bool has_param = true) {
  CameraMessageRequest r;
  r.set_type(CONTROL);
  r.set_pid("0");
  auto* c = r.mutable_control_type();
  c->set_type(type);
  c->set_open_vb(false);
  c->set_res_width(1920);
  c->set_res_height(1080);
  c->set_frame_rate(30);
  c->set_param_type(param_type);
  // With has_param false the field is never set, which is a different request from one that sets
  // it to an empty string.
  if (has_param) c->set_param(param);
  if (!reserved.empty()) c->set_reserved(reserved);
  return r.SerializeAsString();
}

// One USE_OVERLAY control carrying an image item.
inline std::string OverlayControl(int id, const std::string& path, float x, float y) {
  CameraMessageRequest r;
  r.set_type(CONTROL);
  r.set_pid("0");
  auto* c = r.mutable_control_type();
  c->set_type(USE_OVERLAY);
  c->set_open_vb(true);
  c->set_res_width(1280);
  c->set_res_height(720);
  c->set_frame_rate(30);
  c->set_param_type(None);
  // Only the id, the position and the content vary between calls; the item is otherwise a visible,
  // unlocked, unrotated image.
  auto* item = c->mutable_overlay_item();
  item->set_id(id);
  item->set_type(IMAGE);
  item->set_x(x);
  item->set_y(y);
  item->set_width(0.25f);
  item->set_height(0.25f);
  item->set_z_index(1);
  item->set_rotation(0);
  item->set_scale(1);
  item->set_opacity(1);
  item->set_locked(false);
  item->set_visible(true);
  item->set_content(path);
  return r.SerializeAsString();
}

// A camera frame: the simulated camera's scene as NV12, made by OpenCV.
// With `green_screen`, the right half stands in front of a green screen.
inline fxtest::Buffer CameraFrame(int width, int height, uint32_t sequence = 1, bool green_screen = false) {
  cv::Mat bgra(height, width, CV_8UC4);
  sim::RenderScene(sim::Pose(), width, height, sequence, bgra.data, bgra.step);
  cv::Mat bgr;
  cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
  // colRange leaves out its end column: at width 1280, columns 640 to 1279 become pure green in
  // BGR order, replacing the scene there.
  if (green_screen) bgr.colRange(width / 2, width).setTo(cv::Scalar(0, 255, 0));
  return fxtest::MakeNv12(bgr);
}

// The plain picture of `src` at `w` x `h` as OpenCV makes it.
inline cv::Mat PlainReference(corevideo::PixelBuffer* src, int w, int h) {
  cv::Mat bgr;
  cv::cvtColor(fxtest::ReadNv12(src), bgr, cv::COLOR_YUV2BGR_NV12);
  // A picture that already has the wanted size is left unresampled, so comparisons at equal size
  // carry no scaling error.
  if (bgr.cols != w || bgr.rows != h) cv::resize(bgr, bgr, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  return bgr;
}

// Drops the alpha channel so that the result has the same three channels as PlainReference.
inline cv::Mat DstBgr(corevideo::PixelBuffer* dst) {
  cv::Mat bgr;
  cv::cvtColor(fxtest::ReadBgra(dst), bgr, cv::COLOR_BGRA2BGR);
  return bgr;
}

// Gives each test a fresh root. Media in background_dir_ or docs_ lies inside the folders the
// engine accepts, while "elsewhere" lies outside both and serves for refusals.
class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "camfx_engine_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    root_ = buf.data();
    home_ = root_ + "/home";
    docs_ = home_ + "/Documents";
    // mkdir creates one level at a time, so parents stand before their children in this list.
    for (const std::string& d : {home_, docs_, docs_ + "/overlay", root_ + "/app", root_ + "/app/MacOS",
                                 root_ + "/app/Resources", root_ + "/app/Resources/models",
                                 root_ + "/app/Resources/background", root_ + "/elsewhere"}) {
      ASSERT_EQ(mkdir(d.c_str(), 0700), 0) << d;
    }
    // The engine appends "../Resources/..." to this folder, which from MacOS/ leads to the
    // Resources folder made above.
    exe_dir_ = root_ + "/app/MacOS/";
    background_dir_ = root_ + "/app/Resources/background";
    old_home_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", home_.c_str(), 1);
    // Removed so that it cannot lead a lookup out of the private home.
    unsetenv("XDG_CONFIG_HOME");
    // Links let the tests share one generated set. Removing the root later deletes the links and
    // not the models behind them.
    ASSERT_EQ(symlink((ModelDir() + "/red_matte_landscape.mlmodelc").c_str(),
                      (root_ + "/app/Resources/models/4eadeda7.mlmodelc").c_str()), 0);
    ASSERT_EQ(symlink((ModelDir() + "/red_matte_portrait.mlmodelc").c_str(),
                      (root_ + "/app/Resources/models/2df8ffa1.mlmodelc").c_str()), 0);
    simtest::InstallSimulatedKernel(&bus_, &kernel_);
    log_path_ = root_ + "/engine.log";
    ASSERT_FALSE(crv::LLog::Instance().DupLogToFile(log_path_, false));
  }
  void TearDown() override {
    // The seam is cleared and the log moved to /dev/null before the folder goes, so neither stays
    // tied to this test.
    iokit::SetKernelSeam(nullptr);
    crv::LLog::Instance().DupLogToFile("/dev/null", false);
    setenv("HOME", old_home_.c_str(), 1);
    std::system(("rm -rf " + root_).c_str());
  }

  std::string Log() const { return ReadFile(log_path_); }
  void ClearLog() { ASSERT_FALSE(crv::LLog::Instance().DupLogToFile(log_path_, false)); }
  // The engine loads settings in its constructor and again in ResetParam, so write them before one
  // of these.
  void WriteSettings(const std::string& json) { WriteFile(docs_ + "/virtual_camera_params.json", json); }
  // A background picture beside the extension's own.
  std::string MakeBackgroundImage(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name;
    // cv::Mat takes rows first: this is 640 wide and 360 high, mostly blue in BGR order.
    cv::Mat picture(360, 640, CV_8UC3, cv::Scalar(200, 30, 30));
    EXPECT_TRUE(cv::imwrite(path, picture));
    return path;
  }
  std::string MakeBackgroundVideo(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name;
    // Two seconds at 15 frames per second give 30 frames. The ffmpeg program must be on the PATH.
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=15 -t 2 -pix_fmt yuv420p " + path;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return path;
  }

  std::string root_, home_, docs_, exe_dir_, background_dir_, old_home_, log_path_;
  std::shared_ptr<sim::SimBus> bus_;
  std::shared_ptr<sim::SimKernel> kernel_;
};

}  // namespace enginetest
