// Face exposure: the face weight map, the gain map of a face region (also
// for tracks without a face gain of their own and for regions whose crop
// reaches past the resized map), per-track face gains and the face tone
// curve judged by scipy.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "auto_exposure_base.h"
#include "llog/log_capture.h"

namespace {

using nlohmann::json;

class FaceProbe : public vxc::AutoExposureBase {
 public:
  FaceProbe() : AutoExposureBase(vxc::ae::AeConfig()) {}
  vxc::aError Init() override { return vxc::aError(vxc::kOk, "", "vxc"); }
};

TEST(AeFaceWeightMap, ShapeOfTheMap) {
  FaceProbe p;
  const cv::Mat& m = p.face_weight_map_;
  ASSERT_EQ(m.size(), cv::Size(50, 25));
  ASSERT_EQ(m.type(), CV_32FC1);
  EXPECT_EQ(m.ptr<float>(0), vxc::kFaceWeightMapData);
  const float col24[25] = {1,     1,     0.91f, 0.801f, 0.691f, 0.581f, 0.47f, 0.354f, 0.235f,
                           0.117f, 0.023f, 0.001f, 0,     0.001f, 0.023f, 0.117f, 0.235f, 0.354f,
                           0.47f,  0.581f, 0.691f, 0.801f, 0.91f,  1,      1};
  int zeros = 0;
  for (int y = 0; y < 25; ++y) {
    EXPECT_FLOAT_EQ(m.at<float>(y, 24), col24[y]);
    EXPECT_FLOAT_EQ(m.at<float>(y, 25), col24[y]);
    for (int x = 0; x < 50; ++x) {
      const float v = m.at<float>(y, x);
      ASSERT_GE(v, 0.0f);
      ASSERT_LE(v, 1.0f);
      EXPECT_NEAR(v, m.at<float>(24 - y, x), 0.001);
      EXPECT_NEAR(v, m.at<float>(y, 49 - x), 0.001);
      if (y < 2 || y > 22 || x < 3 || x > 46) EXPECT_EQ(v, 1.0f) << y << "," << x;
      zeros += v == 0.0f;
    }
  }
  EXPECT_EQ(zeros, 4);
  EXPECT_FLOAT_EQ(m.at<float>(12, 22), 0.002f);
  EXPECT_FLOAT_EQ(m.at<float>(8, 5), 0.954f);
}

TEST(AeFaceRegionGain, TrackWithoutOwnFaceGainIsNotBlackedOut) {
  FaceProbe p;
  p.luma_ratio_cur_ = 1.3f;
  p.face_region_map_[4] = {cv::Rect(100, 80, 60, 50), 0, 0, 1, 1};
  cv::Mat w;
  const cv::Mat g = p.FaceRegionGain(4, w);
  ASSERT_EQ(g.size(), cv::Size(60, 50));
  ASSERT_EQ(w.size(), g.size());
  double lo, hi;
  cv::minMaxLoc(g, &lo, &hi);
  // Centre near the frame's ratio, border 1; nowhere black.
  EXPECT_NEAR(g.at<float>(25, 30), 1.3, 0.02);
  EXPECT_NEAR(g.at<float>(0, 0), 1.0, 1e-6);
  EXPECT_GE(lo, 1.0 - 1e-6);
  EXPECT_LE(hi, 1.3 + 1e-6);
  EXPECT_TRUE(p.face_gain_map_.empty());
  // A face gain of its own scales the centre.
  p.face_gain_map_[4] = 0.5;
  p.face_gain_applied_map_.clear();
  EXPECT_NEAR(p.FaceRegionGain(4, w).at<float>(25, 30), 0.65, 0.02);
}

TEST(AeFaceRegionGain, HeldGainAppliesOnTheNextCall) {
  FaceProbe p;
  p.delay_apply_ = true;
  p.face_region_map_[1] = {cv::Rect(0, 0, 40, 40), 0, 0, 1, 1};
  cv::Mat w;
  p.luma_ratio_cur_ = 2.0f;
  EXPECT_NEAR(p.FaceRegionGain(1, w).at<float>(20, 20), 2.0, 0.05);
  p.luma_ratio_cur_ = 1.0f;
  EXPECT_NEAR(p.FaceRegionGain(1, w).at<float>(20, 20), 2.0, 0.05);
  EXPECT_NEAR(p.FaceRegionGain(1, w).at<float>(20, 20), 1.0, 0.05);
}

TEST(AeFaceRegionGain, ClippedRegionsStayInsideTheMap) {
  FaceProbe p;
  cv::Mat w;
  // Regions of whole-pixel width n clipped at the left to `width`: the
  // fractions round-trip through float, so the visible part can end past the
  // truncated region width.
  int past = 0;
  for (int n = 10; n < 160; n += 3) {
    for (int width = 3; width < n; width += 5) {
      const float rel_w = static_cast<float>(width) / static_cast<float>(n);
      const float rel_x = static_cast<float>(n - width) / static_cast<float>(n);
      const float fw = static_cast<float>(width) / rel_w;
      past += static_cast<int>(rel_x * fw) + width > static_cast<int>(fw);
      p.face_region_map_[7] = {cv::Rect(0, 0, width, 9), rel_x, 0, rel_w, 1};
      cv::Mat g;
      ASSERT_NO_THROW(g = p.FaceRegionGain(7, w)) << n << " " << width;
      ASSERT_EQ(g.size(), cv::Size(width, 9));
    }
  }
  EXPECT_GT(past, 0);
  p.face_region_map_[8] = {cv::Rect(0, 0, 10, 10), 0, 0, 0, 0};
  EXPECT_TRUE(p.FaceRegionGain(8, w).empty());
}

TEST(AeFaceGain, StepsTowardsTheLimitedRatio) {
  // frame ratio L, face ratio x, where the gain heads
  const struct {
    float l;
    double x, target;
  } cases[] = {{0.9f, 2.0, 1.45 / 0.9f}, {0.5f, 0.5, 1.0}, {1.1f, 2.0, 1.1f}, {1.0f, 1.2, 1.0}, {1.2f, 0.5, 0.6666666666666666},
               {0.9f, 0.5, 0.6896551724137931}, {0.77f, 0.5, 0.7142857142857143}, {0.77f, 3.0, 1.4 / 0.77f},
               {0.72f, 0.5, 0.7692307692307692}, {0.72f, 3.0, 1.3 / 0.72f}, {0.67f, 0.5, 0.8}, {0.67f, 3.0, 1.25 / 0.67f},
               // The float nearest 0.7 lies below the double 0.7: the row below.
               {0.7f, 0.5, 0.8}, {0.6f, 3.0, 1.4}};
  for (const auto& c : cases) {
    FaceProbe p;
    p.luma_ratio_cur_ = c.l;
    p.luma_ratio_face_map_[3] = c.x;
    p.face_region_weight_map_[3] = 1.0f;
    p.FaceGainStep(3, true, 0);
    const double step = p.param_->conver_rate_info.conver_step;
    ASSERT_GT(step, 0);
    EXPECT_NEAR((p.face_gain_map_[3] - 1.0) / step + 1.0, c.target, 1e-5) << c.l;
  }
  FaceProbe p;
  p.luma_ratio_face_map_[2] = 3.0;
  p.FaceGainStep(2, false, 0);
  EXPECT_EQ(p.luma_ratio_face_map_[2], 1.0);
}

// The whole-image face gain on a frame of the weight map's own size: where
// the map is 1 the gain is 1, elsewhere map + (1 - map) * g with g > 0.
TEST(AeFaceGain, WholeImageGainKeepsTheMapWhereItIsOne) {
  FaceProbe p;
  cv::Mat curve(1, 256, CV_32F);
  for (int i = 0; i < 256; ++i) curve.at<float>(0, i) = static_cast<float>(257 * i);
  p.face_luma_mean_ = 100 * 256;
  const cv::Mat image(25, 50, CV_16U, cv::Scalar(100 * 257));
  const cv::Mat g = p.CalcuFaceGain(curve, image);
  ASSERT_EQ(g.size(), image.size());
  ASSERT_EQ(g.type(), CV_32F);
  int ones = 0;
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 50; ++x) {
      const float m = p.face_weight_map_.at<float>(y, x), v = g.at<float>(y, x);
      if (m == 1.0f) {
        EXPECT_FLOAT_EQ(v, 1.0f) << y << " " << x;
        ++ones;
      }
      EXPECT_TRUE(std::isfinite(v) && v >= m) << y << " " << x;
    }
  EXPECT_GT(ones, 0);
}

// The face counter is 16 bits: with a ramp longer than half its range the
// limit of twice the ramp no longer binds, and a long run of face frames
// must stay in face mode rather than wrap the counter negative.
TEST(AeFaceState, LongFaceRunsStayInFaceModePastTheCounterRange) {
  FaceProbe s;
  auto& thr = s.param_->faceluma.in_state_thr;
  const auto keep = thr;
  for (const uint16_t ramp : {uint16_t(16383), uint16_t(16384), uint16_t(20000), uint16_t(32767)}) {
    thr = ramp;
    s.CheckFaceState(true);
    for (int k = 1; k < ramp; ++k) s.CheckFaceState(false);
    EXPECT_EQ(s.face_ae_state_, 0) << ramp;
    s.CheckFaceState(false);
    EXPECT_EQ(s.face_ae_state_, 1) << ramp;
    bool left = false;
    for (int k = 0; k < 40000 && !left; ++k) {
      s.CheckFaceState(false);
      left = s.face_ae_state_ != 1 || s.face_in_cnt_ < 0;
    }
    EXPECT_FALSE(left) << ramp << " " << s.face_in_cnt_;
    EXPECT_EQ(s.face_in_cnt_, std::min(2 * int(ramp), 32767)) << ramp;
  }
  thr = keep;
}

// The whole-image face gain reads its image as one channel of 16 bits:
// anything else is refused before it is read.
TEST(AeFaceGain, WholeImageGainRefusesOtherImageTypes) {
  cv::Mat curve(1, 256, CV_32F);
  for (int i = 0; i < 256; ++i) curve.at<float>(0, i) = static_cast<float>(257 * i);
  for (const int type : {CV_8UC1, CV_16UC3, CV_16SC1, CV_32FC1, CV_8UC3}) {
    FaceProbe p;
    p.face_luma_mean_ = 100 * 256;
    crv::testing::LogCapture log;
    const cv::Mat image(25, 50, type, cv::Scalar::all(200));
    EXPECT_TRUE(p.CalcuFaceGain(curve, image).empty()) << type;
    EXPECT_TRUE(log.ContainsError("vxc: CalcuFaceGain: curve.cols < 256 || image.type() != CV_16UC1")) << type;
  }
  FaceProbe p;
  p.face_luma_mean_ = 100 * 256;
  EXPECT_FALSE(p.CalcuFaceGain(curve, cv::Mat(25, 50, CV_16UC1, cv::Scalar(200))).empty());
}

TEST(AeFaceTone, MatchesScipy) {
  char dir[] = "/tmp/ae_face_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/o.json";
  ASSERT_EQ(std::system((std::string(VEYRA_PYTHON " ") + VEYRA_AE_TEST_DIR + "/ae_stage_oracle.py " + path).c_str()),
            0);
  std::ifstream in(path);
  const json o = json::parse(in);
  std::remove(path.c_str());
  rmdir(dir);
  FaceProbe p;
  for (const json& c : o["tone"]) {
    const cv::Mat u8 = p.CalcToneMapCurve(c["ratio"].get<double>(), c["mean"].get<double>(), 8, 255);
    const std::vector<double> want = c["u8"].get<std::vector<double>>();
    ASSERT_EQ(u8.type(), CV_8UC1);
    for (int i = 0; i < 256; ++i) EXPECT_NEAR(u8.at<uint8_t>(0, i), want[i], 1.0) << c["ratio"] << " " << i;
  }
  EXPECT_EQ(p.CalcToneMapCurve(1.0, 100, 16, 255).cols, 65536);
}

}  // namespace

namespace {

// skimage's astronaut, darkened, with the face box skimage's own cascade
// finds in it.
struct Astronaut {
  cv::Mat bgr;
  cv::Rect face;
};

Astronaut LoadAstronaut(double scale) {
  char dir[] = "/tmp/ae_astro_XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  const std::string png = std::string(dir) + "/a.png";
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_AE_TEST_DIR + "/ae_astronaut.py " + png + " " +
                          std::to_string(scale);
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) std::abort();
  Astronaut a;
  if (std::fscanf(f, "%d %d %d %d", &a.face.x, &a.face.y, &a.face.width, &a.face.height) != 4) std::abort();
  if (pclose(f) != 0) std::abort();
  a.bgr = cv::imread(png, cv::IMREAD_COLOR);
  std::remove(png.c_str());
  rmdir(dir);
  return a;
}

// Face exposure of the frames as numpy and OpenCV's Python binding compute
// it from the photograph, the tracked boxes and the tuning values.
json FaceExposureOracle(const cv::Mat& bgr, const json& frames, const vxc::origin_v3::crvimg_param_t& param,
                        double lv, float limit_min, float limit_max) {
  char dir[] = "/tmp/ae_face_XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  const std::string png = std::string(dir) + "/a.png", in = std::string(dir) + "/in.json";
  if (!cv::imwrite(png, bgr)) std::abort();
  const auto& fl = param.faceluma;
  auto list = [](const auto& a) { return json(std::vector<double>(std::begin(a), std::end(a))); };
  const json c = {{"png", png},
                  {"frames", frames},
                  {"lv", lv},
                  {"lv_thr", list(fl.lv_thr)},
                  {"luma_target", list(fl.luma_target)},
                  {"lv_weight", list(fl.lv_weight)},
                  {"step", fl.gain_conver_step},
                  {"dis_thr", list(fl.dis_thr)},
                  {"dis_weight", list(fl.dis_weight)},
                  {"area_thr", list(fl.area_thr)},
                  {"area_weight", list(fl.area_weight)},
                  {"scene_thr", list(fl.scene_ratio_thr)},
                  {"scene_weight", list(fl.scene_weight)},
                  {"limit_min", limit_min},
                  {"limit_max", limit_max}};
  std::ofstream(in) << c.dump();
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_AE_TEST_DIR + "/ae_face_oracle.py " + in;
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) std::abort();
  std::string text;
  char buf[512];
  while (std::fgets(buf, sizeof(buf), f) != nullptr) text += buf;
  if (pclose(f) != 0) std::abort();
  std::remove(png.c_str());
  std::remove(in.c_str());
  rmdir(dir);
  return json::parse(text);
}

TEST(AeFaceTrack, MovingFaceKeepsItsTrackAndIsExposedTowardsItsTarget) {
  const Astronaut a = LoadAstronaut(0.4);
  ASSERT_FALSE(a.bgr.empty());
  ASSERT_GT(a.face.width, 40);
  FaceProbe p;
  p.src_w_ = a.bgr.cols;
  p.src_h_ = a.bgr.rows;
  p.global_face_ae_ = false;
  p.luma_ratio_global_ = 1.0;
  p.luma_ratio_limit_min_ = 0.25f;
  p.luma_ratio_limit_max_ = 4.0f;
  p.inv_gamma_curve_.create(1, 256, CV_16U);
  for (int i = 0; i < 256; ++i) p.inv_gamma_curve_.at<uint16_t>(0, i) = static_cast<uint16_t>(257 * i);
  int id = -1;
  double target = 0, stat = 0;
  json frames = json::array();
  for (int t = 0; t < 40; ++t) {
    // The face drifts right and down by a known path.
    const int dx = 3 * t, dy = t;
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
    cv::Mat frame;
    cv::warpAffine(a.bgr, frame, shift, a.bgr.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
    vxc::ae::FaceParam face;
    face.box_[0] = a.face.x + dx;
    face.box_[1] = a.face.y + dy;
    face.box_[2] = a.face.width;
    face.box_[3] = a.face.height;
    face.score_ = 0.9f;
    ASSERT_EQ(p.GetValidFaceRois({face}, 10.0).code_, 0);
    ASSERT_EQ(p.GetFaceImages(frame, vxc::BGR24).code_, 0);
    int valid = 0;
    for (const auto& [k, v] : p.face_valid_map_) {
      if (!v) continue;
      ++valid;
      if (id < 0) id = k;
      EXPECT_EQ(k, id) << "frame " << t;
    }
    ASSERT_EQ(valid, 1) << "frame " << t;
    const cv::Rect box = p.face_box_map_[id];
    EXPECT_LE(std::abs(box.x - (a.face.x + dx)), 8) << t;
    EXPECT_LE(std::abs(box.y - (a.face.y + dy)), 8) << t;
    frames.push_back({dx, dy, box.x, box.y, box.width, box.height});
    std::map<int, cv::Mat> images;
    for (const auto& [k, img] : p.face_image_map_) img.convertTo(images[k], CV_16U, 257);
    ASSERT_EQ(p.ApplyFaceAeHpc(2048, images).code_, 0);
    target = p.face_luma_.Target_Calc(p.param_, 2048);
    cv::Mat face8;
    images[id].convertTo(face8, CV_8U, 1.0 / 257);
    stat = p.face_luma_.Statis_Calc(p.param_, face8);
    ++p.frame_idx_;
  }
  // The dark face asks for more light: its level, its smoothed ratio, its
  // weight and the blended luma ratio are those of the reference, and the
  // smoothed ratio has settled at the ratio that brings it to the face target.
  const json want = FaceExposureOracle(a.bgr, frames, *p.param_, 2048, p.luma_ratio_limit_min_,
                                       p.luma_ratio_limit_max_);
  ASSERT_GT(stat, 0);
  EXPECT_NEAR(target, want["target"].get<double>(), 1e-4);
  EXPECT_DOUBLE_EQ(stat, want["stat"].get<double>());
  EXPECT_GT(target / stat, 1.0);
  EXPECT_NEAR(p.luma_ratio_face_map_[id], want["ratio"].get<double>(), 1e-5);
  EXPECT_NEAR(p.luma_ratio_face_map_[id], target / stat, 0.05 * target / stat);
  EXPECT_NEAR(p.luma_weight_face_map_[id], want["weight"].get<double>(), 1e-5);
  // A single face's weighted mean level is its own level (the weight sum is
  // kept in single precision).
  EXPECT_NEAR(p.face_y_ave_, want["stat"].get<double>(), 1e-5);
  EXPECT_NEAR(p.luma_ratio_cur_, want["luma_ratio"].get<double>(), 1e-5);
  EXPECT_GT(p.luma_ratio_cur_, 1.0f);

  // Local exposure with the face overriding its region: the face is lifted,
  // never blacked out, and the frame outside the region follows the curve.
  cv::Mat frame16;
  a.bgr.convertTo(frame16, CV_16U, 257);
  const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 3 * 39, 0, 1, 39);
  cv::warpAffine(frame16, frame16, shift, frame16.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
  cv::Mat neutral(1, 256, CV_16U);
  for (int i = 0; i < 256; ++i) neutral.at<uint16_t>(0, i) = static_cast<uint16_t>(257 * i);
  cv::Mat out;
  ASSERT_EQ(p.LeProcess(frame16, vxc::BGR24, neutral, out, true).code_, 0);
  const cv::Rect box = p.face_box_map_[id];
  const cv::Rect centre(box.x + box.width / 3, box.y + box.height / 3, box.width / 3, box.height / 3);
  const double before = cv::mean(frame16(centre))[1], after = cv::mean(out(centre))[1];
  EXPECT_GT(after, before);
  EXPECT_NEAR(after / before, p.luma_ratio_cur_, 0.15 * p.luma_ratio_cur_);
  EXPECT_NEAR(cv::mean(out(cv::Rect(0, 0, 40, 40)))[1], cv::mean(frame16(cv::Rect(0, 0, 40, 40)))[1] * 257 / 256,
              300);
}

TEST(AeFaceRois, FilterStatesAndClipping) {
  FaceProbe p;
  p.src_w_ = 640;
  p.src_h_ = 480;
  vxc::ae::FaceParam f;
  f.box_[0] = 100;
  f.box_[1] = 100;
  f.box_[2] = 80;
  f.box_[3] = 80;
  f.score_ = 0.71f;
  p.GetValidFaceRois({f}, 10.0);
  EXPECT_EQ(p.face_num_[1], 0);  // 0.72 needed after a frame without faces
  f.score_ = 0.9f;
  p.GetValidFaceRois({f}, 10.0);
  EXPECT_EQ(p.face_num_[0], 1);
  f.score_ = 0.71f;
  p.GetValidFaceRois({f}, 10.0);
  EXPECT_EQ(p.face_num_[1], 1);
  // Too narrow (exactly 3.5 % of the width) fails.
  vxc::ae::FaceParam narrow = f;
  narrow.box_[2] = 0.035 * 640;
  narrow.score_ = 0.99f;
  p.GetValidFaceRois({narrow}, 10.0);
  EXPECT_EQ(p.face_num_[1], 0);
  // ev 0 empties the maps without running the tracker.
  const auto tracks = p.tracker_.GetTracks();
  p.GetValidFaceRois({f}, 0.0);
  EXPECT_TRUE(p.face_valid_map_.empty());
  EXPECT_EQ(p.tracker_.GetTracks().size(), tracks.size());
  // Damaged boxes are not handed to the tracker as pixels.
  vxc::ae::FaceParam wild = f;
  wild.score_ = 0.99f;
  wild.box_[0] = 1e300;
  wild.box_[2] = NAN;
  EXPECT_EQ(p.GetValidFaceRois({wild}, 10.0).code_, 0);
  // Five faces with the global face exposure off: three reach the tracker.
  FaceProbe q;
  q.src_w_ = 640;
  q.src_h_ = 480;
  q.global_face_ae_ = false;
  std::vector<vxc::ae::FaceParam> five;
  for (int k = 0; k < 5; ++k) {
    vxc::ae::FaceParam g = f;
    g.score_ = 0.95f;
    g.box_[0] = 10 + 120 * k;
    g.box_[2] = 60;
    five.push_back(g);
  }
  q.GetValidFaceRois(five, 10.0);
  EXPECT_EQ(q.face_num_[1], 5);
  EXPECT_EQ(q.tracker_.GetTracks().size(), 3u);
  // validateFaceRect
  EXPECT_EQ(vxc::AutoExposureBase::validateFaceRect(cv::Rect(-10, 5, 30, 20), 100, 100), cv::Rect(0, 5, 20, 20));
  EXPECT_TRUE(vxc::AutoExposureBase::validateFaceRect(cv::Rect(100, 5, 30, 20), 100, 100).empty());
  // Face-presence states.
  FaceProbe s;
  s.CheckFaceState(false);
  EXPECT_EQ(s.face_ae_state_, 0);
  for (int k = 1; k < s.param_->faceluma.in_state_thr; ++k) s.CheckFaceState(false);
  EXPECT_EQ(s.face_ae_state_, 1);
  EXPECT_EQ(s.face_ae_latched_, 1);
  s.CheckFaceState(true);
  EXPECT_EQ(s.face_ae_state_, 2);
  for (int k = 1; k < s.param_->faceluma.out_state_thr; ++k) s.CheckFaceState(true);
  EXPECT_EQ(s.face_ae_state_, 3);
  EXPECT_EQ(s.face_out_cnt_, 0);
  s.CheckFaceState(true);
  EXPECT_EQ(s.face_ae_state_, 3);
}


// The face measurement handed to the tone curves, on three tracked faces:
// the first two valid, the third not (its larger weights must not count),
// with curves that keep every 8-bit level where it is.
TEST(AeFaceLumaForTone, WeightedLumaChosenFaceTargetAndSpread) {
  FaceProbe p;
  cv::Mat same(1, 256, CV_16U);
  for (int i = 0; i < 256; ++i) same.at<uint16_t>(0, i) = static_cast<uint16_t>(257 * i);
  p.gamma_curve_ = same.clone();
  p.facetone_blend_ratio_ = 1.0f;
  float luma = -7, target = -7, cov = -7;
  cv::Mat face_image;
  // No live track: only the luma is written, as not a number.
  p.CalFaceLumaForTone(same, face_image, luma, target, cov);
  EXPECT_TRUE(std::isnan(luma));
  EXPECT_EQ(target, -7);
  EXPECT_EQ(cov, -7);
  EXPECT_TRUE(face_image.empty());

  p.tracker_.Run({cv::Rect(10, 10, 40, 40), cv::Rect(200, 10, 40, 40), cv::Rect(10, 200, 40, 40)});
  const auto tracks = p.tracker_.GetTracks();
  ASSERT_EQ(tracks.size(), 3u);
  std::vector<int> ids;
  for (const auto& t : tracks) ids.push_back(t.first);
  // Face 0: two levels (100 and 140 in halves), face 1: flat 200, face 2: flat 30.
  cv::Mat f0(16, 16, CV_8U, cv::Scalar(100));
  f0.rowRange(8, 16).setTo(140);
  const cv::Mat faces[3] = {f0, cv::Mat(16, 16, CV_8U, cv::Scalar(200)), cv::Mat(16, 16, CV_8U, cv::Scalar(30))};
  const double lw[3] = {1, 3, 5};
  const float rw[3] = {0.5f, 0.5f, 0.9f};
  for (int k = 0; k < 3; ++k) {
    p.face_valid_map_[ids[k]] = k < 2;
    p.face_image_map_[ids[k]] = faces[k];
    p.luma_weight_face_map_[ids[k]] = lw[k];
    p.face_region_weight_map_[ids[k]] = rw[k];
  }
  p.CalFaceLumaForTone(same, face_image, luma, target, cov);
  // Weighted over the valid faces only: (120 * 1 + 200 * 3) / 4.
  EXPECT_NEAR(luma, 180.0, 1.5);
  // Equal region weights: the lower id is the chosen face (mean 120).
  EXPECT_NEAR(target, 120.0, 1.0);
  ASSERT_EQ(face_image.size(), cv::Size(16, 16));
  EXPECT_NEAR(cv::mean(face_image)[0] / 257, 120.0, 1.0);
  // The spread of the chosen face's luma: its coefficient of variation.
  cv::Scalar m, sd;
  cv::meanStdDev(f0, m, sd);
  EXPECT_NEAR(cov, sd[0] / m[0], 0.01);

  // The weights all 0: no luma, the chosen face still gives its target.
  for (int k = 0; k < 3; ++k) p.luma_weight_face_map_[ids[k]] = 0;
  p.face_region_weight_map_[ids[1]] = 0.6f;
  p.CalFaceLumaForTone(same, face_image, luma, target, cov);
  EXPECT_TRUE(std::isnan(luma));
  EXPECT_NEAR(target, 200.0, 1.0);
  // A flat face: no spread beyond the 8-bit rounding of its level.
  EXPECT_NEAR(cov, 0.0, 0.005);
}


// The aspect-corrected face region and its weight, on a 640 x 480 frame,
// worked by hand: the doubled box (half a box on every side), stretched to
// the aspect limits on the side that is cut, the offsets of the cut part,
// and the weight of position (1 in the middle half, falling to 0.5 at the
// edges), size ((w / 640 - 0.03) / 0.037, at most 1) and aspect.
TEST(AeFaceRegion, AdjustedRegionOffsetsAndWeight) {
  struct Case {
    const char* what;
    cv::Rect box;
    float entry_w, entry_h;
    float region_w, region_h;
    int offset_x, offset_y;
    double weight;
  };
  const double s40 = (40.0 / 640 - 0.03) / 0.037;
  const Case cases[] = {
      // Centre (580, 25): both position weights 0.5.
      {"top only, at the right", {560, 5, 40, 40}, 80, 65, 80, 80, 0, 15, 0.5 * s40},
      // Centre (25, 220).
      {"left only", {5, 200, 40, 40}, 65, 80, 80, 80, 15, 0, s40},
      {"left edge exactly at 0", {20, 200, 40, 40}, 70, 80, 80, 80, 0, 0, s40},
      {"right only", {600, 200, 40, 40}, 60, 80, 80, 80, 0, 0, s40},
      {"bottom only", {300, 450, 40, 40}, 80, 50, 80, 80, 0, 0, s40},
      // Height over width 0.75: aspect weight (0.75 - 0.6) / 0.3.
      {"wide face", {300, 200, 40, 30}, 80, 60, 80, 60, 0, 0, 0.5 * s40},
      // 2.5: 0.4 / (2.5 - 1.6).
      {"tall face", {300, 200, 20, 50}, 40, 100, 40, 100, 0, 0, 0.4 / 0.9 * ((20.0 / 640 - 0.03) / 0.037)},
      {"below 3 % of the width", {300, 200, 19, 19}, 38, 38, 38, 38, 0, 0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaceProbe p;
    p.src_w_ = 640;
    p.src_h_ = 480;
    vxc::Track t;
    t.Init(c.box);
    ASSERT_EQ(t.GetStateAsBbox(), c.box);
    int oy = -1, ox = -1;
    float rw = c.entry_w, rh = c.entry_h;
    p.AdjustFaceRegion(std::make_pair(7, t), oy, ox, rw, rh);
    EXPECT_FLOAT_EQ(rw, c.region_w);
    EXPECT_FLOAT_EQ(rh, c.region_h);
    EXPECT_EQ(ox, c.offset_x);
    EXPECT_EQ(oy, c.offset_y);
    EXPECT_NEAR(p.face_region_weight_map_[7], c.weight, 1e-5);
  }
}


// The face-presence states frame by frame, with thresholds of 3 frames in
// and 2 out: counting in, settling, the in-count held at twice its
// threshold, counting out, settled normal mode holding without a face, and
// a face frame in the middle of the count out restarting it.
TEST(AeFaceState, TraceOfTheStateMachine) {
  FaceProbe s;
  const vxc::origin_v3::crvimg_param_t keep = *s.param_;
  s.param_->faceluma.in_state_thr = 3;
  s.param_->faceluma.out_state_thr = 2;
  struct Step {
    bool face;
    int state, latched, hold, in, out;
  };
  const Step steps[] = {
      {true, 0, 3, 0, 1, 0},  {true, 0, 3, 0, 2, 0},  {true, 1, 1, 0, 3, 0},  {true, 1, 1, 0, 4, 0},
      {true, 1, 1, 0, 5, 0},  {true, 1, 1, 0, 6, 0},  {true, 1, 1, 0, 6, 0},  {false, 2, 1, 0, 0, 1},
      {false, 3, 3, 3, 0, 0}, {false, 3, 3, 3, 0, 0}, {true, 0, 3, 0, 1, 0},  {false, 2, 3, 0, 0, 1},
      {true, 0, 3, 0, 1, 0},
  };
  int k = 0;
  for (const Step& st : steps) {
    SCOPED_TRACE(k++);
    s.CheckFaceState(!st.face);
    EXPECT_EQ(s.face_ae_state_, st.state);
    EXPECT_EQ(s.face_ae_state_out_, st.state);
    EXPECT_EQ(s.face_ae_latched_, st.latched);
    EXPECT_EQ(s.face_ae_hold_, st.hold);
    EXPECT_EQ(s.face_in_cnt_, st.in);
    EXPECT_EQ(s.face_out_cnt_, st.out);
  }
  *s.param_ = keep;
}

// The 16 x 16 grey image of a face box, against OpenCV's own chain on the
// box as the processing frame clips it (bilinear to 128 x 128, BT.601 grey,
// area to 16 x 16, times 256), on an image larger than the processing frame:
// boxes inside it (to its edges) as they are, boxes reaching past it
// corrected to it with both lines logged, one from far off to the left
// clipped to the columns it covers, and boxes with values no int holds,
// which give no image and no line.
TEST(AeFaceGrayImage, BoxesAgainstOpenCvAndValuesNoIntHolds) {
  FaceProbe p;
  p.src_w_ = 150;
  p.src_h_ = 80;
  // BT.601 full range: the grey of OpenCV's cvtColor.
  p.yuv_enc_ = vxc::BT601;
  p.color_range_ = vxc::FULL_RANGE;
  cv::Mat frame(90, 160, CV_8UC3);
  cv::RNG rng(5);
  rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(frame, frame, cv::Size(7, 7), 2);
  const double nan = std::nan(""), inf = HUGE_VAL;
  struct Row {
    double box[4];
    cv::Rect crop;          // empty: no image
    const char* corrected;  // the corrected box as logged; null: no line
  } rows[] = {
      {{20, 10, 64, 48}, {20, 10, 64, 48}, nullptr},
      {{0, 0, 64, 48}, {0, 0, 64, 48}, nullptr},
      {{86, 32, 64, 48}, {86, 32, 64, 48}, nullptr},
      {{100, 10, 64, 48}, {100, 10, 50, 48}, "[50 x 48 from (100, 10)]"},
      {{20, 60, 64, 48}, {20, 60, 64, 20}, "[64 x 20 from (20, 60)]"},
      {{20, 10, 0, 48}, {}, "[0 x 0 from (0, 0)]"},
      {{-3e7, 10, 3e7 + 100, 50}, {0, 10, 100, 50}, "[100 x 50 from (0, 10)]"},
      {{nan, 10, 64, 48}, {}, nullptr},
      {{20, nan, 64, 48}, {}, nullptr},
      {{20, 10, inf, 48}, {}, nullptr},
      {{20, 10, 64, -inf}, {}, nullptr},
      {{-3e9, 10, 3e9 + 100, 50}, {}, nullptr},
      {{20, 10, 64, 3e9}, {}, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.box[0] << " " << r.box[1] << " " << r.box[2] << " " << r.box[3]);
    vxc::ae::FaceParam f;
    for (int i = 0; i < 4; ++i) f.box_[i] = r.box[i];
    crv::testing::LogCapture log;
    const cv::Mat got = p.GetFaceGrayImage(frame, f);
    if (r.corrected != nullptr) {
      EXPECT_TRUE(log.ContainsError("Invalid face coordinates: [")) << log.Text();
      EXPECT_TRUE(log.ContainsError(std::string("[GetFaceGrayImage] corrected face coordinates: ") + r.corrected +
                                    "  frame:0"))
          << log.Text();
    } else {
      EXPECT_FALSE(log.Contains("face coordinates")) << log.Text();
    }
    if (r.crop.empty()) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    cv::Mat big, grey, small, want;
    cv::resize(frame(r.crop), big, cv::Size(128, 128), 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(big, grey, cv::COLOR_BGR2GRAY);
    cv::resize(grey, small, cv::Size(16, 16), 0, 0, cv::INTER_AREA);
    small.convertTo(want, CV_16U, 256);
    ASSERT_EQ(got.size(), cv::Size(16, 16));
    ASSERT_EQ(got.type(), CV_16U);
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
  }
}

}  // namespace
