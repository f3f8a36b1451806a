/*
 * Estimates the light of a scene from raw mosaics and balances raw and BGR frames in place. Both
 * raw estimators take one path: the parameters become per-site tables, the unsaturated blocks are
 * averaged, and the resulting red and blue ratios are merged with a separate red-to-blue ratio.
 * The in-place functions stand alone and overwrite the same pixels they measured, so a second call
 * starts from the already balanced result. No state is kept between calls.
 */
#include <cmath>
#include <cstdio>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "isp/white_balance/white_balance.h"
#include "llog/llog.h"

namespace vxc {
namespace isp {
namespace internal {

namespace {

// Tables are indexed by the site k = 2 * (row & 1) + (column & 1), so k = 2 is the bottom-left
// site; colours are 0 red, 1 green, 2 blue.
struct WpLevels {
  int colour[4];
  int black[4];
  int S;
};

WpLevels WpRawLevels(const DngImageParams& p) {
  WpLevels l;
  uint32_t code = 0;
  GetFilterFromRawType(p.raw_type, &code);
  for (int k = 0; k < 4; ++k) {
    l.colour[k] = FilterColor(code, k >> 1, k & 1);
    l.black[k] = static_cast<uint16_t>(static_cast<int>(p.black_level.val[k]));
  }
  // Clearing the low four bits puts the saturation level a little under the nominal white: 16383
  // becomes 16368.
  l.S = static_cast<int>(p.white_level) & 0xFFF0;
  return l;
}

// Means of (sample - black) per colour over the unsaturated blocks of the
// frame without its 128-photosite border; false when there is no area.
bool WpGrayMeans(const cv::Mat& raw, const WpLevels& l, float mean[3]) {
  mean[0] = mean[1] = mean[2] = 0.f;
  const int R = raw.rows, C = raw.cols;
  // 257 is the smallest side that leaves anything between two borders of 128. The means are
  // already zeroed at this point, and RawAutoWBGrayWorld relies on that because it does not look
  // at the result.
  if (R < 257 || C < 257 || raw.type() != CV_16UC1) return false;
  double sum[3] = {0, 0, 0}, count[3] = {0, 0, 0};
  const int limit = l.S - 25;
  for (int by = 128; by < R - 128; by += 8)
    for (int bx = 128; bx < C - 128; bx += 8) {
      const int ey = std::min(by + 8, R - 128), ex = std::min(bx + 8, C - 128);
      long long s[3] = {0, 0, 0}, n[3] = {0, 0, 0};
      bool ok = true;
      for (int y = by; y < ey && ok; ++y) {
        const uint16_t* row = raw.ptr<uint16_t>(y);
        for (int x = bx; x < ex; ++x) {
          // One sample above the limit discards its whole block; block sums therefore reach the
          // totals only after every sample has passed.
          if (row[x] > limit) {
            ok = false;
            break;
          }
          const int k = 2 * (y & 1) + (x & 1);
          s[l.colour[k]] += static_cast<int>(row[x]) - l.black[k];
          ++n[l.colour[k]];
        }
      }
      if (!ok) continue;
      for (int c = 0; c < 3; ++c) {
        sum[c] += static_cast<double>(s[c]);
        count[c] += static_cast<double>(n[c]);
      }
    }
  // Samples under the black level count negatively, so a sum can be zero or less; the mean is then
  // 0, which also avoids 0 / 0 when no block passed.
  for (int c = 0; c < 3; ++c) mean[c] = sum[c] > 0 ? static_cast<float>(sum[c] / count[c]) : 0.f;
  return true;
}

// Least-squares compromise between three wishes of equal weight: red ratio x = u, blue ratio y =
// v, and x = o * y. The two expressions are the closed solution for x and y. With u = 2, v = 1, o
// = 1 they give 5/3 and 4/3, closer together than the inputs; with o = u / v they return u and v
// unchanged.
cv::Vec<float, 3> WpCombine(float u, float v, double o) {
  const double w = o * o;
  return cv::Vec<float, 3>(static_cast<float>(((1 + w) * u + o * v) / (w + 2)), 1.f,
                           static_cast<float>((2 * v + o * u) / (w + 2)));
}

bool WpFinite(const cv::Vec<float, 3>& e) { return std::isfinite(e[0]) && std::isfinite(e[2]); }

}  // namespace

aError RawAutoWBGrayWorld(cv::Mat src, const DngImageParams& params, cv::Vec<float, 3>& estimate) {
  const WpLevels l = WpRawLevels(params);
  float mean[3];
  WpGrayMeans(src, l, mean);
  const float u = mean[0] / mean[1], v = mean[2] / mean[1];
  // The third ratio equals u / v here, so the merge changes nothing beyond rounding; a zero green
  // or blue mean shows up as a non-finite value.
  const cv::Vec<float, 3> e = WpCombine(u, v, static_cast<double>(mean[0]) / mean[2]);
  // Without statistics the ratios are not numbers: keep the light neutral.
  estimate = WpFinite(e) ? e : cv::Vec<float, 3>(1.f, 1.f, 1.f);
  return aError(kOk, "", "vxc");
}

aError RawAutoWBWhitePatch(cv::Mat src, const DngImageParams& params, cv::Vec<float, 3>& estimate) {
  const WpLevels l = WpRawLevels(params);
  float mean[3];
  if (!WpGrayMeans(src, l, mean)) {
    estimate = cv::Vec<float, 3>(1.f, 1.f, 1.f);
    return aError(kOk, "", "vxc");
  }
  const float u = mean[0] / mean[1], v = mean[2] / mean[1];
  const int R = src.rows, C = src.cols;
  double red = 0, blue = 0;
  for (int y = 128; y < R - 128; y += 2)
    for (int x = 128; x < C - 128; x += 2) {
      bool ok = true;
      long long r = 0, b = 0;
      for (int dy = 0; dy < 2 && ok; ++dy) {
        if (y + dy >= R - 128) break;
        for (int dx = 0; dx < 2; ++dx) {
          if (x + dx >= C - 128) break;
          const int k = 2 * ((y + dy) & 1) + ((x + dx) & 1);
          const int s = src.at<uint16_t>(y + dy, x + dx);
          const int c = l.colour[k];
          // A cell counts only if its greens have reached S while its red and blue are still below
          // it, so that the latter two still carry the colour of the highlight. At an odd edge,
          // only the sites inside the border are tested and summed.
          if (c == 1 ? s < l.S : s >= l.S) {
            ok = false;
            break;
          }
          if (c == 0) r += s - l.black[k];
          if (c == 2) b += s - l.black[k];
        }
      }
      if (!ok) continue;
      red += static_cast<double>(r);
      blue += static_cast<double>(b);
    }
  // Plain sums suffice, as a full cell holds one red and one blue site. With no accepted cell this
  // is 0 / 0, caught by the finite test below.
  const double o = red / blue;
  cv::Vec<float, 3> e = WpCombine(u, v, o);
  // No clipped highlights to learn from: the plain gray world.
  if (!std::isfinite(o) || !WpFinite(e)) e = cv::Vec<float, 3>(u, 1.f, v);
  estimate = WpFinite(e) ? e : cv::Vec<float, 3>(1.f, 1.f, 1.f);
  return aError(kOk, "", "vxc");
}

aError BgrAutoWhiteBalancing(cv::InputOutputArray image, unsigned short max_value) {
  // getMatRef hands over the caller's own Mat, so the balanced pixels land there without a copy.
  if (image.kind() == cv::_InputArray::MAT) return BgrAutoWBGrayWorld(image.getMatRef(), max_value);
  if (image.kind() == cv::_InputArray::CUDA_GPU_MAT) return aError(kNotImplement, "", "vxc");
  return aError(kOk, "", "vxc");
}

aError BgrAutoWBGrayWorld(cv::Mat& image, unsigned short max_value) {
  if (image.type() != CV_16UC3) {
    LLOGE << "vxc: input should be CV_16UC3";
    return aError(kInvalidParam, "", "vxc");
  }
  const int E = max_value & 0xFFF0;
  const int limit = E - 25;
  const int R = image.rows, C = image.cols;
  double sum[3] = {0, 0, 0}, count = 0;
  if (R >= 257 && C >= 257) {
    // Blocks are 8 pixels wide but 16 apart, so about a quarter of the area is sampled.
    for (int ty = 128; ty < R - 128; ty += 16)
      for (int tx = 128; tx < C - 128; tx += 16) {
        const int ey = std::min(ty + 8, R - 128), ex = std::min(tx + 8, C - 128);
        long long s[3] = {0, 0, 0};
        long long n = 0;
        bool ok = true;
        for (int y = ty; y < ey && ok; ++y) {
          const uint16_t* row = image.ptr<uint16_t>(y);
          for (int x = tx; x < ex; ++x) {
            const uint16_t* px = row + 3 * x;
            if (px[0] > limit || px[1] > limit || px[2] > limit) {
              ok = false;
              break;
            }
            for (int c = 0; c < 3; ++c) s[c] += px[c];
            ++n;
          }
        }
        if (!ok) continue;
        for (int c = 0; c < 3; ++c) sum[c] += static_cast<double>(s[c]);
        count += static_cast<double>(n);
      }
  }
  double mean[3];
  for (int c = 0; c < 3; ++c) mean[c] = sum[c] > 0 ? sum[c] / count : 1.0;
  // Gains follow the BGR channel order and pull blue and red to the green mean: means of 500, 1000
  // and 800 give 2, 1 and 1.25. Images too small to measure get unit gains but still pass through
  // the cap below.
  const cv::Scalar gains = (R >= 257 && C >= 257) ? cv::Scalar(mean[1] / mean[0], 1.0, mean[1] / mean[2], 0.0)
                                                  : cv::Scalar(1.0, 1.0, 1.0, 0.0);
  cv::multiply(image, gains, image, 1.0);
  // The one-channel view shares the image's data, so a single cap of E applies to all three
  // channels in place.
  cv::Mat flat = image.reshape(1);
  cv::min(flat, E, flat);
  return aError(kOk, "", "vxc");
}

void autoBalance(cv::Mat& raw, int black, int white, crv::RAWTYPE type) {
  // Positions of the 2 x 2 cell: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
  int red, blue, g1, g2;
  switch (type) {
    case crv::RAW_GRBG: red = 1; blue = 2; g1 = 0; g2 = 3; break;
    case crv::RAW_RGGB: red = 0; blue = 3; g1 = 1; g2 = 2; break;
    case crv::RAW_BGGR: red = 3; blue = 0; g1 = 1; g2 = 2; break;
    case crv::RAW_GBRG: red = 2; blue = 1; g1 = 0; g2 = 3; break;
    default:
      std::fputs("whiteBalance: invailid raw type\n", stdout);
      std::fflush(stdout);
      return;
  }
  if (raw.rows < 2 || raw.cols < 2 || raw.type() != CV_16UC1) return;
  auto at = [&](int y, int x, int p) -> uint16_t& { return raw.at<uint16_t>(y + (p >> 1), x + (p & 1)); };
  float G = 0.f, Rs = 0.f, Bs = 0.f;
  for (int y = 0; y < raw.rows - 1; y += 2)
    for (int x = 0; x < raw.cols - 1; x += 2) {
      // The two greens are averaged per cell, which puts G on the same scale as the single red and
      // blue sites.
      G += static_cast<float>(at(y, x, g1) + at(y, x, g2) - 2 * black) * 0.5f;
      Rs += static_cast<float>(at(y, x, red) - black);
      Bs += static_cast<float>(at(y, x, blue) - black);
    }
  // The 0.01 terms turn a frame lying exactly at the black level into a gain of 1 instead of 0 /
  // 0.
  const float gain_r = (G + 0.01f) / (Rs + 0.01f), gain_b = (G + 0.01f) / (Bs + 0.01f);
  auto scale = [&](uint16_t& s, float gain) {
    // The gain acts on the distance from black, so a site at the black level stays there. With
    // black 100 and gain 1.5, a sample of 301 gives 301.5 + 100 + 0.5 = 402.
    const float v = std::trunc(static_cast<float>(s - black) * gain + static_cast<float>(black) + 0.5f);
    // Below 0 (a site under the black level pushed further down) is 0.
    s = static_cast<uint16_t>(std::min(std::max(v, 0.f), static_cast<float>(white)));
  };
  // The gains come from the complete cells, but every red and blue site is
  // balanced, also those of a last row or column that has no cell of its own.
  for (int y = 0; y < raw.rows; ++y) {
    uint16_t* row = raw.ptr<uint16_t>(y);
    for (int x = 0; x < raw.cols; ++x) {
      const int p = 2 * (y & 1) + (x & 1);
      if (p == red) scale(row[x], gain_r);
      else if (p == blue) scale(row[x], gain_b);
    }
  }
}

void AutoWhiteBalancing16U(cv::Mat& image, float low, float high, int n) {
  // The pixels are walked as one flat array, which needs continuous storage, and the limit on n
  // keeps every histogram index within 16 bits.
  if (image.type() != CV_16UC3 || !image.isContinuous() || n < 4 || n > 65536 || !(low >= 0.f && low <= 1.f) ||
      !(high >= 0.f && high <= 1.f)) {
    LLOGE << "vxc: invalid";
    return;
  }
  const size_t P = image.total();
  uint16_t* data = image.ptr<uint16_t>();
  std::vector<std::vector<long long>> hist(3, std::vector<long long>(static_cast<size_t>(n), 0));
  for (size_t i = 0; i < P; ++i)
    for (int c = 0; c < 3; ++c)
      if (data[3 * i + c] < n) ++hist[c][data[3 * i + c]];
  for (int c = 0; c < 3; ++c) {
    std::vector<long long> C(static_cast<size_t>(n), 0);
    // Bins 0 and n - 1 stay out of the cumulative counts, so fully black or clipped samples do not
    // move the cut points.
    C[1] = hist[c][1];
    for (int k = 2; k <= n - 2; ++k) C[k] = C[k - 1] + hist[c][k];
    const double total = static_cast<double>(C[n - 2]);
    int lo = 1;
    while (lo < n - 2 && static_cast<double>(C[lo]) < total * low) ++lo;
    // Finds the highest bin whose cumulative count is still within the high fraction; the white
    // point is the bin after it.
    int k = n - 2;
    while (k > 1 && static_cast<double>(C[k]) > total * high) --k;
    const int hi = 1 + k;
    // The tiny addend prevents a division by zero when lo equals hi; every sample then maps to 0.
    // With n = 256, lo = 10 and hi = 137 the scale is 2, so 50 becomes 80.
    const float scale = static_cast<float>(n - 2) / static_cast<float>(static_cast<double>(hi - lo) + 0.000001);
    for (size_t i = 0; i < P; ++i) {
      const int v = std::min(std::max(static_cast<int>(data[3 * i + c]), lo), hi);
      data[3 * i + c] = static_cast<uint16_t>(static_cast<float>(v - lo) * scale);
    }
  }
}

}  // namespace internal
}  // namespace isp
}  // namespace vxc
