#pragma once

#include <cstddef>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <string>
#include <utility>
#include <vector>

#include "detector/detector.h"
#include "trackerv2/controller/longtermtracker/tvk_gallery.h"
#include "trackerv2/controller/longtermtracker/tvk_head_records.h"
#include "trackerv2/plane_tracker.h"

namespace vxa {

class PoseEstimator;
class RoiReID;
class TrackerAlgorithm;
struct PoseEstimationResult;
namespace mot_impl {
class TrackSeqV2;
}

// Follows one person: a visual-tracking algorithm moves the box on every
// frame, and every n-th frame the person detector, re-identification
// features and the sample galleries confirm or correct it. When appearance
// cannot decide, the stored detections of recent check frames are replayed
// through an IOU multi-object tracker to find the detection that continues
// the target. A confident frame also needs the pose estimator to find the
// person's head and shoulders in the box.
class TvkPersonTracker : public PlaneTracker {
 public:
  static constexpr size_t kNeighbours = 5;
  static constexpr int kGalleryCapacity = 72;
  // Check frames kept in the sample history; the replay reads back at most
  // to the tenth labelled one.
  static constexpr size_t kMaxHistoryFrames = 64;

  using Neighbours = tvk::Neighbours;

  explicit TvkPersonTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm);
  ~TvkPersonTracker() override;

  // Reads the "TvkPersonTracker" and "LongTermShoulderTracker" sections and
  // opens the four models. 1 for an unreadable, damaged or out-of-range
  // file (intervals below 1, unknown engines or re-identification
  // variants, model names outside the model folder), else the status of
  // the first model that does not open.
  int SetParameter(const std::string& config_path, const std::string& model_dir) override;
  int Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) override;
  int Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) override;
  cv::Rect_<double> GetTargetPosition() override { return target_box_; }

  // Models that are already open, in place of the configured ones.
  void SetModels(const std::shared_ptr<Detector>& person_detector, const std::shared_ptr<RoiReID>& reid,
                 const std::shared_ptr<PoseEstimator>& pose);

  int tracking_state() const { return tracking_state_; }
  int detect_interval() const { return detect_interval_; }
  const std::string& person_detector_model() const { return person_detector_model_; }
  int detector_engine() const { return detector_engine_; }
  const std::string& reid_model() const { return reid_model_; }
  const std::string& reid_variant() const { return reid_variant_; }
  int reid_engine() const { return reid_engine_; }
  int max_lost_recover_ms() const { return max_lost_recover_ms_; }
  int positive_count() const { return gallery_.pos_features.rows; }
  size_t history_size() const { return sample_history_.size(); }

  // Debug view of the replayed tracks over the frame; waits for a key.
  static void VizMOT(const cv::Mat& image, const std::vector<std::shared_ptr<mot_impl::TrackSeqV2>>& tracks);
  static cv::Mat DrawMOT(const cv::Mat& image, const std::vector<std::shared_ptr<mot_impl::TrackSeqV2>>& tracks);
  static void VizPosNegQuery(const cv::Mat& image, const std::vector<cv::Rect_<double>>& boxes,
                             const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                             const std::vector<Neighbours>& pos_neighbours,
                             const std::vector<Neighbours>& neg_neighbours,
                             const std::vector<std::vector<float>>& sums, const std::string& file_name);
  static void VizGallery(const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                         const std::string& file_name);

 private:
  void UpdateInitSamples(const cv::Mat& image, const cv::Rect_<double>& box);
  void SafeStapleUpdate(const cv::Mat& image);
  bool ConstructPoseWithHead(const cv::Mat& image);
  void UpdateDetection(const cv::Mat& image);
  bool UpdateFeature(const cv::Mat& image, const cv::Rect_<double>& box, std::vector<TrackDetectionFeat>* candidates);
  std::vector<tvk::ProposalScore> GetProposalScore(const cv::Mat& image,
                                                   const std::vector<TrackDetectionFeat>& candidates) const;
  int UpdateStatusFromConfident(const cv::Mat& image);
  int UpdateStatusFromConfusing(const cv::Mat& image);
  bool GoodMotStatus(const cv::Mat& image, int* index);

  // Debug views; nothing in the system turns them on.
  bool visualize_ = false;
  bool save_images_ = false;
  std::string visualize_dir_;
  int detect_interval_ = 5;
  int max_lost_recover_ms_ = 5000;
  std::string person_detector_model_;
  int detector_engine_ = 1;
  std::string reid_model_;
  std::string reid_variant_;
  int reid_engine_ = 1;
  std::shared_ptr<TrackerAlgorithm> algorithm_;
  std::shared_ptr<Detector> person_detector_;
  std::shared_ptr<RoiReID> reid_;
  std::shared_ptr<PoseEstimator> pose_;
  std::shared_ptr<Detector> head_detector_;
  bool algorithm_ready_ = false;
  bool first_pose_check_ = false;
  cv::Rect_<double> target_box_;
  long long current_timestamp_ = 0;
  int frame_counter_ = 0;
  bool check_frame_ = true;
  std::vector<ObjectDetection> detections_;
  long long last_confident_timestamp_ = 0;
  long long last_confusing_timestamp_ = 0;
  int tracking_state_ = 0;
  int init_result_ = 0;
  tvk::SampleHistory sample_history_;
  tvk::SampleGallery gallery_;
};

}  // namespace vxa
