// The per-patch steps of the flow estimator against numpy: the temporal
// median filter over random sequences, the block mask and the per-patch
// gradient sums.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>

#include "flow/fds_flow/fds_flow.h"
#include "flow/fds_flow/temporal_median_filter.h"
#include "flow_oracle_support.h"

namespace {

const std::string kOracle = std::string(VEYRA_FDS_FLOW_TEST_DIR) + "/fds_flow_oracle.py";

struct TmfCase {
  const char* name;
  float anchor, scale;
  int bins, window;
  float lo, hi;        // value range drawn
  double work_share;   // chance that a row is a work row in one call
};

class TemporalMedian : public ::testing::TestWithParam<TmfCase> {};

TEST_P(TemporalMedian, MatchesNumpyMedianOfQuantisedHistory) {
  const TmfCase c = GetParam();
  const int W = 7, H = 5, T = 40;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> val(c.lo, c.hi);
  std::uniform_real_distribution<double> coin(0, 1);
  cv::Mat values(T * H, W, CV_32F);
  cv::Mat rows(T, H, CV_8U);
  for (int k = 0; k < T; ++k)
    for (int y = 0; y < H; ++y) {
      rows.at<uchar>(k, y) = (k < 12 || coin(rng) < c.work_share) ? 1 : 0;
      for (int x = 0; x < W; ++x) {
        float v = val(rng);
        if ((k * 7 + y * 3 + x) % 29 == 0) v = std::numeric_limits<float>::quiet_NaN();
        values.at<float>(k * H + y, x) = v;
      }
    }
  vxc::flow::TemporalMedianFilter f(W, H, c.anchor, c.scale, c.bins, c.window);
  cv::Mat ours(T * H, W, CV_64F);
  for (int k = 0; k < T; ++k) {
    cv::Mat frame = values.rowRange(k * H, (k + 1) * H).clone();
    std::vector<bool> work(H);
    for (int y = 0; y < H; ++y) work[y] = rows.at<uchar>(k, y) != 0;
    f.Run(frame.ptr<float>(), W, H, W, work);
    frame.convertTo(ours.rowRange(k * H, (k + 1) * H), CV_64F);
  }
  flowtest::ScratchDir dir;
  flowtest::WriteRaw(dir.file("values.f32"), values);
  flowtest::WriteRaw(dir.file("rows.u8"), rows);
  std::ostringstream a;
  a << R"({"mode":"tmf","calls":)" << T << R"(,"height":)" << H << R"(,"width":)" << W << R"(,"anchor":)"
    << c.anchor << R"(,"scale":)" << c.scale << R"(,"bins":)" << c.bins << R"(,"window":)" << c.window << "}";
  ASSERT_TRUE(flowtest::RunOracle(kOracle, dir, a.str()));
  const std::vector<double> ref = flowtest::ReadDoubles(dir.file("out.f64"));
  ASSERT_EQ(ref.size(), ours.total());
  int bad = 0;
  for (size_t k = 0; k < ref.size(); ++k) {
    const double o = ours.at<double>(static_cast<int>(k / W), static_cast<int>(k % W));
    const bool same = (std::isnan(o) && std::isnan(ref[k])) || std::fabs(o - ref[k]) < 1e-5;
    if (!same && bad++ < 5) ADD_FAILURE() << c.name << " cell " << k << ": " << o << " vs " << ref[k];
  }
  EXPECT_EQ(bad, 0);
}

const TmfCase kTmfCases[] = {
    {"upward_bins", 0.f, 10.f, 100, 10, -0.5f, 10.5f, 0.8},
    {"downward_bins", 5.f, -10.f, 80, 10, -3.5f, 5.3f, 0.8},
    {"short_window_sparse_work", -2.f, 10.f, 60, 5, -2.5f, 4.f, 0.4},
    {"no_bins", 0.f, 10.f, 0, 10, 0.f, 5.f, 1.0},
};
INSTANTIATE_TEST_SUITE_P(Sequences, TemporalMedian, ::testing::ValuesIn(kTmfCases),
                         [](const ::testing::TestParamInfo<TmfCase>& i) { return std::string(i.param.name); });

TEST(TemporalMedianFilter, NegativeBinCountIsRefusedAndWideGridsAreClipped) {
  EXPECT_THROW(vxc::flow::TemporalMedianFilter(4, 4, 0.f, 10.f, -1, 10), std::length_error);
  vxc::flow::TemporalMedianFilter f(2, 2, 0.f, 10.f, 100, 10);
  std::vector<float> data(5 * 5, 0.37f);
  f.Run(data.data(), 5, 5, 5, std::vector<bool>(5, true));
  EXPECT_FLOAT_EQ(data[0], 0.3f);
  EXPECT_FLOAT_EQ(data[2], 0.37f);   // column 2 lies outside the 2 x 2 filter
  EXPECT_FLOAT_EQ(data[10], 0.37f);  // so does row 2
}

TEST(FdsFlowGrid, BlockMaskMatchesNumpy) {
  cv::Mat mask = cv::Mat::zeros(67, 90, CV_8U);
  cv::circle(mask, cv::Point(40, 30), 22, cv::Scalar(255), -1);
  cv::rectangle(mask, cv::Rect(70, 50, 9, 9), cv::Scalar(3), -1);
  mask.at<uchar>(2, 2) = 255;
  vxc::flow::FDSFlow f;
  const int ws = (90 - 8) / 4 + 1, hs = (67 - 8) / 4 + 1;
  cv::Mat block;
  f.GenerateBlockMask(mask, block, ws, hs, 0.1f);
  flowtest::ScratchDir dir;
  flowtest::WriteRaw(dir.file("mask.u8"), mask);
  ASSERT_TRUE(flowtest::RunOracle(kOracle, dir,
                                  R"({"mode":"blockmask","height":67,"width":90,"patch":8,"stride":4,"fraction":0.1})"));
  const std::vector<double> ref = flowtest::ReadDoubles(dir.file("out.f64"));
  ASSERT_EQ(ref.size(), static_cast<size_t>(ws * hs));
  ASSERT_EQ(block.size(), cv::Size(ws, hs));
  for (int i = 0; i < hs; ++i)
    for (int j = 0; j < ws; ++j) EXPECT_EQ(block.at<uchar>(i, j), ref[i * ws + j]) << i << "," << j;
  // An empty mask keeps every patch.
  f.GenerateBlockMask(cv::Mat_<uchar>(), block, ws, hs, 0.1f);
  EXPECT_EQ(cv::countNonZero(block), ws * hs);
}

TEST(FdsFlowGrid, PatchGradientSumsMatchNumpyAndClassifyRows) {
  // Rows of vertical stripes (horizontal texture only) over a photograph.
  cv::Mat img = flowtest::Photo("camera.png")(cv::Rect(0, 0, 256, 192)).clone();
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < img.cols; ++x) img.at<uchar>(y, x) = (x / 3) % 2 ? 200 : 40;
  auto f = vxc::flow::FDSFlow::create(0, vxc::CPU);
  f->finest_scale_ = 0;
  cv::Mat flow;
  ASSERT_EQ(f->calc(img, img, flow).code_, vxc::kOk);
  ASSERT_EQ(f->w_, img.cols);  // the sums left behind are those of level 0
  flowtest::ScratchDir dir;
  flowtest::WriteRaw(dir.file("image.u8"), img);
  ASSERT_TRUE(
      flowtest::RunOracle(kOracle, dir, R"({"mode":"tensor","height":192,"width":256,"patch":8,"stride":4})"));
  const std::vector<double> ref = flowtest::ReadDoubles(dir.file("out.f64"));
  const int ws = f->ws_, hs = f->hs_;
  ASSERT_EQ(ref.size(), static_cast<size_t>(5 * ws * hs));
  const cv::Mat* sums[] = {&f->st_xx_, &f->st_yy_, &f->st_xy_, &f->st_x_, &f->st_y_};
  for (int k = 0; k < 5; ++k) {
    const float* s = sums[k]->ptr<float>();
    // The running sums are single precision: a column's error grows with
    // the largest values it has carried.
    double top = 0;
    for (int c = 0; c < ws * hs; ++c) top = std::max(top, std::fabs(ref[static_cast<size_t>(k * ws * hs + c)]));
    for (int c = 0; c < ws * hs; ++c) {
      const double r = ref[static_cast<size_t>(k * ws * hs + c)];
      ASSERT_NEAR(s[c], r, 1e-6 * std::fabs(r) + 4e-7 * top + 1e-3) << "sum " << k << " cell " << c;
    }
  }
  f->updateRowsOfMonoTexture(4.f);
  ASSERT_EQ(f->rows_of_mono_texture_.size(), static_cast<size_t>(hs));
  // Rows whose patches lie inside the stripes have horizontal texture only.
  for (int i = 0; i + 1 < 56 / 4; ++i) EXPECT_FALSE(f->rows_of_mono_texture_[i]) << i;  // st_yy 0: no cell
  int mono = 0;
  for (int i = 0; i < hs; ++i) mono += f->rows_of_mono_texture_[i];
  EXPECT_LT(mono, hs);
}

}  // namespace
