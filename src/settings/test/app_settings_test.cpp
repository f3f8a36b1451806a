/*
 * Checks the settings object, the URL event filter and the guard that cleans the settings file
 * before Qt reads it. The fixture gives each test its own folder, INI file and in-memory
 * credential store; within a test, destroying the settings object and calling Open again stands
 * for a restart, as both stores outlive it. Results are checked from three sides: the getters, a
 * second QSettings on the same file, and the raw bytes on disk. The last two differ because
 * QSettings objects of one process share changes that are not yet written. Tests without the
 * fixture cover the event filter, which works on the process-wide settings object, and the guard's
 * functions, which need just a path or a buffer.
 */
#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QFileOpenEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtTest/QSignalSpy>

#include <atomic>
#include <iterator>
#include <thread>

#include "diskarbitration/disk_session.h"
#include "llog/log_capture.h"
#include "security/secret_store.h"
#include "settings/app_settings.h"
#include "settings/settings_file_guard.h"
#include "utilities/build_info.h"
#include "utilities/devicewatcher/qdevicewatcher.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/path_helper.h"
#include "utilities/test/file_size_limit.h"
#include "utilities/test/test_env.h"

namespace {

// Registered while statics are initialised, so it is set up before the first test runs; GoogleTest
// owns the object. The variable exists to give the call a place at namespace scope. The
// application type is QGuiApplication because DeviceFilterTest creates a QWindow.
const auto* const kSettingsEnv = ::testing::AddGlobalTestEnvironment(
    new PrivateHomeQtEnvironment<QGuiApplication>("app_settings_test"));

// GoogleTest builds a new fixture for each test, so no file, token or setting passes from one test
// to the next.
class AppSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no test goes on with an unusable folder.
    ASSERT_TRUE(dir_.isValid());
    ini_ = dir_.path() + "/startup.ini";
    secrets_ = platform::security::CreateMemorySecretStore();
  }

  // The path and the credential store are the same on each call, so a second object finds what the
  // first one stored. A test that wants to see stored state must first destroy the earlier object
  // or call Sync.
  std::unique_ptr<Rureva::AppSettings> Open(std::shared_ptr<QDeviceWatcher> watcher = nullptr) {
    return std::make_unique<Rureva::AppSettings>(ini_, secrets_, std::move(watcher));
  }

  QString Desktop() const { return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation); }

  // The bytes on disk, past any settings object of this process.
  QString FileText() const {
    // Opened anew on each call, so two calls around a setter show what that setter wrote. A file
    // that cannot be opened gives a null string.
    QFile file(ini_);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
  }

  QTemporaryDir dir_;
  QString ini_;
  std::shared_ptr<platform::security::SecretStore> secrets_;
};

TEST_F(AppSettingsTest, FirstStartWritesOnlyDevelopFlagAndAnswersDefaults) {
  {
    // The block ends the settings object before the file is examined, so whatever it held back
    // would be written by then.
    auto s = Open();
    EXPECT_FALSE(s->enableDevelop());
    EXPECT_EQ(s->capturePath(), Desktop());
    EXPECT_EQ(s->recordingPath(), Desktop());
    EXPECT_EQ(s->closeWindowType(), 1);
    EXPECT_EQ(s->GetUIColorMode(), 0);
    EXPECT_EQ(s->recordFormat(), "mp4");
    EXPECT_EQ(s->CameraStatusFreqTimeMs(), 1000);
    EXPECT_EQ(s->aiServiceEnvironment(), 2);
    EXPECT_EQ(s->audioAlignDelay(), 50);
    EXPECT_TRUE(s->useAlgoAlign());
    EXPECT_TRUE(s->enableReportSettings());
    EXPECT_FALSE(s->enableReportData());
    EXPECT_TRUE(s->isFirstTimeLogin());
    EXPECT_EQ(s->AppIgnoreUpdateTime(), "19700101-000000");
    EXPECT_EQ(s->FirmwareIgnoreUpdateTime(), "19700101-000000");
    EXPECT_EQ(s->curLanguage(), Rureva::Helper::GetSystemLanguage());
    EXPECT_FALSE(s->enableFPSToLowTip());
    EXPECT_TRUE(s->ApplicationActive());
    EXPECT_TRUE(s->getVersion().startsWith("v"));
    EXPECT_TRUE(s->getVersion().contains("_build"));
    EXPECT_EQ(s->appName(), "Corvana Veyra Controller");
    EXPECT_EQ(s->startupIniPath(), ini_);
  }
  QSettings raw(ini_, QSettings::IniFormat);
  // The whole key list is compared, so a getter that stored its default while answering would show
  // up here as an extra key.
  EXPECT_EQ(raw.allKeys(), QStringList{"enable_develop"});
  EXPECT_EQ(raw.value("enable_develop").toString(), "false");
}

// The switches of the key table: each answers its default on a fresh file
// without writing it, and reads the opposite value from its own key.
TEST_F(AppSettingsTest, SwitchesAnswerTheirDefaultsAndReadTheirOwnKeys) {
  using Rureva::AppSettings;
  // The getters are pointers to members, called as ((*s).*c.read)(); the outer parentheses are
  // needed because a call binds tighter than .*. The key enable_data_report stands twice because
  // two getters answer from it.
  const struct {
    const char* key;
    bool (AppSettings::*read)();
    bool fallback;
  } cases[] = {
      {"enable_report_log", &AppSettings::enableReportLog, false},
      {"enable_data_report", &AppSettings::enableReportData, false},
      {"enable_data_report", &AppSettings::shouldAskUserAboutCollectingData, false},
      {"enable_report_settings", &AppSettings::enableReportSettings, true},
      {"enable_global_hotkey", &AppSettings::enableGlobalHotkey, false},
      {"is_first_time_chroma_key", &AppSettings::isFirstTimeChromaKey, true},
      {"enable_track_region_guide", &AppSettings::enableTrackRegionGuide, true},
      {"enable_drag_guide", &AppSettings::enableDragGuide, true},
      {"enable_whiteboard_guide", &AppSettings::enableWhiteboardGuide, true},
      {"enable_overhead_guide", &AppSettings::enableOverheadGuide, true},
      {"enable_deskview_guide", &AppSettings::enableDeskViewGuide, true},
      {"enable_horizontal_correction_guide", &AppSettings::enableHorizontalCorrectionGuide, true},
      {"enable_horizontal_correction_remind", &AppSettings::enableHorizontalCorrectionRemind, true},
      {"enable_autoframing_guide", &AppSettings::enableAutoFraming, true},
      {"enable_smartboard_guide", &AppSettings::enableSmartboardPop, true},
      {"enable_backVirtual_guide", &AppSettings::enableBackVirtualPop, true},
      {"enable_host_deskView_guide", &AppSettings::enableHostDeckViewPop, true},
      {"enable_PTZ_deskView_guide", &AppSettings::enablePTZDeckViewPop, true},
      {"enable_beginner_guide_veyra", &AppSettings::enableBeginnerGuideVeyra, true},
      {"enable_beginner_guide_QTRHost", &AppSettings::enableBeginnerGuideHostQTR2, true},
      {"enable_beginner_guide_QtrPTZ", &AppSettings::enableBeginnerGuidePTZQTR2, true},
      {"allow_adjust_microphone_volume", &AppSettings::enableHostAdjustMicrophoneVolume, false},
      {"preference/preset_expand", &AppSettings::presetExpand, false},
      {"airecording/enable_meeting_reminder", &AppSettings::enableMeetingReminder, false},
      {"airecording/enable_auto_summary", &AppSettings::enableAutoSummary, false},
      {"airecording/is_first_time_login", &AppSettings::isFirstTimeLogin, true},
      {"airecording/show_feature_guide", &AppSettings::showFeatureGuide, true},
      {"airecording/show_auto_summary_reminder", &AppSettings::showAutoSummaryReminder, true},
      {"airecording/show_privacy_agreement_prompt", &AppSettings::showPrivacyAgreementPrompt, true},
      {"airecording/show_view_recording_website", &AppSettings::showViewRecordingWebsite, true},
      {"airecording/show_click_view_recording", &AppSettings::showClickViewRecording, true},
      {"airecording/show_stop_recording_no_network", &AppSettings::showStopRecordingNoNetwork, true},
  };
  {
    auto s = Open();
    // The first of three steps: defaults are read on a fresh file, the opposite values are then
    // written without the settings object, and a new object must return them. A getter tied to a
    // wrong key fails the last step even if its default is right.
    for (const auto& c : cases) EXPECT_EQ(((*s).*c.read)(), c.fallback) << c.key;
  }
  {
    QSettings raw(ini_, QSettings::IniFormat);
    EXPECT_EQ(raw.allKeys(), QStringList{"enable_develop"}) << "reading writes nothing";
    // Written with plain QSettings, so the key names come from this table and not from the class
    // under test. The end of the block destroys raw, which writes the file before Open runs.
    for (const auto& c : cases) raw.setValue(c.key, !c.fallback);
  }
  auto s = Open();
  for (const auto& c : cases) EXPECT_EQ(((*s).*c.read)(), !c.fallback) << c.key;
}

TEST_F(AppSettingsTest, WhenChangedSettersWriteAndSignalOnlyOnChange) {
  auto s = Open();
  QSignalSpy preset(s.get(), &Rureva::AppSettings::presetExpandChanged);
  QSignalSpy guide(s.get(), &Rureva::AppSettings::enableTrackRegionGuideChanged);
  QSignalSpy lang(s.get(), &Rureva::AppSettings::curLanguageChanged);
  QSignalSpy close(s.get(), &Rureva::AppSettings::closeWindowTypeChanged);

  // Three setters get the value their getter already answers. Both switches are given their
  // defaults, false and true, and the language is the system's.
  s->setPresetExpand(false);  // equals the default
  s->setEnableTrackRegionGuide(true);
  s->setCurLanguage(Rureva::Helper::GetSystemLanguage());
  // Writes out anything pending, so a key that is missing below was not stored, rather than just
  // not written yet.
  s->Sync();
  {
    QSettings raw(ini_, QSettings::IniFormat);
    EXPECT_FALSE(raw.contains("preference/preset_expand"));
    EXPECT_FALSE(raw.contains("enable_track_region_guide"));
    EXPECT_FALSE(raw.contains("preference/language"));
  }
  EXPECT_EQ(preset.count(), 0);
  EXPECT_EQ(guide.count(), 0);
  EXPECT_EQ(lang.count(), 0);

  // The first call changes false to true and signals; the second finds true already and stays
  // silent, which leaves the count at 1.
  s->setPresetExpand(true);
  s->setPresetExpand(true);
  EXPECT_EQ(preset.count(), 1);
  EXPECT_TRUE(s->presetExpand());

  // The language reaches the file at once.
  s->setCurLanguage("xx");
  EXPECT_EQ(lang.count(), 1);
  EXPECT_EQ(QSettings(ini_, QSettings::IniFormat).value("preference/language").toString(), "xx");

  // "Always" setters signal even without change.
  s->setCloseWindowType(1);
  s->setCloseWindowType(1);
  EXPECT_EQ(close.count(), 2);
}

TEST_F(AppSettingsTest, ValuesSurviveReopenAndReadFromTheFile) {
  const QString folder = dir_.path() + "/photos";
  ASSERT_TRUE(QDir().mkpath(folder));
  {
    auto s = Open();
    s->setCapturePath(folder);
    s->setDataReportEnabled(true);
    // The values chosen here differ from the defaults the first test lists, for example 0 against
    // 1 here and 75 against 50 for the delay, so a value that was lost cannot pass as a default
    // after the reopening.
    s->setCloseWindowType(0);
    s->setRecordFormat("mov");
    s->setAudioAlignDelay(75);
    s->saveAudioDevice("USB Mic");
    s->setTranscriptionLanguage("de_DE");
    s->saveOverlayTextFontFamily("  Noto Sans  ");
    s->SetUIColorMode(2);
  }
  QSettings raw(ini_, QSettings::IniFormat);
  EXPECT_EQ(raw.value("preference/capture_path").toString(), folder);
  // A switch is kept as the text "true", not just as something that converts to true.
  EXPECT_EQ(raw.value("enable_data_report").toString(), "true");
  // The blanks around the name are gone in the file itself, so the trimming happens when the name
  // is saved.
  EXPECT_EQ(raw.value("overlay/text_font_family").toString(), "Noto Sans");

  auto s = Open();
  EXPECT_EQ(s->capturePath(), folder);
  EXPECT_TRUE(s->enableReportData());
  EXPECT_EQ(s->closeWindowType(), 0);
  EXPECT_EQ(s->recordFormat(), "mov");
  EXPECT_EQ(s->audioAlignDelay(), 75);
  EXPECT_EQ(s->audioDevice(), "USB Mic");
  EXPECT_EQ(s->transcriptionLanguage(), "de_DE");
  EXPECT_TRUE(s->overlayTextFontUserSelected());
  EXPECT_EQ(s->GetUIColorMode(), 2);

  // A name made of blanks alone is ignored; it neither clears nor replaces the stored one.
  s->saveOverlayTextFontFamily("   ");
  EXPECT_EQ(s->overlayTextFontFamily(), "Noto Sans");
}

TEST_F(AppSettingsTest, SyncWritesPendingChangesToDisk) {
  auto s = Open();
  s->setPrintParams(true);
  // QSettings writes on sync, on destruction or from the event loop, and none of these has
  // happened since the setter ran. The change must therefore still be pending, or the check after
  // Sync would prove nothing.
  EXPECT_FALSE(FileText().contains("print_params")) << FileText().toStdString();
  s->Sync();
  // Read before another settings object of this process, whose opening
  // would write the shared pending changes itself.
  EXPECT_TRUE(FileText().contains("print_params=true")) << FileText().toStdString();
  QSettings raw(ini_, QSettings::IniFormat);
  EXPECT_TRUE(raw.value("develop/print_params").toBool());
}

TEST_F(AppSettingsTest, HotkeyDotShowsOncePerFile) {
  {
    auto s = Open();
    // Asking has a side effect: the first call answers true and records that the dot was shown, so
    // the second one answers false. The order of these two lines is the test.
    EXPECT_TRUE(s->hotkeyDotVisible());
    EXPECT_FALSE(s->hotkeyDotVisible());
  }
  // A new object on the same file still answers false, so the record is stored and not just held
  // in memory.
  EXPECT_FALSE(Open()->hotkeyDotVisible());
}

TEST_F(AppSettingsTest, TranscriptionLanguageFollowsInterfaceLanguage) {
  // The interface names are a mix of codes and words. "sv" has no transcription language and gives
  // AUTO, and so does "FR", which shows that the comparison minds the case.
  const struct {
    const char* ui;
    const char* expected;
  } cases[] = {{"fr", "fr_FR"},    {"English", "en_US"},         {"Chinese-Traditional", "zh_TW"},
               {"ms", "ms_MY"},    {"ar", "ar_SA"},              {"sv", "AUTO"},
               {"FR", "AUTO"}};
  auto s = Open();
  for (const auto& c : cases) {
    // No transcription language is stored in this test, so the answer has to be derived from the
    // interface language anew on each pass.
    s->setCurLanguage(c.ui);
    EXPECT_EQ(s->transcriptionLanguage(), c.expected) << c.ui;
  }
}

TEST_F(AppSettingsTest, StoredFolderThatVanishedReadsAsDesktopAndIsMissingAtStart) {
  const QString folder = dir_.path() + "/gone";
  // The folder has to exist while the paths are set and be gone before the next Open. The two keys
  // then behave differently: one answers the desktop, the other its own default folder.
  ASSERT_TRUE(QDir().mkpath(folder));
  {
    auto s = Open();
    s->setRecordingPath(folder);
    s->setAiRecordingPath(folder);
  }
  ASSERT_TRUE(QDir(folder).removeRecursively());
  auto s = Open();
  EXPECT_EQ(s->recordingPath(), Desktop());
  // The meeting folder key is dropped at start so its default applies.
  EXPECT_TRUE(s->aiRecordingPath().endsWith("/airecordingcache"));
}

TEST_F(AppSettingsTest, RemovedVolumeRewritesCaptureFolderOnce) {
  const QString volume = dir_.path() + "/media/stick";
  ASSERT_TRUE(QDir().mkpath(volume));
  auto session = std::make_unique<platform::diskarbitration::ScriptedDiskSession>();
  // The pointer is taken before the session is moved into the watcher, which owns it from then on.
  // It may be used as long as the watcher lives, and the fixture of this test keeps a shared
  // pointer to that to the end.
  auto* script = session.get();
  auto watcher = std::make_shared<QDeviceWatcher>(std::move(session), nullptr);
  auto s = Open(watcher);
  // Set before the spies exist, so the signal of this call is not counted below.
  s->setCapturePath(volume);
  QSignalSpy captured(s.get(), &Rureva::AppSettings::capturePathChanged);
  QSignalSpy recorded(s.get(), &Rureva::AppSettings::recordingPathChanged);
  QSignalSpy removed(watcher.get(), &QDeviceWatcher::deviceRemoved);

  // The folder goes first and the event follows, as with a stick that was pulled: when the event
  // is handled the path no longer exists.
  ASSERT_TRUE(QDir(volume).removeRecursively());
  platform::diskarbitration::DiskEvent gone{platform::diskarbitration::DiskEventKind::kDisappeared, {}};
  gone.disk.volumePath = volume.toStdString();
  script->Push(gone);
  // Runs an event loop until the signal arrives, for at most five seconds. Without it, nothing in
  // this thread would deliver queued signals before the counts are read.
  ASSERT_TRUE(removed.wait(5000));
  EXPECT_EQ(captured.count(), 1);
  EXPECT_EQ(s->capturePath(), Desktop());
  // The stored text was rewritten too. A getter that merely answers the desktop for a missing
  // folder would pass the line above but not this one.
  EXPECT_EQ(QSettings(ini_, QSettings::IniFormat).value("preference/capture_path").toString(), Desktop());
  // The recording folder did not change (its stored text was already absent).
  EXPECT_EQ(recorded.count(), 1);
}

// The operations that take no value store the value of their own key; the
// dismissal times are the local clock's, to the second.
TEST_F(AppSettingsTest, FixedWritesStoreTheirValues) {
  auto s = Open();
  // Despite the names, these two answer false until the matching setIgnore call has been made and
  // true afterwards.
  EXPECT_FALSE(s->enableWhiteboardErrorNotification());
  EXPECT_FALSE(s->enableDeskViewErrorNotification());
  {
    // The capture lives for this block only, so it holds the log of the one call inside it. The
    // line must name the operation.
    const crv::testing::LogCapture log;
    s->setIgnoreWhiteboardError();
    EXPECT_TRUE(log.Contains(" I ")) << log.Text();
    EXPECT_TRUE(log.Contains("setIgnoreWhiteboardError")) << log.Text();
  }
  s->setIgnoreDeskViewError();
  s->setDragGuideDisabled();
  // One second of room on either side keeps the comparison from failing on rounding.
  const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
  s->setAppIgnoreUpdateTime();
  s->setFirmwareIgnoreUpdateTime();
  const QDateTime after = QDateTime::currentDateTime().addSecs(1);
  // These reach the disk at once: the file's own bytes hold them (another
  // settings object of this process would see pending changes too).
  s->setUseAdminRun(true);
  EXPECT_TRUE(FileText().contains("restart_with_admin=true")) << FileText().toStdString();
  s->setCurLanguage("it");
  EXPECT_TRUE(FileText().contains("language=it")) << FileText().toStdString();
  s->saveOverlayTextFontFamily(" DejaVu Sans ");
  // The line break in the search text shows that the blank behind the name is gone, and the '='
  // right before the name shows the same for the one in front.
  EXPECT_TRUE(FileText().contains("text_font_family=DejaVu Sans\n")) << FileText().toStdString();
  // Ends the run, so the values that were still pending are in the file when it is read below.
  s.reset();
  QSettings raw(ini_, QSettings::IniFormat);
  EXPECT_EQ(raw.value("notify/ignoreWhiteboardError").toString(), "true");
  EXPECT_EQ(raw.value("notify/ignoreDeskViewError").toString(), "true");
  EXPECT_EQ(raw.value("enable_drag_guide").toString(), "false");
  static const QRegularExpression shape("^\\d{8}-\\d{6}$");
  for (const char* key : {"update/app_ignore_time", "update/firmware_ignore_time"}) {
    const QString text = raw.value(key).toString();
    EXPECT_TRUE(shape.match(text).hasMatch()) << key << " " << text.toStdString();
    // The text carries no time zone and is parsed as local time, which makes it comparable with
    // before and after.
    const QDateTime at = QDateTime::fromString(text, "yyyyMMdd-HHmmss");
    ASSERT_TRUE(at.isValid()) << key << " " << text.toStdString();
    // The stored text has whole seconds, so the lower bound loses its milliseconds: with a bound
    // of 12:00:00.700, a stored 12:00:00 would otherwise count as too early.
    EXPECT_GE(at, before.addMSecs(-before.time().msec())) << text.toStdString();
    EXPECT_LE(at, after) << text.toStdString();
  }
  s = Open();
  EXPECT_TRUE(s->enableWhiteboardErrorNotification());
  EXPECT_TRUE(s->enableDeskViewErrorNotification());
  EXPECT_FALSE(s->enableDragGuide());
  EXPECT_EQ(s->AppIgnoreUpdateTime(), raw.value("update/app_ignore_time").toString());
  EXPECT_EQ(s->FirmwareIgnoreUpdateTime(), raw.value("update/firmware_ignore_time").toString());
}

// Answers kept in memory: they start over with every run.
TEST_F(AppSettingsTest, InMemoryAnswersSignalOnChangeAndStartOverEachRun) {
  {
    auto s = Open();
    QSignalSpy state(s.get(), &Rureva::AppSettings::applicationStateChanged);
    // The object starts as active, so this is no change and gives no signal.
    s->SetApplicationActive(true);
    EXPECT_EQ(state.count(), 0);
    s->SetApplicationActive(false);
    s->SetApplicationActive(false);
    EXPECT_EQ(state.count(), 1);
    EXPECT_FALSE(s->ApplicationActive());
    s->SetApplicationActive(true);
    EXPECT_EQ(state.count(), 2);
    EXPECT_TRUE(s->ApplicationActive());
    // Called twice to show that it sets the answer and does not toggle it.
    s->setIgnoreFPSToLowTip();
    EXPECT_TRUE(s->enableFPSToLowTip());
    s->setIgnoreFPSToLowTip();
    EXPECT_TRUE(s->enableFPSToLowTip());
    EXPECT_TRUE(s->showVirtualCamera());
    EXPECT_EQ(s->getVersion(), QString("v") + version_num + "_build" + build_num);
  }
  auto s = Open();
  EXPECT_FALSE(s->enableFPSToLowTip());
  EXPECT_TRUE(s->ApplicationActive());
  // Neither run left a trace in the file, so the answers above were held in memory alone.
  EXPECT_EQ(QSettings(ini_, QSettings::IniFormat).allKeys(), QStringList{"enable_develop"});
}

// Stored values that only look empty, and folders that still exist.
TEST_F(AppSettingsTest, EmptyLanguageAndExistingMeetingFolder) {
  const QString meetings = dir_.path() + "/meetings";
  ASSERT_TRUE(QDir().mkpath(meetings));
  {
    // The values are planted without the setters, which shows what the getters make of texts the
    // setters would not have stored that way.
    QSettings raw(ini_, QSettings::IniFormat);
    raw.setValue("preference/language", QString(""));
    raw.setValue("airecording/ai_recording_path", meetings);
    raw.setValue("develop/camera_status_freq", 250);
    raw.setValue("VirtualCamera/MacVirtualCameraReboot", 3);
    // The setter would have trimmed this name. Here the blanks and the tab reach the file, so it
    // is the getter that has to remove them.
    raw.setValue("overlay/text_font_family", "  Noto Serif\t");
  }
  auto s = Open();
  EXPECT_EQ(s->curLanguage(), Rureva::Helper::GetSystemLanguage());
  EXPECT_EQ(s->aiRecordingPath(), meetings);
  EXPECT_EQ(s->CameraStatusFreqTimeMs(), 250);
  EXPECT_EQ(s->macVirtualCameraRebootCount(), 3);
  EXPECT_EQ(s->overlayTextFontFamily(), "Noto Serif");
  s.reset();
  // The start drops the key of a meeting folder that is gone; this folder exists, so its key must
  // still be in the file after the object has closed.
  EXPECT_EQ(QSettings(ini_, QSettings::IniFormat).value("airecording/ai_recording_path").toString(), meetings);
}

// Defaults of the remaining keys, and the setters that write and signal on
// every call.
TEST_F(AppSettingsTest, RemainingDefaultsAndAlwaysSetters) {
  auto s = Open();
  EXPECT_EQ(s->macVirtualCameraRebootCount(), 0);
  EXPECT_EQ(s->CurrentTranslationVersion(), "");
  EXPECT_EQ(s->AppVersion(), "");
  EXPECT_FALSE(s->userUnInstallVirtualCamera());
  EXPECT_FALSE(s->useTestServer());
  EXPECT_FALSE(s->printParams());
  EXPECT_FALSE(s->enableResampledPcmDebug());
  EXPECT_FALSE(s->enableHostAdjustMicrophoneVolume());
  EXPECT_EQ(s->aiRecordingPath(), Rureva::PathHelper::GetAppLocationDataLocation() + "/airecordingcache");
  EXPECT_FALSE(s->overlayTextFontUserSelected());

  QSignalSpy uninstall(s.get(), &Rureva::AppSettings::userUnInstallVirtualCameraChanged);
  QSignalSpy volume(s.get(), &Rureva::AppSettings::enableHostAdjustVolumeChanged);
  QSignalSpy format(s.get(), &Rureva::AppSettings::recordFormatChanged);
  QSignalSpy meetings(s.get(), &Rureva::AppSettings::aiRecordingPathChanged);
  // The second pass repeats the same values. Setters that compare first would leave the counts at
  // 1; these must reach 2.
  for (int i = 0; i < 2; ++i) {
    s->setUserUninstallVirtualCamera(true);
    s->setEnableHostAdjustMicrophoneVolume(true);
    s->setRecordFormat("avi");
    s->setAiRecordingPath(dir_.path());
  }
  EXPECT_EQ(uninstall.count(), 2);
  EXPECT_EQ(volume.count(), 2);
  EXPECT_EQ(format.count(), 2);
  EXPECT_EQ(meetings.count(), 2);
  // These values are not the defaults either: the environment goes from 2 to 0 and useAlgoAlign
  // from true to false.
  s->setMacVirtualCameraRebootCount(2);
  s->SetTranslationVersion("1.0.7");
  s->SetAppVersion("2.2.5");
  s->setAiServiceEnvironment(0);
  s->setUseTestServer(true);
  s->setEnableResampledPcmDebug(true);
  s->setUseAlgoAlign(false);
  // The old object has to be gone before the new one opens, so that the answers below come from
  // storage.
  s.reset();
  s = Open();
  EXPECT_TRUE(s->userUnInstallVirtualCamera());
  EXPECT_TRUE(s->enableHostAdjustMicrophoneVolume());
  EXPECT_EQ(s->recordFormat(), "avi");
  EXPECT_EQ(s->aiRecordingPath(), dir_.path());
  EXPECT_EQ(s->macVirtualCameraRebootCount(), 2);
  EXPECT_EQ(s->CurrentTranslationVersion(), "1.0.7");
  EXPECT_EQ(s->AppVersion(), "2.2.5");
  EXPECT_EQ(s->aiServiceEnvironment(), 0);
  EXPECT_TRUE(s->useTestServer());
  EXPECT_TRUE(s->enableResampledPcmDebug());
  EXPECT_FALSE(s->useAlgoAlign());
}

// The setters compared with the answer (or the plain stored value) write
// nothing for a value equal to it.
TEST_F(AppSettingsTest, SettersEqualToTheirComparisonWriteNothing) {
  auto s = Open();
  QSignalSpy transcription(s.get(), &Rureva::AppSettings::transcriptionLanguageChanged);
  QSignalSpy hotkey(s.get(), &Rureva::AppSettings::enableGlobalHotkeyChanged);
  // Hands the setter the object's own answer, which on a fresh file is the default.
  s->saveAudioDevice(s->audioDevice());
  s->setTranscriptionLanguage("");
  s->setGlobalHotkeyEnabled(false);
  s->setHostDeckViewPop(true);
  s->setPTZDeckViewPop(true);
  s->Sync();
  // Holds because of the Sync above: a value stored by one of the setters would be in the list by
  // now.
  EXPECT_EQ(QSettings(ini_, QSettings::IniFormat).allKeys(), QStringList{"enable_develop"});
  EXPECT_EQ(transcription.count(), 0);
  EXPECT_EQ(hotkey.count(), 0);
  // From here on the same setters get new values. The repeated call shows that the comparison is
  // with the current answer, not with the default.
  s->setGlobalHotkeyEnabled(true);
  s->setGlobalHotkeyEnabled(true);
  EXPECT_EQ(hotkey.count(), 1);
  EXPECT_TRUE(s->enableGlobalHotkey());
  s->setHostDeckViewPop(false);
  s->setPTZDeckViewPop(false);
  s->setTranscriptionLanguage("ja_JP");
  s->setTranscriptionLanguage("ja_JP");
  EXPECT_EQ(transcription.count(), 1);
  EXPECT_FALSE(s->enableHostDeckViewPop());
  EXPECT_FALSE(s->enablePTZDeckViewPop());
  EXPECT_EQ(s->transcriptionLanguage(), "ja_JP");
}

// The switches written only on a change: a value equal to the answer writes
// nothing and stays silent; a new one is stored and signalled once.
TEST_F(AppSettingsTest, WhenChangedSwitchesSignalOnceAndOnlyOnChange) {
  using Rureva::AppSettings;
  // Each row joins the key, getter, setter, signal and default of one switch. A row that mixes up
  // two switches fails, because the loop checks all of them together.
  const struct {
    const char* key;
    bool (AppSettings::*read)();
    void (AppSettings::*write)(bool);
    void (AppSettings::*changed)();
    bool fallback;
  } cases[] = {
      {"enable_data_report", &AppSettings::enableReportData, &AppSettings::setDataReportEnabled,
       &AppSettings::enableReportDataChanged, false},
      {"enable_report_settings", &AppSettings::enableReportSettings, &AppSettings::setEnableReportSettings,
       &AppSettings::enableReportSettingsChanged, true},
      {"is_first_time_chroma_key", &AppSettings::isFirstTimeChromaKey, &AppSettings::setFirstTimeChromaKey,
       &AppSettings::firstTimeChromaKeyChanged, true},
      {"enable_track_region_guide", &AppSettings::enableTrackRegionGuide, &AppSettings::setEnableTrackRegionGuide,
       &AppSettings::enableTrackRegionGuideChanged, true},
      {"preference/preset_expand", &AppSettings::presetExpand, &AppSettings::setPresetExpand,
       &AppSettings::presetExpandChanged, false},
      {"airecording/enable_meeting_reminder", &AppSettings::enableMeetingReminder,
       &AppSettings::setEnableMeetingReminder, &AppSettings::enableMeetingReminderChanged, false},
      {"airecording/enable_auto_summary", &AppSettings::enableAutoSummary, &AppSettings::setEnableAutoSummary,
       &AppSettings::enableAutoSummaryChanged, false},
      {"airecording/is_first_time_login", &AppSettings::isFirstTimeLogin, &AppSettings::setFirstTimeLogin,
       &AppSettings::firstTimeLoginChanged, true},
      {"airecording/show_feature_guide", &AppSettings::showFeatureGuide, &AppSettings::setShowFeatureGuide,
       &AppSettings::showFeatureGuideChanged, true},
      {"airecording/show_auto_summary_reminder", &AppSettings::showAutoSummaryReminder,
       &AppSettings::setShowAutoSummaryReminder, &AppSettings::showAutoSummaryReminderChanged, true},
      {"airecording/show_privacy_agreement_prompt", &AppSettings::showPrivacyAgreementPrompt,
       &AppSettings::setShowPrivacyAgreementPrompt, &AppSettings::showPrivacyAgreementPromptChanged, true},
      {"airecording/show_view_recording_website", &AppSettings::showViewRecordingWebsite,
       &AppSettings::setShowViewRecordingWebsite, &AppSettings::showViewRecordingWebsiteChanged, true},
      {"airecording/show_click_view_recording", &AppSettings::showClickViewRecording,
       &AppSettings::setShowClickViewRecording, &AppSettings::showClickViewRecordingChanged, true},
      {"airecording/show_stop_recording_no_network", &AppSettings::showStopRecordingNoNetwork,
       &AppSettings::setShowStopRecordingNoNetwork, &AppSettings::showStopRecordingNoNetworkChanged, true},
  };
  auto s = Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // A new spy for each row, connected to that row's signal, so the counts start at zero. The
    // rows use different keys, so each key is still absent when its turn comes.
    QSignalSpy spy(s.get(), c.changed);
    ((*s).*c.write)(c.fallback);
    s->Sync();
    // Must stand before the next write, which stores the key for good.
    EXPECT_FALSE(QSettings(ini_, QSettings::IniFormat).contains(c.key));
    EXPECT_EQ(spy.count(), 0);
    ((*s).*c.write)(!c.fallback);
    ((*s).*c.write)(!c.fallback);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(((*s).*c.read)(), !c.fallback);
    ((*s).*c.write)(c.fallback);
    // Going back to the default is a change as well and signals a second time, and the default
    // value is now stored like any other.
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(((*s).*c.read)(), c.fallback);
  }
}

// ---------------------------------------------------------------- tokens

TEST_F(AppSettingsTest, TokenValidityAtItsAgeLimits) {
  auto s = Open();
  // Taken once, so the ages in the table are exact at this moment and grow only by the time the
  // test takes.
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const struct {
    // A token is valid from age 0 up to, but not including, 86400 seconds. The case just below the
    // limit keeps five seconds in hand for a slow run. A negative age is a time in the future and
    // is refused, however small.
    const char* token;
    qint64 age;
    bool valid;
  } cases[] = {
      {"fresh", 0, true},          {"almost-a-day", 86399 - 5, true}, {"a-day", 86400, false},
      {"two-days", 172800, false}, {"future", -60, false},          {"far-future", -86400 * 30, false},
  };
  // All tokens are in the table before the first one is asked for, so each answer is also a lookup
  // among neighbours of other ages.
  for (const auto& c : cases) s->AddToken(c.token, now - c.age);
  for (const auto& c : cases) EXPECT_EQ(s->TokenValid(c.token), c.valid) << c.token;
  EXPECT_FALSE(s->TokenValid("unknown"));
  // Only the whole token opens: one that differs in its first or last
  // character, or is a prefix or an extension of a stored one, does not.
  for (const char* near : {"xresh", "fresx", "fres", "fresh!"}) EXPECT_FALSE(s->TokenValid(near)) << near;
}

TEST_F(AppSettingsTest, AddTokenKeepsFirstTimeAndDelTokenRemoves) {
  auto s = Open();
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  s->AddToken("t", now - 2 * 86400);
  // The token is already known with a time two days back, and that time stays; this call does not
  // renew it. Hence the refusal below.
  s->AddToken("t", now);
  EXPECT_FALSE(s->TokenValid("t"));
  // Once the token is removed, adding it again counts as the first time and the new time is taken.
  s->DelToken("t");
  s->AddToken("t", now);
  EXPECT_TRUE(s->TokenValid("t"));
  s->DelToken("t");
  EXPECT_FALSE(s->TokenValid("t"));
  // Removing an unknown token has to be harmless.
  s->DelToken("never-added");
  // A withdrawn token stays withdrawn after a restart.
  s->AddToken("u", now);
  s->AddToken("w", now);
  // The second token shows that withdrawing one does not take the others along.
  s->DelToken("u");
  s.reset();
  s = Open();
  EXPECT_FALSE(s->TokenValid("u"));
  EXPECT_TRUE(s->TokenValid("w"));
}

TEST_F(AppSettingsTest, TokensLiveInTheCredentialStoreAndExpireAtStart) {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  {
    auto s = Open();
    s->AddToken("young", now - 100);
    s->AddToken("old", now - 86400 * 2);
  }
  QFile file(ini_);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Closing the object has written the settings file, and the name of the token must not be in it.
  EXPECT_FALSE(file.readAll().contains("young"));
  file.close();

  // The second start is what removes the expired token. The store is read after it, and must have
  // lost "old" as an entry rather than just answer that it is invalid.
  auto s = Open();
  EXPECT_TRUE(s->TokenValid("young"));
  std::string blob;
  ASSERT_TRUE(secrets_->Read("remote_control_tokens", &blob));
  // The store holds one entry for all tokens, a JSON object with the tokens as its keys.
  const QJsonObject table = QJsonDocument::fromJson(QByteArray::fromStdString(blob)).object();
  EXPECT_TRUE(table.contains("young"));
  EXPECT_FALSE(table.contains("old"));
}

// A file whose only remote-control token is young: nothing expires at the
// start, and the moved token must still reach the credential store.
TEST_F(AppSettingsTest, AnEarlierReleasesOnlyTokenReachesTheCredentialStore) {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  {
    QSettings raw(ini_, QSettings::IniFormat);
    // The old layout: a [Token] group with the token as the key and its time in seconds as the
    // value.
    raw.setValue("Token/young", now - 3600);
  }
  { auto s = Open(); }
  std::string blob;
  ASSERT_TRUE(secrets_->Read("remote_control_tokens", &blob));
  EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(blob)).object().contains("young"));
  auto s = Open();
  EXPECT_TRUE(s->TokenValid("young"));
}

TEST_F(AppSettingsTest, EarlierReleaseFileIsMigratedIntoTheCredentialStore) {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  {
    // The old layout keeps the account token, the region and the remote-control tokens in plain
    // settings. One token is an hour old and one two days old, so moving and expiring are both
    // exercised in a single start.
    QSettings raw(ini_, QSettings::IniFormat);
    raw.setValue("userinfo/pc_token", "account-token");
    raw.setValue("userinfo/region", "eu");
    raw.setValue("Token/young", now - 3600);
    raw.setValue("Token/old", now - 2 * 86400);
  }
  auto s = Open();
  // The account token is read back through the getter after the move, while the checks below show
  // that it has left the file.
  EXPECT_EQ(s->GetPcToken(), "account-token");
  EXPECT_EQ(s->GetRegion(), "eu");
  EXPECT_TRUE(s->TokenValid("young"));
  EXPECT_FALSE(s->TokenValid("old"));
  QSettings raw(ini_, QSettings::IniFormat);
  EXPECT_FALSE(raw.contains("userinfo/pc_token"));
  EXPECT_TRUE(raw.childGroups().indexOf("Token") < 0);
  // The bytes are read as well, because the second QSettings could show a removal that is still
  // pending. The token must be gone from the disk by the end of the start, without a Sync.
  QFile file(ini_);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains("account-token"));
}

TEST_F(AppSettingsTest, TokenTableIsSafeFromConcurrentThreads) {
  auto s = Open();
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  // The threads wait for this flag, so they begin together and not one after the other as they are
  // created.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop goes on changing t; the rest is
    // captured by reference, which the join at the end makes valid.
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 300; ++i) {
        // The thread and loop numbers make each token unique, so no thread can add or remove
        // another's and both checks have a fixed answer despite the shared table.
        const QString token = QString("tok-%1-%2").arg(t).arg(i);
        s->AddToken(token, now);
        EXPECT_TRUE(s->TokenValid(token));
        // Ordinary settings are written between the token calls, so both kinds of state are under
        // load at once. What audioDevice returns is not checked, because another thread may have
        // replaced it.
        s->setAudioAlignDelay(i);
        s->saveAudioDevice(token);
        (void)s->audioDevice();
        s->DelToken(token);
        EXPECT_FALSE(s->TokenValid(token));
      }
    });
  }
  go = true;
  // The threads use s, go and now by reference, so they must have ended before the test returns.
  for (auto& th : threads) th.join();
}

// ---------------------------------------------------------------- login parameters

QString LoginUrl(const QByteArray& innerQuery) {
  // Base64 may contain '+', '/' and '=', which have a meaning of their own in a query. They are
  // percent-encoded so that the outer query keeps the secret whole.
  return "veyra://login?secret=" + QString::fromLatin1(innerQuery.toBase64().toPercentEncoding());
}

TEST_F(AppSettingsTest, LoginResultStoresTokenInCredentialStoreOnly) {
  auto s = Open();
  QSignalSpy logged(s.get(), &Rureva::AppSettings::notificationLogged);
  // The token contains '+', '/' and '=' on purpose and must arrive unchanged. In the endpoint,
  // %253A first becomes %3A and then ':'.
  s->AnalyzeParameters(LoginUrl("token=ab+c/123=&region=us&endpoint=https%253A%252F%252Fapi.example"));
  EXPECT_EQ(logged.count(), 1);
  EXPECT_EQ(s->GetPcToken(), "ab+c/123=");
  EXPECT_EQ(s->GetRegion(), "us");
  // Makes sure that the file is written before its bytes are searched; an unwritten token would
  // otherwise go unnoticed.
  s->Sync();
  QSettings raw(ini_, QSettings::IniFormat);
  // Percent-encoded twice: the query parser decodes once, the store once more.
  EXPECT_EQ(raw.value("userinfo/endpoint").toString(), "https://api.example");
  QFile file(ini_);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains("c/123"));

  s->DelLoginParams();
  EXPECT_TRUE(s->GetPcToken().isEmpty());
  EXPECT_TRUE(s->GetRegion().isEmpty());
  // A second removal, with nothing left to remove, must do no harm.
  s->DelLoginParams();
}

TEST_F(AppSettingsTest, LoginResultFailuresStoreNothing) {
  const QString cases[] = {
      "veyra://login?other=1",                           // no secret
      LoginUrl("region=us&endpoint=x"),                  // no token
      LoginUrl("token=&region=us"),                      // empty token
      "veyra://login?secret=" + QString("===="),         // nothing decodable
  };
  auto s = Open();
  QSignalSpy logged(s.get(), &Rureva::AppSettings::notificationLogged);
  // One object takes all the URLs in turn, so the checks below cover their sum. Two of the cases
  // carry a region but no usable token, and that region must not be stored either.
  for (const QString& url : cases) s->AnalyzeParameters(url);
  EXPECT_EQ(logged.count(), 0);
  EXPECT_TRUE(s->GetPcToken().isEmpty());
  EXPECT_TRUE(s->GetRegion().isEmpty());
}

TEST_F(AppSettingsTest, LoginResultWithTokenOnlyStoresEmptyRegionAndEndpoint) {
  auto s = Open();
  QSignalSpy logged(s.get(), &Rureva::AppSettings::notificationLogged);
  s->AnalyzeParameters(LoginUrl("token=only"));
  EXPECT_EQ(logged.count(), 1);
  s->Sync();
  QSettings raw(ini_, QSettings::IniFormat);
  // The URL names neither a region nor an endpoint. Both keys are written all the same, so a login
  // replaces the full set and leaves nothing of an earlier one.
  EXPECT_TRUE(raw.contains("userinfo/region"));
  EXPECT_TRUE(raw.contains("userinfo/endpoint"));
  EXPECT_EQ(s->GetPcToken(), "only");
}

TEST_F(AppSettingsTest, LoginUrlsFromPeersAreLoggedCutShort) {
  auto s = Open();
  // One MiB, far above the limits checked below, so a URL that was logged whole cannot pass.
  const QString padding(1024 * 1024, QLatin1Char('a'));
  const struct {
    const char* name;
    QString url;
    const char* message;
  } cases[] = {
      {"no secret", "veyra://login?other=" + padding, "No secret parameter found in URL: "},
      {"no token", LoginUrl("region=us&pad=" + padding.toLatin1()), "No token found in decoded parameters from URL: "},
      {"forged line", "veyra://login?other=1\nERROR forged entry", "URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Begins to collect what goes to stderr; the matching GetCapturedStderr ends it. Each pass
    // makes its own pair, as captures cannot be nested.
    testing::internal::CaptureStderr();
    s->AnalyzeParameters(c.url);
    const std::string log = testing::internal::GetCapturedStderr();
    const size_t at = log.find(c.message);
    // The messages of these checks are cut as well, so that a failure does not print a megabyte.
    ASSERT_NE(at, std::string::npos) << log.substr(0, 300);
    const size_t end = log.find('\n', at);
    // Takes the text from the message to the end of its line, or to the end of the log if no line
    // break follows.
    const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    EXPECT_LT(line.size(), 300u) << line.substr(0, 300);
    EXPECT_LT(log.size(), 2000u);
    if (c.url.size() > 1000) {
      // A URL that was cut must be reported with its full length. The first case has 20 characters
      // before the padding, so its line has to say 1048596 characters.
      EXPECT_NE(line.find(std::to_string(c.url.size()) + " characters"), std::string::npos) << line;
    }
    // The line break inside the URL must not come out as one, or the rest of the URL would look
    // like a log entry of its own.
    EXPECT_EQ(log.find("\nERROR forged entry"), std::string::npos) << log;
  }
}

TEST(DeviceFilterTest, ConsumesFileOpenEventsAndPassesOthers) {
  // The filter is called directly, so its return value can be checked: true means that the event
  // is consumed, false that it goes on to the target.
  Rureva::DeviceFilter filter;
  QObject target;
  QFileOpenEvent empty{QUrl()};
  EXPECT_TRUE(filter.eventFilter(&target, &empty));
  QEvent other(QEvent::User);
  EXPECT_FALSE(filter.eventFilter(&target, &other));

  // A URL reaches the parser and brings the main window forward, whatever
  // the parser made of it.
  QWindow mainWin;
  // The window is given this name before the events are sent, and the checks below follow whether
  // the filter shows it.
  mainWin.setObjectName("mainWin");
  EXPECT_TRUE(filter.eventFilter(&target, &empty));
  EXPECT_FALSE(mainWin.isVisible()) << "an empty URL does nothing else";
  // The filter is given no settings object, so its effect is watched on the process-wide one and
  // not on one from the fixture.
  QSignalSpy logged(Rureva::AppSettings::Singleton(), &Rureva::AppSettings::notificationLogged);
  // The scheme differs from the one in LoginUrl and is accepted too. The inner text has 18 bytes,
  // a multiple of three, so its Base64 has no '=' padding and needs no percent-encoding.
  QFileOpenEvent login{QUrl("corvana://login?secret=" + QByteArray("token=t1&region=eu").toBase64())};
  EXPECT_TRUE(filter.eventFilter(&target, &login));
  EXPECT_EQ(logged.count(), 1);
  EXPECT_EQ(Rureva::AppSettings::Singleton()->GetRegion(), "eu");
  EXPECT_TRUE(mainWin.isVisible());
  // Hidden again, so that being visible after the next event is that event's doing.
  mainWin.hide();
  QFileOpenEvent junk{QUrl("corvana://login?nothing=1")};
  EXPECT_TRUE(filter.eventFilter(&target, &junk));
  // The count stays at 1 because the URL has no secret, but the window is shown nevertheless.
  EXPECT_EQ(logged.count(), 1);
  EXPECT_TRUE(mainWin.isVisible());
  // The process-wide object outlives this test, so the login must not be left in it.
  Rureva::AppSettings::Singleton()->DelLoginParams();
}

// ---------------------------------------------------------------- hotkeys

TEST_F(AppSettingsTest, HotkeySlotsMapToTheirKeys) {
  auto s = Open();
  const struct {
    int slot;
    const char* key;
  } cases[] = {{0, "HotKey/Device1"},          {10, "HotKey/GimbalLeft"}, {11, "HotKey/GimbalRight"},
               {24, "HotKey/PresetPosition0"}, {25, "HotKey/UiModeSwitch"}};
  for (const auto& c : cases) s->UpdateHotkey(c.slot, QString("chord-%1").arg(c.slot));
  // Taken before the two calls with invalid slots, so the comparison shows that they added no key
  // in any group.
  const QStringList stored = QSettings(ini_, QSettings::IniFormat).allKeys();
  s->UpdateHotkey(26, "ignored");
  s->UpdateHotkey(-1, "ignored");
  QSettings raw(ini_, QSettings::IniFormat);
  EXPECT_EQ(raw.allKeys(), stored) << "slots outside 0 to 25 store nothing anywhere";
  for (const auto& c : cases) EXPECT_EQ(raw.value(c.key).toString(), QString("chord-%1").arg(c.slot));
  raw.beginGroup("HotKey");
  // Five slots were written, and the group must hold exactly their keys. The getters below show
  // one written slot and three that still answer their defaults.
  EXPECT_EQ(raw.childKeys().size(), 5);
  EXPECT_EQ(s->HotkeyGimbalLeft(), "chord-10");
  EXPECT_EQ(s->HotkeyTracking(), "Alt + T");
  EXPECT_EQ(s->HotkeyDevice3(), "Ctrl + Alt + 3");
  // The last '+' is the key itself; the one before it separates the parts of the chord.
  EXPECT_EQ(s->HotkeyZoomIn(), "Alt + +");

  // A chord update writes the file at once, and takes along what was set
  // before it without a write of its own, whatever the slot.
  auto FileHolds = [&](const QByteArray& text) {
    QFile file(ini_);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
  };
  s->UpdateHotkey(4, "Alt + Q");
  EXPECT_TRUE(FileHolds("Alt + Q"));
  // A name, unlike a chord, is not written at once. It serves as the pending change that the next
  // chord update has to take along.
  s->UpdateHotkeyName(1, "Pending cam");
  EXPECT_FALSE(FileHolds("Pending cam"));
  // The slot is out of range and stores nothing itself, but the call still writes the file.
  s->UpdateHotkey(26, "ignored");
  EXPECT_TRUE(FileHolds("Pending cam"));
}

// Every slot's getter, key and default chord, the modifier named as this
// desktop names it.
TEST_F(AppSettingsTest, EverySlotHasItsKeyAndDefaultChord) {
  auto s = Open();
  // The slot number is the link between UpdateHotkey and a key. Preset position 0 follows 9, so it
  // has slot 24 and not 15.
  const struct {
    int slot;
    QString (Rureva::AppSettings::*getter)();
    const char* key;
    const char* chord;
  } cases[] = {
      {0, &Rureva::AppSettings::HotkeyDevice1, "HotKey/Device1", "Ctrl + Alt + 1"},
      {1, &Rureva::AppSettings::HotkeyDevice2, "HotKey/Device2", "Ctrl + Alt + 2"},
      {2, &Rureva::AppSettings::HotkeyDevice3, "HotKey/Device3", "Ctrl + Alt + 3"},
      {3, &Rureva::AppSettings::HotkeyDevice4, "HotKey/Device4", "Ctrl + Alt + 4"},
      {4, &Rureva::AppSettings::HotkeyTracking, "HotKey/Tracking", "Alt + T"},
      {5, &Rureva::AppSettings::HotkeyWhiteboard, "HotKey/Whiteboard", "Alt + W"},
      {6, &Rureva::AppSettings::HotkeyOverhead, "HotKey/Overhead", "Alt + O"},
      {7, &Rureva::AppSettings::HotkeyDeskView, "HotKey/DeskView", "Alt + D"},
      {8, &Rureva::AppSettings::HotkeyGimbalUp, "HotKey/GimbalUp", "Alt + Up"},
      {9, &Rureva::AppSettings::HotkeyGimbalDown, "HotKey/GimbalDown", "Alt + Down"},
      {10, &Rureva::AppSettings::HotkeyGimbalLeft, "HotKey/GimbalLeft", "Alt + Left"},
      {11, &Rureva::AppSettings::HotkeyGimbalRight, "HotKey/GimbalRight", "Alt + Right"},
      {12, &Rureva::AppSettings::HotkeyGimbalReset, "HotKey/GimbalReset", "Alt + R"},
      {13, &Rureva::AppSettings::HotkeyZoomIn, "HotKey/ZoomIn", "Alt + +"},
      {14, &Rureva::AppSettings::HotkeyZoomOut, "HotKey/ZoomOut", "Alt + -"},
      {15, &Rureva::AppSettings::HotkeyPresetPosition1, "HotKey/PresetPosition1", "Alt + 1"},
      {16, &Rureva::AppSettings::HotkeyPresetPosition2, "HotKey/PresetPosition2", "Alt + 2"},
      {17, &Rureva::AppSettings::HotkeyPresetPosition3, "HotKey/PresetPosition3", "Alt + 3"},
      {18, &Rureva::AppSettings::HotkeyPresetPosition4, "HotKey/PresetPosition4", "Alt + 4"},
      {19, &Rureva::AppSettings::HotkeyPresetPosition5, "HotKey/PresetPosition5", "Alt + 5"},
      {20, &Rureva::AppSettings::HotkeyPresetPosition6, "HotKey/PresetPosition6", "Alt + 6"},
      {21, &Rureva::AppSettings::HotkeyPresetPosition7, "HotKey/PresetPosition7", "Alt + 7"},
      {22, &Rureva::AppSettings::HotkeyPresetPosition8, "HotKey/PresetPosition8", "Alt + 8"},
      {23, &Rureva::AppSettings::HotkeyPresetPosition9, "HotKey/PresetPosition9", "Alt + 9"},
      {24, &Rureva::AppSettings::HotkeyPresetPosition0, "HotKey/PresetPosition0", "Alt + 0"},
      {25, &Rureva::AppSettings::HotkeyUiModeSwitch, "HotKey/UiModeSwitch", "Alt + M"},
  };
  // Slots 0 to 25 make 26 rows. A slot that is added or removed has to be followed here.
  ASSERT_EQ(std::size(cases), 26u);
  // All defaults are read before the first chord is stored, since the next loop overwrites every
  // slot.
  for (const auto& c : cases) EXPECT_EQ((s.get()->*c.getter)(), c.chord) << c.key;
  for (const auto& c : cases) s->UpdateHotkey(c.slot, QString("chord-%1").arg(c.slot));
  QSettings raw(ini_, QSettings::IniFormat);
  for (const auto& c : cases) {
    // Each slot gets a text with its own number, so two slots that share a key, or a getter that
    // reads its neighbour's, show up as a wrong number.
    EXPECT_EQ(raw.value(c.key).toString(), QString("chord-%1").arg(c.slot)) << c.key;
    EXPECT_EQ((s.get()->*c.getter)(), QString("chord-%1").arg(c.slot)) << c.key;
  }
}

// Each device slot has its own name key.
TEST_F(AppSettingsTest, EachDeviceSlotNameHasItsOwnKey) {
  auto s = Open();
  QString (Rureva::AppSettings::*const getters[])() = {
      &Rureva::AppSettings::HotkeyNameDevice1, &Rureva::AppSettings::HotkeyNameDevice2,
      &Rureva::AppSettings::HotkeyNameDevice3, &Rureva::AppSettings::HotkeyNameDevice4};
  for (int i = 0; i < 4; ++i) s->UpdateHotkeyName(i, QString("cam %1").arg(i));
  s->Sync();
  QSettings raw(ini_, QSettings::IniFormat);
  for (int i = 0; i < 4; ++i) {
    // Slots count from 0 and the keys from 1: slot 0 is stored as HotKeyName/Device1.
    EXPECT_EQ(raw.value(QString("HotKeyName/Device%1").arg(i + 1)).toString(), QString("cam %1").arg(i));
    // The lookup by number and the named getter must give the same text for the slot.
    EXPECT_EQ(s->GetDeviceName(i), QString("cam %1").arg(i));
    EXPECT_EQ((s.get()->*getters[i])(), QString("cam %1").arg(i));
  }
}

TEST_F(AppSettingsTest, HotkeyEnabledFallsBackToMasterSwitch) {
  auto s = Open();
  EXPECT_FALSE(s->HotkeyEnabled(3));
  // Slot 3 has no setting of its own yet, so it follows the common switch, off at first and now
  // on.
  s->setGlobalHotkeyEnabled(true);
  EXPECT_TRUE(s->HotkeyEnabled(3));
  EXPECT_TRUE(s->HotkeyEnabled(7));
  // A setting of its own takes precedence: the slot is off while the common switch stays on.
  s->SetHotkeyEnabled(3, false);
  EXPECT_FALSE(s->HotkeyEnabled(3));
  s->SetHotkeyEnabled(40, true);
  EXPECT_TRUE(s->HotkeyEnabled(40));
}

TEST_F(AppSettingsTest, DeviceSlotNamesAndDefaults) {
  auto s = Open();
  // The two ways to read a name differ while none is stored: the lookup by number gives an empty
  // text, the named getter a default that ends in the device number.
  EXPECT_TRUE(s->GetDeviceName(2).isEmpty());
  EXPECT_EQ(s->HotkeyNameDevice3(), "moreset_key_switch 3");
  s->UpdateHotkeyName(0, "Desk cam");
  // The name is written before the key list is taken, so that the list is complete when it is
  // compared below.
  s->Sync();
  const QStringList stored = QSettings(ini_, QSettings::IniFormat).allKeys();
  s->UpdateHotkeyName(4, "nothing");
  s->UpdateHotkeyName(-1, "nothing");
  s->Sync();
  EXPECT_EQ(QSettings(ini_, QSettings::IniFormat).allKeys(), stored) << "indexes outside 0 to 3 store nothing";
  EXPECT_EQ(s->GetDeviceName(0), "Desk cam");
  EXPECT_EQ(s->HotkeyNameDevice1(), "Desk cam");
  EXPECT_TRUE(s->GetDeviceName(4).isEmpty());
  s->UpdateHotkeyName(3, "Fourth cam");
  EXPECT_EQ(s->GetDeviceName(3), "Fourth cam") << "the last slot";
  EXPECT_EQ(s->HotkeyNameDevice4(), "Fourth cam");
  // Removes the names of all slots; the named getter then falls back to its default text.
  s->RemoveDeviceName();
  EXPECT_TRUE(s->GetDeviceName(3).isEmpty());
  EXPECT_TRUE(s->GetDeviceName(0).isEmpty());
  EXPECT_EQ(s->HotkeyNameDevice1(), "moreset_key_switch 1");
}

// ---------------------------------------------------------------- firmware records

TEST_F(AppSettingsTest, FirmwareRecordHoldsOneProductAtATime) {
  auto s = Open();
  const QByteArray fw("firmware-bytes");
  ASSERT_TRUE(s->UpdateDownloadedFirmware("V3.2.6.8_build4", fw, 0x4C04));
  // The record is three files side by side: the image, a marker named after the version, and a
  // marker named after the product id in decimal. 0x4C04 is 19460.
  const QDir folder(s->DownloadFolder());
  EXPECT_EQ(folder.entryList(QDir::Files, QDir::Name),
            (QStringList{"19460", "CorvanaVEYRA2FW_GIMBAL.bin", "V3.2.6.8_build4"}));
  QFile file(s->LocalFirmwarePath(0x4C04));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), fw);

  QString version = "unchanged";
  EXPECT_TRUE(s->GetDownloadedFirmware(version, 0x4C04));
  EXPECT_EQ(version, "V3.2.6.8_build4");
  version = "unchanged";
  // Asking for another product fails and must leave the caller's variable alone, which is why it
  // is preset to a known text.
  EXPECT_FALSE(s->GetDownloadedFirmware(version, 0x4C03));
  EXPECT_EQ(version, "unchanged");

  // Storing firmware for a second product replaces the record of the first, so the old id is no
  // longer found.
  ASSERT_TRUE(s->UpdateDownloadedFirmware("v1.0.0.1_build2", fw, 0x4C06));
  EXPECT_FALSE(s->GetDownloadedFirmware(version, 0x4C04));
  EXPECT_TRUE(s->GetDownloadedFirmware(version, 0x4C06));
  EXPECT_EQ(version, "v1.0.0.1_build2");
  EXPECT_TRUE(s->LocalFirmwarePath(0x4C06).endsWith("/download/CorvanaVEYRA2RROFW_GIMBAL.bin"));

  s->RemoveDownloadFile();
  EXPECT_FALSE(QDir(s->DownloadFolder()).exists());
  // The folder is already gone; a second removal must do no harm.
  s->RemoveDownloadFile();
}

TEST_F(AppSettingsTest, EveryProductHasItsFirmwareFileName) {
  auto s = Open();
  const struct {
    quint16 pid;
    const char* file;
  } cases[] = {{0x4C01, "CorvanaRurEvaFW.bin"},         {0x4C02, "CorvanaQTR3FW_GIMBAL.bin"},
               {0x4C03, "CorvanaVEYRA2CFW_HOST.bin"},   {0x4C04, "CorvanaVEYRA2FW_GIMBAL.bin"},
               {0x4C05, "CorvanaVEYRA2PROFW_HOST.bin"}, {0x4C06, "CorvanaVEYRA2RROFW_GIMBAL.bin"}};
  for (const auto& c : cases) {
    EXPECT_EQ(s->LocalFirmwarePath(c.pid), s->DownloadFolder() + "/" + c.file) << c.pid;
  }
  // 0x4C07 and 0x4C00 lie just outside the known ids on either side and have no file, which gives
  // an empty path.
  EXPECT_TRUE(s->LocalFirmwarePath(0x4C07).isEmpty());
  EXPECT_TRUE(s->LocalFirmwarePath(0x4C00).isEmpty());
}

// The version marker is found by a pattern whose dots stand for any
// character and which is anchored at the end of the name only; the first
// match in the folder's listing, sorted by name without regard to case, wins.
TEST_F(AppSettingsTest, VersionMarkersAreFoundByTheirPattern) {
  auto s = Open();
  const struct {
    // The first marker has underscores where a version has dots and still matches. The next three
    // that fail have a suffix, no build number and one number too few. In the last row a2 comes
    // before B1 only when case is ignored; by character code 'B' would sort before 'a'.
    QStringList markers;
    bool found;
    const char* version;
  } cases[] = {{{"1_2_3_4_build5"}, true, "1_2_3_4_build5"},
               {{"v10.2.3.44_build567"}, true, "v10.2.3.44_build567"},
               {{"1.2.3.4_build5.old"}, false, "unchanged"},
               {{"1.2.3.4_build"}, false, "unchanged"},
               {{"1.2.3_build5"}, false, "unchanged"},
               {{"B1.0.0.0_build1", "c3.0.0.0_build3", "a2.0.0.0_build2"}, true, "a2.0.0.0_build2"}};
  for (const auto& c : cases) {
    // Each row starts with an empty folder, because a marker left from the row before could be the
    // one that is found.
    s->RemoveDownloadFile();
    ASSERT_TRUE(QDir().mkpath(s->DownloadFolder()));
    // 19457 is 0x4C01, the product asked for below. With its marker in place, the outcome depends
    // on the version marker alone.
    const QStringList names = QStringList(c.markers) << "19457";
    for (const QString& name : names) {
      QFile marker(s->DownloadFolder() + "/" + name);
      ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    }
    QString version = "unchanged";
    EXPECT_EQ(s->GetDownloadedFirmware(version, 0x4C01), c.found) << c.markers.join(',').toStdString();
    EXPECT_EQ(version, c.version) << c.markers.join(',').toStdString();
  }
}

TEST_F(AppSettingsTest, FirmwareRecordFailures) {
  auto s = Open();
  EXPECT_TRUE(s->LocalFirmwarePath(0x1234).isEmpty());
  // With an unknown product there is no name for the image, so the update fails, and it must fail
  // before it leaves any file behind.
  EXPECT_FALSE(s->UpdateDownloadedFirmware("v1.0.0.0_build1", "x", 0x1234));
  EXPECT_TRUE(QDir(s->DownloadFolder()).isEmpty());

  // Product-id marker without a version marker.
  ASSERT_TRUE(QDir().mkpath(s->DownloadFolder()));
  // 19461 is 0x4C05, so the product matches and the missing version is the only reason for the
  // lookup to fail.
  QFile marker(s->DownloadFolder() + "/19461");
  ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
  marker.close();
  QString version;
  EXPECT_FALSE(s->GetDownloadedFirmware(version, 0x4C05));
}

TEST_F(AppSettingsTest, FirmwareVersionTextNeverLeavesTheDownloadFolder) {
  auto s = Open();
  // The version text becomes a file name, and here it tries to climb two folders up. The update
  // must succeed with a name that stays inside.
  ASSERT_TRUE(s->UpdateDownloadedFirmware("../../escaped_1.2.3.4_build5", "x", 0x4C01));
  EXPECT_FALSE(QFileInfo::exists(dir_.path() + "/../escaped_1.2.3.4_build5"));
  EXPECT_FALSE(QFileInfo::exists(dir_.path() + "/escaped_1.2.3.4_build5"));
  const QStringList inside =
      QDir(s->DownloadFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  // Still three files, as for an ordinary version: the text was turned into one plain name and
  // neither dropped nor split into folders.
  EXPECT_EQ(inside.size(), 3) << inside.join(", ").toStdString();
  for (const QString& name : inside) EXPECT_FALSE(name.contains('/'));
  // The record is found again and removed completely.
  QString version;
  EXPECT_TRUE(s->GetDownloadedFirmware(version, 0x4C01));
  // Just the end is compared, because the characters in front are replaced to make a valid file
  // name.
  EXPECT_TRUE(version.endsWith("escaped_1.2.3.4_build5"));
  s->RemoveDownloadFile();
  EXPECT_FALSE(QFileInfo::exists(s->DownloadFolder()));
}

// Qt's INI reader turns "@Variant(...)" values into deserialised data and
// trusts the counts inside. The guard must find exactly the values Qt would
// deserialise, however they are spelled: each case is checked against Qt's
// own reading of the same line with a harmless payload.
TEST(SettingsFileGuardTest, FindsExactlyTheValuesQtDeserialises) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Qt's own spelling of a small map: "@Variant(" + escaped bytes + ")".
  const QString source = dir.path() + "/source.ini";
  {
    // Qt itself writes the sample, so the payload has the spelling Qt uses. The block ends the
    // writer, which puts the text on disk.
    QSettings writer(source, QSettings::IniFormat);
    writer.setValue("m", QVariantMap{{"k", 1}});
  }
  QFile written(source);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  const QByteArray text = written.readAll();
  const qsizetype at = text.indexOf("m=@Variant(");
  ASSERT_GE(at, 0) << text.toStdString();
  const qsizetype end = text.indexOf('\n', at);
  // "m=@Variant(" has 11 characters, so this is what follows them up to the line break, closing
  // bracket included. The cases below put their own spelling of the opening in front of it.
  const QByteArray rest = text.mid(at + 11, end < 0 ? -1 : end - at - 11);  // after "@Variant("
  ASSERT_TRUE(rest.endsWith(')'));

  struct Case {
    const char* name;
    QByteArray value;
  };
  // The first nine rows spell "@Variant(" in ways that give the same text once unescaped; \x40 and
  // \100 are both '@'. In the last four the value does not begin with it: the sign is doubled, a
  // letter or a kept blank stands in front, or the value ends at the ';'.
  const Case cases[] = {
      {"plain", "@Variant(" + rest},
      {"hex escape", "\\x40Variant(" + rest},
      {"octal escape", "\\100Variant(" + rest},
      {"quoted", "\"@Variant(" + rest + "\""},
      {"continued line", "@Vari\\\nant(" + rest},
      {"empty quotes inside", "@Var\"\"iant(" + rest},
      {"unknown escape dropped", "@Var\\qiant(" + rest},
      {"leading blanks", "   @Variant(" + rest},
      {"second list element", "1, @Variant(" + rest},
      {"doubled at sign", "@@Variant(" + rest},
      {"text before", "x@Variant(" + rest},
      {"escaped blank before", "\\x20@Variant(" + rest},
      {"after a comment mark", "1 ;@Variant(" + rest},
  };
  for (const Case& c : cases) {
    // Each case has a file of its own, because QSettings objects of one process share what was
    // read from a path.
    const QString path = dir.path() + "/" + QString::fromLatin1(c.name).replace(' ', '_') + ".ini";
    const QByteArray ini = "[g]\nbefore=1\nkey=" + c.value + "\nafter=2\n";
    {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(ini);
    }
    QSettings reader(path, QSettings::IniFormat);
    const QVariant value = reader.value("g/key");
    // The payload is a map, so a map as the result means that Qt deserialised it. In a list, one
    // such element is enough.
    bool qt_deserialised = value.typeId() == QMetaType::QVariantMap;
    if (value.typeId() == QMetaType::QVariantList) {
      for (const QVariant& element : value.toList()) qt_deserialised |= element.typeId() == QMetaType::QVariantMap;
    }
    // The line behind the value must have survived. A spelling that swallowed it would not be a
    // fair comparison.
    ASSERT_EQ(reader.value("g/after").toInt(), 2) << c.name;
    const auto found = Rureva::FindSerializedVariantLines(ini);
    // Compared for equality, so the guard fails both when it misses a value that Qt deserialises
    // and when it reports one that Qt does not.
    EXPECT_EQ(!found.isEmpty(), qt_deserialised) << c.name << ": Qt read " << value.typeName();
    if (!found.isEmpty()) {
      EXPECT_EQ(found.size(), 1) << c.name;
      EXPECT_EQ(found.first().key, "key") << c.name;
      // The offsets must cut out the whole line from its key on, since the rewrite removes exactly
      // that range.
      EXPECT_TRUE(ini.mid(found.first().start, found.first().length).startsWith("key=")) << c.name;
    }
  }
}

// A rewrite the disk refuses keeps the settings file as it was, read by
// Qt's own reader, and says that nothing was taken out.
TEST(SettingsFileGuardTest, ARewriteTheDiskRefusesLeavesTheFileWhole) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString ini = dir.path() + "/startup.ini";
  {
    QSettings writer(ini, QSettings::IniFormat);
    // Forty plain values make the file larger than the limit set below; with the map there are 41
    // keys.
    for (int i = 0; i < 40; ++i) writer.setValue(QString("key_%1").arg(i), QString("value number %1").arg(i));
    writer.setValue("m", QVariantMap{{"k", 1}});
  }
  QFile file(ini);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray original = file.readAll();
  file.close();
  ASSERT_TRUE(original.contains("m=@Variant(")) << original.toStdString();

  // Starts at a value that the function does not return, so the 0 checked below comes from the
  // call.
  int dropped = -1;
  {
    // The limit has a block of its own, so that it is gone before the last part of the test, where
    // the rewrite has to succeed.
    veyra_test::FileSizeLimit refuse(64, false);
    dropped = Rureva::RemoveSerializedVariants(ini);
  }
  EXPECT_EQ(dropped, 0);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Byte for byte, so not even a reordering of the keys would pass.
  EXPECT_EQ(file.readAll(), original);
  file.close();
  QSettings reader(ini, QSettings::IniFormat);
  EXPECT_EQ(reader.value("key_39").toString(), "value number 39");
  EXPECT_EQ(reader.allKeys().size(), 41);
  // Copies named startup.ini.damaged- are allowed to remain; the pattern looks for other names
  // that begin with the settings file's.
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).filter(QRegularExpression("^startup\\.ini\\.[^d]")).isEmpty())
      << "no temporary file is left";

  // With room on the disk the value goes and the rest stays.
  EXPECT_EQ(Rureva::RemoveSerializedVariants(ini), 1);
  QSettings again(ini, QSettings::IniFormat);
  EXPECT_EQ(again.value("key_39").toString(), "value number 39");
  // One of the 41 keys was the serialised one.
  EXPECT_EQ(again.allKeys().size(), 40);
}

// A settings file whose serialised value claims a list of 0x1b313029
// entries made Qt reserve about 14 GB at start (found by fuzzing). The value
// is dropped, the rest of the settings stay and the original is kept aside.
TEST_F(AppSettingsTest, ASerialisedValueWithAHugeCountIsDroppedAndTheRestKept) {
  const QByteArray hostile = QByteArray::fromBase64(
      "W69kCnk9QFZhcmlhbnQoXDBcMFwwCRsxMCnZCmP/7tJHRlYAAAMAc3Rfc2U5OQpbZQ==");
  // The ordinary setting stands in front of the serialised value, so it shows that the cut starts
  // at the right place.
  const QByteArray original = "close_window_type=2\n" + hostile;
  {
    QFile file(ini_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Written as raw bytes, because QSettings would write a spelling of its own.
    file.write(original);
  }
  {
    // Opening the settings has to run the guard before Qt reads the file; the test itself never
    // calls it.
    auto s = Open();
    EXPECT_EQ(s->closeWindowType(), 2);
  }
  const QStringList aside = QDir(dir_.path()).entryList({"startup.ini.damaged-*"}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  QFile kept(dir_.path() + "/" + aside.first());
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  // The copy is the file as it was before the cut, serialised value included.
  EXPECT_EQ(kept.readAll(), original);
  QSettings reader(ini_, QSettings::IniFormat);
  EXPECT_EQ(reader.value("close_window_type").toInt(), 2);
  // Whatever keys remain, none may be read as a list, the type that the dropped value claimed to
  // be.
  for (const QString& key : reader.allKeys()) EXPECT_NE(reader.value(key).typeId(), QMetaType::QVariantList) << key.toStdString();

  // A clean file is left as it is.
  auto again = Open();
  // The second start finds nothing to remove, so there is still the one copy from the first.
  EXPECT_EQ(QDir(dir_.path()).entryList({"startup.ini.damaged-*"}, QDir::Files).size(), 1);
}

}  // namespace
