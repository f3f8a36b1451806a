/*
 * Scores motion as 10 or 0 from the share of moving pixels and passes each flow on for a shake
 * score. MotionAndShake reduces a frame to one lightness plane, computes dense flow against the
 * plane kept from the last call, scores both results from that flow and then keeps the new plane.
 * Frames must arrive in order, and the first yields no score.
 */
#include "application/autoeditor_v3.5/cvflow/frontend/modules/motion_and_shake.h"

#include <opencv2/imgproc.hpp>

#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {
namespace cvflow {

float CalcMotionFinalRatio(const cv::Mat& flow, double thresh) {
  if (flow.empty() || flow.channels() != 2) return 0.f;
  long long count = 0;
  for (int y = 0; y < flow.rows; ++y) {
    const cv::Vec2f* p = flow.ptr<cv::Vec2f>(y);
    for (int x = 0; x < flow.cols; ++x) {
      const float len = std::sqrt(p[x][0] * p[x][0] + p[x][1] * p[x][1]);
      if (len >= thresh) ++count;
    }
  }
  return static_cast<float>(static_cast<double>(count) / (static_cast<double>(flow.rows) * flow.cols));
}

// An empty flow has ratio 0, so it is scored as still yet marked valid.
int Motion::GetModuleResult(const cv::Mat& flow, int frame_id, AutoEditorScoreResult& result) const {
  result.valid = false;
  const float ratio = CalcMotionFinalRatio(flow, mag_thresh_);
  // Exactly half a percent is motion: the share is compared as the float
  // it is returned as.
  result.score = ratio < 0.005f ? 0.0f : 10.0f;
  result.frame_id = frame_id;
  result.valid = true;
  return 0;
}

MotionAndShake::MotionAndShake()
    : flow_engine_(cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_ULTRAFAST)),
      rgb2lab_(3, 0, nullptr, nullptr, true) {}

int MotionAndShake::GetModuleResult(const cv::Mat& frame, int frame_id, AutoEditorScoreResult& motion_result,
                                    AutoEditorScoreResult& shake_result, bool preprocessed) {
  if (frame.empty() || frame.total() == 0) {
    VXA_LOGE("motion and shale input is empty!");
    return 200;
  }
  motion_result.valid = false;
  shake_result.valid = false;
  cv::Mat cur;
  if (preprocessed) {
    cur = frame;
  } else if (frame.channels() > 1) {
    // The longer side becomes 224 and both sides are truncated: 896x500 gives s = 0.25 and
    // 224x125.
    const double s = 224.0 / std::max(frame.cols, frame.rows);
    const cv::Size target(static_cast<int>(s * frame.cols), static_cast<int>(frame.rows * s));
    cv::Mat scaled = frame;
    if (frame.size() != target) cv::resize(frame, scaled, target, 0, 0, cv::INTER_LINEAR);
    cv::Mat lab;
    cv::cvtColor(scaled, lab, cv::COLOR_BGR2Lab);
    cv::extractChannel(lab, cur, 0);
  } else {
    const int plane = frame.rows / 3;
    cur = cv::Mat::zeros(plane, frame.cols, CV_8UC1);
    if (frame.rows > 2) {
      for (int i = 0; i < plane; ++i) {
        rgb2lab_(frame.ptr<uchar>(2 * plane + i), frame.ptr<uchar>(plane + i), frame.ptr<uchar>(i),
                 cur.ptr<uchar>(i), frame.cols);
      }
    }
  }
  // Flow needs two images of one size, so after a size change this frame serves as a first frame
  // again.
  if (pre_frame_.size() != cur.size()) pre_frame_.release();
  if (!pre_frame_.empty()) {
    // Declared per call because shake_ keeps references to earlier flows, whose pixels a reused
    // Mat would overwrite.
    cv::Mat flow;
    flow_engine_->calc(pre_frame_, cur, flow);
    const float ratio = CalcMotionFinalRatio(flow, mag_thresh_);
    motion_result.frame_id = frame_id;
    motion_result.score = ratio < 0.005f ? 0.0f : 10.0f;
    motion_result.valid = true;
    if (!shake_sized_) {
      // Flow pixels per source pixel: 224 / 896 = 0.25. Scale and grid are set once, on the first
      // flow.
      shake_.flow_scale_ = static_cast<float>(cur.cols) / static_cast<float>(frame.cols);
      shake_.grid_size_ = cur.rows <= cur.cols ? cv::Size(5, 3) : cv::Size(3, 5);
      shake_.pre_grid_.resize(shake_.grid_size_);
      shake_.cur_grid_.resize(shake_.grid_size_);
      shake_sized_ = true;
    }
    shake_.GetModuleResult(flow, frame_id, shake_result, true);
  }
  // This shares pixels instead of copying; with `preprocessed` they belong to the caller and must
  // stay unchanged until the next call.
  pre_frame_ = cur;
  return 0;
}

}  // namespace cvflow
}  // namespace dynamic_ae
}  // namespace vxa
