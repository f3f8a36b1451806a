/*
 * Simulates video camera nodes in process: it answers directory, file, open, ioctl, mmap and poll
 * calls from memory in place of V4L2 devices. A client opens a node, sets format and rate,
 * requests, maps and queues buffers, starts the stream, then alternates Poll and VIDIOC_DQBUF. No
 * thread produces frames: Poll itself crops a panorama by the camera's pose, stamps the sequence
 * number into the picture as black and white blocks, converts it and moves the buffer to the done
 * queue. One mutex guards cameras and handles and is released only while Poll renders, and a
 * condition variable wakes waiting Polls when state changes. Errors come back as negative errno
 * values.
 */
#include "sim_video.h"

#include <fcntl.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "libyuv/convert_from_argb.h"

namespace simvideo {
namespace {

using SimVideoClock = std::chrono::steady_clock;

// The panorama spans 360 by 180 degrees, so both axes have the same scale, 2048 / 360 = 1024 /
// 180, about 5.7 pixels per degree.
constexpr int kSceneWidth = 2048;
constexpr int kSceneHeight = 1024;
// A full marker is 32 * 16 = 512 pixels wide; ReadFrameMarker refuses narrower pictures.
constexpr int kMarkerBits = 32;
constexpr int kMarkerBlock = 16;
constexpr uint32_t kMaxBuffers = 8;
// Offsets only carry a buffer index: VIDIOC_QUERYBUF multiplies by this step and Mmap divides by
// it. The largest default format, 2176 x 3840 at two bytes a pixel, needs 16711680 bytes and stays
// below the step of 16777216.
constexpr off_t kBufferOffsetStride = off_t(1) << 24;

const std::string kSysRoot = "/sys/class/video4linux";

// A wide panorama the camera looks into: a colour wash, a grid every 64
// pixels and a few solid shapes, so that pan, tilt and zoom move visible
// structure.
const cv::Mat& SimVideoScene() {
  // Painted once, on first use, and only read afterwards, so several polling threads can share it.
  static const cv::Mat scene = [] {
    cv::Mat m(kSceneHeight, kSceneWidth, CV_8UC4);
    for (int y = 0; y < kSceneHeight; ++y) {
      auto* row = m.ptr<cv::Vec4b>(y);
      for (int x = 0; x < kSceneWidth; ++x) {
        // Channels are in the order blue, green, red, alpha. Blue rises from 60 to 199 and red
        // falls from 200 to 81 from left to right, green rises from 60 to 199 downwards, so the
        // colour alone hints at the position.
        row[x] = cv::Vec4b(uint8_t(60 + (x * 140) / kSceneWidth), uint8_t(60 + (y * 140) / kSceneHeight),
                           uint8_t(200 - (x * 120) / kSceneWidth), 255);
      }
    }
    for (int x = 0; x < kSceneWidth; x += 64) cv::line(m, {x, 0}, {x, kSceneHeight - 1}, {40, 40, 40, 255}, 2);
    for (int y = 0; y < kSceneHeight; y += 64) cv::line(m, {0, y}, {kSceneWidth - 1, y}, {40, 40, 40, 255}, 2);
    const cv::Scalar colours[] = {{0, 0, 220, 255}, {0, 200, 0, 255}, {220, 0, 0, 255}, {0, 220, 220, 255}};
    for (int i = 0; i < 16; ++i) {
      // Centres run from x = 64 to 1984 and swing up to 200 pixels about the horizon. Squares and
      // circles alternate while four colours rotate, so neighbours differ in both shape and
      // colour.
      const cv::Point c(64 + i * 128, kSceneHeight / 2 + int(200 * std::sin(i * 0.9)));
      if (i % 2) {
        cv::circle(m, c, 40, colours[i % 4], cv::FILLED);
      } else {
        cv::rectangle(m, cv::Rect(c.x - 36, c.y - 36, 72, 72), colours[i % 4], cv::FILLED);
      }
    }
    return m;
  }();
  return scene;
}

uint32_t SimVideoSizeImage(uint32_t /*fourcc*/, int w, int h) {
  return uint32_t(w) * uint32_t(h) * 2;  // YUYV exactly; an upper bound for MJPEG
}

}  // namespace

std::vector<VideoFormat> DefaultCameraFormats() {
  // Intervals are fractions of a second, numerator first: {1, 60} is 60 frames a second.
  const std::vector<std::pair<uint32_t, uint32_t>> high = {{1, 60}, {1, 50}, {1, 30}, {1, 25}, {1, 24}};
  const std::vector<std::pair<uint32_t, uint32_t>> normal = {{1, 30}, {1, 25}, {1, 24}};
  const uint32_t mjpg = v4l2_fourcc('M', 'J', 'P', 'G');
  const uint32_t yuyv = v4l2_fourcc('Y', 'U', 'Y', 'V');
  // Order matters: Open starts a handle on the first entry with its first interval, VIDIOC_S_FMT
  // falls back to the first entry's code, and the enumerations follow this order.
  return {
      {mjpg, 3840, 2160, normal}, {mjpg, 1920, 1080, high}, {mjpg, 1280, 720, high},
      {mjpg, 640, 360, normal},   {mjpg, 2176, 3840, normal}, {mjpg, 1088, 1920, high},
      {mjpg, 736, 1280, high},    {yuyv, 1280, 720, normal}, {yuyv, 640, 360, normal},
  };
}

// Cuts the pose's field of view out of the panorama, scales it into the caller's BGRA memory and
// draws the marker over the top left. For 1280 x 720 at pan 0, tilt 0 and zoom 1 the crop is 512 x
// 288 pixels at (768, 368).
void RenderScene(const Pose& pose, int width, int height, uint32_t sequence, uint8_t* bgra,
                 size_t stride) {
  const cv::Mat& scene = SimVideoScene();
  const double zoom = std::max(1.0, pose.zoom);
  // At zoom 1 the camera sees 90 degrees across; the crop keeps the output's shape.
  double crop_w = kSceneWidth * (90.0 / 360.0) / zoom;
  double crop_h = crop_w * height / std::max(1, width);
  // A very tall picture would need more height than the scene has, so both sides shrink together.
  // At 100 x 300 the crop of 512 x 1536 becomes about 341 x 1024.
  if (crop_h > kSceneHeight) {
    crop_w *= kSceneHeight / crop_h;
    crop_h = kSceneHeight;
  }
  const double cx = (std::clamp(pose.pan_deg, -180.0, 180.0) + 180.0) / 360.0 * kSceneWidth;
  // Rows count downwards, so tilting up lowers cy: +90 degrees is row 0 and -90 degrees is row
  // 1024.
  const double cy = (90.0 - std::clamp(pose.tilt_deg, -90.0, 90.0)) / 180.0 * kSceneHeight;
  // The crop stops at the scene's edge and does not wrap round. At zoom 1 in landscape shape x0
  // stays at 1536 from pan 135 up to 180, so the picture no longer moves there.
  const int x0 = int(std::clamp(cx - crop_w / 2, 0.0, kSceneWidth - crop_w));
  const int y0 = int(std::clamp(cy - crop_h / 2, 0.0, kSceneHeight - crop_h));
  // A very large zoom would round the crop down to nothing, and cv::resize refuses an empty
  // source.
  const cv::Rect roi(x0, y0, std::max(1, int(crop_w)), std::max(1, int(crop_h)));
  // This header wraps the caller's memory without copying. The resize below keeps its size and
  // type, so OpenCV writes in place and allocates no new picture.
  cv::Mat out(height, width, CV_8UC4, bgra, stride);
  cv::resize(scene(roi), out, out.size(), 0, 0, cv::INTER_LINEAR);
  // The highest bit comes first, white for 1 and black for 0: sequence 5 whitens blocks 29 and 31.
  // A picture narrower than 512 pixels gets only the leading blocks that fit whole.
  for (int bit = 0; bit < kMarkerBits && (bit + 1) * kMarkerBlock <= width; ++bit) {
    const bool one = (sequence >> (kMarkerBits - 1 - bit)) & 1u;
    const uint8_t v = one ? 255 : 0;
    cv::rectangle(out, cv::Rect(bit * kMarkerBlock, 0, kMarkerBlock, std::min(kMarkerBlock, height)),
                  cv::Scalar(v, v, v, 255), cv::FILLED);
  }
}

// Reads back the number RenderScene drew, from a luma plane with one byte per pixel. On false,
// `*sequence` is left untouched.
bool ReadFrameMarker(const uint8_t* luma, size_t stride, int width, int height, uint32_t* sequence) {
  if (!luma || width < kMarkerBits * kMarkerBlock || height < kMarkerBlock) return false;
  uint32_t value = 0;
  for (int bit = 0; bit < kMarkerBits; ++bit) {
    // Samples the centre of each block, row 8 and column 16 * bit + 8, away from edges that
    // compression or scaling blurs.
    const uint8_t y = luma[size_t(kMarkerBlock / 2) * stride + size_t(bit * kMarkerBlock + kMarkerBlock / 2)];
    // Black and white survive conversion with some drift, so 0 to 60 counts as black and 190 to
    // 255 as white. A value between means there is no readable marker, and the whole read fails
    // rather than guess a bit.
    if (y > 60 && y < 190) return false;
    value = (value << 1) | (y >= 190 ? 1u : 0u);
  }
  *sequence = value;
  return true;
}

// Shared by the handles opened on it, so it outlives neither list alone. `streaming_handle` is the
// handle that holds buffers, not owned here; Close clears it before that handle can go away.
struct SimVideoKernel::Camera {
  CameraNodeConfig config;
  bool plugged = true;
  bool stalled = false;
  uint64_t missed = 0;
  Handle* streaming_handle = nullptr;
};

// State of one open descriptor. A buffer index is in at most one place: `queued`, `rendering`,
// `done`, or with the client when in none of them. `used`, `stamps` and `sequences` run parallel
// to `buffers`, and UINT32_MAX in `rendering` means no frame is being drawn.
struct SimVideoKernel::Handle {
  std::shared_ptr<Camera> camera;
  bool metadata = false;
  VideoFormat format;  // one interval: the current one
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<uint32_t> used;
  std::vector<int64_t> stamps;
  std::vector<uint32_t> sequences;
  std::deque<uint32_t> queued;
  std::deque<uint32_t> done;
  uint32_t rendering = UINT32_MAX;
  bool streaming = false;
  uint32_t sequence = 0;
  SimVideoClock::time_point next_due;
};

SimVideoKernel::SimVideoKernel() = default;
SimVideoKernel::~SimVideoKernel() = default;

// The returned index also fixes the node numbers: camera i has video node 2i for pictures and 2i +
// 1 for metadata.
int SimVideoKernel::AddCamera(CameraNodeConfig config) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto c = std::make_shared<Camera>();
  c->config = std::move(config);
  cameras_.push_back(c);
  return int(cameras_.size()) - 1;
}

// Only clears a flag, so the other cameras keep their numbers and open handles remain until Close.
// A waiting Poll wakes and returns -ENODEV.
void SimVideoKernel::Unplug(int camera) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (camera < 0 || camera >= int(cameras_.size())) return;
    cameras_[size_t(camera)]->plugged = false;
  }
  // Notified after the lock is released, so a woken Poll can take the mutex at once.
  wake_.notify_all();
}

// While stalled, Poll starts no new frame and times out with 0, though ioctls still answer and
// finished frames can still be fetched. Frames not made during the stall neither advance the
// sequence nor count as missed.
void SimVideoKernel::SetStalled(int camera, bool stalled) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (camera < 0 || camera >= int(cameras_.size())) return;
    cameras_[size_t(camera)]->stalled = stalled;
  }
  wake_.notify_all();
}

// RenderInto calls the provider on the polling thread, once for each frame it renders. An empty
// provider gives a default Pose.
void SimVideoKernel::SetPose(int camera, PoseProvider pose) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (camera < 0 || camera >= int(cameras_.size())) return;
  cameras_[size_t(camera)]->config.pose = std::move(pose);
}

// Handles of unplugged cameras count too, until they are closed.
int SimVideoKernel::OpenHandles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return int(handles_.size());
}

// Counts frames that fell due in Poll while no buffer was queued. An unknown camera gives 0.
uint64_t SimVideoKernel::MissedFrames(int camera) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (camera < 0 || camera >= int(cameras_.size())) return 0;
  return cameras_[size_t(camera)]->missed;
}

int SimVideoKernel::ListDir(const std::string& path, std::vector<std::string>& names) {
  std::lock_guard<std::mutex> lock(mutex_);
  names.clear();
  if (path != kSysRoot) return -ENOENT;
  for (size_t i = 0; i < cameras_.size(); ++i) {
    if (!cameras_[i]->plugged) continue;
    // Numbers come from the camera's index, not its place in the listing: with camera 0 unplugged,
    // camera 1 is still video2 and video3.
    names.push_back("video" + std::to_string(2 * i));
    names.push_back("video" + std::to_string(2 * i + 1));
  }
  return 0;
}

// Splits the path into node number and attribute. "/sys/class/video4linux/video3/name" is node 3,
// so camera 1. Both nodes of a camera give the same values.
int SimVideoKernel::ReadFile(const std::string& path, std::string& content) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string prefix = kSysRoot + "/video";
  if (path.compare(0, prefix.size(), prefix) != 0) return -ENOENT;
  size_t pos = prefix.size();
  int node = 0;
  bool digits = false;
  while (pos < path.size() && std::isdigit(static_cast<unsigned char>(path[pos]))) {
    node = node * 10 + (path[pos++] - '0');
    digits = true;
  }
  const size_t index = size_t(node / 2);
  if (!digits || index >= cameras_.size() || !cameras_[index]->plugged) return -ENOENT;
  const CameraNodeConfig& cfg = cameras_[index]->config;
  // The rest is compared as plain text, so "/device/../" must be spelled exactly so; no path is
  // normalised. Values end in a newline, as sysfs files do.
  const std::string rest = path.substr(pos);
  if (rest == "/name") content = cfg.name + "\n";
  else if (rest == "/device/../idVendor") content = cfg.vendor_id + "\n";
  else if (rest == "/device/../idProduct") content = cfg.product_id + "\n";
  else if (rest == "/device/../busnum") content = cfg.busnum + "\n";
  else if (rest == "/device/../devpath") content = cfg.devpath + "\n";
  else return -ENOENT;
  return 0;
}

// Several handles may be open on one camera; exclusive use begins only with VIDIOC_REQBUFS.
int SimVideoKernel::Open(const std::string& path, int /*flags*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string prefix = "/dev/video";
  if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size()) return -ENOENT;
  // Checked digit by digit because atoi would accept "0abc" as 0.
  for (size_t i = prefix.size(); i < path.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(path[i]))) return -ENOENT;
  }
  const int node = std::atoi(path.c_str() + prefix.size());
  const size_t index = size_t(node / 2);
  if (index >= cameras_.size() || !cameras_[index]->plugged) return -ENOENT;
  auto h = std::make_shared<Handle>();
  h->camera = cameras_[index];
  h->metadata = node % 2 == 1;
  if (!h->camera->config.formats.empty()) {
    h->format = h->camera->config.formats.front();
    // Keeps the first interval as the current one, or none if the format lists none.
    h->format.intervals.resize(std::min<size_t>(1, h->format.intervals.size()));
  }
  // Numbers are not reused, so a descriptor kept after Close gets -EBADF and cannot reach a newer
  // handle.
  const int fd = next_fd_++;
  handles_[fd] = h;
  return fd;
}

// Releases the camera for another handle and wakes a Poll on this descriptor, which then returns
// -EBADF. The buffers go with the handle, so mapped addresses end here as well.
int SimVideoKernel::Close(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handles_.find(fd);
  if (it == handles_.end()) return -EBADF;
  if (it->second->camera->streaming_handle == it->second.get()) it->second->camera->streaming_handle = nullptr;
  handles_.erase(it);
  wake_.notify_all();
  return 0;
}

// Hands out the buffer's own memory, so the address holds only until VIDIOC_REQBUFS or Close drops
// the buffers. An offset of 33554432 is buffer 2. Failure is nullptr, not MAP_FAILED.
void* SimVideoKernel::Mmap(size_t length, int fd, off_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handles_.find(fd);
  if (it == handles_.end() || !it->second->camera->plugged) return nullptr;
  const size_t index = size_t(offset / kBufferOffsetStride);
  if (offset % kBufferOffsetStride != 0 || index >= it->second->buffers.size() ||
      length > it->second->buffers[index].size()) {
    return nullptr;
  }
  return it->second->buffers[index].data();
}

// Nothing to undo, since Mmap made no mapping of its own.
int SimVideoKernel::Munmap(void* /*address*/, size_t /*length*/) { return 0; }

int SimVideoKernel::Ioctl(int fd, unsigned long request, void* arg) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handles_.find(fd);
  if (it == handles_.end()) return -EBADF;
  Handle& h = *it->second;
  if (!h.camera->plugged) return -ENODEV;
  const int rc = IoctlLocked(h, *h.camera, request, arg);
  // Queueing a buffer, starting or stopping may change what a waiting Poll should do, so every
  // request wakes them.
  wake_.notify_all();
  return rc;
}

// Needs mutex_ held. `arg` must point to the V4L2 structure that belongs to `request`, as the
// casts below rely on it.
int SimVideoKernel::IoctlLocked(Handle& h, Camera& c, unsigned long request, void* arg) {
  const auto& formats = c.config.formats;
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* cap = static_cast<v4l2_capability*>(arg);
      *cap = v4l2_capability{};
      std::snprintf(reinterpret_cast<char*>(cap->driver), sizeof(cap->driver), "uvcvideo");
      std::snprintf(reinterpret_cast<char*>(cap->card), sizeof(cap->card), "%s", c.config.name.c_str());
      // device_caps describes this node alone, while capabilities covers both nodes of the camera.
      cap->device_caps = h.metadata ? (V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING)
                                    : (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING);
      cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING |
                          V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* d = static_cast<v4l2_fmtdesc*>(arg);
      if (h.metadata || d->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
      // Each code once, in order of first appearance: the default formats give MJPG at index 0,
      // YUYV at 1 and -EINVAL from 2, which ends the client's enumeration.
      std::vector<uint32_t> codes;
      for (const auto& f : formats) {
        if (std::find(codes.begin(), codes.end(), f.fourcc) == codes.end()) codes.push_back(f.fourcc);
      }
      if (d->index >= codes.size()) return -EINVAL;
      d->pixelformat = codes[d->index];
      d->flags = d->pixelformat == v4l2_fourcc('M', 'J', 'P', 'G') ? V4L2_FMT_FLAG_COMPRESSED : 0;
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* s = static_cast<v4l2_frmsizeenum*>(arg);
      uint32_t n = 0;
      for (const auto& f : formats) {
        if (f.fourcc != s->pixel_format) continue;
        // The index counts only sizes of the requested code: among the default formats YUYV index
        // 1 is 640 x 360.
        if (n++ == s->index) {
          s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
          s->discrete.width = uint32_t(f.width);
          s->discrete.height = uint32_t(f.height);
          return 0;
        }
      }
      return -EINVAL;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* v = static_cast<v4l2_frmivalenum*>(arg);
      for (const auto& f : formats) {
        if (f.fourcc != v->pixel_format || uint32_t(f.width) != v->width || uint32_t(f.height) != v->height) continue;
        if (v->index >= f.intervals.size()) return -EINVAL;
        v->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        v->discrete.numerator = f.intervals[v->index].first;
        v->discrete.denominator = f.intervals[v->index].second;
        return 0;
      }
      return -EINVAL;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT: {
      auto* f = static_cast<v4l2_format*>(arg);
      if (h.metadata || f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
      // VIDIOC_G_FMT reports this as it is, VIDIOC_TRY_FMT answers a nearest match without keeping
      // it, and VIDIOC_S_FMT stores the match.
      VideoFormat chosen = h.format;
      if (request != VIDIOC_G_FMT) {
        // Like the driver: the nearest size of the requested code, else of the first code.
        uint32_t code = f->fmt.pix.pixelformat;
        if (std::none_of(formats.begin(), formats.end(), [&](const VideoFormat& x) { return x.fourcc == code; })) {
          if (formats.empty()) return -EINVAL;
          code = formats.front().fourcc;
        }
        long best = -1;
        for (const auto& x : formats) {
          if (x.fourcc != code) continue;
          const long d = std::labs(long(x.width) - long(f->fmt.pix.width)) +
                         std::labs(long(x.height) - long(f->fmt.pix.height));
          // A tie keeps the earlier entry. MJPG 1600 x 900 is 500 away from both 1920 x 1080 and
          // 1280 x 720 of the default formats, and gets 1920 x 1080.
          if (best < 0 || d < best) {
            best = d;
            chosen = x;
          }
        }
        chosen.intervals.resize(std::min<size_t>(1, chosen.intervals.size()));
        if (request == VIDIOC_S_FMT) {
          // Buffers are sized for the current format, and RenderInto reads that format without the
          // lock, so it must not change while they exist. The client releases them first with a
          // count of 0.
          if (!h.buffers.empty()) return -EBUSY;
          h.format = chosen;
        }
      }
      f->fmt.pix.pixelformat = chosen.fourcc;
      f->fmt.pix.width = uint32_t(chosen.width);
      f->fmt.pix.height = uint32_t(chosen.height);
      f->fmt.pix.field = V4L2_FIELD_NONE;
      // A compressed picture has no fixed line length, hence 0.
      f->fmt.pix.bytesperline = chosen.fourcc == v4l2_fourcc('Y', 'U', 'Y', 'V') ? uint32_t(chosen.width) * 2 : 0;
      f->fmt.pix.sizeimage = SimVideoSizeImage(chosen.fourcc, chosen.width, chosen.height);
      return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
      auto* p = static_cast<v4l2_streamparm*>(arg);
      if (h.metadata || p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
      if (request == VIDIOC_S_PARM) {
        const auto& want = p->parm.capture.timeperframe;
        // Compared as rates, not as intervals. At 1280 x 720 MJPG a wish for 1/45 picks 1/50,
        // which is 5 away where 60 and 30 are 15 away. A zero numerator becomes rate 0 and so
        // picks the slowest.
        const double want_rate = want.numerator ? double(want.denominator) / want.numerator : 0.0;
        for (const auto& x : formats) {
          if (x.fourcc != h.format.fourcc || x.width != h.format.width || x.height != h.format.height) continue;
          double best = -1;
          for (const auto& iv : x.intervals) {
            const double d = std::fabs(double(iv.second) / iv.first - want_rate);
            if (best < 0 || d < best) {
              best = d;
              h.format.intervals = {iv};
            }
          }
        }
      }
      p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
      if (!h.format.intervals.empty()) {
        p->parm.capture.timeperframe.numerator = h.format.intervals[0].first;
        p->parm.capture.timeperframe.denominator = h.format.intervals[0].second;
      }
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* r = static_cast<v4l2_requestbuffers*>(arg);
      if (r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r->memory != V4L2_MEMORY_MMAP) return -EINVAL;
      // Poll may be writing into a buffer without the lock; replacing the vectors now would free
      // memory under it.
      if (h.streaming || h.rendering != UINT32_MAX) return -EBUSY;
      // One handle at a time may hold buffers of a camera.
      if (r->count > 0 && c.streaming_handle && c.streaming_handle != &h) return -EBUSY;
      h.buffers.clear();
      h.queued.clear();
      h.done.clear();
      // The client must read the granted count back: 20 becomes 8. Zero frees the buffers and
      // gives up the camera.
      const uint32_t n = std::min(r->count, kMaxBuffers);
      const uint32_t size = SimVideoSizeImage(h.format.fourcc, h.format.width, h.format.height);
      h.buffers.assign(n, std::vector<uint8_t>(size));
      h.used.assign(n, 0);
      h.stamps.assign(n, 0);
      h.sequences.assign(n, 0);
      r->count = n;
      c.streaming_handle = n ? &h : nullptr;
      return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->index >= h.buffers.size()) return -EINVAL;
      if (request == VIDIOC_QUERYBUF) {
        b->memory = V4L2_MEMORY_MMAP;
        b->length = uint32_t(h.buffers[b->index].size());
        b->m.offset = b->index * uint32_t(kBufferOffsetStride);
        return 0;
      }
      // A buffer still queued, being drawn or waiting for collection is refused, since queueing it
      // twice could overwrite a finished frame.
      if (std::find(h.queued.begin(), h.queued.end(), b->index) != h.queued.end() ||
          std::find(h.done.begin(), h.done.end(), b->index) != h.done.end() || h.rendering == b->index) {
        return -EINVAL;
      }
      h.queued.push_back(b->index);
      return 0;
    }
    case VIDIOC_DQBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
      // Does not wait; frames come into being in Poll, so a client polls first.
      if (h.done.empty()) return -EAGAIN;
      const uint32_t i = h.done.front();
      h.done.pop_front();
      b->index = i;
      b->bytesused = h.used[i];
      b->sequence = h.sequences[i];
      b->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
      b->field = V4L2_FIELD_NONE;
      // Stamps are microseconds of the steady clock: 12345678 becomes 12 s and 345678 us.
      b->timestamp.tv_sec = h.stamps[i] / 1000000;
      b->timestamp.tv_usec = h.stamps[i] % 1000000;
      return 0;
    }
    case VIDIOC_STREAMON:
      if (h.buffers.empty()) return -EINVAL;
      h.streaming = true;
      // The first frame is due at once. `sequence` is not reset, so numbers run on after a stop
      // and restart.
      h.next_due = SimVideoClock::now();
      return 0;
    case VIDIOC_STREAMOFF:
      h.streaming = false;
      // All buffers return to the client and must be queued again before the next start. A frame
      // being drawn at this moment is dropped by Poll if the stream is still off when it finishes.
      h.queued.clear();
      h.done.clear();
      return 0;
    default:
      return -ENOTTY;
  }
}

// Runs without mutex_; the -EBUSY answers of VIDIOC_S_FMT and VIDIOC_REQBUFS keep format and
// buffer steady meanwhile. Returns false, with `*used` unset, when the JPEG cannot be encoded or
// does not fit the buffer.
bool SimVideoKernel::RenderInto(const Camera& c, const Handle& h, uint32_t sequence,
                                std::vector<uint8_t>& out, uint32_t* used) const {
  const int w = h.format.width, ht = h.format.height;
  const Pose pose = c.config.pose ? c.config.pose() : Pose();
  // Scratch picture kept per thread, so frames need no new allocation once it is large enough and
  // two polling threads do not share it.
  thread_local std::vector<uint8_t> bgra;
  bgra.resize(size_t(w) * ht * 4);
  RenderScene(pose, w, ht, sequence, bgra.data(), size_t(w) * 4);
  if (h.format.fourcc == v4l2_fourcc('Y', 'U', 'Y', 'V')) {
    // libyuv's ARGB is blue, green, red, alpha in memory, which is the layout RenderScene writes.
    libyuv::ARGBToYUY2(bgra.data(), w * 4, out.data(), w * 2, w, ht);
    *used = uint32_t(w) * ht * 2;
    return true;
  }
  cv::Mat bgr;
  cv::cvtColor(cv::Mat(ht, w, CV_8UC4, bgra.data()), bgr, cv::COLOR_BGRA2BGR);
  std::vector<uint8_t> jpeg;
  if (!cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 85}) || jpeg.size() > out.size()) return false;
  std::memcpy(out.data(), jpeg.data(), jpeg.size());
  *used = uint32_t(jpeg.size());
  return true;
}

// Waits for a finished frame and makes it when due: 1 when one is ready, 0 on timeout. After every
// wait or render the loop looks up the descriptor and checks the state afresh, as another thread
// may have closed, unplugged or stopped it.
int SimVideoKernel::Poll(int fd, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A negative timeout counts as 0, not as endless. With 0 the call reports only frames already
  // done and renders none.
  const auto deadline = SimVideoClock::now() + std::chrono::milliseconds(std::max(0, timeout_ms));
  for (;;) {
    auto it = handles_.find(fd);
    if (it == handles_.end()) return -EBADF;
    std::shared_ptr<Handle> h = it->second;
    Camera& c = *h->camera;
    if (!c.plugged) return -ENODEV;
    if (!h->done.empty()) return 1;
    const auto now = SimVideoClock::now();
    if (now >= deadline) return 0;
    // Time alone cannot bring a frame here, so the wait lasts until a notification or the
    // deadline.
    if (!h->streaming || c.stalled || h->rendering != UINT32_MAX) {
      wake_.wait_until(lock, deadline);
      continue;
    }
    if (now < h->next_due) {
      wake_.wait_until(lock, std::min(deadline, h->next_due));
      continue;
    }
    const auto& iv = h->format.intervals.empty() ? std::make_pair(1u, 30u) : h->format.intervals[0];
    // 1/30 gives 33333 microseconds. Read anew for each frame, so VIDIOC_S_PARM takes effect while
    // streaming.
    const auto period = std::chrono::microseconds(int64_t(iv.first) * 1000000 / iv.second);
    h->next_due += period;
    // A camera that fell behind catches up rather than bursting.
    if (h->next_due + period < now) h->next_due = now + period;
    // The number is used up even if no buffer is free, so a client sees a lost frame as a gap: 6,
    // then 8.
    const uint32_t sequence = h->sequence++;
    if (h->queued.empty()) {
      ++c.missed;
      continue;
    }
    const uint32_t index = h->queued.front();
    h->queued.pop_front();
    // Marks the buffer as taken before the lock goes, so that other calls can proceed during the
    // slow rendering but cannot requeue or free it. The local shared pointer `h` keeps the handle
    // and its camera alive if Close comes meanwhile.
    h->rendering = index;
    lock.unlock();
    uint32_t used = 0;
    const bool ok = RenderInto(c, *h, sequence, h->buffers[index], &used);
    const int64_t stamp = std::chrono::duration_cast<std::chrono::microseconds>(
                              SimVideoClock::now().time_since_epoch()).count();
    lock.lock();
    h->rendering = UINT32_MAX;
    // If the stream was stopped during rendering, the frame is discarded. If rendering failed, the
    // buffer goes back to the front of the queue for the next frame, and this sequence number is
    // lost.
    if (!h->streaming || !ok) {
      if (h->streaming) h->queued.push_front(index);
      wake_.notify_all();
      continue;
    }
    h->used[index] = used;
    h->stamps[index] = stamp;
    h->sequences[index] = sequence;
    // Listed as done only after size, stamp and sequence are filled in, since VIDIOC_DQBUF reads
    // them by this index. The next turn of the loop then returns 1.
    h->done.push_back(index);
    wake_.notify_all();
  }
}

void InstallSimulatedVideo(std::shared_ptr<SimVideoKernel> kernel) {
  // The factory holds a reference, so the kernel lives as long as the factory does, and each call
  // hands out the same kernel with the same cameras.
  avf::SetSimulatedV4l2Factory([kernel]() -> std::shared_ptr<avf::V4l2Io> { return kernel; });
}

}  // namespace simvideo
