// The LightTrack and mobile LightTrack long-term trackers on the long made
// sequence with the engineered LightTrack networks (fixed weights, not
// trained), beside OpenCV's CSRT tracker, which has no
// recovery: the share of visible frames tracked, the frames it takes to
// find the target again after each time it was out of sight, and the OTB
// success from numpy over the visible frames. These trackers have no
// detector: they find the target again only where their algorithm searches,
// around the last confident box (the mobile one sweeps around it).

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <opencv2/tracking.hpp>
#include <string>
#include <vector>

#include "covered_sequences.h"
#include "long_sequence_csrt.h"
#include "generated_models_env.h"
#include "made_sequences.h"
#include "scratch_dir.h"
#include "trackerv2/controller/longtermtracker/longterm_light_mb_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_light_tracker.h"
#include "trackerv2/library/lighttrack/light_tracker.h"

namespace {

std::string& LlsLightDir() {
  static std::string dir;
  return dir;
}

const auto* const kLlsLightEnv = testing::AddGlobalTestEnvironment(new vxa_test::GeneratedModelsEnvironment(
    LlsLightDir(), "vxa_ltlight_",
    std::string(VEYRA_SOURCE_DIR) + "/deps/vxr/vxa/src/trackerv2/library/lighttrack/test/light_models.py", "models"));

// The sealed model of `name` in `dir`, by its name inside the folder.
std::string LlsSealed(const std::string& dir, const std::string& name) {
  vxa_test::EngineModel(dir + "/" + name, false, ".crv");
  return name + ".crv";
}

// A configuration file of `section` in the scratch folder.
std::string LlsConfig(const vxa_test::ScratchDir& scratch, const std::string& section, const std::string& models) {
  const std::string path = scratch.file(section + ".json");
  std::ofstream(path, std::ios::binary) << "{\"" << section << "\": {\"model_path\": {" << models
                                        << ", \"model_engine\": 1}, \"param\": {\"max_lost_recover_ms\": 100000}}}";
  return path;
}

struct LlsCase {
  const char* name;
  // The prefix of the measures recorded in the test report.
  const char* key;
  std::function<std::unique_ptr<vxa::PlaneTracker>(const vxa_test::ScratchDir&)> make;
};

TEST(LongTermLightSequence, FindsTheTargetAgainWhereCsrtDoesNot) {
  const coverseq::LongSequence s = coverseq::MakeLongSequence();
  ASSERT_GE(s.frames.size(), 600u) << "the photographs of the sequence are missing";
  ASSERT_GE(s.shown_from.size(), 3u);
  vxa_test::ScratchDir scratch("lt-light-sequence");

  const std::vector<cv::Rect_<double>>& csrt = coverseq::LongSequenceCsrt(s);
  const coverseq::LongSequenceMeasure theirs = coverseq::MeasureLongSequence(s, csrt);


  const std::string light_models = "\"template_model\": \"" + LlsSealed(LlsLightDir(), "template") +
                                   "\", \"search_model\": \"" + LlsSealed(LlsLightDir(), "search") +
                                   "\", \"head_model\": \"" + LlsSealed(LlsLightDir(), "head") + "\"";
  const LlsCase cases[] = {
      {"LightTrack", "light",
       [&](const vxa_test::ScratchDir& dir) -> std::unique_ptr<vxa::PlaneTracker> {
         auto t = std::make_unique<vxa::LongTermLightTracker>(std::make_shared<vxt::LightTracker>());
         if (t->SetParameter(LlsConfig(dir, "LongTermLightTracker", light_models), LlsLightDir() + "/") != 0)
           return nullptr;
         return t;
       }},
      {"mobile LightTrack", "light_mb",
       [&](const vxa_test::ScratchDir& dir) -> std::unique_ptr<vxa::PlaneTracker> {
         auto t = std::make_unique<vxa::LongTermLightMbTracker>(std::make_shared<vxt::LightTracker>());
         if (t->SetParameter(LlsConfig(dir, "LongTermLightMbTracker", light_models), LlsLightDir() + "/") != 0)
           return nullptr;
         return t;
       }},
  };
  for (const LlsCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<vxa::PlaneTracker> tracker = c.make(scratch);
    ASSERT_NE(tracker, nullptr) << "the engineered networks did not open";
    ASSERT_EQ(tracker->Init(s.frames[0], 0, s.truth[0], "unknown"), 0);
    std::vector<cv::Rect_<double>> ours{s.truth[0]};
    int given_up = 0;
    for (size_t f = 1; f < s.frames.size(); ++f) {
      const long long ts = static_cast<long long>(f) * 33;
      const int rc = tracker->Update(s.frames[f], ts, tracker->GetTargetPosition());
      ASSERT_NE(rc, 1) << "frame " << f;
      given_up += rc != 0;
      ours.push_back(rc == 0 ? tracker->GetTargetPosition() : cv::Rect_<double>());
    }
    const coverseq::LongSequenceMeasure m = coverseq::MeasureLongSequence(s, ours);
    const std::vector<double> otb = coverseq::OtbWhereSeen(s, ours, csrt);
    ASSERT_EQ(otb.size(), 4u);
    std::printf("long sequence, %zu frames, %s: tracked %.3f CSRT %.3f; OTB AUC %.3f CSRT %.3f; %d frames not tracked\n",
                s.frames.size(), c.name, m.tracked, theirs.tracked, otb[0], otb[2], given_up);
    for (size_t i = 0; i < s.shown_from.size(); ++i) {
      std::printf("  seen again at frame %d: found after %d frames (CSRT %d)\n", s.shown_from[i], m.recovery[i],
                  theirs.recovery[i]);
      EXPECT_GE(m.recovery[i], 0) << "never found again after frame " << s.shown_from[i];
      EXPECT_LE(m.recovery[i], 10) << "slow to find the target after frame " << s.shown_from[i];
    }
    const std::string key = c.key;
    RecordProperty(key + "_tracked", std::to_string(m.tracked));
    RecordProperty(key + "_otb_auc", std::to_string(otb[0]));
    EXPECT_GT(m.tracked, 0.85);
    EXPECT_GT(m.tracked, theirs.tracked + 0.2);
    EXPECT_GT(otb[0], otb[2]);
  }
}

}  // namespace
