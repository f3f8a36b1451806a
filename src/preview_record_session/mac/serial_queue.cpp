/*
 * Runs posted functions on one worker thread that sleeps until a task or a stop request arrives,
 * with mutex_ guarding the state shared between callers and worker.
 */
#include "preview_record_session/mac/serial_queue.h"

#include <pthread.h>

namespace Rureva {

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)) {
  thread_ = std::thread(&SerialQueue::Run, this);
}

// Blocks until all queued tasks have run. It must not be called from the queue's own thread, which
// cannot join itself.
SerialQueue::~SerialQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void SerialQueue::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_all();
}

void SerialQueue::Sync(const std::function<void()>& task) {
  // Waiting here on the queue's own thread would deadlock, so the task runs at once, ahead of
  // anything queued.
  if (IsCurrent()) {
    task();
    return;
  }
  std::mutex done_mutex;
  std::condition_variable done_cv;
  bool done = false;
  Post([&] {
    task();
    std::lock_guard<std::mutex> lock(done_mutex);
    done = true;
    done_cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(done_mutex);
  done_cv.wait(lock, [&] { return done; });
}

void SerialQueue::Run() {
  // Linux limits thread names to 15 characters plus the terminator and rejects longer ones.
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // stopping, and everything queued has run
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs with mutex_ released, so a task may itself call Post().
    task();
  }
}

}  // namespace Rureva
