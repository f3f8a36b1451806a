#pragma once

// Audio features of a signal: STFT, mel spectrogram, MFCC, frame RMS and
// filter-bank energies, one row per frame.

#include <complex>
#include <string>
#include <vector>

#include "Utils/camfx_api.h"

namespace vxa {
namespace nlp {

class CAMFX_API Features {
 public:
  // win_length -1 is n_fft; hop_length -1 is win_length / 4.
  static std::vector<std::vector<std::complex<float>>> STFT(const std::vector<float>& y, int n_fft, int hop_length,
                                                            int win_length, const std::string& window, bool center,
                                                            const std::string& pad_mode);
  static std::vector<std::vector<float>> MelSpectrogram(const std::vector<float>& y, int sr, int n_fft,
                                                        int hop_length, const std::string& window, bool center,
                                                        const std::string& pad_mode, float power, int n_mels,
                                                        int fmin, int fmax);
  static std::vector<std::vector<float>> MFCC(const std::vector<float>& y, int sr, int n_fft, int win_length,
                                              int hop_length, const std::string& window, bool center,
                                              const std::string& pad_mode, float power, int n_mels, int fmin,
                                              int fmax, int n_mfcc, const std::string& norm, int dct_type, bool log,
                                              const std::string& lifter);
  // Appends one row: the RMS of every frame. 0, or -1 when no frame fits.
  static int RMS(const std::vector<float>& y, std::vector<std::vector<float>>& out, int frame_length,
                 int hop_length, bool center, const std::string& pad_mode);
  static std::vector<std::vector<float>> FBANK(const std::vector<float>& y, int n_fft, int hop_length,
                                               int win_length, const std::string& window, bool center,
                                               const std::string& pad_mode, int n_mels, bool log,
                                               const std::string& filter_shape, int f_min, int f_max,
                                               int sample_rate, float power, float amin, float ref, float top_db);
};

}  // namespace nlp
}  // namespace vxa
