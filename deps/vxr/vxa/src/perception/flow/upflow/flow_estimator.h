#pragma once

#include <atomic>
#include <opencv2/core.hpp>

namespace vxa {

// Common base of the vision library's estimators.
class ErrorCode {
 public:
  virtual ~ErrorCode() = default;
};

namespace flow {

class FlowEstimator : public ErrorCode {
 public:
  virtual int IsOpen() const = 0;
  virtual int ResetOpticalFlow() = 0;
  virtual int SetOutputUnfold(bool unfold) = 0;
  // Every later estimation whose frames pass the checks returns 206.
  virtual void Cancel() { canceled.store(true); }
  virtual int EstimateWithMask(const cv::Mat& frame0, const cv::Mat& frame1, const cv::Mat& mask,
                               cv::Mat& flow_forward, cv::Mat& flow_backward) = 0;
  virtual int Estimate(const cv::Mat& frame0, const cv::Mat& frame1, cv::Mat& flow) = 0;
  // Not offered by the flow models: succeeds without touching the outputs.
  virtual int EstimateWithMask(const cv::Mat&, const cv::Mat&, const cv::Mat&, const cv::Mat&, cv::Mat&, cv::Mat&) {
    return 0;
  }

  std::atomic<bool> canceled{false};
};

}  // namespace flow
}  // namespace vxa
