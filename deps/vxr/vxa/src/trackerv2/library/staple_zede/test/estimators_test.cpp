// The fixed-memory Staple tracker's pieces: the row transforms and the
// scale window against numpy, APCE against its published definition in
// numpy, the colour response against OpenCV's integral image, and the
// scale and translation filters finding changes made with OpenCV.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "made_sequences.h"
#include "scratch_dir.h"
#include "tracking_oracle.h"
#include "trackerv2/library/staple_zede/colour_estimator.h"
#include "trackerv2/library/staple_zede/hog_exactor.h"
#include "trackerv2/library/staple_zede/scale_estimator.h"
#include "trackerv2/library/staple_zede/translation_estimator.h"
#include "trackerv2/operations/patch_dft.h"
#include "trackerv2/operations/resize_patch.h"

namespace {

// Runs one of this folder's numpy oracles on `dir` with `args` as its
// args.json and reads back `count` values of its answer file `answer`.
template <typename T>
bool AskOracle(const char* script, const vxa_test::ScratchDir& dir, const std::string& args, const char* answer,
               std::vector<T>& values, size_t count) {
  std::ofstream(dir.file("args.json")) << args;
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                          "/deps/vxr/vxa/src/trackerv2/library/staple_zede/test/" + script + " '" + dir.path() + "'";
  if (std::system(cmd.c_str()) != 0) return false;
  std::ifstream f(dir.file(answer), std::ios::binary);
  values.resize(count);
  f.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(count * sizeof(T)));
  return f.good();
}

// numpy's answers of the oracle's cf mode for one response.
struct NumpyCf {
  std::vector<double> hann, fft, apce;
};

NumpyCf AskNumpy(const cv::Mat& resp) {
  trackoracle::OracleDir dir;
  dir.Write("resp.f64", std::vector<double>(resp.begin<float>(), resp.end<float>()));
  const int crop_rows = resp.rows % 2 ? resp.rows : resp.rows - 1;
  const int crop_cols = resp.cols % 2 ? resp.cols : resp.cols - 1;
  std::ostringstream args;
  args << "{\"mode\":\"cf\",\"rows\":" << resp.rows << ",\"cols\":" << resp.cols << ",\"sigma\":1.0"
       << ",\"crop_rows\":" << crop_rows << ",\"crop_cols\":" << crop_cols << "}";
  NumpyCf out;
  if (!dir.Run(args.str())) return out;
  out.hann = dir.ReadDoubles("hann.f64");
  out.fft = dir.ReadDoubles("fft.f64");
  out.apce = dir.ReadDoubles("apce.f64");
  return out;
}

TEST(ZedeFft, RowTransformsMatchNumpy) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  for (int n : {32, 33, 16, 7}) {
    cv::Mat row(1, n, CV_32F);
    for (int i = 0; i < n; ++i) row.at<float>(0, i) = u(rng);
    const NumpyCf np = AskNumpy(row);
    ASSERT_EQ(np.fft.size(), 2u * n);
    cv::Mat complex = cv::Mat::zeros(1, n, CV_32FC2), spectrum(1, n, CV_32FC2), back(1, n, CV_32FC2);
    for (int i = 0; i < n; ++i) complex.at<cv::Vec2f>(0, i)[0] = row.at<float>(0, i);
    vxa::Ne10CtxFFT ctx{};
    ASSERT_EQ(vxa::CreateNe10DftCtx(n, &ctx), 0);
    vxa::DftForwNe10(complex, spectrum, &ctx);
    for (int i = 0; i < 2 * n; ++i) EXPECT_NEAR(spectrum.ptr<float>()[i], np.fft[i], 1e-4 * n) << n << ": " << i;
    vxa::DftInvNe10(spectrum, back, &ctx);
    EXPECT_LT(cv::norm(back, complex, cv::NORM_INF), 1e-5);
    vxa::ReleaseNe10DftCtx(&ctx);
  }
}

TEST(ZedeApce, MatchesThePublishedDefinitionInNumpy) {
  std::mt19937 rng(59);
  std::uniform_real_distribution<float> u(-1.0f, 3.0f);
  for (cv::Size size : {cv::Size(77, 77), cv::Size(9, 5), cv::Size(41, 41), cv::Size(1, 1)}) {
    for (int pattern = 0; pattern < 3; ++pattern) {
      cv::Mat resp(size, CV_32F);
      for (int i = 0; i < size.area(); ++i) resp.at<float>(i / size.width, i % size.width) = u(rng);
      if (pattern == 1) resp.setTo(0.25f);                         // all equal
      if (pattern == 2) resp.at<float>(size.height - 1, size.width - 1) = 9.0f;  // single peak, last element
      const NumpyCf np = AskNumpy(resp);
      ASSERT_EQ(np.apce.size(), 2u);
      cv::Point peak(-1, -1), cv_peak;
      float value = 0, apce = -1;
      vxt_zede::CalcAPCE(resp, peak, value, apce);
      cv::minMaxLoc(resp, nullptr, nullptr, nullptr, &cv_peak);
      SCOPED_TRACE(testing::Message() << size << " pattern " << pattern);
      EXPECT_EQ(peak, cv_peak);
      EXPECT_FLOAT_EQ(value, static_cast<float>(np.apce[0]));
      if (pattern == 1 || size.area() == 1) {
        EXPECT_EQ(apce, 0.0f);  // numpy divides 0 by 0 there
      } else {
        EXPECT_NEAR(apce, np.apce[1], 1e-4 * np.apce[1]);
      }
      if (pattern == 2) {
        EXPECT_EQ(peak, cv::Point(size.width - 1, size.height - 1));
      }
    }
  }
}

cv::Mat Photo(const char* name) {
  cv::Mat m = cv::imread(std::string(madeseq::kData) + name);
  if (m.channels() == 1) cv::cvtColor(m, m, cv::COLOR_GRAY2BGR);
  return m;
}

TEST(ZedeScale, WindowFactorsAndGeometry) {
  for (int n : {32, 33}) {
    vxt_zede::ScaleCfg cfg;
    cfg.num_scales = n;
    vxt_zede::ScaleEstimator s(cfg);
    s.Initialize(cv::Size(100, 50), cv::Size(60, 40), cv::Size(50, 100), cv::Mat(720, 1280, CV_8UC3));
    // numpy.hanning(n) for odd n; for even n, hanning(n + 1) without its first value.
    const NumpyCf np = AskNumpy(cv::Mat::zeros(1, n % 2 ? n : n + 1, CV_32F));
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(s.window().at<float>(0, i), np.hann[static_cast<size_t>(n % 2 ? i : i + 1)], 1e-6) << n << " " << i;
    }
    const int centre = (n + 1) / 2 - 1;
    EXPECT_FLOAT_EQ(s.scale_factors().at<float>(0, centre), 1.0f);
    EXPECT_FLOAT_EQ(s.scale_factors().at<float>(0, 0), static_cast<float>(std::pow(1.02, centre)));
    // The label's spectrum is real-symmetric about its peak: its inverse peaks at the centre scale.
    cv::Mat label(1, n, CV_32FC2);
    cv::dft(s.label_spectrum(), label, cv::DFT_INVERSE | cv::DFT_SCALE);
    cv::Mat re;
    cv::extractChannel(label, re, 0);
    cv::Point p;
    cv::minMaxLoc(re, nullptr, nullptr, nullptr, &p);
    EXPECT_EQ(p.x, centre);
  }
  vxt_zede::ScaleEstimator s{vxt_zede::ScaleCfg()};
  s.Initialize(cv::Size(100, 50), cv::Size(60, 40), cv::Size(50, 100), cv::Mat(720, 1280, CV_8UC3));
  EXPECT_EQ(s.model_size(), cv::Size(27, 18));
  EXPECT_EQ(s.GetFeatPatchSize(), cv::Size(27, 18));
  EXPECT_EQ(s.feature_len(), 8 * 6 * 4);
  EXPECT_FLOAT_EQ(s.min_scale(), static_cast<float>(std::pow(1.02, -116)));
  EXPECT_FLOAT_EQ(s.max_scale(), static_cast<float>(std::pow(1.02, 128)));
  EXPECT_EQ(s.GetScalePatchSizeN(15), cv::Size(100, 50));
  vxt_zede::ScaleCfg bgr;
  bgr.feature_type = vxt_zede::CF_BGR;
  vxt_zede::ScaleEstimator b(bgr);
  b.Initialize(cv::Size(100, 50), cv::Size(60, 40), cv::Size(50, 100), cv::Mat(720, 1280, CV_8UC3));
  EXPECT_EQ(b.GetFeatPatchSize(), cv::Size(6, 4));
  vxt_zede::ScaleEstimator small{vxt_zede::ScaleCfg()};
  small.Initialize(cv::Size(16, 16), cv::Size(16, 16), cv::Size(40, 40), cv::Mat(100, 100, CV_8UC3));
  EXPECT_EQ(small.model_size(), cv::Size(16, 16));
}

// The patches a tracker hands the scale filter: each scale's window around
// the centre, resampled to the feature patch size.
std::vector<cv::Mat> ScalePatches(const vxt_zede::ScaleEstimator& s, const cv::Mat& image, cv::Point2f centre,
                                  int n) {
  std::vector<cv::Mat> patches;
  vxa::AutoIncBuffer buf;
  for (int i = 0; i < n; ++i) {
    cv::Mat p(s.GetFeatPatchSize(), CV_8UC3);
    vxa::SamplePatchAt(image, centre, s.GetScalePatchSizeN(i), p, buf);
    patches.push_back(p);
  }
  return patches;
}

// The astronaut photograph at 400 x 400, the frame the scale cases track a
// 90 x 70 target in, centred at (200, 150).
cv::Mat ScaleFrame() {
  const cv::Mat photo = Photo("astronaut.png");
  cv::Mat frame;
  if (!photo.empty()) cv::resize(photo, frame, cv::Size(400, 400), 0, 0, cv::INTER_AREA);
  return frame;
}

// The frame scaled by f about `centre`.
cv::Mat ScaledAbout(const cv::Mat& frame, cv::Point2f centre, double f) {
  const cv::Mat warp = (cv::Mat_<double>(2, 3) << f, 0, centre.x * (1 - f), 0, f, centre.y * (1 - f));
  cv::Mat scaled;
  cv::warpAffine(frame, scaled, warp, frame.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  return scaled;
}

TEST(ZedeScale, FindsTheScaleOfAResizedTarget) {
  const cv::Mat frame = ScaleFrame();
  ASSERT_FALSE(frame.empty());
  const cv::Point2f centre(200, 150);
  const cv::Size target(90, 70);
  for (int feature : {vxt_zede::CF_HIST8_SECTOR, vxt_zede::CF_BGR}) {
    for (int steps : {4, -4, 0}) {
      SCOPED_TRACE(testing::Message() << "feature " << feature << ", " << steps << " steps");
      vxt_zede::ScaleCfg cfg;
      cfg.feature_type = feature;
      vxt_zede::ScaleEstimator s(cfg);
      s.Initialize(target, cv::Size(92, 72), cv::Size(170, 150), frame);
      s.Update(ScalePatches(s, frame, centre, cfg.num_scales), true);
      // The frame scaled about the centre by 1.02^steps: the target grows by that.
      const double f = std::pow(1.02, steps);
      const cv::Size got = s.Estimate(ScalePatches(s, ScaledAbout(frame, centre, f), centre, cfg.num_scales));
      EXPECT_NEAR(std::log(s.current_scale()) / std::log(1.02), steps, 1.01);
      EXPECT_NEAR(got.width, target.width * f, 0.02 * target.width + 1);
    }
  }
}

// A target that keeps growing stops at the largest scale the frame allows:
// a 100 x 80 frame holds the 90 x 70 target up to 1.02^5.
TEST(ZedeScale, GrowthStopsAtTheLargestScaleOfTheFrame) {
  const cv::Mat frame = ScaleFrame();
  ASSERT_FALSE(frame.empty());
  const cv::Point2f centre(200, 150);
  const cv::Size target(90, 70);
  vxt_zede::ScaleCfg cfg;
  vxt_zede::ScaleEstimator s(cfg);
  s.Initialize(target, cv::Size(92, 72), cv::Size(170, 150), cv::Mat(80, 100, CV_8UC3, cv::Scalar::all(0)));
  EXPECT_FLOAT_EQ(s.max_scale(), static_cast<float>(std::pow(1.02, 5)));
  s.Update(ScalePatches(s, frame, centre, cfg.num_scales), true);
  double f = 1.0;
  float reached = 0.0f;
  for (int k = 0; k < 6; ++k) {
    f *= std::pow(1.02, 3);
    s.Estimate(ScalePatches(s, ScaledAbout(frame, centre, f), centre, cfg.num_scales));
    EXPECT_LE(s.current_scale(), s.max_scale()) << k;
    reached = std::max(reached, s.current_scale());
  }
  EXPECT_FLOAT_EQ(reached, s.max_scale());
}

TEST(ZedeTranslation, FilterSizesAndTheShiftOfAPatch) {
  const cv::Mat photo = Photo("coffee.png");
  ASSERT_FALSE(photo.empty());
  for (int feature :
       {vxt_zede::CF_HIST8_SECTOR, vxt_zede::CF_GRAY, vxt_zede::CF_FHOG_27, vxt_zede::CF_HOG8_BLOCK_SUM}) {
    for (bool per_channel : {false, true}) {
      SCOPED_TRACE(testing::Message() << "feature " << feature << " per channel " << per_channel);
      vxt_zede::TranslationCfg cfg;
      cfg.feature_type = feature;
      cfg.per_channel_denominator = per_channel;
      vxt_zede::TranslationEstimator t(cfg);
      t.Initialize(cv::Size(178, 127), cv::Size(102, 51), cv::Size(77, 77));
      EXPECT_EQ(t.cf_size(), cv::Size(44, 31));
      EXPECT_EQ(t.cropped_size(), cv::Size(19, 19));
      if (feature == vxt_zede::CF_HOG8_BLOCK_SUM) {
        // Gradient features: as many channels as the extractor gives.
        vxt_zede::HogExactor hog;
        hog.Create(cv::Size(178, 127), vxt_zede::CF_HOG8_BLOCK_SUM);
        EXPECT_EQ(t.feature_len(), hog.GetOutFeatLen());
      } else {
        EXPECT_EQ(t.feature_len(), feature == vxt_zede::CF_GRAY ? 1 : (feature == vxt_zede::CF_FHOG_27 ? 27 : 8));
      }
      const cv::Rect at(150, 100, 178, 127);
      const cv::Mat patch = photo(at).clone();
      t.Update(patch, true);
      cv::Mat resp = t.Track(patch).clone();
      ASSERT_EQ(resp.size(), cv::Size(77, 77));
      cv::Point p;
      cv::minMaxLoc(resp, nullptr, nullptr, nullptr, &p);
      EXPECT_NEAR(p.x, 38, 1);
      EXPECT_NEAR(p.y, 38, 1);
      // Content moved 8 pixels right and 4 down: the peak moves with it.
      const cv::Mat moved = photo(at - cv::Point(8, 4)).clone();
      resp = t.Track(moved).clone();
      cv::minMaxLoc(resp, nullptr, nullptr, nullptr, &p);
      EXPECT_NEAR(p.x - 38, 8, 3);
      EXPECT_NEAR(p.y - 38, 4, 3);
    }
  }
  // Cell size 1: the crop is returned at the delta size, unresized.
  vxt_zede::TranslationCfg one;
  one.feature_type = vxt_zede::CF_GRAY;
  one.cell_size = 1;
  one.max_size = cv::Size(64, 64);
  vxt_zede::TranslationEstimator t(one);
  t.Initialize(cv::Size(40, 30), cv::Size(24, 14), cv::Size(9, 9));
  const cv::Mat patch = photo(cv::Rect(200, 150, 40, 30)).clone();
  t.Update(patch, true);
  EXPECT_EQ(t.Track(patch).size(), cv::Size(9, 9));
  // A filter exactly as large as the configured capacity, with its own
  // and with the shared denominator: every step stays inside its buffers.
  for (int feature : {vxt_zede::CF_GRAY, vxt_zede::CF_HIST8_SECTOR}) {
    SCOPED_TRACE(testing::Message() << "filter at the capacity, feature " << feature);
    vxt_zede::TranslationCfg full;
    full.feature_type = feature;
    full.max_size = cv::Size(176, 128);
    vxt_zede::TranslationEstimator at_capacity(full);
    at_capacity.Initialize(cv::Size(176, 128), cv::Size(100, 50), cv::Size(77, 77));
    ASSERT_EQ(at_capacity.cf_size(), cv::Size(44, 32));
    const cv::Mat sample = photo(cv::Rect(150, 100, 176, 128)).clone();
    at_capacity.Update(sample, true);
    at_capacity.Update(sample, false);
    cv::Point p;
    cv::minMaxLoc(at_capacity.Track(sample), nullptr, nullptr, nullptr, &p);
    EXPECT_NEAR(p.x, 38, 1);
    EXPECT_NEAR(p.y, 38, 1);
  }
  vxt_zede::TranslationEstimator odd{vxt_zede::TranslationCfg()};
  odd.Initialize(cv::Size(100, 100), cv::Size(60, 60), cv::Size(41, 41));
  EXPECT_EQ(odd.cropped_size(), cv::Size(9, 9));
  odd.Initialize(cv::Size(100, 100), cv::Size(60, 60), cv::Size(37, 37));
  EXPECT_EQ(odd.cropped_size(), cv::Size(9, 9));
}

// Both responses of a trained, tracked, blended and tracked again filter
// against the numpy transcription of the filter, for gradient features with
// their own or the shared denominator.
TEST(ZedeTranslation, ResponsesMatchNumpy) {
  cv::Mat base(80, 96, CV_8UC3);
  cv::RNG rng(171);
  rng.fill(base, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(base, base, cv::Size(5, 5), 2.0);
  const cv::Mat patches[3] = {base(cv::Rect(16, 16, 64, 48)).clone(), base(cv::Rect(19, 14, 64, 48)).clone(),
                              base(cv::Rect(13, 18, 64, 48)).clone()};
  for (bool per_channel : {false, true}) {
    SCOPED_TRACE(testing::Message() << "per channel " << per_channel);
    vxt_zede::TranslationCfg cfg;
    cfg.feature_type = vxt_zede::CF_HIST8_SECTOR;
    cfg.per_channel_denominator = per_channel;
    cfg.learning_rate = 0.3;
    vxt_zede::TranslationEstimator t(cfg);
    const cv::Size bg(64, 48), target(32, 24), delta(33, 33);
    t.Initialize(bg, target, delta);
    ASSERT_EQ(t.cf_size(), cv::Size(16, 12));
    ASSERT_EQ(t.cropped_size(), cv::Size(7, 7));
    const int len = t.feature_len();
    ASSERT_GT(len, 1);

    vxa_test::ScratchDir dir("vxa-zede-translation");
    ASSERT_FALSE(dir.path().empty());
    vxt_zede::HogExactor hog;
    hog.Create(bg, vxt_zede::CF_HIST8_SECTOR);
    for (int k = 0; k < 3; ++k) {
      std::vector<cv::Mat> planes;
      for (int c = 0; c < len; ++c) planes.emplace_back(12, 16, CV_32F);
      hog.ExactFeatureSlice(patches[k], planes);
      std::ofstream out(dir.file("p" + std::to_string(k) + ".f32"), std::ios::binary);
      for (const cv::Mat& p : planes) out.write(reinterpret_cast<const char*>(p.data), 16 * 12 * 4);
    }
    std::ostringstream args;
    args << "{\"w\":16,\"h\":12,\"len\":" << len << ",\"tw\":32,\"th\":24,\"cell\":4,\"rate\":"
         << cfg.learning_rate << ",\"lambda\":" << cfg.lambda << ",\"sigma\":" << cfg.output_sigma_factor
         << ",\"per_channel\":" << (per_channel ? "true" : "false") << ",\"crop\":[7,7],\"delta\":[33,33]}";
    std::vector<float> want;
    ASSERT_TRUE(AskOracle("translation_filter_oracle.py", dir, args.str(), "resp.f32", want, 2 * 33 * 33));

    t.Update(patches[0], true);
    for (int step = 0; step < 2; ++step) {
      SCOPED_TRACE(step == 0 ? "first model" : "blended model");
      if (step == 1) t.Update(patches[1], false);
      const cv::Mat resp = t.Track(patches[step + 1]).clone();
      ASSERT_EQ(resp.size(), delta);
      const cv::Mat np_resp(33, 33, CV_32F, want.data() + step * 33 * 33);
      const double scale = cv::norm(np_resp, cv::NORM_INF);
      ASSERT_GT(scale, 0.0);
      EXPECT_LE(cv::norm(resp, np_resp, cv::NORM_INF), 1e-3 * scale);
    }
  }
}

// The largest difference between a colour response and the mean of the
// likelihood over each placement of the target box, taken with OpenCV's
// integral image.
double WorstBoxMeanError(const cv::Mat& likelihood, const cv::Mat& resp, cv::Size box) {
  cv::Mat sum;
  cv::integral(likelihood, sum, CV_64F);
  double worst = 0;
  for (int y = 0; y < resp.rows; ++y)
    for (int x = 0; x < resp.cols; ++x) {
      const double total = sum.at<double>(y + box.height, x + box.width) - sum.at<double>(y, x + box.width) -
                           sum.at<double>(y + box.height, x) + sum.at<double>(y, x);
      worst = std::max(worst, std::abs(total / box.area() - resp.at<float>(y, x)));
    }
  return worst;
}

TEST(ZedeColour, ForegroundSizeAndResponses) {
  vxt_zede::ColourEstimator c{vxt_zede::ColourCfg()};
  c.Initialize(cv::Size(100, 50), cv::Size(174, 124), cv::Size(178, 127), cv::Size(178, 127), cv::Size(102, 51));
  EXPECT_EQ(c.fg_size(), cv::Size(86, 36));

  // A red target on a blue background: red is foreground only.
  cv::Mat patch(127, 178, CV_8UC3, cv::Scalar(200, 30, 30));
  patch(cv::Rect(38, 38, 102, 51)).setTo(cv::Scalar(20, 20, 220));
  c.Update(patch, true);
  const cv::Mat red(127, 178, CV_8UC3, cv::Scalar(20, 20, 220));
  cv::Mat resp = c.Track(red);
  ASSERT_EQ(resp.size(), cv::Size(77, 77));
  EXPECT_LT(cv::norm(resp, cv::Mat::ones(77, 77, CV_32F), cv::NORM_INF), 1e-5);
  const cv::Mat green(127, 178, CV_8UC3, cv::Scalar(10, 240, 10));  // in neither histogram
  resp = c.Track(green);
  EXPECT_EQ(cv::norm(resp, cv::NORM_INF), 0.0);

  // On a photograph: the response is the box mean of the likelihood,
  // taken here with OpenCV's integral image.
  const cv::Mat photo = Photo("chelsea.png");
  ASSERT_FALSE(photo.empty());
  c.Update(photo(cv::Rect(100, 60, 178, 127)).clone(), false);
  const cv::Mat search = photo(cv::Rect(110, 70, 178, 127)).clone();
  resp = c.Track(search).clone();
  EXPECT_LT(WorstBoxMeanError(c.likelihood(), resp, cv::Size(102, 51)), 1e-4);
  // A later Initialize keeps the learned histograms.
  const cv::Mat before = c.fg_hist().clone();
  c.Initialize(cv::Size(100, 50), cv::Size(174, 124), cv::Size(178, 127), cv::Size(178, 127), cv::Size(102, 51));
  EXPECT_EQ(cv::norm(before, c.fg_hist(), cv::NORM_INF), 0.0);
}

// The histogram model against a numpy transcription: where the foreground
// and the target sit in the patch, which pixels count for which side, the
// weights, the blend of a second patch and the likelihood they give.
TEST(ZedeColour, HistogramsAndLikelihoodMatchTheNumpyModel) {
  struct Case {
    const char* name;
    cv::Size target, bg, norm_bg, norm_search, norm_target;
    int bits;
    double inner_padding, rate;
    cv::Point p0, p1, search;
  };
  const Case cases[] = {
      {"tracker geometry", {100, 50}, {174, 124}, {178, 127}, {178, 127}, {102, 51}, 5, 0.2, 0.04,
       {100, 60}, {130, 90}, {110, 70}},
      {"scaled down, 4 bits", {37, 81}, {97, 141}, {64, 93}, {80, 110}, {24, 53}, 4, 0.3, 0.1,
       {200, 40}, {180, 70}, {150, 50}},
      {"smallest foreground", {6, 5}, {30, 27}, {30, 27}, {30, 27}, {6, 5}, 5, 0.2, 0.25,
       {240, 120}, {236, 118}, {230, 110}},
      {"scaled up, odd margins", {41, 20}, {60, 37}, {90, 55}, {100, 60}, {61, 30}, 3, 0.1, 0.5,
       {20, 200}, {30, 190}, {10, 180}},
      // A background narrower (lower) than the target: the foreground steps
      // down to an even margin and the target's region keeps a pad of 1.
      {"background narrower than the target", {60, 30}, {50, 40}, {50, 40}, {56, 44}, {30, 20}, 5, 0.2, 0.2,
       {100, 100}, {110, 104}, {96, 98}},
      {"background lower than the target", {30, 60}, {40, 50}, {40, 50}, {44, 56}, {20, 30}, 5, 0.2, 0.2,
       {140, 60}, {150, 66}, {136, 58}},
  };
  const cv::Mat photo = Photo("chelsea.png");
  ASSERT_FALSE(photo.empty());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    vxt_zede::ColourCfg cfg;
    cfg.bin_bits = k.bits;
    cfg.bin_count = 1 << k.bits;
    cfg.inner_padding = k.inner_padding;
    cfg.learning_rate = k.rate;
    vxt_zede::ColourEstimator c{cfg};
    c.Initialize(k.target, k.bg, k.norm_bg, k.norm_search, k.norm_target);
    const cv::Mat p0 = photo(cv::Rect(k.p0, k.norm_bg)).clone();
    const cv::Mat p1 = photo(cv::Rect(k.p1, k.norm_bg)).clone();
    const cv::Mat search = photo(cv::Rect(k.search, k.norm_search)).clone();

    trackoracle::OracleDir dir;
    dir.Write("p0.u8", std::vector<uint8_t>(p0.datastart, p0.dataend));
    dir.Write("p1.u8", std::vector<uint8_t>(p1.datastart, p1.dataend));
    dir.Write("search.u8", std::vector<uint8_t>(search.datastart, search.dataend));
    std::ostringstream args;
    args.precision(17);
    args << "{\"mode\":\"colour\",\"target\":[" << k.target.width << "," << k.target.height << "],\"bg\":["
         << k.bg.width << "," << k.bg.height << "],\"norm_bg\":[" << k.norm_bg.width << "," << k.norm_bg.height
         << "],\"norm_search\":[" << k.norm_search.width << "," << k.norm_search.height << "],\"bits\":" << k.bits
         << ",\"inner_padding\":" << k.inner_padding << ",\"rate\":" << k.rate << "}";
    ASSERT_TRUE(dir.Run(args.str()));
    const std::vector<double> fg = dir.ReadDoubles("fg.f64");
    ASSERT_EQ(fg.size(), 2u);
    EXPECT_EQ(c.fg_size(), cv::Size(static_cast<int>(fg[0]), static_cast<int>(fg[1])));

    const size_t bins = static_cast<size_t>(1) << (3 * k.bits);
    auto compare = [&](const char* file, const char* step) {
      SCOPED_TRACE(step);
      const std::vector<double> want = dir.ReadDoubles(file);
      ASSERT_EQ(want.size(), 2 * bins);
      ASSERT_EQ(c.fg_hist().total(), bins);
      ASSERT_EQ(c.bg_hist().total(), bins);
      int bad = 0;
      for (size_t i = 0; i < 2 * bins; ++i) {
        const float got = i < bins ? c.fg_hist().ptr<float>()[i] : c.bg_hist().ptr<float>()[i - bins];
        if (std::abs(got - want[i]) > 1e-6 * std::abs(want[i]) + 1e-12) ++bad;
      }
      EXPECT_EQ(bad, 0);
    };
    c.Update(p0, true);
    compare("hist0.f64", "first patch");
    c.Update(p1, false);
    compare("hist1.f64", "blended");

    c.Track(search);
    const std::vector<double> like = dir.ReadDoubles("like.f64");
    ASSERT_EQ(like.size(), static_cast<size_t>(k.norm_search.area()));
    ASSERT_EQ(c.likelihood().size(), k.norm_search);
    double worst = 0;
    for (int i = 0; i < k.norm_search.area(); ++i) {
      worst = std::max(worst, std::abs(c.likelihood().at<float>(i / k.norm_search.width, i % k.norm_search.width) -
                                       like[static_cast<size_t>(i)]));
    }
    EXPECT_LT(worst, 1e-6);
  }
}

// After a scale change the foreground follows the new target and
// background, and the next patch is counted over the new regions: the
// same histograms as an estimator started on those sizes.
TEST(ZedeColour, UpdateScaleMovesTheRegions) {
  const cv::Mat photo = Photo("chelsea.png");
  ASSERT_FALSE(photo.empty());
  struct Case {
    cv::Size target, bg, fg;
  } cases[] = {
      {{100, 50}, {174, 124}, {86, 36}},  // margins 89 and 89: one step up
      {{100, 50}, {175, 125}, {85, 35}},  // margins already even
      {{60, 90}, {140, 170}, {46, 76}},  // 45 x 75, both margins odd
  };
  const cv::Size norm_bg(178, 127), norm_target(102, 51);
  const cv::Mat p0 = photo(cv::Rect(cv::Point(100, 60), norm_bg)).clone();
  const cv::Mat p1 = photo(cv::Rect(cv::Point(130, 90), norm_bg)).clone();
  for (const Case& k : cases) {
    vxt_zede::ColourEstimator moved{vxt_zede::ColourCfg()};
    moved.Initialize(cv::Size(40, 40), cv::Size(80, 80), norm_bg, norm_bg, norm_target);
    moved.Update(p0, true);
    moved.UpdateScale(k.target, k.bg);
    EXPECT_EQ(moved.fg_size(), k.fg) << k.bg;
    vxt_zede::ColourEstimator fresh{vxt_zede::ColourCfg()};
    fresh.Initialize(k.target, k.bg, norm_bg, norm_bg, norm_target);
    EXPECT_EQ(fresh.fg_size(), k.fg) << k.bg;
    for (const cv::Mat* p : {&p1, &p0}) {
      moved.Update(*p, true);
      fresh.Update(*p, true);
      EXPECT_EQ(cv::norm(moved.fg_hist(), fresh.fg_hist(), cv::NORM_INF), 0.0) << k.bg;
      EXPECT_EQ(cv::norm(moved.bg_hist(), fresh.bg_hist(), cv::NORM_INF), 0.0) << k.bg;
    }
  }
}

// Working matrices larger than the configured capacity: the buffers grow
// and the response is still the box mean of the likelihood (OpenCV's
// integral image).
TEST(ZedeColour, SearchPatchesLargerThanTheCapacity) {
  const cv::Mat photo = Photo("chelsea.png");
  ASSERT_FALSE(photo.empty());
  vxt_zede::ColourCfg cfg;
  cfg.max_size = cv::Size(8, 8);
  vxt_zede::ColourEstimator c{cfg};
  const cv::Size norm_bg(30, 27), norm_search(31, 29), norm_target(7, 6);
  c.Initialize(cv::Size(6, 5), cv::Size(30, 27), norm_bg, norm_search, norm_target);
  c.Update(photo(cv::Rect(cv::Point(240, 120), norm_bg)).clone(), true);
  const cv::Mat resp = c.Track(photo(cv::Rect(cv::Point(236, 116), norm_search)).clone()).clone();
  ASSERT_EQ(resp.size(), norm_search - norm_target + cv::Size(1, 1));
  ASSERT_EQ(c.likelihood().size(), norm_search);
  EXPECT_LT(WorstBoxMeanError(c.likelihood(), resp, norm_target), 1e-5);
  EXPECT_GT(cv::norm(resp, cv::NORM_INF), 0.0);
}

// The fixed buffers hold every model the settings' patch bounds allow
// (channels x 8 x 4 cells for the defaults): only a larger one is logged
// and grown.
TEST(ZedeScale, FeatureBuffersHoldTheConfiguredBound) {
  const cv::Mat image(720, 1280, CV_8UC3, cv::Scalar::all(0));
  struct Case {
    cv::Size model_base;
    int max_w, max_h, feature_len;
    bool logged;
  } cases[] = {
      {{16, 16}, 32, 16, 8 * 4 * 4, false},    // D 128 of 256
      {{60, 40}, 32, 16, 8 * 6 * 4, false},    // D 192 of 256
      {{20, 20}, 32, 32, 8 * 5 * 5, false},    // D 200 of 512
      {{20, 20}, 16, 16, 8 * 5 * 5, true},     // D 200 of 128
  };
  for (const Case& c : cases) {
    vxt_zede::ScaleCfg cfg;
    cfg.max_patch_width = c.max_w;
    cfg.max_patch_height = c.max_h;
    vxt_zede::ScaleEstimator s(cfg);
    testing::internal::CaptureStderr();
    s.Initialize(cv::Size(100, 50), c.model_base, cv::Size(50, 100), image);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.feature_len(), c.feature_len) << c.model_base;
    EXPECT_EQ(err.find("CreateMatFixSize") != std::string::npos, c.logged) << c.model_base << " " << err;
  }
}

// The scale filter's responses against numpy's transforms, for raw BGR and
// for HOG samples: trained on one set of samples, evaluated on a second,
// blended with it and evaluated on a third. The estimator ran on a larger
// model first, so its buffers still hold that model's values past the
// present feature length.
TEST(ZedeScale, ResponsesMatchNumpy) {
  // A wider label too, whose first and last values are far from 0.
  const struct {
    int feature;
    double sigma_factor;
  } cases[] = {{vxt_zede::CF_BGR, 0.25}, {vxt_zede::CF_HIST8_SECTOR, 0.25}, {vxt_zede::CF_BGR, 1.0}};
  for (const auto& c : cases) {
    const int feature = c.feature;
    SCOPED_TRACE(testing::Message() << "feature " << feature << ", sigma factor " << c.sigma_factor);
    vxt_zede::ScaleCfg cfg;
    cfg.feature_type = feature;
    cfg.sigma_factor = c.sigma_factor;
    cfg.learning_rate = 0.3;
    const int n = cfg.num_scales;
    vxt_zede::ScaleEstimator s(cfg);
    const cv::Mat image(720, 1280, CV_8UC3, cv::Scalar::all(0));
    cv::RNG rng(static_cast<uint64_t>(feature) + 7);
    auto samples = [&](const vxt_zede::ScaleEstimator& e) {
      std::vector<cv::Mat> p;
      for (int i = 0; i < n; ++i) {
        cv::Mat m(e.GetFeatPatchSize(), CV_8UC3);
        rng.fill(m, cv::RNG::UNIFORM, 0, 256);
        p.push_back(m);
      }
      return p;
    };
    s.Initialize(cv::Size(100, 50), cv::Size(32, 24), cv::Size(50, 100), image);
    s.Update(samples(s), true);
    s.Estimate(samples(s));
    s.Initialize(cv::Size(100, 50), cv::Size(16, 12), cv::Size(50, 100), image);
    const int len = s.feature_len();
    ASSERT_EQ(len, feature == vxt_zede::CF_BGR ? 3 * 4 * 3 : 8 * 4 * 3);
    // The second set is the first moved by three scales, so that the filter
    // finds a scale other than the present one.
    std::vector<cv::Mat> sets[3] = {samples(s), {}, samples(s)};
    for (int i = 0; i < n; ++i) sets[1].push_back(sets[0][static_cast<size_t>((i + 3) % n)]);

    // The samples' features before the scale window: bytes mapped to
    // [-0.5, 0.5], or the HOG channels of each sample.
    vxa_test::ScratchDir dir("vxa-zede-scale");
    ASSERT_FALSE(dir.path().empty());
    vxt_zede::HogExactor hog;
    hog.Create(s.GetFeatPatchSize(), vxt_zede::CF_HIST8_SECTOR);
    for (int k = 0; k < 3; ++k) {
      std::vector<float> feat;
      for (const cv::Mat& p : sets[k]) {
        if (feature == vxt_zede::CF_BGR) {
          for (int j = 0; j < len; ++j) feat.push_back(p.data[j] / 255.0f - 0.5f);
        } else {
          cv::Mat stacked(1, len, CV_32F);
          hog.ExactFeatureStack(p, stacked);
          feat.insert(feat.end(), stacked.begin<float>(), stacked.end<float>());
        }
      }
      std::ofstream(dir.file("p" + std::to_string(k) + ".f32"), std::ios::binary)
          .write(reinterpret_cast<const char*>(feat.data()), static_cast<std::streamsize>(feat.size() * 4));
    }
    std::ostringstream args;
    args << "{\"n\":" << n << ",\"len\":" << len << ",\"rate\":" << cfg.learning_rate << ",\"lambda\":" << cfg.lambda
         << ",\"sigma\":" << cfg.sigma_factor << "}";
    std::vector<double> want;
    ASSERT_TRUE(AskOracle("scale_filter_oracle.py", dir, args.str(), "resp.f64", want, 2 * static_cast<size_t>(n)));

    s.Update(sets[0], true);
    float expect_scale = 1.0f;
    for (int step = 0; step < 2; ++step) {
      SCOPED_TRACE(step == 0 ? "first model" : "blended model");
      if (step == 1) s.Update(sets[1], false);
      const cv::Size size = s.Estimate(sets[step + 1]);
      const double* np_resp = want.data() + step * n;
      // The inverse transform may or may not divide by n.
      double np_max = 0.0, ours_max = 0.0;
      for (int i = 0; i < n; ++i) {
        np_max = std::max(np_max, std::abs(np_resp[i]));
        ours_max = std::max(ours_max, static_cast<double>(std::abs(s.response().at<cv::Vec2f>(0, i)[0])));
      }
      ASSERT_GT(np_max, 0.0);
      const double unit = ours_max > 4.0 * np_max ? n : 1.0;
      int best = 0;
      for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(s.response().at<cv::Vec2f>(0, i)[0] / unit, np_resp[i], 2e-5 * np_max) << "scale " << i;
        if (np_resp[i] > np_resp[best]) best = i;
      }
      expect_scale *= static_cast<float>(std::pow(1.02, 15 - best));
      EXPECT_FLOAT_EQ(s.current_scale(), expect_scale);
      EXPECT_EQ(size, cv::Size(static_cast<int>(std::lround(100 * expect_scale)),
                               static_cast<int>(std::lround(50 * expect_scale))));
      // The next samples are taken about the new scale.
      for (int i : {0, 20, n - 1}) {
        const float fi = static_cast<float>(std::pow(1.02, 15 - i));
        EXPECT_EQ(s.GetScalePatchSizeN(i), cv::Size(static_cast<int>(std::floor(100.0f * expect_scale * fi)),
                                                    static_cast<int>(std::floor(50.0f * expect_scale * fi))))
            << "scale " << i;
      }
    }
    EXPECT_NE(expect_scale, 1.0f);
  }
}

// Which feature types build features: the listed HOG types and raw BGR; any
// other value (11, 17, 27 or a grey type) leaves the feature map at zero and
// the response flat at zero. HOG types from 11 on sample the model size.
TEST(ZedeScale, OnlyTheListedTypesBuildFeatures) {
  const cv::Mat image(720, 1280, CV_8UC3, cv::Scalar::all(0));
  const struct {
    int type;
    bool built;
  } cases[] = {{1, false}, {2, true},   {11, false}, {12, true},  {16, true}, {17, false},
               {21, true}, {26, true}, {27, false}, {31, true}, {32, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    vxt_zede::ScaleCfg cfg;
    cfg.feature_type = c.type;
    vxt_zede::ScaleEstimator s(cfg);
    s.Initialize(cv::Size(100, 50), cv::Size(60, 40), cv::Size(50, 100), image);
    EXPECT_EQ(s.GetFeatPatchSize(), c.type >= 11 ? cv::Size(27, 18) : cv::Size(6, 4));
    cv::RNG rng(static_cast<uint64_t>(c.type));
    std::vector<cv::Mat> patches;
    for (int i = 0; i < cfg.num_scales; ++i) {
      cv::Mat m(s.GetFeatPatchSize(), CV_8UC3);
      rng.fill(m, cv::RNG::UNIFORM, 0, 256);
      patches.push_back(m);
    }
    s.Update(patches, true);
    const cv::Size size = s.Estimate(patches);
    EXPECT_EQ(cv::norm(s.response(), cv::NORM_INF) > 0.0, c.built);
    // A flat response names no scale: the size stays, where its first
    // entry would grow the target by 1.02^15 on every frame.
    if (!c.built) EXPECT_EQ(size, cv::Size(100, 50));
  }
}

// The likelihood, the integral image and the response are each held in a
// buffer of the configured capacity: a search area whose integral image
// fits it is served quietly, one as large as the capacity itself has an
// integral image one row and column larger, which is logged and grown.
TEST(ZedeColour, WorkingMatricesHoldTheConfiguredCapacity) {
  const cv::Mat photo = Photo("chelsea.png");
  ASSERT_FALSE(photo.empty());
  vxt_zede::ColourCfg cfg;
  cfg.max_size = cv::Size(24, 20);
  const struct {
    cv::Size search;
    bool logged;
  } cases[] = {{{24, 20}, true}, {{23, 19}, false}};
  // One estimator for both: the second, smaller integral image is laid out
  // over the first one's values.
  vxt_zede::ColourEstimator c{cfg};
  for (const auto& k : cases) {
    testing::internal::CaptureStderr();
    c.Initialize(cv::Size(12, 10), cv::Size(23, 19), cv::Size(23, 19), k.search, cv::Size(12, 10));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("CreateMatFixSize") != std::string::npos, k.logged) << k.search << " " << err;
    if (k.logged) EXPECT_NE(err.find("max_size = [24, 20], disired size = [25, 21]"), std::string::npos) << err;
    c.Update(photo(cv::Rect(cv::Point(200, 100), cv::Size(23, 19))).clone(), true);
    const cv::Mat resp = c.Track(photo(cv::Rect(cv::Point(198, 99), k.search)).clone()).clone();
    ASSERT_EQ(resp.size(), k.search - cv::Size(11, 9));
    EXPECT_LT(WorstBoxMeanError(c.likelihood(), resp, cv::Size(12, 10)), 1e-5) << k.search;
  }
}

// A new estimator whose integral image is exactly as large as its buffer's
// room (search 23 x 19, capacity 24 x 20): the running row sums stay inside
// each row, so the last row's last entry is the buffer's last float.
TEST(ZedeColour, AnIntegralImageMayFillItsBuffer) {
  const cv::Mat photo = Photo("chelsea.png");
  ASSERT_FALSE(photo.empty());
  vxt_zede::ColourCfg cfg;
  cfg.max_size = cv::Size(24, 20);
  vxt_zede::ColourEstimator c{cfg};
  testing::internal::CaptureStderr();
  c.Initialize(cv::Size(12, 10), cv::Size(23, 19), cv::Size(23, 19), cv::Size(23, 19), cv::Size(12, 10));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("CreateMatFixSize"), std::string::npos) << err;
  c.Update(photo(cv::Rect(cv::Point(200, 100), cv::Size(23, 19))).clone(), true);
  const cv::Mat resp = c.Track(photo(cv::Rect(cv::Point(198, 99), cv::Size(23, 19))).clone()).clone();
  ASSERT_EQ(resp.size(), cv::Size(12, 10));
  EXPECT_LT(WorstBoxMeanError(c.likelihood(), resp, cv::Size(12, 10)), 1e-5);
}

}  // namespace
