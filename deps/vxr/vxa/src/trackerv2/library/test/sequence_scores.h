#pragma once

// Any single-target tracking algorithm on the made sequences of the
// distractor-aware tracker's tests (crops of real photographs moved along
// known paths, exact ground truth): the algorithm follows the target from
// the first true box, each result handed back as the next frame's box, and
// numpy takes the OTB success and precision of its boxes beside OpenCV's
// CSRT and KCF on the same frames.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "trackerv2/tracker_algorithm.h"

namespace vxt_test {

struct OtbScore {
  double success = 0, precision = 0;
};

struct SequenceScores {
  OtbScore ours, csrt, kcf;
};

// Runs `algorithm` (already configured) over each sequence; a failed step
// keeps the previous box, as a caller would.
inline std::map<std::string, SequenceScores> ScoreOnMadeSequences(vxa::TrackerAlgorithm& algorithm) {
  std::map<std::string, SequenceScores> result;
  const std::string script =
      std::string(VEYRA_SOURCE_DIR) + "/deps/vxr/vxa/src/trackerv2/controller/distractor_aware/test/distractor_sequences.py";
  char dir_template[] = "/tmp/siamese_seq_XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return result;
  const std::string out = dir_template;
  EXPECT_EQ(std::system((VEYRA_PYTHON " " + script + " make " + out).c_str()), 0);
  for (const char* name : {"crossing", "occluder"}) {
    const std::string seq = out + "/" + name;
    std::map<int, cv::Rect_<double>> gt;
    std::ifstream gt_file(seq + "/gt.csv");
    for (std::string line; std::getline(gt_file, line);) {
      cv::Rect_<double> b;
      int f;
      if (std::sscanf(line.c_str(), "%d,%lf,%lf,%lf,%lf", &f, &b.x, &b.y, &b.width, &b.height) == 5) gt[f] = b;
    }
    std::ofstream ours(seq + "/ours.csv");
    cv::Rect_<double> box = gt[0];
    char frame_name[16];
    for (int f = 0; f < static_cast<int>(gt.size()); ++f) {
      std::snprintf(frame_name, sizeof(frame_name), "/%03d.png", f);
      const cv::Mat frame = cv::imread(seq + frame_name);
      if (f == 0) {
        EXPECT_EQ(algorithm.Init(frame, box), 0) << name;
      } else {
        cv::Rect_<double> next;
        float score = 0;
        if (algorithm.Update(frame, box, next, score) == 0) box = next;
      }
      ours << f << "," << box.x << "," << box.y << "," << box.width << "," << box.height << "\n";
    }
  }
  EXPECT_EQ(std::system((VEYRA_PYTHON " " + script + " score " + out + " > /dev/null").c_str()), 0);
  std::ifstream scores_file(out + "/scores.json");
  const nlohmann::json scores = nlohmann::json::parse(scores_file, nullptr, false);
  if (!scores.is_discarded()) {
    for (const auto& item : scores.items()) {
      const std::string& name = item.key();
      const nlohmann::json& s = item.value();
      auto read = [&s](const char* k) {
        return OtbScore{s[k]["success_auc"].get<double>(), s[k]["precision20"].get<double>()};
      };
      result[name] = SequenceScores{read("ours"), read("csrt"), read("kcf")};
      std::printf("%s: ours %.3f/%.3f  CSRT %.3f/%.3f  KCF %.3f/%.3f (success AUC / precision at 20 px)\n",
                  name.c_str(), result[name].ours.success, result[name].ours.precision, result[name].csrt.success,
                  result[name].csrt.precision, result[name].kcf.success, result[name].kcf.precision);
    }
  }
  std::system(("rm -rf " + out).c_str());
  return result;
}

// The bar of the Siamese trackers, whose box keeps about its first size
// (their weights know no scale change) while the targets grow or shrink by
// a third: both sequences scored, and on each a success AUC of 0.55 and a
// precision of 0.65 at least, neither below KCF's. A tracker that loses
// the target scores near 0.
inline void ExpectSiameseBar(const std::map<std::string, SequenceScores>& scores) {
  ASSERT_EQ(scores.size(), 2u);
  for (const auto& [name, s] : scores) {
    EXPECT_GE(s.ours.success, 0.55) << name;
    EXPECT_GE(s.ours.precision, 0.65) << name;
    EXPECT_GE(s.ours.success, s.kcf.success) << name;
    EXPECT_GE(s.ours.precision, s.kcf.precision) << name;
  }
}

}  // namespace vxt_test
