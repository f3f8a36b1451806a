#pragma once

// Runs the effect library on the newest camera frame on a thread of its own.
// Two one-element slots, each under its own mutex: the newest raw frame (a
// new one replaces one not yet taken, which is then dropped) and the last
// good processed frame, which the frame clock takes without waiting. A
// frame the engine fails on publishes nothing: the last good frame stays,
// and before the first good frame of a capture there is none.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "avfoundation/capture.h"
#include "corevideo/corevideo.h"
#include "frame_pool.h"

namespace crv {

class CamfxTools;

class EffectFrameWorker {
 public:
  // Takes the engine wrapper and has it start loading its models at once.
  explicit EffectFrameWorker(std::shared_ptr<CamfxTools> tools);
  ~EffectFrameWorker();

  // (Re)starts the worker thread rendering at `width` x `height`; the
  // first camera frame then sets the output size to its own, unless a size
  // is asked for with MarkResChanged.
  void StartWithDstWidth(size_t width, size_t height);
  // Stops and joins the worker thread and drops its frames and pool.
  void Stop();
  // A new output size, applied on the next frame: the engine scales into it.
  void MarkResChanged(size_t width, size_t height);
  size_t DstWidth() const { return dst_width_.load(); }
  size_t DstHeight() const { return dst_height_.load(); }
  // Output buffers the pool has made over its lives (a warm pool makes none).
  uint64_t BuffersMade() const { return buffers_made_.load(); }
  // `session` numbers the capture the frame came from.
  void SubmitRawFrame(const avf::VideoSamplePtr& sample, uint64_t session);
  // The last good processed frame (BGRA) of capture `session`, or none: a
  // frame of an earlier capture is not handed out for a later one.
  FramePtr CopyCurrentProcessedFrame(uint64_t session);
  int LatestAlgFps() const { return latest_alg_fps_.load(); }
  // The engine's mode for the last frame.
  int GetCurrentMode();
  // The overlay items' statuses as compact JSON text: one {"id", "finished"}
  // object per item in the engine's order; "[]" when there are none.
  std::string OverlayStatusText();
  uint64_t Processed() const { return processed_.load(); }
  uint64_t Dropped() const { return dropped_.load(); }
  // Frames the engine failed on.
  uint64_t Failed() const { return failed_.load(); }
  // Capture-to-publication time of the last processed frame, microseconds.
  int64_t LastLatencyUs() const { return last_latency_us_.load(); }

 private:
  void WorkerLoop();
  void RebuildBufferPool();
  void ReleaseFramesAndPool();

  std::shared_ptr<CamfxTools> tools_;
  std::mutex thread_mutex_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex raw_mutex_;
  std::condition_variable raw_cond_;
  avf::VideoSamplePtr raw_frame_;
  uint64_t raw_session_ = 0;
  std::mutex out_mutex_;
  FramePtr out_frame_;
  uint64_t out_session_ = 0;
  std::atomic<int> latest_alg_fps_{0};
  // Output buffers: the worker thread's alone while it runs.
  std::unique_ptr<FramePool> pool_;
  size_t last_width_ = 0, last_height_ = 0;
  std::atomic<size_t> dst_width_{0}, dst_height_{0};
  std::atomic<bool> res_changed_{false};
  std::atomic<uint64_t> buffers_made_{0};
  std::atomic<uint64_t> processed_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> failed_{0};
  std::atomic<int64_t> last_latency_us_{0};
};

}  // namespace crv
