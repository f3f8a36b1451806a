#pragma once

// Dense optical flow between two 8-bit grey frames by coarse-to-fine dense
// inverse search, with masks, weighted patch errors, flow bounds, a local
// search schedule, a hint flow carried between frames, a motion mask and a
// temporal median filter on top of the plain method.

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "Utils/aError.h"
#include "Utils/enums.h"

namespace cv {
class VariationalRefinement;
}

namespace vxc {
namespace flow {

class TemporalMedianFilter;

// The patch errors and the densification run on AVX2 where the processor
// has it, with the same results as the plain loops; false keeps every
// estimator on the plain loops (for comparing the two), true (the start-up
// state) lets them choose again.
void SetFdsFlowVectorKernels(bool enabled);
// true sends 8 x 8 patches through the general patch error too, which gives
// the same values as their own kernels (for comparing the two); false (the
// start-up state) gives them their own kernels again.
void SetFdsFlowGeneralPatchError(bool forced);

struct LocalSearchRegion {
  float x = 0.f;
  float y = 0.f;
  float width = 0.f;
  float height = 0.f;
  int32_t frame_interval = 1;
};

class FDSFlow {
 public:
  FDSFlow();
  virtual ~FDSFlow();
  // Nothing to release ahead of destruction; kept for owners that call it.
  virtual vxc::aError release();
  virtual void getPatchGridSize(int level, int& ws, int& hs);
  virtual void getRowDisparity(std::vector<float>& disparity);

  // Presets 0 (fast), 1 (medium) and 2 (fine); any other value keeps the
  // constructor's defaults. The compute type is accepted for every back end:
  // the estimator always runs on the CPU.
  static std::shared_ptr<FDSFlow> create(int preset, vxc::eComputeType type);

  // Flow from I0 to I1 into `flow` (CV_32FC2 of I0's size). A CV_32FC2 flow
  // of I0's size on entry is the initial flow. `masks` is either empty or a
  // std::vector<cv::Mat> of two 8-bit masks; `motion` an optional 8-bit
  // motion mask (0 = no motion). Input that is not two continuous 8-bit
  // grey images of one size raises cv::Exception (StsAssert) before
  // anything is touched; images too small for one patch level raise
  // StsBadSize, and OpenCV's own errors pass through.
  void calc(cv::InputArray I0, cv::InputArray I1, cv::InputOutputArray flow, cv::InputArray masks = cv::noArray(),
            cv::InputArray motion = cv::noArray());

  // Settings (set directly by the owner after `create`).
  int32_t finest_scale_;
  int32_t coarsest_scale_;
  int32_t requested_coarsest_scale_;
  int32_t patch_size_;
  int32_t patch_stride_;
  int32_t grad_descent_iter_;
  int32_t var_refine_iter_;
  float var_refine_alpha_;
  float var_refine_gamma_;
  float var_refine_delta_;
  bool use_mean_normalization_;
  bool use_spatial_propagation_;
  int32_t sparse_median_ksize_;
  int32_t num_stripes_;
  int32_t border_size_;

  int32_t w_, h_, ws_, hs_;

  cv::Point2f flow_bound_a_init_;
  cv::Point2f flow_bound_b_init_;
  // Bounds per level, in the pixels of that level (the owner supplies them).
  std::vector<cv::Point2f> flow_bound_a_;
  std::vector<cv::Point2f> flow_bound_b_;
  bool mask_per_pixel_;
  bool reuse_masks_;
  bool use_flow_bounds_;
  bool use_weighted_ssd_;
  bool gate_search_by_error_;
  bool use_temporal_median_;
  int32_t tmf_window_;
  bool tmf_on_patch_grid_;
  bool use_hint_flow_;
  int32_t search_period_;
  std::vector<std::vector<LocalSearchRegion>> local_search_regions_;
  int32_t frame_count_;
  bool use_densi_mask_;
  int32_t weight_mode_;
  std::vector<std::vector<bool>> weight_ssd_work_rows_;
  std::vector<bool> tmf_work_rows_;
  std::vector<bool> rows_of_small_disparity_;
  std::vector<bool> rows_lack_of_texture_;
  std::vector<bool> rows_of_mono_texture_;
  bool record_row_disparity_;
  std::vector<float> row_disparity_;
  std::vector<float> texture_threshold_;
  float texture_threshold_init_;
  bool low_texture_magnitude_only_;
  std::shared_ptr<TemporalMedianFilter> tm_filter_;
  bool record_patch_error_;

  // Buffers, one entry per level where the name says "pyr".
  std::vector<cv::Mat> pyr_I0_, pyr_I1_, pyr_I1_ext_, pyr_I0x_, pyr_I0y_, pyr_weight_;
  std::vector<cv::Mat> pyr_Ux_, pyr_Uy_, pyr_init_Ux_, pyr_init_Uy_, pyr_input_Ux_, pyr_input_Uy_;
  std::vector<cv::Mat> pyr_mask0_, pyr_mask1_, pyr_mask1_ext_;
  cv::Mat merged_flow_;
  cv::Mat sparse_Ux_, sparse_Uy_;
  std::vector<cv::Mat> pyr_patch_err_, pyr_prev_patch_err_;
  std::vector<float> err_growth_threshold_;
  cv::Mat densi_mask_;
  std::vector<std::vector<cv::Point>> densi_points_;
  cv::Mat st_xx_, st_yy_, st_xy_, st_x_, st_y_, st_w_;
  cv::Mat st_aux_xx_, st_aux_yy_, st_aux_xy_, st_aux_x_, st_aux_y_, st_aux_w_;
  std::vector<cv::Mat> motion_pyr_;
  std::vector<std::shared_ptr<cv::VariationalRefinement>> var_refiners_;
  cv::Mat block_mask_;
  cv::Mat hint_flow_;
  cv::Mat backup_Ux_, backup_Uy_;

  // Steps of one calc, public so that owners and tests can drive them.
  void prepareBuffers(cv::Mat& I0, cv::Mat& I1, cv::Mat& flow, bool use_input_flow,
                      const std::vector<cv::Mat>& masks);
  void initDensiMask();
  void prepareLocalInverseSearchFrameIntervals(int width, int height);
  void precomputeStructureTensor(cv::Mat& dst_xx, cv::Mat& dst_yy, cv::Mat& dst_xy, cv::Mat& dst_x,
                                 cv::Mat& dst_y, cv::Mat& dst_w, cv::Mat& I0x, cv::Mat& I0y, cv::Mat& weight);
  void calcHintFlow();
  void initMotionPyramid(const cv::Mat& motion, std::vector<cv::Mat>& pyramid);
  void updateFlowUsingMotionPyramid(const std::vector<cv::Mat>& pyramid, int level);

  void updateRowsLackOfTexture(float threshold);
  void updateRowsOfMonoTexture(float threshold);
  void updateRowsOfSmallDisparity(const cv::Mat_<float>& flow_x, const cv::Mat_<uchar>& mask, int ws, int hs,
                                  float threshold, std::vector<bool>& rows);
  void GenerateBlockMask(const cv::Mat_<uchar>& mask, cv::Mat& block_mask, int ws, int hs, float min_fraction);
  void updateTMFilterWorkRows();
  void updateWeightSSDWorkRows();

  struct PatchInverseSearch_ParBody;
  struct Densification_ParBody;

 private:
  void calcImpl(cv::InputArray I0, cv::InputArray I1, cv::InputOutputArray flow, cv::InputArray masks,
                cv::InputArray motion);
  void setLevel(int level);
  void runPatchSearch(int level);
  void densify(int level, cv::Mat& Ux, cv::Mat& Uy, const cv::Mat& mask);
  int levelRows(int level) const;
};

}  // namespace flow
}  // namespace vxc
