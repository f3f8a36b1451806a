/*
 * Learns which quantised colours belong to the target and which to its surroundings, then scores
 * each placement of the target in a search patch by its mean foreground probability. Initialize
 * must run first: it sizes the working matrices and sets the geometry from which Update cuts the
 * foreground and target regions. Update fills or blends the two histograms; Track looks each pixel
 * up in them and averages the result through an integral image. UpdateScale changes the image-side
 * sizes between frames and leaves the histograms and the normalised sizes alone.
 */
#include "trackerv2/library/staple_zede/colour_estimator.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

#include "trackerv2/operations/arr_ops.h"

namespace vxt_zede {

namespace {

int ColourNearest(double v) { return static_cast<int>(std::round(v)); }

// Keeps the top bits of each channel and packs them with the first channel highest. With 5 bits,
// (160, 20, 20) becomes (20, 2, 2), so the bin is 20 * 1024 + 2 * 32 + 2 = 20546.
inline int ColourBin(const uint8_t* p, int bits) {
  const int s = 8 - bits;
  return ((p[0] >> s) << (2 * bits)) | ((p[1] >> s) << bits) | (p[2] >> s);
}

// The region of `a` centred in the background, in patch pixels.
cv::Rect ColourRegion(const cv::Size& a, const cv::Size& bg, float qx, float qy) {
  // Works out the margin in image pixels and scales both edges by q, shifting by half a pixel to
  // map pixel centres. For a length of 40 in 80 and q = 1.875, pad is 20, the edges are 37 and
  // 112, and the extent is 75. The margin is at least 1, even when the region is as long as the
  // background.
  auto axis = [](int a_len, int bg_len, float q, int& start, int& extent) {
    const int pad = std::max((bg_len - a_len) / 2, 1);
    const int s = static_cast<int>((pad + 0.5) * q - 0.5);
    const int e = static_cast<int>((bg_len - pad + 0.5) * q - 0.5);
    start = std::min(s, e);
    extent = std::abs(e - s);
  };
  cv::Rect r;
  axis(a.width, bg.width, qx, r.x, r.width);
  axis(a.height, bg.height, qy, r.y, r.height);
  return r;
}

}  // namespace

void ColourEstimator::DeriveForeground() {
  const float avg = static_cast<float>((target_size_.width + target_size_.height) * 0.5);
  // Each side shrinks by the same amount, a share of the mean side, and never below 4. A 100 x 50
  // target with padding 0.2 loses 15 on each axis and gives 85 x 35.
  int fw = std::max(ColourNearest(target_size_.width - avg * cfg_.inner_padding), 4);
  int fh = std::max(ColourNearest(target_size_.height - avg * cfg_.inner_padding), 4);
  // An even margin on both sides.
  if ((bg_size_.width - fw) % 2 != 0) fw += bg_size_.width > fw ? 1 : -1;
  // An odd difference could not be halved exactly in ColourRegion. The side grows by one while the
  // background has room and shrinks otherwise: 35 in 124 leaves 89, so it becomes 36.
  if ((bg_size_.height - fh) % 2 != 0) fh += bg_size_.height > fh ? 1 : -1;
  fg_size_ = cv::Size(fw, fh);
}

void ColourEstimator::Initialize(const cv::Size& target_size, const cv::Size& bg_size, const cv::Size& norm_bg_size,
                                 const cv::Size& norm_search_size, const cv::Size& norm_target_size) {
  norm_bg_size_ = norm_bg_size;
  norm_search_size_ = norm_search_size;
  norm_target_size_ = norm_target_size;
  vxa::CreateMatFixSize(likelihood_, norm_search_size, CV_32F, cfg_.max_size, likelihood_buf_);
  // The extra row and column hold the zero border of the integral image, which lets windows
  // touching the top or left edge use the same formula as the others.
  vxa::CreateMatFixSize(integral_, norm_search_size + cv::Size(1, 1), CV_32F, cfg_.max_size, integral_buf_);
  vxa::CreateMatFixSize(response_, norm_search_size - norm_target_size + cv::Size(1, 1), CV_32F, cfg_.max_size,
                        response_buf_);
  if (bg_hist_.empty()) {
    const int bins = cfg_.bin_count * cfg_.bin_count * cfg_.bin_count;
    bg_hist_ = cv::Mat::zeros(1, bins, CV_32F);
    fg_hist_ = cv::Mat::zeros(1, bins, CV_32F);
    fg_counts_ = cv::Mat::zeros(1, bins, CV_32F);
    bg_counts_ = cv::Mat::zeros(1, bins, CV_32F);
  }
  target_size_ = target_size;
  bg_size_ = bg_size;
  DeriveForeground();
}

// The foreground has to be derived again here, since it depends on both sizes and the next Update
// cuts its regions from it.
void ColourEstimator::UpdateScale(const cv::Size& target_size, const cv::Size& bg_size) {
  target_size_ = target_size;
  bg_size_ = bg_size;
  DeriveForeground();
}

void ColourEstimator::Update(const cv::Mat& patch, bool first_frame) {
  if (first_frame) {
    UpdateHistModel(patch, 0.0, true);
  } else {
    UpdateHistModel(patch, cfg_.learning_rate, false);
  }
}

void ColourEstimator::UpdateHistModel(const cv::Mat& patch, double rate, bool first_frame) {
  const float qx = static_cast<float>(static_cast<double>(norm_bg_size_.width) / bg_size_.width);
  const float qy = static_cast<float>(static_cast<double>(norm_bg_size_.height) / bg_size_.height);
  const cv::Rect fg = ColourRegion(fg_size_, bg_size_, qx, qy);
  const cv::Rect target = ColourRegion(target_size_, bg_size_, qx, qy);
  const int fg_area = fg.width * fg.height;
  const int bg_area = norm_bg_size_.width * norm_bg_size_.height - target.width * target.height;
  // Each histogram is weighted by its own region's area, so a large background does not outweigh a
  // small foreground just by having more pixels. An empty region gets weight 1 to avoid dividing
  // by zero.
  const float wf = fg_area == 0 ? 1.0f : 1.0f / static_cast<float>(fg_area);
  const float wb = bg_area == 0 ? 1.0f : 1.0f / static_cast<float>(bg_area);
  const int bins = static_cast<int>(fg_hist_.total());
  if (first_frame) {
    CalculateHist(patch, fg, target, fg_hist_, bg_hist_);
    fg_hist_ *= wf;
    bg_hist_ *= wb;
    return;
  }
  // CalculateHist clears its outputs, so later frames count into scratch matrices and the learnt
  // histograms survive to be blended.
  CalculateHist(patch, fg, target, fg_counts_, bg_counts_);
  const float keep = static_cast<float>(1.0 - rate);
  // Area weight and learning rate are folded into one factor, so the raw counts need no separate
  // scaling pass. At rate 0.04 the old histogram keeps 0.96.
  vxa::ArrLinearUpdate(fg_counts_.ptr<float>(), keep, wf * static_cast<float>(rate), fg_hist_.ptr<float>(), bins);
  vxa::ArrLinearUpdate(bg_counts_.ptr<float>(), keep, wb * static_cast<float>(rate), bg_hist_.ptr<float>(), bins);
}

void ColourEstimator::CalculateHist(const cv::Mat& patch, const cv::Rect& fg, const cv::Rect& target,
                                    cv::Mat& fg_counts, cv::Mat& bg_counts) {
  fg_counts.setTo(cv::Scalar::all(0));
  bg_counts.setTo(cv::Scalar::all(0));
  float* f = fg_counts.ptr<float>();
  float* b = bg_counts.ptr<float>();
  const int bits = cfg_.bin_bits;
  for (int i = 0; i < patch.rows; ++i) {
    const uint8_t* row = patch.ptr(i);
    // The target test leaves out both end rows, which therefore count as background, while the
    // foreground test includes both of its ends. The column tests below follow the same pattern.
    const bool in_target_row = target.y < i && i < target.y + target.height;
    const bool in_fg_row = fg.y <= i && i <= fg.y + fg.height;
    for (int j = 0; j < patch.cols; ++j) {
      const int bin = ColourBin(row + 3 * j, bits);
      if (in_target_row && target.x < j && j < target.x + target.width) {
        // Between the foreground and the target edge: neither.
        if (in_fg_row && fg.x <= j && j <= fg.x + fg.width) f[bin] += 1.0f;
      } else {
        b[bin] += 1.0f;
      }
    }
  }
}

cv::Mat ColourEstimator::Track(const cv::Mat& patch) {
  const float* f = fg_hist_.ptr<float>();
  const float* b = bg_hist_.ptr<float>();
  const int bits = cfg_.bin_bits;
  for (int i = 0; i < patch.rows; ++i) {
    const uint8_t* row = patch.ptr(i);
    float* l = likelihood_.ptr<float>(i);
    for (int j = 0; j < patch.cols; ++j) {
      const int bin = ColourBin(row + 3 * j, bits);
      // Foreground share of the bin: 0.03 against 0.01 gives 0.75. A colour found in neither
      // histogram gives 0 / 0, and the NaN must become 0 here or it would spread through the
      // running sums of the integral image.
      const float v = f[bin] / (b[bin] + f[bin]);
      l[j] = std::isnan(v) ? 0.0f : v;
    }
  }
  GetCenterLikelihood(likelihood_, response_);
  return response_;
}

// Builds the integral image row by row, then takes each window sum from four corners, so the cost
// does not depend on the target's size. The output may have at most L's size minus the target's
// plus one on each axis, or the corner reads would leave the filled area.
void ColourEstimator::GetCenterLikelihood(const cv::Mat& L, cv::Mat& out) {
  cv::Mat& I = integral_;
  float* top = I.ptr<float>(0);
  std::fill(top, top + I.cols, 0.0f);
  for (int i = 0; i < L.rows; ++i) {
    const float* l = L.ptr<float>(i);
    const float* above = I.ptr<float>(i);
    float* row = I.ptr<float>(i + 1);
    row[0] = 0.0f;
    float s = 0.0f;
    for (int j = 0; j < L.cols; ++j) {
      s += l[j];
      row[j + 1] = above[j + 1] + s;
    }
  }
  const int w = norm_target_size_.width;
  const int h = norm_target_size_.height;
  const float inv = 1.0f / static_cast<float>(w * h);
  for (int y = 0; y < out.rows; ++y) {
    float* o = out.ptr<float>(y);
    const float* a = I.ptr<float>(y);
    const float* c = I.ptr<float>(y + h);
    // The value at (x, y) is the mean over the w x h window whose top left corner is (x, y), not
    // its centre.
    for (int x = 0; x < out.cols; ++x) o[x] = (((a[x] + c[x + w]) - a[x + w]) - c[x]) * inv;
  }
}

void CalcAPCE(const cv::Mat& response, cv::Point& peak, float& peak_value, float& apce) {
  const int n = static_cast<int>(response.total());
  const float* v = response.ptr<float>();
  float hi = v[0];
  float lo = v[0];
  int index = 0;
  for (int i = 1; i < n; ++i) {
    // The strict comparison keeps the first of several equal maxima. Both extremes start at v[0],
    // so a value above the maximum cannot also be a new minimum, and the else loses nothing.
    if (v[i] > hi) {
      hi = v[i];
      index = i;
    } else if (v[i] < lo) {
      lo = v[i];
    }
  }
  const float energy =
      static_cast<float>((static_cast<double>(vxa::ArrSumSqrtEnergy(const_cast<float*>(v), lo, n)) + 1e-8) / n);
  // The small term added to the energy makes a flat response give 0 instead of 0 / 0. For values
  // 0, 0, 0, 1 the mean energy is 0.25 and the result about 4; a sharper peak scores higher.
  apce = (hi - lo) * (hi - lo) / energy;
  peak_value = hi;
  peak = cv::Point(index % response.cols, index / response.cols);
}

}  // namespace vxt_zede
