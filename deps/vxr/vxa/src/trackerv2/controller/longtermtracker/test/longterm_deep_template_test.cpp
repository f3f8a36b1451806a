// The long-term deep tracker following a target of no class ("unknown": no
// detector helps it) on made sequences, with engineered SiamRPN networks
// (fixed weights, not trained; deep_confidence_models.py) whose score is the
// cosine similarity of template and search features, so that a target in
// plain view scores above the template threshold and a covered one below
// the tracking threshold. The tracker is configured from a file with its
// shipped thresholds and driven through Init and Update only; its memory of
// the last confident view is checked frame by frame against the frames the
// network was sure of, and its boxes against the known path and OpenCV's
// KCF on the same frames (success from numpy).

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <opencv2/tracking.hpp>
#include <string>
#include <vector>

#include "../../failure_recovery/test/covered_sequences.h"
#include "generated_models_env.h"
#include "made_sequences.h"
#include "scratch_dir.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/controller/longtermtracker/longterm_deep_tracker.h"
#include "trackerv2/library/siamrpn/siamrpn_tracker.h"
#include "stand_in_reid.h"

namespace {

std::string& LdmModelDir() {
  static std::string dir;
  return dir;
}

const auto* const kLdmEnv = testing::AddGlobalTestEnvironment(new vxa_test::GeneratedModelsEnvironment(
    LdmModelDir(), "vxa_ltdeep_conf_",
    std::string(VEYRA_SOURCE_DIR) +
        "/deps/vxr/vxa/src/trackerv2/controller/longtermtracker/test/deep_confidence_models.py"));

// The real algorithm, with every start and every step's score noted.
class LdmNotedAlgorithm : public vxa::TrackerAlgorithm {
 public:
  struct Start {
    cv::Mat image;
    cv::Rect_<double> box;
  };
  int Init(const cv::Mat& image, const cv::Rect_<double>& box) override {
    starts.push_back({image.clone(), box});
    return siamrpn_.Init(image, box);
  }
  int Update(const cv::Mat& image, const cv::Rect_<double>& box, cv::Rect_<double>& result, float& score) override {
    const int rc = siamrpn_.Update(image, box, result, score);
    scores.push_back(score);
    return rc;
  }
  int ReInit(const cv::Mat& image, const cv::Rect_<double>& box) override { return siamrpn_.ReInit(image, box); }
  int ReadParam(const vxt::AlgorithmParam& param) override { return siamrpn_.ReadParam(param); }
  std::vector<Start> starts;
  std::vector<float> scores;

 private:
  vxt::SiamRPNTrackerv2 siamrpn_;
};

class LdmTracker : public vxa::LongTermDeepTracker {
 public:
  explicit LdmTracker(const std::shared_ptr<LdmNotedAlgorithm>& a, const cv::Mat& target)
      : vxa::LongTermDeepTracker(a), detector_(std::make_shared<coverseq::TemplateDetector>(target, "head")) {}
  const cv::Mat& template_image() const { return template_image_; }
  const cv::Rect_<double>& template_box() const { return template_box_; }

 protected:
  std::shared_ptr<vxa::Detector> CreateDetector() override { return detector_; }
  std::shared_ptr<vxa::FailureRecovery> CreateFailureRecovery() override {
    auto fr = vxa::LongTermDeepTracker::CreateFailureRecovery();
    fr->SetReID(std::make_shared<lttest::UnusedReID>());
    return fr;
  }

 private:
  std::shared_ptr<vxa::Detector> detector_;
};

// The tracker's file as shipped: ten frames between two restarts on a
// confident view, 0.96 to become the template, ten failed frames to give up.
std::string LdmConfig(const std::string& dir) {
  const std::string path = dir + "/deep.json";
  std::ofstream(path) << R"({"AlgorithmParam": {"model_path": {
      "siamrpn_template": "confidence_template.mnn", "siamrpn_template_neck": "confidence_neck.mnn",
      "siamrpn_detect": "confidence_search.mnn", "siamrpn_head": "confidence_head.mnn",
      "siamrpn_template_onnx": "", "siamrpn_search_onnx": "", "siamrpn_template_neck_onnx": "",
      "siamrpn_head_onnx": "", "siammask_template": "", "siammask_template_neck": "", "siammask_detect": "",
      "siammask_head": "", "fairsot": ""},
    "param": {"siamrpn_model_engine": 1, "siammask_model_engine": 1, "fairsot_model_engine": 1,
      "use_serialized_engine": 1}},
  "LongtermDeepTracker": {"model_path": {"detector_model": "detector.mnn", "detector_engine": 1},
    "param": {"max_unknown_try_num": 10, "template_update_interval": 10, "valid_conf": 0.85,
      "valid_update_template_conf": 0.96}},
  "LongtermTracker": {"param": {"max_unknown_try_num": 10, "detect_interval": 6}},
  "FailureRecovery": {"model_path": {"roi_reid": "reid.mnn", "roi_reid_task_type": "full", "roi_reid_engine": 1},
    "param": {"max_lost_recover_num": 90, "max_occlusion_lost_recover_num": 90,
      "max_person_occlusion_recover_num": 2, "valid_recover_thr": 0.9}}})";
  return path;
}

// The index of the sequence frame with exactly these pixels, -1 for none.
// Frames are told apart by their bottom row first: the target's path gives
// each frame its own.
int LdmFrameOf(const coverseq::CoveredSequence& s, const cv::Mat& image) {
  for (size_t f = 0; f < s.frames.size(); ++f) {
    const cv::Mat& frame = s.frames[f];
    if (image.size() != frame.size() || image.type() != frame.type()) continue;
    if (cv::norm(image.row(image.rows / 2), frame.row(frame.rows / 2), cv::NORM_INF) != 0) continue;
    if (cv::norm(image, frame, cv::NORM_INF) == 0) return static_cast<int>(f);
  }
  return -1;
}

double LdmIou(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const double inter = (a & b).area();
  const double uni = a.area() + b.area() - inter;
  return uni > 0 ? inter / uni : 0;
}

TEST(LongTermDeepTemplate, AnUnknownTargetIsHeldThroughACoverOnItsLastConfidentView) {
  struct Case {
    const char* name;
    coverseq::Cover cover;
  } cases[] = {{"brick wall", coverseq::Cover::kBrickWall}};
  // 160 frames, the target hidden on frames 60 to 71: it moves some three
  // pixels a frame and is about 35 pixels on when it shows again, inside
  // the region searched around the remembered view.
  constexpr int kFrames = 160, kCovered = 60, kHidden = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const coverseq::CoveredSequence s =
        coverseq::MakeCoveredSequence(c.cover, coverseq::AstronautCrop(), kFrames, kCovered, kHidden);
    ASSERT_EQ(s.frames.size(), static_cast<size_t>(kFrames)) << "the photographs of the sequence are missing";
    vxa_test::ScratchDir dir("vxa-ltdeep-conf");
    auto algorithm = std::make_shared<LdmNotedAlgorithm>();
    LdmTracker deep(algorithm, s.target);
    for (const char* name : {"template", "neck", "search", "head"}) {
      vxa_test::EngineModel(LdmModelDir() + "/confidence_" + name, false, ".mnn");
    }
    ASSERT_EQ(deep.SetParameter(LdmConfig(dir.path()), LdmModelDir() + "/"), 0);
    ASSERT_EQ(deep.Init(s.frames[0], 0, s.truth[0], vxa::kUnknownTarget), 0);
    ASSERT_EQ(algorithm->starts.size(), 1u);

    // What the memory must hold after each frame, from the network's own
    // scores: a frame scored above 0.96 becomes the template with the box
    // tracked on it; any other frame leaves it as it was.
    int want_template = -1;  // none yet
    cv::Rect_<double> want_box;
    int since_start = 0, failed = 0, template_starts = 0;
    std::vector<int> rcs(s.frames.size(), 0), remembered(s.frames.size(), -1);
    std::vector<cv::Rect_<double>> ours{s.truth[0]}, remembered_box(s.frames.size());
    for (int f = 1; f < kFrames; ++f) {
      const size_t starts_before = algorithm->starts.size();
      // The caller hands back the box of the last frame; before the first
      // update that is the box it started with.
      const int rc = deep.Update(s.frames[static_cast<size_t>(f)], f, f == 1 ? s.truth[0] : deep.GetTargetPosition());
      rcs[static_cast<size_t>(f)] = rc;
      ASSERT_EQ(algorithm->scores.size(), static_cast<size_t>(f)) << "frame " << f;
      const float score = algorithm->scores.back();
      const bool lost = !(score > 0.85f);
      ++since_start;
      ASSERT_NE(rc, 1) << "frame " << f << " score " << score;
      // A failed frame restarts the algorithm on the remembered view.
      std::vector<LdmNotedAlgorithm::Start> want_starts;
      if (lost) {
        ASSERT_GE(want_template, 0) << "frame " << f << ": lost before any confident view";
        want_starts.push_back({s.frames[static_cast<size_t>(want_template)], want_box});
      }
      if (score > 0.96f) {
        want_template = f;
        want_box = deep.GetTargetPosition();
        // Ten frames after the last start on a confident view, the algorithm
        // starts again on this one.
        if (since_start >= 10) {
          want_starts.push_back({s.frames[static_cast<size_t>(f)], want_box});
          since_start = 0;
          ++template_starts;
        }
      }
      ASSERT_EQ(algorithm->starts.size() - starts_before, want_starts.size()) << "frame " << f << " score " << score;
      for (size_t i = 0; i < want_starts.size(); ++i) {
        const LdmNotedAlgorithm::Start& got = algorithm->starts[starts_before + i];
        EXPECT_EQ(LdmFrameOf(s, got.image), LdmFrameOf(s, want_starts[i].image)) << "frame " << f;
        EXPECT_EQ(got.box, want_starts[i].box) << "frame " << f;
      }
      if (want_template >= 0) {
        EXPECT_EQ(LdmFrameOf(s, deep.template_image()), want_template) << "frame " << f;
        EXPECT_EQ(deep.template_box(), want_box) << "frame " << f;
      } else {
        EXPECT_TRUE(deep.template_image().empty()) << "frame " << f;
      }
      // Ten failed frames in a row give the target up; any tracked frame
      // starts the count again.
      remembered[static_cast<size_t>(f)] = want_template;
      remembered_box[static_cast<size_t>(f)] = want_box;
      failed = lost ? failed + 1 : 0;
      EXPECT_EQ(rc, failed == 0 ? 0 : failed < 10 ? 3 : 2) << "frame " << f << " score " << score;
      ours.push_back(rc == 0 ? deep.GetTargetPosition() : cv::Rect_<double>());
    }

    // Against the known path: every hidden frame is a failure, the memory
    // then holds a frame from before the cover with the target's true box,
    // and the target is tracked again within three frames of showing.
    for (int f = kCovered; f < kCovered + kHidden; ++f) EXPECT_NE(rcs[static_cast<size_t>(f)], 0) << "frame " << f;
    EXPECT_EQ(rcs[kCovered + 9], 2);
    int shown = kCovered + kHidden;
    while (shown < kFrames && rcs[static_cast<size_t>(shown)] != 0) ++shown;
    EXPECT_LE(shown - (kCovered + kHidden), 3);
    EXPECT_GE(template_starts, 4) << "the algorithm was rarely restarted on a confident view";
    const int kept = remembered[kCovered + kHidden - 1];
    EXPECT_GE(kept, kCovered - 3);
    EXPECT_LT(kept, kCovered);
    if (kept >= 0) {
      EXPECT_GT(LdmIou(remembered_box[kCovered + kHidden - 1], s.truth[static_cast<size_t>(kept)]), 0.7);
    }
    // A new target on the same tracker starts without a view of its own:
    // covered at once, it goes back to the last view of the one before.
    const int last_view = LdmFrameOf(s, deep.template_image());
    const cv::Rect_<double> last_box = deep.template_box();
    ASSERT_GE(last_view, kCovered + kHidden);
    ASSERT_EQ(deep.Init(s.frames[0], 0, s.truth[0], vxa::kUnknownTarget), 0);
    const cv::Mat black = cv::Mat::zeros(s.frames[0].size(), s.frames[0].type());
    const size_t starts_before = algorithm->starts.size();
    EXPECT_EQ(deep.Update(black, 1, s.truth[0]), 3);
    ASSERT_EQ(algorithm->starts.size(), starts_before + 1);
    EXPECT_EQ(LdmFrameOf(s, algorithm->starts.back().image), last_view);
    EXPECT_EQ(algorithm->starts.back().box, last_box);

    const std::vector<cv::Rect_<double>> kcf = peerruns::Run<cv::TrackerKCF>(s.frames, s.truth[0]);
    madeseq::Sequence seen;
    std::vector<cv::Rect_<double>> ours_seen, kcf_seen;
    int hits = 0;
    for (size_t f = 0; f < s.frames.size(); ++f) {
      if (!s.visible[f]) continue;
      seen.truth.push_back(s.truth[f]);
      ours_seen.push_back(ours[f]);
      kcf_seen.push_back(kcf[f]);
      hits += LdmIou(ours[f], s.truth[f]) >= 0.5;
    }
    const std::vector<double> otb = madeseq::OtbScores(seen, {ours_seen, kcf_seen});
    ASSERT_EQ(otb.size(), 4u);
    std::printf("%s: tracked %d of %zu visible frames; success AUC %.3f (KCF %.3f), restarts on a confident view %d\n",
                c.name, hits, seen.truth.size(), otb[0], otb[2], template_starts);
    // The box is found to within a few pixels (these weights refine the
    // peak inside one cell only), so its overlap stays below KCF's.
    EXPECT_GE(hits, static_cast<int>(seen.truth.size()) - 8);
    EXPECT_GT(otb[0], 0.7);
    EXPECT_GT(otb[0], 0.8 * otb[2]);
  }
}

}  // namespace
