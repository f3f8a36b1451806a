#pragma once

// The camera preview source: one capture device, opened by its unique id,
// configured to a size and frame rate, and streamed on the serial capture
// queue. Every frame becomes the newest QVideoFrame and is handed, as the
// raw sample, to an optional handler (the recorder).

#include <QSize>
#include <QVideoFrameFormat>
#include <QVariantList>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "preview_record_session/mac/serial_queue.h"
#include "preview_record_session/previewer.h"

#include "avfoundation/capture.h"

namespace corevideo {
class PixelBuffer;
}

namespace Rureva {

using RawVideoSampleHandler = std::function<void(const std::shared_ptr<avf::VideoSample>&)>;

// A supported frame-rate range of a device format.
struct FrameRateRange {
  double min_rate = 0;
  double max_rate = 0;
  // Frame durations as value / timescale seconds.
  int64_t min_duration_value = 1, min_duration_timescale = 30;
  int64_t max_duration_value = 1, max_duration_timescale = 30;
};

struct FrameDuration {
  int64_t value = 1;
  int32_t timescale = 30;
};

// The range used for `fps`: the first fixed range at that rate or range
// containing it, else the one whose maximum is nearest; -1 for none.
int SelectFrameRateRange(const std::vector<FrameRateRange>& ranges, double fps);
FrameDuration AdjustedFrameDuration(const FrameRateRange& range, double fps);
// A fraction near x with a denominator of at most 1000.
void RealToFraction(double x, int64_t* numerator, int64_t* denominator);

// The frame format of a pixel buffer's four-character code; false for
// codes that cannot be shown.
bool FrameFormatForPixelFormat(uint32_t pixel_format, QVideoFrameFormat::PixelFormat* format,
                               QVideoFrameFormat::ColorRange* range);

// Copies a pixel buffer once into a new mapped frame: the Qt on these
// machines has no public way to wrap a foreign buffer in a QVideoFrame.
QVideoFrame VideoFrameFromPixelBuffer(corevideo::PixelBuffer* buffer);

class MacCameraPreviewer : public Previewer {
  Q_OBJECT

 public:
  // `io` null: the kernel seam chosen at run time.
  explicit MacCameraPreviewer(QObject* parent = nullptr, std::shared_ptr<avf::V4l2Io> io = nullptr);
  ~MacCameraPreviewer() override;

  void startCapture(const PreviewerParam& param) override;
  void stopCapture() override;
  // Closes the capture and opens it again with `param` on the device
  // thread, so the caller (the interface thread, after a capture error)
  // never waits on a device that stopped answering. The state goes to
  // PreviewClosed at once and to Previewing when the capture runs again;
  // restartFinished() tells the outcome. A later start or stop supersedes
  // a restart still under way.
  void restartCaptureAsync(const PreviewerParam& param);

  QVariantList availableDevices() const;
  bool selectDevice(const QString& device_id);
  bool setResolution(int width, int height, int fps);
  bool startPreview();
  void stopPreview();

  // Removing the hook (an empty handler) returns once no call of the old
  // one is still running on another thread.
  void SetRawVideoSampleHandler(RawVideoSampleHandler handler);
  void DispatchRawVideoSample(const std::shared_ptr<avf::VideoSample>& sample);

  QSize resolution() const;
  int fps() const { return m_fps.load(); }
  const PreviewerParam& param() const { return m_param; }
  QString deviceId() const { return m_deviceId; }

 signals:
  void restartFinished(bool started);

 public slots:
  void processRuntimeError();
  void processSessionStarted() {}
  void processSessionStopped() {}

 private:
  // A capture opened and started away from the interface thread.
  struct OpenedCapture {
    std::unique_ptr<avf::V4l2Capture> input;
    QString device_id;
    avf::CaptureFormat format;
    QSize resolution{-1, -1};
    int fps = 0;
  };
  void OnSample(const std::shared_ptr<avf::VideoSample>& sample);
  void RemoveInput();
  // Starts a new generation: frames, errors and restarts of older ones are
  // dropped from then on.
  uint64_t NextGeneration();
  bool StartInput(avf::V4l2Capture& input, uint64_t generation);
  OpenedCapture OpenOnDeviceThread(const PreviewerParam& param, uint64_t generation);
  void AdoptRestarted(uint64_t generation);
  // Closes a capture on the device thread.
  void RetireInput(std::unique_ptr<avf::V4l2Capture> input);
  // Waits for restarts under way, so that a synchronous open does not meet
  // a device the device thread still holds.
  void WaitForDeviceThread();

  PreviewerParam m_param;
  QString m_deviceId;
  mutable std::mutex m_resolutionMutex;
  QSize m_resolution{-1, -1};
  std::atomic<int> m_fps{0};
  std::shared_ptr<avf::V4l2Io> m_io;
  std::unique_ptr<avf::V4l2Capture> m_videoInput;  // the open device, when one is selected
  avf::CaptureFormat m_activeFormat;                // the format setResolution configured
  std::atomic<bool> m_bgraOutput{false};
  RawVideoSampleHandler m_rawSampleHandler;
  std::mutex m_rawSampleMutex;
  std::condition_variable m_rawSampleIdle;
  int m_rawSampleCalls = 0;  // hook calls under way, guarded by m_rawSampleMutex

  std::atomic<uint64_t> m_liveGeneration{0};
  std::mutex m_asyncMutex;
  uint64_t m_generation = 0;     // guarded by m_asyncMutex
  bool m_closing = false;        // guarded by m_asyncMutex
  uint64_t m_pendingGeneration = 0;  // guarded by m_asyncMutex
  std::unique_ptr<OpenedCapture> m_pending;  // a restart's result not yet adopted, guarded by m_asyncMutex
  std::atomic<int> m_deviceJobs{0};
  std::unique_ptr<SerialQueue> m_deviceQueue;  // last: its thread is joined first
};

}  // namespace Rureva
