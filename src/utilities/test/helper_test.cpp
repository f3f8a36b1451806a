/*
 * Checks the functions of Helper by calling them on tables of inputs, on files in temporary
 * folders and on a faked machine, and comparing results, output arguments and what is left on
 * disk. Small scope objects set the surroundings up: one stands in for the system locale, one
 * changes a settings line, one sets environment variables, one collects debug messages. These
 * surroundings belong to the whole process, so an object must be alive while Helper is called and
 * gone before the next case. A scripted machine has no such object: a test installs it with
 * SetCurrentSystem and takes it out with nullptr at its end. Expected values come from other
 * sources where possible, such as Python, a numpy model or Qt's own hash.
 */
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/private/qlocale_p.h>

#include <cstdio>
#include <memory>
#include <set>

#include "appkit/appkit.h"
#include "llog/log_capture.h"
#include "settings/app_settings.h"
#include "test_env.h"
#include "utilities/build_info.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/path_helper.h"
#include "utilities/shell_hooks.h"
#include "utilities/test/file_size_limit.h"
#include "utilities/test/python_reader.h"

namespace {

using Rureva::Helper;

// Replaces the file's content, as WriteOnly cuts an existing file to nothing first. The data is
// surely on disk only after the return, when the QFile closes. A failed ASSERT in here leaves this
// helper only; the calling test is marked failed but runs on.
void HelperTestWriteFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(data);
}

// The system locale, as the platform would report it, while the object
// lives; Qt's own locale then answers from it.
class HelperTestSystemLocale : public QSystemLocale {
 public:
  // The base class constructor puts the object in place as Qt's system locale, so creating one is
  // enough and no setter is called. Keep it as a named local: a temporary would be gone before the
  // code under test asks for the locale.
  HelperTestSystemLocale(QLocale::Language language, QLocale::Territory territory)
      : language_(language), territory_(territory) {
    // Asked from the body, when both members are set and virtual calls already reach this class.
    // During the base constructor a query would still go to the base version and miss the values
    // given here.
    QLocale::system();
  }
  ~HelperTestSystemLocale() override = default;
  // Answers language and territory and nothing else. An invalid QVariant tells Qt that the
  // platform has no answer, so number formats, names and the like come from the fallback locale.
  QVariant query(QueryType type, QVariant) const override {
    if (type == LanguageId) return QVariant(static_cast<int>(language_));
    if (type == TerritoryId) return QVariant(static_cast<int>(territory_));
    return QVariant();
  }
  // Built from the same pair as the answers of query, so that both sources of locale data agree.
  QLocale fallbackLocale() const override { return QLocale(language_, territory_); }

 private:
  QLocale::Language language_;
  QLocale::Territory territory_;
};

// One settings-file line, put back as it was when the object goes.
class HelperTestSetting {
 public:
  // The members are built in the order they are declared: before_ reads through file_, so file_
  // must stay declared ahead of it. The old value has to be read here, before the body overwrites
  // it.
  HelperTestSetting(const QString& key, const QVariant& value)
      : file_(Rureva::InitFilePath(), QSettings::IniFormat), key_(key), before_(file_.value(key)) {
    file_.setValue(key_, value);
    // Writes the change out now. QSettings otherwise keeps it for a while, and another reader of
    // the same file could still see the old value.
    file_.sync();
  }
  ~HelperTestSetting() {
    // An invalid value means that the key was absent at the start. It is then removed again,
    // because writing an empty value would leave a line that was not there before.
    if (before_.isValid()) {
      file_.setValue(key_, before_);
    } else {
      file_.remove(key_);
    }
    // Puts the restored line on disk before the next object or test reads the file.
    file_.sync();
  }

 private:
  QSettings file_;
  QString key_;
  QVariant before_;
};

// Service hosts of this deployment, one per region and server kind.
class HelperTestHosts {
 public:
  // The variables live in the process environment, so they are seen by whatever reads it while the
  // object exists. Afterwards they are unset, not returned to an earlier value.
  HelperTestHosts() {
    for (const auto& h : kHosts) qputenv(h.first, h.second);
  }
  ~HelperTestHosts() {
    for (const auto& h : kHosts) qunsetenv(h.first);
  }
  // Each value differs from the others, so an address built from the wrong region or server kind
  // cannot pass by chance. Names without CN are used outside China, and the TEST names belong to
  // the test server.
  static constexpr std::pair<const char*, const char*> kHosts[] = {
      {"VEYRA_HOST_CRASH_CN", "crash.cn.test"},
      {"VEYRA_HOST_CRASH", "crash.row.test"},
      {"VEYRA_CRASH_KEY_CN", "0123456789abcdef0123456789abcdef"},
      {"VEYRA_CRASH_KEY", "fedcba9876543210fedcba9876543210"},
      {"VEYRA_HOST_COMMON_CN_TEST", "common.cn-test.test"},
      {"VEYRA_HOST_COMMON_CN", "common.cn.test"},
      {"VEYRA_HOST_COMMON_TEST", "common.row-test.test"},
      {"VEYRA_HOST_COMMON", "common.row.test"},
      {"VEYRA_HOST_ANALYTICS_CN", "collect.cn.test"},
      {"VEYRA_HOST_ANALYTICS", "collect.row.test"},
      {"VEYRA_URL_COMMUNITY", "https://chat.test/invite/abc"},
  };
};

// A machine with the given CPU, memory (MemTotal in kB) and DRM cards.
std::shared_ptr<platform::appkit::ScriptedSystem> HelperTestMachine(const std::string& cpu, const std::string& memKb,
                                                                    const std::vector<std::string>& drivers) {
  // Builds the machine as a list of fake files that stand in for /proc, /etc and /sys. It has no
  // effect until the caller hands it to SetCurrentSystem.
  auto system = std::make_shared<platform::appkit::ScriptedSystem>();
  system->files = {{"/proc/cpuinfo", "processor\t: 0\nmodel name\t: " + cpu + "\n"},
                   {"/etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"}};
  // An empty memKb leaves the memory file out altogether, which gives a test the case of a machine
  // whose memory cannot be read.
  if (!memKb.empty()) system->files.push_back({"/proc/meminfo", "MemTotal:       " + memKb + " kB\n"});
  // A card needs two entries: its name in the listing of the drm folder, and its uevent file with
  // the driver line. With {"A", "B"}, card0 reports DRIVER=A and card1 DRIVER=B, and the texts
  // expected later keep that order.
  for (size_t i = 0; i < drivers.size(); ++i) {
    const std::string card = "card" + std::to_string(i);
    system->folders.push_back({"/sys/class/drm", card});
    system->files.push_back({"/sys/class/drm/" + card + "/device/uevent", "DRIVER=" + drivers[i] + "\n"});
  }
  return system;
}

// ---------------------------------------------------------------- versions

TEST(HelperVersionTest, TwoArgumentComparisons) {
  const struct {
    const char* a;
    const char* b;
    bool newer;
    bool newerIgnoreBuild;
    bool newerOrEqualIgnoreBuild;
  } cases[] = {
      {"V3.2.7.8_build1", "V3.2.6.8_build4", true, true, true},
      {"v1.0.0.9_build1", "v1.0.0.1_build1", false, true, true},  // revision ignored by the first
      {"v1.0.0.0_build2", "v1.0.0.0_build1", true, false, true},
      {"v1.0.0.0_build1", "v1.0.0.0_build2", false, false, true},
      {" V1.2.3.4_FAC_BUILD5 ", "1.2.3.4build4", true, false, true},
      {"v1.2.3.4fac_build5", "v1.2.3.4_build5", false, false, true},
      {"v2.0.0.0_build0", "v10.0.0.0_build0", false, false, false},  // numbers, not text
      {"v1.2.3_build4", "v0.0.0.0_build0", false, false, false},     // three numbers
      {"v1.2.3.4", "v0.0.0.0_build0", false, false, false},          // no build part
      {"v1.2.3.4_build", "v0.0.0.0_build0", false, false, false},
      {"x1.2.3.4_build5", "v0.0.0.0_build0", false, false, false},
      {"v1.2.3.4_build5x", "v0.0.0.0_build0", false, false, false},  // text after the build number
      {"v0.0.0.0_build0", "x1.2.3.4_build5", false, false, false},
      {"v99999999999.0.0.0_build0", "v0.0.0.0_build0", false, false, true},  // overflow reads 0
      {"v1.0.0.0_build0", "v99999999999.0.0.0_build0", true, true, true},
      // Each dotted number decides when the ones before it are equal.
      {"v1.3.0.0_build0", "v1.2.9.9_build9", true, true, true},
      {"v1.2.9.9_build9", "v1.3.0.0_build0", false, false, false},
      {"v2.0.0.0_build0", "v1.9.9.9_build9", true, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Helper::IsNewerVersion(c.a, c.b), c.newer) << c.a << " vs " << c.b;
    EXPECT_EQ(Helper::IsNewerVersionIgnoreBuild(c.a, c.b), c.newerIgnoreBuild) << c.a << " vs " << c.b;
    EXPECT_EQ(Helper::IsNewerOrEqualVersionIgnoreBuild(c.a, c.b), c.newerOrEqualIgnoreBuild)
        << c.a << " vs " << c.b;
  }
}

TEST(HelperVersionTest, ThreeArgumentComparison) {
  const struct {
    const char* a;
    const char* b;
    bool result;
    int newer;  // -1: left unchanged
  } cases[] = {
      {"v1.0.0.9_build1", "v1.0.0.1_build1", true, 1},
      {"v1.0.0.1_build1", "v1.0.0.1_build1", true, 0},
      {"", "v1.0.0.1_build1", false, -1},
      {"v1.0.0.1_build1", "", false, -1},
      {"garbage", "v2.9.9.9", true, 1},  // a current version without build counts as older
      {"garbage", "v2.9.9.9_build1", false, -1},
      {"v1.0.0.0_build0", "V1.0.0.1_BUILD1", true, 0},  // the build part is found in any case
      {"v1.0.0.0_build1", "v1.0.0.1_build0", true, 0},
      {"v1.0.0.2_build1", "v1.0.0.1_build1", true, 1},  // one step newer
      {"v1.0.0.1_build2", "v1.0.0.1_build1", true, 1},
  };
  for (const auto& c : cases) {
    bool newer = false;
    bool sentinel = true;
    // In a -1 row the output goes to sentinel, which starts true and must still be true, so a
    // failing call that writes false is caught. In the other rows newer starts false, which makes
    // the rows expecting 1 prove that the answer was written.
    bool* out = c.newer == -1 ? &sentinel : &newer;
    EXPECT_EQ(Helper::IsNewerVersion(c.a, c.b, *out), c.result) << c.a << " vs " << c.b;
    if (c.newer == -1) {
      EXPECT_TRUE(sentinel) << c.a << " vs " << c.b;
    } else {
      EXPECT_EQ(newer, c.newer == 1) << c.a << " vs " << c.b;
    }
  }
}

TEST(HelperVersionTest, NewInterfaceThreshold) {
  const struct {
    const char* version;
    bool expected;
  } cases[] = {
      {"v0.2.20.5_build0", true}, {"v0.2.20.4_build9", false}, {"v0.2.19.99", false},
      {"V0.3.0.0_build0", true},  {"V3.2.6.8_build0", true},   {"0.1.99.99", false},
      {"v0.2", true},             {"v0.1", false},             {"", true},
      {"abc", true},              {"V0.2.20.5_BUILD3", false},
      {"v0.", false},  // the empty second part reads 0, below 2
  };
  for (const auto& c : cases) EXPECT_EQ(Helper::IsNewInterface(c.version), c.expected) << c.version;
}

// ---------------------------------------------------------------- files and logs

class HelperFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    // The log folder belongs to the application's data location and not to tmp_, so it outlives a
    // test. Removing it before each test keeps folders of an earlier one out of the exact listings
    // below.
    QDir(Helper::LogDirectory()).removeRecursively();
  }
  QString Tmp(const QString& name) const { return tmp_.path() + "/" + name; }
  QTemporaryDir tmp_;
};

TEST_F(HelperFilesTest, LogDateDirectoriesNewestFirst) {
  // SetUp has just removed this folder, so the isDir check below shows that asking for the path
  // creates it.
  const QString log = Helper::LogDirectory();
  EXPECT_EQ(log, Rureva::PathHelper::GetAppLocationDataLocation() + "/log");
  EXPECT_TRUE(QFileInfo(log).isDir()) << "the log folder is made when missing";
  // Two of these names must be passed over: 2024_02_30 has the right form but is no day of the
  // calendar, and logs_old is no date. The plain file named 2024_05_04 would come first if files
  // were counted.
  for (const char* d : {"2024_05_01", "2024_05_03", "2024_04_30", "2024_02_30", "logs_old"})
    ASSERT_TRUE(QDir().mkpath(log + "/" + d));
  HelperTestWriteFile(log + "/2024_05_04", "file, not a folder");
  // The limit is tried equal to the three valid folders, above them and below them. With 2 the
  // oldest one, 2024_04_30, must drop out, which shows that sorting comes before cutting.
  EXPECT_EQ(Helper::GetLogDateDirectories(3), (QStringList{"2024_05_03", "2024_05_01", "2024_04_30"}));
  EXPECT_EQ(Helper::GetLogDateDirectories(10), (QStringList{"2024_05_03", "2024_05_01", "2024_04_30"}));
  EXPECT_EQ(Helper::GetLogDateDirectories(2), (QStringList{"2024_05_03", "2024_05_01"}));
  EXPECT_EQ(Helper::GetLogDateDirectories(1), (QStringList{"2024_05_03"}));
  EXPECT_TRUE(Helper::GetLogDateDirectories(0).isEmpty());
}

TEST_F(HelperFilesTest, OldLogsAreDeletedAtStart) {
  const QString log = Helper::LogDirectory();
  const QDate today = QDate::currentDate();
  // Folders are judged by the date in their name, since these have all just been made: 30 days
  // back is deleted and 29 days back is kept.
  const QString old = today.addDays(-30).toString("yyyy_MM_dd");
  const QString young = today.addDays(-29).toString("yyyy_MM_dd");
  // Ten times past the age limit, yet it stays: with the suffix the name is no longer a plain
  // date, and such folders are left alone.
  const QString oldVirtual = today.addDays(-300).toString("yyyy_MM_dd") + "_virtual_camera";
  for (const QString& d : {old, young, oldVirtual, QString("VIRTUAL_CAMERA"), QString("abc")})
    ASSERT_TRUE(QDir().mkpath(log + "/" + d));
  HelperTestWriteFile(log + "/" + old + "/10_00_00.log", "x");
  HelperTestWriteFile(log + "/stale.log", "x");
  HelperTestWriteFile(log + "/fresh.log", "x");
  HelperTestWriteFile(log + "/thirty_days.log", "x");
  // Read before the clean-up runs. The clean-up reads the clock later, so a file set to 30 days
  // before this moment is at least that old by then and the edge case cannot turn out too young.
  const QDateTime now = QDateTime::currentDateTime();
  {
    // Changing a file's time through QFile needs the file open. The block closes the files again
    // before the clean-up starts.
    QFile stale(log + "/stale.log");
    ASSERT_TRUE(stale.open(QIODevice::ReadWrite));
    // 2592000 is 30 days of 86400 seconds. This file is 5 seconds past it and fresh.log one hour
    // short of it, which leaves a slow run plenty of room. Loose files are judged by modification
    // time, not by name.
    ASSERT_TRUE(stale.setFileTime(now.addSecs(-2592000 - 5), QFileDevice::FileModificationTime));
    QFile fresh(log + "/fresh.log");
    ASSERT_TRUE(fresh.open(QIODevice::ReadWrite));
    ASSERT_TRUE(fresh.setFileTime(now.addSecs(-2592000 + 3600), QFileDevice::FileModificationTime));
    // Exactly 30 days old when the clean-up reads the clock: it goes too.
    QFile edge(log + "/thirty_days.log");
    ASSERT_TRUE(edge.open(QIODevice::ReadWrite));
    ASSERT_TRUE(edge.setFileTime(now.addSecs(-2592000), QFileDevice::FileModificationTime));
  }
  Helper::CheckLogFilePath();
  QStringList left = QDir(log).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  // Both lists are put through the same sort, because the order of a QDir listing need not be that
  // of QStringList.
  left.sort();
  QStringList expected{young, oldVirtual, "VIRTUAL_CAMERA", "abc", "fresh.log"};
  expected.sort();
  EXPECT_EQ(left, expected);
}

TEST_F(HelperFilesTest, DelDirectoryRemovesTreesButNeverFollowsLinks) {
  // The two edge answers differ: an empty path is refused, while a folder that is already missing
  // counts as removed.
  EXPECT_FALSE(Helper::DelDirectory(""));
  EXPECT_TRUE(Helper::DelDirectory(Tmp("missing")));

  ASSERT_TRUE(QDir().mkpath(Tmp("tree/a/b")));
  HelperTestWriteFile(Tmp("tree/a/b/f.txt"), "x");
  HelperTestWriteFile(Tmp("tree/top.txt"), "x");
  // Something outside the tree, reached through links inside it.
  ASSERT_TRUE(QDir().mkpath(Tmp("outside/keep")));
  HelperTestWriteFile(Tmp("outside/keep/precious.txt"), "keep me");
  // Both links lead out of the tree. A removal that treated the first as an ordinary folder would
  // walk into outside and empty it.
  ASSERT_TRUE(QFile::link(Tmp("outside"), Tmp("tree/a/link-to-dir")));
  ASSERT_TRUE(QFile::link(Tmp("outside/keep/precious.txt"), Tmp("tree/link-to-file")));
  // Success means that the links themselves went as well, as a folder still holding an entry
  // cannot be removed.
  EXPECT_TRUE(Helper::DelDirectory(Tmp("tree")));
  EXPECT_FALSE(QFileInfo::exists(Tmp("tree")));
  EXPECT_TRUE(QFileInfo::exists(Tmp("outside/keep/precious.txt")));

  // A link given as the folder itself is removed as a link.
  ASSERT_TRUE(QFile::link(Tmp("outside"), Tmp("alias")));
  EXPECT_TRUE(Helper::DelDirectory(Tmp("alias")));
  // isSymLink looks at the link itself, so a link left behind would be found whatever state its
  // target is in.
  EXPECT_FALSE(QFileInfo(Tmp("alias")).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(Tmp("outside/keep/precious.txt")));

  // A hidden file is not listed, so its folder cannot be removed.
  ASSERT_TRUE(QDir().mkpath(Tmp("hidden")));
  HelperTestWriteFile(Tmp("hidden/.dot"), "x");
  EXPECT_FALSE(Helper::DelDirectory(Tmp("hidden")));
}

TEST_F(HelperFilesTest, CopyAndDeleteDirectoryContents) {
  ASSERT_TRUE(QDir().mkpath(Tmp("src/sub")));
  HelperTestWriteFile(Tmp("src/a.txt"), "a");
  HelperTestWriteFile(Tmp("src/b.log"), "b");
  HelperTestWriteFile(Tmp("src/.x"), "x");
  HelperTestWriteFile(Tmp("src/sub/c.txt"), "c");
  // The destination does not exist yet and is created. The copy takes the visible files of the top
  // level: neither .x nor the folder sub arrives.
  Helper::CopyDirectoryContents(Tmp("src"), Tmp("dst"));
  // Hidden is in the filter so that a wrongly copied .x would appear in the list.
  EXPECT_EQ(QDir(Tmp("dst")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
            (QStringList{"a.txt", "b.log"}));
  // The source now differs from the copy, so an overwrite would show as "changed" when the target
  // is read below.
  HelperTestWriteFile(Tmp("src/a.txt"), "changed");
  Helper::CopyDirectoryContents(Tmp("src"), Tmp("dst"));  // existing targets are kept
  QFile a(Tmp("dst/a.txt"));
  ASSERT_TRUE(a.open(QIODevice::ReadOnly));
  EXPECT_EQ(a.readAll(), "a");
  // One missing folder level is created, as with dst above, but not a chain of them: here the
  // parent is missing as well, and nothing may appear.
  Helper::CopyDirectoryContents(Tmp("src"), Tmp("no/such/parent"));
  EXPECT_FALSE(QFileInfo::exists(Tmp("no/such/parent")));

  ASSERT_TRUE(QDir().mkpath(Tmp("outside")));
  HelperTestWriteFile(Tmp("outside/precious.txt"), "keep");
  // Placed one level down, so the recursive part of the deletion has to recognise a link too.
  ASSERT_TRUE(QFile::link(Tmp("outside"), Tmp("src/sub/link")));
  // Empties the folder but keeps the folder itself. The subfolder goes with everything in it,
  // while the hidden file at the top stays, in line with DelDirectory not listing hidden files.
  Helper::DeleteDirectoryContents(Tmp("src"));
  EXPECT_TRUE(QFileInfo(Tmp("src")).isDir());
  EXPECT_EQ(QDir(Tmp("src")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{".x"});
  EXPECT_TRUE(QFileInfo::exists(Tmp("outside/precious.txt")));
  // A link to a folder given as the folder itself: nothing behind it goes.
  ASSERT_TRUE(QFile::link(Tmp("outside"), Tmp("top_link")));
  Helper::DeleteDirectoryContents(Tmp("top_link"));
  EXPECT_TRUE(QFileInfo::exists(Tmp("outside/precious.txt")));
}

// What the folder functions tell the debug channel, one line per file.
QStringList* g_helper_test_debug_lines = nullptr;
// Qt takes a plain function as its message handler, which cannot carry an object; the global
// pointer leads it to the list of the live HelperDebugLines. Messages of other types are dropped
// while it is installed.
void HelperTestCollectDebug(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg && g_helper_test_debug_lines) *g_helper_test_debug_lines << text;
}

class HelperDebugLines {
 public:
  // The pointer is set before the handler goes in, and the destructor undoes the two in reverse,
  // so the handler is not in place with a pointer to a dead list. Keep one object alive at a time,
  // as there is a single pointer.
  HelperDebugLines() {
    g_helper_test_debug_lines = &lines_;
    previous_ = qInstallMessageHandler(HelperTestCollectDebug);
  }
  ~HelperDebugLines() {
    qInstallMessageHandler(previous_);
    g_helper_test_debug_lines = nullptr;
  }
  // Sorts a copy, because the order in which a folder's files are visited is not part of what the
  // tests check.
  QStringList Sorted() const {
    QStringList s = lines_;
    s.sort();
    return s;
  }

 private:
  QStringList lines_;
  QtMessageHandler previous_ = nullptr;
};

TEST_F(HelperFilesTest, FolderFunctionsReportEachFileOnTheDebugChannel) {
  ASSERT_TRUE(QDir().mkpath(Tmp("src/sub")));
  HelperTestWriteFile(Tmp("src/a.txt"), "a");
  HelperTestWriteFile(Tmp("src/b.log"), "b");
  // The messages carry absolute source paths, so the expected texts are built from absolute paths
  // as well.
  const QString a = QFileInfo(Tmp("src/a.txt")).absoluteFilePath();
  const QString b = QFileInfo(Tmp("src/b.log")).absoluteFilePath();
  {
    // Each block has its own collector, so the lines of one call cannot be counted for the next.
    HelperDebugLines log;
    Helper::CopyDirectoryContents(Tmp("src"), Tmp("dst"));
    EXPECT_EQ(log.Sorted(), (QStringList{"File copied: " + a, "File copied: " + b}));
  }
  {
    HelperDebugLines log;
    Helper::CopyDirectoryContents(Tmp("src"), Tmp("dst"));  // the targets exist now
    // A refused copy does not stop the run: both files are reported, again by their source path.
    EXPECT_EQ(log.Sorted(), (QStringList{"Error copying file: " + a, "Error copying file: " + b}));
  }
  {
    HelperDebugLines log;
    Helper::CopyDirectoryContents(Tmp("none"), Tmp("dst2"));
    // The source is checked before the destination is made: there is one message, and dst2 does
    // not come into being.
    EXPECT_EQ(log.Sorted(), QStringList{"Source directory does not exist."});
    EXPECT_FALSE(QFileInfo::exists(Tmp("dst2")));
  }
  {
    HelperDebugLines log;
    Helper::DeleteDirectoryContents(Tmp("none"));
    EXPECT_EQ(log.Sorted(), QStringList{"Directory does not exist: " + Tmp("none")});
  }
  {
    HelperDebugLines log;
    Helper::DeleteDirectoryContents(Tmp("dst"));
    // A deletion that succeeds is silent; the state of the folder is the proof that it happened.
    EXPECT_TRUE(log.Sorted().isEmpty());
    EXPECT_TRUE(QFileInfo(Tmp("dst")).isDir());
    EXPECT_TRUE(QDir(Tmp("dst")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
  }
}

TEST_F(HelperFilesTest, FileTypeSizeAndFreeSpace) {
  // Known endings give type 0 in upper or lower case, and the second result tells video from
  // picture. Other names give type 3 and must leave that result untouched, marked here by -1.
  const struct {
    const char* name;
    int type;
    int isVideo;  // -1: unchanged
  } types[] = {{"clip.MP4", 0, 1},       {"photo.JPEG", 0, 0}, {"a.bmp", 0, 0},     {"b.mov", 0, 1},
               {"movie.mkv", 3, -1},     {"archive.tar.gz", 3, -1}, {"noext", 3, -1}};
  for (const auto& t : types) {
    // Starts opposite to the answer, so that the answer is seen written.
    bool isVideo = t.isVideo != 1;
    bool sentinel = false;
    // Unknown types write to sentinel instead, which starts false and must still be false
    // afterwards.
    bool& out = t.isVideo == -1 ? sentinel : isVideo;
    EXPECT_EQ(Helper::GetFileType(t.name, out), t.type) << t.name;
    if (t.isVideo == -1) {
      EXPECT_FALSE(sentinel) << t.name;
    } else {
      EXPECT_EQ(isVideo, t.isVideo == 1) << t.name;
    }
  }

  // A megabyte is 1,000,000 bytes here, and the result is rounded to two decimals with halves
  // going up. 1,234,567 bytes are 1.234567 and give 1.23; 5000 bytes are 0.005 and give 0.01,
  // while 4999 fall to 0.
  const struct {
    int size;
    float mb;
  } sizes[] = {{1234567, 1.23f}, {1235000, 1.24f}, {4999, 0.0f}, {5000, 0.01f}};
  for (const auto& s : sizes) {
    HelperTestWriteFile(Tmp("sized"), QByteArray(s.size, 'x'));
    EXPECT_FLOAT_EQ(Helper::GetFileSizeMb(Tmp("sized")), s.mb) << s.size;
  }
  // A missing file gives the same 0 as a tiny one, so the result alone does not tell the two
  // apart.
  EXPECT_EQ(Helper::GetFileSizeMb(Tmp("missing")), 0.0f);

  const int64_t folder = Helper::GetDiskFreeSpaceMB(tmp_.path());
  EXPECT_GT(folder, 0);
  // A file's path is answered for the volume that holds it. The 64 allows for what other programs
  // write between the two readings.
  EXPECT_NEAR(static_cast<double>(Helper::GetDiskFreeSpaceMB(Tmp("sized"))), static_cast<double>(folder), 64);
  // Zero stands for no answer here, since even the folder that would hold the file is missing.
  EXPECT_EQ(Helper::GetDiskFreeSpaceMB(Tmp("no/such/folder/file")), 0);
}

// The free space as the volume itself counts it (statvfs, read by Python),
// in whole units of 1,048,576 bytes. Other programs write meanwhile, so the
// two readings may differ by a little.
TEST_F(HelperFilesTest, FreeSpaceMatchesTheVolumesOwnCount) {
  HelperTestWriteFile(Tmp("probe"), "x");
  // f_bavail counts the blocks an ordinary user may take, not those reserved for root, and
  // f_frsize is the size they are counted in. The division rounds down to whole units.
  const std::string text = veyra_test::PythonOnFile(
      "import os, sys\nst = os.statvfs(sys.argv[1])\nprint(st.f_bavail * st.f_frsize // 1048576)", tmp_.path());
  bool ok = false;
  const qint64 expected = QString::fromStdString(text).toLongLong(&ok);
  // Stops here if Python printed no number and shows its output, as the comparison below would
  // otherwise run against 0.
  ASSERT_TRUE(ok) << text;
  // The last path does not exist but its folder does, and that is enough for an answer, unlike the
  // path with missing folders in the test above.
  for (const QString& path : {tmp_.path(), Tmp("probe"), Tmp("not_yet_there")}) {
    EXPECT_NEAR(static_cast<double>(Helper::GetDiskFreeSpaceMB(path)), static_cast<double>(expected), 256)
        << path.toStdString();
  }
}

TEST_F(HelperFilesTest, CheckMd5AgainstIndependentDigest) {
  // An unsigned file is the payload followed by the 16 bytes of its MD5. A signed one has 256 more
  // bytes after the digest, and the second argument of CheckMd5 tells which layout to expect.
  const QByteArray payload("\x01");
  const QByteArray digest = QCryptographicHash::hash(payload, QCryptographicHash::Md5);
  HelperTestWriteFile(Tmp("exact16"), QByteArray(16, 'x'));
  // Sixteen bytes would be all digest, with no payload before it.
  EXPECT_FALSE(Helper::CheckMd5(Tmp("exact16"), false));
  // Only a trailer, even one holding the digest of no bytes, is too small.
  HelperTestWriteFile(Tmp("empty-payload"), QCryptographicHash::hash(QByteArray(), QCryptographicHash::Md5));
  EXPECT_FALSE(Helper::CheckMd5(Tmp("empty-payload"), false));
  HelperTestWriteFile(Tmp("unsigned"), payload + digest);
  EXPECT_TRUE(Helper::CheckMd5(Tmp("unsigned"), false));
  // Read as signed, this 17-byte file is too short to hold the 256 trailing bytes and a digest.
  EXPECT_FALSE(Helper::CheckMd5(Tmp("unsigned"), true));
  // One payload byte is changed while the digest stays that of the old payload, so the file has a
  // valid size and fails on content alone.
  HelperTestWriteFile(Tmp("corrupt"), QByteArray("\x02") + digest);
  EXPECT_FALSE(Helper::CheckMd5(Tmp("corrupt"), false));

  // A signed package larger than one read chunk.
  QByteArray big(3 * 1048576 + 17, '\0');
  // The low byte of i * 31 runs through all 256 values, so the data is not uniform. The 17 bytes
  // beyond 3 MiB keep the payload from being a whole number of mebibytes, so the digest begins at
  // an odd place.
  for (int i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  HelperTestWriteFile(Tmp("signed"),
            big + QCryptographicHash::hash(big, QCryptographicHash::Md5) + QByteArray(256, 's'));
  EXPECT_TRUE(Helper::CheckMd5(Tmp("signed"), true));
  // Read as unsigned, the last 16 bytes are taken for the digest, and here they are the letter s.
  EXPECT_FALSE(Helper::CheckMd5(Tmp("signed"), false));
  EXPECT_FALSE(Helper::CheckMd5(Tmp("missing"), false));
}

TEST(HelperTranslationTest, FileNamesByLanguage) {
  // Codes are matched in exact case: pt finds its file and PT does not. Whatever is not
  // recognised, the empty text included, falls back to en-US, so a file name comes back for each
  // row.
  const struct {
    const char* language;
    const char* file;
  } cases[] = {{"pt", "/x/pt-PT.json"},      {"PT", "/x/en-US.json"},  {"German", "/x/en-US.json"},
               {"English", "/x/en-US.json"}, {"ms", "/x/ms-MS.json"},  {"Chinese-Traditional", "/x/zh-TW.json"},
               {"ar", "/x/ar-AR.json"},      {"", "/x/en-US.json"}};
  for (const auto& c : cases) EXPECT_EQ(Helper::GetJsonTranslationFile(c.language, "/x/"), c.file);
  // The updated folder's path is joined without a slash and the built-in one with a slash. The two
  // PathHelper results are not interchangeable in that respect.
  EXPECT_EQ(Helper::GetUpdatedTranslationFiles("ja"), Rureva::PathHelper::GetCrvTranslationFileDir() + "ja-JP.json");
  EXPECT_EQ(Helper::GetAppBuiltinTranslationFiles("ja"), Rureva::PathHelper::GetTranslationFileDir() + "/ja-JP.json");
  // Beside the executable's folder, in the bundle's contents folder.
  const QString contents = QFileInfo(QCoreApplication::applicationDirPath()).absolutePath();
  EXPECT_EQ(Helper::LegalNoticePath(), contents + "/Resources/license/LegalNotice.txt");
  EXPECT_EQ(Helper::ThirdPartyLicensePath(), contents + "/Resources/license/open_source_notice.txt");
}

// The extension's log folder is read once per process: a folder it
// publishes later is not seen until the next start.
TEST(HelperTranslationTest, VirtualCameraLogFolderIsReadOnce) {
  Rureva::ShellHooks::SetVirtualCameraLogDir([] { return QString("/first/vc_log"); });
  // Compared with itself later and not with "/first/vc_log", because an earlier call in the same
  // process may already have fixed the folder.
  const QString first = Helper::VirtualCameraLogDirectory();
  Rureva::ShellHooks::SetVirtualCameraLogDir([] { return QString("/second/vc_log"); });
  EXPECT_EQ(Helper::VirtualCameraLogDirectory(), first);
  EXPECT_NE(first, "/second/vc_log");
  // Takes the hook out again so that later tests do not call it. The folder already read stays for
  // the rest of the process.
  Rureva::ShellHooks::ResetAll();
}

// ---------------------------------------------------------------- context

TEST(HelperContextTest, HostIdentifierIsCreatedOnceAndKept) {
  const QString file = Rureva::PathHelper::GetAppLocationDataLocation() + "/event/hostid";
  // With no file there, the first call has to make an identifier and the second has to find it.
  QFile::remove(file);
  const QString id = Helper::GetHostUUID();
  // The 4 at the head of the third group is the version digit of a random UUID. Letters must be
  // lower case and no braces may surround it, although QUuid's default text has them.
  static const QRegularExpression uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$");
  EXPECT_TRUE(uuid.match(id).hasMatch()) << id.toStdString();
  EXPECT_EQ(Helper::GetHostUUID(), id);
  HelperTestWriteFile(file, "kept-as-is\n");
  // Content that is there is returned untouched: it is neither trimmed nor tested for the form of
  // a UUID, so the line end comes back too.
  EXPECT_EQ(Helper::GetHostUUID(), "kept-as-is\n");
  // An empty file counts as no identifier, and a new one is made that differs from the first.
  HelperTestWriteFile(file, "");
  const QString fresh = Helper::GetHostUUID();
  EXPECT_TRUE(uuid.match(fresh).hasMatch());
  EXPECT_NE(fresh, id);
}

TEST(HelperContextTest, AnIdentifierTheDiskRefusesIsNotKeptCut) {
  const QString file = Rureva::PathHelper::GetAppLocationDataLocation() + "/event/hostid";
  QFile::remove(file);
  static const QRegularExpression uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$");
  QString refused;
  {
    // Ten bytes are too few for the 36 characters of a UUID, so the write is cut or refused. With
    // false the limit holds until the block ends, which makes a second attempt inside the call
    // fail too.
    veyra_test::FileSizeLimit refuse(10, false);
    // The caller still gets a full identifier; what fails is keeping it. The next call, made
    // without the limit, creates and stores one.
    refused = Helper::GetHostUUID();
  }
  EXPECT_TRUE(uuid.match(refused).hasMatch()) << refused.toStdString();
  EXPECT_FALSE(QFileInfo::exists(file)) << "the cut identifier was kept";
  const QString id = Helper::GetHostUUID();
  EXPECT_TRUE(uuid.match(id).hasMatch()) << id.toStdString();
  // Read by another program, so the comparison is with the bytes on disk and not with something
  // Helper may have kept in memory.
  EXPECT_EQ(veyra_test::PythonOnFile("import sys\nprint(open(sys.argv[1], encoding='utf-8').read())", file),
            id.toStdString());
  EXPECT_EQ(veyra_test::NamesBeside(file).filter(QRegularExpression("^hostid")), QStringList{"hostid"})
      << "no temporary file is left";
}

// A "hostid" that cannot be read or written (a folder of that name): each
// call makes a new identifier and says that it could not keep it.
TEST(HelperContextTest, AnIdentifierThatCannotBeKeptIsLoggedAndMadeAgain) {
  const QString file = Rureva::PathHelper::GetAppLocationDataLocation() + "/event/hostid";
  QFile::remove(file);
  // A folder in the file's place makes reading and writing fail whatever rights the user running
  // the test has.
  ASSERT_TRUE(QDir().mkpath(file));
  static const QRegularExpression uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$");
  QString first;
  {
    const crv::testing::LogCapture log;
    first = Helper::GetHostUUID();
    EXPECT_TRUE(log.ContainsError("Write uuid failed.")) << log.Text();
  }
  EXPECT_TRUE(uuid.match(first).hasMatch()) << first.toStdString();
  // The two calls differ because nothing could be stored between them, and this also shows that
  // the identifier is not kept in memory.
  EXPECT_NE(Helper::GetHostUUID(), first);
  // Clears the way for later tests, which need to create a file of this name.
  ASSERT_TRUE(QDir(file).removeRecursively());
}

TEST(HelperContextTest, SystemContextAndAnnotations) {
  // One entry is to be replaced and one left alone: GetSystemContext adds to the map it is given
  // and does not empty it first.
  std::map<std::string, std::string> context{{"uuid", "old"}, {"event", "kept"}};
  Helper::GetSystemContext(context);
  EXPECT_EQ(context["event"], "kept");
  EXPECT_EQ(context["uuid"], Helper::GetHostUUID().toStdString());
  // Uses count because operator[] would add the key it asks about.
  EXPECT_EQ(context.count("driver"), 0u);
  EXPECT_EQ(context["app_version"], context["production"]);
  for (const char* key : {"cpu", "gpu", "ram", "app_locale", "sys_locale", "os", "os_version", "build_number"})
    EXPECT_EQ(context.count(key), 1u) << key;

  const auto a = Helper::GetAnnotations();
  EXPECT_EQ(a.at("crv_process_name"), "main_process");
  EXPECT_EQ(a.at("crv_app_version_internal"), "0");
  EXPECT_EQ(a.at("crv_uuid"), a.at("user_unique_id"));
  EXPECT_TRUE(a.at("app_domain").rfind("https://", 0) == 0);
  EXPECT_EQ(a.at("oss_request_upload_url"), Helper::GetOssBucketConfigUrl());
  // Region and developer mode are not fixed in this test, so any of the four identifiers is
  // accepted. Which one belongs to which case is checked further down.
  const std::set<std::string> ids{"10000007", "10000008", "10000029", "10000030"};
  EXPECT_EQ(ids.count(a.at("app_id")), 1u);
}

TEST(HelperContextTest, ServiceAddressesHaveTheirPaths) {
  const std::string crash = Helper::GetCrashpadServerUrl();
  // Searches for the path alone, as the host comes from the environment, which is not set up here.
  EXPECT_NE(crash.find(Helper::IsChinaRegion() ? "/api/6/minidump/?sentry_key=" : "/api/3/minidump/?sentry_key="),
            std::string::npos);
  EXPECT_TRUE(QString::fromStdString(Helper::GetOssBucketConfigUrl()).endsWith("/app/service/common/info"));
  EXPECT_TRUE(QString::fromStdString(Helper::GetOssUploadCallbackUrl()).endsWith("/app/service/common/callback"));
  // The address is empty exactly when the region is China.
  EXPECT_EQ(Helper::GetUrlBySystemRegion().isEmpty(), Helper::IsChinaRegion());
}

TEST(HelperContextTest, MonitorSizesAreAppended) {
  std::vector<std::string> sizes{"keep"};
  Helper::GetMonitorSize(sizes);
  // Must stop the test when it fails, since the second element is read below. It also means that
  // the test needs at least one screen.
  ASSERT_GE(sizes.size(), 2u);
  EXPECT_EQ(sizes[0], "keep");
  static const QRegularExpression format("^[0-9]+x[0-9]+$");
  EXPECT_TRUE(format.match(QString::fromStdString(sizes[1])).hasMatch()) << sizes[1];
}

// The two maps of a machine with two graphics cards, an i7 and 16 GiB,
// key by key as the tables list them.
TEST(HelperContextTest, SystemContextAndAnnotationsOfAScriptedMachine) {
  // Fixes the system locale before the maps are built, so that sys_locale is known to be German
  // and the region is not China.
  const HelperTestSystemLocale locale(QLocale::German, QLocale::Germany);
  // Replaces the machine for the whole process, not just for this test, so the nullptr call at the
  // end has to stay.
  platform::appkit::SetCurrentSystem(
      HelperTestMachine("Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz", "16777216", {"A", "B"}));
  const std::string uuid = Helper::GetHostUUID().toStdString();
  const std::string language = Rureva::AppSettings::Singleton()->curLanguage().toStdString();
  std::map<std::string, std::string> context{{"uuid", "old"}, {"event", "kept"}};
  {
    const crv::testing::LogCapture log;
    Helper::GetSystemContext(context);
    EXPECT_TRUE(log.Contains("account_id: " + uuid)) << log.Text();
  }
  // Whole maps are compared, so an extra or a missing key fails as well as a wrong value. The
  // memory text follows from 16777216 kB: divided by 1024 that is 16384 MiB, divided by 1000 it is
  // 16.384, and the fixed 0.005 on top gives 16.389000.
  const std::map<std::string, std::string> wantContext{
      {"event", "kept"},
      {"app_version", version_str},
      {"crv_app_version", version_str},
      {"build_number", build_num},
      {"production", version_str},
      {"uuid", uuid},
      {"cpu", "Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz"},
      {"gpu", "A, B"},
      {"ram", "16.389000"},
      {"app_locale", language},
      {"sys_locale", "German"},
      {"os_version", "Debian GNU/Linux 12 (bookworm)"},
      {"os", "Linux"},
      {"crv_os_version", "Debian GNU/Linux 12 (bookworm)"},
  };
  EXPECT_EQ(context, wantContext);

  std::map<std::string, std::string> a;
  {
    const crv::testing::LogCapture log;
    a = Helper::GetAnnotations();
    EXPECT_TRUE(log.Contains("account_id: " + uuid)) << log.Text();
    EXPECT_TRUE(log.Contains(std::string("commit_id: ") + commit_id)) << log.Text();
  }
  // app_id and app_domain are copied from the result, because they depend on settings and
  // environment not fixed here; a map without them would still fail, as the expected one has the
  // keys. The graphics text keeps its last separator here, "A, B, ", while the context map has "A,
  // B".
  const std::map<std::string, std::string> wantAnnotations{
      {"crv_app_version", version_str},
      {"crv_build_number", build_num},
      {"crv_production", version_str},
      {"crv_app_version_short", version_num},
      {"crv_app_version_internal", "0"},
      {"crv_app_channel", app_channel},
      {"crv_app_traffic", app_traffic},
      {"app_id", a.count("app_id") ? a.at("app_id") : ""},
      {"app_domain", a.count("app_domain") ? a.at("app_domain") : ""},
      {"crv_uuid", uuid},
      {"user_unique_id", uuid},
      {"crv_cpu", "Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz"},
      {"crv_process_name", "main_process"},
      {"crv_app_locale", language},
      {"crv_sys_locale", "German"},
      {"crv_os_version", "Debian GNU/Linux 12 (bookworm)"},
      {"crv_os", "Linux"},
      {"crv_gpu", "A, B, "},
      {"enable_crash_event_origin", "1"},
      {"crv_enable_sentry", "true"},
      {"crv_enable_oss", "true"},
      {"upload_oss_retry_times", "5"},
      {"oss_request_upload_url", Helper::GetOssBucketConfigUrl()},
  };
  EXPECT_EQ(a, wantAnnotations);
  // The scripted processor is still installed, so this shows the check without arguments reading
  // its name from there.
  EXPECT_TRUE(Helper::Support4kBeauty());
  platform::appkit::SetCurrentSystem(nullptr);
}

// The memory figure is worked in floating point from mebibytes, and the
// graphics list loses only its last separator.
TEST(HelperContextTest, MemoryAndGraphicsTextsAtTheirEnds) {
  // The figures are the kB divided by 1024, then by 1000, plus 0.005. So 1024000 kB are 1000 MiB
  // and give 1.005000, and 8388608 kB are 8192 MiB and give 8.197000. With no memory file the
  // 0.005 remains alone. With no card both graphics texts are empty, so there is no last separator
  // to cut.
  const struct {
    const char* memKb;
    std::vector<std::string> cards;
    const char* ram;
    const char* gpu;
    const char* crvGpu;
  } cases[] = {
      {"1024000", {"one"}, "1.005000", "one", "one, "},
      {"8388608", {}, "8.197000", "", ""},
      {"", {"x", "y", "z"}, "0.005000", "x, y, z", "x, y, z, "},
  };
  for (const auto& c : cases) {
    // Each row replaces the machine of the one before, which also shows that nothing of the
    // earlier machine is remembered.
    platform::appkit::SetCurrentSystem(HelperTestMachine("Apple M1", c.memKb, c.cards));
    std::map<std::string, std::string> context;
    Helper::GetSystemContext(context);
    EXPECT_EQ(context["ram"], c.ram) << c.memKb;
    EXPECT_EQ(context["gpu"], c.gpu) << c.memKb;
    EXPECT_EQ(Helper::GetAnnotations().at("crv_gpu"), c.crvGpu) << c.memKb;
    EXPECT_FALSE(Helper::Support4kBeauty());
  }
  platform::appkit::SetCurrentSystem(nullptr);
}

// Every address and identifier that differs by region follows the system
// locale's country: China only, never Hong Kong, Macao or Taiwan, whatever
// the language; the common service also follows the test-server setting.
TEST(HelperContextTest, RegionAndServerKindChooseTheAddresses) {
  const HelperTestHosts hosts;
  const struct {
    QLocale::Language language;
    QLocale::Territory territory;
    bool china;
  } places[] = {
      {QLocale::Chinese, QLocale::China, true},        {QLocale::English, QLocale::China, true},
      {QLocale::Chinese, QLocale::HongKong, false},    {QLocale::Chinese, QLocale::Taiwan, false},
      {QLocale::Chinese, QLocale::Macao, false},       {QLocale::English, QLocale::UnitedStates, false},
  };
  for (const auto& p : places) {
    // Lives for one pass of the loop, so each place starts with its own locale. The region has to
    // be worked out again each time; a value kept from the first row, China, would fail at Hong
    // Kong.
    const HelperTestSystemLocale locale(p.language, p.territory);
    SCOPED_TRACE(QLocale::territoryToString(p.territory).toStdString());
    EXPECT_EQ(Helper::IsChinaRegion(), p.china);
    EXPECT_EQ(Helper::GetCrashpadServerUrl(),
              p.china ? "https://crash.cn.test/api/6/minidump/?sentry_key=0123456789abcdef0123456789abcdef"
                      : "https://crash.row.test/api/3/minidump/?sentry_key=fedcba9876543210fedcba9876543210");
    EXPECT_EQ(Helper::GetUrlBySystemRegion(), p.china ? QString() : QString("https://chat.test/invite/abc"));
    for (const bool test : {false, true}) {
      for (const bool develop : {false, true}) {
        SCOPED_TRACE(std::string(test ? "test server" : "production") + (develop ? ", developer mode" : ""));
        // Both lines are put back at the end of each pass, so the four combinations do not build
        // on one another.
        const HelperTestSetting server("develop/use_test_server", test);
        const HelperTestSetting mode("enable_develop", develop);
        // Confirms that the running settings object follows the file. Without this, a stale value
        // would have the loops check one combination over and over under different names.
        ASSERT_EQ(Rureva::AppSettings::Singleton()->useTestServer(), test);
        ASSERT_EQ(Rureva::AppSettings::Singleton()->enableDevelop(), develop);
        // The host follows the region and the test-server setting; developer mode does not touch
        // it. For app_id below it is the other way round: in China with the test server on and
        // developer mode off, the host is common.cn-test.test and app_id is 10000008.
        const std::string host = p.china ? (test ? "common.cn-test.test" : "common.cn.test")
                                         : (test ? "common.row-test.test" : "common.row.test");
        EXPECT_EQ(Helper::GetOssBucketConfigUrl(), "https://" + host + "/app/service/common/info");
        EXPECT_EQ(Helper::GetOssUploadCallbackUrl(), "https://" + host + "/app/service/common/callback");
        const auto a = Helper::GetAnnotations();
        EXPECT_EQ(a.at("app_id"), p.china ? (develop ? "10000007" : "10000008") : (develop ? "10000030" : "10000029"));
        EXPECT_EQ(a.at("app_domain"), p.china ? "https://collect.cn.test" : "https://collect.row.test");
        EXPECT_EQ(a.at("oss_request_upload_url"), "https://" + host + "/app/service/common/info");
      }
    }
  }
}

// Two screens, the first at twice the density: sizes in device-independent
// pixels, primary first, after the entry already there. The screens are
// those of Qt's offscreen platform set up from a file, in a child run of
// this program.
TEST(HelperContextTest, MonitorSizesOfTwoScreensInDeviceIndependentPixels) {
  // The same test runs in two roles. In the child the variable is set, so it prints the sizes and
  // returns before the part that starts a process; without this branch each child would start
  // another.
  if (qEnvironmentVariableIsSet("HELPER_TEST_MONITOR_CHILD")) {
    std::vector<std::string> sizes{"keep"};
    Helper::GetMonitorSize(sizes);
    std::string joined;
    for (const std::string& s : sizes) joined += s + ";";
    std::printf("sizes=%s\n", joined.c_str());
    return;
  }
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString config = dir.path() + "/screens.json";
  // The first screen has 192 dots per inch on a base of 96, a factor of 2, so 2880x1800 becomes
  // 1440x900. The second has a factor of 1 and keeps its size. Its x of 1440 places it directly
  // beside the first in scaled units.
  HelperTestWriteFile(config, R"({"screens": [
      {"name": "built-in", "x": 0, "y": 0, "width": 2880, "height": 1800, "logicalDpi": 192, "logicalBaseDpi": 96, "dpr": 1},
      {"name": "external", "x": 1440, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The platform and its screens are fixed when a Qt application starts, so they can be set only
  // in the environment of a new process.
  env.insert("HELPER_TEST_MONITOR_CHILD", "1");
  env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
  child.setProcessEnvironment(env);
  // The filter must name this very test; after a rename the child would run nothing and print no
  // sizes.
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_filter=HelperContextTest.MonitorSizesOfTwoScreensInDeviceIndependentPixels"});
  // Ends the wait after 60 seconds, so a child that hangs fails the test.
  ASSERT_TRUE(child.waitForFinished(60000));
  const QString out = QString::fromUtf8(child.readAllStandardOutput());
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
  // Looks for the line inside the output, because the test framework prints its own text there
  // too. The end marks matter: sizes= right before keep shows that nothing was put in front, and
  // the last semicolon that the second number is not longer.
  EXPECT_TRUE(out.contains("sizes=keep;1440x900;1920x1080;")) << out.toStdString();
}

// ---------------------------------------------------------------- features and geometry

TEST(HelperFeatureTest, Support4kBeautyByCpu) {
  // The maker and the model both count. An Intel i3 fails by its model, and the AMD name fails
  // although it contains "i7-". Upper-case spelling of both parts is accepted.
  const struct {
    const char* cpu;
    bool expected;
  } cases[] = {{"Intel(R) Core(TM) i7-9750H", true}, {"Intel(R) Xeon(R) W-2140B", true},
               {"Intel(R) Core(TM) i3-8100B", false}, {"Apple M1", false},
               {"Unknown", false},                   {"INTEL CORE I9-9900K", true},
               {"AMD Ryzen 7 5800X (i7- like)", false}};
  for (const auto& c : cases) EXPECT_EQ(Helper::Support4kBeautyForCpu(c.cpu), c.expected) << c.cpu;
}

TEST(HelperFeatureTest, MapRangeIsLinearWithoutClamping) {
  // -450 lies 350 above -800 in a range of 700, which is one half, and half of 10 to 80 is 45. The
  // second line goes back the same way. In the third, 90 is 80/70 of the way, so the result 0
  // passes the end at -100 instead of stopping there.
  EXPECT_DOUBLE_EQ(Helper::MapRange(-450, -800, -100, 10, 80), 45);
  EXPECT_DOUBLE_EQ(Helper::MapRange(45, 10, 80, -800, -100), -450);
  EXPECT_DOUBLE_EQ(Helper::MapRange(90, 10, 80, -800, -100), 0);
}

TEST(HelperFeatureTest, FovPointToPos) {
  // yaw and pitch are the current centre, and x and y a point in the picture from 0 to 1, where
  // 0.5, 0.5 returns the centre unchanged. The result is 0 when the position was worked out, -1
  // when the centre lies beyond 1800 on either side, and -2 when the point lies outside the
  // picture. On a refusal the outputs keep what they held.
  const struct {
    short yaw, pitch;
    float x, y;
    uint8_t rotate;
    short result, tx, ty;
  } cases[] = {
      {0, 0, 0.5f, 0.5f, 0, 0, 0, 0},
      {0, 0, 0.6f, 0.5f, 0, 0, 67, 0},
      {100, -50, 0.2f, 0.8f, 0, 0, -117, -155},
      {100, -50, 0.2f, 0.8f, 2, 0, 302, 67},
      {0, 0, 0.0f, 1.0f, 0, 0, -362, -175},
      {1801, 0, 0.5f, 0.5f, 0, -1, 7, 7},
      {0, -1801, 0.5f, 0.5f, 0, -1, 7, 7},
      {0, 0, 1.01f, 0.5f, 0, -2, 7, 7},
      {0, 0, 0.5f, -0.01f, 0, -2, 7, 7},
      // The centre's limits are inclusive on both sides, for both axes.
      {-1800, 1800, 0.5f, 0.5f, 0, 0, -1800, 1800},
      {-1801, 0, 0.5f, 0.5f, 0, -1, 7, 7},
      {0, 1801, 0.5f, 0.5f, 0, -1, 7, 7},
  };
  for (const auto& c : cases) {
    // Starts from 7, a value that no accepted row gives, so a refused call that writes its outputs
    // is noticed.
    short tx = 7, ty = 7;
    EXPECT_EQ(Helper::FovPointToPos(c.yaw, c.pitch, c.x, c.y, c.rotate, &tx, &ty, false), c.result);
    EXPECT_EQ(tx, c.tx) << c.x << "," << c.y << " rot " << int(c.rotate);
    EXPECT_EQ(ty, c.ty) << c.x << "," << c.y << " rot " << int(c.rotate);
  }
  // Rotations 1 and 3 swap the axes and stretch the vertical scale.
  short tx = 0, ty = 0;
  // The point is 0.1 to the right, but with rotation 1 this moves ty and leaves tx at 0. The
  // amount is 10 * 0.1 / (0.0255 * 1.777), about 22.07, and the cast to short cuts it to 22.
  ASSERT_EQ(Helper::FovPointToPos(0, 0, 0.6f, 0.5f, 1, &tx, &ty, true), 0);
  EXPECT_EQ(tx, 0);
  EXPECT_EQ(ty, static_cast<short>(10.0f * 0.1f / static_cast<float>(0.0255f * 1.777)));
}

TEST(HelperFeatureTest, FovPointToPosEveryRotationAndScaleBand) {
  // Expected positions from a single-precision model of the conversion
  // written with numpy (fov_oracle.py): the points fall in every horizontal
  // and vertical scale band, the two inclusive band edges are hit exactly
  // (u = -0.22 at x = 0.28, v = 0.18 at y = 0.68), and rotation 7 takes
  // rotation 3's offsets without its stretched vertical scale or its sign.
  const struct {
    // The offset is cut towards zero, not rounded. For y = 0.68 and rotation 0 the point is 0.18
    // below the middle: 10 * 0.18 / 0.0255 is 70.59, so ty is -70. Rotation 2 turns both signs
    // round: for the point 0.1, 0.3 the distances from the centre are -289 and 78 with rotation 0,
    // and 270 and -70 with rotation 2. They differ in size because the point falls in other scale
    // bands once turned.
    short yaw, pitch;
    float x, y;
    uint8_t rotate;
    short tx, ty;
  } cases[] = {
      {120, -40, 0.1f, 0.3f, 0, -169, 38},   {120, -40, 0.25f, 0.42f, 0, -75, -11},
      {120, -40, 0.4f, 0.55f, 0, 40, -59},   {120, -40, 0.6f, 0.62f, 0, 187, -87},
      {120, -40, 0.38f, 0.9f, 0, 24, -180},  {120, -40, 0.72f, 0.45f, 0, 268, -22},
      {120, -40, 0.1f, 0.3f, 1, -39, -128},  {120, -40, 0.25f, 0.42f, 1, 55, -95},
      {120, -40, 0.4f, 0.55f, 1, 153, -59},  {120, -40, 0.6f, 0.62f, 1, 201, -17},
      {120, -40, 0.38f, 0.9f, 1, 390, -66},  {120, -40, 0.72f, 0.45f, 1, 79, 3},
      {120, -40, 0.1f, 0.3f, 2, 390, -110},  {120, -40, 0.25f, 0.42f, 2, 288, -71},
      {120, -40, 0.4f, 0.55f, 2, 187, -22},  {120, -40, 0.6f, 0.62f, 2, 39, 7},
      {120, -40, 0.38f, 0.9f, 2, 201, 116},  {120, -40, 0.72f, 0.45f, 2, -51, -59},
      {120, -40, 0.1f, 0.3f, 3, 255, 38},    {120, -40, 0.25f, 0.42f, 3, 174, 9},
      {120, -40, 0.4f, 0.55f, 3, 79, -17},   {120, -40, 0.6f, 0.62f, 3, 24, -59},
      {120, -40, 0.38f, 0.9f, 3, -169, -13}, {120, -40, 0.72f, 0.45f, 3, 153, -88},
      {120, -40, 0.1f, 0.3f, 7, 255, 100},   {120, -40, 0.25f, 0.42f, 7, 174, 47},
      {120, -40, 0.4f, 0.55f, 7, 79, 0},     {120, -40, 0.6f, 0.62f, 7, 24, -75},
      {120, -40, 0.38f, 0.9f, 7, -169, 7},   {120, -40, 0.72f, 0.45f, 7, 153, -126},
      {100, -50, 0.2f, 0.8f, 3, -117, 9},    {100, -50, 0.2f, 0.8f, 1, 302, -116},
      {0, 0, 0.28f, 0.5f, 0, -171, 0},       {0, 0, 0.5f, 0.68f, 0, 0, -70},
      {0, 0, 0.5f, 0.38f, 0, 0, 47},         {1800, -1800, 1.0f, 0.0f, 0, 2137, -1603},
      // The stretched vertical scale is worked in double precision: a
      // single-precision product would give 21 here.
      {0, 0, 0.59515834f, 0.5f, 1, 0, 20},
  };
  for (const auto& c : cases) {
    short tx = 7, ty = 7;
    // Stops at the first refused row, since no position would have been written to compare.
    ASSERT_EQ(Helper::FovPointToPos(c.yaw, c.pitch, c.x, c.y, c.rotate, &tx, &ty, false), 0);
    EXPECT_EQ(tx, c.tx) << c.x << "," << c.y << " rot " << int(c.rotate);
    EXPECT_EQ(ty, c.ty) << c.x << "," << c.y << " rot " << int(c.rotate);
  }
}

TEST(HelperFeatureTest, Vertical4k30AudioToastEveryRow) {
  // The same mode number names different things depending on qtr3: there are three modes with it
  // and two without. So mode 2 has a text in one case and is empty in the other, and numbers
  // outside the range give an empty text instead of a default message.
  const struct {
    bool entering, qtr3;
    int mode;
    const char* text;
  } cases[] = {
      {true, true, 0, "4k30_not_support_far_standard_mode, switch_music_mode"},
      {true, true, 1, "4k30_not_support_audio_wide_mode, switch_music_mode"},
      {true, true, 2, "4k30_not_support_audio_focus_mode, switch_music_mode"},
      {true, false, 0, "4k30_not_support_far_near_mode, switch_liveborad_mode"},
      {true, false, 1, "4k30_not_support_audio_near_mode, switch_liveborad_mode"},
      {false, true, 0, "res_change_detected, switch_standard_mode"},
      {false, true, 1, "res_change_detected, switch_wide_mode"},
      {false, true, 2, "res_change_detected, switch_focus_mode"},
      {false, false, 0, "res_change_detected, switch_near_mode"},
      {false, false, 1, "res_change_detected, switch_far_mode"},
      {true, true, 3, ""},  {true, true, -1, ""},  {true, false, 2, ""},  {true, false, -1, ""},
      {false, true, 3, ""}, {false, true, -1, ""}, {false, false, 2, ""}, {false, false, 3, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Helper::Vertical4k30AudioToast(c.entering, c.qtr3, c.mode), c.text)
        << c.entering << " " << c.qtr3 << " " << c.mode;
}

// Single calls for one mode of each combination, and for a number just outside the range of three
// of them.
TEST(HelperFeatureTest, Vertical4k30AudioToast) {
  EXPECT_EQ(Helper::Vertical4k30AudioToast(true, true, 1), "4k30_not_support_audio_wide_mode, switch_music_mode");
  EXPECT_EQ(Helper::Vertical4k30AudioToast(true, false, 0), "4k30_not_support_far_near_mode, switch_liveborad_mode");
  EXPECT_EQ(Helper::Vertical4k30AudioToast(false, false, 1), "res_change_detected, switch_far_mode");
  EXPECT_EQ(Helper::Vertical4k30AudioToast(false, true, 2), "res_change_detected, switch_focus_mode");
  EXPECT_TRUE(Helper::Vertical4k30AudioToast(true, false, 2).isEmpty());
  EXPECT_TRUE(Helper::Vertical4k30AudioToast(false, true, 3).isEmpty());
  EXPECT_TRUE(Helper::Vertical4k30AudioToast(false, false, -1).isEmpty());
}

TEST(HelperFeatureTest, RandomStringsAreAlphanumericAndDistinct) {
  // The anchors and the count fix the length at exactly 30, so a string that is too long fails as
  // well.
  static const QRegularExpression alnum("^[a-zA-Z0-9]{30}$");
  QSet<QString> seen;
  // Collects the characters over the whole run. A generator that leaves out the last symbol of its
  // alphabet would pass the pattern and be caught here. With even draws the chance of missing a
  // given symbol is (61/62) to the power of 6000, so the check does not fail by bad luck.
  QSet<QChar> chars;
  for (int i = 0; i < 200; ++i) {
    const QString s = Helper::GenerateRandomString();
    EXPECT_TRUE(alnum.match(s).hasMatch()) << s.toStdString();
    seen.insert(s);
    for (QChar c : s) chars.insert(c);
  }
  // With 62 to the power of 30 possible strings a repeat by chance is out of the question; one
  // would mean that the generator starts again from the same state.
  EXPECT_EQ(seen.size(), 200);
  // 6000 draws over 62 symbols reach all of them.
  EXPECT_EQ(chars.size(), 62);
}

TEST(HelperFeatureTest, SplitStdString) {
  using V = std::vector<std::string>;
  // Empty pieces are kept at the start and between two separators, but a separator at the end adds
  // none: "a b " gives two pieces, " a" gives an empty one and then a. Empty text gives no pieces,
  // not one empty piece, so a caller must check before taking the first.
  EXPECT_EQ(Helper::splitStdString("Apple M1 Pro", ' '), (V{"Apple", "M1", "Pro"}));
  EXPECT_EQ(Helper::splitStdString("a  b", ' '), (V{"a", "", "b"}));
  EXPECT_EQ(Helper::splitStdString("a b ", ' '), (V{"a", "b"}));
  EXPECT_EQ(Helper::splitStdString(" a", ' '), (V{"", "a"}));
  EXPECT_TRUE(Helper::splitStdString("", ' ').empty());
}

// The language of a locale, and the system locale as the platform reports
// it, read again at each call.
TEST(HelperLanguageTest, SystemLanguageFollowsTheSystemLocale) {
  // For Chinese the territory decides, and China alone gives the simplified form, so Singapore
  // gets the traditional one. For the other languages it has no influence: Spain and Mexico both
  // give es. Languages not offered become English, and that includes Arabic, although a
  // translation file name exists for ar.
  const struct {
    QLocale::Language language;
    QLocale::Territory territory;
    const char* expected;
  } cases[] = {{QLocale::Chinese, QLocale::Taiwan, "Chinese-Traditional"},
               {QLocale::Chinese, QLocale::China, "Chinese-Simplified"},
               {QLocale::Chinese, QLocale::Singapore, "Chinese-Traditional"},
               {QLocale::Chinese, QLocale::HongKong, "Chinese-Traditional"},
               {QLocale::Dutch, QLocale::Netherlands, "English"},
               {QLocale::Spanish, QLocale::Spain, "es"},
               {QLocale::Spanish, QLocale::Mexico, "es"},
               {QLocale::French, QLocale::Canada, "fr"},
               {QLocale::German, QLocale::Austria, "de"},
               {QLocale::Italian, QLocale::Italy, "it"},
               {QLocale::Japanese, QLocale::Japan, "ja"},
               {QLocale::Korean, QLocale::SouthKorea, "ko"},
               {QLocale::Portuguese, QLocale::Portugal, "pt"},
               {QLocale::Portuguese, QLocale::Brazil, "pt"},
               {QLocale::Russian, QLocale::Russia, "ru"},
               {QLocale::English, QLocale::China, "English"},
               {QLocale::English, QLocale::UnitedStates, "English"},
               {QLocale::Arabic, QLocale::Egypt, "English"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Helper::LanguageForLocale(c.language, c.territory), c.expected) << c.expected;
    // Installed anew for each row after the direct call, so the second check goes through the
    // platform query. A language remembered from the row before would show as soon as the expected
    // value changes.
    const HelperTestSystemLocale locale(c.language, c.territory);
    EXPECT_EQ(Helper::GetSystemLanguage(), c.expected) << c.expected;
  }
}

}  // namespace
