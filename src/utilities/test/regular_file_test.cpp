/*
 * Checks ReadRegularFile against one table of paths: plain files at and over the size limit,
 * missing names, folders, fifos, devices and links to them. The fixture gives the test a fresh
 * temporary folder, P turns a name into a path in it and Write fills files there. The test first
 * creates every file system object, then runs each row under a HangGuard and compares the error
 * code, the output buffer and whether the call blocked.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "utilities/helper/regular_file.h"
#include "utilities/test/hang_guard.h"

namespace {

using Rureva::LinkPolicy;
using Rureva::ReadRegularFile;
using Rureva::RegularFileError;

class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }
  QString P(const QString& name) const { return tmp_.path() + "/" + name; }
  void Write(const QString& name, const QByteArray& data) {
    QFile f(P(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // An ASSERT in a helper leaves only the helper: the failure is recorded but the calling test
    // goes on. The file is closed when f goes out of scope, so the bytes are on hand once Write
    // returns.
    ASSERT_EQ(f.write(data), data.size());
  }
  QTemporaryDir tmp_;
};

TEST_F(RegularFileTest, ReadsOnlyRegularFilesWithinTheLimit) {
  Write("data", "0123456789");
  ASSERT_EQ(::mkfifo(QFile::encodeName(P("fifo")).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(P("data"), P("link")));
  ASSERT_TRUE(QFile::link("/dev/zero", P("zero")));
  ASSERT_TRUE(QFile::link(P("fifo"), P("fifo-link")));
  {
    // Sparse: the size check must come before any read.
    QFile big(P("big"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(qint64(1) << 32));
  }
  // The limit is inclusive: "data" holds 10 bytes, so a limit of 10 reads it and 9 gives
  // kTooLarge.
  const struct {
    const char* name;
    QString path;
    qint64 limit;
    LinkPolicy links;
    RegularFileError error;
    QByteArray data;
  } cases[] = {
      {"regular", P("data"), 10, LinkPolicy::kRefuse, RegularFileError::kNone, "0123456789"},
      {"one byte over", P("data"), 9, LinkPolicy::kRefuse, RegularFileError::kTooLarge, ""},
      {"empty limit", P("data"), 0, LinkPolicy::kRefuse, RegularFileError::kTooLarge, ""},
      {"huge sparse file", P("big"), 1 << 20, LinkPolicy::kRefuse, RegularFileError::kTooLarge, ""},
      {"missing", P("none"), 10, LinkPolicy::kRefuse, RegularFileError::kMissing, ""},
      {"under a file", P("data/x"), 10, LinkPolicy::kRefuse, RegularFileError::kMissing, ""},
      {"folder", tmp_.path(), 10, LinkPolicy::kFollow, RegularFileError::kNotRegular, ""},
      {"fifo", P("fifo"), 10, LinkPolicy::kFollow, RegularFileError::kNotRegular, ""},
      {"device", "/dev/zero", 10, LinkPolicy::kFollow, RegularFileError::kNotRegular, ""},
      {"link refused", P("link"), 10, LinkPolicy::kRefuse, RegularFileError::kNotRegular, ""},
      {"link followed", P("link"), 10, LinkPolicy::kFollow, RegularFileError::kNone, "0123456789"},
      {"link to a device", P("zero"), 10, LinkPolicy::kFollow, RegularFileError::kNotRegular, ""},
      {"link to a fifo", P("fifo-link"), 10, LinkPolicy::kFollow, RegularFileError::kNotRegular, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a non-empty buffer shows that a failed read also clears it, since the failing
    // rows expect no data.
    QByteArray out = "previous";
    veyra_test::HangGuard guard([&] { veyra_test::ReleaseFifoReader(QFile::encodeName(P("fifo")).toStdString()); });
    EXPECT_EQ(ReadRegularFile(c.path, c.limit, &out, c.links), c.error);
    EXPECT_FALSE(guard.fired()) << "the read blocked";
    EXPECT_EQ(out, c.data);
  }
}

}  // namespace
