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
#include "trackerv2/tracker_config.h"

namespace vxa {

class RoiReID;
class TrackerAlgorithm;

// Follows one pet by detection and appearance alone, with the sample
// galleries of the horse tracker. Ordinary frames detect in a square crop
// around the target and bridge a few misses; appearance checks alternate
// between the whole frame and a wider crop. The requested engine of the
// configuration picks the light or the full pet detector. The algorithm
// handed in is held for the registry's pairing, never run.
class TvkPetTracker : public PlaneTracker {
 public:
  static constexpr int kRefused = 1;
  static constexpr size_t kNeighbours = 5;
  static constexpr int kGalleryCapacity = 72;
  // Sample history entries kept while the debug views are on.
  static constexpr size_t kMaxHistoryFrames = 64;

  using Neighbours = tvk::Neighbours;

  explicit TvkPetTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm);
  ~TvkPetTracker() override;

  int SetParameter(const std::string& config_path, const std::string& model_dir) override;
  // Takes a LongTermPetTrackerConfig only; another class, a check interval
  // below 1, an engine outside the engine table or an unknown
  // re-identification variant is refused with 1 and changes nothing.
  int SetParameterFromObject(const TrackerConfig& config) override;
  int Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) override;
  int Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) override;
  cv::Rect_<double> GetTargetPosition() override { return target_box_; }

  // Models that are already open, in place of the configuration's; the
  // configured settings stay.
  void SetModels(const std::shared_ptr<Detector>& detector, const std::shared_ptr<Detector>& light_detector,
                 const std::shared_ptr<RoiReID>& reid);

  int tracking_state() const { return tracking_state_; }
  int positive_count() const { return gallery_.pos_features.rows; }
  int negative_count() const { return gallery_.neg_features.rows; }
  const LongTermPetTrackerConfig& config() const { return config_; }

  // The search region of a crop of `scale` target sizes, kept inside the
  // image; (0, 0, 0, 0) when nothing of it is inside.
  static cv::Rect CropRegion(const cv::Rect_<double>& target, const cv::Size& image, float scale);

  // Debug views: the pictures, then the windows and files. Each query row
  // holds a candidate's tile, its nearest positive and negative samples
  // with their distances and kernel values, and its scores.
  static cv::Mat DrawPosNegQuery(const cv::Mat& image, const std::vector<cv::Rect_<double>>& boxes,
                                 const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                                 const std::vector<Neighbours>& pos_neighbours,
                                 const std::vector<Neighbours>& neg_neighbours,
                                 const std::vector<std::vector<float>>& sums);
  static cv::Mat DrawGallery(const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives);
  static void VizPosNegQuery(const cv::Mat& image, const std::vector<cv::Rect_<double>>& boxes,
                             const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                             const std::vector<Neighbours>& pos_neighbours,
                             const std::vector<Neighbours>& neg_neighbours,
                             const std::vector<std::vector<float>>& sums, const std::string& file_name);
  static void VizGallery(const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                         const std::string& file_name);

 private:
  void UpdateInitSamples(const cv::Mat& image, const cv::Rect_<double>& box);
  void UpdateDetection(const cv::Mat& image, bool crop, float crop_scale);
  bool UpdateFeature(const cv::Mat& image, const cv::Rect_<double>& box, std::vector<TrackDetectionFeat>* candidates);
  std::vector<tvk::ProposalScore> GetProposalScore(const cv::Mat& image,
                                                   const std::vector<TrackDetectionFeat>& candidates) const;
  tvk::GalleryRules SampleRules() const;
  int UpdateStatusFromConfident(const cv::Mat& image);
  int UpdateStatusFromDetection(const cv::Mat& image);
  int UpdateStatusFromConfusing(const cv::Mat& image);
  void CheckDetection(const cv::Mat& image);

  // Debug views; nothing in the system turns them on.
  bool visualize_ = false;
  bool save_images_ = false;
  std::string visualize_dir_;
  LongTermPetTrackerConfig config_;
  std::shared_ptr<TrackerAlgorithm> algorithm_;
  std::shared_ptr<Detector> detector_;
  std::shared_ptr<Detector> light_detector_;
  std::shared_ptr<RoiReID> reid_;
  cv::Rect_<double> target_box_;
  std::vector<ObjectDetection> detections_;
  int frame_counter_ = 0;
  int miss_counter_ = 0;
  long long current_timestamp_ = 0;
  long long last_confident_timestamp_ = 0;
  long long last_confusing_timestamp_ = 0;
  bool confident_check_ = true;
  int detector_alternation_ = 0;
  int tracking_state_ = 0;
  int init_result_ = 0;
  tvk::SampleHistory sample_history_;
  tvk::SampleGallery gallery_;
};

}  // namespace vxa
