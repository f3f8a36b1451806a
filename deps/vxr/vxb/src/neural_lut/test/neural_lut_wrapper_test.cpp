// The colour-style wrapper through the library's exports, with generated
// models: a feature model that always answers the first unit vector (so the
// style base's first entry is the nearest) and a colour-preset model that
// maps each channel affinely by the style vector's first values. The graded
// frame is held against scipy applying the same 17-point table.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "corevideo/corevideo.h"
#include "neural_lut/neural_lut_wrapper.h"

namespace {

std::string& Dir() {
  static std::string dir;
  return dir;
}

class Fixtures : public testing::Environment {
 public:
  void SetUp() override {
    Dir() = testing::TempDir() + "vxb_neural_lut_XXXXXX";
    ASSERT_NE(mkdtemp(Dir().data()), nullptr) << Dir();
    const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                            "/deps/vxr/vxb/src/neural_lut/test/make_style_fixtures.py " + Dir();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  void TearDown() override { std::system(("rm -rf " + Dir()).c_str()); }
};
const auto* const kEnv = testing::AddGlobalTestEnvironment(new Fixtures);

cv::Mat Frame() {
  const cv::Mat a = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
  cv::Mat f;
  cv::resize(a, f, cv::Size(320, 240), 0, 0, cv::INTER_AREA);
  return f;
}

NeuralLutParam Param(float total) {
  NeuralLutParam p;
  p.width = 320;
  p.height = 240;
  p.compute_type = vxc::CPU;
  p.preset_model_path = Dir() + "/preset.crv";
  p.feature_model_path = Dir() + "/feature.crv";
  p.style_base_path = Dir() + "/base.bin";
  p.total_strength = total;
  p.luminance_strength = 1.0f;
  p.lut_update_weight = 1.0f;
  p.style_search = -1;
  p.lut_interval = 1;
  p.top_k = 2;
  p.pixel_format = vxc::BGR24;
  return p;
}

double MaxDiff(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return 1e9;
  return cv::norm(a, b, cv::NORM_INF);
}

TEST(NeuralLutWrapper, GradesAsTheSameTableAppliedByScipy) {
  const cv::Mat frame = Frame();
  for (const auto& c : {std::make_pair(1.0f, "/expected_1.png"), std::make_pair(0.5f, "/expected_05.png")}) {
    vxb::NeuralLutWrapper w;
    ASSERT_EQ(vxc::kOk, w.Open(Param(c.first)).code_);
    const cv::Mat expected = cv::imread(Dir() + c.second, cv::IMREAD_COLOR);
    cv::Mat out;
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(vxc::kOk, w.Process(frame, out, 0).code_);
      // Table entries and the result are rounded to whole levels.
      EXPECT_LE(MaxDiff(out, expected), 2.0) << c.first << " frame " << k;
    }
    // The candidates: the nearest entry's style first, then the next one's.
    const vxb::StyleDescriptor s0 = w.GetStyleByIndex(0), s1 = w.GetStyleByIndex(1);
    EXPECT_EQ("0.png", std::get<0>(s0));
    EXPECT_EQ(0, std::get<2>(s0));
    EXPECT_FLOAT_EQ(0.8f, std::get<1>(s0)[0]);
    EXPECT_EQ("1.png", std::get<0>(s1));
    EXPECT_EQ(1, std::get<2>(s1));
    const vxb::StyleDescriptor none = w.GetStyleByIndex(2);
    EXPECT_EQ("", std::get<0>(none));
    EXPECT_EQ(0, std::get<1>(none).size());
    // The descriptor form with the first style gives the same frame.
    vxb::StyleDescriptor d = s0;
    cv::Mat by_descriptor;
    ASSERT_EQ(vxc::kOk, w.Process(frame, by_descriptor, d).code_);
    EXPECT_LE(MaxDiff(by_descriptor, expected), 2.0);
  }
}

TEST(NeuralLutWrapper, PixelBuffersOnTheGpuTable) {
  NeuralLutParam p = Param(1.0f);
  p.compute_type = vxc::METAL;
  p.pixel_format = vxc::BGRA32;
  vxb::NeuralLutWrapper w;
  ASSERT_EQ(vxc::kOk, w.Open(p).code_);
  cv::Mat bgra;
  cv::cvtColor(Frame(), bgra, cv::COLOR_BGR2BGRA);
  corevideo::PixelBuffer *in = nullptr, *out = nullptr;
  ASSERT_EQ(corevideo::kReturnSuccess, corevideo::PixelBuffer::Create(320, 240, corevideo::fmt::k32BGRA, nullptr, &in));
  ASSERT_EQ(corevideo::kReturnSuccess, corevideo::PixelBuffer::Create(320, 240, corevideo::fmt::k32BGRA, nullptr, &out));
  bgra.copyTo(cv::Mat(240, 320, CV_8UC4, in->BaseAddress(), in->BytesPerRow()));
  ASSERT_EQ(vxc::kOk, w.Process(in, out, 0).code_);
  cv::Mat got;
  cv::cvtColor(cv::Mat(240, 320, CV_8UC4, out->BaseAddress(), out->BytesPerRow()), got, cv::COLOR_BGRA2BGR);
  EXPECT_LE(MaxDiff(got, cv::imread(Dir() + "/expected_1.png", cv::IMREAD_COLOR)), 2.0);
  // The same style handed over as a descriptor grades a fresh wrapper's
  // pixel buffers alike.
  const vxb::StyleDescriptor d = w.GetStyleByIndex(0);
  vxb::NeuralLutWrapper v;
  ASSERT_EQ(vxc::kOk, v.Open(p).code_);
  vxb::StyleDescriptor copy = d;
  ASSERT_EQ(vxc::kOk, v.Process(in, out, copy).code_);
  cv::cvtColor(cv::Mat(240, 320, CV_8UC4, out->BaseAddress(), out->BytesPerRow()), got, cv::COLOR_BGRA2BGR);
  EXPECT_LE(MaxDiff(got, cv::imread(Dir() + "/expected_1.png", cv::IMREAD_COLOR)), 2.0);
  // A missing buffer on either side is refused by both forms, and the
  // output that is there keeps what it held.
  const cv::Mat before = cv::Mat(240, 320, CV_8UC4, out->BaseAddress(), out->BytesPerRow()).clone();
  struct Missing {
    corevideo::PixelBuffer* in;
    corevideo::PixelBuffer* out;
  } missing[] = {{nullptr, out}, {in, nullptr}, {nullptr, nullptr}};
  for (const Missing& m : missing) {
    EXPECT_EQ(vxc::kInvalidParam, v.Process(m.in, m.out, copy).code_) << (m.in != nullptr) << (m.out != nullptr);
    EXPECT_EQ(vxc::kInvalidParam, v.Process(m.in, m.out, 0).code_) << (m.in != nullptr) << (m.out != nullptr);
  }
  EXPECT_EQ(0.0, MaxDiff(cv::Mat(240, 320, CV_8UC4, out->BaseAddress(), out->BytesPerRow()), before));
  in->Release();
  out->Release();
}

TEST(NeuralLutWrapper, PreviewsOnePerCandidate) {
  vxb::NeuralLutWrapper w;
  ASSERT_EQ(vxc::kOk, w.Open(Param(1.0f)).code_);
  std::vector<cv::Mat> previews;
  std::vector<std::string> names;
  ASSERT_EQ(vxc::kOk, w.ProcessStaticPreview(Frame(), previews, names).code_);
  ASSERT_EQ(2u, previews.size());
  EXPECT_EQ((std::vector<std::string>{"/static-sty-0-0.png", "/static-sty-1-1.png"}), names);
  EXPECT_LE(MaxDiff(previews[0], cv::imread(Dir() + "/expected_1.png", cv::IMREAD_COLOR)), 2.0);
  // Style 1 halves green and lifts it by 0.3.
  const cv::Vec3b in = Frame().at<cv::Vec3b>(100, 100), got = previews[1].at<cv::Vec3b>(100, 100);
  EXPECT_NEAR(in[1] * 0.5 + 0.3 * 255, got[1], 2.0);
  EXPECT_NEAR(in[0], got[0], 2.0);
}

TEST(NeuralLutWrapper, RefusalsAndUntrustedInputs) {
  const cv::Mat frame = Frame();
  cv::Mat out;
  {
    // A style base that cannot be opened throws out of Open, and the
    // wrapper is left failed: frames are refused, not matched against an
    // empty base.
    vxb::NeuralLutWrapper w;
    NeuralLutParam p = Param(1.0f);
    p.style_base_path = Dir() + "/missing.bin";
    try {
      w.Open(p);
      ADD_FAILURE() << "Open returned for a missing style base";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ("Cannot open file", e.what());
    }
    EXPECT_EQ(vxc::kInvalidParam, w.Process(cv::Mat(), out, 0).code_);  // the input check comes first
    EXPECT_EQ(vxc::kUninited, w.Process(frame, out, 0).code_);
    std::vector<cv::Mat> previews;
    EXPECT_EQ(vxc::kUninited, w.ProcessStaticPreview(frame, previews, nullptr).code_);
    EXPECT_TRUE(previews.empty());
  }
  {
    vxb::NeuralLutWrapper w;
    NeuralLutParam p = Param(1.0f);
    p.preset_model_path = Dir() + "/missing.crv";
    EXPECT_EQ(vxc::kInvalidParam, w.Open(p).code_);
    EXPECT_EQ(vxc::kUninited, w.Process(frame, out, 0).code_);
  }
  {
    vxb::NeuralLutWrapper w;
    NeuralLutParam p = Param(1.0f);
    p.lut_interval = 0;  // a divisor
    EXPECT_EQ(vxc::kInvalidParam, w.Open(p).code_);
  }
  for (int top_k : {0, 1}) {
    // One candidate is a list; none is not.
    vxb::NeuralLutWrapper w;
    NeuralLutParam p = Param(1.0f);
    p.top_k = top_k;
    EXPECT_EQ(top_k == 0 ? vxc::kInvalidParam : vxc::kOk, w.Open(p).code_) << top_k;
  }
  vxb::NeuralLutWrapper w;
  ASSERT_EQ(vxc::kOk, w.Open(Param(1.0f)).code_);
  // Candidate indices outside the list are refused.
  EXPECT_EQ(vxc::kInvalidParam, w.Process(frame, out, 2).code_);
  EXPECT_EQ(vxc::kInvalidParam, w.Process(frame, out, -1).code_);
  ASSERT_EQ(vxc::kOk, w.Process(frame, out, 1).code_);
  // Pixel buffers: a buffer smaller than the frame size is refused before
  // it is read; the CPU table has no pixel-buffer form.
  corevideo::PixelBuffer* small = nullptr;
  corevideo::PixelBuffer* right = nullptr;
  ASSERT_EQ(corevideo::kReturnSuccess, corevideo::PixelBuffer::Create(64, 64, corevideo::fmt::k32BGRA, nullptr, &small));
  ASSERT_EQ(corevideo::kReturnSuccess, corevideo::PixelBuffer::Create(320, 240, corevideo::fmt::k32BGRA, nullptr, &right));
  EXPECT_EQ(vxc::kInvalidParam, w.Process(small, right, 0).code_);
  EXPECT_EQ(vxc::kNotImplement, w.Process(right, right, 0).code_);
  std::vector<cv::Mat> previews;
  EXPECT_EQ(vxc::kInvalidParam, w.ProcessStaticPreview(small, previews, nullptr).code_);
  EXPECT_EQ(vxc::kInvalidParam,
            w.ProcessStaticPreview(static_cast<corevideo::PixelBuffer*>(nullptr), previews, nullptr).code_);
  small->Release();
  right->Release();
  // Same size: nothing to do; a new size on the CPU table is not implemented.
  EXPECT_EQ(vxc::kOk, w.Reset(320, 240).code_);
  EXPECT_EQ(vxc::kNotImplement, w.Reset(160, 120).code_);
}

// A new candidate starts its smoothing afresh: with half of each frame's
// table kept, the first frame after a switch is the frame a wrapper that
// only ever saw the new candidate gives.
TEST(NeuralLutWrapper, SwitchingCandidatesRestartsTheSmoothing) {
  NeuralLutParam p = Param(1.0f);
  p.style_search = 0;
  p.lut_update_weight = 0.5f;
  const cv::Mat frame = Frame();
  vxb::NeuralLutWrapper w, fresh;
  ASSERT_EQ(vxc::kOk, w.Open(p).code_);
  ASSERT_EQ(vxc::kOk, fresh.Open(p).code_);
  cv::Mat out, first, want;
  ASSERT_EQ(vxc::kOk, w.Process(frame, out, 0).code_);
  ASSERT_EQ(vxc::kOk, w.Process(frame, out, 0).code_);
  first = out.clone();
  ASSERT_EQ(vxc::kOk, w.Process(frame, out, 1).code_);
  ASSERT_EQ(vxc::kOk, fresh.Process(frame, want, 1).code_);
  EXPECT_GT(MaxDiff(first, want), 4.0);  // the two candidates grade apart
  EXPECT_LE(MaxDiff(out, want), 1.0);
}

TEST(NeuralLutWrapper, RederivedStyleFollowsTheTransferredVectors) {
  // With style search on, the style vector is re-derived from the frame's
  // five nearest entries: the first entry is among them, so its own style
  // stays; a style of an entry outside the base with no transferred vector
  // under its name leaves no style, which the descriptor form refuses.
  vxb::NeuralLutWrapper w;
  NeuralLutParam p = Param(1.0f);
  p.style_search = 0;
  ASSERT_EQ(vxc::kOk, w.Open(p).code_);
  cv::Mat out;
  ASSERT_EQ(vxc::kOk, w.Process(Frame(), out, 0).code_);
  EXPECT_LE(MaxDiff(out, cv::imread(Dir() + "/expected_1.png", cv::IMREAD_COLOR)), 2.0);
  // A style from outside the base's neighbourhood with no transferred vector.
  Eigen::VectorXf v = Eigen::VectorXf::Zero(256);
  vxb::StyleDescriptor foreign(std::string("9.png"), v, 9);
  vxb::NeuralLutWrapper fresh;
  ASSERT_EQ(vxc::kOk, fresh.Open(p).code_);
  const vxc::aError e = fresh.Process(Frame(), out, foreign);
  EXPECT_EQ(vxc::kInvalidParam, e.code_);
}

// With style search on, the style is re-derived every 6 x lut_interval
// frames, counted in frames processed: opened with an interval of 2, a
// style with no transferred vector in the frame's neighbourhood rides on
// the last derived style until frame 12, whose re-derivation finds none and
// is refused; the refused frame is not counted, so the next is refused too.
TEST(NeuralLutWrapper, TheStyleIsRederivedEverySixTableIntervals) {
  NeuralLutParam p = Param(1.0f);
  p.style_search = 0;
  p.lut_interval = 2;
  vxb::NeuralLutWrapper w;
  testing::internal::CaptureStdout();
  const vxc::aError opened = w.Open(p);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(vxc::kOk, opened.code_);
  EXPECT_NE(log.find("search_interval_ : 12"), std::string::npos) << log;
  const cv::Mat frame = Frame();
  cv::Mat out;
  ASSERT_EQ(vxc::kOk, w.Process(frame, out, 0).code_);
  vxb::StyleDescriptor foreign(std::string("9.png"), Eigen::VectorXf::Zero(256), 9);
  for (int k = 1; k < 12; ++k) EXPECT_EQ(vxc::kOk, w.Process(frame, out, foreign).code_) << "frame " << k;
  EXPECT_EQ(vxc::kInvalidParam, w.Process(frame, out, foreign).code_);
  EXPECT_EQ(vxc::kInvalidParam, w.Process(frame, out, foreign).code_);
}

// A feature model that gives no feature leaves no candidates: the index
// forms refuse every index and a preview has nothing to show; a style
// passed in grades the frame as it does with features (style search off).
TEST(NeuralLutWrapper, AFeatureModelThatGivesNoFeatureLeavesNoCandidates) {
  NeuralLutParam p = Param(1.0f);
  p.feature_model_path = Dir() + "/nofeature.crv";
  vxb::NeuralLutWrapper w;
  ASSERT_EQ(vxc::kOk, w.Open(p).code_);
  const cv::Mat frame = Frame();
  cv::Mat out;
  const vxc::aError e = w.Process(frame, out, 0);
  EXPECT_EQ(vxc::kInvalidParam, e.code_);
  EXPECT_EQ("select index out of bound", e.message_);
  std::vector<cv::Mat> previews;
  std::vector<std::string> names;
  w.ProcessStaticPreview(frame, previews, names);
  EXPECT_TRUE(previews.empty());
  EXPECT_TRUE(names.empty());

  vxb::NeuralLutWrapper with_features;
  ASSERT_EQ(vxc::kOk, with_features.Open(Param(1.0f)).code_);
  cv::Mat graded;
  ASSERT_EQ(vxc::kOk, with_features.Process(frame, graded, 0).code_);
  const vxb::StyleDescriptor style = with_features.GetStyleByIndex(0);
  vxb::StyleDescriptor same = style;
  ASSERT_EQ(vxc::kOk, w.Process(frame, out, same).code_);
  EXPECT_LE(MaxDiff(out, graded), 1.0);
}

}  // namespace
