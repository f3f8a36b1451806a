/*
 * A job reports progress and learns of a cancel in the same call, while another thread posts the
 * cancel through an atomic and may sleep on the condition variable. That sleep ends when the job
 * acknowledges the request or the count of running jobs reaches zero.
 */
#include "application/dynamic_ae/backend/progress_manager.h"

#include <utility>

namespace vxa {
namespace dynamic_ae {

ProgressManager::ProgressManager(Callback callback) : progress_callback_(std::move(callback)) {}

bool ProgressManager::CheckCancelAndSetProgress(int32_t progress) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Read once per call, so a request posted after this load is answered at the next progress
  // point.
  const int32_t state = cancel_state_.load();
  if (state == 0) {
    progress_.exchange(progress);
  } else {
    // The acknowledging point stores its value; later points keep it.
    if (state == 1) progress_.exchange(progress);
    cancel_state_.store(2);
    cond_.notify_all();
  }
  if (progress_callback_ && callback_enabled_.load()) progress_callback_(progress_.load());
  return state > 0;
}

void ProgressManager::Cancel() { cancel_state_.store(1); }

void ProgressManager::CancelAndWait() {
  cancel_state_.store(1);
  std::unique_lock<std::mutex> lock(mutex_);
  // Waiting releases the mutex, which the job needs to acknowledge or to end.
  cond_.wait(lock, [this] { return cancel_state_.load() == 2 || running_jobs_ == 0; });
}

void ProgressManager::BeginJob() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++running_jobs_;
}

void ProgressManager::EndJob() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_jobs_ > 0) --running_jobs_;
  cond_.notify_all();
}

int32_t ProgressManager::CancelState() const { return cancel_state_.load(); }

}  // namespace dynamic_ae
}  // namespace vxa
