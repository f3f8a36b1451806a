/*
 * Compares a reference view of a target with its current view in two independent ways, by colour
 * counts and by grey-level pattern. In both classes Init stores the reference, Update replaces the
 * current view and GetCorr compares the two without changing them. A view that cannot be made is
 * stored as an empty matrix, which GetCorr answers with 0, so callers see low similarity rather
 * than an error.
 */
#include "trackerv2/controller/failure_recovery/similar_estimator.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "trackerv2/operations/resize_patch.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

constexpr int kHueBins = 7;
constexpr int kSatBins = 5;
constexpr int kHistLength = kHueBins * kSatBins + 2;
// Below this brightness a pixel's hue is noise; below this saturation it has none.
constexpr int kDarkValue = 45;
constexpr int kGreySaturation = 30;
// Standard deviations below this (in grey levels) count as a uniform patch.
constexpr double kFlatDeviation = 1e-3;
// Boxes beyond this size or position are no tracked target.
constexpr double kMaxBoxCoordinate = 1e7;

// Written as a negated comparison so that NaN is refused along with infinities. Negative sides
// pass and are left to the callers.
bool SimBoxUsable(const cv::Rect_<double>& b) {
  for (const double v : {b.x, b.y, b.width, b.height})
    if (!(std::abs(v) < kMaxBoxCoordinate)) return false;
  return true;
}

}  // namespace

void HSVCorr::Init(const cv::Mat& image, const cv::Rect_<double>& box) { CreatHist(image, box, init_hist_); }

void HSVCorr::Update(const cv::Mat& image, const cv::Rect_<double>& box) { CreatHist(image, box, cur_hist_); }

void HSVCorr::CreatHist(const cv::Mat& image, const cv::Rect_<double>& box, cv::Mat& hist) const {
  // Released before the checks, so that a refused view leaves an empty row and not the one of an
  // earlier frame.
  hist.release();
  if (image.empty() || image.type() != CV_8UC3 || !SimBoxUsable(box)) return;
  const double x0 = std::max(0.0, box.x), y0 = std::max(0.0, box.y);
  const double x1 = std::min(static_cast<double>(image.cols), box.x + box.width);
  const double y1 = std::min(static_cast<double>(image.rows), box.y + box.height);
  if (!(x1 - x0 > 0) || !(y1 - y0 > 0)) return;
  cv::Rect r(static_cast<int>(std::nearbyint(x0)), static_cast<int>(std::nearbyint(y0)),
             static_cast<int>(std::nearbyint(x1 - x0)), static_cast<int>(std::nearbyint(y1 - y0)));
  // Position and size are rounded separately and may overshoot by a pixel: in an image 641 wide, a
  // left edge of 1.5 rounds to 2 and the width 639.5 to 640, which ends at 642.
  r &= cv::Rect(0, 0, image.cols, image.rows);
  if (r.width <= 0 || r.height <= 0) return;
  const cv::Mat region = image(r);
  // Bringing the longer side to 128 makes pixel counts comparable between near and far views: a
  // region 100 wide and 200 high has s = 1.5625 and becomes 64 x 128. Smaller regions are
  // enlarged.
  const float s = std::max(static_cast<float>(region.rows) / patch_size_, static_cast<float>(region.cols) / patch_size_);
  cv::Mat scaled;
  cv::resize(region, scaled, cv::Size(), 1.0 / s, 1.0 / s, cv::INTER_LINEAR);
  cv::Mat hsv;
  cv::cvtColor(scaled, hsv, cv::COLOR_BGR2HSV);
  int dark = 0, grey = 0;
  for (int y = 0; y < hsv.rows; ++y) {
    cv::Vec3b* p = hsv.ptr<cv::Vec3b>(y);
    for (int x = 0; x < hsv.cols; ++x) {
      // Darkness is tested first, so a pixel both dark and grey counts once, as dark. Each pixel
      // thus lands in exactly one of the 37 slots.
      if (p[x][2] < kDarkValue) {
        ++dark;
      } else if (p[x][1] < kGreySaturation) {
        ++grey;
      } else {
        continue;
      }
      // Outside both histogram ranges.
      p[x][0] = 181;
      p[x][1] = 0;
    }
  }
  const int channels[] = {0, 1};
  const int sizes[] = {kHueBins, kSatBins};
  const float hue_range[] = {0.0f, 180.0f};
  const float sat_range[] = {1.0f, 256.0f};
  const float* ranges[] = {hue_range, sat_range};
  cv::Mat counts;
  cv::calcHist(&hsv, 1, channels, cv::Mat(), counts, 2, sizes, ranges, true, false);
  hist = cv::Mat::zeros(1, kHistLength, CV_32F);
  float* h = hist.ptr<float>();
  // Hue bins are about 25.7 wide and saturation bins 51: hue 100 and saturation 120 fall in i = 3,
  // j = 2, slot 17.
  for (int i = 0; i < kHueBins; ++i)
    for (int j = 0; j < kSatBins; ++j) h[i * kSatBins + j] = counts.at<float>(i, j);
  h[kHistLength - 2] = static_cast<float>(dark);
  h[kHistLength - 1] = static_cast<float>(grey);
}

float HSVCorr::GetCorr() {
  const int n = init_hist_.rows * init_hist_.cols;
  std::vector<float> a, b;
  if (n > 0 && cur_hist_.total() == static_cast<size_t>(n)) {
    const float* ri = init_hist_.ptr<float>();
    const float* rc = cur_hist_.ptr<float>();
    // 128 / 37 is about 3.46, so a slot needs at least 4 pixels in both views together. Without
    // this, colours absent from both views would add matching zeros and raise the correlation.
    const float limit = patch_size_ / static_cast<float>(n);
    for (int i = 0; i < n; ++i) {
      if (ri[i] + rc[i] > limit) {
        a.push_back(ri[i]);
        b.push_back(rc[i]);
      }
    }
  }
  if (a.empty()) {
    VXA_LOGW("calcHist failed, please check your code.");
    return 0.0f;
  }
  // Pearson correlation, 1 when either side has no variance.
  const double k = static_cast<double>(a.size());
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sa += a[i];
    sb += b[i];
    saa += static_cast<double>(a[i]) * a[i];
    sbb += static_cast<double>(b[i]) * b[i];
    sab += static_cast<double>(a[i]) * b[i];
  }
  // Both terms carry the same factor k, which cancels in the quotient. Counts {10, 20, 30} and {5,
  // 10, 15} give num = 100 and den = 200 * 50, hence 1: proportional counts match fully.
  const double num = sab - sa * sb / k;
  const double den = (saa - sa * sa / k) * (sbb - sb * sb / k);
  return static_cast<float>(std::abs(den) > 2.220446049250313e-16 ? num / std::sqrt(den) : 1.0);
}

void PatchCorr::Init(const cv::Mat& image, const cv::Rect_<double>& box) { init_patch_ = NormlizePatch(image, box); }

void PatchCorr::Update(const cv::Mat& image, const cv::Rect_<double>& box) { cur_patch_ = NormlizePatch(image, box); }

cv::Mat PatchCorr::NormlizePatch(const cv::Mat& image, const cv::Rect_<double>& box) {
  // An image that is a view into a wider one is usually not continuous and gives an empty patch;
  // such a caller has to clone it first.
  if (image.empty() || image.type() != CV_8UC3 || !image.isContinuous() || !SimBoxUsable(box)) return cv::Mat();
  // Works on the distance between first and last pixel: a box 100 wide at x = 0 has w1 = 99 and
  // centre 49.5, and spans -10 to 109. Width and height are then stretched separately to the
  // square patch.
  const float w1 = static_cast<float>(box.width - 1), h1 = static_cast<float>(box.height - 1);
  const float cx = static_cast<float>(box.x + 0.5 * w1), cy = static_cast<float>(box.y + 0.5 * h1);
  const int xa = static_cast<int>(std::nearbyint(cx - 0.6 * w1)), xb = static_cast<int>(std::nearbyint(cx + 0.6 * w1));
  const int ya = static_cast<int>(std::nearbyint(cy - 0.6 * h1)), yb = static_cast<int>(std::nearbyint(cy + 0.6 * h1));
  // A box of a pixel or less still samples the pixel it covers.
  const cv::Rect rect(std::min(xa, xb), std::min(ya, yb), std::max(std::abs(xa - xb), 1), std::max(std::abs(ya - yb), 1));
  const int side = static_cast<int>(patch_size_);
  cv::Mat out(side, side, CV_8UC3);
  ResizeRoi(image, out, rect, resize_buffer_);
  return out;
}

double PatchCorr::Whiten(cv::Mat& mat) {
  cv::Scalar mean, dev;
  cv::meanStdDev(mat, mean, dev);
  // Only the first channel's statistics are used, so mat must have a single channel, and a
  // floating-point type to hold negative values and fractions.
  mat -= mean[0];
  if (dev[0] > kFlatDeviation) mat /= dev[0];
  return dev[0];
}

float PatchCorr::GetCorr() {
  if (init_patch_.empty() || cur_patch_.empty() || init_patch_.size() != cur_patch_.size()) return 0.0f;
  cv::Mat ref, cur;
  cv::cvtColor(init_patch_, ref, cv::COLOR_BGR2GRAY);
  cv::cvtColor(cur_patch_, cur, cv::COLOR_BGR2GRAY);
  ref.convertTo(ref, CV_32F);
  cur.convertTo(cur, CV_32F);
  // Taken before Whiten, which removes the brightness the flat-patch test below still needs.
  const double ref_mean = cv::mean(ref)[0], cur_mean = cv::mean(cur)[0];
  const bool ref_flat = Whiten(ref) <= kFlatDeviation;
  const bool cur_flat = Whiten(cur) <= kFlatDeviation;
  if (ref_flat || cur_flat) {
    // Correlation is undefined without variance: only two blank patches of
    // one brightness look alike.
    return ref_flat && cur_flat && std::abs(ref_mean - cur_mean) < 1.0 ? 1.0f : 0.0f;
  }
  cv::Mat response;
  // filter2D does not flip its kernel, so this slides the current patch over the reference, by up
  // to about half a patch each way. The zero border equals the mean of a whitened patch and adds
  // nothing.
  cv::filter2D(ref, response, -1, cur, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
  double best = 0;
  cv::minMaxLoc(response, nullptr, &best);
  // Identical whitened patches sum to one per pixel, 16384 for 128 x 128, hence 1. The divisor
  // stays the full area for shifted positions too, so a small overlap cannot score high.
  return static_cast<float>(best / (static_cast<double>(ref.rows) * ref.cols));
}

}  // namespace vxa
