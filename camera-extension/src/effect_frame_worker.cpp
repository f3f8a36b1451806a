#include "effect_frame_worker.h"

#include <pthread.h>
#include <time.h>

#include <opencv2/imgproc.hpp>

#include "camfx_warpper.h"
#include "llog/llog.h"

namespace crv {

namespace {
int64_t WorkerMonotonicUs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}
// NV12 (video range) into BGRA of the same size.
bool WorkerCopyCameraFrame(corevideo::PixelBuffer* nv12, corevideo::PixelBuffer* bgra) {
  if (nv12->PixelFormatType() == corevideo::fmt::k32BGRA) {
    cv::Mat(int(nv12->Height()), int(nv12->Width()), CV_8UC4, nv12->BaseAddress(), nv12->BytesPerRow())
        .copyTo(cv::Mat(int(bgra->Height()), int(bgra->Width()), CV_8UC4, bgra->BaseAddress(), bgra->BytesPerRow()));
    return true;
  }
  if (nv12->PlaneCount() != 2 || nv12->Width() != bgra->Width() || nv12->Height() != bgra->Height()) return false;
  const int width = int(nv12->Width()), height = int(nv12->Height());
  const cv::Mat luma(height, width, CV_8UC1, nv12->BaseAddressOfPlane(0), nv12->BytesPerRowOfPlane(0));
  const cv::Mat chroma(height / 2, width / 2, CV_8UC2, nv12->BaseAddressOfPlane(1), nv12->BytesPerRowOfPlane(1));
  cv::Mat dst(height, width, CV_8UC4, bgra->BaseAddress(), bgra->BytesPerRow());
  cv::cvtColorTwoPlane(luma, chroma, dst, cv::COLOR_YUV2BGRA_NV12);
  return true;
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
  out_session_ = 0;
  work_session_ = 0;
  engine_published_ = false;
  last_good_us_ = 0;
  last_good_hides_ = false;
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
    // Another camera, or the same one opened again, starts over: its own
    // picture until the engine's first good frame of it.
    if (session != work_session_) {
      work_session_ = session;
      engine_published_ = false;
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
    const bool hides = warpper_->HidesBackground();
    const bool ok = warpper_->Process(src, out, sample->pts_us() / 1000);
    latest_alg_fps_ = warpper_->AlgorithmFps();
    const int64_t now_us = WorkerMonotonicUs();
    if (!ok) {
      if (hides) {
        // Never the camera picture: the last good frame of this effect for
        // a short while, then nothing (the placeholder goes out).
        const bool keep = engine_published_ && last_good_hides_ && now_us - last_good_us_ <= kHoldLastGoodUs;
        ++withheld_;
        if (!keep) {
          std::lock_guard<std::mutex> lock(out_mutex_);
          if (out_session_ == session && out_frame_) LLOGW << "no effect frame for a while: sending the placeholder";
          out_frame_.reset();
          out_session_ = session;
        }
        continue;
      }
      // Plain mode: the camera picture is the effect. Before the engine's
      // first good frame it is published, so the stream never stalls on an
      // engine that yields nothing; afterwards the last good frame stays.
      if (!engine_published_ && WorkerCopyCameraFrame(src, out)) {
        ++passed_through_;
        std::lock_guard<std::mutex> lock(out_mutex_);
        out_frame_ = output;
        out_session_ = session;
      }
      continue;
    }
    {
      engine_published_ = true;
      last_good_us_ = now_us;
      last_good_hides_ = hides && warpper_->HidesBackground();
      last_latency_us_ = now_us - sample->pts_us();
      ++processed_;
      std::lock_guard<std::mutex> lock(out_mutex_);
      out_frame_ = output;
      out_session_ = session;
    }
  }
  LLOGI << "thread exit";
  // Every end of a capture run leaves the engine as the settings file says,
  // with no overlay resources held for a camera that may not come back.
  warpper_->ResetParam();
  warpper_->ReleaseOverlayRenderResources();
}

int EffectFrameWorker::GetCurrentMode() { return warpper_->GetCurrentMode(); }

}  // namespace crv
