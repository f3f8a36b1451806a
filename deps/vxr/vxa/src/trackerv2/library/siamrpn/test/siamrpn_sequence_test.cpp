// The tracker with the engineered correlation models (fixed weights, not
// trained) on sequences of real photographs moved along known paths, scored
// beside OpenCV's CSRT and KCF trackers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "generated_models_env.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/library/siamrpn/siamrpn_tracker.h"

std::string& SiamrpnModelDir();  // siamrpn_detect_test.cpp

namespace {

std::string SequenceScript() {
  return std::string(VEYRA_SOURCE_DIR) +
         "/deps/vxr/vxa/src/trackerv2/controller/distractor_aware/test/distractor_sequences.py";
}

std::string EngineeredModel(const std::string& name) {
  return vxa_test::EngineModel(SiamrpnModelDir() + "/" + name, false, ".mnn");
}

std::vector<cv::Rect2d> ReadGroundTruth(const std::string& path) {
  std::vector<cv::Rect2d> boxes;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    int i = 0;
    double x, y, w, h;
    if (std::sscanf(line.c_str(), "%d,%lf,%lf,%lf,%lf", &i, &x, &y, &w, &h) == 5) boxes.emplace_back(x, y, w, h);
  }
  return boxes;
}

TEST(SiamrpnSequences, EngineeredCorrelationModelsTrackBesideCsrtAndKcf) {
  vxa_test::ScratchDir dir("vxa-siamrpn-seq");
  ASSERT_EQ(std::system((VEYRA_PYTHON " '" + SequenceScript() + "' make '" + dir.path() + "'").c_str()), 0);
  vxt::AlgorithmParam param;
  param.siamrpn_template = EngineeredModel("engineered_template");
  param.siamrpn_template_neck = EngineeredModel("engineered_neck");
  param.siamrpn_detect = EngineeredModel("engineered_search");
  param.siamrpn_head = EngineeredModel("engineered_head");
  for (const char* name : {"crossing", "occluder"}) {
    SCOPED_TRACE(name);
    const std::string seq = dir.path() + "/" + name;
    const std::vector<cv::Rect2d> gt = ReadGroundTruth(seq + "/gt.csv");
    ASSERT_FALSE(gt.empty());
    vxt::SiamRPNTrackerv2 tracker;
    ASSERT_EQ(tracker.ReadParam(param), 0);
    char frame_name[32];
    std::snprintf(frame_name, sizeof(frame_name), "/%03d.png", 0);
    ASSERT_EQ(tracker.Init(cv::imread(seq + frame_name), gt[0]), 0);
    std::ofstream ours(seq + "/ours.csv");
    ours << "0," << gt[0].x << "," << gt[0].y << "," << gt[0].width << "," << gt[0].height << "\n";
    cv::Rect2d box = gt[0];
    for (size_t i = 1; i < gt.size(); ++i) {
      std::snprintf(frame_name, sizeof(frame_name), "/%03zu.png", i);
      float score = 0.f;
      cv::Rect2d next;
      if (tracker.Update(cv::imread(seq + frame_name), box, next, score) == 0) box = next;
      ours << i << "," << box.x << "," << box.y << "," << box.width << "," << box.height << "\n";
    }
  }
  ASSERT_EQ(std::system((VEYRA_PYTHON " '" + SequenceScript() + "' score '" + dir.path() + "'").c_str()), 0);
  std::ifstream scores(dir.path() + "/scores.json");
  const nlohmann::json s = nlohmann::json::parse(scores, nullptr, false);
  ASSERT_FALSE(s.is_discarded());
  for (const char* name : {"crossing", "occluder"}) {
    const auto& r = s.at(name);
    std::printf("%-9s ours success %.3f precision %.3f | csrt %.3f %.3f | kcf %.3f %.3f\n", name,
                r["ours"]["success_auc"].get<double>(), r["ours"]["precision20"].get<double>(),
                r["csrt"]["success_auc"].get<double>(), r["csrt"]["precision20"].get<double>(),
                r["kcf"]["success_auc"].get<double>(), r["kcf"]["precision20"].get<double>());
    // The targets cross most of the frame: a tracker that stays put or
    // loses them scores near 0. The box keeps its first size (these weights
    // know no scale change) while the targets grow or shrink by a third, so
    // the overlap stays below CSRT's; the centre is refined within the cell
    // and holds at least as well as KCF's.
    const double success = r["ours"]["success_auc"].get<double>();
    const double precision = r["ours"]["precision20"].get<double>();
    EXPECT_GE(precision, 0.65) << name;
    EXPECT_GE(success, 0.55) << name;
    EXPECT_GE(success, r["kcf"]["success_auc"].get<double>()) << name;
    EXPECT_GE(precision, r["kcf"]["precision20"].get<double>()) << name;
  }
}

}  // namespace
