/*
 * Blends the frames into one panorama with Laplacian pyramids and, separately, paints the overlaps
 * of the masks onto a finished picture. MultiBlender splits copies of the frames into bands, adds
 * each band times its weight into shared band and weight buffers, divides by the summed weights
 * and collapses the pyramid from coarse to fine. The padding needed for repeated halving is
 * cropped off at the end. images_ and masks_ are only read, so either method can be called again
 * on the same input.
 */
#include <cmath>

#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/util.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Utils/global_config.h"
#include "Utils/performance_test.h"
#include "elastic_flow_stitch/blend/blend_common.h"

namespace vxc {
namespace elasticflow {

namespace {

// A grain of 1 lets tasks be split down to single indexes. Calls are nested below, over levels or
// frames and then rows, so bodies must not write to shared pixels.
template <typename Body>
void MbEach(int n, const Body& body) {
  tbb::parallel_for(tbb::blocked_range<int>(0, n, 1), [&](const tbb::blocked_range<int>& r) {
    for (int i = r.begin(); i < r.end(); ++i) body(i);
  });
}

// Under the default rounding mode ties go to the even number: 5 gives 2 and 7 gives 4.
int MbHalf(int c) { return static_cast<int>(std::nearbyint(static_cast<float>(c) * 0.5f)); }

}  // namespace

vxc::aError BlendTools::MultiBlender(cv::Mat& pano, cv::Mat& pano_mask, int bands) {
  if (bands < 0) return vxc::aError(vxc::kInvalidParam, "num_bands should >= 0", "vxc");
  const int n = num_images_;
  if (n <= 0 || static_cast<int>(images_.size()) < n || static_cast<int>(masks_.size()) < n ||
      static_cast<int>(corners_.size()) < n || static_cast<int>(sizes_.size()) < n) {
    return vxc::aError(vxc::kInvalidParam, "no frames to blend", "vxc");
  }
  if (channels_ != 3 && channels_ != 4) return vxc::aError(vxc::kUnsupport, "channels_ should be 3 or 4", "vxc");
  vxc::TimeLogger timer("multi_band_blend", "MultiBlender", vxc::enable_perf_log);
  int m = 100000000;
  for (int i = 0; i < n; ++i) {
    if (images_[i].rows < 1 || images_[i].cols < 1) return vxc::aError(vxc::kInvalidParam, "empty frame", "vxc");
    if (images_[i].channels() != channels_) {
      return vxc::aError(vxc::kInvalidParam, "images_[i].channels() != channels_", "vxc");
    }
    m = std::min({m, images_[i].rows, images_[i].cols});
  }
  // Limits the levels so that the shortest frame side can be halved B times and still have a
  // pixel. A side of 1000 allows at most 9, since log2 is about 9.97.
  const int B = std::min(bands, static_cast<int>(std::log2(static_cast<double>(m))));
  timer.Mark("log2");
  cv::Rect R;
  if (n == 18 || n == 25 || n == 26) {
    R = cv::Rect(0, 0, pano_width_, pano_width_ / 2);
  } else {
    std::vector<cv::Point> corners(corners_.begin(), corners_.begin() + n);
    std::vector<cv::Size> sizes(sizes_.begin(), sizes_.begin() + n);
    R = cv::detail::resultRoi(corners, sizes);
  }
  timer.Mark("resultRoi");
  const int M = 1 << B;
  // Pads to a multiple of M so that each level halves exactly. A width of 1000 with M = 32 gains
  // 24 and becomes 1024; the outer modulo keeps an aligned width unchanged.
  const int wa = R.width + (M - R.width % M) % M, ha = R.height + (M - R.height % M) % M;
  const int ftype = CV_MAKETYPE(CV_32F, channels_);
  std::vector<cv::Mat> band(static_cast<size_t>(B) + 1), weight(static_cast<size_t>(B) + 1);
  {
    int rows = ha, cols = wa;
    for (int k = 0; k <= B; ++k) {
      band[k].create(rows, cols, ftype);
      weight[k].create(rows, cols, CV_32F);
      rows = (rows + 1) / 2;
      cols = (cols + 1) / 2;
    }
  }
  timer.Mark("create matrix");
  const int cn = channels_;
  MbEach(B + 1, [&](int k) {
    MbEach(band[k].rows, [&](int y) {
      float* b = band[k].ptr<float>(y);
      float* w = weight[k].ptr<float>(y);
      for (int x = 0; x < band[k].cols; ++x) {
        // Mat::create does not initialise its memory, and the frames are added onto these buffers,
        // so they have to start at zero.
        b[x * cn] = b[x * cn + 1] = b[x * cn + 2] = 0.f;
        w[x] = 0.f;
      }
    });
  });
  timer.Mark("set to");
  std::vector<cv::Mat> frames(static_cast<size_t>(n));
  std::vector<std::vector<cv::Mat>> fweights(static_cast<size_t>(n)), fbands(static_cast<size_t>(n));
  std::vector<cv::Point> tls(static_cast<size_t>(n)), brs(static_cast<size_t>(n));
  MbEach(n, [&](int i) {
    // SizeAdjust works on the frame and weight it is given, so it gets clones and the member
    // images stay as they were.
    frames[i] = images_[i].clone();
    fweights[i].resize(static_cast<size_t>(B) + 1);
    fweights[i][0] = masks_[i].clone();
  });
  timer.Mark("for create");
  const cv::Rect aligned(R.x, R.y, wa, ha);
  MbEach(n, [&](int i) { BlenderUtils::SizeAdjust(frames[i], fweights[i][0], corners_[i], B, aligned, tls[i], brs[i]); });
  timer.Mark("SizeAdjust");
  MbEach(n, [&](int i) {
    BlenderUtils::CreateLaplacePyr(frames[i], B, fbands[i]);
    frames[i].release();
    fweights[i][0].convertTo(fweights[i][0], CV_32F, 1.0 / 255.0f);
  });
  timer.Mark("Laplace");
  MbEach(n, [&](int i) {
    for (int k = 0; k < B; ++k) {
      cv::Mat blurred;
      // Smooths before halving, so the blend zone gets wider with each level: coarse bands mix
      // over a broad area and fine detail over a narrow one.
      cv::blur(fweights[i][k], blurred, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
      cv::resize(blurred, fweights[i][k + 1], cv::Size((blurred.cols + 1) / 2, (blurred.rows + 1) / 2), 0, 0,
                 cv::INTER_LINEAR);
    }
  });
  timer.Mark("PyrDownFast");
  // Frames are added one after another because they overlap in the same band pixels. Only the rows
  // of a single frame run in parallel, as no two of them share a destination.
  for (int i = 0; i < n; ++i) {
    cv::Point tl = tls[i], br = brs[i];
    for (int k = 0; k <= B; ++k) {
      const cv::Rect r(tl.x, tl.y, br.x - tl.x, br.y - tl.y);
      const cv::Mat& fb = fbands[i][k];
      const cv::Mat& fw = fweights[i][k];
      cv::Mat& db = band[k];
      cv::Mat& dw = weight[k];
      if (r.height > 0) {
        // Source and destination keep separate channel strides, so the pyramid may have a
        // different channel count from the band buffer.
        const int fcn = fb.channels();
        MbEach(r.height, [&](int y) {
          const float* s = fb.ptr<float>(y);
          const float* w = fw.ptr<float>(y);
          float* d = db.ptr<float>(r.y + y) + static_cast<size_t>(r.x) * cn;
          float* dws = dw.ptr<float>(r.y + y) + r.x;
          for (int x = 0; x < r.width; ++x) {
            const float wx = w[x];
            d[x * cn] += s[x * fcn] * wx;
            d[x * cn + 1] += s[x * fcn + 1] * wx;
            d[x * cn + 2] += s[x * fcn + 2] * wx;
            dws[x] += wx;
          }
        });
      }
      tl = cv::Point(MbHalf(tl.x), MbHalf(tl.y));
      br = cv::Point(MbHalf(br.x), MbHalf(br.y));
    }
    fbands[i].clear();
    fweights[i].clear();
  }
  timer.Mark("dst weight");
  MbEach(B + 1, [&](int k) {
    MbEach(band[k].rows, [&](int y) {
      float* b = band[k].ptr<float>(y);
      const float* w = weight[k].ptr<float>(y);
      for (int x = 0; x < band[k].cols; ++x) {
        // The small constant keeps pixels without coverage at 0 / 0.00001 = 0 instead of NaN. At a
        // total weight of 1 it alters the value by only about 0.001 percent.
        const float d = w[x] + 0.00001f;
        b[x * cn] /= d;
        b[x * cn + 1] /= d;
        b[x * cn + 2] /= d;
      }
    });
  });
  timer.Mark("double");
  // Must run from the coarsest level down, because band[k] has to hold its full sum before it is
  // enlarged and added to band[k - 1].
  for (int k = B; k >= 1; --k) {
    cv::Mat up;
    cv::resize(band[k], up, band[k - 1].size(), 0, 0, cv::INTER_LINEAR);
    cv::add(band[k - 1], up, band[k - 1]);
  }
  if (cn == 4) {
    // The fourth channel is not blended: leave it 0 rather than undefined.
    std::vector<cv::Mat> planes;
    cv::split(band[0], planes);
    planes[3].setTo(0);
    cv::merge(planes, band[0]);
  }
  band[0](cv::Rect(0, 0, R.width, R.height)).convertTo(pano, images_[0].type());
  band.clear();
  timer.Mark("PyrUpFastAdd");
  // weight[0] still holds the raw sums, since the division above changed only the bands; a pixel
  // counts as covered once its sum reaches the small constant.
  cv::Mat wmask = weight[0](cv::Rect(0, 0, R.width, R.height)).clone();
  MbEach(wmask.rows, [&](int y) {
    float* w = wmask.ptr<float>(y);
    for (int x = 0; x < wmask.cols; ++x) w[x] = w[x] < 0.00001f ? 0.f : 255.f;
  });
  wmask.convertTo(pano_mask, masks_[0].type());
  timer.Mark("mask_row");
  return vxc::aError(vxc::kOk, "", "vxc");
}

vxc::aError BlendTools::AddSeams(cv::Mat& result, float seam_weight) {
  if (result.empty()) return vxc::aError(vxc::kInvalidParam, "result is empty", "vxc");
  if (seam_weight < 0.f || seam_weight > 1.f) {
    return vxc::aError(vxc::kInvalidParam, "seam_weight should in range [ 0.f , 1.f ]", "vxc");
  }
  cv::Mat S = cv::Mat::zeros(result.size(), masks_.empty() ? CV_8U : masks_[0].type());
  const int n = std::min(num_images_, static_cast<int>(masks_.size()));
  std::vector<cv::Mat> bin(static_cast<size_t>(std::max(n, 0)));
  // Turns each mask into 0 or 1 so that S counts the frames covering a pixel. Values up to 100
  // count as uncovered.
  MbEach(n, [&](int i) { cv::threshold(masks_[i], bin[i], 100, 1, cv::THRESH_BINARY); });
  for (int i = 0; i < n; ++i) {
    // Corners are used directly as offsets into result, so each frame rectangle must lie inside
    // it; OpenCV throws otherwise.
    cv::Mat sub = S(cv::Rect(corners_[i], sizes_[i]));
    cv::add(sub, bin[i], sub);
  }
  // Keeps only counts of 2 or more, which are the places where masks overlap.
  cv::threshold(S, S, 1, 255, cv::THRESH_BINARY);
  const cv::Mat copy = result.clone();
  result.setTo(cv::Scalar(0, 0, 255, 0), S);
  // Unmarked pixels are equal in both pictures and keep their value. With seam_weight 0.25, a
  // marked BGR pixel of (100, 100, 100) becomes (75, 75, 139).
  cv::Mat blended = result * seam_weight + copy * (1.f - seam_weight);
  blended.copyTo(result);
  return vxc::aError(vxc::kOk, "", "vxc");
}

}  // namespace elasticflow
}  // namespace vxc
