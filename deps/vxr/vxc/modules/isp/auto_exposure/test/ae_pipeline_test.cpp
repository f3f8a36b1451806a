// The facade and the CPU pipeline: refusals before opening and for other
// back ends, and dark and bright versions of a photograph with synthetic ISP
// records brought toward one exposure over a frame sequence.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <string>
#include <vector>

#include "auto_exposure.h"
#include "auto_exposure_cpu.h"
#include "origin_v3/crvimg_param.h"
#include "render_projection/fisheye2plane_render/fisheye_maps.h"
#include "llog/log_capture.h"
#include "test/ae_frame_records.h"

namespace {

// An exposure configuration for frames of the photo's size.
vxc::ae::AeConfig SizedFor(const cv::Mat& photo) {
  vxc::ae::AeConfig config;
  config.src_w_ = photo.cols;
  config.src_h_ = photo.rows;
  return config;
}

cv::Mat Photo(double scale) {
  char dir[] = "/tmp/ae_pipe_XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  const std::string png = std::string(dir) + "/a.png";
  const std::string cmd =
      std::string(VEYRA_PYTHON " ") + VEYRA_AE_TEST_DIR + "/ae_astronaut.py " + png + " " + std::to_string(scale) + " nodetect";
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) std::abort();
  char line[128];
  while (std::fgets(line, sizeof(line), f) != nullptr) {
  }
  if (pclose(f) != 0) std::abort();
  cv::Mat bgr = cv::imread(png, cv::IMREAD_COLOR);
  std::remove(png.c_str());
  rmdir(dir);
  cv::Mat wide;
  cv::resize(bgr, wide, cv::Size(320, 180), 0, 0, cv::INTER_AREA);
  return wide;
}

double GreyMean(const cv::Mat& bgr) {
  cv::Mat g;
  cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
  return cv::mean(g)[0];
}

TEST(AeFacade, RefusalsAndBackEnds) {
  crv::testing::LogCapture log;
  vxc::AutoExposure ae;
  vxc::ae::AeParams params;
  cv::Mat in(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)), out;
  std::vector<uint8_t> bytes;
  EXPECT_EQ(ae.Process(in, out, params).message_, "!initialized_");
  EXPECT_EQ(ae.Process(in, out, params).code_, vxc::kUninited);
  EXPECT_EQ(ae.ResetProgress(0).code_, vxc::kUninited);
  EXPECT_EQ(ae.CalcEvMap(bytes, out).code_, vxc::kUninited);
  EXPECT_TRUE(log.ContainsError("vxc: Process: !initialized_"));
  ae.SetGlobalFaceAe(false);  // nothing to set yet
  for (vxc::eComputeType t : {static_cast<vxc::eComputeType>(0), vxc::SIMD, vxc::OPENCL}) {
    const vxc::aError e = ae.Open(vxc::ae::AeConfig(), t);
    EXPECT_EQ(e.code_, vxc::kUnsupport);
    EXPECT_TRUE(e.message_.empty());
  }
  EXPECT_EQ(ae.Process(in, out, params).code_, vxc::kUninited);
  ASSERT_EQ(ae.Open(vxc::ae::AeConfig(), vxc::CPU).code_, 0);
  EXPECT_EQ(ae.Process(static_cast<vxc::CVPixelBufferRef>(nullptr), nullptr, params).code_, vxc::kNotImplement);
  EXPECT_EQ(ae.CalcEvMap(bytes, out).code_, vxc::kUnsupport);
  // No records: the frame is refused.
  EXPECT_EQ(ae.Process(in, out, params).code_, vxc::kInvalidParam);
  // Records without exposure: the frame passes unchanged.
  params.static_vec_ = ae_test::StaticRecord();
  params.dynamic_vec_ = ae_test::DynamicRecord(0.0f, 0);
  ASSERT_EQ(ae.Process(in, out, params).code_, 0);
  EXPECT_EQ(cv::norm(in, out, cv::NORM_INF), 0.0);
  // An Open refused for its compute type touches nothing: the facade stays
  // open on the implementation it has.
  EXPECT_EQ(ae.Open(vxc::ae::AeConfig(), vxc::OPENCL).code_, vxc::kUnsupport);
  EXPECT_EQ(ae.Process(in, out, params).code_, 0);
  EXPECT_EQ(ae.ResetProgress(0).code_, 0);
  vxc::CrvImg_BeISP_DynamicData_t d;
  EXPECT_EQ(vxc::AutoExposure::GetDynamicData(params.dynamic_vec_, 2, 0, d).code_, 0);
}

TEST(AePipeline, DarkAndBrightPhotographsMoveTowardOneExposure) {
  const cv::Mat dark = Photo(0.3), bright = Photo(2.0);
  ASSERT_FALSE(dark.empty());
  double first[2] = {0, 0}, last[2] = {0, 0};
  int run = 0;
  for (const cv::Mat* frame : {&dark, &bright}) {
    vxc::AutoExposure ae;
    vxc::ae::AeConfig config;
    config.src_w_ = frame->cols;
    config.src_h_ = frame->rows;
    ASSERT_EQ(ae.Open(config, vxc::CPU).code_, 0);
    ae.SetPixelFormat(vxc::BGR24);
    // The white balance is the engine's own business; the exposure is judged
    // alone.
    ae.SetAutoWhiteBalance(false);
    std::vector<double> means;
    for (int k = 0; k < 25; ++k) {
      vxc::ae::AeParams params;
      params.static_vec_ = ae_test::StaticRecord();
      params.dynamic_vec_ = ae_test::DynamicRecord(10.0f, 100);
      params.frame_time_ = 33.3 * k;
      cv::Mat out;
      ASSERT_EQ(ae.Process(*frame, out, params).code_, 0) << k;
      ASSERT_EQ(out.size(), frame->size());
      ASSERT_EQ(out.type(), CV_8UC3);
      means.push_back(GreyMean(out));
    }
    first[run] = means.front();
    last[run] = means.back();
    ++run;
    // Settled: the last frames barely change.
    EXPECT_NEAR(means[24], means[20], 0.02 * means[24]);
  }
  // The dark photograph is lifted (as far as the tuned ratio limits let the
  // frame's own exposure be corrected), the bright one is not, and the two
  // end closer together than they began.
  EXPECT_GT(last[0], GreyMean(dark) * 1.1);
  EXPECT_GE(last[0], first[0]);
  EXPECT_LE(last[1], GreyMean(bright) * 1.02);
  EXPECT_LT(last[1] / last[0], GreyMean(bright) / GreyMean(dark));
  if (std::getenv("AE_TRACE")) {
    std::printf("dark %.1f %.1f->%.1f bright %.1f %.1f->%.1f\n", GreyMean(dark), first[0], last[0], GreyMean(bright),
                first[1], last[1]);
  }
}

// The gains of the frame's "final wb" line, three decimals each.
bool FinalWb(const std::string& text, double& r, double& b) {
  static const std::regex line(R"(\[ALGO\]final wb: (-?[0-9]+\.[0-9]{3}) (-?[0-9]+\.[0-9]{3})(\r?\n|$))");
  std::smatch m;
  if (!std::regex_search(text, m, line)) return false;
  r = std::stod(m[1]);
  b = std::stod(m[2]);
  return true;
}

// With delayed application the second frame is exposed and white-balanced
// with what the first frame computed; without it each frame uses its own.
TEST(AePipeline, DelayedCurveAndGainsComeFromTheFrameBefore) {
  const cv::Mat dark = Photo(0.3), bright = Photo(1.6);
  ASSERT_FALSE(dark.empty());
  // Warm light on the first frame, daylight on the second: the gains the
  // colour temperature asks for differ.
  const uint16_t light[2] = {2700, 5500};
  cv::Mat out[2][2];
  double wb[2][2][2] = {};
  for (int delayed = 0; delayed < 2; ++delayed) {
    vxc::AutoExposure ae;
    vxc::ae::AeConfig config;
    config.src_w_ = dark.cols;
    config.src_h_ = dark.rows;
    config.delay_apply_ = delayed == 1;
    ASSERT_EQ(ae.Open(config, vxc::CPU).code_, 0);
    ae.SetPixelFormat(vxc::BGR24);
    const cv::Mat* frames[2] = {&dark, &bright};
    for (int k = 0; k < 2; ++k) {
      crv::testing::LogCapture log;
      vxc::ae::AeParams params;
      params.static_vec_ = ae_test::StaticRecord();
      params.dynamic_vec_ = ae_test::DynamicRecord(10.0f, 100);
      std::memcpy(params.dynamic_vec_.data() + 198, &light[k], 2);
      ASSERT_EQ(ae.Process(*frames[k], out[delayed][k], params).code_, 0);
      ASSERT_TRUE(FinalWb(log.Text(), wb[delayed][k][0], wb[delayed][k][1])) << log.Text();
    }
  }
  // The first frame after opening uses its own curve and gains either way.
  EXPECT_EQ(cv::norm(out[0][0], out[1][0], cv::NORM_INF), 0.0);
  EXPECT_EQ(wb[1][0][0], wb[0][0][0]);
  // Delayed: the second frame is exposed with the dark frame's curve, not
  // its own, and comes out visibly other than without the delay.
  cv::Mat diff;
  cv::absdiff(out[1][1], out[0][1], diff);
  const double moved = cv::mean(diff.reshape(1))[0];
  std::printf("the delay moves the second frame by %.2f levels on average\n", moved);
  EXPECT_GT(moved, 0.5);  // 0 when each frame used its own curve
  EXPECT_EQ(wb[1][1][0], wb[0][0][0]);
}

// Four-byte two-channel views over the bytes of other images: their widths,
// shared data, and the two refusals with their check lines.
TEST(AeReinterpret, TwoChannelSixteenBitViews) {
  struct Case {
    int rows, cols, type;
    int want_cols;  // 0: refused
    const char* check;
  } cases[] = {
      {4, 3, CV_8UC4, 3, nullptr},
      {2, 8, CV_8UC1, 2, nullptr},
      {2, 5, CV_8UC3, 0, "0 != (src_elem_size % dst_elem_size) && 0 != (dst_elem_size % src_elem_size)"},
      {2, 3, CV_8UC1, 0, "dst_cols * dst_elem_size != src_row_size"},
      {3, 2, CV_32FC2, 4, nullptr},
  };
  for (const Case& c : cases) {
    crv::testing::LogCapture log;
    cv::Mat src(c.rows, c.cols, c.type);
    cv::randu(src, 0, 255);
    const cv::Mat v = vxc::ReinterpretCVMat<CV_16UC2>(src);
    if (c.want_cols == 0) {
      EXPECT_TRUE(v.empty()) << c.type;
      EXPECT_TRUE(log.ContainsError(std::string("ReinterpretCVMat: ") + c.check)) << log.Text();
      continue;
    }
    ASSERT_EQ(v.type(), CV_16UC2) << c.type;
    EXPECT_EQ(v.rows, c.rows);
    EXPECT_EQ(v.cols, c.want_cols);
    EXPECT_EQ(v.data, src.data);
    EXPECT_EQ(std::memcmp(v.data, src.data, src.total() * src.elemSize()), 0);
  }
  // An image without pixels is viewed as one without pixels, quietly.
  {
    crv::testing::LogCapture log;
    cv::Mat none;
    EXPECT_TRUE(vxc::ReinterpretCVMat<CV_16UC2>(none).empty());
    EXPECT_EQ(log.Text().find("ReinterpretCVMat"), std::string::npos) << log.Text();
  }
  cv::Mat same(2, 2, CV_16UC2, cv::Scalar(1, 2));
  const cv::Mat v = vxc::ReinterpretCVMat<CV_16UC2>(same);
  EXPECT_EQ(v.data, same.data);
  EXPECT_EQ(v.size(), same.size());
  EXPECT_EQ(v.u, same.u);  // the image itself, sharing its reference count
}

class HeldProbe : public vxc::AutoExposureCpu {
 public:
  explicit HeldProbe(const vxc::ae::AeConfig& c) : AutoExposureCpu(c) {}
};

// Held gains are applied to the next frame and replaced by that frame's
// own: gains held from before show on the frame, and the frame after shows
// the gains the frame computed.
TEST(AePipeline, HeldWhiteBalanceGainsApplyToTheNextFrame) {
  const cv::Mat photo = Photo(1.0);
  const vxc::ae::AeConfig config = SizedFor(photo);
  cv::Mat plain, held;
  double r = 0, b = 0;
  for (int with_held = 0; with_held < 2; ++with_held) {
    HeldProbe p(config);
    ASSERT_EQ(p.Init().code_, 0);
    if (with_held) {
      p.held_wb_gains_[0] = 1.25f;
      p.held_wb_gains_[1] = 0.8f;
    }
    crv::testing::LogCapture log;
    vxc::ae::AeParams params;
    params.static_vec_ = ae_test::StaticRecord();
    params.dynamic_vec_ = ae_test::DynamicRecord(10.0f, 100);
    ASSERT_EQ(p.Process(photo, with_held ? held : plain, params).code_, 0);
    ASSERT_TRUE(FinalWb(log.Text(), r, b));
    if (with_held) {
      EXPECT_EQ(r, 1.25);
      EXPECT_EQ(b, 0.8);
      // The frame's own gains are held for the next one.
      crv::testing::LogCapture next;
      cv::Mat again;
      ASSERT_EQ(p.Process(photo, again, params).code_, 0);
      double r2 = 0, b2 = 0;
      ASSERT_TRUE(FinalWb(next.Text(), r2, b2));
      EXPECT_NE(r2, 1.25);
      EXPECT_NE(b2, 0.8);
    }
    // Every frame made counts once.
    EXPECT_EQ(p.frame_idx_, with_held ? 2 : 1);
  }
  // A frame without exposure passes unchanged and still counts.
  HeldProbe z(config);
  ASSERT_EQ(z.Init().code_, 0);
  vxc::ae::AeParams zero;
  zero.static_vec_ = ae_test::StaticRecord();
  zero.dynamic_vec_ = ae_test::DynamicRecord(0.0f, 0);
  cv::Mat passed;
  ASSERT_EQ(z.Process(photo, passed, zero).code_, 0);
  EXPECT_EQ(cv::norm(photo, passed, cv::NORM_INF), 0.0);
  EXPECT_EQ(z.frame_idx_, 1);
  // Red up, blue down in the picture.
  const cv::Scalar m0 = cv::mean(plain), m1 = cv::mean(held);
  EXPECT_GT(m1[2], m0[2] + 3.0);
  EXPECT_LT(m1[0], m0[0] - 3.0);
}

}  // namespace

namespace {

class EvProbe : public vxc::AutoExposureCpu {
 public:
  EvProbe() : AutoExposureCpu(vxc::ae::AeConfig()) {}
};

TEST(AeEvMapRender, LensMapsAndWindowRender) {
  vxc::CrvImg_BeISP_StaticData_t sd{};
  vxc::CrvImg_BeISP_DynamicData_t dd{};
  sd.isp_mode = 0x0110;
  sd.evmap_extent = 2048;
  sd.evmap_exp_c = sd.evmap_exp_e = 4;
  sd.evmap_count_n = 20;
  sd.evmap_count_e = 10;
  dd.evmap_gain[0] = 2.0f;
  dd.evmap_gain[1] = 1.0f;
  dd.evmap_power[0] = dd.evmap_power[1] = 1.0f;
  EvProbe p;
  vxc::ae::AeParams params;
  crv::testing::LogCapture log;
  EXPECT_EQ(p.RenderEvmap(params, sd, dd).message_,
            "ae_params.dewarp_map_.empty() || ae_params.alpha_blend_map_.empty()");
  params.dewarp_map_ = cv::Mat(3, 4, CV_32FC2, cv::Scalar(0.5f, 0.5f));
  params.alpha_blend_map_ = cv::Mat(2, 4, CV_32F, cv::Scalar(1.0f));
  EXPECT_EQ(p.vxc::AutoExposureBase::RenderEvmap(params, sd, dd).message_,
            "ae_params.h_fov_cam_ <= 0.0 || ae_params.aspect_ <= 0.0");
  EXPECT_TRUE(p.evmaps_.empty());
  // Either value alone at zero, below it or not a number is refused.
  const struct {
    double fov, aspect;
  } refused[] = {{0.0, 16.0 / 9}, {90.0, 0.0}, {-1.0, 16.0 / 9}, {90.0, -1.0}, {std::nan(""), 16.0 / 9}};
  for (const auto& r : refused) {
    params.h_fov_cam_ = r.fov;
    params.aspect_ = r.aspect;
    EXPECT_EQ(p.vxc::AutoExposureBase::RenderEvmap(params, sd, dd).message_,
              "ae_params.h_fov_cam_ <= 0.0 || ae_params.aspect_ <= 0.0")
        << r.fov << " " << r.aspect;
    EXPECT_TRUE(p.evmaps_.empty()) << r.fov << " " << r.aspect;
  }
  params.h_fov_cam_ = 90;
  params.aspect_ = 16.0 / 9;
  params.rot_a_ = {1, 0, 0, 0};
  params.rot_b_ = {0.7071068, 0, 0, 0.7071068};
  ASSERT_EQ(p.vxc::AutoExposureBase::RenderEvmap(params, sd, dd).code_, 0);
  ASSERT_EQ(p.evmaps_.size(), 2u);
  // Lens 1 has no edge gain: flat; lens 0 rises toward its edge.
  EXPECT_EQ(cv::countNonZero(p.evmaps_[1] != 16384), 0);
  EXPECT_GT(p.evmaps_[0].at<uint16_t>(0, 0), 30000);
  EXPECT_EQ(p.fisheye_maps_->pano2fisheye_map0_.rows, 1);
  EXPECT_EQ(p.fisheye_maps_->pano2fisheye_map1_.rows, 1);
  EXPECT_EQ(p.fisheye_maps_->pano2fisheye_map0_.data, params.dewarp_map_.data);
  EXPECT_EQ(p.render_param_.fov, 90.0f);
  // (w, x, y, z) of the record into glm's (x, y, z, w).
  EXPECT_NEAR(p.render_param_.rotation.w, 0.7071068f, 1e-6);
  EXPECT_EQ(p.render_param_.rotation.x, 0.0f);
  EXPECT_EQ(p.render_param_.rotation.y, 0.0f);
  EXPECT_NEAR(p.render_param_.rotation.z, 0.7071068f, 1e-6);
  EXPECT_EQ(p.render_param_.extraRotation.w, 1.0f);
  // Swapped lenses.
  EvProbe q;
  q.swap_ev_maps_ = true;
  ASSERT_EQ(q.vxc::AutoExposureBase::RenderEvmap(params, sd, dd).code_, 0);
  EXPECT_EQ(cv::countNonZero(q.evmaps_[0] != 16384), 0);
  // The window render through the CPU renderer gives a 16-bit map whose
  // values lie within the lens maps'.
  params.dewarp_map_ = cv::Mat(66, 65, CV_32FC2, cv::Scalar(0.5f, 0.5f));
  params.alpha_blend_map_ = cv::Mat(33, 65, CV_32F, cv::Scalar(1.0f));
  const vxc::aError e = p.RenderEvmap(params, sd, dd);
  if (e.code_ == 0) {
    ASSERT_FALSE(params.ev_map_.empty());
    // The renderer hands the 16-bit window out as the bytes of its first two
    // channels, which the pipeline reads back as 16-bit values.
    ASSERT_EQ(params.ev_map_.type(), CV_8UC4);
    cv::Mat wide = vxc::ReinterpretCVMat<CV_16UC2>(params.ev_map_), first;
    ASSERT_FALSE(wide.empty());
    cv::extractChannel(wide, first, 0);
    double lo, hi;
    cv::minMaxLoc(first, &lo, &hi);
    EXPECT_GE(lo, 16384 - 1);
    EXPECT_LE(hi, cv::norm(p.evmaps_[0], cv::NORM_INF) + 1);
  } else {
    ADD_FAILURE() << e.toString();
  }
}

}  // namespace

namespace {

// The CPU pipeline with its own copy of the tuning, the stages it calls
// counted and the EV map the global curves receive kept.
class PipeProbe : public vxc::AutoExposureCpu {
 public:
  explicit PipeProbe(const vxc::ae::AeConfig& c) : AutoExposureCpu(c) { param_ = &tuning; }
  vxc::aError CalcuGammaCurves(cv::Mat& tone, cv::Mat& gamma) override {
    ++gamma_calls;
    return AutoExposureCpu::CalcuGammaCurves(tone, gamma);
  }
  vxc::aError CalcuGlobalCurves(const cv::Mat& src, vxc::ePixelFormat format, const cv::Mat& ev_map, float ev,
                                cv::Mat& ae_curve, cv::Mat& tone_curve) override {
    seen_ev_map = ev_map.clone();
    const vxc::aError e = AutoExposureCpu::CalcuGlobalCurves(src, format, hide_map_from_curves ? cv::Mat() : ev_map,
                                                             ev, ae_curve, tone_curve);
    if (drop_ae_curve) ae_curve.release();
    if (drop_tone_curve) tone_curve.release();
    return e;
  }
  vxc::aError RenderEvmap(vxc::ae::AeParams& params, const vxc::CrvImg_BeISP_StaticData_t&,
                          const vxc::CrvImg_BeISP_DynamicData_t&) override {
    ++render_calls;
    params.ev_map_ = rendered_map;
    return vxc::aError(vxc::kOk, "", "vxc");
  }
  cv::Mat Tone() { return CurveMix(CurveMix(gamma_curve_, tone_curve_, 0), inv_gamma_curve_, 0); }
  // White balance off, the trace on, and the tone curve on without its
  // black point.
  void TraceTheToneCurve(bool gamma_adjust) {
    awb_enable_ = false;
    tuning.algo_log_enable = 1;
    tuning.tonecurve.enable = 1;
    tuning.tonecurve.BP_enable = 0;
    tuning.gamma_adjust_enable = gamma_adjust ? 1 : 0;
  }

  vxc::origin_v3::crvimg_param_t tuning = vxc::origin_v3::crvimg_a3_param;
  int gamma_calls = 0, render_calls = 0;
  bool hide_map_from_curves = false;
  // The global curves leave this curve empty.
  bool drop_ae_curve = false, drop_tone_curve = false;
  cv::Mat seen_ev_map, rendered_map;
};

// The subtitle log of the trace is written into the working folder: a
// private one for the test.
class PrivateWorkingFolder {
 public:
  PrivateWorkingFolder() : old_(std::filesystem::current_path()) {
    if (mkdtemp(dir_) == nullptr) std::abort();
    std::filesystem::current_path(dir_);
  }
  ~PrivateWorkingFolder() {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }

 private:
  char dir_[32] = "/tmp/ae_cwd_XXXXXX";
  std::filesystem::path old_;
};

// The program itself works in a folder of its own, away from the build
// folder that other test programs share.
TEST(AePipeline, TheProgramWorksOutsideTheBuildFolder) {
  const std::filesystem::path cwd = std::filesystem::current_path();
  EXPECT_NE(cwd, std::filesystem::read_symlink("/proc/self/exe").parent_path());
  EXPECT_EQ(cwd.filename().string().rfind("ae_program_", 0), 0u) << cwd;
}

vxc::ae::AeParams FrameParams(double h_fov, double aspect, double distance) {
  vxc::ae::AeParams params;
  params.static_vec_ = ae_test::StaticRecord();
  params.dynamic_vec_ = ae_test::DynamicRecord(10.0f, 100);
  params.h_fov_cam_ = h_fov;
  params.aspect_ = aspect;
  params.proj_distance_ = distance;
  return params;
}

std::vector<int> TraceInts(const std::string& text, const std::string& head) {
  std::vector<int> v;
  const size_t at = text.find(head);
  if (at == std::string::npos) return v;
  std::string line = text.substr(at + head.size(), text.find('\n', at) - at - head.size());
  const std::regex num("-?[0-9]+");
  for (std::sregex_iterator it(line.begin(), line.end(), num), end; it != end; ++it) v.push_back(std::stoi(it->str()));
  return v;
}

// A horizontal field of view of 1 radian on a square view is 57 degrees;
// a projection distance of 1 doubles it to 114. The mix strength of the
// tuning's table at that angle blends the tone into the AE curve, and the
// final curve's trace lists that curve's entries 0, 25, ..., 250.
TEST(AePipeline, FieldOfViewChoosesTheMixStrengthAndTheTraceShowsTheFinalCurve) {
  const PrivateWorkingFolder cwd;
  const cv::Mat photo = Photo(0.4);
  const vxc::ae::AeConfig config = SizedFor(photo);
  struct Case {
    double distance;
    int fov;
  } cases[] = {{0.0, 57}, {1.0, 114}};
  for (const Case& c : cases) {
    PipeProbe p(config);
    ASSERT_EQ(p.Init().code_, 0);
    p.TraceTheToneCurve(false);
    const uint16_t x[6] = {20, 50, 80, 100, 130, 160};
    const double m[6] = {0.0, 0.2, 0.5, 0.6, 0.9, 1.0};
    std::memcpy(p.tuning.xfov_table, x, sizeof(x));
    std::memcpy(p.tuning.mix_strength, m, sizeof(m));
    crv::testing::LogCapture log;
    vxc::ae::AeParams params = FrameParams(1.0, 1.0, c.distance);
    cv::Mat out;
    ASSERT_EQ(p.Process(photo, out, params).code_, 0);
    ASSERT_FALSE(p.held_curve_.empty());
    const cv::Mat tone = p.Tone();
    const cv::Mat want = p.CurveMix(p.ae_curve_, tone, c.fov);
    // One degree either way gives another curve, or the check below would
    // say nothing about the angle.
    ASSERT_GT(cv::norm(want, p.CurveMix(p.ae_curve_, tone, c.fov - 1), cv::NORM_INF), 0) << c.fov;
    ASSERT_GT(cv::norm(want, p.CurveMix(p.ae_curve_, tone, c.fov + 1), cv::NORM_INF), 0) << c.fov;
    EXPECT_EQ(cv::norm(p.held_curve_, want, cv::NORM_INF), 0) << c.fov;
    EXPECT_EQ(p.gamma_calls, 0);
    // The first frame is exposed with its own curve; the trace shows it.
    const std::string text = log.Text();
    EXPECT_NE(text.find("[ALGO]========> Frame: 0"), std::string::npos) << text;
    EXPECT_NE(text.find("[ALGO][final curve] in : 0  25  50  75  100  125  150  175  200  225  250"),
              std::string::npos);
    const std::vector<int> outs = TraceInts(text, "[final curve] out: ");
    ASSERT_EQ(outs.size(), 11u) << text;
    for (int k = 0; k <= 10; ++k) EXPECT_EQ(outs[k], p.held_curve_.at<uint16_t>(0, 25 * k) / 257) << k;
    // The means of the trace are those of the frames in and out.
    char means[96];
    std::snprintf(means, sizeof(means), "[ALGO]global_info: src_mean:%.3f-->res_mean:%.3f",
                  static_cast<float>(GreyMean(photo)), static_cast<float>(GreyMean(out)));
    EXPECT_NE(text.find(means), std::string::npos) << means << "\n" << text;
    EXPECT_TRUE(std::filesystem::exists("subtitlesLog.srt"));
  }
}

// A frame whose final curve is empty (no AE curve, the tone curve off,
// nothing held) is logged as such and ends with the refusal of the exposure
// stage itself; the frame counter stays and the output is not touched.
TEST(AePipeline, AnEmptyFinalCurveEndsWithTheExposureStagesRefusal) {
  const PrivateWorkingFolder cwd;
  const cv::Mat photo = Photo(0.4);
  const vxc::ae::AeConfig config = SizedFor(photo);
  PipeProbe p(config);
  ASSERT_EQ(p.Init().code_, 0);
  p.tuning.algo_log_enable = 1;
  p.tuning.tonecurve.enable = 0;
  p.drop_ae_curve = true;
  crv::testing::LogCapture log;
  vxc::ae::AeParams params = FrameParams(1.0, 1.0, 0.0);
  cv::Mat out(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
  const uchar* before = out.data;
  const vxc::aError e = p.Process(photo, out, params);
  cv::Mat frame(4, 4, CV_16UC3, cv::Scalar(9000, 9000, 9000)), sink;
  const vxc::aError own = p.LeProcess(frame, vxc::BGR24, cv::Mat(), sink, false);
  ASSERT_NE(own.code_, vxc::kOk);
  EXPECT_EQ(e.code_, own.code_);
  EXPECT_EQ(e.message_, own.message_);
  EXPECT_EQ(p.frame_idx_, 0u);
  EXPECT_EQ(out.data, before);
  EXPECT_EQ(out.at<cv::Vec3b>(1, 1), cv::Vec3b(1, 2, 3));
  const std::string text = log.Text();
  const size_t empty = text.find("[ALGO]mixed_curve empty!");
  ASSERT_NE(empty, std::string::npos) << text;
  EXPECT_NE(text.find(own.message_, empty), std::string::npos) << text;
  EXPECT_EQ(text.find("[final curve]"), std::string::npos) << text;
  EXPECT_EQ(text.find("global_info"), std::string::npos) << text;
}

// An empty curve from the global curves does not stop the mix: without an
// AE curve the mix of no entries is the frame's (empty) final curve, which
// the exposure stage refuses; either way the gamma curves are recomputed.
TEST(AePipeline, AnEmptyCurveIsStillMixed) {
  const PrivateWorkingFolder cwd;
  const cv::Mat photo = Photo(0.4);
  const vxc::ae::AeConfig config = SizedFor(photo);
  cv::Mat frame(4, 4, CV_16UC3, cv::Scalar(9000, 9000, 9000)), sink;
  for (const bool no_ae : {true, false}) {
    SCOPED_TRACE(no_ae ? "no AE curve" : "no tone curve");
    PipeProbe p(config);
    ASSERT_EQ(p.Init().code_, 0);
    p.TraceTheToneCurve(true);
    p.drop_ae_curve = no_ae;
    p.drop_tone_curve = !no_ae;
    crv::testing::LogCapture log;
    vxc::ae::AeParams params = FrameParams(1.0, 1.0, 0.0);
    cv::Mat out;
    const vxc::aError e = p.Process(photo, out, params);
    EXPECT_EQ(p.gamma_calls, 1);
    if (no_ae) {
      const vxc::aError own = p.LeProcess(frame, vxc::BGR24, cv::Mat(), sink, false);
      ASSERT_NE(own.code_, vxc::kOk);
      EXPECT_EQ(e.message_, own.message_);
      EXPECT_NE(log.Text().find("[ALGO]mixed_curve empty!"), std::string::npos);
    }
  }
}

// The trace's grey means are those of the frames as the caller handed them
// in and got them back, read as BGR: for an RGB frame not those of the
// converted work images.
TEST(AePipeline, TraceMeansAreThoseOfTheCallersFrames) {
  const PrivateWorkingFolder cwd;
  cv::Mat rgb;
  cv::cvtColor(Photo(0.4), rgb, cv::COLOR_BGR2RGB);
  vxc::ae::AeConfig config;
  config.src_w_ = rgb.cols;
  config.src_h_ = rgb.rows;
  PipeProbe p(config);
  ASSERT_EQ(p.Init().code_, 0);
  p.pixel_format_ = vxc::RGB24;
  p.awb_enable_ = false;
  p.tuning.algo_log_enable = 1;
  crv::testing::LogCapture log;
  vxc::ae::AeParams params = FrameParams(1.2, 16.0 / 9, 0.0);
  cv::Mat out;
  ASSERT_EQ(p.Process(rgb, out, params).code_, 0);
  ASSERT_EQ(out.type(), CV_8UC3);
  auto line = [](const cv::Mat& a, const cv::Mat& b, int code) {
    cv::Mat ga, gb;
    cv::cvtColor(a, ga, code);
    cv::cvtColor(b, gb, code);
    char s[96];
    std::snprintf(s, sizeof(s), "[ALGO]global_info: src_mean:%.3f-->res_mean:%.3f",
                  static_cast<float>(cv::mean(ga)[0]), static_cast<float>(cv::mean(gb)[0]));
    return std::string(s);
  };
  const std::string want = line(rgb, out, cv::COLOR_BGR2GRAY);
  // The true grey of the pictures gives other means.
  ASSERT_NE(want, line(rgb, out, cv::COLOR_RGB2GRAY));
  const std::string text = log.Text();
  EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
}

// With the tone curve off the final curve is the AE curve itself and the
// gamma curves are not recomputed; on, they are, once a frame, when the
// black point or the gamma adjustment (either one) is enabled.
TEST(AePipeline, ToneCurveOffLeavesTheAeCurveAlone) {
  const cv::Mat photo = Photo(0.4);
  const vxc::ae::AeConfig config = SizedFor(photo);
  const struct {
    int tone, black_point, gamma_adjust, calls;
  } cases[] = {{0, 1, 1, 0}, {1, 1, 1, 1}, {1, 1, 0, 1}, {1, 0, 1, 1}, {1, 0, 0, 0}};
  for (const auto& c : cases) {
    const int tone = c.tone;
    SCOPED_TRACE(testing::Message() << "tone " << c.tone << ", black point " << c.black_point << ", gamma adjust "
                                    << c.gamma_adjust);
    PipeProbe p(config);
    ASSERT_EQ(p.Init().code_, 0);
    p.tuning.tonecurve.enable = tone;
    p.tuning.tonecurve.BP_enable = c.black_point;
    p.tuning.gamma_adjust_enable = c.gamma_adjust;
    vxc::ae::AeParams params = FrameParams(1.2, 16.0 / 9, 0.0);
    cv::Mat out;
    ASSERT_EQ(p.Process(photo, out, params).code_, 0);
    ASSERT_FALSE(p.held_curve_.empty());
    EXPECT_EQ(p.gamma_calls, c.calls);
    if (tone == 0) {
      EXPECT_EQ(cv::norm(p.held_curve_, p.ae_curve_, cv::NORM_INF), 0);
      EXPECT_NE(p.held_curve_.data, p.ae_curve_.data);  // a copy
    } else {
      EXPECT_GT(cv::norm(p.held_curve_, p.ae_curve_, cv::NORM_INF), 0);
    }
  }
}

// The rendered EV map reaches the global curves as 16-bit values scaled by
// 65537/1048576: the bytes of a four-channel 8-bit map as two 16-bit
// channels, a 16-bit map as it is; a float map, or a record without the EV
// map (nothing rendered), gives none.
TEST(AePipeline, EvMapKindsReachTheGlobalCurves) {
  const cv::Mat photo = Photo(0.8);
  const vxc::ae::AeConfig config = SizedFor(photo);
  const double scale = 65537.0 / 1048576.0;
  cv::Mat bytes(9, 13, CV_8UC4), wide(9, 13, CV_16UC1), flt(9, 13, CV_32FC1, cv::Scalar(0.25f));
  cv::randu(bytes, 0, 256);
  cv::randu(wide, 0, 65536);
  struct Case {
    bool enabled;
    cv::Mat map;
    int want_type;  // -1: no map
  } cases[] = {{true, bytes, CV_16UC2}, {true, wide, CV_16UC1}, {true, flt, -1}, {false, wide, -1}, {true, cv::Mat(), -1}};
  for (const Case& c : cases) {
    PipeProbe p(config);
    ASSERT_EQ(p.Init().code_, 0);
    p.rendered_map = c.map;
    vxc::ae::AeParams params = FrameParams(1.2, 16.0 / 9, 0.0);
    // The static record's EV-map bits switch the map on.
    const uint16_t mode = c.enabled ? 0x0110 : 0x0010;
    std::memcpy(params.static_vec_.data() + 12537, &mode, 2);
    cv::Mat out;
    ASSERT_EQ(p.Process(photo, out, params).code_, 0);
    EXPECT_EQ(p.render_calls, c.enabled ? 1 : 0);
    if (c.want_type < 0) {
      EXPECT_TRUE(p.seen_ev_map.empty()) << c.map.type();
      continue;
    }
    ASSERT_EQ(p.seen_ev_map.type(), c.want_type);
    ASSERT_EQ(p.seen_ev_map.size(), c.map.size());
    double worst = 0;
    for (int r = 0; r < c.map.rows; ++r) {
      for (int k = 0; k < c.map.cols * p.seen_ev_map.channels(); ++k) {
        double v;
        if (c.map.type() == CV_8UC4) {
          const uint8_t* b = c.map.ptr<uint8_t>(r) + 2 * k;
          v = b[0] | (b[1] << 8);
        } else {
          v = c.map.ptr<uint16_t>(r)[k];
        }
        worst = std::max(worst, std::abs(p.seen_ev_map.ptr<uint16_t>(r)[k] - v * scale));
      }
    }
    EXPECT_LE(worst, 0.5) << c.map.type();
  }
  // The EV-map reversal runs when the tuning asks for it and a map is there.
  // The curves are kept blind to the map, so that a map of the frame's size
  // changes the frame only through the reversal: asked for, the frame with
  // the map differs from the one without; not asked for, the two agree.
  cv::Mat frame_map(photo.rows, photo.cols, CV_16UC1);
  cv::randu(frame_map, 8000, 32000);
  for (int reverse = 0; reverse < 2; ++reverse) {
    cv::Mat out[2];
    for (int with_map = 0; with_map < 2; ++with_map) {
      PipeProbe p(config);
      ASSERT_EQ(p.Init().code_, 0);
      p.tuning.reverse_src_evmap_enable = reverse;
      p.hide_map_from_curves = true;
      p.rendered_map = with_map ? frame_map : flt;
      vxc::ae::AeParams params = FrameParams(1.2, 16.0 / 9, 0.0);
      const uint16_t mode = 0x0110;
      std::memcpy(params.static_vec_.data() + 12537, &mode, 2);
      ASSERT_EQ(p.Process(photo, out[with_map], params).code_, 0);
      EXPECT_EQ(p.reverse_src_evmap_, reverse == 1);
    }
    if (reverse) {
      EXPECT_GT(cv::norm(out[0], out[1], cv::NORM_INF), 0);
    } else {
      EXPECT_EQ(cv::norm(out[0], out[1], cv::NORM_INF), 0);
    }
  }
}

// The overlay: the frame number at the middle of the top, and for each
// track marked valid its box and id; unmarked tracks are entered as not
// valid. Drawn into the caller's image, as OpenCV draws it.
TEST(AePipeline, DebugOverlayDrawsTheFrameNumberAndTheValidTracks) {
  PipeProbe p{vxc::ae::AeConfig()};
  p.frame_idx_ = 37;
  p.tracker_.Run({cv::Rect(40, 150, 30, 24), cv::Rect(150, 160, 40, 16), cv::Rect(250, 140, 20, 30)});
  const std::map<int, vxc::Track> tracks = p.tracker_.GetTracks();
  ASSERT_EQ(tracks.size(), 3u);
  std::vector<int> ids;
  for (const auto& t : tracks) ids.push_back(t.first);
  p.face_valid_map_[ids[0]] = true;
  p.face_valid_map_[ids[1]] = false;
  cv::Mat image(200, 321, CV_8UC3, cv::Scalar::all(0));
  const cv::Mat shared = image;
  std::vector<vxc::ae::FaceParam> faces;
  EXPECT_EQ(p.DebugFaceROI(image, faces).code_, 0);
  cv::Mat want(200, 321, CV_8UC3, cv::Scalar::all(0));
  cv::putText(want, "37", cv::Point(160, 100), cv::FONT_HERSHEY_SIMPLEX, 1.5, cv::Scalar(0, 255, 0), 2, cv::LINE_8);
  const cv::Rect b = tracks.at(ids[0]).GetStateAsBbox();
  cv::rectangle(want, cv::Point(b.x, b.y), cv::Point(b.x + b.width, b.y + b.height), cv::Scalar(255, 0, 0), 1,
                cv::LINE_8);
  cv::putText(want, std::to_string(ids[0]), cv::Point(b.x, b.y - 10), cv::FONT_HERSHEY_SIMPLEX, 1,
              cv::Scalar(0, 255, 255), 2, cv::LINE_8);
  EXPECT_EQ(cv::norm(shared, want, cv::NORM_INF), 0);
  ASSERT_EQ(p.face_valid_map_.count(ids[2]), 1u);
  EXPECT_FALSE(p.face_valid_map_.at(ids[2]));
}

// The lock is stored for the Metal back end; the CPU pipeline does not
// read it: locked and unlocked runs expose alike.
TEST(AePipeline, LockIsStoredAndTheCpuPipelineIgnoresIt) {
  const cv::Mat photo = Photo(0.5);
  const vxc::ae::AeConfig config = SizedFor(photo);
  PipeProbe locked(config), free_run(config);
  ASSERT_EQ(locked.Init().code_, 0);
  ASSERT_EQ(free_run.Init().code_, 0);
  EXPECT_FALSE(locked.ae_locked_);
  for (uint8_t v : {uint8_t(1), uint8_t(0), uint8_t(7)}) {
    EXPECT_EQ(locked.LockAe(v).code_, 0);
    EXPECT_EQ(locked.ae_locked_, v != 0) << int(v);
  }
  for (int k = 0; k < 3; ++k) {
    vxc::ae::AeParams a = FrameParams(1.2, 16.0 / 9, 0.0), b = a;
    cv::Mat out_a, out_b;
    ASSERT_EQ(locked.Process(photo, out_a, a).code_, 0);
    ASSERT_EQ(free_run.Process(photo, out_b, b).code_, 0);
    EXPECT_EQ(cv::norm(out_a, out_b, cv::NORM_INF), 0) << k;
  }
}

}  // namespace
