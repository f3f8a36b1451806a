// The panorama person tracker's debug pictures: the proposal and gallery
// pictures come from the gallery trackers' shared drawing code with this
// tracker's sizes.

#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "trackerv2/controller/longtermtracker/pano_person_deep_det_tracker.h"
#include "trackerv2/controller/longtermtracker/tvk2_head_utils.h"
#include "trackerv2/controller/longtermtracker/tvk_gallery.h"

namespace vxa {

// Draws the tracker's internal state into pictures for debugging and hands each one to a shared
// display routine. The proposal and gallery pictures are built from the arguments and the
// tracker's crop size, match count and capacity, while the result picture reads the members
// directly. That one shows the state at the moment of the call, so it fits a frame only after the
// frame's steps have updated the boxes, status and counters. None of the three methods assigns a
// tracker member.
void PanoPersonDeepDetTracker::VizPosNegQuery(const cv::Mat& image, const std::vector<cv::Rect2d>& queries,
                                              const std::vector<cv::Mat>& positives,
                                              const std::vector<cv::Mat>& negatives,
                                              const std::vector<Matches>& pos_matches,
                                              const std::vector<Matches>& neg_matches,
                                              const std::vector<std::vector<float>>& summaries,
                                              const std::string& file) const {
  tvk::ShowDebugPicture("visualization of pos vs neg queries",
                        tvk::DrawPosNegQuery(image, queries, positives, negatives, pos_matches, neg_matches, summaries,
                                             crop_size_, top_k_),
                        file);
}

// Both lists are laid out with gallery_capacity_, whichever galleries the crops come from.
void PanoPersonDeepDetTracker::VizGallery(const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                                          const std::string& file) const {
  tvk::ShowDebugPicture("samples", tvk::DrawGallery(positives, negatives, crop_size_, gallery_capacity_), file);
}

namespace {

// Position and size are rounded separately, so the right and bottom edges can shift by a pixel: x
// 10.4 with width 20.4 becomes 10 and 20, ending at 30 although the real edge is 30.8.
cv::Rect PanoVizRound(const cv::Rect_<double>& b) {
  return cv::Rect(static_cast<int>(std::nearbyint(b.x)), static_cast<int>(std::nearbyint(b.y)),
                  static_cast<int>(std::nearbyint(b.width)), static_cast<int>(std::nearbyint(b.height)));
}

// A detection's index field, at the top right corner of its box.
void PanoVizIndex(cv::Mat& canvas, const cv::Rect_<double>& box, int index) {
  // putText takes the bottom left corner of the text, so the 15 pixels down put the digits inside
  // the box. A box at (100, 50) of width 80 gets its index at (170, 65).
  cv::putText(canvas, std::to_string(index),
              cv::Point(static_cast<int>(box.x + box.width - 10), static_cast<int>(box.y + 15)),
              cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(0, 255, 0), 1, cv::LINE_8);
}

}  // namespace

void PanoPersonDeepDetTracker::VisualTrackResults(const cv::Mat& frame) {
  if (frame.empty()) return;
  cv::Mat canvas = frame;  // shares the caller's pixels
  cv::rectangle(canvas, light_roi_, cv::Scalar(255, 255, 0), 1, cv::LINE_8);
  cv::rectangle(canvas, zoom_roi_, cv::Scalar(255, 144, 255), 1, cv::LINE_8);
  for (const ObjectDetection& d : detections_) {
    cv::rectangle(canvas, PanoVizRound(d.box), cv::Scalar(0, 255, 0), 1, cv::LINE_8);
    PanoVizIndex(canvas, d.box, d.tag);
  }
  // Colours are in BGR order: blue for status 0, red otherwise.
  const cv::Scalar status_colour = status_ == 0 ? cv::Scalar(255, 0, 0) : cv::Scalar(0, 0, 255);
  if (config_.use_person_mot && mot_) {
    // The newest record names the track bound to the target; the empty check is needed because
    // back() on an empty vector is undefined.
    const int bound = track_id_manager_.records_.empty() ? -1 : track_id_manager_.records_.back().track_id;
    for (const head_tracker::PersonTrackSequence* track : mot_->GetActiveTracks()) {
      // A track without history has no last box to draw.
      if (track->history_.empty()) continue;
      const cv::Rect box = PanoVizRound(track->history_.back().box);
      const cv::Scalar colour = track->track_id_ == bound ? cv::Scalar(106, 106, 255) : cv::Scalar(102, 205, 0);
      cv::rectangle(canvas, box, colour, 2, cv::LINE_AA);
      char text[128];
      std::snprintf(text, sizeof(text), "person(t_id:%d|occlu:%c|lost:%c)", track->track_id_,
                    track->IsSeqOcclu(frame_count_, track_occlusion_window_, track_state_limit_) ? 'Y' : 'N',
                    track->IsSeqLost(frame_count_, track_lost_window_, track_state_limit_) ? 'Y' : 'N');
      cv::putText(canvas, text, cv::Point(box.x, box.y - 10), cv::FONT_HERSHEY_SIMPLEX, 0.8, colour, 2, cv::LINE_AA);
    }
  }
  // Blue also while the normal tracker bridges a short gap.
  const bool bridged = status_ != 0 && normal_tracker_active_ && timestamp_ - last_confident_ts_ < config_.tracker_grace_ms;
  // With a grace of 500 ms and the last confident frame at 1000, the box is blue at 1400 and red
  // from 1500. The text below follows status_ alone, so a bridged gap shows a blue box labelled
  // recovery.
  cv::rectangle(canvas, PanoVizRound(visual_box_), bridged ? cv::Scalar(255, 0, 0) : status_colour, 2, cv::LINE_8);
  PanoVizIndex(canvas, visual_box_, target_det_.tag);
  cv::putText(canvas, status_ == 0 ? "track_status: confident" : "track_status: recovery", cv::Point(30, 150),
              cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(255, 0, 255), 2, cv::LINE_8);
  char stamp[64];
  // The cast makes the argument match %ld, as the type behind int64_t differs between platforms.
  std::snprintf(stamp, sizeof(stamp), "timestamp: %ld", static_cast<long>(timestamp_));
  cv::putText(canvas, stamp, cv::Point(30, 30), cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(255, 0, 255), 2,
              cv::LINE_8);
  tvk::ShowDebugPicture("pano person deep det result", canvas, "");
}

}  // namespace vxa
