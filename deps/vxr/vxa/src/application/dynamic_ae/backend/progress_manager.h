#pragma once

// Progress and cancel state of one editing job, shared by the job's back end
// and the thread that may cancel it. Locks its own state.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "Utils/camfx_api.h"

namespace vxa {
namespace dynamic_ae {

class ProgressManager {
 public:
  using Callback = std::function<void(int32_t)>;
  CAMFX_API explicit ProgressManager(Callback callback = {});

  // Called by the job at each progress point: stores `progress` (unless a
  // cancel was already acknowledged), reports it through the callback and
  // answers true once a cancel has been requested. The callback runs under
  // the manager's lock; it must not call back into the manager.
  CAMFX_API bool CheckCancelAndSetProgress(int32_t progress);
  // Requests cancellation without waiting for the job.
  CAMFX_API void Cancel();
  // Requests cancellation and waits until the job acknowledges it at its next
  // progress point. Returns at once when no job is running: the request then
  // stays pending and stops the next job at its first progress point.
  CAMFX_API void CancelAndWait();
  // The job brackets its run with these, so that a cancel arriving after the
  // last progress point does not wait for ever.
  CAMFX_API void BeginJob();
  CAMFX_API void EndJob();

  CAMFX_API int32_t Progress() const { return progress_.load(); }
  // 0 running, 1 cancel requested, 2 cancel acknowledged by the job.
  CAMFX_API int32_t CancelState() const;
  // While off, progress is stored but not reported.
  std::atomic<bool>& CallbackSwitch() { return callback_enabled_; }

 private:
  std::atomic<int32_t> progress_{0};
  // Posted without the lock, so that a canceller never waits for a
  // progress callback to return before its request is seen.
  std::atomic<int32_t> cancel_state_{0};
  int32_t running_jobs_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable cond_;
  Callback progress_callback_;
  std::atomic<bool> callback_enabled_{true};
};

// Marks a job as running for the life of the guard; no-op without a manager.
class ProgressJobGuard {
 public:
  explicit ProgressJobGuard(ProgressManager* manager) : manager_(manager) {
    if (manager_) manager_->BeginJob();
  }
  ~ProgressJobGuard() {
    if (manager_) manager_->EndJob();
  }
  ProgressJobGuard(const ProgressJobGuard&) = delete;
  ProgressJobGuard& operator=(const ProgressJobGuard&) = delete;

 private:
  ProgressManager* manager_;
};

}  // namespace dynamic_ae
}  // namespace vxa
