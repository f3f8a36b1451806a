#pragma once

// Runs the per-pixel flow-map computation as one GPU kernel per frame.

#include "SteadymapRender/SteadymapRender.h"

#include <opencv2/core/mat.hpp>

#include <memory>

namespace vxc {
class MetalContext;
class MetalComputePipelineState;
class MetalTexture;
class MetalBuffer;
class MetalCommandBuffer;
}  // namespace vxc

namespace steadymap {

// The kernel's source text, compiled at first use under the key "steadymap".
extern const char* const steadymap_map_kernel;

class SteadymapMapMetal {
 public:
  SteadymapMapMetal();
  ~SteadymapMapMetal();
  SteadymapMapMetal(const SteadymapMapMetal&) = delete;
  SteadymapMapMetal& operator=(const SteadymapMapMetal&) = delete;

  int Init(int width, int height);
  // quats: 51 orientations (x, y, z, w); map: height x width, CV_32FC2,
  // filled by the following Wait.
  int Submit(const SteadymapGpuParam& param, const double* quats, cv::Mat& map);
  int Wait();

 private:
  std::shared_ptr<vxc::MetalContext> context_;
  std::shared_ptr<vxc::MetalComputePipelineState> pipeline_;
  std::shared_ptr<vxc::MetalTexture> mapTexture_;
  std::shared_ptr<vxc::MetalBuffer> paramBuffer_;
  std::shared_ptr<vxc::MetalBuffer> quatBuffer_;
  std::shared_ptr<vxc::MetalCommandBuffer> commandBuffer_;
  cv::Mat target_;
  int width_ = 0;
  int height_ = 0;
};

// Makes the kernel known to the device; true once it is.
bool RegisterSteadymapKernels();

}  // namespace steadymap
