// The deflicker wrapper through the library's exports: a still photograph
// under 100 Hz lighting sampled at 30 frames per second (a 10 Hz beat), with
// the flow model that answers the true flow of a still shot (zero). The
// clean frames are the truth.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "deflicker/deflicker_wrapper.h"

namespace {

constexpr int kW = 320, kH = 240, kFrames = 12;

// A function-local static is built on first use, so it does not depend on the order in which the
// file's globals are initialised.
std::string& ModelDir() {
  static std::string dir;
  return dir;
}

class FlowModels : public testing::Environment {
 public:
  void SetUp() override {
    ModelDir() = testing::TempDir() + "vxb_deflicker_XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's own writable buffer;
    // afterwards ModelDir() holds the real directory name.
    ASSERT_NE(mkdtemp(ModelDir().data()), nullptr) << ModelDir();
    const std::string script = std::string(VEYRA_SOURCE_DIR) + "/deps/vxr/vxb/src/deflicker/test/make_flow_model.py";
    const std::string cmd = std::string(VEYRA_PYTHON " ") + script + " " + ModelDir() + "/still.crv 0 0";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  void TearDown() override { std::system(("rm -rf " + ModelDir()).c_str()); }
};
// The variable exists only so that the registration runs before main. GoogleTest owns the
// environment and deletes it, so nothing here may.
const auto* const kEnv = testing::AddGlobalTestEnvironment(new FlowModels);

// Brightness factor of frame k. The light advances 100 / 30 = 3 1/3 cycles per frame, which looks
// like a third of a cycle, so the factors repeat every three frames: about 1.047, 1.072 and 0.881.
// Their mean is 1, and the 12 frames hold four whole periods.
double Gain(int k) { return 1.0 + 0.12 * std::sin(2.0 * CV_PI * 100.0 * k / 30.0 + 0.4); }

struct Clip {
  std::vector<cv::Mat> clean, flicker;  // planar 4:2:0 frames
};

Clip StillClip() {
  const cv::Mat photo = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
  EXPECT_FALSE(photo.empty());
  cv::Mat bgr;
  // The crop and the target are both 4:3, so the photograph is scaled by 0.8 without distortion.
  cv::resize(photo(cv::Rect(60, 40, 400, 300)), bgr, cv::Size(kW, kH), 0, 0, cv::INTER_AREA);
  cv::Mat yuv;
  cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV_I420);
  Clip c;
  for (int k = 0; k < kFrames; ++k) {
    // All clean entries share one pixel buffer, which is fine as long as they are only read; the
    // flickering frame needs its own clone because it is changed.
    c.clean.push_back(yuv);
    cv::Mat f = yuv.clone();
    cv::Mat luma = f.rowRange(0, kH);
    // luma is a view of the first kH rows of f. Type and size stay the same, so the scaled values
    // are written into f itself, saturated at 255, and the chroma rows below are left alone.
    luma.convertTo(luma, -1, Gain(k), 0);
    c.flicker.push_back(f);
  }
  return c;
}

vxc::DeflickerParams Params(const std::string& model) {
  vxc::DeflickerParams p;
  p.width = kW;
  p.height = kH;
  p.flow_inference_w = 160;
  p.flow_inference_h = 120;
  p.fps = 30;
  p.model_path = model;
  return p;
}

// Measures flicker as the population variance of the frames' mean luma. A still shot under
// constant light gives 0, whatever its content.
double MeansVariance(const std::vector<cv::Mat>& frames) {
  std::vector<double> means;
  for (const cv::Mat& f : frames) means.push_back(cv::mean(f.rowRange(0, kH))[0]);
  double m = 0, v = 0;
  for (double x : means) m += x;
  m /= means.size();
  for (double x : means) v += (x - m) * (x - m);
  return v / means.size();
}

double LumaPsnr(const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& truth) {
  double se = 0, n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // NORM_L2 is the root of the summed squares, so squaring it gives back the sum. Errors are
    // pooled over all frames before the logarithm, not averaged as decibels.
    const double e = cv::norm(a[i].rowRange(0, kH), truth[i].rowRange(0, kH), cv::NORM_L2);
    se += e * e;
    n += kW * kH;
  }
  // The floor keeps identical clips from dividing by zero; they score about 168 dB.
  return 10.0 * std::log10(255.0 * 255.0 / std::max(se / n, 1e-12));
}

TEST(DeflickerWrapper, FlickerFallsOnAStillShotWithTheFlowModel) {
  const Clip clip = StillClip();
  vxb::DeflickerWrapper w;
  ASSERT_EQ(vxc::kOk, w.Open(vxc::eComputeType::CPU, Params(ModelDir() + "/still.crv")).code_);
  w.SetPixelFormat(vxc::ePixelFormat(6));
  w.SetPanoMode(false);
  std::vector<cv::Mat> out;
  cv::Mat dst;
  for (const cv::Mat& f : clip.flicker) {
    const vxc::aError e = w.Deflick(f, dst);
    ASSERT_TRUE(e.code_ == vxc::kOk || e.code_ == vxc::kEagain) << e.toString();
    // dst is passed again to the next call, so the result is cloned; pushing dst itself would only
    // share its pixels. kEagain means that this call delivered no frame.
    if (e.code_ == vxc::kOk) out.push_back(dst.clone());
  }
  vxc::aError e;
  // Empty images drain the frames still held back. The guard bounds the loop should the end code
  // never come.
  for (int guard = 0; guard < 20; ++guard) {
    e = w.Deflick(cv::Mat(), dst);
    if (e.code_ != vxc::kOk) break;
    out.push_back(dst.clone());
  }
  EXPECT_EQ(vxc::kEof, e.code_) << e.toString();
  ASSERT_EQ(clip.clean.size(), out.size());
  const double v_in = MeansVariance(clip.flicker), v_out = MeansVariance(out);
  const double p_in = LumaPsnr(clip.flicker, clip.clean), p_out = LumaPsnr(out, clip.clean);
  std::printf("frame-mean variance %.3f -> %.3f, PSNR %.2f -> %.2f dB\n", v_in, v_out, p_in, p_out);
  // The variance must fall by more than a factor of 15, and a gain of 10 dB means at most a tenth
  // of the squared error. The second check catches output that is steady but wrong.
  EXPECT_LT(v_out, v_in / 15.0);
  EXPECT_GT(p_out, p_in + 10.0);

  // The object resets itself after the end code: a second stream works too.
  int delivered = 0;
  // Only the total matters: three frames in must give three out, however they are split between
  // feeding and draining.
  for (int k = 0; k < 3; ++k)
    if (w.Deflick(clip.flicker[k], dst).code_ == vxc::kOk) ++delivered;
  for (int guard = 0; guard < 20 && w.Deflick(cv::Mat(), dst).code_ == vxc::kOk; ++guard) ++delivered;
  EXPECT_EQ(3, delivered);
}

TEST(DeflickerWrapper, RefusalsAndTheStatesOfAFailedOpen) {
  const cv::Mat frame(kH * 3 / 2, kW, CV_8UC1, cv::Scalar(100));
  cv::Mat dst;
  {
    // Nothing opened: nothing to forward to.
    vxb::DeflickerWrapper w;
    // These calls return nothing, so the check is that they can be made without a facade.
    w.SetPixelFormat(vxc::ePixelFormat(6));
    w.SetPanoMode(true);
    w.ResetProgress();
    EXPECT_EQ(vxc::kUninited, w.Deflick(frame, dst).code_);
  }
  {
    vxb::DeflickerWrapper w;
    EXPECT_FALSE(vxb::DeflickerWrapper::IsComputeTypeSupport(vxc::eComputeType(2)));
    const vxc::aError e = w.Open(vxc::eComputeType(2), Params(ModelDir() + "/still.crv"));
    EXPECT_EQ(vxc::kUnsupport, e.code_);
    EXPECT_EQ("!vxc::Deflicker::IsComputeTypeSupport(compute_type)", e.message_);
    // The type was refused before a facade was created, so the wrapper still counts as unopened.
    EXPECT_EQ(vxc::kUninited, w.Deflick(frame, dst).code_);
  }
  {
    // No model file: -4 with an empty message; the facade is open but has
    // no flow, which it reports per frame instead of merging blindly.
    vxb::DeflickerWrapper w;
    const vxc::aError e = w.Open(vxc::eComputeType::CPU, Params(ModelDir() + "/missing.crv"));
    EXPECT_EQ(vxc::kException, e.code_);
    EXPECT_EQ("", e.message_);
  }
  {
    // A second Open replaces facade and model and works.
    vxb::DeflickerWrapper w;
    ASSERT_EQ(vxc::kOk, w.Open(vxc::eComputeType::CPU, Params(ModelDir() + "/still.crv")).code_);
    ASSERT_EQ(vxc::kOk, w.Open(vxc::eComputeType::CPU, Params(ModelDir() + "/still.crv")).code_);
    // Set after the second Open because the facade that the first one made is gone.
    w.SetPixelFormat(vxc::ePixelFormat(6));
    EXPECT_EQ(vxc::kEagain, w.Deflick(frame, dst).code_);
  }
}

}  // namespace
