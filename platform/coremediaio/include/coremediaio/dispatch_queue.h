#pragma once

// A serial queue: blocks run one at a time, in the order they were queued,
// on the queue's own thread, named `thread_name` (the label when empty;
// cut to the 15 characters a Linux thread name holds). Destruction runs
// what is already queued, then joins the thread; blocks queued afterwards
// are dropped.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace cmio {

class DispatchQueue {
 public:
  explicit DispatchQueue(std::string label, std::string thread_name = std::string());
  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  void Async(std::function<void()> block);
  const std::string& label() const { return label_; }
  // True on the queue's own thread.
  bool IsCurrent() const;

 private:
  void Run();

  const std::string label_;
  const std::string thread_name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> blocks_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace cmio
