// The chroma-key strategy on NV12 camera frames of a person before a green
// screen, judged against ffmpeg's own chromakey and overlay filter graph on
// the same camera bytes and the same background picture.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <limits>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "effects/chroma_key_strategy.h"
#include "effects/test/strategies_test_util.h"
#include "ffmpeg_reader/ffmpeg_reader.h"
#include "llog/log_capture.h"
#include "mtl/metal.h"

namespace {

// The fixture gives the engine this size as its working size, and backgrounds are fitted to it.
// Because it is 16:9, an 800x600 picture keeps a band of 800x450 and is then scaled by 0.8 to
// 640x360.
constexpr int kCtW = 640;
constexpr int kCtH = 360;
// This green lies inside the range that the leftover-green count looks for (green from 150 to 255,
// blue and red up to 80), so a screen left in the output is counted there.
const cv::Scalar kCtScreen(0, 220, 0);  // BGR

// Blue falls from left to right and red rises from top to bottom, so a background that is shifted,
// flipped or wrongly cropped differs from the reference. At 640x360 blue runs from 200 to 200 -
// 149 = 51 and red from 40 to 40 + 179 = 219. Green stays at 60, below the 150 from which a pixel
// counts as leftover screen.
cv::Mat CtBackground(cv::Size size) {
  cv::Mat p(size, CV_8UC3);
  for (int y = 0; y < p.rows; ++y) {
    for (int x = 0; x < p.cols; ++x) {
      p.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(200 - x * 150 / size.width), static_cast<uchar>(60),
                                        static_cast<uchar>(40 + y * 180 / size.height));
    }
  }
  return p;
}

// Members are built in the order they are declared: the strategy is constructed from `state` and
// so must follow it. Tests change `state` directly, and the strategy sees the change on its next
// frame.
struct CtFixture {
  ChromaKeyState state;
  sttest::Engine engine{kCtW, kCtH, false};
  ChromaKeyStrategy strategy{state};
  fxtest::Buffer dst = fxtest::MakeBuffer(kCtW, kCtH, corevideo::fmt::k32BGRA);
  std::vector<std::string> reloads;
  CtFixture() {
    // The handler only records the path and loads nothing, so a keyer without a background still
    // has none on the next frame. It captures `this`, so the fixture has to stay where it was
    // built.
    strategy.SetReloadHandler([this](const std::string& path) { reloads.push_back(path); });
  }
  // Writes the frame-sized background picture into `dir` and loads it.
  ::testing::AssertionResult LoadPicture(const sttest::TempDir& dir) {
    const std::string path = dir.File("back.png");
    // Each failing step returns its own message, so the caller's ASSERT_TRUE prints which of the
    // two steps went wrong and for which path. The picture already has the working size, so no
    // band is cut from it.
    if (!cv::imwrite(path, CtBackground({kCtW, kCtH}))) return ::testing::AssertionFailure() << "cannot write " << path;
    if (!strategy.LoadBackground(engine.context, ChromaKeyStrategy::LoadKind::Image, path))
      return ::testing::AssertionFailure() << "cannot load " << path;
    return ::testing::AssertionSuccess();
  }
  // Every call renders a new scene, so only the strategy's own state carries over from one frame
  // to the next. The scene is handed out after Apply whether or not the frame was keyed, because
  // callers need its camera bytes and its reference picture to judge the output.
  bool Frame(const UserConfig& config, long long t, sttest::Scene* out = nullptr) {
    sttest::Scene s = sttest::MakeScene({kCtW, kCtH}, 0, kCtScreen);
    const bool ok = strategy.Apply(engine.context, config, s.nv12.get(), dst.get(), t);
    if (out != nullptr) *out = std::move(s);
    return ok;
  }
};

TEST(ChromaKeyStrategyTest, TheScreenIsReplacedLikeFfmpegsChromakeyOverlay) {
  sttest::TempDir dir;
  // The picture is 4:3: the strategy shows its centred 16:9 band.
  const cv::Mat picture = CtBackground({800, 600});
  ASSERT_TRUE(cv::imwrite(dir.File("back.png"), picture));
  CtFixture f;
  ASSERT_TRUE(f.strategy.LoadBackground(f.engine.context, ChromaKeyStrategy::LoadKind::Image, dir.File("back.png")));
  UserConfig config;
  config.mode = 13;
  sttest::Scene scene;
  ASSERT_TRUE(f.Frame(config, 0, &scene));
  const cv::Mat out = sttest::ReadBgr(f.dst.get());

  // ffmpeg on the same NV12 bytes and the same picture.
  const cv::Mat nv12 = fxtest::ReadNv12(scene.nv12.get());
  // The bytes are taken back from the buffer that the strategy read, not from the drawing behind
  // it, so both keyers start from the same NV12 rounding.
  sttest::WriteBytes(dir.File("cam.nv12"), std::string(reinterpret_cast<const char*>(nv12.data), nv12.total()));
  // The crop repeats the strategy's fitting by hand: 800 * 9 / 16 = 450 rows are kept, starting at
  // (600 - 450) / 2 = 75. The keyed camera frame is laid over that band, and a single raw BGR
  // frame is written, so it can be read back without a decoder.
  const std::string cmd =
      "ffmpeg -v error -y -f rawvideo -pix_fmt nv12 -s 640x360 -i " + dir.File("cam.nv12") + " -i " +
      dir.File("back.png") +
      " -filter_complex \"[1]crop=800:450:0:75,scale=640:360[b];[0]format=yuva420p,chromakey=0x00FF00:0.25:0.02[k];"
      "[b][k]overlay,format=bgr24\" -frames:v 1 -f rawvideo " + dir.File("ref.bgr");
  ASSERT_EQ(sttest::Run(cmd), 0) << cmd;
  std::string ref_bytes = sttest::ReadBytes(dir.File("ref.bgr"));
  // The size must be checked before the bytes are wrapped: 640 * 360 * 3 = 691200. The Mat made
  // from them does not copy, so a short file would be read past its end, and `ref_bytes` has to
  // outlive `ref`.
  ASSERT_EQ(ref_bytes.size(), static_cast<size_t>(kCtW * kCtH * 3));
  const cv::Mat ref(kCtH, kCtW, CV_8UC3, ref_bytes.data());

  const cv::Size size(kCtW, kCtH);
  // Person and background are averaged apart; over the whole frame, a good match in the larger
  // region could hide a bad one in the smaller. The limit of 6 levels leaves room for two keyers
  // that round and scale differently.
  EXPECT_LT(sttest::MeanDiffIn(out, ref, sttest::Inner(size)), 6.0) << "person";
  EXPECT_LT(sttest::MeanDiffIn(out, ref, sttest::Outer(size)), 6.0) << "background";
  // And plainly: the person is the camera's, the screen is gone.
  EXPECT_LT(sttest::MeanDiffIn(out, scene.reference, sttest::Inner(size)), 6.0);
  cv::Mat green;
  cv::inRange(out, cv::Scalar(0, 150, 0), cv::Scalar(80, 255, 80), green);
  // Up to 640 * 360 / 200 = 1152 pixels, half a percent of the frame, may stay green, which allows
  // for a thin fringe around the person.
  EXPECT_LT(cv::countNonZero(green), kCtW * kCtH / 200) << "green left in the output";
}

TEST(ChromaKeyStrategyTest, AVideoBackgroundIsKeyedInFrameByFrame) {
  sttest::TempDir dir;
  const std::string video = dir.File("blue.avi");
  ASSERT_EQ(sttest::Run("ffmpeg -v error -y -f lavfi -i color=c=blue:s=640x360:r=25:d=1 -c:v mpeg4 -q:v 2 " + video),
            0);
  CtFixture f;
  ASSERT_TRUE(f.strategy.LoadBackground(f.engine.context, ChromaKeyStrategy::LoadKind::Video, video));
  // Frames reach the queue some time after the load returns, and a frame keyed while the queue is
  // empty is declined. Without this wait the result would depend on timing.
  ASSERT_TRUE(sttest::WaitFor([] { return !FFmpegReader::GetInstance()->QueuedKeys().empty(); }));
  UserConfig config;
  config.mode = 13;
  sttest::Scene scene;
  ASSERT_TRUE(f.Frame(config, 0, &scene));
  const cv::Mat out = sttest::ReadBgr(f.dst.get());
  const cv::Scalar mean = cv::mean(out, sttest::Outer({kCtW, kCtH}));
  // An unkeyed screen would fail both checks, as it has almost no blue and a green near 220. The
  // blue clip passes both.
  EXPECT_GT(mean[0], 200);
  EXPECT_LT(mean[1], 40);
  EXPECT_LT(sttest::MeanDiffIn(out, scene.reference, sttest::Inner({kCtW, kCtH})), 6.0);
  // The reader is one instance shared by the whole process, so the clip must be closed here or the
  // next test would start with it open.
  FFmpegReader::GetInstance()->Close();
}

// An open background video that has no frame to give declines every frame
// unkeyed, each with its line.
TEST(ChromaKeyStrategyTest, AnOpenVideoWithAnEmptyQueueDeclinesEachFrame) {
  sttest::TempDir dir;
  const std::string good = dir.File("blue.avi");
  ASSERT_EQ(sttest::Run("ffmpeg -v error -y -f lavfi -i color=c=blue:s=64x36:r=25:d=1 -c:v mpeg4 -q:v 2 " + good),
            0);
  // The same file with every picture's bytes zeroed: it opens, and no
  // frame of it decodes.
  std::string avi = sttest::ReadBytes(good);
  // An AVI keeps its pictures as chunks between the "movi" tag and the "idx1" index. The two
  // positions bound the walk below, so the headers and the index stay intact and the file can
  // still be opened.
  const size_t movi = avi.find("movi");
  const size_t idx = avi.find("idx1");
  ASSERT_NE(movi, std::string::npos);
  ASSERT_NE(idx, std::string::npos);
  size_t zeroed = 0;
  // A chunk is a four-character id, a four-byte size and then the data. The walk starts right
  // after the tag and needs room for a whole eight-byte chunk header before the index.
  for (size_t at = movi + 4; at + 8 <= idx;) {
    uint32_t size = 0;
    // The size is stored lowest byte first, so it is put together from the last byte down: the
    // bytes 10 27 00 00 give 0x2710, that is 10000.
    for (int b = 3; b >= 0; --b) size = size << 8 | static_cast<unsigned char>(avi[at + 4 + b]);
    // The last two characters of a chunk id give its kind, and "dc" marks a compressed picture, as
    // in "00dc". Other chunks are stepped over untouched.
    if (avi.compare(at + 2, 2, "dc") == 0) {
      std::fill(avi.begin() + static_cast<std::ptrdiff_t>(at + 8),
                avi.begin() + static_cast<std::ptrdiff_t>(at + 8 + size), '\0');
      ++zeroed;
    }
    // Chunk data is padded to an even length and the stored size leaves the padding out. A chunk
    // of 7 bytes therefore takes 8 + 7 + 1 = 16; without the last term the walk would lose its
    // place after the first odd chunk.
    at += 8 + size + (size & 1);
  }
  // One second at 25 frames a second makes 25 pictures. A lower count would leave some that
  // decode, and the queue would not stay empty.
  ASSERT_EQ(zeroed, 25u);
  const std::string video = sttest::WriteBytes(dir.File("blank.avi"), avi);
  CtFixture f;
  ASSERT_TRUE(f.strategy.LoadBackground(f.engine.context, ChromaKeyStrategy::LoadKind::Video, video));
  // Waiting until decoding has ended makes the empty queue final, since no late frame can arrive.
  // The reader must still be open afterwards, or the frames below would be declined for want of a
  // video instead.
  ASSERT_TRUE(sttest::WaitFor([] { return !FFmpegReader::GetInstance()->Decoding(); }));
  ASSERT_TRUE(FFmpegReader::GetInstance()->IsOpen());
  UserConfig config;
  config.mode = 13;
  crv::testing::LogCapture log;
  EXPECT_FALSE(f.Frame(config, 0));
  EXPECT_FALSE(f.Frame(config, 40));
  FFmpegReader::GetInstance()->Close();
  EXPECT_EQ(sttest::CountLines(log.Text(), "bg_mat is nullptr"), 2) << log.Text();
  // Declined before the keyer: no scratch buffer was made.
  EXPECT_EQ(f.strategy.ScratchBuffer(), nullptr);
}

// A missing background makes the strategy pass `chroma_bg_path` to the reload handler on each
// failing frame, not just the first. The path need not exist here, because the handler only notes
// it.
TEST(ChromaKeyStrategyTest, AKeyerWithoutBackgroundAsksTheEngineToReloadIt) {
  crv::testing::LogCapture log;
  CtFixture f;
  UserConfig config;
  config.mode = 13;
  config.chroma_bg_path = "/docs/back.png";
  EXPECT_FALSE(f.Frame(config, 0));
  EXPECT_FALSE(f.Frame(config, 33));
  EXPECT_EQ(f.reloads, (std::vector<std::string>{"/docs/back.png", "/docs/back.png"}));
  // Every failing frame says why.
  EXPECT_EQ(sttest::CountLines(log.Text(), "failed to HandleChromaKeyFilter, code: "), 2) << log.Text();
}

// Only a keyer without background asks for the reload: a keyer that fails
// on the device declines the frame and asks for nothing.
TEST(ChromaKeyStrategyTest, ADeviceFailureAsksForNoReload) {
  sttest::TempDir dir;
  CtFixture f;
  ASSERT_TRUE(f.LoadPicture(dir));
  UserConfig config;
  config.mode = 13;
  config.chroma_bg_path = dir.File("back.png");
  // The fault is a process-wide switch, so it is set for exactly one frame. That frame is checked
  // with EXPECT, which lets a failure still reach the line that clears the switch.
  mtl::hooks().fail_command_buffer = 1;
  EXPECT_FALSE(f.Frame(config, 0));
  mtl::hooks().fail_command_buffer = 0;
  EXPECT_TRUE(f.reloads.empty());
  // The picture loaded before the fault is still in use: this frame is keyed without a second
  // load.
  EXPECT_TRUE(f.Frame(config, 33));
}

TEST(ChromaKeyStrategyTest, FramesOf3840PixelsAreNotKeyedAndTheScratchFollowsTheSize) {
  sttest::TempDir dir;
  CtFixture f;
  ASSERT_TRUE(f.LoadPicture(dir));
  UserConfig config;
  config.mode = 13;
  fxtest::Buffer wide = fxtest::MakeBuffer(3840, 16, corevideo::fmt::k420BiPlanarVideo);
  fxtest::Buffer wide_dst = fxtest::MakeBuffer(3840, 16, corevideo::fmt::k32BGRA);
  // The refusal comes before the scratch buffer is made, so an oversized frame costs no memory.
  EXPECT_FALSE(f.strategy.Apply(f.engine.context, config, wide.get(), wide_dst.get(), 0));
  EXPECT_EQ(f.strategy.ScratchBuffer(), nullptr);

  // The count covers the whole process, so the checks compare against its value from before the
  // first keyed frame and not against zero.
  const int pools_before = corevideo::LivePixelBufferPools();
  ASSERT_TRUE(f.Frame(config, 0));
  ASSERT_NE(f.strategy.ScratchBuffer(), nullptr);
  const CVPixelBufferRef first = f.strategy.ScratchBuffer();
  EXPECT_EQ(first->Width(), static_cast<size_t>(kCtW));
  EXPECT_EQ(first->PixelFormatType(), corevideo::fmt::k32BGRA);
  // The GPU keyer reads the converted frame from its surface, in place.
  EXPECT_NE(first->GetIOSurface(), nullptr);
  ASSERT_NE(f.strategy.ScratchPool(), nullptr);
  EXPECT_TRUE(f.strategy.ScratchPool()->Attributes().iosurface);
  EXPECT_EQ(corevideo::LivePixelBufferPools(), pools_before + 1);
  // The same size keeps the same buffer.
  ASSERT_TRUE(f.Frame(config, 33));
  // Comparing the pointers shows that the buffer was reused; an equal size alone would not rule
  // out a fresh buffer for each frame.
  EXPECT_EQ(f.strategy.ScratchBuffer(), first);
  fxtest::Buffer small = fxtest::MakeBuffer(320, 180, corevideo::fmt::k420BiPlanarVideo);
  fxtest::FillNv12(small.get(), fxtest::BgrToNv12(cv::Mat(180, 320, CV_8UC3, kCtScreen)));
  fxtest::Buffer small_dst = fxtest::MakeBuffer(320, 180, corevideo::fmt::k32BGRA);
  EXPECT_TRUE(f.strategy.Apply(f.engine.context, config, small.get(), small_dst.get(), 66));
  EXPECT_EQ(f.strategy.ScratchBuffer()->Width(), 320u);
  EXPECT_EQ(f.strategy.ScratchBuffer()->Height(), 180u);
  EXPECT_NE(f.strategy.ScratchBuffer()->GetIOSurface(), nullptr);
  EXPECT_EQ(f.strategy.ScratchPool()->Width(), 320u);
  // The old pool went with the old size.
  EXPECT_EQ(corevideo::LivePixelBufferPools(), pools_before + 1);
  // A change of the height alone is a new size too.
  fxtest::Buffer low = fxtest::MakeBuffer(320, 90, corevideo::fmt::k420BiPlanarVideo);
  fxtest::FillNv12(low.get(), fxtest::BgrToNv12(cv::Mat(90, 320, CV_8UC3, kCtScreen)));
  fxtest::Buffer low_dst = fxtest::MakeBuffer(320, 90, corevideo::fmt::k32BGRA);
  EXPECT_TRUE(f.strategy.Apply(f.engine.context, config, low.get(), low_dst.get(), 99));
  EXPECT_EQ(f.strategy.ScratchBuffer()->Height(), 90u);
  EXPECT_EQ(f.strategy.ScratchPool()->Height(), 90u);
  EXPECT_EQ(corevideo::LivePixelBufferPools(), pools_before + 1);
  // Releasing drops the pool together with the buffer, which brings the count back to where it
  // started.
  f.strategy.ReleaseBgraBuffer();
  EXPECT_EQ(f.strategy.ScratchBuffer(), nullptr);
  EXPECT_EQ(f.strategy.ScratchPool(), nullptr);
  EXPECT_EQ(corevideo::LivePixelBufferPools(), pools_before);
}

// A scratch buffer that cannot be made declines the frame with the step
// that failed; nothing is kept, and the next frame makes it again.
TEST(ChromaKeyStrategyTest, AScratchBufferThatCannotBeMadeDeclinesTheFrame) {
  sttest::TempDir dir;
  // The fault is held by reference because an atomic cannot be copied, and setting it through the
  // row must reach the global switch itself.
  struct Case {
    const char* name;
    std::atomic<int>& fault;
    const char* line;
  };
  const Case cases[] = {
      {"pool", corevideo::faults().fail_pool_create, "ChromaKeyStrategy: CVPixelBufferPoolCreate failed: -6662"},
      {"buffer", corevideo::faults().fail_create, "ChromaKeyStrategy: pool create pixel buffer failed: -6662"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CtFixture f;
    ASSERT_TRUE(f.LoadPicture(dir));
    UserConfig config;
    config.mode = 13;
    const int pools_before = corevideo::LivePixelBufferPools();
    // The scene and the fixture's output buffer exist before the fault is switched on, so it can
    // only strike what Apply creates itself.
    sttest::Scene scene = sttest::MakeScene({kCtW, kCtH}, 0, kCtScreen);
    crv::testing::LogCapture log;
    c.fault = 1;
    EXPECT_FALSE(f.strategy.Apply(f.engine.context, config, scene.nv12.get(), f.dst.get(), 0));
    c.fault = 0;
    EXPECT_EQ(sttest::CountLines(log.Text(), c.line), 1) << log.Text();
    EXPECT_TRUE(log.ContainsError(c.line));
    // Counting the bare prefix shows that the failing step is the only one reported: no second
    // line follows from a later step working on a missing buffer.
    EXPECT_EQ(sttest::CountLines(log.Text(), "ChromaKeyStrategy: "), 1) << log.Text();
    EXPECT_EQ(f.strategy.ScratchBuffer(), nullptr);
    // In the "buffer" case the pool had already been made when the step failed, so finding none
    // here means it was dropped again and the next frame starts from nothing.
    EXPECT_EQ(f.strategy.ScratchPool(), nullptr);
    EXPECT_EQ(corevideo::LivePixelBufferPools(), pools_before);
    EXPECT_TRUE(f.Frame(config, 33));
    ASSERT_NE(f.strategy.ScratchBuffer(), nullptr);
    EXPECT_EQ(f.strategy.ScratchBuffer()->Width(), static_cast<size_t>(kCtW));
  }
}

TEST(ChromaKeyStrategyTest, SidesUpTo3839PixelsAreKeyed) {
  sttest::TempDir dir;
  struct Case {
    int width, height;
    bool keyed;
  };
  // The rows pin the limit on each side by itself: 3839 passes and 3840 does not. The last row has
  // both sides near the limit, which shows that the area is not what is limited.
  for (const Case& c : {Case{3839, 16, true}, Case{3840, 16, false}, Case{16, 3838, true}, Case{16, 3840, false},
                        Case{3839, 3838, true}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    CtFixture f;
    ASSERT_TRUE(f.LoadPicture(dir));
    UserConfig config;
    config.mode = 13;
    fxtest::Buffer in = fxtest::MakeBuffer(c.width, c.height, corevideo::fmt::k420BiPlanarVideo);
    fxtest::Buffer out = fxtest::MakeBuffer(c.width, c.height, corevideo::fmt::k32BGRA);
    crv::testing::LogCapture log;
    EXPECT_EQ(f.strategy.Apply(f.engine.context, config, in.get(), out.get(), 0), c.keyed);
    if (c.keyed) {
      ASSERT_NE(f.strategy.ScratchBuffer(), nullptr);
      EXPECT_EQ(f.strategy.ScratchBuffer()->Width(), static_cast<size_t>(c.width));
      EXPECT_EQ(f.strategy.ScratchBuffer()->Height(), static_cast<size_t>(c.height));
    } else {
      // Refused quietly, before anything else of the frame.
      EXPECT_EQ(f.strategy.ScratchBuffer(), nullptr);
      EXPECT_EQ(log.Text(), "");
    }
  }
}

// The keyer hears of the key colour on the first frame and again only when
// a component changes; a component that is not a number never equals the
// last one.
TEST(ChromaKeyStrategyTest, TheKeyColourIsPushedOnlyWhenItChanges) {
  sttest::TempDir dir;
  CtFixture f;
  ASSERT_TRUE(f.LoadPicture(dir));
  UserConfig config;
  config.mode = 13;
  fxtest::Buffer in = fxtest::MakeBuffer(16, 16, corevideo::fmt::k420BiPlanarVideo);
  fxtest::Buffer out = fxtest::MakeBuffer(16, 16, corevideo::fmt::k32BGRA);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Step {
    const char* name;
    std::array<double, 4> key;
    int pushes;
  };
  // Each row is compared with the one before it, so the order matters. From "fourth" to "third"
  // exactly one component changes at a time, which shows that all four are compared. The last two
  // rows are the same and still push twice, because NaN is unequal even to itself.
  const Step steps[] = {
      {"first frame", {{0, 255, 0, 0}}, 1},   {"same", {{0, 255, 0, 0}}, 0},
      {"fourth", {{0, 255, 0, 1}}, 1},        {"same again", {{0, 255, 0, 1}}, 0},
      {"first", {{9, 255, 0, 1}}, 1},         {"second", {{9, 250, 0, 1}}, 1},
      {"third", {{9, 250, 7, 1}}, 1},         {"not a number", {{9, 250, nan, 1}}, 1},
      {"still not a number", {{9, 250, nan, 1}}, 1},
  };
  long long t = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    f.state.key_color = step.key;
    crv::testing::LogCapture log;
    EXPECT_TRUE(f.strategy.Apply(f.engine.context, config, in.get(), out.get(), t += 33));
    // The strategy writes this log line when it passes the colour on, so counting it counts the
    // pushes without a look into the keyer.
    EXPECT_EQ(sttest::CountLines(log.Text(), "is_green_ : "), step.pushes) << log.Text();
  }
  // Without a buffer on either side there is no frame to key.
  EXPECT_FALSE(f.strategy.Apply(f.engine.context, config, in.get(), nullptr, t += 33));
  EXPECT_FALSE(f.strategy.Apply(f.engine.context, config, nullptr, out.get(), t += 33));
}

// The timing line is written for a thread's first keyed frame and then for
// every 300th; declined frames do not count.
TEST(ChromaKeyStrategyTest, TheTimingLineIsWrittenOncePer300KeyedFrames) {
  sttest::TempDir dir;
  CtFixture f;
  ASSERT_TRUE(f.LoadPicture(dir));
  std::vector<int> lines_at;  // keyed frame numbers, from 1
  bool all_keyed = true;
  // A thread of its own: the count is per thread.
  std::thread frames([&] {
    UserConfig config;
    config.mode = 13;
    fxtest::Buffer in = fxtest::MakeBuffer(16, 16, corevideo::fmt::k420BiPlanarVideo);
    fxtest::Buffer out = fxtest::MakeBuffer(16, 16, corevideo::fmt::k32BGRA);
    fxtest::Buffer wide = fxtest::MakeBuffer(3840, 16, corevideo::fmt::k420BiPlanarVideo);
    fxtest::Buffer wide_out = fxtest::MakeBuffer(3840, 16, corevideo::fmt::k32BGRA);
    for (int n = 1; n <= 602; ++n) {
      // The oversized frame is offered between keyed frames 1 and 2. If it were counted, the
      // second timing line would come at keyed frame 300 instead of 301.
      if (n == 2 && f.strategy.Apply(f.engine.context, config, wide.get(), wide_out.get(), 0)) all_keyed = false;
      // A new capture for each frame ties a timing line to the keyed frame that wrote it.
      crv::testing::LogCapture log;
      if (!f.strategy.Apply(f.engine.context, config, in.get(), out.get(), n * 33LL)) all_keyed = false;
      const std::string text = log.Text();
      const size_t at = text.find("ChromaKeyFilter Performance: Pre Process Time=");
      if (at != std::string::npos) {
        lines_at.push_back(n);
        const std::string line = text.substr(at, text.find('\n', at) - at);
        EXPECT_NE(line.find("ms, ApplyFilter Process Time="), std::string::npos) << line;
        EXPECT_NE(line.find("ms, Total Process Time="), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.size() - 3), "ms!") << line;
      }
    }
  });
  // `lines_at` and `all_keyed` are written by the thread without a lock, so they may be read only
  // after this join.
  frames.join();
  EXPECT_TRUE(all_keyed);
  EXPECT_EQ(lines_at, (std::vector<int>{1, 301, 601}));
}

// Each load says how it went, on one line of its level.
TEST(ChromaKeyStrategyTest, EachLoadWritesItsLine) {
  sttest::TempDir dir;
  ASSERT_TRUE(cv::imwrite(dir.File("back.png"), CtBackground({800, 600})));
  const std::string video = dir.File("blue.avi");
  ASSERT_EQ(sttest::Run("ffmpeg -v error -y -f lavfi -i color=c=blue:s=64x36:r=25:d=1 -c:v mpeg4 -q:v 2 " + video),
            0);
  const std::string not_video = sttest::WriteBytes(dir.File("text.mov"), std::string(3000, 'x'));
  struct Case {
    const char* name;
    ChromaKeyStrategy::LoadKind kind;
    std::string path;
    bool loaded;
    char level;
    std::string line;
  };
  // A missing file is a warning, while a file that exists but cannot be opened as a video is an
  // error. The picture's line gives the fitted size, 640x360, not the 800x600 of the file. The
  // misspelt words are part of the log text and have to match it letter by letter.
  const Case cases[] = {
      {"missing picture", ChromaKeyStrategy::LoadKind::Image, dir.File("none.png"), false, 'W',
       "chroma background not exist : " + dir.File("none.png")},
      {"missing video", ChromaKeyStrategy::LoadKind::Video, dir.File("none.mov"), false, 'W',
       "chroma background not exist : " + dir.File("none.mov")},
      {"picture", ChromaKeyStrategy::LoadKind::Image, dir.File("back.png"), true, 'I',
       "successed to update chroma image:640x360"},
      {"video", ChromaKeyStrategy::LoadKind::Video, video, true, 'I',
       "successed to open video that used for backgroud-replace"},
      {"not a video", ChromaKeyStrategy::LoadKind::Video, not_video, false, 'E',
       "failed to open video that used for backgroud-replace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CtFixture f;
    crv::testing::LogCapture log;
    EXPECT_EQ(f.strategy.LoadBackground(f.engine.context, c.kind, c.path), c.loaded);
    FFmpegReader::GetInstance()->Close();
    EXPECT_TRUE(log.ContainsAt(c.level, c.line)) << log.Text();
    EXPECT_EQ(sttest::CountLines(log.Text(), c.line), 1) << log.Text();
  }
}

// Before the first camera frame the engine has no working size: a picture
// cannot be fitted to it and is refused, and the keyer keeps no background.
TEST(ChromaKeyStrategyTest, APictureIsRefusedWhileThereIsNoWorkingSize) {
  sttest::TempDir dir;
  ASSERT_TRUE(cv::imwrite(dir.File("back.png"), CtBackground({kCtW, kCtH})));
  ChromaKeyState state;
  sttest::Engine unsized{0, 0, false};
  ChromaKeyStrategy strategy{state};
  // Starting from true means that only a real false returned by the load can pass the check below;
  // a call that throws leaves the value as it was.
  bool loaded = true;
  EXPECT_NO_THROW(loaded = strategy.LoadBackground(unsized.context, ChromaKeyStrategy::LoadKind::Image,
                                                   dir.File("back.png")));
  EXPECT_FALSE(loaded);
  std::vector<std::string> reloads;
  strategy.SetReloadHandler([&](const std::string& path) { reloads.push_back(path); });
  UserConfig config;
  config.mode = 13;
  config.chroma_bg_path = dir.File("back.png");
  sttest::Scene s = sttest::MakeScene({kCtW, kCtH}, 0, kCtScreen);
  fxtest::Buffer dst = fxtest::MakeBuffer(kCtW, kCtH, corevideo::fmt::k32BGRA);
  // The camera frame itself is usable, so the refusal and the one reload request come from the
  // missing background: the failed load left nothing half-set.
  EXPECT_FALSE(strategy.Apply(unsized.context, config, s.nv12.get(), dst.get(), 0));
  EXPECT_EQ(reloads, std::vector<std::string>{dir.File("back.png")});
}

TEST(ChromaKeyStrategyTest, UnusableBackgroundsAreRefused) {
  sttest::TempDir dir;
  ASSERT_TRUE(cv::imwrite(dir.File("good.png"), CtBackground({64, 36})));
  const std::string png = sttest::ReadBytes(dir.File("good.png"));
  CtFixture f;
  std::vector<sttest::BadPath> images = sttest::UnreadablePaths(dir, ".png");
  // The PNG signature and the header with the picture's size take the first 33 bytes. A cut at 50
  // therefore leaves a file that states its size but has no complete pixel data.
  images.push_back({"truncated png", sttest::WriteBytes(dir.File("cut.png"), png.substr(0, 50))});
  images.push_back({"text named jpg", sttest::WriteBytes(dir.File("text.jpg"), std::string(3000, 'x'))});
  const std::vector<sttest::BadPath> bombs = sttest::PictureBombs(dir);
  // The count is checked because an empty list would let the loop below pass without trying a
  // single one.
  ASSERT_EQ(bombs.size(), 2u);
  images.insert(images.end(), bombs.begin(), bombs.end());
  for (const sttest::BadPath& b : images) {
    SCOPED_TRACE(b.name);
    EXPECT_FALSE(f.strategy.LoadBackground(f.engine.context, ChromaKeyStrategy::LoadKind::Image, b.path));
  }
  std::vector<sttest::BadPath> videos = sttest::UnreadablePaths(dir, ".mov");
  // The bytes are a valid picture that loads under the other kind, so the refusal has to come from
  // the content not being a video, not from damage.
  videos.push_back({"picture named mov", sttest::WriteBytes(dir.File("still.mov"), png)});
  for (const sttest::BadPath& b : videos) {
    SCOPED_TRACE(b.name);
    EXPECT_FALSE(f.strategy.LoadBackground(f.engine.context, ChromaKeyStrategy::LoadKind::Video, b.path));
    // A refused video must not leave the shared reader open, or later frames would find a video
    // that was never accepted.
    EXPECT_FALSE(FFmpegReader::GetInstance()->IsOpen());
  }
}

}  // namespace
