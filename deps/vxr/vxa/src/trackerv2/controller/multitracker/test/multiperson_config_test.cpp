// The multi-person configuration: copies keep every field and the id, and
// engine numbers or task names outside the library's tables are refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llog/log_capture.h"
#include "scoped_log_level.h"
#include "trackerv2/controller/multitracker/multiperson_config_check.h"
#include "trackerv2/tracker_config.h"
#include "util/vxa_log.h"

namespace {

// The four engine numbers are all different (0, 2, 3, 1), so a result or a copy that lands in the
// wrong engine field is noticed.
vxa::TvkMultiPersonTrackerConfig Filled() {
  vxa::TvkMultiPersonTrackerConfig cfg;
  cfg.head_det_model_ = "/m/head.mnn";
  cfg.head_det_engine_ = 0;
  cfg.head_det_version_ = "1b33755b";
  cfg.light_head_det_model_ = "/m/light.mnn";
  cfg.light_head_det_engine_ = 2;
  cfg.light_head_det_version_ = "v2";
  cfg.person_det_model_ = "/m/person.mnn";
  cfg.person_det_engine_ = 3;
  cfg.person_det_version_ = "bc1f83c5";
  cfg.person_det_threshold_ = 0.45f;
  cfg.reid_model_ = "/m/reid.mnn";
  cfg.reid_task_name_ = "full";
  cfg.reid_engine_ = 1;
  cfg.lost_timeout_ = 4321;
  cfg.person_step_interval_ = 4;
  cfg.merge_interval_ = 17;
  cfg.target_lost_limit_ = 23;
  cfg.lead_margin_ = 0.125f;
  cfg.head_filter_param_ = 2.5f;
  cfg.head_process_noise_ = 0.75f;
  cfg.use_box_smoothing_ = false;
  cfg.use_merge_ = false;
  cfg.use_time_schedule_ = true;
  cfg.use_head_crop_ = true;
  cfg.use_detection_crop_ = true;
  cfg.max_persons_ = 6;
  cfg.SetEncrypt(true);
  return cfg;
}

// Compares with a second Filled() instead of the object that was copied. A field added to the
// configuration needs a line in Filled and one here, otherwise the copy test cannot notice that it
// was lost.
void ExpectSame(vxa::TvkMultiPersonTrackerConfig& copy) {
  const vxa::TvkMultiPersonTrackerConfig want = Filled();
  // Checked against the number itself: a comparison with `want` would also pass if both carried
  // the same wrong id.
  EXPECT_EQ(copy.GetTrackerSolution(), 26);
  EXPECT_EQ(copy.head_det_model_, want.head_det_model_);
  EXPECT_EQ(copy.head_det_engine_, want.head_det_engine_);
  EXPECT_EQ(copy.head_det_version_, want.head_det_version_);
  EXPECT_EQ(copy.light_head_det_model_, want.light_head_det_model_);
  EXPECT_EQ(copy.light_head_det_engine_, want.light_head_det_engine_);
  EXPECT_EQ(copy.light_head_det_version_, want.light_head_det_version_);
  EXPECT_EQ(copy.person_det_model_, want.person_det_model_);
  EXPECT_EQ(copy.person_det_engine_, want.person_det_engine_);
  EXPECT_EQ(copy.person_det_version_, want.person_det_version_);
  EXPECT_EQ(copy.person_det_threshold_, want.person_det_threshold_);
  EXPECT_EQ(copy.reid_model_, want.reid_model_);
  EXPECT_EQ(copy.reid_task_name_, want.reid_task_name_);
  EXPECT_EQ(copy.reid_engine_, want.reid_engine_);
  EXPECT_EQ(copy.lost_timeout_, want.lost_timeout_);
  EXPECT_EQ(copy.person_step_interval_, want.person_step_interval_);
  EXPECT_EQ(copy.merge_interval_, want.merge_interval_);
  EXPECT_EQ(copy.target_lost_limit_, want.target_lost_limit_);
  EXPECT_EQ(copy.lead_margin_, want.lead_margin_);
  EXPECT_EQ(copy.head_filter_param_, want.head_filter_param_);
  EXPECT_EQ(copy.head_process_noise_, want.head_process_noise_);
  EXPECT_EQ(copy.use_box_smoothing_, want.use_box_smoothing_);
  EXPECT_EQ(copy.use_merge_, want.use_merge_);
  EXPECT_EQ(copy.use_time_schedule_, want.use_time_schedule_);
  EXPECT_EQ(copy.use_head_crop_, want.use_head_crop_);
  EXPECT_EQ(copy.use_detection_crop_, want.use_detection_crop_);
  EXPECT_EQ(copy.max_persons_, want.max_persons_);
  EXPECT_TRUE(copy.encrypt());
}

TEST(TvkMultiPersonTrackerConfig, CopiesKeepTheIdAndEveryField) {
  const trktest::ScopedLogLevel quiet(vxa::kVxaLogNone);
  const vxa::TvkMultiPersonTrackerConfig original = Filled();
  vxa::TvkMultiPersonTrackerConfig constructed(original);
  ExpectSame(constructed);
  // Declared first and assigned on a line of its own, because an initialisation with `=` would run
  // the copy constructor again and leave the assignment operator untested.
  vxa::TvkMultiPersonTrackerConfig assigned;
  assigned = original;
  ExpectSame(assigned);
  // The copy is its own: changing it leaves the original as it was.
  assigned.reid_model_ = "other";
  EXPECT_EQ(original.reid_model_, "/m/reid.mnn");
  // Through the base, as the trackers take it.
  vxa::TrackerConfig& base = constructed;
  EXPECT_EQ(base.GetTrackerSolution(), 26);
}

TEST(TvkMultiPersonTrackerConfig, ResolvesEnginesAndTheTaskThroughTheTables) {
  // The lambda keeps the log guard to the building of the configuration; it is gone before the
  // resolve below runs, and `cfg` can still be const.
  const vxa::TvkMultiPersonTrackerConfig cfg = [] {
    const trktest::ScopedLogLevel quiet(vxa::kVxaLogNone);
    return Filled();
  }();
  vxa::MultiPersonModelKinds kinds;
  // Stops the test on failure, since `kinds` would then still hold its defaults and the lines
  // below would report misleading differences.
  ASSERT_EQ(vxa::ResolveMultiPersonModels(cfg, &kinds), 0);
  EXPECT_EQ(static_cast<int>(kinds.head_det_engine), 0);
  EXPECT_EQ(static_cast<int>(kinds.light_head_det_engine), 2);
  EXPECT_EQ(static_cast<int>(kinds.person_det_engine), 3);
  EXPECT_EQ(static_cast<int>(kinds.reid_engine), 1);
  // The struct starts at kRoiReIDTiny, so this value can only come from looking up "full".
  EXPECT_EQ(kinds.reid_task, vxa::kRoiReIDFull);
}

// `spoil` is a plain function pointer, so the lambdas in the table cannot capture anything.
// `error` is a piece of the expected log text: the field's name in the resolver's table followed
// by " engine", or the task message with the quoted name.
struct RefusalCase {
  const char* name;
  void (*spoil)(vxa::TvkMultiPersonTrackerConfig&);
  const char* error;
};

// Numbers and names outside the tables would index past them; each is
// refused with the field it came from, and nothing is handed out.
TEST(TvkMultiPersonTrackerConfig, RefusesEnginesAndTasksOutsideTheTables) {
  // The engine cases include both edges of the range: 4 is the first number above it and -1 the
  // first below. The task cases show that the name has to match exactly, so "TINY" is refused
  // although "tiny" is known.
  const std::vector<RefusalCase> cases = {
      {"head engine 4", [](vxa::TvkMultiPersonTrackerConfig& c) { c.head_det_engine_ = 4; }, "head detector engine"},
      {"light head engine -1", [](vxa::TvkMultiPersonTrackerConfig& c) { c.light_head_det_engine_ = -1; },
       "light head detector engine"},
      {"person engine 1000", [](vxa::TvkMultiPersonTrackerConfig& c) { c.person_det_engine_ = 1000; },
       "person detector engine"},
      {"re-identification engine 7", [](vxa::TvkMultiPersonTrackerConfig& c) { c.reid_engine_ = 7; },
       "re-identification engine"},
      {"task medium", [](vxa::TvkMultiPersonTrackerConfig& c) { c.reid_task_name_ = "medium"; },
       "re-identification task \"medium\""},
      {"task empty", [](vxa::TvkMultiPersonTrackerConfig& c) { c.reid_task_name_.clear(); },
       "re-identification task \"\""},
      {"task in capitals", [](vxa::TvkMultiPersonTrackerConfig& c) { c.reid_task_name_ = "TINY"; },
       "re-identification task \"TINY\""},
  };
  // The loop sets the level directly on every pass, so this guard is here for what it puts back
  // when the test ends.
  const trktest::ScopedLogLevel restore(vxa::kVxaLogNone);
  for (const RefusalCase& c : cases) {
    vxa::SetLogLevel(vxa::kVxaLogNone);
    // Built anew for each case so that exactly one field is bad. With a shared object the head
    // engine 4 of the first case would stay and be the error reported in all later ones.
    vxa::TvkMultiPersonTrackerConfig cfg = Filled();
    c.spoil(cfg);
    // Raised before the resolve, because its error message has to get through to the capture.
    vxa::SetLogLevel(vxa::kVxaLogError);
    // A new capture for each case keeps the message of an earlier one from satisfying the check.
    crv::testing::LogCapture log;
    vxa::MultiPersonModelKinds kinds;
    // Both values differ from the struct's defaults (kRoiReIDTiny and kAIEngineMNN). The resolver
    // starts from those defaults, so if it handed out its unfinished result on a refusal, the two
    // comparisons after the call would fail.
    kinds.reid_task = vxa::kRoiReIDFull;
    kinds.person_det_engine = vxa::kAIEngineCoreML;
    EXPECT_EQ(vxa::ResolveMultiPersonModels(cfg, &kinds), 1) << c.name;
    EXPECT_EQ(kinds.reid_task, vxa::kRoiReIDFull) << c.name;
    EXPECT_EQ(kinds.person_det_engine, vxa::kAIEngineCoreML) << c.name;
    EXPECT_TRUE(log.ContainsError(c.error)) << c.name << ": " << log.Text();
  }
}

}  // namespace
