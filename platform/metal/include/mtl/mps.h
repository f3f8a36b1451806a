#pragma once

// Ready-made image filters of the device: each reads a whole source texture
// and writes the destination when its command buffer runs.

#include <vector>

#include "mtl/metal.h"

namespace mtl {
namespace mps {

enum EdgeMode : int { kEdgeModeZero = 0, kEdgeModeClamp = 1 };
enum KernelOptions : int { kOptionsNone = 0, kOptionsSkipAPIValidation = 1, kOptionsAllowReducedPrecision = 2 };

class ImageKernel : public Object {
 public:
  enum Kind { kConvolution, kBox, kGaussianBlur, kBilinearScale, kThresholdBinary, kDilate };

  // Each returns a kernel holding one reference, or null when the arguments
  // are not acceptable (kernel sizes must be odd and positive, sigma positive).
  static ImageKernel* NewConvolution(Device* device, int width, int height, const float* weights);
  static ImageKernel* NewBox(Device* device, int width, int height);
  static ImageKernel* NewGaussianBlur(Device* device, float sigma);
  static ImageKernel* NewBilinearScale(Device* device);
  static ImageKernel* NewThresholdBinary(Device* device, float threshold, float maximum);
  static ImageKernel* NewDilate(Device* device, int width, int height, const float* values);

  Kind kind() const { return kind_; }
  int edgeMode() const { return edge_mode_; }
  void setEdgeMode(int mode) { edge_mode_ = mode == kEdgeModeZero ? kEdgeModeZero : kEdgeModeClamp; }
  int options() const { return options_; }
  void setOptions(int options) { options_ = options; }

  void encode(CommandBuffer* command_buffer, Texture* source, Texture* destination);

 private:
  ImageKernel() = default;
  ~ImageKernel() override;
  static ImageKernel* Make(Device* device, Kind kind);
  void Apply(Texture* source, Texture* destination) const;

  Ref<Device> device_;
  Kind kind_ = kBox;
  int edge_mode_ = kEdgeModeZero;
  int options_ = kOptionsNone;
  int width_ = 0, height_ = 0;
  float sigma_ = 0.f, threshold_ = 0.f, maximum_ = 0.f;
  std::vector<float> weights_;
};

}  // namespace mps
}  // namespace mtl
