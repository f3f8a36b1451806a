// The stitching core against scenes rendered by an independent numpy pinhole
// renderer from a 2:1 picture made of python3-skimage photographs: angle maps
// against the renderer's own angles, the stitched panorama against the
// picture reprojected at the angle maps, frame-to-panorama points against the
// renderer's projection, and the feeding and blending error paths.

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/exposure_compensate.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>
#include <opencv2/video/tracking.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "elastic_flow_stitch/blend/elastic_blender_cpu.h"
#include "elastic_flow_stitch/common_utils.h"
#include "elastic_flow_stitch/rotation/rotation_estimator.h"
#include "flow/fds_flow/fds_flow.h"
#include "flow_oracle_support.h"
#include "stitch_scene.h"

namespace {

using vxc::elasticflow::ElasticBlenderBase;
using vxc::elasticflow::ElasticBlenderCPU;
using vxc::elasticflow::InputMode;

const std::string kPanoOracle = stitchscene::OraclePath();
constexpr int kW = 960, kH = 540;
constexpr float kFov = stitchscene::kSceneFov, kTilt = stitchscene::kSceneTilt;

using stitchscene::kEighteenFrameLayout;
using stitchscene::LayoutViews;
using stitchscene::NominalViews;
using stitchscene::View;

bool RenderViews(const flowtest::ScratchDir& dir, const std::vector<View>& views) {
  return stitchscene::RenderViews(dir, views, kW, kH);
}

// The views of one layout and set of gains, rendered once for all the
// tests that use them (a render of the seven views keeps the oracle about
// two seconds). The tests read the views and the picture; the oracle's
// other files they write beside them are remade by every call that needs
// them. Null when the renderer failed.
const flowtest::ScratchDir* SharedViews(const std::vector<View>& views) {
  static std::map<std::string, std::unique_ptr<flowtest::ScratchDir>> made;
  std::ostringstream key;
  for (const View& v : views) key << v.pan << ' ' << v.tilt << ' ' << v.gain << ';';
  auto it = made.find(key.str());
  if (it == made.end()) {
    auto dir = std::make_unique<flowtest::ScratchDir>();
    if (!RenderViews(*dir, views)) dir.reset();
    it = made.emplace(key.str(), std::move(dir)).first;
  }
  return it->second.get();
}

std::unique_ptr<ElasticBlenderCPU> OpenCore() {
  auto core = std::make_unique<ElasticBlenderCPU>(static_cast<InputMode>(1207), kW, kH, 3.0f);
  core->SetPixelFormat(vxc::BGR24);
  core->pitch_offset_ = kTilt;
  core->SetTVKFov(kFov, false);
  return core;
}

// Feeds the rendered views in the core's feed order; the last answer is 0.
void FeedAll(ElasticBlenderCPU& core, const flowtest::ScratchDir& dir) {
  for (int k = 0; k < 7; ++k) {
    const int slot = core.blend_ids_[k];
    const cv::Mat frame = cv::imread(dir.file("view_" + std::to_string(slot) + ".png"), cv::IMREAD_COLOR);
    ASSERT_FALSE(frame.empty());
    const vxc::aError e = core.Feed(frame);
    ASSERT_EQ(e.code_, k == 6 ? vxc::kOk : vxc::kEagain) << "feed position " << k << ": " << e.toString();
  }
}

// The picture sampled by the oracle at the given angle maps.
cv::Mat Reproject(const flowtest::ScratchDir& dir, const cv::Mat& pan, const cv::Mat& tilt) {
  flowtest::WriteRaw(dir.file("pan.f32"), pan);
  flowtest::WriteRaw(dir.file("tilt.f32"), tilt);
  std::ostringstream s;
  s << "{\"mode\":\"reproject\",\"w\":" << pan.cols << ",\"h\":" << pan.rows << "}";
  if (!flowtest::RunOracle(kPanoOracle, dir, s.str())) return cv::Mat();
  return cv::imread(dir.file("expected.png"), cv::IMREAD_COLOR);
}

// The picture at the running panorama's own angles (300 plane units per
// radian of longitude and of polar angle), rendered by the oracle; empty
// when the oracle fails.
cv::Mat PictureAtThePanoramasAngles(ElasticBlenderCPU& core, int w, int h, const flowtest::ScratchDir& dir) {
  float u0 = 0, u1 = 0, v0 = 0, v1 = 0;
  std::vector<cv::Rect> rois;
  std::vector<cv::Size> sizes;
  std::vector<float> us, vs;
  core.CalcPanoRange(w, h, u0, u1, v0, v1, rois, sizes, us, vs);
  if (static_cast<int>(us.size()) != core.pano_w_ || static_cast<int>(vs.size()) != core.pano_h_) return cv::Mat();
  cv::Mat pan(core.pano_h_, core.pano_w_, CV_32FC1), tilt(core.pano_h_, core.pano_w_, CV_32FC1);
  for (int r = 0; r < core.pano_h_; ++r)
    for (int c = 0; c < core.pano_w_; ++c) {
      pan.at<float>(r, c) = static_cast<float>(us[c] / 300.0 * 180 / CV_PI);
      tilt.at<float>(r, c) = static_cast<float>(90.0 - vs[r] / 300.0 * 180 / CV_PI);
    }
  return Reproject(dir, pan, tilt);
}

// Normalised cross-correlation of the grey images inside mask.
double MaskedNcc(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
  cv::Mat ga, gb;
  cv::cvtColor(a, ga, cv::COLOR_BGR2GRAY);
  cv::cvtColor(b, gb, cv::COLOR_BGR2GRAY);
  ga.convertTo(ga, CV_64F);
  gb.convertTo(gb, CV_64F);
  const cv::Scalar ma = cv::mean(ga, mask), mb = cv::mean(gb, mask);
  cv::Mat da = ga - ma[0], db = gb - mb[0];
  cv::Mat m64;
  mask.convertTo(m64, CV_64F, 1.0 / 255.0);
  const double num = cv::sum(da.mul(db).mul(m64))[0];
  const double den = std::sqrt(cv::sum(da.mul(da).mul(m64))[0] * cv::sum(db.mul(db).mul(m64))[0]);
  return den > 0 ? num / den : 0.0;
}

cv::Mat ErodedMask(const cv::Mat& m, int r) {
  cv::Mat b = m > 0, e;
  cv::erode(b, e, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * r + 1, 2 * r + 1)));
  return e;
}

// The oracle's pan / tilt of frame pixels of a view, and (with maps) the
// panorama pixel those angles have on the maps.
template <typename P>
bool OracleAngles(const flowtest::ScratchDir& dir, const View& v, const std::vector<P>& pts,
                  std::vector<double>& angles, std::vector<double>* pixels = nullptr, const cv::Mat* pan = nullptr,
                  const cv::Mat* tilt = nullptr) {
  std::vector<float> xs, ys;
  for (const auto& p : pts) {
    xs.push_back(static_cast<float>(p.x));
    ys.push_back(static_cast<float>(p.y));
  }
  flowtest::WriteRaw(dir.file("xs.f32"), cv::Mat(xs, true));
  flowtest::WriteRaw(dir.file("ys.f32"), cv::Mat(ys, true));
  std::ostringstream s;
  s << "{\"mode\":\"angles\",\"w\":" << kW << ",\"h\":" << kH << ",\"fov\":" << kFov << ",\"pan\":" << v.pan
    << ",\"tilt\":" << v.tilt
    << ",\"range\":[-942.47,941.48,0.0,941.48]";
  if (pan) {
    flowtest::WriteRaw(dir.file("pm.f32"), *pan);
    flowtest::WriteRaw(dir.file("tm.f32"), *tilt);
    s << ",\"pan_map\":\"pm.f32\",\"tilt_map\":\"tm.f32\",\"map_w\":" << pan->cols << ",\"map_h\":" << pan->rows;
  }
  s << "}";
  if (!flowtest::RunOracle(kPanoOracle, dir, s.str())) return false;
  angles = flowtest::ReadDoubles(dir.file("angles.f64"));
  if (pixels) *pixels = flowtest::ReadDoubles(dir.file("pixels.f64"));
  return angles.size() == 4 * pts.size();
}


// NCC of two fed frames' blend sources over the part of their boxes that both
// frames cover, in output pixels.
double PairNcc(ElasticBlenderCPU& core, int pos_a, int pos_b, const std::vector<cv::Mat>& srcs) {
  auto covered = [&](int pos) {
    cv::Mat m;
    cv::resize(core.global_masks_[core.blend_ids_[pos]], m, srcs[pos].size(), 0, 0, cv::INTER_NEAREST);
    return ErodedMask(m, 12);
  };
  const cv::Rect ra(core.corners_[pos_a], srcs[pos_a].size()), rb(core.corners_[pos_b], srcs[pos_b].size());
  const cv::Rect both = ra & rb;
  if (both.area() == 0) return -2.0;
  const cv::Rect ia(both.tl() - ra.tl(), both.size()), ib(both.tl() - rb.tl(), both.size());
  cv::Mat mask = covered(pos_a)(ia) & covered(pos_b)(ib);
  if (cv::countNonZero(mask) < 2000) return -2.0;
  return MaskedNcc(srcs[pos_a](ia), srcs[pos_b](ib), mask);
}

class StitchScene : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = SharedViews(NominalViews());
    rendered_ = dir_ != nullptr;
  }
  void SetUp() override { ASSERT_TRUE(rendered_) << "the scene renderer failed"; }
  static const flowtest::ScratchDir* dir_;
  static bool rendered_;
};
const flowtest::ScratchDir* StitchScene::dir_ = nullptr;
bool StitchScene::rendered_ = false;

TEST_F(StitchScene, AngleMapsGiveTheRendererAnglesOfEverySlotsSourcePixel) {
  auto core = OpenCore();
  ASSERT_EQ(core->Init().code_, vxc::kOk);
  ASSERT_EQ(core->ComputeGlobalMap().code_, vxc::kOk);
  ASSERT_EQ(core->pan_angle_map_.size(), cv::Size(core->pano_w_, core->pano_h_));
  for (int slot = 0; slot < 7; ++slot) {
    const cv::Rect roi = core->pano_rois_[slot];
    std::vector<cv::Point2f> frame_pts;
    std::vector<cv::Point> pano_pts;
    for (int y = 0; y < roi.height; y += 7)
      for (int x = 0; x < roi.width; x += 11) {
        if (!core->global_masks_[slot].at<uchar>(y, x)) continue;
        const float fx = core->global_maps_x_[slot].at<float>(y, x), fy = core->global_maps_y_[slot].at<float>(y, x);
        // Along the frame's border the covered half-pixel outside it reads
        // the reflected inside.
        if (fx < 1.f || fy < 1.f || fx > kW - 2.f || fy > kH - 2.f) continue;
        frame_pts.emplace_back(fx, fy);
        pano_pts.emplace_back(roi.x + x, roi.y + y);
      }
    ASSERT_GE(frame_pts.size(), 100u) << "slot " << slot;
    std::vector<double> ang;
    ASSERT_TRUE(OracleAngles(*dir_, NominalViews()[slot], frame_pts, ang));
    double worst = 0;
    for (size_t k = 0; k < pano_pts.size(); ++k) {
      const float pan = core->pan_angle_map_.at<float>(pano_pts[k]);
      const float tilt = core->tilt_angle_map_.at<float>(pano_pts[k]);
      worst = std::max({worst, std::fabs(pan - ang[4 * k + 2]), std::fabs(tilt - ang[4 * k + 3])});
      // Where the source pixel really looks, for the maps' own scale error.
      ASSERT_NEAR(pan, ang[4 * k], 0.2) << "slot " << slot << " point " << k;
    }
    // Exact up to the 1/32-pixel steps in which bilinear remapping places
    // its samples (1/64 pixel, 0.0013 degrees at this focal length).
    EXPECT_LT(worst, 0.002) << "slot " << slot;
  }
}

TEST_F(StitchScene, StitchedPanoramaMatchesThePictureAndPointsLandWhereTheRendererSaysTheyLook) {
  auto core = OpenCore();
  ASSERT_EQ(core->Init().code_, vxc::kOk);
  FeedAll(*core, *dir_);
  if (HasFatalFailure()) return;
  // The running panorama at plane resolution against the picture reprojected
  // at its angle maps.
  const cv::Mat expected = Reproject(*dir_, core->pan_angle_map_, core->tilt_angle_map_);
  ASSERT_FALSE(expected.empty());
  const cv::Mat inside = ErodedMask(core->pano_mask_, 3);
  ASSERT_GT(cv::countNonZero(inside), core->pano_w_ * core->pano_h_ / 2);
  EXPECT_GT(MaskedNcc(core->pano_image_, expected, inside), 0.95);

  // Frame pixels of every view against the renderer's projection, read off
  // the same maps by numpy.
  std::vector<cv::Point> pts;
  for (int y = 20; y < kH; y += 100)
    for (int x = 20; x < kW; x += 150) pts.emplace_back(x, y);
  for (int slot = 0; slot < 7; ++slot) {
    const View v = NominalViews()[slot];
    std::vector<double> ang, pix;
    ASSERT_TRUE(OracleAngles(*dir_, v, pts, ang, &pix, &core->pan_angle_map_, &core->tilt_angle_map_));
    const std::vector<cv::Point> got =
        core->ImgPoints2PanoPoints(pts, v.pan, v.tilt, 0.f, kFov, cv::noArray(), cv::noArray());
    ASSERT_EQ(got.size(), pts.size());
    for (size_t k = 0; k < pts.size(); ++k) {
      EXPECT_NEAR(got[k].x, pix[2 * k], 1.0) << "slot " << slot << " point " << k;
      EXPECT_NEAR(got[k].y, pix[2 * k + 1], 1.0) << "slot " << slot << " point " << k;
    }
  }
}

// The blended panorama's angle maps against the angles its pixels show:
// the picture the views were rendered from, sampled at the angles the maps
// stand for, lies on the panorama where the maps are right. The maps spread
// 360 and 180 degrees over the plane range (-942.47, 941.48) and (0,
// 941.48) while the plane holds 300 units per radian, so a map angle stands
// for the look angle that range position has (up to 0.2 degrees apart at
// the ends). OpenCV's phase correlation of patches measures how far the
// picture lies off; the shift, over the degrees per pixel there, is the
// maps' error in degrees.
TEST_F(StitchScene, BlendedAngleMapsAgreeWithThePanoramasPixelsWithinAFewHundredthsOfADegree) {
  auto core = OpenCore();
  ASSERT_EQ(core->Init().code_, vxc::kOk);
  FeedAll(*core, *dir_);
  if (HasFatalFailure()) return;
  cv::Mat out;
  ASSERT_EQ(core->Blend(out, false).code_, vxc::kOk);
  const cv::Mat map_pan = core->pan_angle_map_.clone(), map_tilt = core->tilt_angle_map_.clone();
  ASSERT_EQ(map_pan.size(), out.size());
  ASSERT_EQ(map_tilt.size(), out.size());
  constexpr double kU0 = -942.47, kU1 = 941.48, kV0 = 0.0, kV1 = 941.48, kDegreesPerUnit = 180.0 / (300.0 * CV_PI);
  cv::Mat pan(map_pan.size(), CV_32FC1), tilt(map_tilt.size(), CV_32FC1);
  for (int y = 0; y < pan.rows; ++y) {
    for (int x = 0; x < pan.cols; ++x) {
      const double u = (map_pan.at<float>(y, x) + 180.0) * (kU1 - kU0) / 360.0 + kU0;
      const double v = (90.0 - map_tilt.at<float>(y, x)) * (kV1 - kV0) / 180.0 + kV0;
      pan.at<float>(y, x) = float(u * kDegreesPerUnit);
      tilt.at<float>(y, x) = float(90.0 - v * kDegreesPerUnit);
    }
  }
  const cv::Mat expected = Reproject(*dir_, pan, tilt);
  ASSERT_FALSE(expected.empty());
  cv::Mat got_grey, want_grey;
  cv::cvtColor(out, got_grey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(expected, want_grey, cv::COLOR_BGR2GRAY);
  got_grey.convertTo(got_grey, CV_64F);
  want_grey.convertTo(want_grey, CV_64F);
  constexpr int kPatch = 96;
  cv::Mat window;
  cv::createHanningWindow(window, cv::Size(kPatch, kPatch), CV_64F);
  int measured = 0;
  double worst_pan = 0, worst_tilt = 0;
  for (int y = kPatch / 2; y + kPatch * 3 / 2 <= out.rows; y += kPatch / 2) {
    for (int x = kPatch / 2; x + kPatch * 3 / 2 <= out.cols; x += kPatch) {
      const cv::Rect r(x, y, kPatch, kPatch);
      double response = 0;
      const cv::Point2d shift = cv::phaseCorrelate(want_grey(r), got_grey(r), window, &response);
      if (response < 0.2) continue;
      const int cx = x + kPatch / 2, cy = y + kPatch / 2;
      const double pan_per_px = (pan.at<float>(cy, cx + 8) - pan.at<float>(cy, cx - 8)) / 16.0;
      const double tilt_per_px = (tilt.at<float>(cy + 8, cx) - tilt.at<float>(cy - 8, cx)) / 16.0;
      worst_pan = std::max(worst_pan, std::fabs(shift.x * pan_per_px));
      worst_tilt = std::max(worst_tilt, std::fabs(shift.y * tilt_per_px));
      ++measured;
    }
  }
  ASSERT_GE(measured, 20);
  EXPECT_LT(worst_pan, 0.05) << measured << " patches";
  EXPECT_LT(worst_tilt, 0.05) << measured << " patches";
}

// Every frame but the first reports 0.435 / 7 more progress through the
// callback, and every frame writes one info line "*******<count>Feed cur:
// <ms>, seg : <mean>", where the mean is of a total kept over the whole
// process: the totals of two lines in a row differ by the later one's time.
TEST_F(StitchScene, FeedingReportsItsProgressAndTellsEachFramesTime) {
  auto core = OpenCore();
  ASSERT_EQ(core->Init().code_, vxc::kOk);
  std::vector<float> seen;
  core->SetProgressCallBack([&](float p) { seen.push_back(p); });
  const float start = core->progress_;
  crv::testing::LogCapture log;
  FeedAll(*core, *dir_);
  if (HasFatalFailure()) return;
  ASSERT_EQ(seen.size(), 6u);
  float want = start;
  for (size_t k = 0; k < seen.size(); ++k) {
    want += 0.435f / 7;
    EXPECT_FLOAT_EQ(seen[k], want) << "report " << k;
  }
  EXPECT_FLOAT_EQ(core->progress_, want);
  std::vector<double> cur, seg;
  std::istringstream lines(log.Text());
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find("*******");
    if (at == std::string::npos) continue;
    EXPECT_NE(line.find(" I "), std::string::npos) << line;
    // The separators exactly as written, nothing between or after them.
    static const std::regex form(R"(\*{7}([0-9]+)Feed cur: ([-+.0-9e]+), seg : ([-+.0-9e]+))");
    std::smatch m;
    const std::string rest = line.substr(at);
    ASSERT_TRUE(std::regex_match(rest, m, form)) << line;
    EXPECT_EQ(std::stoi(m[1].str()), static_cast<int>(cur.size()) + 1) << line;
    cur.push_back(std::stod(m[2].str()));
    seg.push_back(std::stod(m[3].str()));
  }
  ASSERT_EQ(cur.size(), 7u) << log.Text();
  for (size_t k = 0; k < cur.size(); ++k) {
    EXPECT_GE(cur[k], 0.0);
    if (k == 0) continue;
    const double grew = seg[k] * (k + 1) - seg[k - 1] * k;
    EXPECT_NEAR(grew, cur[k], 1e-3 * (seg[k] * (k + 1)) + 0.05) << "line " << k;
  }
}

// Raw input: 16-bit frames reach the running panorama through the tone
// curve. numpy makes the curve and, from the panorama the same core builds
// out of the 8-bit frames, the panorama the curve must give.
TEST_F(StitchScene, RawFramesEnterThePanoramaThroughTheToneCurve) {
  flowtest::ScratchDir dir;
  auto normal = OpenCore();
  auto raw = OpenCore();
  normal->SetPixelFormat(vxc::RGB24);
  ASSERT_EQ(raw->SetRawMode(true).code_, vxc::kOk);
  ASSERT_EQ(normal->Init().code_, vxc::kOk);
  ASSERT_EQ(raw->Init().code_, vxc::kOk);
  const cv::Mat frame = cv::imread(dir_->file("view_" + std::to_string(normal->blend_ids_[0]) + ".png"));
  ASSERT_EQ(normal->Feed(frame).code_, vxc::kEagain);
  flowtest::WriteRaw(dir.file("pano8.u8"), normal->pano_image_);
  {
    std::ofstream f(dir.file("curve.py"));
    f << "import sys, numpy as np\n"
         "d = sys.argv[1]\n"
         "x = np.arange(65536, dtype=np.float64)\n"
         "curve = np.round(255 * (x / 65535) ** (1 / 1.8)).astype(np.uint8)\n"
         "curve.tofile(d + '/curve.u8')\n"
         "pano = np.fromfile(d + '/pano8.u8', dtype=np.uint8).astype(np.int64)\n"
         "curve[pano * 257].tofile(d + '/want.u8')\n"
         "curve[np.arange(256) * 257].tofile(d + '/curve8.u8')\n";
  }
  ASSERT_EQ(0, std::system((std::string(VEYRA_PYTHON) + " '" + dir.file("curve.py") + "' '" + dir.path() + "'").c_str()));
  std::ifstream cf(dir.file("curve.u8"), std::ios::binary);
  std::vector<char> curve((std::istreambuf_iterator<char>(cf)), std::istreambuf_iterator<char>());
  ASSERT_EQ(curve.size(), 65536u);
  raw->curve_lut_.Resize(65535);
  for (int i = 0; i < 65536; ++i) raw->curve_lut_[i] = static_cast<unsigned char>(curve[i]);
  std::ifstream wf(dir.file("want.u8"), std::ios::binary);
  std::vector<char> want_bytes((std::istreambuf_iterator<char>(wf)), std::istreambuf_iterator<char>());
  ASSERT_EQ(want_bytes.size(), normal->pano_image_.total() * 3);
  const cv::Mat want(normal->pano_image_.size(), CV_8UC3, want_bytes.data());

  cv::Mat frame16;
  frame.convertTo(frame16, CV_16UC3, 257.0);  // the 8-bit view spread over 16 bits
  ASSERT_EQ(raw->Feed(frame16).code_, vxc::kEagain);
  ASSERT_EQ(raw->pano_image_.type(), CV_8UC3);
  EXPECT_EQ(cv::countNonZero(raw->pano_mask_ != normal->pano_mask_), 0);
  // Equal up to the rounding of the 8-bit warp (dark pixels, where the curve
  // is steepest, are left out).
  cv::Mat gray, lit, lit3, diff;
  cv::cvtColor(normal->pano_image_, gray, cv::COLOR_BGR2GRAY);
  cv::bitwise_and(gray >= 24, normal->pano_mask_ > 0, lit);
  ASSERT_GT(cv::countNonZero(lit), 1000);
  cv::merge(std::vector<cv::Mat>{normal->pano_mask_, normal->pano_mask_, normal->pano_mask_}, lit3);
  cv::bitwise_and(lit3 > 0, normal->pano_image_ >= 24, lit3);
  cv::absdiff(raw->pano_image_, want, diff);
  double worst = 0;
  cv::minMaxLoc(diff.reshape(1), nullptr, &worst, nullptr, nullptr, lit3.reshape(1));
  EXPECT_LE(worst, 3.0);
  EXPECT_LT(cv::mean(diff, lit)[0], 0.6);

  // The next frame aligns against the curved panorama and enters it through
  // the curve too (the flow may place it a little differently).
  const cv::Mat next = cv::imread(dir_->file("view_" + std::to_string(raw->blend_ids_[1]) + ".png"));
  cv::Mat next16;
  next.convertTo(next16, CV_16UC3, 257.0);
  ASSERT_EQ(normal->Feed(next).code_, vxc::kEagain);
  ASSERT_EQ(raw->Feed(next16).code_, vxc::kEagain);
  std::ifstream tf(dir.file("curve8.u8"), std::ios::binary);
  std::vector<char> table((std::istreambuf_iterator<char>(tf)), std::istreambuf_iterator<char>());
  ASSERT_EQ(table.size(), 256u);
  cv::Mat curved;
  cv::LUT(normal->pano_image_, cv::Mat(1, 256, CV_8UC1, table.data()), curved);
  const cv::Rect box = raw->fed_rois_[1];
  cv::Mat both, gray2;
  cv::bitwise_and(raw->pano_mask_(box) > 0, normal->pano_mask_(box) > 0, both);
  cv::cvtColor(normal->pano_image_(box), gray2, cv::COLOR_BGR2GRAY);
  cv::bitwise_and(both, gray2 >= 24, both);
  ASSERT_GT(cv::countNonZero(both), 1000);
  cv::absdiff(raw->pano_image_(box), curved(box), diff);
  EXPECT_LT(cv::mean(diff, both)[0], 3.0);
}

// The CPU back end with the blending steps replaced by a paste of the
// sources at their corners, for the trimming that follows the blend; a hole
// pattern in the mask makes the inner rectangle collapse.
class PastingCore : public ElasticBlenderCPU {
 public:
  explicit PastingCore(int mode = 1207) : ElasticBlenderCPU(static_cast<InputMode>(mode), kW, kH, 3.0f) {}
  vxc::aError GraphCutSeamFinder(double) override { return vxc::aError(vxc::kOk, "", "vxc"); }
  vxc::aError MLPCompensator(double scale) override {
    compensations_.push_back(scale);
    return vxc::aError(vxc::kOk, "", "vxc");
  }
  vxc::aError TemplateBlender(cv::Mat& pano, cv::Mat& pano_mask) override {
    cv::Rect all(corners_[0], images_[0].size());
    for (size_t i = 1; i < images_.size(); ++i) all |= cv::Rect(corners_[i], images_[i].size());
    pano = cv::Mat::zeros(all.size(), CV_8UC3);
    pano_mask = cv::Mat::zeros(all.size(), CV_8UC1);
    for (size_t i = 0; i < images_.size(); ++i) {
      const cv::Rect r(corners_[i] - all.tl(), images_[i].size());
      images_[i].copyTo(pano(r), masks_[i]);
      pano_mask(r).setTo(255, masks_[i]);
    }
    if (holes_)  // a hole in every row and every column
      for (int y = 0; y < pano_mask.rows; ++y)
        for (int x = y % 7; x < pano_mask.cols; x += 7) pano_mask.at<uchar>(y, x) = 0;
    if (narrow_) {  // fully covered, but narrower than the crop's column step
      pano = pano.colRange(0, 15).clone();
      pano_mask = cv::Mat(pano.size(), CV_8UC1, cv::Scalar(255));
    }
    blended_ = pano.clone();
    blended_mask_ = pano_mask.clone();
    ++blends_;
    return vxc::aError(vxc::kOk, "", "vxc");
  }
  bool holes_ = false;
  cv::Mat blended_, blended_mask_;
  bool narrow_ = false;
  int blends_ = 0;
  std::vector<double> compensations_;
};

TEST_F(StitchScene, TrimmedBlendMatchesThePictureAndBlendingAgainKeepsTheAngleMaps) {
  PastingCore core;
  core.SetPixelFormat(vxc::BGR24);
  core.pitch_offset_ = kTilt;
  core.SetTVKFov(kFov, false);
  ASSERT_EQ(core.Init().code_, vxc::kOk);
  cv::Mat early;
  EXPECT_EQ(core.Blend(early, false).code_, vxc::kException);
  FeedAll(core, *dir_);
  if (HasFatalFailure()) return;
  cv::Mat out;
  ASSERT_EQ(core.Blend(out, false).code_, vxc::kOk);
  ASSERT_FALSE(out.empty());
  ASSERT_EQ(core.pan_angle_map_.size(), out.size());
  ASSERT_EQ(core.tilt_angle_map_.size(), out.size());
  EXPECT_EQ(out.cols % 16, 0);
  const cv::Mat pan1 = core.pan_angle_map_.clone(), tilt1 = core.tilt_angle_map_.clone();
  const cv::Mat expected = Reproject(*dir_, pan1, tilt1);
  ASSERT_FALSE(expected.empty());
  const cv::Mat all(out.size(), CV_8UC1, cv::Scalar(255));
  EXPECT_GT(MaskedNcc(out, expected, ErodedMask(all, 4)), 0.95);

  // Points of a view on the trimmed panorama, against numpy on its maps.
  std::vector<cv::Point> pts;
  for (int y = 120; y < kH - 100; y += 100)
    for (int x = 40; x < kW; x += 220) pts.emplace_back(x, y);
  const View v = NominalViews()[3];
  std::vector<double> ang, pix;
  ASSERT_TRUE(OracleAngles(*dir_, v, pts, ang, &pix, &pan1, &tilt1));
  const std::vector<cv::Point> got = core.ImgPoints2PanoPoints(pts, v.pan, v.tilt, 0.f, kFov, cv::noArray(),
                                                               cv::noArray());
  ASSERT_EQ(got.size(), pts.size());
  for (size_t k = 0; k < pts.size(); ++k) {
    EXPECT_NEAR(got[k].x, pix[2 * k], 1.0) << "point " << k;
    EXPECT_NEAR(got[k].y, pix[2 * k + 1], 1.0) << "point " << k;
  }

  // A second blend of the same frames gives the same picture, and its angle
  // maps still tell the angles its pixels show.
  cv::Mat again;
  ASSERT_EQ(core.Blend(again, false).code_, vxc::kOk);
  ASSERT_EQ(again.size(), out.size());
  ASSERT_EQ(core.pan_angle_map_.size(), again.size());
  ASSERT_EQ(core.tilt_angle_map_.size(), again.size());
  const cv::Mat expected_again = Reproject(*dir_, core.pan_angle_map_, core.tilt_angle_map_);
  ASSERT_FALSE(expected_again.empty());
  EXPECT_GT(MaskedNcc(again, expected_again, ErodedMask(all, 4)), 0.95);
  EXPECT_EQ(cv::norm(core.pan_angle_map_, pan1, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(core.tilt_angle_map_, tilt1, cv::NORM_INF), 0.0);

  // No fully covered rectangle: a failure, and the caller's image untouched.
  core.holes_ = true;
  {
    SCOPED_TRACE("holes");
    stitchscene::ExpectNoCoveredRectangle(core);
  }
  EXPECT_EQ(core.blends_, 3);
  // Covered over its whole height but 15 columns wide: a rectangle of no
  // width, refused as well.
  core.holes_ = false;
  core.narrow_ = true;
  {
    SCOPED_TRACE("15 columns");
    stitchscene::ExpectNoCoveredRectangle(core);
  }
  core.narrow_ = false;
  // Each blend compensates at the construction scale over the map scale,
  // never divided again by an earlier blend, finished or failed.
  core.holes_ = false;
  // A finished blend puts the work scales back to their construction values,
  // the local seam scale that a full-sphere Reset raises among them.
  core.local_seam_scale_ = 0.25;
  cv::Mat last;
  ASSERT_EQ(core.Blend(last, false).code_, vxc::kOk);
  ASSERT_EQ(core.compensations_.size(), 5u);
  for (const double c : core.compensations_) EXPECT_DOUBLE_EQ(c, 0.16 / core.output_scale_);
  EXPECT_DOUBLE_EQ(core.local_seam_scale_, 0.1);
  EXPECT_DOUBLE_EQ(core.seam_scale_, 0.375);
  EXPECT_DOUBLE_EQ(core.compensator_param_, 0.16);
}

// The nine-frame capture of mode 1109 keeps the whole blended panorama and
// its mask: no inner rectangle is cut out of it.
TEST(ElasticCore, Mode1109HandsBackTheWholePanoramaAndKeepsItsMask) {
  PastingCore core(1109);
  core.SetPixelFormat(vxc::BGR24);
  core.SetTVKFov(kFov, false);
  ASSERT_EQ(core.Init().code_, vxc::kOk);
  ASSERT_EQ(core.num_images_, 9);
  cv::RNG rng(1109);
  for (int k = 0; k < 9; ++k) {
    cv::Mat frame(kH, kW, CV_8UC3);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(frame, frame, cv::Size(0, 0), 3.0);
    ASSERT_EQ(core.Feed(frame).code_, k == 8 ? vxc::kOk : vxc::kEagain) << "feed position " << k;
  }
  // Each frame's blend source has its own slot's size (the grid's boxes
  // are not all of one size).
  int sizes_apart = 0;
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(core.images_[k].size(), core.roi_sizes_[core.blend_ids_[k]]) << "feed position " << k;
    sizes_apart += core.roi_sizes_[core.blend_ids_[k]] != core.roi_sizes_[core.blend_ids_[0]];
  }
  EXPECT_GT(sizes_apart, 0);
  EXPECT_TRUE(core.blend_mask_.empty());
  cv::Mat out;
  ASSERT_EQ(core.Blend(out, false).code_, vxc::kOk);
  ASSERT_EQ(core.blends_, 1);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.size(), core.blended_.size());
  EXPECT_EQ(cv::norm(out, core.blended_, cv::NORM_INF), 0.0);
  ASSERT_EQ(core.blend_mask_.size(), core.blended_mask_.size());
  EXPECT_EQ(cv::norm(core.blend_mask_, core.blended_mask_, cv::NORM_INF), 0.0);
  // The pasted panorama has uncovered corners, so a cut-out rectangle would
  // be smaller than it.
  EXPECT_LT(cv::countNonZero(core.blended_mask_), core.blended_mask_.rows * core.blended_mask_.cols);
}

// The CPU back end over a blender that hands back a panorama and mask set
// by the test, and over global maps that fail while asked to.
class FixedPanoCore : public ElasticBlenderCPU {
 public:
  explicit FixedPanoCore(int mode) : ElasticBlenderCPU(static_cast<InputMode>(mode), kW, kH, 1.0f) {
    SetPixelFormat(vxc::BGR24);
  }
  // Fed frames of 16 x 8 pixels, as a finished feed leaves them.
  void AsIfFed() {
    images_.assign(num_images_, cv::Mat(8, 16, CV_8UC3, cv::Scalar::all(50)));
    masks_.assign(num_images_, cv::Mat(8, 16, CV_8UC1, cv::Scalar(255)));
    corners_.assign(num_images_, cv::Point());
    feed_count_ = num_images_;
  }
  vxc::aError ComputeGlobalMap() override {
    ++map_runs_;
    if (map_error_.code_ != vxc::kOk) return map_error_;
    return ElasticBlenderCPU::ComputeGlobalMap();
  }
  vxc::aError GraphCutSeamFinder(double) override { return vxc::aError(vxc::kOk, "", "vxc"); }
  vxc::aError RefineStaticSeam() override { return vxc::aError(vxc::kOk, "", "vxc"); }
  vxc::aError MLPCompensator(double) override { return vxc::aError(vxc::kOk, "", "vxc"); }
  vxc::aError TemplateBlender(cv::Mat& pano, cv::Mat& pano_mask) override {
    if (blend_error_.code_ != vxc::kOk) return blend_error_;
    pano = pano_;
    pano_mask = mask_;
    return vxc::aError(vxc::kOk, "", "vxc");
  }
  cv::Mat pano_, mask_;
  vxc::aError map_error_{vxc::kOk, "", "vxc"}, blend_error_{vxc::kOk, "", "vxc"};
  int map_runs_ = 0;
};

cv::Mat RandomPicture(int rows, int cols, int seed) {
  cv::Mat m(rows, cols, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 1, 256);
  return m;
}

bool SameImage(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// Whether the log text has a line of the level `letter` (V, I, W or E)
// that holds every one of `parts`.
bool LogLineWith(const std::string& text, char letter, const std::vector<std::string>& parts) {
  std::istringstream lines(text);
  std::string line;
  const std::string mark = std::string(" ") + letter + " ";
  while (std::getline(lines, line)) {
    bool all = line.find(mark) != std::string::npos;
    for (const std::string& p : parts) all = all && line.find(p) != std::string::npos;
    if (all) return true;
  }
  return false;
}

// A cancelled feed answers -5 with an info line before it touches the
// panorama, keeping the box it appended and the corner it wrote; an empty
// frame lets the image library's exception through, also after the box is
// appended; a frame past the last one is refused with one error line and
// changes nothing.
TEST_F(StitchScene, FeedRefusesExtraFramesAndACancelledFeedKeepsItsBox) {
  auto core = OpenCore();
  ASSERT_EQ(core->Init().code_, vxc::kOk);
  int reports = 0;
  core->SetProgressCallBack([&](float) { ++reports; });
  auto view = [&](int pos) { return cv::imread(dir_->file("view_" + std::to_string(core->blend_ids_[pos]) + ".png")); };
  const cv::Mat first = view(0);
  ASSERT_EQ(core->Feed(first).code_, vxc::kEagain);
  const cv::Mat pano = core->pano_image_.clone(), mask = core->pano_mask_.clone();
  const float progress = core->progress_;
  const cv::Rect box = core->pano_rois_[core->blend_ids_[1]];
  core->corners_[1] = cv::Point(-1, -1);
  core->cancel_ = true;
  {
    crv::testing::LogCapture log;
    const vxc::aError e = core->Feed(view(1));
    EXPECT_EQ(e.code_, vxc::kCanceled);
    EXPECT_EQ(e.message_, "");
    EXPECT_EQ(e.module_, "vxc");
    EXPECT_TRUE(LogLineWith(log.Text(), 'I', {"vxc: elastic stitch canceled. "})) << log.Text();
  }
  EXPECT_EQ(core->feed_count_, 1);
  EXPECT_EQ(core->progress_, progress);
  EXPECT_EQ(reports, 0);
  ASSERT_EQ(core->fed_rois_.size(), 2u);
  EXPECT_EQ(core->fed_rois_[1], box);
  EXPECT_EQ(core->corners_[1], cv::Point(static_cast<int>(box.x * 3.0f), static_cast<int>(box.y * 3.0f)));
  EXPECT_EQ(cv::norm(core->pano_image_, pano, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(core->pano_mask_, mask, cv::NORM_INF), 0.0);
  core->cancel_ = false;
  EXPECT_THROW(core->Feed(cv::Mat()), cv::Exception);
  EXPECT_EQ(core->feed_count_, 1);
  EXPECT_EQ(core->fed_rois_.size(), 3u);

  auto full = OpenCore();
  ASSERT_EQ(full->Init().code_, vxc::kOk);
  FeedAll(*full, *dir_);
  if (HasFatalFailure()) return;
  const cv::Mat done = full->pano_image_.clone();
  // The refusal reads nothing of the feed order: with no storage left
  // behind it, a read past its end would fault.
  std::vector<int>().swap(full->blend_ids_);
  crv::testing::LogCapture log;
  const vxc::aError extra = full->Feed(first);
  EXPECT_EQ(extra.code_, vxc::kException);
  EXPECT_EQ(extra.message_, "inputted images number for feed error");
  EXPECT_EQ(extra.module_, "vxc");
  EXPECT_TRUE(LogLineWith(log.Text(), 'E',
                          {"[deps/vxr/vxc/modules/elastic_flow_stitch/blend/elastic_blender_base:",
                           "] -- vxc error : " + extra.toString()}))
      << log.Text();
  EXPECT_EQ(full->fed_rois_.size(), 7u);
  EXPECT_EQ(full->feed_count_, 7);
  EXPECT_EQ(cv::norm(full->pano_image_, done, cv::NORM_INF), 0.0);
}

// The first frame always asks for the next one, even as the only frame;
// any later frame answers 0 once it is the last. A cancel seen as the
// first frame arrives leaves the panorama empty and the count at 0.
TEST_F(StitchScene, TheFirstFrameAsksForMoreAndTheLastAnswersZero) {
  for (const int n : {1, 2}) {
    SCOPED_TRACE(n);
    auto core = OpenCore();
    ASSERT_EQ(core->Init().code_, vxc::kOk);
    auto view = [&](int pos) { return cv::imread(dir_->file("view_" + std::to_string(core->blend_ids_[pos]) + ".png")); };
    ASSERT_EQ(core->ComputeGlobalMap().code_, vxc::kOk);  // the maps of all seven slots
    core->num_images_ = n;
    EXPECT_EQ(core->Feed(view(0)).code_, vxc::kEagain);
    // With the graph-cut seam the first frame's blend mask is its coverage
    // mask scaled to the blend size and made 0 / 255.
    ASSERT_TRUE(core->graph_cut_seam_);
    const int slot = core->blend_ids_[0];
    cv::Mat want;
    cv::resize(core->global_masks_[slot], want, core->roi_sizes_[slot], 0, 0, cv::INTER_LINEAR);
    cv::threshold(want, want, 0, 255, cv::THRESH_BINARY);
    ASSERT_EQ(core->masks_[0].size(), want.size());
    EXPECT_EQ(cv::norm(core->masks_[0], want, cv::NORM_INF), 0.0);
    if (n == 2) EXPECT_EQ(core->Feed(view(1)).code_, vxc::kOk);
    EXPECT_EQ(core->feed_count_, n);
    EXPECT_GT(cv::countNonZero(core->pano_mask_), 0);
    EXPECT_EQ(core->Feed(view(0)).code_, vxc::kException);
  }
  // The corner is the box's position times the output scale, each product
  // truncated: (6, 10) at a quarter gives (1, 2).
  auto core = OpenCore();
  ASSERT_EQ(core->Init().code_, vxc::kOk);
  ASSERT_EQ(core->ComputeGlobalMap().code_, vxc::kOk);
  cv::Rect& box = core->pano_rois_[core->blend_ids_[0]];
  box.x = 6;
  box.y = 10;
  core->output_scale_ = 0.25f;
  core->cancel_ = true;
  EXPECT_EQ(core->Feed(cv::imread(dir_->file("view_" + std::to_string(core->blend_ids_[0]) + ".png"))).code_,
            vxc::kCanceled);
  EXPECT_EQ(core->feed_count_, 0);
  ASSERT_EQ(core->fed_rois_.size(), 1u);
  EXPECT_EQ(core->fed_rois_[0], box);
  EXPECT_EQ(core->corners_[0], cv::Point(1, 2));
  EXPECT_EQ(cv::countNonZero(core->pano_mask_), 0);
  EXPECT_EQ(cv::countNonZero(core->pano_image_.reshape(1)), 0);
}

namespace {

// Raises the stop request at the n-th stop point a feed reads.
class CancelAtStop : public ElasticBlenderCPU {
 public:
  CancelAtStop() : ElasticBlenderCPU(static_cast<InputMode>(1207), kW, kH, 3.0f) {}
  bool CancelRequested() const override { return ++reads_ == stop_at_; }
  int stop_at_ = 0;
  mutable int reads_ = 0;
};

}  // namespace

// A frame after the first reads the stop request five times: after the
// warp, after the point search, after the flow maps, after its blend source
// and after its masks. Stopped at any of them it answers -5 at once, with
// the count and the progress as they were and only the earlier steps'
// results left behind: the blend source from the fourth on, the panorama and
// the blend mask at the fifth.
TEST_F(StitchScene, AFeedStopsAtEachOfItsStopPointsWithTheEarlierStepsDone) {
  for (int at = 1; at <= 6; ++at) {
    SCOPED_TRACE(at);
    CancelAtStop core;
    core.SetPixelFormat(vxc::BGR24);
    core.pitch_offset_ = kTilt;
    core.SetTVKFov(kFov, false);
    ASSERT_EQ(core.Init().code_, vxc::kOk);
    auto view = [&](int pos) { return cv::imread(dir_->file("view_" + std::to_string(core.blend_ids_[pos]) + ".png")); };
    ASSERT_EQ(core.Feed(view(0)).code_, vxc::kEagain);
    ASSERT_EQ(core.reads_, 1);  // the first frame stops only after its warp
    const cv::Mat pano = core.pano_image_.clone(), mask = core.pano_mask_.clone();
    const float progress = core.progress_;
    core.reads_ = 0;
    core.stop_at_ = at;
    const vxc::aError e = core.Feed(view(1));
    if (at == 6) {
      EXPECT_EQ(e.code_, vxc::kEagain);
      EXPECT_EQ(core.reads_, 5);
      EXPECT_EQ(core.feed_count_, 2);
      continue;
    }
    EXPECT_EQ(e.code_, vxc::kCanceled);
    EXPECT_EQ(core.reads_, at);
    EXPECT_EQ(core.feed_count_, 1);
    EXPECT_EQ(core.progress_, progress);
    EXPECT_EQ(core.fed_rois_.size(), 2u);
    EXPECT_EQ(core.images_[1].empty(), at < 4);
    if (at >= 4) EXPECT_EQ(core.images_[1].size(), core.roi_sizes_[core.blend_ids_[1]]);
    EXPECT_EQ(core.masks_[1].empty(), at < 5);
    EXPECT_EQ(cv::norm(core.pano_mask_, mask, cv::NORM_INF) == 0.0, at < 5);
    EXPECT_EQ(cv::norm(core.pano_image_, pano, cv::NORM_INF) == 0.0, at < 5);
  }
}

// The "Blend total:..." timing line of the log text, or an empty string.
std::string BlendTimingLine(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (line.find("Blend total:") != std::string::npos) return line;
  return std::string();
}

// A full sphere (18 frames) is handed back whole: the bottom band below the
// first fully covered row is measured (rows 950 to 999 of 1000 uncovered:
// ratio 0.075, cut from row 925) and blacked out only when the bottom circle
// flag is set; picture and mask are the blender's own, not copies, and no
// timing line is written. Without a fully covered row in the lower half the
// blend fails and leaves the caller's picture and the kept mask alone.
TEST(ElasticCore, FullSphereBlendRefinesTheBottomAndHandsThePanoramaOverUncopied) {
  const struct {
    const char* name;
    bool flag;
    bool covered;  // the lower half holds fully covered rows
  } cases[] = {{"blacked out", true, true}, {"measured only", false, true}, {"no covered row", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixedPanoCore core(18);
    ASSERT_EQ(core.num_images_, 18);
    core.AsIfFed();
    core.bottom_circle_flag_ = c.flag;
    core.pano_ = RandomPicture(1000, 16, 18);
    core.mask_ = cv::Mat(1000, 16, CV_8UC1, cv::Scalar(255));
    core.mask_.rowRange(950, 1000).setTo(0);
    if (!c.covered) core.mask_.col(15).setTo(0);
    const cv::Mat picture = core.pano_.clone(), coverage = core.mask_.clone();
    const cv::Mat kept(2, 2, CV_8UC1, cv::Scalar(3));
    core.blend_mask_ = kept;
    cv::Mat out(4, 4, CV_8UC3, cv::Scalar::all(7));
    const cv::Mat before = out.clone();
    crv::testing::LogCapture log;
    const vxc::aError e = core.Blend(out, false);
    EXPECT_EQ(e.module_, "vxc");
    EXPECT_TRUE(BlendTimingLine(log.Text()).empty()) << log.Text();
    if (!c.covered) {
      EXPECT_EQ(e.code_, -1);
      EXPECT_EQ(e.message_, "The valid area in result is too small");
      EXPECT_TRUE(LogLineWith(log.Text(), 'E', {"elastic_blender_cpu", "vxc: " + e.toString()})) << log.Text();
      EXPECT_TRUE(SameImage(out, before));
      EXPECT_EQ(core.blend_mask_.data, kept.data);
      EXPECT_EQ(core.bottom_ratio_, 0.f);
      continue;
    }
    ASSERT_EQ(e.code_, vxc::kOk) << e.toString();
    EXPECT_FLOAT_EQ(core.bottom_ratio_, 0.075f);
    EXPECT_EQ(out.data, core.pano_.data);
    EXPECT_EQ(core.blend_mask_.data, core.mask_.data);
    const int cut = c.flag ? 925 : 1000;
    EXPECT_TRUE(SameImage(out.rowRange(0, cut), picture.rowRange(0, cut)));
    EXPECT_TRUE(SameImage(core.blend_mask_.rowRange(0, cut), coverage.rowRange(0, cut)));
    if (c.flag) {
      EXPECT_EQ(cv::countNonZero(out.rowRange(cut, 1000).reshape(1)), 0);
      EXPECT_EQ(cv::countNonZero(core.blend_mask_.rowRange(cut, 1000)), 0);
    }
  }
}

// Fewer frames: the inner rectangle (a fully covered 100 x 60 panorama gives
// 96 x 60) is copied out, the mask is not kept, and one info line tells the
// total time and its three parts in milliseconds. An empty panorama or mask
// is refused with -4 and no message, a failed blend passes its error on
// logged; both leave the caller's picture alone and, with 18 frames, skip
// the bottom refinement.
TEST(ElasticCore, BackEndBlendTrimsFewerFramesAndRefusesWhatTheBlenderCouldNotMake) {
  {
    FixedPanoCore core(1207);
    core.AsIfFed();
    core.pano_ = RandomPicture(60, 100, 7);
    core.mask_ = cv::Mat(60, 100, CV_8UC1, cv::Scalar(255));
    crv::testing::LogCapture log;
    cv::Mat out;
    ASSERT_EQ(core.Blend(out, false).code_, vxc::kOk);
    EXPECT_TRUE(SameImage(out, core.pano_(cv::Rect(0, 0, 96, 60))));
    EXPECT_FALSE(out.data >= core.pano_.datastart && out.data < core.pano_.dataend);
    EXPECT_TRUE(core.blend_mask_.empty());
    const std::string line = BlendTimingLine(log.Text());
    ASSERT_FALSE(line.empty()) << log.Text();
    EXPECT_NE(line.find(" I "), std::string::npos) << line;
    double total = -1, blend = -1, inner = -1, copy = -1;
    ASSERT_EQ(std::sscanf(line.substr(line.find("Blend total:")).c_str(),
                          "Blend total:%lf, Blend:%lf, GetInnerRectRefine:%lf, result_clone:%lf", &total, &blend,
                          &inner, &copy),
              4)
        << line;
    EXPECT_GE(blend, 0.0);
    EXPECT_GE(inner, 0.0);
    EXPECT_GE(copy, 0.0);
    EXPECT_NEAR(total, blend + inner + copy, 1e-3 + 1e-4 * total) << line;
  }
  const vxc::aError failed(vxc::kInvalidParam, "blender failed", "vxc");
  const struct {
    const char* name;
    int mode;
    bool empty_pano, empty_mask, fail;
  } cases[] = {
      {"seven, no picture", 1207, true, false, false}, {"seven, no mask", 1207, false, true, false},
      {"seven, blender fails", 1207, false, false, true}, {"eighteen, no picture", 18, true, false, false},
      {"eighteen, no mask", 18, false, true, false},     {"eighteen, blender fails", 18, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixedPanoCore core(c.mode);
    core.AsIfFed();
    core.bottom_circle_flag_ = true;
    if (!c.empty_pano) core.pano_ = RandomPicture(1000, 16, 3);
    if (!c.empty_mask) {
      core.mask_ = cv::Mat(1000, 16, CV_8UC1, cv::Scalar(255));
      core.mask_.rowRange(950, 1000).setTo(0);
    }
    if (c.fail) core.blend_error_ = failed;
    cv::Mat out(4, 4, CV_8UC3, cv::Scalar::all(7));
    const cv::Mat before = out.clone();
    crv::testing::LogCapture log;
    const vxc::aError e = core.Blend(out, false);
    if (c.fail) {
      EXPECT_EQ(e.code_, failed.code_);
      EXPECT_EQ(e.message_, failed.message_);
      // Told by the back end itself, besides the blending's own line.
      EXPECT_TRUE(LogLineWith(log.Text(), 'E', {"elastic_blender_cpu", "vxc: " + failed.toString()})) << log.Text();
    } else {
      EXPECT_EQ(e.code_, vxc::kException);
      EXPECT_EQ(e.message_, "");
    }
    EXPECT_EQ(e.module_, "vxc");
    EXPECT_TRUE(SameImage(out, before));
    EXPECT_TRUE(core.blend_mask_.empty());
    EXPECT_EQ(core.bottom_ratio_, 0.f);
    EXPECT_TRUE(BlendTimingLine(log.Text()).empty());
  }
}

// The first frame builds the global maps; when they fail, the frame is
// refused with their error, logged, nothing is placed and the next frame
// builds them again; once built they are not built again. A pixel-buffer
// frame is not for this back end.
TEST(ElasticCore, BackEndFeedBuildsTheMapsOnceAndAgainAfterAFailure) {
  FixedPanoCore core(1207);
  ASSERT_EQ(core.SetTVKFov(kFov, false).code_, vxc::kOk);
  ASSERT_EQ(core.Init().code_, vxc::kOk);
  cv::Mat frame = RandomPicture(kH, kW, 5);
  cv::GaussianBlur(frame, frame, cv::Size(0, 0), 3.0);
  core.map_error_ = vxc::aError(vxc::kInvalidParam, "no maps", "vxc");
  {
    crv::testing::LogCapture log;
    const vxc::aError e = core.Feed(frame);
    EXPECT_EQ(e.code_, vxc::kInvalidParam);
    EXPECT_EQ(e.message_, "no maps");
    EXPECT_TRUE(LogLineWith(log.Text(), 'E', {"elastic_blender_cpu", "vxc: " + core.map_error_.toString()}))
        << log.Text();
  }
  EXPECT_FALSE(core.global_map_ready_);
  EXPECT_EQ(core.feed_count_, 0);
  EXPECT_TRUE(core.fed_rois_.empty());
  core.map_error_ = vxc::aError(vxc::kOk, "", "vxc");
  ASSERT_EQ(core.Feed(frame).code_, vxc::kEagain);
  EXPECT_EQ(core.map_runs_, 2);
  EXPECT_TRUE(core.global_map_ready_);
  ASSERT_EQ(core.fed_rois_.size(), 1u);
  EXPECT_EQ(core.fed_rois_[0], core.pano_rois_[core.blend_ids_[0]]);
  ASSERT_EQ(core.Feed(frame).code_, vxc::kEagain);
  EXPECT_EQ(core.map_runs_, 2);
  ASSERT_EQ(core.fed_rois_.size(), 2u);
  EXPECT_EQ(core.fed_rois_[1], core.pano_rois_[core.blend_ids_[1]]);
  ElasticBlenderBase& base = core;
  const vxc::aError buffer = base.Feed(static_cast<vxc::CVPixelBufferRef>(nullptr));
  EXPECT_EQ(buffer.code_, vxc::kNotImplement);
  EXPECT_EQ(buffer.message_, "");
  EXPECT_EQ(core.feed_count_, 2);
}

// The core's own feed builds missing maps before it places anything (the
// back ends build them before they call it): a failure comes back unchanged
// with the bracketed error line and nothing appended, the next call builds
// them again, and once built they stay.
TEST(ElasticCore, TheCoreFeedBuildsMissingMapsItself) {
  FixedPanoCore core(1207);
  ASSERT_EQ(core.SetTVKFov(kFov, false).code_, vxc::kOk);
  ASSERT_EQ(core.Init().code_, vxc::kOk);
  ASSERT_EQ(core.ComputeGlobalMap().code_, vxc::kOk);
  const int runs = core.map_runs_;
  cv::Mat frame = RandomPicture(kH, kW, 7);
  cv::GaussianBlur(frame, frame, cv::Size(0, 0), 3.0);
  auto feed = [&](int pos) {
    const int slot = core.blend_ids_[pos];
    const cv::Mat mx = core.global_maps_x_[slot].clone(), my = core.global_maps_y_[slot].clone();
    const cv::Mat mask = core.global_masks_[slot].clone();
    return core.ElasticBlenderBase::Feed(frame, mx, my, core.pano_rois_[slot], mask, core.roi_sizes_[slot]);
  };
  core.global_map_ready_ = false;
  core.map_error_ = vxc::aError(vxc::kInvalidParam, "no maps", "vxc");
  {
    crv::testing::LogCapture log;
    const vxc::aError e = feed(0);
    EXPECT_EQ(e.code_, vxc::kInvalidParam);
    EXPECT_EQ(e.message_, "no maps");
    EXPECT_EQ(e.module_, "vxc");
    EXPECT_TRUE(LogLineWith(log.Text(), 'E',
                            {"[deps/vxr/vxc/modules/elastic_flow_stitch/blend/elastic_blender_base:",
                             "] -- vxc error : " + core.map_error_.toString()}))
        << log.Text();
  }
  EXPECT_EQ(core.map_runs_, runs + 1);
  EXPECT_FALSE(core.global_map_ready_);
  EXPECT_EQ(core.feed_count_, 0);
  EXPECT_TRUE(core.fed_rois_.empty());
  EXPECT_EQ(cv::countNonZero(core.pano_mask_), 0);
  core.map_error_ = vxc::aError(vxc::kOk, "", "vxc");
  ASSERT_EQ(feed(0).code_, vxc::kEagain);
  EXPECT_EQ(core.map_runs_, runs + 2);
  EXPECT_TRUE(core.global_map_ready_);
  EXPECT_EQ(core.feed_count_, 1);
  ASSERT_EQ(core.fed_rois_.size(), 1u);
  EXPECT_EQ(core.fed_rois_[0], core.pano_rois_[core.blend_ids_[0]]);
  EXPECT_GT(cv::countNonZero(core.pano_mask_), 0);
  ASSERT_EQ(feed(1).code_, vxc::kEagain);
  EXPECT_EQ(core.map_runs_, runs + 2);
  EXPECT_EQ(core.feed_count_, 2);
}

// The blending steps replaced by a record of the blend sizes and of the
// sources as the blender receives them.
class SizeRecordingCore : public ElasticBlenderCPU {
 public:
  SizeRecordingCore() : ElasticBlenderCPU(static_cast<InputMode>(1207), kW, kH, 3.0f) {}
  vxc::aError GraphCutSeamFinder(double) override { return vxc::aError(vxc::kOk, "", "vxc"); }
  vxc::aError MLPCompensator(double) override { return vxc::aError(vxc::kOk, "", "vxc"); }
  vxc::aError TemplateBlender(cv::Mat& pano, cv::Mat& pano_mask) override {
    blended_sizes_ = sizes_;
    channels_seen_.clear();
    for (int i = 0; i < num_images_; ++i) channels_seen_.push_back(images_[i].channels());
    pano = cv::Mat(8, 8, CV_8UC3, cv::Scalar(0, 0, 0));
    pano_mask = cv::Mat(8, 8, CV_8UC1, cv::Scalar(255));
    return vxc::aError(vxc::kOk, "", "vxc");
  }
  std::vector<cv::Size> blended_sizes_;
  std::vector<int> channels_seen_;
};

// NV12 blend sources of 1080 rows (a 720-row picture): in reduce-memory
// mode they stay one-channel NV12 and their blend size is the picture's,
// 720 rows; without it they are turned into 720-row colour pictures of that
// same size.
TEST(ElasticCore, Nv12BlendSourcesGetThePicturesSizeWithAndWithoutReducedMemory) {
  for (const bool reduce : {true, false}) {
    SCOPED_TRACE(reduce ? "reduce memory" : "full memory");
    SizeRecordingCore core;
    ASSERT_EQ(core.SetPixelFormat(vxc::NV12).code_, vxc::kOk);
    core.reduce_memory_ = reduce;
    const int n = core.num_images_;
    core.images_.assign(n, cv::Mat());
    core.masks_.assign(n, cv::Mat());
    core.corners_.assign(n, cv::Point());
    for (int i = 0; i < n; ++i) {
      const int cols = 64 + 16 * i;
      core.images_[i] = cv::Mat(1080, cols, CV_8UC1, cv::Scalar(100));
      core.masks_[i] = cv::Mat(720, cols, CV_8UC1, cv::Scalar(255));
      core.corners_[i] = cv::Point(40 * i, 0);
    }
    core.feed_count_ = n;
    cv::Mat pano, mask;
    ASSERT_EQ(core.ElasticBlenderBase::Blend(pano, mask, false).code_, vxc::kOk);
    ASSERT_EQ(core.blended_sizes_.size(), static_cast<size_t>(n));
    ASSERT_EQ(core.channels_seen_.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(core.blended_sizes_[i], cv::Size(64 + 16 * i, 720)) << i;
      EXPECT_EQ(core.channels_seen_[i], reduce ? 1 : 3) << i;
    }
  }
}

TEST(ElasticCore, InnerRectangleOfSimpleMasks) {
  PastingCore core;
  cv::Mat full(60, 100, CV_8UC1, cv::Scalar(1));
  EXPECT_EQ(core.GetInnerRectRefine(full, 5, false), cv::Rect(0, 0, 96, 60));
  cv::Mat none = cv::Mat::zeros(60, 100, CV_8UC1);
  EXPECT_EQ(core.GetInnerRectRefine(none, 5, false), cv::Rect());
  // A covered block inside an empty frame: the result lies inside the block.
  cv::Mat block = cv::Mat::zeros(200, 300, CV_8UC1);
  block(cv::Rect(40, 30, 200, 120)).setTo(1);
  const cv::Rect r = core.GetInnerRectRefine(block, 5, false);
  ASSERT_GT(r.area(), 0);
  EXPECT_EQ(cv::countNonZero(block(r)), r.area());
  EXPECT_GT(r.area(), 150 * 100);
}

// The inner rectangle search written out from its definition in numpy, over
// each case's mask.
const std::string kInnerRectOracle = std::string(
    "import sys, json, numpy as np\n"
    "d = sys.argv[1]\n"
    "a = json.load(open(d + '/args.json'))\n") +
    stitchscene::InnerRectSearchPy() +
    "out = []\n"
    "for c in a['cases']:\n"
    "    m = np.fromfile(d + '/' + c['file'], dtype=np.uint8).reshape(c['rows'], c['cols']) != 0\n"
    "    out += inner_rect(m, c['step'], c['narrow'])\n"
    "np.array(out, dtype=np.float64).tofile(d + '/want.f64')\n";

// Coverage masks of blended panoramas: an ellipse of coverage with ragged
// borders, wider or taller than high, the narrow search of the fixed-angle
// row, and a mask covered but for a notch in each border.
TEST(ElasticCoreTrim, InnerRectangleFollowsTheShrinkAndGrowSearchOfEachStep) {
  const struct {
    const char* name;
    int rows, cols, step;
    bool narrow;
    int shape;  // 0 ellipse with bites, 1 notched borders, 2 one hole in the last row, 3 a right bite
  } cases[] = {
      {"wide", 180, 640, 5, false, 0},        {"tall", 500, 160, 5, false, 0},
      {"wide, narrow search", 180, 640, 5, true, 0}, {"notched borders", 240, 400, 5, false, 1},
      {"notched, step 3", 240, 400, 3, false, 1},    {"square, narrow search", 300, 300, 5, true, 1},
      // Shrunk once by the tall mask's row step of 9 and grown back by 5
      // twice, the second step lands on the row just past the mask: covered
      // memory there (the mask is a view of a taller buffer) is no row of it.
      {"tall, growing to the end", 300, 160, 5, false, 2},
      // Only the right border is bitten, and deeper than one column step:
      // the right side moves in over several passes while the others stay,
      // then grows back twice after the left side has stopped.
      {"bitten on the right only", 60, 200, 5, false, 3}, {"notched, step 1", 60, 100, 1, false, 1},
  };
  flowtest::ScratchDir dir;
  std::ostringstream args;
  args << "{\"cases\": [";
  std::vector<cv::Mat> masks;
  for (size_t k = 0; k < std::size(cases); ++k) {
    const auto& c = cases[k];
    cv::Mat m = cv::Mat::zeros(c.rows, c.cols, CV_8UC1);
    if (c.shape == 3) {
      m.setTo(255);
      m(cv::Rect(165, 20, c.cols - 165, 11)).setTo(0);
    } else if (c.shape == 2) {
      cv::Mat taller(c.rows + 10, c.cols, CV_8UC1, cv::Scalar(255));
      taller.at<uchar>(c.rows - 1, c.cols / 2) = 0;
      m = taller.rowRange(0, c.rows);
    } else if (c.shape == 0) {
      cv::ellipse(m, cv::Point(c.cols / 2, c.rows / 2), cv::Size(c.cols * 9 / 20, c.rows * 9 / 20), 0, 0, 360,
                  cv::Scalar(255), cv::FILLED);
      cv::RNG rng(static_cast<uint64_t>(k + 1));
      for (int i = 0; i < 12; ++i)
        cv::circle(m, cv::Point(rng.uniform(0, c.cols), rng.uniform(0, c.rows)), rng.uniform(3, 12), cv::Scalar(0),
                   cv::FILLED);
    } else {
      m.setTo(1);
      m(cv::Rect(c.cols / 3, 0, 4, 9)).setTo(0);
      m(cv::Rect(0, c.rows / 2, 7, 3)).setTo(0);
      m(cv::Rect(c.cols - 11, c.rows / 4, 11, 2)).setTo(0);
      m(cv::Rect(c.cols * 2 / 3, c.rows - 5, 3, 5)).setTo(0);
    }
    masks.push_back(m);
    const std::string file = "mask" + std::to_string(k) + ".u8";
    flowtest::WriteRaw(dir.file(file), m);
    args << (k ? "," : "") << "{\"rows\": " << c.rows << ", \"cols\": " << c.cols << ", \"step\": " << c.step
         << ", \"narrow\": " << (c.narrow ? "true" : "false") << ", \"file\": \"" << file << "\"}";
  }
  args << "]}";
  {
    std::ofstream f(dir.file("oracle.py"));
    f << kInnerRectOracle;
  }
  ASSERT_TRUE(flowtest::RunOracle(dir.file("oracle.py"), dir, args.str()));
  const std::vector<double> want = flowtest::ReadDoubles(dir.file("want.f64"));
  ASSERT_EQ(want.size(), 4 * std::size(cases));
  ElasticBlenderCPU core(static_cast<InputMode>(1207), kW, kH, 1.0f);
  int found = 0;
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].name);
    const cv::Rect got = core.GetInnerRectRefine(masks[k], cases[k].step, cases[k].narrow);
    const cv::Rect expected(static_cast<int>(want[4 * k]), static_cast<int>(want[4 * k + 1]),
                            static_cast<int>(want[4 * k + 2]), static_cast<int>(want[4 * k + 3]));
    EXPECT_EQ(got, expected);
    found += expected.area() > 0;
  }
  // (The search steps over the rows and columns between its steps, so a
  // rectangle it finds need not be covered everywhere.)
  EXPECT_GE(found, 4);
  // A step that does not move the borders ends the search at once.
  cv::Mat covered(60, 100, CV_8UC1, cv::Scalar(255));
  for (const int step : {0, -5}) EXPECT_EQ(core.GetInnerRectRefine(covered, step, false), cv::Rect());
}

// A frame is resampled into its box through its maps scaled to the output
// (bilinear), extended at the bottom and right by mirroring to the box's
// output size, and remapped bilinear with a mirrored border, as OpenCV
// does those steps; NV12 frames through both planes, the chroma at half the
// maps' size and coordinates. Mode 1109 keeps the scaled maps of the slot
// being fed; other modes leave the slot's maps alone.
TEST(ElasticCoreTrim, FramesAreResampledThroughTheirScaledMapsAsOpenCvDoes) {
  const struct {
    const char* name;
    float scale;
    cv::Size maps, size;
  } cases[] = {
      {"one extra column and row", 1.f, cv::Size(199, 99), cv::Size(200, 100)},
      {"doubled, two more of each", 2.f, cv::Size(50, 30), cv::Size(102, 62)},
      {"halved, exact", 0.5f, cv::Size(100, 60), cv::Size(50, 30)},
  };
  cv::Mat src = RandomPicture(240, 320, 11);
  cv::GaussianBlur(src, src, cv::Size(0, 0), 1.5);
  cv::Mat nv12(360, 320, CV_8UC1);
  cv::randu(nv12, 0, 256);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat mx(c.maps, CV_32FC1), my(c.maps, CV_32FC1);
    for (int y = 0; y < mx.rows; ++y)
      for (int x = 0; x < mx.cols; ++x) {
        // Source positions that run a little past the frame's edges.
        mx.at<float>(y, x) = -6.3f + 330.f * x / mx.cols + 0.11f * y;
        my.at<float>(y, x) = -4.7f + 250.f * y / mx.rows - 0.07f * x;
      }
    cv::Mat sx, sy;
    cv::resize(mx, sx, cv::Size(), c.scale, c.scale, cv::INTER_LINEAR);
    cv::resize(my, sy, cv::Size(), c.scale, c.scale, cv::INTER_LINEAR);
    cv::copyMakeBorder(sx, sx, 0, c.size.height - sx.rows, 0, c.size.width - sx.cols, cv::BORDER_REFLECT);
    cv::copyMakeBorder(sy, sy, 0, c.size.height - sy.rows, 0, c.size.width - sy.cols, cv::BORDER_REFLECT);
    ASSERT_EQ(sx.size(), c.size);
    cv::Mat want;
    cv::remap(src, want, sx, sy, cv::INTER_LINEAR, cv::BORDER_REFLECT);
    for (const int mode : {1109, 1207}) {
      SCOPED_TRACE(mode);
      ElasticBlenderCPU core(static_cast<InputMode>(mode), kW, kH, 1.0f);
      core.output_scale_ = c.scale;
      core.blend_ids_ = {2, 0, 1};
      core.feed_count_ = 1;
      const cv::Mat mark(1, 1, CV_32FC1, cv::Scalar(-1));
      core.global_maps_x_.assign(3, mark);
      core.global_maps_y_.assign(3, mark);
      cv::Mat dst;
      core.SetGlobalImage(src, mx, my, c.size, dst);
      EXPECT_TRUE(SameImage(dst, want));
      for (int slot = 0; slot < 3; ++slot) {
        const bool stored = mode == 1109 && slot == 0;
        EXPECT_TRUE(SameImage(core.global_maps_x_[slot], stored ? sx : mark)) << slot;
        EXPECT_TRUE(SameImage(core.global_maps_y_[slot], stored ? sy : mark)) << slot;
      }
    }
    // NV12: luma through the maps, chroma pairs through maps of half the
    // size holding half the coordinates; nothing is kept in mode 1109.
    const cv::Mat y_src = nv12.rowRange(0, 240);
    const cv::Mat uv_src = nv12.rowRange(240, 360).clone().reshape(2, 120);
    cv::Mat y_want, uv_want, cx, cy;
    cv::remap(y_src, y_want, sx, sy, cv::INTER_LINEAR, cv::BORDER_REFLECT);
    cv::resize(sx, cx, cv::Size(sx.cols / 2, sx.rows / 2), 0, 0, cv::INTER_LINEAR);
    cv::resize(sy, cy, cv::Size(sx.cols / 2, sx.rows / 2), 0, 0, cv::INTER_LINEAR);
    cv::remap(uv_src, uv_want, cx * 0.5, cy * 0.5, cv::INTER_LINEAR, cv::BORDER_REFLECT);
    ElasticBlenderCPU core(static_cast<InputMode>(1109), kW, kH, 1.0f);
    core.output_scale_ = c.scale;
    core.blend_ids_ = {0};
    core.global_maps_x_.assign(1, cv::Mat());
    core.global_maps_y_.assign(1, cv::Mat());
    cv::Mat dst;
    core.SetGlobalImageNV12(nv12, mx, my, c.size, dst);
    ASSERT_EQ(dst.size(), cv::Size(c.size.width, c.size.height * 3 / 2));
    ASSERT_EQ(dst.type(), CV_8UC1);
    EXPECT_TRUE(SameImage(dst.rowRange(0, c.size.height), y_want));
    EXPECT_TRUE(SameImage(dst.rowRange(c.size.height, dst.rows).clone().reshape(2, c.size.height / 2), uv_want));
    EXPECT_TRUE(core.global_maps_x_[0].empty());
  }
}

// Brightness of the result over the expected picture around each view's
// centre, where that view alone covers the panorama.
std::vector<double> ViewBrightness(const cv::Mat& out, const cv::Mat& expected, const cv::Mat& pan) {
  std::vector<double> ratios;
  cv::Mat go, ge;
  cv::cvtColor(out, go, cv::COLOR_BGR2GRAY);
  cv::cvtColor(expected, ge, cv::COLOR_BGR2GRAY);
  for (float p : stitchscene::kScenePans) {
    const cv::Mat near = (pan > p - 8.f) & (pan < p + 8.f);
    ratios.push_back(cv::mean(go, near)[0] / std::max(1.0, cv::mean(ge, near)[0]));
  }
  return ratios;
}

class BlendedScene : public ::testing::TestWithParam<bool> {};

TEST_P(BlendedScene, BlendedPanoramaMatchesThePictureWithExposuresEqualised) {
  const bool uneven = GetParam();
  const float gains[7] = {0.8f, 1.2f, 0.8f, 1.2f, 0.8f, 1.2f, 0.8f};
  const flowtest::ScratchDir* const views = SharedViews(NominalViews(nullptr, nullptr, uneven ? gains : nullptr));
  ASSERT_NE(views, nullptr) << "the scene renderer failed";
  const flowtest::ScratchDir& dir = *views;
  auto core = OpenCore();
  ASSERT_EQ(core->Init().code_, vxc::kOk);
  std::vector<float> seen;
  core->SetProgressCallBack([&](float p) { seen.push_back(p); });
  FeedAll(*core, dir);
  if (HasFatalFailure()) return;
  cv::Mat out;
  const vxc::aError e = core->Blend(out, false);
  ASSERT_EQ(e.code_, vxc::kOk) << e.toString();
  ASSERT_EQ(core->pan_angle_map_.size(), out.size());
  ASSERT_FALSE(seen.empty());
  EXPECT_FLOAT_EQ(seen.back(), 1.f);
  const cv::Mat expected = Reproject(dir, core->pan_angle_map_, core->tilt_angle_map_);
  ASSERT_FALSE(expected.empty());
  const cv::Mat all(out.size(), CV_8UC1, cv::Scalar(255));
  // Exposure steps that the compensation leaves lower the correlation a
  // little: the picture itself has one exposure.
  EXPECT_GT(MaskedNcc(out, expected, ErodedMask(all, 4)), uneven ? 0.9 : 0.95);
  const std::vector<double> r = ViewBrightness(out, expected, core->pan_angle_map_);
  const auto mm = std::minmax_element(r.begin(), r.end());
  // Uncompensated, neighbours differ by 1.5 times; the gradient-domain
  // compensation settles the chain of seven views within about a fifth.
  EXPECT_LT(*mm.second / *mm.first, 1.25) << "brightest " << *mm.second << ", darkest " << *mm.first;
  for (size_t i = 0; i + 1 < r.size(); ++i) EXPECT_LT(std::max(r[i] / r[i + 1], r[i + 1] / r[i]), 1.2) << "views " << i;
}

INSTANTIATE_TEST_SUITE_P(Exposures, BlendedScene, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Alternating" : "Even"; });

// The core with its colour compensation swappable, so that the image
// library's exposure compensators run on exactly the warped frames the core
// blends. The library is fed the frames' coverage masks from before the seam
// step, as its own stitcher feeds them.
class SwappableCompensationCore : public ElasticBlenderCPU {
 public:
  using ElasticBlenderCPU::ElasticBlenderCPU;
  vxc::aError GraphCutSeamFinder(double seam_scale) override {
    coverage_.clear();
    for (int i = 0; i < num_images_; ++i) coverage_.push_back(masks_[i].clone());
    return ElasticBlenderCPU::GraphCutSeamFinder(seam_scale);
  }
  vxc::aError MLPCompensator(double mlp_scale) override {
    if (!peer_) return ElasticBlenderCPU::MLPCompensator(mlp_scale);
    if (static_cast<int>(coverage_.size()) != num_images_) return vxc::aError(vxc::kInvalidParam, "no coverage", "vxc");
    std::vector<cv::Point> corners(corners_.begin(), corners_.begin() + num_images_);
    std::vector<cv::UMat> frames(static_cast<size_t>(num_images_));
    std::vector<std::pair<cv::UMat, uchar>> masks;
    for (int i = 0; i < num_images_; ++i) {
      images_[i].copyTo(frames[i]);
      cv::UMat m;
      coverage_[i].copyTo(m);
      masks.emplace_back(m, static_cast<uchar>(255));
    }
    peer_->feed(corners, frames, masks);
    for (int i = 0; i < num_images_; ++i) peer_->apply(i, corners[i], images_[i], masks_[i]);
    return vxc::aError(vxc::kOk, "", "vxc");
  }
  // Null: the core's own compensation.
  cv::Ptr<cv::detail::ExposureCompensator> peer_;
  std::vector<cv::Mat> coverage_;
};

// Alternating exposures over the seven views, the same fed frames blended
// with no compensation, with ours and with the library's gain and per-channel
// gain compensators. Ours matches neighbours in the gradient domain, which
// evens out the levels across a seam but keeps each view's own contrast, so
// part of a gain error survives, the more the darker the picture is along the
// seams. It must still do no clearly worse than the library's per-channel
// gains, its like (ours corrects each channel too).
TEST(GainCompensationChain, SevenViewSpreadIsNoWorseThanTheLibrarysCompensators) {
  const float gains[7] = {0.8f, 1.2f, 0.8f, 1.2f, 0.8f, 1.2f, 0.8f};
  const flowtest::ScratchDir* const views = SharedViews(NominalViews(nullptr, nullptr, gains));
  ASSERT_NE(views, nullptr) << "the scene renderer failed";
  const flowtest::ScratchDir& dir = *views;
  SwappableCompensationCore core(static_cast<InputMode>(1207), kW, kH, 3.0f);
  core.SetPixelFormat(vxc::BGR24);
  core.pitch_offset_ = kTilt;
  core.SetTVKFov(kFov, false);
  ASSERT_EQ(core.Init().code_, vxc::kOk);
  FeedAll(core, dir);
  if (HasFatalFailure()) return;
  std::vector<cv::Mat> fed_images, fed_masks;
  for (int i = 0; i < 7; ++i) {
    fed_images.push_back(core.images_[i].clone());
    fed_masks.push_back(core.masks_[i].clone());
  }
  struct Result {
    double spread, step;
  };
  cv::Mat expected;
  auto blend_with = [&](const char* name, cv::Ptr<cv::detail::ExposureCompensator> peer) {
    for (int i = 0; i < 7; ++i) {
      core.images_[i] = fed_images[i].clone();
      core.masks_[i] = fed_masks[i].clone();
    }
    core.peer_ = peer;
    cv::Mat out;
    const vxc::aError e = core.Blend(out, false);
    EXPECT_EQ(e.code_, vxc::kOk) << name << ": " << e.toString();
    EXPECT_EQ(core.coverage_.size(), 7u) << name;
    if (expected.empty()) expected = Reproject(dir, core.pan_angle_map_, core.tilt_angle_map_);
    EXPECT_EQ(expected.size(), out.size()) << name;
    if (e.code_ != vxc::kOk || expected.size() != out.size()) return Result{0, 0};
    const std::vector<double> r = ViewBrightness(out, expected, core.pan_angle_map_);
    const auto mm = std::minmax_element(r.begin(), r.end());
    Result res{*mm.second / *mm.first, 1.0};
    for (size_t i = 0; i + 1 < r.size(); ++i) res.step = std::max({res.step, r[i] / r[i + 1], r[i + 1] / r[i]});
    std::printf("%-22s spread %.3f, largest neighbour step %.3f, views", name, res.spread, res.step);
    for (double v : r) std::printf(" %.3f", v);
    std::printf("\n");
    return res;
  };
  const Result none =
      blend_with("none", cv::detail::ExposureCompensator::createDefault(cv::detail::ExposureCompensator::NO));
  const Result ours = blend_with("ours", nullptr);
  const Result gain = blend_with("library gain", cv::makePtr<cv::detail::GainCompensator>());
  const Result channels = blend_with("library channel gains", cv::makePtr<cv::detail::ChannelsCompensator>());
  if (HasFailure()) return;
  // The scene shows the fault: uncompensated, the chain spreads by 1.5.
  EXPECT_GT(none.spread, 1.35);
  EXPECT_LT(ours.spread, none.spread * 0.85);
  EXPECT_LT(ours.step, none.step * 0.85);
  EXPECT_LT(ours.spread, channels.spread * 1.05) << "the library's channel gains leave " << channels.spread;
  EXPECT_LT(ours.step, channels.step * 1.05) << "the library's channel gains leave " << channels.step;
  // Nor more than a tenth worse than the library's single gain per view.
  EXPECT_LT(ours.spread, gain.spread * 1.1);
}

TEST(StitchFullSphere, EighteenViewsStitchThroughTheLineViewsIntoATwoToOnePanorama) {
  // The 18-frame layout rendered at its own angles (a wide lens, so that the
  // rings overlap); positions 8 to 12 take the line-view path.
  constexpr int w = 640, h = 480;
  constexpr float fov = 100.f;
  flowtest::ScratchDir dir;
  ASSERT_TRUE(stitchscene::RenderViews(dir, LayoutViews(kEighteenFrameLayout, 18), w, h, fov));
  ElasticBlenderCPU core(static_cast<InputMode>(18), w, h, 1.0f);
  core.SetPixelFormat(vxc::BGR24);
  ASSERT_EQ(core.SetTVKFov(fov, false).code_, vxc::kOk);
  ASSERT_EQ(core.Init().code_, vxc::kOk);
  cv::Mat before_line_views, after_line_views, after_line_views_mask;
  for (int k = 0; k < 18; ++k) {
    const int slot = core.blend_ids_[k];
    const cv::Mat frame = cv::imread(dir.file("view_" + std::to_string(slot) + ".png"));
    if (k == 8) before_line_views = core.pano_mask_.clone();
    ASSERT_EQ(core.Feed(frame).code_, k == 17 ? vxc::kOk : vxc::kEagain) << "position " << k;
    if (k >= 8 && k <= 12) {
      EXPECT_GT(cv::countNonZero(core.masks_[k]), 0) << "line-view position " << k;
      // Full spheres place fixed seams: the new frame's seam takes its
      // overlap over from the frames fed before it.
      ASSERT_EQ(core.masks_[k].size(), core.fed_rois_[k].size()) << k;
      for (int j = 0; j < k; ++j) {
        const cv::Rect o = core.fed_rois_[k] & core.fed_rois_[j];
        if (o.area() == 0 || core.masks_[j].empty()) continue;
        cv::Mat both;
        cv::bitwise_and(core.masks_[j](o - core.fed_rois_[j].tl()), core.masks_[k](o - core.fed_rois_[k].tl()), both);
        EXPECT_EQ(cv::countNonZero(both), 0) << "frames " << j << " and " << k;
      }
    }
    if (k == 12) {
      after_line_views = core.pano_image_.clone();
      after_line_views_mask = core.pano_mask_.clone();
    }
  }
  EXPECT_EQ(core.pano_w_, 2 * core.pano_h_);
  EXPECT_GT(cv::countNonZero(core.pano_mask_), core.pano_w_ * core.pano_h_ / 2);
  // The running panorama against the picture at the plane's own angles
  // (300 plane units per radian of longitude and of polar angle).
  const cv::Mat expected = PictureAtThePanoramasAngles(core, w, h, dir);
  ASSERT_FALSE(expected.empty());
  // Away from the poles, where one panorama row is a single direction.
  cv::Mat inside = ErodedMask(core.pano_mask_, 3);
  inside.rowRange(0, core.pano_h_ / 8).setTo(0);
  inside.rowRange(core.pano_h_ * 7 / 8, core.pano_h_).setTo(0);
  EXPECT_GT(MaskedNcc(core.pano_image_, expected, inside), 0.9);
  // What the line-view frames alone brought into the panorama shows the
  // picture's content at those angles too, closely: a line-view frame read
  // 6 pixels off its box drops this to 0.95.
  cv::Mat fresh = ErodedMask(after_line_views_mask, 3);
  fresh.setTo(0, before_line_views > 0);
  fresh.rowRange(0, core.pano_h_ / 8).setTo(0);
  fresh.rowRange(core.pano_h_ * 7 / 8, core.pano_h_).setTo(0);
  ASSERT_GT(cv::countNonZero(fresh), core.pano_w_ * core.pano_h_ / 50);
  EXPECT_GT(MaskedNcc(after_line_views, expected, fresh), 0.98);
  cv::Mat out;
  const vxc::aError e = core.Blend(out, false);
  ASSERT_EQ(e.code_, vxc::kOk) << e.toString();
  EXPECT_EQ(out.cols, core.pano_width_);
  EXPECT_EQ(out.rows, out.cols / 2);
}

// Ring frames taken a little off their nominal angles (1.5 degrees further
// in pan than the layout says) are pulled onto the panorama by the flow in
// their line views: what they bring into the panorama agrees with the
// picture at the panorama's angles about as closely as when they were taken
// on their angles. Placed through their nominal maps alone, it falls short.
TEST(StitchFullSphere, RingFramesTakenOffTheirAnglesAreAlignedInTheLineViews) {
  constexpr int w = 640, h = 480;
  constexpr float fov = 100.f;
  ElasticBlenderCPU core(static_cast<InputMode>(18), w, h, 1.0f);
  core.SetPixelFormat(vxc::BGR24);
  ASSERT_EQ(core.SetTVKFov(fov, false).code_, vxc::kOk);
  ASSERT_EQ(core.Init().code_, vxc::kOk);
  std::vector<float> off(18, 0.f);
  for (int k = 8; k <= 12; ++k) off[core.blend_ids_[k]] = 1.5f;
  flowtest::ScratchDir dir;
  ASSERT_TRUE(stitchscene::RenderViews(dir, LayoutViews(kEighteenFrameLayout, 18, off), w, h, fov));
  cv::Mat before_line_views, after_line_views, after_line_views_mask;
  for (int k = 0; k <= 12; ++k) {
    const cv::Mat frame = cv::imread(dir.file("view_" + std::to_string(core.blend_ids_[k]) + ".png"));
    if (k == 8) before_line_views = core.pano_mask_.clone();
    ASSERT_EQ(core.Feed(frame).code_, vxc::kEagain) << "position " << k;
  }
  const cv::Mat expected = PictureAtThePanoramasAngles(core, w, h, dir);
  ASSERT_FALSE(expected.empty());
  cv::Mat fresh = ErodedMask(core.pano_mask_, 3);
  fresh.setTo(0, before_line_views > 0);
  fresh.rowRange(0, core.pano_h_ / 8).setTo(0);
  fresh.rowRange(core.pano_h_ * 7 / 8, core.pano_h_).setTo(0);
  ASSERT_GT(cv::countNonZero(fresh), core.pano_w_ * core.pano_h_ / 50);
  // Taken on their angles, 0.98 (the test above); through the nominal maps
  // alone, without the line views' flow, 0.84.
  EXPECT_GT(MaskedNcc(core.pano_image_, expected, fresh), 0.95);
}

// The last of the 25 frames, the cap near the pole, is laid in through its
// line view with the panorama's coverage shrunk by a 3 x 3 erosion only:
// it keeps what the 24 frames before it covered and takes over about a
// twentieth of that within its box (measured: 31407 of 616316 pixels). The
// 31 x 31 erosion of the ring frames would hand it about a sixth.
// The library's graph-cut seam search, keeping a copy of the masks it was
// handed before it cuts them.
class RecordingSeamFinder : public cv::detail::GraphCutSeamFinder {
 public:
  RecordingSeamFinder() : cv::detail::GraphCutSeamFinder(cv::detail::GraphCutSeamFinderBase::COST_COLOR, 10000.f, 1000.f) {}
  void find(const std::vector<cv::UMat>& src, const std::vector<cv::Point>& corners,
            std::vector<cv::UMat>& masks) override {
    handed.clear();
    for (const cv::UMat& m : masks) handed.push_back(m.getMat(cv::ACCESS_READ).clone());
    cv::detail::GraphCutSeamFinder::find(src, corners, masks);
  }
  std::vector<cv::Mat> handed;
};

// A coverage of the panorama in the cap's line view (column 1, -80 to 40
// degrees), resampled through the core's own table.
cv::Mat CapLineViewOf(ElasticBlenderCPU& core, const cv::Mat& coverage) {
  cv::Mat table(core.line_map_size_.height, core.line_map_size_.width, CV_32FC2), lv;
  core.GetLeftSphere2LineMap(table, 1, table.cols, table.rows, -80.f, 40.f);
  core.ExtendRemap(coverage, table, lv);
  return lv;
}

// A line-view coverage taken in by the image library's side by side erosion
// and brought to the seam scale.
cv::Mat ErodedToSeamScale(const cv::Mat& lv, int side, cv::Size seam_scale) {
  cv::Mat e, out;
  cv::erode(lv, e, cv::Mat::ones(side, side, CV_8U));
  cv::resize(e, out, seam_scale, 0, 0, cv::INTER_AREA);
  return out;
}

// The seam search was handed the line-view coverage lv taken in by the 3 by
// 3 erosion, at the seam scale of 150 by 150 (want), a mask that the 2 by 2
// and 4 by 4 erosions do not give.
void ExpectHandedTheThreeByThreeErosion(const cv::Mat& handed, const cv::Mat& lv, cv::Mat& want) {
  want = ErodedToSeamScale(lv, 3, handed.size());
  ASSERT_EQ(handed.size(), cv::Size(150, 150));
  EXPECT_EQ(cv::norm(handed, want, cv::NORM_INF), 0);
  EXPECT_GT(cv::countNonZero(want), static_cast<int>(want.total() / 10));
  for (int side : {2, 4}) EXPECT_GT(cv::countNonZero(ErodedToSeamScale(lv, side, handed.size()) != want), 0) << side;
}

TEST(StitchFullSphere, TheLastOfTwentyFiveFramesKeepsWhatThePanoramaCovered) {
  constexpr int w = 640, h = 480;
  constexpr float fov = 100.f;
  const float layout[25][2] = {{-30, 14.96}, {-30, 66.37}, {-30, 117.79}, {-30, 169.26}, {-30, 220.7}, {-30, 272.21}, {-30, -36.39}, {0, 290}, {0, 254.16}, {0, 217.93}, {0, 181.96}, {0, 146.11}, {0, 109.98}, {0, 74.01}, {0, 38.01}, {0, 1.97}, {0, 326.04}, {45, -51.17}, {45, 0.11}, {45, 51.53}, {45, 102.96}, {50, 154.39}, {50, 205.89}, {45, 257.23}, {75, 0}};
  ElasticBlenderCPU core(static_cast<InputMode>(1025), w, h, 1.0f);
  core.SetPixelFormat(vxc::BGR24);
  ASSERT_EQ(core.SetTVKFov(fov, false).code_, vxc::kOk);
  ASSERT_EQ(core.Init().code_, vxc::kOk);
  flowtest::ScratchDir dir;
  ASSERT_TRUE(stitchscene::RenderViews(dir, LayoutViews(layout, 25), w, h, fov));
  cv::Mat old;
  for (int k = 0; k < 25; ++k) {
    const cv::Mat frame = cv::imread(dir.file("view_" + std::to_string(core.blend_ids_[k]) + ".png"));
    RecordingSeamFinder* finder = nullptr;
    if (k == 24) {
      old = core.pano_mask_.clone();
      auto rec = std::make_unique<RecordingSeamFinder>();
      finder = rec.get();
      core.seam_finder_ = std::move(rec);
    }
    ASSERT_EQ(core.Feed(frame).code_, k == 24 ? vxc::kOk : vxc::kEagain) << "position " << k;
    if (k != 24) continue;
    // The cap's seam is searched against the panorama's coverage in its line
    // view (column 1, -80 to 40 degrees) taken in by one pixel all round: the
    // image library's 3 by 3 erosion of that coverage, at the seam scale.
    // Taking it in by one pixel on two sides only (2 by 2) or by two on two
    // sides (4 by 4) moves the coverage's edge across some of the scaled cells.
    ASSERT_EQ(finder->handed.size(), 2u);
    cv::Mat want;
    ASSERT_NO_FATAL_FAILURE(ExpectHandedTheThreeByThreeErosion(finder->handed[0], CapLineViewOf(core, old), want));
  }
  const cv::Rect box = core.fed_rois_[24];
  ASSERT_EQ(core.masks_[24].size(), box.size());
  const cv::Mat seam = core.masks_[24] > 0, before = old(box) > 0;
  const int covered = cv::countNonZero(before), taken = cv::countNonZero(seam & before);
  ASSERT_GT(covered, box.area() / 2);
  EXPECT_GT(cv::countNonZero(seam), taken) << "the cap fills what was still uncovered";
  EXPECT_LT(taken, covered / 10);
}

// The core with its line-view step callable on its own.
class LineViewFeedProbe : public ElasticBlenderCPU {
 public:
  using ElasticBlenderCPU::ElasticBlenderCPU;
  using ElasticBlenderBase::FeedLineView;
};

// The core of 25 frames with its maps made and 24 frames counted in, each
// over the whole panorama: the frame its line-view step takes next is the
// cap.
void PrepareTheCapOverTheWholePanorama(LineViewFeedProbe& core) {
  core.SetPixelFormat(vxc::BGR24);
  ASSERT_EQ(core.SetTVKFov(100.f, false).code_, vxc::kOk);
  ASSERT_EQ(core.Init().code_, vxc::kOk);
  ASSERT_EQ(core.ComputeGlobalMap().code_, vxc::kOk);
  const cv::Size pano = core.pano_image_.size();
  ASSERT_FALSE(pano.empty());
  core.feed_count_ = 24;
  core.fed_rois_.assign(25, cv::Rect(0, 0, pano.width, pano.height));
}

// Source maps that tile the 640 x 480 frame over the panorama.
void TiledFrameMaps(cv::Size pano, cv::Mat& mx, cv::Mat& my) {
  mx.create(pano, CV_32F);
  my.create(pano, CV_32F);
  for (int r = 0; r < pano.height; ++r)
    for (int c = 0; c < pano.width; ++c) {
      mx.at<float>(r, c) = static_cast<float>(c % 640);
      my.at<float>(r, c) = static_cast<float>(r % 480);
    }
}

// The cap's line-view coverage cleared over 15 rows and columns at the top
// and left and 14 at the bottom and right.
void ClearTheCapsLineViewBorder(cv::Mat& lv) {
  for (int r = 0; r < lv.rows; ++r)
    for (int c = 0; c < lv.cols; ++c)
      if (r < 15 || r > lv.rows - 15 || c < 15 || c > lv.cols - 15) lv.at<uchar>(r, c) = 0;
}

// The cap of 25 frames over an empty panorama: no flow points, so no spline,
// and its seam is searched with its coverage in the line view as it was
// resampled, cleared over 15 rows and columns at the top and left and 14 at
// the bottom and right, and taken in by the image library's 3 by 3 erosion.
// The coverage is a field of 6-pixel blocks, so that its edges cross the line
// view everywhere.
TEST(ElasticCore, TheCapsLineViewCoverageIsClearedAtItsBorderAndErodedByThreeByThree) {
  LineViewFeedProbe core(static_cast<InputMode>(1025), 640, 480, 1.0f);
  ASSERT_NO_FATAL_FAILURE(PrepareTheCapOverTheWholePanorama(core));
  const cv::Size pano = core.pano_image_.size();
  const cv::Rect box(0, 0, pano.width, pano.height);
  cv::Mat coarse(pano.height / 6 + 1, pano.width / 6 + 1, CV_8U), cover;
  cv::RNG rng(11);
  rng.fill(coarse, cv::RNG::UNIFORM, 0, 2);
  cv::resize(coarse, cover, cv::Size(coarse.cols * 6, coarse.rows * 6), 0, 0, cv::INTER_NEAREST);
  cover = cover(box).clone();
  cv::Mat frame_mask = cover.clone(), masked = cv::Mat::zeros(pano, CV_8UC3), src(480, 640, CV_8UC3);
  cv::randu(src, 0, 256);
  cv::Mat mx, my;
  TiledFrameMaps(pano, mx, my);
  auto rec = std::make_unique<RecordingSeamFinder>();
  RecordingSeamFinder* finder = rec.get();
  core.seam_finder_ = std::move(rec);
  core.FeedLineView(src, mx, my, box, box.size(), frame_mask, masked);
  ASSERT_EQ(finder->handed.size(), 2u);
  cv::Mat lv = CapLineViewOf(core, cover), want;
  ClearTheCapsLineViewBorder(lv);
  ASSERT_NO_FATAL_FAILURE(ExpectHandedTheThreeByThreeErosion(finder->handed[1], lv, want));
  EXPECT_EQ(cv::countNonZero(finder->handed[0]), 0);
  // With nothing to cut against, the frame keeps its scaled coverage brought
  // back to the line view's size, within its full-size coverage; that seam
  // returns to the box through the back table.
  cv::Mat full, seam, back(pano, CV_32FC2), kept;
  cv::erode(lv, full, cv::Mat::ones(3, 3, CV_8U));
  cv::resize(want, seam, full.size(), 0, 0, cv::INTER_LINEAR_EXACT);
  cv::bitwise_and(seam, full, seam);
  core.GetLeftLine2SphereMap(back, core.sphere_map_, 1, core.line_map_size_.width, core.line_map_size_.height, -80.f,
                             40.f);
  cv::remap(seam, kept, back(box), cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
  ASSERT_EQ(core.masks_[24].size(), kept.size());
  EXPECT_EQ(cv::norm(core.masks_[24], kept, cv::NORM_INF), 0);
  EXPECT_GT(cv::countNonZero(kept), 0);
}

// The settings of a stand-in dense flow, fixed and ignored: the stand-ins
// below give only their own calc.
class FixedSettingsFlow : public cv::DISOpticalFlow {
 public:
  void collectGarbage() override {}
  int getFinestScale() const override { return 0; }
  void setFinestScale(int) override {}
  int getPatchSize() const override { return 8; }
  void setPatchSize(int) override {}
  int getPatchStride() const override { return 4; }
  void setPatchStride(int) override {}
  int getGradientDescentIterations() const override { return 0; }
  void setGradientDescentIterations(int) override {}
  int getVariationalRefinementIterations() const override { return 0; }
  void setVariationalRefinementIterations(int) override {}
  float getVariationalRefinementAlpha() const override { return 0.f; }
  void setVariationalRefinementAlpha(float) override {}
  float getVariationalRefinementDelta() const override { return 0.f; }
  void setVariationalRefinementDelta(float) override {}
  float getVariationalRefinementGamma() const override { return 0.f; }
  void setVariationalRefinementGamma(float) override {}
  bool getUseMeanNormalization() const override { return false; }
  void setUseMeanNormalization(bool) override {}
  bool getUseSpatialPropagation() const override { return false; }
  void setUseSpatialPropagation(bool) override {}
};

// A dense flow that only records the size of the pictures it is handed.
class SizeRecordingFlow : public FixedSettingsFlow {
 public:
  void calc(cv::InputArray I0, cv::InputArray, cv::InputOutputArray) override { sizes.push_back(I0.size()); }
  int getGradientDescentIterations() const override { return 1; }
  std::vector<cv::Size> sizes;
};

// The cap of 25 frames over a panorama that already covers its whole line
// view: the flow between frame and panorama is taken over the overlap's
// bounding box, so the frame's line-view coverage, cleared over 15 rows and
// columns at the top and left and 14 at the bottom and right and then taken
// in by one pixel, sets that box to the pixel on every side.
TEST(ElasticCore, TheCapsFlowIsTakenOverItsClearedLineViewCoverage) {
  LineViewFeedProbe core(static_cast<InputMode>(1025), 640, 480, 1.0f);
  ASSERT_NO_FATAL_FAILURE(PrepareTheCapOverTheWholePanorama(core));
  const cv::Size pano = core.pano_image_.size();
  const cv::Rect box(0, 0, pano.width, pano.height);
  core.pano_mask_.setTo(1);
  cv::randu(core.pano_image_, 0, 256);
  cv::Mat cover(pano, CV_8U, cv::Scalar(1));
  cv::Mat frame_mask = cover.clone(), masked(pano, CV_8UC3), src(480, 640, CV_8UC3);
  cv::randu(masked, 0, 256);
  cv::randu(src, 0, 256);
  cv::Mat mx, my;
  TiledFrameMaps(pano, mx, my);
  auto flow = std::make_shared<SizeRecordingFlow>();
  core.fds_flow_.reset();
  core.dis_flow_ = flow;
  core.FeedLineView(src, mx, my, box, box.size(), frame_mask, masked);
  const cv::Mat lvp = CapLineViewOf(core, core.pano_mask_);
  cv::Mat lvf = CapLineViewOf(core, cover);
  ClearTheCapsLineViewBorder(lvf);
  cv::erode(lvf, lvf, cv::Mat::ones(3, 3, CV_8U));
  cv::Mat both = (lvp + lvf) >= 2;
  const cv::Rect want = cv::boundingRect(both);
  ASSERT_GT(want.width, 20);
  ASSERT_GE(flow->sizes.size(), 1u);
  EXPECT_EQ(flow->sizes[0], want.size());
  // The coverage reaches the line view's border, so the clearing is what
  // sets the box: 16 rows and columns off at the top and left, 15 at the
  // bottom and right.
  EXPECT_EQ(want, cv::Rect(16, 16, lvf.cols - 31, lvf.rows - 31));
}

// Raw input in the line-view path: the ring frame that takes it enters the
// panorama through the tone curve (numpy's table), as its 8-bit twin does
// without one.
TEST(StitchFullSphere, RawRingFramesEnterTheLineViewsThroughTheToneCurve) {
  constexpr int w = 640, h = 480;
  constexpr float fov = 100.f;
  flowtest::ScratchDir dir;
  ASSERT_TRUE(stitchscene::RenderViews(dir, LayoutViews(kEighteenFrameLayout, 18), w, h, fov));
  {
    std::ofstream f(dir.file("curve.py"));
    f << "import sys, numpy as np\n"
         "x = np.arange(65536, dtype=np.float64)\n"
         "curve = np.round(255 * (x / 65535) ** (1 / 1.8)).astype(np.uint8)\n"
         "curve.tofile(sys.argv[1] + '/curve.u8')\n";
  }
  ASSERT_EQ(0, std::system((std::string(VEYRA_PYTHON) + " '" + dir.file("curve.py") + "' '" + dir.path() + "'").c_str()));
  std::ifstream cf(dir.file("curve.u8"), std::ios::binary);
  std::vector<unsigned char> curve((std::istreambuf_iterator<char>(cf)), std::istreambuf_iterator<char>());
  ASSERT_EQ(curve.size(), 65536u);
  cv::Mat table8(1, 256, CV_8UC1);
  for (int v = 0; v < 256; ++v) table8.at<uchar>(v) = curve[v * 257];

  ElasticBlenderCPU normal(static_cast<InputMode>(18), w, h, 1.0f), raw(static_cast<InputMode>(18), w, h, 1.0f);
  normal.SetPixelFormat(vxc::RGB24);
  ASSERT_EQ(raw.SetRawMode(true).code_, vxc::kOk);
  raw.curve_lut_.Resize(65535);
  for (int i = 0; i < 65536; ++i) raw.curve_lut_[i] = curve[i];
  for (ElasticBlenderCPU* core : {&normal, &raw}) {
    ASSERT_EQ(core->SetTVKFov(fov, false).code_, vxc::kOk);
    ASSERT_EQ(core->Init().code_, vxc::kOk);
  }
  // Positions 0 to 7 take the normal path, 8 the first line view.
  cv::Mat before;
  for (int k = 0; k <= 8; ++k) {
    const cv::Mat frame = cv::imread(dir.file("view_" + std::to_string(normal.blend_ids_[k]) + ".png"));
    cv::Mat frame16;
    frame.convertTo(frame16, CV_16UC3, 257.0);
    if (k == 8) before = raw.pano_mask_.clone();
    ASSERT_EQ(normal.Feed(frame).code_, vxc::kEagain) << "position " << k;
    ASSERT_EQ(raw.Feed(frame16).code_, vxc::kEagain) << "position " << k;
  }
  ASSERT_EQ(raw.pano_image_.type(), CV_8UC3);
  // Where only the line-view frame reaches, in both panoramas, away from
  // the darkest pixels.
  cv::Mat fresh, gray, curved, diff;
  cv::bitwise_and(raw.pano_mask_ > 0, before == 0, fresh);
  cv::bitwise_and(fresh, normal.pano_mask_ > 0, fresh);
  cv::cvtColor(normal.pano_image_, gray, cv::COLOR_BGR2GRAY);
  cv::bitwise_and(fresh, gray >= 24, fresh);
  ASSERT_GT(cv::countNonZero(fresh), 2000);
  cv::LUT(normal.pano_image_, table8, curved);
  cv::absdiff(raw.pano_image_, curved, diff);
  EXPECT_LT(cv::mean(diff, fresh)[0], 3.0);
}

TEST(StitchPerturbed, ViewsOffTheirNominalAnglesByOneToTwoDegreesAreStillRegistered) {
  // The nominal layout, but every view rendered 1 to 2 degrees away from it.
  flowtest::ScratchDir dir;
  const float dpan[7] = {1.5f, -1.2f, 1.8f, -1.0f, 1.3f, -1.6f, 1.1f};
  const float dtilt[7] = {0.8f, -1.0f, 1.2f, -0.7f, 1.0f, -1.2f, 0.6f};
  ASSERT_TRUE(RenderViews(dir, NominalViews(dpan, dtilt)));
  auto core = OpenCore();
  ASSERT_EQ(core->Init().code_, vxc::kOk);
  FeedAll(*core, dir);
  if (HasFatalFailure()) return;
  // The same frames through their unrefined global maps: what the blend
  // would get without the flow alignment.
  std::vector<cv::Mat> rough(7);
  for (int pos = 0; pos < 7; ++pos) {
    const int slot = core->blend_ids_[pos];
    const cv::Mat frame = cv::imread(dir.file("view_" + std::to_string(slot) + ".png"));
    cv::Mat sx, sy;
    cv::resize(core->global_maps_x_[slot], sx, core->images_[pos].size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(core->global_maps_y_[slot], sy, core->images_[pos].size(), 0, 0, cv::INTER_LINEAR);
    cv::remap(frame, rough[pos], sx, sy, cv::INTER_LINEAR, cv::BORDER_REFLECT);
  }
  // Feed positions 4, 5 and 6 (slots 1, 3, 5) are aligned to both
  // neighbours, which went in unaligned at positions 0 to 3.
  const int pairs[6][2] = {{4, 0}, {4, 1}, {5, 1}, {5, 2}, {6, 2}, {6, 3}};
  double sum_aligned = 0, sum_unaligned = 0;
  for (const auto& pr : pairs) {
    const double aligned = PairNcc(*core, pr[0], pr[1], core->images_);
    const double unaligned = PairNcc(*core, pr[0], pr[1], rough);
    ASSERT_GT(aligned, -1.5) << "no overlap between positions " << pr[0] << " and " << pr[1];
    // Low-texture overlaps (the wooden table) keep a few pixels of error
    // at the overlap's edge; misregistration drops far lower.
    EXPECT_GT(aligned, 0.8) << "positions " << pr[0] << " and " << pr[1] << " (unaligned " << unaligned << ")";
    EXPECT_GT(aligned, unaligned + 0.1) << "positions " << pr[0] << " and " << pr[1];
    sum_aligned += aligned;
    sum_unaligned += unaligned;
  }
  EXPECT_GT(sum_aligned / 6, 0.95) << "unaligned mean " << sum_unaligned / 6;
}

// Camera-to-world rotation of a rendered view, from the renderer's basis:
// columns right, down and forward for x right, y down, z forward.
cv::Matx33d ViewBasis(const View& v) {
  const double p = v.pan * CV_PI / 180, t = v.tilt * CV_PI / 180;
  const cv::Vec3d fwd(std::sin(p) * std::cos(t), -std::sin(t), std::cos(p) * std::cos(t));
  const cv::Vec3d right(std::cos(p), 0, -std::sin(p));
  const cv::Vec3d down = fwd.cross(right);
  return cv::Matx33d(right[0], down[0], fwd[0], right[1], down[1], fwd[1], right[2], down[2], fwd[2]);
}

double RotationAngle(const cv::Matx33d& m) {
  const double c = std::max(-1.0, std::min(1.0, (cv::trace(m) - 1.0) / 2.0));
  return std::acos(c) * 180 / CV_PI;
}

// Largest error (degrees) of the rotation between neighbouring views; a
// common turn of all views, as wave correction makes, does not count.
double RelativeError(const std::vector<cv::Mat>& rots, const std::vector<View>& truth) {
  double worst = 0;
  for (int i = 0; i + 1 < 7; ++i) {
    cv::Matx33d a, b;
    rots[i].convertTo(a, CV_64F);
    rots[i + 1].convertTo(b, CV_64F);
    const cv::Matx33d got = a.t() * b;
    const cv::Matx33d want = ViewBasis(truth[i]).t() * ViewBasis(truth[i + 1]);
    worst = std::max(worst, RotationAngle(got.t() * want));
  }
  return worst;
}

class RefineRotation : public ::testing::TestWithParam<bool> {};

TEST_P(RefineRotation, RotationsOfViewsOffTheLayoutMoveToWhereTheyWereRendered) {
  const bool incremental = GetParam();
  const float dpan[7] = {1.5f, -1.2f, 1.8f, -1.0f, 1.3f, -1.6f, 1.1f};
  const float dtilt[7] = {0.6f, -0.8f, 0.9f, -0.5f, 0.7f, -0.9f, 0.4f};
  const std::vector<View> truth = NominalViews(dpan, dtilt);
  const flowtest::ScratchDir* const views = SharedViews(truth);
  ASSERT_NE(views, nullptr) << "the scene renderer failed";
  const flowtest::ScratchDir& dir = *views;
  auto core = OpenCore();
  ASSERT_EQ(core->Init().code_, vxc::kOk);
  const double before = RelativeError(core->rotations_, truth);
  std::vector<float> seen;
  core->SetProgressCallBack([&](float p) { seen.push_back(p); });
  for (int slot = 0; slot < 7; ++slot) {
    const cv::Mat frame = cv::imread(dir.file("view_" + std::to_string(slot) + ".png"));
    const vxc::aError e = incremental ? core->Feed4RefineRotationPro(frame, 0.5f, false)
                                      : core->Feed4RefineRotation(frame, 0.5f, false);
    ASSERT_EQ(e.code_, slot == 6 ? vxc::kOk : vxc::kEagain) << "slot " << slot << ": " << e.toString();
  }
  const double after = RelativeError(core->rotations_, truth);
  EXPECT_LT(after, 0.4) << "before " << before;
  EXPECT_LT(after, before / 3);
  EXPECT_TRUE(core->global_map_ready_);
  EXPECT_EQ(core->feed_count_, 0);
  EXPECT_TRUE(core->scaled_gray_srcs_.empty());
  // Each frame reports 0.29 / 7 more (the last one of the per-frame variant
  // only its 0.1), and the finished refinement 0.1, after Init's 0.05.
  ASSERT_EQ(seen.size(), incremental ? 7u : 8u);
  EXPECT_NEAR(seen.back(), 0.05f + (incremental ? 6 : 7) * 0.29f / 7 + 0.1f, 1e-4);
  // The refined maps place the next stitch: the frames are taken as usual.
  FeedAll(*core, dir);
}

INSTANTIATE_TEST_SUITE_P(Variants, RefineRotation, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "PerFrame" : "Collected"; });

TEST(ElasticCore, RotationRefinementRefusesEmptyAndMisSizedFrames) {
  auto core = OpenCore();
  ASSERT_EQ(core->Init().code_, vxc::kOk);
  const cv::Mat frame(kH, kW, CV_8UC3, cv::Scalar(100, 120, 140));
  ASSERT_EQ(core->Feed4RefineRotation(frame, 0.5f, false).code_, vxc::kEagain);
  EXPECT_EQ(core->scaled_gray_srcs_.size(), 1u);
  const vxc::aError e = core->Feed4RefineRotation(cv::Mat(), 0.5f, false);
  EXPECT_EQ(e.code_, vxc::kEof);
  EXPECT_EQ(e.message_, "src_image is empty when refine rotation");
  EXPECT_TRUE(core->scaled_gray_srcs_.empty());
  const vxc::aError small = core->Feed4RefineRotationPro(cv::Mat(kH / 2, kW / 2, CV_8UC3), 0.5f, false);
  EXPECT_EQ(small.code_, vxc::kException);
  EXPECT_EQ(small.message_, "Image size error!");
  EXPECT_FALSE(core->rs_estimator_);
  core->rotations_.pop_back();
  const vxc::aError rots = core->Feed4RefineRotationPro(frame, 0.5f, false);
  EXPECT_EQ(rots.message_, "rotation number error when refine rotation");
  EXPECT_FALSE(core->rs_estimator_);
  // A one-channel frame announced as colour: the grey conversion's error
  // comes back, logged after "vxc: ", and nothing is stored.
  auto fresh = OpenCore();
  ASSERT_EQ(fresh->Init().code_, vxc::kOk);
  crv::testing::LogCapture log;
  const vxc::aError conv = fresh->Feed4RefineRotation(cv::Mat(kH, kW, CV_8UC1, cv::Scalar(90)), 0.5f, false);
  EXPECT_NE(conv.code_, vxc::kOk);
  EXPECT_NE(conv.code_, vxc::kEagain);
  EXPECT_TRUE(LogLineWith(log.Text(), 'E', {"elastic_blender_base", "vxc: " + conv.toString()})) << log.Text();
  EXPECT_TRUE(fresh->scaled_gray_srcs_.empty());
}

// The per-frame refinement's refusals, each logged at error level in the
// form "[<source>:<line>] -- vxc error : <error>" or with its counts, and
// each leaving the counter and the estimator as they were.
// The refinement that keeps its frames: one frame stored per call until
// the layout's count; a rotation list of the wrong length refuses the
// estimate with the frames kept, so the next call estimates without storing
// its own; a failed map step is logged with its place and drops the frames;
// an empty frame drops them too.
TEST(ElasticCore, StoredRefinementCountsKeepsAndDropsItsFrames) {
  const cv::Mat frame(90, 160, CV_8UC3, cv::Scalar(100, 120, 140));
  const std::string form = "[deps/vxr/vxc/modules/elastic_flow_stitch/blend/elastic_blender_base:";
  {
    // Fifty times the grid's plane is past the maps' size limit.
    ElasticBlenderCPU core(static_cast<InputMode>(9), 160, 90, 50.f);
    ASSERT_EQ(core.SetTVKFov(kFov, false).code_, vxc::kOk);
    ASSERT_EQ(core.Init().code_, vxc::kOk);
    for (int k = 0; k < 8; ++k) ASSERT_EQ(core.Feed4RefineRotation(frame, 0.5f, false).code_, vxc::kEagain) << k;
    crv::testing::LogCapture log;
    const vxc::aError e = core.Feed4RefineRotation(frame, 0.5f, false);
    EXPECT_EQ(e.code_, -4);
    EXPECT_EQ(e.message_, "fov too big, out of memory!");
    EXPECT_TRUE(LogLineWith(log.Text(), 'E', {form, "] -- vxc error : " + e.toString()})) << log.Text();
    EXPECT_TRUE(core.scaled_gray_srcs_.empty());
    EXPECT_TRUE(core.rough_rotations_);
    EXPECT_FALSE(core.global_map_ready_);
  }
  ElasticBlenderCPU core(static_cast<InputMode>(9), 160, 90, 3.f);
  ASSERT_EQ(core.SetTVKFov(kFov, false).code_, vxc::kOk);
  ASSERT_EQ(core.Init().code_, vxc::kOk);
  std::vector<float> seen;
  core.SetProgressCallBack([&seen](float p) { seen.push_back(p); });
  const float start = core.progress_;
  core.rotations_.pop_back();
  for (int k = 0; k < 8; ++k) {
    ASSERT_EQ(core.Feed4RefineRotation(frame, 0.5f, false).code_, vxc::kEagain) << k;
    ASSERT_EQ(core.scaled_gray_srcs_.size(), static_cast<size_t>(k + 1));
    ASSERT_EQ(core.scaled_gray_srcs_[k].size(), cv::Size(80, 45));
    ASSERT_EQ(core.scaled_gray_srcs_[k].type(), CV_8UC1);
  }
  {
    crv::testing::LogCapture log;
    const vxc::aError e = core.Feed4RefineRotation(frame, 0.5f, false);
    EXPECT_EQ(e.code_, -4);
    EXPECT_EQ(e.message_, "rotation number error when refine rotation");
    EXPECT_TRUE(LogLineWith(log.Text(), 'E', {"rotation number error: 8, need: 9"})) << log.Text();
  }
  EXPECT_EQ(core.scaled_gray_srcs_.size(), 9u);
  EXPECT_NEAR(core.progress_, start + 0.29f, 1e-5);
  ASSERT_EQ(seen.size(), 9u);
  EXPECT_FLOAT_EQ(seen.back(), core.progress_);
  ASSERT_EQ(core.SetTVKFov(kFov, false).code_, vxc::kOk);
  ASSERT_EQ(core.Feed4RefineRotation(frame, 0.5f, false).code_, vxc::kOk);
  EXPECT_TRUE(core.scaled_gray_srcs_.empty());
  EXPECT_FALSE(core.rough_rotations_);
  EXPECT_TRUE(core.global_map_ready_);
  EXPECT_NEAR(core.progress_, start + 0.29f + 0.29f / 9 + 0.1f, 1e-5);
  ASSERT_EQ(seen.size(), 11u) << "one report for the frame, one for the finish";
  EXPECT_FLOAT_EQ(seen.back(), core.progress_);

  ASSERT_EQ(core.Feed4RefineRotation(frame, 0.5f, false).code_, vxc::kEagain);
  ASSERT_EQ(core.scaled_gray_srcs_.size(), 1u);
  crv::testing::LogCapture log;
  const vxc::aError e = core.Feed4RefineRotation(cv::Mat(), 0.5f, false);
  EXPECT_EQ(e.code_, -21);
  EXPECT_EQ(e.message_, "src_image is empty when refine rotation");
  EXPECT_EQ(e.module_, "vxc");
  EXPECT_TRUE(core.scaled_gray_srcs_.empty());
  EXPECT_TRUE(LogLineWith(log.Text(), 'E', {"src_image is empty and the scaled_gray_srcs_ will be clear."}))
      << log.Text();
}

TEST(ElasticCore, IncrementalRefinementRefusalsAreLoggedAndChangeNothing) {
  cv::Mat frame(kH, kW, CV_8UC3);
  cv::randu(frame, 0, 255);
  const std::string form = "[deps/vxr/vxc/modules/elastic_flow_stitch/blend/elastic_blender_base:";
  const struct {
    const char* name;
    int rows, cols;
    bool drop_rotation;
    vxc::errCode code;
    const char* message;
    std::vector<std::string> line;  // what the error line holds besides the error form
  } cases[] = {
      {"empty frame", 0, 0, false, vxc::kEof,
       "src_image is empty when refine rotation, the scaled_gray_srcs_ will be clear", {}},
      {"frame of other rows", kH - 2, kW, false, vxc::kException, "Image size error!", {}},
      {"frame of other columns", kH, kW - 2, false, vxc::kException, "Image size error!", {}},
      {"a rotation short", kH, kW, true, vxc::kException, "rotation number error when refine rotation",
       {"rotation number error: 6, need: 7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ElasticBlenderCPU core(static_cast<InputMode>(1207), kW, kH, 3.0f);
    ASSERT_EQ(core.SetTVKFov(kFov, false).code_, vxc::kOk);
    ASSERT_EQ(core.Init().code_, vxc::kOk);
    if (c.drop_rotation) core.rotations_.pop_back();
    const float progress = core.progress_;
    crv::testing::LogCapture log;
    const cv::Mat in = c.rows ? cv::Mat(frame(cv::Rect(0, 0, c.cols, c.rows))) : cv::Mat();
    const vxc::aError e = core.Feed4RefineRotationPro(in, 0.5f, false);
    EXPECT_EQ(e.code_, c.code);
    EXPECT_EQ(e.message_, c.message);
    EXPECT_EQ(e.module_, "vxc");
    if (c.line.empty())
      EXPECT_TRUE(LogLineWith(log.Text(), 'E', {form, "] -- vxc error : " + e.toString()})) << log.Text();
    else
      EXPECT_TRUE(LogLineWith(log.Text(), 'E', c.line)) << log.Text();
    EXPECT_EQ(core.feed_count_, 0);
    EXPECT_FALSE(core.rs_estimator_);
    EXPECT_EQ(core.progress_, progress);
  }
  // A counter past the frame count: refused with both counts told.
  ElasticBlenderCPU core(static_cast<InputMode>(1207), kW, kH, 3.0f);
  ASSERT_EQ(core.SetTVKFov(kFov, false).code_, vxc::kOk);
  ASSERT_EQ(core.Init().code_, vxc::kOk);
  core.feed_count_ = 7;
  crv::testing::LogCapture log;
  EXPECT_EQ(core.Feed4RefineRotationPro(frame, 0.5f, false).message_, "inputted images number for refine rotation error");
  EXPECT_TRUE(LogLineWith(log.Text(), 'E', {"inputted images number for refine rotation error: 8, need: 7"}))
      << log.Text();
}

// The rotations the estimator hands back at the finish must be one per
// frame; a shorter list is refused with its count told, the core keeping
// that list and its counter.
TEST(ElasticCore, IncrementalRefinementRefusesAShortEstimateAtTheFinish) {
  ElasticBlenderCPU core(static_cast<InputMode>(1207), kW, kH, 3.0f);
  ASSERT_EQ(core.SetTVKFov(kFov, false).code_, vxc::kOk);
  ASSERT_EQ(core.Init().code_, vxc::kOk);
  cv::Mat frame(kH, kW, CV_8UC3);
  cv::randu(frame, 0, 255);
  ASSERT_EQ(core.Feed4RefineRotationPro(frame, 0.5f, false).code_, vxc::kEagain);
  ASSERT_TRUE(core.rs_estimator_);
  core.rs_estimator_->rots_.pop_back();
  core.feed_count_ = 6;
  crv::testing::LogCapture log;
  const vxc::aError e = core.Feed4RefineRotationPro(frame, 0.5f, false);
  EXPECT_EQ(e.code_, vxc::kException);
  EXPECT_EQ(e.message_, "rotation number error when refine rotation");
  EXPECT_TRUE(LogLineWith(log.Text(), 'E', {"rotation number error: 6, need: 7"})) << log.Text();
  EXPECT_EQ(core.rotations_.size(), 6u);
  EXPECT_EQ(core.feed_count_, 7);
}

// A finished refinement whose global maps fail: the error comes back,
// logged after "vxc: ", with the counter cleared, the progress reported and
// the rotations still marked rough.
TEST(ElasticCore, IncrementalRefinementPassesOnAFailureOfTheGlobalMaps) {
  FixedPanoCore core(9);  // a grid: its rotations start rough
  ASSERT_EQ(core.SetTVKFov(kFov, false).code_, vxc::kOk);
  ASSERT_EQ(core.Init().code_, vxc::kOk);
  ASSERT_TRUE(core.rough_rotations_);
  core.raw_input_ = true;  // no counting: the call finishes at once
  core.map_error_ = vxc::aError(vxc::kInvalidParam, "no maps", "vxc");
  std::vector<float> seen;
  core.SetProgressCallBack([&](float p) { seen.push_back(p); });
  const float before = core.progress_;
  cv::Mat frame(kH, kW, CV_8UC3);
  cv::randu(frame, 0, 255);
  crv::testing::LogCapture log;
  const vxc::aError e = core.Feed4RefineRotationPro(frame, 0.5f, false);
  EXPECT_EQ(e.code_, vxc::kInvalidParam);
  EXPECT_EQ(e.message_, "no maps");
  EXPECT_TRUE(LogLineWith(log.Text(), 'E', {"vxc: " + core.map_error_.toString()})) << log.Text();
  EXPECT_EQ(core.map_runs_, 1);
  EXPECT_EQ(core.feed_count_, 0);
  EXPECT_TRUE(core.rough_rotations_);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NEAR(seen[0], before + 0.1f, 1e-6);
  core.map_error_ = vxc::aError(vxc::kOk, "", "vxc");
  EXPECT_EQ(core.Feed4RefineRotationPro(frame, 0.5f, false).code_, vxc::kOk);
  EXPECT_FALSE(core.rough_rotations_);
  EXPECT_TRUE(core.global_map_ready_);
}

// The line views read the panorama as a cylinder: its last column lies left
// of its first and its first right of its last, over the one-column margin
// that the tables' columns are shifted by. A table position 0.5 is the mean
// of the last and first columns; every position agrees with OpenCV's remap
// of the panorama widened by one wrapped column on each side.
TEST(ElasticCore, LineViewResamplingWrapsThePanoramaAroundItsEdges) {
  ElasticBlenderCPU core(static_cast<InputMode>(18), 64, 48, 1.0f);
  ASSERT_EQ(core.extend_border_, 1);
  cv::Mat pano(7, 9, CV_8UC3);
  cv::randu(pano, 0, 256);
  cv::Mat table(6, 5, CV_32FC2);
  cv::RNG rng(7);
  for (int r = 0; r < table.rows; ++r)
    for (int c = 0; c < table.cols; ++c) table.at<cv::Vec2f>(r, c) = cv::Vec2f(rng.uniform(0.f, 10.f), rng.uniform(0.f, 6.f));
  // Both margins and the ends of the widened row, at whole rows.
  const float xs[] = {0.5f, 0.f, 0.25f, 9.5f, 10.f, 9.75f};
  for (int c = 0; c < 5; ++c) table.at<cv::Vec2f>(0, c) = cv::Vec2f(xs[c], 2.f);
  table.at<cv::Vec2f>(1, 0) = cv::Vec2f(xs[5], 3.f);
  cv::Mat got, wide, want;
  core.ExtendRemap(pano, table, got);
  cv::copyMakeBorder(pano, wide, 0, 0, 1, 1, cv::BORDER_WRAP);
  cv::remap(wide, want, table, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
  EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
  for (int ch = 0; ch < 3; ++ch) {
    const int mean = (pano.at<cv::Vec3b>(2, 8)[ch] + pano.at<cv::Vec3b>(2, 0)[ch] + 1) / 2;
    EXPECT_NEAR(got.at<cv::Vec3b>(0, 0)[ch], mean, 1) << ch;
    EXPECT_EQ(got.at<cv::Vec3b>(0, 1)[ch], pano.at<cv::Vec3b>(2, 8)[ch]) << ch;
    EXPECT_EQ(got.at<cv::Vec3b>(0, 4)[ch], pano.at<cv::Vec3b>(2, 0)[ch]) << ch;
  }
}

TEST(ElasticCore, LineViewTablesFollowTheRingGeometryThereAndBack) {
  // Every ring a line view serves, with the number of columns around the
  // horizon its layout has (5, or 7 and 8 for 25 and 26 frames).
  struct Case {
    int mode, segments;
    int column;
    float from, to;
  };
  const Case cases[] = {{18, 5, 0, -100.f, 20.f},   {18, 5, 3, -100.f, 20.f},  {1018, 5, 2, 80.f, 200.f},
                        {1018, 5, 1, -100.f, 20.f}, {1025, 7, 1, -80.f, 40.f}, {1026, 8, 5, -100.f, 20.f}};
  constexpr int W = 1200, H = 600;
  std::vector<std::unique_ptr<ElasticBlenderCPU>> cores;
  std::ostringstream a;
  a << "{\"mode\":\"lineview\",\"cases\":[";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    cores.push_back(std::make_unique<ElasticBlenderCPU>(static_cast<InputMode>(c.mode), kW, kH, 1.0f));
    ElasticBlenderCPU& core = *cores.back();
    ASSERT_EQ(core.SetTVKFov(kFov, false).code_, vxc::kOk);
    ASSERT_EQ(core.Init().code_, vxc::kOk) << c.mode;
    a << (i ? "," : "") << "{\"input_mode\":" << c.mode << ",\"segments\":" << c.segments
      << ",\"column\":" << c.column << ",\"from\":" << c.from << ",\"to\":" << c.to << ",\"pano_w\":" << W
      << ",\"pano_h\":" << H << ",\"w\":" << core.line_map_size_.width << ",\"h\":" << core.line_map_size_.height
      << ",\"extend\":" << core.extend_border_ << "}";
  }
  a << "]}";
  flowtest::ScratchDir dir;
  ASSERT_TRUE(flowtest::RunOracle(kPanoOracle, dir, a.str()));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " column " + std::to_string(c.column));
    ElasticBlenderCPU& core = *cores[i];
    core.pano_image_ = cv::Mat::zeros(H, W, CV_8UC3);
    cv::Mat sphere(H, W, CV_32FC3);
    core.GetSphereMap(sphere);
    const int w = core.line_map_size_.width, h = core.line_map_size_.height;
    cv::Mat to_pano(h, w, CV_32FC2), to_line(sphere.size(), CV_32FC2);
    core.GetLeftSphere2LineMap(to_pano, c.column, w, h, c.from, c.to);
    core.GetLeftLine2SphereMap(to_line, sphere, c.column, w, h, c.from, c.to);
    // Each ray maps on its own: a sphere of one row gives that row's table.
    cv::Mat one_row(1, W, CV_32FC2, cv::Scalar(-7.f, -7.f));
    core.GetLeftLine2SphereMap(one_row, sphere.rowRange(0, 1), c.column, w, h, c.from, c.to);
    EXPECT_EQ(cv::norm(one_row, to_line.row(0), cv::NORM_INF), 0.0);

    // numpy's rays and tables, from the geometry alone.
    const std::vector<double> want_sphere = flowtest::ReadDoubles(dir.file("sphere_" + std::to_string(i) + ".f64"));
    const std::vector<double> want_pano = flowtest::ReadDoubles(dir.file("to_pano_" + std::to_string(i) + ".f64"));
    const std::vector<double> want_line = flowtest::ReadDoubles(dir.file("to_line_" + std::to_string(i) + ".f64"));
    ASSERT_EQ(want_sphere.size(), static_cast<size_t>(W) * H * 3);
    ASSERT_EQ(want_pano.size(), static_cast<size_t>(w) * h * 2);
    ASSERT_EQ(want_line.size(), static_cast<size_t>(W) * H * 2);
    double worst_ray = 0;
    for (int r = 0; r < H; ++r)
      for (int k = 0; k < W; ++k) {
        const cv::Vec3f got = sphere.at<cv::Vec3f>(r, k);
        for (int e = 0; e < 3; ++e) worst_ray = std::max(worst_ray, std::fabs(got[e] - want_sphere[(r * W + k) * 3 + e]));
      }
    EXPECT_LT(worst_ray, 1e-5);

    // Line view to panorama: every pixel's row; its column wherever the
    // ray is not within three rows of a pole, where columns collapse.
    double worst_row = 0, worst_col = 0;
    for (int k = 0; k < h; ++k)
      for (int j = 0; j < w; ++j) {
        const cv::Vec2f got = to_pano.at<cv::Vec2f>(k, j);
        const double col = want_pano[(k * w + j) * 2], row = want_pano[(k * w + j) * 2 + 1];
        worst_row = std::max(worst_row, std::fabs(got[1] - row));
        if (row < 3 || row > H - 4) continue;
        double dc = std::fabs(got[0] - col);
        dc = std::min(dc, std::fabs(dc - W));  // the same column across the seam
        worst_col = std::max(worst_col, dc);
      }
    EXPECT_LT(worst_row, 0.1);
    EXPECT_LT(worst_col, 0.05);

    // Panorama to line view, where the panorama pixel falls in or near the
    // view, away from the half turn at which the row angle wraps.
    double worst_back = 0;
    int compared = 0;
    const double middle = 0.5 * (c.from + c.to), step = (c.to - c.from) / (h - 1);
    for (int r = 0; r < H; ++r)
      for (int k = 0; k < W; ++k) {
        const double x = want_line[(r * W + k) * 2], y = want_line[(r * W + k) * 2 + 1];
        if (!(x > -20 && x < w + 20 && y > -20 && y < h + 20)) continue;
        if (std::fabs(c.from + y * step - middle) > 170) continue;
        const cv::Vec2f got = to_line.at<cv::Vec2f>(r, k);
        worst_back = std::max({worst_back, std::fabs(got[0] - x), std::fabs(got[1] - y)});
        ++compared;
      }
    EXPECT_GT(compared, W * H / 20);
    EXPECT_LT(worst_back, 0.05);

    // And the two tables undo each other: line-view pixel -> panorama
    // position -> line-view position again, away from the poles.
    cv::Mat px(h, w, CV_32FC1), py(h, w, CV_32FC1);
    for (int k = 0; k < h; ++k)
      for (int j = 0; j < w; ++j) {
        const cv::Vec2f q = to_pano.at<cv::Vec2f>(k, j);
        px.at<float>(k, j) = q[0] - core.extend_border_;
        py.at<float>(k, j) = q[1];
      }
    cv::Mat back;
    cv::remap(to_line, back, px, py, cv::INTER_LINEAR, cv::BORDER_WRAP);
    int checked = 0;
    for (int k = 0; k < h; k += 37)
      for (int j = 20; j < w - 20; j += 41) {
        const float row = py.at<float>(k, j), col = px.at<float>(k, j);
        if (row < 40 || row > 560 || col < 2 || col > 1197) continue;
        const cv::Vec2f b = back.at<cv::Vec2f>(k, j);
        EXPECT_NEAR(b[0], j, 1.0) << "pixel " << j << "," << k;
        EXPECT_NEAR(b[1], k, 1.0) << "pixel " << j << "," << k;
        ++checked;
      }
    EXPECT_GT(checked, 40);
  }
}

TEST(ElasticCore, TheCaptureModeGivesFramesStoredModeAndSpecialSettings) {
  struct ModeCase {
    int mode, frames, stored;
    bool flag;
    int isolated, rows_after_init;
  };
  const ModeCase cases[] = {
      {5, 5, 5, false, 0, 1},          {7, 7, 7, false, 0, 1},          {9, 9, 9, false, 0, 1},
      {18, 18, 18, false, 0, 1},       {1007, 7, 7, true, 0, 1},        {1009, 9, 1009, false, 0, 1},
      {1018, 18, 1018, false, 4, 2},   {1025, 25, 1025, false, 0, 2},   {1026, 26, 1026, false, 0, 2},
      {1109, 9, 1109, false, 0, 1},    {1125, 25, 1025, true, 0, 2},    {1207, 7, 1207, false, 0, 1},
      {6, 0, 6, false, 0, 1},
  };
  for (const ModeCase& c : cases) {
    ElasticBlenderCPU core(static_cast<InputMode>(c.mode), kW, kH, 3.0f);
    EXPECT_EQ(core.num_images_, c.frames) << c.mode;
    EXPECT_EQ(static_cast<int>(core.input_mode_), c.stored) << c.mode;
    EXPECT_EQ(core.mode_flag_, c.flag) << c.mode;
    EXPECT_EQ(core.isolated_frames_, c.isolated) << c.mode;
    // The refinement's count of focal rows is one until Init decides.
    EXPECT_EQ(core.focal_rows_, 1) << c.mode;
    if (c.frames == 0) continue;
    core.SetTVKFov(kFov, false);
    ASSERT_EQ(core.Init().code_, vxc::kOk) << c.mode;
    EXPECT_EQ(core.focal_rows_, c.rows_after_init) << c.mode;
  }
}

// Init leaves the seam and compensation settings of the frame count and
// empties the feeding state; a second Init starts the counting again and
// reports the first progress value once more.
TEST(ElasticCore, InitSetsTheSeamAndCompensationSettingsOfItsFrameCount) {
  struct InitCase {
    int mode, frames;
    float progress;
    bool graph_cut;
    double compensator, local_seam;
    int line_parts, focal_rows;
  };
  const InitCase cases[] = {
      {1207, 7, 0.05f, true, 0.16, 0.1, 5, 1},   {9, 9, 0.05f, true, 0.16, 0.1, 5, 1},
      {5, 5, 0.05f, true, 0.16, 0.1, 5, 1},      {18, 18, 0.1f, false, 0.32, 0.25, 5, 1},
      {1018, 18, 0.1f, false, 0.32, 0.25, 5, 2}, {1025, 25, 0.1f, false, 0.32, 0.25, 7, 2},
      {1026, 26, 0.1f, false, 0.32, 0.25, 8, 2},
  };
  for (const InitCase& c : cases) {
    ElasticBlenderCPU core(static_cast<InputMode>(c.mode), kW, kH, 3.0f);
    std::vector<float> seen;
    ASSERT_EQ(core.SetProgressCallBack([&seen](float p) { seen.push_back(p); }).code_, vxc::kOk);
    core.SetTVKFov(kFov, false);
    ASSERT_EQ(core.Init().code_, vxc::kOk) << c.mode;
    EXPECT_FLOAT_EQ(core.progress_, c.progress) << c.mode;
    ASSERT_EQ(seen.size(), 1u) << c.mode;
    EXPECT_FLOAT_EQ(seen.back(), c.progress) << c.mode;
    EXPECT_EQ(core.graph_cut_seam_, c.graph_cut) << c.mode;
    EXPECT_DOUBLE_EQ(core.seam_scale_, 0.375) << c.mode;
    EXPECT_DOUBLE_EQ(core.compensator_param_, c.compensator) << c.mode;
    EXPECT_DOUBLE_EQ(core.compensator_undivided_, c.compensator) << c.mode;
    EXPECT_DOUBLE_EQ(core.local_seam_scale_, c.local_seam) << c.mode;
    EXPECT_EQ(core.line_map_parts_, c.line_parts) << c.mode;
    EXPECT_EQ(core.focal_rows_, c.focal_rows) << c.mode;
    EXPECT_EQ(core.feed_count_, 0) << c.mode;
    ASSERT_EQ(static_cast<int>(core.images_.size()), c.frames) << c.mode;
    ASSERT_EQ(static_cast<int>(core.masks_.size()), c.frames) << c.mode;
    ASSERT_EQ(static_cast<int>(core.corners_.size()), c.frames) << c.mode;
    ASSERT_EQ(static_cast<int>(core.k_mats_.size()), c.frames) << c.mode;
    // The flow estimators: OpenCV's ultra-fast preset and the dense flow's
    // fast one, both down to the finest scale, masks not carried over.
    ASSERT_TRUE(core.dis_flow_ && core.fds_flow_) << c.mode;
    const cv::Ptr<cv::DISOpticalFlow> ultrafast = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_ULTRAFAST);
    EXPECT_EQ(core.dis_flow_->getFinestScale(), 0) << c.mode;
    EXPECT_EQ(core.dis_flow_->getPatchSize(), ultrafast->getPatchSize()) << c.mode;
    EXPECT_EQ(core.dis_flow_->getPatchStride(), ultrafast->getPatchStride()) << c.mode;
    EXPECT_EQ(core.dis_flow_->getGradientDescentIterations(), ultrafast->getGradientDescentIterations()) << c.mode;
    EXPECT_EQ(core.dis_flow_->getVariationalRefinementIterations(), ultrafast->getVariationalRefinementIterations())
        << c.mode;
    EXPECT_EQ(core.fds_flow_->finest_scale_, 0) << c.mode;
    EXPECT_FALSE(core.fds_flow_->reuse_masks_) << c.mode;
    EXPECT_EQ(core.fds_flow_->grad_descent_iter_, 12) << c.mode;
    EXPECT_EQ(core.fds_flow_->var_refine_iter_, 0) << c.mode;
    for (int i = 0; i < c.frames; ++i) {
      EXPECT_TRUE(core.images_[i].empty() && core.masks_[i].empty()) << c.mode << " " << i;
      EXPECT_EQ(core.corners_[i], cv::Point(0, 0)) << c.mode << " " << i;
      // Every frame shares the one camera matrix of the field of view.
      EXPECT_EQ(core.k_mats_[i].data, core.k_mats_[0].data) << c.mode << " " << i;
    }

    // What one run left behind; the next Init clears it and reports again.
    core.feed_count_ = 3;
    core.images_[0] = cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(9));
    core.masks_[0] = cv::Mat(4, 4, CV_8UC1, cv::Scalar(1));
    core.corners_[0] = cv::Point(12, 34);
    core.tps_points1_.emplace_back(1.f, 2.f);
    core.tps_points2_.emplace_back(3.f, 4.f);
    core.progress_ = 0.7f;
    ASSERT_EQ(core.Init().code_, vxc::kOk) << c.mode;
    EXPECT_EQ(core.feed_count_, 0) << c.mode;
    EXPECT_TRUE(core.images_[0].empty() && core.masks_[0].empty()) << c.mode;
    EXPECT_EQ(core.corners_[0], cv::Point(0, 0)) << c.mode;
    EXPECT_TRUE(core.tps_points1_.empty() && core.tps_points2_.empty()) << c.mode;
    ASSERT_EQ(seen.size(), 2u) << c.mode;
    EXPECT_FLOAT_EQ(seen.back(), c.progress) << c.mode;
  }
}

// The feed order of every frame count, the camera matrix of the field of
// view with OpenCV's undistortion map of the lens, and the fisheye lens
// model's camera with its reduced focal length.
TEST(ElasticCore, InitGivesTheFeedOrderCameraAndLensMapOfTheLayout) {
  struct OrderCase {
    int mode;
    std::vector<int> ids;
    bool rough;
  };
  const std::vector<int> k5{2, 0, 4, 1, 3}, k7{0, 2, 4, 6, 1, 3, 5}, k9{4, 5, 3, 1, 7, 0, 2, 6, 8},
      k18{10, 12, 6, 8, 11, 5, 7, 9, 14, 13, 17, 16, 15, 1, 0, 4, 3, 2},
      k25{12, 14, 16, 8, 10, 13, 15, 7, 9, 11, 17, 18, 19, 20, 21, 22, 23, 0, 1, 2, 3, 4, 5, 6, 24},
      k26{13, 15, 17, 9, 11, 14, 16, 8, 10, 12, 18, 19, 20, 21, 22, 23, 24, 25, 0, 1, 2, 3, 4, 5, 6, 7};
  const OrderCase cases[] = {{5, k5, false},     {7, k7, false},     {1007, k7, false},  {1207, k7, false},
                             {9, k9, true},      {1009, k9, true},   {1109, k9, true},   {18, k18, true},
                             {1018, k18, true},  {1025, k25, true},  {1125, k25, true},  {1026, k26, true}};
  for (const OrderCase& c : cases) {
    ElasticBlenderCPU core(static_cast<InputMode>(c.mode), kW, kH, 3.0f);
    EXPECT_TRUE(core.rough_rotations_) << c.mode;
    core.SetTVKFov(kFov, false);
    ASSERT_EQ(core.Init().code_, vxc::kOk) << c.mode;
    EXPECT_EQ(core.blend_ids_, c.ids) << c.mode;
    EXPECT_EQ(core.rough_rotations_, c.rough) << c.mode;
  }

  // The pinhole camera with the lens distortion the core starts with.
  ElasticBlenderCPU core(static_cast<InputMode>(1207), kW, kH, 3.0f);
  const cv::Mat lens = (cv::Mat_<double>(5, 1) << 0.0925883, -0.146074, 0.00132883, 0.00133103, 0.07546);
  ASSERT_EQ(core.dist_coeffs_.size(), lens.size());
  EXPECT_LT(cv::norm(core.dist_coeffs_, lens, cv::NORM_INF), 1e-12);
  core.SetTVKFov(kFov, false);
  lens.copyTo(core.dist_coeffs_);
  ASSERT_EQ(core.Init().code_, vxc::kOk);
  const double f = (kW / 2) / std::tan(kFov * CV_PI / 360.0);
  const cv::Mat K = (cv::Mat_<float>(3, 3) << static_cast<float>(f), 0.f, kW / 2, 0.f, static_cast<float>(f), kH / 2,
                     0.f, 0.f, 1.f);
  ASSERT_EQ(core.k_mats_[0].type(), CV_32F);
  EXPECT_LT(cv::norm(core.k_mats_[0], K, cv::NORM_INF), 1e-2) << core.k_mats_[0];
  cv::Mat want, unused;
  cv::initUndistortRectifyMap(K, lens, cv::noArray(), K, cv::Size(kW, kH), CV_32FC2, want, unused);
  ASSERT_EQ(core.undistort_map_.type(), CV_32FC2);
  ASSERT_EQ(core.undistort_map_.size(), cv::Size(kW, kH));
  EXPECT_LT(cv::norm(core.undistort_map_, want, cv::NORM_INF), 1e-2);

  // The fisheye model: its map is made for the camera with three quarters
  // of the lens's focal length, which then becomes every frame's camera.
  ElasticBlenderCPU fish(static_cast<InputMode>(1207), kW, kH, 3.0f);
  const cv::Mat fish_lens = (cv::Mat_<double>(3, 1) << -0.110859, 0.417834, -0.287573);
  ASSERT_EQ(fish.fisheye_dist_.size(), fish_lens.size());
  EXPECT_LT(cv::norm(fish.fisheye_dist_, fish_lens, cv::NORM_INF), 1e-12);
  EXPECT_EQ(fish.fisheye_focal_, 2332.45f);
  EXPECT_EQ(fish.fisheye_ppx_, 1958.54f);
  EXPECT_EQ(fish.fisheye_ppy_, 1498.61f);
  fish.SetTVKFov(kFov, false);
  fish.use_fisheye_ = true;
  ASSERT_EQ(fish.Init().code_, vxc::kOk);
  const double ff = 2332.45, fcx = 1958.54, fcy = 1498.61, fk[3] = {-0.110859, 0.417834, -0.287573};
  const cv::Mat Kn = (cv::Mat_<float>(3, 3) << 0.75 * ff, 0.f, fcx, 0.f, 0.75 * ff, fcy, 0.f, 0.f, 1.f);
  EXPECT_LT(cv::norm(fish.k_mats_[0], Kn, cv::NORM_INF), 1e-2) << fish.k_mats_[0];
  EXPECT_EQ(fish.k_mats_[6].data, fish.k_mats_[0].data);
  ASSERT_EQ(fish.undistort_map_.size(), cv::Size(kW, kH));
  for (const cv::Point p : {cv::Point(0, 0), cv::Point(kW - 1, 0), cv::Point(480, 270), cv::Point(17, kH - 1)}) {
    const double x = (p.x - fcx) / (0.75 * ff), y = (p.y - fcy) / (0.75 * ff);
    const double r = std::hypot(x, y), t = std::atan(r);
    const double sc = t * (1 + fk[0] * t + fk[1] * t * t + fk[2] * t * t * t) / r;
    const cv::Vec2f got = fish.undistort_map_.at<cv::Vec2f>(p);
    EXPECT_NEAR(got[0], ff * x * sc + fcx, 1e-2) << p;
    EXPECT_NEAR(got[1], ff * y * sc + fcy, 1e-2) << p;
  }
}

// The core refuses an empty progress callback itself, logs it and keeps
// the callback it had.
TEST(ElasticCore, AnEmptyProgressCallbackIsRefusedAndTheOldOneKept) {
  ElasticBlenderCPU core(static_cast<InputMode>(1207), kW, kH, 3.0f);
  std::vector<float> seen;
  ASSERT_EQ(core.SetProgressCallBack([&seen](float p) { seen.push_back(p); }).code_, vxc::kOk);
  {
    crv::testing::LogCapture log;
    const vxc::aError e = core.SetProgressCallBack(nullptr);
    EXPECT_EQ(e.code_, -11);
    EXPECT_EQ(e.message_, "progress function is nullptr!");
    EXPECT_EQ(e.module_, "vxc");
    EXPECT_TRUE(LogLineWith(log.Text(), 'E', {"progress function is nullptr!"})) << log.Text();
  }
  core.SetTVKFov(kFov, false);
  ASSERT_EQ(core.Init().code_, vxc::kOk);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FLOAT_EQ(seen[0], 0.05f);
}

TEST(ElasticCore, InitNeedsTheFieldOfViewAndEvenNv12Frames) {
  ElasticBlenderCPU no_fov(static_cast<InputMode>(1207), kW, kH, 3.0f);
  {
    crv::testing::LogCapture log;
    const vxc::aError e = no_fov.Init();
    EXPECT_EQ(e.code_, vxc::kUninited);
    // The failed step is logged once more by Init, as the error streams.
    EXPECT_TRUE(LogLineWith(log.Text(), 'E', {"vxc: " + e.toString()})) << log.Text();
  }
  std::vector<cv::Point> pts{{10, 10}};
  EXPECT_TRUE(no_fov.ImgPoints2PanoPoints(pts, 0, 0, 0, 0, cv::noArray(), cv::noArray()).empty());

  // NV12 frames need an even width and an even height; other formats take
  // any size.
  struct SizeCase {
    int w, h;
    vxc::ePixelFormat format;
    bool refused;
  };
  const SizeCase sizes[] = {{1921, 1080, vxc::NV12, true},   {1920, 1081, vxc::NV12, true},
                            {1921, 1081, vxc::NV12, true},   {1920, 1080, vxc::NV12, false},
                            {1921, 1081, vxc::BGR24, false}};
  for (const SizeCase& c : sizes) {
    ElasticBlenderCPU odd(static_cast<InputMode>(1207), c.w, c.h, 3.0f);
    odd.SetPixelFormat(c.format);
    odd.SetTVKFov(kFov, false);
    const vxc::aError e = odd.Init();
    if (c.refused) {
      EXPECT_EQ(e.code_, vxc::kInvalidParam) << c.w << "x" << c.h;
      EXPECT_EQ(e.message_, "ePixelFormat::NV12 == pixel_format_ && ((input_w_ & 1) || (input_h_ & 1))");
    } else {
      EXPECT_EQ(e.code_, vxc::kOk) << c.w << "x" << c.h << " " << e.message_;
    }
  }

  // An exposure compensator or a final blender other than the two the core
  // has is refused, the compensator first.
  struct SettingCase {
    int compensator, blender;
    const char* message;
  };
  const SettingCase settings[] = {{1, 0, "compensator_ != Compensator::MLP"},
                                  {0, 1, "stitch_blender_ != StitchBlender::Template"},
                                  {0, 2, "stitch_blender_ != StitchBlender::Template"},
                                  {1, 1, "compensator_ != Compensator::MLP"}};
  for (const SettingCase& c : settings) {
    ElasticBlenderCPU core(static_cast<InputMode>(1207), kW, kH, 3.0f);
    core.SetTVKFov(kFov, false);
    core.compensator_ = static_cast<vxc::elasticflow::Compensator>(c.compensator);
    core.stitch_blender_ = static_cast<vxc::elasticflow::StitchBlender>(c.blender);
    const vxc::aError e = core.Init();
    EXPECT_EQ(e.code_, vxc::kUnsupport) << c.message;
    EXPECT_EQ(e.message_, c.message);
    EXPECT_FALSE(core.dis_flow_) << "nothing is made before the checks pass";
  }

  ElasticBlenderCPU unknown(static_cast<InputMode>(4242), kW, kH, 3.0f);
  EXPECT_EQ(unknown.num_images_, 0);
  EXPECT_EQ(unknown.SetTVKFov(kFov, false).code_, vxc::kUnsupport);
  EXPECT_EQ(unknown.Init().code_, vxc::kUnsupport);
}

// Angle maps the point mapping cannot read are refused and logged: one of
// the two without pixels (a plain matrix of no size keeps its type), or one
// not of single floats. A refused call builds no tables.
TEST(ElasticCore, PointMappingRefusesAngleMapsItCannotRead) {
  cv::Mat pan(6, 8, CV_32FC1), tilt(6, 8, CV_32FC1);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 8; ++c) {
      pan.at<float>(r, c) = -180.f + c * 360.f / 7;
      tilt.at<float>(r, c) = 90.f - r * 180.f / 5;
    }
  cv::Mat pan64, tilt64;
  pan.convertTo(pan64, CV_64F);
  tilt.convertTo(tilt64, CV_64F);
  const cv::Mat none(0, 0, CV_32FC1);
  ASSERT_EQ(none.type(), CV_32FC1);
  struct MapCase {
    const char* name;
    cv::Mat pan, tilt;
  };
  const MapCase cases[] = {{"no tilt pixels", pan, none},
                           {"no pan pixels", none, tilt},
                           {"tilt in doubles", pan, tilt64},
                           {"pan in doubles", pan64, tilt}};
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name);
    ElasticBlenderCPU core(static_cast<InputMode>(1207), kW, kH, 3.0f);
    std::vector<cv::Point> pts{{kW / 2, kH / 2}, {10, 20}};
    crv::testing::LogCapture log;
    EXPECT_TRUE(core.ImgPoints2PanoPoints(pts, 0.f, 0.f, 0.f, 67.3f, c.pan, c.tilt).empty());
    EXPECT_TRUE(LogLineWith(log.Text(), 'E', {"angle map not created ..."})) << log.Text();
    EXPECT_TRUE(core.pan_lut_.empty() && core.tilt_lut_.empty());
  }
  {
    // Maps that are not plain matrices are not looked at.
    ElasticBlenderCPU core(static_cast<InputMode>(1207), kW, kH, 3.0f);
    std::vector<cv::Point> pts{{kW / 2, kH / 2}};
    const std::vector<float> row(8, 0.f);
    crv::testing::LogCapture log;
    EXPECT_TRUE(core.ImgPoints2PanoPoints(pts, 0.f, 0.f, 0.f, 67.3f, row, tilt).empty());
    EXPECT_TRUE(LogLineWith(log.Text(), 'E', {"angle map not created ..."})) << log.Text();
    EXPECT_TRUE(core.pan_angle_map_.empty() && core.tilt_angle_map_.empty());
  }
  {
    // Without a field of view the camera must come from Init.
    ElasticBlenderCPU core(static_cast<InputMode>(1207), kW, kH, 3.0f);
    std::vector<cv::Point> pts{{kW / 2, kH / 2}};
    crv::testing::LogCapture log;
    EXPECT_TRUE(core.ImgPoints2PanoPoints(pts, 0.f, 0.f, 0.f, 0.f, pan, tilt).empty());
    EXPECT_TRUE(LogLineWith(log.Text(), 'E', {"camera parameter not created ..."})) << log.Text();
  }
  // The same maps in single floats are taken.
  ElasticBlenderCPU core(static_cast<InputMode>(1207), kW, kH, 3.0f);
  std::vector<cv::Point> pts{{kW / 2, kH / 2}};
  EXPECT_EQ(core.ImgPoints2PanoPoints(pts, 0.f, 0.f, 0.f, 67.3f, pan, tilt).size(), 1u);
}

TEST(ElasticCore, PointMappingStaysInsideItsTablesForRaysPastTheirEnds) {
  // Angle maps of a full sphere with values a little past the poles and the
  // far side, as the stored maps of a panorama may hold.
  ElasticBlenderCPU core(static_cast<InputMode>(1207), kW, kH, 3.0f);
  core.SetTVKFov(kFov, false);
  cv::Mat pan(181, 361, CV_32FC1), tilt(181, 361, CV_32FC1);
  for (int r = 0; r < pan.rows; ++r)
    for (int c = 0; c < pan.cols; ++c) {
      pan.at<float>(r, c) = (c - 180) * 1.01f;
      tilt.at<float>(r, c) = (90 - r) * 1.01f;
    }
  std::vector<cv::Point> pts{{kW / 2, kH / 2}};
  const std::vector<cv::Point> down = core.ImgPoints2PanoPoints(pts, 180.f, -90.f, 0.f, kFov, pan, tilt);
  ASSERT_EQ(down.size(), 1u);
  EXPECT_GE(down[0].x, 0);
  EXPECT_LE(down[0].x, 360);
  EXPECT_GE(down[0].y, 170);
  EXPECT_LE(down[0].y, 180);
  // Without maps of its own and with no plain matrices: refused.
  ElasticBlenderCPU bare(static_cast<InputMode>(1207), kW, kH, 3.0f);
  std::vector<cv::Mat> not_plain{pan};
  EXPECT_TRUE(bare.ImgPoints2PanoPoints(pts, 0, 0, 0, kFov, not_plain, not_plain).empty());
}

// A ray a hair past the far side at negative pan (pan -179.9999) lands just
// below 0 on the pan scale of the angle maps, where the first table interval
// is extrapolated rather than cut off. The pan map climbs one degree over
// 8000 columns, so the fraction of a degree shows as columns left of 0.
// numpy follows the mapping step by step: camera matrix, rotation, plane
// coordinates, degrees and tables in single precision, interpolation.
TEST(ElasticCore, PointMappingExtrapolatesTheFirstPanIntervalForRaysJustBelowIt) {
  constexpr int W = 8001, H = 181;
  cv::Mat pan(H, W, CV_32FC1), tilt(H, W, CV_32FC1);
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) {
      pan.at<float>(r, c) = static_cast<float>(-180.0 + c / 8000.0);
      tilt.at<float>(r, c) = static_cast<float>(90 - r);
    }
  const std::vector<cv::Point> pts{{kW / 2, kH / 2}, {kW / 2 + 1, kH / 2}, {kW / 2 + 10, 200}, {600, 400}};
  constexpr float kPan = -179.9999f;
  flowtest::ScratchDir dir;
  flowtest::WriteRaw(dir.file("pm.f32"), pan);
  flowtest::WriteRaw(dir.file("tm.f32"), tilt);
  {
    std::ofstream f(dir.file("args.txt"));
    f.precision(9);
    f << kW << ' ' << kH << ' ' << kFov << ' ' << kPan << ' ' << W << ' ' << H;
    for (const cv::Point& p : pts) f << ' ' << p.x << ' ' << p.y;
  }
  {
    std::ofstream f(dir.file("points.py"));
    f << "import sys, numpy as np\n"
         "d = sys.argv[1]\n"
         "a = open(d + '/args.txt').read().split()\n"
         "w, h, fov, pan, W, H = int(a[0]), int(a[1]), float(a[2]), float(a[3]), int(a[4]), int(a[5])\n"
         "pts = np.array([int(t) for t in a[6:]]).reshape(-1, 2)\n"
         "pm = np.fromfile(d + '/pm.f32', np.float32).reshape(H, W)\n"
         "tm = np.fromfile(d + '/tm.f32', np.float32).reshape(H, W)\n"
         "f32 = np.float32\n"
         "t = f32(np.tan(fov * np.pi / 360))\n"
         "f = f32(f32(max(w, h) // 2) / t)\n"
         "K = np.array([[f, 0, w // 2], [0, f, h // 2], [0, 0, 1]], np.float32).astype(np.float64)\n"
         "def rx(g):\n"
         "    c, s = np.cos(g), np.sin(g)\n"
         "    return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])\n"
         "def ry(g):\n"
         "    c, s = np.cos(g), np.sin(g)\n"
         "    return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])\n"
         "def rz(g):\n"
         "    c, s = np.cos(g), np.sin(g)\n"
         "    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])\n"
         "R = ry(np.radians(pan)) @ rx(0.0) @ rz(0.0)\n"
         "ray = R @ np.linalg.inv(K) @ np.vstack([pts.T.astype(np.float64), np.ones(len(pts))])\n"
         "u = np.arctan2(ray[0], ray[2]) * 300\n"
         "v = (np.pi - np.arccos(ray[1] / np.linalg.norm(ray, axis=0))) * 300\n"
         "umin, umax, vmin, vmax = f32(-942.47), f32(941.48), f32(0.0), f32(941.48)\n"
         "sx, sy = f32(360) / (umax - umin), f32(180) / (vmax - vmin)\n"
         "U = (u.astype(np.float32) - umin) * sx\n"
         "V = (v.astype(np.float32) - vmin) * sy\n"
         "P, Q = pm[0], tm[:, 0]\n"
         "tr = lambda x: int(np.trunc(x))\n"
         "plut, tlut = np.zeros(361, np.float32), np.zeros(181, np.float32)\n"
         "plut[:tr(P[0] + f32(180))] = 0\n"
         "plut[tr(P[W - 1] + f32(180) + f32(1)):361] = W - 1\n"
         "tlut[:tr(f32(90) - Q[0])] = 0\n"
         "tlut[tr(f32(1) - (Q[H - 1] - f32(90))):181] = H - 1\n"
         "for lut, vals in ((plut, P + f32(180)), (tlut, f32(90) - Q)):\n"
         "    for j in range(len(vals) - 1):\n"
         "        lo, hi = vals[j], vals[j + 1]\n"
         "        if tr(lo) != tr(hi):\n"
         "            lut[tr(hi)] = f32(j) + (f32(tr(hi)) - lo) / (hi - lo)\n"
         "out = []\n"
         "for Uk, Vk in zip(U, V):\n"
         "    iu, iv = tr(Uk), tr(Vk)\n"
         "    x = plut[iu] * (f32(iu + 1) - Uk) + plut[iu + 1] * (Uk - f32(iu))\n"
         "    y = tlut[iv] * (f32(iv + 1) - Vk) + tlut[iv + 1] * (Vk - f32(iv))\n"
         "    out += [float(Uk), float(x), float(y), float(tr(x + f32(0.5))), float(tr(y + f32(0.5)))]\n"
         "np.array(out, np.float64).tofile(d + '/points.f64')\n";
  }
  ASSERT_EQ(0, std::system((std::string(VEYRA_PYTHON) + " '" + dir.file("points.py") + "' '" + dir.path() + "'").c_str()));
  const std::vector<double> want = flowtest::ReadDoubles(dir.file("points.f64"));
  ASSERT_EQ(want.size(), 5 * pts.size());
  ASSERT_LT(want[0], 0.0) << "the first ray lies just below pan -180 on the maps' scale";
  ASSERT_GT(want[0], -1.0);
  ASSERT_LT(want[1], -5.0) << "and numpy extrapolates it to columns left of 0";

  ElasticBlenderCPU core(static_cast<InputMode>(1207), kW, kH, 3.0f);
  ASSERT_EQ(core.SetTVKFov(kFov, false).code_, vxc::kOk);
  std::vector<cv::Point> in = pts;
  const std::vector<cv::Point> got = core.ImgPoints2PanoPoints(in, kPan, 0.f, 0.f, kFov, pan, tilt);
  ASSERT_EQ(got.size(), pts.size());
  for (size_t k = 0; k < pts.size(); ++k) {
    SCOPED_TRACE("point " + std::to_string(k) + ", U " + std::to_string(want[5 * k]));
    // Single-precision rays may move a rounded column across one boundary.
    EXPECT_NEAR(got[k].x, want[5 * k + 3], 1.0) << "numpy's column " << want[5 * k + 1];
    EXPECT_NEAR(got[k].y, want[5 * k + 4], 1.0) << "numpy's row " << want[5 * k + 2];
  }
}

}  // namespace

// The raw levels of a raw-mode panorama against numpy: per colour the black
// level of its first Bayer position, gain x white / (white - black) in single
// precision, capped at white and rounded.
class RawGainsCore : public ElasticBlenderCPU {
 public:
  RawGainsCore() : ElasticBlenderCPU(static_cast<InputMode>(1207), kW, kH, 3.0f) {}
  using ElasticBlenderCPU::ApplyRawGains;
};

TEST(ElasticCore, RawLevelsScaleEachColourUpToTheWhiteLevel) {
  flowtest::ScratchDir dir;
  cv::Mat pano(37, 53, CV_16UC3);
  cv::randu(pano, 0, 5000);
  flowtest::WriteRaw(dir.file("pano16.raw"), pano);
  struct Case {
    crv::RAWTYPE type;
    std::vector<float> black;
    float white;
    std::vector<float> gains;
    std::vector<int> colour_of_position;  // 0 red, 1 green, 2 blue
  };
  const std::vector<Case> cases = {
      {crv::RAW_RGGB, {64, 60, 61, 66}, 4095, {2.0f, 1.0f, 1.5f}, {0, 1, 1, 2}},
      {crv::RAW_BGGR, {10, 20, 30, 40}, 1023, {1.25f, 0.9f, 3.0f}, {2, 1, 1, 0}},
      {crv::RAW_GRBG, {256.7f, 255, 251, 250}, 16383.5f, {1.1f, 1.0f, 1.9f}, {1, 0, 2, 1}},
  };
  RawGainsCore core;
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    std::ofstream(dir.file("raw.py")) << "import sys, numpy as np\n"
                                         "d, black, white, gains, colour = sys.argv[1], eval(sys.argv[2]), "
                                         "np.float32(sys.argv[3]), eval(sys.argv[4]), eval(sys.argv[5])\n"
                                         "v = np.fromfile(d + '/pano16.raw', dtype=np.uint16).astype(np.float32)\n"
                                         "f = []\n"
                                         "for ch in range(3):\n"
                                         "    b = next((np.float32(black[p]) for p in range(4) if colour[p] == ch), np.float32(0))\n"
                                         "    span = np.float32(int(white - b) % 65536)\n"
                                         "    f.append(np.float32(gains[ch]) * white / span)\n"
                                         "f = np.tile(np.array(f, dtype=np.float32), v.size // 3)\n"
                                         "out = np.clip(np.rint(np.minimum(v * f, white)), 0, 65535).astype(np.uint16)\n"
                                         "out.tofile(d + '/want16.raw')\n";
    auto list = [](const auto& v) {
      std::ostringstream s;
      s << "[";
      for (const auto& x : v) s << x << ",";
      s << "]";
      return s.str();
    };
    std::ostringstream cmd;
    cmd << VEYRA_PYTHON << " '" << dir.file("raw.py") << "' '" << dir.path() << "' '" << list(c.black) << "' "
        << c.white << " '" << list(c.gains) << "' '" << list(c.colour_of_position) << "'";
    ASSERT_EQ(0, std::system(cmd.str().c_str())) << cmd.str();
    std::ifstream wf(dir.file("want16.raw"), std::ios::binary);
    std::vector<char> want_bytes((std::istreambuf_iterator<char>(wf)), std::istreambuf_iterator<char>());
    ASSERT_EQ(want_bytes.size(), pano.total() * 6);
    const cv::Mat want(pano.size(), CV_16UC3, want_bytes.data());

    auto levels = std::make_shared<vxc::elasticflow::RawLevels>();
    levels->raw_type = c.type;
    for (int p = 0; p < 4; ++p) levels->black[p] = c.black[static_cast<size_t>(p)];
    levels->white = c.white;
    for (int ch = 0; ch < 3; ++ch) levels->gains[ch] = c.gains[static_cast<size_t>(ch)];
    core.raw_info_ = levels;
    cv::Mat got = pano.clone();
    core.ApplyRawGains(got);
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0) << k;
  }
  // Without levels, or on an 8-bit panorama, nothing changes.
  core.raw_info_.reset();
  cv::Mat same = pano.clone();
  core.ApplyRawGains(same);
  EXPECT_EQ(cv::norm(same, pano, cv::NORM_INF), 0.0);
  core.raw_info_ = std::make_shared<vxc::elasticflow::RawLevels>();
  cv::Mat eight(4, 4, CV_8UC3, cv::Scalar(200, 100, 50));
  core.ApplyRawGains(eight);
  EXPECT_EQ(eight.at<cv::Vec3b>(0, 0), cv::Vec3b(200, 100, 50));
}

// The blend applies the RAW levels only in RAW mode and only with a level
// description: a 16-bit panorama blended outside RAW mode, or in RAW mode
// without levels, comes back as the blender made it.
TEST(ElasticCore, TheBlendAppliesRawGainsOnlyInRawModeWithLevels) {
  cv::Mat pano16(6, 8, CV_16UC3);
  cv::RNG(16).fill(pano16, cv::RNG::UNIFORM, 0, 4000);
  auto levels = std::make_shared<vxc::elasticflow::RawLevels>();
  levels->raw_type = crv::RAW_RGGB;
  const float black[4] = {64, 60, 61, 66};
  for (int p = 0; p < 4; ++p) levels->black[p] = black[p];
  levels->white = 4095;
  levels->gains[0] = 2.0f;
  levels->gains[2] = 1.5f;
  cv::Mat gained = pano16.clone();
  {
    RawGainsCore ref;
    ref.raw_info_ = levels;
    ref.ApplyRawGains(gained);  // checked against numpy above
  }
  ASSERT_GT(cv::norm(gained, pano16, cv::NORM_INF), 0.0);
  const struct {
    bool raw, with_levels, gains;
  } cases[] = {{false, true, false}, {true, false, false}, {true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.raw ? "raw" : "not raw") + (c.with_levels ? ", levels" : ", no levels"));
    FixedPanoCore core(1207);
    core.AsIfFed();
    core.pano_ = pano16.clone();
    core.mask_ = cv::Mat(6, 8, CV_8UC1, cv::Scalar(255));
    core.raw_input_ = c.raw;
    if (c.with_levels) core.raw_info_ = levels;
    crv::testing::LogCapture log;
    cv::Mat pano, mask;
    ASSERT_EQ(core.ElasticBlenderBase::Blend(pano, mask, false).code_, vxc::kOk);
    EXPECT_EQ(cv::norm(pano, c.gains ? gained : pano16, cv::NORM_INF), 0.0);
    EXPECT_EQ(log.Text().find("raw gains"), std::string::npos) << log.Text();
  }
}

namespace {

// The blend mask of a frame fed at position 1: its box is 80 x 60, its frame
// mask all 1, and the seam mask keeps a 4 x 4 patch near the top-left corner,
// another at the corner pixel itself, and nothing else. The blend size is
// twice the box.
cv::Mat BlendMaskOfAFrame(int mode, cv::Mat* frame_mask_after) {
  ElasticBlenderCPU core(static_cast<InputMode>(mode), 640, 360, 3.0f);
  core.masks_.assign(static_cast<size_t>(std::max(core.num_images_, 2)), cv::Mat());
  core.feed_count_ = 1;
  cv::Mat frame(60, 80, CV_8U, cv::Scalar(1));
  cv::Mat seam = cv::Mat::zeros(60, 80, CV_8U);
  seam(cv::Rect(2, 2, 4, 4)).setTo(255);
  seam.at<uchar>(59, 79) = 7;
  core.SetGlobalMask(frame, seam, cv::Size(160, 120));
  if (frame_mask_after) *frame_mask_after = frame;
  return core.masks_[1];
}

}  // namespace

TEST(ElasticCoreMasks, TheBlendMaskIsTheShrunkCoverageWithTheSeamInsideTheFrame) {
  cv::Mat frame;
  const cv::Mat m = BlendMaskOfAFrame(1207, &frame);
  ASSERT_EQ(m.size(), cv::Size(160, 120));
  ASSERT_EQ(m.type(), CV_8U);
  cv::Mat other = (m != 0) & (m != 255);
  EXPECT_EQ(cv::countNonZero(other), 0) << "only 0 and 255";
  // The caller's mask loses its one-pixel frame.
  EXPECT_EQ(cv::countNonZero(frame.row(0)) + cv::countNonZero(frame.row(59)), 0);
  EXPECT_EQ(cv::countNonZero(frame.col(0)) + cv::countNonZero(frame.col(79)), 0);
  EXPECT_EQ(cv::countNonZero(frame(cv::Rect(1, 1, 78, 58)) != 1), 0);
  // The coverage without its frame, shrunk by 15 pixels: box pixels 16 .. 63 by 16 .. 43, at twice the size.
  EXPECT_EQ(cv::countNonZero(m(cv::Rect(32, 32, 96, 56)) != 255), 0);
  EXPECT_EQ(m.at<uchar>(30, 80), 0);
  EXPECT_EQ(m.at<uchar>(60, 30), 0);
  // The seam patch (box pixels 2 .. 5) is kept, ten pixels from the shrunk coverage and not closed onto it;
  // the closing's border counts as set, so the patch grows out to the box's edge and the clip then stops it
  // at the cleared frame: box pixels 1 .. 5.
  EXPECT_EQ(cv::countNonZero(m(cv::Rect(2, 2, 10, 10)) != 255), 0);
  EXPECT_EQ(m.at<uchar>(12, 4), 0);
  EXPECT_EQ(m.at<uchar>(4, 12), 0);
  EXPECT_EQ(m.at<uchar>(8, 16), 0);
  EXPECT_EQ(m.at<uchar>(16, 8), 0);
  // The seam's corner pixel lies on the cleared frame: the clip drops it.
  EXPECT_EQ(m.at<uchar>(119, 159), 0);
  EXPECT_EQ(cv::countNonZero(m), 96 * 56 + 10 * 10);
}

TEST(ElasticCoreMasks, EighteenFramesKeepTheCoverageFrame) {
  // No frame is cleared, and the erosion does not eat in from the box's edge.
  cv::Mat frame;
  const cv::Mat m = BlendMaskOfAFrame(18, &frame);
  EXPECT_EQ(cv::countNonZero(frame != 1), 0);
  ASSERT_EQ(m.size(), cv::Size(160, 120));
  EXPECT_EQ(cv::countNonZero(m != 255), 0);
}

TEST(ElasticCoreMasks, ALaterSeamTakesTheOverlapFromEarlierFrames) {
  ElasticBlenderCPU core(static_cast<InputMode>(1207), 640, 360, 3.0f);
  core.masks_.assign(7, cv::Mat());
  // Box 0 only touches box 2; box 1 overlaps it in x 40 .. 69, y 10 .. 29; box 3 is not fed yet.
  core.fed_rois_ = {cv::Rect(0, 0, 30, 30), cv::Rect(40, 0, 40, 30), cv::Rect(30, 10, 40, 30), cv::Rect(30, 10, 40, 30)};
  core.masks_[0] = cv::Mat(30, 30, CV_8U, cv::Scalar(200));
  core.masks_[1] = cv::Mat(30, 40, CV_8U, cv::Scalar(200));
  core.masks_[3] = cv::Mat(30, 40, CV_8U, cv::Scalar(90));
  cv::Mat seam(30, 40, CV_8U, cv::Scalar(100));
  seam.colRange(0, 20).setTo(250);
  core.feed_count_ = 2;
  cv::Mat unused;
  core.SetGlobalMaskSeam(unused, seam);
  EXPECT_EQ(cv::countNonZero(core.masks_[2] != seam), 0) << "the frame's own mask is the seam";
  EXPECT_EQ(cv::countNonZero(core.masks_[0] != 200), 0) << "touching boxes share nothing";
  EXPECT_EQ(cv::countNonZero(core.masks_[3] != 90), 0) << "only earlier positions give way";
  cv::Mat want(30, 40, CV_8U, cv::Scalar(200));
  want(cv::Rect(0, 10, 10, 20)).setTo(0);     // 200 - 250 stops at 0
  want(cv::Rect(10, 10, 20, 20)).setTo(100);  // 200 - 100
  EXPECT_EQ(cv::countNonZero(core.masks_[1] != want), 0);
  // A box apart from the current one, beside it in x or below it in y (the
  // other side overlapping), shares nothing either.
  for (const cv::Rect& apart : {cv::Rect(200, 10, 30, 30), cv::Rect(30, 100, 40, 30)}) {
    core.fed_rois_[0] = apart;
    core.SetGlobalMaskSeam(unused, seam);
    EXPECT_EQ(cv::countNonZero(core.masks_[0] != 200), 0) << apart;
  }
  // An earlier box lower down than the current one: the overlap is found in
  // each mask relative to its own box, down to a single column; a box that
  // only touches the current one from below shares nothing.
  struct Earlier {
    cv::Rect box;
    cv::Rect given_way;  // in the earlier mask, where the seam's 100 is taken off
  };
  const Earlier earlier[] = {{cv::Rect(60, 25, 20, 20), cv::Rect(0, 0, 10, 15)},
                             {cv::Rect(69, 25, 20, 20), cv::Rect(0, 0, 1, 15)},
                             {cv::Rect(30, 40, 20, 20), cv::Rect()}};
  for (const Earlier& e : earlier) {
    core.fed_rois_[0] = e.box;
    core.masks_[0] = cv::Mat(20, 20, CV_8U, cv::Scalar(200));
    core.SetGlobalMaskSeam(unused, seam);
    cv::Mat want0(20, 20, CV_8U, cv::Scalar(200));
    want0(e.given_way).setTo(100);
    EXPECT_EQ(cv::countNonZero(core.masks_[0] != want0), 0) << e.box;
  }
}

// At any blend size the stored mask is the box-sized one brought there by
// OpenCV's nearest-neighbour resize: never a blend of neighbouring pixels.
TEST(ElasticCoreMasks, TheBlendMaskIsResizedByNearestNeighbour) {
  auto mask_at = [](const cv::Size& size) {
    ElasticBlenderCPU core(static_cast<InputMode>(1207), 640, 360, 3.0f);
    core.masks_.assign(2, cv::Mat());
    core.feed_count_ = 1;
    cv::Mat frame(60, 80, CV_8U, cv::Scalar(0));
    frame(cv::Rect(3, 2, 71, 53)).setTo(1);
    cv::Mat seam = cv::Mat::zeros(60, 80, CV_8U);
    seam(cv::Rect(5, 5, 7, 9)).setTo(255);
    core.SetGlobalMask(frame, seam, size);
    return core.masks_[1];
  };
  const cv::Mat box = mask_at(cv::Size(80, 60));
  ASSERT_GT(cv::countNonZero(box), 0);
  for (const cv::Size size : {cv::Size(120, 90), cv::Size(56, 42), cv::Size(161, 119), cv::Size(200, 150)}) {
    SCOPED_TRACE(size);
    cv::Mat want;
    cv::resize(box, want, size, 0, 0, cv::INTER_NEAREST);
    const cv::Mat got = mask_at(size);
    ASSERT_EQ(got.size(), size);
    EXPECT_EQ(cv::countNonZero(got != want), 0);
  }
}

// The frame of the caller's mask is cleared whatever its height: the first
// and last rows always, the first and last pixel of each row between them
// from three rows on.
TEST(ElasticCoreMasks, TheCoverageLosesItsFrameAtEveryHeight) {
  for (const int rows : {1, 2, 3, 4}) {
    SCOPED_TRACE(rows);
    ElasticBlenderCPU core(static_cast<InputMode>(1207), 640, 360, 3.0f);
    core.masks_.assign(2, cv::Mat());
    core.feed_count_ = 1;
    cv::Mat frame(rows, 6, CV_8U, cv::Scalar(1));
    core.SetGlobalMask(frame, cv::Mat::zeros(rows, 6, CV_8U), cv::Size(6, rows));
    cv::Mat want = cv::Mat::zeros(rows, 6, CV_8U);
    if (rows > 2) want(cv::Rect(1, 1, 4, rows - 2)).setTo(1);
    EXPECT_EQ(cv::countNonZero(frame != want), 0) << frame;
  }
}

namespace {

// The fisheye lens model's map, written out from its definition in numpy:
// the undistorted camera's pixel through the inverse of its matrix, the
// angle theta of the ray, the distorted angle theta (1 + k1 theta + k2
// theta^2 + k3 theta^3) and the lens camera matrix.
const char kFisheyeOracle[] =
    "import sys, json, numpy as np\n"
    "d = sys.argv[1]\n"
    "a = json.load(open(d + '/args.json'))\n"
    "K = np.array(a['K'], dtype=np.float64); k1, k2, k3 = a['dist']\n"
    "P = np.array(a['P'], dtype=np.float64)[:, :3] if a['P'] else np.eye(3)\n"
    "w, h = a['size']\n"
    "j, i = np.meshgrid(np.arange(w, dtype=np.float64), np.arange(h, dtype=np.float64))\n"
    "X, Y, W = np.einsum('ab,bij->aij', np.linalg.inv(P), np.stack([j, i, np.ones_like(j)]))\n"
    "x, y = X / W, Y / W\n"
    "r = np.hypot(x, y)\n"
    "t = np.arctan(r)\n"
    "with np.errstate(invalid='ignore', divide='ignore'):\n"
    "    s = np.where(r == 0, 1.0, t * (1 + k1 * t + k2 * t ** 2 + k3 * t ** 3) / r)\n"
    "out = np.stack([K[0, 0] * x * s + K[0, 2], K[1, 1] * y * s + K[1, 2]], axis=-1)\n"
    "out.astype(np.float64).tofile(d + '/want.f64')\n";

std::string JsonRows(const cv::Mat& m) {
  cv::Mat d;
  m.convertTo(d, CV_64F);
  std::ostringstream s;
  s.precision(17);
  s << '[';
  for (int r = 0; r < d.rows; ++r) {
    s << (r ? ",[" : "[");
    for (int c = 0; c < d.cols; ++c) s << (c ? "," : "") << d.at<double>(r, c);
    s << ']';
  }
  s << ']';
  return s.str();
}

}  // namespace

TEST(ElasticCoreFisheye, TheLensMapFollowsItsModelForEveryCameraMatrixForm) {
  ElasticBlenderCPU core(static_cast<InputMode>(1207), kW, kH, 3.0f);
  const cv::Mat K32 = (cv::Mat_<float>(3, 3) << 60.f, 0.f, 31.5f, 0.f, 55.f, 22.25f, 0.f, 0.f, 1.f);
  cv::Mat K64;
  K32.convertTo(K64, CV_64F);
  const cv::Mat dist64 = (cv::Mat_<double>(3, 1) << -0.110859, 0.417834, -0.287573);
  const cv::Mat dist32 = (cv::Mat_<float>(1, 3) << 0.05f, -0.02f, 0.01f);
  cv::Mat Pnew = K32.clone();
  Pnew.at<float>(0, 0) *= 0.75f;
  Pnew.at<float>(1, 1) *= 0.75f;
  // Three rows by four columns, with a skew and a fourth column that the
  // map leaves out.
  const cv::Mat P34 = (cv::Mat_<double>(3, 4) << 40.0, 3.0, 30.0, 999.0, 0.0, 42.0, 20.0, -999.0, 0.0, 0.0, 1.0, 7.0);
  struct Case {
    const char* name;
    cv::Mat K, dist, P;
  };
  const Case cases[] = {
      {"single precision, new camera 0.75 f", K32, dist64, Pnew},
      {"double precision, no new camera", K64, dist32, cv::Mat()},
      {"three by four new camera", K32, dist64, P34},
      // A last row other than (0, 0, 1): the inverse needs the whole
      // determinant.
      {"projective new camera", K64, dist64, (cv::Mat_<double>(3, 3) << 1, 0, 0, 0, 2, -1, 0, -1, 2)},
      // No zero entry: every cofactor of the inverse counts.
      {"general new camera", K64, dist64,
       (cv::Mat_<double>(3, 3) << 50, 4, 30, 3, 45, 20, 0.002, -0.003, 1)},
  };
  const cv::Size size(64, 48);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat map;
    ASSERT_EQ(core.FisheyeInitUndistortRectifyMap(c.K, c.dist, c.P, size, map).code_, vxc::kOk);
    ASSERT_EQ(map.type(), CV_32FC2);
    ASSERT_EQ(map.size(), size);
    flowtest::ScratchDir dir;
    {
      std::ofstream f(dir.file("oracle.py"));
      f << kFisheyeOracle;
    }
    cv::Mat dist;
    c.dist.reshape(1, 1).convertTo(dist, CV_64F);
    std::ostringstream args;
    args.precision(17);
    args << "{\"K\": " << JsonRows(c.K) << ", \"dist\": [" << dist.at<double>(0) << ',' << dist.at<double>(1) << ','
         << dist.at<double>(2) << "], \"P\": " << (c.P.empty() ? std::string("null") : JsonRows(c.P))
         << ", \"size\": [" << size.width << ',' << size.height << "]}";
    ASSERT_TRUE(flowtest::RunOracle(dir.file("oracle.py"), dir, args.str()));
    const std::vector<double> want = flowtest::ReadDoubles(dir.file("want.f64"));
    ASSERT_EQ(want.size(), size.area() * 2u);
    double worst = 0;
    for (int i = 0; i < size.height; ++i)
      for (int j = 0; j < size.width; ++j)
        for (int k = 0; k < 2; ++k) {
          const double w = want[(static_cast<size_t>(i) * size.width + j) * 2 + k];
          const double e = std::abs(map.at<cv::Vec2f>(i, j)[k] - w) / std::max(1.0, std::abs(w));
          if (!(e <= worst)) worst = e;  // a value that is not a number counts too
        }
    EXPECT_LT(worst, 1e-5);
  }
  // A new camera without an inverse gives the zero matrix in its place:
  // every ray is 0 / 0.
  cv::Mat flat;
  const cv::Mat singular = (cv::Mat_<double>(3, 3) << 1, 2, 3, 2, 4, 6, 0, 1, 1);
  ASSERT_EQ(core.FisheyeInitUndistortRectifyMap(K64, dist64, singular, size, flat).code_, vxc::kOk);
  cv::Mat flat1 = flat.reshape(1);
  EXPECT_EQ(cv::countNonZero(flat1 == flat1), 0) << "every element is not a number";
  // At the principal point of the undistorted camera the ray has no angle:
  // the lens's principal point, exactly.
  cv::Mat map;
  core.FisheyeInitUndistortRectifyMap(K32, dist64, P34, cv::Size(64, 48), map);
  EXPECT_EQ(map.at<cv::Vec2f>(20, 30), cv::Vec2f(31.5f, 22.25f));
}

TEST(ElasticCoreFisheye, TheLensMapChecksItsInputsInOrder) {
  ElasticBlenderCPU core(static_cast<InputMode>(1207), kW, kH, 3.0f);
  const cv::Mat K = cv::Mat::eye(3, 3, CV_32F);
  const cv::Mat dist = cv::Mat::zeros(3, 1, CV_64F);
  struct Case {
    const char* name;
    cv::Mat K, dist, P;
    const char* condition;
  };
  const char* depths =
      "(k_mat.depth() == CV_32F || k_mat.depth() == CV_64F) && (dist.depth() == CV_32F || dist.depth() == CV_64F)";
  const char* new_depth = "k_undis_mat.empty() || k_undis_mat.depth() == CV_32F || k_undis_mat.depth() == CV_64F";
  const char* sizes = "k_mat.size() == cv::Size(3, 3) && (dist.empty() || dist.total() == 3)";
  const char* new_size =
      "k_undis_mat.empty() || k_undis_mat.size() == cv::Size(3, 3) || k_undis_mat.size() == cv::Size(4, 3)";
  const Case cases[] = {
      {"integer camera", cv::Mat::eye(3, 3, CV_32S), dist, cv::Mat(), depths},
      {"no distortion", K, cv::Mat(), cv::Mat(), depths},
      {"integer new camera", K, dist, cv::Mat::eye(3, 3, CV_8U), new_depth},
      {"four coefficients", K, cv::Mat::zeros(4, 1, CV_64F), cv::Mat(), sizes},
      {"two by three camera", cv::Mat::eye(2, 3, CV_32F), dist, cv::Mat(), sizes},
      {"three by five new camera", K, dist, cv::Mat::eye(3, 5, CV_32F), new_size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat map;
    try {
      core.FisheyeInitUndistortRectifyMap(c.K, c.dist, c.P, cv::Size(8, 6), map);
      ADD_FAILURE() << "accepted";
    } catch (const cv::Exception& e) {
      EXPECT_EQ(e.code, cv::Error::StsAssert);
      EXPECT_EQ(e.err, c.condition);
      EXPECT_EQ(e.func, "FisheyeInitUndistortRectifyMap");
    }
    // The map exists before the checks.
    EXPECT_EQ(map.size(), cv::Size(8, 6));
    EXPECT_EQ(map.type(), CV_32FC2);
  }
}

namespace {

// The built-in gimbal layouts, pitch / yaw in degrees per frame slot.
const double k18Layout[][2] = {{-35, 252}, {-35, 180}, {-35, 108}, {-35, 36}, {-30, -1}, {0, -40}, {0, 0}, {0, 45}, {0, 90}, {0, 135}, {0, 180}, {0, 225}, {0, 270}, {45, 252}, {45, 180}, {45, 108}, {45, 36}, {45, -31}};
const double k1018Layout[][2] = {{-45, 67.03}, {-45, -4.98}, {-45, -77.03}, {-45, -149.03}, {-45, -220.98}, {0, -198.11}, {0, -155.05}, {0, -109.86}, {0, -65.02}, {0, -20.03}, {0, 25}, {0, 70.07}, {0, 115}, {35, -222.94}, {49, 64.95}, {54, -6.99}, {46, -79.13}, {33, -150.96}};
const double k25Layout[][2] = {{-30, 14.96}, {-30, 66.37}, {-30, 117.79}, {-30, 169.26}, {-30, 220.7}, {-30, 272.21}, {-30, -36.39}, {0, 290}, {0, 254.16}, {0, 217.93}, {0, 181.96}, {0, 146.11}, {0, 109.98}, {0, 74.01}, {0, 38.01}, {0, 1.97}, {0, 326.04}, {45, -51.17}, {45, 0.11}, {45, 51.53}, {45, 102.96}, {50, 154.39}, {50, 205.89}, {45, 257.23}, {75, 0}};
const double k26Layout[][2] = {{-45, -135}, {-45, -90}, {-45, -45}, {-45, 0}, {-45, 45}, {-45, 90}, {-45, 135}, {-45, 180}, {0, 180}, {0, 144}, {0, 108}, {0, 72}, {0, 36}, {0, 0}, {0, -36}, {0, -72}, {0, -108}, {0, -144}, {57, -135}, {57, -90}, {57, -45}, {57, 0}, {57, 45}, {57, 90}, {57, 135}, {57, 180}};

// R = Ry(yaw) Rx(pitch) in double precision.
cv::Matx33d LayoutRotation(double pitch, double yaw) {
  const double a = pitch * CV_PI / 180, b = yaw * CV_PI / 180;
  const cv::Matx33d rx(1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a));
  const cv::Matx33d ry(std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b));
  return ry * rx;
}

}  // namespace

TEST(ElasticCoreLayout, EveryFrameCountGetsTheRotationsOfItsGimbalLayout) {
  // 1920 x 1080 at 67.3 degrees: f = 960 / tan(33.65 degrees), vfov 41.06.
  const double f = 960 / std::tan(33.65 * CV_PI / 180);
  const double vfov = std::atan(540 / f) * 360 / CV_PI;
  const double step = 0.65 * 67.3;
  struct LayoutCase {
    const char* name;
    int mode, w, h;
    float fov;
    bool fixed;
    float pitch_offset;
    std::vector<std::pair<double, double>> angles;  // pitch, yaw
  };
  std::vector<LayoutCase> cases = {
      {"5, fixed angles", 5, 1920, 1080, 67.3f, true, 0, {{0, -90}, {0, -45}, {0, 0}, {0, 45}, {0, 90}}},
      {"5", 5, 1920, 1080, 67.3f, false, 0, {}},
      {"7", 7, 1920, 1080, 67.3f, false, 0, {}},
      {"1007 at 60 degrees", 1007, 1920, 1080, 60.f, false, 0, {}},
      {"1007 at 50 degrees", 1007, 1920, 1080, 50.f, false, 0, {}},
      {"1207 wide", 1207, 1920, 1080, 67.3f, false, 10,
       {{10, -137}, {10, -91}, {10, -45}, {10, -1}, {10, 47}, {10, 93}, {10, 137}}},
      {"1207 upright", 1207, 1080, 1920, 67.3f, false, -4,
       {{-4, -49}, {-4, -27}, {-4, -5}, {-4, 17}, {-4, 39}, {-4, 61}, {-4, 85}}},
      {"9", 9, 1920, 1080, 67.3f, false, 0,
       {{25, -step}, {25, 0}, {25, step}, {0, step}, {0, 0}, {0, -step}, {-25, -step}, {-25, 0}, {-25, step}}},
      {"18", 18, 1920, 1080, 67.3f, false, 0, {}},
      {"1018", 1018, 1920, 1080, 67.3f, false, 0, {}},
      {"1025", 1025, 1920, 1080, 67.3f, false, 0, {}},
      {"1125", 1125, 1920, 1080, 67.3f, false, 0, {}},
      {"1026", 1026, 1920, 1080, 67.3f, false, 0, {}},
  };
  for (int i = -2; i <= 2; ++i) cases[1].angles.push_back({0, i * step});
  for (int i = -3; i <= 3; ++i) cases[2].angles.push_back({0, i * step});
  for (int i = -3; i <= 3; ++i) cases[3].angles.push_back({0, i * 36.666668});
  for (int i = -3; i <= 3; ++i) cases[4].angles.push_back({0, i * 0.65 * 50});
  for (const auto& a : k18Layout) cases[8].angles.push_back({a[0], a[1]});
  for (const auto& a : k1018Layout) cases[9].angles.push_back({a[0], a[1]});
  for (const auto& a : k25Layout) cases[10].angles.push_back({a[0], a[1]});
  for (size_t i = 0; i < 25; ++i)
    cases[11].angles.push_back({k25Layout[i][0], k25Layout[i][1] + (i >= 7 && i <= 16 ? 4 : 0)});
  for (const auto& a : k26Layout) cases[12].angles.push_back({a[0], a[1]});
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    ElasticBlenderCPU core(static_cast<InputMode>(c.mode), c.w, c.h, 3.0f);
    core.pitch_offset_ = c.pitch_offset;
    ASSERT_EQ(core.SetTVKFov(c.fov, c.fixed).code_, vxc::kOk);
    EXPECT_NEAR(core.focals_[0], std::max(c.w, c.h) / 2 / std::tan(c.fov * CV_PI / 360), 1e-2);
    ASSERT_EQ(core.rotations_.size(), c.angles.size());
    for (size_t i = 0; i < c.angles.size(); ++i) {
      const cv::Matx33d want = LayoutRotation(c.angles[i].first, c.angles[i].second);
      cv::Matx33d got;
      core.rotations_[i].convertTo(got, CV_64F);
      EXPECT_LT(cv::norm(got - want, cv::NORM_INF), 2e-6) << "slot " << i << ": pitch " << c.angles[i].first
                                                           << ", yaw " << c.angles[i].second;
    }
    if (c.mode == 5) EXPECT_NEAR(core.trim_ratio_5_, c.fixed ? 0.6 - 45 / 67.3 : -100.0, 1e-5);
    if (c.mode == 9) EXPECT_NEAR(core.trim_ratio_9_, 0.55 - 25 / vfov, 1e-4);
  }
  // The 9-frame grid of a frame of 30 degrees height: t = 0.8 x 30 = 24.
  ElasticBlenderCPU low(static_cast<InputMode>(9), 1920, 1080, 3.0f);
  const double narrow = 2 * std::atan(std::tan(15 * CV_PI / 180) * 1920 / 1080) * 180 / CV_PI;
  ASSERT_EQ(low.SetTVKFov(static_cast<float>(narrow), false).code_, vxc::kOk);
  EXPECT_NEAR(low.trim_ratio_9_, 0.55 - 24 / 30.0, 1e-4);
  cv::Matx33d top;
  low.rotations_[0].convertTo(top, CV_64F);
  EXPECT_LT(cv::norm(top - LayoutRotation(24, -0.65 * narrow), cv::NORM_INF), 2e-5);
}

namespace {

// The panorama range written out from its definition in numpy: the frame
// borders projected through R K^-1 onto the plane (300 units a radian of
// the sphere, or of the normalised plane), the range of the collected
// points, the panorama size, each frame's box with its trims, its even
// alignment and its scaled size.
const char kRangeOracle[] =
    "import sys, json, math, numpy as np\n"
    "d = sys.argv[1]\n"
    "a = json.load(open(d + '/args.json'))\n"
    "f32 = np.float32\n"
    "w, h, N, tt = a['w'], a['h'], a['N'], a['type']\n"
    "K = np.array(a['K'], dtype=f32)\n"
    "mode = a['mode']\n"
    "full = N in (18, 25, 26)\n"
    "xs = np.concatenate([np.arange(w), np.arange(w), np.zeros(h), np.full(h, w - 1)]).astype(f32)\n"
    "ys = np.concatenate([np.zeros(w), np.full(w, h - 1), np.arange(h), np.arange(h)]).astype(f32)\n"
    "pu, pv = [], []\n"
    "for k, R in enumerate(a['R']):\n"
    "    grid = (N == 18 and (k > 12 or (k <= 4 and mode == 1018))) or (N == 26 and k >= 18) or (N == 25 and k == 24)\n"
    "    if grid:\n"
    "        st = 4 if (N == 25 and k == 24) else 8\n"
    "        gx, gy = np.meshgrid(np.arange(0, w, st), np.arange(0, h, st), indexing='ij')\n"
    "        P = np.stack([gx.ravel(), gy.ravel(), np.ones(gx.size)]).astype(f32)\n"
    "    else:\n"
    "        P = np.stack([xs, ys, np.ones_like(xs)])\n"
    "    r = (np.array(R, dtype=f32) @ np.linalg.inv(K).astype(f32)) @ P\n"
    "    if tt == 0:\n"
    "        u = f32(300) * np.arctan2(r[0], r[2])\n"
    "        v = f32(300) * (f32(math.pi) - np.arccos(r[1] / np.linalg.norm(r, axis=0)))\n"
    "    else:\n"
    "        u, v = f32(300) * r[0] / r[2], f32(300) * r[1] / r[2]\n"
    "    pu.append(u.astype(f32)); pv.append(v.astype(f32))\n"
    "if tt == 1:\n"
    "    au = np.concatenate([pu[i] for i in (3, 4, 5)]); av = np.concatenate([pv[i] for i in (1, 4, 7)])\n"
    "else:\n"
    "    au = np.concatenate(pu); av = np.concatenate(pv)\n"
    "umin, umax, vmin, vmax = au.min(), au.max(), av.min(), av.max()\n"
    "du = f32(umax - umin)\n"
    "if full:\n"
    "    vmax, vmin = umax, f32(0)\n"
    "    pw = math.floor(du); pw += pw & 1; ph = pw // 2\n"
    "else:\n"
    "    dv = f32(vmax - vmin)\n"
    "    if du >= 1884:\n"
    "        pw = math.floor(du); pw += pw & 1\n"
    "    else:\n"
    "        pw = int(du + f32(2)) & ~1\n"
    "    ph = int(dv + f32(2)) & ~1\n"
    "A, B = int((pw // 2) * f32(0.98)), int((pw // 2) * f32(1.02))\n"
    "C, E = int((ph // 2) * f32(0.98)), int((ph // 2) * f32(1.02))\n"
    "out = [float(umin), float(umax), float(vmin), float(vmax), pw, ph]\n"
    "for i in range(N):\n"
    "    x0, x1 = max(umin, pu[i].min()), min(umax, pu[i].max())\n"
    "    y0, y1 = max(vmin, pv[i].min()), min(vmax, pv[i].max())\n"
    "    if full:\n"
    "        if mode == 18 and i < 5: y1 = f32((f32(3) * y1 + vmax) * f32(0.25))\n"
    "        left, top = math.floor(f32(x0 - umin)), math.floor(f32(y0 - vmin))\n"
    "    else:\n"
    "        left = math.floor(f32(x0 - umin)) if du >= 1884 else math.ceil(f32(x0 - umin))\n"
    "        top = math.ceil(f32(y0 - vmin))\n"
    "    right, bottom = math.floor(f32(x1 - umin)), math.floor(f32(y1 - vmin))\n"
    "    x, y, bw, bh = left, top, right - left, bottom - top\n"
    "    t5, t9 = a['trim5'], a['trim9']\n"
    "    if N == 5 and t5 > 0.01:\n"
    "        t = f32(t5)\n"
    "        if i == 0: bw = int((f32(1) - t) * f32(bw))\n"
    "        elif i == 2: s = int(t * f32(bw)); x += s; bw -= 2 * s\n"
    "        elif i == 4: s = int(t * f32(bw)); x += s; bw -= s\n"
    "    elif N == 9 and t9 > 0.01:\n"
    "        t = f32(t9)\n"
    "        if i <= 2:\n"
    "            bh = int((f32(1) - t) * f32(bh))\n"
    "            if y + bh > C: bh = C - y\n"
    "        elif i >= 6:\n"
    "            s = int(t * f32(bh)); y += s; bh -= s\n"
    "            if y < E: bh = y + bh - E; y = E\n"
    "        if i in (0, 5, 6) and x + bw > A: bw = A - x\n"
    "        elif i in (2, 3, 8) and x < B: bw = bw + x - B; x = B\n"
    "    elif i <= 4 and mode == 18:\n"
    "        s = int(f32(0.25) * f32(bh)); y += s; bh -= s\n"
    "    ex, ey, ew, eh = (x + 1) & ~1, (y + 1) & ~1, (bw - (x & 1)) & ~1, (bh - (y & 1)) & ~1\n"
    "    # Boxes are kept inside the panorama.\n"
    "    ex, ey = max(0, min(ex, pw)), max(0, min(ey, ph))\n"
    "    ew, eh = max(0, min(ew, pw - ex)) & ~1, max(0, min(eh, ph - ey)) & ~1\n"
    "    sc = f32(a['scale'])\n"
    "    sw = (int(np.rint(f32(ew) * sc)) + 1) & ~1; sh = (int(np.rint(f32(eh) * sc)) + 1) & ~1\n"
    "    out += [ex, ey, ew, eh, sw, sh]\n"
    "np.array(out, dtype=np.float64).tofile(d + '/want.f64')\n";

}  // namespace

// Upright and square frames take the angle across their width from the
// focal length; the automatic scale gives full-sphere layouts the width of a
// whole turn at frame resolution, in multiples of 64 over a 1884-pixel plane.
TEST(ElasticCoreLayout, UprightFramesAndTheAutomaticScale) {
  struct ScaleCase {
    int mode, w, h;
    float fov;
    bool automatic;
    float scale;
  };
  const ScaleCase scales[] = {
      {1026, 1920, 1080, 67.3f, true, 5.435244f}, {1018, 320, 180, 67.3f, true, 1.f},
      {1025, 1920, 1080, 10.f, true, 20.f},       {18, 1080, 1920, 67.3f, true, 5.027601f},
      {18, 1080, 1920, 50.f, true, 7.031847f},    {1207, 1920, 1080, 67.3f, true, 3.f},
      {9, 1920, 1080, 67.3f, true, 3.f},          {1026, 1920, 1080, 67.3f, false, 3.f},
  };
  for (const ScaleCase& c : scales) {
    ElasticBlenderCPU core(static_cast<InputMode>(c.mode), c.w, c.h, 3.0f);
    core.auto_scale_ = c.automatic;
    ASSERT_EQ(core.SetTVKFov(c.fov, false).code_, vxc::kOk) << c.mode;
    EXPECT_NEAR(core.output_scale_, c.scale, 1e-4) << c.mode << " " << c.w << "x" << c.h << " " << c.fov;
  }

  // 1080 x 1920 at 67.3 degrees across the height: 41.055 degrees across.
  const double across = 41.055023, step = 0.65 * across;
  struct UprightCase {
    int mode, w, h;
    std::vector<std::pair<double, double>> angles;  // pitch, yaw
  };
  std::vector<UprightCase> cases = {
      {7, 1080, 1920, {}},
      {9, 1080, 1920, {{25, -step}, {25, 0}, {25, step}, {0, step}, {0, 0}, {0, -step}, {-25, -step}, {-25, 0}, {-25, step}}},
      {5, 1000, 1000, {{0, -78}, {0, -39}, {0, 0}, {0, 39}, {0, 78}}},
  };
  for (int i = -3; i <= 3; ++i) cases[0].angles.push_back({0, i * step});
  for (const UprightCase& c : cases) {
    ElasticBlenderCPU core(static_cast<InputMode>(c.mode), c.w, c.h, 3.0f);
    ASSERT_EQ(core.SetTVKFov(c.w == c.h ? 60.f : 67.3f, false).code_, vxc::kOk) << c.mode;
    ASSERT_EQ(core.rotations_.size(), c.angles.size()) << c.mode;
    for (size_t i = 0; i < c.angles.size(); ++i) {
      cv::Matx33d got;
      core.rotations_[i].convertTo(got, CV_64F);
      EXPECT_LT(cv::norm(got - LayoutRotation(c.angles[i].first, c.angles[i].second), cv::NORM_INF), 2e-5)
          << c.mode << " slot " << i;
    }
    if (c.mode == 9) EXPECT_NEAR(core.trim_ratio_9_, 0.55 - 25 / 67.3, 1e-5);
  }

  // The camera of an odd frame size, the lens distortion cleared, one focal
  // length kept of however many there were; an unsupported frame count keeps
  // all of that but leaves the rotations alone.
  ElasticBlenderCPU odd(static_cast<InputMode>(7), 1921, 1081, 3.0f);
  odd.focals_ = {1.f, 2.f, 3.f};
  ASSERT_EQ(odd.SetTVKFov(67.3f, true).code_, vxc::kOk);
  ASSERT_EQ(odd.focals_.size(), 1u);
  EXPECT_NEAR(odd.focals_[0], 960 / std::tan(33.65 * CV_PI / 180), 1e-2);
  EXPECT_EQ(odd.ppx_, 960.f);
  EXPECT_EQ(odd.ppy_, 540.f);
  EXPECT_EQ(cv::countNonZero(odd.dist_coeffs_ != 0), 0) << odd.dist_coeffs_;
  EXPECT_TRUE(odd.fixed_angles_.load());
  ElasticBlenderCPU none(static_cast<InputMode>(6), 1280, 720, 3.0f);
  none.rotations_ = {cv::Mat::eye(3, 3, CV_32F)};
  crv::testing::LogCapture log;
  const vxc::aError e = none.SetTVKFov(67.3f, true);
  EXPECT_EQ(e.code_, vxc::kUnsupport);
  EXPECT_EQ(e.message_, "unsupported images number!");
  EXPECT_TRUE(LogLineWith(log.Text(), 'E', {"unsupported images number!"})) << log.Text();
  EXPECT_TRUE(none.fixed_angles_.load());
  ASSERT_EQ(none.focals_.size(), 1u);
  EXPECT_NEAR(none.focals_[0], 640 / std::tan(33.65 * CV_PI / 180), 1e-2);
  EXPECT_EQ(none.ppx_, 640.f);
  EXPECT_EQ(none.ppy_, 360.f);
  EXPECT_EQ(cv::countNonZero(none.dist_coeffs_ != 0), 0);
  ASSERT_EQ(none.rotations_.size(), 1u);
}

TEST(ElasticCoreRange, FrameBoxesFollowTheProjectedBordersTrimsAndEvenAlignment) {
  struct RangeCase {
    const char* name;
    int mode;
    float fov;
    bool fixed;
    int transform;
    float scale;
    float trim = -1.f;  // a trim ratio put in place of the layout's, when not negative
    double crowd = 0;   // nine frames: a grid this many degrees apart in place of the layout's
    double turn = 0;    // seven frames closing the whole turn, each this many degrees more tilted
  };
  const RangeCase cases[] = {
      {"seven gimbal positions", 1207, 67.3f, false, 0, 3.0f},
      // A lens wide enough for the seven to close the whole turn.
      // (Four tilt steps, so that the range's height has an integer part of
      // either parity.)
      {"seven closing the turn", 1207, 100.f, false, 0, 1.0f, -1.f, 0, 1.7},
      {"seven closing the turn, a steeper row", 1207, 100.f, false, 0, 1.0f, -1.f, 0, 1.75},
      {"seven closing the turn, steeper still", 1207, 100.f, false, 0, 1.0f, -1.f, 0, 1.8},
      {"seven closing the turn, steepest", 1207, 100.f, false, 0, 1.0f, -1.f, 0, 1.85},
      // A scale whose products round up as well as down.
      {"seven at a scale of 1.3", 1207, 67.3f, false, 0, 1.3f},
      {"five fixed angles of a wide lens", 5, 90.f, true, 0, 1.5f},
      {"five, a ratio of exactly 0.01 trims nothing", 5, 90.f, true, 0, 1.5f, 0.01f},
      {"nine in a grid", 9, 80.f, false, 0, 1.25f},
      {"nine in a grid at a scale of 1.3", 9, 80.f, false, 0, 1.3f},
      {"nine in a grid at a scale of 1.7", 9, 80.f, false, 0, 1.7f},
      {"nine, a ratio of exactly 0.01 trims nothing", 9, 80.f, false, 0, 1.25f, 0.01f},
      // Frames that reach past the middle of the panorama from either side
      // and either end: each column and row of the grid is cut at its limit.
      {"nine crowded towards the middle", 9, 80.f, false, 0, 1.25f, -1.f, 15.0},
      // The grid turned over: each column and row lies wholly on the far
      // side of its limit, so its cut leaves nothing of the box.
      {"nine turned over", 9, 80.f, false, 0, 1.25f, -1.f, -50.0},
      {"nine with the rows turned over", 9, 80.f, false, 0, 1.25f, -1.f, 50.0},
      {"nine in a grid on the plane", 9, 60.f, false, 1, 1.0f},
      {"eighteen", 18, 67.3f, false, 0, 1.0f},
      {"eighteen, second layout", 1018, 67.3f, false, 0, 1.0f},
      // (26 frames are left out: frames at yaw 180 put border pixels on the
      // seam itself, where the sign of a ray's tiny sideways part, and so the
      // side of the panorama it lands on, depends on the last bit.)
      {"twenty-five", 1025, 67.3f, false, 0, 1.0f},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ElasticBlenderCPU core(static_cast<InputMode>(c.mode), kW, kH, c.scale);
    core.pitch_offset_ = 10.f;
    core.transform_type_ = static_cast<vxc::elasticflow::TransformType>(c.transform);
    ASSERT_EQ(core.SetTVKFov(c.fov, c.fixed).code_, vxc::kOk);
    ASSERT_EQ(core.Init().code_, vxc::kOk);
    if (c.mode == 5) ASSERT_GT(core.trim_ratio_5_, 0.01f);
    if (c.mode == 9 && c.transform == 0) ASSERT_GT(core.trim_ratio_9_, 0.01f);
    if (c.trim >= 0.f) core.trim_ratio_5_ = core.trim_ratio_9_ = c.trim;
    if (c.crowd != 0) {
      // The serpentine grid 0 1 2 / 5 4 3 / 6 7 8.
      const int column[9] = {-1, 0, 1, 1, 0, -1, -1, 0, 1};
      // (Each frame a little more tilted than the one before: no two tops
      // or bottoms tie.)
      for (int i = 0; i < 9; ++i)
        cv::Mat(LayoutRotation(c.crowd * (i / 3 - 1) + 0.37 * i, c.crowd * column[i]))
            .convertTo(core.rotations_[i], core.rotations_[i].type());
    }
    if (c.turn > 0)  // 50 degrees apart from -150 to 150, each tilted a little more (no two tops tie)
      for (int i = 0; i < 7; ++i)
        cv::Mat(LayoutRotation(3.0 + c.turn * i, -150.0 + 50.0 * i)).convertTo(core.rotations_[i], core.rotations_[i].type());
    float u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    std::vector<cv::Rect> rois;
    std::vector<cv::Size> sizes;
    std::vector<float> us, vs;
    core.CalcPanoRange(kW, kH, u0, u1, v0, v1, rois, sizes, us, vs);
    if (core.num_images_ < 18) EXPECT_EQ(u1 - u0 >= 1884.f, c.turn > 0) << u1 - u0;
    flowtest::ScratchDir dir;
    {
      std::ofstream f(dir.file("oracle.py"));
      f << kRangeOracle;
    }
    std::ostringstream args;
    args.precision(9);
    args << "{\"w\": " << kW << ", \"h\": " << kH << ", \"N\": " << core.num_images_ << ", \"type\": " << c.transform
         << ", \"mode\": " << c.mode << ", \"scale\": " << c.scale << ", \"trim5\": " << core.trim_ratio_5_ << ", \"trim9\": " << core.trim_ratio_9_
         << ", \"K\": " << JsonRows(core.k_mats_[0]) << ", \"R\": [";
    for (int i = 0; i < core.num_images_; ++i) args << (i ? "," : "") << JsonRows(core.rotations_[i]);
    args << "]}";
    ASSERT_TRUE(flowtest::RunOracle(dir.file("oracle.py"), dir, args.str()));
    const std::vector<double> want = flowtest::ReadDoubles(dir.file("want.f64"));
    ASSERT_EQ(want.size(), 6u + 6u * core.num_images_);
    EXPECT_NEAR(u0, want[0], 1e-3);
    EXPECT_NEAR(u1, want[1], 1e-3);
    EXPECT_NEAR(v0, want[2], 1e-3);
    EXPECT_NEAR(v1, want[3], 1e-3);
    EXPECT_EQ(core.pano_w_, want[4]);
    EXPECT_EQ(core.pano_h_, want[5]);
    EXPECT_EQ(us.size(), static_cast<size_t>(core.pano_w_));
    EXPECT_EQ(vs.size(), static_cast<size_t>(core.pano_h_));
    for (int i = 0; i < core.num_images_; ++i) {
      const double* b = &want[6 + 6 * i];
      EXPECT_EQ(rois[i], cv::Rect(static_cast<int>(b[0]), static_cast<int>(b[1]), static_cast<int>(b[2]),
                                  static_cast<int>(b[3])))
          << "frame " << i;
      EXPECT_EQ(sizes[i], cv::Size(static_cast<int>(b[4]), static_cast<int>(b[5]))) << "frame " << i;
    }
    // Plane coordinates of the first, a middle and the last column and row:
    // a full sphere spreads both evenly over [u min, u max - 1] and
    // [0, u max - 1], a full turn spreads the columns and steps the rows by
    // one unit, anything else steps both by one unit from the range's start.
    ASSERT_GT(core.pano_w_, 2);
    ASSERT_GT(core.pano_h_, 2);
    const int n = core.num_images_;
    const bool sphere = n == 18 || n == 25 || n == 26;
    const double du = static_cast<double>(u1) - u0;
    for (int col : {0, core.pano_w_ / 2, core.pano_w_ - 1}) {
      const double u = (sphere || du >= 1884.0) ? u0 + col * (du - 1.0) / (core.pano_w_ - 1) : u0 + col;
      EXPECT_NEAR(us[col], u, 2e-3) << "column " << col;
    }
    for (int row : {0, core.pano_h_ / 2, core.pano_h_ - 1}) {
      const double v = sphere ? row * (u1 - 1.0) / (core.pano_h_ - 1) : v0 + row;
      EXPECT_NEAR(vs[row], v, 2e-3) << "row " << row;
    }
  }
}

// Projections that leave nothing to measure the range by: the plane
// projection collects only the middle row and column of the nine-frame
// grid, so seven frames give no points, and an unknown projection projects
// nothing. The range, the panorama size and the coordinates stay unwritten;
// the box and size lists only take one zero entry per frame.
namespace {

// A core of the sweep, set up to the point where the global maps are made.
std::unique_ptr<ElasticBlenderCPU> GlobalMapCore(int mode, float scale, vxc::ePixelFormat format = vxc::BGR24,
                                                 cv::Size frame = cv::Size(kW, kH), float fov = kFov) {
  auto core = std::make_unique<ElasticBlenderCPU>(static_cast<InputMode>(mode), frame.width, frame.height, scale);
  core->SetPixelFormat(format);
  core->SetTVKFov(fov, false);
  if (core->Init().code_ != vxc::kOk) return nullptr;
  return core;
}

}  // namespace

// The size limit of the maps: at most 10000 output pixels a side, a product
// of exactly 10000 included, and full-sphere layouts exempt. A refused run
// builds nothing.
TEST(ElasticCoreGlobalMaps, TheOutputSizeLimitIsTenThousandPixelsASideExceptForTheSphere) {
  // The sweep is wider than high; the grid of upright frames of 40 degrees
  // higher than wide (about 90 by 63 degrees).
  struct LimitCase {
    int mode;
    cv::Size frame;
    float fov;
  };
  for (const LimitCase& c : {LimitCase{1207, cv::Size(kW, kH), kFov}, LimitCase{9, cv::Size(kH, kW), 40.f}}) {
    const int mode = c.mode;
    const cv::Size frame = c.frame;
    SCOPED_TRACE(mode);
    auto probe = GlobalMapCore(mode, 3.f, vxc::BGR24, frame, c.fov);
    ASSERT_TRUE(probe);
    ASSERT_EQ(probe->ComputeGlobalMap().code_, vxc::kOk);
    EXPECT_EQ(probe->pano_w_ > probe->pano_h_, mode == 1207) << probe->pano_w_ << " x " << probe->pano_h_;
    const int side = std::max(probe->pano_w_, probe->pano_h_);
    ASSERT_GT(side, 0);
    // The scale whose single-precision product with the longer side is 10000.
    float exact = 10000.f / static_cast<float>(side);
    for (int k = 0; k < 8 && static_cast<float>(side) * exact != 10000.f; ++k)
      exact = std::nextafter(exact, static_cast<float>(side) * exact < 10000.f ? 100.f : 0.f);
    ASSERT_EQ(static_cast<float>(side) * exact, 10000.f);
    float over = std::nextafter(exact, 100.f);
    while (static_cast<float>(side) * over <= 10000.f) over = std::nextafter(over, 100.f);

    auto at_limit = GlobalMapCore(mode, 3.f, vxc::BGR24, frame, c.fov);
    ASSERT_TRUE(at_limit);
    at_limit->output_scale_ = exact;
    EXPECT_EQ(at_limit->ComputeGlobalMap().code_, vxc::kOk);
    EXPECT_TRUE(at_limit->global_map_ready_);

    auto past = GlobalMapCore(mode, 3.f, vxc::BGR24, frame, c.fov);
    ASSERT_TRUE(past);
    past->output_scale_ = over;
    const vxc::aError e = past->ComputeGlobalMap();
    EXPECT_EQ(e.code_, -4);
    EXPECT_EQ(e.message_, "fov too big, out of memory!");
    EXPECT_EQ(e.module_, "vxc");
    EXPECT_FALSE(past->global_map_ready_);
    EXPECT_TRUE(past->pano_mask_.empty() && past->pano_image_.empty() && past->pan_angle_map_.empty());
    EXPECT_TRUE(past->global_maps_x_[0].empty() && past->global_masks_[0].empty());
    // The frame boxes of the refused run are already there.
    EXPECT_EQ(past->pano_w_, probe->pano_w_);
    EXPECT_EQ(past->pano_rois_, probe->pano_rois_);
  }

  ElasticBlenderCPU sphere(static_cast<InputMode>(18), 320, 180, 3.f);
  sphere.SetTVKFov(kFov, false);
  ASSERT_EQ(sphere.Init().code_, vxc::kOk);
  sphere.output_scale_ = 50.f;
  // A sphere map of another size is made again at the panorama's size; one
  // of that size is kept.
  sphere.sphere_map_ = cv::Mat(5, 5, CV_32FC3, cv::Scalar::all(0));
  ASSERT_EQ(sphere.ComputeGlobalMap().code_, vxc::kOk);
  EXPECT_GT(sphere.pano_w_ * sphere.output_scale_, 10000.f);
  EXPECT_TRUE(sphere.global_map_ready_);
  ASSERT_EQ(sphere.sphere_map_.size(), cv::Size(sphere.pano_w_, sphere.pano_h_));
  ASSERT_EQ(sphere.sphere_map_.type(), CV_32FC3);
  const cv::Vec3f last = sphere.sphere_map_.at<cv::Vec3f>(sphere.pano_h_ - 1, 0);
  EXPECT_NEAR(last[2], -1.f, 1e-5) << "the last row looks straight down";
  const uchar* kept = sphere.sphere_map_.data;
  ASSERT_EQ(sphere.ComputeGlobalMap().code_, vxc::kOk);
  EXPECT_EQ(sphere.sphere_map_.data, kept);
  // One of the panorama's size but of another type is made again too.
  sphere.sphere_map_ = cv::Mat(sphere.pano_h_, sphere.pano_w_, CV_8UC3, cv::Scalar::all(0));
  ASSERT_EQ(sphere.ComputeGlobalMap().code_, vxc::kOk);
  EXPECT_EQ(sphere.sphere_map_.type(), CV_32FC3);
  EXPECT_NEAR(sphere.sphere_map_.at<cv::Vec3f>(0, 0)[2], 1.f, 1e-5);
}

// What one run makes: per frame a map pair and a 0/1 mask of its box, zero
// panorama buffers, and for NV12 frames masks that OpenCV's half-size
// bilinear shrink and nearest-neighbour growth give, so every 2 x 2 block
// from the box origin holds one value. A second run after new rotations
// replaces every frame's maps and zeroes the buffers again.
TEST(ElasticCoreGlobalMaps, EachFrameGetsItsBoxMapsAndMaskAndASecondRunReplacesThem) {
  auto bgr = GlobalMapCore(1207, 3.f);
  auto nv12 = GlobalMapCore(1207, 3.f, vxc::NV12);
  ASSERT_TRUE(bgr && nv12);
  ASSERT_EQ(bgr->ComputeGlobalMap().code_, vxc::kOk);
  ASSERT_EQ(nv12->ComputeGlobalMap().code_, vxc::kOk);
  ASSERT_EQ(bgr->global_masks_.size(), 7u);
  EXPECT_EQ(bgr->pano_image_.type(), CV_8UC3);
  EXPECT_EQ(bgr->pano_image_.size(), cv::Size(bgr->pano_w_, bgr->pano_h_));
  EXPECT_EQ(cv::countNonZero(bgr->pano_image_.reshape(1)), 0);
  EXPECT_EQ(bgr->pano_mask_.size(), cv::Size(bgr->pano_w_, bgr->pano_h_));
  EXPECT_EQ(cv::countNonZero(bgr->pano_mask_), 0);
  EXPECT_TRUE(bgr->sphere_map_.empty()) << "seven frames have no sphere map";
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const cv::Size box = bgr->pano_rois_[i].size();
    ASSERT_EQ(bgr->global_maps_x_[i].size(), box);
    ASSERT_EQ(bgr->global_maps_y_[i].size(), box);
    EXPECT_EQ(bgr->global_maps_x_[i].type(), CV_32FC1);
    ASSERT_EQ(bgr->global_masks_[i].size(), box);
    ASSERT_EQ(bgr->global_masks_[i].type(), CV_8UC1);
    double lo = 0, hi = 0;
    cv::minMaxLoc(bgr->global_masks_[i], &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 1);
    // Where the frame covers its box, the maps point inside the frame.
    cv::Mat inside = (bgr->global_maps_x_[i] >= -1) & (bgr->global_maps_x_[i] <= kW) &
                     (bgr->global_maps_y_[i] >= -1) & (bgr->global_maps_y_[i] <= kH);
    EXPECT_EQ(cv::countNonZero(bgr->global_masks_[i] & ~inside), 0);
    cv::Mat half, want;
    cv::resize(bgr->global_masks_[i], half, cv::Size(box.width / 2, box.height / 2), 0, 0, cv::INTER_LINEAR);
    cv::resize(half, want, box, 0, 0, cv::INTER_NEAREST);
    ASSERT_EQ(nv12->global_masks_[i].size(), box);
    EXPECT_EQ(cv::countNonZero(nv12->global_masks_[i] != want), 0);
    for (int y = 0; y + 1 < box.height; y += 2)
      for (int x = 0; x + 1 < box.width; x += 2) {
        const uchar v = nv12->global_masks_[i].at<uchar>(y, x);
        ASSERT_TRUE(nv12->global_masks_[i].at<uchar>(y, x + 1) == v && nv12->global_masks_[i].at<uchar>(y + 1, x) == v &&
                    nv12->global_masks_[i].at<uchar>(y + 1, x + 1) == v)
            << x << "," << y;
      }
  }

  std::vector<cv::Mat> before;
  for (const cv::Mat& m : bgr->global_maps_x_) before.push_back(m.clone());
  bgr->pano_image_.setTo(cv::Scalar::all(7));
  bgr->pano_mask_.setTo(1);
  bgr->pitch_offset_ = 6.f;
  ASSERT_EQ(bgr->SetTVKFov(kFov, false).code_, vxc::kOk);
  ASSERT_EQ(bgr->ComputeGlobalMap().code_, vxc::kOk);
  EXPECT_EQ(cv::countNonZero(bgr->pano_image_.reshape(1)), 0);
  EXPECT_EQ(cv::countNonZero(bgr->pano_mask_), 0);
  for (int i = 0; i < 7; ++i) {
    ASSERT_EQ(bgr->global_maps_x_[i].size(), bgr->pano_rois_[i].size()) << i;
    const bool same = before[i].size() == bgr->global_maps_x_[i].size() &&
                      cv::norm(before[i], bgr->global_maps_x_[i], cv::NORM_INF) < 1e-3;
    EXPECT_FALSE(same) << "frame " << i << " kept the maps of the first rotations";
  }
}

// Pan and tilt of the sweep's plane: -180 at the sphere's left end, 0.0946
// at u = 0, 180 at its right end; 90 at v = 0, 0 half way, -90 at the
// bottom. Other modes and projections make no angle maps.
TEST(ElasticCoreGlobalMaps, TheSweepsAngleMapsFollowThePlaneCoordinates) {
  const float us[3] = {-942.47f, 0.f, 941.48f}, vs[3] = {0.f, 470.74f, 941.48f};
  cv::Mat map_u(3, 3, CV_32FC1), map_v(3, 3, CV_32FC1);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      map_u.at<float>(r, c) = us[c];
      map_v.at<float>(r, c) = vs[r];
    }
  ElasticBlenderCPU core(static_cast<InputMode>(1207), kW, kH, 3.f);
  core.pano_w_ = 3;
  core.pano_h_ = 3;
  core.StoreSweepAngleMaps(map_u, map_v);
  ASSERT_EQ(core.pan_angle_map_.size(), cv::Size(3, 3));
  ASSERT_EQ(core.tilt_angle_map_.size(), cv::Size(3, 3));
  const float pans[3] = {-180.f, 0.0946f, 180.f}, tilts[3] = {90.f, 0.f, -90.f};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(core.pan_angle_map_.at<float>(r, c), pans[c], 1e-3) << r << "," << c;
      EXPECT_NEAR(core.tilt_angle_map_.at<float>(r, c), tilts[r], 1e-3) << r << "," << c;
    }

  for (const auto& [mode, transform] : {std::pair<int, int>{7, 0}, {1207, 2}}) {
    ElasticBlenderCPU other(static_cast<InputMode>(mode), kW, kH, 3.f);
    other.transform_type_ = static_cast<vxc::elasticflow::TransformType>(transform);
    other.SetTVKFov(kFov, false);
    ASSERT_EQ(other.Init().code_, vxc::kOk);
    ASSERT_EQ(other.ComputeGlobalMap().code_, vxc::kOk) << mode << " " << transform;
    EXPECT_TRUE(other.pan_angle_map_.empty() && other.tilt_angle_map_.empty()) << mode << " " << transform;
  }
}

// The sphere map's unit rays: the pole (0, 0, 1) on the first row and
// (0, 0, -1) on the last, the angle round the axis falling from 2 pi.
TEST(ElasticCoreGlobalMaps, SphereMapRaysRunFromPoleToPole) {
  for (const cv::Size size : {cv::Size(4, 2), cv::Size(8, 5)}) {
    ElasticBlenderCPU core(static_cast<InputMode>(18), kW, kH, 3.f);
    cv::Mat sphere(size, CV_32FC3, cv::Scalar::all(9));
    core.GetSphereMap(sphere);
    for (int r = 0; r < size.height; ++r)
      for (int c = 0; c < size.width; ++c) {
        const double th = r * CV_PI / (size.height - 1), ph = 2 * CV_PI - c * 2 * CV_PI / size.width;
        const cv::Vec3f v = sphere.at<cv::Vec3f>(r, c);
        EXPECT_NEAR(v[0], std::sin(th) * std::cos(ph), 1e-5) << size << " " << r << "," << c;
        EXPECT_NEAR(v[1], std::sin(th) * std::sin(ph), 1e-5) << size << " " << r << "," << c;
        EXPECT_NEAR(v[2], std::cos(th), 1e-5) << size << " " << r << "," << c;
      }
  }
}

TEST(ElasticCoreRange, NoProjectedPointsLeaveTheRangeUnwritten) {
  const struct {
    const char* name;
    int mode, transform;
  } cases[] = {{"plane, seven frames", 1207, 1},
               {"Panini, five frames", 5, 3},
               {"omnidirectional, seven frames", 1207, 4},
               {"unknown projection", 1207, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ElasticBlenderCPU core(static_cast<InputMode>(c.mode), kW, kH, 1.0f);
    ASSERT_EQ(core.SetTVKFov(67.3f, false).code_, vxc::kOk);
    ASSERT_EQ(core.Init().code_, vxc::kOk);
    core.transform_type_ = static_cast<vxc::elasticflow::TransformType>(c.transform);
    core.pano_w_ = 321;
    core.pano_h_ = 123;
    float u0 = 11, u1 = 12, v0 = 13, v1 = 14;
    std::vector<cv::Rect> rois;
    std::vector<cv::Size> sizes;
    std::vector<float> us, vs;
    crv::testing::LogCapture log;
    core.CalcPanoRange(kW, kH, u0, u1, v0, v1, rois, sizes, us, vs);
    EXPECT_TRUE(log.ContainsError("u_box_maped_all is empty!")) << log.Text();
    EXPECT_FALSE(log.Contains("v_box_maped_all is empty!"));
    EXPECT_EQ(u0, 11.f);
    EXPECT_EQ(u1, 12.f);
    EXPECT_EQ(v0, 13.f);
    EXPECT_EQ(v1, 14.f);
    EXPECT_EQ(core.pano_w_, 321);
    EXPECT_EQ(core.pano_h_, 123);
    EXPECT_TRUE(us.empty());
    EXPECT_TRUE(vs.empty());
    ASSERT_EQ(rois.size(), static_cast<size_t>(core.num_images_));
    ASSERT_EQ(sizes.size(), static_cast<size_t>(core.num_images_));
    for (int i = 0; i < core.num_images_; ++i) {
      EXPECT_EQ(rois[i], cv::Rect()) << i;
      EXPECT_EQ(sizes[i], cv::Size()) << i;
    }
  }
}

// Without a field of view the point mapping takes the core's own camera
// matrix, which for the editor's frames is the one the field of view gives;
// without angle maps of its own it needs both maps as matrices and keeps
// neither when one is missing.
TEST(ElasticCore, PointMappingTakesTheCoresCameraWithoutAFieldOfView) {
  cv::Mat pan(91, 181, CV_32FC1), tilt(91, 181, CV_32FC1);
  for (int r = 0; r < pan.rows; ++r)
    for (int c = 0; c < pan.cols; ++c) {
      pan.at<float>(r, c) = -180.f + 2.f * c;
      tilt.at<float>(r, c) = 90.f - 2.f * r;
    }
  {
    ElasticBlenderCPU core(static_cast<InputMode>(1207), kW, kH, 3.0f);
    ASSERT_EQ(core.SetTVKFov(kFov, false).code_, vxc::kOk);
    std::vector<cv::Point> pts{{10, 10}};
    EXPECT_TRUE(core.ImgPoints2PanoPoints(pts, 0, 0, 0, 0, cv::noArray(), cv::noArray()).empty());
    EXPECT_TRUE(core.ImgPoints2PanoPoints(pts, 0, 0, 0, kFov, pan, cv::noArray()).empty());
    EXPECT_TRUE(core.pan_angle_map_.empty());
    EXPECT_TRUE(core.ImgPoints2PanoPoints(pts, 0, 0, 0, kFov, cv::noArray(), tilt).empty());
    EXPECT_TRUE(core.tilt_angle_map_.empty());
    // Maps but no camera matrix yet: nothing to map with.
    EXPECT_TRUE(core.ImgPoints2PanoPoints(pts, 0, 0, 0, 0, pan, tilt).empty());
  }
  std::vector<cv::Point> pts{{0, 0}, {kW / 2, kH / 2}, {kW - 1, kH - 1}, {100, 400}, {900, 30}};
  ElasticBlenderCPU given(static_cast<InputMode>(1207), kW, kH, 3.0f), own(static_cast<InputMode>(1207), kW, kH, 3.0f);
  for (ElasticBlenderCPU* core : {&given, &own}) {
    ASSERT_EQ(core->SetTVKFov(kFov, false).code_, vxc::kOk);
    ASSERT_EQ(core->Init().code_, vxc::kOk);
  }
  const std::vector<cv::Point> a = given.ImgPoints2PanoPoints(pts, 20.f, -5.f, 0.f, kFov, pan, tilt);
  const std::vector<cv::Point> b = own.ImgPoints2PanoPoints(pts, 20.f, -5.f, 0.f, 0.f, pan, tilt);
  ASSERT_EQ(a.size(), pts.size());
  EXPECT_EQ(a, b);
}

// Frames collected one by one for the refinement may come as NV12 (one and
// a half times the frame's rows) or with the frame's own rows; others are
// refused as a wrong size.
TEST(ElasticCore, IncrementalRefinementTakesNv12FramesOfOneAndAHalfTimesTheRows) {
  struct Case {
    const char* name;
    vxc::ePixelFormat format;
    int rows;
    vxc::errCode code;
  };
  const Case cases[] = {
      {"NV12 of 3h/2 rows", vxc::NV12, kH * 3 / 2, vxc::kEagain},
      {"NV12 of h rows", vxc::NV12, kH, vxc::kEagain},
      {"NV12 of 2h rows", vxc::NV12, kH * 2, vxc::kException},
      {"BGR of 3h/2 rows", vxc::BGR24, kH * 3 / 2, vxc::kException},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElasticBlenderCPU core(static_cast<InputMode>(1207), kW, kH, 3.0f);
    core.SetPixelFormat(c.format);
    ASSERT_EQ(core.SetTVKFov(kFov, false).code_, vxc::kOk);
    ASSERT_EQ(core.Init().code_, vxc::kOk);
    cv::Mat frame(c.rows, kW, c.format == vxc::NV12 ? CV_8UC1 : CV_8UC3);
    cv::randu(frame, 0, 255);
    const vxc::aError e = core.Feed4RefineRotationPro(frame, 0.5f, false);
    EXPECT_EQ(e.code_, c.code) << e.toString();
    if (c.code == vxc::kException) EXPECT_EQ(e.message_, "Image size error!");
  }
}

// The refinement counts its frames in the counter frame feeding shares: a
// counter already at the frame count goes past it and is refused. In raw
// mode nothing is counted, so every call finishes at once with the
// estimator's current rotations, until then the starting ones.
TEST(ElasticCore, IncrementalRefinementCountsInTheSharedFrameCounter) {
  cv::Mat frame(kH, kW, CV_8UC3);
  cv::randu(frame, 0, 255);
  {
    ElasticBlenderCPU core(static_cast<InputMode>(1207), kW, kH, 3.0f);
    ASSERT_EQ(core.SetTVKFov(kFov, false).code_, vxc::kOk);
    ASSERT_EQ(core.Init().code_, vxc::kOk);
    core.feed_count_ = core.num_images_;
    const vxc::aError e = core.Feed4RefineRotationPro(frame, 0.5f, false);
    EXPECT_EQ(e.code_, vxc::kException) << e.toString();
    EXPECT_EQ(e.message_, "inputted images number for refine rotation error");
    EXPECT_EQ(core.feed_count_, core.num_images_ + 1);
  }
  {
    ElasticBlenderCPU core(static_cast<InputMode>(1207), kW, kH, 3.0f);
    ASSERT_EQ(core.SetTVKFov(kFov, false).code_, vxc::kOk);
    ASSERT_EQ(core.Init().code_, vxc::kOk);
    core.raw_input_ = true;
    const std::vector<cv::Mat> start = core.rotations_;
    core.global_map_ready_ = false;
    const vxc::aError e = core.Feed4RefineRotationPro(frame, 0.5f, false);
    EXPECT_EQ(e.code_, vxc::kOk) << e.toString();
    EXPECT_EQ(core.feed_count_, 0);
    EXPECT_TRUE(core.global_map_ready_);
    ASSERT_EQ(core.rotations_.size(), start.size());
    for (size_t k = 0; k < start.size(); ++k) EXPECT_EQ(cv::norm(core.rotations_[k], start[k], cv::NORM_INF), 0.0) << k;
  }
  // The estimator made at the first frame filters its matches by a
  // homography for the nine-frame grid, not for the row of seven.
  for (const int mode : {1207, 1009}) {
    SCOPED_TRACE(mode);
    ElasticBlenderCPU core(static_cast<InputMode>(mode), kW, kH, 3.0f);
    ASSERT_EQ(core.SetTVKFov(kFov, false).code_, vxc::kOk);
    ASSERT_EQ(core.Init().code_, vxc::kOk);
    core.wave_correct_ = mode == 1207;  // the estimator takes the core's wave correction, on or off
    EXPECT_EQ(core.Feed4RefineRotationPro(frame, 0.5f, false).code_, vxc::kEagain);
    ASSERT_TRUE(core.rs_estimator_);
    EXPECT_EQ(core.rs_estimator_->use_homography_, mode == 1009);
    EXPECT_EQ(core.rs_estimator_->wave_correct_, mode == 1207);
    EXPECT_EQ(core.rs_estimator_->estimate_passes_, 1);
  }
}

// The bottom of a full sphere is trimmed at the first fully covered row
// seen from the bottom, within the lower half; a strip below a tenth of the
// rows is widened by half the shortfall. Worked on 1000 rows: empty rows
// 950-999 give 0.05, widened to 925 and 0.075; empty rows 800-999 give 0.2
// as found. A known ratio cuts without looking at the mask.
TEST(ElasticCore, BottomTrimStartsAtTheFirstFullRowFromTheBottom) {
  const struct {
    const char* name;
    int empty_from;  // mask rows from here down are empty
    float ratio_in;
    bool crop;
    int cut;  // first zeroed row (1000: none)
    float ratio_out;
  } cases[] = {
      {"a thin strip widened", 950, 0.f, true, 925, 0.075f},
      {"a strip of a fifth", 800, 0.f, true, 800, 0.2f},
      {"measured without cropping", 950, 0.f, false, 1000, 0.075f},
      {"a full row just below the middle", 502, 0.f, true, 502, 0.498f},
      {"a known ratio", 1000, 0.075f, true, 925, 0.075f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ElasticBlenderCPU core(static_cast<InputMode>(18), kW, kH, 1.0f);
    cv::Mat image(1000, 40, CV_8UC3, cv::Scalar::all(200)), mask(1000, 40, CV_8UC1, cv::Scalar(255));
    mask.rowRange(c.empty_from, 1000).setTo(0);
    cv::Mat before_mask = mask.clone();
    float ratio = c.ratio_in;
    ASSERT_EQ(core.RefineBottomCircle(image, mask, ratio, c.crop).code_, vxc::kOk);
    EXPECT_FLOAT_EQ(ratio, c.ratio_out);
    EXPECT_EQ(cv::countNonZero(image.rowRange(0, c.cut).reshape(1) != 200), 0);
    EXPECT_EQ(cv::countNonZero(mask.rowRange(0, c.cut) != before_mask.rowRange(0, c.cut)), 0);
    if (c.cut < 1000) {
      EXPECT_EQ(cv::countNonZero(image.rowRange(c.cut, 1000).reshape(1)), 0);
      EXPECT_EQ(cv::countNonZero(mask.rowRange(c.cut, 1000)), 0);
    }
  }
  // No fully covered row below the middle (the one at row 500 is not below
  // it): refused while bottom refinement is on, else left as it is.
  for (const bool refine : {true, false}) {
    SCOPED_TRACE(refine);
    ElasticBlenderCPU core(static_cast<InputMode>(18), kW, kH, 1.0f);
    core.refine_bottom_ = refine;
    cv::Mat image(1000, 40, CV_8UC3, cv::Scalar::all(200)), mask(1000, 40, CV_8UC1, cv::Scalar(255));
    mask.col(39).setTo(0);
    mask.at<uchar>(500, 39) = 255;
    float ratio = 0.f;
    const vxc::aError e = core.RefineBottomCircle(image, mask, ratio, true);
    EXPECT_EQ(e.code_, refine ? -1 : vxc::kOk);
    if (refine) EXPECT_EQ(e.message_, "The valid area in result is too small");
    EXPECT_EQ(ratio, 0.f);
    EXPECT_EQ(cv::countNonZero(image.reshape(1) != 200), 0);
    EXPECT_EQ(cv::countNonZero(mask), 1000 * 39 + 1);
  }
  // A panorama of no rows or of one row has no row below its middle: the
  // same answers.
  for (const int rows : {0, 1})
    for (const bool refine : {true, false}) {
      SCOPED_TRACE(std::to_string(rows) + (refine ? " rows, refined" : " rows"));
      ElasticBlenderCPU core(static_cast<InputMode>(18), kW, kH, 1.0f);
      core.refine_bottom_ = refine;
      cv::Mat image(rows, 40, CV_8UC3, cv::Scalar::all(200)), mask(rows, 40, CV_8UC1, cv::Scalar(255));
      float ratio = 0.f;
      const vxc::aError e = core.RefineBottomCircle(image, mask, ratio, true);
      EXPECT_EQ(e.code_, refine ? -1 : vxc::kOk);
      EXPECT_EQ(e.message_, refine ? "The valid area in result is too small" : "");
      EXPECT_EQ(ratio, 0.f);
      EXPECT_EQ(cv::countNonZero(mask), rows * 40);
    }
}

namespace {

class LineViewProbe : public ElasticBlenderCPU {
 public:
  using ElasticBlenderCPU::ElasticBlenderCPU;
  using ElasticBlenderCPU::LineViewOf;
};

}  // namespace

// Which feed positions go through a line view, with which column and which
// angle range, for every layout.
TEST(ElasticCore, LineViewPositionsOfEveryLayout) {
  struct Want {
    int a;
    float from, to;
  };
  const auto first = [](int a) { return Want{a, -100.f, 20.f}; };
  const auto second = [](int a) { return Want{a, 80.f, 200.f}; };
  for (int mode : {5, 7, 9, 1207, 18, 1018, 1025, 1026}) {
    SCOPED_TRACE(mode);
    LineViewProbe core(static_cast<InputMode>(mode), kW, kH, 1.0f);
    for (int p = 0; p < core.num_images_; ++p) {
      SCOPED_TRACE(p);
      bool want = false;
      Want w{};
      if (core.num_images_ == 25 && p == 24) {
        want = true;
        w = {1, -80.f, 40.f};
      } else if (core.num_images_ == 25 && p >= 10 && p <= 16) {
        want = true;
        w = first(p - 10);
      } else if (core.num_images_ == 26 && p >= 10 && p <= 17) {
        want = true;
        w = first(p - 10);
      } else if (core.num_images_ == 18 && p >= 8 && p <= 12) {
        want = true;
        w = first(p - 8);
      } else if (mode == 1018 && p >= 13) {
        want = true;
        w = second(p - 13);
      }
      int a = -7;
      float from = 0, to = 0;
      ASSERT_EQ(core.LineViewOf(p, a, from, to), want);
      if (!want) continue;
      EXPECT_EQ(a, w.a);
      EXPECT_EQ(from, w.from);
      EXPECT_EQ(to, w.to);
    }
  }
}

namespace {

// A dense flow that gives the same displacement everywhere: the forward
// call (panorama crop first) gets `fwd`, the backward call `bwd`.
class ConstantFlow : public FixedSettingsFlow {
 public:
  ConstantFlow(cv::Vec2f fwd, cv::Vec2f bwd) : fwd_(fwd), bwd_(bwd) {}
  void calc(cv::InputArray i0, cv::InputArray, cv::InputOutputArray flow) override {
    flow.create(i0.size(), CV_32FC2);
    flow.getMat().setTo(cv::Scalar(calls_ % 2 == 0 ? fwd_[0] : bwd_[0], calls_ % 2 == 0 ? fwd_[1] : bwd_[1]));
    ++calls_;
  }

 private:
  cv::Vec2f fwd_, bwd_;
  int calls_ = 0;
};

struct FlowCase {
  const char* name;
  int mode;
  int feed;
  cv::Rect box;           // overlap (bytes of 2) inside a 200 x 120 panorama region
  cv::Vec2i fwd, bwd;     // whole-pixel flows, so that resampling the backward one is exact
  int step, margin;
  int pano_w;             // panorama width the stitcher holds
  bool colour;            // three-channel grey-valued images
  bool line_space;        // a 600 x 600 call
  bool none = false;      // the case leaves no pair
  bool pits = false;      // a frame of 4 x 4 blocks whose quarter-size texture is 8 everywhere
};

// The correspondences the sampling rule gives for constant flows, from the
// rule's own steps on OpenCV's box blur, resize, Laplacian and dilation.
void ExpectedFlowPoints(const FlowCase& c, const cv::Mat& frame, const cv::Mat& pano, const cv::Mat& overlap, int pano_w,
                        std::vector<cv::Point2f>& fp, std::vector<cv::Point2f>& pp, bool& wraps) {
  const cv::Rect b = c.box;
  wraps = false;
  if (b.width - 1 < 20 || b.height - 1 < 20) return;
  cv::Rect region = b;
  if (!c.line_space) {
    if (b.x + b.width == pano_w) {
      wraps = true;
      region = cv::Rect(0, b.y, frame.cols, b.height);
    } else if (c.mode == 1025 && frame.cols == pano_w) {
      wraps = true;
      region = cv::Rect(0, b.y, pano_w, b.height);
    }
  }
  cv::Mat pc = pano(region).clone(), fc = frame(region).clone();
  if (pc.channels() > 1) cv::cvtColor(pc, pc, cv::COLOR_BGR2GRAY);
  if (fc.channels() > 1) cv::cvtColor(fc, fc, cv::COLOR_BGR2GRAY);
  if (wraps) {
    const int h = pc.cols / 2;
    cv::Mat rp, rf;
    cv::hconcat(pc.colRange(h, pc.cols), pc.colRange(0, h), rp);
    cv::hconcat(fc.colRange(h, fc.cols), fc.colRange(0, h), rf);
    pc = rp;
    fc = rf;
  }
  cv::blur(pc, pc, cv::Size(2, 2), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  cv::blur(fc, fc, cv::Size(2, 2), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  const int n = c.mode == 1025 ? 25 : c.mode == 1026 ? 26 : c.mode == 1018 ? 18 : c.mode;
  const bool sphere = n == 18 || n == 25 || n == 26;
  const float limit = sphere ? 100.f : 50.f;
  cv::Mat texture;
  const bool window = (n == 18 && c.feed >= 8 && c.feed <= 12) ||
                      (n == 25 && ((c.feed >= 10 && c.feed <= 16) || (c.feed == 24 && c.mode == 1025))) ||
                      (n == 26 && c.feed >= 10 && c.feed <= 17);
  if (window) {
    cv::resize(fc, texture, cv::Size(), 0.25, 0.25, cv::INTER_LINEAR);
    cv::Laplacian(texture, texture, -1, 1, 1, 0, cv::BORDER_REFLECT_101);
    cv::dilate(texture, texture, cv::Mat::ones(3, 3, CV_8U), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
               cv::Scalar(0));
    if (c.mode == 1018 || c.mode == 1025 || c.mode == 1026) {
      // Grey-valued colours: saturation 0, value = the grey level, so both
      // tests keep the pixels of 180 and above.
      cv::Mat col, g, keep;
      cv::resize(frame(region), col, cv::Size(), 0.25, 0.25, cv::INTER_LINEAR);
      cv::cvtColor(col, g, cv::COLOR_BGR2GRAY);
      keep = g >= 180;
      cv::erode(keep, keep, cv::Mat::ones(3, 3, CV_8U), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
      texture.setTo(0, keep);
      if (c.mode == 1025)
        cv::dilate(texture, texture, cv::Mat::ones(3, 3, CV_8U), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                   cv::Scalar(0));
    }
  }
  int margin = c.margin, step = c.step;
  if (n == 25 && ((c.feed >= 10 && c.feed <= 16) || c.feed == 24)) {
    margin = c.margin / 2;
    bool dense = texture.empty();
    if (!texture.empty()) {
      cv::Mat cov, tex;
      cv::resize(overlap(region), cov, texture.size(), 0, 0, cv::INTER_LINEAR);
      cov = (cov > 1) / 255;
      tex = (texture > 7) / 255 * 8;
      dense = cv::sum(cov.mul(tex))[0] / 8.0 / static_cast<double>(texture.total()) < 0.5;
    }
    if (dense) step = c.step / 2;
  }
  const int W = pc.cols, H = pc.rows;
  for (int y = margin; y < H - margin; y += step) {
    for (int x = margin; x < W - margin; x += step) {
      if (!texture.empty() && texture.at<uchar>(y / 4, x / 4) < 8) continue;
      if (std::abs(c.fwd[0]) > limit || std::abs(c.fwd[1]) > limit) continue;
      const int px = x + c.fwd[0], py = y + c.fwd[1];
      if (px < 0 || px >= W || py < 0 || py >= H) continue;
      if (!fc.at<uchar>(y, x) || !pc.at<uchar>(y, x) || !fc.at<uchar>(py, px) || !pc.at<uchar>(py, px)) continue;
      const int kx = c.fwd[0] + c.bwd[0], ky = c.fwd[1] + c.bwd[1];
      if (kx * kx + ky * ky > 4) continue;
      fp.emplace_back(static_cast<float>(px + region.x), static_cast<float>(py + region.y));
      pp.emplace_back(static_cast<float>(x + region.x), static_cast<float>(y + region.y));
    }
  }
}

}  // namespace

// Flow-point sampling with flows we choose: which grid points become pairs,
// for the overlap box's size, the flow limit of each layout, the target's
// bounds, the zero pixels of either crop, the forward-backward consistency,
// the wrap of an overlap that reaches the panorama's last column and the
// texture and bright-colour filters of the line-view frames.
TEST(ElasticCoreFlowPoints, GridPointsFollowTheFlowsTheOverlapAndTheFilters) {
  const FlowCase cases[] = {
      {"still flows", 9, 0, {30, 20, 100, 80}, {0, 0}, {0, 0}, 15, 15, 400, false, false},
      {"moved", 9, 0, {30, 20, 100, 80}, {6, -3}, {-6, 3}, 15, 15, 400, false, false},
      {"flow of 50 passes nine frames", 9, 0, {10, 10, 150, 90}, {50, 0}, {-50, 0}, 15, 15, 400, false, false},
      {"flow of 51 does not", 9, 0, {10, 10, 150, 90}, {51, 0}, {-51, 0}, 15, 15, 400, false, false, true},
      {"flow of 60 rejected for nine frames", 9, 0, {10, 10, 150, 90}, {60, 0}, {-60, 0}, 15, 15, 400, false, false, true},
      {"flow of 60 passes eighteen", 18, 0, {10, 10, 150, 90}, {60, 0}, {-60, 0}, 15, 15, 400, false, false},
      {"flow of 100 passes eighteen", 18, 0, {0, 0, 200, 120}, {100, 0}, {-100, 0}, 15, 15, 400, false, false},
      {"flow of 101 rejected for eighteen", 18, 0, {0, 0, 200, 120}, {101, 0}, {-101, 0}, 15, 15, 400, false, false, true},
      {"upward flow", 9, 0, {30, 20, 100, 80}, {0, -20}, {0, 20}, 15, 15, 400, false, false},
      {"consistency of length 2 passes", 9, 0, {30, 20, 100, 80}, {4, 0}, {-2, 0}, 15, 15, 400, false, false},
      {"consistency above 2 fails", 9, 0, {30, 20, 100, 80}, {4, 0}, {-4, 3}, 15, 15, 400, false, false, true},
      {"box 19 wide", 9, 0, {30, 20, 20, 80}, {0, 0}, {0, 0}, 5, 2, 400, false, false, true},
      {"box 20 wide", 9, 0, {30, 20, 21, 80}, {0, 0}, {0, 0}, 5, 2, 400, false, false},
      {"box 19 high", 9, 0, {30, 20, 80, 20}, {0, 0}, {0, 0}, 5, 2, 400, false, false, true},
      {"box 20 high", 9, 0, {30, 20, 80, 21}, {0, 0}, {0, 0}, 5, 2, 400, false, false},
      {"fine grid", 9, 0, {30, 20, 100, 80}, {1, 1}, {-1, -1}, 4, 3, 400, false, false},
      {"overlap at the last column wraps", 9, 0, {120, 20, 80, 80}, {3, 0}, {-3, 0}, 15, 15, 200, false, false},
      {"one column short does not", 9, 0, {119, 20, 80, 80}, {3, 0}, {-3, 0}, 15, 15, 200, false, false},
      {"eighteen frames, frame 8 keeps texture only", 18, 8, {0, 0, 200, 120}, {2, 1}, {-2, -1}, 15, 15, 400,
       false, false},
      {"eighteen frames, frame 12", 18, 12, {0, 0, 200, 120}, {0, 0}, {0, 0}, 15, 15, 400, false, false},
      {"eighteen frames, frame 13 has no texture test", 18, 13, {0, 0, 200, 120}, {0, 0}, {0, 0}, 15, 15, 400,
       false, false},
      {"eighteen frames, frame 7 neither", 18, 7, {0, 0, 200, 120}, {0, 0}, {0, 0}, 15, 15, 400, false, false},
      {"mode 1018 drops bright texture", 1018, 9, {0, 0, 200, 120}, {0, 0}, {0, 0}, 15, 15, 400, true, false},
      {"mode 1025, a frame as wide as the panorama wraps", 1025, 0, {30, 20, 100, 80}, {2, 0}, {-2, 0}, 15, 15, 200,
       true, false},
      {"mode 1025, frame 12: bright texture and the dense grid", 1025, 12, {0, 0, 200, 120}, {0, 0}, {0, 0}, 15, 15,
       400, true, false},
      {"mode 1025, frame 24", 1025, 24, {0, 0, 200, 120}, {1, 0}, {-1, 0}, 15, 15, 400, true, false},
      {"mode 1025, frame 17 is outside the window", 1025, 17, {0, 0, 200, 120}, {0, 0}, {0, 0}, 15, 15, 400, true,
       false},
      {"mode 1025, texture of 8 keeps the coarse grid", 1025, 10, {0, 0, 200, 120}, {0, 0}, {0, 0}, 15, 15, 400,
       true, false, false, true},
      {"26 frames, frame 10", 1026, 10, {0, 0, 200, 120}, {0, 0}, {0, 0}, 15, 15, 400, true, false},
      {"26 frames, frame 17 keeps texture only", 1026, 17, {0, 0, 200, 120}, {0, 0}, {0, 0}, 15, 15, 400, true,
       false},
      {"line-space call touching the last column does not wrap", 9, 0, {100, 100, 500, 80}, {0, 0}, {0, 0}, 15, 15,
       600, false, true},
  };
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(c.name);
    cv::RNG rng(7);
    const cv::Size size = c.line_space ? cv::Size(600, 600) : cv::Size(200, 120);
    cv::Mat pano(size, CV_8U), frame(size, CV_8U);
    rng.fill(pano, cv::RNG::UNIFORM, 1, 170);
    rng.fill(frame, cv::RNG::UNIFORM, 1, 170);
    // Holes: a zero patch in each image, and a flat patch and a bright
    // textured patch in the frame for the texture and colour filters.
    frame(cv::Rect(60, 40, 20, 20)).setTo(0);
    pano(cv::Rect(100, 70, 16, 16)).setTo(0);
    frame(cv::Rect(150, 10, 40, 40)).setTo(90);
    cv::Mat bright = frame(cv::Rect(10, 70, 48, 40));
    rng.fill(bright, cv::RNG::UNIFORM, 190, 255);
    if (c.pits) {
      // Level 100 with a pit of 98 every third block: the quarter-size
      // image holds the blocks, its Laplacian is 8 at the pits and the 3 x 3
      // dilation spreads that over every pixel.
      for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols; ++x)
          frame.at<uchar>(y, x) = ((x / 4) % 3 == 0 && (y / 4) % 3 == 0) ? 98 : 100;
    }
    if (c.colour) {
      cv::cvtColor(pano, pano, cv::COLOR_GRAY2BGR);
      cv::cvtColor(frame, frame, cv::COLOR_GRAY2BGR);
    }
    cv::Mat overlap(size, CV_8U, cv::Scalar(1));
    overlap(c.box).setTo(2);
    if (c.box.x > 0) overlap.at<uchar>(c.box.y, c.box.x - 1) = 0;

    ElasticBlenderCPU core(static_cast<InputMode>(c.mode), 640, 360, 1.0f);
    core.SetPixelFormat(vxc::BGR24);
    core.pano_w_ = c.pano_w;
    core.feed_count_ = c.feed;
    core.rough_rotations_ = false;
    core.flow_grid_step_ = c.step;
    core.erode_radius_ = c.margin;
    core.wraps_around_ = false;
    core.dis_flow_ = std::make_shared<ConstantFlow>(cv::Vec2f(c.fwd[0], c.fwd[1]), cv::Vec2f(c.bwd[0], c.bwd[1]));
    std::vector<cv::Point2f> fp, pp, want_fp, want_pp;
    core.GetFlowPoints2(frame, pano, overlap, cv::Rect(), fp, pp, cv::noArray(), cv::noArray());
    bool wraps = false;
    ExpectedFlowPoints(c, frame, pano, overlap, c.pano_w, want_fp, want_pp, wraps);
    EXPECT_EQ(core.wraps_around_, wraps);
    // A case meant to drop every point must drop them for its own reason.
    EXPECT_EQ(want_fp.empty(), c.none);
    ASSERT_EQ(fp.size(), want_fp.size());
    ASSERT_EQ(pp.size(), want_pp.size());
    for (size_t k = 0; k < fp.size(); ++k) {
      EXPECT_EQ(fp[k], want_fp[k]) << "pair " << k;
      EXPECT_EQ(pp[k], want_pp[k]) << "pair " << k;
    }
  }
}

// The cases above must not all be empty or all full: each filter removes
// points the case without it keeps.
TEST(ElasticCoreFlowPoints, TheFiltersOfTheTableRemovePoints) {
  auto count = [](int mode, int feed, cv::Vec2i fwd, cv::Vec2i bwd, cv::Rect box) {
    cv::RNG rng(7);
    cv::Mat pano(120, 200, CV_8U), frame(120, 200, CV_8U);
    rng.fill(pano, cv::RNG::UNIFORM, 1, 170);
    rng.fill(frame, cv::RNG::UNIFORM, 1, 170);
    frame(cv::Rect(150, 10, 40, 40)).setTo(90);
    cv::Mat overlap(120, 200, CV_8U, cv::Scalar(1));
    overlap(box).setTo(2);
    ElasticBlenderCPU core(static_cast<InputMode>(mode), 640, 360, 1.0f);
    core.pano_w_ = 400;
    core.feed_count_ = feed;
    core.rough_rotations_ = false;
    core.dis_flow_ = std::make_shared<ConstantFlow>(cv::Vec2f(fwd[0], fwd[1]), cv::Vec2f(bwd[0], bwd[1]));
    std::vector<cv::Point2f> fp, pp;
    core.GetFlowPoints2(frame, pano, overlap, cv::Rect(), fp, pp, cv::noArray(), cv::noArray());
    return fp.size();
  };
  const cv::Rect all(0, 0, 200, 120);
  EXPECT_EQ(count(18, 7, {0, 0}, {0, 0}, all), 6u * 12u);
  EXPECT_LT(count(18, 8, {0, 0}, {0, 0}, all), 6u * 12u);
  EXPECT_EQ(count(9, 0, {60, 0}, {-60, 0}, all), 0u);
  EXPECT_GT(count(18, 0, {60, 0}, {-60, 0}, all), 0u);
  EXPECT_EQ(count(9, 0, {4, 0}, {-4, 3}, all), 0u);
}

// The spline fit of the flow points: the direct fit with at least 16 pairs,
// the stored control points as the fallback when fewer pairs come, nothing
// for fewer than 4 of them, and no fallback for a wrapped frame. The maps
// are held to a fit of the same points with the arguments each layout asks
// for (smoothing from the box's area, the regularisation and grid of the
// stiff and the loose spline, the offset of the box or of a wrapped frame).
TEST(ElasticCoreFlowMaps, DirectFitFallbackAndTheSplineOfEachLayout) {
  const cv::Rect roi(40, 30, 120, 90);
  auto pairs = [&](int n, cv::Point2f base) {
    std::vector<cv::Point2f> a, b;
    for (int k = 0; k < n; ++k) {
      const cv::Point2f q(base.x + 10.f + 23.f * (k % 5), base.y + 8.f + 17.f * (k / 5));
      b.push_back(q);
      a.push_back(q + cv::Point2f(2.5f + 0.01f * q.x, -1.5f + 0.02f * q.y));
    }
    return std::make_pair(a, b);
  };
  struct Case {
    int mode;
    bool fixed;
    bool wrap;
    int points;
    int control;  // stored control pairs inside the box (plus two outside it)
    bool fitted;
    double reg;
    int grid;
  };
  const Case cases[] = {
      {9, false, false, 16, 0, true, 1.0, 10},  {7, false, false, 20, 0, true, 1.0, 10},
      {5, false, false, 16, 0, true, 3.0, 2},   {9, true, false, 16, 0, true, 3.0, 2},
      {18, false, false, 16, 0, true, 3.0, 2},  {1025, false, false, 16, 0, true, 3.0, 2},
      {1026, false, false, 16, 0, true, 3.0, 2}, {9, false, true, 16, 0, true, 1.0, 10},
      {9, false, false, 10, 0, false, 0, 0},    {9, false, false, 15, 3, false, 0, 0},
      {9, false, false, 10, 4, true, 1.0, 10},  {9, false, true, 10, 8, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " fixed " << c.fixed << " wrap " << c.wrap << " points "
                                    << c.points << " control " << c.control);
    ElasticBlenderCPU core(static_cast<InputMode>(c.mode), 640, 360, 1.0f);
    core.fixed_angles_ = c.fixed;
    core.wraps_around_ = c.wrap;
    auto [fp, pp] = pairs(c.points, cv::Point2f(0, 0));
    auto [c1, c2] = pairs(c.control, cv::Point2f(static_cast<float>(roi.x), static_cast<float>(roi.y)));
    c1.emplace_back(static_cast<float>(roi.x - 5), static_cast<float>(roi.y + 5));
    c2.emplace_back(static_cast<float>(roi.x + 5), static_cast<float>(roi.y + 5));
    c1.emplace_back(static_cast<float>(roi.x + 5), static_cast<float>(roi.y + 5));
    c2.emplace_back(static_cast<float>(roi.br().x + 1), static_cast<float>(roi.y + 5));
    core.tps_points1_ = c1;
    core.tps_points2_ = c2;
    cv::Mat mask(roi.size(), CV_8U, cv::Scalar(1));
    cv::Mat map_x, map_y;
    std::vector<cv::Point2f> in_fp = fp, in_pp = pp;
    core.CalcuFlowMaps(fp, pp, roi, mask, map_x, map_y);
    if (!c.fitted) {
      EXPECT_TRUE(map_x.empty());
      EXPECT_TRUE(map_y.empty());
      continue;
    }
    ASSERT_EQ(map_x.size(), roi.size());
    ASSERT_EQ(map_y.size(), roi.size());
    ASSERT_EQ(map_x.type(), CV_32FC1);
    // The same fit made by hand.
    std::vector<cv::Point2f> t1 = c1, t2 = c2;
    cv::Mat want_x(roi.size(), CV_32FC1), want_y(roi.size(), CV_32FC1);
    cv::Point2f off(static_cast<float>(roi.x), static_cast<float>(roi.y));
    if (c.points < 16) {
      in_fp.clear();
      in_pp.clear();
      for (size_t k = 0; k < c1.size(); ++k) {
        const cv::Point2f p = c1[k] - off, q = c2[k] - off;
        if (p.x < 0 || p.y < 0 || p.x >= roi.width || p.y >= roi.height) continue;
        if (q.x < 0 || q.y < 0 || q.x >= roi.width || q.y >= roi.height) continue;
        in_fp.push_back(p);
        in_pp.push_back(q);
      }
      ASSERT_EQ(in_fp.size(), static_cast<size_t>(c.control));
    } else if (c.wrap) {
      off.x = -1.f;
    }
    const double lambda = roi.height * (roi.width * 0.01);
    vxc::elasticflow::CommonUtils::ThinPlateSpline(in_fp, in_pp, want_x, want_y, lambda, t1, t2, off, c.reg, c.grid,
                                                   16, cv::noArray());
    EXPECT_EQ(cv::norm(map_x, want_x, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(map_y, want_y, cv::NORM_INF), 0.0);
    EXPECT_EQ(core.tps_points1_.size(), t1.size());
  }
}

// Which frames are placed without flow, and what of an isolated frame and
// of the panorama under it is cleared: every pixel within 7 pixels (a 15 x
// 15 square) of an overlap byte of 2 or more, counted here pixel by pixel.
TEST(ElasticCoreIsolation, TheFirstFramesOfMode1018AreIsolatedAndTheirOverlapCleared) {
  struct Case {
    int mode;
    int feed;
    int overlap_max;
    bool isolated;
    bool cleared;
  };
  const Case cases[] = {{1018, 0, 2, true, true},  {1018, 3, 3, true, true},   {1018, 4, 2, false, false},
                        {1018, 1, 1, true, false}, {9, 0, 2, false, false},    {18, 0, 2, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " feed " << c.feed << " max " << c.overlap_max);
    ElasticBlenderCPU core(static_cast<InputMode>(c.mode), 640, 360, 1.0f);
    core.feed_count_ = c.feed;
    cv::Mat overlap(40, 60, CV_8U, cv::Scalar(0));
    overlap(cv::Rect(0, 0, 60, 40)).setTo(1);
    overlap(cv::Rect(30, 10, 5, 4)).setTo(c.overlap_max);
    overlap.at<uchar>(2, 55) = static_cast<uchar>(c.overlap_max);
    cv::Mat frame(40, 60, CV_8UC3, cv::Scalar(10, 20, 30)), pano(40, 60, CV_8UC3, cv::Scalar(40, 50, 60));
    const cv::Mat frame0 = frame.clone(), pano0 = pano.clone();
    EXPECT_EQ(core.IsolateImages(overlap, frame, pano), c.isolated);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 60; ++x) {
        bool near = false;
        for (int dy = -7; dy <= 7 && !near; ++dy)
          for (int dx = -7; dx <= 7 && !near; ++dx) {
            const int yy = y + dy, xx = x + dx;
            near = yy >= 0 && yy < 40 && xx >= 0 && xx < 60 && overlap.at<uchar>(yy, xx) >= 2;
          }
        const bool zero = c.cleared && near;
        ASSERT_EQ(frame.at<cv::Vec3b>(y, x), zero ? cv::Vec3b(0, 0, 0) : frame0.at<cv::Vec3b>(y, x)) << x << "," << y;
        ASSERT_EQ(pano.at<cv::Vec3b>(y, x), zero ? cv::Vec3b(0, 0, 0) : pano0.at<cv::Vec3b>(y, x)) << x << "," << y;
      }
  }
}

namespace {

class RefineProbe : public ElasticBlenderCPU {
 public:
  using ElasticBlenderCPU::ElasticBlenderCPU;
  using ElasticBlenderCPU::RefineGray;
  using ElasticBlenderCPU::SetUpEstimator;
  using ElasticBlenderCPU::UpdateCamerasFrom;
};

using Region = std::vector<float>;

}  // namespace

namespace {

// Records the estimator each refinement sets up.
class EstimatorSpy : public ElasticBlenderCPU {
 public:
  using ElasticBlenderCPU::ElasticBlenderCPU;
  void SetUpEstimator(vxc::elasticflow::RsEstimator& est, const cv::Size& gray_size) override {
    ElasticBlenderCPU::SetUpEstimator(est, gray_size);
    sizes.push_back(gray_size);
    scales.push_back(est.scale_);
  }
  std::vector<cv::Size> sizes;
  std::vector<cv::Point2f> scales;
};

}  // namespace

// The stored refinement takes the reduction of its first stored frame, and
// the per-frame one that of the frame that creates its estimator.
TEST(ElasticCoreRefinement, TheEstimatorLearnsTheReductionOfTheFirstFrame) {
  const cv::Mat small(90, 160, CV_8UC3, cv::Scalar(100, 120, 140)), full(180, 320, CV_8UC3, cv::Scalar(90, 60, 30));
  EstimatorSpy core(static_cast<InputMode>(9), 320, 180, 3.f);
  ASSERT_EQ(core.SetTVKFov(kFov, false).code_, vxc::kOk);
  ASSERT_EQ(core.Init().code_, vxc::kOk);
  ASSERT_EQ(core.Feed4RefineRotation(small, 0.5f, false).code_, vxc::kEagain);
  for (int k = 1; k < 9; ++k) core.Feed4RefineRotation(full, 0.5f, false);
  ASSERT_EQ(core.sizes.size(), 1u);
  EXPECT_EQ(core.sizes[0], cv::Size(80, 45));
  EXPECT_EQ(core.scales[0], cv::Point2f(0.25f, 0.25f));

  EstimatorSpy pro(static_cast<InputMode>(9), 320, 180, 3.f);
  ASSERT_EQ(pro.SetTVKFov(kFov, false).code_, vxc::kOk);
  ASSERT_EQ(pro.Init().code_, vxc::kOk);
  ASSERT_EQ(pro.Feed4RefineRotationPro(full, 0.2f, false).code_, vxc::kEagain);
  ASSERT_EQ(pro.Feed4RefineRotationPro(full, 0.5f, false).code_, vxc::kEagain);
  ASSERT_EQ(pro.sizes.size(), 1u);
  EXPECT_EQ(pro.sizes[0], cv::Size(64, 36));
}

// The estimator a refinement sets up: its layout, focal rows, focal
// refinement and reduction scale, and for the 3 x 3 grid the overlap regions
// moved by the trim, written out from the regions' table.
TEST(ElasticCoreRefinement, TheEstimatorGetsTheLayoutFocalRowsScaleAndTheTrimmedGridRegions) {
  const std::vector<float> tt{0.25f, 0.01f, 0.49f};
  for (const float t : tt) {
    SCOPED_TRACE(t);
    RefineProbe core(static_cast<InputMode>(9), 640, 360, 1.0f);
    core.trim_ratio_9_ = t;
    core.focals_ = {410.f};
    vxc::elasticflow::RsEstimator est(9, 410.f, 320.f, 180.f);
    core.SetUpEstimator(est, cv::Size(160, 90));
    const float u = 1 - t, d = 0.5f - t;
    const std::vector<Region> a{{0.5f, 0, 0.5f, u}, {0, d, 1, 0.5f},    {0.5f, 0, 0.5f, u}, {0, d, 1, 0.5f},
                                {0, d, 1, 0.5f},    {0, 0, 0.5f, 1},    {0, 0.5f, 1, 0.5f}, {0, 0, 0.5f, 1},
                                {0, 0.5f, 1, 0.5f}, {0, 0.5f, 1, 0.5f}, {0.5f, 0, 0.5f, u}, {0.5f, 0, 0.5f, u}};
    const std::vector<Region> b{{0, 0, 0.5f, u}, {0, 0, 1, 0.5f}, {0, 0, 0.5f, u},    {0, 0, 1, 0.5f},
                                {0, 0, 1, 0.5f}, {0.5f, 0, 0.5f, 1}, {0, t, 1, 0.5f}, {0.5f, 0, 0.5f, 1},
                                {0, t, 1, 0.5f}, {0, t, 1, 0.5f}, {0, 0, 0.5f, u},    {0, 0, 0.5f, u}};
    EXPECT_EQ(est.layout_9_.rects_a, a);
    EXPECT_EQ(est.layout_9_.rects_b, b);
    EXPECT_EQ(est.layout_mode_, 9);
    EXPECT_FALSE(est.refine_focal_);
    EXPECT_EQ(est.scale_, cv::Point2f(0.25f, 0.25f));
  }
  // Outside [0.01, 0.49], and for other layouts, the estimator's own regions stay.
  const vxc::elasticflow::RsEstimator fresh(9, 410.f, 320.f, 180.f);
  for (const float t : {0.f, 0.009f, 0.5f}) {
    SCOPED_TRACE(t);
    RefineProbe core(static_cast<InputMode>(9), 640, 360, 1.0f);
    core.trim_ratio_9_ = t;
    core.focals_ = {410.f};
    vxc::elasticflow::RsEstimator est(9, 410.f, 320.f, 180.f);
    core.SetUpEstimator(est, cv::Size(160, 90));
    EXPECT_EQ(est.layout_9_.rects_a, fresh.layout_9_.rects_a);
    EXPECT_EQ(est.layout_9_.rects_b, fresh.layout_9_.rects_b);
  }
  {
    RefineProbe core(static_cast<InputMode>(7), 640, 360, 1.0f);
    core.trim_ratio_9_ = 0.25f;
    core.focals_ = {410.f};
    vxc::elasticflow::RsEstimator est(7, 410.f, 320.f, 180.f);
    core.SetUpEstimator(est, cv::Size(160, 90));
    EXPECT_EQ(est.layout_9_.rects_a, fresh.layout_9_.rects_a);
  }
  // Homography filtering for the full-sphere layouts and the whole-frame
  // grid; one estimation pass; the core's wave correction.
  struct Case {
    int mode;
    int rows;
    cv::Size gray;
    bool refine;
    cv::Point2f scale;
    bool homography, wave;
  };
  const Case cases[] = {
      {18, 1, {320, 180}, true, {0.5f, 0.5f}, true, true},     {1018, 2, {640, 180}, true, {1.f, 0.5f}, true, false},
      {1025, 2, {1280, 720}, true, {1.f, 1.f}, true, true},    {1026, 2, {3, 2}, true, {0.01f, 0.01f}, true, true},
      {7, 1, {64, 36}, false, {0.1f, 0.1f}, false, true},      {5, 1, {640, 1}, false, {1.f, 0.01f}, false, false},
      {9, 1, {160, 90}, false, {0.25f, 0.25f}, false, true},   {1009, 1, {160, 90}, false, {0.25f, 0.25f}, true, true},
      {1109, 1, {160, 90}, false, {0.25f, 0.25f}, false, true}, {1207, 1, {160, 90}, false, {0.25f, 0.25f}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    RefineProbe core(static_cast<InputMode>(c.mode), 640, 360, 1.0f);
    core.focal_rows_ = c.rows;
    core.focals_ = {400.f, 480.f};
    core.wave_correct_ = c.wave;
    vxc::elasticflow::RsEstimator est(core.num_images_, 400.f, 320.f, 180.f);
    est.focals_ = {1.f, 2.f, 3.f};
    est.estimate_passes_ = 5;
    est.wave_correct_ = !c.wave;
    core.SetUpEstimator(est, c.gray);
    EXPECT_EQ(est.layout_mode_, c.mode);
    EXPECT_EQ(est.num_focals_, c.rows);
    EXPECT_EQ(est.focals_, std::vector<float>(static_cast<size_t>(c.rows), 400.f));
    EXPECT_EQ(est.refine_focal_, c.refine);
    EXPECT_FLOAT_EQ(est.scale_.x, c.scale.x);
    EXPECT_FLOAT_EQ(est.scale_.y, c.scale.y);
    EXPECT_EQ(est.use_homography_, c.homography);
    EXPECT_EQ(est.estimate_passes_, 1);
    EXPECT_EQ(est.wave_correct_, c.wave);
  }
}

// After a full-sphere refinement the cameras follow the estimator's focal
// rows: one matrix for the first row shared by its frames, one per frame of
// the second row, and the undistortion map rebuilt as OpenCV builds it for
// the first camera. Other layouts keep their cameras.
TEST(ElasticCoreRefinement, FullSphereCamerasFollowTheRefinedFocalRows) {
  struct Case {
    int mode;
    std::vector<float> focals;
    int second_row;  // first frame of the second row; frames count when no second focal
  };
  const Case cases[] = {{18, {505.f}, 18}, {1018, {505.f, 530.f}, 5}, {1025, {505.f, 530.f}, 7},
                        {1026, {505.f, 530.f}, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    RefineProbe core(static_cast<InputMode>(c.mode), 64, 36, 1.0f);
    core.ppx_ = 31.5f;
    core.ppy_ = 17.5f;
    core.dist_coeffs_ = (cv::Mat_<double>(5, 1) << -0.2, 0.05, 0.001, -0.002, 0.0);
    core.k_mats_.assign(static_cast<size_t>(core.num_images_), cv::Mat::eye(3, 3, CV_32F));
    vxc::elasticflow::RsEstimator est(core.num_images_, 500.f, 31.5f, 17.5f);
    est.focals_ = c.focals;
    core.UpdateCamerasFrom(est);
    EXPECT_EQ(core.focals_, c.focals);
    ASSERT_EQ(static_cast<int>(core.k_mats_.size()), core.num_images_);
    for (int i = 0; i < core.num_images_; ++i) {
      SCOPED_TRACE(i);
      const float f = i < c.second_row ? c.focals[0] : c.focals[1];
      const cv::Mat want = (cv::Mat_<float>(3, 3) << f, 0, 31.5f, 0, f, 17.5f, 0, 0, 1);
      ASSERT_EQ(core.k_mats_[i].type(), CV_32F);
      EXPECT_EQ(cv::norm(core.k_mats_[i], want, cv::NORM_INF), 0.0);
      if (i > 0 && i < c.second_row) EXPECT_EQ(core.k_mats_[i].data, core.k_mats_[0].data);
      if (i > c.second_row) EXPECT_NE(core.k_mats_[i].data, core.k_mats_[i - 1].data);
    }
    cv::Mat m1, m2;
    cv::initUndistortRectifyMap(core.k_mats_[0], core.dist_coeffs_, cv::Mat(), core.k_mats_[0], cv::Size(64, 36),
                                CV_32FC2, m1, m2);
    ASSERT_EQ(core.undistort_map_.type(), CV_32FC2);
    EXPECT_EQ(cv::norm(core.undistort_map_, m1, cv::NORM_INF), 0.0);
  }
  RefineProbe core(static_cast<InputMode>(9), 64, 36, 1.0f);
  core.focals_ = {400.f};
  const cv::Mat k = (cv::Mat_<float>(3, 3) << 400, 0, 32, 0, 400, 18, 0, 0, 1);
  core.k_mats_.assign(9, k);
  vxc::elasticflow::RsEstimator est(9, 400.f, 32.f, 18.f);
  est.focals_ = {450.f};
  core.UpdateCamerasFrom(est);
  EXPECT_EQ(core.focals_, std::vector<float>{400.f});
  EXPECT_EQ(core.k_mats_[3].at<float>(0, 0), 400.f);
  EXPECT_TRUE(core.undistort_map_.empty());
}

// The reduced grey frame a refinement stores, against OpenCV's resize and
// colour conversion: the factor's floor of 0.1 (0.25 in input mode 1025), a
// copy from 1 up, NV12's luma rows, area interpolation for RAW input.
TEST(ElasticCoreRefinement, StoredFramesAreReducedAsTheirFormatAndModeSay) {
  cv::RNG rng(3);
  cv::Mat bgr(120, 200, CV_8UC3);
  rng.fill(bgr, cv::RNG::UNIFORM, 0, 256);
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  cv::Mat nv12(180, 200, CV_8U);
  rng.fill(nv12, cv::RNG::UNIFORM, 0, 256);
  auto resized = [](const cv::Mat& m, double s, int interp) {
    cv::Mat r;
    cv::resize(m, r, cv::Size(), s, s, interp);
    return r;
  };
  struct Case {
    const char* name;
    int mode;
    vxc::ePixelFormat format;
    bool raw;
    bool is_gray;
    float scale;
    cv::Mat input;
    cv::Mat want;
  };
  const Case cases[] = {
      {"grey at 0.5", 9, vxc::BGR24, false, true, 0.5f, grey, resized(grey, 0.5, cv::INTER_LINEAR)},
      {"grey floor 0.1", 9, vxc::BGR24, false, true, 0.02f, grey, resized(grey, 0.1, cv::INTER_LINEAR)},
      {"grey floor 0.25 in 1025", 1025, vxc::BGR24, false, true, 0.1f, grey, resized(grey, 0.25, cv::INTER_LINEAR)},
      {"grey at 1 is a copy", 9, vxc::BGR24, false, true, 1.0f, grey, grey},
      {"grey above 1 is a copy", 9, vxc::BGR24, false, true, 2.0f, grey, grey},
      {"nv12 luma at 0.5", 9, vxc::NV12, false, false, 0.5f, nv12, resized(nv12.rowRange(0, 120), 0.5,
                                                                          cv::INTER_LINEAR)},
      {"nv12 luma at 1", 9, vxc::NV12, false, false, 1.0f, nv12, nv12.rowRange(0, 120).clone()},
      {"raw by area", 9, vxc::BGR24, true, false, 0.25f, bgr, cv::Mat()},
      {"colour at 0.5", 9, vxc::BGR24, false, false, 0.5f, bgr, cv::Mat()},
      {"colour at 1 is converted whole", 9, vxc::BGR24, false, false, 1.0f, bgr, grey},
      {"colour above 1 is converted whole", 9, vxc::BGR24, true, false, 3.0f, bgr, grey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefineProbe core(static_cast<InputMode>(c.mode), 200, 120, 1.0f);
    core.SetPixelFormat(c.format);
    core.raw_input_ = c.raw;
    const cv::Mat& input = c.input;
    cv::Mat want = c.want;
    if (want.empty()) {
      const cv::Mat small = resized(bgr, c.scale, c.raw ? cv::INTER_AREA : cv::INTER_LINEAR);
      cv::cvtColor(small, want, cv::COLOR_BGR2GRAY);
    }
    cv::Mat got;
    vxc::aError e;
    ASSERT_TRUE(core.RefineGray(input, c.scale, c.is_gray, got, e)) << e.toString();
    ASSERT_EQ(got.size(), want.size());
    ASSERT_EQ(got.type(), CV_8UC1);
    EXPECT_LE(cv::norm(got, want, cv::NORM_INF), c.format == vxc::BGR24 && !c.is_gray ? 1.0 : 0.0);
  }
}

namespace {

// A stitcher with a panorama of 120 x 80 whose left 60 columns are covered,
// and the seam finder the stitcher's set-up makes.
std::unique_ptr<ElasticBlenderCPU> LocalWarpCore(int mode) {
  auto core = std::make_unique<ElasticBlenderCPU>(static_cast<InputMode>(mode), 640, 360, 1.0f);
  core->seam_finder_ = std::make_unique<cv::detail::GraphCutSeamFinder>(
      cv::detail::GraphCutSeamFinderBase::COST_COLOR, 10000.f, 1000.f);
  core->local_seam_scale_ = 0.25;
  core->pano_image_ = cv::Mat(80, 120, CV_8UC3, cv::Scalar(0, 0, 0));
  cv::RNG rng(5);
  cv::Mat left = core->pano_image_.colRange(0, 60);
  rng.fill(left, cv::RNG::UNIFORM, 0, 200);
  core->pano_mask_ = cv::Mat(80, 120, CV_8U, cv::Scalar(0));
  core->pano_mask_.colRange(0, 60).setTo(1);
  core->feed_count_ = 1;
  return core;
}

// The part of a frame that the graph cut leaves it, by OpenCV's own calls:
// the base at (0, 0) and the frame at `corner`, both in float, reduced by
// `scale` (area), smoothed 5 x 5 when `smooth`, cut, and the frame's mask
// brought back to its size and limited to its coverage.
cv::Mat LocalWarpReferenceSeam(const cv::Mat& base, const cv::Mat& base_mask, const cv::Mat& frame,
                               const cv::Mat& frame_mask, cv::Point corner, double scale, bool smooth) {
  std::vector<cv::UMat> imgs(2), masks(2);
  const cv::Mat* ims[2] = {&base, &frame};
  const cv::Mat* mks[2] = {&base_mask, &frame_mask};
  for (int k = 0; k < 2; ++k) {
    cv::Mat f, m;
    ims[k]->convertTo(f, CV_32F);
    cv::resize(f, f, cv::Size(), scale, scale, cv::INTER_AREA);
    if (smooth) cv::blur(f, f, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    cv::resize(*mks[k], m, f.size(), 0, 0, cv::INTER_AREA);
    f.copyTo(imgs[k]);
    m.copyTo(masks[k]);
  }
  const std::vector<cv::Point> corners{
      {0, 0},
      {static_cast<int>(std::nearbyint(corner.x * scale)), static_cast<int>(std::nearbyint(corner.y * scale))}};
  cv::detail::GraphCutSeamFinder(cv::detail::GraphCutSeamFinderBase::COST_COLOR, 10000.f, 1000.f)
      .find(imgs, corners, masks);
  cv::Mat kept, seam;
  cv::resize(masks[1].getMat(cv::ACCESS_READ), kept, frame_mask.size(), 0, 0, cv::INTER_LINEAR_EXACT);
  cv::bitwise_and(kept, frame_mask, seam);
  return seam;
}

// Columns m to the end, then 0 to m - 1.
cv::Mat LocalWarpRollLeft(const cv::Mat& m, int by) {
  cv::Mat out;
  cv::hconcat(m.colRange(by, m.cols), m.colRange(0, by), out);
  return out;
}

}  // namespace

// The local warp of a frame through its flow maps (OpenCV's remap with the
// borders each image takes), the border of the frame mask cleared only in
// the base form, and the frame written into the panorama over its box where
// the seam leaves it, only while frames are still being fed.
TEST(ElasticCoreLocalWarp, FlowWarpSeamAndWhatReachesThePanorama) {
  struct Case {
    const char* name;
    bool flow;
    bool base;
    bool last;  // feed_count_ already at the frame count
    bool odd_base = false;  // a base image of another size than the frame's
  };
  const Case cases[] = {{"panorama form", false, false, false},
                        {"panorama form with flow", true, false, false},
                        {"every frame fed: nothing written", true, false, true},
                        {"base form with flow", true, true, false},
                        {"base form without flow", false, true, false},
                        {"a base of another size: the panorama form", false, false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto core = LocalWarpCore(9);
    if (c.last) core->feed_count_ = core->num_images_;
    const cv::Rect roi(40, 10, 64, 56);
    cv::RNG rng(9);
    cv::Mat frame(roi.size(), CV_8UC3);
    rng.fill(frame, cv::RNG::UNIFORM, 30, 255);
    cv::Mat mask(roi.size(), CV_8U, cv::Scalar(1));
    const cv::Mat frame0 = frame.clone(), mask0 = mask.clone();
    const cv::Mat pano0 = core->pano_image_.clone(), pano_mask0 = core->pano_mask_.clone();
    cv::Mat fx, fy;
    if (c.flow) {
      fx.create(roi.size(), CV_32F);
      fy.create(roi.size(), CV_32F);
      for (int y = 0; y < roi.height; ++y)
        for (int x = 0; x < roi.width; ++x) {
          fx.at<float>(y, x) = x + 3.5f;
          fy.at<float>(y, x) = y - 2.25f;
        }
    }
    cv::Mat base(roi.size(), CV_8UC3, cv::Scalar(90, 90, 90)), base_mask(roi.size(), CV_8U, cv::Scalar(0));
    base_mask.colRange(0, 20).setTo(1);
    cv::Mat seam;
    if (c.odd_base)
      core->LocalWarpAndBlend(frame, roi, mask, seam, fx, fy, base(cv::Rect(0, 0, 32, 32)), base_mask);
    else if (c.base)
      core->LocalWarpAndBlend(frame, roi, mask, seam, fx, fy, base, base_mask);
    else
      core->LocalWarpAndBlend(frame, roi, mask, seam, fx, fy, cv::noArray(), cv::noArray());
    cv::Mat want_frame = frame0, want_mask = mask0.clone();
    if (c.flow) {
      cv::remap(frame0, want_frame, fx, fy, cv::INTER_LINEAR, cv::BORDER_REFLECT);
      cv::remap(mask0, want_mask, fx, fy, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
      if (c.base) {
        want_mask.rowRange(0, 15).setTo(0);
        want_mask.rowRange(roi.height - 14, roi.height).setTo(0);
        want_mask.colRange(0, 15).setTo(0);
        want_mask.colRange(roi.width - 14, roi.width).setTo(0);
      }
    }
    EXPECT_EQ(cv::norm(frame, want_frame, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(mask, want_mask, cv::NORM_INF), 0.0);
    ASSERT_EQ(seam.size(), roi.size());
    if (c.base) {
      // The base at (0, 0), the frame at its box's corner.
      const cv::Mat want_seam =
          LocalWarpReferenceSeam(base, base_mask, want_frame, want_mask, roi.tl(), 0.25, false);
      EXPECT_EQ(cv::norm(seam, want_seam, cv::NORM_INF), 0.0);
    }
    // The seam keeps part of the frame, inside its mask, and gives it the
    // columns only it covers.
    EXPECT_EQ(cv::countNonZero(seam & (want_mask == 0)), 0);
    const int own = c.base ? 28 : 30;
    EXPECT_EQ(cv::countNonZero(seam.colRange(own, roi.width - 20).rowRange(20, roi.height - 20) == 0), 0);
    if (c.base || c.last) {
      EXPECT_EQ(cv::norm(core->pano_image_, pano0, cv::NORM_INF), 0.0);
      EXPECT_EQ(cv::norm(core->pano_mask_, pano_mask0, cv::NORM_INF), 0.0);
      continue;
    }
    cv::Mat want_pano = pano0.clone(), want_pano_mask = pano_mask0.clone();
    want_frame.copyTo(want_pano(roi), seam);
    cv::Mat pm = want_pano_mask(roi);
    cv::bitwise_or(pm, seam, pm);
    EXPECT_EQ(cv::norm(core->pano_image_, want_pano, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(core->pano_mask_, want_pano_mask, cv::NORM_INF), 0.0);
  }
}

// A wrapped frame: the seam search sees the panorama and the frame rolled by
// half their widths, and the frame still lands in the panorama where it
// would without the roll.
TEST(ElasticCoreLocalWarp, AWrappedFrameLandsWhereItWouldWithoutTheRoll) {
  // An odd width rolls both by the same whole half, one column short of it.
  // At a quarter of an odd width the rolled images resample apart; at full
  // size the seam search sees the same pixels both ways.
  struct Case {
    int width;
    double scale;
  };
  for (const Case& c : {Case{120, 0.25}, Case{121, 1.0}}) {
    for (const bool painted : {false, true}) {
      SCOPED_TRACE(std::to_string(c.width) + " at " + std::to_string(c.scale) + (painted ? ", painted" : ""));
      const int w = c.width;
      const cv::Rect roi(0, 8, w, 40);
      cv::RNG rng(11);
      cv::Mat frame0(roi.size(), CV_8UC3);
      rng.fill(frame0, cv::RNG::UNIFORM, 30, 255);
      cv::Mat mask0(roi.size(), CV_8U, cv::Scalar(0));
      mask0.colRange(0, 30).setTo(1);
      mask0.colRange(w - 30, w).setTo(1);
      cv::Mat pano0(80, w, CV_8UC3, cv::Scalar(0, 0, 0)), pano_mask0(80, w, CV_8U, cv::Scalar(0));
      if (painted) {
        // The panorama holds its left half: the frame's left band overlaps
        // it. Both are smooth colour fields, so the cut follows the
        // smoothing's reach.
        const auto field = [](cv::RNG& r, cv::Size size) {
          cv::Mat small(size.height / 8 + 2, size.width / 8 + 2, CV_32FC3), big, out;
          r.fill(small, cv::RNG::UNIFORM, 0, 255);
          cv::resize(small, big, size, 0, 0, cv::INTER_CUBIC);
          big.convertTo(out, CV_8UC3);
          return out;
        };
        cv::RNG fields(5);
        field(fields, cv::Size(w / 2, 80)).copyTo(pano0.colRange(0, w / 2));
        pano_mask0.colRange(0, w / 2).setTo(1);
        frame0 = field(fields, roi.size());
      }
      cv::Mat pano[2], pano_mask[2], seams[2];
      for (int wrapped = 0; wrapped < 2; ++wrapped) {
        auto core = LocalWarpCore(18);
        core->local_seam_scale_ = c.scale;
        core->pano_image_ = pano0.clone();
        core->pano_mask_ = pano_mask0.clone();
        core->wraps_around_ = wrapped == 1;
        cv::Mat frame = frame0.clone(), mask = mask0.clone(), fx, fy;
        core->LocalWarpAndBlend(frame, roi, mask, seams[wrapped], fx, fy, cv::noArray(), cv::noArray());
        EXPECT_EQ(cv::norm(frame, frame0, cv::NORM_INF), 0.0) << wrapped;
        EXPECT_EQ(cv::norm(mask, mask0, cv::NORM_INF), 0.0) << wrapped;
        pano[wrapped] = core->pano_image_;
        pano_mask[wrapped] = core->pano_mask_;
        // The seam search over the panorama and the frame, each rolled left
        // by half its width; the frame at its box's corner.
        const int m = w / 2;
        cv::Mat want_seam;
        if (wrapped) {
          want_seam = LocalWarpReferenceSeam(LocalWarpRollLeft(pano0, m), LocalWarpRollLeft(pano_mask0, m),
                                             LocalWarpRollLeft(frame0, m), LocalWarpRollLeft(mask0, m), roi.tl(),
                                             c.scale, true);
          want_seam = LocalWarpRollLeft(want_seam, w - m);
        } else {
          want_seam = LocalWarpReferenceSeam(pano0, pano_mask0, frame0, mask0, roi.tl(), c.scale, true);
        }
        EXPECT_EQ(cv::norm(seams[wrapped], want_seam, cv::NORM_INF), 0.0) << wrapped;
        cv::Mat want = pano0.clone(), want_mask = pano_mask0.clone();
        frame0.copyTo(want(roi), want_seam);
        cv::Mat pm = want_mask(roi);
        cv::bitwise_or(pm, want_seam, pm);
        EXPECT_EQ(cv::norm(pano[wrapped], want, cv::NORM_INF), 0.0) << wrapped;
        EXPECT_EQ(cv::norm(pano_mask[wrapped], want_mask, cv::NORM_INF), 0.0) << wrapped;
      }
      if (painted) {
        // The overlap is cut: the frame gives up part of its left band.
        EXPECT_GT(cv::countNonZero((seams[1] == 0) & (mask0 != 0)), 0);
        continue;
      }
      // Over an empty panorama the frame keeps most of itself, and the roll
      // changes nothing.
      EXPECT_GT(cv::countNonZero(seams[0]), cv::countNonZero(mask0) * 8 / 10);
      EXPECT_EQ(cv::norm(seams[1], seams[0], cv::NORM_INF), 0.0);
      EXPECT_EQ(cv::norm(pano[1], pano[0], cv::NORM_INF), 0.0);
      EXPECT_EQ(cv::norm(pano_mask[1], pano_mask[0], cv::NORM_INF), 0.0);
    }
  }
}

// A frame as wide as the panorama whose overlap reaches the panorama's last
// column wraps: its global maps are rolled by half their width, remapped
// through the flow maps (bilinear; map x with a border of 0, map y
// reflected) and rolled back, and the blend source is rendered through
// them. Constant test flows make the flow maps a shift of the same few
// columns everywhere, so the half of the rolled map that the shift pushes
// past its end (the columns just before the middle of the frame) is where
// the roll shows. The flow maps are the ones the flow-point search and the
// spline give for the same frame; the roll and both renders are OpenCV's.
TEST(ElasticCoreFeed, AWrappedFrameIsRenderedThroughItsMapsRolledByHalfAroundTheFlow) {
  constexpr int kPw = 160, kPh = 100;
  const cv::Rect roi(0, 10, kPw, 80);
  cv::RNG rng(5);
  cv::Mat src(360, 640, CV_8UC3), pano(kPh, kPw, CV_8UC3);
  rng.fill(src, cv::RNG::UNIFORM, cv::Scalar::all(1), cv::Scalar::all(250));
  rng.fill(pano, cv::RNG::UNIFORM, cv::Scalar::all(1), cv::Scalar::all(250));
  cv::Mat map_x(roi.size(), CV_32FC1), map_y(roi.size(), CV_32FC1);
  for (int r = 0; r < roi.height; ++r)
    for (int c = 0; c < roi.width; ++c) {
      map_x.at<float>(r, c) = 60.f + 2.5f * c + 0.3f * r;
      map_y.at<float>(r, c) = 40.f + 2.f * r + 0.2f * c;
    }
  const cv::Mat mask(roi.size(), CV_8UC1, cv::Scalar(1));
  auto make = [&]() {
    auto core = std::make_unique<ElasticBlenderCPU>(static_cast<InputMode>(9), 640, 360, 1.0f);
    core->SetPixelFormat(vxc::BGR24);
    core->global_map_ready_ = true;
    core->pano_w_ = kPw;
    core->pano_h_ = kPh;
    core->pano_image_ = pano.clone();
    core->pano_mask_ = cv::Mat(kPh, kPw, CV_8UC1, cv::Scalar(1));
    core->feed_count_ = 1;
    core->rough_rotations_ = false;
    core->dis_flow_ = std::make_shared<ConstantFlow>(cv::Vec2f(3, 0), cv::Vec2f(-3, 0));
    return core;
  };

  auto twin = make();
  cv::Mat warped, masked = cv::Mat::zeros(roi.size(), CV_8UC3), overlap;
  cv::remap(src, warped, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_REFLECT);
  warped.copyTo(masked, mask);
  cv::add(twin->pano_mask_(roi), mask, overlap);
  std::vector<cv::Point2f> fp, pp;
  twin->GetFlowPoints2(masked, twin->pano_image_(roi), overlap, roi, fp, pp, cv::noArray(), cv::noArray());
  ASSERT_TRUE(twin->wraps_around_);
  ASSERT_GE(fp.size(), 16u);
  cv::Mat fx, fy;
  twin->CalcuFlowMaps(fp, pp, roi, mask, fx, fy);
  ASSERT_EQ(fx.size(), roi.size());
  ASSERT_EQ(fy.size(), roi.size());
  // A constant shift, up to the last column.
  double lo = 1e9, hi = -1e9;
  for (int r = 0; r < roi.height; ++r)
    for (int c = 0; c < roi.width; ++c) {
      const double shift = static_cast<double>(fx.at<float>(r, c)) - c;
      lo = std::min(lo, shift);
      hi = std::max(hi, shift);
    }
  ASSERT_LT(hi - lo, 0.05);
  ASSERT_GT(std::abs(lo), 1.0);

  auto roll = [](const cv::Mat& m) {
    const int h = m.cols / 2;
    cv::Mat out;
    cv::hconcat(m.colRange(h, m.cols), m.colRange(0, h), out);
    return out;
  };
  cv::Mat ax, ay;
  cv::remap(roll(map_x), ax, fx, fy, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::remap(roll(map_y), ay, fx, fy, cv::INTER_LINEAR, cv::BORDER_REFLECT);
  cv::Mat want;
  cv::remap(src, want, roll(ax), roll(ay), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  // Without the roll the same flow gives another blend source.
  cv::Mat sx, sy, unrolled;
  cv::remap(map_x, sx, fx, fy, cv::INTER_CUBIC, cv::BORDER_REFLECT);
  cv::remap(map_y, sy, fx, fy, cv::INTER_CUBIC, cv::BORDER_REFLECT);
  cv::remap(src, unrolled, sx, sy, cv::INTER_LINEAR, cv::BORDER_REFLECT);
  ASSERT_GT(cv::norm(unrolled, want, cv::NORM_INF), 50.0);

  auto core = make();
  ASSERT_EQ(core->Feed(src, map_x, map_y, roi, mask, roi.size()).code_, vxc::kEagain);
  EXPECT_TRUE(core->wraps_around_);
  ASSERT_EQ(core->images_[1].size(), want.size());
  EXPECT_EQ(cv::norm(core->images_[1], want, cv::NORM_INF), 0.0);
}

// The wrap is a property of one frame: a frame whose overlap stays clear of
// the panorama's edges, fed after a wrapped one, is rendered through its
// own maps remapped around the flow (bicubic, reflected), unrolled. Its
// flow maps are those a fresh stitcher finds from the panorama the wrapped
// frame left; the renders are OpenCV's.
TEST(ElasticCoreFeed, AFrameAfterAWrappedOneIsRenderedThroughItsUnrolledMaps) {
  constexpr int kPw = 160, kPh = 100;
  const cv::Rect wide(0, 10, kPw, 80), narrow(20, 10, 120, 80);
  cv::RNG rng(5);
  cv::Mat src(360, 640, CV_8UC3), pano(kPh, kPw, CV_8UC3);
  rng.fill(src, cv::RNG::UNIFORM, cv::Scalar::all(1), cv::Scalar::all(250));
  rng.fill(pano, cv::RNG::UNIFORM, cv::Scalar::all(1), cv::Scalar::all(250));
  auto maps = [](const cv::Rect& roi, float x0, cv::Mat& mx, cv::Mat& my) {
    mx.create(roi.size(), CV_32FC1);
    my.create(roi.size(), CV_32FC1);
    for (int r = 0; r < roi.height; ++r)
      for (int c = 0; c < roi.width; ++c) {
        mx.at<float>(r, c) = x0 + 2.5f * c + 0.3f * r;
        my.at<float>(r, c) = 40.f + 2.f * r + 0.2f * c;
      }
  };
  cv::Mat wide_x, wide_y, narrow_x, narrow_y;
  maps(wide, 60.f, wide_x, wide_y);
  maps(narrow, 100.f, narrow_x, narrow_y);
  const cv::Mat wide_mask(wide.size(), CV_8UC1, cv::Scalar(1)), narrow_mask(narrow.size(), CV_8UC1, cv::Scalar(1));
  auto make = [&](int fed, const cv::Mat& image, const cv::Mat& mask) {
    auto core = std::make_unique<ElasticBlenderCPU>(static_cast<InputMode>(9), 640, 360, 1.0f);
    core->SetPixelFormat(vxc::BGR24);
    core->global_map_ready_ = true;
    core->pano_w_ = kPw;
    core->pano_h_ = kPh;
    core->pano_image_ = image.clone();
    core->pano_mask_ = mask.clone();
    core->feed_count_ = fed;
    core->rough_rotations_ = false;
    core->dis_flow_ = std::make_shared<ConstantFlow>(cv::Vec2f(3, 0), cv::Vec2f(-3, 0));
    return core;
  };

  auto core = make(1, pano, cv::Mat(kPh, kPw, CV_8UC1, cv::Scalar(1)));
  ASSERT_EQ(core->Feed(src, wide_x, wide_y, wide, wide_mask, wide.size()).code_, vxc::kEagain);
  ASSERT_TRUE(core->wraps_around_);

  // What the second frame meets: the panorama as the wrapped frame left it.
  auto twin = make(2, core->pano_image_, core->pano_mask_);
  cv::Mat warped, masked = cv::Mat::zeros(narrow.size(), CV_8UC3), overlap;
  cv::remap(src, warped, narrow_x, narrow_y, cv::INTER_LINEAR, cv::BORDER_REFLECT);
  warped.copyTo(masked, narrow_mask);
  cv::add(twin->pano_mask_(narrow), narrow_mask, overlap);
  std::vector<cv::Point2f> fp, pp;
  twin->GetFlowPoints2(masked, twin->pano_image_(narrow), overlap, narrow, fp, pp, cv::noArray(), cv::noArray());
  ASSERT_FALSE(twin->wraps_around_);
  ASSERT_GE(fp.size(), 16u);
  cv::Mat fx, fy;
  twin->CalcuFlowMaps(fp, pp, narrow, narrow_mask, fx, fy);
  ASSERT_EQ(fx.size(), narrow.size());
  ASSERT_EQ(fy.size(), narrow.size());

  cv::Mat sx, sy, want;
  cv::remap(narrow_x, sx, fx, fy, cv::INTER_CUBIC, cv::BORDER_REFLECT);
  cv::remap(narrow_y, sy, fx, fy, cv::INTER_CUBIC, cv::BORDER_REFLECT);
  cv::remap(src, want, sx, sy, cv::INTER_LINEAR, cv::BORDER_REFLECT);
  // The rolled path would give another blend source for the same flow.
  auto roll = [](const cv::Mat& m) {
    const int h = m.cols / 2;
    cv::Mat out;
    cv::hconcat(m.colRange(h, m.cols), m.colRange(0, h), out);
    return out;
  };
  cv::Mat ax, ay, rolled;
  cv::remap(roll(narrow_x), ax, fx, fy, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::remap(roll(narrow_y), ay, fx, fy, cv::INTER_LINEAR, cv::BORDER_REFLECT);
  cv::remap(src, rolled, roll(ax), roll(ay), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  ASSERT_GT(cv::norm(rolled, want, cv::NORM_INF), 50.0);

  ASSERT_EQ(core->Feed(src, narrow_x, narrow_y, narrow, narrow_mask, narrow.size()).code_, vxc::kEagain);
  EXPECT_FALSE(core->wraps_around_);
  ASSERT_EQ(core->images_[2].size(), want.size());
  EXPECT_EQ(cv::norm(core->images_[2], want, cv::NORM_INF), 0.0);
  // And the frame lands in the panorama as it does in the fresh stitcher.
  ASSERT_EQ(twin->Feed(src, narrow_x, narrow_y, narrow, narrow_mask, narrow.size()).code_, vxc::kEagain);
  EXPECT_EQ(cv::norm(core->pano_image_, twin->pano_image_, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(core->pano_mask_, twin->pano_mask_, cv::NORM_INF), 0.0);
}
