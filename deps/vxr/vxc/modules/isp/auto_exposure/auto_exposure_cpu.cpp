#include "auto_exposure_cpu.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "Utils/global_config.h"
#include "Utils/performance_test.h"
#include "hpc/cv/cvt_color.h"
#include "llog/llog.h"
#include "origin_v3/crvimg_debug.h"
#include "render_projection/any"
#include "render_projection/fisheye2plane_render/fisheye_maps.h"
#include "render_projection/fisheye2plane_render/fisheye_render.h"

namespace vxc {

namespace {

bool HasData(const cv::Mat& m) { return m.data != nullptr && m.dims > 0 && m.total() > 0; }

// The grey mean of a frame as the BGR-to-grey conversion sees it. Frames of
// one or two channels (the YUV layouts) have no BGR form to convert and give
// the mean of their first channel, so the log line cannot throw.
float CpuGreyMean(const cv::Mat& m) {
  if (!HasData(m)) return 0.0f;
  if (m.channels() == 3 || m.channels() == 4) {
    cv::Mat grey;
    cv::cvtColor(m, grey, cv::COLOR_BGR2GRAY);
    return static_cast<float>(cv::mean(grey)[0]);
  }
  return static_cast<float>(cv::mean(m)[0]);
}

}  // namespace

template <int TYPE>
cv::Mat ReinterpretCVMat(cv::Mat& src) {
  if (src.type() == TYPE) return src;
  const size_t dst_elem = CV_ELEM_SIZE(TYPE);
  const size_t s = src.dims > 0 ? src.elemSize() : 0;
  if (s % dst_elem != 0 && dst_elem % s != 0) {
    LLOGE << "vxc: ReinterpretCVMat: 0 != (src_elem_size % dst_elem_size) && 0 != (dst_elem_size % src_elem_size)";
    return cv::Mat();
  }
  if ((s * src.cols) % dst_elem != 0) {
    LLOGE << "vxc: ReinterpretCVMat: dst_cols * dst_elem_size != src_row_size";
    return cv::Mat();
  }
  return cv::Mat(src.rows, static_cast<int>(s * src.cols / dst_elem), TYPE, src.data, src.step[0]);
}

template cv::Mat ReinterpretCVMat<CV_16UC2>(cv::Mat& src);

AutoExposureCpu::AutoExposureCpu(ae::AeConfig config) : AutoExposureBase(std::move(config)) {}

AutoExposureCpu::~AutoExposureCpu() = default;

aError AutoExposureCpu::Init() { return aError(kOk, "", "vxc"); }

aError AutoExposureCpu::LockAe(uint8_t lock) {
  ae_locked_ = lock != 0;
  return aError(kOk, "", "vxc");
}

aError AutoExposureCpu::RenderEvmap(ae::AeParams& params, const CrvImg_BeISP_StaticData_t& s,
                                    const CrvImg_BeISP_DynamicData_t& d) {
  aError e = AutoExposureBase::RenderEvmap(params, s, d);
  if (e.code_ != kOk) {
    LLOGE << "vxc: " << e;
    return e;
  }
  std::vector<TkAlgoBuffer> inputs;
  inputs.emplace_back(MAT, any(evmaps_[1]));
  inputs.emplace_back(MAT, any(evmaps_[0]));
  TkAlgoBuffer output;
  if (evmap_render_ == nullptr) {
    evmap_render_ = std::make_shared<Fisheye2PlaneRender>();
    e = evmap_render_->Open(CPU, BIT_16, GRAY);
    if (e.code_ != kOk) {
      LLOGE << "vxc: " << e;
      return e;
    }
  }
  (void)evmap_render_->UpdateParam(render_param_, fisheye_maps_);
  e = evmap_render_->RenderWindow(inputs, &output);
  if (e.code_ != kOk) {
    LLOGE << "vxc: " << e;
    return e;
  }
  params.ev_map_ = any_cast<cv::Mat>(output.GetBuffer());
  return aError(kOk, "", "vxc");
}

aError AutoExposureCpu::DebugFaceROI(const cv::Mat& image, std::vector<ae::FaceParam>&) {
  cv::Mat canvas = image;
  cv::putText(canvas, std::to_string(frame_idx_), cv::Point(image.cols / 2, 100), 0, 1.5, cv::Scalar(0, 255, 0), 2, 8);
  for (const auto& [id, track] : tracker_.GetTracks()) {
    if (!face_valid_map_[id]) continue;
    const cv::Rect b = track.GetStateAsBbox();
    cv::rectangle(canvas, cv::Point(b.x, b.y), cv::Point(b.x + b.width, b.y + b.height), cv::Scalar(255, 0, 0), 1, 8);
    cv::putText(canvas, std::to_string(id), cv::Point(b.x, b.y - 10), 0, 1, cv::Scalar(0, 255, 255), 2, 8);
  }
  return aError(kOk, "", "vxc");
}

aError AutoExposureCpu::Process(const cv::Mat& in, cv::Mat& out, ae::AeParams& params) {
  std::lock_guard<std::mutex> lock(mutex_);
  TimeLogger timer(__FILE__, "Process", enable_perf_log);
  compute_name_ = "cpu";
  aError e = ConvertImageFormat(in, pixel_format_, BGR24, src_bgr_, false, color_range_, yuv_enc_);
  if (e.code_ != kOk) {
    LLOGE << "vxc: " << e;
    return e;
  }
  e = ResetProcSize(src_bgr_.cols, src_bgr_.rows);
  if (e.code_ != kOk) {
    LLOGE << "vxc: " << e;
    return e;
  }
  AlgoLog("========> Frame: %lu", static_cast<unsigned long>(frame_idx_));
  (void)InitGlmParams(params);
  CrvImg_BeISP_StaticData_t s;
  CrvImg_BeISP_DynamicData_t d;
  float ev = 0;
  e = ParseAeParams(params, s, d, ev);
  if (e.code_ != kOk) {
    LLOGE << "vxc: " << e;
    return e;
  }
  timer.Mark("ParseAeParams");
  if (ev == 0) {
    if (param_->algo_log_enable != 0) LLOGI << "ev is zero, please check!";
    out = in.clone();
    frame_idx_ += 1;
    return aError(kOk, "", "vxc");
  }
  cv::Mat l;
  if (ev_map_enable_) {
    (void)RenderEvmap(params, s, d);
    if (HasData(params.ev_map_)) {
      if (params.ev_map_.type() == CV_8UC4) {
        ReinterpretCVMat<CV_16UC2>(params.ev_map_).convertTo(l, CV_16U, 0.0625009536743164);
      } else if (params.ev_map_.depth() == CV_16U) {
        params.ev_map_.convertTo(l, CV_16U, 0.0625009536743164);
      }
    }
    timer.Mark("RenderEvmap");
  }
  (void)GetValidFaceRois(params.faces_, ev);
  (void)GetFaceImages(src_bgr_, BGR24);
  timer.Mark("CalcuFaceRoi");
  cv::Mat half, stats;
  cv::resize(src_bgr_, half, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
  cv::resize(half, stats, cv::Size(64, 64), 0, 0, cv::INTER_LINEAR);
  (void)CalcuGlobalCurves(stats, BGR24, l, ev, ae_curve_, tone_curve_);
  timer.Mark("CalcuGlobalCurves");

  cv::Mat mixed;
  if (param_->tonecurve.enable != 0) {
    mixed = CurveMix(CurveMix(gamma_curve_, tone_curve_, 0), inv_gamma_curve_, 0);
    const double a = 2 * std::atan(std::tan(params.h_fov_cam_ * 0.5) * params.aspect_);
    const double fov_d = (a + 2 * std::asin(std::clamp(params.proj_distance_ * std::sin(a * 0.5), -1.0, 1.0))) *
                         57.29577951308232;
    const int fov = std::isfinite(fov_d) ? static_cast<int>(fov_d) : 0;
    mixed = CurveMix(ae_curve_, mixed, fov);
    timer.Mark("MixCurves");
    if (param_->tonecurve.BP_enable != 0 || param_->gamma_adjust_enable != 0) {
      (void)CalcuGammaCurves(tone_curve_, out_gamma_curve_);
    }
  } else {
    mixed = ae_curve_.clone();
  }

  cv::Mat w;
  src_bgr_.convertTo(w, CV_16U, 256);
  w = ApplyLUT16(w, inv_gamma_curve_);
  timer.Mark("ApplyInvGamma");
  if (awb_enable_) {
    float r = 1.0f, b = 1.0f;
    (void)CalcuAwbGain(src_bgr_, BGR24, &d, r, b, grw_rg_, grw_bg_, tg_rg_, tg_bg_, sky_cnt_);
    timer.Mark("CalcuAwbGain");
    const float gr = held_wb_gains_[0] > 0 ? held_wb_gains_[0] : r;
    const float gb = held_wb_gains_[1] > 0 ? held_wb_gains_[1] : b;
    AwbBeWbgainApply(w, gr, gb, w, 0);
    if (delay_apply_) {
      held_wb_gains_[0] = r;
      held_wb_gains_[1] = b;
    }
    timer.Mark("ApplyAwb");
    char wb_line[64];
    std::snprintf(wb_line, sizeof(wb_line), "final wb: %.3f %.3f", gr, gb);
    LLOGI << "[ALGO]" << wb_line;
  }
  const cv::Mat c = HasData(held_curve_) ? held_curve_ : mixed;
  if (reverse_src_evmap_ && HasData(l)) {
    (void)LeProcess(w, l, w, 1);
    timer.Mark("ReverseSrcEvmap");
  }
  e = LeProcess(w, BGR24, c, w, !global_face_ae_);
  if (HasData(c)) {
    const cv::Mat c16 = c.isContinuous() ? c : c.clone();
    const uint16_t* q = c16.ptr<uint16_t>(0);
    AlgoLog("[final curve] in : %d  %d  %d  %d  %d  %d  %d  %d  %d  %d  %d", 0, 25, 50, 75, 100, 125, 150, 175, 200,
            225, 250);
    AlgoLog("[final curve] out: %d  %d  %d  %d  %d  %d  %d  %d  %d  %d  %d", q[0] / 257, q[25] / 257, q[50] / 257,
            q[75] / 257, q[100] / 257, q[125] / 257, q[150] / 257, q[175] / 257, q[200] / 257, q[225] / 257,
            q[250] / 257);
  } else {
    AlgoLog("mixed_curve empty!");
  }
  timer.Mark("ApplyAeCurve");
  if (e.code_ != kOk) {
    LLOGE << "vxc: " << e;
    return e;
  }
  if (delay_apply_) held_curve_ = mixed.clone();
  timer.Mark("ApplyAe");
  w = ApplyLUT16(w, out_gamma_curve_);
  cv::Mat w8;
  w.convertTo(w8, CV_8U, 0.00390625);
  timer.Mark("ApplyGamma");
  e = ConvertImageFormat(w8, BGR24, pixel_format_, out, true, color_range_, yuv_enc_);
  if (e.code_ != kOk) {
    LLOGE << "vxc: " << e;
    return e;
  }
  frame_idx_ += 1;
  if (param_->algo_log_enable != 0) {
    AlgoLog("global_info: src_mean:%.3f-->res_mean:%.3f", CpuGreyMean(in), CpuGreyMean(out));
    origin_v3::log_print(static_cast<int>(frame_idx_));
  }
  return aError(kOk, "", "vxc");
}

}  // namespace vxc
