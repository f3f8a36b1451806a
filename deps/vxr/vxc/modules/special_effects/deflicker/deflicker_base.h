#pragma once

// The common core of the CPU and Metal deflickers: parameters and mode, the
// flow callback, flow-based remapping maps, weight maps, merges, alignment.

#include <deque>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

#include "hpc/cv/cv_extract_yuv420p.h"
#include "special_effects/deflicker/deflicker.h"

namespace cv {
class DISOpticalFlow;
}  // namespace cv

namespace vxc {

class CAMFX_API DeflickerBase {
 public:
  explicit DeflickerBase(const DeflickerParams& params);
  virtual ~DeflickerBase();
  DeflickerBase(const DeflickerBase&) = delete;
  DeflickerBase& operator=(const DeflickerBase&) = delete;

  virtual aError Init() = 0;
  virtual void ResetProgress() = 0;
  // Dispatches by mode: 0 Deflick0, 1 Deflick2, 2 Deflick3, 3 and 4 Deflick6.
  virtual aError Deflick(const cv::Mat& src, cv::Mat& dst);
  virtual aError Deflick0(const cv::Mat& src, cv::Mat& dst);
  virtual aError Deflick2(const cv::Mat& src, cv::Mat& dst);
  virtual aError Deflick3(const cv::Mat& src, cv::Mat& dst);
  virtual aError Deflick6(const cv::Mat& src, cv::Mat& dst);

  // Flow from the first frame to the second through the caller's callback.
  aError RunAIFlowFn(const cv::Mat& src0, const cv::Mat& src1, cv::Mat& flow);

  // Estimates a hole of a remapping map from the nearest valid samples to its
  // left, right, top and bottom; true when no estimate exists.
  bool FindInterpVal(const float* map_x, const float* map_y, int width, int height, const int& x, const int& y,
                     float& out_x, float& out_y);
  bool FindInterpVal2(const cv::Vec2f* map, int width, int height, const int& x, const int& y, float& out_x,
                      float& out_y);
  // Inverse maps that move a frame by scale times `flow` (forward splat, then
  // hole filling); mask 0 where a hole could not be filled.
  void GenerateMap(const cv::Mat& flow, cv::Mat& map_x, cv::Mat& map_y, cv::Mat& mask, float scale);
  void GenerateMap2(const cv::Mat& flow, cv::Mat& map, cv::Mat& mask, float scale);
  void FrameInterpolation(const cv::Mat& image, const cv::Mat& gray0, const cv::Mat& gray1, int n,
                          std::vector<cv::Mat>& images, std::vector<cv::Mat>& masks);
  void MaskImageCorrestion(cv::Mat& mask0, cv::Mat& mask1, int k);
  // n maps that move gray0 the fractions 1/(n+1) .. n/(n+1) of the way to
  // gray1 (at flow_w_ x flow_h_), with soft validity weights.
  void GenerateInterpMaps(const cv::Mat& gray0, const cv::Mat& gray1, int n, int k, std::vector<cv::Mat>& maps,
                          std::vector<cv::Mat>& weights);

  void GetStdMap3x3(cv::Mat& gray, cv::Mat& map);
  cv::Mat GetStdMap(const YUV420PlanarMat& frame, int factor);
  // Weight in 0..1 per pixel that falls with the flow from cur to ref,
  // damped for the whole frame when its strongest motion is large.
  void GetMotionMap(const cv::Mat& cur, const cv::Mat& ref, cv::Mat& out);

  void MergeImages(cv::Mat& ref, cv::Mat& src, cv::Mat& weight, cv::Mat& dst);
  void MergeImages(cv::Mat& ref, cv::Mat& src0, cv::Mat& src1, cv::Mat& weight0, cv::Mat& weight1, cv::Mat& dst);
  void MergeImage(cv::Mat a, cv::Mat ref, cv::Mat c, cv::Mat weight_a, cv::Mat weight_c, cv::Mat& dst);
  void MergeImages(cv::Mat a, cv::Mat b, cv::Mat c, cv::Mat weight0, cv::Mat weight1, int ref_index, cv::Mat& dst);

  void BlockMerge(const YUV420PlanarMat& cur, const YUV420PlanarMat& prev, const YUV420PlanarMat& next,
                  YUV420PlanarMat& dst, float threshold, float gain, float strength);
  void BlockMerge(const YUV420PlanarMat& cur, const YUV420PlanarMat& ref, YUV420PlanarMat& dst, float threshold,
                  float gain, float strength);
  // Warps `src` onto the frame whose reduced luma is gray0. On a failed flow
  // the destination is left as it was and the error is returned.
  aError AlignImage(const cv::Mat& gray0, const YUV420PlanarMat& src, const cv::Mat& gray1, YUV420PlanarMat& dst);

  ePixelFormat pixel_format_ = ePixelFormat(6);
  DeflickerParams params_;
  cv::Ptr<cv::DISOpticalFlow> dis_flow_;
  int n_intv_ = 2;
  int in_seq_ = 0;
  int out_seq_ = 0;
  std::deque<cv::Mat> gray_history_;
  cv::Mat flow_, remap_y_, flow_uv_, remap_uv_;
  YUV420PlanarMat aligned0_, aligned1_;
  DeflickerFlowFn flow_estimator_;
  std::mutex flow_mutex_;
  int src_w_ = 0, src_h_ = 0;
  int flow_w_ = 0, flow_h_ = 0;
  int flow_w8_ = 0, flow_h8_ = 0;
  int scale_x_ = 0, scale_y_ = 0;
  bool resize_rot_ = false;
  cv::Mat rot_src0_, rot_src1_, rot_flow_;
  std::deque<cv::Mat> src_images_;
};

cv::Mat GetDiffStdMap(const cv::Mat& map0, const cv::Mat& map1);

// "vxc: <function>: <text>" at error level, and the error that carries it.
aError DeflickerCheckFailed(const char* function, const char* text, errCode code);

}  // namespace vxc
