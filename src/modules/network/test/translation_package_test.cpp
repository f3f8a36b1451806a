#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <string>

#include "modules/network/network_manager.h"
#include "utilities/helper/zip_helper.h"
#include "utilities/test/zip_forge.h"

namespace {

// Python's zipfile module writes the packages, including the broken and
// hostile ones, and checks what was unpacked from the good ones.
bool TrPkgRunPython(const QString& script, const QStringList& args, QString* output = nullptr) {
  QProcess p;
  p.setProcessEnvironment(ZipForgeEnvironment());
  p.start("/usr/bin/python3", QStringList{"-c", script} + args);
  if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    ADD_FAILURE() << p.readAllStandardError().toStdString();
    return false;
  }
  if (output) *output = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  return true;
}

const char kTrPkgFixtures[] = R"PY(
import io, os, sys, zipfile
from zip_forge import set_declared_size
out = sys.argv[1]
outside = sys.argv[2]
MB = 1024 * 1024

def package(name, entries, method=zipfile.ZIP_DEFLATED):
    path = os.path.join(out, name)
    with zipfile.ZipFile(path, 'w', method) as z:
        for entry, data in entries:
            z.writestr(entry, data)
    return path

def folder(name):
    info = zipfile.ZipInfo(name)
    info.external_attr = 0o40755 << 16 | 0x10
    return (info, b'')

def link(name, to):
    info = zipfile.ZipInfo(name)
    info.external_attr = 0o120777 << 16
    return (info, to.encode())

NEW = b'{"a": "new"}'

package('top_level.zip', [('zh_cn.json', b'{"a": 1}'), ('fr_fr.json', b'{"b": 2}')])
package('duplicate.zip', [folder('pkg/'), ('pkg/zh_cn.json', b'{"a": "first"}'), ('pkg/zh_cn.json', b'{"a": "second"}')])
# What the files hold is the translator's to judge, not the unpacking's.
package('not_json.zip', [folder('pkg/'), ('pkg/en_us.json', NEW), ('pkg/zh_cn.json', b'<html>502</html>')])
package('climbing.zip', [folder('pkg/'), ('pkg/en_us.json', NEW), ('pkg/../../escaped.json', b'x')])
package('climbing_folder.zip', [folder('pkg/'), ('pkg/../made/x.json', b'{}')])
package('leading_slash.zip', [(zipfile.ZipInfo('/zh_cn.json'), b'{"a": "top"}')])
package('dot_dot_top.zip', [('../escaped.json', b'x')])
package('absolute.zip', [folder('pkg/'), ('pkg/' + os.path.join(outside, 'escaped.json'), b'x')])
package('subfolder.zip', [folder('pkg/'), ('pkg/en_us.json', NEW), folder('pkg/sub/'), ('pkg/sub/a.json', b'{}')])
package('link.zip', [folder('pkg/'), ('pkg/en_us.json', NEW), link('pkg/zh_cn.json', '/etc/passwd')])
package('ratio.zip', [folder('pkg/'), ('pkg/en_us.json', NEW), ('pkg/zeros.json', bytes(10 * MB))])
package('too_many.zip', [folder('pkg/'), ('pkg/en_us.json', NEW)] + [('pkg/t%05d.json' % i, b'{}') for i in range(10000)],
        zipfile.ZIP_STORED)
liar = package('liar.zip', [folder('pkg/'), ('pkg/en_us.json', NEW), ('pkg/small.json', bytes(10 * MB))])
set_declared_size(liar, 'pkg/small.json', 1000)
short = package('short.zip', [folder('pkg/'), ('pkg/en_us.json', NEW), ('pkg/short.json', b'{"a": "A"}' * 100)])
set_declared_size(short, 'pkg/short.json', 5000)

# A stored entry whose data no longer matches its checksum.
corrupt = package('corrupt.zip', [folder('pkg/'), ('pkg/en_us.json', NEW), ('pkg/zh_cn.json', b'{"a": "zzzz"}')],
                  zipfile.ZIP_STORED)
data = bytearray(open(corrupt, 'rb').read())
data[data.find(b'zzzz')] = ord('y')
open(corrupt, 'wb').write(data)

# Cut off before its central directory.
good = io.BytesIO()
with zipfile.ZipFile(good, 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(5):
        z.writestr('pkg/t%d.json' % i, b'{"k": "%d"}' % i)
open(os.path.join(out, 'truncated.zip'), 'wb').write(good.getvalue()[:len(good.getvalue()) * 6 // 10])

# The most entries a package may have: its top folder and 9,999 tables.
package('many.zip', [folder('pkg/')] + [('pkg/t%05d.json' % i, b'{"k%d": "v"}' % i) for i in range(9999)])
)PY";

// Whether every file entry of the package lies in `dir` under its name
// without the top folder, as Python reads it; prints what differs.
const char kTrPkgCompare[] = R"PY(
import os, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
checked = 0
for info in z.infolist():
    if info.is_dir():
        continue
    relative = info.filename.split('/', 1)[-1]
    path = os.path.join(sys.argv[2], relative)
    if not os.path.isfile(path) or open(path, 'rb').read() != z.read(info):
        print('differs: ' + info.filename)
        sys.exit(1)
    checked += 1
print(checked)
)PY";

// Every table unpacked is written through a save synced to disk; a RAM
// disk, where there is one, keeps ten thousand of them from taking minutes.
QString TrPkgScratch() {
  const QFileInfo shm(QStringLiteral("/dev/shm"));
  const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
  return base + QStringLiteral("/veyra-translation-test-XXXXXX");
}

QByteArray TrPkgRead(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class TranslationPackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixtures_ = new QTemporaryDir(TrPkgScratch());
    ASSERT_TRUE(fixtures_->isValid());
    ASSERT_TRUE(QDir().mkpath(fixtures_->path() + "/outside"));
    ASSERT_TRUE(TrPkgRunPython(kTrPkgFixtures, {fixtures_->path(), fixtures_->path() + "/outside"}));
  }
  static void TearDownTestSuite() {
    delete fixtures_;
    fixtures_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(fixtures_, nullptr);
    ASSERT_TRUE(root_.isValid());
    Rureva::NetWorkManager::SetTranslationDirOverride(Dir());
    ASSERT_TRUE(QDir().mkpath(Dir()));
    QFile installed(Dir() + "/en_us.json");
    ASSERT_TRUE(installed.open(QIODevice::WriteOnly));
    installed.write("{\"a\": \"installed\"}");
  }
  void TearDown() override { Rureva::NetWorkManager::SetTranslationDirOverride(QString()); }

  static QString Package(const char* name) { return fixtures_->path() + "/" + name; }
  QString Dir() const { return root_.path() + "/data/translations"; }
  QStringList Installed() const {
    return QDir(Dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  }

  static QTemporaryDir* fixtures_;
  QTemporaryDir root_{TrPkgScratch()};
};

QTemporaryDir* TranslationPackageTest::fixtures_ = nullptr;

// Entries are unpacked in archive order straight into the folder; a
// refused entry ends the unpacking, and what came out before it stays.
TEST_F(TranslationPackageTest, PackagesUnpackOrAreRefusedWithTheirError) {
  const QByteArray installed_table = "{\"a\": \"installed\"}";
  const QByteArray new_table = "{\"a\": \"new\"}";
  const struct {
    const char* archive;
    bool installed;
    // The lines logged, in order.
    std::vector<std::string> log;
    QStringList folder;
    QByteArray en_us;
    QByteArray zh_cn;
  } cases[] = {
      {"top_level.zip", true, {}, {"en_us.json", "fr_fr.json", "zh_cn.json"}, installed_table, "{\"a\": 1}"},
      // The first file entry of a name is the one unpacked.
      {"duplicate.zip", true, {}, {"en_us.json", "zh_cn.json"}, installed_table, "{\"a\": \"first\"}"},
      {"not_json.zip", true, {}, {"en_us.json", "zh_cn.json"}, new_table, "<html>502</html>"},
      {"climbing.zip", false, {"failed to extract file: pkg/../../escaped.json"}, {"en_us.json"}, new_table, ""},
      // Refused before any folder is made for it.
      {"climbing_folder.zip", false, {"failed to extract file: pkg/../made/x.json"}, {"en_us.json"}, installed_table, ""},
      // Likewise without its leading "/": never a name with an empty top
      // folder, and refused.
      {"leading_slash.zip", false, {"failed to extract file: zh_cn.json"}, {"en_us.json"}, installed_table, ""},
      // The reader lists the name without its leading "../"; the name it
      // stands for is not the one stored, and is refused.
      {"dot_dot_top.zip", false, {"failed to extract file: escaped.json"}, {"en_us.json"}, installed_table, ""},
      {"absolute.zip", false, {"failed to extract file: pkg//"}, {"en_us.json"}, installed_table, ""},
      // The folder that was to hold the entry is made before the entry
      // fails.
      {"subfolder.zip", false, {"failed to extract file: pkg/sub/"}, {"en_us.json", "sub"}, new_table, ""},
      {"link.zip", false, {"failed to extract file: pkg/zh_cn.json"}, {"en_us.json"}, new_table, ""},
      {"ratio.zip",
       false,
       {"refused: an entry unpacks to more than 100 times its packed size",
        "failed to get file list from translation zip file."},
       {"en_us.json"},
       installed_table,
       ""},
      {"too_many.zip",
       false,
       {"refused: 10002 entries (at most 10000)", "failed to get file list from translation zip file."},
       {"en_us.json"},
       installed_table,
       ""},
      // Inflates beyond the size it declares: read no further, its checksum
      // does not match. A broken entry leaves no file of its name.
      {"liar.zip", false, {"failed to extract file: pkg/small.json"}, {"en_us.json"}, new_table, ""},
      {"short.zip", false, {"failed to extract file: pkg/short.json"}, {"en_us.json"}, new_table, ""},
      {"corrupt.zip", false, {"failed to extract file: pkg/zh_cn.json"}, {"en_us.json"}, new_table, ""},
      {"truncated.zip", false, {"failed to get file list from translation zip file."}, {"en_us.json"}, installed_table, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    SetUp();
    testing::internal::CaptureStderr();
    const bool installed = Rureva::NetWorkManager::Singleton()->ExtractTranslationFile(Package(c.archive));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(installed, c.installed) << log;
    size_t at = 0;
    for (const std::string& line : c.log) {
      const size_t found = log.find(line, at);
      EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
      if (found == std::string::npos) break;
      // Each failure is logged once.
      EXPECT_EQ(log.find(line, found + line.size()), std::string::npos) << line << "\n" << log;
      at = found + line.size();
    }
    if (c.log.empty()) {
      EXPECT_EQ(log.find("failed"), std::string::npos) << log;
    }
    EXPECT_EQ(Installed(), c.folder);
    EXPECT_EQ(TrPkgRead(Dir() + "/en_us.json"), c.en_us);
    if (!c.zh_cn.isEmpty()) {
      EXPECT_EQ(TrPkgRead(Dir() + "/zh_cn.json"), c.zh_cn);
    }
    EXPECT_FALSE(QFileInfo::exists(root_.path() + "/escaped.json"));
    EXPECT_FALSE(QFileInfo::exists(root_.path() + "/data/escaped.json"));
    EXPECT_FALSE(QFileInfo::exists(root_.path() + "/data/made"));
    EXPECT_FALSE(QFileInfo::exists(fixtures_->path() + "/outside/escaped.json"));
    TearDown();
    ASSERT_TRUE(QDir(root_.path()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(root_.path()));
  }
}

// A package of as many entries as allowed unpacks whole, and reading it
// costs no more than listing it once and reading each entry once: the
// archive's directory is not walked again for every entry.
TEST_F(TranslationPackageTest, ManyTinyEntriesAreUnpackedInOnePass) {
  const QString zip = Package("many.zip");
  const ZipHelper::ReadCounters before_list = ZipHelper::ReadCountersSoFar();
  ASSERT_EQ(ZipHelper::GetFileList(zip).size(), 10000);
  const ZipHelper::ReadCounters listed = ZipHelper::ReadCountersSoFar();

  ASSERT_TRUE(Rureva::NetWorkManager::Singleton()->ExtractTranslationFile(zip));
  const ZipHelper::ReadCounters unpacked = ZipHelper::ReadCountersSoFar();

  QString checked;
  ASSERT_TRUE(TrPkgRunPython(kTrPkgCompare, {zip, Dir()}, &checked));
  EXPECT_EQ(checked, "9999");
  EXPECT_EQ(Installed().size(), 10000);  // the tables and the one installed before

  const quint64 list_walks = listed.directories - before_list.directories;
  const quint64 list_bytes = listed.bytes - before_list.bytes;
  EXPECT_GT(list_walks, 0u);
  EXPECT_EQ(unpacked.directories - listed.directories, list_walks);
  // Each entry's record is read again a few times, then its own header and
  // data: walking the directory anew for every entry would read thousands
  // of times as much.
  EXPECT_LE(unpacked.bytes - listed.bytes, 4 * list_bytes + static_cast<quint64>(QFileInfo(zip).size()));
}

}  // namespace
