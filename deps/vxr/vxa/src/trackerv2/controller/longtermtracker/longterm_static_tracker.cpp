#include "trackerv2/controller/longtermtracker/longterm_static_tracker.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "trackerv2/library/staple/staple_tracker.h"
#include "trackerv2/library/staple_zede/hog_exactor.h"
#include "trackerv2/operations/arr_ops.h"
#include "trackerv2/operations/resize_patch.h"
#include "util/vxa_log.h"

namespace vxa {

namespace tvk {

void ConfidentScoreList::PushBack(double score) {
  sum_ += score;
  entries_.push_back({score, sum_ / static_cast<double>(entries_.size() + 1)});
}

void ConfidentScoreList::GetCorrList(std::vector<std::vector<double>>& lists) const {
  std::vector<double> scores, means;
  scores.reserve(entries_.size());
  means.reserve(entries_.size());
  for (const Entry& e : entries_) {
    scores.push_back(e.score);
    means.push_back(e.mean);
  }
  lists.push_back(std::move(scores));
  lists.push_back(std::move(means));
}

}  // namespace tvk

namespace {

// The slow scale search suits a target that hardly changes size between
// the frames of a time-lapse.
constexpr double kTimelapseScaleStep = 1.005;
constexpr float kCorrCap = 0.6f;

float CapTimelapseCorr(float v) { return static_cast<double>(v) > 0.6 ? kCorrCap : v; }

bool TimelapseBoxTooSmall(const cv::Rect_<double>& box) { return box.width < 5 || box.height < 5; }

}  // namespace

LongtermTimelaspeTracker::LongtermTimelaspeTracker(std::shared_ptr<TrackerAlgorithm> algorithm)
    : samples_(new HistExemplar[20]) {
  algorithm.reset();
  vxt::StapleCfg cfg = vxt::StapleTrackerv2::DefaultStapleCfg();
  cfg.scale.scale_step = kTimelapseScaleStep;
  algorithm_ = std::make_shared<vxt::StapleTrackerv2>(cfg);
}

LongtermTimelaspeTracker::~LongtermTimelaspeTracker() = default;

int LongtermTimelaspeTracker::SetParameter(const std::string&, const std::string&) { return 0; }

HistExemplar& LongtermTimelaspeTracker::Sample(int k) {
  const int slot = ((sample_head_ - sample_count_ + 1 + k) % ring_capacity_ + ring_capacity_) % ring_capacity_;
  return samples_[static_cast<size_t>(slot)];
}

const HistExemplar& LongtermTimelaspeTracker::sample(int k) const {
  return const_cast<LongtermTimelaspeTracker*>(this)->Sample(k);
}

HistExemplar& LongtermTimelaspeTracker::Newest() {
  return samples_[static_cast<size_t>(((sample_head_ % ring_capacity_) + ring_capacity_) % ring_capacity_)];
}

int LongtermTimelaspeTracker::Init(const cv::Mat& image, long long timestamp_ms, const cv::Rect_<double>& box,
                                   std::string) {
  // Learn only now and then: over sparse frames every update would let the
  // model drift onto whatever covers the target.
  algorithm_->confidence().set_mode(2);
  if (image.rows == 0 || image.cols == 0) {
    VXA_LOGE("Longterm object tracker init failed.\n");
    return 1;
  }
  if (TimelapseBoxTooSmall(box)) {
    VXA_LOGE("Target bbox is too small.\n");
    return 1;
  }
  recovering_ = false;
  current_ms_ = timestamp_ms;
  recover_count_ = 0;
  frame_count_ = 0;
  VXA_LOGI("Frame[%d] Initialize LongtermTimelaspeTracker at %d ms.\n", frame_count_,
           static_cast<int>(timestamp_ms));
  sample_count_ = 0;
  sample_head_ = -1;
  recent_corr_list_.Clear();
  ref_corr_list_.Clear();
  recent_corr_list_.Reserve(score_list_reserve_);
  ref_corr_list_.Reserve(score_list_reserve_);
  hsv_corr_list_.reserve(static_cast<size_t>(static_cast<double>(sample_window_) * 0.4));
  if (hist_.empty()) hist_ = cv::Mat::zeros(1, hist_bins_ * hist_bins_ + 1, CV_32FC1);
  hue_step_ = static_cast<int32_t>(180.0f / static_cast<float>(hist_bins_) + 0.5f);
  sat_step_ = static_cast<int32_t>(256.0f / static_cast<float>(hist_bins_) + 0.5f);
  if (algorithm_->Init(image, box) != 0) {
    VXA_LOGE("Failed to init tracker algorithm.\n");
    return 1;
  }
  const cv::Size size = algorithm_->GetImageSampleSize();
  matcher_.reset(new ExemplarMatcher(size));
  hsv_ = cv::Mat::zeros(size.height, size.width, CV_32FC3);
  // The recovery time limit runs from the start of this track, not from a
  // previous track's last good frame (or from 0 on a fresh tracker, which
  // ends any track with real clock timestamps at its first loss).
  last_good_ms_ = timestamp_ms;
  UpdateSample();
  reference_sample_ = Sample(0).Clone();
  return 0;
}

bool LongtermTimelaspeTracker::UpdateSample() {
  if (static_cast<uint64_t>(frame_count_) >= sample_window_ && frame_count_ % sample_interval_ != 1) return false;
  if (!recovering_) {
    ++sample_head_;
    if (sample_count_ != ring_capacity_) ++sample_count_;
  }
  HistExemplar& slot = Newest();
  algorithm_->GetLastImageSample(slot.sample);
  GetHsvCorrList(slot.sample, hist_, hsv_corr_list_);
  // The colour histogram, as shares of the patch, is the sample's feature
  // for the debug analysis: in pixel counts any two samples of different
  // colours would be so far apart that every affinity between them vanished
  // and the spectral embedding lost its rows.
  hist_.convertTo(slot.extra, CV_32F, 1.0 / std::max(1, slot.sample.rows * slot.sample.cols));
  MatBgrToGrayF32(slot.sample, slot.feature);
  vxt_zede::HogExactor::ExactGradientMag(slot.feature, grad_mag_, buffer_);
  float mean = 0.0f, stddev = 0.0f;
  MeanStdDev32FC1(grad_mag_, &mean, &stddev);
  slot.strength = static_cast<double>(mean * 4.0f);
  // A patch of one grey level (a covered lens, a plain wall) has no
  // deviation to divide by: whitening would fill it, its spectra and every
  // correlation with it with NaN, and a NaN score would poison the running
  // means of the score lists for the rest of the track. It correlates with
  // nothing instead.
  MeanStdDev32FC1(slot.feature, &mean, &stddev);
  if (stddev > 1e-6f) {
    Whiten32FC1(slot.feature);
  } else {
    slot.feature.setTo(0.0f);
  }
  matcher_->UpdateAllFft(slot);
  return true;
}

void LongtermTimelaspeTracker::GetHsvCorrList(const cv::Mat& image, cv::Mat& hist, std::vector<float>& list) {
  hsv_.setTo(0.0f);
  hist.setTo(0.0f);
  const int n = image.rows * image.cols;
  cv::Mat bgr = image.isContinuous() ? image : image.clone();
  ArrBgrToHsvF32(bgr.ptr<uint8_t>(), hsv_.ptr<float>(), n);
  const float* hsv = hsv_.ptr<float>();
  float* bins = hist.ptr<float>();
  const float hue_step = static_cast<float>(hue_step_);
  const float sat_step = static_cast<float>(sat_step_);
  const int dark = hist_bins_ * hist_bins_;
  for (int i = 0; i < n; ++i) {
    const float h = hsv[3 * i], s = hsv[3 * i + 1], v = hsv[3 * i + 2];
    int bin = dark;
    if (!(hue_step > v)) {
      bin = static_cast<int>(h / hue_step) * hist_bins_ + static_cast<int>(s / sat_step);
      // Hue and saturation stay below 180 and 256, so the bin is in range;
      // the clamp only guards against a rounding at the top edge.
      if (bin < 0 || bin >= dark) bin = dark - 1;
    }
    bins[bin] += 1.0f;
  }
  float corr = 1.0f;
  if (frame_count_ != 0) {
    corr = static_cast<float>(cv::compareHist(reference_hist_, hist, cv::HISTCMP_CORREL));
  } else {
    hist.copyTo(reference_hist_);
  }
  if (static_cast<double>(list.size()) >= static_cast<double>(sample_window_) * 0.4) list.erase(list.begin());
  list.push_back(corr);
}

int LongtermTimelaspeTracker::Update(const cv::Mat& image, long long timestamp_ms, const cv::Rect_<double>& box) {
  current_ms_ = timestamp_ms;
  ++frame_count_;
  if (image.rows == 0 || image.cols == 0) {
    VXA_LOGE("Frame[%d] wrong image, tracker update failed.\n", frame_count_);
    return 1;
  }
  if (TimelapseBoxTooSmall(box)) {
    VXA_LOGE("Frame[%d] target too small, tracker update failed.\n", frame_count_);
    return 1;
  }
  float score = 0.0f;
  if (algorithm_->Update(image, box, target_box_, score) != 0) return 1;
  const bool sampled = UpdateSample();
  if (!sampled || sample_count_ != ring_capacity_) {
    if (recovering_) {
      target_box_ = box;
      return 3;
    }
    return 0;
  }

  const int n = static_cast<int>(sample_window_);
  HistExemplar& newest = Sample(n - 1);
  const float r1 = CapTimelapseCorr(CorrScore(newest, Sample(0)));
  const float r2 = CapTimelapseCorr(CorrScore(newest, Sample(n / 4)));
  const float r3 = CapTimelapseCorr(CorrScore(newest, Sample(n / 2)));
  const float recent = (r1 + r2 + r3) / 3.0f;
  const float ref = CapTimelapseCorr(CorrScore(newest, reference_sample_));
  ref_corr_list_.PushBack(ref);
  recent_corr_list_.PushBack(recent);
  float grad_sum = 0.0f;
  for (int k = 0; k < n / 2; ++k) grad_sum += static_cast<float>(Sample(k).strength);
  const float grad_mean = grad_sum / static_cast<float>(n / 2);
  float hsv_sum = 0.0f;
  for (float v : hsv_corr_list_) hsv_sum += v;
  const float hsv_mean = hsv_corr_list_.empty() ? 0.0f : hsv_sum / static_cast<float>(hsv_corr_list_.size());
  const double newest_grad = Newest().strength;
  const auto& recent_last = recent_corr_list_.back();
  const auto& ref_last = ref_corr_list_.back();

  if (!recovering_) {
    const bool lost = static_cast<double>(hsv_mean) < 0.7 &&
                      (static_cast<double>(grad_mean) * 0.6 > newest_grad || recent_last.mean * 0.5 > recent_last.score);
    if (!lost) {
      last_good_ms_ = current_ms_;
      return 0;
    }
    VXA_LOGI("Frame[%d] Start recovering at %d ms...\n", frame_count_, static_cast<int>(current_ms_));
    recovering_ = true;
    recover_count_ = 1;
    if (visualize_) SampleVisualize();
    target_box_ = box;
    return 3;
  }

  const bool recovered =
      static_cast<double>(hsv_corr_list_.back()) > 0.85 ||
      (hsv_mean > 0.5f && newest_grad > static_cast<double>(grad_mean) * 0.8 && ref_last.score > 0.3 &&
       (ref_last.score > 0.5 || ref_last.score > ref_last.mean * 0.8 || recent_last.score > recent_last.mean * 0.8));
  if (recovered) {
    VXA_LOGI("Frame[%d] Recovered at %d times at %d ms.\n", frame_count_, recover_count_,
             static_cast<int>(current_ms_));
    recovering_ = false;
    last_good_ms_ = current_ms_;
    recover_count_ = 0;
    return 0;
  }
  ++recover_count_;
  VXA_LOGI("Frame[%d] Try to recover for %d times at %d ms.\n", frame_count_, recover_count_,
           static_cast<int>(current_ms_));
  if (current_ms_ - last_good_ms_ > max_recover_ms_) {
    VXA_LOGI("Frame[%d] Track finish at %d ms.\n", frame_count_, static_cast<int>(current_ms_));
    VXA_LOGI("current interval = %d ms.\n", static_cast<int>(current_ms_ - last_good_ms_));
    return 2;
  }
  if (visualize_) SampleVisualize();
  target_box_ = box;
  return 3;
}

}  // namespace vxa
