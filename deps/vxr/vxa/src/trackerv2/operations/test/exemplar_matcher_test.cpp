/*
 * Tests the matcher that scores two whitened patches by the peak of their cross-correlation,
 * computed through spectra. A feature goes into an exemplar, the matcher fills the exemplar's
 * image and template spectra, and the scoring then works from those, so the spectra must be
 * updated before exemplars are compared. The correlation surface is checked against SciPy, the
 * scores against crops of a photograph, and the rest covers canvas sizes, reuse of spectrum memory
 * and deep copies.
 */
#include "trackerv2/operations/exemplar_matcher.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "tracking_oracle.h"
#include "trackerv2/operations/arr_ops.h"
#include "trackerv2/operations/resize_patch.h"

namespace {

cv::Mat PhotoFeature(const cv::Rect& box) {
  // Read once and shared by the calls. If the picture cannot be read, imread returns an empty
  // matrix and cropping it throws.
  static const cv::Mat photo =
      cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
  // The clone packs the crop's rows; MatBgrToGrayF32 refuses a view into a wider picture.
  cv::Mat sample = photo(box).clone();
  cv::Mat feature;
  vxa::MatBgrToGrayF32(sample, feature);
  vxa::Whiten32FC1(feature);
  return feature;
}

vxa::HistExemplar Exemplar(vxa::ExemplarMatcher& matcher, const cv::Mat& feature) {
  vxa::HistExemplar ex;
  ex.feature = feature.clone();
  // Fills both spectra, so the exemplar can stand on either side of a comparison.
  matcher.UpdateAllFft(ex);
  return ex;
}

TEST(ExemplarMatcher, CanvasSizesAndCentre) {
  struct Case {
    cv::Size patch, canvas;
    // The centre is half the patch rounded down, so 15 rows give 7. The canvas is twice the patch
    // in the first two cases, but a single pixel gets 2 x 1.
    cv::Point centre;
  } cases[] = {{{40, 30}, {80, 60}, {20, 15}}, {{20, 15}, {40, 30}, {10, 7}}, {{1, 1}, {2, 1}, {0, 0}}};
  for (const Case& c : cases) {
    vxa::ExemplarMatcher m(c.patch);
    EXPECT_EQ(m.canvas(), c.canvas) << c.patch;
    EXPECT_EQ(m.centre(), c.centre) << c.patch;
  }
}

// The correlation over all shifts against scipy's correlate2d of the two
// features, both argument orders, for odd and even patch sides.
TEST(ExemplarMatcher, CorrelationMatchesScipyCorrelate2d) {
  const cv::Size patches[] = {{8, 6}, {7, 5}, {12, 9}, {1, 1}};
  for (const cv::Size& p : patches) {
    SCOPED_TRACE(p);
    vxa::ExemplarMatcher matcher(p);
    cv::Mat fa(p, CV_32FC1), fb(p, CV_32FC1);
    cv::randu(fa, -1, 1);
    cv::randu(fb, -1, 1);
    vxa::HistExemplar a = Exemplar(matcher, fa), b = Exemplar(matcher, fb);
    // Swapping the arguments mirrors the correlation about the zero shift, so running both orders
    // catches a conjugate taken on the wrong spectrum.
    for (int order = 0; order < 2; ++order) {
      const vxa::HistExemplar& first = order ? b : a;
      const vxa::HistExemplar& second = order ? a : b;
      trackoracle::OracleDir dir;
      cv::Mat f64a, f64b;
      first.feature.convertTo(f64a, CV_64F);
      second.feature.convertTo(f64b, CV_64F);
      dir.Write("a.f64", std::vector<double>(f64a.begin<double>(), f64a.end<double>()));
      dir.Write("b.f64", std::vector<double>(f64b.begin<double>(), f64b.end<double>()));
      std::ostringstream args;
      args << "{\"mode\":\"correlate2d\",\"rows\":" << p.height << ",\"cols\":" << p.width << "}";
      ASSERT_TRUE(dir.Run(args.str()));
      const std::vector<double> full = dir.ReadDoubles("out.f64");
      const int fw = 2 * p.width - 1;
      ASSERT_EQ(full.size(), static_cast<size_t>(fw * (2 * p.height - 1)));
      cv::Mat out;
      matcher.DoConvInSpec(first.image_fft, second.template_fft, out);
      ASSERT_EQ(out.size(), p);
      // Starting from 0 makes 0 the expected score when no shift correlates positively, as happens
      // for the 1 x 1 patch when its two values differ in sign.
      double best = 0;
      for (int dy = 0; dy < p.height; ++dy) {
        for (int dx = 0; dx < p.width; ++dx) {
          // SciPy's full result has its zero shift at (height - 1, width - 1), the matcher's
          // output at (height / 2, width / 2). For the 8 x 6 patch, fw is 15 and output row 3,
          // column 4 maps to row 5, column 7, which is index 5 * 15 + 7 = 82.
          const double ref = full[(dy - p.height / 2 + p.height - 1) * fw + (dx - p.width / 2 + p.width - 1)];
          EXPECT_NEAR(out.at<float>(dy, dx), ref, 1e-4) << dx << "," << dy;
          best = std::max(best, ref);
        }
      }
      // The score is the surface's peak divided by the patch area.
      EXPECT_NEAR(matcher.GetCorrScoreFast(first, second), best / p.area(), 1e-5);
    }
  }
}

TEST(ExemplarMatcher, ScoresRealPatches) {
  const cv::Rect face(180, 70, 40, 30);
  vxa::ExemplarMatcher matcher(face.size());
  vxa::HistExemplar a = Exemplar(matcher, PhotoFeature(face));
  vxa::HistExemplar same = Exemplar(matcher, PhotoFeature(face));
  // With zero mean and unit deviation the squares of the 1200 pixels sum to 1200, so a patch
  // scores 1200 / 1200 = 1 against itself.
  EXPECT_NEAR(matcher.GetCorrScoreFast(a, same), 1.0f, 1e-4);
  // The same face three pixels off: still found near 1 at its shift.
  vxa::HistExemplar shifted = Exemplar(matcher, PhotoFeature(face + cv::Point(3, 2)));
  EXPECT_GT(matcher.GetCorrScoreFast(a, shifted), 0.6f);
  // Elsewhere in the photograph: far less alike.
  vxa::HistExemplar other = Exemplar(matcher, PhotoFeature(cv::Rect(20, 400, 40, 30)));
  EXPECT_LT(matcher.GetCorrScoreFast(a, other), 0.5f);
  EXPECT_GE(matcher.GetCorrScoreFast(a, other), 0.0f);
}

TEST(ExemplarMatcher, SpectraAreReusedAndClonesShareNothing) {
  vxa::ExemplarMatcher matcher(cv::Size(8, 6));
  cv::Mat f(6, 8, CV_32FC1);
  cv::randu(f, -1, 1);
  vxa::HistExemplar ex = Exemplar(matcher, f);
  // Unchanged data pointers after another update show that a spectrum of fitting shape is
  // overwritten in place.
  const uint8_t* spectrum = ex.template_fft.data;
  const uint8_t* image_spectrum = ex.image_fft.data;
  matcher.UpdateTemplateFft(ex);
  EXPECT_EQ(ex.template_fft.data, spectrum);
  matcher.UpdateImageFft(ex);
  EXPECT_EQ(ex.image_fft.data, image_spectrum);
  // A spectrum of the wrong shape must be replaced by one of the canvas size, not written into.
  ex.template_fft = cv::Mat(3, 3, CV_32FC1);
  matcher.UpdateTemplateFft(ex);
  EXPECT_EQ(ex.template_fft.size(), matcher.canvas());

  // Fills the remaining matrices, because empty ones share a null data pointer and would fail the
  // comparison of addresses below.
  ex.sample = cv::Mat(6, 8, CV_8UC3, cv::Scalar(1, 2, 3));
  ex.extra = cv::Mat(2, 2, CV_32FC1, cv::Scalar(5));
  ex.strength = 4.5;
  vxa::HistExemplar copy = ex.Clone();
  EXPECT_EQ(copy.strength, 4.5);
  const cv::Mat* pairs[][2] = {{&ex.sample, &copy.sample},
                               {&ex.feature, &copy.feature},
                               {&ex.template_fft, &copy.template_fft},
                               {&ex.image_fft, &copy.image_fft},
                               {&ex.extra, &copy.extra}};
  for (auto& p : pairs) {
    EXPECT_NE(p[0]->data, p[1]->data);
    EXPECT_EQ(cv::norm(*p[0], *p[1], cv::NORM_INF), 0.0);
  }
  const cv::Mat before = ex.feature.clone();
  // Writing through the copy must leave the source's feature as it was.
  copy.feature.setTo(0);
  EXPECT_EQ(cv::norm(ex.feature, before, cv::NORM_INF), 0.0);
}

}  // namespace
