/*
 * Scores movement between neighbouring sampled frames and turns the scores into per-frame series.
 * Each run compares its lightness image with the one kept from the previous run and then takes its
 * place, so frames have to arrive in order. The first frame after construction or Reset only fills
 * that memory and yields no score.
 */
#include "application/dynamic_ae/modules/motion.h"

#include <chrono>

#include <opencv2/imgproc.hpp>

#include "application/autoeditor_v3.5/cvflow/frontend/utils/score_utils.h"
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"
#include "application/dynamic_ae/utils/module_util.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

cv::Mat OpticalFlowPreprocess(const cv::Mat& image, int long_side) {
  const double scale = static_cast<double>(long_side) / std::max(image.rows, image.cols);
  const int new_rows = static_cast<int>(image.rows * scale);
  const int new_cols = static_cast<int>(scale * image.cols);
  cv::Mat scaled = image;
  if (image.rows != new_rows || image.cols != new_cols)
    cv::resize(image, scaled, cv::Size(new_cols, new_rows), 0, 0, cv::INTER_LINEAR);
  cv::Mat lab;
  cv::cvtColor(scaled, lab, cv::COLOR_BGR2Lab);
  cv::Mat lightness;
  cv::extractChannel(lab, lightness, 0);
  return lightness;
}

Motion::Motion() : dis_(cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_ULTRAFAST)) {}

Motion::~Motion() = default;

int Motion::InitModule(std::vector<MNNParams*>& /*params*/, const ModelInfo& /*info*/) { return 0; }

int Motion::RunModule(const FrontendInputInfo& input) {
  SampledModuleInfo scratch;
  return RunModule(input, scratch);
}

int Motion::RunModule(const FrontendInputInfo& input, SampledModuleInfo& info) {
  std::vector<FrameItem> frames(1);
  frames[0].frame_id = input.frame_id;
  frames[0].image = input.image;
  cvflow::AutoEditorFrontendResult record;
  // Read before the call, which overwrites prev_frame_id_. A first frame has no partner, so it
  // succeeds without adding a sample.
  const bool first = prev_frame_id_ == -1;
  const int code = RunModule(input.frame_id, frames, record);
  if (first || code != 0) return code;
  info.motion.frame_ids.push_back(record.motion.frame_id);
  info.motion.scores.push_back(record.motion.score);
  return 0;
}

int Motion::RunModule(int frame_id, const std::vector<FrameItem>& frames, cvflow::AutoEditorFrontendResult& record) {
  record.motion.valid = false;
  if (frames.size() != 1) {
    VXA_LOGE("DynamicAE: frames size is not 1");
    return 700;
  }
  const auto start = std::chrono::steady_clock::now();
  cv::Mat gray = OpticalFlowPreprocess(frames[0].image, 224);
  // Flow needs two images of equal size; without such a partner this frame only becomes the new
  // reference and the record stays invalid.
  if (prev_gray_.empty() || prev_gray_.size() != gray.size()) {
    prev_gray_ = gray;
    prev_frame_id_ = frame_id;
    return 0;
  }
  cv::Mat flow;
  dis_->calc(prev_gray_, gray, flow);
  cvflow::AutoEditorScoreResult result;
  motion_.GetModuleResult(flow, frame_id, result);
  result.valid = true;
  // The score is filed under the earlier frame of the pair: comparing frames 10 and 15 gives a
  // result for frame 10.
  result.frame_id = prev_frame_id_;
  record.motion = result;
  const double elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count() / 1000.0;
  VXA_LOGD("DynamicAE: motion cost time %.3f ms", elapsed);
  prev_gray_ = gray;
  prev_frame_id_ = frame_id;
  ++run_count;
  run_ms += elapsed;
  return 0;
}

int Motion::GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) {
  const float w = sample_fps / static_cast<float>(std::max(1, module_config_.motion_interval));
  const std::vector<float>& s = info.motion.scores;
  const std::vector<int32_t>& ids = info.motion.frame_ids;
  const int frames = info.video_info.frame_count;
  full.motion.ori_score = LinearInterp<float>(0, frames, ids, s);
  const std::vector<float> m = autoeditor_v3::frontend::MedianSmooth(s, 1.0f, w);
  // The median over one second comes first and the minimum is taken from its output. At 5 samples
  // per second the window passed here is 3.
  const std::vector<float> n = MinSmooth(m, static_cast<int>(w * 0.6f));
  full.motion.pps_score = LinearInterp<float>(0, frames, ids, n);
  return 0;
}

// Both are cleared together: the empty image makes the next frame a mere reference, and -1 tells
// the sampled variant to add no sample for it.
void Motion::Reset() {
  prev_gray_.release();
  prev_frame_id_ = -1;
}

}  // namespace dynamic_ae
}  // namespace vxa
