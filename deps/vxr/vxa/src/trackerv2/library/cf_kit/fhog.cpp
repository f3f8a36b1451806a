#include "trackerv2/library/cf_kit/fhog.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <opencv2/core.hpp>

namespace vxt {

namespace {

constexpr float kPi = 3.14159265f;
constexpr int kAcosHalf = 10010;

// Arc cosine of k / 10000 for k = -10010 .. 10009, built once per process.
const float* AcosTable() {
  static const float* const table = [] {
    static float t[2 * kAcosHalf];
    for (int i = 0; i < 2 * kAcosHalf; ++i) {
      const int k = i - kAcosHalf;
      if (k < -10000) {
        t[i] = kPi;
      } else if (k < 10000) {
        t[i] = std::acos(static_cast<float>(k) / 10000.0f);
      } else {
        t[i] = 0.0f;
      }
    }
    for (int i = 0; i < kAcosHalf + 1000; ++i) {
      if (static_cast<double>(t[i]) > 3.14159265358979323846 - 1e-6) t[i] = 3.1415915f;
    }
    return static_cast<const float*>(t + kAcosHalf);
  }();
  return table;
}

// Central difference along a line of n samples `stride` apart, one-sided at
// the ends.
inline float Diff(const float* p, int i, int n, int stride) {
  if (n < 2) return 0.0f;
  if (i == 0) return p[stride] - p[0];
  if (i == n - 1) return p[0] - p[-stride];
  return (p[stride] - p[-stride]) * 0.5f;
}

}  // namespace

void gradMag(float* I, float* M, float* O, int h, int w, int d, bool full) {
  const float* acost = AcosTable();
  const int n = h * w;
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) {
      const int at = x * h + y;
      float best = -1.0f;
      float bgx = 0.0f;
      float bgy = 0.0f;
      for (int c = 0; c < d; ++c) {
        const float* p = I + static_cast<size_t>(c) * n + at;
        const float gx = Diff(p, x, w, h);
        const float gy = Diff(p, y, h, 1);
        const float m2 = gx * gx + gy * gy;
        if (m2 > best) {
          best = m2;
          bgx = gx;
          bgy = gy;
        }
      }
      const float q = std::min(1.0f / std::sqrt(best), 1e10f);
      M[at] = 1.0f / q;
      if (O == nullptr) continue;
      float u = bgx * q * 10000.0f;
      if (std::signbit(bgy)) u = -u;
      const int k = std::max(-kAcosHalf, std::min(kAcosHalf - 1, static_cast<int>(u)));
      float o = acost[k];
      if (full && bgy < 0) o += kPi;
      O[at] = o;
    }
  }
}

void gradHist(float* M, float* O, float* H, int h, int w, int bin, int nOrients, int, bool full) {
  const int wb = w / bin;
  const int hb = h / bin;
  const int nb = wb * hb;
  if (nb <= 0) return;
  const float s = 1.0f / static_cast<float>(bin);
  const float s2 = s / static_cast<float>(bin);
  const float omult = static_cast<float>(nOrients / (full ? 2.0 * M_PI : M_PI));
  float xb = 0.5f * s - 0.5f;
  for (int x = 0; x < wb * bin; ++x, xb += s) {
    const int x0 = xb >= 0 ? static_cast<int>(xb) : -1;
    const float dx = xb - static_cast<float>(x0);
    float yb = 0.5f * s - 0.5f;
    for (int y = 0; y < hb * bin; ++y, yb += s) {
      const int y0 = y < bin / 2 ? -1 : static_cast<int>(yb);
      const float dy = yb - static_cast<float>(y0);
      const int at = x * h + y;
      int o0 = static_cast<int>(O[at] * omult + 0.5f);
      if (o0 >= nOrients) o0 = 0;
      const float m = M[at] * s2;
      float* plane = H + static_cast<size_t>(o0) * nb;
      const float weights[4] = {1 - dx - dy + dx * dy, dy - dx * dy, dx - dx * dy, dx * dy};
      const int cx[4] = {x0, x0, x0 + 1, x0 + 1};
      const int cy[4] = {y0, y0 + 1, y0, y0 + 1};
      for (int k = 0; k < 4; ++k) {
        if (cx[k] < 0 || cx[k] >= wb || cy[k] < 0 || cy[k] >= hb) continue;
        plane[cx[k] * hb + cy[k]] += m * weights[k];
      }
    }
  }
  // Cells at the border of the grid gather from fewer pixels.
  const float border = 8.0f / 7.0f;
  for (int o = 0; o < nOrients; ++o) {
    float* plane = H + static_cast<size_t>(o) * nb;
    for (int x = 0; x < wb; ++x) {
      plane[x * hb] *= border;
      plane[x * hb + hb - 1] *= border;
    }
    for (int y = 0; y < hb; ++y) {
      plane[y] *= border;
      plane[(wb - 1) * hb + y] *= border;
    }
  }
}

float* hogNormMatrix(float* H, int nOrients, int hb, int wb, int bin) {
  const int nb = wb * hb;
  const int stride = hb + 1;
  float* N = static_cast<float*>(std::calloc(static_cast<size_t>(stride) * (wb + 1), sizeof(float)));
  const float eps = 1e-4f / 4 / bin / bin / bin / bin;
  for (int o = 0; o < nOrients; ++o) {
    const float* plane = H + static_cast<size_t>(o) * nb;
    for (int x = 0; x < wb; ++x) {
      for (int y = 0; y < hb; ++y) {
        const float v = plane[x * hb + y];
        N[(x + 1) * stride + y + 1] += v * v;
      }
    }
  }
  for (int x = 0; x < wb - 1; ++x) {
    for (int y = 0; y < hb - 1; ++y) {
      float* n = N + (x + 1) * stride + y + 1;
      *n = 1.0f / std::sqrt(n[0] + n[1] + n[stride] + n[stride + 1] + eps);
    }
  }
  auto at = [&](int X, int Y) -> float& { return N[X * stride + Y]; };
  at(0, 0) = at(1, 1);
  for (int Y = 0; Y <= hb; ++Y) at(0, Y) = at(1, Y);
  at(0, hb) = at(1, hb - 1);
  at(wb, 0) = at(wb - 1, 1);
  for (int Y = 0; Y <= hb; ++Y) at(wb, Y) = at(wb - 1, Y);
  at(wb, hb) = at(wb - 1, hb - 1);
  for (int X = 0; X <= wb; ++X) at(X, 0) = at(X, 1);
  for (int X = 0; X <= wb; ++X) at(X, hb) = at(X, hb - 1);
  return N;
}

void hogChannels(float* H, const float* R, const float* N, int hb, int wb, int nOrients, float clip, int type) {
  const int nb = wb * hb;
  const int stride = hb + 1;
  const float r = type == 2 ? 0.2357f : 0.5f;
  for (int x = 0; x < wb; ++x) {
    for (int y = 0; y < hb; ++y) {
      const float B[4] = {N[(x + 1) * stride + y + 1], N[(x + 1) * stride + y], N[x * stride + y + 1],
                          N[x * stride + y]};
      const int cell = x * hb + y;
      for (int o = 0; o < nOrients; ++o) {
        const float v = R[static_cast<size_t>(o) * nb + cell];
        for (int b = 0; b < 4; ++b) {
          const float t = r * std::min(v * B[b], clip);
          if (type == 1) {
            H[static_cast<size_t>(o) * nb + cell] += t;
          } else if (type == 2) {
            H[static_cast<size_t>(b) * nb + cell] += t;
          }
        }
      }
    }
  }
}

void fhog(float* M, float* O, float* H, int h, int w, int binSize, int nOrients, int softBin, float clip) {
  const int hb = h / binSize;
  const int wb = w / binSize;
  const int nb = hb * wb;
  if (nb <= 0) return;
  const int nbo = nOrients * nb;
  float* R1 = static_cast<float*>(std::calloc(static_cast<size_t>(2) * nbo, sizeof(float)));
  float* R2 = static_cast<float*>(std::calloc(static_cast<size_t>(nbo), sizeof(float)));
  gradHist(M, O, R1, h, w, binSize, 2 * nOrients, softBin, true);
  for (int i = 0; i < nbo; ++i) R2[i] = R1[i] + R1[i + nbo];
  float* N = hogNormMatrix(R2, nOrients, hb, wb, binSize);
  hogChannels(H, R1, N, hb, wb, 2 * nOrients, clip, 1);
  hogChannels(H + 2 * static_cast<size_t>(nbo), R2, N, hb, wb, nOrients, clip, 1);
  hogChannels(H + 3 * static_cast<size_t>(nbo), R1, N, hb, wb, 2 * nOrients, clip, 2);
  std::free(N);
  std::free(R1);
  std::free(R2);
}

float* GetHogFeature(const cv::Mat& image, int bin, int nOrients, float clip, int& rows, int& cols,
                     int& channels) {
  const int R = image.rows;
  const int C = image.cols;
  const int d = image.channels();
  std::vector<cv::Mat> planes;
  cv::split(image, planes);
  std::vector<float> I(static_cast<size_t>(R) * C * d);
  for (int c = 0; c < d; ++c) {
    cv::Mat dst(R, C, CV_32F, I.data() + static_cast<size_t>(c) * R * C);
    planes[static_cast<size_t>(d - 1 - c)].convertTo(dst, CV_32F);
  }
  std::vector<float> M(static_cast<size_t>(R) * C);
  std::vector<float> O(static_cast<size_t>(R) * C);
  if (R > 0 && C > 0) gradMag(I.data(), M.data(), O.data(), C, R, d, true);
  rows = R / bin;
  cols = C / bin;
  channels = 3 * nOrients + 5;
  float* H = new float[static_cast<size_t>(channels) * rows * cols]();
  fhog(M.data(), O.data(), H, C, R, bin, nOrients, -1, clip);
  return H;
}

void GetHogFeatureSlices(std::vector<cv::Mat>& out, const cv::Mat& image, int bin, int nOrients, int count,
                         float clip) {
  int rows = 0;
  int cols = 0;
  int channels = 0;
  float* H = GetHogFeature(image, bin, nOrients, clip, rows, cols, channels);
  const int n = count == 0 ? channels : count;
  for (int i = 0; i < n; ++i) {
    out.push_back(cv::Mat(rows, cols, CV_32F, H + static_cast<size_t>(i) * rows * cols).clone());
  }
  delete[] H;
}

void GetHogFeatureStack(cv::Mat& out, const cv::Mat& image, int bin, int nOrients, int count, float clip) {
  int rows = 0;
  int cols = 0;
  int channels = 0;
  float* H = GetHogFeature(image, bin, nOrients, clip, rows, cols, channels);
  const int n = count == 0 ? channels : count;
  out = cv::Mat(1, rows * cols, CV_32FC(n), H).clone();
  delete[] H;
}

}  // namespace vxt
