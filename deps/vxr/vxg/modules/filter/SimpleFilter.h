#pragma once

// Window functions and windowed-sinc low-pass FIR designs of the gyro
// stabiliser's sample filters. Each function resizes the caller's vector to
// the requested length and overwrites it; frequencies are in any one unit.

#include <Eigen/Core>

#include <deque>
#include <list>
#include <memory>
#include <vector>

#include "ahrs/GyroData.h"

#include "Utils/camfx_api.h"

namespace crv {

using FirCoefs = std::vector<double, Eigen::aligned_allocator<double>>;

// The symmetric Kaiser window of length n and shape beta.
CAMFX_API void getKaiserWindowCoef(FirCoefs& window, int n, double beta);
// The periodic Hann window of length n: 0.5 (1 - cos(2 pi i / n)).
CAMFX_API void getHanningWindowCoef(FirCoefs& window, int n);
// n low-pass taps for a cut-off fc at sampling rate fs, Hann-windowed and
// centred on n / 2 (delay n / 2), summing to 1.
CAMFX_API void createFIRCoefs(FirCoefs& coefs, double fc, double fs, int n);
// As createFIRCoefs with the Kaiser window, centred on (n - 1) / 2.
CAMFX_API void createFIRCoefsWithKaiserWindow(FirCoefs& coefs, double fc, double fs, int n, double beta);

// Streaming low-pass FIR over the newest samples; h[N-1] weighs the newest.
class CAMFX_API GyroFilterFIR {
 public:
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  // 13 Hann-windowed taps, cut-off 20 at rate 300.
  GyroFilterFIR();
  // The filtered acc, gyro and mag, timed at the window's middle sample. A
  // partly filled window uses the last taps only, without rescaling. With
  // no taps the sample passes unchanged.
  Stabilizer::GyroData filter(const Stabilizer::GyroData& sample);
  // New design of `taps` taps; empties the window.
  void redesign(double sampleRate, double cutoff, int taps);
  size_t tapCount() const { return coefficients.size(); }

  FirCoefs coefficients;
  std::list<Stabilizer::GyroData, Eigen::aligned_allocator<Stabilizer::GyroData>> window;
  uint32_t length = 13;
};

using GyroSamples = std::vector<Stabilizer::GyroData, Eigen::aligned_allocator<Stabilizer::GyroData>>;
using GyroSampleQueue = std::deque<Stabilizer::GyroData, Eigen::aligned_allocator<Stabilizer::GyroData>>;
using StepRotationQueue = std::deque<Eigen::Quaterniond, Eigen::aligned_allocator<Eigen::Quaterniond>>;
using AccelList = std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>>;

// Mean of the accelerations within b samples of c, each turned into sample
// c's frame with the gyro-integrated rotation between them; false only when
// c lies outside the samples.
CAMFX_API bool accelFilter(const GyroSamples& samples, Eigen::Vector3d& out, int b, unsigned c);
CAMFX_API void AccelerateOrientFilter(const GyroSamples& samples, AccelList& outputs, int b);
// The same over a queue, centred on sample (size - 1) / 2, with the step
// rotation between neighbours given; throws std::length_error when empty.
CAMFX_API bool AccelerateOrientFilter(const GyroSampleQueue& samples, const StepRotationQueue& steps,
                                      Eigen::Vector3d& out);
CAMFX_API void GyroDataFIRFilter(GyroSamples& samples, int b);

// Whole-sequence smoothing. Box filters: centred means whose window shrinks
// symmetrically at the ends (BoxFilter1d over 2r + 1 values, BoxFilter3d
// over w | 1). FIR low-pass with 2r + 1 windowed-sinc taps: rows of a 3 x N
// matrix with zero padding, or samples reduced to N - (2r + 1) filtered
// ones. Direction smoothers: each pass moves inner unit vectors to the
// midpoint of their neighbours, optionally pulled back towards the input.
using Vector3dSeq = std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>>;
CAMFX_API void BoxFilter1d(std::vector<double, Eigen::aligned_allocator<double>>& values, int r);
CAMFX_API void BoxFilter3d(const Vector3dSeq& input, Vector3dSeq& output, int w);
CAMFX_API void BoxFilter3d(const Eigen::Matrix3Xd& input, Eigen::Matrix3Xd& output, int w);
CAMFX_API void LowPassFilter(Eigen::Matrix3Xd& m, double fc, double fs, int r);
CAMFX_API void LowPassProcessGyroData(std::vector<Stabilizer::GyroData, Eigen::aligned_allocator<Stabilizer::GyroData>>& samples,
                                      double fc, double fs, int r);
CAMFX_API void filterViewPort(Vector3dSeq& dirs, int n);
CAMFX_API void filterViewPort(Vector3dSeq& dirs, float t, int n);
CAMFX_API void SpherePositionFilter(Vector3dSeq& dirs, double maxDeg, int n);
CAMFX_API void SpherePositionCycleFilter(Vector3dSeq& dirs, double maxDeg, int n);

// Orientation sequences smoothed by index: iterated three-sample spherical
// means, a centred window averaged by its principal eigenvector, and forms
// that keep every sample within an angle of a reference orientation.
using QuaternionSeq = std::vector<Eigen::Quaterniond, Eigen::aligned_allocator<Eigen::Quaterniond>>;
using AngleLimits = std::vector<double, Eigen::aligned_allocator<double>>;
using SampleMask = std::vector<unsigned char, Eigen::aligned_allocator<unsigned char>>;
CAMFX_API void SmoothQuaternions(const QuaternionSeq& in, QuaternionSeq& out, int iterations);
CAMFX_API void SmoothQuaternions(int iterations, const SampleMask& mask, const QuaternionSeq& in, QuaternionSeq& out);
CAMFX_API void QuaternionIteratorWindowFilterNoBoundry(QuaternionSeq& q, int iterations);
CAMFX_API void QuaternionBoxFilter(const QuaternionSeq& in, QuaternionSeq& out, int window);
CAMFX_API void QuaternionBoxFilter(QuaternionSeq& q, const QuaternionSeq& ref, const AngleLimits& limits, double maxAngle,
                                   int window);
CAMFX_API void QuaternionIteratorWindowFilter(QuaternionSeq& q, const QuaternionSeq& ref, const AngleLimits& limits,
                                              double maxAngle, int iterations);
CAMFX_API void SimpleQuaternionFilter(QuaternionSeq& q, double maxAngle, int iterations);

// Smoothing that keeps every view inside the valid part of its lens image:
// a box or iterated spherical-mean kernel, each smoothed sample then held
// against its reference orientation b[i] (and c[i]) by the boundary's
// constraint, optionally levelled about its first axis. Only q changes. A
// missing boundary (where the constraint needs one), an empty boundary list,
// an index outside it or references shorter than q leave q unchanged.
class ProjectBoundry;
using BoundaryPtr = std::shared_ptr<ProjectBoundry>;
using BoundaryList = std::vector<BoundaryPtr>;
using BoundaryIndex = std::vector<int, Eigen::aligned_allocator<int>>;
CAMFX_API void QuaternionBoxFilterWithBoundry(QuaternionSeq& q, const QuaternionSeq& b, const AngleLimits& limits,
                                              BoundaryPtr boundary, int window);
CAMFX_API void QuaternionConstrainedBoxFilter(QuaternionSeq& q, const QuaternionSeq& b, const AngleLimits& limits,
                                              BoundaryPtr boundary, int window, double maxAngle);
CAMFX_API void QuaternionConstrainedBoxFilter(QuaternionSeq& q, const QuaternionSeq& b, const AngleLimits& limits,
                                              const BoundaryList& boundaries, const BoundaryIndex& index, int window);
CAMFX_API void QuatConstrainedBoxFilterWithRelHorizonRectification(QuaternionSeq& q, const QuaternionSeq& b,
                                                                   const AngleLimits& limits, BoundaryPtr boundary,
                                                                   double cosLimit, int window);
CAMFX_API void QuatConstrainedBoxFilterWithHorizonRectification(QuaternionSeq& q, const QuaternionSeq& b,
                                                                const QuaternionSeq& c, BoundaryPtr boundary,
                                                                int window);
CAMFX_API void QuaternionIteratorWindowFilterWithBoundry(QuaternionSeq& q, const QuaternionSeq& b,
                                                         const AngleLimits& limits, BoundaryPtr boundary,
                                                         int iterations);
CAMFX_API void QuaternionIteratorWindowFilterWithBoundry2(QuaternionSeq& q, const QuaternionSeq& b,
                                                          const AngleLimits& limits, BoundaryPtr boundary,
                                                          int iterations, bool converge);
CAMFX_API void QuaternionIteratorWindowFilterWithBoundry2(QuaternionSeq& q, const QuaternionSeq& b,
                                                          const AngleLimits& limits, const BoundaryList& boundaries,
                                                          const BoundaryIndex& index, int iterations, bool converge);
CAMFX_API void QuatConstrainedIteratorWindowFilterWithRelHorizonRectification(QuaternionSeq& q, const QuaternionSeq& b,
                                                                             const AngleLimits& limits,
                                                                             BoundaryPtr boundary, double minAngle,
                                                                             int iterations);
CAMFX_API void QuatConstrainedIterWindowFilterWithHorizonRectification(QuaternionSeq& q, const QuaternionSeq& b,
                                                                      const QuaternionSeq& c, BoundaryPtr boundary,
                                                                      int iterations, bool converge);
CAMFX_API void QuaternionWindowFilterWithBoundry(QuaternionSeq& q, const QuaternionSeq& b, const QuaternionSeq& c,
                                                 const AngleLimits& limits, const BoundaryPtr& boundary,
                                                 int iterations);
// Moves out (its value on entry is the start) towards q2 by bisection: the
// smallest of the fractions k / 128 whose view seen from q1 is inside.
CAMFX_API void BoundaryConstrainOrient(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                                       Eigen::Quaterniond& out, const BoundaryPtr& boundary);
// Rotation continuity. The rotation vector n (a + 2 pi k) nearest p; a
// quaternion sequence as rotation vectors without 2 pi jumps or axis flips
// (empty for an empty sequence); the (pitch, yaw) pair of q or its twin
// (pi - pitch, yaw + pi), whichever continues `previous`; whether q moves
// every point of the plane z = 1 by less than bx and by.
CAMFX_API Eigen::Vector3d makeContinuousRotVector(const Eigen::Vector3d& p, double a, const Eigen::Vector3d& n);
CAMFX_API void cvtToContinuesRotvec(const QuaternionSeq& quaternions, Vector3dSeq& vectors);
CAMFX_API Eigen::Vector2d ToEulerAngle(const Eigen::Quaterniond& q, const Eigen::Vector2d& previous);
CAMFX_API bool checkBoundryValid(const Vector3dSeq& points, const Eigen::Quaterniond& q, double bx, double by);

}  // namespace crv
