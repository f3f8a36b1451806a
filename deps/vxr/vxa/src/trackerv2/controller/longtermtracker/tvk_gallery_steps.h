#pragma once

// Steps the horse and the pet trackers take alike around their sample
// gallery: which detections of a frame are candidates, and how a check
// frame's choice moves the target and feeds the gallery.

#include <opencv2/core/mat.hpp>
#include <vector>

#include "detector/detector.h"
#include "trackerv2/controller/longtermtracker/tvk_gallery.h"

namespace vxa {
namespace tvk {

// Appends the detections of `found` scored min_score or more, their boxes
// clipped to the image, whose clipped box is wider and taller than
// min_side.
void KeepClippedDetections(const std::vector<ObjectDetection>& found, const cv::Mat& image, float min_score,
                           float min_side, std::vector<ObjectDetection>* kept);

// A check frame's choice (PickProposal with qualify, at_least_own,
// overlap_above and overlap): the target moves to the chosen candidate's
// box (with at_least_own only when the choice is a detection, not the
// tracked box's own entry, which scores 0), then the gallery learns the
// choice. The chosen index, or -1 when none qualifies and nothing changed.
int AdoptProposal(const cv::Mat& image, const std::vector<ProposalScore>& scores,
                  std::vector<TrackDetectionFeat>* candidates, float qualify, bool at_least_own, double overlap_above,
                  BoxOverlap overlap, const GalleryRules& rules, int frame, SampleGallery* gallery,
                  SampleHistory* history, cv::Rect_<double>* target_box);

}  // namespace tvk
}  // namespace vxa
