// The refused-save helper of the tests: only the thread that holds the limit
// lifts it, so a log line another thread writes meanwhile does not use up
// the refusal meant for the save.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <QtCore/QTemporaryDir>

#include <cerrno>
#include <string>
#include <thread>

#include "utilities/test/file_size_limit.h"

namespace {

// Writes `bytes` bytes at the end of the file; the errno of a refusal, or 0.
int AppendBytes(const std::string& path, size_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const std::string data(bytes, 'x');
  const ssize_t n = ::write(fd, data.data(), data.size());
  const int error = n == ssize_t(data.size()) ? 0 : (n < 0 ? errno : EFBIG);
  ::close(fd);
  return error;
}

TEST(FileSizeLimitTest, OnlyTheHoldingThreadsRefusalLiftsTheLimit) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  // Both files are past the limit already, so each write of them is
  // refused whole.
  const std::string log = folder.path().toStdString() + "/log.txt";
  const std::string save = folder.path().toStdString() + "/save.json";
  ASSERT_EQ(AppendBytes(log, 200), 0);
  ASSERT_EQ(AppendBytes(save, 100), 0);
  {
    veyra_test::FileSizeLimit refuse(64, true);
    int other = 0;
    std::thread writer([&] { other = AppendBytes(log, 10); });
    writer.join();
    EXPECT_EQ(other, EFBIG) << "another thread's write past the limit is refused";
    EXPECT_EQ(AppendBytes(save, 10), EFBIG) << "the save is still refused once";
    EXPECT_EQ(AppendBytes(save, 10), 0) << "and only once";
  }
  EXPECT_EQ(AppendBytes(log, 10), 0);
}

TEST(FileSizeLimitTest, WithoutLiftingEveryWritePastTheLimitIsRefusedUntilTheScopeEnds) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string save = folder.path().toStdString() + "/save.json";
  ASSERT_EQ(AppendBytes(save, 100), 0);
  {
    veyra_test::FileSizeLimit refuse(64, false);
    EXPECT_EQ(AppendBytes(save, 10), EFBIG);
    EXPECT_EQ(AppendBytes(save, 10), EFBIG);
    EXPECT_EQ(AppendBytes(folder.path().toStdString() + "/small.txt", 10), 0) << "a write within the limit passes";
  }
  EXPECT_EQ(AppendBytes(save, 10), 0);
}

}  // namespace
