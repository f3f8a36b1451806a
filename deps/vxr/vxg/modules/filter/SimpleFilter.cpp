/*
 * Designs windowed-sinc low-pass taps, runs them over a stream of gyro samples, and averages
 * accelerations in the frame of a centre sample. A design fills a window first, then multiplies it
 * by a sinc centred on the window's peak and scales the sum to one. The streaming filter keeps its
 * taps, their count and the recent samples together, and a redesign replaces all three. The
 * averages share one routine that chains step rotations outwards from the centre; its callers
 * differ in whether the steps come from gyro rates or are given.
 */
#include "filter/SimpleFilter.h"

#include <algorithm>
#include <stdexcept>

#include <cmath>
#include <cstddef>

namespace crv {
namespace {

constexpr double kFirTwoPi = 6.283185307179586;
constexpr double kFirPi = 3.14159265358979323846;

// The zeroth-order modified Bessel function by its power series, 21 terms.
double FirBesselI0(double x) {
  double sum = 0.0, power = 1.0, factorial = 1.0;
  for (int k = 0; k <= 20; ++k) {
    if (k > 0) {
      power *= x / 2.0;
      factorial *= k;
    }
    // power / factorial is (x/2)^k / k!, and the series sums its square: x = 2 starts 1 + 1 +
    // 0.25.
    const double term = power / factorial;
    sum += term * term;
  }
  return sum;
}

// The windowed sinc over `window`, centred on `centre`, normalised to a
// unit sum. A single tap carries the whole gain.
void FirWindowedSinc(FirCoefs& coefs, const FirCoefs& window, double fc, double fs, double centre) {
  const size_t n = window.size();
  coefs.resize(n);
  // A one-tap Hann window is 0, so normalising it would divide 0 by 0.
  if (n == 1) {
    coefs[0] = 1.0;
    return;
  }
  const double wc = kFirTwoPi * fc / fs;
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) - centre;
    // At t = 0 the quotient sin(wc t) / (pi t) is 0 / 0, so its limit wc / pi is used.
    coefs[i] = t == 0.0 ? window[i] * wc / kFirPi : window[i] * std::sin(wc * t) / (kFirPi * t);
    sum += coefs[i];
  }
  for (double& c : coefs) c /= sum;
}

}  // namespace

void getKaiserWindowCoef(FirCoefs& window, int n, double beta) {
  window.resize(static_cast<size_t>(n));
  // One tap: the window's centre.
  if (n == 1) {
    window[0] = 1.0;
    return;
  }
  const double denominator = FirBesselI0(beta);
  for (int i = 0; i < n; ++i) {
    // r runs evenly from -1 to 1, as -1, -0.5, 0, 0.5, 1 for n = 5. The centre is therefore 1 and
    // the ends are 1 / I0(beta).
    const double r = 2.0 * i / (n - 1) - 1.0;
    window[i] = FirBesselI0(beta * std::sqrt(1.0 - r * r)) / denominator;
  }
}

void getHanningWindowCoef(FirCoefs& window, int n) {
  window.resize(static_cast<size_t>(n));
  // Dividing by n rather than n - 1 puts the peak at n / 2: four taps are 0, 0.5, 1, 0.5.
  // createFIRCoefs centres its sinc there for that reason.
  for (int i = 0; i < n; ++i) window[i] = 0.5 * (1.0 - std::cos(kFirTwoPi * i / n));
}

void createFIRCoefs(FirCoefs& coefs, double fc, double fs, int n) {
  FirCoefs window;
  getHanningWindowCoef(window, n);
  FirWindowedSinc(coefs, window, fc, fs, n / 2.0);
}

void createFIRCoefsWithKaiserWindow(FirCoefs& coefs, double fc, double fs, int n, double beta) {
  FirCoefs window;
  getKaiserWindowCoef(window, n, beta);
  FirWindowedSinc(coefs, window, fc, fs, (n - 1) / 2.0);
}

GyroFilterFIR::GyroFilterFIR() { createFIRCoefs(coefficients, 20.0, 300.0, 13); }

void GyroFilterFIR::redesign(double sampleRate, double cutoff, int taps) {
  // A negative count would become a huge size_t in the resize, so it is taken as 0, which makes
  // filter pass samples through.
  const int n = std::max(taps, 0);
  createFIRCoefs(coefficients, cutoff, sampleRate, n);
  coefficients.resize(static_cast<size_t>(n));
  length = static_cast<uint32_t>(n);
  window.clear();
}

Stabilizer::GyroData GyroFilterFIR::filter(const Stabilizer::GyroData& sample) {
  // length and coefficients are public and can differ, so the smaller one bounds the window and
  // the tap index.
  const size_t N = std::min<size_t>(length, coefficients.size());
  if (N == 0) return sample;
  while (window.size() >= N) window.pop_front();
  window.push_back(sample);
  const size_t s = window.size();
  Stabilizer::GyroData out;
  out.acc.setZero();
  out.gyro.setZero();
  out.mag.setZero();
  size_t k = 0;
  const Stabilizer::GyroData* middle = &window.front();
  for (const Stabilizer::GyroData& w : window) {
    // The newest sample gets tap N - 1 even while the window fills: with N = 13 and three samples,
    // taps 10, 11 and 12 are used.
    const double h = coefficients[N - s + k];
    out.acc += h * w.acc;
    out.gyro += h * w.gyro;
    out.mag += h * w.mag;
    if (k == s / 2) middle = &w;
    ++k;
  }
  out.timestamp = middle->timestamp;
  return out;
}

namespace {

// Takes a rotation vector, whose length is the angle in radians. v must not be zero, as its length
// divides it.
Eigen::Quaterniond stepQuaternion(const Eigen::Vector3d& v) {
  const double a = v.norm();
  return Eigen::Quaterniond(Eigen::AngleAxisd(a, v / a));
}

// Q[e - k] turns sample c - k into the centre's frame, while Q[e + k] turns the centre into the
// frame of sample c + k and is therefore conjugated. step gets the gap's place in the window and
// the index of its earlier sample: for e = 2 and c = 5, k = 1 asks for gaps 1 and 2, at samples 4
// and 5. The samples from c - e to c + e must exist.
template <typename Samples, typename Step>
void averageInCentreFrame(const Samples& samples, long long e, long long c, Step step, Eigen::Vector3d& out) {
  std::vector<Eigen::Quaterniond, Eigen::aligned_allocator<Eigen::Quaterniond>> Q(
      static_cast<size_t>(2 * e + 1), Eigen::Quaterniond::Identity());
  out = samples[static_cast<size_t>(c)].acc;
  for (long long k = 1; k <= e; ++k) {
    Q[e - k] = step(e - k, c - k, /*backward=*/true, Q[e - k + 1]);
    Q[e + k] = step(e + k - 1, c + k - 1, /*backward=*/false, Q[e + k - 1]);
    out += Q[e - k] * samples[static_cast<size_t>(c - k)].acc;
    out += Q[e + k].conjugate() * samples[static_cast<size_t>(c + k)].acc;
  }
  out /= static_cast<double>(2 * e + 1);
}

}  // namespace

bool accelFilter(const GyroSamples& samples, Eigen::Vector3d& out, int b, unsigned c) {
  const long long n = static_cast<long long>(samples.size());
  const long long centre = c;
  // The window shrinks equally on both sides to stay centred: 10 samples with b = 4 and c = 1 give
  // e = 1. A centre past the end makes e negative.
  const long long e = std::min({static_cast<long long>(b), centre, n - 1 - centre});
  if (e < 1) {
    if (centre < n) {
      out = samples[c].acc;
      return true;
    }
    return false;
  }
  averageInCentreFrame(samples, e, centre,
                       [&](long long, long long j, bool backward, const Eigen::Quaterniond& prev) {
                         const size_t i = static_cast<size_t>(j);
                         const Eigen::Vector3d v =
                             -samples[i].gyro * (samples[i + 1].timestamp - samples[i].timestamp);
                         // Without rotation there is no axis to normalise, so the neighbour's
                         // rotation is carried on; a NaN rate also ends here.
                         if (!(v.norm() > 0.0)) return prev;
                         // A step turns a sample's frame into the next one's. Going backwards it
                         // applies before prev, going forwards after it, and swapping the factors
                         // would break the chain.
                         return backward ? Eigen::Quaterniond(prev * stepQuaternion(v))
                                         : Eigen::Quaterniond(stepQuaternion(v) * prev);
                       },
                       out);
  return true;
}

void AccelerateOrientFilter(const GyroSamples& samples, AccelList& outputs, int b) {
  outputs.resize(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) accelFilter(samples, outputs[i], b, static_cast<unsigned>(i));
}

bool AccelerateOrientFilter(const GyroSampleQueue& samples, const StepRotationQueue& steps, Eigen::Vector3d& out) {
  if (samples.empty()) throw std::length_error("AccelerateOrientFilter: no samples");
  // An even count leaves the last sample out: six samples give e = 2, use samples 0 to 4 and need
  // four steps.
  const long long e = (static_cast<long long>(samples.size()) - 1) / 2;
  if (static_cast<long long>(steps.size()) < 2 * e) throw std::length_error("AccelerateOrientFilter: too few steps");
  averageInCentreFrame(samples, e, e,
                       [&](long long d, long long, bool backward, const Eigen::Quaterniond& prev) {
                         const Eigen::Quaterniond& q = steps[static_cast<size_t>(d)];
                         return backward ? Eigen::Quaterniond(prev * q) : Eigen::Quaterniond(q * prev);
                       },
                       out);
  return true;
}

void GyroDataFIRFilter(GyroSamples& samples, int b) {
  // The means go to a separate list because neighbouring windows still need the unfiltered
  // accelerations.
  AccelList averaged;
  AccelerateOrientFilter(samples, averaged, b);
  for (size_t i = 0; i < samples.size(); ++i) samples[i].acc = averaged[i];
}

}  // namespace crv
