#include "frame_output.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <opencv2/imgproc.hpp>

#include "llog/llog.h"

namespace crv {

namespace {

// BT.601 video range in 20-bit fixed point, rounded to nearest: the
// integers OpenCV's BGRA to I420 conversion uses, so that both give the
// same bytes. Chroma is taken from the top-left pixel of each 2 x 2 block.
constexpr int kYr = 269484, kYg = 528482, kYb = 102760;
constexpr int kUr = -155188, kUg = -305135, kUb = 460324;
constexpr int kVr = 460324, kVg = -385875, kVb = -74448;
constexpr int kYOffset = (16 << 20) + (1 << 19), kCOffset = (128 << 20) + (1 << 19);

inline uint8_t ToByte(int v) { return uint8_t(std::min(std::max(v >> 20, 0), 255)); }

#define FRAME_OUTPUT_AVX2 __attribute__((target("avx2")))

// (c0 * r + c1 * g + c2 * b + offset) >> 20 for eight pixels, one 32-bit
// lane each.
FRAME_OUTPUT_AVX2 inline __m256i Avx2Mix(__m256i r, __m256i g, __m256i b, int c0, int c1, int c2, int offset) {
  const __m256i sum = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_mullo_epi32(r, _mm256_set1_epi32(c0)), _mm256_mullo_epi32(g, _mm256_set1_epi32(c1))),
      _mm256_add_epi32(_mm256_mullo_epi32(b, _mm256_set1_epi32(c2)), _mm256_set1_epi32(offset)));
  return _mm256_srai_epi32(sum, 20);
}

// Eight 32-bit lanes as eight bytes, saturated.
FRAME_OUTPUT_AVX2 inline void Avx2StoreBytes(__m256i v, uint8_t* out) {
  const __m256i words = _mm256_packs_epi32(v, v);  // lanes 0-3 | 4-7 twice per half
  const __m256i bytes = _mm256_packus_epi16(words, words);
  const __m256i joined = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(joined));
}

FRAME_OUTPUT_AVX2 void Avx2Rows(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0, uint8_t* y1,
                                uint8_t* u, uint8_t* v, int& done) {
  const __m256i mask = _mm256_set1_epi32(0xff);
  const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    for (int r = 0; r < 2; ++r) {
      const uint8_t* src = r == 0 ? row0 : row1;
      uint8_t* yo = r == 0 ? y0 : y1;
      for (int h = 0; h < 2; ++h) {
        const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * (x + 8 * h)));
        const __m256i b = _mm256_and_si256(px, mask);
        const __m256i g = _mm256_and_si256(_mm256_srli_epi32(px, 8), mask);
        const __m256i rr = _mm256_and_si256(_mm256_srli_epi32(px, 16), mask);
        Avx2StoreBytes(Avx2Mix(rr, g, b, kYr, kYg, kYb, kYOffset), yo + x + 8 * h);
      }
    }
    // The even pixels of the first row's sixteen.
    const __m256i p0 = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + 4 * x)), even);
    const __m256i p1 =
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + 4 * x + 32)), even);
    const __m256i px = _mm256_permute2x128_si256(p0, p1, 0x20);
    const __m256i b = _mm256_and_si256(px, mask);
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(px, 8), mask);
    const __m256i rr = _mm256_and_si256(_mm256_srli_epi32(px, 16), mask);
    Avx2StoreBytes(Avx2Mix(rr, g, b, kUr, kUg, kUb, kCOffset), u + x / 2);
    Avx2StoreBytes(Avx2Mix(rr, g, b, kVr, kVg, kVb, kCOffset), v + x / 2);
  }
  done = x;
}

#define FRAME_OUTPUT_AVX512 __attribute__((target("avx512f,avx512bw")))

// GCC 12's 512-bit intrinsics pass an undefined vector as the source of
// lanes their all-ones mask never keeps, which its own flow analysis takes
// for a read of an uninitialised value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

FRAME_OUTPUT_AVX512 inline __m512i Avx512Mix(__m512i r, __m512i g, __m512i b, int c0, int c1, int c2, int offset) {
  const __m512i sum = _mm512_add_epi32(
      _mm512_add_epi32(_mm512_mullo_epi32(r, _mm512_set1_epi32(c0)), _mm512_mullo_epi32(g, _mm512_set1_epi32(c1))),
      _mm512_add_epi32(_mm512_mullo_epi32(b, _mm512_set1_epi32(c2)), _mm512_set1_epi32(offset)));
  return _mm512_srai_epi32(sum, 20);
}

// Sixteen 32-bit lanes as sixteen bytes, clamped to 0-255 (the narrowing
// saturates unsigned, so negatives are raised to zero first).
FRAME_OUTPUT_AVX512 inline void Avx512StoreBytes(__m512i v, uint8_t* out) {
  const __m512i clamped = _mm512_max_epi32(v, _mm512_setzero_si512());
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtusepi32_epi8(clamped));
}

// The same sums as Avx2Rows, thirty-two pixels of each row at a time; a
// row's rest is left to the narrower loops.
FRAME_OUTPUT_AVX512 void Avx512Rows(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0, uint8_t* y1,
                                    uint8_t* u, uint8_t* v, int& done) {
  const __m512i mask = _mm512_set1_epi32(0xff);
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    for (int r = 0; r < 2; ++r) {
      const uint8_t* src = r == 0 ? row0 : row1;
      uint8_t* yo = r == 0 ? y0 : y1;
      for (int h = 0; h < 2; ++h) {
        const __m512i px = _mm512_loadu_si512(src + 4 * (x + 16 * h));
        const __m512i b = _mm512_and_si512(px, mask);
        const __m512i g = _mm512_and_si512(_mm512_srli_epi32(px, 8), mask);
        const __m512i rr = _mm512_and_si512(_mm512_srli_epi32(px, 16), mask);
        Avx512StoreBytes(Avx512Mix(rr, g, b, kYr, kYg, kYb, kYOffset), yo + x + 16 * h);
      }
    }
    const __m512i px =
        _mm512_permutex2var_epi32(_mm512_loadu_si512(row0 + 4 * x), even, _mm512_loadu_si512(row0 + 4 * x + 64));
    const __m512i b = _mm512_and_si512(px, mask);
    const __m512i g = _mm512_and_si512(_mm512_srli_epi32(px, 8), mask);
    const __m512i rr = _mm512_and_si512(_mm512_srli_epi32(px, 16), mask);
    Avx512StoreBytes(Avx512Mix(rr, g, b, kUr, kUg, kUb, kCOffset), u + x / 2);
    Avx512StoreBytes(Avx512Mix(rr, g, b, kVr, kVg, kVb, kCOffset), v + x / 2);
  }
  done = x;
}

#pragma GCC diagnostic pop

}  // namespace

void BgraToI420(const uint8_t* bgra, size_t stride, int width, int height, uint8_t* out) {
  uint8_t* y_plane = out;
  uint8_t* u_plane = out + size_t(width) * size_t(height);
  uint8_t* v_plane = u_plane + size_t(width / 2) * size_t(height / 2);
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  for (int row = 0; row + 1 < height; row += 2) {
    const uint8_t* s0 = bgra + size_t(row) * stride;
    const uint8_t* s1 = s0 + stride;
    uint8_t* y0 = y_plane + size_t(row) * size_t(width);
    uint8_t* y1 = y0 + width;
    uint8_t* u = u_plane + size_t(row / 2) * size_t(width / 2);
    uint8_t* v = v_plane + size_t(row / 2) * size_t(width / 2);
    int x = 0;
    if (avx512) Avx512Rows(s0, s1, width, y0, y1, u, v, x);
    if (avx2) {
      int rest = 0;
      Avx2Rows(s0 + 4 * x, s1 + 4 * x, width - x, y0 + x, y1 + x, u + x / 2, v + x / 2, rest);
      x += rest;
    }
    for (; x + 1 < width; x += 2) {
      for (int k = 0; k < 2; ++k) {
        for (int r = 0; r < 2; ++r) {
          const uint8_t* p = (r == 0 ? s0 : s1) + 4 * (x + k);
          (r == 0 ? y0 : y1)[x + k] = ToByte(kYr * p[2] + kYg * p[1] + kYb * p[0] + kYOffset);
        }
      }
      const uint8_t* p = s0 + 4 * x;
      u[x / 2] = ToByte(kUr * p[2] + kUg * p[1] + kUb * p[0] + kCOffset);
      v[x / 2] = ToByte(kVr * p[2] + kVg * p[1] + kVb * p[0] + kCOffset);
    }
  }
}

std::string FindLoopbackNode(LoopbackIo& io, const std::string& label) {
  std::vector<std::string> names;
  if (io.ListDir("/sys/class/video4linux", names) != 0) return std::string();
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name.rfind("video", 0) != 0) continue;
    std::string card;
    if (io.ReadFile("/sys/class/video4linux/" + name + "/name", card) != 0) continue;
    const size_t end = card.find('\n');
    if (end != std::string::npos) card.resize(end);
    if (card == label) return "/dev/" + name;
  }
  return std::string();
}

FrameOutput::FrameOutput(std::shared_ptr<LoopbackIo> io) : io_(io ? std::move(io) : RealLoopbackIo()) {}

FrameOutput::~FrameOutput() { Close(); }

void FrameOutput::Close() {
  if (fd_ >= 0) {
    if (y4m_) {
      ::close(fd_);
    } else {
      io_->Close(fd_);
    }
  }
  fd_ = -1;
  converted_.reset();
}

bool FrameOutput::OpenLoopback(const std::string& label, int width, int height, int fps) {
  const std::string node = FindLoopbackNode(*io_, label);
  if (node.empty()) return false;
  const int fd = io_->Open(node, O_WRONLY);
  if (fd < 0) {
    LLOGW << "[FrameOutput] cannot open " << node << ", errno: " << -fd;
    return false;
  }
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  format.fmt.pix.width = uint32_t(width);
  format.fmt.pix.height = uint32_t(height);
  format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUV420;
  format.fmt.pix.field = V4L2_FIELD_NONE;
  format.fmt.pix.bytesperline = uint32_t(width);
  format.fmt.pix.sizeimage = uint32_t(width * height * 3 / 2);
  format.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
  if (const int error = io_->Ioctl(fd, VIDIOC_S_FMT, &format); error != 0) {
    LLOGW << "[FrameOutput] " << node << " refuses " << width << "x" << height << ", errno: " << -error;
    io_->Close(fd);
    return false;
  }
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  parm.parm.output.timeperframe.numerator = 1;
  parm.parm.output.timeperframe.denominator = uint32_t(fps);
  io_->Ioctl(fd, VIDIOC_S_PARM, &parm);  // older modules lack it; the rate then follows the writes
  // Readers are told by the module where it can (with the count of the
  // moment first); older modules refuse the event.
  v4l2_event_subscription subscription{};
  subscription.type = kLoopbackClientUsageEvent;
  subscription.flags = V4L2_EVENT_SUB_FL_SEND_INITIAL;
  const bool events = io_->Ioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &subscription) == 0;
  Close();
  fd_ = fd;
  y4m_ = false;
  width_ = width;
  height_ = height;
  node_ = node;
  reader_events_ = events;
  readers_ = 0;
  openers_ = false;
  next_scan_ = std::chrono::steady_clock::time_point{};
  description_ = "loopback " + node;
  LLOGI << "[FrameOutput] readers of " << node << " are "
        << (events ? "told by the module" : "the other processes that hold it open");
  return true;
}

bool FrameOutput::OthersHoldNode() {
  const std::string self = std::to_string(io_->SelfPid());
  std::vector<std::string> processes;
  if (io_->ListDir("/proc", processes) != 0) return false;
  for (const std::string& pid : processes) {
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    const std::string folder = "/proc/" + pid + "/fd";
    std::vector<std::string> fds;
    // Processes of other users cannot be looked into, and some end meanwhile.
    if (io_->ListDir(folder, fds) != 0) continue;
    for (const std::string& fd : fds) {
      std::string target;
      if (io_->ReadLink(folder + "/" + fd, target) == 0 && target == node_) return true;
    }
  }
  return false;
}

bool FrameOutput::LoopbackReaders(int timeout_ms) {
  if (!IsLoopback()) return false;
  if (!reader_events_) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_scan_) {
      openers_ = OthersHoldNode();
      next_scan_ = now + kOpenerScanInterval;
    }
    return openers_;
  }
  const int ready = io_->Poll(fd_, POLLPRI, timeout_ms);
  if (ready > 0 && (ready & POLLPRI) != 0) {
    for (;;) {
      v4l2_event event{};
      if (io_->Ioctl(fd_, VIDIOC_DQEVENT, &event) != 0) break;
      if (event.type == kLoopbackClientUsageEvent) {
        uint32_t count = 0;
        std::memcpy(&count, event.u.data, sizeof(count));
        if ((count > 0) != (readers_ > 0)) LLOGI << "[FrameOutput] readers of " << node_ << ": " << count;
        readers_ = count;
      }
      if (event.pending == 0) break;
    }
  }
  return readers_ > 0;
}

void FrameOutput::WidenPipe(int fd, size_t frame_bytes) {
  // A pipe holds 64 KiB unless asked: a frame of a megabyte or more would
  // wake the writer and the reader some fifty times. It takes a frame, or as
  // much as the system lets a user give a pipe, at a time.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  size_t limit = 1 << 20, configured = 0;
  std::ifstream max_size("/proc/sys/fs/pipe-max-size");
  if (max_size >> configured && configured > 0) limit = configured;
  const int want = int(std::min(frame_bytes, limit));
  if (::fcntl(fd, F_GETPIPE_SZ) < want && ::fcntl(fd, F_SETPIPE_SZ, want) < 0) {
    LLOGI << "[FrameOutput] the pipe keeps its size, errno: " << errno;
  }
}

bool FrameOutput::OpenY4m(const std::string& path, int width, int height, int fps,
                          const std::function<bool()>& stop) {
  // Never follow a link planted in place of the stream.
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags | O_NONBLOCK, 0600);
  // A FIFO without a reader: wait for one without blocking a stop.
  while (fd < 0 && errno == ENXIO) {
    if (stop && stop()) return false;
    ::usleep(100000);
    fd = ::open(path.c_str(), flags | O_NONBLOCK, 0600);
  }
  if (fd >= 0) {
    const int current = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, current & ~O_NONBLOCK);
  }
  if (fd < 0) {
    LLOGE << "[FrameOutput] cannot open " << path << ", errno: " << errno;
    return false;
  }
  WidenPipe(fd, size_t(width) * size_t(height) * 3 / 2 + 6);
  Close();
  fd_ = fd;
  y4m_ = true;
  width_ = width;
  height_ = height;
  description_ = "y4m " + path;
  const std::string header = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" +
                             std::to_string(fps) + ":1 Ip A1:1 C420jpeg\n";
  return WriteAll(header.data(), header.size());
}

bool FrameOutput::WriteAll(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = y4m_ ? ::write(fd_, bytes, size) : io_->Write(fd_, bytes, size);
    const int error = n >= 0 ? 0 : (y4m_ ? errno : int(-n));
    if (n < 0 && error == EINTR) continue;
    if (n <= 0) {
      LLOGW << "[FrameOutput] write failed, errno: " << error;
      Close();
      return false;
    }
    bytes += n;
    size -= size_t(n);
  }
  return true;
}

bool FrameOutput::Write(const FramePtr& bgra) {
  if (fd_ < 0 || !bgra) return false;
  if (bgra != converted_) {
    converted_.reset();
    cv::Mat frame(int(bgra->Height()), int(bgra->Width()), CV_8UC4, bgra->BaseAddress(), bgra->BytesPerRow());
    // A stream keeps one size; a frame of another size is scaled into it.
    cv::Mat sized = frame;
    if (frame.cols != width_ || frame.rows != height_) {
      cv::resize(frame, sized, cv::Size(width_, height_), 0, 0, cv::INTER_AREA);
    }
    // The converted frame lands in a buffer kept from frame to frame.
    i420_.resize(size_t(width_) * size_t(height_) * 3 / 2);
    BgraToI420(sized.data, sized.step, width_, height_, i420_.data());
    converted_ = bgra;
  }
  if (y4m_ && !WriteAll("FRAME\n", 6)) return false;
  return WriteAll(i420_.data(), i420_.size());
}

}  // namespace crv
