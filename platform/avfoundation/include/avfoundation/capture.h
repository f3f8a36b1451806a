#pragma once

// Video capture from a V4L2 node: the device list, the formats and frame
// intervals a device offers, and mmap streaming on a named serial thread.
// Every frame reaches the caller as an NV12 (video range) pixel buffer,
// converted from the camera's YUYV or MJPEG.
//
// A camera streams to one process at a time. The capture that streams it
// shares its frames with the other processes of this user; a capture that
// finds the camera streaming elsewhere reads those frames instead, and
// takes the camera over when that process stops.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "avfoundation/v4l2_io.h"

namespace corevideo {
class PixelBuffer;
}

namespace frameshare {
class Publisher;
class Subscriber;
}

namespace avf {

constexpr uint32_t V4l2FourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
         (uint32_t(uint8_t(d)) << 24);
}
constexpr uint32_t kFourCCYUYV = V4l2FourCC('Y', 'U', 'Y', 'V');
constexpr uint32_t kFourCCMJPG = V4l2FourCC('M', 'J', 'P', 'G');

// A USB capture device is named as the camera layer names the camera it
// belongs to: "0x" + USB location + vendor id + product id in hexadecimal
// (the location holds the bus in its top byte, then a nibble per port of the
// port path). So the id the rest of the system knows a camera by opens its
// capture device unchanged.
std::string CaptureDeviceUniqueId(uint32_t location_id, uint16_t vendor_id, uint16_t product_id);

struct CaptureDeviceInfo {
  std::string unique_id;  // CaptureDeviceUniqueId for a USB device, else the node path
  std::string localized_name;
  std::string model_id;  // "<vendor id>:<product id>" in hexadecimal, empty when unknown
  std::string manufacturer;  // the USB device's manufacturer string, empty when unknown
  std::string node;      // /dev/videoN
};

// Capture nodes only (a camera's metadata node is left out).
std::vector<CaptureDeviceInfo> ListCaptureDevices(V4l2Io& io);

struct FrameInterval {
  uint32_t numerator = 1;  // seconds per frame = numerator / denominator
  uint32_t denominator = 30;
  double Rate() const { return numerator ? double(denominator) / numerator : 0.0; }
};

struct CaptureFormat {
  uint32_t fourcc = 0;
  int width = 0;
  int height = 0;
  std::vector<FrameInterval> intervals;  // in the device's order
};

// One captured frame: an NV12 video-range pixel buffer (held while the
// sample lives) and its capture time on the monotonic clock.
class VideoSample {
 public:
  VideoSample(corevideo::PixelBuffer* buffer, int64_t pts_us, uint32_t sequence);
  ~VideoSample();
  VideoSample(const VideoSample&) = delete;
  VideoSample& operator=(const VideoSample&) = delete;
  corevideo::PixelBuffer* buffer() const { return buffer_; }
  int64_t pts_us() const { return pts_us_; }
  uint32_t sequence() const { return sequence_; }

 private:
  corevideo::PixelBuffer* buffer_;
  int64_t pts_us_;
  uint32_t sequence_;
};
using VideoSamplePtr = std::shared_ptr<VideoSample>;

struct CaptureStats {
  uint64_t delivered = 0;
  uint64_t dropped = 0;         // gaps in the driver's sequence numbers
  uint64_t convert_failed = 0;  // frames that could not be decoded
};

// Converts one camera frame to NV12; false when the data cannot be decoded.
bool ConvertToNv12(uint32_t fourcc, const uint8_t* data, size_t size, int width, int height,
                   corevideo::PixelBuffer* nv12);

// Whether a capture of this process holds the buffers of `node`. The device
// then refuses every other handle, yet no other program is using it.
bool CaptureHeldByThisProcess(const std::string& node);

class V4l2Capture {
 public:
  using FrameHandler = std::function<void(const VideoSamplePtr&)>;
  // Called once on the capture thread when the device stops delivering for
  // good (unplugged or failed); the argument is a negative errno.
  using ErrorHandler = std::function<void(int error)>;

  explicit V4l2Capture(std::shared_ptr<V4l2Io> io);
  ~V4l2Capture();
  V4l2Capture(const V4l2Capture&) = delete;
  V4l2Capture& operator=(const V4l2Capture&) = delete;

  bool Open(const std::string& node);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();
  std::vector<CaptureFormat> Formats() const;
  // Sets the format and the frame interval; false when the driver refuses
  // or answers another size or pixel format.
  bool SetFormat(uint32_t fourcc, int width, int height, FrameInterval interval);
  uint32_t fourcc() const { return fourcc_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // The frame interval the driver granted at the last SetFormat.
  FrameInterval interval() const { return interval_; }

  // Starts streaming on the thread `thread_name`; frames are handled there,
  // one at a time and in order. When another process streams the camera
  // and shares it, its frames arrive instead, at the size it streams.
  bool Start(const std::string& thread_name, FrameHandler on_frame, ErrorHandler on_error);
  void Stop();
  bool Streaming() const { return thread_.joinable(); }
  // Whether the frames come from another process that streams the camera.
  bool Shared() const { return shared_.load(); }
  CaptureStats Stats() const;

 private:
  struct Mapping {
    void* address = nullptr;
    size_t length = 0;
  };
  bool ApplyFormat(uint32_t fourcc, int width, int height, FrameInterval interval);
  void Run(std::string thread_name);
  // Streams the device until stopped; a negative errno when it fails.
  int RunDevice();
  // Reads the shared frames until stopped or the sharing process is gone.
  void RunShared();
  // After the sharing process stopped: streams the camera, or reads from
  // the process that took it first. False when stopped or the device failed.
  bool TakeOver();
  // Requests, maps and queues the buffers and starts streaming; a negative
  // errno (-EBUSY: another handle streams the camera) when that fails.
  int AcquireDevice();
  void StartSharing();
  std::unique_ptr<frameshare::Subscriber> ConnectShared(int wait_ms);
  void ReleaseBuffers();
  corevideo::PixelBuffer* TakeOutputBuffer(int width, int height);

  std::shared_ptr<V4l2Io> io_;
  int fd_ = -1;
  std::string node_;
  bool holds_buffers_ = false;
  uint32_t fourcc_ = 0;
  int width_ = 0, height_ = 0;
  FrameInterval interval_;
  // The device refused the format while another handle streamed it; it is
  // set when this capture takes the camera over.
  bool format_pending_ = false;
  std::vector<Mapping> mappings_;
  std::atomic<bool> shared_{false};
  std::unique_ptr<frameshare::Publisher> publisher_;
  std::unique_ptr<frameshare::Subscriber> subscriber_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  FrameHandler on_frame_;
  ErrorHandler on_error_;
  mutable std::mutex stats_mutex_;
  CaptureStats stats_;
  // Output buffers handed back when nobody holds them any more.
  std::vector<corevideo::PixelBuffer*> pool_;
};

}  // namespace avf
