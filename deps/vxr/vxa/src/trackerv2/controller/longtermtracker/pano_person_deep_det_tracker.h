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
class Tvk2SingleIouTracker;
class ZedeGeneralKalFlt;
namespace head_tracker {
class Tvk2MultiIouTracker;
}

// Follows one person across a wide (panoramic) frame: a fast tracking
// algorithm (the normal tracker) between detections, a person detector on
// the frame or on a zoomed region, a light person detector on a focus
// region around the target, galleries of re-identification features of the
// target and of the people around it, IOU trackers and a Kalman filter that
// smooths the reported box. Times are milliseconds, counts frames.
//
// The state is public: the frame steps below read and write it directly,
// as do the tests.
class PanoPersonDeepDetTracker : public PlaneTracker {
 public:
  using ProposalScore = Tvk2ProposalScore;
  using TrackIdManager = Tvk2TrackIdManager;
  using DetChoseStategy = Tvk2DetChoseStategy;

  static constexpr int kSolution = 29;
  // The configuration object is of another tracker, or answers another id.
  static constexpr int kWrongConfigClass = 295;
  // A configuration value that cannot be run: an unknown re-identification
  // task, a detection interval of 0, a negative number of light detections.
  static constexpr int kInvalidConfig = 296;
  // The normal tracker is switched on but there is no algorithm to run.
  static constexpr int kNoNormalTracker = 297;

  struct OcclusionRecord {
    int frame = 0;
    bool clear = true;  // no other person overlapped the target
  };

  explicit PanoPersonDeepDetTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm);
  ~PanoPersonDeepDetTracker() override;

  // Deprecated: logs and answers 5.
  int SetParameter(const std::string& key, const std::string& value) override;
  // Checks the object's class and values, opens the models and applies the
  // settings; 0, the code of the first failing step (the models made so far
  // stay), or kWrongConfigClass at the end for another id.
  int SetParameterFromObject(const TrackerConfig& config) override;
  int Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) override;
  int Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) override;
  cv::Rect_<double> GetTargetPosition() override { return visual_box_; }

  // The values of a configuration that SetParameterFromObject refuses
  // before it opens anything: 0 or kInvalidConfig, with the reason logged.
  static int CheckConfig(const PanoPersonDeepDetTrackerConfig& config);

  // Models used in place of opening the configured ones: the next
  // SetParameterFromObject takes them when all three are given (each must
  // answer IsOpen() 0); empty pointers return to the configured files.
  void SetModels(const std::shared_ptr<Detector>& person, const std::shared_ptr<Detector>& light_person,
                 const std::shared_ptr<RoiReID>& reid);

  // ---- Start and the galleries of the other tracks ----

  void UpdateInitSamples(const cv::Mat& image, const cv::Rect_<double>& box);
  void ClearOtherTrack(bool reset_switch_count);
  void ClearIoUTrack();

  // ---- Features and sample galleries ----

  // The box first (when it has an area), then one entry per entry of
  // detections_, each with its unit-length feature row. A box whose model
  // row has no length gets no feature; when the model answers a row count
  // other than the box count no row can be paired and no entry gets one.
  std::vector<TrackDetectionFeat> UpdateFeature(const cv::Mat& image, const cv::Rect_<double>& box);
  // Indices into feats (never 0, the target) clean enough to be positive
  // and negative samples.
  void GetCleanSamples(const std::vector<TrackDetectionFeat>& feats, std::vector<int>& positives,
                       std::vector<int>& negatives, bool first_frame);
  // Appends the features of the named entries to the gallery of `type`,
  // halving the gallery first when it is full. Entries without a feature
  // (or with one of another width than the gallery's) are left out.
  void UpdateSampleList(const cv::Mat& image, const std::vector<TrackDetectionFeat>& feats,
                        const std::vector<int>& indices, SampleType type);
  // Copies about conf_gallery_step_ evenly spread positives into the
  // confident gallery, once after Init, on the first frame that allows it.
  void UpdateConfSampleList();
  // Appends the rows (V) or the columns (H) of b to a; an empty a takes b,
  // an empty b changes nothing.
  static void MatConcactV(cv::Mat& a, const cv::Mat& b);
  static void MatConcactH(cv::Mat& a, const cv::Mat& b);

  // ---- Per-frame steps ----

  void DetTrackerUpdate(const cv::Mat& image);
  int LightTrackerUpdate(const cv::Mat& image);
  int NormalTrackerUpdate(const cv::Mat& image);
  int TwoCameraDetTrackerUpdate(const cv::Mat& image);
  // The single-target association over the target's own box (index 0) and
  // `detections` (a copy of detections_, given the target's entry in
  // front): 0 matched, 1 not matched.
  int NormalDetTrackerUpdate(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool update_samples);
  // The association over the person tracks of mot_, which must have been
  // updated with the same list in this frame: 0 matched, 1 not matched.
  int MotDetTrackerUpdate(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool update_samples);
  // Puts the target's own entry (score -1) in front of `detections`, then
  // describes and scores the proposals; false, with a lost pass counted,
  // when the proposals do not pair with the list.
  bool ScoreProposals(const cv::Mat& image, std::vector<ObjectDetection>& detections,
                      std::vector<TrackDetectionFeat>& features, std::vector<ProposalScore>& scores);
  // The appearance threshold of a pass: it climbs after a run of passes
  // without any detection and falls back on the first one with some.
  float MatchThreshold(bool no_detections);
  void UpdateVisualBox();

  // ---- Proposal scores and association checks ----

  // (distance, gallery row) pairs, nearest first.
  using Matches = std::vector<std::pair<float, int>>;

  // Confidence of a feature distance: 1 up to 0.05, then a steep Gaussian.
  static float SimilarityToConf(float distance);
  // D = 1 - q * g^T, clamped to the range of unit rows [0, 2]; empty when
  // either side has no rows or the widths differ.
  static cv::Mat FeatureDistance(const cv::Mat& q, const cv::Mat& g);
  // The k nearest entries of row `row` of d; empty for an empty d.
  static Matches NearestList(const cv::Mat& d, int row, size_t k);
  // Appends one score per proposal, in order. A proposal without a feature
  // has nothing to compare and scores all zeros, which no test accepts.
  void GetProposalScore(const cv::Mat& image, const std::vector<TrackDetectionFeat>& features,
                        std::vector<ProposalScore>& scores);
  // Whether the proposal lies within the distance the target may have
  // covered since its last confident frame.
  bool CheckProposalSpace(const cv::Size& frame_size, const ObjectDetection& proposal,
                          const ObjectDetection& target) const;
  // While the target is not matched: whether the feature sits close to so
  // many positive samples that it is confused with the target.
  bool CheckFromConfusingReID(const TrackDetectionFeat& feature) const;
  // Whether the samples gathered along an IOU-phase track agree with the
  // positive gallery enough to be merged into it.
  bool CheckIoUFeats() const;
  // The detection overlapping the target most (index 0, the target, left
  // out), accepted when the target has been alone for a while.
  bool GoodIouAssociate(const std::vector<TrackDetectionFeat>& features, const std::vector<ProposalScore>& scores,
                        ObjectDetection& out, float min_similarity);
  // The best fused position-and-appearance match, index 0 included.
  bool GoodPosMatchStatus(const std::vector<ObjectDetection>& detections, const std::vector<ProposalScore>& scores,
                          int& index);
  // The proposal the single-target IOU tracker vouches for in this pass.
  bool GoodSpaceSotStatus(const std::shared_ptr<Tvk2SingleIouTracker>& sot,
                          const std::vector<TrackDetectionFeat>& features, const std::vector<ProposalScore>& scores,
                          int& index, bool require_uncrowded);
  // Which proposals of a multi-person pass may feed the galleries.
  void GetTrackCleanSamples(const std::vector<TrackDetectionFeat>& features, std::vector<int>& positives,
                            std::vector<int>& negatives);
  // No other person overlapped the target in the recent checks, and there
  // were enough checks to say so.
  bool TargetClear() const;

  // ---- Detection pass and focus region ----

  // Runs the person detector (on a zoomed region while the target has been
  // unconfirmed for a while), keeps the detections that matter for the
  // target, merges light detections of the focus region and cuts the list.
  std::vector<ObjectDetection> UpdateDetection(const cv::Mat& image, bool first_frame);
  // The square region around `box` to search, widened over nearby_boxes_;
  // (0, 0, 0, 0) for a box without area. ratio <= 0 takes roi_ratio_.
  cv::Rect PersonFocusRoiCreate(const cv::Mat& image, const cv::Rect_<double>& box, const float& ratio,
                                const bool& allow_full);

  // ---- Normal tracker, occlusion list and light detection ----

  void InitNormalTracker(const cv::Mat& image);
  void UpdateNormalTracker(const cv::Mat& image);
  void TrackOcclusionListUpate();
  std::vector<ObjectDetection> UpdateLightDetection(const cv::Mat& image, bool store);
  // Keeps the detections near the target in their order and fills up to
  // max_count with the others ranked by `strategy`.
  void NormalUpdateDetection(std::vector<ObjectDetection>& detections, const DetChoseStategy& strategy,
                             int max_count);
  // Appends to `into` every detection of `from` that overlaps none of the
  // detections `into` held before by more than merge_iou_threshold_.
  void MergeDetections(std::vector<ObjectDetection>& into, const std::vector<ObjectDetection>& from) const;

  // ---- Debug pictures ----

  // Handed to PlaneTracker's debug display; the first two are also written
  // to `file` when it is not empty.
  void VizPosNegQuery(const cv::Mat& image, const std::vector<cv::Rect2d>& queries,
                      const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                      const std::vector<Matches>& pos_matches, const std::vector<Matches>& neg_matches,
                      const std::vector<std::vector<float>>& summaries, const std::string& file) const;
  void VizGallery(const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                  const std::string& file) const;
  // The frame's regions, detections, person tracks and reported box, drawn
  // on `frame` itself.
  void VisualTrackResults(const cv::Mat& frame);

  // ---- State ----

  bool viz_enabled_ = false;
  bool viz_save_ = false;
  std::string viz_folder_;
  PanoPersonDeepDetTrackerConfig config_;
  std::shared_ptr<TrackerAlgorithm> normal_tracker_;
  std::shared_ptr<Detector> person_detector_;
  std::shared_ptr<Detector> light_person_detector_;
  std::shared_ptr<RoiReID> reid_;
  bool conf_samples_pending_ = true;
  bool never_occluded_ = true;
  DetChoseStategy det_strategy_ = kNearestCenter;
  DetChoseStategy light_det_strategy_ = kClosestArea;
  cv::Rect_<double> target_box_;
  ObjectDetection target_det_;
  int64_t timestamp_ = 0;
  int frame_count_ = 0;
  bool person_det_due_ = true;
  bool light_det_due_ = true;
  std::vector<ObjectDetection> detections_;
  int64_t last_confident_ts_ = 0;
  int64_t last_recovery_ts_ = 0;
  int status_ = 0;
  int init_result_ = 0;
  int lost_level_ = 0;
  cv::Mat pos_gallery_;
  cv::Mat neg_gallery_;
  cv::Mat conf_gallery_;
  cv::Mat init_neg_gallery_;
  cv::Mat iou_pos_gallery_;
  cv::Mat iou_neg_gallery_;
  cv::Mat other_pos_gallery_;
  cv::Mat other_neg_gallery_;
  std::vector<cv::Mat> pos_crops_, neg_crops_, conf_crops_, init_neg_crops_, iou_neg_crops_, iou_pos_crops_,
      other_pos_crops_, other_neg_crops_;
  std::vector<cv::Rect_<double>> overlap_boxes_;
  std::vector<cv::Rect_<double>> nearby_boxes_;
  uint64_t top_k_ = 5;
  int init_max_detections_ = 10;
  int iou_gallery_capacity_ = 30;
  int other_gallery_capacity_ = 30;
  int lost_max_detections_ = 5;
  int max_detections_ = 5;
  int conf_gallery_step_ = 10;
  float min_distance_cap_ = 0.45f;
  float pos_iou_threshold_ = 0.45f;
  float neg_iou_threshold_ = 0.3f;
  int gallery_capacity_ = 72;
  int neg_capacity_factor_ = 1;
  cv::Size crop_size_{100, 200};
  int64_t zoom_start_ms_ = 1000, zoom_end_ms_ = 2000, zoom_period_ms_ = 3000;
  float zoom_scale_ = 1.5f;
  float overlap_ioa_threshold_ = 0.1f;
  bool side_toggle_ = false;
  int64_t side_toggle_period_ms_ = 500;
  int64_t last_toggle_ts_ = -2147483648LL;
  float match_conf_threshold_ = 0.65f;
  float sot_match_threshold_ = 0.525f;
  float pos_match_threshold_ = 0.75f, pos_match_threshold_lost_ = 0.75f;
  float pos_match_weight1_ = 0.3f, pos_match_weight2_ = 1.0f;
  float occlusion_iou_sum_threshold_ = 1.2f;
  float pos_iou_sum_threshold_ = 1.2f;
  float neg_ioa_threshold_ = 0.2f;
  float track_neg_ioa_threshold_ = 0.2f, track_trusted_neg_ioa_threshold_ = 0.4f;
  float init_neg_ioa_threshold_ = 0.45f;
  int occlusion_list_capacity_ = 3;
  int occlusion_check_count_ = 1;
  std::vector<OcclusionRecord> occlusion_list_;  // oldest first
  float roi_max_fraction_ = 0.6f, roi_full_fraction_ = 0.7f;
  int roi_margin_ = 32;
  float roi_ratio_ = 4.0f;
  float det_nms_threshold_ = 0.5f;
  float merge_iou_threshold_ = 0.2f;
  float mot_rescue_iou_threshold_ = 0.5f;
  float keep_ioa_threshold_ = 0.5f;
  float det_score_threshold_ = 0.3f;
  float det_high_score_threshold_ = 0.5f;
  float roi_base_fraction_ = 0.45f, roi_base_fraction_lost_ = 0.5f;
  int light_max_detections_ = 5;
  int lost_det_limit_ = 30;
  int pos_match_limit_ = 30;
  int lost_det_count_ = 0;
  int mot_lost_count_ = 0;
  int pos_match_count_ = 0;
  int ramp_start_ = 5, ramp_length_ = 15;
  int ramp_count_ = 0;
  float ramp_max_conf_ = 0.95f;
  float sot_iou_threshold_ = 0.5f;
  int sot_max_misses_ = 5;
  int sot_count_ = 0;
  int sot_count_limit_ = 2;
  bool use_sot_ = true;
  std::shared_ptr<Tvk2SingleIouTracker> sot_;
  std::shared_ptr<head_tracker::Tvk2MultiIouTracker> mot_;
  TrackIdManager track_id_manager_;
  int target_track_id_ = -1;
  int iou_track_max_frames_ = 60;
  int other_track_max_checks_ = 15;
  int lost_record_max_count_ = 10;
  int switch_count_limit_ = 5;
  int same_id_min_count_ = 3;
  int record_min_count_ = 3;
  int iou_track_frames_ = 0;
  int switch_count_ = 0;
  int same_id_count_ = 0;
  int iou_track_count_ = 0;
  int other_track_checks_ = 0;
  int iou_feats_limit_ = 10;
  int confusion_top_count_ = 20;
  int track_lost_window_ = 30, track_occlusion_window_ = 30;
  int score_scale_ = 100;
  int track_sample_limit_ = 10;
  int track_state_limit_ = 3;
  float iou_assoc_high_ = 0.75f, iou_assoc_low_ = 0.3f;
  float normal_det_threshold_ = 0.3f;
  bool use_normal_det_check_ = true;
  int solo_miss_limit_ = 3;
  int solo_step_ = 90;
  int match_count_limit_ = 25;
  bool early_phase_ = true;
  int solo_count_ = 0, solo_miss_count_ = 0, match_count_ = 0;
  int nearby_person_count_ = 0;
  float tracker_low_score_ = 0.0f;
  int tracker_low_score_limit_ = 3;
  bool normal_tracker_active_ = false;
  bool normal_tracker_fresh_ = false;
  int tracker_low_score_count_ = 0;
  bool kalman_started_ = false;
  cv::Rect_<double> visual_box_;
  std::shared_ptr<ZedeGeneralKalFlt> kalman_;
  cv::Rect light_roi_;
  cv::Rect zoom_roi_;

 private:
  std::shared_ptr<Detector> given_person_, given_light_;
  std::shared_ptr<RoiReID> given_reid_;
  // The gallery, crop list and capacity a sample type feeds.
  cv::Mat& Gallery(SampleType type);
  std::vector<cv::Mat>& Crops(SampleType type);
  int Capacity(SampleType type) const;
  // Hands the LightTrack models of the configuration to the normal
  // tracker; its ReadParam answer.
  int ConfigureNormalTracker();
};

}  // namespace vxa
