#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include "utilities/helper/zip_helper.h"

namespace {

// Python's zipfile module writes and reads the archives on the other side.
QString ZipTestRunPython(const QString& script, const QStringList& args = {}) {
  QProcess p;
  p.start("/usr/bin/python3", QStringList{"-c", script} + args);
  if (!p.waitForFinished(30000) || p.exitCode() != 0) {
    ADD_FAILURE() << p.readAllStandardError().toStdString();
    return QString();
  }
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

void ZipTestWriteFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(data);
}

QByteArray ZipTestReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class ZipHelperTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }
  QString P(const QString& name) const { return tmp_.path() + "/" + name; }

  // An archive with a folder entry stored without "/", a file in it, an
  // empty file and entries whose names try to leave the target folder.
  QString MakeFixture() {
    const QString zip = P("fixture.zip");
    ZipTestRunPython(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
        "d = zipfile.ZipInfo('lang')\n"
        "d.external_attr = 0o40755 << 16 | 0x10\n"
        "z.writestr(d, b'')\n"
        "z.writestr('lang/en-US.json', b'{\"a\": \"A\"}')\n"
        "z.writestr('empty.txt', b'')\n"
        "z.writestr('../evil.txt', b'evil')\n"
        "z.writestr('/abs.txt', b'evil')\n"
        "z.writestr('lang/../../up.txt', b'evil')\n"
        "z.close()\n",
        {zip});
    return zip;
  }

  QTemporaryDir tmp_;
};

TEST_F(ZipHelperTest, ListsEntriesInArchiveOrder) {
  const QString zip = MakeFixture();
  const QStringList names = ZipHelper::GetFileList(zip);
  ASSERT_GE(names.size(), 3);
  EXPECT_EQ(names[0], "lang/");
  EXPECT_EQ(names[1], "lang/en-US.json");
  EXPECT_EQ(names[2], "empty.txt");
  EXPECT_TRUE(ZipHelper::GetFileList(P("missing.zip")).isEmpty());
  ZipTestWriteFile(P("notzip.zip"), "plain text");
  EXPECT_TRUE(ZipHelper::GetFileList(P("notzip.zip")).isEmpty());
}

TEST_F(ZipHelperTest, ExtractsFileEntriesOnly) {
  const QString zip = MakeFixture();
  EXPECT_EQ(ZipHelper::ExtractFile(zip, "lang/en-US.json", P("en.json")), P("en.json"));
  EXPECT_EQ(ZipTestReadFile(P("en.json")), "{\"a\": \"A\"}");
  EXPECT_EQ(ZipHelper::ExtractFile(zip, "empty.txt", P("empty")), P("empty"));
  EXPECT_EQ(QFileInfo(P("empty")).size(), 0);
  EXPECT_TRUE(ZipHelper::ExtractFile(zip, "lang", P("x")).isEmpty());
  EXPECT_TRUE(ZipHelper::ExtractFile(zip, "lang/", P("x")).isEmpty());
  EXPECT_TRUE(ZipHelper::ExtractFile(zip, "LANG/en-US.json", P("x")).isEmpty());
  EXPECT_TRUE(ZipHelper::ExtractFile(zip, "lang/en-US.json", P("no/such/dir/x")).isEmpty());
  EXPECT_TRUE(ZipHelper::ExtractFile(P("missing.zip"), "empty.txt", P("x")).isEmpty());
}

TEST_F(ZipHelperTest, RefusesEntriesThatEscapeTheTargetFolder) {
  const QString zip = MakeFixture();
  ASSERT_TRUE(QDir().mkpath(P("target")));
  // The way the translation update extracts: target folder + entry name.
  for (const QString& name : ZipHelper::GetFileList(zip)) {
    if (name.endsWith('/')) continue;
    ZipHelper::ExtractFile(zip, name, P("target/") + name);
  }
  EXPECT_FALSE(QFileInfo::exists(P("evil.txt")));
  EXPECT_FALSE(QFileInfo::exists(P("up.txt")));
  EXPECT_FALSE(QFileInfo::exists("/abs.txt"));
  const struct {
    const char* name;
    bool safe;
  } cases[] = {{"a.json", true},     {"lang/a.json", true}, {"../a", false},    {"a/../../b", false},
               {"/etc/passwd", false}, {"..\\a", false},    {"C:/x", false},     {"", false},
               {"a..b/c", true}};
  for (const auto& c : cases) EXPECT_EQ(ZipHelper::IsSafeEntryName(c.name), c.safe) << c.name;
}

TEST_F(ZipHelperTest, ExtractionReplacesALinkInsteadOfWritingThroughIt) {
  const QString zip = MakeFixture();
  ZipTestWriteFile(P("victim.txt"), "original");
  ASSERT_TRUE(QFile::link(P("victim.txt"), P("planted")));
  EXPECT_EQ(ZipHelper::ExtractFile(zip, "lang/en-US.json", P("planted")), P("planted"));
  EXPECT_EQ(ZipTestReadFile(P("victim.txt")), "original");
}

TEST_F(ZipHelperTest, CompressDirRoundTripReadByPython) {
  ASSERT_TRUE(QDir().mkpath(P("logs/sub/deeper")));
  ASSERT_TRUE(QDir().mkpath(P("logs/.hiddendir")));
  ZipTestWriteFile(P("logs/a.log"), "alpha");
  ZipTestWriteFile(P("logs/sub/b.log"), "beta");
  ZipTestWriteFile(P("logs/sub/deeper/c.log"), "gamma");
  ZipTestWriteFile(P("logs/.hidden"), "h");
  ZipTestWriteFile(P("logs/.hiddendir/x"), "x");
  const QString zip = P("logs/out.zip");  // inside the packed folder
  ASSERT_TRUE(ZipHelper::CompressDir(zip, P("logs"), true));
  const QString listing = ZipTestRunPython(
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print('|'.join(sorted(i.filename for i in z.infolist())))\n"
      "print(z.read('sub/deeper/c.log').decode())\n",
      {zip});
  EXPECT_EQ(listing, "a.log|sub/|sub/b.log|sub/deeper/|sub/deeper/c.log\ngamma");

  ASSERT_TRUE(QDir().mkpath(P("restore")));
  EXPECT_FALSE(ZipHelper::ExtractFile(zip, "sub/b.log", P("restore/b.log")).isEmpty());
  EXPECT_EQ(ZipTestReadFile(P("restore/b.log")), "beta");

  const QString flat = P("flat.zip");
  ASSERT_TRUE(ZipHelper::CompressDir(flat, P("logs"), false));
  QStringList names = ZipHelper::GetFileList(flat);
  names.sort();
  EXPECT_EQ(names, (QStringList{"a.log", "out.zip", "sub/"}));
}

TEST_F(ZipHelperTest, CompressDirEdgeCases) {
  EXPECT_FALSE(ZipHelper::CompressDir(P("x.zip"), P("missing"), true));
  EXPECT_FALSE(QFileInfo::exists(P("x.zip")));
  ASSERT_TRUE(QDir().mkpath(P("empty")));
  ASSERT_TRUE(ZipHelper::CompressDir(P("empty.zip"), P("empty"), true));
  EXPECT_EQ(ZipTestRunPython("import sys, zipfile\nprint(len(zipfile.ZipFile(sys.argv[1]).infolist()))", {P("empty.zip")}),
            "0");
  EXPECT_FALSE(ZipHelper::CompressDir(P("no/such/dir/x.zip"), P("empty"), true));
}

}  // namespace
