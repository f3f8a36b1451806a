/*
 * Opens a V4L2 camera, picks a format and frame interval, and turns each captured sample into a
 * QVideoFrame for display before passing the raw sample to an optional hook. Three threads meet
 * here: the object's own thread starts and stops, the capture thread delivers samples, and a
 * serial device thread closes and reopens captures that may block. A generation number ties them
 * together: each start, stop or restart raises it, and callbacks or jobs carrying an older number
 * drop their work. A restarted capture is parked in m_pending under m_asyncMutex until the
 * object's thread adopts it or a newer request takes it away.
 */
#include "preview_record_session/mac/mac_camera_previewer.h"

#include <QMetaObject>
#include <QVariantMap>
#include <cmath>
#include <cstring>

#include "avfoundation/capture.h"
#include "avfoundation/v4l2_io.h"
#include "corevideo/corevideo.h"
#include "libyuv/convert_argb.h"
#include "llog/llog.h"
#include "preview_record_session/mac/device_list.h"

namespace Rureva {
namespace {

// The serial queue of the preview (its thread shows the first 15
// characters of the name).
constexpr const char* kPreviewQueueName = "com.uvc.preview.queue";
// Where captures are closed and reopened after an error.
constexpr const char* kDeviceQueueName = "uvc.device.q";

// The rates are doubles computed from fractions, so a range counts as fixed when its ends differ
// by less than 0.1: 30 to 30 is fixed, 5 to 30 is not.
bool PreviewFixedRange(const FrameRateRange& r) { return std::fabs(r.max_rate - r.min_rate) < 0.1; }

// Set while this thread runs the raw-sample hook.
thread_local bool t_dispatchingRawSample = false;

}  // namespace

// Two passes: the first accepts a match and stops at the earliest one, the second settles for the
// nearest maximum. With fixed ranges 30 and 15, a request for 29.97 takes 30 in the first pass
// (difference 0.03), while 24 matches neither and takes 30 in the second (6 against 9).
int SelectFrameRateRange(const std::vector<FrameRateRange>& ranges, double fps) {
  for (size_t i = 0; i < ranges.size(); ++i) {
    const auto& r = ranges[i];
    if (PreviewFixedRange(r)) {
      if (std::fabs(r.max_rate - fps) < 0.1) return int(i);
    } else if (r.min_rate <= fps && r.max_rate >= fps) {
      return int(i);
    }
  }
  int best = -1;
  double best_diff = 0;
  for (size_t i = 0; i < ranges.size(); ++i) {
    const double d = std::fabs(ranges[i].max_rate - fps);
    // The strict comparison keeps the earlier range on a tie: 25 against maxima of 30 and 20 gives
    // index 0. An empty list never gets here and leaves -1.
    if (best < 0 || d < best_diff) {
      best = int(i);
      best_diff = d;
    }
  }
  return best;
}

// Searches by mediants: the bounds start at 0/1 and 1/0, and (ln+hn)/(ld+hd) replaces the bound on
// its own side of x until it is within 1e-6. For 1/30 the upper bound steps through 1/1, 1/2 and
// so on until the mediant 1/30 matches. For 1/29.97 the bounds settle around 1/30 and 1/29, and
// the mediants 2/59, 3/89 and so on end at 33/989.
void RealToFraction(double x, int64_t* numerator, int64_t* denominator) {
  // Written as !(x > 0) so that NaN is refused too, along with zero, negatives and infinity; all
  // of them yield 1/30.
  if (!(x > 0) || !std::isfinite(x)) {
    LLOGW << "Invalid value for fraction conversion: " << x;
    *numerator = 1;
    *denominator = 30;
    return;
  }
  int64_t ln = 0, ld = 1, hn = 1, hd = 1;
  for (;;) {
    const int64_t mn = ln + hn, md = ld + hd;
    const double m = double(mn) / double(md);
    if (std::fabs(m - x) < 1e-6) {
      // The mediant is close enough but its denominator is over the limit. Both bounds are still
      // within 1000 here, so the one with the larger denominator is returned instead.
      if (md > 1000) {
        if (hd > ld) {
          *numerator = hn;
          *denominator = hd;
        } else {
          *numerator = ln;
          *denominator = ld;
        }
      } else {
        *numerator = mn;
        *denominator = md;
      }
      return;
    }
    if (m < x) {
      ln = mn;
      ld = md;
    } else {
      hn = mn;
      hd = md;
    }
    // Only one bound moved in this round, so at most one denominator has passed 1000; the other
    // bound is the answer.
    if (ld > 1000 || hd > 1000) {
      if (ld > 1000) {
        *numerator = hn;
        *denominator = hd;
      } else {
        *numerator = ln;
        *denominator = ld;
      }
      return;
    }
  }
}

// Durations run opposite to rates: the minimum duration belongs to the highest rate. For a range
// of 5 to 30, a request for 60 gets the minimum duration, 3 gets the maximum, and 24 gets 1/24
// through RealToFraction.
FrameDuration AdjustedFrameDuration(const FrameRateRange& range, double fps) {
  const FrameDuration min_d{range.min_duration_value, int32_t(range.min_duration_timescale)};
  const FrameDuration max_d{range.max_duration_value, int32_t(range.max_duration_timescale)};
  // A fixed range returns the device's own fraction untouched, so no rounding creeps into an
  // interval the driver must recognise. The ranges built by ConfigurePreviewFormat all take this
  // path.
  if (PreviewFixedRange(range)) return min_d;
  if (fps <= 0) {
    LLOGW << "Invalid fps value: " << fps << ", using minFrameDuration";
    return min_d;
  }
  if (range.min_rate >= fps) return max_d;
  if (range.max_rate <= fps) return min_d;
  int64_t n = 1, d = 30;
  RealToFraction(1.0 / fps, &n, &d);
  return {n, int32_t(d)};
}

namespace {

// Sets the first format of the device with this size and a camera pixel
// format at the frame rate nearest `fps`. Fills `active` with what was set
// and gives the size the device now delivers: the requested one, or the
// active format's when the request could not be met; (-1, -1) when neither.
QSize ConfigurePreviewFormat(avf::V4l2Capture& input, int width, int height, int fps, avf::CaptureFormat* active) {
  for (const auto& f : input.Formats()) {
    if (f.width != width || f.height != height ||
        (f.fourcc != avf::kFourCCMJPG && f.fourcc != avf::kFourCCYUYV)) {
      continue;
    }
    // A camera lists discrete frame intervals: each is a fixed-rate range.
    std::vector<FrameRateRange> ranges;
    for (const auto& iv : f.intervals) {
      FrameRateRange r;
      r.min_rate = r.max_rate = iv.Rate();
      r.min_duration_value = r.max_duration_value = iv.numerator;
      r.min_duration_timescale = r.max_duration_timescale = iv.denominator;
      ranges.push_back(r);
    }
    const int selected = SelectFrameRateRange(ranges, fps);
    // Reached with no selection only when the format lists no intervals; the next format of the
    // same size may still do.
    if (selected < 0) {
      LLOGE << "selected_range is null";
      continue;
    }
    const FrameDuration d = AdjustedFrameDuration(ranges[size_t(selected)], fps);
    const avf::FrameInterval interval{uint32_t(d.value), uint32_t(d.timescale)};
    // A refused format is not final: the search goes on, so a camera that rejects one pixel format
    // can still be set to the other at the same size.
    if (!input.SetFormat(f.fourcc, width, height, interval)) continue;
    *active = {f.fourcc, width, height, {interval}};
    return QSize(width, height);
  }
  // The fallback leaves `active` unwritten, so the caller keeps whatever format it held before,
  // even though a valid size is returned.
  if (input.width() > 0 && input.height() > 0) {
    LLOGW << "setResolution: requested " << width << "x" << height << " not available, fallback to active format "
          << input.width() << "x" << input.height();
    return QSize(input.width(), input.height());
  }
  LLOGE << "setResolution failed";
  return QSize(-1, -1);
}

}  // namespace

// Looks the code up in a fixed table; on false neither output has been written, so callers must
// test the result before using them.
bool FrameFormatForPixelFormat(uint32_t pixel_format, QVideoFrameFormat::PixelFormat* format,
                               QVideoFrameFormat::ColorRange* range) {
  using F = QVideoFrameFormat;
  struct Row {
    uint32_t code;
    F::PixelFormat format;
    F::ColorRange range;
  };
  static const Row rows[] = {
      {32u, F::Format_ARGB8888, F::ColorRange_Unknown},
      {corevideo::FourCC('B', 'G', 'R', 'A'), F::Format_BGRA8888, F::ColorRange_Unknown},
      {corevideo::FourCC('y', '4', '2', '0'), F::Format_YUV420P, F::ColorRange_Unknown},
      {corevideo::FourCC('f', '4', '2', '0'), F::Format_YUV420P, F::ColorRange_Full},
      {corevideo::FourCC('4', '2', '0', 'v'), F::Format_NV12, F::ColorRange_Video},
      {corevideo::FourCC('4', '2', '0', 'f'), F::Format_NV12, F::ColorRange_Full},
      {corevideo::FourCC('x', '4', '2', '0'), F::Format_P010, F::ColorRange_Video},
      {corevideo::FourCC('x', 'f', '2', '0'), F::Format_P010, F::ColorRange_Full},
      {corevideo::FourCC('2', 'v', 'u', 'y'), F::Format_UYVY, F::ColorRange_Video},
      {corevideo::FourCC('y', 'u', 'v', 's'), F::Format_YUYV, F::ColorRange_Video},
      {corevideo::FourCC('L', '0', '0', '8'), F::Format_Y8, F::ColorRange_Unknown},
      {corevideo::FourCC('L', '0', '1', '6'), F::Format_Y16, F::ColorRange_Unknown},
      {corevideo::FourCC('j', 'p', 'e', 'g'), F::Format_Jpeg, F::ColorRange_Unknown},
      {corevideo::FourCC('d', 'm', 'b', '1'), F::Format_Jpeg, F::ColorRange_Full},
  };
  for (const auto& r : rows) {
    if (r.code == pixel_format) {
      *format = r.format;
      *range = r.range;
      return true;
    }
  }
  return false;
}

QVideoFrame VideoFrameFromPixelBuffer(corevideo::PixelBuffer* buffer) {
  QVideoFrameFormat::PixelFormat pf;
  QVideoFrameFormat::ColorRange range;
  // An invalid frame is the failure result here and when mapping fails; OnSample tests isValid()
  // for it.
  if (!buffer || !FrameFormatForPixelFormat(buffer->PixelFormatType(), &pf, &range)) return QVideoFrame();
  QVideoFrameFormat format(QSize(int(buffer->Width()), int(buffer->Height())), pf);
  format.setColorRange(range);
  // The capture's frames carry the camera's BT.601 samples (YUYV and JPEG
  // alike); the virtual camera's stream is converted with the same matrix,
  // so preview and stream show one colour.
  format.setColorSpace(QVideoFrameFormat::ColorSpace_BT601);
  QVideoFrame frame(format);
  if (!frame.map(QVideoFrame::WriteOnly)) return QVideoFrame();
  const int planes = frame.planeCount();
  for (int p = 0; p < planes; ++p) {
    const size_t plane = size_t(p);
    // Packed formats report no planes, so their single plane is read through the buffer-wide
    // address, stride and height.
    const bool planar = buffer->PlaneCount() > 0;
    const auto* src = static_cast<const uint8_t*>(planar ? buffer->BaseAddressOfPlane(plane) : buffer->BaseAddress());
    const size_t src_stride = planar ? buffer->BytesPerRowOfPlane(plane) : buffer->BytesPerRow();
    const size_t rows = planar ? buffer->HeightOfPlane(plane) : buffer->Height();
    const size_t dst_stride = size_t(frame.bytesPerLine(p));
    // The two sides may pad rows differently. Copying the smaller stride stays inside both rows:
    // 1280 source bytes into a 1312-byte row copies 1280 and leaves the padding alone.
    const size_t row_bytes = std::min(src_stride, dst_stride);
    uint8_t* dst = frame.bits(p);
    for (size_t r = 0; r < rows; ++r) std::memcpy(dst + r * dst_stride, src + r * src_stride, row_bytes);
  }
  frame.unmap();
  return frame;
}

MacCameraPreviewer::MacCameraPreviewer(QObject* parent, std::shared_ptr<avf::V4l2Io> io)
    : Previewer(parent),
      m_io(io ? std::move(io) : avf::DefaultV4l2Io()),
      m_deviceQueue(std::make_unique<SerialQueue>(kDeviceQueueName)) {
  PreviewRecordEnums::RegisterMetaTypes();
  qRegisterMetaType<PreviewRecordEnums::PreviewState>("PreviewRecordEnums::PreviewState");
}

MacCameraPreviewer::~MacCameraPreviewer() {
  std::unique_ptr<OpenedCapture> pending;
  {
    std::lock_guard<std::mutex> lock(m_asyncMutex);
    // Under the same lock as taking m_pending, so a restart job that is still running closes its
    // own capture instead of parking a new one after this point.
    m_closing = true;
    m_liveGeneration = ++m_generation;
    pending = std::move(m_pending);
  }
  // Whatever the device thread still has to do (closing captures, a restart
  // under way) ends before the captures' handlers lose this object.
  m_deviceQueue.reset();
  if (pending && pending->input) pending->input->Close();
  stopPreview();
  // stopPreview() returns early when the state is already closed, yet a device may have been
  // selected without being started; this closes it.
  RemoveInput();
  std::lock_guard<std::mutex> lock(m_rawSampleMutex);
  m_rawSampleHandler = nullptr;
}

QVariantList MacCameraPreviewer::availableDevices() const {
  return DeviceListOf(avf::ListCaptureDevices(*m_io));
}

void MacCameraPreviewer::startCapture(const PreviewerParam& param) {
  // A restart under way is superseded; its device work ends before this
  // opens the device again.
  NextGeneration();
  // The generation has to be raised first: a queued restart then ends without opening the device,
  // and a running one cannot publish its capture.
  WaitForDeviceThread();
  if (state() == PreviewRecordEnums::PreviewState::Previewing) stopCapture();
  NextGeneration();
  m_param = param;
  QString found;
  bool matched = false;
  // The ids are compared exactly against a fresh device listing. `matched` is kept apart from
  // `found` so that the fallback below runs only when the first search failed.
  const auto find = [&](const QString& wanted) {
    for (const auto& v : availableDevices()) {
      const QString id = v.toMap().value("uniqueID").toString();
      if (id == wanted) {
        found = id;
        matched = true;
        break;
      }
    }
  };
  find(QString::fromUtf8(m_param.device_id));
  if (!matched && m_param.is_virtual && !m_param.device_name.isEmpty()) {
    // Without a video loopback device the virtual camera streams into a
    // file and has no capture device: the preview shows the camera itself.
    find(QString::fromUtf8(m_param.device_name));
    if (matched) LLOGI << "the virtual camera has no capture device; previewing the camera itself";
  }
  if (!matched) return;
  if (!selectDevice(found)) {
    LLOGE << "failed to select preview device: " << found.toStdString();
    return;
  }
  // A failure here is only logged; the preview then starts in whatever format the device has.
  if (!setResolution(m_param.width, m_param.height, m_param.fps)) {
    LLOGW << "failed to set resolution, width: " << m_param.width << ", height: " << m_param.height
          << ", fps: " << m_param.fps;
  }
  if (!startPreview()) {
    LLOGE << "failed to start preview";
  } else {
    LLOGI << "startPreview success";
  }
}

void MacCameraPreviewer::stopCapture() { stopPreview(); }

void MacCameraPreviewer::RemoveInput() {
  if (m_videoInput) {
    m_videoInput->Close();
    m_videoInput.reset();
  }
}

// An empty id selects the first listed device. The input already held is closed before the new one
// is looked up, so after a failure no device is selected; m_videoInput is set only once Open() has
// succeeded.
bool MacCameraPreviewer::selectDevice(const QString& device_id) {
  if (m_videoInput) {
    LLOGI << "m_videoInput is not null";
    RemoveInput();
  }
  LLOGI << "deviceID: " << device_id.toStdString();
  std::string node;
  for (const auto& d : avf::ListCaptureDevices(*m_io)) {
    if (device_id.isEmpty() || QString::fromStdString(d.unique_id) == device_id) {
      node = d.node;
      break;
    }
  }
  if (node.empty()) {
    LLOGE << "device is null";
    return false;
  }
  auto input = std::make_unique<avf::V4l2Capture>(m_io);
  if (!input->Open(node)) return false;
  m_videoInput = std::move(input);
  m_deviceId = device_id;
  return true;
}

bool MacCameraPreviewer::setResolution(int width, int height, int fps) {
  if (width < 1 || height < 1) {
    LLOGE << "Invalid resolution: " << width << "x" << height;
    return false;
  }
  if (fps < 1) {
    LLOGE << "Invalid fps value: " << fps << ", using default fps 30";
    fps = 30;
  }
  m_fps = fps;
  if (!m_videoInput) {
    LLOGE << "m_videoInput is null";
    return false;
  }
  // The size may differ from the one requested when the device kept its active format, so
  // m_resolution records what is delivered and not what was asked for.
  const QSize size = ConfigurePreviewFormat(*m_videoInput, width, height, fps, &m_activeFormat);
  if (!size.isValid()) return false;
  std::lock_guard<std::mutex> lock(m_resolutionMutex);
  m_resolution = size;
  return true;
}

QSize MacCameraPreviewer::resolution() const {
  std::lock_guard<std::mutex> lock(m_resolutionMutex);
  return m_resolution;
}

// Works after a plain stop as well: stopPreview() drops the input but keeps m_deviceId and
// m_activeFormat, from which the device is reopened and configured again.
bool MacCameraPreviewer::startPreview() {
  ClearFrame();
  if (state() == PreviewRecordEnums::PreviewState::Previewing) {
    LLOGI << "state_ == PreviewRecordEnums::PreviewState::Previewing";
    return true;
  }
  if (!m_videoInput) {
    if (!selectDevice(m_deviceId)) {
      LLOGE << "selectDevice failed";
      return false;
    }
    // The device keeps the format it was configured to across a stop.
    if (m_activeFormat.width > 0 && !m_activeFormat.intervals.empty()) {
      m_videoInput->SetFormat(m_activeFormat.fourcc, m_activeFormat.width, m_activeFormat.height,
                              m_activeFormat.intervals.front());
    }
  }
  // Set before the capture starts, because OnSample reads it on the capture thread from the first
  // frame on.
  m_bgraOutput = m_deviceId.contains(QLatin1String(kVirtualCameraDeviceId));
  if (!StartInput(*m_videoInput, m_liveGeneration.load())) return false;
  SetState(PreviewRecordEnums::PreviewState::Previewing);
  return true;
}

// Both callbacks keep the generation they were started with. If this capture has number 4 and a
// stop raises the live number to 5, its late frames and errors are ignored. A callback that has
// already passed the test still runs to its end.
bool MacCameraPreviewer::StartInput(avf::V4l2Capture& input, uint64_t generation) {
  return input.Start(
      kPreviewQueueName,
      [this, generation](const avf::VideoSamplePtr& s) {
        if (generation == m_liveGeneration.load()) OnSample(s);
      },
      [this, generation](int) {
        if (generation == m_liveGeneration.load()) {
          // Called from another thread, the automatic connection queues the slot, so the error
          // signal is emitted on this object's own thread.
          QMetaObject::invokeMethod(this, "processRuntimeError", Qt::AutoConnection);
        }
      });
}

uint64_t MacCameraPreviewer::NextGeneration() {
  std::lock_guard<std::mutex> lock(m_asyncMutex);
  // The two counters move together under the lock: capture callbacks read the atomic one without
  // locking, while publishing and adopting a restart compare m_generation under m_asyncMutex.
  m_liveGeneration = ++m_generation;
  return m_generation;
}

void MacCameraPreviewer::WaitForDeviceThread() {
  // The queue is serial, so an empty synchronous job returns only after the jobs posted before it
  // have finished. With no jobs outstanding the round trip is skipped.
  if (m_deviceJobs.load() > 0) m_deviceQueue->Sync([] {});
  std::unique_ptr<OpenedCapture> pending;
  {
    std::lock_guard<std::mutex> lock(m_asyncMutex);
    pending = std::move(m_pending);
  }
  // A restart's capture nobody adopted yet still holds the device.
  if (pending && pending->input) pending->input->Close();
}

void MacCameraPreviewer::RetireInput(std::unique_ptr<avf::V4l2Capture> input) {
  if (!input) return;
  // Counted before posting and uncounted as the job's last step, so WaitForDeviceThread() cannot
  // see zero while a device is still being closed.
  ++m_deviceJobs;
  // Shared ownership keeps the posted lambda copyable, which capturing a unique_ptr would not.
  std::shared_ptr<avf::V4l2Capture> owned(std::move(input));
  m_deviceQueue->Post([this, owned]() mutable {
    owned->Close();
    owned.reset();
    --m_deviceJobs;
  });
}

void MacCameraPreviewer::restartCaptureAsync(const PreviewerParam& param) {
  m_param = param;
  const uint64_t generation = NextGeneration();
  ClearFrame();
  // The failed capture is closed on the device thread: with a device that
  // stopped answering, each of its requests waits for its deadline.
  RetireInput(std::move(m_videoInput));
  SetState(PreviewRecordEnums::PreviewState::PreviewClosed);
  ++m_deviceJobs;
  // Posted after the closing job on the same serial queue, so the old capture has released the
  // device before this one opens it.
  m_deviceQueue->Post([this, param, generation] {
    if (generation != m_liveGeneration.load()) {
      --m_deviceJobs;  // superseded before it began
      return;
    }
    OpenedCapture opened = OpenOnDeviceThread(param, generation);
    std::unique_ptr<avf::V4l2Capture> unwanted;
    {
      std::lock_guard<std::mutex> lock(m_asyncMutex);
      // Checked again because opening can take long and a newer request may have come meanwhile. A
      // failed open is published too, with no input, so that AdoptRestarted() can report it.
      if (generation == m_generation && !m_closing) {
        m_pending = std::make_unique<OpenedCapture>(std::move(opened));
        m_pendingGeneration = generation;
        // Queued, so adoption runs later on the object's thread and does not try to take the mutex
        // held here.
        QMetaObject::invokeMethod(this, [this, generation] { AdoptRestarted(generation); }, Qt::QueuedConnection);
      } else {
        unwanted = std::move(opened.input);
      }
    }
    // Closed outside the lock, since closing may wait on the device while other threads need
    // m_asyncMutex.
    if (unwanted) unwanted->Close();
    --m_deviceJobs;
  });
}

// Gathers its results in `out` and leaves the members of the object's thread alone, apart from the
// atomic m_bgraOutput; AdoptRestarted() copies them over. An `out` without input means failure.
MacCameraPreviewer::OpenedCapture MacCameraPreviewer::OpenOnDeviceThread(const PreviewerParam& param,
                                                                         uint64_t generation) {
  OpenedCapture out;
  const std::string wanted = param.device_id.toStdString();
  std::string node;
  for (const auto& d : avf::ListCaptureDevices(*m_io)) {
    if (d.unique_id == wanted) {
      node = d.node;
      break;
    }
  }
  if (node.empty()) {
    LLOGW << "restart: the preview device is gone: " << wanted;
    return out;
  }
  auto input = std::make_unique<avf::V4l2Capture>(m_io);
  if (!input->Open(node)) return out;
  const int fps = param.fps < 1 ? 30 : param.fps;
  out.resolution = ConfigurePreviewFormat(*input, param.width, param.height, fps, &out.format);
  m_bgraOutput = param.device_id.contains(kVirtualCameraDeviceId);
  // Frames may flow from here on, before adoption sets the state to Previewing, because this
  // generation is already the live one.
  if (!StartInput(*input, generation)) {
    LLOGE << "restart: the capture did not start";
    input->Close();
    return out;
  }
  out.device_id = QString::fromUtf8(param.device_id);
  out.fps = fps;
  out.input = std::move(input);
  return out;
}

void MacCameraPreviewer::AdoptRestarted(uint64_t generation) {
  std::unique_ptr<OpenedCapture> opened;
  {
    std::lock_guard<std::mutex> lock(m_asyncMutex);
    if (m_pendingGeneration != generation || !m_pending) return;  // superseded; closed by whoever took it
    opened = std::move(m_pending);
    // A stop or another request came between publishing and adoption. The capture goes back to the
    // device thread, so this thread does not wait for it to close.
    if (generation != m_generation) {
      RetireInput(std::move(opened->input));
      return;
    }
  }
  if (!opened->input) {
    LLOGW << "the preview could not be restarted";
    // Both outcomes are signalled after m_asyncMutex is released, so a directly connected slot may
    // call startCapture() or stopPreview(), which lock it again.
    emit restartFinished(false);
    return;
  }
  m_videoInput = std::move(opened->input);
  m_deviceId = opened->device_id;
  m_fps = opened->fps;
  // A width of zero means no format was set, only the device's active one used; the earlier
  // m_activeFormat then stays for the next startPreview(). An invalid resolution likewise leaves
  // the old one.
  if (opened->format.width > 0) m_activeFormat = opened->format;
  if (opened->resolution.isValid()) {
    std::lock_guard<std::mutex> lock(m_resolutionMutex);
    m_resolution = opened->resolution;
  }
  SetState(PreviewRecordEnums::PreviewState::Previewing);
  LLOGI << "the preview restarted";
  emit restartFinished(true);
}

void MacCameraPreviewer::stopPreview() {
  ClearFrame();
  // Must come before the state test: during a restart the state is already PreviewClosed, and
  // raising the generation is what cancels it.
  NextGeneration();
  if (state() == PreviewRecordEnums::PreviewState::PreviewClosed) return;
  RemoveInput();
  // A frame that arrived while the capture thread was stopping is dropped too.
  ClearFrame();
  SetState(PreviewRecordEnums::PreviewState::PreviewClosed);
}

// Runs on the capture thread. The raw sample is dispatched last and in every case, so the hook
// receives it even when no frame could be made for display.
void MacCameraPreviewer::OnSample(const avf::VideoSamplePtr& sample) {
  corevideo::PixelBuffer* nv12 = sample->buffer();
  QVideoFrame frame;
  if (m_bgraOutput) {
    // The virtual camera's picture is shown as BGRA.
    corevideo::PixelBuffer* bgra = nullptr;
    if (corevideo::PixelBuffer::Create(nv12->Width(), nv12->Height(), corevideo::fmt::k32BGRA, nullptr, &bgra) == 0) {
      // libyuv names ARGB after the little-endian word, so the bytes in memory are B, G, R, A, as
      // the BGRA buffer expects.
      libyuv::NV12ToARGB(static_cast<const uint8_t*>(nv12->BaseAddressOfPlane(0)), int(nv12->BytesPerRowOfPlane(0)),
                         static_cast<const uint8_t*>(nv12->BaseAddressOfPlane(1)), int(nv12->BytesPerRowOfPlane(1)),
                         static_cast<uint8_t*>(bgra->BaseAddress()), int(bgra->BytesPerRow()), int(nv12->Width()),
                         int(nv12->Height()));
      frame = VideoFrameFromPixelBuffer(bgra);
      // The frame holds its own copy of the pixels, so the temporary buffer can go at once.
      bgra->Release();
    }
  } else {
    frame = VideoFrameFromPixelBuffer(nv12);
  }
  if (frame.isValid()) {
    StoreFrame(frame);
    emit updateVideoFrame(frame);
  } else {
    qWarning() << "Cannot get video format for image buffer" << nv12->Width() << "x" << nv12->Height();
  }
  DispatchRawVideoSample(sample);
}

void MacCameraPreviewer::SetRawVideoSampleHandler(RawVideoSampleHandler handler) {
  std::unique_lock<std::mutex> lock(m_rawSampleMutex);
  const bool removing = !handler;
  m_rawSampleHandler = std::move(handler);
  // Whoever removes the hook may then release what it reaches: wait for the
  // calls already under way, unless this is one of them.
  if (removing && !t_dispatchingRawSample) {
    m_rawSampleIdle.wait(lock, [this] { return m_rawSampleCalls == 0; });
  }
}

// Calls a copy of the handler with the mutex released, so the handler may itself call
// SetRawVideoSampleHandler(). The counter, raised under the same lock that took the copy, tells a
// remover that the call is under way.
void MacCameraPreviewer::DispatchRawVideoSample(const std::shared_ptr<avf::VideoSample>& sample) {
  RawVideoSampleHandler handler;
  {
    std::lock_guard<std::mutex> lock(m_rawSampleMutex);
    handler = m_rawSampleHandler;
    if (!handler) return;
    ++m_rawSampleCalls;
  }
  t_dispatchingRawSample = true;
  handler(sample);
  t_dispatchingRawSample = false;
  // The copy is destroyed before the count drops; otherwise a remover could go on while this
  // thread still held what the handler captured.
  handler = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_rawSampleMutex);
    --m_rawSampleCalls;
  }
  m_rawSampleIdle.notify_all();
}

// Only reports the error: the capture and the state stay as they are until a listener stops or
// restarts the preview.
void MacCameraPreviewer::processRuntimeError() {
  const QString message = tr("Runtime camera error");
  LLOGI << "errorMsg: " << message.toStdString();
  emit previewerError(PreviewRecordEnums::PreviewError::SessionError, message);
}

}  // namespace Rureva
