/*
 * Tests ZipHelper with Python's zipfile as the independent other side: Python scripts build
 * archives for the C++ code to list and extract, and read back those that CompressDir packed. The
 * scripts run through ZipTestRunPython, which hands their printed output to the test for
 * comparison. Each test works in a temporary folder of its own, where P builds the paths.
 * ZipHelper reports failure through its results, an empty list, an empty path or false, so most
 * refusals are checked by that result together with what is or isn't on disk afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include "utilities/helper/zip_helper.h"
#include "utilities/test/file_size_limit.h"
#include "utilities/test/hang_guard.h"
#include "utilities/test/zip_forge.h"

namespace {

// Python's zipfile module writes and reads the archives on the other side.
QString ZipTestRunPython(const QString& script, const QStringList& args = {}) {
  QProcess p;
  p.setProcessEnvironment(ZipForgeEnvironment());
  // No shell is involved, so paths with spaces reach the script intact. With -c, Python puts the
  // first of args in sys.argv[1].
  p.start("/usr/bin/python3", QStringList{"-c", script} + args);
  // A script that fails or runs past 30 seconds adds a non-fatal failure and yields an empty
  // string, so the calling test carries on and its own comparison may fail as well.
  if (!p.waitForFinished(30000) || p.exitCode() != 0) {
    ADD_FAILURE() << p.readAllStandardError().toStdString();
    return QString();
  }
  // Trimming drops the newline that print adds at the end, so callers can compare with plain text;
  // newlines between printed lines stay.
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

void ZipTestWriteFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(data);
}

QByteArray ZipTestReadFile(const QString& path) {
  QFile f(path);
  // The marker keeps a file that can't be opened apart from one that is empty.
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
    // The order of the writestr calls is the archive order that the listing test relies on. The
    // attributes mark "lang" as a folder although its name has no slash.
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
  // Only the first three names are pinned down; the test leaves open whether the entries with
  // escaping names are listed.
  ASSERT_GE(names.size(), 3);
  // The entry is stored as "lang": the listing adds the slash, so callers can tell folders by the
  // ending.
  EXPECT_EQ(names[0], "lang/");
  EXPECT_EQ(names[1], "lang/en-US.json");
  EXPECT_EQ(names[2], "empty.txt");
  EXPECT_TRUE(ZipHelper::GetFileList(P("missing.zip")).isEmpty());
  ZipTestWriteFile(P("notzip.zip"), "plain text");
  EXPECT_TRUE(ZipHelper::GetFileList(P("notzip.zip")).isEmpty());
}

TEST_F(ZipHelperTest, ExtractsFileEntriesOnly) {
  const QString zip = MakeFixture();
  // Success returns the target path, which is how an extracted empty entry differs from a failure.
  EXPECT_EQ(ZipHelper::ExtractFile(zip, "lang/en-US.json", P("en.json")), P("en.json"));
  EXPECT_EQ(ZipTestReadFile(P("en.json")), "{\"a\": \"A\"}");
  EXPECT_EQ(ZipHelper::ExtractFile(zip, "empty.txt", P("empty")), P("empty"));
  EXPECT_EQ(QFileInfo(P("empty")).size(), 0);
  // A folder entry is refused under its stored name and under its listed name.
  EXPECT_TRUE(ZipHelper::ExtractFile(zip, "lang", P("x")).isEmpty());
  EXPECT_TRUE(ZipHelper::ExtractFile(zip, "lang/", P("x")).isEmpty());
  // Entry names match by exact case.
  EXPECT_TRUE(ZipHelper::ExtractFile(zip, "LANG/en-US.json", P("x")).isEmpty());
  // Extraction doesn't create missing parent folders; the caller has to make them first.
  EXPECT_TRUE(ZipHelper::ExtractFile(zip, "lang/en-US.json", P("no/such/dir/x")).isEmpty());
  EXPECT_TRUE(ZipHelper::ExtractFile(P("missing.zip"), "empty.txt", P("x")).isEmpty());
}

// An archive many times the size of the reader's blocks: a stored and a
// deflated entry of incompressible data, then a central directory of many
// entries with long names. Each entry must come out as Python reads it.
TEST_F(ZipHelperTest, ArchiveSpanningManyReadBlocksListsAndExtractsAsPythonReads) {
  const QString zip = P("large.zip");
  const QString listing = ZipTestRunPython(
      "import sys, zipfile, random\n"
      "r = random.Random(7)\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
      "z.writestr(zipfile.ZipInfo('stored.bin'), bytes(r.getrandbits(8) for _ in range(70000)))\n"
      "z.writestr('deflated.bin', bytes(r.getrandbits(8) for _ in range(50000)), zipfile.ZIP_DEFLATED)\n"
      "for i in range(900):\n"
      "    z.writestr('folder/%04d-' % i + 'n' * 40, b'entry %d' % i, zipfile.ZIP_DEFLATED)\n"
      "z.close()\n"
      "print(len(zipfile.ZipFile(sys.argv[1]).namelist()))\n",
      {zip});
  // Two .bin entries plus 900 in the loop make 902.
  ASSERT_EQ(listing, "902");
  // The stored entry alone takes 70000 bytes, more than the 65536 asked for here, so the archive
  // can't fit in a few blocks.
  ASSERT_GT(QFileInfo(zip).size(), 4 * 16 * 1024);
  const QStringList names = ZipHelper::GetFileList(zip);
  ASSERT_EQ(names.size(), 902);
  // The picks are the stored entry, the deflated one, and the first, a middle and the last of the
  // small entries: index 450 is folder/0448 because two entries precede the loop's. They share one
  // output path, so each extraction must also replace the previous file.
  for (const QString& name : {names[0], names[1], names[2], names[450], names[901]}) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_EQ(ZipHelper::ExtractFile(zip, name, P("out")), P("out"));
    // Python prints a digest because raw bytes wouldn't survive the UTF-8 decoding and trimming in
    // ZipTestRunPython.
    const QString digest = ZipTestRunPython(
        "import sys, zipfile, hashlib\n"
        "print(hashlib.sha256(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2])).hexdigest())\n",
        {zip, name});
    EXPECT_EQ(QString::fromLatin1(QCryptographicHash::hash(ZipTestReadFile(P("out")), QCryptographicHash::Sha256)
                                      .toHex()),
              digest);
  }
}

TEST_F(ZipHelperTest, RefusesEntriesThatEscapeTheTargetFolder) {
  const QString zip = MakeFixture();
  ASSERT_TRUE(QDir().mkpath(P("target")));
  // The way the translation update extracts: target folder + entry name.
  for (const QString& name : ZipHelper::GetFileList(zip)) {
    if (name.endsWith('/')) continue;
    // The result is ignored, since what counts is where files appear. Joined to the target,
    // "../evil.txt" resolves to evil.txt in the temporary folder, which is where the checks below
    // look.
    ZipHelper::ExtractFile(zip, name, P("target/") + name);
  }
  EXPECT_FALSE(QFileInfo::exists(P("evil.txt")));
  EXPECT_FALSE(QFileInfo::exists(P("up.txt")));
  EXPECT_FALSE(QFileInfo::exists("/abs.txt"));
  // The name check works on path components, so the dots in "a..b/c" are harmless while a ".."
  // component is refused even behind a folder. Backslash and drive forms are refused too, although
  // they are ordinary file names on Unix.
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
  // Had the extraction opened "planted" for writing, the JSON would have landed in victim.txt.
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
  // With recursion on, folders get entries of their own ending in a slash. Hidden files and
  // everything under hidden folders are left out, and so is the archive being written.
  EXPECT_EQ(listing, "a.log|sub/|sub/b.log|sub/deeper/|sub/deeper/c.log\ngamma");

  ASSERT_TRUE(QDir().mkpath(P("restore")));
  EXPECT_FALSE(ZipHelper::ExtractFile(zip, "sub/b.log", P("restore/b.log")).isEmpty());
  EXPECT_EQ(ZipTestReadFile(P("restore/b.log")), "beta");

  const QString flat = P("flat.zip");
  ASSERT_TRUE(ZipHelper::CompressDir(flat, P("logs"), false));
  QStringList names = ZipHelper::GetFileList(flat);
  // Sorting makes the comparison independent of the order in which the folder was read.
  names.sort();
  // Without recursion "sub/" is still an entry, but nothing below it is packed. This time out.zip
  // is an ordinary file left by the first pack, as the archive being written is flat.zip, so it is
  // included.
  EXPECT_EQ(names, (QStringList{"a.log", "out.zip", "sub/"}));
}

// A pack succeeds exactly when the archive reads whole; one the disk cuts
// short is a failed pack, however much of it fit.
TEST_F(ZipHelperTest, CompressDirOfAnArchiveTheDiskCutsShortFails) {
  ASSERT_TRUE(QDir().mkpath(P("logs")));
  for (int i = 0; i < 4; ++i) ZipTestWriteFile(P("logs/%1.log").arg(i), QByteArray(600, char('a' + i)));
  // Bytes that do not compress, more than the file's buffer holds: their
  // write goes to the disk at once.
  QByteArray noise(40000, Qt::Uninitialized);
  // A fixed seed gives the same bytes on each run. The unsigned arithmetic wraps modulo 2^32 by
  // definition, and the top byte is taken because the low bits of such a generator repeat after
  // short periods.
  quint32 x = 12345;
  for (char& ch : noise) {
    x = x * 1103515245u + 12345u;
    ch = char(x >> 24);
  }
  ZipTestWriteFile(P("logs/noise.bin"), noise);
  const QString zip = P("out.zip");
  ASSERT_TRUE(ZipHelper::CompressDir(zip, P("logs"), true));
  // The size of a complete pack is the yardstick for the limit that cuts only the end.
  const qint64 whole = QFileInfo(zip).size();
  ASSERT_GT(whole, 200);
  // Prints the entry count if every checksum holds and "bad" otherwise, whether the directory
  // can't be read or an entry is damaged.
  const char* kTest =
      "import sys, zipfile\n"
      "try:\n"
      "    z = zipfile.ZipFile(sys.argv[1])\n"
      "    print('bad' if z.testzip() else len(z.infolist()))\n"
      "except zipfile.BadZipFile:\n"
      "    print('bad')\n";
  // Four logs and noise.bin make five entries; this answer stands for a whole archive in the cases
  // below.
  EXPECT_EQ(ZipTestRunPython(kTest, {zip}), "5");

  struct Case {
    const char* name;
    rlim_t limit;
    bool room_again;  // the disk takes the writes after the refused one
  };
  // A limit of 40 bytes stops the pack almost at once. With whole - 10 the entries fit, but the
  // closing record of a zip takes at least 22 bytes and so loses its tail.
  for (const Case& c : {Case{"cut in its first entry", 40, false}, Case{"cut in its directory", rlim_t(whole - 10), false},
                        Case{"one write refused, then room again", 40, true}}) {
    SCOPED_TRACE(c.name);
    bool packed = true;
    {
      // The inner braces end the limit's lifetime before Python is started to read the archive.
      veyra_test::FileSizeLimit refuse(c.limit, c.room_again);
      packed = ZipHelper::CompressDir(zip, P("logs"), true);
    }
    const QString read = ZipTestRunPython(kTest, {zip});
    // The result must agree with what Python finds, in both directions. When room returns after
    // the refused write, either outcome passes as long as the two agree; the cases without room
    // must also read as "bad".
    EXPECT_EQ(packed, read == "5") << "Python reads " << read.toStdString();
    if (!c.room_again) EXPECT_EQ(read, "bad");
  }
}

TEST_F(ZipHelperTest, CompressDirEdgeCases) {
  EXPECT_FALSE(ZipHelper::CompressDir(P("x.zip"), P("missing"), true));
  // A missing source folder fails without leaving an archive behind.
  EXPECT_FALSE(QFileInfo::exists(P("x.zip")));
  ASSERT_TRUE(QDir().mkpath(P("empty")));
  // An empty folder is no error: it gives a valid archive with no entries.
  ASSERT_TRUE(ZipHelper::CompressDir(P("empty.zip"), P("empty"), true));
  EXPECT_EQ(ZipTestRunPython("import sys, zipfile\nprint(len(zipfile.ZipFile(sys.argv[1]).infolist()))", {P("empty.zip")}),
            "0");
  EXPECT_FALSE(ZipHelper::CompressDir(P("no/such/dir/x.zip"), P("empty"), true));
}

// Writes the hostile archives with Python's zipfile at test time: nothing
// of this size is kept in the tree. Sizes in the central directory (and the
// local header) can be rewritten to lie about the data.
const char kZipHostileFixtures[] = R"PY(
import os, random, sys, zipfile
from zip_forge import set_declared_size
out = sys.argv[1]
MB = 1024 * 1024

# 300 MB of zeros in a few hundred kilobytes, next to an innocent entry.
with zipfile.ZipFile(os.path.join(out, 'bomb.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('ok.json', b'{"a": "A"}')
    with z.open('bomb.bin', 'w') as f:
        chunk = bytes(MB)
        for _ in range(300):
            f.write(chunk)

# Well under the total, but packed a thousand times over.
with zipfile.ZipFile(os.path.join(out, 'ratio.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('ok.json', b'{"a": "A"}')
    z.writestr('zeros.bin', bytes(10 * MB))

# Declares 1000 bytes, inflates to 10 MB.
with zipfile.ZipFile(os.path.join(out, 'liar.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('small.json', bytes(10 * MB))
set_declared_size(os.path.join(out, 'liar.zip'), 'small.json', 1000)

# Declares more than its data holds.
with zipfile.ZipFile(os.path.join(out, 'short.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('short.json', b'{"a": "A"}' * 100)
set_declared_size(os.path.join(out, 'short.zip'), 'short.json', 5000)

# Each entry is plausible, together they are too much.
rng = random.Random(7)
with zipfile.ZipFile(os.path.join(out, 'total.zip'), 'w', zipfile.ZIP_STORED) as z:
    for name in ('a.bin', 'b.bin'):
        z.writestr(name, bytes(rng.getrandbits(8) for _ in range(800 * 1024)))
for name in ('a.bin', 'b.bin'):
    set_declared_size(os.path.join(out, 'total.zip'), name, 70 * MB, local=False)

with zipfile.ZipFile(os.path.join(out, 'many.zip'), 'w', zipfile.ZIP_STORED) as z:
    z.writestr('first.json', b'{}')
    for i in range(10001):
        z.writestr('e%d' % i, b'')

# A large text entry: several read chunks, a normal ratio.
words = [''.join(rng.choice('abcdefghij') for _ in range(rng.randint(2, 9))) for _ in range(500)]
text = ' '.join(rng.choice(words) for _ in range(400000)).encode()
with zipfile.ZipFile(os.path.join(out, 'text.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('big.txt', text)
open(os.path.join(out, 'big.txt'), 'wb').write(text)
)PY";

TEST_F(ZipHelperTest, ArchivesBeyondTheBoundsAreRefusedAndLeaveNothing) {
  ASSERT_TRUE(QDir().mkpath(P("in")));
  ZipTestRunPython(kZipHostileFixtures, {P("in")});
  ASSERT_TRUE(QFileInfo::exists(P("in/bomb.zip")));
  // Confirms that the 300 MB of zeros really were packed small, so the refusal can't come from the
  // size of the archive file.
  ASSERT_LT(QFileInfo(P("in/bomb.zip")).size(), 2 * 1024 * 1024);
  ASSERT_TRUE(QDir().mkpath(P("out")));
  // The unpacked bound of 134217728 bytes is 128 MB. The bomb's 300 MB exceed it; in total.zip two
  // declared sizes of 70 MB pass singly but add up to 140 MB. The 10 MB of zeros stay below it and
  // fail on their ratio instead. In many.zip, first.json plus 10001 empty entries make 10002. The
  // last two archives declare believable sizes, 1000 for 10 MB of data and 5000 for 1000 bytes, so
  // the mismatch shows only when the data is unpacked.
  const struct {
    const char* name;
    const char* archive;
    const char* entry;
    bool listed;  // the central directory alone already gives it away
    const char* log;
  } cases[] = {
      {"bomb, innocent entry", "bomb.zip", "ok.json", false, "more than 134217728 bytes unpacked"},
      {"bomb itself", "bomb.zip", "bomb.bin", false, "more than 134217728 bytes unpacked"},
      {"ratio", "ratio.zip", "zeros.bin", false, "times its packed size"},
      {"ratio, innocent entry", "ratio.zip", "ok.json", false, "times its packed size"},
      {"too much together", "total.zip", "a.bin", false, "bytes unpacked"},
      {"too many entries", "many.zip", "first.json", false, "10002 entries"},
      {"inflates beyond its declared size", "liar.zip", "small.json", true, ""},
      {"holds less than it declares", "short.zip", "short.json", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString zip = P("in/") + c.archive;
    const QString target = P("out/") + c.entry;
    // A file already in place stays as it was.
    ZipTestWriteFile(target, "before");
    // The capture spans both calls, so the expected message may come from the listing or from the
    // extraction.
    testing::internal::CaptureStderr();
    // Bounds apply to the archive as a whole: one entry over them empties the listing and blocks
    // its innocent neighbours too.
    EXPECT_EQ(ZipHelper::GetFileList(zip).isEmpty(), !c.listed);
    EXPECT_TRUE(ZipHelper::ExtractFile(zip, c.entry, target).isEmpty());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_EQ(ZipTestReadFile(target), "before");
    // The second attempt runs without a file in place, to show that a refused extraction creates
    // none, not just that it spares an old one.
    QFile::remove(target);
    EXPECT_TRUE(ZipHelper::ExtractFile(zip, c.entry, target).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(target));
    // No temporary file is left behind either.
    EXPECT_TRUE(QDir(P("out")).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
  }

  // A large entry within the bounds is streamed out whole.
  EXPECT_EQ(ZipHelper::ExtractFile(P("in/text.zip"), "big.txt", P("out/big.txt")), P("out/big.txt"));
  EXPECT_EQ(ZipTestReadFile(P("out/big.txt")), ZipTestReadFile(P("in/big.txt")));
}

TEST_F(ZipHelperTest, ArchiveThatIsNoRegularFileIsNotOpened) {
  ASSERT_EQ(::mkfifo(QFile::encodeName(P("fifo.zip")).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link("/dev/zero", P("zero.zip")));
  // One guard covers all four calls below. Opening a fifo for reading normally blocks until a
  // writer appears, and /dev/zero never reaches an end.
  veyra_test::HangGuard guard([&] { veyra_test::ReleaseFifoReader(QFile::encodeName(P("fifo.zip")).toStdString()); });
  for (const QString& zip : {P("fifo.zip"), P("zero.zip")}) {
    EXPECT_TRUE(ZipHelper::GetFileList(zip).isEmpty());
    EXPECT_TRUE(ZipHelper::ExtractFile(zip, "a.json", P("x")).isEmpty());
  }
  EXPECT_FALSE(guard.fired()) << "opening the archive blocked";
  EXPECT_FALSE(QFileInfo::exists(P("x")));
}

// One archive serves many extractions: each entry, in any order, comes out
// as Python reads it, from the file that was opened even after its path
// was replaced, without the directory being walked again.
TEST_F(ZipHelperTest, OpenedArchiveExtractsAnyEntryFromTheFileItOpened) {
  ASSERT_TRUE(QDir().mkpath(P("expect")));
  // Python writes each entry's content to a file named after its index, so the two entries called
  // dup.json keep separate expectations, 4 and 5.
  ZipTestRunPython(
      "import os, random, sys, zipfile\n"
      "rng = random.Random(3)\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    d = zipfile.ZipInfo('lang')\n"
      "    d.external_attr = 0o40755 << 16 | 0x10\n"
      "    z.writestr(d, b'')\n"
      "    z.writestr('lang/en-US.json', b'{\"a\": \"A\"}' * 50)\n"
      "    z.writestr('empty.txt', b'')\n"
      "    z.writestr('raw.bin', bytes(rng.getrandbits(8) for _ in range(40000)), zipfile.ZIP_STORED)\n"
      "    z.writestr('dup.json', b'first')\n"
      "    z.writestr('dup.json', b'second')\n"
      "    z.writestr('last.json', b'{}')\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "for i, info in enumerate(z.infolist()):\n"
      "    open(os.path.join(sys.argv[2], str(i)), 'wb').write(z.read(info))\n"
      "with zipfile.ZipFile(sys.argv[3], 'w') as z:\n"
      "    z.writestr('other.json', b'other')\n",
      {P("a.zip"), P("expect"), P("b.zip")});
  ZipHelper::Archive archive(P("a.zip"));
  ASSERT_TRUE(archive.IsOpen());
  // On Unix an open file stays readable after its name is removed. The archive was opened before
  // this swap, so it must go on serving the old content while a fresh listing of the same path
  // shows only other.json.
  ASSERT_TRUE(QFile::remove(P("a.zip")));
  ASSERT_TRUE(QFile::rename(P("b.zip"), P("a.zip")));
  EXPECT_EQ(ZipHelper::GetFileList(P("a.zip")), QStringList{"other.json"});

  const QStringList names = archive.FileList();
  ASSERT_EQ(names, (QStringList{"lang/", "lang/en-US.json", "empty.txt", "raw.bin", "dup.json", "dup.json", "last.json"}));
  // Read after FileList, so the comparison at the end measures just the extractions in between.
  const quint64 walks = ZipHelper::ReadCountersSoFar().directories;
  // Going backwards shows that extraction doesn't depend on moving forward through the archive.
  for (int i = names.size() - 1; i >= 0; --i) {
    SCOPED_TRACE(names[i].toStdString());
    const QString out = P("out");
    QFile::remove(out);
    if (names[i].endsWith('/')) {
      EXPECT_TRUE(archive.ExtractFile(names[i], out).isEmpty());
      EXPECT_TRUE(archive.ExtractFile(names[i].chopped(1), out).isEmpty());
      continue;
    }
    ASSERT_EQ(archive.ExtractFile(names[i], out), out);
    // The first entry of a name is the one extracted.
    EXPECT_EQ(ZipTestReadFile(out), ZipTestReadFile(P("expect/") + QString::number(names.indexOf(names[i]))));
  }
  // The name other.json exists only in the file that now has the path, so finding it would mean
  // the archive was reopened. The others differ by a parent step, by case or by being null.
  for (const QString& name : {QString("other.json"), QString("../last.json"), QString("LAST.json"), QString()}) {
    EXPECT_TRUE(archive.ExtractFile(name, P("never")).isEmpty()) << name.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(P("never")));
  // An unchanged count shows that neither the successful extractions nor the failed lookups walked
  // the directory again.
  EXPECT_EQ(ZipHelper::ReadCountersSoFar().directories, walks);

  // An archive that failed to open can still be called: it lists nothing and extracts nothing.
  ZipHelper::Archive missing(P("missing.zip"));
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_TRUE(missing.FileList().isEmpty());
  EXPECT_TRUE(missing.ExtractFile("last.json", P("never")).isEmpty());
}

}  // namespace
