#pragma once

// Fills a destination whose every pixel is a place on a panorama-format
// source (RemapWithPanoSrc: a panorama position per pixel;
// RemapWithPanoSrcAnd3DMapVal: a direction on the unit sphere per pixel),
// optionally turned by a rotation first; and Remap, which samples a lens
// image through a map of lens positions. Flag vectors hold one entry per
// image: entry 0 for the map, entry 1 for the sampled source.

#include <opencv2/core.hpp>
#include <tbb/parallel_for.h>

#include <cmath>
#include <string>
#include <vector>

#include "Utils/aError.h"
#include "llog/llog_message.h"
#include "window_render_simulator/common/map_operation.h"
#include "window_render_simulator/common/slerp.h"

namespace vxc {
namespace stitcher {

namespace remap_detail {

inline aError RemapFail(const char* function, const std::string& check) {
  crv::LLogMessage("remap.h", function, __LINE__, crv::kError) << "vxc: " << function << ": " << check;
  return aError(kInvalidParam, check, "vxc");
}

inline bool RemapOutside(float v, const cv::Vec<float, 2>& range) { return v < range[0] || v > range[1]; }

inline std::vector<cv::Rect> RemapRects(const std::vector<cv::Rect>& rois, const cv::Mat& dst) {
  return rois.empty() ? std::vector<cv::Rect>{cv::Rect(0, 0, dst.cols, dst.rows)} : rois;
}

// Rectangles are used unclipped, so one that leaves the destination would
// be written past it: such a list is refused before anything is written.
inline bool RemapRectsInside(const std::vector<cv::Rect>& rois, const cv::Mat& dst) {
  const cv::Rect whole(0, 0, dst.cols, dst.rows);
  for (const cv::Rect& r : rois) {
    if (r.width <= 0 || r.height <= 0) continue;
    if ((r & whole) != r) return false;
  }
  return true;
}

inline bool RemapFlagsOk(const std::vector<bool>& wrapX, const std::vector<bool>& wrapY,
                         const std::vector<bool>& skipInvalid) {
  return wrapX.size() >= 2 && wrapY.size() >= 2 && skipInvalid.size() >= 2;
}

}  // namespace remap_detail

template <typename T, int N>
aError RemapWithPanoSrc(const cv::Mat& src, const cv::Mat& map, const cv::Mat& panoSphereMap,
                        const cv::Mat& rotation, cv::Mat& dst, bool normalizedMap, cv::Vec<int, 2> mapScale,
                        const std::vector<cv::Vec<float, 2>>& mapRanges, const std::vector<cv::Rect>& rois,
                        const std::vector<bool>& wrapX, const std::vector<bool>& wrapY,
                        const std::vector<bool>& skipInvalid, cv::Vec<float, 2> mapInvalidValue,
                        cv::Vec<T, N> invalidValue) {
  using namespace remap_detail;
  static const char* kFn = "RemapWithPanoSrc";
  if (src.empty()) return RemapFail(kFn, "src.empty()");
  if (map.empty()) return RemapFail(kFn, "map.empty()");
  if (dst.empty() || dst.cols <= 1) return RemapFail(kFn, "dst.empty() || dst.cols <= 1");
  if (src.type() != dst.type()) return RemapFail(kFn, "src.type() != dst.type()");
  if (map.size() != dst.size()) return RemapFail(kFn, "map.size() != dst.size()");
  if (src.type() != cv::traits::Type<cv::Vec<T, N>>::value) {
    return RemapFail(kFn, "src.type() != cv::traits::Type<cv::Vec<T, N>>::value");
  }
  if (map.type() != CV_32FC2) return RemapFail(kFn, "map.type() != CV_32FC2");
  if (!RemapFlagsOk(wrapX, wrapY, skipInvalid)) {
    return RemapFail(kFn, "wrapX.size() < 2 || wrapY.size() < 2 || skipInvalid.size() < 2");
  }
  if (!RemapRectsInside(rois, dst)) return RemapFail(kFn, "roi outside dst");

  const bool ranged = mapRanges.size() == 2;
  const bool rotate = !rotation.empty();
  // A panorama ends at its poles: a position above the first row or below
  // the last one (such as a (-1, -1) miss marker) shows nothing rather than
  // the pole that clamping would bring it to.
  const float lastRow = normalizedMap ? 1.f : static_cast<float>(src.rows - 1);
  // One row; false (with `err` set) when the rotation refuses a point.
  auto row = [&](const cv::Rect& rect, int y, aError& err) {
    const cv::Vec2f* m = map.ptr<cv::Vec2f>(y);
    cv::Vec<T, N>* out = dst.ptr<cv::Vec<T, N>>(y);
    for (int x = rect.x; x < rect.x + rect.width; ++x) {
      cv::Vec2f p = m[x];
      if (ranged && (RemapOutside(p[0], mapRanges[0]) || RemapOutside(p[1], mapRanges[1]))) {
        out[x] = invalidValue;
        continue;
      }
      if ((skipInvalid[0] && p == mapInvalidValue) || !std::isfinite(p[0]) || !(p[1] >= 0.f && p[1] <= lastRow)) {
        out[x] = invalidValue;
        continue;
      }
      if (normalizedMap) {
        p[0] *= static_cast<float>(mapScale[0]);
        p[1] *= static_cast<float>(mapScale[1]);
      }
      if (rotate) {
        const aError e = RotatePanoCoord(rotation, panoSphereMap, p[0], p[1], false);
        if (e.code_ != kOk) {
          crv::LLogMessage("remap.h", kFn, __LINE__, crv::kError) << "vxc: " << e;
          err = e;
          return false;
        }
      }
      Slerp<T, N>(src, p, out[x], wrapX[1], wrapY[1], false, skipInvalid[1], invalidValue, false);
    }
    return true;
  };
  for (const cv::Rect& rect : RemapRects(rois, dst)) {
    if (rect.width <= 0 || rect.height <= 0) continue;
    if (!rotate) {
      // Without a rotation no point can be refused: rows are independent
      // and run in parallel.
      tbb::parallel_for(rect.y, rect.y + rect.height, [&](int y) {
        aError unused = aError(kOk, "", "vxc");
        row(rect, y, unused);
      });
      continue;
    }
    // With one, the first refusal stops the whole remap where it happened.
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
      aError err = aError(kOk, "", "vxc");
      if (!row(rect, y, err)) return err;
    }
  }
  return aError(kOk, "", "vxc");
}

template <typename T, int N>
aError RemapWithPanoSrcAnd3DMapVal(const cv::Mat& src, const cv::Mat& map, const cv::Mat& rotation, cv::Mat& dst,
                                   const std::vector<cv::Vec<float, 2>>& mapRanges,
                                   const std::vector<cv::Rect>& rois, const std::vector<bool>& wrapX,
                                   const std::vector<bool>& wrapY, const std::vector<bool>& skipInvalid,
                                   cv::Vec<float, 3> mapInvalidValue, cv::Vec<T, N> invalidValue) {
  using namespace remap_detail;
  static const char* kFn = "RemapWithPanoSrcAnd3DMapVal";
  if (src.empty()) return RemapFail(kFn, "src.empty()");
  if (map.empty()) return RemapFail(kFn, "map.empty()");
  if (dst.empty() || dst.cols <= 1) return RemapFail(kFn, "dst.empty() || dst.cols <= 1");
  if (src.type() != dst.type()) return RemapFail(kFn, "src.type() != dst.type()");
  if (src.type() != cv::traits::Type<cv::Vec<T, N>>::value) {
    return RemapFail(kFn, "src.type() != cv::traits::Type<cv::Vec<T, N>>::value");
  }
  if (map.type() != CV_32FC3) return RemapFail(kFn, "map.type() != CV_32FC3");
  if (!RemapFlagsOk(wrapX, wrapY, skipInvalid)) {
    return RemapFail(kFn, "wrapX.size() < 2 || wrapY.size() < 2 || skipInvalid.size() < 2");
  }
  if (!RemapRectsInside(rois, dst)) return RemapFail(kFn, "roi outside dst");
  if (!rotation.empty() && (rotation.rows != 3 || rotation.cols != 3 || rotation.type() != CV_32FC1)) {
    return RemapFail(kFn, "rotation is not a 3x3 CV_32FC1 matrix");
  }

  const bool sameSize = map.size() == dst.size();
  float sx = static_cast<float>(map.cols - 1) / static_cast<float>(dst.cols - 1);
  if (wrapX[0]) sx = static_cast<float>(map.cols) / static_cast<float>(dst.cols);
  // A single destination row samples the first map row.
  const float sy = dst.rows > 1 ? static_cast<float>(map.rows - 1) / static_cast<float>(dst.rows - 1) : 0.f;
  const bool ranged = mapRanges.size() == 3;
  const bool rotate = !rotation.empty();
  const bool wx0 = wrapX[0], wy0 = wrapY[0], sk0 = skipInvalid[0];
  const bool wx1 = wrapX[1], wy1 = wrapY[1], sk1 = skipInvalid[1];
  for (const cv::Rect& rect : RemapRects(rois, dst)) {
    if (rect.height <= 0) continue;
    tbb::parallel_for(rect.y, rect.y + rect.height, [&](int y) {
      cv::Vec<T, N>* out = dst.ptr<cv::Vec<T, N>>(y);
      const cv::Vec3f* direct = sameSize ? map.ptr<cv::Vec3f>(y) : nullptr;
      for (int x = rect.x; x < rect.x + rect.width; ++x) {
        cv::Vec3f v;
        if (sameSize) {
          v = direct[x];
        } else {
          Slerp<float, 3>(map, cv::Vec2f(static_cast<float>(x) * sx, static_cast<float>(y) * sy), v, wx0, wy0, false,
                          sk0, mapInvalidValue, false);
        }
        if (sk0 && v == mapInvalidValue) {
          out[x] = invalidValue;
          continue;
        }
        if (ranged && (RemapOutside(v[0], mapRanges[0]) || RemapOutside(v[1], mapRanges[1]) ||
                       RemapOutside(v[2], mapRanges[2]))) {
          out[x] = invalidValue;
          continue;
        }
        if (rotate) {
          const aError e = RotateSphereCoord(rotation, v, false);
          if (e.code_ != kOk) {
            crv::LLogMessage("remap.h", "operator()", __LINE__, crv::kError) << "vxc: " << e;
            return;
          }
        }
        // A direction of no length has no place on the panorama.
        if (!(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] > 0.f) || !std::isfinite(v[0] + v[1] + v[2])) {
          out[x] = invalidValue;
          continue;
        }
        cv::Vec2f p;
        ConvertSphereCoordToPanoCoord(v, p, src.cols, src.rows, false);
        Slerp<T, N>(src, p, out[x], wx1, wy1, false, sk1, invalidValue, false);
      }
    });
  }
  return aError(kOk, "", "vxc");
}

// Output pixel (col, row) = `image` sampled at the map position of that
// pixel (the map read directly when it has the output's size, otherwise
// sampled at (col * s, row * s) with s = map columns / output columns).
// Positions outside `ranges` (when it holds two pairs) give `invalidPixel`.
// Refuses (false, nothing written) rectangles outside the output, a map of
// the output's size they would leave, types that do not match and flag
// vectors of fewer than two entries.
template <typename T, int N>
bool Remap(const cv::Mat& image, const cv::Mat& map, cv::Mat& out, bool normalised,
           const std::vector<cv::Vec<float, 2>>& ranges, const std::vector<cv::Rect>& rects,
           const std::vector<bool>& wrapX, const std::vector<bool>& wrapY, const std::vector<bool>& skipInvalid,
           cv::Vec<float, 2> invalidMapValue, cv::Vec<T, N> invalidPixel) {
  using namespace remap_detail;
  const int type = cv::traits::Type<cv::Vec<T, N>>::value;
  if (image.empty() || map.empty() || out.empty() || image.type() != type || out.type() != type ||
      map.type() != CV_32FC2 || !RemapFlagsOk(wrapX, wrapY, skipInvalid) || !RemapRectsInside(rects, out)) {
    return false;
  }
  const bool sameSize = map.size() == out.size();
  const float s = static_cast<float>(map.cols) / static_cast<float>(out.cols);
  const bool ranged = ranges.size() == 2;
  for (const cv::Rect& rect : RemapRects(rects, out)) {
    if (rect.height <= 0) continue;
    tbb::parallel_for(rect.y, rect.y + rect.height, [&](int row) {
      cv::Vec<T, N>* o = out.ptr<cv::Vec<T, N>>(row);
      for (int col = rect.x; col < rect.x + rect.width; ++col) {
        cv::Vec2f m;
        if (sameSize) {
          m = map.ptr<cv::Vec2f>(row)[col];
        } else {
          Slerp<float, 2>(map, cv::Vec2f(static_cast<float>(col) * s, static_cast<float>(row) * s), m, wrapX[0],
                          wrapY[0], false, skipInvalid[0], invalidMapValue, false);
        }
        if (ranged && (RemapOutside(m[0], ranges[0]) || RemapOutside(m[1], ranges[1]))) {
          o[col] = invalidPixel;
          continue;
        }
        Slerp<T, N>(image, m, o[col], wrapX[1], wrapY[1], normalised, skipInvalid[1], invalidPixel, false);
      }
    });
  }
  return true;
}

// The 16-bit to 8-bit form: every output pixel, each channel stored as
// min(trunc(v * scale + 0.5), 255).
template <typename TS, typename TD, int N>
bool Remap(const cv::Mat& image, const cv::Mat& map, cv::Mat& out, float scale, bool normalised,
           const std::vector<cv::Vec<float, 2>>& ranges, const std::vector<bool>& wrapX,
           const std::vector<bool>& wrapY, const std::vector<bool>& skipInvalid, cv::Vec<float, 2> invalidMapValue,
           cv::Vec<TS, N> invalidPixel) {
  using namespace remap_detail;
  if (image.empty() || map.empty() || out.empty() || image.type() != cv::traits::Type<cv::Vec<TS, N>>::value ||
      out.type() != cv::traits::Type<cv::Vec<TD, N>>::value || map.type() != CV_32FC2 ||
      !RemapFlagsOk(wrapX, wrapY, skipInvalid)) {
    return false;
  }
  const bool sameSize = map.size() == out.size();
  const float s = static_cast<float>(map.cols) / static_cast<float>(out.cols);
  const bool ranged = ranges.size() == 2;
  tbb::parallel_for(0, out.rows, [&](int row) {
    cv::Vec<TD, N>* o = out.ptr<cv::Vec<TD, N>>(row);
    for (int col = 0; col < out.cols; ++col) {
      cv::Vec2f m;
      if (sameSize) {
        m = map.ptr<cv::Vec2f>(row)[col];
      } else {
        Slerp<float, 2>(map, cv::Vec2f(static_cast<float>(col) * s, static_cast<float>(row) * s), m, wrapX[0],
                        wrapY[0], false, skipInvalid[0], invalidMapValue, false);
      }
      cv::Vec<TS, N> v = invalidPixel;
      if (!(ranged && (RemapOutside(m[0], ranges[0]) || RemapOutside(m[1], ranges[1])))) {
        Slerp<TS, N>(image, m, v, wrapX[1], wrapY[1], normalised, skipInvalid[1], invalidPixel, false);
      }
      for (int c = 0; c < N; ++c) {
        const float q = std::trunc(static_cast<float>(v[c]) * scale + 0.5f);
        o[col][c] = cv::saturate_cast<TD>(q < 255.f ? q : 255.f);
      }
    }
  });
  return true;
}

}  // namespace stitcher
}  // namespace vxc
