#pragma once
// Read-back of a rendered view held in an OpenCL buffer: four 32-bit floats
// a pixel, read whole with a blocking read on the caller's command queue.
#include <opencv2/core.hpp>

#include "Utils/aError.h"
#include "render_projection/render_buffer.h"

namespace vxb {

// `frame` holds a vxc::GpuBufferFrame whose `data` is the OpenCL memory
// object; `device` names the OpenCL device, context and command queue in its
// members device_id, queue and reserved0. On success `m` is a
// height x width CV_32FC4 copy of the buffer's first height x width x 16
// bytes.
vxc::aError ReadOpenClFrame(const vxc::TkAlgoBuffer& frame, const vxc::RenderGPUDeviceInfo& device, int width,
                            int height, cv::Mat& m);

}  // namespace vxb
