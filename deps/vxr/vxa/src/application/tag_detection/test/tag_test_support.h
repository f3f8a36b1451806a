#pragma once

// Pictures for the tag detector's tests: made by tag_oracle.py (tags drawn
// and warped onto photographs, with OpenCV ArUco's reading of them).

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "../../../../test/scratch_dir.h"

namespace tagtest {

// Bytes the system allocator holds for the program. Its per-thread cache
// counts the chunks it keeps as in use, so the tests run with that cache
// off (GLIBC_TUNABLES=glibc.malloc.tcache_count=0) for the figure to come
// back exactly when every block is freed.
constexpr const char* kHeapCountNote = "bytes in use changed (counted exactly only with GLIBC_TUNABLES=glibc.malloc.tcache_count=0, as ctest runs it)";

inline int64_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

class TagTempDir : public vxa_test::ScratchDir {
 public:
  TagTempDir() : ScratchDir("vxa-tag") {}
};

struct OracleCase {
  cv::Mat grey;
  // Per tag (or board corner): four corners, or none for a missing one.
  std::vector<std::vector<cv::Point2d>> truth;
  std::vector<std::vector<cv::Point2d>> aruco;
};

inline std::vector<cv::Point2d> TagPoints(const nlohmann::json& j) {
  std::vector<cv::Point2d> pts;
  if (j.is_null()) return pts;
  if (j.size() == 2 && j[0].is_number()) return {cv::Point2d(j[0].get<double>(), j[1].get<double>())};
  for (const auto& p : j) pts.emplace_back(p[0].get<double>(), p[1].get<double>());
  return pts;
}

// Runs the oracle over `args` (mode and cases); empty on failure.
inline std::vector<OracleCase> RunTagOracle(const nlohmann::json& args) {
  TagTempDir dir;
  {
    std::ofstream f(dir.path() + "/args.json");
    f << args.dump();
  }
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_TAG_TEST_DIR + "/tag_oracle.py '" + dir.path() + "'";
  std::vector<OracleCase> out;
  if (std::system(cmd.c_str()) != 0) return out;
  for (size_t i = 0; i < args["cases"].size(); ++i) {
    OracleCase c;
    c.grey = cv::imread(dir.path() + "/" + std::to_string(i) + ".png", cv::IMREAD_GRAYSCALE);
    std::ifstream f(dir.path() + "/" + std::to_string(i) + ".json");
    const nlohmann::json j = nlohmann::json::parse(f);
    for (const auto& t : j["truth"]) c.truth.push_back(TagPoints(t));
    if (j.contains("aruco")) {
      for (const auto& t : j["aruco"]) c.aruco.push_back(TagPoints(t));
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace tagtest
