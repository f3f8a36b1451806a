/*
 * Does the pixel work behind the panorama blend: rotation tables and remapping on a sphere image,
 * masked blurs, Laplacian levels, gain correction of frames against a reference panorama, and a
 * merge from gradients. Calcu4DirGrad and MLPBlender use the same order of five layers: the image,
 * then its differences to the right, below, left and above. The functions keep no state between
 * calls and hand results back through reference arguments, several of which are inputs as well.
 * Rows are spread over TBB threads where they do not depend on each other; the masked blur feeds
 * on its own output and therefore runs serially.
 */
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "elastic_flow_stitch/blend/blend_common.h"
#include "flow/mlp.h"
#include "llog/llog.h"

namespace vxc {
namespace elasticflow {

namespace {

constexpr float kBuPi = 3.1415927f;
constexpr float kBuTwoPi = 6.2831855f;

// Returns only after body has run for 0 .. n-1, in no fixed order and on several threads at once.
// A body may therefore write only what belongs to its own index. With n == 0 the range is empty
// and body is not called.
template <typename Body>
void BuRows(int n, const Body& body) {
  tbb::parallel_for(tbb::blocked_range<int>(0, n), [&](const tbb::blocked_range<int>& r) {
    for (int i = r.begin(); i < r.end(); ++i) body(i);
  });
}

}  // namespace

// Multiplies the turns about x, y and z in that order, so R applied to a column vector turns it
// about z first. The three matrices have the positive sine above the diagonal. R comes out as a
// 3x3 float matrix, which GenRotationMap reads as nine floats in a row.
void BlenderUtils::GenRotMat(float a, float b, float c, cv::Mat& R) {
  const float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c),
              sc = std::sin(c);
  const cv::Mat rx = (cv::Mat_<float>(3, 3) << 1, 0, 0, 0, ca, sa, 0, -sa, ca);
  const cv::Mat ry = (cv::Mat_<float>(3, 3) << cb, 0, sb, 0, 1, 0, -sb, 0, cb);
  const cv::Mat rz = (cv::Mat_<float>(3, 3) << cc, sc, 0, -sc, cc, 0, 0, 0, 1);
  R = (rx * ry) * rz;
}

// Builds a lookup table for turning a sphere image: each output pixel becomes a direction, R
// rotates it, and the rotated direction is turned back into a column and a row of the source. For
// W = 8 and zero angles, column 2 gives phi = pi/2, comes back as ph = pi/2, and lands on column 2
// again.
void BlenderUtils::GenRotationMap(float a, float b, float c, cv::Size size, cv::Mat& map) {
  map = cv::Mat::zeros(size, CV_32FC2);
  cv::Mat R;
  GenRotMat(a, b, c, R);
  const float* r = R.ptr<float>();
  const int W = size.width, H = size.height;
  BuRows(H, [&](int i) {
    cv::Vec2f* row = map.ptr<cv::Vec2f>(i);
    const float theta = static_cast<float>(i) * kBuPi / static_cast<float>(H);
    for (int k = 0; k < W; ++k) {
      const float phi = static_cast<float>(k) * kBuTwoPi / static_cast<float>(W);
      const float vx = std::sin(theta) * std::cos(phi), vy = std::sin(theta) * std::sin(phi), vz = std::cos(theta);
      const float px = r[0] * vx + r[1] * vy + r[2] * vz;
      const float py = r[3] * vx + r[4] * vy + r[5] * vz;
      const float pz = r[6] * vx + r[7] * vy + r[8] * vz;
      // The small constant added under the roots below keeps the divisions finite at the poles.
      // There px and py are 0, the quotient is 0 and ph becomes pi/2, an arbitrary but valid
      // column.
      const float rho2 = px * px + py * py;
      const float th = std::acos(pz / std::sqrt(pz * pz + rho2 + 1e-10f));
      float ph = std::acos(px / std::sqrt(rho2 + 1e-10f));
      // acos covers only 0 .. pi, so the sign of py decides which half of the turn the direction
      // lies in.
      if (py < 0) ph = kBuTwoPi - ph;
      // ph * W / (2 pi) can reach W itself, one past the last column. Whoever samples with this
      // table needs a wrapped border column there, which RemapOnPano adds when border is at least
      // 1.
      row[k][0] = std::min(static_cast<float>(W), ph * static_cast<float>(W) / kBuPi * 0.5f);
      row[k][1] = std::min(static_cast<float>(H - 1), th * static_cast<float>(H - 1) / kBuPi);
    }
  });
}

// Samples a cut-out of the panorama with a map given in panorama coordinates. The offset is the
// cut-out's top left and is taken off first, then the border is added because padding moved the
// pixels right. Map column 105 with offset 100 and border 1 reads padded column 6. The shifted map
// is a separate matrix, so the caller's map can be a view shared by several frames. The result has
// the map's size, not the old size of pano.
void BlenderUtils::RemapOnPano(cv::Mat& pano, const cv::Mat& map, const cv::Point& offset, int border,
                               int border_mode) {
  if (border > 0) cv::copyMakeBorder(pano, pano, 0, 0, border, border, cv::BORDER_WRAP);
  cv::Mat m(map.size(), map.type());
  BuRows(map.rows, [&](int y) {
    const cv::Vec2f* in = map.ptr<cv::Vec2f>(y);
    cv::Vec2f* out = m.ptr<cv::Vec2f>(y);
    for (int x = 0; x < map.cols; ++x) {
      out[x][0] = in[x][0] - static_cast<float>(offset.x) + static_cast<float>(border);
      out[x][1] = in[x][1] - static_cast<float>(offset.y);
    }
  });
  cv::Mat result;
  cv::remap(pano, result, m, cv::noArray(), cv::INTER_LINEAR, border_mode, cv::Scalar(0));
  pano = result;
}

// Puts a copy of the right end in front and a copy of the left end behind, so that filters can run
// across the seam of a full turn. 100 columns at ratio 0.1 give e = 10 and 120 columns. e must not
// exceed the width, or the column ranges fall outside src. The image is built apart and assigned
// last, so dst may be the same matrix as src.
void BlenderUtils::ExtendImage(const cv::Mat& src, cv::Mat& dst, float ratio) {
  const int e = cvRound(static_cast<float>(src.cols) * ratio);
  cv::Mat out(src.rows, src.cols + 2 * e, src.type());
  src.copyTo(out.colRange(e, e + src.cols));
  if (e > 0) {
    src.colRange(0, e).copyTo(out.colRange(e + src.cols, out.cols));
    src.colRange(src.cols - e, src.cols).copyTo(out.colRange(0, e));
  }
  dst = out;
}

// Folds the side strips of a widened panorama back into its 2:1 centre. The strip right of the
// centre shows what the centre's left end shows, and the other way round. Both are mixed in with
// weights that fall to about one half at the seam, so the two ends meet. For 100 rows and 220
// columns c is 10: centre column 0 keeps weight 0.5, column 5 keeps 0.75 and column 199 keeps
// 0.55. Needs float pixels with at least three channels and a width of at least twice the height.
void BlenderUtils::FuseLeftAndRightSide32F(cv::Mat& img) {
  const int r = img.rows;
  const int a = img.cols - 2 * r;
  const int c = a / 2;
  const cv::Mat left = img.colRange(0, std::max(c, 0)).clone();
  const cv::Mat right = img.colRange(img.cols - std::max(c, 0), img.cols).clone();
  cv::Mat centre = img.colRange(std::max(c, 0), std::max(c, 0) + 2 * r).clone();
  if (r > 0 && a >= 2) {
    const int cn = img.channels();
    for (int y = 0; y < r; ++y) {
      float* C = centre.ptr<float>(y);
      const float* Q = right.ptr<float>(y);
      const float* L = left.ptr<float>(y);
      for (int j = 0; j < c; ++j) {
        const float w = static_cast<float>(j) / static_cast<float>(2 * c) + 0.5f;
        for (int ch = 0; ch < 3; ++ch) C[j * cn + ch] = w * C[j * cn + ch] + (1 - w) * Q[j * cn + ch];
      }
      for (int n = 0; n < c; ++n) {
        const float w = 1.f - static_cast<float>(n) / static_cast<float>(2 * c);
        const int col = 2 * r - c + n;
        for (int ch = 0; ch < 3; ++ch) C[col * cn + ch] = w * C[col * cn + ch] + (1 - w) * L[n * cn + ch];
      }
    }
  }
  img = centre.clone();
}

// Replaces a pixel by the mean of the masked pixels in a k x k window, cut at the image edges. The
// pass works in place: a window sees the already averaged values of earlier pixels, so the
// row-by-row order is part of the result and the loops cannot be split over threads. Pixels
// outside the mask are written too; a pixel with no masked neighbour keeps its value. dst and mask
// are walked as one block, so both must be continuous and of equal size.
void BlenderUtils::BlurBGRWithMask(const cv::Mat& src, const cv::Mat& mask, cv::Mat& dst, int k) {
  if (dst.data != src.data) src.copyTo(dst);
  if (src.rows == 0 || src.cols == 0 || k <= 0) return;
  const int rows = dst.rows, cols = dst.cols, cn = dst.channels();
  float* d = dst.ptr<float>();
  const uchar* m = mask.ptr<uchar>();
  // The window starts (k - 1) / 2 before the pixel, truncated toward zero:
  // for an even k the half pixel moves it back only once the difference is
  // positive.
  const double half = (k - 1) / 2.0;
  for (int r = 0; r < rows; ++r) {
    for (int x = 0; x < cols; ++x) {
      // For k = 5, half is 2 and row 7 starts at 5. For k = 4, half is 1.5: row 0 gives -1.5 and
      // starts at -1, row 5 gives 3.5 and starts at 3.
      const int r0 = static_cast<int>(r - half), x0 = static_cast<int>(x - half);
      int count = 0;
      float s0 = 0, s1 = 0, s2 = 0;
      for (int yy = std::max(r0, 0); yy < std::min(r0 + k, rows); ++yy) {
        for (int xx = std::max(x0, 0); xx < std::min(x0 + k, cols); ++xx) {
          if (m[yy * cols + xx] == 0) continue;
          const float* p = d + (static_cast<size_t>(yy) * cols + xx) * cn;
          s0 += p[0];
          s1 += p[1];
          s2 += p[2];
          ++count;
        }
      }
      if (count > 0) {
        float* p = d + (static_cast<size_t>(r) * cols + x) * cn;
        p[0] = s0 / count;
        p[1] = s1 / count;
        p[2] = s2 / count;
      }
    }
  }
}

// Blurs an image that spans the full turn. Half a window of columns from the opposite end is
// joined to either side, two columns for a width of 5, so windows at the seam average over true
// neighbours. Only the middle is copied back. The height in ksize is not read.
void BlenderUtils::ExtendBlur(const cv::Size& ksize, cv::Mat& img, const cv::Mat& mask) {
  const int h = std::min(ksize.width / 2, img.cols);
  cv::Mat e, em;
  cv::hconcat(std::vector<cv::Mat>{img.colRange(img.cols - h, img.cols), img, img.colRange(0, h)}, e);
  cv::hconcat(std::vector<cv::Mat>{mask.colRange(mask.cols - h, mask.cols), mask, mask.colRange(0, h)}, em);
  BlurBGRWithMask(e, em, e, ksize.width);
  e.colRange(h, h + img.cols).copyTo(img);
}

// Grows a frame and its mask to a box whose corner offset and size are multiples of 2^bands, so it
// can be halved that many times without shifting against the target. The gap of three steps gives
// the coarse levels pixels around the frame. The image is filled by reflection, the mask with 0,
// so the filling itself carries no weight. out_tl and out_br count from the corner of dst_roi.
void BlenderUtils::SizeAdjust(cv::Mat& img, cv::Mat& mask, cv::Point tl, int bands, cv::Rect dst_roi,
                              cv::Point& out_tl, cv::Point& out_br) {
  const int step = 1 << bands;
  const int gap = 3 * step;
  cv::Point a(std::max(dst_roi.x, tl.x - gap), std::max(dst_roi.y, tl.y - gap));
  cv::Point b(std::min(dst_roi.br().x, tl.x + img.cols + gap), std::min(dst_roi.br().y, tl.y + img.rows + gap));
  a.x = dst_roi.x + ((a.x - dst_roi.x) >> bands << bands);
  a.y = dst_roi.y + ((a.y - dst_roi.y) >> bands << bands);
  int w = b.x - a.x, h = b.y - a.y;
  // With bands = 3 the step is 8: a width of 101 leaves 5 over and grows by 3 to 104, while 104
  // stays as it is through the outer modulo.
  w += (step - w % step) % step;
  h += (step - h % step) % step;
  b.x = a.x + w;
  b.y = a.y + h;
  // Rounding the size up can push the box past the right or bottom edge of dst_roi. It is moved
  // back whole, so its size stays a multiple of the step.
  const int dx = std::max(b.x - dst_roi.br().x, 0), dy = std::max(b.y - dst_roi.br().y, 0);
  a.x -= dx;
  b.x -= dx;
  a.y -= dy;
  b.y -= dy;
  const int top = tl.y - a.y, left = tl.x - a.x, bottom = b.y - tl.y - img.rows, right = b.x - tl.x - img.cols;
  cv::copyMakeBorder(img, img, top, bottom, left, right, cv::BORDER_REFLECT);
  cv::copyMakeBorder(mask, mask, top, bottom, left, right, cv::BORDER_CONSTANT, cv::Scalar(0));
  out_tl = a - dst_roi.tl();
  out_br = b - dst_roi.tl();
}

// Fills levels + 1 float layers: the differences between each level and its enlarged next level,
// and last the smallest level itself. Enlarging and adding from the last layer up gives the image
// back, provided the same linear resize is used. The differences need a signed type, hence CV_32F
// even for 8-bit input. Sizes are halved rounding up, such as 5, 3, 2.
void BlenderUtils::CreateLaplacePyr(cv::Mat img, int levels, std::vector<cv::Mat>& pyr) {
  pyr.resize(static_cast<size_t>(levels) + 1);
  if (levels == 0) {
    img.convertTo(pyr[0], CV_32F);
    return;
  }
  std::vector<cv::Mat> g(static_cast<size_t>(levels) + 1);
  g[0] = img;
  for (int i = 0; i < levels; ++i) {
    cv::Mat blurred;
    cv::blur(g[i], blurred, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    cv::resize(blurred, g[i + 1], cv::Size((g[i].cols + 1) / 2, (g[i].rows + 1) / 2), 0, 0, cv::INTER_LINEAR);
  }
  for (int i = 0; i < levels; ++i) {
    cv::Mat up;
    cv::resize(g[i + 1], up, g[i].size(), 0, 0, cv::INTER_LINEAR);
    cv::subtract(g[i], up, pyr[i], cv::noArray(), CV_32F);
  }
  g[levels].convertTo(pyr[levels], CV_32F);
}

// Matches the colours of each frame to the panorama. The gain per pixel is (pano + f) / (frame +
// f), limited to 0.7 .. 1.3 and smoothed under the frame's mask. One-channel frames only get their
// gain stored in gains; other frames are rewritten in place. With f = 255, a panorama value of 100
// over a frame value of 60 gives 355 / 315 = 1.127, and (60 + 255) * 1.127 - 255 is 100 again. The
// same f has to be used for making and applying a gain.
void BlenderUtils::CalcuGainedImages(const std::vector<cv::Point>& corners, const std::vector<cv::Mat>& warped,
                                     std::vector<cv::Mat>& masks, const cv::Mat& pano, std::vector<cv::Mat>& images,
                                     std::vector<cv::Mat>& gains, cv::InputArray map,
                                     const std::vector<cv::Rect>& rois) {
  const int n = static_cast<int>(warped.size());
  if (images.empty()) return;
  const bool wide = images[0].type() == CV_16UC3;
  const float f = wide ? 16.f : 255.f;
  const bool single = images[0].channels() == 1;
  if (single) gains.resize(images.size());
  cv::Mat G;
  // The map is used only if there is one box for each frame; otherwise G stays empty and the gains
  // are not remapped.
  if (map.isMat() && static_cast<int>(rois.size()) == n) G = map.getMat();
  const bool full = n == 26 || n == 25 || n == 18;
  for (int i = 0; i < n; ++i) {
    if (warped[i].empty()) {
      // Unit gains in all three channels (Mat::ones would set only the
      // first), so the frame keeps its colours in the NV12 blend.
      if (single && !G.empty()) gains[i] = cv::Mat(rois[i].size(), CV_32FC3, cv::Scalar::all(1.0));
      continue;
    }
    const cv::Rect roi(corners[i], warped[i].size());
    cv::Mat num, den, gain;
    cv::add(pano(roi), cv::Scalar::all(f), num, cv::noArray(), CV_32FC3);
    cv::add(warped[i], cv::Scalar::all(f), den, cv::noArray(), CV_32FC3);
    cv::divide(num, den, gain);
    cv::min(gain, 1.3, gain);
    cv::max(gain, 0.7, gain);
    cv::medianBlur(gain, gain, 5);
    if (full) {
      const bool middle = (n == 26 && i >= 10 && i <= 17) || (n == 25 && i >= 10 && i <= 16) ||
                          (n == 18 && i >= 8 && i <= 12);
      const int k = middle ? 3 : 5;
      // A gain as wide as the panorama closes on itself, so it is blurred across its two ends.
      if (gain.cols == pano.cols) {
        ExtendBlur(cv::Size(k, k), gain, masks[i]);
      } else {
        BlurBGRWithMask(gain, masks[i], gain, k);
      }
      if (!G.empty()) RemapOnPano(gain, G(rois[i]), corners[i], gain.cols == G.cols ? 1 : 0, cv::BORDER_REFLECT);
    } else {
      // This widens the caller's mask itself by one pixel, not a copy.
      cv::dilate(masks[i], masks[i], cv::Mat::ones(3, 3, CV_8U));
      BlurBGRWithMask(gain, masks[i], gain, 9);
    }
    if (single) {
      gains[i] = gain;
      continue;
    }
    cv::Mat& img = images[i];
    // The gain was made at the size of the warped frame, which may differ from the output frame.
    cv::resize(gain, gain, img.size(), 0, 0, cv::INTER_LINEAR);
    const int cn = img.channels();
    BuRows(img.rows, [&](int y) {
      const cv::Vec3f* g = gain.ptr<cv::Vec3f>(y);
      if (wide) {
        ushort* p = img.ptr<ushort>(y);
        for (int x = 0; x < img.cols; ++x, p += cn) {
          for (int c = 0; c < 3; ++c) p[c] = cv::saturate_cast<ushort>(cvRound((p[c] + 16.f) * g[x][0] - 16.f));
        }
      } else {
        uchar* p = img.ptr<uchar>(y);
        for (int x = 0; x < img.cols; ++x, p += cn) {
          for (int c = 0; c < 3; ++c) p[c] = cv::saturate_cast<uchar>(cvRound((p[c] + 255.f) * g[x][c] - 255.f));
        }
      }
    });
  }
}

// Rebuilds an image from its five layers, one channel at a time, and cuts the result back to the
// input size. Layers with one channel that need no padding are used without a copy, so the edge
// clearing below then writes into the caller's matrices.
vxc::aError BlenderUtils::MLPBlender(std::vector<cv::Mat>& mlp_in, cv::Mat& out) {
  if (mlp_in.size() != 5) {
    crv::LLogMessage("blender_utils", "MLPBlender", __LINE__, crv::kError) << "vxc: MLPBlender: mlp_in.size() != 5";
    return vxc::aError(vxc::kInvalidParam, "mlp_in.size() != 5", "vxc");
  }
  const int cn = mlp_in[0].channels();
  if (cn == 0 || cn == 4) {
    crv::LLogMessage("blender_utils", "MLPBlender", __LINE__, crv::kError)
        << "vxc: MLPBlender: 0 == input_cns || 4 == input_cns";
    return vxc::aError(vxc::kInvalidParam, "0 == input_cns || 4 == input_cns", "vxc");
  }
  const int rows = mlp_in[0].rows, cols = mlp_in[0].cols;
  const int add_rows = rows & 1;
  // The padded width is twice a size that the DFT handles quickly. For 101 columns the half is 51,
  // the next fast size is 54, and 108 - 101 = 7 columns are added.
  const int add_cols = 2 * cv::getOptimalDFTSize((cols + 1) / 2) - cols;
  std::vector<cv::Mat> in = mlp_in;
  if (add_rows || add_cols) {
    BuRows(5, [&](int k) {
      cv::Mat e;
      cv::copyMakeBorder(mlp_in[k], e, 0, add_rows, 0, add_cols, cv::BORDER_CONSTANT, cv::Scalar::all(0));
      in[k] = e;
    });
  }
  std::vector<std::vector<cv::Mat>> sets(static_cast<size_t>(cn));
  if (cn > 1) {
    for (int k = 0; k < 5; ++k) {
      std::vector<cv::Mat> planes;
      cv::split(in[k], planes);
      for (int j = 0; j < cn; ++j) sets[j].push_back(planes[j]);
    }
  } else {
    sets[0] = in;
  }
  std::vector<cv::Mat> results(static_cast<size_t>(cn));
  double m = 0;
  for (int j = 0; j < cn; ++j) {
    std::vector<cv::Mat>& set = sets[j];
    // A pixel on the rim has no neighbour on that side, so the matching difference must be 0:
    // below in the last row, above in row 0, right in the last column, left in column 0.
    set[2].row(set[2].rows - 1).setTo(0);
    set[4].row(0).setTo(0);
    set[1].col(set[1].cols - 1).setTo(0);
    set[3].col(0).setTo(0);
    vxc::MLP mlp;
    mlp.rebuild(set, results[j]);
    double lo = 0;
    if (!results[j].empty()) cv::minMaxLoc(results[j], &lo);
    // m starts at 0 and so only records negative minima. The same amount is then added to the
    // channels, which lifts the result to 0 without changing the distances between them. Minima of
    // -3, 2 and 0.5 raise the image by 3.
    m = std::min(m, lo);
  }
  cv::Mat merged;
  if (cn > 1) {
    cv::merge(results, merged);
  } else {
    merged = results[0].clone();
  }
  // This is a view into the padded image, so out may have a row step longer than its width.
  if (add_rows || add_cols) merged = merged(cv::Rect(0, 0, cols, rows));
  cv::subtract(merged, cv::Scalar(m, m, m, 0), merged);
  out = merged;
  return vxc::aError(vxc::kOk, "", "vxc");
}

// Writes the differences of layers[0] into layers 1 to 4. The outer vectors are copies, but the
// matrices share their pixels with the caller's, which is how the results get out; they must be
// allocated beforehand. Values where the mask is 0, or where no neighbour exists, are left as they
// were. For a row 5, 8, 6 the right differences start 3, -2 and the left ones are 3, -2 from the
// second pixel on.
void BlenderUtils::Calcu4DirGrad(const std::vector<cv::Mat>& masks, std::vector<std::vector<cv::Mat>> layers) {
  const int n = static_cast<int>(layers[0].size());
  const bool wrap18 = n == 18;
  BuRows(n, [&](int i) {
    const cv::Mat& src = layers[0][i];
    if (src.empty()) return;
    // These three frames of an 18-frame set take the first and last columns as neighbours.
    const bool wrap = wrap18 && (i == 0 || i == 8 || i == 13) && src.cols > 1;
    const int cols = src.cols;
    BuRows(src.rows, [&](int y) {
      const cv::Vec3f* p = src.ptr<cv::Vec3f>(y);
      const cv::Vec3f* below = y + 1 < src.rows ? src.ptr<cv::Vec3f>(y + 1) : nullptr;
      const cv::Vec3f* above = y > 0 ? src.ptr<cv::Vec3f>(y - 1) : nullptr;
      const uchar* m = masks[i].ptr<uchar>(y);
      cv::Vec3f* l1 = layers[1][i].ptr<cv::Vec3f>(y);
      cv::Vec3f* l2 = layers[2][i].ptr<cv::Vec3f>(y);
      cv::Vec3f* l3 = layers[3][i].ptr<cv::Vec3f>(y);
      cv::Vec3f* l4 = layers[4][i].ptr<cv::Vec3f>(y);
      for (int x = 0; x < cols; ++x) {
        if (m[x] == 0) continue;
        if (x + 1 < cols) l1[x] = p[x + 1] - p[x];
        else if (wrap) l1[x] = p[0] - p[x];
        if (below) l2[x] = below[x] - p[x];
        if (x > 0) l3[x] = p[x] - p[x - 1];
        else if (wrap) l3[x] = p[x] - p[cols - 1];
        if (above) l4[x] = p[x] - above[x];
      }
    });
  });
}

// Averages the frames that cover a pixel, weighted by mask / 255. A value of 100 at full weight
// and 40 at half weight give 120 / 1.5 = 80. Pixels without cover stay 0. The pixels are read as
// three floats.
void BlenderUtils::InnerTemplateBlend(std::vector<cv::Mat>& images, std::vector<cv::Mat>& masks,
                                      std::vector<cv::Point>& corners, cv::Mat& dst) {
  std::vector<cv::Size> sizes;
  for (const cv::Mat& m : images) sizes.push_back(m.size());
  cv::Rect extent;
  {
    cv::Point tl(INT_MAX, INT_MAX), br(INT_MIN, INT_MIN);
    for (size_t i = 0; i < images.size(); ++i) {
      tl.x = std::min(tl.x, corners[i].x);
      tl.y = std::min(tl.y, corners[i].y);
      br.x = std::max(br.x, corners[i].x + sizes[i].width);
      br.y = std::max(br.y, corners[i].y + sizes[i].height);
    }
    extent = cv::Rect(tl, br);
  }
  const int width = extent.width;
  // With 18 frames the height comes from the width as 2:1 and not from the frames' extent.
  const int height = images.size() == 18 ? static_cast<int>(static_cast<float>(width) * 0.5f + 0.5f) : extent.height;
  dst.create(height, width, images[0].type());
  dst.setTo(cv::Scalar::all(0));
  BuRows(height, [&](int y) {
    cv::Vec3f* out = dst.ptr<cv::Vec3f>(y);
    for (int x = 0; x < width; ++x) {
      cv::Vec3f acc(0, 0, 0);
      float sum = 0;
      for (size_t j = 0; j < images.size(); ++j) {
        if (images[j].empty()) continue;
        const int lx = x - corners[j].x, ly = y - corners[j].y;
        if (lx < 0 || ly < 0 || lx >= sizes[j].width || ly >= sizes[j].height) continue;
        const float w = masks[j].at<uchar>(ly, lx) / 255.f;
        if (w <= 0) continue;
        acc += images[j].at<cv::Vec3f>(ly, lx) * w;
        sum += w;
      }
      if (sum > 0) out[x] = acc / sum;
    }
  });
}

}  // namespace elasticflow
}  // namespace vxc
