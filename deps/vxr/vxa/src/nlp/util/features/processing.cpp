#include "features/processing.h"

#include <unsupported/Eigen/FFT>

#include <cmath>
#include <iostream>

#include "util/timelog.h"
#include "util/vxa_log.h"

namespace vxa {
namespace nlp {

Vectorf pad(const Vectorf& x, int left, int right, const std::string& mode, float value) {
  const int n = static_cast<int>(x.size());
  left = std::max(left, 0);
  right = std::max(right, 0);
  Vectorf out = Vectorf::Constant(left + n + right, value);
  out.segment(left, n) = x;
  if (n == 0) {
    return out;
  }
  // Mirrors that would run past the signal are held at its ends.
  auto at = [&](int i) { return x(std::min(std::max(i, 0), n - 1)); };
  if (mode == "reflect") {
    for (int k = 0; k < left; ++k) out(k) = at(left - k);
    for (int m = 0; m < right; ++m) out(left + n + m) = at(n - 2 - m);
  } else if (mode == "symmetric") {
    for (int k = 0; k < left; ++k) out(k) = at(left - 1 - k);
    for (int m = 0; m < right; ++m) out(left + n + m) = at(n - 1 - m);
  } else if (mode == "edge") {
    for (int k = 0; k < left; ++k) out(k) = x(0);
    for (int m = 0; m < right; ++m) out(left + n + m) = x(n - 1);
  } else if (mode == "constant") {
    for (int k = 0; k < left; ++k) out(k) = 0.F;
    for (int m = 0; m < right; ++m) out(left + n + m) = 0.F;
  }
  return out;
}

Vectorf getWindow(const std::string& name, int n_fft, int win_length) {
  const int n = std::min(std::max(win_length, 0), std::max(n_fft, 0));
  float a = 1.F;
  float b = 0.F;
  if (name == "hamming") {
    a = 0.54F;
    b = -0.46F;
  } else if (name == "hann") {
    a = 0.5F;
    b = -0.5F;
  }
  Vectorf w(n);
  for (int k = 0; k < n; ++k) {
    w(k) = a + b * std::cos(((static_cast<float>(k) * 2.F) * static_cast<float>(M_PI)) / static_cast<float>(n));
  }
  const int left = (n_fft - n) / 2;
  return pad(w, left, n_fft - n - left, "constant", 0.F);
}

Matrixcf stft(const Vectorf& y, int n_fft, int hop_length, int win_length, const std::string& window, bool center,
              const std::string& pad_mode) {
  Timer timer;
  const Vectorf w = getWindow(window, n_fft, win_length);
  timer.Mark("gen window time");
  const Vectorf padded = center ? pad(y, n_fft / 2, n_fft / 2, pad_mode, 0.F) : y;
  timer.Mark("pad time");
  const int bins = n_fft / 2 + 1;
  const auto length = static_cast<int>(padded.size());
  const int frames = n_fft > 0 && hop_length > 0 && length >= n_fft ? (length - n_fft) / hop_length + 1 : 0;
  Matrixcf out(frames, bins);
  Eigen::FFT<float> fft;
  std::vector<float> frame(static_cast<size_t>(std::max(n_fft, 0)));
  std::vector<std::complex<float>> spectrum;
  timer.Mark("fft time");
  for (int i = 0; i < frames; ++i) {
    for (int k = 0; k < n_fft; ++k) {
      frame[static_cast<size_t>(k)] = padded(i * hop_length + k) * w(k);
    }
    fft.fwd(spectrum, frame);
    for (int k = 0; k < bins; ++k) {
      out(i, k) = spectrum[static_cast<size_t>(k)];
    }
  }
  timer.Mark("fft fwd time");
  timer.PrintMap("stft");
  return out;
}

Matrixf spectrogram(const Matrixcf& S, float power) {
  Matrixf out(S.rows(), S.cols());
  for (Eigen::Index i = 0; i < S.size(); ++i) {
    const std::complex<float> v = S.data()[i];
    out.data()[i] = std::pow(std::hypot(v.real(), v.imag()), power);
  }
  return out;
}

namespace {
constexpr float kFsp = 200.F / 3.F;
const float kMinLogMel = 1000.F / kFsp;
const float kLogStep = std::log(6.4F) / 27.F;

float HzToMel(int hz) {
  if (hz < 1000) {
    return static_cast<float>(hz) / kFsp;
  }
  return kMinLogMel + std::log(static_cast<float>(hz) / 1000.F) / kLogStep;
}

float MelToHz(float mel) {
  if (mel > kMinLogMel) {
    return 1000.F * std::exp(kLogStep * (mel - kMinLogMel));
  }
  return kFsp * mel;
}
}  // namespace

Matrixf melfilter(int sr, int n_fft, int n_mels, int fmin, int fmax) {
  const int bins = n_fft / 2 + 1;
  std::vector<float> f(static_cast<size_t>(bins));
  for (int k = 0; k < bins; ++k) {
    f[static_cast<size_t>(k)] = static_cast<float>(k * sr) / static_cast<float>(n_fft);
  }
  const float lo = HzToMel(fmin);
  const float hi = HzToMel(fmax);
  const int points = n_mels + 2;
  std::vector<float> hz(static_cast<size_t>(points));
  for (int i = 0; i < points; ++i) {
    const float mel = points > 1 ? lo + (hi - lo) * static_cast<float>(i) / static_cast<float>(points - 1) : lo;
    hz[static_cast<size_t>(i)] = MelToHz(mel);
  }
  Matrixf weights = Matrixf::Zero(std::max(n_mels, 0), bins);
  for (int i = 0; i < n_mels; ++i) {
    const float d0 = hz[static_cast<size_t>(i) + 1] - hz[static_cast<size_t>(i)];
    const float d1 = hz[static_cast<size_t>(i) + 2] - hz[static_cast<size_t>(i) + 1];
    const float enorm = 2.F / (hz[static_cast<size_t>(i) + 2] - hz[static_cast<size_t>(i)]);
    for (int k = 0; k < bins; ++k) {
      const float lower = -(hz[static_cast<size_t>(i)] - f[static_cast<size_t>(k)]) / d0;
      const float upper = (hz[static_cast<size_t>(i) + 2] - f[static_cast<size_t>(k)]) / d1;
      weights(i, k) = std::max(0.F, std::min(lower, upper)) * enorm;
    }
  }
  return weights;
}

Matrixf melspectrogram(const Vectorf& y, int sr, int n_fft, int hop_length, const std::string& window, bool center,
                       const std::string& pad_mode, float power, int n_mels, int fmin, int fmax) {
  Timer timer;
  const Matrixcf S = stft(y, n_fft, hop_length, n_fft, window, center, pad_mode);
  timer.Mark("stft cost");
  const Matrixf F = melfilter(sr, n_fft, n_mels, fmin, fmax);
  timer.Mark("melfilter cost");
  const Matrixf P = spectrogram(S, power);
  timer.Mark("spectrogram cost");
  Matrixf out = F * P.transpose();
  timer.PrintMap("melspectrogram");
  return out;
}

Matrixf power2db(const Matrixf& S) {
  if (S.size() == 0) {
    return S;
  }
  Matrixf db = (S.array().max(1e-10F).log10() * 10.F).matrix();
  const float top = db.maxCoeff();
  return db.array().max(top - 80.F).matrix();
}

Matrixf dct(const Matrixf& S, bool norm, int /*type*/) {
  const auto n = static_cast<int>(S.cols());
  Matrixf basis(n, n);
  for (int k = 0; k < n; ++k) {
    for (int j = 0; j < n; ++j) {
      basis(k, j) = 2.F * std::cos(((static_cast<float>(M_PI) * static_cast<float>(k)) / static_cast<float>(n)) *
                                   (static_cast<float>(j) + 0.5F));
    }
  }
  Matrixf out = S * basis.transpose();
  if (norm && n > 0) {
    out.col(0) *= std::sqrt(0.25F / static_cast<float>(n));
    if (n > 1) {
      out.rightCols(n - 1) *= std::sqrt(0.5F / static_cast<float>(n));
    }
  }
  return out;
}

void print_tensor(std::vector<std::vector<float>> tensor) {
  std::cout << "\nTensor dims: [" << tensor.size() << "," << (tensor.empty() ? 0 : tensor[0].size()) << "]"
            << std::endl;
  float sum = 0.F;
  for (const auto& row : tensor) {
    for (float v : row) {
      sum += v;
    }
  }
  std::cout << "Tensor total sum:" << sum << std::endl;
}

Matrixf triangular_filter(const Matrixf& all_freqs, const Matrixf& f_central, const Matrixf& band) {
  const Eigen::ArrayXXf slope = (all_freqs.array() - f_central.array()) / band.array();
  const Eigen::ArrayXXf left = slope + 1.F;
  const Eigen::ArrayXXf right = 1.F - slope;
  return left.min(right).max(0.F).matrix().transpose();
}

Matrixf create_fbank_matrix(int n_fft, int n_mels, int f_min, int f_max, int sample_rate,
                            const std::string& filter_shape) {
  const int bins = n_fft / 2 + 1;
  if (filter_shape != "triangular" || n_mels <= 0 || bins <= 0) {
    if (filter_shape != "triangular") {
      VXA_LOGE("unsupport filter shape.");
    }
    return Matrixf::Zero(std::max(bins, 0), std::max(n_mels, 0));
  }
  auto mel = [](float f) { return std::log10(f / 700.F + 1.F) * 2595.F; };
  const float lo = mel(static_cast<float>(f_min));
  const float hi = mel(static_cast<float>(f_max));
  const int points = n_mels + 2;
  std::vector<float> hz(static_cast<size_t>(points));
  for (int i = 0; i < points; ++i) {
    const float m = lo + (hi - lo) * static_cast<float>(i) / static_cast<float>(points - 1);
    hz[static_cast<size_t>(i)] = 700.F * (std::pow(10.F, m / 2595.F) - 1.F);
  }
  Matrixf all_freqs(n_mels, bins);
  Matrixf central(n_mels, bins);
  Matrixf band(n_mels, bins);
  const auto nyquist = static_cast<float>(sample_rate / 2);
  for (int i = 0; i < n_mels; ++i) {
    for (int k = 0; k < bins; ++k) {
      all_freqs(i, k) = bins > 1 ? nyquist * static_cast<float>(k) / static_cast<float>(bins - 1) : 0.F;
      central(i, k) = hz[static_cast<size_t>(i) + 1];
      band(i, k) = hz[static_cast<size_t>(i) + 1] - hz[static_cast<size_t>(i)];
    }
  }
  return triangular_filter(all_freqs, central, band);
}

Matrixf amplitude_to_db(const Matrixf& X, float power, float amin, float ref, float top_db) {
  if (X.size() == 0) {
    return X;
  }
  const float multiplier = power == 2.F ? 10.F : 20.F;
  Matrixf db = (multiplier * X.array().max(amin).log10() - multiplier * std::log10(std::max(ref, amin))).matrix();
  const float top = db.maxCoeff();
  return db.array().max(top - top_db).matrix();
}

}  // namespace nlp
}  // namespace vxa
