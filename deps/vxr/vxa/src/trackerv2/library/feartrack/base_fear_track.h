#pragma once

#include <opencv2/core/mat.hpp>
#include <vector>

namespace vxt {

// Runs the two FEAR networks. A failed run leaves the outputs as they were.
class BaseFearTrack {
 public:
  virtual ~BaseFearTrack() = default;
  // Template blob in, correlation kernel out.
  virtual int RunTemplate(const cv::Mat& input, cv::Mat& kernel) = 0;
  // Search blob and kernel in; out: the score map's width and height, its
  // raw scores row by row and four planes of box-side distances (left, top,
  // right, bottom, in search-input pixels) in the same order.
  virtual int RunSearch(const cv::Mat& input, cv::Mat& kernel, cv::Size& grid, std::vector<float>& scores,
                        std::vector<std::vector<float>>& boxes) = 0;
  // 0 when both models are usable.
  virtual int IsOpen() = 0;
};

// Code of a model whose tensors are not those of the FEAR networks.
constexpr int kFearModelShapeMismatch = 34;
// Code of a run whose outputs are missing or not of the opened shapes.
constexpr int kFearOutputMissing = 19;

}  // namespace vxt
