/*
 * Follows one target with two networks: Init turns the target's surroundings into a kernel, and
 * each Update searches a wider crop around the previous box with that kernel. Build prepares the
 * window and the crop and normalisation settings, and its failures stay in a status that Init and
 * Update return at once. GetExtendCrop records the origin and scale of the crop it cuts, and
 * Update needs both to turn network coordinates into image pixels. Update does not renew the
 * kernel, so the target's look stays that of the last successful Init.
 */
#include "feartrack/fear_tracker_impl.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "feartrack/base_fear_track.h"
#include "feartrack/ios/coreml_fear_tracker.h"
#include "feartrack/mnn/mnn_fear_tracker.h"
#include "util/model_interact.h"
#include "util/tools/log_guard.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxt {

namespace {

// The tests compare these codes as plain numbers, so changing a value changes what callers see.
constexpr int kFearBadBox = 39;
constexpr int kFearPreprocessFailed = 26;
constexpr int kFearUnusable = 34;
constexpr int kFearModelCheckFailed = 500;

cv::Size InputSize(const std::shared_ptr<vxa::util::ModelDescription>& d, size_t index) {
  const auto& shapes = d->GetModelInfo().input_shapes;
  // Shapes are N x C x H x W, so the width is entry 3 and the height entry 2. A missing or shorter
  // shape gives an empty size.
  if (index >= shapes.size() || shapes[index].size() < 4) return cv::Size();
  return cv::Size(shapes[index][3], shapes[index][2]);
}

}  // namespace

FearTrackerImpl::FearTrackerImpl(const FearTrackerConfig& config, vxa::AIEngineType engine) : config_(config) {
  vxa::log_util::LogGuard guard("fear_tracker", &status_);
  std::shared_ptr<BaseFearTrack> backend;
  // Build comes first so that a failed model check or unusable setting stops before either network
  // is opened.
  Build();
  if (status_ != 0) return;
  // The back end follows the `engine` argument, while the model checks in Build read
  // config_.engine_type; ReadParam passes the same value for both. Any other engine leaves
  // `backend` null and ends in kFearUnusable.
  if (engine == vxa::kAIEngineCoreML) {
    backend = std::make_shared<CoremlFearTrack>(config_);
  } else if (engine == vxa::kAIEngineMNN) {
    backend = std::make_shared<MNNFearTrack>(config_);
  }
  if (!backend) {
    VXA_LOGE("FearTrackerImpl::FearTrackerImpl create tracker failed\n");
    status_ = kFearUnusable;
    return;
  }
  backend_ = backend;
  status_ = backend_->IsOpen();
}

FearTrackerImpl::FearTrackerImpl(const FearTrackerConfig& config, std::shared_ptr<BaseFearTrack> backend)
    : config_(config) {
  vxa::log_util::LogGuard guard("fear_tracker", &status_);
  // The settings are judged here too, so a working back end does not make up for a missing
  // description or a zero stride.
  Build();
  if (status_ != 0) return;
  if (!backend) {
    VXA_LOGE("FearTrackerImpl::FearTrackerImpl create tracker failed\n");
    status_ = kFearUnusable;
    return;
  }
  backend_ = std::move(backend);
  status_ = backend_->IsOpen();
}

void FearTrackerImpl::Build() {
  // 0.2f widened to double is slightly more than 0.2, and crop edges are cut to whole pixels, so
  // the difference can move an edge. With x = 100 and width 50 the left edge is just under 90 and
  // the copy starts at column 89; a double 0.2 would start it at 90.
  const double context = static_cast<double>(0.2f);
  template_context_ = {context, context, context, context};
  search_context_ = {2.0, 2.0, 2.0, 2.0};
  mean_ = {0.485f, 0.456f, 0.406f};
  // These are reciprocals of the deviations. Together with the 1/255 scale, a first-channel value
  // of 255 becomes (1 - 0.485) / 0.229, about 2.25.
  norm_ = {1.0f / 0.229f, 1.0f / 0.224f, 1.0f / 0.225f};
  status_ = 0;
  // An id of 0 skips the check for that model.
  if (config_.template_model_id != 0 &&
      vxa::Check(config_.template_model, static_cast<vxa::ModelID>(config_.template_model_id), static_cast<vxa::AIEngineType>(config_.engine_type)) != 0) {
    VXA_LOGE("model check failed\n");
    status_ = kFearModelCheckFailed;
    return;
  }
  if (config_.track_model_id != 0 &&
      vxa::Check(config_.track_model, static_cast<vxa::ModelID>(config_.track_model_id), static_cast<vxa::AIEngineType>(config_.engine_type)) != 0) {
    VXA_LOGE("model check failed\n");
    status_ = kFearModelCheckFailed;
    return;
  }
  // The stride is divided by below, the search size divides the crop scale, and InputSize
  // dereferences the descriptions.
  if (config_.stride <= 0 || config_.search_size <= 0 || !config_.template_description ||
      !config_.search_description) {
    status_ = kFearUnusable;
    return;
  }
  // One window cell per score cell: 256 / 16 gives 16. Update refuses a grid of any other size, so
  // stride and search size must fit the search network.
  const int n = static_cast<int>(std::round(static_cast<double>(config_.search_size) / config_.stride));
  cv::Mat h(1, n, CV_32F);
  for (int i = 0; i < n; ++i) {
    // A Hann curve: 0 at both ends and, for n = 16, about 0.989 at i = 7 and 8. A single cell gets
    // 0 because n - 1 would be a zero divisor.
    h.at<float>(0, i) = n > 1 ? static_cast<float>(0.5 * (1.0 - std::cos(2.0 * CV_PI * i / (n - 1)))) : 0.0f;
  }
  // The outer product gives an n x n window whose cell (r, c) is h[r] * h[c], highest in the
  // middle, where the previous box is centred.
  window_ = h.t() * h;
}

int FearTrackerImpl::Init(const cv::Mat& image, const cv::Rect_<double>& box) {
  if (status_ != 0) return status_;
  // The limit is on the sum of the sides: 5 x 4.5 is refused and 5 x 5 passes.
  if (box.width + box.height < 10) {
    VXA_LOGE("object bbox is too small\n");
    return kFearBadBox;
  }
  // Set before the template is cut, since that crop already pads with it. Later search crops keep
  // using this colour, not the mean of their own frame.
  pad_color_ = cv::mean(image);
  return CreateTemplate(image, box);
}

int FearTrackerImpl::CreateTemplate(const cv::Mat& image, const cv::Rect_<double>& box) {
  const cv::Mat crop = GetExtendCrop(image, box, config_.template_size, template_context_, pad_color_);
  cv::Mat blob;
  const int rc = vxa::GeneralModelPreprocess(crop, InputSize(config_.template_description, 0), blob, true,
                                             1.0f / 255.0f, mean_, norm_, false);
  if (rc != 0) return rc;
  cv::Mat kernel;
  const int run = backend_->RunTemplate(blob, kernel);
  if (run != 0) return run;
  // The back end fills a local Mat, so a failed template step keeps the earlier kernel.
  template_kernel_ = kernel;
  return 0;
}

// Cuts the box plus its context, given as fractions of the box for left, top, right and bottom,
// pads what lies outside the image and stretches the result to a square. Box (100, 60, 50, 40)
// with context 2 in a 320 x 240 image starts at (0, -20) and spans 250 x 200: 180 rows are copied
// and 20 padded above.
cv::Mat FearTrackerImpl::GetExtendCrop(const cv::Mat& image, const cv::Rect_<double>& box, int size,
                                       const std::vector<double>& context, const cv::Scalar& pad) {
  const double x0 = box.x - context[0] * box.width, y0 = box.y - context[1] * box.height;
  const double cw = (1 + context[0] + context[2]) * box.width, ch = (1 + context[1] + context[3]) * box.height;
  // Each axis has its own scale because the square does not keep the box's aspect: 250 x 200
  // pixels over 256 give about 0.977 and 0.781.
  crop_scale_ = cv::Point2f(static_cast<float>(cw / config_.search_size), static_cast<float>(ch / config_.search_size));
  crop_origin_ = cv::Point(static_cast<int>(x0), static_cast<int>(y0));
  const int left = static_cast<int>(std::ceil(std::max(-x0, 0.0)));
  const int top = static_cast<int>(std::ceil(std::max(-y0, 0.0)));
  const int right = static_cast<int>(std::ceil(std::max(x0 + cw - image.cols, 0.0)));
  const int bottom = static_cast<int>(std::ceil(std::max(y0 + ch - image.rows, 0.0)));
  cv::Rect inside(static_cast<int>(left + x0), static_cast<int>(top + y0), static_cast<int>(cw - (left + right)),
                  static_cast<int>(ch - (top + bottom)));
  // The clip keeps the rectangle within the image; image(inside) throws on one that reaches past
  // it.
  inside &= cv::Rect(0, 0, image.cols, image.rows);
  cv::Mat padded;
  if (inside.area() > 0) {
    cv::copyMakeBorder(image(inside), padded, top, bottom, left, right, cv::BORDER_CONSTANT, pad);
  } else {
    // No overlap with the image gives plain padding, at least one pixel each way because resize
    // rejects an empty source.
    padded = cv::Mat(std::max(1, static_cast<int>(ch)), std::max(1, static_cast<int>(cw)), image.type(), pad);
  }
  cv::Mat out;
  cv::resize(padded, out, cv::Size(size, size), 0, 0, cv::INTER_LINEAR);
  return out;
}

int FearTrackerImpl::Update(const cv::Mat& image, const cv::Rect_<double>& box, cv::Rect_<double>& result,
                            float& score) {
  if (status_ != 0) return status_;
  if (template_kernel_.empty()) return kFearUnusable;
  // Written as a negated list of conditions so that NaN, which fails every comparison, is refused
  // too. A box may start exactly on the right or bottom edge.
  if (!(box.x >= 0 && box.y >= 0 && box.x <= image.cols && box.y <= image.rows && box.width > 0 &&
        box.width <= image.cols && box.height > 0 && box.height <= image.rows)) {
    VXA_LOGE("invalid input box.\n");
    return kFearBadBox;
  }
  // GetExtendCrop overwrites both values; they are put back if the preprocessing or the search
  // fails.
  const cv::Point2f saved_scale = crop_scale_;
  const cv::Point saved_origin = crop_origin_;
  const cv::Mat crop = GetExtendCrop(image, box, config_.search_size, search_context_, pad_color_);
  cv::Mat blob;
  // Input 1 is the image crop; input 0 of the search network is the kernel.
  int rc = vxa::GeneralModelPreprocess(crop, InputSize(config_.search_description, 1), blob, true, 1.0f / 255.0f,
                                       mean_, norm_, false);
  if (rc != 0) {
    crop_scale_ = saved_scale;
    crop_origin_ = saved_origin;
    return kFearPreprocessFailed;
  }
  cv::Size grid;
  std::vector<float> scores;
  std::vector<std::vector<float>> boxes;
  rc = backend_->RunSearch(blob, template_kernel_, grid, scores, boxes);
  const size_t cells = static_cast<size_t>(std::max(grid.width, 0)) * std::max(grid.height, 0);
  // The loops below index scores, planes and window by grid cell without further checks, so all
  // their sizes must agree first.
  if (rc == 0 && (cells == 0 || scores.size() != cells || boxes.size() != 4 || window_.rows != grid.height ||
                  window_.cols != grid.width)) {
    rc = kFearOutputMissing;
  }
  for (size_t k = 0; rc == 0 && k < boxes.size(); ++k) {
    if (boxes[k].size() != cells) rc = kFearOutputMissing;
  }
  if (rc != 0) {
    crop_scale_ = saved_scale;
    crop_origin_ = saved_origin;
    return rc;
  }
  // Turns raw scores into values between 0 and 1; a raw 0 becomes 0.5.
  for (float& s : scores) s = 1.0f / (1.0f + std::exp(-s));
  std::vector<std::vector<float>> corners(4, std::vector<float>(cells));
  for (int r = 0; r < grid.height; ++r) {
    for (int c = 0; c < grid.width; ++c) {
      const size_t i = static_cast<size_t>(r) * grid.width + c;
      const float cx = static_cast<float>(c * config_.stride), cy = static_cast<float>(r * config_.stride);
      // The planes hold distances from the cell's point to the left, top, right and bottom sides,
      // in crop pixels. For a 40-pixel box the scale is 200 / 256, so a left distance of 25.6 at
      // column 0 gives -20 image pixels from the crop's origin. The origin is added only for the
      // chosen cell, as the penalty needs just widths and heights.
      corners[0][i] = (cx - boxes[0][i]) * crop_scale_.x;
      corners[1][i] = (cy - boxes[1][i]) * crop_scale_.y;
      corners[2][i] = (cx + boxes[2][i]) * crop_scale_.x;
      corners[3][i] = (cy + boxes[3][i]) * crop_scale_.y;
    }
  }
  std::vector<float> final_scores, penalties;
  CalculatePenaltyScores(corners, scores, grid, window_.clone(), box, config_.penalty_k, config_.window_influence,
                         final_scores, penalties);
  // On a tie max_element returns the first cell, so the lowest row wins, then the lowest column.
  const size_t best = static_cast<size_t>(std::max_element(final_scores.begin(), final_scores.end()) -
                                          final_scores.begin());
  conf_map_ = final_scores;
  const float ox = static_cast<float>(crop_origin_.x), oy = static_cast<float>(crop_origin_.y);
  const float x1 = corners[0][best] + ox, y1 = corners[1][best] + oy;
  const float x2 = corners[2][best] + ox, y2 = corners[3][best] + oy;
  const float pw = x2 - x1 + 1, ph = y2 - y1 + 1;
  // A confident cell with little size change moves the size more. Penalty 1, score 0.5 and lr 0.4
  // give a rate of 0.2, so a predicted width of 60 against a previous 40 yields 44.
  const float rate = penalties[best] * scores[best] * config_.lr;
  const double w = rate * pw + (1 - rate) * box.width;
  const double h = rate * ph + (1 - rate) * box.height;
  const double nx = std::max<double>(x1, 0), ny = std::max<double>(y1, 0);
  // The far edge is taken from the unclamped corner, so clipping shortens the box instead of
  // shifting it: x1 = -10 with w = 40 gives x 0 and width 30.
  const double nw = std::min<double>(x1 + w, image.cols) - nx, nh = std::min<double>(y1 + h, image.rows) - ny;
  // A prediction wholly outside the image (or not finite) is a failed
  // step, not an empty box reported as a success.
  if (!(nw > 0 && nh > 0)) {
    VXA_LOGE("the predicted box lies outside the image\n");
    return kFearBadBox;
  }
  result = cv::Rect_<double>(nx, ny, nw, nh);
  score = final_scores[best];
  return 0;
}

// Appends one penalty and one final score per cell, row by row. The vectors must come in empty if
// their indices are to match the cells, as Update relies on.
void FearTrackerImpl::CalculatePenaltyScores(const std::vector<std::vector<float>>& boxes,
                                             const std::vector<float>& scores, const cv::Size& grid,
                                             const cv::Mat& window, const cv::Rect_<double>& box, float penalty_k,
                                             float window_influence, std::vector<float>& final_scores,
                                             std::vector<float>& penalties) {
  // A size measure that weighs both sides: p is their mean, so 40 x 40 gives sqrt(80 * 80) = 80.
  auto sz = [](float w, float h) {
    const float p = (w + h) / 2;
    return std::sqrt((w + p) * (h + p));
  };
  const float bw = static_cast<float>(box.width), bh = static_cast<float>(box.height);
  const double box_ratio = box.width / box.height;
  for (int r = 0; r < grid.height; ++r) {
    for (int c = 0; c < grid.width; ++c) {
      const size_t i = static_cast<size_t>(r) * grid.width + c;
      const float pw = boxes[2][i] - boxes[0][i], ph = boxes[3][i] - boxes[1][i];
      const float s = sz(pw, ph) / sz(bw, bh);
      // Taking the larger of s and 1 / s makes doubling and halving cost the same; the aspect
      // ratio below is treated likewise.
      const float sc = std::max(s, 1 / s);
      const float ratio = static_cast<float>(box_ratio / (pw / ph));
      const float rc = std::max(ratio, 1 / ratio);
      // An unchanged box gives exp(0) = 1. Twice the size in the same shape with penalty_k 0.062
      // gives exp(-0.062), about 0.94.
      const float penalty = std::exp(-(rc * sc - 1) * penalty_k);
      penalties.push_back(penalty);
      final_scores.push_back(penalty * (1 - window_influence) * scores[i] +
                             window.at<float>(r, c) * window_influence);
    }
  }
}

}  // namespace vxt
