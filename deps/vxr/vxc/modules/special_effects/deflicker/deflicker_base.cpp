/*
 * Picks a processing routine from the frame rate and supplies the steps such routines share:
 * getting optical flow, turning flow or local contrast into per-pixel weights, and averaging YUV
 * planes of a frame with its neighbours by those weights. Flow for weighting and aligning comes
 * from the caller's callback, which must be set before flow is asked for; flow for predicting
 * in-between frames comes from OpenCV's DIS estimator. BlockMerge builds the weights and hands
 * them to MergeImages, while AlignImage warps a neighbour onto the current frame. AlignImage and
 * the transposed branch of RunAIFlowFn keep scratch images in members, so calls on one object
 * share them.
 */
#include "special_effects/deflicker/deflicker_base.h"

#include <array>
#include <atomic>
#include <cmath>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <tbb/parallel_for.h>

#include "Utils/global_config.h"
#include "Utils/performance_test.h"
#include "llog/llog.h"

namespace vxc {

// Logs the failed condition and builds the matching error in one step, so a caller can return the
// result directly or drop it where it has no error to return.
aError DeflickerCheckFailed(const char* function, const char* text, errCode code) {
  LLOGE << "vxc: " << function << ": " << text;
  return aError(code, text, "vxc");
}

namespace {

// The frame rate alone decides the mode, and rates not listed fall back to 2: 25 gives 3, 240
// gives 4, 30 gives 2.
int ModeFromFps(int fps) {
  switch (fps) {
    case 200: return 1;
    case 24: case 25: case 50: case 100: case 120: return 3;
    case 48: case 240: return 4;
    default: return 2;
  }
}

// Rows run concurrently and in no fixed order, so a body may write only elements that no other row
// index writes.
template <typename Body>
void ForRows(int rows, const Body& body) {
  if (rows <= 0) return;
  tbb::parallel_for(0, rows, 1, body);
}

// w = 1 - s * min(1, g * max(0, d - t)) for every element of a difference map.
cv::Mat VarianceWeights(const cv::Mat& diff, float t, float g, float s) {
  cv::Mat w(diff.size(), CV_32FC1);
  ForRows(diff.rows, [&](int i) {
    const float* d = diff.ptr<float>(i);
    float* o = w.ptr<float>(i);
    for (int j = 0; j < diff.cols; ++j) {
      // With t = 0.1, g = 5 and s = 0.8, a difference of 0.2 gives x = 0.5 and a weight of 0.6.
      // Differences up to t keep weight 1, and large ones level off at 1 - s.
      float x = d[j] - t;
      x = std::max(0.0f, x) * g;
      o[j] = 1.0f - std::min(1.0f, x) * s;
    }
  });
  return w;
}

}  // namespace

DeflickerBase::DeflickerBase(const DeflickerParams& params) : params_(params) {
  params_.Deflicker_mode = ModeFromFps(params.fps);
  // Reads the caller's params, not params_, whose mode was just replaced by the one from the frame
  // rate. A caller asking for mode 4 at 30 fps therefore runs mode 2 with n_intv_ = 4.
  n_intv_ = params.Deflicker_mode == 4 ? 4 : 2;
  dis_flow_ = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_MEDIUM);
  src_w_ = params.width;
  src_h_ = params.height;
  flow_w_ = params.flow_inference_w;
  flow_h_ = params.flow_inference_h;
  // Rounds up to whole blocks of 8: a height of 544 gives 68, and 545 would give 69.
  flow_w8_ = (flow_w_ + 7) / 8;
  flow_h8_ = (flow_h_ + 7) / 8;
  // A non-positive working size is refused by Init; keep the factors defined.
  scale_x_ = flow_w_ > 0 ? (src_w_ + flow_w_ - 1) / flow_w_ : 0;
  // Rounded up like the horizontal factor: 1080 rows over 544 give (1080 + 543) / 544 = 2.
  scale_y_ = flow_h_ > 0 ? (src_h_ + flow_h_ - 1) / flow_h_ : 0;
  LLOGI << "DeflickerBase: width:" << src_w_ << " height:" << src_h_ << " hz:" << params_.hz
        << " fps:" << params_.fps << " Deflicker_mode:" << params_.Deflicker_mode << " resize_rot:" << resize_rot_;
}

DeflickerBase::~DeflickerBase() = default;

// The numbers in the routine names differ from the mode numbers: mode 1 runs Deflick2, mode 2 runs
// Deflick3, and modes 3 and 4 share Deflick6. The cast to unsigned sends negative modes to the
// default branch.
aError DeflickerBase::Deflick(const cv::Mat& src, cv::Mat& dst) {
  switch (static_cast<unsigned>(params_.Deflicker_mode)) {
    case 0: return Deflick0(src, dst);
    case 1: return Deflick2(src, dst);
    case 2: return Deflick3(src, dst);
    case 3:
    case 4: return Deflick6(src, dst);
    default: return aError(kInvalidParam, "", "vxc");
  }
}

// These base bodies do no work and leave dst untouched; a mode that ends here reports
// kNotImplement.
aError DeflickerBase::Deflick0(const cv::Mat&, cv::Mat&) { return aError(kNotImplement, "", "vxc"); }
aError DeflickerBase::Deflick2(const cv::Mat&, cv::Mat&) { return aError(kNotImplement, "", "vxc"); }
aError DeflickerBase::Deflick3(const cv::Mat&, cv::Mat&) { return aError(kNotImplement, "", "vxc"); }
aError DeflickerBase::Deflick6(const cv::Mat&, cv::Mat&) { return aError(kNotImplement, "", "vxc"); }

// ------------------------------------------------------------------ flow

aError DeflickerBase::RunAIFlowFn(const cv::Mat& src0, const cv::Mat& src1, cv::Mat& flow) {
  if (!flow_estimator_) return DeflickerCheckFailed("RunAIFlowFn", "!flow_estimator_", kUninited);
  if (!resize_rot_) {
    aError err;
    {
      // The lock covers just the callback, so threads asking for flow at the same time enter the
      // estimator one after another.
      std::lock_guard<std::mutex> lock(flow_mutex_);
      err = flow_estimator_(src0, src1, flow);
    }
    if (err.code_ != kOk) {
      LLOGE << "vxc: " << err;
      return err;
    }
    // The flow's type is not checked on this path; GetMotionMap and AlignImage test it before
    // reading vectors.
    return aError(kOk, "", "vxc");
  }
  // With resize_rot_ set the estimator sees both images with rows and columns exchanged, and its
  // answer has to be turned back below.
  cv::transpose(src0, rot_src0_);
  cv::transpose(src1, rot_src1_);
  aError err;
  {
    std::lock_guard<std::mutex> lock(flow_mutex_);
    err = flow_estimator_(rot_src0_, rot_src1_, rot_flow_);
  }
  if (err.code_ != kOk) {
    LLOGE << "vxc: " << err;
    return err;
  }
  // Must come before the loop, which reads the elements as pairs of floats.
  if (rot_flow_.type() != CV_32FC2) return DeflickerCheckFailed("RunAIFlowFn", "CV_32FC2 != rot_flow_.type()", kInvalidParam);
  flow.create(rot_flow_.cols, rot_flow_.rows, rot_flow_.type());
  ForRows(rot_flow_.rows, [&](int i) {
    const cv::Vec2f* r = rot_flow_.ptr<cv::Vec2f>(i);
    // Transposing back moves element (i, j) to (j, i) and also swaps the vector's components: (3,
    // -1) in the transposed grid becomes (-1, 3). Each task fills its own column of flow, so the
    // parallel writes do not collide.
    for (int j = 0; j < rot_flow_.cols; ++j) flow.at<cv::Vec2f>(j, i) = cv::Vec2f(r[j][1], r[j][0]);
  });
  return aError(kOk, "", "vxc");
}

// ------------------------------------------------------------------ maps

namespace {

// Shared body of the two hole estimators: valid(c, r) tests a sample,
// value(k, c, r) reads component k.
template <typename Valid, typename Value>
bool EstimateHole(int w, int h, int x, int y, const Valid& valid, const Value& value, float& out0, float& out1) {
  // Looks for the nearest valid sample in each of the four directions. The scans stop short of the
  // outermost column or row, and a position on the border has no scan on that side, so border
  // holes always end in the failure branch. Returning true means that no estimate was possible.
  int L = -1, R = -1, U = -1, D = -1;
  if (x > 0)
    for (int c = x; c >= 1; --c)
      if (valid(c, y)) { L = c; break; }
  if (x < w - 1)
    for (int c = x; c <= w - 2; ++c)
      if (valid(c, y)) { R = c; break; }
  if (y > 0)
    for (int r = y; r >= 1; --r)
      if (valid(x, r)) { U = r; break; }
  if (y < h - 1)
    for (int r = y; r <= h - 2; ++r)
      if (valid(x, r)) { D = r; break; }
  if (L < 0 || R < 0 || U < 0 || D < 0) {
    out0 = out1 = 0.0f;
    return true;
  }
  // Relative position between the two samples: with L = 2, R = 6 and x = 3, tx is 0.25. L equals R
  // only when the position itself is valid; the test avoids dividing by zero then.
  const float tx = R - L >= 1 ? static_cast<float>(x - L) / static_cast<float>(R - L) : 0.0f;
  const float ty = D - U >= 1 ? static_cast<float>(y - U) / static_cast<float>(D - U) : 0.0f;
  if (static_cast<double>(tx) + static_cast<double>(ty) < 0.000001) {
    out0 = out1 = 0.0f;
    return false;
  }
  float* outs[2] = {&out0, &out1};
  for (int k = 0; k < 2; ++k) {
    // Interpolates along the row and along the column, then blends the two with weights ty and tx.
    // With tx = 0.25 and ty = 0.5 the row estimate counts for two thirds.
    const float hz = value(k, L, y) * (1.0f - tx) + value(k, R, y) * tx;
    const float vt = value(k, x, U) * (1.0f - ty) + value(k, x, D) * ty;
    *outs[k] = (hz * ty + vt * tx) / (tx + ty);
  }
  return false;
}

// Target index of a splatted sample, or -1 outside 0..limit-1: the float
// position plus 0.5, truncated towards zero.
inline int SplatIndex(float pos, int limit) {
  // For limit 10, position 9.4 gives 9 and 9.5 is rejected. Truncation sends everything from just
  // above -1.5 up to 0.5 to index 0. The negated range test also rejects NaN, and it keeps huge
  // values away from the integer cast.
  const double p = static_cast<double>(pos) + 0.5;
  if (!(p > -1.0 && p < static_cast<double>(limit))) return -1;
  return static_cast<int>(p);
}

// Visits the centre row and column twice, so visit must do nothing on a position it has already
// handled. Both map builders meet this by returning early once the entry is no longer negative.
template <typename Visit>
void CentreOutwards(int rows, int cols, const Visit& visit) {
  const int cr = rows / 2, cc = cols / 2;
  auto row = [&](int i) {
    for (int j = cc; j >= 0; --j) visit(i, j);
    for (int j = cc; j < cols; ++j) visit(i, j);
  };
  for (int i = cr; i >= 0; --i) row(i);
  for (int i = cr; i < rows; ++i) row(i);
}

// Takes an 8-bit mask of 0 and 1 and leaves a float weight map in its place. Eroding first widens
// the zero areas, so the soft edge made by the blur falls mostly on pixels that had a source of
// their own.
void SoftenMask(cv::Mat& mask, int k) {
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k));
  cv::erode(mask, mask, element);
  mask.convertTo(mask, CV_32FC1, 1.0, 0.0);
  cv::blur(mask, mask, cv::Size(k, k), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
}

}  // namespace

// Testing map_x alone is enough, because both coordinates of an entry are always written together.
// Both maps must be stored without gaps between rows.
bool DeflickerBase::FindInterpVal(const float* map_x, const float* map_y, int width, int height, const int& x,
                                  const int& y, float& out_x, float& out_y) {
  const float* maps[2] = {map_x, map_y};
  return EstimateHole(
      width, height, x, y, [&](int c, int r) { return map_x[static_cast<size_t>(r) * width + c] >= 0.0f; },
      [&](int k, int c, int r) { return maps[k][static_cast<size_t>(r) * width + c]; }, out_x, out_y);
}

bool DeflickerBase::FindInterpVal2(const cv::Vec2f* map, int width, int height, const int& x, const int& y,
                                   float& out_x, float& out_y) {
  return EstimateHole(
      width, height, x, y, [&](int c, int r) { return map[static_cast<size_t>(r) * width + c][0] >= 0.0f; },
      [&](int k, int c, int r) { return map[static_cast<size_t>(r) * width + c][k]; }, out_x, out_y);
}

// Pushes every pixel along its scaled flow vector and stores, at the place it lands, the
// coordinates it came from, which is the form cv::remap reads. The flow must be stored without row
// gaps, as it is indexed as one array. In mask, 1 means a source was found or interpolated and 0
// means none was.
void DeflickerBase::GenerateMap(const cv::Mat& flow, cv::Mat& map_x, cv::Mat& map_y, cv::Mat& mask, float scale) {
  const int rows = flow.rows, cols = flow.cols;
  map_x.create(rows, cols, CV_32FC1);
  map_y.create(rows, cols, CV_32FC1);
  mask.create(rows, cols, CV_8UC1);
  // -1 marks an entry as empty. Real coordinates are never negative, so the sign is all the hole
  // filling needs to test.
  map_x.setTo(-1);
  map_y.setTo(-1);
  mask.setTo(1);
  const cv::Vec2f* f = flow.ptr<cv::Vec2f>(0);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      const cv::Vec2f v = f[static_cast<size_t>(i) * cols + j];
      const int ty = SplatIndex(static_cast<float>(i) + v[1] * scale, rows);
      const int tx = SplatIndex(static_cast<float>(j) + v[0] * scale, cols);
      if (ty < 0 || tx < 0) continue;
      // When several pixels land on the same target, the last one in row order wins.
      map_x.at<float>(ty, tx) = static_cast<float>(j);
      map_y.at<float>(ty, tx) = static_cast<float>(i);
    }
  float* mx = map_x.ptr<float>(0);
  float* my = map_y.ptr<float>(0);
  // Holes are filled in place, so values written here serve as samples for holes visited later.
  // The result depends on the visiting order, and the loop cannot simply be run in parallel.
  CentreOutwards(rows, cols, [&](int i, int j) {
    const size_t at = static_cast<size_t>(i) * cols + j;
    if (mx[at] >= 0.0f) return;
    float ox = 0.0f, oy = 0.0f;
    if (!FindInterpVal(mx, my, cols, rows, j, i, ox, oy)) {
      mx[at] = ox;
      my[at] = oy;
    } else {
      mx[at] = 0.0f;
      my[at] = 0.0f;
      mask.at<uchar>(i, j) = 0;
    }
  });
}

// Works as GenerateMap does, but keeps x and y together in one two-channel map.
void DeflickerBase::GenerateMap2(const cv::Mat& flow, cv::Mat& map, cv::Mat& mask, float scale) {
  const int rows = flow.rows, cols = flow.cols;
  map.create(rows, cols, CV_32FC2);
  mask.create(rows, cols, CV_8UC1);
  map.setTo(cv::Scalar(-1, -1));
  mask.setTo(1);
  const cv::Vec2f* f = flow.ptr<cv::Vec2f>(0);
  cv::Vec2f* m = map.ptr<cv::Vec2f>(0);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      const cv::Vec2f v = f[static_cast<size_t>(i) * cols + j];
      const int ty = SplatIndex(static_cast<float>(i) + v[1] * scale, rows);
      const int tx = SplatIndex(static_cast<float>(j) + v[0] * scale, cols);
      if (ty < 0 || tx < 0) continue;
      m[static_cast<size_t>(ty) * cols + tx] = cv::Vec2f(static_cast<float>(j), static_cast<float>(i));
    }
  CentreOutwards(rows, cols, [&](int i, int j) {
    cv::Vec2f& at = m[static_cast<size_t>(i) * cols + j];
    if (at[0] >= 0.0f) return;
    float o0 = 0.0f, o1 = 0.0f;
    if (!FindInterpVal2(m, cols, rows, j, i, o0, o1)) {
      at = cv::Vec2f(o0, o1);
    } else {
      at = cv::Vec2f(0.0f, 0.0f);
      mask.at<uchar>(i, j) = 0;
    }
  });
}

// Predicts n frames evenly spaced between the two gray images by moving image along the flow
// between them. For n = 3 the times are 0.25, 0.5 and 0.75. A zero or negative n yields empty
// lists.
void DeflickerBase::FrameInterpolation(const cv::Mat& image, const cv::Mat& gray0, const cv::Mat& gray1, int n,
                                       std::vector<cv::Mat>& images, std::vector<cv::Mat>& masks) {
  images.resize(static_cast<size_t>(std::max(0, n)));
  masks.resize(static_cast<size_t>(std::max(0, n)));
  cv::Mat flow;
  dis_flow_->calc(gray0, gray1, flow);
  cv::resize(flow, flow, image.size(), 0, 0, cv::INTER_LINEAR);
  cv::Mat map_x, map_y;
  for (int f = 1; f <= n; ++f) {
    const double t = static_cast<double>(f) / (n + 1);
    // Equals t * image.cols / gray0.cols, since the vectors are in pixels of the gray image. With
    // an image 1920 wide, gray 960 wide and t = 0.5, the scale is 1. The horizontal ratio serves
    // both axes.
    const float scale = static_cast<float>(1.0 / (static_cast<float>(gray0.cols) / static_cast<float>(image.cols) / t));
    GenerateMap(flow, map_x, map_y, masks[f - 1], scale);
    cv::remap(image, images[f - 1], map_x, map_y, cv::INTER_LINEAR, cv::BORDER_REFLECT_101, cv::Scalar(0));
  }
}

// Applies the erode-then-blur softening to a pair of masks. Both change in place from 8-bit to
// float, so code after the call must read them as float.
void DeflickerBase::MaskImageCorrestion(cv::Mat& mask0, cv::Mat& mask1, int k) {
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k));
  cv::erode(mask0, mask0, element);
  cv::erode(mask1, mask1, element);
  mask0.convertTo(mask0, CV_32FC1, 1.0, 0.0);
  mask1.convertTo(mask1, CV_32FC1, 1.0, 0.0);
  cv::blur(mask0, mask0, cv::Size(k, k), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  cv::blur(mask1, mask1, cv::Size(k, k), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
}

// Produces maps and softened weights on the flow_w_ x flow_h_ grid instead of warped images. The
// lists get their n entries before the flow is computed, so after an estimator failure they hold n
// empty images, which callers can test for.
void DeflickerBase::GenerateInterpMaps(const cv::Mat& gray0, const cv::Mat& gray1, int n, int k,
                                       std::vector<cv::Mat>& maps, std::vector<cv::Mat>& weights) {
  maps.assign(static_cast<size_t>(std::max(0, n)), cv::Mat());
  weights.assign(static_cast<size_t>(std::max(0, n)), cv::Mat());
  cv::Mat flow;
  try {
    dis_flow_->calc(gray0, gray1, flow);
  } catch (const cv::Exception& e) {
    // Images too small for the estimator: no predictions (empty maps).
    LLOGE << "vxc: GenerateInterpMaps: " << e.what();
    return;
  }
  cv::resize(flow, flow, cv::Size(flow_w_, flow_h_), 0, 0, cv::INTER_LINEAR);
  for (int f = 1; f <= n; ++f) {
    const double t = static_cast<double>(f) / (n + 1);
    const float scale = static_cast<float>(1.0 / (static_cast<float>(gray0.cols) / static_cast<float>(flow.cols) / t));
    GenerateMap2(flow, maps[f - 1], weights[f - 1], scale);
    SoftenMask(weights[f - 1], k);
  }
}

// ------------------------------------------------------------------ weight maps

void DeflickerBase::GetStdMap3x3(cv::Mat& gray, cv::Mat& map) {
  // Writes the standard deviation of each 3 x 3 block divided by its mean. Dividing by the mean
  // makes the value almost independent of brightness: doubling every pixel leaves it practically
  // unchanged, so a pure change of light hardly registers as a difference.
  cv::Mat mean;
  gray.convertTo(mean, CV_32FC1, 1.0, 0.0);
  cv::blur(mean, mean, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  // The outermost rows and columns are never written, and too small an image is left alone
  // entirely, so map must arrive allocated and filled with the wanted border value.
  if (gray.rows <= 2 || gray.cols < 3) return;
  tbb::parallel_for(1, gray.rows - 1, 1, [&](int i) {
    float* out = map.ptr<float>(i);
    const float* mrow = mean.ptr<float>(i);
    for (int j = 1; j < gray.cols - 1; ++j) {
      const float m = mrow[j];
      float sum = 0.0f;
      for (int di = -1; di <= 1; ++di) {
        const uchar* g = gray.ptr<uchar>(i + di);
        for (int dj = -1; dj <= 1; ++dj) {
          const float d = static_cast<float>(g[j + dj]) - m;
          sum += d * d;
        }
      }
      const float var = sum / 9.0f;
      // Eight pixels of 100 and one of 109 have mean 101 and variance 8, giving about 0.028. The
      // small constant avoids a division by zero on black blocks.
      out[j] = static_cast<float>(std::sqrt(var) / (m + 0.000001));
    }
  });
}

// Measures contrast on a luma reduced by factor, so 1920 x 1080 with factor 8 becomes 240 x 135. A
// side shorter than factor becomes zero, and cv::resize throws on that.
cv::Mat DeflickerBase::GetStdMap(const YUV420PlanarMat& frame, int factor) {
  cv::Mat small;
  cv::resize(frame.y, small, cv::Size(frame.y.cols / factor, frame.y.rows / factor), 0, 0, cv::INTER_LINEAR);
  cv::Mat result = cv::Mat::zeros(small.size(), CV_32FC1);
  GetStdMap3x3(small, result);
  return result;
}

cv::Mat GetDiffStdMap(const cv::Mat& map0, const cv::Mat& map1) {
  cv::Mat result = cv::Mat::zeros(map0.size(), CV_32FC1);
  ForRows(map0.rows, [&](int i) {
    const float* a = map0.ptr<float>(i);
    const float* b = map1.ptr<float>(i);
    float* o = result.ptr<float>(i);
    for (int j = 0; j < map0.cols; ++j) o[j] = std::fabs(b[j] - a[j]);
  });
  // Erosion drops spots narrower than 3 cells as noise, dilation grows the survivors (a 3 x 3 spot
  // ends as 5 x 5), and the blur gives them soft edges.
  cv::erode(result, result, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
  cv::dilate(result, result, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
  cv::blur(result, result, cv::Size(11, 11), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  return result;
}

// Writes out only on success. Both error paths return with it untouched, so callers pass in zeros
// to make a failed measurement mean zero weight.
void DeflickerBase::GetMotionMap(const cv::Mat& cur, const cv::Mat& ref, cv::Mat& out) {
  cv::Mat flow;
  const aError err = RunAIFlowFn(cur, ref, flow);
  if (err.code_ != kOk) {
    LLOGE << "vxc: " << err;
    return;
  }
  if (flow.empty() || flow.type() != CV_32FC2) {
    DeflickerCheckFailed("GetMotionMap", "flow.empty() || CV_32FC2 != flow.type()", kInvalidParam);
    return;
  }
  flow.convertTo(flow, -1, static_cast<double>(params_.flow_scale));
  cv::Mat weight(flow.size(), CV_32FC1);
  // Each row counts into its own local array and adds it once, which keeps contention low. Relaxed
  // order suffices because the parallel loop has finished before the bins are read.
  std::array<std::atomic<int>, 256> hist{};
  const float mn = params_.motion_min, mx = params_.motion_max;
  ForRows(flow.rows, [&](int i) {
    std::array<int, 256> local{};
    const cv::Vec2f* f = flow.ptr<cv::Vec2f>(i);
    float* w = weight.ptr<float>(i);
    for (int j = 0; j < flow.cols; ++j) {
      const float d = std::fabs(f[j][0]) + std::fabs(f[j][1]);
      // One bin stands for 0.05 pixel of motion, and everything from 10 pixels up shares bin 200.
      const float b = std::min(20.0f * d, 200.0f);
      // A non-finite vector counts as the strongest motion.
      ++local[b >= 0.0f ? static_cast<int>(b) : 200];
      // With the default limits 0.2 and 1.0, a motion of 0.6 gives weight 0.5. If both limits are
      // equal, one of the first two cases applies, so the division by zero is never reached.
      w[j] = d < mn ? 1.0f : (d >= mx ? 0.0f : 1.0f - (d - mn) / (mx - mn));
      if (!(d == d)) w[j] = 0.0f;
    }
    for (int b = 0; b <= 200; ++b)
      if (local[b]) hist[b].fetch_add(local[b], std::memory_order_relaxed);
  });
  // A tenth of the pixels, about 52224 for a 960 x 544 flow.
  const int limit = static_cast<int>(static_cast<float>(flow.cols) * (static_cast<float>(flow.rows) * 0.1f));
  long long count = 0, weighted = 0;
  // Walks down from the strong end until more than a tenth of the pixels are counted, always
  // taking whole bins. Bin 200 stays out of the average.
  for (int b = 199; b >= 0; --b) {
    const int c = hist[b].load();
    count += c;
    weighted += static_cast<long long>(b) * c;
    if (count > limit) break;
  }
  // The average bin divided by motion_norm: an average motion of 1 pixel is bin 20, which at the
  // default norm of 10 gives level 2. If every pixel sits in bin 200 this is 0 / 0, and the
  // resulting NaN fails every comparison below and leaves the gain at 0.
  const float level = (static_cast<float>(weighted) / params_.motion_norm) / static_cast<float>(count);
  float gain = 0.0f;
  // The pieces join without jumps at 1.5, 2.5 and 3.5 and reach 0 at 5.5, so the weight does not
  // switch abruptly between frames. Level 2 gives 0.75.
  if (level < 1.5f) gain = 1.0f;
  else if (level < 2.5f) gain = 1.0f - 0.5f * (level - 1.5f);
  else if (level < 3.5f) gain = 0.5f - 0.35f * (level - 2.5f);
  else if (level < 5.5f) gain = 0.15f - 0.15f * 0.5f * (level - 3.5f);
  // Taking the 5 x 5 minimum spreads low weights two pixels beyond the moving area before the blur
  // softens the edge.
  cv::erode(weight, weight, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
  cv::blur(weight, out, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  out = out * gain;
}

// ------------------------------------------------------------------ merges

void DeflickerBase::MergeImages(cv::Mat& ref, cv::Mat& src, cv::Mat& weight, cv::Mat& dst) {
  // The reference always has weight 1: ref 100, src 110 and weight 0.5 give 155 / 1.5, stored as
  // 103. Weight 0 returns the reference unchanged. dst must already be allocated, since only its
  // rows are written.
  const int cols = ref.cols;
  ForRows(ref.rows, [&](int y) {
    const uchar* r = ref.ptr<uchar>(y);
    const uchar* s = src.ptr<uchar>(y);
    const float* w = weight.ptr<float>(y);
    uchar* d = dst.ptr<uchar>(y);
    for (int x = 0; x < cols; ++x)
      d[x] = cv::saturate_cast<uchar>((static_cast<float>(s[x]) * w[x] + static_cast<float>(r[x])) / (w[x] + 1.0f));
  });
}

// Two-neighbour form of the same average: ref 100 with neighbours 110 at weight 1 and 90 at weight
// 0.5 gives 255 / 2.5 = 102.
void DeflickerBase::MergeImages(cv::Mat& ref, cv::Mat& src0, cv::Mat& src1, cv::Mat& weight0, cv::Mat& weight1,
                                cv::Mat& dst) {
  const int cols = ref.cols;
  ForRows(ref.rows, [&](int y) {
    const uchar* r = ref.ptr<uchar>(y);
    const uchar* s0 = src0.ptr<uchar>(y);
    const uchar* s1 = src1.ptr<uchar>(y);
    const float* w0 = weight0.ptr<float>(y);
    const float* w1 = weight1.ptr<float>(y);
    uchar* d = dst.ptr<uchar>(y);
    for (int x = 0; x < cols; ++x) {
      const float num = (static_cast<float>(s0[x]) * w0[x] + static_cast<float>(r[x])) + static_cast<float>(s1[x]) * w1[x];
      const float den = (w0[x] + 1.0f) + w1[x];
      d[x] = cv::saturate_cast<uchar>(num / den);
    }
  });
}

void DeflickerBase::MergeImage(cv::Mat a, cv::Mat ref, cv::Mat c, cv::Mat weight_a, cv::Mat weight_c, cv::Mat& dst) {
  MergeImages(ref, a, c, weight_a, weight_c, dst);
}

// Empty images select the form: all three present merge two neighbours, a missing c merges a into
// b, and a alone is copied. The images are passed by value, so exchanging them here swaps only
// local headers and not the caller's.
void DeflickerBase::MergeImages(cv::Mat a, cv::Mat b, cv::Mat c, cv::Mat weight0, cv::Mat weight1, int ref_index,
                                cv::Mat& dst) {
  dst.create(a.size(), a.type());
  if (!c.empty()) {
    if (ref_index == 1) {
      MergeImage(b, a, c, weight0, weight1, dst);
    } else if (ref_index == 2) {
      std::swap(weight0, weight1);
      std::swap(a, c);
      MergeImage(a, b, c, weight0, weight1, dst);
    } else {
      MergeImage(a, c, b, weight0, weight1, dst);
    }
    return;
  }
  if (!b.empty()) {
    const int cols = a.cols;
    ForRows(a.rows, [&](int y) {
      const uchar* pa = a.ptr<uchar>(y);
      const uchar* pb = b.ptr<uchar>(y);
      const float* w = weight0.ptr<float>(y);
      uchar* d = dst.ptr<uchar>(y);
      // Here b has weight 1, and the result is truncated instead of rounded: 110 and 101 at weight
      // 1 give 105.5, stored as 105. With weights of zero or more the average cannot exceed 255.
      for (int x = 0; x < cols; ++x)
        d[x] = static_cast<uchar>(static_cast<int>((static_cast<float>(pa[x]) * w[x] + static_cast<float>(pb[x])) / (w[x] + 1.0f)));
    });
    return;
  }
  a.copyTo(dst);
}

// ------------------------------------------------------------------ block merge and alignment

void DeflickerBase::BlockMerge(const YUV420PlanarMat& cur, const YUV420PlanarMat& prev, const YUV420PlanarMat& next,
                               YUV420PlanarMat& dst, float threshold, float gain, float strength) {
  // The planes of dst must already have the sizes of cur, because the merges write into them
  // without allocating. With enable_motion set, threshold, gain and strength are not used.
  const cv::Size uv_size = cur.u.size(), y_size = cur.y.size();
  cv::Mat w_prev, w_next;
  if (params_.enable_motion) {
    cv::Mat sc, sp, sn;
    const cv::Size fs(flow_w_, flow_h_);
    cv::resize(cur.y, sc, fs, 0, 0, cv::INTER_AREA);
    cv::resize(prev.y, sp, fs, 0, 0, cv::INTER_AREA);
    cv::resize(next.y, sn, fs, 0, 0, cv::INTER_AREA);
    // A neighbour whose motion could not be measured takes no part.
    w_prev = cv::Mat::zeros(fs, CV_32FC1);
    w_next = cv::Mat::zeros(fs, CV_32FC1);
    GetMotionMap(sc, sp, w_prev);
    GetMotionMap(sc, sn, w_next);
    // Resizing starts from whatever grid the motion map came back in, so the callback's flow need
    // not match the size of the images it was given.
    cv::resize(w_prev, w_prev, uv_size, 0, 0, cv::INTER_LINEAR);
    cv::resize(w_next, w_next, uv_size, 0, 0, cv::INTER_LINEAR);
    // These are plain header copies that share the pixels; they exist because MergeImages takes
    // non-const references and the frames are const.
    cv::Mat c = cur.u, p = prev.u, n = next.u;
    MergeImages(c, p, n, w_prev, w_next, dst.u);
    c = cur.v, p = prev.v, n = next.v;
    MergeImages(c, p, n, w_prev, w_next, dst.v);
    cv::resize(w_prev, w_prev, y_size, 0, 0, cv::INTER_LINEAR);
    cv::resize(w_next, w_next, y_size, 0, 0, cv::INTER_LINEAR);
    c = cur.y, p = prev.y, n = next.y;
    MergeImages(c, p, n, w_prev, w_next, dst.y);
    return;
  }
  const cv::Mat std_c = GetStdMap(cur, 8), std_p = GetStdMap(prev, 8), std_n = GetStdMap(next, 8);
  cv::Mat d_prev = GetDiffStdMap(std_c, std_p), d_next = GetDiffStdMap(std_c, std_n);
  cv::resize(d_prev, d_prev, uv_size, 0, 0, cv::INTER_LINEAR);
  cv::resize(d_next, d_next, uv_size, 0, 0, cv::INTER_LINEAR);
  w_prev = VarianceWeights(d_prev, threshold, gain, strength);
  w_next = VarianceWeights(d_next, threshold, gain, strength);
  cv::Mat c = cur.u, p = prev.u, n = next.u;
  MergeImages(c, p, n, w_prev, w_next, dst.u);
  c = cur.v, p = prev.v, n = next.v;
  MergeImages(c, p, n, w_prev, w_next, dst.v);
  // The difference map is enlarged and the weights are computed again, rather than enlarging the
  // chroma weights. The clamping in VarianceWeights is not linear, so the two orders give
  // different results near its limits.
  cv::resize(d_prev, d_prev, y_size, 0, 0, cv::INTER_LINEAR);
  cv::resize(d_next, d_next, y_size, 0, 0, cv::INTER_LINEAR);
  w_prev = VarianceWeights(d_prev, threshold, gain, strength);
  w_next = VarianceWeights(d_next, threshold, gain, strength);
  c = cur.y, p = prev.y, n = next.y;
  MergeImages(c, p, n, w_prev, w_next, dst.y);
}

// Single-neighbour form, for when just one other frame is available. If the motion cannot be
// measured, w stays zero and dst becomes a copy of cur.
void DeflickerBase::BlockMerge(const YUV420PlanarMat& cur, const YUV420PlanarMat& ref, YUV420PlanarMat& dst,
                               float threshold, float gain, float strength) {
  const cv::Size uv_size = cur.u.size(), y_size = cur.y.size();
  cv::Mat w;
  cv::Mat d;
  if (params_.enable_motion) {
    cv::Mat sc, sr;
    const cv::Size fs(flow_w_, flow_h_);
    cv::resize(cur.y, sc, fs, 0, 0, cv::INTER_AREA);
    cv::resize(ref.y, sr, fs, 0, 0, cv::INTER_AREA);
    w = cv::Mat::zeros(fs, CV_32FC1);
    GetMotionMap(sc, sr, w);
    cv::resize(w, w, uv_size, 0, 0, cv::INTER_LINEAR);
  } else {
    d = GetDiffStdMap(GetStdMap(cur, 8), GetStdMap(ref, 8));
    cv::resize(d, d, uv_size, 0, 0, cv::INTER_LINEAR);
    w = VarianceWeights(d, threshold, gain, strength);
  }
  cv::Mat c = cur.u, r = ref.u;
  MergeImages(c, r, w, dst.u);
  c = cur.v, r = ref.v;
  MergeImages(c, r, w, dst.v);
  if (params_.enable_motion) {
    cv::resize(w, w, y_size, 0, 0, cv::INTER_LINEAR);
  } else {
    cv::resize(d, d, y_size, 0, 0, cv::INTER_LINEAR);
    w = VarianceWeights(d, threshold, gain, strength);
  }
  c = cur.y, r = ref.y;
  MergeImages(c, r, w, dst.y);
}

// Warps src, the frame that gray1 shows, onto the frame that gray0 shows. On an error dst is left
// untouched. Its planes must not be those of src, because cv::remap cannot work in place.
aError DeflickerBase::AlignImage(const cv::Mat& gray0, const YUV420PlanarMat& src, const cv::Mat& gray1,
                                 YUV420PlanarMat& dst) {
  TimeLogger timer(__FILE__, "AlignImage", enable_perf_log);
  aError err = RunAIFlowFn(gray0, gray1, flow_);
  if (err.code_ == kOk && (flow_.empty() || flow_.type() != CV_32FC2))
    err = DeflickerCheckFailed("AlignImage", "flow_.empty() || CV_32FC2 != flow_.type()", kInvalidParam);
  if (err.code_ != kOk) {
    LLOGE << "vxc: " << err;
    return err;
  }
  timer.Mark("flow_estimator");
  // Vectors are in pixels of the flow grid and must be scaled for each plane. With a 960 wide flow
  // and 1920 wide luma, a shift of 3 becomes 6 in luma and 3 in the 960 wide chroma.
  const float G = static_cast<float>(flow_.cols), F = static_cast<float>(flow_.rows);
  const float lx = static_cast<float>(src.y.cols) / G, ly = static_cast<float>(src.y.rows) / F;
  const float cx = static_cast<float>(src.u.cols) / G, cy = static_cast<float>(src.u.rows) / F;
  // The copy has to be taken before the loop, which scales flow_ in place for luma.
  flow_uv_ = flow_.clone();
  ForRows(flow_.rows, [&](int i) {
    cv::Vec2f* a = flow_.ptr<cv::Vec2f>(i);
    cv::Vec2f* b = flow_uv_.ptr<cv::Vec2f>(i);
    for (int j = 0; j < flow_.cols; ++j) {
      a[j][0] *= lx;
      a[j][1] *= ly;
      b[j][0] *= cx;
      b[j][1] *= cy;
    }
  });
  // cv::remap expects absolute source positions, so each vector gets its own pixel position added.
  // This must follow the resize, because positions added on the small grid would be in the wrong
  // units.
  auto absolute = [](cv::Mat& m) {
    ForRows(m.rows, [&](int i) {
      cv::Vec2f* p = m.ptr<cv::Vec2f>(i);
      for (int j = 0; j < m.cols; ++j) {
        p[j][0] += static_cast<float>(j);
        p[j][1] += static_cast<float>(i);
      }
    });
  };
  cv::resize(flow_, remap_y_, src.y.size(), 0, 0, cv::INTER_LINEAR);
  absolute(remap_y_);
  cv::remap(src.y, dst.y, remap_y_, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  cv::resize(flow_uv_, remap_uv_, src.u.size(), 0, 0, cv::INTER_LINEAR);
  absolute(remap_uv_);
  cv::remap(src.u, dst.u, remap_uv_, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  cv::remap(src.v, dst.v, remap_uv_, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  timer.Mark("remap align");
  return aError(kOk, "", "vxc");
}

}  // namespace vxc
