#pragma once

// The physical camera the virtual camera shows: the camera named by the
// application's last switch, else the first capture device. Frames arrive
// as NV12 samples on the capture thread; a lost camera is reported once and
// reopened by the next Refresh.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "avfoundation/capture.h"

namespace crv {

class VideoCapture {
 public:
  // `session` numbers the capture the frame came from (see Session).
  using FrameHandler = std::function<void(const avf::VideoSamplePtr&, uint64_t session)>;

  VideoCapture(std::shared_ptr<avf::V4l2Io> io, FrameHandler on_frame);
  ~VideoCapture();

  // Picks the camera among the candidates (index, or -1 for the first).
  using Chooser = std::function<int(const std::vector<avf::CaptureDeviceInfo>&)>;

  void SetChooser(Chooser chooser);
  // Told the unique id of the camera as its capture starts (before its
  // first frame), and an empty text when a capture stops or fails to
  // start; called outside the capture's lock.
  using BindHandler = std::function<void(const std::string& unique_id)>;
  void SetBindHandler(BindHandler handler);
  // The output size; the camera is captured at the size-table size for it.
  void SetTarget(int width, int height, int fps);
  // Opens the chosen camera when nothing streams or `rechoose` asks to
  // choose again; the camera that streams is kept while it works.
  void Refresh(bool rechoose);
  bool Streaming() const;
  // The number of the capture that streams now, 0 while none does; each
  // camera opened gets a new one, so a frame numbered otherwise is from a
  // camera the stream no longer shows.
  uint64_t Session() const;
  // The unique id of the camera being captured, empty when none.
  std::string CurrentCamera() const;
  void Stop();

 private:
  void OnError(int error);

  std::shared_ptr<avf::V4l2Io> io_;
  FrameHandler on_frame_;
  mutable std::mutex mutex_;
  std::unique_ptr<avf::V4l2Capture> capture_;
  Chooser chooser_;
  BindHandler bind_handler_;
  int width_ = 1920, height_ = 1080, fps_ = 30;
  std::string current_;
  std::string current_name_;
  bool failed_ = false;
  uint64_t session_ = 0;
  // Refresh's own state (one caller): the ids of the last look, the camera
  // it last set out to open, and whether that camera went away. The camera
  // is remembered through a reopen that failed: a camera that fails and is
  // gone by the next look is a removal, not a free choice of another one.
  std::set<std::string> known_;
  std::string in_use_;
  bool lost_ = false;
  uint64_t sessions_ = 0;
};

}  // namespace crv
