// The pet tracker's debug views.

#include "trackerv2/controller/longtermtracker/tvk_gallery.h"
#include "trackerv2/controller/longtermtracker/tvk_pet_tracker.h"

namespace vxa {

namespace {
// Patch size in pixels handed to both drawing helpers, so a change here reshapes the query picture
// and the gallery picture together.
const cv::Size kPetVizPatch(200, 200);
}  // namespace

// Builds the picture without opening a window. The shared helper does the layout; this class only
// adds its patch size and kNeighbours, the 5 nearest samples per candidate that it works with.
cv::Mat TvkPetTracker::DrawPosNegQuery(const cv::Mat& image, const std::vector<cv::Rect_<double>>& boxes,
                                       const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                                       const std::vector<Neighbours>& pos_neighbours,
                                       const std::vector<Neighbours>& neg_neighbours,
                                       const std::vector<std::vector<float>>& sums) {
  return tvk::DrawPosNegQuery(image, boxes, positives, negatives, pos_neighbours, neg_neighbours, sums, kPetVizPatch,
                              kNeighbours);
}

// Passes the gallery capacity, 72, along with the samples, so the helper gets the same limit that
// the class declares.
cv::Mat TvkPetTracker::DrawGallery(const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives) {
  return tvk::DrawGallery(positives, negatives, kPetVizPatch, kGalleryCapacity);
}

// Draws through the member function above rather than through the shared helper, so the window and
// the file show exactly the picture DrawPosNegQuery returns.
void TvkPetTracker::VizPosNegQuery(const cv::Mat& image, const std::vector<cv::Rect_<double>>& boxes,
                                   const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                                   const std::vector<Neighbours>& pos_neighbours,
                                   const std::vector<Neighbours>& neg_neighbours,
                                   const std::vector<std::vector<float>>& sums, const std::string& file_name) {
  tvk::ShowDebugPicture("visualization of pos vs neg queries",
                        DrawPosNegQuery(image, boxes, positives, negatives, pos_neighbours, neg_neighbours, sums),
                        file_name);
}

void TvkPetTracker::VizGallery(const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                               const std::string& file_name) {
  tvk::ShowDebugPicture("samples", DrawGallery(positives, negatives), file_name);
}

}  // namespace vxa
