#pragma once

#include <pthread.h>
#include <sys/resource.h>

#include <csignal>

namespace veyra_test {

// Holds this process's file size limit at `limit` bytes while in scope, so
// that a write past it is refused as a full disk refuses it. With
// `lift_on_first_refusal`, the first write of the constructing thread that
// is refused lifts the limit, so that only one attempt of a save fails; a
// write of another thread meanwhile (a log line into a file) is refused
// without lifting it.
class FileSizeLimit {
 public:
  FileSizeLimit(rlim_t limit, bool lift_on_first_refusal) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    owner_ = pthread_self();
    old_handler_ = std::signal(SIGXFSZ, lift_on_first_refusal ? &Lift : SIG_IGN);
    rlimit l = saved_;
    l.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  // The signal goes to the thread whose write was refused.
  static void Lift(int) {
    if (pthread_equal(pthread_self(), owner_)) setrlimit(RLIMIT_FSIZE, &saved_);
  }
  static inline rlimit saved_{};
  static inline pthread_t owner_{};
  void (*old_handler_)(int) = nullptr;
};

}  // namespace veyra_test
