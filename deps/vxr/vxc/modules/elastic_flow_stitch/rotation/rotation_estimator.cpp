/*
 * Estimates one rotation per image of a fixed multi-camera layout from ORB matches between
 * overlapping images. SetParams turns a layout template into pixel rectangles for a list of image
 * pairs, extractSide finds keypoints in them, and pairStep matches, filters and appends the
 * survivors to pair_matches_. CalcRs then refines the rotations by Levenberg-Marquardt over the
 * shared vector cam_params_, which the error and Jacobian methods read directly. CalcRotation runs
 * this on a complete set of frames, while Feed4CalcRotation takes frames one at a time in index
 * order and solves when the last one arrives. Keypoint positions are kept in unscaled units, that
 * is frame pixels divided by scale_.x.
 */
#include "elastic_flow_stitch/rotation/rotation_estimator.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/calib3d/calib3d_c.h>
#include <opencv2/core/core_c.h>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <exception>
#include <sstream>

#include "llog/llog.h"

namespace vxc {
namespace elasticflow {

namespace {

using Rf = std::vector<float>;
// Rectangles are x, y, width, height as fractions of the frame, so kRight starts at half the width
// and is half a frame wide.
const Rf kFull{0.f, 0.f, 1.f, 1.f}, kLeft{0.f, 0.f, 0.5f, 1.f}, kRight{0.5f, 0.f, 0.5f, 1.f},
    kTop{0.f, 0.f, 1.f, 0.5f}, kBottom{0.f, 0.5f, 1.f, 0.5f};

// Appends pairs "a-b" that share one pair of rectangles.
void reAdd(LayoutTemplate& t, const Rf& ra, const Rf& rb, std::initializer_list<std::pair<int, int>> pairs) {
  for (const auto& p : pairs) {
    // The three lists must grow together: index i of pairs, rects_a and rects_b describes one
    // pair, and later code reads them with a common index.
    t.pairs.push_back(p);
    t.rects_a.push_back(ra);
    t.rects_b.push_back(rb);
  }
}

// Links neighbours from first to last inclusive: 0, 4, false gives 0-1, 1-2, 2-3, 3-4. With close,
// last-first is added, and last then takes the role of image a with rectangle ra.
void reRing(LayoutTemplate& t, const Rf& ra, const Rf& rb, int first, int last, bool close) {
  for (int i = first; i < last; ++i) reAdd(t, ra, rb, {{i, i + 1}});
  if (close) reAdd(t, ra, rb, {{last, first}});
}

void reLog(const char* function, const std::string& text) {
  crv::LLogMessage("rotation_estimator", function, __LINE__, crv::kInfo) << text;
}

// Guards the frame(rect) crops, which throw when the rectangle leaves the image. Edges that touch
// the border are accepted, and so are rectangles of zero size.
bool reRectInside(const cv::Rect& r, int cols, int rows) {
  return r.x >= 0 && r.width >= 0 && r.x + r.width <= cols && r.y >= 0 && r.height >= 0 && r.y + r.height <= rows;
}

// Milliseconds with the fraction kept, counted in whole microseconds: 1500 us gives 1.5.
double reMs(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(b - a).count()) / 1000.0;
}

}  // namespace

// Builds the layout templates once, as fractions, so that they do not depend on the frame size.
// The thresholds set here are those for nine images; SetParams overrides some of them for the
// other counts.
RsEstimator::RsEstimator(const int& num_images, const float& focal, const float& ppx, const float& ppy)
    : focals_{focal},
      ppx_(ppx),
      ppy_(ppy),
      aspect_(1.f),
      num_images_(num_images),
      layout_mode_(9),
      use_homography_(false),
      wave_correct_(false),
      estimate_passes_(1),
      imgs_count_(0),
      orb_features_(500),
      min_matches_(15),
      grid_orb_(false),
      num_points_(0),
      refine_focal_(false),
      refine_ppx_(false),
      refine_ppy_(false),
      refine_aspect_(false),
      refine_rot_(true),
      num_focals_(1),
      fixed_cam_(4),
      robust_thresh_(0),
      scale_(1.f, 1.f) {
  LayoutTemplate& l9 = layout_9_;
  // The nine images form a 3 x 3 grid numbered in a serpentine: 0 1 2, below it 5 4 3, below that
  // 6 7 8. The middle row runs backwards, so there the left half of 3 meets the right half of 4.
  // The twelve pairs are the grid's side-by-side and stacked neighbours.
  reAdd(l9, kRight, kLeft, {{0, 1}});
  reAdd(l9, kBottom, kTop, {{0, 5}});
  reAdd(l9, kRight, kLeft, {{1, 2}});
  reAdd(l9, kBottom, kTop, {{1, 4}, {2, 3}});
  reAdd(l9, kLeft, kRight, {{3, 4}});
  reAdd(l9, kBottom, kTop, {{3, 8}});
  reAdd(l9, kLeft, kRight, {{4, 5}});
  reAdd(l9, kBottom, kTop, {{4, 7}, {5, 6}});
  reAdd(l9, kRight, kLeft, {{6, 7}, {7, 8}});
  // Mode 1009 keeps the nine-image pairs but searches whole frames; the search is narrowed by the
  // overlap mask of extractSide instead, when rotations are given. The sizes must equal the pair
  // count, since the rectangles are read by pair index.
  rects_a_9_1009_.assign(l9.pairs.size(), kFull);
  rects_b_9_1009_.assign(l9.pairs.size(), kFull);

  // Five and seven images are open chains, each image's right half meeting the next one's left
  // half. They are not closed because the last image has no link back to the first.
  reRing(layout_5_, kRight, kLeft, 0, 4, false);
  reRing(layout_7_, kRight, kLeft, 0, 6, false);

  // Both 18-image variants share three closed rings, 0-4, 5-12 and 13-17. They differ in which
  // images are linked across the rings and in the height of the bands used for that.
  for (LayoutTemplate* t : {&layout_18_, &layout_18_1018_}) {
    reAdd(*t, kFull, kFull, {{1, 0}, {0, 4}, {4, 3}, {3, 2}, {2, 1}});
    reAdd(*t, kRight, kLeft, {{10, 11}, {11, 12}, {12, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}});
    reAdd(*t, kFull, kFull, {{14, 13}, {13, 17}, {17, 16}, {16, 15}, {15, 14}});
  }
  reAdd(layout_18_, kBottom, kTop,
        {{14, 10}, {14, 11}, {14, 9}, {13, 11}, {13, 12}, {17, 12}, {17, 5}, {16, 6}, {16, 7}, {15, 8}, {15, 9}});
  reAdd(layout_18_, kTop, kBottom,
        {{1, 10}, {1, 11}, {1, 9}, {0, 11}, {0, 12}, {4, 12}, {4, 5}, {3, 6}, {3, 7}, {2, 8}, {2, 9}});
  reAdd(layout_18_1018_, {0.f, 0.4f, 1.f, 0.6f}, {0.f, 0.f, 1.f, 0.6f},
        {{14, 10}, {14, 11}, {14, 12}, {13, 5}, {13, 12}, {17, 6}, {17, 7}, {16, 8}, {16, 7}, {15, 10}, {15, 9}});
  reAdd(layout_18_1018_, kTop, {0.f, 0.35f, 1.f, 0.5f},
        {{1, 10}, {1, 11}, {1, 9}, {0, 11}, {0, 12}, {4, 12}, {4, 5}, {4, 6}, {3, 6}, {3, 7}, {3, 8}, {2, 8}, {2, 9}});

  // Three closed rings, 0-6, 7-16 and 17-23, with image 24 tied to each image of the last ring. In
  // the middle ring the left half of an image meets the right half of the next, the reverse of the
  // chains above.
  reRing(layout_25_, {0.f, 0.25f, 1.f, 0.75f}, {0.f, 0.25f, 1.f, 0.75f}, 0, 6, true);
  reRing(layout_25_, kLeft, kRight, 7, 16, true);
  reRing(layout_25_, {0.f, 0.f, 1.f, 0.7f}, {0.f, 0.f, 1.f, 0.7f}, 17, 23, true);
  reAdd(layout_25_, {0.f, 0.6f, 1.f, 0.4f}, {0.f, 0.f, 1.f, 0.4f},
        {{18, 14}, {18, 15}, {18, 16}, {19, 12}, {19, 13}, {19, 14}, {20, 11}, {20, 12}, {20, 13}, {21, 10},
         {21, 11}, {21, 12}, {22, 9}, {22, 10}, {23, 7}, {23, 8}, {23, 9}, {17, 16}, {17, 7}});
  reAdd(layout_25_, kTop, kBottom,
        {{0, 14}, {0, 15}, {0, 16}, {1, 13}, {1, 14}, {1, 15}, {2, 11}, {2, 12}, {2, 13}, {3, 9}, {3, 10},
         {3, 11}, {4, 8}, {4, 9}, {5, 7}, {5, 8}, {6, 16}, {6, 15}, {6, 7}});
  reAdd(layout_25_, kFull, kFull, {{24, 17}, {24, 18}, {24, 19}, {24, 20}, {24, 21}, {24, 22}, {24, 23}});

  // Three closed rings, 0-7, 8-17 and 18-25, joined through the middle one. The lower links use
  // just a fifth of the frame height.
  reRing(layout_26_, kFull, kFull, 0, 7, true);
  reRing(layout_26_, kLeft, kRight, 8, 17, true);
  reRing(layout_26_, kFull, kFull, 18, 25, true);
  reAdd(layout_26_, {0.f, 0.8f, 1.f, 0.2f}, {0.f, 0.f, 1.f, 0.2f},
        {{18, 17}, {18, 16}, {19, 16}, {19, 15}, {20, 14}, {21, 13}, {22, 12}, {22, 11}, {23, 11}, {23, 10},
         {24, 10}, {24, 9}, {25, 8}, {25, 17}});
  reAdd(layout_26_, kTop, kBottom,
        {{0, 8}, {0, 17}, {1, 16}, {1, 15}, {2, 15}, {2, 14}, {3, 13}, {4, 12}, {5, 11}, {5, 10}, {6, 10},
         {6, 9}, {7, 8}});

  // Twelve positions, 3 across by 4 down, as fractions of a pair's rectangle. SetFixedPoints turns
  // them into substitute matches.
  for (float x : {0.375f, 0.5f, 0.625f})
    for (float y : {0.33f, 0.44f, 0.55f, 0.66f}) fixed_points_.emplace_back(x, y);

  // Gives match_info_ valid pairs, but with zero-sized rectangles; SetParams must supply the frame
  // size before anything is extracted.
  useTemplate(layout_9_, 0, 0);
}

// Replaces match_info_ with the template scaled to pixels. Products are cut down to whole pixels,
// so a right half of a 1921 wide frame becomes x 960, width 960 and ends at 1920, inside the
// frame.
void RsEstimator::useTemplate(const LayoutTemplate& t, int width, int height) {
  MatchInfo m;
  m.pairs = t.pairs;
  auto conv = [&](const Rf& r) {
    return cv::Rect(static_cast<int>(r[0] * static_cast<float>(width)), static_cast<int>(r[1] * static_cast<float>(height)),
                    static_cast<int>(r[2] * static_cast<float>(width)), static_cast<int>(r[3] * static_cast<float>(height)));
  };
  for (const Rf& r : t.rects_a) m.rects_a.push_back(conv(r));
  for (const Rf& r : t.rects_b) m.rects_b.push_back(conv(r));
  match_info_ = m;
}

// Selects pairs, thresholds and the reference camera by image count. An unsupported count returns
// false and leaves match_info_ as it was, so callers must stop there.
bool RsEstimator::SetParams(int width, int height) {
  switch (num_images_) {
    case 5:
      useTemplate(layout_5_, width, height);
      // The middle of the chain is the reference: CalcJacobian leaves its derivatives at zero, so
      // its rotation stays put while the others move around it.
      fixed_cam_ = 2;
      min_matches_ = 12;
      grid_orb_ = true;
      return true;
    case 7:
      useTemplate(layout_7_, width, height);
      fixed_cam_ = 3;
      min_matches_ = 12;
      grid_orb_ = true;
      return true;
    case 9: {
      // Works on a copy, so switching to whole-frame rectangles does not alter the stored
      // template.
      LayoutTemplate t = layout_9_;
      if (layout_mode_ == 1009) {
        t.rects_a = rects_a_9_1009_;
        t.rects_b = rects_b_9_1009_;
      }
      useTemplate(t, width, height);
      fixed_cam_ = 4;
      return true;
    }
    case 18:
      if (layout_mode_ == 1018) {
        useTemplate(layout_18_1018_, width, height);
      } else if (layout_mode_ == 18) {
        useTemplate(layout_18_, width, height);
      }
      // No index equals -1, so each camera may move. The matches fix relative rotations only; a
      // rotation common to all cameras does not change the error.
      fixed_cam_ = -1;
      orb_features_ = 5000;
      min_matches_ = 25;
      return true;
    case 25:
    case 26:
      useTemplate(num_images_ == 25 ? layout_25_ : layout_26_, width, height);
      fixed_cam_ = -1;
      orb_features_ = 5000;
      min_matches_ = 25;
      return true;
    default:
      reLog("SetParams", "No match info of " + std::to_string(num_images_) + " images, rots not changed");
      return false;
  }
}

// ---------------------------------------------------------------------------
// Keypoints and matching

cv::Mat_<double> RsEstimator::GetH(cv::Mat ra, cv::Mat rb) { return GetH(ra, rb, K_); }

// Homography taking pixels of image a to pixels of image b: K^-1 and Ra lead from a pixel to a ray
// in the common frame, Rb^-1 and K lead back into b. All inputs are converted to double first,
// because cv::Mat products need equal types and the rotations are usually CV_32F.
cv::Mat_<double> RsEstimator::GetH(cv::Mat ra, cv::Mat rb, cv::Mat K) {
  cv::Mat a, b, k;
  ra.convertTo(a, CV_64F);
  rb.convertTo(b, CV_64F);
  K.convertTo(k, CV_64F);
  return cv::Mat_<double>(k * b.inv() * a * k.inv());
}

// Marks where the view of another camera falls in this one, so keypoints are searched only in the
// expected overlap. It works at 1/16 size for speed. mask_small_ and K_small_ are built on first
// use and then reused, so later frames must have the same size and focal length.
cv::Mat RsEstimator::GetOrbMask(cv::Mat r_other, cv::Mat r_this, int width, int height) {
  if (mask_small_.empty()) mask_small_ = cv::Mat::ones(height / 16, width / 16, CV_8U);
  if (K_small_.empty()) {
    // Gives the small image the same field of view as the full one. With focal 1000, a 1600 pixel
    // wide frame and scale 1, the tangent of the half angle is 0.8, the small half width is 50 and
    // f is 62.5, which is 1000 / 16.
    const int t = static_cast<int>(static_cast<float>(std::max(width, height)) / scale_.x);
    const float theta = std::atan(0.5f * static_cast<float>(t) / focals_[0]);
    const float f = (0.5f * static_cast<float>(std::max(width / 16, height / 16))) / std::tan(theta);
    K_small_ = cv::Mat_<double>::eye(3, 3);
    K_small_(0, 2) = width / 32;
    K_small_(1, 2) = height / 32;
    K_small_(0, 0) = f;
    K_small_(1, 1) = f;
  }
  // The argument order matters: the homography leads from the other image into this one, so
  // warping a filled mask draws the other image's outline here.
  const cv::Mat_<double> H = GetH(r_other, r_this, K_small_);
  cv::Mat mask;
  cv::warpPerspective(mask_small_, mask, H, mask_small_.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
  // Grows the area by 3 small pixels, about 48 frame pixels, on each side, leaving room for error
  // in the given rotations.
  cv::dilate(mask, mask, cv::Mat::ones(7, 7, CV_8U), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
             cv::morphologyDefaultBorderValue());
  cv::resize(mask, mask, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  mask.convertTo(mask, CV_8U, 255);
  return mask;
}

// Detects on a grey image reduced by factor and returns positions in unscaled units: divided by
// factor and scale, then moved by the crop origin x0, y0, which must already be unscaled. With
// factor 0.2, scale 1 and x0 960, a keypoint at 100 comes back as 1460. Row k of descriptors
// belongs to positions[k].
void RsEstimator::ExtraORB(const cv::Mat& image, const int& features, std::vector<cv::Point_<float>>& positions,
                           cv::Mat& descriptors, float factor, int x0, int y0, float scale, bool grid, int levels,
                           const cv::_InputArray& mask_in) {
  // Shares the caller's pixels at first; resize and cvtColor write to new buffers, so the caller's
  // image is not changed.
  cv::Mat work = image;
  if (factor != 1.f || image.channels() > 1) {
    if (factor != 1.f) cv::resize(image, work, cv::Size(), factor, factor, cv::INTER_LINEAR);
    if (work.channels() == 3) cv::cvtColor(work, work, cv::COLOR_BGR2GRAY);
    if (work.channels() == 4) cv::cvtColor(work, work, cv::COLOR_BGRA2GRAY);
  }
  // The border of 11 and the FAST threshold of 5 are below the library defaults of 31 and 20,
  // which brings in points near the edges and in weak texture. WTA_K of 2 is what makes plain
  // Hamming distance the right measure in the matchers.
  cv::Ptr<cv::ORB> orb = cv::ORB::create(features, 1.2f, levels, 11, 0, 2, cv::ORB::HARRIS_SCORE, 31, 5);
  std::vector<cv::KeyPoint> kps;
  descriptors.release();
  if (!grid) {
    // The mask follows the image when the image was reduced.
    cv::Mat mask = mask_in.getMat();
    if (!mask.empty() && mask.size() != work.size()) cv::resize(mask, mask, work.size(), 0, 0, cv::INTER_NEAREST);
    orb->detectAndCompute(work, mask, kps, descriptors);
  } else {
    // Runs the detector separately on 4 rows by 2 columns, each with the full feature budget, so
    // strong texture in one place cannot use up all points: 500 features may give up to 4000.
    // Keypoints and descriptors are appended in the same order to stay aligned. mask_in has no
    // effect in this mode.
    cv::Mat cell(work.size(), CV_8U);
    for (int i = 0; i < 4; ++i) {
      for (int side = 0; side < 2; ++side) {
        cell.setTo(0);
        const cv::Rect r(side ? work.cols / 2 : 0, work.rows * i / 4, work.cols / 2, work.rows / 4);
        cell(r & cv::Rect(0, 0, work.cols, work.rows)).setTo(255);
        std::vector<cv::KeyPoint> k;
        cv::Mat d;
        orb->detectAndCompute(work, cell, k, d);
        kps.insert(kps.end(), k.begin(), k.end());
        if (!d.empty()) descriptors.push_back(d);
      }
    }
  }
  positions.resize(kps.size());
  for (size_t k = 0; k < kps.size(); ++k)
    positions[k] = cv::Point_<float>(kps[k].pt.x / factor / scale + static_cast<float>(x0),
                                     kps[k].pt.y / factor / scale + static_cast<float>(y0));
}

// Keeps pairs that are each other's nearest neighbour and close enough in Hamming distance. With
// empty descriptors or fewer than 10 forward matches it returns early and leaves the outputs
// untouched, so callers pass in empty vectors.
void RsEstimator::BilateralMatch(const cv::Mat& da, const cv::Mat& db, const std::vector<cv::Point_<float>>& pa,
                                 const std::vector<cv::Point_<float>>& pb, std::vector<cv::Point_<float>>& out_a,
                                 std::vector<cv::Point_<float>>& out_b, const int& max_dist, const float& max_shift) {
  if (da.empty() || db.empty()) return;
  cv::BFMatcher matcher(cv::NORM_HAMMING, false);
  std::vector<cv::DMatch> fwd, bwd;
  matcher.match(da, db, fwd);
  matcher.match(db, da, bwd);
  const size_t n = fwd.size();
  if (n < 10) return;
  std::vector<int> dist(n);
  for (size_t k = 0; k < n; ++k) dist[k] = static_cast<int>(fwd[k].distance);
  std::sort(dist.begin(), dist.end());
  // Fewer than 51 matches: the limit is read at the last entry.
  size_t at = std::min<size_t>(50, n - 1);
  // These layouts take the limit from the best 1/64 of the matches instead of the 51st best: with
  // 640 matches that is entry 10, a stricter choice.
  if (layout_mode_ == 1018 || layout_mode_ == 1025 || layout_mode_ == 1026) at = n / 64;
  // The limit adapts upwards only: with max_dist 30, a sorted entry of 42 raises it to 42, while
  // an entry of 18 leaves it at 30. Hard image pairs thus still keep their best matches.
  const int limit = std::max(max_dist, dist[at]);
  out_a.clear();
  out_b.clear();
  for (const cv::DMatch& m : fwd) {
    const int q = m.queryIdx, t = m.trainIdx;
    if (t < 0 || static_cast<size_t>(t) >= bwd.size() || static_cast<size_t>(t) >= n) continue;
    // The mutual check: the best partner of t, searched backwards, must be q again. It removes
    // many-to-one matches, which a one-way search allows.
    if (bwd[static_cast<size_t>(t)].trainIdx != q || m.distance > static_cast<float>(limit)) continue;
    if (static_cast<size_t>(q) >= pa.size() || static_cast<size_t>(t) >= pb.size()) continue;
    // A max_shift of 0 switches the displacement test off; otherwise it applies to x and y
    // separately.
    if (max_shift != 0.f && (std::fabs(pa[q].x - pb[t].x) > max_shift || std::fabs(pa[q].y - pb[t].y) > max_shift))
      continue;
    out_a.push_back(pa[q]);
    out_b.push_back(pb[t]);
  }
}

// Like BilateralMatch, but also demands that the best neighbour clearly beats the second, which
// rejects repeated patterns where several candidates look alike.
void RsEstimator::BilateralKnnMatch(const cv::Mat& da, const cv::Mat& db, const std::vector<cv::Point_<float>>& pa,
                                    const std::vector<cv::Point_<float>>& pb, std::vector<cv::Point_<float>>& out_a,
                                    std::vector<cv::Point_<float>>& out_b, const float& max_shift,
                                    const float& ratio) {
  if (da.empty() || db.empty()) return;
  cv::BFMatcher matcher(cv::NORM_HAMMING, false);
  std::vector<std::vector<cv::DMatch>> fwd, bwd;
  matcher.knnMatch(da, db, fwd, 2);
  matcher.knnMatch(db, da, bwd, 2);
  const size_t n = fwd.size();
  if (n < 10) return;
  std::vector<int> best;
  for (const auto& l : fwd)
    if (!l.empty()) best.push_back(static_cast<int>(l[0].distance));
  if (best.empty()) return;
  std::sort(best.begin(), best.end());
  const int median = best[std::min(best.size() - 1, n / 2)];
  // The limit is the median best distance, but at least 30: a median of 25 gives 30, a median of
  // 40 stays 40.
  const int limit = median >= 31 ? median : 30;
  out_a.clear();
  out_b.clear();
  for (const auto& l : fwd) {
    if (l.size() < 2) continue;  // no second neighbour: no ratio test possible
    const cv::DMatch& b = l[0];
    const cv::DMatch& s = l[1];
    // A ratio of 0.3 means the best distance must be below 0.7 of the second: against 30, a best
    // of 20 passes and 22 fails. Two equal distances fail.
    if (!(b.distance < (1.f - ratio) * s.distance)) continue;
    if (b.trainIdx < 0 || static_cast<size_t>(b.trainIdx) >= n || static_cast<size_t>(b.trainIdx) >= bwd.size())
      continue;
    const auto& back = bwd[static_cast<size_t>(b.trainIdx)];
    if (back.empty() || back[0].trainIdx != b.queryIdx || b.distance > static_cast<float>(limit)) continue;
    const int q = b.queryIdx, t = b.trainIdx;
    if (static_cast<size_t>(q) >= pa.size() || static_cast<size_t>(t) >= pb.size()) continue;
    if (max_shift != 0.f && (std::fabs(pa[q].x - pb[t].x) > max_shift || std::fabs(pa[q].y - pb[t].y) > max_shift))
      continue;
    out_a.push_back(pa[q]);
    out_b.push_back(pb[t]);
  }
}

// Keeps the matches whose displacement is near the median in both axes, assuming neighbours differ
// by roughly one common shift. With x shifts 10, 11, 12 and 80 the median taken is 12, so a
// threshold of 36 drops the 80. Two matches or fewer cannot vote, so both lists are emptied and 0
// is returned.
int RsEstimator::ParallaxConsistency(std::vector<cv::Point_<float>>& a, std::vector<cv::Point_<float>>& b,
                                     float threshold) {
  const size_t n = std::min(a.size(), b.size());
  if (n <= 2) {
    a.clear();
    b.clear();
    return 0;
  }
  std::vector<float> dx(n), dy(n);
  for (size_t j = 0; j < n; ++j) {
    dx[j] = a[j].x - b[j].x;
    dy[j] = a[j].y - b[j].y;
  }
  // Sorting is done on copies because dx and dy must stay in match order for the test below.
  std::vector<float> sx = dx, sy = dy;
  std::sort(sx.begin(), sx.end());
  std::sort(sy.begin(), sy.end());
  const float mx = sx[n / 2], my = sy[n / 2];
  std::vector<cv::Point_<float>> ka, kb;
  for (size_t j = 0; j < n; ++j) {
    if (threshold > std::fabs(dx[j] - mx) && threshold > std::fabs(dy[j] - my)) {
      ka.push_back(a[j]);
      kb.push_back(b[j]);
    }
  }
  a = ka;
  b = kb;
  return static_cast<int>(a.size());
}

// Makes up matches for a pair that has too few real ones: grid points in image a and the places
// where the current rotations project them in image b. Their error is zero at those rotations, so
// they hold the pair near its starting relation instead of leaving it unconnected. Without a
// rotation entry for both images nothing is added and a and b end up empty.
void RsEstimator::SetFixedPoints(const std::vector<cv::Mat>& rots, std::vector<cv::Point_<float>>& a,
                                 std::vector<cv::Point_<float>>& b, const cv::Rect& rect, int ia, int ib) {
  a.clear();
  b.clear();
  if (ia < 0 || ib < 0 || static_cast<size_t>(ia) >= rots.size() || static_cast<size_t>(ib) >= rots.size()) return;
  // The camera matrix is filled just once, from the intrinsics held at that moment.
  if (K_.empty()) {
    K_ = cv::Mat_<double>::eye(3, 3);
    K_(0, 0) = focals_[0];
    K_(0, 2) = ppx_;
    K_(1, 1) = focals_[0] * aspect_;
    K_(1, 2) = ppy_;
  }
  const cv::Mat_<double> H = GetH(rots[static_cast<size_t>(ia)], rots[static_cast<size_t>(ib)]);
  const float s = scale_.x;
  for (const cv::Point_<float>& f : fixed_points_) {
    // From fraction to frame pixel to unscaled units, matching what ExtraORB returns: a rectangle
    // at x 960 of width 960 with fraction 0.5 and scale 1 gives 1440.
    const cv::Point_<float> p((f.x * rect.width + rect.x) / s, (f.y * rect.height + rect.y) / s);
    a.push_back(p);
    const double q0 = H(0, 0) * p.x + H(0, 1) * p.y + H(0, 2);
    const double q1 = H(1, 0) * p.x + H(1, 1) * p.y + H(1, 2);
    const double q2 = H(2, 0) * p.x + H(2, 1) * p.y + H(2, 2);
    b.emplace_back(static_cast<float>(q0 / q2), static_cast<float>(q1 / q2));
  }
  PairMatch m;
  m.idx_a = ia;
  m.idx_b = ib;
  m.count = static_cast<int>(fixed_points_.size());
  m.pts_a = a;
  m.pts_b = b;
  pair_matches_.push_back(std::move(m));
}

// Extracts the keypoints of one image of a pair, image a when first is set, and reports the
// distance limit for matching. The rotations are used solely for the overlap mask and may be
// missing, in which case the whole rectangle is searched.
void RsEstimator::extractSide(const cv::Mat& frame, const std::vector<cv::Mat>& rots, int pair, bool first,
                              std::vector<cv::Point_<float>>& kpts, cv::Mat& descs, int& dist_limit) {
  const int ia = match_info_.pairs[static_cast<size_t>(pair)].first;
  const int ib = match_info_.pairs[static_cast<size_t>(pair)].second;
  const int self = first ? ia : ib, other = first ? ib : ia;
  int levels = 16;
  dist_limit = 30;
  // Image 24 is in neither group, so its pairs keep 16 levels and the limit of 30. Pairs within
  // the outer rings get 3 levels and the stricter limit of 20; pairs between an outer and the
  // middle ring get 3 levels but keep 30.
  if (layout_mode_ == 1025) {
    auto outer = [](int k) { return (k >= 0 && k <= 6) || (k >= 17 && k <= 23); };
    auto middle = [](int k) { return k >= 7 && k <= 16; };
    if (outer(ia) && outer(ib)) {
      levels = 3;
      dist_limit = 20;
    } else if (middle(ia) != middle(ib)) {
      levels = 3;
    }
  }
  const cv::Rect rect = first ? match_info_.rects_a[static_cast<size_t>(pair)] : match_info_.rects_b[static_cast<size_t>(pair)];
  cv::Mat mask;
  if ((layout_mode_ == 1009 || layout_mode_ == 1018 || layout_mode_ == 1025) &&
      static_cast<size_t>(std::max(self, other)) < rots.size() && !rots[static_cast<size_t>(self)].empty() &&
      !rots[static_cast<size_t>(other)].empty()) {
    // The mask is computed for the whole frame and then cropped, so that it lines up with
    // frame(rect) below.
    mask = GetOrbMask(rots[static_cast<size_t>(other)], rots[static_cast<size_t>(self)], frame.cols, frame.rows)(rect);
  }
  const float s = scale_.x;
  // Full-size frames are searched at a fifth of their size, while frames already reduced by scale_
  // are searched as they are. ExtraORB undoes both factors in the positions.
  const float f = s == 1.f ? 0.2f : 1.0f;
  ExtraORB(frame(rect), orb_features_, kpts, descs, f, static_cast<int>(rect.x / s), static_cast<int>(rect.y / s), s,
           grid_orb_, levels, mask);
}

// Takes one pair from keypoints to an entry in pair_matches_. It can fail at three points: too few
// keypoints, too few matches, or too few survivors of the filter. Five and seven images then get
// fixed points, since a chain breaks apart at one missing link; other layouts drop the pair and
// rely on the remaining links. The timers may be null.
void RsEstimator::pairStep(int pair, const std::vector<cv::Mat>& rots, std::vector<cv::Point_<float>>& ka,
                           std::vector<cv::Point_<float>>& kb, cv::Mat& da, cv::Mat& db, int dist_limit, float p,
                           double r, bool homography, double* t_match, double* t_filter) {
  const int ia = match_info_.pairs[static_cast<size_t>(pair)].first;
  const int ib = match_info_.pairs[static_cast<size_t>(pair)].second;
  const cv::Rect rect_a = match_info_.rects_a[static_cast<size_t>(pair)];
  const bool synthetic = num_images_ == 5 || num_images_ == 7;
  std::vector<cv::Point_<float>> A, B;
  if (static_cast<int>(ka.size()) < min_matches_ || static_cast<int>(kb.size()) < min_matches_) {
    if (synthetic) SetFixedPoints(rots, A, B, rect_a, ia, ib);
    return;
  }
  auto t0 = std::chrono::steady_clock::now();
  BilateralMatch(da, db, ka, kb, A, B, dist_limit, 0.f);
  auto t1 = std::chrono::steady_clock::now();
  if (t_match) *t_match += reMs(t0, t1);
  if (static_cast<int>(A.size()) < min_matches_) {
    if (synthetic) SetFixedPoints(rots, A, B, rect_a, ia, ib);
    return;
  }
  int c = 0;
  if (homography) {
    std::vector<uchar> inl;
    // RANSAC tests at most 200 samples with r as the pixel tolerance. When no point is an inlier,
    // c becomes 0 and the pair is handled as one with too few matches.
    cv::findHomography(A, B, cv::RANSAC, r, inl, 200, 0.995);
    std::vector<cv::Point_<float>> ka2, kb2;
    for (size_t k = 0; k < inl.size() && k < A.size(); ++k)
      if (inl[k]) {
        ka2.push_back(A[k]);
        kb2.push_back(B[k]);
      }
    A = ka2;
    B = kb2;
    c = static_cast<int>(A.size());
  } else {
    c = ParallaxConsistency(A, B, p);
  }
  if (t_filter) *t_filter += reMs(t1, std::chrono::steady_clock::now());
  if (c < min_matches_) {
    if (synthetic) {
      SetFixedPoints(rots, A, B, rect_a, ia, ib);
      return;
    }
    auto in = [](int k, int lo, int hi) { return k >= lo && k <= hi; };
    // Weaker pairs are accepted where one of the images is in the middle ring. With min_matches_
    // 25, a pair inside that ring needs 15, and for 25 images a pair with exactly one image in it
    // needs 20. A value of -1 means no relief.
    int lowered = -1;
    if (num_images_ == 18 && in(ia, 5, 12) && in(ib, 5, 12)) lowered = 3 * min_matches_ / 5;
    if (num_images_ == 26 && in(ia, 8, 17) && in(ib, 8, 17)) lowered = 3 * min_matches_ / 5;
    if (num_images_ == 25 && in(ia, 7, 16) && in(ib, 7, 16)) lowered = 3 * min_matches_ / 5;
    if (num_images_ == 25 && in(ia, 7, 16) != in(ib, 7, 16)) lowered = 4 * min_matches_ / 5;
    if (lowered < 0 || c < lowered) return;
  }
  PairMatch m;
  m.idx_a = ia;
  m.idx_b = ib;
  // count must equal the length of both point lists, because CalcError indexes them by it; both
  // filters above return exactly that size.
  m.count = c;
  m.pts_a = std::move(A);
  m.pts_b = std::move(B);
  pair_matches_.push_back(std::move(m));
}

bool RsEstimator::TransByKpts(const cv::Mat& img1, cv::Mat& img2, cv::Point_<float>& shift, int divisor,
                              double scale, bool knn, bool homography) {
  try {
    shift = cv::Point_<float>(0.f, 0.f);
    // On each failure below, shift is zero and img2 is unchanged; img2 is replaced only once the
    // shifted copy is complete.
    if (img1.empty() || img2.empty() || divisor == 0) return false;
    // The feature budget follows the reduction: a scale of 0.5 asks for 50 keypoints on an image
    // of half size.
    const int n = static_cast<int>(scale * 100);
    std::vector<cv::Point_<float>> pa, pb, A, B;
    cv::Mat da, db;
    ExtraORB(img1, n, pa, da, static_cast<float>(scale), 0, 0, 1.f, false, 16, cv::noArray());
    ExtraORB(img2, n, pb, db, static_cast<float>(scale), 0, 0, 1.f, false, 16, cv::noArray());
    if (pa.size() < 10 || pb.size() < 10) return false;
    if (knn) {
      BilateralKnnMatch(da, db, pa, pb, A, B, 0.f, 0.3f);
    } else {
      BilateralMatch(da, db, pa, pb, A, B, 30, 0.f);
    }
    if (A.size() < 7 || B.size() < 7) return false;
    std::vector<cv::Point_<float>> disp;
    if (homography) {
      std::vector<uchar> inl;
      cv::findHomography(A, B, cv::RANSAC, 3.0, inl, 200, 0.995);
      for (size_t k = 0; k < inl.size() && k < A.size(); ++k)
        if (inl[k]) disp.push_back(B[k] - A[k]);
      if (disp.size() < 5) return false;
    } else {
      // Accepts displacements within 1/30 of the longer side around the median, the same rule the
      // frame drivers use.
      const int kept = ParallaxConsistency(A, B, static_cast<float>(std::max(img1.rows, img1.cols)) / 30.f);
      if (kept < 5) return false;
      for (size_t k = 0; k < A.size(); ++k) disp.push_back(B[k] - A[k]);
    }
    std::sort(disp.begin(), disp.end(), Comp);
    const size_t c = disp.size();
    // The middle displacement in the order of Comp, or the mean of the two middle ones for an even
    // count: of 6, entries 2 and 3.
    const cv::Point_<float> m = c % 2 ? disp[c / 2] : (disp[c / 2 - 1] + disp[c / 2]) * 0.5f;
    // Rejects implausible shifts. The limit is a whole number of pixels, so a width of 640 and a
    // divisor of 10 allow up to 64.
    if (std::fabs(m.x) > static_cast<float>(img1.cols / divisor) || std::fabs(m.y) > static_cast<float>(img1.rows / divisor))
      return false;
    shift = m;
    // m points from img1 to img2, so reading img2 at x + m moves its content onto img1. The result
    // takes the size of img1, with 0 where img2 has no pixel.
    cv::Mat map(img1.size(), CV_32FC2);
    for (int y = 0; y < map.rows; ++y)
      for (int x = 0; x < map.cols; ++x) map.at<cv::Vec2f>(y, x) = cv::Vec2f(x + m.x, y + m.y);
    cv::Mat out;
    cv::remap(img2, out, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
    img2 = out;
    return true;
  } catch (const cv::Exception& e) {
    reLog("TransByKpts", std::string("vxc: ") + e.err);
    // The remap may fail after shift was set, so it is reset to match the false result.
    shift = cv::Point_<float>(0.f, 0.f);
    return false;
  }
}

// ---------------------------------------------------------------------------
// Frame drivers

void RsEstimator::Feed4CalcRotation(const cv::Mat& frame) {
  // imgs_count_ is the index of the incoming frame, so frames must arrive in layout order.
  // Keypoints are stored per pair and side, and a pair is matched as soon as its second image is
  // there, so frames need not be kept.
  try {
    if (frame.empty()) {
      reLog("Feed4CalcRotation", "Image size error!");
      return;
    }
    // The first frame fixes the rectangles and the storage slots. If the image count is
    // unsupported the counter stays at 0, and the next frame comes through here again.
    if (imgs_count_ == 0) {
      if (!SetParams(frame.cols, frame.rows)) return;
      const size_t n = match_info_.pairs.size();
      kpts_a_.resize(n);
      kpts_b_.resize(n);
      descs_a_.resize(n);
      descs_b_.resize(n);
    }
    // Tolerance for the shift filter in unscaled pixels, with a quarter of it for the homography:
    // a 1920 pixel wide frame at scale 1 gives 64 and 16.
    const float p = static_cast<float>(std::max(frame.rows, frame.cols)) / scale_.x / 30.f;
    const double r = 0.25f * p;
    for (size_t i = 0; i < match_info_.pairs.size(); ++i) {
      // Both sides filled means the pair was handled with an earlier frame; matching it again
      // would count its points twice.
      if (!kpts_a_[i].empty() && !kpts_b_[i].empty()) continue;
      if (!reRectInside(match_info_.rects_a[i], frame.cols, frame.rows) ||
          !reRectInside(match_info_.rects_b[i], frame.cols, frame.rows)) {
        rots_.clear();
        reLog("Feed4CalcRotation", "Image size error!");
        return;
      }
      // extractSide derives the limit from the pair alone, so the value from the side extracted
      // last holds for both.
      int d = 30;
      const auto& pr = match_info_.pairs[i];
      if (imgs_count_ == pr.first) {
        extractSide(frame, rots_, static_cast<int>(i), true, kpts_a_[i], descs_a_[i], d);
      } else if (imgs_count_ == pr.second) {
        extractSide(frame, rots_, static_cast<int>(i), false, kpts_b_[i], descs_b_[i], d);
      }
      if (!kpts_a_[i].empty() && !kpts_b_[i].empty())
        pairStep(static_cast<int>(i), rots_, kpts_a_[i], kpts_b_[i], descs_a_[i], descs_b_[i], d, p, r,
                 use_homography_, nullptr, nullptr);
    }
    ++imgs_count_;
    // Equality makes the solve run once, with the last expected frame. Images of pairs that were
    // dropped keep their starting rotation or identity.
    if (imgs_count_ == num_images_) {
      const auto t0 = std::chrono::steady_clock::now();
      CalcRs(rots_, frame.cols, frame.rows, estimate_passes_, wave_correct_);
      std::ostringstream s;
      s << "Feed4CalcRotation: after imgs_count_ == num_images_, time passd:" << reMs(t0, std::chrono::steady_clock::now());
      reLog("Feed4CalcRotation", s.str());
    }
  } catch (const cv::Exception& e) {
    reLog("Feed4CalcRotation", std::string("vxc: ") + e.err);
  } catch (const std::exception& e) {
    reLog("Feed4CalcRotation", std::string("vxc: ") + e.what());
  }
}

void RsEstimator::CalcRotation(const std::vector<cv::Mat>& frames, std::vector<cv::Mat>& rots, int passes,
                               bool homography, bool wave) {
  // rots is both input and output: on entry it holds starting rotations for masks, fixed points
  // and the solver, and empty matrices are allowed where none is known. It must have one entry per
  // image, or the call returns without changing it.
  try {
    if (static_cast<int>(frames.size()) != num_images_ || static_cast<int>(rots.size()) != num_images_) {
      reLog("CalcRotation", "Need " + std::to_string(num_images_) + " images and rots, but get " +
                                std::to_string(frames.size()) + " and " + std::to_string(rots.size()) +
                                ", rots not changed");
      return;
    }
    // The first frame sets the rectangles for the whole set; frames of another size pass only if
    // the rectangles still fit, which is checked pair by pair below.
    if (frames[0].empty() || !SetParams(frames[0].cols, frames[0].rows)) return;
    double t_orb = 0, t_match = 0, t_filter = 0;
    for (size_t i = 0; i < match_info_.pairs.size(); ++i) {
      const int ia = match_info_.pairs[i].first, ib = match_info_.pairs[i].second;
      if (ia < 0 || ib < 0 || ia >= num_images_ || ib >= num_images_ || frames[ia].empty() || frames[ib].empty() ||
          !reRectInside(match_info_.rects_a[i], frames[ia].cols, frames[ia].rows) ||
          !reRectInside(match_info_.rects_b[i], frames[ib].cols, frames[ib].rows)) {
        reLog("CalcRotation", "Image size error!");
        return;
      }
      const auto t0 = std::chrono::steady_clock::now();
      std::vector<cv::Point_<float>> ka, kb;
      cv::Mat da, db;
      int d = 30;
      extractSide(frames[ia], rots, static_cast<int>(i), true, ka, da, d);
      extractSide(frames[ib], rots, static_cast<int>(i), false, kb, db, d);
      t_orb += reMs(t0, std::chrono::steady_clock::now());
      const float p = static_cast<float>(std::max(frames[ia].rows, frames[ia].cols)) / scale_.x / 30.f;
      pairStep(static_cast<int>(i), rots, ka, kb, da, db, d, p, 0.25f * p, homography, &t_match, &t_filter);
    }
    std::ostringstream s;
    s << "CalcRotation" << " ExtraORB: " << t_orb << ", match:" << t_match << ", t_cons:" << t_filter;
    reLog("CalcRotation", s.str());
    CalcRs(rots, frames[0].cols, frames[0].rows, passes, wave);
  } catch (const cv::Exception& e) {
    reLog("CalcRotation", std::string("vxc: ") + e.err);
  } catch (const std::exception& e) {
    reLog("CalcRotation", std::string("vxc: ") + e.what());
  }
}

// ---------------------------------------------------------------------------
// Camera solve

int RsEstimator::focalOf(int frame) const {
  // Index of the focal length an image uses, by ring. For 18 images and three focals, images 0-4
  // give 0, 5-12 give 1 and 13-17 give 2; with two focals the images after the first ring share
  // index 1.
  const int n = num_images_, k = num_focals_;
  if (k == 2) {
    if (n == 18 && frame >= 5) return 1;
    if (n == 25 && frame >= 7) return 1;
    if (n == 26 && frame >= 8) return 1;
  }
  if (k == 3) {
    if (n == 18) return frame >= 13 ? 2 : (frame >= 5 ? 1 : 0);
    if (n == 25) return frame >= 17 ? 2 : (frame >= 7 ? 1 : 0);
  }
  return 0;
}

// Refines rots in place from pair_matches_. Missing rotations become identity first, even when
// there are no matches and the solve is skipped.
void RsEstimator::CalcRs(std::vector<cv::Mat>& rots, int width, int height, int passes, bool wave) {
  if (static_cast<int>(rots.size()) < num_images_) rots.resize(static_cast<size_t>(std::max(num_images_, 0)));
  for (int i = 0; i < num_images_; ++i)
    if (rots[i].empty() || rots[i].total() == 0) rots[i] = cv::Mat::eye(3, 3, CV_32F);
  // Starts very loose, at 1.39 times the shorter side: 1080 gives about 1501 pixels, so nearly all
  // errors count in full.
  robust_thresh_ = (static_cast<float>(std::min(width, height)) / scale_.x) * 1.39;
  num_points_ = 0;
  // The total sets the number of rows of the error vector and the Jacobian, so it must be
  // recounted before a solve.
  for (const PairMatch& m : pair_matches_) num_points_ += m.count;
  if (num_points_ == 0) {
    reLog("CalcRs", "No match points of images, rots not changed");
    return;
  }
  // Each pass starts from the rotations of the one before with a limit ten times tighter, 1501
  // then 150, so mismatches lose weight once the cameras are roughly in place. A failed pass ends
  // the loop and keeps the last good rotations.
  for (int k = 0; k < passes; ++k) {
    if (!EstimateCameras(rots)) break;
    robust_thresh_ /= 10;
  }
  if (!wave || num_images_ > 26) return;
  if (num_images_ == 18 || num_images_ == 25 || num_images_ == 26) {
    // The levelling rotation is fitted to images of the middle ring alone, with one of them left
    // out, and then applied to all images.
    std::vector<int> idx;
    if (num_images_ == 18) {
      for (int j = 5; j <= 12; ++j)
        if (j != (layout_mode_ == 18 ? 10 : 6)) idx.push_back(j);
    } else if (num_images_ == 25) {
      for (int j = 7; j <= 16; ++j)
        if (j != 10) idx.push_back(j);
    } else {
      for (int j = 9; j <= 17; ++j) idx.push_back(j);
    }
    std::vector<cv::Mat> subset;
    for (int j : idx) subset.push_back(rots[j].clone());
    const cv::Mat R = WaveCorrect(subset, 0, false);
    // Multiplying each rotation from the left by the same R leaves the relative rotations, and so
    // the fit to the matches, unchanged.
    for (int j = 0; j < num_images_; ++j) rots[j] = cv::Mat(R * rots[j]);
  } else if (num_images_ == 5 || num_images_ == 7) {
    WaveCorrect(rots, 0, true);
    if (num_images_ == 7 && fixed_cam_ >= 0 && fixed_cam_ < num_images_) {
      // Expresses the rotations relative to the reference image, which becomes identity. The
      // inverse is taken before the loop because the loop overwrites that rotation as well.
      const cv::Mat inv = rots[fixed_cam_].inv();
      for (int j = 0; j < num_images_; ++j) rots[j] = cv::Mat(inv * rots[j]);
    }
  }
}

// Runs one Levenberg-Marquardt solve of at most 30 iterations, with two residuals per match. If a
// parameter ends as NaN it returns false before rots and the stored intrinsics are touched.
bool RsEstimator::EstimateCameras(std::vector<cv::Mat>& rots) {
  InitialCameraParams(rots);
  CvLevMarq solver(cam_params_.rows, 2 * num_points_,
                   cvTermCriteria(CV_TERMCRIT_ITER + CV_TERMCRIT_EPS, 30, DBL_EPSILON), false);
  cv::Mat err, jac;
  // A header over the memory of cam_params_, not a copy: writing to params is how the solver's
  // trial values reach CalcError and CalcJacobian.
  CvMat params = cvMat(cam_params_);
  cvCopy(&params, solver.param);
  for (;;) {
    const CvMat* p = nullptr;
    CvMat* j = nullptr;
    CvMat* e = nullptr;
    const bool proceed = solver.update(p, j, e);
    // Copied before the exit test, so the final values also arrive in cam_params_ when the solver
    // stops.
    cvCopy(p, &params);
    if (!proceed || !e) break;
    // The solver asks for derivatives only in some steps. CalcJacobian puts each parameter back
    // after varying it, so the error computed next belongs to the same trial values.
    if (j) {
      CalcJacobian(jac);
      CvMat t = cvMat(jac);
      cvCopy(&t, j);
    }
    CalcError(err);
    CvMat t = cvMat(err);
    cvCopy(&t, e);
  }
  for (int r = 0; r < cam_params_.rows; ++r)
    if (std::isnan(cam_params_.at<double>(r, 0))) return false;
  ObtainRefinedCameraParams(rots);
  return true;
}

// Packs the unknowns into one column: three rotation vector entries per image, then first focal,
// ppx, ppy, aspect, then further focals. With 9 images and one focal that is 31 rows, the focal at
// 27 and the aspect at 30. The other solver methods rely on these positions.
void RsEstimator::InitialCameraParams(const std::vector<cv::Mat>& rots) {
  const int n = num_images_, k = std::max(num_focals_, 1);
  const int rows = 3 * n + 3 + k;
  if (cam_params_.rows != rows || cam_params_.cols != 1 || cam_params_.type() != CV_64F)
    cam_params_.create(rows, 1, CV_64F);
  // Focal lengths not given yet start from the first one.
  if (static_cast<int>(focals_.size()) < k) focals_.resize(static_cast<size_t>(k), focals_.empty() ? 0.f : focals_[0]);
  for (int i = 0; i < n; ++i) {
    cv::SVD svd;
    svd(rots[i], cv::SVD::FULL_UV);
    // The product of the SVD factors is the orthogonal matrix nearest to the input, which removes
    // rounding drift; the sign change below turns a reflection into a proper rotation, as
    // Rodrigues expects.
    cv::Mat R = svd.u * svd.vt;
    if (cv::determinant(R) < 0) R *= -1;
    cv::Mat rvec;
    cv::Rodrigues(R, rvec);
    // Rodrigues keeps the input's depth, so the rotations must be CV_32F; otherwise an exception
    // ends the solve.
    CV_Assert(rvec.type() == CV_32F);
    for (int a = 0; a < 3; ++a) cam_params_.at<double>(3 * i + a, 0) = rvec.at<float>(a, 0);
  }
  cam_params_.at<double>(3 * n, 0) = focals_[0];
  cam_params_.at<double>(3 * n + 1, 0) = ppx_;
  cam_params_.at<double>(3 * n + 2, 0) = ppy_;
  cam_params_.at<double>(3 * n + 3, 0) = aspect_;
  for (int j = 1; j < k; ++j) cam_params_.at<double>(3 * n + 3 + j, 0) = focals_[static_cast<size_t>(j)];
}

void RsEstimator::ObtainRefinedCameraParams(std::vector<cv::Mat>& rots) {
  const int n = num_images_, k = std::max(num_focals_, 1);
  for (int i = 0; i < n; ++i) {
    cv::Mat rvec(3, 1, CV_64F);
    for (int a = 0; a < 3; ++a) rvec.at<double>(a, 0) = cam_params_.at<double>(3 * i + a, 0);
    cv::Mat R;
    cv::Rodrigues(rvec, R);
    // Back to CV_32F, the type InitialCameraParams requires in the next pass.
    R.convertTo(rots[i], CV_32F);
  }
  focals_[0] = static_cast<float>(cam_params_.at<double>(3 * n, 0));
  ppx_ = static_cast<float>(cam_params_.at<double>(3 * n + 1, 0));
  ppy_ = static_cast<float>(cam_params_.at<double>(3 * n + 2, 0));
  aspect_ = static_cast<float>(cam_params_.at<double>(3 * n + 3, 0));
  for (int j = 1; j < k; ++j) focals_[static_cast<size_t>(j)] = static_cast<float>(cam_params_.at<double>(3 * n + 3 + j, 0));
}

// Writes x and y residuals of each match, the point in b minus the projected point of a. Row order
// follows pair_matches_ and must stay the same between calls, because the Jacobian subtracts two
// such vectors.
void RsEstimator::CalcError(cv::Mat& err) {
  const int n = num_images_;
  if (err.rows != 2 * num_points_ || err.cols != 1 || err.type() != CV_64F) err.create(2 * num_points_, 1, CV_64F);
  const double ppx = cam_params_.at<double>(3 * n + 1, 0), ppy = cam_params_.at<double>(3 * n + 2, 0);
  const double aspect = cam_params_.at<double>(3 * n + 3, 0);
  auto focal = [&](int frame) {
    const int g = focalOf(frame);
    // Further focals lie behind the aspect: with 18 images, index 0 is row 54 and index 1 is row
    // 58.
    return g == 0 ? cam_params_.at<double>(3 * n, 0) : cam_params_.at<double>(3 * n + 3 + g, 0);
  };
  auto rot = [&](int frame) {
    cv::Mat rvec(3, 1, CV_64F), R;
    for (int a = 0; a < 3; ++a) rvec.at<double>(a, 0) = cam_params_.at<double>(3 * frame + a, 0);
    cv::Rodrigues(rvec, R);
    return R;
  };
  const double T = robust_thresh_;
  auto robust = [T](double e) {
    const double a = std::fabs(e);
    // Beyond T an error grows only logarithmically, so mismatches cannot dominate. The curve is
    // continuous and keeps the sign: with T 100, an error of 100 stays 100 and 271.8 becomes about
    // 200. A T of 0 switches this off.
    if (a > T && T > 0) return (e < 0 ? -1.0 : 1.0) * (T * std::log(a / T) + T);
    return e;
  };
  int g = 0;
  for (const PairMatch& m : pair_matches_) {
    const double fa = focal(m.idx_a), fb = focal(m.idx_b);
    const cv::Matx33d Ka(fa, 0, ppx, 0, fa * aspect, ppy, 0, 0, 1), Kb(fb, 0, ppx, 0, fb * aspect, ppy, 0, 0, 1);
    const cv::Mat H = cv::Mat(Kb) * rot(m.idx_b).inv() * rot(m.idx_a) * cv::Mat(Ka).inv();
    const cv::Matx33d h(H);
    for (int j = 0; j < m.count; ++j, ++g) {
      const cv::Point_<float>& p = m.pts_a[static_cast<size_t>(j)];
      const cv::Point_<float>& q = m.pts_b[static_cast<size_t>(j)];
      const double u = h(0, 0) * p.x + h(0, 1) * p.y + h(0, 2);
      const double v = h(1, 0) * p.x + h(1, 1) * p.y + h(1, 2);
      const double w = h(2, 0) * p.x + h(2, 1) * p.y + h(2, 2);
      err.at<double>(2 * g, 0) = robust(q.x - u / w);
      err.at<double>(2 * g + 1, 0) = robust(q.y - v / w);
    }
  }
}

// Fills one Jacobian column by central difference: the parameter is moved 1e-4 down and up, and
// the change in error is divided by 2e-4. It costs two full error evaluations, so parameters that
// are not refined are skipped by the caller.
void RsEstimator::CalcParamJacobian(int col, cv::Mat& jac) {
  double& v = cam_params_.at<double>(col, 0);
  const double keep = v;
  v = keep - 1e-4;
  CalcError(err1_);
  v = keep + 1e-4;
  CalcError(err2_);
  cv::Mat c = (err2_ - err1_) / 2e-4;
  // The column header points into jac, which must already have its final size and type for the
  // copy to land there.
  c.copyTo(jac.col(col));
  // Restored exactly from the saved value, so later columns and the next error evaluation see
  // unchanged parameters.
  v = keep;
}

void RsEstimator::CalcJacobian(cv::Mat& jac) {
  const int n = num_images_, k = std::max(num_focals_, 1);
  jac.create(2 * num_points_, cam_params_.rows, CV_64F);
  // create may hand back the old buffer, so it is cleared: a column left at zero tells the solver
  // that the parameter has no influence, and it stays at its value. That is how the reference
  // camera and unrefined intrinsics are held.
  jac.setTo(0);
  for (int i = 0; i < n; ++i) {
    if (i == fixed_cam_ || !refine_rot_) continue;
    for (int a = 0; a < 3; ++a) CalcParamJacobian(3 * i + a, jac);
  }
  if (refine_focal_) {
    CalcParamJacobian(3 * n, jac);
    for (int j = 1; j < k; ++j) CalcParamJacobian(3 * n + 3 + j, jac);
  }
  if (refine_ppx_) CalcParamJacobian(3 * n + 1, jac);
  if (refine_ppy_) CalcParamJacobian(3 * n + 2, jac);
  if (refine_aspect_) CalcParamJacobian(3 * n + 3, jac);
}

// Finds a rotation that levels the cameras and, with apply, multiplies it onto rots from the left.
// An unknown kind gives identity and leaves rots alone.
cv::Mat RsEstimator::WaveCorrect(std::vector<cv::Mat>& rots, int kind, bool apply) {
  if (kind != 0 && kind != 1) return cv::Mat::eye(3, 3, CV_32F);
  cv::Mat M = cv::Mat::zeros(3, 3, CV_32F);
  cv::Mat z = cv::Mat::zeros(3, 1, CV_32F);
  cv::Mat c0 = cv::Mat::zeros(3, 1, CV_32F);
  for (const cv::Mat& r : rots) {
    cv::Mat f;
    r.convertTo(f, CV_32F);
    // Sums the outer products of the cameras' x axes; its eigenvectors show the directions these
    // axes share or avoid.
    M += f.col(0) * f.col(0).t();
    z += f.col(2);
  }
  cv::Mat evals, evecs;
  cv::eigen(M, evals, evecs);
  // cv::eigen sorts eigenvalues in descending order, so row 2 is the direction most nearly
  // perpendicular to the x axes, the common vertical for kind 0; row 0, for kind 1, is the
  // direction they share most.
  cv::Mat g1 = (kind == 0 ? evecs.row(2) : evecs.row(0)).t();
  cv::Mat g0 = g1.cross(z);
  const double nrm = cv::norm(g0);
  // Optical axes parallel to the chosen axis leave no horizon: no correction.
  if (!(nrm > 1e-12)) return cv::Mat::eye(3, 3, CV_32F);
  g0 /= nrm;
  // g0 and g1 are perpendicular unit vectors, so their cross product completes a right-handed set
  // of axes.
  cv::Mat g2 = g0.cross(g1);
  double conf = 0;
  for (const cv::Mat& r : rots) {
    cv::Mat f;
    r.convertTo(f, CV_32F);
    conf += kind == 0 ? g0.dot(f.col(0)) : -g1.dot(f.col(0));
  }
  // An eigenvector's sign is arbitrary, and the wrong one would turn the result upside down. The x
  // axes vote for kind 0, the negated ones for kind 1. Flipping g0 and g1 together keeps g2 and
  // the handedness valid.
  if (conf < 0) {
    g0 *= -1;
    g1 *= -1;
  }
  // With the new axes as rows, R takes g0 to x, g1 to y and g2 to z.
  cv::Mat R(3, 3, CV_32F);
  cv::Mat(g0.t()).copyTo(R.row(0));
  cv::Mat(g1.t()).copyTo(R.row(1));
  cv::Mat(g2.t()).copyTo(R.row(2));
  if (apply)
    for (cv::Mat& r : rots) r = cv::Mat(R * r);
  return R;
}

}  // namespace elasticflow
}  // namespace vxc
