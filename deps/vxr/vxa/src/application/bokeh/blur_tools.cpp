/*
 * Four lens-blur kernels turn a float image and a per-pixel CoC map into a blurred image of the
 * same shape. Each one validates its inputs before touching the output, then spreads the rows over
 * parallel tasks. The two Opt2 kernels work in two passes: the first stores area, weight and
 * weighted colour per element, and the second gathers them from neighbours up to level rows away,
 * so the first has to finish completely. Rows write only their own output and need no locks; only
 * the timing sums outlive a call. Pixels that are sharp, or that collect no usable weight, keep
 * their value.
 */
#include "application/bokeh/blur_tools.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "application/bokeh/bokeh_guard.h"
#include "application/bokeh/bokeh_math.h"
#include "util/vxa_log.h"

namespace vxa {
namespace bokeh {

namespace {

using detail::TruncateToByte;

// Below this CoC a pixel is sharp and copied.
constexpr double kBlurSharpCoc = 0.0000001;

// Calls and milliseconds of one kernel since the process started. The
// kernels may be called from several threads, so the sums are locked.
struct BlurKernelStats {
  // Guards the three sums below, which only make sense together because each average divides a sum
  // by count.
  std::mutex mutex;
  int count = 0;
  double pre_ms = 0.0;
  double total_ms = 0.0;
};

// Adds one call and writes the running means to out: first pass, everything after it, whole call.
// Counting before dividing keeps the divisor at 1 or more. Two calls of 10 and 14 ms with first
// passes of 2 and 4 ms leave 3, 9 and 12.
void BlurAddStats(BlurKernelStats& stats, double pre_ms, double total_ms, double out[3]) {
  std::lock_guard<std::mutex> lock(stats.mutex);
  stats.count += 1;
  stats.pre_ms += pre_ms;
  stats.total_ms += total_ms;
  out[0] = stats.pre_ms / stats.count;
  out[1] = (stats.total_ms - stats.pre_ms) / stats.count;
  out[2] = stats.total_ms / stats.count;
}

// Runs body(y) for every row 0..rows-1 on the task scheduler, grain 1.
template <typename Body>
void BlurForRows(int rows, const Body& body) {
  // Blocks until all rows have run, so callers can capture locals by reference and start a second
  // pass that depends on the first. Rows run in no fixed order and possibly at once, so body may
  // write only what belongs to row y.
  tbb::parallel_for(tbb::blocked_range<int>(0, rows, 1), [&body](const tbb::blocked_range<int>& range) {
    for (int y = range.begin(); y != range.end(); ++y) body(y);
  });
}

// Passing a matrix's own size, as is done for frame, leaves just the data, type and emptiness
// tests.
bool BlurIsPlane(const cv::Mat& m, int type, const cv::Size& size) {
  return m.data != nullptr && m.dims == 2 && m.type() == type && m.size() == size && !m.empty();
}

// The common input checks of the BGR kernels; logs and returns false when
// an input cannot be used.
bool BlurCheckBgr(const char* kernel, const cv::Mat& frame, const cv::Mat* luminance, const cv::Mat& coc, int level,
                  const cv::Mat& out, int out_type) {
  const char* why = nullptr;
  // The frame comes first because the later tests measure the other images against its size.
  if (!BlurIsPlane(frame, CV_32FC3, frame.size())) {
    why = "frame is not a non-empty 3-channel float image";
  } else if (luminance != nullptr && !BlurIsPlane(*luminance, CV_32FC1, frame.size())) {
    why = "luminance is not a 1-channel float image of the frame's size";
  } else if (!BlurIsPlane(coc, CV_32FC1, frame.size())) {
    why = "CoC map is not a 1-channel float image of the frame's size";
  } else if (!BlurIsPlane(out, out_type, frame.size())) {
    why = "output does not have the frame's size and the kernel's type";
  } else if (level < 1) {
    why = "level below 1";
  }
  if (why == nullptr) return true;
  VXA_LOGE("%s refused: %s (level %d)\n", kernel, why, level);
  return false;
}

// The normalising weight of the two-stage kernels for a pixel of CoC c,
// disc area a and brightness b.
inline float BlurWeight(bool highlight, float c, float a, float b) {
  // A disc spreads its light over its area, so an area of 50 weighs 0.02. The floor gives sharp
  // pixels of zero area a weight of 100000 instead of a division by zero.
  if (!highlight) return a > 0.00001 ? 1.0f / a : 100000.0f;
  const double wc = c;
  // The boost grows with brightness and with the square of the CoC: brightness 200 multiplies the
  // plain weight by exp(0.5), about 1.65, at CoC 0.5 and by exp(2), about 7.4, at CoC 1.
  const double e = std::exp(static_cast<double>(b) * wc * wc / 100.0);
  return static_cast<float>(e / static_cast<double>(std::max(a, 0.00001f)));
}

// Weight of a neighbour of area `near` seen from a centre of area `centre`:
// larger discs count up to twice, smaller ones less.
inline float BlurSizeFactor(float near, float centre) {
  // Covers the centre pixel itself, which gets exactly 1 without a powf call. The centre area is
  // not zero here because the kernels skip sharp centres first.
  if (near == centre) return 1.0f;
  // Area 25 seen from 100 gives 0.25 to the power 1.5, or 0.125; area 200 seen from 100 gives 2.83
  // and is capped at 2. Without the cap, a barely blurred centre with its tiny area would be
  // swamped by large neighbours.
  return std::min(powf(near / centre, 1.5f), 2.0f);
}

}  // namespace

// Gathers instead of scattering: a blurred pixel visits the square of level pixels around it and
// takes the neighbours whose own discs cover it, so no two rows write the same pixel. Colour and
// weight sums carry the same factors, which keeps a flat area at its colour. The caller allocates
// out; it is not created here.
int BlurTools::BlurProcessOpt2BGR(const cv::Mat& frame, const cv::Mat& luminance, const cv::Mat& coc, const int& level,
                                  const SpotTypes& spot_type, cv::Mat& out) {
  if (!BlurCheckBgr("BlurProcessOpt2BGR", frame, &luminance, coc, level, out, CV_8UC3)) return kBokehInvalidInput;
  return detail::BokehGuarded("BlurProcessOpt2BGR", [&]() -> int {
    // Static, so the averages run across calls; each kernel has its own set.
    static BlurKernelStats stats;
    const detail::BokehStopwatch watch;
    const int r = level;
    const float r2 = static_cast<float>(r * r);
    const int rows = frame.rows;
    const int cols = frame.cols;
    const bool highlight = spot_type != kSpotTypeNone;
    cv::Mat area(coc.size(), CV_32FC1);
    cv::Mat weight(luminance.size(), CV_32FC1);
    cv::Mat weighted(frame.size(), CV_32FC3);

    BlurForRows(rows, [&](int y) {
      const float* c = coc.ptr<float>(y);
      const float* b = luminance.ptr<float>(y);
      const float* f = frame.ptr<float>(y);
      float* a = area.ptr<float>(y);
      float* w = weight.ptr<float>(y);
      float* p = weighted.ptr<float>(y);
      for (int x = 0; x < cols; ++x) {
        // Leaves out pi so that it compares directly with a squared distance: at level 10, CoC
        // 0.25 gives 25, a radius of 5 pixels.
        a[x] = c[x] * r2;
        w[x] = BlurWeight(highlight, c[x], a[x], b[x]);
        // Weighting the colour once here leaves the gathering loop, which may visit (2r+1) squared
        // neighbours per pixel, with only a scale and an add.
        for (int k = 0; k < 3; ++k) p[3 * x + k] = f[3 * x + k] * w[x];
      }
    });
    const double pre_ms = watch.ElapsedMs();

    // Widens the discs slightly: level 10 gives 1.1, so CoC 1 reaches a squared distance of 110
    // instead of 100. For a CoC up to 1 the reach stays below r + 0.5, so the r-pixel window cuts
    // off no neighbour.
    const float factor = 1.0f / static_cast<float>(r) + 1.0f;
    BlurForRows(rows, [&](int y) {
      const float* c = coc.ptr<float>(y);
      const float* f = frame.ptr<float>(y);
      const float* centre_area = area.ptr<float>(y);
      unsigned char* o = out.ptr<unsigned char>(y);
      const int y0 = std::max(0, y - r), y1 = std::min(rows - 1, y + r);
      for (int x = 0; x < cols; ++x) {
        const float* src = f + 3 * x;
        unsigned char* dst = o + 3 * x;
        if (static_cast<double>(c[x]) < kBlurSharpCoc) {
          for (int k = 0; k < 3; ++k) dst[k] = TruncateToByte(src[k]);
          continue;
        }
        const float centre = centre_area[x];
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, z = 0.0f;
        const int x0 = std::max(0, x - r), x1 = std::min(cols - 1, x + r);
        for (int ny = y0; ny <= y1; ++ny) {
          const int dy = ny - y;
          const float* na = area.ptr<float>(ny);
          const float* nw = weight.ptr<float>(ny);
          const float* np = weighted.ptr<float>(ny);
          for (int nx = x0; nx <= x1; ++nx) {
            const int dx = nx - x;
            const float near = na[nx];
            // The neighbour's disc decides, not the centre's. A neighbour of CoC 0 passes only at
            // distance 0, so an in-focus subject does not smear into the blurred background. The
            // negated form also skips a NaN area.
            if (!(factor * near >= static_cast<float>(dx * dx + dy * dy))) continue;
            const float j = BlurSizeFactor(near, centre);
            s0 += np[3 * nx] * j;
            s1 += np[3 * nx + 1] * j;
            s2 += np[3 * nx + 2] * j;
            z += nw[nx] * j;
          }
        }
        if (!(z > 0.0f) || !std::isfinite(z)) {
          // A broken map (NaN or infinite CoC) leaves no weight, and a highlight
          // of a large CoC overflows it; either way the quotient means nothing,
          // so the pixel keeps its value.
          for (int k = 0; k < 3; ++k) dst[k] = TruncateToByte(src[k]);
          continue;
        }
        dst[0] = TruncateToByte(s0 / z);
        dst[1] = TruncateToByte(s1 / z);
        dst[2] = TruncateToByte(s2 / z);
      }
    });

    double avg[3];
    BlurAddStats(stats, pre_ms, watch.ElapsedMs(), avg);
    VXA_LOGV("BlurProcessOpt2: Pre = %.2f,  MainLoop = %.2f, total = %.2f \n", avg[0], avg[1], avg[2]);
    return 0;
  });
}

// Runs the same two passes over luma and both chroma planes, using flat indices because chroma
// rows do not line up with matrix rows. With W 4 and H 6 the frame has 9 rows, luma ends before
// index 24, and the second chroma plane starts at 30, in the middle of row 7. The CoC map covers
// luma only, while brightness covers every sample.
int BlurTools::BlurProcessOpt2YUV420(const cv::Mat& frame, const cv::Mat& brightness, const cv::Mat& coc,
                                     const int& level, const SpotTypes& spot_type, cv::Mat& out) {
  const int g = frame.rows;
  const int W = frame.cols;
  // Truncates, so H means something only once the g % 3 test has passed: 9 rows give 6, but 10
  // rows also give 6 and are refused.
  const int H = (2 * g) / 3;
  {
    const char* why = nullptr;
    if (!BlurIsPlane(frame, CV_32FC1, frame.size())) {
      why = "frame is not a non-empty 1-channel float image";
    } else if (g % 3 != 0 || H % 2 != 0 || W % 2 != 0) {
      why = "frame is not 3H/2 rows by W with W and H even";
    } else if (!BlurIsPlane(brightness, CV_32FC1, frame.size())) {
      why = "brightness does not have the frame's shape";
    } else if (!BlurIsPlane(coc, CV_32FC1, cv::Size(W, H))) {
      why = "CoC map is not a 1-channel float image of the luma size";
    } else if (!BlurIsPlane(out, CV_8UC1, frame.size())) {
      why = "output is not 8-bit of the frame's shape";
    } else if (level < 1) {
      why = "level below 1";
    }
    if (why != nullptr) {
      VXA_LOGE("BlurProcessOpt2YUV420 refused: %s (%d x %d, level %d)\n", why, W, g, level);
      return kBokehInvalidInput;
    }
  }
  return detail::BokehGuarded("BlurProcessOpt2YUV420", [&]() -> int {
    static BlurKernelStats stats;
    const detail::BokehStopwatch watch;
    const int r = level;
    const float r2 = static_cast<float>(r * r);
    const int WH = W * H;
    const int Q = WH / 4;
    const int W2 = W / 2;
    const int H2 = H / 2;
    const bool highlight = spot_type != kSpotTypeNone;
    // Working maps are continuous, so an element is addressed by its flat index.
    cv::Mat element_coc(brightness.size(), CV_32FC1);
    cv::Mat area(brightness.size(), CV_32FC1);
    cv::Mat weight = cv::Mat::zeros(brightness.size(), CV_32FC1);
    cv::Mat weighted = cv::Mat::zeros(frame.size(), CV_32FC1);
    float* const ecoc_flat = element_coc.ptr<float>();
    float* const area_flat = area.ptr<float>();
    float* const weight_flat = weight.ptr<float>();
    float* const weighted_flat = weighted.ptr<float>();

    BlurForRows(g, [&](int y) {
      const float* f = frame.ptr<float>(y);
      const float* b = brightness.ptr<float>(y);
      for (int x = 0; x < W; ++x) {
        const int w = y * W + x;
        float c;
        if (w < WH) {
          // Read by row pointer because the caller's map may have padded rows, unlike the working
          // maps.
          c = coc.ptr<float>(y)[x];
        } else {
          // Finds the sample's place in its own plane and from it the 2 by 2 luma block it covers.
          // With W 4 and H 4, index 19 has rel 3, so cx and cy are 1 and the block is luma rows
          // and columns 2 to 3.
          const int rel = w < WH + Q ? w - WH : w - WH - Q;
          const int cx = rel % W2, cy = rel / W2;
          const float* top = coc.ptr<float>(2 * cy) + 2 * cx;
          const float* bottom = coc.ptr<float>(2 * cy + 1) + 2 * cx;
          // One blurred luma pixel is enough to blur the block's chroma: CoCs 0, 0, 0 and 0.4 give
          // 0.1.
          c = (((top[0] + top[1]) + bottom[0]) + bottom[1]) * 0.25f;
        }
        ecoc_flat[w] = c;
        // Chroma areas are stored in luma pixels too, which is why the second pass scales them by
        // 0.25.
        const float a = c * r2;
        area_flat[w] = a;
        const float wt = BlurWeight(highlight, c, a, b[x]);
        weight_flat[w] = wt;
        weighted_flat[w] = f[x] * wt;
      }
    });
    const double pre_ms = watch.ElapsedMs();

    const float factor = 1.0f / static_cast<float>(r) + 1.0f;
    // Chroma has half the resolution, so its window spans about half the level. Division truncates
    // toward zero: level 5 gives -2 to 2, level 4 gives -2 to 1, and level 1 leaves only the
    // sample itself.
    const int chroma_lo = -r / 2;
    const int chroma_hi = (r + 1) / 2 - 1;
    BlurForRows(g, [&](int y) {
      const float* f = frame.ptr<float>(y);
      unsigned char* o = out.ptr<unsigned char>(y);
      for (int x = 0; x < W; ++x) {
        const int w = y * W + x;
        if (static_cast<double>(ecoc_flat[w]) < kBlurSharpCoc) {
          o[x] = TruncateToByte(f[x]);
          continue;
        }
        const float centre = area_flat[w];
        float s = 0.0f, z = 0.0f;
        if (w < WH) {
          // Clamping to H - 1 rather than g - 1 keeps luma from gathering the chroma samples
          // stored below it.
          const int y0 = std::max(0, y - r), y1 = std::min(H - 1, y + r);
          const int x0 = std::max(0, x - r), x1 = std::min(W - 1, x + r);
          for (int ny = y0; ny <= y1; ++ny) {
            const int dy = ny - y;
            for (int nx = x0; nx <= x1; ++nx) {
              const int dx = nx - x;
              const int n = ny * W + nx;
              const float near = area_flat[n];
              if (!(factor * near >= static_cast<float>(dx * dx + dy * dy))) continue;
              const float j = BlurSizeFactor(near, centre);
              s += weighted_flat[n] * j;
              z += weight_flat[n] * j;
            }
          }
        } else {
          // Neighbours are addressed from the start of the sample's own plane, so the two chroma
          // planes do not mix.
          const int base = w < WH + Q ? WH : WH + Q;
          const int rel = w - base;
          const int cy = rel / W2, cx = rel % W2;
          for (int j = chroma_lo; j <= chroma_hi; ++j) {
            // Rows and columns are tested in plane coordinates, since a column outside the plane
            // could still give a valid flat index, that of a sample on an adjacent chroma row.
            if (cy + j < 0 || cy + j >= H2) continue;
            for (int k = chroma_lo; k <= chroma_hi; ++k) {
              if (cx + k < 0 || cx + k >= W2) continue;
              const int plane_index = ((cy + j) * W) / 2 + cx + k;
              if (plane_index < 0 || plane_index >= Q) continue;
              const int n = base + plane_index;
              const float near = area_flat[n];
              // Half the distance means a quarter of its square: level 10 and CoC 1 give 110 *
              // 0.25 = 27.5, a reach of just over 5 chroma samples.
              if (!(factor * near * 0.25f >= static_cast<float>(j * j + k * k))) continue;
              const float jf = BlurSizeFactor(near, centre);
              s += weighted_flat[n] * jf;
              z += weight_flat[n] * jf;
            }
          }
        }
        // No weight, or one that overflowed: the pixel keeps its value.
        o[x] = z > 0.0f && std::isfinite(z) ? TruncateToByte(s / z) : TruncateToByte(f[x]);
      }
    });

    double avg[3];
    BlurAddStats(stats, pre_ms, watch.ElapsedMs(), avg);
    VXA_LOGV("Bokeh::BlurProcessOpt2: Pre = %.2f,  MainLoop = %.2f, total = %.2f \n", avg[0], avg[1], avg[2]);
    return 0;
  });
}

// Averages along the pixel's own row only, with equal weights and no luminance. Taps qualify by
// their own CoC, so a centre of CoC 0.3 is blurred but left out of its own average.
int BlurTools::BlurProcessDirectBGR(const cv::Mat& frame, const cv::Mat& coc, const int& level, cv::Mat& out) {
  if (!BlurCheckBgr("BlurProcessDirectBGR", frame, nullptr, coc, level, out, CV_8UC3)) return kBokehInvalidInput;
  return detail::BokehGuarded("BlurProcessDirectBGR", [&]() -> int {
    static BlurKernelStats stats;
    const detail::BokehStopwatch watch;
    const int r = level;
    const int rows = frame.rows;
    const int cols = frame.cols;
    cv::Mat scaled(coc.size(), CV_32FC1);
    cv::Mat copy(frame.size(), CV_32FC3);
    BlurForRows(rows, [&](int y) {
      const float* c = coc.ptr<float>(y);
      const float* f = frame.ptr<float>(y);
      float* s = scaled.ptr<float>(y);
      float* d = copy.ptr<float>(y);
      for (int x = 0; x < cols; ++x) {
        s[x] = c[x] * static_cast<float>(r);
        for (int k = 0; k < 3; ++k) d[3 * x + k] = f[3 * x + k];
      }
    });
    const double half = static_cast<double>(r) * 0.5;
    BlurForRows(rows, [&](int y) {
      const float* c = coc.ptr<float>(y);
      const float* f = frame.ptr<float>(y);
      const float* s = scaled.ptr<float>(y);
      const float* d = copy.ptr<float>(y);
      unsigned char* o = out.ptr<unsigned char>(y);
      for (int x = 0; x < cols; ++x) {
        unsigned char* dst = o + 3 * x;
        double sum[3] = {0.0, 0.0, 0.0};
        double count = 0.0;
        if (static_cast<double>(c[x]) >= kBlurSharpCoc) {
          for (int t = -r; t <= r; ++t) {
            const int xt = static_cast<int>(static_cast<float>(x) + static_cast<float>(t));
            if (xt < 0 || xt >= cols) continue;
            // Amounts to a tap CoC above 0.5: at level 8 half is 4, so CoC 0.6 gives 4.8 and
            // counts, while 0.5 gives exactly 4 and does not.
            if (!(static_cast<double>(s[xt]) > half)) continue;
            for (int k = 0; k < 3; ++k) sum[k] += d[3 * xt + k];
            count += 1.0;
          }
        }
        if (count > 0.0) {
          for (int k = 0; k < 3; ++k) dst[k] = TruncateToByte(sum[k] / count);
        } else {
          // Sharp, or blurred without a tap to take from: the pixel keeps its value.
          for (int k = 0; k < 3; ++k) dst[k] = TruncateToByte(f[3 * x + k]);
        }
      }
    });
    double avg[3];
    // The copying pass is not timed separately, so 0 goes in for it and the log shows the whole
    // call as the main loop.
    BlurAddStats(stats, 0.0, watch.ElapsedMs(), avg);
    VXA_LOGV("BlurProcessOpt2: Pre = %.2f,  MainLoop = %.2f, total = %.2f \n", 0.0, avg[2], avg[2]);
    return 0;
  });
}

// Works in a single pass with float output. The weighted sums build up in out itself, so out must
// arrive zero-filled. It must not share memory with frame either, because other rows still read
// frame while results are written.
int BlurTools::BlurProcessParallel(const cv::Mat& frame, const cv::Mat& luminance, const cv::Mat& coc, const int& level,
                                   cv::Mat& out) {
  if (!BlurCheckBgr("BlurProcessParallel", frame, &luminance, coc, level, out, CV_32FC3)) return kBokehInvalidInput;
  return detail::BokehGuarded("BlurProcessParallel", [&]() -> int {
    static BlurKernelStats stats;
    const detail::BokehStopwatch watch;
    const int r = level;
    const float rf = static_cast<float>(r);
    const int rows = frame.rows;
    const int cols = frame.cols;
    BlurForRows(rows, [&](int y) {
      const float* c = coc.ptr<float>(y);
      const float* f = frame.ptr<float>(y);
      float* o = out.ptr<float>(y);
      const int y0 = std::max(0, y - r), y1 = std::min(rows - 1, y + r);
      for (int x = 0; x < cols; ++x) {
        float* dst = o + 3 * x;
        const float* src = f + 3 * x;
        // Tests for exact zero, not kBlurSharpCoc, so even a tiny CoC is gathered. Skipping zero
        // also protects the division below: a disc of 0 passes the reach test only at distance 0,
        // which is this very pixel.
        if (c[x] == 0.0f) {
          for (int k = 0; k < 3; ++k) dst[k] = src[k];
          continue;
        }
        double sum = 0.0;
        const int x0 = std::max(0, x - r), x1 = std::min(cols - 1, x + r);
        for (int ny = y0; ny <= y1; ++ny) {
          const int dy = ny - y;
          const float* nc = coc.ptr<float>(ny);
          const float* nl = luminance.ptr<float>(ny);
          const float* nf = frame.ptr<float>(ny);
          for (int nx = x0; nx <= x1; ++nx) {
            const int dx = nx - x;
            const float disc = nc[nx] * rf * rf;
            if (!(disc >= static_cast<float>(dx * dx + dy * dy))) continue;
            // Dividing by the squared disc favours small discs more strongly than BlurWeight does,
            // and luminance counts whatever the CoC. At level 10, CoC 0.5 gives a disc of 50, so
            // luminance 100 weighs 2.718 / 2500, about 0.0011.
            const float wt = static_cast<float>(static_cast<double>(expf(nl[nx] / 100.0f)) /
                                                (static_cast<double>(disc) * static_cast<double>(disc)));
            for (int k = 0; k < 3; ++k) dst[k] += nf[3 * nx + k] * wt;
            sum += wt;
          }
        }
        if (!(sum > 0.0) || !std::isfinite(sum)) {
          // No neighbour reaches the pixel (a negative CoC) or the weights
          // overflowed: keep the pixel.
          for (int k = 0; k < 3; ++k) dst[k] = src[k];
          continue;
        }
        for (int k = 0; k < 3; ++k) dst[k] = static_cast<float>(static_cast<double>(dst[k]) / sum);
      }
    });
    double avg[3];
    BlurAddStats(stats, 0.0, watch.ElapsedMs(), avg);
    VXA_LOGV("BlurProcessParallel: total = %.2f \n", static_cast<float>(avg[2]));
    return 0;
  });
}

}  // namespace bokeh
}  // namespace vxa
