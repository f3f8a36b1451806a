#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QMetaProperty>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtTest/QSignalSpy>

#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "llog/log_capture.h"
#include "modules/translation/crv_translator.h"
#include "settings/app_settings.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/path_helper.h"
#include "utilities/test/test_env.h"
#include "utilities/test/hang_guard.h"

namespace {

const auto* const kTranslatorEnv = ::testing::AddGlobalTestEnvironment(
    new PrivateHomeQtEnvironment<QGuiApplication>("crv_translator_test"));

void TranslatorTestWrite(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(data);
}

// Whether the log holds a line of that level (" W ", " E ") ending with
// `tail`.
bool TranslatorTestLogLine(const crv::testing::LogCapture& log, const char* level, const std::string& tail) {
  std::istringstream lines(log.Text());
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(level) != std::string::npos && line.size() >= tail.size() &&
        line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
      return true;
  }
  return false;
}

class CountingObserver : public Rureva::IDynamicUpdate {
 public:
  void UpdateTranslation() override { ++calls; }
  int calls = 0;
};

// Like the tray icon: a QObject that registers itself while it is built.
class SelfRegisteringObserver : public QObject, public Rureva::IDynamicUpdate {
 public:
  SelfRegisteringObserver(Rureva::CrvTranslator* t, const QString& name, int* calls) : calls_(calls) {
    t->AddTranslationObservers(name, this);
  }
  void UpdateTranslation() override { ++*calls_; }

 private:
  int* calls_;
};

TEST(CrvTranslatorTest, DestroyedObserversAreNotCalled) {
  Rureva::CrvTranslator t;
  TranslatorTestWrite(Rureva::Helper::GetAppBuiltinTranslationFiles("it"), R"({"hello": "Ciao"})");
  int kept = 0, gone = 0;
  SelfRegisteringObserver keeper(&t, "kept", &kept);
  auto short_lived = std::make_unique<SelfRegisteringObserver>(&t, "gone", &gone);
  short_lived.reset();
  t.onChangeLanguage("it");
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(gone, 0);
}

TEST(CrvTranslatorTest, MissingKeysShowAsTheKey) {
  Rureva::CrvTranslator t;
  EXPECT_TRUE(t.isEmpty());
  EXPECT_EQ(t.Str("start.airecord"), "start.airecord");
  EXPECT_EQ(t.translate("ctx", "system_exit"), "system_exit");
  EXPECT_EQ(t.getEmptyStr(), "");
}

TEST(CrvTranslatorTest, LoadReplacesTableAndKeepsItOnErrors) {
  QTemporaryDir dir;
  Rureva::CrvTranslator t;
  TranslatorTestWrite(dir.path() + "/one.json",
                      R"({"a": "A", "b": 5, "e": "", "o": {"x": "y"}, "k": "first", "ü": "Ü"})");
  ASSERT_TRUE(t.load(dir.path() + "/one.json", "", "", ""));
  struct Case {
    const char* key;
    const char* shown;
  } loaded[] = {{"a", "A"}, {"b", ""}, {"e", ""}, {"o", ""}, {"k", "first"}, {"ü", "Ü"}, {"zz", "zz"}};
  for (const Case& c : loaded) EXPECT_EQ(t.Str(QString::fromUtf8(c.key)), QString::fromUtf8(c.shown)) << c.key;
  EXPECT_EQ(t.translate(nullptr, "a"), "A");
  EXPECT_EQ(t.translate(nullptr, "b"), "");
  EXPECT_FALSE(t.isEmpty());

  // A second language does not inherit the first one's texts: a text it
  // lacks is not shown in the language left.
  TranslatorTestWrite(dir.path() + "/two.json", R"({"a": "A2", "b": "B2"})");
  ASSERT_TRUE(t.load(dir.path() + "/two.json", "", "", ""));
  EXPECT_EQ(t.Str("a"), "A2");
  EXPECT_EQ(t.Str("b"), "B2");
  EXPECT_EQ(t.Str("k"), "k");

  // Failed loads keep the table.
  TranslatorTestWrite(dir.path() + "/bad.json", R"({"a": "broken)");
  EXPECT_FALSE(t.load(dir.path() + "/bad.json", "", "", ""));
  EXPECT_FALSE(t.load(dir.path() + "/missing.json", "", "", ""));
  EXPECT_EQ(t.Str("a"), "A2");

  // An array at the top level is a document without members: it loads, and
  // leaves a table without texts.
  TranslatorTestWrite(dir.path() + "/array.json", R"(["a", "b"])");
  EXPECT_TRUE(t.load(dir.path() + "/array.json", "", "", ""));
  EXPECT_TRUE(t.isEmpty());
  EXPECT_EQ(t.Str("a"), "a");
}

// A language whose table lacks a text, or holds an empty or non-string one,
// shows the English text in its place; a key not even English has shows as
// the key; languages without a table are not offered.
TEST(CrvTranslatorTest, MissingTextsFallBackToEnglishAndOnlyTranslatedLanguagesAreOffered) {
  TranslatorTestWrite(Rureva::Helper::GetAppBuiltinTranslationFiles("English"),
                      R"({"save": "Save", "quit": "Quit", "count": "Words", "only_en": "English only"})");
  TranslatorTestWrite(Rureva::Helper::GetAppBuiltinTranslationFiles("ja"),
                      R"({"save": "保存", "quit": "", "count": 3})");
  Rureva::CrvTranslator t;
  t.onChangeLanguage("ja");
  struct Case {
    const char* key;
    const char* shown;
  } cases[] = {{"save", "保存"}, {"quit", "Quit"}, {"count", "Words"}, {"only_en", "English only"},
               {"no_such_key", "no_such_key"}};
  for (const Case& c : cases) EXPECT_EQ(t.Str(c.key), QString::fromUtf8(c.shown)) << c.key;
  EXPECT_EQ(t.translate(nullptr, "quit"), "Quit");
  // Back to English: its own texts.
  t.onChangeLanguage("English");
  EXPECT_EQ(t.Str("save"), "Save");
  EXPECT_EQ(t.Str("quit"), "Quit");

  QStringList offered;
  for (const QVariant& v : t.availableLanguages()) offered << v.toMap().value("id").toString();
  EXPECT_TRUE(offered.contains("English"));
  EXPECT_TRUE(offered.contains("ja"));
  EXPECT_FALSE(offered.contains("ko"));
  // A downloaded table alone is enough.
  TranslatorTestWrite(Rureva::Helper::GetUpdatedTranslationFiles("ko"), R"({"save": "저장"})");
  offered.clear();
  for (const QVariant& v : t.availableLanguages()) offered << v.toMap().value("id").toString();
  EXPECT_TRUE(offered.contains("ko"));
  QFile::remove(Rureva::Helper::GetUpdatedTranslationFiles("ko"));
  QFile::remove(Rureva::Helper::GetAppBuiltinTranslationFiles("ja"));
}

TEST(CrvTranslatorTest, ChangeLanguagePrefersDownloadedFile) {
  auto* settings = Rureva::AppSettings::Singleton();
  Rureva::CrvTranslator t;
  CountingObserver first, second;
  t.AddTranslationObservers("tray", &first);
  t.AddTranslationObservers("tray", &second);  // replaces the first
  QSignalSpy changed(&t, &Rureva::CrvTranslator::languageChanged);

  t.onChangeLanguage("");
  EXPECT_EQ(changed.count(), 0);

  // Only a built-in file: loaded, and the stored translation version cleared.
  settings->SetTranslationVersion("7");
  TranslatorTestWrite(Rureva::Helper::GetAppBuiltinTranslationFiles("de"), R"({"hello": "Hallo eingebaut"})");
  t.onChangeLanguage("de");
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(t.Str("hello"), "Hallo eingebaut");
  EXPECT_TRUE(settings->CurrentTranslationVersion().isEmpty());
  EXPECT_EQ(settings->curLanguage(), "de");
  EXPECT_EQ(first.calls, 0);
  EXPECT_EQ(second.calls, 1);

  // A downloaded file wins.
  settings->SetTranslationVersion("8");
  TranslatorTestWrite(Rureva::Helper::GetUpdatedTranslationFiles("de"), R"({"hello": "Hallo"})");
  t.onChangeLanguage("de");
  EXPECT_EQ(t.Str("hello"), "Hallo");
  EXPECT_EQ(settings->CurrentTranslationVersion(), "8");

  // An unknown code loads the English file and is stored.
  TranslatorTestWrite(Rureva::Helper::GetAppBuiltinTranslationFiles("English"), R"({"hello": "Hello"})");
  t.onChangeLanguage("xx");
  EXPECT_EQ(t.Str("hello"), "Hello");
  EXPECT_EQ(settings->curLanguage(), "xx");

  // A file that fails to load changes nothing.
  TranslatorTestWrite(Rureva::Helper::GetUpdatedTranslationFiles("fr"), "not json");
  const int before = changed.count();
  t.onChangeLanguage("fr");
  EXPECT_EQ(changed.count(), before);
  EXPECT_EQ(settings->curLanguage(), "xx");
  EXPECT_EQ(t.Str("hello"), "Hello");
}

TEST(CrvTranslatorTest, OnlyRegularFilesOfSaneSizeAreLoaded) {
  QTemporaryDir dir;
  Rureva::CrvTranslator t;
  TranslatorTestWrite(dir.path() + "/ok.json", R"({"a": "A"})");
  const QByteArray fifo = QFile::encodeName(dir.path() + "/fifo.json");
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(dir.path() + "/ok.json", dir.path() + "/link.json"));
  ASSERT_TRUE(QFile::link("/dev/zero", dir.path() + "/zero.json"));
  // Valid tables padded with blanks: 8 MiB is the most that loads.
  const qint64 limit = 8 * 1024 * 1024;
  for (const auto& [name, size] : {std::pair<QString, qint64>{"/limit.json", limit}, {"/big.json", limit + 1}}) {
    QByteArray table = R"({"big": "B"})";
    table.append(QByteArray(size - table.size(), ' '));
    TranslatorTestWrite(dir.path() + name, table);
    ASSERT_EQ(QFileInfo(dir.path() + name).size(), size);
  }
  veyra_test::HangGuard guard([&] { veyra_test::ReleaseFifoReader(fifo.toStdString()); });
  EXPECT_FALSE(t.load(dir.path() + "/fifo.json", "", "", ""));
  EXPECT_FALSE(t.load(dir.path() + "/zero.json", "", "", ""));
  EXPECT_FALSE(t.load(dir.path() + "/big.json", "", "", ""));
  EXPECT_FALSE(guard.fired()) << "loading blocked on the FIFO";
  EXPECT_TRUE(t.isEmpty());
  EXPECT_TRUE(t.load(dir.path() + "/limit.json", "", "", ""));
  EXPECT_EQ(t.Str("big"), "B");
  // A link to a regular table is an installation choice and still loads.
  EXPECT_TRUE(t.load(dir.path() + "/link.json", "", "", ""));
  EXPECT_EQ(t.Str("a"), "A");
}

// What a user's log shows of a load: the path of a file that cannot be
// read, the parser's own error code for a text that is not JSON, and the
// switch's outcome with the language or the chosen file.
TEST(CrvTranslatorTest, LoadsAndSwitchesAreLoggedWithTheirPathOrCode) {
  QTemporaryDir dir;
  Rureva::CrvTranslator t;
  {
    const crv::testing::LogCapture log;
    EXPECT_FALSE(t.load(dir.path() + "/missing.json", "", "", ""));
    EXPECT_TRUE(TranslatorTestLogLine(
        log, " W ", "Application translation file can't be installed: " + (dir.path() + "/missing.json").toStdString()))
        << log.Text();
  }
  const QByteArray truncated = R"({"a": "A", "b")";
  QJsonParseError qtError;
  QJsonDocument::fromJson(truncated, &qtError);
  ASSERT_NE(qtError.error, QJsonParseError::NoError);
  TranslatorTestWrite(dir.path() + "/truncated.json", truncated);
  {
    const crv::testing::LogCapture log;
    EXPECT_FALSE(t.load(dir.path() + "/truncated.json", "", "", ""));
    EXPECT_TRUE(TranslatorTestLogLine(log, " W ", "Json format error:" + std::to_string(qtError.error))) << log.Text();
  }

  TranslatorTestWrite(Rureva::Helper::GetAppBuiltinTranslationFiles("nl"), R"({"hello": "Hallo"})");
  {
    const crv::testing::LogCapture log;
    t.onChangeLanguage("nl");
    EXPECT_TRUE(TranslatorTestLogLine(log, " E ", "change language success: nl")) << log.Text();
  }
  const QString broken = Rureva::Helper::GetUpdatedTranslationFiles("vi");
  TranslatorTestWrite(broken, truncated);
  {
    const crv::testing::LogCapture log;
    t.onChangeLanguage("vi");
    EXPECT_TRUE(TranslatorTestLogLine(log, " E ", "load language failed! " + broken.toStdString())) << log.Text();
    EXPECT_FALSE(log.Contains("change language success")) << log.Text();
  }
  {
    const crv::testing::LogCapture log;
    t.onChangeLanguage("");
    EXPECT_EQ(log.Text(), "");
  }
  {
    TranslatorTestWrite(dir.path() + "/good.json", R"({"a": "A"})");
    const crv::testing::LogCapture log;
    EXPECT_TRUE(t.load(dir.path() + "/good.json", "", "", ""));
    EXPECT_EQ(log.Text(), "");
  }
  QFile::remove(broken);
  QFile::remove(Rureva::Helper::GetAppBuiltinTranslationFiles("nl"));
}

// Installed into the application, the table answers Qt's own translation
// calls; what QML reads goes through the meta-object.
TEST(CrvTranslatorTest, QtTranslationCallsAndTheMetaObjectReachTheTable) {
  QTemporaryDir dir;
  Rureva::CrvTranslator t;
  TranslatorTestWrite(dir.path() + "/t.json", R"({"system_exit": "Beenden", "ü": "Ü"})");
  ASSERT_TRUE(t.load(dir.path() + "/t.json", "", "", ""));
  ASSERT_TRUE(QCoreApplication::installTranslator(&t));
  EXPECT_EQ(QCoreApplication::translate("Tray", "system_exit"), "Beenden");
  EXPECT_EQ(QCoreApplication::translate("Tray", "ü"), QString::fromUtf8("Ü"));
  EXPECT_EQ(QCoreApplication::translate("Tray", "system_pre"), "system_pre");
  QCoreApplication::removeTranslator(&t);

  QString text;
  ASSERT_TRUE(QMetaObject::invokeMethod(&t, "Str", Q_RETURN_ARG(QString, text), Q_ARG(QString, "system_exit")));
  EXPECT_EQ(text, "Beenden");
  const QMetaObject* meta = t.metaObject();
  const QMetaProperty empty = meta->property(meta->indexOfProperty("emptyStr"));
  ASSERT_TRUE(empty.isValid());
  EXPECT_FALSE(empty.isWritable());
  EXPECT_EQ(empty.read(&t).toString(), "");
  EXPECT_EQ(QByteArray(empty.notifySignal().name()), "languageChanged");
  EXPECT_EQ(Rureva::CrvTranslator::GetInstance(), Rureva::CrvTranslator::GetInstance());
}

// Observers: one per name, every name called once a switch succeeds, a
// null one skipped, none called by registering or by a failed switch.
TEST(CrvTranslatorTest, EveryRegisteredNameIsCalledOncePerSwitch) {
  Rureva::CrvTranslator t;
  CountingObserver tray, hotkeys, recording;
  t.AddTranslationObservers("tray", &tray);
  t.AddTranslationObservers("HotkeyManager", &hotkeys);
  t.AddTranslationObservers("AiRecordingViewModel", nullptr);
  t.AddTranslationObservers("AiRecordingViewModel2", &recording);
  EXPECT_EQ(tray.calls + hotkeys.calls + recording.calls, 0);
  TranslatorTestWrite(Rureva::Helper::GetAppBuiltinTranslationFiles("pl"), R"({"hello": "Cześć"})");
  t.onChangeLanguage("pl");
  EXPECT_EQ(tray.calls, 1);
  EXPECT_EQ(hotkeys.calls, 1);
  EXPECT_EQ(recording.calls, 1);
  TranslatorTestWrite(Rureva::Helper::GetUpdatedTranslationFiles("tr"), "[");
  t.onChangeLanguage("tr");
  EXPECT_EQ(tray.calls + hotkeys.calls + recording.calls, 3);
  QFile::remove(Rureva::Helper::GetUpdatedTranslationFiles("tr"));
  QFile::remove(Rureva::Helper::GetAppBuiltinTranslationFiles("pl"));
}

}  // namespace
