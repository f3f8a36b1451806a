#include <gtest/gtest.h>

#include <chrono>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "EffectHandle/EffectHandle.h"
#include "effects/frame_converter.h"
#include "effects/test/effects_test_util.h"
#include "virtual_camera_tool.h"

namespace {

using fxtest::Buffer;

std::string FtRun(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A request encoded by protoc from its text form.
std::string FtEncode(const std::string& text) {
  char dir[] = "/tmp/camfx_facade_XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  std::ofstream(d + "/in.txt") << text;
  const std::string cmd = "protoc --proto_path=" VEYRA_SOURCE_DIR
                          "/camera_message --encode=CameraMessageRequest " VEYRA_SOURCE_DIR
                          "/camera_message/VirtualCameraMessage.proto < " +
                          d + "/in.txt > " + d + "/out.bin";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(d + "/out.bin", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::system(("rm -rf " + d).c_str());
  return ss.str();
}

// A control request with the switch off and the fields given.
std::string FtControl(const std::string& fields) {
  return FtEncode("type: CONTROL pid: \"0\" control_type { open_vb: false res_width: 1920 res_height: 1080 "
                  "frame_rate: 30 " + fields + " }");
}

// The symbols the vision and editing libraries export, from the lists
// their folders keep (one name per line as nm prints it; '#' comments).
std::set<std::string> FtListedExports() {
  std::set<std::string> names;
  std::ifstream lists(CAMFX_EXPORT_LISTS_FILE);
  std::string path;
  while (std::getline(lists, path)) {
    if (path.empty()) continue;
    std::ifstream list(path);
    EXPECT_TRUE(list.good()) << path;
    std::string name;
    while (std::getline(list, name)) {
      while (!name.empty() && (name.back() == ' ' || name.back() == '\r')) name.pop_back();
      if (name.empty() || name[0] == '#') continue;
      EXPECT_TRUE(names.insert(name).second) << "listed twice: " << name;
    }
  }
  return names;
}

// The library's dynamic symbol table, read by nm: the facade's operations,
// the codec host and the listed library exports are all it defines; the
// rest are the standard library's vague-linkage type records.
TEST(Facade, TheLibraryExportsOnlyTheFacadeAndTheCodecHost) {
  const std::string table = FtRun("nm -DC --defined-only " CAMFX_LIBRARY_PATH);
  std::istringstream lines(table);
  std::string line;
  std::set<std::string> facade;
  std::set<std::string> handle_effect;
  std::set<std::string> codec_host;
  const std::set<std::string> listed = FtListedExports();
  std::set<std::string> exported;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type;
    std::getline(fields, name);
    name.erase(0, name.find_first_not_of(' '));
    if (name == "__bss_start" || name == "_edata" || name == "_end") continue;
    if (name.rfind("VirtualBackgroundTool::", 0) == 0) {
      const std::string operation = name.substr(0, name.find('('));
      facade.insert(operation);
      if (operation == "VirtualBackgroundTool::HandleEffect") handle_effect.insert(name);
      continue;
    }
    if (name.rfind("ffvt_", 0) == 0 && type == "T") {
      codec_host.insert(name.substr(0, name.find('(')));
      continue;
    }
    if (listed.count(name)) {
      exported.insert(name);
      continue;
    }
    EXPECT_TRUE((type == "V" || type == "W" || type == "u") && name.find("std::") != std::string::npos)
        << line;
  }
  // The engine's operations, each under its own name, and no other.
  const std::set<std::string> operations = {
      "VirtualBackgroundTool::VirtualBackgroundTool",    "VirtualBackgroundTool::InitParam",
      "VirtualBackgroundTool::InitAiModelConfig",        "VirtualBackgroundTool::HandleEffect",
      "VirtualBackgroundTool::GetCurrentMode",           "VirtualBackgroundTool::ResetParam",
      "VirtualBackgroundTool::SetCurrentCameraName",     "VirtualBackgroundTool::GetSerialNumber",
      "VirtualBackgroundTool::GetAlgFps",                "VirtualBackgroundTool::GetOverlayStatuses",
      "VirtualBackgroundTool::ReleaseOverlayRenderResources"};
  EXPECT_EQ(facade, operations) << table;
  EXPECT_EQ(handle_effect.size(), 2u) << "the frame and the VideoFrame forms";
  // The session-backed codecs' lookup and driver, and nothing of their insides.
  const std::set<std::string> host = {"ffvt_codec_iterate",     "ffvt_find_decoder_by_name", "ffvt_find_encoder_by_name",
                                      "ffvt_host_alloc",        "ffvt_host_context",         "ffvt_host_open",
                                      "ffvt_host_send_packet",  "ffvt_host_receive_frame",   "ffvt_host_flush",
                                      "ffvt_host_encode",       "ffvt_host_free"};
  EXPECT_EQ(codec_host, host);
  // Every listed name is exported: a list names what a program can call.
  for (const std::string& name : listed) EXPECT_TRUE(exported.count(name)) << "listed, not exported: " << name;
}

// The algorithm rate is the number of frames the effects went through in
// the last whole second: nothing before the first second is over, then the
// frames counted up to its end.
TEST(Facade, TheAlgorithmRateIsTheFramesOfTheLastSecond) {
  VirtualBackgroundTool tool;
  ASSERT_TRUE(tool.InitAiModelConfig());
  EXPECT_EQ(tool.GetAlgFps(), 0);
  Buffer src = fxtest::MakeNv12(fxtest::TestPicture(320, 180));
  Buffer dst = fxtest::MakeBuffer(320, 180, corevideo::fmt::k32BGRA);
  int frames = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (tool.GetAlgFps() == 0 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(tool.HandleEffect(src.get(), dst.get(), 33LL * frames));
    ++frames;
  }
  ASSERT_GT(tool.GetAlgFps(), 0) << "no rate after " << frames << " frames";
  EXPECT_EQ(tool.GetAlgFps(), frames);
  // The next second, at about ten frames a second, replaces it with its own
  // count: the frames from the one after the window closed to the one that
  // closes the next.
  const int first = tool.GetAlgFps();
  int more = 0;
  const auto second_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (tool.GetAlgFps() == first && std::chrono::steady_clock::now() < second_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(tool.HandleEffect(src.get(), dst.get(), 33LL * (frames + more)));
    ++more;
  }
  ASSERT_NE(tool.GetAlgFps(), first);
  EXPECT_EQ(tool.GetAlgFps(), more);
  EXPECT_GE(more, 5) << "the window closed before its second was over";
  EXPECT_LE(more, 11) << "the rate kept counting past its second";
}

TEST(Facade, FramesComeOutAtTheDestinationSizeAndVideoFrameCallsDoNothing) {
  VirtualBackgroundTool tool;
  EXPECT_TRUE(tool.InitAiModelConfig());
  const std::string blur = FtControl("type: USE_BACKGROUND_BLUR param_type: ADJUST_BLUR_RADIUS param: \"40\"");
  EXPECT_TRUE(tool.InitParam(blur.data(), static_cast<int>(blur.size())));
  EXPECT_FALSE(tool.InitParam("junk", 4));
  const cv::Mat picture = fxtest::TestPicture(1280, 720, 0, true);
  Buffer src = fxtest::MakeNv12(picture);
  // The blur hides the background and has no model here: no frame.
  {
    Buffer dst = fxtest::MakeBuffer(640, 360, corevideo::fmt::k32BGRA);
    EXPECT_FALSE(tool.HandleEffect(src.get(), dst.get(), 33));
  }
  const std::string plain = FtControl("type: USE_NORMAL param_type: ADJUST_BLUR_RADIUS param: \"40\"");
  EXPECT_TRUE(tool.InitParam(plain.data(), static_cast<int>(plain.size())));
  for (auto size : {cv::Size(1280, 720), cv::Size(640, 360), cv::Size(1920, 1080)}) {
    Buffer dst = fxtest::MakeBuffer(size.width, size.height, corevideo::fmt::k32BGRA);
    ASSERT_TRUE(tool.HandleEffect(src.get(), dst.get(), 33));
    cv::Mat want, got;
    cv::cvtColor(fxtest::ReadNv12(src.get()), want, cv::COLOR_YUV2BGR_NV12);
    cv::resize(want, want, size, 0, 0, cv::INTER_AREA);
    cv::cvtColor(fxtest::ReadBgra(dst.get()), got, cv::COLOR_BGRA2BGR);
    EXPECT_LT(fxtest::MeanAbsDiff(got, want), 3.5) << size;
  }
  VideoFrame a, b;
  a.width = 5;
  b.height = 7;
  EXPECT_FALSE(tool.HandleEffect(a, b));
  EXPECT_EQ(a.width, 5u);
  EXPECT_EQ(b.height, 7u);
  EXPECT_EQ(a.data[0], nullptr);
  EXPECT_EQ(tool.GetCurrentMode(), 2);
  EXPECT_TRUE(tool.GetOverlayStatuses().empty());
  EXPECT_EQ(tool.GetSerialNumber("0x0"), "");
  EXPECT_TRUE(tool.ResetParam());
  tool.ReleaseOverlayRenderResources();
}

// The engines these tests make read the user's settings file: they get a
// home of their own, so that the tests neither read nor change the real one.
class FacadeHome : public ::testing::Environment {
 public:
  void SetUp() override {
    char dir[] = "/tmp/camfx_home_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    home_ = dir;
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override { std::system(("rm -rf " + home_).c_str()); }

 private:
  std::string home_;
};
const auto* const kFacadeHome = ::testing::AddGlobalTestEnvironment(new FacadeHome);

}  // namespace

// The effect handle's free helpers are called through the library: a
// picture written from a pixel buffer reads back, with OpenCV's own
// reader, as the buffer's pixels.
TEST(Facade, TheEffectHandlesHelpersAreCalledThroughTheLibrary) {
  EXPECT_EQ(ai_log_callback(4, "through the library"), 0);
  corevideo::PixelBuffer* b = nullptr;
  ASSERT_EQ(corevideo::PixelBuffer::Create(4, 2, corevideo::fmt::k32BGRA, nullptr, &b), 0);
  auto* px = static_cast<uint8_t*>(b->BaseAddress());
  for (size_t r = 0; r < 2; ++r) {
    for (size_t c = 0; c < 4; ++c) {
      uint8_t* p = px + r * b->BytesPerRow() + c * 4;
      p[0] = uint8_t(10 + c);
      p[1] = uint8_t(100 + r);
      p[2] = 200;
      p[3] = 255;
    }
  }
  char folder[] = "/tmp/camfx_handle_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/frame.png";
  writeImageWithPixelBuffer(b, 4, 2, path);
  b->Release();
  const cv::Mat read = cv::imread(path, cv::IMREAD_UNCHANGED);
  std::remove(path.c_str());
  rmdir(folder);
  ASSERT_EQ(read.rows, 2);
  ASSERT_EQ(read.cols, 4);
  ASSERT_EQ(read.channels(), 4);
  EXPECT_EQ(read.at<cv::Vec4b>(1, 3), cv::Vec4b(13, 101, 200, 255));
}
