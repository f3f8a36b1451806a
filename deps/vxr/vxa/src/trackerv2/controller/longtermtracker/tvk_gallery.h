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
#include "trackerv2/controller/longtermtracker/tvk_head_records.h"

// The sample galleries of the Tvk horse, person and pet trackers: the
// arithmetic, and the steps of a check frame that all three take.
namespace vxa {
namespace mot_impl {
class TrackSeqV2;
}

class RoiReID;

namespace tvk {

// The box inside the image; (0, 0, 0, 0) when nothing of it is inside.
cv::Rect_<double> ClipToImage(const cv::Rect_<double>& box, const cv::Mat& image);
// Each coordinate rounded to the nearest integer.
cv::Rect RoundBox(const cv::Rect_<double>& box);
// dst below src; an empty side leaves the other.
void ConcatRows(cv::Mat& dst, const cv::Mat& src);
void ConcatCols(cv::Mat& dst, const cv::Mat& src);
// Likeness of a cosine distance: exp(-69 x^2), x = max(d - 0.05, 0).
float SimilarityKernel(float distance);
// (distance, gallery row) of the nearest gallery rows to a unit feature
// row, nearest first, at most `count`; none when the widths differ.
std::vector<std::pair<float, int>> NearestSamples(const cv::Mat& feature, const cv::Mat& gallery, size_t count);
// Keeps the patches and feature rows at even positions.
void HalveGallery(std::vector<cv::Mat>* patches, cv::Mat* features);
// The unit-length rows of `features`, one per candidate: false when the
// rows do not pair with `count` candidates. A zero or non-finite row gives
// an empty entry, since it has no direction to compare.
bool UnitRows(const cv::Mat& features, size_t count, std::vector<cv::Mat>* rows);
// Prunes `detections` to those near `target` plus the largest others, up
// to `keep` in all; a list of `keep` or fewer is left as it is.
void KeepNearAndLargest(const cv::Rect_<double>& target, size_t keep, std::vector<ObjectDetection>* detections);

// Nearest gallery samples of one candidate: (distance, gallery row).
using Neighbours = std::vector<std::pair<float, int>>;

// How a candidate compares with the galleries.
struct ProposalScore {
  float appearance = 0.0f;  // positive minus negative kernel sum, -5 to 5
  float ratio = 0.0f;       // nearest negative over nearest positive distance
};

// The candidates of one check frame, and whether any of them went to a
// gallery.
struct SampleRecord {
  std::vector<TrackDetectionFeat> candidates;
  int unlabelled = 1;
};
using SampleHistory = std::map<int, SampleRecord>;

// The positive views of the target and the negative views of other
// objects: one feature row each, and its patch where patches are kept.
struct SampleGallery {
  cv::Mat pos_features;
  cv::Mat neg_features;
  std::vector<cv::Mat> pos_patches;
  std::vector<cv::Mat> neg_patches;

  void Clear();
};

// What the debug view of a scoring shows: each candidate's nearest samples
// of both galleries, and the positive and the negative kernel sums.
struct ProposalDetail {
  std::vector<Neighbours> pos;
  std::vector<Neighbours> neg;
  std::vector<std::vector<float>> sums;
};

// The candidates of a check frame: the tracked `box` first (score -1, of
// `class_id`), then the detections, each with its unit-length feature row.
// False when the re-identification answer does not pair with the
// candidates; they then carry no feature, so the frame is scored without
// appearance. With `refuse_outside` a candidate wholly outside the image
// fails the frame without asking the model.
bool DescribeCandidates(RoiReID& reid, const cv::Mat& image, const cv::Rect_<double>& box, int class_id,
                        const std::vector<ObjectDetection>& detections, bool refuse_outside, const char* tracker,
                        std::vector<TrackDetectionFeat>* candidates);
// Stores the candidates of `frame`, unlabelled, keeping the newest
// `max_frames` entries.
void RecordCandidates(int frame, const std::vector<TrackDetectionFeat>& candidates, size_t max_frames,
                      SampleHistory* history);
// Marks the candidates at `indices` of `frame`'s entry as samples; a frame
// without an entry is left.
void LabelCandidates(int frame, const std::vector<int>& indices, bool positive, SampleHistory* history);

using BoxOverlap = double (*)(const cv::Rect_<double>&, const cv::Rect_<double>&);
// Indices of the candidates (never 0, the target) that are new views of
// the target and those that are safe negatives: a candidate overlapping
// the target by more than `positive_overlap` is a view of it, one that
// overlaps it below `disjoint_below` (and those views as little) is
// another object.
void CleanSamples(const std::vector<TrackDetectionFeat>& candidates, double positive_overlap, double disjoint_below,
                  BoxOverlap overlap, std::vector<int>* positives, std::vector<int>* negatives);
// How a tracker fills its galleries.
struct GalleryRules {
  cv::Size patch;                  // size of a stored patch
  int capacity = 72;               // one row short of this, a gallery is halved before it grows
  double positive_overlap = 0.45;  // of CleanSamples
  double disjoint_below = 0.0001;  // of CleanSamples
  BoxOverlap overlap = nullptr;    // of CleanSamples
  bool keep_patches = true;        // the patches serve the debug views only
};
// Adds the candidates at `indices` that have a feature and a part inside
// the image to one gallery, and marks them in `frame`'s history entry.
// False when none was added.
bool AddSamples(const cv::Mat& image, const std::vector<TrackDetectionFeat>& candidates,
                const std::vector<int>& indices, bool positive, const GalleryRules& rules, int frame,
                SampleGallery* gallery, SampleHistory* history);
// The first samples: the tracked box, the other views of it and the
// safe negatives among the candidates.
void LearnFirst(const cv::Mat& image, const std::vector<TrackDetectionFeat>& candidates, const GalleryRules& rules,
                int frame, SampleGallery* gallery, SampleHistory* history);
// After a check frame took candidate `best` for the target: it replaces
// the tracked box's entry, and the views and negatives around it join
// the galleries.
void Learn(const cv::Mat& image, std::vector<TrackDetectionFeat>* candidates, size_t best, const GalleryRules& rules,
           int frame, SampleGallery* gallery, SampleHistory* history);

// Scores each candidate against its `count` nearest samples of each
// gallery; a candidate without a feature scores -count and never
// qualifies. Without `use_negatives` the negative gallery is not read.
// `detail`, when given, receives what the debug view shows.
std::vector<ProposalScore> ScoreProposals(const std::vector<TrackDetectionFeat>& candidates,
                                          const SampleGallery& gallery, size_t count, float distance_cap,
                                          bool use_negatives, ProposalDetail* detail);
// The candidate a check frame takes for the target, -1 when none
// qualifies: its appearance or ratio reaches `qualify` and, with
// `at_least_own`, its appearance is not below the tracked box's. With
// `overlap`, the highest appearance among the qualified that overlap the
// tracked box by more than `overlap_above` wins; else, or without
// `overlap`, the highest of all. Equal appearances go to the first.
int PickProposal(const std::vector<ProposalScore>& scores, const std::vector<TrackDetectionFeat>& candidates,
                 float qualify, bool at_least_own, double overlap_above, BoxOverlap overlap);

// Debug pictures. One row per candidate: its tile, the tiles of its
// nearest positive samples with their distances and a panel of kernel
// values, the same for the negative samples, and a panel of its scores.
// `sums` holds the positive and the negative kernel sums per candidate.
cv::Mat DrawPosNegQuery(const cv::Mat& image, const std::vector<cv::Rect_<double>>& boxes,
                        const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                        const std::vector<Neighbours>& pos_neighbours, const std::vector<Neighbours>& neg_neighbours,
                        const std::vector<std::vector<float>>& sums, const cv::Size& patch, size_t count);
// Both galleries as grids of three rows, positive above negative, at 0.6
// of their size.
cv::Mat DrawGallery(const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives, const cv::Size& patch,
                    int capacity);
// Replayed IOU tracks over the frame, darkened with its first channel
// raised: each track's boxes and the path between their centres, in the
// colours of the track's position in the list.
cv::Mat DrawMOT(const cv::Mat& image, const std::vector<std::shared_ptr<mot_impl::TrackSeqV2>>& tracks);
// Shows the picture in its window and writes it when a file is named.
void ShowDebugPicture(const char* window, const cv::Mat& picture, const std::string& file_name);
// Shows a check frame's scoring and both galleries; with `save`, also
// writes them to `folder` under the frame's number.
void ShowScoring(const cv::Mat& image, const std::vector<TrackDetectionFeat>& candidates,
                 const SampleGallery& gallery, const ProposalDetail& detail, const cv::Size& patch, size_t count,
                 int capacity, bool save, const std::string& folder, int frame);

}  // namespace tvk
}  // namespace vxa
