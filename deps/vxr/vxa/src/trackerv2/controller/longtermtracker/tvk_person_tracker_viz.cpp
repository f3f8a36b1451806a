// The person tracker's debug views.

#include <opencv2/imgproc.hpp>

#include "trackerv2/controller/longtermtracker/tvk_gallery.h"
#include "trackerv2/controller/longtermtracker/tvk_person_tracker.h"
#include "trackerv2/iou_plus_tracker.h"
#include "visualize/tracking_visualize.h"

namespace vxa {

namespace {
const cv::Size kPersonVizPatch(100, 200);

cv::Point PersonVizCentre(const cv::Rect_<double>& b) {
  return {static_cast<int>(b.x + b.width * 0.5), static_cast<int>(b.y + b.height * 0.5)};
}
}  // namespace

cv::Mat TvkPersonTracker::DrawMOT(const cv::Mat& image,
                                  const std::vector<std::shared_ptr<mot_impl::TrackSeqV2>>& tracks) {
  // Darkened, with the first channel raised. A matrix expression of a
  // halving plus a scalar would raise every channel by the scalar's first
  // value, so the two steps are kept apart.
  cv::Mat canvas;
  image.convertTo(canvas, -1, 0.5);
  cv::add(canvas, cv::Scalar(30, 0, 0, 0), canvas);
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (!tracks[i]) continue;
    const auto& boxes = tracks[i]->boxes_;
    const int id = static_cast<int>(i);
    for (size_t j = 0; j < boxes.size(); ++j) {
      cv::rectangle(canvas, tvk::RoundBox(boxes[j].rect), GetVisualzColor(2 * id + 4), 2, cv::LINE_8);
      if (j + 1 < boxes.size())
        cv::line(canvas, PersonVizCentre(boxes[j].rect), PersonVizCentre(boxes[j + 1].rect),
                 GetVisualzColor(2 * id + 5), 2, cv::LINE_8);
    }
  }
  return canvas;
}

void TvkPersonTracker::VizMOT(const cv::Mat& image, const std::vector<std::shared_ptr<mot_impl::TrackSeqV2>>& tracks) {
  ShowDebugPicture("test", DrawMOT(image, tracks));
}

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

void TvkPersonTracker::VizGallery(const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                                  const std::string& file_name) {
  tvk::ShowDebugPicture("samples", tvk::DrawGallery(positives, negatives, kPersonVizPatch, kGalleryCapacity),
                        file_name);
}

}  // namespace vxa
