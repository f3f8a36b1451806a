/*
 * Classifies a stack of frames as one input and derives four scores from the single answer:
 * highlight, doing, hl_waste and hl_waste_filter. The sampled overload takes a buffer of frames,
 * runs the record overload and appends the four scores under one shared key frame.
 * GetFullModuleInfo later spreads each series over the video and masks highlight and doing with
 * the pcd series, which must therefore be in `full` beforehand. InitModule opens the classifier
 * that the runs need.
 */
#include "application/dynamic_ae/modules/highlight.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "application/autoeditor_v3.5/cvflow/frontend/utils/frame_scores.h"
#include "application/autoeditor_v3.5/cvflow/frontend/utils/score_utils.h"
#include "application/dynamic_ae/modules/classifier_module.h"
#include "application/dynamic_ae/utils/module_util.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

namespace {
constexpr size_t kHighlightModelItem = 2;

// The frames one after another in the pixel buffer of one image of the first
// frame's size with 3 * n channels; empty when a frame does not fit.
cv::Mat StackFrames(const std::vector<FrameItem>& frames, int n) {
  const cv::Mat& first = frames[0].image;
  const int rows = first.rows, cols = first.cols;
  // A cv::Mat type can hold at most CV_CN_MAX channels, so a larger stack gives the empty image
  // instead of a wrong type.
  if (rows <= 0 || cols <= 0 || 3 * n > CV_CN_MAX) return cv::Mat();
  cv::Mat clip(rows, cols, CV_8UC(3 * n));
  const size_t row_bytes = static_cast<size_t>(cols) * 3;
  for (int i = 0; i < n; ++i) {
    const cv::Mat& f = frames[static_cast<size_t>(i)].image;
    if (f.rows != rows || f.cols != cols || f.type() != CV_8UC3) return cv::Mat();
    // Whole frames lie behind each other, not interleaved per pixel as the channel count suggests:
    // at 640 x 480 a row takes 1920 bytes and frame 2 starts at byte 1,843,200.
    uint8_t* dst = clip.data + static_cast<size_t>(i) * rows * row_bytes;
    // Copied row by row, because a source image may have padding between its rows while the newly
    // created clip has none.
    for (int r = 0; r < rows; ++r) std::memcpy(dst + r * row_bytes, f.ptr<uint8_t>(r), row_bytes);
  }
  return clip;
}
}  // namespace

Highlight::Highlight() = default;

Highlight::~Highlight() {
  highlight_weights_.clear();
  doing_weights_.clear();
  config_.reset();
  classifier_.reset();
}

int Highlight::InitModule(std::vector<MNNParams*>& params, const ModelInfo& info) {
  return OpenModuleClassifier(vxa::kHighlight, info.items[kHighlightModelItem], params, config_, classifier_);
}

int Highlight::RunModule(const FrontendInputInfo& input) {
  SampledModuleInfo scratch;
  return RunModule(input, scratch);
}

int Highlight::RunModule(const FrontendInputInfo& input, SampledModuleInfo& info) {
  // The lower limit of 4 covers the read of frames[3] below, whatever length is configured. A
  // shorter buffer is not an error: the call returns 0 and adds no sample.
  if (input.frames.size() < static_cast<size_t>(std::max(4, module_config_.max_buffer_len))) {
    VXA_LOGW("frame_items.size() < module_config_.max_buffer_len, size: %d", static_cast<int>(input.frames.size()));
    return 0;
  }
  const int key = input.frames[3].frame_id;
  cvflow::AutoEditorFrontendResult record;
  const int code = RunModule(key, input.frames, record);
  if (code != 0) return code;
  info.highlight.scores.push_back(record.highlight.score);
  info.doing.scores.push_back(record.doing.score);
  info.hl_waste.scores.push_back(record.hl_waste.score);
  info.hl_waste_filter.scores.push_back(record.hl_waste_filter.score);
  // The four series get the same key, one for each score just appended, so frame numbers and
  // scores stay paired by index.
  for (SampledModuleItem* item : {&info.highlight, &info.doing, &info.hl_waste, &info.hl_waste_filter})
    item->frame_ids.push_back(key);
  return 0;
}

int Highlight::RunModule(int frame_id, const std::vector<FrameItem>& frames, cvflow::AutoEditorFrontendResult& record) {
  // Invalidated first, so that an error return below leaves none of the four parts marked valid.
  record.highlight.valid = false;
  record.doing.valid = false;
  record.hl_waste.valid = false;
  record.hl_waste_filter.valid = false;
  const int stack = module_config_.highlight_stack_num;
  if (frames.size() < static_cast<size_t>(module_config_.max_buffer_len) || stack < 1 ||
      frames.size() < static_cast<size_t>(stack)) {
    VXA_LOGE("frame_items.size() < module_config_.max_buffer_len, size: %d", static_cast<int>(frames.size()));
    return 700;
  }
  const cv::Mat clip = StackFrames(frames, stack);
  if (clip.empty()) {
    VXA_LOGE("DynamicAE: highlight frames differ from the first one's size or type");
    return 709;
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<ClassificationResult> results;
  // A missing classifier takes the same error path as a failed call. A successful call without
  // results becomes 708, so the scores below are not computed from an empty list.
  const int code = classifier_ ? classifier_->Classify(clip, results, 5) : 702;
  if (code != 0 || results.empty()) {
    const int failed = code != 0 ? code : 708;
    VXA_LOGE("DynamicAE: highlight classify error, error_code: %d", failed);
    return failed;
  }
  const double elapsed = ElapsedMs(start);
  record.highlight.score = 10.0f * cvflow::GetHighLightAndDoingResult(results, highlight_weights_);
  record.doing.score = 10.0f * cvflow::GetHighLightAndDoingResult(results, doing_weights_);
  // The two scores above are scaled by 10 here; the waste scores are stored as their helpers
  // return them.
  record.hl_waste.score = cvflow::GetHlWasteResult(results);
  record.hl_waste_filter.score = cvflow::GetHlWasteFilterResult(results);
  for (cvflow::AutoEditorScoreResult* part :
       {&record.highlight, &record.doing, &record.hl_waste, &record.hl_waste_filter}) {
    part->frame_id = frame_id;
    part->valid = true;
  }
  ++run_count;
  run_ms += elapsed;
  return 0;
}

int Highlight::GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) {
  // An interval below 1 counts as 1, which keeps the division defined.
  const float rate = sample_fps / static_cast<float>(std::max(1, module_config_.highlight_interval));
  const std::vector<float> mask = full.pcd.pps_score;
  GetFullInfo(full.hl, info.highlight, mask, info.video_info, rate, 2.0f, 1.5f, true, true);
  GetFullInfo(full.doing, info.doing, mask, info.video_info, rate, 2.0f, 1.5f, true, true);
  GetFullInfo(full.hlwaste, info.hl_waste, mask, info.video_info, rate, 2.0f, 1.5f, false, false);
  GetFullInfo(full.hl_waste_filter, info.hl_waste_filter, mask, info.video_info, rate, 2.0f, 1.5f, false, false);
  return 0;
}

int Highlight::GetFullInfo(FullModuleItem& full, const SampledModuleItem& sampled, const std::vector<float>& mask,
                           const VideoInfo& video, float rate, float mask_factor, float median_factor, bool use_mask,
                           bool zero_borders) {
  const int n = video.frame_count;
  full.ori_score = LinearInterp<float>(0, n, sampled.frame_ids, sampled.scores);
  // Masking and smoothing work on the sampled points, which is why MedianSmooth gets the sampling
  // rate and not the video's; only afterwards is the series stretched to n frames. ori_score keeps
  // the interpolation of the unfiltered scores.
  const std::vector<float> f =
      use_mask ? MaskFilter(mask, sampled.scores, sampled.frame_ids, mask_factor, video.fps, 3.0f) : sampled.scores;
  const std::vector<float> s = MedianSmooth(f, median_factor, rate);
  full.pps_score = LinearInterp<float>(0, n, sampled.frame_ids, s);
  if (zero_borders) HandleSpreadBorder(full, sampled.frame_ids, n);
  return 0;
}

}  // namespace dynamic_ae
}  // namespace vxa
