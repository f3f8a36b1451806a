/*
 * Keeps a gallery of positive and negative appearance samples and uses it to pick the target among
 * detections. DescribeCandidates puts the target at index 0, followed by the detections, and gives
 * them unit-length features; ScoreProposals compares these with the gallery and PickProposal
 * returns an index into the same list. LearnFirst and Learn select unambiguous samples by box
 * overlap and store them through AddSamples. A frame has to be in the history, as RecordCandidates
 * puts it, before learning, or its labels are dropped.
 */
#include "trackerv2/controller/longtermtracker/tvk_gallery.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "roireid/roireid.h"
#include "trackerv2/box_util.h"
#include "util/vxa_log.h"

namespace vxa {
namespace tvk {

// The width shrinks along with the corner: x -10 with width 30 becomes x 0 with width 20. A box
// wholly outside the image, or one holding a NaN, comes back empty.
cv::Rect_<double> ClipToImage(const cv::Rect_<double>& box, const cv::Mat& image) {
  const double x0 = std::max(box.x, 0.0), y0 = std::max(box.y, 0.0);
  const double x1 = std::min(box.x + box.width, static_cast<double>(image.cols));
  const double y1 = std::min(box.y + box.height, static_cast<double>(image.rows));
  if (!(x1 - x0 > 0) || !(y1 - y0 > 0)) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

cv::Rect RoundBox(const cv::Rect_<double>& b) {
  return {static_cast<int>(std::lround(b.x)), static_cast<int>(std::lround(b.y)),
          static_cast<int>(std::lround(b.width)), static_cast<int>(std::lround(b.height))};
}

void ConcatRows(cv::Mat& dst, const cv::Mat& src) {
  if (src.empty()) return;
  if (dst.empty()) {
    // The clone gives the destination its own data, so later writes to the source do not reach it.
    dst = src.clone();
    return;
  }
  cv::vconcat(dst, src, dst);
}

void ConcatCols(cv::Mat& dst, const cv::Mat& src) {
  if (src.empty()) return;
  if (dst.empty()) {
    dst = src.clone();
    return;
  }
  cv::hconcat(dst, src, dst);
}

float SimilarityKernel(float distance) {
  // Distances up to 0.05 count as a full match of 1. Beyond that the value drops fast: 0.15 gives
  // exp(-0.69), about 0.5, and 0.25 gives about 0.06.
  const float x = static_cast<float>(std::max(static_cast<double>(distance) - 0.05, 0.0));
  return std::exp(-69.0f * x * x);
}

std::vector<std::pair<float, int>> NearestSamples(const cv::Mat& feature, const cv::Mat& gallery, size_t count) {
  std::vector<std::pair<float, int>> out;
  // Mismatched sizes or types would make the matrix product throw, so they give an empty list
  // instead, as an empty gallery does.
  if (feature.empty() || gallery.empty() || feature.cols != gallery.cols || feature.type() != gallery.type())
    return out;
  // With unit-length rows the product holds cosines, so the distance is 0 for the same direction,
  // 1 for orthogonal features and 2 for opposite ones. The feature must be a single row of floats,
  // as only row 0 is read.
  const cv::Mat d = 1.0 - feature * gallery.t();
  for (int j = 0; j < d.cols; ++j) out.emplace_back(d.at<float>(0, j), j);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (out.size() > count) out.resize(count);
  return out;
}

// Patches and feature rows lose the same odd indices, which keeps them paired. Five samples leave
// 0, 2 and 4, so the oldest sample survives and the rest thins out evenly.
void HalveGallery(std::vector<cv::Mat>* patches, cv::Mat* features) {
  std::vector<cv::Mat> kept;
  for (size_t i = 0; i < patches->size(); i += 2) kept.push_back((*patches)[i]);
  *patches = std::move(kept);
  if (features->empty()) return;
  cv::Mat rows((features->rows + 1) / 2, features->cols, features->type());
  for (int i = 0; i < rows.rows; ++i) features->row(2 * i).copyTo(rows.row(i));
  *features = rows;
}

// True says that the matrix has the expected type and row count, not that each row is filled: a
// row with a zero or non-finite norm stays an empty Mat at its index.
bool UnitRows(const cv::Mat& features, size_t count, std::vector<cv::Mat>* rows) {
  rows->assign(count, cv::Mat());
  if (features.type() != CV_32F || features.rows != static_cast<int>(count)) return false;
  for (int r = 0; r < features.rows; ++r) {
    const double norm = std::sqrt(features.row(r).dot(features.row(r)));
    if (!(norm > 0) || !std::isfinite(norm)) continue;
    (*rows)[static_cast<size_t>(r)] = features.row(r) / norm;
  }
  return true;
}

void KeepNearAndLargest(const cv::Rect_<double>& target, size_t keep, std::vector<ObjectDetection>* detections) {
  if (detections->size() <= keep) return;
  std::vector<ObjectDetection> near, others;
  std::vector<float> areas;
  const double target_area = target.area();
  for (const ObjectDetection& d : *detections) {
    float r = static_cast<float>(d.box.area() / target_area);
    if (std::isnan(r)) r = 1.0f / r;
    const float overlap = static_cast<float>(BoxUtil::IOU(d.box, target));
    // Near means some overlap and an area within a factor of six of the target's, larger or
    // smaller.
    if (overlap > 0.1f && std::max(r, 1.0f / r) < 6.0f) {
      near.push_back(d);
    } else {
      others.push_back(d);
      areas.push_back(static_cast<float>(d.box.area()));
    }
  }
  std::sort(areas.begin(), areas.end(), std::greater<float>());
  // The places left by the near detections go to the largest others. With keep 10 and 7 near ones,
  // the threshold is the fourth largest area, so three larger ones pass, and ties with the
  // threshold stay out. If the near ones already exceed keep, they all stay and no other is added.
  const long i = static_cast<long>(keep) - static_cast<long>(near.size());
  float threshold = std::numeric_limits<float>::infinity();
  if (i >= 0 && static_cast<size_t>(i) < areas.size()) threshold = areas[static_cast<size_t>(i)];
  for (const ObjectDetection& d : others)
    if (static_cast<float>(d.box.area()) > threshold) near.push_back(d);
  *detections = std::move(near);
}

void SampleGallery::Clear() {
  pos_features.release();
  neg_features.release();
  pos_patches.clear();
  neg_patches.clear();
}

// On failure the candidates are still filled in, only without features, so callers can go on using
// their boxes.
bool DescribeCandidates(RoiReID& reid, const cv::Mat& image, const cv::Rect_<double>& box, int class_id,
                        const std::vector<ObjectDetection>& detections, bool refuse_outside, const char* tracker,
                        std::vector<TrackDetectionFeat>* candidates) {
  candidates->clear();
  candidates->emplace_back(box, class_id, -1);
  for (const ObjectDetection& d : detections) {
    TrackDetectionFeat c;
    c.detection = d;
    candidates->push_back(c);
  }
  const cv::Rect frame(0, 0, image.cols, image.rows);
  std::vector<cv::Rect_<int>> regions;
  // Regions are clipped to the image, so a box outside it becomes empty. With `refuse_outside`,
  // one such region cancels the re-id call for the whole list.
  for (const TrackDetectionFeat& c : *candidates) regions.push_back(RoundBox(c.detection.box) & frame);
  bool inside = true;
  if (refuse_outside)
    for (const cv::Rect_<int>& r : regions) inside = inside && r.area() > 0;
  cv::Mat features;
  const int status = inside ? reid.GetRoiFeature(image, regions, &features) : kRoiReIDBadRegion;
  std::vector<cv::Mat> rows;
  const bool paired = status == 0 && UnitRows(features, candidates->size(), &rows);
  if (!paired) {
    // Rows that do not pair with the candidates would label the wrong
    // detections.
    VXA_LOGE("%s: re-id gave %d feature rows for %zu candidates (status %d).\n", tracker, features.rows,
             candidates->size(), status);
  } else {
    for (size_t r = 0; r < rows.size(); ++r) (*candidates)[r].feature = rows[r];
  }
  return paired;
}

void RecordCandidates(int frame, const std::vector<TrackDetectionFeat>& candidates, size_t max_frames,
                      SampleHistory* history) {
  history->emplace(frame, SampleRecord{candidates, 1});
  while (history->size() > max_frames) history->erase(history->begin());
}

void LabelCandidates(int frame, const std::vector<int>& indices, bool positive, SampleHistory* history) {
  auto entry = history->find(frame);
  if (entry == history->end()) return;
  // The record counts as labelled even if no index below turns out to be valid.
  entry->second.unlabelled = 0;
  for (int i : indices)
    if (i >= 0 && static_cast<size_t>(i) < entry->second.candidates.size())
      entry->second.candidates[static_cast<size_t>(i)].sample_label = positive ? 1 : -1;
}

// Candidate 0 is the reference and is never returned itself. Candidates whose overlap with it lies
// between the two limits are ambiguous and go to neither list.
void CleanSamples(const std::vector<TrackDetectionFeat>& candidates, double positive_overlap, double disjoint_below,
                  BoxOverlap overlap, std::vector<int>* positives, std::vector<int>* negatives) {
  positives->clear();
  negatives->clear();
  const int n = static_cast<int>(candidates.size());
  if (n == 0) return;
  cv::Mat m = cv::Mat::ones(n, n, CV_64F);
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      m.at<double>(i, j) = m.at<double>(j, i) = overlap(candidates[i].detection.box, candidates[j].detection.box);
  std::vector<int> similar, disjoint;
  for (int k = 1; k < n; ++k) {
    const double s = m.at<double>(0, k);
    if (s > positive_overlap) {
      similar.push_back(k);
    } else if (s < disjoint_below) {
      disjoint.push_back(k);
    }
  }
  // A detection away from the target may still touch one that resembles it in position, so its
  // summed overlap with those must be small too before it serves as a negative.
  for (int k : disjoint) {
    double sum = 0;
    for (int p : similar) sum += m.at<double>(p, k);
    if (similar.empty() || sum < disjoint_below) negatives->push_back(k);
  }
  // Two or more similar boxes leave open which one is the target, so none is learnt. The sum
  // includes the box's overlap with itself, 1, so all other detections together may add less than
  // 0.2.
  if (similar.size() == 1) {
    const int p = similar[0];
    double sum = 0;
    for (int k = 1; k < n; ++k) sum += m.at<double>(p, k);
    if (sum < 1.2) positives->push_back(p);
  }
}

bool AddSamples(const cv::Mat& image, const std::vector<TrackDetectionFeat>& candidates,
                const std::vector<int>& indices, bool positive, const GalleryRules& rules, int frame,
                SampleGallery* gallery, SampleHistory* history) {
  if (candidates.empty() || indices.empty()) return false;
  cv::Mat& features = positive ? gallery->pos_features : gallery->neg_features;
  std::vector<cv::Mat>& patches = positive ? gallery->pos_patches : gallery->neg_patches;
  const cv::Rect frame_rect(0, 0, image.cols, image.rows);
  std::vector<cv::Rect> boxes;
  cv::Mat rows;
  for (int i : indices) {
    if (i < 0 || static_cast<size_t>(i) >= candidates.size()) continue;
    const TrackDetectionFeat& c = candidates[static_cast<size_t>(i)];
    const cv::Rect box = RoundBox(c.detection.box) & frame_rect;
    // Patches and feature rows stay paired: a sample needs both.
    if (c.feature.empty() || box.area() <= 0) continue;
    // A row of another width or type could not be concatenated with the gallery.
    if (!features.empty() && (c.feature.cols != features.cols || c.feature.type() != features.type())) continue;
    boxes.push_back(box);
    ConcatRows(rows, c.feature);
  }
  if (boxes.empty()) return false;
  // Only stored rows are counted: at a capacity of 100, halving starts at 99 rows and leaves 50
  // before the new ones are appended.
  if (features.rows + 1 >= rules.capacity) HalveGallery(&patches, &features);
  if (rules.keep_patches) {
    for (const cv::Rect& box : boxes) {
      cv::Mat p;
      cv::resize(image(box), p, rules.patch, 0, 0, cv::INTER_LINEAR);
      patches.push_back(p);
    }
  }
  ConcatRows(features, rows);
  // Labels are written only once something has been stored, but they then go to the whole index
  // list, including entries skipped above.
  LabelCandidates(frame, indices, positive, history);
  return true;
}

void LearnFirst(const cv::Mat& image, const std::vector<TrackDetectionFeat>& candidates, const GalleryRules& rules,
                int frame, SampleGallery* gallery, SampleHistory* history) {
  std::vector<int> positives, negatives;
  CleanSamples(candidates, rules.positive_overlap, rules.disjoint_below, rules.overlap, &positives, &negatives);
  // CleanSamples starts at index 1, so the given target has to be added on its own. Going first
  // also makes it the oldest sample of an empty gallery, the one halving keeps.
  AddSamples(image, candidates, {0}, true, rules, frame, gallery, history);
  AddSamples(image, candidates, positives, true, rules, frame, gallery, history);
  AddSamples(image, candidates, negatives, false, rules, frame, gallery, history);
}

// Copying the best candidate to slot 0 makes its box the reference for the overlaps. It also
// remains at its own index, where it matches slot 0 fully, so it can be learnt as the positive if
// no other detection crowds it. `best` must be a valid index.
void Learn(const cv::Mat& image, std::vector<TrackDetectionFeat>* candidates, size_t best, const GalleryRules& rules,
           int frame, SampleGallery* gallery, SampleHistory* history) {
  (*candidates)[0] = (*candidates)[best];
  std::vector<int> positives, negatives;
  CleanSamples(*candidates, rules.positive_overlap, rules.disjoint_below, rules.overlap, &positives, &negatives);
  AddSamples(image, *candidates, positives, true, rules, frame, gallery, history);
  AddSamples(image, *candidates, negatives, false, rules, frame, gallery, history);
}

std::vector<ProposalScore> ScoreProposals(const std::vector<TrackDetectionFeat>& candidates,
                                          const SampleGallery& gallery, size_t count, float distance_cap,
                                          bool use_negatives, ProposalDetail* detail) {
  std::vector<ProposalScore> scores;
  if (detail != nullptr) *detail = ProposalDetail{{}, {}, std::vector<std::vector<float>>(2)};
  for (const TrackDetectionFeat& c : candidates) {
    ProposalScore s;
    Neighbours pos, neg;
    float pos_sum = 0, neg_sum = 0;
    if (c.feature.empty()) {
      // Without a feature a candidate cannot be told apart: it scores as
      // the least likely and never qualifies.
      s.appearance = -static_cast<float>(count);
    } else {
      pos = NearestSamples(c.feature, gallery.pos_features, count);
      if (use_negatives) neg = NearestSamples(c.feature, gallery.neg_features, count);
      // The cap stands in for a missing neighbour, so an empty gallery or unused negatives still
      // give a ratio. With nearest distances of 0.2 to the positives and 0.6 to the negatives the
      // ratio is 3; above 1 means closer to the target's samples.
      float pos_near = distance_cap, neg_near = distance_cap;
      for (const auto& [d, j] : pos) {
        pos_sum += SimilarityKernel(d);
        if (!std::isnan(d)) pos_near = std::min(pos_near, d);
      }
      for (const auto& [d, j] : neg) {
        neg_sum += SimilarityKernel(d);
        if (!std::isnan(d)) neg_near = std::min(neg_near, d);
      }
      s.appearance = pos_sum - neg_sum;
      s.ratio = neg_near / pos_near;
    }
    // Candidates without a feature add entries too, which keeps the detail lists aligned with the
    // candidate indices.
    if (detail != nullptr) {
      detail->sums[0].push_back(pos_sum);
      detail->sums[1].push_back(neg_sum);
      detail->pos.push_back(std::move(pos));
      detail->neg.push_back(std::move(neg));
    }
    scores.push_back(s);
  }
  return scores;
}

int PickProposal(const std::vector<ProposalScore>& scores, const std::vector<TrackDetectionFeat>& candidates,
                 float qualify, bool at_least_own, double overlap_above, BoxOverlap overlap) {
  // The maps sort by appearance, so the last entry is the best, and on equal scores the lower
  // index stays because emplace does not overwrite.
  std::map<float, size_t> qualified, overlapping;
  for (size_t i = 0; i < scores.size() && i < candidates.size(); ++i) {
    const ProposalScore& s = scores[i];
    if (!(s.appearance >= qualify || s.ratio >= qualify)) continue;
    if (at_least_own && !(s.appearance >= scores[0].appearance)) continue;
    qualified.emplace(s.appearance, i);
    if (overlap != nullptr && overlap(candidates[i].detection.box, candidates[0].detection.box) > overlap_above)
      overlapping.emplace(s.appearance, i);
  }
  if (qualified.empty()) return -1;
  // Overlap with candidate 0 outranks appearance: a qualified overlapping candidate at 3.0 wins
  // over a distant one at 4.0. Candidate 0 can be the answer itself, and -1 above means that none
  // qualified.
  return static_cast<int>(overlapping.empty() ? qualified.rbegin()->second : overlapping.rbegin()->second);
}

}  // namespace tvk
}  // namespace vxa
