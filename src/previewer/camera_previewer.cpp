/*
 * Runs the application's camera preview: it chooses the format, starts and stops the session,
 * follows camera changes and controls recordings and photos. User actions and camera reports end
 * in StartRender, which turns the current format into session parameters; the session answers
 * through signals that lead to setState, and its frames go to the sinks. Questions to the camera
 * run on a worker queue and their answers return to this object's thread, where generation
 * counters drop those that no longer apply. StartRender is called with render_mutex_ held, and
 * recording starts and stops under record_mutex_.
 */
#include "previewer/camera_previewer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QMutexLocker>
#include <QPoint>
#include <QtQml/qqml.h>
#include <mutex>
#include <opencv2/core.hpp>
#include <vector>

#include "llog/llog.h"
#include "preview_record_session/mac/serial_queue.h"
#include "preview_record_session/preview_record_session.h"
#include "previewer/ai_record_surface.h"
#include "previewer/alg_fps_monitor.h"
#include "previewer/capture_files.h"
#include "previewer/preview_services.h"
#include "utilities/helper/helper.h"

namespace Rureva {
namespace {

using PState = PreviewRecordEnums::PreviewState;
using RState = PreviewRecordEnums::RecorderState;
using RError = PreviewRecordEnums::RecorderError;
using Reason = PreviewRecordEnums::FinishRecordReason;

// Returns a reference to the holder itself, so that SetDefaultServices can replace the pointer in
// place.
std::shared_ptr<PreviewServices>& PreviewerDefaultServices() {
  static std::shared_ptr<PreviewServices> services = std::make_shared<PreviewServices>();
  return services;
}

const char* PreviewStateName(PState s) {
  return QMetaEnum::fromType<PState>().valueToKey(int(s));
}

}  // namespace

CameraPreviewer* CameraPreviewer::Singleton() {
  static CameraPreviewer* previewer = new CameraPreviewer(PreviewerDefaultServices());
  return previewer;
}

// Has an effect on the singleton only before the first Singleton() call, because the previewer
// keeps the pointer it was constructed with.
void CameraPreviewer::SetDefaultServices(std::shared_ptr<PreviewServices> services) {
  PreviewerDefaultServices() = std::move(services);
}

CameraPreviewer::CameraPreviewer(std::shared_ptr<PreviewServices> services, QObject* parent,
                                 std::shared_ptr<avf::V4l2Io> io)
    : QObject(parent),
      services_(std::move(services)),
      session_(nullptr),
      format_manager_(nullptr),
      camera_status_timer_(new QTimer(this)),
      alg_fps_monitor_(nullptr),
      ai_record_surface_(new AiRecordSurface(this)),
      device_queue_(std::make_unique<SerialQueue>("preview-device")) {
  // The format manager comes first: its models are registered with QML below, and the session's
  // signals lead to slots that use it.
  format_manager_ = new PreviewFormatManager(this);
  session_ = new PreviewRecordSession(this, std::move(io));
  session_->SetDebugMode(services_->EnableDevelop());
  record_formats_ = {"mov", "mp4"};
  camera_status_timer_->setInterval(2000);

  // Registered before the connections, so that these types can be carried by queued signals and
  // variants.
  PreviewRecordEnums::RegisterMetaTypes();
  qRegisterMetaType<std::shared_ptr<PreviewFormat>>("std::shared_ptr<Rureva::PreviewFormat>");
  qRegisterMetaType<std::vector<PreviewFormat*>>("std::vector<Rureva::PreviewFormat*>");
  qRegisterMetaType<QList<QPoint>>("QList<QPoint>");
  qRegisterMetaType<ViewData>();
  qRegisterMetaType<FormatType>();
  qRegisterMetaType<PreviewVideoModeAux>();

  qmlRegisterSingletonInstance("Rureva", 1, 0, "PreviewFormat", format_manager_->format_model_);
  qmlRegisterSingletonInstance("Rureva", 1, 0, "LandscapeScreenProxyModel", format_manager_->landscape_proxy_);
  qmlRegisterSingletonInstance("Rureva", 1, 0, "VerticalScreenProxyModel", format_manager_->vertical_proxy_);
  qmlRegisterSingletonInstance("Rureva", 1, 0, "AiRecordSurface", ai_record_surface_);

  // The previewer listens to its own signals. Emitted on its own thread they run the slot at once,
  // so an emit below can change formats or state before the next line is reached.
  connect(this, &CameraPreviewer::cameraChanged, this, [this] { services_->SurfacesCameraChanged(); });
  connect(this, &CameraPreviewer::previewStartedResync, this, &CameraPreviewer::onPreviewStartedResync);
  connect(this, &CameraPreviewer::curFormatChanged, this, &CameraPreviewer::onCurformatChanged);
  connect(this, &CameraPreviewer::isVirtualChanged, this, &CameraPreviewer::onIsVirtualChanged);
  connect(this, &CameraPreviewer::stateChanged, this, &CameraPreviewer::onPreviewerStateChanged);
  connect(this, &CameraPreviewer::enableVirtualCameraWithH5, this, &CameraPreviewer::onEnableVirtualCameraWithH5);
  connect(camera_status_timer_, &QTimer::timeout, this, &CameraPreviewer::onCheckCameraStatusTimeout);

  alg_fps_monitor_ = new AlgFpsMonitor(this);
  // Low rates count only while the virtual camera is previewing steadily; a switch or a closed
  // preview sets the monitor's count back to zero.
  alg_fps_monitor_->SetCanDetectPredicate(
      [this] { return is_virtual_ && !resolution_switching_ && state_ == PState::Previewing; });
  connect(alg_fps_monitor_, &AlgFpsMonitor::lowFpsDetected, this, &CameraPreviewer::promptFPSToLow);

  // Receivers run in the order they are connected: the services, the AI recording surface, then
  // this object. The first two get every frame, while onUpdateVideoData drops frames outside the
  // Previewing state.
  connect(session_, &PreviewRecordSession::updateVideoFrame, this,
          [this](const QVideoFrame& frame) { services_->ProcessVideoFrame(frame); });
  connect(session_, &PreviewRecordSession::updateVideoFrame, ai_record_surface_, &AiRecordSurface::onProcessVideoFrame);
  connect(session_, &PreviewRecordSession::updateVideoFrame, this, &CameraPreviewer::onUpdateVideoData);
  // The session's reports and the direct calls in closePreview share setState, which ignores a
  // state it already has.
  connect(session_, &PreviewRecordSession::previewerStateChanged, this, &CameraPreviewer::setState);
  connect(session_, &PreviewRecordSession::previewerError, this, &CameraPreviewer::onPreviewerError);
  connect(session_, &PreviewRecordSession::previewRestartFinished, this, [this](bool started) {
    // A device that vanished during the restart never reports a state: do
    // not stay switching, or every later format request would be ignored.
    if (!started && resolution_switching_) {
      LLOGW << "the capture did not restart; leaving the resolution switch";
      setResolutionSwitching(false);
    }
  });
  connect(session_, &PreviewRecordSession::recordingStateChanged, this, &CameraPreviewer::onRecorderStateChanged);
  connect(session_, &PreviewRecordSession::durationChanged, this, &CameraPreviewer::onRecordingTimeChanged);
}

CameraPreviewer::~CameraPreviewer() {
  // Join the worker first: its requests post their answers to this object.
  device_queue_.reset();
}

// Runs the request on the worker queue and its answer on this object's thread. The answer runs
// even when it is out of date, with false as its second argument, so that callers can clear their
// "running" flags in every case.
template <typename Result>
void CameraPreviewer::RequestFromDevice(std::function<Result()> request, std::function<void(Result, bool)> answer) {
  // Taken when the question is asked: if it is 4 here and a camera change makes it 5, the answer
  // is told that it is no longer current.
  const uint64_t generation = device_generation_;
  ++device_requests_pending_;
  device_queue_->Post([this, generation, request = std::move(request), answer = std::move(answer)]() mutable {
    Result result = request();
    // Queued, so the answer waits for the event loop and does not touch this object from the
    // worker thread.
    QMetaObject::invokeMethod(
        this,
        [this, generation, answer = std::move(answer), result = std::move(result)]() mutable {
          --device_requests_pending_;
          answer(std::move(result), generation == device_generation_);
        },
        Qt::QueuedConnection);
  });
}

// Like RequestFromDevice, but drops the answer if the camera changed. A change to PreviewNull
// raises only device_generation_, so answers about the camera itself survive it.
template <typename Result>
void CameraPreviewer::RequestForCamera(std::function<Result()> request, std::function<void(Result)> answer) {
  const uint64_t camera = camera_generation_;
  RequestFromDevice<Result>(std::move(request), [this, camera, answer = std::move(answer)](Result result, bool) {
    if (camera == camera_generation_) answer(std::move(result));
  });
}

void CameraPreviewer::ReportPreviewClosed(const std::string& reason) {
  services_->ReportPreviewChangeEvent(reason, false);
}

// --- properties --------------------------------------------------------------

QString CameraPreviewer::selectShowName() const { return format_manager_->format_model_->GetSelectShowName(); }
QString CameraPreviewer::curFormat() const { return format_manager_->current_format_name_; }
QString CameraPreviewer::recordingTime() const { return RecordingTimeText(recording_seconds_); }

// This setter and those below return on an unchanged value, so a listener that writes the same
// value back causes no further signal.
void CameraPreviewer::setPreviewStreamUseDesc(const QString& v) {
  if (preview_stream_use_desc_ == v) return;
  preview_stream_use_desc_ = v;
  emit previewStreamUseDescChanged();
}
void CameraPreviewer::setPreviewStreamUseDescArg(const QString& v) {
  if (preview_stream_use_desc_arg_ == v) return;
  preview_stream_use_desc_arg_ = v;
  emit previewStreamUseDescArgChanged();
}
void CameraPreviewer::setPreviewStreamMainDesc(const QString& v) {
  if (preview_stream_main_desc_ == v) return;
  preview_stream_main_desc_ = v;
  emit previewStreamMainDescChanged();
}
void CameraPreviewer::setToastDesc(const QString& v) {
  if (toast_desc_ == v) return;
  toast_desc_ = v;
  emit toastDescChanged();
}
PreviewRecordEnums::RecorderState CameraPreviewer::recorderState() const { return session_->GetRecorderState(); }
bool CameraPreviewer::muteRecording() const { return session_->IsMuteRecording(); }
bool CameraPreviewer::isVerticalResolution() const { return format_manager_->is_vertical_resolution_; }
// The value lives in the format manager, which shares it; this object only adds the signal.
void CameraPreviewer::setIsVerticalResolution(bool v) {
  if (format_manager_->is_vertical_resolution_ == v) return;
  format_manager_->is_vertical_resolution_ = v;
  emit isVerticalResolutionChanged();
}
void CameraPreviewer::setHDREnabled(bool v) {
  if (enable_hdr_ == v) return;
  enable_hdr_ = v;
  emit enableHDRChanged();
}
void CameraPreviewer::setVirtualStatus(bool v) {
  if (virtual_status_ == v) return;
  virtual_status_ = v;
  emit virtualStatusChanged();
}
bool CameraPreviewer::is4k() const { return format_manager_->format_model_->Is4k(format_manager_->current_format_name_); }
bool CameraPreviewer::is4kVertical() const { return format_manager_->is_4k_vertical_; }
void CameraPreviewer::SetIs4kVertical(bool v) {
  if (format_manager_->is_4k_vertical_ == v) return;
  format_manager_->is_4k_vertical_ = v;
  emit is4kVerticalChanged();
}
void CameraPreviewer::setResolutionSwitching(bool v) {
  LLOGI << "set setResolutionSwitching:" << (v ? 1 : 0);
  if (resolution_switching_ == v) return;
  resolution_switching_ = v;
  // Counts the switches begun, not those ended. A status check asked at count 3 can thus tell that
  // a switch came and went, although the flag is false again.
  if (v) ++switch_count_;
  emit resolutionSwitchingChanged();
}
void CameraPreviewer::setAlgFps(int fps) {
  // The monitor is told before the comparison, because it needs fresh readings: eight equal
  // reports of 10 are eight low readings, not one.
  alg_fps_monitor_->UpdateFps(fps);
  if (alg_fps_ == fps) return;
  alg_fps_ = fps;
  emit algFpsChanged();
}
ViewData CameraPreviewer::GetCurrentFormat() const { return format_manager_->currentFormat(); }

// --- state -------------------------------------------------------------------

void CameraPreviewer::setState(PreviewRecordEnums::PreviewState state) {
  if (state == state_) return;
  // Any state but PreviewNull ends a resolution switch. PreviewNull is a step on the way to
  // another state and leaves the flag as it is.
  if (state != PState::PreviewNull) setResolutionSwitching(false);
  services_->SetEnableManualColorPicking(false);
  // Worked out before state_ is overwritten, and true only for a direct step from Previewing to
  // PreviewClosed.
  const bool previewing_to_closed = state_ == PState::Previewing && state == PState::PreviewClosed;
  state_ = state;
  // Makes device answers still on their way out of date, since they were asked about the stream
  // that is being left.
  if (state == PState::PreviewNull) ++device_generation_;
  // Cleared for every new state and filled again for the states that have a text, so no
  // description outlives the state it belongs to.
  setPreviewStreamMainDesc(QString());
  setPreviewStreamUseDesc(QString());
  setPreviewStreamUseDescArg(QString());
  PreviewCamera* camera = services_->ActiveCamera();
  if (state == PState::PreviewClosed) {
    setPreviewStreamMainDesc("camera_colose_preview");
    if (camera) {
      setPreviewStreamUseDesc(camera->isVeyra() ? "veyra1_select_third_app_stream_video"
                                                : "select_third_app_stream_video");
    }
  } else if (state == PState::PreviewVirtualStreamNotSupport) {
    setPreviewStreamMainDesc("camera_not_open_vectical_setting");
    setPreviewStreamUseDesc(camera && camera->isQtr3() ? "open_vectical_setting_guidelines_1"
                                                       : "open_vectical_setting_guidelines");
  }
  if (state == PState::Previewing) {
    // Asks for the camera's resolution at once instead of at the next timer tick. It works here
    // because the switching flag was cleared and state_ set above; the check would otherwise
    // return early.
    onCheckCameraStatusTimeout();
    emit previewStartedResync();
  } else if (previewing_to_closed) {
    // The reason is narrowed step by step: the user's choice, then a missing camera, and last a
    // question to the camera, where a failed answer counts as a disconnection.
    if (closed_by_user_) {
      ReportPreviewClosed("main_window_clicked");
    } else if (!camera) {
      ReportPreviewClosed("camera_disconnected");
    } else if (auto requests = camera->DeviceRequests()) {
      // The report describes this close, whatever happened since: it is
      // made even when the camera changed before the answer came.
      RequestFromDevice<bool>([requests] { return requests->GetAudioNoiseStatus(); },
                              [this](bool answers, bool /*current*/) {
                                ReportPreviewClosed(answers ? "others" : "camera_disconnected");
                              });
    } else {
      ReportPreviewClosed("others");
    }
  }
  LLOGI << "preview state changed to : " << PreviewStateName(state);
  // Emitted after the state and its texts are set, so listeners read a consistent picture.
  emit stateChanged();
  emit curFormatChanged();
}

std::shared_ptr<uvc::UVCCameraExtendController> CameraPreviewer::GetCameraExtendController() const {
  PreviewCamera* camera = services_->ActiveCamera();
  if (!camera) {
    LLOGE << "NULLPTR!!!";
    return nullptr;
  }
  return camera->GetUVCExtCamera();
}

// Gathers the camera's traits in a plain value, so the format manager decides without touching the
// camera. Without a camera the default value is returned.
CameraFormatCapability CameraPreviewer::makeCameraCapability(PreviewCamera* camera) const {
  CameraFormatCapability c;
  if (!camera) return c;
  c.has_camera = true;
  c.is_veyra = camera->isVeyra();
  c.is_qtr3 = camera->isQtr3();
  c.vertical_mode = camera->enableVerticalMode();
  c.allow_4k_30fps = camera->Enable30FPSOn4KPreview();
  c.low_resolution = camera->lowResolution();
  c.horizontal_correction = camera->horizontalCorrectionChecked();
  c.firmware_version = camera->version();
  return c;
}

void CameraPreviewer::onCameraChanged() {
  LLOGI << "onCameraChanged";
  // Both counters rise before anything else, so answers meant for the previous camera cannot act
  // on the new one.
  ++device_generation_;
  ++camera_generation_;
  // The recording belongs to the camera that was just replaced, so it ends before formats and
  // virtual mode are set anew.
  stopRecording(Reason::CameraDisconnected);
  services_->DetectUnlessHostChangeDebouncing();
  settings_reset_pending_ = false;
  SetIs4kVertical(false);
  LLOGV << "set resolution to: " << format_manager_->current_format_name_.toStdString();
  PreviewCamera* camera = services_->ActiveCamera();
  if (!services_->HasInstallController()) return;
  FormatType type = format_manager_->selected_format_type_;
  if (!camera) {
    services_->ClearSupportHostVolumeWhenNoCamera();
    camera_status_timer_->stop();
    services_->UpdateDeviceInfo("Unknown", "Unknown");
    FinishCameraChange(nullptr, type);
    return;
  }
  format_manager_->selected_format_name_ = services_->GetFormatId();
  // True here means that the user closed the preview: closePreviewByUser stores true and
  // openPreviewByUser stores false.
  closed_by_user_ = services_->UsePreview();
  // Needs the user's setting, an installed virtual camera and a camera that is not a Veyra; if one
  // is missing, the physical camera is used.
  is_virtual_ = services_->UseVirtualCamera() && services_->HasVirtualCamera() && !camera->isVeyra();
  LLOGI << "[test virtual] onCameraChanged " << (is_virtual_ ? 1 : 0);
  type = format_manager_->formatTypeOfName(format_manager_->selected_format_name_);
  // With the preview closed by the user, the format is taken from what the camera is playing
  // instead of from the stored choice.
  if (closed_by_user_ && camera->HasExtensionController()) {
    auto requests = camera->DeviceRequests();
    if (!requests) return;
    struct PlayRes {
      bool ok = false;
      unsigned w = 0, h = 0;
      unsigned short f = 0;
    };
    // The change goes on once the camera answered; a later change drops it.
    RequestForCamera<PlayRes>(
        [requests] {
          PlayRes r;
          r.ok = requests->GetCameraPlayRes(r.w, r.h, r.f);
          return r;
        },
        [this, type](PlayRes r) {
          if (!r.ok) return;
          // Looked up again instead of captured, because the camera object may be gone by the time
          // the answer comes.
          PreviewCamera* current = services_->ActiveCamera();
          if (!current) return;
          // A zero in width, height or rate is no usable format, so the type of the stored name is
          // kept. An answer of 1920, 1080 and 30 is looked up instead.
          FinishCameraChange(current, r.w && r.h && r.f ? format_manager_->formatTypeOf(int(r.w), int(r.h), int(r.f))
                                                        : type);
        });
    return;
  }
  FinishCameraChange(camera, type);
}

// Second half of a camera change, run directly or after the camera's answer. A null camera closes
// the preview and still announces the change.
void CameraPreviewer::FinishCameraChange(PreviewCamera* camera, FormatType type) {
  if (camera) {
    const QString device = camera->displayName();
    services_->UpdateDeviceInfo(is_virtual_ ? QString(kVirtualCameraId) : device, is_virtual_ ? device : QString());
    // While another program holds the stream, its format is the one in force, so it replaces both
    // the current and the selected name.
    if (services_->IsInUseByAnotherApplication() || services_->Locked()) {
      int w = 0, h = 0, f = 0;
      if (services_->GetCurFormat(w, h, f)) {
        const ViewData locked = PreviewFormat::CreatePreviewFormat(w, h, f);
        format_manager_->current_format_name_ = locked.name;
        format_manager_->selected_format_name_ = locked.name;
      }
    }
    // The virtual camera follows the camera chosen here whether or not a
    // program holds its stream now: the physical camera the user switched
    // to is free, and a stream that runs must change over to it with its
    // own effects (a switch while nothing streams is only noted there). The
    // camera is remembered before the virtual camera is installed too, so
    // that the first change after the installation is not lost.
    const std::string d = device.toStdString();
    // The first camera after a start finds no remembered name and causes no switch, and neither
    // does the same camera coming back.
    if (services_->HasVirtualCamera() && !d.empty() && !last_camera_device_id_.empty() &&
        last_camera_device_id_ != d) {
      services_->SwitchCamera();
    }
    last_camera_device_id_ = d;
    services_->SetEnableForbiddenArea(camera->enableTrackForbiddenArea());
    emit isVirtualChanged();
    // A starting value only: for a Veyra camera onUpdateVideoData sets it again from the measured
    // frame rate.
    setHDREnabled(!camera->isVeyra());
    // Cameras that announce their resolution changes need no polling; the others are asked on
    // every tick of the two-second timer.
    if (camera->supportResolutionChangedNotify()) {
      camera_status_timer_->stop();
    } else if (!camera_status_timer_->isActive()) {
      camera_status_timer_->start();
    }
  }
  // An all-zero format with need_update_model set rebuilds the list of formats for the given type
  // instead of naming a particular one.
  ViewData empty;
  empty.width = empty.height = empty.frame_rate = 0;
  empty.show_name.clear();
  empty.name.clear();
  onUpdatePreviewFormat(empty, type, false, true);
  // Stored here as well, because without a camera onUpdatePreviewFormat returns before it does
  // anything.
  format_manager_->selected_format_type_ = type;
  format_manager_->syncStreamFormatToCurrentOrDefault();
  // Only this one format counts as 4K portrait, and it may also restrict the camera's audio mode.
  if (camera && format_manager_->current_format_name_ == QLatin1String("2176x3840P30")) {
    SetIs4kVertical(true);
    if (!camera->isVeyra()) SyncVerticalAudioMode(camera, QStringLiteral("2176x3840P30"));
  }
  // Must come before StartRender, which refuses to start only if the state is PreviewClosed and
  // the user closed it.
  if (closed_by_user_) setState(PState::PreviewClosed);
  if (!camera) {
    closePreview(false);
  } else {
    QMutexLocker lock(&render_mutex_);
    StartRender();
  }
  // Emitted last, when format, state and virtual mode already belong to the new camera.
  emit cameraChanged();
}

// Checks the camera's audio mode against a format and signals a non-empty answer. The mode is read
// on the worker only if the camera wants it for this format; otherwise it is synced at once as not
// read, with mode 0.
void CameraPreviewer::SyncVerticalAudioMode(PreviewCamera* camera, const QString& format_name) {
  const PreviewAudioModeRead what = camera->AudioModeReadFor(format_name);
  auto requests = what == PreviewAudioModeRead::kNone ? nullptr : camera->DeviceRequests();
  if (!requests) {
    const QString answer = camera->SyncAudioModeForVerticalFormat(format_name, false, 0);
    if (!answer.isEmpty()) emit vertical4k30SupportAudioMode(answer);
    return;
  }
  struct AudioMode {
    bool read = false;
    int mode = 0;
  };
  const bool direction = what == PreviewAudioModeRead::kDirection;
  RequestForCamera<AudioMode>(
      [requests, direction] {
        AudioMode m;
        m.read = requests->GetAudioMode(direction, m.mode);
        return m;
      },
      [this, format_name](AudioMode m) {
        // The mode was read on the worker, so the camera is fetched anew before the result is
        // applied to it.
        PreviewCamera* current = services_->ActiveCamera();
        if (!current) return;
        const QString answer = current->SyncAudioModeForVerticalFormat(format_name, m.read, m.mode);
        if (!answer.isEmpty()) emit vertical4k30SupportAudioMode(answer);
      });
}

// Starts the capture with the current format, or restarts it after an error. The caller holds
// render_mutex_, so slots that run inside this call must not reach a path that locks it again.
void CameraPreviewer::StartRender(bool after_error) {
  LLOGV << "start render";
  PreviewCamera* camera = services_->ActiveCamera();
  if (!camera) {
    LLOGI << "current camera is nullptr";
    return;
  }
  // Both conditions are needed: clearing closed_by_user_ is how openPreviewByUser and
  // openVirtualCamera get past this check while the state is still PreviewClosed.
  if (state_ == PState::PreviewClosed && closed_by_user_) {
    LLOGW << "previewer is closed by user, shouldn`t open preview!";
    return;
  }
  // An unknown format ends the call before the switching flag is raised, so nothing has to be
  // undone.
  ViewData entry;
  if (!format_manager_->format_model_->GetCurViewData(format_manager_->current_format_name_, entry)) {
    LLOGE << "cannot get valid format, something wrong!";
    return;
  }
  // Raised before the session is touched, so that format requests and status checks are ignored
  // until a new state clears it.
  setResolutionSwitching(true);
  // The virtual camera may have been removed since it was chosen; the start then falls back to the
  // physical one and tells the listeners.
  if (!services_->SyncHasVirtualCamera()) {
    is_virtual_ = false;
    emit isVirtualChanged();
  }
  PreviewerParam param;
  const QString device = camera->displayName();
  // The id names what is opened and may be the virtual camera, while the name below is the
  // physical camera in both cases.
  param.device_id = is_virtual_ ? QByteArray(kVirtualCameraId) : device.toUtf8();
  param.device_name = device.toUtf8();
  param.width = entry.width;
  param.height = entry.height;
  // The virtual camera runs at 30 frames at most: a 60 frame entry is opened at 30 and a 25 frame
  // entry stays at 25.
  param.fps = is_virtual_ ? std::min(entry.frame_rate, 30) : entry.frame_rate;
  param.is_virtual = is_virtual_;
  services_->UpdateDeviceInfo(QString::fromUtf8(param.device_id), is_virtual_ ? device : QString());
  if (services_->Locked()) {
    emit streamLocked();
    int w = 0, h = 0, f = 0;
    // A locked stream keeps the format of the program that holds it, so that format replaces the
    // selected one in the parameters.
    if (services_->GetCurFormat(w, h, f)) {
      // A portrait stream cannot be shown while the camera's vertical mode is off; the state set
      // here also ends the switch.
      if (w < h && !camera->enableVerticalMode()) {
        setState(PState::PreviewVirtualStreamNotSupport);
        return;
      }
      param.width = w;
      param.height = h;
      param.fps = f;
    }
  }
  // Judged by the final parameters and not by the entry, since a locked stream may have changed
  // landscape into portrait.
  setIsVerticalResolution(param.width < param.height);
  if (after_error) {
    // The outcome of a restart arrives later through previewRestartFinished, so the check below
    // for a failed start does not apply.
    session_->RestartPreview(param);
    return;
  }
  session_->StartPreview(param);
  // A device that vanished during the switch never reports a state: do not
  // stay switching, or every later format request would be ignored.
  if (session_->previewer()->state() != PState::Previewing && resolution_switching_) {
    LLOGW << "the capture did not start; leaving the resolution switch";
    setResolutionSwitching(false);
  }
}

void CameraPreviewer::closePreview(bool close_app) {
  LLOGI << "close Preview";
  // Set first so that onUpdateVideoData drops frames that still arrive; otherwise one could refill
  // the view that is blanked below.
  setState(PState::PreviewClosing);
  // An empty frame clears the sink, which would otherwise go on showing the last picture.
  if (video_surface_) video_surface_->setVideoFrame(QVideoFrame());
  services_->StopSurfaces();
  ai_record_surface_->stop();
  session_->StopPreview();
  // If the session has already reported PreviewClosed by itself, this second call changes nothing.
  setState(PState::PreviewClosed);
  if (close_app) services_->SetSmartboard(false);
}

void CameraPreviewer::openPreviewByUser() {
  LLOGI << "open preview by user";
  // A result of 2 is treated as denied. The permission page is then shown, but the preview is
  // still attempted.
  const bool mic_denied = services_->CheckPermissionWithPrompt(0, false) == 2;
  const bool cam_denied = services_->CheckPermissionWithPrompt(1, false) == 2;
  if (mic_denied || cam_denied) services_->SetShowSystemPermissions(true, mic_denied, cam_denied);
  // Cleared before StartRender, which would otherwise refuse to open a preview that the user had
  // closed.
  closed_by_user_ = false;
  services_->SetUsePreview(false);
  QMutexLocker lock(&render_mutex_);
  StartRender();
}

void CameraPreviewer::closePreviewByUser() {
  LLOGI << "close preview by user";
  // Set before closing and kept afterwards: camera changes and new surfaces do not reopen the
  // preview until the user does.
  closed_by_user_ = true;
  services_->SetUsePreview(true);
  closePreview(false);
}

void CameraPreviewer::startPreview() {
  QMutexLocker lock(&render_mutex_);
  StartRender();
}

void CameraPreviewer::resetPreviewer() {
  // Ends the phase in which onUpdatePreviewFormat holds back its restarts; the one start below
  // takes their place.
  settings_reset_pending_ = false;
  QMutexLocker lock(&render_mutex_);
  StartRender();
}

void CameraPreviewer::ResetPreviewerSettings() {
  if (!services_->ActiveCamera()) return;
  LLOGI << "[test] ResetPreviewerSettings ";
  // Set before the format changes, because setCurFormat hands it to the format manager and
  // onUpdatePreviewFormat checks it.
  settings_reset_pending_ = true;
  // Switched off before the default format is applied, so that a start caused by it opens the
  // physical camera at its full rate.
  is_virtual_ = false;
  services_->SetUseVirtualCamera(false);
  services_->SetSmartboard(false);
  services_->DelPanoImageGenerate();
  services_->SetEnterSettingPage(false);
  setCurFormat(format_manager_->default_format_name_);
  services_->SetRecordFormat("mp4");
  emit isVirtualChanged();
  emit recordFormatIndexChanged();
}

// Replacing a sink blanks the old one and closes the preview, then starts again on the new one if
// there is a camera. A null sink leaves the preview closed.
void CameraPreviewer::setVideoSurface(QVideoSink* sink) {
  if (sink == video_surface_) return;
  if (video_surface_) {
    video_surface_->setVideoFrame(QVideoFrame());
    // Runs while the old sink is still assigned, so closePreview works on the sink being left and
    // not on the new one.
    if (state_ != PState::PreviewOccupied) closePreview(false);
  }
  video_surface_ = sink;
  if (services_->ActiveCamera() && sink) {
    QMutexLocker lock(&render_mutex_);
    StartRender();
  }
}

void CameraPreviewer::onUpdateVideoData(QVideoFrame frame) {
  if (state_ != PState::Previewing) return;
  if (video_surface_) video_surface_->setVideoFrame(frame);
  PreviewCamera* camera = services_->ActiveCamera();
  if (!camera || !camera->isVeyra()) return;
  // Counts frames over windows of just over a second, for Veyra cameras only; a window's count
  // becomes the measured rate once the window has passed.
  ++frame_count_;
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  if (now - fps_window_start_ms_ > 1000) {
    measured_fps_ = frame_count_;
    frame_count_ = 0;
    fps_window_start_ms_ = now;
  }
  // A rate from 55 to 65 is taken as 60 frames, where HDR is off. A count of 30 allows HDR, unless
  // the format name contains 3840x2160.
  setHDREnabled((measured_fps_ < 55 || measured_fps_ > 65) &&
                !format_manager_->current_format_name_.contains(QLatin1String("3840x2160")));
}

void CameraPreviewer::onPreviewStartedResync() {
  // Everything is looked up when the timer fires, not when it is set, because the camera may be
  // gone by then.
  QTimer::singleShot(50, this, [this] {
    PreviewCamera* camera = services_->ActiveCamera();
    if (!camera) return;
    auto requests = camera->DeviceRequests();
    if (!requests) return;
    struct VideoModeRead {
      bool read = false;
      int mode = 0;
    };
    RequestForCamera<VideoModeRead>(
        [requests] {
          VideoModeRead r;
          r.read = requests->GetVideoMode(r.mode);
          return r;
        },
        [this](VideoModeRead r) {
          if (PreviewCamera* current = services_->ActiveCamera()) current->AdoptVideoModeRead(r.read, r.mode);
        });
  });
  // Two seconds after the start the preview is reported as open, with no reason; the closing
  // reports pass false and a reason.
  QTimer::singleShot(2000, this, [this] { services_->ReportPreviewChangeEvent("", true); });
}

void CameraPreviewer::onPreviewerError(PreviewRecordEnums::PreviewError /*error*/, QString error_msg) {
  LLOGI << "onPreviewerSessionError: " << error_msg.toStdString();
  // The recording is stopped before the capture it is fed from is restarted.
  if (session_->IsRecording()) session_->StopRecording();
  QMutexLocker lock(&render_mutex_);
  StartRender(/*after_error=*/true);
}

// --- formats and resolution reports -------------------------------------------

void CameraPreviewer::onCheckCameraStatusTimeout() {
  if (resolution_switching_ || state_ == PState::PreviewNull || status_check_running_) return;
  PreviewCamera* camera = services_->ActiveCamera();
  if (!camera) return;
  auto requests = camera->DeviceRequests();
  if (!requests) {
    LLOGI << "[test] onCheckCameraStatusTimeout, GetCameraPlayRes error";
    return;
  }
  status_check_running_ = true;
  // Remembered to recognise an answer that describes the stream from before a switch, even if that
  // switch has ended by then.
  const uint64_t asked_at_switch = switch_count_;
  struct PlayRes {
    bool ok = false;
    unsigned w = 0, h = 0;
    unsigned short f = 0;
  };
  RequestFromDevice<PlayRes>(
      [requests] {
        PlayRes r;
        r.ok = requests->GetCameraPlayRes(r.w, r.h, r.f);
        return r;
      },
      [this, asked_at_switch](PlayRes r, bool current) {
        // Cleared before the early returns: an outdated answer that left it set would block every
        // later check.
        status_check_running_ = false;
        if (!current) return;
        if (asked_at_switch != switch_count_ || resolution_switching_) {
          LLOGI << "status answer from before a resolution switch dropped";
          // The switch's preview found this check running and asked
          // nothing: the stream is asked about as it is now (a switch
          // still going on asks once its preview starts).
          onCheckCameraStatusTimeout();
          return;
        }
        // A successful read can still carry zeros, which are not a format and must not reach
        // onResChanged.
        if (r.ok && r.w && r.h && r.f) {
          LLOGI << "[test] onCheckCameraStatusTimeout, width: " << r.w << "; height: " << r.h << "; fps: " << r.f;
          onResChanged(int(r.w), int(r.h), int(r.f));
        } else {
          LLOGI << "[test] onCheckCameraStatusTimeout, GetCameraPlayRes error";
        }
      });
}

// Takes a resolution reported from outside and brings format, orientation and preview state in
// line with it. A report during a switch of our own is ignored.
void CameraPreviewer::onResChanged(int width, int height, int fps) {
  if (resolution_switching_) return;
  PreviewCamera* camera = services_->ActiveCamera();
  if (!camera) return;
  // Capped like the start parameters; otherwise a camera at 60 frames would look like a change to
  // the virtual camera, which runs at 30.
  const int f = is_virtual_ ? std::min(fps, 30) : fps;
  LLOGI << "onResChanged, width: " << width << "; height: " << height << "; fps: " << f;
  const StreamFormatDetection r = format_manager_->detectStreamFormat(width, height, f);
  if (!r.changed) return;
  setIsVerticalResolution(width < height);
  // Uses the capped rate, so a 2176x3840 stream at 60 counts as this format while the virtual
  // camera is on.
  SetIs4kVertical(width == 2176 && height == 3840 && f == 30);
  if (!camera->isVeyra()) SyncVerticalAudioMode(camera, r.format.name);
  // One recording does not go on across a change of format, so it ends before the new format is
  // applied.
  if (session_->IsRecording()) {
    LLOGI << "resolution changed externally during recording, stop recording";
    stopRecording(Reason::Default);
  }
  if (width < height && !camera->enableVerticalMode()) {
    setState(PState::PreviewVirtualStreamNotSupport);
    return;
  }
  // Coming from a stream that could not be shown, the camera is first asked whether its stream is
  // open before the new format is used.
  if (state_ == PState::PreviewVirtualStreamNotSupport) {
    auto requests = camera->DeviceRequests();
    if (!requests) return;
    // One question at a time; its answer applies the newest format.
    pending_stream_format_ = r;
    if (stream_open_check_running_) return;
    stream_open_check_running_ = true;
    struct StreamOpen {
      bool answered = false;
      bool open = false;
    };
    RequestFromDevice<StreamOpen>(
        [requests] {
          StreamOpen s;
          s.answered = requests->GetStreamOpen(s.open);
          return s;
        },
        [this](StreamOpen s, bool current) {
          // Cleared first, for the same reason as in the status check: an outdated answer must not
          // block later questions.
          stream_open_check_running_ = false;
          // Another report may have moved the preview on meanwhile.
          if (!current || state_ != PState::PreviewVirtualStreamNotSupport || resolution_switching_) return;
          const StreamFormatDetection newest = pending_stream_format_;
          ContinueAfterStreamOpenCheck(s.answered, s.open, newest);
        });
    return;
  }
  // A format outside the supported ones goes in as FormatNone and has the model updated, so that
  // it can still be shown as current.
  onUpdatePreviewFormat(r.format, r.supported ? r.type : FormatNone, false, !r.supported);
}

// A closed stream leaves everything as it is. An open one moves to PreviewNull and takes the
// format without a restart. If the camera gave no answer, the state stays, and the virtual camera
// is restarted with the format.
void CameraPreviewer::ContinueAfterStreamOpenCheck(bool answered, bool open, const StreamFormatDetection& r) {
  if (answered) {
    if (!open) return;
    setState(PState::PreviewNull);
  }
  onUpdatePreviewFormat(r.format, r.supported ? r.type : FormatNone,
                        is_virtual_ && state_ == PState::PreviewVirtualStreamNotSupport, !r.supported);
}

// Applies a format chosen by the user. Requests during a switch are dropped, not queued, so the
// caller has to ask again.
void CameraPreviewer::setCurFormat(QString name) {
  if (resolution_switching_) return;
  LLOGI << "old format name:" << format_manager_->current_format_name_.toStdString()
        << " ->new format name: " << name.toStdString();
  if (services_->Locked()) {
    emit streamLocked();
    LLOGI << "The configuration parameters of the current device are locked by other applications, and we will use "
             "the current configuration of other applications ";
    int w = 0, h = 0, f = 0;
    // While the stream is locked, the holder's format is taken over instead of the requested one.
    // If it cannot be read, the request is handled as usual.
    if (services_->GetCurFormat(w, h, f)) {
      onResChanged(w, h, f);
      return;
    }
  }
  const FormatSelectResult r =
      format_manager_->selectFormat(name, makeCameraCapability(services_->ActiveCamera()), settings_reset_pending_);
  applyFormatChangeResult(r);
}

void CameraPreviewer::applyFormatChangeResult(const FormatSelectResult& r) {
  // An invalid result changes nothing and raises no signal. A valid one raises the name and 4K
  // signals even if the format stayed the same.
  if (!r.valid) return;
  if (r.horizontal_correction_warning) emit horizontalCorrectionCloseToast();
  if (r.changed) {
    // Announced before the restart, so the orientation already fits the new format when
    // StartRender runs.
    emit curFormatChanged();
    emit resolutionChanged(r.is_3840x2176);
    if (r.store_format) services_->SetFormatId(r.format_name);
    if (r.restart_render) {
      QMutexLocker lock(&render_mutex_);
      StartRender();
    }
  }
  if (r.hdr_unsupported) setToastDesc("1080P 60F " + tr("doesn`t support HDR"));
  emit selectShowNameChanged();
  emit is4kChanged();
}

void CameraPreviewer::onUpdatePreviewFormat(ViewData new_format, FormatType format_type,
                                            bool need_restart_previewer, bool need_update_model) {
  PreviewCamera* camera = services_->ActiveCamera();
  if (!camera) return;
  format_manager_->updateFormatModelAndSelect(new_format, format_type, need_update_model,
                                              makeCameraCapability(camera), is_virtual_);
  emit curFormatChanged();
  emit selectShowNameChanged();
  emit is4kChanged();
  // During a settings reset the restart is left to resetPreviewer, which starts the capture once.
  if (need_restart_previewer && !settings_reset_pending_) {
    QMutexLocker lock(&render_mutex_);
    StartRender();
  }
}

void CameraPreviewer::switchHorizontalVertical() {
  if (resolution_switching_) return;
  if (selectShowName().isEmpty() && format_manager_->current_format_name_.isEmpty()) return;
  ViewData v;
  // The lookup only makes sure that the current format is known; the target name comes from the
  // format manager below.
  if (!format_manager_->format_model_->GetCurViewData(format_manager_->current_format_name_, v)) return;
  PreviewCamera* camera = services_->ActiveCamera();
  setCurFormat(format_manager_->flippedTargetName(makeCameraCapability(camera),
                                                  camera && camera->supportSmartAdjustment()));
}

void CameraPreviewer::onCurformatChanged() {
  // An empty name says nothing about orientation, so the previous orientation is kept.
  if (format_manager_->current_format_name_.isEmpty()) return;
  const bool vertical = format_manager_->format_model_->IsVerticalRes(format_manager_->current_format_name_);
  setIsVerticalResolution(vertical);
  services_->SetLandScreen(!vertical);
}

void CameraPreviewer::onPreviewerStateChanged() {
  // Without a camera nothing is left to poll or to compare with, so the timer and the detected
  // stream format are reset together.
  if (!services_->ActiveCamera()) {
    camera_status_timer_->stop();
    format_manager_->resetStreamFormat();
    SetIs4kVertical(false);
    return;
  }
  // With the preview closed by the user, the tracked stream format returns to the current one, so
  // later reports are compared with that.
  if (state_ != PState::Previewing && closed_by_user_) format_manager_->syncStreamFormatToCurrentOrDefault();
}

// --- recording and photos ----------------------------------------------------------

int CameraPreviewer::recordFormatIndex() const { return int(record_formats_.indexOf(services_->RecordFormat())); }

void CameraPreviewer::setRecordFormatIndex(int index) {
  // Valid positions are 0 for mov and 1 for mp4. The check also refuses -1, which
  // recordFormatIndex returns if the stored format is not in the list.
  if (index < 0 || index >= record_formats_.size()) {
    LLOGW << "record format index out of range: " << index;
    return;
  }
  services_->SetRecordFormat(record_formats_[index]);
  emit recordFormatIndexChanged();
}

void CameraPreviewer::setMuteRecording(bool mute) {
  if (mute == session_->IsMuteRecording()) return;
  session_->SetMuteRecording(mute);
  emit muteRecordingChanged();
  if (PreviewCamera* camera = services_->ActiveCamera()) {
    const std::string s = mute ? "mute" : "unmute";
    services_->ReportMicrophoneOperationEvent(s, s, camera->serialNum().toStdString(),
                                              services_->SelectedAudioDeviceName().toStdString());
  }
}

void CameraPreviewer::startRecording() {
  QMutexLocker lock(&record_mutex_);
  const RState s = session_->GetRecorderState();
  // Only an idle recorder may start, so a second call while one is starting, paused or still
  // stopping is ignored.
  if (s != RState::Idle) {
    LLOGI << "startRecord called! recorder_state:  " << int(s);
    LLOGW << "recorder is not idle, ignore startRecord";
    return;
  }
  // The first argument is 0 for the microphone and 1 for the camera. A result of 0 leads to a
  // prompt and 2 to the permission page; the recording is started in each case.
  const int mic = services_->CheckPermissionWithPrompt(0, false);
  const int cam = services_->CheckPermissionWithPrompt(1, false);
  if (mic == 0) services_->CheckPermissionWithPrompt(0, true);
  if (cam == 0) services_->CheckPermissionWithPrompt(1, true);
  if (mic == 2 || cam == 2) services_->SetShowSystemPermissions(true, mic == 2, cam == 2);
  RecorderParam param;
  // Never the name of an earlier recording of the same second.
  param.file_path = UniqueCaptureFilePath(services_->RecordingPath(), QDateTime::currentDateTime(),
                                          services_->RecordFormat());
  param.mute = session_->IsMuteRecording();
  param.audio_device = services_->CurrentInputDevice();
  session_->StartRecording(param);
  LLOGI << "recording_path: " << param.file_path.toStdString();
  services_->ReportRecordingStartEvent(services_->SelectedAudioDeviceName().toStdString());
}

void CameraPreviewer::stopRecording(PreviewRecordEnums::FinishRecordReason reason) {
  QMutexLocker lock(&record_mutex_);
  if (!session_->IsRecording()) {
    LLOGW << "recorder is not running";
    return;
  }
  // Stored before the stop, because finalizeRecording reads it once the recorder is idle.
  finish_reason_ = reason;
  session_->StopRecording();
}

void CameraPreviewer::pauseRecording() { session_->PauseRecording(); }
void CameraPreviewer::continueRecording() { session_->ResumeRecording(); }

void CameraPreviewer::onRecordingTimeChanged(qint64 duration_ms) {
  // Whole seconds, rounded down: 1000 to 1999 ms all give 1, so listeners hear about the time at
  // most once per second.
  const qint64 s = duration_ms / 1000;
  if (s == recording_seconds_) return;
  recording_seconds_ = s;
  emit recordingTimeChanged();
  LLOGI << "Update RecordingTime: " << recordingTime().toStdString() << ", duration: " << duration_ms;
}

void CameraPreviewer::onRecorderStateChanged(PreviewRecordEnums::RecorderState status,
                                             PreviewRecordEnums::RecorderError error) {
  LLOGI << "update record status: " << int(status) << ", error: " << int(error);
  emit recorderStateChanged();
  // Finished before a possible restart, while the session still names the file of this recording.
  if (status == RState::Idle) finalizeRecording(error);
  if (restart_render_after_record_) {
    // Cleared before the start, so one request leads to one restart even if starting causes
    // further recorder signals.
    restart_render_after_record_ = false;
    QMutexLocker lock(&render_mutex_);
    StartRender();
  }
}

void CameraPreviewer::finalizeRecording(PreviewRecordEnums::RecorderError error) {
  // Read before the time is set back to zero below, because the report at the end needs the real
  // length.
  const qint64 seconds = recording_seconds_;
  const QString file = session_->GetRecordFile();
  const float size_mb = Helper::GetFileSizeMb(file);
  onRecordingTimeChanged(0);
  const QFileInfo info(file);
  if (error == RError::NoError) {
    // A recording stopped before its file was set up wrote nothing.
    const bool written = info.exists() && info.size() > 0;
    if (written) setToastDesc(services_->RecordingPath());
    emit recordFinished(written);
  } else {
    // An error replaces the reason given to stopRecording, so the report tells why the recording
    // really ended.
    const RecordErrorOutcome o = OutcomeOfRecordError(error);
    finish_reason_ = o.reason;
    emit recordErrorOccurred(o.message);
  }
  // Removes the empty file of a recording that took in nothing; a file with content is kept, even
  // after an error.
  if (info.exists() && info.size() == 0) QFile::remove(file);
  services_->ReportRecordingEndEvent(FinishReasonText(finish_reason_).toStdString(), size_mb, int(seconds));
}

void CameraPreviewer::capturePic() {
  if (state_ != PState::Previewing) {
    LLOGE << "camera is not previewing now, cannot capture";
    return;
  }
  // The photo is made from the session's current frame and not from the sink, so it also works
  // without a view.
  const QVideoFrame frame = session_->GetVideoFrame();
  if (!frame.isValid()) {
    LLOGE << " capture frame error";
    return;
  }
  const QString folder = services_->CapturePath();
  const PhotoResult photo = CapturePhotoFile(frame, folder, QDateTime::currentDateTime());
  emit captureFinished(photo.written);
  setToastDesc(photo.written ? folder : QCoreApplication::translate("QObject", "video_screen_error"));
  // The size is passed in units of 1000 bytes: 2,500,000 bytes are reported as 2500.
  services_->ReportScreenShotEvent(int(photo.size_bytes / 1000), photo.written);
}

void CameraPreviewer::GetRecordWhiteFrame(cv::Mat& out) { session_->GetCurrentVideoFrame(out); }
QString CameraPreviewer::GenerateThumbnails(const QString& path) { return session_->GenerateThumbnails(path); }

void CameraPreviewer::onAudioInputLostDuringRecording() {
  if (!session_->IsRecording()) return;
  // Set before the recording is failed, because the recorder's state change may arrive during that
  // call and looks for this flag.
  restart_render_after_record_ = true;
  session_->FailRecording(RError::AudioDeviceLost);
}

void CameraPreviewer::onInputDeviceSwitchedByUser() {
  PreviewCamera* camera = services_->ActiveCamera();
  if (!camera) return;
  services_->ReportMicrophoneOperationEvent("switch_device", session_->IsMuteRecording() ? "mute" : "unmute",
                                            camera->serialNum().toStdString(),
                                            services_->SelectedAudioDeviceName().toStdString());
}

// --- virtual camera and camera modes --------------------------------------------

void CameraPreviewer::setVirtualImp(bool enable, bool keep_preset_scene) {
  if (enable) {
    // Turning on needs an installed virtual camera; without one the flag is reset and announced,
    // so a switch in the view falls back.
    if (!services_->SyncHasVirtualCamera()) {
      is_virtual_ = false;
      emit isVirtualChanged();
      return;
    }
    const QString rate = format_manager_->format_model_->GetCurFrame();
    // The virtual camera is capped at 30 frames, so a user who has 50 or 60 selected is told that
    // the rate will drop.
    if (rate == QLatin1String("50") || rate == QLatin1String("60")) emit closeHighFrameToast(rate);
  } else {
    // Done before the check for an unchanged value, so the whiteboard is cleared even if the
    // virtual camera was already off.
    services_->ClearSmartWhiteboard();
    services_->SmartWhiteBoardClicked(false, true);
  }
  if (enable == is_virtual_) return;
  is_virtual_ = enable;
  LLOGI << "[test virtual] setVirtual " << (is_virtual_ ? 1 : 0);
  if (PreviewCamera* camera = services_->ActiveCamera()) {
    services_->SetUseVirtualCamera(is_virtual_);
    if (!keep_preset_scene) camera->presetSceneCancelSelected();
  }
  // Leads to onIsVirtualChanged, which puts the capped or full rate into the model before the
  // capture is started below.
  emit isVirtualChanged();
  if (session_->IsRecording()) {
    // A running recording is stopped first and the switch of the source waits for the recorder's
    // state change.
    restart_render_after_record_ = true;
    stopRecording(Reason::Default);
  } else {
    QMutexLocker lock(&render_mutex_);
    StartRender();
  }
}

void CameraPreviewer::onIsVirtualChanged() {
  if (!services_->ActiveCamera()) return;
  ViewData entry;
  if (!format_manager_->format_model_->GetCurViewData(format_manager_->current_format_name_, entry)) {
    LLOGW << "failed to get format: " << format_manager_->current_format_name_.toStdString();
    return;
  }
  services_->UpdateBeautyInfo(is_virtual_);
  const int f = is_virtual_ ? std::min(entry.frame_rate, 30) : entry.frame_rate;
  const FormatType t = format_manager_->formatTypeOf(entry.width, entry.height, f);
  // Passes false for the restart: StartRender can emit isVirtualChanged with render_mutex_ held,
  // and a restart from here would lock it again. A 3840x2160 entry at 60 goes in at 30.
  onUpdatePreviewFormat(PreviewFormat::CreatePreviewFormat(entry.width, entry.height, f), t, false, true);
}

void CameraPreviewer::onEnableVirtualCameraWithH5(bool opened) { setVirtualImp(opened, false); }

void CameraPreviewer::onRequestOpenVirtualCamera(QString cameraName, bool /*device_occupied*/, bool device_opened) {
  // Recorded before any of the checks, so the flag follows the device even if the request is
  // refused.
  device_opened_.exchange(device_opened);
  PreviewCamera* camera = services_->ActiveCamera();
  if (!camera) return;
  if (services_->UserUnInstallVirtualCamera()) {
    setVirtualImp(false, false);
    return;
  }
  // Ignores requests for a camera other than the active one, those made while the virtual camera
  // is on, and those made while the preview is closed, closing or occupied.
  if (cameraName != camera->displayName() || is_virtual_ || state_ == PState::PreviewClosed ||
      state_ == PState::PreviewClosing || state_ == PState::PreviewOccupied) {
    return;
  }
  // Right after a settings reset one request is swallowed, because it would turn the virtual
  // camera on again that the reset just turned off.
  if (settings_reset_pending_) {
    settings_reset_pending_ = false;
    return;
  }
  LLOGI << "[test virtual] virtual camera is " << 0;
  setVirtualStatus(true);
  setVirtualImp(true, false);
}

void CameraPreviewer::onNotifyVirtualRunning() { setVirtualStatus(true); }

void CameraPreviewer::onNotifyVirtualNoRunning() {
  setVirtualStatus(false);
  device_opened_.exchange(false);
}

bool CameraPreviewer::openVirtualCamera() {
  if (state_ == PState::Previewing) return true;
  // The user's choice is set aside for this one start and put back afterwards, so the preview
  // opens although it still counts as closed by the user.
  const bool remembered = closed_by_user_;
  closed_by_user_ = false;
  {
    QMutexLocker lock(&render_mutex_);
    StartRender();
  }
  closed_by_user_ = remembered;
  return true;
}

void CameraPreviewer::onVideoModeChanged(int mode, PreviewVideoModeAux aux) {
  PreviewCamera* camera = services_->ActiveCamera();
  if (!camera) return;
  // Compared while the camera still holds its former mode; the effect rules need both the old mode
  // and the new one.
  if (mode != camera->videoMode()) applyEffectForVideoMode(camera, mode);
  if (camera->isVeyra()) return;
  if (aux.privacy || aux.camera_click == 1 || aux.camera_click == 2) services_->SetSmartboard(false);
  services_->OnGetPTZFromCamera(aux.pan, aux.tilt);
  // Cameras with change notices are not polled, so the notice itself triggers the one check.
  if (camera->supportResolutionChangedNotify() && aux.resolution_changed) onCheckCameraStatusTimeout();
}

// Pauses or resumes the applied effect for a mode change. The mode argument is the new mode, while
// the camera's own flags still describe the one being left.
void CameraPreviewer::applyEffectForVideoMode(PreviewCamera* camera, int mode) {
  if (is_virtual_) {
    if (mode == 4 || mode == 6) {
      if (camera->smartWhiteMode()) {
        services_->CloseSmartWhiteboard();
      } else {
        emit pauseApplyEffect();
      }
    } else if (mode == 10) {
      emit pauseApplyEffect();
    } else {
      // Leaving a whiteboard or desk view for another mode resumes the effect. Mode 8 is the
      // exception that leaves the smart whiteboard open.
      if (camera->whiteBoardMode() || camera->deskViewMode()) emit resumeApplyEffect();
      if (mode != 8 && camera->smartWhiteMode()) {
        services_->CloseSmartWhiteboard();
        emit resumeApplyEffect();
      }
    }
  } else if (mode == 4 || mode == 10) {
    emit pauseApplyEffect();
  } else if (camera->whiteBoardMode() || camera->smartWhiteMode()) {
    // Leaving a whiteboard mode: the effect its start paused comes back.
    emit resumeApplyEffect();
  }
}

void CameraPreviewer::onRequestForcedVerticalChanged() {
  PreviewCamera* camera = services_->ActiveCamera();
  if (!camera) return;
  // With the forced setting on, each request flips the orientation, so two requests restore it.
  // With the setting off, it can only return to landscape.
  if (camera->forcedVertical()) {
    format_manager_->is_vertical_resolution_ = !format_manager_->is_vertical_resolution_;
    emit isVerticalResolutionChanged();
  } else if (format_manager_->is_vertical_resolution_) {
    format_manager_->is_vertical_resolution_ = false;
    emit isVerticalResolutionChanged();
  }
}

void CameraPreviewer::onRequestSetSmartboard(bool enabled) { services_->SetSmartboard(enabled); }

void CameraPreviewer::onRequestSetTrackForbiddenArea() {
  PreviewCamera* camera = services_->ActiveCamera();
  // Horizontal correction and the forbidden tracking area are not kept on together: if the
  // correction is checked, the area is switched off.
  if (camera && camera->supportHorizontalCorrection() && camera->horizontalCorrectionChecked()) {
    services_->SetEnableForbiddenArea(false);
  }
}

}  // namespace Rureva
