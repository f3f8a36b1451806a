#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtTest/QSignalSpy>

#include "modules/translation/crv_translator.h"
#include "settings/app_settings.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/path_helper.h"

namespace {

class TranslatorQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<QTemporaryDir>();
    qputenv("HOME", home_->path().toUtf8());
    qputenv("XDG_DATA_HOME", (home_->path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_->path() + "/config").toUtf8());
    qputenv("XDG_RUNTIME_DIR", home_->path().toUtf8());
    static int argc = 1;
    static char name[] = "crv_translator_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
    QCoreApplication::setOrganizationName("Corvana");
    QCoreApplication::setApplicationName("Corvana Veyra Controller");
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QTemporaryDir> home_;
  std::unique_ptr<QGuiApplication> app_;
};

const auto* const kTranslatorEnv = ::testing::AddGlobalTestEnvironment(new TranslatorQtEnvironment);

void TranslatorTestWrite(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(data);
}

class CountingObserver : public Rureva::IDynamicUpdate {
 public:
  void UpdateTranslation() override { ++calls; }
  int calls = 0;
};

TEST(CrvTranslatorTest, MissingKeysShowAsTheKey) {
  Rureva::CrvTranslator t;
  EXPECT_TRUE(t.isEmpty());
  EXPECT_EQ(t.Str("start.airecord"), "start.airecord");
  EXPECT_EQ(t.translate("ctx", "system_exit"), "system_exit");
  EXPECT_EQ(t.getEmptyStr(), "");
}

TEST(CrvTranslatorTest, LoadMergesAndKeepsTableOnErrors) {
  QTemporaryDir dir;
  Rureva::CrvTranslator t;
  TranslatorTestWrite(dir.path() + "/one.json", R"({"a": "A", "b": 5, "k": "first", "ü": "Ü"})");
  ASSERT_TRUE(t.load(dir.path() + "/one.json", "", "", ""));
  EXPECT_EQ(t.Str("a"), "A");
  EXPECT_EQ(t.Str("b"), "");  // not a string
  EXPECT_EQ(t.Str(QString::fromUtf8("ü")), QString::fromUtf8("Ü"));
  EXPECT_EQ(t.translate(nullptr, "a"), "A");
  EXPECT_FALSE(t.isEmpty());

  TranslatorTestWrite(dir.path() + "/two.json", R"({"a": "A2"})");
  ASSERT_TRUE(t.load(dir.path() + "/two.json", "", "", ""));
  EXPECT_EQ(t.Str("a"), "A2");
  EXPECT_EQ(t.Str("k"), "first");  // kept from the earlier file

  TranslatorTestWrite(dir.path() + "/bad.json", R"({"a": "broken)");
  EXPECT_FALSE(t.load(dir.path() + "/bad.json", "", "", ""));
  EXPECT_FALSE(t.load(dir.path() + "/missing.json", "", "", ""));
  EXPECT_EQ(t.Str("a"), "A2");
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

}  // namespace
