#include "application/dynamic_ae/utils/module_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <opencv2/imgproc.hpp>

#include "util/util_functions.h"

namespace vxa {
namespace dynamic_ae {
namespace {

TEST(ModuleUtil, BoxChecks) {
  const cv::Size image(100, 100);
  EXPECT_TRUE(IsBoxAvailable(cv::Rect2d(0, 0, 50, 50), image, 0.5f));
  EXPECT_TRUE(IsBoxAvailable(cv::Rect2d(0.2, 0, 10, 50), image, 0.1f));   // ceil(10.2) - ceil(0.2) = 10
  EXPECT_FALSE(IsBoxAvailable(cv::Rect2d(0.2, 0, 9.7, 50), image, 0.1f));
  EXPECT_TRUE(FilterBorder(cv::Rect2d(10.5, 10.5, 79, 79), image, 0.1f));
  EXPECT_FALSE(FilterBorder(cv::Rect2d(10, 10.5, 79, 79), image, 0.1f));
  EXPECT_FALSE(FilterBorder(cv::Rect2d(10.5, 10.5, 79.5, 79), image, 0.1f));
}

TEST(ModuleUtil, HandleBorderZeroesOutsideTheSampledStretch) {
  std::vector<float> a(10, 1.f), b(10, 2.f);
  HandleBorder(a, b, {3, 7}, 10);
  EXPECT_EQ(a, (std::vector<float>{0, 0, 0, 1, 1, 1, 1, 1, 0, 0}));
  EXPECT_EQ(b, (std::vector<float>{0, 0, 0, 2, 2, 2, 2, 2, 0, 0}));
  std::vector<float> c(10, 1.f), d(10, 1.f);
  HandleBorder(c, d, {-5, 20}, 10);
  HandleBorder(c, d, {}, 10);
  EXPECT_EQ(c, std::vector<float>(10, 1.f));
  std::vector<float> short_series(5, 1.f), e(10, 1.f);
  EXPECT_THROW(HandleBorder(short_series, e, {2, 3}, 10), std::out_of_range);
}

TEST(ModuleUtil, MinimumFilterMatchesScipy) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-5.f, 5.f);
  std::vector<float> series(37);
  for (float& v : series) v = value(rng);
  char dir[] = "/tmp/aeminXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string in = std::string(dir) + "/in.txt";
  {
    std::ofstream f(in);
    f.precision(9);
    for (float v : series) f << v << "\n";
  }
  for (int window : {3, 5, 9}) {
    const std::string out = std::string(dir) + "/out.txt";
    const std::string cmd = std::string(VEYRA_PYTHON) +
                            " -c \"import numpy as np, scipy.ndimage as nd, sys; "
                            "x = np.loadtxt(sys.argv[1], dtype=np.float32); "
                            "np.savetxt(sys.argv[2], nd.minimum_filter1d(x, size=int(sys.argv[3]), mode='nearest'), "
                            "fmt='%.9g')\" " +
                            in + " " + out + " " + std::to_string(window);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(out);
    std::vector<float> expected;
    for (float v; f >> v;) expected.push_back(v);
    EXPECT_EQ(MinimumFilt(series, window), expected) << window;
  }
  std::remove(in.c_str());
  std::remove((std::string(dir) + "/out.txt").c_str());
  ::rmdir(dir);
  EXPECT_TRUE(MinimumFilt(series, 4).empty());
  EXPECT_EQ(MinSmooth({5, 1, 5, 5, 5}, 2), (std::vector<float>{1, 1, 1, 5, 5}));
  EXPECT_EQ(MinSmooth({5, 1}, 3), (std::vector<float>{5, 1}));
}

TEST(ModuleUtil, MaskFilterGatesByTheReference) {
  std::vector<float> reference(10, 0.f);
  reference[5] = 10.f;
  EXPECT_EQ(MaskFilter(reference, {0.2f, 0.2f}, {4, 8}, 3.f, 1.f, 3.f), (std::vector<float>{0.2f, 3.f}));
  EXPECT_EQ(MaskFilter(reference, {-1.f, -1.f}, {4, 8}, 3.f, 1.f, 3.f), (std::vector<float>{0.f, 0.f}));
  // Fewer scores than ids: only the scored positions.
  EXPECT_EQ(MaskFilter(reference, {0.5f}, {4, 8}, 3.f, 1.f, 3.f).size(), 1u);
}

TEST(ModuleUtil, SeriesHelpers) {
  std::vector<float> tens{10, 0, 10, 0, 10};
  EXPECT_EQ(RemoveIsolatedTens(tens), (std::vector<float>{10, 0, 0, 0, 10}));
  std::vector<float> run{0, 10, 10, 0};
  EXPECT_EQ(RemoveIsolatedTens(run), run);
  EXPECT_EQ(WeightingScore({0.5f, 1.f}), (std::vector<float>{5.f, 10.f}));
  std::vector<int> ids{1, 2, 3};
  std::vector<DetResult> dets(3);
  dets[0] = {{0.5f}, {cv::Rect2d(0, 0, 1, 1)}, {}};
  dets[1] = {{0.5f}, {}, {}};  // a confidence without a box
  dets[2] = {{0.7f}, {cv::Rect2d(1, 1, 1, 1)}, {"x"}};
  FilterEmptyDetResult(ids, dets);
  EXPECT_EQ(ids, (std::vector<int>{1, 3}));
  ASSERT_EQ(dets.size(), 2u);
  EXPECT_EQ(dets[1].confs, std::vector<float>{0.7f});
}

TEST(ModuleUtil, ResizeRulesAgreeWithOpenCv) {
  cv::Mat wide(1080, 1920, CV_8UC3, cv::Scalar(9, 8, 7)), out, expected;
  EXPECT_FLOAT_EQ(ResizeKeepRation(wide, 640, out), 1.f / 3.f);
  cv::resize(wide, expected, cv::Size(640, 360), 0, 0, cv::INTER_LINEAR);
  EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);
  EXPECT_EQ(GetResizedByLongSize(cv::Size(1080, 1920), 640), cv::Size(360, 640));
  EXPECT_EQ(GetResizedByLongSize(cv::Size(100, 50), 200), cv::Size(200, 100));
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
