#include "lighttrack/light_tracker.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "lighttrack/light_track.h"
#include "lighttrack/ios/coreml_light_tracker.h"
#include "lighttrack/mnn/mnn_light_tracker.h"
#include "tracking_input.h"
#include "trackerv2/algorithm_param.h"
#include "util/feature_map.h"
#include "util/model_interact.h"
#include "util/tools/log_guard.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxt {

namespace {

// Nearest integer, halves to even when within 1e-5 of a half.
int RoundCorner(float v) {
  const double fl = std::floor(static_cast<double>(v));
  const double f = v - fl;
  if (std::fabs(0.5 - f) < 1e-5) {
    const long long lo = static_cast<long long>(fl);
    return static_cast<int>(lo % 2 == 0 ? lo : lo + 1);
  }
  return static_cast<int>(std::lround(v));
}

cv::Size FirstInputSize(const vxa::util::ModelInfo& info) {
  if (info.input_shapes.empty() || info.input_shapes[0].size() < 4) return cv::Size();
  return cv::Size(info.input_shapes[0][3], info.input_shapes[0][2]);
}

}  // namespace

cv::Mat GetSearchPatch(cv::Mat image, const cv::Rect_<double>& box, const int& crop_size, const int& model_size,
                       const cv::Scalar& pad) {
  const float cx = static_cast<float>(box.x + 0.5 * box.width);
  const float cy = static_cast<float>(box.y + 0.5 * box.height);
  const float c = static_cast<float>((crop_size + 1) * 0.5);
  const int xmin = RoundCorner(cx - c), ymin = RoundCorner(cy - c);
  const int xmax = xmin + crop_size - 1, ymax = ymin + crop_size - 1;
  const int left = std::max(0, -xmin), top = std::max(0, -ymin);
  const int right = std::max(0, xmax - image.cols + 1), bottom = std::max(0, ymax - image.rows + 1);
  cv::Mat work = image;
  if (xmin < 0 || ymin < 0 || xmax >= image.cols || ymax >= image.rows) {
    cv::copyMakeBorder(image, work, top, bottom, left, right, cv::BORDER_CONSTANT, pad);
  }
  cv::Mat out;
  cv::resize(work(cv::Rect(xmin + left, ymin + top, crop_size, crop_size)), out, cv::Size(model_size, model_size), 0,
             0, cv::INTER_LINEAR);
  return out;
}

LightTrackerImpl::LightTrackerImpl(const LightTrackerConfig& config) : config_(config) {
  vxa::log_util::LogGuard guard("light_tracker", &status_);
  if (!Checked()) return;
  if (config_.engine_type == vxa::kAIEngineCoreML) {
    backend_ = std::make_shared<CoremlLightTracker>(config_);
  } else if (config_.engine_type == vxa::kAIEngineMNN) {
    backend_ = std::make_shared<MNNLightTracker>(config_);
  }
  if (!backend_) {
    VXA_LOGE("LightTrackerImpl::LightTrackerImpl create tracker failed");
    status_ = kAlgorithmInvalidInput;
    return;
  }
  status_ = backend_->IsOpen();
}

LightTrackerImpl::LightTrackerImpl(const LightTrackerConfig& config, std::shared_ptr<LightTrack> backend)
    : config_(config) {
  vxa::log_util::LogGuard guard("light_tracker", &status_);
  if (!Checked()) return;
  backend_ = std::move(backend);
  if (!backend_) {
    VXA_LOGE("LightTrackerImpl::LightTrackerImpl create tracker failed");
    status_ = kAlgorithmInvalidInput;
    return;
  }
  status_ = backend_->IsOpen();
}

bool LightTrackerImpl::Checked() {
  const auto engine = static_cast<vxa::AIEngineType>(config_.engine_type);
  const std::pair<const std::string*, int> models[] = {{&config_.template_model, config_.template_model_id},
                                                       {&config_.search_model, config_.search_model_id},
                                                       {&config_.head_model, config_.head_model_id}};
  for (const auto& m : models) {
    if (m.second != 0 && vxa::Check(*m.first, static_cast<vxa::ModelID>(m.second), engine) != 0) {
      VXA_LOGE("model check failed");
      status_ = kAlgorithmModelCheckFailed;
      return false;
    }
  }
  if (config_.stride <= 0 || config_.search_size <= 0) {
    status_ = kAlgorithmInvalidInput;
    return false;
  }
  const int n = static_cast<int>(std::round(static_cast<double>(config_.search_size) / config_.stride));
  cv::Mat h(1, n, CV_32F);
  for (int i = 0; i < n; ++i) {
    h.at<float>(0, i) = n > 1 ? static_cast<float>(0.5 * (1.0 - std::cos(6.283185307179586 * i / (n - 1)))) : 0.0f;
  }
  window_ = h.t() * h;
  return true;
}

void LightTrackerImpl::UpdateCtxSize() {
  const float w = target_size_.x, h = target_size_.y;
  const float ctx = (w + h) * config_.context_amount;
  context_size_ = std::sqrt((w + ctx) * (h + ctx));
  model_scale_ = static_cast<float>(config_.template_size) / context_size_;
  const float pad = static_cast<float>((config_.search_size - config_.template_size) * 0.5) / model_scale_;
  search_crop_size_ = static_cast<int>(std::round(context_size_ + 2 * pad));
}

int LightTrackerImpl::Init(const cv::Mat& image, const cv::Rect_<double>& box) {
  if (status_ != 0) return status_;
  if (box.width + box.height < 10) {
    VXA_LOGE("object bbox is too small");
    return kAlgorithmBoxOutside;
  }
  target_size_ = cv::Point2f(static_cast<float>(box.width), static_cast<float>(box.height));
  UpdateCtxSize();
  pad_color_ = cv::mean(image);
  return CreateTemplate(image, box);
}

int LightTrackerImpl::CreateTemplate(const cv::Mat& image, const cv::Rect_<double>& box) {
  const int wi = static_cast<int>(static_cast<float>(box.width));
  const int hi = static_cast<int>(static_cast<float>(box.height));
  const float ctx = static_cast<float>(wi + hi) * config_.context_amount;
  const int side = static_cast<int>(std::round(std::sqrt((wi + ctx) * (hi + ctx))));
  const cv::Mat crop = GetSearchPatch(image, box, side, config_.template_size, pad_color_);
  cv::Mat x;
  const int rc = vxa::GeneralModelPreprocess(crop, FirstInputSize(config_.template_info), x, config_.planar_input,
                                             1.0f, config_.mean, config_.norm, config_.swap_rb);
  if (rc != 0) return rc;
  return backend_->CreateTemplate(x);
}

int LightTrackerImpl::Update(const cv::Mat& image, const cv::Rect_<double>& box, cv::Rect_<double>& result,
                             float& score) {
  if (status_ != 0) return status_;
  if (box.x < 0 || box.y < 0 || box.x > image.cols || box.y > image.rows || box.width <= 0 ||
      box.width > image.cols || box.height <= 0 || box.height > image.rows) {
    VXA_LOGE("invalid input box.");
    return kAlgorithmBoxOutside;
  }
  target_size_ = cv::Point2f(static_cast<float>(box.width), static_cast<float>(box.height));
  UpdateCtxSize();
  const cv::Mat crop = GetSearchPatch(image, box, search_crop_size_, config_.search_size, pad_color_);
  cv::Mat blob;
  if (vxa::GeneralModelPreprocess(crop, FirstInputSize(config_.search_info), blob, config_.planar_input, 1.0f,
                                  config_.mean, config_.norm, config_.swap_rb) != 0) {
    return 26;
  }
  cv::Size_<int> map;
  std::vector<float> cls;
  std::vector<std::vector<float>> reg;
  int code = backend_->RunInference(blob, map, cls, reg);
  const size_t n = static_cast<size_t>(std::max(map.width, 0)) * std::max(map.height, 0);
  if (code == 0 && (n == 0 || cls.size() != n || reg.size() != 4 || map.width != window_.cols ||
                    map.height != window_.rows)) {
    code = kLightRunFailed;
  }
  for (size_t k = 0; code == 0 && k < reg.size(); ++k) {
    if (reg[k].size() != n) code = kLightRunFailed;
  }
  if (code != 0) {
    conf_map_.clear();
    return code;
  }
  int positives = 0;
  float sum = 0;
  for (float v : cls) {
    if (v > 0) {
      ++positives;
      sum += v;
    }
  }
  conf_map_ = cls;
  for (float& v : cls) v = 1.0f / (1.0f + std::exp(-v));
  for (int r = 0; r < map.height; ++r) {
    for (int c = 0; c < map.width; ++c) {
      const size_t i = static_cast<size_t>(r) * map.width + c;
      const float gx = (c + config_.grid_offset) * config_.stride, gy = (r + config_.grid_offset) * config_.stride;
      reg[0][i] = gx - reg[0][i];
      reg[1][i] = gy - reg[1][i];
      reg[2][i] = gx + reg[2][i];
      reg[3][i] = gy + reg[3][i];
    }
  }
  const float tw = static_cast<float>(box.width * model_scale_), th = static_cast<float>(box.height * model_scale_);
  const float tp = (tw + th) * 0.5f;
  const float st = std::sqrt((tw + tp) * (th + tp));
  const double rt = box.width / box.height;
  std::vector<float> penalty(n), pscore(n);
  const float* win = window_.ptr<float>();
  for (size_t i = 0; i < n; ++i) {
    const float wi = reg[2][i] - reg[0][i], hi = reg[3][i] - reg[1][i];
    const float p = (wi + hi) * 0.5f;
    const float s = std::sqrt((wi + p) * (hi + p)) / st;
    const float sc = std::max(s, 1 / s);
    const float q = static_cast<float>(rt / static_cast<double>(wi / hi));
    const float rc = std::max(q, 1 / q);
    penalty[i] = std::exp((1 - rc * sc) * config_.penalty_k);
    pscore[i] = penalty[i] * cls[i] * (1 - config_.window_influence) + win[i] * config_.window_influence;
  }
  const size_t best = static_cast<size_t>(std::max_element(pscore.begin(), pscore.end()) - pscore.begin());
  const float lr = penalty[best] * cls[best] * config_.lr;
  const float pw = (reg[2][best] - reg[0][best]) / model_scale_, ph = (reg[3][best] - reg[1][best]) / model_scale_;
  const float tw0 = target_size_.x, th0 = target_size_.y;
  const float aw = lr * pw + (1 - lr) * tw0, ah = lr * ph + (1 - lr) * th0;
  const float new_w = std::max(lr * aw + (1 - lr) * tw0, 10.0f);
  const float new_h = std::max(lr * ah + (1 - lr) * th0, 10.0f);
  target_size_ = cv::Point2f(new_w, new_h);
  const float dx = (reg[0][best] + reg[2][best] - config_.search_size) * 0.5f / model_scale_;
  const float dy = (reg[1][best] + reg[3][best] - config_.search_size) * 0.5f / model_scale_;
  const float cx = static_cast<float>(box.x + 0.5 * box.width + dx);
  const float cy = static_cast<float>(box.y + 0.5 * box.height + dy);
  float x = cx - 0.5f * new_w, y = cy - 0.5f * new_h;
  x = std::min(std::max(x, 0.0f), static_cast<float>(image.cols) - 10);
  y = std::min(std::max(y, 0.0f), static_cast<float>(image.rows) - 10);
  const cv::Rect_<double> r = cv::Rect_<double>(x, y, new_w, new_h) & cv::Rect_<double>(0, 0, image.cols, image.rows);
  // A prediction that does not overlap the image (or is not finite) is a
  // failed step, not an empty box reported as a success.
  if (!(r.width > 0 && r.height > 0)) {
    VXA_LOGE("the predicted box lies outside the image");
    return kAlgorithmBoxOutside;
  }
  result = r;
  score = static_cast<float>(static_cast<double>(sum) / (static_cast<double>(positives) + 1e-5));
  return 0;
}

int ReadHeadOutputs(const std::shared_ptr<vxa::FeatureMap<float>>& score,
                    const std::shared_ptr<vxa::FeatureMap<float>>& box, cv::Size_<int>& map_size,
                    std::vector<float>& cls, std::vector<std::vector<float>>& reg) {
  const auto& c = score;
  const auto& r = box;
  if (!c || !r || c->Width() <= 0 || c->Height() <= 0 || c->Channel() != 1 || r->Channel() != 4 ||
      r->Width() != c->Width() || r->Height() != c->Height() || c->ElementSize() != c->Width() * c->Height() ||
      r->ElementSize() != 4 * c->ElementSize()) {
    VXA_LOGE("the head model's outputs are not one score and four box planes over one grid\n");
    return kLightRunFailed;
  }
  cls.assign(c->Ptr(), c->Ptr() + c->ElementSize());
  const int m = r->ElementSize() / 4;
  reg.resize(4);
  for (int k = 0; k < 4; ++k) reg[k].assign(r->Ptr() + k * m, r->Ptr() + (k + 1) * m);
  map_size = cv::Size_<int>(c->Width(), c->Height());
  return 0;
}

LightTracker::LightTracker() : ImplTrackerAlgorithm("LightTracker") {}
LightTracker::~LightTracker() = default;

int LightTracker::ReadParam(const vxt::AlgorithmParam& param) {
  config_.template_model = param.light_template_model;
  config_.search_model = param.light_search_model;
  config_.head_model = param.light_head_model;
  config_.tracker_name = param.light_tracker_name;
  config_.template_model_id = param.light_template_model_id;
  config_.search_model_id = param.light_search_model_id;
  config_.head_model_id = param.light_head_model_id;
  config_.engine_type = static_cast<vxa::AIEngineType>(param.light_engine_type);
  config_.lr = param.light_lr;
  config_.penalty_k = param.light_penalty_k;
  config_.window_influence = param.light_window_influence;
  if (param.light_engine_type == 3) {
    for (int i = 0; i < 3; ++i) config_.engine_options[i] = param.light_engine_options[i];
  }
  config_.SetModelInfo(param.light_model_name);
  impl_ = std::make_shared<LightTrackerImpl>(config_);
  return impl_->status();
}

}  // namespace vxt
