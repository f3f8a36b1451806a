// The replacement strategy on NV12 camera frames: the person as the camera
// saw it (OpenCV's conversion of the frame) over the background as OpenCV
// crops and scales the picture, or as ffmpeg decodes the video.

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "effects/replace_strategy.h"
#include "effects/test/strategies_test_util.h"
#include "ffmpeg_reader/ffmpeg_reader.h"
#include "llog/log_capture.h"

namespace {

constexpr int kRtW = 640;
constexpr int kRtH = 360;

// A 4:3 picture with structure everywhere, so that a misplaced crop shows.
cv::Mat RtPicture() {
  cv::Mat p(480, 640, CV_8UC3);
  for (int y = 0; y < p.rows; ++y) {
    for (int x = 0; x < p.cols; ++x) {
      p.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 255 / 639), static_cast<uchar>(y * 255 / 479),
                                        static_cast<uchar>((x / 40 + y / 40) % 2 ? 220 : 30));
    }
  }
  return p;
}

struct RtFixture {
  sttest::Engine engine{kRtW, kRtH, true};
  ReplaceStrategy strategy;
  fxtest::Buffer dst = fxtest::MakeBuffer(kRtW, kRtH, corevideo::fmt::k32BGRA);
  RtFixture() {
    EXPECT_TRUE(strategy.InitContexts(engine.context, true));
    EXPECT_TRUE(strategy.InitReplaceProcess(kRtW, kRtH));
  }
  bool Frame(const UserConfig& config, int k, long long t, sttest::Scene* out_scene = nullptr) {
    sttest::Scene s = sttest::MakeScene({kRtW, kRtH}, k);
    engine.Refresh(s.nv12.get());
    const bool ok = strategy.Apply(engine.context, config, s.nv12.get(), dst.get(), t);
    if (out_scene != nullptr) *out_scene = std::move(s);
    return ok;
  }
};

TEST(ReplaceStrategyTest, APictureIsCentreCroppedAndThePersonKept) {
  sttest::TempDir dir;
  const cv::Mat picture = RtPicture();
  ASSERT_TRUE(cv::imwrite(dir.File("back.png"), picture));
  RtFixture f;
  ASSERT_TRUE(f.strategy.LoadImage(f.engine.context, dir.File("back.png")));
  // OpenCV's own fit: the centred 16:9 band of the 4:3 picture (640 x 360 at
  // row 60), no scaling needed.
  const cv::Mat want = picture(cv::Rect(0, 60, 640, 360));
  cv::Mat loaded;
  cv::cvtColor(f.strategy.BackgroundImage(), loaded, cv::COLOR_YUV2BGR_I420);
  EXPECT_LT(fxtest::MeanAbsDiff(loaded, want), 3.0);

  UserConfig config;
  config.mode = 4;
  sttest::Scene scene;
  ASSERT_TRUE(f.Frame(config, 0, 0, &scene));
  const cv::Mat out = sttest::ReadBgr(f.dst.get());
  const cv::Size size(kRtW, kRtH);
  EXPECT_LT(sttest::MeanDiffIn(out, scene.reference, sttest::Inner(size)), 3.0) << "person";
  EXPECT_LT(sttest::MeanDiffIn(out, want, sttest::Outer(size)), 4.0) << "background";
}

TEST(ReplaceStrategyTest, AVideoBackgroundComesFrameByFrameFromTheReader) {
  sttest::TempDir dir;
  // One second of blue, then one of red, at 10 frames per second, in 4:3.
  const std::string video = dir.File("back.mp4");
  ASSERT_EQ(sttest::Run("ffmpeg -v error -y -f lavfi -i color=c=blue:s=320x240:r=10:d=1 -f lavfi -i "
                        "color=c=red:s=320x240:r=10:d=1 -filter_complex concat=n=2:v=1 -pix_fmt yuv420p "
                        "-c:v libx264 " + video),
            0);
  RtFixture f;
  ASSERT_TRUE(f.strategy.OpenVideo(kRtW, kRtH, video));
  UserConfig config;
  config.mode = 5;
  config.video_path = video;
  const cv::Size size(kRtW, kRtH);
  // Camera frames at 0 ms and 1500 ms: the blue and the red part.
  for (const auto& step : {std::make_pair(0LL, cv::Scalar(255, 0, 0)), std::make_pair(1500LL, cv::Scalar(0, 0, 255))}) {
    ASSERT_TRUE(sttest::WaitFor([&] {
      const std::vector<int64_t> keys = FFmpegReader::GetInstance()->QueuedKeys();
      return !keys.empty() && keys.back() >= step.first;
    }));
    sttest::Scene scene;
    ASSERT_TRUE(f.Frame(config, 0, step.first, &scene)) << step.first;
    const cv::Mat out = sttest::ReadBgr(f.dst.get());
    const cv::Scalar mean = cv::mean(out, sttest::Outer(size));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(mean[c], step.second[c], 25.0) << "t " << step.first << " channel " << c;
    EXPECT_LT(sttest::MeanDiffIn(out, scene.reference, sttest::Inner(size)), 3.0) << "person";
  }
  // A video that is deleted while playing stops the mode from the next frame.
  ASSERT_EQ(::unlink(video.c_str()), 0);
  EXPECT_FALSE(f.Frame(config, 1, 1600));
  FFmpegReader::GetInstance()->Close();
}

// The size the header check reads is the size OpenCV decodes, for each
// kind of picture it takes; the bombs' headers are read without decoding.
TEST(ReplaceStrategyTest, PictureSizesAreReadFromTheHeaderAsOpenCVDecodesThem) {
  sttest::TempDir dir;
  const cv::Mat picture = RtPicture()(cv::Rect(0, 0, 601, 333)).clone();
  for (const char* name : {"p.png", "p.jpg", "p.bmp"}) {
    ASSERT_TRUE(cv::imwrite(dir.File(name), picture)) << name;
    const cv::Mat decoded = cv::imread(dir.File(name));
    int width = 0, height = 0;
    ASSERT_TRUE(strategy_util::ReadPictureSize(dir.File(name), &width, &height)) << name;
    EXPECT_EQ(cv::Size(width, height), decoded.size()) << name;
    std::string why;
    EXPECT_TRUE(strategy_util::BackgroundPictureUsable(dir.File(name), &why)) << name << why;
  }
  for (const sttest::BadPath& bomb : sttest::PictureBombs(dir)) {
    std::string why;
    EXPECT_FALSE(strategy_util::BackgroundPictureUsable(bomb.path, &why)) << bomb.name;
    EXPECT_NE(why.find("picture of"), std::string::npos) << bomb.name << ": " << why;
    struct stat st {};
    ASSERT_EQ(::stat(bomb.path.c_str(), &st), 0);
    EXPECT_LT(st.st_size, 4 * 1024 * 1024) << bomb.name;
  }
}

TEST(ReplaceStrategyTest, UnusableFilesAreRefusedAndThePictureStays) {
  sttest::TempDir dir;
  const cv::Mat picture = RtPicture();
  ASSERT_TRUE(cv::imwrite(dir.File("good.png"), picture));
  const std::string png = sttest::ReadBytes(dir.File("good.png"));
  std::vector<sttest::BadPath> bad = sttest::UnreadablePaths(dir, ".png");
  bad.push_back({"text named png", sttest::WriteBytes(dir.File("text.png"), std::string(5000, 'x'))});
  bad.push_back({"truncated png", sttest::WriteBytes(dir.File("cut.png"), png.substr(0, 60))});
  bad.push_back({"empty file", sttest::WriteBytes(dir.File("empty.jpg"), "")});
  const std::vector<sttest::BadPath> bombs = sttest::PictureBombs(dir);
  ASSERT_EQ(bombs.size(), 2u);
  bad.insert(bad.end(), bombs.begin(), bombs.end());

  RtFixture f;
  ASSERT_TRUE(f.strategy.LoadImage(f.engine.context, dir.File("good.png")));
  const cv::Mat before = f.strategy.BackgroundImage();
  for (const sttest::BadPath& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_FALSE(f.strategy.LoadImage(f.engine.context, b.path));
    EXPECT_EQ(fxtest::MaxAbsDiff(f.strategy.BackgroundImage(), before), 0.0);
  }
  // A working size with an odd side has no 4:2:0 background: refused, the
  // picture stays.
  for (const cv::Size odd : {cv::Size(641, 360), cv::Size(640, 361)}) {
    SCOPED_TRACE(std::to_string(odd.width) + "x" + std::to_string(odd.height));
    f.engine.width = static_cast<uint64_t>(odd.width);
    f.engine.height = static_cast<uint64_t>(odd.height);
    EXPECT_FALSE(f.strategy.LoadImage(f.engine.context, dir.File("good.png")));
    EXPECT_EQ(fxtest::MaxAbsDiff(f.strategy.BackgroundImage(), before), 0.0);
  }
  f.engine.width = kRtW;
  f.engine.height = kRtH;
  std::vector<sttest::BadPath> bad_videos = sttest::UnreadablePaths(dir, ".mp4");
  bad_videos.push_back({"picture named mp4", sttest::WriteBytes(dir.File("still.mp4"), png)});
  bad_videos.push_back({"text named mp4", sttest::WriteBytes(dir.File("text.mp4"), std::string(5000, 'x'))});
  for (const sttest::BadPath& b : bad_videos) {
    SCOPED_TRACE(b.name);
    EXPECT_FALSE(f.strategy.OpenVideo(kRtW, kRtH, b.path));
    EXPECT_FALSE(FFmpegReader::GetInstance()->IsOpen());
  }
}

// Frames declined before the compositing runs leave no line of their own.
TEST(ReplaceStrategyTest, WithoutPictureOrModelTheFramesAreDeclinedQuietly) {
  {
    RtFixture f;
    UserConfig config;
    config.mode = 4;
    crv::testing::LogCapture log;
    for (int k = 0; k < 3; ++k) EXPECT_FALSE(f.Frame(config, k, k * 33));
    EXPECT_EQ(log.Text(), "");
  }
  // Both modes, the video one with a file that is there.
  sttest::TempDir dir;
  const std::string video = sttest::WriteBytes(dir.File("back.mp4"), "video");
  for (int mode : {4, 5}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    sttest::Engine engine(kRtW, kRtH, false);
    ReplaceStrategy strategy;
    EXPECT_FALSE(strategy.InitContexts(engine.context, true));
    UserConfig config;
    config.mode = mode;
    config.video_path = video;
    fxtest::Buffer dst = fxtest::MakeBuffer(kRtW, kRtH, corevideo::fmt::k32BGRA);
    crv::testing::LogCapture log;
    for (int k = 0; k < 3; ++k) {
      sttest::Scene s = sttest::MakeScene({kRtW, kRtH}, k);
      engine.Refresh(s.nv12.get());
      EXPECT_FALSE(strategy.Apply(engine.context, config, s.nv12.get(), dst.get(), 0));
    }
    EXPECT_EQ(log.Text(), "");
  }
}

// A compositing that fails says so on every frame it fails, in each mode's
// words: here the camera frames are not the size the process was made for.
TEST(ReplaceStrategyTest, EveryFailedCompositingIsLogged) {
  sttest::TempDir dir;
  ASSERT_TRUE(cv::imwrite(dir.File("back.png"), RtPicture()));
  const std::string video = dir.File("back.mp4");
  ASSERT_EQ(sttest::Run("ffmpeg -v error -y -f lavfi -i color=c=blue:s=320x240:r=10:d=1 -pix_fmt yuv420p "
                        "-c:v libx264 " + video),
            0);
  struct Case {
    int mode;
    const char* line;
  };
  const Case cases[] = {{4, "Replace failed!,error: "}, {5, "BokehContextProcess failed!,error: "}};
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    RtFixture f;
    UserConfig config;
    config.mode = c.mode;
    config.video_path = video;
    if (c.mode == 4) {
      ASSERT_TRUE(f.strategy.LoadImage(f.engine.context, dir.File("back.png")));
    } else {
      ASSERT_TRUE(f.strategy.OpenVideo(kRtW, kRtH, video));
      ASSERT_TRUE(sttest::WaitFor([] { return FFmpegReader::GetInstance()->QueuedKeys().size() >= 3; }));
    }
    // Prepared for 640 x 360, given 320 x 180.
    const cv::Size small(kRtW / 2, kRtH / 2);
    fxtest::Buffer dst = fxtest::MakeBuffer(small.width, small.height, corevideo::fmt::k32BGRA);
    crv::testing::LogCapture log;
    for (int k = 0; k < 3; ++k) {
      sttest::Scene s = sttest::MakeScene(small, k);
      f.engine.Refresh(s.nv12.get());
      EXPECT_FALSE(f.strategy.Apply(f.engine.context, config, s.nv12.get(), dst.get(), k * 100));
    }
    const std::string text = log.Text();
    EXPECT_EQ(sttest::CountLines(text, c.line), 3) << text;
    EXPECT_TRUE(log.ContainsError(c.line)) << text;
    FFmpegReader::GetInstance()->Close();
  }
}

TEST(ReplaceStrategyTest, ThePictureSurvivesANewSize) {
  sttest::TempDir dir;
  ASSERT_TRUE(cv::imwrite(dir.File("back.png"), RtPicture()));
  RtFixture f;
  ASSERT_TRUE(f.strategy.LoadImage(f.engine.context, dir.File("back.png")));
  ASSERT_TRUE(f.strategy.InitContexts(f.engine.context, true));
  ASSERT_TRUE(f.strategy.InitReplaceProcess(kRtW, kRtH));
  UserConfig config;
  config.mode = 4;
  EXPECT_TRUE(f.Frame(config, 0, 0));
}

}  // namespace
