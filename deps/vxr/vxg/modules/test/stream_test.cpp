/*
 * Writes numbers, text, vectors, quaternions and rings to memory and file streams, compares the
 * bytes with fixed offsets or with what a Python script packs, and reads them back. Values carry
 * no type tags, so a reader must ask for the same types in the order they were written. Text
 * starts with a 4-byte length, a ring with an 8-byte count. Input that runs out raises a
 * runtime_error, worded differently for memory and for files, and errorOf turns it into a string
 * to compare.
 */
#include "common/mem_stream.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <dirent.h>
#include <unistd.h>

#include "python_oracle.h"

namespace {

using Out = crv::mem_ostream<std::integral_constant<bool, true>>;
using In = crv::mem_istream<std::integral_constant<bool, true>>;

// Open descriptors of this process.
int openFiles() {
  // The count takes in "." and ".." and the descriptor that opendir itself holds, so it is useful
  // only as a difference between two calls.
  DIR* d = opendir("/proc/self/fd");
  int n = 0;
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

template <typename F>
std::string errorOf(F f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(MemStream, ValuesHaveTheirFixedByteLayout) {
  Out out;
  // The int is at byte 0, the empty string is a bare length at 4, "ab" with its length starts at
  // 8, 2.5 at 14, the vector at 22 with 16 bytes of dimensions first, and the quaternion at 54.
  out << 7 << std::string() << std::string("ab") << 2.5 << Eigen::Vector2d(1.0, -3.0)
      << Eigen::Quaterniond(4, 1, 2, 3);
  const std::vector<char>& b = out.data();
  ASSERT_EQ(b.size(), 4u + 4u + 6u + 8u + 32u + 32u);
  int32_t i;
  std::memcpy(&i, b.data(), 4);
  EXPECT_EQ(i, 7);
  std::memcpy(&i, b.data() + 4, 4);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(std::string(b.data() + 8, 6), std::string("\x02\0\0\0ab", 6));
  int64_t dims[2];
  std::memcpy(dims, b.data() + 22, 16);
  EXPECT_EQ(dims[0], 2);
  EXPECT_EQ(dims[1], 1);
  double q[4];
  // Eigen's constructor takes w first but stores x, y, z, w, and the stream follows the storage:
  // Quaterniond(4, 1, 2, 3) is written as 1, 2, 3, 4.
  std::memcpy(q, b.data() + 54, 32);
  EXPECT_EQ(q[0], 1.0);
  EXPECT_EQ(q[3], 4.0);

  In in(b);
  int v = 0;
  int32_t len = -1;
  std::string s;
  double d = 0;
  Eigen::Vector2d p;
  Eigen::Quaterniond r;
  in >> v >> len;
  // Text comes back in two steps, the length as an int32 and then that many characters through
  // read. With length 0 the next value follows directly.
  EXPECT_EQ(len, 0);
  in >> len;
  in.read(s, static_cast<unsigned>(len));
  in >> d >> p >> r;
  EXPECT_EQ(v, 7);
  EXPECT_EQ(s, "ab");
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(p, Eigen::Vector2d(1.0, -3.0));
  EXPECT_EQ(r.coeffs(), Eigen::Quaterniond(4, 1, 2, 3).coeffs());
  EXPECT_EQ(in.position(), b.size());
  // At the end of the data even a request for zero characters throws, so an empty text that comes
  // last cannot be fetched with read.
  EXPECT_EQ(errorOf([&] { in.read(s, 0); }), "Premature end of array!");
}

TEST(MemStream, ShortReadsThrowAndLeaveThePosition) {
  std::vector<char> bytes(20, 0);
  In in(bytes);
  int64_t skip;
  in >> skip;
  in.read(skip);  // position 16 of 20
  double d = 42.0;
  // Eight bytes are wanted and four remain. The check has to come before the position moves, or
  // the int read below would not find its four bytes.
  EXPECT_EQ(errorOf([&] { in >> d; }), "Premature end of array!");
  EXPECT_EQ(d, 42.0);
  EXPECT_EQ(in.position(), 16u);
  int i = 0;
  in >> i;
  EXPECT_EQ(in.position(), 20u);
  // At the end even a one-byte read throws.
  char c = 'k';
  EXPECT_EQ(errorOf([&] { in >> c; }), "Premature end of array!");
  EXPECT_EQ(c, 'k');
  EXPECT_EQ(in.position(), 20u);

  // A text may end exactly where the bytes end.
  Out text;
  text << std::string("xyz");
  In t(text.data());
  int32_t n = 0;
  std::string s;
  t >> n;
  t.read(s, static_cast<unsigned>(n));
  EXPECT_EQ(s, "xyz");
  EXPECT_EQ(t.position(), 7u);

  // A vector whose dimension fields hold other values reads the same.
  Out out;
  // 5 and 9 stand where a Vector2d has 2 and 1. The reader steps over these 16 bytes and takes the
  // size from the type.
  out << static_cast<int64_t>(5) << static_cast<int64_t>(9) << 1.5 << 2.5;
  In v(out.data());
  Eigen::Vector2d p;
  v >> p;
  EXPECT_EQ(p, Eigen::Vector2d(1.5, 2.5));
}

TEST(MemStream, RingBuffersPastTheirSlotsRoundTripInOrder) {
  crv::DoubleDeque times;
  crv::QuaternionDeque turns;
  // Pushing and popping first moves the front of the ring forward, so the 150 values do not start
  // where those of an unused ring would.
  for (int i = 0; i < 30; ++i) times.push_back(-1);
  for (int i = 0; i < 30; ++i) times.pop_front();
  for (int i = 0; i < 150; ++i) {
    times.push_back(i * 0.01);
    turns.push_back(Eigen::Quaterniond(Eigen::AngleAxisd(i * 0.001, Eigen::Vector3d::UnitZ())));
  }
  Out out;
  out << times << turns << crv::DoubleDeque();
  // A count and its payload for each ring: 1208 + 4808 + 8 = 6024 bytes, the empty ring being a
  // count alone.
  EXPECT_EQ(out.data().size(), 8u + 150 * 8 + 8u + 150 * 32 + 8u);
  In in(out.data());
  crv::DoubleDeque t2, empty;
  crv::QuaternionDeque q2;
  empty.push_back(3);
  in >> t2 >> q2 >> empty;
  EXPECT_EQ(empty.size(), 0u);
  ASSERT_EQ(t2.size(), 150u);
  ASSERT_EQ(q2.size(), 150u);
  for (size_t i = 0; i < 150; ++i) {
    EXPECT_EQ(t2[i], static_cast<double>(i) * 0.01);
    EXPECT_EQ(q2[i].coeffs(), turns[i].coeffs());
  }
  // A history loaded exactly as long as the ring keeps its times in order
  // when it grows on.
  t2.push_back(99.0);
  for (size_t i = 1; i < t2.size(); ++i) EXPECT_LT(t2[i - 1], t2[i]);
}

TEST(MemStream, ADamagedCountIsRefusedBeforeAnyAllocation) {
  // The largest count tests wrap-around: 8 + (2^64 - 1) * 8 is 0 in 64-bit arithmetic, so a bound
  // computed that way would pass. The smallest needs 24 bytes of doubles where 16 remain.
  for (uint64_t count : {uint64_t(3), uint64_t(1) << 40, ~uint64_t(0)}) {
    Out out;
    out << count << 1.0 << 2.0;  // two elements present
    In in(out.data());
    crv::DoubleDeque d;
    // A failed attempt to allocate would raise std::bad_alloc or std::length_error. Neither is a
    // runtime_error, so it would escape errorOf and fail the test.
    EXPECT_EQ(errorOf([&] { in >> d; }), "Premature end of array!") << count;
    In inq(out.data());
    crv::QuaternionDeque q;
    EXPECT_EQ(errorOf([&] { inq >> q; }), "Premature end of array!") << count;
  }
}

using Json = nlohmann::json;

Json QuaternionJson(const Eigen::Quaterniond& q) { return Json::array({q.x(), q.y(), q.z(), q.w()}); }

template <typename D>
Json DequeJson(const D& d) {
  Json out = Json::array();
  for (size_t i = 0; i < d.size(); ++i) out.push_back(d[i]);
  return out;
}
// A non-template overload wins over the template on an equal match, so quaternion rings come here
// and each element becomes an array of four numbers.
Json DequeJson(const crv::QuaternionDeque& d) {
  Json out = Json::array();
  for (size_t i = 0; i < d.size(); ++i) out.push_back(QuaternionJson(d[i]));
  return out;
}

std::vector<char> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Rings whose elements wrap past the end of their slots, so that a writer
// or reader walking the slots instead of the elements is seen.
struct WrappedRings {
  crv::DoubleDeque times;
  crv::QuaternionDeque turns;
  WrappedRings() {
    // 60 pushed and 50 popped leave ten values of -1.0, and 20 more make 30. The turns likewise
    // keep 2 and gain 5.
    for (int i = 0; i < 60; ++i) times.push_back(-1.0);
    for (int i = 0; i < 50; ++i) times.pop_front();
    for (int i = 0; i < 20; ++i) times.push_back(i * 0.37 - 3.0);
    for (int i = 0; i < 62; ++i) turns.push_back(Eigen::Quaterniond::Identity());
    for (int i = 0; i < 60; ++i) turns.pop_front();
    for (int i = 0; i < 5; ++i) {
      turns.push_back(Eigen::Quaterniond(0.9 - 0.1 * i, 0.1 + i, -0.25 * i, 1e-7 * (i + 1)));
    }
  }
};

// The writers against Python's struct packing the same values: a
// quaternion as x, y, z, w; a ring as its count (uint64) and its elements
// from the front; little-endian, nothing between them.
TEST(StreamLayout, WritersGiveTheBytesPythonPacks) {
  WrappedRings r;
  ASSERT_EQ(r.times.size(), 30u);
  ASSERT_EQ(r.turns.size(), 7u);
  const Eigen::Quaterniond q(-0.75, 0.1, -2.5, 3e10);  // w, x, y, z
  Out mem;
  // The order must match the parts of the first request below: 32 bytes for q, 8 + 240 for the
  // times, 8 for the empty ring, 8 + 224 for the turns, 520 together.
  mem << q << r.times << crv::DoubleDeque() << r.turns;
  const std::string path = testing::TempDir() + "stream_layout_" + std::to_string(getpid()) + ".bin";
  {
    // The block closes the file before FileBytes reads it, since bytes still buffered in an open
    // stream would be absent from the comparison.
    crv::file_ostream<std::integral_constant<bool, true>> file(path);
    ASSERT_NE(file.handle(), nullptr);
    file << r.turns << r.times << q << crv::QuaternionDeque();
  }
  const Json requests = {
      {{"parts",
        {{{"kind", "quaternion"}, {"v", QuaternionJson(q)}},
         {{"kind", "doubles"}, {"v", DequeJson(r.times)}},
         {{"kind", "doubles"}, {"v", Json::array()}},
         {{"kind", "quaternions"}, {"v", DequeJson(r.turns)}}}}},
      {{"parts",
        {{{"kind", "quaternions"}, {"v", DequeJson(r.turns)}},
         {{"kind", "doubles"}, {"v", DequeJson(r.times)}},
         {{"kind", "quaternion"}, {"v", QuaternionJson(q)}},
         {{"kind", "quaternions"}, {"v", Json::array()}}}}}};
  const Json packed = RunPythonOracle("archive_oracle.py", requests);
  ASSERT_EQ(packed.size(), 2u);
  EXPECT_EQ(OracleHex(mem.data()), packed[0]["hex"].get<std::string>());
  EXPECT_EQ(OracleHex(FileBytes(path)), packed[1]["hex"].get<std::string>());
  std::remove(path.c_str());
}

// The readers on bytes Python packed, into rings that already hold other
// elements (more than the count, or fewer) and wrap past their slots.
TEST(StreamLayout, ReadersTakeBackWhatPythonPacks) {
  const Json turns = {{0.5, -0.5, 0.25, 0.625}, {1e-300, -3.5, 2.0, -0.0}, {0.0, 0.0, 0.0, 1.0}};
  const Json times = {0.125, -7.0, 1e15, 2.5e-9, 3.0};
  const Json mean = {0.1, 0.2, 0.3, 0.9};
  const std::string path = testing::TempDir() + "stream_readers_" + std::to_string(getpid()) + ".bin";
  // The first request names a path, and its bytes are read from that file. Those of the second are
  // rebuilt from the returned hex, two digits to a byte.
  const Json requests = {{{"path", path},
                          {"parts",
                           {{{"kind", "quaternions"}, {"v", turns}},
                            {{"kind", "doubles"}, {"v", times}},
                            {{"kind", "quaternion"}, {"v", mean}},
                            {{"kind", "double"}, {"v", 7.5}}}}},
                         {{"parts", {{{"kind", "doubles"}, {"v", times}}, {{"kind", "doubles"}, {"v", Json::array()}}}}}};
  const Json packed = RunPythonOracle("archive_oracle.py", requests);
  ASSERT_EQ(packed.size(), 2u);

  auto expectTurns = [&](const crv::QuaternionDeque& got) {
    // An ASSERT in a lambda leaves only the lambda: a wrong size skips the loop, while the rest of
    // the test still runs.
    ASSERT_EQ(got.size(), turns.size());
    for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(QuaternionJson(got[k]), turns[k]) << k;
  };
  auto expectTimes = [&](const crv::DoubleDeque& got) {
    ASSERT_EQ(got.size(), times.size());
    for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], times[k].get<double>()) << k;
  };
  {
    WrappedRings shorter, longer;  // 7 turns and 30 times before, read over
    crv::QuaternionDeque few;
    few.push_back(Eigen::Quaterniond::Identity());
    crv::file_istream<std::integral_constant<bool, true>> in(path);
    ASSERT_NE(in.handle(), nullptr);
    Eigen::Quaterniond q;
    double last = 0;
    in >> shorter.turns >> longer.times >> q >> last;
    expectTurns(shorter.turns);
    expectTimes(longer.times);
    EXPECT_EQ(QuaternionJson(q), mean);
    EXPECT_EQ(last, 7.5);
    EXPECT_EQ(errorOf([&] { in >> last; }), "Read Error!");

    // A second stream on the path starts again at the first byte, this time into a ring that must
    // grow from one element to three.
    crv::file_istream<std::integral_constant<bool, true>> again(path);
    again >> few;
    expectTurns(few);
  }
  {
    std::vector<char> bytes;
    const std::string hex = packed[1]["hex"].get<std::string>();
    for (size_t k = 0; k + 1 < hex.size(); k += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
    In in(bytes);
    WrappedRings r;
    crv::DoubleDeque few, emptied;
    few.push_back(4.0);
    emptied.push_back(9.0);
    in >> r.times;
    expectTimes(r.times);
    In again(bytes);
    again >> few >> emptied;
    expectTimes(few);
    EXPECT_EQ(emptied.size(), 0u);
    EXPECT_EQ(again.position(), bytes.size());
  }
  std::remove(path.c_str());
}

TEST(FileStream, WritesAndReadsTheSameLayoutAndReportsShortFiles) {
  const std::string path = testing::TempDir() + "stream_test_" + std::to_string(getpid()) + ".bin";
  crv::DoubleDeque times;
  for (int i = 0; i < 70; ++i) times.push_back(i);
  crv::QuaternionDeque turns;
  turns.push_back(Eigen::Quaterniond(0.5, 0.5, -0.5, 0.5));
  turns.push_back(Eigen::Quaterniond(0.0, 1.0, 0.0, 0.0));
  turns.push_back(Eigen::Quaterniond(0.8, 0.0, 0.6, 0.0));
  {
    crv::file_ostream<std::integral_constant<bool, true>> out(path);
    ASSERT_NE(out.handle(), nullptr);
    // The type of each literal sets its width: 5 is an int of 4 bytes, 1.25 a double of 8.
    out << 5 << 1.25 << Eigen::Quaterniond(1, 0, 0, 0) << times << turns << 7.5;
  }
  {
    // 4 + 8 + 32 bytes, the times as 8 + 8 * 70, the turns as 8 + 32 * 3,
    // and the closing double.
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    EXPECT_EQ(std::ftell(f), 4 + 8 + 32 + 8 + 8 * 70 + 8 + 32 * 3 + 8);
    std::fclose(f);
  }
  {
    crv::file_istream<std::integral_constant<bool, true>> in(path);
    ASSERT_NE(in.handle(), nullptr);
    int i = 0;
    double d = 0;
    Eigen::Quaterniond q;
    crv::DoubleDeque back;
    crv::QuaternionDeque turnsBack;
    in >> i >> d >> q >> back >> turnsBack >> d;
    EXPECT_EQ(i, 5);
    EXPECT_EQ(q.w(), 1.0);
    ASSERT_EQ(back.size(), 70u);
    for (size_t k = 0; k < 70; ++k) EXPECT_EQ(back[k], static_cast<double>(k));
    ASSERT_EQ(turnsBack.size(), 3u);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(turnsBack[k].coeffs(), turns[k].coeffs()) << k;
    EXPECT_EQ(d, 7.5);
    EXPECT_EQ(errorOf([&] { in >> d; }), "Read Error!");
  }
  {
    crv::file_ostream<std::integral_constant<bool, true>> out(path);
    out << (uint64_t(1) << 50) << 1.0;
  }
  crv::file_istream<std::integral_constant<bool, true>> in(path);
  crv::DoubleDeque d;
  EXPECT_EQ(errorOf([&] { in >> d; }), "Read Error!");
  // Half a value is a short read too.
  {
    crv::file_ostream<std::integral_constant<bool, true>> out(path);
    // This case needs reopening to empty the file: with the 16 bytes written before still there,
    // the double would be read without an error.
    out << int32_t(5);
  }
  crv::file_istream<std::integral_constant<bool, true>> half(path);
  double value = 3.0;
  EXPECT_EQ(errorOf([&] { half >> value; }), "Read Error!");
  EXPECT_EQ(value, 3.0);
  // On Linux the name can be removed while in and half still hold the file open, so the next open
  // finds nothing.
  std::remove(path.c_str());
  crv::file_istream<std::integral_constant<bool, true>> missing(path);
  // A failed open does not throw from the constructor; it shows as a null handle.
  EXPECT_EQ(missing.handle(), nullptr);
}

// Each file stream closes its file when it ends, a failed open leaves
// nothing open.
TEST(FileStream, StreamsCloseTheirFiles) {
  const std::string path = testing::TempDir() + "stream_close_" + std::to_string(getpid()) + ".bin";
  const int before = openFiles();
  for (int round = 0; round < 3; ++round) {
    {
      crv::file_ostream<std::integral_constant<bool, true>> out(path);
      ASSERT_NE(out.handle(), nullptr);
      out << 2.5;
      EXPECT_EQ(openFiles(), before + 1);
    }
    crv::file_istream<std::integral_constant<bool, true>> in(path);
    ASSERT_NE(in.handle(), nullptr);
    // One more, not two: the writer's block has ended and its descriptor must be gone. The reader
    // closes at the end of the round, so a leak would raise the next round's count.
    EXPECT_EQ(openFiles(), before + 1);
  }
  {
    crv::file_istream<std::integral_constant<bool, true>> missing(path + ".none");
    EXPECT_EQ(missing.handle(), nullptr);
  }
  EXPECT_EQ(openFiles(), before);
  std::remove(path.c_str());
}

}  // namespace
