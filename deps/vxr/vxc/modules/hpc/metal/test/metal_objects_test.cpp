/*
 * Exercises the vxc Metal wrappers (command buffers, encoders, buffers, textures, pixel buffer
 * packs and filters) through one default context, then looks behind each wrapper with mtl::As on
 * its native handle to see what was recorded. A typical test uploads known pixels, encodes passes
 * on a command buffer, ends the encoder, commits, waits, downloads and compares with numbers
 * worked out by hand or by OpenCV. That order matters, because encoded work changes no texture
 * until the commit. Refused calls are checked by error code, message text or captured log output.
 * The fault counters behind mtl::hooks() and corevideo::faults() outlive a single call, so a test
 * that sets one has to use it up or reset it. Pixel buffers from NewBuffer are reference counted
 * by hand and need a matching Release.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <climits>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "metal/algo/metal_format_convert.h"
#include "metal/cv_pixel_buffer_pack.h"
#include "metal/metal_blit_encoder.h"
#include "metal/metal_buffer.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_command_queue.h"
#include "metal/metal_compute_encoder.h"
#include "metal/metal_compute_pipeline.h"
#include "metal/metal_context.h"
#include "metal/metal_device.h"
#include "metal/metal_sampler.h"
#include "metal/metal_shared_event.h"
#include "metal/metal_texture.h"
#include "metal/mps_resources.h"
#include "metal_test_util.h"
#include "mtl/metal.h"
#include "mtl/mps.h"

namespace {

using vxc::CVPixelBufferPack;
using vxc::MetalContext;
namespace cvf = corevideo::fmt;

// Tests compare device pointers obtained through separate calls to this, for example an encoder
// made by Encoder() against Ctx()->GetDevice(), so the calls have to lead to the same device.
std::shared_ptr<MetalContext> Ctx() { return MetalContext::GetDefaultContext(); }

// Hands the caller one reference, which the caller gives back with Release(). The check is an
// EXPECT because gtest's ASSERT macros return without a value and do not compile in a function
// that returns a pointer. If creation fails, the failure is recorded and the pointer may still be
// null.
corevideo::PixelBuffer* NewBuffer(size_t w, size_t h, corevideo::OSType type) {
  corevideo::PixelBuffer* b = nullptr;
  EXPECT_EQ(0, corevideo::PixelBuffer::Create(w, h, type, nullptr, &b));
  return b;
}

// Waits for a condition set by another thread.
class Latch {
 public:
  // Counts calls instead of raising a flag, so a test can also tell that a handler ran exactly
  // once.
  void Set() {
    std::lock_guard<std::mutex> lock(m_);
    ++count_;
    // Notifying with the mutex held keeps a waiter inside WaitFor until this call is done with the
    // condition variable. The latches live on the stack of the test, which may leave its scope as
    // soon as WaitFor returns.
    cv_.notify_all();
  }
  // Returns true at once if Set() already ran n times, since the predicate is tested before
  // sleeping; spurious wake-ups are absorbed the same way. After ten seconds it returns false, so
  // a handler that does not run fails the test instead of hanging it.
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= n; });
  }
  // Takes the lock because Set() may be running on a handler thread at the same moment.
  int count() {
    std::lock_guard<std::mutex> lock(m_);
    return count_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int count_ = 0;
};

// ------------------------------------------------------------ command buffers

// Appends a value to a log buffer, in the order the GPU runs the copies.
std::shared_ptr<vxc::MetalComputePipelineState> CopyPipeline() {
  // Builds a pipeline from the kernel named copy in the metal_algo_resource library. Callers bind
  // the texture to read at index 0 and the one to write at index 1. The encoder tests also lean on
  // its limits, a thread execution width of 32 and 1024 threads per threadgroup.
  return Ctx()->NewPipelineState("metal_algo_resource", vxc::metal_algo_resource, "copy");
}

// Encodes two dependent copies and follows the buffer through its states: not enqueued while
// encoding, completed after the wait. The data reaches c only if the second pass sees what the
// first one wrote, so a correct result proves both the ordering and the late start.
TEST(MetalCommandBufferTest, WorkRunsAtCommitInEncodingOrder) {
  auto ctx = Ctx();
  auto a = ctx->NewTexture(3, 2, vxc::kR32Float, 3, -1);
  auto b = ctx->NewTexture(3, 2, vxc::kR32Float, 3, -1);
  auto c = ctx->NewTexture(3, 2, vxc::kR32Float, 3, -1);
  // cv::Mat takes rows before columns while NewTexture takes width before height, so the 3 by 2
  // texture pairs with a Mat of (2, 3).
  cv::Mat src(2, 3, CV_32F, cv::Scalar(7.f));
  ASSERT_EQ(0, a->Upload(src).code_);
  auto cb = ctx->NewCommandBuffer();
  // a -> b in one pass, then b -> c in a second pass: the second sees the first.
  for (auto pair : {std::make_pair(a, b), std::make_pair(b, c)}) {
    // Metal allows one open encoder per command buffer, so each pass makes its own and ends it
    // before the next begins.
    auto enc = ctx->NewComputeCommandEncoder(cb);
    ASSERT_EQ(0, enc->SetComputePipelineSate(CopyPipeline()).code_);
    enc->SetTexture(pair.first, 0, false);
    // The last argument marks the texture as written. EndEncoding then synchronises it for the
    // CPU, which is what the count of 2 further down measures: one marked texture in each of two
    // passes, with the inputs passed as false left out.
    enc->SetTexture(pair.second, 1, true);
    ASSERT_EQ(0, enc->Dispatch(3, 2).code_);
    ASSERT_EQ(0, enc->EndEncoding().code_);
  }
  Latch handled;
  std::thread::id handler_thread;
  // The handler captures locals by reference, so the test must not return before it has run.
  // Writing handler_thread before Set() and reading it after WaitFor() also orders the two
  // accesses through the latch's mutex.
  cb->AddCompleteHandler([&] {
    handler_thread = std::this_thread::get_id();
    handled.Set();
  });
  cv::Mat out(2, 3, CV_32F, cv::Scalar(0.f));
  c->Download(out);
  EXPECT_EQ(0.f, out.at<float>(1, 2)) << "nothing runs before commit";
  auto* native = mtl::As<mtl::CommandBuffer>(cb->metal_id_);
  EXPECT_EQ(mtl::kStatusNotEnqueued, native->status());
  ASSERT_EQ(0, cb->Commit().code_);
  ASSERT_EQ(0, cb->WaitUntilCompleted().code_);
  EXPECT_EQ(mtl::kStatusCompleted, native->status());
  c->Download(out);
  EXPECT_EQ(0, cv::norm(out, src, cv::NORM_INF));
  EXPECT_EQ(2, native->synchronizedResources()) << "one synchronised texture per pass";
  ASSERT_TRUE(handled.WaitFor(1));
  EXPECT_NE(std::this_thread::get_id(), handler_thread);
  EXPECT_EQ(1, handled.count());
  EXPECT_GE(cb->GPUCostInMs(), 0.0);
  // The GPU times are in seconds and the cost in milliseconds, hence the factor of 1000: a span of
  // 0.002 s reads as 2 ms.
  EXPECT_DOUBLE_EQ((cb->GPUEndTime() - cb->GPUStartTime()) * 1000.0, cb->GPUCostInMs());
}

// An empty handler is not kept: the buffer completes without calling it.
TEST(MetalCommandBufferTest, AnEmptyCompletionHandlerIsNotKept) {
  auto ctx = Ctx();
  auto cb = ctx->NewCommandBuffer();
  Latch handled;
  // Calling an empty std::function throws std::bad_function_call, so this one has to be dropped
  // when it is added. The handler added after it must still run, and once.
  cb->AddCompleteHandler(std::function<void()>());
  cb->AddCompleteHandler([&] { handled.Set(); });
  ASSERT_EQ(0, cb->Commit().code_);
  ASSERT_EQ(0, cb->WaitUntilCompleted().code_);
  ASSERT_TRUE(handled.WaitFor(1));
  EXPECT_EQ(1, handled.count());
}

// Covers ordering between the CPU and a committed buffer, the widening of int event values to 64
// bits, and the refusal of null events.
TEST(MetalCommandBufferTest, EventsOrderBuffersAndWidenValues) {
  auto ctx = Ctx();
  auto event = ctx->NewSharedEvent("cb-events");
  ASSERT_TRUE(event);
  auto* native_event = mtl::As<mtl::SharedEvent>(event->metal_id_);
  auto waiter = ctx->NewCommandBuffer();
  ASSERT_EQ(0, waiter->WaitEvent(event->metal_id_, 2).code_);
  // The int is sign-extended to the event's 64-bit value, so -1 becomes 2^64 - 1, which is
  // compared with UINT64_MAX below.
  ASSERT_EQ(0, waiter->SignalEvent(event->metal_id_, -1).code_);
  // Commit returns although the buffer cannot get past its wait for 2 yet. If it blocked, the
  // SetSignalValue(2) that releases the buffer would not be reached.
  waiter->Commit();
  EXPECT_EQ(0u, native_event->signaledValue()) << "the buffer waits for the event";
  ASSERT_EQ(0, event->SetSignalValue(2).code_);
  waiter->WaitUntilCompleted();
  EXPECT_EQ(UINT64_MAX, native_event->signaledValue());

  metal_test::LogCapture log;
  auto cb = ctx->NewCommandBuffer();
  vxc::aError err = cb->SignalEvent(nullptr, 1);
  EXPECT_EQ(-10, err.code_);
  EXPECT_EQ("nullptr == metal_event_id", err.message_);
  EXPECT_EQ(-10, cb->WaitEvent(nullptr, 1).code_);
  // Both refused calls return before encoding, so the buffer holds no half-made commands.
  EXPECT_EQ(0u, mtl::As<mtl::CommandBuffer>(cb->metal_id_)->commandCount());
  EXPECT_TRUE(log.Contains("vxc: SignalEvent: nullptr == metal_event_id"));
  EXPECT_TRUE(log.Contains("vxc: WaitEvent: nullptr == metal_event_id"));
}

// A wait is for the whole widened value: -1 waits for the largest event
// value, which its low 32 bits alone do not reach.
TEST(MetalCommandBufferTest, AWaitIsNotMetByTheLow32BitsOfItsValue) {
  auto ctx = Ctx();
  auto gate = ctx->NewSharedEvent("cb-gate");
  auto mark = ctx->NewSharedEvent("cb-mark");
  ASSERT_TRUE(gate && mark);
  auto* native_gate = mtl::As<mtl::SharedEvent>(gate->metal_id_);
  auto* native_mark = mtl::As<mtl::SharedEvent>(mark->metal_id_);
  auto cb = ctx->NewCommandBuffer();
  // The wait is for 2^64 - 1. Had the value been cut to 32 bits, it would be met already by the
  // 0xFFFFFFFF set on the gate below.
  ASSERT_EQ(0, cb->WaitEvent(gate->metal_id_, -1).code_);
  ASSERT_EQ(0, cb->SignalEvent(mark->metal_id_, 1).code_);
  ASSERT_EQ(0, cb->Commit().code_);
  native_gate->setSignaledValue(0xFFFFFFFFull);
  // The sleep gives a buffer that was let through too early time to reach its signal on mark.
  // Reading mark straight away could see 0 simply because the buffer had not got that far.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(0u, native_mark->signaledValue()) << "the buffer went past a wait for 2^64 - 1 at 2^32 - 1";
  // This is the value the wait really needs. Without it the buffer would stay blocked and
  // WaitUntilCompleted would not return.
  native_gate->setSignaledValue(UINT64_MAX);
  ASSERT_EQ(0, cb->WaitUntilCompleted().code_);
  EXPECT_EQ(1u, native_mark->signaledValue());
}

// Copies from a view of a two-plane pixel buffer. Such a view has no texture of its own, only one
// per plane, and the copy takes the luma plane.
TEST(MetalCommandBufferTest, CopyTextureUsesPlaneZeroAndChecksDestination) {
  auto ctx = Ctx();
  corevideo::PixelBuffer* buf = NewBuffer(4, 2, cvf::k420BiPlanarFull);
  // Fills whole rows with any padding included, using the plane's pitch times its 2 rows. Of these
  // bytes 4 x 2 are pixels, which gives the 8 matches counted at the end.
  std::memset(buf->BaseAddressOfPlane(0), 9, buf->BytesPerRowOfPlane(0) * 2);
  std::shared_ptr<vxc::MetalTexture> view;
  ASSERT_EQ(0, ctx->GetMetalSharedTextures(buf, view, 1, vxc::kInvalid).code_);
  auto dst = ctx->NewTexture(4, 2, vxc::kR8Unorm, 3, -1);
  auto cb = ctx->NewCommandBuffer();
  cb->CopyTexture(view, dst);
  metal_test::LogCapture log;
  // A default-constructed texture has no native handle, so the copy is refused and logged. The
  // copy encoded before it must survive, and no encoder may stay open, because a command buffer
  // cannot be committed with an open encoder.
  cb->CopyTexture(view, std::make_shared<vxc::MetalTexture>());
  EXPECT_TRUE(log.Contains("vxc: CopyTexture: !dst_id"));
  EXPECT_FALSE(mtl::As<mtl::CommandBuffer>(cb->metal_id_)->hasOpenEncoder());
  cb->Commit();
  cb->WaitUntilCompleted();
  cv::Mat out(2, 4, CV_8U, cv::Scalar(0));
  ASSERT_EQ(0, dst->Download(out).code_);
  EXPECT_EQ(cv::countNonZero(out == 9), 8);
  buf->Release();
}

// Each wrapper keeps the device it was made on; a command buffer keeps its
// queue too.
TEST(MetalCommandBufferTest, QueueAndBufferHoldTheirDeviceAndQueue) {
  auto device = Ctx()->GetDevice();
  auto queue = std::make_shared<vxc::MetalCommandQueue>();
  ASSERT_EQ(0, queue->Create(device).code_);
  EXPECT_EQ(device, queue->device_);
  auto cb = std::make_shared<vxc::MetalCommandBuffer>();
  ASSERT_EQ(0, cb->Create(queue).code_);
  EXPECT_EQ(device, cb->device_);
  // The weak pointer watches the queue without keeping it alive. Once the test drops its own
  // reference, only the command buffer's can hold the queue, so the weak pointer must expire when
  // the buffer goes.
  std::weak_ptr<vxc::MetalCommandQueue> alive = queue;
  queue.reset();
  EXPECT_FALSE(alive.expired()) << "the buffer keeps its queue";
  cb.reset();
  EXPECT_TRUE(alive.expired());
}

// Reads the native descriptor back to check that one address mode is applied to s, t and r alike
// and that the two filters are not swapped.
TEST(MetalSamplerTest, EveryAxisTakesTheAddressModeAndTheCoordinateFlagIsKept) {
  auto device = Ctx()->GetDevice();
  struct Case {
    vxc::MetalSamplerAddressMode mode;
    vxc::MetalSamplerFilter min, mag;
    bool normalized;
    int address, min_filter, mag_filter;
  };
  // The first two rows use opposite min and mag filters, so an exchange of the two would show. The
  // third asks for kSamplerSameAsMin with a nearest min filter and expects nearest for mag too.
  const Case cases[] = {
      {vxc::kAddressMirrorRepeat, vxc::kSamplerLinear, vxc::kSamplerNearest, false, mtl::kAddressMirrorRepeat,
       mtl::kSamplerFilterLinear, mtl::kSamplerFilterNearest},
      {vxc::kAddressClampToZero, vxc::kSamplerNearest, vxc::kSamplerLinear, true, mtl::kAddressClampToZero,
       mtl::kSamplerFilterNearest, mtl::kSamplerFilterLinear},
      {vxc::kAddressClampToZero, vxc::kSamplerNearest, vxc::kSamplerSameAsMin, false, mtl::kAddressClampToZero,
       mtl::kSamplerFilterNearest, mtl::kSamplerFilterNearest},
  };
  for (const Case& c : cases) {
    vxc::MetalSampler sampler;
    ASSERT_EQ(0, sampler.Create(device, c.mode, c.min, c.mag, c.normalized).code_);
    EXPECT_EQ(device, sampler.device_);
    const mtl::SamplerDescriptor& d = mtl::As<mtl::SamplerState>(sampler.metal_id_)->descriptor();
    EXPECT_EQ(c.address, d.s_address) << c.mode;
    EXPECT_EQ(c.address, d.t_address) << c.mode;
    EXPECT_EQ(c.address, d.r_address) << c.mode;
    EXPECT_EQ(c.min_filter, d.min_filter) << c.mode;
    EXPECT_EQ(c.mag_filter, d.mag_filter) << c.mode;
    EXPECT_EQ(c.normalized, d.normalized_coordinates) << c.mode;
  }
}

// Adds the fallbacks to the cases above: address mode 2 gives clamp to edge, and filter value 5
// gives nearest. Here kSamplerSameAsMin follows a linear min filter, so mag is shown to track min
// and not a fixed value.
TEST(MetalSamplerTest, FilterAndAddressMapping) {
  auto ctx = Ctx();
  auto sampler = ctx->NewSampler(static_cast<vxc::MetalSamplerAddressMode>(2), vxc::kSamplerLinear,
                                 vxc::kSamplerSameAsMin, true);
  ASSERT_TRUE(sampler);
  const mtl::SamplerDescriptor& d = mtl::As<mtl::SamplerState>(sampler->metal_id_)->descriptor();
  EXPECT_EQ(mtl::kSamplerFilterLinear, d.mag_filter);
  EXPECT_EQ(mtl::kSamplerFilterLinear, d.min_filter);
  EXPECT_EQ(mtl::kAddressClampToEdge, d.s_address);
  EXPECT_EQ(mtl::kAddressMirrorRepeat, vxc::GetSamplerAddressMode(vxc::kAddressMirrorRepeat));
  EXPECT_EQ(mtl::kAddressClampToZero, vxc::GetSamplerAddressMode(vxc::kAddressClampToZero));
  EXPECT_EQ(mtl::kSamplerFilterNearest, vxc::GetSamplerFilter(static_cast<vxc::MetalSamplerFilter>(5)));
}

// Shows that listener queues are shared by the address of the label and not by its text, then that
// a notification runs its callback first and sets the follow-up value second.
TEST(MetalSharedEventTest, ListenerRunsThenSignalsAndLabelsShareQueues) {
  auto ctx = Ctx();
  // Label texts at addresses no earlier event used (the map keeps them).
  static std::deque<std::string> labels;
  // A deque does not move its elements when it grows at the end, so the c_str() pointers stay
  // good, even for short texts stored inside the string object. Being static, the texts outlive
  // the events, and each further run of the test adds two fresh addresses.
  labels.emplace_back("evt-label");
  labels.emplace_back("evt-label");
  const char* label = labels[labels.size() - 2].c_str();
  const char* same_text = labels.back().c_str();
  metal_test::LogCapture log;
  auto e1 = ctx->NewSharedEvent(label);
  auto e2 = ctx->NewSharedEvent(label);
  auto e3 = ctx->NewSharedEvent(same_text);
  ASSERT_TRUE(e1 && e2 && e3);
  const std::string text = log.Text();
  size_t lines = 0;
  // Counts the creation messages by searching again from one past the last hit. Three events with
  // two label addresses should log two queues: e1 and e2 share one and e3 has its own, although
  // its text is the same.
  for (size_t p = text.find("dispatch queue create: evt-label"); p != std::string::npos;
       p = text.find("dispatch queue create: evt-label", p + 1)) {
    ++lines;
  }
  EXPECT_EQ(2u, lines) << "one queue per label address";
  auto queue_of = [](const std::shared_ptr<vxc::MetalSharedEvent>& e) {
    return mtl::As<mtl::SharedEventListener>(e->listener_)->queue();
  };
  EXPECT_EQ(queue_of(e1), queue_of(e2));
  EXPECT_NE(queue_of(e1), queue_of(e3));

  Latch ran;
  uint64_t seen_at_callback = 0;
  auto* native = mtl::As<mtl::SharedEvent>(e1->metal_id_);
  // Arms the listener for value 5 and asks for 9 to be signalled afterwards. Seeing 5 inside the
  // callback proves that 9 is not set before the callback has finished.
  ASSERT_EQ(0, e1->SetNotifyListener(5, 9, [&] {
    seen_at_callback = native->signaledValue();
    ran.Set();
  }).code_);
  // One below the threshold, so the callback must stay quiet.
  e1->SetSignalValue(4);
  EXPECT_EQ(0, ran.count());
  e1->SetSignalValue(5);
  ASSERT_TRUE(ran.WaitFor(1));
  EXPECT_EQ(5u, seen_at_callback);
  // The block sets the signal value after the callback returns; a task
  // queued behind it on the same serial queue sees that done.
  Latch drained;
  queue_of(e1)->Async([&] { drained.Set(); });
  ASSERT_TRUE(drained.WaitFor(1));
  EXPECT_EQ(9u, native->signaledValue());
}

// The event wrapper holds one reference each to its event and its listener
// and gives both back when it goes; it keeps its device meanwhile.
TEST(MetalSharedEventTest, DestructionReleasesEventAndListener) {
  auto device = Ctx()->GetDevice();
  auto event = std::make_shared<vxc::MetalSharedEvent>();
  ASSERT_EQ(0, event->Create(device, "evt-release").code_);
  EXPECT_EQ(device, event->device_);
  auto* native = mtl::As<mtl::SharedEvent>(event->metal_id_);
  auto* listener = mtl::As<mtl::SharedEventListener>(event->listener_);
  // The extra references keep both native objects alive after the wrapper is gone, so their counts
  // can still be read. Comparing with counts taken just before the reset means that other holders
  // do not matter.
  native->Retain();
  listener->Retain();
  const int event_refs = native->RetainCount();
  const int listener_refs = listener->RetainCount();
  event.reset();
  EXPECT_EQ(event_refs - 1, native->RetainCount());
  EXPECT_EQ(listener_refs - 1, listener->RetainCount());
  native->Release();
  listener->Release();
}

// ------------------------------------------------------------ compute encoder

std::shared_ptr<vxc::MetalComputeCommandEncoder> Encoder(std::shared_ptr<vxc::MetalCommandBuffer>* cb) {
  *cb = Ctx()->NewCommandBuffer();
  // Returns the encoder and passes its command buffer out through the pointer, since callers need
  // the buffer later to commit the work.
  return Ctx()->NewComputeCommandEncoder(*cb);
}

// Dispatch takes a size in threads and picks the group shape. Ordinary sizes use 32 by 32 groups,
// the execution width by 1024 / 32, while a one-column job uses 1 by 32 and a one-row job 32 by 1.
// Group counts round up: 1080 / 32 = 33.75 becomes 34 and 100 / 32 becomes 4. A 1 by 1 job takes
// the column shape.
TEST(MetalComputeEncoderTest, DispatchThreadgroupShapes) {
  struct Case {
    uint32_t w, h;
    int gx, gy, tx, ty;
  } cases[] = {
      {1920, 1080, 60, 34, 32, 32}, {1, 100, 1, 4, 1, 32}, {100, 1, 4, 1, 32, 1}, {1, 1, 1, 1, 1, 32},
  };
  auto pipeline = CopyPipeline();
  // The expected shapes below hold just for these two limits, so they are asserted first.
  ASSERT_EQ(32u, pipeline->thread_execution_width_);
  ASSERT_EQ(1024u, pipeline->max_total_threads_per_threadgroup_);
  for (const Case& c : cases) {
    // A new encoder for each case, because a dispatch uses up the bound pipeline and the check
    // reads the first recorded dispatch.
    std::shared_ptr<vxc::MetalCommandBuffer> cb;
    auto enc = Encoder(&cb);
    ASSERT_EQ(0, enc->SetComputePipelineSate(pipeline).code_);
    ASSERT_EQ(0, enc->Dispatch(c.w, c.h).code_);
    const auto& d = mtl::As<mtl::ComputeCommandEncoder>(enc->metal_id_)->dispatches().at(0);
    EXPECT_EQ(c.gx, d.groups.width) << c.w << "x" << c.h;
    EXPECT_EQ(c.gy, d.groups.height) << c.w << "x" << c.h;
    EXPECT_EQ(c.tx, d.threads_per_group.width);
    EXPECT_EQ(c.ty, d.threads_per_group.height);
    EXPECT_EQ(0, enc->EndEncoding().code_);
  }
}

// Walks one encoder through its states: no pipeline bound, pipeline bound, binding used up by a
// dispatch, and ended. Each state accepts some calls and refuses the others with its own message.
TEST(MetalComputeEncoderTest, BindingRules) {
  auto pipeline = CopyPipeline();
  std::shared_ptr<vxc::MetalCommandBuffer> cb;
  auto enc = Encoder(&cb);
  auto tex = Ctx()->NewTexture(2, 2, vxc::kR8Unorm, 3, -1);
  struct Case {
    std::function<vxc::aError()> call;
    int code;
    const char* message;
  };
  // Arguments are checked before the state: a null texture gives -10 even without a pipeline,
  // while a good texture gets as far as the -30 for the pipeline not being bound.
  const Case before_pipeline[] = {
      {[&] { return enc->SetTexture(std::shared_ptr<vxc::MetalTexture>(), 0, false); }, -10, "!texture"},
      {[&] { return enc->SetTexture(tex, 0, false); }, -30, "!cpls_"},
      {[&] { return enc->SetTexture(static_cast<void*>(nullptr), 0, false); }, -10, "!native_id"},
      {[&] { return enc->SetBuffer(nullptr, 0, 0, false); }, -10, "!buffer"},
      {[&] { return enc->SetSampler(nullptr, 0); }, -10, "!sampler"},
      {[&] { return enc->SetThreadgroupMemoryLength(16, 0); }, -30, "!cpls_"},
      {[&] { return enc->Dispatch(2, 2); }, -30, "!cpls_"},
      {[&] { return enc->SetComputePipelineSate(nullptr); }, -10, "!cpls"},
      // A pipeline whose creation failed has no thread counts to size a dispatch with.
      {[&] { return enc->SetComputePipelineSate(std::make_shared<vxc::MetalComputePipelineState>()); }, -10,
       "!cpls"},
  };
  for (const Case& c : before_pipeline) {
    vxc::aError err = c.call();
    EXPECT_EQ(c.code, err.code_) << c.message;
    EXPECT_EQ(c.message, err.message_);
  }
  ASSERT_EQ(0, enc->SetComputePipelineSate(pipeline).code_);
  // A second bind is refused while one pipeline is still bound, even when it is the same one.
  EXPECT_EQ("nullptr != cpls_", enc->SetComputePipelineSate(pipeline).message_);
  // A limit of 1024 threads; 3 x 3 is not a multiple of the width 32.
  EXPECT_EQ("group_width * group_height > max_total_threads_per_threadgroup",
            enc->DispatchByGroup(64, 32, 64, 64).message_);
  // 3 x 3 is 9 threads, which leaves a remainder over 32. The call before asked for 64 x 32 = 2048
  // threads against a limit of 1024. Neither refusal drops the binding, which is why EndEncoding
  // still objects next.
  EXPECT_EQ("group_width * group_height % thread_execution_width != 0", enc->DispatchByGroup(3, 3, 64, 64).message_);
  EXPECT_EQ("nullptr != cpls_", enc->EndEncoding().message_) << "the pipeline is still bound";
  // 8 x 8 = 64 threads is a multiple of 32 and under 1024. The grid divides into 64 / 8 = 8 by 128
  // / 8 = 16 groups.
  ASSERT_EQ(0, enc->DispatchByGroup(8, 8, 64, 128).code_);
  const auto& d = mtl::As<mtl::ComputeCommandEncoder>(enc->metal_id_)->dispatches().back();
  EXPECT_EQ(8, d.groups.width);
  EXPECT_EQ(16, d.groups.height);
  EXPECT_EQ("!cpls_", enc->SetTexture(tex, 0, false).message_) << "a dispatch consumes the binding";
  EXPECT_EQ(0, enc->EndEncoding().code_);
  // A compute encoder reports a second end as an error, unlike the blit encoder, which accepts it
  // quietly.
  EXPECT_EQ("is_encoded_", enc->EndEncoding().message_);
}

// An encoder is made once on its command buffer; a buffer that yields no
// encoder gives none, and the factories log that.
TEST(MetalComputeEncoderTest, CreationOnceAndFailedCreation) {
  auto ctx = Ctx();
  auto cb = ctx->NewCommandBuffer();
  auto enc = ctx->NewComputeCommandEncoder(cb);
  ASSERT_TRUE(enc);
  EXPECT_EQ(cb, enc->command_buffer_);
  EXPECT_EQ(cb->device_, enc->device_);
  void* native = enc->metal_id_;
  // Both ways of creating are refused once a native encoder exists. The handle must stay the same
  // and the dispatch type must stay serial, although the second call asks for type 1.
  for (const vxc::aError& again : {enc->Create(cb), enc->CreateWithDispatchType(cb, 1)}) {
    EXPECT_EQ(-30, again.code_);
    EXPECT_EQ("Duplicate create MetalComputeCommandEncoder.", again.message_);
    EXPECT_EQ("vxc", again.module_);
  }
  EXPECT_EQ(native, enc->metal_id_);
  EXPECT_EQ(mtl::kDispatchSerial, mtl::As<mtl::ComputeCommandEncoder>(native)->dispatchType());
  // Ended here so that the command buffer is not released with an encoder still open.
  EXPECT_EQ(0, enc->EndEncoding().code_);

  vxc::MetalComputeCommandEncoder orphan;
  EXPECT_EQ("Create MetalComputeCommandEncoder failed.", orphan.Create(nullptr).message_);
  EXPECT_EQ(nullptr, orphan.metal_id_);
  auto other = ctx->NewCommandBuffer();
  metal_test::LogCapture log;
  // Makes the next two native encoder creations fail, one for each factory below. Reset() then
  // clears the hook so that later tests are not affected.
  mtl::hooks().fail_encoder = 2;
  EXPECT_FALSE(ctx->NewComputeCommandEncoder(other));
  EXPECT_FALSE(ctx->NewComputeCommandEncoderWithDispatchType(other, 1));
  mtl::hooks().Reset();
  const std::string text = log.Text();
  size_t lines = 0;
  for (size_t p = text.find("vxc: -30:metal error Create MetalComputeCommandEncoder failed."); p != std::string::npos;
       p = text.find("vxc: -30:metal error Create MetalComputeCommandEncoder failed.", p + 1)) {
    ++lines;
  }
  EXPECT_EQ(2u, lines);
  // A working encoder on the same command buffer shows that the two failures did not leave it
  // blocked.
  auto later = ctx->NewComputeCommandEncoder(other);
  ASSERT_TRUE(later) << "the failures left no encoder open on the buffer";
  EXPECT_EQ(0, later->EndEncoding().code_);
}

// The encoder takes its device from the command buffer; a threadgroup empty
// on either axis is refused and keeps the pipeline bound; a pipeline state is
// usable only with a native pipeline and a non-zero width, whatever its width.
TEST(MetalComputeEncoderTest, DeviceGroupSizesAndPipelineStates) {
  auto ctx = Ctx();
  std::shared_ptr<vxc::MetalCommandBuffer> cb;
  auto enc = Encoder(&cb);
  ASSERT_TRUE(enc);
  EXPECT_EQ(ctx->GetDevice(), enc->device_);
  auto pipeline = CopyPipeline();
  ASSERT_TRUE(pipeline);
  ASSERT_EQ(0, enc->SetComputePipelineSate(pipeline).code_);
  // A group with an empty side has 0 threads, and 0 passes both other checks: it is not above 1024
  // and 0 % 32 is 0. It therefore needs a check of its own, before the grid is divided by the
  // group size.
  for (const cv::Size& g : {cv::Size(0, 32), cv::Size(32, 0), cv::Size(0, 0)}) {
    vxc::aError err = enc->DispatchByGroup(g.width, g.height, 64, 64);
    EXPECT_EQ(-10, err.code_) << g;
    EXPECT_EQ("group_width == 0 || group_height == 0", err.message_) << g;
  }
  // One column of 32 threads is valid because the product, not the width alone, must be a multiple
  // of 32. The grid of 3 by 64 gives 3 groups across. That the call succeeds also shows that the
  // refusals above kept the pipeline bound.
  ASSERT_EQ(0, enc->DispatchByGroup(1, pipeline->thread_execution_width_, 3, 64).code_) << "one column wide";
  const auto& d = mtl::As<mtl::ComputeCommandEncoder>(enc->metal_id_)->dispatches().back();
  EXPECT_EQ(3, d.groups.width);
  EXPECT_EQ(1, d.threads_per_group.width);

  auto no_native = std::make_shared<vxc::MetalComputePipelineState>();
  // Good thread counts alone are not enough: with no native pipeline behind them the state is
  // refused.
  no_native->thread_execution_width_ = 32;
  no_native->max_total_threads_per_threadgroup_ = 1024;
  EXPECT_EQ("!cpls", enc->SetComputePipelineSate(no_native).message_);
  // A device whose threads run one at a time: width 1 is a valid width.
  auto narrow = std::make_shared<vxc::MetalComputePipelineState>();
  narrow->metal_id_ = pipeline->metal_id_;
  // The native pipeline now has two wrappers, and each gives a reference back when it is
  // destroyed, so the second one needs a reference of its own.
  mtl::Retain(narrow->metal_id_);
  narrow->thread_execution_width_ = 1;
  narrow->max_total_threads_per_threadgroup_ = 4;
  ASSERT_EQ(0, enc->SetComputePipelineSate(narrow).code_);
  // With width 1 and at most 4 threads the group becomes 1 by 4 / 1 = 4. The same encoder already
  // holds the earlier dispatch, so the check below reads the last entry.
  ASSERT_EQ(0, enc->Dispatch(8, 8).code_);
  const auto& n = mtl::As<mtl::ComputeCommandEncoder>(enc->metal_id_)->dispatches().back();
  EXPECT_EQ(1, n.threads_per_group.width);
  EXPECT_EQ(4, n.threads_per_group.height);
  EXPECT_EQ(0, enc->EndEncoding().code_);
}

// Sums each threadgroup's values in threadgroup memory, halving the active
// threads after every barrier.
const char kReductionLibrary[] = "library vxc_reduction_test\nkernel vxc_test_group_sum\n";

// Describes the kernel as a list of phases. The threads of a group finish one phase before the
// next starts, so each phase boundary acts as a barrier. Buffer 0 holds the input, buffer 1 one
// sum per group, buffer 2 the element count, and threadgroup slot 0 one float per thread.
bool RegisterReductionKernel() {
  mtl::KernelDef def;
  def.phases.push_back([](const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
    const uint32_t n = *a.buffer_as<const uint32_t>(2);
    // Threads past the end of the input store 0 instead of reading outside the buffer, so a partly
    // empty last group still sums correctly.
    reinterpret_cast<float*>(a.threadgroup(0))[t.tid.x] = t.gid.x < n ? a.buffer_as<const float>(0)[t.gid.x] : 0.f;
  });
  // Runs with strides 16, 8, 4, 2 and 1, which folds 32 values into slot 0. Halving 1 gives 0 in
  // unsigned arithmetic, and that ends the loop.
  for (uint32_t stride = 16; stride >= 1; stride /= 2) {
    // The stride is captured by value because the phases run long after the loop variable is gone.
    def.phases.push_back([stride](const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
      auto* shared = reinterpret_cast<float*>(a.threadgroup(0));
      // Within a phase the threads write slots below stride and read slots from stride up to 2 *
      // stride. The two ranges do not overlap, so no thread reads a slot that another is writing.
      if (t.tid.x < stride) shared[t.tid.x] += shared[t.tid.x + stride];
    });
  }
  def.phases.push_back([](const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
    // One thread per group stores the total, at the index of its group, so groups do not write
    // over each other.
    if (t.tid.x == 0) a.buffer_as<float>(1)[t.group.x] = reinterpret_cast<const float*>(a.threadgroup(0))[0];
  });
  return mtl::RegisterKernel("vxc_test_group_sum", def);
}

TEST(MetalComputeEncoderTest, ThreadgroupMemoryReduction) {
  // A function-local static registers the kernel once per process, even when the test is repeated.
  static const bool registered = RegisterReductionKernel();
  ASSERT_TRUE(registered);
  auto ctx = Ctx();
  auto pipeline = ctx->NewPipelineState("vxc_reduction_test", kReductionLibrary, "vxc_test_group_sum");
  ASSERT_TRUE(pipeline);
  const uint32_t n = 1000;  // not a multiple of the group size: the last group is partly empty
  // Rounds up: (1000 + 31) / 32 = 32 groups. The last group starts at 31 * 32 = 992 and has 8 real
  // values.
  const uint32_t groups = (n + 31) / 32;
  auto in = ctx->NewBuffer(n * sizeof(float), true);
  auto out = ctx->NewBuffer(groups * sizeof(float), true);
  auto count = ctx->NewBuffer(sizeof(uint32_t), true);
  std::vector<float> values(n);
  // Whole numbers from 0 to 12 keep each sum at 384 or less, which a float holds exactly. The
  // pairwise order on the GPU and the running sum below therefore agree to the bit, and EXPECT_EQ
  // can be used.
  for (uint32_t i = 0; i < n; ++i) values[i] = static_cast<float>((i * 7) % 13);
  in->Upload(values.data());
  count->Upload(&n);
  std::shared_ptr<vxc::MetalCommandBuffer> cb;
  auto enc = Encoder(&cb);
  ASSERT_EQ(0, enc->SetComputePipelineSate(pipeline).code_);
  ASSERT_EQ(0, enc->SetBuffer(in, 0, 0, false).code_);
  ASSERT_EQ(0, enc->SetBuffer(out, 1, 0, true).code_);
  ASSERT_EQ(0, enc->SetBuffer(count, 2, 0, false).code_);
  // One float for each of the 32 threads in a group. The length must match the group width in the
  // dispatch below, since each thread stores at its own index.
  ASSERT_EQ(0, enc->SetThreadgroupMemoryLength(32 * sizeof(float), 0).code_);
  ASSERT_EQ(0, enc->DispatchByGroup(32, 1, n, 1).code_);
  ASSERT_EQ(0, enc->EndEncoding().code_);
  cb->Commit();
  cb->WaitUntilCompleted();
  std::vector<float> sums(groups);
  out->Download(sums.data());
  for (uint32_t g = 0; g < groups; ++g) {
    float expected = 0;
    // The upper bound is clamped to n, so the last group adds 8 values instead of reading past the
    // vector.
    for (uint32_t i = g * 32; i < std::min(n, g * 32 + 32); ++i) expected += values[i];
    EXPECT_EQ(expected, sums[g]) << g;
  }
}

// Ending the encoder synchronises whatever was marked as written, and must still end the pass when
// one of those resources has no native object.
TEST(MetalComputeEncoderTest, SyncPassAndFailedBuffer) {
  auto pipeline = CopyPipeline();
  std::shared_ptr<vxc::MetalCommandBuffer> cb;
  auto enc = Encoder(&cb);
  auto tex = Ctx()->NewTexture(2, 2, vxc::kR8Unorm, 3, -1);
  auto good = Ctx()->NewBuffer(16, true);
  auto failed = std::make_shared<vxc::MetalBuffer>();  // its creation never ran
  ASSERT_EQ(0, enc->SetComputePipelineSate(pipeline).code_);
  enc->SetTexture(tex, 0, true);
  // The same texture is marked a second time and is not merged with the first, so the sync list
  // holds two entries.
  enc->SetTexture(tex, 1, true);
  enc->SetBuffer(good, 2, 0, true);
  enc->SetBuffer(failed, 3, 0, true);
  enc->Dispatch(2, 2);
  vxc::aError err = enc->EndEncoding();
  // The failed buffer is reported, yet the encoder counts as ended, and that is what lets the
  // commit below go through. The total of 3 synchronised resources is the two texture entries plus
  // the good buffer.
  EXPECT_EQ(-30, err.code_);
  EXPECT_EQ("!buf_id", err.message_);
  EXPECT_TRUE(enc->is_encoded_);
  EXPECT_EQ(2u, enc->textures_to_sync_.size());
  cb->Commit();
  cb->WaitUntilCompleted();
  EXPECT_EQ(3, mtl::As<mtl::CommandBuffer>(cb->metal_id_)->synchronizedResources());
}

// ------------------------------------------------------------ blit encoder and buffers

TEST(MetalBlitEncoderTest, TextureBufferCopiesCheckRegionAndSize) {
  // Tries the size and region limits of the copies between textures and buffers, then sends an
  // image to a buffer and back to show that the accepted copies keep the pixels.
  auto ctx = Ctx();
  auto tex = ctx->NewTexture(64, 32, vxc::kRGBA8Unorm, 3, -1);
  cv::Mat img(32, 64, CV_8UC4);
  cv::randu(img, 0, 255);
  ASSERT_EQ(0, tex->Upload(img).code_);
  // The image takes 64 x 32 x 4 = 8192 bytes, so one buffer fits exactly and the next is a single
  // byte short.
  auto big = ctx->NewBuffer(8192, true);
  auto small = ctx->NewBuffer(8191, true);
  auto cb = ctx->NewCommandBuffer();
  auto blit = ctx->NewBlitCommandEncoder(cb);
  // Each row breaks one rule, and the last two are accepted. With 31 rows the copy needs 64 x 31 x
  // 4 = 7936 bytes, and offset 257 brings that to 8193, one more than fits. The region with zero
  // width succeeds without encoding anything, so only the full-size copy adds a command.
  struct Case {
    cv::Rect roi;
    std::shared_ptr<vxc::MetalBuffer> buffer;
    int offset;
    int code;
    const char* message;
  } cases[] = {
      {{0, 0, 64, 32}, small, 0, -10, "roi.area() * pixel_size + offset > dst_buf->Size()"},
      {{0, 0, 64, 31}, big, 257, -10, "roi.area() * pixel_size + offset > dst_buf->Size()"},
      {{-1, 0, 4, 4}, big, 0, -10,
       "roi.x < 0 || roi.y < 0 || roi.x + roi.width > tex.width || roi.y + roi.height > tex.height"},
      {{1, 0, 64, 4}, big, 0, -10,
       "roi.x < 0 || roi.y < 0 || roi.x + roi.width > tex.width || roi.y + roi.height > tex.height"},
      {{0, 0, 4, -4}, big, 0, -10,
       "roi.x < 0 || roi.y < 0 || roi.x + roi.width > tex.width || roi.y + roi.height > tex.height"},
      // A negative offset would wrap to a huge unsigned one and write before the buffer.
      {{0, 0, 4, 4}, big, -4, -10, "offset < 0 || pixel_size <= 0"},
      {{0, 0, 0, 4}, big, 0, 0, ""},
      {{0, 0, 64, 32}, big, 0, 0, ""},
  };
  for (const auto& c : cases) {
    vxc::aError err = blit->CopyTextureToBuffer(tex->metal_id_, 4, c.roi, c.buffer, c.offset);
    EXPECT_EQ(c.code, err.code_) << c.roi;
    EXPECT_EQ(c.message, err.message_) << c.roi;
  }
  EXPECT_EQ(-10, blit->CopyTextureToBuffer(nullptr, 4, {0, 0, 1, 1}, big, 0).code_);
  EXPECT_EQ("offset < 0 || pixel_size <= 0",
            blit->CopyTextureToBuffer(tex->metal_id_, -4, {0, 0, 4, 4}, big, 0).message_);
  EXPECT_EQ("offset < 0 || pixel_size <= 0",
            blit->CopyBufferToTexture(big, -1, tex->metal_id_, 4, {0, 0, 1, 1}).message_);
  EXPECT_EQ(1u, mtl::As<mtl::CommandBuffer>(cb->metal_id_)->commandCount()) << "only the valid copy is encoded";
  // And back into a second texture at an offset region.
  auto back = ctx->NewTexture(64, 32, vxc::kRGBA8Unorm, 3, -1);
  // Goes into the same encoder as the copy that fills the buffer, and relies on the commands
  // taking effect in the order they were encoded.
  ASSERT_EQ(0, blit->CopyBufferToTexture(big, 0, back->metal_id_, 4, {0, 0, 64, 32}).code_);
  EXPECT_EQ(0, blit->EndEncoding().code_);
  // Ending a blit encoder twice is allowed: the second call returns 0 and does not reach the
  // native encoder, whose end count stays at 1.
  EXPECT_EQ(0, blit->EndEncoding().code_);
  EXPECT_EQ(1, mtl::As<mtl::BlitCommandEncoder>(blit->metal_id_)->endCount());
  cb->Commit();
  cb->WaitUntilCompleted();
  EXPECT_EQ(0, std::memcmp(big->content(), img.data, 8192)) << "rows are packed, 256 bytes each";
  cv::Mat out(32, 64, CV_8UC4);
  back->Download(out);
  EXPECT_EQ(0, cv::norm(out, img, cv::NORM_INF));

  // An encoder that was not created must refuse work without touching a null native handle. The
  // calls that return nothing can report it just through the log, while the others also return a
  // code, which is -11 for the texture copy and -30 for the buffer copy.
  vxc::MetalBlitCommandEncoder never;
  {
    metal_test::LogCapture log;
    never.SyncResource(tex);
    EXPECT_TRUE(log.ContainsError("vxc: MetalBlitCommandEncoder is not created.")) << log.Text();
  }
  {
    metal_test::LogCapture log;
    never.CopyFromTexture(tex, back);
    EXPECT_TRUE(log.ContainsError("vxc: MetalBlitCommandEncoder is not created.")) << log.Text();
  }
  EXPECT_EQ(-11, never.CopyTextureToBuffer(tex->metal_id_, 4, {0, 0, 1, 1}, big, 0).code_);
  EXPECT_EQ(-30, never.CopyFromBuffer(big, small, 0, 0, 4).code_);
  EXPECT_EQ("MetalBlitCommandEncoder is not created.", never.EndEncoding().message_);
}

// Copies a small region to an offset in a smaller texture and checks single pixels, so that a
// mix-up of x and y or of the two origins would show.
TEST(MetalBlitEncoderTest, RegionCopyBetweenTextures) {
  auto ctx = Ctx();
  auto src = ctx->NewTexture(8, 8, vxc::kR8Unorm, 3, -1);
  auto dst = ctx->NewTexture(4, 4, vxc::kR8Unorm, 3, -1);
  cv::Mat img(8, 8, CV_8U);
  // Each pixel holds y * 8 + x, so a value names the place it came from: 53 is x 5, y 6 and 62 is
  // x 6, y 7.
  for (int i = 0; i < 64; ++i) img.data[i] = static_cast<uint8_t>(i);
  src->Upload(img);
  auto cb = ctx->NewCommandBuffer();
  auto blit = ctx->NewBlitCommandEncoder(cb);
  metal_test::LogCapture log;
  // A region without rows is skipped in silence, which the empty log confirms.
  blit->CopyFromTextureROI(src, {0, 0, 3, 0}, dst, {0, 0});
  EXPECT_EQ("", log.Text());
  // Columns 2 to 4 would be needed, since 2 + 3 = 5, but the destination is 4 wide. The copy is
  // refused as a whole and not clipped.
  blit->CopyFromTextureROI(src, {0, 0, 3, 3}, dst, {2, 0});
  EXPECT_TRUE(log.Contains("origin.x + roi.width > dst_tx->GetWidth()"));
  blit->CopyFromTextureROI(src, {5, 6, 2, 2}, dst, {1, 1});
  blit->EndEncoding();
  cb->Commit();
  cb->WaitUntilCompleted();
  cv::Mat out(4, 4, CV_8U);
  dst->Download(out);
  EXPECT_EQ(53, out.at<uint8_t>(1, 1));
  EXPECT_EQ(62, out.at<uint8_t>(2, 2));
  // Had the refused copy been clipped, this pixel would hold the source value 1. Its left
  // neighbour would have received a 0 and shown nothing.
  EXPECT_EQ(0, out.at<uint8_t>(0, 3));
}

// A region or a destination origin that reaches past its texture along
// either axis alone is refused and copies nothing.
TEST(MetalBlitEncoderTest, RegionCopiesPastEitherSideAloneAreRefused) {
  auto ctx = Ctx();
  auto src = ctx->NewTexture(8, 6, vxc::kR8Unorm, 3, -1);
  cv::Mat img(6, 8, CV_8U);
  // Values start at 1, so any pixel that is copied by mistake is non-zero and gets counted.
  for (int i = 0; i < 48; ++i) img.data[i] = static_cast<uint8_t>(i + 1);
  src->Upload(img);
  // One side at a time goes too far: 6 + 3 = 9 over 8, 5 + 2 = 7 over 6, and 3 + 2 = 5 over 4 for
  // each destination axis. The message speaks of x and width even when the height is at fault. The
  // last row ends exactly on both borders and is copied.
  struct Case {
    cv::Rect roi;
    cv::Point origin;
    const char* refusal;  // null: copied
  } cases[] = {
      {{6, 0, 3, 2}, {0, 0}, "roi.x + roi.width > src_tx->GetWidth()"},
      {{0, 5, 2, 2}, {0, 0}, "roi.x + roi.width > src_tx->GetWidth()"},
      {{0, 0, 2, 2}, {0, 3}, "origin.x + roi.width > dst_tx->GetWidth()"},
      {{0, 0, 2, 2}, {3, 0}, "origin.x + roi.width > dst_tx->GetWidth()"},
      {{6, 4, 2, 2}, {2, 2}, nullptr},
  };
  for (const auto& c : cases) {
    // A new, zeroed destination for each case keeps one case from hiding what another wrote.
    auto dst = ctx->NewTexture(4, 4, vxc::kR8Unorm, 3, -1);
    cv::Mat zero(4, 4, CV_8U, cv::Scalar(0));
    dst->Upload(zero);
    auto cb = ctx->NewCommandBuffer();
    auto blit = ctx->NewBlitCommandEncoder(cb);
    metal_test::LogCapture log;
    blit->CopyFromTextureROI(src, c.roi, dst, c.origin);
    blit->EndEncoding();
    cb->Commit();
    cb->WaitUntilCompleted();
    cv::Mat out(4, 4, CV_8U);
    dst->Download(out);
    if (c.refusal != nullptr) {
      EXPECT_TRUE(log.Contains(c.refusal)) << c.roi << " " << c.origin << ": " << log.Text();
      EXPECT_EQ(0, cv::countNonZero(out)) << c.roi << " " << c.origin;
    } else {
      EXPECT_EQ("", log.Text());
      EXPECT_EQ(0, cv::norm(out(cv::Rect(2, 2, 2, 2)), img(c.roi), cv::NORM_INF));
    }
  }
}

// The whole-buffer download of a one-byte buffer moves its byte; without a
// destination nothing happens.
// One-byte pixels are a valid pixel size: an R8 region goes to packed rows.
TEST(MetalBlitEncoderTest, OneBytePixelsCopyToPackedRows) {
  auto ctx = Ctx();
  auto tex = ctx->NewTexture(8, 4, vxc::kR8Unorm, 3, -1);
  cv::Mat img(4, 8, CV_8UC1);
  cv::RNG rng(7);  // its own generator: the process-wide one feeds other tests
  rng.fill(img, cv::RNG::UNIFORM, 0, 256);
  ASSERT_EQ(0, tex->Upload(img).code_);
  // Exactly 5 x 3 x 1 = 15 bytes, so rows padded to a wider pitch would not fit in the buffer.
  auto buf = ctx->NewBuffer(15, true);
  buf->Memset(0);
  auto cb = ctx->NewCommandBuffer();
  auto blit = ctx->NewBlitCommandEncoder(cb);
  ASSERT_EQ(0, blit->CopyTextureToBuffer(tex->metal_id_, 1, {2, 1, 5, 3}, buf, 0).code_);
  blit->EndEncoding();
  cb->Commit();
  cb->WaitUntilCompleted();
  cv::Mat rows(3, 5, CV_8UC1);
  // The arguments are the destination, the byte count and the offset. A freshly allocated Mat is
  // continuous, so 15 packed bytes land as three rows of five.
  buf->Download(rows.data, 15, 0);
  EXPECT_EQ(0, cv::norm(rows, img(cv::Rect(2, 1, 5, 3)), cv::NORM_INF));
}

// A buffer of its own is emptied when released; a wrapped one is not. An
// empty range at the very end is no error; a ranged read into nothing does
// nothing.
TEST(MetalBufferTest, ReleaseAndEdgeRanges) {
  auto ctx = Ctx();
  auto own = ctx->NewBuffer(8, true);
  ASSERT_TRUE(own);
  auto* native = mtl::As<mtl::Buffer>(own->metal_id_);
  // Keeps the native buffer alive past its wrapper so that its state can be read. A count of 1
  // afterwards is this reference alone.
  native->Retain();
  own.reset();
  EXPECT_EQ(mtl::kPurgeableEmpty, native->purgeableState());
  EXPECT_EQ(1, native->RetainCount());
  native->Release();

  auto buf = ctx->NewBuffer(8, true);
  const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  buf->Upload(src);
  metal_test::LogCapture log;
  // The count comes before the offset: zero bytes at offset 8 of an 8-byte buffer. The sum equals
  // the size and does not pass it, so no range error may be logged.
  buf->Upload(src, 0, 8);
  uint8_t back[8] = {};
  buf->Download(back, 0, 8);
  EXPECT_FALSE(log.Contains("offset + count > Size()"));
  buf->Download(nullptr, 4, 0);
  buf->Download(back);
  EXPECT_EQ(0, std::memcmp(src, back, 8));
}

// One byte is the smallest length that still has to move. The second byte of out is a guard that
// shows whether more than the buffer's size was written.
TEST(MetalBufferTest, WholeDownloadsOfTheSmallestBuffer) {
  auto ctx = Ctx();
  auto buf = ctx->NewBuffer(1, true);
  ASSERT_TRUE(buf);
  buf->Memset(9);
  uint8_t out[2] = {7, 7};
  buf->Download(out);
  EXPECT_EQ(9, out[0]);
  EXPECT_EQ(7, out[1]);
  buf->Download(nullptr);
  const uint8_t one = 42;
  buf->Upload(&one);
  EXPECT_EQ(42, static_cast<const uint8_t*>(buf->content())[0]);
}

// Each range is checked as a whole before a byte moves. The source holds 100 + i, so a byte in the
// buffer tells which source byte it came from.
TEST(MetalBufferTest, CpuCopiesStayInsideTheBuffer) {
  auto ctx = Ctx();
  auto buf = ctx->NewBuffer(32, true);
  ASSERT_TRUE(buf);
  uint8_t src[40];
  for (int i = 0; i < 40; ++i) src[i] = static_cast<uint8_t>(100 + i);
  buf->Memset(1);
  // Sixteen bytes at offset 8 fill positions 8 to 23, so 7 and 24 are the neighbours that must
  // keep their 1.
  buf->Upload(src, 16, 8);
  const auto* bytes = static_cast<const uint8_t*>(buf->content());
  EXPECT_EQ(1, bytes[7]);
  EXPECT_EQ(100, bytes[8]);
  EXPECT_EQ(115, bytes[23]);
  EXPECT_EQ(1, bytes[24]);
  // Ranges past the end are refused whole, in both directions.
  buf->Upload(src, 16, 20);
  // The refused range, 16 bytes at 20, would end at 36 in a buffer of 32. A partial copy would
  // have put 104 here.
  EXPECT_EQ(1, bytes[24]);
  // In 32-bit arithmetic 1 + UINT32_MAX wraps to 0 and would pass a plain comparison with the
  // size. The range must still be refused.
  buf->Upload(src, 1, UINT32_MAX);
  uint8_t out[40];
  std::memset(out, 7, sizeof(out));
  // 40 bytes are more than the 32 in the buffer, so nothing is written, not even the part that
  // exists.
  buf->Download(out, 40, 0);
  EXPECT_EQ(7, out[0]);
  buf->Download(out, 4, 8);
  EXPECT_EQ(100, out[0]);
  buf->Upload(nullptr, 4, 0);
  // The whole-buffer forms move exactly the buffer's size.
  buf->Upload(src);
  std::memset(out, 7, sizeof(out));
  buf->Download(out);
  EXPECT_EQ(0, std::memcmp(out, src, 32));
  // The first byte after the buffer's 32 still has the filler value, so the whole-buffer download
  // stopped at the right place.
  EXPECT_EQ(7, out[32]);

  // A wrapper claiming more than the native buffer holds copies nothing past it.
  auto native = mtl::Ref<mtl::Buffer>::Adopt(
      mtl::As<mtl::Device>(ctx->GetDevice()->metal_id_)->newBuffer(8, mtl::kResourceStorageModeShared));
  {
    // The wrapper is told 64 bytes while the native buffer has 8. Whole-buffer calls go by the
    // claimed size and are refused, whereas an 8-byte range fits both sizes and is copied.
    auto wrapped = ctx->NewBuffer(mtl::Handle(native.get()), 64);
    ASSERT_TRUE(wrapped);
    wrapped->Upload(src);
    EXPECT_EQ(0, static_cast<uint8_t*>(native->contents())[0]);
    wrapped->Upload(src, 8, 0);
    EXPECT_EQ(100, static_cast<uint8_t*>(native->contents())[0]);
    wrapped->Memset(0);
    EXPECT_EQ(100, static_cast<uint8_t*>(native->contents())[0]) << "a fill of 64 bytes does not fit";
  }
  EXPECT_EQ(1, native->RetainCount()) << "the wrapper dropped only its own reference";
  // Purging is kept for buffers the wrapper allocated. Emptying this one would destroy data that
  // still belongs to the caller.
  EXPECT_EQ(mtl::kPurgeableNonVolatile, native->purgeableState());

  // Passing false gives a buffer with no address for the CPU, so content() is null and the copies
  // below have to stop before using it.
  auto priv = ctx->NewBuffer(16, false);
  EXPECT_EQ(nullptr, priv->content());
  // Refused, every form: no CPU address.
  priv->Upload(src, 4, 0);
  priv->Upload(src);
  priv->Memset(3);
  std::memset(out, 7, sizeof(out));
  priv->Download(out);
  priv->Download(out, 4, 0);
  EXPECT_EQ(7, out[0]);
  EXPECT_EQ(7, out[15]);
}

// An empty region returns before anything else: nothing is encoded, and an
// encoder never created does not complain of it either.
TEST(MetalBlitEncoderTest, EmptyRegionsEncodeNothingAndLogNothing) {
  auto ctx = Ctx();
  auto src = ctx->NewTexture(8, 8, vxc::kR8Unorm, 3, -1);
  auto dst = ctx->NewTexture(4, 4, vxc::kR8Unorm, 3, -1);
  auto cb = ctx->NewCommandBuffer();
  auto blit = ctx->NewBlitCommandEncoder(cb);
  vxc::MetalBlitCommandEncoder never;
  // One region has no height and the other no width, because either side alone makes a region
  // empty.
  const cv::Rect empties[] = {{0, 0, 3, 0}, {0, 0, 0, 3}};
  for (const cv::Rect& roi : empties) {
    metal_test::LogCapture log;
    blit->CopyFromTextureROI(src, roi, dst, {0, 0});
    // The check for an empty region comes before the check for a created encoder, so this call
    // logs nothing. The same encoder does complain about a real region at the end of the test.
    never.CopyFromTextureROI(src, roi, dst, {0, 0});
    EXPECT_EQ("", log.Text()) << roi;
  }
  EXPECT_EQ(0u, mtl::As<mtl::CommandBuffer>(cb->metal_id_)->commandCount());
  blit->CopyFromTextureROI(src, {1, 1, 2, 2}, dst, {0, 0});
  EXPECT_EQ(1u, mtl::As<mtl::CommandBuffer>(cb->metal_id_)->commandCount());
  metal_test::LogCapture log;
  never.CopyFromTextureROI(src, {1, 1, 2, 2}, dst, {0, 0});
  EXPECT_TRUE(log.Contains("vxc: CopyFromTextureROI: nullptr == metal_id_")) << log.Text();
}

// Creation keeps the command buffer's device and happens once; a copy with
// one side missing encodes nothing and a pixel size of 0 is refused (its
// rows would have no pitch).
TEST(MetalBlitEncoderTest, CreationOnceAndCopiesWithAMissingSide) {
  auto ctx = Ctx();
  auto cb = ctx->NewCommandBuffer();
  auto blit = ctx->NewBlitCommandEncoder(cb);
  ASSERT_TRUE(blit);
  EXPECT_EQ(blit->device_, cb->device_);
  EXPECT_EQ(blit->command_buffer_, cb);
  void* native = blit->metal_id_;
  // A second creation is refused and leaves the first native encoder in place. Replacing it would
  // lose the handle of an encoder that is still open.
  const vxc::aError again = blit->Create(cb);
  EXPECT_EQ(-30, again.code_);
  EXPECT_EQ("Duplicate create MetalBlitCommandEncoder.", again.message_);
  EXPECT_EQ("vxc", again.module_);
  EXPECT_EQ(native, blit->metal_id_);
  vxc::MetalBlitCommandEncoder orphan;
  const vxc::aError none = orphan.Create(nullptr);
  EXPECT_EQ(-30, none.code_);
  EXPECT_EQ("Create MetalBlitCommandEncoder failed.", none.message_);

  auto tex = ctx->NewTexture(4, 4, vxc::kRGBA8Unorm, 3, -1);
  auto buf = ctx->NewBuffer(64, true);
  // A copy without one of its buffers is reported with the text for an encoder that was not
  // created, even though this one was. Callers cannot tell the two cases apart from the message.
  const vxc::aError one_side = blit->CopyFromBuffer(buf, nullptr, 0, 0, 4);
  EXPECT_EQ(-30, one_side.code_);
  EXPECT_EQ("MetalBlitCommandEncoder is not created.", one_side.message_);
  EXPECT_EQ(-30, blit->CopyFromBuffer(nullptr, buf, 0, 0, 4).code_);
  blit->CopyFromTexture(tex, nullptr);
  blit->CopyFromTexture(nullptr, tex);
  EXPECT_EQ("offset < 0 || pixel_size <= 0",
            blit->CopyTextureToBuffer(tex->metal_id_, 0, {0, 0, 4, 4}, buf, 0).message_);
  EXPECT_EQ(0u, mtl::As<mtl::CommandBuffer>(cb->metal_id_)->commandCount());
  // A valid copy after the refused ones shows that the encoder still works, and that one buffer
  // may serve as both source and destination.
  EXPECT_EQ(0, blit->CopyFromBuffer(buf, buf, 0, 32, 16).code_);
  EXPECT_EQ(1u, mtl::As<mtl::CommandBuffer>(cb->metal_id_)->commandCount());
}

// A buffer of either kind keeps its device, is made once and reports the
// length it was given.
TEST(MetalBufferTest, CreationKeepsTheDeviceAndHappensOnce) {
  auto ctx = Ctx();
  auto own = ctx->NewBuffer(24, true);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->device_, ctx->GetDevice());
  EXPECT_EQ(24u, own->Size());
  void* native = own->metal_id_;
  // Asks for 48 bytes on a wrapper that already has 24. Handle and size must both stay as they
  // were.
  const vxc::aError again = own->Create(ctx->GetDevice(), 48, true);
  EXPECT_EQ(-30, again.code_);
  EXPECT_EQ("Duplicate create MetalBuffer.", again.message_);
  EXPECT_EQ(native, own->metal_id_);
  EXPECT_EQ(24u, own->Size());

  // Wraps the 24-byte native buffer with a length of 16. Size() reports the length given by the
  // caller and not the native one.
  auto wrapped = ctx->NewBuffer(native, 16);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->device_, ctx->GetDevice());
  EXPECT_EQ(16u, wrapped->Size());
  const vxc::aError twice = wrapped->Create(ctx->GetDevice(), native, 8);
  EXPECT_EQ(-30, twice.code_);
  EXPECT_EQ("Duplicate create MetalBuffer.", twice.message_);
  EXPECT_EQ(16u, wrapped->Size());
  // A one-byte range moves its byte, in both directions.
  own->Memset(0);
  const uint8_t seven = 7;
  // One byte at offset 5. The neighbours at 4 and 6 are checked for 0 below, which catches a copy
  // that starts one off or runs long.
  own->Upload(&seven, 1, 5);
  uint8_t got[2] = {0, 9};
  own->Download(got, 1, 5);
  EXPECT_EQ(7, got[0]);
  EXPECT_EQ(9, got[1]);
  EXPECT_EQ(0, static_cast<const uint8_t*>(own->content())[4]);
  EXPECT_EQ(0, static_cast<const uint8_t*>(own->content())[6]);
  own->Upload(nullptr);  // nothing to copy from: nothing happens
  EXPECT_EQ(7, static_cast<const uint8_t*>(own->content())[5]);
  // The first failure leaves the wrapper uncreated, so the second attempt is answered with a
  // failure of its own and not with the message for a duplicate.
  vxc::MetalBuffer empty;
  EXPECT_EQ("Create MetalBuffer failed.", empty.Create(ctx->GetDevice(), nullptr, 8).message_);
  EXPECT_EQ("Create MetalBuffer failed.", empty.Create(nullptr, 8, true).message_);
}

// ------------------------------------------------------------ textures

TEST(MetalTextureTest, SharingBiPlanarAndSinglePlaneBuffers) {
  // For two-plane buffers the plane formats follow from the buffer type and the format passed in
  // is ignored, as the first row shows. For single-plane buffers a given format wins, and kInvalid
  // means to derive one: a BGRA buffer is then viewed as RGBA8.
  auto ctx = Ctx();
  struct Case {
    corevideo::OSType type;
    vxc::MetalPixelFormat given;
    int planes;
    int fmt0, fmt1;
  } cases[] = {
      {cvf::k420BiPlanarVideo, vxc::kRGBA8Unorm, 2, mtl::kR8Unorm, mtl::kRG8Unorm},
      {cvf::k420BiPlanar10Video, vxc::kInvalid, 2, mtl::kR16Unorm, mtl::kRG16Unorm},
      {cvf::k32BGRA, vxc::kInvalid, 1, mtl::kRGBA8Unorm, 0},
      {cvf::k32BGRA, vxc::kBGRA8Unorm, 1, mtl::kBGRA8Unorm, 0},
      {cvf::kOneComponent32Float, vxc::kInvalid, 1, mtl::kR32Float, 0},
  };
  for (const Case& c : cases) {
    corevideo::PixelBuffer* buf = NewBuffer(1920, 1080, c.type);
    std::shared_ptr<vxc::MetalTexture> tex;
    ASSERT_EQ(0, ctx->GetMetalSharedTextures(buf, tex, 3, c.given).code_);
    EXPECT_EQ(c.planes, tex->PlaneCount());
    EXPECT_EQ(1920, tex->width_);
    EXPECT_EQ(1080, tex->height_);
    auto* p0 = mtl::As<mtl::Texture>(tex->GetSharedTextureId(0));
    ASSERT_NE(nullptr, p0);
    EXPECT_EQ(c.fmt0, p0->pixelFormat());
    EXPECT_EQ(3, p0->usage());
    if (c.planes == 2) {
      auto* p1 = mtl::As<mtl::Texture>(tex->GetSharedTextureId(1));
      EXPECT_EQ(c.fmt1, p1->pixelFormat());
      // Chroma of a 4:2:0 buffer has half the size each way: 1920 / 2 by 1080 / 2.
      EXPECT_EQ(960, p1->width());
      EXPECT_EQ(540, p1->height());
    }
    // An index of PlaneCount() or of -1 gives null and does not read outside the set of planes.
    EXPECT_EQ(nullptr, tex->GetSharedTextureId(c.planes));
    EXPECT_EQ(nullptr, tex->GetSharedTextureId(-1));
    // A view keeps its textures per plane and leaves metal_id_ null. Code that reads metal_id_
    // directly will find nothing on such a texture.
    EXPECT_EQ(nullptr, tex->metal_id_);
    EXPECT_EQ(ctx->GetDevice(), tex->device_) << "a view keeps its device like every other object";
    buf->Release();
  }
  // Only read, write or both reach the cache as a usage attribute; any other
  // usage leaves the view at the device's default usage.
  const struct {
    vxc::MetalTextureUsage usage;
    int expected;
  } usages[] = {{1, 1}, {2, 2}, {3, 3}, {7, mtl::kTextureUsageShaderRead}, {0, mtl::kTextureUsageShaderRead}};
  for (const auto& u : usages) {
    corevideo::PixelBuffer* buf = NewBuffer(4, 4, cvf::kOneComponent8);
    std::shared_ptr<vxc::MetalTexture> tex;
    ASSERT_EQ(0, ctx->GetMetalSharedTextures(buf, tex, u.usage, vxc::kInvalid).code_);
    EXPECT_EQ(u.expected, mtl::As<mtl::Texture>(tex->GetSharedTextureId(0))->usage()) << u.usage;
    buf->Release();
  }
}

// Follows one texture object through failure and reuse. A failed mapping must not be remembered as
// done, and a repeated request for the same buffer must not map it again.
TEST(MetalTextureTest, SharingFailuresAndReuse) {
  auto ctx = Ctx();
  metal_test::LogCapture log;
  corevideo::PixelBuffer* packed = NewBuffer(8, 4, cvf::k422YpCbCr8);
  std::shared_ptr<vxc::MetalTexture> tex;
  // No format is derived for this packed 4:2:2 type, so the call fails until the caller names one.
  // The same texture object accepts the retry.
  vxc::aError err = ctx->GetMetalSharedTextures(packed, tex, 1, vxc::kInvalid);
  EXPECT_EQ(-30, err.code_);
  EXPECT_EQ("MetalPixelFormat::kInvalid == metal_format", err.message_);
  EXPECT_TRUE(log.Contains("vxc: CreateSharedTexture: MetalPixelFormat::kInvalid == metal_format"));
  EXPECT_EQ(0, ctx->GetMetalSharedTextures(packed, tex, 1, vxc::kRG8Unorm).code_) << "a given format is used";

  corevideo::PixelBuffer* nv12 = NewBuffer(8, 4, cvf::k420BiPlanarVideo);
  ASSERT_EQ(0, ctx->GetMetalSharedTextures(nv12, tex, 1, vxc::kInvalid).code_);
  void* plane0 = tex->GetSharedTextureId(0);
  ASSERT_EQ(0, ctx->GetMetalSharedTextures(nv12, tex, 1, vxc::kInvalid).code_);
  EXPECT_EQ(plane0, tex->GetSharedTextureId(0)) << "the same buffer is not viewed again";

  // Makes the next texture creation fail, once. The call that follows it uses the fault up, so the
  // retry on the same buffer runs normally.
  corevideo::faults().fail_texture_create = 1;
  corevideo::PixelBuffer* other = NewBuffer(8, 4, cvf::k420BiPlanarVideo);
  EXPECT_EQ("status != kCVReturnSuccess", ctx->GetMetalSharedTextures(other, tex, 1, vxc::kInvalid).message_);
  // A buffer that failed to map is mapped again on the next call, not taken
  // as the buffer already viewed.
  ASSERT_EQ(0, ctx->GetMetalSharedTextures(other, tex, 1, vxc::kInvalid).code_);
  EXPECT_NE(nullptr, tex->GetSharedTextureId(0));
  EXPECT_NE(nullptr, tex->GetSharedTextureId(1));
  // This fault differs from the one above: creation yields no texture, and the null has to be
  // caught by its own check.
  corevideo::faults().null_texture = 1;
  vxc::MetalTexture fresh;
  EXPECT_EQ("yTextureRef == nullptr", fresh.CreateSharedTexture(ctx->GetDevice(), other, 1, vxc::kInvalid).message_);
  ASSERT_EQ(0, fresh.CreateSharedTexture(ctx->GetDevice(), other, 1, vxc::kInvalid).code_);
  EXPECT_NE(nullptr, fresh.GetSharedTextureId(1));
  corevideo::PixelBuffer* bgra = NewBuffer(8, 4, cvf::k32BGRA);
  // The single-plane path has its own checks, so both faults are tried on it as well. Pointers are
  // used because an atomic cannot be copied into the list.
  for (std::atomic<int>* fault : {&corevideo::faults().fail_texture_create, &corevideo::faults().null_texture}) {
    vxc::MetalTexture single;
    *fault = 1;
    EXPECT_EQ(-30, single.CreateSharedTexture(ctx->GetDevice(), bgra, 1, vxc::kInvalid).code_);
    ASSERT_EQ(0, single.CreateSharedTexture(ctx->GetDevice(), bgra, 1, vxc::kInvalid).code_);
    EXPECT_NE(nullptr, single.GetSharedTextureId(0));
  }
  bgra->Release();
  corevideo::faults().fail_cache_create = 1;
  vxc::MetalTexture no_cache;
  err = no_cache.CreateSharedTexture(ctx->GetDevice(), other, 1, vxc::kInvalid);
  // Position 0 means that the message starts with this text. The status code that follows it is
  // left unchecked.
  EXPECT_EQ(0u, err.message_.find("CVMetalTextureCacheCreate error: "));
  corevideo::faults().Reset();

  // A texture that already owns a native texture cannot also become a view of a pixel buffer.
  auto plain = ctx->NewTexture(8, 4, vxc::kR8Unorm, 1, -1);
  EXPECT_EQ("nullptr != metal_id_", plain->CreateSharedTexture(ctx->GetDevice(), nv12, 1, vxc::kInvalid).message_);
  packed->Release();
  nv12->Release();
  other->Release();
}

// Runs the copy kernel into a view and reads the result from the pixel buffer's own memory, with
// no download in between.
TEST(MetalTextureTest, SharedTextureWritesReachThePixelBuffer) {
  auto ctx = Ctx();
  corevideo::PixelBuffer* buf = NewBuffer(5, 3, cvf::k32BGRA);
  std::shared_ptr<vxc::MetalTexture> tex;
  ASSERT_EQ(0, ctx->GetMetalSharedTextures(buf, tex, 3, vxc::kInvalid).code_);
  auto src = ctx->NewTexture(5, 3, vxc::kRGBA8Unorm, 3, -1);
  cv::Mat img(3, 5, CV_8UC4, cv::Scalar(10, 20, 30, 40));
  src->Upload(img);
  auto cb = ctx->NewCommandBuffer();
  auto enc = ctx->NewComputeCommandEncoder(cb);
  enc->SetComputePipelineSate(CopyPipeline());
  enc->SetTexture(src, 0, false);
  enc->SetTexture(tex, 1, true);
  enc->Dispatch(5, 3);
  enc->EndEncoding();
  cb->Commit();
  cb->WaitUntilCompleted();
  // Kernel component order is memory order for a 'BGRA' buffer viewed as RGBA8.
  const auto* row = static_cast<const uint8_t*>(buf->BaseAddress()) + 2 * buf->BytesPerRow();
  // Row 2, pixel 4 is the last pixel of the 5 by 3 image and starts at byte 4 * 4 = 16, so 16
  // holds the first component and 19 the fourth. The row start uses the buffer's pitch, which may
  // be wider than 20 bytes.
  EXPECT_EQ(10, row[16]);
  EXPECT_EQ(40, row[19]);
  buf->Release();
}

// Transfers between a texture and a matrix need equal element sizes and a region that lies wholly
// inside. The matrix is not resized to suit.
TEST(MetalTextureTest, MatTransfersCheckSizes) {
  auto ctx = Ctx();
  auto tex = ctx->NewTexture(16, 8, vxc::kRGBA8Unorm, 3, -1);
  cv::Mat four(8, 16, CV_8UC4, cv::Scalar(1, 2, 3, 4));
  EXPECT_EQ(0, tex->Upload(four).code_);
  cv::Mat three(8, 16, CV_8UC3);
  EXPECT_EQ("mat.elemSize() != format_size_", tex->Upload(three).message_);
  cv::Mat patch(2, 3, CV_8UC4, cv::Scalar(9, 9, 9, 9));
  // A patch 3 wide and 2 high at (13, 6) ends exactly at 16 by 8. One column further gives 17 and
  // is refused.
  EXPECT_EQ(0, tex->UploadToROI(patch, 13, 6).code_);
  vxc::aError err = tex->UploadToROI(patch, 14, 6);
  EXPECT_EQ(-10, err.code_);
  EXPECT_EQ("x < 0 || y < 0 || x + mat.cols > width_ || y + mat.rows > height_", err.message_);
  // Offsets whose sum with the size would wrap a 32-bit int are still outside.
  for (const cv::Point& at : {cv::Point(INT_MAX - 1, 0), cv::Point(0, INT_MAX), cv::Point(-1, 0)}) {
    EXPECT_EQ(-10, tex->UploadToROI(patch, at.x, at.y).code_) << at;
    EXPECT_EQ(-10, tex->DownloadFromROI(patch, at.x, at.y).code_) << at;
  }
  // Download does not allocate: an empty matrix is a size mismatch and stays empty. DownloadNV12
  // in the pixel buffer pack does allocate.
  cv::Mat empty;
  err = tex->Download(empty);
  EXPECT_EQ(-30, err.code_);
  EXPECT_EQ("Download failed: CVMat size not match.", err.message_);
  EXPECT_TRUE(empty.empty());
  cv::Mat corner(2, 3, CV_8UC4);
  ASSERT_EQ(0, tex->DownloadFromROI(corner, 13, 6).code_);
  EXPECT_EQ(0, cv::norm(corner, patch, cv::NORM_INF));
  // A matrix that is a column range of a wider image keeps its own pitch.
  cv::Mat wide(8, 20, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  wide.colRange(4, 20).setTo(cv::Scalar(5, 6, 7, 8));
  // The column range has rows of 64 bytes, but they lie 20 x 4 = 80 bytes apart. Ignoring that
  // pitch would bring the zeros of the first four columns into the texture.
  ASSERT_EQ(0, tex->Upload(wide.colRange(4, 20)).code_);
  cv::Mat out(8, 16, CV_8UC4);
  tex->Download(out);
  EXPECT_EQ(0, cv::norm(out, cv::Mat(8, 16, CV_8UC4, cv::Scalar(5, 6, 7, 8)), cv::NORM_INF));
}

// Compares textures laid over a caller's pixel buffer with textures that make a pixel buffer
// themselves, and checks what each accepts for transfers.
TEST(MetalTextureTest, WrappedAndInnerPixelBufferTextures) {
  auto ctx = Ctx();
  auto dev = ctx->GetDevice();
  corevideo::PixelBuffer* bgra = NewBuffer(6, 4, cvf::k32BGRA);
  vxc::MetalTexture as_float;
  // Only the bytes per pixel have to agree: R32Float has 4, as BGRA does. RGBA16Float has 8 and is
  // refused with -10, and a two-plane buffer is refused with -3 whatever the format.
  EXPECT_EQ(0, as_float.CreatePixelBufferTexture(dev, bgra, vxc::kR32Float).code_);
  vxc::MetalTexture as_half4;
  EXPECT_EQ(-10, as_half4.CreatePixelBufferTexture(dev, bgra, vxc::kRGBA16Float).code_);
  corevideo::PixelBuffer* nv12 = NewBuffer(6, 4, cvf::k420BiPlanarFull);
  vxc::MetalTexture planar;
  EXPECT_EQ(-3, planar.CreatePixelBufferTexture(dev, nv12, vxc::kR8Unorm).code_);
  metal_test::LogCapture log;
  vxc::aError again = as_float.CreatePixelBufferTexture(dev, bgra, vxc::kR32Float);
  EXPECT_EQ(-30, again.code_);
  // This error has a code but no text; the reason is found in the log alone.
  EXPECT_EQ("", again.message_);
  EXPECT_TRUE(log.Contains("The texture is already created."));

  // A wrapped texture moves pixels to and from same-sized buffers.
  auto wrapped = ctx->NewTexture(bgra, vxc::kRGBA8Unorm);
  ASSERT_TRUE(wrapped);
  corevideo::PixelBuffer* other = NewBuffer(6, 4, cvf::k32BGRA);
  std::memset(other->BaseAddress(), 77, other->DataSize());
  EXPECT_EQ(0, wrapped->Upload(other).code_);
  // Byte 23 of row 3 is the last byte of the last pixel, since 6 x 4 = 24 bytes make a row.
  // Reading the wrapped buffer directly shows that the upload landed in the caller's memory.
  EXPECT_EQ(77, static_cast<uint8_t*>(bgra->BaseAddress())[3 * bgra->BytesPerRow() + 23]);
  corevideo::PixelBuffer* small = NewBuffer(5, 4, cvf::k32BGRA);
  EXPECT_EQ("Upload failed: CVPixelBuffer size not match.", wrapped->Upload(small).message_);
  // Fails one lock. The upload below uses the fault up, so the download after it can lock again.
  corevideo::faults().fail_lock = 1;
  EXPECT_EQ("Upload failed: Could not lock CVPixelBuffer base address.", wrapped->Upload(other).message_);
  // Written straight into the buffer behind the texture, and expected to come out through the
  // texture's download.
  std::memset(bgra->BaseAddress(), 33, bgra->DataSize());
  EXPECT_EQ(0, wrapped->Download(other).code_);
  EXPECT_EQ(33, static_cast<uint8_t*>(other->BaseAddress())[3 * other->BytesPerRow() + 23]);
  EXPECT_EQ("Download failed: CVPixelBuffer size not match.", wrapped->Download(small).message_);
  corevideo::PixelBuffer* gray = NewBuffer(6, 4, cvf::kOneComponent8);
  EXPECT_EQ("Download failed: CVPixelBuffer format not match.", wrapped->Download(gray).message_);
  std::shared_ptr<vxc::MetalTexture> view;
  ASSERT_EQ(0, ctx->GetMetalSharedTextures(other, view, 3, vxc::kInvalid).code_);
  EXPECT_EQ("!metal_id_", view->Download(bgra).message_) << "a shared texture has no texture of its own";
  gray->Release();

  auto inner = ctx->NewPixelbufTexture(7, 5, vxc::kRGBA8Unorm);
  ASSERT_TRUE(inner);
  ASSERT_TRUE(inner->pixel_buffer_pack_);
  cv::Mat img(5, 7, CV_8UC4, cv::Scalar(1, 2, 3, 4));
  EXPECT_EQ(0, inner->Upload(img).code_);
  EXPECT_EQ(1, static_cast<uint8_t*>(inner->pixel_buffer_pack_->cv_px_buf_->BaseAddress())[0]);
  // Reads the last pixel of the 7 by 5 texture, where the first component 1 becomes 1 / 255. The
  // bytes uploaded are visible in the pixel buffer and in the texture alike, so the two share
  // memory.
  EXPECT_NEAR(1.f / 255.f, mtl::As<mtl::Texture>(inner->metal_id_)->Read(6, 4).x, 1e-6) << "zero copy";
  vxc::MetalTexture no_type;
  // R16Unorm is a valid texture format but has no Core Video type in the mapping, so no pixel
  // buffer can be made for it.
  EXPECT_EQ(-30, no_type.CreateInnerPixelbufferTexture(dev, 4, 4, vxc::kR16Unorm).code_);
  EXPECT_EQ("nullptr != metal_id_", inner->CreateInnerPixelbufferTexture(dev, 4, 4, vxc::kR8Unorm).message_);
  for (auto* b : {bgra, nv12, other, small}) b->Release();
}

// Every bi-planar type of both lists gives two planes at the sizes of the
// buffer's own planes, whatever format is asked for; single-plane shares
// record the bytes per pixel of the format they use.
TEST(MetalTextureTest, EveryBiPlanarTypeSharesTwoPlanes) {
  auto ctx = Ctx();
  const corevideo::OSType eight[] = {cvf::k420BiPlanarVideo,    cvf::k420BiPlanarFull,
                                     cvf::k420BiPlanarVideoAlt, cvf::k420BiPlanarFullAlt,
                                     cvf::k420BiPlanarVideoAlt2, cvf::k420BiPlanarFullAlt2};
  const corevideo::OSType ten[] = {cvf::k420BiPlanar10Video, cvf::k422BiPlanar10Video, cvf::k420BiPlanar10Full,
                                   cvf::k422BiPlanar10Full};
  // Asks for kRGBA32Float on purpose, a format that fits neither plane, to show that the request
  // has no influence. The expected size of plane 1 comes from the buffer: with 64 by 32 pixels,
  // 4:2:0 has 16 chroma rows and 4:2:2 has 32. An ASSERT failing in here leaves the lambda but not
  // the test.
  auto check = [&](corevideo::OSType type, int fmt0, int fmt1) {
    corevideo::PixelBuffer* buf = NewBuffer(64, 32, type);
    ASSERT_NE(nullptr, buf);
    std::shared_ptr<vxc::MetalTexture> tex;
    ASSERT_EQ(0, ctx->GetMetalSharedTextures(buf, tex, 1, vxc::kRGBA32Float).code_) << type;
    ASSERT_EQ(2, tex->PlaneCount()) << type;
    EXPECT_EQ(64, tex->width_);
    EXPECT_EQ(32, tex->height_);
    auto* p0 = mtl::As<mtl::Texture>(tex->GetSharedTextureId(0));
    auto* p1 = mtl::As<mtl::Texture>(tex->GetSharedTextureId(1));
    EXPECT_EQ(fmt0, p0->pixelFormat()) << type;
    EXPECT_EQ(fmt1, p1->pixelFormat()) << type;
    EXPECT_EQ(static_cast<int>(buf->WidthOfPlane(1)), p1->width()) << type;
    EXPECT_EQ(static_cast<int>(buf->HeightOfPlane(1)), p1->height()) << type;
    buf->Release();
  };
  for (corevideo::OSType t : eight) check(t, mtl::kR8Unorm, mtl::kRG8Unorm);
  for (corevideo::OSType t : ten) check(t, mtl::kR16Unorm, mtl::kRG16Unorm);

  const struct {
    corevideo::OSType type;
    vxc::MetalPixelFormat given;
    int bytes;
  } single[] = {{cvf::k32BGRA, vxc::kInvalid, 4},
                {cvf::kTwoComponent32Float, vxc::kInvalid, 8},
                {cvf::kOneComponent8, vxc::kInvalid, 1},
                {cvf::k32BGRA, vxc::kR32Float, 4}};
  for (const auto& s : single) {
    corevideo::PixelBuffer* buf = NewBuffer(8, 4, s.type);
    std::shared_ptr<vxc::MetalTexture> tex;
    ASSERT_EQ(0, ctx->GetMetalSharedTextures(buf, tex, 1, s.given).code_) << s.type;
    // Matrix transfers compare elemSize() with this number, so it has to follow the format in use:
    // 4 for BGRA and 8 for two 32-bit floats.
    EXPECT_EQ(s.bytes, tex->format_size_) << s.type << " " << s.given;
    buf->Release();
  }
}

// Textures with memory of their own are emptied and released when they go;
// a texture that views a caller's buffer is not emptied, and gives the buffer
// back.
TEST(MetalTextureTest, ReleaseOfOwnAndViewedTextures) {
  auto ctx = Ctx();
  auto dev = ctx->GetDevice();
  // Takes the texture by value and expects the only reference, so callers pass a temporary or move
  // theirs in; otherwise the reset would destroy nothing. The extra native reference keeps the
  // object readable afterwards, and it is emptied just when its memory belonged to the wrapper.
  auto released_empty = [](std::shared_ptr<vxc::MetalTexture> tex, bool emptied) {
    auto* native = mtl::As<mtl::Texture>(tex->metal_id_);
    ASSERT_NE(nullptr, native);
    native->Retain();
    const int refs = native->RetainCount();
    tex.reset();
    EXPECT_EQ(emptied, native->purgeableState() == mtl::kPurgeableEmpty);
    EXPECT_LT(native->RetainCount(), refs);
    native->Release();
  };
  released_empty(ctx->NewTexture(4, 4, vxc::kR8Unorm, 3, -1), true);

  auto inner = ctx->NewPixelbufTexture(6, 5, vxc::kRGBA8Unorm);
  ASSERT_TRUE(inner);
  EXPECT_EQ(dev, inner->device_);
  EXPECT_EQ(6, inner->width_);
  EXPECT_EQ(5, inner->height_);
  EXPECT_EQ(vxc::kRGBA8Unorm, inner->pixel_format_);
  EXPECT_EQ(4, inner->format_size_);
  EXPECT_EQ(mtl::kTextureUsageShaderRead, mtl::As<mtl::Texture>(inner->metal_id_)->usage())
      << "made without usage attributes";
  EXPECT_EQ(1, mtl::As<mtl::Texture>(inner->metal_id_)->RetainCount())
      << "the cache's texture object gives its reference back once the wrapper holds its own";
  released_empty(std::move(inner), true);

  corevideo::PixelBuffer* bgra = NewBuffer(6, 4, cvf::k32BGRA);
  // Taken before wrapping, so the comparison at the end shows that the wrapper returned each
  // reference it took on the caller's buffer.
  const int buffer_refs = bgra->RetainCount();
  auto wrapped = ctx->NewTexture(bgra, vxc::kRGBA8Unorm);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(dev, wrapped->device_);
  released_empty(std::move(wrapped), false);
  EXPECT_EQ(buffer_refs, bgra->RetainCount()) << "the plane set gave the buffer back";

  // A texture object that shared a buffer and then makes its own keeps one cache.
  auto tex = std::make_shared<vxc::MetalTexture>();
  // Sharing leaves metal_id_ null, so the object may still make a texture of its own afterwards.
  // Doing so swaps the texture cache, and the old one has to be released or it would leak. The
  // extra reference on it makes that release visible as a count one lower.
  ASSERT_EQ(0, tex->CreateSharedTexture(dev, bgra, 1, vxc::kInvalid).code_);
  corevideo::TextureCache* first = tex->texture_cache_;
  first->Retain();
  const int cache_refs = first->RetainCount();
  ASSERT_EQ(0, tex->CreateInnerPixelbufferTexture(dev, 4, 4, vxc::kR8Unorm).code_);
  EXPECT_NE(first, tex->texture_cache_);
  EXPECT_EQ(cache_refs - 1, first->RetainCount());
  first->Release();
  tex.reset();
  EXPECT_EQ(buffer_refs, bgra->RetainCount());
  bgra->Release();
}

TEST(MetalTextureTest, TransfersCheckEachSideAndLockForWriting) {
  auto ctx = Ctx();
  auto tex = ctx->NewTexture(16, 8, vxc::kRGBA8Unorm, 3, -1);
  // Each size is off by one in one direction, so a check that looked at just one side, or just for
  // matrices that are too large, would let some of them through.
  for (const cv::Size& size : {cv::Size(17, 8), cv::Size(16, 9), cv::Size(15, 8), cv::Size(16, 7)}) {
    cv::Mat m(size, CV_8UC4, cv::Scalar(0));
    vxc::aError err = tex->Upload(m);
    EXPECT_EQ(-30, err.code_) << size;
    EXPECT_EQ("mat.cols != width_ || mat.rows != height_", err.message_) << size;
    EXPECT_EQ("Download failed: CVMat size not match.", tex->Download(m).message_) << size;
  }

  corevideo::PixelBuffer* bgra = NewBuffer(6, 4, cvf::k32BGRA);
  corevideo::PixelBuffer* other = NewBuffer(6, 4, cvf::k32BGRA);
  auto wrapped = ctx->NewTexture(bgra, vxc::kRGBA8Unorm);
  ASSERT_TRUE(wrapped);
  for (bool upload : {true, false}) {
    // LockCalls() counts locks so far and LockCount() those still held. A transfer should add one
    // to the first and leave the second at 0. Core Video expects an unlock to carry the same flags
    // as its lock, so both are checked; 0 means access for reading and writing.
    const int locks = other->LockCalls();
    ASSERT_EQ(0, (upload ? wrapped->Upload(other) : wrapped->Download(other)).code_) << upload;
    EXPECT_EQ(locks + 1, other->LockCalls()) << upload;
    EXPECT_EQ(0u, other->LastLockFlags()) << upload;
    EXPECT_EQ(0u, other->LastUnlockFlags()) << upload;
    EXPECT_EQ(0, other->LockCount()) << upload;
  }
  wrapped.reset();
  bgra->Release();
  other->Release();
}

// The format table: every value with its bytes per pixel and the Core Video
// type of the pixel buffer made for it; values outside it map to nothing.
TEST(MetalTextureTest, EveryFormatOfTheTableAndNoOther) {
  struct Row {
    int value, bytes;
    uint32_t type;
  };
  const uint32_t L008 = cvf::kOneComponent8, L00h = cvf::kOneComponent16Half, L00f = cvf::kOneComponent32Float,
                 C08 = cvf::kTwoComponent8, C0h = cvf::kTwoComponent16Half, C0f = cvf::kTwoComponent32Float,
                 BGRA = cvf::k32BGRA, RGhA = cvf::k64RGBAHalf, RGfA = cvf::k128RGBAFloat;
  // Each row gives the value, its bytes per pixel and its pixel buffer type. A type of 0 beside a
  // size, as for 103 with 8 bytes, means that the format works for textures but no pixel buffer
  // can be made for it.
  const Row rows[] = {
      {1, 1, 0},     {10, 1, L008},  {12, 1, L008},  {13, 1, L008},  {14, 1, L008},  {20, 2, 0},
      {22, 2, 0},    {23, 2, 0},     {24, 2, 0},     {25, 2, L00h},  {30, 2, C08},   {32, 2, C08},
      {33, 2, C08},  {34, 2, C08},   {53, 4, 0},     {54, 4, 0},     {55, 4, L00f},  {60, 4, 0},
      {62, 4, 0},    {63, 4, 0},     {64, 4, 0},     {65, 4, C0h},   {70, 4, BGRA},  {71, 4, 0},
      {72, 4, BGRA}, {73, 4, BGRA},  {74, 4, BGRA},  {80, 4, BGRA},  {81, 4, BGRA},  {90, 4, 0},
      {91, 4, 0},    {92, 4, 0},     {93, 4, 0},     {103, 8, 0},    {104, 8, 0},    {105, 8, C0f},
      {110, 8, 0},   {112, 8, 0},    {113, 8, 0},    {114, 8, 0},    {115, 8, RGhA}, {123, 16, 0},
      {124, 16, 0},  {125, 16, RGfA},
  };
  std::vector<bool> listed(200, false);
  for (const Row& r : rows) {
    const auto f = static_cast<vxc::MetalPixelFormat>(r.value);
    listed[r.value] = true;
    EXPECT_EQ(r.value, vxc::GetMTLFormat(f));
    EXPECT_EQ(r.bytes, vxc::GetMetalFormatSize(f)) << r.value;
    EXPECT_EQ(r.type, vxc::CvtMetalPixelFormat(f)) << r.value;
  }
  metal_test::LogCapture log;
  // Sweeps the values from -1 to 199 that the table does not list and expects 0 from all three
  // functions. The test for v >= 0 has to come first, since -1 would index outside the vector.
  for (int v = -1; v < 200; ++v) {
    if (v >= 0 && listed[v]) continue;
    const auto f = static_cast<vxc::MetalPixelFormat>(v);
    EXPECT_EQ(0, vxc::GetMTLFormat(f)) << v;
    EXPECT_EQ(0, vxc::GetMetalFormatSize(f)) << v;
    EXPECT_EQ(0u, vxc::CvtMetalPixelFormat(f)) << v;
  }
  EXPECT_TRUE(log.Contains("Convert MetalPixelFormat err: case 0 NOT implemented"));
  EXPECT_TRUE(log.Contains("Convert MetalPixelFormat err: case 11 NOT implemented"));

  // Usage: 0 to 7, 16 to 20, 22 and 23 pass; every other value is unknown.
  for (int u = -2; u < 40; ++u) {
    const bool accepted = (u >= 0 && u <= 7) || (u >= 16 && u <= 20) || u == 22 || u == 23;
    // An accepted usage passes through unchanged and the others become 0: 20 stays 20, while 21
    // gives 0 and a log entry.
    EXPECT_EQ(accepted ? u : 0, vxc::GetMTLUsage(u)) << u;
  }
  EXPECT_TRUE(log.Contains("Convert MetalTextureUsage err: case 21 NOT implemented"));
  // Values outside 0 to 2, below as well as above, fall back to shared storage. The cache modes
  // that follow fall back to the default cache in the same way.
  const int storage[][2] = {{0, mtl::kStorageModeShared}, {1, mtl::kStorageModeManaged},
                            {2, mtl::kStorageModePrivate}, {3, mtl::kStorageModeShared},
                            {-1, mtl::kStorageModeShared}};
  for (const auto& s : storage) EXPECT_EQ(s[1], vxc::GetStorageMode(s[0])) << s[0];
  const int cache[][2] = {{0, mtl::kCPUCacheModeDefaultCache}, {1, mtl::kCPUCacheModeWriteCombined},
                          {2, mtl::kCPUCacheModeDefaultCache}, {-1, mtl::kCPUCacheModeDefaultCache}};
  for (const auto& c : cache) EXPECT_EQ(c[1], vxc::GetCPUCacheMode(c[0])) << c[0];
}

// The storage and CPU cache modes reach the native texture only when they are
// given (-1 leaves the device's default), and the usage is remembered as given.
TEST(MetalTextureTest, PlainTextureTakesStorageCacheModeAndUsage) {
  auto dev = Ctx()->GetDevice();
  const struct {
    int storage, cache, usage;
    vxc::MetalPixelFormat format;
    int native_storage, native_cache;
  } cases[] = {
      {-1, -1, 1, vxc::kR8Unorm, mtl::kStorageModeShared, mtl::kCPUCacheModeDefaultCache},
      {1, -1, 3, vxc::kRGBA8Unorm, mtl::kStorageModeManaged, mtl::kCPUCacheModeDefaultCache},
      {2, 1, 2, vxc::kR32Float, mtl::kStorageModePrivate, mtl::kCPUCacheModeWriteCombined},
      {0, 0, 7, vxc::kRG8Unorm, mtl::kStorageModeShared, mtl::kCPUCacheModeDefaultCache},
      {1, 1, 0, vxc::kRGBA32Float, mtl::kStorageModeManaged, mtl::kCPUCacheModeWriteCombined},
  };
  for (const auto& c : cases) {
    vxc::MetalTexture tex;
    // Create takes usage, then storage, then cache, while the table lists storage and cache first.
    // Since all three are plain numbers, the compiler may not notice an exchange.
    ASSERT_EQ(0, tex.Create(dev, 3, 2, c.format, c.usage, c.storage, c.cache).code_);
    auto* native = mtl::As<mtl::Texture>(tex.metal_id_);
    EXPECT_EQ(c.native_storage, native->storageMode()) << c.storage;
    EXPECT_EQ(c.native_cache, native->cpuCacheMode()) << c.cache;
    EXPECT_EQ(c.usage, native->usage());
    EXPECT_EQ(c.usage, tex.usage_);
    EXPECT_EQ(c.format, tex.pixel_format_);
  }
}

// Spot checks of single mappings, followed by a comparison of the wrapper's sizes with those the
// device side reports.
TEST(MetalTextureTest, MappingTables) {
  EXPECT_EQ(7, vxc::GetMTLUsage(7));
  EXPECT_EQ(0, vxc::GetMTLUsage(21));
  EXPECT_EQ(23, vxc::GetMTLUsage(23));
  EXPECT_EQ(0, vxc::GetMTLUsage(-1));
  EXPECT_EQ(mtl::kStorageModeShared, vxc::GetStorageMode(3));
  EXPECT_EQ(mtl::kStorageModePrivate, vxc::GetStorageMode(2));
  EXPECT_EQ(0, vxc::GetMTLFormat(vxc::kInvalid));
  EXPECT_EQ(0, vxc::GetMTLFormat(static_cast<vxc::MetalPixelFormat>(11)));
  EXPECT_EQ(16, vxc::GetMetalFormatSize(vxc::kRGBA32Float));
  EXPECT_EQ(cvf::k32BGRA, vxc::CvtMetalPixelFormat(vxc::kRGBA8Snorm));
  EXPECT_EQ(0u, vxc::CvtMetalPixelFormat(vxc::kR16Unorm));
  // Every format the device can hold has the size the tables give it.
  for (int f = 1; f < 130; ++f) {
    const int size = vxc::GetMetalFormatSize(static_cast<vxc::MetalPixelFormat>(f));
    // Skips formats that one of the two sides does not know and reports as 0. Where both give a
    // size, the sizes must agree, because uploads work out their byte counts from it.
    if (size != 0 && mtl::PixelFormatSize(f) != 0) {
      EXPECT_EQ(size, mtl::PixelFormatSize(f)) << f;
    }
  }
}

// ------------------------------------------------------------ pixel buffer pack

TEST(CVPixelBufferPackTest, CreateFailureAndMatTransfers) {
  // A pack whose buffer could not be made stays usable as an object: uploads return -11, and
  // copying from null is a no-op that returns 0.
  metal_test::LogCapture log;
  CVPixelBufferPack empty(4, 4, 0, false);
  EXPECT_TRUE(log.Contains("vxc: Invalid format: 0"));
  EXPECT_EQ(nullptr, empty.cv_px_buf_);
  cv::Mat m(4, 4, CV_8UC4);
  EXPECT_EQ(-11, empty.Upload(m).code_);
  EXPECT_EQ(0, empty.CopyFrom(nullptr).code_);

  CVPixelBufferPack pack(13, 7, cvf::k32BGRA, true);
  ASSERT_NE(nullptr, pack.cv_px_buf_);
  EXPECT_TRUE(pack.cv_px_buf_->Attributes().opengl_compatible);
  // Each matrix is wrong in one respect: rows, columns or element size. Their pixels are left
  // unset, since the refusal comes before any are read.
  struct Case {
    cv::Mat mat;
    const char* message;
  } cases[] = {
      {cv::Mat(6, 13, CV_8UC4), "src_mat.rows != height_"},
      {cv::Mat(7, 12, CV_8UC4), "src_mat.cols != width_"},
      {cv::Mat(7, 13, CV_8UC3), "src_mat.elemSize() != GetPixelBufferFormatSize(format_)"},
  };
  for (auto& c : cases) EXPECT_EQ(c.message, pack.Upload(c.mat).message_);
  cv::Mat wide(7, 20, CV_8UC4);
  cv::randu(wide, 0, 255);
  // The range is 13 columns, or 52 bytes, of rows that lie 80 bytes apart, so the copy must follow
  // the matrix pitch on one side and the buffer pitch on the other. The guard check at the end
  // shows that it wrote nothing outside the buffer.
  ASSERT_EQ(0, pack.Upload(wide.colRange(7, 20)).code_);
  cv::Mat back(7, 13, CV_8UC4);
  ASSERT_EQ(0, pack.Download(back).code_);
  EXPECT_EQ(0, cv::norm(back, wide.colRange(7, 20), cv::NORM_INF));
  EXPECT_TRUE(pack.cv_px_buf_->GuardIntact());
}

// A pack over a caller's buffer takes its size and format; a copy from a
// buffer that differs in either side alone is refused.
TEST(CVPixelBufferPackTest, CopiesCheckEachSideAndAWrappedBufferKeepsItsFormat) {
  CVPixelBufferPack made(13, 7, cvf::k32BGRA, false);
  ASSERT_NE(nullptr, made.cv_px_buf_);
  // Built from the buffer alone, so size and format have to be read from it. The 4-byte matrix is
  // accepted and the 1-byte one refused, which shows that the format was picked up.
  CVPixelBufferPack pack(made.cv_px_buf_);
  cv::Mat m(7, 13, CV_8UC4, cv::Scalar(1, 2, 3, 4));
  EXPECT_EQ(0, pack.Upload(m).code_) << "the wrapped buffer's format is BGRA";
  EXPECT_EQ("src_mat.elemSize() != GetPixelBufferFormatSize(format_)", pack.Upload(cv::Mat(7, 13, CV_8UC1)).message_);
  for (const cv::Size other : {cv::Size(13, 8), cv::Size(12, 7)}) {
    CVPixelBufferPack src(other.width, other.height, cvf::k32BGRA, false);
    ASSERT_NE(nullptr, src.cv_px_buf_);
    EXPECT_EQ("CVPixelBuffer size not match.", pack.CopyFrom(src.cv_px_buf_).message_) << other;
  }
}

// CopyTo compares the type as well as both sides. The last case has equal size and equal bytes per
// pixel, BGRA against RGBA, and is still refused, with the message about size. CopyFrom is looser
// and does not compare types.
TEST(CVPixelBufferPackTest, CopyToChecksEachOfWidthHeightAndType) {
  CVPixelBufferPack pack(13, 7, cvf::k32BGRA, false);
  const struct {
    int w, h;
    corevideo::OSType type;
  } others[] = {{12, 7, cvf::k32BGRA}, {13, 8, cvf::k32BGRA}, {13, 7, cvf::k32RGBA}};
  for (const auto& o : others) {
    CVPixelBufferPack dst(o.w, o.h, o.type, false);
    ASSERT_NE(nullptr, dst.cv_px_buf_);
    vxc::aError err = pack.CopyTo(dst.cv_px_buf_);
    EXPECT_EQ(-10, err.code_) << o.w << "x" << o.h;
    EXPECT_EQ("CVPixelBuffer size not match.", err.message_) << o.w << "x" << o.h;
  }
}

// Every transfer locks the buffers it touches with flags 0 and unlocks them
// the same way.
TEST(CVPixelBufferPackTest, TransfersLockWithFlagsZero) {
  CVPixelBufferPack bgra(6, 4, cvf::k32BGRA, false);
  CVPixelBufferPack other(6, 4, cvf::k32BGRA, false);
  CVPixelBufferPack nv12(6, 4, cvf::k420BiPlanarVideo, false);
  cv::Mat m(4, 6, CV_8UC4, cv::Scalar(1, 2, 3, 4));
  // Six rows hold 4 rows of luma and 2 of chroma for the 6 by 4 buffer.
  cv::Mat planes(6, 6, CV_8UC1, cv::Scalar(7));
  struct Case {
    const char* name;
    std::function<vxc::aError()> run;
    std::vector<corevideo::PixelBuffer*> touched;
  };
  // Each entry lists the buffers its call touches. The two copies touch a source and a
  // destination, and both must be locked, even though one is just read.
  const Case cases[] = {
      {"Upload", [&] { return bgra.Upload(m); }, {bgra.cv_px_buf_}},
      {"Download", [&] { return bgra.Download(m); }, {bgra.cv_px_buf_}},
      {"UploadNV12", [&] { return nv12.UploadNV12(planes); }, {nv12.cv_px_buf_}},
      {"DownloadNV12", [&] { return nv12.DownloadNV12(planes); }, {nv12.cv_px_buf_}},
      {"CopyFrom", [&] { return bgra.CopyFrom(other.cv_px_buf_); }, {bgra.cv_px_buf_, other.cv_px_buf_}},
      {"CopyTo", [&] { return bgra.CopyTo(other.cv_px_buf_); }, {bgra.cv_px_buf_, other.cv_px_buf_}},
  };
  for (const Case& c : cases) {
    std::vector<int> calls;
    // The counts are taken right before the call because the cases share the same packs, and
    // earlier ones have already added to them.
    for (auto* b : c.touched) calls.push_back(b->LockCalls());
    ASSERT_EQ(0, c.run().code_) << c.name;
    for (size_t i = 0; i < c.touched.size(); ++i) {
      EXPECT_EQ(calls[i] + 1, c.touched[i]->LockCalls()) << c.name << " " << i;
      EXPECT_EQ(0u, c.touched[i]->LastLockFlags()) << c.name << " " << i;
      EXPECT_EQ(0u, c.touched[i]->LastUnlockFlags()) << c.name << " " << i;
      EXPECT_EQ(0, c.touched[i]->LockCount()) << c.name << " " << i;
    }
  }
}

TEST(CVPixelBufferPackTest, BytesPerPixelOfEveryType) {
  // Planar and packed 4:2:2 types give 0, as does the unknown type 0. No matrix element is 0 bytes
  // large, so the element size check keeps plain matrices out of such buffers.
  const std::pair<corevideo::OSType, int> sizes[] = {
      {cvf::kOneComponent8, 1},        {cvf::kTwoComponent8, 2},       {cvf::kOneComponent16Half, 2},
      {cvf::k32BGRA, 4},               {cvf::k32RGBA, 4},              {cvf::kOneComponent32Float, 4},
      {cvf::kTwoComponent16Half, 4},   {cvf::kTwoComponent32Float, 8}, {cvf::k64RGBAHalf, 8},
      {cvf::k64ARGB, 8},               {cvf::k64RGBALE, 8},            {cvf::k128RGBAFloat, 16},
      {cvf::k420BiPlanarVideo, 0},     {cvf::k420BiPlanar10Full, 0},   {cvf::k422YpCbCr8, 0},
      {0, 0},
  };
  for (const auto& s : sizes) EXPECT_EQ(s.second, vxc::GetPixelBufferFormatSize(s.first)) << s.first;
}

TEST(CVPixelBufferPackTest, TwoPlaneTransfersRefuseOtherBuffersAndCopiesSkipNull) {
  CVPixelBufferPack bgra(6, 4, cvf::k32BGRA, false);
  CVPixelBufferPack none(6, 4, 0, false);
  // One pack has a single-plane buffer and the other has none at all. Both end at the plane count
  // check with the same -3, so a null buffer needs no separate handling by the caller.
  for (CVPixelBufferPack* p : {&bgra, &none}) {
    cv::Mat out(6, 6, CV_8UC1, cv::Scalar(3));
    vxc::aError err = p->DownloadNV12(out);
    EXPECT_EQ(-3, err.code_);
    EXPECT_EQ("2 != CVPixelBufferGetPlaneCount(cv_px_buf_)", err.message_);
    EXPECT_EQ(-3, p->UploadNV12(out).code_);
  }
  std::memset(bgra.cv_px_buf_->BaseAddress(), 5, bgra.cv_px_buf_->DataSize());
  // A null on either side makes the copy do nothing. The lock count of 0 below shows that the side
  // that does exist was not left locked.
  vxc::CopyCVPixelBuffer(nullptr, bgra.cv_px_buf_);
  vxc::CopyCVPixelBuffer(bgra.cv_px_buf_, nullptr);
  EXPECT_EQ(5, static_cast<uint8_t*>(bgra.cv_px_buf_->BaseAddress())[0]);
  EXPECT_EQ(0, bgra.cv_px_buf_->LockCount());
}

// With an odd height the chroma rows round up: 5 rows of luma need 3 of chroma, not 2, so the
// matrix has 8 rows. The refused 7-row matrix is what rounding down would give.
TEST(CVPixelBufferPackTest, NV12RoundTripOddSize) {
  CVPixelBufferPack pack(7, 5, cvf::k420BiPlanarVideo, false);
  cv::Mat nv12(5 + 3, 7, CV_8UC1);
  cv::randu(nv12, 0, 255);
  EXPECT_EQ(-10, pack.Upload(cv::Mat(5, 7, CV_8UC1)).code_) << "planar types take no plain matrix";
  EXPECT_EQ("luma_height + chroma_height != src_mat.rows", pack.UploadNV12(cv::Mat(7, 7, CV_8UC1)).message_);
  EXPECT_EQ("CV_8UC1 != src_mat.type()", pack.UploadNV12(cv::Mat(8, 7, CV_8UC2)).message_);
  ASSERT_EQ(0, pack.UploadNV12(nv12).code_);
  // Left empty on purpose: DownloadNV12 gives the matrix its size and type.
  cv::Mat out;
  ASSERT_EQ(0, pack.DownloadNV12(out).code_);
  EXPECT_EQ(0, cv::norm(out, nv12, cv::NORM_INF));
  // A buffer copy carries both planes, luma included.
  CVPixelBufferPack copy(7, 5, cvf::k420BiPlanarVideo, false);
  ASSERT_EQ(0, copy.CopyFrom(pack.cv_px_buf_).code_);
  cv::Mat copied;
  ASSERT_EQ(0, copy.DownloadNV12(copied).code_);
  EXPECT_EQ(0, cv::norm(copied, nv12, cv::NORM_INF));
  CVPixelBufferPack bgra(7, 5, cvf::k32BGRA, false);
  EXPECT_EQ(-3, bgra.UploadNV12(nv12).code_);
}

// Copies between buffers whose layouts differ are limited to what the destination can hold.
// GuardIntact() reports whether bytes outside its memory were touched.
TEST(CVPixelBufferPackTest, BufferCopiesNeverOverrunTheDestination) {
  // Same plane count, different plane layout: a 4:2:2 chroma plane has twice
  // the rows of a 4:2:0 one.
  corevideo::PixelBuffer* src = NewBuffer(8, 8, cvf::k422BiPlanar10Video);
  corevideo::PixelBuffer* dst = NewBuffer(8, 8, cvf::k420BiPlanarVideo);
  std::memset(src->BaseAddress(), 0x5A, src->DataSize());
  vxc::CopyCVPixelBuffer(src, dst);
  EXPECT_TRUE(dst->GuardIntact());
  const auto* chroma = static_cast<const uint8_t*>(dst->BaseAddressOfPlane(1));
  // A 4:2:0 buffer 8 high has 4 chroma rows, so row 3 is the last. Finding the pattern there shows
  // that the copy filled the plane and the guard shows that it stopped at its end.
  EXPECT_EQ(0x5A, chroma[3 * dst->BytesPerRowOfPlane(1)]);

  CVPixelBufferPack pack(dst);
  EXPECT_EQ(0, pack.CopyFrom(src).code_) << "the type is not compared when copying in";
  EXPECT_TRUE(dst->GuardIntact());
  // The opposite direction between the same two buffers fails, because copying out compares the
  // types.
  vxc::aError err = pack.CopyTo(src);
  EXPECT_EQ(-10, err.code_);
  EXPECT_EQ("CVPixelBuffer size not match.", err.message_);
  corevideo::PixelBuffer* single = NewBuffer(8, 8, cvf::kOneComponent8);
  EXPECT_EQ("CVPixelBuffer PlaneCount not match.", pack.CopyFrom(single).message_);
  // The pack wraps dst itself, so this copies a buffer onto itself and must succeed.
  EXPECT_EQ(0, pack.CopyFrom(dst).code_);

  // Single-plane buffers of different row pitch copy row by row.
  corevideo::PixelBufferAttributes tight;
  // Alignment 1 gives rows of exactly 9 x 4 = 36 bytes, while the second buffer keeps the default
  // alignment.
  tight.bytes_per_row_alignment = 1;
  corevideo::PixelBuffer* a = nullptr;
  ASSERT_EQ(0, corevideo::PixelBuffer::Create(9, 3, cvf::k32BGRA, &tight, &a));
  corevideo::PixelBuffer* b = NewBuffer(9, 3, cvf::k32BGRA);
  std::memset(a->BaseAddress(), 3, a->DataSize());
  vxc::CopyCVPixelBuffer(a, b);
  EXPECT_EQ(3, static_cast<uint8_t*>(b->BaseAddress())[2 * b->BytesPerRow() + 35]);
  // Byte 35 is the last of the row and byte 36 the first of its padding. The padding stays 0, so
  // each row moved its 36 bytes and no more.
  EXPECT_EQ(0, static_cast<uint8_t*>(b->BaseAddress())[2 * b->BytesPerRow() + 36]);
  EXPECT_TRUE(b->GuardIntact());
  for (auto* x : {src, dst, single, a, b}) x->Release();
}

TEST(CVPixelBufferPackTest, OwnershipOfBuffer) {
  // Counts are taken relative to this number, because buffers held elsewhere in the process may
  // still be alive.
  const int before = corevideo::LivePixelBuffers();
  corevideo::PixelBuffer* caller = NewBuffer(4, 4, cvf::k32BGRA);
  { CVPixelBufferPack wrap(caller); }
  // Back to the caller's own reference: wrapping took one and the end of the scope returned it. A
  // pack that made its buffer frees it instead, so the live count falls from two above the start
  // to one.
  EXPECT_EQ(1, caller->RetainCount());
  { CVPixelBufferPack own(4, 4, cvf::k32BGRA, false); EXPECT_EQ(before + 2, corevideo::LivePixelBuffers()); }
  EXPECT_EQ(before + 1, corevideo::LivePixelBuffers());
  caller->Release();
}

// ------------------------------------------------------------ performance-shader filters

TEST(MPSFilterTest, BoxFilterEdgeModesAgainstOpenCV) {
  // Edge mode 0 treats pixels outside the image as 0, and modes 1 and 2 both repeat the border
  // pixel. With the 3 by 5 window on a corner, 2 x 3 = 6 pixels lie inside; in mode 0 their sum is
  // still divided by 15, which matches OpenCV's constant border.
  auto ctx = Ctx();
  cv::Mat img(9, 11, CV_32F);
  cv::randu(img, 0.f, 1.f);
  for (int edge : {0, 1, 2}) {
    auto src = ctx->NewTexture(11, 9, vxc::kR32Float, 3, -1);
    auto dst = ctx->NewTexture(11, 9, vxc::kR32Float, 3, -1);
    src->Upload(img);
    // Made inside the loop because a filter refuses to be created twice.
    vxc::MPSBoxFilter box;
    ASSERT_EQ(0, box.Create(ctx->GetDevice(), 3, 5).code_);
    box.SetEdgeMode(edge);
    EXPECT_EQ(edge == 0 ? 0 : 1, mtl::As<mtl::mps::ImageKernel>(box.kernel_)->edgeMode());
    auto cb = ctx->NewCommandBuffer();
    EXPECT_EQ(0, box.Encode2CommandBuffer(cb, src, dst).code_);
    cv::Mat out(9, 11, CV_32F);
    dst->Download(out);
    EXPECT_EQ(0, cv::countNonZero(out)) << "nothing before the command buffer runs";
    cb->Commit();
    cb->WaitUntilCompleted();
    dst->Download(out);
    cv::Mat expected;
    cv::blur(img, expected, cv::Size(3, 5), cv::Point(-1, -1),
             edge == 0 ? cv::BORDER_CONSTANT : cv::BORDER_REPLICATE);
    EXPECT_LT(cv::norm(out, expected, cv::NORM_INF), 1e-5) << edge;
  }
}

// A filter that was never created encodes nothing: the destination keeps
// its pixels.
// A filter keeps its device, refuses a second creation, and gives its kernel
// back when it goes.
TEST(MPSFilterTest, FiltersKeepTheirDeviceAndReleaseTheirKernel) {
  auto device = Ctx()->GetDevice();
  const float weights[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  // Held by pointer so that the filter can be destroyed in the middle of the test while its kernel
  // is still being watched.
  auto conv = std::make_unique<vxc::MPSConvolution>();
  ASSERT_EQ(0, conv->Create(device, 3, 3, weights).code_);
  EXPECT_EQ(device, conv->device_);
  EXPECT_EQ("Duplicate create MPSConvolution.", conv->Create(device, 3, 3, weights).message_);
  vxc::MPSThresholdBinary threshold;
  ASSERT_EQ(0, threshold.Create(device, 0.5f, 1.f).code_);
  EXPECT_EQ("Duplicate create MPSImageThresholdBinary.", threshold.Create(device, 0.5f, 1.f).message_);
  vxc::MPSGaussianBlur gauss;
  ASSERT_EQ(0, gauss.Create(device, 1.5f).code_);
  EXPECT_EQ("Duplicate create MPSGaussianBlur.", gauss.Create(device, 1.5f).message_);
  vxc::MPSBilinearScale scale;
  ASSERT_EQ(0, scale.Create(device).code_);
  EXPECT_EQ("Duplicate create MPSBilinearScale.", scale.Create(device).message_);
  vxc::MPSDilate dilate;
  ASSERT_EQ(0, dilate.Create(device, 3, 3, weights).code_);
  EXPECT_EQ("Duplicate create MPSDilate.", dilate.Create(device, 3, 3, weights).message_);
  auto* kernel = static_cast<mtl::Object*>(conv->kernel_);
  // Keeps the kernel alive after the filter is gone, so the drop by one reference can be read.
  kernel->Retain();
  const int refs = kernel->RetainCount();
  conv.reset();
  EXPECT_EQ(refs - 1, kernel->RetainCount());
  kernel->Release();
}

TEST(MPSFilterTest, AFilterNeverCreatedEncodesNothing) {
  auto ctx = Ctx();
  auto src = ctx->NewTexture(8, 6, vxc::kRGBA8Unorm, 3, -1);
  auto dst = ctx->NewTexture(8, 6, vxc::kRGBA8Unorm, 3, -1);
  src->Upload(cv::Mat(6, 8, CV_8UC4, cv::Scalar(200, 100, 50, 255)));
  // Differs from the source in each channel, so any write by the filter would show.
  const cv::Mat marker(6, 8, CV_8UC4, cv::Scalar(1, 2, 3, 4));
  dst->Upload(marker);
  vxc::MPSBoxFilter box;
  auto cb = ctx->NewCommandBuffer();
  // Returns 0 although nothing was encoded, so a caller cannot learn from the result that the
  // filter had not been created.
  EXPECT_EQ(0, box.Encode2CommandBuffer(cb, src, dst).code_);
  cb->Commit();
  cb->WaitUntilCompleted();
  cv::Mat out(6, 8, CV_8UC4);
  dst->Download(out);
  EXPECT_EQ(0, cv::norm(out, marker, cv::NORM_INF));
}

TEST(MPSFilterTest, FiltersOn8BitTextures) {
  auto ctx = Ctx();
  cv::Mat img(10, 13, CV_8UC4);
  cv::randu(img, 0, 255);
  // Takes the base class, so one helper serves all five filters. The destination size is a
  // parameter because the scale filter changes it. Edge mode 1 is set to match the
  // BORDER_REPLICATE used on the OpenCV side.
  auto run = [&](vxc::MPSImageBase& filter, int dw, int dh) {
    auto src = ctx->NewTexture(13, 10, vxc::kRGBA8Unorm, 3, -1);
    auto dst = ctx->NewTexture(dw, dh, vxc::kRGBA8Unorm, 3, -1);
    src->Upload(img);
    filter.SetEdgeMode(1);
    auto cb = ctx->NewCommandBuffer();
    filter.Encode2CommandBuffer(cb, src, dst);
    cb->Commit();
    cb->WaitUntilCompleted();
    cv::Mat out(dh, dw, CV_8UC4);
    dst->Download(out);
    return out;
  };
  vxc::MPSGaussianBlur gauss;
  ASSERT_EQ(0, gauss.Create(ctx->GetDevice(), 1.5f).code_);
  cv::Mat expected;
  // A size of (0, 0) lets OpenCV derive the window from sigma. The results may differ by one step
  // of 255, since the two sides can round differently.
  cv::GaussianBlur(img, expected, cv::Size(0, 0), 1.5, 1.5, cv::BORDER_REPLICATE);
  EXPECT_LE(cv::norm(run(gauss, 13, 10), expected, cv::NORM_INF), 1);

  vxc::MPSBilinearScale scale;
  ASSERT_EQ(0, scale.Create(ctx->GetDevice()).code_);
  cv::resize(img, expected, cv::Size(7, 5), 0, 0, cv::INTER_LINEAR);
  EXPECT_LE(cv::norm(run(scale, 7, 5), expected, cv::NORM_INF), 1);

  vxc::MPSThresholdBinary threshold;
  ASSERT_EQ(0, threshold.Create(ctx->GetDevice(), 0.5f, 1.f).code_);
  // The filter works on values from 0 to 1, so 0.5 is 127.5 in bytes: 127 becomes 0 and 128
  // becomes 255. No byte lies on the limit itself, so the match can be exact.
  cv::threshold(img, expected, 127.5, 255, cv::THRESH_BINARY);
  EXPECT_EQ(0, cv::norm(run(threshold, 13, 10), expected, cv::NORM_INF));

  // Dilation subtracts these values from the pixels before taking the maximum. With zeros it is a
  // plain 3 by 3 maximum, which is what cv::dilate computes.
  const float flat[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  vxc::MPSDilate dilate;
  ASSERT_EQ(0, dilate.Create(ctx->GetDevice(), 3, 3, flat).code_);
  cv::dilate(img, expected, cv::Mat::ones(3, 3, CV_8U), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  EXPECT_EQ(0, cv::norm(run(dilate, 13, 10), expected, cv::NORM_INF));

  // The weights add up to 0, so many results are negative and are clamped to 0 on both sides. The
  // kernel is symmetric, so it makes no difference whether it is applied flipped or not.
  float weights[9] = {0, 1, 0, 1, -4, 1, 0, 1, 0};
  vxc::MPSConvolution conv;
  ASSERT_EQ(0, conv.Create(ctx->GetDevice(), 3, 3, weights).code_);
  cv::Mat kernel(3, 3, CV_32F, weights);
  cv::filter2D(img, expected, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  EXPECT_LE(cv::norm(run(conv, 13, 10), expected, cv::NORM_INF), 1);
}

// Uses a single bright pixel, so each output shows which kernel value was subtracted from it. The
// kernel is not symmetric, so left and right can be told apart.
TEST(MPSFilterTest, DilateSubtractsKernelValues) {
  auto ctx = Ctx();
  cv::Mat img = cv::Mat::zeros(5, 5, CV_32F);
  img.at<float>(2, 2) = 1.f;
  const float values[3] = {0.25f, 0.f, 0.5f};  // 3 wide, 1 high
  vxc::MPSDilate dilate;
  ASSERT_EQ(0, dilate.Create(ctx->GetDevice(), 3, 1, values).code_);
  // Reduced precision replaces whatever options the kernel had.
  mtl::As<mtl::mps::ImageKernel>(dilate.kernel_)->setOptions(mtl::mps::kOptionsSkipAPIValidation);
  // Afterwards the options equal the reduced precision flag alone; the flag set just before is
  // gone and not combined with it.
  dilate.AllowReducedPrecision();
  EXPECT_EQ(mtl::mps::kOptionsAllowReducedPrecision, mtl::As<mtl::mps::ImageKernel>(dilate.kernel_)->options());
  auto src = ctx->NewTexture(5, 5, vxc::kR32Float, 3, -1);
  auto dst = ctx->NewTexture(5, 5, vxc::kR32Float, 3, -1);
  src->Upload(img);
  auto cb = ctx->NewCommandBuffer();
  // This form takes the native handles directly instead of the texture wrappers.
  dilate.Encode2CommandBuffer(cb, src->metal_id_, dst->metal_id_);
  cb->Commit();
  cb->WaitUntilCompleted();
  cv::Mat out(5, 5, CV_32F);
  dst->Download(out);
  // out(x) = max over k of img(x + k - 1) - values[k]
  EXPECT_FLOAT_EQ(0.75f, out.at<float>(2, 3));  // k = 0 reads (2,2)
  // The middle value is 0, so the bright pixel stays at 1 in its own place.
  EXPECT_FLOAT_EQ(1.f, out.at<float>(2, 2));
  EXPECT_FLOAT_EQ(0.5f, out.at<float>(2, 1));   // k = 2 reads (2,2)
  // Far from the bright pixel the candidates are 0 - 0.25, 0 - 0 and 0 - 0.5, and the largest is
  // 0.
  EXPECT_FLOAT_EQ(0.f, out.at<float>(0, 0));
}

}  // namespace
