// The aligner's transform against scikit-image's and OpenCV's estimates of
// the same points, and its warp against OpenCV's on the same matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "face_modules/face_alignment/face_alignment.h"
#include "face_oracle_support.h"
#include "generated_models_env.h"

namespace {

using vxa::face_attr::FaceAlignment;

cv::Mat AlignPointsMat(const std::vector<cv::Point2f>& pts) {
  cv::Mat m(static_cast<int>(pts.size()), 2, CV_32F);
  for (size_t i = 0; i < pts.size(); ++i) {
    m.at<float>(static_cast<int>(i), 0) = pts[i].x;
    m.at<float>(static_cast<int>(i), 1) = pts[i].y;
  }
  return m;
}

// p -> s R(angle) p + t, with optional mirroring of x first and noise.
std::vector<cv::Point2f> AlignMoved(const std::vector<cv::Point2f>& pts, double s, double angle, cv::Point2d t,
                                    bool mirror, double noise, int seed) {
  cv::RNG rng(static_cast<uint64_t>(seed));
  std::vector<cv::Point2f> out;
  for (const cv::Point2f& p : pts) {
    const double x = mirror ? -p.x : p.x;
    const double y = p.y;
    out.emplace_back(static_cast<float>(s * (std::cos(angle) * x - std::sin(angle) * y) + t.x + rng.gaussian(noise)),
                     static_cast<float>(s * (std::sin(angle) * x + std::cos(angle) * y) + t.y + rng.gaussian(noise)));
  }
  return out;
}

struct SimilarityCase {
  const char* name;
  double scale, angle, tx, ty;
  bool mirror;
  double noise;
};

void PrintTo(const SimilarityCase& c, std::ostream* os) { *os << c.name; }

class AlignSimilarity : public testing::TestWithParam<SimilarityCase> {};

TEST_P(AlignSimilarity, MatchesTheLibraries) {
  const SimilarityCase& c = GetParam();
  const std::vector<cv::Point2f> dst = FaceAlignment().reference();
  // The source is the face as it lies in the image: the template moved by
  // the inverse, so the expected transform is known in closed form too.
  const std::vector<cv::Point2f> src = AlignMoved(dst, c.scale, c.angle, cv::Point2d(c.tx, c.ty), c.mirror, c.noise, 7);
  vxa_test::ScratchDir dir("face-align");
  face_test::WriteBytes(dir.path() + "/src.f32", AlignPointsMat(src).data, src.size() * 8);
  face_test::WriteBytes(dir.path() + "/dst.f32", AlignPointsMat(dst).data, dst.size() * 8);
  const bool exact = c.noise == 0 && !c.mirror;
  std::ostringstream args;
  args << "{\"mode\":\"similarity\",\"n\":" << src.size() << ",\"exact\":" << (exact ? "true" : "false") << "}";
  face_test::WriteText(dir.path() + "/args.json", args.str());
  face_test::RunOracle(dir.path());
  // The transform's own steps in numpy; for a face that is not mirrored
  // they give scikit-image's least-squares similarity as well.
  const std::vector<double> steps = face_test::ReadValues<double>(dir.path() + "/steps.f64");
  const std::vector<double> skimage = face_test::ReadValues<double>(dir.path() + "/skimage.f64");
  ASSERT_EQ(steps.size(), 9u);
  ASSERT_EQ(skimage.size(), 9u);

  const cv::Mat got = FaceAlignment::SimilarTransform(AlignPointsMat(src), AlignPointsMat(dst));
  ASSERT_EQ(got.size(), cv::Size(3, 3));
  ASSERT_EQ(got.type(), CV_32F);
  for (int k = 0; k < 9; ++k) {
    EXPECT_NEAR(got.at<float>(k / 3, k % 3), steps[static_cast<size_t>(k)], 1e-3) << c.name << " element " << k;
    if (!c.mirror) {
      EXPECT_NEAR(got.at<float>(k / 3, k % 3), skimage[static_cast<size_t>(k)], 1e-3) << c.name << " element " << k;
    }
  }
  if (exact) {
    const std::vector<double> cv2 = face_test::ReadValues<double>(dir.path() + "/opencv.f64");
    ASSERT_EQ(cv2.size(), 6u);
    for (int k = 0; k < 6; ++k) {
      EXPECT_NEAR(got.at<float>(k / 3, k % 3), cv2[static_cast<size_t>(k)], 1e-3) << c.name << " element " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    PointSets, AlignSimilarity,
    testing::Values(SimilarityCase{"template", 1, 0, 0, 0, false, 0},
                    SimilarityCase{"shifted", 1, 0, 10, 5, false, 0},
                    SimilarityCase{"doubled", 2, 0, 0, 0, false, 0},
                    SimilarityCase{"turned_scaled", 3.1, 0.4, 412, 230, false, 0},
                    SimilarityCase{"upside_down", 0.7, 3.0, 60, 300, false, 0},
                    SimilarityCase{"noisy", 2.4, -0.3, 700, 420, false, 2.5},
                    // A mirrored face: the steps' rotation, which is not
                    // the least-squares one.
                    SimilarityCase{"mirrored", 1.8, 0.2, 500, 100, true, 0},
                    SimilarityCase{"mirrored_noisy", 1.2, -1.1, 300, 300, true, 1.5}),
    [](const testing::TestParamInfo<SimilarityCase>& i) { return std::string(i.param.name); });

// A 98- and a 106-point list carry the five points at their own indices;
// every other point lies far away so that a wrong pick shows.
struct PickCase {
  size_t count;
  std::vector<int> picks;
};

TEST(AlignFace, WarpsByTheFivePointsOfEachLayout) {
  cv::Mat image(300, 260, CV_8UC3);
  cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(255));
  cv::GaussianBlur(image, image, cv::Size(0, 0), 2.0);
  const FaceAlignment aligner;
  const std::vector<cv::Point2f> face = AlignMoved(aligner.reference(), 1.6, 0.25, cv::Point2d(60, 40), false, 0, 1);
  const PickCase cases[] = {{98, {96, 97, 54, 76, 82}}, {106, {104, 105, 46, 84, 90}}, {5, {0, 1, 2, 3, 4}}};
  cv::Mat bgra;
  cv::cvtColor(image, bgra, cv::COLOR_BGR2BGRA);
  for (const PickCase& c : cases) {
    for (const cv::Mat* img : {static_cast<const cv::Mat*>(&image), static_cast<const cv::Mat*>(&bgra)}) {
      SCOPED_TRACE(testing::Message() << c.count << " landmarks, " << img->channels() << " channels");
      std::vector<cv::Point2f> landmarks(c.count, cv::Point2f(5000.0f, -3000.0f));
      for (size_t i = 0; i < 5; ++i) landmarks[static_cast<size_t>(c.picks[i])] = face[i];
      cv::Mat aligned;
      ASSERT_EQ(aligner.AlignFace(*img, landmarks, &aligned), 0);
      ASSERT_EQ(aligned.size(), cv::Size(112, 112));
      ASSERT_EQ(aligned.type(), img->type());

      vxa_test::ScratchDir dir("face-warp");
      face_test::WriteBytes(dir.path() + "/image.u8", img->data, img->total() * img->elemSize());
      std::ostringstream args;
      args << "{\"mode\":\"similarity\",\"n\":5}";
      face_test::WriteBytes(dir.path() + "/src.f32", AlignPointsMat(face).data, 40);
      face_test::WriteBytes(dir.path() + "/dst.f32", AlignPointsMat(aligner.reference()).data, 40);
      face_test::WriteText(dir.path() + "/args.json", args.str());
      face_test::RunOracle(dir.path());
      const std::vector<double> m = face_test::ReadValues<double>(dir.path() + "/skimage.f64");
      ASSERT_EQ(m.size(), 9u);
      face_test::WriteBytes(dir.path() + "/matrix.f64", m.data(), 6 * sizeof(double));
      std::ostringstream wargs;
      wargs << "{\"mode\":\"warp\",\"rows\":" << img->rows << ",\"cols\":" << img->cols
            << ",\"channels\":" << img->channels() << "}";
      face_test::WriteText(dir.path() + "/args.json", wargs.str());
      face_test::RunOracle(dir.path());
      const std::vector<uint8_t> want = face_test::ReadValues<uint8_t>(dir.path() + "/warped.u8");
      ASSERT_EQ(want.size(), aligned.total() * aligned.elemSize());
      const cv::Mat expected(112, 112, img->type(), const_cast<uint8_t*>(want.data()));
      cv::Mat diff;
      cv::absdiff(aligned, expected, diff);
      double worst = 0;
      cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
      // A transform equal within 1e-3 moves a bilinear sample by at most a
      // couple of grey levels on this smooth texture.
      EXPECT_LE(worst, 3.0);
    }
  }
}

TEST(AlignFace, RefusesWhatItCannotAlign) {
  const FaceAlignment aligner;
  const cv::Mat image(120, 120, CV_8UC3, cv::Scalar(9, 9, 9));
  const cv::Mat marker(3, 3, CV_8UC1, cv::Scalar(77));
  std::vector<cv::Point2f> five = aligner.reference();
  struct Case {
    const char* name;
    cv::Mat image;
    std::vector<cv::Point2f> landmarks;
    int status;
  };
  const Case cases[] = {
      {"no image, no points", cv::Mat(), {}, vxa::face_attr::kAlignEmptyImage},
      {"no image", cv::Mat(), five, vxa::face_attr::kAlignEmptyImage},
      {"no points", image, {}, vxa::face_attr::kAlignNoLandmarks},
      // A header of no rows over a buffer: data, but no pixels.
      {"no rows", cv::Mat(0, 120, CV_8UC3, const_cast<uint8_t*>(image.ptr<uint8_t>())), five,
       vxa::face_attr::kAlignEmptyImage},
      // Counts with no five points of their own.
      {"one point", image, {{3, 4}}, vxa::face_attr::kAlignLandmarkCount},
      {"four points", image, std::vector<cv::Point2f>(five.begin(), five.begin() + 4),
       vxa::face_attr::kAlignLandmarkCount},
      {"97 points", image, std::vector<cv::Point2f>(97, cv::Point2f(10, 10)), vxa::face_attr::kAlignLandmarkCount},
      {"99 points", image, std::vector<cv::Point2f>(99, cv::Point2f(10, 10)), vxa::face_attr::kAlignLandmarkCount},
      // Five equal points: no spread to scale by.
      {"one place", image, std::vector<cv::Point2f>(5, cv::Point2f(30, 30)), vxa::face_attr::kAlignDegenerate},
      {"not finite", image, std::vector<cv::Point2f>(5, cv::Point2f(NAN, 1)), vxa::face_attr::kAlignDegenerate},
  };
  for (const Case& c : cases) {
    cv::Mat aligned = marker.clone();
    EXPECT_EQ(aligner.AlignFace(c.image, c.landmarks, &aligned), c.status) << c.name;
    EXPECT_EQ(aligned.size(), marker.size()) << c.name << ": the output was written";
    EXPECT_EQ(cv::countNonZero(aligned != 77), 0) << c.name;
  }
}

TEST(AlignFace, TemplatePointsGiveTheTopLeftOfTheImage) {
  cv::Mat image(90, 150, CV_8UC3);
  cv::randu(image, cv::Scalar::all(1), cv::Scalar::all(255));
  const FaceAlignment aligner;
  cv::Mat aligned;
  ASSERT_EQ(aligner.AlignFace(image, aligner.reference(), &aligned), 0);
  cv::Mat diff;
  cv::absdiff(aligned(cv::Rect(0, 0, 112, 89)), image(cv::Rect(0, 0, 112, 89)), diff);
  double worst = 0;
  cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
  EXPECT_LE(worst, 1.0);
  // Rows past the image are the zero border.
  EXPECT_EQ(cv::countNonZero(aligned(cv::Rect(0, 91, 112, 21)).reshape(1)), 0);
}

// Five landmarks on one line leave the cross-covariance one rank short; the
// transform is still a similarity (a uniform scale times a proper turn), so
// the face is aligned, not refused as a mirror image.
TEST(AlignFace, PointsOnOneLineStillGiveAProperTurn) {
  const std::vector<cv::Point2f> line = {{20, 30}, {40, 52}, {60, 74}, {80, 96}, {100, 118}};
  const cv::Mat m = FaceAlignment::SimilarTransform(AlignPointsMat(line), AlignPointsMat(FaceAlignment().reference()));
  ASSERT_EQ(m.size(), cv::Size(3, 3));
  const float a = m.at<float>(0, 0), b = m.at<float>(0, 1), c = m.at<float>(1, 0), d = m.at<float>(1, 1);
  ASSERT_TRUE(std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d));
  EXPECT_GT(a * d - b * c, 0.0f);
  EXPECT_NEAR(a, d, 1e-5);
  EXPECT_NEAR(b, -c, 1e-5);
  cv::Mat image(160, 160, CV_8UC3);
  cv::randu(image, cv::Scalar::all(1), cv::Scalar::all(255));
  cv::Mat aligned;
  EXPECT_EQ(FaceAlignment().AlignFace(image, line, &aligned), 0);
  EXPECT_EQ(aligned.size(), cv::Size(112, 112));
}

TEST(AlignHelpers, RankAndVarianceAgreeWithTheirDefinitions) {
  cv::Mat u, vt, w;
  cv::Mat seed(3, 3, CV_32F);
  cv::randu(seed, -1, 1);
  cv::SVD::compute(seed, w, u, vt);
  const cv::Mat m = u * cv::Mat::diag(cv::Mat(cv::Vec3f(5.0f, 0.001f, 0.00005f))) * vt;
  EXPECT_EQ(FaceAlignment::MatrixRank(m), 2);
  EXPECT_EQ(FaceAlignment::MatrixRank(cv::Mat::zeros(2, 2, CV_32F)), 0);
  const cv::Mat v = FaceAlignment::VarAxis0((cv::Mat_<float>(2, 2) << 1, 2, 3, 6));
  ASSERT_EQ(v.size(), cv::Size(2, 1));
  EXPECT_FLOAT_EQ(v.at<float>(0), 1.0f);
  EXPECT_FLOAT_EQ(v.at<float>(1), 4.0f);
}

}  // namespace
