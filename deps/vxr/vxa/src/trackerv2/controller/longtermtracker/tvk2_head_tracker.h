#pragma once

#include <cstdint>
#include <deque>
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
class BoxKalmanFilter;
namespace head_tracker {
class Tvk2MultiIouTracker;
}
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
  // proposal-space period of 0, a negative number of light detections, a
  // head filter noise that is negative or not finite.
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

  // ---- Steps of a frame (public for the tests) ----

  // Person detections of the frame that matter for the target, ordered and
  // cut; also refreshes the focus boxes and the near-detection count.
  std::vector<ObjectDetection> UpdateDetection(const cv::Mat& image, bool init);
  // The box first (when it has an area), then one proposal per kept
  // detection, each with its feature row paired by index.
  std::vector<TrackDetectionFeat> UpdateFeature(const cv::Mat& image, const cv::Rect_<double>& box);
  // Indices of proposals (never 0, the target) clean enough to be
  // positive and negative samples.
  void GetCleanSamples(const std::vector<TrackDetectionFeat>& proposals, std::vector<int>& pos, std::vector<int>& neg,
                       bool init) const;
  void UpdateSampleList(const cv::Mat& image, const std::vector<TrackDetectionFeat>& proposals,
                        const std::vector<int>& indices, SampleType type);
  void UpdateConfSampleList();
  void ClearOtherTrack();
  void ClearIoUTrack();

  // One score per proposal, appended in proposal order. A proposal
  // without a feature has nothing to compare and scores all zeros, which
  // no association test accepts.
  void GetProposalScore(const cv::Mat& image, const std::vector<TrackDetectionFeat>& proposals,
                        std::vector<ProposalScore>& scores) const;
  bool CheckProposalSpace(const cv::Size& image_size, const ObjectDetection& candidate,
                          const ObjectDetection& reference);
  bool CheckFromConfusingReID(const TrackDetectionFeat& proposal) const;
  bool CheckIoUFeats() const;

  void NormalUpdateDetection(std::vector<ObjectDetection>& detections, const DetChoseStategy& strategy,
                             int count) const;
  void AppendDistinctDetections(std::vector<ObjectDetection>& kept, std::vector<ObjectDetection>::const_iterator first,
                                std::vector<ObjectDetection>::const_iterator last) const;
  std::vector<ObjectDetection> UpdateLightDetection(const cv::Mat& image, bool store);
  cv::Rect PersonFocusRoiCreate(const cv::Mat& image, const cv::Rect_<double>& box) const;
  void TrackOcclusionListUpate();
  bool TargetIsolated() const;
  bool GoodIouAssociate(const std::vector<TrackDetectionFeat>& proposals, const std::vector<ProposalScore>& scores,
                        ObjectDetection& associated, float score_bound) const;
  bool GoodPosMatchStatus(const std::vector<ObjectDetection>& detections, const std::vector<ProposalScore>& scores,
                          int& index) const;
  bool GoodSpaceSotStatus(const std::shared_ptr<Tvk2SingleIouTracker>& tracker,
                          const std::vector<TrackDetectionFeat>& proposals, const std::vector<ProposalScore>& scores,
                          int& index, bool need_alone) const;
  int NormalDetTrackerUpdate(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool update_gallery);
  // Follows the person tracks of the multi-head IOU tracker, which must
  // have been updated with the same list in this frame.
  int MotDetTrackerUpdate(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool update_gallery);
  void GetTrackCleanSamples(const std::vector<TrackDetectionFeat>& proposals, std::vector<int>& pos,
                            std::vector<int>& neg) const;
  // ---- Debug pictures ----

  // Each proposal beside its nearest positive and negative samples with
  // their distances, confidences and the proposal's summed scores.
  cv::Mat BuildPosNegQuery(const cv::Mat& image, const std::vector<cv::Rect2d>& queries,
                           const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                           const std::vector<std::vector<std::pair<float, int>>>& pos_matches,
                           const std::vector<std::vector<std::pair<float, int>>>& neg_matches,
                           const std::vector<std::vector<float>>& scores) const;
  // The frame with the newest box of every person and head track.
  cv::Mat BuildTrackView(const cv::Mat& image) const;
  // The frame with the followed person's keypoints, its keypoint head and
  // the head detections.
  cv::Mat BuildHeadView(const cv::Mat& image) const;
  // The positive gallery above the negative one, three rows each.
  cv::Mat BuildGallery(const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives) const;
  // Test hook: the debug switches, which nothing in the system sets.
  void SetDebug(bool view, bool save, const std::string& dir) {
    debug_view_ = view;
    debug_save_ = save;
    debug_dir_ = dir;
  }

  // ---- Head of the followed person ----

  // Looks for the target's head with the head detector around the top of
  // the person box.
  void CreateHeadBox(const cv::Mat& image);
  cv::Rect_<double> HeadFilterUpdate(const cv::Rect_<double>& box);
  // The head detection that belongs to the person detection matching
  // `target`, by a greedy one-to-one assignment of heads to persons.
  bool GetTrackingHeadMatchResult(const std::vector<ObjectDetection>& persons,
                                  const std::vector<ObjectDetection>& heads, const cv::Rect_<double>& target,
                                  ObjectDetection& head) const;
  void OnHeadUpdateWithPerson(const cv::Mat& image);
  void OnHeadUpdate(const cv::Mat& image);

  // Keypoint mode: the body keypoints of the followed person place its
  // head, a head detector around it confirms it. Keypoint lists shorter
  // than the 13 points read here (or without their scores) count as none.
  static bool KeypointsUsable(const ObjectDetection& person);
  cv::Rect_<double> GetHeadFromKpt(const std::vector<cv::Point2f>& keypoints) const;
  static bool CheckHeadFromKptContain(const cv::Rect_<double>& box, const std::vector<cv::Point2f>& keypoints);
  cv::Rect_<double> GetRoIHeadDetection(const cv::Mat& image, const cv::Point2d& centre,
                                        std::vector<ObjectDetection>& heads);
  std::vector<ObjectDetection> UpdateHeadDetection(const cv::Mat& image, bool keep);
  cv::Rect_<double> GetHeadFromOffset(const cv::Rect_<double>& head) const;
  bool GetAvgKptHeadBoxSize(const std::deque<cv::Rect_<double>>& boxes, cv::Point2d& size) const;
  static cv::Rect_<double> UpdateBoxSize(const cv::Point2d& size, const cv::Rect_<double>& box);
  bool CheckLargeRatioChange();
  void OnHeadUpdateWithKpt(const cv::Mat& image);
  const ObjectDetection& target_detection() const { return target_detection_; }
  void SetTargetDetection(const ObjectDetection& d) {
    target_detection_ = d;
    target_box_ = d.box;
  }
  void SetTrackState(int state) { track_state_ = state; }
  int bound_head_det_id() const { return bound_head_det_id_; }
  bool kpt_reliable() const { return kpt_reliable_; }

  // The head track bound to the target, -1 when there is none or it is
  // lost or occluded.
  int GetBindHeadTrackId() const;

  // Read access for the tests and the debug drawing.
  const Tvk2HeadTrackerConfig& config() const { return config_; }
  int light_strategy() const { return config_.light_strategy_; }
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
  bool alt_search() const { return alt_search_; }
  float head_det_iou_thresh() const { return head_det_iou_thresh_; }
  bool use_person_mot() const { return config_.use_person_mot_; }
  bool configured() const { return configured_; }
  const TrackIdManager& person_track_ids() const { return person_track_ids_; }
  const std::shared_ptr<Tvk2SingleIouTracker>& single_iou_tracker() const { return single_iou_tracker_; }
  TrackIdManager& person_track_ids() { return person_track_ids_; }
  const cv::Rect_<double>& head_box() const { return head_box_; }
  const cv::Rect_<double>& expected_head_box() const { return expected_head_box_; }
  const cv::Rect& head_roi() const { return head_roi_; }
  bool head_rejected() const { return head_rejected_; }
  int head_lost() const { return head_lost_; }
  size_t recorded_head_boxes() const { return last_head_boxes_.size(); }
  void SetHeadBox(const cv::Rect_<double>& box) { head_box_ = box; }
  TrackIdManager& head_track_ids() { return head_track_ids_; }
  head_tracker::Tvk2MultiIouTracker* head_mot() const { return head_mot_.get(); }
  head_tracker::Tvk2MultiIouTracker* person_mot() const { return person_mot_.get(); }
  const std::vector<ObjectDetection>& detections() const { return detections_; }
  int near_detection_count() const { return near_detection_count_; }
  DetChoseStategy det_chose_strategy() const { return det_chose_strategy_; }
  const cv::Mat& pos_feats() const { return pos_feats_; }
  const cv::Mat& neg_feats() const { return neg_feats_; }
  const cv::Mat& conf_feats() const { return conf_feats_; }
  const cv::Mat& init_neg_feats() const { return init_neg_feats_; }
  int track_state() const { return track_state_; }
  int lost_status() const { return lost_status_; }
  int lost_frames() const { return lost_frames_; }
  int frame_count() const { return frame_count_; }
  bool is_detect_frame() const { return is_detect_frame_; }
  bool is_light_frame() const { return is_light_frame_; }
  const cv::Rect& light_roi() const { return light_roi_; }
  int stable_count() const { return stable_count_; }
  bool never_crowded() const { return never_crowded_; }
  const std::vector<std::pair<int, bool>>& occlusion_list() const { return occlusion_list_; }
  long long last_lost_ts() const { return last_lost_ts_; }
  long long head_bound_ts() const { return head_bound_ts_; }
  const cv::Mat& templ() const { return templ_; }
  const cv::Mat& other_pos_feats() const { return other_pos_feats_; }
  const cv::Mat& other_neg_feats() const { return other_neg_feats_; }
  const cv::Mat& iou_pos_feats() const { return iou_pos_feats_; }
  const cv::Mat& iou_neg_feats() const { return iou_neg_feats_; }
  const std::vector<cv::Mat>& other_pos_crops() const { return other_pos_crops_; }
  const std::vector<cv::Mat>& other_neg_crops() const { return other_neg_crops_; }
  const std::vector<cv::Mat>& iou_pos_crops() const { return iou_pos_crops_; }
  const std::vector<cv::Mat>& iou_neg_crops() const { return iou_neg_crops_; }

  // Test hooks: state that frames would otherwise have to build up.
  void SetTargetBox(const cv::Rect_<double>& box) { target_box_ = box; target_detection_.box = box; }
  void SetLostState(int track_state, int lost_status, int lost_frames, bool alt_search) {
    track_state_ = track_state;
    lost_status_ = lost_status;
    lost_frames_ = lost_frames;
    alt_search_ = alt_search;
  }
  void SetGalleries(const cv::Mat& pos, const cv::Mat& neg, const cv::Mat& conf, const cv::Mat& init_neg) {
    pos_feats_ = pos;
    neg_feats_ = neg;
    conf_feats_ = conf;
    init_neg_feats_ = init_neg;
  }
  void SetDetections(const std::vector<ObjectDetection>& d) { detections_ = d; }
  void SetStableCount(int stable, int near) { stable_count_ = stable; near_detection_count_ = near; }
  void SetTimes(long long now, long long last_tracked, long long scale_jump) {
    timestamp_ = now;
    last_tracked_ts_ = last_tracked;
    scale_jump_ts_ = scale_jump;
  }
  void SetCheckProposalSpace(bool on) { config_.check_proposal_space_ = on; }
  void SetFrameCount(int frame) { frame_count_ = frame; }
  void SetExpectedHeadBox(const cv::Rect_<double>& box) { expected_head_box_ = box; }
  // Nothing in the tracker measures the image scale yet; a caller that does
  // records it here, newest last.
  void PushImageScale(float scale) { scale_history_.push_back(scale); }

 private:
  mmdet::MMDetectionConfig DetectionConfig(int task, const std::string& version, float score, bool nms) const;

  Tvk2HeadTrackerConfig config_;
  std::shared_ptr<TrackerAlgorithm> algorithm_;
  std::shared_ptr<Detector> person_detector_, light_person_detector_, head_detector_;
  std::shared_ptr<RoiReID> reid_context_;
  std::shared_ptr<BoxKalmanFilter> head_filter_, shoulder_filter_;
  std::shared_ptr<Tvk2SingleIouTracker> single_iou_tracker_;
  std::shared_ptr<head_tracker::Tvk2MultiIouTracker> person_mot_, head_mot_;
  std::shared_ptr<Detector> given_person_, given_light_, given_head_;
  std::shared_ptr<RoiReID> given_reid_;
  bool configured_ = false;

  // Shows a debug picture and writes it to `path` unless that is empty.
  void ShowDebug(const std::string& window, const cv::Mat& picture, const std::string& path) const;

  void UpdateInitSamples(const cv::Mat& image, const cv::Rect_<double>& box);
  int DetTrackerUpdate(const cv::Mat& image);
  int TwoCameraDetTrackerUpdate(const cv::Mat& image);
  int LightNormalTrackerUpdate(const cv::Mat& image);
  int LightPersonIouTrackerUpdate(const cv::Mat& image);
  int LightTemplMatchTrackerUpdate(const cv::Mat& image);
  int LightStapleTrackerUpdate(const cv::Mat& image);
  void GetRoiMatchImg(const cv::Mat& image, const cv::Rect& roi, const cv::Size& size, cv::Mat& out,
                      bool take_stats);
  void TakeTemplate(const cv::Mat& image);
  void InitStaple(const cv::Mat& image);
  int TrackByStaple(const cv::Mat& image, cv::Rect_<double>& box);
  int TrackByTemplMatch(const cv::Mat& image, cv::Rect_<double>& box);
  bool ReIDPasses(const ProposalScore& score, float bound) const;
  // The gallery a sample type feeds and its capacity.
  cv::Mat& GalleryFeats(SampleType type);
  std::vector<cv::Mat>& GalleryCrops(SampleType type);
  int GalleryCapacity(SampleType type) const;

  TrackIdManager person_track_ids_, head_track_ids_;

  cv::Rect_<double> target_box_;
  ObjectDetection target_detection_;
  long long timestamp_ = 0;
  int frame_count_ = 0;
  bool is_detect_frame_ = false, is_light_frame_ = false;
  int track_state_ = 0;
  int lost_status_ = 0;
  long long last_tracked_ts_ = 0, last_lost_ts_ = 0;
  std::vector<ObjectDetection> detections_;
  std::vector<cv::Rect_<double>> person_focus_boxes_, focus_boxes_;
  cv::Rect light_roi_;
  bool alt_search_ = false;
  long long alt_search_ts_ = -2147483648LL;
  int stable_count_ = 0, unstable_count_ = 0;
  bool never_crowded_ = true;
  DetChoseStategy det_chose_strategy_ = kNearestCenter;
  DetChoseStategy light_det_chose_strategy_ = kClosestArea;

  // Template of the matching strategy.
  cv::Mat templ_;
  cv::Size templ_size_{72, 72};
  double templ_scale_[2] = {0.0, 0.0};
  cv::Mat templ_mean_, templ_stddev_;

  // Re-identification galleries: one unit feature row per sample, and the
  // crop of each while debugging.
  cv::Mat pos_feats_, neg_feats_, conf_feats_, init_neg_feats_, iou_pos_feats_, iou_neg_feats_, other_pos_feats_,
      other_neg_feats_;
  std::vector<cv::Mat> pos_crops_, neg_crops_, conf_crops_, init_neg_crops_, iou_pos_crops_, iou_neg_crops_,
      other_pos_crops_, other_neg_crops_;
  bool conf_samples_pending_ = true;

  // Constants of the steps.
  float focus_ioa_thresh_ = 0.1f;
  bool use_focus_boxes_ = true;
  uint64_t reid_top_k_ = 5;
  int init_sample_limit_ = 10, iou_sample_capacity_ = 30, other_sample_capacity_ = 30, lost_det_keep_ = 5,
      det_keep_ = 5, conf_top_k_ = 10;
  float reid_dist_cap_ = 0.45f, pos_iou_thresh_ = 0.45f, bg_iou_thresh_ = 0.3f;
  int pos_sample_capacity_ = 72, neg_capacity_factor_ = 1;
  cv::Size crop_size_{100, 200};
  float reid_score_thresh_ = 0.65f, sot_reid_score_thresh_ = 0.525f, pos_match_thresh_ = 0.75f,
        pos_match_thresh_late_ = 0.75f, pos_match_iou_weight_ = 0.3f, pos_match_score_weight_ = 1.0f;
  float occlusion_iou_sum_thresh_ = 1.2f, pos_iou_sum_thresh_ = 1.2f, neg_ioa_thresh_ = 0.2f,
        track_neg_ioa_thresh_ = 0.2f, clean_track_neg_ioa_thresh_ = 0.4f, init_neg_ioa_thresh_ = 0.45f;
  int occlusion_list_len_ = 3, occlusion_min_frames_ = 1;
  std::vector<std::pair<int, bool>> occlusion_list_;
  float light_iou_update_thresh_ = 0.2f;
  float focus_roi_max_scale_ = 4.0f, focus_roi_image_scale_ = 0.45f, focus_roi_image_scale_lost_ = 0.5f;
  float merge_iou_thresh_ = 0.2f, second_proposal_iou_thresh_ = 0.5f, det_target_ioa_thresh_ = 0.5f,
        det_score_thresh_ = 0.3f, det_keep_score_ = 0.5f;
  int lost_frames_ = 0, low_score_frames_ = 0, pos_match_frames_ = 0, empty_frames_ = 0;
  float templ_search_scale_ = 1.25f, templ_match_thresh_ = 0.7f, templ_iou_thresh_ = 0.3f,
        templ_best_iou_thresh_ = 0.6f;
  float single_iou_thresh_ = 0.5f;
  int single_iou_max_miss_ = 5;
  int sot_match_count_ = 0, sot_max_matches_ = 2;
  bool use_sot_ = true;
  int track_lost_frames_ = 30, track_occlusion_frames_ = 30, overlap_key_bonus_ = 100, clean_track_frames_ = 10,
      other_track_merge_rows_ = 3, track_gap_frames_ = 3, head_track_gap_frames_ = 3;
  int bound_head_det_id_ = -1;
  cv::Rect_<double> head_box_, expected_head_box_;
  std::vector<ObjectDetection> head_detections_;
  cv::Rect head_roi_;
  long long head_accept_ts_ = 0, head_history_ts_ = 0, head_hold_ms_ = 1000;
  bool head_rejected_ = false;
  int head_miss_count_ = 0, head_hit_count_ = 0, head_lost_ = 0;
  float head_offset_[2] = {0.0f, 0.0f};
  bool head_filter_started_ = false, use_head_filter_ = false;
  std::vector<cv::Rect_<double>> head_size_history_, head_box_history_, target_box_history_;
  int head_gap_frames_ = 5;
  // Keypoint mode.
  cv::Rect_<double> shoulder_box_;
  int shoulder_filter_count_ = 0, shoulder_filter_warmup_ = 5, size_refresh_wait_ = 0;
  double head_person_offset_[2] = {0.0, 0.0}, head_shoulder_offset_[2] = {0.0, 0.0};
  int kpt_miss_count_ = 0;
  bool kpt_reliable_ = true;
  long long kpt_switch_ts_ = 0, head_det_ts_ = 0;
  std::deque<cv::Rect_<double>> head_det_history_, kpt_head_history_, last_head_boxes_, last_person_boxes_;
  std::deque<float> scale_history_;
  float scale_change_ratio_ = 1.02f, scale_jump_ratio_ = 1.1f, expected_size_blend_ = 0.3f,
        face_kpt_score_thresh_ = 0.5f, kpt_size_match_ratio_ = 0.7f, det_size_match_ratio_ = 0.85f;
  int size_refresh_delay_ = 5, avg_size_window_ = 5, border_margin_ = 5;
  void RaiseKptMiss();
  void LowerKptMiss();
  float head_roi_scale_crowded_ = 1.5f, head_roi_scale_ = 2.0f, head_roi_up_ = 0.4f, head_roi_down_ = 0.6f,
        default_head_scale_ = 0.3f;
  float expected_follow_dy_confirmed_ = 2.0f, expected_follow_dy_ = 1.5f, expected_follow_dx_ = 0.5f,
        rejected_expected_width_ = 0.6f, rejected_expected_aspect_ = 1.5f;
  float head_match_min_width_ = 0.1f, head_match_max_width_ = 2.0f, head_match_min_ioa_ = 0.6f,
        person_match_min_iou_ = 0.6f, head_match_dist_norm_ = 3.0f;
  float head_match_dist_weights_[2] = {1.0f, 0.8f}, head_match_overlap_weights_[2] = {1.5f, 1.0f};
  long long head_bound_ts_ = 0;
  int other_track_id_ = -1, max_unknown_id_frames_ = 10, forced_frames_ = 0, switch_count_ = 0;
  long long scale_jump_ts_ = 0;
  int iou_feats_count_ = 10, confusing_reid_top_k_ = 20;
  float assoc_iou_thresh_ = 0.75f, assoc_iou_thresh_isolated_ = 0.3f, assoc_score_thresh_ = 0.3f;
  bool use_iou_assoc_ = true;
  int stable_reset_frames_ = 3, stable_span_ = 90;
  bool iou_assoc_allowed_ = true;
  int iou_assoc_frames_ = 0, near_detection_count_ = 0;

  // The configured period of the alternate search; Init puts back 500,
  // so it holds only until the first Init.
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
