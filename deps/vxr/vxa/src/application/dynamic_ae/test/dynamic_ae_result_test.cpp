/*
 * Takes six hand-made videos from sampling to the finished edit and checks what GetResult hands
 * back. The front end samples each video with fake modules, the facade passes the records to a
 * back end, and HandMadeSeries swaps each record for a prepared series, so the edit rests on known
 * input. One test compares the facade's edit with one made directly by a second back end. The
 * other checks that a failed or cancelled edit leaves the caller's result alone.
 */
#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_impl.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "application/dynamic_ae/backend/backend_impl.h"
#include "application/dynamic_ae/backend/backend_strategy.h"
#include "application/dynamic_ae/backend/progress_manager.h"
#include "application/dynamic_ae/test/facade_driver.h"
#include "application/dynamic_ae/test/fake_modules.h"
#include "application/dynamic_ae/test/hand_made_videos.h"

namespace vxa {
namespace dynamic_ae {
namespace {

using testing_fakes::Describe;
using testing_fakes::FakeBehaviour;
using testing_fakes::HandMade;
using testing_fakes::MakeFactory;
using testing_fakes::RunToEnd;

// HandMade builds the series from kind and look alone, so good_a and copy_of_a, which agree in
// both, stand for the same footage under two names.
struct Input {
  std::string name;
  std::string kind;
  int look;
};

const std::vector<Input>& Inputs() {
  static const std::vector<Input> inputs{{"good_a", "good", 0},  {"good_b", "good", 1}, {"copy_of_a", "good", 0},
                                         {"dim", "dim", 3},      {"shaky", "shaky", 4}, {"still", "still", 5}};
  return inputs;
}

// The back end's only module: it expands each sampled record into the
// hand-made series of its video, and notes what the front end handed over.
class HandMadeSeries : public ModuleBase {
 public:
  // A name that is not in Inputs leaves full as it came and still returns 0. The lock covers both
  // sets, so calls from several threads can record their names.
  int GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) override {
    std::lock_guard<std::mutex> lock(mutex);
    seen.insert(info.video_info.video_name);
    // Kept apart from seen to tell a record that merely arrived from one that carries samples;
    // motion serves as the sign because the fixture's front end runs that module.
    if (!info.motion.frame_ids.empty()) with_samples.insert(info.video_info.video_name);
    for (const Input& in : Inputs()) {
      if (in.name == info.video_info.video_name) full = HandMade(in.kind, in.look);
    }
    return 0;
  }
  std::mutex mutex;
  std::set<std::string> seen;
  std::set<std::string> with_samples;
};

class FacadeResult : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = std::make_shared<ModuleManager>(ModelInfo(), MakeFactory(&behaviour_));
    frontend_ = std::make_shared<FrontendImpl>(CreateDispatcherConfig({kHighlight, kMotion, kShake}), manager_);
    int order = 0;
    // The last argument counts 0 to 5 in the order of Inputs.
    for (const Input& in : Inputs()) videos_[in.name] = Describe(in.name, "trip", order++);
  }

  // A facade whose videos were all sampled to their end through the front end.
  std::unique_ptr<DynamicAEImpl> SampledJob() {
    auto facade = std::make_unique<DynamicAEImpl>(DynamicAEConfig(), videos_);
    SampledAreaConfig budget;
    budget.sample_seconds = 6.f;
    for (const Input& in : Inputs()) {
      // The check is an EXPECT because a fatal assertion cannot be used in a function that returns
      // a value. The videos run one after another, since they share one front end.
      EXPECT_EQ(facade->AddVideo(in.name, ModuleConfig(), budget, frontend_), 0);
      RunToEnd(*facade, in.name);
    }
    return facade;
  }

  // The assignment replaces whatever modules Create set up, so HandMadeSeries is the only source
  // of full series. The caller keeps its own pointer to the series when it wants to read the
  // recorded names afterwards.
  static std::shared_ptr<BackendImpl> Backend(std::shared_ptr<HandMadeSeries> series,
                                              std::shared_ptr<ProgressManager> manager = nullptr) {
    auto backend = BackendImpl::Create(BackendConfig(), std::move(manager));
    backend->modules_ = {std::move(series)};
    return backend;
  }

  FakeBehaviour behaviour_;
  std::shared_ptr<ModuleManager> manager_;
  std::shared_ptr<FrontendImpl> frontend_;
  VideoInfoMap videos_;
};

TEST_F(FacadeResult, TheEditOfTheSampledVideosIsTheBackEndsEdit) {
  auto facade = SampledJob();
  auto series = std::make_shared<HandMadeSeries>();
  facade->SetBackend(Backend(series));
  DynamicAEResult result;
  ASSERT_EQ(facade->GetResult(result), 0);
  EXPECT_TRUE(result.success);
  // Every video's sampled record, with its samples, reached the back end.
  std::set<std::string> names;
  for (const Input& in : Inputs()) names.insert(in.name);
  EXPECT_EQ(series->seen, names);
  EXPECT_EQ(series->with_samples, names);

  ASSERT_FALSE(result.sections.empty());
  std::set<std::string> used;
  for (const SectionInfo& s : result.sections) used.insert(s.video_stem);
  EXPECT_EQ(used.count("dim"), 0u);
  EXPECT_EQ(used.count("shaky"), 0u);
  // A set counts each name as 0 or 1, so a sum of 2 means that both good videos are used. Nothing
  // is asked of copy_of_a or still.
  EXPECT_EQ(used.count("good_a") + used.count("good_b"), 2u);

  // The same series completed and edited by a back end of its own.
  FullModuleInfoMap full;
  for (const Input& in : Inputs()) full[in.name] = HandMade(in.kind, in.look);
  // The facade adds what it knows of the finished areas to the series, so this direct edit starts
  // from the same completed input as GetResult.
  ASSERT_EQ(facade->HandleFullInfo({}, full), 0);
  // A separate back end keeps state from the first edit out of the comparison.
  auto own = Backend(std::make_shared<HandMadeSeries>());
  std::vector<SectionInfo> sections;
  std::string scene;
  StrategyType strategy = kNoStrategy;
  ASSERT_EQ(own->EditAndStratey(full, videos_, sections, scene, strategy), 0);
  EXPECT_EQ(result.text, scene);
  EXPECT_FALSE(result.text.empty());
  // Fatal, because the loop below indexes both lists by the same position.
  ASSERT_EQ(result.sections.size(), sections.size());
  for (size_t i = 0; i < sections.size(); ++i) {
    EXPECT_EQ(result.sections[i].video_stem, sections[i].video_stem) << i;
    EXPECT_EQ(result.sections[i].start, sections[i].start) << i;
    EXPECT_EQ(result.sections[i].end, sections[i].end) << i;
  }
}

TEST_F(FacadeResult, FailuresAndCancelsLeaveTheResultAsItWas) {
  SectionInfo marker(3, 4);
  marker.video_stem = "before";
  // The fatal check inside returns from the lambda only, but it still keeps sections[0] from being
  // read when the list is empty.
  const auto untouched = [&](const DynamicAEResult& r) {
    EXPECT_FALSE(r.success);
    ASSERT_EQ(r.sections.size(), 1u);
    EXPECT_EQ(r.sections[0].video_stem, "before");
    EXPECT_EQ(r.text, "kept");
  };
  // The same object goes through all three failing calls, so a change made by any of them shows in
  // the check that follows it.
  DynamicAEResult result;
  result.sections = {marker};
  result.text = "kept";

  // No back end to edit with.
  auto facade = SampledJob();
  EXPECT_EQ(facade->GetResult(result), 702);
  untouched(result);

  // A job without videos: the edit's own code.
  DynamicAEImpl empty(DynamicAEConfig(), {});
  empty.SetBackend(Backend(std::make_shared<HandMadeSeries>()));
  const int code = empty.GetResult(result);
  EXPECT_NE(code, 0);
  untouched(result);

  // A cancel after a finished edit: the next edit stops with the cancel's
  // code, and neither it nor the back end keeps the earlier result.
  auto manager = std::make_shared<ProgressManager>();
  auto backend = Backend(std::make_shared<HandMadeSeries>(), manager);
  facade->SetBackend(backend);
  // The successful edit gets a result of its own; writing into the shared one would wipe the
  // marker that the last check looks for.
  DynamicAEResult first;
  ASSERT_EQ(facade->GetResult(first), 0);
  // Shows that the back end does hold sections at this point, without which the empty lists at the
  // end would prove nothing.
  ASSERT_FALSE(backend->filter_section_infos_.empty());
  // No edit is running here: the cancel is remembered and stops the next GetResult.
  EXPECT_EQ(backend->Cancel(), 0);
  EXPECT_EQ(facade->GetResult(result), kEditCancelled);
  untouched(result);
  EXPECT_TRUE(backend->filter_section_infos_.empty());
  EXPECT_TRUE(backend->section_results_.empty());
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
