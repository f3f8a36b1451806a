/*
 * Captures the monitor of the default output and hands its blocks to the caller's callback,
 * replacing the stream when it ends by itself. StartCapture clears the restart state and calls
 * StartCaptureInternal; a stream error leads to HandleUnexpectedStop, which queues a delayed task
 * on a restart thread that calls StartCaptureInternal again. The `cancelled` flag, set by cleanup
 * and cleared by StartCapture, tells a deliberate stop from a failure. A shared owner token lets
 * late errors and waiting restarts find out whether the capture object still exists.
 */
#include "airecording/audio/screen_capture_audio.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "coreaudio/pulse_audio.h"
#include "llog/llog.h"

namespace Rureva {
namespace screen_capture_detail {

inline constexpr int kScreenMaxRestarts = 5;
inline std::atomic<int64_t> g_screen_restart_window_ms{10000};
inline std::atomic<int> g_screen_restart_unit_ms{800};

inline int64_t ScreenWallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The clock the restart window is measured on; tests put their own in place.
inline std::atomic<int64_t (*)()> g_screen_restart_clock{nullptr};

// The pointer is loaded once, so a change to null between the test and the call does no harm.
inline int64_t RestartClockMs() {
  int64_t (*clock)() = g_screen_restart_clock.load();
  return clock ? clock() : ScreenWallMs();
}

// The error handler and queued restarts hold this through shared_ptr, so it can outlive the
// capture object. `alive` is read and written under the mutex.
struct OwnerToken {
  std::recursive_mutex mutex;
  bool alive = true;
};

// A serial queue of delayed tasks on one named thread.
class DelayedSerialQueue {
 public:
  // The thread starts in the constructor body, when the mutex, condition and task list it uses
  // already exist. The name is read on the new thread, so it must outlive this call; string
  // literals do.
  explicit DelayedSerialQueue(const char* name) {
    thread_ = std::thread([this, name] {
      pthread_setname_np(pthread_self(), name);
      Run();
    });
  }
  // Setting `quit_` under the mutex keeps the wake-up from falling between Run's check and its
  // wait. Tasks not yet begun are discarded, and join waits for one that is running, so the queue
  // must not be destroyed from one of its own tasks.
  ~DelayedSerialQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void After(int delay_ms, std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms), std::move(task)});
    }
    cv_.notify_all();
  }

 private:
  struct Task {
    std::chrono::steady_clock::time_point due;
    std::function<void()> run;
  };
  // Runs tasks in order of due time, not of insertion; with equal times the strict comparison
  // keeps the one queued first. After a wait the list is searched again, because a task added
  // meanwhile may be due earlier.
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
      if (tasks_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto next = tasks_.begin();
      for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
        if (it->due < next->due) next = it;
      }
      if (std::chrono::steady_clock::now() < next->due) {
        cv_.wait_until(lock, next->due);
        continue;
      }
      std::function<void()> run = std::move(next->run);
      tasks_.erase(next);
      // The mutex is released while the task runs, so After can be called from the task itself or
      // from other threads without waiting for it to end.
      lock.unlock();
      run();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  bool quit_ = false;
  std::thread thread_;
};

// Shared by every capture object of the process and never reset, so the
// format is described once per process and the statistics line counts every
// buffer the process has handled.
struct ScreenDiagnostics {
  std::atomic<bool> format_logged{false};
  std::atomic<int32_t> buffers{0};
  std::atomic<int64_t> last_stats_ms{0};
};

inline ScreenDiagnostics& ProcessScreenDiagnostics() {
  static ScreenDiagnostics diagnostics;
  return diagnostics;
}

}  // namespace screen_capture_detail

using screen_capture_detail::DelayedSerialQueue;
using screen_capture_detail::g_screen_restart_unit_ms;
using screen_capture_detail::kScreenMaxRestarts;
using screen_capture_detail::g_screen_restart_window_ms;
using screen_capture_detail::OwnerToken;
using screen_capture_detail::ProcessScreenDiagnostics;
using screen_capture_detail::ScreenDiagnostics;
using screen_capture_detail::RestartClockMs;
using screen_capture_detail::ScreenWallMs;

struct ScreenCaptureAudio::Impl {
  std::mutex stream_mutex;  // guards the `stream` pointer only
  std::unique_ptr<coreaudio::CaptureStream> stream;
  std::atomic<bool> streamRunning{false};
  // Also set when a start fails, since that path goes through cleanup too.
  std::atomic<bool> cancelled{false};
  std::unique_ptr<DelayedSerialQueue> restartQueue;
  AudioCallback callback;
  std::atomic<int32_t> restartAttempts{0};
  std::atomic<int64_t> lastStartMs{0};
  std::shared_ptr<OwnerToken> ownerToken = std::make_shared<OwnerToken>();
};

// The restart settings are process-wide: a change affects every capture object, from its next
// unexpected stop on.
void ScreenCaptureAudio::SetRestartDelayUnitMs(int ms) { g_screen_restart_unit_ms = ms; }

void ScreenCaptureAudio::SetRestartWindowMs(int64_t ms) { g_screen_restart_window_ms = ms; }

void ScreenCaptureAudio::SetRestartClock(int64_t (*clock_ms)()) { screen_capture_detail::g_screen_restart_clock = clock_ms; }

ScreenCaptureAudio::ScreenCaptureAudio() : impl(std::make_unique<Impl>()) {
  impl->restartQueue = std::make_unique<DelayedSerialQueue>("audiorestart");
}

// The token is marked dead before the queue is joined, so a restart that has not passed its check
// gives up. Its mutex must be free again by the time of the join: a restart waiting for it would
// otherwise block the join forever.
ScreenCaptureAudio::~ScreenCaptureAudio() {
  StopCapture();
  {
    std::lock_guard<std::recursive_mutex> lock(impl->ownerToken->mutex);
    impl->ownerToken->alive = false;
  }
  // Joins a restart that runs; restarts still waiting for their delay are
  // dropped with the queue.
  impl->restartQueue.reset();
  // StopCapture returns early when `capturing` is false, and a restart may have installed a stream
  // after it ran; this second cleanup picks up what is left.
  cleanup();
}

bool ScreenCaptureAudio::HasScreenRecordingPermission() {
  return coreaudio::FindSource(coreaudio::kDefaultMonitorSource, nullptr);
}

void ScreenCaptureAudio::RequestScreenRecordingPermission() {
  static std::once_flag once;
  std::call_once(once, [] {
    LLOGI << "Requesting screen recording permission...: the system audio needs no permission here";
  });
}

bool ScreenCaptureAudio::StartCapture(AudioCallback callback) {
  if (capturing) {
    LLOGW << "Already capturing";
    return false;
  }
  if (!callback) {
    LLOGE << "Callback is null";
    return false;
  }
  impl->callback = std::move(callback);
  // Zero also marks a first start: StartCaptureInternal acts on `cancelled` only when this counter
  // is above zero.
  impl->restartAttempts = 0;
  impl->cancelled = false;
  return StartCaptureInternal();
}

// Serves both the first start and the restarts. The stream becomes visible to cleanup only after
// Start has succeeded, so a stop that arrives earlier leaves just the `cancelled` flag behind,
// which a restart checks below.
bool ScreenCaptureAudio::StartCaptureInternal() {
  LLOGI << "Starting system audio capture...";
  impl->streamRunning = false;
  auto stream = std::make_unique<coreaudio::CaptureStream>();
  // The data handler gets its own copy, so the audio path does not touch `impl`; the original
  // stays there for later restarts.
  AudioCallback callback = impl->callback;
  std::weak_ptr<OwnerToken> weak_token = impl->ownerToken;
  std::shared_ptr<OwnerToken> token = impl->ownerToken;
  const bool started = stream->Start(
      coreaudio::kDefaultMonitorSource, sampleRate, channels, "audiocapture",
      [callback](const float* samples, size_t frames, int ch, int rate, int64_t ts) {
        ScreenDiagnostics& d = ProcessScreenDiagnostics();
        if (!d.format_logged.exchange(true)) {
          LLOGI << "Audio format details: Float32, Sample Rate: " << rate << ", Channels: " << ch;
        }
        const int64_t now = ScreenWallMs();
        // Levels are computed for the first block and then at most about once a second, over that
        // single block. Samples 0.5 and -0.25 give a peak of 50% and an average of 37%. The logged
        // count does not yet include the current block.
        if (d.buffers.load() == 0 || now - d.last_stats_ms.load() >= 1000) {
          float peak = 0;
          double sum = 0;
          const size_t n = frames * size_t(ch);
          for (size_t i = 0; i < n; ++i) {
            const float a = samples[i] < 0 ? -samples[i] : samples[i];
            peak = a > peak ? a : peak;
            sum += a;
          }
          LLOGI << "System audio: Frames=" << frames << ", Channels=" << ch << ", SR=" << rate
                << ", MaxVol=" << int(peak * 100) << "%, AvgVol=" << int(n ? sum / double(n) * 100 : 0)
                << "%, Callbacks=" << d.buffers.load();
          d.last_stats_ms = now;
        }
        ++d.buffers;
        callback(samples, frames, ch, rate, ts);
      },
      [this, token](int code, const std::string& text) {
        LLOGE << "ScreenCaptureKit stream stopped with error: " << text << " (domain: pulseaudio, code: " << code << ")";
        // `this` may be used only after `alive` is seen true under this lock. Holding it through
        // the call keeps the destructor from going on to tear the object down meanwhile.
        std::lock_guard<std::recursive_mutex> lock(token->mutex);
        if (token->alive) HandleUnexpectedStop(code, "pulseaudio", text);
      });
  if (!started) {
    LLOGE << "Failed to start system audio capture";
    cleanup();
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(impl->stream_mutex);
    impl->stream = std::move(stream);
  }
  impl->streamRunning = true;
  if (impl->cancelled && impl->restartAttempts > 0) {
    // A stop came while this restart was starting: it found nothing to stop.
    cleanup();
    return false;
  }
  capturing = true;
  impl->lastStartMs = RestartClockMs();
  LLOGI << "System audio capture initialized";
  return true;
}

void ScreenCaptureAudio::StopCapture() {
  if (!capturing) return;
  LLOGI << "Stopping system audio capture...";
  cleanup();
  capturing = false;
  LLOGI << "System audio capture stopped";
}

void ScreenCaptureAudio::cleanup() {
  // Set before the stream is stopped, so an error reported because of that stop is not taken for a
  // failure and restarted.
  impl->cancelled = true;
  std::unique_ptr<coreaudio::CaptureStream> stream;
  {
    std::lock_guard<std::mutex> lock(impl->stream_mutex);
    // Moving the pointer out under the lock gives the stream to one caller only, and lets Stop run
    // without holding the mutex.
    stream = std::move(impl->stream);
  }
  if (stream) {
    if (!impl->streamRunning) LLOGI << "Stream not started yet, cleaning up directly";
    stream->Stop();
  }
  impl->streamRunning = false;
}

// Runs inside the failing stream's own error handler, so it merely decides and schedules; stopping
// the old stream and starting a new one is left to the restart thread.
void ScreenCaptureAudio::HandleUnexpectedStop(int32_t code, const std::string& domain,
                                              const std::string& description) {
  if (impl->cancelled) {
    LLOGI << "Stream stopped during active cleanup, skip auto-restart";
    return;
  }
  if (code == coreaudio::AccessDeniedError()) {
    LLOGW << "Speaker capture stopped (code=" << code << ", " << description
          << "), not recoverable, giving up auto-restart";
    capturing = false;
    return;
  }
  // With the default window of 10000 ms, a stop 10001 ms after the last start begins a new series,
  // while one at exactly 10000 ms still counts towards the old one.
  if (RestartClockMs() - impl->lastStartMs > g_screen_restart_window_ms.load()) impl->restartAttempts = 0;
  // Earlier counts 0 to 4 become attempts 1 to 5; the sixth stop in a series finds 5 and gives up.
  const int32_t previous = impl->restartAttempts.fetch_add(1);
  if (previous >= kScreenMaxRestarts) {
    LLOGE << "Speaker capture has been restarted " << kScreenMaxRestarts
          << " times consecutively and still failing, giving up auto-restart";
    capturing = false;
    return;
  }
  const int32_t attempt = previous + 1;
  // With the default unit of 800 ms the waits are 800, 1600, 2400, 3200 and 4000 ms.
  const int delay = attempt * g_screen_restart_unit_ms.load();
  LLOGW << "Speaker capture stopped unexpectedly (code=" << code << ", domain=" << domain << ", " << description
        << "), auto-restart in " << delay << "ms (attempt " << attempt << "/" << kScreenMaxRestarts << ")";
  std::shared_ptr<OwnerToken> token = impl->ownerToken;
  // The token is held just for the checks and for taking the old stream. Beyond that block the
  // object stays valid because its destructor joins this thread before releasing `impl`.
  impl->restartQueue->After(delay, [this, token, attempt] {
    std::unique_ptr<coreaudio::CaptureStream> old;
    {
      std::lock_guard<std::recursive_mutex> lock(token->mutex);
      if (!token->alive) return;
      if (impl->cancelled) {
        LLOGI << "Cancelled before restart, skip speaker capture restart";
        return;
      }
      {
        std::lock_guard<std::mutex> stream_lock(impl->stream_mutex);
        old = std::move(impl->stream);
      }
      impl->streamRunning = false;
    }
    if (old) old->Stop();  // its thread has already ended; this only joins it
    // A stop may have come while the old stream was being joined without the lock.
    if (impl->cancelled) return;
    if (StartCaptureInternal()) {
      LLOGI << "Speaker capture auto-restart succeeded (attempt " << attempt << ")";
    } else {
      LLOGE << "Speaker capture auto-restart failed (attempt " << attempt << ")";
      // A restart that cannot start its stream ends the series; the attempt count covers streams
      // that started and then stopped.
      capturing = false;
    }
  });
}

}  // namespace Rureva
