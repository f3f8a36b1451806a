// The script store: its two files across restarts, their recovery from
// damage, the list's order and ids, and the import into a script.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>

#include <memory>

#include "teleprompter/teleprompter_manager.h"
#include "teleprompter_test_env.h"

using Rureva::TeleprompterManager;
using Rureva::TeleprompterScript;

namespace {

QString StoreFolder() { return TeleprompterTestDataFolder() + "/teleprompter"; }

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

QByteArray ReadBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class TeleprompterStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { QDir(StoreFolder()).removeRecursively(); }
  void TearDown() override { QDir(StoreFolder()).removeRecursively(); }
  std::unique_ptr<TeleprompterManager> Open() { return std::make_unique<TeleprompterManager>(); }
};

TEST_F(TeleprompterStoreTest, ScriptsAndSettingsSurviveARestartInFilesAnOutsideReaderAccepts) {
  auto store = Open();
  EXPECT_FALSE(store->hasScripts());
  EXPECT_EQ(store->currentScriptId(), -1);
  EXPECT_DOUBLE_EQ(store->settings().scrollSpeed, 1.0);
  const int a = store->createScript("  First  ", "line one\r\nline two\rthree");
  const int b = store->createScript("", QString());
  ASSERT_TRUE(store->updateScriptContent(b, QString::fromUtf8("Grüße 你好"), TeleprompterManager::SourcePaste));
  ASSERT_TRUE(store->selectScript(a));
  store->setScrollSpeed(2.0);
  store->setCountdownSec(7);
  store->setTextColor("#FF6B8A");
  store->setBackgroundOpacity(0.25);
  store->setPlayerAlwaysOnTop(false);
  // Nothing is written before the pause in the changes has passed.
  EXPECT_FALSE(QFile::exists(store->StoragePath()));
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return QFile::exists(store->SettingsPath()); }));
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
  EXPECT_TRUE(py.readAllStandardOutput().startsWith(QByteArray::number(a) + " 2 "));
  // No temporary file is left beside the two files.
  EXPECT_EQ(QDir(StoreFolder()).entryList(QDir::Files).size(), 2) << QDir(StoreFolder()).entryList().join(",").toStdString();
}

TEST_F(TeleprompterStoreTest, ADamagedFileIsKeptAsideAndNotReplacedByAnEmptyList) {
  const QByteArray damaged = "{\"scripts\": [ {\"id\": 1, \"title\": \"Keynote\", \"content\": \"half a fi";
  WriteBytes(StoreFolder() + "/scripts.json", damaged);
  WriteBytes(StoreFolder() + "/setting.json", "[1, 2, 3]");
  auto store = Open();
  EXPECT_FALSE(store->hasScripts());
  const QStringList aside = store->DamagedFilesKeptAside();
  ASSERT_EQ(aside.size(), 2);
  // The damaged bytes are kept as they were, beside the store's files.
  bool found_scripts = false;
  for (const QString& path : aside) {
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(store->StoragePath()).absolutePath());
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
  EXPECT_TRUE(Open()->DamagedFilesKeptAside().isEmpty());
}

TEST_F(TeleprompterStoreTest, LoadingAppliesTheFieldRulesAndSkipsBadEntries) {
  WriteBytes(StoreFolder() + "/setting.json",
             R"({"settings": {"scrollSpeed": 5, "fontSize": 10, "countdownSec": -3, "backgroundOpacity": 1.5,
                 "textColor": "", "loopEnabled": "yes"}, "version": 1})");
  WriteBytes(StoreFolder() + "/scripts.json", R"({"currentScriptId": 99, "scripts": [
      {"title": "no id", "createdAt": 5},
      {"id": -4, "title": "negative"},
      {"id": "7", "title": "string id", "createdAt": 10},
      "not an object",
      {"id": 3, "title": "  ", "content": "b", "createdAt": "20", "updatedAt": -8},
      {"id": 5, "title": "same ms, higher id", "createdAt": 20}
    ], "version": 1})");
  auto store = Open();
  EXPECT_DOUBLE_EQ(store->settings().scrollSpeed, 2.5);
  EXPECT_EQ(store->settings().fontSize, 24);
  EXPECT_EQ(store->settings().countdownSec, 0);
  EXPECT_DOUBLE_EQ(store->settings().backgroundOpacity, 1.0);
  EXPECT_EQ(store->settings().textColor, "default");
  EXPECT_FALSE(store->settings().loopEnabled);
  EXPECT_TRUE(store->settings().playerAlwaysOnTop);
  ASSERT_EQ(store->scripts().size(), 3u);
  // Newest first; the same millisecond puts the higher id first.
  EXPECT_EQ(store->scripts()[0].id, 5);
  EXPECT_EQ(store->scripts()[1].id, 3);
  EXPECT_EQ(store->scripts()[2].id, 0);
  EXPECT_EQ(store->scripts()[1].title, store->BuildDefaultTitle(3));
  EXPECT_EQ(store->scripts()[1].createdAt, 20);
  EXPECT_EQ(store->scripts()[1].updatedAt, 0);
  // An unknown current id makes the newest script current.
  EXPECT_EQ(store->currentScriptId(), 5);
  EXPECT_TRUE(store->DamagedFilesKeptAside().isEmpty());
}

TEST_F(TeleprompterStoreTest, IdsAreReusedLowestFirstAndDeletingMovesTheCurrentScript) {
  auto store = Open();
  EXPECT_EQ(store->createScript("a", ""), 1);
  EXPECT_EQ(store->createScript("b", ""), 2);
  EXPECT_EQ(store->createScript("c", ""), 3);
  EXPECT_EQ(store->currentScriptId(), 3);
  ASSERT_TRUE(store->selectScript(1));
  QSignalSpy current(store.get(), &TeleprompterManager::currentIndexChanged);
  QSignalSpy removed(store.get(), &TeleprompterManager::scriptRemoved);
  // Deleting a script before the current one keeps the same script current.
  const int row_of_2 = static_cast<int>(&*store->scriptById(2) - &store->scripts()[0]);
  ASSERT_TRUE(store->deleteScript(2));
  EXPECT_EQ(removed.size(), 1);
  EXPECT_EQ(removed.at(0).at(0).toInt(), row_of_2);
  EXPECT_EQ(current.size(), 0);
  EXPECT_EQ(store->currentScriptId(), 1);
  EXPECT_EQ(store->createScript("d", ""), 2);
  // Deleting the current script makes the newest one current.
  ASSERT_TRUE(store->selectScript(1));
  ASSERT_TRUE(store->deleteScript(1));
  EXPECT_EQ(store->currentScriptId(), store->scripts()[0].id);
  EXPECT_FALSE(store->deleteScript(1));
  ASSERT_TRUE(store->deleteScript(2));
  ASSERT_TRUE(store->deleteScript(3));
  EXPECT_EQ(store->currentScriptId(), -1);
}

TEST_F(TeleprompterStoreTest, ContentIsNormalisedClippedAndCompletesCreationOnce) {
  auto store = Open();
  QSignalSpy clipped(store.get(), &TeleprompterManager::scriptContentClipped);
  QSignalSpy completed(store.get(), &TeleprompterManager::scriptCreationCompleted);
  const QString over(100001, QLatin1Char('x'));
  const int id = store->createScript("t", over);
  EXPECT_EQ(store->scriptById(id)->content.size(), 100000);
  EXPECT_EQ(clipped.size(), 0);  // not through creation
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
  ASSERT_TRUE(store->updateScriptContent(id, over, TeleprompterManager::SourcePaste));
  EXPECT_EQ(clipped.size(), 1);
  EXPECT_EQ(store->scriptById(id)->updatedAt, updated);
  EXPECT_FALSE(store->updateScriptContent(999, "x", 0));
  EXPECT_EQ(store->calculateWordCount("ab cd"), 5);
  EXPECT_EQ(store->calculateEstimatedDurationSec(""), 0);
  EXPECT_EQ(store->calculateEstimatedDurationSec("abcd"), 1);
  EXPECT_EQ(store->calculateEstimatedDurationSec("abcde"), 2);
  QString lines;
  for (int i = 0; i < 10; ++i) lines += QString(9, QLatin1Char('a' + i)) + "\n";
  EXPECT_EQ(store->buildContentPreview(lines), QString(lines.left(80)).replace('\n', ' ') + "...");
}

TEST_F(TeleprompterStoreTest, AFolderInTheWayOfTheStoreIsLoggedAndTheStoreKeepsWorking) {
  QDir().mkpath(TeleprompterTestDataFolder());
  WriteBytes(StoreFolder(), "a file where the folder should be");
  auto store = Open();
  const int id = store->createScript("kept in memory", "text");
  store->flush();
  EXPECT_FALSE(QFileInfo(store->StoragePath()).exists());
  EXPECT_EQ(store->scriptById(id)->title, "kept in memory");
  store.reset();
  QFile::remove(StoreFolder());
}

TEST_F(TeleprompterStoreTest, AnImportReachesItsScriptOrFailsWhenTheScriptWentAway) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/speech.txt";
  WriteBytes(path, "Good morning\r\neveryone");
  auto store = Open();
  const int id = store->createScript("", "");
  const int other = store->createScript("other", "");
  ASSERT_TRUE(store->selectScript(id));
  QSignalSpy succeeded(store.get(), &TeleprompterManager::importSucceeded);
  QSignalSpy completed(store.get(), &TeleprompterManager::scriptCreationCompleted);
  ASSERT_TRUE(store->startImportFileToScript(id, path));
  EXPECT_EQ(store->importState(), TeleprompterManager::ImportRunning);
  EXPECT_EQ(store->importStatusKey(), "importing_file");
  // Selecting another script while the import runs keeps its state.
  ASSERT_TRUE(store->selectScript(other));
  EXPECT_EQ(store->importStatusKey(), "importing_file");
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return succeeded.size() == 1; }));
  EXPECT_EQ(store->scriptById(id)->content, "Good morning\neveryone");
  EXPECT_EQ(store->importState(), TeleprompterManager::ImportIdle);
  EXPECT_TRUE(store->importStatusKey().isEmpty());
  ASSERT_EQ(completed.size(), 1);
  EXPECT_EQ(completed.at(0).at(1).toInt(), int(TeleprompterManager::SourceImport));

  // The target is deleted while its file is being read.
  ASSERT_TRUE(store->startImportFileToScript(other, path));
  ASSERT_TRUE(store->deleteScript(other));
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return store->importState() != TeleprompterManager::ImportRunning; }));
  EXPECT_EQ(store->importState(), TeleprompterManager::ImportFailed);
  EXPECT_EQ(store->importStatusKey(), "teleprompter_import_error_unknown");
  // Selecting a script after a failure clears the state.
  const int third = store->createScript("third", "");
  ASSERT_TRUE(store->selectScript(id));
  (void)third;
  EXPECT_EQ(store->importState(), TeleprompterManager::ImportIdle);
  EXPECT_TRUE(store->importStatusKey().isEmpty());
  EXPECT_FALSE(store->startImportFileToScript(id, "   "));
  EXPECT_FALSE(store->startImportFileToScript(12345, path));
}

}  // namespace
