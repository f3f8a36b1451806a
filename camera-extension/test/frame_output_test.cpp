// The virtual camera's Y4M stream as ffmpeg reads it: the colours of the
// BGRA frames that went in, and a frame held by the output that goes out
// again while the pool refills the others.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "extension_test_support.h"
#include "frame_output.h"
#include "frame_pool.h"

namespace {

constexpr int kFoWidth = 320, kFoHeight = 240;

// A picture with smooth gradients, hard edges and small detail, so that
// luma, chroma and their siting all show.
cv::Mat FoPicture(int seed) {
  cv::Mat bgr(kFoHeight, kFoWidth, CV_8UC3);
  for (int y = 0; y < kFoHeight; ++y) {
    for (int x = 0; x < kFoWidth; ++x) {
      bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t((x * 255) / kFoWidth), uint8_t((y * 255) / kFoHeight),
                                          uint8_t((x + y + seed * 40) % 256));
    }
  }
  cv::rectangle(bgr, cv::Rect(40 + seed * 10, 30, 90, 70), cv::Scalar(20, 200, 240), cv::FILLED);
  cv::circle(bgr, cv::Point(220, 150), 50, cv::Scalar(250, 40, 60), cv::FILLED);
  cv::putText(bgr, "veyra", cv::Point(30, 210), cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar(255, 255, 255), 2);
  return bgr;
}

void FoFill(const crv::FramePtr& frame, const cv::Mat& bgr) {
  cv::Mat view(int(frame->Height()), int(frame->Width()), CV_8UC4, frame->BaseAddress(), frame->BytesPerRow());
  cv::cvtColor(bgr, view, cv::COLOR_BGR2BGRA);
}

// The frames of a Y4M file as ffmpeg decodes them to BGR.
std::vector<cv::Mat> FoDecodeWithFfmpeg(const std::string& y4m, const std::string& raw) {
  std::vector<cv::Mat> frames;
  const std::string command = "ffmpeg -v error -y -i " + y4m + " -f rawvideo -pix_fmt bgr24 " + raw;
  if (std::system(command.c_str()) != 0) return frames;
  std::ifstream in(raw, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t size = size_t(kFoWidth) * kFoHeight * 3;
  for (size_t at = 0; at + size <= bytes.size(); at += size) {
    frames.push_back(cv::Mat(kFoHeight, kFoWidth, CV_8UC3, const_cast<char*>(bytes.data() + at)).clone());
  }
  return frames;
}

double FoMeanDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  const cv::Scalar mean = cv::mean(diff);
  return (mean[0] + mean[1] + mean[2]) / 3.0;
}

class FrameOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = extension_test::MakePrivateHome("frame_output");
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override { std::system(("rm -rf " + root_).c_str()); }
  std::string root_;
};

// Three writes: a frame, the same frame again while the output holds it,
// and the buffer the pool hands out next, filled with another picture. The
// pool must not hand out the held frame, and the repeat must be the first
// picture, not whatever was converted in between.
TEST_F(FrameOutputTest, FramesReachFfmpegInTheirColoursAndAHeldFrameRepeatsUnchanged) {
  const std::string y4m = root_ + "/out.y4m";
  crv::FrameOutput output;
  ASSERT_TRUE(output.OpenY4m(y4m, kFoWidth, kFoHeight, 30));
  crv::FramePool pool(kFoWidth, kFoHeight);
  const cv::Mat first = FoPicture(0), second = FoPicture(3);
  crv::FramePtr frame = pool.Take();
  ASSERT_TRUE(frame);
  // Surface-backed: the effect library's GPU stages write pool frames in place.
  EXPECT_NE(frame->GetIOSurface(), nullptr);
  FoFill(frame, first);
  ASSERT_TRUE(output.Write(frame));
  ASSERT_TRUE(output.Write(frame));
  corevideo::PixelBuffer* held = frame.get();
  frame.reset();
  crv::FramePtr next = pool.Take();
  ASSERT_TRUE(next);
  EXPECT_NE(next.get(), held) << "the pool handed out the frame the output still holds";
  FoFill(next, second);
  ASSERT_TRUE(output.Write(next));
  output.Close();

  const std::vector<cv::Mat> decoded = FoDecodeWithFfmpeg(y4m, root_ + "/out.raw");
  ASSERT_EQ(decoded.size(), 3u) << "ffmpeg did not read three frames from the stream";
  // 4:2:0 loses chroma detail at the edges and video range costs a level
  // or two: the picture as a whole stays within a few levels.
  const cv::Mat* expected[3] = {&first, &first, &second};
  const cv::Mat* other[3] = {&second, &second, &first};
  for (int i = 0; i < 3; ++i) {
    EXPECT_LT(FoMeanDiff(decoded[size_t(i)], *expected[i]), 3.0) << "frame " << i;
    EXPECT_GT(FoMeanDiff(decoded[size_t(i)], *other[i]), 10.0) << "frame " << i << " is not told apart";
  }
  EXPECT_EQ(cv::norm(decoded[0], decoded[1], cv::NORM_INF), 0.0) << "the repeated frame changed";
}

}  // namespace

// The output's own conversion gives OpenCV's bytes for BGRA to I420: on
// noise (every channel value with every other), a photograph-like picture,
// the extreme colours, and sizes whose width is not a multiple of the
// thirty-two or sixteen pixels the vector loops take (so that a row ends
// in each narrower loop), down to a single 2 x 2 block; the rows may be
// padded.
TEST(FrameOutputConversion, GivesOpenCvsI420Bytes) {
  struct Size {
    int w, h, pad;
  };
  const Size sizes[] = {{1920, 1080, 0}, {1280, 720, 64}, {322, 242, 0}, {50, 6, 4},
                       {48, 2, 0},     {34, 6, 12},     {18, 4, 0},    {2, 2, 0}};
  cv::RNG rng(5);
  for (const Size& s : sizes) {
    for (int content = 0; content < 3; ++content) {
      cv::Mat storage(s.h, s.w + s.pad, CV_8UC4);
      cv::Mat bgra = storage(cv::Rect(0, 0, s.w, s.h));
      if (content == 0) {
        rng.fill(bgra, cv::RNG::UNIFORM, 0, 256);
      } else if (content == 1) {
        cv::Mat picture;
        cv::resize(FoPicture(2), picture, cv::Size(s.w, s.h), 0, 0, cv::INTER_LINEAR);
        cv::cvtColor(picture, bgra, cv::COLOR_BGR2BGRA);
      } else {
        const cv::Scalar extremes[] = {{0, 0, 0, 255},   {255, 255, 255, 0}, {255, 0, 0, 255},
                                       {0, 255, 0, 255}, {0, 0, 255, 255},   {255, 0, 255, 9}};
        for (int y = 0; y < s.h; ++y) {
          for (int x = 0; x < s.w; ++x) {
            const cv::Scalar& c = extremes[(x / 3 + y) % 6];
            bgra.at<cv::Vec4b>(y, x) = cv::Vec4b(uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]), uint8_t(c[3]));
          }
        }
      }
      cv::Mat expected;
      cv::cvtColor(bgra, expected, cv::COLOR_BGRA2YUV_I420);
      std::vector<uint8_t> ours(size_t(s.w) * s.h * 3 / 2, 7);
      crv::BgraToI420(bgra.data, bgra.step, s.w, s.h, ours.data());
      const cv::Mat got(s.h * 3 / 2, s.w, CV_8UC1, ours.data());
      EXPECT_EQ(cv::countNonZero(got != expected), 0) << s.w << "x" << s.h << " content " << content;
    }
  }
}
