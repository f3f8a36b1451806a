/*
 * Reduces a colour cast in the shadows of a 16-bit BGR image by subtracting constant offsets from
 * blue and red. Both entry points blur the image, build a histogram of the blurred green channel,
 * let BlackFixMeasure derive offsets from the darkest sampled pixels and correct the unblurred
 * image in place. ParallelBlur serves the Hpc entry point, which also counts its dark pixels
 * slightly differently. If the measurement finds no plausible cast, the image stays as it is and
 * the result is still kOk.
 */
#include <chrono>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "isp/common/isp_types.h"
#include "isp/curve/curve.h"
#include "isp/white_balance/white_balance.h"
#include "llog/llog.h"

namespace vxc {
namespace isp {

aError ParallelBlur(cv::Mat& src, cv::Mat& dst, cv::Size ksize, int part_count) {
  if (src.empty() || part_count < 1 || ksize.width < 1 || ksize.height < 1) {
    LLOGE << "vxc: invalid";
    return aError(kInvalidParam, "", "vxc");
  }
  const int parts = std::min(part_count, 6);
  const int rows = src.rows;
  // Small images and shared buffers take one plain blur; with shared data a strip could read rows
  // that another task has already overwritten. Getting past this test also makes H at least 2 *
  // kh, so the seam bands stay inside the image and do not overlap. For an 11 x 11 kernel and 6
  // parts, images of up to 132 rows are blurred whole.
  if (rows <= std::max(ksize.width, ksize.height) * 2 * parts || &src == &dst || src.data == dst.data) {
    cv::blur(src, dst, ksize, cv::Point(-1, -1), cv::BORDER_DEFAULT);
    return aError(kOk, "", "vxc");
  }
  const int H = rows / parts;
  const int kh = ksize.height;
  dst.create(src.rows, src.cols, src.type());
  std::vector<cv::Mat> temps(static_cast<size_t>(parts - 1));
  // The first tasks blur the strips, the other parts - 1 blur a band of 2 * kh rows around each
  // seam into temps. The last strip takes the remainder: 1000 rows in 6 parts give five strips of
  // 166 and one of 170.
  tbb::parallel_for(0, 2 * parts - 1, [&](int i) {
    if (i < parts) {
      const int top = i * H;
      const int bottom = i == parts - 1 ? rows : (i + 1) * H;
      cv::Mat strip_dst = dst.rowRange(top, bottom);
      cv::blur(src.rowRange(top, bottom), strip_dst, ksize, cv::Point(-1, -1), cv::BORDER_DEFAULT);
    } else {
      const int j = i - parts;
      const int t = (j + 1) * H;
      cv::blur(src.rowRange(t - kh, t + kh), temps[j], ksize, cv::Point(-1, -1), cv::BORDER_DEFAULT);
    }
  });
  if (parts > 1 && kh > 1) {
    // Runs once all strips are finished, since it overwrites their edges. For kh = 11 it replaces
    // rows t - 5 to t + 4, exactly those whose window crosses the seam at t. In the band these are
    // rows 6 to 15, whose windows fit inside its 22 rows.
    tbb::parallel_for(0, parts - 1, [&](int j) {
      const int t = (j + 1) * H;
      const int from = (kh + 1) / 2;
      cv::Mat target = dst.rowRange(t - kh + from, t - kh + from + kh - 1);
      temps[j].rowRange(from, from + kh - 1).copyTo(target);
    });
  }
  return aError(kOk, "", "vxc");
}

namespace {

struct BlackFixResult {
  bool apply = false;
  int off_b = 0;
  int off_r = 0;
};

// Dark threshold, mean excess of blue and red over green at the darkest
// grid pixels, plausibility and the offsets. `hpc` selects the variant
// without the rounding of the target and with wrapping offsets.
BlackFixResult BlackFixMeasure(const cv::Mat& blurred, const LUT<unsigned int>& hist, const cv::Vec<float, 3>& e,
                               float dark_fraction, int step, bool hpc, bool log) {
  BlackFixResult res;
  float total = 0.f;
  for (uint32_t i = 0; i < hist.Size(); ++i) total += static_cast<float>(hist.Data()[i]);
  // The hpc count can be 0, which leads to the early return below, while the other variant asks
  // for at least one sample: 1000 samples at 0.0005 give 0 and 1.
  const int target = hpc ? static_cast<int>(total * dark_fraction)
                         : std::max(1, static_cast<int>(total * dark_fraction + 0.5f));
  int threshold = 99;
  long long running = 0;
  // Finds the first green level at which the running count reaches target: bins 0, 3, 5 with
  // target 6 give 2. The threshold stays 99 if that does not happen earlier.
  for (int i = 0; i < 99; ++i) {
    running += hist[std::min(i, hist.MaxIndex())];
    if (running >= target) {
      threshold = i;
      break;
    }
  }
  if (target <= 0) return res;
  int n = 0;
  float sb = 0.f, sg = 0.f, sr = 0.f;
  for (int y = 0; y < blurred.rows; y += step) {
    const cv::Vec<uint16_t, 3>* row = blurred.ptr<cv::Vec<uint16_t, 3>>(y);
    for (int x = 0; x < blurred.cols; x += step) {
      const auto& px = row[x];
      if (px[1] > threshold) continue;
      ++n;
      sb += px[0];
      sg += px[1];
      sr += px[2];
    }
  }
  // Fewer than ten dark pixels are too few for a mean, and this also rules out dividing by zero.
  if (n <= 9) return res;
  const float mb = sb / n, mg = sg / n, mr = sr / n;
  // The estimate weights the checks and the smoothing below, and ob and orr divide it out again.
  // Without smoothing an offset is therefore the rounded mean difference from green.
  float xb = e[2] * (mb - mg);
  float xr = e[0] * (mr - mg);
  if (log && verbose) LLOGI << "RB x: " << xr << " " << xb;
  if (xr < 1.f || xb < 1.f || xr / xb > 7.f || xr / xb < 0.14285715f) return res;
  // Values more than 10 apart are drawn together around their geometric mean, which reduces their
  // ratio to its square root: 16 and 64 give g = 32 and become about 22.6 and 45.3.
  if (std::fabs(xr - xb) > 10.f) {
    const float g = std::sqrt(xr * xb);
    xb = std::sqrt(xb * g);
    xr = std::sqrt(xr * g);
  }
  const int ob = static_cast<int>(xb / e[2] + 0.5f);
  const int orr = static_cast<int>(xr / e[0] + 0.5f);
  if (hpc) {
    // A negative offset (an estimate below 0) would wrap into a large one
    // and clear the channel.
    res.off_b = static_cast<uint16_t>(std::max(ob, 0));
    res.off_r = static_cast<uint16_t>(std::max(orr, 0));
  } else {
    res.off_b = std::min(std::max(ob, 0), 65535);
    res.off_r = std::min(std::max(orr, 0), 65535);
  }
  if (log && verbose) LLOGI << "RB offset: " << res.off_r << " " << res.off_b;
  res.apply = true;
  return res;
}

void BlackFixSubtract(cv::Mat& image, int off_b, int off_r) {
  const uint16_t ob = static_cast<uint16_t>(off_b), orr = static_cast<uint16_t>(off_r);
  tbb::parallel_for(tbb::blocked_range<int>(0, image.rows), [&](const tbb::blocked_range<int>& r) {
    for (int y = r.begin(); y < r.end(); ++y) {
      cv::Vec<uint16_t, 3>* row = image.ptr<cv::Vec<uint16_t, 3>>(y);
      for (int x = 0; x < image.cols; ++x) {
        // The comparison comes first because an unsigned difference below 0 would wrap to a bright
        // value.
        row[x][0] = row[x][0] > ob ? static_cast<uint16_t>(row[x][0] - ob) : 0;
        row[x][2] = row[x][2] > orr ? static_cast<uint16_t>(row[x][2] - orr) : 0;
      }
    }
  });
}

}  // namespace

aError BgrBlackLevelFix(cv::InputOutputArray image_arr, const cv::Vec<float, 3>& estimate, float dark_fraction,
                        cv::InputArray mask) {
  const auto start = std::chrono::steady_clock::now();
  if (image_arr.kind() != cv::_InputArray::MAT) {
    LLOGE << "vxc: not supported. ";
    return aError(kUnsupport, "", "vxc");
  }
  cv::Mat image = image_arr.getMat();
  // A one-channel image is refused by the histogram (no channel 1).
  if (image.channels() == 3 && image.type() != CV_16UC3) {
    LLOGE << "vxc: invalid";
    return aError(kInvalidParam, "", "vxc");
  }
  cv::Mat blurred;
  cv::blur(image, blurred, cv::Size(11, 11), cv::Point(-1, -1), cv::BORDER_DEFAULT);
  // The sampling step is 2 below 2000 rows and 4 at 3000. The histogram and the measurement both
  // receive it.
  const int step = 2 * (image.rows / 2000) + 2;
  LUT<unsigned int> hist;
  aError err = MakeHistogram<unsigned short>(blurred, hist, 65535.f, 1.f, step, mask, cv::Point(0, 0), 1, 0);
  if (err.code_ != kOk) return err;
  const BlackFixResult res = BlackFixMeasure(blurred, hist, estimate, dark_fraction, step, false, true);
  if (!res.apply) return aError(kOk, "", "vxc");
  BlackFixSubtract(image, res.off_b, res.off_r);
  if (verbose) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    LLOGI << "Black Fix: " << static_cast<int>(ns / 1000000);
  }
  return aError(kOk, "", "vxc");
}

// image is passed by value but shares its pixels with the caller's matrix, so the correction shows
// there.
aError BgrBlackLevelFixHpc(cv::Mat image, const cv::Vec<float, 3>& estimate, float dark_fraction, cv::Mat mask) {
  // A frame other than 16-bit BGR is refused by the histogram: one channel
  // has no channel 1, and other depths are not 16-bit samples.
  cv::Mat blurred;
  ParallelBlur(image, blurred, cv::Size(11, 11), 6);
  const int step = 2 * (image.rows / 2000) + 2;
  LUT<unsigned int> hist;
  aError err = MakeHistogram<unsigned short>(blurred, hist, 65535.f, 1.f, step, mask, cv::Point(0, 0), 1, 0);
  if (err.code_ != kOk) {
    LLOGE << "vxc: " << "MakeHistogram error!";
    return err;
  }
  const BlackFixResult res = BlackFixMeasure(blurred, hist, estimate, dark_fraction, step, true, false);
  if (res.apply) BlackFixSubtract(image, res.off_b, res.off_r);
  return aError(kOk, "", "vxc");
}

}  // namespace isp
}  // namespace vxc
