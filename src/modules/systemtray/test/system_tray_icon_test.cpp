/*
 * Builds tray icons inside a real QApplication and drives them from outside, through menu actions,
 * hooks, emitted signals and an event loop, then compares the menu, signal counts and exit codes.
 * The hooks in ShellHooks and the translator singleton are shared by all tests here. The fixture
 * resets the hooks after each test, while a table loaded into the translator stays for the tests
 * that follow. Entries are reached by position, so their order in the menu is part of what is
 * checked.
 */
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

#include "modules/systemtray/system_tray_icon.h"
#include "modules/translation/crv_translator.h"
#include "utilities/helper/path_helper.h"
#include "utilities/shell_hooks.h"
#include "utilities/test/test_env.h"

namespace {

// Registered during static initialization, before the tests run; GoogleTest takes ownership of the
// environment.
const auto* const kTrayEnv = ::testing::AddGlobalTestEnvironment(
    new PrivateHomeQtEnvironment<QApplication>("system_tray_icon_test", false));

// Keeps menu order and leaves out hidden entries, which actions() still returns.
QStringList VisibleTexts(const Rureva::SystemTrayIcon& tray) {
  QStringList texts;
  for (QAction* a : tray.menu()->actions())
    if (a->isVisible()) texts << a->text();
  return texts;
}

class SystemTrayIconTest : public ::testing::Test {
 protected:
  // Hooks may capture a test's locals by reference, as the double click test does with its
  // counter; left installed, they would refer to a variable that is gone.
  void TearDown() override { Rureva::ShellHooks::ResetAll(); }
};

TEST_F(SystemTrayIconTest, MenuEntriesFollowTheActiveCamera) {
  Rureva::SystemTrayIcon tray(QIcon(), nullptr);
  EXPECT_EQ(VisibleTexts(tray), (QStringList{"system_pre", "system_showMain", "system_showtool", "system_exit"}));
  EXPECT_EQ(tray.toolTip(), "Corvana Veyra Controller");
  Rureva::ShellHooks::SetActiveCameraFacts([](QString*, QString*) { return true; });
  // Sent after the hook is set, so that whoever answers the signal already reads the new facts.
  emit Rureva::ShellSignals::Instance()->cameraChanged();
  EXPECT_EQ(VisibleTexts(tray),
            (QStringList{"system_pre", "system_showMain", "system_showtool", "start.airecord", "system_exit"}));
}

TEST_F(SystemTrayIconTest, EntriesEmitTheirSignals) {
  Rureva::SystemTrayIcon tray(QIcon(), nullptr);
  QSignalSpy settings(&tray, &Rureva::SystemTrayIcon::showSettingsChanged);
  QSignalSpy main(&tray, &Rureva::SystemTrayIcon::showMainWindowChanged);
  QSignalSpy toolbar(&tray, &Rureva::SystemTrayIcon::showToolbarChanged);
  QSignalSpy ai(&tray, &Rureva::SystemTrayIcon::aiRecordingToggled);
  const auto actions = tray.menu()->actions();
  // The AI recording entry counts although it is hidden without a camera; the assertion also
  // guards the indexing below.
  ASSERT_EQ(actions.size(), 5);
  // Stops before index 4, the quit entry.
  for (int i = 0; i < 4; ++i) actions[i]->trigger();
  EXPECT_EQ(settings.count(), 1);
  EXPECT_EQ(main.count(), 1);
  EXPECT_EQ(toolbar.count(), 1);
  EXPECT_EQ(ai.count(), 1);
}

TEST_F(SystemTrayIconTest, QuitAsksFirstWhileRecording) {
  // The bundled icon, shown as the application shows it.
  Rureva::SystemTrayIcon tray;
  tray.show();
  ASSERT_TRUE(tray.isVisible());
  QSignalSpy ask(&tray, &Rureva::SystemTrayIcon::quitAppToggled);
  Rureva::ShellHooks::SetRecorderState([] { return 2; });
  // A zero timer fires only once exec() runs, so the quit is triggered inside a live loop. If it
  // ended the loop, exec() would return 0 before the nested timer could exit with 5.
  QTimer::singleShot(0, [&] {
    tray.menu()->actions().last()->trigger();
    // Still running: the quit entry left the loop alone.
    QTimer::singleShot(0, [] { QCoreApplication::exit(5); });
  });
  EXPECT_EQ(QCoreApplication::exec(), 5);
  EXPECT_EQ(ask.count(), 1);
  EXPECT_TRUE(tray.isVisible()) << "the tray went away although the quit was only asked about";

  Rureva::ShellHooks::SetRecorderState([] { return 0; });
  QTimer::singleShot(0, [&] { tray.menu()->actions().last()->trigger(); });
  // Ends a loop that the quit failed to end: 9 then tells a timeout from a real quit, which gives
  // 0.
  QTimer::singleShot(5000, [] { QCoreApplication::exit(9); });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_EQ(ask.count(), 1);
  EXPECT_FALSE(tray.isVisible());
}

TEST_F(SystemTrayIconTest, LanguageSwitchRetranslatesInPlace) {
  Rureva::SystemTrayIcon tray(QIcon(), nullptr);
  QMenu* menu = tray.menu();
  QTemporaryDir dir;
  const QString file = dir.path() + "/de.json";
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(R"({"system_pre": "Einstellungen", "system_exit": "Beenden"})");
  // Closing flushes the buffered text, so that load() reads the whole table.
  f.close();
  // load() only swaps the table and calls no observer, hence the explicit UpdateTranslation().
  ASSERT_TRUE(Rureva::CrvTranslator::GetInstance()->load(file, "", "", ""));
  tray.UpdateTranslation();
  EXPECT_EQ(tray.menu(), menu);
  EXPECT_EQ(menu->actions().first()->text(), "Einstellungen");
  EXPECT_EQ(menu->actions().last()->text(), "Beenden");
  EXPECT_EQ(menu->actions()[1]->text(), "system_showMain");
}

TEST_F(SystemTrayIconTest, DefaultConstructionUsesTheBundledIcon) {
  Rureva::SystemTrayIcon tray;
  EXPECT_FALSE(tray.icon().isNull());
  // A QIcon made from an unreadable file name can be non-null and still yield no pixmap.
  EXPECT_FALSE(tray.icon().pixmap(32, 32).isNull());
}

TEST_F(SystemTrayIconTest, DoubleClickBringsTheMainWindowForward) {
  Rureva::SystemTrayIcon tray(QIcon(), nullptr);
  int shown = 0;
  Rureva::ShellHooks::SetStartShowUITimer([&] { ++shown; });
  // Only a double click brings the window up; every other activation
  // leaves it where it is.
  const struct {
    QSystemTrayIcon::ActivationReason reason;
    // The running total after the step, not the calls made by it.
    int shown;
  } steps[] = {{QSystemTrayIcon::Trigger, 0},     {QSystemTrayIcon::MiddleClick, 0},
               {QSystemTrayIcon::Unknown, 0},     {QSystemTrayIcon::Context, 0},
               {QSystemTrayIcon::DoubleClick, 1}, {QSystemTrayIcon::Trigger, 1},
               {QSystemTrayIcon::DoubleClick, 2}};
  for (const auto& step : steps) {
    emit tray.activated(step.reason);
    EXPECT_EQ(shown, step.shown) << "after reason " << static_cast<int>(step.reason);
  }
}

// The desktop shows the menu itself on a right click, as it is, without a
// style sheet of ours.
TEST_F(SystemTrayIconTest, TheMenuIsTheSystemContextMenu) {
  Rureva::SystemTrayIcon tray(QIcon(), nullptr);
  EXPECT_EQ(tray.contextMenu(), tray.menu());
  EXPECT_TRUE(tray.menu()->styleSheet().isEmpty());
  EXPECT_EQ(tray.menu()->parent(), nullptr);
}

// A language switch through the translator reaches the tray by itself.
TEST_F(SystemTrayIconTest, TheTranslatorRetranslatesTheTrayOnASwitch) {
  Rureva::SystemTrayIcon tray(QIcon(), nullptr);
  const QString dir = Rureva::PathHelper::GetCrvTranslationFileDir();
  ASSERT_TRUE(QDir().mkpath(dir));
  QFile f(dir + "fr-FR.json");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(R"({"system_showtool": "Barre d'outils", "start.airecord": "Enregistrer"})");
  f.close();
  // The switch calls registered observers itself, so the test never calls UpdateTranslation().
  Rureva::CrvTranslator::GetInstance()->onChangeLanguage("fr");
  const auto actions = tray.menu()->actions();
  EXPECT_EQ(actions[2]->text(), "Barre d'outils");
  EXPECT_EQ(actions[3]->text(), "Enregistrer");
  // Shows the key again, even if an earlier test loaded German, because a load replaces the whole
  // table.
  EXPECT_EQ(actions[0]->text(), "system_pre");
  QFile::remove(dir + "fr-FR.json");
}

}  // namespace
