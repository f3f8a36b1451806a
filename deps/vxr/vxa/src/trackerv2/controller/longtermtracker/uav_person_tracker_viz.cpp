// The UAV person tracker's debug pictures, drawn by the gallery trackers'
// shared drawing code with this tracker's sizes.

#include "trackerv2/controller/longtermtracker/tvk_gallery.h"
#include "trackerv2/controller/longtermtracker/uav_person_tracker.h"

namespace vxa {

// Query boxes, crops, matches and summaries come from the caller, and only `crop_size_` and
// `top_k_` are read from the tracker, so the crop lists drawn need not be its own galleries. The
// picture is a call argument and is therefore drawn in full on each call, even when `file` is
// empty.
void UavPersonTracker::VizPosNegQuery(const cv::Mat& image, const std::vector<cv::Rect_<double>>& queries,
                                      const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                                      const std::vector<Neighbours>& pos_matches,
                                      const std::vector<Neighbours>& neg_matches,
                                      const std::vector<std::vector<float>>& summaries,
                                      const std::string& file) const {
  tvk::ShowDebugPicture("visualization of pos vs neg queries",
                        tvk::DrawPosNegQuery(image, queries, positives, negatives, pos_matches, neg_matches,
                                             summaries, crop_size_, top_k_),
                        file);
}

// `gallery_capacity_` goes to the drawing code next to the crop size; the lists passed in are not
// cut to it here.
void UavPersonTracker::VizGallery(const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                                  const std::string& file) const {
  tvk::ShowDebugPicture("samples", tvk::DrawGallery(positives, negatives, crop_size_, gallery_capacity_), file);
}

// Takes no file, unlike the other two pictures, so the tracks go to the display alone.
void UavPersonTracker::VizMOT(const cv::Mat& image,
                              const std::vector<std::shared_ptr<mot_impl::TrackSeqV2>>& tracks) const {
  ShowDebugPicture("test", tvk::DrawMOT(image, tracks));
}

}  // namespace vxa
