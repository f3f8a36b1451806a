#pragma once

// Stateless helpers the analysis modules share: box checks against the
// frame, series clean-up around the sampled stretch, window filters and the
// resize rules.

#include <vector>

#include <opencv2/core.hpp>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"

namespace vxa {
namespace dynamic_ae {

bool IsBoxAvailable(const cv::Rect2d& box, const cv::Size& image, float min_ratio);
bool FilterBorder(cv::Rect2d box, cv::Size image, float border_ratio);
void HandleBorder(FullModuleItem& item, const std::vector<int>& frame_ids, int frame_count);
void HandleBorder(std::vector<float>& first, std::vector<float>& second, const std::vector<int>& frame_ids,
                  int frame_count);
// Window median of the series over int(a * b) values, made odd; a copy when
// the window is longer than the series.
std::vector<float> MedianSmooth(const std::vector<float>& series, float a, float b);
// Spreads the sampled scores over frames 0 .. frame_count - 1 (`ori_score`)
// and, smoothed with MedianSmooth(a, b) before spreading when `smooth` is
// set, into `pps_score` (else a copy of `ori_score`).
void GetScore(FullModuleItem& item, const SampledModuleItem& sampled, int frame_count, float a, float b, bool smooth);
std::vector<float> MinSmooth(const std::vector<float>& series, int window);
std::vector<float> MaskFilter(const std::vector<float>& reference, const std::vector<float>& scores,
                              const std::vector<int>& frame_ids, float a, float b, float floor);
std::vector<float> RemoveIsolatedTens(std::vector<float>& series);
std::vector<float> WeightingScore(const std::vector<float>& series);
void FilterEmptyDetResult(std::vector<int>& frame_ids, std::vector<DetResult>& dets);
float ResizeKeepRation(const cv::Mat& src, int long_side, cv::Mat& dst);
cv::Size GetResizedByLongSize(const cv::Size& size, int long_side);

}  // namespace dynamic_ae
}  // namespace vxa
