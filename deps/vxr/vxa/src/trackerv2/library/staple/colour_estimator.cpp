/*
 * Learns how often colours occur inside and around a target, and scores window placements by their
 * mean foreground probability. Initialize fixes the sizes from which UpdateHistModel builds its
 * two masks, and the masked histograms are blended into the stored ones. Track reads those
 * histograms to turn a patch into a per-pixel probability map and averages it with an integral
 * image. An Update must therefore come before the first Track. Initialize leaves the histograms
 * alone, so it can be called again when the target changes size.
 */
#include "trackerv2/library/staple/colour_estimator.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "trackerv2/operations/resize_patch.h"
#include "util/vxa_log.h"

namespace vxt {

namespace {

// The margin is at least one pixel a side, so some border keeps the outside value even when inner
// fills bg. For bg width 110 and inner width 60 the margin is 25. When bg is two pixels or less on
// an axis no rectangle is left, and the mask is all outside.
cv::Mat CentredMask(const cv::Size& bg, const cv::Size& inner, uchar outside, uchar in) {
  cv::Mat mask(bg.height, bg.width, CV_8U, cv::Scalar(outside));
  const int pw = std::max((bg.width - inner.width) / 2, 1);
  const int ph = std::max((bg.height - inner.height) / 2, 1);
  const cv::Rect r(pw, ph, bg.width - 2 * pw, bg.height - 2 * ph);
  if (r.width > 0 && r.height > 0) mask(r).setTo(in);
  return mask;
}

}  // namespace

int ColourEstimator::Initialize(const cv::Size& target, const cv::Size& bg, const cv::Size& norm_bg) {
  target_size_ = target;
  bg_size_ = bg;
  norm_bg_size_ = norm_bg;
  const float avg = static_cast<float>((target.width + target.height) * 0.5);
  // A 60 x 40 target has mean side 50, so with padding 0.2 it loses 10 on each axis and gives 50 x
  // 30.
  fg_size_ = cv::Size(static_cast<int>(std::round(target.width - avg * cfg_.inner_padding)),
                      static_cast<int>(std::round(target.height - avg * cfg_.inner_padding)));
  // Tested before the clamp below, which would hide it: a 100 x 10 target has mean side 55 and a
  // foreground height of 10 - 11 = -1.
  if (fg_size_.width < 1 || fg_size_.height < 1) {
    VXA_LOG_AT_LINE(26, 1, ::crv::kError, "invalid input box, check height/width.");
    return 34;
  }
  fg_size_.width = std::max(fg_size_.width, 4);
  fg_size_.height = std::max(fg_size_.height, 4);
  // Makes bg minus foreground even, so CentredMask can centre the foreground exactly: bg 111 turns
  // 50 into 51.
  fg_size_.width += (bg.width - fg_size_.width) % 2;
  fg_size_.height += (bg.height - fg_size_.height) % 2;
  return 0;
}

// The patch must measure norm_bg_size_, since calcHist needs a mask of the image's size. Pixels
// between the foreground and the target's edge are in neither mask.
void ColourEstimator::UpdateHistModel(const cv::Mat& patch, double rate, bool first) {
  cv::Mat bg_mask = CentredMask(bg_size_, target_size_, 1, 0);
  cv::Mat fg_mask = CentredMask(bg_size_, fg_size_, 0, 1);
  vxa::ResizePatch(bg_mask, bg_mask, norm_bg_size_, vxa::kPatchResizeLinear);
  vxa::ResizePatch(fg_mask, fg_mask, norm_bg_size_, vxa::kPatchResizeLinear);
  const int channels[] = {0, 1, 2};
  const int bins[] = {cfg_.bin_count, cfg_.bin_count, cfg_.bin_count};
  // The upper bound is exclusive, so 256 is needed to count the value 255.
  const float range[] = {0.0f, 256.0f};
  const float* ranges[] = {range, range, range};
  cv::Mat bg_hist, fg_hist;
  cv::calcHist(&patch, 1, channels, bg_mask, bg_hist, 3, bins, ranges, true, false);
  cv::calcHist(&patch, 1, channels, fg_mask, fg_hist, 3, bins, ranges, true, false);
  // Dividing by the mask's pixel count makes differently sized areas comparable, and the floor of
  // 1 avoids a division by zero.
  const int bg_count = std::max(cv::countNonZero(bg_mask), 1);
  const int fg_count = std::max(cv::countNonZero(fg_mask), 1);
  bg_hist /= bg_count;
  fg_hist /= fg_count;
  if (first || bg_hist_.empty()) {
    bg_hist_ = bg_hist;
    fg_hist_ = fg_hist;
    return;
  }
  bg_hist_ = (1.0 - rate) * bg_hist_ + rate * bg_hist;
  fg_hist_ = (1.0 - rate) * fg_hist_ + rate * fg_hist;
}

void ColourEstimator::Update(const cv::Mat& patch, bool first) {
  if (first) {
    UpdateHistModel(patch, 0.0, true);
  } else {
    UpdateHistModel(patch, cfg_.learning_rate, false);
  }
}

void ColourEstimator::GetColourMap(const cv::Mat& patch, cv::Mat& map) const {
  map.create(patch.rows, patch.cols, CV_32F);
  const int w = 256 / cfg_.bin_count;
  const int n = cfg_.bin_count;
  const int ch = patch.channels();
  const float* fg = fg_hist_.ptr<float>();
  const float* bg = bg_hist_.ptr<float>();
  for (int r = 0; r < patch.rows; ++r) {
    const uchar* p = patch.ptr<uchar>(r);
    float* m = map.ptr<float>(r);
    for (int c = 0; c < patch.cols; ++c, p += ch) {
      // Must match calcHist's row-major layout, so bin_count has to divide 256. With 32 bins w is
      // 8, and pixel (200, 100, 50) falls in bins 25, 12, 6, index (25 * 32 + 12) * 32 + 6 =
      // 25990.
      const int i = ((p[0] / w) * n + p[1] / w) * n + p[2] / w;
      const float v = fg[i] / (bg[i] + fg[i]);
      // A colour in neither histogram gives 0 / 0, which is NaN, and counts as background.
      m[c] = std::isnan(v) ? 0.0f : v;
    }
  }
}

void ColourEstimator::GetCenterLikelihood(const cv::Mat& map, const cv::Size& size, cv::Mat& out) const {
  cv::Mat S;
  cv::integral(map, S, CV_64F);
  const int rows = map.rows - size.height + 1;
  const int cols = map.cols - size.width + 1;
  out.create(std::max(rows, 0), std::max(cols, 0), CV_32F);
  if (rows <= 0 || cols <= 0) return;
  const double a = static_cast<double>(1.0f / static_cast<float>(size.width * size.height));
  for (int i = 0; i < rows; ++i) {
    float* o = out.ptr<float>(i);
    for (int j = 0; j < cols; ++j) {
      // The integral image has one more row and column than the map, so i + height stays in range.
      // Four corners give a window's sum whatever its size.
      o[j] = static_cast<float>((S.at<double>(i + size.height, j + size.width) + S.at<double>(i, j) -
                                 S.at<double>(i, j + size.width) - S.at<double>(i + size.height, j)) *
                                a);
    }
  }
}

cv::Mat ColourEstimator::Track(const cv::Mat& patch, const cv::Size& size) {
  cv::Mat map, out;
  GetColourMap(patch, map);
  GetCenterLikelihood(map, size, out);
  return out;
}

}  // namespace vxt
