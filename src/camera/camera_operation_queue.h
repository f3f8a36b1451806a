#pragma once

// One object's camera operations, one after another on the interface thread.
// An operation that waits for the camera's answer holds back the ones asked
// for after it, so each starts from the state its predecessors left, as it
// would had the camera answered at once; meanwhile the thread is free.

#include <deque>
#include <functional>
#include <memory>
#include <utility>

namespace Rureva {

class CameraOperationQueue {
 public:
  // An operation calls its `done` once, when it has finished (at once, or
  // from the camera's answer).
  using Done = std::function<void()>;
  using Operation = std::function<void(Done done)>;

  // Runs `operation` now when nothing is under way, else after the
  // operations asked for before it.
  void Run(Operation operation) {
    waiting_.push_back(std::move(operation));
    Next();
  }
  // An operation is under way or waiting.
  bool Busy() const { return running_ || !waiting_.empty(); }

 private:
  void Next() {
    // An operation that finishes at once is followed from this loop, not
    // from inside its own call.
    if (advancing_) return;
    advancing_ = true;
    while (!running_ && !waiting_.empty()) {
      Operation operation = std::move(waiting_.front());
      waiting_.pop_front();
      running_ = true;
      auto finished = std::make_shared<bool>(false);
      std::weak_ptr<bool> alive = alive_;
      operation([this, finished, alive] {
        if (*finished || alive.expired()) return;
        *finished = true;
        running_ = false;
        Next();
      });
    }
    advancing_ = false;
  }

  std::deque<Operation> waiting_;
  bool running_ = false;
  bool advancing_ = false;
  // Answers that come after the queue is gone finish nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Rureva
