#pragma once

#include <memory>
#include <opencv2/core/mat.hpp>
#include <vector>

#include "trackerv2/fear_tracker_config.h"

namespace vxt {

class BaseFearTrack;

// Siamese tracking on the two FEAR networks: a kernel from the target's
// surroundings on the first frame, then per frame a score and box-side map
// over a 16 x 16 grid of a crop five times the box, a size and aspect-change
// penalty and a cosine window picking the cell, and a smoothed box size.
class FearTrackerImpl {
 public:
  FearTrackerImpl(const FearTrackerConfig& config, vxa::AIEngineType engine);
  // Builds on a back end of the caller's (nullptr: none).
  FearTrackerImpl(const FearTrackerConfig& config, std::shared_ptr<BaseFearTrack> backend);

  int status() const { return status_; }
  int Init(const cv::Mat& image, const cv::Rect_<double>& box);
  // `result` and `score` are written on success only.
  int Update(const cv::Mat& image, const cv::Rect_<double>& box, cv::Rect_<double>& result, float& score);
  int CreateTemplate(const cv::Mat& image, const cv::Rect_<double>& box);
  cv::Mat GetExtendCrop(const cv::Mat& image, const cv::Rect_<double>& box, int size, const std::vector<double>& context,
                        const cv::Scalar& pad);
  static void CalculatePenaltyScores(const std::vector<std::vector<float>>& boxes, const std::vector<float>& scores,
                                     const cv::Size& grid, const cv::Mat& window, const cv::Rect_<double>& box,
                                     float penalty_k, float window_influence, std::vector<float>& final_scores,
                                     std::vector<float>& penalties);
  // The windowed scores of the last successful Update, row by row.
  void GetConfMap(std::vector<float>& map) const { map = conf_map_; }

 private:
  void Build();

  std::vector<float> conf_map_;
  cv::Point2f crop_scale_;
  cv::Point crop_origin_;
  cv::Mat window_;
  cv::Mat template_kernel_;
  cv::Scalar pad_color_;
  int status_ = 0;
  FearTrackerConfig config_;
  std::shared_ptr<BaseFearTrack> backend_;
  std::vector<double> template_context_;
  std::vector<double> search_context_;
  std::vector<float> mean_;
  std::vector<float> norm_;
};

}  // namespace vxt
