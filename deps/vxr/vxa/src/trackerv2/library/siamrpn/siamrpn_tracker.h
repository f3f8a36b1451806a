#pragma once

// The Siamese region-proposal tracking algorithm: the template branch makes
// correlation kernels from the first frame, the detect branch searches for
// them in every later frame.

#include <memory>

#include "trackerv2/library/siamrpn/siamrpn_config.h"
#include "trackerv2/tracker_algorithm.h"

namespace vxt {

class SiamRPNTrackerDetectv2;

class SiamRPNTrackerv2 : public vxa::TrackerAlgorithm {
 public:
  SiamRPNTrackerv2();
  ~SiamRPNTrackerv2() override;

  // 0, 500 (a model fails its registry check), 5 (engine "tensorrt") or the
  // open code of the detect branch.
  int ReadParam(const vxt::AlgorithmParam& param) override;
  // 0, 34, 5, a template-branch code or a detect-branch code.
  int Init(const cv::Mat& image, const cv::Rect_<double>& box) override;
  int Update(const cv::Mat& image, const cv::Rect_<double>& box, cv::Rect_<double>& result,
             float& score) override;
  int CheckInput(const cv::Mat& image, const cv::Rect_<double>& box);

 private:
  bool IsTensorRt() const;

  std::shared_ptr<SiamRPNTrackerDetectv2> detect_;
  bool initialized_ = false;
  SiamrpnTrackerConfig config_;
};

}  // namespace vxt
