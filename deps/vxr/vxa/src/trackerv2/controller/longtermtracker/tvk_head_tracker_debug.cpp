// Debug pictures of the head tracker: each scored proposal beside its
// nearest gallery samples, and the two galleries. Drawn only while the
// tracker's debug switches are on.

#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "trackerv2/controller/longtermtracker/tvk_head_tracker.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

const cv::Scalar kTvkGrey(128, 128, 128);
constexpr int kTvkFont = cv::FONT_HERSHEY_COMPLEX;

// The buffer holds 63 characters and the terminator; a longer result is cut there, not written
// past the end. The format has to consume exactly one double.
std::string TvkFormat(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

void TvkText(cv::Mat& tile, const std::string& text, cv::Point at, double scale, const cv::Scalar& colour) {
  cv::putText(tile, text, at, kTvkFont, scale, colour, 2, cv::LINE_8);
}

// A picture at the sample size: a colour copy resized when it differs.
cv::Mat TvkSample(const cv::Mat& image, const cv::Size& size) {
  // A missing sample still yields a full-size grey tile, so the columns of a row stay aligned.
  if (image.empty()) return cv::Mat(size, CV_8UC3, kTvkGrey);
  cv::Mat colour = image;
  if (image.channels() == 1) cv::cvtColor(image, colour, cv::COLOR_GRAY2BGR);
  if (image.channels() == 4) cv::cvtColor(image, colour, cv::COLOR_BGRA2BGR);
  // A three-channel input shares its pixels with `colour` up to here, so the clone gives the
  // caller a picture it can draw on without touching the source.
  if (colour.size() == size) return colour.clone();
  cv::Mat out;
  cv::resize(colour, out, size, 0, 0, cv::INTER_LINEAR);
  return out;
}

// A sample framed in grey: 5 pixels at the top, left and right and 30 at
// the bottom, where its caption goes.
cv::Mat TvkFramed(const cv::Mat& sample) {
  // At the default sample size of 100 by 200 the framed tile measures 110 by 235.
  cv::Mat out;
  cv::copyMakeBorder(sample, out, 5, 30, 5, 5, cv::BORDER_CONSTANT, kTvkGrey);
  return out;
}

}  // namespace

void TvkHeadTracker::ShowDebug(const char* window, const cv::Mat& picture, const std::string& path) {
  // An empty picture has nothing to show or keep.
  if (picture.empty()) return;
  ShowDebugPicture(window, picture);
  if (!path.empty() && !cv::imwrite(path, picture)) VXA_LOGW("TvkHeadTracker: could not write %s\n", path.c_str());
}

// Builds one row per entry of `pos_matches`: the query, the positive neighbours and their panel,
// the negative neighbours and their panel, then a panel with the score difference and ratio. With
// 5 neighbours that makes 14 tiles. Shorter `queries`, `neg_matches` or `scores` are tolerated:
// they give a grey query, no negative matches or a score of 0.
cv::Mat TvkHeadTracker::VizPosNegQuery(const cv::Mat& image, const std::vector<cv::Rect_<double>>& queries,
                                       const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                                       const std::vector<Matches>& pos_matches,
                                       const std::vector<Matches>& neg_matches,
                                       const std::vector<std::vector<float>>& scores, const std::string& path) const {
  cv::Mat picture;
  const cv::Rect frame(0, 0, image.cols, image.rows);
  for (size_t i = 0; i < pos_matches.size(); ++i) {
    cv::Mat query_crop;
    if (i < queries.size()) {
      const cv::Rect_<double>& q = queries[i];
      // Intersecting with the frame keeps the crop inside the image, as taking a region beyond it
      // would throw. A query wholly outside leaves the crop empty and shows as grey.
      const cv::Rect r = cv::Rect(cvRound(q.x), cvRound(q.y), cvRound(q.width), cvRound(q.height)) & frame;
      if (r.width > 0 && r.height > 0) query_crop = image(r);
    }
    cv::Mat row = TvkFramed(TvkSample(query_crop, crop_size_));
    TvkText(row, "Query", cv::Point(20, row.rows - 7), 0.8, cv::Scalar(180, 0, 0));
    const cv::Size tile_size = row.size();
    const float pos_score = scores.size() > 0 && i < scores[0].size() ? scores[0][i] : 0.0f;
    const float neg_score = scores.size() > 1 && i < scores[1].size() ? scores[1][i] : 0.0f;

    auto side = [&](const std::vector<cv::Mat>& samples, const Matches& matches, float score, bool negative) {
      // The loop runs to the neighbour limit and not to the match count, padding with grey, so
      // that rows with few matches are as wide as the others when they are stacked.
      for (size_t k = 0; k < reid_top_k_; ++k) {
        cv::Mat tile;
        if (k < matches.size()) {
          const int index = matches[k].second;
          // A gallery row without a matching crop gives a grey tile that still carries its
          // distance.
          const cv::Mat sample = index >= 0 && static_cast<size_t>(index) < samples.size()
                                     ? samples[static_cast<size_t>(index)]
                                     : cv::Mat();
          tile = TvkFramed(TvkSample(sample, crop_size_));
          const float d = matches[k].first;
          // Colours are in blue, green, red order: a distance of 0.15 is written in green, 0.25 in
          // blue and 0.35 in red.
          const cv::Scalar colour = d < 0.2f ? cv::Scalar(0, 180, 0) : d > 0.3f ? cv::Scalar(0, 0, 180)
                                                                                 : cv::Scalar(150, 0, 0);
          TvkText(tile, TvkFormat("%0.3f", d), cv::Point(20, tile.rows - 7), 0.7, colour);
        } else {
          tile = cv::Mat(tile_size, CV_8UC3, kTvkGrey);
        }
        MatConcactH(row, tile);
      }
      cv::Mat panel(tile_size, CV_8UC3, kTvkGrey);
      const cv::Scalar colour = negative ? cv::Scalar(0, 0, 180) : cv::Scalar(0, 180, 0);
      for (size_t k = 0; k < matches.size(); ++k) {
        const float conf = SimilarityToConf(matches[k].first);
        TvkText(panel, TvkFormat("%+0.3f", negative ? -conf : conf), cv::Point(10, 30 + 30 * static_cast<int>(k)),
                0.7, colour);
      }
      // The total goes below the per-neighbour lines: with 5 matches those sit at heights 30 to
      // 150 and the total at 200, inside the 235-pixel panel.
      TvkText(panel, TvkFormat("%+0.2f", score), cv::Point(10, 50 + 30 * static_cast<int>(matches.size())), 1.0,
              colour);
      MatConcactH(row, panel);
    };
    side(positives, pos_matches[i], pos_score, false);
    side(negatives, i < neg_matches.size() ? neg_matches[i] : Matches(), neg_score, true);

    cv::Mat panel(tile_size, CV_8UC3, kTvkGrey);
    TvkText(panel, TvkFormat("%0.3f", pos_score - neg_score), cv::Point(10, 50), 1.0, cv::Scalar(0, 180, 0));
    // The small addend keeps the ratio finite when there is no negative score: 2 against 0 prints
    // about 20 million.
    TvkText(panel, TvkFormat("%0.3f", pos_score / (neg_score + 1e-7)), cv::Point(10, 100), 1.0,
            cv::Scalar(0, 180, 0));
    MatConcactH(row, panel);
    MatConcactV(picture, row);
  }
  ShowDebug("visualization of pos vs neg queries", picture, path);
  return picture;
}

cv::Mat TvkHeadTracker::VizGallery(const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                                   const std::string& path) const {
  // A capacity of 72 gives 24 tiles in each of 3 lines per gallery. Samples past the grid are not
  // drawn, and a capacity below 3 gives an empty picture.
  const int per_row = sample_capacity_ / 3;
  const cv::Size tile(crop_size_.width + 6, crop_size_.height + 20);
  auto grid = [&](const std::vector<cv::Mat>& samples) {
    cv::Mat out;
    if (per_row < 1) return out;
    for (int r = 0; r < 3; ++r) {
      cv::Mat line;
      for (int c = 0; c < per_row; ++c) {
        const size_t j = static_cast<size_t>(r * per_row + c);
        cv::Mat t(tile, CV_8UC3, kTvkGrey);
        if (j < samples.size()) {
          const cv::Mat s = TvkSample(samples[j], crop_size_);
          // Centres the sample in its tile, leaving 3 pixels at the left and right and 10 above
          // and below.
          s.copyTo(t(cv::Rect((tile.width - s.cols) / 2, (tile.height - s.rows) / 2, s.cols, s.rows)));
        }
        MatConcactH(line, t);
      }
      MatConcactV(out, line);
    }
    return out;
  };
  cv::Mat picture = grid(positives);
  MatConcactV(picture, grid(negatives));
  // Resizing an empty picture would throw, hence the check.
  if (!picture.empty()) cv::resize(picture, picture, cv::Size(), 0.6, 0.6, cv::INTER_LINEAR);
  ShowDebug("samples", picture, path);
  return picture;
}

}  // namespace vxa
