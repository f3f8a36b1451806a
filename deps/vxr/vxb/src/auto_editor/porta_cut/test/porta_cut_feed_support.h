#pragma once

// What the feeding tests share: a private cache folder, the inputs of the
// kinds of video the editor knows, frames drawn with OpenCV, and the cache
// file read back by protoc, which knows nothing of the editor.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "porta_cut.h"

namespace porta_cut_feed_test {

class CacheFolder {
 public:
  CacheFolder() {
    std::string pattern = testing::TempDir() + "porta_cut_feed_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) != nullptr) path_ = name.data();
  }
  ~CacheFolder() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  CacheFolder(const CacheFolder&) = delete;
  CacheFolder& operator=(const CacheFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string CacheFile(const std::string& video) const { return path_ + "/" + video + "_aev3h_frontend.pb.bin"; }

 private:
  std::string path_;
};

enum class Kind {
  kPlane,     // a flat video, analysed area by area
  kPano,      // a panoramic video, analysed track by track
  kWindow,    // a special clip analysed over a 3-second window around its middle
  kUnsorted,  // a clip of no known shooting mode: fed like a special clip, with no analysis
  kFirstFrame,  // a special clip of which only the first frame is analysed, taken as 3 seconds
};

inline vxb::porta_cut::VideoInputInfo Input(const std::string& name, Kind kind, int frames, float fps,
                                            const std::string& cache_dir) {
  vxb::porta_cut::VideoInputInfo in;
  in.video_name = name;
  in.fps = fps;
  in.frame_count = frames;
  in.cache_dir = cache_dir;
  switch (kind) {
    case Kind::kPlane:
      in.has_shooting_mode = true;
      in.shooting_mode = static_cast<vxa::dynamic_ae::SHOOTING_MODE>(0);
      in.video_src_type = 0;
      break;
    case Kind::kPano:
      in.has_shooting_mode = true;
      in.shooting_mode = static_cast<vxa::dynamic_ae::SHOOTING_MODE>(0);
      in.video_src_type = 2;
      break;
    case Kind::kWindow:
      in.has_shooting_mode = true;
      in.shooting_mode = static_cast<vxa::dynamic_ae::SHOOTING_MODE>(3);
      break;
    case Kind::kFirstFrame:
      in.has_shooting_mode = false;
      in.shooting_mode = static_cast<vxa::dynamic_ae::SHOOTING_MODE>(3);
      break;
    case Kind::kUnsorted:
      in.has_shooting_mode = false;
      in.shooting_mode = static_cast<vxa::dynamic_ae::SHOOTING_MODE>(5);
      break;
  }
  return in;
}

// An editor whose model set names no models: its analysis modules cannot
// start, so every analysed area fails at its end.
inline std::unique_ptr<vxb::porta_cut::PortaCut> NewEditor() {
  vxb::porta_cut::PortaCutConfig config;
  return std::make_unique<vxb::porta_cut::PortaCut>(config);
}

inline const vxb::porta_cut::VideoOutputInfo* OutputOf(const std::vector<vxb::porta_cut::VideoOutputInfo>& outputs,
                                                        const std::string& name) {
  for (const auto& out : outputs) {
    if (out.video_name == name) return &out;
  }
  return nullptr;
}

// A textured frame: a checkerboard moved by (pan_x, pan_y) pixels, with a
// disc at `shift` pixels right of the centre.
inline cv::Mat DrawnFrame(int shift = 0, int pan_x = 0, int pan_y = 0, int width = 320, int height = 240) {
  cv::Mat frame(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int u = x + pan_x + 1000;
      const int v = y + pan_y + 1000;
      const bool dark = ((u / 20) + (v / 20)) % 2 == 0;
      const int ramp = (u * 3 + v * 5) % 40;
      frame.at<cv::Vec3b>(y, x) = dark ? cv::Vec3b(40 + ramp, 60, 80) : cv::Vec3b(200 - ramp, 180, 160);
    }
  }
  cv::circle(frame, cv::Point(width / 2 + shift, height / 2), 30, cv::Scalar(20, 200, 40), cv::FILLED);
  return frame;
}

// The cache file as protoc decodes it against the message definition, or
// an empty text when protoc refuses it.
inline std::string DecodedCache(const std::string& file) {
  const std::string dir = std::string(VEYRA_SOURCE_DIR) + "/deps/vxr/vxa/src/application/dynamic_ae/utils/proto_utils";
  const std::string out = file + ".txt";
  const std::string cmd = "protoc --decode=PbMsg_SaveFrontendInfo --proto_path='" + dir + "' '" + dir +
                          "/proto_datas.proto' < '" + file + "' > '" + out + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return std::string();
  std::ifstream f(out);
  std::stringstream text;
  text << f.rdbuf();
  std::remove(out.c_str());
  return text.str();
}

// The integer values of `field` in a decoded message, in order.
inline std::vector<int> DecodedInts(const std::string& text, const std::string& field) {
  std::vector<int> values;
  std::istringstream lines(text);
  std::string line;
  const std::string key = field + ": ";
  while (std::getline(lines, line)) {
    const size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos || line.compare(at, key.size(), key) != 0) continue;
    values.push_back(std::stoi(line.substr(at + key.size())));
  }
  return values;
}

// The text of the first message field called `name` (at any depth) of a
// decoded message, without its braces; empty when there is none.
inline std::string DecodedBlock(const std::string& text, const std::string& name) {
  std::istringstream lines(text);
  std::string line;
  std::string block;
  int depth = 0;
  while (std::getline(lines, line)) {
    const size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos) continue;
    if (depth == 0) {
      if (line.compare(at, name.size() + 2, name + " {") == 0) depth = 1;
      continue;
    }
    if (line.back() == '{') ++depth;
    if (line.compare(at, 1, "}") == 0 && --depth == 0) break;
    block += line + "\n";
  }
  return block;
}

// The float values of `field` in a decoded message, in order.
inline std::vector<float> DecodedFloats(const std::string& text, const std::string& field) {
  std::vector<float> values;
  std::istringstream lines(text);
  std::string line;
  const std::string key = field + ": ";
  while (std::getline(lines, line)) {
    const size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos || line.compare(at, key.size(), key) != 0) continue;
    values.push_back(std::stof(line.substr(at + key.size())));
  }
  return values;
}

// The value of a singular integer field; protoc writes no line for a field
// at its default of 0. -1 when the field shows up more than once.
inline int DecodedInt(const std::string& text, const std::string& field) {
  const std::vector<int> values = DecodedInts(text, field);
  if (values.size() > 1) return -1;
  return values.empty() ? 0 : values.front();
}

// A model set of generated graphs for every analysis module (the
// compiled-model folders of the modules' own test models), made once for
// the test program.
inline const std::string& GeneratedModelFolder() {
  static const CacheFolder folder;
  static const bool made = [] {
    const std::string cmd = std::string(VEYRA_PYTHON) + " '" + VEYRA_SOURCE_DIR +
                            "/deps/vxr/vxb/src/auto_editor/porta_cut/test/porta_cut_feed_oracle.py' models '" +
                            folder.path() + "/models'";
    return std::system(cmd.c_str()) == 0;
  }();
  EXPECT_TRUE(made);
  return folder.path();
}

inline vxb::porta_cut::PortaCutConfig GeneratedModelSet() {
  const std::string dir = GeneratedModelFolder() + "/models/";
  vxb::porta_cut::PortaCutConfig config;
  const std::pair<int, const char*> items[] = {
      {0, "autoedit"}, {1, "autoedit"},  {2, "cls_t50"},  {4, "cls_t52"},       {5, "regress_t2"}, {6, "cls_t13"},
      {7, "cls_t51"},  {8, "cls_t17"},   {10, "cls_t53"}, {13, "feat_sscd224"}, {15, "cls_t55"}};
  for (const auto& item : items) config.model_info.items[item.first].model_path = dir + item.second + ".mlmodelc";
  return config;
}

}  // namespace porta_cut_feed_test
