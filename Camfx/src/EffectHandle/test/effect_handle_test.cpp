/*
 * Runs a portrait photo through EffectHandle and judges the result by picture statistics, since no
 * reference images are stored. The helpers at the top each reduce a picture to one number that a
 * given effect should move, and the tests compare it before and after with a margin. The fixture
 * supplies the photo and a padded pixel buffer. Handle tests set up in a fixed order: choose the
 * render path if it matters, initialise, set the nodes, set the intensities, then process. The
 * last test needs no handle and checks which SDK messages reach the log.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "EffectHandle/EffectHandle.h"
#include "pixel_buffer_fixture.h"
#include "llog/llog.h"

namespace {

using effect_handle_test::kStandard;
using effect_handle_test::MakeBuffer;
using effect_handle_test::ToBgr;

// OpenCV's skin-tone mask (YCrCb box) inside the face area of the photo.
cv::Mat SkinMask(const cv::Mat& bgr) {
  cv::Mat ycc, mask;
  cv::cvtColor(bgr, ycc, cv::COLOR_BGR2YCrCb);
  // Channels are ordered Y, Cr, Cb, so luma is left free and only Cr 133 to 173 and Cb 77 to 127
  // select skin.
  cv::inRange(ycc, cv::Scalar(0, 133, 77), cv::Scalar(255, 173, 127), mask);
  cv::Mat face = cv::Mat::zeros(mask.size(), CV_8U);
  face(cv::Rect(150, 60, 130, 140)).setTo(255);
  cv::bitwise_and(mask, face, mask);
  // An empty kernel means 3x3, so two passes strip two pixels from the mask's edge. That matches
  // the radius of the 5x5 window in LocalVariance: around a pixel that survives, the whole window
  // was inside the mask, so hair or background does not leak into its variance.
  cv::erode(mask, mask, cv::Mat(), cv::Point(-1, -1), 2);
  return mask;
}

double LocalVariance(const cv::Mat& bgr, const cv::Mat& mask) {
  cv::Mat g, mean, sq, mean_sq;
  cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
  // Squares need float: in 8 bits, g.mul(g) would saturate at 255 for any grey level of 16 or
  // more.
  g.convertTo(g, CV_32F);
  cv::blur(g, mean, cv::Size(5, 5));
  cv::blur(g.mul(g), mean_sq, cv::Size(5, 5));
  // Variance as the mean of squares minus the square of the mean. A window with 5 pixels at 20 and
  // 20 pixels at 10 has mean 12 and mean square 160, giving 160 - 144 = 16.
  cv::Mat var = mean_sq - mean.mul(mean);
  // The median over skin: texture, not the few strong edges of eyes and mouth.
  std::vector<float> values;
  for (int y = 0; y < var.rows; ++y) {
    for (int x = 0; x < var.cols; ++x) {
      if (mask.at<uint8_t>(y, x) != 0) values.push_back(var.at<float>(y, x));
    }
  }
  // An empty mask leaves no element to select, and the lookup below would read past the end.
  if (values.empty()) return 0.0;
  // Only the middle element has to be in its sorted place, so a full sort is not needed. For an
  // even count this is the upper of the two middle values: index 2 of 4.
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

double MeanLuma(const cv::Mat& bgr) {
  cv::Mat g;
  cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
  return cv::mean(g)[0];
}

double EdgeEnergy(const cv::Mat& bgr) {
  cv::Mat g, lap;
  cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
  // The float output keeps negative responses, which 8 bits would clamp to 0. Squaring then stops
  // the signs from cancelling: a lone pixel 10 above a flat area gives -40 on itself and +10 on
  // four neighbours, which sum to 0, but their squares sum to 2000.
  cv::Laplacian(g, lap, CV_32F);
  return cv::mean(lap.mul(lap))[0];
}

double WideContrast(const cv::Mat& bgr) {
  cv::Mat g, blurred;
  cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
  g.convertTo(g, CV_32F);
  // A zero size lets OpenCV derive the kernel from sigma 12. Subtracting so wide a blur keeps
  // contrast between larger areas as well as fine edges.
  cv::GaussianBlur(g, blurred, cv::Size(0, 0), 12.0);
  cv::Mat d = g - blurred;
  return cv::mean(d.mul(d))[0];
}

class EffectHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cv::Mat photo = cv::imread(VEYRA_PORTRAIT_PHOTO);
    ASSERT_FALSE(photo.empty()) << VEYRA_PORTRAIT_PHOTO;
    // 500 columns: 2000 bytes per row, padded by the pixel buffer to 2048.
    photo_ = photo(cv::Rect(0, 0, 500, 512)).clone();
    buf_ = MakeBuffer(photo_);
    // Guards the padding that the tests rely on: with unpadded rows, code that ignored the stride
    // would still pass.
    ASSERT_GT(buf_->BytesPerRow(), buf_->Width() * 4);
  }
  void TearDown() override {
    // A failed assertion in SetUp skips the test body but still runs TearDown, so the buffer may
    // not have been made.
    if (buf_ != nullptr) buf_->Release();
  }
  // Runs one frame in place with the standard node at the given levels.
  cv::Mat Run(float smooth, float whiten, float clear, float sharp) {
    // A new handle and a new frame for each call keep one level's result out of the next and leave
    // buf_ untouched.
    EffectHandle h("/sdk/ModelResource.bundle");
    // The ASSERT macros return without a value, so they cannot be used in a function that returns
    // a Mat.
    EXPECT_EQ(h.initEffect(photo_.cols, photo_.rows), 0);
    EXPECT_TRUE(h.updateComposerNodes({kStandard}, {}));
    h.updateComposerNodeIntensity(kStandard, "smooth", smooth);
    h.updateComposerNodeIntensity(kStandard, "whiten", whiten);
    h.updateComposerNodeIntensity(kStandard, "clear", clear);
    h.updateComposerNodeIntensity(kStandard, "sharp", sharp);
    CVPixelBufferRef frame = MakeBuffer(photo_);
    h.process(photo_.cols, photo_.rows, 1.5, frame, frame);
    cv::Mat out = ToBgr(frame);
    frame->Release();
    return out;
  }
  cv::Mat photo_;
  CVPixelBufferRef buf_ = nullptr;
};

TEST_F(EffectHandleTest, ZeroLevelsLeaveThePhotoUnchanged) {
  const cv::Mat out = Run(0, 0, 0, 0);
  // NORM_INF is the largest difference in any channel of any pixel, so 0 means an exact match
  // rather than a close one.
  EXPECT_EQ(cv::norm(out, photo_, cv::NORM_INF), 0.0);
}

TEST_F(EffectHandleTest, EachLevelChangesThePhotoAsItsNameSays) {
  // The mask comes from the original photo and serves both sides of the comparison, so the same
  // pixels are measured before and after.
  const cv::Mat skin = SkinMask(photo_);
  ASSERT_GT(cv::countNonZero(skin), 3000);

  const cv::Mat smoothed = Run(0.8f, 0, 0, 0);
  EXPECT_LT(LocalVariance(smoothed, skin), 0.7 * LocalVariance(photo_, skin));

  const cv::Mat whitened = Run(0, 0.6f, 0, 0);
  EXPECT_GT(MeanLuma(whitened), MeanLuma(photo_) + 8.0);

  const cv::Mat sharpened = Run(0, 0, 0, 0.6f);
  EXPECT_GT(EdgeEnergy(sharpened), 1.3 * EdgeEnergy(photo_));

  const cv::Mat clearer = Run(0, 0, 0.6f, 0);
  EXPECT_GT(WideContrast(clearer), 1.1 * WideContrast(photo_));
}

TEST_F(EffectHandleTest, ProcessBeforeInitOrAfterReleaseLeavesTheFrame) {
  EffectHandle h("/sdk/ModelResource.bundle");
  // ToBgr converts into a Mat of its own, so this stays a snapshot while buf_ is processed in
  // place.
  cv::Mat before = ToBgr(buf_);
  h.process(photo_.cols, photo_.rows, 0.0, buf_, buf_);
  EXPECT_EQ(cv::norm(ToBgr(buf_), before, cv::NORM_INF), 0.0);
  ASSERT_EQ(h.initEffect(photo_.cols, photo_.rows), 0);
  ASSERT_TRUE(h.updateComposerNodes({kStandard}, {}));
  // A strong level makes the check below meaningful: a frame still drawn after the release would
  // differ visibly.
  h.updateComposerNodeIntensity(kStandard, "whiten", 0.9f);
  h.releaseEffect();
  h.process(photo_.cols, photo_.rows, 0.0, buf_, buf_);
  EXPECT_EQ(cv::norm(ToBgr(buf_), before, cv::NORM_INF), 0.0);
}

TEST_F(EffectHandleTest, AFrameOfAnotherSizeIsProcessedAtThatSize) {
  for (EffectHandle::RenderPath path :
       {EffectHandle::RenderPath::kAuto, EffectHandle::RenderPath::kGpu, EffectHandle::RenderPath::kCpu}) {
    SCOPED_TRACE(static_cast<int>(path));
    EffectHandle h("/sdk/ModelResource.bundle");
    h.setRenderPath(path);
    // Set up far smaller than the 500x512 frame, so output limited to the set-up size would miss
    // the corner measured below.
    ASSERT_EQ(h.initEffect(64, 64), 0);
    ASSERT_TRUE(h.updateComposerNodes({kStandard}, {}));
    h.updateComposerNodeIntensity(kStandard, "whiten", 0.6f);
    CVPixelBufferRef frame = MakeBuffer(photo_);
    CVPixelBufferRef out_buf = MakeBuffer(cv::Mat(photo_.size(), CV_8UC3, cv::Scalar(0, 0, 0)));
    h.process(photo_.cols, photo_.rows, 0.0, frame, out_buf);
    const cv::Mat out = ToBgr(out_buf);
    // Every row and column was written: the bottom-right corner brightened too.
    EXPECT_GT(MeanLuma(out(cv::Rect(400, 400, 100, 112))), MeanLuma(photo_(cv::Rect(400, 400, 100, 112))) + 5.0);
    frame->Release();
    out_buf->Release();
  }
}

TEST_F(EffectHandleTest, NodeListsAreCleanedAndCheckedBeforeTheSdk) {
  EffectHandle h("/sdk/ModelResource.bundle");
  ASSERT_EQ(h.initEffect(32, 32), 0);
  // Nothing left to set counts as a failure, while nothing left to remove, below, counts as
  // success.
  EXPECT_FALSE(h.updateComposerNodes({"", ""}, {}));
  // Two nodes with one tag are refused; the four nodes with four tags below are accepted despite
  // an empty and a repeated name.
  EXPECT_FALSE(h.updateComposerNodes({"a", "b"}, {"t"}));
  EXPECT_TRUE(h.updateComposerNodes({"a", "", "a", kStandard}, {"1", "2", "3", "4"}));
  EXPECT_TRUE(h.removeComposerNodes({}));
  EXPECT_TRUE(h.removeComposerNodes({"", ""}));
  EXPECT_TRUE(h.removeComposerNodes({"a", "a"}));
}

// Both render paths: a separate destination takes the effect while the
// source keeps its picture, every buffer is unlocked again afterwards, and
// the frame's render time is a real duration in milliseconds.
TEST_F(EffectHandleTest, BothPathsWriteOnlyTheDestinationAndUnlockEveryBuffer) {
  for (EffectHandle::RenderPath path : {EffectHandle::RenderPath::kGpu, EffectHandle::RenderPath::kCpu}) {
    SCOPED_TRACE(path == EffectHandle::RenderPath::kGpu ? "gpu" : "cpu");
    EffectHandle h("/sdk/ModelResource.bundle");
    h.setRenderPath(path);
    ASSERT_EQ(h.initEffect(photo_.cols, photo_.rows), 0);
    EXPECT_EQ(h.usesCpuPath(), path == EffectHandle::RenderPath::kCpu);
    ASSERT_TRUE(h.updateComposerNodes({kStandard}, {}));
    h.updateComposerNodeIntensity(kStandard, "whiten", 0.6f);
    CVPixelBufferRef src = MakeBuffer(photo_);
    CVPixelBufferRef dst = MakeBuffer(cv::Mat(photo_.size(), CV_8UC3, cv::Scalar(0, 0, 0)));
    const double before = cv::getTickCount() / cv::getTickFrequency();
    h.process(photo_.cols, photo_.rows, 0.5, src, dst);
    const double wall_ms = (cv::getTickCount() / cv::getTickFrequency() - before) * 1000.0;
    EXPECT_EQ(cv::norm(ToBgr(src), photo_, cv::NORM_INF), 0.0);
    EXPECT_GT(MeanLuma(ToBgr(dst)), MeanLuma(photo_) + 8.0);
    EXPECT_EQ(src->LockCount(), 0);
    EXPECT_EQ(dst->LockCount(), 0);
    EXPECT_GT(h.getRenderTime(), 0.0);
    // The wall time encloses the call, so the reported time may exceed it only by the 1 ms of
    // slack. A 12 ms frame reported in microseconds, as 12000, would fail here.
    EXPECT_LE(h.getRenderTime(), wall_ms + 1.0);
    // The source was just shown to be unchanged, so it can be reused for the in-place case and
    // still be compared with photo_.
    h.process(photo_.cols, photo_.rows, 0.6, src, src);
    EXPECT_EQ(src->LockCount(), 0);
    EXPECT_GT(MeanLuma(ToBgr(src)), MeanLuma(photo_) + 8.0);
    src->Release();
    dst->Release();
  }
}

// A buffer that is not single-plane BGRA, as source or as destination,
// stops the frame: neither buffer is written.
TEST_F(EffectHandleTest, AFrameWithABufferThatIsNotBgraLeavesBothBuffers) {
  for (EffectHandle::RenderPath path : {EffectHandle::RenderPath::kGpu, EffectHandle::RenderPath::kCpu}) {
    SCOPED_TRACE(path == EffectHandle::RenderPath::kGpu ? "gpu" : "cpu");
    EffectHandle h("/sdk/ModelResource.bundle");
    h.setRenderPath(path);
    ASSERT_EQ(h.initEffect(photo_.cols, photo_.rows), 0);
    ASSERT_TRUE(h.updateComposerNodes({kStandard}, {}));
    h.updateComposerNodeIntensity(kStandard, "whiten", 0.9f);
    CVPixelBufferRef rgba = nullptr;
    ASSERT_EQ(corevideo::PixelBuffer::Create(photo_.cols, photo_.rows, corevideo::fmt::k32RGBA, nullptr, &rgba),
              corevideo::kReturnSuccess);
    std::memset(rgba->BaseAddress(), 0x11, rgba->BytesPerRow() * rgba->Height());
    CVPixelBufferRef bgra = MakeBuffer(photo_);
    h.process(photo_.cols, photo_.rows, 0.0, bgra, rgba);
    // Viewed as single bytes across the full stride, so a write into the row padding is caught
    // too.
    const cv::Mat untouched(rgba->Height(), rgba->BytesPerRow(), CV_8U, rgba->BaseAddress());
    EXPECT_EQ(cv::countNonZero(untouched != 0x11), 0);
    h.process(photo_.cols, photo_.rows, 0.0, rgba, bgra);
    // This buffer was the source of the first call and the destination of the second, so one
    // comparison covers both.
    EXPECT_EQ(cv::norm(ToBgr(bgra), photo_, cv::NORM_INF), 0.0);
    rgba->Release();
    bgra->Release();
  }
}

// Raw bytes in, a texture out: the output texture holds the effect, and
// with processing switched off the input texture, which holds the bytes as
// they came, is handed back instead.
TEST_F(EffectHandleTest, RawBytesRenderIntoTheOutputTextureUnlessProcessingIsOff) {
  EffectHandle h("/sdk/ModelResource.bundle");
  h.setRenderPath(EffectHandle::RenderPath::kGpu);
  ASSERT_EQ(h.initEffect(photo_.cols, photo_.rows), 0);
  ASSERT_FALSE(h.usesCpuPath());
  ASSERT_TRUE(h.updateComposerNodes({kStandard}, {}));
  h.updateComposerNodeIntensity(kStandard, "whiten", 0.6f);
  cv::Mat bgra;
  cv::cvtColor(photo_, bgra, cv::COLOR_BGR2BGRA);
  // Only a data pointer is passed on, with no stride, so the rows must follow each other without
  // gaps, 2000 bytes each.
  ASSERT_TRUE(bgra.isContinuous());
  auto read_texture = [&](unsigned int texture) {
    CVPixelBufferRef out = MakeBuffer(cv::Mat(photo_.size(), CV_8UC3, cv::Scalar(0, 0, 0)));
    // The read-back makes GL calls on the handle's texture, so the handle's context must be held
    // around it.
    h.lockOpenGLContext();
    EXPECT_TRUE(CopyTextureToPixelBuffer(out, texture));
    h.unlockOpenGLContext();
    cv::Mat picture = ToBgr(out);
    out->Release();
    return picture;
  };

  const unsigned int processed = h.processWithBuffer(photo_.cols, photo_.rows, bgra.data, 0.5);
  ASSERT_NE(processed, 0u);
  EXPECT_GT(h.getRenderTime(), 0.0);
  EXPECT_LT(h.getRenderTime(), 60000.0);
  EXPECT_GT(MeanLuma(read_texture(processed)), MeanLuma(photo_) + 8.0);

  h.setProcessEffect(false);
  const unsigned int passed = h.processWithBuffer(photo_.cols, photo_.rows, bgra.data, 0.6);
  EXPECT_NE(passed, processed);
  EXPECT_EQ(cv::norm(read_texture(passed), photo_, cv::NORM_INF), 0.0);
  h.setProcessEffect(true);
  // The same texture comes back as on the first call, so its contents are replaced by later frames
  // and must be read before the next one.
  EXPECT_EQ(h.processWithBuffer(photo_.cols, photo_.rows, bgra.data, 0.7), processed);
  EXPECT_GT(MeanLuma(read_texture(processed)), MeanLuma(photo_) + 8.0);
}

TEST(EffectHandleLog, SdkMessagesBelowLevelFourAreDropped) {
  // A writable array, because mkstemp replaces the X characters with the name it chose. The
  // descriptor is closed at once, as the log opens the file by path.
  char path[] = "/tmp/effect_handle_log_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  crv::LLog::Instance().DupLogToFile(path, false);
  ai_log_callback(3, "quiet-line");
  ai_log_callback(4, nullptr);
  ai_log_callback(4, "loud-line");
  // The logger is shared by the whole process, so it is pointed away from the file before the file
  // is read and removed.
  crv::LLog::Instance().DupLogToFile("/dev/null", false);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(path);
  EXPECT_EQ(text.str().find("quiet-line"), std::string::npos);
  EXPECT_NE(text.str().find("bef_effect_ai: logLevel:4, msg: loud-line"), std::string::npos);
}

}  // namespace
