#pragma once

// IIR filtering of the gyro stabiliser: Butterworth design, zero-phase
// batch filtering of sequences and of 3-vector signals, and a streaming
// filter for one 3-vector sample at a time.
//
// Coefficients follow one convention: numerator b, denominator a with
// a_0 = 1, y[t] = sum b_k x[t-k] - sum_{k>=1} a_k y[t-k]. getButterCoeff
// fills the denominator first; filter and filtFilt take the numerator
// first; IIRFilter::setCoeffs takes the feedback coefficients first.

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "Utils/camfx_api.h"

namespace crv {
namespace Stabilizer {

enum FILTERPASSTYPE { LOWPASS = 0, HIGHPASS = 1 };

}  // namespace Stabilizer

namespace iirf {

using AlignedDoubles = std::vector<double, Eigen::aligned_allocator<double>>;
using AlignedInts = std::vector<int, Eigen::aligned_allocator<int>>;
using AlignedDoubleDeque = std::deque<double, Eigen::aligned_allocator<double>>;

// Batch filtering. filter runs the filter once from the state zi (0, -1 an
// empty denominator, -2 an all-zero one, -3 a zero leading coefficient);
// it normalises the caller's a and b by a_0 and extends the shorter one
// with zeros. filtFilt runs it forward and backward over an odd-reflected
// padding of 3 (n - 1) samples (0, -1 a signal not longer than the
// padding, -2 and -3 the two passes refusing the coefficients); x and y
// may be one object.
CAMFX_API int filter(std::vector<double>& b, std::vector<double>& a, const std::vector<double>& x,
                     std::vector<double>& y, std::vector<double>& zi);
CAMFX_API int filter(std::vector<double>& b, std::vector<double>& a, const Eigen::Matrix3Xd& x, Eigen::Matrix3Xd& y,
                     const Eigen::Matrix3Xd& zi);
CAMFX_API int filtFilt(const std::vector<double>& b, const std::vector<double>& a, const std::vector<double>& x,
                       std::vector<double>& y);
CAMFX_API int filtFilt(const std::vector<double>& b, const std::vector<double>& a, const Eigen::Matrix3Xd& x,
                       Eigen::Matrix3Xd& y);

CAMFX_API void add_index_range(std::vector<int>& indices, int first, int last, int step);
CAMFX_API void add_index_const(std::vector<int>& indices, int value, size_t count);
CAMFX_API void append_vector(std::vector<double>& v, const std::vector<double>& w);
CAMFX_API std::vector<double> subvector_reverse(const std::vector<double>& v, int last, int first);
CAMFX_API Eigen::Matrix3Xd subvector_reverse(const Eigen::Matrix3Xd& m, int last, int first);

// A filter over a stream of 3-vectors, one sample a call.
class CAMFX_API IIRFilter {
 public:
  IIRFilter();
  ~IIRFilter();

  // Feedback coefficients a_1 .. a_na (the denominator without its leading
  // 1), then feedforward b_0 .. b_(nb-1); resets the filter.
  void setCoeffs(const Eigen::VectorXd& feedback, const Eigen::VectorXd& feedforward);
  void Reset();
  // Histories filled with x0 and y0, so that a unit-gain filter starts in
  // its steady state; the sample count is kept.
  void setInit(const Eigen::Vector3d& x0, const Eigen::Vector3d& y0);
  // True once the filter has run past its warm-up; input and output may be
  // one vector.
  bool Filter(const Eigen::Vector3d& input, Eigen::Vector3d& output);

 private:
  using History = std::deque<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>>;
  History inputs_;   // newest first
  History outputs_;  // newest first
  Eigen::VectorXd feedforward_;
  Eigen::VectorXd feedback_;
  int64_t count_ = 0;
  int64_t warmup_ = 0;
};

// Butterworth design by the bilinear transform, in the z-domain. Array
// forms return arrays from calloc that the caller frees (null when no
// storage); the forms ending in 2 return vectors. Frequencies are
// fractions of the Nyquist frequency.
CAMFX_API double* binomial_mult(int n, const double* p);
CAMFX_API AlignedDoubles binomial_mult(int n, const AlignedDoubles& p);
CAMFX_API double* trinomial_mult(int n, const double* b, const double* c);
CAMFX_API AlignedDoubles trinomial_mult(int n, const AlignedDoubles& b, const AlignedDoubles& c);

CAMFX_API double* dcof_bwlp(int n, double fcf);
CAMFX_API AlignedDoubles dcof_bwlp2(int n, double fcf);
CAMFX_API double* dcof_bwhp(int n, double fcf);
CAMFX_API AlignedDoubles dcof_bwhp2(int n, double fcf);
CAMFX_API double* dcof_bwbp(int n, double f1f, double f2f);
CAMFX_API AlignedDoubles dcof_bwbp2(int n, double f1f, double f2f);
CAMFX_API double* dcof_bwbs(int n, double f1f, double f2f);
CAMFX_API AlignedDoubles dcof_bwbs2(int n, double f1f, double f2f);

CAMFX_API int* ccof_bwlp(int n);
CAMFX_API AlignedInts ccof_bwlp2(int n);
CAMFX_API int* ccof_bwhp(int n);
CAMFX_API AlignedInts ccof_bwhp2(int n);
CAMFX_API int* ccof_bwbp(int n);
CAMFX_API AlignedInts ccof_bwbp2(int n);
CAMFX_API double* ccof_bwbs(int n, double f1f, double f2f);
CAMFX_API AlignedDoubleDeque ccof_bwbs2(int n, double f1f, double f2f);

CAMFX_API double sf_bwlp(int n, double fcf);
CAMFX_API double sf_bwhp(int n, double fcf);
CAMFX_API double sf_bwbp(int n, double f1f, double f2f);
CAMFX_API double sf_bwbs(int n, double f1f, double f2f);

// A low-pass or high-pass design of `order` for a cut-off fc at sampling
// rate fs: the denominator (first) and the numerator, n + 1 values each.
// -1, with both outputs empty, for another pass type, an order outside 1 to
// 29 or a cut-off not strictly between 0 and half the sampling rate.
CAMFX_API int getButterCoeff(int order, double fs, double fc, std::vector<double>& denominator,
                             std::vector<double>& numerator, Stabilizer::FILTERPASSTYPE type);
CAMFX_API int getButterCoeff(int order, double fs, double fc, AlignedDoubles& denominator, AlignedDoubles& numerator,
                             Stabilizer::FILTERPASSTYPE type);

}  // namespace iirf
}  // namespace crv
