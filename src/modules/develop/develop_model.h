#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace Rureva {

// What the developer options need of the active camera. The camera model
// provides it; without a vendor command interface the device actions do
// nothing.
class DevelopCamera {
 public:
  virtual ~DevelopCamera() = default;
  virtual bool HasVendorInterface() = 0;
  // The two device actions wait for the camera on its device worker, never
  // on the caller's thread; `done` gets the outcome on the thread of
  // `context`, and is not called once `context` is gone.
  virtual void SwitchStorageMode(QObject* context, std::function<void(bool ok)> done) = 0;
  // 0 no boxes, 1 drawn by the camera, 2 drawn by the application; any other
  // type is refused (`done(false)`) without a request.
  virtual void SetDrawBoxType(int type, QObject* context, std::function<void(bool ok)> done) = 0;
  virtual void setDrawTrackingRects(bool draw) = 0;
  // Whether the camera is upgrading its firmware, asked like the actions
  // above: `done` gets the answer (false when the status could not be read),
  // or nothing when the camera went before it answered.
  virtual void ReadUpgrading(QObject* context, std::function<void(std::optional<bool> upgrading)> done) = 0;
  virtual QString GetUuid() = 0;
  virtual QString version() = 0;
  // Runs a firmware upgrade from `path` on the calling thread, reporting
  // (progress, status) as it goes; returns whether it succeeded.
  virtual bool FirmwareUpgrade(const std::string& path, std::function<void(long, int)> report) = 0;
};

// Services of the camera controller and of the firmware-upgrade task that
// the developer options use; unset entries answer "no camera" / "not listed".
struct DevelopServices {
  std::function<std::shared_ptr<DevelopCamera>()> activeCamera;
  std::function<void(const QString& uuid, const QString& version)> addUpgradeCamera;
  std::function<bool(const QString& uuid)> isShouldReplugUUID;
  std::function<void(const QString& uuid)> addShouldReplugUUID;
};

// The model of the hidden developer page: diagnostic switches, server and
// AI-service choices, audio-alignment tuning, storage mode and firmware
// upgrade from a local file.
class Develop : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool showFPS READ showFPS WRITE setShowFPS NOTIFY showFPSChanged)
  Q_PROPERTY(bool showUI READ showUI WRITE setShowUI NOTIFY showUIChanged)
  Q_PROPERTY(bool useTestServer READ useTestServer WRITE setUseTestServer NOTIFY useTestServerChanged)
  Q_PROPERTY(qint64 upgradeProgress READ upgradeProgress NOTIFY upgradeProgressChanged)
  Q_PROPERTY(UpgradeState upgradeState READ upgradeState NOTIFY upgradeStateChanged)
  Q_PROPERTY(bool printParamsFromCamera READ printParamsFromCamera NOTIFY printParamsFromCameraChanged)
  Q_PROPERTY(bool showTrackingRectInApp READ showTrackingRectInApp WRITE setShowTrackingRectInApp NOTIFY showTrackingRectInAppChanged)
  Q_PROPERTY(bool showAlgoDetectTrackingRect READ showAlgoDetectTrackingRect WRITE setAlgoDetectTrackingRect NOTIFY algoDetectTrackingRectChanged)
  Q_PROPERTY(AiServiceEnvironment aiServiceEnvironment READ aiServiceEnvironment WRITE setAiServiceEnvironment NOTIFY aiServiceEnvironmentChanged)
  Q_PROPERTY(bool useAlgoAlign READ useAlgoAlign WRITE setUseAlgoAlign NOTIFY useAlgoAlignChanged)
  Q_PROPERTY(int audioAlignDelay READ audioAlignDelay WRITE setAudioAlignDelay NOTIFY audioAlignDelayChanged)
  Q_PROPERTY(bool enableResampledPcmDebug READ enableResampledPcmDebug WRITE setEnableResampledPcmDebug NOTIFY enableResampledPcmDebugChanged)

 public:
  enum UpgradeState { NoState = 0, PrepareState = 1, Uploading = 2, UpgradeFailed = 3, Upgrading = 4, UpgradeSuccess = 5 };
  Q_ENUM(UpgradeState)
  enum AiServiceEnvironment { Test = 0, PreRelease = 1, Production = 2 };
  Q_ENUM(AiServiceEnvironment)

  static Develop* GetSingleton();
  static void SetServices(DevelopServices services);
  // The services set so far, for a later service that adds its own.
  static DevelopServices Services();

  Develop();
  ~Develop() override;

  bool showFPS() const { return show_fps_; }
  bool showUI() const { return show_ui_; }
  bool useTestServer() const;
  qint64 upgradeProgress() const { return upgrade_progress_; }
  UpgradeState upgradeState() const { return upgrade_state_; }
  bool printParamsFromCamera() const;
  bool showTrackingRectInApp() const { return show_tracking_rect_in_app_; }
  void setShowTrackingRectInApp(bool v);
  bool showAlgoDetectTrackingRect() const { return show_algo_detect_tracking_rect_; }
  void setAlgoDetectTrackingRect(bool v);
  AiServiceEnvironment aiServiceEnvironment() const;
  bool useAlgoAlign() const;
  int audioAlignDelay() const;
  bool enableResampledPcmDebug() const;

  // Receives one report of a running upgrade, on any thread; the report is
  // applied on the thread of this object.
  void UpgradeFirmwareCallBack(long progress, int status);
  // Waits for the upgrade worker to end (tests, shutdown).
  void WaitForUpgradeWorker();
  // Device actions sent to a camera whose answers have not come back.
  int cameraRequestsPending() const { return static_cast<int>(cameras_awaiting_.size()); }

  Q_INVOKABLE void enterStorageMode();
  Q_INVOKABLE void setShowTrackingRect(bool v);

 public slots:
  void setShowFPS(bool v);
  void setShowUI(bool v);
  void setUseTestServer(bool v);
  void setUpgradeProgress(long progress);
  void setUpgradeState(UpgradeState state);
  void setPrintParamsFromCamera(bool v);
  void setAiServiceEnvironment(AiServiceEnvironment env);
  void setUseAlgoAlign(bool use);
  void setAudioAlignDelay(int delay);
  void setEnableResampledPcmDebug(bool enable);
  void startUpgrade(QString path);

 signals:
  void showFPSChanged();
  void showUIChanged();
  void useTestServerChanged();
  void upgradeProgressChanged();
  void upgradeStateChanged();
  void printParamsFromCameraChanged();
  void showTrackingRectInAppChanged();
  void algoDetectTrackingRectChanged();
  void aiServiceEnvironmentChanged();
  void useAlgoAlignChanged();
  void audioAlignDelayChanged();
  void enableResampledPcmDebugChanged();
  void upgradeFinished(bool res);
  void reconnectDevice();
  void waitForUpgrade();
  void startCheckUpgradeStatus();

 private:
  void ApplyUpgradeReport(long progress, int status);
  // Keeps `camera` until the answer to a device action sent to it came
  // back; `done` then gets the outcome and the camera.
  using CameraAnswer = std::function<void(bool ok, DevelopCamera& camera)>;
  void SendToCamera(std::shared_ptr<DevelopCamera> camera,
                    const std::function<void(DevelopCamera&, std::function<void(bool)>)>& send, CameraAnswer done);
  bool ReplugPending();
  void JoinFinishedWorker();

  bool show_fps_ = false;
  bool show_ui_ = false;
  qint64 upgrade_progress_ = 0;
  UpgradeState upgrade_state_ = NoState;
  bool show_tracking_rect_in_app_ = false;
  // The drawing last asked for; the flag above follows once the camera answered.
  bool requested_tracking_rect_in_app_ = false;
  std::map<uint64_t, std::shared_ptr<DevelopCamera>> cameras_awaiting_;
  uint64_t next_camera_request_ = 0;
  bool show_algo_detect_tracking_rect_ = false;
  QString upgrade_uuid_;
  bool replug_seen_ = false;

  void BeginUpgrade(const std::shared_ptr<DevelopCamera>& camera, QString path);
  // The camera was asked whether it is upgrading and has not answered.
  bool upgrade_check_pending_ = false;
  std::thread worker_;
  std::atomic<bool> worker_running_{false};
};

}  // namespace Rureva
