// The gallery trackers' debug pictures: how each candidate compares with
// its nearest gallery samples, and the galleries themselves.

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "trackerv2/controller/longtermtracker/tvk_gallery.h"
#include "trackerv2/iou_plus_tracker.h"
#include "trackerv2/plane_tracker.h"
#include "visualize/tracking_visualize.h"

namespace vxa {
namespace tvk {

namespace {

// Has four channels so that it fills images of up to four; a three-channel picture ignores the
// last value.
const cv::Scalar kGalleryVizGrey(128, 128, 128, 128);

void GalleryVizText(cv::Mat& canvas, const std::string& text, cv::Point at, double scale, const cv::Scalar& colour) {
  cv::putText(canvas, text, at, cv::FONT_HERSHEY_COMPLEX, scale, colour, 2, cv::LINE_8);
}

// Frames a patch in grey, with the deeper bottom border left for a caption. A 100 x 100 patch
// becomes a tile 110 wide and 135 high.
cv::Mat GalleryVizTile(const cv::Mat& patch) {
  cv::Mat tile;
  cv::copyMakeBorder(patch, tile, 5, 30, 5, 5, cv::BORDER_CONSTANT, kGalleryVizGrey);
  return tile;
}

cv::Point GalleryVizCentre(const cv::Rect_<double>& b) {
  return {static_cast<int>(b.x + b.width * 0.5), static_cast<int>(b.y + b.height * 0.5)};
}

// Takes the size and type of `like`, because pictures joined side by side must agree in height and
// type.
cv::Mat GalleryVizPanel(const cv::Mat& like) { return cv::Mat(like.size(), like.type(), kGalleryVizGrey); }

// The tiles of a candidate's nearest samples and the panel of their
// kernel values; `sign` -1 shows the negative gallery's values negated.
cv::Mat GalleryVizBlock(const cv::Mat& query_tile, const std::vector<cv::Mat>& patches, const Neighbours& neighbours,
                    size_t count, float sum, float sign, const cv::Scalar& colour) {
  cv::Mat block;
  // Runs to `count`, not to the number of neighbours, so that each block has the same width. A
  // slot without a neighbour, or whose row has no stored patch, becomes a grey panel; with no
  // patches kept, all of them do.
  for (size_t n = 0; n < count; ++n) {
    cv::Mat tile;
    if (n < neighbours.size() && neighbours[n].second >= 0 &&
        static_cast<size_t>(neighbours[n].second) < patches.size()) {
      const double d = neighbours[n].first;
      tile = GalleryVizTile(patches[static_cast<size_t>(neighbours[n].second)].clone());
      // Colours are in blue, green, red order: a distance of 0.1 is written in green, 0.25 in blue
      // and 0.4 in red.
      const cv::Scalar c = d < 0.2 ? cv::Scalar(0, 180, 0, 0) : d > 0.3 ? cv::Scalar(0, 0, 180, 0) : cv::Scalar(150, 0, 0, 0);
      GalleryVizText(tile, cv::format("%0.3f", d), cv::Point(20, tile.rows - 7), 0.7, c);
    } else {
      tile = GalleryVizPanel(query_tile);
    }
    tvk::ConcatCols(block, tile);
  }
  cv::Mat panel = GalleryVizPanel(query_tile);
  for (size_t k = 0; k < neighbours.size(); ++k) {
    // For a distance of 0.15 the kernel is exp(-69 * 0.1^2), about 0.502, shown as +0.502 or, in
    // the negative block, as -0.502.
    const float c = tvk::SimilarityKernel(neighbours[k].first) * sign;
    GalleryVizText(panel, cv::format("%+0.3f", c), cv::Point(10, 30 * static_cast<int>(k) + 30), 0.7, colour);
  }
  // The sum sits 50 pixels below the last value: with five neighbours the values end at y = 150
  // and the sum is at 200. It is printed as passed in, since `sign` applies to the single values
  // only.
  GalleryVizText(panel, cv::format("%+0.2f", sum), cv::Point(10, 30 * static_cast<int>(neighbours.size()) + 50), 1.0,
             colour);
  tvk::ConcatCols(block, panel);
  return block;
}

// Lays the patches out row by row in three rows of capacity / 3 cells, so a capacity of 72 gives
// 24 per row. The division drops a remainder, and patches beyond the last cell are not drawn. A
// capacity below 3 leaves no column and returns an empty picture.
cv::Mat GalleryVizGrid(const std::vector<cv::Mat>& patches, const cv::Size& patch, int capacity) {
  cv::Mat grid;
  if (capacity < 3) return grid;
  const int per_row = capacity / 3;
  const cv::Size cell(patch.width + 6, patch.height + 20);
  for (int row = 0; row < 3; ++row) {
    cv::Mat line;
    for (int col = 0; col < per_row; ++col) {
      const size_t k = static_cast<size_t>(row * per_row + col);
      cv::Mat c;
      // A patch of another size would give a cell that does not fit its row, so it is shown as a
      // blank cell instead.
      if (k < patches.size() && patches[k].size() == patch) {
        const int top = (cell.height - patch.height) / 2, left = (cell.width - patch.width) / 2;
        // The right and bottom borders take what the left and top ones leave, so the cell comes
        // out at its exact size even when the halving rounds down.
        cv::copyMakeBorder(patches[k], c, top, cell.height - patch.height - top, left,
                           cell.width - patch.width - left, cv::BORDER_CONSTANT, kGalleryVizGrey);
      } else {
        c = cv::Mat(cell, CV_8UC3, kGalleryVizGrey);
      }
      tvk::ConcatCols(line, c);
    }
    tvk::ConcatRows(grid, line);
  }
  return grid;
}

}  // namespace

// Builds each row from the query tile, two blocks of `count` tiles plus a panel, and the score
// panel: 2 * count + 4 tiles, or 14 for a count of 5. This fixed width is what lets the rows be
// stacked. The picture stays empty when no candidate can be drawn.
cv::Mat DrawPosNegQuery(const cv::Mat& image, const std::vector<cv::Rect_<double>>& boxes,
                        const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                        const std::vector<Neighbours>& pos_neighbours, const std::vector<Neighbours>& neg_neighbours,
                        const std::vector<std::vector<float>>& sums, const cv::Size& patch, size_t count) {
  cv::Mat picture;
  const cv::Rect frame(0, 0, image.cols, image.rows);
  for (size_t i = 0; i < pos_neighbours.size() && i < boxes.size(); ++i) {
    // Cutting to the frame is needed because taking a region that reaches outside the image
    // throws. A box with nothing left gets no row, so a row's position in the picture need not be
    // the candidate's index.
    const cv::Rect box = tvk::RoundBox(boxes[i]) & frame;
    if (box.area() <= 0) continue;
    cv::Mat query;
    cv::resize(image(box), query, patch, 0, 0, cv::INTER_LINEAR);
    cv::Mat row = GalleryVizTile(query);
    GalleryVizText(row, "Query", cv::Point(20, row.rows - 7), 0.8, cv::Scalar(180, 0, 0, 0));
    // Keeps the single tile as the model for panel sizes, since `row` grows with each block joined
    // to it.
    const cv::Mat query_tile = row.clone();
    const float pos_sum = sums.size() > 0 && i < sums[0].size() ? sums[0][i] : 0.0f;
    const float neg_sum = sums.size() > 1 && i < sums[1].size() ? sums[1][i] : 0.0f;
    const Neighbours none;
    tvk::ConcatCols(row, GalleryVizBlock(query_tile, positives, pos_neighbours[i], count, pos_sum, 1.0f, cv::Scalar(0, 180, 0, 0)));
    tvk::ConcatCols(row, GalleryVizBlock(query_tile, negatives, i < neg_neighbours.size() ? neg_neighbours[i] : none,
                                     count, neg_sum, -1.0f, cv::Scalar(0, 0, 180, 0)));
    cv::Mat score = GalleryVizPanel(query_tile);
    GalleryVizText(score, cv::format("%0.3f", pos_sum - neg_sum), cv::Point(10, 50), 1.0, cv::Scalar(0, 180, 0, 0));
    // The small term avoids a division by zero: sums of 2 and 0 print about 20000000. This is a
    // ratio of kernel sums, unlike ProposalScore's ratio, which divides distances.
    GalleryVizText(score, cv::format("%0.3f", pos_sum / (neg_sum + 1e-7)), cv::Point(10, 100), 1.0,
               cv::Scalar(0, 180, 0, 0));
    tvk::ConcatCols(row, score);
    tvk::ConcatRows(picture, row);
  }
  return picture;
}

cv::Mat DrawGallery(const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives, const cv::Size& patch,
                    int capacity) {
  const cv::Mat pos = GalleryVizGrid(positives, patch, capacity), neg = GalleryVizGrid(negatives, patch, capacity);
  // Both grids come from the same patch size and capacity, so they are equally wide and can be
  // stacked. They are empty together when the capacity is below 3.
  if (pos.empty() || neg.empty()) return {};
  cv::Mat both, scaled;
  cv::vconcat(pos, neg, both);
  cv::resize(both, scaled, cv::Size(), 0.6, 0.6, cv::INTER_LINEAR);
  return scaled;
}

cv::Mat DrawMOT(const cv::Mat& image, const std::vector<std::shared_ptr<mot_impl::TrackSeqV2>>& tracks) {
  // Darkened, with the first channel raised. A matrix expression of a
  // halving plus a scalar would raise every channel by the scalar's first
  // value, so the two steps are kept apart.
  cv::Mat canvas;
  // Writes into a new buffer of the same type, leaving the caller's image untouched. A pixel of
  // (200, 100, 50) ends as (130, 50, 25) after both steps.
  image.convertTo(canvas, -1, 0.5);
  cv::add(canvas, cv::Scalar(30, 0, 0, 0), canvas);
  for (size_t i = 0; i < tracks.size(); ++i) {
    // A null track is skipped but still uses up its position, so the other tracks keep their
    // colours.
    if (!tracks[i]) continue;
    const auto& boxes = tracks[i]->boxes_;
    const int id = static_cast<int>(i);
    for (size_t j = 0; j < boxes.size(); ++j) {
      // Each position has two colour indices, one for boxes and one for the path: 4 and 5 for the
      // first track, 6 and 7 for the second.
      cv::rectangle(canvas, RoundBox(boxes[j].rect), GetVisualzColor(2 * id + 4), 2, cv::LINE_8);
      if (j + 1 < boxes.size())
        cv::line(canvas, GalleryVizCentre(boxes[j].rect), GalleryVizCentre(boxes[j + 1].rect),
                 GetVisualzColor(2 * id + 5), 2, cv::LINE_8);
    }
  }
  return canvas;
}

void ShowDebugPicture(const char* window, const cv::Mat& picture, const std::string& file_name) {
  // An empty picture is neither shown nor written; the drawing functions return one when they have
  // nothing to draw.
  if (picture.empty()) return;
  PlaneTracker::ShowDebugPicture(window, picture);
  if (!file_name.empty()) cv::imwrite(file_name, picture);
}

void ShowScoring(const cv::Mat& image, const std::vector<TrackDetectionFeat>& candidates,
                 const SampleGallery& gallery, const ProposalDetail& detail, const cv::Size& patch, size_t count,
                 int capacity, bool save, const std::string& folder, int frame) {
  // These stay empty without `save`, which ShowDebugPicture takes as show only. Frame 7 is written
  // as 0007_query.png and 0007_sample.png.
  std::string query_file, sample_file;
  if (save) {
    query_file = cv::format("%s/%04d_query.png", folder.c_str(), frame);
    sample_file = cv::format("%s/%04d_sample.png", folder.c_str(), frame);
  }
  std::vector<cv::Rect_<double>> boxes;
  // Keeps the order of the candidates, because boxes, neighbours and sums are matched by index.
  for (const TrackDetectionFeat& c : candidates) boxes.push_back(c.detection.box);
  ShowDebugPicture("visualization of pos vs neg queries",
                   DrawPosNegQuery(image, boxes, gallery.pos_patches, gallery.neg_patches, detail.pos, detail.neg,
                                   detail.sums, patch, count),
                   query_file);
  ShowDebugPicture("samples", DrawGallery(gallery.pos_patches, gallery.neg_patches, patch, capacity), sample_file);
}

}  // namespace tvk
}  // namespace vxa
