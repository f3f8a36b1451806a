/*
 * Filters a frame's detections into candidates, then applies the choice among the scored
 * candidates to the target box first and to the gallery after that.
 */
#include "trackerv2/controller/longtermtracker/tvk_gallery_steps.h"

namespace vxa {
namespace tvk {

void KeepClippedDetections(const std::vector<ObjectDetection>& found, const cv::Mat& image, float min_score,
                           float min_side, std::vector<ObjectDetection>* kept) {
  for (const ObjectDetection& d : found) {
    if (d.score < min_score) continue;
    ObjectDetection clipped = d;
    clipped.box = ClipToImage(d.box, image);
    // The sides are measured after clipping, so a large box with only a sliver in view is dropped;
    // a side of exactly min_side is too.
    if (clipped.box.width > min_side && clipped.box.height > min_side) kept->push_back(clipped);
  }
}

int AdoptProposal(const cv::Mat& image, const std::vector<ProposalScore>& scores,
                  std::vector<TrackDetectionFeat>* candidates, float qualify, bool at_least_own, double overlap_above,
                  BoxOverlap overlap, const GalleryRules& rules, int frame, SampleGallery* gallery,
                  SampleHistory* history, cv::Rect_<double>* target_box) {
  const int best = PickProposal(scores, *candidates, qualify, at_least_own, overlap_above, overlap);
  if (best < 0) return -1;
  const ObjectDetection& chosen = (*candidates)[static_cast<size_t>(best)].detection;
  // This must come before Learn: `chosen` refers into the candidate list, which Learn rewrites.
  if (!at_least_own || chosen.score > 0) *target_box = chosen.box;
  Learn(image, candidates, static_cast<size_t>(best), rules, frame, gallery, history);
  return best;
}

}  // namespace tvk
}  // namespace vxa
