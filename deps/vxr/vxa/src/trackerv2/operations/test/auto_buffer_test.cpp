#include "trackerv2/operations/auto_buffer.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "util/vxa_log.h"

namespace {

bool AllZero(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

// The matrix lies wholly inside the buffer's bytes.
void ExpectInside(const cv::Mat& m, const vxa::AutoIncBuffer& buf) {
  const uint8_t* lo = static_cast<const uint8_t*>(buf.data);
  ASSERT_GE(m.data, lo);
  EXPECT_LE(m.data + m.total() * m.elemSize(), lo + buf.size);
}

TEST(AutoIncBuffer, GrowsKeepingContentsAndZeroingTheTail) {
  vxa::AutoIncBuffer buf;
  EXPECT_EQ(buf.size, 0u);
  EXPECT_EQ(buf.Ptr(), nullptr);
  buf.Create(16);
  ASSERT_EQ(buf.size, 16u);
  std::memset(buf.data, 0x5a, 16);
  void* before = buf.data;
  buf.IncreaseTo(8);
  buf.IncreaseTo(16);
  EXPECT_EQ(buf.data, before);
  EXPECT_EQ(buf.size, 16u);
  buf.IncreaseTo(64);
  ASSERT_EQ(buf.size, 64u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<uint8_t*>(buf.data)[i], 0x5a);
  EXPECT_TRUE(AllZero(static_cast<uint8_t*>(buf.data) + 16, 48));
}

// A buffer that takes over another's memory frees its own: the memory in
// use shrinks by the megabyte it held (glibc's count; a sanitizer's heap is
// not in it).
TEST(AutoIncBuffer, AMoveFreesTheMemoryItReplaces) {
  {
    const unsigned n = 1u << 20;
    vxa::AutoIncBuffer a, b;
    a.IncreaseTo(n);
    b.IncreaseTo(16);
    ASSERT_EQ(a.size, n);
    void* taken = b.data;
    // In use: chunks of the heap and mapped blocks (a megabyte may be
    // either, after glibc has moved its mapping threshold).
    const struct mallinfo2 before = mallinfo2();
    const size_t in_use = before.uordblks + before.hblkhd;
    if (in_use < n) GTEST_SKIP() << "the heap is not glibc's";
    a = std::move(b);
    const struct mallinfo2 after = mallinfo2();
    EXPECT_LE(after.uordblks + after.hblkhd + n, in_use);
    EXPECT_EQ(a.data, taken);
    EXPECT_EQ(a.size, 16u);
    EXPECT_EQ(b.size, 0u);
    EXPECT_EQ(b.data, nullptr);
  }
}

size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Destroying a buffer gives its memory back, for a one-byte buffer as for a
// large one. Many small buffers at once, so that what glibc keeps in its
// per-thread cache (counted as in use) cannot hide the frees.
TEST(AutoIncBuffer, DestroyingABufferFreesItsMemory) {
  struct Case {
    unsigned bytes;
    int count;
  } cases[] = {{1, 1000}, {1u << 20, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::vector<std::optional<vxa::AutoIncBuffer>> bufs(static_cast<size_t>(c.count));
    for (auto& b : bufs) {
      b.emplace();
      b->Create(c.bytes);
      ASSERT_EQ(b->size, c.bytes);
    }
    const size_t before = HeapInUse();
    const size_t held = static_cast<size_t>(c.bytes) * static_cast<size_t>(c.count);
    if (before < held) GTEST_SKIP() << "the heap is not glibc's";
    for (auto& b : bufs) b.reset();
    EXPECT_LE(HeapInUse() + held, before);
  }
  // An empty buffer has nothing to free.
  { vxa::AutoIncBuffer empty; }
}

TEST(CreateMatFixSize, ReservesForTheMaximumAndReusesWithoutZeroing) {
  vxa::AutoIncBuffer buf;
  cv::Mat m;
  vxa::CreateMatFixSize(m, cv::Size(8, 6), CV_32FC2, cv::Size(10, 10), buf);
  EXPECT_EQ(buf.size, 800u);
  EXPECT_EQ(m.rows, 6);
  EXPECT_EQ(m.cols, 8);
  EXPECT_EQ(m.type(), CV_32FC2);
  EXPECT_TRUE(m.isContinuous());
  EXPECT_EQ(m.data, buf.data);
  EXPECT_TRUE(AllZero(buf.data, 800));

  m.setTo(cv::Scalar(3, 4));
  vxa::CreateMatFixSize(m, cv::Size(10, 10), CV_32FC2, cv::Size(10, 10), buf);
  EXPECT_EQ(buf.size, 800u);
  EXPECT_EQ(m.at<cv::Vec2f>(0, 0), cv::Vec2f(3, 4));  // the last user's values, not zeroed

  vxa::CreateMatFixSize(m, cv::Size(12, 10), CV_32FC2, cv::Size(10, 10), buf);
  EXPECT_EQ(buf.size, 960u);
  EXPECT_TRUE(AllZero(buf.data, 960));
  ExpectInside(m, buf);

  // A size beyond the maximum zeroes its bytes on every request, also when
  // the buffer already holds them.
  m.setTo(cv::Scalar(5, 6));
  vxa::CreateMatFixSize(m, cv::Size(12, 10), CV_32FC2, cv::Size(10, 10), buf);
  EXPECT_EQ(buf.size, 960u);
  EXPECT_TRUE(AllZero(buf.data, 960));
}

// A buffer first sized for bytes and then reused for floats of three
// channels: the area is the same, the bytes twelve times more. Writing the
// whole matrix must stay inside the buffer (AddressSanitizer reports the
// overrun at once; without it the check below does).
TEST(CreateMatFixSize, GrowsWhenALargerElementTypeReusesTheBuffer) {
  struct Case {
    int first_type, second_type;
    cv::Size size, max_size;
  } cases[] = {
      {CV_8UC1, CV_32FC3, {10, 10}, {10, 10}},
      {CV_8UC3, CV_32FC2, {4, 3}, {16, 16}},
      {CV_16UC1, CV_64FC1, {20, 1}, {20, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second_type);
    vxa::AutoIncBuffer buf;
    cv::Mat m;
    vxa::CreateMatFixSize(m, c.size, c.first_type, c.max_size, buf);
    ExpectInside(m, buf);
    vxa::CreateMatFixSize(m, c.size, c.second_type, c.max_size, buf);
    EXPECT_GE(buf.size, static_cast<unsigned>(c.max_size.area() * CV_ELEM_SIZE(c.second_type)));
    ExpectInside(m, buf);
    m.setTo(cv::Scalar::all(1));
    EXPECT_EQ(cv::countNonZero(m.reshape(1)), static_cast<int>(m.total()) * m.channels());
  }
}

TEST(CreateMatArrFixSize, LaysTheMatricesOneStrideApart) {
  vxa::AutoIncBuffer buf;
  std::vector<cv::Mat> mats;
  vxa::CreateMatArrFixSize(mats, cv::Size(4, 4), CV_32FC1, 3, cv::Size(8, 8), buf);
  EXPECT_EQ(buf.size, 768u);
  ASSERT_EQ(mats.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(mats[i].data, static_cast<uint8_t*>(buf.data) + 256 * i);
    EXPECT_EQ(mats[i].size(), cv::Size(4, 4));
  }
  // Within the maximum the memory is reused as the last user left it.
  mats[2].setTo(7);
  vxa::CreateMatArrFixSize(mats, cv::Size(4, 4), CV_32FC1, 3, cv::Size(8, 8), buf);
  ASSERT_EQ(mats.size(), 3u);
  EXPECT_EQ(buf.size, 768u);
  EXPECT_EQ(mats[2].at<float>(3, 3), 7.f);
  // Beyond it, zeroed on every request.
  vxa::CreateMatArrFixSize(mats, cv::Size(9, 9), CV_32FC1, 2, cv::Size(8, 8), buf);
  mats[1].setTo(7);
  vxa::CreateMatArrFixSize(mats, cv::Size(9, 9), CV_32FC1, 2, cv::Size(8, 8), buf);
  EXPECT_TRUE(AllZero(buf.data, 2 * 81 * 4));
  vxa::CreateMatArrFixSize(mats, cv::Size(4, 4), CV_32FC1, 0, cv::Size(8, 8), buf);
  EXPECT_TRUE(mats.empty());

  // The same growth by bytes as the single matrix: complex matrices over a
  // buffer first sized for real ones.
  vxa::CreateMatArrFixSize(mats, cv::Size(8, 8), CV_32FC2, 3, cv::Size(8, 8), buf);
  ASSERT_EQ(mats.size(), 3u);
  EXPECT_GE(buf.size, 3u * 512u);
  for (cv::Mat& m : mats) {
    ExpectInside(m, buf);
    m.setTo(cv::Scalar::all(2));
  }
  EXPECT_EQ(mats[1].data - mats[0].data, 512);
}

// A size beyond the maximum is reported, each function from the line its
// source records for it, and still served.
TEST(CreateMatFixSize, ASizeBeyondTheMaximumIsReportedFromItsLine) {
  const int level = vxa::g_log_level;
  vxa::g_log_level = 1;
  vxa::AutoIncBuffer buf;
  cv::Mat m;
  std::vector<cv::Mat> mats;
  testing::internal::CaptureStderr();
  vxa::CreateMatFixSize(m, cv::Size(12, 10), CV_8UC1, cv::Size(10, 10), buf);
  vxa::CreateMatArrFixSize(mats, cv::Size(9, 9), CV_8UC1, 2, cv::Size(8, 8), buf);
  const std::string err = testing::internal::GetCapturedStderr();
  vxa::g_log_level = level;
  EXPECT_NE(err.find("auto_buffer.cpp:0070:  CreateMatFixSize: max_size = [10, 10], disired size = [12, 10]."),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("auto_buffer.cpp:0108:  CreateMatArrFixSize: max_size = [8, 8], disired size = [9, 9]."),
            std::string::npos)
      << err;
  EXPECT_EQ(m.size(), cv::Size(12, 10));
  EXPECT_EQ(mats.size(), 2u);
}

// Nothing is reported for a size of exactly the maximum area, nor for any
// size while logging is off.
TEST(CreateMatFixSize, NoReportAtTheMaximumOrWithLoggingOff) {
  struct Case {
    int level;
    cv::Size size, max_size;
  } cases[] = {{1, {10, 10}, {10, 10}}, {1, {20, 5}, {10, 10}}, {0, {12, 10}, {10, 10}}};
  const int level = vxa::g_log_level;
  for (const Case& c : cases) {
    vxa::g_log_level = c.level;
    vxa::AutoIncBuffer buf, arr_buf;
    cv::Mat m;
    std::vector<cv::Mat> mats;
    testing::internal::CaptureStderr();
    vxa::CreateMatFixSize(m, c.size, CV_8UC1, c.max_size, buf);
    vxa::CreateMatArrFixSize(mats, c.size, CV_8UC1, 2, c.max_size, arr_buf);
    const std::string err = testing::internal::GetCapturedStderr();
    vxa::g_log_level = level;
    EXPECT_EQ(err.find("max_size"), std::string::npos) << c.level << " " << c.size << ": " << err;
    EXPECT_EQ(m.size(), c.size);
    EXPECT_EQ(mats.size(), 2u);
  }
}

// A request beyond the maximum zeroes the bytes it serves, down to a single
// byte over an empty maximum.
TEST(CreateMatFixSize, ASingleByteBeyondTheMaximumIsZeroedOnEveryRequest) {
  vxa::AutoIncBuffer buf;
  cv::Mat m;
  vxa::CreateMatFixSize(m, cv::Size(1, 1), CV_8UC1, cv::Size(0, 0), buf);
  ASSERT_EQ(buf.size, 1u);
  m.at<uint8_t>(0, 0) = 5;
  vxa::CreateMatFixSize(m, cv::Size(1, 1), CV_8UC1, cv::Size(0, 0), buf);
  EXPECT_EQ(m.at<uint8_t>(0, 0), 0);
}

}  // namespace
