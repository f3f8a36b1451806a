/*
 * Runs the one application object of the test process through its start-up steps and its reactions
 * to events, state changes and languages. The object, the settings and the hooks outlive each
 * test, so a test sets the values it depends on and takes back the hooks and connections that
 * refer to its local variables. Events are sent to plain objects or injected through Qt's
 * window-system interface, and the results are read from the settings, the hooks and the windows.
 */
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QFileOpenEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtGui/qpa/qwindowsysteminterface.h>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQml/QQmlProperty>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>

#include <memory>

#include <vector>

#include "app/app_service_hooks.h"
#include "app/rureva_application.h"
#include "app_test_observer.h"
#include "app_test_support.h"
#include "modules/translation/crv_translator.h"
#include "settings/app_settings.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/path_helper.h"
#include "utilities/helper/qml_helper.h"
#include "utilities/shell_hooks.h"

namespace {

using Rureva::AppSettings;
using Rureva::RurevaApplication;

// Each test goes through here, so any of them can run alone or first. The result is null if the
// running application is of another class.
RurevaApplication* TestApp() {
  appshell_test::EnsureTestApp();
  return qobject_cast<RurevaApplication*>(QCoreApplication::instance());
}

// Counts what reaches it, to show that the application filter consumes
// nothing.
class EventSink : public QObject {
 public:
  int received = 0;
  bool event(QEvent* e) override {
    // Child notices come from Qt's own object handling and not from the tests, so they would blur
    // the count.
    if (e->type() != QEvent::ChildAdded && e->type() != QEvent::ChildRemoved) ++received;
    return QObject::event(e);
  }
};

// Only a start whose first argument is exactly the restart marker is a
// relaunch; the program path itself never counts.
TEST(RurevaApplicationTest, ARestartLaunchIsTheMarkerAsFirstArgument) {
  // Writable arrays, because argv is a char** and string literals cannot be put into it.
  char program[] = "CorvanaVeyraController";
  char restart[] = "Restart";
  char lower[] = "restart";
  char url[] = "corvana://login?token=1";
  char* restart_first[] = {program, restart, nullptr};
  char* restart_second[] = {program, url, restart, nullptr};
  char* lower_first[] = {program, lower, nullptr};
  char* marker_as_program[] = {restart, nullptr};
  char* missing_first[] = {program, nullptr, nullptr};
  // Two cases guard the reads themselves: with argc 1 the marker lies in the array but must not be
  // looked at, and with argc 2 a null entry must not reach the comparison.
  const struct {
    int argc;
    char** argv;
    bool expected;
    const char* what;
  } cases[] = {{2, restart_first, true, "marker first"},
               {3, restart_second, false, "marker second"},
               {2, lower_first, false, "other letter case"},
               {1, marker_as_program, false, "program path only"},
               {1, restart_first, false, "argc counts the program only"},
               {2, missing_first, false, "first argument missing"},
               {2, nullptr, false, "no argument vector"}};
  for (const auto& c : cases) {
    EXPECT_EQ(RurevaApplication::IsRestartLaunch(c.argc, c.argv), c.expected) << c.what;
  }
}

// What construction sets up: the window icon, the font, the file-open filter
// in front of every object and the language switch offered to QML.
TEST(RurevaApplicationTest, ConstructionSetsTheIconFontFileOpenFilterAndLanguageSwitch) {
  TestApp();
  EXPECT_FALSE(QGuiApplication::windowIcon().isNull());
  EXPECT_EQ(QGuiApplication::font().family(), QString("Gilroy"));

  int shown = 0;
  Rureva::ShellHooks::SetShowMainWindow([&] { ++shown; });
  // A plain object is target enough: the application's filters see an event before whichever
  // object it is sent to.
  EventSink sink;
  QFileOpenEvent open(QUrl("corvana://nothing"));
  QCoreApplication::sendEvent(&sink, &open);
  // Taken back at once, because the hook refers to the local counter.
  Rureva::ShellHooks::SetShowMainWindow(nullptr);
  EXPECT_EQ(shown, 1) << "a file-open request brings the window forward";
  EXPECT_EQ(sink.received, 0) << "and goes no further";

  AppSettings* settings = AppSettings::Singleton();
  // Starts from another language, so that "fr" below can only come from the signal, which passes
  // through the translator into the settings.
  settings->setCurLanguage("de");
  emit Rureva::QmlHelper::Singleton()->languageChanged("fr");
  EXPECT_EQ(settings->curLanguage(), QString("fr"));
}

TEST(RurevaApplicationTest, PressesAreRelayedAndNeverConsumed) {
  RurevaApplication* app = TestApp();
  ASSERT_NE(app, nullptr);
  EventSink sink;
  std::vector<int> seen;
  QObject* seen_target = nullptr;
  // The context is the application, which outlives this test, so the connection is cut by hand
  // below before the captured variables go.
  auto connection = QObject::connect(app, &RurevaApplication::appMousePressEvent,
                                     [&](QObject* obj, QEvent* e) {
                                       seen.push_back(e->type());
                                       seen_target = obj;
                                     });
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), QPointF(1, 1),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), QPointF(1, 1),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(1, 1), QPointF(1, 1), QPointF(1, 1),
                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QKeyEvent key_up(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
  QWheelEvent wheel(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // Six events in a fixed order, two of which are of a relayed kind. The release, the double
  // click, the key release and the wheel must reach the sink without a signal.
  QEvent* events[] = {&press, &release, &dbl, &key, &key_up, &wheel};
  for (QEvent* e : events) QCoreApplication::sendEvent(&sink, e);
  QObject::disconnect(connection);
  EXPECT_EQ(seen, (std::vector<int>{QEvent::MouseButtonPress, QEvent::KeyPress}));
  // The signal names the object the event was sent to, not the application.
  EXPECT_EQ(seen_target, &sink);
  EXPECT_EQ(sink.received, 6) << "every event reaches its object";
}

TEST(RurevaApplicationTest, DeviceChangesArriveAfterTheNotice) {
  RurevaApplication* app = TestApp();
  QSignalSpy spy(app, &RurevaApplication::deviceChanged);
  emit appshell_test::Observer()->deviceChanged();
  // The connection is queued, so the signal waits for the event loop. A direct one would already
  // give 1 here.
  EXPECT_EQ(spy.count(), 0) << "never inside the notice";
  QCoreApplication::processEvents();
  EXPECT_EQ(spy.count(), 1);
}

TEST(RurevaApplicationTest, HidingStopsRecordingAndStateFollowsActivity) {
  TestApp();
  std::vector<int> reasons;
  // The hook notes each reason, so both the number of stops and their value can be checked.
  Rureva::AppServiceHooks::SetStopRecording([&](int reason) { reasons.push_back(reason); });
  struct Case {
    Qt::ApplicationState state;
    bool active;
    size_t stops;
  } cases[] = {
      {Qt::ApplicationActive, true, 0},   {Qt::ApplicationInactive, false, 0},
      {Qt::ApplicationActive, true, 0},   {Qt::ApplicationHidden, false, 1},
      {Qt::ApplicationActive, true, 1},   {Qt::ApplicationSuspended, false, 2},
  };
  // The stop counts add up over the run: hiding makes 1, suspending 2, and becoming inactive
  // leaves the count alone. The active state in between makes each of the others a real change.
  for (const Case& c : cases) {
    // The second argument passes the state on even if Qt already holds the same one, as may be so
    // for the first case.
    QWindowSystemInterface::handleApplicationStateChanged(c.state, true);
    QWindowSystemInterface::flushWindowSystemEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(AppSettings::Singleton()->ApplicationActive(), c.active) << c.state;
    EXPECT_EQ(reasons.size(), c.stops) << c.state;
  }
  EXPECT_EQ(reasons, (std::vector<int>{5, 5}));
  Rureva::AppServiceHooks::SetStopRecording(nullptr);
}

TEST(RurevaApplicationTest, VersionChangeDiscardsDownloadsOnce) {
  RurevaApplication* app = TestApp();
  AppSettings* settings = AppSettings::Singleton();
  const QString translations = Rureva::PathHelper::GetCrvTranslationFileDir();
  const QString downloads = Rureva::PathHelper::GetAppLocationDataLocation() + "/download";
  // An ASSERT inside the lambda leaves only the lambda, and it needs one that returns nothing. The
  // subfolder and the file make the folders non-empty, so deleting them has to include their
  // contents.
  auto make_folders = [&] {
    ASSERT_TRUE(QDir().mkpath(translations + "/sub"));
    ASSERT_TRUE(QDir().mkpath(downloads));
    QFile f(downloads + "/pkg.zip");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  };
  const QString current = RurevaApplication::CurrentAppVersion();
  // The build number and the leading text are written out here, so they have to change together
  // with the build information.
  EXPECT_TRUE(current.endsWith(".25"));
  EXPECT_TRUE(current.startsWith("Corvana Veyra Controller "));

  struct Case {
    // The upper-case case shows that the stored text is compared exactly: a difference in letter
    // case alone discards the downloads.
    QString stored;
    bool discards;
  } cases[] = {{QString(), true}, {current, false}, {current.toUpper(), true}};
  for (const Case& c : cases) {
    settings->SetAppVersion(c.stored);
    // Made anew for each case, since the one before may have deleted them.
    make_folders();
    app->HandleAppVersionChanged();
    EXPECT_EQ(settings->AppVersion(), current);
    // Both folders share one fate: they survive an equal version and are gone after a different
    // one.
    EXPECT_EQ(QDir(translations).exists(), !c.discards) << c.stored.toStdString();
    EXPECT_EQ(QDir(downloads).exists(), !c.discards) << c.stored.toStdString();
  }
  // Absent folders are no error.
  settings->SetAppVersion("old");
  // Removed beforehand, so the handler has nothing to delete and must still store the version.
  Rureva::Helper::DelDirectory(translations);
  Rureva::Helper::DelDirectory(downloads);
  app->HandleAppVersionChanged();
  EXPECT_EQ(settings->AppVersion(), current);
}

TEST(RurevaApplicationTest, LanguagePrefersTheDownloadedFile) {
  RurevaApplication* app = TestApp();
  AppSettings* settings = AppSettings::Singleton();
  settings->setCurLanguage("fr");
  const QString downloaded = Rureva::Helper::GetUpdatedTranslationFiles("fr");
  // Only the folder is made here; an earlier test may have deleted it with the other downloads.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(downloaded).absolutePath()));
  {
    // The inner block closes the file, so its text is on disk before SetLanguage loads it.
    QFile f(downloaded);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"Camera": "Appareil"})");
  }
  // Stays "7" while the downloaded file exists and is cleared once it is gone, which tells the two
  // paths apart.
  settings->SetTranslationVersion("7");
  app->SetLanguage();
  EXPECT_EQ(settings->CurrentTranslationVersion(), QString("7"));
  EXPECT_EQ(QCoreApplication::translate("", "Camera"), QString("Appareil"));

  // Without the downloaded package the built-in French table is taken, as
  // the file that ships with the application has it.
  QFile::remove(downloaded);
  // The log is read from the error stream; a failed load shows only there, as SetLanguage returns
  // nothing.
  testing::internal::CaptureStderr();
  app->SetLanguage();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(settings->CurrentTranslationVersion(), QString()) << "no package present any more";
  EXPECT_EQ(err.find("load language failed!"), std::string::npos) << err;
  QFile builtin(Rureva::Helper::GetAppBuiltinTranslationFiles("fr"));
  ASSERT_TRUE(builtin.open(QIODevice::ReadOnly)) << builtin.fileName().toStdString();
  // The expected text comes from the shipped table itself, so a new wording there does not break
  // the test.
  const QJsonObject table = QJsonDocument::fromJson(builtin.readAll()).object();
  // Without the key the comparison below would have no entry to compare with.
  ASSERT_TRUE(table.contains(QStringLiteral("system_exit")));
  EXPECT_EQ(QCoreApplication::translate("", "system_exit"), table.value(QStringLiteral("system_exit")).toString());
  // The downloaded word must be gone, so loading replaces the old table and does not add to it.
  EXPECT_NE(QCoreApplication::translate("", "Camera"), QString("Appareil"));
}

// A window shown after a right-to-left language was chosen mirrors as a
// whole; one shown under a left-to-right language does not.
TEST(RurevaApplicationTest, WindowsShownFollowTheLanguageDirection) {
  RurevaApplication* app = TestApp();
  AppSettings* settings = AppSettings::Singleton();
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nWindow { width: 40; height: 30 }", QUrl());
  ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
  struct Case {
    const char* lang;
    bool mirrored;
  } cases[] = {{"ar", true}, {"fr", false}, {"ar", true}, {"de", false}};
  // The languages alternate, so that a direction left over from the case before would show as a
  // failure.
  for (const Case& c : cases) {
    settings->setCurLanguage(QString::fromLatin1(c.lang));
    app->SetLanguage();
    // The window is created after the language was set and starts hidden, so only showing it can
    // mirror it.
    std::unique_ptr<QObject> object(component.create());
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_NE(window, nullptr);
    // The same attached property that the application writes, looked up through the window's own
    // context.
    QQmlProperty enabled(window->contentItem(), QStringLiteral("LayoutMirroring.enabled"), qmlContext(window));
    EXPECT_FALSE(enabled.read().toBool()) << c.lang << ": not before it is shown";
    window->show();
    // No event processing is needed in between: the show event passes the application's filter
    // within show().
    EXPECT_EQ(enabled.read().toBool(), c.mirrored) << c.lang;
    window->hide();
  }
}

// A window already on screen turns with a language chosen afterwards.
TEST(RurevaApplicationTest, AShownWindowTurnsWithALaterLanguageChange) {
  TestApp();
  AppSettings* settings = AppSettings::Singleton();
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nWindow { width: 40; height: 30 }", QUrl());
  ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
  std::unique_ptr<QObject> object(component.create());
  auto* window = qobject_cast<QQuickWindow*>(object.get());
  ASSERT_NE(window, nullptr);
  // Shown before a language is chosen in the loop, so no further show event can do the mirroring.
  window->show();
  QQmlProperty enabled(window->contentItem(), QStringLiteral("LayoutMirroring.enabled"), qmlContext(window));
  const struct {
    const char* lang;
    // A name that is no known code, such as "English", falls back to left to right.
    bool mirrored;
  } cases[] = {{"ar", true}, {"de", false}, {"ar", true}, {"English", false}};
  for (const auto& c : cases) {
    settings->setCurLanguage(QString::fromLatin1(c.lang));
    // The translator's signal is emitted directly, so no table is loaded and only the step from
    // the signal to the windows is tested. The setting has to come first, as the handler reads the
    // language from there.
    emit Rureva::CrvTranslator::GetInstance()->languageChanged();
    EXPECT_EQ(enabled.read().toBool(), c.mirrored) << c.lang;
    // The application's direction and the window's mirroring change in the same step and must
    // agree. The last case leaves the application left to right.
    EXPECT_EQ(QGuiApplication::layoutDirection(), c.mirrored ? Qt::RightToLeft : Qt::LeftToRight) << c.lang;
  }
  window->hide();
}

}  // namespace
