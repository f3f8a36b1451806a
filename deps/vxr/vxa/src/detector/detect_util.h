#pragma once

#include <opencv2/core.hpp>
#include <functional>
#include <vector>

#include "detector/detector.h"

namespace vxa {

// Letterbox, coordinates and grids.
cv::Mat DetectPreprocess(const cv::Mat& src, const cv::Size& size, float* scale, float* pad_x, float* pad_y);
void LetterBox(std::vector<float>& ratio, std::vector<float>& pad, cv::Mat& image, cv::Size new_shape, int color,
               bool scale_fill, bool scale_up);
cv::Rect2d RemapBoxOnSrc(const cv::Rect2d& box, const cv::Size& input_size, const cv::Size& src_size, float scale,
                         float pad_x, float pad_y);
cv::Rect2d RemapBoxOnPano(const cv::Rect2d& box, const cv::Size& input_size, const cv::Size& src_size, float scale,
                          float pad_x, float pad_y);
std::vector<cv::Point2f> RemapLandmarksOnSrc(const std::vector<cv::Point2f>& points, const cv::Size& src_size,
                                             float scale, float pad_x, float pad_y);
void xywh2xyxy(std::vector<std::vector<float>>& rows, float scale);
void MeshGrid(const std::vector<int>& xs, const std::vector<int>& ys, std::vector<std::vector<int>>& grid_x,
              std::vector<std::vector<int>>& grid_y);
void StackArray(const std::vector<std::vector<int>>& a, const std::vector<std::vector<int>>& b,
                std::vector<std::vector<int>>& pairs);
void Concatenate(std::vector<std::vector<float>>& rows, const cv::Size& input_size, bool with_stride_64);
std::vector<std::vector<float>> MakeAnchors(int input_size, float offset);
std::vector<float> DflTarget(const std::vector<float>& logits, int index);

// Suppression over rows (x1, y1, x2, y2, score, ...) and over records.
std::vector<int> RunNms(std::vector<std::vector<float>>& rows, float iou_threshold);
void NmsAgnostic(std::vector<std::vector<float>>& rows, float iou_threshold, float score_threshold);
void RunSoftNMS(std::vector<ObjectDetection>& detections, double decay, double score_threshold,
                const std::function<double(const cv::Rect2d&, const cv::Rect2d&)>& overlap);
std::vector<float> CompareWithIndex(float value, const std::vector<float>& values, const std::vector<int>& order,
                                    bool take_max);

// Row post-processing of single-stage models.
void Yolov8DetectPostprocess(std::vector<std::vector<float>>& rows, float iou_threshold, float score_threshold);
void Yolov8PosePostprocess(std::vector<std::vector<float>>& rows, float iou_threshold, float score_threshold);
float BasketballPreprocess(const cv::Mat& src, const cv::Size& size, cv::Mat& out);
void BasketballPostprocess(std::vector<std::vector<float>>& rows, const cv::Size& input_size, float scale,
                           float iou_threshold, float score_threshold);
void BasketryPreprocess(const cv::Mat& src, cv::Mat& out);
void BasketPostprocess(std::vector<std::vector<float>>& rows, float iou_threshold, float score_threshold);

}  // namespace vxa
