// Colour conversion at 1920x1080 beside OpenCV and libyuv on the same buffers.
// Arg 1: one thread (oneTBB and OpenCV held to one worker); arg 0: all threads;
// arg 2 (ours only): one thread with AVX2 turned off, i.e. the SSE4.1 path that
// processors without AVX2 take. libyuv always runs on the calling thread.
#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <tbb/global_control.h>

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "hpc/cv/cvt_color.h"
#include "hpc/simd/simd.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Input pictures shared by the rows. The 4:2:0 buffer is one channel of 1620 rows: 1080 of luma
// followed by 540 of chroma.
struct Frames {
  cv::Mat nv12, bgra, bgr, yuv444;
  Frames()
      : nv12(kHeight * 3 / 2, kWidth, CV_8UC1),
        bgra(kHeight, kWidth, CV_8UC4),
        bgr(kHeight, kWidth, CV_8UC3),
        yuv444(kHeight, kWidth, CV_8UC3) {
    // The fixed seed gives the same pixels in every run, so figures from separate runs compare
    // like with like.
    cv::RNG rng(1);
    // The upper bound is exclusive, so the bytes run from 16 to 235, the video range of luma.
    rng.fill(nv12, cv::RNG::UNIFORM, 16, 236);
    rng.fill(bgra, cv::RNG::UNIFORM, 0, 256);
    rng.fill(bgr, cv::RNG::UNIFORM, 0, 256);
    rng.fill(yuv444, cv::RNG::UNIFORM, 0, 256);
  }
};

const Frames& TestFrames() {
  // Built on the first call and const afterwards, so no row can alter the input of the next.
  static const Frames frames;
  return frames;
}

// Limits oneTBB and OpenCV to one thread for single-thread runs (arg 1 or 2)
// and turns AVX2 off for arg 2.
struct ThreadScope {
  // The oneTBB limit holds for as long as this object lives. It stays null for arg 0, which leaves
  // oneTBB unrestricted.
  std::unique_ptr<tbb::global_control> control;
  int cv_threads;
  // The OpenCV thread count is saved before the body changes it, so the destructor can put it
  // back.
  explicit ThreadScope(int64_t arg) : cv_threads(cv::getNumThreads()) {
    if (arg != 0) {
      // The limit counts the calling thread, so 1 means that no worker joins it.
      control = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
      cv::setNumThreads(1);
    }
    if (arg == 2) vxc::simd_feature::OverrideAVX2ForTest(0);
  }
  // Undoes the settings whatever the argument was, so a row after an arg 2 row does not inherit
  // the SSE4.1 path. The oneTBB limit goes last, when the members are destroyed after this body.
  ~ThreadScope() {
    cv::setNumThreads(cv_threads);
    vxc::simd_feature::OverrideAVX2ForTest(-1);
  }
};

void SetPixels(benchmark::State& state) {
  // One iteration counts 1920 x 1080 = 2,073,600 items, so the reported item rate is pixels per
  // second.
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_Nv12ToBgra_Ours(benchmark::State& state) {
  // The scope must be a named variable: a temporary would lift the limits before the loop starts.
  ThreadScope threads(state.range(0));
  cv::Mat dst;
  for (auto _ : state) {
    // Video range BT.601 is also what OpenCV's NV12 code and libyuv's kYuvI601Constants use, so
    // the three rows do the same conversion.
    vxc::ConvertImageFormat(TestFrames().nv12, vxc::NV12, vxc::BGRA32, dst, false,
                            vxc::VIDEO_RANGE, vxc::BT601);
    benchmark::DoNotOptimize(dst.data);
  }
  SetPixels(state);
}

void BM_Nv12ToBgra_OpenCV(benchmark::State& state) {
  ThreadScope threads(state.range(0));
  cv::Mat dst;
  for (auto _ : state) {
    // OpenCV allocates dst on the first pass and reuses it while size and type stay the same, so
    // later iterations time the conversion alone.
    cv::cvtColor(TestFrames().nv12, dst, cv::COLOR_YUV2BGRA_NV12);
    benchmark::DoNotOptimize(dst.data);
  }
  SetPixels(state);
}

void BM_Nv12ToBgra_Libyuv(benchmark::State& state) {
  // libyuv writes through raw pointers, so the destination must have its full size beforehand.
  cv::Mat dst(kHeight, kWidth, CV_8UC4);
  const cv::Mat& src = TestFrames().nv12;
  for (auto _ : state) {
    // The chroma plane starts 2,073,600 bytes in, right after the luma. Its stride is also 1920,
    // as a row holds 960 pairs of U and V bytes. libyuv's ARGB lies in memory as B, G, R, A, which
    // matches the BGRA rows.
    libyuv::NV12ToARGBMatrix(src.data, kWidth, src.data + kWidth * kHeight, kWidth, dst.data,
                             kWidth * 4, &libyuv::kYuvI601Constants, kWidth, kHeight);
    benchmark::DoNotOptimize(dst.data);
  }
  SetPixels(state);
}

void BM_BgraToNv12_Ours(benchmark::State& state) {
  ThreadScope threads(state.range(0));
  cv::Mat dst;
  for (auto _ : state) {
    vxc::ConvertImageFormat(TestFrames().bgra, vxc::BGRA32, vxc::NV12, dst, false,
                            vxc::VIDEO_RANGE, vxc::BT601);
    benchmark::DoNotOptimize(dst.data);
  }
  SetPixels(state);
}

// OpenCV has no RGB -> NV12 code; planar 4:2:0 is its nearest conversion.
void BM_BgraToI420_OpenCV(benchmark::State& state) {
  ThreadScope threads(state.range(0));
  cv::Mat dst;
  for (auto _ : state) {
    cv::cvtColor(TestFrames().bgra, dst, cv::COLOR_BGRA2YUV_I420);
    benchmark::DoNotOptimize(dst.data);
  }
  SetPixels(state);
}

// Writes the planar layout that the OpenCV row produces, so those two can be compared directly;
// the NV12 output is compared with libyuv.
void BM_BgraToI420_Ours(benchmark::State& state) {
  ThreadScope threads(state.range(0));
  cv::Mat dst;
  for (auto _ : state) {
    vxc::ConvertImageFormat(TestFrames().bgra, vxc::BGRA32, vxc::YUV420, dst, false,
                            vxc::VIDEO_RANGE, vxc::BT601);
    benchmark::DoNotOptimize(dst.data);
  }
  SetPixels(state);
}

void BM_BgraToNv12_Libyuv(benchmark::State& state) {
  cv::Mat dst(kHeight * 3 / 2, kWidth, CV_8UC1);
  const cv::Mat& src = TestFrames().bgra;
  for (auto _ : state) {
    // Luma and interleaved chroma go into one 1620-row buffer, the layout that the NV12 inputs
    // have too.
    libyuv::ARGBToNV12(src.data, kWidth * 4, dst.data, kWidth, dst.data + kWidth * kHeight,
                       kWidth, kWidth, kHeight);
    benchmark::DoNotOptimize(dst.data);
  }
  SetPixels(state);
}

// Planar 4:2:0 to 3-byte pixels, the other output layout of the 4:2:0 kernels.
void BM_I420ToBgr_Ours(benchmark::State& state) {
  ThreadScope threads(state.range(0));
  cv::Mat dst;
  for (auto _ : state) {
    // The NV12 buffer is read here as planar: 2,073,600 luma bytes, then 518,400 of U and 518,400
    // of V. The sizes are equal and the content is noise, so no separate I420 input is needed.
    vxc::ConvertImageFormat(TestFrames().nv12, vxc::YUV420, vxc::BGR24, dst, false,
                            vxc::VIDEO_RANGE, vxc::BT601);
    benchmark::DoNotOptimize(dst.data);
  }
  SetPixels(state);
}

void BM_I420ToBgr_OpenCV(benchmark::State& state) {
  ThreadScope threads(state.range(0));
  cv::Mat dst;
  for (auto _ : state) {
    cv::cvtColor(TestFrames().nv12, dst, cv::COLOR_YUV2BGR_I420);
    benchmark::DoNotOptimize(dst.data);
  }
  SetPixels(state);
}

// Packed 4:4:4, full range BT.601 (OpenCV's YUV codes) on 3-byte pixels.
void BM_BgrToYuv444_Ours(benchmark::State& state) {
  ThreadScope threads(state.range(0));
  cv::Mat dst;
  for (auto _ : state) {
    vxc::ConvertImageFormat(TestFrames().bgr, vxc::BGR24, vxc::YUV444, dst, false,
                            vxc::FULL_RANGE, vxc::BT601);
    benchmark::DoNotOptimize(dst.data);
  }
  SetPixels(state);
}

void BM_BgrToYuv444_OpenCV(benchmark::State& state) {
  ThreadScope threads(state.range(0));
  cv::Mat dst;
  for (auto _ : state) {
    cv::cvtColor(TestFrames().bgr, dst, cv::COLOR_BGR2YUV);
    benchmark::DoNotOptimize(dst.data);
  }
  SetPixels(state);
}

void BM_Yuv444ToBgr_Ours(benchmark::State& state) {
  ThreadScope threads(state.range(0));
  cv::Mat dst;
  for (auto _ : state) {
    // Random triples often fall outside the RGB cube, so this input also exercises the clamping to
    // 0..255.
    vxc::ConvertImageFormat(TestFrames().yuv444, vxc::YUV444, vxc::BGR24, dst, false,
                            vxc::FULL_RANGE, vxc::BT601);
    benchmark::DoNotOptimize(dst.data);
  }
  SetPixels(state);
}

void BM_Yuv444ToBgr_OpenCV(benchmark::State& state) {
  ThreadScope threads(state.range(0));
  cv::Mat dst;
  for (auto _ : state) {
    cv::cvtColor(TestFrames().yuv444, dst, cv::COLOR_YUV2BGR);
    benchmark::DoNotOptimize(dst.data);
  }
  SetPixels(state);
}

// Wall time is used because work done on worker threads would not show in the calling thread's
// processor time.
BENCHMARK(BM_Nv12ToBgra_Ours)->Arg(1)->Arg(0)->Arg(2)->UseRealTime();
// There is no arg 2 here, since the AVX2 override acts on the vxc kernels and not on OpenCV's own
// dispatch.
BENCHMARK(BM_Nv12ToBgra_OpenCV)->Arg(1)->Arg(0)->UseRealTime();
// Registered without arguments, so the libyuv functions must not read state.range(0).
BENCHMARK(BM_Nv12ToBgra_Libyuv)->UseRealTime();
BENCHMARK(BM_BgraToNv12_Ours)->Arg(1)->Arg(0)->Arg(2)->UseRealTime();
BENCHMARK(BM_BgraToI420_Ours)->Arg(1)->Arg(0)->Arg(2)->UseRealTime();
BENCHMARK(BM_BgraToI420_OpenCV)->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK(BM_BgraToNv12_Libyuv)->UseRealTime();
BENCHMARK(BM_I420ToBgr_Ours)->Arg(1)->Arg(0)->Arg(2)->UseRealTime();
BENCHMARK(BM_I420ToBgr_OpenCV)->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK(BM_BgrToYuv444_Ours)->Arg(1)->Arg(0)->Arg(2)->UseRealTime();
BENCHMARK(BM_BgrToYuv444_OpenCV)->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK(BM_Yuv444ToBgr_Ours)->Arg(1)->Arg(0)->Arg(2)->UseRealTime();
BENCHMARK(BM_Yuv444ToBgr_OpenCV)->Arg(1)->Arg(0)->UseRealTime();

}  // namespace
