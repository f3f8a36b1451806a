#include "render_projection/fisheye2plane_render/fisheye_render_cpu.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include <opencv2/core.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "hpc/cv/cv_reinterpret_mat"
#include "llog/llog_message.h"
#include "render_projection/render_util.h"
#include "render_projection/rzt_render_simulator_revisions.h"
#include "render_projection/uv_map_build.h"
#include "window_render_simulator/map_maker_revisions.h"

namespace vxc {

namespace {

aError FisheyeCpuRefuse(errCode code, const char* check) {
  crv::LLogMessage("fisheye_render_cpu", "RenderWindow", __LINE__, crv::kError) << "vxc: " << "RenderWindow" << ": "
                                                                                 << check;
  return aError(code, check, "vxc");
}

}  // namespace

// Lens 1's row `b` of weights made one minus lens 0's row `a` where its
// bits differ from that (or wholly when `fresh`). Bits, not values: a NaN
// weight is written again like any other. A row that already holds them is
// only read (the weights of one view seldom change, and a row left clean
// costs no write-back).
void FisheyeAlphaRowPlain(const float* a, float* b, int n, bool fresh) {
  uint32_t differs = fresh ? 1u : 0u;
  for (int k = 0; !fresh && k < n; ++k) {
    const float want = 1.f - a[k];
    uint32_t x, y;
    std::memcpy(&x, &want, 4);
    std::memcpy(&y, b + k, 4);
    differs |= x ^ y;
  }
  if (differs) {
    for (int k = 0; k < n; ++k) b[k] = 1.f - a[k];
  }
}

#if defined(__x86_64__)
namespace {
bool FcHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
}  // namespace

__attribute__((target("avx2"))) void FisheyeAlphaRowAvx2(const float* a, float* b, int n, bool fresh) {
  const int whole = n & ~7;
  const __m256 one = _mm256_set1_ps(1.f);
  bool differs = fresh;
  if (!fresh) {
    __m256i diff = _mm256_setzero_si256();
    for (int k = 0; k < whole; k += 8) {
      const __m256i want = _mm256_castps_si256(_mm256_sub_ps(one, _mm256_loadu_ps(a + k)));
      diff = _mm256_or_si256(diff, _mm256_xor_si256(want, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k))));
    }
    differs = !_mm256_testz_si256(diff, diff);
    for (int k = whole; k < n; ++k) {
      const float want = 1.f - a[k];
      uint32_t x, y;
      std::memcpy(&x, &want, 4);
      std::memcpy(&y, b + k, 4);
      differs = differs || x != y;
    }
  }
  if (differs) {
    for (int k = 0; k < whole; k += 8) _mm256_storeu_ps(b + k, _mm256_sub_ps(one, _mm256_loadu_ps(a + k)));
    for (int k = whole; k < n; ++k) b[k] = 1.f - a[k];
  }
}
#endif

void FisheyeAlphaRow(const float* a, float* b, int n, bool fresh) {
#if defined(__x86_64__)
  if (FcHasAvx2()) {
    FisheyeAlphaRowAvx2(a, b, n, fresh);
    return;
  }
#endif
  FisheyeAlphaRowPlain(a, b, n, fresh);
}

aError Fisheye2PlaneRenderCpu::Init(eBitType bit, ePixelFormat format) {
  simulator_ = std::make_shared<RZTRenderSimulator>();
  config_.bit_type = bit;
  config_.pixel_format = format;
  return aError(kOk, "", "vxc");
}

bool Fisheye2PlaneRenderCpu::SplitFrameToYUVPlanes(const std::vector<TkAlgoBuffer>& inputs,
                                                   std::vector<std::vector<cv::Mat>>& planes) {
  if (inputs.size() != 4) return false;
  planes.assign(2, std::vector<cv::Mat>(2));
  for (int p = 0; p < 2; ++p) {
    for (int k = 0; k < 2; ++k) planes[p][k] = any_cast<cv::Mat>(inputs[2 * p + k].GetBuffer());
  }
  return true;
}

aError Fisheye2PlaneRenderCpu::RenderWindow(const std::vector<TkAlgoBuffer>& inputs, TkAlgoBuffer& output) {
  if (!simulator_) return FisheyeCpuRefuse(kUninited, "!simulator_");
  if (inputs.size() < 2) return FisheyeCpuRefuse(kInvalidParam, "inputs.size() < 2");
  if (!projection_ || !fisheye_maps_) return FisheyeCpuRefuse(kUninited, "!projection_ || !fisheye_maps_");
  const FisheyeMaps& maps = *fisheye_maps_;
  if (maps.pano2fisheye_map0_.type() != CV_32FC2 || maps.pano2fisheye_map1_.type() != CV_32FC2 ||
      maps.pano2fisheye_map0_.size() != maps.pano2fisheye_map1_.size() || maps.pano2fisheye_map0_.empty())
    return FisheyeCpuRefuse(kInvalidParam, "pano2fisheye maps are not two CV_32FC2 maps of one size");
  if (!maps.alpha_blend_map_.empty() && maps.alpha_blend_map_.type() != CV_32FC1)
    return FisheyeCpuRefuse(kInvalidParam, "alpha_blend_map_.type() != CV_32FC1");
  const cv::Mat A = any_cast<cv::Mat>(inputs[0].GetBuffer());
  const cv::Mat B = any_cast<cv::Mat>(inputs[1].GetBuffer());
  const TkRenderProjectParam& param = projection_->GetParam();
  // A window without pixels has an empty UV map, which the render map's
  // computation refuses below.
  const cv::Size window(std::max(param.viewSize.x, 0), std::max(param.viewSize.y, 0));

  // Lens 0's type says how the frame is drawn; lens 1 is taken to be of
  // the same kind. 16-bit grey samples are interpolated as 16-bit values
  // (lens 1 viewed as such, two bytes a sample), and the window is then
  // handed out as its bytes, as the 8-bit two-channel path gives it.
  std::vector<std::vector<cv::Mat>> planes;
  int outType = CV_8UC2;
  if (A.type() == CV_8UC2) {
    planes.push_back({A, B});
  } else if (A.type() == CV_16UC1) {
    planes.push_back({A, ReinterpretCVMat<CV_16UC1>(B)});
    outType = CV_16UC1;
  }
  // The window is drawn with signed 16-bit offsets of the drawn samples'
  // channels: two for byte pairs, one for 16-bit samples (whose byte-pair
  // offsets are joined into one below). The stitch renderer draws nothing
  // with a gain entry of another kind, so the frame is refused instead of
  // answering success with a black window.
  if (!planes.empty() && !maps.color_gain_maps_.empty()) {
    const cv::Mat& g = maps.color_gain_maps_[0];
    const bool takes =
        g.empty() || (g.dims <= 2 && (g.type() == CV_16SC2 || (outType == CV_16UC1 && g.type() == CV_16SC1)));
    if (!takes) return FisheyeCpuRefuse(kInvalidParam, "color_gain_maps_[0] is of a type the lens images cannot take");
  }

  // Without a blend map lens 1 carries the whole window and lens 0 none.
  const cv::Mat alpha0 =
      maps.alpha_blend_map_.empty() ? cv::Mat(100, 200, CV_32FC1, cv::Scalar(0.f)) : maps.alpha_blend_map_;
  if (!uv_valid_ || !(uv_param_ == param)) {
    uv_valid_ = false;
    BuildUVMap(projection_.get(), uv_);
    // A copy of its own: the caller's rotation matrix may change in place.
    uv_param_ = TkRenderProjectParam(param);
    ++uv_revision_;
    uv_valid_ = true;
  }

  // Lens 1's weights, one minus lens 0's, into the buffer of the last
  // frame, where the window maps of this UV map read them: the map maker
  // reads and compares nothing else of them.
  const bool fresh = alpha1_.size() != alpha0.size() || alpha1_.type() != CV_32FC1;
  alpha1_.create(alpha0.size(), CV_32FC1);
  if (fresh) alpha1_.setTo(cv::Scalar(0.f));
  if (alpha_runs_revision_ != uv_revision_ || alpha_runs_size_ != alpha0.size()) {
    alpha_runs_whole_ = !stitcher::MapMakerRevisions::ReadRuns(uv_, alpha0.cols, alpha0.rows, alpha_runs_);
    alpha_runs_revision_ = uv_revision_;
    alpha_runs_size_ = alpha0.size();
    // The map maker keeps the values its maps read from these same blocks.
    if (!alpha_runs_whole_)
      RZTRenderSimulatorRevisions::SetKnownReadRuns(*simulator_, uv_revision_, alpha0.cols, alpha0.rows, alpha_runs_);
  }
  if (alpha_runs_whole_) {
    tbb::parallel_for(tbb::blocked_range<int>(0, alpha0.rows, 16), [&](const tbb::blocked_range<int>& rows) {
      for (int r = rows.begin(); r < rows.end(); ++r)
        FisheyeAlphaRow(alpha0.ptr<float>(r), alpha1_.ptr<float>(r), alpha0.cols, fresh);
    });
  } else {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, alpha_runs_.size(), 16), [&](const tbb::blocked_range<size_t>& k) {
      for (size_t i = k.begin(); i < k.end(); ++i) {
        const cv::Vec3i& run = alpha_runs_[i];
        FisheyeAlphaRow(alpha0.ptr<float>(run[0]) + run[1], alpha1_.ptr<float>(run[0]) + run[1], run[2] - run[1],
                        fresh);
      }
    });
  }

  // A 16-bit sample stands for the byte pair that is handed out, and a
  // two-channel offset for the offsets of those two bytes. On the sample
  // they are one offset, the low one plus 256 times the high one, added to
  // it and limited to the 16-bit range: moving the bytes one by one would
  // clip each byte on its own and carry nothing into the high byte. An
  // offset that one signed 16-bit value cannot hold is refused rather than
  // cut short.
  const std::vector<cv::Mat>* gainMaps = &maps.color_gain_maps_;
  if (outType == CV_16UC1 && !maps.color_gain_maps_.empty()) {
    gains16_.resize(maps.color_gain_maps_.size());
    for (size_t i = 0; i < maps.color_gain_maps_.size(); ++i) {
      const cv::Mat& g = maps.color_gain_maps_[i];
      if (g.type() != CV_16SC2 || g.dims != 2) {
        gains16_[i] = g;
        continue;
      }
      if (gains16_[i].data == g.data) gains16_[i].release();
      gains16_[i].create(g.size(), CV_16SC1);
      cv::Mat& one = gains16_[i];
      std::atomic<bool> fits{true};
      tbb::parallel_for(tbb::blocked_range<int>(0, g.rows, 16), [&](const tbb::blocked_range<int>& rows) {
        bool rowsFit = true;
        for (int r = rows.begin(); r < rows.end(); ++r) {
          const short* in = g.ptr<short>(r);
          short* out = one.ptr<short>(r);
          for (int c = 0; c < g.cols; ++c) {
            const int v = in[2 * c] + 256 * in[2 * c + 1];
            rowsFit = rowsFit && v >= -32768 && v <= 32767;
            out[c] = cv::saturate_cast<short>(v);
          }
        }
        if (!rowsFit) fits = false;
      });
      if (!fits) return FisheyeCpuRefuse(kInvalidParam, "color_gain_maps_ offsets exceed one 16-bit offset a sample");
    }
    gainMaps = &gains16_;
  }

  simulator_->render_config_ = config_;
  // The 16-bit samples stand for the byte pairs that are handed out, so
  // they take the whole 16-bit range whatever depth the frames carry.
  if (outType == CV_16UC1) simulator_->render_config_.bit_type = BIT_16;
  simulator_->SetPano2FisheyeMap(maps.pano2fisheye_map0_, maps.pano2fisheye_map1_);
  simulator_->SetPanoAlpha({alpha0, alpha1_});
  // Entries that are all empty and of no gain type ask for no colour
  // correction, as an empty list does: window gains pulled from them would
  // be of no kind the stitch renderer draws with, which would leave the
  // window black. Any other list is cut to entry 0's size, so an empty
  // entry 0 leaves empty gain maps of a gain type, which the map maker
  // refuses.
  const bool noGains = std::all_of(gainMaps->begin(), gainMaps->end(), [](const cv::Mat& g) {
    const int t = g.type();
    return g.empty() && t != CV_16SC1 && t != CV_16SC2 && t != CV_32FC3;
  });
  if (!noGains) {
    simulator_->SetPanoColorGainMap(*gainMaps, 1);
  } else {
    // A record without gains is drawn without them: the simulator keeps the
    // last gains it was given, and their window maps, until told otherwise.
    simulator_->pano_color_gain_maps_.clear();
    simulator_->render_color_gain_maps_.clear();
  }
  const aError err = RZTRenderSimulatorRevisions::CalcRenderMap(*simulator_, uv_, true, uv_revision_);
  if (err.code_ != kOk) {
    crv::LLogMessage("fisheye_render_cpu", "RenderWindow", __LINE__, crv::kError) << "vxc: " << err;
    return err;
  }
  // Four buffers hand the rendered window itself out, so it is a matrix of
  // its own; two buffers are packed from a buffer kept between frames.
  std::vector<cv::Mat> outPlanes(1);
  if (inputs.size() == 4) {
    outPlanes[0] = cv::Mat::zeros(window, outType);
  } else {
    rendered_.create(window, outType);
    rendered_.setTo(cv::Scalar::all(0));
    outPlanes[0] = rendered_;
  }
  if (!planes.empty()) simulator_->RenderWindow(planes, outPlanes);

  // Two buffers take the packed window, four its planes; any other list
  // is answered with an empty image.
  cv::Mat packed;
  if (inputs.size() == 2) {
    // (first byte, second byte, 0, 255) of every pixel: the two channels of
    // an 8-bit window, the low and high byte of a 16-bit one.
    packed.create(window, CV_8UC4);
    const cv::Mat& src = outPlanes[0];
    tbb::parallel_for(tbb::blocked_range<int>(0, window.height, 16), [&](const tbb::blocked_range<int>& rows) {
      // One word per pixel: the pixel's two bytes as they lie in memory,
      // then 0 and 255 (little-endian, as the byte view above assumes).
      for (int r = rows.begin(); r < rows.end(); ++r) {
        const ushort* in = src.ptr<ushort>(r);
        uint32_t* out = packed.ptr<uint32_t>(r);
        for (int c = 0; c < window.width; ++c) out[c] = static_cast<uint32_t>(in[c]) | 0xFF000000u;
      }
    });
  } else if (inputs.size() == 4) {
    const cv::Mat rendered =
        outPlanes[0].type() == CV_16UC1 ? ReinterpretCVMat<CV_8UC2>(outPlanes[0]).clone() : outPlanes[0];
    ConvertMultiPlaneToYUV420({rendered}, packed);
  }
  output = TkAlgoBuffer(MAT, any(packed));
  return aError(kOk, "", "vxc");
}

}  // namespace vxc
