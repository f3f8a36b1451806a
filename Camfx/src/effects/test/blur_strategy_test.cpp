// The blur strategy on NV12 camera frames through the engine's own frame
// converter, judged against OpenCV's conversion of the same frames: the
// person stays as the camera saw it, the background loses its detail.

#include <gtest/gtest.h>

#include <tuple>

#include "bokeh_blur/bokeh_blur_metal.h"
#include "bokeh_wrapper/bokeh_wrapper.h"
#include "effects/blur_strategy.h"
#include "effects/test/strategies_test_util.h"
#include "llog/log_capture.h"

namespace {

constexpr int kBtW = 640;
constexpr int kBtH = 360;

// Runs frames 0..count-1 through the strategy; returns the last output.
// `all_ok`: whether every frame after the first had a result; `first_ok`:
// whether the first had one.
cv::Mat BtRun(BlurStrategy& strategy, sttest::Engine& engine, const UserConfig& config, int count,
              std::vector<sttest::Scene>& scenes, bool* all_ok = nullptr, bool* first_ok = nullptr) {
  fxtest::Buffer dst = fxtest::MakeBuffer(kBtW, kBtH, corevideo::fmt::k32BGRA);
  bool ok = true;
  for (int k = 0; k < count; ++k) {
    scenes.push_back(sttest::MakeScene({kBtW, kBtH}, k));
    engine.Refresh(scenes.back().nv12.get());
    const bool result = strategy.Apply(engine.context, config, scenes.back().nv12.get(), dst.get(), k * 33);
    if (k == 0 && first_ok != nullptr) *first_ok = result;
    if (k > 0 || first_ok == nullptr) ok = result && ok;
  }
  if (all_ok != nullptr) *all_ok = ok;
  return sttest::ReadBgr(dst.get());
}

// The output is the shown camera frame with the person kept and the
// background blurred.
void BtExpectBlurredBehindThePerson(const cv::Mat& out, const cv::Mat& shown, cv::Size size) {
  EXPECT_LT(sttest::MeanDiffIn(out, shown, sttest::Inner(size)), 3.0) << "person not kept";
  EXPECT_LT(sttest::Detail(out, sttest::Outer(size)), 0.3 * sttest::Detail(shown, sttest::Outer(size)))
      << "background not blurred";
}

TEST(BlurStrategyTest, EveryBlurModeTheApplicationSendsBlursTheBackground) {
  // 0 normal, 1 the application's GPU choice, 2 the lens blur, whose depth
  // model is not installed here: it falls back to the normal blur.
  for (int blur_mode : {0, 1, 2}) {
    SCOPED_TRACE("blur mode " + std::to_string(blur_mode));
    crv::testing::LogCapture log;
    sttest::Engine engine(kBtW, kBtH, true);
    BlurStrategy strategy;
    ASSERT_TRUE(strategy.InitNormal(engine.context, true));
    UserConfig config;
    config.mode = 3;
    config.blur_mode = blur_mode;
    config.blur_level = 8;
    std::vector<sttest::Scene> scenes;
    bool ok = false, first_ok = true;
    const cv::Mat out = BtRun(strategy, engine, config, 3, scenes, &ok, &first_ok);
    EXPECT_TRUE(ok);
    // The first output would be frame 0 unblurred: it is not handed out.
    EXPECT_FALSE(first_ok);
    // The output trails by one frame: it is frame 1, blurred behind the person.
    const cv::Size size(kBtW, kBtH);
    const cv::Mat& shown = scenes[1].reference;
    BtExpectBlurredBehindThePerson(out, shown, size);
    EXPECT_GT(sttest::Detail(out, sttest::Inner(size)), 0.7 * sttest::Detail(shown, sttest::Inner(size)));
    if (blur_mode == 2) {
      EXPECT_EQ(sttest::CountLines(log.Text(), "lens blur falls back"), 1) << log.Text();
      EXPECT_FALSE(strategy.DeepWrapper());
    }
  }
}

// Frames declined before the blur runs leave no line of their own: the
// model's absence was told when it failed to load.
TEST(BlurStrategyTest, WithoutAModelItDeclinesQuietly) {
  sttest::Engine engine(kBtW, kBtH, false);
  BlurStrategy strategy;
  EXPECT_FALSE(strategy.InitNormal(engine.context, true));
  EXPECT_FALSE(strategy.NormalWrapper());
  UserConfig config;
  config.mode = 3;
  std::vector<sttest::Scene> scenes;
  bool ok = true;
  crv::testing::LogCapture log;
  BtRun(strategy, engine, config, 4, scenes, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(log.Text(), "");
}

TEST(BlurStrategyTest, AnUnknownBlurModeIsDeclinedQuietly) {
  sttest::Engine engine(kBtW, kBtH, true);
  BlurStrategy strategy;
  ASSERT_TRUE(strategy.InitNormal(engine.context, true));
  UserConfig config;
  config.mode = 3;
  config.blur_mode = 7;
  fxtest::Buffer dst = fxtest::MakeBuffer(kBtW, kBtH, corevideo::fmt::k32BGRA);
  const cv::Mat before = fxtest::ReadBgra(dst.get());
  crv::testing::LogCapture log;
  for (int k = 0; k < 3; ++k) {
    sttest::Scene s = sttest::MakeScene({kBtW, kBtH}, k);
    engine.Refresh(s.nv12.get());
    EXPECT_FALSE(strategy.Apply(engine.context, config, s.nv12.get(), dst.get(), 0));
  }
  EXPECT_EQ(fxtest::MaxAbsDiff(fxtest::ReadBgra(dst.get()), before), 0.0) << "declined frames leave the output";
  EXPECT_EQ(log.Text(), "");
}

TEST(BlurStrategyTest, TheWrapperIsPreparedAgainOnlyWhenSizeSpotOrModeChange) {
  sttest::Engine engine(kBtW, kBtH, true);
  BlurStrategy strategy;
  ASSERT_TRUE(strategy.InitNormal(engine.context, true));
  auto wrapper = strategy.NormalWrapper();
  UserConfig config;
  config.mode = 3;
  std::vector<sttest::Scene> scenes;
  BtRun(strategy, engine, config, 1, scenes);
  const auto* blur = wrapper->blur_.get();
  ASSERT_NE(blur, nullptr);
  BtRun(strategy, engine, config, 2, scenes);
  EXPECT_EQ(wrapper->blur_.get(), blur) << "same size, spot and mode";
  config.enable_spot = false;
  BtRun(strategy, engine, config, 1, scenes);
  EXPECT_NE(wrapper->blur_.get(), blur) << "the spot switch alone prepares it again";
}

// A change of the frame size prepares the blur for the new size, also when
// only one side changes: each size is declined once (the blur hands out its
// first frame unblurred) and blurred from its second frame on.
TEST(BlurStrategyTest, EachNewFrameSizeIsPreparedAndBlurred) {
  sttest::Engine engine(kBtW, kBtH, true);
  BlurStrategy strategy;
  ASSERT_TRUE(strategy.InitNormal(engine.context, true));
  const auto wrapper = strategy.NormalWrapper();
  UserConfig config;
  config.mode = 3;
  config.blur_level = 8;
  const cv::Size sizes[] = {{kBtW, kBtH}, {480, kBtH}, {480, 272}, {kBtW, 272}};
  for (const cv::Size& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    engine.width = static_cast<uint64_t>(size.width);
    engine.height = static_cast<uint64_t>(size.height);
    fxtest::Buffer dst = fxtest::MakeBuffer(size.width, size.height, corevideo::fmt::k32BGRA);
    std::vector<sttest::Scene> scenes;
    std::vector<bool> results;
    for (int k = 0; k < 3; ++k) {
      scenes.push_back(sttest::MakeScene(size, k));
      engine.Refresh(scenes.back().nv12.get());
      results.push_back(strategy.Apply(engine.context, config, scenes.back().nv12.get(), dst.get(), k * 33));
    }
    EXPECT_EQ(results, (std::vector<bool>{false, true, true}));
    BtExpectBlurredBehindThePerson(sttest::ReadBgr(dst.get()), scenes[1].reference, size);
  }
}

// A frame without a source or without a destination is declined before the
// blur sees it: nothing is written, prepared or logged.
TEST(BlurStrategyTest, AFrameWithoutEitherBufferIsDeclined) {
  sttest::Engine engine(kBtW, kBtH, true);
  BlurStrategy strategy;
  ASSERT_TRUE(strategy.InitNormal(engine.context, true));
  UserConfig config;
  config.mode = 3;
  sttest::Scene scene = sttest::MakeScene({kBtW, kBtH}, 0);
  engine.Refresh(scene.nv12.get());
  fxtest::Buffer dst = fxtest::MakeBuffer(kBtW, kBtH, corevideo::fmt::k32BGRA);
  const cv::Mat before = fxtest::ReadBgra(dst.get());
  crv::testing::LogCapture log;
  EXPECT_FALSE(strategy.Apply(engine.context, config, scene.nv12.get(), nullptr, 0));
  EXPECT_FALSE(strategy.Apply(engine.context, config, nullptr, dst.get(), 33));
  EXPECT_FALSE(strategy.Apply(engine.context, config, nullptr, nullptr, 66));
  EXPECT_EQ(fxtest::MaxAbsDiff(fxtest::ReadBgra(dst.get()), before), 0.0);
  EXPECT_FALSE(strategy.NormalWrapper()->blur_) << "prepared for a frame it did not take";
  EXPECT_EQ(log.Text(), "");
}

// A normal wrapper made again for frames of the same size (the model
// thread's set-up after frames went through) is prepared on the next frame
// and blurs from the one after.
TEST(BlurStrategyTest, ANewNormalWrapperIsPreparedOnTheNextFrame) {
  sttest::Engine engine(kBtW, kBtH, true);
  BlurStrategy strategy;
  ASSERT_TRUE(strategy.InitNormal(engine.context, true));
  UserConfig config;
  config.mode = 3;
  std::vector<sttest::Scene> scenes;
  bool ok = false, first_ok = true;
  BtRun(strategy, engine, config, 3, scenes, &ok, &first_ok);
  ASSERT_TRUE(ok);
  const auto first = strategy.NormalWrapper();
  ASSERT_TRUE(strategy.InitNormal(engine.context, true));
  const auto second = strategy.NormalWrapper();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_FALSE(second->blur_);
  scenes.clear();
  const cv::Mat out = BtRun(strategy, engine, config, 3, scenes, &ok, &first_ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(second->blur_);
  const cv::Size size(kBtW, kBtH);
  EXPECT_LT(sttest::Detail(out, sttest::Outer(size)), 0.3 * sttest::Detail(scenes[1].reference, sttest::Outer(size)));
}

// The normal blur is opened and prepared in its reduced mode, which blurs
// at 480 x 272 for a landscape frame (any other mode blurs a 640 x 360 frame
// at its own size): for blur mode 0, for 1, and for 2 when the lens blur has
// no depth model and falls back.
TEST(BlurStrategyTest, TheNormalBlurIsPreparedInItsReducedMode) {
  for (int blur_mode : {0, 1, 2}) {
    SCOPED_TRACE("blur mode " + std::to_string(blur_mode));
    sttest::Engine engine(kBtW, kBtH, true);
    BlurStrategy strategy;
    crv::testing::LogCapture log;
    ASSERT_TRUE(strategy.InitNormal(engine.context, true));
    EXPECT_EQ(sttest::CountLines(log.Text(), "========> Init Blur Mode: 0 <========"), 1) << log.Text();
    UserConfig config;
    config.mode = 3;
    config.blur_mode = blur_mode;
    std::vector<sttest::Scene> scenes;
    BtRun(strategy, engine, config, 2, scenes);
    const auto wrapper = strategy.NormalWrapper();
    ASSERT_TRUE(wrapper && wrapper->blur_);
    EXPECT_EQ(wrapper->blur_->work_width_, 480);
    EXPECT_EQ(wrapper->blur_->work_height_, 272);
  }
}

// The matting model follows the frame's shape: the portrait model for frames
// taller than wide, the landscape model otherwise (square ones too).
TEST(BlurStrategyTest, ThePersonIsFoundWithTheModelOfTheFrameShape) {
  auto calls = [](const std::shared_ptr<vxa::rvm::RvmContext>& c) {
    return static_cast<sttest::KnownPersonSegmentor*>(c->segmentor.get())->calls.load();
  };
  const std::tuple<int, int, bool> shapes[] = {{kBtW, kBtH, false}, {kBtH, kBtW, true}, {kBtH, kBtH, false}};
  for (const auto& [w, h, portrait] : shapes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    sttest::Engine engine(w, h, true);
    BlurStrategy strategy;
    ASSERT_TRUE(strategy.InitNormal(engine.context, true));
    UserConfig config;
    config.mode = 3;
    fxtest::Buffer dst = fxtest::MakeBuffer(w, h, corevideo::fmt::k32BGRA);
    for (int k = 0; k < 3; ++k) {
      sttest::Scene scene = sttest::MakeScene({w, h}, k);
      engine.Refresh(scene.nv12.get());
      strategy.Apply(engine.context, config, scene.nv12.get(), dst.get(), k * 33);
    }
    const auto& used = portrait ? engine.portrait : engine.landscape;
    const auto& unused = portrait ? engine.landscape : engine.portrait;
    EXPECT_TRUE(sttest::WaitFor([&] { return calls(used) > 0; }));
    EXPECT_EQ(calls(unused), 0);
  }
}

// With a depth model installed, the lens blur chosen after the normal one,
// at the same size and spot, has its own wrapper prepared in its own mode
// and blurs the background from its second frame.
TEST(BlurStrategyTest, ALensBlurAfterTheNormalOneIsPreparedInItsOwnMode) {
  sttest::TempDir dir;
  ASSERT_EQ(sttest::Run(std::string(VEYRA_PYTHON " ") + VEYRA_TESTDATA_DIR + "/models/make_dense_models.py " +
                        dir.File("made")),
            0);
  ASSERT_EQ(sttest::Run("mkdir -p " + dir.File("bin") + " " + dir.File("Resources/models") + " && ln -s " +
                        dir.File("made/depth_cf9ecd19.mlmodelc") + " " +
                        dir.File("Resources/models/cf9ecd19.mlmodelc")),
            0);
  sttest::Engine engine(kBtW, kBtH, true, dir.File("bin/"));
  BlurStrategy strategy;
  ASSERT_TRUE(strategy.InitNormal(engine.context, true));
  UserConfig config;
  config.mode = 3;
  config.blur_mode = 0;
  config.blur_level = 8;
  std::vector<sttest::Scene> scenes;
  bool ok = false, first_ok = true;
  BtRun(strategy, engine, config, 2, scenes, &ok, &first_ok);
  ASSERT_TRUE(ok);
  config.blur_mode = 2;
  scenes.clear();
  const cv::Mat out = BtRun(strategy, engine, config, 3, scenes, &ok, &first_ok);
  ASSERT_TRUE(strategy.DeepWrapper());
  EXPECT_FALSE(first_ok);
  EXPECT_TRUE(ok);
  BtExpectBlurredBehindThePerson(out, scenes[1].reference, {kBtW, kBtH});
}

TEST(BlurStrategyTest, InitDeepGivesUpWhileTheEngineStops) {
  sttest::Engine engine(kBtW, kBtH, true);
  engine.stopping = true;
  BlurStrategy strategy;
  EXPECT_FALSE(strategy.InitDeep(engine.context, true));
  EXPECT_FALSE(strategy.DeepWrapper());
}

}  // namespace
