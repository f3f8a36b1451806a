// The motion, shake and duplicate-feature modules on frames with known
// motion, the registry, and the front end running the registry's modules on
// ffmpeg-made clips.

#include <gtest/gtest.h>
#include <pmmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <opencv2/imgproc.hpp>

#include "../../../../test/scratch_dir.h"
#include "application/autoeditor_v3.5/cvflow/frontend/modules/shake.h"
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"
#include "application/dynamic_ae/frontend/dispatcher.h"
#include "application/dynamic_ae/modules/dedup_feat.h"
#include "application/dynamic_ae/modules/gaussian.h"
#include "application/dynamic_ae/modules/occlusion_filter.h"
#include "application/dynamic_ae/modules/motion.h"
#include "application/dynamic_ae/modules/register.h"
#include "application/dynamic_ae/modules/shake.h"
#include "application/dynamic_ae/backend/video_scene/video_scene.h"

namespace vxa {
namespace dynamic_ae {
namespace {

// A textured photograph-like frame: smoothed noise with some structure.
cv::Mat Scene(int rows, int cols, int seed = 1) {
  // The fixed seed makes two calls with the same size and seed return the same picture, which
  // tests rely on when they call Scene again instead of keeping the first result. The blur pulls
  // the noise towards mid-grey, so the stretch back to 0..255 is needed to give the flow enough
  // contrast.
  cv::Mat img(rows, cols, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(img, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(img, img, cv::Size(0, 0), 2.5);
  cv::normalize(img, img, 0, 255, cv::NORM_MINMAX);
  return img;
}

// Moves the picture right by dx and down by dy: warpAffine inverts the matrix itself, so the
// offsets are given in the forward direction. Offsets may be fractions of a pixel. The reflected
// border fills the uncovered strip with texture, where a constant border would add an edge.
// Callers shift from the same base each time, so the motion between two frames is the difference
// of their offsets.
cv::Mat Shifted(const cv::Mat& img, double dx, double dy) {
  const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
  cv::Mat out;
  cv::warpAffine(img, out, m, img.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  return out;
}

// Runs a task of a single frame, whose id serves as both the task's and the frame's, and passes
// the module's own return code on.
int RunOne(ModuleBase& module, int frame_id, const cv::Mat& image, cvflow::AutoEditorFrontendResult& record) {
  return module.RunModule(frame_id, std::vector<FrameItem>{FrameItem{frame_id, image}}, record);
}

TEST(OpticalFlowPreprocess, ScalesToTheLongerSide) {
  // On paper both heights are 126 (1080 x 224 / 1920 and 360 x 224 / 640). The 125 in the second
  // check holds the function to truncating a scaled height that lands just under 126; rounding to
  // nearest would change the size of the flow input.
  EXPECT_EQ(OpticalFlowPreprocess(Scene(1080, 1920), 224).size(), cv::Size(224, 126));
  EXPECT_EQ(OpticalFlowPreprocess(Scene(360, 640), 224).size(), cv::Size(224, 125));
  const cv::Mat small = Scene(126, 224);
  // The longer side is 224 already, so no resize comes in between and the result must equal the L
  // plane of the Lab picture in every pixel.
  const cv::Mat gray = OpticalFlowPreprocess(small, 224);
  cv::Mat lab;
  cv::cvtColor(small, lab, cv::COLOR_BGR2Lab);
  std::vector<cv::Mat> planes;
  cv::split(lab, planes);
  EXPECT_EQ(cv::countNonZero(gray != planes[0]), 0);
  // Only the width changes: 100 x 129 / 128 = 100.8 rows, truncated to 100.
  const cv::Mat narrow = Scene(100, 128);
  const cv::Mat wider = OpticalFlowPreprocess(narrow, 129);
  ASSERT_EQ(wider.size(), cv::Size(129, 100));
  cv::Mat resized;
  cv::resize(narrow, resized, cv::Size(129, 100), 0, 0, cv::INTER_LINEAR);
  cv::cvtColor(resized, lab, cv::COLOR_BGR2Lab);
  cv::split(lab, planes);
  EXPECT_EQ(cv::countNonZero(wider != planes[0]), 0);
}

TEST(MotionModule, MovingAgainstStill) {
  const cv::Mat base = Scene(360, 640);
  Motion motion;
  cvflow::AutoEditorFrontendResult r;
  // A first frame has nothing to be compared with: the call succeeds, but the record stays invalid
  // and no run is counted.
  EXPECT_EQ(RunOne(motion, 0, base, r), 0);
  EXPECT_FALSE(r.motion.valid);
  EXPECT_EQ(motion.run_count, 0);
  // A sub-pixel pan at the flow's scale (2 source pixels = 0.7 flow pixels).
  EXPECT_EQ(RunOne(motion, 3, Shifted(base, 2.0, 0.0), r), 0);
  EXPECT_TRUE(r.motion.valid);
  // A score is filed under the earlier frame of its pair, so the run on frame 3 yields the record
  // of frame 0.
  EXPECT_EQ(r.motion.frame_id, 0);
  EXPECT_EQ(r.motion.score, 10.f);
  // The same frame again: still.
  EXPECT_EQ(RunOne(motion, 6, Shifted(base, 2.0, 0.0), r), 0);
  EXPECT_EQ(r.motion.frame_id, 3);
  EXPECT_EQ(r.motion.score, 0.f);
  EXPECT_EQ(motion.run_count, 2);
  // Two frames in one task change nothing.
  cvflow::AutoEditorFrontendResult untouched;
  // A fresh record is passed because r is still valid from the runs above and could not show
  // whether the rejected task wrote to it.
  EXPECT_EQ(motion.RunModule(9, {FrameItem{9, base}, FrameItem{10, base}}, untouched), 700);
  EXPECT_FALSE(untouched.motion.valid);
  EXPECT_EQ(motion.run_count, 2);
  motion.Reset();
  // After Reset the base frame counts as a first frame again. r comes in with valid set from
  // earlier, so the module has to clear the flag itself and not just leave the record alone.
  EXPECT_EQ(RunOne(motion, 12, base, r), 0);
  EXPECT_FALSE(r.motion.valid);
}

TEST(MotionModule, SampledVariantAndSeries) {
  const cv::Mat base = Scene(360, 640);
  Motion motion;
  SampledModuleInfo info;
  // The offset equals the frame id, so neighbouring frames are 3 source pixels apart, about 1.05
  // pixels at the flow's scale of 0.35. Four frames make three pairs, hence three samples with the
  // ids 0, 3 and 6.
  for (int f : {0, 3, 6, 9}) {
    FrontendInputInfo in;
    in.frame_id = f;
    in.image = Shifted(base, f, 0);
    EXPECT_EQ(motion.RunModule(in, info), 0);
  }
  EXPECT_EQ(info.motion.frame_ids, (std::vector<int32_t>{0, 3, 6}));
  EXPECT_EQ(info.motion.scores, (std::vector<float>{10.f, 10.f, 10.f}));

  SampledModuleInfo planted;
  planted.motion.frame_ids = {0, 1, 2, 3};
  planted.motion.scores = {10, 0, 10, 10};
  planted.video_info.frame_count = 4;
  FullModuleInfo full;
  // ori_score repeats the samples, while in pps_score the frames on both sides of the still frame
  // 1 drop to 0 as well; only frame 3, two places away, keeps its 10.
  EXPECT_EQ(motion.GetFullModuleInfo(planted, full), 0);
  EXPECT_EQ(full.motion.ori_score, (std::vector<float>{10, 0, 10, 10}));
  EXPECT_EQ(full.motion.pps_score, (std::vector<float>{0, 0, 0, 10}));
}

// Drives the shake module over frames with the given per-frame offsets.
SampledModuleInfo RunShake(Shake& shake, const cv::Mat& base, const std::vector<double>& offsets, bool pano = false) {
  // The panorama flag is set before the first frame. Each frame gets a new record, so a valid flag
  // cannot carry over from the frame before, and the sample takes its id from the record because
  // that need not be k. The tail call comes after the last frame and adds to the same lists. The
  // frame count is filled in last, since GetFullModuleInfo needs it to size the series.
  SampledModuleInfo info;
  shake.SetIsPano(pano);
  for (size_t k = 0; k < offsets.size(); ++k) {
    cvflow::AutoEditorFrontendResult r;
    EXPECT_EQ(RunOne(shake, static_cast<int>(k), Shifted(base, offsets[k], 0.0), r), 0);
    if (r.shake.valid) {
      info.shake.frame_ids.push_back(r.shake.frame_id);
      info.shake.scores.push_back(r.shake.score);
    }
  }
  shake.GetTailSampleResult(info, pano);
  info.video_info.frame_count = static_cast<int>(offsets.size());
  return info;
}

TEST(ShakeModule, SizesTheAnalyserFromTheFirstFrame) {
  struct Case {
    cv::Size size;
    cv::Size grid;
    float scale;
  };
  // The grid has five cells along the longer side and three along the shorter one, and a square
  // picture is treated as landscape. The scale brings the longer side to 224: 224 / 640 = 0.35 for
  // both oblong cases, whichever way they stand.
  for (const Case& c : {Case{{640, 360}, {5, 3}, 0.35f}, Case{{360, 640}, {3, 5}, 0.35f}, Case{{300, 300}, {5, 3}, 224.f / 300}}) {
    Shake shake;
    const cv::Mat base = Scene(c.size.height, c.size.width);
    cvflow::AutoEditorFrontendResult r;
    RunOne(shake, 0, base, r);
    RunOne(shake, 1, Shifted(base, 1, 0), r);
    EXPECT_EQ(shake.Analyser().grid_size_, c.grid);
    EXPECT_FLOAT_EQ(shake.Analyser().flow_scale_, c.scale);
  }
}

TEST(ShakeModule, SteadyPanAgainstJitter) {
  const cv::Mat base = Scene(360, 640, 3);
  std::vector<double> pan;
  std::vector<double> jitter;
  for (int k = 0; k < 30; ++k) {
    // These are positions, not steps. The pan moves 2 pixels per frame in one direction. The
    // jitter list goes 0, 6, 0, 6 from frame 10 on, so from the pair 10-11 onwards its motion
    // changes sign at each frame.
    pan.push_back(2.0 * k);
    // Still at first, then the camera shakes sideways by 6 pixels each frame.
    jitter.push_back(k < 10 ? 0.0 : (k % 2 ? 6.0 : 0.0));
  }
  Shake steady;
  const SampledModuleInfo steady_info = RunShake(steady, base, pan);
  Shake shaky;
  const SampledModuleInfo shaky_info = RunShake(shaky, base, jitter);
  // One record per flow: 29 flows.
  ASSERT_EQ(steady_info.shake.scores.size(), 29u);
  ASSERT_EQ(shaky_info.shake.scores.size(), 29u);
  // The upper 16 bits of a packed score hold the direction measure, and a zero there marks a shaky
  // sample of a flat video. The float must be turned back into its word first; its numeric value
  // has no use here.
  auto shaky_samples = [](const SampledModuleInfo& info) {
    int n = 0;
    for (float s : info.shake.scores) n += (cvflow::ShakeScoreToWord(s) >> 16) == 0;
    return n;
  };
  EXPECT_EQ(shaky_samples(steady_info), 0);
  EXPECT_GT(shaky_samples(shaky_info), 5);

  FullModuleInfo steady_full;
  FullModuleInfo shaky_full;
  steady.GetFullModuleInfo(steady_info, steady_full);
  shaky.GetFullModuleInfo(shaky_info, shaky_full);
  // The series has one value per frame, so 29 samples become 30 values.
  ASSERT_EQ(steady_full.shake.pps_score.size(), 30u);
  ASSERT_EQ(shaky_full.shake.pps_score.size(), 30u);
  EXPECT_EQ(*std::min_element(steady_full.shake.pps_score.begin(), steady_full.shake.pps_score.end()), 10.f);
  // Frame 25 lies well inside the shaking part, away from the still start.
  EXPECT_EQ(shaky_full.shake.pps_score[25], 0.f);
}

// The score field is a float that carries the 32 bits of a packed word, so planted words have to
// go through this conversion; a plain numeric cast would change the bits.
std::vector<float> Words(const std::vector<uint32_t>& words) {
  std::vector<float> out;
  for (uint32_t w : words) out.push_back(cvflow::ShakeWordToScore(w));
  return out;
}

// The sampled variant keeps exactly the valid records of the frame variant;
// a reset module answers as a new one; a frame of another size starts over.
TEST(ShakeModule, SampledRunsResetAndAFrameOfAnotherSize) {
  const cv::Mat base = Scene(360, 640, 5);
  std::vector<double> offsets;
  // Gives 5, 1, 2, 5, 4, 5, 5, 7, 8, 5, 10 and so on: steps of changing size and sign, so that
  // samples put in the wrong order or made from the wrong pair would show.
  for (int k = 0; k < 16; ++k) offsets.push_back(k % 3 == 0 ? 5.0 : 1.0 * k);
  Shake by_frames;
  const SampledModuleInfo want = RunShake(by_frames, base, offsets);
  Shake sampled;
  Shake reset;
  // The reset module first sees another video, of steady pans.
  for (int k = 0; k < 9; ++k) {
    cvflow::AutoEditorFrontendResult r;
    // The other video has the same size as the one that follows. A change of size would start the
    // module over by itself and hide whatever Reset had left behind.
    RunOne(reset, 100 + k, Shifted(Scene(360, 640, 9), 3.0 * k, 0.0), r);
  }
  reset.Reset();
  for (Shake* shake : {&sampled, &reset}) {
    SampledModuleInfo got;
    for (size_t k = 0; k < offsets.size(); ++k) {
      FrontendInputInfo in;
      in.frame_id = static_cast<int32_t>(k);
      in.image = Shifted(base, offsets[k], 0.0);
      ASSERT_EQ(shake->RunModule(in, got), 0);
    }
    shake->GetTailSampleResult(got, false);
    ASSERT_FALSE(want.shake.scores.empty());
    EXPECT_EQ(got.shake.frame_ids, want.shake.frame_ids) << (shake == &reset ? "reset" : "sampled");
    ASSERT_EQ(got.shake.scores.size(), want.shake.scores.size());
    // Scores are compared as words so that equal means the same bits. As floats, two different
    // words with a zero upper half could compare equal when denormals are treated as zero.
    for (size_t i = 0; i < got.shake.scores.size(); ++i)
      EXPECT_EQ(cvflow::ShakeScoreToWord(got.shake.scores[i]), cvflow::ShakeScoreToWord(want.shake.scores[i])) << i;
  }
  // 640 x 360 then 320 x 240: no flow between pictures of two sizes.
  Shake resized;
  cvflow::AutoEditorFrontendResult r;
  ASSERT_EQ(RunOne(resized, 0, base, r), 0);
  // The frame of the new size takes the place of a first frame: success, no valid record, no run
  // counted. Frame 2 has the same size and can be paired with it, which makes the first run.
  ASSERT_EQ(RunOne(resized, 1, Scene(240, 320), r), 0);
  EXPECT_FALSE(r.shake.valid);
  EXPECT_EQ(resized.run_count, 0);
  ASSERT_EQ(RunOne(resized, 2, Shifted(Scene(240, 320), 1.0, 0.0), r), 0);
  EXPECT_EQ(resized.run_count, 1);
}

TEST(ShakeModule, SeriesFromPackedSamples) {
  // A packed word holds the direction in its upper 16 bits and the angle in its lower 16, both
  // with 16384 standing for 1.0. So this is direction 1.0 with angle 0, and 0.96 becomes 15729.
  const uint32_t steady = 16384u << 16;
  const uint32_t angle96 = steady | static_cast<uint32_t>(std::lround(0.96 * 16384));
  struct Case {
    bool pano;
    std::vector<uint32_t> words;
    std::vector<float> ori;
  };
  // In the second row the last word alone differs from the first row, so the zeros of samples 1 to
  // 5, whose fifth successor would lie past the end, come from that word too. The third row shows
  // that a zero direction darkens its own sample only in ori_score. For panoramas the direction
  // reads the other way round: 8192 is 0.5, below 0.55, and steady, while 1.0 is shaky.
  const std::vector<Case> cases = {
      // Flat, scene group "vlog" (none decided): angle threshold 0.95, the
      // angle of the sample five places later decides.
      {false, {steady, steady, steady, steady, steady, steady}, {10, 10, 10, 10, 10, 10}},
      {false, {steady, steady, steady, steady, steady, angle96}, {0, 0, 0, 0, 0, 0}},
      {false, {0, steady, steady, steady, steady, steady}, {0, 10, 10, 10, 10, 10}},
      // Panoramic "vlog": direction 1.0 > 0.55 is shaky whatever the angles.
      {true, {steady, steady, steady, steady, steady}, {0, 0, 0, 0, 0}},
      {true, {8192u << 16, 8192u << 16, 8192u << 16, 8192u << 16, 8192u << 16}, {10, 10, 10, 10, 10}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Shake shake;
    shake.SetIsPano(c.pano);
    SampledModuleInfo info;
    info.shake.scores = Words(c.words);
    for (size_t k = 0; k < c.words.size(); ++k) info.shake.frame_ids.push_back(static_cast<int>(k));
    info.video_info.frame_count = static_cast<int>(c.words.size());
    FullModuleInfo full;
    EXPECT_EQ(shake.GetFullModuleInfo(info, full), 0);
    EXPECT_EQ(full.shake.ori_score, c.ori) << i;
  }
  // Four samples are too few: nothing is written.
  Shake shake;
  SampledModuleInfo info;
  info.shake.scores = Words({steady, steady, steady, steady});
  info.shake.frame_ids = {0, 1, 2, 3};
  info.video_info.frame_count = 4;
  FullModuleInfo full;
  // The planted 7 tells "left alone" from "cleared": with fewer than five samples the call still
  // returns 0 and keeps what the caller had there.
  full.shake.ori_score = {7};
  EXPECT_EQ(shake.GetFullModuleInfo(info, full), 0);
  EXPECT_EQ(full.shake.ori_score, std::vector<float>{7});
}

// A shake module of its own, outside any back end, asks the section stage
// for the scene group of the video: a sideways drift of 0.6 in a panoramic
// video is shaky for a video whose group cannot be decided ("vlog", bound
// 0.55) and steady for a skiing video (bound 0.8).
TEST(ShakeModule, ItsOwnThresholdsComeFromTheVideosSceneGroup) {
  const VideoSceneRunner runner;
  // The class's place is looked up in the runner's own list, because the score vectors below are
  // indexed in that order.
  const auto skiing = std::find(runner.scene_classes.begin(), runner.scene_classes.end(), "skiing");
  ASSERT_NE(skiing, runner.scene_classes.end());
  // 0.6 x 16384 = 9830.4, stored as 9830; the lower half, the angle, is 0.
  const uint32_t drift = 9830u << 16;  // direction 0.6, no turn
  for (const bool ski : {false, true}) {
    Shake shake;
    shake.SetIsPano(true);
    SampledModuleInfo info;
    info.video_info.video_name = "v";
    info.video_info.frame_count = 10;
    FullModuleInfo full;
    for (int k = 0; k < 10; ++k) {
      info.shake.frame_ids.push_back(k);
      info.shake.scores.push_back(cvflow::ShakeWordToScore(drift));
      // The class scores go into full, not info, and must be there before the shake module runs,
      // since it reads the scene results from the record it is about to fill. All zeros leave the
      // group undecided; a single 0.99 for skiing on each frame decides it.
      std::vector<float> scores(runner.scene_classes.size(), 0.f);
      if (ski) scores[static_cast<size_t>(skiing - runner.scene_classes.begin())] = 0.99f;
      full.video_scene.frame_ids.push_back(k);
      full.video_scene.scores.push_back(scores);
    }
    ASSERT_EQ(shake.GetFullModuleInfo(info, full), 0);
    EXPECT_EQ(full.shake.ori_score, std::vector<float>(10, ski ? 10.f : 0.f)) << ski;
  }
}

TEST(ShakeModule, OneShakySampleDarkensSevenSamples) {
  const uint32_t steady = 16384u << 16;
  std::vector<uint32_t> words(12, steady);
  words[6] = 0;  // direction 0: shaky
  Shake shake;
  SampledModuleInfo info;
  info.shake.scores = Words(words);
  // The samples sit on every second frame, so the shaky sample 6 is frame 12 and the odd frames
  // have to be interpolated. The last sample is frame 22; frame 23 lies beyond it and is still
  // expected to hold 10.
  for (int k = 0; k < 12; ++k) info.shake.frame_ids.push_back(2 * k);
  info.video_info.frame_count = 24;
  FullModuleInfo full;
  shake.GetFullModuleInfo(info, full);
  ASSERT_EQ(full.shake.pps_score.size(), 24u);
  for (int f = 0; f < 24; ++f) {
    // Samples 3 to 9 (frames 6 to 18) are 0; the frames next to them lie
    // halfway between a 10 and a 0.
    const float want = (f >= 6 && f <= 18) ? 0.f : (f == 5 || f == 19) ? 5.f : 10.f;
    EXPECT_EQ(full.shake.pps_score[f], want) << f;
  }
}

// The packed words of a shaky stretch (direction 0) are subnormal floats:
// with flush-to-zero and denormals-are-zero on, from the front end's
// gathering to the series, they must keep their angle.
TEST(ShakeModule, PackedWordsSurviveFlushToZeroThroughTheFrontEnd) {
  // The two modes are part of the thread's control register and would stay on for the tests that
  // run afterwards, so the old value is kept for the end of the test.
  const unsigned int saved = _mm_getcsr();
  _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
  _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
  std::unordered_map<int, cvflow::AutoEditorFrontendResult> records;
  for (int k = 0; k < 6; ++k) {
    cvflow::AutoEditorFrontendResult r;
    r.shake.frame_id = k;
    r.shake.valid = true;
    // Panoramic: no shaky cell, angle measure 1.1 (whole-frame reversals).
    r.shake.score = cvflow::ShakeWordToScore(cvflow::PackShakeWord(0.0, 1.1));
    records[k] = r;
  }
  SampledModuleInfo info;
  Dispatcher::GetSampledInfoInternel(records, info);
  ASSERT_EQ(info.shake.scores.size(), 6u);
  // 1.1 x 16384 = 18022.4, stored as 18022. With direction 0 the upper half is empty, so the
  // float's exponent bits are zero and any arithmetic on it in these modes, even a plain addition
  // of 0, would turn it into 0.
  for (float s : info.shake.scores) EXPECT_EQ(cvflow::ShakeScoreToWord(s), 18022u);
  info.video_info.frame_count = 6;
  Shake shake;
  shake.SetIsPano(true);
  FullModuleInfo full;
  shake.GetFullModuleInfo(info, full);
  // The angle jump is shaky; a flushed word would read as steady (10).
  EXPECT_EQ(full.shake.ori_score, std::vector<float>(6, 0.f));
  _mm_setcsr(saved);
}

TEST(DedupFeatModule, NearDuplicatesMatchAndOthersDoNot) {
  DedupFeat module;
  cvflow::AutoEditorFrontendResult r;
  // Running before InitModule is refused with 702. Once initialised, a task of two frames is
  // refused with 700, and neither call may mark the record valid.
  EXPECT_EQ(RunOne(module, 0, Scene(90, 160), r), 702);
  std::vector<MNNParams*> params;
  ModelInfo model;
  EXPECT_EQ(module.InitModule(params, model), 0);
  EXPECT_EQ(module.RunModule(0, {FrameItem{0, Scene(90, 160)}, FrameItem{1, Scene(90, 160)}}, r), 700);
  EXPECT_FALSE(r.dedup_feat.valid);

  cv::Mat a = Scene(360, 640, 5);
  cv::Mat warm = a.clone();
  // Channel 2 is red in BGR order. It is squeezed from 0..255 into about 170..246, which changes
  // the colours strongly and leaves the shapes in place.
  warm.forEach<cv::Vec3b>([](cv::Vec3b& p, const int*) { p[2] = cv::saturate_cast<uchar>(p[2] * 0.3 + 170); });
  SampledModuleInfo info;
  for (const auto& frame : {a, Shifted(a, 3, 2), warm}) {
    FrontendInputInfo in;
    // The id is the number of features gathered so far, which gives 0, 1, 2 as long as each run
    // adds exactly one entry.
    in.frame_id = static_cast<int>(info.dedup_feat.frame_ids.size());
    in.image = frame;
    ASSERT_EQ(module.RunModule(in, info), 0);
  }
  ASSERT_EQ(info.dedup_feat.dedup_feats.size(), 3u);
  ASSERT_EQ(info.dedup_feat.dedup_feats[0].size(), 128u);
  auto similarity = [&](size_t x, size_t y) {
    // Intersection sums the smaller of the two values in each of the 128 places, so a larger
    // result means more alike. The Mat headers only point into the vectors in info, which outlive
    // the call.
    return cv::compareHist(cv::Mat(info.dedup_feat.dedup_feats[x]), cv::Mat(info.dedup_feat.dedup_feats[y]),
                           cv::HISTCMP_INTERSECT);
  };
  EXPECT_GT(similarity(0, 1), 0.9);
  EXPECT_LT(similarity(0, 2), 0.5);
  FullModuleInfo full;
  EXPECT_EQ(module.GetFullModuleInfo(info, full), 0);
  EXPECT_EQ(full.dedup_feat.frame_ids, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(full.dedup_feat.dedup_feats, info.dedup_feat.dedup_feats);
}

TEST(Registry, ModelSetSwitchAndDeviceLists) {
  ModelInfo model;
  int32_t threads = 2;
  // Both arguments are changed in place: the thread count goes from 2 to 3, and all items except
  // 3, 11 and 12 end up on CoreML.
  ModifyModelPath(model, threads);
  EXPECT_EQ(threads, 3);
  for (size_t i = 0; i < model.items.size(); ++i) {
    const bool kept = i == 3 || i == 11 || i == 12;
    EXPECT_EQ(model.items[i].engine, kept ? kAIEngineMNN : kAIEngineCoreML) << i;
  }
  NamedModules cpu;
  NamedModules gpu;
  auto module = std::make_shared<ModuleBase>();
  ModelInfoItem item;
  // One item is altered from call to call. As constructed it goes to the CPU list, with
  // forward_type 1 to the GPU list; the last three calls add to neither list and report nothing,
  // so only the list sizes show it.
  RegisterFrontendItem(item, "relic", module, cpu, gpu);
  item.mnn_params.forward_type = 1;
  RegisterFrontendItem(item, "pov", module, cpu, gpu);
  item.mnn_params.forward_type = 3;
  RegisterFrontendItem(item, "places", module, cpu, gpu);
  item.engine = static_cast<AIEngineType>(4);
  RegisterFrontendItem(item, "scene", module, cpu, gpu);
  item.engine = kAIEngineCoreML;
  RegisterFrontendItem(item, "motion", module, cpu, gpu);
  ASSERT_EQ(cpu.size(), 1u);
  EXPECT_EQ(cpu[0].first, "relic");
  ASSERT_EQ(gpu.size(), 1u);
  EXPECT_EQ(gpu[0].first, "pov");
  EXPECT_EQ(CheckModuleType(), 6);
  EXPECT_NE(dynamic_cast<Motion*>(CreateModule(kMotion).get()), nullptr);
  EXPECT_NE(dynamic_cast<Shake*>(CreateModule(kShake).get()), nullptr);
  EXPECT_NE(dynamic_cast<DedupFeat*>(CreateModule(kDedupFeat).get()), nullptr);
}

// Frames of an ffmpeg input (a source filter, or a still image looped
// through a filter), decoded to BGR by ffmpeg.
std::vector<cv::Mat> FfmpegFrames(const std::string& input, int width, int height, int count,
                                  const std::string& filter = "") {
  // The filter is put in single quotes for the shell, while input is inserted as it stands, so
  // callers have to quote it themselves.
  const std::string cmd = "ffmpeg -v error " + input + (filter.empty() ? "" : " -vf '" + filter + "'") +
                          " -frames:v " + std::to_string(count) + " -f rawvideo -pix_fmt bgr24 -";
  std::vector<cv::Mat> frames;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return frames;
  for (int k = 0; k < count; ++k) {
    // A new Mat per frame is needed: the vector stores headers that share pixels, so one reused
    // buffer would make all the frames show the last picture. Raw bgr24 has neither header nor row
    // padding, so a 320 x 180 frame is exactly 172800 bytes. A short read ends the loop, and
    // callers notice a failure by the number of frames.
    cv::Mat frame(height, width, CV_8UC3);
    if (std::fread(frame.data, 1, frame.total() * 3, pipe) != frame.total() * 3) break;
    frames.push_back(frame);
  }
  pclose(pipe);
  return frames;
}

TEST(FrontendWithRegistry, EveryClassicModuleFillsItsSeries) {
  struct Clip {
    const char* name;
    std::string source;
    bool moving;
  };
  const std::vector<Clip> clips = {
      {"testsrc2", "testsrc2=size=320x180:rate=15", true},
      {"still", "smptebars=size=320x180:rate=15", false},
      {"dim", "testsrc2=size=320x180:rate=15,eq=brightness=-0.4", true},
  };
  for (const Clip& clip : clips) {
    const std::vector<cv::Mat> frames = FfmpegFrames("-f lavfi -i '" + clip.source + "'", 320, 180, 30);
    ASSERT_EQ(frames.size(), 30u) << clip.name;
    DispatcherConfig config = CreateDispatcherConfig({kMotion, kShake, kDedupFeat});
    auto manager = std::make_shared<ModuleManager>(ModelInfo());
    FrontendImpl frontend(config, manager);
    // Reset and then SetInferArea come before the first Run. Both ranges include their ends, so
    // {0, 29} covers all 30 frames.
    frontend.Reset();
    ASSERT_EQ(frontend.SetInferArea({0, 29}, {0, 29}, 1), 0);
    for (int f = 0; f < 30; ++f) ASSERT_EQ(frontend.Run(FrameItem{f, frames[f]}), 0) << clip.name << " " << f;
    SampledModuleInfo info;
    ASSERT_EQ(frontend.GetSampledInfo(info), 0) << clip.name;
    // Motion and shake work on pairs of neighbours, 29 for 30 frames. The duplicate features are
    // taken from a third of the frames, which gives 10.
    EXPECT_EQ(info.motion.scores.size(), 29u) << clip.name;
    EXPECT_EQ(info.shake.scores.size(), 29u) << clip.name;
    EXPECT_EQ(info.dedup_feat.frame_ids.size(), 10u) << clip.name;
    int moving = 0;
    for (float s : info.motion.scores) moving += s == 10.f;
    if (clip.moving) EXPECT_GT(moving, 25) << clip.name;
    else EXPECT_LT(moving, 3) << clip.name;
  }
}

TEST(GaussianModule, BellOverTheVideo) {
  Gaussian gaussian;
  SampledModuleInfo info;
  FullModuleInfo full;
  // An empty or negative frame count is not an error: the call returns 0 and writes no series.
  info.video_info.frame_count = 0;
  EXPECT_EQ(gaussian.GetFullModuleInfo(info, full), 0);
  EXPECT_TRUE(full.gaussian.pps_score.empty());
  info.video_info.frame_count = -4;
  EXPECT_EQ(gaussian.GetFullModuleInfo(info, full), 0);
  EXPECT_TRUE(full.gaussian.pps_score.empty());
  info.video_info.frame_count = 6;
  gaussian.GetFullModuleInfo(info, full);
  // The peak of 10 is at frame 6 / 2 = 3, and a frame at distance d has 10 * exp(-d * d / 8):
  // 8.8250 at 1, 6.0653 at 2 and 3.2465 at 3. The bell is therefore lopsided for an even count,
  // with three frames before the peak and two after it.
  const std::vector<double> want{3.2465, 6.0653, 8.8250, 10.0, 8.8250, 6.0653};
  ASSERT_EQ(full.gaussian.pps_score.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(full.gaussian.pps_score[i], want[i], 1e-3) << i;
  // A second call on the same record appends to the series instead of replacing it, hence 12
  // values. Callers that want one bell must pass a fresh record.
  gaussian.GetFullModuleInfo(info, full);
  EXPECT_EQ(full.gaussian.pps_score.size(), 12u);
  EXPECT_TRUE(full.gaussian.ori_score.empty());
  FullModuleInfo odd;
  info.video_info.frame_count = 7;
  gaussian.GetFullModuleInfo(info, odd);
  EXPECT_EQ(std::max_element(odd.gaussian.pps_score.begin(), odd.gaussian.pps_score.end()) -
                odd.gaussian.pps_score.begin(),
            3);
  FullModuleInfo two;
  info.video_info.frame_count = 2;
  gaussian.GetFullModuleInfo(info, two);
  // With two frames the peak is at 2 / 2 = 1, and the bell is so narrow that the other frame gets
  // exactly 0.
  EXPECT_EQ(two.gaussian.pps_score, (std::vector<float>{0.f, 10.f}));
}

TEST(OcclusionFilter, MarksAndSingleGaps) {
  struct Case {
    std::vector<float> raw;
    std::vector<float> marks;
  };
  // A gap is filled only when it is a single sample with a mark on both sides and its own raw
  // score is not too low: 0.2 is enough, 0.05 is not. Two gaps in a row stay, and so does one at
  // the start of the list. A NaN score counts as a mark and can be the neighbour that lets 0.3 be
  // filled.
  const std::vector<Case> cases = {
      {{0.9f, 0.2f, 0.9f}, {10, 10, 10}},      {{0.9f, 0.05f, 0.9f}, {10, 0, 10}},
      {{0.9f, 0.2f, 0.2f, 0.9f}, {10, 0, 0, 10}}, {{0.2f, 0.5f}, {0, 10}},
      {{}, {}},                                 {{std::nanf(""), 0.3f, 0.7f}, {10, 10, 10}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SampledModuleInfo info;
    info.occlusion.scores = cases[i].raw;
    EXPECT_EQ(Occlusion::GetSampledScoreInfo(info), cases[i].marks) << i;
  }
  // Raw scores shorter than the marks: the gap has no score of its own and
  // stays. The dropped score still sits behind the list's end, where a read
  // past it would find a fill.
  std::vector<float> raw{0.9f, 0.9f};
  raw.reserve(3);
  raw.push_back(0.9f);
  raw.pop_back();
  std::vector<float> marks{10, 10, 0};
  marks.push_back(10);
  Occlusion::FilterList(raw, marks);
  EXPECT_EQ(marks, (std::vector<float>{10, 10, 0, 10}));
}

// On a failure the partly filled or empty info is returned without a message; callers find out
// through their checks on the number of samples.
SampledModuleInfo RunClassicFrontEnd(const std::vector<cv::Mat>& frames) {
  auto manager = std::make_shared<ModuleManager>(ModelInfo());
  FrontendImpl frontend(CreateDispatcherConfig({kMotion, kShake}), manager);
  frontend.Reset();
  const int last = static_cast<int>(frames.size()) - 1;
  SampledModuleInfo info;
  if (frontend.SetInferArea({0, last}, {0, last}, 1) != 0) return info;
  for (int f = 0; f <= last; ++f) {
    if (frontend.Run(FrameItem{f, frames[f]}) != 0) return info;
  }
  frontend.GetSampledInfo(info);
  return info;
}

// A camera pan over a photograph against the same photograph held by a
// shaking hand, both cut by ffmpeg from skimage's astronaut.
TEST(FrontendWithRegistry, PanOverAPhotographAgainstAShakyClip) {
  vxa_test::ScratchDir dir("modules-clips");
  const std::string oracle = std::string(VEYRA_PYTHON) + " " + VEYRA_SOURCE_DIR +
                             "/deps/vxr/vxa/src/application/dynamic_ae/test/cvflow_oracle.py " + dir.path();
  // The script has to finish first, because the photograph read below comes from the scratch
  // directory it is given.
  ASSERT_EQ(std::system(oracle.c_str()), 0);
  const std::string photo = "-loop 1 -i " + dir.file("astronaut.png");
  // The crop window moves 3 pixels per frame, 87 over the clip. At the flow's scale of 224 / 320 =
  // 0.7 that is 2.1 pixels per pair.
  const auto pan = FfmpegFrames(photo, 320, 180, 30, "crop=320:180:x=3*n:y=160");
  // The window rests at (90, 160) for frames 0 to 7, then swings by at most 10 pixels sideways and
  // 5 up or down. The commas inside if() are escaped, since ffmpeg would otherwise take them as
  // the start of the next filter.
  const auto shaky = FfmpegFrames(photo, 320, 180, 30, "crop=320:180:x=90+if(lt(n\\,8)\\,0\\,6*sin(2.7*n)+4*sin(1.3*n)):y=160+if(lt(n\\,8)\\,0\\,5*sin(3.1*n))");
  ASSERT_EQ(pan.size(), 30u);
  ASSERT_EQ(shaky.size(), 30u);
  const SampledModuleInfo pan_info = RunClassicFrontEnd(pan);
  const SampledModuleInfo shaky_info = RunClassicFrontEnd(shaky);
  ASSERT_EQ(pan_info.shake.scores.size(), 29u);
  ASSERT_EQ(shaky_info.shake.scores.size(), 29u);
  auto count_shaky = [](const SampledModuleInfo& info) {
    int n = 0;
    for (float s : info.shake.scores) n += (cvflow::ShakeScoreToWord(s) >> 16) == 0;
    return n;
  };
  EXPECT_EQ(count_shaky(pan_info), 0);
  EXPECT_GT(count_shaky(shaky_info), 5);
  for (float s : pan_info.motion.scores) EXPECT_EQ(s, 10.f);
  // Still at first: the first flows of the shaky clip are no motion.
  EXPECT_EQ(shaky_info.motion.scores.front(), 0.f);
  // The last pair falls in the swinging part, so the shaking hand counts as motion there; the
  // motion score alone does not tell a shake from a pan.
  EXPECT_EQ(shaky_info.motion.scores.back(), 10.f);
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
