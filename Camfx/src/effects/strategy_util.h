#pragma once

// Small helpers shared by the effect strategies.

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>

#include <opencv2/core.hpp>

extern "C" {
#include <libavutil/frame.h>
}

namespace strategy_util {

// The BGR24 working frame viewed as an image, without copying.
inline cv::Mat WrapBgrFrame(const std::shared_ptr<AVFrame>& frame) {
  const size_t stride =
      frame->linesize[0] != 0 ? static_cast<size_t>(frame->linesize[0]) : static_cast<size_t>(frame->width) * 3;
  return cv::Mat(frame->height, frame->width, CV_8UC3, frame->data[0], stride);
}

// True for an existing regular file. Devices, FIFOs, sockets and folders
// are never read as backgrounds or corner files: reading them could block
// the frame thread or never end.
inline bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Why a strategy declines its frames, logged once per cause: a missing model
// or file would otherwise write a line for every frame.
class DeclineLog {
 public:
  // True when `why` differs from the cause logged last (the caller logs it).
  bool ShouldLog(const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (why == last_) return false;
    last_ = why;
    return true;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    last_.clear();
  }

 private:
  std::mutex mutex_;
  std::string last_;
};

}  // namespace strategy_util
