/*
 * Blends frames by a per-pixel weighted average, with the masks as weights, or through OpenCV's
 * own blenders. The two template methods work out the output region and pass the member lists to
 * free functions that visit each output pixel and gather the frames covering it. For NV12 the
 * colour conversion and the gain are applied during that visit, so gains_ must be filled
 * beforehand. BlenderCV instead feeds whole frames to a blender and, unlike the template paths,
 * alters images_ on the way.
 */
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>
#include <opencv2/stitching/detail/util.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Utils/global_config.h"
#include "Utils/performance_test.h"
#include "elastic_flow_stitch/blend/blend_common.h"

namespace vxc {
namespace elasticflow {

namespace {

template <typename Body>
void TbEach(int n, const Body& body) {
  tbb::parallel_for(tbb::blocked_range<int>(0, n, 1), [&](const tbb::blocked_range<int>& r) {
    for (int i = r.begin(); i < r.end(); ++i) body(i);
  });
}

bool TbFull(int n) { return n == 18 || n == 25 || n == 26; }

// Fixed-point factors with 14 fractional bits, so 16384 stands for 1.0 and 19077 for about 1.164.
struct TbYuvCoeffs {
  int y_mul, y_off, r_v, g_u, g_v, b_u;
};

// Any encoding other than BT709 gets the second pair of tables, and any range other than
// VIDEO_RANGE is handled as full range.
TbYuvCoeffs TbCoeffs(vxc::eYuvEnc enc, vxc::eColorRange range) {
  const bool video = range == vxc::VIDEO_RANGE;
  if (enc == vxc::BT709) {
    return video ? TbYuvCoeffs{19077, 16, 29372, -3494, -8731, 34610} : TbYuvCoeffs{16384, 0, 25802, -3069, -7670, 30402};
  }
  return video ? TbYuvCoeffs{19077, 16, 26149, -6419, -13320, 33050} : TbYuvCoeffs{16384, 0, 22970, -5638, -11700, 29032};
}

inline int TbClamp8(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

}  // namespace

// Needs at least one frame, and a weight, corner and size for each. Corners are read as offsets
// from the output's top-left pixel; of region only the size is used. Output rows are independent,
// so they run in parallel without locks.
template <typename T>
vxc::aError TemplateBlend(const std::vector<cv::Mat>& frames, const std::vector<cv::Mat>& weights,
                          const std::vector<cv::Point>& corners, const std::vector<cv::Size>& sizes,
                          const cv::Rect& region, cv::Mat& out, cv::Mat& out_mask) {
  const int n = static_cast<int>(frames.size());
  const int cn = frames[0].channels();
  const double limit = sizeof(T) == 1 ? 255.0 : 65535.0;
  out.create(region.height, region.width, frames[0].type());
  // Pixels that no frame covers keep 255. A fourth channel also keeps it, as only the first three
  // are written below.
  out.setTo(cv::Scalar::all(255));
  out_mask = cv::Mat::zeros(region.size(), CV_8U);
  TbEach(region.height, [&](int y) {
    T* o = out.ptr<T>(y);
    uchar* om = out_mask.ptr<uchar>(y);
    for (int x = 0; x < region.width; ++x) {
      float sum = 0, a0 = 0, a1 = 0, a2 = 0;
      for (int j = 0; j < n; ++j) {
        const int lx = x - corners[j].x, ly = y - corners[j].y;
        if (lx < 0 || ly < 0 || lx >= sizes[j].width || ly >= sizes[j].height) continue;
        const float w = weights[j].at<uchar>(ly, lx) / 255.f;
        if (!(w > 0)) continue;
        const T* p = frames[j].ptr<T>(ly) + static_cast<size_t>(lx) * cn;
        sum += w;
        a0 += w * p[0];
        a1 += w * p[1];
        a2 += w * p[2];
      }
      if (sum > 0) {
        T* q = o + static_cast<size_t>(x) * cn;
        // Dividing by the sum means the weights need not add up to 1. Mask values 255 and 51 give
        // weights 1 and 0.2; with samples 100 and 160 the result is (100 + 32) / 1.2 = 110.
        q[0] = static_cast<T>(std::min(std::max(cvRound(a0 / sum), 0), static_cast<int>(limit)));
        q[1] = static_cast<T>(std::min(std::max(cvRound(a1 / sum), 0), static_cast<int>(limit)));
        q[2] = static_cast<T>(std::min(std::max(cvRound(a2 / sum), 0), static_cast<int>(limit)));
        om[x] = 255;
      }
    }
  });
  return vxc::aError(vxc::kOk, "", "vxc");
}

// The template body lives in a source file, so other translation units can link only against the
// two element types instantiated here.
template vxc::aError TemplateBlend<unsigned char>(const std::vector<cv::Mat>&, const std::vector<cv::Mat>&,
                                                  const std::vector<cv::Point>&, const std::vector<cv::Size>&,
                                                  const cv::Rect&, cv::Mat&, cv::Mat&);
template vxc::aError TemplateBlend<unsigned short>(const std::vector<cv::Mat>&, const std::vector<cv::Mat>&,
                                                   const std::vector<cv::Point>&, const std::vector<cv::Size>&,
                                                   const cv::Rect&, cv::Mat&, cv::Mat&);

vxc::aError TemplateBlendNV12WithBGRGain(const std::vector<cv::Mat>& y_planes, const std::vector<cv::Mat>& uv_planes,
                                         const std::vector<cv::Mat>& gains, const std::vector<cv::Mat>& weights,
                                         const std::vector<cv::Point>& corners, const std::vector<cv::Size>& sizes,
                                         const cv::Rect& region, vxc::eColorRange range, vxc::eYuvEnc enc,
                                         cv::Mat& out, cv::Mat& out_mask) {
  const int n = static_cast<int>(y_planes.size());
  out.create(region.height, region.width, CV_8UC3);
  out.setTo(cv::Scalar::all(255));
  out_mask = cv::Mat::zeros(region.size(), CV_8U);
  const TbYuvCoeffs k = TbCoeffs(enc, range);
  std::vector<float> sx(static_cast<size_t>(n)), sy(static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) {
    // Gain maps may be smaller than the frame; these ratios convert luma coordinates into gain map
    // coordinates.
    sx[j] = static_cast<float>(gains[j].cols) / static_cast<float>(y_planes[j].cols);
    sy[j] = static_cast<float>(gains[j].rows) / static_cast<float>(y_planes[j].rows);
  }
  TbEach(region.height, [&](int y) {
    cv::Vec3b* o = out.ptr<cv::Vec3b>(y);
    uchar* om = out_mask.ptr<uchar>(y);
    for (int x = 0; x < region.width; ++x) {
      float sum = 0, ab = 0, ag = 0, ar = 0;
      for (int j = 0; j < n; ++j) {
        const int lx = x - corners[j].x, ly = y - corners[j].y;
        if (lx < 0 || ly < 0 || lx >= sizes[j].width || ly >= sizes[j].height) continue;
        const float w = weights[j].at<uchar>(ly, lx) / 255.f;
        if (!(w > 0)) continue;
        const int Y = y_planes[j].at<uchar>(ly, lx);
        // NV12 stores one chroma pair for each 2x2 block of luma, hence the halved coordinates.
        const cv::Vec2b uv = uv_planes[j].at<cv::Vec2b>(ly / 2, lx / 2);
        const int u = uv[0] - 128, v = uv[1] - 128;
        const int yt = k.y_mul * (Y - k.y_off);
        // Adding 8192, half of 1 << 14, rounds before the shift. In video range a neutral Y of 235
        // gives 19077 * 219 + 8192 = 4186055, which shifts down to 255, and Y of 16 gives 0.
        const int R = TbClamp8((yt + k.r_v * v + 8192) >> 14);
        const int G = TbClamp8((yt + k.g_u * u + k.g_v * v + 8192) >> 14);
        const int B = TbClamp8((yt + k.b_u * u + 8192) >> 14);
        const cv::Mat& g = gains[j];
        // Aligns pixel centres rather than corners. At a ratio of 0.25, lx = 5 maps to 0.875,
        // between gain columns 0 and 1, while lx = 0 would map to -0.375 and is held at 0.
        const float gx = std::max(sx[j] * (lx + 0.5f) - 0.5f, 0.f), gy = std::max(sy[j] * (ly + 0.5f) - 0.5f, 0.f);
        const int x0 = static_cast<int>(gx), y0 = static_cast<int>(gy);
        // At the last column or row the second neighbour falls back to the first, which avoids
        // reading past the map.
        const int x1 = std::min(x0 + 1, g.cols - 1), y1 = std::min(y0 + 1, g.rows - 1);
        const float fx = gx - x0, fy = gy - y0;
        const cv::Vec3f gv = (1 - fx) * (1 - fy) * g.at<cv::Vec3f>(y0, x0) + fx * (1 - fy) * g.at<cv::Vec3f>(y0, x1) +
                             (1 - fx) * fy * g.at<cv::Vec3f>(y1, x0) + fx * fy * g.at<cv::Vec3f>(y1, x1);
        // The gain acts on the value shifted by 255, so it moves black as well: with a gain of
        // 1.1, 0 becomes 25.5 and 100 becomes 135.5. A gain of 1 changes nothing. Clamping waits
        // until after the average, so out-of-range parts can still offset each other.
        ab += w * ((B + 255) * gv[0] - 255);
        ag += w * ((G + 255) * gv[1] - 255);
        ar += w * ((R + 255) * gv[2] - 255);
        sum += w;
      }
      if (sum > 0) {
        o[x] = cv::Vec3b(static_cast<uchar>(TbClamp8(cvRound(ab / sum))), static_cast<uchar>(TbClamp8(cvRound(ag / sum))),
                         static_cast<uchar>(TbClamp8(cvRound(ar / sum))));
        om[x] = 255;
      }
    }
  });
  return vxc::aError(vxc::kOk, "", "vxc");
}

namespace {
cv::Rect TbRegion(const BlendTools& t) {
  // Full panoramas have a fixed 2:1 canvas, whatever area the frames cover; otherwise the region
  // is the bounding box of the first num_images_ frames.
  if (TbFull(t.num_images_)) return cv::Rect(0, 0, t.pano_width_, t.pano_width_ / 2);
  std::vector<cv::Point> corners(t.corners_.begin(), t.corners_.begin() + t.num_images_);
  std::vector<cv::Size> sizes(t.sizes_.begin(), t.sizes_.begin() + t.num_images_);
  return cv::detail::resultRoi(corners, sizes);
}
}  // namespace

vxc::aError BlendTools::TemplateBlenderRGBX(cv::Mat& pano, cv::Mat& pano_mask) {
  const cv::Rect region = TbRegion(*this);
  if (images_[0].depth() == CV_16U) {
    return TemplateBlend<unsigned short>(images_, masks_, corners_, sizes_, region, pano, pano_mask);
  }
  return TemplateBlend<unsigned char>(images_, masks_, corners_, sizes_, region, pano, pano_mask);
}

vxc::aError BlendTools::TemplateBlenderNV12(cv::Mat& pano, cv::Mat& pano_mask) {
  const cv::Rect region = TbRegion(*this);
  std::vector<cv::Mat> ys, uvs;
  for (int i = 0; i < num_images_; ++i) {
    const cv::Mat& f = images_[i];
    // An NV12 frame holds luma in its upper two thirds and chroma in the last third: 1620 rows
    // split into 1080 and 540.
    ys.push_back(f.rowRange(0, f.rows * 2 / 3));
    const int start = (f.rows / 3) * 2;
    cv::Mat uv = f.rowRange(start, start + f.rows / 3);
    // Views the same bytes as two-channel pixels of half the width without copying. The view does
    // not own the memory, so images_[i] must stay alive and unchanged until the blend is done.
    uvs.push_back(cv::Mat(uv.rows, uv.cols / 2, CV_8UC2, uv.data, uv.step));
  }
  TemplateBlendNV12WithBGRGain(ys, uvs, gains_, masks_, corners_, sizes_, region, color_range_, yuv_enc_, pano,
                               pano_mask);
  return vxc::aError(vxc::kOk, "", "vxc");
}

vxc::aError BlendTools::BlenderCV(cv::Mat& pano, cv::Mat& pano_mask, BlenderMethod method) {
  if (method != MultiBand && method != Feather) {
    return vxc::aError(vxc::kUnsupport, "method should be BlenderMethod::MultiBand or BlenderMethod::Feather", "vxc");
  }
  vxc::TimeLogger timer("template_blend", "BlenderCV", vxc::enable_perf_log);
  // Remembered now because the frames are converted to 16-bit signed below, and the result has to
  // return to the input depth.
  const int t0 = images_.empty() ? CV_8UC3 : images_[0].type();
  cv::Ptr<cv::detail::Blender> blender;
  if (method == MultiBand) {
    blender = cv::makePtr<cv::detail::MultiBandBlender>(false, 5, CV_32F);
  } else {
    blender = cv::detail::Blender::createDefault(cv::detail::Blender::FEATHER, false);
    // createDefault returns the base type, so the cast is needed to reach setSharpness. At 0.02
    // the weight grows with the distance from the mask edge and reaches 1 after 50 pixels.
    blender.dynamicCast<cv::detail::FeatherBlender>()->setSharpness(0.02f);
  }
  timer.Mark("\"MultiBandBlender\"");
  const int n = num_images_;
  if (!images_.empty() && images_[0].channels() == 4) {
    TbEach(n, [&](int i) { cv::cvtColor(images_[i], images_[i], cv::COLOR_BGRA2BGR); });
  }
  std::vector<cv::Mat> copies(static_cast<size_t>(n));
  TbEach(n, [&](int i) { copies[i] = masks_[i].clone(); });
  timer.Mark("\"Clone\"");
  std::vector<cv::Point> corners(corners_.begin(), corners_.begin() + n);
  std::vector<cv::Size> sizes(sizes_.begin(), sizes_.begin() + n);
  // The blender needs this order: prepare sets up its buffers, feed adds the frames, and blend
  // normalises and returns the result.
  blender->prepare(corners, sizes);
  timer.Mark("\"Prepare\"");
  if (n > 0) {
    TbEach(n, [&](int i) { images_[i].convertTo(images_[i], CV_16S); });
    // Fed one at a time, because each call adds to the blender's shared buffers. OpenCV's blenders
    // take three-channel 16-bit signed frames, hence the conversions above.
    for (int i = 0; i < n; ++i) blender->feed(images_[i], copies[i], corners_[i]);
  }
  timer.Mark("\"Feed\"");
  for (int i = 0; i < n; ++i) std::swap(masks_[i], copies[i]);
  copies.clear();
  timer.Mark("\"Swap\"");
  blender->blend(pano, pano_mask);
  pano.convertTo(pano, CV_MAT_DEPTH(t0));
  timer.Mark("\"Blender\"");
  return vxc::aError(vxc::kOk, "", "vxc");
}

}  // namespace elasticflow
}  // namespace vxc
