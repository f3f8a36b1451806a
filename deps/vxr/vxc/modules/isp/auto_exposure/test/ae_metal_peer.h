#pragma once

// A friend of the Metal exposure back end for its tests: what a frame or a
// pass left in the back end's textures and buffers, and the curve buffers a
// test fills itself.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "auto_exposure_metal.h"
#include "auto_exposure_metal_curve.h"
#include "metal/metal_buffer.h"
#include "metal/metal_texture.h"

namespace vxc {

// What a frame left in the back end's textures.
struct AeMetalTestPeer {
  static std::shared_ptr<MetalTexture> Half(AutoExposureMetal& ae) { return ae.stat_imgs_tex_[0]; }
  static std::shared_ptr<MetalTexture> Src(AutoExposureMetal& ae) { return ae.src_tex_; }
  static std::shared_ptr<MetalTexture> Dst(AutoExposureMetal& ae) { return ae.dst_tex_; }
  static std::shared_ptr<MetalTexture> EvMap(AutoExposureMetal& ae) { return ae.evmap_tex_; }
  // The parameter block as the host holds it and as the device reads it.
  static std::vector<float> Custom(AutoExposureMetal& ae) { return {ae.custom_params_, ae.custom_params_ + 64}; }
  static std::vector<float> DeviceCustom(AutoExposureMetal& ae) { return Read<float>(ae.custom_params_buf_, 64); }
  static FaceAeInfo FaceInfo(AutoExposureMetal& ae) {
    FaceAeInfo info{};
    ae.face_ae_rois_buf_->Download(&info, sizeof(info), 0);
    return info;
  }
  static std::vector<uint16_t> ToneCurve(AutoExposureMetal& ae) { return Read<uint16_t>(ae.tonemap_curve_buf_, 256); }
  // The curves the tone-mapping pass reads: the static block (inverse gamma,
  // gamma pairs, ...) and the exposure curve's pairs.
  static std::vector<uint16_t> StaticCurves(AutoExposureMetal& ae) {
    return Read<uint16_t>(ae.static_curves_buf_, kAeStaticCurveElements);
  }
  static std::vector<uint16_t> AeCurvePairs(AutoExposureMetal& ae) { return Read<uint16_t>(ae.ae_curve_buf_, 512); }
  // The 16 x 16 gamma image the face exposure pass left in face slot n.
  static cv::Mat FaceGammaImage(AutoExposureMetal& ae, int n) {
    cv::Mat m(16, 16, CV_16U);
    ae.face_gma_means_images_buf_->Download(m.data, 512, static_cast<uint32_t>(16 + 512 * n));
    return m;
  }
  // The eight exposure-gain curves as the apply pass samples them (half
  // precision, one curve a row).
  static cv::Mat GainCurves(AutoExposureMetal& ae) {
    cv::Mat m(8, 256, CV_16U);
    if (ae.ae_gain_curves_tex_->Download(m).code_ != 0) return cv::Mat();
    return m;
  }
  // Takes the luma-target pipeline away, so that its dispatch fails.
  static void DropLumaTargetPipeline(AutoExposureMetal& ae) { ae.luma_target_leproc_ae_pl_.reset(); }
  // What Init set up: the group widths, where the group sums start, and its
  // textures and buffers by name (empty ones included).
  static std::vector<int32_t> Widths(AutoExposureMetal& ae) {
    return {ae.stat_group_width_, ae.curve_group_width_, ae.stat_sum_offset_};
  }
  static std::vector<std::pair<std::string, std::shared_ptr<MetalTexture>>> InitTextures(AutoExposureMetal& ae) {
    return {{"face_src_tex_", ae.face_src_tex_},         {"face_ae_tex_", ae.face_ae_tex_},
            {"face_dst_tex_", ae.face_dst_tex_},         {"face_weight_map_tex_", ae.face_weight_map_tex_},
            {"ae_gain_curves_tex_", ae.ae_gain_curves_tex_}, {"stat_imgs_tex_[1]", ae.stat_imgs_tex_[1]},
            {"awb_bgr_img_tex_", ae.awb_bgr_img_tex_}};
  }
  static std::vector<std::pair<std::string, std::shared_ptr<MetalBuffer>>> InitBuffers(AutoExposureMetal& ae) {
    return {{"dispatch_size_buf_", ae.dispatch_size_buf_},
            {"static_curves_buf_", ae.static_curves_buf_},
            {"gamma_curve_buf_", ae.gamma_curve_buf_},
            {"gamma_curve_8_buf_", ae.gamma_curve_8_buf_},
            {"wide_gamma_curve_buf_", ae.wide_gamma_curve_buf_},
            {"ce_curve_buf_", ae.ce_curve_buf_},
            {"inv_gamma_curve_buf_", ae.inv_gamma_curve_buf_},
            {"inv_ce_curve_buf_", ae.inv_ce_curve_buf_},
            {"ae_curve_buf_", ae.ae_curve_buf_},
            {"tonemap_curve_buf_", ae.tonemap_curve_buf_},
            {"custom_params_buf_", ae.custom_params_buf_},
            {"ae_gain_param_buf_", ae.ae_gain_param_buf_},
            {"statistic_image_data_buf_", ae.statistic_image_data_buf_},
            {"luma_target_image_buf_", ae.luma_target_image_buf_},
            {"awb_mean_image_buf_", ae.awb_mean_image_buf_},
            {"face_rois_buf_", ae.face_rois_buf_},
            {"face_gray_images_buf_", ae.face_gray_images_buf_},
            {"face_ae_images_buf_", ae.face_ae_images_buf_},
            {"face_igma_tone_images_buf_", ae.face_igma_tone_images_buf_},
            {"face_gma_means_images_buf_", ae.face_gma_means_images_buf_},
            {"face_ae_curves_buf_", ae.face_ae_curves_buf_},
            {"face_tonemap_curves_buf_", ae.face_tonemap_curves_buf_},
            {"face_ae_rois_buf_", ae.face_ae_rois_buf_},
            {"face_image_info_buf_", ae.face_image_info_buf_},
            {"debug_buf_", ae.debug_buf_}};
  }
  // The 64 x 64 statistics image the last frame was reduced to (B, G, R, A).
  static cv::Mat StatImage(AutoExposureMetal& ae) {
    cv::Mat m(64, 64, CV_8UC4);
    if (ae.stat_imgs_tex_[1]->Download(m).code_ != 0) return cv::Mat();
    return m;
  }
  static std::vector<int32_t> DispatchSize(AutoExposureMetal& ae) { return Read<int32_t>(ae.dispatch_size_buf_, 2); }
  // The eight gain records the luma-target and face passes select from.
  static std::vector<crvimg_ae_gains> GainRecords(AutoExposureMetal& ae) {
    return Read<crvimg_ae_gains>(ae.ae_gain_param_buf_, AEGAIN_CURVE_NUM);
  }
  // The frame's curve buffers in the order the final pass binds them:
  // inverse gamma, exposure pairs, tone map, gamma.
  static std::vector<std::shared_ptr<MetalBuffer>> FinalCurveBuffers(AutoExposureMetal& ae) {
    return {ae.inv_gamma_curve_buf_, ae.ae_curve_buf_, ae.tonemap_curve_buf_, ae.gamma_curve_buf_};
  }
  static std::vector<int32_t> FaceImageInfo(AutoExposureMetal& ae) { return Read<int32_t>(ae.face_image_info_buf_, 2); }

 private:
  // The first n elements of a device buffer.
  template <typename T>
  static std::vector<T> Read(const std::shared_ptr<MetalBuffer>& buf, size_t n) {
    std::vector<T> v(n);
    buf->Download(v.data(), static_cast<uint32_t>(n * sizeof(T)), 0);
    return v;
  }
};

}  // namespace vxc
