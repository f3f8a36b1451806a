// The stabiliser's IIR and FIR filters through libcamfx's exports, judged
// against scipy.signal and numpy.
#include "filter/IIRFilter.h"
#include "filter/SimpleFilter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "python_oracle.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using nlohmann::json;

json IirOracle(const json& requests) { return RunPythonOracle("iir_oracle.py", requests); }

template <typename A, typename B>
void IirExpectNear(const A& got, const B& want, double tol, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i], static_cast<double>(want[i]), tol * (1.0 + std::fabs(static_cast<double>(want[i]))))
        << what << " [" << i << "]";
  }
}

std::vector<double> IirNoise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> d(0.0, 1.0);
  std::vector<double> x(n);
  for (double& v : x) v = d(rng);
  return x;
}

// Low- and high-pass designs as scipy's butter gives them, for the orders
// and cut-offs the stabiliser uses and beyond.
TEST(IirDesign, ButterworthLowAndHighPassEqualScipys) {
  struct Case {
    int order;
    double fs, fc;
    crv::Stabilizer::FILTERPASSTYPE type;
  } cases[] = {{2, 100, 25, crv::Stabilizer::LOWPASS},   {2, 100, 25, crv::Stabilizer::HIGHPASS},
               {4, 100, 10, crv::Stabilizer::LOWPASS},   {3, 33, 0.05, crv::Stabilizer::LOWPASS},
               {1, 100, 10, crv::Stabilizer::LOWPASS},   {5, 1000, 120, crv::Stabilizer::HIGHPASS},
               {8, 200, 71, crv::Stabilizer::LOWPASS},   {2, 33, 0.02, crv::Stabilizer::LOWPASS}};
  json requests = json::array();
  for (const Case& c : cases) {
    requests.push_back({{"kind", "butter"}, {"order", c.order}, {"wn", 2 * c.fc / c.fs},
                        {"type", c.type == crv::Stabilizer::LOWPASS ? "low" : "high"}});
  }
  const json answers = IirOracle(requests);
  ASSERT_EQ(answers.size(), std::size(cases));
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    const std::string what = "order " + std::to_string(c.order) + " fc " + std::to_string(c.fc);
    std::vector<double> den = {7.0}, num = {7.0};
    ASSERT_EQ(crv::iirf::getButterCoeff(c.order, c.fs, c.fc, den, num, c.type), 0) << what;
    IirExpectNear(den, answers[k]["a"], 1e-9, what + " denominator");
    IirExpectNear(num, answers[k]["b"], 1e-7, what + " numerator");
    EXPECT_EQ(den[0], 1.0);
    crv::iirf::AlignedDoubles den2, num2;
    ASSERT_EQ(crv::iirf::getButterCoeff(c.order, c.fs, c.fc, den2, num2, c.type), 0);
    for (size_t i = 0; i < den.size(); ++i) {
      EXPECT_EQ(den2[i], den[i]) << what;
      EXPECT_EQ(num2[i], num[i]) << what;
    }
  }
}

// Band-pass and band-stop designs from their denominator, numerator and
// scaling-factor routines, against scipy's band designs.
TEST(IirDesign, ButterworthBandDesignsEqualScipys) {
  struct Case {
    int n;
    double f1, f2;
  } cases[] = {{1, 0.2, 0.4}, {2, 0.1, 0.3}, {3, 0.25, 0.6}, {4, 0.05, 0.15}};
  json requests = json::array();
  for (const Case& c : cases) {
    requests.push_back({{"kind", "butter"}, {"order", c.n}, {"wn", {c.f1, c.f2}}, {"type", "band"}});
    requests.push_back({{"kind", "butter"}, {"order", c.n}, {"wn", {c.f1, c.f2}}, {"type", "stop"}});
  }
  const json answers = IirOracle(requests);
  ASSERT_EQ(answers.size(), 2 * std::size(cases));
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    const int m = 2 * c.n + 1;
    const std::string what = "order " + std::to_string(c.n);
    double* dbp = crv::iirf::dcof_bwbp(c.n, c.f1, c.f2);
    int* cbp = crv::iirf::ccof_bwbp(c.n);
    const double sbp = crv::iirf::sf_bwbp(c.n, c.f1, c.f2);
    std::vector<double> den(dbp, dbp + m), num(m);
    for (int i = 0; i < m; ++i) num[i] = cbp[i] * sbp;
    IirExpectNear(den, answers[2 * k]["a"], 1e-9, what + " band-pass denominator");
    IirExpectNear(num, answers[2 * k]["b"], 1e-9, what + " band-pass numerator");
    const crv::iirf::AlignedDoubles dbp2 = crv::iirf::dcof_bwbp2(c.n, c.f1, c.f2);
    const crv::iirf::AlignedInts cbp2 = crv::iirf::ccof_bwbp2(c.n);
    for (int i = 0; i < m; ++i) {
      EXPECT_EQ(dbp2[i], dbp[i]);
      EXPECT_EQ(cbp2[i], cbp[i]);
    }
    std::free(dbp);
    std::free(cbp);

    double* dbs = crv::iirf::dcof_bwbs(c.n, c.f1, c.f2);
    double* cbs = crv::iirf::ccof_bwbs(c.n, c.f1, c.f2);
    const double sbs = crv::iirf::sf_bwbs(c.n, c.f1, c.f2);
    std::vector<double> dens(dbs, dbs + m), nums(m);
    for (int i = 0; i < m; ++i) nums[i] = cbs[i] * sbs;
    IirExpectNear(dens, answers[2 * k + 1]["a"], 1e-9, what + " band-stop denominator");
    IirExpectNear(nums, answers[2 * k + 1]["b"], 1e-9, what + " band-stop numerator");
    const crv::iirf::AlignedDoubleDeque cbs2 = crv::iirf::ccof_bwbs2(c.n, c.f1, c.f2);
    ASSERT_EQ(cbs2.size(), static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) EXPECT_EQ(cbs2[i], cbs[i]);
    std::free(dbs);
    std::free(cbs);
  }
}

// Designs the formulas do not cover are refused with empty outputs: a
// cut-off at or past half the sampling rate (as a sample interval measured
// from the data can ask for), none at all, an order beyond the integer
// coefficients, a pass type of another kind.
TEST(IirDesign, DesignsOutsideTheFormulasAreRefused) {
  struct Case {
    int order;
    double fs, fc;
    int type;
  } cases[] = {{2, 100, 50, 0},  {2, 100, 60, 0},         {2, 100, 0, 0},  {2, 100, -1, 1},
               {0, 100, 10, 0},  {30, 100, 10, 0},         {2, 100, 10, 2}, {2, 100, std::nan(""), 0},
               {2, 0.0, 10, 0}};
  for (const Case& c : cases) {
    std::vector<double> den = {1.0, 2.0}, num = {3.0};
    EXPECT_EQ(crv::iirf::getButterCoeff(c.order, c.fs, c.fc, den, num,
                                        static_cast<crv::Stabilizer::FILTERPASSTYPE>(c.type)),
              -1)
        << c.order << " " << c.fs << " " << c.fc << " " << c.type;
    EXPECT_TRUE(den.empty());
    EXPECT_TRUE(num.empty());
  }
  // Order 29 still has exact binomial coefficients.
  int* c29 = crv::iirf::ccof_bwlp(29);
  EXPECT_EQ(c29[14], 77558760);
  EXPECT_EQ(c29[0], 1);
  EXPECT_EQ(c29[29], 1);
  std::free(c29);
}

// One pass from a given state, as scipy's lfilter runs it.
TEST(IirFilter, OnePassEqualsScipysLfilter) {
  const std::vector<double> x = IirNoise(200, 3);
  struct Case {
    std::vector<double> b, a, zi;
  } cases[] = {
      {{0.2, 0.3, 0.1}, {1.0, -0.5, 0.25}, {}},
      {{0.2, 0.3, 0.1}, {1.0, -0.5, 0.25}, {0.4, -0.2}},
      // A leading coefficient other than 1 and a shorter numerator.
      {{0.5, 0.2}, {2.0, -0.9, 0.3, 0.05}, {0.1, 0.0, -0.3}},
      {{0.7}, {1.0}, {}},
  };
  json requests = json::array();
  for (const Case& c : cases) {
    requests.push_back({{"kind", "lfilter"}, {"b", c.b}, {"a", c.a}, {"x", x},
                        {"zi", c.zi.empty() ? json(nullptr) : json(c.zi)}});
  }
  const json answers = IirOracle(requests);
  ASSERT_EQ(answers.size(), std::size(cases));
  for (size_t k = 0; k < std::size(cases); ++k) {
    std::vector<double> b = cases[k].b, a = cases[k].a, zi = cases[k].zi, y;
    ASSERT_EQ(crv::iirf::filter(b, a, x, y, zi), 0);
    IirExpectNear(y, answers[k]["y"], 1e-12, "case " + std::to_string(k));
    const size_t n = std::max(cases[k].a.size(), cases[k].b.size());
    EXPECT_EQ(zi.size(), n - 1);
    EXPECT_EQ(b.size(), n);
    EXPECT_EQ(a.size(), n);
    EXPECT_EQ(a[0], 1.0);
  }
  // The caller's coefficients are normalised by a_0.
  std::vector<double> b = {1.0}, a = {2.0, 1.0}, y, zi;
  ASSERT_EQ(crv::iirf::filter(b, a, x, y, zi), 0);
  EXPECT_EQ(a, (std::vector<double>{1.0, 0.5}));
  EXPECT_EQ(b, (std::vector<double>{0.5, 0.0}));
}

TEST(IirFilter, RefusedDenominatorsLeaveEverythingAsItWas) {
  struct Case {
    std::vector<double> a;
    int code;
  } cases[] = {{{}, -1}, {{0.0, 0.0}, -2}, {{0.0, 1.0}, -3}};
  for (const Case& c : cases) {
    std::vector<double> b = {1.0, 2.0}, a = c.a, x = {1, 2, 3}, y = {9.0}, zi = {5.0};
    EXPECT_EQ(crv::iirf::filter(b, a, x, y, zi), c.code);
    EXPECT_EQ(a, c.a);
    EXPECT_EQ(b, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(y, (std::vector<double>{9.0}));
    EXPECT_EQ(zi, (std::vector<double>{5.0}));
  }
}

// The zero-phase filter equals scipy's filtfilt with odd padding of
// 3 (n - 1) samples, for the vector and the 3-row forms, in place too.
TEST(IirFilter, ZeroPhaseFilterEqualsScipysFiltfilt) {
  std::vector<double> den3, num3, den4, num4;
  ASSERT_EQ(crv::iirf::getButterCoeff(2, 100, 10, den3, num3, crv::Stabilizer::LOWPASS), 0);
  ASSERT_EQ(crv::iirf::getButterCoeff(3, 33, 0.5, den4, num4, crv::Stabilizer::LOWPASS), 0);
  std::vector<double> rows[3] = {IirNoise(300, 1), IirNoise(300, 2), IirNoise(300, 5)};
  for (int t = 0; t < 300; ++t) rows[1][t] += 0.02 * t;  // a drift under the noise
  std::vector<double> ramp(30);
  for (int t = 0; t < 30; ++t) ramp[t] = t;
  std::vector<double> short7 = {1, 4, 2, 8, 5, 7, 3};
  json requests = json::array();
  for (const auto& x : rows) requests.push_back({{"kind", "filtfilt"}, {"b", num3}, {"a", den3}, {"x", x}});
  for (const auto& x : rows) requests.push_back({{"kind", "filtfilt"}, {"b", num4}, {"a", den4}, {"x", x}});
  requests.push_back({{"kind", "filtfilt"}, {"b", num3}, {"a", den3}, {"x", ramp}});
  requests.push_back({{"kind", "filtfilt"}, {"b", num3}, {"a", den3}, {"x", short7}});
  const json answers = IirOracle(requests);
  ASSERT_EQ(answers.size(), 8u);
  for (int design = 0; design < 2; ++design) {
    const std::vector<double>& b = design == 0 ? num3 : num4;
    const std::vector<double>& a = design == 0 ? den3 : den4;
    Eigen::Matrix3Xd m(3, 300);
    for (int r = 0; r < 3; ++r) {
      std::vector<double> y;
      ASSERT_EQ(crv::iirf::filtFilt(b, a, rows[r], y), 0);
      IirExpectNear(y, answers[design * 3 + r]["y"], 1e-9, "design " + std::to_string(design));
      for (int t = 0; t < 300; ++t) m(r, t) = rows[r][t];
    }
    Eigen::Matrix3Xd out;
    ASSERT_EQ(crv::iirf::filtFilt(b, a, m, out), 0);
    ASSERT_EQ(out.cols(), 300);
    ASSERT_EQ(crv::iirf::filtFilt(b, a, m, m), 0);  // in place
    for (int r = 0; r < 3; ++r) {
      for (int t = 0; t < 300; ++t) {
        EXPECT_NEAR(out(r, t), answers[design * 3 + r]["y"][t].get<double>(), 1e-9);
        EXPECT_EQ(m(r, t), out(r, t));
      }
    }
  }
  std::vector<double> y;
  ASSERT_EQ(crv::iirf::filtFilt(num3, den3, ramp, y), 0);
  IirExpectNear(y, answers[6]["y"], 1e-9, "ramp");
  EXPECT_NEAR(y[0], -0.0477, 1e-4);
  EXPECT_NEAR(y[29], 29.1465, 1e-4);
  ASSERT_EQ(crv::iirf::filtFilt(num3, den3, short7, y), 0);
  IirExpectNear(y, answers[7]["y"], 1e-9, "seven values");
  // Six values are not longer than the padding: refused, y as it was.
  std::vector<double> kept = {42.0};
  EXPECT_EQ(crv::iirf::filtFilt(num3, den3, std::vector<double>(short7.begin(), short7.begin() + 6), kept), -1);
  EXPECT_EQ(kept, (std::vector<double>{42.0}));
  EXPECT_EQ(crv::iirf::filtFilt(num3, std::vector<double>{0.0, 0.0, 0.0}, short7, kept), -2);
  EXPECT_EQ(kept, (std::vector<double>{42.0}));
  // A constant comes back unchanged at every position.
  const std::vector<double> flat(50, 3.25);
  ASSERT_EQ(crv::iirf::filtFilt(num3, den3, flat, y), 0);
  for (const double v : y) EXPECT_NEAR(v, 3.25, 1e-12);
}

// The streaming filter of 3-vectors equals lfilter on each component, warms
// up over nb + na + 1 samples and starts in steady state from setInit.
TEST(IirFilter, StreamingFilterEqualsLfilterPerComponent) {
  std::vector<double> den, num;
  ASSERT_EQ(crv::iirf::getButterCoeff(2, 200, 15, den, num, crv::Stabilizer::LOWPASS), 0);
  const std::vector<double> comps[3] = {IirNoise(120, 11), IirNoise(120, 12), IirNoise(120, 13)};
  json requests = json::array();
  for (const auto& x : comps) requests.push_back({{"kind", "lfilter"}, {"b", num}, {"a", den}, {"x", x}, {"zi", nullptr}});
  const json answers = IirOracle(requests);
  ASSERT_EQ(answers.size(), 3u);
  crv::iirf::IIRFilter f;
  Eigen::VectorXd feedback(2), feedforward(3);
  feedback << den[1], den[2];
  feedforward << num[0], num[1], num[2];
  f.setCoeffs(feedback, feedforward);
  for (int t = 0; t < 120; ++t) {
    Eigen::Vector3d v(comps[0][t], comps[1][t], comps[2][t]);
    const bool warm = f.Filter(v, v);  // input and output one vector
    EXPECT_EQ(warm, t + 1 >= 7) << t;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(v(c), answers[c]["y"][t].get<double>(), 1e-12) << t;
  }
  f.Reset();
  Eigen::Vector3d out;
  EXPECT_FALSE(f.Filter(Eigen::Vector3d(1, 2, 3), out));
  EXPECT_NEAR(out(1), num[0] * 2, 1e-15);
  // Steady state for a constant from the first call; the count runs on.
  const Eigen::Vector3d c(0.5, -1.0, 9.81);
  f.setInit(c, c);
  for (int t = 0; t < 10; ++t) {
    const bool warm = f.Filter(c, out);
    EXPECT_EQ(warm, t + 2 >= 7);
    EXPECT_LT((out - c).norm(), 1e-12);
  }
}

// A first-order filter (two coefficients, padding of three samples) is
// filtered too: four values are enough, three are refused.
TEST(IirFilter, FirstOrderZeroPhaseEqualsScipysFiltfilt) {
  std::vector<double> den, num;
  ASSERT_EQ(crv::iirf::getButterCoeff(1, 50, 4, den, num, crv::Stabilizer::LOWPASS), 0);
  ASSERT_EQ(den.size(), 2u);
  const std::vector<double> x = IirNoise(40, 31), four = {2, -1, 3, 0.5};
  const json answers = IirOracle(json::array({{{"kind", "filtfilt"}, {"b", num}, {"a", den}, {"x", x}},
                                              {{"kind", "filtfilt"}, {"b", num}, {"a", den}, {"x", four}}}));
  ASSERT_EQ(answers.size(), 2u);
  std::vector<double> y;
  ASSERT_EQ(crv::iirf::filtFilt(num, den, x, y), 0);
  IirExpectNear(y, answers[0]["y"], 1e-12, "first order");
  ASSERT_EQ(crv::iirf::filtFilt(num, den, four, y), 0);
  IirExpectNear(y, answers[1]["y"], 1e-12, "four values");
  Eigen::Matrix3Xd m(3, 40), out;
  for (int t = 0; t < 40; ++t) m.col(t) = Eigen::Vector3d(x[t], -x[t], 2 * x[t]);
  ASSERT_EQ(crv::iirf::filtFilt(num, den, m, out), 0);
  for (int t = 0; t < 40; ++t) EXPECT_NEAR(out(1, t), -answers[0]["y"][t].get<double>(), 1e-12) << t;
  std::vector<double> kept = {1.0};
  EXPECT_EQ(crv::iirf::filtFilt(num, den, std::vector<double>(four.begin(), four.begin() + 3), kept), -1);
  EXPECT_EQ(kept, (std::vector<double>{1.0}));
}

// The index and sub-vector helpers of the zero-phase filter.
TEST(IirFilter, IndexAndReversalHelpers) {
  std::vector<int> idx = {7};
  crv::iirf::add_index_range(idx, 0, -1, 1);
  EXPECT_EQ(idx, (std::vector<int>{7}));
  crv::iirf::add_index_range(idx, 1, 3, 1);
  crv::iirf::add_index_range(idx, 2, 9, 3);
  crv::iirf::add_index_range(idx, 5, 5, 2);
  crv::iirf::add_index_const(idx, -4, 2);
  crv::iirf::add_index_const(idx, 8, 0);
  EXPECT_EQ(idx, (std::vector<int>{7, 1, 2, 3, 2, 5, 8, 5, -4, -4}));

  std::vector<double> v = {0.5, 1.5};
  crv::iirf::append_vector(v, {2.5, 3.5, 4.5});
  crv::iirf::append_vector(v, {});
  EXPECT_EQ(v, (std::vector<double>{0.5, 1.5, 2.5, 3.5, 4.5}));
  EXPECT_EQ(crv::iirf::subvector_reverse(v, 4, 2), (std::vector<double>{4.5, 3.5, 2.5}));
  EXPECT_EQ(crv::iirf::subvector_reverse(v, 0, 0), (std::vector<double>{0.5}));
  EXPECT_TRUE(crv::iirf::subvector_reverse(v, 2, 3).empty());
  EXPECT_THROW(crv::iirf::subvector_reverse(v, 1, 3), std::length_error);

  Eigen::Matrix3Xd m(3, 5);
  for (int c = 0; c < 5; ++c) m.col(c) = Eigen::Vector3d(c, 10 * c, -c);
  const Eigen::Matrix3Xd r = crv::iirf::subvector_reverse(m, 3, 1);
  ASSERT_EQ(r.cols(), 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(r.col(k), m.col(3 - k));
  EXPECT_EQ(crv::iirf::subvector_reverse(m, 1, 2).cols(), 0);
}

// The 3-row filter is, row by row, the one-row filter from the same state.
TEST(IirFilter, MatrixPassEqualsLfilterOnEachRow) {
  const std::vector<double> b0 = {0.2, 0.3, 0.1}, a0 = {2.0, -0.5, 0.25, 0.1};
  const std::vector<double> rows[3] = {IirNoise(80, 21), IirNoise(80, 22), IirNoise(80, 23)};
  Eigen::Matrix3Xd x(3, 80), zi(3, 2);
  zi << 0.4, -0.2, 0.0, 1.0, -1.5, 0.3;
  json requests = json::array();
  for (int r = 0; r < 3; ++r) {
    for (int t = 0; t < 80; ++t) x(r, t) = rows[r][t];
    // scipy's state is for the normalised coefficients, three values long.
    requests.push_back({{"kind", "lfilter"}, {"b", b0}, {"a", a0}, {"x", rows[r]},
                        {"zi", std::vector<double>{zi(r, 0), zi(r, 1), 0.0}}});
  }
  const json answers = IirOracle(requests);
  ASSERT_EQ(answers.size(), 3u);
  std::vector<double> b = b0, a = a0;
  Eigen::Matrix3Xd y;
  ASSERT_EQ(crv::iirf::filter(b, a, x, y, zi), 0);
  EXPECT_EQ(a, (std::vector<double>{1.0, -0.25, 0.125, 0.05}));
  EXPECT_EQ(b.size(), 4u);
  ASSERT_EQ(y.cols(), 80);
  for (int r = 0; r < 3; ++r) {
    for (int t = 0; t < 80; ++t) EXPECT_NEAR(y(r, t), answers[r]["y"][t].get<double>(), 1e-12) << r << " " << t;
  }
  std::vector<double> none;
  EXPECT_EQ(crv::iirf::filter(b, none, x, y, zi), -1);
}

// Windows and FIR designs: the Kaiser window as numpy's, the periodic
// Hann window as scipy's, the Kaiser design as firwin's, the Hann design's
// default set for the FIR gyro filter as the stabiliser expects it.
TEST(FirDesign, WindowsAndDesignsEqualScipysAndNumpys) {
  json requests = json::array();
  const int lengths[] = {5, 13, 16, 31};
  const double betas[] = {0.0, 2.5, 5.0, 8.6};
  for (const int n : lengths) {
    for (const double beta : betas) requests.push_back({{"kind", "kaiser"}, {"n", n}, {"beta", beta}});
    requests.push_back({{"kind", "hann"}, {"n", n}});
    requests.push_back({{"kind", "firwin_kaiser"}, {"n", n}, {"fc", 20.0}, {"fs", 300.0}, {"beta", 5.0}});
  }
  const json answers = IirOracle(requests);
  ASSERT_EQ(answers.size(), requests.size());
  size_t k = 0;
  for (const int n : lengths) {
    for (const double beta : betas) {
      crv::FirCoefs w = {1, 2, 3};
      crv::getKaiserWindowCoef(w, n, beta);
      IirExpectNear(w, answers[k++]["w"], 1e-9, "kaiser " + std::to_string(n) + " " + std::to_string(beta));
    }
    crv::FirCoefs w;
    crv::getHanningWindowCoef(w, n);
    IirExpectNear(w, answers[k++]["w"], 1e-15, "hann " + std::to_string(n));
    crv::FirCoefs h;
    crv::createFIRCoefsWithKaiserWindow(h, 20.0, 300.0, n, 5.0);
    IirExpectNear(h, answers[k++]["h"], 1e-9, "firwin kaiser " + std::to_string(n));
  }
  crv::FirCoefs h;
  crv::createFIRCoefs(h, 20, 300, 13);
  const double want[] = {0, 0.003320, 0.019584, 0.053612, 0.100669, 0.146991, 0.175824,
                         0.175824, 0.146991, 0.100669, 0.053612, 0.019584, 0.003320};
  ASSERT_EQ(h.size(), 13u);
  double sum = 0;
  for (int i = 0; i < 13; ++i) {
    EXPECT_NEAR(h[i], want[i], 5e-7) << i;
    sum += h[i];
  }
  EXPECT_NEAR(sum, 1.0, 1e-12);
  crv::createFIRCoefs(h, 20, 300, 2);
  EXPECT_EQ(h, (crv::FirCoefs{0.0, 1.0}));
  crv::createFIRCoefs(h, 20, 300, 1);
  EXPECT_EQ(h, (crv::FirCoefs{1.0}));
  crv::createFIRCoefs(h, 20, 300, 0);
  EXPECT_TRUE(h.empty());
  // Windows written over vectors that held other values: every tap is
  // rewritten, the Hann window's first tap 0 and a one-tap Kaiser window 1.
  crv::FirCoefs w = {7, 7, 7, 7};
  crv::getHanningWindowCoef(w, 4);
  ASSERT_EQ(w.size(), 4u);
  EXPECT_NEAR(w[0], 0.0, 1e-15);
  EXPECT_NEAR(w[1], 0.5, 1e-15);
  EXPECT_NEAR(w[2], 1.0, 1e-15);
  EXPECT_NEAR(w[3], 0.5, 1e-15);
  w = {5, 6};
  crv::getKaiserWindowCoef(w, 1, 5.0);
  EXPECT_EQ(w, (crv::FirCoefs{1.0}));
  // Kaiser windows of 5 and 3 taps worked by hand.
  crv::getKaiserWindowCoef(w, 5, 5.0);
  const double five[] = {0.036711, 0.552852, 1, 0.552852, 0.036711};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(w[i], five[i], 5e-7) << i;
  crv::getKaiserWindowCoef(w, 3, 10.0);
  EXPECT_NEAR(w[0], 0.000355, 5e-7);
  EXPECT_EQ(w[1], 1.0);
  EXPECT_NEAR(w[2], 0.000355, 5e-7);
  // A steep window shows where the Bessel series stops: 21 terms, k = 0 to
  // 20, summed by numpy (the full function gives 0.0193193 at the second
  // tap, one term fewer 0.0201176).
  crv::getKaiserWindowCoef(w, 5, 30.0);
  const double steep[] = {1.3077047416636515e-12, 0.0197035826947136, 1.0, 0.0197035826947136,
                          1.3077047416636515e-12};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(w[i], steep[i], 1e-12 * steep[i]) << i;
}

}  // namespace
