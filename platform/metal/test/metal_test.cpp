#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "mtl/metal.h"
#include "mtl/mps.h"

namespace {

using mtl::Ref;

// Sums each threadgroup's 64 buffer values by tree reduction in threadgroup
// memory; every halving step is one phase, so a barrier separates the steps.
void RegisterReduction() {
  static bool done = [] {
    mtl::KernelDef def;
    def.phases.push_back([](const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
      auto* in = a.buffer_as<const float>(0);
      auto* shared = reinterpret_cast<float*>(a.threadgroup(0));
      shared[t.tid.x] = in[t.gid.x];
    });
    for (uint32_t stride = 32; stride >= 1; stride /= 2) {
      def.phases.push_back([stride](const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
        auto* shared = reinterpret_cast<float*>(a.threadgroup(0));
        if (t.tid.x < stride) shared[t.tid.x] += shared[t.tid.x + stride];
      });
    }
    def.phases.push_back([](const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
      if (t.tid.x == 0) a.buffer_as<float>(1)[t.group.x] = reinterpret_cast<float*>(a.threadgroup(0))[0];
    });
    mtl::RegisterKernel("test_group_sum", def);
    mtl::KernelDef append;
    // Appends its own value to a log buffer: shows the order of dispatches.
    append.phases.push_back([](const mtl::KernelArgs& a, const mtl::ThreadIds&) {
      auto* log = a.buffer_as<int>(0);
      const int value = *a.buffer_as<int>(1);
      log[++log[0]] = value;
    });
    mtl::RegisterKernel("test_append", append);
    mtl::KernelDef thrower;
    thrower.phases.push_back([](const mtl::KernelArgs&, const mtl::ThreadIds&) { throw std::runtime_error("kernel"); });
    mtl::RegisterKernel("test_throw", thrower);
    return true;
  }();
  (void)done;
}

class MetalDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterReduction();
    mtl::hooks().Reset();
    device_ = Ref<mtl::Device>::Adopt(mtl::CreateSystemDefaultDevice());
    ASSERT_TRUE(device_);
    queue_ = Ref<mtl::CommandQueue>::Adopt(device_->newCommandQueue());
  }
  void TearDown() override { mtl::hooks().Reset(); }

  Ref<mtl::ComputePipelineState> Pipeline(const std::string& name) {
    std::string error;
    Ref<mtl::Library> lib = Ref<mtl::Library>::Adopt(
        device_->newLibraryWithSource(
            "library test_lib\nkernel test_group_sum\nkernel test_append\nkernel test_throw\n", &error));
    EXPECT_TRUE(lib) << error;
    Ref<mtl::Function> fn = Ref<mtl::Function>::Adopt(lib->newFunctionWithName(name));
    return Ref<mtl::ComputePipelineState>::Adopt(device_->newComputePipelineStateWithFunction(fn.get(), &error));
  }

  Ref<mtl::Device> device_;
  Ref<mtl::CommandQueue> queue_;
};

TEST_F(MetalDeviceTest, LibrarySourceErrors) {
  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {"library l\nkernel no_such_kernel\n", "program_source:2: error: unknown kernel 'no_such_kernel'"},
      {"kernel test_append\n", "program_source:1: error: kernel before the library line"},
      {"library l\nfunction x\n", "program_source:2: error: unknown statement 'function'"},
      {"// nothing\n", "program_source: error: no library line"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(nullptr, device_->newLibraryWithSource(c.source, &error));
    EXPECT_EQ(c.message, error);
  }
  std::string error;
  Ref<mtl::Library> lib = Ref<mtl::Library>::Adopt(
      device_->newLibraryWithSource("// comment\nlibrary l // trailing\n\nkernel test_append\n", &error));
  ASSERT_TRUE(lib) << error;
  EXPECT_EQ(nullptr, lib->newFunctionWithName("test_group_sum")) << "only named kernels are exported";
  mtl::hooks().fail_compile = 1;
  EXPECT_EQ(nullptr, device_->newLibraryWithSource("library l\n", &error));
  EXPECT_NE(nullptr, Ref<mtl::Library>::Adopt(device_->newLibraryWithSource("library l\n", &error)).get());
}

TEST_F(MetalDeviceTest, ThreadgroupMemoryAndBarriersReduce) {
  auto pipeline = Pipeline("test_group_sum");
  ASSERT_TRUE(pipeline);
  const int groups = 37;
  Ref<mtl::Buffer> in = Ref<mtl::Buffer>::Adopt(device_->newBuffer(groups * 64 * sizeof(float), 0));
  Ref<mtl::Buffer> out = Ref<mtl::Buffer>::Adopt(device_->newBuffer(groups * sizeof(float), 0));
  auto* values = static_cast<float*>(in->contents());
  for (int i = 0; i < groups * 64; ++i) values[i] = static_cast<float>(i % 101);
  Ref<mtl::CommandBuffer> cb = Ref<mtl::CommandBuffer>::Adopt(queue_->commandBuffer());
  Ref<mtl::ComputeCommandEncoder> enc = Ref<mtl::ComputeCommandEncoder>::Adopt(cb->computeCommandEncoder());
  enc->setComputePipelineState(pipeline.get());
  enc->setBuffer(in.get(), 0, 0);
  enc->setBuffer(out.get(), 0, 1);
  enc->setThreadgroupMemoryLength(64 * sizeof(float), 0);
  enc->dispatchThreadgroups({groups, 1, 1}, {64, 1, 1});
  enc->endEncoding();
  cb->commit();
  cb->waitUntilCompleted();
  for (int g = 0; g < groups; ++g) {
    float expected = 0;
    for (int i = 0; i < 64; ++i) expected += values[g * 64 + i];
    EXPECT_EQ(expected, static_cast<float*>(out->contents())[g]) << g;
  }
}

TEST_F(MetalDeviceTest, WorkRunsAtCommitInOrderAndHandlersRunElsewhere) {
  auto pipeline = Pipeline("test_append");
  Ref<mtl::Buffer> log = Ref<mtl::Buffer>::Adopt(device_->newBuffer(64 * sizeof(int), 0));
  std::vector<Ref<mtl::Buffer>> params;
  std::vector<Ref<mtl::CommandBuffer>> buffers;
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> completed;
  std::vector<std::thread::id> handler_threads;
  for (int b = 0; b < 3; ++b) {
    Ref<mtl::CommandBuffer> cb = Ref<mtl::CommandBuffer>::Adopt(queue_->commandBuffer());
    Ref<mtl::ComputeCommandEncoder> enc = Ref<mtl::ComputeCommandEncoder>::Adopt(cb->computeCommandEncoder());
    EXPECT_EQ(nullptr, cb->blitCommandEncoder()) << "one open encoder at a time";
    for (int d = 0; d < 2; ++d) {
      params.push_back(Ref<mtl::Buffer>::Adopt(device_->newBuffer(sizeof(int), 0)));
      *static_cast<int*>(params.back()->contents()) = b * 10 + d;
      enc->setComputePipelineState(pipeline.get());
      enc->setBuffer(log.get(), 0, 0);
      enc->setBuffer(params.back().get(), 0, 1);
      enc->dispatchThreadgroups({1, 1, 1}, {1, 1, 1});
    }
    enc->endEncoding();
    cb->addCompletedHandler([&, b](mtl::CommandBuffer* done) {
      std::lock_guard<std::mutex> lock(m);
      EXPECT_EQ(mtl::kStatusCompleted, done->status());
      completed.push_back(b);
      handler_threads.push_back(std::this_thread::get_id());
      cv.notify_all();
    });
    EXPECT_EQ(mtl::kStatusNotEnqueued, cb->status());
    buffers.push_back(cb);
  }
  EXPECT_EQ(0, static_cast<int*>(log->contents())[0]) << "nothing runs before commit";
  // Committed out of creation order: they run in commit order.
  buffers[1]->commit();
  buffers[0]->commit();
  buffers[2]->commit();
  buffers[2]->waitUntilCompleted();
  EXPECT_EQ(mtl::kStatusCompleted, buffers[0]->status());
  const int* entries = static_cast<int*>(log->contents());
  ASSERT_EQ(6, entries[0]);
  const int expected[] = {10, 11, 0, 1, 20, 21};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(expected[i], entries[i + 1]);
  std::unique_lock<std::mutex> lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return completed.size() == 3; }));
  EXPECT_EQ((std::vector<int>{1, 0, 2}), completed);
  EXPECT_NE(std::this_thread::get_id(), handler_threads[0]);
  EXPECT_GE(buffers[0]->GPUEndTime(), buffers[0]->GPUStartTime());
}

TEST_F(MetalDeviceTest, ThrowingCommandFailsItsBufferOnly) {
  auto thrower = Pipeline("test_throw");
  auto append = Pipeline("test_append");
  Ref<mtl::Buffer> log = Ref<mtl::Buffer>::Adopt(device_->newBuffer(16 * sizeof(int), 0));
  Ref<mtl::Buffer> value = Ref<mtl::Buffer>::Adopt(device_->newBuffer(sizeof(int), 0));
  *static_cast<int*>(value->contents()) = 7;
  auto encode = [&](mtl::ComputePipelineState* first) {
    Ref<mtl::CommandBuffer> cb = Ref<mtl::CommandBuffer>::Adopt(queue_->commandBuffer());
    Ref<mtl::ComputeCommandEncoder> enc = Ref<mtl::ComputeCommandEncoder>::Adopt(cb->computeCommandEncoder());
    enc->setBuffer(log.get(), 0, 0);
    enc->setBuffer(value.get(), 0, 1);
    enc->setComputePipelineState(first);
    enc->dispatchThreadgroups({1, 1, 1}, {1, 1, 1});
    enc->setComputePipelineState(append.get());
    enc->dispatchThreadgroups({1, 1, 1}, {1, 1, 1});
    enc->endEncoding();
    return cb;
  };
  Ref<mtl::CommandBuffer> bad = encode(thrower.get());
  std::mutex m;
  std::condition_variable cv;
  bool handled = false;
  bad->addCompletedHandler([&](mtl::CommandBuffer*) {
    std::lock_guard<std::mutex> lock(m);
    handled = true;
    cv.notify_all();
  });
  bad->commit();
  bad->waitUntilCompleted();
  EXPECT_EQ(mtl::kStatusError, bad->status());
  EXPECT_EQ(0, static_cast<int*>(log->contents())[0]) << "the rest of the failed buffer is skipped";
  {
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return handled; }));
  }
  Ref<mtl::CommandBuffer> good = encode(append.get());
  good->commit();
  good->waitUntilCompleted();
  EXPECT_EQ(mtl::kStatusCompleted, good->status());
  EXPECT_EQ(2, static_cast<int*>(log->contents())[0]) << "later buffers still run";
}

TEST_F(MetalDeviceTest, EventWaitHoldsLaterWorkUntilSignalled) {
  Ref<mtl::SharedEvent> event = Ref<mtl::SharedEvent>::Adopt(device_->newSharedEvent());
  Ref<mtl::CommandBuffer> waiter = Ref<mtl::CommandBuffer>::Adopt(queue_->commandBuffer());
  waiter->encodeWaitForEvent(event.get(), 3);
  waiter->encodeSignalEvent(event.get(), 7);
  waiter->commit();
  EXPECT_NE(mtl::kStatusCompleted, waiter->status());
  event->setSignaledValue(3);
  waiter->waitUntilCompleted();
  EXPECT_EQ(7u, event->signaledValue());

  Ref<mtl::DispatchQueue> dq = Ref<mtl::DispatchQueue>::Adopt(mtl::DispatchQueue::Create("test-events"));
  Ref<mtl::SharedEventListener> listener =
      Ref<mtl::SharedEventListener>::Adopt(mtl::SharedEventListener::Create(dq.get()));
  std::mutex m;
  std::condition_variable cv;
  std::vector<uint64_t> fired;
  char name[16] = {};
  event->notifyListener(listener.get(), 9, [&](mtl::SharedEvent*, uint64_t v) {
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::lock_guard<std::mutex> lock(m);
    fired.push_back(v);
    cv.notify_all();
  });
  event->setSignaledValue(8);
  event->setSignaledValue(9);
  std::unique_lock<std::mutex> lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !fired.empty(); }));
  EXPECT_EQ(std::vector<uint64_t>{9}, fired);
  EXPECT_STREQ("test-events", name);
}

TEST_F(MetalDeviceTest, BlitRowCopiesStayInsideTheBuffer) {
  mtl::TextureDescriptor d;
  d.pixel_format = mtl::kRGBA8Unorm;
  d.width = 4;
  d.height = 2;
  Ref<mtl::Texture> tex = Ref<mtl::Texture>::Adopt(device_->newTexture(d));
  const uint8_t pixels[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                              17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  ASSERT_TRUE(tex->ReplaceRegion({0, 0, 0}, {4, 2, 1}, 0, pixels, 16));
  Ref<mtl::Buffer> buf = Ref<mtl::Buffer>::Adopt(device_->newBuffer(40, 0));
  std::memset(buf->contents(), 0xEE, 40);
  struct Case {
    size_t offset, pitch;
    bool copied;
  } cases[] = {
      {8, 16, true},              // ends at byte 40 exactly
      {9, 16, false},             // one byte past the end
      {SIZE_MAX - 7, 16, false},  // the end wraps around to a small number
      {0, SIZE_MAX / 2, false},   // the row pitch times the rows wraps
  };
  for (const Case& c : cases) {
    std::memset(buf->contents(), 0xEE, 40);
    Ref<mtl::CommandBuffer> cb = Ref<mtl::CommandBuffer>::Adopt(queue_->commandBuffer());
    Ref<mtl::BlitCommandEncoder> blit = Ref<mtl::BlitCommandEncoder>::Adopt(cb->blitCommandEncoder());
    blit->copyFromTextureToBuffer(tex.get(), 0, 0, {0, 0, 0}, {4, 2, 1}, buf.get(), c.offset, c.pitch, 0);
    blit->copyFromBufferToTexture(buf.get(), c.offset, c.pitch, 0, {4, 2, 1}, tex.get(), 0, 0, {0, 0, 0});
    blit->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    const auto* bytes = static_cast<const uint8_t*>(buf->contents());
    EXPECT_EQ(c.copied ? 1 : 0xEE, bytes[c.copied ? c.offset : 0]) << c.offset;
    uint8_t back[32] = {};
    ASSERT_TRUE(tex->GetBytes(back, 16, {0, 0, 0}, {4, 2, 1}, 0));
    EXPECT_EQ(0, std::memcmp(back, pixels, 32)) << "a refused copy leaves the texture as it was";
  }
}

TEST_F(MetalDeviceTest, TextureFormatsRoundTrip) {
  struct Case {
    int format;
    uint8_t bytes[8];
    mtl::float4 value;
  } cases[] = {
      {mtl::kRGBA8Unorm, {0, 51, 255, 102}, {0.f, 0.2f, 1.f, 0.4f}},
      {mtl::kBGRA8Unorm, {255, 51, 0, 102}, {0.f, 0.2f, 1.f, 0.4f}},
      {mtl::kR8Unorm, {51}, {0.2f, 0.f, 0.f, 1.f}},
      {mtl::kRG16Float, {0x00, 0x3c, 0x00, 0xc0}, {1.f, -2.f, 0.f, 1.f}},
      {mtl::kR16Unorm, {0xff, 0xff}, {1.f, 0.f, 0.f, 1.f}},
  };
  for (const Case& c : cases) {
    mtl::TextureDescriptor d;
    d.pixel_format = c.format;
    d.width = 2;
    d.height = 1;
    Ref<mtl::Texture> t = Ref<mtl::Texture>::Adopt(device_->newTexture(d));
    ASSERT_TRUE(t);
    const int size = mtl::PixelFormatSize(c.format);
    ASSERT_TRUE(t->ReplaceRegion({1, 0, 0}, {1, 1, 1}, 0, c.bytes, size));
    const mtl::float4 v = t->Read(1, 0);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(c.value[i], v[i], 1e-6) << c.format << " " << i;
    t->Write(c.value, 0, 0);
    uint8_t back[8] = {};
    ASSERT_TRUE(t->GetBytes(back, size, {0, 0, 0}, {1, 1, 1}, 0));
    EXPECT_EQ(0, std::memcmp(back, c.bytes, size)) << c.format;
  }
  mtl::TextureDescriptor d;
  d.pixel_format = 90;  // packed 10-bit formats are not held by this device
  d.width = d.height = 4;
  EXPECT_EQ(nullptr, device_->newTexture(d));
  d.pixel_format = mtl::kR8Unorm;
  uint8_t row[4] = {};
  Ref<mtl::Texture> t = Ref<mtl::Texture>::Adopt(device_->newTexture(d));
  EXPECT_FALSE(t->ReplaceRegion({3, 0, 0}, {2, 1, 1}, 0, row, 4)) << "region past the right edge";
}

TEST_F(MetalDeviceTest, PlaneTexturesShareMemory) {
  corevideo::PixelBuffer* buf = nullptr;
  ASSERT_EQ(0, corevideo::PixelBuffer::Create(5, 3, corevideo::fmt::k420BiPlanarVideo, nullptr, &buf));
  corevideo::TextureCache* cache = nullptr;
  ASSERT_EQ(0, corevideo::TextureCache::Create(device_.get(), &cache));
  corevideo::PlaneTexture* plane = nullptr;
  ASSERT_EQ(0, cache->CreateTextureFromImage(buf, -1, mtl::kRG8Unorm, 3, 2, 1, &plane));
  auto* tex = mtl::As<mtl::Texture>(plane->Texture());
  ASSERT_NE(nullptr, tex);
  tex->Write({1.f, 0.2f, 0.f, 1.f}, 2, 1);
  const auto* p = static_cast<uint8_t*>(buf->BaseAddressOfPlane(1)) + buf->BytesPerRowOfPlane(1) + 4;
  EXPECT_EQ(255, p[0]);
  EXPECT_EQ(51, p[1]);
  static_cast<uint8_t*>(buf->BaseAddressOfPlane(1))[0] = 102;
  EXPECT_NEAR(0.4f, tex->Read(0, 0).x, 1e-6);
  buf->Release();
  plane->Release();
  cache->Release();
  EXPECT_EQ(0, corevideo::LivePixelBuffers());
}

TEST_F(MetalDeviceTest, LinearSamplerInterpolatesAndClamps) {
  mtl::TextureDescriptor d;
  d.pixel_format = mtl::kR32Float;
  d.width = 2;
  d.height = 1;
  Ref<mtl::Texture> t = Ref<mtl::Texture>::Adopt(device_->newTexture(d));
  const float px[2] = {10.f, 30.f};
  t->ReplaceRegion({0, 0, 0}, {2, 1, 1}, 0, px, sizeof(px));
  mtl::SamplerDescriptor s;
  s.min_filter = s.mag_filter = mtl::kSamplerFilterLinear;
  Ref<mtl::SamplerState> sampler = Ref<mtl::SamplerState>::Adopt(device_->newSamplerState(s));
  EXPECT_FLOAT_EQ(20.f, t->Sample(*sampler, {0.5f, 0.5f}).x);
  EXPECT_FLOAT_EQ(10.f, t->Sample(*sampler, {0.0f, 0.5f}).x);
  EXPECT_FLOAT_EQ(30.f, t->Sample(*sampler, {1.0f, 0.5f}).x);
  s.min_filter = s.mag_filter = mtl::kSamplerFilterNearest;
  s.s_address = mtl::kAddressClampToZero;
  s.normalized_coordinates = false;
  Ref<mtl::SamplerState> nearest = Ref<mtl::SamplerState>::Adopt(device_->newSamplerState(s));
  EXPECT_FLOAT_EQ(30.f, t->Sample(*nearest, {1.7f, 0.2f}).x);
  EXPECT_FLOAT_EQ(0.f, t->Sample(*nearest, {2.5f, 0.2f}).x);
}

TEST_F(MetalDeviceTest, NoDeviceHook) {
  mtl::hooks().no_device = true;
  EXPECT_EQ(nullptr, mtl::CreateSystemDefaultDevice());
  EXPECT_TRUE(mtl::CopyAllDevices().empty());
}

}  // namespace
