#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vxa {

// Fixed set of named workers over one FIFO queue, started by the first
// submission. The destructor runs every queued task, then joins the workers.
class ThreadPool {
 public:
  // A pool needs at least one worker: a count of 0, whose tasks would never
  // run, is taken as 1.
  ThreadPool(size_t thread_count, std::string name)
      : thread_count_(thread_count == 0 ? 1 : thread_count), name_(std::move(name)) {}

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  ~ThreadPool() {
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      stopping_ = true;
    }
    condition_.notify_all();
    std::lock_guard<std::mutex> lock(start_mutex_);
    for (auto& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }

  template <class F, class... Args>
  auto enqueue(F&& f, Args&&... args) -> std::future<std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>> {
    using R = std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>;
    ensureInit();
    auto task = std::make_shared<std::packaged_task<R()>>(
        std::bind(std::forward<F>(f), std::forward<Args>(args)...));
    std::future<R> result = task->get_future();
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      if (stopping_) throw std::runtime_error("enqueue on stopped ThreadPool");
      tasks_.emplace_back([task] { (*task)(); });
    }
    condition_.notify_one();
    return result;
  }

  size_t thread_count() const { return thread_count_; }

 private:
  void ensureInit() {
    if (started_.exchange(true)) return;
    std::lock_guard<std::mutex> lock(start_mutex_);
    {
      // A pool whose destructor has begun starts no worker: nobody would
      // join it, and the submission is refused below.
      std::lock_guard<std::mutex> queue_lock(queue_mutex_);
      if (stopping_) return;
    }
    for (size_t i = 0; i < thread_count_; ++i) workers_.emplace_back([this] { WorkerLoop(); });
  }

  void WorkerLoop() {
    const std::string thread_name = name_.empty() ? "vxa" : name_.substr(0, 15);
    pthread_setname_np(pthread_self(), thread_name.c_str());
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(queue_mutex_);
        condition_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (stopping_ && tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  size_t thread_count_;
  std::string name_;
  std::vector<std::thread> workers_;
  std::atomic<bool> started_{false};
  std::mutex start_mutex_;
  std::deque<std::function<void()>> tasks_;
  std::mutex queue_mutex_;
  std::condition_variable condition_;
  bool stopping_ = false;
};

}  // namespace vxa
