/*
 * Checks the share from both ends inside one process, with real sockets and shared memory in a
 * temporary runtime folder. The first tests pair a Publisher with Subscribers and compare what
 * arrives with what was sent. The refusal tests put ForgedServer in the publisher's place: it
 * hands over a segment built by ForgedSegment, then announces a frame, and Next has to answer with
 * the expected result. Where an answer is due, Next gets up to 20 seconds, so a slow machine does
 * not fail the test.
 */
#include "frameshare/frameshare.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

namespace {

// Gives each test an empty runtime folder and puts the environment back afterwards, since the
// variable belongs to the whole process.
class ShareFolderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/frameshare-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The flag tells an unset variable from one set to an empty string.
    if (const char* old = ::getenv("XDG_RUNTIME_DIR")) saved_runtime_ = old, had_runtime_ = true;
    ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    folder_ = frameshare::ShareFolder();
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override {
    if (had_runtime_) {
      ::setenv("XDG_RUNTIME_DIR", saved_runtime_.c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::system(("rm -rf '" + root_ + "'").c_str());
  }
  std::string root_;
  std::string saved_runtime_;
  bool had_runtime_ = false;
  std::string folder_;
};

// A picture whose every byte depends on its place and the frame's number.
std::vector<uint8_t> ShareTestPicture(int height, size_t stride, int seed) {
  // The extra stride covers the rounded-up chroma rows of odd heights: 17 rows of 40 need 680 + 9
  // * 40 = 1040 bytes, but 40 * 17 * 3 / 2 gives only 1020.
  std::vector<uint8_t> out(stride * size_t(height) * 3 / 2 + stride);
  std::mt19937 generator{uint32_t(seed)};
  for (auto& b : out) b = uint8_t(generator());
  return out;
}

TEST_F(ShareFolderFixture, FolderIsPrivateAndAnOpenOneIsRefused) {
  struct stat st {};
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Mode 0755 leaves 055 under ShareFolder's 077 mask; mkdir reports the folder as existing, and
  // the mode check then refuses it.
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  EXPECT_TRUE(frameshare::ShareFolder().empty());
}

TEST_F(ShareFolderFixture, SocketPathsDependOnScopeAndNode) {
  const std::string a = frameshare::SocketPathFor(folder_, "kernel", "/dev/video0");
  EXPECT_EQ(a, frameshare::SocketPathFor(folder_, "kernel", "/dev/video0"));
  EXPECT_NE(a, frameshare::SocketPathFor(folder_, "kernel", "/dev/video2"));
  EXPECT_NE(a, frameshare::SocketPathFor(folder_, "sim:/run/x.sock", "/dev/video0"));
  EXPECT_EQ(a.rfind(folder_ + "/", 0), 0u);
}

// Frames come through whole, with odd sizes and padded source rows, and a
// larger picture moves the reader to a new segment.
TEST_F(ShareFolderFixture, ReaderGetsExactPicturesAcrossSizeChanges) {
  const std::string path = frameshare::SocketPathFor(folder_, "test", "/dev/video0");
  auto publisher = frameshare::Publisher::Create(path);
  ASSERT_TRUE(publisher);
  auto reader = frameshare::Subscriber::Connect(path);
  ASSERT_TRUE(reader);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The serving thread accepts in its own time, and Publish drops a frame while no reader is
  // listed.
  while (publisher->ReaderCount() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(publisher->ReaderCount(), 1u);

  struct Case {
    int width, height;
    size_t stride;
  };
  // The first picture needs 4608 bytes; 33x17 fits the same slots with 867, 640x480 needs 460800
  // and so a new segment, and 16x8 stays in that one. Strides of 40 and 704 add padding that must
  // not come through.
  const Case cases[] = {{64, 48, 64}, {33, 17, 40}, {640, 480, 704}, {16, 8, 16}};
  int seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto picture = ShareTestPicture(c.height, c.stride, seed);
    const uint8_t* uv = picture.data() + c.stride * size_t(c.height);
    publisher->Publish(picture.data(), c.stride, uv, c.stride, c.width, c.height, 1000 + seed, uint32_t(seed));
    frameshare::Frame frame;
    ASSERT_EQ(reader->Next(20000, &frame), frameshare::Subscriber::Result::kFrame);
    ASSERT_EQ(frame.width, c.width);
    ASSERT_EQ(frame.height, c.height);
    EXPECT_EQ(frame.pts_us, 1000 + seed);
    EXPECT_EQ(frame.sequence, uint32_t(seed));
    for (int r = 0; r < c.height; ++r) {
      // Rows are compared by width alone, because the publisher packs them and the strides differ.
      ASSERT_EQ(std::memcmp(frame.y() + size_t(r) * frame.stride_y, picture.data() + size_t(r) * c.stride,
                            size_t(c.width)), 0)
          << "luma row " << r;
    }
    const size_t uv_row = size_t(c.width + 1) / 2 * 2;
    for (int r = 0; r < (c.height + 1) / 2; ++r) {
      ASSERT_EQ(std::memcmp(frame.uv() + size_t(r) * frame.stride_uv, uv + size_t(r) * c.stride, uv_row), 0)
          << "chroma row " << r;
    }
    ++seed;
  }
  // Nothing newer: the reader waits instead of handing the same frame again.
  frameshare::Frame frame;
  EXPECT_EQ(reader->Next(50, &frame), frameshare::Subscriber::Result::kTimeout);
  // The destructor closes the reader's connection and removes the socket's path, which the last
  // two checks look for.
  publisher.reset();
  EXPECT_EQ(reader->Next(20000, &frame), frameshare::Subscriber::Result::kClosed);
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the socket stays behind";
}

// Readers beyond the cap are closed at once; those already served keep
// getting frames, and a place freed is taken again.
TEST_F(ShareFolderFixture, ReadersAreCapped) {
  const std::string path = frameshare::SocketPathFor(folder_, "test", "/dev/video0");
  auto publisher = frameshare::Publisher::Create(path);
  ASSERT_TRUE(publisher);
  std::vector<std::unique_ptr<frameshare::Subscriber>> readers;
  // This makes 40 connections for 16 places. The listen queue is shorter than that, so Connect may
  // wait until the serving thread has taken some.
  for (size_t i = 0; i < frameshare::Publisher::kMaxReaders + 24; ++i) {
    auto reader = frameshare::Subscriber::Connect(path);
    ASSERT_TRUE(reader) << i;
    readers.push_back(std::move(reader));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Frames go only to listed readers, so all 16 places must be filled before the single Publish.
  while (publisher->ReaderCount() < frameshare::Publisher::kMaxReaders && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(publisher->ReaderCount(), frameshare::Publisher::kMaxReaders);
  const auto picture = ShareTestPicture(48, 64, 3);
  publisher->Publish(picture.data(), 64, picture.data() + 64 * 48, 64, 64, 48, 5, 1);
  size_t served = 0, closed = 0;
  for (auto& reader : readers) {
    frameshare::Frame frame;
    const auto result = reader->Next(20000, &frame);
    served += result == frameshare::Subscriber::Result::kFrame;
    closed += result == frameshare::Subscriber::Result::kClosed;
  }
  EXPECT_EQ(served, frameshare::Publisher::kMaxReaders);
  EXPECT_EQ(closed, readers.size() - frameshare::Publisher::kMaxReaders);
}

TEST_F(ShareFolderFixture, NobodyServingMeansNoReader) {
  const std::string path = frameshare::SocketPathFor(folder_, "test", "/dev/video9");
  EXPECT_FALSE(frameshare::Subscriber::Connect(path));
  // A socket left by a publisher that died is replaced by the next one.
  int stale = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  // Bound but never listening, and closing it leaves the file in place, so the next Connect finds
  // a path that nobody serves.
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(stale);
  EXPECT_FALSE(frameshare::Subscriber::Connect(path));
  auto publisher = frameshare::Publisher::Create(path);
  ASSERT_TRUE(publisher);
  EXPECT_TRUE(frameshare::Subscriber::Connect(path));
}

// A server of our own making that hands the reader a segment as the test
// shapes it, then announces frame `counter`.
class ForgedServer {
 public:
  // Listening already in the constructor lets Connect succeed before Serve has called accept.
  explicit ForgedServer(const std::string& path) {
    listen_ = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listen_, 1);
  }
  ~ForgedServer() {
    if (peer_ >= 0) ::close(peer_);
    ::close(listen_);
  }
  // Sends the segment's descriptor and then the frame notice. The type goes into the first
  // message, so another value tests an unknown message that carries a descriptor.
  bool Serve(const std::vector<uint8_t>& segment, bool seal, uint64_t counter, uint32_t type = frameshare::kMessageSegment) {
    peer_ = ::accept(listen_, nullptr, nullptr);
    if (peer_ < 0) return false;
    const int fd = ::memfd_create("forged", MFD_ALLOW_SEALING);
    if (fd < 0 || ::write(fd, segment.data(), segment.size()) != ssize_t(segment.size())) return false;
    if (seal && ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0) return false;
    frameshare::Message message{frameshare::kMessageMagic, type, 0};
    iovec iov{&message, sizeof(message)};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    const bool sent = ::sendmsg(peer_, &msg, 0) == ssize_t(sizeof(message));
    ::close(fd);
    frameshare::Message notice{frameshare::kMessageMagic, frameshare::kMessageFrame, counter};
    return sent && ::send(peer_, &notice, sizeof(notice), 0) == ssize_t(sizeof(notice));
  }

 private:
  int listen_ = -1;
  int peer_ = -1;
};

// The untouched values make a sound segment that fits exactly: 32 * 16 + 32 * 8 = 768 bytes of
// picture in a room of 768. A test changes a field and Bytes lays out the result.
struct ForgedSegment {
  frameshare::SegmentHeader header{frameshare::kSegmentMagic, frameshare::kSegmentVersion,
                                   sizeof(frameshare::SegmentHeader), 2, 0, 0};
  uint32_t width = 32, height = 16, stride_y = 32, stride_uv = 32;
  size_t picture_room = 32 * 24;
  size_t cut = 0;  // bytes removed from the end of the segment
  bool seal = true;

  std::vector<uint8_t> Bytes() {
    // Zero means the size is worked out here: (48 + 768 + 7) / 8 * 8 = 816. A size set by a test
    // is written as given, while the layout keeps using 816.
    if (header.slot_size == 0) header.slot_size = (sizeof(frameshare::SlotHeader) + picture_room + 7) / 8 * 8;
    // Always two slots, whatever slot_count claims: 32 + 2 * 816 = 1664 bytes. The zero fill
    // leaves the guards even, so the frame reads as finished.
    std::vector<uint8_t> bytes(sizeof(header) + 2 * ((sizeof(frameshare::SlotHeader) + picture_room + 7) / 8 * 8));
    std::memcpy(bytes.data(), &header, sizeof(header));
    // Frame 1 lands in slot 1.
    const size_t slot_size = (sizeof(frameshare::SlotHeader) + picture_room + 7) / 8 * 8;
    uint8_t* slot = bytes.data() + sizeof(header) + slot_size;
    const uint64_t counter = 1;
    const int64_t pts = 5;
    // These follow SlotHeader's order after pts_us: sequence, width, height, the two strides,
    // reserved. A change to that layout has to be made here too, along with the offsets 8, 16 and
    // 24.
    const uint32_t fields[] = {7, width, height, stride_y, stride_uv, 0};
    std::memcpy(slot + 8, &counter, 8);
    std::memcpy(slot + 16, &pts, 8);
    std::memcpy(slot + 24, fields, sizeof(fields));
    bytes.resize(bytes.size() - cut);
    return bytes;
  }
};

TEST_F(ShareFolderFixture, DamagedSegmentsAndFramesAreRefused) {
  using Result = frameshare::Subscriber::Result;
  struct Case {
    const char* name;
    std::function<void(ForgedSegment&)> damage;
    Result expected;
  };
  // Damage to the segment is caught in TakeSegment, damage to the picture only in ReadSlot. Cut
  // short by 64 bytes, the segment has room for (1600 - 32) / 2 = 784 a slot, less than the
  // promised 816; a height of 4000 asks for 192000 bytes of a 768-byte room.
  const Case cases[] = {
      {"sound", [](ForgedSegment&) {}, Result::kFrame},
      {"wrong magic", [](ForgedSegment& s) { s.header.magic ^= 1; }, Result::kRefused},
      {"future version", [](ForgedSegment& s) { s.header.version = 99; }, Result::kRefused},
      {"header size", [](ForgedSegment& s) { s.header.header_size = 4096; }, Result::kRefused},
      {"no slots", [](ForgedSegment& s) { s.header.slot_count = 0; }, Result::kRefused},
      {"too many slots", [](ForgedSegment& s) { s.header.slot_count = 1u << 30; }, Result::kRefused},
      {"slots past the end", [](ForgedSegment& s) { s.header.slot_size = uint64_t(1) << 40; }, Result::kRefused},
      {"segment cut short", [](ForgedSegment& s) { s.cut = 64; }, Result::kRefused},
      {"segment can shrink", [](ForgedSegment& s) { s.seal = false; }, Result::kRefused},
      {"picture larger than its slot", [](ForgedSegment& s) { s.height = 4000; }, Result::kRefused},
      {"huge width", [](ForgedSegment& s) { s.width = 0xFFFFFFFFu; }, Result::kRefused},
      {"zero height", [](ForgedSegment& s) { s.height = 0; }, Result::kRefused},
      {"stride shorter than a row", [](ForgedSegment& s) { s.stride_y = 8; }, Result::kRefused},
      {"stride that overflows", [](ForgedSegment& s) { s.stride_uv = 0x80000000u; }, Result::kRefused},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own path, as ForgedServer does not remove its socket and a second bind
    // there would fail.
    const std::string path = frameshare::SocketPathFor(folder_, "forged", std::to_string(n++));
    ForgedServer server(path);
    ForgedSegment segment;
    c.damage(segment);
    const std::vector<uint8_t> bytes = segment.Bytes();
    // Serve blocks in accept until the reader connects, so it runs on its own thread.
    std::thread serve([&] { EXPECT_TRUE(server.Serve(bytes, segment.seal, 1)); });
    auto reader = frameshare::Subscriber::Connect(path);
    ASSERT_TRUE(reader);
    frameshare::Frame frame;
    EXPECT_EQ(reader->Next(20000, &frame), c.expected);
    serve.join();
    if (c.expected == Result::kFrame) {
      EXPECT_EQ(frame.width, 32);
      EXPECT_EQ(frame.pts_us, 5);
    }
  }
}

TEST_F(ShareFolderFixture, UnknownMessageIsRefused) {
  const std::string path = frameshare::SocketPathFor(folder_, "forged", "message");
  ForgedServer server(path);
  ForgedSegment segment;
  const std::vector<uint8_t> bytes = segment.Bytes();
  // Type 77 is neither a segment nor a frame; though well formed and carrying a descriptor, the
  // message makes Next return kRefused before the notice is read.
  std::thread serve([&] { EXPECT_TRUE(server.Serve(bytes, true, 1, 77)); });
  auto reader = frameshare::Subscriber::Connect(path);
  ASSERT_TRUE(reader);
  frameshare::Frame frame;
  EXPECT_EQ(reader->Next(20000, &frame), frameshare::Subscriber::Result::kRefused);
  serve.join();
}

}  // namespace
