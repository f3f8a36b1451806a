/*
 * Keeps a job's progress and cancel request under one mutex; Cancel only sets a flag, which the
 * job learns of from its next progress report.
 */
#include "application/dynamic_ae/backend/dedup/progress_manager.h"

namespace vxa {
namespace dynamic_ae {

bool ProgressManager::CheckCancelAndSetProgress(int32_t progress) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!cancel_requested_) {
    progress_ = progress;
    if (callback_ && callback_on_.load()) callback_(progress);
    return false;
  }
  // Progress stays at the first report that sees the request; later reports leave it unchanged.
  if (!cancel_seen_) {
    progress_ = progress;
    cancel_seen_ = true;
  }
  cv_.notify_all();
  if (callback_ && callback_on_.load()) callback_(progress);
  return true;
}

void ProgressManager::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancel_requested_ = true;
}

int32_t ProgressManager::Progress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return progress_;
}

}  // namespace dynamic_ae
}  // namespace vxa
