/*
 * Runs queued blocks one at a time, in order, on a thread the queue owns. Async and the destructor
 * share the block list and the stop flag under one mutex. After the stop flag is set new blocks
 * are dropped, and the destructor joins once those already queued have run.
 */
#include "coremediaio/dispatch_queue.h"

#include <pthread.h>

namespace cmio {

DispatchQueue::DispatchQueue(std::string label, std::string thread_name)
    : label_(std::move(label)), thread_name_(thread_name.empty() ? label_ : std::move(thread_name)) {
  thread_ = std::thread([this] { Run(); });
}

DispatchQueue::~DispatchQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DispatchQueue::Async(std::function<void()> block) {
  if (!block) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    blocks_.push_back(std::move(block));
  }
  wake_.notify_one();
}

bool DispatchQueue::IsCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void DispatchQueue::Run() {
  pthread_setname_np(pthread_self(), thread_name_.substr(0, 15).c_str());
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !blocks_.empty(); });
    // A stop with blocks left still runs them; the thread ends only on an empty list.
    if (blocks_.empty()) return;
    std::function<void()> block = std::move(blocks_.front());
    blocks_.pop_front();
    // Unlocked while the block runs, so the block can itself call Async.
    lock.unlock();
    block();
    lock.lock();
  }
}

}  // namespace cmio
