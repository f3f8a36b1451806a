#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <string>
#include <utility>
#include <vector>

#include "trackerv2/operations/auto_buffer.h"
#include "trackerv2/operations/exemplar_matcher.h"
#include "trackerv2/plane_tracker.h"

namespace vxt {
class StapleTrackerv2;
}

namespace vxa {

class TrackerAlgorithm;

namespace tvk {

// Scores in arrival order, each with the running mean of all scores up to
// and including it.
class ConfidentScoreList {
 public:
  struct Entry {
    double score;
    double mean;
  };

  void PushBack(double score);
  // Appends two series: the scores, then their running means.
  void GetCorrList(std::vector<std::vector<double>>& lists) const;
  void Clear() {
    entries_.clear();
    sum_ = 0.0;
  }
  void Reserve(size_t n) { entries_.reserve(n); }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  const Entry& back() const { return entries_.back(); }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
  double sum_ = 0.0;
};

}  // namespace tvk

// Keeps one target over sparse (time-lapse) frames with a correlation-filter
// algorithm that learns slowly. A ring of appearance samples, one every
// sixth frame, tells when the target is lost (its colours and texture left
// the box), when it is back, and when a loss lasted so long that the track
// is over. Timestamps are milliseconds.
//
// Update returns 0 while tracking, 1 for a bad input or a failed algorithm
// step, 2 once a loss has lasted longer than the recovery limit, 3 while the
// target is lost and being looked for (the position is then the box given).
class LongtermTimelaspeTracker : public PlaneTracker {
 public:
  // The tracker runs its own slow-learning correlation-filter algorithm;
  // the one given is released.
  explicit LongtermTimelaspeTracker(std::shared_ptr<TrackerAlgorithm> algorithm);
  ~LongtermTimelaspeTracker() override;

  // Takes no configuration: accepts anything and returns 0.
  int SetParameter(const std::string& key, const std::string& value) override;
  int Init(const cv::Mat& image, long long timestamp_ms, const cv::Rect_<double>& box, std::string label) override;
  int Update(const cv::Mat& image, long long timestamp_ms, const cv::Rect_<double>& box) override;
  cv::Rect_<double> GetTargetPosition() override { return target_box_; }
  // Runs the debug analysis of the sample ring on the analysis frames of a
  // recovery (off unless set; the system never sets it).
  void set_visualize(bool on) { visualize_ = on; }

  // Read-outs of the appearance bookkeeping, for checks from outside.
  int sample_count() const { return sample_count_; }
  // s(k): the k-th stored sample, oldest first.
  const HistExemplar& sample(int k) const;
  const HistExemplar& reference_sample() const { return reference_sample_; }
  // The colour histograms of the newest sample and of the start's sample.
  const cv::Mat& hist() const { return hist_; }
  const cv::Mat& reference_hist() const { return reference_hist_; }
  const std::vector<float>& hsv_corr_list() const { return hsv_corr_list_; }
  const tvk::ConfidentScoreList& ref_corr_list() const { return ref_corr_list_; }
  const tvk::ConfidentScoreList& recent_corr_list() const { return recent_corr_list_; }

 protected:
  // The tracker runs the algorithm it built itself; a subclass may put in
  // its place, before Init, a Staple tracker of its own making.
  void ReplaceAlgorithm(std::shared_ptr<vxt::StapleTrackerv2> algorithm) { algorithm_ = std::move(algorithm); }
  // The correlation score of sample a with sample b, from the matcher built
  // at Init; a subclass may give scores of its own instead.
  virtual float CorrScore(const HistExemplar& a, const HistExemplar& b) { return matcher_->GetCorrScoreFast(a, b); }

 private:
  bool UpdateSample();
  void GetHsvCorrList(const cv::Mat& image, cv::Mat& hist, std::vector<float>& list);
  // The debug analysis of the sample ring: hands its pictures to the debug
  // display and asks it to wait for a key. Runs only with visualize_ set.
  void SampleVisualize();
  // s(k): the k-th stored sample, oldest first.
  HistExemplar& Sample(int k);
  HistExemplar& Newest();

  uint64_t sample_window_ = 20;
  uint64_t score_list_reserve_ = 200;
  int32_t sample_interval_ = 6;
  int64_t max_recover_ms_ = 4000;
  std::shared_ptr<vxt::StapleTrackerv2> algorithm_;
  AutoIncBuffer buffer_;
  bool visualize_ = false;
  bool recovering_ = false;
  int32_t recover_count_ = 0;
  int32_t frame_count_ = 0;
  int64_t current_ms_ = 0;
  int64_t last_good_ms_ = 0;
  cv::Rect_<double> target_box_;
  int32_t ring_capacity_ = 20;
  int32_t sample_count_ = 0;
  int32_t sample_head_ = -1;
  std::unique_ptr<HistExemplar[]> samples_;
  HistExemplar reference_sample_;
  std::unique_ptr<ExemplarMatcher> matcher_;
  cv::Mat grad_mag_;
  cv::Mat reference_hist_;
  cv::Mat hist_;
  cv::Mat hsv_;
  int32_t hist_bins_ = 6;
  int32_t hue_step_ = 0;
  int32_t sat_step_ = 0;
  std::vector<float> hsv_corr_list_;
  tvk::ConfidentScoreList ref_corr_list_;
  tvk::ConfidentScoreList recent_corr_list_;
};

}  // namespace vxa
