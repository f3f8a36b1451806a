/*
 * Copies an OpenCL buffer of four-float pixels into a cv::Mat in two hops, from the device to a
 * temporary host block and from there to the matrix. ReadOpenClFrame wraps ReadOpenClFrameChecked
 * so that exceptions become error results too. The matrix is written only after the checks have
 * passed.
 */
#include "pr_pipeline/pr_opencl.h"

// Has to stand before the CL header, which picks its API level from it; 120 selects OpenCL 1.2.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "llog/llog.h"

namespace vxb {

namespace {

vxc::aError OpenClFail(const char* message) {
  LLOGE << "vxc: Process: " << message;
  return vxc::aError(vxc::kException, message, "vxc");
}

// Host memory released on every way out.
struct HostCopy {
  void* p = nullptr;
  ~HostCopy() { std::free(p); }
};

vxc::aError ReadOpenClFrameChecked(const vxc::TkAlgoBuffer& frame, const vxc::RenderGPUDeviceInfo& device, int width,
                                   int height, cv::Mat& m) {
  const vxc::GpuBufferFrame gpu = vxc::any_cast<vxc::GpuBufferFrame>(frame.GetBuffer());
  if (gpu.data == nullptr) return OpenClFail("Invalid OpenCL memory object");
  // The device, the context and the command queue, in this order.
  if (device.device_id == nullptr || device.queue == nullptr || device.reserved0 == nullptr)
    return OpenClFail("Invalid OpenCL device, context or command queue");
  cl_mem mem = static_cast<cl_mem>(gpu.data);
  cl_command_queue queue = static_cast<cl_command_queue>(device.reserved0);
  size_t size = 0;
  if (clGetMemObjectInfo(mem, CL_MEM_SIZE, sizeof(size), &size, nullptr) != CL_SUCCESS)
    return OpenClFail("Failed to get buffer size");
  HostCopy host;
  // An empty buffer ends in the same error as a failed malloc.
  host.p = size > 0 ? std::malloc(size) : nullptr;
  if (host.p == nullptr) return OpenClFail("Failed to allocate host memory");
  // CL_TRUE blocks until the copy is done, so host.p is filled before it is used and freed.
  if (clEnqueueReadBuffer(queue, mem, CL_TRUE, 0, size, host.p, 0, nullptr, nullptr) != CL_SUCCESS)
    return OpenClFail("Failed to read data from OpenCL buffer");
  // 16 bytes are four floats: a 640 x 480 view needs 4,915,200. Widening each factor first keeps
  // the product out of int range limits.
  const size_t need = static_cast<size_t>(width) * static_cast<size_t>(height) * 16;
  // A short buffer would leave the view's last rows read from past its end.
  if (size < need) return OpenClFail("OpenCL buffer is smaller than the view");
  m.create(height, width, CV_32FC4);
  std::memcpy(m.data, host.p, need);
  return vxc::aError(vxc::kOk, "", "vxc");
}

}  // namespace

vxc::aError ReadOpenClFrame(const vxc::TkAlgoBuffer& frame, const vxc::RenderGPUDeviceInfo& device, int width,
                            int height, cv::Mat& m) {
  try {
    return ReadOpenClFrameChecked(frame, device, width, height, m);
  } catch (const std::bad_cast&) {
    return OpenClFail("OpenCL format conversion failed");
  } catch (const std::exception&) {
    return OpenClFail("Exception processing OpenCL input");
  }
}

}  // namespace vxb
