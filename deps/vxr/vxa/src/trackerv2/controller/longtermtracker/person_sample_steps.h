#pragma once

#include <opencv2/core/mat.hpp>
#include <vector>

#include "detector/detector.h"
#include "trackerv2/controller/longtermtracker/tvk_head_records.h"

namespace vxa {

class Tvk2SingleIouTracker;

// Steps shared by the person trackers that keep a re-identification
// gallery of the target: which detections of a frame are kept, which
// proposals may feed the galleries, and when the single-target IOU tracker
// vouches for a proposal. Each tracker passes its own thresholds.
namespace person_steps {

// IOU of every pair of proposal boxes; 1 on the diagonal.
cv::Mat ProposalIouMatrix(const std::vector<TrackDetectionFeat>& proposals);
// (i, j): the share of box i that box j covers.
cv::Mat ProposalIoaMatrix(const std::vector<TrackDetectionFeat>& proposals);

// The proposals after the first (the target) split by their IOU with it:
// above pos_iou a positive candidate; else below neg_iou (or whatever the
// IOU when every_other_negative) a negative one. Nothing for fewer than two
// proposals.
struct SampleCandidates {
  cv::Mat iou, ioa;
  std::vector<int> pos, neg;
};
SampleCandidates SplitSampleCandidates(const std::vector<TrackDetectionFeat>& proposals, float pos_iou,
                                       float neg_iou, bool every_other_negative);
// How much of proposal j the positive candidates cover together (the
// target alone when there are none).
double CoveredByPositives(const SampleCandidates& candidates, int j);
// The lone positive candidate when its IOUs with the proposals after the
// target sum below iou_sum_limit; -1 otherwise.
int LonePositive(const SampleCandidates& candidates, float iou_sum_limit);

// Proposals (never 0, the target) clean enough to be samples: the lone
// positive candidate, and the negative candidates the positives cover less
// than neg_ioa_limit. On the first frame every proposal that is not a
// positive candidate is a negative candidate.
void SelectCleanSamples(const std::vector<TrackDetectionFeat>& proposals, float pos_iou, float neg_iou,
                        float neg_ioa_limit, float pos_iou_sum_limit, bool first_frame, std::vector<int>& pos,
                        std::vector<int>& neg);

// A person detection worth keeping for the target: scored above
// score_floor, and either mostly inside the target (IOA above target_ioa)
// or scored above high_score.
bool KeepPersonDetection(const ObjectDetection& d, const cv::Rect_<double>& target, float score_floor,
                         float target_ioa, float high_score);

// Appends to `kept` each detection of [first, last) that overlaps none of
// the detections `kept` held before by more than max_iou.
void AppendDistinctDetections(std::vector<ObjectDetection>& kept, std::vector<ObjectDetection>::const_iterator first,
                              std::vector<ObjectDetection>::const_iterator last, float max_iou);

// The appearance threshold of a pass: `base` while there are detections
// (count back to 0); after `start` passes in a row without any it climbs
// to `top` over `length` passes. `count` is the caller's run of empty
// passes.
float RampedThreshold(int& count, bool no_detections, int start, int length, float base, float top);

// The proposal the single-target IOU tracker matched in its latest frame
// (the one overlapping its newest box most, the first of equal ones): true
// when that proposal's detection score reaches det_score_floor and its
// positive score is above reid_bound and above its negative score. `index`
// names that proposal, or -1 when the tracker vouches for nothing (stopped,
// missing, crowded while need_alone, not matched in this frame) or the
// detection score is too low.
bool SotVouchedProposal(const Tvk2SingleIouTracker* sot, const std::vector<TrackDetectionFeat>& proposals,
                        const std::vector<Tvk2ProposalScore>& scores, bool need_alone, float det_score_floor,
                        float reid_bound, int& index);

}  // namespace person_steps
}  // namespace vxa
