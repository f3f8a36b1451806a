// Correlation-filter building blocks judged against numpy: the Hann window,
// the DFT, the circularly shifted Gaussian label, the response crop and the
// APCE of a response.

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <sstream>
#include <vector>

#include "tracking_oracle.h"
#include "trackerv2/library/cf_kit/cf_confidence.h"
#include "trackerv2/library/cf_kit/cf_utils.h"

namespace {

struct NumpyCase {
  int rows;
  int cols;
  double sigma;
};

void ExpectNear(const cv::Mat& ours, const std::vector<double>& theirs, double tol, const char* what,
                const NumpyCase& c) {
  ASSERT_EQ(static_cast<size_t>(ours.total() * ours.channels()), theirs.size())
      << what << " " << c.rows << "x" << c.cols;
  const cv::Mat flat = ours.reshape(1, 1);
  for (size_t i = 0; i < theirs.size(); ++i) {
    ASSERT_NEAR(flat.at<float>(0, static_cast<int>(i)), theirs[i], tol)
        << what << " " << c.rows << "x" << c.cols << " element " << i;
  }
}

TEST(CfUtils, MatchNumpyOnRandomResponses) {
  const NumpyCase cases[] = {{5, 5, 1.0}, {4, 7, 0.8}, {50, 50, 2.5}, {31, 24, 1.7}, {1, 9, 1.0}};
  std::mt19937 rng(59);
  std::uniform_real_distribution<float> u(-1.0f, 3.0f);
  for (const NumpyCase& c : cases) {
    cv::Mat resp(c.rows, c.cols, CV_32F);
    for (int i = 0; i < c.rows * c.cols; ++i) resp.at<float>(i / c.cols, i % c.cols) = u(rng);
    const int crop_rows = (c.rows % 2 == 1) ? c.rows : c.rows - 1;
    const int crop_cols = (c.cols % 2 == 1) ? c.cols : c.cols - 1;

    trackoracle::OracleDir dir;
    dir.Write("resp.f64", std::vector<double>(resp.begin<float>(), resp.end<float>()));
    std::ostringstream args;
    args << "{\"mode\":\"cf\",\"rows\":" << c.rows << ",\"cols\":" << c.cols << ",\"sigma\":" << c.sigma
         << ",\"crop_rows\":" << crop_rows << ",\"crop_cols\":" << crop_cols << "}";
    ASSERT_TRUE(dir.Run(args.str()));

    // numpy's window of length 1 is the single value 1, where the formula
    // would divide by zero.
    cv::Mat window;
    vxt::CalculateHannWindow(cv::Size(c.cols, c.rows), window);
    ASSERT_EQ(window.type(), CV_32F);
    ExpectNear(window, dir.ReadDoubles("hann.f64"), 1e-6, "hann", c);

    cv::Mat label;
    vxt::GenerateGaussianResponse(cv::Size(c.cols, c.rows), c.sigma, label);
    ASSERT_EQ(label.type(), CV_32FC2);
    const std::vector<double> g = dir.ReadDoubles("label.f64");
    std::vector<double> complex_label;
    for (double v : g) complex_label.insert(complex_label.end(), {v, 0.0});
    ExpectNear(label, complex_label, 1e-6, "label", c);

    cv::Mat spectrum;
    vxt::FeatureImageDFT(resp, spectrum, cv::DFT_COMPLEX_OUTPUT);
    ExpectNear(spectrum, dir.ReadDoubles("fft.f64"), 2e-4 * c.rows * c.cols, "fft", c);

    float peak = 0.0f;
    float apce = 0.0f;
    vxt::CalcAPCE(resp, peak, apce);
    const std::vector<double> a = dir.ReadDoubles("apce.f64");
    ASSERT_EQ(a.size(), 2u);
    EXPECT_FLOAT_EQ(peak, static_cast<float>(a[0]));
    EXPECT_NEAR(apce, a[1], 1e-4 * a[1]);

    const cv::Mat crop = vxt::CropFilterResponse(resp, cv::Size(c.cols, c.rows), 1);
    ASSERT_EQ(crop.size(), cv::Size(crop_cols, crop_rows));
    ExpectNear(crop, dir.ReadDoubles("crop.f64"), 0.0, "crop", c);
  }
}

TEST(CfUtils, LabelPeakSitsOnTheLastRowAndColumn) {
  cv::Mat label;
  vxt::GenerateGaussianResponse(cv::Size(4, 5), 1.0, label);
  EXPECT_FLOAT_EQ(label.at<cv::Vec2f>(4, 3)[0], 1.0f);
  // Width 4: offsets -1 .. 2, and column 1 holds dx = 2.
  EXPECT_FLOAT_EQ(label.at<cv::Vec2f>(4, 1)[0], static_cast<float>(std::exp(-4.0 / 2.0)));
  EXPECT_FLOAT_EQ(label.at<cv::Vec2f>(0, 0)[0], static_cast<float>(std::exp(-2.0 / 2.0)));
}

TEST(CfUtils, CropWithCellsIsResizedToTheTargetSize) {
  cv::Mat resp(50, 50, CV_32F);
  for (int r = 0; r < 50; ++r)
    for (int c = 0; c < 50; ++c) resp.at<float>(r, c) = static_cast<float>(r * 100 + c);
  const cv::Mat small = vxt::CropFilterResponse(resp, cv::Size(11, 11), 1);
  EXPECT_EQ(small.at<float>(5, 5), resp.at<float>(49, 49));
  EXPECT_EQ(small.at<float>(0, 0), resp.at<float>(44, 44));
  EXPECT_EQ(small.at<float>(10, 10), resp.at<float>(4, 4));
  const cv::Mat big = vxt::CropFilterResponse(resp, cv::Size(96, 96), 4);
  EXPECT_EQ(big.size(), cv::Size(96, 96));
  EXPECT_EQ(big.type(), CV_32F);
  // 96 / 4 = 24 cells, an odd crop of 23: offsets -11 .. 11 around the
  // last row and column, that is rows and columns 38 .. 49 then 0 .. 10,
  // enlarged by OpenCV's bilinear resize.
  cv::Mat rows, cells, want;
  cv::vconcat(resp.rowRange(38, 50), resp.rowRange(0, 11), rows);
  cv::hconcat(rows.colRange(38, 50), rows.colRange(0, 11), cells);
  ASSERT_EQ(cells.size(), cv::Size(23, 23));
  cv::resize(cells, want, cv::Size(96, 96), 0, 0, cv::INTER_LINEAR);
  EXPECT_EQ(cv::norm(big, want, cv::NORM_INF), 0.0);
}

TEST(CfUtils, ApceOfFlatAndSpikeResponses) {
  float peak = 0.0f;
  float apce = -1.0f;
  vxt::CalcAPCE(cv::Mat(9, 7, CV_32F, cv::Scalar(2.5f)), peak, apce);
  EXPECT_EQ(apce, 0.0f);
  EXPECT_EQ(peak, 2.5f);
  cv::Mat spike = cv::Mat::zeros(9, 7, CV_32F);
  spike.at<float>(3, 4) = 1.0f;
  vxt::CalcAPCE(spike, peak, apce);
  EXPECT_NEAR(apce, 63.0f, 1e-3f);
  EXPECT_EQ(peak, 1.0f);

  vxt::CfConfidence gate;
  EXPECT_TRUE(gate.IsConfident());
  float score = -1.0f;
  gate.Update(cv::Mat(), cv::Rect_<double>(), cv::Mat(5, 5, CV_32F, cv::Scalar(1.0f)), score);
  EXPECT_EQ(score, 0.0f);
  gate.Update(cv::Mat(), cv::Rect_<double>(), spike, score);
  EXPECT_NEAR(score, 63.0f, 1e-3f);
  EXPECT_TRUE(gate.IsConfident());
}

TEST(CfUtils, MeshGridConversionsAndWindowing) {
  cv::Mat X, Y;
  vxt::GenerateMeshGrid(cv::Range(-2, 2), cv::Range(-1, 1), X, Y);
  ASSERT_EQ(X.size(), cv::Size(5, 3));
  ASSERT_EQ(Y.size(), cv::Size(5, 3));
  EXPECT_EQ(X.type(), CV_32S);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 5; ++j) {
      EXPECT_EQ(X.at<int>(i, j), j - 2);
      EXPECT_EQ(Y.at<int>(i, j), i - 1);
    }

  std::vector<cv::Mat> complex(1, cv::Mat(2, 2, CV_32FC2, cv::Scalar(9.0f, 9.0f)));
  const cv::Mat real = (cv::Mat_<float>(2, 3) << 1, 2, 3, 4, 5, 6);
  vxt::MatRealToComplex({}, complex);
  EXPECT_EQ(complex.size(), 1u);
  vxt::MatRealToComplex({real, cv::Mat(0, 4, CV_32F)}, complex);
  ASSERT_EQ(complex.size(), 3u);
  EXPECT_EQ(complex[1].type(), CV_32FC2);
  EXPECT_EQ(complex[1].at<cv::Vec2f>(1, 2), cv::Vec2f(6.0f, 0.0f));
  EXPECT_EQ(complex[2].size(), cv::Size(4, 0));
  EXPECT_EQ(cv::norm(vxt::MatComplexToReal(complex[1]), real, cv::NORM_INF), 0.0);

  cv::Mat window;
  vxt::CalculateHannWindow(cv::Size(3, 2), window);
  std::vector<cv::Mat> maps = {cv::Mat(2, 3, CV_32F, cv::Scalar(2.0f)), cv::Mat()};
  vxt::ApplyHannWindow(window, maps);
  EXPECT_EQ(cv::norm(maps[0], window * 2.0f, cv::NORM_INF), 0.0);
  EXPECT_TRUE(maps[1].empty());

  // A map that is a view into a larger matrix, under a larger window: only
  // the map's own elements are weighted, by the window's top-left part.
  cv::Mat parent(4, 5, CV_32F, cv::Scalar(2.0f));
  cv::Mat big_window;
  vxt::CalculateHannWindow(cv::Size(5, 4), big_window);
  std::vector<cv::Mat> view = {parent(cv::Rect(0, 0, 4, 3))};
  vxt::ApplyHannWindow(big_window, view);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 5; ++c) {
      const float want = r < 3 && c < 4 ? 2.0f * big_window.at<float>(r, c) : 2.0f;
      EXPECT_EQ(parent.at<float>(r, c), want) << r << ", " << c;
    }
  }

  // A single row and a single column are maps like any other.
  cv::Mat weights(4, 5, CV_32F);
  cv::randu(weights, 0.5, 2.0);
  std::vector<cv::Mat> thin = {cv::Mat(1, 5, CV_32F, cv::Scalar(3.0f)), cv::Mat(4, 1, CV_32F, cv::Scalar(3.0f))};
  vxt::ApplyHannWindow(weights, thin);
  for (const cv::Mat& m : thin) {
    cv::Mat want;
    cv::multiply(weights(cv::Rect(0, 0, m.cols, m.rows)), cv::Scalar(3.0f), want);
    EXPECT_EQ(cv::norm(m, want, cv::NORM_INF), 0.0) << m.size();
  }
}

}  // namespace

TEST(CfConfidence, SparseModeLearnsEveryFifthFrameAfterSixtyAndRestartsWithInit) {
  vxt::CfConfidence gate;
  gate.set_mode(2);
  cv::Mat spike = cv::Mat::zeros(9, 7, CV_32F);
  spike.at<float>(3, 4) = 1.0f;
  float score = 0.0f;
  std::vector<int> learnt;
  for (int f = 1; f <= 75; ++f) {
    gate.Update(cv::Mat(), cv::Rect_<double>(), spike, score);
    if (gate.IsConfident()) learnt.push_back(f);
  }
  EXPECT_EQ(learnt, (std::vector<int>{60, 65, 70, 75}));
  gate.Init(cv::Mat(), cv::Rect_<double>());
  gate.Update(cv::Mat(), cv::Rect_<double>(), spike, score);
  EXPECT_EQ(gate.frames(), 1);
  EXPECT_FALSE(gate.IsConfident());
}

// Any mode but 0 and 2 learns from a frame only when its peak reaches 0.7
// and its APCE 0.45 of their running means. A single spike of height a in
// a 9 x 7 map of zeros has peak a and APCE 63; a flat map has APCE 0.
TEST(CfConfidence, RunningMeanModeRefusesFramesBelowTheirMeans) {
  auto spike = [](float a) {
    cv::Mat m = cv::Mat::zeros(9, 7, CV_32F);
    m.at<float>(4, 2) = a;
    return m;
  };
  // Seven spikes of 4 in the same map: peak 4, APCE 63 / 7 = 9.
  cv::Mat sevenSpikes = cv::Mat::zeros(9, 7, CV_32F);
  for (int k = 0; k < 7; ++k) sevenSpikes.at<float>(k, k) = 4.0f;
  struct Frame {
    cv::Mat response;
    bool confident;
  };
  const Frame frames[] = {
      {spike(4.0f), true},  {spike(4.0f), true},
      {spike(4.0f), true},  {spike(4.0f), true},
      {spike(2.0f), false},  // peak below 0.7 of the mean peak
      {cv::Mat(9, 7, CV_32F, cv::Scalar(4.0f)), false},  // APCE 0
      {spike(4.0f), true},
      {sevenSpikes, false},  // APCE 9, below 0.45 of the mean 387 / 8
  };
  vxt::CfConfidence gate;
  gate.set_mode(1);
  gate.Init(cv::Mat(), cv::Rect_<double>());
  EXPECT_TRUE(gate.IsConfident()) << "before any frame";
  int f = 0;
  for (const Frame& frame : frames) {
    float score = -1.0f;
    gate.Update(cv::Mat(), cv::Rect_<double>(), frame.response, score);
    EXPECT_EQ(gate.IsConfident(), frame.confident) << "frame " << f;
    ++f;
  }
  // Init forgets the means: a weak first frame is measured against itself.
  gate.Init(cv::Mat(), cv::Rect_<double>());
  float score = -1.0f;
  gate.Update(cv::Mat(), cv::Rect_<double>(), spike(1.0f), score);
  EXPECT_TRUE(gate.IsConfident()) << "first frame after Init";
}
