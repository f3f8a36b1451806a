/*
 * Scores a frame by classifying face crops and keeping the highest class weight among them. The
 * faces are not detected here: they come from the last result of the module given to SetMergedDet,
 * so that module must have processed the same frame before RunModule is called. The sampled
 * overload appends frame number and score after a successful run, and GetFullModuleInfo spreads
 * these samples over the video's frames. GetScore is a separate static path with its own fixed
 * limits and weights.
 */
#include "application/dynamic_ae/modules/emotion.h"

#include <algorithm>
#include <chrono>

#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"
#include "application/dynamic_ae/modules/classifier_module.h"
#include "application/dynamic_ae/modules/merged_det.h"
#include "application/dynamic_ae/utils/module_util.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

namespace {
constexpr size_t kEmotionModelItem = 6;
}  // namespace

Emotion::Emotion() = default;

Emotion::~Emotion() {
  classifier_.reset();
  cls_config_.reset();
}

int Emotion::InitModule(std::vector<MNNParams*>& params, const ModelInfo& info) {
  return OpenModuleClassifier(vxa::kEmotion, info.items[kEmotionModelItem], params, cls_config_, classifier_);
}

int Emotion::SetMergedDet(MergedDetect* merged) {
  // Only the pointer is kept, so the merged module has to stay alive for as long as this one runs
  // frames.
  merged_module_ = merged;
  return 0;
}

int Emotion::RunModule(const FrontendInputInfo& input) {
  SampledModuleInfo scratch;
  return RunModule(input, scratch);
}

int Emotion::RunModule(const FrontendInputInfo& input, SampledModuleInfo& info) {
  std::vector<FrameItem> frames(1);
  frames[0].frame_id = input.frame_id;
  frames[0].image = input.image;
  cvflow::AutoEditorFrontendResult record;
  const int code = RunModule(input.frame_id, frames, record);
  if (code != 0) return code;
  info.emotion.frame_ids.push_back(record.emotion.frame_id);
  info.emotion.scores.push_back(record.emotion.score);
  return 0;
}

int Emotion::RunModule(int frame_id, const std::vector<FrameItem>& frames, cvflow::AutoEditorFrontendResult& record) {
  if (merged_module_ == nullptr) {
    VXA_LOGE("DynamicAE: merged det is not set!");
    return 703;
  }
  if (frames.size() != 1) {
    VXA_LOGE("DynamicAE: frames size is not 1");
    return 700;
  }
  if (!classifier_) return 702;
  const cv::Mat& image = frames[0].image;
  const cv::Size size(image.cols, image.rows);
  const auto start = std::chrono::steady_clock::now();
  float best = 0.0f;
  for (const DetInfo& face : merged_module_->LastFaceResult().dets) {
    const cv::Rect2d& b = face.bbox;
    const int left = static_cast<int>(b.x);
    const int top = static_cast<int>(b.y);
    // The width comes from the summed right edge, so that edge is truncated only once: x = 10.7
    // and width 20.6 give left 10 and width 21, a right edge of 31, where truncating the width
    // alone would give 30.
    const cv::Rect rect(left, top, static_cast<int>(b.x + b.width - left), static_cast<int>(b.y + b.height - top));
    const cv::Rect2d as_double(rect.x, rect.y, rect.width, rect.height);
    // The size and border tests see the box before it is cut to the frame; after the cut, a face
    // reaching over the edge would be judged by a smaller box than the detected one.
    if (!IsBoxAvailable(as_double, size, box_ratio) || !FilterBorder(as_double, size, border_ratio)) continue;
    // A box the detector placed partly outside the frame is cut to it.
    const cv::Rect inside = rect & cv::Rect(0, 0, image.cols, image.rows);
    if (inside.area() <= 0) continue;
    std::vector<ClassificationResult> results;
    const int code = classifier_->Classify(image(inside), results, 5);
    // One failing face ends the run without a score, while a face without results is merely passed
    // over.
    if (code != 0) return code;
    if (results.empty()) continue;
    const auto weight = class_weights.find(results[0].label);
    if (weight != class_weights.end()) best = std::max(best, weight->second);
    if (best == 10.0f) break;  // no later face can score higher
  }
  // Also reached when no face was usable: the frame then counts as a valid 0 and still gives a
  // sample.
  record.emotion.frame_id = frame_id;
  record.emotion.score = best;
  record.emotion.valid = true;
  const double elapsed = ElapsedMs(start);
  VXA_LOGD("DynamicAE: emotion cost time %.3f ms", elapsed);
  ++run_count;
  run_ms += elapsed;
  return 0;
}

int Emotion::GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) {
  // A sample_fps of 6 with an interval of 2 gives a rate of 3; the max keeps an interval of 0 from
  // dividing by zero.
  const float rate = sample_fps / static_cast<float>(std::max(1, module_config_.emotion_interval));
  const int frames = info.video_info.frame_count;
  // The namespace must be spelt out, because Emotion::GetScore hides the free function of that
  // name.
  dynamic_ae::GetScore(full.emotion, info.emotion, frames, 1.0f, rate, true);
  HandleSpreadBorder(full.emotion, info.emotion.frame_ids, frames);
  return 0;
}

float Emotion::GetScore(const cv::Size& size, const std::vector<FaceItem>& faces) {
  static const std::map<std::string, float> kWeights{{"expressive", 1.0f}, {"neutral", 0.0f}, {"other", 0.0f}};
  float best = 0.0f;
  for (const FaceItem& face : faces) {
    const cv::Rect2d r(face.rect.x, face.rect.y, face.rect.width, face.rect.height);
    if (!IsBoxAvailable(r, size, 0.06f) || !FilterBorder(r, size, 0.05f) || face.results.empty()) continue;
    const auto w = kWeights.find(face.results[0].label);
    if (w != kWeights.end()) best = std::max(best, w->second);
  }
  return best;
}

}  // namespace dynamic_ae
}  // namespace vxa
