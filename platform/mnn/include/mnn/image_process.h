#pragma once

// Image-to-tensor conversion of the model engine layer: channel reordering
// and (value - mean) * normal per channel, without geometric transform (each
// destination pixel reads the source pixel at the same position, clamped to
// the image edge).

#include <cstdint>

#include "mnn/interpreter.h"
#include "mnn/tensor.h"

namespace MNN {
namespace CV {

enum ImageFormat { RGBA = 0, RGB = 1, BGR = 2, GRAY = 3, BGRA = 4 };
enum Filter { NEAREST = 0, BILINEAR = 1, BICUBIC = 2 };
enum Wrap { CLAMP_TO_EDGE = 0, ZERO = 1, REPEAT = 2 };

class ImageProcess {
 public:
  struct Config {
    Filter filterType = NEAREST;
    ImageFormat sourceFormat = RGBA;
    ImageFormat destFormat = RGBA;
    float mean[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float normal[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    Wrap wrap = CLAMP_TO_EDGE;
  };

  static ImageProcess* create(const Config& config, const Tensor* dst = nullptr);

  // stride 0 means tightly packed rows.
  ErrorCode convert(const uint8_t* source, int iw, int ih, int stride, Tensor* dest) const;

 private:
  explicit ImageProcess(const Config& config) : config_(config) {}
  Config config_;
};

}  // namespace CV
}  // namespace MNN
