#pragma once

// The physical camera the virtual camera shows: the camera named by the
// application's last switch, else the first capture device. Frames arrive
// as NV12 samples on the capture thread; a lost camera is reported once and
// reopened by the next Refresh.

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
  using FrameHandler = std::function<void(const avf::VideoSamplePtr&)>;

  VideoCapture(std::shared_ptr<avf::V4l2Io> io, FrameHandler on_frame);
  ~VideoCapture();

  // Picks the camera among the candidates (index, or -1 for the first).
  using Chooser = std::function<int(const std::vector<avf::CaptureDeviceInfo>&)>;

  void SetChooser(Chooser chooser);
  // The output size; the camera is captured at the size-table size for it.
  void SetTarget(int width, int height, int fps);
  // Opens the chosen camera when nothing streams or `rechoose` asks to
  // choose again; the camera that streams is kept while it works.
  void Refresh(bool rechoose);
  bool Streaming() const;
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
  int width_ = 1920, height_ = 1080, fps_ = 30;
  std::string current_;
  std::string current_name_;
  bool failed_ = false;
  // Refresh's own state (one caller): the ids of the last look, and whether
  // the camera in use went away.
  std::set<std::string> known_;
  bool lost_ = false;
};

}  // namespace crv
