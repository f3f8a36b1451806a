/*
 * Exercises the mtl device layer by running small kernels on it and comparing buffers, textures,
 * statuses and times with values worked out on the host. Kernels are C++ lambdas put in a
 * process-wide registry by name; a library source then has to name them before a pipeline can be
 * made. A typical test binds buffers or textures to an encoder, dispatches, ends the encoder,
 * commits the command buffer, waits for it and only then reads the results. Fault hooks are
 * process-wide state as well, so the fixture resets them around the tests. Handlers and waiting
 * threads share locals with the test body, which therefore waits for them before it returns.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <tbb/task_arena.h>

#include "mtl/device_limits.h"
#include "mtl/metal.h"
#include "mtl/mps.h"

namespace {

using mtl::Ref;

// Sums each threadgroup's 64 buffer values by tree reduction in threadgroup
// memory; every halving step is one phase, so a barrier separates the steps.
void RegisterReduction() {
  // The initializer of a function-local static runs once per process, while SetUp calls this
  // function before each test. The registrations thus have to outlast the hooks().Reset() calls
  // made between tests.
  static bool done = [] {
    mtl::KernelDef def;
    // First phase: thread tid of a group copies its own input into slot tid of the group's memory.
    // In group 2, thread 5 has gid 2 x 64 + 5 = 133 and fills slot 5.
    def.phases.push_back([](const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
      auto* in = a.buffer_as<const float>(0);
      auto* shared = reinterpret_cast<float*>(a.threadgroup(0));
      shared[t.tid.x] = in[t.gid.x];
    });
    // Strides 32, 16, 8, 4, 2, 1 make six phases; 1 / 2 is 0 in integers, which ends the unsigned
    // loop. The stride is captured by value because the lambda is called long after the loop
    // variable is gone.
    for (uint32_t stride = 32; stride >= 1; stride /= 2) {
      def.phases.push_back([stride](const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
        auto* shared = reinterpret_cast<float*>(a.threadgroup(0));
        // Threads below the stride write slots [0, stride) and read slots [stride, 2 x stride), so
        // no slot is both written and read by different threads within one phase. At stride 32
        // slot 0 takes in slot 32, at 16 it takes in slot 16, which by then holds 16 + 48.
        if (t.tid.x < stride) shared[t.tid.x] += shared[t.tid.x + stride];
      });
    }
    // After the stride 1 phase slot 0 holds the sum of the 64 values. One thread stores it, at the
    // group's index, so groups never write the same output element.
    def.phases.push_back([](const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
      if (t.tid.x == 0) a.buffer_as<float>(1)[t.group.x] = reinterpret_cast<float*>(a.threadgroup(0))[0];
    });
    mtl::RegisterKernel("test_group_sum", def);
    mtl::KernelDef append;
    // Appends its own value to a log buffer: shows the order of dispatches.
    append.phases.push_back([](const mtl::KernelArgs& a, const mtl::ThreadIds&) {
      // Element 0 is the number of entries and the entries start at element 1: the first append
      // raises the count from 0 to 1 and stores at log[1]. The increment is not atomic, so the
      // tests dispatch this kernel as a single thread and rely on dispatches not overlapping.
      auto* log = a.buffer_as<int>(0);
      const int value = *a.buffer_as<int>(1);
      log[++log[0]] = value;
    });
    mtl::RegisterKernel("test_append", append);
    mtl::KernelDef thrower;
    // The exception leaves the kernel body on purpose; the device has to turn it into the error
    // status of the command buffer.
    thrower.phases.push_back([](const mtl::KernelArgs&, const mtl::ThreadIds&) { throw std::runtime_error("kernel"); });
    mtl::RegisterKernel("test_throw", thrower);
    mtl::KernelDef where;
    // Stores the thread it runs on.
    where.phases.push_back([](const mtl::KernelArgs& a, const mtl::ThreadIds&) {
      *a.buffer_as<pthread_t>(0) = pthread_self();
    });
    mtl::RegisterKernel("test_thread", where);
    mtl::KernelDef fill;
    // Writes 10 x row + column into texture 0.
    fill.phases.push_back([](const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
      mtl::Texture* tex = a.texture(0);
      // Threads beyond the texture's edge do nothing, so a grid larger than the texture is
      // allowed. Inside it, the thread at column 2 of row 1 writes 12.
      if (t.gid.x < static_cast<uint32_t>(tex->width()) && t.gid.y < static_cast<uint32_t>(tex->height())) {
        tex->Write(mtl::float4(static_cast<float>(10 * t.gid.y + t.gid.x)), static_cast<int>(t.gid.x),
                   static_cast<int>(t.gid.y));
      }
    });
    mtl::RegisterKernel("test_fill_gid", fill);
    mtl::KernelDef copy;
    // Copies texture 0 into texture 1, pixel by pixel.
    copy.phases.push_back([](const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
      const int x = static_cast<int>(t.gid.x), y = static_cast<int>(t.gid.y);
      a.texture(1)->Write(a.texture(0)->Read(x, y), x, y);
    });
    mtl::RegisterKernel("test_copy_tex", copy);
    mtl::KernelDef rows;
    // The same copy a row at a time.
    rows.block = [](const mtl::KernelArgs& a, const mtl::GridBlock& b) {
      // A block kernel gets a half-open rectangle of the grid instead of one thread position. The
      // row buffer belongs to this call, so blocks running at the same time do not share it.
      std::vector<mtl::float4> row(b.x_end - b.x_begin);
      for (uint32_t y = b.y_begin; y < b.y_end; ++y) {
        a.texture(0)->ReadRow(static_cast<int>(b.x_begin), static_cast<int>(y), static_cast<int>(row.size()), row.data());
        a.texture(1)->WriteRow(row.data(), static_cast<int>(b.x_begin), static_cast<int>(y), static_cast<int>(row.size()));
      }
    };
    mtl::RegisterKernel("test_copy_rows", rows);
    mtl::KernelDef raw;
    // The same copy through the stored bytes of 8-bit textures.
    raw.block = [](const mtl::KernelArgs& a, const mtl::GridBlock& b) {
      for (uint32_t y = b.y_begin; y < b.y_end; ++y) {
        const uint8_t* in = a.texture(0)->RowBytes(static_cast<int>(y));
        uint8_t* out = a.texture(1)->RowBytes(static_cast<int>(y));
        // A row without directly reachable bytes is left uncopied, which a comparison of the
        // destination would then show.
        if (in == nullptr || out == nullptr) continue;
        // Indexing by x assumes one byte a pixel, as in the kR8Unorm textures this kernel is
        // given. The second bound keeps x inside the source row when the block is wider than the
        // texture.
        for (uint32_t x = b.x_begin; x < b.x_end && x < static_cast<uint32_t>(a.texture(0)->width()); ++x) out[x] = in[x];
      }
    };
    mtl::RegisterKernel("test_copy_raw", raw);
    return true;
  }();
  (void)done;
}

// Gives each test a fresh device and queue, with the test kernels registered and the hooks at
// their defaults.
class MetalDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before a test builds a pipeline, since a library source naming an unregistered
    // kernel does not compile.
    RegisterReduction();
    // Comes before the device is made: a no_device flag still set from elsewhere would make the
    // creation below return null.
    mtl::hooks().Reset();
    device_ = Ref<mtl::Device>::Adopt(mtl::CreateSystemDefaultDevice());
    // A fatal failure in SetUp makes gtest skip the test body, so the tests may use device_ and
    // queue_ without checking them.
    ASSERT_TRUE(device_);
    queue_ = Ref<mtl::CommandQueue>::Adopt(device_->newCommandQueue());
  }
  // Clears what a test armed, such as no_device, because the hooks outlive the fixture.
  void TearDown() override { mtl::hooks().Reset(); }

  // Compiles a library that names the eight kernels of RegisterReduction, looks up one and makes
  // its pipeline. The block cover kernels are not in the source: they are registered only by the
  // test that needs them, and an unknown name would fail the whole library. The library and
  // function references are dropped on return, so the pipeline has to work without them.
  Ref<mtl::ComputePipelineState> Pipeline(const std::string& name) {
    std::string error;
    Ref<mtl::Library> lib = Ref<mtl::Library>::Adopt(
        device_->newLibraryWithSource(
            "library test_lib\nkernel test_group_sum\nkernel test_append\nkernel test_throw\nkernel test_thread\n"
            "kernel test_fill_gid\nkernel test_copy_tex\nkernel test_copy_rows\nkernel test_copy_raw\n",
            &error));
    EXPECT_TRUE(lib) << error;
    Ref<mtl::Function> fn = Ref<mtl::Function>::Adopt(lib->newFunctionWithName(name));
    return Ref<mtl::ComputePipelineState>::Adopt(device_->newComputePipelineStateWithFunction(fn.get(), &error));
  }

  // Declared before queue_, so it is destroyed after it: members go in reverse order.
  Ref<mtl::Device> device_;
  Ref<mtl::CommandQueue> queue_;
};

TEST_F(MetalDeviceTest, LibrarySourceErrors) {
  // The messages carry the source line on which parsing stopped, counted from 1. A source with no
  // library line has no such place, so its message has no number.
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
    // message is a plain char pointer, but error is a std::string, so this compares the text and
    // not the addresses.
    EXPECT_EQ(c.message, error);
  }
  std::string error;
  // Comment lines, trailing comments and blank lines have to be skipped by the parser.
  Ref<mtl::Library> lib = Ref<mtl::Library>::Adopt(
      device_->newLibraryWithSource("// comment\nlibrary l // trailing\n\nkernel test_append\n", &error));
  ASSERT_TRUE(lib) << error;
  // test_group_sum is in the registry, yet this source names only test_append; registration alone
  // does not put a kernel in a library.
  EXPECT_EQ(nullptr, lib->newFunctionWithName("test_group_sum")) << "only named kernels are exported";
  // The hook holds the number of compilations still to fail. With 1, the first call below fails
  // and the second, with the same source, succeeds.
  mtl::hooks().fail_compile = 1;
  EXPECT_EQ(nullptr, device_->newLibraryWithSource("library l\n", &error));
  EXPECT_NE(nullptr, Ref<mtl::Library>::Adopt(device_->newLibraryWithSource("library l\n", &error)).get());
}

TEST_F(MetalDeviceTest, ThreadgroupMemoryAndBarriersReduce) {
  auto pipeline = Pipeline("test_group_sum");
  ASSERT_TRUE(pipeline);
  // 37 groups of 64 threads read 2368 values; the count is no power of two, so a group index mixed
  // up with a thread index would not go unnoticed.
  const int groups = 37;
  Ref<mtl::Buffer> in = Ref<mtl::Buffer>::Adopt(device_->newBuffer(groups * 64 * sizeof(float), 0));
  Ref<mtl::Buffer> out = Ref<mtl::Buffer>::Adopt(device_->newBuffer(groups * sizeof(float), 0));
  auto* values = static_cast<float*>(in->contents());
  // Values are whole numbers up to 100, so a group's sum is at most 6400 and exact in a float.
  // That allows an exact comparison although the kernel adds in tree order and the host from left
  // to right. Group 0 holds 0 to 63 and sums to 2016.
  for (int i = 0; i < groups * 64; ++i) values[i] = static_cast<float>(i % 101);
  Ref<mtl::CommandBuffer> cb = Ref<mtl::CommandBuffer>::Adopt(queue_->commandBuffer());
  Ref<mtl::ComputeCommandEncoder> enc = Ref<mtl::ComputeCommandEncoder>::Adopt(cb->computeCommandEncoder());
  enc->setComputePipelineState(pipeline.get());
  enc->setBuffer(in.get(), 0, 0);
  enc->setBuffer(out.get(), 0, 1);
  // One float for each of the 64 threads, at index 0, where the kernel asks for its threadgroup
  // memory.
  enc->setThreadgroupMemoryLength(64 * sizeof(float), 0);
  // The group size has to stay 64: the kernel's first stride of 32 reads slots 32 to 63, and a
  // smaller group would leave some of them unfilled.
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
  // Keeps one parameter buffer per dispatch alive. The kernel reads the value when it runs, after
  // the commit, so a single buffer rewritten between dispatches would log its last value six
  // times.
  std::vector<Ref<mtl::Buffer>> params;
  std::vector<Ref<mtl::CommandBuffer>> buffers;
  // Guards completed and handler_threads, which the handlers fill on another thread.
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
    // b is captured by value because the loop changes it before the handler runs. The rest is
    // captured by reference, so the test may not return before the three handlers have finished
    // with these locals.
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
  // Waiting for the buffer committed last is enough, since the queue runs its buffers in commit
  // order.
  buffers[2]->waitUntilCompleted();
  EXPECT_EQ(mtl::kStatusCompleted, buffers[0]->status());
  const int* entries = static_cast<int*>(log->contents());
  ASSERT_EQ(6, entries[0]);
  // An entry is b x 10 + d. Commit order 1, 0, 2 with two dispatches each gives 10, 11, then 0, 1,
  // then 20, 21.
  const int expected[] = {10, 11, 0, 1, 20, 21};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(expected[i], entries[i + 1]);
  std::unique_lock<std::mutex> lock(m);
  // A completed status does not say that the handlers have run, because they run on a different
  // thread. This wait gives them time, and the lock stays held for the reads of both vectors
  // below.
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
  // Encodes two dispatches, the given pipeline first and the append second. The buffers are bound
  // once, so the bindings have to survive the change of pipeline.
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
  // The handler is expected for a failed buffer too. It refers to locals of this test, hence the
  // wait on handled further down.
  bad->addCompletedHandler([&](mtl::CommandBuffer*) {
    std::lock_guard<std::mutex> lock(m);
    handled = true;
    cv.notify_all();
  });
  bad->commit();
  bad->waitUntilCompleted();
  EXPECT_EQ(mtl::kStatusError, bad->status());
  // The append encoded after the throwing dispatch would have raised the count to 1; 0 shows that
  // it was dropped.
  EXPECT_EQ(0, static_cast<int*>(log->contents())[0]) << "the rest of the failed buffer is skipped";
  {
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return handled; }));
  }
  Ref<mtl::CommandBuffer> good = encode(append.get());
  good->commit();
  good->waitUntilCompleted();
  EXPECT_EQ(mtl::kStatusCompleted, good->status());
  // Both entries come from the good buffer, which appends twice, so the earlier failure left
  // neither entries behind nor the queue blocked.
  EXPECT_EQ(2, static_cast<int*>(log->contents())[0]) << "later buffers still run";
}

// The armed command buffer is the only one refused or failed: the ones
// before and after it are made and run their work.
// A buffer committed while its encoder is still open is invalid: none of
// its work runs and it ends in the error status, as a device's validation
// refuses it. Ending the encoder first makes the same work run.
TEST_F(MetalDeviceTest, ABufferCommittedWithAnOpenEncoderRunsNothing) {
  auto pipeline = Pipeline("test_append");
  for (const bool ended : {false, true}) {
    SCOPED_TRACE(ended ? "ended" : "left open");
    // A new log for each round, so a count of 1 in the second round can only come from that
    // round's dispatch.
    Ref<mtl::Buffer> log = Ref<mtl::Buffer>::Adopt(device_->newBuffer(8 * sizeof(int), 0));
    Ref<mtl::Buffer> param = Ref<mtl::Buffer>::Adopt(device_->newBuffer(sizeof(int), 0));
    *static_cast<int*>(param->contents()) = 7;
    Ref<mtl::CommandBuffer> cb = Ref<mtl::CommandBuffer>::Adopt(queue_->commandBuffer());
    Ref<mtl::ComputeCommandEncoder> enc = Ref<mtl::ComputeCommandEncoder>::Adopt(cb->computeCommandEncoder());
    enc->setComputePipelineState(pipeline.get());
    enc->setBuffer(log.get(), 0, 0);
    enc->setBuffer(param.get(), 0, 1);
    enc->dispatchThreadgroups({1, 1, 1}, {1, 1, 1});
    // The one difference between the two rounds; the encoded work is the same.
    if (ended) enc->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_EQ(ended ? mtl::kStatusCompleted : mtl::kStatusError, cb->status());
    EXPECT_EQ(ended ? 1 : 0, static_cast<int*>(log->contents())[0]);
  }
}

// While a kernel runs, a texture it reads needs shader-read usage and one it
// writes shader-write usage; an unknown usage allows both. A kernel that
// breaks this fails its buffer and leaves the destination as it was, by
// pixel and by row access alike; through the stored bytes, which serve
// reading and writing alike, either usage will do.
TEST_F(MetalDeviceTest, KernelsMayOnlyUseTexturesAsTheirUsageAllows) {
  // Usages are bit flags and are combined with |.
  const int R = mtl::kTextureUsageShaderRead, W = mtl::kTextureUsageShaderWrite;
  struct Case {
    int src_usage, dst_usage;
    bool runs;
  };
  // For copies by pixel and by row the source needs R and the destination W. {W, W} fails on the
  // source and {R, R} on the destination, so the two checks are tested apart from each other.
  const Case cases[] = {
      {R, W, true},
      {R | W, R | W, true},
      {mtl::kTextureUsageUnknown, mtl::kTextureUsageUnknown, true},
      {W, W, false},
      {mtl::kTextureUsageRenderTarget, W, false},
      {R, R, false},
      {R, mtl::kTextureUsageRenderTarget | mtl::kTextureUsagePixelFormatView, false},
  };
  // Through the stored bytes, which serve reading and writing alike, a
  // texture needs either shader usage.
  const Case raw_cases[] = {
      {R, W, true},
      {W, R, true},
      {mtl::kTextureUsageUnknown, R | W, true},
      {mtl::kTextureUsageRenderTarget, W, false},
      {R, mtl::kTextureUsageRenderTarget | mtl::kTextureUsagePixelFormatView, false},
  };
  for (const char* kernel : {"test_copy_tex", "test_copy_rows", "test_copy_raw"}) {
    auto pipeline = Pipeline(kernel);
    ASSERT_TRUE(pipeline);
    const bool raw = std::string(kernel) == "test_copy_raw";
    // Byte access has its own table because {W, R} runs there, while the other two kernels would
    // fail on both textures.
    const std::vector<Case> list = raw ? std::vector<Case>(std::begin(raw_cases), std::end(raw_cases))
                                       : std::vector<Case>(std::begin(cases), std::end(cases));
    for (const Case& c : list) {
      SCOPED_TRACE(testing::Message() << kernel << " src usage " << c.src_usage << ", dst usage " << c.dst_usage);
      mtl::TextureDescriptor d;
      d.pixel_format = mtl::kR8Unorm;
      d.width = 5;
      d.height = 3;
      d.usage = c.src_usage;
      Ref<mtl::Texture> src = Ref<mtl::Texture>::Adopt(device_->newTexture(d));
      d.usage = c.dst_usage;
      Ref<mtl::Texture> dst = Ref<mtl::Texture>::Adopt(device_->newTexture(d));
      ASSERT_TRUE(src && dst);
      // got starts as nines, a value that is wrong for both outcomes: a GetBytes that reported
      // success without writing would not pass. The source gets 1 to 15, so no source pixel equals
      // the zero of an untouched destination.
      std::vector<uint8_t> bytes(15), zero(15, 0), got(15, 9);
      std::iota(bytes.begin(), bytes.end(), 1);
      ASSERT_TRUE(src->ReplaceRegion({0, 0, 0}, {5, 3, 1}, 0, bytes.data(), 5));
      Ref<mtl::CommandBuffer> cb = Ref<mtl::CommandBuffer>::Adopt(queue_->commandBuffer());
      Ref<mtl::ComputeCommandEncoder> enc = Ref<mtl::ComputeCommandEncoder>::Adopt(cb->computeCommandEncoder());
      enc->setComputePipelineState(pipeline.get());
      enc->setTexture(src.get(), 0);
      enc->setTexture(dst.get(), 1);
      // 5 x 3 groups of one thread make the grid exactly the size of the textures, so the pixel
      // kernel stays inside them without a check of its own.
      enc->dispatchThreadgroups({5, 3, 1}, {1, 1, 1});
      enc->endEncoding();
      cb->commit();
      cb->waitUntilCompleted();
      EXPECT_EQ(c.runs ? mtl::kStatusCompleted : mtl::kStatusError, cb->status());
      ASSERT_TRUE(dst->GetBytes(got.data(), 5, {0, 0, 0}, {5, 3, 1}, 0));
      // When the kernel is refused, the destination still has to hold the zeros it was created
      // with.
      EXPECT_EQ(c.runs ? bytes : zero, got);
      // Outside a kernel the host reaches the texture whatever its usage.
      EXPECT_FLOAT_EQ(1.f / 255.f, src->Read(0, 0).x);
    }
  }
}

TEST_F(MetalDeviceTest, OneChosenCommandBufferIsRefusedOrFailed) {
  auto append = Pipeline("test_append");
  Ref<mtl::Buffer> log = Ref<mtl::Buffer>::Adopt(device_->newBuffer(16 * sizeof(int), 0));
  Ref<mtl::Buffer> value = Ref<mtl::Buffer>::Adopt(device_->newBuffer(sizeof(int), 0));
  struct Case {
    const char* what;
    void (*arm)(int);
    bool made;  // whether the armed buffer is made at all
  } cases[] = {{"creation", mtl::FailCommandBufferAt, false}, {"run", mtl::FailExecutionAt, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log is shared by both cases and its element 0 is the running count, so it has to start
    // from zero again.
    std::memset(log->contents(), 0, log->length());
    // Arms the second command buffer counted from this call, not from the start of the process.
    // The buffers made by the first case therefore do not shift the target of the second.
    c.arm(2);
    std::vector<int> ran;
    for (int i = 1; i <= 3; ++i) {
      Ref<mtl::CommandBuffer> cb = Ref<mtl::CommandBuffer>::Adopt(queue_->commandBuffer());
      // In the creation case there is no object to encode into. The loop goes on to buffer 3,
      // which shows that only one creation was refused.
      if (i == 2 && !c.made) {
        EXPECT_FALSE(cb);
        continue;
      }
      ASSERT_TRUE(cb) << i;
      *static_cast<int*>(value->contents()) = i;
      Ref<mtl::ComputeCommandEncoder> enc = Ref<mtl::ComputeCommandEncoder>::Adopt(cb->computeCommandEncoder());
      enc->setBuffer(log.get(), 0, 0);
      enc->setBuffer(value.get(), 0, 1);
      enc->setComputePipelineState(append.get());
      enc->dispatchThreadgroups({1, 1, 1}, {1, 1, 1});
      enc->endEncoding();
      cb->commit();
      // Besides giving a final status, the wait lets the next round overwrite value, which the
      // kernel reads only when it runs.
      cb->waitUntilCompleted();
      EXPECT_EQ(i == 2 ? mtl::kStatusError : mtl::kStatusCompleted, cb->status()) << i;
    }
    const int* logged = static_cast<const int*>(log->contents());
    // Buffers 1 and 3 each append their own number, so both cases leave a count of 2 followed by 1
    // and 3.
    EXPECT_EQ(2, logged[0]) << "only the armed buffer's work is missing";
    EXPECT_EQ(1, logged[1]);
    EXPECT_EQ(3, logged[2]);
  }
}

TEST_F(MetalDeviceTest, ManagedTexturesAreCounted) {
  for (const int mode : {mtl::kStorageModeShared, mtl::kStorageModeManaged, mtl::kStorageModePrivate}) {
    mtl::TextureDescriptor d;
    d.pixel_format = mtl::kRGBA8Unorm;
    d.width = d.height = 4;
    d.storage_mode = mode;
    // Taken anew in each round, so the check is on the change made by one creation and holds
    // whether or not textures of earlier rounds are still counted.
    const int before = mtl::hooks().managed_textures.load();
    Ref<mtl::Texture> t = Ref<mtl::Texture>::Adopt(device_->newTexture(d));
    ASSERT_TRUE(t);
    EXPECT_EQ(mode, t->storageMode());
    EXPECT_EQ(before + (mode == mtl::kStorageModeManaged ? 1 : 0), mtl::hooks().managed_textures.load()) << mode;
  }
}

TEST_F(MetalDeviceTest, EventWaitHoldsLaterWorkUntilSignalled) {
  Ref<mtl::SharedEvent> event = Ref<mtl::SharedEvent>::Adopt(device_->newSharedEvent());
  Ref<mtl::CommandBuffer> waiter = Ref<mtl::CommandBuffer>::Adopt(queue_->commandBuffer());
  // The buffer first waits for the value 3 and then sets 7. Until the host signals 3 it cannot
  // complete; afterwards the 7 shows that the commands behind the wait ran.
  waiter->encodeWaitForEvent(event.get(), 3);
  waiter->encodeSignalEvent(event.get(), 7);
  waiter->commit();
  EXPECT_NE(mtl::kStatusCompleted, waiter->status());
  event->setSignaledValue(3);
  waiter->waitUntilCompleted();
  EXPECT_EQ(7u, event->signaledValue());

  // The queue's name is also expected as the name of the thread that runs its blocks, which is how
  // the test learns where the listener was called. With its terminator the name takes 12 bytes and
  // fits the 16 of the buffer.
  Ref<mtl::DispatchQueue> dq = Ref<mtl::DispatchQueue>::Adopt(mtl::DispatchQueue::Create("test-events"));
  Ref<mtl::SharedEventListener> listener =
      Ref<mtl::SharedEventListener>::Adopt(mtl::SharedEventListener::Create(dq.get()));
  std::mutex m;
  std::condition_variable cv;
  std::vector<uint64_t> fired;
  char name[16] = {};
  event->notifyListener(listener.get(), 9, [&](mtl::SharedEvent*, uint64_t v) {
    // Written before the lock is taken and the value is pushed. The test reads name only after it
    // has seen fired non-empty under the same mutex, so it cannot see a half-written name.
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::lock_guard<std::mutex> lock(m);
    fired.push_back(v);
    cv.notify_all();
  });
  // The event stands at 7 here. Going to 8 stays below the awaited 9 and may not call the
  // listener; going to 9 has to call it with 9.
  event->setSignaledValue(8);
  event->setSignaledValue(9);
  std::unique_lock<std::mutex> lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !fired.empty(); }));
  EXPECT_EQ(std::vector<uint64_t>{9}, fired);
  EXPECT_STREQ("test-events", name);
}

// A thread waiting for the next buffer in line while nothing runs runs it
// itself; one waiting for a buffer behind another does not jump the line.
TEST_F(MetalDeviceTest, AWaiterRunsTheNextBufferItselfButNeverAheadOfTheLine) {
  auto where = Pipeline("test_thread");
  auto append = Pipeline("test_append");
  Ref<mtl::Buffer> ran_on = Ref<mtl::Buffer>::Adopt(device_->newBuffer(sizeof(pthread_t), 0));
  // The executor thread wakes at each commit and races the waiter for the
  // buffer; the waiter, already running, wins nearly every time, but on a
  // loaded machine it can be put off the processor right after the commit
  // and lose many rounds in a row. Rounds go on until it wins, within a
  // bound no working scheduler comes near.
  int waiter_ran = 0;
  // At least 50 rounds are run, then more until the waiter has won once, and 5000 at most. A
  // waiter that wins early still ends the loop at round 50.
  for (int round = 0; round < 5000 && (round < 50 || waiter_ran == 0); ++round) {
    Ref<mtl::CommandBuffer> cb = Ref<mtl::CommandBuffer>::Adopt(queue_->commandBuffer());
    Ref<mtl::ComputeCommandEncoder> enc = Ref<mtl::ComputeCommandEncoder>::Adopt(cb->computeCommandEncoder());
    enc->setComputePipelineState(where.get());
    enc->setBuffer(ran_on.get(), 0, 0);
    enc->dispatchThreadgroups({1, 1, 1}, {1, 1, 1});
    enc->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    ASSERT_EQ(mtl::kStatusCompleted, cb->status());
    // The kernel left the id of its thread in the buffer. pthread_t is opaque, so ids are compared
    // with pthread_equal and not with ==.
    if (pthread_equal(*static_cast<pthread_t*>(ran_on->contents()), pthread_self())) ++waiter_ran;
  }
  EXPECT_GT(waiter_ran, 0);

  // The first buffer holds the line until its event is signalled; a thread
  // waiting for the second must not run it meanwhile.
  Ref<mtl::SharedEvent> event = Ref<mtl::SharedEvent>::Adopt(device_->newSharedEvent());
  Ref<mtl::Buffer> log = Ref<mtl::Buffer>::Adopt(device_->newBuffer(16 * sizeof(int), 0));
  Ref<mtl::Buffer> values[2] = {Ref<mtl::Buffer>::Adopt(device_->newBuffer(sizeof(int), 0)),
                                Ref<mtl::Buffer>::Adopt(device_->newBuffer(sizeof(int), 0))};
  Ref<mtl::CommandBuffer> line[2];
  for (int b = 0; b < 2; ++b) {
    *static_cast<int*>(values[b]->contents()) = b + 1;
    line[b] = Ref<mtl::CommandBuffer>::Adopt(queue_->commandBuffer());
    // Only the first buffer waits for the event. The second could run at once if order did not
    // count, and this is what the check below looks for.
    if (b == 0) line[b]->encodeWaitForEvent(event.get(), 1);
    Ref<mtl::ComputeCommandEncoder> enc = Ref<mtl::ComputeCommandEncoder>::Adopt(line[b]->computeCommandEncoder());
    enc->setComputePipelineState(append.get());
    enc->setBuffer(log.get(), 0, 0);
    enc->setBuffer(values[b].get(), 0, 1);
    enc->dispatchThreadgroups({1, 1, 1}, {1, 1, 1});
    enc->endEncoding();
  }
  line[0]->commit();
  line[1]->commit();
  // Written by the waiting thread and read by this one without a lock, hence atomic.
  std::atomic<bool> second_done{false};
  // From here to the join the checks are EXPECT and not ASSERT: a fatal one would return early and
  // destroy a joinable std::thread, which terminates the process.
  std::thread waiter([&] {
    line[1]->waitUntilCompleted();
    second_done = true;
  });
  // Gives a wrongly early run of the second buffer time to show. With correct ordering the checks
  // below hold however long the sleep lasts, because the event is not yet signalled.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(second_done.load());
  EXPECT_EQ(0, static_cast<int*>(log->contents())[0]) << "nothing ran while the first buffer held the line";
  // Has to come before the join: the waiter returns only when the second buffer is done, and that
  // one stands behind the first, which needs this signal.
  event->setSignaledValue(1);
  waiter.join();
  const int* entries = static_cast<int*>(log->contents());
  // Buffer b appends b + 1, so the order 1, 2 means that the first buffer ran before the second.
  ASSERT_EQ(2, entries[0]);
  EXPECT_EQ(1, entries[1]);
  EXPECT_EQ(2, entries[2]);
  EXPECT_EQ(mtl::kStatusCompleted, line[0]->status());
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
  // The region takes 2 rows of 4 pixels at 4 bytes, 32 bytes at a pitch of 16. In 40 bytes it fits
  // up to offset 8.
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
    // Each case starts from the marker byte, so leftovers of an earlier copy cannot pass for a new
    // one.
    std::memset(buf->contents(), 0xEE, 40);
    Ref<mtl::CommandBuffer> cb = Ref<mtl::CommandBuffer>::Adopt(queue_->commandBuffer());
    Ref<mtl::BlitCommandEncoder> blit = Ref<mtl::BlitCommandEncoder>::Adopt(cb->blitCommandEncoder());
    // Copies out and then back in one encoder. If only the first copy were refused, the second
    // would bring marker bytes into the texture; if both run, the texture gets its own pixels
    // again. In either case it has to equal pixels afterwards.
    blit->copyFromTextureToBuffer(tex.get(), 0, 0, {0, 0, 0}, {4, 2, 1}, buf.get(), c.offset, c.pitch, 0);
    blit->copyFromBufferToTexture(buf.get(), c.offset, c.pitch, 0, {4, 2, 1}, tex.get(), 0, 0, {0, 0, 0});
    blit->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    const auto* bytes = static_cast<const uint8_t*>(buf->contents());
    // After a copy, the byte at the offset is the first pixel byte, 1. After a refusal byte 0 is
    // looked at, because the refused offsets may lie far outside the buffer.
    EXPECT_EQ(c.copied ? 1 : 0xEE, bytes[c.copied ? c.offset : 0]) << c.offset;
    uint8_t back[32] = {};
    ASSERT_TRUE(tex->GetBytes(back, 16, {0, 0, 0}, {4, 2, 1}, 0));
    EXPECT_EQ(0, std::memcmp(back, pixels, 32)) << "a refused copy leaves the texture as it was";
  }
}

TEST_F(MetalDeviceTest, TextureFormatsRoundTrip) {
  // Pairs the stored bytes of a pixel with the value read from it. Channels missing from a format
  // read as 0, alpha as 1. In the 8-bit formats 51 stands for 51 / 255 = 0.2 and 102 for 0.4; BGRA
  // stores blue first, so its bytes 255, 51, 0 read as red 0, green 0.2, blue 1.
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
      // Half floats as IEEE 754 binary16 lays them out, little-endian.
      {mtl::kR16Float, {0x00, 0xb4}, {-0.25f, 0.f, 0.f, 1.f}},
      {mtl::kR16Float, {0xff, 0x7b}, {65504.f, 0.f, 0.f, 1.f}},
      {mtl::kRG16Float, {0x00, 0x38, 0x01, 0x00}, {0.5f, 5.9604645e-08f, 0.f, 1.f}},
      // Integer formats read and write the stored integers, not fractions.
      {mtl::kR16Uint, {0xe8, 0x03}, {1000.f, 0.f, 0.f, 1.f}},
      {mtl::kR16Uint, {0xff, 0xff}, {65535.f, 0.f, 0.f, 1.f}},
      {mtl::kRGBA8Uint, {1, 2, 250, 255}, {1.f, 2.f, 250.f, 255.f}},
  };
  for (const Case& c : cases) {
    mtl::TextureDescriptor d;
    d.pixel_format = c.format;
    d.width = 2;
    d.height = 1;
    Ref<mtl::Texture> t = Ref<mtl::Texture>::Adopt(device_->newTexture(d));
    ASSERT_TRUE(t);
    const int size = mtl::PixelFormatSize(c.format);
    // Upload and Read use pixel 1, while Write and GetBytes use pixel 0, so a stored value seen
    // below cannot be a leftover of the upload.
    ASSERT_TRUE(t->ReplaceRegion({1, 0, 0}, {1, 1, 1}, 0, c.bytes, size));
    const mtl::float4 v = t->Read(1, 0);
    // The tolerance takes up the rounding of fractions such as 51 / 255. The byte comparison after
    // Write is the exact check.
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
  // Columns 3 and 4 are asked for, but the last column of a 4 pixel wide texture is 3.
  EXPECT_FALSE(t->ReplaceRegion({3, 0, 0}, {2, 1, 1}, 0, row, 4)) << "region past the right edge";
  // One slice: a region of no depth, or one past the first slice, is refused both ways.
  EXPECT_FALSE(t->ReplaceRegion({0, 0, 0}, {2, 1, 0}, 0, row, 4));
  EXPECT_FALSE(t->ReplaceRegion({0, 0, 1}, {2, 1, 1}, 0, row, 4));
  EXPECT_FALSE(t->GetBytes(row, 4, {0, 0, 0}, {2, 1, 0}, 0));
  EXPECT_FALSE(t->GetBytes(row, 4, {0, 0, 1}, {2, 1, 1}, 0));
  // The same region with depth 1 at slice 0 is accepted, so the refusals above are due to the
  // depth and the slice alone.
  EXPECT_TRUE(t->GetBytes(row, 4, {0, 0, 0}, {2, 1, 1}, 0));
}

// Texture of the given format holding pseudo-random bytes.
Ref<mtl::Texture> RandomTexture(mtl::Device* device, int format, int width, int height, uint32_t seed) {
  mtl::TextureDescriptor d;
  d.pixel_format = format;
  d.width = width;
  d.height = height;
  Ref<mtl::Texture> t = Ref<mtl::Texture>::Adopt(device->newTexture(d));
  // A refused format comes back as an empty reference, for the caller to check.
  if (!t) return t;
  const size_t pitch = static_cast<size_t>(mtl::PixelFormatSize(format)) * width;
  std::vector<uint8_t> bytes(pitch * height);
  for (uint8_t& b : bytes) {
    // Unsigned arithmetic wraps by definition, so the sequence depends on the seed alone: equal
    // format, size and seed give equal textures. The byte is taken from the top, as the low bits
    // of such a generator repeat after short periods.
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  t->ReplaceRegion({0, 0, 0}, {width, height, 1}, 0, bytes.data(), pitch);
  return t;
}

// Returns the rows packed without padding, so two textures of equal size and format can be
// compared as vectors, whatever pitch they use inside.
std::vector<uint8_t> TextureBytes(const mtl::Texture& t) {
  const size_t pitch = static_cast<size_t>(mtl::PixelFormatSize(t.pixelFormat())) * t.width();
  std::vector<uint8_t> bytes(pitch * t.height());
  t.GetBytes(bytes.data(), pitch, {0, 0, 0}, {t.width(), t.height(), 1}, 0);
  return bytes;
}

// Row access has fast paths per format; each must move exactly what the
// pixel accessors move, including the zeros outside the texture and the
// rounding and clamping of 8-bit stores.
TEST_F(MetalDeviceTest, RowAccessMatchesPixelAccess) {
  const int formats[] = {mtl::kRGBA8Unorm, mtl::kBGRA8Unorm, mtl::kR8Unorm,   mtl::kRG8Unorm,  mtl::kA8Unorm,
                         mtl::kRGBA32Float, mtl::kR32Float,  mtl::kRGBA16Float, mtl::kRGBA8Snorm, mtl::kRG16Unorm};
  // Spans on a 7 x 3 texture: a full row, an inner part, one over the left edge, one over the
  // right, one over both, a row below, a row above, and one wholly to the right. {-2, 1, 12}
  // covers columns -2 to 9, of which 0 to 6 exist.
  struct Span {
    int x, y, count;
  } spans[] = {{0, 0, 7}, {2, 1, 3}, {-3, 2, 6}, {5, 0, 6}, {-2, 1, 12}, {0, 3, 4}, {0, -1, 4}, {9, 0, 2}};
  // Includes halfway points between 8-bit steps, where rounding rules differ, values out of range,
  // a NaN and a negative zero, since a fast path could treat these differently from the pixel
  // path.
  const float values[] = {0.f,         1.f,          -0.5f,         2.f,       std::nanf(""), 0.5f / 255.f,
                          1.5f / 255.f, 2.5f / 255.f, 254.5f / 255.f, 0.49999f,  0.50001f,      -0.f,
                          1e30f,       -1e30f,       127.5f / 255.f, 0.2f,      0.4f,          1.f / 3.f};
  const int n_values = static_cast<int>(sizeof(values) / sizeof(values[0]));
  for (int format : formats) {
    Ref<mtl::Texture> t = RandomTexture(device_.get(), format, 7, 3, static_cast<uint32_t>(format));
    ASSERT_TRUE(t) << format;
    for (const Span& s : spans) {
      // Filled with -7 so that an entry ReadRow leaves alone is noticed; outside the texture it
      // has to store zeros, not skip.
      std::vector<mtl::float4> row(static_cast<size_t>(s.count), mtl::float4(-7.f));
      t->ReadRow(s.x, s.y, s.count, row.data());
      for (int i = 0; i < s.count; ++i) {
        const mtl::float4 expected = t->Read(s.x + i, s.y);
        // Compares bits and not values: random bytes in float formats can form NaNs, which are
        // unequal to themselves under ==, and 0 and -0 would count as equal.
        EXPECT_EQ(0, std::memcmp(&expected, &row[i], sizeof(mtl::float4)))
            << "format " << format << " pixel " << s.x + i << "," << s.y;
      }
    }
    for (const Span& s : spans) {
      std::vector<mtl::float4> row(static_cast<size_t>(s.count));
      for (int i = 0; i < s.count; ++i) {
        // The 20 keeps the index from going negative: for the span {0, -1, 4} the first sum would
        // be -5, and % keeps the sign. With it the sum is 15.
        for (int c = 0; c < 4; ++c) row[i][c] = values[(i * 4 + c + s.x + 5 * s.y + 20) % n_values];
      }
      // Both textures start from the same seed, so after the writes the whole contents can be
      // compared. A WriteRow that also touched pixels outside the span would differ.
      Ref<mtl::Texture> by_row = RandomTexture(device_.get(), format, 7, 3, 99);
      Ref<mtl::Texture> by_pixel = RandomTexture(device_.get(), format, 7, 3, 99);
      by_row->WriteRow(row.data(), s.x, s.y, s.count);
      for (int i = 0; i < s.count; ++i) by_pixel->Write(row[i], s.x + i, s.y);
      EXPECT_EQ(TextureBytes(*by_pixel), TextureBytes(*by_row)) << "format " << format << " span at " << s.x << ","
                                                                << s.y;
    }
  }
}

// A format said to round-trip gives back every stored value; the others
// have a value that does not come back.
TEST_F(MetalDeviceTest, RoundTripFormatsRestoreEveryValue) {
  const int formats[] = {mtl::kR8Unorm, mtl::kR8Snorm, mtl::kR8Uint,  mtl::kR8Sint,    mtl::kR16Unorm, mtl::kR16Snorm,
                         mtl::kR16Uint, mtl::kR16Sint, mtl::kR16Float, mtl::kR32Uint, mtl::kR32Float, mtl::kBGRA8Unorm};
  for (int format : formats) {
    const int size = mtl::PixelFormatSize(format);
    // Every value of the small formats, a sweep of bit patterns otherwise.
    const int width = size == 1 ? 256 : size == 2 ? 65536 : 4096;
    mtl::TextureDescriptor d;
    d.pixel_format = format;
    // The 65536 values of a 2-byte format do not fit one row, so they are laid out as 4 rows of
    // 16384. The height is rounded up.
    d.width = std::min(width, 16384);
    d.height = (width + d.width - 1) / d.width;
    Ref<mtl::Texture> t = Ref<mtl::Texture>::Adopt(device_->newTexture(d));
    ASSERT_TRUE(t) << format;
    std::vector<uint8_t> bytes(static_cast<size_t>(size) * d.width * d.height);
    for (size_t i = 0; i < bytes.size() / size; ++i) {
      uint32_t v = static_cast<uint32_t>(i);
      // Multiplying by an odd number modulo 2^32 maps different i to different patterns, so the
      // 4096 samples stay distinct.
      if (size == 4) v = static_cast<uint32_t>(i) * 0x9E3779B1u;  // spread over sign, exponent and mantissa
      // A float holds whole numbers exactly up to 2^24. 16777217 would come back as 16777216,
      // which makes sure that the sweep contains a value this format loses.
      if (format == mtl::kR32Uint && i == 1) v = (1u << 24) + 1;  // beyond a float's integers
      // Copies the low bytes of v, which relies on a little-endian host; for a 1-byte format that
      // is the value i itself.
      std::memcpy(&bytes[i * size], &v, std::min(size, 4));
    }
    const size_t pitch = static_cast<size_t>(size) * d.width;
    ASSERT_TRUE(t->ReplaceRegion({0, 0, 0}, {d.width, d.height, 1}, 0, bytes.data(), pitch));
    for (int y = 0; y < d.height; ++y) {
      for (int x = 0; x < d.width; ++x) t->Write(t->Read(x, y), x, y);
    }
    // Compares two booleans, so it fails both when a format is said to round-trip and does not,
    // and when it is said not to and yet every sampled value came back.
    EXPECT_EQ(mtl::PixelFormatRoundTrips(format), TextureBytes(*t) == bytes) << "format " << format;
  }
}

// Records how often each grid position ran and the blocks' extents, and
// counts the blocks in counts[1 + width * height]; "test_block_cover_one"
// asks for one band a worker.
void RegisterBlockKernel() {
  static bool done = [] {
    mtl::KernelDef def;
    def.block = [](const mtl::KernelArgs& a, const mtl::GridBlock& b) {
      auto* counts = a.buffer_as<int>(0);
      const uint32_t height = static_cast<uint32_t>(a.buffer_as<int>(1)[1]);
      // Blocks can run at the same time and share this one counter, hence the atomic add. It sits
      // behind the per-position counts, at index 1 + width x height.
      __atomic_add_fetch(&counts[1 + a.buffer_as<int>(1)[0] * height], 1, __ATOMIC_RELAXED);
      const uint32_t width = static_cast<uint32_t>(a.buffer_as<int>(1)[0]);
      // Element 0 is an error flag: it stays 0 unless a block is empty in x, reaches past the grid
      // or is given threadgroup memory.
      if (b.x_begin >= b.x_end || b.x_end > width || a.threadgroup(0) != nullptr) counts[0] = -1000;
      // Grids no wider than any texture are handed out in whole rows.
      if (width <= 16384 && (b.x_begin != 0 || b.x_end != width)) counts[0] = -1000;
      for (uint32_t y = b.y_begin; y < b.y_end; ++y) {
        // A plain increment will do here, because a position is meant to belong to one block only,
        // so no two threads should meet at the same element.
        for (uint32_t x = b.x_begin; x < b.x_end; ++x) ++counts[1 + y * width + x];
      }
    };
    mtl::RegisterKernel("test_block_cover", def);
    // The second name runs the same body and the same checks; only the requested number of bands
    // differs.
    def.bands_per_worker = 1;
    mtl::RegisterKernel("test_block_cover_one", def);
    return true;
  }();
  (void)done;
}

TEST_F(MetalDeviceTest, BlockKernelsCoverTheGridOnce) {
  // Has to precede the library below, whose source names both kernels.
  RegisterBlockKernel();
  std::string error;
  Ref<mtl::Library> lib = Ref<mtl::Library>::Adopt(device_->newLibraryWithSource(
      "library blocks\nkernel test_block_cover\nkernel test_block_cover_one\n", &error));
  ASSERT_TRUE(lib) << error;
  // The grids are 15 x 8, 1 x 1, 64 x 9600, 1 x 2100 and 300000 x 1. The last is the only one
  // wider than 16384, so it is the only one in which a row may be split between blocks.
  struct Case {
    mtl::Size groups, threads;
  } cases[] = {{{3, 2, 1}, {5, 4, 1}}, {{1, 1, 1}, {1, 1, 1}}, {{2, 300, 1}, {32, 32, 1}}, {{1, 700, 1}, {1, 3, 1}},
               {{1000, 1, 1}, {300, 1, 1}}};
  const int workers = std::max(1, tbb::this_task_arena::max_concurrency());
  for (const char* name : {"test_block_cover", "test_block_cover_one"}) {
    Ref<mtl::Function> fn = Ref<mtl::Function>::Adopt(lib->newFunctionWithName(name));
    Ref<mtl::ComputePipelineState> pipeline =
        Ref<mtl::ComputePipelineState>::Adopt(device_->newComputePipelineStateWithFunction(fn.get(), &error));
    ASSERT_TRUE(pipeline) << name;
    for (const Case& c : cases) {
      const int width = c.groups.width * c.threads.width, height = c.groups.height * c.threads.height;
      // Room for the error flag, one count per position and the block counter, hence 2 + width x
      // height. The kernel only adds to them, so the new buffer has to start as zeros.
      Ref<mtl::Buffer> counts = Ref<mtl::Buffer>::Adopt(device_->newBuffer((2 + width * height) * sizeof(int), 0));
      Ref<mtl::Buffer> params = Ref<mtl::Buffer>::Adopt(device_->newBuffer(2 * sizeof(int), 0));
      static_cast<int*>(params->contents())[0] = width;
      static_cast<int*>(params->contents())[1] = height;
      Ref<mtl::CommandBuffer> cb = Ref<mtl::CommandBuffer>::Adopt(queue_->commandBuffer());
      Ref<mtl::ComputeCommandEncoder> enc = Ref<mtl::ComputeCommandEncoder>::Adopt(cb->computeCommandEncoder());
      enc->setComputePipelineState(pipeline.get());
      enc->setBuffer(counts.get(), 0, 0);
      enc->setBuffer(params.get(), 0, 1);
      // Asks for threadgroup memory so that the kernel's null check means something: block kernels
      // may not see it even when it was set.
      enc->setThreadgroupMemoryLength(64, 0);
      enc->dispatchThreadgroups(c.groups, c.threads);
      enc->endEncoding();
      cb->commit();
      cb->waitUntilCompleted();
      ASSERT_EQ(mtl::kStatusCompleted, cb->status());
      const int* seen = static_cast<const int*>(counts->contents());
      EXPECT_EQ(0, seen[0]) << "a block lies inside the grid and sees no threadgroup memory";
      int wrong = 0;
      // Adds 1 for a position that was missed as well as for one that ran more than once.
      for (int i = 0; i < width * height; ++i) wrong += seen[1 + i] != 1;
      EXPECT_EQ(0, wrong) << name << ", " << width << "x" << height;
      // The 64 x 9600 grid is tall enough for any band count asked for.
      if (height == 9600) {
        const int blocks = seen[1 + width * height];
        if (std::string(name) == "test_block_cover_one") {
          EXPECT_LE(blocks, workers) << "one band a worker";
        } else {
          // With 8 workers more than 8 blocks are needed. The bound stops growing at 9600 / 128 =
          // 75, so a machine with very many workers does not demand ever thinner bands.
          EXPECT_GT(blocks, std::min(workers, 9600 / 128)) << "several bands a worker";
        }
      }
    }
  }
}

TEST_F(MetalDeviceTest, PlaneTexturesShareMemory) {
  corevideo::PixelBuffer* buf = nullptr;
  // A 5 x 3 picture in a 4:2:0 layout has a chroma plane of 3 x 2 pixels, its halves rounded up,
  // with two bytes a pixel. This is why the texture on plane 1 is made 3 wide and 2 high.
  ASSERT_EQ(0, corevideo::PixelBuffer::Create(5, 3, corevideo::fmt::k420BiPlanarVideo, nullptr, &buf));
  corevideo::TextureCache* cache = nullptr;
  ASSERT_EQ(0, corevideo::TextureCache::Create(device_.get(), &cache));
  corevideo::PlaneTexture* plane = nullptr;
  ASSERT_EQ(0, cache->CreateTextureFromImage(buf, -1, mtl::kRG8Unorm, 3, 2, 1, &plane));
  // Borrowed from plane: it is not released here and may not be used after plane is.
  auto* tex = mtl::As<mtl::Texture>(plane->Texture());
  ASSERT_NE(nullptr, tex);
  tex->Write({1.f, 0.2f, 0.f, 1.f}, 2, 1);
  // Pixel (2, 1) lies one row pitch plus 2 x 2 bytes into the plane. The pitch is asked for
  // because rows may be padded. The 0.2 written to the second channel is stored as 51.
  const auto* p = static_cast<uint8_t*>(buf->BaseAddressOfPlane(1)) + buf->BytesPerRowOfPlane(1) + 4;
  EXPECT_EQ(255, p[0]);
  EXPECT_EQ(51, p[1]);
  // The other direction: a byte stored by the host shows through the texture, 102 / 255 = 0.4.
  static_cast<uint8_t*>(buf->BaseAddressOfPlane(1))[0] = 102;
  EXPECT_NEAR(0.4f, tex->Read(0, 0).x, 1e-6);
  // The picture is released while the plane texture still views it, so the count of live buffers
  // can drop to 0 only if the texture and the cache give up whatever they hold.
  buf->Release();
  plane->Release();
  cache->Release();
  EXPECT_EQ(0, corevideo::LivePixelBuffers());
}

// A texture made on a buffer views its bytes: a kernel or the host writing
// through one is seen through the other, rows at the pitch given, and the
// texture keeps the buffer's memory alive after the buffer's last reference.
TEST_F(MetalDeviceTest, TexturesAliasTheirBuffer) {
  Ref<mtl::Buffer> buf = Ref<mtl::Buffer>::Adopt(device_->newBuffer(64, 0));
  ASSERT_TRUE(buf);
  mtl::TextureDescriptor d;
  d.pixel_format = mtl::kR16Uint;
  d.width = 3;
  d.height = 2;
  d.usage = mtl::kTextureUsageShaderRead | mtl::kTextureUsageShaderWrite;
  // A pixel takes 2 bytes and a row 6, so offset and pitch have to be even and the pitch at least
  // 6. The end is offset + pitch + 6 for two rows: 56 + 8 + 6 = 70 goes past the 64 bytes.
  struct Refused {
    size_t offset, pitch;
    const char* why;
  } refused[] = {
      {1, 16, "offset inside a pixel"},
      {0, 15, "pitch inside a pixel"},
      {0, 4, "row shorter than the texture's"},
      {56, 8, "last row past the end"},
      {80, 8, "offset past the end"},
  };
  for (const Refused& r : refused) {
    EXPECT_EQ(nullptr, buf->newTextureWithDescriptor(d, r.offset, r.pitch)) << r.why;
  }
  Ref<mtl::Buffer> priv = Ref<mtl::Buffer>::Adopt(device_->newBuffer(64, mtl::kResourceStorageModePrivate));
  EXPECT_EQ(nullptr, priv->newTextureWithDescriptor(d, 0, 16)) << "private storage has no shared bytes";

  // The last row ends exactly at the buffer's end: 48 + 16 + 6 = 70 > 64 is
  // refused above, 42 + 16 + 6 = 64 fits.
  Ref<mtl::Texture> t = Ref<mtl::Texture>::Adopt(buf->newTextureWithDescriptor(d, 42, 16));
  ASSERT_TRUE(t);
  EXPECT_EQ(3, t->width());
  // Reports the pitch given by the caller, not the 6 bytes a packed row would take.
  EXPECT_EQ(16u, t->bytesPerRow());
  auto* bytes = static_cast<uint8_t*>(buf->contents());
  t->Write(mtl::float4(513.f), 2, 1);  // 0x0201 at 42 + 16 + 4
  EXPECT_EQ(0x01, bytes[62]);
  EXPECT_EQ(0x02, bytes[63]);
  // Byte 61 is the upper half of the pixel to the left, at 42 + 16 + 2 = 60, and the write may not
  // reach it.
  EXPECT_EQ(0, bytes[61]);
  // Sets the low byte of pixel (0, 0). Its high byte at 43 is still 0, so the pixel reads as 7.
  bytes[42] = 7;
  EXPECT_EQ(7.f, t->Read(0, 0).x);

  // A kernel writing the texture fills the buffer the host reads.
  auto pipeline = Pipeline("test_fill_gid");
  ASSERT_TRUE(pipeline);
  Ref<mtl::CommandBuffer> cb = Ref<mtl::CommandBuffer>::Adopt(queue_->commandBuffer());
  Ref<mtl::ComputeCommandEncoder> enc = Ref<mtl::ComputeCommandEncoder>::Adopt(cb->computeCommandEncoder());
  enc->setComputePipelineState(pipeline.get());
  enc->setTexture(t.get(), 0);
  enc->dispatchThreadgroups({1, 1, 1}, {3, 2, 1});
  enc->endEncoding();
  cb->commit();
  cb->waitUntilCompleted();
  uint16_t v[3];
  // Row 1 starts at byte 58 of the buffer. The kernel stores 10 x row + column, so the three
  // pixels hold 10, 11 and 12.
  std::memcpy(v, bytes + 42 + 16, sizeof(v));
  EXPECT_EQ(10, v[0]);
  EXPECT_EQ(11, v[1]);
  EXPECT_EQ(12, v[2]);

  // Drops the test's own reference to the buffer; from here on only the texture can keep the
  // memory that t reads and writes.
  buf = Ref<mtl::Buffer>();
  t->Write(mtl::float4(9.f), 1, 0);
  EXPECT_EQ(9.f, t->Read(1, 0).x) << "the texture holds the buffer";
}

// Device times of a command buffer: unset before it runs, then the span of
// its work on the host's monotonic clock, and buffers of one queue one after
// the other.
TEST_F(MetalDeviceTest, CommandBuffersReportTheirDeviceTimes) {
  auto pipeline = Pipeline("test_fill_gid");
  ASSERT_TRUE(pipeline);
  // Seconds as a double on the steady clock, the unit and clock in which the device times have to
  // be given for the comparisons below to hold.
  const auto now = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  mtl::TextureDescriptor d;
  d.pixel_format = mtl::kR32Float;
  d.width = d.height = 256;
  d.usage = mtl::kTextureUsageShaderWrite;
  Ref<mtl::Texture> t = Ref<mtl::Texture>::Adopt(device_->newTexture(d));
  Ref<mtl::CommandBuffer> cbs[2];
  const double before = now();
  for (auto& cb : cbs) {
    cb = Ref<mtl::CommandBuffer>::Adopt(queue_->commandBuffer());
    // Zero stands for not yet run, and both times have to read so before the commit.
    EXPECT_EQ(0.0, cb->GPUStartTime());
    EXPECT_EQ(0.0, cb->GPUEndTime());
    Ref<mtl::ComputeCommandEncoder> enc = Ref<mtl::ComputeCommandEncoder>::Adopt(cb->computeCommandEncoder());
    enc->setComputePipelineState(pipeline.get());
    enc->setTexture(t.get(), 0);
    enc->dispatchThreadgroups({16, 16, 1}, {16, 16, 1});
    enc->endEncoding();
    cb->commit();
  }
  // Both waits come before after is read. Taken earlier, it could lie before the end of work still
  // running.
  for (auto& cb : cbs) cb->waitUntilCompleted();
  const double after = now();
  for (auto& cb : cbs) {
    EXPECT_LE(before, cb->GPUStartTime());
    EXPECT_LE(cb->GPUStartTime(), cb->GPUEndTime());
    EXPECT_GE(after, cb->GPUEndTime());
  }
  // Equality is allowed: the second buffer may start at the very moment the first ends.
  EXPECT_LE(cbs[0]->GPUEndTime(), cbs[1]->GPUStartTime());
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
  // Texel centres lie half a texel in, so u = 0.5 on 2 texels is position 0.5 x 2 - 0.5 = 0.5,
  // midway between 10 and 30. At u = 0 the position is -0.5 and at u = 1 it is 1.5; both are
  // clamped to the nearest edge texel.
  EXPECT_FLOAT_EQ(20.f, t->Sample(*sampler, {0.5f, 0.5f}).x);
  EXPECT_FLOAT_EQ(10.f, t->Sample(*sampler, {0.0f, 0.5f}).x);
  EXPECT_FLOAT_EQ(30.f, t->Sample(*sampler, {1.0f, 0.5f}).x);
  s.min_filter = s.mag_filter = mtl::kSamplerFilterNearest;
  s.s_address = mtl::kAddressClampToZero;
  // Coordinates now count texels: 1.7 falls in texel 1, which holds 30, while 2.5 is past the
  // width of 2 and reads 0 under clamp to zero.
  s.normalized_coordinates = false;
  Ref<mtl::SamplerState> nearest = Ref<mtl::SamplerState>::Adopt(device_->newSamplerState(s));
  EXPECT_FLOAT_EQ(30.f, t->Sample(*nearest, {1.7f, 0.2f}).x);
  EXPECT_FLOAT_EQ(0.f, t->Sample(*nearest, {2.5f, 0.2f}).x);
}

TEST_F(MetalDeviceTest, NoDeviceHook) {
  // device_ was already made in SetUp, so the flag affects only the two calls below, and TearDown
  // clears it again.
  mtl::hooks().no_device = true;
  EXPECT_EQ(nullptr, mtl::CreateSystemDefaultDevice());
  EXPECT_TRUE(mtl::CopyAllDevices().empty());
}

}  // namespace
