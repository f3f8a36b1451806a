// The per-patch steps of the flow estimator against numpy: the temporal
// median filter over random sequences, the block mask, the per-patch
// gradient sums and the patch errors of the candidate search.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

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
  int pad = 0;         // columns of the field beyond the filter's width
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
  // With padding the rows lie further apart than the filter is wide; the
  // padding holds in-range values that must stay as they are.
  const float kPadValue = 0.5f * (c.lo + c.hi);
  for (int k = 0; k < T; ++k) {
    cv::Mat frame(H, W + c.pad, CV_32F, cv::Scalar(kPadValue));
    values.rowRange(k * H, (k + 1) * H).copyTo(frame.colRange(0, W));
    std::vector<bool> work(H);
    for (int y = 0; y < H; ++y) work[y] = rows.at<uchar>(k, y) != 0;
    f.Run(frame.ptr<float>(), W, H, W + c.pad, work);
    frame.colRange(0, W).convertTo(ours.rowRange(k * H, (k + 1) * H), CV_64F);
    for (int y = 0; y < H; ++y)
      for (int x = W; x < W + c.pad; ++x) ASSERT_EQ(frame.at<float>(y, x), kPadValue) << "padding touched";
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
    // Each pixel keeps its own cell whatever the distance between rows.
    {"padded_rows", 0.f, 10.f, 100, 10, -0.5f, 10.5f, 0.8, 3},
};
INSTANTIATE_TEST_SUITE_P(Sequences, TemporalMedian, ::testing::ValuesIn(kTmfCases),
                         [](const ::testing::TestParamInfo<TmfCase>& i) { return std::string(i.param.name); });

TEST(TemporalMedianFilter, NegativeBinCountIsRefusedAndWideGridsAreClipped) {
  EXPECT_THROW(vxc::flow::TemporalMedianFilter(4, 4, 0.f, 10.f, -1, 10), std::length_error);
  vxc::flow::TemporalMedianFilter f(2, 2, 0.f, 10.f, 100, 10);
  // A field that is not there is no call: nothing is read or kept.
  f.Run(nullptr, 2, 2, 2, std::vector<bool>(2, true));
  std::vector<float> data(5 * 5, 0.37f);
  f.Run(data.data(), 5, 5, 5, std::vector<bool>(5, true));
  EXPECT_FLOAT_EQ(data[0], 0.3f);
  EXPECT_FLOAT_EQ(data[2], 0.37f);   // column 2 lies outside the 2 x 2 filter
  EXPECT_FLOAT_EQ(data[10], 0.37f);  // so does row 2
}

// A grid of one column too: its patches are judged like any other.
// A CPU flow with the patch grid and the levels given.
auto CpuFlowOfGrid(int patch_size, int patch_stride, int finest_scale, int coarsest_scale) {
  auto f = vxc::flow::FDSFlow::create(0, vxc::CPU);
  f->patch_size_ = patch_size;
  f->patch_stride_ = patch_stride;
  f->finest_scale_ = finest_scale;
  f->coarsest_scale_ = coarsest_scale;
  return f;
}

TEST(FdsFlowGrid, BlockMaskMatchesNumpy) {
  for (const int width : {90, 10}) {
    SCOPED_TRACE(testing::Message() << "width " << width);
    cv::Mat mask = cv::Mat::zeros(67, width, CV_8U);
    cv::circle(mask, cv::Point(std::min(40, width / 2), 30), 22, cv::Scalar(255), -1);
    cv::rectangle(mask, cv::Rect(70, 50, 9, 9), cv::Scalar(3), -1);
    mask.at<uchar>(2, 2) = 255;
    vxc::flow::FDSFlow f;
    const int ws = (width - 8) / 4 + 1, hs = (67 - 8) / 4 + 1;
    // Left from a grid of another size: made anew at this one.
    cv::Mat block(3, 4, CV_8U, cv::Scalar(7));
    f.GenerateBlockMask(mask, block, ws, hs, 0.1f);
    flowtest::ScratchDir dir;
    flowtest::WriteRaw(dir.file("mask.u8"), mask);
    ASSERT_TRUE(flowtest::RunOracle(kOracle, dir,
                                    R"({"mode":"blockmask","height":67,"width":)" + std::to_string(width) +
                                        R"(,"patch":8,"stride":4,"fraction":0.1})"));
    const std::vector<double> ref = flowtest::ReadDoubles(dir.file("out.f64"));
    ASSERT_EQ(ref.size(), static_cast<size_t>(ws * hs));
    ASSERT_EQ(block.size(), cv::Size(ws, hs));
    for (int i = 0; i < hs; ++i)
      for (int j = 0; j < ws; ++j) EXPECT_EQ(block.at<uchar>(i, j), ref[i * ws + j]) << i << "," << j;
    EXPECT_LT(cv::countNonZero(block), ws * hs) << "the mask leaves some patches out";
    // An empty mask keeps every patch; a matrix of another type is made anew.
    f.GenerateBlockMask(cv::Mat_<uchar>(), block, ws, hs, 0.1f);
    EXPECT_EQ(cv::countNonZero(block), ws * hs);
    cv::Mat wide(hs, ws, CV_32F, cv::Scalar(0));
    f.GenerateBlockMask(cv::Mat_<uchar>(), wide, ws, hs, 0.1f);
    ASSERT_EQ(wide.type(), CV_8U);
    EXPECT_EQ(cv::countNonZero(wide == 255), ws * hs);
  }
  // One-pixel patches over a one-pixel mask: the cell keeps exactly what
  // that pixel says (1 of 1 counted, or 0 of 1 below the fraction).
  vxc::flow::FDSFlow f;
  f.patch_size_ = 1;
  f.patch_stride_ = 1;
  for (const int value : {0, 255}) {
    cv::Mat block;
    f.GenerateBlockMask(cv::Mat_<uchar>(1, 1, static_cast<uchar>(value)), block, 1, 1, 0.1f);
    ASSERT_EQ(block.size(), cv::Size(1, 1));
    EXPECT_EQ(block.at<uchar>(0, 0), value) << "mask pixel " << value;
  }
}

// Rows of small displacement: the mean absolute x flow over the cells the
// block mask keeps, against the threshold. A row with no kept cell has mean
// 0 and keeps the disparity it had; without columns every row is marked
// when the threshold is positive. The block mask is made anew on every call
// unless masks are reused and the grid keeps its size.
TEST(FdsFlowGrid, SmallDisparityRowsTakeTheMeanOverTheKeptCells) {
  auto f = vxc::flow::FDSFlow::create(0, vxc::CPU);
  f->patch_size_ = 8;
  f->patch_stride_ = 4;
  f->reuse_masks_ = false;
  f->record_row_disparity_ = true;
  const cv::Mat_<float> flow = (cv::Mat_<float>(3, 4) << 1, -1, 1, -1, 3, 3, -3, 3, 0, 0, 0, 0.5f);
  std::vector<bool> rows;
  f->updateRowsOfSmallDisparity(flow, cv::Mat_<uchar>(), 4, 3, 2.f, rows);
  EXPECT_EQ(rows, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(f->row_disparity_, (std::vector<float>{1.f, 3.f, 0.125f}));
  // Patch row 1 covers image rows 4 to 11, all masked out; rows 0 and 2
  // keep half of their pixels.
  cv::Mat_<uchar> mask(16, 20, uchar{255});
  mask.rowRange(4, 12).setTo(0);
  f->updateRowsOfSmallDisparity(flow, mask, 4, 3, 2.f, rows);
  EXPECT_EQ(rows, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(f->row_disparity_, (std::vector<float>{1.f, 3.f, 0.125f}));
  f->updateRowsOfSmallDisparity(flow, mask, 4, 3, 0.f, rows);
  EXPECT_EQ(rows, (std::vector<bool>{false, false, false}));
  // Columns past the grid's width are not read.
  const cv::Mat_<float> wider = (cv::Mat_<float>(3, 4) << 0, 0, 4, 4, 0, 0, 4, 4, 0, 0, 4, 4);
  f->updateRowsOfSmallDisparity(wider, cv::Mat_<uchar>(), 2, 3, 0.1f, rows);
  EXPECT_EQ(rows, (std::vector<bool>{true, true, true}));
  const cv::Mat_<float> first_column = flow.colRange(0, 1).clone();
  f->updateRowsOfSmallDisparity(first_column, cv::Mat_<uchar>(), 1, 3, 2.f, rows);
  EXPECT_EQ(rows, (std::vector<bool>{true, false, true}));
  for (const int no_columns : {0, -1}) {
    f->updateRowsOfSmallDisparity(cv::Mat_<float>(), mask, no_columns, 3, 0.5f, rows);
    EXPECT_EQ(rows, (std::vector<bool>{true, true, true})) << no_columns << " columns";
    EXPECT_EQ(f->block_mask_.total(), 0u) << "a block mask of no columns";
  }
  // Nor rows past the flow's own.
  const cv::Mat_<float> two_rows = flow.rowRange(0, 2).clone();
  f->updateRowsOfSmallDisparity(two_rows, cv::Mat_<uchar>(), 4, 3, 2.f, rows);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0]);
  EXPECT_FALSE(rows[1]);
  // With masks reused, the block mask made for a grid stays while the grid
  // keeps its size, whatever mask comes later (row 1 stays left out); a
  // grid of another size gets a new one.
  f->updateRowsOfSmallDisparity(flow, mask, 4, 3, 2.f, rows);
  f->reuse_masks_ = true;
  f->updateRowsOfSmallDisparity(flow, cv::Mat_<uchar>(), 4, 3, 2.f, rows);
  EXPECT_EQ(rows, (std::vector<bool>{true, true, true}));
  const cv::Mat_<float> two_columns = flow.colRange(0, 2).clone();
  f->updateRowsOfSmallDisparity(two_columns, cv::Mat_<uchar>(), 2, 3, 2.f, rows);
  EXPECT_EQ(rows, (std::vector<bool>{true, false, true}));
}

// Rows of one-way texture: the mean of st_xx / st_yy over the cells where
// both are positive (0 when there is none), marked where it is above the
// threshold. Without columns every row takes 0 > threshold.
TEST(FdsFlowGrid, MonoTextureRowsTakeTheMeanRatioOfTheUsableCells) {
  auto f = vxc::flow::FDSFlow::create(0, vxc::CPU);
  f->hs_ = 4;
  f->ws_ = 3;
  f->st_xx_ = (cv::Mat_<float>(4, 3) << 5, 50, 0.5f,  // five times st_yy everywhere
               7, 3, 9,                              // st_yy 0 everywhere: no usable cell
               8, 0, 4,                              // cells 0 and 2: mean (4 + 4) / 2 = 4
               9, -1, 1);                            // cells 0 and 2: mean (4.5 + 8) / 2
  f->st_yy_ = (cv::Mat_<float>(4, 3) << 1, 10, 0.1f,
               0, 0, 0,
               2, 6, 1,
               2, 5, 0.125f);
  f->updateRowsOfMonoTexture(4.f);
  EXPECT_EQ(f->rows_of_mono_texture_, (std::vector<bool>{true, false, false, true}));
  f->updateRowsOfMonoTexture(6.5f);
  EXPECT_EQ(f->rows_of_mono_texture_, (std::vector<bool>{false, false, false, false}));
  f->updateRowsOfMonoTexture(3.9f);
  EXPECT_EQ(f->rows_of_mono_texture_, (std::vector<bool>{true, false, true, true}));
  f->ws_ = 0;
  f->updateRowsOfMonoTexture(-1.f);
  EXPECT_EQ(f->rows_of_mono_texture_, (std::vector<bool>{true, true, true, true}));
  f->updateRowsOfMonoTexture(0.f);
  EXPECT_EQ(f->rows_of_mono_texture_, (std::vector<bool>{false, false, false, false}));
}

// Rows without texture: the mean over the cells whose weight sum is above
// 1.0 (0 when there is none), marked where the threshold is above it. Sums
// that are not there leave the set as it was; a grid without columns marks
// every row for a positive threshold.
TEST(FdsFlowGrid, RowsLackOfTextureTakeTheMeanOfTheWeightedCells) {
  auto f = vxc::flow::FDSFlow::create(0, vxc::CPU);
  f->hs_ = 3;
  f->ws_ = 3;
  f->st_w_ = (cv::Mat_<float>(3, 3) << 1.0f, 3000, 1000,  // mean 2000 over two cells
              0.5f, 0.9f, 1.0f,                           // no cell above 1: mean 0
              1999, 1.5f, 4002);                          // mean 2000.83 over three cells
  f->updateRowsLackOfTexture(2000.f);
  EXPECT_EQ(f->rows_lack_of_texture_, (std::vector<bool>{false, true, false}));
  f->updateRowsLackOfTexture(2000.5f);
  EXPECT_EQ(f->rows_lack_of_texture_, (std::vector<bool>{true, true, false}));
  // A grid one column wide: each row is its one cell (1.0, 3000, 1000).
  f->ws_ = 1;
  f->updateRowsLackOfTexture(1500.f);
  EXPECT_EQ(f->rows_lack_of_texture_, (std::vector<bool>{true, false, true}));
  f->ws_ = 0;
  f->updateRowsLackOfTexture(0.5f);
  EXPECT_EQ(f->rows_lack_of_texture_, (std::vector<bool>{true, true, true}));
  f->updateRowsLackOfTexture(0.f);
  EXPECT_EQ(f->rows_lack_of_texture_, (std::vector<bool>{false, false, false}));
  f->rows_lack_of_texture_ = {true, false};
  f->st_w_ = cv::Mat();
  f->updateRowsLackOfTexture(2000.f);
  EXPECT_EQ(f->rows_lack_of_texture_, (std::vector<bool>{true, false}));
}

// Densification points: each level's patch centres, and those of every
// coarser level carried down as their four children, clamped to the level
// below. Worked by hand for patch 2, stride 1, levels of 5 x 5 and 3 x 3
// pixels, with the finest level at 0: the coarse centres (1..2, 1..2) give
// children 2..5, and 5 is clamped to 4; the finest centres are 1..4.
TEST(FdsFlowGrid, DensificationPointsAreTheCentresOfEveryLevelCarriedDown) {
  auto f = CpuFlowOfGrid(2, 1, 0, 1);
  f->pyr_I0_ = {cv::Mat(5, 5, CV_8U, cv::Scalar(0)), cv::Mat(3, 3, CV_8U, cv::Scalar(0))};
  f->initDensiMask();
  std::vector<cv::Point> finest;
  for (int x = 1; x <= 4; ++x)
    for (int y = 1; y <= 4; ++y) finest.push_back(cv::Point(x, y));
  ASSERT_EQ(f->densi_points_.size(), 2u);
  EXPECT_EQ(f->densi_points_[0], finest);
  EXPECT_EQ(f->densi_points_[1],
            (std::vector<cv::Point>{cv::Point(1, 1), cv::Point(1, 2), cv::Point(2, 1), cv::Point(2, 2)}));
  ASSERT_EQ(f->densi_mask_.size(), cv::Size(5, 5));
  cv::Mat want = cv::Mat::zeros(5, 5, CV_8U);
  want(cv::Rect(1, 1, 4, 4)).setTo(255);
  EXPECT_EQ(cv::countNonZero(f->densi_mask_ != want), 0);
}

// The hint flow over flat frames: every patch flow is the same (2, -4), so
// the densified finest level holds it at every densification point, and
// each coarser level holds half the mean of its four children there: the
// flow times 0.5 per level. Every other pixel is 0, whatever the buffers
// held before, up to the coarsest level.
TEST(FdsFlowGrid, HintFlowHalvesTheChildrensMeanOnEveryCoarserLevel) {
  auto f = CpuFlowOfGrid(8, 4, 0, 2);
  for (int e = 0; e <= 2; ++e) {
    f->pyr_I0_.push_back(cv::Mat(32 >> e, 32 >> e, CV_8U, cv::Scalar(100)));
    f->pyr_I1_.push_back(cv::Mat(32 >> e, 32 >> e, CV_8U, cv::Scalar(100)));
    // Left over from an earlier frame.
    f->pyr_init_Ux_.push_back(cv::Mat(32 >> e, 32 >> e, CV_32F, cv::Scalar(7)));
    f->pyr_init_Uy_.push_back(cv::Mat(32 >> e, 32 >> e, CV_32F, cv::Scalar(7)));
  }
  f->sparse_Ux_ = cv::Mat(8, 8, CV_32F, cv::Scalar(2));
  f->sparse_Uy_ = cv::Mat(8, 8, CV_32F, cv::Scalar(-4));
  f->initDensiMask();
  f->calcHintFlow();
  for (int e = 0; e <= 2; ++e) {
    SCOPED_TRACE(testing::Message() << "level " << e);
    const cv::Size sz(32 >> e, 32 >> e);
    cv::Mat wx = cv::Mat::zeros(sz, CV_32F), wy = cv::Mat::zeros(sz, CV_32F);
    ASSERT_FALSE(f->densi_points_[static_cast<size_t>(e)].empty());
    for (const cv::Point& p : f->densi_points_[static_cast<size_t>(e)]) {
      wx.at<float>(p) = 2.f / static_cast<float>(1 << e);
      wy.at<float>(p) = -4.f / static_cast<float>(1 << e);
    }
    ASSERT_EQ(f->pyr_init_Ux_[static_cast<size_t>(e)].size(), sz);
    EXPECT_EQ(cv::countNonZero(f->pyr_init_Ux_[static_cast<size_t>(e)] != wx), 0);
    EXPECT_EQ(cv::countNonZero(f->pyr_init_Uy_[static_cast<size_t>(e)] != wy), 0);
  }
}

// The motion pyramid: the caller's mask and its halvings by area, one entry
// per level; a mask of a single pixel is a mask too, no mask gives none.
TEST(FdsFlowGrid, MotionPyramidHoldsTheMaskAndItsHalvings) {
  auto f = CpuFlowOfGrid(8, 4, 0, 2);
  cv::Mat motion(20, 26, CV_8U, cv::Scalar(0));
  motion(cv::Rect(0, 0, 13, 20)).setTo(200);
  std::vector<cv::Mat> pyr{cv::Mat(3, 3, CV_8U)};
  f->initMotionPyramid(motion, pyr);
  ASSERT_EQ(pyr.size(), 3u);
  EXPECT_EQ(pyr[0].data, motion.data) << "level 0 is the caller's mask";
  EXPECT_EQ(pyr[1].size(), cv::Size(13, 10));
  EXPECT_EQ(pyr[2].size(), cv::Size(6, 5));
  cv::Mat want;
  cv::resize(motion, want, cv::Size(13, 10), 0, 0, cv::INTER_AREA);
  EXPECT_EQ(cv::countNonZero(pyr[1] != want), 0);
  f->initMotionPyramid(cv::Mat(), pyr);
  EXPECT_TRUE(pyr.empty());
  auto one_level = CpuFlowOfGrid(8, 4, 0, 0);
  const cv::Mat dot(1, 1, CV_8U, cv::Scalar(0));
  one_level->initMotionPyramid(dot, pyr);
  ASSERT_EQ(pyr.size(), 1u);
  EXPECT_EQ(pyr[0].data, dot.data);
}

// With a usable initial flow, the initial flows of a level that no longer
// has the level's size are made anew, both components, as zeros.
TEST(FdsFlowGrid, InitialFlowsFollowTheLevelsWhenTheFramesGrow) {
  auto f = CpuFlowOfGrid(8, 4, 0, 1);
  f->use_densi_mask_ = true;  // the initial flows are the hint's: not resampled from the flow
  for (const cv::Size size : {cv::Size(40, 32), cv::Size(64, 48)}) {
    SCOPED_TRACE(testing::Message() << size);
    cv::Mat i0(size, CV_8U, cv::Scalar(90)), i1 = i0.clone();
    cv::Mat flow(size, CV_32FC2, cv::Scalar(1.f, 2.f));
    f->prepareBuffers(i0, i1, flow, true, {});
    ASSERT_EQ(f->pyr_init_Ux_.size(), 2u);
    ASSERT_EQ(f->pyr_init_Uy_.size(), 2u);
    for (int e = 0; e <= 1; ++e) {
      const cv::Size level(size.width >> e, size.height >> e);
      EXPECT_EQ(f->pyr_init_Ux_[e].size(), level) << e;
      EXPECT_EQ(f->pyr_init_Uy_[e].size(), level) << e;
      EXPECT_EQ(cv::countNonZero(f->pyr_init_Ux_[e]), 0) << e;
      EXPECT_EQ(cv::countNonZero(f->pyr_init_Uy_[e]), 0) << e;
    }
  }
}

// A new estimator carries one variational refiner for each of ten levels.
TEST(FdsFlowGrid, ANewEstimatorHasTenRefiners) {
  auto f = vxc::flow::FDSFlow::create(1, vxc::CPU);
  ASSERT_EQ(f->var_refiners_.size(), 10u);
  for (const auto& r : f->var_refiners_) EXPECT_TRUE(r);
}

// Local search regions: entry 0 is in input pixels; each level's list is the
// one above scaled to its size, derived once for a level count.
TEST(FdsFlowGrid, LocalSearchRegionsAreScaledDownTheLevelsOnce) {
  auto f = CpuFlowOfGrid(8, 4, 1, 3);
  f->pyr_I0_ = {cv::Mat(), cv::Mat(48, 64, CV_8U), cv::Mat(24, 32, CV_8U), cv::Mat(12, 16, CV_8U)};
  using Region = vxc::flow::LocalSearchRegion;
  f->local_search_regions_ = {{Region{40.f, 12.f, 24.f, 16.f, 3}, Region{0.f, 0.f, 128.f, 96.f, 1}}};
  f->prepareLocalInverseSearchFrameIntervals(128, 96);
  ASSERT_EQ(f->local_search_regions_.size(), 4u);
  EXPECT_EQ(f->local_search_regions_[0].size(), 2u);
  EXPECT_EQ(f->local_search_regions_[0][0].x, 40.f) << "entry 0 stays as given";
  for (int level = 1; level <= 3; ++level) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    const float s = 1.f / static_cast<float>(1 << level);
    const auto& l = f->local_search_regions_[static_cast<size_t>(level)];
    ASSERT_EQ(l.size(), 2u);
    EXPECT_FLOAT_EQ(l[0].x, 40.f * s);
    EXPECT_FLOAT_EQ(l[0].y, 12.f * s);
    EXPECT_FLOAT_EQ(l[0].width, 24.f * s);
    EXPECT_FLOAT_EQ(l[0].height, 16.f * s);
    EXPECT_EQ(l[0].frame_interval, 3);
    EXPECT_FLOAT_EQ(l[1].width, 128.f * s);
    EXPECT_FLOAT_EQ(l[1].height, 96.f * s);
    EXPECT_EQ(l[1].frame_interval, 1);
  }
  // Derived once: a later call with as many entries as levels changes nothing.
  f->local_search_regions_[0][0].x = 0.f;
  f->prepareLocalInverseSearchFrameIntervals(128, 96);
  EXPECT_FLOAT_EQ(f->local_search_regions_[1][0].x, 20.f);
  // No regions: nothing to derive.
  f->local_search_regions_.clear();
  f->prepareLocalInverseSearchFrameIntervals(128, 96);
  EXPECT_TRUE(f->local_search_regions_.empty());
}

// The densified flow of a whole level against numpy: every pixel the mask
// allows is the weighted mean of the flows of the patches in its window,
// whatever the number of stripes and with either kernel; frames narrower or
// lower than one patch give NaN.
TEST(FdsFlowGrid, DensifiedFlowMatchesNumpy) {
  struct DensifyCase {
    const char* name;
    int width, height, patch, stride;
    bool masked;
    int stripes;
  };
  const DensifyCase cases[] = {
      {"patch 8 stride 4", 46, 38, 8, 4, false, 1},
      {"patch 8 stride 4, five stripes", 46, 38, 8, 4, false, 5},
      {"patch 6 stride 3, masked, three stripes", 41, 29, 6, 3, true, 3},
      {"patch 8 stride 5, edges past the last patch", 45, 35, 8, 5, true, 2},
      {"narrower than a patch", 6, 20, 8, 4, false, 2},
      {"lower than a patch", 30, 7, 8, 4, false, 2},
  };
  const int threads = cv::getNumThreads();
  for (const DensifyCase& c : cases) {
    for (const bool vector : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (vector ? ", vector kernel" : ", plain kernel"));
      std::mt19937 rng(17);
      cv::Mat i0(c.height, c.width, CV_8U), noise(c.height, c.width, CV_8U), i1;
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
          i0.at<uchar>(y, x) = cv::saturate_cast<uchar>(128 + 60 * std::sin(x * 0.35) * std::cos(y * 0.27));
      cv::randu(noise, 0, 6);
      // The second frame: the first moved by about (1.5, -1) and a little noisy, so that the
      // warped differences of the patches' flows are sometimes within 1 and sometimes far off.
      const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 1.5, 0, 1, -1.0);
      cv::warpAffine(i0, i1, shift, i0.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
      i1 += noise;
      const int ws = std::max((c.width - c.patch) / c.stride + 1, 1);
      const int hs = std::max((c.height - c.patch) / c.stride + 1, 1);
      cv::Mat sx(hs, ws, CV_32F), sy(hs, ws, CV_32F);
      std::uniform_real_distribution<float> fu(-3.f, 5.f), fv(-4.f, 3.f);
      for (int k = 0; k < hs * ws; ++k) {
        sx.at<float>(k / ws, k % ws) = fu(rng);
        sy.at<float>(k / ws, k % ws) = fv(rng);
      }
      cv::Mat mask(c.height, c.width, CV_8U, cv::Scalar(255));
      if (c.masked) {
        cv::randu(mask, 0, 3);
        mask = (mask != 0);
      }
      auto f = CpuFlowOfGrid(c.patch, c.stride, 0, 0);
      f->pyr_I0_ = {i0};
      f->pyr_I1_ = {i1};
      f->sparse_Ux_ = sx;
      f->sparse_Uy_ = sy;
      f->densi_mask_ = mask;  // densify the whole level, not only the patch centres
      vxc::flow::SetFdsFlowVectorKernels(vector);
      cv::setNumThreads(c.stripes);
      f->calcHintFlow();
      cv::setNumThreads(threads);
      vxc::flow::SetFdsFlowVectorKernels(true);
      flowtest::ScratchDir dir;
      flowtest::WriteRaw(dir.file("i0.u8"), i0);
      flowtest::WriteRaw(dir.file("i1.u8"), i1);
      flowtest::WriteRaw(dir.file("sx.f32"), sx);
      flowtest::WriteRaw(dir.file("sy.f32"), sy);
      flowtest::WriteRaw(dir.file("mask.u8"), mask);
      std::ostringstream a;
      a << R"({"mode":"densify","height":)" << c.height << R"(,"width":)" << c.width << R"(,"patch":)" << c.patch
        << R"(,"stride":)" << c.stride << R"(,"hs":)" << hs << R"(,"ws":)" << ws << R"(,"mask":)"
        << (c.masked ? "true" : "false") << "}";
      ASSERT_TRUE(flowtest::RunOracle(kOracle, dir, a.str()));
      const std::vector<double> ref = flowtest::ReadDoubles(dir.file("out.f64"));
      const int n = c.width * c.height;
      ASSERT_EQ(ref.size(), static_cast<size_t>(2 * n));
      ASSERT_EQ(f->pyr_init_Ux_.at(0).size(), i0.size());
      int bad = 0;
      for (int k = 0; k < 2 * n; ++k) {
        const cv::Mat& got = k < n ? f->pyr_init_Ux_[0] : f->pyr_init_Uy_[0];
        const double o = got.at<float>((k % n) / c.width, (k % n) % c.width);
        const bool same = (std::isnan(o) && std::isnan(ref[k])) || std::fabs(o - ref[k]) <= 1e-4 + 1e-5 * std::fabs(ref[k]);
        if (!same && bad++ < 5) ADD_FAILURE() << (k < n ? "x" : "y") << " pixel " << k % n << ": " << o << " vs " << ref[k];
      }
      EXPECT_EQ(bad, 0);
    }
  }
}

// The motion mask pulls a level's flow towards the caller's input flow where
// it is 0 (weight 0.02 on the flow, 0.98 on the input) and leaves it where it
// is not. An input flow or a mask smaller than the level is not read past
// its end: the level keeps its flow.
TEST(FdsFlowGrid, MotionMaskPullsTheFlowTowardsTheInputWhereItIsZero) {
  const struct {
    const char* name;
    cv::Size prior_x, prior_y, mask;
    bool pulled;
  } cases[] = {
      {"sizes of the level", {12, 10}, {12, 10}, {12, 10}, true},
      {"input x one row short", {12, 9}, {12, 10}, {12, 10}, false},
      {"input x one column short", {11, 10}, {12, 10}, {12, 10}, false},
      {"input y one row short", {12, 10}, {12, 9}, {12, 10}, false},
      {"input y one column short", {12, 10}, {11, 10}, {12, 10}, false},
      {"mask one row short", {12, 10}, {12, 10}, {12, 9}, false},
      {"mask one column short", {12, 10}, {12, 10}, {11, 10}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool hint : {false, true}) {
      auto f = vxc::flow::FDSFlow::create(0, vxc::CPU);
      f->use_hint_flow_ = hint;
      f->w_ = 12;
      f->h_ = 10;
      f->pyr_Ux_ = {cv::Mat(10, 12, CV_32F, cv::Scalar(10))};
      f->pyr_Uy_ = {cv::Mat(10, 12, CV_32F, cv::Scalar(-20))};
      std::vector<cv::Mat>& px = hint ? f->pyr_input_Ux_ : f->pyr_init_Ux_;
      std::vector<cv::Mat>& py = hint ? f->pyr_input_Uy_ : f->pyr_init_Uy_;
      px = {cv::Mat(c.prior_x, CV_32F, cv::Scalar(60))};
      py = {cv::Mat(c.prior_y, CV_32F, cv::Scalar(30))};
      cv::Mat mask(c.mask, CV_8U, cv::Scalar(0));
      mask(cv::Rect(0, 0, 6, 5)).setTo(1);  // moving: kept
      f->updateFlowUsingMotionPyramid({mask}, 0);
      for (const cv::Point p : {cv::Point(2, 2), cv::Point(8, 7), cv::Point(11, 9)}) {
        const bool moving = p.x < 6 && p.y < 5;
        const float x = f->pyr_Ux_[0].at<float>(p), y = f->pyr_Uy_[0].at<float>(p);
        if (c.pulled && !moving) {
          EXPECT_NEAR(x, 10 * 0.02 + 60 * 0.98, 1e-4) << p;
          EXPECT_NEAR(y, -20 * 0.02 + 30 * 0.98, 1e-4) << p;
        } else {
          EXPECT_EQ(x, 10.f) << p;
          EXPECT_EQ(y, -20.f) << p;
        }
      }
    }
  }
}

// A band at the foot of the frame whose first row on a coarser level falls
// past that level's last patch row is limited to it. Finest level of 62
// rows (14 patch rows), the next of 31 (6 patch rows): the last finest row
// (top 52, height 8) gives first = ceil(min(22, 23) / 4) = 6, limited to 5,
// and last = floor(min(26, 30) / 4) = 6, limited to 5: row 5 alone.
TEST(FdsFlowGrid, WeightedSsdBandPastTheLastCoarseRowMarksThatRow) {
  auto f = CpuFlowOfGrid(8, 4, 0, 1);
  f->pyr_I0_ = {cv::Mat(62, 40, CV_8U, cv::Scalar(0)), cv::Mat(31, 20, CV_8U, cv::Scalar(0))};
  std::vector<bool> finest(14, false);
  finest[13] = true;
  f->rows_of_small_disparity_ = finest;
  f->rows_lack_of_texture_.assign(14, false);
  f->updateWeightSSDWorkRows();
  ASSERT_EQ(f->weight_ssd_work_rows_.size(), 2u);
  EXPECT_EQ(f->weight_ssd_work_rows_[0], finest);
  EXPECT_EQ(f->weight_ssd_work_rows_[1], (std::vector<bool>{false, false, false, false, false, true}));
  // The same at a level of exactly 64 patch rows, whose set fills one whole
  // word of bits: finest 520 rows (129 patch rows), next 260; the last
  // finest row (top 512, height 8) gives first = ceil(min(252, 252) / 4) =
  // 63 and last = floor(min(256, 259) / 4) = 64, limited to 63.
  f->pyr_I0_ = {cv::Mat(520, 16, CV_8U, cv::Scalar(0)), cv::Mat(260, 8, CV_8U, cv::Scalar(0))};
  finest.assign(129, false);
  finest[128] = true;
  f->rows_of_small_disparity_ = finest;
  f->rows_lack_of_texture_.assign(129, false);
  f->updateWeightSSDWorkRows();
  std::vector<bool> coarse(64, false);
  coarse[63] = true;
  EXPECT_EQ(f->weight_ssd_work_rows_[1], coarse);
}

// The temporal filter works on every finest-level row that any of the three
// sets marks, each read over its own length only.
TEST(FdsFlowGrid, TemporalFilterRowsAreTheUnionOfTheThreeSets) {
  auto f = vxc::flow::FDSFlow::create(0, vxc::CPU);
  f->patch_size_ = 8;
  f->patch_stride_ = 4;
  f->finest_scale_ = 0;
  f->pyr_I0_ = {cv::Mat(24, 32, CV_8U, cv::Scalar(0))};  // 5 patch rows
  f->rows_of_small_disparity_ = {false, true, false};
  f->rows_lack_of_texture_ = {false, false, false, false, false, false, true};
  f->rows_of_mono_texture_ = {false, false, false, false, true};
  f->updateTMFilterWorkRows();
  EXPECT_EQ(f->tmf_work_rows_, (std::vector<bool>{false, true, false, false, true}));
  f->rows_of_small_disparity_ = {true};
  f->rows_lack_of_texture_ = {false, false, true};
  f->rows_of_mono_texture_.clear();
  f->updateTMFilterWorkRows();
  EXPECT_EQ(f->tmf_work_rows_, (std::vector<bool>{true, false, true, false, false}));
}

// A set left from a taller grid marks only the rows the grid has: with 64
// finest patch rows (260 image rows) a mark at row 64 reaches neither the
// temporal filter's rows nor the finest weighted-SSD set, whose 64 bits fill
// one whole word. A set cut shorter keeps only its own rows too.
TEST(FdsFlowGrid, RowSetsOfAnotherGridMarkOnlyTheRowsBoth) {
  auto f = CpuFlowOfGrid(8, 4, 0, 0);
  f->pyr_I0_ = {cv::Mat(260, 16, CV_8U, cv::Scalar(0))};
  std::vector<bool> taller(65, false);
  taller[64] = true;
  f->rows_lack_of_texture_ = taller;
  f->updateTMFilterWorkRows();
  EXPECT_EQ(f->tmf_work_rows_, std::vector<bool>(64, false));
  f->updateWeightSSDWorkRows();
  ASSERT_EQ(f->weight_ssd_work_rows_.size(), 1u);
  EXPECT_EQ(f->weight_ssd_work_rows_[0], std::vector<bool>(64, false));
  // Row 3 of a set of five, then the set cut to three rows.
  f->rows_lack_of_texture_ = {false, false, false, true, false};
  f->rows_lack_of_texture_ = {false, false, false};
  f->rows_of_small_disparity_.assign(5, false);
  f->updateWeightSSDWorkRows();
  EXPECT_EQ(f->weight_ssd_work_rows_[0], std::vector<bool>(5, false));
}

// Weighted-SSD rows: the finest set is the small-displacement rows plus the
// rows without texture; each run of marked rows becomes a band of image rows
// that is carried to every coarser level. Expected sets worked from the
// steps with patch 8, stride 4 and levels of 64, 32 and 16 rows.
TEST(FdsFlowGrid, WeightedSsdRowsCarryBandsToTheCoarserLevels) {
  auto f = CpuFlowOfGrid(8, 4, 0, 2);
  f->pyr_I0_ = {cv::Mat(64, 48, CV_8U, cv::Scalar(0)), cv::Mat(32, 24, CV_8U, cv::Scalar(0)),
                cv::Mat(16, 12, CV_8U, cv::Scalar(0))};
  const auto marked = [](std::initializer_list<int> rows, size_t n) {
    std::vector<bool> v(n, false);
    for (const int r : rows) v[static_cast<size_t>(r)] = true;
    return v;
  };
  f->rows_of_small_disparity_ = marked({2, 3, 4, 10}, 15);
  f->rows_lack_of_texture_ = marked({12}, 15);
  f->updateWeightSSDWorkRows();
  ASSERT_EQ(f->weight_ssd_work_rows_.size(), 3u);
  EXPECT_EQ(f->weight_ssd_work_rows_[0], marked({2, 3, 4, 10, 12}, 15));
  EXPECT_EQ(f->weight_ssd_work_rows_[1], marked({0, 1, 2, 4, 5, 6}, 7));
  EXPECT_EQ(f->weight_ssd_work_rows_[2], marked({0, 2}, 3));
  // Without small-displacement rows the finest set starts unmarked.
  f->rows_of_small_disparity_.clear();
  f->updateWeightSSDWorkRows();
  EXPECT_EQ(f->weight_ssd_work_rows_[0], marked({12}, 15));
  EXPECT_EQ(f->weight_ssd_work_rows_[1], marked({5, 6}, 7));
  EXPECT_EQ(f->weight_ssd_work_rows_[2], marked({2}, 3));
  // With neither set, every level only takes its row count, keeping its marks.
  f->rows_lack_of_texture_.clear();
  f->weight_ssd_work_rows_[1] = {true, false};
  f->updateWeightSSDWorkRows();
  EXPECT_EQ(f->weight_ssd_work_rows_[0], marked({12}, 15));
  EXPECT_EQ(f->weight_ssd_work_rows_[1], marked({0}, 7));
  EXPECT_EQ(f->weight_ssd_work_rows_[2], marked({2}, 3));
  // A run that starts at the first row reaches the first row of every level.
  f->rows_of_small_disparity_ = marked({0}, 15);
  f->updateWeightSSDWorkRows();
  EXPECT_EQ(f->weight_ssd_work_rows_[0], marked({0}, 15));
  EXPECT_EQ(f->weight_ssd_work_rows_[1], marked({0}, 7));
  EXPECT_EQ(f->weight_ssd_work_rows_[2], marked({0}, 3));
}

TEST(FdsFlowGrid, PatchGradientSumsMatchNumpyAndClassifyRows) {
  // Rows of vertical stripes (horizontal texture only) over a photograph.
  cv::Mat img = flowtest::Photo("camera.png")(cv::Rect(0, 0, 256, 192)).clone();
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < img.cols; ++x) img.at<uchar>(y, x) = (x / 3) % 2 ? 200 : 40;
  auto f = vxc::flow::FDSFlow::create(0, vxc::CPU);
  f->finest_scale_ = 0;
  cv::Mat flow;
  f->calc(img, img, flow);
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

// The weighted error's per-patch weight sums beside the gradient sums: the
// weight is |Ix| (mode 0) or |Ix| + |Iy| (mode 1) smoothed by a 3 x 3
// Gaussian, and only pixels where the first mask is 255 give gradients and
// weight (a mask value of 7 takes them out as 0 does). A stride of 3 that
// does not divide twice the patch shows where each patch's sums are taken.
TEST(FdsFlowGrid, WeightSumsMatchNumpy) {
  const cv::Mat img = flowtest::Photo("camera.png")(cv::Rect(40, 60, 160, 120)).clone();
  cv::Mat mask(img.size(), CV_8U, cv::Scalar(255));
  cv::circle(mask, cv::Point(60, 50), 25, cv::Scalar(0), -1);
  cv::rectangle(mask, cv::Rect(100, 70, 40, 30), cv::Scalar(7), -1);
  // A flat band with no gradient at all: its patches weigh exactly 0.
  cv::Mat flat = img.clone();
  flat(cv::Rect(0, 0, 160, 30)).setTo(90);
  const struct {
    const char* name;
    int mode;
    bool masked;
    int stride;
  } cases[] = {{"abs_sum", 1, false, 4}, {"abs_x_masked", 0, true, 4}, {"abs_sum_stride_3", 1, false, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = vxc::flow::FDSFlow::create(0, vxc::CPU);
    f->finest_scale_ = 0;
    f->requested_coarsest_scale_ = 0;
    f->use_weighted_ssd_ = true;
    f->weight_mode_ = c.mode;
    f->patch_stride_ = c.stride;
    cv::Mat flow;
    const std::vector<cv::Mat> masks{mask, cv::Mat(img.size(), CV_8U, cv::Scalar(255))};
    if (c.masked) {
      f->calc(flat, flat, flow, masks);
    } else {
      f->calc(flat, flat, flow);
    }
    ASSERT_EQ(f->w_, img.cols);
    flowtest::ScratchDir dir;
    flowtest::WriteRaw(dir.file("image.u8"), flat);
    flowtest::WriteRaw(dir.file("mask.u8"), mask);
    std::ostringstream a;
    a << R"({"mode":"tensor","height":120,"width":160,"patch":8,"stride":)" << c.stride << R"(,"weight_mode":)" << c.mode
      << R"(,"mask":)" << (c.masked ? "true" : "false") << "}";
    ASSERT_TRUE(flowtest::RunOracle(kOracle, dir, a.str()));
    const std::vector<double> ref = flowtest::ReadDoubles(dir.file("out.f64"));
    const int n = f->ws_ * f->hs_;
    ASSERT_EQ(ref.size(), static_cast<size_t>(6 * n));
    const cv::Mat* sums[] = {&f->st_xx_, &f->st_yy_, &f->st_xy_, &f->st_x_, &f->st_y_, &f->st_w_};
    for (int k = 0; k < 6; ++k) {
      const float* s = sums[k]->ptr<float>();
      double top = 0;
      for (int q = 0; q < n; ++q) top = std::max(top, std::fabs(ref[static_cast<size_t>(k * n + q)]));
      int bad = 0;
      for (int q = 0; q < n; ++q) {
        const double r = ref[static_cast<size_t>(k * n + q)];
        if (std::fabs(s[q] - r) > 1e-6 * std::fabs(r) + 4e-7 * top + 1e-3 && bad++ < 5)
          ADD_FAILURE() << "sum " << k << " cell " << q << ": " << s[q] << " vs numpy " << r;
      }
      EXPECT_EQ(bad, 0) << "sum " << k;
    }
    // The patch rows inside the flat band (image rows 0 to 21) weigh nothing.
    for (int q = 0; q < (22 - 8) / c.stride * f->ws_; ++q) EXPECT_EQ(f->st_w_.ptr<float>()[q], 0.f) << q;
    // Driven again without a weight image, the sums leave the weight sum
    // as it was (its first n cells: the buffer's tail is never written).
    const cv::Mat kept = cv::Mat(1, n, CV_32F, f->st_w_.ptr<float>()).clone();
    cv::Mat no_weight;
    f->precomputeStructureTensor(f->st_xx_, f->st_yy_, f->st_xy_, f->st_x_, f->st_y_, f->st_w_, f->pyr_I0x_[0],
                                 f->pyr_I0y_[0], no_weight);
    EXPECT_EQ(cv::norm(cv::Mat(1, n, CV_32F, f->st_w_.ptr<float>()), kept, cv::NORM_INF), 0.0);
  }
}

// A weight mode outside 0 to 2 makes no new weight map: with none yet the
// smoothing of the empty map is OpenCV's error; one left by an earlier frame
// of the same size is used again; one of another size would not cover the
// level, so the call fails instead of reading past it.
TEST(FdsFlowGrid, WeightModeOutsideTheTableKeepsTheOldMapOrFails) {
  const cv::Mat photo = flowtest::Photo("camera.png");
  const cv::Mat small = photo(cv::Rect(0, 0, 160, 120)).clone();
  // The same levels (2 only, preset 0) as the smaller frame, each larger.
  const cv::Mat large = photo(cv::Rect(0, 0, 176, 132)).clone();
  const struct {
    const char* name;
    int first_mode;  // -1: no earlier frame
    const cv::Mat* first;
    const cv::Mat* second;
    bool ok;
  } cases[] = {
      {"no_map_yet", -1, nullptr, &small, false},
      {"map_of_the_same_size", 1, &small, &small, true},
      {"map_of_a_smaller_frame", 1, &small, &large, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = vxc::flow::FDSFlow::create(0, vxc::CPU);
    f->use_weighted_ssd_ = true;
    cv::Mat flow;
    if (c.first_mode >= 0) {
      f->weight_mode_ = c.first_mode;
      f->calc(*c.first, *c.first, flow);
      flow.release();
    }
    f->weight_mode_ = 5;
    if (c.ok) {
      f->calc(*c.second, *c.second, flow);
      EXPECT_TRUE(cv::checkRange(flow));
    } else {
      // OpenCV's own error reaches the caller as it was raised.
      try {
        f->calc(*c.second, *c.second, flow);
        ADD_FAILURE() << "no error raised";
      } catch (const cv::Exception& x) {
        EXPECT_EQ(x.func, "GaussianBlur") << x.what();
      }
    }
  }
}

// A start flow that is not a number, infinite or far beyond the frame moves
// the patches' first reads to the clamped border of the second image; no
// read or write may leave a buffer (this file also runs with bounds checks).
TEST(FdsFlowGrid, StartFlowsOutsideTheFrameOrNotFiniteStayInsideTheBuffers) {
  const cv::Mat photo = flowtest::Photo("camera.png");
  cv::Mat I0;
  cv::resize(photo, I0, cv::Size(160, 120), 0, 0, cv::INTER_AREA);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    cv::Vec2f value;
    bool everywhere;
  } cases[] = {
      {"one NaN", {nan, 0.f}, false},  {"all NaN", {nan, nan}, true},     {"plus infinity", {0.f, inf}, true},
      {"minus infinity", {-inf, -inf}, true}, {"huge", {1e30f, -1e30f}, true}, {"one huge", {-3e9f, 4e9f}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = vxc::flow::FDSFlow::create(0, vxc::CPU);
    cv::Mat flow = cv::Mat::zeros(I0.size(), CV_32FC2);
    if (c.everywhere) {
      flow.setTo(cv::Scalar(c.value[0], c.value[1]));
    } else {
      flow.at<cv::Vec2f>(60, 80) = c.value;
    }
    f->calc(I0, I0, flow);
    EXPECT_EQ(flow.size(), I0.size());
    EXPECT_EQ(flow.type(), CV_32FC2);
    EXPECT_EQ(f->frame_count_, 1);
  }
}

// The levels of a frame too small for the finest level asked for: patches of
// 12 from finest level 3 or 4, of 8 otherwise, and levels from
// s = floor(log2(2 W / d)) (expected values worked by hand from that rule).
// The border of the second image must grow with the patch: a start flow that
// pushes every patch past a corner clamps it to the bordered image, and the
// patch read from there must lie inside it.
TEST(FdsFlowGrid, LevelsOfSmallFramesAndTheirPatchesStayInsideTheBorder) {
  const cv::Mat photo = flowtest::Photo("camera.png");
  const struct {
    int w, h, finest;
    int patch, new_finest, coarsest;
  } cases[] = {
      {160, 120, 3, 12, 0, 2},  // s = 2
      {960, 48, 3, 12, 1, 2},   // s = 5; the coarsest lowered until a patch fits
      {960, 48, 4, 12, 0, 2},   // the same with the gap of 5
      {60, 100, 3, 12, 0, 1},   // s = 1 below the coarsest of 2 for patches of 8
      {40, 64, 3, 12, 0, 0},    // s = 0
      {160, 120, 5, 8, 1, 3},   // patches of 8, s = 3
      {160, 120, 2, 8, 2, 2},   // the coarsest level is the finest: no change
  };
  for (const auto& c : cases) {
    cv::Mat I0;
    cv::resize(photo, I0, cv::Size(c.w, c.h), 0, 0, cv::INTER_AREA);
    cv::Mat I1;
    cv::warpAffine(I0, I1, cv::Matx23d(1, 0, 2, 0, 1, 1), I0.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    for (const float push : {-30.f, 30.f}) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " finest " << c.finest << " push " << push);
      auto f = vxc::flow::FDSFlow::create(0, vxc::CPU);
      f->finest_scale_ = c.finest;
      f->border_size_ = 8;
      cv::Mat flow(I0.size(), CV_32FC2, cv::Scalar(push, push));
      f->calc(I0, I1, flow);
      EXPECT_EQ(f->patch_size_, c.patch);
      EXPECT_EQ(f->finest_scale_, c.new_finest);
      EXPECT_EQ(f->coarsest_scale_, c.coarsest);
      EXPECT_TRUE(cv::checkRange(flow));
    }
  }
}

// A border set below the patch after creation is raised to the patch before
// the second image is bordered: patches pushed past every corner still read
// inside it (this file also runs with bounds checks).
TEST(FdsFlowGrid, ABorderBelowThePatchIsRaisedToIt) {
  const cv::Mat photo = flowtest::Photo("camera.png");
  cv::Mat I0;
  cv::resize(photo, I0, cv::Size(160, 120), 0, 0, cv::INTER_AREA);
  for (const int border : {0, 3, 7}) {
    for (const float push : {-40.f, 40.f}) {
      SCOPED_TRACE(testing::Message() << "border " << border << " push " << push);
      auto f = vxc::flow::FDSFlow::create(0, vxc::CPU);
      f->finest_scale_ = 0;
      f->border_size_ = border;
      cv::Mat flow(I0.size(), CV_32FC2, cv::Scalar(push, push));
      f->calc(I0, I0, flow);
      EXPECT_EQ(f->border_size_, 8);
      ASSERT_EQ(f->pyr_I1_ext_[0].size(), cv::Size(160 + 16, 120 + 16));
      EXPECT_TRUE(cv::checkRange(flow));
    }
  }
}

// The error the search records for every patch when it only weighs its
// candidates (no descent): the patch's current flow (zero at the only
// level) and the initial flow handed in, the better one kept. Masks per
// pixel leave each patch of a row a chosen number of counted pixels (0, 1,
// P - 1, P, P + 1, ... P * P), so the mean-normalised error's "more than P"
// rule and the plain error's "at least one" are both seen at their edge; a
// pair whose second image is the first plus a constant has a
// mean-normalised error of exactly 0 and a plain one of n * 25^2. With one
// descent step, the step's error and the updated patch flows too (where
// the patch's structure tensor is not singular). Weighted rows scale each
// difference by its pixel's share of the patch's weight; only the
// mean-normalised error is weighted.
struct PatchErrCase {
  const char* name;
  bool mean_norm;
  const char* masks;  // "none", "per_pixel", "corner" or "stripes" (per pixel)
  int patch, stride;
  cv::Point2f flow;   // the initial flow, the same everywhere
  bool offset;        // second image = first + 25, else a shifted, noisy copy
  bool descent;       // one descent step after the candidates
  // Weighted patch errors (weights |Ix| + |Iy|) on every other patch row and
  // on a flat band at the top, where a patch's weight sum is 0.
  bool weighted = false;
};

class FdsPatchError : public ::testing::TestWithParam<PatchErrCase> {};

TEST_P(FdsPatchError, RecordedErrorsMatchNumpy) {
  const PatchErrCase c = GetParam();
  const int W = 96, H = 64;
  cv::Mat photo;
  cv::resize(flowtest::Photo("camera.png")(cv::Rect(100, 80, 192, 128)), photo, cv::Size(W, H), 0, 0, cv::INTER_AREA);
  ASSERT_EQ(photo.size(), cv::Size(W, H));
  cv::Mat I0, I1;
  photo.convertTo(I0, CV_8U, 200.0 / 255.0);
  if (c.weighted) I0.rowRange(0, 24).setTo(90);
  if (c.offset) {
    I1 = I0 + 25;
  } else {
    cv::Mat noise(H, W, CV_8U);
    cv::randu(noise, 0, 12);
    cv::Mat shifted;
    cv::warpAffine(I0, shifted, cv::Matx23d(1, 0, 3, 0, 1, -2), I0.size(), cv::INTER_NEAREST, cv::BORDER_REFLECT);
    I1 = shifted + noise;
  }
  cv::Mat m0(H, W, CV_8U, cv::Scalar(255)), m1(H, W, CV_8U, cv::Scalar(255));
  const std::string masks = c.masks;
  if (masks == "stripes") {
    // Per pixel: the first mask drops the frame's left 48 columns, the
    // second thin columns all over (every eleventh, three wide), so each
    // column of a patch counts by its own place.
    m0(cv::Rect(0, 0, 48, H)).setTo(0);
    for (int x = 0; x < W; ++x)
      if (x % 11 < 3) m1.col(x).setTo(0);
  } else if (masks != "none") {
    std::mt19937 rng(5);
    const int P = c.patch;
    const int counts[] = {0, 1, P - 1, P, P + 1, P + 2, P * P / 2, P * P - 1, P * P};
    m0.setTo(0);
    for (int i = 0; i + P <= H; i += P)
      for (int j = 0, k = 0; j + P <= W; j += P, ++k) {
        std::vector<int> cells(static_cast<size_t>(P * P));
        for (int q = 0; q < P * P; ++q) cells[static_cast<size_t>(q)] = q;
        std::shuffle(cells.begin(), cells.end(), rng);
        const int n = counts[(k + i / P) % 9];
        for (int q = 0; q < n; ++q) {
          const int cell = cells[static_cast<size_t>(q)];
          // Gradients count only where the mask is 255 (a descent needs some).
          m0.at<uchar>(i + cell / P, j + cell % P) = c.descent ? 255 : 7;
        }
        // The corner rule reads only the top-left value: half the patches
        // lose it.
        if (masks == "corner") m0.at<uchar>(i, j) = (k % 2) ? 0 : 255;
      }
    // The second mask takes pixels out of the last patch row only.
    cv::rectangle(m1, cv::Rect(10, H - 6, 30, 6), cv::Scalar(0), -1);
  }
  cv::Mat ours[2], flowX[2], flowY[2];
  std::vector<bool> weight_rows;
  for (int plain = 0; plain < 2; ++plain) {
    vxc::flow::SetFdsFlowVectorKernels(plain == 0);
    auto f = vxc::flow::FDSFlow::create(0, vxc::CPU);
    f->finest_scale_ = 0;
    f->requested_coarsest_scale_ = 0;
    f->patch_size_ = c.patch;
    f->patch_stride_ = c.stride;
    f->grad_descent_iter_ = c.descent ? 1 : 0;
    f->var_refine_iter_ = 0;
    f->use_spatial_propagation_ = false;
    f->use_mean_normalization_ = c.mean_norm;
    f->record_patch_error_ = true;
    f->mask_per_pixel_ = masks == "per_pixel" || masks == "stripes";
    if (c.weighted) {
      f->use_weighted_ssd_ = true;
      f->weight_mode_ = 1;
      // Taken as the rows of small displacement: the weighted rows before
      // those without texture are added.
      f->rows_of_small_disparity_.assign(static_cast<size_t>((H - c.patch) / c.stride + 1), false);
      for (size_t k = 0; k < f->rows_of_small_disparity_.size(); ++k) f->rows_of_small_disparity_[k] = k < 4 || k % 2;
    }
    cv::Mat flow(H, W, CV_32FC2, cv::Scalar(c.flow.x, c.flow.y));
    const std::vector<cv::Mat> list = {m0, m1};
    if (masks == "none") {
      f->calc(I0, I1, flow);
    } else {
      f->calc(I0, I1, flow, list);
    }
    ASSERT_EQ(f->pyr_patch_err_.size(), 1u);
    if (c.weighted) {
      ASSERT_EQ(f->weight_ssd_work_rows_.size(), 1u);
      weight_rows = f->weight_ssd_work_rows_[0];
      const std::vector<bool>& asked = f->rows_of_small_disparity_;
      for (size_t k = 0; k < asked.size(); ++k)
        if (asked[k]) ASSERT_TRUE(k < weight_rows.size() && weight_rows[k]) << "patch row " << k << " not weighted";
    }
    ours[plain] = f->pyr_patch_err_[0].clone();
    // The patch flows of the only level, ws * hs of them in row order.
    const int n = ours[plain].rows * ours[plain].cols;
    ASSERT_GE(static_cast<int>(f->sparse_Ux_.total()), n);
    flowX[plain] = cv::Mat(1, n, CV_32F, f->sparse_Ux_.ptr<float>()).clone();
    flowY[plain] = cv::Mat(1, n, CV_32F, f->sparse_Uy_.ptr<float>()).clone();
  }
  vxc::flow::SetFdsFlowVectorKernels(true);
  flowtest::ScratchDir dir;
  flowtest::WriteRaw(dir.file("i0.u8"), I0);
  flowtest::WriteRaw(dir.file("i1.u8"), I1);
  flowtest::WriteRaw(dir.file("m0.u8"), m0);
  flowtest::WriteRaw(dir.file("m1.u8"), m1);
  std::ostringstream a;
  a << R"({"mode":"patcherr","height":)" << H << R"(,"width":)" << W << R"(,"patch":)" << c.patch
    << R"(,"stride":)" << c.stride << R"(,"border":16,"masks":")" << (masks == "stripes" ? "per_pixel" : masks) << R"(","mean_norm":)"
    << (c.mean_norm ? "true" : "false") << R"(,"candidates":[[0,0],[)" << c.flow.x << "," << c.flow.y << "]],\"descent\":" << (c.descent ? "true" : "false");
  if (c.weighted) {
    a << R"(,"weight_mode":1,"weight_rows":[)";
    const char* sep = "";
    for (size_t k = 0; k < weight_rows.size(); ++k)
      if (weight_rows[k]) {
        a << sep << k;
        sep = ",";
      }
    a << "]";
  }
  a << "}";
  ASSERT_TRUE(flowtest::RunOracle(kOracle, dir, a.str()));
  const std::vector<double> ref = flowtest::ReadDoubles(dir.file("out.f64"));
  const int ws = (W - c.patch) / c.stride + 1, hs = (H - c.patch) / c.stride + 1;
  ASSERT_EQ(ref.size(), static_cast<size_t>((c.descent ? 4 : 1) * ws * hs));
  int unusable = 0;
  for (int k = 0; k < ws * hs; ++k) unusable += ref[static_cast<size_t>(k)] >= 1e10;
  // Masked cases must hold both usable and unusable patches.
  if (masks != "none") {
    EXPECT_GT(unusable, 0);
    EXPECT_LT(unusable, ws * hs);
  }
  for (int plain = 0; plain < 2; ++plain) {
    ASSERT_EQ(ours[plain].size(), cv::Size(ws, hs));
    int bad = 0;
    for (int i = 0; i < hs; ++i)
      for (int j = 0; j < ws; ++j) {
        const double r = ref[static_cast<size_t>(i * ws + j)], o = ours[plain].at<float>(i, j);
        // Single-precision sums of up to P * P squares of at most 255: the
        // mean-normalised error is a difference of two such sums, whose
        // last places (1/16 at a million) it keeps.
        // A weighted error is the same difference on a scale of about one.
        const bool weighted_row =
            c.weighted && c.mean_norm && static_cast<size_t>(i) < weight_rows.size() && weight_rows[static_cast<size_t>(i)];
        const double tol = weighted_row ? 1e-4 * std::fabs(r) + 1e-4 : 1e-5 * std::fabs(r) + 1.0;
        const bool same = r >= 1e10 ? o >= 1e10 : std::fabs(o - r) <= tol;
        if (!same && bad++ < 5)
          ADD_FAILURE() << (plain ? "plain" : "vector") << " kernels, patch (" << i << ", " << j << "): " << o
                        << " vs numpy " << r;
      }
    EXPECT_EQ(bad, 0);
    if (!c.descent) continue;
    // The flows after the step (the Gauss-Newton update of the kept one).
    int far = 0, held = 0;
    for (int k = 0; k < ws * hs; ++k) {
      // A singular structure tensor makes the step the rounding of its
      // single-precision sums.
      if (ref[static_cast<size_t>(3 * ws * hs + k)] == 0) continue;
      ++held;
      const double ex = std::fabs(flowX[plain].at<float>(k) - ref[static_cast<size_t>(ws * hs + k)]);
      const double ey = std::fabs(flowY[plain].at<float>(k) - ref[static_cast<size_t>(2 * ws * hs + k)]);
      if (std::max(ex, ey) >= 1e-3 && far++ < 5)
        ADD_FAILURE() << (plain ? "plain" : "vector") << " kernels, patch " << k << ": (" << flowX[plain].at<float>(k)
                      << ", " << flowY[plain].at<float>(k) << ") vs numpy (" << ref[static_cast<size_t>(ws * hs + k)]
                      << ", " << ref[static_cast<size_t>(2 * ws * hs + k)] << ")";
    }
    EXPECT_EQ(far, 0);
    EXPECT_GT(held, ws * hs / 2);
  }
  if (c.offset && c.mean_norm && masks == "none") {
    EXPECT_EQ(cv::norm(ours[0], cv::NORM_INF), 0.0);
  }
}

const PatchErrCase kPatchErrCases[] = {
    {"mean_norm_per_pixel_masks", true, "per_pixel", 8, 8, {0.3f, -0.6f}, false, false},
    {"plain_per_pixel_masks", false, "per_pixel", 8, 8, {-1.25f, 0.5f}, false, false},
    {"mean_norm_corner_masks", true, "corner", 8, 8, {0.7f, 0.2f}, false, false},
    {"mean_norm_unmasked", true, "none", 8, 4, {2.4f, -1.7f}, false, false},
    {"plain_unmasked", false, "none", 8, 4, {2.4f, -1.7f}, false, false},
    {"mean_norm_six_pixel_patches", true, "none", 6, 3, {0.5f, 0.5f}, false, false},
    {"mean_norm_six_pixel_per_pixel_masks", true, "per_pixel", 6, 6, {0.25f, -0.4f}, false, false},
    {"brightness_offset_mean_norm", true, "none", 8, 4, {0.f, 0.f}, true, false},
    {"brightness_offset_mean_norm_masked", true, "per_pixel", 8, 8, {0.f, 0.f}, true, false},
    {"brightness_offset_plain", false, "none", 8, 4, {0.f, 0.f}, true, false},
    {"past_the_frame_edge", true, "none", 8, 4, {-30.f, 25.f}, false, false},
    {"descent_mean_norm_per_pixel_masks", true, "per_pixel", 8, 8, {2.4f, -1.7f}, false, true},
    {"descent_plain_per_pixel_masks", false, "per_pixel", 8, 8, {2.4f, -1.7f}, false, true},
    {"descent_mean_norm_unmasked", true, "none", 8, 4, {2.4f, -1.7f}, false, true},
    {"descent_plain_unmasked", false, "none", 8, 4, {2.4f, -1.7f}, false, true},
    {"descent_mean_norm_six_pixel_patches", true, "none", 6, 3, {2.4f, -1.7f}, false, true},
    // Wider than the general error's per-column sums reach in one go.
    {"mean_norm_forty_pixel_patches", true, "none", 40, 8, {1.5f, -0.5f}, false, false},
    {"descent_plain_forty_pixel_patches", false, "none", 40, 8, {1.5f, -0.5f}, false, true},
    {"mean_norm_forty_pixel_patches_thin_masked_columns", true, "stripes", 40, 8, {1.5f, -0.5f}, false, false},
    {"weighted_mean_norm", true, "none", 8, 4, {2.4f, -1.7f}, false, false, true},
    {"weighted_plain_is_not_weighted", false, "none", 8, 4, {2.4f, -1.7f}, false, false, true},
    {"descent_weighted_mean_norm", true, "none", 8, 4, {2.4f, -1.7f}, false, true, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, FdsPatchError, ::testing::ValuesIn(kPatchErrCases),
                         [](const ::testing::TestParamInfo<PatchErrCase>& i) { return std::string(i.param.name); });

}  // namespace
