#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vxa {

// One track of the distractor-aware tracker: the target or an object of its
// class that could be taken for it. Entries (timestamp, box, score) are in
// time order, one per frame; a track always holds at least one. Only the
// latest entries are ever asked about, so older ones are dropped once the
// history reaches kMaxEntries.
class DistractorTrack {
 public:
  // Entries kept; every question a track answers reads at most the last three.
  static constexpr std::size_t kMaxEntries = 8;
  // Appearance features kept; the tracker reads only the last.
  static constexpr std::size_t kMaxSnapshots = 2;

  DistractorTrack(int id, long long t, double score, const cv::Rect_<double>& box) : id_(id) { Update(t, score, box); }
  virtual ~DistractorTrack() = default;

  // A detection-backed entry; it replaces an entry of the same frame.
  void Update(long long t, double score, const cv::Rect_<double>& box) {
    if (!timestamps_.empty() && timestamps_.back() == t) {
      timestamps_.pop_back();
      boxes_.pop_back();
      scores_.pop_back();
    }
    Append(t, box, score);
    last_update_ = t;
  }
  // A predicted entry with the given box and score.
  void Predict(long long t, double score, const cv::Rect_<double>& box) { Append(t, box, score); }
  // A predicted entry: the last box moved by offset, score 0.5.
  void Predict(long long t, cv::Point_<double> offset);
  // Keeps the feature (sharing its buffer); always true.
  bool UpdateSnapshot(long long t, const cv::Mat& feature);

  // No detection-backed entry at frame t.
  bool IsLost(long long t) const { return last_update_ < t; }
  // A new track, or one whose last score is above 0.6.
  bool IsConfident() const;
  // The area changed by more than a factor 2.5 between the last two entries.
  bool largeSizeVariation() const;
  // Whether `other` (a younger track) follows the same object: its three
  // latest boxes overlap this track's boxes of the same frames closely.
  bool IsGhost(const std::shared_ptr<DistractorTrack>& other) const;

  int id() const { return id_; }
  const std::vector<int64_t>& timestamps() const { return timestamps_; }
  const std::vector<cv::Rect_<double>>& boxes() const { return boxes_; }
  const std::vector<double>& scores() const { return scores_; }
  // The timestamp of the last detection-backed entry.
  int64_t last_update() const { return last_update_; }
  int64_t snapshot_time() const { return snapshot_time_; }
  const std::vector<cv::Mat>& snapshots() const { return snapshots_; }

 private:
  void Append(long long t, const cv::Rect_<double>& box, double score) {
    if (timestamps_.size() >= kMaxEntries) {
      timestamps_.erase(timestamps_.begin());
      boxes_.erase(boxes_.begin());
      scores_.erase(scores_.begin());
    }
    timestamps_.push_back(t);
    boxes_.push_back(box);
    scores_.push_back(score);
  }

  int id_ = 0;
  std::vector<int64_t> timestamps_;
  std::vector<cv::Rect_<double>> boxes_;
  std::vector<double> scores_;
  int64_t last_update_ = 0;
  int64_t snapshot_time_ = 0;
  std::vector<cv::Mat> snapshots_;
};

}  // namespace vxa
