#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "camera/camera_clock.h"
#include "camera/camera_device_supporter.h"
#include "camera/camera_monitor.h"
#include "camera/detected_rect.h"
#include "modules/spline/spline_manager.h"
#include "utilities/helper/json_helper.h"
#include "utilities/helper/preset_records.h"
#include "uvc_camera.h"

class QThread;
class QTimer;

namespace Rureva {

// The application's model of one connected camera: identity, firmware
// features, every setting the interface shows, the commands that change
// them, and the monitor thread that follows the camera's own changes.
// Lives on the GUI thread; Init runs once on a worker thread before the
// object is handed to the interface.
class CameraCorv : public CameraDeviceSupporter, public PresetSceneCamera, public CurveCamera {
  Q_OBJECT
  // Identity, model, firmware.
  Q_PROPERTY(QString friendlyName READ friendlyName CONSTANT)
  Q_PROPERTY(QString version READ version CONSTANT)
  Q_PROPERTY(QString showVersion READ showVersion CONSTANT)
  Q_PROPERTY(QString displayName READ displayName CONSTANT)
  Q_PROPERTY(QString ptzVersion READ ptzVersion CONSTANT)
  Q_PROPERTY(QString serialNum READ serialNum CONSTANT)
  Q_PROPERTY(QString serialNumSimple READ serialNumSimple CONSTANT)
  Q_PROPERTY(bool whiteVer READ whiteVer CONSTANT)
  Q_PROPERTY(bool isQtr3 READ isQtr3 CONSTANT)
  Q_PROPERTY(bool isQtr2 READ isQtr2 CONSTANT)
  Q_PROPERTY(bool usePortraitResolutionText READ usePortraitResolutionText CONSTANT)
  Q_PROPERTY(bool isVeyra READ isVeyra CONSTANT)
  Q_PROPERTY(bool isHostCamera READ isHostCamera CONSTANT)
  Q_PROPERTY(bool supportFirmwarePreset READ SupportFirmwarePreset CONSTANT)
  Q_PROPERTY(bool supportMeetingReminder READ supportMeetingReminder CONSTANT)
  Q_PROPERTY(bool enableStartupParams READ enableStartupParams WRITE setStartupParamsEnabled NOTIFY enableStartupParamsChanged)
  // Video modes.
  Q_PROPERTY(int videoMode READ videoMode NOTIFY videoModeChanged)
  Q_PROPERTY(bool autoTrackingMode READ autoTrackingMode NOTIFY autoTrackingModeChanged)
  Q_PROPERTY(bool autoFramingMode READ autoFramingMode NOTIFY autoFramingModeChanged)
  Q_PROPERTY(bool whiteBoardMode READ whiteBoardMode NOTIFY whiteBoardModeChanged)
  Q_PROPERTY(bool overheadShotMode READ overheadShotMode NOTIFY overheadShotModeChanged)
  Q_PROPERTY(bool deskViewMode READ deskViewMode NOTIFY deskViewModeChanged)
  Q_PROPERTY(bool smartWhiteMode READ smartWhiteMode NOTIFY smartWhiteModeChanged)
  Q_PROPERTY(bool specSceneMode READ specSceneMode NOTIFY specSceneModeChanged)
  // Tracking, framing and gestures.
  Q_PROPERTY(bool useGesturePalm READ useGesturePalm WRITE setUseGesturePalm NOTIFY useGesturePalmChanged)
  Q_PROPERTY(bool useGestureL READ useGestureL WRITE setUseGestureL NOTIFY useGestureLChanged)
  Q_PROPERTY(bool useGestureV READ useGestureV WRITE setUseGestureV NOTIFY useGestureVChanged)
  Q_PROPERTY(bool useGestureRock READ useGestureRock WRITE setUseGestureRock NOTIFY useGestureRockChanged)
  Q_PROPERTY(bool useGestureOK READ useGestureOK WRITE setUseGestureOK NOTIFY useGestureOKChanged)
  Q_PROPERTY(bool enableAllGestures READ enableAllGestures WRITE setEnableAllGestures NOTIFY enableAllGesturesChanged)
  Q_PROPERTY(bool aiZoomChecked READ aiZoomChecked WRITE setAiZoomChecked NOTIFY aiZoomCheckedChanged)
  Q_PROPERTY(bool enableAutoTracking READ enableAutoTracking WRITE setAutoTrackingEnabled NOTIFY enableAutoTrackingChanged)
  Q_PROPERTY(bool enableSingleTapTracking READ enableSingleTapTracking WRITE setSingleTapTrackingEnabled NOTIFY enableSingleTapTrackingChanged)
  Q_PROPERTY(bool mirrorChecked READ mirrorChecked WRITE setMirrorChecked NOTIFY mirrorCheckedChanged)
  Q_PROPERTY(bool audioDenoise READ audioDenoise WRITE setAudioDenoise NOTIFY audioDenoiseChanged)
  Q_PROPERTY(bool forcedVertical READ forcedVertical WRITE setForcedVertical NOTIFY forcedVerticalChanged)
  Q_PROPERTY(bool lowResolution READ lowResolution WRITE setLowResolution NOTIFY lowResolutionChanged)
  Q_PROPERTY(bool enableVerticalMode READ enableVerticalMode WRITE setVerticalModeEnabled NOTIFY verticalModeChanged)
  Q_PROPERTY(bool smartAdjustmentChecked READ smartAdjustmentChecked WRITE setSmartAdjustmentChecked NOTIFY smartAdjustmentCheckStateChanged)
  Q_PROPERTY(bool horizontalCorrectionChecked READ horizontalCorrectionChecked WRITE setHorizontalCorrectionChecked NOTIFY horizontalCorrectionCheckStateChanged)
  Q_PROPERTY(int trackingSpeed READ trackingSpeed WRITE setTrackingSpeed NOTIFY trackingSpeedChanged)
  Q_PROPERTY(int compositionType READ compositionType WRITE setCompositionType NOTIFY compositionTypeChanged)
  Q_PROPERTY(int antiFlash READ antiFlash WRITE setAntiFlash NOTIFY antiFlashChanged)
  Q_PROPERTY(int cameraClicked READ cameraClicked WRITE setCameraClicked NOTIFY cameraClickedChanged)
  Q_PROPERTY(bool deviceUpgradeshowInfo READ deviceUpgradeshowInfo WRITE setDeviceUpgradeShowInfo NOTIFY deviceUpgradeShowInfoChanged)
  Q_PROPERTY(bool otherChecked READ otherChecked WRITE setOtherChecked NOTIFY otherCheckedChanged)
  Q_PROPERTY(bool compatibilityChecked READ compatibilityChecked WRITE setCompatibilityChecked NOTIFY compatibilityCheckedChanged)
  // Tracked objects and drawn boxes.
  Q_PROPERTY(QList<Rureva::DetectedRect*> rects READ rects NOTIFY rectsChanged)
  Q_PROPERTY(QList<Rureva::DetectedRect*> drawRects READ drawRects NOTIFY drawRectsChanged)
  Q_PROPERTY(bool selectingPerson READ selectingPerson NOTIFY selectingPersonChanged)
  Q_PROPERTY(bool trackNoFaceHint READ trackNoFaceHint NOTIFY trackNoFaceHintChanged)
  // Privacy, audio and rotation state reported by the camera.
  Q_PROPERTY(bool privacyModeChecked READ privacyModeChecked WRITE setPrivacyModeChecked NOTIFY privacyModeChanged)
  Q_PROPERTY(bool ultiPrivacyModeChecked READ ultiPrivacyModeChecked WRITE setUltiPrivacyModeChecked NOTIFY ultiPrivacyModeChanged)
  Q_PROPERTY(bool verticallyMirrorChecked READ verticallyMirrorChecked WRITE setVerticallyMirrorChecked NOTIFY verticallyMirrorCheckedChanged)
  Q_PROPERTY(bool allowMultiAppAccess READ allowMultiAppAccess WRITE setAllowMultiAppAccess NOTIFY allowMultiAppAccessChanged)
  Q_PROPERTY(int cameraRotate READ cameraRotate WRITE setCameraRotate NOTIFY cameraRotateChanged)
  Q_PROPERTY(int audioCaptureMode READ audioCaptureMode WRITE setAudioCaptureMode NOTIFY audioCaptureModeChanged)
  Q_PROPERTY(int audioDirectionMode READ audioDirectionMode WRITE setAudioDirectionMode NOTIFY audioDirectionModeChanged)
  Q_PROPERTY(int defaultTrackMode READ defaultTrackMode WRITE setDefaultTrackMode NOTIFY defaultTrackModeChanged)
  Q_PROPERTY(int defaultWhiteBoardMode READ defaultWhiteBoardMode WRITE setDefaultWhiteBoardMode NOTIFY defaultWhiteBoardModeChanged)

 public:
  enum TriggerType { Unknow = 0, App = 1, Gesture = 2, Preset = 3, Hotkey = 4, H5 = 5 };
  Q_ENUM(TriggerType)

  // Virtual-camera part of a scene, taken from the virtual-camera
  // parameters of this camera. Installed by the virtual-camera client; unset,
  // scenes carry the default record (no effects) and a reset leaves no
  // parameters to reset.
  using VirtualCameraInfoSource = std::function<VirtualCameraInfo(const QString& name, const QString& serial)>;
  using VirtualCameraReset = std::function<void(const QString& name, const QString& serial)>;
  static void SetVirtualCameraHooks(VirtualCameraInfoSource source, VirtualCameraReset reset);
  // Whether the preview runs a vertical (portrait) format. Installed by the
  // previewer; unset, the preview counts as landscape.
  using PreviewQuery = std::function<bool()>;
  static void SetVerticalPreviewQuery(PreviewQuery query);
  // The firmware-upgrade task, whose importantUpdateChanged, downloadFinished
  // and updateNotesChanged signals every camera built afterwards passes on
  // under the same names, so that QML binds to them through the camera.
  // Installed by the application when it creates the task; unset, cameras
  // pass nothing on.
  static void SetFirmwareUpgradeTask(QObject* task);

  CameraCorv(const UVCCameraInfo& info, QObject* parent = nullptr);
  ~CameraCorv() override;

  // --- object and start-up
  void Init();
  bool InitSucceed() const { return init_success_; }
  // Set once Init has started the monitor; never cleared.
  bool Inited() const { return inited_; }
  // False once the system turned out to offer no way to the camera's roll
  // control (not a camera fault): roll adjustment is off and roll keeps its value.
  bool rollAvailable() const { return roll_available_; }
  std::shared_ptr<uvc::UVCCameraExtendController> GetUVCExtCamera() const override { return uvc_extend_; }
  UVCCameraInfo GetUVCCameraInfo() const;
  void UpdateVideoDeviceIndex(int index);
  void RefreshUI();
  void UpdateAudioVolumeSetting();
  void InitPresetInfos(bool init);
  void StartMonitor();
  void StopMonitor(bool from_user);
  // The monitor while it runs (tests and the PTZ code); null otherwise.
  CameraMonitor* monitor() const { return monitor_.load(); }
  bool monitorReleased() const { return monitor_released_; }

  // --- vendor requests made for the interface
  // They never wait on the interface thread: `request` runs with the vendor
  // controller on the camera's device worker (the monitor thread), after
  // every request made here before it, and `answer` gets its result on the
  // application's main thread. When the camera goes before the request ran,
  // `dropped` is called there instead. Neither is called once `context`, an
  // object of the main thread, is gone. The functions must not own QObjects
  // (they may be destroyed on the worker): hold cameras by weak pointers.
  template <typename Result>
  void RequestFromDevice(QObject* context, std::function<Result(uvc::UVCCameraExtendController&)> request,
                         std::function<void(Result)> answer, std::function<void()> dropped = nullptr) {
    QPointer<QObject> target(context);
    RunOnDeviceWorker([target, request = std::move(request), answer = std::move(answer),
                       dropped = std::move(dropped)](uvc::UVCCameraExtendController* ext) mutable {
      if (ext == nullptr) {
        DeliverToMainThread([target, dropped = std::move(dropped)] {
          if (target && dropped) dropped();
        });
        return;
      }
      Result result = request(*ext);
      DeliverToMainThread([target, answer = std::move(answer), result = std::move(result)]() mutable {
        if (target) answer(std::move(result));
      });
    });
  }
  // Requests of the interface thread go to the device worker (an opened
  // camera, asked on the main thread); elsewhere they are made at once.
  bool SendsFromDeviceWorker() const { return SendSettingsFromWorker(); }
  // A request nobody waits for; it logs its own failure.
  void PostToDevice(std::function<void(uvc::UVCCameraExtendController&)> request);
  // Requests made through the two calls above that have not finished.
  int DeviceRequestsPending() const { return device_requests_pending_->load(); }

  // --- identity
  const QString& GetUuid() const { return uuid_; }
  QString deviceName() const { return device_name_; }
  QString friendlyName() const { return friendly_name_; }
  QString version() const { return version_; }
  QString showVersion() const { return version_; }
  QString displayName() const override { return display_name_; }
  QString ptzVersion() const { return ptz_version_; }
  QString serialNum() const override { return serial_num_; }
  QString serialNumSimple() const { return serial_num_simple_; }
  bool whiteVer() const { return white_ver_; }
  bool isVeyra() const;
  bool isQtr2() const;
  bool isQtr3() const;
  bool isHostCamera() const;
  std::string GetCameraModel() const;
  QString buildDefaultDisplayName() const;
  void InitDeviceInfo(const DeviceInfo& info);
  void InitExtendFuncStatus(const std::map<ExtendFuction, bool>& status);
  bool usePortraitResolutionText() const;
  bool supportResolutionChangedNotify() const;
  Q_INVOKABLE bool supportAutoTrackingTriggeredByCamera();
  Q_INVOKABLE bool supportForcedVerticalAndRollAdjustment();
  Q_INVOKABLE bool supportSetStartupParamsToCamera();
  bool SupportFirmwarePreset() const override { return support_firmware_preset_; }
  bool supportMeetingReminder() const { return support_meeting_reminder_; }
  bool SetTimestamp(uint64_t microseconds);
  bool enableStartupParams() const { return enable_startup_params_; }
  void setStartupParamsEnabled(bool enabled);
  Q_INVOKABLE void enterReadOnlyStorageMode();
  void setHostPTZ();
  // Reads the device status and waits for it: for the thread that checks new
  // cameras before they are listed. The interface asks through the worker.
  bool IsUpgrading();
  // Whether the device status says a firmware upgrade is under way; false
  // when the status could not be read.
  static bool ReadUpgradeStatus(uvc::UVCCameraExtendController& ext);
  Q_INVOKABLE void reportToolbarAdjustCameraEvent();
  // Display name for the camera's list position: the stored hotkey name, or
  // the default name.
  void UpdateDisplayName(int index);
  double hostPTZX() const { return host_ptz_x_; }
  double hostPTZY() const { return host_ptz_y_; }
  bool enableTrackForbiddenArea() const { return enable_track_forbidden_area_; }

  // --- device status changes
  // Reads back, on the device worker, what a camera-side change report
  // names; the new values show once read.
  void HandleDataChanged(const bool (&mask)[31]);
  void setAppUIPressed(bool pressed) { app_ui_pressed_ = pressed; }

  // --- video modes
  int videoMode() const { return video_mode_; }
  bool autoTrackingMode() const { return video_mode_ == kVideoModeTracking; }
  bool autoFramingMode() const { return video_mode_ == kVideoModeAutoFraming; }
  bool whiteBoardMode() const { return video_mode_ == kVideoModeWhiteboard; }
  bool overheadShotMode() const { return video_mode_ == kVideoModeOverhead; }
  bool deskViewMode() const { return video_mode_ == kVideoModeDeskView; }
  bool smartWhiteMode() const { return video_mode_ == 8 || video_mode_ == 10; }
  bool specSceneMode() const;
  bool audioDeviceValid() const { return audio_device_valid_; }
  bool uacStreaming() const;
  void CameraVideoModeChanged(VideoMode mode, VideoModeAuxiliaryData aux_data, bool report_switch, bool from_camera);
  void readyAutoTrack();
  Q_INVOKABLE void exitTrackingMode();
  Q_INVOKABLE void exitAllMode();
  void updateVideoMode();
  // The second half of updateVideoMode, for a read made elsewhere: adopts
  // `mode`, or mode 0 when the read failed.
  void AdoptVideoModeRead(bool read, VideoMode mode);
  VideoMode GetCameraVideoMode();
  VideoMode GetPreVideoMode() const { return static_cast<VideoMode>(pre_video_mode_); }
  VideoMode GetNextVideoMode() const { return static_cast<VideoMode>(next_video_mode_); }
  void SavePreVideoMode() { pre_video_mode_ = video_mode_; }
  const std::vector<uint8_t>& whiteboardExtendData() const { return whiteboard_extend_data_; }

  // --- tracking, framing, gestures
  bool useGesturePalm() const { return use_gesture_palm_; }
  bool useGestureL() const { return use_gesture_l_; }
  bool useGestureV() const { return use_gesture_v_; }
  bool useGestureRock() const { return use_gesture_rock_; }
  bool useGestureOK() const { return use_gesture_ok_; }
  bool enableAllGestures() const { return enable_all_gestures_; }
  bool aiZoomChecked() const { return ai_zoom_checked_; }
  bool enableAutoTracking() const { return enable_auto_tracking_; }
  bool enableSingleTapTracking() const { return enable_single_tap_tracking_; }
  bool mirrorChecked() const { return mirror_checked_; }
  bool audioDenoise() const { return audio_denoise_; }
  bool forcedVertical() const { return forced_vertical_; }
  bool lowResolution() const { return enable_low_resolution_; }
  bool enableVerticalMode() const { return enable_vertical_mode_; }
  bool smartAdjustmentChecked() const { return smart_adjustment_checked_; }
  bool horizontalCorrectionChecked() const { return horizontal_correction_checked_; }
  int trackingSpeed() const { return tracking_speed_; }
  int compositionType() const { return composition_type_; }
  int antiFlash() const { return anti_flash_; }
  int cameraClicked() const { return camera_clicked_; }
  bool deviceUpgradeshowInfo() const { return device_upgrade_show_info_; }
  bool otherChecked() const { return other_checked_; }
  bool compatibilityChecked() const { return compatibility_checked_; }
  // Interface state kept on the camera object; nothing is sent.
  void setCameraClicked(int v);
  void setDeviceUpgradeShowInfo(bool v);
  void setOtherChecked(bool v);
  void setCompatibilityChecked(bool v);
  // The mirror changed through another path: show it without sending.
  void SetUiMirrorStatus(bool on);
  // Whether a 4K preview may run at 30 frames per second.
  bool Enable30FPSOn4KPreview() const;
  bool selectingPerson() const { return selecting_person_; }
  bool trackNoFaceHint() const { return track_no_face_hint_; }
  bool gettingTrackObjs() const { return getting_track_objs_; }
  void setEnableAllGestures(bool is_use);
  void setUseGesturePalm(bool is_use);
  void setUseGestureL(bool is_use);
  void setUseGestureV(bool is_use);
  void setUseGestureRock(bool is_use);
  void setUseGestureOK(bool is_use);
  void setTrackingSpeed(int speed) { setTrackingSpeed(speed, false); }
  void setTrackingSpeed(int speed, bool is_h5);
  void setCompositionType(int type) { setCompositionTypeImp(type, false); }
  void setCompositionTypeImp(int type, bool apply_preset);
  void setAiZoomChecked(bool v) { setAiZoomCheckedImp(v, false, false); }
  void setAiZoomChecked(bool v, bool is_h5) { setAiZoomCheckedImp(v, is_h5, false); }
  void setAiZoomCheckedImp(bool v, bool is_h5, bool apply_preset);
  void setAntiFlash(int type);
  void setAudioDenoise(bool is_use);
  void setMirrorChecked(bool v);
  void setAutoTrackingEnabled(bool v);
  void setSingleTapTrackingEnabled(bool v);
  void setVerticalModeEnabled(bool v);
  void setSmartAdjustmentChecked(bool v);
  void setHorizontalCorrectionChecked(bool enable);
  void setForcedVertical(bool value);
  void setLowResolution(bool value);
  // --- PTZ
  const CameraControlInfo& GetZoomInfo() const { return zoom_info_; }
  Q_INVOKABLE double zoom() const { return zoom_info_.current_value / 100.0; }
  Q_INVOKABLE void addZoom(double add_v);
  Q_INVOKABLE void reduceZoom(double reduce_v);
  Q_INVOKABLE long defaultZoom() const { return default_zoom_; }
  Q_INVOKABLE double pitch() const;
  // The desk-view pitch the camera holds, read on the device worker from the
  // interface thread (at once elsewhere); empty when the read failed.
  void RequestHostPitchFromCamera(QObject* context, std::function<void(std::optional<float>)> then);
  Q_INVOKABLE double roll() const { return roll_; }
  Q_INVOKABLE double minRoll() const { return roll_min_; }
  Q_INVOKABLE double maxRoll() const { return roll_max_; }
  Q_INVOKABLE void movePanTilt(double pan_speed, double tilt_speed, bool is_h5);
  Q_INVOKABLE void addPanTilt(double pan, double tilt, bool is_h5);
  void setPanTilt(long pan, long tilt, bool is_h5);
  void setPanTilt(float pan, float tilt, bool is_h5);
  Q_INVOKABLE void dragMovePanTilt(double pan_offset, double tilt_offset);
  Q_INVOKABLE void dragDropTransition();
  Q_INVOKABLE void setHostPTZX(double x);
  Q_INVOKABLE void setHostPTZY(double y);
  Q_INVOKABLE bool enablePanTilt() const;
  Q_INVOKABLE bool enableZoom() const;

  // --- privacy, audio and reported state
  bool privacyModeChecked() const { return privacy_mode_checked_; }
  bool ultiPrivacyModeChecked() const { return enable_privacy_mode_; }
  bool verticallyMirrorChecked() const { return enable_vertically_mirror_; }
  bool hdrChecked() const { return enable_hdr_; }
  int cameraRotate() const { return camera_rotate_; }
  int audioCaptureMode() const { return audio_capture_mode_; }
  int audioDirectionMode() const { return audio_direction_mode_; }
  int defaultTrackMode() const { return default_track_mode_; }
  int defaultWhiteBoardMode() const { return default_white_board_mode_; }
  // --- tracked objects and target selection
  QList<DetectedRect*> rects() const;
  QList<DetectedRect*> drawRects() const;
  Q_INVOKABLE void selectRect(int kind, float x, float y, float w = 0, float h = 0);
  void stopSelecting();
  bool TrackAreaContainSelectedObj(const UVCRect& rect, bool point_only);
  // The same test against a tracking-area record read by the caller.
  bool TrackAreaContainSelectedObj(const UVCRect& rect, bool point_only, const TrackAreaInfo& area) const;
  // Whether the camera tracks an object now (a failed read counts as one).
  // Another thread waits for the read, made on the device worker, until
  // `give_up` answers true; the interface thread of an opened camera never
  // waits: it gets what the last read found and asks for a fresh one.
  bool HasTrackObj(const std::function<bool()>& give_up = nullptr);
  static int ReadTrackObjPresence(uvc::UVCCameraExtendController& ext, bool veyra);
  void setDrawTrackingRects(bool on);
  void UpdateUIMode(bool main_window) { main_window_ = main_window; }
  bool enableTrackAreaInfo() const { return enable_track_area_info_; }

  void setDefaultWhiteBoardMode(int mode);
  bool trackAreaStatusException() const { return track_area_status_exception_; }
  bool allowMultiAppAccess() const { return allow_multi_app_access_; }
  void setAllowMultiAppAccess(bool allow);
  void setPrivacyModeChecked(bool on);
  void setUltiPrivacyModeChecked(bool on);
  void setVerticallyMirrorChecked(bool on);
  void setCameraRotate(int rotate);
  void setAudioCaptureMode(int mode) { setAudioCaptureMode(mode, false); }
  void setAudioCaptureMode(int mode, bool apply_preset);
  void setAudioDirectionMode(int mode) { setAudioDirectionMode(mode, false); }
  void setAudioDirectionMode(int mode, bool apply_preset);
  void UpdateAudioDirectionMode();
  // The camera's audio capture or direction mode into `mode`; false (logged)
  // when the read failed, which is no mode at all.
  static bool ReadAudioCaptureMode(uvc::UVCCameraExtendController& ext, int& mode);
  static bool ReadAudioDirectionMode(uvc::UVCCameraExtendController& ext, int& mode);
  // The camera's ISO and shutter speed as indices into `list` (a failed read
  // is logged and shows as the list's end).
  static int ReadIsoIndexOf(uvc::UVCCameraExtendController& ext, const QList<int>& list);
  static int ReadShutterIndexOf(uvc::UVCCameraController& standard, const QList<qreal>& list);
  // The camera's exposure compensation; 0 (logged) when the read failed.
  static float ReadCompensationOf(uvc::UVCCameraExtendController& ext);
  QString SyncAudioModeForVerticalFormat(const QString& format);
  // SyncAudioModeForVerticalFormat in two halves, so that its camera read
  // can be made elsewhere: which mode it reads for `format` (none for the
  // vertical 4K format, or without a vendor controller), and the rest with
  // that read's outcome. A failed read leaves the cached mode as it was.
  enum class AudioModeRead { kNone, kCapture, kDirection };
  AudioModeRead AudioModeReadFor(const QString& format) const;
  QString SyncAudioModeForVerticalFormat(const QString& format, bool read, int mode);
  void setDefaultTrackMode(int mode);
  AiZoomInfo AddCurrentAiZoomInfo() override;
  AiZoomInfo UpdateCurrentAiZoomInfo() override;
  void UseAiZoomInfo(const AiZoomInfo& info);
  Q_INVOKABLE void setPTZPresetIndex(int index);
  void UpdatePresetSceneInfo(const std::vector<PresetSceneInfo>& list);
  QList<PresetSceneInfo> GetPresetSceneInfos();
  void SetPreviewActive(bool active) { preview_active_.exchange(active); }
  bool previewActive() const { return preview_active_.load(); }
  PTZInfo AddCurrentPTZInfo(int index, const QString& name);
  PTZInfo UpdateCurrentPTZInfo(int index, const QString& name) { return AddCurrentPTZInfo(index, name); }
  // AddCurrentPTZInfo with the camera's reads on the device worker, after
  // every request made before it; `then` gets the record on `context`'s (the
  // main) thread, an empty record when the camera went.
  void RequestCurrentPTZInfo(int index, const QString& name, QObject* context, std::function<void(PTZInfo)> then);
  // Frees the scene's firmware preset slot; from the interface thread of an
  // opened camera the command goes to the device worker, after every request
  // made before it.
  void DeletePTZInfo(int index);
  // Moves the camera to the scene's position. From the interface thread of an
  // opened camera its commands go to the device worker in the order the
  // camera has always seen them, and the object follows once it answered.
  void UsePTZInfo(const PTZInfo& info, bool smart_whiteboard);
  VirtualCameraInfo AddCurrentVirtualCameraInfo() override;
  VirtualCameraInfo UpdateCurrentVirtualCameraInfo() override;
  void ResetVirtualCameraParam();
  std::vector<QPointF> CurrentExposureCurve() override;
  // On the device worker.
  void SendExposureCurve(const ExpouseCurve& record) override;
  void CancelPresetSceneSelection() override { emit presetSceneCancelSelected(); }

  // --- image templates and filter
  int filterMode() const override { return filter_mode_; }
  // From the interface thread of an opened camera the filter shows at once,
  // the command goes to the device worker and this answers true; when the
  // camera refuses it, the filter it last took comes back.
  bool setFilterMode(int mode, bool apply_preset);
  // setFilterMode with the camera command on the device worker; `then` gets
  // the outcome on `context`'s (the main) thread after the camera's state
  // is updated. Nothing is sent for a negative mode (`then` gets false at once).
  void RequestFilterMode(int mode, bool apply_preset, QObject* context, std::function<void(bool)> then);
  void InitTemplate();
  void ClearTemplate();
  // From the interface thread of an opened camera the removal is asked of
  // the device worker and this answers true; RequestRemoveImageTemplate
  // tells how it went.
  Q_INVOKABLE bool removeImageTemplate(int id);
  // removeImageTemplate with the camera's commands on the device worker,
  // after every request made before it; `then` gets whether the slot was
  // deleted, on the main thread once the record and names here are updated,
  // unless `context` is gone by then (false when the camera went).
  void RequestRemoveImageTemplate(int id, QObject* context, std::function<void(bool)> then);
  Q_INVOKABLE bool useImageTemplate(int id);
  // useImageTemplate with the camera's commands on the device worker, after
  // every request made before it; `then` gets whether the camera took the
  // slot, on the main thread, unless `context` is gone by then. The values
  // the slot holds are read back a second later, behind the slot.
  void RequestImageTemplate(int id, QObject* context, std::function<void(bool)> then);
  std::map<int, QString> GetTemplateInfos();
  void SetTemplateInfo(int id, const QString& name);
  int GetCurTemplateId() const;

  // --- image parameters
  Q_INVOKABLE bool autoExposure() const override { return auto_exposure_; }
  Q_INVOKABLE bool autoWhiteBalance() const { return auto_white_balance_; }
  Q_INVOKABLE bool autoFocusChecked() const override { return auto_focus_checked_; }
  Q_INVOKABLE int iso() const { return iso_; }
  Q_INVOKABLE int shutter() const { return shutter_; }
  Q_INVOKABLE int whiteBalance() const { return white_balance_; }
  Q_INVOKABLE int whiteBalanceMin() const { return white_balance_range_[0]; }
  Q_INVOKABLE int whiteBalanceMax() const { return white_balance_range_[1]; }
  int IsoValue() const;
  int ShutterValue() const;
  Q_INVOKABLE float compensation() const { return compensation_; }
  Q_INVOKABLE double brightness() const { return brightness_; }
  Q_INVOKABLE double contrast() const { return contrast_; }
  Q_INVOKABLE double saturation() const { return saturation_; }
  Q_INVOKABLE double sharpeningLevel() const { return sharpening_level_; }
  Q_INVOKABLE double manualFocusValue() const override { return static_cast<double>(manual_focus_value_); }
  Q_INVOKABLE double minManualFocusValue() const { return static_cast<double>(manual_focus_range_[0]); }
  Q_INVOKABLE double maxManualFocusValue() const { return static_cast<double>(manual_focus_range_[1]); }
  Q_INVOKABLE QList<int> isoList() const { return iso_list_; }
  Q_INVOKABLE QList<qreal> shutterList() const { return shutter_list_; }
  void setAutoExposure(bool value, bool is_h5, bool apply_preset);
  void setIso(int index, bool is_h5, bool apply_preset);
  void setShutter(int index, bool is_h5, bool apply_preset);
  void setCompensation(float value, bool is_h5, bool apply_preset);
  void setAutoWhiteBalance(bool value, bool is_h5, bool apply_preset);
  void setWhiteBalance(int value, bool is_h5, bool apply_preset);
  void setBrightness(double value, bool is_h5, bool apply_preset);
  void setContrast(double value, bool is_h5, bool apply_preset);
  void setSaturation(double value, bool is_h5, bool apply_preset);
  void setSharpeningLevel(double value, bool is_h5, bool apply_preset);
  int getIsoFromCamera();
  int getShutterFromCamera();
  float getCompensationFromCamera();
  // Reads the camera's imaging properties and shows them. From an opened
  // camera on the interface thread the read runs on the device worker behind
  // every request made before it, and what is asked after it runs after it;
  // the values show, and `then` runs, once the camera has answered (also
  // when the camera went). Elsewhere it reads at once.
  void GetImagingProperties(std::function<void()> then = nullptr);

 public slots:
  void onUvcConnectFailed();
  void setVideoModeToCamera(VideoMode mode, std::vector<uint8_t> whiteborad_extenddata);
  void setVideoModeToCamera(VideoMode mode) { setVideoModeToCamera(mode, {}); }
  // setVideoModeToCamera with the camera's commands on the device worker,
  // after every request made before it (what setVideoModeToCamera does from
  // the interface thread). The new mode shows at once, the desk view once
  // the camera reports it; when the camera refuses the latest request, the
  // mode it last took comes back. Called on the object's thread.
  void requestVideoModeToCamera(VideoMode mode, std::vector<uint8_t> whiteborad_extenddata);
  void onGotVideoMode(VideoMode mode, VideoModeAuxiliaryData aux_data);
  void onHandleVideoModeChangeEvent();
  void autoTrackClicked(TriggerType reason);
  void whiteBoardClicked(TriggerType reason);
  void overheadShotClicked(TriggerType reason);
  void deskViewClicked(TriggerType reason);
  void autoFramingClicked(TriggerType reason);
  void onZoomChangedFromCamera(long zoom);
  void onHostLocationChangedFromCamera(double host_x, double host_y);
  void onGotRect(std::vector<UVCRect> objs);
  void onGotDrawRects(std::vector<DrawBoxInfo> objs);
  void setAutoFocusChecked(bool checked) { setAutoFocusCheckedImp(checked, false); }
  void setAutoFocusCheckedImp(bool checked, bool apply_preset);
  void setManualFocusValue(long value) { setManualFocusValueImp(value, false); }
  void setManualFocusValueImp(long value, bool apply_preset);
  void setZoom(double zoom);
  void setDefaultZoom(long zoom) { default_zoom_ = zoom; }
  void setPitch(double v) { setPitch(v, "adjustment"); }
  void setPitch(double v, std::string op_type);
  void setRoll(double value);
  void resetPTZ() { resetPTZ(false); }
  void resetPTZ(bool is_h5);
  void resetImageSettings() { resetImageSettings(false); }
  void resetImageSettings(bool is_h5_reset);
  void setOpenPrivacyModeWithH5() { setPrivacyModeChecked(false); }
  void setHdrChecked(bool checked) { setHdrCheckedImp(checked, false, false); }
  void setHdrChecked(bool checked, bool is_h5) { setHdrCheckedImp(checked, is_h5, false); }
  void setHdrCheckedImp(bool checked, bool is_h5 = false, bool apply_preset = false);
  void resetCameraSettings();

 signals:
  void importantUpdateChanged();
  void updateNotesChanged();
  void downloadFinished();
  void hostPTZChanged();
  void hostPTZXChanged();
  void hostPTZYChanged();
  void useHostPresetChanged();
  void enableStartupParamsChanged();
  void stopAllTimers();
  void rescanDevice();
  void detectWhiteBoard();
  void enterWhiteBoardSuccess();
  void presetSceneUseRequested(int index, bool update_ptz);
  void presetSceneInfosChanged();
  void presetSceneCancelSelected();
  void uvcConnectionFailed(QString sn);
  // A message key for the interface to show; emitted on this camera by the
  // preset-scene manager.
  void showToast(const QString& toast);
  // video modes
  void videoAuxdataChanged(VideoMode mode, VideoModeAuxiliaryData aux_data);
  void enterVideoModeFailed(int video_mode);
  void enterWhiteBoardFailedToast();
  void requestSetSmartboard(bool enabled);
  void audioDeviceValidChanged();
  void uacStreamingChanged();
  void trackAreaStatusExceptionChanged();
  void videoModeChanged();
  void whiteBoardModeChanged();
  void autoTrackingModeChanged();
  void overheadShotModeChanged();
  void deskViewModeChanged();
  void autoFramingModeChanged();
  void smartWhiteModeChanged();
  void specSceneModeChanged();
  void enablePanTiltChanged();
  void enableZoomChanged();
  void ptzCheckResultFailedToast();
  void pitchChanged();
  void defaultTrackModeChanged();
  void defaultWhiteBoardModeChanged();
  void cameraClickedChanged();
  void privacyModeChanged();
  void cameraRotateChanged();
  void selectingPersonChanged();
  void trackNoFaceHintChanged();
  void rectsChanged();
  void drawRectsChanged();
  void trackingAreaExceeded();
  // tracking, framing, gestures
  void useGesturePalmChanged();
  void useGestureLChanged();
  void useGestureVChanged();
  void useGestureRockChanged();
  void useGestureOKChanged();
  void enableAllGesturesChanged();
  void aiZoomCheckedChanged();
  void enableAutoTrackingChanged();
  void enableSingleTapTrackingChanged();
  void mirrorCheckedChanged();
  void audioDenoiseChanged();
  void forcedVerticalChanged();
  void lowResolutionChanged();
  void verticalModeChanged();
  void smartAdjustmentCheckStateChanged();
  void horizontalCorrectionCheckStateChanged();
  void trackingSpeedChanged();
  void compositionTypeChanged();
  void antiFlashChanged();
  void deviceUpgradeShowInfoChanged();
  void otherCheckedChanged();
  void compatibilityCheckedChanged();
  void showHorizontalCorrectionErrorToast();
  void cameraZoomChanged(long zoom, VideoMode mode, bool ai_zoom, bool auto_framing, VideoModeAuxiliaryData aux);
  void zoomChanged();
  void appZoomChanged(long zoom, VideoMode mode, bool ai_zoom_checked);
  void rollChanged();
  // privacy, audio, HDR
  void ultiPrivacyModeChanged();
  void verticallyMirrorCheckedChanged();
  void hdrCheckedStateChanged();
  void audioCaptureModeChanged();
  void audioDirectionModeChanged();
  void allowMultiAppAccessChanged();
  void popupPrivacyConfirmation(int index);
  void filterModeChanged();
  // Pause and restore the virtual camera's background effect. The camera
  // itself only asks to restore it (a preset leaving a board or desk view);
  // pausing is declared for listeners that also serve other sources.
  void pauseApplyEffect();
  void resumeApplyEffect();
  // image
  void autoExposureChanged();
  void isoChanged();
  void shutterChanged();
  void shutterListChanged();
  void autoWhiteBalanceChanged();
  void whiteBalanceChanged();
  void brightnessChanged();
  void contrastChanged();
  void saturationChanged();
  void sharpeningLevelChanged();
  void compensationChanged();
  void autoFocusCheckStateChanged();
  void manualFocusValueChanged();

 private:
  // Runs `job` on the device worker with the vendor controller, or with null
  // wherever the job is dropped because the worker is gone.
  void RunOnDeviceWorker(std::function<void(uvc::UVCCameraExtendController*)> job);
  // What a filter change sent to the camera leaves in the object.
  void AdoptFilterMode(int mode, bool apply_preset);
  static void DeliverToMainThread(std::function<void()> fn);
  void OnMonitorFinished();
  void OnEnterWhiteboardMode(std::vector<uint8_t> bytes);
  void OnEnterWhiteBoardFailed();
  void OnEnterDeskViewFailed();
  void OnHorizontalCorrectExceed();
  void OnCheckTrackObjTimerStopped();
  void OnReportDataTimeout();
  void InitImageParamRange(bool& success, const std::function<bool(CameraControlInfo&)>& read,
                           std::vector<int>& range, double& fraction, const char* name);
  void ModeButtonClicked(VideoMode button_mode, TriggerType reason, const char* log_line);
  void SelectRectFromWorker(int kind, float x, float y, float w, float h);
  // What follows once the camera took a chosen target: the search for
  // objects stops while previewing, and the camera starts tracking when that
  // was asked for (at most once per short interval).
  void OnTrackTargetSet();
  // A target outside the tracking area is refused: the search stops and the
  // camera goes back to the normal mode.
  void OnTrackTargetOutsideArea();
  // A command nobody waits for, behind the settings sent before it: on the
  // device worker where settings go there, at once elsewhere.
  void OnDeviceInOrder(const std::function<void(uvc::UVCCameraExtendController&)>& command);
  void EmitModeSignals();
  // What a video-mode command found on the camera.
  struct VideoModeSent {
    bool set = false;
    // Objects tracked right after a tracking mode was set (1 when unread).
    int tracked = 1;
    bool correction_read = false;
    bool correction = false;
  };
  VideoModeAuxiliaryData VideoModeRequestData(VideoMode mode, std::vector<uint8_t> bytes) const;
  // The camera's side of a video-mode change, on whichever thread may use `ext`.
  static VideoModeSent SendVideoMode(uvc::UVCCameraExtendController& ext, VideoMode mode,
                                     const VideoModeAuxiliaryData& aux, bool veyra);
  // What the camera's answer leaves in the object; `show_mode` also shows
  // the mode.
  void AdoptVideoModeSent(VideoMode mode, const VideoModeAuxiliaryData& aux, bool report_switch,
                          const VideoModeSent& sent, bool show_mode);
  void SetSelectingPerson(bool value);
  void SetTrackNoFaceHint(bool value);
  bool SetGestureEnabled(::Gesture gesture, const char* key, bool enable, bool& state,
                         const std::function<void()>& notify);
  bool SetExtendFlag(ExtendFuction bit, bool value, bool& state, const char* ok_text, const char* fail_text,
                     const std::function<void()>& notify);
  void ReportAdjustCamera(bool is_h5);
  void StartAdjustImageReport(bool is_h5);
  void CancelPresetSelection(bool apply_preset);
  bool SetRangeMapped(double value, double& stored, const std::vector<int>& range, bool is_signed,
                      const std::function<bool(int)>& send, const char* name, bool is_h5, bool apply_preset,
                      const std::function<void()>& notify);
  bool OnObjectThread() const;
  // A setting the interface changes is sent from the device worker when
  // this answers true: on the main thread, of an opened camera with its
  // worker. Elsewhere (opening, a camera without worker) it is sent at once.
  bool SendSettingsFromWorker() const;
  // Whether a change of the setting `key` sent from the worker has not been
  // answered yet. The camera's own reports reach this thread in the order
  // the worker read them, among the answers: until the answer came, a
  // report may have been read before the camera took the change.
  bool SettingUnanswered(const char* key) const {
    const auto it = setting_sends_.find(key);
    return it != setting_sends_.end() && it->second.sent != it->second.answered;
  }
  static const char kPrivacySettingKey[];
  static const char kPitchSettingKey[];
  // The desk-view pitch on the camera: the video mode read, its pitch
  // replaced, written back in `video_mode`.
  static bool SendHostPitch(uvc::UVCCameraExtendController& ext, int video_mode, int16_t host_pitch);
  // The gimbal's absolute position in the object's video mode.
  void SendGimbalPosition(const VideoModeAuxiliaryData& aux);
  // Shows `value` at once (`cached` and `notify`) and has `send` give it to
  // the camera on the device worker, after every request made before it.
  // `accepted` follows on the main thread when the camera took it. When the
  // camera refuses the latest change of the setting `key`, the value the
  // camera last took comes back, with `notify` again; an earlier refused
  // change is left to the later one's answer. `refused` follows on the main
  // thread when the camera did not take this change.
  template <typename T>
  void SendSetting(const char* key, T& cached, T value, std::function<bool(uvc::UVCCameraExtendController&)> send,
                   std::function<void()> notify, std::function<void()> accepted = nullptr,
                   std::function<void()> refused = nullptr) {
    SettingSends& sends = setting_sends_[key];
    if (sends.sent == sends.answered) sends.confirmed = static_cast<double>(cached);
    const int ticket = ++sends.sent;
    cached = value;
    local_change_serial_[&cached] = ++local_changes_;
    notify();
    auto settle = [this, name = std::string(key), ticket, &cached, value, notify, accepted,
                   refused](bool taken) {
      SettingSends& state = setting_sends_[name];
      ++state.answered;
      if (taken) {
        state.confirmed = static_cast<double>(value);
        if (accepted) accepted();
        return;
      }
      if (refused) refused();
      const T camera_value = static_cast<T>(state.confirmed);
      if (ticket != state.sent || cached == camera_value) return;
      cached = camera_value;
      notify();
    };
    RequestFromDevice<bool>(this, std::move(send), settle, [settle] { settle(false); });
  }
  // SendSetting for an image setting: once the camera took it, the image
  // adjustment is reported; a manual change leaves the selected scene at once.
  template <typename T>
  void SendImageSetting(const char* key, T& cached, T value, std::function<bool(uvc::UVCCameraExtendController&)> send,
                        std::function<void()> notify, bool is_h5, bool apply_preset) {
    SendSetting<T>(key, cached, value, std::move(send), std::move(notify), ImageAdjustedReport(is_h5));
    CancelPresetSelection(apply_preset);
  }
  // Starts the report of an image adjustment when called, for a change made
  // now (none while opening or resetting, nor for the phone's changes).
  std::function<void()> ImageAdjustedReport(bool is_h5);
  void SendAutoExposure(bool value, bool is_h5, bool apply_preset);
  void SendAiZoom(bool v, bool is_h5, bool apply_preset);
  void SendHdr(bool checked, bool is_h5, bool apply_preset);
  // The camera's device status, read on the device worker from the
  // interface thread (at once elsewhere); empty when the read failed.
  void ReadDeviceStatus(std::function<void(std::optional<DeviceStatus>)> then);
  void HandleVideoModeChangeStatus(const std::optional<DeviceStatus>& status);
  bool video_mode_status_pending_ = false;
  // What a read of the gimbal position for a scene needs of the object.
  struct PTZReadInputs {
    bool new_interface = false;
    int video_mode = 0;
    int64_t zoom = 0;
    bool roll_available = false;
    bool ai_zoom_checked = false;
    bool ptz_drag = false;
    float desk_view_pitch = 0;
    std::vector<uint8_t> whiteboard_extend;
    bool firmware_preset = false;
  };
  PTZReadInputs CurrentPTZReadInputs() const;
  // What the camera answered to a scene's position (new interface).
  struct PresetPositionSent {
    bool set = false;
    // -1: no tracking mode was sent; else whether the camera took it.
    int track_mode_set = -1;
  };
  // The camera's side of a scene's position on the new interface: the video
  // mode with its data, then the default tracking mode when `track_mode` is
  // not -1, then the firmware preset slot when `firmware_preset` is set.
  // Ends a nudge a preset recall supersedes; whether it still had to be
  // stopped.
  bool TakeNudgeStop();
  static PresetPositionSent SendPresetPosition(uvc::UVCCameraExtendController& ext, int mode,
                                               const VideoModeAuxiliaryData& aux, int track_mode,
                                               bool firmware_preset, int firmware_preset_id);
  void AdoptPresetPosition(const PTZInfo& info, int mode, int64_t previous_zoom, int track_mode,
                           const PresetPositionSent& sent);
  // What deleting an image slot found on the camera.
  struct TemplateRemoved {
    bool first_read = false;
    ImageTemplateInfo first;
    bool deleted = false;
    bool reread = false;
    ImageTemplateInfo after;
  };
  static TemplateRemoved RemoveTemplateFrom(uvc::UVCCameraExtendController& ext, int id);
  void RequestClearTemplates();
  bool AdoptTemplateRemoved(int id, const TemplateRemoved& removed);
  static PTZInfo ReadPTZInfo(const PTZReadInputs& in, uvc::UVCCameraController& standard,
                             uvc::UVCCameraExtendController& ext, int index, const QString& name);
  // An opened object is driven from its own thread only: a call from another
  // thread (the remote-control server) is queued there and this answers
  // true. Init's own calls on the opening thread run directly.
  template <typename Fn>
  bool DeferToObjectThread(Fn&& fn) {
    if (!inited_ || initialising_ || OnObjectThread()) return false;
    QMetaObject::invokeMethod(this, std::forward<Fn>(fn), Qt::QueuedConnection);
    return true;
  }
  bool NewerOrQtr3(const char* threshold) const;
  void ResetVeyra1Camera();
  void ResetQTR2CameraLower();

  // Controllers and monitor.
  std::shared_ptr<uvc::UVCCameraController> uvc_camera_;
  std::shared_ptr<uvc::UVCCameraExtendController> uvc_extend_;
  QThread* monitor_thread_ = nullptr;
  std::atomic<CameraMonitor*> monitor_{nullptr};
  // Shared with the jobs, which may end after the camera.
  std::shared_ptr<std::atomic<int>> device_requests_pending_ = std::make_shared<std::atomic<int>>(0);
  // What the last read of the tracked objects found (ReadTrackObjPresence).
  std::shared_ptr<std::atomic<int>> track_obj_seen_ = std::make_shared<std::atomic<int>>(-1);
  // Changes of one setting sent from the worker and not yet answered, and
  // the value the camera last took of it.
  struct SettingSends {
    int sent = 0;
    int answered = 0;
    double confirmed = 0;
  };
  std::map<std::string, SettingSends> setting_sends_;
  // Settings changed here, by the field they show in: a read-back of a
  // camera-side change that was asked before such a change ran before it on
  // the worker, so it must not replace the newer value.
  uint64_t local_changes_ = 0;
  std::map<const void*, uint64_t> local_change_serial_;
  bool ChangedHereSince(const void* field, uint64_t serial) const {
    const auto it = local_change_serial_.find(field);
    return it != local_change_serial_.end() && it->second > serial;
  }
  std::atomic<bool> monitor_released_{true};
  std::mutex preset_scene_mutex_;
  QList<PresetSceneInfo> preset_scenes_;
  std::shared_ptr<JsonHelper> json_helper_;
  UVCCameraInfo info_;

  // Timers and clocks.
  CameraTimer* pan_tilt_timer_ = nullptr;
  CameraTimer* zoom_timer_ = nullptr;
  CameraTimer* pan_tilt_stop_timer_ = nullptr;
  // A nudge that no stop has followed yet, and the count of nudges and
  // preset recalls: a nudge's late start does not arm the stop of a nudge
  // that a recall has already superseded.
  bool nudge_unstopped_ = false;
  uint64_t nudge_generation_ = 0;
  CameraTimer* video_mode_change_timer_ = nullptr;
  CameraTimer* report_data_timer_ = nullptr;
  CameraTimer* zoom_report_timer_ = nullptr;
  CameraTimer* adjust_image_report_timer_ = nullptr;
  CameraTimer* privacy_guard_timer_ = nullptr;
  CameraElapsedTimer preset_reload_clock_;
  CameraElapsedTimer preset_select_clock_;
  CameraElapsedTimer track_area_status_clock_;

  // Read from any thread: a listed camera is opened again on the discovery
  // worker (which returns at once) while the interface drives it.
  std::atomic<bool> inited_{false};
  // Init is running on the opening thread; its own setter calls run there.
  std::atomic<bool> initialising_{false};
  bool init_success_ = true;
  std::atomic<bool> roll_available_{true};
  std::atomic<bool> resetting_{false};
  bool first_data_change_ = true;
  bool app_ui_pressed_ = false;

  // Identity.
  QString uuid_;
  QString device_name_;
  QString friendly_name_;
  QString version_;
  QString display_name_;
  QString ptz_version_;
  QString serial_num_;
  QString serial_num_simple_;
  bool white_ver_ = false;
  uint16_t pid_ = 0;
  bool support_firmware_preset_ = false;
  bool support_meeting_reminder_ = false;
  int video_device_number_ = -1;
  uint16_t last_ratio_x_ = 0;
  uint16_t last_ratio_y_ = 0;
  HostPTZInfo host_ptz_info_;
  double host_ptz_x_ = 0.5;
  double host_ptz_y_ = 0.5;
  // Desk-view pitch of the camera head, tenths of a degree.
  float desk_view_pitch_ = 0;

  // Extended functions and tracking.
  bool ai_zoom_checked_ = false;
  bool enable_hdr_ = false;
  bool mirror_checked_ = false;
  bool enable_all_gestures_ = false;
  bool enable_vertical_mode_ = false;
  bool enable_startup_params_ = false;
  bool enable_single_tap_tracking_ = false;
  bool enable_auto_tracking_ = false;
  bool smart_adjustment_checked_ = false;
  bool forced_vertical_ = false;
  bool enable_privacy_mode_ = false;
  bool enable_vertically_mirror_ = false;
  bool enable_low_resolution_ = false;
  bool enable_track_forbidden_area_ = false;
  bool enable_track_area_info_ = false;
  bool horizontal_correction_checked_ = false;
  bool horizontal_correction_notice_armed_ = true;
  bool use_gesture_palm_ = false;
  bool use_gesture_l_ = false;
  bool use_gesture_v_ = false;
  bool use_gesture_rock_ = false;
  bool use_gesture_ok_ = false;
  bool audio_denoise_ = false;
  int tracking_speed_ = 1;
  int composition_type_ = 1;
  int anti_flash_ = 0;
  CameraControlInfo zoom_info_;
  long default_zoom_ = 100;
  double last_drag_pan_ = 0;
  double last_drag_tilt_ = 0;
  double roll_ = 0.0;
  double roll_min_ = -10.0;
  double roll_max_ = 10.0;

  // Video mode.
  int video_mode_ = 0;
  int next_video_mode_ = 0;
  // Video-mode requests sent from the device worker and not answered, and
  // the mode the last of them asks for.
  int video_mode_requests_ = 0;
  int requested_video_mode_ = 0;
  // Requests sent so far (the latest one's number), and the mode the camera
  // last took.
  int video_mode_sent_ = 0;
  int confirmed_video_mode_ = 0;
  int pre_video_mode_ = 0;
  TriggerType pending_trigger_ = Unknow;
  bool changing_to_whiteboard_ = false;
  bool changing_to_desk_view_ = false;
  std::vector<uint8_t> whiteboard_extend_data_ = std::vector<uint8_t>(36, 0);
  VideoModeAuxiliaryData last_aux_data_;
  int video_mode_change_attempts_ = 4;
  bool ptz_check_toast_shown_ = false;
  bool connection_reported_ = false;
  bool track_area_status_exception_ = false;
  int camera_clicked_ = 0;
  bool device_upgrade_show_info_ = false;
  bool other_checked_ = false;
  bool compatibility_checked_ = false;
  int camera_rotate_ = 0;
  bool audio_device_valid_ = true;
  bool uac_streaming_ = false;
  int default_track_mode_ = 0;
  int default_white_board_mode_ = 0;
  bool privacy_mode_checked_ = false;
  bool selecting_person_ = false;
  bool track_no_face_hint_ = false;
  bool getting_track_objs_ = false;
  int audio_capture_mode_ = 0;
  std::vector<std::shared_ptr<DetectedRect>> rects_;
  std::vector<std::shared_ptr<DetectedRect>> draw_rects_;
  bool main_window_ = true;
  bool draw_tracking_rects_ = false;
  int audio_direction_mode_ = 0;

  // Image.
  bool auto_exposure_ = true;
  bool auto_white_balance_ = true;
  bool auto_focus_checked_ = false;
  int iso_ = 0;
  int shutter_ = 0;
  QList<int> iso_list_;
  QList<qreal> shutter_list_;
  float compensation_ = 0;
  int white_balance_ = 0;
  std::vector<int> white_balance_range_ = {0, 0};
  double brightness_ = 0.5;
  double contrast_ = 0.5;
  double saturation_ = 0.5;
  double sharpening_level_ = 0.5;
  std::vector<int> brightness_range_ = {0, 0};
  std::vector<int> contrast_range_ = {0, 0};
  std::vector<int> saturation_range_ = {0, 0};
  std::vector<int> sharpening_level_range_ = {0, 0};
  int64_t manual_focus_value_ = 0;
  int64_t manual_focus_range_[2] = {0, 0};
  int filter_mode_ = 0;
  ImageTemplateInfo template_info_;
  const uint8_t template_slot_count_ = 8;
  std::map<int, QString> template_names_;
  mutable std::mutex template_mutex_;

  // Privacy, audio and preview.
  bool allow_multi_app_access_ = false;
  bool vertical_audio_forced_ = false;
  std::atomic<bool> preview_active_{false};
};

}  // namespace Rureva
