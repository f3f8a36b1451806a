#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

// The hub between the interface and the connected cameras: discovery of
// the cameras on a background thread, the camera list and the active
// camera, and the controllers of the active camera's image settings and
// pan, tilt and zoom. One per process (GetSingleton); lives on the main
// thread.
class CameraController : public QObject {
  Q_MOC_INCLUDE("camera/camera_corv.h")
  Q_MOC_INCLUDE("controller/preset_scense_managner.h")
  Q_OBJECT
  Q_PROPERTY(QList<Rureva::CameraCorv*> cameraList READ cameraList NOTIFY cameraListChanged)
  Q_PROPERTY(int cameraSize READ cameraSize NOTIFY cameraSizeChanged)
  Q_PROPERTY(int cameraIdx READ cameraIdx WRITE setCameraIdx NOTIFY cameraIdxChanged)
  Q_PROPERTY(Rureva::CameraCorv* camera READ camera NOTIFY cameraChanged)
  Q_PROPERTY(QString serverInfo READ serverInfo NOTIFY serverInfoChanged)
  Q_PROPERTY(bool enableVerticalMode READ enableVerticalMode WRITE setEnableVerticalMode NOTIFY verticalModeChanged)
  Q_PROPERTY(bool lowResolution READ lowResolution WRITE setLowResolution NOTIFY lowResolutionChanged)
  Q_PROPERTY(UIMode curUIMode READ curUIMode WRITE setCurUIMode NOTIFY curUIModeChanged)
  Q_PROPERTY(bool cameraInitFailed READ cameraInitFailed WRITE setCameraInitFailed NOTIFY cameraInitFailedChanged)
  Q_PROPERTY(bool webControl READ webControl NOTIFY webControlChanged)
  Q_PROPERTY(bool isLightMode READ isLightMode NOTIFY isLightModeChanged)
  Q_PROPERTY(UIColorMode uiColorMode READ uiColorMode WRITE setUiColorMode NOTIFY uiColorModeChanged)
  Q_PROPERTY(bool showAudioVolumeSetting READ showAudioVolumeSetting NOTIFY showAudioVolumeSettingChanged)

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
  bool audioDeviceValid(const QString& name);

  // --- window, theme and remote control
  UIMode curUIMode() const { return cur_ui_mode_; }
  UIColorMode uiColorMode() const { return ui_color_mode_; }
  void setUiColorMode(UIColorMode mode);
  bool isLightMode() const { return is_light_mode_; }
  bool enableVerticalMode() const;
  void setEnableVerticalMode(bool on);
  bool lowResolution() const;
  void setLowResolution(bool on);
  bool showAudioVolumeSetting() const;
  bool webControl() const { return web_control_; }
  // The remote-control page address with a fresh token; empty while no
  // remote-control server is connected.
  QString serverInfo();
  Q_INVOKABLE void disconnectLink();
  // System settings pages, log folder and notices (the platform layer opens
  // pages from its fixed table; nothing runs with raised rights).
  Q_INVOKABLE bool openMacSystemPreFernces(const QString& name);
  Q_INVOKABLE void openMacSystemPrivacyPanel();
  Q_INVOKABLE bool isMacOS15Above() const;
  Q_INVOKABLE void openClientLogFolder();
  Q_INVOKABLE void openThirdPartyLicense();
  Q_INVOKABLE void updateCameraDeviceInfo();

 public slots:
  void onDeviceChanged();
  void onRefreshingCameras();
  void onCameraListChanged();
  void onGotNewCameras(Rureva::CameraController::CameraPtrList list);
  void onUpdateCameraDisplayName(int index);
  void setCurUIMode(Rureva::CameraController::UIMode mode);
  void setWebControl(bool control, bool manual_disconnect);

 signals:
  void cameraListChanged();
  void cameraChanged();
  void curUIModeChanged();
  void cameraInitFailedChanged();
  void webControlChanged();
  void toUpdateCameraDisplayName(int index);
  void serverInfoChanged();
  void toSetCurCamera(int index);
  void isLightModeChanged();
  void uiColorModeChanged();
  void verticalModeChanged();
  void lowResolutionChanged();
  void cameraSizeChanged();
  void cameraIdxChanged();
  void showToast(const QString& toast);
  void gotNewCameras(Rureva::CameraController::CameraPtrList list);
  void showAudioVolumeSettingChanged();
  void deviceChanged();
  void audioDeviceValidChanged();
  void uacStreamingChanged();

 private:
  void EndScan(const char* what);
  void JoinInitWorker();

  CameraPtrList camera_list_;
  CameraPtr cur_camera_;
  std::mutex camera_list_mutex_;
  bool refreshing_cameras_ = false;
  bool rescan_pending_ = false;
  qint64 scan_start_ms_ = 0;
  bool camera_init_failed_ = false;
  QTimer* refresh_timer_ = nullptr;
  QTimer* init_failed_timer_ = nullptr;
  UIMode cur_ui_mode_ = MainWindow;
  UIColorMode ui_color_mode_ = DeepColor;
  bool is_light_mode_ = false;
  int camera_idx_ = 0;
  bool web_control_ = false;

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
