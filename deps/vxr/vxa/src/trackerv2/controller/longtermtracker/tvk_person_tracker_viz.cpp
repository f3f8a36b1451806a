// The person tracker's debug views.

#include <opencv2/imgproc.hpp>

#include "trackerv2/controller/longtermtracker/tvk_gallery.h"
#include "trackerv2/controller/longtermtracker/tvk_person_tracker.h"

namespace vxa {

namespace {
// cv::Size takes width first, so both drawing functions below lay out samples as upright patches,
// 100 wide and 200 high.
const cv::Size kPersonVizPatch(100, 200);
}  // namespace

// Returns the picture without opening a window, so the drawing can be used without the display
// step that VizMOT adds.
cv::Mat TvkPersonTracker::DrawMOT(const cv::Mat& image,
                                  const std::vector<std::shared_ptr<mot_impl::TrackSeqV2>>& tracks) {
  return tvk::DrawMOT(image, tracks);
}

void TvkPersonTracker::VizMOT(const cv::Mat& image, const std::vector<std::shared_ptr<mot_impl::TrackSeqV2>>& tracks) {
  ShowDebugPicture("test", DrawMOT(image, tracks));
}

// Hands over kNeighbours, the tracker's own constant of 5, so that the picture is laid out for the
// number of neighbours declared in the class. An index in the neighbour lists only makes sense
// with the same sample lists that the query was run on.
void TvkPersonTracker::VizPosNegQuery(const cv::Mat& image, const std::vector<cv::Rect_<double>>& boxes,
                                      const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                                      const std::vector<Neighbours>& pos_neighbours,
                                      const std::vector<Neighbours>& neg_neighbours,
                                      const std::vector<std::vector<float>>& sums, const std::string& file_name) {
  tvk::ShowDebugPicture("visualization of pos vs neg queries",
                        tvk::DrawPosNegQuery(image, boxes, positives, negatives, pos_neighbours, neg_neighbours,
                                             sums, kPersonVizPatch, kNeighbours),
                        file_name);
}

// Passes the declared gallery capacity, 72, along with the samples, so the drawing code knows the
// limit as well as the current fill.
void TvkPersonTracker::VizGallery(const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                                  const std::string& file_name) {
  tvk::ShowDebugPicture("samples", tvk::DrawGallery(positives, negatives, kPersonVizPatch, kGalleryCapacity),
                        file_name);
}

}  // namespace vxa
