// The script store: its two files across restarts, their recovery from
// damage, the list's order and ids, and the import into a script.
#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>
#include <QtCore/QCoreApplication>
#include <QtTest/QSignalSpy>

#include <functional>
#include <memory>
#include <vector>

#include "teleprompter/teleprompter_manager.h"
#include "teleprompter_test_env.h"
#include "utilities/test/file_size_limit.h"
#include "utilities/test/python_reader.h"

using Rureva::TeleprompterManager;
using Rureva::TeleprompterScript;

namespace {

// Must name the same folder the manager uses, because tests put files here before a store opens
// and list the folder afterwards. The store's two files in it are scripts.json and setting.json.
QString StoreFolder() { return TeleprompterTestDataFolder() + "/teleprompter"; }

// Makes the parent folders first, since SetUp has just removed the store folder, and replaces a
// file that is already there. The ASSERT needs a void function and leaves only this helper, so
// after a failed open the calling test still goes on.
void WriteBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// A file that cannot be opened gives an empty array, the same as an empty file, so callers compare
// the result with bytes they know or parse it.
QByteArray ReadBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Gives each test an empty store folder, so what one store hands to the next passes through the
// files alone. A test keeps its store in a local variable, which is destroyed before TearDown
// removes the folder.
class TeleprompterStoreTest : public ::testing::Test {
 protected:
  // The folder is removed before the test as well as after it, so files left by a run that was
  // broken off cannot be loaded.
  void SetUp() override { QDir(StoreFolder()).removeRecursively(); }
  void TearDown() override { QDir(StoreFolder()).removeRecursively(); }
  // The manager loads its files while it is constructed, so a test must write prepared files
  // before this call. Opening again after a reset stands for a restart of the program.
  std::unique_ptr<TeleprompterManager> Open() { return std::make_unique<TeleprompterManager>(); }
};

// Changes go in through one store, which is destroyed, and are read back through a second one and
// then through Python, so a mistake shared by the store's own writer and reader would still show.
TEST_F(TeleprompterStoreTest, ScriptsAndSettingsSurviveARestartInFilesAnOutsideReaderAccepts) {
  auto store = Open();
  EXPECT_FALSE(store->hasScripts());
  // -1 stands for "no current script"; 0 cannot, because a loaded script may have the id 0.
  EXPECT_EQ(store->currentScriptId(), -1);
  EXPECT_DOUBLE_EQ(store->settings().scrollSpeed, 1.0);
  // Covers two rules at once: the blanks around the title are trimmed, and both "\r\n" and a lone
  // "\r" become "\n", which gives "line one\nline two\nthree" below.
  const int a = store->createScript("  First  ", "line one\r\nline two\rthree");
  const int b = store->createScript("", QString());
  ASSERT_TRUE(store->updateScriptContent(b, QString::fromUtf8("Grüße 你好"), TeleprompterManager::SourcePaste));
  // Creating b made it current. Going back to a means that the saved id is not the newest
  // script's, so reading a back shows that the id was loaded and not chosen by the fallback to the
  // newest.
  ASSERT_TRUE(store->selectScript(a));
  store->setScrollSpeed(2.0);
  store->setCountdownSec(7);
  store->setTextColor("#FF6B8A");
  store->setBackgroundOpacity(0.25);
  store->setPlayerAlwaysOnTop(false);
  // Nothing is written before the pause in the changes has passed.
  EXPECT_FALSE(QFile::exists(store->StoragePath()));
  // The settings file is written after the scripts file, so once it exists both are there.
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return QFile::exists(store->SettingsPath()); }));
  // `auto` without a reference makes a copy of the list, which has to outlive the store destroyed
  // on the next line.
  const auto before = store->scripts();
  store.reset();

  auto again = Open();
  ASSERT_EQ(again->scripts().size(), 2u);
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(again->scripts()[i].id, before[i].id);
    EXPECT_EQ(again->scripts()[i].title, before[i].title);
    EXPECT_EQ(again->scripts()[i].content, before[i].content);
    EXPECT_EQ(again->scripts()[i].createdAt, before[i].createdAt);
    EXPECT_EQ(again->scripts()[i].updatedAt, before[i].updatedAt);
  }
  EXPECT_EQ(again->currentScriptId(), a);
  EXPECT_EQ(again->scriptById(a)->title, "First");
  EXPECT_EQ(again->scriptById(a)->content, "line one\nline two\nthree");
  EXPECT_EQ(again->scriptById(b)->content, QString::fromUtf8("Grüße 你好"));
  EXPECT_DOUBLE_EQ(again->settings().scrollSpeed, 2.0);
  EXPECT_EQ(again->settings().countdownSec, 7);
  EXPECT_EQ(again->settings().textColor, "#FF6B8A");
  EXPECT_DOUBLE_EQ(again->settings().backgroundOpacity, 0.25);
  EXPECT_FALSE(again->settings().playerAlwaysOnTop);

  // Python's json module reads both files: sorted keys, four-space indent,
  // times as exact integers.
  QProcess py;
  // A failed assert ends Python with a non-zero exit code and its message on stderr, which is
  // printed below. An integer written with an exponent or a decimal point would load as a float
  // and fail the isinstance check. The lower bound on createdAt tells milliseconds from seconds,
  // which would be a thousand times smaller.
  py.start("/usr/bin/python3",
           {"-c",
            "import json,sys\n"
            "s=json.load(open(sys.argv[1],encoding='utf-8'))\n"
            "t=json.load(open(sys.argv[2],encoding='utf-8'))\n"
            "assert s['version']==1 and t['version']==1\n"
            "assert list(s.keys())==sorted(s.keys())\n"
            "for e in s['scripts']:\n"
            "  assert list(e.keys())==['content','createdAt','id','title','updatedAt'], e.keys()\n"
            "  assert isinstance(e['createdAt'],int) and e['createdAt']>1600000000000\n"
            "assert sorted(t['settings'].keys())==list(t['settings'].keys()) and len(t['settings'])==10\n"
            "assert open(sys.argv[1]).read().startswith('{\\n    \"currentScriptId\"')\n"
            "print(s['currentScriptId'], len(s['scripts']), s['scripts'][0]['content'] if s['scripts'] else '')\n",
            again->StoragePath(), again->SettingsPath()});
  ASSERT_TRUE(py.waitForFinished(30000));
  EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
  // The script prints the current id, the number of scripts and the first content, so with a as 1
  // the output starts with "1 2 ".
  EXPECT_TRUE(py.readAllStandardOutput().startsWith(QByteArray::number(a) + " 2 "));
  // No temporary file is left beside the two files.
  EXPECT_EQ(QDir(StoreFolder()).entryList(QDir::Files).size(), 2) << QDir(StoreFolder()).entryList().join(",").toStdString();
}

// A save the disk refuses leaves both files as they were: the settings are
// written only after the scripts were.
TEST_F(TeleprompterStoreTest, ASaveTheDiskRefusesLeavesBothFilesAsTheyWere) {
  auto store = Open();
  store->createScript("First", "a short script");
  // Writes at once instead of waiting for the pause, so the two files exist as the state to
  // compare with.
  store->flush();
  const std::string scripts = veyra_test::PythonJson(store->StoragePath());
  const std::string settings = veyra_test::PythonJson(store->SettingsPath());
  // Shows that the baseline holds real content. Without this, two reads that both failed could
  // compare as equal further down and the test would pass for nothing.
  ASSERT_NE(scripts.find("a short script"), std::string::npos) << scripts;
  ASSERT_NE(settings.find("\"settings\""), std::string::npos) << settings;

  // The 2000 characters make the next scripts file larger than the present one, whose size becomes
  // the limit. A smaller change might fit under it and be written after all.
  store->createScript("Second", QString(2000, QChar('x')));
  store->setScrollSpeed(2.0);
  {
    // The limit is the size scripts.json has now and lasts as long as `refuse` lives. The block
    // ends it before the files are read back and before the second flush, which has to succeed.
    veyra_test::FileSizeLimit refuse(static_cast<rlim_t>(QFileInfo(store->StoragePath()).size()), false);
    store->flush();
  }
  EXPECT_EQ(veyra_test::PythonJson(store->StoragePath()), scripts);
  EXPECT_EQ(veyra_test::PythonJson(store->SettingsPath()), settings);
  // The exact list also shows that the refused save left no partly written file behind. The
  // parentheses keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(QDir(StoreFolder()).entryList(QDir::Files), (QStringList{"scripts.json", "setting.json"}));

  // No change was made since the refused save, so this flush writes only because the store still
  // counts the earlier changes as unsaved.
  store->flush();
  EXPECT_NE(veyra_test::PythonJson(store->StoragePath()).find("\"Second\""), std::string::npos);
  EXPECT_NE(veyra_test::PythonJson(store->SettingsPath()), settings);
}

TEST_F(TeleprompterStoreTest, ADamagedFileIsKeptAsideAndNotReplacedByAnEmptyList) {
  // Breaks off inside a string, so it does not parse as JSON at all. The settings below are the
  // other kind of damage: valid JSON, but an array where an object is expected.
  const QByteArray damaged = "{\"scripts\": [ {\"id\": 1, \"title\": \"Keynote\", \"content\": \"half a fi";
  WriteBytes(StoreFolder() + "/scripts.json", damaged);
  WriteBytes(StoreFolder() + "/setting.json", "[1, 2, 3]");
  auto store = Open();
  EXPECT_FALSE(store->hasScripts());
  const QStringList aside = store->DamagedFilesKeptAside();
  // Both kinds of damage are set aside, one copy for each file.
  ASSERT_EQ(aside.size(), 2);
  // The damaged bytes are kept as they were, beside the store's files.
  bool found_scripts = false;
  for (const QString& path : aside) {
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(store->StoragePath()).absolutePath());
    // Only the start of the name is compared, since what follows "damaged-" is not fixed. The flag
    // makes the test fail if no copy matches, when the comparison of the bytes would otherwise be
    // skipped without notice.
    if (QFileInfo(path).fileName().startsWith("scripts.json.damaged-")) {
      found_scripts = true;
      EXPECT_EQ(ReadBytes(path), damaged);
    }
  }
  EXPECT_TRUE(found_scripts);
  // A new change writes fresh files and leaves the kept copies alone.
  store->createScript("New", "text");
  store->flush();
  EXPECT_TRUE(QJsonDocument::fromJson(ReadBytes(store->StoragePath())).isObject());
  for (const QString& path : aside) EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
  store.reset();
  // The older copies still lie in the folder, yet the list is empty: it names just the files that
  // this store itself set aside while loading.
  EXPECT_TRUE(Open()->DamagedFilesKeptAside().isEmpty());
}

// Bad values inside a readable file are put right or dropped one by one. Only a file that cannot
// be read as an object is set aside, which the last check confirms.
TEST_F(TeleprompterStoreTest, LoadingAppliesTheFieldRulesAndSkipsBadEntries) {
  WriteBytes(StoreFolder() + "/setting.json",
             R"({"settings": {"scrollSpeed": 5, "fontSize": 10, "countdownSec": -3, "backgroundOpacity": 1.5,
                 "textColor": "", "loopEnabled": "yes"}, "version": 1})");
  // Six entries leave three scripts, with the ids 5, 3 and 0. The text "7" is not taken as the id
  // 7, while the text "20" in createdAt does count as 20. That gives scripts 3 and 5 the same
  // time, so the id has to decide their order.
  WriteBytes(StoreFolder() + "/scripts.json", R"({"currentScriptId": 99, "scripts": [
      {"title": "no id", "createdAt": 5},
      {"id": -4, "title": "negative"},
      {"id": "7", "title": "string id", "createdAt": 10},
      "not an object",
      {"id": 3, "title": "  ", "content": "b", "createdAt": "20", "updatedAt": -8},
      {"id": 5, "title": "same ms, higher id", "createdAt": 20}
    ], "version": 1})");
  auto store = Open();
  // Numbers outside the range are moved to its nearest end: 5 becomes 2.5, a font size of 10
  // becomes 24, -3 becomes 0 and 1.5 becomes 1.0.
  EXPECT_DOUBLE_EQ(store->settings().scrollSpeed, 2.5);
  EXPECT_EQ(store->settings().fontSize, 24);
  EXPECT_EQ(store->settings().countdownSec, 0);
  EXPECT_DOUBLE_EQ(store->settings().backgroundOpacity, 1.0);
  // An empty colour is stored as the word "default", both when loading and through the setter.
  EXPECT_EQ(store->settings().textColor, "default");
  // The text "yes" is not a boolean, so the field keeps its default of false. The field checked
  // next is absent from the file and keeps its default of true.
  EXPECT_FALSE(store->settings().loopEnabled);
  EXPECT_TRUE(store->settings().playerAlwaysOnTop);
  ASSERT_EQ(store->scripts().size(), 3u);
  // Newest first; the same millisecond puts the higher id first.
  EXPECT_EQ(store->scripts()[0].id, 5);
  EXPECT_EQ(store->scripts()[1].id, 3);
  EXPECT_EQ(store->scripts()[2].id, 0);
  // The title held only blanks, which counts as no title, so the default one is built from the id.
  EXPECT_EQ(store->scripts()[1].title, store->BuildDefaultTitle(3));
  EXPECT_EQ(store->scripts()[1].createdAt, 20);
  // A negative time becomes 0.
  EXPECT_EQ(store->scripts()[1].updatedAt, 0);
  // An unknown current id makes the newest script current.
  EXPECT_EQ(store->currentScriptId(), 5);
  EXPECT_TRUE(store->DamagedFilesKeptAside().isEmpty());
}

// A new script takes the lowest free id from 1 upwards, not one above the highest, so an id may
// come back for a different script after a deletion.
TEST_F(TeleprompterStoreTest, IdsAreReusedLowestFirstAndDeletingMovesTheCurrentScript) {
  auto store = Open();
  EXPECT_EQ(store->createScript("a", ""), 1);
  EXPECT_EQ(store->createScript("b", ""), 2);
  EXPECT_EQ(store->createScript("c", ""), 3);
  EXPECT_EQ(store->currentScriptId(), 3);
  // The newest script is first, so the rows hold 3, 2, 1 and the current script is in the last
  // one, behind the script about to be deleted.
  ASSERT_TRUE(store->selectScript(1));
  QSignalSpy current(store.get(), &TeleprompterManager::currentIndexChanged);
  QSignalSpy removed(store.get(), &TeleprompterManager::scriptRemoved);
  // Deleting a script before the current one keeps the same script current.
  const int row_of_2 = static_cast<int>(&*store->scriptById(2) - &store->scripts()[0]);
  // The row had to be worked out before this call: the deletion moves the later scripts up and
  // ends the use of pointers into the list.
  ASSERT_TRUE(store->deleteScript(2));
  EXPECT_EQ(removed.size(), 1);
  EXPECT_EQ(removed.at(0).at(0).toInt(), row_of_2);
  // Script 1 moves from row 2 to row 1, yet no currentIndexChanged is sent. A listener that keeps
  // the current row must adjust it from the row in scriptRemoved.
  EXPECT_EQ(current.size(), 0);
  EXPECT_EQ(store->currentScriptId(), 1);
  // With 1 and 3 in use the lowest free id is 2, the one just deleted.
  EXPECT_EQ(store->createScript("d", ""), 2);
  // Deleting the current script makes the newest one current.
  ASSERT_TRUE(store->selectScript(1));
  ASSERT_TRUE(store->deleteScript(1));
  // Compared with row 0 and not with a fixed id: d (id 2) is normally the newest, but if it was
  // created in the same millisecond as c, the higher id 3 comes first.
  EXPECT_EQ(store->currentScriptId(), store->scripts()[0].id);
  EXPECT_FALSE(store->deleteScript(1));
  ASSERT_TRUE(store->deleteScript(2));
  ASSERT_TRUE(store->deleteScript(3));
  EXPECT_EQ(store->currentScriptId(), -1);
  // The last deletion leaves no current row at all.
  ASSERT_FALSE(current.isEmpty());
  // The arguments are the old and the new row, so this is the step from row 0 to no row.
  EXPECT_EQ(current.last().at(0).toInt(), 0);
  EXPECT_EQ(current.last().at(1).toInt(), -1);
}

TEST_F(TeleprompterStoreTest, ContentIsNormalisedClippedAndCompletesCreationOnce) {
  auto store = Open();
  QSignalSpy clipped(store.get(), &TeleprompterManager::scriptContentClipped);
  QSignalSpy completed(store.get(), &TeleprompterManager::scriptCreationCompleted);
  // One character above the limit of 100000, the smallest text that is cut.
  const QString over(100001, QLatin1Char('x'));
  const int id = store->createScript("t", over);
  EXPECT_EQ(store->scriptById(id)->content.size(), 100000);
  EXPECT_EQ(clipped.size(), 0);  // not through creation
  // Creating a script with content completes it at once, while the blank content below leaves that
  // to the first update that brings real text. Each script completes once, so the later "hello
  // again" adds no signal.
  EXPECT_EQ(completed.size(), 1);
  const int empty = store->createScript("e", "   ");
  EXPECT_EQ(completed.size(), 1);
  ASSERT_TRUE(store->updateScriptContent(empty, "hello", TeleprompterManager::SourcePaste));
  ASSERT_EQ(completed.size(), 2);
  EXPECT_EQ(completed.at(1).at(0).toInt(), empty);
  EXPECT_EQ(completed.at(1).at(1).toInt(), int(TeleprompterManager::SourcePaste));
  ASSERT_TRUE(store->updateScriptContent(empty, "hello again", TeleprompterManager::SourceManualInput));
  EXPECT_EQ(completed.size(), 2);
  // The same over-long text again changes nothing but still says it was cut.
  const qint64 updated = store->scriptById(id)->updatedAt;
  // After the cut the text equals the stored one, so the content and updatedAt stay as they are
  // and the call still returns true. The clip signal depends on the text passed in, not on whether
  // the script changed.
  ASSERT_TRUE(store->updateScriptContent(id, over, TeleprompterManager::SourcePaste));
  EXPECT_EQ(clipped.size(), 1);
  EXPECT_EQ(store->scriptById(id)->updatedAt, updated);
  EXPECT_FALSE(store->updateScriptContent(999, "x", 0));
  // Despite its name the method counts characters, the blank included.
  EXPECT_EQ(store->calculateWordCount("ab cd"), 5);
  EXPECT_EQ(store->calculateEstimatedDurationSec(""), 0);
  // Four characters make one second and a part of a second is rounded up: 4 give 1 and 5 give 2,
  // while an empty text gives 0.
  EXPECT_EQ(store->calculateEstimatedDurationSec("abcd"), 1);
  EXPECT_EQ(store->calculateEstimatedDurationSec("abcde"), 2);
  QString lines;
  for (int i = 0; i < 10; ++i) lines += QString(9, QLatin1Char('a' + i)) + "\n";
  // The ten lines hold 100 characters and the preview keeps 80, exactly eight lines with their
  // line ends. The last character kept is therefore a line end turned into a blank, and "..."
  // follows it directly: the preview is not trimmed again after the cut.
  EXPECT_EQ(store->buildContentPreview(lines), QString(lines.left(80)).replace('\n', ' ') + "...");
}

// A plain file takes the folder's name, so the folder cannot be made and nothing can be saved. The
// scripts in memory must survive the failed flush.
TEST_F(TeleprompterStoreTest, AFolderInTheWayOfTheStoreIsLoggedAndTheStoreKeepsWorking) {
  QDir().mkpath(TeleprompterTestDataFolder());
  WriteBytes(StoreFolder(), "a file where the folder should be");
  auto store = Open();
  const int id = store->createScript("kept in memory", "text");
  store->flush();
  EXPECT_FALSE(QFileInfo(store->StoragePath()).exists());
  EXPECT_EQ(store->scriptById(id)->title, "kept in memory");
  store.reset();
  // TearDown cannot do this, as removeRecursively works on folders only. Left in place, the file
  // would block the store of the next test.
  QFile::remove(StoreFolder());
}

// Follows one import to its script and one whose script is deleted on the way. The result is
// matched to the script by id when it arrives, not to whichever script is current then.
TEST_F(TeleprompterStoreTest, AnImportReachesItsScriptOrFailsWhenTheScriptWentAway) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/speech.txt";
  WriteBytes(path, "Good morning\r\neveryone");
  auto store = Open();
  const int id = store->createScript("", "");
  const int other = store->createScript("other", "");
  // Creating `other` made it current. Selecting `id` here turns the later selection of `other`
  // into a real change, made while the import runs.
  ASSERT_TRUE(store->selectScript(id));
  QSignalSpy succeeded(store.get(), &TeleprompterManager::importSucceeded);
  QSignalSpy completed(store.get(), &TeleprompterManager::scriptCreationCompleted);
  ASSERT_TRUE(store->startImportFileToScript(id, path));
  // Holds however fast the read ends, because its result is taken up in the event loop, which does
  // not run again before the wait below.
  EXPECT_EQ(store->importState(), TeleprompterManager::ImportRunning);
  EXPECT_EQ(store->importStatusKey(), "importing_file");
  // Selecting another script while the import runs keeps its state.
  ASSERT_TRUE(store->selectScript(other));
  EXPECT_EQ(store->importStatusKey(), "importing_file");
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return succeeded.size() == 1; }));
  // Imported text goes through the same line end rule as typed text: "\r\n" has become "\n".
  EXPECT_EQ(store->scriptById(id)->content, "Good morning\neveryone");
  EXPECT_EQ(store->importState(), TeleprompterManager::ImportIdle);
  EXPECT_TRUE(store->importStatusKey().isEmpty());
  // The script was created empty, so the import brings its first content and completes its
  // creation, with the import as the source.
  ASSERT_EQ(completed.size(), 1);
  EXPECT_EQ(completed.at(0).at(1).toInt(), int(TeleprompterManager::SourceImport));

  // The target is deleted while its file is being read.
  ASSERT_TRUE(store->startImportFileToScript(other, path));
  // The deletion itself does not end the import. The read goes on, and the failure is found when
  // its text has no script to go to.
  ASSERT_TRUE(store->deleteScript(other));
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return store->importState() != TeleprompterManager::ImportRunning; }));
  EXPECT_EQ(store->importState(), TeleprompterManager::ImportFailed);
  EXPECT_EQ(store->importStatusKey(), "teleprompter_import_error_unknown");
  // Selecting a script after a failure clears the state.
  const int third = store->createScript("third", "");
  // `third` became current when it was created, so this is a real change of selection. Selecting
  // the script that is already current does nothing and could not show that the state is cleared.
  ASSERT_TRUE(store->selectScript(id));
  (void)third;
  EXPECT_EQ(store->importState(), TeleprompterManager::ImportIdle);
  EXPECT_TRUE(store->importStatusKey().isEmpty());
  // A blank path and an unknown script id are refused by the return value alone. Other failures
  // return true and arrive through the state and the status key.
  EXPECT_FALSE(store->startImportFileToScript(id, "   "));
  EXPECT_FALSE(store->startImportFileToScript(12345, path));
}

// Each setter applies its field's rule and signals (and schedules a save)
// only when the stored value changes; doubles compare fuzzily, except that
// a change from or to exactly 0 always counts.
TEST_F(TeleprompterStoreTest, SettersApplyTheFieldRulesAndSignalOnlyRealChanges) {
  auto store = Open();
  QSignalSpy changed(store.get(), &TeleprompterManager::settingsChanged);
  // One call with the value the store must hold afterwards and whether settingsChanged must come.
  // The steps share one store and run in order, so a step inserted between others can change what
  // the later ones should expect.
  struct Step {
    const char* what;
    std::function<void(TeleprompterManager&)> set;
    std::function<QVariant(const Rureva::TeleprompterSettings&)> get;
    QVariant want;
    bool signals_change;
  };
  using S = const Rureva::TeleprompterSettings&;
  auto speed = [](S s) { return QVariant(s.scrollSpeed); };
  auto countdown = [](S s) { return QVariant(s.countdownSec); };
  auto font = [](S s) { return QVariant(s.fontSize); };
  auto opacity = [](S s) { return QVariant(s.backgroundOpacity); };
  auto text_color = [](S s) { return QVariant(s.textColor); };
  auto back_color = [](S s) { return QVariant(s.backgroundColor); };
  // The rule is applied before the comparison: 0.1 becomes 0.3 and signals, then -7 also becomes
  // 0.3 and does not. The closeness of doubles is relative, so 1.0 + 1e-13 is dropped while 1.0 +
  // 1e-9 is stored. Near 0 a relative measure has no scale, hence the steps from 0 to 1e-300 and
  // back. Countdown and font size have a lower end, but 1000 and 400 pass unchanged.
  const std::vector<Step> steps = {
      {"speed 1 again", [](TeleprompterManager& m) { m.setScrollSpeed(1.0); }, speed, 1.0, false},
      {"speed within 1e-12", [](TeleprompterManager& m) { m.setScrollSpeed(1.0 + 1e-13); }, speed, 1.0, false},
      {"speed beyond 1e-12", [](TeleprompterManager& m) { m.setScrollSpeed(1.0 + 1e-9); }, speed, 1.0 + 1e-9, true},
      {"speed below", [](TeleprompterManager& m) { m.setScrollSpeed(0.1); }, speed, 0.3, true},
      {"speed below again", [](TeleprompterManager& m) { m.setScrollSpeed(-7); }, speed, 0.3, false},
      {"speed above", [](TeleprompterManager& m) { m.setScrollSpeed(9); }, speed, 2.5, true},
      {"speed at the top", [](TeleprompterManager& m) { m.setScrollSpeed(2.5); }, speed, 2.5, false},
      {"countdown negative", [](TeleprompterManager& m) { m.setCountdownSec(-5); }, countdown, 0, true},
      {"countdown -1 is 0", [](TeleprompterManager& m) { m.setCountdownSec(-1); }, countdown, 0, false},
      {"countdown large", [](TeleprompterManager& m) { m.setCountdownSec(1000); }, countdown, 1000, true},
      {"font small", [](TeleprompterManager& m) { m.setFontSize(10); }, font, 24, true},
      {"font 23 is 24", [](TeleprompterManager& m) { m.setFontSize(23); }, font, 24, false},
      {"font 25", [](TeleprompterManager& m) { m.setFontSize(25); }, font, 25, true},
      {"font large", [](TeleprompterManager& m) { m.setFontSize(400); }, font, 400, true},
      {"opacity below", [](TeleprompterManager& m) { m.setBackgroundOpacity(-1); }, opacity, 0.0, true},
      {"opacity from 0", [](TeleprompterManager& m) { m.setBackgroundOpacity(1e-300); }, opacity, 1e-300, true},
      {"opacity to 0", [](TeleprompterManager& m) { m.setBackgroundOpacity(0.0); }, opacity, 0.0, true},
      {"opacity above", [](TeleprompterManager& m) { m.setBackgroundOpacity(3); }, opacity, 1.0, true},
      {"text colour empty", [](TeleprompterManager& m) { m.setTextColor(""); }, text_color, "default", false},
      {"text colour", [](TeleprompterManager& m) { m.setTextColor("#112233"); }, text_color, "#112233", true},
      {"text colour again", [](TeleprompterManager& m) { m.setTextColor("#112233"); }, text_color, "#112233", false},
      {"background empty", [](TeleprompterManager& m) { m.setBackgroundColor(""); }, back_color, "default", false},
      {"background", [](TeleprompterManager& m) { m.setBackgroundColor("#000000"); }, back_color, "#000000", true},
      {"countdown on again", [](TeleprompterManager& m) { m.setCountdownEnabled(true); },
       [](S s) { return QVariant(s.countdownEnabled); }, true, false},
      {"countdown off", [](TeleprompterManager& m) { m.setCountdownEnabled(false); },
       [](S s) { return QVariant(s.countdownEnabled); }, false, true},
      {"guide line on again", [](TeleprompterManager& m) { m.setGuideLineEnabled(true); },
       [](S s) { return QVariant(s.guideLineEnabled); }, true, false},
      {"guide line off", [](TeleprompterManager& m) { m.setGuideLineEnabled(false); },
       [](S s) { return QVariant(s.guideLineEnabled); }, false, true},
      {"loop off again", [](TeleprompterManager& m) { m.setLoopEnabled(false); },
       [](S s) { return QVariant(s.loopEnabled); }, false, false},
      {"loop on", [](TeleprompterManager& m) { m.setLoopEnabled(true); },
       [](S s) { return QVariant(s.loopEnabled); }, true, true},
      {"on top again", [](TeleprompterManager& m) { m.setPlayerAlwaysOnTop(true); },
       [](S s) { return QVariant(s.playerAlwaysOnTop); }, true, false},
      {"on top off", [](TeleprompterManager& m) { m.setPlayerAlwaysOnTop(false); },
       [](S s) { return QVariant(s.playerAlwaysOnTop); }, false, true},
  };
  for (const Step& step : steps) {
    const int before = changed.size();
    step.set(*store);
    EXPECT_EQ(step.get(store->settings()), step.want) << step.what;
    // Counts only the signals of this step, so a setter that signals twice fails as well as one
    // that stays silent.
    EXPECT_EQ(changed.size() - before, step.signals_change ? 1 : 0) << step.what;
  }
  EXPECT_FALSE(store->playerAlwaysOnTop());
  // The changes are written together once the pause has passed.
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return QFile::exists(store->SettingsPath()); }));
  // Looks at the file itself, without the manager's loading rules, which would fill in or correct
  // a wrong field.
  const QJsonObject written =
      QJsonDocument::fromJson(ReadBytes(store->SettingsPath())).object().value("settings").toObject();
  EXPECT_DOUBLE_EQ(written.value("scrollSpeed").toDouble(), 2.5);
  EXPECT_EQ(written.value("countdownSec").toInt(), 1000);
  EXPECT_EQ(written.value("fontSize").toInt(), 400);
  EXPECT_DOUBLE_EQ(written.value("backgroundOpacity").toDouble(), 1.0);
  EXPECT_EQ(written.value("backgroundColor").toString(), "#000000");
  // The fallback passed to toBool is the opposite of the expected value, here and on the next
  // line, so a missing key fails the check instead of passing by luck.
  EXPECT_FALSE(written.value("guideLineEnabled").toBool(true));
  EXPECT_TRUE(written.value("loopEnabled").toBool(false));
  // A second store reads every field back (none of them is a default now).
  auto again = Open();
  // The first store is still open, but the two share nothing in memory, so these values can come
  // only from the file. The reference is valid as long as `again` lives.
  const Rureva::TeleprompterSettings& read = again->settings();
  EXPECT_DOUBLE_EQ(read.scrollSpeed, 2.5);
  EXPECT_FALSE(read.countdownEnabled);
  EXPECT_EQ(read.countdownSec, 1000);
  EXPECT_FALSE(read.guideLineEnabled);
  EXPECT_TRUE(read.loopEnabled);
  EXPECT_EQ(read.fontSize, 400);
  EXPECT_EQ(read.textColor, "#112233");
  EXPECT_EQ(read.backgroundColor, "#000000");
  EXPECT_DOUBLE_EQ(read.backgroundOpacity, 1.0);
  EXPECT_FALSE(read.playerAlwaysOnTop);
}

// The signals of the script operations, with their rows, as the view model
// follows them.
TEST_F(TeleprompterStoreTest, ScriptOperationsSignalTheirRowsAndTheCurrentScript) {
  auto store = Open();
  QSignalSpy added(store.get(), &TeleprompterManager::scriptAdded);
  QSignalSpy updated(store.get(), &TeleprompterManager::scriptUpdated);
  QSignalSpy current(store.get(), &TeleprompterManager::currentIndexChanged);
  QSignalSpy start(store.get(), &TeleprompterManager::startRequested);
  // Without a current script the request is dropped silently, and the two lookups below return
  // null, which callers must check for.
  store->requestStartForCurrentScript();
  EXPECT_EQ(start.size(), 0);
  EXPECT_EQ(store->scriptAt(0), nullptr);
  EXPECT_EQ(store->currentScript(), nullptr);

  const int a = store->createScript("a", "text");
  ASSERT_EQ(added.size(), 1);
  EXPECT_EQ(added.at(0).at(0).toInt(), 0);
  ASSERT_EQ(current.size(), 1);
  // The first script moves the current row from -1, no row, to 0.
  EXPECT_EQ(current.at(0).at(0).toInt(), -1);
  EXPECT_EQ(current.at(0).at(1).toInt(), 0);
  // The newer script goes first and becomes current; the signal comes even
  // though the current row stays 0.
  const int b = store->createScript("b", "");
  EXPECT_EQ(store->scripts()[0].id, b);
  ASSERT_EQ(current.size(), 2);
  // Row 0 now holds another script. The signal with two equal rows is what tells a listener to
  // read the row again, so it must not be left out as "no change".
  EXPECT_EQ(current.at(1).at(0).toInt(), 0);
  EXPECT_EQ(current.at(1).at(1).toInt(), 0);
  EXPECT_EQ(store->currentScriptId(), b);

  // Selecting the current script again does nothing.
  EXPECT_TRUE(store->selectScript(b));
  EXPECT_EQ(current.size(), 2);
  EXPECT_TRUE(store->selectScript(a));
  ASSERT_EQ(current.size(), 3);
  // b is in row 0 and a in row 1, so the signal reports the step from 0 to 1.
  EXPECT_EQ(current.at(2).at(0).toInt(), 0);
  EXPECT_EQ(current.at(2).at(1).toInt(), 1);
  EXPECT_FALSE(store->selectScript(77));
  store->requestStartForCurrentScript();
  ASSERT_EQ(start.size(), 1);
  // The failed selection of 77 left a as the current script. The signal carries the script's id,
  // not its row.
  EXPECT_EQ(start.at(0).at(0).toInt(), a);

  // Renaming: trimmed, the same title again changes nothing, a blank one
  // becomes the default title; the order and the current row stay.
  const qint64 stamp = store->scriptById(a)->updatedAt;
  // True means that the script exists, not that something changed: "  a  " is trimmed to the title
  // it already has, so neither a signal nor a new stamp follows.
  EXPECT_TRUE(store->renameScript(a, "  a  "));
  EXPECT_EQ(updated.size(), 0);
  EXPECT_EQ(store->scriptById(a)->updatedAt, stamp);
  EXPECT_TRUE(store->renameScript(a, "   "));
  EXPECT_EQ(store->scriptById(a)->title, store->BuildDefaultTitle(a));
  ASSERT_EQ(updated.size(), 1);
  EXPECT_EQ(updated.at(0).at(0).toInt(), 1);
  // Not a strict comparison, because creation and renaming may fall in the same millisecond.
  EXPECT_GE(store->scriptById(a)->updatedAt, stamp);
  EXPECT_EQ(current.size(), 3);
  EXPECT_FALSE(store->renameScript(77, "x"));
  // Edits b while a is current: the signal names row 0, b's own, and the edit neither selects b
  // nor moves it.
  EXPECT_TRUE(store->updateScriptContent(b, "b text", TeleprompterManager::SourceManualInput));
  ASSERT_EQ(updated.size(), 2);
  EXPECT_EQ(updated.at(1).at(0).toInt(), 0);
  EXPECT_EQ(store->scripts()[0].id, b);
  EXPECT_EQ(store->currentScriptId(), a);
  EXPECT_EQ(current.size(), 3);
  // Each run of blanks, tabs and line ends becomes one blank and the ends are trimmed. The "..."
  // appears only when something was cut, so the 80 characters on the next line come back
  // unchanged.
  EXPECT_EQ(store->buildContentPreview("  one \n\n two\t three  "), "one two three");
  EXPECT_EQ(store->buildContentPreview(QString(80, QLatin1Char('x'))), QString(80, QLatin1Char('x')));
  EXPECT_EQ(store->calculateEstimatedDurationSec("abcdefgh"), 2);
  EXPECT_EQ(store->calculateEstimatedDurationSec("abcdefghi"), 3);
}

// An import rejected at once passes its own error key through without
// running; a cancelled one ends in its own state and never reaches the
// script.
TEST_F(TeleprompterStoreTest, RejectedAndCancelledImportsEndInTheirOwnStates) {
  QTemporaryDir dir;
  auto store = Open();
  // "kept" is the content that must still be there after the rejected and the cancelled import.
  const int id = store->createScript("s", "kept");
  QSignalSpy states(store.get(), &TeleprompterManager::importStateChanged);
  QSignalSpy keys(store.get(), &TeleprompterManager::importStatusKeyChanged);
  QSignalSpy succeeded(store.get(), &TeleprompterManager::importSucceeded);
  // Returns true although the import fails: the request was accepted, and the failure is reported
  // through the state before the call returns.
  EXPECT_TRUE(store->startImportFileToScript(id, dir.path()));
  EXPECT_EQ(store->importState(), TeleprompterManager::ImportFailed);
  EXPECT_EQ(store->importStatusKey(), "teleprompter_import_error_directory_not_supported");
  // A single change means the state went straight to failed and never through running.
  EXPECT_EQ(states.size(), 1);
  EXPECT_EQ(keys.size(), 1);

  const QString path = dir.path() + "/speech.txt";
  WriteBytes(path, "never arrives");
  ASSERT_TRUE(store->startImportFileToScript(id, path));
  EXPECT_EQ(store->importState(), TeleprompterManager::ImportRunning);
  store->cancelImport();
  EXPECT_EQ(store->importState(), TeleprompterManager::ImportCancelled);
  EXPECT_EQ(store->importStatusKey(), "teleprompter_import_cancelled");
  // The three changes so far are failed, running and cancelled, and the status key changed along
  // with each of them.
  EXPECT_EQ(states.size(), 3);
  EXPECT_EQ(keys.size(), 3);
  // The read that was under way finishes and is dropped.
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(20000));
  // waitForDone only sees the read end on its pool thread. The news of it reaches this thread as
  // an event, so the queue has to be run before the checks can show that the result was dropped;
  // the second round takes up events posted during the first.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(succeeded.size(), 0);
  EXPECT_EQ(store->scriptById(id)->content, "kept");
  EXPECT_EQ(store->importState(), TeleprompterManager::ImportCancelled);

  // A new import replaces a running one: the old one is reported cancelled,
  // the new one reaches the script.
  const QString other = dir.path() + "/other.txt";
  WriteBytes(other, "second");
  ASSERT_TRUE(store->startImportFileToScript(id, path));
  ASSERT_TRUE(store->startImportFileToScript(id, other));
  // The cancellation of the first import is reported before the start of the second, so running is
  // the state that remains. In the other order the new import would look cancelled.
  EXPECT_EQ(store->importState(), TeleprompterManager::ImportRunning);
  EXPECT_EQ(store->importStatusKey(), "importing_file");
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return succeeded.size() == 1; }));
  EXPECT_EQ(store->scriptById(id)->content, "second");
  EXPECT_EQ(store->importState(), TeleprompterManager::ImportIdle);
  EXPECT_TRUE(store->importStatusKey().isEmpty());
}

// Edits stamp the script with the time of the change and leave its creation
// time; a text of exactly the limit is not cut.
TEST_F(TeleprompterStoreTest, EditsStampTheChangeTimeAndATextAtTheLimitIsNotCut) {
  // The times 10 and 5 lie so far in the past that a stamp made during the test cannot be mistaken
  // for them, and no waiting is needed.
  WriteBytes(StoreFolder() + "/scripts.json", R"({"currentScriptId": 1, "scripts": [
      {"id": 1, "title": "old", "content": "old text", "createdAt": 10, "updatedAt": 10},
      {"id": 2, "title": "older", "content": "", "createdAt": 5, "updatedAt": 5}
    ], "version": 1})");
  auto store = Open();
  ASSERT_EQ(store->scripts().size(), 2u);
  QSignalSpy clipped(store.get(), &TeleprompterManager::scriptContentClipped);
  // Taken before the edits, so a correct stamp is equal or later, even within the same
  // millisecond.
  const qint64 before = QDateTime::currentMSecsSinceEpoch();
  ASSERT_TRUE(store->updateScriptContent(1, QString(100000, QLatin1Char('y')), TeleprompterManager::SourcePaste));
  EXPECT_EQ(store->scriptById(1)->content.size(), 100000);
  EXPECT_EQ(clipped.size(), 0);
  EXPECT_GE(store->scriptById(1)->updatedAt, before);
  EXPECT_EQ(store->scriptById(1)->createdAt, 10);
  ASSERT_TRUE(store->renameScript(2, "renamed"));
  EXPECT_GE(store->scriptById(2)->updatedAt, before);
  EXPECT_EQ(store->scriptById(2)->createdAt, 5);
  // Neither edit moves a script: the order is by creation time.
  EXPECT_EQ(store->scripts()[0].id, 1);
  // Script 2 was edited last, so an order by updatedAt would have put it first.
  EXPECT_EQ(store->scripts()[1].id, 2);
  // One character more than the text above: now the cut happens and is signalled with the script's
  // id and the source of the edit.
  ASSERT_TRUE(store->updateScriptContent(2, QString(100001, QLatin1Char('z')), TeleprompterManager::SourceImport));
  ASSERT_EQ(clipped.size(), 1);
  EXPECT_EQ(clipped.at(0).at(0).toInt(), 2);
  EXPECT_EQ(clipped.at(0).at(1).toInt(), int(TeleprompterManager::SourceImport));
  EXPECT_EQ(store->scriptById(2)->content, QString(100000, QLatin1Char('z')));
}

// A script read from the file with id 0 is a script like any other: an
// import reaches it.
TEST_F(TeleprompterStoreTest, AnImportReachesAScriptWithIdZero) {
  // Here 0 is a real id, both for the script and as the current one, so code that tests an id for
  // being non-zero would lose this script. The entry also lacks updatedAt and the file its
  // version, and both still load.
  WriteBytes(StoreFolder() + "/scripts.json",
             R"({"currentScriptId": 0, "scripts": [{"id": 0, "title": "zero", "content": "", "createdAt": 3}]})");
  QTemporaryDir dir;
  const QString path = dir.path() + "/zero.txt";
  WriteBytes(path, "for script zero");
  auto store = Open();
  ASSERT_NE(store->scriptById(0), nullptr);
  QSignalSpy succeeded(store.get(), &TeleprompterManager::importSucceeded);
  ASSERT_TRUE(store->startImportFileToScript(0, path));
  // Waits for the end of the import and not for its success, so a failed import goes on to the
  // checks below and shows its state there instead of using up the wait.
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return store->importState() != TeleprompterManager::ImportRunning; }));
  EXPECT_EQ(succeeded.size(), 1);
  EXPECT_EQ(store->importState(), TeleprompterManager::ImportIdle);
  EXPECT_EQ(store->scriptById(0)->content, "for script zero");
}

}  // namespace
