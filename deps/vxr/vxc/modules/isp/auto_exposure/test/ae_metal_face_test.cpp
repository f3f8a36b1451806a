// The face exposure pass and the global exposure controller of the Metal
// back end against a numpy transcription of the kernels' and the face luma
// model's formulas, run with the tuning's own exposure-gain curves: frames
// of several faces at several light values, a face whose track coasts, more
// faces than the face buffers hold, and the controller's band, limits, lock
// and luma-range bias.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <opencv2/core.hpp>
#include <set>
#include <string>
#include <vector>

#include "auto_exposure_metal.h"
#include "auto_exposure_metal_curve.h"
#include "llog/log_capture.h"
#include "metal/cv_pixel_buffer_pack.h"
#include "metal/metal_command_buffer.h"
#include "origin_v3/crvimg_param.h"
#include "test/ae_frame_records.h"
#include "test/oracle_folder.h"
#include "Utils/global_config.h"

namespace {

// The oracle's inputs (the tuning as the process holds it) and results, in
// a folder of their own for the whole test program.
class FaceOracle : public ae_test::OracleFolder {
 public:
  static const FaceOracle& Get() {
    static FaceOracle o;
    return o;
  }

 private:
  FaceOracle() : OracleFolder("ae_metal_face") {
    const auto& p = vxc::origin_v3::crvimg_a3_param;
    std::vector<uint16_t> curves;
    for (const auto& g : p.ae_gain_lut[0]) curves.insert(curves.end(), g.gain_curve, g.gain_curve + 256);
    Write("gain_curves.bin", curves.data(), curves.size() * 2);
    Write("grid_weight.bin", &p.faceluma.grid_weight[0][0], 256);
    Write("lv_thr.bin", p.faceluma.lv_thr, sizeof(p.faceluma.lv_thr));
    Write("luma_target.bin", p.faceluma.luma_target, sizeof(p.faceluma.luma_target));
    Write("gain_conver_step.bin", &p.faceluma.gain_conver_step, sizeof(float));
    Run("ae_metal_face_oracle.py");
  }
};

constexpr int kFaceW = 480, kFaceH = 270, kStrip = 80;

vxc::ae::FaceParam FaceInStrip(int k) {
  vxc::ae::FaceParam f;
  f.box_[0] = kStrip * k + 20, f.box_[1] = 115, f.box_[2] = 40, f.box_[3] = 40;
  f.score_ = 0.9f;
  return f;
}

// Six vertical strips of the given grey levels with a face in each of the
// first n; the second frame leaves out the face at `drop`, whose track then
// coasts and is not a valid face. After both frames the face pass runs with
// the oracle's gamma curves and the parameter block's luma ratio and source
// mean; each face that takes a slot (the valid tracks in ascending id, at
// most four) gets numpy's gamma mean and ratio for its own grey level at the
// light value; every other track keeps what it had.
TEST(MetalFacePass, EveryValidFaceOfTheFrameAgainstNumpy) {
  const FaceOracle& o = FaceOracle::Get();
  const auto curves = o.Read<uint16_t>("face_curves.bin", 2 * 256);
  const size_t kCases = 6;
  const auto cases = o.Read<double>("face_cases.bin", kCases * 12);
  const auto want = o.Read<double>("face_want.bin", kCases * 6 * 3);
  for (size_t c = 0; c < kCases; ++c) {
    const double* row = &cases[12 * c];
    const int n = static_cast<int>(row[0]), drop = static_cast<int>(row[1]);
    const int lv = static_cast<int>(row[3]);
    SCOPED_TRACE("case " + std::to_string(c));
    cv::Mat frame(kFaceH, kFaceW, CV_8UC4);
    for (int k = 0; k < 6; ++k) {
      const double level = row[6 + k];
      frame.colRange(kStrip * k, kStrip * (k + 1)).setTo(cv::Scalar(level, level, level, 255));
    }
    vxc::ae::AeConfig config;
    config.src_w_ = kFaceW;
    config.src_h_ = kFaceH;
    vxc::AutoExposureMetal ae(config);
    ASSERT_EQ(ae.Init().code_, 0);
    ae.pixel_format_ = vxc::BGRA32;
    ae.global_face_ae_ = row[2] != 0;
    vxc::CVPixelBufferPack src(kFaceW, kFaceH, corevideo::fmt::k32BGRA, false), dst(kFaceW, kFaceH, corevideo::fmt::k32BGRA, false);
    ASSERT_EQ(src.Upload(frame).code_, 0);
    for (int pass = 0; pass < 2; ++pass) {
      vxc::ae::AeParams params;
      params.static_vec_ = ae_test::StaticRecord();
      params.dynamic_vec_ = ae_test::DynamicRecord();
      for (int k = 0; k < n; ++k) {
        if (pass == 1 && k == drop) continue;
        params.faces_.push_back(FaceInStrip(k));
      }
      ASSERT_EQ(ae.Process(src.cv_px_buf_, dst.cv_px_buf_, params).code_, 0) << "frame " << pass;
    }
    // The tracks that take a slot, and the face of each track by the strip
    // its box lies in.
    std::vector<int> slots;
    std::map<int, int> strip_of;
    for (const auto& [id, track] : ae.tracker_.GetTracks()) {
      (void)track;
      const auto box = ae.face_box_map_.find(id);
      if (box != ae.face_box_map_.end()) strip_of[id] = box->second.x / kStrip;
      const auto valid = ae.face_valid_map_.find(id);
      if (valid != ae.face_valid_map_.end() && valid->second && slots.size() < 4) slots.push_back(id);
    }
    ASSERT_EQ(ae.tracker_.GetTracks().size(), static_cast<size_t>(n)) << "one track a face";
    ASSERT_EQ(slots.size(), static_cast<size_t>(std::min(4, drop >= 0 ? n - 1 : n)));

    ASSERT_EQ(ae.UploadStaticCurves(ae_test::CurveRow16(curves, 0), ae_test::CurveRow16(curves, 256), ae_test::CurveRow16(curves, 0)).code_, 0);
    const float custom[2] = {static_cast<float>(row[4]), static_cast<float>(row[5])};  // luma ratio, source mean
    ASSERT_EQ(ae.UploadCustomParams(custom, vxc::CUSTOM_LUMA_RATIO, 2).code_, 0);
    const std::map<int, double> before = ae.face_luma_ratios();
    std::shared_ptr<vxc::MetalCommandBuffer> cmd;
    crv::testing::LogCapture log;
    ASSERT_EQ(ae.ApplyFaceAeMetal(cmd, {}, false, 0, 0, lv).code_, 0);
    const std::string text = log.Text();

    std::set<int> got_ids, want_ids(slots.begin(), slots.end());
    for (const auto& [id, mean] : ae.face_gamma_means()) got_ids.insert(id);
    EXPECT_EQ(got_ids, want_ids);
    for (int id : slots) {
      ASSERT_TRUE(strip_of.count(id)) << "track " << id;
      const int k = strip_of[id];
      ASSERT_TRUE(k >= 0 && k < n && k != drop) << "track " << id << " in strip " << k;
      const double* w = &want[(6 * c + k) * 3];
      EXPECT_FLOAT_EQ(static_cast<float>(ae.face_gamma_means().at(id)), static_cast<float>(w[0]))
          << "track " << id << ", grey " << row[6 + k];
      ASSERT_TRUE(ae.face_luma_ratios().count(id)) << "track " << id;
      EXPECT_NEAR(ae.face_luma_ratios().at(id), w[1], 1e-9) << "track " << id << ", grey " << row[6 + k];
      // The face's line gives the mean of its whole 8-bit image: no later
      // dispatch wrote into the face's gamma image.
      const std::string head = "face_ae_" + std::to_string(id) + " face_y_val:";
      const size_t at = text.find(head);
      ASSERT_NE(at, std::string::npos) << text;
      const size_t g = text.find(" gamma_mean:", at);
      ASSERT_NE(g, std::string::npos) << text;
      EXPECT_DOUBLE_EQ(std::atof(text.c_str() + g + 12), w[2]) << "track " << id << ", grey " << row[6 + k];
    }
    for (const auto& [id, ratio] : before) {
      if (want_ids.count(id) == 0) {
        ASSERT_TRUE(ae.face_luma_ratios().count(id));
        EXPECT_EQ(ae.face_luma_ratios().at(id), ratio) << "track " << id << " took no slot";
      }
    }
  }
}

vxc::ae::AeConfig FaceFrameConfig() {
  vxc::ae::AeConfig config;
  config.src_w_ = kFaceW;
  config.src_h_ = kFaceH;
  return config;
}

// Two face tracks, both valid, on a back end that has seen no frame.
void TwoValidFaces(vxc::AutoExposureMetal& ae) {
  ae.tracker_.Run({cv::Rect(20, 20, 40, 40), cv::Rect(200, 20, 40, 40)});
  for (const auto& [id, track] : ae.tracker_.GetTracks()) {
    (void)track;
    ae.face_valid_map_[id] = true;
  }
  ae.face_num_[0] = 2;
}

// Valid face tracks on a back end that has seen no frame: the pass is not
// refused; the face images it cuts are blank, so the faces measure black
// and keep ratio 1.
TEST(MetalFacePass, FacesWithoutAFrameMeasureBlank) {
  vxc::AutoExposureMetal ae(FaceFrameConfig());
  ASSERT_EQ(ae.Init().code_, 0);
  TwoValidFaces(ae);
  std::shared_ptr<vxc::MetalCommandBuffer> cmd;
  ASSERT_EQ(ae.ApplyFaceAeMetal(cmd, {}, false, 0, 0, 2048).code_, 0);
  ASSERT_EQ(ae.face_gamma_means().size(), 2u);
  for (const auto& [id, mean] : ae.face_gamma_means()) {
    EXPECT_EQ(mean, 0.0) << id;
    EXPECT_EQ(ae.face_luma_ratios().at(id), 1.0) << id;
  }
}

// One step of the global controller over a table of cases, each on a
// uniform luma image: just inside and just outside the band interpolated
// between two table entries, the exposure lock, the luma-range ratio with
// and without its bias on the target, the current ratio held at its limits,
// an EV of zero and a light value above the table; against numpy.
TEST(MetalFacePass, LumaTargetControllerCasesAgainstNumpy) {
  const FaceOracle& o = FaceOracle::Get();
  auto& p = vxc::origin_v3::crvimg_a3_param;
  struct Saved {
    vxc::origin_v3::crvimg_param_t& p;
    vxc::origin_v3::crvimg_luma_s luma;
    vxc::origin_v3::crvimg_lumarange_s range;
    vxc::origin_v3::crvimg_conver_rate_info_s conv;
    vxc::origin_v3::crvimg_lumaratio_thr_s thr;
    ~Saved() { p.luma = luma, p.lumarange = range, p.conver_rate_info = conv, p.lumaratio_thr = thr; }
  } saved{p, p.luma, p.lumarange, p.conver_rate_info, p.lumaratio_thr};
  const auto lut = o.Read<uint16_t>("ctl2_lut.bin", 9);
  p.luma.lumatg_lut.clear();
  for (int k = 0; k < 3; ++k) p.luma.lumatg_lut.push_back({lut[3 * k], lut[3 * k + 1], lut[3 * k + 2]});
  p.conver_rate_info.gain_conver_step = 0.5f;
  p.conver_rate_info.conver_step = 0.25f;
  p.lumarange.luma_range_conver_rate = 0.3;
  const size_t kCases = 12;
  const auto cases = o.Read<double>("ctl2_cases.bin", kCases * 12);
  const auto want = o.Read<double>("ctl2_want.bin", kCases * 4);
  for (size_t k = 0; k < kCases; ++k) {
    const double* c = &cases[12 * k];
    SCOPED_TRACE("case " + std::to_string(k));
    p.lumarange.enable = static_cast<uint8_t>(c[5]);
    p.lumarange.bias_enable = static_cast<uint8_t>(c[6]);
    p.lumaratio_thr.luma_ratio_max[0] = static_cast<float>(c[9]);
    p.lumaratio_thr.luma_ratio_min[0] = static_cast<float>(c[10]);
    vxc::ae::AeConfig config;
    vxc::AutoExposureMetal ae(config);
    ae.ae_locked_ = c[7] != 0;
    ae.mid_luma_ = c[8];
    ae.luma_ratio_cur_ = static_cast<float>(c[11]);
    const cv::Mat img(36, 48, CV_16U, cv::Scalar(c[0]));
    double ratio = c[3], range = c[4];
    ASSERT_EQ(ae.CalcuLumaTargetV3Metal(img, c[2], 0, ratio, range, c[1]).code_, 0);
    EXPECT_NEAR(ratio, want[4 * k], 1e-6);
    EXPECT_NEAR(range, want[4 * k + 1], 1e-9);
    EXPECT_NEAR(ae.luma_ratio_tg(), want[4 * k + 2], 1e-6);
    EXPECT_NEAR(ae.luma_ratio_cur(), want[4 * k + 3], 1e-6);
  }
}

// The labels of the timer line named `name` in `text`, "total" first;
// empty when there is none.
std::vector<std::string> StageMarks(const std::string& text, const std::string& name) {
  const std::string head = "auto_exposure_metal_curve.cpp: " + name + " total: ";
  const size_t at = text.find(head);
  if (at == std::string::npos) return {};
  const size_t end = text.find('\n', at);
  const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  std::vector<std::string> labels{"total"};
  for (size_t q = line.find(", "); q != std::string::npos; q = line.find(", ", q + 2)) {
    labels.push_back(line.substr(q + 2, line.find(": ", q + 2) - q - 2));
  }
  return labels;
}

// With the performance log on, both operations time their stages: the
// controller marks the target lookup and the measurement it took (luma
// range or weighted mean; none for an EV of zero) and writes no line for an
// image it refuses; the face pass marks the device work, the iteration and
// each face it measures.
TEST(MetalFacePass, TimersMarkTheStagesThatRan) {
  using Labels = std::vector<std::string>;
  auto& p = vxc::origin_v3::crvimg_a3_param;
  const uint8_t range_on = p.lumarange.enable;
  struct Row {
    const char* name;
    int range;
    double ev;
    int type;
    Labels want;
  } rows[] = {
      {"luma range", 1, 8.0, CV_16UC1, {"total", "init y_target", "AeRatio"}},
      {"weighted mean", 0, 8.0, CV_16UC1, {"total", "init y_target", "y_val_weighted"}},
      {"EV of zero", 0, 0.0, CV_16UC1, {"total", "init y_target"}},
      {"refused", 0, 8.0, CV_8UC1, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    p.lumarange.enable = static_cast<uint8_t>(r.range);
    vxc::ae::AeConfig config;
    vxc::AutoExposureMetal ae(config);
    double ratio = 1.0, range = 1.0;
    vxc::EnablePerfLog();
    crv::testing::LogCapture log;
    (void)ae.CalcuLumaTargetV3Metal(cv::Mat(8, 8, r.type, cv::Scalar(100 * 256)), r.ev, 0, ratio, range, 2000);
    vxc::DisablePerfLog();
    EXPECT_EQ(StageMarks(log.Text(), "CalcuLumaTargetV3Metal"), r.want) << log.Text();
  }
  p.lumarange.enable = range_on;

  vxc::AutoExposureMetal ae(FaceFrameConfig());
  ASSERT_EQ(ae.Init().code_, 0);
  TwoValidFaces(ae);
  vxc::EnablePerfLog();
  crv::testing::LogCapture log;
  std::shared_ptr<vxc::MetalCommandBuffer> cmd;
  ASSERT_EQ(ae.ApplyFaceAeMetal(cmd, {}, false, 0, 0, 2048).code_, 0);
  vxc::DisablePerfLog();
  EXPECT_EQ(StageMarks(log.Text(), "ApplyFaceAeMetal"),
            (Labels{"total", "prepare_buffers", "GetFaceImagesMetal", "IterateFaceAeMetal", "faceluma_.Statis_Calc",
                    "faceluma_.Statis_Calc", "MultiFaceLumaRatioComputation"}))
      << log.Text();
}

}  // namespace
