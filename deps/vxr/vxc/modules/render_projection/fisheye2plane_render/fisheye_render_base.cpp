#include "render_projection/fisheye2plane_render/fisheye_render_base.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstring>

#include "hpc/cv/cvt_color.h"
#include "llog/llog_message.h"
#include "render_projection/render_limits.h"

namespace vxc {

Fisheye2PlaneRenderBase::~Fisheye2PlaneRenderBase() = default;

aError Fisheye2PlaneRenderBase::UpdateParam(const TkRenderProjectParam& param, std::shared_ptr<FisheyeMaps> maps) {
  // Parameters that describe no view are refused before they reach the
  // projection; the previous window and maps stay.
  if (const char* check = RenderParamRefusal(param, true)) {
    crv::LLogMessage("fisheye_render_base", "UpdateParam", __LINE__, crv::kError) << "vxc: " << "UpdateParam" << ": "
                                                                                   << check;
    return aError(kInvalidParam, check, "vxc");
  }
  if (!projection_) {
    projection_ = std::make_shared<TkFisheyeEqui2PlaneProjection>(static_cast<float>(param.viewSize.x),
                                                                  static_cast<float>(param.viewSize.y));
  }
  projection_->UpdateParam(param);
  fisheye_maps_ = std::move(maps);
  return aError(kOk, "", "vxc");
}

aError Fisheye2PlaneRenderBase::SetFisheyeMaps(std::shared_ptr<FisheyeMaps> maps) {
  fisheye_maps_ = std::move(maps);
  return aError(kOk, "", "vxc");
}

aError Fisheye2PlaneRenderBase::RenderWindow(const std::vector<TkAlgoBuffer>& /*inputs*/, TkAlgoBuffer& /*output*/) {
  return aError(kOk, "", "vxc");
}

namespace {

// A float is not finite when its exponent bits are all set.
constexpr uint32_t kFbExponent = 0x7f800000u;

}  // namespace

bool FisheyeFloatRowFinitePlain(const float* p, int n) {
  uint32_t bad = 0;
  for (int k = 0; k < n; ++k) {
    uint32_t u;
    std::memcpy(&u, p + k, 4);
    bad |= static_cast<uint32_t>((u & kFbExponent) == kFbExponent);
  }
  return bad == 0;
}

#if defined(__x86_64__)
namespace {

bool FbHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// All ones in the lanes of eight floats at `p` whose exponent is all ones.
__attribute__((target("avx2"), always_inline)) inline __m256i FbNotFiniteAvx2(const float* p, __m256i e) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return _mm256_cmpeq_epi32(_mm256_and_si256(v, e), e);
}

}  // namespace

__attribute__((target("avx2"))) bool FisheyeFloatRowFiniteAvx2(const float* p, int n) {
  const __m256i e = _mm256_set1_epi32(static_cast<int>(kFbExponent));
  __m256i bad = _mm256_setzero_si256();
  int k = 0;
  for (; k + 32 <= n; k += 32) {
    const __m256i a = _mm256_or_si256(FbNotFiniteAvx2(p + k, e), FbNotFiniteAvx2(p + k + 8, e));
    const __m256i b = _mm256_or_si256(FbNotFiniteAvx2(p + k + 16, e), FbNotFiniteAvx2(p + k + 24, e));
    bad = _mm256_or_si256(bad, _mm256_or_si256(a, b));
  }
  for (; k + 8 <= n; k += 8) bad = _mm256_or_si256(bad, FbNotFiniteAvx2(p + k, e));
  return _mm256_testz_si256(bad, bad) && FisheyeFloatRowFinitePlain(p + k, n - k);
}
#endif

bool FisheyeFloatRowFinite(const float* p, int n) {
#if defined(__x86_64__)
  if (FbHasAvx2()) return FisheyeFloatRowFiniteAvx2(p, n);
#endif
  return FisheyeFloatRowFinitePlain(p, n);
}

bool FisheyeAllFinite(const cv::Mat& m) {
  if (m.empty()) return true;
  if (m.depth() != CV_32F || m.dims != 2) return cv::checkRange(m);
  // The maps are read every frame: rows in parallel, eight floats at a time.
  const int n = m.cols * m.channels();
  std::atomic<bool> finite{true};
  tbb::parallel_for(tbb::blocked_range<int>(0, m.rows, 16), [&](const tbb::blocked_range<int>& rows) {
    for (int r = rows.begin(); r < rows.end(); ++r) {
      if (!finite.load(std::memory_order_relaxed)) return;
      if (!FisheyeFloatRowFinite(m.ptr<float>(r), n)) finite.store(false, std::memory_order_relaxed);
    }
  });
  return finite.load();
}

bool FisheyeLensMapsRefusal(const FisheyeMaps& maps, const char*& check) {
  if (!FisheyeAllFinite(maps.pano2fisheye_map0_) || !FisheyeAllFinite(maps.pano2fisheye_map1_)) {
    check = "pano2fisheye maps hold values that are not finite";
    return true;
  }
  return false;
}

bool FisheyeGainMapsRefusal(const FisheyeMaps& maps, const char*& check) {
  for (const cv::Mat& gain : maps.color_gain_maps_) {
    if (!gain.empty() && (gain.depth() == CV_32F || gain.depth() == CV_64F) && !FisheyeAllFinite(gain)) {
      check = "color_gain_maps_ hold values that are not finite";
      return true;
    }
  }
  return false;
}

bool FisheyeMapsRefusal(const FisheyeMaps& maps, const char*& check) {
  if (FisheyeLensMapsRefusal(maps, check)) return true;
  if (!FisheyeAllFinite(maps.alpha_blend_map_)) {
    check = "alpha_blend_map_ holds values that are not finite";
    return true;
  }
  return FisheyeGainMapsRefusal(maps, check);
}

namespace {

bool MergeYuvPlanes(const std::vector<cv::Mat>& planes, cv::Mat& out) {
  if (planes.empty() || planes.size() > 3) return false;
  if (planes.size() == 1) {
    out = planes[0];
    return true;
  }
  const cv::Mat& y = planes[0];
  if (y.empty() || y.channels() != 1) return false;
  for (const cv::Mat& p : planes) {
    if (p.empty() || p.depth() != y.depth()) return false;
  }
  cv::Mat ch[3];
  ch[0] = y;
  if (planes.size() == 3) {
    cv::resize(planes[1], ch[1], y.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(planes[2], ch[2], y.size(), 0, 0, cv::INTER_LINEAR);
  } else {
    if (planes[1].channels() != 2) return false;
    cv::Mat uv[2];
    cv::split(planes[1], uv);
    cv::resize(uv[0], ch[1], y.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(uv[1], ch[2], y.size(), 0, 0, cv::INTER_LINEAR);
  }
  cv::Mat merged;
  cv::merge(ch, 3, merged);
  cv::cvtColor(merged, out, cv::COLOR_YUV2BGR);
  return true;
}

}  // namespace

bool Fisheye2PlaneRenderBase::ConvertMultiPlaneToBGR(const std::vector<cv::Mat>& planes, cv::Mat& out) {
  return MergeYuvPlanes(planes, out);
}

bool Fisheye2PlaneRenderBase::ConvertMultiPlaneToYUV420(const std::vector<cv::Mat>& planes, cv::Mat& out) {
  if (!MergeYuvPlanes(planes, out)) return false;
  if (planes.size() == 1) return true;
  ConvertImageFormat(out, BGR24, YUV420, out, true, FULL_RANGE, BT709);
  return true;
}

}  // namespace vxc
