/*
 * Keeps the application's settings in an ini file and its tokens in a credential store, and hands
 * both out through one object that Singleton builds on first use. Typed getters read through
 * ValueOr with a default, and setters store a value and, where others need to know, emit a signal
 * once the lock is released. The values are guarded by one recursive mutex, since locked methods
 * call other locking methods; names ending in Locked expect the caller to hold it. Construction
 * loads the token table before it clears expired tokens and moves old ini entries over. Login
 * links arrive through DeviceFilter, and a downloaded firmware is recorded as files beside the ini
 * file.
 */
#include "settings/app_settings.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMutex>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>
#include <QtGui/QFileOpenEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>

#include <algorithm>
#include <mutex>

#include "llog/llog.h"
#include "modules/translation/crv_translator.h"
#include "security/secret_store.h"
#include "settings/settings_file_guard.h"
#include "utilities/build_info.h"
#include "utilities/devicewatcher/qdevicewatcher.h"
#include "utilities/helper/base64.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/path_helper.h"
#include "utilities/shell_hooks.h"

namespace Rureva {
namespace {

using SettingsLock = QMutexLocker<QRecursiveMutex>;

// This is also the name passed to CreateSecretStore, so it is more than display text: changing it
// changes what the credential store is opened with.
const char kAppDisplayName[] = "Corvana Veyra Controller";
// The same text is the key in the credential store and the key of an older entry in the ini file,
// which ClearInvalidTokens moves over.
const char kPcTokenKey[] = "userinfo/pc_token";
const char kRegionKey[] = "userinfo/region";
const char kEndpointKey[] = "userinfo/endpoint";
const char kTokenTableSecret[] = "remote_control_tokens";
// Older ini entries have the token itself in the key, "Token/" followed by the token, and its
// issue time as the value.
const char kLegacyTokenGroup[] = "Token/";
// Has the same layout as NowIgnoreTimeText, so a reader can parse both in one way. It stands for
// an update that was never ignored.
const char kIgnoreTimeDefault[] = "19700101-000000";
// One day, 24 * 60 * 60 seconds. Issue times must be in seconds too, as TokenValidLocked subtracts
// them from the epoch time in seconds.
const qint64 kTokenLifetimeSeconds = 86400;

// One hotkey: the settings key under which the user's chord is stored, and the chord that applies
// while nothing is stored.
struct HotkeySlotInfo {
  const char* key;
  const char* chord;
};

// The position in this table is the slot number. The getters further down pass fixed numbers from
// 0 to 25, and SetHotkeyEnabled writes the number into the settings key, so a new entry belongs at
// the end. One put in the middle would shift the chords and the saved on/off states of the slots
// after it.
const HotkeySlotInfo kHotkeySlots[] = {
    {"HotKey/Device1", "Ctrl + Alt + 1"}, {"HotKey/Device2", "Ctrl + Alt + 2"},
    {"HotKey/Device3", "Ctrl + Alt + 3"}, {"HotKey/Device4", "Ctrl + Alt + 4"},
    {"HotKey/Tracking", "Alt + T"},       {"HotKey/Whiteboard", "Alt + W"},
    {"HotKey/Overhead", "Alt + O"},       {"HotKey/DeskView", "Alt + D"},
    {"HotKey/GimbalUp", "Alt + Up"},      {"HotKey/GimbalDown", "Alt + Down"},
    {"HotKey/GimbalLeft", "Alt + Left"},  {"HotKey/GimbalRight", "Alt + Right"},
    {"HotKey/GimbalReset", "Alt + R"},    {"HotKey/ZoomIn", "Alt + +"},
    {"HotKey/ZoomOut", "Alt + -"},        {"HotKey/PresetPosition1", "Alt + 1"},
    {"HotKey/PresetPosition2", "Alt + 2"}, {"HotKey/PresetPosition3", "Alt + 3"},
    {"HotKey/PresetPosition4", "Alt + 4"}, {"HotKey/PresetPosition5", "Alt + 5"},
    {"HotKey/PresetPosition6", "Alt + 6"}, {"HotKey/PresetPosition7", "Alt + 7"},
    {"HotKey/PresetPosition8", "Alt + 8"}, {"HotKey/PresetPosition9", "Alt + 9"},
    {"HotKey/PresetPosition0", "Alt + 0"}, {"HotKey/UiModeSwitch", "Alt + M"},
};
const int kHotkeySlotCount = static_cast<int>(sizeof(kHotkeySlots) / sizeof(kHotkeySlots[0]));

// Indexed from 0 to 3, while the key names count from 1. The bounds in UpdateHotkeyName and
// GetDeviceName repeat the size of this table as the number 3.
const char* const kDeviceNameKeys[] = {"HotKeyName/Device1", "HotKeyName/Device2",
                                       "HotKeyName/Device3", "HotKeyName/Device4"};

// Links a camera's product id to the file name its firmware is stored under. The name starts with
// a slash because it is appended directly to the download folder.
struct FirmwareFileInfo {
  quint16 pid;
  const char* file;
};

const FirmwareFileInfo kFirmwareFiles[] = {
    {0x4C01, "/CorvanaRurEvaFW.bin"},        {0x4C02, "/CorvanaQTR3FW_GIMBAL.bin"},
    {0x4C03, "/CorvanaVEYRA2CFW_HOST.bin"},  {0x4C04, "/CorvanaVEYRA2FW_GIMBAL.bin"},
    {0x4C05, "/CorvanaVEYRA2PROFW_HOST.bin"}, {0x4C06, "/CorvanaVEYRA2RROFW_GIMBAL.bin"},
};

// Uses local time. The fields run from year to second with fixed widths, so a later time also
// sorts later as text, apart from clock changes.
QString NowIgnoreTimeText() {
  return QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss");
}

// A file at that path does not count, nor does a folder on a drive that is no longer there.
bool IsExistingFolder(const QString& path) {
  return !path.isEmpty() && QFileInfo(path).isDir();
}

// Creates an empty file that must not exist yet (like an exclusive open).
bool CreateNewFile(const QString& path, const QByteArray& data) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
  // With no data the write is skipped and 0 is compared with size 0, so an empty marker file
  // counts as success.
  const qint64 written = data.isEmpty() ? 0 : file.write(data);
  file.close();
  return written == data.size();
}

// Qt reads the file when the settings object is made: it is checked first.
QString CheckedSettingsFile(const QString& iniPath) {
  RemoveSerializedVariants(iniPath);
  return iniPath;
}

}  // namespace

// The folder of this file matters beyond the settings: the download and analytics folders are
// placed next to it.
QString InitFilePath() {
  return PathHelper::GetAppLocationDataLocation() + "/startup.ini";
}

AppSettings* AppSettings::Singleton() {
  static QMutex singletonMutex;
  static std::unique_ptr<AppSettings> instance;
  // The lock covers both the check and the construction, so two threads that call this first at
  // the same moment still get one object.
  QMutexLocker<QMutex> lock(&singletonMutex);
  if (!instance) {
    // The object stays owned by the static pointer, so callers must not delete what they receive.
    instance = std::make_unique<AppSettings>(InitFilePath(),
                                             platform::security::CreateSecretStore(kAppDisplayName),
                                             std::make_shared<QDeviceWatcher>(nullptr));
  }
  return instance.get();
}

AppSettings::AppSettings(const QString& iniPath,
                         std::shared_ptr<platform::security::SecretStore> secrets,
                         std::shared_ptr<QDeviceWatcher> watcher)
    : QObject(nullptr),
      settings_(CheckedSettingsFile(iniPath), QSettings::IniFormat),
      watcher_(std::move(watcher)),
      secrets_(secrets ? std::move(secrets) : platform::security::CreateMemorySecretStore()) {
  version_ = QString("v%1_build%2").arg(QString::fromUtf8(version_num), QString::fromUtf8(build_num));
  // Writes the default so that the key is present in the file after the first start. A value
  // already there is kept.
  if (!settings_.contains("enable_develop")) settings_.setValue("enable_develop", false);
  // The watcher may be null. Then nothing reacts to removed drives, but capturePath and
  // recordingPath still check their folder on each read.
  if (watcher_) {
    connect(watcher_.get(), &QDeviceWatcher::deviceRemoved, this, &AppSettings::OnDeviceRemoved);
    watcher_->start();
  }
  {
    SettingsLock lock(&mutex_);
    // Must come before ClearInvalidTokens. That method may save the table, and a save replaces the
    // whole stored blob, so tokens not loaded by then would be lost.
    LoadTokenTableLocked();
  }
  ClearInvalidTokens();
  const QString aiKey = "airecording/ai_recording_path";
  // A recording folder that has gone is forgotten here, after which aiRecordingPath gives its
  // default. The getter itself does not check the folder, so this start-up check is the one place
  // where it happens.
  if (settings_.contains(aiKey) && !IsExistingFolder(settings_.value(aiKey).toString())) {
    settings_.remove(aiKey);
  }
}

AppSettings::~AppSettings() {
  if (watcher_) {
    // The watcher is stopped before the last sync, while the object that receives its signal is
    // still whole.
    watcher_->stop();
    watcher_.reset();
  }
  SettingsLock lock(&mutex_);
  settings_.sync();
}

void AppSettings::Sync() {
  SettingsLock lock(&mutex_);
  settings_.sync();
}

// Looks pointless but is not: the getters return the desktop when the stored folder has gone, and
// the setters then store that and emit. If "E:/shots" was stored and the drive is pulled,
// capturePath() gives the desktop, which differs from the stored text, so it is written. If the
// folder still exists, both texts are equal and nothing happens. Plugging the drive in again does
// not bring the old path back.
void AppSettings::OnDeviceRemoved(const QString&) {
  setCapturePath(capturePath());
  setRecordingPath(recordingPath());
}

// ---------------------------------------------------------------- basics

QVariant AppSettings::ValueOr(const QString& key, const QVariant& def) {
  // The default applies just when the key is missing. A key stored with an empty text is present,
  // so the empty text is returned; a caller that wants a fallback for that case has to test for
  // it, as curLanguage does.
  SettingsLock lock(&mutex_);
  return settings_.contains(key) ? settings_.value(key) : def;
}

bool AppSettings::BoolOr(const QString& key, bool def) { return ValueOr(key, def).toBool(); }
int AppSettings::IntOr(const QString& key, int def) { return ValueOr(key, def).toInt(); }
QString AppSettings::TextOr(const QString& key, const QString& def) {
  return ValueOr(key, def).toString();
}

// Writes without comparing and emits nothing; setters that need a signal emit it themselves after
// this returns. QSettings writes to disk at a time of its own choosing, so setters whose value
// must be on disk at once call sync as well.
void AppSettings::Store(const QString& key, const QVariant& value) {
  SettingsLock lock(&mutex_);
  settings_.setValue(key, value);
}

// Compares with the value a reader would get, so def must be the same default the matching getter
// uses. With default true and no stored key, setting true returns false and writes nothing, while
// setting false writes and returns true. The lock is gone when this returns, so callers emit
// without holding it.
bool AppSettings::StoreBoolIfChanged(const QString& key, bool def, bool value) {
  SettingsLock lock(&mutex_);
  if (BoolOr(key, def) == value) return false;
  settings_.setValue(key, value);
  return true;
}

// Changes nothing in the settings: a stored folder that is missing for a while is used again once
// it is back, unless a setter replaced the stored path in the meantime.
QString AppSettings::FolderOrDesktop(const QString& key) {
  const QString stored = ValueOr(key, QString()).toString();
  if (IsExistingFolder(stored)) return stored;
  return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

// ---------------------------------------------------------------- [General]

bool AppSettings::enableDevelop() { return BoolOr("enable_develop", false); }
bool AppSettings::enableReportLog() { return BoolOr("enable_report_log", false); }
bool AppSettings::enableReportData() { return BoolOr("enable_data_report", false); }
bool AppSettings::shouldAskUserAboutCollectingData() { return BoolOr("enable_data_report", false); }
void AppSettings::setDataReportEnabled(bool enable) {
  if (StoreBoolIfChanged("enable_data_report", false, enable)) emit enableReportDataChanged();
}
bool AppSettings::enableReportSettings() { return BoolOr("enable_report_settings", true); }
void AppSettings::setEnableReportSettings(bool enable) {
  if (StoreBoolIfChanged("enable_report_settings", true, enable)) emit enableReportSettingsChanged();
}
bool AppSettings::enableGlobalHotkey() { return BoolOr("enable_global_hotkey", false); }
void AppSettings::setGlobalHotkeyEnabled(bool enable) {
  {
    SettingsLock lock(&mutex_);
    // A missing key reads as false here, which matches the getter's default, so switching off what
    // was never on emits nothing.
    if (settings_.value("enable_global_hotkey").toBool() == enable) return;
    settings_.setValue("enable_global_hotkey", enable);
  }
  emit enableGlobalHotkeyChanged();
}
// A read with a side effect. The first call finds no key, stores false and returns true; later
// calls, also after a restart, find the key and return false. Call it just where the dot is really
// decided on, since an extra call uses up the one true answer.
bool AppSettings::hotkeyDotVisible() {
  SettingsLock lock(&mutex_);
  if (settings_.contains("enable_hotkey_dot")) return settings_.value("enable_hotkey_dot").toBool();
  settings_.setValue("enable_hotkey_dot", false);
  return true;
}
// Unless the user chose a theme, the interface is dark.
int AppSettings::GetUIColorMode() { return IntOr("ui_color_mode", 0); }
void AppSettings::SetUIColorMode(int mode) { Store("ui_color_mode", mode); }
int AppSettings::closeWindowType() { return IntOr("close_window_type", 1); }
// Emits on each call, even when the type stays the same, unlike the setters built on
// StoreBoolIfChanged.
void AppSettings::setCloseWindowType(int type) {
  Store("close_window_type", type);
  emit closeWindowTypeChanged();
}
bool AppSettings::isFirstTimeChromaKey() { return BoolOr("is_first_time_chroma_key", true); }
void AppSettings::setFirstTimeChromaKey(bool enable) {
  if (StoreBoolIfChanged("is_first_time_chroma_key", true, enable)) emit firstTimeChromaKeyChanged();
}
bool AppSettings::enableTrackRegionGuide() { return BoolOr("enable_track_region_guide", true); }
void AppSettings::setEnableTrackRegionGuide(bool enable) {
  if (StoreBoolIfChanged("enable_track_region_guide", true, enable)) emit enableTrackRegionGuideChanged();
}
bool AppSettings::enableDragGuide() { return BoolOr("enable_drag_guide", true); }
// Works in one direction: there is no setter here that turns this guide on again.
void AppSettings::setDragGuideDisabled() { Store("enable_drag_guide", false); }
bool AppSettings::enableWhiteboardGuide() { return BoolOr("enable_whiteboard_guide", true); }
void AppSettings::setWhiteboardGuideEnabled(bool enable) { Store("enable_whiteboard_guide", enable); }
bool AppSettings::enableOverheadGuide() { return BoolOr("enable_overhead_guide", true); }
void AppSettings::setOverheadGuideEnabled(bool enable) { Store("enable_overhead_guide", enable); }
bool AppSettings::enableDeskViewGuide() { return BoolOr("enable_deskview_guide", true); }
void AppSettings::setDeskViewGuideEnabled(bool enable) { Store("enable_deskview_guide", enable); }
bool AppSettings::enableHorizontalCorrectionGuide() {
  return BoolOr("enable_horizontal_correction_guide", true);
}
void AppSettings::setHorizontalCorrectionGuideEnabled(bool enable) {
  Store("enable_horizontal_correction_guide", enable);
}
bool AppSettings::enableHorizontalCorrectionRemind() {
  return BoolOr("enable_horizontal_correction_remind", true);
}
void AppSettings::setHorizontalCorrectionRemindEnabled(bool enable) {
  Store("enable_horizontal_correction_remind", enable);
}
bool AppSettings::enableAutoFraming() { return BoolOr("enable_autoframing_guide", true); }
void AppSettings::setAutoFramingGuideEnabled(bool enable) { Store("enable_autoframing_guide", enable); }
bool AppSettings::enableSmartboardPop() { return BoolOr("enable_smartboard_guide", true); }
void AppSettings::setSmartboardPop(bool enable) { Store("enable_smartboard_guide", enable); }
bool AppSettings::enableBackVirtualPop() { return BoolOr("enable_backVirtual_guide", true); }
void AppSettings::setBackVirtualPop(bool enable) { Store("enable_backVirtual_guide", enable); }
bool AppSettings::enableHostDeckViewPop() { return BoolOr("enable_host_deskView_guide", true); }
void AppSettings::setHostDeckViewPop(bool enable) {
  StoreBoolIfChanged("enable_host_deskView_guide", true, enable);
}
bool AppSettings::enablePTZDeckViewPop() { return BoolOr("enable_PTZ_deskView_guide", true); }
void AppSettings::setPTZDeckViewPop(bool enable) {
  StoreBoolIfChanged("enable_PTZ_deskView_guide", true, enable);
}
bool AppSettings::enableBeginnerGuideVeyra() { return BoolOr("enable_beginner_guide_veyra", true); }
void AppSettings::setVeyraBeginnerGuideEnabled(bool enable) {
  Store("enable_beginner_guide_veyra", enable);
}
bool AppSettings::enableBeginnerGuideHostQTR2() {
  return BoolOr("enable_beginner_guide_QTRHost", true);
}
void AppSettings::setHostQTR2BeginnerGuideEnabled(bool enable) {
  Store("enable_beginner_guide_QTRHost", enable);
}
bool AppSettings::enableBeginnerGuidePTZQTR2() { return BoolOr("enable_beginner_guide_QtrPTZ", true); }
void AppSettings::setPTZQTR2BeginnerGuideEnabled(bool enable) {
  Store("enable_beginner_guide_QtrPTZ", enable);
}
QString AppSettings::audioDevice() {
  // The default is the translated word for "None", so while no device is stored the returned text
  // changes with the interface language.
  return TextOr("selected_audio_device", CrvTranslator::GetInstance()->Str("None"));
}
void AppSettings::saveAudioDevice(const QString& device) {
  SettingsLock lock(&mutex_);
  // Compares with the getter's answer, so choosing the entry that is already the default stores
  // nothing, and the translated default word does not get fixed in the file.
  if (audioDevice() == device) return;
  settings_.setValue("selected_audio_device", device);
}
QString AppSettings::CurrentTranslationVersion() { return TextOr("translation_version", QString()); }
void AppSettings::SetTranslationVersion(const QString& version) { Store("translation_version", version); }
QString AppSettings::AppVersion() {
  SettingsLock lock(&mutex_);
  return settings_.value("app_version").toString();
}
void AppSettings::SetAppVersion(const QString& version) { Store("app_version", version); }
bool AppSettings::enableHostAdjustMicrophoneVolume() {
  return BoolOr("allow_adjust_microphone_volume", false);
}
void AppSettings::setEnableHostAdjustMicrophoneVolume(bool enable) {
  Store("allow_adjust_microphone_volume", enable);
  emit enableHostAdjustVolumeChanged();
}
void AppSettings::setUseAdminRun(bool enable) {
  SettingsLock lock(&mutex_);
  settings_.setValue("restart_with_admin", enable);
  // Written to disk before returning, so that a process started right afterwards reads the new
  // value and not the old one.
  settings_.sync();
}

// ---------------------------------------------------------------- [preference]

QString AppSettings::capturePath() { return FolderOrDesktop("preference/capture_path"); }
void AppSettings::setCapturePath(const QString& path) {
  {
    SettingsLock lock(&mutex_);
    // Compares with the raw stored text, not with capturePath(). The getter hides a missing folder
    // behind the desktop path, and a comparison with it would stop OnDeviceRemoved from replacing
    // the lost folder.
    if (settings_.value("preference/capture_path").toString() == path) return;
    settings_.setValue("preference/capture_path", path);
  }
  emit capturePathChanged();
}
QString AppSettings::recordingPath() { return FolderOrDesktop("preference/recording_path"); }
void AppSettings::setRecordingPath(const QString& path) {
  {
    SettingsLock lock(&mutex_);
    // The raw stored text is compared for the same reason as in setCapturePath.
    if (settings_.value("preference/recording_path").toString() == path) return;
    settings_.setValue("preference/recording_path", path);
  }
  emit recordingPathChanged();
}
QString AppSettings::curLanguage() {
  const QString stored = TextOr("preference/language", QString());
  // An empty stored language counts as not chosen, so the system language is used in both cases.
  return stored.isEmpty() ? Helper::GetSystemLanguage() : stored;
}
void AppSettings::setCurLanguage(const QString& language) {
  {
    SettingsLock lock(&mutex_);
    // Compares with the language in effect. If nothing is stored and the system language is
    // picked, nothing is written, and the interface goes on following the system.
    if (curLanguage() == language) return;
    settings_.setValue("preference/language", language);
    settings_.sync();
  }
  emit curLanguageChanged();
}
bool AppSettings::presetExpand() { return BoolOr("preference/preset_expand", false); }
void AppSettings::setPresetExpand(bool enable) {
  if (StoreBoolIfChanged("preference/preset_expand", false, enable)) emit presetExpandChanged();
}

// ---------------------------------------------------------------- [airecording]

QString AppSettings::aiRecordingPath() {
  // The default folder is not created here and may not exist yet.
  return TextOr("airecording/ai_recording_path",
                PathHelper::GetAppLocationDataLocation() + "/airecordingcache");
}
void AppSettings::setAiRecordingPath(const QString& path) {
  // Stores and emits even for an unchanged path, so listeners must cope with a repeated value.
  Store("airecording/ai_recording_path", path);
  emit aiRecordingPathChanged();
}
bool AppSettings::enableMeetingReminder() { return BoolOr("airecording/enable_meeting_reminder", false); }
void AppSettings::setEnableMeetingReminder(bool enable) {
  if (StoreBoolIfChanged("airecording/enable_meeting_reminder", false, enable))
    emit enableMeetingReminderChanged();
}
bool AppSettings::enableAutoSummary() { return BoolOr("airecording/enable_auto_summary", false); }
void AppSettings::setEnableAutoSummary(bool enable) {
  if (StoreBoolIfChanged("airecording/enable_auto_summary", false, enable))
    emit enableAutoSummaryChanged();
}
QString AppSettings::transcriptionLanguage() {
  SettingsLock lock(&mutex_);
  if (settings_.contains("airecording/transcription_language"))
    return settings_.value("airecording/transcription_language").toString();
  // While the user has made no choice, the language is worked out anew from the interface language
  // on each call and not stored, so it follows a later change of the interface.
  return GetTransLanguageFormSoftWareLanguage();
}
void AppSettings::setTranscriptionLanguage(const QString& language) {
  {
    SettingsLock lock(&mutex_);
    // Compares with the stored text and not with the derived language. With the interface in "de"
    // and nothing stored, choosing "de_DE" is still written, and from then on a change of
    // interface language no longer alters it.
    if (settings_.value("airecording/transcription_language").toString() == language) return;
    settings_.setValue("airecording/transcription_language", language);
  }
  emit transcriptionLanguageChanged();
}
QString AppSettings::GetTransLanguageFormSoftWareLanguage() {
  // Maps interface language names to transcription codes. The first column must match the texts
  // that curLanguage returns exactly, including case.
  static const struct {
    const char* ui;
    const char* transcription;
  } kMap[] = {{"English", "en_US"}, {"Chinese-Simplified", "zh_CN"}, {"Chinese-Traditional", "zh_TW"},
              {"de", "de_DE"},      {"es", "es_ES"},                 {"fr", "fr_FR"},
              {"id", "id_ID"},      {"it", "it_IT"},                 {"ja", "ja_JP"},
              {"ko", "ko_KR"},      {"pt", "pt_PT"},                 {"ru", "ru_RU"},
              {"th", "th_TH"},      {"tr", "tr_TR"},                 {"ms", "ms_MY"},
              {"hi", "hi_IN"},      {"nl", "nl_NL"},                 {"vi", "vi_VN"},
              {"pl", "pl_PL"},      {"ar", "ar_SA"}};
  const QString language = curLanguage();
  for (const auto& entry : kMap) {
    if (language == QLatin1String(entry.ui)) return QString::fromLatin1(entry.transcription);
  }
  // A language outside the table, such as "sv", gives "AUTO".
  return "AUTO";
}
bool AppSettings::isFirstTimeLogin() { return BoolOr("airecording/is_first_time_login", true); }
void AppSettings::setFirstTimeLogin(bool enable) {
  if (StoreBoolIfChanged("airecording/is_first_time_login", true, enable)) emit firstTimeLoginChanged();
}
bool AppSettings::showFeatureGuide() { return BoolOr("airecording/show_feature_guide", true); }
void AppSettings::setShowFeatureGuide(bool enable) {
  if (StoreBoolIfChanged("airecording/show_feature_guide", true, enable)) emit showFeatureGuideChanged();
}
bool AppSettings::showAutoSummaryReminder() {
  return BoolOr("airecording/show_auto_summary_reminder", true);
}
void AppSettings::setShowAutoSummaryReminder(bool enable) {
  if (StoreBoolIfChanged("airecording/show_auto_summary_reminder", true, enable))
    emit showAutoSummaryReminderChanged();
}
bool AppSettings::showPrivacyAgreementPrompt() {
  return BoolOr("airecording/show_privacy_agreement_prompt", true);
}
void AppSettings::setShowPrivacyAgreementPrompt(bool enable) {
  if (StoreBoolIfChanged("airecording/show_privacy_agreement_prompt", true, enable))
    emit showPrivacyAgreementPromptChanged();
}
bool AppSettings::showViewRecordingWebsite() {
  return BoolOr("airecording/show_view_recording_website", true);
}
void AppSettings::setShowViewRecordingWebsite(bool enable) {
  if (StoreBoolIfChanged("airecording/show_view_recording_website", true, enable))
    emit showViewRecordingWebsiteChanged();
}
bool AppSettings::showClickViewRecording() {
  return BoolOr("airecording/show_click_view_recording", true);
}
void AppSettings::setShowClickViewRecording(bool enable) {
  if (StoreBoolIfChanged("airecording/show_click_view_recording", true, enable))
    emit showClickViewRecordingChanged();
}
bool AppSettings::showStopRecordingNoNetwork() {
  return BoolOr("airecording/show_stop_recording_no_network", true);
}
void AppSettings::setShowStopRecordingNoNetwork(bool enable) {
  if (StoreBoolIfChanged("airecording/show_stop_recording_no_network", true, enable))
    emit showStopRecordingNoNetworkChanged();
}

// ---------------------------------------------------------------- [update], [notify]

QString AppSettings::AppIgnoreUpdateTime() { return TextOr("update/app_ignore_time", kIgnoreTimeDefault); }
// Records the moment of the call, so calling it again moves the time forward.
void AppSettings::setAppIgnoreUpdateTime() { Store("update/app_ignore_time", NowIgnoreTimeText()); }
QString AppSettings::FirmwareIgnoreUpdateTime() {
  return TextOr("update/firmware_ignore_time", kIgnoreTimeDefault);
}
void AppSettings::setFirmwareIgnoreUpdateTime() {
  Store("update/firmware_ignore_time", NowIgnoreTimeText());
}
bool AppSettings::enableWhiteboardErrorNotification() {
  return BoolOr("notify/ignoreWhiteboardError", false);
}
void AppSettings::setIgnoreWhiteboardError() {
  LLOGI << "setIgnoreWhiteboardError";
  Store("notify/ignoreWhiteboardError", true);
}
bool AppSettings::enableDeskViewErrorNotification() {
  return BoolOr("notify/ignoreDeskViewError", false);
}
void AppSettings::setIgnoreDeskViewError() { Store("notify/ignoreDeskViewError", true); }

// ---------------------------------------------------------------- [develop]

bool AppSettings::useTestServer() { return BoolOr("develop/use_test_server", false); }
void AppSettings::setUseTestServer(bool enable) { Store("develop/use_test_server", enable); }
bool AppSettings::printParams() { return BoolOr("develop/print_params", false); }
void AppSettings::setPrintParams(bool enable) { Store("develop/print_params", enable); }
// No page host unless one is set: the application then serves the phone's
// page itself.
QString AppSettings::remotePageHost() { return TextOr("remote/page_host", QString()); }
QString AppSettings::remotePageTestHost() { return TextOr("remote/page_test_host", QString()); }
void AppSettings::setRemotePageHost(const QString& host) { Store("remote/page_host", host); }
void AppSettings::setRemotePageTestHost(const QString& host) { Store("remote/page_test_host", host); }
QString AppSettings::commonServiceHost() { return TextOr("service/common_host", QString()); }
QString AppSettings::commonServiceTestHost() { return TextOr("service/common_test_host", QString()); }
QString AppSettings::supportSiteHost() { return TextOr("service/support_host", QString()); }
QString AppSettings::analyticsHost() { return TextOr("service/analytics_host", QString()); }
QString AppSettings::analyticsCaFile() { return TextOr("service/analytics_ca_file", QString()); }
QString AppSettings::AnalyticsSpoolFolder() const {
  // Derived from the ini file's place: settings in "/x/startup.ini" give "/x/analytics". The
  // folder is not created here. No lock is taken, because the file name is fixed when settings_ is
  // constructed.
  return QFileInfo(settings_.fileName()).absolutePath() + "/analytics";
}
QString AppSettings::aiMeetingHost() { return TextOr("service/ai_meeting_host", QString()); }
QString AppSettings::aiMeetingCaFile() { return TextOr("service/ai_meeting_ca_file", QString()); }
void AppSettings::setAiMeetingHost(const QString& host, const QString& caFile) {
  Store("service/ai_meeting_host", host);
  Store("service/ai_meeting_ca_file", caFile);
}
void AppSettings::setCommonServiceHosts(const QString& host, const QString& testHost) {
  // The host for normal use and the one for tests are stored together; pass both, since an empty
  // argument overwrites the stored host with an empty text.
  Store("service/common_host", host);
  Store("service/common_test_host", testHost);
}
void AppSettings::setSupportSiteHost(const QString& host) { Store("service/support_host", host); }
int AppSettings::CameraStatusFreqTimeMs() { return IntOr("develop/camera_status_freq", 1000); }
int AppSettings::aiServiceEnvironment() { return IntOr("develop/ai_service_environment", 2); }
void AppSettings::setAiServiceEnvironment(int environment) {
  Store("develop/ai_service_environment", environment);
}
bool AppSettings::useAlgoAlign() { return BoolOr("develop/use_algo_align", true); }
void AppSettings::setUseAlgoAlign(bool enable) { Store("develop/use_algo_align", enable); }
int AppSettings::audioAlignDelay() { return IntOr("develop/audio_align_delay", 50); }
void AppSettings::setAudioAlignDelay(int delay) { Store("develop/audio_align_delay", delay); }
bool AppSettings::enableResampledPcmDebug() {
  return BoolOr("develop/enable_resampled_pcm_debug", false);
}
void AppSettings::setEnableResampledPcmDebug(bool enable) {
  Store("develop/enable_resampled_pcm_debug", enable);
}

// ---------------------------------------------------------------- [VirtualCamera], [record], [overlay]

bool AppSettings::userUnInstallVirtualCamera() {
  return BoolOr("VirtualCamera/UserUninstallVirtualCamera", false);
}
void AppSettings::setUserUninstallVirtualCamera(bool enable) {
  // The signal follows each call, whether or not the value changed.
  Store("VirtualCamera/UserUninstallVirtualCamera", enable);
  emit userUnInstallVirtualCameraChanged();
}
int AppSettings::macVirtualCameraRebootCount() { return IntOr("VirtualCamera/MacVirtualCameraReboot", 0); }
void AppSettings::setMacVirtualCameraRebootCount(int count) {
  Store("VirtualCamera/MacVirtualCameraReboot", count);
}
QString AppSettings::recordFormat() { return TextOr("record/format", "mp4"); }
void AppSettings::setRecordFormat(const QString& format) {
  Store("record/format", format);
  emit recordFormatChanged();
}
QString AppSettings::overlayTextFontFamily() {
  // Trimmed on reading as well as on saving, so a family of blanks written into the file by hand
  // counts as none.
  return TextOr("overlay/text_font_family", QString()).trimmed();
}
void AppSettings::saveOverlayTextFontFamily(const QString& family) {
  const QString trimmed = family.trimmed();
  // A blank name is ignored and does not clear the choice, so once a family is saved this method
  // can replace it but not remove it.
  if (trimmed.isEmpty()) return;
  SettingsLock lock(&mutex_);
  settings_.setValue("overlay/text_font_family", trimmed);
  settings_.sync();
}
// No separate flag is stored: a saved family that is not blank is itself the record that the user
// chose one.
bool AppSettings::overlayTextFontUserSelected() { return !overlayTextFontFamily().isEmpty(); }

// ---------------------------------------------------------------- in memory

bool AppSettings::ApplicationActive() {
  SettingsLock lock(&mutex_);
  return applicationActive_;
}
// Kept in memory and not in the settings file. Repeated reports of the same state end at the
// comparison, so listeners hear just real changes, and they are called after the lock is released.
void AppSettings::SetApplicationActive(bool active) {
  {
    SettingsLock lock(&mutex_);
    if (applicationActive_ == active) return;
    applicationActive_ = active;
  }
  emit applicationStateChanged();
}
bool AppSettings::enableFPSToLowTip() {
  SettingsLock lock(&mutex_);
  return fpsToLowTipIgnored_;
}
void AppSettings::setIgnoreFPSToLowTip() {
  SettingsLock lock(&mutex_);
  // Held in memory alone, so the choice is not carried over to the next start.
  fpsToLowTipIgnored_ = true;
}
QString AppSettings::getVersion() { return version_; }
QString AppSettings::appName() { return QString::fromUtf8(kAppDisplayName); }
bool AppSettings::showVirtualCamera() { return true; }
// The other folders are derived from this same file name, so tests or tools that pass another ini
// path to the constructor move them as well.
QString AppSettings::startupIniPath() const { return settings_.fileName(); }

// ---------------------------------------------------------------- login parameters

namespace {

// Text from another program goes into the log cut short and on one line:
// a peer may send megabytes, or line breaks that would forge log lines.
std::string SettingsPeerText(const QString& text) {
  constexpr qsizetype kShown = 120;
  // Cut before the loop, so at most 120 characters are examined however long the input is. A text
  // of 200 characters becomes its first 120 followed by "... (200 characters)".
  QString shown = text.left(kShown);
  for (QChar& c : shown) {
    // Format characters are replaced along with control characters, because they can reorder or
    // hide text in a log viewer without being visible themselves.
    if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
        c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph) {
      c = QLatin1Char('?');
    }
  }
  if (text.size() > kShown) shown += QStringLiteral("... (%1 characters)").arg(text.size());
  return shown.toStdString();
}

}  // namespace

// Reads a login link in two layers. The outer URL has a query item "secret", whose base64 text
// decodes to another query string with token, region and endpoint. The link must be valid, have a
// secret and yield a token; if one of these fails, the method returns before anything is stored,
// so an earlier login stays as it was and no signal is sent.
void AppSettings::AnalyzeParameters(const QString& text) {
  const QUrl url(text, QUrl::TolerantMode);
  if (!url.isValid()) {
    LLOGE << "Invalid URL received: " << SettingsPeerText(text.section('?', 0, 0));
    return;
  }
  const QString secret = QUrlQuery(url).queryItemValue("secret", QUrl::FullyDecoded);
  if (secret.isEmpty()) {
    LLOGE << "No secret parameter found in URL: " << SettingsPeerText(text);
    return;
  }
  const std::vector<unsigned char> decoded = base64_decode(secret.toUtf8().toStdString());
  const QString inner = QString::fromUtf8(reinterpret_cast<const char*>(decoded.data()),
                                          static_cast<qsizetype>(decoded.size()));
  // The leading "?" makes QUrl take the decoded text as a query: "token=abc&region=eu" becomes
  // "?token=abc&region=eu", with no scheme or host.
  const QUrl innerUrl("?" + inner, QUrl::TolerantMode);
  const QUrlQuery query(innerUrl);
  const QString token = query.queryItemValue("token", QUrl::FullyDecoded);
  const QString region = query.queryItemValue("region", QUrl::FullyDecoded);
  QString endpoint = query.queryItemValue("endpoint", QUrl::FullyDecoded);
  // Just the token is required. A missing region or endpoint is stored as an empty text and
  // replaces the earlier value.
  if (token.isEmpty()) {
    LLOGE << "No token found in decoded parameters from URL: " << SettingsPeerText(text);
    return;
  }
  // The endpoint is decoded a second time, since it may be encoded on its own inside the query:
  // "a%252Fb" becomes "a%2Fb" in the query lookup and "a/b" here.
  if (!endpoint.isEmpty()) endpoint = QUrl::fromPercentEncoding(endpoint.toUtf8());
  LLOGI << "Successfully parsed login parameters from URL";
  {
    SettingsLock lock(&mutex_);
    // The token goes to the credential store, while region and endpoint go to the ini file as
    // plain text.
    if (!secrets_->Write(kPcTokenKey, token.toStdString())) {
      LLOGE << "failed to store the account token in the credential store";
    }
    settings_.setValue(kRegionKey, region);
    settings_.setValue(kEndpointKey, endpoint);
  }
  // Sent after the values are written and the lock is released, so a receiver can read them
  // through GetPcToken and GetRegion straight away.
  emit notificationLogged();
}

// An empty text means that no token could be read. Just the credential store is asked; a token
// left in the ini file by an older setup becomes visible here once ClearInvalidTokens has moved
// it.
QString AppSettings::GetPcToken() {
  SettingsLock lock(&mutex_);
  std::string token;
  if (!secrets_->Read(kPcTokenKey, &token)) return QString();
  return QString::fromStdString(token);
}

QString AppSettings::GetRegion() {
  SettingsLock lock(&mutex_);
  return settings_.value(kRegionKey).toString();
}

// Undoes what AnalyzeParameters stored: the token in the credential store and the two ini entries.
// Each is looked up first, so calling this while logged out is harmless. No signal is emitted.
void AppSettings::DelLoginParams() {
  SettingsLock lock(&mutex_);
  std::string token;
  if (secrets_->Read(kPcTokenKey, &token)) secrets_->Remove(kPcTokenKey);
  if (settings_.contains(kEndpointKey)) settings_.remove(kEndpointKey);
  if (settings_.contains(kRegionKey)) settings_.remove(kRegionKey);
}

// ---------------------------------------------------------------- remote-control tokens

void AppSettings::LoadTokenTableLocked() {
  // The caller holds mutex_. The table is emptied first, so when the blob is missing or is not a
  // JSON object the result is no tokens at all, and not a mix with earlier ones.
  tokens_.clear();
  std::string blob;
  if (!secrets_->Read(kTokenTableSecret, &blob)) return;
  // The blob is one JSON object with the token as key and its issue time in seconds as value.
  // Damaged text parses to an empty object and needs no check of its own.
  const QJsonObject table = QJsonDocument::fromJson(QByteArray::fromStdString(blob)).object();
  for (auto it = table.begin(); it != table.end(); ++it) {
    tokens_.insert(it.key(), static_cast<qint64>(it.value().toDouble()));
  }
}

// The caller holds mutex_. The whole table is written each time as one secret, so tokens_ must be
// complete when this runs. A failed write is logged, and tokens_ keeps its contents for this run.
void AppSettings::SaveTokenTableLocked() {
  QJsonObject table;
  for (auto it = tokens_.cbegin(); it != tokens_.cend(); ++it) {
    // JSON numbers are doubles, which hold whole numbers exactly up to 2^53, far above any epoch
    // time in seconds.
    table.insert(it.key(), static_cast<double>(it.value()));
  }
  const QByteArray blob = QJsonDocument(table).toJson(QJsonDocument::Compact);
  if (!secrets_->Write(kTokenTableSecret, blob.toStdString())) {
    LLOGE << "failed to store the remote-control tokens in the credential store";
  }
}

bool AppSettings::TokenValidLocked(const QString& token, qint64 now) const {
  // Every stored token is compared in full, in time that does not depend on
  // where the texts differ, so a caller cannot find a token byte by byte by
  // timing the answers.
  const QByteArray wanted = token.toUtf8();
  bool found = false;
  qint64 issued = 0;
  // The loop goes on after a match, so that the number of comparisons does not show where in the
  // table the token stands.
  for (auto it = tokens_.cbegin(); it != tokens_.cend(); ++it) {
    const QByteArray stored = it.key().toUtf8();
    // A different length marks the entry as unequal from the start, because the loop below
    // compares just the shared part. With "abc" stored and "ab" given, both shared bytes agree,
    // and this 1 alone keeps the prefix from passing.
    unsigned char difference = stored.size() == wanted.size() ? 0 : 1;
    const qsizetype length = std::min(stored.size(), wanted.size());
    for (qsizetype i = 0; i < length; ++i) {
      // Differences are gathered with OR and never cleared, so one unequal byte is enough, and
      // there is no early exit.
      difference |= static_cast<unsigned char>(stored[i] ^ wanted[i]);
    }
    if (difference == 0) {
      found = true;
      issued = it.value();
    }
  }
  if (!found) return false;
  // With an issue time of 1000, a check at 87399 gives age 86399 and passes, one at 87400 gives
  // 86400 and is refused, and one at 999 gives -1 and is refused.
  const qint64 age = now - issued;
  // A token issued in the future is refused: a clock set back must not make
  // an old token live longer than a day.
  return age >= 0 && age < kTokenLifetimeSeconds;
}

// The issue time is in epoch seconds and comes from the caller.
void AppSettings::AddToken(const QString& token, qint64 issueTime) {
  SettingsLock lock(&mutex_);
  // A known token keeps its first issue time, so adding it again does not lengthen its life.
  if (tokens_.contains(token)) return;
  tokens_.insert(token, issueTime);
  SaveTokenTableLocked();
}

// Just answers: an expired token is refused but stays in the table until DelToken or
// ClearInvalidTokens removes it.
bool AppSettings::TokenValid(const QString& token) {
  SettingsLock lock(&mutex_);
  return TokenValidLocked(token, QDateTime::currentSecsSinceEpoch());
}

void AppSettings::DelToken(const QString& token) {
  SettingsLock lock(&mutex_);
  // Saves just when something was removed, so an unknown token causes no write to the credential
  // store.
  if (tokens_.remove(token) > 0) SaveTokenTableLocked();
}

// Does three things in this order: moves the old account token out of the ini file, takes over old
// "Token/" entries, and drops whatever has expired. The takeover comes before the expiry check, so
// old entries are held to the same one-day limit. The token table must already be loaded.
void AppSettings::ClearInvalidTokens() {
  SettingsLock lock(&mutex_);
  bool changed = false;
  if (settings_.contains(kPcTokenKey)) {
    const QString legacy = settings_.value(kPcTokenKey).toString();
    // The ini entry is removed just after the credential store has accepted the token. If the
    // write fails, the entry stays and the move is tried again at the next call.
    if (secrets_->Write(kPcTokenKey, legacy.toStdString())) {
      settings_.remove(kPcTokenKey);
    } else {
      LLOGE << "failed to move the account token into the credential store";
    }
  }
  // allKeys returns a list of its own, so entries can be removed from settings_ while the loop
  // runs over it.
  const QStringList keys = settings_.allKeys();
  const QString prefix = QString::fromLatin1(kLegacyTokenGroup);
  for (const QString& key : keys) {
    if (!key.startsWith(prefix)) continue;
    // The rest of the key after "Token/" is the token: "Token/abc" gives "abc".
    const QString token = key.mid(prefix.size());
    // If the table already holds the token, its issue time wins over the one in the ini file. A
    // value that is not a number reads as 0 and is then dropped as expired.
    if (!tokens_.contains(token)) tokens_.insert(token, settings_.value(key).toLongLong());
    settings_.remove(key);
    changed = true;
  }
  // The time is taken once, so all tokens are judged at the same moment.
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  for (auto it = tokens_.begin(); it != tokens_.end();) {
    if (!TokenValidLocked(it.key(), now)) {
      // erase returns the entry that follows the removed one. The iterator is therefore advanced
      // just in the other branch; doing it in both would skip an entry.
      it = tokens_.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  if (changed) SaveTokenTableLocked();
  // Brings the removal of old token entries to disk now, so they do not linger in the ini file as
  // plain text.
  settings_.sync();
}

// ---------------------------------------------------------------- hotkeys

QString AppSettings::HotkeyChord(int slot) {
  // The slot is used as an index without a check, so it must lie between 0 and 25, as the getters
  // below ensure with their fixed numbers. A chord stored as empty text is returned empty and not
  // replaced by the default.
  return TextOr(kHotkeySlots[slot].key, kHotkeySlots[slot].chord);
}
QString AppSettings::HotkeyDevice1() { return HotkeyChord(0); }
QString AppSettings::HotkeyDevice2() { return HotkeyChord(1); }
QString AppSettings::HotkeyDevice3() { return HotkeyChord(2); }
QString AppSettings::HotkeyDevice4() { return HotkeyChord(3); }
QString AppSettings::HotkeyTracking() { return HotkeyChord(4); }
QString AppSettings::HotkeyWhiteboard() { return HotkeyChord(5); }
QString AppSettings::HotkeyOverhead() { return HotkeyChord(6); }
QString AppSettings::HotkeyDeskView() { return HotkeyChord(7); }
QString AppSettings::HotkeyGimbalUp() { return HotkeyChord(8); }
QString AppSettings::HotkeyGimbalDown() { return HotkeyChord(9); }
QString AppSettings::HotkeyGimbalLeft() { return HotkeyChord(10); }
QString AppSettings::HotkeyGimbalRight() { return HotkeyChord(11); }
QString AppSettings::HotkeyGimbalReset() { return HotkeyChord(12); }
QString AppSettings::HotkeyZoomIn() { return HotkeyChord(13); }
QString AppSettings::HotkeyZoomOut() { return HotkeyChord(14); }
QString AppSettings::HotkeyPresetPosition1() { return HotkeyChord(15); }
QString AppSettings::HotkeyPresetPosition2() { return HotkeyChord(16); }
QString AppSettings::HotkeyPresetPosition3() { return HotkeyChord(17); }
QString AppSettings::HotkeyPresetPosition4() { return HotkeyChord(18); }
QString AppSettings::HotkeyPresetPosition5() { return HotkeyChord(19); }
QString AppSettings::HotkeyPresetPosition6() { return HotkeyChord(20); }
QString AppSettings::HotkeyPresetPosition7() { return HotkeyChord(21); }
QString AppSettings::HotkeyPresetPosition8() { return HotkeyChord(22); }
QString AppSettings::HotkeyPresetPosition9() { return HotkeyChord(23); }
// Preset position 0 comes after 9, in slot 24, following the order of the table and not the
// digits.
QString AppSettings::HotkeyPresetPosition0() { return HotkeyChord(24); }
QString AppSettings::HotkeyUiModeSwitch() { return HotkeyChord(25); }

void AppSettings::UpdateHotkey(int slot, const QString& chord) {
  SettingsLock lock(&mutex_);
  // An unknown slot is ignored, while the sync below still runs. The chord is stored as given,
  // with no check of its form or of whether another slot uses it. No signal is emitted.
  if (slot >= 0 && slot < kHotkeySlotCount) settings_.setValue(kHotkeySlots[slot].key, chord);
  settings_.sync();
}

// Looks in three places: the slot's own entry, then the global switch, then false. If the global
// switch is on and slot 4 has "HotKeyEnabled/4" set to false, slot 4 is off and slots without an
// entry of their own are on.
bool AppSettings::HotkeyEnabled(int slot) {
  SettingsLock lock(&mutex_);
  const QString key = QString("%1%2").arg("HotKeyEnabled/").arg(slot);
  if (settings_.contains(key)) return settings_.value(key).toBool();
  if (settings_.contains("enable_global_hotkey")) return settings_.value("enable_global_hotkey").toBool();
  return false;
}

void AppSettings::SetHotkeyEnabled(int slot, bool enabled) {
  // Once written, the slot's own entry takes precedence over the global switch, so later changes
  // of that switch no longer affect this slot.
  Store(QString("%1%2").arg("HotKeyEnabled/").arg(slot), enabled);
}

// Without a stored name, a translated word and the number counted from 1 are used, so index 0 ends
// in "1". The index is not checked and must be 0 to 3.
QString AppSettings::HotkeyNameDevice(int index) {
  return TextOr(kDeviceNameKeys[index], CrvTranslator::GetInstance()->Str("moreset_key_switch") + " " +
                                            QString::number(index + 1));
}
QString AppSettings::HotkeyNameDevice1() { return HotkeyNameDevice(0); }
QString AppSettings::HotkeyNameDevice2() { return HotkeyNameDevice(1); }
QString AppSettings::HotkeyNameDevice3() { return HotkeyNameDevice(2); }
QString AppSettings::HotkeyNameDevice4() { return HotkeyNameDevice(3); }

void AppSettings::UpdateHotkeyName(int index, const QString& name) {
  // An index outside the four devices is ignored without a log entry.
  if (index < 0 || index > 3) return;
  Store(kDeviceNameKeys[index], name);
}

// Returns just what is stored. An empty text means that the user gave no name, which
// HotkeyNameDevice hides behind its default.
QString AppSettings::GetDeviceName(int index) {
  if (index < 0 || index > 3) return QString();
  SettingsLock lock(&mutex_);
  return settings_.value(kDeviceNameKeys[index]).toString();
}

// Removes all four names together, after which HotkeyNameDevice gives the translated defaults
// again.
void AppSettings::RemoveDeviceName() {
  SettingsLock lock(&mutex_);
  for (const char* key : kDeviceNameKeys) {
    if (settings_.contains(key)) settings_.remove(key);
  }
}

// ---------------------------------------------------------------- firmware records

QString AppSettings::DownloadFolder() const {
  // Follows the ini file: settings in "/x/startup.ini" put downloads in "/x/download".
  return QFileInfo(settings_.fileName()).absolutePath() + "/download";
}

// An empty result means that the product id is not in the table. A path that is returned says
// where the file belongs, not that it exists.
QString AppSettings::LocalFirmwarePath(quint16 pid) {
  for (const auto& entry : kFirmwareFiles) {
    if (entry.pid == pid) return DownloadFolder() + entry.file;
  }
  return QString();
}

bool AppSettings::UpdateDownloadedFirmware(const QString& version, const QByteArray& bytes, quint16 pid) {
  const QString folder = DownloadFolder();
  // The folder is cleared first, whichever camera the old files were for, so it holds one firmware
  // at a time. The files below are opened as new ones, and a leftover of the same name would make
  // them fail. The earlier download is already gone if a later step fails.
  Helper::DelDirectory(folder);
  if (!QDir().mkpath(folder)) {
    LLOGE << "failed to create dir : " << folder.toStdString();
    return false;
  }
  const QString fwPath = LocalFirmwarePath(pid);
  LLOGI << "UpdateDownloadedFirmware: fw_path: " << fwPath.toStdString();
  LLOGI << "UpdateDownloadedFirmware: version: " << version.toStdString();
  LLOGI << "UpdateDownloadedFirmware: camera_pid: " << pid;
  // Reached with an unknown product id, for which LocalFirmwarePath returns an empty text.
  if (fwPath.isEmpty()) {
    LLOGE << "failed to open file : " << fwPath.toStdString();
    return false;
  }
  {
    QFile file(fwPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      LLOGE << "failed to open file : " << fwPath.toStdString();
      return false;
    }
    // A short write, for example on a full disk, ends the save before the markers exist, so the
    // incomplete image is not reported later.
    if (file.write(bytes) != bytes.size()) {
      LLOGE << "failed to write file : " << fwPath.toStdString();
      file.close();
      return false;
    }
    file.close();
  }
  // The version text comes from the update service's answer: it becomes a
  // file name in this folder only, never a path.
  const QString versionMarker = folder + "/" + PathHelper::SafeFileComponent(version);
  // The empty version is tested first, so no marker is made for it. Without a version marker
  // GetDownloadedFirmware could not name the firmware.
  if (version.isEmpty() || !CreateNewFile(versionMarker, QByteArray())) {
    LLOGE << "failed to open file : " << versionMarker.toStdString();
    return false;
  }
  const QString pidMarker = folder + "/" + QString::number(pid);
  if (!CreateNewFile(pidMarker, QByteArray())) {
    LLOGE << "failed to open file : " << pidMarker.toStdString();
    return false;
  }
  return true;
}

// Reads back the markers that UpdateDownloadedFirmware left. Both must be present: the decimal id
// of this camera and a name that looks like a version. On false, the version argument is left
// unchanged.
bool AppSettings::GetDownloadedFirmware(QString& version, quint16 pid) {
  QDir dir(DownloadFolder());
  if (!dir.exists()) return false;
  const QStringList entries =
      dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
  static const QRegularExpression digitsOnly("^\\d+$");
  static const QRegularExpression versionPattern("\\d+.\\d+.\\d+.\\d+_build\\d+$");
  const QString pidText = QString::number(pid);
  bool forPid = false;
  for (const QString& name : entries) {
    if (digitsOnly.match(name).hasMatch() && name == pidText) {
      forPid = true;
      break;
    }
  }
  // A download for another camera is treated as no download for this one.
  if (!forPid) return false;
  for (const QString& name : entries) {
    if (versionPattern.match(name).hasMatch()) {
      // The version is the marker's file name, so it has the form that SafeFileComponent gave it.
      // The entries are sorted by name, and the first one that matches is taken.
      version = name;
      return true;
    }
  }
  return false;
}

// Takes the image and the markers away together, since they share one folder.
void AppSettings::RemoveDownloadFile() { Helper::DelDirectory(DownloadFolder()); }

// ---------------------------------------------------------------- event filter

bool DeviceFilter::eventFilter(QObject* watched, QEvent* event) {
  // Other events go on to the base class, so the filter can be installed on the application object
  // without disturbing them. Qt sends FileOpen on macOS when the system hands the application a
  // file or link.
  if (event->type() != QEvent::FileOpen) return QObject::eventFilter(watched, event);
  const QUrl url = static_cast<QFileOpenEvent*>(event)->url();
  if (!url.isEmpty()) {
    // Parsing comes before the window is shown, so the login values are in place by the time the
    // user sees it. The window is brought forward even when the link was refused.
    AppSettings::Singleton()->AnalyzeParameters(url.toString());
    if (!ShellHooks::ShowMainWindow()) {
      // No controller brings the window forward yet: do it here.
      for (QWindow* window : QGuiApplication::topLevelWindows()) {
        // The window is found by its object name, which therefore has to stay "mainWin" in the
        // interface code.
        if (window->objectName() != QLatin1String("mainWin")) continue;
        // A hidden window has to be shown before it can be raised and given the focus.
        window->show();
        window->raise();
        window->requestActivate();
        break;
      }
    }
  }
  // The event counts as handled even when its URL was empty, so no other receiver gets it.
  return true;
}

}  // namespace Rureva
