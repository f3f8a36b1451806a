#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>

namespace {

// The documents of the built application: Resources/license beside the
// folder of its executable, where the settings page's links look.
QString LicenseFile(const char* name) {
  QDir dir = QFileInfo(QString::fromUtf8(APPSHELL_APP)).absoluteDir();
  dir.cdUp();
  return dir.absoluteFilePath(QString("Resources/license/") + name);
}

QString ReadText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The notice's entry (up to the next separator) that names `library`.
QString EntryOf(const QString& notice, const QString& library) {
  for (const QString& entry : notice.split(QString(78, '='))) {
    if (entry.contains(library)) return entry;
  }
  return QString();
}

TEST(LicenseNoticeTest, OpenSourceNoticeNamesEveryLibraryTheApplicationLoads) {
  const QString notice = ReadText(LicenseFile("open_source_notice.txt"));
  ASSERT_FALSE(notice.isEmpty()) << LicenseFile("open_source_notice.txt").toStdString();

  // The dynamic loader's own list of what the executable needs.
  QProcess ldd;
  ldd.start("ldd", {QString::fromUtf8(APPSHELL_APP)});
  ASSERT_TRUE(ldd.waitForFinished(30000));
  const QString loaded = QString::fromUtf8(ldd.readAllStandardOutput());
  QStringList libraries;
  const QRegularExpression resolved(R"(^\s*(\S+)\s+=>\s+/)");
  for (const QString& line : loaded.split('\n')) {
    const auto m = resolved.match(line);
    if (m.hasMatch()) libraries << m.captured(1);
  }
  ASSERT_GT(libraries.size(), 10) << loaded.toStdString();
  for (const QString& library : libraries) {
    const QString entry = EntryOf(notice, library);
    ASSERT_FALSE(entry.isEmpty()) << library.toStdString() << " is not in the notice";
    EXPECT_TRUE(QRegularExpression(R"(Licences:\s+\S)").match(entry).hasMatch()) << entry.toStdString();
  }

  // The big three, with the licences their projects publish them under.
  struct Case {
    const char* library;
    const char* licence;
  };
  for (const Case& c : {Case{"libQt6Core.so", "LGPL-3"}, Case{"libopencv_core.so", "Apache-2.0"},
                        Case{"libavcodec.so", "LGPL-2.1"}}) {
    const QString entry = EntryOf(notice, c.library);
    if (entry.isEmpty() && !loaded.contains(c.library)) continue;
    EXPECT_TRUE(entry.contains(c.licence)) << c.library << ":\n" << entry.left(2000).toStdString();
  }
  // The common licence texts the entries name follow the list.
  EXPECT_TRUE(notice.contains("Licence text: LGPL-3"));
  EXPECT_TRUE(notice.contains("GNU LESSER GENERAL PUBLIC LICENSE"));
}

TEST(LicenseNoticeTest, LegalNoticeIsTheProductsOwnForThisVersion) {
  const QString legal = ReadText(LicenseFile("LegalNotice.txt"));
  ASSERT_FALSE(legal.isEmpty()) << LicenseFile("LegalNotice.txt").toStdString();
  EXPECT_TRUE(legal.startsWith("Corvana Veyra Controller " VEYRA_APP_VERSION "\n")) << legal.left(200).toStdString();
  EXPECT_FALSE(legal.contains('@')) << "a placeholder was left in";
  EXPECT_TRUE(legal.contains("open_source_notice.txt"));
}

}  // namespace
