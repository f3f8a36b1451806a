/*
 * Sends small NV12 frames through Pipeline and judges each by three things: the return value of
 * Process, the picture left in the destination and the mode written to the applied counter. A
 * painting strategy with a fixed answer shows whether its output was kept or replaced. The fixture
 * owns the context, the pipeline and the buffers; Run fills the buffers, and the DstIs helpers
 * inspect those of the latest frame. The final test adds the beauty stage behind the strategy.
 */
#include <gtest/gtest.h>

#include "effects/beauty_overlay.h"
#include "effects/pipeline.h"
#include "effects_test_util.h"

namespace {

using fxtest::Buffer;

// Paints the destination one colour, or declines the frame.
class PaintStrategy : public IEffectStrategy {
 public:
  PaintStrategy(int mode, bool ok) : mode_(mode), ok_(ok) {}
  bool Init(EffectContext&) override { return true; }
  // Paints even when it is going to decline, so a test can tell whether the pipeline left the
  // strategy's pixels or wrote the plain picture over them.
  bool Apply(EffectContext&, const UserConfig& config, CVPixelBufferRef, CVPixelBufferRef dst,
             long long) override {
    ++calls;
    last_mode = config.mode;
    cv::Mat(static_cast<int>(dst->Height()), static_cast<int>(dst->Width()), CV_8UC4,
            dst->BaseAddress(), dst->BytesPerRow())
        .setTo(cv::Scalar(1, 2, 3, 255));
    return ok_;
  }
  int ModeId() const override { return mode_; }
  int calls = 0;
  int last_mode = 0;

 private:
  int mode_;
  bool ok_;
};

class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest()
      : context_{{std::ref(landscape_), std::ref(portrait_)}, blur_, board_, width_, height_, stopping_, "/x/"},
        pipeline_(context_) {}

  // Creates new buffers for every frame, so nothing painted earlier can pass for a result. The
  // applied_ value is not reset here; a test that expects it unchanged must set it first.
  void Run(int mode, bool expect_result) {
    src_ = fxtest::MakeNv12(fxtest::TestPicture(320, 180));
    dst_ = fxtest::MakeBuffer(320, 180, corevideo::fmt::k32BGRA);
    UserConfig config;
    config.mode = mode;
    EXPECT_EQ(pipeline_.Process(src_.get(), dst_.get(), 1000, config, applied_), expect_result) << mode;
  }
  // Allows 3 levels, since the plain picture comes from a different converter than the reference.
  bool DstIsPlain() {
    return fxtest::MaxAbsDiff(fxtest::ReadBgra(dst_.get()),
                              fxtest::Nv12ToBgraReference(fxtest::ReadNv12(src_.get()))) <= 3.0;
  }
  // The match is exact because the colour is written directly and never converted. The 320x180
  // size must agree with the one used in Run.
  bool DstIsPainted() {
    return fxtest::MaxAbsDiff(fxtest::ReadBgra(dst_.get()),
                              cv::Mat(180, 320, CV_8UC4, cv::Scalar(1, 2, 3, 255))) == 0.0;
  }

  std::shared_ptr<vxa::rvm::RvmContext> landscape_, portrait_;
  std::shared_ptr<AVFrame> blur_, board_;
  uint64_t width_ = 320, height_ = 180;
  std::atomic<bool> stopping_{false};
  // Members are initialised in declaration order, so context_ has to stand before pipeline_, which
  // is built from it, and after the members it is given.
  EffectContext context_;
  Pipeline pipeline_;
  // Process writes the applied mode here; -1 is no mode, so finding it afterwards means nothing
  // was reported.
  std::atomic<int> applied_{-1};
  Buffer src_, dst_;
};

TEST_F(PipelineTest, AModeWithoutStrategyGetsThePlainPictureAndCountsAsNormal) {
  pipeline_.RegisterStrategy(std::make_shared<NormalStrategy>());
  for (int mode : {7, 2, 3, 13}) {
    applied_ = -1;
    Run(mode, true);
    EXPECT_TRUE(DstIsPlain()) << mode;
    // Unknown mode 7 is reported as 2, while mode 3 keeps its own number although it got the plain
    // picture. Mode 13 leaves the value at -1.
    EXPECT_EQ(applied_, mode == 13 ? -1 : (mode == 3 ? 3 : 2)) << mode;
  }
}

TEST_F(PipelineTest, StrategyResultsByMode) {
  struct Case {
    int mode;
    bool ok;
    bool result;
    bool painted;
    int applied;
  };
  // Declining is fatal for modes 3, 4, 5 and 13: Process returns false and the painting stays.
  // Mode 6 falls back instead, giving true, the plain picture and an applied value of 6. Mode 13
  // reports nothing even on success.
  const Case cases[] = {
      {3, true, true, true, 3},    {3, false, false, true, -1}, {6, false, true, false, 6},
      {4, true, true, true, 4},    {4, false, false, true, -1}, {5, false, false, true, -1},
      {13, true, true, true, -1},  {13, false, false, true, -1},
  };
  for (const auto& c : cases) {
    // A new pipeline per case keeps the strategies registered for earlier cases out of the way.
    Pipeline pipeline(context_);
    auto s = std::make_shared<PaintStrategy>(c.mode, c.ok);
    pipeline.RegisterStrategy(s);
    src_ = fxtest::MakeNv12(fxtest::TestPicture(320, 180));
    dst_ = fxtest::MakeBuffer(320, 180, corevideo::fmt::k32BGRA);
    UserConfig config;
    config.mode = c.mode;
    applied_ = -1;
    EXPECT_EQ(pipeline.Process(src_.get(), dst_.get(), 5, config, applied_), c.result) << c.mode << c.ok;
    EXPECT_EQ(s->calls, 1);
    EXPECT_EQ(s->last_mode, c.mode);
    EXPECT_EQ(DstIsPainted(), c.painted) << c.mode << c.ok;
    if (!c.painted) {
      EXPECT_TRUE(DstIsPlain()) << c.mode << c.ok;
    }
    // A failed effect that hides the background is not replaced by the
    // camera's picture for the caller to show by mistake.
    if (!c.result) {
      EXPECT_FALSE(DstIsPlain()) << c.mode << c.ok;
    }
    EXPECT_EQ(applied_, c.applied) << c.mode << c.ok;
  }
}

TEST_F(PipelineTest, OneStrategyServesTwoModesAndEmptyPointersAreIgnored) {
  auto s = std::make_shared<PaintStrategy>(4, true);
  pipeline_.RegisterStrategyForMode(4, s);
  // The explicit mode wins over the strategy's own ModeId, which is 4 here.
  pipeline_.RegisterStrategyForMode(5, s);
  pipeline_.RegisterStrategy(nullptr);
  // A null must not clear the entry for mode 5 that was just made.
  pipeline_.RegisterStrategyForMode(5, nullptr);
  EXPECT_TRUE(pipeline_.HasStrategy(5));
  Run(5, true);
  EXPECT_TRUE(DstIsPainted());
  EXPECT_EQ(applied_, 5);
  EXPECT_EQ(s->calls, 1);
  // A later registration replaces the earlier one.
  auto t = std::make_shared<PaintStrategy>(5, false);
  // RegisterStrategy files t under its ModeId, 5, and so displaces s for that mode. The unchanged
  // count of s below proves that it no longer runs.
  pipeline_.RegisterStrategy(t);
  Run(5, false);
  EXPECT_EQ(t->calls, 1);
  EXPECT_EQ(s->calls, 1);
}

TEST_F(PipelineTest, ModeNamesOfTheTimingLine) {
  const std::pair<int, const char*> names[] = {{2, "Normal"},     {3, "Blur"},       {4, "ReplaceImg"},
                                               {5, "ReplaceVid"}, {6, "Whiteboard"}, {13, "ChromaKey"},
                                               {7, "Other"}};
  // EXPECT_STREQ compares the text; comparing the pointers would depend on where the literals are
  // stored.
  for (const auto& n : names) EXPECT_STREQ(Pipeline::ModeName(n.first), n.second);
}

// The beauty stage runs after the strategy only while one of its switches is
// on: levels that are set but switched off leave the strategy's picture.
TEST_F(PipelineTest, TheBeautyStageRunsOnlyWhileSwitchedOn) {
  BeautyState state;
  state.template_path = "natural";
  state.whiten = 80;
  pipeline_.RegisterStrategy(std::make_shared<NormalStrategy>());
  // The pipeline gets the address of state, so the switch flipped below takes effect on the next
  // frame without registering again. Being a local, state must not be used by a frame after this
  // test ends.
  pipeline_.SetBeautyOverlay(std::make_shared<BeautyOverlay>("/opt/effect/", state), &state);
  auto luma = [](const cv::Mat& bgra) {
    cv::Mat g;
    cv::cvtColor(bgra, g, cv::COLOR_BGRA2GRAY);
    return cv::mean(g)[0];
  };
  Run(2, true);
  EXPECT_TRUE(DstIsPlain());
  // Run builds the same picture each time, so this brightness is a fair baseline for the whitened
  // frame.
  const double plain = luma(fxtest::ReadBgra(dst_.get()));
  state.template_enabled = true;
  Run(2, true);
  EXPECT_GT(luma(fxtest::ReadBgra(dst_.get())), plain + 8.0);
  state.template_enabled = false;
  Run(2, true);
  // Switching off must bring back the plain picture at once, with nothing of the beauty stage
  // carried over.
  EXPECT_TRUE(DstIsPlain());
}

}  // namespace
