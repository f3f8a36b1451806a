#include "features/features.h"

#include <cmath>

#include "features/processing.h"
#include "resample/resample.h"

namespace vxa {
namespace nlp {

namespace {

Vectorf ToRow(const std::vector<float>& y) {
  Vectorf v(static_cast<Eigen::Index>(y.size()));
  for (size_t i = 0; i < y.size(); ++i) {
    v(static_cast<Eigen::Index>(i)) = y[i];
  }
  return v;
}

template <typename M>
std::vector<std::vector<typename M::Scalar>> Rows(const M& m, Eigen::Index cols) {
  std::vector<std::vector<typename M::Scalar>> rows(static_cast<size_t>(m.rows()));
  for (Eigen::Index i = 0; i < m.rows(); ++i) {
    rows[static_cast<size_t>(i)].assign(m.row(i).data(), m.row(i).data() + cols);
  }
  return rows;
}

}  // namespace

std::vector<std::vector<std::complex<float>>> Features::STFT(const std::vector<float>& y, int n_fft, int hop_length,
                                                             int win_length, const std::string& window, bool center,
                                                             const std::string& pad_mode) {
  if (win_length == -1) {
    win_length = n_fft;
  }
  if (hop_length == -1) {
    hop_length = win_length / 4;
  }
  const Matrixcf S = stft(ToRow(y), n_fft, hop_length, win_length, window, center, pad_mode);
  return Rows(S, S.cols());
}

std::vector<std::vector<float>> Features::MelSpectrogram(const std::vector<float>& y, int sr, int n_fft,
                                                         int hop_length, const std::string& window, bool center,
                                                         const std::string& pad_mode, float power, int n_mels,
                                                         int fmin, int fmax) {
  const Matrixf T =
      melspectrogram(ToRow(y), sr, n_fft, hop_length, window, center, pad_mode, power, n_mels, fmin, fmax).transpose();
  return Rows(T, T.cols());
}

std::vector<std::vector<float>> Features::MFCC(const std::vector<float>& y, int sr, int n_fft, int /*win_length*/,
                                               int hop_length, const std::string& window, bool center,
                                               const std::string& pad_mode, float power, int n_mels, int fmin,
                                               int fmax, int n_mfcc, const std::string& /*norm*/, int dct_type,
                                               bool log, const std::string& /*lifter*/) {
  const Matrixf T =
      melspectrogram(ToRow(y), sr, n_fft, hop_length, window, center, pad_mode, power, n_mels, fmin, fmax).transpose();
  const Matrixf L = log ? Matrixf((T.array() + 0.000001F).log().matrix()) : power2db(T);
  const Matrixf D = dct(L, true, dct_type);
  return Rows(D, std::min<Eigen::Index>(std::max(n_mfcc, 0), D.cols()));
}

int Features::RMS(const std::vector<float>& y, std::vector<std::vector<float>>& out, int frame_length, int hop_length,
                  bool center, const std::string& pad_mode) {
  std::vector<float> signal = y;
  if (center) {
    const Vectorf p = pad(ToRow(y), frame_length / 2, frame_length / 2, pad_mode, 0.F);
    signal.assign(p.data(), p.data() + p.size());
  }
  std::vector<std::vector<float>> frames;
  // A signal shorter than one frame has nothing to measure.
  if (frame_length <= 0 || Util::Frame(signal, frames, frame_length, hop_length) != 0 || frames.empty()) {
    return -1;
  }
  std::vector<float> rms(frames[0].size(), 0.F);
  for (size_t i = 0; i < rms.size(); ++i) {
    float sum = 0.F;
    for (const auto& row : frames) {
      sum += row[i] * row[i];
    }
    rms[i] = std::sqrt(sum / static_cast<float>(frame_length));
  }
  out.push_back(std::move(rms));
  return 0;
}

std::vector<std::vector<float>> Features::FBANK(const std::vector<float>& y, int n_fft, int hop_length,
                                                int win_length, const std::string& window, bool center,
                                                const std::string& pad_mode, int n_mels, bool log,
                                                const std::string& filter_shape, int f_min, int f_max,
                                                int sample_rate, float power, float amin, float ref, float top_db) {
  const Matrixcf S = stft(ToRow(y), n_fft, hop_length, win_length, window, center, pad_mode);
  const Matrixf P = spectrogram(S, 2.F);
  const Matrixf F = create_fbank_matrix(n_fft, n_mels, f_min, f_max, sample_rate, filter_shape);
  Matrixf E = P * F;
  if (log) {
    E = amplitude_to_db(E, power, amin, ref, top_db);
  }
  return Rows(E, E.cols());
}

}  // namespace nlp
}  // namespace vxa
