/*
 * Stateless helpers that turn one frame's boxes and scores into decisions about a target person.
 * In the sample functions proposal 0 stands for the target. SelectCleanSamples has
 * SplitSampleCandidates build the overlap matrices and candidate lists once, then filters those
 * lists through CoveredByPositives and LonePositive, which only look values up. The other
 * functions stand alone, and whatever lasts between frames, such as the run of empty passes,
 * belongs to the caller.
 */
#include "trackerv2/controller/longtermtracker/person_sample_steps.h"

#include <algorithm>

#include "detector/object_class.h"
#include "trackerv2/box_util.h"
#include "trackerv2/controller/longtermtracker/tvk2_single_iou_tracker.h"

namespace vxa {
namespace person_steps {

cv::Mat ProposalIouMatrix(const std::vector<TrackDetectionFeat>& proposals) {
  const int n = static_cast<int>(proposals.size());
  cv::Mat m(n, n, CV_64F, cv::Scalar(1.0));
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      m.at<double>(i, j) = m.at<double>(j, i) =
          BoxUtil::IOU(proposals[static_cast<size_t>(i)].detection.box, proposals[static_cast<size_t>(j)].detection.box);
  return m;
}

cv::Mat ProposalIoaMatrix(const std::vector<TrackDetectionFeat>& proposals) {
  const int n = static_cast<int>(proposals.size());
  cv::Mat m(n, n, CV_64F, cv::Scalar(1.0));
  // Unlike IOU this measure has a direction, so both halves are computed: a 10x10 box inside a
  // 20x20 one gives 1 in the small box's row and 0.25 in the large one's.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      m.at<double>(i, j) =
          BoxUtil::IOA(proposals[static_cast<size_t>(i)].detection.box, proposals[static_cast<size_t>(j)].detection.box);
  return m;
}

SampleCandidates SplitSampleCandidates(const std::vector<TrackDetectionFeat>& proposals, float pos_iou,
                                       float neg_iou, bool every_other_negative) {
  SampleCandidates c;
  const int n = static_cast<int>(proposals.size());
  // The matrices stay empty here, but so do both lists, so SelectCleanSamples never indexes them.
  if (n < 2) return c;
  c.iou = ProposalIouMatrix(proposals);
  c.ioa = ProposalIoaMatrix(proposals);
  for (int j = 1; j < n; ++j) {
    const double iou = c.iou.at<double>(0, j);
    if (iou > pos_iou) {
      c.pos.push_back(j);
    } else if (iou < neg_iou || every_other_negative) {
      c.neg.push_back(j);
    }
  }
  return c;
}

double CoveredByPositives(const SampleCandidates& c, int j) {
  if (c.pos.empty()) return c.ioa.at<double>(j, 0);
  double covered = 0.0;
  // Shares are added without merging common areas: positives covering 0.6 and 0.5 of j count as
  // 1.1.
  for (int p : c.pos) covered += c.ioa.at<double>(j, p);
  return covered;
}

int LonePositive(const SampleCandidates& c, float iou_sum_limit) {
  if (c.pos.size() != 1) return -1;
  const int p = c.pos.front();
  double sum = 0.0;
  // Column 0 is left out because a positive overlaps the target by definition. The sum includes
  // p's own diagonal 1, so only a limit above 1 can pass: IOUs of 0.1 and 0.2 with two others make
  // 1.3.
  for (int j = 1; j < c.iou.cols; ++j) sum += c.iou.at<double>(p, j);
  return sum < iou_sum_limit ? p : -1;
}

void SelectCleanSamples(const std::vector<TrackDetectionFeat>& proposals, float pos_iou, float neg_iou,
                        float neg_ioa_limit, float pos_iou_sum_limit, bool first_frame, std::vector<int>& pos,
                        std::vector<int>& neg) {
  pos.clear();
  neg.clear();
  const SampleCandidates c = SplitSampleCandidates(proposals, pos_iou, neg_iou, first_frame);
  for (int j : c.neg)
    if (CoveredByPositives(c, j) < neg_ioa_limit) neg.push_back(j);
  const int p = LonePositive(c, pos_iou_sum_limit);
  if (p >= 0) pos.push_back(p);
}

bool KeepPersonDetection(const ObjectDetection& d, const cv::Rect_<double>& target, float score_floor,
                         float target_ioa, float high_score) {
  if (d.label != kObjectClassIdToNameMapping.at(kPersonClass) || !(d.score > score_floor)) return false;
  return BoxUtil::IOA(d.box, target) > target_ioa || d.score > high_score;
}

void AppendDistinctDetections(std::vector<ObjectDetection>& kept, std::vector<ObjectDetection>::const_iterator first,
                              std::vector<ObjectDetection>::const_iterator last, float max_iou) {
  // Newcomers wait here so that each is compared only with what was kept before; two that overlap
  // each other can both be added.
  std::vector<ObjectDetection> add;
  for (auto it = first; it != last; ++it) {
    const bool overlaps = std::any_of(kept.begin(), kept.end(),
                                      [&](const ObjectDetection& e) { return BoxUtil::IOU(it->box, e.box) > max_iou; });
    if (!overlaps) add.push_back(*it);
  }
  kept.insert(kept.end(), add.begin(), add.end());
}

float RampedThreshold(int& count, bool no_detections, int start, int length, float base, float top) {
  if (!no_detections) {
    count = 0;
    return base;
  }
  // The cap keeps a long run without detections from overflowing the count.
  count = std::min(count + 1, length + 1);
  if (count <= start) return base;
  if (count >= length) return top;
  // The fraction counts from zero, not from start: with start 10, length 30, base 0.5 and top 0.8,
  // pass 10 gives 0.5 and pass 15 gives 0.65.
  return base + static_cast<float>(count) * (top - base) / static_cast<float>(length);
}

bool SotVouchedProposal(const Tvk2SingleIouTracker* sot, const std::vector<TrackDetectionFeat>& proposals,
                        const std::vector<Tvk2ProposalScore>& scores, bool need_alone, float det_score_floor,
                        float reid_bound, int& index) {
  index = -1;
  if (sot == nullptr || (need_alone && !sot->alone_) || sot->stopped_ != 0 || sot->miss_count_ > sot->max_miss_ ||
      sot->last_match_frame_ != sot->frame_ || sot->history_.empty() || proposals.empty() ||
      scores.size() != proposals.size())
    return false;
  const cv::Rect2d ref = sot->history_.back().box;
  double best_iou = -1.0;
  for (size_t i = 0; i < proposals.size(); ++i) {
    const double iou = BoxUtil::IOU(proposals[i].detection.box, ref);
    if (iou > best_iou) {
      best_iou = iou;
      index = static_cast<int>(i);
    }
  }
  const size_t b = static_cast<size_t>(index);
  if (proposals[b].detection.score < det_score_floor) {
    index = -1;
    return false;
  }
  // A refusal here leaves index set, so a caller can tell a weak appearance match from having no
  // proposal at all.
  return scores[b].pos_score > reid_bound && scores[b].pos_score > scores[b].neg_score;
}

}  // namespace person_steps
}  // namespace vxa
