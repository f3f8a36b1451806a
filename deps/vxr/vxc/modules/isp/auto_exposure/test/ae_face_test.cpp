// Face exposure: the face weight map, the gain map of a face region (also
// for tracks without a face gain of their own and for regions whose crop
// reaches past the resized map), per-track face gains and the face tone
// curve judged by scipy.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "auto_exposure_base.h"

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
  } cases[] = {{0.9f, 2.0, 1.45 / 0.9f}, {0.5f, 0.5, 1.0}, {1.1f, 2.0, 1.1f}, {1.0f, 1.2, 1.0}, {1.2f, 0.5, 0.6666666666666666}};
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
