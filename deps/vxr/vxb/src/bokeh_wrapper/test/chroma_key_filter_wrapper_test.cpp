// The chroma-key filter wrapper over the GPU keyer: its guard while it holds
// no keyer, the reset of a new keyer, and an alpha mask that agrees with
// the keying the effect engine runs at the same settings.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bokeh_blur/chroma_key_filter_metal.h"
#include "bokeh_wrapper/chroma_key_filter_wrapper.h"
#include "chroma_key_scene.h"
#include "chroma_key_test_util.h"
#include "fail_allocation.h"

namespace {

using vxb::bokeh_blur::ChromaKeyFilterWrapper;
using CkwBuffer = chroma_key_test::Buffer;

constexpr int kCkwWidth = 96;
constexpr int kCkwHeight = 54;

cv::Mat CkwSolid(const cv::Vec4b& value) { return cv::Mat(kCkwHeight, kCkwWidth, CV_8UC4, cv::Scalar(value)); }

// The keyer's alpha read off two version-3 composites of one frame over a
// black and a white background: the difference is (1 - alpha) * 255.
cv::Mat CkwAlphaOfComposites(ChromaKeyFilterWrapper& wrapper, const cv::Mat& frame, float similarity,
                             float smoothness, float spill, float edge) {
  CkwBuffer in(frame), out(frame.cols, frame.rows, corevideo::fmt::k32BGRA);
  cv::Mat black = CkwSolid(cv::Vec4b(0, 0, 0, 255)), white = CkwSolid(cv::Vec4b(255, 255, 255, 255));
  EXPECT_EQ(wrapper.SetBackGroundImg(black).code_, 0);
  EXPECT_EQ(wrapper.ApplyFilterV3(in.get(), similarity, smoothness, spill, edge, out.get()).code_, 0);
  cv::Mat over_black = out.Read(CV_8UC4);
  EXPECT_EQ(wrapper.SetBackGroundImg(white).code_, 0);
  EXPECT_EQ(wrapper.ApplyFilterV3(in.get(), similarity, smoothness, spill, edge, out.get()).code_, 0);
  cv::Mat over_white = out.Read(CV_8UC4);
  cv::Mat diff;
  cv::subtract(over_white, over_black, diff, cv::noArray(), CV_32F);
  std::vector<cv::Mat> planes;
  cv::split(diff, planes);
  cv::Mat alpha = 255.f - planes[1];  // green plane: least touched by rounding of the spill blend
  cv::Mat alpha8;
  alpha.convertTo(alpha8, CV_8U);
  return alpha8;
}

cv::Mat CkwAlpha(ChromaKeyFilterWrapper& wrapper, const cv::Mat& frame, float similarity, float smoothness,
                 float spill, float edge, int* code = nullptr) {
  CkwBuffer in(frame), out(frame.cols, frame.rows, corevideo::fmt::kOneComponent8);
  const vxc::aError err = wrapper.GetAlphaV3(in.get(), similarity, smoothness, spill, edge, out.get());
  if (code != nullptr) *code = err.code_;
  EXPECT_EQ(err.code_, 0) << err.toString();
  return out.Read(CV_8UC1);
}

double CkwMeanDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  return cv::mean(d)[0];
}

TEST(ChromaKeyFilterWrapper, EveryOperationWithoutKeyerFailsWithInvalidParam) {
  struct Case {
    const char* name;
    bool logged;
    std::function<vxc::aError(ChromaKeyFilterWrapper&)> call;
  };
  CkwBuffer in(CkwSolid(cv::Vec4b(0, 255, 0, 255)));
  CkwBuffer out(kCkwWidth, kCkwHeight, corevideo::fmt::k32BGRA);
  CkwBuffer alpha(kCkwWidth, kCkwHeight, corevideo::fmt::kOneComponent8);
  cv::Mat image = CkwSolid(cv::Vec4b(1, 2, 3, 4)), dst;
  const std::vector<Case> cases = {
      {"SetKeyColor", false, [](ChromaKeyFilterWrapper& w) { return w.SetKeyColor(cv::Scalar(0, 0, 255)); }},
      {"SetBackGroundImg", false, [&](ChromaKeyFilterWrapper& w) { return w.SetBackGroundImg(image); }},
      {"ApplyFilter(Mat)", true, [&](ChromaKeyFilterWrapper& w) { return w.ApplyFilter(image, 1, 2, 3, 4, dst); }},
      {"SetSimilarity_Max", true, [](ChromaKeyFilterWrapper& w) { return w.SetSimilarity_Max(100, 100); }},
      {"ApplyFilter(buffer)", true,
       [&](ChromaKeyFilterWrapper& w) { return w.ApplyFilter(in.get(), 50, 50, 50, 50, out.get()); }},
      {"ApplyFilterV3", true,
       [&](ChromaKeyFilterWrapper& w) { return w.ApplyFilterV3(in.get(), 50, 50, 50, 50, out.get()); }},
      {"GetAlphaV3", true,
       [&](ChromaKeyFilterWrapper& w) { return w.GetAlphaV3(in.get(), 50, 50, 30, 20, alpha.get()); }},
  };
  for (const Case& c : cases) {
    ChromaKeyFilterWrapper wrapper;
    chroma_key_test::LogCapture log;
    const vxc::aError err = c.call(wrapper);
    EXPECT_EQ(err.code_, vxc::kInvalidParam) << c.name;
    EXPECT_EQ(err.message_, "") << c.name;
    EXPECT_EQ(err.module_, "vxc") << c.name;
    EXPECT_EQ(log.Contains("ChromaKeyFilterWrapper: Filter not initialized."), c.logged) << c.name;
  }
}

TEST(ChromaKeyFilterWrapper, InitV3CreatesKeyerAndMatInterfaceLeavesOutputAlone) {
  ChromaKeyFilterWrapper wrapper;
  {
    chroma_key_test::LogCapture log;
    EXPECT_EQ(wrapper.InitV3().code_, 0);
    EXPECT_TRUE(log.Contains("it is no use for ChromaKeyFilterMetal."));
  }
  cv::Mat image = CkwSolid(cv::Vec4b(0, 255, 0, 255));
  cv::Mat out = CkwSolid(cv::Vec4b(9, 8, 7, 6));
  const cv::Mat before = out.clone();
  chroma_key_test::LogCapture log;
  EXPECT_EQ(wrapper.ApplyFilter(image, 50, 50, 50, 50, out).code_, 0);
  EXPECT_TRUE(log.Contains("no implement cv Mat interface"));
  EXPECT_EQ(cv::norm(out, before, cv::NORM_INF), 0.0);
}

// A keyer that cannot be created: code -4 with an empty message, the line
// of the failure, and a wrapper left without keyer (the one it held before
// is gone), for both names of the operation.
TEST(ChromaKeyFilterWrapper, AKeyerThatCannotBeCreatedLeavesNoKeyer) {
  for (const bool v3 : {false, true}) {
    ChromaKeyFilterWrapper wrapper;
    ASSERT_EQ(wrapper.InitV3().code_, 0);
    ASSERT_EQ(wrapper.SetKeyColor(cv::Scalar(0, 0, 255)).code_, 0);
    chroma_key_test::LogCapture log;
    wrapper_test_fail_allocation_from = sizeof(vxc::bokeh_blur::ChromaKeyFilterMetal);
    const vxc::aError err = v3 ? wrapper.InitV3() : wrapper.Init();
    wrapper_test_fail_allocation_from = 0;
    EXPECT_EQ(err.code_, vxc::kException) << v3;
    EXPECT_EQ(static_cast<int>(err.code_), -4) << v3;
    EXPECT_EQ(err.message_, "") << v3;
    EXPECT_EQ(err.module_, "vxc") << v3;
    EXPECT_TRUE(log.Contains("create chroma key filter failed, no supported backend available")) << v3;
    EXPECT_FALSE(log.Contains("it is no use for ChromaKeyFilterMetal.")) << v3;
    EXPECT_EQ(wrapper.SetKeyColor(cv::Scalar(0, 255, 0)).code_, vxc::kInvalidParam) << v3;
    EXPECT_EQ(wrapper.InitV3().code_, 0) << v3;
  }
}

TEST(ChromaKeyFilterWrapper, SecondInitForgetsKeyColourAndBackground) {
  const chroma_key_scene::Scene scene = chroma_key_scene::MakeScene(kCkwWidth, kCkwHeight, false);
  ChromaKeyFilterWrapper wrapper;
  ASSERT_EQ(wrapper.InitV3().code_, 0);
  ASSERT_EQ(wrapper.SetKeyColor(cv::Scalar(0, 0, 255)).code_, 0);
  cv::Mat bg = chroma_key_scene::MakeBackground(kCkwWidth, kCkwHeight);
  ASSERT_EQ(wrapper.SetBackGroundImg(bg).code_, 0);
  CkwBuffer in(scene.frame), out(kCkwWidth, kCkwHeight, corevideo::fmt::k32BGRA);
  EXPECT_EQ(wrapper.ApplyFilterV3(in.get(), 50, 20, 30, 20, out.get()).code_, 0);
  const cv::Mat blue_keyed = CkwAlpha(wrapper, scene.frame, 40, 10, 30, 0);

  ASSERT_EQ(wrapper.InitV3().code_, 0);
  // No background any more: the composite cannot be made.
  EXPECT_NE(wrapper.ApplyFilterV3(in.get(), 50, 20, 30, 20, out.get()).code_, 0);
  // And the key is pure green again: the green screen goes, the subject stays.
  const cv::Mat green_keyed = CkwAlpha(wrapper, scene.frame, 40, 10, 30, 0);
  const cv::Mat screen = scene.alpha < 0.01f, subject = scene.alpha > 0.99f;
  EXPECT_GT(cv::mean(blue_keyed, screen)[0], 200.0);
  EXPECT_LT(cv::mean(green_keyed, screen)[0], cv::mean(blue_keyed, screen)[0] - 100.0);
  EXPECT_GT(cv::mean(green_keyed, subject)[0], 220.0);
}

// The alpha mask reads the similarity on a scale of 100, the version-3
// keying on the scale of the key class's maximum (150 for green and 100 for
// blue on a fresh keyer): the mask at similarity s is the keying at
// s * maximum / 100, for both classes and after the maxima are changed.
TEST(ChromaKeyFilterWrapper, AlphaMaskReadsSimilarityOnAScaleOf100) {
  struct Case {
    bool blue;
    float green_max, blue_max;  // 0: keyer defaults
    float similarity;
  };
  for (const Case& c : {Case{false, 0, 0, 40}, Case{false, 0, 0, 60}, Case{true, 0, 0, 40},
                        Case{false, 100, 100, 40}, Case{true, 120, 60, 30}}) {
    SCOPED_TRACE(testing::Message() << "blue " << c.blue << " max " << c.green_max << "/" << c.blue_max
                                    << " similarity " << c.similarity);
    const chroma_key_scene::Scene scene = chroma_key_scene::MakeScene(kCkwWidth, kCkwHeight, c.blue);
    ChromaKeyFilterWrapper wrapper;
    ASSERT_EQ(wrapper.InitV3().code_, 0);
    ASSERT_EQ(wrapper.SetKeyColor(scene.key_rgb).code_, 0);
    float class_max = c.blue ? 100.0f : 150.0f;
    if (c.green_max > 0) {
      ASSERT_EQ(wrapper.SetSimilarity_Max(c.green_max, c.blue_max).code_, 0);
      class_max = c.blue ? c.blue_max : c.green_max;
    }
    const cv::Mat mask = CkwAlpha(wrapper, scene.frame, c.similarity, 15, 30, 0);
    const cv::Mat keyed = CkwAlphaOfComposites(wrapper, scene.frame, c.similarity * class_max / 100.0f, 15, 30, 0);
    EXPECT_LT(CkwMeanDiff(keyed, mask), 1.0);
    EXPECT_LE(cv::norm(keyed, mask, cv::NORM_INF), 3.0);
    if (class_max != 100.0f) {
      // At the same number the two differ where the key's edge falls.
      const cv::Mat same = CkwAlphaOfComposites(wrapper, scene.frame, c.similarity, 15, 30, 0);
      EXPECT_GT(cv::norm(same, mask, cv::NORM_INF), 3.0);
    }
  }
}

// Each pixel-buffer operation hands the keyer its four tuning values in
// their order and passes the keyer's result back as it is: the wrapper's
// output equals that of a keyer driven directly with the same settings, and
// a destination the keyer cannot use fails with the keyer's own code.
TEST(ChromaKeyFilterWrapper, BufferOperationsReachTheKeyerWithTheirValuesInOrder) {
  using Op = vxc::aError (*)(ChromaKeyFilterWrapper&, vxc::CVPixelBufferRef, vxc::CVPixelBufferRef);
  using DirectOp = vxc::aError (*)(vxc::bokeh_blur::ChromaKeyFilterMetal&, vxc::CVPixelBufferRef,
                                   vxc::CVPixelBufferRef);
  struct Case {
    const char* name;
    corevideo::OSType out_format;
    Op wrapped;
    DirectOp direct;
  };
  // Four values apart enough that any two swapped change the picture.
  const Case cases[] = {
      {"ApplyFilter", corevideo::fmt::k32BGRA,
       [](ChromaKeyFilterWrapper& w, vxc::CVPixelBufferRef i, vxc::CVPixelBufferRef o) {
         return w.ApplyFilter(i, 38, 9, 27, 0, o);
       },
       [](vxc::bokeh_blur::ChromaKeyFilterMetal& k, vxc::CVPixelBufferRef i, vxc::CVPixelBufferRef o) {
         return k.ApplyFilter(i, 38, 9, 27, 0, o);
       }},
      {"ApplyFilterV3", corevideo::fmt::k32BGRA,
       [](ChromaKeyFilterWrapper& w, vxc::CVPixelBufferRef i, vxc::CVPixelBufferRef o) {
         return w.ApplyFilterV3(i, 38, 9, 27, 0, o);
       },
       [](vxc::bokeh_blur::ChromaKeyFilterMetal& k, vxc::CVPixelBufferRef i, vxc::CVPixelBufferRef o) {
         return k.ApplyFilterV3(i, 38, 9, 27, 0, o);
       }},
      {"GetAlphaV3", corevideo::fmt::kOneComponent8,
       [](ChromaKeyFilterWrapper& w, vxc::CVPixelBufferRef i, vxc::CVPixelBufferRef o) {
         return w.GetAlphaV3(i, 38, 9, 27, 0, o);
       },
       [](vxc::bokeh_blur::ChromaKeyFilterMetal& k, vxc::CVPixelBufferRef i, vxc::CVPixelBufferRef o) {
         return k.GetAlphaV3(i, 38, 9, 27, 0, o);
       }},
  };
  const chroma_key_scene::Scene scene = chroma_key_scene::MakeScene(kCkwWidth, kCkwHeight, false);
  cv::Mat bg = chroma_key_scene::MakeBackground(kCkwWidth, kCkwHeight);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChromaKeyFilterWrapper wrapper;
    ASSERT_EQ(wrapper.InitV3().code_, 0);
    vxc::bokeh_blur::ChromaKeyFilterMetal keyer;
    ASSERT_EQ(keyer.Init().code_, 0);
    ASSERT_EQ(wrapper.SetKeyColor(scene.key_rgb).code_, 0);
    ASSERT_EQ(keyer.SetKeyColor(scene.key_rgb).code_, 0);
    ASSERT_EQ(wrapper.SetSimilarity_Max(120, 80).code_, 0);
    ASSERT_EQ(keyer.SetSimilarity_Max(120, 80).code_, 0);
    cv::Mat bg_wrapped = bg.clone(), bg_direct = bg.clone();
    ASSERT_EQ(wrapper.SetBackGroundImg(bg_wrapped).code_, 0);
    ASSERT_EQ(keyer.SetBackGroundImg(bg_direct).code_, 0);

    CkwBuffer in(scene.frame), out_wrapped(kCkwWidth, kCkwHeight, c.out_format),
        out_direct(kCkwWidth, kCkwHeight, c.out_format);
    ASSERT_EQ(c.wrapped(wrapper, in.get(), out_wrapped.get()).code_, 0);
    ASSERT_EQ(c.direct(keyer, in.get(), out_direct.get()).code_, 0);
    const int type = c.out_format == corevideo::fmt::k32BGRA ? CV_8UC4 : CV_8UC1;
    const cv::Mat wrapped = out_wrapped.Read(type), direct = out_direct.Read(type);
    EXPECT_EQ(cv::norm(wrapped, direct, cv::NORM_INF), 0.0);
    // The picture was really keyed, so an equal output says something.
    if (type == CV_8UC4) {
      EXPECT_GT(cv::norm(wrapped, scene.frame, cv::NORM_INF), 50.0);
    } else {
      double lo = 0, hi = 0;
      cv::minMaxLoc(wrapped, &lo, &hi);
      EXPECT_LT(lo, 50.0);
      EXPECT_GT(hi, 200.0);
    }

    const vxc::aError wrapped_err = c.wrapped(wrapper, in.get(), nullptr);
    const vxc::aError direct_err = c.direct(keyer, in.get(), nullptr);
    EXPECT_NE(direct_err.code_, 0);
    EXPECT_EQ(wrapped_err.code_, direct_err.code_);
    EXPECT_EQ(wrapped_err.message_, direct_err.message_);
  }
}

TEST(ChromaKeyFilterWrapper, SimilarityMaximaOfZeroAreRefused) {
  const chroma_key_scene::Scene scene = chroma_key_scene::MakeScene(kCkwWidth, kCkwHeight, false);
  for (const cv::Vec2f& maxima : {cv::Vec2f(0, 100), cv::Vec2f(100, 0), cv::Vec2f(-5, 100),
                                  cv::Vec2f(std::nanf(""), 100)}) {
    ChromaKeyFilterWrapper wrapper;
    ASSERT_EQ(wrapper.InitV3().code_, 0);
    ASSERT_EQ(wrapper.SetKeyColor(scene.key_rgb).code_, 0);
    const cv::Mat before = CkwAlphaOfComposites(wrapper, scene.frame, 40, 15, 30, 0);
    chroma_key_test::LogCapture log;
    EXPECT_EQ(wrapper.SetSimilarity_Max(maxima[0], maxima[1]).code_, vxc::kInvalidParam);
    EXPECT_TRUE(log.Contains("similarity maxima must be above zero"));
    // The keyer keeps its maxima and keys as before.
    EXPECT_EQ(cv::norm(CkwAlphaOfComposites(wrapper, scene.frame, 40, 15, 30, 0), before, cv::NORM_INF), 0.0);
  }
}

}  // namespace
