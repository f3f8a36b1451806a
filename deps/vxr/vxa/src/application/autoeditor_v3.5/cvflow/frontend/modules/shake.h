#pragma once

// Shakiness of a video from the dense optical flow between consecutive
// analysis frames. The flow field is cut into a coarse grid; per cell and
// frame the analysis keeps the change of the flow against the previous
// frame, its dominant direction and the angle of its mean vector, and scores
// how often cells reverse direction or swing their angle while changing
// strongly. Both scores are packed into the 32 bits of one score record.

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include <opencv2/core.hpp>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "Utils/camfx_api.h"

namespace vxa {
namespace dynamic_ae {
namespace cvflow {

// The packed shake word travels in the float `score` of a record. It is a bit
// pattern, not a number: a word whose upper half is zero is a subnormal float
// that flush-to-zero arithmetic would wipe out, so it is only ever moved, and
// read back through these two.
inline float ShakeWordToScore(uint32_t word) {
  float score;
  std::memcpy(&score, &word, sizeof(score));
  return score;
}
inline uint32_t ShakeScoreToWord(const float& score) {
  uint32_t word;
  std::memcpy(&word, &score, sizeof(word));
  return word;
}
// Packs a direction and an angle measure (each 0 .. 4) as 14-bit fixed point.
uint32_t PackShakeWord(double direction, double angle);

template <typename T>
struct GridArray {
  cv::Size size;
  std::vector<std::vector<T>> data;
  void resize(const cv::Size& new_size) {
    size = new_size;
    data.clear();
    data.resize(static_cast<size_t>(std::max(0, new_size.height)),
                std::vector<T>(static_cast<size_t>(std::max(0, new_size.width)), T()));
  }
};

struct GridInfo {
  int row = 0;
  int col = 0;
  int x_start = 0;
  int y_start = 0;
  int x_end = 0;
  int y_end = 0;
  int width = 0;
  int height = 0;
  cv::Mat flow;  // view into the flow field
};

struct FlowInfoItem {
  float mag = 0.f;
  cv::Scalar direct{0, 0, 0, 0};
  float angle = 0.f;
};

struct FlowInfo {
  float mag = 0.f;
  cv::Scalar direct{0, 0, 0, 0};
  float angle = 0.f;
  GridArray<FlowInfoItem> grid;
};

struct FlowDirectAndMag {
  float direct = 0.f;
  float mag = 0.f;
};

// Dominant horizontal (element 0) and vertical (element 1) direction of a flow:
// +1 or -1 when more than half of the pixels move clearly, but not
// excessively, that way; `scale` is flow pixels per source pixel.
CAMFX_API cv::Scalar CalcFlowDirect(const cv::Mat& flow, double scale);

class CAMFX_API Shake {
 public:
  Shake() = default;

  int GetModuleResult(const cv::Mat& flow, int frame_id, AutoEditorScoreResult& result, bool is_pano);
  int GetTailModuleResult(std::vector<AutoEditorScoreResult>& results, bool is_pano);
  void UpdateConfig(bool is_pano);
  int RunModule(const cv::Mat& flow, int frame_id);
  int GetResult(AutoEditorScoreResult& result, int unused, bool is_pano);
  float AnalyzeDirectionChange(int index, bool is_pano);
  float AnalyzeAngleChange(int index);
  GridArray<GridInfo> SplitFlowToGrid(const cv::Mat& flow) const;
  FlowInfo CalcFlowInfo() const;
  GridArray<char> DetectDirectionShake(const GridArray<FlowDirectAndMag>& cur,
                                       const GridArray<FlowDirectAndMag>& pre, float low, float high);

  // Set by the owner before the first flow.
  uint64_t frame_count_ = 0;
  float flow_scale_ = 1.0f;
  cv::Mat pre_flow_;
  cv::Mat cur_flow_;
  GridArray<GridInfo> pre_grid_;
  GridArray<GridInfo> cur_grid_;
  GridArray<float> pre_angle_diff_;
  std::deque<GridArray<char>> angle_flag_history_;
  std::deque<int> frame_id_history_;
  std::deque<FlowInfo> flow_info_history_;
  std::deque<int> big_shake_history_;
  std::deque<int> moving_cell_count_history_;
  std::deque<float> mag_sum_history_;
  int mag_history_len_ = 20;
  int half_window_ = 4;
  float min_mag_thresh_ = 0.5f;
  int min_direction_changes_ = 4;
  float shake_ratio_thresh_ = 0.6f;
  int angle_history_len_ = 10;
  int angle_change_thresh_ = 75;
  float mag_change_thresh_ = 12.0f;
  int angle_hot_count_ = 3;
  float mean_mag_change_thresh_ = 2.0f;
  cv::Size grid_size_{3, 5};

 private:
  size_t FlowHistoryCap() const { return static_cast<size_t>(mag_history_len_ + half_window_ + 2); }
};

}  // namespace cvflow
}  // namespace dynamic_ae
}  // namespace vxa
