/*
 * Checks cropping across the seam, the size limits of a view and the projection of a box to a flat
 * view. The crop tests use an image whose pixels encode their own position, so a result shows
 * which source pixel it came from. The projector test hands its cases to a Python script through a
 * scratch directory, reads back the panorama, the expected views and rotation matrices, and
 * compares them with what the library computes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "application/pano_ae/common/view_utils.h"
#include "scratch_dir.h"

namespace {

using Box = cv::Rect_<double>;
using vxa::pano_ae::BboxProjector;
using vxa::pano_ae::BboxValidator;
using vxa::pano_ae::LoopCrop;

// A panorama whose pixel (r, c) holds its column in channel 0 (low byte),
// channel 1 (high byte) and its row in channel 2.
cv::Mat PanoIndexImage(int w, int h) {
  cv::Mat m(h, w, CV_8UC3);
  // The row is stored in a single byte, so rows are told apart up to a height of 256; the tests
  // here use 200.
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) m.at<cv::Vec3b>(r, c) = cv::Vec3b(c & 255, c >> 8, static_cast<uchar>(r));
  return m;
}

// Reverses the column encoding: column 970 is stored as 202 and 3, and 202 + 256 * 3 gives 970
// again.
int PanoColumnOf(const cv::Vec3b& p) { return p[0] + 256 * p[1]; }

TEST(PanoLoopCrop, JoinsTheTwoSidesOfTheSeam) {
  const cv::Mat src = PanoIndexImage(1000, 200);
  cv::Mat dst;
  // The box covers columns -30 to 69, so the crop must show 970 to 999 first and 0 to 69 after
  // them.
  ASSERT_EQ(LoopCrop(src, dst, Box(20 - 50, 50, 100, 40)), 0);
  ASSERT_EQ(dst.cols, 100);
  ASSERT_EQ(dst.rows, 40);
  for (int c = 0; c < 100; ++c) {
    EXPECT_EQ(PanoColumnOf(dst.at<cv::Vec3b>(0, c)), c < 30 ? 970 + c : c - 30) << c;
  }
  EXPECT_EQ(dst.at<cv::Vec3b>(0, 0)[2], 50);
  EXPECT_EQ(dst.at<cv::Vec3b>(39, 0)[2], 89);

  // The same box written a whole turn to the right.
  cv::Mat again;
  ASSERT_EQ(LoopCrop(src, again, Box(1020 - 50, 50, 100, 40)), 0);
  // The largest difference over all pixels must be 0, so both crops are identical and not merely
  // alike.
  EXPECT_EQ(cv::norm(again, dst, cv::NORM_INF), 0.0);
}

TEST(PanoLoopCrop, InsideTheFrameIsARegionOfTheSource) {
  const cv::Mat src = PanoIndexImage(1000, 200);
  cv::Mat dst;
  ASSERT_EQ(LoopCrop(src, dst, Box(450, 10, 100, 30)), 0);
  EXPECT_EQ(dst.cols, 100);
  // Equal data pointers show that nothing was copied: such a crop shares its pixels with the
  // source, and writing to one changes the other.
  EXPECT_EQ(dst.data, src.ptr(10, 450));
  EXPECT_EQ(PanoColumnOf(dst.at<cv::Vec3b>(0, 0)), 450);
}

TEST(PanoLoopCrop, RowsAreCutAtTheFrameAndBadInputsRefused) {
  const cv::Mat src = PanoIndexImage(1000, 200);
  const struct {
    const char* name;
    Box box;
    int code;
    // The first source row expected in the crop and the number of rows; they are checked for
    // successful cases alone.
    int top, rows;
  } cases[] = {
      {"above row 0", Box(100, -10, 50, 30), 0, 0, 20},
      {"below the last row", Box(100, 180, 50, 40), 0, 180, 20},
      {"fractional edges", Box(100.5, 10.25, 50, 29.5), 0, 10, 30},
      {"zero width", Box(100, 10, 0, 30), 355, 0, 0},
      {"zero height", Box(100, 10, 30, 0), 355, 0, 0},
      {"negative width", Box(100, 10, -30, 30), 355, 0, 0},
  };
  for (const auto& c : cases) {
    // Starts as a 1 x 1 image so that a failed call can be seen to leave the output as it was.
    cv::Mat dst(1, 1, CV_8UC1, cv::Scalar(7));
    const int code = LoopCrop(src, dst, c.box);
    EXPECT_EQ(code, c.code) << c.name;
    if (c.code == 0) {
      EXPECT_EQ(dst.rows, c.rows) << c.name;
      EXPECT_EQ(dst.at<cv::Vec3b>(0, 0)[2], c.top) << c.name;
    } else {
      EXPECT_EQ(dst.rows, 1) << c.name << ": output changed on failure";
    }
  }
  cv::Mat dst;
  EXPECT_EQ(LoopCrop(cv::Mat(), dst, Box(0, 0, 10, 10)), 355);
  EXPECT_TRUE(dst.empty());
}

// The horizontal field is 2 * width / 2000 and the vertical one height / 1000. Code 6 stands for
// too large and 5 for too small, and both upper limits are themselves allowed. In the tall cases
// 0.3 / 0.56 is about 0.54, which passes a minimum of 0.5 and fails 0.6.
TEST(PanoValidator, SizeLimitsOfAView) {
  const struct {
    Box box;
    float min_fov;
    int code;
  } cases[] = {
      {Box(0, 0, 2000, 100), 0.2f, 6},  // hfov 2.0
      {Box(0, 0, 100, 50), 0.2f, 5},    // hfov 0.1, vfov 0.05
      {Box(0, 0, 1800, 100), 0.2f, 0},  // hfov exactly 1.8
      {Box(0, 0, 1801, 100), 0.2f, 6},
      {Box(0, 0, 200, 900), 0.2f, 0},  // vfov exactly 0.9
      {Box(0, 0, 200, 901), 0.2f, 6},
      // Tall and narrow: a 0.56 view must be 0.3 / 0.56 wide to hold it.
      {Box(0, 0, 20, 300), 0.5f, 0},
      {Box(0, 0, 20, 300), 0.6f, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BboxValidator(2000, 1000, c.min_fov).Validate(c.box), c.code)
        << c.box.width << "x" << c.box.height << " min " << c.min_fov;
  }
  // A box whose view needs exactly the smallest field is not too small.
  const Box box(0, 0, 200, 120);
  // Takes the needed field from the validator itself, so the comparison below is exact and free of
  // rounding differences.
  const float needed = BboxValidator(2000, 1000, 0.f).EstimateViewHFov(vxa::pano_ae::GetHFov(200.f, 2000),
                                                                       vxa::pano_ae::GetVFov(120.f, 1000));
  EXPECT_EQ(BboxValidator(2000, 1000, needed).Validate(box), 0);
  // The next float above the needed field must already be refused, which pins the limit to a
  // single step.
  EXPECT_EQ(BboxValidator(2000, 1000, std::nextafter(needed, 1.f)).Validate(box), 5);
}

std::string PanoOracle() { return std::string(VEYRA_PANO_TEST_DIR) + "/pano_view_oracle.py"; }

// One projection case; the test writes its values to the script's input in the order box,
// distance, roll, field limits, output size.
struct PanoViewCase {
  Box box;
  double distance, roll, max_fov, min_fov;
  int dw, dh;
};

TEST(PanoProjector, ViewsMatchAnIndependentTransform) {
  const PanoViewCase cases[] = {
      {Box(900, 200, 400, 300), 0.0, 0.0, 3.0, 0.2, 320, 180},    // plain view above the equator
      {Box(-150, 400, 300, 200), 0.0, 0.0, 3.0, 0.2, 320, 180},   // straddles the seam
      {Box(1850, 420, 300, 200), 0.0, 0.3, 3.0, 0.2, 256, 256},   // seam with roll
      {Box(300, 700, 600, 300), 0.5, -0.2, 3.0, 0.2, 320, 200},   // moved-back centre, below
      {Box(1000, 480, 5, 40), 0.0, 0.0, 3.0, 0.5, 160, 96},       // field raised to the smallest
      {Box(100, 300, 1800, 400), 0.0, 0.0, 1.6, 0.2, 320, 180},   // field cut to the largest
      {Box(50, 10, 400, 200), 1.0, 0.0, 3.0, 0.2, 200, 200},      // near the pole, stereographic
  };
  vxa_test::ScratchDir dir("pano-view");
  {
    // The inner block closes the stream, so the cases are on disk before the script starts.
    std::ofstream f(dir.file("cases.txt"));
    // Seventeen digits let a double survive the trip through text unchanged.
    f.precision(17);
    for (const auto& c : cases) {
      f << c.box.x << ' ' << c.box.y << ' ' << c.box.width << ' ' << c.box.height << ' ' << c.distance << ' '
        << c.roll << ' ' << c.max_fov << ' ' << c.min_fov << ' ' << c.dw << ' ' << c.dh << '\n';
    }
  }
  // The quotes keep paths with spaces whole in the shell. A script that fails ends the test here,
  // before its output files are read.
  const std::string cmd = std::string(VEYRA_PYTHON) + " '" + PanoOracle() + "' '" + dir.path() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const cv::Mat pano = cv::imread(dir.file("pano.png"));
  ASSERT_EQ(pano.cols, 2000);

  // Numbers the expected images, so the script has to write its views in the order of the cases.
  int n = 0;
  for (const auto& c : cases) {
    const cv::Mat want = cv::imread(dir.file("view_" + std::to_string(n) + ".png"));
    ASSERT_FALSE(want.empty()) << n;
    // Built anew for each case because the output size and the field limits are fixed in the
    // constructor.
    BboxProjector projector(2000, 1000, c.dw, c.dh, c.max_fov, c.min_fov);
    const cv::Mat got = projector.Project(pano, c.box, c.distance, c.roll);
    ASSERT_EQ(got.size(), want.size()) << n;
    cv::Mat diff;
    cv::absdiff(got, want, diff);
    // Reshaping to one channel puts all colour values into the first mean.
    const double mean = cv::mean(diff.reshape(1))[0];
    // Small differences from interpolation are tolerated, but values off by more than 40 must stay
    // rare: a 320 x 180 view has to have fewer than 57600 / 500 = 115 of them.
    cv::Mat big = diff.reshape(1) > 40;
    EXPECT_LT(mean, 1.0) << "case " << n;
    EXPECT_LT(cv::countNonZero(big), static_cast<int>(diff.total() / 500)) << "case " << n;

    // The kept map renders the same view.
    projector.CalcMap(c.box, c.distance, c.roll);
    cv::Mat kept;
    // This overload takes neither box nor angles and draws with the map that CalcMap stored, so
    // CalcMap has to run first.
    projector.Project(pano, kept);
    EXPECT_EQ(cv::norm(kept, got, cv::NORM_INF), 0.0) << "case " << n;
    ++n;
  }

  std::ifstream rf(dir.file("rotations.txt"));
  std::string line;
  int rows = 0;
  while (std::getline(rf, line)) {
    // A line holds three Euler angles followed by the nine matrix entries, row by row, as Matx
    // stores them.
    std::istringstream in(line);
    std::vector<double> e(3);
    in >> e[0] >> e[1] >> e[2];
    const cv::Matx33f r = vxa::pano_ae::EulerAngleToRotationMatrix(e);
    for (int i = 0; i < 9; ++i) {
      double want;
      in >> want;
      EXPECT_NEAR(r.val[i], want, 1e-6) << line;
    }
    ++rows;
  }
  // Without this count a missing or empty file would pass, since the loop would never run.
  EXPECT_EQ(rows, 4);
}

// Project is called without CalcMap before it, so there is no map to draw with and the 2 x 2
// output must keep its size.
TEST(PanoProjector, NoKeptMapLeavesTheOutputAlone) {
  BboxProjector projector(400, 200, 64, 32, 3.0, 0.2);
  cv::Mat dst(2, 2, CV_8UC1, cv::Scalar(9));
  projector.Project(cv::Mat(200, 400, CV_8UC3, cv::Scalar(1, 2, 3)), dst);
  EXPECT_EQ(dst.rows, 2);
}

}  // namespace
