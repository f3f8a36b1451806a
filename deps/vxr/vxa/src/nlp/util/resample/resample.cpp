#include "resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "util/vxa_log.h"

namespace vxa {
namespace nlp {

namespace {

// Modified Bessel function of the first kind, order 0, by its power series.
double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  const double q = x * x / 4.0;
  for (int k = 1; k < 500; ++k) {
    term *= q / (static_cast<double>(k) * static_cast<double>(k));
    sum += term;
    if (term < sum * 1e-17) {
      break;
    }
  }
  return sum;
}

std::vector<double> KaiserSinc(int zero_crossings, double rolloff, double beta) {
  const int n = zero_crossings * 512;
  std::vector<double> w(static_cast<size_t>(n) + 1);
  const double i0b = BesselI0(beta);
  for (int i = 0; i <= n; ++i) {
    const double t = rolloff * static_cast<double>(i) / 512.0;
    const double sinc = i == 0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t);
    const double r = static_cast<double>(i) / static_cast<double>(n);
    const double taper = BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0b;
    w[static_cast<size_t>(i)] = std::round(rolloff * sinc * taper * 1e8) / 1e8;
  }
  return w;
}

}  // namespace

const std::vector<double>& KaiserBestFilter() {
  static const std::vector<double> table = KaiserSinc(64, 0.9475937167399596, 14.769656459379492);
  return table;
}

const std::vector<double>& KaiserFastFilter() {
  static const std::vector<double> table = KaiserSinc(16, 0.85, 8.555504641634386);
  return table;
}

const std::vector<double>& kKaiserBestFilter = KaiserBestFilter();
const std::vector<double>& kKaiserFastFilter = KaiserFastFilter();

int ResampleKernel(const float* x, float* y, double ratio, const double* window, const double* delta,
                   int input_count, int window_length, int table_density) {
  const auto out_count = static_cast<int64_t>(static_cast<double>(input_count) * ratio);
  if (ratio == 1.0) {
    if (out_count > 0) {
      std::memcpy(y, x, static_cast<size_t>(out_count) * sizeof(float));
    }
    return 0;
  }
  const double scale = std::min(ratio, 1.0);
  const int step = static_cast<int>(scale * table_density);
  if (step <= 0 || window_length <= 0) {
    return 0;
  }
  const double increment = 1.0 / ratio;
  double t = 0.0;
  for (int64_t o = 0; o < out_count; ++o) {
    const auto n = static_cast<int64_t>(t);
    const double f = (t - static_cast<double>(n)) * scale;
    const double p = f * table_density;
    const auto offset = static_cast<int64_t>(p);
    const double eta = p - static_cast<double>(offset);
    float acc = 0.F;
    const int64_t left = std::min<int64_t>(n + 1, (window_length - offset) / step);
    for (int64_t i = 0; i < left; ++i) {
      const int64_t at = offset + i * step;
      const auto weight = static_cast<float>(window[at] + eta * delta[at]);
      acc += weight * x[n - i];
    }
    const double f2 = scale - f;
    const double p2 = f2 * table_density;
    const auto offset2 = static_cast<int64_t>(p2);
    const double eta2 = p2 - static_cast<double>(offset2);
    const int64_t right = std::min<int64_t>(input_count - n - 1, (window_length - offset2) / step);
    for (int64_t k = 0; k < right; ++k) {
      const int64_t at = offset2 + k * step;
      const auto weight = static_cast<float>(window[at] + eta2 * delta[at]);
      acc += weight * x[n + 1 + k];
    }
    y[o] = acc;
    t += increment;
  }
  return 0;
}

int LibrosaResample(const AudioObj& in, AudioObj& out, AudioResampleType type) {
  const auto input_count = static_cast<int>(in.attr.data_bytes / 4);
  if (out.data == nullptr) {
    return 0;
  }
  std::memset(out.data, 0, out.attr.data_bytes);
  std::vector<double> window;
  if (type == kResampleFast) {
    window = KaiserFastFilter();
  } else if (type == kResampleBest) {
    window = KaiserBestFilter();
  }
  const double ratio = static_cast<double>(out.attr.sample_rate) / static_cast<double>(in.attr.sample_rate);
  const auto length = static_cast<int>(window.size());
  std::vector<double> delta(window.size(), 0.0);
  if (length > 0) {
    if (ratio < 1.0) {
      for (int i = 0; i + 1 < length; ++i) {
        window[static_cast<size_t>(i)] *= ratio;
      }
    }
    for (int i = 0; i + 1 < length; ++i) {
      delta[static_cast<size_t>(i)] = window[static_cast<size_t>(i) + 1] - window[static_cast<size_t>(i)];
    }
  }
  // The kernel writes its own count of outputs; it works into a buffer of
  // that size and only what the output holds is kept.
  const auto produced = static_cast<size_t>(std::max(0.0, static_cast<double>(input_count) * ratio));
  const size_t room = out.attr.data_bytes / 4;
  if (ratio == 1.0 || length > 0) {
    std::vector<float> y(produced, 0.F);
    if (in.data != nullptr && input_count > 0 && !y.empty()) {
      ResampleKernel(reinterpret_cast<const float*>(in.data), y.data(), ratio, window.data(), delta.data(),
                     input_count, length, 512);
    }
    // An empty result has no buffer to copy from.
    if (!y.empty() && room > 0) {
      std::memcpy(out.data, y.data(), std::min(room, produced) * sizeof(float));
    }
  }
  return 0;
}

int ResampleKernelLite(const float* x, float* y, float ratio, const float* first_weights,
                       const float* second_weights, int frames, int window_length, int first_count,
                       int table_density, int channels) {
  const float g = static_cast<float>(table_density) * std::min(ratio, 1.F);
  const int gi = static_cast<int>(g);
  if (gi <= 0 || channels <= 0) {
    VXA_LOGE("resample size ummatched!\n");
    return -1;
  }
  const float h = 1.F / static_cast<float>(gi);
  if (first_count != static_cast<int>(static_cast<float>(window_length) * h) ||
      first_count - 1 != static_cast<int>(h * static_cast<float>(window_length - gi))) {
    VXA_LOGE("resample size ummatched!\n");
    return -1;
  }
  const auto out_frames = static_cast<int64_t>(static_cast<float>(frames) * ratio);
  const auto increment = static_cast<double>(1.F / ratio);
  double t = 0.0;
  for (int64_t o = 0; o < out_frames; ++o) {
    const auto n = static_cast<int64_t>(t);
    float* out = y + o * channels;
    const int64_t left = std::min<int64_t>(n + 1, first_count);
    for (int64_t i = 0; i < left; ++i) {
      const float* in = x + (n - i) * channels;
      for (int c = 0; c < channels; ++c) {
        out[c] += first_weights[i] * in[c];
      }
    }
    const int64_t right = std::min<int64_t>(frames - n - 1, first_count - 1);
    for (int64_t k = 0; k < right; ++k) {
      const float* in = x + (n + 1 + k) * channels;
      for (int c = 0; c < channels; ++c) {
        out[c] += second_weights[k] * in[c];
      }
    }
    t += increment;
  }
  return 0;
}

int LibrosaResampleLite(const AudioObj& in, AudioObj& out, AudioResampleType type) {
  if (in.attr.sample_rate != 3 * out.attr.sample_rate || out.attr.sample_rate <= 0) {
    VXA_LOGE("unsupported sample rate\n");
    return -1;
  }
  if (out.data == nullptr) {
    return 0;
  }
  std::memset(out.data, 0, out.attr.data_bytes);
  const int channels = in.attr.channel;
  if (channels <= 0 || in.data == nullptr) {
    return 0;
  }
  const int frames = static_cast<int>(in.attr.data_bytes / (4U * static_cast<uint32_t>(channels)));
  const float ratio = static_cast<float>(out.attr.sample_rate) / static_cast<float>(in.attr.sample_rate);
  const bool fast = type == kResampleFast;
  const float* first = fast ? kFastFirstPartWeight : kBestFirstPartWeight;
  const float* second = fast ? kFastSecondPartWeight : kBestSecondPartWeight;
  // Worked into a buffer of the kernel's own size; the output keeps what fits.
  const auto produced = static_cast<size_t>(static_cast<float>(frames) * ratio) * static_cast<size_t>(channels);
  std::vector<float> y(produced, 0.F);
  ResampleKernelLite(reinterpret_cast<const float*>(in.data), y.data(), ratio, first, second,
                     frames, fast ? 8193 : 32769, fast ? 48 : 192, 512, channels);
  const size_t kept = std::min<size_t>(produced, out.attr.data_bytes / 4);
  if (kept > 0) {
    std::memcpy(out.data, y.data(), kept * sizeof(float));
  }
  return 0;
}

int Util::Frame(const std::vector<float>& x, std::vector<std::vector<float>>& frames, int frame_length,
                int hop_length) {
  if (static_cast<int64_t>(x.size()) < frame_length) {
    VXA_LOGE("error: the size of input x is shorter than frame length");
    return -1;
  }
  if (hop_length <= 0) {
    VXA_LOGE("error: invalid hop length param");
    return -1;
  }
  if (frame_length <= 0) {
    return 0;
  }
  const size_t m = (x.size() - static_cast<size_t>(frame_length)) / static_cast<size_t>(hop_length) + 1;
  for (int j = 0; j < frame_length; ++j) {
    std::vector<float> row(m);
    for (size_t i = 0; i < m; ++i) {
      row[i] = x[i * static_cast<size_t>(hop_length) + static_cast<size_t>(j)];
    }
    frames.push_back(std::move(row));
  }
  return 0;
}

}  // namespace nlp
}  // namespace vxa
