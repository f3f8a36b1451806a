#pragma once

// One camera, several processes: a camera streams to one process at a time,
// so the process that streams it publishes every frame (NV12) into a ring in
// shared memory and tells the others over a UNIX socket; they read the
// newest frame from the ring. The socket lives in the user's private runtime
// folder, peers must run as the same user, and the ring is a sealed memfd
// handed over the socket, so no picture ever goes through the disk.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace frameshare {

// The private folder holding the share sockets: $XDG_RUNTIME_DIR/veyra-camera-share
// (or /tmp/veyra-camera-share-<uid>), created 0700; empty when it cannot be
// had or is open to other users.
std::string ShareFolder();
// The socket that shares the camera at `node` of the kernel named by `scope`
// (the machine's, or one simulator's), so that two simulators never meet.
std::string SocketPathFor(const std::string& folder, const std::string& scope, const std::string& node);

// The segment's layout, as the publisher writes it; everything a reader
// takes from it is checked against the segment's real size first.
constexpr uint32_t kSegmentMagic = 0x56534652;  // "RFSV"
constexpr uint32_t kSegmentVersion = 1;
constexpr uint32_t kMaxSlots = 8;
constexpr uint32_t kMaxDimension = 8192;

// What the socket carries, one message per datagram: the segment (its
// descriptor attached) when a reader arrives or the picture size grows, and
// the number of each frame written.
constexpr uint32_t kMessageMagic = 0x4d534652;
constexpr uint32_t kMessageSegment = 1;
constexpr uint32_t kMessageFrame = 2;
struct Message {
  uint32_t magic;
  uint32_t type;
  uint64_t value;
};

struct SegmentHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t header_size;  // sizeof(SegmentHeader)
  uint32_t slot_count;
  uint64_t slot_size;    // bytes of one slot: SlotHeader then the picture
  uint64_t reserved;
};

struct SlotHeader {
  std::atomic<uint64_t> guard;  // odd while the slot is written
  uint64_t counter;             // the frame's number, counted by the publisher
  int64_t pts_us;
  uint32_t sequence;
  uint32_t width;
  uint32_t height;
  uint32_t stride_y;
  uint32_t stride_uv;
  uint32_t reserved;
};

struct Frame {
  int width = 0;
  int height = 0;
  size_t stride_y = 0;
  size_t stride_uv = 0;
  int64_t pts_us = 0;
  uint32_t sequence = 0;
  std::vector<uint8_t> data;  // the Y plane (stride_y * height) then the UV plane
  const uint8_t* y() const { return data.data(); }
  const uint8_t* uv() const { return data.data() + stride_y * size_t(height); }
};

// Serves the frames of the camera this process streams. Publish is called
// on the capture thread; a reader that does not keep up misses frames, it
// never slows the capture.
class Publisher {
 public:
  // Binds the socket at `path` (a stale socket there is replaced);
  // nullptr when that fails.
  static std::unique_ptr<Publisher> Create(const std::string& path);
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  void Publish(const uint8_t* y, size_t stride_y, const uint8_t* uv, size_t stride_uv, int width, int height,
               int64_t pts_us, uint32_t sequence);
  size_t ReaderCount() const;
  // Readers served at once; a further one is closed at once.
  static constexpr size_t kMaxReaders = 16;
  const std::string& path() const { return path_; }

 private:
  explicit Publisher(std::string path, int listen_fd, uint64_t inode);
  void Serve();
  void Accept();
  bool MakeSegment(size_t picture_bytes);
  bool SendSegment(int fd);

  std::string path_;
  int listen_fd_;
  uint64_t inode_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<int> readers_;  // guarded by mutex_
  int segment_fd_ = -1;       // guarded by mutex_
  uint8_t* segment_ = nullptr;
  size_t segment_bytes_ = 0;
  size_t picture_capacity_ = 0;
  uint64_t counter_ = 0;
};

// Reads the frames another process publishes.
class Subscriber {
 public:
  enum class Result { kFrame, kTimeout, kClosed, kRefused };

  // Connects to the publisher at `path`; nullptr when nobody serves there or
  // the server runs as another user.
  static std::unique_ptr<Subscriber> Connect(const std::string& path);
  ~Subscriber();
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  // Waits up to `timeout_ms` for a frame newer than the last one read.
  // kClosed: the publisher went away; kRefused: it sent a segment or frame
  // that does not hold together (the connection is of no further use).
  Result Next(int timeout_ms, Frame* frame);
  // Gives up the connection, as a publisher's end would look to Next.
  void Close();

 private:
  explicit Subscriber(int fd) : fd_(fd) {}
  bool TakeSegment(int segment_fd);
  Result ReadSlot(uint64_t counter, Frame* frame);
  void Unmap();

  int fd_;
  uint8_t* segment_ = nullptr;
  size_t segment_bytes_ = 0;
  uint32_t slot_count_ = 0;
  size_t slot_size_ = 0;
  uint64_t last_counter_ = 0;
  bool have_frame_ = false;
};

// Checks a mapped segment of `bytes` bytes; false with `why` when its header
// is damaged or promises more than the segment holds.
bool ValidSegmentHeader(const SegmentHeader& header, size_t bytes, std::string* why);
// Checks a slot's picture against the slot's room for it.
bool ValidSlotPicture(const SlotHeader& slot, size_t picture_capacity, std::string* why);

}  // namespace frameshare
