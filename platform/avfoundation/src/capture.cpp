/*
 * Finds V4L2 capture nodes and streams one into NV12 buffers, either from the device or from
 * another process that already streams it. Start tries to acquire the device on the caller's
 * thread and falls back to the share when it is busy; Run then moves between the device loop, the
 * shared loop and the takeover. Frames are copied or converted into pooled buffers, whose
 * reference counts tell when they can be reused. The format, mappings and pool have no lock: the
 * capture thread uses them while it runs, and other threads change them before it starts or after
 * Stop has joined it.
 */
#include "avfoundation/capture.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>
#include <thread>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "corevideo/corevideo.h"
#include "frameshare/frameshare.h"
#include "iokit/iokit_usb.h"
#include "libyuv/convert.h"
#include "libyuv/mjpeg_decoder.h"
#include "libyuv/planar_functions.h"
#include "libyuv/scale.h"
#include "llog/llog.h"

namespace avf {
namespace {

// What is asked for; the driver may grant another number, and the granted count is the one used.
constexpr uint32_t kCaptureBufferCount = 4;
constexpr size_t kCapturePoolLimit = 8;

std::string CaptureTrimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Reads the digits after the five letters of "video", so "video2" sorts before "video10", which a
// plain text sort would reverse.
int CaptureNodeNumber(const std::string& name) {
  return name.size() > 5 ? std::atoi(name.c_str() + 5) : -1;
}

// Accepts a number only when it fills the whole text and is at most `max`. On failure `out` is
// left alone, so a default the caller put there survives.
bool CaptureParseNumber(const std::string& text, int base, unsigned long max, unsigned long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

// The USB location as the camera layer numbers it.
bool CaptureLocationId(const std::string& busnum, const std::string& devpath, uint32_t* out) {
  unsigned long bus = 0;
  return CaptureParseNumber(busnum, 10, 0xFF, &bus) && iokit::UsbLocationId(bus, devpath, out);
}

std::mutex& HeldNodesMutex() {
  static std::mutex mutex;
  return mutex;
}
// Guarded by HeldNodesMutex(). A multiset, so that an entry added by one capture can be removed
// without touching an equal one.
std::multiset<std::string>& HeldNodes() {
  static std::multiset<std::string> nodes;
  return nodes;
}

}  // namespace

bool CaptureHeldByThisProcess(const std::string& node) {
  std::lock_guard<std::mutex> lock(HeldNodesMutex());
  return HeldNodes().count(node) > 0;
}

VideoSample::VideoSample(corevideo::PixelBuffer* buffer, int64_t pts_us, uint32_t sequence)
    : buffer_(buffer), pts_us_(pts_us), sequence_(sequence) {}

// Gives back the reference the sample took over from its maker. Once the pool's own reference is
// the last one left, the buffer can be filled again.
VideoSample::~VideoSample() {
  if (buffer_) buffer_->Release();
}

// The location is not padded, while vendor and product take four digits: 0x01120000, 0x1234 and
// 0x00ab give "0x1120000123400ab".
std::string CaptureDeviceUniqueId(uint32_t location_id, uint16_t vendor_id, uint16_t product_id) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%x%04x%04x", unsigned(location_id), unsigned(vendor_id), unsigned(product_id));
  return text;
}

std::vector<CaptureDeviceInfo> ListCaptureDevices(V4l2Io& io) {
  std::vector<CaptureDeviceInfo> out;
  const std::string root = "/sys/class/video4linux";
  std::vector<std::string> names;
  if (io.ListDir(root, names) < 0) return out;
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& n) { return n.compare(0, 5, "video") != 0; }),
              names.end());
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return CaptureNodeNumber(a) < CaptureNodeNumber(b);
  });
  for (const auto& name : names) {
    CaptureDeviceInfo info;
    info.node = "/dev/" + name;
    const std::string base = root + "/" + name;
    std::string text;
    if (io.ReadFile(base + "/name", text) == 0) info.localized_name = CaptureTrimmed(text);
    std::string vendor, product, bus, port;
    // In sysfs "device" leads to the USB interface; the ids, bus number and port path are files of
    // the USB device one level above it.
    const std::string usb = base + "/device/..";
    if (io.ReadFile(usb + "/idVendor", vendor) == 0 && io.ReadFile(usb + "/idProduct", product) == 0) {
      vendor = CaptureTrimmed(vendor);
      product = CaptureTrimmed(product);
      info.model_id = vendor + ":" + product;
      std::string maker;
      if (io.ReadFile(usb + "/manufacturer", maker) == 0) info.manufacturer = CaptureTrimmed(maker);
      // An id that does not parse stays 0xFFFF, so the device is still listed and gets an id of
      // the usual form.
      unsigned long vid = 0xFFFF, pid = 0xFFFF;
      CaptureParseNumber(vendor, 16, 0xFFFF, &vid);
      CaptureParseNumber(product, 16, 0xFFFF, &pid);
      uint32_t location = 0xFFFFFFFFu;
      // The location stays all ones when either file cannot be read. When the numbers do not parse
      // it is set again, in case the failed conversion wrote to it.
      if (io.ReadFile(usb + "/busnum", bus) == 0 && io.ReadFile(usb + "/devpath", port) == 0 &&
          !CaptureLocationId(CaptureTrimmed(bus), CaptureTrimmed(port), &location)) {
        location = 0xFFFFFFFFu;
      }
      info.unique_id = CaptureDeviceUniqueId(location, uint16_t(vid), uint16_t(pid));
    } else {
      info.unique_id = info.node;
    }
    // The node is opened just to ask what it can do; one that cannot be opened or queried is left
    // out of the list.
    int fd = io.Open(info.node, O_RDWR | O_NONBLOCK);
    if (fd < 0) continue;
    v4l2_capability cap{};
    const int rc = io.Ioctl(fd, VIDIOC_QUERYCAP, &cap);
    io.Close(fd);
    if (rc < 0) continue;
    // `capabilities` covers the whole physical device, `device_caps` this node alone. Without that
    // choice a metadata node would pass for a capture node, since its camera can capture.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) continue;
    out.push_back(std::move(info));
  }
  return out;
}

namespace {

// Full range (0..255) to video range, rounded to nearest: luma
// 16 + v * 219 / 255 = (v * 219 + 4080) / 255 (16..235), chroma
// 128 + (v - 128) * 224 / 255 = (v * 224 + 3968) / 255 (16..240 about 128).
// Neither quotient ever ends in a half, and t / 255 rounded is
// (t + 128 + ((t + 128) >> 8)) >> 8 for every t below 65536, so sixteen
// bits hold the whole step.
struct CaptureRange {
  uint16_t scale, offset;
};
constexpr CaptureRange kCaptureLuma{219, 4080};
constexpr CaptureRange kCaptureChroma{224, 3968};

// Luma 255 gives t = 55845 + 4080 + 128 = 60053, then (60053 + 234) >> 8 = 235. Chroma 128 gives t
// = 32768, then (32768 + 128) >> 8 = 128, so neutral colour stays neutral.
inline uint8_t CaptureRangeOf(uint8_t v, CaptureRange r) {
  const unsigned t = unsigned(v) * r.scale + r.offset + 128u;
  return uint8_t((t + (t >> 8)) >> 8);
}

// Rewrites the plane in place, `width` being bytes per row. The vector and scalar paths do the
// same arithmetic, so a pixel's result does not depend on which of them handles it.
void CaptureFullToVideoRange(uint8_t* plane, int stride, int width, int height, CaptureRange r) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // The casts may turn the numbers negative, but the low sixteen bits of the product and sum are
  // the same. The largest sum, 61216 for chroma 255, still fits an unsigned lane, and the logical
  // shifts below treat it as unsigned.
  const __m128i scale = _mm_set1_epi16(int16_t(r.scale));
  // The rounding 128 is folded in here, which saves an addition per lane.
  const __m128i offset = _mm_set1_epi16(int16_t(r.offset + 128));
  auto half = [&](__m128i v) {
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(v, scale), offset);
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  };
#endif
  for (int row = 0; row < height; ++row) {
    uint8_t* p = plane + size_t(row) * size_t(stride);
    int x = 0;
#if defined(__SSE2__)
    // Takes sixteen bytes at a time and leaves the rest of the row to the scalar loop: a width of
    // 1000 is 62 blocks and 8 single bytes. Unaligned loads and stores let a row begin at any
    // address.
    for (; x + 16 <= width; x += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
      // Bytes are widened to sixteen bits for the multiplication and packed again; results are at
      // most 240, so the saturating pack changes nothing.
      const __m128i out = _mm_packus_epi16(half(_mm_unpacklo_epi8(v, zero)), half(_mm_unpackhi_epi8(v, zero)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + x), out);
    }
#endif
    for (; x < width; ++x) p[x] = CaptureRangeOf(p[x], r);
  }
}

// A JPEG frame whose chroma is not 4:2:0 (many cameras send 4:2:2, in
// either layout of sampling factors): decoded plane by plane at its own
// sampling, the chroma then box-filtered to half width and half height.
bool CaptureJpegPlanesToNv12(const uint8_t* data, size_t size, int width, int height, uint8_t* y, int y_stride,
                             uint8_t* uv, int uv_stride) {
  libyuv::MJpegDecoder decoder;
  if (!decoder.LoadFrame(data, size)) return false;
  const int chroma_width = (width + 1) / 2;
  const int chroma_height = (height + 1) / 2;
  // Luma must have exactly the requested size, because it is copied without scaling.
  bool ok = decoder.GetColorSpace() == libyuv::MJpegDecoder::kColorSpaceYCbCr && decoder.GetNumComponents() == 3 &&
            decoder.GetComponentWidth(0) == width && decoder.GetComponentHeight(0) == height;
  for (int c = 1; ok && c < 3; ++c) {
    // Chroma may be larger than the NV12 plane but not smaller: at 1280x720 a 4:2:2 frame has
    // 640x720 chroma for a 640x360 target and passes, while 4:1:1 with 320 columns is refused.
    ok = decoder.GetComponentWidth(c) >= chroma_width && decoder.GetComponentHeight(c) >= chroma_height;
  }
  if (!ok) {
    decoder.UnloadFrame();
    return false;
  }
  // The sizes are read before decoding: the decoder forgets the frame
  // once it is decoded.
  std::vector<uint8_t> planes[3];
  uint8_t* targets[3];
  int widths[3], heights[3];
  for (int c = 0; c < 3; ++c) {
    widths[c] = decoder.GetComponentWidth(c);
    heights[c] = decoder.GetComponentHeight(c);
    planes[c].resize(size_t(decoder.GetComponentSize(c)));
    targets[c] = planes[c].data();
  }
  if (!decoder.DecodeToBuffers(targets, width, height)) return false;
  libyuv::CopyPlane(planes[0].data(), widths[0], y, y_stride, width, height);
  std::vector<uint8_t> halves[2];
  for (int c = 1; c < 3; ++c) {
    halves[c - 1].resize(size_t(chroma_width) * size_t(chroma_height));
    // For 640x720 chroma this averages pairs of rows into 640x360. Planes are packed, so a
    // component's width is also its stride.
    libyuv::ScalePlane(planes[c].data(), widths[c], widths[c], heights[c], halves[c - 1].data(), chroma_width,
                       chroma_width, chroma_height, libyuv::kFilterBox);
  }
  libyuv::MergeUVPlane(halves[0].data(), chroma_width, halves[1].data(), chroma_width, uv, uv_stride, chroma_width,
                       chroma_height);
  return true;
}

}  // namespace

// Writes into a buffer the caller has already sized; nothing is scaled, so a mismatch in size is a
// failure. The contents of `nv12` are undefined after false, as a decoder may have written part of
// the frame.
bool ConvertToNv12(uint32_t fourcc, const uint8_t* data, size_t size, int width, int height,
                   corevideo::PixelBuffer* nv12) {
  if (!data || !nv12 || width <= 0 || height <= 0 || int(nv12->Width()) != width ||
      int(nv12->Height()) != height) {
    return false;
  }
  auto* y = static_cast<uint8_t*>(nv12->BaseAddressOfPlane(0));
  auto* uv = static_cast<uint8_t*>(nv12->BaseAddressOfPlane(1));
  const int y_stride = int(nv12->BytesPerRowOfPlane(0));
  const int uv_stride = int(nv12->BytesPerRowOfPlane(1));
  if (fourcc == kFourCCYUYV) {
    // YUYV takes two bytes a pixel, 1843200 for 1280x720. A shorter frame is refused here, before
    // the conversion could read past its end.
    if (size < size_t(width) * height * 2) return false;
    return libyuv::YUY2ToNV12(data, width * 2, y, y_stride, uv, uv_stride, width, height) == 0;
  }
  if (fourcc == kFourCCMJPG) {
    int jw = 0, jh = 0;
    // The size in the JPEG header decides, since a camera may send a frame that differs from the
    // negotiated format.
    if (libyuv::MJPGSize(data, size, &jw, &jh) != 0 || jw != width || jh != height) return false;
    // The direct path is tried first; the plane-by-plane decoder runs when it fails and writes
    // both planes anew.
    if (libyuv::MJPGToNV12(data, size, y, y_stride, uv, uv_stride, width, height, width, height) != 0 &&
        !CaptureJpegPlanesToNv12(data, size, width, height, y, y_stride, uv, uv_stride)) {
      return false;
    }
    // A camera's JPEG frame holds full-range samples (JFIF); every frame
    // leaves here in video range, like the YUYV ones, so that the preview
    // and the stream read each with the same matrix and range.
    CaptureFullToVideoRange(y, y_stride, width, height, kCaptureLuma);
    // The width is in bytes of interleaved pairs, rounded up for odd sizes: a width of 5 has 3
    // pairs, so 6 bytes.
    CaptureFullToVideoRange(uv, uv_stride, (width + 1) / 2 * 2, (height + 1) / 2, kCaptureChroma);
    return true;
  }
  return false;
}

V4l2Capture::V4l2Capture(std::shared_ptr<V4l2Io> io) : io_(std::move(io)) {}

// Close() joins the capture thread, which uses the pool, before the pool's references go. Samples
// that callers still hold keep their buffers through their own references.
V4l2Capture::~V4l2Capture() {
  Close();
  for (auto* b : pool_) b->Release();
}

// Opened non-blocking, so that dequeuing returns -EAGAIN instead of hanging the capture thread
// where it could not see a stop request.
bool V4l2Capture::Open(const std::string& node) {
  Close();
  int fd = io_->Open(node, O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    LLOGE << "cannot open " << node << ": " << std::strerror(-fd);
    return false;
  }
  fd_ = fd;
  node_ = node;
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // Takes over the format the device is set to, so that Start() knows the frame size even without
  // a SetFormat(). A failure here does not fail the open.
  if (io_->Ioctl(fd_, VIDIOC_G_FMT, &f) == 0) {
    fourcc_ = f.fmt.pix.pixelformat;
    width_ = int(f.fmt.pix.width);
    height_ = int(f.fmt.pix.height);
  }
  return true;
}

// The thread polls the descriptor, so it is joined before the descriptor is closed.
void V4l2Capture::Close() {
  Stop();
  if (fd_ >= 0) {
    io_->Close(fd_);
    fd_ = -1;
  }
}

// V4L2 lists by index until the driver returns an error, here nested three deep: pixel formats,
// the sizes of a format, the intervals of a size. The result has one entry per pair of format and
// size.
std::vector<CaptureFormat> V4l2Capture::Formats() const {
  std::vector<CaptureFormat> out;
  if (fd_ < 0) return out;
  for (uint32_t i = 0;; ++i) {
    v4l2_fmtdesc desc{};
    desc.index = i;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (io_->Ioctl(fd_, VIDIOC_ENUM_FMT, &desc) < 0) break;
    for (uint32_t j = 0;; ++j) {
      v4l2_frmsizeenum size{};
      size.index = j;
      size.pixel_format = desc.pixelformat;
      if (io_->Ioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &size) < 0) break;
      if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;  // cameras list discrete sizes
      CaptureFormat format;
      format.fourcc = desc.pixelformat;
      format.width = int(size.discrete.width);
      format.height = int(size.discrete.height);
      for (uint32_t k = 0;; ++k) {
        v4l2_frmivalenum ival{};
        ival.index = k;
        ival.pixel_format = desc.pixelformat;
        ival.width = size.discrete.width;
        ival.height = size.discrete.height;
        if (io_->Ioctl(fd_, VIDIOC_ENUM_FRAMEINTERVALS, &ival) < 0) break;
        if (ival.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
        format.intervals.push_back({ival.discrete.numerator, ival.discrete.denominator});
      }
      out.push_back(std::move(format));
    }
  }
  return out;
}

// Refused while streaming, because the capture thread reads the format without a lock. A takeover
// happens on that thread and calls ApplyFormat() directly, as Streaming() is already true there.
bool V4l2Capture::SetFormat(uint32_t fourcc, int width, int height, FrameInterval interval) {
  if (fd_ < 0 || Streaming()) return false;
  return ApplyFormat(fourcc, width, height, interval);
}

bool V4l2Capture::ApplyFormat(uint32_t fourcc, int width, int height, FrameInterval interval) {
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.pixelformat = fourcc;
  f.fmt.pix.width = uint32_t(width);
  f.fmt.pix.height = uint32_t(height);
  f.fmt.pix.field = V4L2_FIELD_NONE;
  int rc = io_->Ioctl(fd_, VIDIOC_S_FMT, &f);
  if (rc == -EBUSY) {
    // Another process streams the camera: its frames are read until this
    // capture takes the camera over, and the format is set then.
    fourcc_ = fourcc;
    width_ = width;
    height_ = height;
    interval_ = interval;
    format_pending_ = true;
    return true;
  }
  if (rc < 0) {
    LLOGE << "VIDIOC_S_FMT failed: " << std::strerror(-rc);
    return false;
  }
  // A V4L2 driver may answer success with the nearest format it supports, so the returned values
  // are compared with the request.
  if (f.fmt.pix.pixelformat != fourcc || int(f.fmt.pix.width) != width ||
      int(f.fmt.pix.height) != height) {
    LLOGW << "driver answered " << f.fmt.pix.width << "x" << f.fmt.pix.height << " for " << width
          << "x" << height;
    return false;
  }
  fourcc_ = fourcc;
  width_ = width;
  height_ = height;
  format_pending_ = false;
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  parm.parm.capture.timeperframe.numerator = interval.numerator;
  parm.parm.capture.timeperframe.denominator = interval.denominator;
  rc = io_->Ioctl(fd_, VIDIOC_S_PARM, &parm);
  if (rc < 0) {
    LLOGE << "VIDIOC_S_PARM failed: " << std::strerror(-rc);
    return false;
  }
  // The driver writes back what it granted: a request for 1/30 may come back as 1/25, and that is
  // what interval() reports.
  interval_ = {parm.parm.capture.timeperframe.numerator, parm.parm.capture.timeperframe.denominator};
  return true;
}

// Claims the camera by requesting buffers, then maps and queues them and turns the stream on. It
// runs on the caller's thread from Start() and on the capture thread from TakeOver(). Once the
// buffers are granted, a failure goes through ReleaseBuffers(), so the camera is free for others
// again.
int V4l2Capture::AcquireDevice() {
  if (format_pending_ && !ApplyFormat(fourcc_, width_, height_, interval_)) {
    // Still refused: the process that took the camera first streams it.
    return format_pending_ ? -EBUSY : -EINVAL;
  }
  v4l2_requestbuffers req{};
  req.count = kCaptureBufferCount;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  int rc = io_->Ioctl(fd_, VIDIOC_REQBUFS, &req);
  // Not logged: a busy camera is an expected answer, on which the callers turn to the shared
  // frames.
  if (rc == -EBUSY) return rc;
  if (rc < 0 || req.count == 0) {
    LLOGE << "VIDIOC_REQBUFS failed: " << std::strerror(rc < 0 ? -rc : ENOMEM);
    return rc < 0 ? rc : -ENOMEM;
  }
  {
    // Entered once the driver has granted the buffers; `holds_buffers_` tells ReleaseBuffers()
    // that there is an entry to remove and buffers to give back.
    std::lock_guard<std::mutex> lock(HeldNodesMutex());
    HeldNodes().insert(node_);
    holds_buffers_ = true;
  }
  // Served from the moment the camera is this capture's, so that another
  // process finding it busy finds the share too.
  StartSharing();
  for (uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    // The query fills in the length and the offset that the mapping needs.
    rc = io_->Ioctl(fd_, VIDIOC_QUERYBUF, &b);
    void* address = rc < 0 ? nullptr : io_->Mmap(b.length, fd_, off_t(b.m.offset));
    if (!address) {
      LLOGE << "cannot map capture buffer " << i;
      ReleaseBuffers();
      // Mmap reports failure as null without an errno, so -ENOMEM stands in when the query itself
      // succeeded.
      return rc < 0 ? rc : -ENOMEM;
    }
    // Pushed in index order, so that RunDevice() finds a dequeued buffer's memory at
    // `mappings_[b.index]`.
    mappings_.push_back({address, b.length});
    // Hands the empty buffer to the driver, which can fill only buffers that are queued.
    rc = io_->Ioctl(fd_, VIDIOC_QBUF, &b);
    if (rc < 0) {
      LLOGE << "VIDIOC_QBUF failed";
      ReleaseBuffers();
      return rc;
    }
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  rc = io_->Ioctl(fd_, VIDIOC_STREAMON, &type);
  if (rc < 0) {
    LLOGE << "VIDIOC_STREAMON failed: " << std::strerror(-rc);
    ReleaseBuffers();
    return rc;
  }
  return 0;
}

// Sharing is optional: without a folder `publisher_` stays null and the capture works for this
// process alone.
void V4l2Capture::StartSharing() {
  const std::string folder = frameshare::ShareFolder();
  if (folder.empty()) return;
  publisher_ = frameshare::Publisher::Create(frameshare::SocketPathFor(folder, io_->ShareScope(), node_));
}

// Looks for the socket under the same folder, scope and node that StartSharing() uses. It tries at
// least once whatever `wait_ms` is, then every 20 ms until it connects, a stop is asked for or the
// time is up; null means no share was found.
std::unique_ptr<frameshare::Subscriber> V4l2Capture::ConnectShared(int wait_ms) {
  const std::string folder = frameshare::ShareFolder();
  if (folder.empty()) return nullptr;
  const std::string path = frameshare::SocketPathFor(folder, io_->ShareScope(), node_);
  // The process that streams the camera may be a moment away from serving it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    auto subscriber = frameshare::Subscriber::Connect(path);
    if (subscriber || stop_ || std::chrono::steady_clock::now() >= deadline) return subscriber;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The device or the share is obtained before the thread exists, so a failure to begin is returned
// as false, while the error handler hears of later ones. With a busy camera the call can block for
// about a second.
bool V4l2Capture::Start(const std::string& thread_name, FrameHandler on_frame, ErrorHandler on_error) {
  if (fd_ < 0 || Streaming()) return false;
  // Cleared before connecting, because ConnectShared() gives up early when it is set.
  stop_ = false;
  const int rc = AcquireDevice();
  if (rc == -EBUSY) {
    subscriber_ = ConnectShared(1000);
    if (!subscriber_) {
      LLOGE << node_ << " streams to another program that does not share it";
      return false;
    }
    LLOGI << node_ << " streams in another process of this user; its frames are shown";
    shared_ = true;
  } else if (rc < 0) {
    return false;
  } else {
    shared_ = false;
  }
  {
    std::lock_guard<std::mutex> lock(stats_mutex_);
    stats_ = CaptureStats();
  }
  on_frame_ = std::move(on_frame);
  on_error_ = std::move(on_error);
  // Comes last: the new thread reads the handlers, the subscriber and `shared_` at once.
  thread_ = std::thread(&V4l2Capture::Run, this, thread_name);
  return true;
}

// Joins the thread before touching anything it uses, so it has to be called from another thread
// than the one running the handlers. It is also needed after the capture ended by itself, to join
// the finished thread and give the buffers back.
void V4l2Capture::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  thread_.join();
  // Readers learn at once that the camera is free to take over.
  publisher_.reset();
  subscriber_.reset();
  // A capture that reads shared frames has no stream of its own to turn off.
  if (!shared_ && !mappings_.empty()) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    io_->Ioctl(fd_, VIDIOC_STREAMOFF, &type);
  }
  ReleaseBuffers();
  shared_ = false;
  on_frame_ = nullptr;
  on_error_ = nullptr;
}

// Undoes AcquireDevice() from whatever point it reached. Mappings go first, since a driver may
// refuse to free buffers that are still mapped; a request for zero buffers then frees them.
void V4l2Capture::ReleaseBuffers() {
  publisher_.reset();
  for (auto& m : mappings_) io_->Munmap(m.address, m.length);
  mappings_.clear();
  // Only the handle that holds the buffers gives them back.
  if (!holds_buffers_) return;
  v4l2_requestbuffers req{};
  req.count = 0;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  io_->Ioctl(fd_, VIDIOC_REQBUFS, &req);
  if (holds_buffers_) {
    std::lock_guard<std::mutex> lock(HeldNodesMutex());
    auto it = HeldNodes().find(node_);
    // Erases one entry by iterator; erasing by name would remove all equal ones.
    if (it != HeldNodes().end()) HeldNodes().erase(it);
    holds_buffers_ = false;
  }
}

CaptureStats V4l2Capture::Stats() const {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  return stats_;
}

// Returns a buffer with one reference that belongs to the caller, or null when none can be
// created. The pool holds a reference of its own, so a count of 1 means no sample uses the buffer.
// Called on the capture thread alone, which is why the pool needs no lock.
corevideo::PixelBuffer* V4l2Capture::TakeOutputBuffer(int width, int height) {
  for (auto* b : pool_) {
    if (b->RetainCount() == 1 && int(b->Width()) == width && int(b->Height()) == height) {
      return b->Retain();
    }
  }
  corevideo::PixelBuffer* fresh = nullptr;
  if (corevideo::PixelBuffer::Create(size_t(width), size_t(height), corevideo::fmt::k420BiPlanarVideo,
                                     nullptr, &fresh) != corevideo::kReturnSuccess) {
    return nullptr;
  }
  if (pool_.size() >= kCapturePoolLimit) {
    // The size changed or callers hold many frames: forget buffers nobody holds.
    pool_.erase(std::remove_if(pool_.begin(), pool_.end(),
                               [](corevideo::PixelBuffer* b) {
                                 // Buffers still in use stay in the pool; for the others the
                                 // pool's reference is the last, so releasing it frees them.
                                 if (b->RetainCount() != 1) return false;
                                 b->Release();
                                 return true;
                               }),
                pool_.end());
  }
  // With eight buffers all in use the new one is not pooled and goes away with its sample, so slow
  // callers cost allocations but not frames.
  if (pool_.size() < kCapturePoolLimit) pool_.push_back(fresh->Retain());
  return fresh;
}

// Streaming from the device ends the thread when it returns, whether stopped or failed. Reading
// shared frames leads to TakeOver(), after which the loop continues in whichever mode that found.
void V4l2Capture::Run(std::string thread_name) {
  pthread_setname_np(pthread_self(), thread_name.substr(0, 15).c_str());
  while (!stop_) {
    if (!shared_) {
      const int error = RunDevice();
      if (error < 0) {
        LLOGE << "capture stopped: " << std::strerror(-error);
        // The readers take over, or fail on the device themselves.
        publisher_.reset();
        if (on_error_) on_error_(error);
      }
      return;
    }
    RunShared();
    if (stop_ || !TakeOver()) return;
  }
}

// When a sharer ends, several readers may try for the camera at once. One gets it; the others see
// -EBUSY and connect to the winner. The loop alternates between both attempts until one succeeds,
// so it does not matter how long the winner takes to begin sharing.
bool V4l2Capture::TakeOver() {
  subscriber_.reset();
  while (!stop_) {
    const int rc = AcquireDevice();
    if (rc == 0) {
      LLOGI << node_ << ": the process that streamed the camera stopped; it streams here now";
      shared_ = false;
      return true;
    }
    if (rc != -EBUSY) {
      LLOGE << "capture stopped: " << std::strerror(-rc);
      if (on_error_) on_error_(rc);
      return false;
    }
    // A short wait, because the camera may come free again while no one shares it. On success
    // `shared_` is still true and Run() goes back to reading.
    subscriber_ = ConnectShared(100);
    if (subscriber_) return true;
  }
  return false;
}

void V4l2Capture::RunShared() {
  frameshare::Frame frame;
  while (!stop_) {
    // Returns after 100 ms without a frame, so that a stop request is noticed.
    const frameshare::Subscriber::Result result = subscriber_->Next(100, &frame);
    if (result == frameshare::Subscriber::Result::kTimeout) continue;
    if (result != frameshare::Subscriber::Result::kFrame) {
      if (result == frameshare::Subscriber::Result::kRefused) {
        // A sharer that sends what does not hold together is not asked again
        // at once.
        for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return;
    }
    // Sized by the frame and not by the format asked for, since the sharing process decides what
    // it streams.
    corevideo::PixelBuffer* out = TakeOutputBuffer(frame.width, frame.height);
    if (!out) continue;
    libyuv::CopyPlane(frame.y(), int(frame.stride_y), static_cast<uint8_t*>(out->BaseAddressOfPlane(0)),
                      int(out->BytesPerRowOfPlane(0)), frame.width, frame.height);
    libyuv::CopyPlane(frame.uv(), int(frame.stride_uv), static_cast<uint8_t*>(out->BaseAddressOfPlane(1)),
                      int(out->BytesPerRowOfPlane(1)), (frame.width + 1) / 2 * 2, (frame.height + 1) / 2);
    // The sample takes over the buffer's reference. Time and sequence number are passed on as the
    // sharer sent them.
    auto sample = std::make_shared<VideoSample>(out, frame.pts_us, frame.sequence);
    {
      std::lock_guard<std::mutex> lock(stats_mutex_);
      ++stats_.delivered;
    }
    if (on_frame_) on_frame_(sample);
  }
}

// Each turn waits for a filled buffer, converts it into a pooled one, returns it to the driver and
// then hands the sample on. The timeout of 100 ms bounds how long a stop request waits while no
// frames come.
int V4l2Capture::RunDevice() {
  bool have_sequence = false;
  uint32_t last_sequence = 0;
  while (!stop_) {
    int rc = io_->Poll(fd_, 100);
    if (rc == 0) continue;
    v4l2_buffer b{};
    if (rc > 0) {
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      rc = io_->Ioctl(fd_, VIDIOC_DQBUF, &b);
      // Being woken does not guarantee a filled buffer; when there is none yet, the loop waits
      // again.
      if (rc == -EAGAIN) continue;
    }
    if (rc < 0) return rc;
    uint64_t gap = 0;
    // The driver numbers the frames it captures: 7 followed by 10 means two were lost. The first
    // frame has nothing to compare with and counts no gap.
    if (have_sequence && b.sequence > last_sequence + 1) gap = b.sequence - last_sequence - 1;
    have_sequence = true;
    last_sequence = b.sequence;
    VideoSamplePtr sample;
    if (b.index < mappings_.size()) {
      corevideo::PixelBuffer* out = TakeOutputBuffer(width_, height_);
      if (out && ConvertToNv12(fourcc_, static_cast<const uint8_t*>(mappings_[b.index].address),
                               b.bytesused, width_, height_, out)) {
        const int64_t pts = int64_t(b.timestamp.tv_sec) * 1000000 + b.timestamp.tv_usec;
        sample = std::make_shared<VideoSample>(out, pts, b.sequence);
      } else if (out) {
        // Without a sample to own it the reference is given back here; otherwise the buffer would
        // never look free to the pool again.
        out->Release();
      }
    }
    // Queued again before the handlers run, so that a slow one does not starve the driver of
    // buffers. The mapped data may be overwritten from here on, and the sample has its own copy.
    io_->Ioctl(fd_, VIDIOC_QBUF, &b);
    {
      std::lock_guard<std::mutex> lock(stats_mutex_);
      stats_.dropped += gap;
      if (sample) {
        ++stats_.delivered;
      } else {
        // Also counts frames for which no output buffer could be had.
        ++stats_.convert_failed;
      }
    }
    if (sample && publisher_) {
      corevideo::PixelBuffer* nv12 = sample->buffer();
      publisher_->Publish(static_cast<const uint8_t*>(nv12->BaseAddressOfPlane(0)), nv12->BytesPerRowOfPlane(0),
                          static_cast<const uint8_t*>(nv12->BaseAddressOfPlane(1)), nv12->BytesPerRowOfPlane(1),
                          int(nv12->Width()), int(nv12->Height()), sample->pts_us(), sample->sequence());
    }
    // Runs after publishing, so a slow handler here does not delay this frame for the other
    // processes.
    if (sample && on_frame_) on_frame_(sample);
  }
  return 0;
}

}  // namespace avf
