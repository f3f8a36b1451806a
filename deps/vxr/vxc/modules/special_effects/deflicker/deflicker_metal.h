#pragma once

// The GPU deflicker: frames live in device textures; the area reductions,
// the variance chain and the weighted merges run as compute kernels, and in
// modes 0 to 2 the merge of one frame overlaps the flow of a later one.

#include <array>
#include <deque>
#include <memory>
#include <vector>

#include "special_effects/deflicker/deflicker_base.h"

namespace vxc {

class MetalContext;
class MetalTexture;
class MetalBuffer;
class MetalSampler;
class MetalCommandBuffer;
class MetalComputePipelineState;

namespace metal_kernel {
extern const char* const deflicker_metal_kernel_src;
}  // namespace metal_kernel

// Binds the kernel names of the deflicker's library (once per process).
void RegisterDeflickerMetalKernels();

class CAMFX_API DeflickerMetal : public DeflickerBase {
 public:
  struct DeflickFrames {
    std::array<std::shared_ptr<MetalTexture>, 3> src_texs;
    cv::Mat small_gray;
    cv::Mat mini_gray;
    std::vector<cv::Mat> interp_grays;
    std::vector<cv::Mat> interp_weights;
  };
  using FramePtr = std::unique_ptr<DeflickFrames>;
  using TexList = std::vector<std::shared_ptr<MetalTexture>>;

  explicit DeflickerMetal(const DeflickerParams& params);
  ~DeflickerMetal() override;

  aError Init() override;
  void ResetProgress() override;
  aError Deflick0(const cv::Mat& src, cv::Mat& dst) override;
  aError Deflick2(const cv::Mat& src, cv::Mat& dst) override;
  aError Deflick3(const cv::Mat& src, cv::Mat& dst) override;
  aError Deflick6(const cv::Mat& src, cv::Mat& dst) override;

  aError CreateDeflickFrame(FramePtr& frame);
  aError ConfigResizeAreaCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf, FramePtr& frame, bool with_mini);
  aError ConfigResizeAlignCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf, TexList& ref_texs,
                                 TexList& flow_texs, TexList& align_texs);
  aError ConfigBlockMergeCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf, DeflickFrames* frame,
                                std::vector<DeflickFrames*>& frames_ref, TexList& flow_texs);
  aError ConfigMotionMergeCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf, DeflickFrames* frame,
                                 std::vector<DeflickFrames*>& frames_ref, TexList& flow_texs, TexList& motion_texs);
  aError DeflickMerge(DeflickFrames* frame, std::vector<DeflickFrames*>& frames_ref, TexList& flow_texs,
                      bool enable_motion);
  aError SrcImageEnque(const cv::Mat& src, bool with_mini);

  std::shared_ptr<MetalContext> ctx_;
  std::shared_ptr<MetalSampler> sampler_bl_norm_, sampler_nn_norm_, sampler_nn_pixel_;
  std::shared_ptr<MetalComputePipelineState> resize_area_small_pl_, resize_area_mini_pl_, resize_area_align_pl_;
  std::shared_ptr<MetalComputePipelineState> gen_interp_img1_pl_, gen_interp_img2_pl_, get_std_gray_pl_;
  std::shared_ptr<MetalComputePipelineState> resize_bl_pl_, get_std_map_pl_, get_std_diff_pl_;
  std::shared_ptr<MetalComputePipelineState> get_std_erode_pl_, get_std_dilate_pl_, get_std_blur_sep_pl_;
  std::shared_ptr<MetalComputePipelineState> flow_weight_merge_pl_, flow_weight_merge2_pl_;

  std::deque<FramePtr> pending_frames_;
  std::deque<FramePtr> merge_frames_;
  std::deque<FramePtr> free_frames_;
  FramePtr prev_out_frame_;
  FramePtr cur_out_frame_;
  std::array<std::deque<cv::Mat>, 2> pending_flows_;

  std::shared_ptr<MetalTexture> small_cache_tex_, small_cache_tex_1_, mini_cache_tex_;
  TexList flow_texs_, std_gray_texs_, std_map_texs_, rot_map_texs_, dst_texs_;
  std::shared_ptr<MetalBuffer> area_scale_buf_;

 private:
  // Merges `frame` with the references whose flow field is at hand and
  // writes the result into `dst`.
  aError MergeAndOutput(DeflickFrames* frame, std::vector<DeflickFrames*> refs, std::vector<cv::Mat> flows,
                        cv::Mat& dst);
  aError DownloadOutput(const TexList& planes, cv::Mat& dst);
  // The flow from a to b as half floats at the flow texture's size; an
  // empty field when the estimate failed.
  cv::Mat FlowHalf(const cv::Mat& a, const cv::Mat& b, const char* tag);
  aError Deflick03(const cv::Mat& src, cv::Mat& dst, bool interp, const char* tag);
  aError Deflick6Final(DeflickFrames* frame, std::vector<DeflickFrames*>& refs, TexList& flows, bool steady,
                       cv::Mat& dst);
  void TakeFrame(std::deque<FramePtr>& from, std::deque<FramePtr>& to);
};

}  // namespace vxc
