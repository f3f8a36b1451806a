/*
 * Compares FrameConverter's pictures with OpenCV's conversions of the same NV12 bytes, within
 * small tolerances because the two round and filter differently. The first tests call the static
 * ConvertNV12ToBGRA at equal, odd and scaled sizes and with a missing buffer. Later ones build a
 * converter over two empty frame pointers, call Scale, and look at both the returned ScaleResult
 * and the frames that appear in those pointers. Injected creation faults and the count of live
 * pixel buffers show when Scale allocates and releases. The last test follows frames in and out of
 * the static frame cache.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstring>
#include <set>
#include <tuple>

#include "effects/frame_converter.h"
#include "effects_test_util.h"

namespace {

using fxtest::Buffer;

// The converted picture of NV12 input `nv12`, decoded by OpenCV.
cv::Mat FcReferenceBgr(const cv::Mat& nv12) {
  cv::Mat bgr;
  cv::cvtColor(nv12, bgr, cv::COLOR_YUV2BGR_NV12);
  return bgr;
}

// The Mat first wraps the frame's own memory, with linesize as its row step so that padding is
// skipped. The clone then detaches it, so the result stays valid when the frame is refreshed or
// dropped. Three bytes per pixel are assumed, so pass a BGR24 frame.
cv::Mat FcAvFrameBgr(const std::shared_ptr<AVFrame>& f) {
  return cv::Mat(f->height, f->width, CV_8UC3, f->data[0], f->linesize[0]).clone();
}

struct SizeCase {
  int w, h;
};

class ConvertSameSize : public ::testing::TestWithParam<SizeCase> {};

// All four channels are compared, so the alpha must come out opaque as OpenCV writes it. The
// maximum bounds a single bad pixel, the mean a slight offset over the whole picture.
TEST_P(ConvertSameSize, MatchesOpenCVsConversion) {
  const auto c = GetParam();
  const cv::Mat picture = fxtest::TestPicture(c.w, c.h);
  Buffer src = fxtest::MakeNv12(picture);
  Buffer dst = fxtest::MakeBuffer(c.w, c.h, corevideo::fmt::k32BGRA);
  FrameConverter::ConvertNV12ToBGRA(src.get(), dst.get());
  const cv::Mat got = fxtest::ReadBgra(dst.get());
  // The reference starts from the bytes in the source buffer, not from the BGR picture, so the
  // loss of the BGR to NV12 step does not count as a converter error.
  const cv::Mat want = fxtest::Nv12ToBgraReference(fxtest::ReadNv12(src.get()));
  EXPECT_LE(fxtest::MaxAbsDiff(got, want), 3.0);
  EXPECT_LT(fxtest::MeanAbsDiff(got, want), 1.0);
  EXPECT_TRUE(dst.get()->GuardIntact());
  // A count of zero shows that every lock taken during the conversion was given back.
  EXPECT_EQ(src.get()->LockCount(), 0);
  EXPECT_EQ(dst.get()->LockCount(), 0);
}

// Sides must be even here: MakeNv12 relies on OpenCV's I420 conversion, which rejects odd ones.
INSTANTIATE_TEST_SUITE_P(Sizes, ConvertSameSize,
                         ::testing::Values(SizeCase{1920, 1080}, SizeCase{1280, 720},
                                           SizeCase{640, 480}, SizeCase{1080, 1920},
                                           SizeCase{640, 360}));

// A frame with an odd number of rows converts down to its last row, which
// shares the chroma row above it: the expected picture is the first rows of
// OpenCV's conversion of the same frame with one row more.
TEST(FrameConverter, AnOddRowCountConvertsEveryRow) {
  for (const int h : {181, 33, 17}) {
    // OpenCV needs an even height, so the picture has one row more than the buffer. For h = 181 it
    // has 182 rows, and its NV12 matrix 273: luma in rows 0 to 181, chroma in rows 182 to 272.
    const cv::Mat nv12 = fxtest::BgrToNv12(fxtest::TestPicture(320, h + 1));
    Buffer src = fxtest::MakeBuffer(320, h, corevideo::fmt::k420BiPlanarVideo);
    for (int r = 0; r < h; ++r) {
      std::memcpy(static_cast<uchar*>(src.get()->BaseAddressOfPlane(0)) + r * src.get()->BytesPerRowOfPlane(0),
                  nv12.ptr(r), 320);
    }
    // The chroma row count is rounded up: 181 luma rows need 91 chroma rows, and the last one
    // serves luma row 180 alone. FillNv12 would copy 90 and start reading at row h instead of h +
    // 1, so the planes are copied by hand.
    for (int r = 0; r < (h + 1) / 2; ++r) {
      std::memcpy(static_cast<uchar*>(src.get()->BaseAddressOfPlane(1)) + r * src.get()->BytesPerRowOfPlane(1),
                  nv12.ptr(h + 1 + r), 320);
    }
    Buffer dst = fxtest::MakeBuffer(320, h, corevideo::fmt::k32BGRA);
    // Zeroing the destination makes a skipped last row visible: its alpha would stay 0 where the
    // reference has 255.
    cv::Mat(h, 320, CV_8UC4, dst.get()->BaseAddress(), dst.get()->BytesPerRow()).setTo(cv::Scalar(0, 0, 0, 0));
    FrameConverter::ConvertNV12ToBGRA(src.get(), dst.get());
    const cv::Mat want = fxtest::Nv12ToBgraReference(nv12).rowRange(0, h);
    EXPECT_LE(fxtest::MaxAbsDiff(fxtest::ReadBgra(dst.get()), want), 3.0) << h;
    EXPECT_TRUE(dst.get()->GuardIntact());
  }
}

// Source width and height, then destination width and height.
struct ScaledCase {
  int sw, sh, dw, dh;
};

class ConvertScaled : public ::testing::TestWithParam<ScaledCase> {};

// Scaled output sizes land at the destination's size with the picture of the
// source, checked against OpenCV's resize of OpenCV's conversion.
TEST_P(ConvertScaled, FillsTheDestinationSizeWithTheScaledPicture) {
  const auto c = GetParam();
  // The smooth picture has no hard block edges, where two scaling filters would differ strongly
  // without either being wrong.
  Buffer src = fxtest::MakeNv12(fxtest::TestPicture(c.sw, c.sh, 0, true));
  Buffer dst = fxtest::MakeBuffer(c.dw, c.dh, corevideo::fmt::k32BGRA);
  FrameConverter::ConvertNV12ToBGRA(src.get(), dst.get());
  cv::Mat want;
  cv::resize(FcReferenceBgr(fxtest::ReadNv12(src.get())), want, cv::Size(c.dw, c.dh), 0, 0,
             cv::INTER_AREA);
  // Alpha is dropped before the comparison, since a channel that is equal everywhere would dilute
  // the mean difference.
  cv::Mat got;
  cv::cvtColor(fxtest::ReadBgra(dst.get()), got, cv::COLOR_BGRA2BGR);
  // libyuv scales the half-size chroma plane with its own sampling phase,
  // a few levels off a full-size RGB resize; a crop or a shift is far more.
  EXPECT_LT(fxtest::MeanAbsDiff(got, want), 3.5);
  EXPECT_TRUE(dst.get()->GuardIntact());
}

// Several cases change the aspect ratio, such as 1280x720 to 640x480 or landscape to portrait. The
// expected picture is a plain resize, so the converter has to stretch the whole frame and not crop
// it.
INSTANTIATE_TEST_SUITE_P(Sizes, ConvertScaled,
                         ::testing::Values(ScaledCase{1280, 720, 640, 360},
                                           ScaledCase{1280, 720, 640, 480},
                                           ScaledCase{1920, 1080, 1280, 720},
                                           ScaledCase{640, 360, 1920, 1080},
                                           ScaledCase{1920, 1080, 1080, 1920},
                                           // One side in common is still a scaling.
                                           ScaledCase{1280, 720, 1280, 360},
                                           ScaledCase{1280, 720, 640, 720}));

// One-pixel black and white columns: a filtered halving averages them into
// grey, an unfiltered one keeps only black and white.
TEST(FrameConverter, ScalingTo640x480IsUnfilteredAndOtherSizesBilinear) {
  cv::Mat stripes(720, 1280, CV_8UC3);
  // Black and white have neutral chroma, so the stripes live in the luma plane alone and chroma
  // scaling cannot blur the result.
  for (int x = 0; x < 1280; ++x) stripes.col(x).setTo(x % 2 ? cv::Scalar::all(255) : cv::Scalar::all(0));
  Buffer src = fxtest::MakeNv12(stripes);
  // Returns the share of output pixels that are clearly grey, between 60 and 195. Averaging a
  // black and a white column lands near 128, well inside that range; a copied column stays outside
  // it.
  auto grey_share = [&](int w, int h) {
    Buffer dst = fxtest::MakeBuffer(w, h, corevideo::fmt::k32BGRA);
    FrameConverter::ConvertNV12ToBGRA(src.get(), dst.get());
    cv::Mat g;
    cv::cvtColor(fxtest::ReadBgra(dst.get()), g, cv::COLOR_BGRA2GRAY);
    cv::Mat mid = (g > 60) & (g < 195);
    return static_cast<double>(cv::countNonZero(mid)) / (w * h);
  };
  // Both sizes halve the width from 1280 to 640, so the stripes meet the same horizontal reduction
  // and the filter choice makes the difference.
  EXPECT_LT(grey_share(640, 480), 0.05);
  EXPECT_GT(grey_share(640, 360), 0.9);
}

// A missing buffer on either side converts nothing and leaves the other
// buffer as it was.
TEST(FrameConverter, AMissingBufferConvertsNothing) {
  Buffer src = fxtest::MakeNv12(fxtest::TestPicture(320, 180));
  Buffer dst = fxtest::MakeBuffer(640, 360, corevideo::fmt::k32BGRA);
  // A known colour in the destination lets the exact comparison below reveal even a single written
  // byte.
  cv::Mat(360, 640, CV_8UC4, dst.get()->BaseAddress(), dst.get()->BytesPerRow()).setTo(cv::Scalar(7, 8, 9, 255));
  const cv::Mat before = fxtest::ReadBgra(dst.get());
  FrameConverter::ConvertNV12ToBGRA(nullptr, dst.get());
  EXPECT_EQ(fxtest::MaxAbsDiff(fxtest::ReadBgra(dst.get()), before), 0.0);
  EXPECT_EQ(dst.get()->LockCount(), 0);
  const cv::Mat source = fxtest::ReadNv12(src.get());
  FrameConverter::ConvertNV12ToBGRA(src.get(), nullptr);
  EXPECT_EQ(fxtest::MaxAbsDiff(fxtest::ReadNv12(src.get()), source), 0.0);
  EXPECT_EQ(src.get()->LockCount(), 0);
}

// The frame size, then the size expected for the reduced working frame.
struct ScratchCase {
  int w, h, rw, rh;
};

class BlurScratch : public ::testing::TestWithParam<ScratchCase> {};

TEST_P(BlurScratch, ReducedSizeFollowsTheFrameShape) {
  const auto c = GetParam();
  std::shared_ptr<AVFrame> blur, board;
  // The converter fills the caller's own pointers: blur and board start empty here, and the test
  // sees in them what Scale created.
  FrameConverter converter({blur, board});
  Buffer src = fxtest::MakeNv12(fxtest::TestPicture(c.w, c.h));
  Buffer dst = fxtest::MakeBuffer(c.w, c.h, corevideo::fmt::k32BGRA);
  // Source and destination have the same size, so no scaled buffer is needed: the result carries a
  // null buffer and the frame's own size, while the blur frame is still produced.
  const ScaleResult r = converter.Scale(src.get(), dst.get(), 3, 1);
  EXPECT_FALSE(r.scaled);
  EXPECT_EQ(r.buffer, nullptr);
  EXPECT_EQ(r.width, static_cast<uint64_t>(c.w));
  EXPECT_EQ(r.height, static_cast<uint64_t>(c.h));
  ASSERT_TRUE(blur);
  EXPECT_EQ(blur->width, c.rw);
  EXPECT_EQ(blur->height, c.rh);
  EXPECT_EQ(blur->format, AV_PIX_FMT_BGR24);
  EXPECT_FALSE(board);
}

// The expected sizes are four fixed ones, picked by shape and not computed exactly. 1920x1088 at a
// width of 640 would be about 363 rows high, yet 640x360 is expected; 4:3 frames give 480x360,
// also from 640x480, and a square frame falls to 640x360.
INSTANTIATE_TEST_SUITE_P(Shapes, BlurScratch,
                         ::testing::Values(ScratchCase{1920, 1080, 640, 360},
                                           ScratchCase{1920, 1088, 640, 360},
                                           ScratchCase{1088, 1920, 360, 640},
                                           ScratchCase{1080, 1920, 360, 640},
                                           ScratchCase{736, 1280, 360, 640},
                                           ScratchCase{2176, 3840, 360, 640},
                                           ScratchCase{1920, 1440, 480, 360},
                                           ScratchCase{1440, 1920, 360, 480},
                                           ScratchCase{640, 480, 480, 360},
                                           ScratchCase{480, 640, 360, 480},
                                           ScratchCase{1000, 1000, 640, 360}));

// Blue is a horizontal gradient and red a block pattern in the test picture, so swapped channels
// would break the tolerances by far.
TEST(FrameConverter, WorkingFramesHoldTheCameraPictureInBlueGreenRedOrder) {
  std::shared_ptr<AVFrame> blur, board;
  FrameConverter converter({blur, board});
  Buffer src = fxtest::MakeNv12(fxtest::TestPicture(1280, 720, 1));
  Buffer dst = fxtest::MakeBuffer(1280, 720, corevideo::fmt::k32BGRA);
  const cv::Mat reference = FcReferenceBgr(fxtest::ReadNv12(src.get()));

  converter.Scale(src.get(), dst.get(), 4, 1);
  ASSERT_TRUE(blur);
  cv::Mat small;
  cv::resize(reference, small, cv::Size(640, 360), 0, 0, cv::INTER_AREA);
  // The blur frame is a reduced copy and gets a mean tolerance for the differing filters. The
  // board frame below keeps the full size, so it can be held to a per-pixel limit.
  EXPECT_LT(fxtest::MeanAbsDiff(FcAvFrameBgr(blur), small), 4.0);
  EXPECT_FALSE(board);

  // Mode 6 fills the board frame, which the mode 4 call above left empty.
  converter.Scale(src.get(), dst.get(), 6, 2);
  ASSERT_TRUE(board);
  EXPECT_EQ(board->width, 1280);
  EXPECT_EQ(board->height, 720);
  EXPECT_LE(fxtest::MaxAbsDiff(FcAvFrameBgr(board), reference), 3.0);
}

// The source is larger than the destination, so scaling does take place; mode 2 must still leave
// both working frames empty.
TEST(FrameConverter, PlainModeRefreshesNoWorkingFrame) {
  std::shared_ptr<AVFrame> blur, board;
  FrameConverter converter({blur, board});
  Buffer src = fxtest::MakeNv12(fxtest::TestPicture(1920, 1080));
  Buffer dst = fxtest::MakeBuffer(1280, 720, corevideo::fmt::k32BGRA);
  const ScaleResult r = converter.Scale(src.get(), dst.get(), 2, 1);
  EXPECT_TRUE(r.scaled);
  EXPECT_FALSE(blur);
  EXPECT_FALSE(board);
}

TEST(FrameConverter, ScaleBringsTheFrameToTheDestinationSizeAndReusesItsBuffer) {
  std::shared_ptr<AVFrame> blur, board;
  const int live_before = corevideo::LivePixelBuffers();
  {
    FrameConverter converter({blur, board});
    Buffer src = fxtest::MakeNv12(fxtest::TestPicture(1920, 1080, 0, true));
    Buffer d720 = fxtest::MakeBuffer(1280, 720, corevideo::fmt::k32BGRA);
    Buffer d360 = fxtest::MakeBuffer(640, 360, corevideo::fmt::k32BGRA);
    Buffer d960 = fxtest::MakeBuffer(1280, 960, corevideo::fmt::k32BGRA);
    // Taken after the four input buffers exist, so any further live buffer belongs to the
    // converter.
    const int live_with_inputs = corevideo::LivePixelBuffers();

    const ScaleResult a = converter.Scale(src.get(), d720.get(), 3, 1);
    ASSERT_TRUE(a.scaled);
    ASSERT_NE(a.buffer, nullptr);
    EXPECT_EQ(a.buffer->Width(), 1280u);
    EXPECT_EQ(a.buffer->Height(), 720u);
    EXPECT_EQ(a.buffer->LockCount(), 0);
    // The same size again creates nothing: a creation that would fail is
    // never attempted.
    corevideo::faults().fail_create = 1;
    const ScaleResult again = converter.Scale(src.get(), d720.get(), 3, 2);
    // The fault is cleared before any check, so that it cannot spill into later creations.
    corevideo::faults().Reset();
    EXPECT_TRUE(again.scaled);
    EXPECT_EQ(again.buffer, a.buffer);
    ASSERT_TRUE(blur);
    EXPECT_EQ(blur->width, 640);

    cv::Mat want, got;
    cv::resize(FcReferenceBgr(fxtest::ReadNv12(src.get())), want, cv::Size(1280, 720), 0, 0,
               cv::INTER_AREA);
    // The buffer in the result still belongs to the converter and is not released here. It must be
    // read before the loop below, where a new size replaces it.
    cv::cvtColor(fxtest::ReadNv12(a.buffer), got, cv::COLOR_YUV2BGR_NV12);
    EXPECT_LT(fxtest::MeanAbsDiff(got, want), 3.5);

    // Alternating destinations, also of one width and two heights: one
    // scaled buffer at a time, of the new size.
    for (int i = 0; i < 6; ++i) {
      // The order is 640x360, 1280x720, 1280x960, twice. The step from 720 to 960 changes the
      // height alone, so reuse decided by width would fail here.
      auto& d = i % 3 == 0 ? d360 : (i % 3 == 1 ? d720 : d960);
      const ScaleResult r = converter.Scale(src.get(), d.get(), 2, 3 + i);
      ASSERT_NE(r.buffer, nullptr);
      EXPECT_EQ(r.buffer->Width(), d.get()->Width());
      EXPECT_EQ(r.buffer->Height(), d.get()->Height());
      EXPECT_EQ(corevideo::LivePixelBuffers(), live_with_inputs + 1);
    }
  }
  // The inner scope has destroyed the converter and the inputs, so a higher count would mean a
  // leaked scaled buffer.
  EXPECT_EQ(corevideo::LivePixelBuffers(), live_before);
}

TEST(FrameConverter, AFailedScaledBufferLeavesTheFrameUnscaled) {
  std::shared_ptr<AVFrame> blur, board;
  FrameConverter converter({blur, board});
  Buffer src = fxtest::MakeNv12(fxtest::TestPicture(1920, 1080));
  Buffer dst = fxtest::MakeBuffer(1280, 720, corevideo::fmt::k32BGRA);
  corevideo::faults().fail_create = 1;
  const ScaleResult r = converter.Scale(src.get(), dst.get(), 3, 1);
  corevideo::faults().Reset();
  EXPECT_FALSE(r.scaled);
  EXPECT_EQ(r.buffer, nullptr);
  EXPECT_EQ(src.get()->LockCount(), 0);
  // The failure must not stick: the same request succeeds once creation works again.
  const ScaleResult ok = converter.Scale(src.get(), dst.get(), 3, 2);
  EXPECT_TRUE(ok.scaled);
}

TEST(FrameConverter, ACachedFrameIsNeverHandedOutTwiceAndReturnsWhenDropped) {
  // The cache is static and may be shared by the whole process, so this test uses a small odd size
  // that the other tests here do not request.
  auto a = FrameConverter::GetFrameFromCache(33, 17, AV_PIX_FMT_BGR24, 0);
  auto b = FrameConverter::GetFrameFromCache(33, 17, AV_PIX_FMT_BGR24, 0);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_GE(a->linesize[0], 33 * 3);
  auto other_format = FrameConverter::GetFrameFromCache(33, 17, AV_PIX_FMT_NV12, 0);
  EXPECT_NE(other_format.get(), a.get());
  // Kept for comparing addresses after the owner is gone; it is never dereferenced.
  AVFrame* raw = a.get();
  // Dropping the last owner frees the frame for reuse. Since b is still held, this is the frame
  // the final request has to get back.
  a.reset();
  // A free frame is handed out only for its own size and format.
  for (const auto& [w, h, format] : {std::tuple<int, int, int>{33, 17, AV_PIX_FMT_NV12}, {33, 18, AV_PIX_FMT_BGR24},
                                     {34, 17, AV_PIX_FMT_BGR24}}) {
    auto other = FrameConverter::GetFrameFromCache(w, h, format, 0);
    ASSERT_TRUE(other);
    EXPECT_NE(other.get(), raw) << w << "x" << h << " format " << format;
    EXPECT_EQ(other->width, w);
    EXPECT_EQ(other->height, h);
    EXPECT_EQ(other->format, format);
  }
  auto c = FrameConverter::GetFrameFromCache(33, 17, AV_PIX_FMT_BGR24, 0);
  EXPECT_EQ(c.get(), raw);
}

}  // namespace
