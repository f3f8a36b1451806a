// The host program keeps what its cameras keep on their flash in a state
// file: a camera comes back from a restart of the program with the settings,
// presets and mode it had, and a damaged file is reported and ignored.

#include <gtest/gtest.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/sim_camera.h"
#include "sim/sim_client.h"
#include "testing/sim_host_process.h"

namespace {

std::string FlashReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One extension-unit query through the kernel's UVC ioctl, as a driver
// client makes it: unit ids as the default camera numbers its units.
int FlashXu(sim::RemoteKernel& k, int fd, uint8_t unit, uint8_t selector, uint8_t query,
            std::vector<uint8_t>& data) {
  sim::IoctlCall call;
  call.request = UVCIOC_CTRL_QUERY;
  uvc_xu_control_query q{};
  q.unit = unit;
  q.selector = selector;
  q.query = query;
  q.size = static_cast<uint16_t>(data.size());
  call.arg.assign(reinterpret_cast<uint8_t*>(&q), reinterpret_cast<uint8_t*>(&q) + sizeof(q));
  call.data = data;
  const int r = k.Ioctl(fd, call);
  data = call.data;
  return r;
}

int FlashCtrl(sim::RemoteKernel& k, int fd, uint32_t request, uint32_t id, int32_t* value) {
  sim::IoctlCall call;
  call.request = request;
  v4l2_control c{};
  c.id = id;
  c.value = *value;
  call.arg.assign(reinterpret_cast<uint8_t*>(&c), reinterpret_cast<uint8_t*>(&c) + sizeof(c));
  const int r = k.Ioctl(fd, call);
  if (r == 0 && call.arg.size() == sizeof(c)) {
    std::memcpy(&c, call.arg.data(), sizeof(c));
    *value = c.value;
  }
  return r;
}

class SimFlashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/veyra-simflash-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The program makes the folders above the file.
    state_ = dir_ + "/state/veyra/camera.state";
  }
  void TearDown() override {
    host_.reset();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  void StartHost(const std::string& camera = "4c04") {
    host_ = std::make_unique<simtest::SimHostProcess>();
    host_->SetStderrFile(dir_ + "/stderr.txt");
    ASSERT_TRUE(host_->Start(VEYRA_SIMULATOR_PROGRAM, {"--camera", camera, "--state", state_, "--manual-clock"}));
  }
  void StopHost() { host_.reset(); }

  std::string dir_, state_;
  std::unique_ptr<simtest::SimHostProcess> host_;
};

// What the camera was told before the restart, read back after it.
struct Remembered {
  int32_t brightness = 0;
  std::vector<uint8_t> preset;  // status record of preset 3
  uint8_t video_mode = 0;
};

// `brightness` and `seed` make the values of one telling differ from another's.
void FlashTell(const std::string& socket, Remembered& told, int32_t brightness = 37, uint8_t seed = 7) {
  sim::RemoteKernel k(socket);
  const int fd = k.Open("/dev/video0", 2);
  ASSERT_GE(fd, 0);
  told.brightness = brightness;
  int32_t v = told.brightness;
  ASSERT_EQ(FlashCtrl(k, fd, VIDIOC_S_CTRL, V4L2_CID_BRIGHTNESS, &v), 0);
  told.preset.assign(66, 0);
  told.preset[0] = 3;
  for (size_t i = 1; i < told.preset.size(); ++i) told.preset[i] = static_cast<uint8_t>(i * seed);
  std::vector<uint8_t> rec = told.preset;
  ASSERT_EQ(FlashXu(k, fd, 12, 29, UVC_SET_CUR, rec), 0);
  told.video_mode = 2;
  std::vector<uint8_t> mode(2, 0);
  ASSERT_EQ(FlashXu(k, fd, 6, 2, UVC_GET_LEN, mode), 0);
  const uint16_t len = static_cast<uint16_t>(mode[0] | mode[1] << 8);
  mode.assign(len, 0);
  mode[0] = told.video_mode;
  for (size_t at : {38u, 42u}) {  // leave the gimbal where it is
    mode[at] = 3610 & 0xFF;
    mode[at + 1] = 3610 >> 8;
  }
  ASSERT_EQ(FlashXu(k, fd, 6, 2, UVC_SET_CUR, mode), 0);
  k.Close(fd);
}

Remembered FlashRead(const std::string& socket) {
  Remembered seen;
  sim::RemoteKernel k(socket);
  const int fd = k.Open("/dev/video0", 2);
  EXPECT_GE(fd, 0);
  int32_t v = 0;
  EXPECT_EQ(FlashCtrl(k, fd, VIDIOC_G_CTRL, V4L2_CID_BRIGHTNESS, &v), 0);
  seen.brightness = v;
  std::vector<uint8_t> prepare(66, 0);
  prepare[0] = 103;
  EXPECT_EQ(FlashXu(k, fd, 12, 29, UVC_SET_CUR, prepare), 0);
  seen.preset.assign(66, 0);
  EXPECT_EQ(FlashXu(k, fd, 12, 29, UVC_GET_CUR, seen.preset), 0);
  std::vector<uint8_t> mode(2, 0);
  EXPECT_EQ(FlashXu(k, fd, 6, 2, UVC_GET_LEN, mode), 0);
  mode.assign(static_cast<uint16_t>(mode[0] | mode[1] << 8), 0);
  EXPECT_EQ(FlashXu(k, fd, 6, 2, UVC_GET_CUR, mode), 0);
  seen.video_mode = mode.empty() ? 0xFF : mode[0];
  k.Close(fd);
  return seen;
}

TEST_F(SimFlashTest, CameraRemembersSettingsPresetsAndModeAcrossRestarts) {
  StartHost();
  const Remembered fresh = FlashRead(host_->path());
  Remembered told;
  FlashTell(host_->path(), told);
  ASSERT_NE(fresh.brightness, told.brightness);
  ASSERT_NE(fresh.preset, told.preset);
  ASSERT_NE(fresh.video_mode, told.video_mode);
  StopHost();
  struct stat st {};
  ASSERT_EQ(stat(state_.c_str(), &st), 0) << "the state is written when the program ends";
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(stat((state_ + ".tmp").c_str(), &st), 0) << "no temporary file is left";

  // Twice: a restart that changes nothing keeps the state as well.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    StartHost();
    const Remembered seen = FlashRead(host_->path());
    EXPECT_EQ(seen.brightness, told.brightness);
    EXPECT_EQ(seen.preset, told.preset);
    EXPECT_EQ(seen.video_mode, told.video_mode);
    StopHost();
  }
}

// The user plugs one model, then another in its place, then the first
// again: each camera finds its own settings, presets and mode, and neither
// takes the other's.
TEST_F(SimFlashTest, EachCameraKeepsItsOwnStateWhenAnotherRunsInItsPlace) {
  StartHost("4c04");
  const Remembered fresh = FlashRead(host_->path());
  Remembered told04;
  FlashTell(host_->path(), told04, 37, 7);
  StopHost();

  StartHost("4c05");
  const Remembered first05 = FlashRead(host_->path());
  EXPECT_NE(first05.brightness, told04.brightness) << "a camera took another one's settings";
  EXPECT_NE(first05.preset, told04.preset);
  Remembered told05;
  FlashTell(host_->path(), told05, 12, 11);
  ASSERT_NE(told05.preset, told04.preset);
  StopHost();

  // Back and forth twice: a run of one camera keeps the other's state too.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (const auto& expected : {std::make_pair("4c04", &told04), std::make_pair("4c05", &told05)}) {
      SCOPED_TRACE(expected.first);
      StartHost(expected.first);
      const Remembered seen = FlashRead(host_->path());
      EXPECT_EQ(seen.brightness, expected.second->brightness);
      EXPECT_EQ(seen.preset, expected.second->preset);
      EXPECT_EQ(seen.video_mode, expected.second->video_mode);
      StopHost();
    }
  }
  // Both cameras at once read their own sections, and a third that never
  // ran starts fresh.
  host_ = std::make_unique<simtest::SimHostProcess>();
  ASSERT_TRUE(host_->Start(VEYRA_SIMULATOR_PROGRAM, {"--camera", "4c05", "--camera", "4c04", "--state", state_,
                                                     "--manual-clock"}));
  // Serials follow the cameras' places: the 4c05 first is VY4C05000001 as
  // before, the 4c04 second is a camera of its own (VY4C04000002).
  EXPECT_EQ(FlashRead(host_->path()).preset, told05.preset);
  {
    sim::RemoteKernel k(host_->path());
    const int fd = k.Open("/dev/video2", 2);
    ASSERT_GE(fd, 0);
    int32_t v = 0;
    EXPECT_EQ(FlashCtrl(k, fd, VIDIOC_G_CTRL, V4L2_CID_BRIGHTNESS, &v), 0);
    EXPECT_EQ(v, fresh.brightness);
    k.Close(fd);
  }
  StopHost();
  StartHost("4c04");
  EXPECT_EQ(FlashRead(host_->path()).preset, told04.preset) << "a run with another camera set lost this one";
  StopHost();
}

TEST_F(SimFlashTest, DamagedStateFileIsReportedAndReplaced) {
  StartHost();
  Remembered told;
  FlashTell(host_->path(), told);
  StopHost();
  const std::string good = FlashReadAll(state_);
  ASSERT_FALSE(good.empty());
  const size_t curve = good.find("\ncurve ");
  ASSERT_NE(curve, std::string::npos);
  const size_t preset = good.find("\npreset_status ");
  ASSERT_NE(preset, std::string::npos);
  std::string bad_hex = good;
  bad_hex[preset + 20] = 'z';
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"cut off in a record", good.substr(0, curve + 40)},
      {"not a state file", "\x89PNG\r\n\x1a\n garbage"},
      {"a bad digit in a preset", bad_hex},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream out(state_, std::ios::binary | std::ios::trunc);
      out << c.text;
    }
    StartHost();
    const Remembered seen = FlashRead(host_->path());
    // Nothing of a damaged file is taken, not even the part before the damage.
    EXPECT_NE(seen.brightness, told.brightness);
    EXPECT_NE(seen.preset, told.preset);
    const std::string err = FlashReadAll(dir_ + "/stderr.txt");
    if (!c.text.empty()) {
      EXPECT_NE(err.find("ignoring the cameras' saved state"), std::string::npos) << err;
    }
    // A change after the damaged start is kept in a sound file again.
    Remembered again;
    FlashTell(host_->path(), again);
    StopHost();
    StartHost();
    EXPECT_EQ(FlashRead(host_->path()).preset, again.preset);
    StopHost();
  }
}

}  // namespace
