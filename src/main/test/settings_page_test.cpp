/*
 * Drives the QML settings page in a real window with synthetic clicks and keys, then checks that
 * what the user chose reaches the settings file and that the page follows changes made in code.
 * The fixture loads the main QML, shows page 3 and waits until it has a size; the tests then look
 * controls up by object name in the visual tree. Settings, translator and spline manager are
 * process-wide singletons that outlive a fixture, so the tests set their starting values and put
 * most of them back. The last test needs no window and checks a QML type registration through a
 * small component.
 */
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlComponent>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <memory>

#include "main/startup.h"
#include "main_test_support.h"
#include "modules/spline/spline_manager.h"
#include "modules/translation/crv_translator.h"
#include "settings/app_settings.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/qml_helper.h"

namespace {

// What the settings file holds for `key`, as another reader of it sees it.
QVariant IniValue(const QString& key) {
  // The sync comes first so that a change still held in memory is in the file before it is read. A
  // key the file lacks gives an invalid QVariant, which converts to false, 0 or an empty string.
  Rureva::AppSettings::Singleton()->Sync();
  QSettings ini(Rureva::AppSettings::Singleton()->startupIniPath(), QSettings::IniFormat);
  return ini.value(key);
}

// The first item of the visual tree under `root` named `name`.
QQuickItem* FindIn(QQuickItem* root, const QString& name) {
  // Depth first, with `root` itself included: a match deep under an earlier child wins over a
  // later sibling. Hidden items are found too, so a result says nothing about visibility.
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = FindIn(child, name)) return found;
  }
  return nullptr;
}

QQuickItem* FindItem(QQuickWindow* window, const char* name) {
  return FindIn(window->contentItem(), QString::fromLatin1(name));
}

// Scene coordinates are what QTest::mouseClick expects for a window. An unscaled 100 x 40 item at
// scene position (10, 20) gives (60, 40).
QPoint Centre(QQuickItem* item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// Chooses the entry whose value is `value` in a combo box the way a user's
// choice reaches it: the current index changes, then "activated" fires.
bool Choose(QQuickItem* box, const QVariant& value) {
  int index = -1;
  if (!QMetaObject::invokeMethod(box, "indexOfValue", Q_RETURN_ARG(int, index), Q_ARG(QVariant, value))) return false;
  // indexOfValue gives -1 for a value the list does not have; the box is then left as it was and
  // the caller's assertion fails.
  if (index < 0) return false;
  // Setting the index from code does not emit "activated", which Qt keeps for user interaction, so
  // the signal is invoked by hand. The index goes first so that a handler reading the box's
  // current value sees the new entry.
  box->setProperty("currentIndex", index);
  return QMetaObject::invokeMethod(box, "activated", Q_ARG(int, index));
}

class SettingsPageTest : public testing::Test {
 protected:
  void SetUp() override {
    main_test::EnsureMainTestApp();
    Rureva::RegisterQmlTypes();
    // Connected before the load, so that warnings raised while the QML loads are collected for the
    // failure message below.
    QObject::connect(&engine_, &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
      for (const QQmlError& e : list) errors_ << e.toString();
    });
    engine_.load(QUrl(QString::fromLatin1(Rureva::kMainQmlUrl)));
    window_ = Rureva::FindMainWindow(&engine_);
    ASSERT_NE(window_, nullptr) << errors_.join('\n').toStdString();
    window_->setProperty("currentPage", 3);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    page_ = FindItem(window_, "settingsPage");
    ASSERT_NE(page_, nullptr);
    // Clicks are aimed from item geometry, so the page must be visible and laid out before a test
    // computes a position.
    ASSERT_TRUE(QTest::qWaitFor([this] { return page_->isVisible() && page_->width() > 0; }, 10000));
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when there may be no window.
    if (window_ != nullptr) window_->hide();
  }

  // Types `text` into a text field as a user does and confirms it.
  void TypeInto(QQuickItem* field, const QString& text) {
    QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, Centre(field));
    // Keys sent to the window go to the item with active focus, so typing has to wait for it. A
    // failed assertion here leaves just this helper; the calling test goes on to its own checks.
    ASSERT_TRUE(QTest::qWaitFor([field] { return field->hasActiveFocus(); }, 5000));
    // Selects and deletes the old text, otherwise the new path would be inserted into it.
    QTest::keyClick(window_, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window_, Qt::Key_Backspace);
    // Characters are sent as Latin-1, so `text` must not hold others.
    for (const QChar c : text) QTest::keyClick(window_, c.toLatin1());
    QTest::keyClick(window_, Qt::Key_Return);
  }

  // The engine owns the window and its items; window_ and page_ are borrowed and must not be used
  // once it is gone.
  QQmlApplicationEngine engine_;
  QStringList errors_;
  QQuickWindow* window_ = nullptr;
  QQuickItem* page_ = nullptr;
};

TEST_F(SettingsPageTest, ControlsWriteTheUsersChoicesIntoTheSettingsFile) {
  Rureva::AppSettings* settings = Rureva::AppSettings::Singleton();
  QTemporaryDir photos;
  QTemporaryDir movies;
  ASSERT_TRUE(photos.isValid() && movies.isValid());

  auto* capture = FindItem(window_, "capturePathField");
  auto* recording = FindItem(window_, "recordingPathField");
  ASSERT_TRUE(capture != nullptr && recording != nullptr);
  // A fresh installation puts both on the desktop.
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  // The desktop folder may be absent on a test machine, and a missing folder is not accepted as a
  // target, as the "/missing" case below shows.
  QDir().mkpath(desktop);
  settings->setCapturePath(QString());
  settings->setRecordingPath(QString());
  EXPECT_EQ(capture->property("text").toString(), desktop);

  TypeInto(capture, photos.path());
  EXPECT_EQ(IniValue("preference/capture_path").toString(), photos.path());
  TypeInto(recording, movies.path());
  EXPECT_EQ(IniValue("preference/recording_path").toString(), movies.path());
  EXPECT_EQ(settings->recordingPath(), movies.path());

  // A folder that does not exist is not where the photos go: the field
  // shows the folder that is really used.
  TypeInto(capture, photos.path() + "/missing");
  EXPECT_EQ(capture->property("text").toString(), desktop);

  auto* format = FindItem(window_, "recordFormatBox");
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->property("currentText").toString(), QString("mp4"));
  ASSERT_TRUE(Choose(format, "mov"));
  EXPECT_EQ(IniValue("record/format").toString(), QString("mov"));
  // The opposite direction: the value changes in the store and the box has to follow. It also puts
  // the format back to mp4.
  settings->setRecordFormat("mp4");
  EXPECT_EQ(format->property("currentText").toString(), QString("mp4")) << "the box follows the store";

  auto* close_box = FindItem(window_, "closeWindowBox");
  ASSERT_NE(close_box, nullptr);
  EXPECT_EQ(close_box->property("currentIndex").toInt(), 1) << "quitting is the default";
  // The entry is picked by its English value, but the file holds a number: 0 for hiding, 1 for
  // quitting.
  ASSERT_TRUE(Choose(close_box, "Hides the window"));
  EXPECT_EQ(IniValue("close_window_type").toInt(), 0);
  EXPECT_EQ(settings->closeWindowType(), 0);
  settings->setCloseWindowType(1);

  // Switches: a click writes the flag; consent also marks the question as
  // answered.
  struct SwitchCase {
    const char* name;
    const char* key;
  };
  for (const SwitchCase& c : {SwitchCase{"hostMicrophoneSwitch", "allow_adjust_microphone_volume"},
                              SwitchCase{"reportDataSwitch", "enable_data_report"}}) {
    auto* toggle = FindItem(window_, c.name);
    ASSERT_NE(toggle, nullptr) << c.name;
    const bool before = toggle->property("checked").toBool();
    EXPECT_FALSE(before) << c.name << " is off on a fresh installation";
    // Two clicks, on and off again, so the flag ends in the state it started in.
    QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, Centre(toggle));
    EXPECT_TRUE(IniValue(c.key).toBool()) << c.key;
    QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, Centre(toggle));
    EXPECT_FALSE(IniValue(c.key).toBool()) << c.key;
  }
  EXPECT_FALSE(IniValue("enable_report_settings").toBool());

  auto* language = FindItem(window_, "languageBox");
  ASSERT_NE(language, nullptr);
  // The stored value and the shown text differ: "de" is written while the box reads "Deutsch".
  ASSERT_TRUE(Choose(language, "de"));
  EXPECT_EQ(IniValue("preference/language").toString(), QString("de"));
  EXPECT_EQ(language->property("currentText").toString(), QString("Deutsch"));
  ASSERT_TRUE(Choose(language, "English"));
  EXPECT_EQ(IniValue("preference/language").toString(), QString("English"));

  auto* version = FindItem(window_, "versionText");
  ASSERT_NE(version, nullptr);
  EXPECT_TRUE(version->property("text").toString().endsWith(settings->getVersion()));
  for (const char* link : {"legalNoticeLink", "thirdPartyLicenseLink"}) {
    auto* item = FindItem(window_, link);
    ASSERT_NE(item, nullptr) << link;
    EXPECT_TRUE(item->isVisible()) << link;
    EXPECT_FALSE(item->property("text").toString().isEmpty()) << link;
  }
}

// What each of the general section's lists shows, as one line per box.
QStringList ShownChoices(QQuickItem* root) {
  // Callers index the result, so the order of names matters: 0 language, 1 appearance, 2 close
  // window, 3 transcription language. A missing box still adds a line, such as "appearanceBox
  // missing", which keeps the later positions right.
  QStringList shown;
  for (const char* name : {"languageBox", "appearanceBox", "closeWindowBox", "transcriptionLanguageBox"}) {
    QQuickItem* box = FindIn(root, QString::fromLatin1(name));
    if (box == nullptr) {
      shown << QString::fromLatin1(name) + " missing";
      continue;
    }
    shown << QString::fromLatin1(name) + " " + box->property("currentText").toString();
  }
  return shown;
}

// The text the German table has for `key`, read from the table itself.
QString GermanText(const QString& key) {
  // A translator of its own, so looking up German leaves the application's current language alone.
  // A table that fails to load gives an empty string, which the caller has to check.
  Rureva::CrvTranslator german;
  if (!german.load(Rureva::Helper::GetAppBuiltinTranslationFiles("de"), QString(), QString(), QString())) return {};
  return german.Str(key);
}

TEST_F(SettingsPageTest, ListsKeepShowingTheChoicesAcrossALanguageSwitchAndARestart) {
  Rureva::AppSettings* settings = Rureva::AppSettings::Singleton();
  Rureva::CrvTranslator* translator = Rureva::CrvTranslator::GetInstance();
  // The switch reaches the translator as the application connects it.
  const QMetaObject::Connection switching =
      QObject::connect(Rureva::QmlHelper::Singleton(), &Rureva::QmlHelper::languageChanged, translator,
                       &Rureva::CrvTranslator::onChangeLanguage);
  // A destructor does the clean-up because a failed ASSERT returns early from the test. The
  // connection joins two singletons, so it would otherwise stay in place for later tests.
  struct Restore {
    QMetaObject::Connection connection;
    ~Restore() {
      QObject::disconnect(connection);
      Rureva::AppSettings::Singleton()->setCurLanguage("English");
      Rureva::CrvTranslator::GetInstance()->onChangeLanguage("English");
      Rureva::AppSettings::Singleton()->setCloseWindowType(1);
    }
  } restore{switching};
  translator->onChangeLanguage("English");
  // Choices that are none of their lists' first entries.
  settings->setCloseWindowType(1);
  settings->setTranscriptionLanguage("de_DE");
  const QString quits_de = GermanText("Quits the application");
  const QString german_name = GermanText("de_DE");
  ASSERT_FALSE(quits_de.isEmpty());
  // If the table merely returned the key, the German comparison further down could not tell the
  // two languages apart.
  ASSERT_NE(quits_de, QString("Quits the application"));

  auto* language = FindItem(window_, "languageBox");
  ASSERT_NE(language, nullptr);
  const QStringList english_view = ShownChoices(page_);
  EXPECT_EQ(english_view.at(2).toStdString(), "closeWindowBox Quits the application");
  ASSERT_TRUE(Choose(language, "de"));
  ASSERT_TRUE(QTest::qWaitFor([] { return Rureva::CrvTranslator::GetInstance()->Str("Settings") != "Settings"; },
                              5000));
  // The lists are now in German. A box that fell back to its first entry would show another text
  // here, since index 1 was chosen for closeWindowBox.
  const QStringList german_view = ShownChoices(page_);
  EXPECT_EQ(german_view.at(0).toStdString(), "languageBox Deutsch");
  EXPECT_EQ(german_view.at(2).toStdString(), ("closeWindowBox " + quits_de).toStdString()) << "the button still quits";
  EXPECT_EQ(german_view.at(3).toStdString(), ("transcriptionLanguageBox " + german_name).toStdString());
  EXPECT_NE(german_view.at(1).toStdString(), english_view.at(1).toStdString()) << "the appearance list is in German too";
  auto* appearance = FindItem(window_, "appearanceBox");
  ASSERT_NE(appearance, nullptr);
  // Kept as a value, not as text, to compare with the page made anew below.
  const QVariant mode = appearance->property("currentValue");

  // Started again in German: the page made anew over the stored choices
  // (a second engine cannot share the application's singletons).
  QQmlComponent component(&engine_, QUrl("qrc:/qml/qml/components/CrvSettingsPage.qml"));
  std::unique_ptr<QObject> made(component.createWithInitialProperties(
      {{"width", page_->width()}, {"height", page_->height()}}));
  ASSERT_NE(made, nullptr) << component.errorString().toStdString();
  auto* again = qobject_cast<QQuickItem*>(made.get());
  ASSERT_NE(again, nullptr);
  // This sets the visual parent, while `made` still owns the page and deletes it at the end of the
  // test. From here on the window holds two items of each of these names, so lookups for the new
  // page start at `again`.
  again->setParentItem(window_->contentItem());
  EXPECT_EQ(ShownChoices(again).join('\n').toStdString(), german_view.join('\n').toStdString());
  auto* appearance_again = FindIn(again, "appearanceBox");
  ASSERT_NE(appearance_again, nullptr);
  EXPECT_EQ(appearance_again->property("currentValue"), mode);

  // And back to English live, on both.
  auto* language_again = FindIn(again, "languageBox");
  ASSERT_NE(language_again, nullptr);
  // Chosen on the new page, yet the old one must change as well: both have to end with the same
  // four lines as before the switch to German.
  ASSERT_TRUE(Choose(language_again, "English"));
  ASSERT_TRUE(QTest::qWaitFor([] { return Rureva::CrvTranslator::GetInstance()->Str("Settings") == "Settings"; },
                              5000));
  EXPECT_EQ(ShownChoices(again).join('\n').toStdString(), english_view.join('\n').toStdString());
  EXPECT_EQ(ShownChoices(page_).join('\n').toStdString(), english_view.join('\n').toStdString());
}

TEST_F(SettingsPageTest, EffectsPageSaysTheEffectsAreNotPartOfThisVersion) {
  // Replaces the page 3 that SetUp selected.
  window_->setProperty("currentPage", 2);
  auto* effects = FindItem(window_, "effectPage");
  ASSERT_NE(effects, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([effects] { return effects->isVisible(); }, 5000));
  const QString message = effects->property("message").toString();
  EXPECT_FALSE(message.contains("camera is connected", Qt::CaseInsensitive)) << message.toStdString();
  EXPECT_TRUE(message.contains("not part of this version")) << message.toStdString();
}

TEST(StartupRegistrationTest, TheCurveEditorIsTheSplineManagerSingletonOfRureva) {
  main_test::EnsureMainTestApp();
  Rureva::RegisterQmlTypes();
  QQmlEngine engine;
  QQmlComponent component(&engine);
  // The `points` binding calls getControlPoint() from QML, so creation also exercises the method
  // and the conversion of its result to something with a length.
  component.setData(
      "import QtQuick\nimport Rureva 1.0\n"
      "QtObject { property QtObject manager: SplineManager; property int points: SplineManager.getControlPoint().length }\n",
      QUrl());
  std::unique_ptr<QObject> probe(component.create());
  ASSERT_NE(probe, nullptr) << component.errorString().toStdString();
  // Compares addresses: QML must hand out the very object C++ uses, not a second instance of the
  // same type.
  EXPECT_EQ(probe->property("manager").value<QObject*>(), Rureva::SplineManager::Singleton());
  EXPECT_EQ(probe->property("points").toInt(), Rureva::SplineManager::Singleton()->getControlPoint().size());
}

}  // namespace
