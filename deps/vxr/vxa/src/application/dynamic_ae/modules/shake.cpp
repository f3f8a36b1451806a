/*
 * Computes optical flow between a sampled frame and its predecessor and lets a stateful analyser
 * turn that flow into packed scores. The RunModule overloads gather the scores frame by frame,
 * GetTailSampleResult adds what the analyser yields at the end, and GetFullModuleInfo unpacks the
 * series into curves over the video's frames. The previous grey frame and the analyser carry state
 * between calls, so frames must arrive in order and Reset must come between two videos.
 */
#include "application/dynamic_ae/modules/shake.h"

#include <chrono>
#include <map>

#include "application/autoeditor_v3.5/cvflow/frontend/utils/score_utils.h"
#include "application/dynamic_ae/backend/section/module_section.h"
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"
#include "application/dynamic_ae/modules/motion.h"
#include "application/dynamic_ae/utils/module_util.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

namespace {

// Upper limits for the unpacked measures: a value above its limit scores 0. Flat video is held
// only to angle_flat, because its direction measure is used as a graded score instead.
struct ShakeThresholds {
  float angle_flat;
  float angle_pano;
  float direction_pano;
};

ShakeThresholds ShakeThresholdsOf(const std::string& group) {
  static const std::map<std::string, ShakeThresholds> kTable = {
      {"ball_sports", {1.0f, 1.0f, 1.0f}},    {"aerial_sports", {1.0f, 1.0f, 1.0f}},
      {"surfing", {1.0f, 0.95f, 0.8f}},       {"fishing", {1.0f, 0.95f, 0.65f}},
      {"child", {1.0f, 0.95f, 0.55f}},        {"animal", {1.0f, 0.95f, 0.5f}},
      {"travel", {0.95f, 0.5f, 0.35f}},       {"motorcycling", {0.95f, 0.95f, 0.65f}},
      {"cycling", {0.95f, 0.5f, 0.65f}},      {"swimming", {1.0f, 0.75f, 0.65f}},
      {"scuba_diving", {0.65f, 0.65f, 0.65f}}, {"skiing", {0.9f, 0.95f, 0.8f}},
      {"vlog", {0.95f, 0.8f, 0.55f}},         {"skateboarding", {0.5f, 0.5f, 0.6f}},
      {"culinary", {0.95f, 0.8f, 0.8f}},
  };
  auto it = kTable.find(group);
  // A group that is not in the table gets 0.95 for all three limits.
  return it == kTable.end() ? ShakeThresholds{0.95f, 0.95f, 0.95f} : it->second;
}

}  // namespace

std::unique_ptr<cvflow::Shake> Shake::NewAnalyser() {
  std::unique_ptr<cvflow::Shake> analyser(new cvflow::Shake());
  analyser->grid_size_ = cv::Size(3, 5);
  return analyser;
}

Shake::Shake() : shake_(NewAnalyser()), dis_(cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_ULTRAFAST)) {}

Shake::~Shake() = default;

int Shake::InitModule(std::vector<MNNParams*>& /*params*/, const ModelInfo& /*info*/) { return 0; }

// Drops the score but still advances the analyser and the stored frame, so the next call measures
// its flow from this frame.
int Shake::RunModule(const FrontendInputInfo& input) {
  SampledModuleInfo scratch;
  return RunModule(input, scratch);
}

int Shake::RunModule(const FrontendInputInfo& input, SampledModuleInfo& info) {
  std::vector<FrameItem> frames(1);
  frames[0].frame_id = input.frame_id;
  frames[0].image = input.image;
  cvflow::AutoEditorFrontendResult record;
  // Must be read before the call below, which overwrites prev_frame_id_. The first frame only
  // becomes the reference and has no score to append.
  const bool first = prev_frame_id_ == -1;
  const int code = RunModule(input.frame_id, frames, record);
  if (first || code != 0) return code;
  if (record.shake.valid) {
    info.shake.scores.push_back(record.shake.score);
    info.shake.frame_ids.push_back(record.shake.frame_id);
  }
  return 0;
}

int Shake::RunModule(int frame_id, const std::vector<FrameItem>& frames, cvflow::AutoEditorFrontendResult& record) {
  if (frames.size() != 1) {
    VXA_LOGE("DynamicAE: frames size is not 1");
    return 700;
  }
  const auto start = std::chrono::steady_clock::now();
  const cv::Mat& image = frames[0].image;
  cv::Mat gray = OpticalFlowPreprocess(image, 224);
  // Flow needs two images of equal size. On the first frame, or after a size change, this frame
  // becomes the new reference and record.shake stays untouched.
  if (prev_gray_.empty() || prev_gray_.size() != gray.size()) {
    prev_gray_ = gray;
    prev_frame_id_ = frame_id;
    return 0;
  }
  cv::Mat flow;
  dis_->calc(prev_gray_, gray, flow);
  cvflow::AutoEditorScoreResult result;
  // The analyser's geometry is set while its frame count is 0. For a 1920x1080 image the scale is
  // 224 / 1920, about 0.117, and the grid is 5 wide by 3 high; a square image also takes the wide
  // grid.
  if (shake_->frame_count_ == 0) {
    shake_->flow_scale_ = 224.0f / static_cast<float>(std::max(image.rows, image.cols));
    shake_->grid_size_ = image.rows <= image.cols ? cv::Size(5, 3) : cv::Size(3, 5);
    shake_->pre_grid_.resize(shake_->grid_size_);
    shake_->cur_grid_.resize(shake_->grid_size_);
  }
  shake_->GetModuleResult(flow, frame_id, result, is_pano_);
  record.shake = result;
  const double elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count() / 1000.0;
  VXA_LOGD("DynamicAE: shake cost time %.3f ms", elapsed);
  prev_gray_ = gray;
  prev_frame_id_ = frame_id;
  ++run_count;
  run_ms += elapsed;
  return 0;
}

// Call this after the last frame and before Reset, which replaces the analyser. Valid results are
// appended behind those already in info, so GetFullModuleInfo sees them only if it runs later.
int Shake::GetTailSampleResult(SampledModuleInfo& info, bool is_pano) {
  std::vector<cvflow::AutoEditorScoreResult> tail;
  shake_->GetTailModuleResult(tail, is_pano);
  for (const cvflow::AutoEditorScoreResult& r : tail) {
    if (!r.valid) continue;
    info.shake.scores.push_back(r.score);
    info.shake.frame_ids.push_back(r.frame_id);
  }
  return 0;
}

int Shake::GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) {
  const size_t n = info.shake.scores.size();
  // Too short a series is not an error: full keeps its shake fields as they were and the caller
  // gets 0.
  if (n < 5) {
    VXA_LOGW("Empty shake scores");
    return 0;
  }
  VXA_LOGI("sampled_info.shake.scores size: %d", static_cast<int>(n));
  std::vector<float> angle(n);
  std::vector<float> dir(n);
  for (size_t i = 0; i < n; ++i) {
    // The packed word is read as bits, never as a float value.
    const uint32_t v = cvflow::ShakeScoreToWord(info.shake.scores[i]);
    // The low half holds the angle and the high half the direction, both in steps of 1/16384. The
    // word 0x20004000 gives angle 1.0 and direction 0.5, which becomes 5.0 for flat video.
    angle[i] = static_cast<float>(v & 0xFFFFu) * (1.0f / 16384.0f);
    dir[i] = static_cast<float>(v >> 16) * (1.0f / 16384.0f);
    if (!is_pano_) dir[i] *= 10.0f;
  }
  // The scene group: the section stage's verdict over the whole video, from
  // a copy of its series as they stand.
  SectionInfo whole;
  whole.start = 0;
  whole.end = info.video_info.frame_count;
  whole.video_stem = info.video_info.video_name;
  FullModuleInfoMap one;
  one.emplace(info.video_info.video_name, full);
  const std::string group = ModuleSection().GetGroupVideoScene({whole}, one, false);
  const ShakeThresholds thresholds = ShakeThresholdsOf(group);
  const float a_thr = is_pano_ ? thresholds.angle_pano : thresholds.angle_flat;
  const float d_thr = thresholds.direction_pano;
  std::vector<float> value(n);
  for (size_t i = 0; i < n; ++i) {
    // The angle is taken five samples ahead, held at the last sample near the end, and the lower
    // of the two scores wins. In flat video a direction of 8.0 stays 8.0 while that angle is
    // within its limit and drops to 0 once it exceeds it.
    const size_t j = std::min(i + 5, n - 1);
    const float b = angle[j] > a_thr ? 0.f : 10.f;
    const float a = is_pano_ ? (dir[i] > d_thr ? 0.f : 10.f) : dir[i];
    value[i] = a < b ? a : b;
  }
  const int frames = info.video_info.frame_count;
  full.shake.pps_score = LinearInterp<float>(0, frames, info.shake.frame_ids, MinSmooth(value, 7));
  full.shake.ori_score = LinearInterp<float>(0, frames, info.shake.frame_ids, value);
  return 0;
}

// The pano flag and the flow engine survive a reset; only the state tied to the previous frames is
// dropped.
void Shake::Reset() {
  prev_gray_.release();
  shake_ = NewAnalyser();
  prev_frame_id_ = -1;
}

}  // namespace dynamic_ae
}  // namespace vxa
