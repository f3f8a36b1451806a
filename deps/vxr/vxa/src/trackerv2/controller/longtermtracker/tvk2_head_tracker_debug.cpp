// Debug pictures of the second-generation head tracker: proposals beside
// their nearest gallery samples, and the galleries themselves. Drawn only
// while the tracker's debug switch is on, which nothing in the system sets.

#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "trackerv2/controller/longtermtracker/tvk2_head_tracker.h"
#include "trackerv2/controller/longtermtracker/tvk2_head_utils.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

// Composes annotated pictures out of equally sized cells or draws onto a clone of a video frame.
// BuildPosNegQuery and BuildGallery start from an empty Mat and grow it with MatConcactH and
// MatConcactV, while BuildTrackView and BuildHeadView mark boxes, ids and keypoints in frame
// coordinates. The builders are const and only read the tracker's state. ShowDebug takes a
// finished picture to a window and, if a path is given, to disk.
const cv::Scalar kTvk2Grey(128, 128, 128);

// A sample with a grey frame: 5 pixels at the top and the sides, 30 below
// for its caption.
cv::Mat Tvk2Tile(const cv::Mat& sample) {
  // The border makes a new image, so captions drawn on the tile never reach the gallery sample. A
  // 100 by 100 sample becomes 110 wide and 135 high.
  cv::Mat tile;
  cv::copyMakeBorder(sample, tile, 5, 30, 5, 5, cv::BORDER_CONSTANT, kTvk2Grey);
  return tile;
}

void Tvk2Text(cv::Mat& tile, const char* format, double value, cv::Point at, double scale, const cv::Scalar& colour) {
  char text[32];
  // The value is passed as a double, so the format must hold one floating-point conversion; longer
  // text is cut at 31 characters.
  std::snprintf(text, sizeof(text), format, value);
  cv::putText(tile, text, at, cv::FONT_HERSHEY_COMPLEX, scale, colour, 2, cv::LINE_8);
}

cv::Mat Tvk2Sample(const std::vector<cv::Mat>& samples, int index, const cv::Size& size) {
  // A match index outside the gallery or an empty sample gives a grey cell of the same size, so
  // the row keeps its layout.
  if (index >= 0 && static_cast<size_t>(index) < samples.size() && !samples[static_cast<size_t>(index)].empty()) {
    cv::Mat s = samples[static_cast<size_t>(index)];
    // s shares its pixels with the gallery until here. Resizing to another size allocates a new
    // buffer, so the stored sample keeps its own size and content.
    if (s.size() != size) cv::resize(s, s, size, 0, 0, cv::INTER_LINEAR);
    return s;
  }
  return cv::Mat(size, CV_8UC3, kTvk2Grey);
}

}  // namespace

// Builds one row per query: the query crop, reid_top_k_ positive tiles, a panel of their
// confidences, the same for the negatives, and a closing panel. With reid_top_k_ at 3 that is 10
// cells, and equal cell sizes make the rows line up.
cv::Mat Tvk2HeadTracker::BuildPosNegQuery(const cv::Mat& image, const std::vector<cv::Rect2d>& queries,
                                          const std::vector<cv::Mat>& positives,
                                          const std::vector<cv::Mat>& negatives,
                                          const std::vector<std::vector<std::pair<float, int>>>& pos_matches,
                                          const std::vector<std::vector<std::pair<float, int>>>& neg_matches,
                                          const std::vector<std::vector<float>>& scores) const {
  cv::Mat picture;
  const cv::Rect whole(0, 0, image.cols, image.rows);
  for (size_t i = 0; i < pos_matches.size() && i < queries.size(); ++i) {
    const cv::Rect2d& q = queries[i];
    // Clipping to the image keeps the crop below within bounds, since OpenCV throws on a region
    // that sticks out. A box at x = -10 with width 50 becomes x = 0 with width 40; one wholly
    // outside has area 0 and stays grey.
    const cv::Rect box = cv::Rect(static_cast<int>(std::nearbyint(q.x)), static_cast<int>(std::nearbyint(q.y)),
                                  static_cast<int>(std::nearbyint(q.width)), static_cast<int>(std::nearbyint(q.height))) &
                         whole;
    cv::Mat crop(crop_size_, CV_8UC3, kTvk2Grey);
    if (box.area() > 0 && image.type() == CV_8UC3) cv::resize(image(box), crop, crop_size_, 0, 0, cv::INTER_LINEAR);
    cv::Mat row = Tvk2Tile(crop);
    const cv::Size tile_size = row.size();
    cv::putText(row, "Query", cv::Point(20, tile_size.height - 7), cv::FONT_HERSHEY_COMPLEX, 0.8, cv::Scalar(180, 0, 0), 2,
                cv::LINE_8);
    // Appends one gallery's tiles and its confidence panel to row, which is captured by reference,
    // so the order of the two calls below is the order on screen.
    auto side = [&](const std::vector<cv::Mat>& samples, const std::vector<std::pair<float, int>>& matches, float sum,
                    bool negative) {
      for (size_t k = 0; k < reid_top_k_; ++k) {
        cv::Mat tile;
        if (k < matches.size()) {
          tile = Tvk2Tile(Tvk2Sample(samples, matches[k].second, crop_size_));
          const float d = matches[k].first;
          // Colours are in BGR order: below 0.2 green, above 0.3 red, and from 0.2 to 0.3 dark
          // blue.
          const cv::Scalar colour = d < 0.2f ? cv::Scalar(0, 180, 0) : (d > 0.3f ? cv::Scalar(0, 0, 180) : cv::Scalar(150, 0, 0));
          Tvk2Text(tile, "%0.3f", d, cv::Point(20, tile_size.height - 7), 0.7, colour);
        } else {
          // Short match lists are padded, otherwise rows of different queries would differ in
          // width and could not be stacked.
          tile = cv::Mat(tile_size, CV_8UC3, kTvk2Grey);
        }
        MatConcactH(row, tile);
      }
      cv::Mat panel(tile_size, CV_8UC3, kTvk2Grey);
      const cv::Scalar colour = negative ? cv::Scalar(0, 0, 180) : cv::Scalar(0, 180, 0);
      for (size_t k = 0; k < matches.size(); ++k) {
        const float c = SimilarityToConf(matches[k].first);
        // Negative confidences are printed with their sign turned, so they read as votes against
        // the query. Lines are 30 pixels apart; after three matches the sum stands at y = 140.
        Tvk2Text(panel, "%+0.3f", negative ? -c : c, cv::Point(10, 30 + 30 * static_cast<int>(k)), 0.7, colour);
      }
      Tvk2Text(panel, "%+0.2f", sum, cv::Point(10, 50 + 30 * static_cast<int>(matches.size())), 1.0, colour);
      MatConcactH(row, panel);
    };
    // scores[0] holds the positive sums and scores[1] the negative ones, both indexed by query; a
    // missing entry counts as 0.
    const float pos_sum = scores.size() > 0 && i < scores[0].size() ? scores[0][i] : 0.0f;
    const float neg_sum = scores.size() > 1 && i < scores[1].size() ? scores[1][i] : 0.0f;
    side(positives, pos_matches[i], pos_sum, false);
    side(negatives, i < neg_matches.size() ? neg_matches[i] : std::vector<std::pair<float, int>>(), neg_sum, true);
    cv::Mat panel(tile_size, CV_8UC3, kTvk2Grey);
    Tvk2Text(panel, "%0.3f", pos_sum - neg_sum, cv::Point(10, 50), 1.0, cv::Scalar(0, 180, 0));
    // The small term avoids a division by zero. Sums of 1.5 and 0.5 show 1.000 as difference and
    // 3.000 as ratio; with no negative sum the ratio becomes very large.
    Tvk2Text(panel, "%0.3f", pos_sum / (neg_sum + 1e-7), cv::Point(10, 100), 1.0, cv::Scalar(0, 180, 0));
    MatConcactH(row, panel);
    MatConcactV(picture, row);
  }
  return picture;
}

cv::Mat Tvk2HeadTracker::BuildGallery(const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives) const {
  // Both grids have three rows of this width, taken from the positive capacity: 30 gives ten per
  // row. A capacity below 3 gives no columns, and returning early keeps an empty picture away from
  // cv::resize.
  const int per_row = pos_sample_capacity_ / 3;
  if (per_row <= 0) return cv::Mat();
  // A sample of crop_size_ sits centred with 3 pixels at the sides and 10 above and below.
  const cv::Size tile(crop_size_.width + 6, crop_size_.height + 20);
  auto grid = [&](const std::vector<cv::Mat>& samples) {
    cv::Mat out;
    for (int r = 0; r < 3; ++r) {
      cv::Mat row;
      for (int c = 0; c < per_row; ++c) {
        const size_t j = static_cast<size_t>(r * per_row + c);
        cv::Mat t(tile, CV_8UC3, kTvk2Grey);
        // A sample of another type or larger than its cell is left grey, because the copy needs a
        // region of the same type and size inside the cell.
        if (j < samples.size() && !samples[j].empty() && samples[j].type() == CV_8UC3 &&
            samples[j].cols <= tile.width && samples[j].rows <= tile.height) {
          const int top = (tile.height - samples[j].rows) / 2, left = (tile.width - samples[j].cols) / 2;
          samples[j].copyTo(t(cv::Rect(left, top, samples[j].cols, samples[j].rows)));
        }
        MatConcactH(row, t);
      }
      MatConcactV(out, row);
    }
    return out;
  };
  cv::Mat both = grid(positives);
  MatConcactV(both, grid(negatives));
  cv::Mat scaled;
  cv::resize(both, scaled, cv::Size(), 0.6, 0.6, cv::INTER_LINEAR);
  return scaled;
}

cv::Mat Tvk2HeadTracker::BuildTrackView(const cv::Mat& image) const {
  cv::Mat view = image.clone();
  if (view.empty()) return view;
  const cv::Scalar followed(106, 106, 255), other(102, 205, 0);
  // The track whose id equals bound gets the followed colour. Person labels go above the top left
  // corner and head labels under the bottom right one.
  auto draw = [&](const head_tracker::Tvk2MultiIouTracker* mot, const char* kind, int bound, int gap, bool below) {
    if (mot == nullptr) return;
    for (const head_tracker::PersonTrackSequence* t : mot->GetActiveTracks()) {
      if (t->history_.empty()) continue;
      const cv::Rect2d& b = t->history_.back().box;
      const cv::Point tl(static_cast<int>(std::nearbyint(b.x)), static_cast<int>(std::nearbyint(b.y)));
      const cv::Point br(static_cast<int>(std::nearbyint(b.x + b.width)), static_cast<int>(std::nearbyint(b.y + b.height)));
      const cv::Scalar colour = t->track_id_ == bound ? followed : other;
      cv::rectangle(view, tl, br, colour, 2, cv::LINE_AA);
      char text[128];
      // Both flags read Y as well when the track's newest entry is not from frame_count_.
      std::snprintf(text, sizeof(text), "%s(t_id:%d|d_id:%d|occlu:%c|lost:%c)", kind, t->track_id_,
                    t->history_.back().det_index,
                    t->IsSeqOcclu(frame_count_, track_occlusion_frames_, gap) ? 'Y' : 'N',
                    t->IsSeqLost(frame_count_, track_lost_frames_, gap) ? 'Y' : 'N');
      const cv::Point at = below ? cv::Point(br.x, br.y + 10) : cv::Point(tl.x, tl.y - 10);
      cv::putText(view, text, at, cv::FONT_HERSHEY_SIMPLEX, 0.8, colour, 2, cv::LINE_AA);
    }
  };
  // Track ids start at 0, so -1 highlights no track.
  const int person_id = person_track_ids_.records_.empty() ? -1 : person_track_ids_.records_.back().track_id;
  draw(person_mot_.get(), "person", person_id, track_gap_frames_, false);
  draw(head_mot_.get(), "head", GetBindHeadTrackId(), head_track_gap_frames_, true);
  return view;
}

cv::Mat Tvk2HeadTracker::BuildHeadView(const cv::Mat& image) const {
  cv::Mat view = image.clone();
  if (view.empty()) return view;
  // The head box is derived from the keypoints, so it is drawn only when they pass this test.
  if (KeypointsUsable(target_detection_)) {
    for (const cv::Point2f& k : target_detection_.keypoints)
      cv::circle(view, cv::Point(static_cast<int>(std::nearbyint(k.x)), static_cast<int>(std::nearbyint(k.y))), 10,
                 cv::Scalar(255, 255, 0), cv::FILLED);
    cv::rectangle(view, cv::Rect(GetHeadFromKpt(target_detection_.keypoints)), cv::Scalar(255, 144, 255), 2,
                  cv::LINE_AA);
  }
  for (const ObjectDetection& d : head_detections_)
    cv::rectangle(view, cv::Rect(d.box), cv::Scalar(148, 238, 78), 2, cv::LINE_AA);
  // Shrinking comes last because the boxes are in full-frame coordinates. A 1920 by 1080 frame
  // ends up as 960 by 540.
  if (view.cols > 1280 || view.rows > 1280) cv::resize(view, view, cv::Size(), 0.5, 0.5, cv::INTER_LINEAR);
  return view;
}

void Tvk2HeadTracker::ShowDebug(const std::string& window, const cv::Mat& picture, const std::string& path) const {
  if (!ShowDebugPicture(window, picture)) {
    VXA_LOGD("Tvk2HeadTracker: no debug display for \"%s\".\n", window.c_str());
  }
  // Writing does not depend on the window having worked. The emptiness tests come first, so
  // imwrite is not called without a path or pixels.
  if (!path.empty() && !picture.empty() && !cv::imwrite(path, picture))
    VXA_LOGW("Tvk2HeadTracker: could not write %s.\n", path.c_str());
}

}  // namespace vxa
