#pragma once

// Where the virtual camera's frames go: a v4l2loopback device (found by its
// card label) when one exists, else a Y4M stream written to a file or FIFO.
// Frames arrive as BGRA and leave as planar 4:2:0 at the stream's size.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corevideo/corevideo.h"
#include "frame_pool.h"
#include "loopback_io.h"

namespace crv {

class FrameOutput {
 public:
  // `io`: the kernel behind the loopback device (empty: this machine's).
  explicit FrameOutput(std::shared_ptr<LoopbackIo> io = nullptr);
  ~FrameOutput();
  // A loopback device whose card label is `label`; false when none exists
  // or it refuses the format.
  bool OpenLoopback(const std::string& label, int width, int height, int fps);
  // A Y4M stream at `path`. A FIFO waits here for its reader, asking
  // `stop` between tries; false when `stop` says so.
  bool OpenY4m(const std::string& path, int width, int height, int fps,
               const std::function<bool()>& stop = nullptr);
  // False once the reader has gone away. The frame written last is held
  // until the next one: a frame held cannot be handed out and refilled, so
  // the same frame again goes out as the bytes it was converted to.
  bool Write(const FramePtr& bgra);
  void Close();
  std::string Describe() const { return description_; }

  bool IsLoopback() const { return fd_ >= 0 && !y4m_; }
  // Whether a program reads the loopback device. Modules that tell the
  // number of streaming readers by event are asked (waiting up to
  // `timeout_ms` for news); with older ones a reader is a process other
  // than this one that holds the device open, looked for at most every
  // kOpenerScanInterval (the answer between looks is the last one).
  bool LoopbackReaders(int timeout_ms);
  // Whether the device tells its readers by event.
  bool HasReaderEvents() const { return reader_events_; }
  static constexpr std::chrono::milliseconds kOpenerScanInterval{200};

 private:
  static void WidenPipe(int fd, size_t frame_bytes);
  bool WriteAll(const void* data, size_t size);
  bool OthersHoldNode();

  std::shared_ptr<LoopbackIo> io_;
  int fd_ = -1;
  bool y4m_ = false;
  std::string node_;
  bool reader_events_ = false;
  uint32_t readers_ = 0;
  bool openers_ = false;
  std::chrono::steady_clock::time_point next_scan_{};
  int width_ = 0, height_ = 0;
  std::string description_;
  std::vector<uint8_t> i420_;
  FramePtr converted_;
};

// A BGRA picture of even width and height as planar 4:2:0 (BT.601 video
// range, chroma from the top-left pixel of each 2 x 2 block), into `out`
// of width * height * 3 / 2 bytes: the bytes OpenCV's conversion gives.
void BgraToI420(const uint8_t* bgra, size_t stride, int width, int height, uint8_t* out);

// The loopback device node with card label `label`, or empty.
std::string FindLoopbackNode(LoopbackIo& io, const std::string& label);

}  // namespace crv
