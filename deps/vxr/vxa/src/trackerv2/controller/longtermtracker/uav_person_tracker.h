#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <string>
#include <utility>
#include <vector>

#include "detector/detector.h"
#include "detector/mmdetection/configs/config.h"
#include "trackerv2/controller/longtermtracker/tvk_head_records.h"
#include "trackerv2/plane_tracker.h"
#include "util/util_model_id.h"

namespace vxa {

class RoiReID;
class TrackerAlgorithm;
class TrackerConfigFile;
namespace mot_impl {
class TrackSeqV2;
}

// Follows one person from a moving camera: a fast tracking algorithm moves
// the box on every frame, and on every n-th frame the person detector and
// re-identification features compare the tracked box and every detection
// with a gallery of earlier views of the target and a gallery of other
// people. A detection that clearly is the target restarts the algorithm on
// it; when appearance cannot decide, the detections of recent check frames
// are replayed through an IOU multi-object tracker to find the detection
// that continues the target's trail.
class UavPersonTracker : public PlaneTracker {
 public:
  // SetParameterFromObject's code for a configuration of another tracker or
  // with settings out of range.
  static constexpr int kRefused = 1;
  // Check frames whose samples went into a gallery that the replay reads
  // back over; older records are dropped.
  static constexpr int kReplaySampledFrames = 10;
  // A bound on the check frames kept while no sample is taken.
  static constexpr size_t kMaxHistoryFrames = 120;

  struct ProposalScore {
    float appearance = 0.0f;  // positive minus negative gallery likeness
    float ratio = 1.0f;       // nearest negative over nearest positive distance
  };
  struct FrameRecord {
    std::vector<TrackDetectionFeat> proposals;  // the tracked box first
    int unsampled = 1;                          // 0 once samples of the frame went into a gallery
  };
  // (distance, gallery row), nearest first.
  using Neighbours = std::vector<std::pair<float, int>>;

  explicit UavPersonTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm);
  ~UavPersonTracker() override;

  // Reads the "UavPersonTracker" section, storing each value as it is read,
  // and opens both models. 1 for an unreadable or damaged file (a key missing
  // or of another type, an interval below 1, an unknown re-identification
  // variant, a model name outside the model folder): the values read before
  // the fault are kept and no model is opened. Else the status of the first
  // model that does not open (an engine no model knows is refused there).
  int SetParameter(const std::string& config_path, const std::string& model_dir) override;
  // Takes a UavPersonTrackerConfig. Another tracker's configuration or one
  // with settings out of range is refused (kRefused) before anything is
  // copied or opened.
  int SetParameterFromObject(const TrackerConfig& config) override;
  int Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) override;
  // 0 confident; 3 confused within the recovery time; 2 confused longer (lost).
  int Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) override;
  cv::Rect_<double> GetTargetPosition() override { return target_box_; }

  // The detection configuration the person detector is opened with, for
  // model `id` (kModelIDNone: no model id), the engine and the engine setting.
  mmdet::MMDetectionConfig DetectorConfig(ModelID id, int engine, int setting) const;

  // Models that are already open, in place of the configured ones.
  void SetModels(const std::shared_ptr<Detector>& detector, const std::shared_ptr<RoiReID>& reid);

  int status() const { return status_; }
  int detect_interval() const { return detect_interval_; }
  int max_lost_recover_ms() const { return max_lost_recover_ms_; }
  int frame_count() const { return frame_count_; }
  int positive_count() const { return pos_gallery_.rows; }
  int negative_count() const { return neg_gallery_.rows; }
  const std::vector<cv::Mat>& positive_crops() const { return pos_crops_; }
  const std::vector<cv::Mat>& negative_crops() const { return neg_crops_; }
  const std::map<int, FrameRecord>& frame_history() const { return frame_history_; }
  const std::vector<ObjectDetection>& detections() const { return detections_; }

  // Overlap of two boxes; logs a NaN or negative result.
  static double IOU(const cv::Rect_<double>& a, const cv::Rect_<double>& b);
  // Likeness of a cosine distance: exp(-69 x^2), x = max(d - 0.05, 0).
  static float SimilarityToConf(float distance);
  // Every element of a one-row float matrix with its column, smallest first.
  static Neighbours SortScore(const cv::Mat& row);
  // out = 1 - a b^T when both have rows; out unchanged otherwise.
  static void CalculateDistance(const cv::Mat& a, const cv::Mat& b, cv::Mat& out);
  // dst with src's rows below (V) or columns to the right (H); an empty
  // side leaves the other.
  static void MatConcactV(cv::Mat& dst, const cv::Mat& src);
  static void MatConcactH(cv::Mat& dst, const cv::Mat& src);

  // Debug pictures, handed to PlaneTracker's debug display; the first two
  // are also written to `file` when it is not empty.
  void VizPosNegQuery(const cv::Mat& image, const std::vector<cv::Rect_<double>>& queries,
                      const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                      const std::vector<Neighbours>& pos_matches, const std::vector<Neighbours>& neg_matches,
                      const std::vector<std::vector<float>>& summaries, const std::string& file) const;
  void VizGallery(const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                  const std::string& file) const;
  // The replayed tracks over the darkened frame; the display may wait for a key.
  void VizMOT(const cv::Mat& image, const std::vector<std::shared_ptr<mot_impl::TrackSeqV2>>& tracks) const;

  // The scoring and sample steps of a check frame, open to the tests.
  std::vector<TrackDetectionFeat> UpdateFeature(const cv::Mat& image, const cv::Rect_<double>& box);
  void GetCleanSamples(const std::vector<TrackDetectionFeat>& proposals, std::vector<int>& positives,
                       std::vector<int>& negatives) const;
  void UpdateSampleList(const cv::Mat& image, const std::vector<TrackDetectionFeat>& proposals,
                        const std::vector<int>& indices, bool positive);
  void GetProposalScore(const cv::Mat& image, const std::vector<TrackDetectionFeat>& proposals,
                        std::vector<ProposalScore>& scores) const;
  bool GoodMotStatus(const cv::Mat& image, int& index);

 protected:
  // The detection step of a check frame: the frame's person detections
  // scoring above 0.5 into detections_.
  virtual void UpdateDetection(const cv::Mat& image);

  std::shared_ptr<Detector> CreateDetector(const std::string& path, int engine, int setting) const;
  std::shared_ptr<Detector> CreateDetector(const std::string& path, ModelID id, int engine, int setting) const;
  // Opens the configured models; the status of the first that does not open.
  // A `reid_precision` of 0 or more replaces the re-identification model's
  // default precision. A detector that does not open is reported as a
  // "detector context" for a configuration object, or with
  // `context_wording`, and as a "detector" otherwise.
  // Opens the detector, then the re-identification model: 0, or the status
  // of the first that does not open with its error line in `failure` (the
  // caller logs it, so that the line names the setter that failed).
  int OpenModels(bool from_object, const char** failure, int reid_precision = -1, bool context_wording = false);

  // Reads the detector, re-identification and check settings of a
  // configuration file in their order, storing each as soon as it is read;
  // the name of the first key missing or out of range (the keys before it
  // keep their new values), or null when all were read.
  const char* ReadFileSettings(TrackerConfigFile& file);
  static bool ReIDTaskKnown(const std::string& task);
  // A configuration object's check interval, engine numbers and
  // re-identification task type; false (and a log line that begins with
  // `name`) at the first out of range.
  static bool ObjectSettingsInRange(const char* name, int interval, const std::vector<int>& engines,
                                    const std::string& task);
  // Copies the detector, re-identification and check settings of a
  // configuration object of the tracker or of a variant.
  template <typename Config>
  void AdoptObjectSettings(const Config& config) {
    detector_model_path_ = config.detector_model_path;
    detector_engine_ = config.detector_engine;
    detect_interval_ = config.detect_interval;
    reid_model_path_ = config.reid_model_path;
    reid_engine_ = config.reid_engine;
    reid_task_type_ = config.reid_task_type;
    detector_model_id_ = config.detector_model_id;
    reid_model_id_ = config.reid_model_id;
    max_lost_recover_ms_ = config.max_lost_recover_ms;
  }

  void UpdateInitSamples(const cv::Mat& image, const cv::Rect_<double>& box);
  void SafeStapleUpdate(const cv::Mat& image);
  int UpdateStatusFromConfident(const cv::Mat& image);
  int UpdateStatusFromConfusing(const cv::Mat& image);
  // Adds the clean samples of a check frame whose proposal 0 is now the target.
  void LearnSamples(const cv::Mat& image, const std::vector<TrackDetectionFeat>& proposals);
  void PruneHistory();

  int detect_interval_ = 5;
  int max_lost_recover_ms_ = 5000;
  std::string detector_model_path_;
  ModelID detector_model_id_ = kModelIDNone;
  int detector_engine_ = 1;
  std::string reid_model_path_;
  ModelID reid_model_id_ = kModelIDNone;
  std::string reid_task_type_;
  int reid_engine_ = 1;
  bool use_preprocess_result_ = false;
  std::shared_ptr<Detector> detector_;
  std::shared_ptr<RoiReID> reid_;
  bool tracking_valid_ = false;
  std::shared_ptr<TrackerAlgorithm> algorithm_;
  cv::Rect_<double> target_box_;
  std::vector<ObjectDetection> detections_;
  long long timestamp_ = 0;
  int frame_count_ = 0;
  bool detect_due_ = false;
  long long last_confident_ts_ = 0;
  int status_ = 0;
  int init_result_ = 0;
  std::map<int, FrameRecord> frame_history_;
  cv::Mat pos_gallery_;
  cv::Mat neg_gallery_;
  std::vector<cv::Mat> pos_crops_;
  std::vector<cv::Mat> neg_crops_;
  size_t top_k_ = 5;
  float min_distance_cap_ = 0.45f;
  float pos_iou_threshold_ = 0.45f;
  int gallery_capacity_ = 72;
  cv::Size crop_size_{100, 200};
};

}  // namespace vxa
