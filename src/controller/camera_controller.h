#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QEvent;
class QQmlApplicationEngine;
class QThread;
class QTimer;

namespace Rureva {

class CameraCorv;
class CameraDeviceDiscovery;
class CameraDeviceInfo;
class CameraHotplugMonitor;
class ImageParamController;
class PresetSceneManager;
class PresetSceneProxyModel;
class PtzController;
class Develop;
struct VersionInfo;

// The hub between the interface and the connected cameras: discovery of
// the cameras on a background thread, the camera list and the active
// camera, and the controllers of the active camera's image settings and
// pan, tilt and zoom. One per process (GetSingleton); lives on the main
// thread.
class CameraController : public QObject {
  Q_MOC_INCLUDE("camera/camera_corv.h")
  Q_MOC_INCLUDE("controller/preset_scense_managner.h")
  Q_MOC_INCLUDE("modules/develop/develop_model.h")
  Q_OBJECT
  Q_PROPERTY(QList<Rureva::CameraCorv*> cameraList READ cameraList NOTIFY cameraListChanged)
  Q_PROPERTY(int cameraSize READ cameraSize NOTIFY cameraSizeChanged)
  Q_PROPERTY(int cameraIdx READ cameraIdx WRITE setCameraIdx NOTIFY cameraIdxChanged)
  Q_PROPERTY(Rureva::CameraCorv* camera READ camera NOTIFY cameraChanged)
  Q_PROPERTY(QString serverInfo READ serverInfo NOTIFY serverInfoChanged)
  Q_PROPERTY(bool enableVerticalMode READ enableVerticalMode WRITE setEnableVerticalMode NOTIFY verticalModeChanged)
  Q_PROPERTY(bool lowResolution READ lowResolution WRITE setLowResolution NOTIFY lowResolutionChanged)
  Q_PROPERTY(bool enableDev READ enableDev CONSTANT)
  Q_PROPERTY(Rureva::Develop* develop READ develop CONSTANT)
  Q_PROPERTY(UIMode curUIMode READ curUIMode WRITE setCurUIMode NOTIFY curUIModeChanged)
  Q_PROPERTY(bool cameraInitFailed READ cameraInitFailed WRITE setCameraInitFailed NOTIFY cameraInitFailedChanged)
  Q_PROPERTY(bool webControl READ webControl NOTIFY webControlChanged)
  Q_PROPERTY(bool showToolWin READ showToolWin WRITE setShowToolWin NOTIFY showToolWinChanged)
  Q_PROPERTY(bool enableShowUpgrade READ enableShowUpgrade WRITE setEnableShowUpgrade NOTIFY enableShowUpgradeChanged)
  Q_PROPERTY(QPoint virtualPop READ virtualPop WRITE setVirtualPop NOTIFY virtualPopChanged)
  Q_PROPERTY(QPoint firmwarePop READ firmwarePop WRITE setFirmwarePop NOTIFY firmwarePopChanged)
  Q_PROPERTY(QPoint remotePop READ remotePop WRITE setRemotePop NOTIFY remotePopChanged)
  Q_PROPERTY(bool isLightMode READ isLightMode WRITE setIsLightMode NOTIFY isLightModeChanged)
  Q_PROPERTY(UIColorMode uiColorMode READ uiColorMode WRITE setUiColorMode NOTIFY uiColorModeChanged)
  Q_PROPERTY(bool hasSecondaryPopup READ hasSecondaryPopup WRITE setHasSecondaryPopup NOTIFY hasSecondaryPopupChanged)
  Q_PROPERTY(bool hasBeginnerGuidePopup READ hasBeginnerGuidePopup WRITE setHasBeginnerGuidePopup NOTIFY hasBeginnerGuidePopupChanged)
  Q_PROPERTY(bool showSystemPermissions READ showSystemPermissions NOTIFY showSystemPermissionsChanged)
  Q_PROPERTY(bool showAudioVolumeSetting READ showAudioVolumeSetting NOTIFY showAudioVolumeSettingChanged)
  Q_PROPERTY(bool showRedDot READ showRedDot WRITE setShowRedDot NOTIFY showRedDotChanged)

 public:
  enum UIMode { MainWindow = 0, Toolbar = 1, SystemTray = 2 };
  Q_ENUM(UIMode)
  enum UIColorMode { DeepColor = 0, LightColor = 1, AutoColor = 2 };
  Q_ENUM(UIColorMode)

  using CameraPtr = std::shared_ptr<CameraCorv>;
  using CameraPtrList = QList<CameraPtr>;

  // The process's controller, built on first use (call it first on the
  // main thread); destroyed at process exit.
  static CameraController* GetSingleton();
  // Registers the controller and its QML-facing objects in module "Rureva".
  static void RegisterQmlTypes(CameraController* controller);

  // Tests build their own controllers; the application uses GetSingleton.
  explicit CameraController(QObject* parent = nullptr);
  ~CameraController() override;

  // --- camera list
  QList<CameraCorv*> cameraList() const;
  int cameraSize() const { return camera_list_.size(); }
  CameraPtr GetCameraBySn(const QString& sn);
  int GetCameraIndexBySn(const QString& sn);
  bool cameraInitFailed() const { return camera_init_failed_; }
  void setCameraInitFailed(bool failed);
  bool refreshingCameras() const { return refreshing_cameras_; }
  CameraDeviceInfo* deviceInfoModel() const { return device_info_; }
  // Starts following hot-plug events (the application does; tests may not).
  void StartHotplugMonitor();

  // --- active camera
  CameraCorv* camera() const { return cur_camera_.get(); }
  CameraPtr currentCamera() const { return cur_camera_; }
  int cameraIdx() const { return camera_idx_; }
  void setCameraIdx(int index);
  void setCamera(CameraPtr camera);

  ImageParamController* imageParamController() const { return image_param_controller_; }
  PtzController* ptzController() const { return ptz_controller_; }
  Q_INVOKABLE Rureva::PresetSceneManager* presetSceneManager() const { return preset_scene_manager_; }
  Q_INVOKABLE QObject* presetSceneProxyModel() const;
  Q_INVOKABLE QObject* logUploader() const;
  bool audioDeviceValid(const QString& name);

  // --- window modes, theme and screens
  UIMode curUIMode() const { return cur_ui_mode_; }
  Q_INVOKABLE void SwitchUIMode();
  void ShowToolbar();
  void StartShowUITimer();
  // The application's QML engine, used to find its windows; the first
  // non-null engine stays.
  void SetQmlEngine(QQmlApplicationEngine* engine);
  QQmlApplicationEngine* qmlEngine() const { return engine_; }
  bool showToolWin() const { return show_tool_win_; }
  void setShowToolWin(bool show);
  UIColorMode uiColorMode() const { return ui_color_mode_; }
  void setUiColorMode(UIColorMode mode);
  bool isLightMode() const { return is_light_mode_; }
  void setIsLightMode(bool light);
  QPoint virtualPop() const { return virtual_pop_; }
  void setVirtualPop(const QPoint& point);
  QPoint firmwarePop() const { return firmware_pop_; }
  void setFirmwarePop(const QPoint& point);
  QPoint remotePop() const { return remote_pop_; }
  void setRemotePop(const QPoint& point);
  bool hasSecondaryPopup() const { return has_secondary_popup_; }
  void setHasSecondaryPopup(bool open);
  bool hasBeginnerGuidePopup() const { return has_beginner_guide_popup_; }
  void setHasBeginnerGuidePopup(bool open);
  bool showRedDot() const { return show_red_dot_; }
  void setShowRedDot(bool show);
  bool enableVerticalMode() const;
  void setEnableVerticalMode(bool on) { setVerticalModeEnabled(on, false); }
  void setVerticalModeEnabled(bool enabled, bool quiet);
  bool lowResolution() const;
  void setLowResolution(bool on);
  bool showAudioVolumeSetting() const;
  void setAppUIPressed(bool pressed);
  // Whether the toolbar gives way to the main window while no camera is
  // connected (and comes back with the next camera).
  static bool ToolbarRestorePending();
  Q_INVOKABLE int primaryScreenW();
  Q_INVOKABLE int primaryScreenH();
  Q_INVOKABLE QRect screenAvailableGeometry();
  Q_INVOKABLE QRect screenAvailableGeometryForWindow(QObject* window);
  Q_INVOKABLE int getCurScreenY();
  Q_INVOKABLE void showDragGuideToUser();

  // --- developer options
  bool enableDev() const;
  Develop* develop() const;

  // --- remote control
  bool webControl() const { return web_control_; }
  // The remote-control page address with a fresh token; empty while no
  // remote-control server is connected.
  QString serverInfo();
  Q_INVOKABLE QString changeServerInfo(const QString& server_info);
  // Why no phone can open the control page, as a text key: the server does
  // not listen, or no page can be served (no page proxy and no page host);
  // empty when the page can be reached.
  Q_INVOKABLE QString remotePageProblem() const;
  Q_INVOKABLE void reportRemoteCtrlClickEvent();
  Q_INVOKABLE void disconnectLink();

  // --- camera update notices, reset, logs and system panels
  Q_INVOKABLE void updateCameraDeviceInfo();
  void EnableUpdateVersionInfo(const Rureva::VersionInfo& info);
  Q_INVOKABLE void selectCameraEnableUpdate();
  Q_INVOKABLE void selectCameraUpdate(int index);
  bool enableShowUpgrade() const { return enable_show_upgrade_; }
  void setEnableShowUpgrade(bool enable);
  Q_INVOKABLE void resetCameraSettings(int idx);
  // Whether a factory reset of such a camera also resets the previewer.
  static bool FactoryResetResetsPreviewer(bool first_generation, bool qtr3, const QString& version);
  // Asks the active camera and waits for its answer on the calling thread:
  // for callers off the interface thread.
  bool IsCameraOpened() const;
  Q_INVOKABLE void copyVirtualCameraLogFolder();
  Q_INVOKABLE void openClientLogFolder();
  Q_INVOKABLE void openLogFolder();
  Q_INVOKABLE void openThirdPartyLicense();
  Q_INVOKABLE void openAboutQt();
  bool showSystemPermissions() const { return show_system_permissions_; }
  void SetShowSystemPermissions(bool show, bool microphone_denied, bool camera_denied);
  Q_INVOKABLE void openMacSystemPrivacyPanel();
  Q_INVOKABLE bool openMacSystemPreFernces(const QString& name);
  Q_INVOKABLE bool isOpenSystempreferences();
  Q_INVOKABLE bool isMacOS15Above() const;
  Q_INVOKABLE bool restartApp();
  Q_INVOKABLE void restartAppWithAdmin();
  Q_INVOKABLE bool showRemoteQRCode() const { return true; }
  Q_INVOKABLE void showBackgroundCountExceedToast();
  Q_INVOKABLE void reportToolbarClickEvent(const QString& func_name);
  Q_INVOKABLE QString getCameraImage(int camera_type) const;

 public slots:
  void onDeviceChanged();
  void setCurUIMode(Rureva::CameraController::UIMode mode);
  void onEnableHostAdjustVolumeChanged();
  void onEnableGlobalHotkey();
  void onRefreshingCameras();
  void onAppMousePressEvent(QObject* watched, QEvent* event);
  void showUI();
  void onGotNewCameras(Rureva::CameraController::CameraPtrList list);
  void onCameraListChanged();
  void onVirtualCameraInstallStatus();
  void onUpdateCameraDisplayName(int index);
  void onShowMainWindow();
  void onUvcConnectionFailed(QString sn);
  void ShowMainWindow();
  // The camera of device `device_name` went off the bus and came back as a
  // new device (a simple-class job sends it away and back, often between
  // two scans): its camera object holds handles of the device it was, so
  // a scan now gives it a new one, which takes over as the active camera
  // when the old one was.
  void ReopenCamera(const QString& device_name);
  void onPreviewerStateChanged();
  void setWebControl(bool control, bool manual_disconnect);
  void setWebControl(bool control) { setWebControl(control, false); }
  void webChangeDeviceName(const QString& new_name, const QString& serial_num);

 signals:
  void cameraListChanged();
  void cameraChanged();
  void curUIModeChanged();
  void cameraInitFailedChanged();
  void showDragGuide();
  void webControlChanged();
  void toUpdateCameraDisplayName(int index);
  void webUpdateDeviceName(int index, const QString& new_name);
  void cameraRestart();
  void serverInfoChanged();
  void toSetPresetPos(int index);
  void toSetCurCamera(int index);
  void toSetWebControl(bool control, bool manual_disconnect = false, bool button_click = false);
  void toSetMirrorChecked(bool mirror);
  void serverInfoChangeTest(const QString& info);
  void isVerticalResolutionChanged();
  void enableShowUpgradeChanged();
  void virtualPopChanged();
  void firmwarePopChanged();
  void remotePopChanged();
  void isLightModeChanged();
  void uiColorModeChanged();
  void verticalModeChanged();
  void lowResolutionChanged();
  void hasSecondaryPopupChanged();
  void hasBeginnerGuidePopupChanged();
  void cameraSizeChanged();
  void cameraIdxChanged();
  void showToast(const QString& toast);
  void gotNewCameras(Rureva::CameraController::CameraPtrList list);
  void showToolWinChanged();
  void showSystemPermissionsChanged();
  void showAudioVolumeSettingChanged();
  void showRedDotChanged();
  void deviceChanged();
  void audioDeviceValidChanged();
  void uacStreamingChanged();
  // A scan begun after `device_name` was sent back (ReopenCamera) has
  // ended: the camera, if it is on the bus again, is listed under a new
  // object and is the active camera when it was.
  void cameraReopened(const QString& device_name);

 private:
  void EndScan(const char* what);
  void CreateRemoteCtrlServer();
  void ApplyToolbarRestoreRule();
  // A camera to work on, picked under the list lock; null for an index
  // outside the list.
  CameraPtr CameraAt(int index);
  void JoinInitWorker();

  CameraPtrList camera_list_;
  CameraPtr cur_camera_;
  std::mutex camera_list_mutex_;
  bool refreshing_cameras_ = false;
  bool rescan_pending_ = false;
  // Devices whose camera object is built anew at the next scan that lists
  // them, and whether a scan must follow the one running.
  QSet<QString> reopen_devices_;
  bool reopen_rescan_ = false;
  // Scans begun so far, and the devices sent back with the number of the
  // first scan that begins after them.
  int scans_begun_ = 0;
  QList<QPair<QString, int>> reopen_waits_;
  // The UUID of the active camera that went off the bus, and of one that
  // comes back from a simple-class job while another camera stood in for
  // it: it takes its place again when it is listed.
  QString vanished_uuid_;
  QString return_to_uuid_;
  qint64 scan_start_ms_ = 0;
  bool camera_init_failed_ = false;
  QTimer* refresh_timer_ = nullptr;
  QTimer* init_failed_timer_ = nullptr;
  QTimer* show_ui_timer_ = nullptr;
  UIMode cur_ui_mode_ = MainWindow;
  UIColorMode ui_color_mode_ = DeepColor;
  bool is_light_mode_ = false;
  bool show_tool_win_ = false;
  QPoint virtual_pop_;
  QPoint firmware_pop_;
  QPoint remote_pop_;
  bool has_secondary_popup_ = false;
  bool has_beginner_guide_popup_ = false;
  bool show_red_dot_ = false;
  bool show_system_permissions_ = false;
  bool camera_privacy_page_wanted_ = true;
  bool microphone_privacy_page_wanted_ = true;
  bool enable_show_upgrade_ = false;
  QQmlApplicationEngine* engine_ = nullptr;
  int camera_idx_ = 0;
  bool web_control_ = false;
  bool app_disconnect_ = false;
  qint64 web_control_start_secs_ = 0;

  QThread* device_discovery_thread_ = nullptr;
  CameraDeviceDiscovery* discovery_ = nullptr;
  CameraDeviceInfo* device_info_ = nullptr;
  CameraHotplugMonitor* hotplug_ = nullptr;
  ImageParamController* image_param_controller_ = nullptr;
  PtzController* ptz_controller_ = nullptr;
  PresetSceneManager* preset_scene_manager_ = nullptr;
  PresetSceneProxyModel* preset_scene_proxy_model_ = nullptr;
  std::thread init_worker_;
};

}  // namespace Rureva

Q_DECLARE_METATYPE(Rureva::CameraController::CameraPtrList)
