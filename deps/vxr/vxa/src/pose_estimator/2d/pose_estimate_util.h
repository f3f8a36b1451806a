#pragma once

#include <opencv2/core/mat.hpp>
#include <vector>

#include "util/feature_map.h"

namespace vxa {

// One keypoint in frame pixels; score 0 when it falls outside the frame.
struct PoseEstimationResult {
  cv::Point_<float> point;
  float score = 0.0f;
};

// Status of a decoding whose model gave no heatmap.
constexpr int kPoseNoHeatmapStatus = 19;

// The affine map from the box (centre, scale in units of 200 pixels, turned
// by `rotation` degrees) onto an output of `size`, or back when `inverse`.
int GetAffineTransform(const cv::Point_<float>& center, const cv::Point_<float>& scale, float rotation,
                       const cv::Size_<int>& size, const cv::Point_<float>& shift, bool inverse, cv::Mat& transform);
// Widens the box to the input's aspect ratio, enlarges it by a quarter and
// warps that area of the frame onto a crop of the input size.
int PoseEstimatePreprocess(const cv::Mat& frame, const cv::Rect_<double>& box, const cv::Size_<int>& input_size,
                           cv::Point_<float>& center, cv::Point_<float>& scale, cv::Mat& crop);
// One heatmap per channel of the map, appended.
int ParserFeature(const FeatureMap<float>& feature_map, std::vector<cv::Mat>& heatmaps);
// Peak value and (column, row) of each heatmap, appended.
int GetMaxPreds(const std::vector<cv::Mat>& heatmaps, std::vector<float>& values,
                std::vector<cv::Point_<float>>& positions);
void AffineTransform(const std::vector<cv::Point_<float>>& points, const cv::Mat& transform,
                     std::vector<cv::Point_<float>>& mapped);
int TransformPreds(const std::vector<cv::Point_<float>>& points, const cv::Point_<float>& center,
                   const cv::Point_<float>& scale, cv::Size_<int> heatmap_size,
                   std::vector<cv::Point_<float>>& frame_points);
// Keypoints in frame pixels, one per heatmap; kPoseNoHeatmapStatus and
// nothing appended when there is no heatmap.
int PoseEstimatePostprocess(const std::vector<cv::Mat>& heatmaps, const cv::Size_<int>& frame_size,
                            const cv::Point_<float>& center, const cv::Point_<float>& scale,
                            std::vector<PoseEstimationResult>& results);

// The crop a back end feeds its model, with where it lies in the frame.
struct PoseCrop {
  cv::Point_<float> center{0.0f, 0.0f};
  cv::Point_<float> scale{1.0f, 1.0f};
  cv::Size_<int> frame_size;
  cv::Mat image;
};

// PoseEstimatePreprocess of `frame` onto the model input of `input_size`.
int PoseCropFrame(const cv::Mat& frame, const cv::Rect_<double>& box, const cv::Size_<int>& input_size,
                  PoseCrop& crop);

// The keypoints of the model's heatmap output (null when the model gave
// none: kPoseNoHeatmapStatus) in the frame of `crop`.
int PoseResultsFromOutput(const FeatureMap<float>* output, const PoseCrop& crop,
                          std::vector<PoseEstimationResult>& results);

}  // namespace vxa
