#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include "mtl/metal.h"
#include "metal_internal.h"

namespace mtl {

namespace {

void NameThisThread(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

// Whether `size.height` rows of `size.width` pixels, `pitch` bytes apart and
// starting at `offset`, lie inside a buffer of `length` bytes; sums that
// overflow do not fit.
bool PackedRowsFit(size_t offset, size_t pitch, Size size, int pixel, size_t length) {
  if (size.height <= 0 || size.width <= 0 || pixel <= 0) return false;
  size_t rows = 0, last = 0, need = 0;
  if (__builtin_mul_overflow(pitch, static_cast<size_t>(size.height - 1), &rows) ||
      __builtin_mul_overflow(static_cast<size_t>(pixel), static_cast<size_t>(size.width), &last) ||
      __builtin_add_overflow(rows, last, &need) || __builtin_add_overflow(need, offset, &need)) {
    return false;
  }
  return need <= length;
}

// Runs a block-form kernel over bands of grid rows. A kernel pays for the
// edges of each band it is given (the rows its filter reaches above and
// below, the resampling taps of the rows it starts on), so the grid is cut
// into a few bands per worker and no more: enough for the workers to even
// out bands of unequal cost, each at least kBlockMinThreads threads so that
// the call per block stays negligible (a kernel may ask for fewer bands).
// Only rows far wider than any texture are cut across, so that a kernel
// working along rows keeps whole rows.
constexpr size_t kBlockMinThreads = 8192;
constexpr uint32_t kBlockBandsPerWorker = 4;
constexpr uint32_t kBlockMaxColumns = 65536;

void RunKernelBlocks(const KernelBlock& block, uint32_t bands_per_worker, const KernelBindings& bindings,
                     Size groups, Size threads) {
  KernelArgs args;
  BindKernelArgs(bindings, &args);
  const uint32_t width = static_cast<uint32_t>(groups.width) * static_cast<uint32_t>(threads.width);
  const uint32_t height = static_cast<uint32_t>(groups.height) * static_cast<uint32_t>(threads.height);
  const uint32_t workers = static_cast<uint32_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const uint32_t min_rows = static_cast<uint32_t>(std::max<size_t>(1, kBlockMinThreads / width));
  const uint32_t per_worker = bands_per_worker > 0 ? bands_per_worker : kBlockBandsPerWorker;
  const uint32_t band_rows = std::max(min_rows, (height + workers * per_worker - 1) / (workers * per_worker));
  const uint32_t bands = (height + band_rows - 1) / band_rows;
  const uint32_t column_runs = (width + kBlockMaxColumns - 1) / kBlockMaxColumns;
  auto run = [&](uint32_t task) {
    const uint32_t band = task / column_runs, run_index = task % column_runs;
    GridBlock b;
    b.x_begin = run_index * kBlockMaxColumns;
    b.x_end = std::min(width, b.x_begin + kBlockMaxColumns);
    b.y_begin = band * band_rows;
    b.y_end = std::min(height, b.y_begin + band_rows);
    block(args, b);
  };
  const uint32_t tasks = bands * column_runs;
  if (tasks == 1) {
    run(0);
    return;
  }
  tbb::parallel_for(
      tbb::blocked_range<uint32_t>(0, tasks, 1),
      [&](const tbb::blocked_range<uint32_t>& r) {
        for (uint32_t t = r.begin(); t != r.end(); ++t) run(t);
      },
      tbb::simple_partitioner());
}

// Runs a per-thread kernel one threadgroup at a time: every thread of the
// group through one phase before any starts the next.
void RunKernelThreads(const KernelDef& kernel, const KernelBindings& bindings, Size groups, Size threads) {
  KernelArgs bound;
  BindKernelArgs(bindings, &bound);
  // Threadgroup memory: one allocation per task, its slices 16-byte aligned,
  // cleared for every group.
  size_t slice_offsets[KernelArgs::kMaxBindings] = {};
  size_t group_bytes = 0;
  for (int i = 0; i < KernelArgs::kMaxBindings; ++i) {
    slice_offsets[i] = group_bytes;
    group_bytes += (bindings.threadgroup_lengths[i] + 15) / 16 * 16;
  }
  const size_t group_total = static_cast<size_t>(groups.width) * groups.height;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, group_total), [&](const tbb::blocked_range<size_t>& range) {
    KernelArgs args = bound;
    std::vector<uint8_t> memory(group_bytes + 16);
    uint8_t* base = memory.data() + (16 - reinterpret_cast<uintptr_t>(memory.data()) % 16) % 16;
    for (int i = 0; i < KernelArgs::kMaxBindings; ++i) {
      args.group_lengths_[i] = bindings.threadgroup_lengths[i];
      args.group_memory_[i] = args.group_lengths_[i] != 0 ? base + slice_offsets[i] : nullptr;
    }
    ThreadIds ids;
    ids.group_size = {static_cast<uint32_t>(threads.width), static_cast<uint32_t>(threads.height)};
    ids.group_count = {static_cast<uint32_t>(groups.width), static_cast<uint32_t>(groups.height)};
    for (size_t g = range.begin(); g != range.end(); ++g) {
      if (group_bytes != 0) std::memset(base, 0, group_bytes);
      ids.group = {static_cast<uint32_t>(g % groups.width), static_cast<uint32_t>(g / groups.width)};
      const uint32_t base_x = ids.group.x * ids.group_size.x, base_y = ids.group.y * ids.group_size.y;
      for (const KernelPhase& phase : kernel.phases) {
        for (uint32_t ty = 0; ty < ids.group_size.y; ++ty) {
          for (uint32_t tx = 0; tx < ids.group_size.x; ++tx) {
            ids.tid = {tx, ty};
            ids.gid = {base_x + tx, base_y + ty};
            phase(args, ids);
          }
        }
      }
    }
  });
}

double HostSeconds() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

}  // namespace

// Runs committed command buffers one after another, in the order they were
// committed, and their completion handlers on the completion thread. The
// executor thread runs them, except that a thread that waits for a buffer
// next in line while nothing runs takes it and runs it itself: its kernels'
// bands then run in the waiting thread's task arena, where the threads of a
// parallel job it belongs to (a network run beside the blur) take bands as
// they come free, instead of one thread running the buffer while another
// sleeps in the wait. Owned by the process; joins both threads when the
// process exits.
class Scheduler {
 public:
  static Scheduler& Instance() {
    static Scheduler scheduler;
    return scheduler;
  }

  // Takes over one reference of `buffer`.
  void Submit(CommandBuffer* buffer) {
    std::lock_guard<std::mutex> lock(mutex_);
    Start();
    pending_.push_back(buffer);
    cv_.notify_all();
  }

  const std::atomic<bool>& stopping() const { return stopping_; }

  // Runs `buffer` in the calling thread if it is next in line and no buffer
  // is running; false if it is not (it runs, or has run, elsewhere).
  bool RunIfNext(CommandBuffer* buffer) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (busy_ || pending_.empty() || pending_.front() != buffer) return false;
      pending_.pop_front();
      busy_ = true;
    }
    Finish(buffer);
    return true;
  }

  ~Scheduler() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      cv_.notify_all();
    }
    if (executor_.joinable()) executor_.join();
    {
      std::lock_guard<std::mutex> lock(done_mutex_);
      done_stop_ = true;
      done_cv_.notify_all();
    }
    if (completer_.joinable()) completer_.join();
  }

 private:
  Scheduler() = default;

  void Start() {
    if (executor_.joinable()) return;
    executor_ = std::thread([this] { RunExecutor(); });
    completer_ = std::thread([this] { RunCompleter(); });
  }

  void RunExecutor() {
    NameThisThread("mtl-executor");
    for (;;) {
      CommandBuffer* buffer = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return (stopping_ && !busy_) || (!pending_.empty() && !busy_); });
        if (pending_.empty()) return;
        buffer = pending_.front();
        pending_.pop_front();
        busy_ = true;
      }
      Finish(buffer);
    }
  }

  // Runs a buffer taken from the line, lets the next one start, and hands
  // the buffer to the completion thread.
  void Finish(CommandBuffer* buffer) {
    buffer->Execute();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = false;
    }
    cv_.notify_all();
    std::lock_guard<std::mutex> lock(done_mutex_);
    done_.push_back(buffer);
    done_cv_.notify_all();
  }

  void RunCompleter() {
    NameThisThread("mtl-completion");
    for (;;) {
      CommandBuffer* buffer = nullptr;
      {
        std::unique_lock<std::mutex> lock(done_mutex_);
        done_cv_.wait(lock, [this] { return done_stop_ || !done_.empty(); });
        if (done_.empty()) return;
        buffer = done_.front();
        done_.pop_front();
      }
      std::vector<CommandBuffer::Handler> handlers;
      {
        std::lock_guard<std::mutex> lock(buffer->mutex_);
        handlers.swap(buffer->handlers_);
      }
      for (auto& handler : handlers) {
        if (handler) handler(buffer);
      }
      buffer->Release();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<CommandBuffer*> pending_;
  bool busy_ = false;  // a buffer is running, on the executor or in a waiting thread
  std::atomic<bool> stopping_{false};
  std::thread executor_;

  std::mutex done_mutex_;
  std::condition_variable done_cv_;
  std::deque<CommandBuffer*> done_;
  bool done_stop_ = false;
  std::thread completer_;
};

void BindKernelArgs(const KernelBindings& bindings, KernelArgs* args) {
  for (int i = 0; i < KernelArgs::kMaxBindings; ++i) {
    args->textures_[i] = bindings.textures[i].get();
    args->samplers_[i] = bindings.samplers[i].get();
    Buffer* b = bindings.buffers[i].get();
    // An offset at or past the end binds nothing.
    if (b != nullptr && bindings.offsets[i] < b->length()) {
      args->buffers_[i] = b->gpuAddress() + bindings.offsets[i];
      args->buffer_lengths_[i] = b->length() - bindings.offsets[i];
    } else {
      args->buffers_[i] = nullptr;
      args->buffer_lengths_[i] = 0;
    }
  }
}

// ---------------------------------------------------------------- command buffer

CommandBuffer* CommandQueue::commandBuffer() {
  if (TakeCommandBufferFailure()) return nullptr;
  auto* buffer = new CommandBuffer();
  buffer->queue_ = Ref<CommandQueue>::Share(this);
  return buffer;
}

CommandBuffer::~CommandBuffer() = default;

Device* CommandBuffer::device() const { return queue_->device(); }

void CommandBuffer::AddCommand(std::function<void()> command) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (status_ != kStatusNotEnqueued) return;
  commands_.push_back(std::move(command));
}

ComputeCommandEncoder* CommandBuffer::computeCommandEncoder() {
  return computeCommandEncoderWithDispatchType(kDispatchSerial);
}

ComputeCommandEncoder* CommandBuffer::computeCommandEncoderWithDispatchType(int type) {
  if (open_encoder_ || status() != kStatusNotEnqueued || TakeFailure(hooks().fail_encoder)) return nullptr;
  auto* encoder = new ComputeCommandEncoder();
  encoder->buffer_ = Ref<CommandBuffer>::Share(this);
  encoder->dispatch_type_ = type == kDispatchSerial ? kDispatchSerial : kDispatchConcurrent;
  open_encoder_ = true;
  return encoder;
}

BlitCommandEncoder* CommandBuffer::blitCommandEncoder() {
  if (open_encoder_ || status() != kStatusNotEnqueued || TakeFailure(hooks().fail_encoder)) return nullptr;
  auto* encoder = new BlitCommandEncoder();
  encoder->buffer_ = Ref<CommandBuffer>::Share(this);
  open_encoder_ = true;
  return encoder;
}

void CommandBuffer::encodeSignalEvent(SharedEvent* event, uint64_t value) {
  if (event == nullptr) return;
  Ref<SharedEvent> e = Ref<SharedEvent>::Share(event);
  AddCommand([e, value] { e->setSignaledValue(value); });
}

void CommandBuffer::encodeWaitForEvent(SharedEvent* event, uint64_t value) {
  if (event == nullptr) return;
  Ref<SharedEvent> e = Ref<SharedEvent>::Share(event);
  AddCommand([e, value] { e->WaitFor(value, Scheduler::Instance().stopping()); });
}

void CommandBuffer::addCompletedHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_.push_back(std::move(handler));
}

void CommandBuffer::commit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_ != kStatusNotEnqueued) return;
    status_ = kStatusCommitted;
    committed_open_ = open_encoder_;
  }
  Retain();
  Scheduler::Instance().Submit(this);
}

void CommandBuffer::Execute() {
  std::vector<std::function<void()>> commands;
  bool unended = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    unended = committed_open_;
    status_ = kStatusScheduled;
    start_ = HostSeconds();
    commands.swap(commands_);
  }
  // A command that throws (a kernel, an image filter) fails its buffer: the
  // rest of the buffer is skipped and the executor thread lives on. A buffer
  // committed with an encoder still open is invalid as a whole.
  bool failed = TakeExecutionFailure() || unended;
  for (auto& command : commands) {
    if (failed) break;
    try {
      command();
    } catch (...) {
      failed = true;
      break;
    }
  }
  // The recorded work, and the resources it holds, go before completion is seen.
  commands.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  end_ = HostSeconds();
  status_ = failed ? kStatusError : kStatusCompleted;
  cv_.notify_all();
}

void CommandBuffer::waitUntilCompleted() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_ == kStatusNotEnqueued) return;
  }
  Scheduler::Instance().RunIfNext(this);
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return status_ == kStatusCompleted || status_ == kStatusError; });
}

int CommandBuffer::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

double CommandBuffer::GPUStartTime() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return start_;
}

double CommandBuffer::GPUEndTime() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return end_;
}

// ---------------------------------------------------------------- compute encoder

ComputeCommandEncoder::ComputeCommandEncoder() : bindings_(std::make_shared<KernelBindings>()) {}
ComputeCommandEncoder::~ComputeCommandEncoder() = default;

void ComputeCommandEncoder::setComputePipelineState(ComputePipelineState* state) {
  pipeline_ = Ref<ComputePipelineState>::Share(state);
}

void ComputeCommandEncoder::setTexture(Texture* texture, int index) {
  if (index < 0 || index >= KernelArgs::kMaxBindings) return;
  bindings_->textures[index] = Ref<Texture>::Share(texture);
}

void ComputeCommandEncoder::setBuffer(Buffer* buffer, size_t offset, int index) {
  if (index < 0 || index >= KernelArgs::kMaxBindings) return;
  bindings_->buffers[index] = Ref<Buffer>::Share(buffer);
  bindings_->offsets[index] = offset;
}

void ComputeCommandEncoder::setSamplerState(SamplerState* sampler, int index) {
  if (index < 0 || index >= KernelArgs::kMaxBindings) return;
  bindings_->samplers[index] = Ref<SamplerState>::Share(sampler);
}

void ComputeCommandEncoder::setThreadgroupMemoryLength(size_t length, int index) {
  if (index < 0 || index >= KernelArgs::kMaxBindings) return;
  bindings_->threadgroup_lengths[index] = length;
}

void ComputeCommandEncoder::dispatchThreadgroups(Size groups, Size threads) {
  if (ended_ || !pipeline_ || groups.width <= 0 || groups.height <= 0 || threads.width <= 0 ||
      threads.height <= 0) {
    return;
  }
  dispatches_.push_back({groups, threads});
  hooks().dispatches.fetch_add(1);
  auto snapshot = std::make_shared<KernelBindings>(*bindings_);
  Ref<ComputePipelineState> pipeline = pipeline_;
  buffer_->AddCommand([snapshot, pipeline, groups, threads] {
    // The bound textures know a kernel runs on them, so that an access their
    // usage does not allow fails the buffer.
    struct Bound {
      KernelBindings& b;
      explicit Bound(KernelBindings& bindings) : b(bindings) {
        for (auto& t : b.textures) {
          if (t) t->kernel_binds_.fetch_add(1, std::memory_order_relaxed);
        }
      }
      ~Bound() {
        for (auto& t : b.textures) {
          if (t) t->kernel_binds_.fetch_sub(1, std::memory_order_relaxed);
        }
      }
    } bound(*snapshot);
    const KernelDef& kernel = pipeline->kernel();
    if (kernel.block) {
      RunKernelBlocks(kernel.block, kernel.bands_per_worker, *snapshot, groups, threads);
    } else {
      RunKernelThreads(kernel, *snapshot, groups, threads);
    }
  });
}

void ComputeCommandEncoder::endEncoding() {
  if (ended_) return;
  ended_ = true;
  buffer_->open_encoder_ = false;
}

// ---------------------------------------------------------------- blit encoder

BlitCommandEncoder::BlitCommandEncoder() = default;
BlitCommandEncoder::~BlitCommandEncoder() = default;

void BlitCommandEncoder::synchronizeResource(Object* resource) {
  if (ended_ || resource == nullptr) return;
  CommandBuffer* cb = buffer_.get();
  buffer_->AddCommand([cb] { cb->synced_.fetch_add(1); });
}

void BlitCommandEncoder::copyFromTexture(Texture* src, int src_slice, int src_level, Origin so, Size size,
                                         Texture* dst, int dst_slice, int dst_level, Origin dorigin) {
  if (ended_ || src == nullptr || dst == nullptr || src_slice != 0 || dst_slice != 0 || src_level != 0 ||
      dst_level != 0) {
    return;
  }
  Ref<Texture> s = Ref<Texture>::Share(src), d = Ref<Texture>::Share(dst);
  buffer_->AddCommand([s, d, so, size, dorigin] {
    const int pixel = PixelFormatSize(s->pixelFormat());
    if (pixel != PixelFormatSize(d->pixelFormat())) return;
    std::vector<uint8_t> rows(static_cast<size_t>(pixel) * size.width * size.height);
    const size_t pitch = static_cast<size_t>(pixel) * size.width;
    if (s->GetBytes(rows.data(), pitch, so, size, 0)) d->ReplaceRegion(dorigin, size, 0, rows.data(), pitch);
  });
}

void BlitCommandEncoder::copyFromTextureToBuffer(Texture* src, int src_slice, int src_level, Origin so,
                                                 Size size, Buffer* dst, size_t dst_offset,
                                                 size_t dst_bytes_per_row, size_t) {
  if (ended_ || src == nullptr || dst == nullptr || src_slice != 0 || src_level != 0) return;
  Ref<Texture> s = Ref<Texture>::Share(src);
  Ref<Buffer> d = Ref<Buffer>::Share(dst);
  buffer_->AddCommand([s, d, so, size, dst_offset, dst_bytes_per_row] {
    if (!PackedRowsFit(dst_offset, dst_bytes_per_row, size, PixelFormatSize(s->pixelFormat()), d->length())) return;
    s->GetBytes(d->gpuAddress() + dst_offset, dst_bytes_per_row, so, size, 0);
  });
}

void BlitCommandEncoder::copyFromBufferToTexture(Buffer* src, size_t src_offset, size_t src_bytes_per_row,
                                                 size_t, Size size, Texture* dst, int dst_slice,
                                                 int dst_level, Origin dorigin) {
  if (ended_ || src == nullptr || dst == nullptr || dst_slice != 0 || dst_level != 0) return;
  Ref<Buffer> s = Ref<Buffer>::Share(src);
  Ref<Texture> d = Ref<Texture>::Share(dst);
  buffer_->AddCommand([s, d, src_offset, src_bytes_per_row, size, dorigin] {
    if (!PackedRowsFit(src_offset, src_bytes_per_row, size, PixelFormatSize(d->pixelFormat()), s->length())) return;
    d->ReplaceRegion(dorigin, size, 0, s->gpuAddress() + src_offset, src_bytes_per_row);
  });
}

void BlitCommandEncoder::copyFromBuffer(Buffer* src, size_t src_offset, Buffer* dst, size_t dst_offset,
                                        size_t size) {
  if (ended_ || src == nullptr || dst == nullptr) return;
  Ref<Buffer> s = Ref<Buffer>::Share(src), d = Ref<Buffer>::Share(dst);
  buffer_->AddCommand([s, d, src_offset, dst_offset, size] {
    if (src_offset > s->length() || size > s->length() - src_offset || dst_offset > d->length() ||
        size > d->length() - dst_offset) {
      return;
    }
    std::memmove(d->gpuAddress() + dst_offset, s->gpuAddress() + src_offset, size);
  });
}

void BlitCommandEncoder::endEncoding() {
  // Every call counts, so that a pass ended twice is seen by its caller's tests.
  ++end_count_;
  if (ended_) return;
  ended_ = true;
  buffer_->open_encoder_ = false;
}

// ---------------------------------------------------------------- events

SharedEvent::~SharedEvent() = default;

uint64_t SharedEvent::signaledValue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return value_;
}

void SharedEvent::setSignaledValue(uint64_t value) {
  std::vector<Pending> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = value;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->value <= value) {
        due.push_back(std::move(*it));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    cv_.notify_all();
  }
  for (Pending& p : due) {
    Ref<SharedEvent> self = Ref<SharedEvent>::Share(this);
    Block block = std::move(p.block);
    const uint64_t at = p.value;
    p.listener->queue()->Async([self, block, at] { block(self.get(), at); });
  }
}

void SharedEvent::notifyListener(SharedEventListener* listener, uint64_t value, Block block) {
  if (listener == nullptr) return;
  bool now = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (value_ >= value) {
      now = true;
    } else {
      pending_.push_back({Ref<SharedEventListener>::Share(listener), value, std::move(block)});
    }
  }
  if (now) {
    Ref<SharedEvent> self = Ref<SharedEvent>::Share(this);
    listener->queue()->Async([self, block, value] { block(self.get(), value); });
  }
}

void SharedEvent::WaitFor(uint64_t value, const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The periodic wake-up only lets a stopping process leave a wait that no
  // one will ever signal.
  while (value_ < value && !stop.load()) cv_.wait_for(lock, std::chrono::milliseconds(50));
}

// ---------------------------------------------------------------- dispatch queue

namespace {

// Threads of queues released on their own thread; joined at process exit.
class ThreadReaper {
 public:
  static ThreadReaper& Instance() {
    static ThreadReaper reaper;
    return reaper;
  }
  void Adopt(std::thread t) {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.push_back(std::move(t));
  }
  ~ThreadReaper() {
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace

struct DispatchQueue::State {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  bool stop = false;

  void Run(const std::string& name) {
    NameThisThread(name.empty() ? "mtl-dispatch" : name);
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return stop || !tasks.empty(); });
        if (tasks.empty()) return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      task();
    }
  }
};

DispatchQueue* DispatchQueue::Create(const char* label) {
  ThreadReaper::Instance();  // constructed first, so it outlives every queue
  auto* queue = new DispatchQueue();
  queue->label_ = label != nullptr ? label : "";
  queue->state_ = std::make_shared<State>();
  std::shared_ptr<State> state = queue->state_;
  std::string name = queue->label_;
  queue->worker_ = std::thread([state, name] { state->Run(name); });
  return queue;
}

void DispatchQueue::Async(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->tasks.push_back(std::move(task));
  state_->cv.notify_all();
}

DispatchQueue::~DispatchQueue() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop = true;
    state_->cv.notify_all();
  }
  if (worker_.get_id() == std::this_thread::get_id()) {
    // Released by one of its own tasks: the thread finishes the queued tasks
    // on the shared state and the reaper joins it at exit.
    ThreadReaper::Instance().Adopt(std::move(worker_));
  } else if (worker_.joinable()) {
    worker_.join();
  }
}

}  // namespace mtl
