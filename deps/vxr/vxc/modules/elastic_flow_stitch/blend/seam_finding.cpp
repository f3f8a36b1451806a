/*
 * Narrows the frame masks to the seams chosen by seam_finder_ and softens their edges for
 * blending. GraphCutSeamFinder searches on reduced copies, then enlarges the resulting masks,
 * limits them to the original coverage and blurs them. RefineStaticSeam only fits existing masks
 * to sizes_ and softens them again. Both overwrite masks_, so a further call starts from masks
 * that are already blurred.
 */
#include <chrono>

#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "elastic_flow_stitch/blend/blend_common.h"
#include "llog/llog.h"

namespace vxc {
namespace elasticflow {

namespace {

template <typename Body>
void SfEach(int n, const Body& body) {
  tbb::parallel_for(tbb::blocked_range<int>(0, n), [&](const tbb::blocked_range<int>& r) {
    for (int i = r.begin(); i < r.end(); ++i) body(i);
  });
}

double SfMs(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(b - a).count()) / 1000.0;
}

}  // namespace

vxc::aError BlendTools::GraphCutSeamFinder(double seam_scale) {
  if (seam_scale < 0.01 || seam_scale > 1.0) {
    return vxc::aError(vxc::kInvalidParam, "seam_scale should in range [ 0.01 , 1. ]", "vxc");
  }
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  const int n = num_images_;
  std::vector<cv::Mat> frames(static_cast<size_t>(n)), masks(static_cast<size_t>(n));
  std::vector<cv::Point> corners = corners_;
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  SfEach(n, [&](int i) {
    cv::resize(images_[i], frames[i], cv::Size(), seam_scale, seam_scale, cv::INTER_AREA);
    // Nearest-neighbour sampling adds no grey values, so a binary mask stays binary for the seam
    // search.
    cv::resize(masks_[i], masks[i], cv::Size(), seam_scale, seam_scale, cv::INTER_NEAREST);
  });
  const auto t1 = Clock::now();
  SfEach(n, [&](int i) {
    cv::erode(masks[i], masks[i], kernel);
    corners[i] = cv::Point(cvRound(corners_[i].x * seam_scale), cvRound(corners_[i].y * seam_scale));
    if (frames[i].channels() == 4) cv::cvtColor(frames[i], frames[i], cv::COLOR_BGRA2BGR);
    // Three float channels are the form that OpenCV's graph-cut finder expects, hence the drop of
    // the fourth channel just before.
    frames[i].convertTo(frames[i], CV_32F);
  });
  const auto t2 = Clock::now();
  std::vector<cv::UMat> uframes, umasks;
  for (int i = 0; i < n; ++i) {
    uframes.push_back(frames[i].getUMat(cv::ACCESS_RW));
    umasks.push_back(masks[i].getUMat(cv::ACCESS_RW));
    frames[i].release();
  }
  const auto t3 = Clock::now();
  // The finder gets exactly n corners, matching the frame and mask lists, even if corners_ is
  // longer.
  std::vector<cv::Point> used(corners.begin(), corners.begin() + n);
  if (n > 0) seam_finder_->find(uframes, used, umasks);
  uframes.clear();
  const auto t4 = Clock::now();
  for (int i = 0; i < n; ++i) {
    cv::Mat back;
    umasks[i].copyTo(back);
    umasks[i].release();
    masks[i] = back;
  }
  const auto t5 = Clock::now();
  SfEach(n, [&](int i) {
    cv::resize(masks[i], masks[i], masks_[i].size(), 0, 0, cv::INTER_LINEAR_EXACT);
    // Each non-zero value left by the enlargement becomes 255, which pushes the edge slightly
    // outwards. The AND that follows removes whatever spilled past the original mask, and it has
    // to come before the blur, which needs the final shape.
    cv::threshold(masks[i], masks[i], 0, 255, cv::THRESH_BINARY);
    cv::bitwise_and(masks[i], masks_[i], masks_[i]);
    masks[i].release();
    cv::blur(masks_[i], masks_[i], cv::Size(17, 17), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  });
  const auto t6 = Clock::now();
  crv::LLogMessage("seam_finding", "GraphCutSeamFinder", __LINE__, crv::kInfo)
      << "GraphCutSeamFinder" << " total:" << SfMs(t0, t6) << ", resize:" << SfMs(t0, t1)
      << ", preprocess:" << SfMs(t1, t2) << ", upoad2UMat:" << SfMs(t2, t3) << ", seam_finder:" << SfMs(t3, t4)
      << ", downoadUMat:" << SfMs(t4, t5) << ", upscale_mask:" << SfMs(t5, t6);
  return vxc::aError(vxc::kOk, "", "vxc");
}

vxc::aError BlendTools::RefineStaticSeam() {
  const int n = num_images_;
  SfEach(n, [&](int i) {
    cv::resize(masks_[i], masks_[i], sizes_[i], 0, 0, cv::INTER_LINEAR_EXACT);
    // Blurred input grows here, since even a value of 3 becomes 255.
    cv::threshold(masks_[i], masks_[i], 0, 255, cv::THRESH_BINARY);
  });
  SfEach(n, [&](int i) {
    // Turns a hard straight edge into a ramp: the last column inside sees 4 of 7 set columns and
    // gets 146, the first one outside gets 109.
    cv::blur(masks_[i], masks_[i], cv::Size(7, 7), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  });
  return vxc::aError(vxc::kOk, "", "vxc");
}

}  // namespace elasticflow
}  // namespace vxc
