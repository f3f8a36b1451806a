#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <functional>

#include "llog/log_capture.h"
#include "test_env.h"
#include "utilities/helper/path_helper.h"
#include "utilities/shell_hooks.h"

namespace {


using Rureva::PathHelper;

class PathHelperTest : public ::testing::Test {
 protected:
  void TearDown() override { Rureva::ShellHooks::ResetAll(); }
  QString Product() const { return PathHelper::GetDocumentsLocation() + "/Corvana/Rozeza-devared"; }
};

TEST_F(PathHelperTest, StandardFoldersAreXdgFoldersUnderHomeAndAreCreated) {
  const QString home = UtilitiesQtEnvironment::Home();
  const QString data = PathHelper::GetAppLocationDataLocation();
  EXPECT_EQ(data, home + "/data/Corvana/Corvana Veyra Controller");
  EXPECT_TRUE(QFileInfo(data).isDir());
  const QString docs = PathHelper::GetDocumentsLocation();
  EXPECT_TRUE(docs.startsWith(home));
  ASSERT_TRUE(QDir(docs).removeRecursively());
  EXPECT_EQ(PathHelper::GetDocumentsLocation(), docs);
  EXPECT_TRUE(QFileInfo(docs).isDir());
}

TEST_F(PathHelperTest, PerCameraFilesLieInTheCameraFolder) {
  const struct {
    QString path;
    QString expected;
  } cases[] = {
      {PathHelper::GetPTZConfigFile("ABC"), Product() + "/ABC/ABC.json"},
      {PathHelper::GetPresetScenseConfigFile("ABC"), Product() + "/ABC/ABC_preset_scene.json"},
      {PathHelper::GetPresetOverlayFile("ABC", 3), Product() + "/ABC/ABC_preset_3_overlay.pb"},
      {PathHelper::GetPresetOverlayFile("ABC", -2), Product() + "/ABC/ABC_preset_-2_overlay.pb"},
      {PathHelper::GetCurveConfigFile("ABC"), Product() + "/ABC/ABC_curve.json"},
      // An empty serial gives the file directly below the product folder.
      {PathHelper::GetPTZConfigFile(""), Product() + "//.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.path, c.expected);
  EXPECT_TRUE(QFileInfo(Product() + "/ABC").isDir());
}

TEST_F(PathHelperTest, SerialNumbersNeverLeaveTheProductFolder) {
  const QString hostile[] = {"../../etc", "..", ".", "a/../../b", "x\\..\\y", QString("n") + QChar(0) + "ul"};
  const QString root = QDir(Product()).absolutePath();
  for (const QString& sn : hostile) {
    for (const QString& file : {PathHelper::GetPTZConfigFile(sn), PathHelper::GetCurveConfigFile(sn),
                                PathHelper::GetPresetOverlayFile(sn, 1), PathHelper::DefaultPath(sn)}) {
      const QString clean = QDir::cleanPath(file);
      EXPECT_TRUE(clean.startsWith(root + "/")) << file.toStdString();
      EXPECT_EQ(QFileInfo(clean).absolutePath().startsWith(root), true) << file.toStdString();
    }
  }
  EXPECT_FALSE(QFileInfo::exists(PathHelper::GetDocumentsLocation() + "/etc"));
}

TEST_F(PathHelperTest, TranslationAndCacheFolders) {
  EXPECT_TRUE(PathHelper::GetCrvTranslationFileDir().endsWith("/translations/"));
  QDir exe(QCoreApplication::applicationDirPath());
  exe.cdUp();
  EXPECT_EQ(PathHelper::GetTranslationFileDir(), exe.absolutePath() + "/translations");
  EXPECT_EQ(PathHelper::GetBokehTestJsonPath(),
            PathHelper::GetAppLocationDataLocation() + "/test/bokeh_test.json");

  // Only the last level is created: without "cache" the folder stays missing.
  QDir(PathHelper::GetAppLocationDataLocation() + "/cache").removeRecursively();
  const QString cache = PathHelper::GetTrackingDataCacheDir();
  EXPECT_FALSE(QFileInfo(cache).isDir());
  ASSERT_TRUE(QDir().mkpath(PathHelper::GetAppLocationDataLocation() + "/cache"));
  EXPECT_TRUE(QFileInfo(PathHelper::GetTrackingDataCacheDir()).isDir());
}

TEST_F(PathHelperTest, VirtualCameraFoldersFollowTheClient) {
  // Before the extension runs, the folder it will read: the user's
  // documents folder, as the desktop names it (asked of the desktop's own
  // tool), not the application's data folder.
  const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  ASSERT_TRUE(QDir().mkpath(config));
  {
    QFile dirs(config + "/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
  }
  QProcess tool;
  tool.start("xdg-user-dir", {"DOCUMENTS"});
  ASSERT_TRUE(tool.waitForFinished(30000));
  const QString documents = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
  EXPECT_EQ(documents, UtilitiesQtEnvironment::Home() + "/Papers");
  EXPECT_EQ(PathHelper::GetVirtualCameraDocumentPath(), documents);
  QFile::remove(config + "/user-dirs.dirs");
  // Before the extension says where it runs, the fonts beside the
  // application are used, never a folder at the file system's root.
  EXPECT_EQ(PathHelper::GetFontPath(), QCoreApplication::applicationDirPath() + "/../Resources/font");
  Rureva::ShellHooks::SetHasVirtualCamera([] { return true; });
  Rureva::ShellHooks::SetVirtualCameraDocumentDir([] { return QString("/shared/docs"); });
  Rureva::ShellHooks::SetVirtualCameraExecDir([] { return QString("/opt/ext/bin/"); });
  EXPECT_EQ(PathHelper::GetVirtualCameraDocumentPath(), "/shared/docs");
  EXPECT_EQ(PathHelper::GetFontPath(), "/opt/ext/bin//../Resources/font");
}

// Each per-camera operation makes its own camera's folder; the folder
// name alone makes nothing.
TEST_F(PathHelperTest, EachPerCameraFileMakesItsCameraFolder) {
  const struct {
    const char* sn;
    std::function<QString(const QString&)> file;
    const char* name;
  } cases[] = {
      {"PTZ1", [](const QString& sn) { return PathHelper::GetPTZConfigFile(sn); }, "PTZ1.json"},
      {"SCN1", [](const QString& sn) { return PathHelper::GetPresetScenseConfigFile(sn); }, "SCN1_preset_scene.json"},
      {"OVL1", [](const QString& sn) { return PathHelper::GetPresetOverlayFile(sn, 0); }, "OVL1_preset_0_overlay.pb"},
      {"CRV1", [](const QString& sn) { return PathHelper::GetCurveConfigFile(sn); }, "CRV1_curve.json"},
  };
  QDir(Product()).removeRecursively();
  for (const auto& c : cases) {
    EXPECT_EQ(PathHelper::DefaultPath(c.sn), Product() + "/" + c.sn);
    EXPECT_FALSE(QFileInfo::exists(Product() + "/" + c.sn)) << c.sn;
    EXPECT_EQ(c.file(c.sn), Product() + "/" + c.sn + "/" + c.name);
    EXPECT_TRUE(QFileInfo(Product() + "/" + c.sn).isDir()) << c.sn;
  }
}

TEST_F(PathHelperTest, CacheAndVirtualCameraFoldersAreLogged) {
  const QString data = PathHelper::GetAppLocationDataLocation();
  QDir(data + "/cache").removeRecursively();
  {
    const crv::testing::LogCapture log;
    const QString cache = PathHelper::GetTrackingDataCacheDir();
    EXPECT_EQ(cache, data + "/cache/tracking_cache");
    EXPECT_TRUE(log.Contains("failed to create dir " + cache.toStdString())) << log.Text();
  }
  ASSERT_TRUE(QDir().mkpath(data + "/cache"));
  {
    const crv::testing::LogCapture log;
    PathHelper::GetTrackingDataCacheDir();
    PathHelper::GetTrackingDataCacheDir();
    EXPECT_FALSE(log.Contains("failed to create dir")) << log.Text();
  }
  Rureva::ShellHooks::SetHasVirtualCamera([] { return true; });
  Rureva::ShellHooks::SetVirtualCameraDocumentDir([] { return QString("/shared/docs"); });
  for (int call = 0; call < 2; ++call) {
    const crv::testing::LogCapture log;
    PathHelper::GetVirtualCameraDocumentPath();
    EXPECT_TRUE(log.Contains("virtual camera document path: /shared/docs")) << log.Text();
  }
  // A virtual camera that is not current: its published folder is not used.
  Rureva::ShellHooks::SetHasVirtualCamera([] { return false; });
  EXPECT_NE(PathHelper::GetVirtualCameraDocumentPath(), "/shared/docs");
}

// Sets or clears a folder's immutable flag: the one way to make a folder
// that even the superuser, who runs these tests, cannot write to.
bool PathTestSetImmutable(const QString& folder, bool on) {
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// A camera folder that exists but cannot be written to is logged for the
// PTZ and preset-scene files only; a missing folder is logged for none.
TEST_F(PathHelperTest, AReadOnlyCameraFolderIsLoggedForTheTwoJsonFiles) {
  const QString folder = Product() + "/RO1";
  {
    const crv::testing::LogCapture log;
    PathHelper::GetPTZConfigFile("RO1");
    EXPECT_FALSE(log.Contains("isWritable: ")) << log.Text();
  }
  ASSERT_TRUE(QFileInfo(folder).isDir());
  if (!PathTestSetImmutable(folder, true)) GTEST_SKIP() << "no immutable folders on this file system";
  struct Clear {
    QString folder;
    ~Clear() { PathTestSetImmutable(folder, false); }
  } clear{folder};
  ASSERT_FALSE(QFileInfo(folder).isWritable());
  const struct {
    std::function<QString()> file;
    bool logged;
  } cases[] = {
      {[] { return PathHelper::GetPTZConfigFile("RO1"); }, true},
      {[] { return PathHelper::GetPresetScenseConfigFile("RO1"); }, true},
      {[] { return PathHelper::GetPresetOverlayFile("RO1", 2); }, false},
      {[] { return PathHelper::GetCurveConfigFile("RO1"); }, false},
  };
  for (const auto& c : cases) {
    const crv::testing::LogCapture log;
    EXPECT_TRUE(c.file().startsWith(folder + "/"));
    EXPECT_EQ(log.ContainsError("isWritable: " + folder.toStdString()), c.logged) << log.Text();
  }
}

// Serial numbers that would name a hidden folder or carry a NUL, which the
// file system would cut the path at, give plain names.
// A name is kept as it is unless it could leave its folder, hide itself or
// cut the path short.
TEST_F(PathHelperTest, FileComponentsReplaceOnlyWhatIsUnsafe) {
  const struct {
    QString name;
    QString safe;
  } cases[] = {
      {"ABC123", "ABC123"},       {"..", "__"},           {".", "_"},
      {"...", "_.."},             {"a..b", "a..b"},       {".hidden", "_hidden"},
      {"../x", "_._x"},           {"a/b\\c", "a_b_c"},   {QString("n") + QChar(0) + "ul", "n_ul"},
      {"", ""},                   {"v1.2.", "v1.2."},
  };
  for (const auto& c : cases) EXPECT_EQ(PathHelper::SafeFileComponent(c.name), c.safe) << c.name.toStdString();
}

TEST_F(PathHelperTest, SerialNumbersGiveVisibleNamesWithoutNul) {
  for (const QString& sn : {QString(".hidden"), QString("n") + QChar(0) + "ul", QString(".")}) {
    const QString file = PathHelper::GetPTZConfigFile(sn);
    EXPECT_FALSE(file.contains(QChar(0))) << file.toStdString();
    const QFileInfo folder(QFileInfo(file).absolutePath());
    EXPECT_EQ(folder.absolutePath(), QDir(Product()).absolutePath()) << file.toStdString();
    EXPECT_FALSE(folder.fileName().startsWith('.')) << file.toStdString();
    EXPECT_FALSE(QFileInfo(file).fileName().startsWith('.')) << file.toStdString();
  }
}

}  // namespace
