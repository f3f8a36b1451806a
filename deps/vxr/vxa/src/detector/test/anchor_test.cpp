/*
 * Checks the generators that lay anchor boxes and points over feature map grids. The first tests
 * pin small cases by hand: base anchors, their order, the shift from cell to cell and what an
 * empty grid does to the output list. The last test runs larger grids through the same generators
 * and compares them with a file of doubles that an external script writes, so boxes must be
 * gathered in the order in which the script is asked for them.
 */
#include <gtest/gtest.h>

#include <array>

#include "det_test_support.h"
#include "detector/mmdetection/core/anchor/anchor_generator.h"
#include "detector/mmdetection/core/anchor/points_generator.h"
#include "detector/mmdetection/core/anchor/yolo_anchor_generator.h"

namespace {

using Box = std::array<float, 4>;

// A box takes the area from base times scale and its shape from the ratio. For ratio 0.5 and scale
// 8, the side 128 becomes 181.02 wide and 90.51 high around the centre 7.5; half of size minus one
// on each side gives -82.51, -37.25, 97.51, 52.25, which round to -83, -37, 98, 52.
TEST(AnchorGenerator, ClassicNineBaseAnchorsInBothOrders) {
  // The nine anchors of base 16, scales 8, 16, 32 and ratios 0.5, 1, 2.
  const std::vector<Box> ratio_major = {{-83, -37, 98, 52},     {-173, -83, 188, 98},  {-354, -173, 369, 188},
                                        {-56, -56, 71, 71},     {-120, -120, 135, 135}, {-248, -248, 263, 263},
                                        {-37, -83, 52, 98},     {-83, -173, 98, 188},  {-173, -354, 188, 369}};
  vxa::mmdet::AnchorGenerator g(16, {8, 16, 32}, {0.5f, 1.0f, 2.0f}, true, 0.0f, 0.5f);
  EXPECT_EQ(g.BaseAnchors(), ratio_major);
  vxa::mmdet::AnchorGenerator s(16, {8, 16, 32}, {0.5f, 1.0f, 2.0f}, false, 0.0f, 0.5f);
  ASSERT_EQ(s.BaseAnchors().size(), 9u);
  const std::vector<Box> first = {s.BaseAnchors()[0], s.BaseAnchors()[1], s.BaseAnchors()[2], s.BaseAnchors()[3]};
  // With the flag off the ratio changes fastest, so the first three boxes are entries 0, 3 and 6
  // of the other order, and the fourth starts the next scale.
  EXPECT_EQ(first, (std::vector<Box>{ratio_major[0], ratio_major[3], ratio_major[6], ratio_major[1]}));
  // An explicit centre replaces the computed one on both axes.
  vxa::mmdet::AnchorGenerator c(16, {1}, {1}, true, 4.0f, 0.5f);
  // Size 16 around 4 reaches from -3.5 to 11.5, which rounds to -4 and 12.
  EXPECT_EQ(c.BaseAnchors(), (std::vector<Box>{{-4, -4, 12, 12}}));
  vxa::mmdet::AnchorGenerator empty(16, {}, {1, 2}, true, 0.0f, 0.5f);
  EXPECT_TRUE(empty.BaseAnchors().empty());
}

TEST(AnchorGenerator, GridShiftsAndEmptyGridKeepsOutput) {
  vxa::mmdet::AnchorGenerator g(16, {8, 16, 32}, {0.5f, 1.0f, 2.0f}, true, 0.0f, 0.5f);
  std::vector<Box> anchors;
  g.GridAnchors(cv::Size(2, 1), anchors, 16);
  // Two cells of nine base anchors each; all nine of a cell come before the next cell, one stride
  // further in x.
  ASSERT_EQ(anchors.size(), 18u);
  for (size_t k = 0; k < 9; ++k) {
    const Box& b = g.BaseAnchors()[k];
    EXPECT_EQ(anchors[k], b);
    EXPECT_EQ(anchors[9 + k], (Box{b[0] + 16, b[1], b[2] + 16, b[3]}));
  }
  const std::vector<Box> before = anchors;
  // Zero and negative sizes count as grids of no cells, on either axis.
  for (const cv::Size& none : {cv::Size(0, 5), cv::Size(5, 0), cv::Size(-2, 3), cv::Size(3, -2)}) {
    g.GridAnchors(none, anchors, 16);
    EXPECT_EQ(anchors, before) << none;
  }
  // Grids of no cells add no points and keep what was there.
  vxa::mmdet::MlvlPointGenerator p({8}, 0.5f);
  for (const cv::Size& none : {cv::Size(0, 5), cv::Size(5, 0), cv::Size(-2, 3), cv::Size(3, -2)}) {
    p.SingleLevelGridPriors(none, anchors, 0);
    EXPECT_EQ(anchors, before) << none;
    std::vector<Box> empty;
    p.SingleLevelGridPriors(none, empty, 0);
    EXPECT_TRUE(empty.empty()) << none;
  }
}

TEST(PointAndYoloGenerators, PartCases) {
  vxa::mmdet::MlvlPointGenerator p({8, 16}, 0.5f);
  std::vector<Box> priors = {{1, 1, 1, 1}};
  p.GridPriors({cv::Size(2, 2), cv::Size(1, 1)}, priors);
  // A prior is x, y, stride, stride, with x changing fastest, and is added after what the list
  // holds. At stride 8 and offset 0.5 the first cell lies at 4 and the second at 12.
  EXPECT_EQ(priors, (std::vector<Box>{{1, 1, 1, 1}, {4, 4, 8, 8}, {12, 4, 8, 8}, {4, 12, 8, 8}, {12, 12, 8, 8},
                                      {8, 8, 16, 16}}));
  vxa::mmdet::MlvlPointGenerator odd({8.7f}, 0.5f);
  std::vector<Box> q;
  odd.SingleLevelGridPriors(cv::Size(1, 1), q, 0);
  // The stride 8.7 is cut to 8 before the offset applies, so the point is 4, not 4.35.
  EXPECT_EQ(q, (std::vector<Box>{{4, 4, 8, 8}}));

  vxa::mmdet::YOLOAnchorGenerator y({8, 16, 32}, {10, 13, 16, 30, 33, 23, 30, 61, 62, 45, 59, 119, 116, 90, 156, 198,
                                                  373, 326});
  EXPECT_EQ(y.NumBaseAnchors(), 3);
  ASSERT_EQ(y.BaseAnchors().size(), 9u);
  // Sizes are width and height pairs centred on half the stride: 10 x 13 around 4 gives -1, -2.5,
  // 9, 10.5. Entry 6 is the first pair of stride 32, 116 x 90 around 16.
  EXPECT_EQ(y.BaseAnchors()[0], (Box{-1, -2.5f, 9, 10.5f}));
  EXPECT_EQ(y.BaseAnchors()[1], (Box{-4, -11, 12, 19}));
  EXPECT_EQ(y.BaseAnchors()[2], (Box{-12.5f, -7.5f, 20.5f, 15.5f}));
  EXPECT_EQ(y.BaseAnchors()[6], (Box{-42, -29, 74, 61}));
  vxa::mmdet::YOLOAnchorGenerator seven({8, 16}, {1, 2, 3, 4, 5, 6, 7});
  // Seven numbers make three whole pairs, and two levels share them at one each. The third pair
  // and the odd number go unused.
  EXPECT_EQ(seven.NumBaseAnchors(), 1);
  EXPECT_EQ(seven.BaseAnchors(), (std::vector<Box>{{3.5f, 3, 4.5f, 5}, {6.5f, 6, 9.5f, 10}}));
  vxa::mmdet::YOLOAnchorGenerator none({}, {1, 2});
  // Without strides the count per level is 0.
  EXPECT_EQ(none.NumBaseAnchors(), 0);
}

TEST(Generators, AgreeWithNumpyTranscription) {
  dettest::TempDir dir;
  const char* args =
      "{\"mode\":\"anchors\","
      "\"legacy\":[{\"base\":16,\"scales\":[8,16,32],\"ratios\":[0.5,1,2],\"center\":0,\"offset\":0.5,"
      "\"feat_w\":7,\"feat_h\":5,\"stride\":16},"
      "{\"base\":24,\"scales\":[1,1.26,1.587],\"ratios\":[1,1.5],\"center\":12,\"offset\":0,"
      "\"feat_w\":3,\"feat_h\":4,\"stride\":32}],"
      "\"points\":[{\"strides\":[8,16,32],\"offset\":0.5,\"sizes\":[[12,9],[6,5],[3,3]]},"
      "{\"strides\":[8],\"offset\":0,\"sizes\":[[4,3]]}],"
      "\"yolo\":[{\"strides\":[8,16,32],\"sizes\":[10,13,16,30,33,23,30,61,62,45,59,119,116,90,156,198,373,326],"
      "\"feat\":[[10,8],[5,4],[3,2]]},"
      // grids one cell wide, as a small input gives at the coarse levels
      "{\"strides\":[8,32],\"sizes\":[10,13,16,30,116,90,156,198],\"feat\":[[1,3],[1,1]]}]}";
  ASSERT_TRUE(dettest::RunOracle(dir.path(), args));
  const std::vector<double> want = dettest::ReadDoubles(dir.path() + "/anchors.f64");
  std::vector<Box> got, level;
  vxa::mmdet::AnchorGenerator a(16, {8, 16, 32}, {0.5f, 1, 2}, true, 0.0f, 0.5f);
  a.GridAnchors(cv::Size(7, 5), level, 16);
  got.insert(got.end(), level.begin(), level.end());
  vxa::mmdet::AnchorGenerator b(24, {1, 1.26f, 1.587f}, {1, 1.5f}, true, 12.0f, 0.0f);
  b.GridAnchors(cv::Size(3, 4), level, 32);
  got.insert(got.end(), level.begin(), level.end());
  vxa::mmdet::MlvlPointGenerator p({8, 16, 32}, 0.5f);
  p.GridPriors({cv::Size(12, 9), cv::Size(6, 5), cv::Size(3, 3)}, got);
  vxa::mmdet::MlvlPointGenerator p0({8}, 0.0f);
  p0.GridPriors({cv::Size(4, 3)}, got);
  vxa::mmdet::YOLOAnchorGenerator y({8, 16, 32}, {10, 13, 16, 30, 33, 23, 30, 61, 62, 45, 59, 119, 116, 90, 156,
                                                  198, 373, 326});
  y.GridAnchors({cv::Size(10, 8), cv::Size(5, 4), cv::Size(3, 2)}, got);
  vxa::mmdet::YOLOAnchorGenerator narrow({8, 32}, {10, 13, 16, 30, 116, 90, 156, 198});
  narrow.GridAnchors({cv::Size(1, 3), cv::Size(1, 1)}, got);
  // The grids here add up to 872 boxes: 315 and 72 from the two anchor sets, 147 and 12 points,
  // then 318 and 8 YOLO anchors. Comparing counts first keeps the loop below within both lists.
  ASSERT_EQ(got.size() * 4, want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    for (int k = 0; k < 4; ++k) ASSERT_NEAR(got[i][k], want[i * 4 + k], 1e-4) << i << " " << k;
  }
}

}  // namespace
