#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fstream>
#include <limits>
#include <opencv2/core.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "test_text_file.h"
#include "util/tools/file_utils.h"

// The system calls of this test program, with interruptions to order: after
// `fu_reads_before_interrupt` reads, the next opens or reads of the calling
// thread fail with EINTR, as a signal arriving during the call makes them.
static thread_local int fu_interrupted_opens = 0;
static thread_local int fu_interrupted_reads = 0;
static thread_local int fu_reads_before_interrupt = 0;

extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if (fu_interrupted_opens > 0) {
    --fu_interrupted_opens;
    errno = EINTR;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  if (fu_interrupted_reads > 0 && fu_reads_before_interrupt-- <= 0) {
    --fu_interrupted_reads;
    errno = EINTR;
    return -1;
  }
  return ::syscall(SYS_read, fd, buffer, count);
}

namespace {

void FuWriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class FileUtilsTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::TempDir() + "vxa_files_" + std::to_string(getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(vxa::file_utils::CreateDir(dir_), 0);
  }
  void TearDown() override { vxa::file_utils::RemoveDir(dir_); }
  std::string dir_;
};

TEST_F(FileUtilsTest, ExistenceTests) {
  FuWriteBytes(dir_ + "/f", "x");
  EXPECT_TRUE(vxa::file_utils::FileExists(dir_ + "/f"));
  EXPECT_FALSE(vxa::file_utils::FileExists(dir_));
  EXPECT_FALSE(vxa::file_utils::DirExists(dir_ + "/f"));
  EXPECT_TRUE(vxa::file_utils::DirExists(dir_));
  EXPECT_FALSE(vxa::file_utils::FileExists(dir_ + "/none"));
}

// Folders are made with 0755, the last one of the full form with 0777 (its
// ancestors still 0755), before the umask; with no umask those are the modes.
TEST_F(FileUtilsTest, CreateDirModesBeforeTheUmask) {
  const mode_t old = umask(0);
  EXPECT_EQ(vxa::file_utils::CreateDir(dir_ + "/a/b/c"), 0);
  EXPECT_EQ(vxa::file_utils::CreateDirFull(dir_ + "/x/y"), 0);
  umask(old);
  const struct {
    const char* path;
    mode_t mode;
  } want[] = {{"/a", 0755}, {"/a/b", 0755}, {"/a/b/c", 0755}, {"/x", 0755}, {"/x/y", 0777}};
  for (const auto& w : want) {
    struct stat st;
    ASSERT_EQ(stat((dir_ + w.path).c_str(), &st), 0) << w.path;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, w.mode) << w.path;
  }
  EXPECT_EQ(vxa::file_utils::CreateDir(dir_ + "/a/b/c"), 0);
  FuWriteBytes(dir_ + "/plain", "x");
  testing::internal::CaptureStderr();
  EXPECT_EQ(vxa::file_utils::CreateDir(dir_ + "/plain/sub"), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("mkdir failed"), std::string::npos);
}

TEST_F(FileUtilsTest, ReadFileOverloads) {
  FuWriteBytes(dir_ + "/ten", std::string("\x01\x00\x00\x00\x02\x00\x00\x00\x03\x04", 10));
  std::vector<uint32_t> words;
  ASSERT_EQ(vxa::file_utils::ReadFile(dir_ + "/ten", words), 0);
  EXPECT_EQ(words, (std::vector<uint32_t>{1, 2}));
  std::vector<uint8_t> bytes;
  ASSERT_EQ(vxa::file_utils::ReadFile(dir_ + "/ten", bytes), 0);
  EXPECT_EQ(bytes.size(), 10u);
  std::string text = "old";
  testing::internal::CaptureStderr();
  EXPECT_EQ(vxa::file_utils::ReadFile(dir_ + "/none", text), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("open failed!"), std::string::npos);
  EXPECT_EQ(text, "old");
}

// An open or a read that a signal interrupts is made again: the whole file
// arrives, for reads interrupted at the start and between two chunks.
TEST_F(FileUtilsTest, InterruptedOpensAndReadsAreRetried) {
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  FuWriteBytes(dir_ + "/big", big);
  struct Case {
    const char* name;
    int opens, reads_before, reads;
  } const cases[] = {
      {"open", 1, 0, 0}, {"open twice", 2, 0, 0}, {"first read", 0, 0, 1}, {"three reads", 0, 0, 3},
      {"after a chunk", 0, 1, 1}, {"before the end", 0, 4, 2}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    fu_interrupted_opens = c.opens;
    fu_reads_before_interrupt = c.reads_before;
    fu_interrupted_reads = c.reads;
    const int rc = vxa::file_utils::ReadFile(dir_ + "/big", bytes);
    const int left = fu_interrupted_opens + fu_interrupted_reads;
    fu_interrupted_opens = fu_interrupted_reads = fu_reads_before_interrupt = 0;
    EXPECT_EQ(left, 0) << c.name << ": not every interruption was met";
    ASSERT_EQ(rc, 0) << c.name;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), big) << c.name;
  }
}

TEST_F(FileUtilsTest, FileReportsShortTransfers) {
  const std::string path = dir_ + "/data";
  {
    vxa::File out(path, "wb");
    ASSERT_EQ(out.status(), 0);
    EXPECT_EQ(out.Write("abcdef", 6), 0);
  }
  vxa::File in(path, "rb");
  EXPECT_EQ(in.Size(), 6);
  ASSERT_NE(in.Data(), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(in.Data()), 6), "abcdef");
  char buf[8];
  vxa::File again(path, "rb");
  testing::internal::CaptureStderr();
  EXPECT_EQ(again.Read(buf, 8), -1);  // only 6 bytes there
  vxa::File read_only(path, "rb");
  EXPECT_EQ(read_only.Write("x", 1), -1);  // stream not open for writing
  testing::internal::GetCapturedStderr();

  testing::internal::CaptureStderr();
  vxa::File missing(dir_ + "/none/x", "rb");
  EXPECT_EQ(missing.status(), -1);
  EXPECT_EQ(missing.Read(buf, 1), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("open file: "), std::string::npos);
}

TEST_F(FileUtilsTest, RemoveEmptyFilesByEnding) {
  FuWriteBytes(dir_ + "/x.bin", "");
  FuWriteBytes(dir_ + "/x.txt", "");
  FuWriteBytes(dir_ + "/y.bin", "data");
  testing::internal::CaptureStdout();
  vxa::file_utils::RemovEmptyFiles(dir_, true, ".bin");
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(vxa::file_utils::FileExists(dir_ + "/x.bin"));
  EXPECT_TRUE(vxa::file_utils::FileExists(dir_ + "/x.txt"));
  EXPECT_TRUE(vxa::file_utils::FileExists(dir_ + "/y.bin"));
  EXPECT_FALSE(vxa::file_utils::IsDirEmpty(dir_));
  EXPECT_EQ(vxa::file_utils::ListDir(dir_).size(), 2u);
  EXPECT_TRUE(vxa::file_utils::ListDir(dir_ + "/none").empty());
}

TEST_F(FileUtilsTest, RemoveDirDoesNotFollowLinks) {
  const std::string outside = dir_ + "_outside";
  ASSERT_EQ(vxa::file_utils::CreateDir(outside), 0);
  FuWriteBytes(outside + "/keep", "k");
  ASSERT_EQ(vxa::file_utils::CreateDir(dir_ + "/t/u"), 0);
  FuWriteBytes(dir_ + "/t/u/f", "f");
  ASSERT_EQ(symlink(outside.c_str(), (dir_ + "/t/link").c_str()), 0);
  EXPECT_EQ(vxa::file_utils::RemoveDir(dir_ + "/t"), 0);
  EXPECT_FALSE(vxa::file_utils::DirExists(dir_ + "/t"));
  EXPECT_TRUE(vxa::file_utils::FileExists(outside + "/keep"));
  vxa::file_utils::RemoveDir(outside);
}

TEST_F(FileUtilsTest, MatrixDumpAndClassFile) {
  cv::Mat m(2, 3, CV_32F, cv::Scalar(1.5));
  vxa::file_utils::saveMatToFile<float>(m, dir_ + "/m.txt");
  const std::string line = "         1.5000, " + std::string("         1.5000, ") + "         1.5000\n";
  EXPECT_EQ(VxaReadTextFile(dir_ + "/m.txt"), line + line);
  cv::Mat b = (cv::Mat_<uint8_t>(1, 2) << 7, 255);
  vxa::file_utils::saveMatToFile<unsigned char>(b, dir_ + "/b.txt");
  EXPECT_EQ(VxaReadTextFile(dir_ + "/b.txt"), "              7,             255\n");
  cv::Mat h(1, 2, CV_16F);
  h.at<cv::float16_t>(0, 0) = cv::float16_t(-2.25f);
  h.at<cv::float16_t>(0, 1) = cv::float16_t(std::numeric_limits<float>::infinity());
  vxa::file_utils::saveMatToFile<cv::float16_t>(h, dir_ + "/h.txt");
  EXPECT_EQ(VxaReadTextFile(dir_ + "/h.txt"), "        -2.2500,             inf\n");
  // A byte matrix is not read as floats, which would run past its rows.
  testing::internal::CaptureStdout();
  vxa::file_utils::saveMatToFile<float>(b, dir_ + "/wrong.txt");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Mat elements are not of the dumped type.\n");
  EXPECT_FALSE(vxa::file_utils::FileExists(dir_ + "/wrong.txt"));

  FuWriteBytes(dir_ + "/classes.txt", "person\r\n\n  car  \n\t\n");
  std::vector<std::string> classes{"first"};
  EXPECT_TRUE(vxa::LoadClasses(dir_ + "/classes.txt", classes));
  EXPECT_EQ(classes, (std::vector<std::string>{"first", "person", "car"}));
  EXPECT_FALSE(vxa::LoadClasses(dir_ + "/none", classes));
}

// The size is measured once and kept, except for an empty file, which is
// measured again at every call; a one-byte file is one byte long.
TEST_F(FileUtilsTest, SizeIsKeptOnceMeasured) {
  const std::string path = dir_ + "/grows";
  FuWriteBytes(path, "");
  vxa::File empty(path, "rb");
  EXPECT_EQ(empty.Size(), 0);
  FuWriteBytes(path, "x");
  EXPECT_EQ(empty.Size(), 1);
  std::ofstream(path, std::ios::binary | std::ios::app) << "yz";
  EXPECT_EQ(empty.Size(), 1);
  vxa::File later(path, "rb");
  EXPECT_EQ(later.Size(), 3);
  ASSERT_NE(later.Data(), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(later.Data()), 3), "xyz");
}

// A file longer than a read can take is refused before anything is
// allocated, and a handle that did not open reads nothing.
TEST_F(FileUtilsTest, WholeFileReadsRefuseWhatTheyCannotHold) {
  const std::string big = dir_ + "/big";
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(std::numeric_limits<unsigned>::max()) + 1), 0);
    ::close(fd);
  }
  testing::internal::CaptureStderr();
  vxa::File file(big, "rb");
  ASSERT_EQ(file.status(), 0);
  EXPECT_EQ(file.Read(), -1);
  EXPECT_EQ(file.Data(), nullptr);
  vxa::File missing(dir_ + "/none", "rb");
  EXPECT_EQ(missing.Read(), -1);
  EXPECT_EQ(missing.Data(), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("is too large"), std::string::npos);
}

// A folder's missing parents are made first, also for a path relative to
// the working folder with a one-letter parent; a file in the folder's place
// is a failure; callers that race to make one folder all succeed.
TEST_F(FileUtilsTest, CreateDirParentsFilesAndRaces) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  const int relative = vxa::file_utils::CreateDir("q/r");
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(relative, 0);
  EXPECT_TRUE(vxa::file_utils::DirExists(dir_ + "/q/r"));

  FuWriteBytes(dir_ + "/plain", "x");
  testing::internal::CaptureStderr();
  EXPECT_EQ(vxa::file_utils::CreateDir(dir_ + "/plain"), -1);
  EXPECT_EQ(vxa::file_utils::CreateDirFull(dir_ + "/plain"), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("path " + dir_ + "/plain mkdir failed: File exists"),
            std::string::npos);

  for (int round = 0; round < 40; ++round) {
    const std::string path = dir_ + "/race" + std::to_string(round) + "/leaf";
    std::vector<int> results(6, 1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
      threads.emplace_back([&, i] { results[i] = vxa::file_utils::CreateDir(path); });
    }
    for (auto& t : threads) t.join();
    for (int r : results) ASSERT_EQ(r, 0) << path;
  }
}

// Each empty file removed says so at information level.
TEST_F(FileUtilsTest, RemovedEmptyFilesAreLogged) {
  FuWriteBytes(dir_ + "/a.bin", "");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  vxa::file_utils::RemovEmptyFiles(dir_, false, "");
  const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Data file is empty!, remove " + dir_ + "/a.bin successed!"), std::string::npos) << log;
  EXPECT_EQ(log.find("failed"), std::string::npos) << log;
  EXPECT_FALSE(vxa::file_utils::FileExists(dir_ + "/a.bin"));
}

// A single element is dumped; a header over data of the caller with no
// rows holds no element and is refused.
TEST_F(FileUtilsTest, MatrixDumpOfOneElementAndOfNone) {
  cv::Mat one(1, 1, CV_32F, cv::Scalar(-0.125));
  vxa::file_utils::saveMatToFile<float>(one, dir_ + "/one.txt");
  EXPECT_EQ(VxaReadTextFile(dir_ + "/one.txt"), "        -0.1250\n");
  float storage[3] = {1, 2, 3};
  cv::Mat none(0, 3, CV_32F, storage);
  ASSERT_NE(none.data, nullptr);
  testing::internal::CaptureStdout();
  vxa::file_utils::saveMatToFile<float>(none, dir_ + "/none.txt");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid Mat. It is either empty\n");
  EXPECT_FALSE(vxa::file_utils::FileExists(dir_ + "/none.txt"));
}

TEST(StringUtils, PathsAndPieces) {
  EXPECT_EQ(vxa::ParserFileNameAndSuffixNameFromPath("/models/seg.small.bin"),
            (std::vector<std::string>{"seg.small", "bin"}));
  EXPECT_EQ(vxa::ParserFileNameAndSuffixNameFromPath("name.txt"),
            (std::vector<std::string>{"name", "txt"}));
  EXPECT_EQ(vxa::ParserFileNameAndSuffixNameFromPath("/a/plain"),
            (std::vector<std::string>{"plain", "/a/plain"}));
  EXPECT_EQ(vxa::Split("a,,b,", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(vxa::Split("", ',').empty());
  EXPECT_EQ(vxa::file_utils::Basename("c:\\x\\y.bin"), "y.bin");
  EXPECT_EQ(vxa::file_utils::Basename("a/b/c"), "c");
  EXPECT_EQ(vxa::file_utils::Basename("bare"), "bare");
  std::string s = "\t label \r";
  EXPECT_EQ(vxa::trim(s), "label");
  std::string blank = " \t\n";
  EXPECT_EQ(vxa::trim(blank), "");
  std::string high = "\xA0x\xA0";
  EXPECT_EQ(vxa::trim(high), "\xA0x\xA0");
  EXPECT_TRUE(vxa::file_utils::IsTokenExtension("a.bin", ""));
  EXPECT_FALSE(vxa::file_utils::IsTokenExtension("n", ".bin"));
  EXPECT_FALSE(vxa::file_utils::IsTokenExtension("a.BIN", ".bin"));
  EXPECT_TRUE(vxa::file_utils::IsTokenExtension(".bin", ".bin"));
}

// Opens the FIFO's writing end when a reader still waits on it after a
// generous while, so that a regression fails instead of hanging.
class FuFifoGuard {
 public:
  explicit FuFifoGuard(std::string fifo) : fifo_(std::move(fifo)) {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (cv_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) return;
      fired_ = true;
      const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    });
  }
  ~FuFifoGuard() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool fired() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fired_;
  }

 private:
  std::string fifo_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

TEST_F(FileUtilsTest, ReadersTakeOnlyRegularFiles) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir_ + "/zero").c_str()), 0);
  FuWriteBytes(dir_ + "/model", "abc");
  ASSERT_EQ(::symlink((dir_ + "/model").c_str(), (dir_ + "/model-link").c_str()), 0);
  const std::string big = dir_ + "/big";
  {
    // Sparse: refused by its size, before anything is read.
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(vxa::file_utils::kMaxReadFileBytes) + 1), 0);
    ::close(fd);
  }
  const struct {
    const char* name;
    std::string path;
    bool readable;  // whole-file reads
    bool openable;  // read handles, which have no size limit
  } cases[] = {
      {"regular", dir_ + "/model", true, true},
      {"link to a regular file", dir_ + "/model-link", true, true},
      {"fifo", fifo, false, false},
      {"device", "/dev/zero", false, false},
      {"link to a device", dir_ + "/zero", false, false},
      {"folder", dir_, false, false},
      {"larger than the limit", big, false, true},
  };
  FuFifoGuard guard(fifo);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    std::string text = "old";
    EXPECT_EQ(vxa::file_utils::ReadFile(c.path, text), c.readable ? 0 : -1);
    EXPECT_EQ(text, c.readable ? "abc" : "old");
    std::vector<uint8_t> bytes;
    EXPECT_EQ(vxa::file_utils::ReadFile(c.path, bytes), c.readable ? 0 : -1);
    vxa::FileLoader loader(c.path.c_str());
    EXPECT_EQ(loader.file != nullptr, c.openable);
    vxa::File file(c.path, "rb");
    EXPECT_EQ(file.status(), c.openable ? 0 : -1);
    FILE* lut = vxa::file_utils::OpenBinaryFile(c.path, false);
    EXPECT_EQ(lut != nullptr, c.openable);
    if (lut != nullptr) std::fclose(lut);
    testing::internal::GetCapturedStderr();
  }
  std::vector<std::string> classes;
  EXPECT_FALSE(vxa::LoadClasses(fifo, classes));
  EXPECT_FALSE(vxa::LoadClasses(dir_ + "/zero", classes));
  EXPECT_TRUE(vxa::LoadClasses(dir_ + "/model", classes));
  EXPECT_EQ(classes, std::vector<std::string>{"abc"});
  // Asking whether the FIFO exists does not wait for a writer either.
  EXPECT_TRUE(vxa::file_utils::FileExists(fifo));
  vxa::file_utils::RemovEmptyFiles(dir_, false, "");
  EXPECT_TRUE(vxa::file_utils::FileExists(fifo));
  EXPECT_FALSE(guard.fired()) << "a reader blocked on the FIFO";
}

}  // namespace
