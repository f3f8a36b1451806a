#pragma once

#include <opencv2/core/types.hpp>
#include <cstdint>
#include <vector>

namespace vxa {

// One track of the distractor-aware tracker: the target or an object of its
// class that could be taken for it. Entries (timestamp, box, score) are in
// time order, one per frame; a track always holds at least one.
class DistractorTrack {
 public:
  DistractorTrack(int id, long long t, double score, const cv::Rect_<double>& box) : id_(id) { Update(t, score, box); }
  virtual ~DistractorTrack() = default;

  // A detection-backed entry; it replaces an entry of the same frame.
  void Update(long long t, double score, const cv::Rect_<double>& box) {
    if (!timestamps_.empty() && timestamps_.back() == t) {
      timestamps_.pop_back();
      boxes_.pop_back();
      scores_.pop_back();
    }
    timestamps_.push_back(t);
    boxes_.push_back(box);
    scores_.push_back(score);
    last_update_ = t;
  }

  int id() const { return id_; }
  const std::vector<int64_t>& timestamps() const { return timestamps_; }
  const std::vector<cv::Rect_<double>>& boxes() const { return boxes_; }
  const std::vector<double>& scores() const { return scores_; }
  // The timestamp of the last detection-backed entry.
  int64_t last_update() const { return last_update_; }

 private:
  int id_ = 0;
  std::vector<int64_t> timestamps_;
  std::vector<cv::Rect_<double>> boxes_;
  std::vector<double> scores_;
  int64_t last_update_ = 0;
};

}  // namespace vxa
