/*
 * Exercises the Metal wrapper layer through its context: start-up on the default device, library
 * caching by key, the codes and messages of failed or repeated creations, device queries,
 * reference ownership and texture reuse. Tests in one process share the default context and
 * mtl::hooks(), which injects failures and counts device requests and compiles. An injected
 * failure therefore has to be used up or cleared with Reset() before later code creates objects,
 * and compile counts are compared as differences. Messages are checked through the returned aError
 * or, where a factory returns just an empty pointer, through a LogCapture that is alive during the
 * call. The two tests that need a process without a default context run their checks in a child
 * process and report by exit code.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

#include "metal/algo/metal_format_convert.h"
#include "metal/metal_blit_encoder.h"
#include "metal/metal_buffer.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_command_queue.h"
#include "metal/metal_compute_encoder.h"
#include "metal/metal_compute_pipeline.h"
#include "metal/metal_context.h"
#include "metal/metal_device.h"
#include "metal/metal_function.h"
#include "metal/metal_library.h"
#include "metal/metal_sampler.h"
#include "metal/metal_shared_event.h"
#include "metal/metal_texture.h"
#include "metal/mps_resources.h"
#include "metal_test_util.h"
#include "mtl/metal.h"

namespace {

using vxc::MetalContext;

// Library text with one kernel name per line after the library line. It leaves out resize_area,
// and UnknownKernelNameThenValidName depends on that for its failing lookup.
const char kTwoKernels[] = "library ctx_test\nkernel copy\nkernel convert_8u_to_32f\n";

// A library key not used before in this process (tests may be repeated).
std::string FreshKey(const char* base) {
  // One counter serves every base name, so a number never comes back within the process: if the
  // first call gives ctx_test_key_1, a following call for ctx_bad_key gives ctx_bad_key_2. Without
  // the suffix, a repeated run would find the library of the run before and the compile counts
  // would be off by one.
  static int counter = 0;
  return std::string(base) + "_" + std::to_string(++counter);
}

// Uses EXPECT_TRUE because the fatal ASSERT macros can't be used in a function that returns a
// value. A missing context is reported here, but the empty pointer still goes back to the caller.
std::shared_ptr<MetalContext> Context() {
  auto ctx = MetalContext::GetDefaultContext();
  EXPECT_TRUE(ctx);
  return ctx;
}

TEST(MetalContextTest, NoDeviceGivesNoContextAndRetriesEveryCall) {
  // A fresh process, so that no default context exists yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's log capture goes into this process's folder.
  crv::testing::LogCapture::Path();
  // The exit code names the first check that failed: 1 for a context without a device or a request
  // count other than 2, 2 for a GPU line logged too early, 3 for no context once the device is
  // back, 4 for a request total other than 3, 5 for a missing GPU name line. The two failed calls
  // each ask for a device, which makes 2, and the successful one makes 3; a remembered failure
  // would have stopped the count at 1.
  EXPECT_EXIT(
      {
        metal_test::LogCapture log;
        mtl::hooks().no_device = true;
        bool empty = !MetalContext::GetDefaultContext() && !MetalContext::GetDefaultContext();
        const int requests = mtl::hooks().device_requests.load();
        // A failed device stops the start-up before the GPU line.
        const bool quiet = !log.Contains("Metal GPU: ");
        mtl::hooks().no_device = false;
        const auto context = MetalContext::GetDefaultContext();
        // The default context asks for the system's default device, not the
        // first of the list.
        const bool asked_default = mtl::hooks().device_requests.load() == 3;
        const bool named = context && log.Contains("Metal GPU: " + context->GetDevice()->GetDeviceName() + "\n");
        std::exit(!empty || requests != 2 ? 1 : !quiet ? 2 : !context ? 3 : !asked_default ? 4 : !named ? 5 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// In a process that has no default context yet, one set on a device becomes
// the default, on that very device, and stays (a fresh process: this binary
// again).
TEST(MetalContextTest, ADefaultContextSetFirstIsTheDefault) {
  // The threadsafe style starts the binary again for the child. A plain fork would inherit a
  // default context made by an earlier test, and the first SetDefaultContext on a real device
  // would then be refused with -12.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's log capture goes into this process's folder.
  crv::testing::LogCapture::Path();
  // Exit codes by check, in the order they run: 3 device not created, 5 wrong error for a null
  // device, 6 that error not logged by both layers, 1 setting the context failed, 7 GPU name not
  // logged, 4 second setting not refused with -12, 2 default context missing or on another device,
  // 8 no command buffer. std::_Exit ends the child at once, without destructors or exit handlers.
  EXPECT_EXIT(
      {
        vxc::MetalDevice device;
        if (device.Create(-1).code_ != vxc::kOk) std::_Exit(3);
        // No device: the device's own refusal, logged by the device and once
        // more by the context, and nothing kept.
        {
          metal_test::LogCapture log;
          const vxc::aError err = MetalContext::SetDefaultContext(nullptr);
          if (err.code_ != -10 || err.message_ != "!metal_id_") std::_Exit(5);
          if (!log.Contains("vxc: Create: !metal_id_") || !log.Contains("vxc: -10:invalid param !metal_id_")) {
            std::_Exit(6);
          }
        }
        metal_test::LogCapture log;
        if (MetalContext::SetDefaultContext(device.metal_id_).code_ != vxc::kOk) std::_Exit(1);
        if (!log.Contains("Metal GPU: " + device.GetDeviceName() + "\n")) std::_Exit(7);
        // It is kept: a second one is refused.
        if (MetalContext::SetDefaultContext(device.metal_id_).code_ != -12) std::_Exit(4);
        const auto context = MetalContext::GetDefaultContext();
        if (!context || context->GetDevice()->metal_id_ != device.metal_id_) std::_Exit(2);
        // Its queue was made on that device: it hands out command buffers.
        std::_Exit(context->NewCommandBuffer() ? 0 : 8);
      },
      testing::ExitedWithCode(0), "");
}

TEST(MetalContextTest, DefaultContextIsSharedAndCannotBeReplaced) {
  // If no context exists yet, the two threads race to create it and must still end up with one
  // object. If an earlier test made it, they both just fetch it.
  std::shared_ptr<MetalContext> a, b;
  std::thread t1([&] { a = MetalContext::GetDefaultContext(); });
  std::thread t2([&] { b = MetalContext::GetDefaultContext(); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->GetDevice(), MetalContext::GetDefaultContext()->GetDevice());

  // Even the device already in use is refused, so the -12 depends on a default context existing
  // and not on which device is passed. The old context must stay in place after the refusal.
  metal_test::LogCapture log;
  vxc::aError err = MetalContext::SetDefaultContext(a->GetDevice()->metal_id_);
  EXPECT_EQ(-12, err.code_);
  EXPECT_EQ("default_context_", err.message_);
  EXPECT_EQ("-12:unknown default_context_", err.toString());
  EXPECT_TRUE(log.Contains("vxc: SetDefaultContext: default_context_"));
  EXPECT_EQ(a, MetalContext::GetDefaultContext());
}

TEST(MetalContextTest, LibraryCompiledOncePerKeyWithNewPipelinePerRequest) {
  auto ctx = Context();
  (void)vxc::metal_algo_resource;  // registers the kernels named by kTwoKernels
  const std::string key = FreshKey("ctx_test_key");
  // The compile counter covers the whole process, so only its growth during this test says
  // anything about the key.
  const int before = mtl::hooks().compiles.load();
  auto p1 = ctx->NewPipelineState(key, kTwoKernels, "copy");
  auto p2 = ctx->NewPipelineState(key, kTwoKernels, "convert_8u_to_32f");
  // Same key with another (even broken) text: the first library is reused.
  auto p3 = ctx->NewPipelineState(key, "not a library", "copy");
  ASSERT_TRUE(p1 && p2 && p3);
  // Three requests under one key compile once. The third passes text that could not compile and
  // still succeeds, which shows that the text is ignored once the key is known.
  EXPECT_EQ(1, mtl::hooks().compiles.load() - before);
  // The cache stops at the library: p1 and p3 ask for the same function under the same key, yet
  // get separate wrappers around separate native pipeline states.
  EXPECT_NE(p1, p3);
  EXPECT_NE(p1->metal_id_, p3->metal_id_);
  EXPECT_GT(p1->thread_execution_width_, 0u);
  EXPECT_GT(p1->max_total_threads_per_threadgroup_, 0u);
  EXPECT_EQ("convert_8u_to_32f", mtl::As<mtl::ComputePipelineState>(p2->metal_id_)->functionName());
}

TEST(MetalContextTest, FailedCompileIsNotRetriedForItsKey) {
  auto ctx = Context();
  metal_test::LogCapture log;
  const std::string key = FreshKey("ctx_bad_key");
  const int before = mtl::hooks().compiles.load();
  EXPECT_FALSE(ctx->NewPipelineState(key, "library x\nkernel nope\n", "nope"));
  EXPECT_TRUE(log.Contains(
      "vxc: -30:metal error Create MetalLibrary failed: program_source:2: error: unknown kernel 'nope'"));
  // A second capture keeps the two requests apart. This time the text is valid, but the key still
  // stands for the failed library, so the error moves from library creation to function creation
  // and the compile count stays at 1. A caller that wants to try corrected text needs a new key.
  metal_test::LogCapture second;
  EXPECT_FALSE(ctx->NewPipelineState(key, kTwoKernels, "copy"));
  EXPECT_EQ(1, mtl::hooks().compiles.load() - before);
  EXPECT_TRUE(second.Contains("vxc: -30:metal error Create MetalFunction failed."));
}

TEST(MetalContextTest, UnknownKernelNameThenValidName) {
  auto ctx = Context();
  metal_test::LogCapture log;
  const std::string key = FreshKey("ctx_name_key");
  // The library itself compiles here and only the function lookup fails. Unlike a failed compile,
  // this leaves the key usable, so the request for "copy" below succeeds.
  EXPECT_FALSE(ctx->NewPipelineState(key, kTwoKernels, "resize_area"));
  EXPECT_TRUE(log.Contains("vxc: -30:metal error Create MetalFunction failed."));
  EXPECT_TRUE(ctx->NewPipelineState(key, kTwoKernels, "copy"));
}

TEST(MetalContextTest, PipelineFromLibraryFile) {
  auto ctx = Context();
  // The process id keeps test processes running at the same time from overwriting or removing each
  // other's file.
  const std::string path = "/tmp/vxc_ctx_lib_" + std::to_string(getpid()) + ".txt";
  {
    // The inner scope closes the stream, so the text is on disk before the library is loaded from
    // it.
    std::ofstream f(path);
    f << kTwoKernels;
  }
  EXPECT_TRUE(ctx->NewPipelineStateWithFile(path, "copy"));
  std::remove(path.c_str());
  metal_test::LogCapture log;
  // The same path and kernel worked a moment ago. The failure after the removal shows that a
  // library loaded from a file is read again per request, not kept under its path as source
  // libraries are kept under their key.
  EXPECT_FALSE(ctx->NewPipelineStateWithFile(path, "copy"));
  EXPECT_TRUE(log.Contains("Create MetalLibrary failed: library file"));
}

TEST(MetalContextTest, FactoryFailuresAreEmptyAndLogged) {
  auto ctx = Context();
  // The value of such a hook is the number of creations that will fail. Setting fail_allocation to
  // 2 below covers one texture and one buffer, in that order.
  mtl::hooks().fail_command_buffer = 1;
  metal_test::LogCapture log;
  EXPECT_FALSE(ctx->NewCommandBuffer());
  EXPECT_TRUE(log.Contains("vxc: -30:metal error Create MetalCommandBuffer failed."));
  mtl::hooks().fail_allocation = 2;
  EXPECT_FALSE(ctx->NewTexture(4, 4, vxc::kRGBA8Unorm, 3, 0));
  EXPECT_FALSE(ctx->NewBuffer(16, true));
  EXPECT_TRUE(log.Contains("vxc: -30:metal error Create MetalTexture failed."));
  EXPECT_TRUE(log.Contains("vxc: -30:metal error Create MetalBuffer failed."));
  mtl::hooks().fail_pipeline = 1;
  // The failure is injected at the last of the three steps, after library and function, so the
  // result is the same whether this fixed key is compiled now or was cached by an earlier run.
  EXPECT_FALSE(ctx->NewPipelineState("ctx_test_key", kTwoKernels, "copy"));
  EXPECT_TRUE(log.Contains("Create MetalComputePipelineState failed: pipeline creation failed (injected)"));
  mtl::hooks().Reset();
  EXPECT_TRUE(ctx->NewCommandBuffer());
  // A length no process can hold is a failed creation, not an exception.
  EXPECT_FALSE(ctx->NewBuffer(SIZE_MAX, true));
}

TEST(MetalContextTest, DuplicateCreateMessages) {
  auto ctx = Context();
  auto device = ctx->GetDevice();
  auto cb = ctx->NewCommandBuffer();
  struct Case {
    std::function<vxc::aError()> second_create;
    const char* message;
  };
  // Every object below is first created successfully, so the calls in the tables are true second
  // creations. An object whose first Create failed would take another path, as
  // CreationFailureMessages shows with its threshold filter.
  auto lib = std::make_shared<vxc::MetalLibrary>();
  ASSERT_EQ(0, lib->Create(device, kTwoKernels).code_);
  auto fn = std::make_shared<vxc::MetalFunction>();
  ASSERT_EQ(0, fn->Create(lib, "copy").code_);
  auto pipeline = std::make_shared<vxc::MetalComputePipelineState>();
  ASSERT_EQ(0, pipeline->Create(device, *fn).code_);
  auto queue = std::make_shared<vxc::MetalCommandQueue>();
  ASSERT_EQ(0, queue->Create(device).code_);
  auto texture = ctx->NewTexture(2, 2, vxc::kR8Unorm, 1, -1);
  auto buffer = ctx->NewBuffer(8, true);
  auto box = std::make_shared<vxc::MPSBoxFilter>();
  // The box filter is made here but checked in the filter table further down, together with the
  // other image filters.
  ASSERT_EQ(0, box->Create(device, 3, 3).code_);
  auto blit = ctx->NewBlitCommandEncoder(cb);
  ASSERT_TRUE(blit);
  const Case cases[] = {
      {[&] { return device->Create(0); }, "Duplicate create device."},
      {[&] { return lib->Create(device, kTwoKernels); }, "Duplicate create MetalLibrary."},
      {[&] { return fn->Create(lib, "copy"); }, "Duplicate create MetalFunction."},
      {[&] { return pipeline->Create(device, *fn); }, "Duplicate create MetalComputePipelineState."},
      {[&] { return queue->Create(device); }, "Duplicate create MetalCommandQueue."},
      {[&] { return cb->Create(queue); }, "Duplicate create MetalCommandBuffer."},
      {[&] { return texture->Create(device, 2, 2, vxc::kR8Unorm, 1, -1, -1); }, "Duplicate create MetalTexture."},
      {[&] { return buffer->Create(device, 8, true); }, "Duplicate create MetalBuffer."},
      {[&] { return blit->Create(cb); }, "Duplicate create MetalBlitCommandEncoder."},
  };
  for (const Case& c : cases) {
    vxc::aError err = c.second_create();
    EXPECT_EQ(-30, err.code_) << c.message;
    EXPECT_EQ(c.message, err.message_);
  }
  // Metal requires an encoder to be ended before it is released, and the refused second Create has
  // left this one open.
  blit->EndEncoding();

  // Every image filter refuses a second creation by its own name and keeps
  // the kernel it has.
  const float weights[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  auto conv = std::make_shared<vxc::MPSConvolution>();
  auto gauss = std::make_shared<vxc::MPSGaussianBlur>();
  auto scale = std::make_shared<vxc::MPSBilinearScale>();
  auto threshold = std::make_shared<vxc::MPSThresholdBinary>();
  auto dilate = std::make_shared<vxc::MPSDilate>();
  ASSERT_EQ(0, conv->Create(device, 3, 3, weights).code_);
  ASSERT_EQ(0, gauss->Create(device, 1.5f).code_);
  ASSERT_EQ(0, scale->Create(device).code_);
  ASSERT_EQ(0, threshold->Create(device, 0.5f, 1.f).code_);
  ASSERT_EQ(0, dilate->Create(device, 3, 3, weights).code_);
  // The base pointer gives the loop access to kernel_, while the closure calls the Create of the
  // concrete type, whose parameters differ from filter to filter.
  struct FilterCase {
    vxc::MPSImageBase* filter;
    std::function<vxc::aError()> second_create;
    const char* message;
  };
  // Some second calls pass other parameters, such as 5 x 5 for a 3 x 3 box or sigma 2 for 1.5;
  // these too must be refused rather than change the filter. MPSThresholdBinary reports itself as
  // MPSImageThresholdBinary, so the message does not follow the C++ class name.
  const FilterCase filters[] = {
      {box.get(), [&] { return box->Create(device, 5, 5); }, "Duplicate create MPSBoxFilter."},
      {conv.get(), [&] { return conv->Create(device, 3, 3, weights); }, "Duplicate create MPSConvolution."},
      {gauss.get(), [&] { return gauss->Create(device, 2.f); }, "Duplicate create MPSGaussianBlur."},
      {scale.get(), [&] { return scale->Create(device); }, "Duplicate create MPSBilinearScale."},
      {threshold.get(), [&] { return threshold->Create(device, 0.2f, 1.f); },
       "Duplicate create MPSImageThresholdBinary."},
      {dilate.get(), [&] { return dilate->Create(device, 3, 3, weights); }, "Duplicate create MPSDilate."},
  };
  for (const FilterCase& c : filters) {
    // Comparing the pointer from before and after the call shows that the refusal neither replaces
    // nor clears the kernel.
    void* kernel = c.filter->kernel_;
    vxc::aError err = c.second_create();
    EXPECT_EQ(-30, err.code_) << c.message;
    EXPECT_EQ(c.message, err.message_);
    EXPECT_EQ(kernel, c.filter->kernel_) << c.message;
  }
}

TEST(MetalContextTest, CreationFailureMessages) {
  auto ctx = Context();
  auto device = ctx->GetDevice();
  metal_test::LogCapture log;
  vxc::MetalDevice null_device;
  vxc::aError err = null_device.Create(static_cast<void*>(nullptr));
  EXPECT_EQ(-10, err.code_);
  EXPECT_EQ("!metal_id_", err.message_);
  EXPECT_TRUE(log.Contains("vxc: Create: !metal_id_"));

  // This hook is a switch, not a count: it stays on until Reset(), which has to come before the
  // index loop because that loop needs the GPU again.
  mtl::hooks().no_device = true;
  vxc::MetalDevice no_gpu;
  EXPECT_EQ("Create device failed.", no_gpu.Create(-1).message_);
  mtl::hooks().Reset();
  for (int index : {-5, -1, 1, 0}) {
    vxc::MetalDevice d;
    EXPECT_EQ(0, d.Create(index).code_) << index;
    EXPECT_EQ(device->metal_id_, d.metal_id_) << "one GPU: every index selects it";
  }

  mtl::hooks().fail_queue = 1;
  vxc::MetalCommandQueue queue;
  EXPECT_EQ("Create commandqueue failed.", queue.Create(device).message_);
  // Commit and WaitUntilCompleted on an object that was never created return an error and do not
  // reach for a native command buffer.
  vxc::MetalCommandBuffer never;
  EXPECT_EQ("MetalCommandBuffer is not created.", never.Commit().message_);
  EXPECT_EQ("MetalCommandBuffer is not created.", never.WaitUntilCompleted().message_);
  vxc::MetalSampler sampler;
  EXPECT_EQ("nullptr == device", sampler.Create(nullptr, vxc::kAddressClampToEdge, vxc::kSamplerLinear,
                                                vxc::kSamplerLinear, true).message_);
  // The same sampler object is used again. The new message shows that this call got past the
  // device check and failed when making the native object.
  mtl::hooks().fail_sampler = 1;
  EXPECT_EQ("nullptr == metal_id_", sampler.Create(device, vxc::kAddressClampToEdge, vxc::kSamplerLinear,
                                                   vxc::kSamplerLinear, true).message_);
  mtl::hooks().fail_event = 1;
  vxc::MetalSharedEvent event;
  EXPECT_EQ("nullptr == metal_id_", event.Create(device, "x").message_);
  // The failed Create leaves the event without a native object, and setting a value then returns
  // -11 instead of the -30 of a Metal failure.
  EXPECT_EQ(-11, event.SetSignalValue(1).code_);
  mtl::hooks().fail_kernel_object = 1;
  vxc::MPSThresholdBinary threshold;
  EXPECT_EQ("Create MPSImageThresholdBinary failed.", threshold.Create(device, 0.5f, 1.f).message_);
  EXPECT_EQ(0, threshold.Create(device, 0.5f, 1.f).code_) << "a failed create may be tried again";
  // The one injected kernel failure was used up by the threshold filter, whose second Create
  // succeeded. This failure comes from the even width of 2.
  vxc::MPSBoxFilter even;
  EXPECT_EQ("Create MPSBoxFilter failed.", even.Create(device, 2, 3).message_);
  mtl::hooks().Reset();
}

TEST(MetalDeviceTest, QueriesAndDeviceList) {
  auto device = Context()->GetDevice();
  int width = 0, height = 0;
  vxc::MetalDevice::MaxTextureSize2D(width, height);
  EXPECT_EQ(16384, width);
  EXPECT_EQ(16384, height);

  const std::string name = device->GetDeviceName();
  ASSERT_FALSE(name.empty());
  metal_test::LogCapture log;
  // The return value is the number of devices, and the log numbers them from 0, so a single GPU
  // gives 1 and a line for device 0 but none for device 1.
  EXPECT_EQ(1, vxc::MetalDevice::ListDevices());
  EXPECT_TRUE(log.Contains("MTLDevice 0: " + name + "\n"));
  EXPECT_FALSE(log.Contains("MTLDevice 1"));

  EXPECT_TRUE(device->IsSupports32BitFloatFiltering());
  EXPECT_TRUE(device->IsUnifiedMemory());
  mtl::hooks().no_unified_memory = true;
  EXPECT_FALSE(device->IsUnifiedMemory()) << "a discrete GPU";
  mtl::hooks().Reset();
  // A wrapper without a device answers its queries with false or an empty string, so callers may
  // ask before Create.
  vxc::MetalDevice empty;
  EXPECT_FALSE(empty.IsSupports32BitFloatFiltering());
  EXPECT_FALSE(empty.IsUnifiedMemory());
  EXPECT_EQ("", empty.GetDeviceName());
}

// A device wrapper holds exactly one reference of its own to the GPU, however
// it was chosen, and the objects made on it keep the wrapper alive.
TEST(MetalDeviceTest, ReferencesOfDeviceAndObjectsMadeOnIt) {
  auto* native = mtl::As<mtl::Device>(Context()->GetDevice()->metal_id_);
  // The default context already holds references to this native device, so counts are measured
  // against this starting value and not against zero.
  const int before = native->RetainCount();
  for (int index : {0, -1, 3}) {
    {
      vxc::MetalDevice d;
      ASSERT_EQ(0, d.Create(index).code_);
      // The count must rise by exactly one on each way of choosing the device: a listed index, -1
      // for the default, and 3, which lies past the end of a one-GPU list. A higher count would be
      // a leaked reference, and a lower one would release the device under its other holders.
      EXPECT_EQ(before + 1, native->RetainCount()) << index;
    }
    EXPECT_EQ(before, native->RetainCount()) << index;
  }

  auto device = std::make_shared<vxc::MetalDevice>();
  // Create from a raw pointer takes a reference of its own as well, so the wrapper does not use up
  // the one held by the default context.
  ASSERT_EQ(0, device->Create(static_cast<void*>(native)).code_);
  EXPECT_EQ(before + 1, native->RetainCount());
  // Watches the wrapper without holding it; a shared_ptr here would keep it alive and hide what
  // the objects made on it contribute.
  std::weak_ptr<vxc::MetalDevice> alive = device;
  auto lib = std::make_shared<vxc::MetalLibrary>();
  ASSERT_EQ(0, lib->Create(device, kTwoKernels).code_);
  auto file_lib = std::make_shared<vxc::MetalLibrary>();
  const std::string path = testing::TempDir() + "vxc_device_refs_" + std::to_string(getpid()) + ".txt";
  {
    std::ofstream f(path);
    f << kTwoKernels;
  }
  ASSERT_EQ(0, file_lib->CreateWithMetallib(device, path.c_str()).code_);
  std::remove(path.c_str());
  auto fn = std::make_shared<vxc::MetalFunction>();
  ASSERT_EQ(0, fn->Create(lib, "copy").code_);
  auto pipeline = std::make_shared<vxc::MetalComputePipelineState>();
  ASSERT_EQ(0, pipeline->Create(device, *fn).code_);
  // Drops the test's own reference. From here on the wrapper lives only through the library, file
  // library, function and pipeline state, which are then released one after another with the
  // pipeline state last.
  device.reset();
  EXPECT_EQ(alive.lock(), lib->device_);
  EXPECT_EQ(alive.lock(), file_lib->device_);
  EXPECT_EQ(alive.lock(), fn->device_) << "the function takes the library's device";
  EXPECT_EQ(alive.lock(), pipeline->device_);
  lib.reset();
  file_lib.reset();
  fn.reset();
  EXPECT_FALSE(alive.expired()) << "the pipeline state still refers to it";
  pipeline.reset();
  EXPECT_TRUE(alive.expired());
  // With the last owner gone, the wrapper has given back its native reference and the count is at
  // its starting value.
  EXPECT_EQ(before, native->RetainCount());
}

TEST(MetalContextTest, SharedTexturePointerReuse) {
  auto ctx = Context();
  std::shared_ptr<vxc::MetalTexture> tex = ctx->NewTexture(4, 4, vxc::kRGBA8Unorm, 3, -1);
  // A second owner makes the replacement visible: after the call tex points to a new object, while
  // this pointer still holds the old texture with its native object intact.
  std::shared_ptr<vxc::MetalTexture> other_holder = tex;
  corevideo::PixelBuffer* a = nullptr;
  corevideo::PixelBuffer* b = nullptr;
  ASSERT_EQ(0, corevideo::PixelBuffer::Create(8, 6, corevideo::fmt::k32BGRA, nullptr, &a));
  ASSERT_EQ(0, corevideo::PixelBuffer::Create(8, 6, corevideo::fmt::k32BGRA, nullptr, &b));
  ASSERT_EQ(0, ctx->GetMetalSharedTextures(a, tex, 1, vxc::kInvalid).code_);
  EXPECT_NE(other_holder, tex) << "a plain texture is replaced, not re-made";
  EXPECT_NE(nullptr, other_holder->metal_id_);
  // The first call has turned tex into a texture backed by a pixel buffer. For the second buffer
  // the same wrapper and the same texture cache must be kept, with only shared_texture_ moving on
  // to b, so a caller passing frame after frame does not build a new cache each time.
  vxc::MetalTexture* same = tex.get();
  corevideo::TextureCache* cache = tex->texture_cache_;
  ASSERT_EQ(0, ctx->GetMetalSharedTextures(b, tex, 1, vxc::kInvalid).code_);
  EXPECT_EQ(same, tex.get());
  EXPECT_EQ(cache, tex->texture_cache_);
  EXPECT_EQ(b, tex->shared_texture_->pixel_buffer_);
  // Gives back the references that the two PixelBuffer::Create calls handed to this test.
  a->Release();
  b->Release();
}

TEST(MetalContextTest, DispatchTypeOfEncoder) {
  auto ctx = Context();
  // Only 0 selects serial dispatch. 1 and the out-of-range 7 both give a concurrent encoder, so an
  // unknown value is not an error.
  for (int type : {0, 1, 7}) {
    auto cb = ctx->NewCommandBuffer();
    auto enc = ctx->NewComputeCommandEncoderWithDispatchType(cb, type);
    ASSERT_TRUE(enc);
    EXPECT_EQ(type == 0 ? mtl::kDispatchSerial : mtl::kDispatchConcurrent,
              mtl::As<mtl::ComputeCommandEncoder>(enc->metal_id_)->dispatchType());
    EXPECT_EQ(0, enc->EndEncoding().code_);
  }
}

}  // namespace
