/*
 * Stitches NV12 pixel buffers with the warping done by Metal kernels and the alignment and seams
 * done on the CPU. Init builds the pipelines and uploads the undistortion map, ComputeGlobalMap
 * renders one position map and one coverage mask per layout slot, and each feed remaps its frame
 * through them, aligns it to the panorama so far and stores a blend source. Blending comes last
 * and trims the smaller layouts. Init has to run before the maps are computed, and the first feed
 * computes them if nothing has done so. Slots index maps and masks, feed positions index blend
 * sources, and one parameter buffer and two pixel buffers are reused by all feeds.
 */
#include "elastic_flow_stitch/blend/elastic_blender_metal.h"

#include <opencv2/imgproc.hpp>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <sstream>

#include "corevideo/corevideo.h"
#include "elastic_flow_stitch/common_utils.h"
#include "hpc/cv/cvt_color.h"
#include "llog/llog.h"
#include "metal/cv_pixel_buffer_pack.h"
#include "metal/metal_buffer.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_compute_encoder.h"
#include "metal/metal_compute_pipeline.h"
#include "metal/metal_context.h"
#include "metal/metal_sampler.h"
#include "metal/metal_texture.h"

namespace vxc {
namespace elasticflow {

namespace {

constexpr const char* kEbmFile = "deps/vxr/vxc/modules/elastic_flow_stitch/blend/elastic_blender_metal";

vxc::aError ebmOk() { return vxc::aError(vxc::kOk, "", "vxc"); }
vxc::aError ebmErr(vxc::errCode code, const std::string& msg) { return vxc::aError(code, msg, "vxc"); }

// Logs the failed condition and returns it as the error text, so that a caller can report and
// leave in one statement.
vxc::aError ebmCheck(const char* function, const char* condition, vxc::errCode code) {
  crv::LLogMessage("elastic_blender_metal", function, __LINE__, crv::kError)
      << "vxc: " << function << ": " << condition;
  return ebmErr(code, condition);
}

void ebmStepError(const char* function, const vxc::aError& e) {
  crv::LLogMessage("elastic_blender_metal", function, __LINE__, crv::kError) << "vxc: " << e;
}

// The caller passes its own __LINE__, so the log points at the step that failed and not at this
// helper.
void ebmFeedError(int line, const vxc::aError& e) {
  crv::LLogMessage("elastic_blender_metal", "Feed", line, crv::kError)
      << "[" << kEbmFile << ":" << line << "] -- vxc error : " << e;
}

void ebmInfo(const char* function, const std::string& text) {
  crv::LLogMessage("elastic_blender_metal", function, __LINE__, crv::kInfo) << text;
}

double ebmMs(std::chrono::steady_clock::duration d) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) / 1000.0;
}

// One running total of feed time in milliseconds for the whole process, shared by all blenders,
// hence atomic.
std::atomic<float>& ebmFeedTotal() {
  static std::atomic<float> total{0.f};
  return total;
}

// The colour matrices by (colour range, YUV matrix), column by column.
void ebmFillRemapParams(int range, int enc, MetalRemapParams& p) {
  // Each inner triple holds the Y, U and V weights of one output channel, red first. Rows 0 and 1
  // are BT.601 in full and video range, rows 2 and 3 the same for BT.709.
  static const float kCols[4][3][3] = {
      {{1.f, 0.f, 1.402f}, {1.f, -0.344136f, -0.714136f}, {1.f, 1.772f, 0.f}},
      {{1.164384f, 0.f, 1.596027f}, {1.164384f, -0.391762f, -0.812968f}, {1.164384f, 2.017232f, 0.f}},
      {{1.f, 0.f, 1.5748f}, {1.f, -0.187324f, -0.468124f}, {1.f, 1.8556f, 0.f}},
      {{1.164384f, 0.f, 1.792741f}, {1.164384f, -0.213249f, -0.532909f}, {1.164384f, 2.112402f, 0.f}},
  };
  std::memset(&p, 0, sizeof p);
  // The matrix picks the pair and the range picks the row within it: enc 1 with range 1 gives 2 +
  // 1 = row 3, while any value other than 1 counts as 0.
  const int row = (enc == 1 ? 2 : 0) + (range == 1 ? 1 : 0);
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) p.yuv_mat[c][k] = kCols[row][c][k];
  // Video range puts black at 16 of 256, which is 0.0625; the matching rows stretch luma by
  // 1.164384, about 255 / 219.
  p.y_off = range == 1 ? 0.0625f : 0.f;
}

// The error of a missing device object, logged once here.
vxc::aError ebmMissing(const char* function, const char* what) {
  return ebmCheck(function, what, vxc::kMetalError);
}

}  // namespace

ElasticBlenderMetal::ElasticBlenderMetal(InputMode mode, int width, int height, float scale)
    : ElasticBlenderBase(mode, width, height, scale) {}

ElasticBlenderMetal::~ElasticBlenderMetal() { ReleaseDeviceObjects(); }

// Drops everything that was made from the context before the context itself.
void ElasticBlenderMetal::ReleaseDeviceObjects() {
  trans_buf_.reset();
  calc_map_param_bufs_[1].reset();
  calc_map_param_bufs_[0].reset();
  blend_src_rgba_buf_.reset();
  roi_rgba_buf_.reset();
  while (!uv_map_texs_.empty()) uv_map_texs_.pop_back();
  while (!mask_texs_.empty()) mask_texs_.pop_back();
  src_nv12_tex_.reset();
  init_mask_tex_.reset();
  undist_map_tex_.reset();
  sl_border_.reset();
  sl_mirror_.reset();
  yuv_get_maped_image_pl_.reset();
  calcu_map_pl_.reset();
  gen_mask_pl_.reset();
  ctx_.reset();
}

// Unsupported layouts and pixel formats are refused before any device work. On success all
// pipelines, samplers and parameter buffers exist, while the per-slot textures wait for
// ComputeGlobalMap, which needs the panorama range first.
vxc::aError ElasticBlenderMetal::Init() {
  if (num_images_ == 20) return ebmCheck("Init", "num_images_ == 20", vxc::kUnsupport);
  if (pixel_format_ != vxc::NV12) return ebmCheck("Init", "ePixelFormat::NV12 != pixel_format_", vxc::kUnsupport);
  vxc::aError e = ElasticBlenderBase::Init();
  if (e.code_ != vxc::kOk) {
    ebmStepError("Init", e);
    return e;
  }
  RegisterElasticMetalKernels();
  ctx_ = vxc::MetalContext::GetDefaultContext();
  if (!ctx_) return ebmMissing("Init", "!ctx_");
  gen_mask_pl_ = ctx_->NewPipelineState(kElasticMetalLibraryKey, kElasticMetalKernels, "gen_init_mask");
  if (!gen_mask_pl_) return ebmCheck("Init", "!gen_mask_pl_", vxc::kMetalError);
  const char* map_kernel = nullptr;
  // The projection is fixed here by the choice of kernel; a transform type without one ends Init,
  // so ConfigCalcMapCmdBuf need not check the type again.
  switch (transform_type_) {
    case TRANSFORM_SPHERE: map_kernel = "calcu_tvk_maps"; break;
    case TRANSFORM_PERSPECTIVE: map_kernel = "calcu_tvk_maps_persp"; break;
    default: return ebmErr(vxc::kUnsupport, "unsupport TransformType");
  }
  calcu_map_pl_ = ctx_->NewPipelineState(kElasticMetalLibraryKey, kElasticMetalKernels, map_kernel);
  if (!calcu_map_pl_) return ebmCheck("Init", "!calcu_map_pl_", vxc::kMetalError);
  yuv_get_maped_image_pl_ = ctx_->NewPipelineState(kElasticMetalLibraryKey, kElasticMetalKernels, "remap_nv12_rgba");
  if (!yuv_get_maped_image_pl_) return ebmCheck("Init", "!yuv_get_maped_image_pl_", vxc::kMetalError);
  undist_map_tex_ = ctx_->NewTexture(input_w_, input_h_, kRG16Float, 3, -1);
  if (!undist_map_tex_) return ebmMissing("Init", "!undist_map_tex_");
  // The texture has two half-float channels, so the map is narrowed in place to match. From here
  // on undistort_map_ is 16-bit, and CPU code has to widen it before cv::remap can use it. A map
  // that is already narrowed is left alone.
  if (undistort_map_.depth() != CV_16F) undistort_map_.convertTo(undistort_map_, CV_16FC2, 1.0, 0.0);
  e = undist_map_tex_->Upload(undistort_map_);
  if (e.code_ != vxc::kOk) {
    ebmStepError("Init", e);
    return e;
  }
  init_mask_tex_ = ctx_->NewTexture(input_w_, input_h_, kR8Unorm, 3, -1);
  if (!init_mask_tex_) return ebmMissing("Init", "!init_mask_tex_");
  // Outside a texture the mirroring sampler reads reflected pixels and the other one reads zero.
  // The map pass binds both, the image remap only the mirroring one.
  sl_mirror_ = ctx_->NewSampler(kAddressMirrorRepeat, kSamplerLinear, kSamplerLinear, true);
  sl_border_ = ctx_->NewSampler(kAddressClampToZero, kSamplerLinear, kSamplerLinear, true);
  if (!sl_mirror_ || !sl_border_) return ebmMissing("Init", "!sl_mirror_ || !sl_border_");
  // Colour range and matrix are read once here; a later change of either reaches the GPU
  // conversion only through another Init.
  ebmFillRemapParams(static_cast<int>(color_range_), static_cast<int>(yuv_enc_), trans_params_);
  trans_buf_ = ctx_->NewBuffer(sizeof(MetalRemapParams), true);
  if (!trans_buf_) return ebmMissing("Init", "!trans_buf_");
  trans_buf_->Upload(&trans_params_);
  // Two buffers let ComputeGlobalMap fill the parameters of one slot while the GPU still reads
  // those of the previous one.
  for (auto& b : calc_map_param_bufs_) {
    b = ctx_->NewBuffer(sizeof(MetalMapParams), true);
    if (!b) return ebmMissing("Init", "!calc_map_param_bufs_");
  }
  return ebmOk();
}

// Only encodes the pass; the caller commits it and waits. Without the mask texture nothing is
// dispatched and the command buffer does no work.
vxc::aError ElasticBlenderMetal::ConfigGenMaskCmdBuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf) {
  if (!ctx_) return ebmMissing("ConfigGenMaskCmdBuf", "!ctx_");
  cmd_buf = ctx_->NewCommandBuffer();
  auto enc = std::make_shared<MetalComputeCommandEncoder>();
  vxc::aError e = enc->Create(cmd_buf);
  if (e.code_ != vxc::kOk) {
    ebmStepError("ConfigGenMaskCmdBuf", e);
    return e;
  }
  e = enc->SetComputePipelineSate(gen_mask_pl_);
  if (e.code_ != vxc::kOk) {
    ebmStepError("ConfigGenMaskCmdBuf", e);
    return e;
  }
  enc->SetTexture(init_mask_tex_, 0, false);
  if (init_mask_tex_)
    enc->Dispatch(static_cast<uint32_t>(init_mask_tex_->GetWidth()), static_cast<uint32_t>(init_mask_tex_->GetHeight()));
  e = enc->EndEncoding();
  if (e.code_ != vxc::kOk) {
    ebmStepError("ConfigGenMaskCmdBuf", e);
    return e;
  }
  return ebmOk();
}

// Encodes the pass that writes one slot's coverage and position map, one thread per map texel, so
// dst_mask must have the size of uv_map. The parameters are bound, not copied: the caller must
// leave the buffer untouched until the pass has finished.
vxc::aError ElasticBlenderMetal::ConfigCalcMapCmdBuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf,
                                                     std::shared_ptr<MetalTexture>& dst_mask,
                                                     std::shared_ptr<MetalTexture>& uv_map,
                                                     std::shared_ptr<MetalBuffer>& params) {
  if (!ctx_) return ebmMissing("ConfigCalcMapCmdBuf", "!ctx_");
  cmd_buf = ctx_->NewCommandBuffer();
  auto enc = std::make_shared<MetalComputeCommandEncoder>();
  vxc::aError e = enc->Create(cmd_buf);
  if (e.code_ != vxc::kOk) {
    ebmStepError("ConfigCalcMapCmdBuf", e);
    return e;
  }
  e = enc->SetComputePipelineSate(calcu_map_pl_);
  if (e.code_ != vxc::kOk) {
    ebmStepError("ConfigCalcMapCmdBuf", e);
    return e;
  }
  enc->SetTexture(init_mask_tex_, 0, false);
  enc->SetTexture(undist_map_tex_, 1, false);
  enc->SetTexture(dst_mask, 2, true);
  enc->SetTexture(uv_map, 3, true);
  enc->SetSampler(sl_border_, 0);
  enc->SetSampler(sl_mirror_, 1);
  enc->SetBuffer(params, 0, 0, false);
  if (uv_map) enc->Dispatch(static_cast<uint32_t>(uv_map->GetWidth()), static_cast<uint32_t>(uv_map->GetHeight()));
  e = enc->EndEncoding();
  if (e.code_ != vxc::kOk) {
    ebmStepError("ConfigCalcMapCmdBuf", e);
    return e;
  }
  return ebmOk();
}

// Encodes the conversion of the NV12 frame to RGBA through a slot's map into a linear buffer,
// which must hold size.area() * 4 bytes. It rewrites the shared trans_buf at once, so no earlier
// pass that reads this buffer may still be running when it is called.
vxc::aError ElasticBlenderMetal::ConfigRemapYuv2RGBAImageCmdBuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf,
                                                                std::shared_ptr<MetalTexture>& nv12_tex,
                                                                std::shared_ptr<MetalTexture>& map_tex,
                                                                std::shared_ptr<MetalBuffer>& rgba_buf,
                                                                std::shared_ptr<MetalBuffer>& trans_buf,
                                                                const cv::Size& size) {
  if (trans_buf) {
    const uint32_t wh[2] = {static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height)};
    // Overwrites just the two size fields and leaves the colour matrix uploaded by Init in place.
    trans_buf->Upload(wh, sizeof wh, offsetof(MetalRemapParams, w));
  }
  if (!ctx_) return ebmMissing("ConfigRemapYuv2RGBAImageCmdBuf", "!ctx_");
  cmd_buf = ctx_->NewCommandBuffer();
  auto enc = std::make_shared<MetalComputeCommandEncoder>();
  vxc::aError e = enc->Create(cmd_buf);
  if (e.code_ != vxc::kOk) {
    ebmStepError("ConfigRemapYuv2RGBAImageCmdBuf", e);
    return e;
  }
  e = enc->SetComputePipelineSate(yuv_get_maped_image_pl_);
  if (e.code_ != vxc::kOk) {
    ebmStepError("ConfigRemapYuv2RGBAImageCmdBuf", e);
    return e;
  }
  // NV12 has two planes: plane 0 is luma and plane 1 the interleaved chroma at half the width and
  // height.
  enc->SetTexture(nv12_tex ? nv12_tex->GetSharedTextureId(0) : nullptr, 0, false);
  enc->SetTexture(nv12_tex ? nv12_tex->GetSharedTextureId(1) : nullptr, 1, false);
  enc->SetTexture(map_tex, 2, false);
  enc->SetSampler(sl_mirror_, 0);
  enc->SetBuffer(trans_buf, 0, 0, false);
  enc->SetBuffer(rgba_buf, 1, 0, false);
  // The requested size, not the map's, sets how many pixels are written. The same map thus serves
  // the full-box view used for alignment and the scaled blend source.
  enc->Dispatch(static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height));
  e = enc->EndEncoding();
  if (e.code_ != vxc::kOk) {
    ebmStepError("ConfigRemapYuv2RGBAImageCmdBuf", e);
    return e;
  }
  return ebmOk();
}

// Computes the panorama range, then each slot's map and mask on the GPU; layouts of 18 or more
// frames also get float maps on the CPU. It uses up the two textures made by Init, so a second
// call after a success needs Init again and otherwise returns kUninited.
vxc::aError ElasticBlenderMetal::ComputeGlobalMap() {
  const auto t0 = std::chrono::steady_clock::now();
  const int N = num_images_;
  if (!ctx_ || !init_mask_tex_ || !undist_map_tex_ || static_cast<int>(rotations_.size()) < N || k_mats_.empty())
    return ebmCheck("ComputeGlobalMap", "!init_mask_tex_ || !undist_map_tex_: Init must come first", vxc::kUninited);
  global_maps_x_.resize(N);
  global_maps_y_.resize(N);
  global_masks_.resize(N);
  float min_u = 0, max_u = 0, min_v = 0, max_v = 0;
  std::vector<float> us, vs;
  CalcPanoRange(input_w_, input_h_, min_u, max_u, min_v, max_v, pano_rois_, roi_sizes_, us, vs);
  if (pano_w_ <= 0 || pano_h_ <= 0 || static_cast<int>(pano_rois_.size()) < N ||
      static_cast<int>(roi_sizes_.size()) < N)
    return ebmCheck("ComputeGlobalMap", "empty panorama range", vxc::kUnsupport);
  // The plane's coordinates are separable: us has one value per column and vs one per row, so the
  // pixel at row 2, column 7 gets (us[7], vs[2]). Each task writes only its own row.
  cv::Mat map_u(pano_h_, pano_w_, CV_32FC1), map_v(pano_h_, pano_w_, CV_32FC1);
  tbb::parallel_for(0, pano_h_, [&](int r) {
    float* pu = map_u.ptr<float>(r);
    float* pv = map_v.ptr<float>(r);
    for (int c = 0; c < pano_w_; ++c) {
      pu[c] = us[c];
      pv[c] = vs[r];
    }
  });
  if (N >= 18) {
    // The line-view frames are aligned on the CPU through the float maps.
    cv::Mat undist32;
    // cv::remap takes no half-float maps, so the map narrowed by Init is widened again.
    undistort_map_.convertTo(undist32, CV_32FC2, 1.0, 0.0);
    // After the remap a pixel is 1 where undistortion finds source pixels and 0 where it falls
    // outside the frame.
    cv::Mat cover(input_h_, input_w_, CV_8UC1, cv::Scalar(1));
    cv::remap(cover, cover, undist32, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    tbb::parallel_for(0, N, [&](int i) {
      // Views into the shared planes, which are only read here; each task writes only the entries
      // of its own slot, so the loop needs no lock.
      const cv::Mat u = map_u(pano_rois_[i]), v = map_v(pano_rois_[i]);
      cv::Mat& mx = global_maps_x_[i];
      cv::Mat& my = global_maps_y_[i];
      if (transform_type_ == TRANSFORM_PERSPECTIVE)
        CommonUtils::Persp2PerspBackward(u, v, mx, my, rotations_[i], k_mats_[0]);
      else
        CommonUtils::Spher2Persp(u, v, mx, my, rotations_[i], k_mats_[0]);
      cv::remap(cover, global_masks_[i], mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
      // Halving and enlarging again makes the coverage blocky and drops specks. With even sides, a
      // 2 x 2 block with one covered pixel averages 0.25 and becomes 0, one with three averages
      // 0.75 and becomes 1.
      cv::Mat half;
      cv::resize(global_masks_[i], half, cv::Size(mx.cols / 2, mx.rows / 2), 0, 0, cv::INTER_LINEAR);
      cv::resize(half, global_masks_[i], mx.size(), 0, 0, cv::INTER_NEAREST);
      // So far mx and my point into the undistorted view. Sampling the undistortion map at them
      // gives positions in the raw frame, so one remap later does both steps. The coverage above
      // had to be sampled first, since it lies in the undistorted view and mx and my are replaced
      // here.
      cv::Mat raw;
      cv::remap(undist32, raw, mx, my, cv::INTER_LINEAR, cv::BORDER_REFLECT);
      std::vector<cv::Mat> xy;
      cv::split(raw, xy);
      mx = xy[0];
      my = xy[1];
    });
    if (IsFullSphere()) {
      sphere_map_.create(pano_h_, pano_w_, CV_32FC3);
      GetSphereMap(sphere_map_);
    }
    global_map_ready_ = true;
  }
  StoreSweepAngleMaps(map_u, map_v);
  const auto t_range = std::chrono::steady_clock::now() - t0;

  std::shared_ptr<MetalCommandBuffer> gen;
  vxc::aError e = ConfigGenMaskCmdBuf(gen);
  if (e.code_ != vxc::kOk) {
    ebmStepError("ComputeGlobalMap", e);
    return e;
  }
  // The map passes sample the mask this pass writes, so it has to be finished before the first of
  // them is committed.
  gen->Commit();
  gen->WaitUntilCompleted();
  gen.reset();

  // The largest box and the largest blend size are collected so that one buffer of each kind can
  // serve every slot.
  max_roi_area_ = 0;
  max_scaled_area_ = 0;
  uv_map_texs_.resize(N);
  mask_texs_.resize(N);
  // At most two map passes are in flight. Slot i uses entry i % 2 and waits for slot i - 2 before
  // reusing it: slot 3 waits for slot 1 while slot 2 may still be running.
  std::shared_ptr<MetalCommandBuffer> slots[2];
  // Waits for whatever is still running; an empty entry is skipped, so it can be called at any
  // point of the loop.
  auto drain = [&] {
    for (auto& s : slots)
      if (s) {
        s->WaitUntilCompleted();
        s.reset();
      }
  };
  for (int i = 0; i < N; ++i) {
    const cv::Rect& box = pano_rois_[i];
    max_roi_area_ = std::max(max_roi_area_, box.width * box.height);
    max_scaled_area_ = std::max(max_scaled_area_, roi_sizes_[i].width * roi_sizes_[i].height);
    uv_map_texs_[i] = ctx_->NewTexture(box.width, box.height, kRG16Float, 3, -1);
    mask_texs_[i] = ctx_->NewTexture(box.width, box.height, kR8Unorm, 3, -1);
    if (!uv_map_texs_[i] || !mask_texs_[i]) {
      drain();
      return ebmMissing("ComputeGlobalMap", "!uv_map_texs_[i] || !mask_texs_[i]");
    }
    // A slot's textures begin at the corner of its box, so the kernel gets the plane's minimum and
    // the box offset to relate a texel to the plane, besides the matrix built from camera and
    // rotation.
    MetalMapParams pc{};
    pc.u_min = min_u;
    pc.v_min = min_v;
    pc.x_off = static_cast<float>(box.x);
    pc.y_off = static_cast<float>(box.y);
    std::vector<float> p1, p2;
    CommonUtils::SetCameraParams(k_mats_[0], rotations_[i], p1, p2, 2);
    std::copy(p2.begin(), p2.begin() + 9, pc.k_rinv);
    const int s = i % 2;
    // Must stay ahead of the upload: the pass committed two slots ago reads the same parameter
    // buffer.
    if (slots[s]) slots[s]->WaitUntilCompleted();
    calc_map_param_bufs_[s]->Upload(&pc);
    e = ConfigCalcMapCmdBuf(slots[s], mask_texs_[i], uv_map_texs_[i], calc_map_param_bufs_[s]);
    if (e.code_ != vxc::kOk) {
      ebmStepError("ComputeGlobalMap", e);
      // What was committed must finish before its parameters are rewritten.
      slots[s].reset();
      drain();
      return e;
    }
    slots[s]->Commit();
  }
  // Four bytes per RGBA pixel: a largest box of 2000 x 1500 takes 12000000 bytes.
  roi_rgba_buf_ = ctx_->NewBuffer(static_cast<size_t>(max_roi_area_) * 4, true);
  blend_src_rgba_buf_ = ctx_->NewBuffer(static_cast<size_t>(max_scaled_area_) * 4, true);
  // The last passes still read the mask and the undistortion map, which are released below.
  drain();
  if (!roi_rgba_buf_ || !blend_src_rgba_buf_) return ebmMissing("ComputeGlobalMap", "!roi_rgba_buf_ || !blend_src_rgba_buf_");
  init_mask_tex_.reset();
  undist_map_tex_.reset();
  // The panorama starts empty; a zero in pano_mask_ means that no frame covers the pixel yet.
  pano_image_ = cv::Mat::zeros(pano_h_, pano_w_, CV_8UC4);
  pano_mask_ = cv::Mat::zeros(pano_h_, pano_w_, CV_8UC1);
  global_map_ready_ = true;
  const auto t_total = std::chrono::steady_clock::now() - t0;
  std::ostringstream s;
  s << "ComputeGlobalMap" << " total:" << ebmMs(t_total) << ", compute_range:" << ebmMs(t_range)
    << ", calc_mask&map:" << (ebmMs(t_total) - ebmMs(t_range));
  ebmInfo("ComputeGlobalMap", s.str());
  return ebmOk();
}

// Frames in host memory are refused; this back end takes pixel buffers.
vxc::aError ElasticBlenderMetal::Feed(const cv::Mat&) { return ebmErr(vxc::kNotImplement, ""); }

// Places the next frame in arrival order. It returns kEagain while more frames are expected and
// kOk for the last one; a frame beyond the count is an error. The frame is warped at full box
// size, masked, aligned by the line-view or the normal path and counted only at the end, so a
// failed call leaves feed_count_ as it was and the same position can be fed again.
vxc::aError ElasticBlenderMetal::Feed(CVPixelBufferRef buffer) {
  const auto t0 = std::chrono::steady_clock::now();
  const auto t1 = t0;
  if (feed_count_ >= num_images_) {
    crv::LLogMessage("elastic_blender_metal", "Feed", __LINE__, crv::kError)
        << "images number error: the max images number is " << num_images_;
    return ebmErr(vxc::kException, "");
  }
  // A null buffer gets format 0 and fails the test below. The full-range and video-range codes
  // differ only in bit 0x10 ('f' is 0x66, 'v' is 0x76), so clearing that bit accepts both.
  const uint32_t format = buffer ? buffer->PixelFormatType() : 0u;
  if ((format & ~0x10u) != corevideo::fmt::k420BiPlanarFull)
    return ebmCheck("Feed",
                    "format != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange && format != "
                    "kCVPixelFormatType_420YpCbCr8BiPlanarFullRange",
                    vxc::kInvalidParam);
  if (!global_map_ready_) {
    const vxc::aError e = ComputeGlobalMap();
    if (e.code_ != vxc::kOk) {
      ebmFeedError(__LINE__, e);
      return e;
    }
  }
  // These three are indexed by feed position, unlike the maps, masks and boxes, which are indexed
  // by slot.
  if (static_cast<int>(images_.size()) < num_images_) {
    images_.resize(num_images_);
    masks_.resize(num_images_);
    corners_.resize(num_images_);
  }
  wraps_around_ = false;
  const int pos = feed_count_;
  // If blend_ids_[0] is 4, the first frame goes through map 4 but is stored in images_[0].
  const int idx = blend_ids_[pos];
  const cv::Rect box = pano_rois_[idx];
  const cv::Size scaled = roi_sizes_[idx];
  fed_rois_.push_back(box);
  // A call that fails on the device takes its box back, so that the retry of
  // the same feed position finds fed_rois_ in step with the feed positions.
  // A cancelled call keeps it: the stitch is being abandoned.
  struct RoiGuard {
    std::vector<cv::Rect>& rois;
    // The number of boxes before this call's push, to which the destructor shrinks the list unless
    // keep is set.
    size_t n;
    bool keep = false;
    ~RoiGuard() {
      if (!keep && rois.size() > n) rois.resize(n);
    }
  } guard{fed_rois_, fed_rois_.size() - 1};
  // The corner in the scaled output, truncated: x = 101 at scale 0.5 gives 50.
  corners_[pos] = cv::Point(static_cast<int>(static_cast<float>(box.x) * output_scale_),
                            static_cast<int>(static_cast<float>(box.y) * output_scale_));
  vxc::aError e = ctx_->GetMetalSharedTextures(buffer, src_nv12_tex_, 1, kInvalid);
  if (e.code_ != vxc::kOk) {
    ebmFeedError(__LINE__, e);
    return e;
  }
  const auto t_tex = std::chrono::steady_clock::now() - t1;
  {
    std::shared_ptr<MetalCommandBuffer> c1;
    e = ConfigRemapYuv2RGBAImageCmdBuf(c1, src_nv12_tex_, uv_map_texs_[idx], roi_rgba_buf_, trans_buf_, box.size());
    if (e.code_ != vxc::kOk) {
      ebmStepError("Feed", e);
      return e;
    }
    c1->Commit();
    // The wait is needed twice over: the download below reads the result, and FeedNormal rewrites
    // the size in trans_buf_ for its own pass.
    c1->WaitUntilCompleted();
  }
  cv::Mat first(box.size(), CV_8UC4);
  // The buffer is sized for the largest box, so only this box's bytes are read.
  roi_rgba_buf_->Download(first.data, static_cast<uint32_t>(box.area() * 4), 0);
  cv::Mat& gmask = global_masks_[idx];
  if (gmask.type() != CV_8UC1 || gmask.size() != box.size() || gmask.empty()) gmask.create(box.size(), CV_8UC1);
  e = mask_texs_[idx]->Download(gmask);
  if (e.code_ != vxc::kOk) {
    ebmStepError("Feed", e);
    return e;
  }
  // Two views are kept: masked is zero outside the coverage and serves alignment, while first
  // keeps the remapped pixels there for the local warp.
  cv::Mat masked = cv::Mat::zeros(box.size(), CV_8UC4);
  first.copyTo(masked, gmask);
  if (CancelRequested()) {
    guard.keep = true;
    ebmInfo("Feed", "vxc: elastic stitch canceled. ");
    return ebmErr(vxc::kCanceled, "");
  }
  const auto t_pano = std::chrono::steady_clock::now() - t1;
  int a = 0;
  float from = 0.f, to = 0.f;
  // The first frame has nothing to be aligned to and takes the normal path whatever the layout.
  if (pos > 0 && LineViewOf(pos, a, from, to)) {
    FeedLineViewFrame(buffer, masked, idx, box, scaled);
  } else {
    e = FeedNormal(first, masked, pos, idx, box, scaled);
    if (e.code_ != vxc::kOk) return e;
  }
  const auto t_done = std::chrono::steady_clock::now() - t1;
  // A stop seen here comes after the frame was placed but before it is counted, so neither
  // feed_count_ nor the progress moves.
  if (CancelRequested()) {
    guard.keep = true;
    ebmInfo("Feed", "vxc: elastic stitch canceled. ");
    return ebmErr(vxc::kCanceled, "");
  }
  const auto t_total = std::chrono::steady_clock::now() - t1;
  guard.keep = true;
  ++feed_count_;
  // All feeds together make up 0.435 of the progress; with 5 frames each adds 0.087.
  progress_ += 0.435f / static_cast<float>(num_images_);
  ReportProgress();
  const float cur = static_cast<float>(ebmMs(std::chrono::steady_clock::now() - t0));
  std::atomic<float>& total = ebmFeedTotal();
  float old = total.load();
  // A failed exchange reloads old and tries again, so concurrent feeds lose no time. After the
  // loop old is the total before this feed, and old + cur the one after it.
  while (!total.compare_exchange_weak(old, old + cur)) {
  }
  std::ostringstream s;
  s << "*******" << feed_count_ << "Feed cur: " << cur << ", seg : " << (old + cur) / feed_count_;
  ebmInfo("Feed", s.str());
  std::ostringstream t;
  t << "Feed" << "total:" << ebmMs(t_total) << ", get_shared_tex:" << ebmMs(t_tex)
    << ", pano_image:" << (ebmMs(t_pano) - ebmMs(t_tex)) << ", remap_blend_src:" << (ebmMs(t_done) - ebmMs(t_pano))
    << ", download_blend_src:" << (ebmMs(t_total) - ebmMs(t_done));
  ebmInfo("Feed", t.str());
  return feed_count_ < num_images_ ? ebmErr(vxc::kEagain, "") : ebmOk();
}

// Places a frame aligned in its own box and renders its blend source. The first frame is copied
// into the panorama as it is; a later one is matched to it by flow, and the correction is folded
// into the slot's map before the GPU renders the blend source from it.
vxc::aError ElasticBlenderMetal::FeedNormal(const cv::Mat& first_pass, const cv::Mat& masked, int pos, int idx,
                                            const cv::Rect& box, const cv::Size& scaled) {
  std::shared_ptr<MetalCommandBuffer> c2;
  // Encoded now but committed later, because the pass must not read the map before the alignment
  // has corrected it. It also sets the size in trans_buf_, which stays valid as no other pass is
  // encoded until this one ends.
  vxc::aError e =
      ConfigRemapYuv2RGBAImageCmdBuf(c2, src_nv12_tex_, uv_map_texs_[idx], blend_src_rgba_buf_, trans_buf_, scaled);
  if (e.code_ != vxc::kOk) {
    ebmStepError("Feed", e);
    return e;
  }
  cv::Mat& gmask = global_masks_[idx];
  if (pos == 0) {
    c2->Commit();
    // A clone, because the mask may be resized and thresholded while gmask is still needed at box
    // size for the panorama.
    masks_[0] = gmask.clone();
    if (graph_cut_seam_) {
      cv::resize(masks_[0], masks_[0], scaled, 0, 0, cv::INTER_LINEAR);
      // Linear resizing leaves grey edges; with threshold 0 any nonzero value becomes 255, so an
      // edge pixel of 64 counts as covered.
      cv::threshold(masks_[0], masks_[0], 0, 255, cv::THRESH_BINARY);
    }
    // pano_image_(box) is a view, so the copy lands in the panorama itself.
    masked.copyTo(pano_image_(box));
    gmask.copyTo(pano_mask_(box));
  } else {
    cv::Mat frame_grey, pano_grey;
    const vxc::aError ge =
        vxc::ConvertImageFormat(masked, vxc::RGBA32, vxc::GRAY, frame_grey, false, color_range_, yuv_enc_);
    const vxc::aError gp =
        vxc::ConvertImageFormat(pano_image_(box), vxc::RGBA32, vxc::GRAY, pano_grey, false, color_range_, yuv_enc_);
    cv::Mat overlap;
    // cv::add saturates for 8-bit masks: 255 + 0 and 255 + 255 both give 255, so the result is
    // nonzero wherever the panorama or the frame has coverage.
    cv::add(pano_mask_(box), gmask, overlap);
    std::vector<cv::Point2f> frame_pts, pano_pts;
    // Without grey views there is nothing to align by: the frame is placed
    // through its unrefined map.
    if (ge.code_ == vxc::kOk && gp.code_ == vxc::kOk)
      GetFlowPoints2(frame_grey, pano_grey, overlap, box, frame_pts, pano_pts, cv::noArray(), cv::noArray());
    else
      ebmStepError("Feed", ge.code_ != vxc::kOk ? ge : gp);
    cv::Mat flow_x, flow_y;
    CalcuFlowMaps(frame_pts, pano_pts, box, gmask, flow_x, flow_y);
    // Empty flow maps mean no correction; the slot's map then stays as ComputeGlobalMap made it.
    if (!flow_x.empty() && !flow_y.empty()) {
      cv::Mat uv(box.size(), CV_16FC2);
      e = uv_map_texs_[idx]->Download(uv);
      if (e.code_ != vxc::kOk) {
        ebmStepError("Feed", e);
        return e;
      }
      // The texture holds half floats, which cv::remap cannot process, hence the detour through 32
      // bits.
      cv::Mat uv32;
      uv.convertTo(uv32, CV_32FC2);
      // Looks up the old map at the flow positions, so that the new map at x is uv(flow(x)). The
      // blend source is then sampled from the frame once, with warp and correction combined.
      cv::remap(uv32, uv32, flow_x, flow_y, cv::INTER_CUBIC, cv::BORDER_REFLECT, 0);
      uv32.convertTo(uv, CV_16FC2);
      e = uv_map_texs_[idx]->Upload(uv);
      if (e.code_ != vxc::kOk) {
        ebmStepError("Feed", e);
        return e;
      }
    }
    // Has to follow the upload above. From here the GPU renders the blend source while the CPU
    // goes on with the local warp and the seam.
    c2->Commit();
    // Copies only the header: frame shares its pixels with first_pass.
    cv::Mat frame = first_pass;
    cv::Mat seam_mask;
    LocalWarpAndBlend(frame, box, gmask, seam_mask, flow_x, flow_y, cv::noArray(), cv::noArray());
    if (graph_cut_seam_)
      SetGlobalMask(gmask, seam_mask, scaled);
    else
      SetGlobalMaskSeam(gmask, seam_mask);
  }
  cv::Mat& src = images_[pos];
  src.create(scaled, CV_8UC4);
  // The pass was committed before the mask work and may still be running; reading the buffer
  // earlier could return pixels of the previous frame.
  c2->WaitUntilCompleted();
  blend_src_rgba_buf_->Download(src.data, static_cast<uint32_t>(scaled.area() * 4), 0);
  return ebmOk();
}

// Aligns a ring frame in its line view on the CPU. It needs the float maps that ComputeGlobalMap
// builds for layouts of 18 or more frames, and a copy of the frame in host memory.
void ElasticBlenderMetal::FeedLineViewFrame(CVPixelBufferRef buffer, const cv::Mat& masked, int idx,
                                            const cv::Rect& box, const cv::Size& scaled) {
  const int w = src_nv12_tex_->GetWidth(), h = src_nv12_tex_->GetHeight();
  // NV12 in one matrix: h rows of luma followed by h / 2 rows of chroma, so a height of 3000 gives
  // 4500 rows.
  cv::Mat nv((h / 2) * 3, w, CV_8UC1), frame;
  vxc::CVPixelBufferPack pack(buffer);
  pack.DownloadNV12(nv);
  vxc::ConvertImageFormat(nv, vxc::NV12, vxc::BGR24, frame, false, static_cast<vxc::eColorRange>(0),
                          static_cast<vxc::eYuvEnc>(0));
  cv::Mat b3;
  cv::cvtColor(masked, b3, cv::COLOR_BGRA2BGR);
  // A separate copy from the device, so that changes made to it by the line-view path do not reach
  // global_masks_.
  cv::Mat frame_mask(box.size(), CV_8UC1);
  mask_texs_[idx]->Download(frame_mask);
  FeedLineView(frame, global_maps_x_[idx], global_maps_y_[idx], box, scaled, frame_mask, b3);
}

// Blends the stored sources into the final panorama; previews are refused. Layouts of 18 or more
// frames are returned whole with their mask in blend_mask_, smaller ones are cut to the inner
// covered rectangle.
vxc::aError ElasticBlenderMetal::Blend(cv::Mat& out, bool is_preview) {
  if (is_preview) return ebmCheck("Blend", "is_preview", vxc::kUnsupport);
  const auto t0 = std::chrono::steady_clock::now();
  cv::Mat pano, mask;
  vxc::aError e = ElasticBlenderBase::Blend(pano, mask, false);
  if (e.code_ != vxc::kOk) {
    ebmStepError("Blend", e);
    return e;
  }
  if (num_images_ >= 18) {
    e = RefineBottomCircle(pano, mask, bottom_ratio_, bottom_circle_flag_);
    if (e.code_ != vxc::kOk) {
      ebmStepError("Blend", e);
      return e;
    }
    blend_mask_ = mask;
    out = pano;
    return ebmOk();
  }
  const auto t_blend = std::chrono::steady_clock::now() - t0;
  // The narrow variant of the search applies only to the 5-frame layout with fixed angles.
  const cv::Rect rect = GetInnerRectRefine(mask, 5, num_images_ == 5 && fixed_angles_.load());
  const auto t_inner = std::chrono::steady_clock::now() - t0;
  // Intersecting with the panorama keeps the view below within bounds; a rectangle lying wholly
  // outside becomes empty and is reported as an error.
  const cv::Rect inside = rect & cv::Rect(0, 0, pano.cols, pano.rows);
  if (inside.width <= 0 || inside.height <= 0) {
    const vxc::aError c(vxc::kException, "no fully covered rectangle in the panorama", "vxc");
    ebmStepError("Blend", c);
    return c;
  }
  // The angle maps are cropped with the panorama, from the whole plane's.
  CropSweepAngleMaps(pano.size(), inside);
  // Cloned so that the result owns compact pixels and does not keep the whole panorama alive.
  out = pano(inside).clone();
  const auto t_total = std::chrono::steady_clock::now() - t0;
  std::ostringstream s;
  s << "Blend" << "total:" << ebmMs(t_total) << ", Blend:" << ebmMs(t_blend)
    << ", GetInnerRect:" << (ebmMs(t_inner) - ebmMs(t_blend)) << ", result_clone:" << (ebmMs(t_total) - ebmMs(t_inner));
  ebmInfo("Blend", s.str());
  return ebmOk();
}

}  // namespace elasticflow
}  // namespace vxc
