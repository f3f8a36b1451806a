#pragma once

// Signal-processing core of the audio features: padding, analysis windows,
// the short-time Fourier transform, spectrograms, the mel filter bank,
// power to decibels and the DCT-II, in single precision.

#include <Eigen/Dense>
#include <complex>
#include <string>
#include <vector>

#include "Utils/camfx_api.h"

namespace vxa {
namespace nlp {

using Vectorf = Eigen::Matrix<float, 1, Eigen::Dynamic, Eigen::RowMajor>;
using Matrixf = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Matrixcf = Eigen::Matrix<std::complex<float>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

CAMFX_API Vectorf pad(const Vectorf& x, int left, int right, const std::string& mode, float value);
// Periodic "hann" or "hamming" of win_length samples centred in n_fft;
// an unknown name gives a rectangular window.
CAMFX_API Vectorf getWindow(const std::string& name, int n_fft, int win_length);
// One row per frame, n_fft / 2 + 1 columns.
CAMFX_API Matrixcf stft(const Vectorf& y, int n_fft, int hop_length, int win_length, const std::string& window,
                        bool center, const std::string& pad_mode);
CAMFX_API Matrixf spectrogram(const Matrixcf& S, float power);
// n_mels x (n_fft / 2 + 1), Slaney scale and area normalisation.
CAMFX_API Matrixf melfilter(int sr, int n_fft, int n_mels, int fmin, int fmax);
// n_mels x frames.
CAMFX_API Matrixf melspectrogram(const Vectorf& y, int sr, int n_fft, int hop_length, const std::string& window,
                                 bool center, const std::string& pad_mode, float power, int n_mels, int fmin,
                                 int fmax);
CAMFX_API Matrixf power2db(const Matrixf& S);
// DCT-II of every row, orthonormal with norm.
CAMFX_API Matrixf dct(const Matrixf& S, bool norm, int type);
CAMFX_API void print_tensor(std::vector<std::vector<float>> tensor);

// The HTK-scale filter bank: (n_fft / 2 + 1) x n_mels; zeros for a shape
// other than "triangular".
CAMFX_API Matrixf create_fbank_matrix(int n_fft, int n_mels, int f_min, int f_max, int sample_rate,
                                      const std::string& filter_shape);
// The three arguments are n_mels x bins; the result is bins x n_mels.
CAMFX_API Matrixf triangular_filter(const Matrixf& all_freqs, const Matrixf& f_central, const Matrixf& band);
CAMFX_API Matrixf amplitude_to_db(const Matrixf& X, float power, float amin, float ref, float top_db);

}  // namespace nlp
}  // namespace vxa
