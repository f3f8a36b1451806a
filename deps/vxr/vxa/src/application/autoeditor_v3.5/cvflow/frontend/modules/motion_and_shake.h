#pragma once

// Motion from optical flow: the share of pixels whose displacement reaches a
// threshold, as a moving (10) or still (0) verdict; and a front end that
// computes the flow of raw frames itself and scores motion and shake.

#include <memory>

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

#include "application/autoeditor_v3.5/cvflow/frontend/utils/rgb2lab.h"
#include "Utils/camfx_api.h"
#include "application/autoeditor_v3.5/cvflow/frontend/modules/shake.h"

namespace vxa {
namespace dynamic_ae {
namespace cvflow {

// Share of the flow's pixels whose displacement length is at least `thresh`;
// 0 for an empty flow.
CAMFX_API float CalcMotionFinalRatio(const cv::Mat& flow, double thresh);

class CAMFX_API Motion {
 public:
  explicit Motion(double mag_thresh = 0.25) : mag_thresh_(mag_thresh) {}
  int GetModuleResult(const cv::Mat& flow, int frame_id, AutoEditorScoreResult& result) const;
  double mag_thresh_;
};

class CAMFX_API MotionAndShake {
 public:
  MotionAndShake();
  // 200 for an empty frame. A multi-channel frame is 8-bit BGR; a one-channel
  // frame holds three colour planes stacked vertically (R, G, B); with
  // `preprocessed` the frame already is the lightness image.
  int GetModuleResult(const cv::Mat& frame, int frame_id, AutoEditorScoreResult& motion_result,
                      AutoEditorScoreResult& shake_result, bool preprocessed);
  bool IsOpen() const { return false; }
  Shake& GetShake() { return shake_; }

 private:
  cv::Mat pre_frame_;
  cv::Ptr<cv::DenseOpticalFlow> flow_engine_;
  double mag_thresh_ = 0.25;
  Shake shake_;
  crvcv::RGB2Lab_b rgb2lab_;
  bool shake_sized_ = false;
};

}  // namespace cvflow
}  // namespace dynamic_ae
}  // namespace vxa
