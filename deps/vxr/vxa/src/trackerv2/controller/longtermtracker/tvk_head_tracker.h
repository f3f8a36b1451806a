#pragma once

#include <memory>
#include <opencv2/core/mat.hpp>
#include <string>
#include <utility>
#include <vector>

#include "detector/detector.h"
#include "trackerv2/controller/longtermtracker/tvk_head_records.h"
#include "trackerv2/plane_tracker.h"
#include "trackerv2/tracker_config.h"

namespace vxa {

class TrackerAlgorithm;
class RoiReID;

// Reads a head tracker configuration file into `config`: the model paths
// (inside `model_dir`), their engines, the re-identification task name, the
// recovery time and the detection interval. The file is not trusted: an
// unsafe path, an unknown task name or an interval below 1 is refused like
// a missing key, with 1. An engine code is any integer (a model refuses the
// codes it does not know when it opens). Values read before the refused key
// stay written.
int ReadTvkHeadTrackerConfig(const std::string& config_path, const std::string& model_dir,
                             TvkHeadTrackerConfig* config);

// Follows one person with a fast tracking algorithm and keeps checking, on
// every detect_interval-th frame, that the box still holds the same person:
// person detections and the box itself become proposals with
// re-identification features, scored against a gallery of samples of the
// target (positives) and of other people (negatives). A good proposal keeps
// the tracker confident (restarting the algorithm on it when it is a
// detection); none makes it confusing, and the box then waits for a later
// check to find the target again. A head detector keeps a head box of the
// person beside the person box.
class TvkHeadTracker : public PlaneTracker {
 public:
  using ProposalScore = TvkProposalScore;
  // Nearest gallery entries of one proposal: (distance, gallery row).
  using Matches = std::vector<std::pair<float, int>>;

  // Results of Update.
  static constexpr int kTracked = 0;
  static constexpr int kInvalidBox = 1;
  static constexpr int kLost = 2;
  static constexpr int kRecovering = 3;
  // Confidence status.
  static constexpr int kConfident = 0;
  static constexpr int kConfusing = 1;

  explicit TvkHeadTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm);
  ~TvkHeadTracker() override;

  // Reads the configuration file, then opens the three models: 0, 1 when
  // the file was refused, else the first failing model's open status.
  int SetParameter(const std::string& config_path, const std::string& model_dir) override;
  // Copies a TvkHeadTrackerConfig (any other configuration class is
  // refused with 1, as are engines outside the table, unknown task names,
  // negative times and intervals below 1), then opens the models.
  int SetParameterFromObject(const TrackerConfig& config) override;
  int Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) override;
  int Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) override;
  cv::Rect_<double> GetTargetPosition() override { return target_box_; }

  // Uses these open models in place of the configured ones (until the next
  // setter call).
  void SetModels(const std::shared_ptr<Detector>& person, const std::shared_ptr<RoiReID>& reid,
                 const std::shared_ptr<Detector>& head);

  // Sample gallery.
  static void MatConcactV(cv::Mat& dst, const cv::Mat& src);
  static void MatConcactH(cv::Mat& dst, const cv::Mat& src);
  void UpdateDetection(const cv::Mat& image);
  // The box first, then one proposal per kept detection. A proposal whose
  // region yields no usable feature row (outside the image, a zero or
  // non-finite row, or a model answer that does not pair rows with
  // regions) keeps an empty feature.
  std::vector<TrackDetectionFeat> UpdateFeature(const cv::Mat& image, const cv::Rect_<double>& box);
  void GetCleanSamples(const std::vector<TrackDetectionFeat>& proposals, std::vector<int>& pos,
                       std::vector<int>& neg);
  // Appends the named proposals that carry a feature, each row with its
  // crop, so rows and crops always pair.
  void UpdateSampleList(const cv::Mat& image, const std::vector<TrackDetectionFeat>& proposals,
                        const std::vector<int>& indices, bool positive);

  // Confidence status. Scores pair with proposals by index; a proposal
  // without a feature gets a score that never qualifies.
  void GetProposalScore(const cv::Mat& image, const std::vector<TrackDetectionFeat>& proposals,
                        std::vector<ProposalScore>& scores);
  static double IOU(const cv::Rect_<double>& a, const cv::Rect_<double>& b);
  static float SimilarityToConf(float distance);
  int UpdateStatusFromConfident(const cv::Mat& image);
  int UpdateStatusFromConfusing(const cv::Mat& image);

  // Head localisation.
  void CreateHeadBox(const cv::Mat& image);
  void FindCentralHead(const std::vector<ObjectDetection>& heads, const cv::Rect_<double>& target);
  void OnHeadUpdate(const cv::Mat& image);

  // Debug pictures, drawn only while debug_view_ is on.
  cv::Mat VizPosNegQuery(const cv::Mat& image, const std::vector<cv::Rect_<double>>& queries,
                         const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                         const std::vector<Matches>& pos_matches, const std::vector<Matches>& neg_matches,
                         const std::vector<std::vector<float>>& scores, const std::string& path) const;
  cv::Mat VizGallery(const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                     const std::string& path) const;

  const TvkHeadTrackerConfig& config() const { return config_; }
  int status() const { return status_; }
  int frame_count() const { return frame_count_; }
  bool algorithm_ready() const { return algorithm_ready_; }
  const cv::Mat& pos_feats() const { return pos_feats_; }
  const cv::Mat& neg_feats() const { return neg_feats_; }
  const std::vector<cv::Mat>& pos_crops() const { return pos_crops_; }
  const std::vector<cv::Mat>& neg_crops() const { return neg_crops_; }
  const std::vector<ObjectDetection>& detections() const { return detections_; }
  const std::vector<ObjectDetection>& head_detections() const { return head_detections_; }
  int near_detection_count() const { return near_detection_count_; }
  const cv::Rect_<double>& head_box() const { return head_box_; }
  const cv::Rect_<double>& expected_head_box() const { return expected_head_box_; }
  bool head_missing() const { return head_missing_; }
  int head_miss_count() const { return head_miss_count_; }
  int head_hit_count() const { return head_hit_count_; }
  const std::vector<cv::Rect_<double>>& head_history() const { return head_history_; }
  int sample_capacity() const { return sample_capacity_; }

 protected:
  // Test access to the state the steps above read.
  friend struct TvkHeadTrackerProbe;

  int CreateModels();
  // Shows a debug picture and writes it to `path` unless that is empty; an
  // empty picture is neither.
  static void ShowDebug(const char* window, const cv::Mat& picture, const std::string& path);
  void UpdateInitSamples(const cv::Mat& image, const cv::Rect_<double>& box);
  void SafeStapleUpdate(const cv::Mat& image);
  // Copies the chosen proposal over proposal 0 and adds clean samples.
  void LearnAround(const cv::Mat& image, std::vector<TrackDetectionFeat>& proposals,
                   const TrackDetectionFeat& chosen);

  TvkHeadTrackerConfig config_;
  std::shared_ptr<TrackerAlgorithm> algorithm_;
  std::shared_ptr<Detector> person_detector_;
  std::shared_ptr<RoiReID> reid_context_;
  std::shared_ptr<Detector> head_detector_;
  bool algorithm_ready_ = false;
  std::vector<ObjectDetection> head_detections_;
  cv::Rect_<double> head_box_;
  cv::Rect_<double> expected_head_box_;
  cv::Rect_<double> target_box_;
  long long timestamp_ = 0;
  int frame_count_ = 0;
  bool is_detect_frame_ = false;
  std::vector<ObjectDetection> detections_;
  long long last_tracked_ts_ = 0;
  int status_ = kConfident;
  cv::Mat pos_feats_;
  cv::Mat neg_feats_;
  std::vector<cv::Mat> pos_crops_;
  std::vector<cv::Mat> neg_crops_;
  size_t reid_top_k_ = 5;
  float reid_dist_cap_ = 0.45f;
  float pos_iou_thresh_ = 0.45f;
  int sample_capacity_ = 72;
  cv::Size crop_size_{100, 200};
  int near_detection_count_ = 0;
  bool head_missing_ = false;
  int head_miss_count_ = 0;
  int head_hit_count_ = 0;
  cv::Point2f head_offset_;
  std::vector<cv::Rect_<double>> head_history_;
  bool models_ready_ = false;
};

// The head tracker under the auto-capture solution: the same tracking.
class TvkAutoCaptureTracker : public TvkHeadTracker {
 public:
  using TvkHeadTracker::TvkHeadTracker;
};

}  // namespace vxa
