// The extension's device as the application sees it: the device socket
// client of the platform layer writes "efpr" and "swcm" and reads the
// extension's "afps" and "ovst" while the extension streams the simulated
// camera.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "coremediaio/hardware.h"
#include "extension_process.h"

namespace {

bool ExtWaitFor(const std::function<bool()>& condition, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

std::string ExtBase64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 2]));
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

class ExtensionDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    char root[] = "/tmp/ext_prop_XXXXXX";
    ASSERT_NE(::mkdtemp(root), nullptr);
    root_ = root;
    ASSERT_EQ(::mkdir((root_ + "/run").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root_ + "/Documents").c_str(), 0700), 0);
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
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

std::string ExtProtoc(const std::string& text) {
  char path[] = "/tmp/ext_proto_XXXXXX";
  const int fd = ::mkstemp(path);
  ::close(fd);
  std::ofstream(std::string(path) + ".txt") << text;
  const std::string cmd = "protoc --proto_path=" VEYRA_PROTO_DIR " --encode=CameraMessageRequest " VEYRA_PROTO_DIR
                          "/VirtualCameraMessage.proto < " + std::string(path) + ".txt > " + path;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  ::unlink(path);
  ::unlink((std::string(path) + ".txt").c_str());
  return bytes.str();
}

TEST_F(ExtensionDevice, TakesControlsAndPublishesStatusWhileStreaming) {
  extension_ = extension_test::Spawn({VEYRA_EXTENSION_BIN, "--output", root_ + "/out.y4m", "--format", "7"}, {});
  ASSERT_GT(extension_, 0);
  cmio::Hardware hardware;
  std::vector<cmio::ObjectID> devices;
  ASSERT_TRUE(ExtWaitFor([&] { return hardware.GetDeviceList(&devices) == cmio::kNoError && !devices.empty(); }));
  const cmio::ObjectID device = devices.front();
  auto address = [](const char (&fourcc)[5]) {
    cmio::PropertyAddress a;
    a.selector = cmio::FourCC(fourcc);
    return a;
  };

  // The algorithm rate turns positive once camera frames pass the engine.
  std::string fps;
  EXPECT_TRUE(ExtWaitFor([&] {
    return hardware.GetStringProperty(device, address("afps"), &fps) == cmio::kNoError && std::atoi(fps.c_str()) > 0;
  })) << fps;
  std::string overlays;
  EXPECT_EQ(hardware.GetStringProperty(device, address("ovst"), &overlays), cmio::kNoError);
  EXPECT_EQ(overlays, "[]");

  // Damaged values are refused; the device keeps serving.
  for (const std::string bad : {"!!!not base64!!!", "QUJD=", ""}) {
    EXPECT_NE(hardware.SetStringProperty(device, address("efpr"), bad), cmio::kNoError) << bad;
  }
  const std::string blur = ExtProtoc(
      "type: CONTROL pid: \"0\" control_type { open_vb: false res_width: 1280 res_height: 720 frame_rate: 30 "
      "type: USE_BACKGROUND_BLUR param_type: CHANGE_BOKEH_MODE param: \"0\" reserved: \"100\" }");
  ASSERT_FALSE(blur.empty());
  EXPECT_EQ(hardware.SetStringProperty(device, address("efpr"), ExtBase64(blur)), cmio::kNoError);
  EXPECT_EQ(hardware.SetStringProperty(device, address("swcm"), "6F1C2B9E-0000-4000-8000-000000000001"),
            cmio::kNoError);
  EXPECT_TRUE(ExtWaitFor([&] {
    return hardware.GetStringProperty(device, address("afps"), &fps) == cmio::kNoError && std::atoi(fps.c_str()) > 0;
  }));
  EXPECT_EQ(extension_test::Stop(extension_), 0);
  extension_ = -1;
}

}  // namespace
