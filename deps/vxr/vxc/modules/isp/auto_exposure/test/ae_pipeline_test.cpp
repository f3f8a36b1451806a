// The facade and the CPU pipeline: refusals before opening and for other
// back ends, and dark and bright versions of a photograph with synthetic ISP
// records brought toward one exposure over a frame sequence.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <string>
#include <vector>

#include "auto_exposure.h"
#include "auto_exposure_cpu.h"
#include "render_projection/fisheye2plane_render/fisheye_maps.h"
#include "llog/log_capture.h"
#include "test/ae_frame_records.h"

namespace {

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
  vxc::ae::AeConfig config;
  config.src_w_ = photo.cols;
  config.src_h_ = photo.rows;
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
  EXPECT_TRUE(p.ev_maps_.empty());
  params.h_fov_cam_ = 90;
  params.aspect_ = 16.0 / 9;
  params.rot_a_ = {1, 0, 0, 0};
  params.rot_b_ = {0.7071068, 0, 0, 0.7071068};
  ASSERT_EQ(p.vxc::AutoExposureBase::RenderEvmap(params, sd, dd).code_, 0);
  ASSERT_EQ(p.ev_maps_.size(), 2u);
  // Lens 1 has no edge gain: flat; lens 0 rises toward its edge.
  EXPECT_EQ(cv::countNonZero(p.ev_maps_[1] != 16384), 0);
  EXPECT_GT(p.ev_maps_[0].at<uint16_t>(0, 0), 30000);
  EXPECT_EQ(p.fisheye_maps_->pano2fisheye_map0_.rows, 1);
  EXPECT_EQ(p.fisheye_maps_->pano2fisheye_map1_.rows, 1);
  EXPECT_EQ(p.fisheye_maps_->pano2fisheye_map0_.data, params.dewarp_map_.data);
  EXPECT_EQ(p.render_param_.fov, 90.0f);
  EXPECT_NEAR(p.render_param_.rotation.z, 0.7071068f, 1e-6);
  EXPECT_EQ(p.render_param_.extraRotation.w, 1.0f);
  // Swapped lenses.
  EvProbe q;
  q.swap_ev_maps_ = true;
  ASSERT_EQ(q.vxc::AutoExposureBase::RenderEvmap(params, sd, dd).code_, 0);
  EXPECT_EQ(cv::countNonZero(q.ev_maps_[0] != 16384), 0);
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
    EXPECT_LE(hi, cv::norm(p.ev_maps_[0], cv::NORM_INF) + 1);
  } else {
    ADD_FAILURE() << e.toString();
  }
}

}  // namespace
