#include <gtest/gtest.h>
#include <sys/mman.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "trackerv2/library/siamrpn/mnn/mnn_siamrpn_tracker.h"

namespace {

struct Shape {
  int c, h, w, kh, kw;
};

std::vector<float> Random(size_t n, uint64_t seed) {
  std::vector<float> v(n);
  cv::RNG rng(seed);
  for (auto& x : v) x = rng.uniform(-1.f, 1.f);
  return v;
}

// A copy of some floats that ends where an unreadable page begins, so a
// read past the last one faults instead of going unseen.
class GuardedFloats {
 public:
  explicit GuardedFloats(const std::vector<float>& v) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = v.size() * sizeof(float);
    span_ = (bytes + page_ - 1) / page_ * page_;
    void* base = mmap(nullptr, span_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return;
    base_ = static_cast<char*>(base);
    if (mprotect(base_ + span_, page_, PROT_NONE) != 0) return;
    data_ = reinterpret_cast<float*>(base_ + span_ - bytes);
    std::memcpy(data_, v.data(), bytes);
  }
  ~GuardedFloats() {
    if (base_ != nullptr) munmap(base_, span_ + page_);
  }
  GuardedFloats(const GuardedFloats&) = delete;
  GuardedFloats& operator=(const GuardedFloats&) = delete;
  const float* data() const { return data_; }

 private:
  size_t page_ = 0;
  size_t span_ = 0;
  char* base_ = nullptr;
  float* data_ = nullptr;
};

// OpenCV's filter2D with the kernel anchored at its top-left corner is the
// unflipped correlation; its top-left oH x oW part is the valid one.
std::vector<float> FilterPerChannel(const std::vector<float>& in, const std::vector<float>& k, const Shape& s) {
  const int oh = s.h - s.kh + 1, ow = s.w - s.kw + 1;
  std::vector<float> out(static_cast<size_t>(s.c * oh * ow));
  for (int c = 0; c < s.c; ++c) {
    cv::Mat plane(s.h, s.w, CV_32F, const_cast<float*>(in.data()) + c * s.h * s.w);
    cv::Mat kern(s.kh, s.kw, CV_32F, const_cast<float*>(k.data()) + c * s.kh * s.kw);
    cv::Mat dst;
    cv::filter2D(plane, dst, CV_32F, kern, cv::Point(0, 0), 0, cv::BORDER_CONSTANT);
    cv::Mat(dst, cv::Rect(0, 0, ow, oh)).copyTo(cv::Mat(oh, ow, CV_32F, out.data() + c * oh * ow));
  }
  return out;
}

TEST(DepthwiseCorrelation, EqualsFilter2dPerChannel) {
  // The detect branch's shape, channel counts that leave lanes empty, a
  // single tap, a kernel as large as the input, asymmetric kernels.
  const Shape shapes[] = {{128, 29, 29, 5, 5}, {6, 9, 11, 3, 2}, {1, 7, 7, 3, 3}, {2, 5, 6, 1, 1},
                          {3, 4, 5, 4, 5},     {5, 12, 3, 2, 3}, {4, 1, 8, 1, 3}, {7, 20, 17, 13, 12}};
  for (const Shape& s : shapes) {
    SCOPED_TRACE(::testing::Message() << s.c << "x" << s.h << "x" << s.w << " k " << s.kh << "x" << s.kw);
    const auto in = Random(static_cast<size_t>(s.c * s.h * s.w), 11);
    const auto k = Random(static_cast<size_t>(s.c * s.kh * s.kw), 12);
    const int oh = s.h - s.kh + 1, ow = s.w - s.kw + 1;
    const size_t n = static_cast<size_t>(s.c * oh * ow);
    // Guard floats past the output show a write out of bounds; the input
    // and the kernel end at an unreadable page, so that lanes without a
    // channel must not read a plane past the last one.
    std::vector<float> out(n + 8, 1234.f);
    const GuardedFloats guarded_in(in), guarded_k(k);
    ASSERT_NE(guarded_in.data(), nullptr);
    ASSERT_NE(guarded_k.data(), nullptr);
    ASSERT_TRUE(vxt::DepthwiseConv2DPackC4_S1D1P0B0(guarded_in.data(), guarded_k.data(), out.data(), s.c, s.h, s.w,
                                                    s.kh, s.kw));
    const auto want = FilterPerChannel(in, k, s);
    const float tol = 1e-5f * static_cast<float>(s.kh * s.kw);
    for (size_t i = 0; i < n; ++i) ASSERT_NEAR(out[i], want[i], tol) << i;
    for (size_t i = n; i < out.size(); ++i) ASSERT_EQ(out[i], 1234.f);
  }
}

TEST(DepthwiseCorrelation, IsNotFlippedAndSumsTapsInRowMajorOrder) {
  // One channel, 2 x 3 input, 1 x 2 kernel (1, 10): out(y, x) = in(y, x) +
  // 10 in(y, x + 1). A convolution would give 10 in(y, x) + in(y, x + 1).
  const float in[] = {1, 2, 3, 4, 5, 6};
  const float k[] = {1, 10};
  float out[4] = {};
  ASSERT_TRUE(vxt::DepthwiseConv2DPackC4_S1D1P0B0(in, k, out, 1, 2, 3, 1, 2));
  EXPECT_EQ(out[0], 21.f);
  EXPECT_EQ(out[1], 32.f);
  EXPECT_EQ(out[2], 54.f);
  EXPECT_EQ(out[3], 65.f);
  // Whole-plane kernel: the row-major float sum, bit for bit.
  const auto big = Random(29 * 29, 3);
  const auto kk = Random(29 * 29, 4);
  float acc = big[0] * kk[0];
  for (size_t t = 1; t < big.size(); ++t) {
    const float p = kk[t] * big[t];
    acc = p + acc;
  }
  float one = 0.f;
  ASSERT_TRUE(vxt::DepthwiseConv2DPackC4_S1D1P0B0(big.data(), kk.data(), &one, 1, 29, 29, 29, 29));
  EXPECT_EQ(one, acc);
  // Each tap's product is rounded to single precision before it is added:
  // (1 + 2^-13)^2 rounds to 1 + 2^-12 and cancels the first tap exactly,
  // where a fused multiply-add would keep the 2^-26 the rounding drops.
  const float a = 1.0f + std::ldexp(1.0f, -13);
  const float pair[] = {1.0f, a};
  const float taps[] = {-(1.0f + std::ldexp(1.0f, -12)), a};
  float cancelled = 1.0f;
  ASSERT_TRUE(vxt::DepthwiseConv2DPackC4_S1D1P0B0(pair, taps, &cancelled, 1, 1, 2, 1, 2));
  EXPECT_EQ(cancelled, 0.0f);
}

TEST(DepthwiseCorrelation, SameBitsOnOneThreadAndOnMany) {
  const Shape s{128, 29, 29, 5, 5};
  const auto in = Random(static_cast<size_t>(s.c * s.h * s.w), 21);
  const auto k = Random(static_cast<size_t>(s.c * s.kh * s.kw), 22);
  std::vector<float> many(static_cast<size_t>(s.c * 25 * 25)), one(many.size());
  ASSERT_TRUE(vxt::DepthwiseConv2DPackC4_S1D1P0B0(in.data(), k.data(), many.data(), s.c, s.h, s.w, s.kh, s.kw));
  {
    tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
    ASSERT_TRUE(vxt::DepthwiseConv2DPackC4_S1D1P0B0(in.data(), k.data(), one.data(), s.c, s.h, s.w, s.kh, s.kw));
  }
  EXPECT_EQ(many, one);
}

TEST(DepthwiseCorrelation, RefusesShapesItCannotCorrelateAndWritesNothing) {
  const std::vector<float> in(4 * 5 * 5, 1.f), k(4 * 6 * 6, 1.f);
  std::vector<float> out(16, 7.f);
  struct Bad {
    int c, h, w, kh, kw;
  };
  // Kernel taller or wider than the input (the output side would be
  // negative), empty kernels, no channels.
  const Bad bad[] = {{4, 5, 5, 6, 5}, {4, 5, 5, 5, 6}, {4, 5, 5, 0, 3}, {4, 5, 5, 3, 0},
                     {0, 5, 5, 3, 3}, {-4, 5, 5, 3, 3}, {4, 0, 5, 1, 1}};
  for (const Bad& b : bad) {
    EXPECT_FALSE(vxt::DepthwiseConv2DPackC4_S1D1P0B0(in.data(), k.data(), out.data(), b.c, b.h, b.w, b.kh, b.kw))
        << b.c << " " << b.h << "x" << b.w << " k " << b.kh << "x" << b.kw;
  }
  EXPECT_FALSE(vxt::DepthwiseConv2DPackC4_S1D1P0B0(nullptr, k.data(), out.data(), 1, 5, 5, 3, 3));
  EXPECT_FALSE(vxt::DepthwiseConv2DPackC4_S1D1P0B0(in.data(), nullptr, out.data(), 1, 5, 5, 3, 3));
  EXPECT_FALSE(vxt::DepthwiseConv2DPackC4_S1D1P0B0(in.data(), k.data(), nullptr, 1, 5, 5, 3, 3));
  for (float v : out) EXPECT_EQ(v, 7.f);
}

}  // namespace
