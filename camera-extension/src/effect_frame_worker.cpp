#include "effect_frame_worker.h"

#include <pthread.h>
#include <time.h>

#include "camfx_warpper.h"
#include "llog/llog.h"

namespace crv {

namespace {
int64_t WorkerMonotonicUs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}
}  // namespace

FramePtr AdoptFrame(corevideo::PixelBuffer* buffer) {
  if (buffer == nullptr) return nullptr;
  return FramePtr(buffer, [](corevideo::PixelBuffer* b) { b->Release(); });
}

EffectFrameWorker::EffectFrameWorker(std::shared_ptr<CamfxWarpper> warpper) : warpper_(std::move(warpper)) {}

EffectFrameWorker::~EffectFrameWorker() { Stop(); }

void EffectFrameWorker::Start() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] { WorkerLoop(); });
}

void EffectFrameWorker::Stop() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> raw(raw_mutex_);
      stop_ = true;
      raw_cond_.notify_all();
    }
    thread_.join();
  }
  ReleaseFrames();
}

void EffectFrameWorker::ReleaseFrames() {
  {
    std::lock_guard<std::mutex> raw(raw_mutex_);
    raw_frame_.reset();
  }
  std::lock_guard<std::mutex> out(out_mutex_);
  out_frame_.reset();
}

void EffectFrameWorker::SubmitRawFrame(const avf::VideoSamplePtr& sample) {
  std::lock_guard<std::mutex> lock(raw_mutex_);
  if (raw_frame_) ++dropped_;
  raw_frame_ = sample;
  raw_cond_.notify_all();
}

FramePtr EffectFrameWorker::CopyCurrentProcessedFrame() {
  std::lock_guard<std::mutex> lock(out_mutex_);
  return out_frame_;
}

void EffectFrameWorker::WorkerLoop() {
  ::pthread_setname_np(::pthread_self(), "effect-worker");
  while (true) {
    avf::VideoSamplePtr sample;
    {
      std::unique_lock<std::mutex> lock(raw_mutex_);
      raw_cond_.wait(lock, [this] { return stop_.load() || raw_frame_ != nullptr; });
      if (stop_) break;
      sample = std::move(raw_frame_);
      raw_frame_.reset();
    }
    corevideo::PixelBuffer* src = sample->buffer();
    corevideo::PixelBuffer* out = nullptr;
    if (corevideo::PixelBuffer::Create(src->Width(), src->Height(), corevideo::fmt::k32BGRA, nullptr, &out) !=
            corevideo::kReturnSuccess ||
        out == nullptr) {
      LLOGE << "  out of pixel buffers";
      continue;
    }
    FramePtr output = AdoptFrame(out);
    const bool ok = warpper_->Process(src, out, sample->pts_us() / 1000);
    latest_alg_fps_ = warpper_->AlgorithmFps();
    if (ok) {
      last_latency_us_ = WorkerMonotonicUs() - sample->pts_us();
      ++processed_;
      std::lock_guard<std::mutex> lock(out_mutex_);
      out_frame_ = output;
    }
  }
  LLOGI << "thread exit";
}

}  // namespace crv
