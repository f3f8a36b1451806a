#pragma once

// Window functions and windowed-sinc low-pass FIR designs of the gyro
// stabiliser's sample filters. Each function resizes the caller's vector to
// the requested length and overwrites it; frequencies are in any one unit.

#include <Eigen/Core>

#include <vector>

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

}  // namespace crv
