/*
 * Checks the segmentation helpers on small inputs whose results can be worked out by hand or
 * rebuilt with plain OpenCV calls. Feature maps come from SegVecMap, often filled with one
 * constant per plane by SegPlanes, and tensors come from SegCounting, whose values tell their own
 * position. Apart from SegmentPreprocess, which returns an image, the helpers return 0 on success,
 * and the tests pin the exact error codes. Several failure cases also check whether the output
 * arguments are kept, cleared or filled. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "mnn/tensor.h"
#include "segmentor/segment_util.h"

namespace {

// A planar feature map over a vector, as the model engines lay theirs out.
template <typename T>
class SegVecMap : public vxa::FeatureMap<T> {
 public:
  // The data length is not checked against c * h * w, which lets a test build a map whose claimed
  // shape and real size disagree.
  SegVecMap(int c, int h, int w, std::vector<T> data) : c_(c), h_(h), w_(w), data_(std::move(data)) {}
  int Channel() const override { return c_; }
  int Width() const override { return w_; }
  int Height() const override { return h_; }
  // Reports what the vector really holds, not the product of the dimensions.
  int ElementSize() const override { return static_cast<int>(data_.size()); }
  // The interface wants a mutable pointer from a const method, hence the cast; the pointer is
  // valid only while this map lives.
  T* Ptr() const override { return const_cast<T*>(data_.data()); }
  // Row-major order with the channel outside the rows: in a 3x2x2 map, channel 1, row 0, column 1
  // is element (1 * 2 + 0) * 2 + 1 = 5.
  T At(int n, int c, int h, int w) const override { return data_[((n * c_ + c) * h_ + h) * w_ + w]; }

 private:
  int c_, h_, w_;
  std::vector<T> data_;
};

// Fills plane k with per_channel[k], so {0, 1, 2} at 2x2 gives four zeros, four ones, four twos.
// per_channel needs at least c values.
SegVecMap<float> SegPlanes(int c, int h, int w, const std::vector<float>& per_channel) {
  std::vector<float> data;
  for (int k = 0; k < c; ++k) data.insert(data.end(), static_cast<size_t>(h) * w, per_channel[k]);
  return SegVecMap<float>(c, h, w, data);
}

TEST(SegmentPreprocess, LetterboxesLikeTheBorderFunction) {
  cv::Mat image(100, 200, CV_8UC3);
  cv::randu(image, 0, 255);
  float scale = -1, pw = -1, ph = -1;
  // The 200x100 image fits a 100x100 target at min(100 / 200, 100 / 100) = 0.5, giving 100x50. The
  // 50 spare rows are split into 25 above and 25 below.
  cv::Mat out = vxa::SegmentPreprocess(image, cv::Size(100, 100), &scale, &pw, &ph, true);
  EXPECT_EQ(scale, 0.5f);
  EXPECT_EQ(pw, 0.0f);
  EXPECT_EQ(ph, 25.0f);
  cv::Mat half, expected;
  cv::resize(image, half, cv::Size(100, 50));
  cv::copyMakeBorder(half, expected, 25, 25, 0, 0, cv::BORDER_CONSTANT, cv::Scalar::all(127));
  EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);

  // An odd padding puts the extra row at the bottom.
  cv::Mat wide(20, 40, CV_8UC1, cv::Scalar(9));
  // The image already fits at scale 1 and leaves 5 rows. The reported padding is the exact half,
  // 2.5, while the pixels use 2 rows above and 3 below, so the image fills rows 2 to 21.
  out = vxa::SegmentPreprocess(wide, cv::Size(40, 25), &scale, &pw, &ph, true);
  EXPECT_EQ(ph, 2.5f);
  ASSERT_EQ(out.size(), cv::Size(40, 25));
  EXPECT_EQ(out.at<uint8_t>(1, 0), 127);
  EXPECT_EQ(out.at<uint8_t>(2, 0), 9);
  EXPECT_EQ(out.at<uint8_t>(21, 0), 9);
  EXPECT_EQ(out.at<uint8_t>(22, 0), 127);

  // Scale exactly 1: a copy with 20 rows above and below.
  cv::Mat frame(360, 640, CV_8UC3, cv::Scalar(1, 2, 3));
  out = vxa::SegmentPreprocess(frame, cv::Size(640, 400), &scale, &pw, &ph, true);
  EXPECT_EQ(scale, 1.0f);
  EXPECT_EQ(ph, 20.0f);
  // The image covers rows 20 to 379, so rows 19 and 380 are the nearest padding on each side.
  EXPECT_EQ(out.at<cv::Vec3b>(19, 5), cv::Vec3b(127, 127, 127));
  EXPECT_EQ(out.at<cv::Vec3b>(20, 5), cv::Vec3b(1, 2, 3));
  EXPECT_EQ(out.at<cv::Vec3b>(380, 5), cv::Vec3b(127, 127, 127));

  // Already the size: shared data, no copy, scale 1 and no padding.
  scale = pw = ph = -1;
  // The outputs were preset to -1 to prove that this shortcut writes them too. As the pixels are
  // shared, writing into the result would also change the frame.
  out = vxa::SegmentPreprocess(frame, cv::Size(640, 360), &scale, &pw, &ph, true);
  EXPECT_EQ(scale, 1.0f);
  EXPECT_EQ(pw, 0.0f);
  EXPECT_EQ(ph, 0.0f);
  EXPECT_EQ(out.data, frame.data);
  EXPECT_EQ(scale, 1.0f);
  // Without keep-ratio the out parameters stay as they were.
  scale = 7;
  // The 7 is a marker that no real scale here would produce, so finding it again proves the call
  // did not write it.
  out = vxa::SegmentPreprocess(image, cv::Size(30, 30), &scale, &pw, &ph, false);
  EXPECT_EQ(out.size(), cv::Size(30, 30));
  EXPECT_EQ(scale, 7.0f);
  EXPECT_TRUE(vxa::SegmentPreprocess(cv::Mat(), cv::Size(30, 30), &scale, &pw, &ph, true).empty());
}

TEST(FeatureMapToSeg, PlanesBecomeInterleavedChannels) {
  cv::Mat out;
  // The map stores whole planes one after another, while the matrix wants the three values of a
  // pixel side by side, so each pixel must read 0, 1, 2.
  ASSERT_EQ(vxa::FeatureMapToSeg(SegPlanes(3, 2, 2, {0, 1, 2}), out, 3), 0);
  ASSERT_EQ(out.type(), CV_32FC3);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) EXPECT_EQ(out.at<cv::Vec3f>(y, x), cv::Vec3f(0, 1, 2));
  }
  cv::Mat kept(1, 1, CV_8UC1, cv::Scalar(5));
  // Asking for zero channels counts as success and leaves the caller's matrix alone.
  EXPECT_EQ(vxa::FeatureMapToSeg(SegPlanes(1, 2, 2, {1}), kept, 0), 0);
  EXPECT_EQ(kept.at<uint8_t>(0, 0), 5);
  // More channels than the map has would read past it.
  EXPECT_EQ(vxa::FeatureMapToSeg(SegPlanes(1, 2, 2, {1}), kept, 2), 148);
  EXPECT_EQ(kept.at<uint8_t>(0, 0), 5);
  // Four channels into a matrix of the wrong shape: replaced, not overrun.
  cv::Mat small(1, 1, CV_32FC4);
  ASSERT_EQ(vxa::FeatureMapToSeg(SegPlanes(4, 3, 2, {1, 2, 3, 4}), small, 4), 0);
  // cv::Size is width then height, so 3 rows of 2 columns is Size(2, 3), and (2, 1) below is the
  // last pixel.
  EXPECT_EQ(small.size(), cv::Size(2, 3));
  EXPECT_EQ(small.at<cv::Vec4f>(2, 1), cv::Vec4f(1, 2, 3, 4));

  // Labels are narrowed to their low byte: 258 becomes 258 - 256 = 2. Saturating would give 255
  // instead, which is why 258 is in the data.
  SegVecMap<unsigned int> labels(1, 1, 3, {1, 258, 255});
  ASSERT_EQ(vxa::FeatureMapToSeg(labels, out), 0);
  EXPECT_EQ(out.type(), CV_8UC1);
  EXPECT_EQ(out.at<uint8_t>(0, 1), 2);
  EXPECT_EQ(out.at<uint8_t>(0, 2), 255);
}

TEST(PostProcessSegWithBlur, MatchesAZeroPaddedGaussian) {
  cv::Mat values(5, 6, CV_32FC1);
  // The range goes below zero so that some values fall under the cut-off applied before the blur.
  cv::randu(values, -0.5, 1.0);
  std::vector<float> data(values.begin<float>(), values.end<float>());
  cv::Mat out;
  ASSERT_EQ(vxa::PostProcessSegWithBlur(SegVecMap<float>(1, 5, 6, data), out), 0);
  cv::Mat kept = values.clone();
  // Values under 0.000001 are zeroed first. Doing it after the blur would let negative values pull
  // down their neighbours.
  kept.setTo(0, values < 0.000001);
  const cv::Mat g = cv::getGaussianKernel(3, 2.0, CV_32F);
  cv::Mat expected;
  // The outer product turns the 3-tap kernel into a 3x3 one, and the constant border counts pixels
  // outside the map as zero.
  cv::filter2D(kept, expected, CV_32F, g * g.t(), cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
  EXPECT_LT(cv::norm(out, expected, cv::NORM_INF), 1e-6);

  // On a map of ones each result is the kernel weight that lands inside. The taps are about
  // 0.3192, 0.3617, 0.3192, so an edge keeps 0.3192 + 0.3617 = 0.6808 and a corner 0.6808 squared,
  // 0.4635.
  ASSERT_EQ(vxa::PostProcessSegWithBlur(SegPlanes(1, 4, 4, {1.0f}), out), 0);
  EXPECT_NEAR(out.at<float>(1, 1), 1.0f, 1e-6);
  EXPECT_NEAR(out.at<float>(0, 1), 0.6808, 1e-4);
  EXPECT_NEAR(out.at<float>(0, 0), 0.4635, 1e-4);
  // The input is below the cut-off everywhere, so the result must be exactly zero, not just small.
  ASSERT_EQ(vxa::PostProcessSegWithBlur(SegPlanes(1, 4, 4, {0.0000005f}), out), 0);
  EXPECT_EQ(cv::countNonZero(out), 0);
}

TEST(TwoClassMaps, PersonWhiteboardPlateAndSky) {
  cv::Mat mask;
  // Equal scores go to class 1, so the whole 5x4 mask, 20 pixels, is set. A strict comparison
  // would leave it empty.
  ASSERT_EQ(vxa::PersonWhiteboardFeatureMapToSeg(SegPlanes(2, 2, 2, {0.3f, 0.3f}), mask, 5, 4,
                                                 vxa::kTensorFormatPlanar),
            0);
  EXPECT_EQ(mask.size(), cv::Size(5, 4));
  EXPECT_EQ(cv::countNonZero(mask == 1), 20);
  ASSERT_EQ(vxa::PersonWhiteboardFeatureMapToSeg(SegPlanes(2, 2, 2, {0.9f, 0.1f}), mask, 5, 4,
                                                 vxa::kTensorFormatPlanar),
            0);
  EXPECT_EQ(cv::countNonZero(mask), 0);
  EXPECT_EQ(vxa::PersonWhiteboardFeatureMapToSeg(SegPlanes(1, 2, 2, {0.9f}), mask, 5, 4, vxa::kTensorFormatPlanar),
            148);

  // On this 100x100 map 16 winning pixels are too few for a plate and 17 are enough, so the two
  // runs sit on either side of the limit.
  for (int winners : {16, 17}) {
    std::vector<float> data(20000, 0.0f);
    for (int i = 0; i < 10000; ++i) data[i] = 1.0f;
    // The step of 37 scatters the winners over distinct pixels; the last offset, 16 * 37 = 592,
    // stays well inside the second plane.
    for (int i = 0; i < winners; ++i) data[10000 + i * 37] = 2.0f;
    // Starts at the opposite of the expected answer, so the call has to write the flag in both
    // runs.
    bool found = !(winners == 17);
    cv::Mat plate;
    ASSERT_EQ(vxa::LicensePlateFeatureMapToSeg(SegVecMap<float>(2, 100, 100, data), plate, 50, 40, found), 0);
    EXPECT_EQ(found, winners == 17);
    EXPECT_EQ(plate.size(), cv::Size(50, 40));
    EXPECT_EQ(plate.type(), CV_8UC1);
  }
  bool found = true;
  cv::Mat untouched(2, 2, CV_8UC1, cv::Scalar(4));
  // Both streams are captured because the test does not depend on which one the logger writes to.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // Two 10x10 planes need 200 elements and the map holds 150, so it is refused before reading. The
  // next call has enough data for its shape but only one plane.
  EXPECT_EQ(vxa::LicensePlateFeatureMapToSeg(SegVecMap<float>(2, 10, 10, std::vector<float>(150)), untouched, 5, 5,
                                             found),
            280);
  EXPECT_EQ(vxa::LicensePlateFeatureMapToSeg(SegVecMap<float>(1, 10, 10, std::vector<float>(100)), untouched, 5, 5,
                                             found),
            280);
  const std::string err = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("seg feature map not correct, width 10, height 10, channel 2 !"), std::string::npos) << err;
  // A refused map must leave both the flag and the mask as the caller had them.
  EXPECT_TRUE(found);
  EXPECT_EQ(untouched.at<uint8_t>(0, 0), 4);

  cv::Mat alpha;
  // Alpha is the softmax share of the second plane: equal scores give 0.5, and scores 1 and 11
  // give 1 / (1 + e^-10), about 0.99995.
  ASSERT_EQ(vxa::SkyModelFeatureMapToAlpha(SegPlanes(2, 2, 3, {4.0f, 4.0f}), alpha), 0);
  EXPECT_EQ(alpha.at<float>(1, 2), 0.5f);
  ASSERT_EQ(vxa::SkyModelFeatureMapToAlpha(SegPlanes(2, 2, 3, {1.0f, 11.0f}), alpha), 0);
  EXPECT_NEAR(alpha.at<float>(0, 0), 1.0 / (1.0 + std::exp(-10.0)), 1e-4);
  EXPECT_EQ(vxa::SkyModelFeatureMapToAlpha(SegPlanes(1, 2, 3, {1.0f}), alpha), 148);
}

// The plate mask is the two-plane vote followed by OpenCV's resize, blur,
// dilate and resize; a caller's matrix of another shape is replaced.
TEST(TwoClassMaps, PlateMaskFollowsTheOpenCvChain) {
  const int w = 20, h = 12;
  // The first plane stays zero, so the sign of the second decides the vote. It wins in a block of
  // 5x4 = 20 pixels, enough for the plate to be reported as found.
  std::vector<float> data(2 * w * h, 0.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) data[w * h + y * w + x] = (x >= 4 && x < 9 && y >= 3 && y < 7) ? 1.0f : -1.0f;
  cv::Mat vote(h, w, CV_8UC1, cv::Scalar(0));
  vote(cv::Rect(4, 3, 5, 4)).setTo(255);
  cv::Mat big, expected;
  // The order of these steps shapes the edge: blurring the doubled mask softens it, then the
  // dilation widens the soft edge by one pixel. Swapping them would give other values.
  cv::resize(vote, big, cv::Size(2 * w, 2 * h), 0, 0, cv::INTER_LINEAR);
  cv::GaussianBlur(big, big, cv::Size(5, 5), 0);
  cv::dilate(big, big, cv::Mat::ones(3, 3, CV_8U), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
             cv::morphologyDefaultBorderValue());
  // Goes to a separate matrix because the unscaled result in big is compared again at the end.
  cv::resize(big, expected, cv::Size(30, 18), 0, 0, cv::INTER_LINEAR);
  struct Case {
    const char* name;
    cv::Mat out;
  };
  // The used matrices start filled with 7, so leftover contents would show up in the comparison.
  for (Case c : {Case{"empty", cv::Mat()}, Case{"same shape", cv::Mat(h, w, CV_8UC1, cv::Scalar(7))},
                 Case{"more rows", cv::Mat(2 * h, w, CV_8UC1, cv::Scalar(7))},
                 Case{"more columns", cv::Mat(h, 2 * w, CV_8UC1, cv::Scalar(7))},
                 Case{"float", cv::Mat(h, w, CV_32FC1, cv::Scalar(7))}}) {
    bool found = false;
    ASSERT_EQ(vxa::LicensePlateFeatureMapToSeg(SegVecMap<float>(2, h, w, data), c.out, 30, 18, found), 0) << c.name;
    EXPECT_TRUE(found) << c.name;
    ASSERT_EQ(c.out.size(), cv::Size(30, 18)) << c.name;
    ASSERT_EQ(c.out.type(), CV_8UC1) << c.name;
    EXPECT_EQ(cv::norm(c.out, expected, cv::NORM_INF), 0.0) << c.name;
  }

  // A map that claims its elements but gives no data is refused, not read.
  class SegNoData : public SegVecMap<float> {
   public:
    // Eight elements match the 2x2x2 shape, so a size check passes and only a check of the pointer
    // can refuse the map.
    SegNoData() : SegVecMap<float>(2, 2, 2, std::vector<float>(8)) {}
    float* Ptr() const override { return nullptr; }
  };
  cv::Mat out;
  bool found = false;
  EXPECT_EQ(vxa::LicensePlateFeatureMapToSeg(SegNoData(), out, 4, 4, found), 280);
  // No final size: the doubled, blurred and dilated mask is what remains.
  ASSERT_NO_THROW(EXPECT_EQ(vxa::LicensePlateFeatureMapToSeg(SegVecMap<float>(2, h, w, data), out, 0, 0, found), 0));
  ASSERT_EQ(out.size(), big.size());
  EXPECT_EQ(cv::norm(out, big, cv::NORM_INF), 0.0);
}

// Degenerate target sizes give an empty image rather than an OpenCV
// exception; a target one pixel high is still a size.
TEST(SegmentPreprocess, DegenerateTargets) {
  // The image is 20 wide and 10 high. Keeping the ratio in a 30x1 target scales it by min(1.5,
  // 0.1) = 0.1 to 2x1 pixels, which are then padded to the full width.
  cv::Mat image(10, 20, CV_8UC3, cv::Scalar(3, 4, 5));
  struct Case {
    cv::Size size;
    bool keep_ratio;
    bool empty;
  };
  for (const Case& c : {Case{{0, 30}, false, true}, Case{{30, 0}, false, true}, Case{{0, 30}, true, true},
                        Case{{30, 1}, false, false}, Case{{1, 30}, false, false}, Case{{30, 1}, true, false}}) {
    float scale = 0, pw = 0, ph = 0;
    cv::Mat out;
    ASSERT_NO_THROW(out = vxa::SegmentPreprocess(image, c.size, &scale, &pw, &ph, c.keep_ratio));
    EXPECT_EQ(out.empty(), c.empty) << c.size;
    if (!c.empty) EXPECT_EQ(out.size(), c.size);
  }
  cv::Mat mask;
  EXPECT_NO_THROW(EXPECT_EQ(vxa::PersonWhiteboardFeatureMapToSeg(SegPlanes(2, 2, 2, {0.3f, 0.5f}), mask, 0, 4,
                                                                 vxa::kTensorFormatPlanar),
                            148));
  ASSERT_EQ(vxa::PersonWhiteboardFeatureMapToSeg(SegPlanes(2, 2, 2, {0.3f, 0.5f}), mask, 1, 1,
                                                 vxa::kTensorFormatPlanar),
            0);
  EXPECT_EQ(mask.at<uint8_t>(0, 0), 1);
}

// Lets a unique_ptr own the raw tensors that the helpers hand back through a reference, which the
// caller has to free.
struct SegTensorDeleter {
  void operator()(MNN::Tensor* t) const { delete t; }
};
using SegTensor = std::unique_ptr<MNN::Tensor, SegTensorDeleter>;

// Each element is base plus its flat index, so a value shows which element was copied. The CAFFE
// layout keeps host memory in plain row-major order, which SegAt relies on.
SegTensor SegCounting(const std::vector<int>& shape, float base) {
  SegTensor t(MNN::Tensor::create<float>(shape, nullptr, MNN::Tensor::CAFFE));
  for (int i = 0; i < t->elementSize(); ++i) t->host<float>()[i] = base + static_cast<float>(i);
  return t;
}

// Element (i0, i1, i2, i3) of a row-major tensor.
float SegAt(const MNN::Tensor* t, int i0, int i1, int i2, int i3) {
  // Works for four dimensions only; the first extent is not needed for the offset and no index is
  // checked.
  const auto s = t->shape();
  return t->host<float>()[((i0 * s[1] + i1) * s[2] + i2) * s[3] + i3];
}

TEST(MnnTensors, SplitOnEveryAxis) {
  SegTensor source = SegCounting({2, 3, 4, 5}, 0.0f);
  struct Case {
    int axis, begin, end;
  };
  // The range is half open: begin 1 and end 3 on axis 1 keep channels 1 and 2. One case per axis.
  for (const Case& c : {Case{0, 1, 2}, Case{1, 1, 3}, Case{2, 0, 3}, Case{3, 2, 5}}) {
    MNN::Tensor* raw = nullptr;
    ASSERT_EQ(vxa::SplitMNNTensor(source.get(), raw, c.axis, c.begin, c.end), 0);
    SegTensor result(raw);
    auto shape = result->shape();
    std::vector<int> want = {2, 3, 4, 5};
    want[c.axis] = c.end - c.begin;
    ASSERT_EQ(shape, want);
    for (int a = 0; a < shape[0]; ++a)
      for (int b = 0; b < shape[1]; ++b)
        for (int h = 0; h < shape[2]; ++h)
          for (int w = 0; w < shape[3]; ++w) {
            int idx[4] = {a, b, h, w};
            // Moves the result's index back into the source. With axis 3 and begin 2, element (0,
            // 0, 0, 0) must equal source element (0, 0, 0, 2).
            idx[c.axis] += c.begin;
            ASSERT_EQ(SegAt(result.get(), a, b, h, w), SegAt(source.get(), idx[0], idx[1], idx[2], idx[3]));
          }
  }
  SegTensor small = SegCounting({1, 3, 4, 4}, 0.0f);
  MNN::Tensor* raw = nullptr;
  // The end, 4, lies past the 3 channels. A failed call may still hand back a tensor, so raw is
  // freed before the next call overwrites it.
  EXPECT_EQ(vxa::SplitMNNTensor(small.get(), raw, 1, 2, 4), 281);
  SegTensor(raw).reset();
  EXPECT_EQ(vxa::SplitMNNTensor(small.get(), raw, 1, -1, 2), 281);
  SegTensor(raw).reset();
  // An axis past the last one is an error, yet a tensor of the source's full shape still comes
  // back and has to be freed.
  EXPECT_EQ(vxa::SplitMNNTensor(small.get(), raw, 4, 0, 1), 280);
  SegTensor wrong_axis(raw);
  ASSERT_NE(wrong_axis, nullptr);
  EXPECT_EQ(wrong_axis->shape(), (std::vector<int>{1, 3, 4, 4}));
  // raw still holds the tensor owned by wrong_axis, so a null result proves that the call cleared
  // it.
  EXPECT_EQ(vxa::SplitMNNTensor(nullptr, raw, 1, 0, 1), 280);
  EXPECT_EQ(raw, nullptr);
}

TEST(MnnTensors, ConcatJoinsAlongTheAxis) {
  SegTensor a = SegCounting({1, 2, 4, 4}, 0.0f);
  // The base of 1000 keeps the two inputs apart, as the first one ends at 31.
  SegTensor b = SegCounting({1, 3, 4, 4}, 1000.0f);
  MNN::Tensor* raw = nullptr;
  ASSERT_EQ(vxa::ConcatMNNTensor(a.get(), b.get(), raw, 1), 0);
  SegTensor joined(raw);
  EXPECT_EQ(joined->shape(), (std::vector<int>{1, 5, 4, 4}));
  EXPECT_EQ(SegAt(joined.get(), 0, 1, 3, 3), SegAt(a.get(), 0, 1, 3, 3));
  EXPECT_EQ(SegAt(joined.get(), 0, 2, 0, 0), 1000.0f);
  // Channels 0 and 1 come from the first input, so joined channel 4 is channel 4 - 2 = 2 of the
  // second.
  EXPECT_EQ(SegAt(joined.get(), 0, 4, 2, 1), SegAt(b.get(), 0, 2, 2, 1));
  raw = nullptr;
  // The channel counts, 2 and 3, differ on an axis that is not being joined, so the shapes do not
  // fit.
  EXPECT_EQ(vxa::ConcatMNNTensor(a.get(), b.get(), raw, 0), 283);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(vxa::ConcatMNNTensor(a.get(), b.get(), raw, 4), 282);
  EXPECT_EQ(raw, nullptr);

  // Every axis of a tensor with more than one index before and after it.
  for (int axis = 0; axis < 4; ++axis) {
    std::vector<int> sa = {2, 3, 2, 3}, sb = sa;
    // Only the joined axis is set to 2; the other extents must match for the join to be accepted.
    sb[axis] = 2;
    SegTensor x = SegCounting(sa, 0.0f);
    SegTensor y = SegCounting(sb, 500.0f);
    raw = nullptr;
    ASSERT_EQ(vxa::ConcatMNNTensor(x.get(), y.get(), raw, axis), 0) << axis;
    SegTensor joined_axis(raw);
    auto shape = joined_axis->shape();
    std::vector<int> want = sa;
    want[axis] += 2;
    ASSERT_EQ(shape, want);
    for (int i0 = 0; i0 < shape[0]; ++i0)
      for (int i1 = 0; i1 < shape[1]; ++i1)
        for (int i2 = 0; i2 < shape[2]; ++i2)
          for (int i3 = 0; i3 < shape[3]; ++i3) {
            int idx[4] = {i0, i1, i2, i3};
            const bool from_first = idx[axis] < sa[axis];
            // Past the first tensor's extent the index restarts in the second: on axis 1, joined
            // index 4 is index 4 - 3 = 1 of y.
            if (!from_first) idx[axis] -= sa[axis];
            const float expected = SegAt(from_first ? x.get() : y.get(), idx[0], idx[1], idx[2], idx[3]);
            ASSERT_EQ(SegAt(joined_axis.get(), i0, i1, i2, i3), expected) << axis;
          }
  }

  // On the last axis the inputs alternate in runs of 1 and 2 elements, so copying each tensor as
  // one block would fail here.
  SegTensor c = SegCounting({2, 2, 3, 1}, 0.0f);
  SegTensor d = SegCounting({2, 2, 3, 2}, 100.0f);
  ASSERT_EQ(vxa::ConcatMNNTensor(c.get(), d.get(), raw, 3), 0);
  SegTensor last(raw);
  for (int n = 0; n < 2; ++n)
    for (int k = 0; k < 2; ++k)
      for (int h = 0; h < 3; ++h) {
        EXPECT_EQ(SegAt(last.get(), n, k, h, 0), SegAt(c.get(), n, k, h, 0));
        EXPECT_EQ(SegAt(last.get(), n, k, h, 2), SegAt(d.get(), n, k, h, 1));
      }
}

}  // namespace
