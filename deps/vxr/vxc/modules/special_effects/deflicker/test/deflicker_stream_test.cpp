// The stream protocol of the CPU deflicker: which frame comes out of which
// call, what it was merged with, and the end of every stream.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "mtl/metal.h"
#include "oracle_run.h"
#include "special_effects/deflicker/deflicker.h"
#include "special_effects/deflicker/deflicker_cpu.h"

namespace {

// Frames whose one-eighth flow lumas (16 x 12) are large enough for the
// dense flow of the predictions, so that modes 1 and 2 predict and merge as
// on a camera's frames. The wide modes, which predict nothing, are checked
// on small frames against their numpy model.
constexpr int kW = 256, kH = 192;
constexpr int kWideW = 32, kWideH = 24;

vxc::DeflickerParams Params(int fps, int w = kW, int h = kH) {
  vxc::DeflickerParams p;
  p.width = w;
  p.height = h;
  p.flow_inference_w = w / 2;
  p.flow_inference_h = h / 2;
  p.fps = fps;
  return p;
}

// Flat frame i: every byte 20 + 25 i, so a delivered frame names itself.
cv::Mat Frame(int i) { return cv::Mat(kH * 3 / 2, kW, CV_8UC1, cv::Scalar(20 + 25 * i)); }

vxc::DeflickerFlowFn UniformFlow(float dx) {
  return [dx](const cv::Mat& a, const cv::Mat&, cv::Mat& flow) {
    flow.create(a.size(), CV_32FC2);
    flow.setTo(cv::Scalar(dx, 0.f));
    return vxc::aError(vxc::kOk, "", "vxc");
  };
}

struct StreamRun {
  std::vector<int> codes;   // every result, input calls then drain calls
  std::vector<int> values;  // the byte at (0, 0) of each delivered frame
  bool ended = false;
};

// Feeds n frames, then drains until -21 (at most 3 n + 4 drain calls).
StreamRun Stream(vxc::DeflickerBase& d, int n) {
  StreamRun r;
  cv::Mat dst;
  for (int i = 0; i < n; ++i) {
    const vxc::aError e = d.Deflick(Frame(i), dst);
    r.codes.push_back(e.code_);
    if (e.code_ == vxc::kOk) r.values.push_back(dst.at<uchar>(0, 0));
  }
  for (int k = 0; k < 3 * n + 4; ++k) {
    const vxc::aError e = d.Deflick(cv::Mat(), dst);
    r.codes.push_back(e.code_);
    if (e.code_ == vxc::kOk) r.values.push_back(dst.at<uchar>(0, 0));
    if (e.code_ == vxc::kEof) {
      r.ended = true;
      break;
    }
  }
  return r;
}

struct Mode {
  const char* name;
  int fps;
  int set_mode;  // -1: the mode the frame rate chooses
  int delay;     // -20 answers of a long stream
};
const Mode kModes[] = {{"mode0", 30, 0, 1}, {"mode1", 200, -1, 3}, {"mode2", 30, -1, 4},
                       {"mode3", 25, -1, 2}, {"mode4", 48, -1, 4}};

TEST(DeflickerStream, EveryStreamFrom1To8FramesComesOutWholeInOrder) {
  for (const Mode& m : kModes) {
    vxc::DeflickerParams p = Params(m.fps);
    if (m.name == std::string("mode4")) p.Deflicker_mode = 4;
    vxc::DeflickerCpu d(p);
    ASSERT_EQ(vxc::kOk, d.Init().code_);
    if (m.set_mode >= 0) d.params_.Deflicker_mode = m.set_mode;
    // Motion far beyond motion_max: every neighbour weight is 0, so each
    // delivered frame is exactly the frame it stands for.
    d.flow_estimator_ = UniformFlow(30.f);
    for (int n = 1; n <= 8; ++n) {
      const StreamRun r = Stream(d, n);  // the same object, stream after stream
      std::vector<int> want;
      for (int i = 0; i < n; ++i) want.push_back(20 + 25 * i);
      EXPECT_TRUE(r.ended) << m.name << " n=" << n;
      EXPECT_EQ(want, r.values) << m.name << " n=" << n;
      int eagain = 0;
      for (int i = 0; i < n; ++i) eagain += r.codes[i] == vxc::kEagain;
      if (n > m.delay) EXPECT_EQ(m.delay, eagain) << m.name << " n=" << n;
      for (int c : r.codes) EXPECT_TRUE(c == 0 || c == vxc::kEagain || c == vxc::kEof) << m.name << " " << c;
    }
  }
}

TEST(DeflickerStream, NeighboursOfEachDeliveredFrame) {
  // Zero motion: every neighbour has weight 1 and the output is the rounded
  // mean of the frame and the neighbours the mode merges it with.
  const struct { const char* name; int fps; int set_mode; } modes[] = {{"mode0", 30, 0}, {"mode1", 200, -1}, {"mode2", 30, -1}};
  const int n = 7;
  for (const auto& m : modes) {
    vxc::DeflickerCpu d(Params(m.fps));
    ASSERT_EQ(vxc::kOk, d.Init().code_);
    if (m.set_mode >= 0) d.params_.Deflicker_mode = m.set_mode;
    d.flow_estimator_ = UniformFlow(0.f);
    const StreamRun r = Stream(d, n);
    ASSERT_EQ(static_cast<size_t>(n), r.values.size()) << m.name;
    for (int k = 0; k < n; ++k) {
      std::vector<int> frames = {k};
      if (m.fps == 200) {
        frames.push_back(k + 1 < n ? k + 1 : k - 1);
      } else {
        if (k > 0) frames.push_back(k - 1);
        if (k + 1 < n) frames.push_back(k + 1);
      }
      double sum = 0;
      for (int f : frames) sum += 20 + 25 * f;
      EXPECT_NEAR(sum / frames.size(), r.values[k], 0.5) << m.name << " frame " << k;
    }
  }
}

// Modes 3 and 4 against a numpy model of their windows: random frames
// under a zero flow, so that every merge is the rounded per-byte mean of
// the frames it takes and a wrong neighbour, a missing merge with the
// previous result or a wrong drain partner shows as a difference of tens.
TEST(DeflickerStream, WideModesMergeTheFramesOfTheirWindows) {
  const struct {
    int fps, caller_mode, n_half, frames;
  } cases[] = {{25, 2, 2, 7}, {25, 2, 2, 10}, {48, 4, 4, 13}, {48, 4, 4, 6}, {25, 2, 2, 3}};
  int seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE("N=" + std::to_string(c.n_half) + " frames=" + std::to_string(c.frames));
    const nlohmann::json oracle = deflicker_test::RunOracle(
        "deflicker_wide_oracle.py", std::to_string(c.n_half) + " " + std::to_string(c.frames) + " " +
                                        std::to_string(kWideW) + " " + std::to_string(kWideH) + " " + std::to_string(seed++));
    ASSERT_FALSE(oracle.is_discarded()) << "the numpy model did not run";

    vxc::DeflickerParams p = Params(c.fps, kWideW, kWideH);
    p.Deflicker_mode = c.caller_mode;
    vxc::DeflickerCpu d(p);
    ASSERT_EQ(vxc::kOk, d.Init().code_);
    ASSERT_EQ(c.n_half, d.n_intv_);
    // The flow is asked from each frame's reduced luma: the previous result
    // must come with the luma of the result itself.
    std::vector<cv::Mat> flow_refs;
    d.flow_estimator_ = [&flow_refs](const cv::Mat& a, const cv::Mat& b, cv::Mat& flow) {
      flow_refs.push_back(b.clone());
      flow = cv::Mat::zeros(a.size(), CV_32FC2);
      return vxc::aError(vxc::kOk, "", "vxc");
    };
    auto to_mat = [](const nlohmann::json& bytes) {
      const std::vector<uchar> v = bytes.get<std::vector<uchar>>();
      return cv::Mat(kWideH * 3 / 2, kWideW, CV_8UC1, const_cast<uchar*>(v.data())).clone();
    };
    std::vector<int> codes;
    std::vector<cv::Mat> outs;
    cv::Mat dst;
    for (const auto& f : oracle["frames"]) {
      codes.push_back(d.Deflick(to_mat(f), dst).code_);
      if (codes.back() == vxc::kOk) outs.push_back(dst.clone());
    }
    for (int k = 0; k < 3 * c.frames + 4; ++k) {
      codes.push_back(d.Deflick(cv::Mat(), dst).code_);
      if (codes.back() == vxc::kOk) outs.push_back(dst.clone());
      if (codes.back() == vxc::kEof) break;
    }
    EXPECT_EQ(oracle["codes"].get<std::vector<int>>(), codes);
    ASSERT_EQ(oracle["outputs"].size(), outs.size());
    for (size_t i = 0; i < outs.size(); ++i) {
      ASSERT_EQ(kWideH * 3 / 2, outs[i].rows);
      // The weights are 1 up to float rounding: a half may round either way.
      EXPECT_LE(cv::norm(outs[i], to_mat(oracle["outputs"][i]), cv::NORM_INF), 1) << "output " << i;
    }
    // Each neighbour's luma is that of an input frame or, for the previous
    // result, of the result as delivered (not as it was before its merge).
    std::vector<cv::Mat> lumas;
    auto add_luma = [&lumas](const cv::Mat& yuv) {
      cv::Mat luma;
      cv::resize(yuv.rowRange(0, kWideH), luma, cv::Size(kWideW / 2, kWideH / 2), 0, 0, cv::INTER_AREA);
      lumas.push_back(luma);
    };
    for (const auto& f : oracle["frames"]) add_luma(to_mat(f));
    for (const cv::Mat& o : outs) add_luma(o);
    for (size_t i = 0; i < flow_refs.size(); ++i) {
      bool known = false;
      for (const cv::Mat& l : lumas) known = known || cv::norm(flow_refs[i], l, cv::NORM_INF) == 0;
      EXPECT_TRUE(known) << "flow call " << i;
    }
    EXPECT_TRUE(d.prev_out_frame_.yuv.empty());
  }
}

// A camera that shakes over a textured scene, without flicker: frame k is
// a crop of one scene at a column of its own, and the flow of every
// alignment is the shift that OpenCV's phase correlation finds between the
// two lumas it is given. Aligned by the true shift, every neighbour, the
// previous result among them, matches the frame, so each delivered frame
// is the frame itself away from the borders. The previous result is
// aligned by the shift between it and the new window's result: measured on
// any other luma, it lands beside the frame and blurs it.
TEST(DeflickerStream, WideModesAlignThePreviousResultByTheShiftOfTheNewResult) {
  constexpr int W = 128, H = 96, kMargin = 24;
  // Columns of the crops, multiples of 4 so that the chroma moves by whole
  // samples and the flow (at half size) by whole elements.
  const int cols[] = {0, 12, 4, 16, 8, 0, 12, 16, 4, 8, 16, 0, 12};
  const int max_col = 16;
  cv::Mat scene_y(H, W + max_col, CV_32F), scene_u(H / 2, (W + max_col) / 2, CV_32F), scene_v;
  cv::RNG rng(7);
  rng.fill(scene_y, cv::RNG::UNIFORM, 0, 255);
  rng.fill(scene_u, cv::RNG::UNIFORM, 0, 255);
  scene_v = 255.f - scene_u;
  for (cv::Mat* m : {&scene_y, &scene_u, &scene_v}) {
    cv::GaussianBlur(*m, *m, cv::Size(), m == &scene_y ? 2.0 : 1.5);
    cv::normalize(*m, *m, 10, 245, cv::NORM_MINMAX);
    m->convertTo(*m, CV_8U);
  }
  auto frame = [&](int k) {
    cv::Mat yuv(H * 3 / 2, W, CV_8UC1);
    scene_y.colRange(cols[k], cols[k] + W).copyTo(yuv.rowRange(0, H));
    // Planar 4:2:0: the U plane fills the next H/4 rows, then V.
    cv::Mat u = yuv.rowRange(H, H + H / 4).reshape(1, H / 2), v = yuv.rowRange(H + H / 4, H * 3 / 2).reshape(1, H / 2);
    scene_u.colRange(cols[k] / 2, cols[k] / 2 + W / 2).copyTo(u);
    scene_v.colRange(cols[k] / 2, cols[k] / 2 + W / 2).copyTo(v);
    return yuv;
  };
  const struct { int fps, caller_mode, n_half, frames; } cases[] = {{25, 2, 2, 9}, {48, 4, 4, 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE("N=" + std::to_string(c.n_half));
    vxc::DeflickerParams p = Params(c.fps, W, H);
    p.Deflicker_mode = c.caller_mode;
    vxc::DeflickerCpu d(p);
    ASSERT_EQ(vxc::kOk, d.Init().code_);
    ASSERT_EQ(c.n_half, d.n_intv_);
    d.params_.enable_motion = false;
    d.flow_estimator_ = [](const cv::Mat& a, const cv::Mat& b, cv::Mat& flow) {
      cv::Mat fa, fb, window;
      a.convertTo(fa, CV_32F);
      b.convertTo(fb, CV_32F);
      cv::createHanningWindow(window, a.size(), CV_32F);
      const cv::Point2d shift = cv::phaseCorrelate(fa, fb, window);
      flow.create(a.size(), CV_32FC2);
      flow.setTo(cv::Scalar(std::round(shift.x), std::round(shift.y)));
      return vxc::aError(vxc::kOk, "", "vxc");
    };
    std::vector<cv::Mat> outs;
    cv::Mat dst;
    for (int k = 0; k < c.frames; ++k)
      if (d.Deflick(frame(k), dst).code_ == vxc::kOk) outs.push_back(dst.clone());
    while (d.Deflick(cv::Mat(), dst).code_ == vxc::kOk) outs.push_back(dst.clone());
    ASSERT_EQ(static_cast<size_t>(c.frames), outs.size());
    for (int k = 0; k < c.frames; ++k) {
      const cv::Mat want = frame(k);
      const cv::Rect y_inner(kMargin, 0, W - 2 * kMargin, H);
      EXPECT_EQ(0, cv::norm(outs[k].rowRange(0, H)(y_inner), want.rowRange(0, H)(y_inner), cv::NORM_INF))
          << "luma of frame " << k;
      const cv::Rect uv_inner(kMargin / 2, 0, W / 2 - kMargin, H);
      const cv::Mat got_uv = outs[k].rowRange(H, H * 3 / 2).reshape(1, H), want_uv = want.rowRange(H, H * 3 / 2).reshape(1, H);
      EXPECT_EQ(0, cv::norm(got_uv(uv_inner), want_uv(uv_inner), cv::NORM_INF)) << "chroma of frame " << k;
    }
  }
}

TEST(DeflickerStream, ModeComesFromTheFrameRate) {
  const struct { int fps, caller_mode, mode, intv; } cases[] = {
      {30, 2, 2, 2}, {60, 2, 2, 2}, {0, 2, 2, 2}, {-1, 2, 2, 2}, {200, 2, 1, 2}, {24, 2, 3, 2},
      {120, 2, 3, 2}, {48, 2, 4, 2}, {240, 2, 4, 2}, {30, 4, 2, 4}, {25, 3, 3, 2}, {25, 0, 3, 2},
      {50, 2, 3, 2},  {100, 2, 3, 2}, {51, 2, 2, 2}};
  for (const auto& c : cases) {
    vxc::DeflickerParams p = Params(c.fps);
    p.Deflicker_mode = c.caller_mode;
    vxc::DeflickerCpu d(p);
    EXPECT_EQ(c.mode, d.params_.Deflicker_mode) << c.fps;
    EXPECT_EQ(c.intv, d.n_intv_) << c.fps;
  }
  vxc::DeflickerParams p = Params(30);
  p.width = 1920;
  p.flow_inference_w = 960;
  EXPECT_EQ(2, vxc::DeflickerCpu(p).scale_x_);
  p.width = 1921;
  vxc::DeflickerCpu odd(p);
  EXPECT_EQ(3, odd.scale_x_);
  EXPECT_EQ(120, odd.flow_w8_);
  // The same ceilings down the frame: 1080 over 544 rows is 2, 1089 is 3;
  // 544 rows give 68 eighths.
  p.height = 1080;
  p.flow_inference_h = 544;
  EXPECT_EQ(2, vxc::DeflickerCpu(p).scale_y_);
  p.height = 1089;
  EXPECT_EQ(3, vxc::DeflickerCpu(p).scale_y_);
  EXPECT_EQ(68, vxc::DeflickerCpu(p).flow_h8_);
  // A flow size of 0 is Init's to refuse; the constructor divides by
  // nothing.
  p.flow_inference_h = 0;
  vxc::DeflickerCpu no_rows(p);
  EXPECT_EQ(0, no_rows.scale_y_);
  EXPECT_EQ(vxc::kInvalidParam, no_rows.Init().code_);
  EXPECT_EQ(vxc::kInvalidParam, odd.Init().code_);
  EXPECT_TRUE(odd.aligned0_.yuv.empty());
  // A mode outside 0..4 is refused by the dispatcher.
  odd.params_.Deflicker_mode = 7;
  cv::Mat dst;
  EXPECT_EQ(vxc::kInvalidParam, odd.Deflick(Frame(0), dst).code_);
  odd.params_.Deflicker_mode = -1;
  EXPECT_EQ(vxc::kInvalidParam, odd.Deflick(Frame(0), dst).code_);
}

TEST(DeflickerStream, WideModesReturnTheCallersFormat) {
  vxc::DeflickerCpu d(Params(25));
  ASSERT_EQ(vxc::kOk, d.Init().code_);
  d.pixel_format_ = vxc::ePixelFormat(2);  // BGR24
  d.flow_estimator_ = UniformFlow(0.f);
  cv::Mat bgr(kH, kW, CV_8UC3, cv::Scalar(40, 90, 160)), dst;
  int outputs = 0;
  for (int i = 0; i < 6; ++i)
    if (d.Deflick(bgr, dst).code_ == vxc::kOk) {
      ++outputs;
      EXPECT_EQ(CV_8UC3, dst.type());
      EXPECT_EQ(kH, dst.rows);
      EXPECT_LE(cv::norm(dst, bgr, cv::NORM_INF), 3);
    }
  while (d.Deflick(cv::Mat(), dst).code_ == vxc::kOk) {
    ++outputs;
    EXPECT_EQ(CV_8UC3, dst.type());
  }
  EXPECT_EQ(6, outputs);
  // A frame of the wrong size is refused and not counted.
  EXPECT_EQ(vxc::kInvalidParam, d.Deflick(cv::Mat(kH, kW + 2, CV_8UC3, cv::Scalar(1)), dst).code_);
  EXPECT_EQ(0, d.in_seq_);
}

// Frames large enough for the optical flow of the predictions (one-eighth
// lumas of 16 x 12). Flat frames have no motion: the prediction of a frame
// from an earlier one is that frame's level with weight 1, so the luma the
// alignment sees is the mean of the frame and the frames predicting it.
TEST(DeflickerStream, AlignmentSeesEachFramesLumaWithItsPredictions) {
  constexpr int W = 256, H = 192, n = 7;
  auto level = [](int i) { return 20 + 30 * i; };
  // One luma: the frames whose mean it is.
  using Luma = std::vector<int>;
  using Pair = std::pair<Luma, Luma>;  // (the frame's luma, the neighbour's)
  const struct {
    const char* name;
    int fps, set_mode;
    std::vector<Pair> flow_calls;
  } cases[] = {
      // Mode 0: frame k-1 with k-2 and k; no predictions.
      {"mode0", 30, 0,
       {{{0}, {1}}, {{1}, {0}}, {{1}, {2}}, {{2}, {1}}, {{2}, {3}}, {{3}, {2}}, {{3}, {4}},
        {{4}, {3}}, {{4}, {5}}, {{5}, {4}}, {{5}, {6}}, {{6}, {5}}}},
      // Mode 1: frame i is predicted from i-1 once i+1 has come in; frame k-3
      // merged with k-2, the last frame with the one before it.
      {"mode1", 200, -1,
       {{{0}, {1, 0}}, {{1, 0}, {2, 1}}, {{2, 1}, {3, 2}}, {{3, 2}, {4, 3}}, {{4, 3}, {5, 4}},
        {{5, 4}, {6}}, {{6}, {5, 4}}}},
      // Mode 2: frame i is predicted from i-2 once i+1 has come in and from
      // i-1 once i+2 has; frame k-4 merged with k-5 and k-3.
      {"mode2", 30, -1,
       {{{0}, {1, 0}}, {{1, 0}, {0}}, {{1, 0}, {2, 1, 0}}, {{2, 1, 0}, {1, 0}}, {{2, 1, 0}, {3, 2, 1}},
        {{3, 2, 1}, {2, 1, 0}}, {{3, 2, 1}, {4, 3, 2}}, {{4, 3, 2}, {3, 2, 1}}, {{4, 3, 2}, {5, 3}},
        {{5, 3}, {4, 3, 2}}, {{5, 3}, {6}}, {{6}, {5, 3}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vxc::DeflickerParams p;
    p.width = W;
    p.height = H;
    p.flow_inference_w = W / 2;
    p.flow_inference_h = H / 2;
    p.fps = c.fps;
    vxc::DeflickerCpu d(p);
    ASSERT_EQ(vxc::kOk, d.Init().code_);
    if (c.set_mode >= 0) d.params_.Deflicker_mode = c.set_mode;
    // Variance weights in the merge: the only flow asked for is the alignment's.
    d.params_.enable_motion = false;
    std::vector<std::pair<int, int>> seen;
    bool flat = true;
    d.flow_estimator_ = [&](const cv::Mat& a, const cv::Mat& b, cv::Mat& flow) {
      double lo, hi, lo2, hi2;
      cv::minMaxLoc(a, &lo, &hi);
      cv::minMaxLoc(b, &lo2, &hi2);
      flat = flat && lo == hi && lo2 == hi2;
      seen.emplace_back(static_cast<int>(lo), static_cast<int>(lo2));
      flow = cv::Mat::zeros(a.size(), CV_32FC2);
      return vxc::aError(vxc::kOk, "", "vxc");
    };
    cv::Mat dst;
    int delivered = 0;
    for (int i = 0; i < n; ++i)
      delivered += d.Deflick(cv::Mat(H * 3 / 2, W, CV_8UC1, cv::Scalar(level(i))), dst).code_ == vxc::kOk;
    while (d.Deflick(cv::Mat(), dst).code_ == vxc::kOk) ++delivered;
    EXPECT_EQ(n, delivered);
    EXPECT_TRUE(flat);
    auto mean = [&](const Luma& frames) {
      int sum = 0;
      for (int f : frames) sum += level(f);
      return sum / static_cast<int>(frames.size());  // the levels are chosen so that it is exact
    };
    std::vector<std::pair<int, int>> want;
    for (const Pair& call : c.flow_calls) want.emplace_back(mean(call.first), mean(call.second));
    EXPECT_EQ(want, seen);
  }
}

// A panning, flickering scene: the luma each frame brings to its alignment
// is its own luma merged with its predictions, as OpenCV's dense flow and
// remap and the numpy model of the interpolation maps make them. Mode 1:
// frame 1 predicted from frame 0 half of the way to frame 2; mode 2: frame
// 1 from frame 0 a third of the way to frame 3, frame 2 from frame 0 two
// thirds of the way and from frame 1 a third of the way to frame 4.
TEST(DeflickerStream, PredictionsOfAPanningSceneFollowOpenCvsFlowAndRemap) {
  const struct {
    const char* name;
    int fps, mode;
    // flow call and side (0: the frame's luma, 1: the neighbour's) that
    // carries each predicted frame's luma
    std::vector<std::pair<int, std::pair<int, int>>> carriers;
  } cases[] = {{"mode1", 200, 1, {{1, {0, 1}}}}, {"mode2", 30, 2, {{1, {0, 1}}, {2, {2, 1}}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json oracle = deflicker_test::RunOracle(
        "deflicker_prediction_oracle.py", std::to_string(c.mode) + " " + std::to_string(kW) + " " + std::to_string(kH) + " 3");
    ASSERT_FALSE(oracle.is_discarded()) << "the model did not run";
    vxc::DeflickerCpu d(Params(c.fps));
    ASSERT_EQ(vxc::kOk, d.Init().code_);
    ASSERT_EQ(c.mode, d.params_.Deflicker_mode);
    d.params_.enable_motion = false;  // the alignment's flow calls only
    std::vector<std::pair<cv::Mat, cv::Mat>> calls;
    d.flow_estimator_ = [&calls](const cv::Mat& a, const cv::Mat& b, cv::Mat& flow) {
      calls.emplace_back(a.clone(), b.clone());
      flow = cv::Mat::zeros(a.size(), CV_32FC2);
      return vxc::aError(vxc::kOk, "", "vxc");
    };
    const cv::Size small(kW / 2, kH / 2);
    auto plane = [](const nlohmann::json& bytes, int rows, int cols) {
      const std::vector<uchar> v = bytes.get<std::vector<uchar>>();
      return cv::Mat(rows, cols, CV_8UC1, const_cast<uchar*>(v.data())).clone();
    };
    cv::Mat dst;
    int delivered = 0;
    for (const auto& f : oracle["frames"]) {
      cv::Mat yuv(kH * 3 / 2, kW, CV_8UC1, cv::Scalar(128));
      plane(f, kH, kW).copyTo(yuv.rowRange(0, kH));
      delivered += d.Deflick(yuv, dst).code_ == vxc::kOk;
    }
    while (d.Deflick(cv::Mat(), dst).code_ == vxc::kOk) ++delivered;
    EXPECT_EQ(static_cast<int>(oracle["frames"].size()), delivered);
    for (const auto& [frame, where] : c.carriers) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      ASSERT_LT(static_cast<size_t>(where.first), calls.size());
      const cv::Mat got = where.second == 0 ? calls[where.first].first : calls[where.first].second;
      const cv::Mat want = plane(oracle["merged"][std::to_string(frame)], small.height, small.width);
      const cv::Mat own = plane(oracle["small"][std::to_string(frame)], small.height, small.width);
      ASSERT_EQ(want.size(), got.size());
      // The predictions carry the other frames' gains: without them the
      // luma would be the frame's own, tens of levels away.
      EXPECT_GT(cv::norm(want, own, cv::NORM_INF), 15);
      cv::Mat diff;
      cv::absdiff(got, want, diff);
      EXPECT_LE(cv::norm(diff, cv::NORM_INF), 1);
      EXPECT_LE(cv::countNonZero(diff), small.area() / 100);
    }
  }
}

// Modes 0 to 2 hand back planar 4:2:0 whatever the caller's format; modes 3
// and 4 convert back to it. Both hold while draining.
TEST(DeflickerStream, EachModeDeliversItsFormatAlsoWhileDraining) {
  const struct { const char* name; int fps, set_mode; bool callers_format; } modes[] = {
      {"mode0", 30, 0, false}, {"mode1", 200, -1, false}, {"mode2", 30, -1, false},
      {"mode3", 25, -1, true}, {"mode4", 48, -1, true}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    vxc::DeflickerParams p = Params(m.fps);
    if (m.fps == 48) p.Deflicker_mode = 4;
    vxc::DeflickerCpu d(p);
    ASSERT_EQ(vxc::kOk, d.Init().code_);
    if (m.set_mode >= 0) d.params_.Deflicker_mode = m.set_mode;
    d.pixel_format_ = vxc::ePixelFormat(2);  // BGR24
    d.flow_estimator_ = UniformFlow(0.f);
    const cv::Mat bgr(kH, kW, CV_8UC3, cv::Scalar(40, 90, 160));
    cv::Mat dst;
    int from_input = 0, from_drain = 0;
    auto check = [&]() {
      if (m.callers_format) {
        EXPECT_EQ(CV_8UC3, dst.type());
        EXPECT_EQ(kH, dst.rows);
        EXPECT_LE(cv::norm(dst, bgr, cv::NORM_INF), 3);
      } else {
        EXPECT_EQ(CV_8UC1, dst.type());
        EXPECT_EQ(kH * 3 / 2, dst.rows);
      }
    };
    for (int i = 0; i < 8; ++i)
      if (d.Deflick(bgr, dst).code_ == vxc::kOk) {
        ++from_input;
        check();
      }
    while (d.Deflick(cv::Mat(), dst).code_ == vxc::kOk) {
      ++from_drain;
      check();
    }
    EXPECT_GT(from_input, 0);
    EXPECT_GT(from_drain, 0);
    EXPECT_EQ(8, from_input + from_drain);
  }
}

// A drain call whose output conversion fails delivers nothing and owes the
// same frame afterwards: nothing is counted or removed.
TEST(DeflickerStream, WideModesKeepTheOwedFrameWhenTheOutputConversionFails) {
  vxc::DeflickerCpu d(Params(25));  // mode 3, N = 2
  ASSERT_EQ(vxc::kOk, d.Init().code_);
  d.flow_estimator_ = UniformFlow(30.f);  // no neighbour takes part
  cv::Mat dst;
  for (int i = 0; i < 7; ++i) d.Deflick(Frame(i), dst);
  ASSERT_EQ(5, d.out_seq_);
  const size_t history = d.src_images_.size();
  d.pixel_format_ = vxc::ePixelFormat(8);  // NV12: no conversion from planar 4:2:0
  const vxc::aError failed = d.Deflick(cv::Mat(), dst);
  EXPECT_EQ(vxc::kUnsupport, failed.code_);
  EXPECT_EQ(5, d.out_seq_);
  EXPECT_EQ(history, d.src_images_.size());
  EXPECT_EQ(history, d.gray_history_.size());
  d.pixel_format_ = vxc::ePixelFormat(6);
  ASSERT_EQ(vxc::kOk, d.Deflick(cv::Mat(), dst).code_);
  EXPECT_EQ(20 + 25 * 5, dst.at<uchar>(0, 0));
  ASSERT_EQ(vxc::kOk, d.Deflick(cv::Mat(), dst).code_);
  EXPECT_EQ(20 + 25 * 6, dst.at<uchar>(0, 0));
  EXPECT_EQ(vxc::kEof, d.Deflick(cv::Mat(), dst).code_);
}

TEST(DeflickerFacade, OpensOnceAndRefusesCallsBeforeOpening) {
  vxc::Deflicker f;
  cv::Mat dst(2, 2, CV_8UC1, cv::Scalar(9));
  const vxc::aError closed = f.Deflick(Frame(0), dst);
  EXPECT_EQ(vxc::kUninited, closed.code_);
  EXPECT_EQ("!impl_", closed.message_);
  EXPECT_EQ(9, dst.at<uchar>(0, 0));
  f.SetPanoMode(true);
  f.ResetProgress();
  const vxc::aError simd = f.Open(vxc::eComputeType(2), Params(30));
  EXPECT_EQ(vxc::kUninited, simd.code_);
  EXPECT_EQ("", simd.message_);
  ASSERT_EQ(vxc::kOk, f.Open(vxc::eComputeType::CPU, Params(30)).code_);
  const vxc::aError again = f.Open(vxc::eComputeType::CPU, Params(30));
  EXPECT_EQ(-12, again.code_);
  EXPECT_EQ("impl_ != nullptr", again.message_);
  EXPECT_TRUE(vxc::Deflicker::IsComputeTypeSupport(vxc::eComputeType::CPU));
  // Without a flow callback the frames still come out, unmerged.
  std::vector<int> got;
  for (int i = 0; i < 6; ++i)
    if (f.Deflick(Frame(i), dst).code_ == vxc::kOk) got.push_back(dst.at<uchar>(0, 0));
  while (f.Deflick(cv::Mat(), dst).code_ == vxc::kOk) got.push_back(dst.at<uchar>(0, 0));
  EXPECT_EQ((std::vector<int>{20, 45, 70, 95, 120, 145}), got);
}


// Without a device the Metal implementation's Init fails, the CPU one's
// does not: each type opens its own implementation, and one whose Init
// failed is kept, so the next Open is refused.
TEST(DeflickerFacade, EachTypeOpensItsOwnImplementationAndAFailedOneStays) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        mtl::hooks().no_device = true;
        vxc::Deflicker cpu;
        const bool cpu_opens = cpu.Open(vxc::eComputeType::CPU, Params(30)).code_ == vxc::kOk;
        vxc::Deflicker metal;
        const vxc::aError e = metal.Open(vxc::eComputeType::METAL, Params(30));
        const bool metal_refused = e.code_ == vxc::kMetalError && e.message_ == "!ctx_";
        const bool kept = metal.Open(vxc::eComputeType::CPU, Params(30)).code_ == -12;
        std::_Exit((cpu_opens ? 0 : 1) | (metal_refused ? 0 : 2) | (kept ? 0 : 4));
      },
      testing::ExitedWithCode(0), "");
}

// An allocation that fails while the implementation is made becomes Open's
// error: with the address space capped just above what the process holds,
// the two reference frames of the largest size taken cannot be allocated.
// 0 when Open of the largest frames returns the allocation's failure.
int OpenUnderACappedAddressSpace() {
  long kb = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) kb = std::atol(line.c_str() + 7);
  rlimit cap;
  cap.rlim_cur = cap.rlim_max = static_cast<rlim_t>(kb + 96 * 1024) * 1024;
  if (kb == 0 || setrlimit(RLIMIT_AS, &cap) != 0) return 8;
  vxc::Deflicker f;
  const vxc::aError e = f.Open(vxc::eComputeType::CPU, Params(30, 16384, 8192));
  return e.code_ == vxc::kException && !e.message_.empty() ? 0 : 1;
}

TEST(DeflickerFacade, AnAllocationThatFailsInOpenIsItsError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(OpenUnderACappedAddressSpace()), testing::ExitedWithCode(0), "");
}

// The panorama switch replaces the divisor of the strong-motion level that
// Open was given: 40 for a panorama, 10 otherwise. A uniform flow of one
// pixel is a level of 20 before the division, which gives the moving
// neighbours three quarters of their weight under 10 and all of it under 40.
TEST(DeflickerFacade, PanoModeReplacesTheMotionDivisorOpenWasGiven) {
  auto run = [](float norm, int pano) {
    vxc::DeflickerParams p = Params(30);
    p.motion_max = 2.0f;  // a one-pixel motion keeps part of its weight
    p.motion_norm = norm;
    vxc::Deflicker f;
    EXPECT_EQ(vxc::kOk, f.Open(vxc::eComputeType::CPU, p).code_);
    f.SetAIFlowCallback(UniformFlow(1.f));
    if (pano >= 0) f.SetPanoMode(pano == 1);
    std::vector<cv::Mat> out;
    cv::Mat dst;
    for (int i = 0; i < 5; ++i)
      if (f.Deflick(Frame(i), dst).code_ == vxc::kOk) out.push_back(dst.clone());
    while (f.Deflick(cv::Mat(), dst).code_ == vxc::kOk) out.push_back(dst.clone());
    return out;
  };
  auto same = [](const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].size() != b[i].size() || cv::norm(a[i], b[i], cv::NORM_INF) != 0) return false;
    return true;
  };
  const std::vector<cv::Mat> by10 = run(10.f, -1), by40 = run(40.f, -1);
  ASSERT_EQ(5u, by10.size());
  ASSERT_FALSE(same(by10, by40)) << "the divisor must matter for this motion";
  EXPECT_TRUE(same(by40, run(10.f, 1)));
  EXPECT_TRUE(same(by10, run(40.f, 0)));
}

TEST(DeflickerFacade, MetalIsSupportedOnlyWhereTheDeviceProbeFindsOne) {
  // The probe's answer is kept for the life of the process: ask it in a
  // fresh one, on a machine without a Metal device.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        mtl::hooks().no_device = true;
        const bool metal = vxc::Deflicker::IsComputeTypeSupport(vxc::eComputeType::METAL);
        const bool cpu = vxc::Deflicker::IsComputeTypeSupport(vxc::eComputeType::CPU);
        std::_Exit(!metal && cpu ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_FALSE(vxc::Deflicker::IsComputeTypeSupport(vxc::eComputeType(2)));
  EXPECT_FALSE(vxc::Deflicker::IsComputeTypeSupport(vxc::eComputeType(7)));
}

}  // namespace
