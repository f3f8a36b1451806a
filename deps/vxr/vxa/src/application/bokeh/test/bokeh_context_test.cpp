// The portrait bokeh context: opening, frame checks, segmentation beside
// depth estimation, the CPU background replacement and the segmentor
// self-test, on stub models whose output is known, on generated models and,
// when installed, on the trained matting model.

#include "application/bokeh/bokeh_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "application/bokeh/bokeh.h"
#include "application/bokeh/bokeh_math.h"
#include "util/vxa_log.h"
#include "dense_model_env.h"
#include "perception/depth_estimator/depth_anything/depth_anything_context.h"
#include "segmentor/rvm/rvm_context.h"
#include "models_folder.h"

namespace {

const auto* const kBokehDenseEnv = testing::AddGlobalTestEnvironment(new DenseModelsEnvironment);

using vxa::bokeh::BlurConfig;
using vxa::bokeh::BokehContext;
using vxa::bokeh::BokehContextResult;

BlurConfig CtConfig(int mode, int format) { return BlurConfig{0, vxa::bokeh::kSpotTypeHighlight, mode, format, -1.0f}; }

// A segmentor whose matte the test decides.
class CtSegmentor : public vxa::Segmentor {
 public:
  int IsOpen() const override { return open; }
  int Segment(const cv::Mat& image, vxa::SegmentationResult& result) override {
    ++calls;
    seen = image;
    return run ? run(image, result) : 0;
  }
  int open = 0;
  std::atomic<int> calls{0};
  cv::Mat seen;
  std::function<int(const cv::Mat&, vxa::SegmentationResult&)> run;
};

class CtDepth : public vxa::DepthEstimator {
 public:
  int IsOpen() const override { return open; }
  int Estimate(const cv::Mat& image, vxa::DepthResult& result) override {
    ++calls;
    return run ? run(image, result) : 0;
  }
  int open = 0;
  std::atomic<int> calls{0};
  std::function<int(const cv::Mat&, vxa::DepthResult&)> run;
};

// A person-shaped matte (a filled ellipse) at 256 x 144.
cv::Mat CtMatte(float value = 1.0f) {
  cv::Mat m(144, 256, CV_32FC1, cv::Scalar(0));
  cv::ellipse(m, cv::Point(128, 80), cv::Size(45, 60), 0, 0, 360, cv::Scalar(value), -1);
  return m;
}

cv::Mat CtFrame(int seed) {
  cv::Mat f(180, 320, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(f, cv::RNG::UNIFORM, 0, 256);
  return f;
}

TEST(BokehContextOpen, ModelsMustBeOpen) {
  struct Case {
    std::string name;
    int mode;
    bool segmentor;
    int seg_open;
    bool depth;
    int depth_open;
    int code;
  };
  const std::vector<Case> cases = {
      {"segmentor open", 0, true, 0, false, 0, 0},       {"no segmentor", 0, false, 0, false, 0, 106},
      {"segmentor not open", 0, true, 5, false, 0, 106}, {"depth estimator not open", 0, true, 0, true, 7, 106},
      {"depth mode with depth", 3, true, 0, true, 0, 0}, {"depth mode without depth", 3, true, 0, false, 0, 106},
  };
  testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    BlurConfig config = CtConfig(c.mode, 0);
    BokehContext context(config);
    auto seg = std::make_shared<CtSegmentor>();
    seg->open = c.seg_open;
    auto depth = std::make_shared<CtDepth>();
    depth->open = c.depth_open;
    EXPECT_EQ(context.Open(c.segmentor ? seg : nullptr, c.depth ? depth : nullptr), c.code) << c.name;
    // Only an opened context processes frames.
    BokehContextResult result;
    const int processed = context.BokehContextProcess(CtFrame(1), 2, result);
    EXPECT_EQ(processed == 106, c.code != 0) << c.name << " gave " << processed;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("failed to open segmentor, error code: 5"), std::string::npos) << out;
  EXPECT_NE(out.find("failed to open depth estimator, error code: 7"), std::string::npos) << out;
}

TEST(BokehContextFrames, OnlyFramesOfOneOrThreeChannelsAreTaken) {
  BlurConfig config = CtConfig(0, 0);
  BokehContext context(config);
  auto seg = std::make_shared<CtSegmentor>();
  seg->run = [](const cv::Mat&, vxa::SegmentationResult& r) {
    r.mask = CtMatte();
    return 0;
  };
  ASSERT_EQ(context.Open(seg, nullptr), 0);
  struct Case {
    std::string name;
    cv::Mat frame;
    int code;
  };
  cv::Mat i420;
  cv::cvtColor(CtFrame(2), i420, cv::COLOR_BGR2YUV_I420);
  const std::vector<Case> cases = {
      {"empty", cv::Mat(), 3},
      {"two channels", cv::Mat(180, 320, CV_8UC2, cv::Scalar(1, 2)), 3},
      {"four channels", cv::Mat(180, 320, CV_8UC4, cv::Scalar(1, 2, 3, 4)), 3},
      {"zero rows", cv::Mat(0, 320, CV_8UC3), 3},
      {"one-channel I420", i420, 0},
      {"BGR", CtFrame(3), 0},
  };
  testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    const int before = seg->calls;
    BokehContextResult result;
    EXPECT_EQ(context.BokehContextProcess(c.frame, 2, result), c.code) << c.name;
    EXPECT_EQ(seg->calls - before, c.code == 0 ? 1 : 0) << c.name;
    if (c.code == 0) {
      EXPECT_EQ(result.image.data, c.frame.data) << c.name;
    }
  }
  testing::internal::GetCapturedStderr();
}

TEST(BokehContextFrames, LevelZeroPassesTheFrameThroughWithoutSegmenting) {
  BlurConfig config = CtConfig(0, 0);
  BokehContext context(config);
  auto seg = std::make_shared<CtSegmentor>();
  seg->run = [](const cv::Mat&, vxa::SegmentationResult& r) {
    r.mask = CtMatte();
    return 0;
  };
  auto depth = std::make_shared<CtDepth>();
  ASSERT_EQ(context.Open(seg, depth), 0);
  const cv::Mat first = CtFrame(4);
  BokehContextResult result;
  ASSERT_EQ(context.BokehContextProcess(first, 2, result), 0);
  cv::Mat handed_frame, handed_map;
  ASSERT_EQ(context.SendToBlur(handed_frame, handed_map), 0);
  EXPECT_EQ(handed_frame.data, first.data);
  EXPECT_EQ(handed_map.size(), cv::Size(256, 144));
  EXPECT_GT(cv::countNonZero(handed_map), 1000);

  const cv::Mat second = CtFrame(5);
  ASSERT_EQ(context.BokehContextProcess(second, 0, result), 0);
  EXPECT_EQ(result.image.data, second.data);
  EXPECT_EQ(seg->calls, 1);
  EXPECT_EQ(depth->calls, 0);  // blur mode 0 never estimates depth
  cv::Mat again_frame, again_map;
  ASSERT_EQ(context.SendToBlur(again_frame, again_map), 0);
  EXPECT_EQ(again_frame.data, first.data);
  EXPECT_EQ(again_map.data, handed_map.data);

  // Level 1 is the least that segments.
  const cv::Mat third = CtFrame(6);
  ASSERT_EQ(context.BokehContextProcess(third, 1, result), 0);
  EXPECT_EQ(seg->calls, 2);
  cv::Mat third_frame, third_map;
  ASSERT_EQ(context.SendToBlur(third_frame, third_map), 0);
  EXPECT_EQ(third_frame.data, third.data);
}

// Two model calls that wait for each other: they can only both return true
// when they run at the same time.
class CtRendezvous {
 public:
  bool Meet() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return arrived_ >= 2; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
};

TEST(BokehContextDepth, SegmentationAndDepthRunSideBySideAndMatchTheSequentialResult) {
  const cv::Mat matte = CtMatte();
  cv::Mat depth_map(72, 128, CV_32FC1);
  for (int x = 0; x < depth_map.cols; ++x) depth_map.col(x).setTo(1.0f + x * 0.05f);
  CtRendezvous rendezvous;
  std::atomic<bool> seg_met{false}, depth_met{false};
  auto seg = std::make_shared<CtSegmentor>();
  seg->run = [&](const cv::Mat&, vxa::SegmentationResult& r) {
    seg_met = rendezvous.Meet();
    r.mask = matte;
    return 0;
  };
  auto depth = std::make_shared<CtDepth>();
  depth->run = [&](const cv::Mat&, vxa::DepthResult& r) {
    depth_met = rendezvous.Meet();
    r.depth = depth_map;
    return 0;
  };
  BlurConfig config = CtConfig(3, 0);
  BokehContext context(config);
  ASSERT_EQ(context.Open(seg, depth), 0);
  const cv::Mat frame = CtFrame(6);
  BokehContextResult result;
  ASSERT_EQ(context.BokehContextProcess(frame, 2, result), 0);
  EXPECT_TRUE(seg_met) << "segmentation did not run beside depth estimation";
  EXPECT_TRUE(depth_met) << "depth estimation did not run beside segmentation";
  cv::Mat map_frame, map;
  ASSERT_EQ(context.SendToBlur(map_frame, map), 0);

  // The same models called one after the other by hand.
  vxa::bokeh::Bokeh sequential(config);
  ASSERT_EQ(sequential.BokehProcess(frame, matte, depth_map), 0);
  cv::Mat seq_frame, seq_map;
  ASSERT_EQ(sequential.SendToBlur(seq_frame, seq_map), 0);
  ASSERT_EQ(map.size(), seq_map.size());
  EXPECT_EQ(cv::norm(map, seq_map, cv::NORM_INF), 0.0);
  EXPECT_GT(cv::countNonZero(map > 0.5f), 1000);
}

TEST(BokehContextDepth, GeneratedModelsGiveTheSequentialResult) {
  // The generated matting network mattes R + 10 G + 100 B of the frame (plus
  // 1111 per frame of state it was fed); the depth network gives the same
  // code of the normalised frame. A black backdrop keeps the first matte
  // zero outside the coloured figure.
  cv::Mat frame(180, 320, CV_8UC3, cv::Scalar(0, 0, 0));
  cv::ellipse(frame, cv::Point(160, 100), cv::Size(50, 70), 0, 0, 360, cv::Scalar(40, 90, 160), -1);
  cv::rectangle(frame, cv::Rect(20, 20, 60, 30), cv::Scalar(200, 10, 10), -1);
  const auto make_segmentor = [] {
    vxa::rvm::RvmConfig config(1, 0, "4eadeda7");
    return std::make_shared<vxa::rvm::RvmContext>(DenseSealed("rvm_606ea961.onnx"), config, vxa::kAIEngineMNN);
  };
  const auto make_depth = [] {
    vxa::depth_anything::DepthAnythingConfig config(1, 0, "d096f3b0");
    return std::make_shared<vxa::depth_anything::DepthAnythingContext>(DenseSealed("depth_d096f3b0.onnx"), config,
                                                                       vxa::kAIEngineMNN);
  };
  for (const int mode : {0, 3}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    BlurConfig config = CtConfig(mode, 0);
    BokehContext context(config);
    ASSERT_EQ(context.Open(make_segmentor(), make_depth()), 0);
    auto seg = make_segmentor();
    auto depth = make_depth();
    ASSERT_EQ(seg->IsOpen(), 0);
    ASSERT_EQ(depth->IsOpen(), 0);
    vxa::bokeh::Bokeh sequential(config);
    for (int n = 0; n < 3; ++n) {
      SCOPED_TRACE("frame " + std::to_string(n));
      BokehContextResult result;
      ASSERT_EQ(context.BokehContextProcess(frame, 2, result), 0);
      cv::Mat map_frame, map;
      ASSERT_EQ(context.SendToBlur(map_frame, map), 0);
      vxa::SegmentationResult segmented;
      ASSERT_EQ(seg->Segment(frame, segmented), 0);
      vxa::DepthResult estimated;
      if (mode == 3) {
        ASSERT_EQ(depth->Estimate(frame, estimated), 0);
      }
      ASSERT_EQ(sequential.BokehProcess(frame, segmented.mask, estimated.depth), 0);
      cv::Mat seq_frame, seq_map;
      ASSERT_EQ(sequential.SendToBlur(seq_frame, seq_map), 0);
      ASSERT_EQ(map.size(), seq_map.size());
      ASSERT_FALSE(map.empty());
      EXPECT_EQ(cv::norm(map, seq_map, cv::NORM_INF), 0.0);
      if (n == 0) {
        EXPECT_GT(cv::countNonZero(map), 100);
        EXPECT_LT(cv::countNonZero(map), map.rows * map.cols - 100);
      }
    }
  }
}

TEST(BokehContextFailures, AFailedSegmentationKeepsThePreviousMatte) {
  auto seg = std::make_shared<CtSegmentor>();
  int next = 0;
  seg->run = [&](const cv::Mat&, vxa::SegmentationResult& r) {
    const int frame = next++;
    if (frame == 0 || frame == 2) return 140;
    r.mask = CtMatte(frame == 1 ? 1.0f : 0.5f);
    return 0;
  };
  BlurConfig config = CtConfig(0, 0);
  BokehContext context(config);
  ASSERT_EQ(context.Open(seg, nullptr), 0);
  BokehContextResult result;
  testing::internal::CaptureStderr();
  // No matte yet: refused, not read from an empty matrix.
  EXPECT_EQ(context.BokehContextProcess(CtFrame(7), 2, result), vxa::bokeh::kBokehInvalidInput);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(context.BokehContextProcess(CtFrame(8), 2, result), 0);
  cv::Mat f1, m1;
  ASSERT_EQ(context.SendToBlur(f1, m1), 0);
  const cv::Mat third = CtFrame(9);
  ASSERT_EQ(context.BokehContextProcess(third, 2, result), 0);
  cv::Mat f2, m2;
  ASSERT_EQ(context.SendToBlur(f2, m2), 0);
  EXPECT_EQ(f2.data, third.data);
  EXPECT_EQ(cv::norm(m1, m2, cv::NORM_INF), 0.0);
  ASSERT_EQ(context.BokehContextProcess(CtFrame(10), 2, result), 0);
  cv::Mat f3, m3;
  ASSERT_EQ(context.SendToBlur(f3, m3), 0);
  EXPECT_NEAR(cv::norm(m3, cv::NORM_INF), 0.5, 1e-6);
}

// --- CPU render and background replacement -------------------------------

TEST(BokehContextCpu, BlurImageKeepsThePersonAndBlursTheRest) {
  BlurConfig config = CtConfig(0, 0);
  BokehContext context(config);
  auto seg = std::make_shared<CtSegmentor>();
  ASSERT_EQ(context.Open(seg, nullptr), 0);
  const cv::Mat original = CtFrame(11);
  cv::Mat frame = original;
  int level = 3;
  ASSERT_EQ(context.BlurImage(frame, CtMatte(), level), 0);
  ASSERT_EQ(frame.size(), original.size());
  ASSERT_NE(frame.data, original.data);
  // The matte's ellipse at the frame's scale: core unchanged, corners blurred.
  cv::Mat core(original.size(), CV_8U, cv::Scalar(0));
  cv::ellipse(core, cv::Point(160, 100), cv::Size(40, 55), 0, 0, 360, cv::Scalar(1), -1);
  cv::Mat diff;
  cv::absdiff(frame, original, diff);
  double worst = 0;
  cv::minMaxLoc(diff.reshape(1, diff.rows * diff.cols), nullptr, &worst);
  EXPECT_GT(worst, 50.0);
  cv::Mat core_diff;
  cv::cvtColor(diff, core_diff, cv::COLOR_BGR2GRAY);
  EXPECT_EQ(cv::countNonZero(core_diff & core), 0);
  EXPECT_GT(cv::mean(diff(cv::Rect(0, 0, 60, 60)))[0], 20.0);

  testing::internal::CaptureStderr();
  cv::Mat bad;
  EXPECT_EQ(context.BlurImage(bad, CtMatte(), level), vxa::bokeh::kBokehInvalidInput);
  int zero = 0;
  cv::Mat keep = original.clone();
  EXPECT_EQ(context.BlurImage(keep, CtMatte(), zero), vxa::bokeh::kBokehInvalidInput);
  EXPECT_EQ(cv::norm(keep, original, cv::NORM_INF), 0.0);
  testing::internal::GetCapturedStderr();
}

TEST(BokehContextCpu, BackgroundReplacementBlendsAlongTheMap) {
  BlurConfig config = CtConfig(0, 0);
  BokehContext context(config);
  ASSERT_EQ(context.Open(std::make_shared<CtSegmentor>(), nullptr), 0);
  const cv::Vec3b fore(200, 120, 60), back(40, 80, 250);
  // Kept above 0.999, replaced below 0.001, in between the frame weighs
  // 1 / (1 + e^(-20 (x - 0.8))).
  for (const float x : {1.0f, 0.9995f, 0.9985f, 0.9f, 0.8f, 0.7f, 0.5f, 0.0015f, 0.0005f, 0.0f}) {
    SCOPED_TRACE(x);
    cv::Mat frame(36, 64, CV_8UC3, fore);
    const cv::Mat background(36, 64, CV_8UC3, back);
    ASSERT_EQ(context.BackGroundCap(frame, background, cv::Mat(18, 32, CV_32FC1, cv::Scalar(x))), 0);
    const cv::Vec3b got = frame.at<cv::Vec3b>(17, 30);
    if (x > 0.999f) {
      EXPECT_EQ(got, fore);
    } else if (x < 0.001f) {
      EXPECT_EQ(got, back);
    } else {
      const double w = 1.0 / (1.0 + std::exp(-20.0 * (x - 0.8)));
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], fore[k] * w + back[k] * (1.0 - w), 4.0) << k;
      if (x > 0.5f) {
        EXPECT_NE(got, fore);
      }
    }
  }
}

TEST(BokehContextCpu, I420ChromaFollowsItsLumaBlock) {
  BlurConfig config = CtConfig(0, 1);
  BokehContext context(config);
  ASSERT_EQ(context.Open(std::make_shared<CtSegmentor>(), nullptr), 0);
  const int W = 64, H = 36;
  cv::Mat frame(H * 3 / 2, W, CV_8UC1), background(H * 3 / 2, W, CV_8UC1);
  frame.rowRange(0, H).setTo(200);
  frame.rowRange(H, H * 3 / 2).setTo(100);
  background.rowRange(0, H).setTo(40);
  background.rowRange(H, H * 3 / 2).setTo(60);
  cv::Mat map(H, W, CV_32FC1, cv::Scalar(0));
  map.colRange(0, W / 2).setTo(1.0f);  // the person on the left
  ASSERT_EQ(context.BackGroundCap(frame, background, map), 0);
  for (int y = 0; y < H; y += 5) {
    EXPECT_EQ(frame.at<uchar>(y, 5), 200);
    EXPECT_EQ(frame.at<uchar>(y, W - 5), 40);
  }
  // Chroma rows hold two half-width rows each; the left quarter of a row is
  // the left half of one chroma row.
  for (int y = H; y < H * 3 / 2; ++y) {
    EXPECT_EQ(frame.at<uchar>(y, 3), 100) << y;
    EXPECT_EQ(frame.at<uchar>(y, W / 2 - 3), 60) << y;
    EXPECT_EQ(frame.at<uchar>(y, W / 2 + 3), 100) << y;
    EXPECT_EQ(frame.at<uchar>(y, W - 3), 60) << y;
  }
}

// The frame's weight along a map with a soft vertical edge: the map goes
// through OpenCV's 3 x 3 box filter, and each chroma sample of an I420 frame
// takes the mean of its 2 x 2 luma block (OpenCV's area halving). Frame 255
// over background 0 shows the weight itself.
double CtFrameWeight(float x) {
  if (x > 0.999f) return 1.0;
  if (x < 0.001f) return 0.0;
  return 1.0 / (1.0 + std::exp(-20.0 * (x - 0.8)));
}

TEST(BokehContextCpu, ReplacementWeightsFollowTheBoxFilteredMapAndItsLumaBlocks) {
  const int W = 40, H = 24;
  cv::Mat map(H, W, CV_32FC1, cv::Scalar(0));
  // An edge inside the 2 x 2 blocks of columns 20 and 21, where the weight
  // is steepest (block mean 0.8), and a step across rows.
  map.colRange(0, 21).setTo(1.0f);
  map.colRange(21, W).setTo(0.6f);
  map.rowRange(0, 9).colRange(0, 21).setTo(0.95f);
  cv::Mat boxed;
  cv::blur(map, boxed, cv::Size(3, 3));
  for (const int format : {0, 1}) {
    SCOPED_TRACE(format);
    BlurConfig config = CtConfig(0, format);
    BokehContext context(config);
    ASSERT_EQ(context.Open(std::make_shared<CtSegmentor>(), nullptr), 0);
    const int rows = format == 0 ? H : H * 3 / 2;
    const int type = format == 0 ? CV_8UC3 : CV_8UC1;
    // A BGR frame may be a window of a larger picture: nothing beside it
    // may change. (An I420 frame is one continuous block.)
    const int margin = format == 0 ? 1 : 0;
    cv::Mat parent(rows + 2 * margin, W + 2 * margin, type, cv::Scalar::all(7));
    cv::Mat frame = parent(cv::Rect(margin, margin, W, rows));
    frame.setTo(cv::Scalar::all(255));
    const cv::Mat background(rows, W, type, cv::Scalar::all(0));
    ASSERT_EQ(context.BackGroundCap(frame, background, map), 0);
    cv::Mat outside = parent.clone();
    outside(cv::Rect(margin, margin, W, rows)).setTo(cv::Scalar::all(7));
    EXPECT_EQ(cv::norm(outside, cv::Mat(parent.size(), type, cv::Scalar::all(7)), cv::NORM_INF), 0.0);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const double want = 255.0 * CtFrameWeight(boxed.at<float>(y, x));
        const double got = format == 0 ? frame.at<cv::Vec3b>(y, x)[1] : frame.at<uchar>(y, x);
        ASSERT_NEAR(got, want, 6.0) << "luma " << y << ", " << x;
      }
    }
    if (format == 1) {
      cv::Mat half;
      cv::resize(boxed, half, cv::Size(W / 2, H / 2), 0, 0, cv::INTER_AREA);
      // U then V, each W/2 x H/2 samples laid out in rows of W bytes.
      for (int plane = 0; plane < 2; ++plane) {
        for (int cy = 0; cy < H / 2; ++cy) {
          for (int cx = 0; cx < W / 2; ++cx) {
            const int l = W * H + plane * (W * H / 4) + cy * (W / 2) + cx;
            const double want = 255.0 * CtFrameWeight(half.at<float>(cy, cx));
            ASSERT_NEAR(frame.at<uchar>(l / W, l % W), want, 6.0) << "plane " << plane << " " << cy << ", " << cx;
          }
        }
      }
    }
  }
}

TEST(BokehContextCpu, BackgroundReplacementRefusals) {
  BlurConfig bgr_config = CtConfig(0, 0);
  BokehContext context(bgr_config);
  ASSERT_EQ(context.Open(std::make_shared<CtSegmentor>(), nullptr), 0);
  const cv::Mat frame(36, 64, CV_8UC3, cv::Scalar(1, 2, 3));
  const cv::Mat map(36, 64, CV_32FC1, cv::Scalar(0));
  struct Case {
    std::string name;
    cv::Mat frame;
    cv::Mat background;
    cv::Mat map;
  };
  const std::vector<Case> cases = {
      {"empty frame", cv::Mat(), frame, map},
      {"four-channel frame", cv::Mat(36, 64, CV_8UC4, cv::Scalar::all(1)), frame, map},
      {"grey frame as BGR", cv::Mat(36, 64, CV_8UC1, cv::Scalar(1)), cv::Mat(36, 64, CV_8UC1, cv::Scalar(9)), map},
      {"smaller background", frame, cv::Mat(18, 32, CV_8UC3, cv::Scalar::all(9)), map},
      {"background of another type", frame, cv::Mat(36, 64, CV_8UC4, cv::Scalar::all(9)), map},
      {"empty map", frame, frame, cv::Mat()},
      {"8-bit map", frame, frame, cv::Mat(36, 64, CV_8UC1, cv::Scalar(0))},
      {"16-bit frame", cv::Mat(36, 64, CV_16UC3, cv::Scalar::all(1)), cv::Mat(36, 64, CV_16UC3), map},
  };
  testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    cv::Mat f = c.frame.clone();
    int code = -1;
    EXPECT_NO_THROW(code = context.BackGroundCap(f, c.background, c.map)) << c.name;
    EXPECT_EQ(code, vxa::bokeh::kBokehInvalidInput) << c.name;
    if (!f.empty()) {
      EXPECT_EQ(cv::norm(f, c.frame, cv::NORM_INF), 0.0) << c.name;
    }
  }
  // The compositing alone writes nothing it cannot.
  cv::Mat f = frame.clone();
  context.CapBGR(f, cv::Mat(18, 32, CV_8UC3, cv::Scalar::all(9)), map);
  context.CapYUV420(f, f, map);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(cv::norm(f, frame, cv::NORM_INF), 0.0);

  // I420 frames are checked against their background as BGR frames are.
  BlurConfig i420_config = CtConfig(0, 1);
  BokehContext i420(i420_config);
  ASSERT_EQ(i420.Open(std::make_shared<CtSegmentor>(), nullptr), 0);
  const cv::Mat planar(54, 64, CV_8UC1, cv::Scalar(7));
  for (const cv::Mat& background : {cv::Mat(27, 32, CV_8UC1, cv::Scalar(9)), cv::Mat(54, 64, CV_8UC3, cv::Scalar(9))}) {
    cv::Mat g = planar.clone();
    testing::internal::CaptureStderr();
    int code = -1;
    EXPECT_NO_THROW(code = i420.BackGroundCap(g, background, map));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, vxa::bokeh::kBokehInvalidInput) << background.size();
    EXPECT_EQ(cv::norm(g, planar, cv::NORM_INF), 0.0);
  }

  // Another image format composes nothing.
  BlurConfig other = CtConfig(0, 2);
  BokehContext context2(other);
  ASSERT_EQ(context2.Open(std::make_shared<CtSegmentor>(), nullptr), 0);
  cv::Mat untouched = frame.clone();
  EXPECT_EQ(context2.BackGroundCap(untouched, cv::Mat(36, 64, CV_8UC3, cv::Scalar::all(9)), map), 0);
  EXPECT_EQ(cv::norm(untouched, frame, cv::NORM_INF), 0.0);
  // It still refuses what it is handed without pixels.
  testing::internal::CaptureStderr();
  EXPECT_EQ(context2.BackGroundCap(untouched, cv::Mat(), map), vxa::bokeh::kBokehInvalidInput);
  EXPECT_EQ(context2.BackGroundCap(untouched, frame, cv::Mat()), vxa::bokeh::kBokehInvalidInput);
  cv::Mat no_frame;
  EXPECT_EQ(context2.BackGroundCap(no_frame, frame, map), vxa::bokeh::kBokehInvalidInput);
  testing::internal::GetCapturedStderr();
}

// --- segmentor self-test ---------------------------------------------------

cv::Mat CtReferenceMatte() {
  return cv::imread(std::string(VEYRA_BOKEH_DATA_DIR) + "/portrait_matte_256x144.png", cv::IMREAD_GRAYSCALE);
}

TEST(BokehSelfTest, ScoresTheBoundaryAgreement) {
  const cv::Mat reference = CtReferenceMatte();
  ASSERT_EQ(reference.size(), cv::Size(256, 144));
  cv::Mat reference_f;
  reference.convertTo(reference_f, CV_32F, 1.0 / 255.0);
  // The boundary band of the reference: OpenCV's morphological gradient.
  cv::Mat band;
  cv::morphologyEx(reference, band, cv::MORPH_GRADIENT, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(7, 7)));
  const int band_pixels = cv::countNonZero(band);
  ASSERT_GT(band_pixels, 500);

  struct Case {
    std::string name;
    int format;
    cv::Mat matte;
    int code;
    double score;
  };
  cv::Mat reference_big;
  cv::resize(reference_f, reference_big, cv::Size(512, 288), 0, 0, cv::INTER_LINEAR);
  // A matte whose only edge is the picture's top row: its band starts on row 0.
  cv::Mat top_edge(144, 256, CV_32FC1, cv::Scalar(1));
  top_edge.row(0).setTo(0);
  cv::Mat top_band;
  {
    cv::Mat top_8u;
    top_edge.convertTo(top_8u, CV_8U, 255.0);
    cv::morphologyEx(top_8u, top_band, cv::MORPH_GRADIENT,
                     cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(7, 7)));
  }
  ASSERT_GT(cv::countNonZero(top_band.row(0)), 0);
  const double top_score = (1.0 + cv::countNonZero(band & top_band)) / (1.0 + cv::countNonZero(band | top_band));
  const std::vector<Case> cases = {
      {"a matte whose edge is the top row", 0, top_edge, 0, top_score},
      {"the reference itself", 0, reference_f, 0, 1.0},
      {"the reference, I420 picture", 1, reference_f, 0, 1.0},
      {"an empty matte", 0, cv::Mat(144, 256, CV_32FC1, cv::Scalar(0)), 0, 1.0 / (1.0 + band_pixels)},
      {"a failed segmentation", 0, reference_f, 140, 0.0},
      {"the reference at twice the size", 0, reference_big, 0, -1.0},
  };
  testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BlurConfig config = CtConfig(0, c.format);
    BokehContext context(config);
    auto seg = std::make_shared<CtSegmentor>();
    seg->run = [&c](const cv::Mat&, vxa::SegmentationResult& r) {
      r.mask = c.matte;
      return c.code;
    };
    ASSERT_EQ(context.Open(seg, nullptr), 0);
    const float score = context.SegValidation();
    ASSERT_EQ(seg->calls, 1);
    if (c.format == 0) {
      EXPECT_EQ(seg->seen.size(), cv::Size(256, 144));
      EXPECT_EQ(seg->seen.type(), CV_8UC3);
    } else {
      EXPECT_EQ(seg->seen.size(), cv::Size(256, 216));
      EXPECT_EQ(seg->seen.type(), CV_8UC1);
    }
    if (c.score >= 0.0) {
      EXPECT_NEAR(score, c.score, 1e-6);
    } else {
      EXPECT_GT(score, 0.8f);
      EXPECT_LE(score, 1.0f);
    }
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("***** Viou conf: 1.000 *****"), std::string::npos) << out;
}

// --- the timing statistics, on a clock the test drives --------------------

std::atomic<int64_t> g_ct_clock_ns{0};
std::atomic<int64_t> g_ct_tick_ns{1000000};
// Every reading moves the clock on by one tick.
int64_t CtTickingClock() { return g_ct_clock_ns.fetch_add(g_ct_tick_ns); }

class CtClockScope {
 public:
  CtClockScope() { vxa::bokeh::detail::BokehClock() = &CtTickingClock; }
  ~CtClockScope() { vxa::bokeh::detail::BokehClock() = &vxa::bokeh::detail::BokehSteadyNs; }
};

// The numbers of every log line that holds prefix, from the prefix on.
std::vector<std::vector<double>> CtStatLines(const std::string& out, const std::string& prefix) {
  std::vector<std::vector<double>> lines;
  for (size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1)) {
    const std::string line = out.substr(at, out.find('\n', at) - at);
    std::vector<double> numbers;
    for (size_t i = 0; i < line.size();) {
      if (std::isdigit(static_cast<unsigned char>(line[i]))) {
        size_t used = 0;
        numbers.push_back(std::stod(line.substr(i), &used));
        i += used;
      } else {
        ++i;
      }
    }
    lines.push_back(numbers);
  }
  return lines;
}

class CtLogLevel {
 public:
  explicit CtLogLevel(int level) : saved_(vxa::g_log_level) { vxa::g_log_level = level; }
  ~CtLogLevel() { vxa::g_log_level = saved_; }

 private:
  int32_t saved_;
};

TEST(BokehContextStats, EveryHundredthFrameLogsItsTimesAndTheRunningAverages) {
  BlurConfig config = CtConfig(0, 0);
  BokehContext context(config);
  auto seg = std::make_shared<CtSegmentor>();
  // Segmentation takes 7 ms of the test's clock.
  seg->run = [](const cv::Mat&, vxa::SegmentationResult& r) {
    g_ct_clock_ns += 7000000;
    r.mask = CtMatte();
    return 0;
  };
  ASSERT_EQ(context.Open(seg, nullptr), 0);
  const cv::Mat frame = CtFrame(3);
  // The vision level the process starts with: the timing lines do not
  // depend on it.
  const CtLogLevel start_level(3);
  const CtClockScope clock;
  g_ct_tick_ns = 1000000;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 201; ++i) {
    BokehContextResult result;
    ASSERT_EQ(context.BokehContextProcess(frame, 1, result), 0);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  // Every frame's map writes its stage times and the renderer its CoC time.
  const auto coc_stages = CtStatLines(out, "Getcoc: ");
  ASSERT_EQ(coc_stages.size(), 201u) << out;
  EXPECT_EQ(coc_stages[0].size(), 3u) << out;
  EXPECT_EQ(CtStatLines(out, "Bokeh: GetCoc: ").size(), 201u) << out;
  // Frame, this frame's Seg, Bokeh and Total, then the three averages.
  const auto lines = CtStatLines(out, "Frame: ");
  ASSERT_GE(lines.size(), 2u) << out;
  for (const auto& line : lines) {
    ASSERT_EQ(line.size(), 7u) << out;
    EXPECT_EQ(static_cast<long long>(line[0]) % 100, 1) << out;
    // The clock's reading at the start, the 7 ms of segmentation.
    EXPECT_DOUBLE_EQ(line[1], 8.0) << out;
    EXPECT_GE(line[2], 1.0) << out;
    EXPECT_NEAR(line[3], line[1] + line[2], 1e-9) << out;
  }
  // Between two logged frames the totals grow by a hundred frames' times.
  const auto& a = lines[lines.size() - 2];
  const auto& b = lines.back();
  ASSERT_EQ(b[0], a[0] + 100) << out;
  const double rounding = 0.005 * (a[0] + b[0]) + 1e-6;
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(b[4 + k] * b[0] - a[4 + k] * a[0], 100.0 * b[1 + k], rounding) << out;
  }
}

TEST(BokehContextStats, EveryHundredthReplacementLogsTheAverageTime) {
  BlurConfig config = CtConfig(0, 0);
  BokehContext context(config);
  ASSERT_EQ(context.Open(std::make_shared<CtSegmentor>(), nullptr), 0);
  const CtLogLevel start_level(3);
  const cv::Mat background(36, 64, CV_8UC3, cv::Scalar(40, 80, 250));
  const cv::Mat map(18, 32, CV_32FC1, cv::Scalar(0.5f));
  // Replacements before this test ran on the real clock; count those made
  // here up to the first logged one. The i-th one here takes i + 1 ms.
  int before_first = -1;
  std::vector<double> averages;
  {
    const CtClockScope clock;
    for (int i = 0; i < 300 && averages.size() < 2; ++i) {
      g_ct_tick_ns = 1000000LL * (i + 1);
      cv::Mat frame(36, 64, CV_8UC3, cv::Scalar(200, 120, 60));
      testing::internal::CaptureStdout();
      ASSERT_EQ(context.BackGroundCap(frame, background, map), 0);
      const auto lines = CtStatLines(testing::internal::GetCapturedStdout(), "ave_post: ");
      if (lines.empty()) continue;
      ASSERT_EQ(lines[0].size(), 1u);
      if (averages.empty()) before_first = i + 1;
      averages.push_back(lines[0][0]);
    }
  }
  ASSERT_EQ(averages.size(), 2u);
  // Fewer than a hundred replacements ran before: the first logged one is
  // the 1st or the 101st of the process, the second 100 later.
  const int first = before_first == 1 ? 1 : 101;
  const int earlier = first - before_first;
  ASSERT_GE(earlier, 0);
  const int second = first + 100;
  if (first == 1) EXPECT_DOUBLE_EQ(averages[0], 1.0);
  // Between the two logged ones the total grew by the 100 replacements after
  // the first: (before_first + 1) ms up to (before_first + 100) ms.
  const double grown = 100.0 * before_first + 5050.0;
  EXPECT_NEAR(averages[1] * second - averages[0] * first, grown, 0.005 * (first + second));
}

// --- the trained matting model, when installed ----------------------------

TEST(BokehInstalledModel, PortraitOfARealPerson) {
  const std::string model = veyra_models_test::ModelsFolder() + "/4eadeda7.mnn";
  ASSERT_TRUE(vxa::file_utils::FileExists(model)) << "no installed matting model at " << model;
  vxa::rvm::RvmConfig rvm_config(1, 0, "4eadeda7");
  auto matting = std::make_shared<vxa::rvm::RvmContext>(model, rvm_config, vxa::kAIEngineMNN);
  ASSERT_EQ(matting->IsOpen(), 0);
  BlurConfig config = CtConfig(0, 0);
  BokehContext context(config);
  ASSERT_EQ(context.Open(matting, nullptr), 0);

  // The self-test picture and its reference matte agree on the outline.
  testing::internal::CaptureStdout();
  const float score = context.SegValidation();
  testing::internal::GetCapturedStdout();
  RecordProperty("self_test_score", std::to_string(score));
  EXPECT_GT(score, 0.45f);

  // The head-and-shoulders part of the astronaut portrait at 1280 x 720.
  const cv::Mat photo = DensePhoto("astronaut.png");
  ASSERT_EQ(photo.size(), cv::Size(512, 512));
  cv::Mat frame;
  cv::resize(photo.rowRange(0, 288), frame, cv::Size(1280, 720), 0, 0, cv::INTER_CUBIC);
  BokehContextResult result;
  for (int n = 0; n < 3; ++n) ASSERT_EQ(context.BokehContextProcess(frame, 2, result), 0);
  cv::Mat kept, map;
  ASSERT_EQ(context.SendToBlur(kept, map), 0);
  ASSERT_EQ(map.type(), CV_32FC1);
  // Boxes of the portrait in map coordinates (the frame is 5 times the
  // 256 x 144 map): the face, the plain wall right of the head and the flag.
  const cv::Rect face(100, 35, 25, 35), wall(150, 10, 20, 50), backdrop(10, 5, 30, 40);
  EXPECT_GT(cv::mean(map(face))[0], 0.8);
  EXPECT_LT(cv::mean(map(wall))[0], 0.1);
  EXPECT_LT(cv::mean(map(backdrop))[0], 0.1);

  cv::Mat blurred = kept;
  int level = 4;
  ASSERT_EQ(context.BlurImage(blurred, map, level), 0);
  const cv::Rect face_px(face.x * 5, face.y * 5, face.width * 5, face.height * 5);
  const cv::Rect backdrop_px(backdrop.x * 5, backdrop.y * 5, backdrop.width * 5, backdrop.height * 5);
  cv::Mat diff;
  cv::absdiff(blurred, frame, diff);
  EXPECT_LT(cv::mean(diff(face_px))[0], 1.0);
  // The backdrop loses its fine texture: less Laplacian energy than before.
  auto texture = [](const cv::Mat& img) {
    cv::Mat grey, lap;
    cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
    cv::Laplacian(grey, lap, CV_32F);
    return cv::norm(lap, cv::NORM_L2);
  };
  EXPECT_LT(texture(blurred(backdrop_px)), 0.6 * texture(frame(backdrop_px)));
}

}  // namespace
