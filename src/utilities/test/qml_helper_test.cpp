#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>

#include "utilities/helper/qml_helper.h"
#include "utilities/shell_hooks.h"

namespace {

using Rureva::QmlHelper;
using Rureva::ShellHooks;

class QmlHelperTest : public ::testing::Test {
 protected:
  void TearDown() override { ShellHooks::ResetAll(); }
  void Set(int recorder, int meeting, int uploads) {
    ShellHooks::SetRecorderState([recorder] { return recorder; });
    if (meeting >= 0) {
      ShellHooks::SetMeetingState([meeting] { return meeting; });
      ShellHooks::SetMeetingUploadCount([uploads] { return uploads; });
    } else {
      ShellHooks::SetMeetingState(nullptr);
      ShellHooks::SetMeetingUploadCount(nullptr);
    }
  }
  QmlHelper helper_;
};

TEST_F(QmlHelperTest, ExitConfirmationRules) {
  const struct {
    int recorder, meeting, uploads;
    bool needs;
    int type;
  } cases[] = {
      {2, 2, 0, true, 0},    // local recording and a paused meeting
      {0, 0, 1, true, 3},    // a meeting still uploading
      {0, 0, 0, false, 0},   // nothing running
      {0, 1, 0, true, 1},    // meeting recording
      {0, 2, 5, true, 2},    // paused wins over uploads
      {0, -1, 0, false, 0},  // no meeting manager
      {4, -1, 0, true, 0},   // recorder stopping
  };
  for (const auto& c : cases) {
    Set(c.recorder, c.meeting, c.uploads);
    EXPECT_EQ(helper_.appExitNeedsRecordingConfirm(), c.needs) << c.recorder << "/" << c.meeting;
    EXPECT_EQ(helper_.appExitRecordingConfirmType(), c.type) << c.recorder << "/" << c.meeting;
  }
  ShellHooks::ResetAll();
  EXPECT_FALSE(helper_.appExitNeedsRecordingConfirm());
}

TEST_F(QmlHelperTest, AiRecordPositionFromTheButton) {
  QQuickWindow window;
  window.resize(1320, 900);
  QQuickItem button(window.contentItem());
  button.setPosition(QPointF(500, 700));
  button.setSize(QSizeF(90.7, 40.2));
  QSignalSpy changed(&helper_, &QmlHelper::aiRecordPositionChanged);
  helper_.setAiRecordPosition(&button, 110, 84);
  EXPECT_EQ(helper_.aiRecordPosition(), QRect(476, 676, 110, 84));
  helper_.setAiRecordPosition(&button, 110, 84);
  EXPECT_EQ(changed.count(), 1);
  helper_.setAiRecordPosition(&button, 0, -1);
  EXPECT_EQ(helper_.aiRecordPosition(), QRect(476, 676, 90, 40));
  EXPECT_EQ(changed.count(), 2);
  helper_.setAiRecordPosition(nullptr, 1, 1);
  QObject notAnItem;
  helper_.setAiRecordPosition(&notAnItem, 1, 1);
  EXPECT_EQ(changed.count(), 2);
}

TEST_F(QmlHelperTest, GreenScreenColourReports) {
  std::vector<std::pair<QString, QVariantList>> reports;
  ShellHooks::SetEventReporter([&](const QString& op, const QVariantList& args) { reports.emplace_back(op, args); });
  helper_.reportGreenScreenColorSelectEvent(QColor(0, 255, 0));
  helper_.reportGreenScreenColorSelectEvent(QColor(0, 0, 255));
  helper_.reportGreenScreenColorSelectEvent(QColor(10, 200, 30));
  helper_.reportGreenScreenColorSelectEvent(QColor(0, 255, 0, 128));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].first, "ReportGreenScreenColorSelectEvent");
  EXPECT_EQ(reports[0].second, (QVariantList{QByteArray("green"), QByteArray("0,255,0"), QByteArray("preset")}));
  EXPECT_EQ(reports[1].second[0].toByteArray(), "blue");
}

TEST_F(QmlHelperTest, RestartEndsTheLoopWith711) {
  QTimer::singleShot(0, &helper_, [this] { helper_.restartApp(); });
  EXPECT_EQ(QCoreApplication::exec(), 711);
}

TEST_F(QmlHelperTest, LanguageTriggerEmitsStoredLanguage) {
  QSignalSpy spy(&helper_, &QmlHelper::languageChanged);
  helper_.languageChangedApp();
  ASSERT_EQ(spy.count(), 1);
  EXPECT_FALSE(spy.at(0).at(0).toString().isEmpty());
}

TEST_F(QmlHelperTest, WindowArgumentsMustBeWindows) {
  QObject other;
  EXPECT_FALSE(helper_.setWindowCaptureProtected(&other, true));
  EXPECT_FALSE(helper_.restoreMinimizedWindow(nullptr));
  EXPECT_FALSE(helper_.isWindowFullScreen(&other));
  QQuickWindow window;
  EXPECT_TRUE(helper_.setWindowCaptureProtected(&window, true));
  helper_.macApplyMainWindowChrome(window.contentItem());
  EXPECT_TRUE(window.flags() & Qt::FramelessWindowHint);
}

// Where a dialog opens: the folder named, made when a setting names it and
// it is missing, else the home folder; never the process's working folder.
TEST_F(QmlHelperTest, DialogFolderIsTheNamedFolderOrHome) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString there = root.path() + "/there";
  ASSERT_TRUE(QDir().mkpath(there));
  QFile file(root.path() + "/a-file");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  const QUrl home = QUrl::fromLocalFile(QDir::homePath());
  struct Case {
    QString folder;
    bool create;
    QUrl want;
    bool made;  // whether the folder exists afterwards
  };
  const std::vector<Case> cases = {
      {there, false, QUrl::fromLocalFile(there), true},
      {QUrl::fromLocalFile(there).toString(), false, QUrl::fromLocalFile(there), true},
      {root.path() + "/missing", false, home, false},
      {root.path() + "/made/by/the/setting", true, QUrl::fromLocalFile(root.path() + "/made/by/the/setting"), true},
      {root.path() + "/a-file", true, home, false},
      {root.path() + "/a-file/below", true, home, false},
      {"relative/folder", true, home, false},
      {"", true, home, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(helper_.dialogFolder(c.folder, c.create), c.want) << c.folder.toStdString();
    if (!c.folder.isEmpty()) {
      const QUrl u(c.folder);
      EXPECT_EQ(QFileInfo(u.isLocalFile() ? u.toLocalFile() : c.folder).isDir(), c.made) << c.folder.toStdString();
    }
  }
  EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + "/relative/folder"));
}

}  // namespace
