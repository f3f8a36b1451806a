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

EffectFrameWorker::EffectFrameWorker(std::shared_ptr<CamfxTools> tools) : tools_(std::move(tools)) {
  // The models load in the background before the first frame arrives.
  tools_->initAiModelConfig();
}

EffectFrameWorker::~EffectFrameWorker() { Stop(); }

void EffectFrameWorker::StartWithDstWidth(size_t width, size_t height) {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> raw(raw_mutex_);
      stop_ = true;
      raw_cond_.notify_all();
    }
    thread_.join();
    ReleaseFramesAndPool();
  }
  dst_width_ = width;
  dst_height_ = height;
  last_width_ = 0;
  last_height_ = 0;
  res_changed_ = false;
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
  ReleaseFramesAndPool();
}

void EffectFrameWorker::MarkResChanged(size_t width, size_t height) {
  dst_width_ = width;
  dst_height_ = height;
  res_changed_ = true;
}

void EffectFrameWorker::RebuildBufferPool() {
  if (pool_) pool_->Flush();
  pool_ = std::make_unique<FramePool>(dst_width_.load(), dst_height_.load());
}

void EffectFrameWorker::ReleaseFramesAndPool() {
  {
    std::lock_guard<std::mutex> raw(raw_mutex_);
    raw_frame_.reset();
  }
  {
    std::lock_guard<std::mutex> out(out_mutex_);
    out_frame_.reset();
    out_session_ = 0;
  }
  pool_.reset();
}

void EffectFrameWorker::SubmitRawFrame(const avf::VideoSamplePtr& sample, uint64_t session) {
  std::lock_guard<std::mutex> lock(raw_mutex_);
  if (raw_frame_) ++dropped_;
  raw_frame_ = sample;
  raw_session_ = session;
  raw_cond_.notify_all();
}

FramePtr EffectFrameWorker::CopyCurrentProcessedFrame(uint64_t session) {
  std::lock_guard<std::mutex> lock(out_mutex_);
  return out_session_ == session ? out_frame_ : nullptr;
}

void EffectFrameWorker::WorkerLoop() {
  ::pthread_setname_np(::pthread_self(), "effect-worker");
  RebuildBufferPool();
  while (true) {
    avf::VideoSamplePtr sample;
    uint64_t session = 0;
    {
      std::unique_lock<std::mutex> lock(raw_mutex_);
      raw_cond_.wait(lock, [this] { return stop_.load() || raw_frame_ != nullptr; });
      if (stop_) break;
      sample = std::move(raw_frame_);
      raw_frame_.reset();
      session = raw_session_;
    }
    corevideo::PixelBuffer* src = sample->buffer();
    // The output follows the camera's frame size, unless a size was asked
    // for: that one is kept and the engine scales into it.
    const size_t width = src->Width(), height = src->Height();
    const bool asked = res_changed_.exchange(false);
    if (width != last_width_ || height != last_height_ || asked) {
      last_width_ = width;
      last_height_ = height;
      if (!asked) {
        dst_width_ = width;
        dst_height_ = height;
      }
      RebuildBufferPool();
    }
    corevideo::Return status = corevideo::kReturnSuccess;
    const size_t made = pool_->Size();
    FramePtr output = pool_->Take(&status);
    if (!output) {
      LLOGE << "  out of pixel buffers " << status;
      continue;
    }
    if (pool_->Size() != made) ++buffers_made_;
    corevideo::PixelBuffer* out = output.get();
    const bool ok = tools_->handleEffect(*sample, out);
    latest_alg_fps_ = tools_->getAlgFps();
    // A frame the engine failed on leaves the last good one published.
    if (!ok) {
      ++failed_;
      continue;
    }
    last_latency_us_ = WorkerMonotonicUs() - sample->pts_us();
    ++processed_;
    std::lock_guard<std::mutex> lock(out_mutex_);
    out_frame_ = output;
    out_session_ = session;
  }
  LLOGI << "thread exit";
  // Every end of a capture run leaves the engine as the settings file says,
  // with no overlay resources held for a camera that may not come back.
  tools_->resetParam();
  tools_->releaseOverlayRenderResources();
  pool_.reset();
}

int EffectFrameWorker::GetCurrentMode() { return tools_->getCurrentMode(); }

std::string EffectFrameWorker::OverlayStatusText() { return tools_->getOverlayStatuses().dump(); }

}  // namespace crv
