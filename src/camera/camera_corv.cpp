#include "camera/camera_corv.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMetaType>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <cmath>
#include <utility>

#include "llog/llog.h"
#include "settings/app_settings.h"
#include "utilities/helper/helper.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

namespace {

QString FunctionLogName(ExtendFuction bit) {
  switch (bit) {
    case kExtendAIZoom: return QStringLiteral("ai_zoom_checked_");
    case kExtendHDR: return QStringLiteral("enable_hdr_");
    case kExtendMirror: return QStringLiteral("mirror_checked_");
    case kExtendAllGesture: return QStringLiteral("enable_all_gestures_");
    case kExtendVerticalScreen: return QStringLiteral("enable_vertical_mode_");
    case kExtendStartupParams: return QStringLiteral("enable_startup_params_");
    case kExtendSingleTapTracking: return QStringLiteral("enable_single_tap_tracking_");
    case kExtendAutoTracking: return QStringLiteral("enable_auto_tracking_");
    case kExtendSmartAdjust: return QStringLiteral("smart_adjustment_checked_");
    case kExtendForcedVertical: return QStringLiteral("forced_vertical_");
    case kExtendPrivacy: return QStringLiteral("enable_privacy_mode_");
    case kExtendVerticalMirror: return QStringLiteral("enable_vertically_mirror_");
    case kExtendLowResolution: return QStringLiteral("enable_low_resolution_");
    case kExtendTrackForbiddenArea: return QStringLiteral("enable_track_forbidden_area_");
    default: return QString();
  }
}

}  // namespace

std::vector<QPointF> CameraCorv::CurrentExposureCurve() { return SplineManager::GetCurrentCurve(this); }

void CameraCorv::SendExposureCurve(const ExpouseCurve& record) {
  PostToDevice([record](uvc::UVCCameraExtendController& ext) {
    if (!ext.SetExpouseCurve(record)) LLOGE << "failed to set curve data!";
  });
}

namespace {

struct FirmwareUpgradeTaskSlot {
  std::mutex mutex;
  QPointer<QObject> task;
};

FirmwareUpgradeTaskSlot& UpgradeTaskSlot() {
  static FirmwareUpgradeTaskSlot slot;
  return slot;
}

}  // namespace

void CameraCorv::SetFirmwareUpgradeTask(QObject* task) {
  std::lock_guard<std::mutex> lock(UpgradeTaskSlot().mutex);
  UpgradeTaskSlot().task = task;
}

CameraCorv::CameraCorv(const UVCCameraInfo& info, QObject* parent) : CameraDeviceSupporter(parent), info_(info) {
  LLOGI << "CameraCorv constructor start" << static_cast<const void*>(this);
  qRegisterMetaType<std::vector<uint8_t>>("std::vector<uint8_t>");
  qRegisterMetaType<VideoModeAuxiliaryData>("VideoModeAuxiliaryData");
  qRegisterMetaType<VideoMode>("VideoMode");
  qRegisterMetaType<QList<DetectedRect*>>("QList<DetectedRect*>");

  device_name_ = QString::fromStdString(info.unique_id);
  friendly_name_ = QString::fromStdString(info.name);
  video_device_number_ = info.capture_index;
  setProperty("friendly_name", friendly_name_);
  setProperty("display_name", device_name_);
  setProperty("video_device_number", video_device_number_);
  LLOGI << "friendly_name: " << friendly_name_.toStdString();
  LLOGI << "display_name: " << device_name_.toStdString();
  LLOGI << "video_device_number: " << video_device_number_;

  uvc_camera_ = std::make_shared<uvc::UVCCameraController>(info);
  uvc_extend_ = std::make_shared<uvc::UVCCameraExtendController>(info);
  SetTimestamp(static_cast<uint64_t>(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch()) * 1000);

  iso_list_ = {100, 125, 160, 200, 250, 320, 400, 500, 640, 800, 1000, 1250, 1600, 2000, 2500, 3200};

  QObject* upgrade_task = nullptr;
  {
    std::lock_guard<std::mutex> lock(UpgradeTaskSlot().mutex);
    upgrade_task = UpgradeTaskSlot().task.data();
  }
  if (upgrade_task) {
    const char* const kUpgradeSignals[][2] = {
        {"importantUpdateChanged()", SIGNAL(importantUpdateChanged())},
        {"downloadFinished()", SIGNAL(downloadFinished())},
        {"updateNotesChanged()", SIGNAL(updateNotesChanged())},
    };
    for (const auto& names : kUpgradeSignals) {
      if (upgrade_task->metaObject()->indexOfSignal(names[0]) < 0) {
        LLOGW << "firmware upgrade task has no signal " << names[0];
        continue;
      }
      connect(upgrade_task, names[1], this, names[1]);
    }
  }

  auto make_timer = [this](int interval, bool single) {
    auto* timer = new CameraTimer(this);
    timer->setInterval(interval);
    timer->setSingleShot(single);
    return timer;
  };
  pan_tilt_timer_ = make_timer(100, true);
  zoom_timer_ = make_timer(100, true);
  pan_tilt_stop_timer_ = make_timer(100, true);
  video_mode_change_timer_ = make_timer(700, false);
  report_data_timer_ = make_timer(10000, true);
  zoom_report_timer_ = make_timer(5000, true);
  adjust_image_report_timer_ = make_timer(3000, true);
  privacy_guard_timer_ = make_timer(1000, true);
  connect(pan_tilt_timer_, &QTimer::timeout, this, [this] {
    if (CameraMonitor* m = monitor_.load()) {
      m->MovePanTilt(pan_tilt_timer_->property("pan_speed").toDouble(),
                     pan_tilt_timer_->property("tilt_speed").toDouble());
    }
  });
  connect(zoom_timer_, &QTimer::timeout, this, [this] {
    const long zoom = zoom_timer_->property("zoom").toInt();
    if (CameraMonitor* m = monitor_.load()) m->SetZoom(zoom);
    zoom_info_.current_value = zoom;
    emit zoomChanged();
  });
  connect(pan_tilt_stop_timer_, &QTimer::timeout, this, [this] {
    nudge_unstopped_ = false;
    if (CameraMonitor* m = monitor_.load()) m->MovePanTilt(0, 0);
  });
  connect(video_mode_change_timer_, &QTimer::timeout, this, &CameraCorv::onHandleVideoModeChangeEvent);
  connect(report_data_timer_, &QTimer::timeout, this, &CameraCorv::OnReportDataTimeout);
  connect(zoom_report_timer_, &QTimer::timeout, this, [this] {
    ShellHooks::ReportEvent(QStringLiteral("ReportZoomEvent"),
                            {zoom_report_timer_->property("reason").toString(),
                             zoom_report_timer_->property("start_value").toInt(), static_cast<int>(zoom_info_.current_value)});
  });
  connect(adjust_image_report_timer_, &QTimer::timeout, this,
          [] { ShellHooks::ReportEvent(QStringLiteral("ReportAdjustImageEvent"), {false}); });

  preset_reload_clock_.start();
  preset_select_clock_.start();
  LLOGI << "CameraCorv constructor finished:" << static_cast<const void*>(this);
}

CameraCorv::~CameraCorv() {
  LLOGI << "CameraCorv destroy start:" << static_cast<const void*>(this);
  StopMonitor(false);
  LLOGI << "CameraCorv camera_monitor_thread exit begin: " << static_cast<const void*>(this);
  if (monitor_thread_) {
    monitor_thread_->quit();
    monitor_thread_->wait();
    delete monitor_thread_;
    monitor_thread_ = nullptr;
  }
  LLOGI << "CameraCorv camera_monitor_thread exit end: " << static_cast<const void*>(this);
  report_data_timer_->stop();
  LLOGI << "CameraCorv destroy end:" << static_cast<const void*>(this);
}

bool CameraCorv::OnObjectThread() const { return QThread::currentThread() == thread(); }

bool CameraCorv::SendSettingsFromWorker() const {
  const QCoreApplication* app = QCoreApplication::instance();
  return inited_ && !initialising_ && uvc_extend_ && monitor_.load() != nullptr && app != nullptr &&
         QThread::currentThread() == app->thread() && OnObjectThread();
}

UVCCameraInfo CameraCorv::GetUVCCameraInfo() const {
  UVCCameraInfo info = info_;
  info.capture_index = video_device_number_;
  return info;
}

void CameraCorv::UpdateVideoDeviceIndex(int index) {
  video_device_number_ = index;
  setProperty("video_device_number", index);
  LLOGI << "update video_device_number: " << index;
}

void CameraCorv::RefreshUI() {
  LLOGI << "start refresh UI";
  emit aiZoomCheckedChanged();
  emit compositionTypeChanged();
  emit hdrCheckedStateChanged();
  emit mirrorCheckedChanged();
  emit enableAllGesturesChanged();
  emit verticalModeChanged();
  emit verticallyMirrorCheckedChanged();
  emit ultiPrivacyModeChanged();
  emit verticalModeChanged();
  emit useGestureRockChanged();
  emit useGestureOKChanged();
  emit useGestureVChanged();
  emit useGestureLChanged();
  emit useGesturePalmChanged();
  emit manualFocusValueChanged();
  emit rollChanged();
  emit autoExposureChanged();
  emit isoChanged();
  emit shutterChanged();
  emit compensationChanged();
  emit whiteBalanceChanged();
  emit whiteBoardModeChanged();
  emit brightnessChanged();
  emit contrastChanged();
  emit saturationChanged();
  emit sharpeningLevelChanged();
  emit enableZoomChanged();
  emit zoomChanged();
  emit enableStartupParamsChanged();
  emit audioCaptureModeChanged();
}

void CameraCorv::UpdateAudioVolumeSetting() {
  if (!uvc_extend_) return;
  const bool value = AppSettings::Singleton()->enableHostAdjustMicrophoneVolume();
  OnDeviceInOrder([value](uvc::UVCCameraExtendController& ext) {
    if (!ext.EnableExtendFuncWork(kExtendAudioSystemVolume, value)) {
      LLOGE << "failed to set audio system volume: " << value;
    }
  });
}

void CameraCorv::InitPresetInfos(bool init) {
  {
    std::lock_guard<std::mutex> lock(preset_scene_mutex_);
    if (json_helper_) json_helper_->Init(preset_scenes_, this, init);
  }
  emit presetSceneInfosChanged();
}

QList<PresetSceneInfo> CameraCorv::GetPresetSceneInfos() {
  std::lock_guard<std::mutex> lock(preset_scene_mutex_);
  return preset_scenes_;
}

void CameraCorv::onUvcConnectFailed() {
  ShellHooks::ReportEvent(QStringLiteral("ReportCameraDisconnected"),
                          {serial_num_, QStringLiteral("record_disconnect"), version_, ptz_version_});
  emit uvcConnectionFailed(serial_num_);
}

void CameraCorv::OnReportDataTimeout() {
  if (!isQtr3() && !Helper::IsNewerVersion(version_, QStringLiteral("v3.0.1.8_build1"))) return;
  if (!uvc_extend_) return;
  auto report = [](const std::vector<std::string>& records) {
    for (const std::string& record : records) {
      if (!ShellHooks::ReportEvent(QStringLiteral("ReportFirmwareData"), {QString::fromStdString(record)})) {
        LLOGE << "failed to send firmware data";
      }
    }
  };
  // The timer fires on the interface thread: the read goes to the worker.
  if (SendSettingsFromWorker()) {
    RequestFromDevice<std::vector<std::string>>(
        this,
        [](uvc::UVCCameraExtendController& ext) {
          std::vector<std::string> records;
          if (!ext.GetReportData(records)) records.clear();
          return records;
        },
        report);
    return;
  }
  std::vector<std::string> records;
  if (!uvc_extend_->GetReportData(records)) return;
  report(records);
}

void CameraCorv::InitImageParamRange(bool& success, const std::function<bool(CameraControlInfo&)>& read,
                                     std::vector<int>& range, double& fraction, const char* name) {
  const char* shown = name ? name : "null";
  CameraControlInfo info;
  if (read(info)) {
    if (range.size() < 2) range.resize(2);
    range[0] = static_cast<int>(info.min_value);
    range[1] = static_cast<int>(info.max_value);
    fraction = info.max_value == info.min_value
                   ? 0.0
                   : static_cast<double>(info.current_value - info.min_value) /
                         static_cast<double>(info.max_value - info.min_value);
    LLOGI << "init " << shown << ": " << fraction << ", cur: " << info.current_value << ", max: " << info.max_value
          << ", min: " << info.min_value;
  } else {
    success = false;
    LLOGE << "failed to get " << shown << " value from uvc";
    fraction = 0;
    range.assign(2, 0);
  }
}

void CameraCorv::Init() {
  if (!uvc_camera_ || !uvc_extend_) return;
  LLOGI << "cameraInst init";
  resetting_ = false;
  if (inited_) {
    LLOGI << "camera has been inited, return";
    return;
  }
  QElapsedTimer started;
  started.start();
  initialising_ = true;
  json_helper_ = std::make_shared<JsonHelper>();
  json_helper_->SetCamera(this);

  // Device information and identity.
  DeviceInfo device_info;
  if (uvc_extend_->GetDeviceInfo(device_info)) {
    InitDeviceInfo(device_info);
  } else {
    init_success_ = false;
    LLOGE << "failed to get version from uvc_extend";
  }
  support_firmware_preset_ = false;
  support_meeting_reminder_ = false;
  if (isQtr3()) {
    support_firmware_preset_ = Helper::IsNewerVersion(version_, QStringLiteral("V0.1.6.8_build0"));
    support_meeting_reminder_ = Helper::IsNewerVersion(version_, QStringLiteral("V0.2.5.8_build1"));
  } else if (isQtr2()) {
    support_firmware_preset_ = Helper::IsNewerVersion(version_, QStringLiteral("V3.2.6.8_build0"));
    support_meeting_reminder_ = Helper::IsNewerVersion(version_, QStringLiteral("V3.2.6.8_build4"));
  }

  GetImagingProperties();
  std::vector<long> shutters;
  if (uvc_camera_->GetShutterSpeedList(shutters)) {
    shutter_list_.clear();
    for (long s : shutters) shutter_list_.append(static_cast<qreal>(s));
  } else {
    init_success_ = false;
    LLOGE << "failed to get shutter list from camera";
  }
  CameraControlInfo wb_range;
  if (uvc_camera_->GetWhitebalanceTemperatureRange(wb_range)) {
    white_balance_range_ = {static_cast<int>(wb_range.min_value), static_cast<int>(wb_range.max_value)};
    LLOGI << "get white balance range: " << wb_range.min_value << ", " << wb_range.max_value;
  } else {
    LLOGW << "failed to get white balance range from uvc, some values may be wrong!";
  }
  if (!isVeyra()) {
    uint32_t count = 0;
    if (!uvc_extend_->GetUDiskOpenCount(count)) {
      LLOGE << "GetUDiskOpenCount";
    } else if (count != 0 && !uvc_extend_->SetUDiskOpenCount(0)) {
      LLOGE << "SetUDiskOpenCount";
    }
  }
  PTZVerInfo ptz_info;
  if (uvc_extend_->GetPTZVersionInfo(ptz_info)) {
    LLOGI << "GET PTZ version: " << ptz_info.version;
    ptz_version_ = QString::number(ptz_info.version);
  } else {
    ptz_version_ = QStringLiteral("Unknown");
  }
  std::map<ExtendFuction, bool> functions;
  if (uvc_extend_->GetExtendFuncStatus(functions)) {
    InitExtendFuncStatus(functions);
  } else {
    init_success_ = false;
    LLOGE << "failed to get extend func status";
  }
  if (isQtr3()) {
    TrackAreaInfo area;
    if (uvc_extend_->GetTrackAreaInfo(area)) {
      enable_track_area_info_ = area.enable;
      LLOGI << "init enable_track_area_info_: " << enable_track_area_info_;
    } else {
      LLOGI << "failed to init enable_track_area_info_";
    }
  }
  if (uvc_camera_->GetAutoFocusStatus(auto_focus_checked_)) {
    LLOGI << "init auto_focus_checked_: " << auto_focus_checked_;
  } else {
    LLOGI << "failed to init auto_focus_checked_";
  }
  if (!isVeyra()) {
    if (uvc_extend_->GetEnableHorizontalCorrection(horizontal_correction_checked_)) {
      LLOGI << "init horizontal correction checked: " << horizontal_correction_checked_;
    } else {
      LLOGI << "failed to init horizontal correction";
    }
  }
  horizontal_correction_notice_armed_ = horizontal_correction_checked_;
  if (!auto_focus_checked_) {
    long focus = 0;
    if (uvc_camera_->GetFocusAbsolute(focus)) {
      manual_focus_value_ = focus;
      LLOGV << "init manual focus value: " << manual_focus_value_;
    } else {
      init_success_ = false;
      LLOGE << "failed to get manual focus from uvc";
    }
  }
  CameraControlInfo focus_range;
  if (uvc_camera_->GetFocusAbsoluteRange(focus_range)) {
    manual_focus_range_[0] = focus_range.min_value;
    manual_focus_range_[1] = focus_range.max_value;
    LLOGV << "init manual focus range: " << focus_range.min_value << ", " << focus_range.max_value;
  } else {
    init_success_ = false;
    LLOGE << "failed to get manual focus range from uvc";
  }
  long roll = 0;
  const int roll_rc = uvc_camera_->GetRollAbsoluteReturn(roll);
  if (roll_rc == kUVCReturnSuccess) {
    roll_ = roll / 10.0;
    LLOGV << "init manual roll value: " << roll_;
  } else if (roll_rc == kUVCReturnUnsupported) {
    // The video driver gives no way to the roll control here: the camera has
    // no roll adjustment on this system, which is no failure of the camera.
    roll_available_ = false;
    enableSupportRollAdjustment(false);
    LLOGI << "roll control is not available on this system, roll adjustment is off";
  } else {
    init_success_ = false;
    LLOGE << "failed to get roll value from uvc";
  }
  if (ai_zoom_checked_) {
    CompositionStyle style{};
    if (uvc_extend_->GetCompositionStyle(style)) {
      composition_type_ = (isHostCamera() && style == 3) ? 1 : static_cast<int>(style);
      LLOGV << "get composition style from uvc_extend: " << composition_type_;
    } else {
      composition_type_ = 1;
    }
  }
  if (!isVeyra()) {
    VideoMode mode = kVideoModeNormal;
    VideoModeAuxiliaryData aux;
    if (!uvc_extend_->GetVideoMode(mode, aux)) LLOGE << "failed to get view mode";
    video_mode_ = mode;
    default_track_mode_ = isHostCamera() ? 1 : aux.host_flag;
    emit defaultTrackModeChanged();
  }
  zoom_info_ = CameraControlInfo();
  zoom_info_.min_value = 100;
  zoom_info_.max_value = 400;
  zoom_info_.current_value = 100;
  if (uvc_camera_->GetZoomAbsoluteRange(zoom_info_)) {
    LLOGI << "Init zoom_cur: " << zoom_info_.current_value
          << ", zoom_range: " << (zoom_info_.max_value - zoom_info_.min_value);
    emit zoomChanged();
  } else {
    init_success_ = false;
    LLOGE << "Init zoom info failed";
  }
  bool auto_exposure = false;
  if (uvc_extend_->GetAutoExposureStatus(auto_exposure)) {
    auto_exposure_ = !auto_exposure;
    setAutoExposure(auto_exposure, false, true);
  } else {
    init_success_ = false;
    LLOGE << "failed to get auto exposure status";
  }
  bool auto_focus = false;
  if (uvc_camera_->GetAutoFocusStatus(auto_focus)) {
    auto_focus_checked_ = !auto_focus;
    setAutoFocusCheckedImp(auto_focus, true);
  } else {
    init_success_ = false;
    LLOGE << "failed to get auto  focus status";
  }
  if (!auto_focus) {
    long focus = 0;
    if (uvc_camera_->GetFocusAbsolute(focus)) {
      manual_focus_value_ = -1;
      setManualFocusValue(focus);
    } else {
      init_success_ = false;
      LLOGE << "failed to get Manu  focus value";
    }
  }
  unsigned char wb_mode = 1;
  if (uvc_camera_->GetWhitebalanceTemperatureMode(wb_mode)) {
    auto_white_balance_ = wb_mode == 1;
  } else {
    // The camera's own default is automatic white balance; keep it.
    init_success_ = false;
    LLOGE << "failed to get white balance mode from uvc";
  }
  unsigned short wb_value = 0;
  if (uvc_camera_->GetWhitebalanceTemperatureValue(wb_value)) {
    white_balance_ = wb_value / 50 * 50;
    LLOGI << "init white balance temperature: " << white_balance_;
  } else {
    init_success_ = false;
    LLOGE << "failed to get white balance value from uvc";
  }
  auto* standard = uvc_camera_.get();
  InitImageParamRange(init_success_, [standard](CameraControlInfo& i) { return standard->GetBrightnessRange(i); },
                      brightness_range_, brightness_, "brightness");
  InitImageParamRange(init_success_, [standard](CameraControlInfo& i) { return standard->GetContrastRange(i); },
                      contrast_range_, contrast_, "contrast");
  InitImageParamRange(init_success_, [standard](CameraControlInfo& i) { return standard->GetSaturationRange(i); },
                      saturation_range_, saturation_, "saturation");
  InitImageParamRange(init_success_, [standard](CameraControlInfo& i) { return standard->GetSharpnessRange(i); },
                      sharpening_level_range_, sharpening_level_, "sharpening_level");

  std::map<::Gesture, bool> gestures;
  if (!uvc_extend_->GetGestureStatus(gestures)) {
    init_success_ = false;
    LLOGE << "failed to get gesture status";
  }
  auto gesture_on = [&gestures](::Gesture g) {
    auto it = gestures.find(g);
    return it != gestures.end() && it->second;
  };
  use_gesture_palm_ = gesture_on(kGesturePalm);
  use_gesture_l_ = gesture_on(kGestureL);
  use_gesture_v_ = gesture_on(kGestureV);
  use_gesture_ok_ = gesture_on(kGestureOk);
  use_gesture_rock_ = gesture_on(kGestureRock);

  // Failed reads keep the construction values: denoise off, anti-flicker 0,
  // tracking speed 1.
  uvc_extend_->GetAudioNoiseStatus(audio_denoise_);
  PowerLineFrequency frequency = kPowerLineFrequencyDisabled;
  if (uvc_camera_->GetPowerLineFrequency(frequency)) {
    anti_flash_ = (frequency == kPowerLineFrequencyDisabled || frequency == kPowerLineFrequencyAuto)
                      ? 0
                      : static_cast<int>(frequency);
  }
  TrackSpeed speed{};
  if (uvc_extend_->GetTrackSpeed(speed)) tracking_speed_ = static_cast<int>(speed);
  // A mode that could not be read stays at its default.
  if (supportAudioCaptureMode()) ReadAudioCaptureMode(*uvc_extend_, audio_capture_mode_);
  if (supportSoundWall() && ReadAudioDirectionMode(*uvc_extend_, audio_direction_mode_)) {
    LLOGI << "QTR3 audio direction mode initialized: " << audio_direction_mode_;
  }
  UpdateAudioVolumeSetting();
  InitPresetInfos(true);
  if (!isVeyra()) {
    InitTemplate();
    FilterMode filter{};
    if (uvc_extend_->GetFilter(filter)) {
      filter_mode_ = static_cast<int>(filter);
    } else {
      LLOGE << "get Filter info error!";
    }
  }
  StartMonitor();
  inited_ = true;
  LLOGV << "Init camera used time " << started.elapsed() << " ms";
  if (!enable_all_gestures_) {
    LLOGI << "disable all gestures";
    setUseGestureL(false);
    setUseGestureV(false);
    setUseGesturePalm(false);
  }
  initialising_ = false;
}

// --- monitor ----------------------------------------------------------------

void CameraCorv::StartMonitor() {
  LLOGI << "start camera monitor";
  monitor_thread_ = new QThread();
  monitor_thread_->setObjectName(QStringLiteral("camera_monitor"));
  auto* monitor = new CameraMonitor(uvc_camera_, uvc_extend_, nullptr);
  monitor->moveToThread(monitor_thread_);
  monitor_ = monitor;
  monitor_released_ = false;
  connect(monitor, &CameraMonitor::gotRect, this, &CameraCorv::onGotRect, Qt::QueuedConnection);
  connect(monitor, &CameraMonitor::gotDrawRects, this, &CameraCorv::onGotDrawRects, Qt::QueuedConnection);
  connect(monitor, &CameraMonitor::gotVideoMode, this, &CameraCorv::onGotVideoMode);
  connect(monitor, &CameraMonitor::zoomChangedFromCamera, this, &CameraCorv::onZoomChangedFromCamera);
  connect(monitor, &CameraMonitor::hostLocationChangedFromCamera, this, &CameraCorv::onHostLocationChangedFromCamera);
  connect(monitor, &CameraMonitor::uvcConnectFailed, this, &CameraCorv::onUvcConnectFailed);
  connect(monitor, &CameraMonitor::rescanDevice, this, &CameraCorv::rescanDevice);
  connect(monitor, &CameraMonitor::detectWhiteBoard, this, &CameraCorv::detectWhiteBoard);
  connect(monitor, &CameraMonitor::enterWhiteBoardSuccess, this, &CameraCorv::enterWhiteBoardSuccess);
  connect(monitor, &CameraMonitor::enterWhiteboardMode, this, &CameraCorv::OnEnterWhiteboardMode);
  connect(monitor, &CameraMonitor::enterWhiteBoardFailed, this, &CameraCorv::OnEnterWhiteBoardFailed);
  connect(monitor, &CameraMonitor::enterDeskViewFailed, this, &CameraCorv::OnEnterDeskViewFailed);
  connect(monitor, &CameraMonitor::horizontalCorrectExceed, this, &CameraCorv::OnHorizontalCorrectExceed);
  connect(monitor_thread_, &QThread::started, monitor, &CameraMonitor::Init);
  connect(monitor, &CameraMonitor::checkTrackObjTimerStopped, this, &CameraCorv::OnCheckTrackObjTimerStopped,
          Qt::QueuedConnection);
  connect(this, &CameraCorv::stopAllTimers, monitor, &CameraMonitor::stopAllTimers);
  connect(monitor_thread_, &QThread::finished, monitor, [this, monitor] { 
    LLOGI << "ready to delete camera monitor";
    monitor->deleteLater();
    monitor_ = nullptr;
    monitor_released_ = true;
    LLOGI << "delete camera monitor finished! " << 1 << ", " << monitor_released_.load();
  }, Qt::DirectConnection);
  monitor_thread_->start(QThread::InheritPriority);
}

namespace {

// One job for the device worker. Its function is called exactly once: with
// the controller when the worker runs it, or with null when the job is
// destroyed unrun (the camera, and with it the worker, went first).
class CameraDeviceJob {
 public:
  CameraDeviceJob(std::shared_ptr<uvc::UVCCameraExtendController> ext,
                  std::function<void(uvc::UVCCameraExtendController*)> job,
                  std::shared_ptr<std::atomic<int>> pending)
      : ext_(std::move(ext)), job_(std::move(job)), pending_(std::move(pending)) {
    ++*pending_;
  }
  ~CameraDeviceJob() {
    if (job_) job_(nullptr);
    --*pending_;
  }
  CameraDeviceJob(const CameraDeviceJob&) = delete;
  CameraDeviceJob& operator=(const CameraDeviceJob&) = delete;

  void Run() {
    auto job = std::move(job_);
    job_ = nullptr;
    job(ext_.get());
  }

 private:
  std::shared_ptr<uvc::UVCCameraExtendController> ext_;
  std::function<void(uvc::UVCCameraExtendController*)> job_;
  std::shared_ptr<std::atomic<int>> pending_;
};

}  // namespace

void CameraCorv::RunOnDeviceWorker(std::function<void(uvc::UVCCameraExtendController*)> job) {
  auto task = std::make_shared<CameraDeviceJob>(uvc_extend_, std::move(job), device_requests_pending_);
  CameraMonitor* monitor = monitor_.load();
  if (!uvc_extend_ || monitor == nullptr) {
    // Only an opened camera has its worker; the job is dropped with `task`.
    LLOGE << "camera not opened, request dropped";
    return;
  }
  // Posted events of one receiver run in the order they were posted, among
  // the monitor's own commands to the camera.
  QMetaObject::invokeMethod(monitor, [task] { task->Run(); }, Qt::QueuedConnection);
}

void CameraCorv::DeliverToMainThread(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void CameraCorv::PostToDevice(std::function<void(uvc::UVCCameraExtendController&)> request) {
  RunOnDeviceWorker([request = std::move(request)](uvc::UVCCameraExtendController* ext) {
    if (ext != nullptr) request(*ext);
  });
}

void CameraCorv::StopMonitor(bool from_user) {
  monitor_released_ = false;
  emit stopAllTimers();
  LLOGI << "monitor_released_: " << 1 << ", " << monitor_released_.load() << ", " << from_user;
}

void CameraCorv::OnEnterWhiteboardMode(std::vector<uint8_t> bytes) { whiteboard_extend_data_ = std::move(bytes); }

void CameraCorv::OnEnterWhiteBoardFailed() {
  const bool ignore = AppSettings::Singleton()->enableWhiteboardErrorNotification();
  LLOGI << "enterwhiteboardFaild enableWhiteboardErrorNotification: " << ignore
        << ";changing_to_whiteboard_:" << changing_to_whiteboard_;
  if (!ignore && changing_to_whiteboard_) {
    changing_to_whiteboard_ = false;
    emit enterVideoModeFailed(1);
  }
  emit enterWhiteBoardFailedToast();
}

void CameraCorv::OnEnterDeskViewFailed() {
  if (!AppSettings::Singleton()->enableDeskViewErrorNotification() && changing_to_desk_view_) {
    changing_to_desk_view_ = false;
    emit enterVideoModeFailed(2);
  }
}

void CameraCorv::OnHorizontalCorrectExceed() {
  if (horizontal_correction_notice_armed_ && horizontal_correction_checked_) {
    emit showHorizontalCorrectionErrorToast();
    horizontal_correction_notice_armed_ = false;
  }
}

void CameraCorv::OnCheckTrackObjTimerStopped() {
  LLOGI << "clear rects changed";
  rects_.clear();
  emit rectsChanged();
  SetTrackNoFaceHint(false);
}

void CameraCorv::SetSelectingPerson(bool value) {
  if (selecting_person_ == value) return;
  selecting_person_ = value;
  emit selectingPersonChanged();
}

void CameraCorv::SetTrackNoFaceHint(bool value) {
  if (track_no_face_hint_ == value) return;
  track_no_face_hint_ = value;
  emit trackNoFaceHintChanged();
}

// --- identity ---------------------------------------------------------------

bool CameraCorv::isVeyra() const { return pid_ == 0x4C01; }
bool CameraCorv::isQtr2() const { return pid_ == 0x4C03 || pid_ == 0x4C04; }
bool CameraCorv::isQtr3() const { return pid_ == 0x4C05 || pid_ == 0x4C06; }
bool CameraCorv::isHostCamera() const { return pid_ == 0x4C03 || pid_ == 0x4C05; }

std::string CameraCorv::GetCameraModel() const {
  switch (pid_) {
    case 0x4C01: return "veyra1";
    case 0x4C03: return "veyra2_main";
    case 0x4C04: return "veyra2_gimbal";
    case 0x4C05: return "veyra2C_pro";
    case 0x4C06: return "veyra2_pro";
    default: return std::string();
  }
}

QString CameraCorv::buildDefaultDisplayName() const {
  if (serial_num_ == QLatin1String("Unknown")) return QStringLiteral("Veyra-Unknown");
  QString prefix;
  switch (camera_type_) {
    case QTR2PTZB: case QTR2PTZW: prefix = QStringLiteral("Veyra 2-"); break;
    case QTR2HOSTB: case QTR2HOSTW: prefix = QStringLiteral("Veyra 2C-"); break;
    case QTR3PTZB: case QTR3PTZW: prefix = QStringLiteral("Veyra 2 Pro-"); break;
    case QTR3HOSTB: case QTR3HOSTW: prefix = QStringLiteral("Veyra 2C Pro-"); break;
    default: prefix = QStringLiteral("Veyra-"); break;
  }
  return prefix + serial_num_simple_;
}

void CameraCorv::InitDeviceInfo(const DeviceInfo& info) {
  version_ = QString::fromStdString(info.firmware_version);
  uuid_ = QString::fromStdString(info.uuid);
  LLOGI << "GET uuid: " << uuid_.toStdString();
  LLOGI << "GET firmware version: " << version_.toStdString();
  pid_ = uvc_extend_->GetPID();
  QString serial = QStringLiteral("Unknown");
  std::string read;
  if (uvc_extend_->GetSerialNumber(read)) {
    serial = QString::fromStdString(read);
    LLOGI << "GET serial num: " << read;
  } else {
    init_success_ = false;
    LLOGE << "failed to get serial number";
  }
  serial_num_ = serial;
  serial_num_simple_ = serial.right(6);
  if (serial_num_.size() >= 5) {
    white_ver_ = serial_num_.at(4) == QLatin1Char('C') || serial_num_.at(4) == QLatin1Char('E');
  }
  UpdateUIStatus(pid_, version_, serial_num_);
  display_name_ = buildDefaultDisplayName();
}

void CameraCorv::InitExtendFuncStatus(const std::map<ExtendFuction, bool>& status) {
  for (const auto& entry : status) {
    bool* field = nullptr;
    switch (entry.first) {
      case kExtendAIZoom: field = &ai_zoom_checked_; break;
      case kExtendHDR: field = &enable_hdr_; break;
      case kExtendMirror: field = &mirror_checked_; break;
      case kExtendAllGesture: field = &enable_all_gestures_; break;
      case kExtendVerticalScreen: field = &enable_vertical_mode_; break;
      case kExtendStartupParams: field = &enable_startup_params_; break;
      case kExtendSingleTapTracking: field = &enable_single_tap_tracking_; break;
      case kExtendAutoTracking: field = &enable_auto_tracking_; break;
      case kExtendSmartAdjust: field = &smart_adjustment_checked_; break;
      case kExtendForcedVertical: field = &forced_vertical_; break;
      case kExtendPrivacy: field = &enable_privacy_mode_; break;
      case kExtendVerticalMirror: field = &enable_vertically_mirror_; break;
      case kExtendLowResolution: field = &enable_low_resolution_; break;
      case kExtendTrackForbiddenArea: field = &enable_track_forbidden_area_; break;
      default: break;
    }
    if (!field) continue;
    *field = entry.second;
    LLOGI << "init " << FunctionLogName(entry.first).toStdString() << ": " << entry.second;
  }
}

bool CameraCorv::usePortraitResolutionText() const {
  if (isQtr3()) return true;
  if (isQtr2()) {
    static const QString kThreshold = QStringLiteral("V3.2.7.8_build1");
    return Helper::IsNewerVersion(version_, kThreshold) || version_.compare(kThreshold, Qt::CaseInsensitive) == 0;
  }
  return false;
}

bool CameraCorv::supportResolutionChangedNotify() const {
  if (isQtr3()) return true;
  return Helper::IsNewerVersion(version_, QStringLiteral("v3.0.9.8_build1")) ||
         version_ == QLatin1String("v3.0.8.8_build1");
}

bool CameraCorv::supportAutoTrackingTriggeredByCamera() {
  if (uvc_extend_ && uvc_extend_->GetPID() != 0x4C01) return true;
  return Helper::IsNewerVersion(version_, QStringLiteral("v1.1.4.0_build0"));
}

bool CameraCorv::supportForcedVerticalAndRollAdjustment() {
  return Helper::IsNewerVersion(version_, QStringLiteral("v1.3.1.8_build7"));
}

bool CameraCorv::supportSetStartupParamsToCamera() {
  return Helper::IsNewerVersion(version_, QStringLiteral("v1.1.2.0_build0"));
}

bool CameraCorv::SetTimestamp(uint64_t microseconds) {
  if (!uvc_extend_) {
    LLOGW << "assert failed!";
    return false;
  }
  return uvc_extend_->SetTimestamp(microseconds);
}

void CameraCorv::setStartupParamsEnabled(bool enabled) {
  if (!uvc_extend_ || enabled == enable_startup_params_) return;
  if (SendSettingsFromWorker()) {
    SendSetting<bool>(
        "startup params", enable_startup_params_, enabled,
        [enabled](uvc::UVCCameraExtendController& ext) {
          if (ext.EnableExtendFuncWork(kExtendStartupParams, enabled)) return true;
          LLOGE << "failed to set startup params: " << (enabled ? "1" : "0");
          return false;
        },
        [this] { emit enableStartupParamsChanged(); },
        [enabled] { LLOGI << "set startup params enabled: " << enabled; });
    return;
  }
  if (uvc_extend_->EnableExtendFuncWork(kExtendStartupParams, enabled)) {
    enable_startup_params_ = enabled;
    LLOGI << "set startup params enabled: " << enabled;
    emit enableStartupParamsChanged();
  } else {
    LLOGE << "failed to set startup params: " << (enabled ? "1" : "0");
  }
}

void CameraCorv::enterReadOnlyStorageMode() {
  OnDeviceInOrder([](uvc::UVCCameraExtendController& ext) {
    if (ext.SwitchMscReadOnlyClass()) {
      LLOGI << "switch msc read only class successfully!";
    } else {
      LLOGI << "failed to switch msc read only class";
    }
  });
}

void CameraCorv::setHostPTZ() {
  auto ratio = [](double fraction) {
    double r = std::trunc(fraction * 65535);
    if (r < 0) r = 0;
    if (r > 65535) r = 65535;
    return static_cast<uint16_t>(r);
  };
  const uint16_t rx = ratio(host_ptz_x_);
  const uint16_t ry = ratio(host_ptz_y_);
  if (rx == last_ratio_x_ && ry == last_ratio_y_) return;
  LLOGI << "Enter setHostPTZ";
  last_ratio_x_ = rx;
  last_ratio_y_ = ry;
  LLOGI << "host_x: " << host_ptz_x_;
  LLOGI << "host_y: " << host_ptz_y_;
  LLOGI << "ratio_x" << rx;
  LLOGI << "ratio_y" << ry;
  host_ptz_info_.host_value = static_cast<uint16_t>(zoom_info_.current_value);
  host_ptz_info_.ratio_x = rx;
  host_ptz_info_.ratio_y = ry;
  host_ptz_info_.param_a = 20;
  host_ptz_info_.param_b = 20;
  if (!uvc_extend_) {
    LLOGI << "Get Camera type error!";
  } else {
    HostPTZInfo info = host_ptz_info_;
    OnDeviceInOrder([info](uvc::UVCCameraExtendController& ext) mutable {
      if (!ext.SetHostPTZ(info)) LLOGI << "Get Camera type error!";
    });
  }
  emit hostPTZChanged();
  ShellHooks::ReportEvent(QStringLiteral("ReportMoveWindowEvent"), {});
}

bool CameraCorv::ReadUpgradeStatus(uvc::UVCCameraExtendController& ext) {
  DeviceStatus status;
  if (!ext.GetDeviceStatus(status)) {
    LLOGE << "failed to get device status";
    return false;
  }
  if (status.upgrading) LLOGV << "firmware is upgrading";
  return status.upgrading;
}

bool CameraCorv::IsUpgrading() {
  if (!uvc_extend_) return false;
  if (ReadUpgradeStatus(*uvc_extend_)) return true;
  if (!uuid_.isEmpty()) return false;
  DeviceInfo info;
  if (uvc_extend_->GetDeviceInfo(info)) {
    version_ = QString::fromStdString(info.firmware_version);
    uuid_ = QString::fromStdString(info.uuid);
  } else {
    LLOGE << "failed to get device info";
  }
  return false;
}

void CameraCorv::reportToolbarAdjustCameraEvent() {
  ShellHooks::ReportEvent(QStringLiteral("ReportToolbarAdjustCameraEvent"), {});
}

void CameraCorv::UpdateDisplayName(int index) {
  const QString stored = AppSettings::Singleton()->GetDeviceName(index);
  display_name_ = stored.isEmpty() ? buildDefaultDisplayName() : stored;
}

void CameraCorv::onZoomChangedFromCamera(long zoom) {
  if (zoom != zoom_info_.current_value) {
    zoom_info_.current_value = zoom;
    emit cameraZoomChanged(zoom, static_cast<VideoMode>(video_mode_), ai_zoom_checked_,
                           video_mode_ == kVideoModeAutoFraming, last_aux_data_);
    if (!zoom_report_timer_->isActive()) {
      zoom_report_timer_->setProperty("reason", QStringLiteral("gesture"));
      zoom_report_timer_->setProperty("start_value", static_cast<int>(zoom));
      zoom_report_timer_->start();
    }
  }
  emit zoomChanged();
}

void CameraCorv::onHostLocationChangedFromCamera(double host_x, double host_y) {
  const double x = host_x / 65535.0;
  const double y = host_y / 65535.0;
  if (std::fabs(x - host_ptz_x_) > 1e-6 || std::fabs(y - host_ptz_y_) > 1e-6) {
    host_ptz_x_ = x;
    host_ptz_y_ = y;
  }
  emit hostPTZXChanged();
  emit hostPTZYChanged();
  emit hostPTZChanged();
  emit useHostPresetChanged();
}

}  // namespace Rureva
