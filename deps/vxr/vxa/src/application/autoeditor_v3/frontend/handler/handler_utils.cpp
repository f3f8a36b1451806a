/*
 * Carries sampled scores to full-length series and prepares frames for the person detector.
 * GetScore fills both series and HandleBorder then blanks what lies outside the sampled range, so
 * it has to run second. On the image side, GetPreproMat runs DetPreprocess once per frame id and
 * RemoveOldFromMap bounds the cache by time.
 */
#include "application/autoeditor_v3/frontend/handler/handler_utils.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "util/image_process/bilinear_resize_u8c3.h"

namespace vxa {
namespace autoeditor_v3 {
namespace frontend {

// The median runs on the samples before they are spread, so `rate` counts samples per second, not
// video frames. If ids and scores differ in length, or frame_count is not positive, both lists
// come out empty.
void GetScore(FullModuleItem& full, const SampledModuleItem& sampled, int frame_count, float seconds, float rate,
              bool smooth) {
  const std::vector<float> weighted = WeightingScore(sampled.scores);
  full.interp_scores = LinearInterp<float>(0, frame_count, sampled.frame_ids, weighted);
  if (!smooth) {
    full.smooth_scores = full.interp_scores;
    return;
  }
  // A window beyond any list (or no number at all, from a rate over a zero
  // interval) leaves the scores as they are, as a kernel of 1 does.
  const float window = seconds * rate;
  // The bound is the largest float below 2^31, so the cast cannot overflow. Two seconds at 3
  // samples per second give 6, made odd as 7.
  const int kernel = window >= -2147483520.0f && window <= 2147483520.0f ? static_cast<int>(window) | 1 : 1;
  const std::vector<float> smoothed =
      static_cast<int>(weighted.size()) < kernel ? weighted : MedianFilt<float>(weighted, kernel);
  full.smooth_scores = LinearInterp<float>(0, frame_count, sampled.frame_ids, smoothed);
}

namespace {

void HandlerZeroRange(std::vector<float>& values, int from, int to) {
  const int end = std::min(to, static_cast<int>(values.size()));
  for (int i = std::max(from, 0); i < end; ++i) values[static_cast<size_t>(i)] = 0.0f;
}

}  // namespace

// Interpolation holds the end values outside the samples, and this removes them: ids from 5 to 90
// in 100 frames clear 0 to 4 and 91 to 99, while 5 and 90 keep their scores.
void HandleBorder(FullModuleItem& full, const SampledModuleItem& sampled, int frame_count) {
  if (sampled.frame_ids.empty()) return;
  // The inner max keeps the upper limit from falling below 0, which std::clamp does not allow.
  const int first = std::clamp(sampled.frame_ids.front(), 0, std::max(frame_count, 0));
  const int last = std::clamp(sampled.frame_ids.back(), 0, std::max(frame_count, 0));
  for (std::vector<float>* list : {&full.interp_scores, &full.smooth_scores}) {
    HandlerZeroRange(*list, 0, first);
    HandlerZeroRange(*list, last + 1, frame_count);
  }
}

DetPreprocess::DetPreprocess() {
  model_extra_info.input_shapes = {{1, 3, 640, 640}};
  model_extra_info.mean = {123.675f, 116.28f, 103.53f};
  model_extra_info.scale = {1.0f / 58.395f, 1.0f / 57.12f, 1.0f / 57.375f};
  const std::vector<int32_t>& shape = model_extra_info.input_shapes.front();
  width = shape[shape.size() - 1];
  height = shape[shape.size() - 2];
}

int32_t DetPreprocess::Run(cv::Mat& dst, const cv::Mat& src) {
  if (src.data == nullptr || src.empty()) return 2;
  // Status 3 is also returned when option_b is switched off.
  if (src.channels() != 3 || !option_b) return 3;
  // The resize reads packed rows of 8-bit samples.
  const cv::Mat packed = src.isContinuous() ? src : src.clone();
  BilinearResizeU8C3Config config;
  config.thread_num = 4;
  config.mode = 1;
  config.out_type = kBilinearOutFloat32;
  config.align_corners = false;
  config.keep_ratio = option_a;
  config.planar = true;
  config.swap_rb = true;
  config.normalize = true;
  config.scale = 1.0f;
  // The stored lists run red, green, blue; reversed they start with blue, the order in which the
  // source channels are taken.
  config.mean.assign(model_extra_info.mean.rbegin(), model_extra_info.mean.rend());
  config.norm.assign(model_extra_info.scale.rbegin(), model_extra_info.scale.rend());
  config.pad_value = 127;
  if (dst.data == nullptr || dst.dims != 2 || dst.type() != CV_32FC3 || dst.rows != height || dst.cols != width) {
    // The three-channel type only provides room for 3 x height x width floats. The content is
    // planar, so it must not be read as interleaved pixels.
    dst.create(height, width, CV_32FC3);
  }
  return BilinearResizeU8C3(packed.data, dst.data, packed.cols, packed.rows, width, height, config);
}

// The key is the frame id alone, so one cache must serve one video. `out` shares its data with the
// cached entry, and writing to it alters later results.
void GetPreproMat(cv::Mat& out, std::map<int32_t, cv::Mat>& cache, const FrameBuffer& frame) {
  auto it = cache.find(frame.frame_id);
  if (it == cache.end()) {
    cv::Mat prepared;
    DetPreprocess preprocess;
    // A failed resize may already have allocated the matrix, hence the release. The empty result
    // is cached too, so a failing frame is not tried again.
    if (preprocess.Run(prepared, frame.image) != 0) prepared.release();
    it = cache.emplace(frame.frame_id, prepared).first;
  }
  out = it->second;
}

void RemoveOldFromMap(FrontendResult& result, const FrameBuffer& frame) {
  // At 30 fps and frame 300 this is 300 - 240 = 60: frame 59 goes and 60 stays. The map is ordered
  // by id, so the loop can stop at the first frame to keep.
  const int keep_from = frame.frame_id - static_cast<int>(std::floor(result.fps * 8.0f));
  for (auto it = result.prepro_mats.begin(); it != result.prepro_mats.end() && it->first < keep_from;) {
    it = result.prepro_mats.erase(it);
  }
}

}  // namespace frontend
}  // namespace autoeditor_v3
}  // namespace vxa
