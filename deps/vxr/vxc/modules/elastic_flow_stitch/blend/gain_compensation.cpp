/*
 * Shrinks the frames and masks, blends five layers of them into panorama inputs, passes those
 * through MLPBlender and hands the result to CalcuGainedImages together with gains_, which the
 * NV12 template blend reads later. With 18, 25 or 26 frames the input counts as a full panorama:
 * frames are first remapped through a rotation map, and the blended layers are widened before the
 * solve and fused after it. Other frame counts skip those steps. Masks, corners and layers are
 * indexed by frame throughout and must change together.
 */
#include <chrono>
#include <cmath>

#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/util.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "elastic_flow_stitch/blend/blend_common.h"
#include "hpc/cv/cvt_color.h"
#include "llog/llog.h"

namespace vxc {
namespace elasticflow {

namespace {

// Bodies run concurrently in no fixed order, so each may write only to the slot of its own index.
// The call returns after the last one has finished, which lets the next step read the results.
template <typename Body>
void GcEach(int n, const Body& body) {
  tbb::parallel_for(tbb::blocked_range<int>(0, n), [&](const tbb::blocked_range<int>& r) {
    for (int i = r.begin(); i < r.end(); ++i) body(i);
  });
}

double GcMs(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(b - a).count()) / 1000.0;
}

}  // namespace

vxc::aError BlendTools::MLPCompensatorRGBX(double mlp_scale) {
  if (mlp_scale < 0.01 || mlp_scale > 1.0) {
    return vxc::aError(vxc::kInvalidParam, "mlp_scale should in range [ 0.01 , 1. ]", "vxc");
  }
  const int n = num_images_;
  if (n <= 0 || static_cast<int>(images_.size()) < n || static_cast<int>(masks_.size()) < n ||
      static_cast<int>(corners_.size()) < n) {
    return vxc::aError(vxc::kInvalidParam, "fewer frames, masks or corners than num_images_", "vxc");
  }
  const bool full = n == 18 || n == 25 || n == 26;
  double s = mlp_scale;
  // Nudges the scale so that the scaled panorama width is even. With pano_width_ 1000 and a scale
  // of 0.125, the rounded width is 125, so s becomes 126 / 1000 = 0.126.
  if (full && pano_width_ > 0) {
    const int even = static_cast<int>(s * pano_width_ + 0.5);
    if (even & 1) s = static_cast<double>(even + 1) / pano_width_;
  }
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  std::vector<std::vector<cv::Mat>> layers(5);
  GcEach(5, [&](int k) { layers[k].resize(static_cast<size_t>(n)); });
  std::vector<cv::Mat> rmasks(static_cast<size_t>(n));
  std::vector<cv::Point> rcorners(static_cast<size_t>(n));
  auto reduce_mask = [&](int i) {
    if (layers[0][i].channels() == 4) cv::cvtColor(layers[0][i], layers[0][i], cv::COLOR_BGRA2BGR);
    cv::resize(masks_[i], rmasks[i], cv::Size(), s, s, cv::INTER_LINEAR);
    if (n != 18) cv::blur(rmasks[i], rmasks[i], cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    rcorners[i] = cv::Point(cvRound(corners_[i].x * s), cvRound(corners_[i].y * s));
  };
  if (images_[0].channels() == 1 && pixel_format_ == vxc::NV12) {
    // A plain loop, because a failed conversion has to return its error from the member function,
    // which a parallel body cannot do.
    for (int i = 0; i < n; ++i) {
      const vxc::aError err =
          vxc::ConvertImageFormat(images_[i], vxc::NV12, vxc::BGR24, layers[0][i], false, color_range_, yuv_enc_);
      if (err.code_ != vxc::kOk) return err;
      cv::resize(layers[0][i], layers[0][i], cv::Size(), s, s, cv::INTER_AREA);
    }
    GcEach(n, reduce_mask);
  } else {
    GcEach(n, [&](int i) {
      cv::resize(images_[i], layers[0][i], cv::Size(), s, s, cv::INTER_AREA);
      reduce_mask(i);
    });
  }
  int W = 0, H = 0;
  if (full) {
    gain_rois_.assign(static_cast<size_t>(n), cv::Rect());
    std::vector<cv::Size> rsizes;
    for (int i = 0; i < n; ++i) {
      // Recorded before the rotation below, which replaces both the corner and the layer size with
      // those of the rotated box.
      gain_rois_[i] = cv::Rect(rcorners[i], layers[0][i].size());
      rsizes.push_back(layers[0][i].size());
    }
    W = cv::detail::resultRoi(rcorners, rsizes).width;
    H = static_cast<int>(static_cast<float>(W) * 0.5f + 0.5f);
    for (cv::Rect& r : gain_rois_) {
      // Shifts an overhanging rectangle back inside and cuts it only if it is wider than the
      // panorama. With W 384, x 300 and width 100, x becomes 284 and the width stays 100.
      if (r.x + r.width > W) {
        r.x = std::max(W - r.width, 0);
        if (r.x + r.width > W) r.width = std::max(std::min(r.width, W), 0);
      }
      if (r.y + r.height > H) {
        r.y = std::max(H - r.height, 0);
        if (r.y + r.height > H) r.height = std::max(std::min(r.height, H), 0);
      }
    }
    BlenderUtils::GenRotationMap(0.f, static_cast<float>(CV_PI / 2), 0.f, cv::Size(W, H), rot_map_pos_);
    BlenderUtils::GenRotationMap(0.f, static_cast<float>(-CV_PI / 2), 0.f, cv::Size(W, H), rot_map_neg_);
  }
  GcEach(n, [&](int i) {
    if (full) {
      // Inverted start values: if no map entry lands on a set mask pixel, kmax stays below kmin
      // and the frame takes the release branch.
      int kmin = 100000, jmin = 100000, kmax = 0, jmax = 0;
      const cv::Mat& m = rmasks[i];
      for (int j = 0; j < rot_map_pos_.rows; ++j) {
        const cv::Vec2f* row = rot_map_pos_.ptr<cv::Vec2f>(j);
        for (int k = 0; k < rot_map_pos_.cols; ++k) {
          const int u = static_cast<int>(row[k][0] - rcorners[i].x + 0.5f);
          const int v = static_cast<int>(row[k][1] - rcorners[i].y + 0.5f);
          if (u < 0 || v < 0 || u >= m.cols || v >= m.rows || m.at<uchar>(v, u) == 0) continue;
          kmin = std::min(kmin, k);
          kmax = std::max(kmax, k);
          jmin = std::min(jmin, j);
          jmax = std::max(jmax, j);
        }
      }
      if (kmax > kmin && jmax > jmin) {
        const cv::Rect box(kmin, jmin, kmax - kmin + 1, jmax - jmin + 1);
        // Worked out before the mask is remapped, so that mask and image use the same value. Both
        // remaps also need the old corner, which is why rcorners[i] is replaced last.
        const int border = rmasks[i].cols == rot_map_pos_.cols ? 1 : 0;
        BlenderUtils::RemapOnPano(rmasks[i], rot_map_pos_(box), rcorners[i], border, cv::BORDER_CONSTANT);
        BlenderUtils::RemapOnPano(layers[0][i], rot_map_pos_(box), rcorners[i], border, cv::BORDER_REFLECT);
        rcorners[i] = box.tl();
      } else {
        rcorners[i] = cv::Point(0, 0);
        layers[0][i].release();
        rmasks[i].release();
      }
    }
    layers[0][i].convertTo(layers[0][i], CV_32F);
    GcEach(4, [&](int k) { layers[k + 1][i] = cv::Mat::zeros(layers[0][i].size(), layers[0][i].type()); });
  });
  const auto t1 = Clock::now();
  BlenderUtils::Calcu4DirGrad(rmasks, layers);
  std::vector<cv::Mat> mlp_in(5);
  GcEach(5, [&](int k) { BlenderUtils::InnerTemplateBlend(layers[k], rmasks, rcorners, mlp_in[k]); });
  if (full) {
    const int w0 = mlp_in[0].cols;
    const int d = cv::getOptimalDFTSize(static_cast<int>((w0 * 1.2 + 1) * 0.5));
    // Half of the added width as a fraction of w0. For w0 = 384, d is the optimal DFT size for
    // 230, which is 240; the target width is 480 and r = 96 * 0.5 / 384 = 0.125, or 48 columns.
    const float r = static_cast<float>(2 * d - w0) * 0.5f / static_cast<float>(w0);
    for (cv::Mat& m : mlp_in) BlenderUtils::ExtendImage(m, m, r);
    GcEach(mlp_in[0].rows, [&](int y) {
      // Done after the widening, so the cleared columns are the outermost ones of the extended
      // layers.
      mlp_in[3].at<cv::Vec3f>(y, 0) = cv::Vec3f(0, 0, 0);
      if (mlp_in[1].cols > 1) mlp_in[1].at<cv::Vec3f>(y, mlp_in[1].cols - 1) = cv::Vec3f(0, 0, 0);
    });
  }
  cv::Mat comp;
  BlenderUtils::MLPBlender(mlp_in, comp);
  if (full) BlenderUtils::FuseLeftAndRightSide32F(comp);
  const auto t2 = Clock::now();
  if (full) {
    BlenderUtils::CalcuGainedImages(rcorners, layers[0], rmasks, comp, images_, gains_, rot_map_neg_, gain_rois_);
  } else {
    BlenderUtils::CalcuGainedImages(rcorners, layers[0], rmasks, comp, images_, gains_, cv::noArray(), {});
  }
  const auto t3 = Clock::now();
  crv::LLogMessage("gain_compensation", "MLPCompensatorRGBX", __LINE__, crv::kInfo)
      << "MLPCompensatorRGBX" << " total:" << GcMs(t0, t3) << ", prepare_inputs:" << GcMs(t0, t1)
      << ", MLPBlender:" << GcMs(t1, t2) << ", CalcuGainedImages:" << GcMs(t2, t3);
  return vxc::aError(vxc::kOk, "", "vxc");
}

}  // namespace elasticflow
}  // namespace vxc
