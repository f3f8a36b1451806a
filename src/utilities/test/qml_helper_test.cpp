/*
 * Drives a QmlHelper with real Qt windows, items, files and event loops and checks what comes
 * back: return values, signals, window flags, captured log text and the arguments handed to hooks.
 * Most tests share a fixture: they plant callbacks in ShellHooks, call the helper, then compare,
 * and the hooks are reset afterwards because they outlive a single test. The last tests instead
 * run their bodies in child processes, since the first window and the first reading of the
 * settings happen once per process. The moc include at the end is needed because a Q_OBJECT class
 * is defined in this source file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>

#include "llog/log_capture.h"
#include "settings/app_settings.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/path_helper.h"
#include "utilities/helper/qml_helper.h"
#include "utilities/shell_hooks.h"

namespace {

using Rureva::QmlHelper;
using Rureva::ShellHooks;

// gtest builds a new fixture for each test, so helper_ starts with no stored position and no
// earlier signals; only the hooks need clearing by hand.
class QmlHelperTest : public ::testing::Test {
 protected:
  void TearDown() override { ShellHooks::ResetAll(); }
  // A negative `meeting` stands for having no meeting manager: both meeting hooks are cleared and
  // `uploads` is ignored. The lambdas capture by value, so they stay valid after this returns.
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

// The rows fix an order of precedence: a non-zero recorder state gives type 0, then meeting state
// 1 gives 1, state 2 gives 2, and pending uploads give 3. So {2, 2, 0} reports 0, not 2. Type 0 is
// also the answer when nothing runs, so the type means something only together with the yes/no
// result.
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
    // Replaces all three hooks, so no row inherits state from the row before.
    Set(c.recorder, c.meeting, c.uploads);
    EXPECT_EQ(helper_.appExitNeedsRecordingConfirm(), c.needs) << c.recorder << "/" << c.meeting;
    EXPECT_EQ(helper_.appExitRecordingConfirmType(), c.type) << c.recorder << "/" << c.meeting;
  }
  // With no hooks installed at all the application may exit without asking.
  ShellHooks::ResetAll();
  EXPECT_FALSE(helper_.appExitNeedsRecordingConfirm());
}

TEST_F(QmlHelperTest, AiRecordPositionFromTheButton) {
  QQuickWindow window;
  window.resize(1320, 900);
  // The button is a child of the content item, so its position is also its position in the window.
  // Declared after the window, it is destroyed first.
  QQuickItem button(window.contentItem());
  button.setPosition(QPointF(500, 700));
  button.setSize(QSizeF(90.7, 40.2));
  QSignalSpy changed(&helper_, &QmlHelper::aiRecordPositionChanged);
  helper_.setAiRecordPosition(&button, 110, 84);
  // The rectangle starts 24 to the left of and 24 above the button: 500 - 24 = 476 and 700 - 24 =
  // 676. The size is the one asked for.
  EXPECT_EQ(helper_.aiRecordPosition(), QRect(476, 676, 110, 84));
  // Setting an equal rectangle again must not emit the signal a second time.
  helper_.setAiRecordPosition(&button, 110, 84);
  EXPECT_EQ(changed.count(), 1);
  // A width or height of zero or less falls back to the button's own size with the fraction cut
  // off: 90.7 by 40.2 becomes 90 by 40. The corner does not depend on the size, so it stays the
  // same.
  helper_.setAiRecordPosition(&button, 0, -1);
  EXPECT_EQ(helper_.aiRecordPosition(), QRect(476, 676, 90, 40));
  EXPECT_EQ(changed.count(), 2);
  // Null, an item in no window and an object that is not an item are all ignored: the signal count
  // stays at 2.
  helper_.setAiRecordPosition(nullptr, 1, 1);
  QQuickItem withoutWindow;
  withoutWindow.setSize(QSizeF(10, 10));
  helper_.setAiRecordPosition(&withoutWindow, 1, 1);
  QObject notAnItem;
  helper_.setAiRecordPosition(&notAnItem, 1, 1);
  EXPECT_EQ(changed.count(), 2);
}

TEST_F(QmlHelperTest, OneSingletonWithoutParent) {
  QmlHelper* one = QmlHelper::Singleton();
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(QmlHelper::Singleton(), one);
  EXPECT_EQ(one->parent(), nullptr);
  // Holds as long as nothing in this process has set a position on the singleton; the fixture's
  // tests use their own helper_ for that.
  EXPECT_EQ(one->aiRecordPosition(), QRect());
}

TEST_F(QmlHelperTest, GreenScreenColourReports) {
  std::vector<std::pair<QString, QVariantList>> reports;
  // The hook refers to the local `reports`, which is gone by the time TearDown clears the hook, so
  // nothing may report in between.
  ShellHooks::SetEventReporter([&](const QString& op, const QVariantList& args) { reports.emplace_back(op, args); });
  helper_.reportGreenScreenColorSelectEvent(QColor(0, 255, 0));
  helper_.reportGreenScreenColorSelectEvent(QColor(0, 0, 255));
  // Neither this near-green nor the half-transparent green below is reported. Only the exact
  // opaque green and blue count as presets, which leaves two reports out of four calls.
  helper_.reportGreenScreenColorSelectEvent(QColor(10, 200, 30));
  helper_.reportGreenScreenColorSelectEvent(QColor(0, 255, 0, 128));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].first, "ReportGreenScreenColorSelectEvent");
  EXPECT_EQ(reports[0].second, (QVariantList{QByteArray("green"), QByteArray("0,255,0"), QByteArray("preset")}));
  EXPECT_EQ(reports[1].first, "ReportGreenScreenColorSelectEvent");
  EXPECT_EQ(reports[1].second, (QVariantList{QByteArray("blue"), QByteArray("0,0,255"), QByteArray("preset")}));
}

TEST_F(QmlHelperTest, RestartEndsTheLoopWith711) {
  // The call has to wait for the loop, because asking an event loop to exit before exec() runs has
  // no effect. The zero timer fires once exec() is processing events.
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
  // True means the window was accepted, not that it is hidden from capture: this platform has no
  // such exclusion and only logs that.
  EXPECT_TRUE(helper_.setWindowCaptureProtected(&window, true));
  // The chrome method also accepts an item and applies the flag to the window the item is in.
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
  // A plain path and a file URL for the same folder give the same answer. Creation makes every
  // missing level, but cannot succeed where a file is in the way, as with "a-file/below", and is
  // not tried for relative or empty names; those fall back to home.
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
  // A relative name would be made below the working folder: that is the
  // temporary folder here, so a folder made by mistake goes with it.
  const QString working = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(root.path()));
  // The checks in this loop are EXPECTs, which do not leave the test, so a failing row still
  // reaches the line that restores the working folder.
  for (const Case& c : cases) {
    EXPECT_EQ(helper_.dialogFolder(c.folder, c.create), c.want) << c.folder.toStdString();
    if (!c.folder.isEmpty()) {
      const QUrl u(c.folder);
      // A plain path has no scheme and is used as it stands; only the file URL is converted first.
      // The relative name resolves against the temporary folder, which is why this runs before the
      // working folder is restored.
      EXPECT_EQ(QFileInfo(u.isLocalFile() ? u.toLocalFile() : c.folder).isDir(), c.made) << c.folder.toStdString();
    }
  }
  EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + "/relative/folder"));
  QDir::setCurrent(working);
}

// Each report method hands the tracker its own operation with the
// arguments unchanged.
TEST_F(QmlHelperTest, ReportsReachTheTrackerUnchanged) {
  std::vector<std::pair<QString, QVariantList>> reports;
  ShellHooks::SetEventReporter([&](const QString& op, const QVariantList& args) { reports.emplace_back(op, args); });
  const struct {
    std::function<void()> call;
    const char* operation;
    QVariantList args;
  } cases[] = {
      {[this] { helper_.reportGestureGuideVisibleChangeEvent(true); }, "ReportGestureGuideEvent", {true}},
      {[this] { helper_.reportGestureGuideVisibleChangeEvent(false); }, "ReportGestureGuideEvent", {false}},
      {[this] { helper_.reportShowAboutCollectionWinEvent(false); }, "ReportShowAboutCollectionWinEvent", {false}},
      {[this] { helper_.reportWhetherAllowDataCollectionEvent(true, false); },
       "ReportWhetherAllowDataCollectionEvent",
       {true, false}},
      {[this] { helper_.reportWhetherAllowDataCollectionEvent(false, true); },
       "ReportWhetherAllowDataCollectionEvent",
       {false, true}},
      {[this] { helper_.reportGreenScreenToggleClickEvent(true); }, "ReportGreenScreenToggleClickEvent", {true}},
      {[this] { helper_.reportGreenScreenConfirmEvent(false); }, "ReportGreenScreenConfirmEvent", {false}},
      {[this] { helper_.reportGreenScreenSettingClickEvent(); }, "ReportGreenScreenSettingClickEvent", {}},
      {[this] { helper_.reportGreenScreenPipetteClickEvent(); }, "ReportGreenScreenPipetteClickEvent", {}},
  };
  for (const auto& c : cases) {
    // Emptied for each row, so a size of 1 proves that this one call reported exactly once. The
    // size check is an ASSERT because reports[0] is read next.
    reports.clear();
    c.call();
    ASSERT_EQ(reports.size(), 1u) << c.operation;
    EXPECT_EQ(reports[0].first, c.operation);
    EXPECT_EQ(reports[0].second, c.args) << c.operation;
  }
}

TEST_F(QmlHelperTest, RestartOfTheComputerEndsTheLoopNormally) {
  QTimer::singleShot(0, &helper_, [this] { helper_.restartRoot(); });
  // Exit code 0 sets this apart from restartApp(), which ends the loop with 711.
  EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(QmlHelperTest, LanguageTriggerEmitsTheCodeTheSettingsHold) {
  auto* settings = Rureva::AppSettings::Singleton();
  // The settings object is shared by the whole process, so the language is remembered here and put
  // back at the end.
  const QString before = settings->curLanguage();
  QSignalSpy spy(&helper_, &QmlHelper::languageChanged);
  for (const char* code : {"ko", "Chinese-Traditional"}) {
    settings->setCurLanguage(code);
    helper_.languageChangedApp();
    ASSERT_EQ(spy.count(), 1);
    // takeFirst() also empties the spy, so the count is 1 again on the next pass.
    EXPECT_EQ(spy.takeFirst().at(0).toString(), code);
  }
  settings->setCurLanguage(before);
}

TEST_F(QmlHelperTest, ClipboardLogFoldersAndCommunityAddress) {
  helper_.copyToClipboard(QString::fromUtf8("https://room.example/ä?x=1"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard), QString::fromUtf8("https://room.example/ä?x=1"));

  // Called from QML without its argument: at most 30 day folders, newest first.
  const QString logs = Rureva::Helper::LogDirectory();
  QStringList made;
  // One folder more than the default limit of 30, so the oldest, 2026_01_01, has to drop out. The
  // zero padding makes name order the same as date order.
  for (int day = 1; day <= 31; ++day) {
    const QString name = QString("2026_01_%1").arg(day, 2, 10, QLatin1Char('0'));
    ASSERT_TRUE(QDir().mkpath(logs + "/" + name));
    made << name;
  }
  QStringList got;
  // Goes through the meta-object as QML does; a direct C++ call would have the compiler fill in
  // the default argument and not show that the shorter form can be invoked.
  ASSERT_TRUE(QMetaObject::invokeMethod(&helper_, "getLogDateDirectories", Q_RETURN_ARG(QStringList, got)));
  ASSERT_EQ(got.size(), 30);
  EXPECT_EQ(got.first(), "2026_01_31");
  EXPECT_EQ(got.last(), "2026_01_02");
  EXPECT_EQ(helper_.getLogDateDirectories(2), (QStringList{"2026_01_31", "2026_01_30"}));
  for (const QString& name : made) QDir(logs + "/" + name).removeRecursively();

  EXPECT_EQ(helper_.getUrlBySystemRegion(), Rureva::Helper::GetUrlBySystemRegion());
}

// A receiver for the file URLs the helper asks the desktop to open.
class QmlHelperTestOpener : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  // Has to be a slot, because the desktop services find it by the name "open" at run time.
  void open(const QUrl& url) { opened << url; }
};

TEST_F(QmlHelperTest, LegalNoticeOpensWhenPresentAndIsLoggedWhenMissing) {
  QmlHelperTestOpener opener;
  // From here until the handler is unset, file URLs go to `opener` and no desktop program is
  // started.
  QDesktopServices::setUrlHandler("file", &opener, "open");
  const QString path = Rureva::Helper::LegalNoticePath();
  const bool existed = QFileInfo::exists(path);
  // Only what this test makes is removed again.
  QStringList madeFolders;
  // Walks up to the first folder that exists and lists the missing ones deepest first. If only /x
  // exists and the file is /x/a/b/f, the list is /x/a/b, /x/a, which is the order in which they
  // can be removed.
  for (QString folder = QFileInfo(path).absolutePath(); !QFileInfo::exists(folder);
       folder = QFileInfo(folder).absolutePath())
    madeFolders << folder;
  // The missing-file half runs only if no notice is installed; a notice already there is neither
  // overwritten nor removed.
  if (!existed) {
    const crv::testing::LogCapture log;
    helper_.openLegalNotice();
    EXPECT_TRUE(log.Contains("Legal notice file not found: " + path.toStdString())) << log.Text();
    EXPECT_TRUE(opener.opened.isEmpty());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("notice\n");
  }
  helper_.openLegalNotice();
  EXPECT_EQ(opener.opened, QList<QUrl>{QUrl::fromLocalFile(path)});
  QDesktopServices::unsetUrlHandler("file");
  // The file goes before its folders, since rmdir removes only empty ones.
  if (!existed) EXPECT_TRUE(QFile::remove(path));
  for (const QString& folder : madeFolders) EXPECT_TRUE(QDir().rmdir(folder)) << folder.toStdString();
}

// What each window method does to a window, to a Quick item in it and to
// nothing at all.
TEST_F(QmlHelperTest, WindowMethodsTakeOnlyTheArgumentsTheyAllow) {
  const auto frameless = [](QWindow& w) { return bool(w.flags() & Qt::FramelessWindowHint); };
  const auto onTop = [](QWindow& w) { return bool(w.flags() & Qt::WindowStaysOnTopHint); };
  const struct {
    const char* name;
    std::function<void(QObject*)> call;
    std::function<bool(QWindow&)> effect;
    bool byItem;  // a Quick item stands for its window
  } cases[] = {
      {"toolbar chrome", [this](QObject* o) { helper_.macApplyToolbarBarChrome(o); }, frameless, true},
      {"pop-up chrome", [this](QObject* o) { helper_.macApplyFixedPopupChrome(o); }, frameless, true},
      {"main chrome", [this](QObject* o) { helper_.macApplyMainWindowChrome(o); }, frameless, true},
      {"borderless", [this](QObject* o) { helper_.setWindowBorderless(o); }, frameless, false},
      {"collection", [this](QObject* o) { helper_.setWindowCollectionBehavior(o); }, onTop, false},
      {"above pop-ups", [this](QObject* o) { helper_.setWindowAbovePopupLevel(o); }, onTop, false},
      {"full-screen auxiliary", [this](QObject* o) { helper_.setWindowFullScreenAuxiliaryBehavior(o); }, onTop,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      QQuickWindow window;
      c.call(&window);
      EXPECT_TRUE(c.effect(window));
    }
    {
      // A new window, so a flag set through the first one cannot make this check pass. The four
      // methods with byItem false must leave the window alone when given an item.
      QQuickWindow window;
      QQuickItem item(window.contentItem());
      c.call(&item);
      EXPECT_EQ(c.effect(window), c.byItem);
    }
    // There is nothing to compare for null; the call only has to return without crashing.
    c.call(nullptr);
  }

  QQuickWindow window;
  QQuickItem item(window.contentItem());
  EXPECT_FALSE(helper_.setWindowCaptureProtected(&item, true));
  EXPECT_FALSE(helper_.setWindowCaptureProtected(nullptr, true));
  // Reset and restore act only on a window that already has a native one.
  window.setFlag(Qt::WindowStaysOnTopHint, true);
  window.setWindowStates(Qt::WindowMinimized);
  // Without a native window even the clearing form does nothing, so the flag survives.
  helper_.resetWindowFullScreenAuxiliaryBehavior(&window, false);
  EXPECT_TRUE(window.flags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(helper_.restoreMinimizedWindow(&window));
  // Makes the native window without showing it, so the calls below now take effect.
  window.create();
  // Passing true keeps the window on top; leaving the argument out, as in the next call, clears
  // the flag.
  helper_.resetWindowFullScreenAuxiliaryBehavior(&window, true);
  EXPECT_TRUE(window.flags() & Qt::WindowStaysOnTopHint);
  helper_.resetWindowFullScreenAuxiliaryBehavior(&window);
  EXPECT_FALSE(window.flags() & Qt::WindowStaysOnTopHint);
  // The item is refused and the window stays minimised, so the next call still has something to
  // restore.
  EXPECT_FALSE(helper_.restoreMinimizedWindow(&item));
  EXPECT_TRUE(helper_.restoreMinimizedWindow(&window));
  EXPECT_FALSE(window.windowStates() & Qt::WindowMinimized);

  EXPECT_FALSE(helper_.isWindowFullScreen(&window));
  window.setWindowStates(Qt::WindowFullScreen);
  EXPECT_TRUE(helper_.isWindowFullScreen(&window));
  EXPECT_FALSE(helper_.isWindowFullScreen(&item));

  QQuickWindow child;
  // Null on either side, or an item as the parent, leaves the child without a transient parent;
  // only two real windows are linked.
  helper_.setWindowChildWindow(&child, nullptr);
  helper_.setWindowChildWindow(nullptr, &window);
  helper_.setWindowChildWindow(&child, &item);
  EXPECT_EQ(child.transientParent(), nullptr);
  helper_.setWindowChildWindow(&child, &window);
  EXPECT_EQ(child.transientParent(), &window);
}

}  // namespace

// Each case runs in a process of its own (gtest re-runs the program for
// it), so its window is the first one the process makes and nothing else
// has been logged yet.
namespace {

// The "threadsafe" style starts the program again and runs the calling test up to this point, so
// code before the call also runs in the child; create windows only inside `body`. The result comes
// back solely as the exit code: `body` must return false to fail, since an EXPECT failing in the
// child would not reach the parent.
void RunInFreshProcess(const std::function<bool()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's log capture goes into this process's folder.
  crv::testing::LogCapture::Path();
  // _Exit: the child leaves without tearing the Qt application down.
  EXPECT_EXIT(std::_Exit(body() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// Developer mode as a developer turns it on: in the settings file, before
// the settings are first read.
void WriteDeveloperMode(bool on) {
  const QString ini = Rureva::PathHelper::GetAppLocationDataLocation() + "/startup.ini";
  QDir().mkpath(QFileInfo(ini).path());
  QFile file(ini);
  // A failure to open is not reported here; the caller compares enableDevelop() with the value it
  // wanted. On success, leaving the function closes the file, so the text is on disk before the
  // settings are read.
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(on ? "[General]\nenable_develop=true\n" : "[General]\nenable_develop=false\n");
}

// Has to match the logged message: if that is reworded, the run with developer mode off fails,
// while the run with it on would still pass.
const char kNoCaptureExclusion[] = "screen-capture exclusion of windows is not available on this platform";

}  // namespace

TEST(QmlHelperFirstWindowTest, TheFirstWindowOfAProcessIsAWindowLikeAnyOther) {
  RunInFreshProcess([] {
    QmlHelper helper;
    QQuickWindow window;
    return helper.setWindowCaptureProtected(&window, true);
  });
  RunInFreshProcess([] {
    QmlHelper helper;
    QQuickWindow window;
    helper.macApplyMainWindowChrome(window.contentItem());
    return bool(window.flags() & Qt::FramelessWindowHint);
  });
  RunInFreshProcess([] {
    QmlHelper helper;
    QQuickWindow window;
    // Showing the window also creates the native one, without which restoreMinimizedWindow()
    // returns false.
    window.showMinimized();
    return helper.restoreMinimizedWindow(&window) && !(window.windowStates() & Qt::WindowMinimized);
  });
}

// Developer mode leaves windows capturable: the exclusion, which this
// platform lacks and says so once, is not even tried.
TEST(QmlHelperFirstWindowTest, DeveloperModeLeavesWindowsCapturable) {
  // The run with false is the control: it proves the message does appear when developer mode is
  // off, so its absence in the other run means something.
  for (const bool develop : {true, false}) {
    SCOPED_TRACE(develop);
    RunInFreshProcess([develop] {
      WriteDeveloperMode(develop);
      // This has to be the first use of the settings in the child, after the file is written. If
      // another value was loaded, the child fails at once.
      if (Rureva::AppSettings::Singleton()->enableDevelop() != develop) return false;
      const crv::testing::LogCapture log;
      QmlHelper helper;
      QQuickWindow window;
      if (!helper.setWindowCaptureProtected(&window, true)) return false;
      // With develop true the message must be absent, with develop false it must be present.
      // Protection returned true in both cases, so only the log tells them apart.
      return log.Contains(kNoCaptureExclusion) == !develop;
    });
  }
}

#include "qml_helper_test.moc"
