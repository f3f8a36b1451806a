#include "origin_v3/crvimg_facestatis.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "llog/llog.h"

namespace vxc {
namespace origin_v3 {

namespace {

void FlAlgoLog(const crvimg_param_t* param, const char* format, ...) __attribute__((format(printf, 2, 3)));
void FlAlgoLog(const crvimg_param_t* param, const char* format, ...) {
  if (param->algo_log_enable == 0) return;
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  LLOGI << "[ALGO]" << text;
}

// Clamped piecewise-linear lookup of v over ascending knots x.
template <typename X, typename Y>
double FlKnot(double v, const X* x, const Y* y, int n) {
  if (v <= x[0]) return y[0];
  if (v >= x[n - 1]) return y[n - 1];
  int i = 1;
  while (i < n - 1 && !(v <= x[i])) ++i;
  return y[i - 1] + (v - x[i - 1]) * (static_cast<double>(y[i]) - y[i - 1]) / (static_cast<double>(x[i]) - x[i - 1]);
}

// Index i (1..n-1) and the weight of entry i-1 on one axis of a bilinear
// lookup, in single precision.
template <typename X>
void FlAxis(float v, const X* x, int n, int& i, float& a) {
  if (v <= static_cast<float>(x[0])) {
    i = 1;
    a = 1.0f;
    return;
  }
  if (v >= static_cast<float>(x[n - 1])) {
    i = n - 1;
    a = 0.0f;
    return;
  }
  i = 1;
  while (i < n - 1 && !(v <= static_cast<float>(x[i]))) ++i;
  a = (static_cast<float>(x[i]) - v) / (static_cast<float>(x[i]) - static_cast<float>(x[i - 1]));
  if (!(a > 0.0f)) a = 0.0f;
  if (a > 1.0f) a = 1.0f;
}

double FlBilinear(const crvimg_param_t* param, const float table[9][9], double lv, double face, float* low_out,
                  float* high_out) {
  int i = 1, j = 1;
  float a = 1.0f, c = 1.0f;
  FlAxis(static_cast<float>(lv), param->faceluma.lv_thr, 9, i, a);
  FlAxis(static_cast<float>(face), param->faceluma.face_luma_val, 9, j, c);
  const float low = a * table[i - 1][j - 1] + (1.0f - a) * table[i][j - 1];
  const float high = a * table[i - 1][j] + (1.0f - a) * table[i][j];
  if (low_out) *low_out = low;
  if (high_out) *high_out = high;
  return static_cast<double>(c * low + (1.0f - c) * high);
}

}  // namespace

double FaceLuma::Target_Calc(crvimg_param_t* param, double lv) {
  const auto& fl = param->faceluma;
  float target, weight;
  if (lv <= fl.lv_thr[0]) {
    target = fl.luma_target[0];
    weight = fl.lv_weight[0];
  } else if (lv >= fl.lv_thr[8]) {
    target = fl.luma_target[8];
    weight = fl.lv_weight[8];
  } else {
    int i = 1;
    while (i < 8 && !(lv <= fl.lv_thr[i])) ++i;
    const double frac = (lv - fl.lv_thr[i - 1]) / static_cast<double>(static_cast<int>(fl.lv_thr[i]) - fl.lv_thr[i - 1]);
    target = static_cast<float>(fl.luma_target[i - 1] +
                                frac * (static_cast<int>(fl.luma_target[i]) - static_cast<int>(fl.luma_target[i - 1])));
    weight = static_cast<float>(fl.lv_weight[i - 1] + frac * (static_cast<double>(fl.lv_weight[i]) - fl.lv_weight[i - 1]));
  }
  luma_lv_weight_ = weight;
  target_ = static_cast<double>(target);
  return target_;
}

double FaceLuma::Statis_Calc(crvimg_param_t* param, cv::Mat face) {
  double sum = 0.0, count = 0.0;
  if (face.type() == CV_8UC1 && face.rows >= 16 && face.cols >= 16) {
    for (int c = 0; c < 16; ++c)
      for (int r = 0; r < 16; ++r) {
        if (param->faceluma.grid_weight[c][r] == 0) continue;
        sum += face.at<uint8_t>(r, c);
        count += 1.0;
      }
  }
  if (count == 0.0) {
    count = 1.0;
    FlAlgoLog(param, "%s weight not valid!", "Statis_Calc");
  }
  const double mean = sum / count;
  if (mean <= 1.0) FlAlgoLog(param, "Face Luma err! ");
  return mean;
}

double FaceLuma::Weight_Calc(crvimg_param_t* param, float x, float y, float w, float h, unsigned char, double,
                             double face_ratio, double& blend) {
  const auto& fl = param->faceluma;
  const float cx = x + 0.5f * w;
  const float cy = y + 0.5f * h;
  const double d = std::sqrt(static_cast<double>(cx - 0.5f) * (cx - 0.5f) + static_cast<double>(cy - 0.5f) * (cy - 0.5f));
  const double dis_wg = FlKnot(d, fl.dis_thr, fl.dis_weight, 4);
  const float area = w * h;
  const double area_wg = FlKnot(area, fl.area_thr, fl.area_weight, 4);
  const float scene = static_cast<float>(1.0 / face_ratio);
  float scene_wg, blend_scale;
  if (scene <= fl.scene_ratio_thr[0]) {
    scene_wg = fl.scene_weight[0];
    blend_scale = fl.blend_weight_scale[0];
  } else if (scene >= fl.scene_ratio_thr[7]) {
    scene_wg = fl.scene_weight[7];
    blend_scale = fl.blend_weight_scale[7];
  } else {
    int i = 1;
    while (i < 7 && !(scene <= fl.scene_ratio_thr[i])) ++i;
    const float t = (scene - fl.scene_ratio_thr[i - 1]) / (fl.scene_ratio_thr[i] - fl.scene_ratio_thr[i - 1]);
    scene_wg = fl.scene_weight[i - 1] + t * (fl.scene_weight[i] - fl.scene_weight[i - 1]);
    blend_scale = fl.blend_weight_scale[i - 1] + t * (fl.blend_weight_scale[i] - fl.blend_weight_scale[i - 1]);
  }
  double cb = blend_scale * (dis_wg * area_wg);
  if (cb < fl.curve_blend_weight_min) cb = fl.curve_blend_weight_min;
  if (cb > fl.curve_blend_weight_max) cb = fl.curve_blend_weight_max;
  blend = cb;
  double weight = dis_wg * area_wg * scene_wg * luma_lv_weight_;
  weight = std::min(1.0, std::max(0.0, weight));
  FlAlgoLog(param, "wg%.3f, area-wg%.3f, dis-wg%.3f scene-wg[%.3f]%.3f luma_lv_weight:%.3f", weight, area_wg, dis_wg,
            static_cast<double>(scene), static_cast<double>(scene_wg), static_cast<double>(luma_lv_weight_));
  return weight;
}

double FaceLuma::Curve_Blend_Calc(crvimg_param_t* param, double lv, double face_level, unsigned char table) {
  float low = 0.0f, high = 0.0f;
  const double r = FlBilinear(param,
                              table ? param->faceluma.face_curve_blend_ratio : param->faceluma.face_curve_blend_curve_ratio,
                              lv, face_level, &low, &high);
  FlAlgoLog(param, "blend_ratio_l: %.3f, blend_ratio_h: %.3f", static_cast<double>(low), static_cast<double>(high));
  return r;
}

double FaceLuma::BlendRatio_Calc(crvimg_param_t* param, double lv_index, double face_y_ave, unsigned char kind) {
  return FlBilinear(param, kind ? param->faceluma.face_ae_ratio : param->faceluma.face_tone_ratio, lv_index, face_y_ave,
                    nullptr, nullptr);
}

double FaceLuma::Ratio_Mix(crvimg_param_t* param, double global_ratio, double face_ratio, float x, float y, float w,
                           float h, unsigned char) {
  FlAlgoLog(param, "FaceAe-");
  double blend = 0.0;
  const double wg = Weight_Calc(param, x, y, w, h, 0, 0.0, face_ratio, blend);
  const double mixed = global_ratio + (face_ratio - global_ratio) * wg;
  FlAlgoLog(param, "tg:%.2f ratio:%.2f, ratio_global:%.2f->%.2f", target_, face_ratio, global_ratio, mixed);
  return mixed;
}

}  // namespace origin_v3
}  // namespace vxc
