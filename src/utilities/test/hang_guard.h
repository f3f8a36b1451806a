#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace veyra_test {

// Runs `on_hang` when the scope is still open after a generous while, so
// that code which blocks or spins makes its test fail instead of hanging the
// whole run.
class HangGuard {
 public:
  explicit HangGuard(std::function<void()> on_hang, std::chrono::seconds after = std::chrono::seconds(60))
      : on_hang_(std::move(on_hang)) {
    thread_ = std::thread([this, after] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (cv_.wait_for(lock, after, [this] { return done_; })) return;
      fired_ = true;
      on_hang_();
    });
  }
  ~HangGuard() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

  bool fired() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fired_;
  }

 private:
  std::function<void()> on_hang_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// Frees a reader blocked on opening the FIFO: opening the writing end
// without blocking succeeds only while a reader waits, and closing it gives
// that reader an end of file.
inline void ReleaseFifoReader(const std::string& fifo) {
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

// A busy loop cannot be interrupted from another thread: end the program
// with a message instead.
inline void EndHungTest() {
  std::fprintf(stderr, "test did not return: the code under test blocks or runs away\n");
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace veyra_test
