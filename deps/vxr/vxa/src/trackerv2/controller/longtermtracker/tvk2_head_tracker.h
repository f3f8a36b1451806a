#pragma once

#include <cstdint>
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
namespace mmdet {
class MMDetectionConfig;
}

// Follows one person given as a "person" box: a cheap local step between
// detector frames, re-anchoring on person detections every detect_interval
// frames and on the light detector every light_interval frames, with a
// gallery of re-identification features deciding which detection is the
// target.
class Tvk2HeadTracker : public PlaneTracker {
 public:
  using ProposalScore = Tvk2ProposalScore;
  using DetChoseStategy = Tvk2DetChoseStategy;
  using TrackIdManager = Tvk2TrackIdManager;

  // The configuration class answers another id.
  static constexpr int kWrongConfigClass = 295;
  // A value of the configuration that cannot be run: an engine outside the
  // engine table, an unknown re-identification task, an interval or a
  // period that is not positive, an unknown light strategy.
  static constexpr int kInvalidConfig = 296;
  static constexpr int kSolution = 27;

  explicit Tvk2HeadTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm);
  ~Tvk2HeadTracker() override;

  // Deprecated: always 5, nothing changes.
  int SetParameter(const std::string& key, const std::string& value) override;
  int SetParameterFromObject(const TrackerConfig& config) override;
  int Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) override;
  int Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) override;
  cv::Rect_<double> GetTargetPosition() override { return target_box_; }

  // Models used in place of opening the configured ones: the next
  // SetParameterFromObject takes them when all four are given (each must
  // answer IsOpen() 0); empty pointers return to the configured files.
  void SetModels(const std::shared_ptr<Detector>& person, const std::shared_ptr<Detector>& light_person,
                 const std::shared_ptr<Detector>& head, const std::shared_ptr<RoiReID>& reid);

  // The run settings a configuration leads to: checked first by
  // SetParameterFromObject, so a refused configuration changes nothing.
  // 0 or kInvalidConfig, with the reason logged once.
  static int CheckConfig(const Tvk2HeadTrackerConfig& config);

  // ---- Feature rows of the re-identification gallery ----

  // Appends the rows (V) or the columns (H) of src to dst; an empty dst
  // takes src, an empty src changes nothing.
  static void MatConcactV(cv::Mat& dst, const cv::Mat& src);
  static void MatConcactH(cv::Mat& dst, const cv::Mat& src);
  // Unit-length copies of the model's rows, one per box, in box order. A
  // model answer whose row count is not the box count pairs with no box:
  // every feature stays empty. A row of zero length, or with a value that
  // is not finite, has no direction: that box keeps an empty feature.
  static std::vector<cv::Mat> UnitFeatureRows(const cv::Mat& model_rows, size_t boxes);
  // D = 1 - a * b^T when both have rows; out untouched otherwise.
  static void FeatureDistance(const cv::Mat& a, const cv::Mat& b, cv::Mat& out);
  // (value, column) pairs of a one-row float matrix, smallest value first.
  static std::vector<std::pair<float, int>> SortRow(const cv::Mat& row);
  // Confidence of a feature distance: 1 up to 0.05, then a steep Gaussian.
  static float SimilarityToConf(float distance);
  // Keeps rows 0, 2, 4, ... and the same crops.
  static void HalveGallery(cv::Mat& feats, std::vector<cv::Mat>& crops);
  // Whether samples gathered along the single-target IOU track look like
  // the positive gallery enough to be merged into it.
  static bool IoUFeatsLookLikeTarget(const cv::Mat& iou_pos, const cv::Mat& pos, size_t top_k, int count);
  // Whether more than `ratio` of the `top_k` positive samples nearest to
  // the feature lie closer than `dist`; false without positive samples or
  // without a feature.
  static bool MatchesPositiveGallery(const cv::Mat& feature, const cv::Mat& pos, int top_k, float dist,
                                     float ratio);

  // Read access for the tests and the debug drawing.
  const Tvk2HeadTrackerConfig& config() const { return config_; }
  int light_strategy() const { return config_.setting_c; }
  int low_score_max_frames() const { return low_score_max_frames_; }
  int max_forced_frames() const { return max_forced_frames_; }
  int pos_match_max_frames() const { return pos_match_max_frames_; }
  int empty_frames_span() const { return empty_frames_span_; }
  int iou_assoc_max_frames() const { return iou_assoc_max_frames_; }
  int empty_frames_start() const { return empty_frames_start_; }
  int switch_confirm_frames() const { return switch_confirm_frames_; }
  int min_id_frames() const { return min_id_frames_; }
  float empty_reid_score_thresh() const { return empty_reid_score_thresh_; }
  int head_det_history_len() const { return head_det_history_len_; }
  int kpt_head_history_len() const { return kpt_head_history_len_; }
  int light_max_detections() const { return light_max_detections_; }
  long long alt_search_period() const { return alt_search_period_; }
  float head_det_iou_thresh() const { return head_det_iou_thresh_; }
  bool use_person_mot() const { return use_person_mot_; }
  bool configured() const { return configured_; }
  const TrackIdManager& person_track_ids() const { return person_track_ids_; }

 private:
  mmdet::MMDetectionConfig DetectionConfig(int task, const std::string& version, float score, bool nms) const;

  Tvk2HeadTrackerConfig config_;
  std::shared_ptr<TrackerAlgorithm> algorithm_;
  std::shared_ptr<Detector> person_detector_, light_person_detector_, head_detector_;
  std::shared_ptr<RoiReID> reid_context_;
  std::shared_ptr<Detector> given_person_, given_light_, given_head_;
  std::shared_ptr<RoiReID> given_reid_;
  bool configured_ = false;

  // Debug switches: cleared here and never set by the system.
  bool debug_view_ = false;
  bool debug_save_ = false;
  std::string debug_dir_;

  TrackIdManager person_track_ids_, head_track_ids_;

  cv::Rect_<double> target_box_;
  long long timestamp_ = 0;
  int frame_count_ = 0;

  // Settings copied from the configuration.
  bool use_person_mot_ = false;
  long long alt_search_period_ = 500;

  // Counts in frames; with a light strategy they are counted in light
  // frames (divided by the light interval, with a floor).
  int low_score_max_frames_ = 10;
  int pos_match_max_frames_ = 30;
  int empty_frames_start_ = 5;
  int empty_frames_span_ = 15;
  float empty_reid_score_thresh_ = 0.95f;
  int max_forced_frames_ = 60;
  int switch_confirm_frames_ = 5;
  int min_id_frames_ = 3;
  int iou_assoc_max_frames_ = 25;
  int kpt_miss_max_ = 8;
  int kpt_reliable_below_ = 3;
  int kpt_unreliable_from_ = 6;
  float head_det_iou_thresh_ = 0.3f;
  float head_det_ioa_thresh_ = 0.8f;
  float kpt_cand_iou_thresh_ = 0.2f;
  float det_cand_iou_thresh_ = 0.2f;
  int kpt_head_history_len_ = 20;
  int head_det_history_len_ = 10;
  int light_max_detections_ = 5;
  float det_nms_thresh_ = 0.5f;
};

}  // namespace vxa
