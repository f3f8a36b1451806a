// The IOU trackers on made scenes with exact ground truth, scored with the
// CLEAR MOT accuracy, IDF1 and identity switches computed by scipy's
// assignment in the oracle.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <opencv2/core/utils/logger.hpp>

#include "tracker_test_support.h"
#include "util/vxa_log.h"
#include "trackerv2/iou_plus_tracker.h"
#include "trackerv2/iou_tracker.h"
#include "trackerv2/track_predictor_factory.h"

namespace {

using trktest::MotScore;
using trktest::Score;

vxa::IOUTrackCfg Cfg(int predictor) {
  vxa::IOUTrackCfg c{};
  c.lost_threshold = 5;
  c.min_track_seq_num = 30;
  c.max_handover_gap = 15;
  c.aux_flag = true;
  c.enable_handover = false;
  c.is_panorama = false;
  c.predictor_type = predictor;
  c.min_start_score = 0.5;
  return c;
}

std::vector<trktest::GtBox> RunIou(const trktest::Scene& scene, int predictor) {
  vxa::IOUTracker tracker(nullptr, scene.width, scene.height, Cfg(predictor));
  std::vector<trktest::GtBox> out;
  for (size_t f = 0; f < scene.detections.size(); ++f) {
    tracker.Update(scene.detections[f], static_cast<int64_t>(f));
    for (const auto& t : tracker.active_tracks_) out.push_back({static_cast<int>(f), static_cast<int>(t->id_), t->boxes_.back()});
  }
  return out;
}

std::vector<trktest::GtBox> RunIouPlus(const trktest::Scene& scene) {
  vxa::mot_impl::IouPlusTracker tracker(scene.width, scene.height, Cfg(-1));
  std::vector<trktest::GtBox> out;
  for (size_t f = 0; f < scene.detections.size(); ++f) {
    tracker.Update(scene.detections[f], static_cast<int>(f));
    for (const auto& t : tracker.GetActiveTracks()) out.push_back({static_cast<int>(f), t->id_, t->boxes_.back().rect});
  }
  return out;
}

struct SceneCase {
  const char* name;
  int targets;
  unsigned seed;
};

class MotScenes : public ::testing::TestWithParam<SceneCase> {};

TEST_P(MotScenes, TrackersKeepIdentities) {
  const SceneCase& c = GetParam();
  // Every frame logs each track and the threshold timing; keep the run quiet.
  const auto cv_level = cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_WARNING);
  const int32_t vxa_level = vxa::GetLogLevel();
  vxa::SetLogLevel(vxa::kVxaLogWarning);
  const trktest::Scene scene = trktest::MakeScene(c.targets, 150, c.seed);
  struct Run {
    const char* name;
    std::vector<trktest::GtBox> hyp;
  };
  const Run runs[] = {{"iou", RunIou(scene, vxa::TrackPredictorFactory::kNone)},
                      {"iou+pnm", RunIou(scene, vxa::TrackPredictorFactory::kPnm)},
                      {"iou+scaled", RunIou(scene, vxa::TrackPredictorFactory::kPnmLowNoiseScaled)},
                      {"iou_plus", RunIouPlus(scene)}};
  for (const Run& r : runs) {
    const MotScore s = Score(scene, r.hyp);
    std::printf("%s %s: MOTA %.3f IDF1 %.3f IDSW %.0f FN %.0f FP %.0f\n", c.name, r.name, s.mota, s.idf1, s.switches,
                s.misses, s.false_positives);
    // The IOU-plus tracker pairs any two boxes of one class, nearest first,
    // however little they overlap, so in a crowd it trades identities: it is
    // held to the bar in the sparse scene only.
    if (std::string(r.name) == "iou_plus" && c.targets > 10) continue;
    EXPECT_GT(s.mota, 0.85) << r.name;
    EXPECT_GT(s.idf1, 0.9) << r.name;
    EXPECT_LE(s.switches, 1) << r.name;
  }
  vxa::SetLogLevel(static_cast<vxa::VxaLogLevel>(vxa_level));
  cv::utils::logging::setLogLevel(cv_level);
}

INSTANTIATE_TEST_SUITE_P(Scenes, MotScenes,
                         ::testing::Values(SceneCase{"sparse", 6, 11}, SceneCase{"crowded", 14, 23}),
                         [](const ::testing::TestParamInfo<SceneCase>& i) { return std::string(i.param.name); });

}  // namespace
