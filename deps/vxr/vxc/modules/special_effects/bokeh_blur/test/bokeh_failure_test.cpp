// Refused inputs and failing GPU resources: every call ends with its error
// code, logs the failure and writes nothing; the next call works again.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <functional>
#include <string>
#include <vector>

#include "bokeh_blur/bokeh_blur_metal.h"
#include "bokeh_test_util.h"
#include "metal/metal_compute_pipeline.h"
#include "metal/metal_context.h"
#include "metal/metal_texture.h"
#include "mtl/device_limits.h"
#include "mtl/metal.h"

namespace {

using bokeh_test::Buffer;
using bokeh_test::CleanHooks;
using bokeh_test::I420Image;
using bokeh_test::LogCapture;
using bokeh_test::NewBuffer;
using bokeh_test::NewNV12;

// The frame differs from the 480x272 working textures of mode 0, so BlurYUV takes the path that
// scales to the working size and blends back; in mode 3 the working size is the frame's own. Both
// numbers are even, as 4:2:0 needs: chroma is 160x90 and an I420 image has 180 * 3 / 2 = 270 rows.
constexpr int kFailW = 320;
constexpr int kFailH = 180;
constexpr uint8_t kFailSentinel = 0x5A;

// Random luma of 16 to 234 and chroma of 16 to 239, since the upper bound of randu is exclusive.
// The format can be overridden so that a test can pass a source that differs from a fitting one in
// nothing but its format.
Buffer FailNV12(int width, int height, corevideo::OSType format = corevideo::fmt::k420BiPlanarVideo) {
  cv::Mat y(height, width, CV_8UC1), uv(height / 2, width / 2, CV_8UC2);
  cv::randu(y, 16, 235);
  cv::randu(uv, 16, 240);
  return NewNV12(y, uv, format);
}

// Fills all DataSize() bytes, not just the visible pixels, so that FailUntouched can later compare
// the whole allocation, row padding included.
Buffer FailSentinelBgra(int width, int height, corevideo::OSType format = corevideo::fmt::k32BGRA) {
  Buffer b = NewBuffer(width, height, format);
  std::memset(b->BaseAddress(), kFailSentinel, b->DataSize());
  return b;
}

// Meaningful only for a buffer made by FailSentinelBgra. One byte that differs from the sentinel
// is enough to fail, so a partly written destination is noticed as well as a complete one.
bool FailUntouched(corevideo::PixelBuffer* b) {
  const auto* p = static_cast<const uint8_t*>(b->BaseAddress());
  for (size_t i = 0; i < b->DataSize(); ++i) {
    if (p[i] != kFailSentinel) return false;
  }
  return true;
}

// Ones in columns 96 to 159 and rows 30 to 129, zeros elsewhere. Mode 0 thresholds the mask and
// inverts it into the CoC, so the rectangle stays sharp and its surroundings are blurred. The type
// must be CV_32FC1, or the calls refuse it.
cv::Mat FailMask() {
  cv::Mat m(144, 256, CV_32FC1, cv::Scalar(0.f));
  m(cv::Rect(96, 30, 64, 100)).setTo(1.f);
  return m;
}

// A random I420 image of the failure tests' frame size.
cv::Mat FailI420() {
  // One 160x90 plane serves as both U and V, because the failure tests compare whole images before
  // and after a call and need no distinct chroma.
  cv::Mat y(kFailH, kFailW, CV_8UC1), uv(kFailH / 2, kFailW / 2, CV_8UC1);
  cv::randu(y, 16, 235);
  cv::randu(uv, 16, 240);
  return I420Image(y, uv, uv);
}

// The background in the layout UpdateBackGround takes: one 8-bit channel with 270 rows for a
// 180-row frame, luma first and the two quarter-size chroma planes below it.
cv::Mat FailPicture() {
  cv::Mat picture(kFailH * 3 / 2, kFailW, CV_8UC1);
  cv::randu(picture, 16, 235);
  return picture;
}

// No picture is stored here, and BackGroundCap without one answers kUninited. Expecting
// kInvalidParam therefore also fixes the order of the checks: the buffer pointers are looked at
// before the stored picture.
TEST(BokehFailureTest, NullBuffersAreRefusedWithoutALogLine) {
  vxc::BokehBlurMetal blur;
  ASSERT_EQ(vxc::kOk, blur.Init(kFailW, kFailH, true, 0).code_);
  Buffer src = FailNV12(kFailW, kFailH);
  Buffer dst = FailSentinelBgra(kFailW, kFailH);
  cv::Mat mask = FailMask();
  LogCapture log;
  for (auto [s, d] : {std::pair<corevideo::PixelBuffer*, corevideo::PixelBuffer*>{nullptr, dst.get()},
                      {src.get(), nullptr}}) {
    // Both calls run while the list is built, before the first expectation, so the log check after
    // the loops covers all four calls.
    for (const vxc::aError& err : {blur.BlurYUV(s, mask, 3, d), blur.BackGroundCap(s, mask, d)}) {
      EXPECT_EQ(vxc::kInvalidParam, err.code_);
      EXPECT_EQ("input or output CVPixelBufferRef can't nullptr", err.message_);
    }
  }
  EXPECT_FALSE(log.Contains("vxc:")) << log.Text();
  EXPECT_TRUE(FailUntouched(dst.get()));
}

// Sizes and formats are checked before any kernel runs: the destination
// keeps what it held.
TEST(BokehFailureTest, BuffersThatDoNotFitAreRefusedBeforeAnyKernelRuns) {
  CleanHooks clean;
  // Each case spoils one property and keeps the rest fitting, so that the message can come from
  // one check only. The buffers are given as functions, which makes fresh ones for each case. The
  // source of another size, 640x360, comes with a 640x360 destination, so that only the comparison
  // with the Init size can refuse it.
  struct Case {
    const char* what;
    std::function<Buffer()> src;
    std::function<Buffer()> dst;
    cv::Mat mask;
    const char* message;
  } cases[] = {
      {"source of another size", [] { return FailNV12(2 * kFailW, 2 * kFailH); }, [] { return FailSentinelBgra(2 * kFailW, 2 * kFailH); },
       FailMask(), "frame size != Init size"},
      {"destination of another size", [] { return FailNV12(kFailW, kFailH); }, [] { return FailSentinelBgra(kFailW / 2, kFailH); },
       FailMask(), "dst is not a 32-bit BGRA buffer of the source's size"},
      {"RGBA destination", [] { return FailNV12(kFailW, kFailH); },
       [] { return FailSentinelBgra(kFailW, kFailH, corevideo::fmt::k32RGBA); }, FailMask(),
       "dst is not a 32-bit BGRA buffer of the source's size"},
      {"BGRA source", [] { return FailSentinelBgra(kFailW, kFailH); }, [] { return FailSentinelBgra(kFailW, kFailH); }, FailMask(),
       "src is not an 8-bit two-plane 4:2:0 buffer"},
      {"10-bit source", [] { return FailNV12(kFailW, kFailH, corevideo::fmt::k420BiPlanar10Video); },
       [] { return FailSentinelBgra(kFailW, kFailH); }, FailMask(), "src is not an 8-bit two-plane 4:2:0 buffer"},
      {"8-bit mask", [] { return FailNV12(kFailW, kFailH); }, [] { return FailSentinelBgra(kFailW, kFailH); },
       cv::Mat(144, 256, CV_8UC1, cv::Scalar(1)), "mask is not a CV_32FC1 image"},
      {"empty mask", [] { return FailNV12(kFailW, kFailH); }, [] { return FailSentinelBgra(kFailW, kFailH); }, cv::Mat(),
       "mask is not a CV_32FC1 image"},
  };
  vxc::BokehBlurMetal blur;
  ASSERT_EQ(vxc::kOk, blur.Init(kFailW, kFailH, true, 0).code_);
  // With a picture stored, BackGroundCap cannot be refused for lack of one, and the refusals below
  // come from the buffers or the mask.
  ASSERT_EQ(vxc::kOk, blur.UpdateBackGround(FailPicture()).code_);
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Buffer src = c.src();
    Buffer dst = c.dst();
    // Both operations must refuse the same input with the same message. They share one
    // destination, which still holds the sentinel for the second operation because the first may
    // not write to it.
    for (const char* op : {"BlurYUV", "BackGroundCap"}) {
      LogCapture log;
      const vxc::aError err = std::string(op) == "BlurYUV" ? blur.BlurYUV(src.get(), c.mask, 3, dst.get())
                                                           : blur.BackGroundCap(src.get(), c.mask, dst.get());
      EXPECT_EQ(vxc::kInvalidParam, err.code_) << op;
      EXPECT_EQ(c.message, err.message_) << op;
      // The log line is the message with the operation in front, for example "vxc: BlurYUV: frame
      // size != Init size".
      EXPECT_TRUE(log.ContainsError(std::string("vxc: ") + op + ": " + c.message)) << log.Text();
      EXPECT_TRUE(FailUntouched(dst.get())) << op;
    }
  }
}

TEST(BokehFailureTest, ImagesThatDoNotFitAreRefusedAndLeftAsTheyWere) {
  vxc::BokehBlurMetal blur;
  ASSERT_EQ(vxc::kOk, blur.Init(kFailW, kFailH, true, 0).code_);
  ASSERT_EQ(vxc::kOk, blur.UpdateBackGround(FailPicture()).code_);
  cv::Mat mask = FailMask();
  // A fitting image is 270 rows by 320 columns of CV_8UC1; each of these departs from that in one
  // respect. The taller one has 540 rows, which would be a valid I420 image of 320x360, so its own
  // layout gives no reason to refuse it, only the Init size does.
  const cv::Mat images[] = {
      cv::Mat(kFailH * 3 / 2, 2 * kFailW, CV_8UC1, cv::Scalar(77)),   // wider
      cv::Mat(kFailH * 3, kFailW, CV_8UC1, cv::Scalar(77)),           // taller
      cv::Mat(kFailH * 3 / 2, kFailW, CV_16UC1, cv::Scalar(77)),      // not 8-bit
      cv::Mat(kFailH * 3 / 2, kFailW + 1, CV_8UC1, cv::Scalar(77)),   // odd width
  };
  for (const cv::Mat& image : images) {
    // Both operations work in place, so each gets its own copy and the original remains for the
    // comparison.
    cv::Mat a = image.clone(), b = image.clone();
    EXPECT_EQ(vxc::kInvalidParam, blur.BlurYUV(a, mask, 3).code_);
    EXPECT_EQ(vxc::kInvalidParam, blur.BackGroundCap(b, mask).code_);
    EXPECT_EQ(0, cv::norm(image, a, cv::NORM_INF));
    EXPECT_EQ(0, cv::norm(image, b, cv::NORM_INF));
  }
  // The picture's type is checked too. Its elements are left uninitialised, since a refused matrix
  // is judged by its header alone.
  EXPECT_EQ(vxc::kInvalidParam, blur.UpdateBackGround(cv::Mat(kFailH * 3 / 2, kFailW, CV_32FC1)).code_);

  // A mask that is no float image is refused by the operation itself.
  const cv::Mat fitting(kFailH * 3 / 2, kFailW, CV_8UC1, cv::Scalar(77));
  cv::Mat a = fitting.clone();
  LogCapture log;
  // The image fits and the mask has the usual 256x144 size, which leaves the element type as the
  // only reason to refuse the call.
  cv::Mat byte_mask(144, 256, CV_8UC1, cv::Scalar(1));
  const vxc::aError err = blur.BlurYUV(a, byte_mask, 3);
  EXPECT_EQ(vxc::kInvalidParam, err.code_);
  EXPECT_TRUE(log.ContainsError("vxc: BlurYUV: mask is not a CV_32FC1 image")) << log.Text();
  EXPECT_EQ(0, cv::norm(fitting, a, cv::NORM_INF));
}

// Covers three states that must all answer kUninited: no Init at all, an Init that failed, and an
// Init that succeeded while the background picture is absent or incomplete.
TEST(BokehFailureTest, CallsWithoutASuccessfulSetUpAreRefused) {
  CleanHooks clean;
  Buffer src = FailNV12(kFailW, kFailH);
  Buffer dst = FailSentinelBgra(kFailW, kFailH);
  cv::Mat mask = FailMask();
  cv::Mat image(kFailH * 3 / 2, kFailW, CV_8UC1, cv::Scalar(50));

  vxc::BokehBlurMetal never_initialised, failed;
  // Arms a single failure, which the next Init uses up: the Init of the third object below
  // succeeds although the hooks are not reset in between.
  mtl::hooks().fail_allocation = 1;
  ASSERT_EQ(vxc::kMetalError, failed.Init(kFailW, kFailH, true, 0).code_);
  // An object whose Init failed must behave like one that was never initialised, although some of
  // its resources may already exist. All inputs fit, so nothing but the state can be the reason.
  for (vxc::BokehBlurMetal* blur : {&never_initialised, &failed}) {
    EXPECT_EQ(vxc::kUninited, blur->BlurYUV(src.get(), mask, 3, dst.get()).code_);
    EXPECT_EQ(vxc::kUninited, blur->BackGroundCap(src.get(), mask, dst.get()).code_);
    EXPECT_EQ(vxc::kUninited, blur->BlurYUV(image, mask, 3).code_);
    EXPECT_EQ(vxc::kUninited, blur->UpdateBackGround(FailPicture()).code_);
  }
  EXPECT_TRUE(FailUntouched(dst.get()));

  // Set up, but with no picture stored yet.
  vxc::BokehBlurMetal blur;
  ASSERT_EQ(vxc::kOk, blur.Init(kFailW, kFailH, false, 0).code_);
  LogCapture log;
  const vxc::aError err = blur.BackGroundCap(src.get(), mask, dst.get());
  EXPECT_EQ(vxc::kUninited, err.code_);
  // The expected line is built from the returned message, so this ties the log to the error
  // without fixing the wording.
  EXPECT_TRUE(log.ContainsError("vxc: BackGroundCap: " + err.message_)) << log.Text();
  EXPECT_TRUE(FailUntouched(dst.get()));

  // Half a stored picture (a store that made one of its two textures) is
  // no picture either.
  for (const bool keep_luma : {true, false}) {
    SCOPED_TRACE(keep_luma ? "luma only" : "chroma only");
    vxc::BokehBlurMetal half;
    ASSERT_EQ(vxc::kOk, half.Init(kFailW, kFailH, false, 0).code_);
    ASSERT_EQ(vxc::kOk, half.UpdateBackGround(FailPicture()).code_);
    (keep_luma ? half.remap_uv_tex_ : half.remap_y_tex_).reset();
    // Both textures have to be present. A BlurYUV of an image also makes remap_uv_tex_, as the
    // resource table below shows, so that texture alone is no proof of a stored picture.
    EXPECT_EQ(vxc::kUninited, half.BackGroundCap(src.get(), mask, dst.get()).code_);
    EXPECT_TRUE(FailUntouched(dst.get()));
  }
}

// ------------------------------------------------------------------ resources

enum class FailHook { kAllocation, kPipeline, kKernelObject };

// Makes the next creation of the given kind fail. Arm it directly before the call under test,
// because any earlier creation of the same kind would take the failure instead.
void FailArm(FailHook hook) {
  switch (hook) {
    case FailHook::kAllocation: mtl::hooks().fail_allocation = 1; break;
    case FailHook::kPipeline: mtl::hooks().fail_pipeline = 1; break;
    case FailHook::kKernelObject: mtl::hooks().fail_kernel_object = 1; break;
  }
}

// One operation on an object whose earlier calls made every resource.
struct FailOperation {
  // The name as it stands in the log line; the buffer and the image variant of BlurYUV share it.
  const char* name;
  std::function<vxc::aError(vxc::BokehBlurMetal&)> run;
};

// For each resource the test builds a complete object, drops that one resource and lets its
// creation fail. The call must name the dropped member in its error, and the call after it must
// succeed without a new Init.
TEST(BokehFailureTest, EveryResourceThatCannotBeMadeEndsTheCallWithMetalError) {
  CleanHooks clean;
  Buffer src = FailNV12(kFailW, kFailH);
  // No sentinel here: the successful calls write to this buffer, and the test looks only at codes,
  // messages and log lines.
  Buffer dst = NewBuffer(kFailW, kFailH, corevideo::fmt::k32BGRA);
  cv::Mat mask = FailMask();
  cv::Mat image(kFailH * 3 / 2, kFailW, CV_8UC1, cv::Scalar(90));
  const cv::Mat picture = FailPicture();
  // The table below holds pointers to these operations, and the lambdas refer to the local buffers
  // and matrices, so all of them have to stay alive until the last case has run.
  const FailOperation init{"Init", [](vxc::BokehBlurMetal& b) { return b.Init(kFailW, kFailH, true, 0); }};
  const FailOperation blur_buffer{"BlurYUV", [&](vxc::BokehBlurMetal& b) { return b.BlurYUV(src.get(), mask, 3, dst.get()); }};
  const FailOperation blur_image{"BlurYUV", [&](vxc::BokehBlurMetal& b) { return b.BlurYUV(image, mask, 3); }};
  const FailOperation replace{"BackGroundCap",
                          [&](vxc::BokehBlurMetal& b) { return b.BackGroundCap(src.get(), mask, dst.get()); }};
  const FailOperation store{"UpdateBackGround", [&](vxc::BokehBlurMetal& b) { return b.UpdateBackGround(picture); }};

// Expands to two initialisers, the member's name as text and a function that resets the member.
// Both come from one token, so the expected message "nullptr == coc_tex_" cannot drift from the
// member that is dropped.
#define BOKEH_MEMBER(m) #m, [](vxc::BokehBlurMetal& b) { b.m.reset(); }
  struct Case {
    const FailOperation* op;
    const char* member;
    std::function<void(vxc::BokehBlurMetal&)> drop;
    // Has to match the way the member is made: textures and buffers fail by allocation, the _cpl_
    // members by pipeline. With the wrong kind the call would simply remake the member and
    // succeed.
    FailHook hook;
    // The line comes from the function that makes the resource. BlurYUV has coc_tex_ made in
    // GetCoc and logs "vxc: GetCoc: nullptr == coc_tex_", whereas BackGroundCap reports the same
    // member under its own name.
    const char* logged_by;  // operation named in the log line, when not op
  } cases[] = {
      {&init, BOKEH_MEMBER(radius_buf_), FailHook::kAllocation, nullptr},
      {&init, BOKEH_MEMBER(resize_srcy_cpl_), FailHook::kPipeline, nullptr},
      {&init, BOKEH_MEMBER(resize_srcuv_cpl_), FailHook::kPipeline, nullptr},
      {&init, BOKEH_MEMBER(ori_y_tex_), FailHook::kAllocation, nullptr},
      {&init, BOKEH_MEMBER(ori_uv_tex_), FailHook::kAllocation, nullptr},
      {&init, BOKEH_MEMBER(resize_threshold_cpl_), FailHook::kPipeline, nullptr},
      {&init, BOKEH_MEMBER(gaussian_blur_h_cpl_), FailHook::kPipeline, nullptr},
      {&init, BOKEH_MEMBER(gaussian_blur_v_cpl_), FailHook::kPipeline, nullptr},
      {&init, BOKEH_MEMBER(blur_y_cpl_), FailHook::kPipeline, nullptr},
      {&init, BOKEH_MEMBER(blur_uv_cpl_), FailHook::kPipeline, nullptr},
      {&init, BOKEH_MEMBER(coc_img_tex_), FailHook::kAllocation, nullptr},
      {&init, BOKEH_MEMBER(coc_filter_tex_), FailHook::kAllocation, nullptr},
      {&init, BOKEH_MEMBER(diffusion_y_tex_), FailHook::kAllocation, nullptr},
      {&init, BOKEH_MEMBER(diffusion_uv_tex_), FailHook::kAllocation, nullptr},
      {&blur_buffer, BOKEH_MEMBER(coc_tex_), FailHook::kAllocation, "GetCoc"},
      {&blur_buffer, BOKEH_MEMBER(resize_y_tex_), FailHook::kAllocation, nullptr},
      {&blur_buffer, BOKEH_MEMBER(resize_uv_tex_), FailHook::kAllocation, nullptr},
      {&blur_buffer, BOKEH_MEMBER(blend_bgra_cpl_), FailHook::kPipeline, nullptr},
      {&blur_image, BOKEH_MEMBER(remap_uv_tex_), FailHook::kAllocation, nullptr},
      {&blur_image, BOKEH_MEMBER(remap_y_cpl_), FailHook::kPipeline, nullptr},
      {&replace, BOKEH_MEMBER(coc_tex_), FailHook::kAllocation, nullptr},
      {&replace, BOKEH_MEMBER(coc_resize_tex_), FailHook::kAllocation, nullptr},
      {&replace, BOKEH_MEMBER(coc_box_tex_), FailHook::kAllocation, nullptr},
      {&replace, BOKEH_MEMBER(background_y_cpl_), FailHook::kPipeline, nullptr},
      {&replace, BOKEH_MEMBER(background_uv_cpl_), FailHook::kPipeline, nullptr},
      {&replace, BOKEH_MEMBER(yuv2rgba_cpl_), FailHook::kPipeline, nullptr},
      {&store, BOKEH_MEMBER(remap_y_tex_), FailHook::kAllocation, nullptr},
      {&store, BOKEH_MEMBER(remap_uv_tex_), FailHook::kAllocation, nullptr},
  };
#undef BOKEH_MEMBER
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op->name) + " " + c.member);
    // A new object for each case, so that nothing dropped or remade in one case carries over to
    // the next.
    vxc::BokehBlurMetal blur;
    ASSERT_EQ(vxc::kOk, blur.Init(kFailW, kFailH, true, 0).code_);
    ASSERT_EQ(vxc::kOk, blur.UpdateBackGround(picture).code_);
    // Some resources are made on first use rather than by Init. This run brings them into being,
    // so that the dropped one is the only one the armed call has to make.
    ASSERT_EQ(vxc::kOk, c.op->run(blur).code_);
    c.drop(blur);
    FailArm(c.hook);
    LogCapture log;
    const vxc::aError err = c.op->run(blur);
    EXPECT_EQ(vxc::kMetalError, err.code_);
    EXPECT_EQ(std::string("nullptr == ") + c.member, err.message_);
    const std::string by = c.logged_by != nullptr ? c.logged_by : c.op->name;
    EXPECT_TRUE(log.ContainsError("vxc: " + by + ": nullptr == " + c.member)) << log.Text();
    // Disarms the hooks before the repeat, so that its result depends on the object alone.
    CleanHooks::Reset();
    EXPECT_EQ(vxc::kOk, c.op->run(blur).code_) << "the next call makes it";
  }

  // The box filter is the device's own filter object.
  vxc::BokehBlurMetal blur;
  ASSERT_EQ(vxc::kOk, blur.Init(kFailW, kFailH, true, 0).code_);
  ASSERT_EQ(vxc::kOk, blur.UpdateBackGround(picture).code_);
  // The object has not run BackGroundCap yet, so the filter is first made in the call below and
  // meets the armed failure there. Had an earlier call made it, the failure would stay unused.
  FailArm(FailHook::kKernelObject);
  LogCapture log;
  const vxc::aError err = replace.run(blur);
  EXPECT_EQ(vxc::kMetalError, err.code_);
  EXPECT_EQ("Create MPSBoxFilter failed.", err.message_);
  // This line carries the error's code and text instead of an operation name, unlike the lines for
  // the members above.
  EXPECT_TRUE(log.ContainsError("vxc: -30:metal error Create MPSBoxFilter failed.")) << log.Text();
  EXPECT_FALSE(blur.box_filter_) << "a filter without its kernel is not kept";
  CleanHooks::Reset();
  EXPECT_EQ(vxc::kOk, replace.run(blur).code_);
}

// These failures concern things made anew during a call, not members kept by the object, so there
// is nothing to drop first: the test arms the failure, runs the call and then repeats it.
TEST(BokehFailureTest, CommandBuffersEncodersAndWrappingThatFailAreReported) {
  CleanHooks clean;
  cv::Mat mask = FailMask();
  struct Case {
    const char* what;
    std::function<void()> arm;
    const char* message;
    const char* logged;
  } cases[] = {
      {"command buffer", [] { mtl::hooks().fail_command_buffer = 1; }, "nullptr == cmd",
       "vxc: ConfigPreProcessCmdBuf: nullptr == cmd"},
      {"encoder", [] { mtl::hooks().fail_encoder = 1; }, "Create MetalComputeCommandEncoder failed.",
       "vxc: -30:metal error Create MetalComputeCommandEncoder failed."},
      {"shared texture", [] { corevideo::faults().fail_texture_create = 1; }, "status != kCVReturnSuccess",
       "vxc: -30:metal error status != kCVReturnSuccess"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxc::BokehBlurMetal blur;
    ASSERT_EQ(vxc::kOk, blur.Init(kFailW, kFailH, true, 0).code_);
    ASSERT_EQ(vxc::kOk, blur.UpdateBackGround(FailPicture()).code_);
    for (int op = 0; op < 2; ++op) {
      // New buffers, so that nothing of an earlier wrapping is reused.
      Buffer src = FailNV12(kFailW, kFailH);
      // Made before the failure is armed, so that the failure falls on the call and not on this
      // preparation.
      Buffer dst = FailSentinelBgra(kFailW, kFailH);
      auto run = [&] {
        return op == 0 ? blur.BlurYUV(src.get(), mask, 3, dst.get()) : blur.BackGroundCap(src.get(), mask, dst.get());
      };
      c.arm();
      LogCapture log;
      const vxc::aError err = run();
      // Reset right after the call and before the expectations, because the same object and
      // buffers are used again below and must then succeed.
      CleanHooks::Reset();
      EXPECT_EQ(vxc::kMetalError, err.code_) << op;
      EXPECT_EQ(c.message, err.message_) << op;
      // The log text is compared for BlurYUV only, since the command buffer case names a step of
      // that call. For BackGroundCap the code and the message are checked.
      if (op == 0) {
        EXPECT_TRUE(log.ContainsError(c.logged)) << log.Text();
      }
      EXPECT_TRUE(FailUntouched(dst.get())) << op;
      EXPECT_EQ(vxc::kOk, run().code_) << op;
    }
  }
}

TEST(BokehFailureTest, WithoutADeviceInitEndsWithMetalError) {
  CleanHooks clean;
  std::shared_ptr<vxc::MetalContext> saved;
  {
    // The default context is shared by the whole process, so it is put aside and cleared;
    // otherwise Init could take the existing one and never ask for a device. The lock ends with
    // the block, because Init must not run while this thread holds the mutex.
    std::lock_guard<std::mutex> lock(vxc::MetalContext::mtx_);
    saved = vxc::MetalContext::default_context_;
    vxc::MetalContext::default_context_.reset();
  }
  mtl::hooks().no_device = true;
  vxc::BokehBlurMetal blur;
  LogCapture log;
  const vxc::aError err = blur.Init(kFailW, kFailH, true, 0);
  {
    // Put back before any expectation, so that the later tests find the same context whatever the
    // outcome here.
    std::lock_guard<std::mutex> lock(vxc::MetalContext::mtx_);
    vxc::MetalContext::default_context_ = saved;
  }
  CleanHooks::Reset();
  EXPECT_EQ(vxc::kMetalError, err.code_);
  EXPECT_EQ("nullptr == ctx_", err.message_);
  EXPECT_TRUE(log.ContainsError("vxc: Init: nullptr == ctx_")) << log.Text();
  // The same object recovers once a device is available: a failed Init does not block a later one.
  EXPECT_EQ(vxc::kOk, blur.Init(kFailW, kFailH, true, 0).code_);
}

// A command buffer whose work fails on the device is not taken for done:
// here a working texture of the wrong format makes the kernels refuse.
TEST(BokehFailureTest, WorkThatFailsOnTheDeviceIsReported) {
  CleanHooks clean;
  Buffer src = FailNV12(kFailW, kFailH);
  cv::Mat mask = FailMask();
  auto ctx = vxc::MetalContext::GetDefaultContext();
  ASSERT_TRUE(ctx);
  struct Case {
    const char* member;
    // Puts in a texture of the 480x272 working size but of another format. It is not null, so the
    // checks for absent resources let it pass, and the error appears only when the command buffer
    // runs.
    std::function<void(vxc::BokehBlurMetal&)> spoil;
  } cases[] = {
      {"coc_img_tex_",
       [&](vxc::BokehBlurMetal& b) { b.coc_img_tex_ = ctx->NewTexture(480, 272, vxc::kRG8Unorm, 3, -1); }},
      {"diffusion_y_tex_",
       [&](vxc::BokehBlurMetal& b) { b.diffusion_y_tex_ = ctx->NewTexture(480, 272, vxc::kR32Float, 3, -1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    vxc::BokehBlurMetal blur;
    ASSERT_EQ(vxc::kOk, blur.Init(kFailW, kFailH, true, 0).code_);
    c.spoil(blur);
    Buffer dst = FailSentinelBgra(kFailW, kFailH);
    LogCapture log;
    const vxc::aError err = blur.BlurYUV(src.get(), mask, 3, dst.get());
    EXPECT_EQ(vxc::kMetalError, err.code_);
    EXPECT_EQ("command buffer failed", err.message_);
    EXPECT_TRUE(log.ContainsError("vxc: BlurYUV: command buffer failed")) << log.Text();
    EXPECT_TRUE(FailUntouched(dst.get()));

    cv::Mat y(kFailH, kFailW, CV_8UC1, cv::Scalar(100)), uv(kFailH / 2, kFailW / 2, CV_8UC1, cv::Scalar(128));
    const cv::Mat image = I420Image(y, uv, uv);
    cv::Mat blurred = image.clone();
    // The image variant runs on the same spoiled object and has to report the device failure as
    // well.
    EXPECT_EQ(vxc::kMetalError, blur.BlurYUV(blurred, mask, 3).code_);
    EXPECT_EQ(0, cv::norm(image, blurred, cv::NORM_INF)) << "an image is written only after all work succeeded";

    // Init remakes what is not as it should be.
    ASSERT_EQ(vxc::kOk, blur.Init(kFailW, kFailH, true, 0).code_);
    // The working texture was present but of the wrong format. This call succeeds only if Init
    // compares the format instead of keeping whatever is not null.
    EXPECT_EQ(vxc::kOk, blur.BlurYUV(src.get(), mask, 3, dst.get()).code_);
  }
}

// A frame of another size than the working one takes three command buffers
// (CoC, downscale and blur, blend back); a blend pass that cannot be encoded
// ends the call with its error and leaves the image as it was, also when the
// first two buffers ran.
TEST(BokehFailureTest, BlendPassThatCannotBeEncodedLeavesTheImageAlone) {
  CleanHooks clean;
  cv::Mat mask = FailMask();
  const cv::Mat image = FailI420();
  struct Case {
    const char* member;
    std::function<void(vxc::BokehBlurMetal&)> spoil;
  } cases[] = {
      // Pipelines that were never made: selecting them fails while encoding.
      {"remap_y_cpl_", [](vxc::BokehBlurMetal& b) { b.remap_y_cpl_ = std::make_shared<vxc::MetalComputePipelineState>(); }},
      {"remap_uv_cpl_",
       [](vxc::BokehBlurMetal& b) { b.remap_uv_cpl_ = std::make_shared<vxc::MetalComputePipelineState>(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    vxc::BokehBlurMetal blur;
    ASSERT_EQ(vxc::kOk, blur.Init(kFailW, kFailH, true, 0).code_);
    cv::Mat first = image.clone();
    // An unspoiled run first: it shows that this path works with these inputs and has its
    // resources made before one pipeline is replaced.
    ASSERT_EQ(vxc::kOk, blur.BlurYUV(first, mask, 3).code_);
    // Without this, the comparison at the end would prove little, because an unchanged image could
    // also mean that the blur has no visible effect on it.
    ASSERT_GT(cv::norm(image, first, cv::NORM_INF), 0) << "the downscale path blurs the background";
    // The replacement is an empty pipeline object, not a null pointer. A null member would just be
    // remade by the call, as the resource test shows, and the failure while encoding would not be
    // reached.
    c.spoil(blur);
    cv::Mat blurred = image.clone();
    LogCapture log;
    const vxc::aError err = blur.BlurYUV(blurred, mask, 3);
    // The code is kInvalidParam and not kMetalError: the encoder refuses the empty pipeline as an
    // argument, and no creation or execution has failed.
    EXPECT_EQ(vxc::kInvalidParam, err.code_);
    EXPECT_EQ("!cpls", err.message_);
    EXPECT_TRUE(log.ContainsError("vxc: ")) << log.Text();
    EXPECT_EQ(0, cv::norm(image, blurred, cv::NORM_INF));
  }
}

// Each of the buffers after the CoC one is checked on its own: a second or
// third buffer that cannot be made, or whose work fails on the device, ends
// the call with its error and leaves the image as it was; the next call works.
TEST(BokehFailureTest, ALaterCommandBufferThatFailsLeavesTheImageAlone) {
  CleanHooks clean;
  cv::Mat mask = FailMask();
  const cv::Mat image = FailI420();
  struct Case {
    const char* what;
    int mode;  // 3: the frame is the working size; 0: it is reduced
    // The number counts command buffers from the moment of arming, and the first is the CoC
    // buffer. In mode 3 the second is the blur and there is no third; in mode 0 the second scales
    // and blurs and the third blends back.
    std::function<void()> arm;
    const char* message;
    // A buffer that cannot be made is logged by the step that asked for it, such as
    // ConfigBlurCmdBuf. A buffer whose work fails is logged by BlurYUV itself.
    const char* logged;
  } cases[] = {
      {"blur buffer not made", 3, [] { mtl::FailCommandBufferAt(2); }, "nullptr == cmd",
       "vxc: ConfigBlurCmdBuf: nullptr == cmd"},
      {"downscale buffer not made", 0, [] { mtl::FailCommandBufferAt(2); }, "nullptr == cmd",
       "vxc: ConfigResizeBlurCmdBuf: nullptr == cmd"},
      {"blend buffer not made", 0, [] { mtl::FailCommandBufferAt(3); }, "nullptr == cmd",
       "vxc: ConfigConvertToSrcCmdBuf: nullptr == cmd"},
      {"blur buffer fails", 3, [] { mtl::FailExecutionAt(2); }, "command buffer failed",
       "vxc: BlurYUV: command buffer failed"},
      {"downscale buffer fails", 0, [] { mtl::FailExecutionAt(2); }, "command buffer failed",
       "vxc: BlurYUV: command buffer failed"},
      {"blend buffer fails", 0, [] { mtl::FailExecutionAt(3); }, "command buffer failed",
       "vxc: BlurYUV: command buffer failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxc::BokehBlurMetal blur;
    ASSERT_EQ(vxc::kOk, blur.Init(kFailW, kFailH, true, c.mode).code_);
    // Armed after Init, so that nothing Init does can shift the count.
    c.arm();
    cv::Mat blurred = image.clone();
    LogCapture log;
    const vxc::aError err = blur.BlurYUV(blurred, mask, 3);
    CleanHooks::Reset();
    EXPECT_EQ(vxc::kMetalError, err.code_);
    EXPECT_EQ(c.message, err.message_);
    EXPECT_TRUE(log.ContainsError(c.logged)) << log.Text();
    EXPECT_EQ(0, cv::norm(image, blurred, cv::NORM_INF)) << "an image is written only after all work succeeded";
    // Starts again from the original image, so that the difference below is the work of this call
    // alone.
    cv::Mat again = image.clone();
    ASSERT_EQ(vxc::kOk, blur.BlurYUV(again, mask, 3).code_);
    EXPECT_GT(cv::norm(image, again, cv::NORM_INF), 0) << "the next call blurs the background";
  }
}

}  // namespace
