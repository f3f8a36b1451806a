#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QRecursiveMutex>
#include <QtCore/QSettings>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <memory>

class QDeviceWatcher;

namespace platform {
namespace security {
class SecretStore;
}  // namespace security
}  // namespace platform

namespace Rureva {

// Full path of "startup.ini" in the application-local data folder (created
// when missing).
QString InitFilePath();

// The process-wide store of the user's durable choices over "startup.ini".
// Getters answer the stored value or the key's default without writing it.
// Every operation holds the store's lock, so worker threads may call it too;
// signals are emitted after the lock is released.
class AppSettings : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString capturePath READ capturePath WRITE setCapturePath NOTIFY capturePathChanged)
  Q_PROPERTY(QString recordingPath READ recordingPath WRITE setRecordingPath NOTIFY recordingPathChanged)
  Q_PROPERTY(QString curLanguage READ curLanguage WRITE setCurLanguage NOTIFY curLanguageChanged)
  Q_PROPERTY(bool presetExpand READ presetExpand WRITE setPresetExpand NOTIFY presetExpandChanged)
  Q_PROPERTY(QString recordFormat READ recordFormat WRITE setRecordFormat NOTIFY recordFormatChanged)
  Q_PROPERTY(bool enableGlobalHotkey READ enableGlobalHotkey WRITE setGlobalHotkeyEnabled NOTIFY enableGlobalHotkeyChanged)
  Q_PROPERTY(bool hotkeyDotVisible READ hotkeyDotVisible CONSTANT)
  Q_PROPERTY(bool enableReportData READ enableReportData WRITE setDataReportEnabled NOTIFY enableReportDataChanged)
  Q_PROPERTY(bool enableReportSettings READ enableReportSettings WRITE setEnableReportSettings NOTIFY enableReportSettingsChanged)
  Q_PROPERTY(bool userUnInstallVirtualCamera READ userUnInstallVirtualCamera WRITE setUserUninstallVirtualCamera NOTIFY userUnInstallVirtualCameraChanged)
  Q_PROPERTY(bool enableHostAdjustMicrophoneVolume READ enableHostAdjustMicrophoneVolume WRITE setEnableHostAdjustMicrophoneVolume NOTIFY enableHostAdjustVolumeChanged)
  Q_PROPERTY(bool enableTrackRegionGuide READ enableTrackRegionGuide WRITE setEnableTrackRegionGuide NOTIFY enableTrackRegionGuideChanged)
  Q_PROPERTY(bool isFirstTimeChromaKey READ isFirstTimeChromaKey WRITE setFirstTimeChromaKey NOTIFY firstTimeChromaKeyChanged)
  Q_PROPERTY(QString aiRecordingPath READ aiRecordingPath WRITE setAiRecordingPath NOTIFY aiRecordingPathChanged)
  Q_PROPERTY(bool enableMeetingReminder READ enableMeetingReminder WRITE setEnableMeetingReminder NOTIFY enableMeetingReminderChanged)
  Q_PROPERTY(bool enableAutoSummary READ enableAutoSummary WRITE setEnableAutoSummary NOTIFY enableAutoSummaryChanged)
  Q_PROPERTY(QString transcriptionLanguage READ transcriptionLanguage WRITE setTranscriptionLanguage NOTIFY transcriptionLanguageChanged)
  Q_PROPERTY(bool isFirstTimeLogin READ isFirstTimeLogin WRITE setFirstTimeLogin NOTIFY firstTimeLoginChanged)
  Q_PROPERTY(bool showFeatureGuide READ showFeatureGuide WRITE setShowFeatureGuide NOTIFY showFeatureGuideChanged)
  Q_PROPERTY(bool showAutoSummaryReminder READ showAutoSummaryReminder WRITE setShowAutoSummaryReminder NOTIFY showAutoSummaryReminderChanged)
  Q_PROPERTY(bool showPrivacyAgreementPrompt READ showPrivacyAgreementPrompt WRITE setShowPrivacyAgreementPrompt NOTIFY showPrivacyAgreementPromptChanged)
  Q_PROPERTY(bool showViewRecordingWebsite READ showViewRecordingWebsite WRITE setShowViewRecordingWebsite NOTIFY showViewRecordingWebsiteChanged)
  Q_PROPERTY(bool showClickViewRecording READ showClickViewRecording WRITE setShowClickViewRecording NOTIFY showClickViewRecordingChanged)
  Q_PROPERTY(bool showStopRecordingNoNetwork READ showStopRecordingNoNetwork WRITE setShowStopRecordingNoNetwork NOTIFY showStopRecordingNoNetworkChanged)
  Q_PROPERTY(int closeWindowType READ closeWindowType WRITE setCloseWindowType NOTIFY closeWindowTypeChanged)
  Q_PROPERTY(QString startupIniPath READ startupIniPath CONSTANT)

 public:
  static AppSettings* Singleton();

  // A store over `iniPath` with the given secret store, and with a volume
  // watcher only when `watcher` is set (the singleton's own construction
  // uses the application paths, the platform secret store and a started
  // watcher).
  AppSettings(const QString& iniPath, std::shared_ptr<platform::security::SecretStore> secrets,
              std::shared_ptr<QDeviceWatcher> watcher);
  ~AppSettings() override;

  // Writes pending changes to the file now. The start-up code calls it
  // before the process ends itself.
  void Sync();

  // --- [General]
  Q_INVOKABLE bool enableDevelop();
  bool enableReportLog();
  bool enableReportData();
  Q_INVOKABLE bool shouldAskUserAboutCollectingData();
  void setDataReportEnabled(bool enable);
  bool enableReportSettings();
  void setEnableReportSettings(bool enable);
  bool enableGlobalHotkey();
  void setGlobalHotkeyEnabled(bool enable);
  bool hotkeyDotVisible();
  int GetUIColorMode();
  void SetUIColorMode(int mode);
  int closeWindowType();
  void setCloseWindowType(int type);
  bool isFirstTimeChromaKey();
  void setFirstTimeChromaKey(bool enable);
  bool enableTrackRegionGuide();
  void setEnableTrackRegionGuide(bool enable);
  Q_INVOKABLE bool enableDragGuide();
  Q_INVOKABLE void setDragGuideDisabled();
  Q_INVOKABLE bool enableWhiteboardGuide();
  Q_INVOKABLE void setWhiteboardGuideEnabled(bool enable);
  Q_INVOKABLE bool enableOverheadGuide();
  Q_INVOKABLE void setOverheadGuideEnabled(bool enable);
  Q_INVOKABLE bool enableDeskViewGuide();
  Q_INVOKABLE void setDeskViewGuideEnabled(bool enable);
  Q_INVOKABLE bool enableHorizontalCorrectionGuide();
  Q_INVOKABLE void setHorizontalCorrectionGuideEnabled(bool enable);
  Q_INVOKABLE bool enableHorizontalCorrectionRemind();
  Q_INVOKABLE void setHorizontalCorrectionRemindEnabled(bool enable);
  Q_INVOKABLE bool enableAutoFraming();
  Q_INVOKABLE void setAutoFramingGuideEnabled(bool enable);
  Q_INVOKABLE bool enableSmartboardPop();
  Q_INVOKABLE void setSmartboardPop(bool enable);
  Q_INVOKABLE bool enableBackVirtualPop();
  Q_INVOKABLE void setBackVirtualPop(bool enable);
  Q_INVOKABLE bool enableHostDeckViewPop();
  Q_INVOKABLE void setHostDeckViewPop(bool enable);
  Q_INVOKABLE bool enablePTZDeckViewPop();
  Q_INVOKABLE void setPTZDeckViewPop(bool enable);
  Q_INVOKABLE bool enableBeginnerGuideVeyra();
  Q_INVOKABLE void setVeyraBeginnerGuideEnabled(bool enable);
  Q_INVOKABLE bool enableBeginnerGuideHostQTR2();
  Q_INVOKABLE void setHostQTR2BeginnerGuideEnabled(bool enable);
  Q_INVOKABLE bool enableBeginnerGuidePTZQTR2();
  Q_INVOKABLE void setPTZQTR2BeginnerGuideEnabled(bool enable);
  QString audioDevice();
  void saveAudioDevice(const QString& device);
  QString CurrentTranslationVersion();
  void SetTranslationVersion(const QString& version);
  QString AppVersion();
  void SetAppVersion(const QString& version);
  bool enableHostAdjustMicrophoneVolume();
  void setEnableHostAdjustMicrophoneVolume(bool enable);
  void setUseAdminRun(bool enable);

  // --- [preference]
  QString capturePath();
  void setCapturePath(const QString& path);
  QString recordingPath();
  void setRecordingPath(const QString& path);
  QString curLanguage();
  void setCurLanguage(const QString& language);
  bool presetExpand();
  void setPresetExpand(bool enable);

  // --- [airecording]
  QString aiRecordingPath();
  void setAiRecordingPath(const QString& path);
  bool enableMeetingReminder();
  void setEnableMeetingReminder(bool enable);
  bool enableAutoSummary();
  void setEnableAutoSummary(bool enable);
  QString transcriptionLanguage();
  void setTranscriptionLanguage(const QString& language);
  QString GetTransLanguageFormSoftWareLanguage();
  bool isFirstTimeLogin();
  void setFirstTimeLogin(bool enable);
  bool showFeatureGuide();
  void setShowFeatureGuide(bool enable);
  bool showAutoSummaryReminder();
  void setShowAutoSummaryReminder(bool enable);
  bool showPrivacyAgreementPrompt();
  void setShowPrivacyAgreementPrompt(bool enable);
  bool showViewRecordingWebsite();
  void setShowViewRecordingWebsite(bool enable);
  bool showClickViewRecording();
  void setShowClickViewRecording(bool enable);
  bool showStopRecordingNoNetwork();
  void setShowStopRecordingNoNetwork(bool enable);

  // --- [update]
  QString AppIgnoreUpdateTime();
  Q_INVOKABLE void setAppIgnoreUpdateTime();
  QString FirmwareIgnoreUpdateTime();
  Q_INVOKABLE void setFirmwareIgnoreUpdateTime();

  // --- [notify]
  bool enableWhiteboardErrorNotification();
  Q_INVOKABLE void setIgnoreWhiteboardError();
  bool enableDeskViewErrorNotification();
  Q_INVOKABLE void setIgnoreDeskViewError();

  // --- [develop]
  bool useTestServer();
  void setUseTestServer(bool enable);
  bool printParams();
  void setPrintParams(bool enable);
  int CameraStatusFreqTimeMs();
  int aiServiceEnvironment();
  void setAiServiceEnvironment(int environment);
  bool useAlgoAlign();
  void setUseAlgoAlign(bool enable);
  int audioAlignDelay();
  void setAudioAlignDelay(int delay);
  bool enableResampledPcmDebug();
  void setEnableResampledPcmDebug(bool enable);

  // --- [remote]
  // Host names (with a port when not 443) of the remote-control page's
  // production and test hosts; empty (the default) when the application
  // serves the page itself.
  QString remotePageHost();
  QString remotePageTestHost();
  void setRemotePageHost(const QString& host);
  void setRemotePageTestHost(const QString& host);
  // Host names (with ":port" when not 443) of the common web service and of
  // the support web site; empty until set, and nothing is sent to an unset
  // host.
  QString commonServiceHost();
  QString commonServiceTestHost();
  QString supportSiteHost();
  // The usage-analytics collection host ("host[:port]"; empty: analytics
  // off), an extra CA bundle it is trusted by (empty: the system's), and
  // where events wait until they are posted.
  QString analyticsHost();
  QString analyticsCaFile();
  QString AnalyticsSpoolFolder() const;
  // The AI meeting service ("host[:port]"; empty: meetings are kept locally
  // and not uploaded) and an extra CA bundle it is trusted by (empty: the
  // system's).
  QString aiMeetingHost();
  QString aiMeetingCaFile();
  void setAiMeetingHost(const QString& host, const QString& caFile);
  void setCommonServiceHosts(const QString& host, const QString& testHost);
  void setSupportSiteHost(const QString& host);

  // --- [VirtualCamera]
  bool userUnInstallVirtualCamera();
  void setUserUninstallVirtualCamera(bool enable);
  int macVirtualCameraRebootCount();
  void setMacVirtualCameraRebootCount(int count);

  // --- [record], [overlay]
  QString recordFormat();
  void setRecordFormat(const QString& format);
  QString overlayTextFontFamily();
  void saveOverlayTextFontFamily(const QString& family);
  bool overlayTextFontUserSelected();

  // --- in memory only
  bool ApplicationActive();
  void SetApplicationActive(bool active);
  bool enableFPSToLowTip();
  Q_INVOKABLE void setIgnoreFPSToLowTip();
  Q_INVOKABLE QString getVersion();
  Q_INVOKABLE QString appName();
  Q_INVOKABLE bool showVirtualCamera();
  QString startupIniPath() const;

  // --- login parameters and remote-control tokens
  void AnalyzeParameters(const QString& text);
  QString GetPcToken();
  QString GetRegion();
  void DelLoginParams();
  void AddToken(const QString& token, qint64 issueTime);
  bool TokenValid(const QString& token);
  void DelToken(const QString& token);
  void ClearInvalidTokens();

  // --- hotkeys and device-slot names
  QString HotkeyDevice1();
  QString HotkeyDevice2();
  QString HotkeyDevice3();
  QString HotkeyDevice4();
  QString HotkeyTracking();
  QString HotkeyWhiteboard();
  QString HotkeyOverhead();
  QString HotkeyDeskView();
  QString HotkeyGimbalUp();
  QString HotkeyGimbalDown();
  QString HotkeyGimbalLeft();
  QString HotkeyGimbalRight();
  QString HotkeyGimbalReset();
  QString HotkeyZoomIn();
  QString HotkeyZoomOut();
  QString HotkeyPresetPosition1();
  QString HotkeyPresetPosition2();
  QString HotkeyPresetPosition3();
  QString HotkeyPresetPosition4();
  QString HotkeyPresetPosition5();
  QString HotkeyPresetPosition6();
  QString HotkeyPresetPosition7();
  QString HotkeyPresetPosition8();
  QString HotkeyPresetPosition9();
  QString HotkeyPresetPosition0();
  QString HotkeyUiModeSwitch();
  void UpdateHotkey(int slot, const QString& chord);
  bool HotkeyEnabled(int slot);
  void SetHotkeyEnabled(int slot, bool enabled);
  QString HotkeyNameDevice1();
  QString HotkeyNameDevice2();
  QString HotkeyNameDevice3();
  QString HotkeyNameDevice4();
  void UpdateHotkeyName(int index, const QString& name);
  QString GetDeviceName(int index);
  void RemoveDeviceName();

  // --- downloaded firmware records
  QString LocalFirmwarePath(quint16 pid);
  bool UpdateDownloadedFirmware(const QString& version, const QByteArray& bytes, quint16 pid);
  bool GetDownloadedFirmware(QString& version, quint16 pid);
  void RemoveDownloadFile();
  // The folder of the firmware records, beside the settings file.
  QString DownloadFolder() const;

 signals:
  void capturePathChanged();
  void recordingPathChanged();
  void aiRecordingPathChanged();
  void enableMeetingReminderChanged();
  void enableAutoSummaryChanged();
  void transcriptionLanguageChanged();
  void firstTimeLoginChanged();
  void showFeatureGuideChanged();
  void showAutoSummaryReminderChanged();
  void showPrivacyAgreementPromptChanged();
  void showViewRecordingWebsiteChanged();
  void showClickViewRecordingChanged();
  void showStopRecordingNoNetworkChanged();
  void closeWindowTypeChanged();
  void notificationLogged();
  void curLanguageChanged();
  void enableGlobalHotkeyChanged();
  void applicationStateChanged();
  void enableReportDataChanged();
  void userUnInstallVirtualCameraChanged();
  void enableReportSettingsChanged();
  void enableHostAdjustVolumeChanged();
  void recordFormatChanged();
  void enableTrackRegionGuideChanged();
  void firstTimeChromaKeyChanged();
  void presetExpandChanged();

 private:
  void OnDeviceRemoved(const QString& path);
  // Reads: the stored value when present, else the default.
  QVariant ValueOr(const QString& key, const QVariant& def);
  bool BoolOr(const QString& key, bool def);
  int IntOr(const QString& key, int def);
  QString TextOr(const QString& key, const QString& def);
  void Store(const QString& key, const QVariant& value);
  // Stores only when different from the current answer; true when stored.
  bool StoreBoolIfChanged(const QString& key, bool def, bool value);
  QString FolderOrDesktop(const QString& key);
  QString HotkeyChord(int slot);
  QString HotkeyNameDevice(int index);
  void LoadTokenTableLocked();
  void SaveTokenTableLocked();
  bool TokenValidLocked(const QString& token, qint64 now) const;

  QRecursiveMutex mutex_;
  QSettings settings_;
  std::shared_ptr<QDeviceWatcher> watcher_;
  QString version_;
  bool fpsToLowTipIgnored_ = false;
  bool applicationActive_ = true;
  std::shared_ptr<platform::security::SecretStore> secrets_;
  QHash<QString, qint64> tokens_;
};

// Application-wide event filter that takes login results delivered as
// URL-open events.
class DeviceFilter : public QObject {
  Q_OBJECT
 public:
  explicit DeviceFilter(QObject* parent = nullptr) : QObject(parent) {}
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace Rureva
