#include "filter/SimpleFilter.h"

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
  if (n == 1) {
    coefs[0] = 1.0;
    return;
  }
  const double wc = kFirTwoPi * fc / fs;
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) - centre;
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
    const double r = 2.0 * i / (n - 1) - 1.0;
    window[i] = FirBesselI0(beta * std::sqrt(1.0 - r * r)) / denominator;
  }
}

void getHanningWindowCoef(FirCoefs& window, int n) {
  window.resize(static_cast<size_t>(n));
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

}  // namespace crv
