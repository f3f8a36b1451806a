// The screened Poisson reconstruction against scipy's cosine-transform
// solver of the same equation, and its refusals.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <sstream>

#include "flow/mlp.h"
#include "flow_oracle_support.h"

namespace {

const std::string kOracle = std::string(VEYRA_FLOW_TEST_DIR) + "/mlp_oracle.py";

cv::Mat GreyFloat(const char* name, cv::Rect roi) {
  cv::Mat g;
  flowtest::Photo(name)(roi).convertTo(g, CV_32F, 1.0 / 255.0);
  return g;
}

// Forward differences of `img` with the borders cleared the way the blender
// clears them before a reconstruction.
std::vector<cv::Mat> Inputs(const cv::Mat& guide, const cv::Mat& a, const cv::Mat& b) {
  // d(y, x) = m(y, x + 1) - m(y, x), or the same along y. The last column or row has no successor
  // and keeps the zero it was created with. Assigning to the range writes into d, since size and
  // type already match.
  auto fwd = [](const cv::Mat& m, bool horizontal) {
    cv::Mat d = cv::Mat::zeros(m.size(), CV_32F);
    if (horizontal)
      d.colRange(0, m.cols - 1) = m.colRange(1, m.cols) - m.colRange(0, m.cols - 1);
    else
      d.rowRange(0, m.rows - 1) = m.rowRange(1, m.rows) - m.rowRange(0, m.rows - 1);
    return d;
  };
  std::vector<cv::Mat> in{guide.clone(), fwd(a, true), fwd(a, false), fwd(b, true), fwd(b, false)};
  // getLaplacian shifts in[3] left by one, so its column 0 lands in the last column, beside the
  // last column of in[1]. With both zero, the periodic difference at column 0 subtracts nothing,
  // which gives the mirrored border the cosine solver assumes. Rows of in[2] and in[4] work the
  // same way.
  in[1].col(in[1].cols - 1).setTo(0);
  in[3].col(0).setTo(0);
  in[2].row(in[2].rows - 1).setTo(0);
  in[4].row(0).setTo(0);
  return in;
}

// The one roi crops all three photographs, so the five inputs share a size; name labels the
// generated test and its failure message.
struct PoissonCase {
  const char* name;
  cv::Rect roi;
};

class ScreenedPoisson : public ::testing::TestWithParam<PoissonCase> {};

TEST_P(ScreenedPoisson, MatchesScipyCosineSolver) {
  const PoissonCase c = GetParam();
  const cv::Mat guide = GreyFloat("camera.png", c.roi);
  const cv::Mat a = GreyFloat("astronaut.png", c.roi);
  cv::Mat b = GreyFloat("coffee.png", c.roi);
  // The offset cancels in the forward differences, while the gain scales them by 1.3.
  b = b * 1.3 + 0.1;
  const std::vector<cv::Mat> in = Inputs(guide, a, b);
  vxc::MLP mlp;
  cv::Mat out;
  ASSERT_EQ(mlp.rebuild(in, out), 0);
  ASSERT_EQ(out.size(), guide.size());
  ASSERT_EQ(out.type(), CV_32FC1);

  flowtest::ScratchDir dir;
  // The numbers in the file names follow the input order of rebuild: in0 is the guide, in1 to in4
  // the gradients.
  for (int k = 0; k < 5; ++k) flowtest::WriteRaw(dir.file("in" + std::to_string(k) + ".f32"), in[k]);
  std::ostringstream args;
  // lambda is taken from the solver object, so both sides solve the same equation if its default
  // changes.
  args << R"({"mode":"poisson","height":)" << c.roi.height << R"(,"width":)" << c.roi.width
       << R"(,"lambda":)" << static_cast<double>(mlp.lambda_) << "}";
  ASSERT_TRUE(flowtest::RunOracle(kOracle, dir, args.str()));
  const std::vector<double> ref = flowtest::ReadDoubles(dir.file("out.f64"));
  // Must hold before the header below is laid over ref, or it would reach past the vector's end.
  ASSERT_EQ(ref.size(), out.total());
  // Wraps ref without copying; the cast is needed because this constructor takes a non-const
  // pointer, and the matrix is only read.
  cv::Mat refm(out.size(), CV_64F, const_cast<double*>(ref.data()));
  cv::Mat ours;
  out.convertTo(ours, CV_64F);
  // L2 norm of the difference relative to that of the reference, so the bound does not depend on
  // image size.
  const double rel = cv::norm(ours - refm) / cv::norm(refm);
  EXPECT_LT(rel, 1e-4) << c.name;

  // A second call of the same size reuses the divisor; it must give the
  // same answer.
  const uchar* divisor = mlp.fourier_mat_.data;
  cv::Mat again;
  ASSERT_EQ(mlp.rebuild(in, again), 0);
  EXPECT_EQ(mlp.fourier_mat_.data, divisor);
  EXPECT_EQ(cv::norm(again, out, cv::NORM_INF), 0.0);
}

// Widths and heights are even because cv::dct rejects odd ones, and the unequal sides would expose
// swapped rows and columns.
const PoissonCase kPoissonCases[] = {
    {"square", cv::Rect(0, 0, 256, 256)},
    {"wide", cv::Rect(40, 30, 360, 200)},
    {"tall", cv::Rect(100, 0, 98, 300)},
};
INSTANTIATE_TEST_SUITE_P(Photographs, ScreenedPoisson, ::testing::ValuesIn(kPoissonCases),
                         [](const ::testing::TestParamInfo<PoissonCase>& i) { return std::string(i.param.name); });

TEST(ScreenedPoissonInput, WrongInputsAreRefusedAndLeaveOutAlone) {
  const cv::Mat z = cv::Mat::zeros(16, 20, CV_32F);
  const cv::Mat other = cv::Mat::zeros(16, 22, CV_32F);
  const cv::Mat bytes = cv::Mat::zeros(16, 20, CV_8U);
  const cv::Mat two = cv::Mat::zeros(16, 20, CV_32FC2);
  // In order: too few, too many, a wrong size, a wrong type, two channels, default matrices, and 0
  // x 0 float matrices. The last pass the per-matrix checks and are refused by the test for
  // emptiness.
  const std::vector<std::vector<cv::Mat>> bad = {
      {z, z, z, z},       {z, z, z, z, z, z},   {z, z, other, z, z}, {z, z, z, bytes, z},
      {two, two, two, two, two}, {cv::Mat(), cv::Mat(), cv::Mat(), cv::Mat(), cv::Mat()},
      {cv::Mat(0, 0, CV_32F), cv::Mat(0, 0, CV_32F), cv::Mat(0, 0, CV_32F), cv::Mat(0, 0, CV_32F),
       cv::Mat(0, 0, CV_32F)},
  };
  vxc::MLP mlp;
  for (size_t k = 0; k < bad.size(); ++k) {
    // A size, type and value that no rebuild would produce, so a write to out shows.
    cv::Mat out(3, 3, CV_8U, cv::Scalar(9));
    EXPECT_EQ(mlp.rebuild(bad[k], out), -1) << k;
    EXPECT_EQ(out.size(), cv::Size(3, 3)) << k;
    EXPECT_EQ(out.at<uchar>(1, 1), 9) << k;
  }
  // Odd sizes have no cosine transform here: an error, not an exception.
  const cv::Mat odd = cv::Mat::zeros(15, 21, CV_32F);
  cv::Mat out(3, 3, CV_8U, cv::Scalar(9));
  EXPECT_NE(mlp.rebuild({odd, odd, odd, odd, odd}, out), 0);
  EXPECT_EQ(out.size(), cv::Size(3, 3));
  EXPECT_EQ(out.at<uchar>(1, 1), 9);
  // Zero inputs rebuild a zero image.
  ASSERT_EQ(mlp.rebuild({z, z, z, z, z}, out), 0);
  EXPECT_EQ(cv::norm(out, cv::NORM_INF), 0.0);
}

TEST(ScreenedPoissonInput, CircularShiftMatchesNumpyRoll) {
  cv::Mat src(6, 4, CV_32F);
  cv::randu(src, -5, 5);
  // Row and column shifts for a 6 x 4 image. {-7, 9} exceeds the size and reduces to {5, 1}, {-13,
  // -5} to {5, 3}, and {6, 4} is a full turn that equals {0, 0}.
  const std::vector<std::pair<int, int>> shifts = {{0, -1}, {-1, 0}, {2, 3}, {-7, 9}, {6, 4}, {0, 0}, {-13, -5}};
  flowtest::ScratchDir dir;
  flowtest::WriteRaw(dir.file("src.f32"), src);
  std::ostringstream args;
  args << R"({"mode":"roll","height":6,"width":4,"shifts":[)";
  for (size_t k = 0; k < shifts.size(); ++k)
    args << (k ? "," : "") << "[" << shifts[k].first << "," << shifts[k].second << "]";
  args << "]}";
  ASSERT_TRUE(flowtest::RunOracle(kOracle, dir, args.str()));
  const std::vector<double> ref = flowtest::ReadDoubles(dir.file("out.f64"));
  // The oracle returns one rolled image of 6 * 4 = 24 values per shift, one after another.
  ASSERT_EQ(ref.size(), shifts.size() * 24);
  for (size_t k = 0; k < shifts.size(); ++k) {
    cv::Mat dst;
    vxc::circshift(src, shifts[k].first, shifts[k].second, dst);
    // In place, the source is read before it is overwritten.
    cv::Mat in_place = src.clone();
    vxc::circshift(in_place, shifts[k].first, shifts[k].second, in_place);
    for (int i = 0; i < 24; ++i) {
      // Exact comparison is right here: a shift only moves values, and each float converts to
      // double without loss.
      EXPECT_EQ(dst.at<float>(i / 4, i % 4), ref[k * 24 + i]) << k << ":" << i;
      EXPECT_EQ(in_place.at<float>(i / 4, i % 4), ref[k * 24 + i]) << k << ":" << i << " in place";
    }
  }
  // An image without columns or rows shifts to an empty one.
  for (const cv::Size size : {cv::Size(0, 3), cv::Size(3, 0)}) {
    // dst starts with pixels, so the check shows that circshift released it.
    cv::Mat empty(size, CV_32F), dst(2, 2, CV_32F);
    vxc::circshift(empty, 1, -1, dst);
    EXPECT_TRUE(dst.empty()) << size;
  }
}

// The quotient of two spectra, into a matrix of its own or in place, is
// OpenCV's element-wise division.
TEST(ScreenedPoissonInput, SpectrumDivisionMatchesOpenCV) {
  cv::Mat num(9, 7, CV_64F), den(9, 7, CV_64F);
  cv::randu(num, -3, 3);
  // The range stays away from zero, so no quotient is infinite or NaN.
  cv::randu(den, 0.5, 4);
  cv::Mat want;
  cv::divide(num, den, want);
  vxc::MLP mlp;
  cv::Mat out;
  mlp.frequencyDomainDivision(num, den, out);
  ASSERT_EQ(out.size(), num.size());
  EXPECT_EQ(cv::norm(out, want, cv::NORM_INF), 0.0);
  cv::Mat in_place = num.clone();
  mlp.frequencyDomainDivision(in_place, den, in_place);
  EXPECT_EQ(cv::norm(in_place, want, cv::NORM_INF), 0.0);
}

}  // namespace
