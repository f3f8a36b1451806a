#pragma once

// The physical camera the virtual camera shows: the camera named by the
// application's last switch, else the first capture device. Frames arrive
// as NV12 samples on the capture thread; a camera that stops delivering is
// reported once and opened again at the next Refresh.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "avfoundation/capture.h"

namespace crv {

// A frame duration: `value` / `timescale` seconds.
struct CaptureDuration {
  int64_t value = 1;
  int32_t timescale = 30;
};

// The rates one camera format offers: a fixed rate (min == max) for each of
// a camera's discrete frame intervals.
struct CaptureRateRange {
  double min_rate = 0;
  double max_rate = 0;
  CaptureDuration min_duration;  // of the highest rate
  CaptureDuration max_duration;  // of the lowest rate
};

// The range for `fps`: the first fixed range at that rate or the first
// that holds it, else the one whose highest rate is closest (the earlier on
// a tie); -1 for an empty list.
int SelectRateRange(const std::vector<CaptureRateRange>& ranges, double fps);
// The duration `range` runs at for `fps`: its own bound when the rate is
// fixed or `fps` lies outside it, else the fraction closest to 1/fps with a
// denominator of at most 1000.
CaptureDuration FrameDurationFor(const CaptureRateRange& range, double fps);
// The format captured for a capture size: the first in the camera's own
// order with exactly that size in a subtype the extension converts (YUYV or
// motion JPEG); -1 when none has it.
int CaptureChooseFormat(const std::vector<avf::CaptureFormat>& formats, int width, int height);
// The size the camera is captured at for an output size.
void CaptureSizeFor(int width, int height, int* capture_width, int* capture_height);

class VideoCapture {
 public:
  // `session` numbers the capture the frame came from (see Session).
  using FrameHandler = std::function<void(const avf::VideoSamplePtr&, uint64_t session)>;

  VideoCapture(std::shared_ptr<avf::V4l2Io> io, FrameHandler on_frame);
  ~VideoCapture();

  // Picks the camera among the candidates (index, or -1 for the first).
  using Chooser = std::function<int(const std::vector<avf::CaptureDeviceInfo>&)>;

  void SetChooser(Chooser chooser);
  // Told the unique id of the camera each time one is chosen (before it is
  // opened, so also of one that then fails to open, to take the size or to
  // stream), an empty text when a change finds none, and an empty text when
  // a capture stops; called outside the capture's lock.
  using BindHandler = std::function<void(const std::string& unique_id)>;
  void SetBindHandler(BindHandler handler);
  // The output size; the camera is captured at the size-table size for it.
  void SetTarget(int width, int height, float fps);
  // Opens the chosen camera when nothing streams or `rechoose` asks to
  // choose again; the camera that streams is kept while it works.
  void Refresh(bool rechoose);
  bool Streaming() const;
  // Whether the camera being captured, else the one that would be chosen,
  // offers the capture size for this output size in a format it can send.
  bool IsSupportRes(int width, int height);
  // A running capture switches to the capture size of a new output size,
  // or to another rate. The camera is chosen again: the running one changes
  // in place while it is still the choice; for a size, another chosen camera
  // replaces it, while a rate change leaves that to a new start. False when
  // nothing runs, no camera is found or the camera cannot.
  bool ChangedResolution(int width, int height);
  bool ChangedFrameRate(float fps);
  // The number of the capture that streams now, 0 while none does; each
  // camera opened gets a new one, so a frame numbered otherwise is from a
  // camera the stream no longer shows.
  uint64_t Session() const;
  // The unique id of the camera being captured, empty when none.
  std::string CurrentCamera() const;
  void Stop();

 private:
  void OnError(int error);
  // Names `device` (none: an empty name) as the bound camera.
  void Bind(const avf::CaptureDeviceInfo* device);
  // Forgets the bound camera; the bind handler hears it when one was bound.
  void Unbind();
  // For a change of a running capture: chooses and binds the camera again
  // into `chosen`, with the running camera's id in `running`; false when
  // nothing runs or no camera is found.
  bool ChooseAgain(std::string* running, avf::CaptureDeviceInfo* chosen);
  bool StartStreaming(avf::V4l2Capture& capture, uint64_t session);
  // Takes the running capture out for a change made with its stream
  // stopped, and puts it back; the ticks of the frame clock are held off by
  // the caller meanwhile.
  std::unique_ptr<avf::V4l2Capture> TakeRunning(uint64_t* session, float* fps);
  bool PutBack(std::unique_ptr<avf::V4l2Capture> capture, uint64_t session);

  std::shared_ptr<avf::V4l2Io> io_;
  FrameHandler on_frame_;
  mutable std::mutex mutex_;
  std::unique_ptr<avf::V4l2Capture> capture_;
  Chooser chooser_;
  BindHandler bind_handler_;
  int width_ = 1920, height_ = 1080;
  float fps_ = 30;
  std::string current_;
  std::string current_name_;
  bool failed_ = false;
  uint64_t session_ = 0;
  // Refresh's own state (one caller): the ids of the last look, the bound
  // camera (the one it last set out to open, or the one IsSupportRes looked
  // at), and whether that camera went away. The camera
  // is remembered through a reopen that failed: a camera that fails and is
  // gone by the next look is a removal, not a free choice of another one.
  std::set<std::string> known_;
  bool looked_ = false;
  std::string in_use_;
  bool lost_ = false;
  // The camera IsSupportRes chose while none was bound; taken over as the
  // bound camera by the next Refresh (under the lock).
  std::string kept_;
  uint64_t sessions_ = 0;
};

}  // namespace crv
