// The read-back of views rendered into OpenCL buffers, on the CPU OpenCL
// device: the runtime fills the buffer with a kernel, the read-back must
// hand over what the device wrote.

#include <gtest/gtest.h>

// Must be set before CL/cl.h is included: it limits the header to the OpenCL 1.2 API, where
// clCreateCommandQueue is not yet marked deprecated.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "pr_pipeline/pr_opencl.h"

namespace {

// One context and queue on the first device of the first platform.
struct ClDevice {
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  // Each failed step returns early and leaves the later handles null, so a test need only check
  // `queue` to know that the whole setup worked.
  ClDevice() {
    cl_uint n = 0;
    if (clGetPlatformIDs(1, &platform, &n) != CL_SUCCESS || n == 0) return;
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, &n) != CL_SUCCESS || n == 0) return;
    cl_int err = 0;
    context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
    if (err != CL_SUCCESS) return;
    queue = clCreateCommandQueue(context, device, 0, &err);
  }
  ~ClDevice() {
    if (queue) clReleaseCommandQueue(queue);
    if (context) clReleaseContext(context);
  }
  // The context travels in the field called `queue` and the command queue in `reserved0`. The
  // handles are copied without being retained, so this ClDevice must outlive the info.
  vxc::RenderGPUDeviceInfo Info() const {
    vxc::RenderGPUDeviceInfo info;
    info.device_id = device;
    info.queue = context;
    info.reserved0 = queue;
    return info;
  }
};

// A buffer of `floats` floats that a kernel fills with v[i] = i * 0.25 - 7.
cl_mem FilledBuffer(const ClDevice& d, size_t floats) {
  cl_int err = 0;
  cl_mem mem = clCreateBuffer(d.context, CL_MEM_READ_WRITE, floats * sizeof(float), nullptr, &err);
  EXPECT_EQ(CL_SUCCESS, err);
  // Steps of a quarter are exact in a float at these sizes (the largest index, 639, gives 152.75),
  // so the tests can compare with equality instead of a tolerance.
  const char* src = "__kernel void fill(__global float* v) { size_t i = get_global_id(0); v[i] = i * 0.25f - 7.0f; }";
  cl_program program = clCreateProgramWithSource(d.context, 1, &src, nullptr, &err);
  EXPECT_EQ(CL_SUCCESS, clBuildProgram(program, 1, &d.device, "", nullptr, nullptr));
  cl_kernel kernel = clCreateKernel(program, "fill", &err);
  EXPECT_EQ(CL_SUCCESS, err);
  clSetKernelArg(kernel, 0, sizeof(mem), &mem);
  EXPECT_EQ(CL_SUCCESS, clEnqueueNDRangeKernel(d.queue, kernel, 1, nullptr, &floats, nullptr, 0, nullptr, nullptr));
  // Enqueueing only schedules the kernel; waiting here ensures the values are in the buffer before
  // anyone reads it.
  EXPECT_EQ(CL_SUCCESS, clFinish(d.queue));
  clReleaseKernel(kernel);
  clReleaseProgram(program);
  return mem;
}

// Wraps the raw handle without retaining it; the test still releases the buffer itself.
vxc::TkAlgoBuffer ClFrame(cl_mem mem) {
  vxc::GpuBufferFrame frame;
  frame.data = mem;
  return vxc::TkAlgoBuffer(vxc::CL_BUFFER_FRAME, vxc::any(frame));
}

TEST(PrOpenCl, ReadsTheViewTheDeviceWrote) {
  const ClDevice d;
  ASSERT_NE(nullptr, d.queue) << "no OpenCL device";
  // The view's own size, and a buffer with a spare row past the view.
  struct Case {
    int w, h;
    // Counted in floats, four per pixel: 7 x 5 needs exactly 140, while 16 x 9 needs 576 of its
    // 640.
    size_t floats;
  } cases[] = {{7, 5, 7 * 5 * 4}, {16, 9, 16 * 10 * 4}};
  for (const Case& c : cases) {
    cl_mem mem = FilledBuffer(d, c.floats);
    cv::Mat m;
    const vxc::aError e = vxb::ReadOpenClFrame(ClFrame(mem), d.Info(), c.w, c.h, m);
    ASSERT_EQ(vxc::kOk, e.code_) << e.toString();
    ASSERT_EQ(CV_32FC4, m.type());
    ASSERT_EQ(c.h, m.rows);
    ASSERT_EQ(c.w, m.cols);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        for (int k = 0; k < 4; ++k) {
          // Rows follow each other without padding: in the 7-wide view, x = 2, y = 1, k = 0 is
          // float 36, which holds 2.0.
          const size_t i = (static_cast<size_t>(y) * c.w + x) * 4 + k;
          ASSERT_EQ(m.at<cv::Vec4f>(y, x)[k], i * 0.25f - 7.0f) << x << "," << y << "," << k;
        }
    clReleaseMemObject(mem);
  }
}

TEST(PrOpenCl, RefusesWhatItCannotRead) {
  // Each ClDevice creates its own context, which makes the queue of `other` foreign to buffers
  // made on `d`.
  const ClDevice d, other;
  ASSERT_NE(nullptr, d.queue) << "no OpenCL device";
  ASSERT_NE(nullptr, other.queue);
  // 128 floats hold an 8 x 4 view exactly, so cases of that size fail only for the handle or
  // payload they change, while 8 x 5 would need 160.
  cl_mem mem = FilledBuffer(d, 8 * 4 * 4);
  cl_int err = 0;
  cl_mem one_byte = clCreateBuffer(d.context, CL_MEM_READ_WRITE, 1, nullptr, &err);
  ASSERT_EQ(CL_SUCCESS, err);
  vxc::RenderGPUDeviceInfo no_queue = d.Info(), no_context = d.Info(), no_device = d.Info(),
                           foreign = d.Info();
  no_queue.reserved0 = nullptr;
  no_context.queue = nullptr;
  no_device.device_id = nullptr;
  foreign.reserved0 = other.queue;  // a queue of another context than the buffer's
  struct Case {
    const char* what;
    vxc::TkAlgoBuffer frame;
    vxc::RenderGPUDeviceInfo device;
    int w, h;
    const char* message;
  } cases[] = {
      {"null object", ClFrame(nullptr), d.Info(), 8, 4, "Invalid OpenCL memory object"},
      {"no queue", ClFrame(mem), no_queue, 8, 4, "Invalid OpenCL device, context or command queue"},
      {"no context", ClFrame(mem), no_context, 8, 4, "Invalid OpenCL device, context or command queue"},
      {"no device", ClFrame(mem), no_device, 8, 4, "Invalid OpenCL device, context or command queue"},
      {"foreign queue", ClFrame(mem), foreign, 8, 4, "Failed to read data from OpenCL buffer"},
      {"not a frame", vxc::TkAlgoBuffer(vxc::CL_BUFFER_FRAME, vxc::any(std::string("x"))), d.Info(), 8, 4,
       "OpenCL format conversion failed"},
      {"short buffer", ClFrame(mem), d.Info(), 8, 5, "OpenCL buffer is smaller than the view"},
      {"one byte", ClFrame(one_byte), d.Info(), 1, 1, "OpenCL buffer is smaller than the view"},
  };
  for (const Case& c : cases) {
    // A small 8-bit image serves as a marker: a successful read would turn it into CV_32FC4.
    cv::Mat m(2, 2, CV_8UC1, cv::Scalar(3));
    const vxc::aError e = vxb::ReadOpenClFrame(c.frame, c.device, c.w, c.h, m);
    EXPECT_EQ(vxc::kException, e.code_) << c.what;
    // All refusals share one error code, so only the message shows which check turned the frame
    // down.
    EXPECT_EQ(c.message, e.message_) << c.what;
    EXPECT_EQ(CV_8UC1, m.type()) << c.what;  // untouched
  }
  clReleaseMemObject(one_byte);
  clReleaseMemObject(mem);
}

}  // namespace
