/*
 * Designs Butterworth filters and runs difference equations over whole signals or one sample at a
 * time. A design is put together from three separate results: the dcof functions expand pole
 * factors into a denominator, the ccof functions give the unscaled numerator, and the sf functions
 * give its gain. getButterCoeff joins them for low- and high-pass. filtFilt solves for a settled
 * starting state, pads the signal and calls filter twice, the second time on the reversed output.
 * The calloc and vector forms share the same helpers, whose expansions add into zero-filled
 * storage. IIRFilter keeps its own histories and needs its coefficients before samples or starting
 * values.
 */
#include "filter/IIRFilter.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "llog/llog.h"

namespace crv {
namespace iirf {
namespace {

constexpr double kIirPi = 3.14159265358979323846;

// Coefficient checks of the batch filter: 0, or its refusal code.
int IirCheckDenominator(const std::vector<double>& a) {
  if (a.empty()) return -1;
  bool all_zero = true;
  for (const double v : a) {
    if (!(v == 0.0)) all_zero = false;  // a NaN counts as non-zero
  }
  // Tested before the leading coefficient, because an all-zero list also has a_0 = 0 and would
  // otherwise come back as -3.
  if (all_zero) return -2;
  if (a[0] == 0.0) return -3;
  return 0;
}

// Normalises by a_0 and extends both to the working length n.
size_t IirPrepareCoefficients(std::vector<double>& b, std::vector<double>& a) {
  if (a[0] != 1.0) {
    // Copied first, because the loop turns a[0] itself into 1 and the later divisions would then
    // change nothing. With b = {2} and a = {2, 1} the result is b = {1, 0}, a = {1, 0.5} and n =
    // 2.
    const double a0 = a[0];
    for (double& v : a) v /= a0;
    for (double& v : b) v /= a0;
  }
  const size_t n = std::max(a.size(), b.size());
  b.resize(n, 0.0);
  a.resize(n, 0.0);
  return n;
}

// The steady state of the filter for a constant input of 1: the state the
// zero-phase passes start from, scaled by their first sample.
Eigen::VectorXd IirUnitInitialState(const std::vector<double>& b, const std::vector<double>& a, int n) {
  std::vector<int> rows, cols;
  std::vector<double> vals;
  // The matrix is listed as row, column and value in three runs: the first column, the diagonal
  // from (1, 1) on, then the entries just above the diagonal. The runs must keep the same order in
  // rows, cols and vals. For n = 2 only the element (0, 0) exists.
  add_index_range(rows, 0, n - 2, 1);
  if (n > 2) {
    add_index_range(rows, 1, n - 2, 1);
    add_index_range(rows, 0, n - 3, 1);
  }
  add_index_const(cols, 0, static_cast<size_t>(n - 1));
  if (n > 2) {
    add_index_range(cols, 1, n - 2, 1);
    add_index_range(cols, 1, n - 2, 1);
  }
  // A state that no longer changes under input 1 satisfies z_j = b_(j+1) - a_(j+1) (b_0 + z_0) +
  // z_(j+1), with a_0 taken as 1. Moving the unknowns to the left puts 1 + a_1, a_2 and so on into
  // the first column and leaves b_(j+1) - b_0 a_(j+1) on the right.
  vals.push_back(1.0 + a[1]);
  for (int k = 2; k <= n - 1; ++k) vals.push_back(a[k]);
  if (n > 2) {
    for (int k = 0; k < n - 2; ++k) vals.push_back(1.0);
    for (int k = 0; k < n - 2; ++k) vals.push_back(-1.0);
  }
  const int size_r = *std::max_element(rows.begin(), rows.end()) + 1;
  const int size_c = *std::max_element(cols.begin(), cols.end()) + 1;
  Eigen::MatrixXd s = Eigen::MatrixXd::Zero(size_r, size_c);
  for (size_t k = 0; k < vals.size(); ++k) s(rows[k], cols[k]) = vals[k];
  Eigen::VectorXd r(n - 1);
  for (int k = 0; k < n - 1; ++k) r(k) = b[k + 1] - b[0] * a[k + 1];
  // For b = {0.5, 0.5} and a = {1, 0} this gives z = 0.5, and the first output 0.5 + 0.5 = 1 is
  // already settled. The determinant is the sum of a, so coefficients that add up to 0 have no
  // such state.
  return s.inverse() * r;
}

// Complex helpers over interleaved storage: value k at [2k], [2k + 1].
inline void IirAddProduct(double* out, int j, const double* x, int xi, const double* y, int yi) {
  // A complex multiply-and-add whose indices count complex values, not doubles. The real part is
  // stored before the imaginary part is computed, so the target element must not also be one of
  // the factors.
  out[2 * j] += x[2 * xi] * y[2 * yi] - x[2 * xi + 1] * y[2 * yi + 1];
  out[2 * j + 1] += x[2 * xi] * y[2 * yi + 1] + x[2 * xi + 1] * y[2 * yi];
}

// Multiplies out the factors (z + p_i), leaving the leading 1 unstored. The inner loop runs
// downwards so that a[j - 1] still belongs to the previous product. For p = 2, 3 the values go
// from {2} to {5, 6}, that is z^2 + 5z + 6. The storage must start at zero.
void IirBinomial(int n, const double* p, double* a) {
  for (int i = 0; i < n; ++i) {
    for (int j = i; j > 0; --j) IirAddProduct(a, j, p, i, a, j - 1);
    a[0] += p[2 * i];
    a[1] += p[2 * i + 1];
  }
}

// Multiplies out the factors (z^2 + b_i z + c_i) into 2n complex values, again without the leading
// 1; n must be at least 1. For (z^2 + z + 2)(z^2 + 3z + 4) the result is 4, 9, 10, 8.
void IirTrinomial(int n, const double* b, const double* c, double* a) {
  a[0] = b[0];
  a[1] = b[1];
  a[2] = c[0];
  a[3] = c[1];
  for (int i = 1; i < n; ++i) {
    // Highest power first: each value needs its two lower neighbours as they were before this
    // factor. The top one has only the constant term to take in, as nothing was stored above it
    // yet.
    IirAddProduct(a, 2 * i + 1, c, i, a, 2 * i - 1);
    for (int j = 2 * i; j > 1; --j) {
      IirAddProduct(a, j, b, i, a, j - 1);
      IirAddProduct(a, j, c, i, a, j - 2);
    }
    IirAddProduct(a, 1, b, i, a, 0);
    // Doubles 2 and 3 are complex value 1. Here and in the next lines the factor meets the
    // unstored leading 1, so b_i and c_i are added unmultiplied. Value 0 changes last because
    // value 1 has just read it.
    a[2] += c[2 * i];
    a[3] += c[2 * i + 1];
    a[0] += b[2 * i];
    a[1] += b[2 * i + 1];
  }
}

// The real coefficients of an expanded product: a_0 = 1 in front, then the
// real parts of the complex values, `count` of them.
void IirCompact(double* d, int count) {
  // Moves the first coefficient out of the way before 1 takes its place. The value for k = 2
  // already sits at d[2], so the loop starts at 3; it reads ahead of where it writes, which makes
  // the packing possible in place.
  d[1] = d[0];
  d[0] = 1.0;
  for (int k = 3; k <= count; ++k) d[k] = d[2 * k - 2];
}

// The n low-pass pole factors, interleaved.
void IirLowPassPoles(int n, double fcf, double* p) {
  const double theta = kIirPi * fcf;
  const double st = std::sin(theta), ct = std::cos(theta);
  for (int k = 0; k < n; ++k) {
    const double parg = kIirPi * (2 * k + 1) / (2 * n);
    const double d = 1.0 + st * std::sin(parg);
    // Stores the pole with its sign reversed, as IirBinomial expects. Angles k and n - 1 - k give
    // conjugate values, so the imaginary parts cancel in the product and IirCompact can drop them.
    p[2 * k] = -ct / d;
    p[2 * k + 1] = -st * std::cos(parg) / d;
  }
}

// The band factors: t (linear terms) and r (constant terms); `sign` +1 for
// band-pass, -1 for band-stop.
void IirBandFactors(int n, double f1f, double f2f, double sign, double* t, double* r) {
  const double cp = std::cos(kIirPi * (f1f + f2f) / 2.0);
  const double theta = kIirPi * (f2f - f1f) / 2.0;
  const double st = std::sin(theta), ct = std::cos(theta);
  const double s2t = 2.0 * st * ct, c2t = 2.0 * ct * ct - 1.0;
  for (int k = 0; k < n; ++k) {
    const double parg = kIirPi * (2 * k + 1) / (2 * n);
    const double sparg = std::sin(parg), cparg = std::cos(parg);
    const double d = 1.0 + s2t * sparg;
    r[2 * k] = c2t / d;
    // A negative sign swaps every factor with its conjugate. Since the factors already come in
    // conjugate pairs, or are real at the middle angle of an odd order, the expanded real
    // coefficients agree for both signs up to rounding.
    r[2 * k + 1] = sign * s2t * cparg / d;
    t[2 * k] = -2.0 * cp * (ct + st * sparg) / d;
    t[2 * k + 1] = -sign * 2.0 * cp * st * cparg / d;
  }
}

// Needs 4n zeroed doubles in d, the room for 2n complex values during the expansion. Only the
// first 2n + 1 entries are coefficients afterwards; the rest are leftovers.
void IirBandDenominator(int n, double f1f, double f2f, double sign, double* d) {
  std::vector<double> t(2 * n), r(2 * n);
  IirBandFactors(n, f1f, f2f, sign, t.data(), r.data());
  IirTrinomial(n, t.data(), r.data(), d);
  IirCompact(d, 2 * n);
}

// Fills one row of Pascal's triangle from both ends, n + 1 values, for n of at least 1. For n = 4
// it sets 1, 4, then 3 * 4 / 2 = 6, then mirrors the rest.
void IirBinomialCoefficients(int n, int* c) {
  c[0] = 1;
  c[1] = n;
  for (int i = 2; i <= n / 2; ++i) {
    // Multiplying before dividing keeps the integer division exact. This product is what limits
    // the order: for n = 30 and i = 15 it is 16 * 145422675, above the int range, although the
    // coefficient itself would fit.
    c[i] = (n - i + 1) * c[i - 1] / i;
    c[n - i] = c[i];
  }
  c[n - 1] = n;
  c[n] = 1;
}

void IirHighPassCoefficients(int n, int* c) {
  IirBinomialCoefficients(n, c);
  // Expands (1 - z^-1)^n, whose odd powers are negative: 1, -2, 1 for n = 2.
  for (int i = 1; i <= n; i += 2) c[i] = -c[i];
}

void IirBandPassCoefficients(int n, int* c) {
  std::vector<int> hp(n + 1);
  IirHighPassCoefficients(n, hp.data());
  // Expands (1 - z^-2)^n by spreading the high-pass values over the even powers. For n = 2 the
  // five values are 1, 0, -2, 0, 1.
  for (int i = 0; i <= n; ++i) {
    c[2 * i] = hp[i];
    if (i < n) c[2 * i + 1] = 0;
  }
}

void IirBandStopCoefficients(int n, double f1f, double f2f, double* c) {
  const double alpha = -2.0 * std::cos(kIirPi * (f1f + f2f) / 2.0) / std::cos(kIirPi * (f2f - f1f) / 2.0);
  c[0] = 1.0;
  c[1] = alpha;
  c[2] = 1.0;
  // Each round multiplies by (1 + alpha z^-1 + z^-2) in place, from the highest power down so that
  // the values read are still the old ones. c must come in zeroed. With n = 2 and edges 0.25 and
  // 0.75, alpha is 0 up to rounding and the result is 1, 0, 2, 0, 1.
  for (int i = 1; i < n; ++i) {
    c[2 * i + 2] += c[2 * i];
    for (int j = 2 * i; j > 1; --j) c[j + 1] += alpha * c[j] + c[j - 1];
    c[2] += alpha * c[1] + 1.0;
    c[1] += alpha;
  }
}

// The product over the first n/2 pole angles of the low- and high-pass
// scaling factors, with the odd order's extra factor.
double IirScaleProduct(int n, double omega) {
  const double fomega = std::sin(omega);
  const double parg0 = kIirPi / (2 * n);
  double s = 1.0;
  for (int k = 0; k < n / 2; ++k) s *= 1.0 + fomega * std::sin((2 * k + 1) * parg0);
  // The middle angle of an odd order has no partner and contributes the square root of 1 +
  // sin(omega), which equals this sum of half-angle sine and cosine.
  if (n % 2) s *= std::sin(omega / 2.0) + std::cos(omega / 2.0);
  return s;
}

double IirBandScale(int n, double cot_or_tan) {
  double sr = 1.0, si = 0.0;
  for (int k = 0; k < n; ++k) {
    const double parg = kIirPi * (2 * k + 1) / (2 * n);
    const double sk = cot_or_tan + std::sin(parg), ck = std::cos(parg);
    // Multiplies sr + i si by sk - i ck with three multiplications instead of four. The imaginary
    // part cancels over the full set of angles, so only sr is used at the end.
    const double a = (sr + si) * (sk - ck), b = sr * sk, c = -si * ck;
    sr = b - c;
    si = a - b - c;
  }
  return 1.0 / sr;
}

template <typename T>
T* IirCalloc(size_t count) {
  // The zero fill matters, since the expansions add into this storage. The matching release is
  // std::free, not delete.
  return static_cast<T*>(std::calloc(count, sizeof(T)));
}

// A design the formulas cover: order 1 to 29 (the integer binomial
// coefficients overflow beyond), cut-off strictly inside (0, Nyquist).
bool IirDesignable(int order, double fcf) {
  if (order < 1 || order > 29) {
    LLOGE << "Butterworth design: order " << order << " outside 1 to 29";
    return false;
  }
  // Written as a negated range so that a NaN, as from fc = 0 and fs = 0, is refused too.
  if (!(fcf > 0.0 && fcf < 1.0)) {
    LLOGE << "Butterworth design: cut-off " << fcf << " of the Nyquist frequency, not between 0 and 1";
    return false;
  }
  return true;
}

// A low- or high-pass request the design covers; another pass type is
// refused silently, as the callers expect.
bool IirButterRequestOk(int order, double fcf, Stabilizer::FILTERPASSTYPE type) {
  if (type != Stabilizer::LOWPASS && type != Stabilizer::HIGHPASS) return false;
  return IirDesignable(order, fcf);
}

}  // namespace

// Computes each output from b_0 x[i] plus the first state value, with the states rebuilt from past
// samples. Old inputs are read after newer outputs are stored, so x and y must be separate
// objects.
int filter(std::vector<double>& b, std::vector<double>& a, const std::vector<double>& x, std::vector<double>& y,
           std::vector<double>& zi) {
  const int refused = IirCheckDenominator(a);
  if (refused != 0) return refused;
  const size_t n = IirPrepareCoefficients(b, a);
  // One slot more than the n - 1 states, so that zi[j] can be read for j = n - 1. Given n - 1
  // values, that slot is 0 and stays 0.
  zi.resize(n, 0.0);
  const size_t len = x.size();
  y.resize(len);
  for (size_t i = 0; i < len; ++i) {
    // Runs downwards so that each sum takes in the one just rebuilt above it. At sample i the
    // states with j > i still hold the caller's starting values, which is how these enter the
    // first n - 1 outputs.
    for (size_t j = n - 1; j >= 1; --j) {
      if (i >= j) zi[j - 1] = b[j] * x[i - j] - a[j] * y[i - j] + zi[j];
    }
    y[i] = b[0] * x[i] + zi[0];
  }
  zi.resize(n - 1);
  return 0;
}

int filter(std::vector<double>& b, std::vector<double>& a, const Eigen::Matrix3Xd& x, Eigen::Matrix3Xd& y,
           const Eigen::Matrix3Xd& zi) {
  const int refused = IirCheckDenominator(a);
  if (refused != 0) return refused;
  const Eigen::Index n = static_cast<Eigen::Index>(IirPrepareCoefficients(b, a));
  Eigen::Matrix3Xd z = Eigen::Matrix3Xd::Zero(3, n);
  // Works on a copy, so the caller's state is not changed. Missing columns count as zero and
  // columns beyond n are ignored.
  const Eigen::Index given = std::min<Eigen::Index>(zi.cols(), n);
  z.leftCols(given) = zi.leftCols(given);
  const Eigen::Index len = x.cols();
  y.resize(3, len);
  for (Eigen::Index i = 0; i < len; ++i) {
    for (Eigen::Index j = n - 1; j >= 1; --j) {
      if (i >= j) z.col(j - 1) = z.col(j) + b[j] * x.col(i - j) - a[j] * y.col(i - j);
    }
    y.col(i) = z.col(0) + b[0] * x.col(i);
  }
  return 0;
}

// The refusal for short signals also protects the padding, which reads x[nfact]. With three
// coefficients nfact is 6, so at least 7 samples are needed. y is assigned only after both passes
// succeed.
int filtFilt(const std::vector<double>& b, const std::vector<double>& a, const std::vector<double>& x,
             std::vector<double>& y) {
  std::vector<double> bb = b, aa = a;
  const int n = std::max(static_cast<int>(aa.size()), static_cast<int>(bb.size()));
  const int nfact = 3 * (n - 1);
  const int len = static_cast<int>(x.size());
  // With a single coefficient there is no initial state to solve for.
  if (n < 2 || len <= nfact) return -1;
  bb.resize(n, 0.0);
  aa.resize(n, 0.0);
  const Eigen::VectorXd zz = IirUnitInitialState(bb, aa, n);

  std::vector<double> s1;
  s1.reserve(len + 2 * nfact);
  // Reflects the signal through its end points, which continues its level and slope. With two
  // coefficients, 5, 6, 7, 8 gets 2, 3, 4 in front and 9, 10, 11 behind.
  for (int k = nfact; k >= 1; --k) s1.push_back(2.0 * x[0] - x[k]);
  append_vector(s1, x);
  for (int k = 1; k <= nfact; ++k) s1.push_back(2.0 * x[len - 1] - x[len - 1 - k]);

  std::vector<double> s2, zi(n - 1);
  // Starts the filter as if the first padded sample had been its input forever, which avoids a
  // jump at the start.
  for (int k = 0; k < n - 1; ++k) zi[k] = zz(k) * s1[0];
  if (filter(bb, aa, s1, s2, zi) != 0) return -2;
  // Running the second pass backwards in time cancels the delay of the first. Its starting state
  // must come from the new first sample, since filter has overwritten zi.
  std::reverse(s2.begin(), s2.end());
  zi.assign(n - 1, 0.0);
  for (int k = 0; k < n - 1; ++k) zi[k] = zz(k) * s2[0];
  if (filter(bb, aa, s2, s1, zi) != 0) return -3;
  // Cuts the padding off and turns the result back into forward time in one step. The padding is
  // equally long at both ends, so the same indices fit the reversed signal.
  y = subvector_reverse(s1, nfact + len - 1, nfact);
  return 0;
}

int filtFilt(const std::vector<double>& b, const std::vector<double>& a, const Eigen::Matrix3Xd& x,
             Eigen::Matrix3Xd& y) {
  std::vector<double> bb = b, aa = a;
  const int n = std::max(static_cast<int>(aa.size()), static_cast<int>(bb.size()));
  const int nfact = 3 * (n - 1);
  const int len = static_cast<int>(x.cols());
  if (n < 2 || len <= nfact) return -1;
  bb.resize(n, 0.0);
  aa.resize(n, 0.0);
  const Eigen::VectorXd zz = IirUnitInitialState(bb, aa, n);

  Eigen::Matrix3Xd s1(3, len + 2 * nfact);
  for (int k = 0; k < nfact; ++k) s1.col(k) = 2.0 * x.col(0) - x.col(nfact - k);
  s1.middleCols(nfact, len) = x;
  for (int k = 1; k <= nfact; ++k) s1.col(nfact + len - 1 + k) = 2.0 * x.col(len - 1) - x.col(len - 1 - k);

  Eigen::Matrix3Xd s2, zi(3, n - 1);
  for (int k = 0; k < n - 1; ++k) zi.col(k) = s1.col(0) * zz(k);
  if (filter(bb, aa, s1, s2, zi) != 0) return -2;
  // The helper returns a new matrix, so reading and replacing s2 in one statement does not mix old
  // and new columns.
  s2 = subvector_reverse(s2, static_cast<int>(s2.cols()) - 1, 0);
  for (int k = 0; k < n - 1; ++k) zi.col(k) = s2.col(0) * zz(k);
  if (filter(bb, aa, s2, s1, zi) != 0) return -3;
  Eigen::Matrix3Xd result = subvector_reverse(s1, nfact + len - 1, nfact);
  y = std::move(result);
  return 0;
}

void add_index_range(std::vector<int>& indices, int first, int last, int step) {
  if (step <= 0) return;  // would never reach `last`
  // `last` is included, and first > last adds nothing. The wide counter keeps the final step from
  // overflowing when `last` is close to the int maximum.
  for (long long v = first; v <= last; v += step) indices.push_back(static_cast<int>(v));
}

void add_index_const(std::vector<int>& indices, int value, size_t count) { indices.insert(indices.end(), count, value); }

// v and w must be different vectors, because insert may not take its range from the vector it
// grows.
void append_vector(std::vector<double>& v, const std::vector<double>& w) { v.insert(v.end(), w.begin(), w.end()); }

// Both bounds are included: {10, 11, 12, 13} with last = 2 and first = 1 gives {12, 11}. `last`
// may be no lower than first - 1, which gives an empty result.
std::vector<double> subvector_reverse(const std::vector<double>& v, int last, int first) {
  std::vector<double> out(static_cast<size_t>(last - first + 1));
  for (int i = last, k = 0; i >= first; --i, ++k) out[k] = v[i];
  return out;
}

Eigen::Matrix3Xd subvector_reverse(const Eigen::Matrix3Xd& m, int last, int first) {
  Eigen::Matrix3Xd out(3, std::max(0, last - first + 1));
  for (int i = last, k = 0; i >= first; --i, ++k) out.col(k) = m.col(i);
  return out;
}

IIRFilter::IIRFilter() = default;
IIRFilter::~IIRFilter() = default;

void IIRFilter::setCoeffs(const Eigen::VectorXd& feedback, const Eigen::VectorXd& feedforward) {
  feedforward_ = feedforward;
  feedback_ = feedback;
  // Filter returns true only above this count. With three feedforward and two feedback values it
  // is 6, so the seventh call is the first to return true.
  warmup_ = feedforward_.size() + feedback_.size() + 1;
  Reset();
}

void IIRFilter::Reset() {
  count_ = 0;
  inputs_.assign(static_cast<size_t>(feedforward_.size()), Eigen::Vector3d::Zero());
  outputs_.assign(static_cast<size_t>(feedback_.size()), Eigen::Vector3d::Zero());
}

// Takes its lengths from the coefficients, so it has to follow setCoeffs, whose Reset would also
// wipe these values.
void IIRFilter::setInit(const Eigen::Vector3d& x0, const Eigen::Vector3d& y0) {
  inputs_.assign(static_cast<size_t>(feedforward_.size()), x0);
  outputs_.assign(static_cast<size_t>(feedback_.size()), y0);
}

bool IIRFilter::Filter(const Eigen::Vector3d& input, Eigen::Vector3d& output) {
  // Without coefficients there is no history to run: nothing comes out.
  if (inputs_.empty()) {
    output.setZero();
    return false;
  }
  // One out, one in: the length stays equal to the number of feedforward coefficients, which the
  // loop below relies on. The input is copied here, before output is written.
  inputs_.pop_back();
  inputs_.push_front(input);
  Eigen::Vector3d out = Eigen::Vector3d::Zero();
  for (Eigen::Index i = 0; i < feedforward_.size(); ++i) out += feedforward_(i) * inputs_[i];
  // outputs_[0] is still the previous output here, so feedback_(0) acts as a_1. The new output may
  // enter the history only after this sum.
  for (Eigen::Index i = 0; i < feedback_.size(); ++i) out -= feedback_(i) * outputs_[i];
  output = out;
  ++count_;
  if (!outputs_.empty()) {
    outputs_.pop_back();
    outputs_.push_front(out);
  }
  return count_ > warmup_;
}

// Returns n interleaved complex values without the leading 1. p holds 2n doubles in the same
// layout.
double* binomial_mult(int n, const double* p) {
  double* a = IirCalloc<double>(2 * static_cast<size_t>(n));
  if (a != nullptr) IirBinomial(n, p, a);
  return a;
}

AlignedDoubles binomial_mult(int n, const AlignedDoubles& p) {
  AlignedDoubles a(2 * static_cast<size_t>(n), 0.0);
  IirBinomial(n, p.data(), a.data());
  return a;
}

// b and c hold n complex values each; the result holds 2n, hence 4n doubles.
double* trinomial_mult(int n, const double* b, const double* c) {
  double* a = IirCalloc<double>(4 * static_cast<size_t>(n));
  if (a != nullptr) IirTrinomial(n, b, c, a);
  return a;
}

AlignedDoubles trinomial_mult(int n, const AlignedDoubles& b, const AlignedDoubles& c) {
  AlignedDoubles a(4 * static_cast<size_t>(n), 0.0);
  IirTrinomial(n, b.data(), c.data(), a.data());
  return a;
}

// Room for the complex expansion is 2n doubles, of which the first n + 1 are the coefficients a_0
// to a_n on return.
double* dcof_bwlp(int n, double fcf) {
  double* p = IirCalloc<double>(2 * static_cast<size_t>(n));
  if (p == nullptr) return nullptr;
  IirLowPassPoles(n, fcf, p);
  double* d = binomial_mult(n, p);
  std::free(p);
  if (d != nullptr) IirCompact(d, n);
  return d;
}

// The vector keeps its working size of 2n, so its size is not the number of coefficients; read
// only the first n + 1.
AlignedDoubles dcof_bwlp2(int n, double fcf) {
  AlignedDoubles p(2 * static_cast<size_t>(n), 0.0);
  IirLowPassPoles(n, fcf, p.data());
  AlignedDoubles d = binomial_mult(n, p);
  IirCompact(d.data(), n);
  return d;
}

// A high-pass Butterworth filter has the low-pass filter's poles.
double* dcof_bwhp(int n, double fcf) { return dcof_bwlp(n, fcf); }
AlignedDoubles dcof_bwhp2(int n, double fcf) { return dcof_bwlp2(n, fcf); }

double* dcof_bwbp(int n, double f1f, double f2f) {
  double* d = IirCalloc<double>(4 * static_cast<size_t>(n));
  if (d != nullptr) IirBandDenominator(n, f1f, f2f, 1.0, d);
  return d;
}

// As with the low-pass form, the size of 4n is working room and only the first 2n + 1 values are
// coefficients.
AlignedDoubles dcof_bwbp2(int n, double f1f, double f2f) {
  AlignedDoubles d(4 * static_cast<size_t>(n), 0.0);
  IirBandDenominator(n, f1f, f2f, 1.0, d.data());
  return d;
}

double* dcof_bwbs(int n, double f1f, double f2f) {
  double* d = IirCalloc<double>(4 * static_cast<size_t>(n));
  if (d != nullptr) IirBandDenominator(n, f1f, f2f, -1.0, d);
  return d;
}

AlignedDoubles dcof_bwbs2(int n, double f1f, double f2f) {
  AlignedDoubles d(4 * static_cast<size_t>(n), 0.0);
  IirBandDenominator(n, f1f, f2f, -1.0, d.data());
  return d;
}

int* ccof_bwlp(int n) {
  int* c = IirCalloc<int>(static_cast<size_t>(n) + 1);
  if (c != nullptr) IirBinomialCoefficients(n, c);
  return c;
}

AlignedInts ccof_bwlp2(int n) {
  AlignedInts c(static_cast<size_t>(n) + 1, 0);
  IirBinomialCoefficients(n, c.data());
  return c;
}

int* ccof_bwhp(int n) {
  int* c = IirCalloc<int>(static_cast<size_t>(n) + 1);
  if (c != nullptr) IirHighPassCoefficients(n, c);
  return c;
}

AlignedInts ccof_bwhp2(int n) {
  AlignedInts c(static_cast<size_t>(n) + 1, 0);
  IirHighPassCoefficients(n, c.data());
  return c;
}

int* ccof_bwbp(int n) {
  int* c = IirCalloc<int>(2 * static_cast<size_t>(n) + 1);
  if (c != nullptr) IirBandPassCoefficients(n, c);
  return c;
}

AlignedInts ccof_bwbp2(int n) {
  AlignedInts c(2 * static_cast<size_t>(n) + 1, 0);
  IirBandPassCoefficients(n, c.data());
  return c;
}

double* ccof_bwbs(int n, double f1f, double f2f) {
  double* c = IirCalloc<double>(2 * static_cast<size_t>(n) + 1);
  if (c != nullptr) IirBandStopCoefficients(n, f1f, f2f, c);
  return c;
}

AlignedDoubleDeque ccof_bwbs2(int n, double f1f, double f2f) {
  std::vector<double> c(2 * static_cast<size_t>(n) + 1, 0.0);
  IirBandStopCoefficients(n, f1f, f2f, c.data());
  return AlignedDoubleDeque(c.begin(), c.end());
}

// Brings the gain at zero frequency to 1. For n = 1 and fcf = 0.5 it is 0.7071 / 1.4142 = 0.5, so
// the numerator {1, 1} becomes {0.5, 0.5} over {1, 0}.
double sf_bwlp(int n, double fcf) {
  const double omega = kIirPi * fcf;
  return std::pow(std::sin(omega / 2.0), n) / IirScaleProduct(n, omega);
}

// Same product as the low-pass, but the cosine brings the gain to 1 at the Nyquist frequency
// instead.
double sf_bwhp(int n, double fcf) {
  const double omega = kIirPi * fcf;
  return std::pow(std::cos(omega / 2.0), n) / IirScaleProduct(n, omega);
}

// The edges must differ, or the tangent is 0. With n = 1 and edges 0.25 and 0.75 the cotangent is
// 1 and the factor 0.5, which gives gain 1 at the centre.
double sf_bwbp(int n, double f1f, double f2f) {
  return IirBandScale(n, 1.0 / std::tan(kIirPi * (f2f - f1f) / 2.0));
}

double sf_bwbs(int n, double f1f, double f2f) { return IirBandScale(n, std::tan(kIirPi * (f2f - f1f) / 2.0)); }

int getButterCoeff(int order, double fs, double fc, std::vector<double>& denominator, std::vector<double>& numerator,
                   Stabilizer::FILTERPASSTYPE type) {
  denominator.clear();
  numerator.clear();
  // Converts to a fraction of the Nyquist frequency: fc = 50 at fs = 200 gives 0.5. Both outputs
  // are cleared before this, so a refusal leaves them empty.
  const double fcf = 2.0 * fc / fs;
  if (!IirButterRequestOk(order, fcf, type)) return -1;
  double* d = dcof_bwlp(order, fcf);
  if (d == nullptr) {
    std::perror("Unable to calculate d coefficients");
    return -1;
  }
  int* c = ccof_bwlp(order);
  if (c == nullptr) {
    std::perror("Unable to calculate c coefficients");
    std::free(d);
    return -1;
  }
  if (type == Stabilizer::HIGHPASS) {
    // Turns the low-pass numerator into the high-pass one. The denominator needs no change, as
    // both types share their poles.
    for (int k = 1; k <= order; k += 2) c[k] = -c[k];
  }
  const double sf = type == Stabilizer::LOWPASS ? sf_bwlp(order, fcf) : sf_bwhp(order, fcf);
  for (int k = 0; k <= order; ++k) numerator.push_back(c[k] * sf);
  for (int k = 0; k <= order; ++k) denominator.push_back(d[k]);
  std::free(d);
  std::free(c);
  return 0;
}

int getButterCoeff(int order, double fs, double fc, AlignedDoubles& denominator, AlignedDoubles& numerator,
                   Stabilizer::FILTERPASSTYPE type) {
  denominator.clear();
  numerator.clear();
  const double fcf = 2.0 * fc / fs;
  if (!IirButterRequestOk(order, fcf, type)) return -1;
  // Used for both types, since dcof_bwhp2 returns the same values.
  const AlignedDoubles d = dcof_bwlp2(order, fcf);
  const AlignedInts c = type == Stabilizer::LOWPASS ? ccof_bwlp2(order) : ccof_bwhp2(order);
  const double sf = type == Stabilizer::LOWPASS ? sf_bwlp(order, fcf) : sf_bwhp(order, fcf);
  for (int k = 0; k <= order; ++k) numerator.push_back(c[k] * sf);
  for (int k = 0; k <= order; ++k) denominator.push_back(d[k]);
  return 0;
}

}  // namespace iirf
}  // namespace crv
