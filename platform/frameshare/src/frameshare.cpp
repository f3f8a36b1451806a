/*
 * Moves frames from one publisher to its readers through a ring in shared memory, each slot
 * guarded by a sequence lock. Publish fills the slot picked by the frame's number, then sends that
 * number down each reader's socket; Next drains the waiting numbers and copies out the newest
 * slot, checking that it did not change meanwhile. A serving thread accepts readers and drops
 * those that leave, sharing the reader list and the segment with the capture thread under mutex_.
 * A reader has to receive the segment before a number that refers to it, so Accept and MakeSegment
 * send it first.
 */
#include "frameshare/frameshare.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "llog/llog.h"

namespace frameshare {

namespace {

// A slot is written again only three frames later: frame 7 goes to slot 1, which stays whole until
// frame 10. Readers refuse a segment with more than kMaxSlots.
constexpr uint32_t kRingSlots = 3;
// Readers that fall this far behind lose notifications, not frames: they
// always read the newest slot.
constexpr int kReaderSendBuffer = 64 * 1024;

// Keeps the atomic guard at the start of the next slot aligned: a 48-byte slot header and an
// 867-byte picture make 915, rounded up to 920.
size_t RoundUp8(size_t n) { return (n + 7) & ~size_t(7); }

// Sends one message, with pass_fd attached unless it is negative; the caller still owns its
// descriptor. False covers a full queue as well as a peer that is gone.
bool ShareSendMessage(int fd, uint32_t type, uint64_t value, int pass_fd) {
  Message message{kMessageMagic, type, value};
  iovec iov{&message, sizeof(message)};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (pass_fd >= 0) {
    std::memset(control, 0, sizeof(control));
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &pass_fd, sizeof(int));
  }
  for (;;) {
    // Without MSG_DONTWAIT a slow reader would hold up the capture thread, and without
    // MSG_NOSIGNAL a closed one would raise SIGPIPE in this process.
    const ssize_t n = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n == ssize_t(sizeof(message))) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

bool SharePeerIsUs(int fd) {
  ucred cred{};
  socklen_t length = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  return cred.uid == ::geteuid();
}

// Publisher and reader each work out the socket's path alone, so the hash has to come out the same
// in both processes, which std::hash does not promise.
uint64_t ShareFnv1a(const std::string& text) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

std::string ShareFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative path would mean a different folder in each working directory, so only an absolute
  // one is used.
  const std::string path = (runtime != nullptr && runtime[0] == '/')
                               ? std::string(runtime) + "/veyra-camera-share"
                               : "/tmp/veyra-camera-share-" + std::to_string(::geteuid());
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    LLOGW << "camera share folder " << path << " cannot be created: " << std::strerror(errno);
    return std::string();
  }
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link is refused even when it leads to a private
  // folder. A mode of 0755 leaves 055 under the mask and is refused too.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    LLOGW << "camera share folder " << path << " is not private to this user; the camera is not shared";
    return std::string();
  }
  return path;
}

std::string SocketPathFor(const std::string& folder, const std::string& scope, const std::string& node) {
  char name[40];
  // The newline keeps the two parts apart: without it scope "ab" with node "c" would hash like "a"
  // with "bc".
  std::snprintf(name, sizeof(name), "/%016llx.sock",
                static_cast<unsigned long long>(ShareFnv1a(scope + "\n" + node)));
  return folder + name;
}

bool ValidSegmentHeader(const SegmentHeader& header, size_t bytes, std::string* why) {
  auto fail = [why](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (header.magic != kSegmentMagic) return fail("wrong magic");
  if (header.version != kSegmentVersion) return fail("unknown version");
  if (header.header_size != sizeof(SegmentHeader)) return fail("wrong header size");
  if (bytes < sizeof(SegmentHeader)) return fail("segment smaller than its header");
  if (header.slot_count == 0 || header.slot_count > kMaxSlots) return fail("slot count out of range");
  if (header.slot_size < sizeof(SlotHeader) || header.slot_size % 8 != 0) return fail("bad slot size");
  // Dividing the room avoids a product of slot count and slot size that could overflow. With 1664
  // bytes and 2 slots there is room for (1664 - 32) / 2 = 816 bytes each. The checks above keep
  // the subtraction from wrapping and the divisor from being zero.
  const uint64_t room = (bytes - sizeof(SegmentHeader)) / header.slot_count;
  if (header.slot_size > room) return fail("slots larger than the segment");
  return true;
}

bool ValidSlotPicture(const SlotHeader& slot, size_t picture_capacity, std::string* why) {
  auto fail = [why](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (slot.width == 0 || slot.height == 0 || slot.width > kMaxDimension || slot.height > kMaxDimension) {
    return fail("picture size out of range");
  }
  // NV12 stores one U and V pair for two pixels, so an odd width rounds up: 33 pixels take 34
  // bytes.
  const uint64_t chroma_row = (uint64_t(slot.width) + 1) / 2 * 2;
  if (slot.stride_y < slot.width || slot.stride_y > 4ull * kMaxDimension) return fail("bad luma stride");
  if (slot.stride_uv < chroma_row || slot.stride_uv > 4ull * kMaxDimension) return fail("bad chroma stride");
  // With the strides held to 32768 and the height to 8192, the sum stays below 2^29 and cannot
  // overflow.
  const uint64_t need = uint64_t(slot.stride_y) * slot.height + uint64_t(slot.stride_uv) * ((slot.height + 1) / 2);
  if (need > picture_capacity) return fail("picture larger than its slot");
  return true;
}

// ---------------------------------------------------------------- publisher

std::unique_ptr<Publisher> Publisher::Create(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return nullptr;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // SOCK_SEQPACKET keeps message boundaries and still reports the other end closing; SOCK_NONBLOCK
  // lets Accept stop when the queue is empty.
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  // Only the process that streams the camera publishes it, so a socket left
  // at this path belongs to a publisher that is gone.
  ::unlink(path.c_str());
  // The folder is private to this user; every peer's user is checked too.
  const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  struct stat st {};
  if (bound != 0 || ::listen(fd, 8) != 0 || ::stat(path.c_str(), &st) != 0) {
    LLOGW << "camera share socket " << path << " cannot be served: " << std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  // From here the destructor owns the descriptor and the path, so a failing pipe2 needs no cleanup
  // of its own.
  std::unique_ptr<Publisher> publisher(new Publisher(path, fd, uint64_t(st.st_ino)));
  if (::pipe2(publisher->wake_, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  publisher->thread_ = std::thread(&Publisher::Serve, publisher.get());
  return publisher;
}

Publisher::Publisher(std::string path, int listen_fd, uint64_t inode)
    : path_(std::move(path)), listen_fd_(listen_fd), inode_(inode) {}

Publisher::~Publisher() {
  // The thread has to end before the descriptors it polls are closed; the byte wakes its poll at
  // once.
  if (thread_.joinable()) {
    const char byte = 1;
    while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  // The path may already serve the next publisher of this camera.
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0 && uint64_t(st.st_ino) == inode_) ::unlink(path_.c_str());
  ::close(listen_fd_);
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (int fd : readers_) ::close(fd);
  readers_.clear();
  if (segment_) ::munmap(segment_, segment_bytes_);
  if (segment_fd_ >= 0) ::close(segment_fd_);
}

size_t Publisher::ReaderCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return readers_.size();
}

void Publisher::Serve() {
  pthread_setname_np(pthread_self(), "camera_share");
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({wake_[0], POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    {
      // Held only while copying the list, so Publish never waits out a poll.
      std::lock_guard<std::mutex> lock(mutex_);
      for (int fd : readers_) fds.push_back({fd, POLLIN, 0});
    }
    const int rc = ::poll(fds.data(), fds.size(), 1000);
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) continue;
    if (fds[0].revents) break;
    // Accept locks mutex_ itself, so it has to run before the lock below; std::mutex cannot be
    // locked twice by one thread.
    if (fds[1].revents & POLLIN) Accept();
    // Readers send nothing: anything from one is its end going away.
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      // MakeSegment may have dropped this reader during the poll, so it is looked up again and
      // left alone when no longer listed.
      for (auto it = readers_.begin(); it != readers_.end(); ++it) {
        if (*it == fds[i].fd) {
          ::close(*it);
          readers_.erase(it);
          break;
        }
      }
    }
  }
}

void Publisher::Accept() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (!SharePeerIsUs(fd)) {
      LLOGW << "camera share: a process of another user was refused";
      ::close(fd);
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (readers_.size() >= kMaxReaders) {
      LLOGW << "camera share: a reader was refused, " << readers_.size() << " readers already";
      ::close(fd);
      continue;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kReaderSendBuffer, sizeof(kReaderSendBuffer));
    // Sent under the same lock that adds the reader, so no frame number can overtake the segment;
    // Next refuses a number that comes first. Before the first segment exists there is nothing to
    // send, and MakeSegment does it later.
    if (segment_fd_ >= 0 && !ShareSendMessage(fd, kMessageSegment, 0, segment_fd_)) {
      ::close(fd);
      continue;
    }
    readers_.push_back(fd);
  }
}

// Called with mutex_ held. Replaces the segment by one whose slots hold picture_bytes; on failure
// none is left, and the next Publish with a reader tries again. Readers keep their old mapping
// until they take the new segment.
bool Publisher::MakeSegment(size_t picture_bytes) {
  if (segment_) ::munmap(segment_, segment_bytes_);
  if (segment_fd_ >= 0) ::close(segment_fd_);
  segment_ = nullptr;
  segment_fd_ = -1;
  // For a 33x17 picture of 867 bytes the slot takes 920 and the segment 32 + 3 * 920 = 2792; the
  // capacity below becomes 872, padding included.
  const size_t slot_size = RoundUp8(sizeof(SlotHeader) + picture_bytes);
  const size_t bytes = sizeof(SegmentHeader) + slot_size * kRingSlots;
  const int fd = ::memfd_create("veyra-camera-share", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return false;
  void* address = MAP_FAILED;
  // Resizing and the writable mapping have to come before the seals that forbid them. The new
  // memory reads as zero, so every guard starts out even.
  if (::ftruncate(fd, off_t(bytes)) == 0) {
    address = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  // Readers rely on the size never changing under their mapping.
  if (address == MAP_FAILED || ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0) {
    LLOGW << "camera share segment cannot be made: " << std::strerror(errno);
    if (address != MAP_FAILED) ::munmap(address, bytes);
    ::close(fd);
    return false;
  }
#ifdef F_SEAL_FUTURE_WRITE
  // Readers get the segment read-only; this process keeps its mapping.
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_FUTURE_WRITE);
#endif
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL);
  segment_ = static_cast<uint8_t*>(address);
  segment_fd_ = fd;
  segment_bytes_ = bytes;
  picture_capacity_ = slot_size - sizeof(SlotHeader);
  auto* header = reinterpret_cast<SegmentHeader*>(segment_);
  header->magic = kSegmentMagic;
  header->version = kSegmentVersion;
  header->header_size = sizeof(SegmentHeader);
  header->slot_count = kRingSlots;
  header->slot_size = slot_size;
  header->reserved = 0;
  // A reader that cannot be sent the new segment is dropped, since later numbers would lead it to
  // slots of the old one.
  for (auto it = readers_.begin(); it != readers_.end();) {
    if (ShareSendMessage(*it, kMessageSegment, 0, segment_fd_)) {
      ++it;
    } else {
      ::close(*it);
      it = readers_.erase(it);
    }
  }
  return true;
}

void Publisher::Publish(const uint8_t* y, size_t stride_y, const uint8_t* uv, size_t stride_uv, int width, int height,
                        int64_t pts_us, uint32_t sequence) {
  if (width <= 0 || height <= 0 || uint32_t(width) > kMaxDimension || uint32_t(height) > kMaxDimension) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (readers_.empty()) return;
  const size_t row_y = size_t(width);
  const size_t row_uv = (size_t(width) + 1) / 2 * 2;
  const size_t rows_uv = (size_t(height) + 1) / 2;
  const size_t bytes = row_y * size_t(height) + row_uv * rows_uv;
  // The segment only ever grows: after 640x480 (460800 bytes) a 16x8 picture of 192 bytes uses the
  // same slots.
  if ((!segment_ || bytes > picture_capacity_) && !MakeSegment(bytes)) return;
  // MakeSegment may just have dropped the last reader.
  if (readers_.empty()) return;
  // Starts at 1 and runs on across segments, because readers take only numbers above the last one
  // they read.
  ++counter_;
  const auto* header = reinterpret_cast<const SegmentHeader*>(segment_);
  uint8_t* slot_base = segment_ + sizeof(SegmentHeader) + (counter_ % header->slot_count) * header->slot_size;
  auto* slot = reinterpret_cast<SlotHeader*>(slot_base);
  // Writers hold mutex_, so the guard can be read relaxed. In a new slot it goes from 0 to 1 while
  // the slot is filled and to 2 when done; the fence keeps the writes below from becoming visible
  // ahead of the odd value.
  const uint64_t guard = slot->guard.load(std::memory_order_relaxed);
  slot->guard.store(guard + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  slot->counter = counter_;
  slot->pts_us = pts_us;
  slot->sequence = sequence;
  slot->width = uint32_t(width);
  slot->height = uint32_t(height);
  slot->stride_y = uint32_t(row_y);
  slot->stride_uv = uint32_t(row_uv);
  uint8_t* out = slot_base + sizeof(SlotHeader);
  // Rows are copied one by one to leave out the source's padding, so the stored strides are the
  // row lengths.
  for (int r = 0; r < height; ++r) std::memcpy(out + size_t(r) * row_y, y + size_t(r) * stride_y, row_y);
  out += row_y * size_t(height);
  for (size_t r = 0; r < rows_uv; ++r) std::memcpy(out + r * row_uv, uv + r * stride_uv, row_uv);
  slot->guard.store(guard + 2, std::memory_order_release);
  for (int fd : readers_) {
    // A reader whose queue is full misses this notice; the next one points
    // it at a newer frame.
    ShareSendMessage(fd, kMessageFrame, counter_, -1);
  }
}

// --------------------------------------------------------------- subscriber

std::unique_ptr<Subscriber> Subscriber::Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return nullptr;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return nullptr;
  }
  if (!SharePeerIsUs(fd)) {
    LLOGW << "camera share socket " << path << " is served by another user; not used";
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<Subscriber>(new Subscriber(fd));
}

Subscriber::~Subscriber() { Close(); }

// Can be called more than once; Next then returns kClosed because fd_ is negative.
void Subscriber::Close() {
  Unmap();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Subscriber::Unmap() {
  if (segment_) ::munmap(segment_, segment_bytes_);
  segment_ = nullptr;
  segment_bytes_ = 0;
  slot_count_ = 0;
  slot_size_ = 0;
}

// Takes ownership of segment_fd and closes it on success and failure alike. The old mapping goes
// first, so a refusal leaves no segment; last_counter_ stays, as the numbers run on.
bool Subscriber::TakeSegment(int segment_fd) {
  Unmap();
  struct stat st {};
  std::string why;
  const int seals = ::fcntl(segment_fd, F_GET_SEALS);
  if (::fstat(segment_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    why = "not a memory segment";
  } else if (seals < 0 || (seals & F_SEAL_SHRINK) == 0) {
    // An unsealed segment could shrink under the mapping and fault the reader.
    why = "segment can shrink";
  } else if (size_t(st.st_size) < sizeof(SegmentHeader)) {
    why = "segment smaller than its header";
  }
  void* address = MAP_FAILED;
  if (why.empty()) address = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, segment_fd, 0);
  ::close(segment_fd);
  if (why.empty() && address == MAP_FAILED) why = std::strerror(errno);
  if (!why.empty()) {
    LLOGW << "camera share: segment refused: " << why;
    return false;
  }
  // Checked and used from a private copy, since the publisher can still write to the shared one.
  SegmentHeader header;
  std::memcpy(&header, address, sizeof(header));
  if (!ValidSegmentHeader(header, size_t(st.st_size), &why)) {
    LLOGW << "camera share: segment refused: " << why;
    ::munmap(address, size_t(st.st_size));
    return false;
  }
  segment_ = static_cast<uint8_t*>(address);
  segment_bytes_ = size_t(st.st_size);
  slot_count_ = header.slot_count;
  slot_size_ = size_t(header.slot_size);
  return true;
}

// The reading side of the guard: a copy counts only if the guard was even before it and unchanged
// after it. The frame is fit for use only with kFrame, since a torn copy may already have changed
// its data.
Subscriber::Result Subscriber::ReadSlot(uint64_t counter, Frame* frame) {
  const uint8_t* base = segment_ + sizeof(SegmentHeader) + (counter % slot_count_) * slot_size_;
  auto* slot = reinterpret_cast<const SlotHeader*>(base);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const uint64_t before = slot->guard.load(std::memory_order_acquire);
    if (before & 1) continue;
    SlotHeader copy_fields;
    copy_fields.counter = slot->counter;
    copy_fields.pts_us = slot->pts_us;
    copy_fields.sequence = slot->sequence;
    copy_fields.width = slot->width;
    copy_fields.height = slot->height;
    copy_fields.stride_y = slot->stride_y;
    copy_fields.stride_uv = slot->stride_uv;
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot->guard.load(std::memory_order_relaxed) != before) continue;
    // The slot may hold more than was announced: number 4 can find frame 7 in slot 1, and frame 5,
    // announced next, is then old.
    if (have_frame_ && copy_fields.counter <= last_counter_) return Result::kTimeout;
    std::string why;
    if (!ValidSlotPicture(copy_fields, slot_size_ - sizeof(SlotHeader), &why)) {
      LLOGW << "camera share: frame refused: " << why;
      return Result::kRefused;
    }
    const size_t luma = size_t(copy_fields.stride_y) * copy_fields.height;
    const size_t bytes = luma + size_t(copy_fields.stride_uv) * ((copy_fields.height + 1) / 2);
    frame->data.resize(bytes);
    std::memcpy(frame->data.data(), base + sizeof(SlotHeader), bytes);
    std::atomic_thread_fence(std::memory_order_acquire);
    // Overwritten while copied: the next notice brings a whole frame.
    if (slot->guard.load(std::memory_order_relaxed) != before) continue;
    frame->width = int(copy_fields.width);
    frame->height = int(copy_fields.height);
    frame->stride_y = copy_fields.stride_y;
    frame->stride_uv = copy_fields.stride_uv;
    frame->pts_us = copy_fields.pts_us;
    frame->sequence = copy_fields.sequence;
    last_counter_ = copy_fields.counter;
    have_frame_ = true;
    return Result::kFrame;
  }
  return Result::kTimeout;
}

Subscriber::Result Subscriber::Next(int timeout_ms, Frame* frame) {
  if (fd_ < 0) return Result::kClosed;
  // A fixed deadline keeps interrupted polls and stale frames from stretching the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    // Poll would wait forever on a negative time, so a passed deadline becomes 0 and what is
    // already queued is still read.
    const int rc = ::poll(&p, 1, int(left > 0 ? left : 0));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return Result::kClosed;
    if (rc == 0) return Result::kTimeout;
    // Every notice waiting is read; only the newest frame is copied.
    bool have_notice = false;
    uint64_t newest = 0;
    for (;;) {
      Message message{};
      iovec iov{&message, sizeof(message)};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
      msg.msg_control = control;
      msg.msg_controllen = sizeof(control);
      const ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) return Result::kClosed;
      int passed = -1;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // A message may carry several descriptors; the first is kept and the others are closed at
        // once, or they would leak.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
          int fd = -1;
          std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
          if (passed < 0) {
            passed = fd;
          } else {
            ::close(fd);
          }
        }
      }
      const bool well_formed = n == ssize_t(sizeof(message)) && (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0 &&
                               message.magic == kMessageMagic;
      if (well_formed && message.type == kMessageSegment && passed >= 0) {
        const int segment_fd = passed;
        // TakeSegment owns the descriptor now, so the close below must not see it.
        passed = -1;
        if (!TakeSegment(segment_fd)) return Result::kRefused;
        continue;
      }
      if (passed >= 0) ::close(passed);
      if (!well_formed || message.type != kMessageFrame) {
        LLOGW << "camera share: a damaged message was refused";
        return Result::kRefused;
      }
      have_notice = true;
      newest = message.value;
    }
    if (!have_notice) continue;
    if (!segment_) return Result::kRefused;
    const Result result = ReadSlot(newest, frame);
    // The frame was old or being rewritten, so waiting goes on until the deadline.
    if (result != Result::kTimeout) return result;
  }
}

}  // namespace frameshare
