// The background blur wrapper against OpenCV: a scene whose person mask is
// known, rendered into NV12 camera buffers, blurred through the wrapper, and
// the outputs compared with OpenCV's own NV12 to BGR conversion of the frames.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <utility>
#include <vector>

#include "application/bokeh/blur_config.h"
#include "bokeh_blur/bokeh_blur_metal.h"
#include "bokeh_wrapper/bokeh_wrapper.h"
#include "corevideo/corevideo.h"
#include "fail_allocation.h"
#include "hpc/cv/cvt_color.h"
#include "segmentor/segmentor.h"

namespace {

using vxb::bokeh_blur::BokehWrapper;

constexpr int kBwWidth = 640;
constexpr int kBwHeight = 360;
constexpr int kBwLevel = 8;
constexpr int kBwPassFailed = BokehWrapper::kPassThroughFailed;

struct BwBufferReleaser {
  void operator()(corevideo::PixelBuffer* b) const {
    if (b != nullptr) b->Release();
  }
};
using BwBuffer = std::unique_ptr<corevideo::PixelBuffer, BwBufferReleaser>;

BwBuffer BwNewBuffer(int width, int height, corevideo::OSType format) {
  corevideo::PixelBufferAttributes attributes;
  attributes.metal_compatible = true;
  corevideo::PixelBuffer* b = nullptr;
  corevideo::PixelBuffer::Create(static_cast<size_t>(width), static_cast<size_t>(height), format, &attributes, &b);
  return BwBuffer(b);
}

// The person of the scene: an ellipse in frame coordinates.
struct BwPerson {
  cv::Point centre;
  cv::Size axes;
};

BwPerson BwPersonOf(cv::Size size) {
  return {cv::Point(size.width / 2, size.height * 5 / 9), cv::Size(size.width * 11 / 64, size.height * 5 / 12)};
}

cv::Mat BwEllipseMask(cv::Size size, const BwPerson& p, int grow) {
  cv::Mat m(size, CV_8UC1, cv::Scalar(0));
  cv::ellipse(m, p.centre, cv::Size(std::max(1, p.axes.width + grow), std::max(1, p.axes.height + grow)), 0, 0, 360,
              cv::Scalar(255), cv::FILLED);
  return m;
}

// One camera frame: textured background and person whose colours move with
// the frame number, so that neighbouring frames tell apart.
struct BwFrame {
  cv::Mat nv12;       // one-channel NV12, as the camera buffer holds it
  cv::Mat reference;  // OpenCV's BGR conversion of nv12
  cv::Mat working;    // the engine's small BGR working copy
  BwBuffer buffer;
};

BwFrame BwFrameOf(const cv::Mat& bgr, corevideo::OSType format = corevideo::fmt::k420BiPlanarVideo);

BwFrame BwMakeFrame(int k, cv::Size size = cv::Size(kBwWidth, kBwHeight),
                    corevideo::OSType format = corevideo::fmt::k420BiPlanarVideo) {
  cv::Mat bgr(size, CV_8UC3);
  const cv::Scalar back(60 + 25 * k, 140 - 10 * k, 200 - 30 * k);
  const cv::Scalar skin(40 + 20 * k, 110 + 15 * k, 170 - 10 * k);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const bool check = ((x / 6) + (y / 6)) % 2 == 0;
      const cv::Scalar c = back + (check ? cv::Scalar::all(45) : cv::Scalar::all(-45));
      bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]),
                                          cv::saturate_cast<uchar>(c[2]));
    }
  }
  cv::Mat person(size, CV_8UC3);
  for (int y = 0; y < size.height; ++y) person.row(y).setTo(skin + cv::Scalar::all((y / 5) % 2 == 0 ? 30 : -30));
  person.copyTo(bgr, BwEllipseMask(size, BwPersonOf(size), 0));
  return BwFrameOf(bgr, format);
}

// A camera frame of a BGR picture: NV12 as OpenCV converts it.
BwFrame BwFrameOf(const cv::Mat& bgr, corevideo::OSType format) {
  const cv::Size size = bgr.size();
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  BwFrame f;
  f.nv12.create(size.height * 3 / 2, size.width, CV_8UC1);
  i420.rowRange(0, size.height).copyTo(f.nv12.rowRange(0, size.height));
  const int chroma = size.width / 2 * size.height / 2;
  const uchar* u = i420.ptr(size.height);
  const uchar* v = u + chroma;
  uchar* uv = f.nv12.ptr(size.height);
  for (int i = 0; i < chroma; ++i) {
    uv[2 * i] = u[i];
    uv[2 * i + 1] = v[i];
  }
  cv::cvtColor(f.nv12, f.reference, cv::COLOR_YUV2BGR_NV12);
  cv::resize(f.reference, f.working, cv::Size(256, 144), 0, 0, cv::INTER_AREA);

  f.buffer = BwNewBuffer(size.width, size.height, format);
  for (size_t plane = 0; plane < 2; ++plane) {
    auto* base = static_cast<uint8_t*>(f.buffer->BaseAddressOfPlane(plane));
    const int first = plane == 0 ? 0 : size.height;
    const int rows = plane == 0 ? size.height : size.height / 2;
    for (int r = 0; r < rows; ++r) {
      std::memcpy(base + r * f.buffer->BytesPerRowOfPlane(plane), f.nv12.ptr(first + r), size.width);
    }
  }
  return f;
}

// The destination as BGR (a copy); RGBA buffers are swapped into BGR order.
cv::Mat BwReadBGR(corevideo::PixelBuffer* b) {
  cv::Mat four(static_cast<int>(b->Height()), static_cast<int>(b->Width()), CV_8UC4);
  const auto* base = static_cast<const uint8_t*>(b->BaseAddress());
  for (int r = 0; r < four.rows; ++r) std::memcpy(four.ptr(r), base + r * b->BytesPerRow(), four.cols * 4);
  cv::Mat bgr;
  cv::cvtColor(four, bgr, b->PixelFormatType() == corevideo::fmt::k32RGBA ? cv::COLOR_RGBA2BGR : cv::COLOR_BGRA2BGR);
  return bgr;
}

// Mean absolute difference over a region, all channels.
double BwMeanDiff(const cv::Mat& a, const cv::Mat& b, const cv::Mat& region) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  const cv::Scalar m = cv::mean(d, region);
  return (m[0] + m[1] + m[2]) / 3.0;
}

// Fine detail left in a region: mean absolute Laplacian of the grey image.
double BwDetail(const cv::Mat& bgr, const cv::Mat& region) {
  cv::Mat grey, lap;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  cv::Laplacian(grey, lap, CV_32F);
  return cv::mean(cv::abs(lap), region)[0];
}

// A segmentor that finds the scene's person wherever it is asked, at the
// matting model's landscape resolution.
class BwSegmentor : public vxa::Segmentor {
 public:
  int IsOpen() const override { return 0; }
  int Segment(const cv::Mat& image, vxa::SegmentationResult& result) override {
    calls.fetch_add(1);
    const cv::Size model(256, 144);
    cv::Mat alpha;
    BwEllipseMask(model, BwPersonOf(model), 0).convertTo(alpha, CV_32F, 1.0 / 255.0);
    (void)image;
    result.mask = alpha;
    return 0;
  }
  std::atomic<int> calls{0};
};

class BokehWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    segmentor_ = std::make_shared<BwSegmentor>();
    vxa::bokeh::BlurConfig config{0, vxa::bokeh::kSpotTypeHighlight, 0, 0, -1.0f};
    ASSERT_EQ(wrapper_.Open(config, segmentor_, nullptr), 0);
  }

  void Init(cv::Size size = cv::Size(kBwWidth, kBwHeight), bool spot = false, int mode = 0) {
    ASSERT_EQ(wrapper_.InitBlur(size.width, size.height, spot, mode).code_, vxc::kOk);
  }

  // Output of a run that is frame `shown` of `frames`, its person kept, its
  // background blurred. The highlight blur (spot on) brightens what it
  // spreads, so the background's colours are only compared without it.
  static void ExpectBlurredFrame(const cv::Mat& out, const std::vector<BwFrame>& frames, size_t shown,
                                 const std::string& what, bool spot = false) {
    const cv::Size size = out.size();
    const cv::Mat inner = BwEllipseMask(size, BwPersonOf(size), -size.height / 12);
    cv::Mat outer;
    cv::bitwise_not(BwEllipseMask(size, BwPersonOf(size), size.height / 9), outer);
    const cv::Mat& ref = frames[shown].reference;
    EXPECT_LT(BwMeanDiff(out, ref, inner), 3.0) << what << ": person is not frame " << shown << "'s";
    if (shown + 1 < frames.size()) {
      EXPECT_GT(BwMeanDiff(out, frames[shown + 1].reference, inner), 10.0) << what << ": person is the newer frame's";
    }
    EXPECT_GT(BwDetail(out, inner), 0.7 * BwDetail(ref, inner)) << what << ": person lost its detail";
    EXPECT_LT(BwDetail(out, outer), 0.3 * BwDetail(ref, outer)) << what << ": background not blurred";
    if (spot) return;
    // A blur keeps the colours of the background it spreads.
    const cv::Scalar got = cv::mean(out, outer), want = cv::mean(ref, outer);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 8.0) << what << ": background colour, channel " << c;
  }

  static void ExpectUnblurredFrame(const cv::Mat& out, const BwFrame& frame, const std::string& what) {
    cv::Mat d;
    cv::absdiff(out, frame.reference, d);
    double worst = 0.0;
    cv::minMaxLoc(d.reshape(1), nullptr, &worst);
    EXPECT_LE(worst, 2.0) << what << ": not the frame as OpenCV converts it";
  }

  std::shared_ptr<BwSegmentor> segmentor_;
  BokehWrapper wrapper_;
};

TEST_F(BokehWrapperTest, EveryOutputIsThePreviousFrameWithTheBackgroundBlurred) {
  Init();
  std::vector<BwFrame> frames;
  for (int k = 0; k < 4; ++k) frames.push_back(BwMakeFrame(k));
  BwBuffer dst = BwNewBuffer(kBwWidth, kBwHeight, corevideo::fmt::k32BGRA);
  const vxc::BokehBlurMetal* blur = wrapper_.blur_.get();

  ASSERT_EQ(wrapper_.RunBLur(frames[0].working, frames[0].buffer.get(), dst.get(), kBwLevel), 0);
  ExpectUnblurredFrame(BwReadBGR(dst.get()), frames[0], "first output");
  for (size_t k = 1; k < frames.size(); ++k) {
    ASSERT_EQ(wrapper_.RunBLur(frames[k].working, frames[k].buffer.get(), dst.get(), kBwLevel), 0);
    ExpectBlurredFrame(BwReadBGR(dst.get()), frames, k - 1, "output " + std::to_string(k));
    EXPECT_EQ(wrapper_.maps_.size(), 1u);
    EXPECT_EQ(wrapper_.source_buffers_.size(), 1u);
    EXPECT_EQ(wrapper_.source_buffers_.front(), frames[k].buffer.get());
  }
  // Segmentation ran once per frame; the GPU blur was never replaced.
  EXPECT_EQ(segmentor_->calls.load(), 4);
  EXPECT_EQ(wrapper_.blur_.get(), blur);
}

TEST_F(BokehWrapperTest, InitBlurMakesANewBlurAndRestartsThePipeline) {
  struct Case {
    const char* name;
    cv::Size size;
    bool spot;
    int mode;
  };
  const Case cases[] = {
      {"same settings", {kBwWidth, kBwHeight}, false, 0},
      {"other frame size", {320, 240}, false, 0},
      {"spot switched on", {kBwWidth, kBwHeight}, true, 0},
      {"other mode", {kBwWidth, kBwHeight}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Init();
    BwBuffer dst = BwNewBuffer(kBwWidth, kBwHeight, corevideo::fmt::k32BGRA);
    std::vector<BwFrame> frames;
    for (int k = 0; k < 2; ++k) frames.push_back(BwMakeFrame(k));
    for (BwFrame& f : frames) ASSERT_EQ(wrapper_.RunBLur(f.working, f.buffer.get(), dst.get(), kBwLevel), 0);
    const int retains = frames[1].buffer->RetainCount();
    const vxc::BokehBlurMetal* before = wrapper_.blur_.get();

    ASSERT_EQ(wrapper_.InitBlur(c.size.width, c.size.height, c.spot, c.mode).code_, vxc::kOk);
    EXPECT_NE(wrapper_.blur_.get(), before);
    EXPECT_TRUE(wrapper_.maps_.empty());
    EXPECT_TRUE(wrapper_.source_buffers_.empty());
    EXPECT_EQ(frames[1].buffer->RetainCount(), retains - 1) << "queued buffer not released";

    // The frame after the restart goes out as it came; the one after that
    // shows it blurred.
    std::vector<BwFrame> next;
    for (int k = 2; k < 4; ++k) next.push_back(BwMakeFrame(k, c.size));
    BwBuffer out = BwNewBuffer(c.size.width, c.size.height, corevideo::fmt::k32BGRA);
    ASSERT_EQ(wrapper_.RunBLur(next[0].working, next[0].buffer.get(), out.get(), kBwLevel), 0);
    ExpectUnblurredFrame(BwReadBGR(out.get()), next[0], "after restart");
    ASSERT_EQ(wrapper_.RunBLur(next[1].working, next[1].buffer.get(), out.get(), kBwLevel), 0);
    if (c.mode == 0) ExpectBlurredFrame(BwReadBGR(out.get()), next, 0, "second after restart", c.spot);
    EXPECT_EQ(wrapper_.maps_.size(), 1u);
  }
}

TEST_F(BokehWrapperTest, FirstOutputIsTheSourceConvertedOrCopied) {
  struct Case {
    const char* name;
    corevideo::OSType dst_format;
  };
  const Case cases[] = {{"BGRA", corevideo::fmt::k32BGRA}, {"RGBA", corevideo::fmt::k32RGBA}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Init();
    BwFrame f = BwMakeFrame(1);
    BwBuffer dst = BwNewBuffer(kBwWidth, kBwHeight, c.dst_format);
    ASSERT_EQ(wrapper_.RunBLur(f.working, f.buffer.get(), dst.get(), kBwLevel), 0);
    ExpectUnblurredFrame(BwReadBGR(dst.get()), f, c.name);
  }

  // Buffers of one layout are copied byte for byte.
  Init();
  BwBuffer src = BwNewBuffer(kBwWidth, kBwHeight, corevideo::fmt::k32BGRA);
  BwBuffer dst = BwNewBuffer(kBwWidth, kBwHeight, corevideo::fmt::k32BGRA);
  cv::Mat noise(kBwHeight, kBwWidth, CV_8UC4);
  cv::randu(noise, 0, 256);
  for (int r = 0; r < kBwHeight; ++r) {
    std::memcpy(static_cast<uint8_t*>(src->BaseAddress()) + r * src->BytesPerRow(), noise.ptr(r), kBwWidth * 4);
  }
  ASSERT_EQ(wrapper_.RunBLur(BwMakeFrame(0).working, src.get(), dst.get(), kBwLevel), 0);
  cv::Mat copied(kBwHeight, kBwWidth, CV_8UC4);
  for (int r = 0; r < kBwHeight; ++r) {
    std::memcpy(copied.ptr(r), static_cast<uint8_t*>(dst->BaseAddress()) + r * dst->BytesPerRow(), kBwWidth * 4);
  }
  EXPECT_EQ(cv::norm(copied, noise, cv::NORM_INF), 0.0);
}

// A first frame that is neither copied (other layouts) nor NV12 into 32-bit
// RGB is refused, and nothing is queued.
TEST_F(BokehWrapperTest, AFirstFrameThatCannotBeConvertedIsRefused) {
  Init();
  BwBuffer src = BwNewBuffer(kBwWidth, kBwHeight, corevideo::fmt::k32BGRA);
  BwBuffer dst = BwNewBuffer(kBwWidth, kBwHeight, corevideo::fmt::k32RGBA);
  testing::internal::CaptureStderr();
  const int run = wrapper_.RunBLur(BwMakeFrame(0).working, src.get(), dst.get(), kBwLevel);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(run, kBwPassFailed);
  EXPECT_NE(log.find("vxc: "), std::string::npos) << log;
  EXPECT_NE(log.find("CopyCvPixelBuf: src must be NV12 (420YpCbCr8BiPlanarFull/VideoRange), dst must be 32RGBA or "
                     "32BGRA"),
            std::string::npos)
      << log;
  EXPECT_TRUE(wrapper_.maps_.empty());
  EXPECT_TRUE(wrapper_.source_buffers_.empty());

  // A full-range camera buffer is NV12 too: converted as full-range BT.601,
  // as OpenCV's YCrCb conversion reads it.
  Init();
  BwFrame full = BwMakeFrame(1, cv::Size(kBwWidth, kBwHeight), corevideo::fmt::k420BiPlanarFull);
  BwBuffer out = BwNewBuffer(kBwWidth, kBwHeight, corevideo::fmt::k32BGRA);
  ASSERT_EQ(wrapper_.RunBLur(full.working, full.buffer.get(), out.get(), kBwLevel), 0);
  EXPECT_EQ(wrapper_.source_buffers_.size(), 1u);
  cv::Mat uv(kBwHeight / 2, kBwWidth / 2, CV_8UC2, full.nv12.ptr(kBwHeight)), uv_full, ycrcb;
  cv::resize(uv, uv_full, cv::Size(kBwWidth, kBwHeight), 0, 0, cv::INTER_NEAREST);
  std::vector<cv::Mat> cbcr;
  cv::split(uv_full, cbcr);
  cv::merge(std::vector<cv::Mat>{full.nv12.rowRange(0, kBwHeight), cbcr[1], cbcr[0]}, ycrcb);
  cv::Mat expected;
  cv::cvtColor(ycrcb, expected, cv::COLOR_YCrCb2BGR);
  const cv::Mat all(kBwHeight, kBwWidth, CV_8UC1, cv::Scalar(255));
  EXPECT_LT(BwMeanDiff(BwReadBGR(out.get()), expected, all), 2.0);
}

// A first frame whose NV12 download or conversion fails fails the run with
// that step's own error, not a later step's: a source that cannot be
// locked, and one of odd width, which downloads but the converter refuses.
TEST_F(BokehWrapperTest, AFirstFrameWhoseDownloadOrConversionFailsFailsWithItsError) {
  struct Case {
    const char* name;
    cv::Size size;
    bool fail_lock;
  };
  const Case cases[] = {{"the source cannot be locked", {kBwWidth, kBwHeight}, true},
                        {"the converter refuses an odd width", {3, 2}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Init(c.size);
    BwBuffer src = BwNewBuffer(c.size.width, c.size.height, corevideo::fmt::k420BiPlanarVideo);
    BwBuffer dst = BwNewBuffer(c.size.width, c.size.height, corevideo::fmt::k32BGRA);
    ASSERT_TRUE(src && dst);
    // The failing step's own error, asked of it directly.
    cv::Mat nv12(static_cast<int>(src->Height() + src->HeightOfPlane(1)), c.size.width, CV_8UC1, cv::Scalar(128));
    vxc::aError refused;
    if (c.fail_lock) {
      corevideo::faults().fail_lock = 1;
      refused = vxc::CVPixelBufferPack(src.get()).DownloadNV12(nv12);
    } else {
      cv::Mat converted;
      refused = vxc::ConvertImageFormat(nv12, vxc::NV12, vxc::BGRA32, converted, false, vxc::VIDEO_RANGE, vxc::BT601);
    }
    ASSERT_NE(refused.code_, vxc::kOk);
    ASSERT_FALSE(refused.message_.empty());

    corevideo::faults().fail_lock = c.fail_lock ? 1 : 0;
    testing::internal::CaptureStderr();
    const int run =
        wrapper_.RunBLur(cv::Mat(c.size, CV_8UC3, cv::Scalar(10, 20, 30)), src.get(), dst.get(), kBwLevel);
    const std::string log = testing::internal::GetCapturedStderr();
    corevideo::faults().fail_lock = 0;
    EXPECT_EQ(run, kBwPassFailed);
    const size_t at = log.find("RunBLur vxc: ");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find(refused.message_), std::string::npos) << line;
    EXPECT_TRUE(wrapper_.source_buffers_.empty());
  }
}

TEST_F(BokehWrapperTest, EmptyFrameDrainsTheQueuedFrame) {
  Init();
  std::vector<BwFrame> frames;
  for (int k = 0; k < 3; ++k) frames.push_back(BwMakeFrame(k));
  BwBuffer dst = BwNewBuffer(kBwWidth, kBwHeight, corevideo::fmt::k32BGRA);
  ASSERT_EQ(wrapper_.RunBLur(frames[0].working, frames[0].buffer.get(), dst.get(), kBwLevel), 0);

  ASSERT_EQ(wrapper_.RunBLur(cv::Mat(), frames[1].buffer.get(), dst.get(), kBwLevel), 0);
  ExpectBlurredFrame(BwReadBGR(dst.get()), frames, 0, "drained");
  EXPECT_TRUE(wrapper_.maps_.empty());
  EXPECT_TRUE(wrapper_.source_buffers_.empty());

  // Nothing left to drain: the source goes out as it came and is queued.
  ASSERT_EQ(wrapper_.RunBLur(cv::Mat(), frames[2].buffer.get(), dst.get(), kBwLevel), 0);
  ExpectUnblurredFrame(BwReadBGR(dst.get()), frames[2], "nothing to drain");
  EXPECT_EQ(wrapper_.maps_.size(), 1u);
  ASSERT_EQ(wrapper_.source_buffers_.size(), 1u);
  EXPECT_EQ(wrapper_.source_buffers_.front(), frames[2].buffer.get());
}

TEST_F(BokehWrapperTest, UnusableBuffersAndSizesAreRefused) {
  BwFrame f0 = BwMakeFrame(0);
  BwFrame f1 = BwMakeFrame(1);
  BwFrame small = BwMakeFrame(1, cv::Size(320, 180));
  BwFrame tall = BwMakeFrame(1, cv::Size(kBwWidth, kBwHeight + 2));
  BwBuffer dst = BwNewBuffer(kBwWidth, kBwHeight, corevideo::fmt::k32BGRA);
  BwBuffer small_dst = BwNewBuffer(320, 180, corevideo::fmt::k32BGRA);
  BwBuffer tall_dst = BwNewBuffer(kBwWidth, kBwHeight + 2, corevideo::fmt::k32BGRA);

  // Before InitBlur there is no blur to run.
  EXPECT_EQ(wrapper_.RunBLur(f0.working, f0.buffer.get(), dst.get(), kBwLevel), kBwPassFailed);
  EXPECT_TRUE(wrapper_.source_buffers_.empty());

  struct Case {
    const char* name;
    corevideo::PixelBuffer* src;
    corevideo::PixelBuffer* dst;
    bool sizes;  // refused for its sizes, and logged so
  };
  const Case cases[] = {
      {"no source", nullptr, dst.get(), false},
      {"no destination", f1.buffer.get(), nullptr, false},
      {"destination of another size", f1.buffer.get(), small_dst.get(), true},
      {"destination of another height only", f1.buffer.get(), tall_dst.get(), true},
      {"source of another size", small.buffer.get(), dst.get(), true},
      {"source of another height only", tall.buffer.get(), dst.get(), true},
      {"both of another size than the blur", small.buffer.get(), small_dst.get(), true},
  };
  for (bool queued : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (queued ? ", one frame queued" : ", nothing queued"));
      Init();
      if (queued) {
        ASSERT_EQ(wrapper_.RunBLur(f0.working, f0.buffer.get(), dst.get(), kBwLevel), 0);
      }
      const size_t depth = wrapper_.source_buffers_.size();
      testing::internal::CaptureStderr();
      EXPECT_EQ(wrapper_.RunBLur(f1.working, c.src, c.dst, kBwLevel), kBwPassFailed);
      EXPECT_EQ(wrapper_.RunBackGroundCap(f1.working, c.src, c.dst), kBwPassFailed);
      const std::string log = testing::internal::GetCapturedStderr();
      // Logged as the error value, on the line of the operation.
      for (const std::string operation : {"RunBLur vxc: ", "RunBackGroundCap vxc: "}) {
        const size_t at = log.find(operation);
        const std::string line = at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
        EXPECT_EQ(line.find("src/dst CVPixelBuffer size mismatch for YUV->RGBA") != std::string::npos, c.sizes) << log;
      }
      EXPECT_EQ(wrapper_.source_buffers_.size(), depth);
      EXPECT_EQ(wrapper_.maps_.size(), depth);
      if (queued) {
        EXPECT_EQ(wrapper_.source_buffers_.front(), f0.buffer.get()) << "a refused run moved the queue on";
      }
    }
  }

  // Sizes without pixels are refused and leave no blur behind.
  for (const cv::Size& bad :
       {cv::Size(0, 0), cv::Size(0, kBwHeight), cv::Size(kBwWidth, 0), cv::Size(kBwWidth, -2)}) {
    SCOPED_TRACE(std::to_string(bad.width) + " x " + std::to_string(bad.height));
    Init();
    ASSERT_EQ(wrapper_.RunBLur(f0.working, f0.buffer.get(), dst.get(), kBwLevel), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(wrapper_.InitBlur(bad.width, bad.height, true, 0).code_, vxc::kInvalidParam);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("frame size must be positive"), std::string::npos) << log;
    EXPECT_EQ(wrapper_.blur_, nullptr);
    EXPECT_TRUE(wrapper_.source_buffers_.empty());
    EXPECT_EQ(wrapper_.RunBLur(f1.working, f1.buffer.get(), dst.get(), kBwLevel), kBwPassFailed);
    cv::Mat background(kBwHeight * 3 / 2, kBwWidth, CV_8UC1, cv::Scalar(90));
    EXPECT_EQ(wrapper_.UpdateBackGround(background).code_, vxc::kUninited);
  }
  // The smallest frames that have pixels still get a blur of their own,
  // with the blur's own verdict on the size (a side of one leaves its
  // chroma without pixels); a blur that could not be made takes no run,
  // not even of the size the wrapper had before.
  for (const cv::Size& tiny : {cv::Size(1, 2), cv::Size(2, 1), cv::Size(3, 2)}) {
    SCOPED_TRACE(std::to_string(tiny.width) + " x " + std::to_string(tiny.height));
    vxc::BokehBlurMetal reference;
    const int expected = reference.Init(tiny.width, tiny.height, true, 0).code_;
    Init();
    EXPECT_EQ(wrapper_.InitBlur(tiny.width, tiny.height, true, 0).code_, expected);
    EXPECT_NE(wrapper_.blur_, nullptr);
    if (expected != vxc::kOk) {
      // Refused for the blur it lacks, not for the buffers' size.
      testing::internal::CaptureStderr();
      EXPECT_EQ(wrapper_.RunBLur(f0.working, f0.buffer.get(), dst.get(), kBwLevel), kBwPassFailed);
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_NE(log.find("RunBLur refused: the wrapper has no initialised GPU blur"), std::string::npos) << log;
      EXPECT_EQ(log.find("size mismatch"), std::string::npos) << log;
    }
    // A run of that very size goes through (the first is a plain copy of a
    // source in the destination's own layout); the size turned round is
    // not the blur's.
    BwBuffer src = BwNewBuffer(tiny.width, tiny.height, corevideo::fmt::k32BGRA);
    BwBuffer out = BwNewBuffer(tiny.width, tiny.height, corevideo::fmt::k32BGRA);
    ASSERT_TRUE(src && out);
    for (int row = 0; row < tiny.height; ++row) {
      for (int col = 0; col < tiny.width; ++col) {
        const uint8_t pixel[4] = {uint8_t(10 + 90 * col), uint8_t(20 + 100 * row), uint8_t(30 + 40 * col), 255};
        std::memcpy(static_cast<uint8_t*>(src->BaseAddress()) + row * src->BytesPerRow() + col * 4, pixel, 4);
      }
    }
    const cv::Mat working(tiny, CV_8UC3, cv::Scalar(10, 20, 30));
    ASSERT_EQ(wrapper_.RunBLur(working, src.get(), out.get(), kBwLevel), expected == vxc::kOk ? 0 : kBwPassFailed);
    if (expected == vxc::kOk) EXPECT_EQ(cv::norm(BwReadBGR(out.get()), BwReadBGR(src.get()), cv::NORM_INF), 0.0);
    BwBuffer turned_src = BwNewBuffer(tiny.height, tiny.width, corevideo::fmt::k32BGRA);
    BwBuffer turned_out = BwNewBuffer(tiny.height, tiny.width, corevideo::fmt::k32BGRA);
    EXPECT_EQ(wrapper_.InitBlur(tiny.width, tiny.height, true, 0).code_, expected);
    EXPECT_EQ(wrapper_.RunBLur(working.t(), turned_src.get(), turned_out.get(), kBwLevel), kBwPassFailed);
    EXPECT_TRUE(wrapper_.source_buffers_.empty());
  }
}

TEST_F(BokehWrapperTest, ABlurThatCannotBeMadeFailsInitBlurAndStillRestartsThePipeline) {
  Init();
  BwFrame f0 = BwMakeFrame(0);
  BwBuffer dst = BwNewBuffer(kBwWidth, kBwHeight, corevideo::fmt::k32BGRA);
  ASSERT_EQ(wrapper_.RunBLur(f0.working, f0.buffer.get(), dst.get(), kBwLevel), 0);
  const int retains = f0.buffer->RetainCount();

  testing::internal::CaptureStderr();
  wrapper_test_fail_allocation_from = sizeof(vxc::BokehBlurMetal);
  const vxc::aError err = wrapper_.InitBlur(kBwWidth, kBwHeight, false, 0);
  wrapper_test_fail_allocation_from = 0;
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.code_, vxc::kException);
  EXPECT_EQ(err.message_, "");
  EXPECT_EQ(err.module_, "vxc");
  EXPECT_NE(log.find("create blur handle failed, no supported backend available"), std::string::npos) << log;
  EXPECT_EQ(wrapper_.blur_, nullptr);
  EXPECT_TRUE(wrapper_.maps_.empty());
  EXPECT_TRUE(wrapper_.source_buffers_.empty());
  EXPECT_EQ(f0.buffer->RetainCount(), retains - 1) << "queued buffer not released";
  EXPECT_EQ(wrapper_.RunBLur(f0.working, f0.buffer.get(), dst.get(), kBwLevel), kBwPassFailed);
}

// The matrix forms: each output is the previous frame. The GPU blur works
// on the queued matrix itself (of the layout it was made for); without it
// the context's CPU render hands out the previous frame with its
// background blurred. A level below 1 segments nothing.
TEST(BokehWrapperMatrices, EachOutputIsThePreviousFrame) {
  for (const bool gpu : {true, false}) {
    SCOPED_TRACE(gpu ? "GPU blur" : "CPU render");
    auto segmentor = std::make_shared<BwSegmentor>();
    BokehWrapper wrapper;
    vxa::bokeh::BlurConfig config{0, vxa::bokeh::kSpotTypeHighlight, 0, 0, -1.0f};
    ASSERT_EQ(wrapper.Open(config, segmentor, nullptr), 0);
    wrapper.use_gpu_ = gpu;
    BwFrame f0 = BwMakeFrame(0), f1 = BwMakeFrame(1), f2 = BwMakeFrame(2);
    if (gpu) {
      ASSERT_EQ(wrapper.InitBlur(f0.working.cols, f0.working.rows, false, 0).code_, vxc::kOk);
    }
    const cv::Mat original = f0.working.clone();
    cv::Mat out;
    ASSERT_EQ(wrapper.RunBlur(f0.working, out, kBwLevel), 0);
    EXPECT_EQ(out.data, f0.working.data);
    EXPECT_EQ(segmentor->calls.load(), 1);
    ASSERT_EQ(wrapper.RunBlur(f1.working, out, kBwLevel), 0);
    EXPECT_EQ(wrapper.frames_.size(), 1u);
    const cv::Size size = out.size();
    ASSERT_EQ(size, original.size());
    if (gpu) {
      EXPECT_EQ(out.data, f0.working.data) << "not the previous frame's matrix";
    } else {
      const cv::Mat inner = BwEllipseMask(size, BwPersonOf(size), -size.height / 12);
      cv::Mat outer;
      cv::bitwise_not(BwEllipseMask(size, BwPersonOf(size), size.height / 9), outer);
      EXPECT_LT(BwMeanDiff(out, original, inner), 3.0) << "person is not the previous frame's";
      EXPECT_LT(BwDetail(out, outer), 0.3 * BwDetail(original, outer)) << "background not blurred";
    }
    ASSERT_EQ(wrapper.RunBlur(f2.working, out, 0), 0);
    EXPECT_EQ(segmentor->calls.load(), 2) << "a level of 0 segmented";
  }
}

// A working frame of one pixel is a frame, not the empty frame that drains
// the queue: the second run segments and queues it (the CPU render: the GPU
// blur takes no frame that small).
TEST(BokehWrapperMatrices, AOnePixelFrameIsQueuedNotTakenForEmpty) {
  auto segmentor = std::make_shared<BwSegmentor>();
  BokehWrapper wrapper;
  vxa::bokeh::BlurConfig config{0, vxa::bokeh::kSpotTypeHighlight, 0, 0, -1.0f};
  ASSERT_EQ(wrapper.Open(config, segmentor, nullptr), 0);
  wrapper.use_gpu_ = false;
  cv::Mat f0(1, 1, CV_8UC3, cv::Scalar(10, 20, 30)), f1(1, 1, CV_8UC3, cv::Scalar(40, 50, 60)), out;
  ASSERT_EQ(wrapper.RunBlur(f0, out, kBwLevel), 0);
  EXPECT_EQ(wrapper.frames_.size(), 1u);
  ASSERT_EQ(wrapper.RunBlur(f1, out, kBwLevel), 0);
  EXPECT_EQ(wrapper.frames_.size(), 1u);
  EXPECT_EQ(wrapper.maps_.size(), 1u);
  EXPECT_EQ(out.size(), cv::Size(1, 1));
  EXPECT_EQ(segmentor->calls.load(), 2);
}

// On the GPU the matrix forms work on the queued I420 frame in place and
// hand it out, on a drain (empty frame) as on the next frame: the blur
// keeps its person and smooths the rest, the replacement shows the stored
// background around the person.
TEST_F(BokehWrapperTest, MatrixGpuPassesBlurOrReplaceTheQueuedFrame) {
  const cv::Size model(256, 144);
  cv::Mat matte;
  BwEllipseMask(model, BwPersonOf(model), 0).convertTo(matte, CV_32F, 1.0 / 255.0);
  const cv::Mat back_bgr(kBwHeight, kBwWidth, CV_8UC3, cv::Scalar(30, 200, 90));
  cv::Mat background, expected_back;
  cv::cvtColor(back_bgr, background, cv::COLOR_BGR2YUV_I420);
  cv::cvtColor(background, expected_back, cv::COLOR_YUV2BGR_I420);
  struct Case {
    const char* name;
    bool replace;
    bool drain;
  };
  const Case cases[] = {{"blur, drained", false, true},
                        {"blur, next frame", false, false},
                        {"replacement, drained", true, true},
                        {"replacement, next frame", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Init();
    ASSERT_EQ(wrapper_.UpdateBackGround(background).code_, vxc::kOk);
    std::vector<BwFrame> frames;
    for (int k = 0; k < 2; ++k) frames.push_back(BwMakeFrame(k));
    cv::Mat queued;
    cv::cvtColor(frames[0].reference, queued, cv::COLOR_BGR2YUV_I420);
    wrapper_.frames_.push_back(queued);
    wrapper_.maps_.push_back(matte.clone());

    cv::Mat frame = c.drain ? cv::Mat() : frames[1].working;
    cv::Mat out;
    ASSERT_EQ(c.replace ? wrapper_.RunBackGroundCap(frame, out) : wrapper_.RunBlur(frame, out, kBwLevel), 0);
    EXPECT_EQ(out.data, queued.data) << "not the queued frame";
    EXPECT_EQ(wrapper_.frames_.size(), c.drain ? 0u : 1u);
    EXPECT_EQ(wrapper_.maps_.size(), wrapper_.frames_.size());
    cv::Mat bgr;
    cv::cvtColor(out, bgr, cv::COLOR_YUV2BGR_I420);
    if (!c.replace) {
      ExpectBlurredFrame(bgr, frames, 0, c.name);
      continue;
    }
    const cv::Mat inner = BwEllipseMask(bgr.size(), BwPersonOf(bgr.size()), -kBwHeight / 12);
    cv::Mat outer;
    cv::bitwise_not(BwEllipseMask(bgr.size(), BwPersonOf(bgr.size()), kBwHeight / 9), outer);
    EXPECT_LT(BwMeanDiff(bgr, frames[0].reference, inner), 3.0) << "person";
    EXPECT_LT(BwMeanDiff(bgr, expected_back, outer), 3.0) << "background";
  }
}

// Without the GPU the matrix replacement composes on the CPU over the
// background last handed to UpdateBackGround.
TEST(BokehWrapperMatrices, CpuReplacementShowsTheUpdatedBackground) {
  BokehWrapper wrapper;
  vxa::bokeh::BlurConfig config{0, vxa::bokeh::kSpotTypeHighlight, 0, 0, -1.0f};
  ASSERT_EQ(wrapper.Open(config, std::make_shared<BwSegmentor>(), nullptr), 0);
  wrapper.use_gpu_ = false;
  BwFrame f0 = BwMakeFrame(0), f1 = BwMakeFrame(1);
  const cv::Mat original = f0.working.clone();
  cv::Mat background(f0.working.size(), CV_8UC3, cv::Scalar(30, 200, 90));
  wrapper.UpdateBackGround(background);
  cv::Mat out;
  ASSERT_EQ(wrapper.RunBackGroundCap(f0.working, out), 0);
  ASSERT_EQ(wrapper.RunBackGroundCap(f1.working, out), 0);
  ASSERT_EQ(out.size(), original.size());
  const cv::Size size = out.size();
  const cv::Mat inner = BwEllipseMask(size, BwPersonOf(size), -size.height / 12);
  cv::Mat outer;
  cv::bitwise_not(BwEllipseMask(size, BwPersonOf(size), size.height / 9), outer);
  EXPECT_LT(BwMeanDiff(out, original, inner), 3.0) << "person is not the previous frame's";
  EXPECT_LT(BwMeanDiff(out, background, outer), 3.0) << "background not replaced";
}

// InitBlur alone, without an opened context, runs nothing.
TEST(BokehWrapperMatrices, ABlurWithoutAContextIsRefused) {
  BokehWrapper wrapper;
  ASSERT_EQ(wrapper.InitBlur(kBwWidth, kBwHeight, false, 0).code_, vxc::kOk);
  BwFrame f0 = BwMakeFrame(0);
  BwBuffer dst = BwNewBuffer(kBwWidth, kBwHeight, corevideo::fmt::k32BGRA);
  EXPECT_EQ(wrapper.RunBLur(f0.working, f0.buffer.get(), dst.get(), kBwLevel), kBwPassFailed);
  EXPECT_EQ(wrapper.RunBackGroundCap(f0.working, f0.buffer.get(), dst.get()), kBwPassFailed);
  cv::Mat out;
  EXPECT_EQ(wrapper.RunBlur(f0.working, out, kBwLevel), kBwPassFailed);
  EXPECT_TRUE(wrapper.source_buffers_.empty());
}

TEST_F(BokehWrapperTest, AFailedGpuPassIsReportedAndThePipelineGoesOn) {
  Init();
  std::vector<BwFrame> frames;
  for (int k = 0; k < 3; ++k) frames.push_back(BwMakeFrame(k));
  BwBuffer dst = BwNewBuffer(kBwWidth, kBwHeight, corevideo::fmt::k32BGRA);
  // A four-channel working frame is refused by the context: no map has been
  // computed yet, so the queued frame cannot be blurred.
  cv::Mat four;
  cv::cvtColor(frames[0].working, four, cv::COLOR_BGR2BGRA);
  ASSERT_EQ(wrapper_.RunBLur(four, frames[0].buffer.get(), dst.get(), kBwLevel), 0);
  ExpectUnblurredFrame(BwReadBGR(dst.get()), frames[0], "first output");
  EXPECT_EQ(wrapper_.RunBLur(frames[1].working, frames[1].buffer.get(), dst.get(), kBwLevel), kBwPassFailed);
  EXPECT_EQ(wrapper_.source_buffers_.size(), 1u);
  ASSERT_EQ(wrapper_.RunBLur(frames[2].working, frames[2].buffer.get(), dst.get(), kBwLevel), 0);
  ExpectBlurredFrame(BwReadBGR(dst.get()), frames, 1, "after the failure");

  // A drain whose GPU pass fails reports it too, and still empties the
  // queue (a new context: the old one kept the map of its last frame).
  vxa::bokeh::BlurConfig config{0, vxa::bokeh::kSpotTypeHighlight, 0, 0, -1.0f};
  ASSERT_EQ(wrapper_.Open(config, segmentor_, nullptr), 0);
  Init();
  ASSERT_EQ(wrapper_.RunBLur(four, frames[0].buffer.get(), dst.get(), kBwLevel), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(wrapper_.RunBLur(cv::Mat(), frames[1].buffer.get(), dst.get(), kBwLevel), kBwPassFailed);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("RunBLur vxc: "), std::string::npos) << log;
  EXPECT_TRUE(wrapper_.maps_.empty());
  EXPECT_TRUE(wrapper_.source_buffers_.empty());
}

TEST_F(BokehWrapperTest, BackgroundCaptureShowsThePreviousPersonOverTheBackground) {
  Init();
  // An I420 background of one colour, as OpenCV converts it.
  const cv::Mat back_bgr(kBwHeight, kBwWidth, CV_8UC3, cv::Scalar(30, 200, 90));
  cv::Mat background;
  cv::cvtColor(back_bgr, background, cv::COLOR_BGR2YUV_I420);
  ASSERT_EQ(wrapper_.UpdateBackGround(background).code_, vxc::kOk);
  // The GPU holds the background; the wrapper keeps no hold on the image.
  EXPECT_TRUE(wrapper_.background_.empty());
  EXPECT_EQ(background.u->refcount, 1);
  std::vector<BwFrame> frames;
  for (int k = 0; k < 3; ++k) frames.push_back(BwMakeFrame(k));
  BwBuffer dst = BwNewBuffer(kBwWidth, kBwHeight, corevideo::fmt::k32BGRA);
  ASSERT_EQ(wrapper_.RunBackGroundCap(frames[0].working, frames[0].buffer.get(), dst.get()), 0);
  for (size_t k = 1; k < frames.size(); ++k) {
    ASSERT_EQ(wrapper_.RunBackGroundCap(frames[k].working, frames[k].buffer.get(), dst.get()), 0);
    const cv::Mat out = BwReadBGR(dst.get());
    const cv::Size size = out.size();
    const cv::Mat inner = BwEllipseMask(size, BwPersonOf(size), -size.height / 12);
    cv::Mat outer;
    cv::bitwise_not(BwEllipseMask(size, BwPersonOf(size), size.height / 9), outer);
    EXPECT_LT(BwMeanDiff(out, frames[k - 1].reference, inner), 3.0) << "person of output " << k;
    cv::Mat expected_back;
    cv::cvtColor(background, expected_back, cv::COLOR_YUV2BGR_I420);
    EXPECT_LT(BwMeanDiff(out, expected_back, outer), 3.0) << "background of output " << k;
  }
}

// Sharpness left in a region: variance of OpenCV's Laplacian of the grey
// image.
double BwSharpness(const cv::Mat& bgr, const cv::Mat& region) {
  cv::Mat grey, lap;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  cv::Laplacian(grey, lap, CV_64F);
  cv::Scalar mean, dev;
  cv::meanStdDev(lap, mean, dev, region);
  return dev[0] * dev[0];
}

// A segmentor that returns one fixed matte.
class BwFixedSegmentor : public vxa::Segmentor {
 public:
  explicit BwFixedSegmentor(cv::Mat matte) : matte_(std::move(matte)) {}
  int IsOpen() const override { return 0; }
  int Segment(const cv::Mat&, vxa::SegmentationResult& result) override {
    result.mask = matte_;
    return 0;
  }

 private:
  cv::Mat matte_;
};

// A man photographed outdoors, grass and buildings behind him, and a matte
// that leaks into the background: 1 on the man's side, 0.3 over the
// horizon and 0.6 over the grass in front of it. Blur takes a matte above
// 0.45 for the person, while replacement keeps the frame only along a
// logistic step at 0.8: on the same matte the grass is replaced but stays
// sharp in blur, and the horizon is both replaced and blurred.
TEST(BokehWrapperLeakingMatte, BlurKeepsWhatTheMatteCallsPersonAndReplacementReplacesIt) {
  cv::Mat photo = cv::imread(VEYRA_OUTDOOR_PHOTO, cv::IMREAD_COLOR);
  ASSERT_FALSE(photo.empty()) << VEYRA_OUTDOOR_PHOTO;
  cv::Mat bgr;
  cv::resize(photo(cv::Rect(0, 160, 512, 288)), bgr, cv::Size(kBwWidth, kBwHeight), 0, 0, cv::INTER_LINEAR);

  const cv::Size model(256, 144);
  const int split_x = model.width * 5 / 8, split_y = model.height / 2;
  cv::Mat matte(model, CV_32FC1, cv::Scalar(1.f));
  matte(cv::Rect(split_x, 0, model.width - split_x, split_y)).setTo(0.3f);
  matte(cv::Rect(split_x, split_y, model.width - split_x, model.height - split_y)).setTo(0.6f);

  // Regions in frame coordinates, away from the matte's steps.
  const int fx = kBwWidth * 5 / 8, fy = kBwHeight / 2, margin = 28;
  const auto region = [&](cv::Rect r) {
    cv::Mat m(kBwHeight, kBwWidth, CV_8UC1, cv::Scalar(0));
    m(r).setTo(255);
    return m;
  };
  const cv::Mat person = region(cv::Rect(margin, margin, fx - 2 * margin, kBwHeight - 2 * margin));
  const cv::Mat horizon = region(cv::Rect(fx + margin, margin, kBwWidth - fx - 2 * margin, fy - 2 * margin));
  const cv::Mat grass = region(cv::Rect(fx + margin, fy + margin, kBwWidth - fx - 2 * margin, fy - 2 * margin));

  BwFrame frames[2] = {BwFrameOf(bgr), BwFrameOf(bgr)};
  const cv::Mat& ref = frames[0].reference;
  ASSERT_GT(BwSharpness(ref, horizon), 20.0);
  ASSERT_GT(BwSharpness(ref, grass), 20.0);

  for (const bool spot : {false, true}) {
    SCOPED_TRACE(spot ? "light spots" : "plain blur");
    BokehWrapper wrapper;
    vxa::bokeh::BlurConfig config{0, vxa::bokeh::kSpotTypeHighlight, 0, 0, -1.0f};
    ASSERT_EQ(wrapper.Open(config, std::make_shared<BwFixedSegmentor>(matte), nullptr), 0);
    ASSERT_EQ(wrapper.InitBlur(kBwWidth, kBwHeight, spot, 0).code_, vxc::kOk);
    BwBuffer dst = BwNewBuffer(kBwWidth, kBwHeight, corevideo::fmt::k32BGRA);
    ASSERT_EQ(wrapper.RunBLur(frames[0].working, frames[0].buffer.get(), dst.get(), kBwLevel), 0);
    ASSERT_EQ(wrapper.RunBLur(frames[1].working, frames[1].buffer.get(), dst.get(), kBwLevel), 0);
    const cv::Mat out = BwReadBGR(dst.get());
    const double kept_person = BwSharpness(out, person) / BwSharpness(ref, person);
    const double kept_grass = BwSharpness(out, grass) / BwSharpness(ref, grass);
    const double kept_horizon = BwSharpness(out, horizon) / BwSharpness(ref, horizon);
    std::printf("blur (%s): sharpness kept: person %.3f, grass (matte 0.6) %.3f, horizon (matte 0.3) %.3f\n",
                spot ? "spots" : "plain", kept_person, kept_grass, kept_horizon);
    EXPECT_GE(kept_person, 0.99);
    EXPECT_GE(kept_grass, 0.99);
    EXPECT_LT(BwMeanDiff(out, ref, grass), 1.0);
    EXPECT_LT(kept_horizon, 0.2);
  }

  // Replacement with the same matte over a plain picture.
  BokehWrapper wrapper;
  vxa::bokeh::BlurConfig config{0, vxa::bokeh::kSpotTypeHighlight, 0, 0, -1.0f};
  ASSERT_EQ(wrapper.Open(config, std::make_shared<BwFixedSegmentor>(matte), nullptr), 0);
  ASSERT_EQ(wrapper.InitBlur(kBwWidth, kBwHeight, false, 0).code_, vxc::kOk);
  const cv::Mat back_bgr(kBwHeight, kBwWidth, CV_8UC3, cv::Scalar(30, 200, 90));
  cv::Mat background, expected_back;
  cv::cvtColor(back_bgr, background, cv::COLOR_BGR2YUV_I420);
  cv::cvtColor(background, expected_back, cv::COLOR_YUV2BGR_I420);
  ASSERT_EQ(wrapper.UpdateBackGround(background).code_, vxc::kOk);
  BwBuffer dst = BwNewBuffer(kBwWidth, kBwHeight, corevideo::fmt::k32BGRA);
  ASSERT_EQ(wrapper.RunBackGroundCap(frames[0].working, frames[0].buffer.get(), dst.get()), 0);
  ASSERT_EQ(wrapper.RunBackGroundCap(frames[1].working, frames[1].buffer.get(), dst.get()), 0);
  const cv::Mat out = BwReadBGR(dst.get());
  EXPECT_LT(BwMeanDiff(out, ref, person), 2.0);
  // The frame's share of a pixel: 1 / (1 + e^(-20 (m - 0.8))), 0.018 at 0.6.
  for (const cv::Mat* r : {&grass, &horizon}) {
    const double share = BwMeanDiff(out, expected_back, *r) / BwMeanDiff(ref, expected_back, *r);
    EXPECT_LT(share, 0.05) << (r == &grass ? "grass" : "horizon");
  }
}

TEST(BokehWrapperLifetime, QueuedBufferIsReleasedOnceWhenTheWrapperGoes) {
  BwFrame f = BwMakeFrame(0);
  BwBuffer dst = BwNewBuffer(kBwWidth, kBwHeight, corevideo::fmt::k32BGRA);
  const int alive = corevideo::LivePixelBuffers();
  {
    auto wrapper = std::make_unique<BokehWrapper>();
    vxa::bokeh::BlurConfig config{0, vxa::bokeh::kSpotTypeHighlight, 0, 0, -1.0f};
    ASSERT_EQ(wrapper->Open(config, std::make_shared<BwSegmentor>(), nullptr), 0);
    ASSERT_EQ(wrapper->InitBlur(kBwWidth, kBwHeight, true, 0).code_, vxc::kOk);
    ASSERT_EQ(wrapper->RunBLur(f.working, f.buffer.get(), dst.get(), kBwLevel), 0);
    EXPECT_EQ(f.buffer->RetainCount(), 2);
  }
  EXPECT_EQ(f.buffer->RetainCount(), 1);
  EXPECT_EQ(corevideo::LivePixelBuffers(), alive);
}

}  // namespace
