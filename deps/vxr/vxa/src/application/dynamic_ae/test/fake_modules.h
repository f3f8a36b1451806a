#pragma once

// Analysis modules of the tests' own behind the module interface: each
// writes a score derived from its frame id, and may be slow or fail.

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "application/dynamic_ae/frontend/dispatcher.h"

namespace vxa {
namespace dynamic_ae {
namespace testing_fakes {

struct FakeBehaviour {
  std::map<int, int> fail_code;        // module -> code returned by RunModule
  std::map<int, int> init_code;        // module -> code returned by InitModule
  std::map<int, int> cost_us;          // module -> busy time per run
  std::set<int> missing;               // modules the factory cannot make
  std::atomic<int> created{0};
  std::atomic<int> inits{0};
  std::atomic<int> runs{0};
  std::atomic<int> pano_runs{0};
  std::mutex mutex;
  std::map<int, std::vector<int>> frames_seen;  // module -> task frame ids in run order
  std::map<int, std::set<std::thread::id>> threads;
  std::map<int, std::vector<size_t>> window_sizes;
  std::map<int, std::map<int, float>> planted;  // module -> frame id -> score in place of ScoreOf
};

inline float ScoreOf(int module, int frame_id) { return static_cast<float>(module * 1000 + frame_id); }

class FakeModule : public ModuleBase {
 public:
  FakeModule(MODULE_NAME kind, FakeBehaviour* behaviour) : kind_(kind), behaviour_(behaviour) {}
  int InitModule(std::vector<MNNParams*>&, const ModelInfo&) override {
    ++behaviour_->inits;
    auto it = behaviour_->init_code.find(kind_);
    return it == behaviour_->init_code.end() ? 0 : it->second;
  }
  void SetIsPano(bool is_pano) override { is_pano_ = is_pano; }
  int RunModule(int frame_id, const std::vector<FrameItem>& frames,
                cvflow::AutoEditorFrontendResult& r) override {
    ++behaviour_->runs;
    if (kind_ == kShake && is_pano_) ++behaviour_->pano_runs;
    {
      std::lock_guard<std::mutex> lock(behaviour_->mutex);
      behaviour_->frames_seen[kind_].push_back(frame_id);
      behaviour_->threads[kind_].insert(std::this_thread::get_id());
      behaviour_->window_sizes[kind_].push_back(frames.size());
    }
    auto cost = behaviour_->cost_us.find(kind_);
    if (cost != behaviour_->cost_us.end()) {
      // Busy work standing for model time.
      auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(cost->second);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    auto fail = behaviour_->fail_code.find(kind_);
    if (fail != behaviour_->fail_code.end()) return fail->second;
    float score = ScoreOf(kind_, frame_id);
    auto planted = behaviour_->planted.find(kind_);
    if (planted != behaviour_->planted.end() && planted->second.count(frame_id)) score = planted->second.at(frame_id);
    auto set = [&](cvflow::AutoEditorScoreResult& s) { s = {frame_id, score, true}; };
    switch (kind_) {
      case kHighlight: set(r.highlight); set(r.doing); set(r.hl_waste); set(r.hl_waste_filter); break;
      case kRelic: set(r.relic); break;
      case kOcclusion: set(r.occlusion); break;
      case kPov: set(r.pov); break;
      case kPlaces: set(r.places); break;
      case kMotion: set(r.motion); break;
      case kShake: set(r.shake); break;
      case kFigureCut: set(r.figure_cut); break;
      case kScene: r.video_scene = {frame_id, {score, 1.f}, true}; break;
      case kDedupFeat: r.dedup_feat = {frame_id, {score}, true}; break;
      case kSceneryDet: r.scenery_det = {frame_id, score, {DetInfo("fountain", 0.7f, cv::Rect2d(5, 6, 7, 8))}, true}; break;
      case kMergeDet:
        r.animal = {frame_id, score, {DetInfo("cat", 0.5f, cv::Rect2d(1, 2, 3, 4))}, true};
        r.face = {frame_id, score + 1, {}, true};
        set(r.emotion);
        break;
      default: break;
    }
    return 0;
  }
  int GetTailSampleResult(SampledModuleInfo& info, bool) override {
    info.shake.frame_ids.push_back(-100);
    info.shake.scores.push_back(-1.f);
    return 0;
  }

 private:
  MODULE_NAME kind_;
  FakeBehaviour* behaviour_;
  bool is_pano_ = false;
};

inline ModuleFactory MakeFactory(FakeBehaviour* behaviour) {
  return [behaviour](MODULE_NAME kind) -> std::unique_ptr<ModuleBase> {
    if (behaviour->missing.count(kind)) return nullptr;
    ++behaviour->created;
    return std::make_unique<FakeModule>(kind, behaviour);
  };
}

// Runs `work` on its own thread and fails the test instead of hanging.
template <typename F>
bool FinishesWithin(F&& work, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto done = std::async(std::launch::async, std::forward<F>(work));
  if (done.wait_for(limit) != std::future_status::ready) {
    // The worker is stuck; leaving would destroy what it uses.
    std::fprintf(stderr, "work did not finish within the limit\n");
    std::abort();
  }
  done.get();
  return true;
}

}  // namespace testing_fakes
}  // namespace dynamic_ae
}  // namespace vxa
