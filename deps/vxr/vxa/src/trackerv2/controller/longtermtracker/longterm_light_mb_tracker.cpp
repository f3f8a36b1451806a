/*
 * Follows one target from frame to frame with a LightTrack model and checks each result by
 * confidence and appearance. Init stores the first box's colour descriptor, image patch and shape;
 * Update runs the algorithm, scores the box it finds against them and moves status_ between
 * tracking and uncertain. While tracking, the found box becomes the next search position;
 * otherwise the caller's box does, and UpdateRecvPosition shifts it from frame to frame. Calls go
 * SetParameter, Init, then Update, which relies on the references a successful Init stored. Too
 * long without a tracked frame ends in lost.
 */
#include "trackerv2/controller/longtermtracker/longterm_light_mb_tracker.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "detector/object_class.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/controller/longtermtracker/longterm_light_tracker.h"
#include "trackerv2/operations/resize_patch.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_config_file.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

// These are both the values of status_ and the codes Update returns. Init and the error paths
// return literal 0 and 1, so tracking and failure have to keep these numbers.
constexpr int kMbTracking = 0;
constexpr int kMbFailure = 1;
constexpr int kMbLost = 2;
constexpr int kMbUncertain = 3;

// Grey, single precision, zero mean and unit deviation; false for a patch
// of one grey level, which has no deviation to divide by.
bool MbStandardise(const cv::Mat& bgr, cv::Mat& out) {
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  // Converted to float before the mean is taken off: 8-bit pixels would saturate every negative
  // difference to 0.
  grey.convertTo(out, CV_32F, 1.0);
  cv::Scalar mean, dev;
  cv::meanStdDev(out, mean, dev);
  if (!(dev[0] > 1e-6)) return false;
  out = (out - mean[0]) / dev[0];
  return true;
}

}  // namespace

LongTermLightMbTracker::LongTermLightMbTracker(std::shared_ptr<TrackerAlgorithm> algorithm)
    : algorithm_(std::move(algorithm)) {}

LongTermLightMbTracker::~LongTermLightMbTracker() = default;

int LongTermLightMbTracker::SetParameter(const std::string& config_path, const std::string& model_dir) {
  TrackerConfigFile file;
  if (file.Load(config_path, "LongTermLightMbTracker", model_dir) != kConfigFileOk) return 1;
  vxt::AlgorithmParam param;
  // The chain stops at the first refused key, so ReadParam is reached only with all five values
  // read.
  if (file.GetModelPath("model_path", "template_model", &param.light_template_model) != kConfigFileOk ||
      file.GetModelPath("model_path", "search_model", &param.light_search_model) != kConfigFileOk ||
      file.GetModelPath("model_path", "head_model", &param.light_head_model) != kConfigFileOk ||
      file.GetInt("model_path", "model_engine", &engine_, INT_MIN, INT_MAX) != kConfigFileOk ||
      file.GetInt("param", "max_lost_recover_ms", &max_lost_recover_ms_, INT_MIN, INT_MAX) != kConfigFileOk) {
    return 1;
  }
  param.light_engine_type = engine_;
  param.light_tracker_name = "mobilev2";
  return algorithm_ ? algorithm_->ReadParam(param) : 1;
}

int LongTermLightMbTracker::Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box,
                                 std::string label) {
  if (label != kUnknownTarget) {
    VXA_LOGE("LongTermLightMbTracker::Target Class match failed");
    return 1;
  }
  if (image.rows == 0 || image.cols == 0) {
    VXA_LOGE("LongTermLightMbTracker::longterm tracker init is failed.\n");
    return 1;
  }
  if (box.width <= 5 || box.height <= 5) {
    VXA_LOGE("LongTermLightMbTracker::target bbox is too small.\n");
    return 1;
  }
  // The algorithm starts before any member is written, so a refusal here leaves this tracker's
  // box, status and references as they were. The null test also covers Update, which calls
  // algorithm_ directly.
  if (!algorithm_ || algorithm_->Init(image, box) != 0) {
    VXA_LOGE("LongTermLightMbTracker: failed to init tracker algorithm.\n");
    return 1;
  }
  VXA_LOGI("LongTermLightMbTracker: Initialize at frame %lld with box [%f, %f] from [%f, %f]. \n", timestamp,
           box.width, box.height, box.x, box.y);
  current_ts_ = last_confident_ts_ = timestamp;
  // Counts updates since Init; it picks both the sweep step and the frames on which the template
  // may be renewed.
  frame_count_ = 0;
  status_ = kMbTracking;
  target_box_ = box;
  conf_window_.clear();
  conf_window_.reserve(conf_window_length_);
  GetNormPatchHist(image, box, reference_desc_);
  // Shape and area are set only here, so later renewals are measured against the box given to
  // Init, not against the previous renewal.
  init_aspect_ = static_cast<float>(box.width / box.height);
  init_area_ = static_cast<float>(box.width * box.height);
  search_side_ = static_cast<float>((box.width + box.height) / 2);
  template_patch_ = CreateNormPatch(image, box);
  return 0;
}

void LongTermLightMbTracker::GetNormPatchHist(const cv::Mat& image, const cv::Rect_<double>& box,
                                              cv::Mat& descriptor) const {
  descriptor = cv::Mat::zeros(1, 37, CV_32FC1);
  const cv::Rect_<double> clipped = box & cv::Rect_<double>(0, 0, image.cols, image.rows);
  const cv::Rect region(static_cast<int>(std::lround(clipped.x)), static_cast<int>(std::lround(clipped.y)),
                        static_cast<int>(std::lround(clipped.width)), static_cast<int>(std::lround(clipped.height)));
  // Position and size are rounded separately and can overshoot the image: in one 100 wide, x 10.5
  // and width 89.5 become 11 and 90, ending at 101. Without this second clip the sub-image below
  // would be out of range. A box wholly outside leaves the descriptor all zero.
  const cv::Rect inside = region & cv::Rect(0, 0, image.cols, image.rows);
  if (inside.area() <= 0) return;
  // One factor for both directions keeps the shape: a 64 x 32 box gets f = 2 and becomes 128 x 64.
  // Counts thus hardly depend on how large the target appears.
  const double f = 1.0 / std::max(inside.height / static_cast<double>(patch_size_),
                                  inside.width / static_cast<double>(patch_size_));
  cv::Mat scaled, hsv;
  cv::resize(image(inside), scaled, cv::Size(), f, f, cv::INTER_LINEAR);
  cv::cvtColor(scaled, hsv, cv::COLOR_BGR2HSV);
  float* d = descriptor.ptr<float>();
  for (int y = 0; y < hsv.rows; ++y) {
    const cv::Vec3b* row = hsv.ptr<cv::Vec3b>(y);
    for (int x = 0; x < hsv.cols; ++x) {
      const int h = row[x][0], s = row[x][1], v = row[x][2];
      // Dark pixels are taken out first, then pale ones, because their hue is mostly noise and
      // would scatter over the colour bins.
      if (v < 45) {
        d[35] += 1.0f;
      } else if (s < 30) {
        d[36] += 1.0f;
      } else {
        // 7 uniform hue bins over [0, 180), 5 saturation bins over [1, 256).
        const int hb = std::min(6, h * 7 / 180);
        // Example: h 100, s 200, v 120 gives hb = 700 / 180 = 3 and sb = 995 / 255 = 3, so bin 18.
        // The colour bins end at 34, just below the two counts above.
        const int sb = std::min(4, static_cast<int>((s - 1) * 5 / 255.0));
        d[hb * 5 + sb] += 1.0f;
      }
    }
  }
}

cv::Mat LongTermLightMbTracker::CreateNormPatch(const cv::Mat& image, const cv::Rect_<double>& box) {
  // The patch spans 0.6 of the box on either side of its centre. For x 10 and width 100, w is 99
  // and cx 59.5, so x1 is 0 and x2 is 119. The corners may lie outside the image.
  const float w = static_cast<float>(box.width) - 1.0f, h = static_cast<float>(box.height) - 1.0f;
  const float cx = static_cast<float>(box.x) + 0.5f * w, cy = static_cast<float>(box.y) + 0.5f * h;
  const int x1 = static_cast<int>(std::lround(cx - 0.6f * w)), x2 = static_cast<int>(std::lround(cx + 0.6f * w));
  const int y1 = static_cast<int>(std::lround(cy - 0.6f * h)), y2 = static_cast<int>(std::lround(cy + 0.6f * h));
  const int side = static_cast<int>(patch_size_);
  cv::Mat patch(side, side, CV_8UC3);
  // ResizeRoi is handed pixels without gaps between rows; a view into a larger image is copied
  // first.
  cv::Mat src = image.isContinuous() ? image : image.clone();
  // The minimum and absolute difference keep the rectangle's size from going negative when a box
  // is under one pixel wide and the corners swap.
  ResizeRoi(src, patch, cv::Rect(std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1), std::abs(y2 - y1)), buffer_);
  return patch;
}

float LongTermLightMbTracker::NormMatCorr(const cv::Mat& a, const cv::Mat& b) const {
  const int n = static_cast<int>(a.total());
  // 128 * 128 / 37 is about 442.8, and a bin counts when both descriptors together exceed it: 300
  // and 200 pass, 200 and 200 do not. Bins nearly empty in both would otherwise raise the
  // correlation. Both inputs must be single-row float matrices of equal length.
  const float share = patch_size_ * patch_size_ / static_cast<float>(n);
  std::vector<float> ka, kb;
  for (int i = 0; i < n; ++i) {
    const float va = a.ptr<float>()[i], vb = b.ptr<float>()[i];
    if (va + vb > share) {
      ka.push_back(va);
      kb.push_back(vb);
    }
  }
  if (ka.empty()) {
    VXA_LOGW("calcHist failed, please check your code.");
    return 0.0f;
  }
  return static_cast<float>(cv::compareHist(cv::Mat(ka), cv::Mat(kb), cv::HISTCMP_CORREL));
}

float LongTermLightMbTracker::GetMeanConf(const float& conf) {
  // With a length of 10 the window is full at 3 values, and the oldest leaves before the new one
  // enters. Confidences 8, 7, 3 give 6; another 3 gives 4.33. Frames seen while uncertain count
  // too, so they still weigh on the mean just after a recovery.
  if (static_cast<double>(conf_window_.size()) >= 0.3 * static_cast<double>(conf_window_length_))
    conf_window_.erase(conf_window_.begin());
  conf_window_.push_back(conf);
  float sum = 0.0f;
  for (float v : conf_window_) sum += v;
  return sum / static_cast<float>(conf_window_.size());
}

cv::Rect_<double> LongTermLightMbTracker::UpdateRecvPosition(const cv::Mat& image) {
  static const int kSweep[5][2] = {{0, 0}, {0, -1}, {0, 1}, {1, 0}, {-1, 0}};
  // Adding 5 keeps the index within 0 to 4 even if set_frame_count was given a negative number.
  const int k = ((frame_count_ % 5) + 5) % 5;
  const float ox = static_cast<float>(kSweep[k][0]), oy = static_cast<float>(kSweep[k][1]);
  const double x = target_box_.x, y = target_box_.y, w = target_box_.width, h = target_box_.height;
  const double cols = image.cols, rows = image.rows;
  const double cx = x + 0.5 * w, cy = y + 0.5 * h;
  const float dx = static_cast<float>(std::min(cols - cx, cx)), dy = static_cast<float>(std::min(rows - cy, cy));
  double sw = w, sh = h;
  // The step follows the target's size only while its centre is more than 15% of the image away
  // from each border. Nearer, the last such size is kept and used as a square, so a box cut off by
  // the border does not shrink the search.
  if (dx > 0.15 * cols && dy > 0.15 * rows) {
    search_side_ = static_cast<float>((w + h) / 2);
  } else {
    sw = sh = search_side_;
  }
  // A 100 x 60 target has a search side of 80 and moves 200 pixels per step, so x 500 becomes 700
  // on the step to the right. The clamp holds the box inside the image, and the intersection below
  // trims one larger than the image.
  const double nx = std::min(cols - sw, std::max(x + static_cast<double>(2.5f * search_side_ * ox), 0.0));
  const double ny = std::min(rows - sh, std::max(y + static_cast<double>(2.5f * search_side_ * oy), 0.0));
  const cv::Rect_<double> r = cv::Rect_<double>(nx, ny, sw, sh) & cv::Rect_<double>(0, 0, cols, rows);
  return r.area() > 0 ? r : cv::Rect_<double>();
}

int LongTermLightMbTracker::Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& caller_box) {
  current_ts_ = timestamp;
  ++frame_count_;
  cv::Rect_<double> reference = target_box_;
  // target_box_ holds the caller's box from the previous update here, so that is what the sweep
  // moves around.
  if (status_ == kMbUncertain) reference = UpdateRecvPosition(image);
  cv::Rect_<double> box;
  float score = 0.0f;
  if (algorithm_->Update(image, reference, box, score) != 0) {
    status_ = kMbFailure;
    VXA_LOGE("LongTermLightMbTracker::Update failed.");
    return 1;
  }
  const float conf = LightTrackConfidence(*algorithm_, score);
  const float mean = GetMeanConf(conf);
  GetNormPatchHist(image, box, current_desc_);
  const float hist = NormMatCorr(reference_desc_, current_desc_);
  float mcor = 0.0f;
  const double t_rec = recover_threshold_, t_low = low_threshold_;
  if (status_ == kMbUncertain) {
    current_patch_ = CreateNormPatch(image, box);
    cv::Mat tmpl, cur;
    // A uniform patch (a covered lens, a blank wall) correlates with
    // nothing: standardising it would divide by a zero deviation.
    if (MbStandardise(template_patch_, tmpl) && MbStandardise(current_patch_, cur)) {
      cv::Mat response;
      // filter2D correlates without flipping the kernel, so each response pixel is the match at
      // one shift, and the maximum tolerates a box slightly off the target. Divided by the pixel
      // count, two identical patches reach about 1.
      cv::filter2D(tmpl, response, CV_32F, cur, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
      double best = 0.0;
      cv::minMaxLoc(response, nullptr, &best);
      mcor = static_cast<float>(best / (tmpl.rows * tmpl.cols));
    }
    // With a threshold of 7, recovery takes a confidence above 7 with weak agreement, or above 6.3
    // with strong agreement in colour and pattern. If either patch was uniform, mcor is still 0
    // and both fail.
    if ((conf > t_rec && hist > 0.1 && mcor > 0.2) || (conf > 0.9 * t_rec && hist > 0.9 && mcor > 0.6)) {
      status_ = kMbTracking;
    }
  } else if (conf < 0.7 * t_low || (conf < 0.83 * t_low && hist < 0.95) || (mean < t_low && hist < 0.75)) {
    // With a low threshold of 6, a confidence below 4.2 is enough alone, below 4.98 it takes a
    // histogram under 0.95, and a mean below 6 takes one under 0.75. So 4.5 with 0.97 goes on
    // tracking, while 4.5 with 0.9 does not.
    status_ = kMbUncertain;
  }
  // Tested before last_confident_ts_ is renewed, so at a limit of 3000 a gap that long between
  // calls loses the target even if this frame scored well.
  if (current_ts_ - last_confident_ts_ >= max_lost_recover_ms_) {
    status_ = kMbLost;
    return status_;
  }
  if (status_ != kMbTracking) {
    target_box_ = caller_box;
  } else {
    last_confident_ts_ = current_ts_;
    target_box_ = box;
    const double area = box.width * box.height;
    const double r = static_cast<double>(init_aspect_) / (box.width / box.height);
    // Renewal needs a well-scored box of plausible size, or the references would drift onto
    // background. The shape may change by less than a factor of 2: from a square, 100 x 60 passes
    // (1.67) and 100 x 45 does not (2.22).
    if (frame_count_ % template_period_ == 0 && conf > 7.5 && area > 0.005 * image.rows * image.cols &&
        area > 0.7 * init_area_ && std::max(r, 1.0 / r) < 2.0) {
      // A deep copy is needed: GetNormPatchHist refills current_desc_ in its existing buffer, so a
      // shared one would change the reference on the next frame.
      current_desc_.copyTo(reference_desc_);
      template_patch_ = CreateNormPatch(image, target_box_);
      algorithm_->Init(image, target_box_);
    }
  }
  if (debug_draw_) {
    // The canvas shares its pixels with the caller's frame, so the drawing appears there; it comes
    // after everything has been measured.
    cv::Mat canvas = image;
    const cv::Point at(cvRound(box.x), cvRound(box.y));
    char text[64];
    std::snprintf(text, sizeof(text), "conf: %.2f", conf);
    cv::putText(canvas, text, at + cv::Point(0, 20), cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(0, 0, 255), 2, 8);
    std::snprintf(text, sizeof(text), "corr: %.2f", hist);
    cv::putText(canvas, text, at + cv::Point(0, -10), cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(0, 0, 255), 2, 8);
    std::snprintf(text, sizeof(text), "mcor: %.2f", mcor);
    cv::putText(canvas, text, at + cv::Point(0, 60), cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(0, 0, 255), 2, 8);
    cv::rectangle(canvas, cv::Rect(cvRound(box.x), cvRound(box.y), cvRound(box.width), cvRound(box.height)),
                  cv::Scalar(255, 0, 255), 2, 8);
  }
  return status_;
}

}  // namespace vxa
