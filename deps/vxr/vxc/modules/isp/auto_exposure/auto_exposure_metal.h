#pragma once

// The Metal back end of auto exposure: the frame stays in its pixel buffer;
// the device reduces it, the shared algorithm computes the curves, gains and
// face ratios on the host, and the device applies them over 2 x 2 blocks and
// writes the destination. From the second frame on a frame is applied with
// what the previous one computed, while its own are computed.

#include <map>
#include <memory>
#include <vector>
#include <opencv2/core/mat.hpp>

#include "auto_exposure_base.h"
#include "metal/cv_pixel_buffer_pack.h"

namespace vxc {

class MetalContext;
class MetalTexture;
class MetalBuffer;
class MetalComputePipelineState;
class MetalCommandBuffer;
class MetalComputeCommandEncoder;
struct FaceAeInfo;
class Fisheye2PlaneRender;
struct crvimg_ae_gains;

// The shader library source of the exposure kernels, and their registration
// with the device (done once).
extern const char* const kAeKernelSource;
void RegisterAeKernels();
// The statistics and white-balance kernels, registered by RegisterAeKernels.
void RegisterAeStatisticKernels();

class AutoExposureMetal : public AutoExposureBase {
 public:
  explicit AutoExposureMetal(ae::AeConfig config);
  ~AutoExposureMetal() override;

  // Compiles the kernels and creates the device objects; again rebuilds them.
  aError Init() override;
  // One frame in the pixel format set on the object (BGRA or NV12; any
  // other is refused before the lock), source and destination of the
  // processing size; the destination may be the source.
  aError Process(CVPixelBufferRef src, CVPixelBufferRef dst, ae::AeParams& params) override;
  using AutoExposureBase::Process;

  // The frame's EV map rendered on the device into a 65 x 65 pixel buffer
  // (the 16-bit value in its first two bytes), handed out in
  // params.ev_map_buffer_.
  aError RenderEvmap(ae::AeParams& params, const CrvImg_BeISP_StaticData_t& static_data,
                     const CrvImg_BeISP_DynamicData_t& dynamic_data) override;

  // The frame's tone-mapping pass over src_tex_ into dst_tex_, one thread a
  // 2 x 2 block, encoded into `cmd_buf` (a new one when empty); not
  // committed.
  aError ConfigApplyAeLtmCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf);

  // Curve passes (auto_exposure_metal_curve.cpp). The table builders and
  // the 16-bit plane pass start a new command buffer in `cmd_buf`; the tone
  // pass encodes into the one given (a new one when empty); none commits.
  // ApplyCurvesFinal commits its own and waits; it reads the frame's
  // 16-bit curve buffers: inverse gamma, exposure (256 pairs), tone map and
  // gamma.
  aError ConfigConvertParamGammaCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf,
                                       const std::shared_ptr<MetalBuffer>& src_curve,
                                       const std::shared_ptr<MetalBuffer>& dst_curve);
  aError ConfigConvertAeGainCurveCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf,
                                        const std::shared_ptr<MetalBuffer>& src_curve,
                                        const std::shared_ptr<MetalBuffer>& dst_curve);
  aError ConfigApplyAeCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf,
                             const std::shared_ptr<MetalComputePipelineState>& pipeline,
                             const std::shared_ptr<MetalBuffer>& inv_gamma_curve,
                             const std::shared_ptr<MetalBuffer>& ae_curve,
                             const std::shared_ptr<MetalBuffer>& gamma_curve,
                             const std::shared_ptr<MetalTexture>& src_tex, const std::shared_ptr<MetalTexture>& ae_tex,
                             const std::shared_ptr<MetalTexture>& gma_tex);
  aError ConfigApplyAeTonemapCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf,
                                    const std::shared_ptr<MetalComputePipelineState>& pipeline,
                                    const std::shared_ptr<MetalBuffer>& ae_curve,
                                    const std::shared_ptr<MetalBuffer>& tonemap_curve,
                                    const std::shared_ptr<MetalBuffer>& face_ae_curve,
                                    const std::shared_ptr<MetalBuffer>& face_tone_curve,
                                    const std::shared_ptr<MetalTexture>& src_tex,
                                    const std::shared_ptr<MetalTexture>& dst_tex);
  aError ApplyCurvesFinal(const std::shared_ptr<MetalTexture>& src_tex, const std::shared_ptr<MetalTexture>& dst_tex);
  // One encoder over a statistics texture, each pass reading what the one
  // before wrote: its gray pairs and group sums; its means, light-value
  // index (parameter slots 2..4) and luma-target image; its white-balance
  // means on the 32 x 24 grid; then, for each of the frame's faces (at most
  // four), the linear 16 x 16 face image and the 64 x 64 tone image of the
  // source frame. Encoded into `cmd_buf` (made when empty); not committed.
  aError ConfigApplyCurveStatisticCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf,
                                         const std::shared_ptr<MetalTexture>& stat_tex);
  // The statistics image through fixed curves with the sums of the result.
  aError ConfigLeProcAeMeanCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf, const std::shared_ptr<MetalBuffer>& ae_curve,
                                  const std::shared_ptr<MetalBuffer>& gamma_curve);
  // The eight exposure-gain curves the luma-target and face passes select
  // from; UploadAeGainParams sends the tuning's first set (Init does).
  aError UploadAeGains(const crvimg_ae_gains* gains);
  aError UploadAeGainParams();
  // What those passes left: gray pairs (64 x 64), the group sums (source
  // gray, then raw gray), the luma-target image and the parameter block.
  // One step of the global exposure controller: the ratio moves toward the
  // one that brings the image's weighted (or luma-range) mean to the target
  // of the light value, limited outside the target's band; the current
  // ratio follows it unless exposure is locked.
  aError CalcuLumaTargetV3Metal(const cv::Mat& luma_target_image, double ev, double, double& luma_ratio_global,
                                double& range_ratio_conver_global, double lv_index);
  // Exposure ratio of every valid face track (at most four, ascending id):
  // the statistics image and the face images exposed on the device, each
  // face measured by the face luma model against its target at the light
  // value. Commits the command buffer (made when empty) and waits.
  aError ApplyFaceAeMetal(std::shared_ptr<MetalCommandBuffer>& cmd_buf, const std::vector<ae::FaceParam>&, bool, double,
                          double, int lv_index);
  const std::map<int, double>& face_luma_ratios() const { return luma_ratio_face_map_; }
  const std::map<int, double>& face_gamma_means() const { return face_gma_mean_map_; }
  float luma_ratio_tg() const { return luma_ratio_tg_; }
  float luma_ratio_cur() const { return luma_ratio_cur_; }
  aError ReadStatistics(uint16_t* gray, std::vector<uint32_t>* sums, uint16_t* luma_target, float* custom);
  // What the curve statistics left of the white balance and the faces: the
  // 32 x 24 means (4 bytes a cell: blue, green, red, 255), four 16 x 16 face
  // images and four 64 x 64 tone images.
  aError ReadCurveStatistics(uint8_t* awb_means, uint16_t* face_images, uint16_t* tone_images);
  // Inputs of those passes: the static curve block, the face block and slots
  // of the float parameter block.
  aError UploadStaticCurves(const cv::Mat& inv_gamma, const cv::Mat& gamma, const cv::Mat& inv_ce);
  aError UploadFaceAeInfo(const FaceAeInfo& info);
  aError UploadCustomParams(const float* params, int first, int count);

 private:
  friend struct AeMetalTestPeer;
  aError UpdateSharedTexure(CVPixelBufferRef src, CVPixelBufferRef dst);
  // The curves, gains and faces the tone-mapping pass reads, and the curves
  // of the final curve pass, from what the shared algorithm last computed.
  aError UpdataParamsBuf(const ae::AeParams& params);
  // The statistics and white-balance images of the frame and the 16 x 16
  // luma image of every valid face (packed in ascending track id), encoded
  // into cmd_buf (made when empty); the caller commits it.
  aError ConfigGetStatisticImagesCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf);
  aError EncodeFaceImages(MetalComputeCommandEncoder* enc);
  // The valid face tracks in ascending id: the order of the face slots.
  std::vector<int> ValidFaceTracks();
  void StoreDeviceFaceImages();
  // The colour-space slots of the kernels' parameter block, set once.
  void SetColourSlots();
  aError ExpandCurve(const char* op, std::shared_ptr<MetalCommandBuffer>& cmd_buf,
                     const std::shared_ptr<MetalComputePipelineState>& pl, const std::shared_ptr<MetalBuffer>& src_curve,
                     const std::shared_ptr<MetalBuffer>& dst_curve);

  std::shared_ptr<MetalContext> ctx_;
  std::shared_ptr<MetalComputePipelineState> apply_ae_ltm_pl_, apply_ae_ltm_nv12_pl_;
  // Statistics passes: the frame halved, then the half-size frame sampled
  // down to the statistics image.
  std::shared_ptr<MetalComputePipelineState> get_statistic_image_pl_[2], get_awb_image_pl_;
  bool stat_pl_nv12_ = false;  // the pixel format the statistics pipelines were made for
  std::shared_ptr<MetalTexture> src_tex_, dst_tex_;
  // The frame (the luma plane of NV12) at half size, and the 64 x 64
  // statistics and white-balance images made from it.
  std::shared_ptr<MetalTexture> stat_imgs_tex_[2], awb_bgr_img_tex_;
  std::shared_ptr<MetalComputePipelineState> get_face_roi_images_pl_;
  // Kernel parameters (64 floats), face rectangles (16 bytes a face) and
  // face images (512 bytes a face); the face buffers grow with the tracks.
  std::shared_ptr<MetalBuffer> custom_params_buf_, face_rois_buf_, face_gray_images_buf_;
  float custom_params_[64] = {};
  // The frame's exposure curve as 256 pairs and its tone curve; the EV map
  // rendered for the frame (empty while none was) and the eight exposure-
  // gain curves (256 x 8, half floats), filled once.
  std::shared_ptr<MetalBuffer> ae_curve_buf_, tonemap_curve_buf_;
  std::shared_ptr<MetalTexture> evmap_tex_, ae_gain_curves_tex_;
  // Face textures of 16 x 16 16-bit values, made with the rest; no pass of
  // the back end binds them.
  std::shared_ptr<MetalTexture> face_src_tex_, face_ae_tex_, face_dst_tex_;
  // Curve tables of their own (16-bit gamma and inverse gamma, the 8-bit
  // and the 65536-entry gamma, the CE curve and its inverse), per-face
  // exposure and tone curves, and a scratch buffer for kernel debugging.
  std::shared_ptr<MetalBuffer> gamma_curve_buf_, inv_gamma_curve_buf_, gamma_curve_8_buf_, wide_gamma_curve_buf_,
      ce_curve_buf_, inv_ce_curve_buf_, face_ae_curves_buf_, face_tonemap_curves_buf_, debug_buf_;
  cv::Mat ae_gain_curves_;
  // Curve passes.
  std::shared_ptr<MetalComputePipelineState> calu_curve_pl_, calu_curve_16u_pl_, apply_ae_8u_pl_,
      apply_no_face_ae_8u_pl_, apply_igma_ae_gma_16u_pl_, apply_ae_gma_16u_pl_;
  // Built with the rest; no pass of the back end encodes them.
  std::shared_ptr<MetalComputePipelineState> apply_face_roi_ae_8u_pl_, le_face_roi_mean_pl_, apply_face_ae_gma_u8_pl_;
  std::shared_ptr<MetalComputePipelineState> lut_statistic_pl_, luma_target_leproc_ae_pl_, leproc_ae_mean_pl_,
      resize_area_for_awb_pl_, get_ae_face_image_pl_, get_tone_face_image_mean_pl_;
  std::shared_ptr<MetalBuffer> awb_mean_image_buf_, face_igma_tone_images_buf_;
  std::shared_ptr<MetalBuffer> static_curves_buf_, face_ae_rois_buf_;
  std::shared_ptr<MetalBuffer> statistic_image_data_buf_, dispatch_size_buf_, ae_gain_param_buf_, luma_target_image_buf_;
  // Thread-group widths of the statistics passes and of the curve
  // expansion, and where the group sums start in the statistics buffer:
  // set by Init.
  int32_t stat_group_width_ = 0;
  int32_t curve_group_width_ = 0;
  int32_t stat_sum_offset_ = 0;
  // Faces the face buffers hold, the side of a face image and of a face
  // tone image.
  size_t max_face_num_ = 4;
  cv::Size face_img_size_{16, 16};
  cv::Size face_tone_img_size_{64, 64};
  std::shared_ptr<MetalComputePipelineState> leproc_gpu_ae_mean_pl_, apply_face_igma_ae_gma_pl_,
      apply_face_gpu_ae_gma_u8_pl_;
  std::shared_ptr<MetalBuffer> face_ae_images_buf_, face_gma_means_images_buf_, face_image_info_buf_;
  std::shared_ptr<CVPixelBufferPack> evmap_pack_;
  std::shared_ptr<MetalTexture> face_weight_map_tex_;
};

}  // namespace vxc
