#pragma once

// Progress and cancel state of one editing job, shared with the thread that
// may cancel it. Locks its own state.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace vxa {
namespace dynamic_ae {

class ProgressManager {
 public:
  using Callback = std::function<void(int32_t)>;
  explicit ProgressManager(Callback callback = {}) : callback_(std::move(callback)) {}

  // Stores `progress` and reports it; true once a cancellation was asked for.
  bool CheckCancelAndSetProgress(int32_t progress);
  void Cancel();
  int32_t Progress() const;
  std::atomic<bool>& CallbackSwitch() { return callback_on_; }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  Callback callback_;
  std::atomic<bool> callback_on_{true};
  int32_t progress_ = 0;
  bool cancel_requested_ = false;
  bool cancel_seen_ = false;
};

}  // namespace dynamic_ae
}  // namespace vxa
