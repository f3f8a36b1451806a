/*
 * Connects the previewer to the camera controller and to what it works with: the active camera,
 * the virtual camera, the area editors, the whiteboard, the microphone and usage reports.
 * InstallPreviewerHooks() fills in callbacks that run later: attaching a controller builds the
 * previewer and records it in one shared link state, and attaching or detaching a camera then
 * makes or cuts the signal connections between the two. The shell's questions and the QML
 * registration read the same link, so they find no previewer until a controller has been attached.
 */
#include "controller/controller_previewer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <QtQml/qqml.h>

#include <opencv2/core/mat.hpp>

#include <atomic>

#include "audio/audio_controller.h"
#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/controller_services.h"
#include "controller/track_area_services.h"
#include "controller/track_area_surface.h"
#include "controller/track_forbidden_area_surface.h"
#include "coreaudio/pulse_audio.h"
#include "llog/llog.h"
#include "previewer/camera_previewer.h"
#include "utilities/shell_hooks.h"
#include "uvc_camera.h"

namespace Rureva {

// --- the active camera --------------------------------------------------------

QString CorvPreviewCamera::displayName() const {
  // Read through Qt's property system by name; a camera without that property gives an empty
  // string and no error.
  return camera_->property("display_name").toString();
}
QString CorvPreviewCamera::serialNum() const { return camera_->serialNum(); }
bool CorvPreviewCamera::isVeyra() const { return camera_->isVeyra(); }
bool CorvPreviewCamera::isQtr3() const { return camera_->isQtr3(); }
bool CorvPreviewCamera::enableVerticalMode() const { return camera_->enableVerticalMode(); }
bool CorvPreviewCamera::Enable30FPSOn4KPreview() const { return camera_->Enable30FPSOn4KPreview(); }
bool CorvPreviewCamera::lowResolution() const { return camera_->lowResolution(); }
bool CorvPreviewCamera::horizontalCorrectionChecked() const { return camera_->horizontalCorrectionChecked(); }
QString CorvPreviewCamera::version() const { return camera_->version(); }
bool CorvPreviewCamera::supportResolutionChangedNotify() const { return camera_->supportResolutionChangedNotify(); }
bool CorvPreviewCamera::supportSmartAdjustment() const { return camera_->supportSmartAdjustment(); }
bool CorvPreviewCamera::supportHorizontalCorrection() const { return camera_->supportHorizontalCorrection(); }
bool CorvPreviewCamera::forcedVertical() const { return camera_->forcedVertical(); }
bool CorvPreviewCamera::enableTrackForbiddenArea() const { return camera_->enableTrackForbiddenArea(); }
int CorvPreviewCamera::videoMode() const { return camera_->videoMode(); }

std::shared_ptr<uvc::UVCCameraExtendController> CorvPreviewCamera::GetUVCExtCamera() const {
  return camera_->GetUVCExtCamera();
}

// Tests the same pointer that GetUVCExtCamera() hands out, for callers that need just the yes or
// no.
bool CorvPreviewCamera::HasExtensionController() const { return camera_->GetUVCExtCamera() != nullptr; }

// Translates the camera's enum into the previewer's value by value, so the two may be numbered
// differently. kNone, like any value without a case of its own, ends at the return below the
// switch; a new enumerator needs its own case here or it reads as kNone.
PreviewAudioModeRead CorvPreviewCamera::AudioModeReadFor(const QString& format_name) const {
  switch (camera_->AudioModeReadFor(format_name)) {
    case CameraCorv::AudioModeRead::kCapture: return PreviewAudioModeRead::kCapture;
    case CameraCorv::AudioModeRead::kDirection: return PreviewAudioModeRead::kDirection;
    case CameraCorv::AudioModeRead::kNone: break;
  }
  return PreviewAudioModeRead::kNone;
}
QString CorvPreviewCamera::SyncAudioModeForVerticalFormat(const QString& format_name, bool read, int mode) {
  return camera_->SyncAudioModeForVerticalFormat(format_name, read, mode);
}
// Passes the call on when `read` is false too; what to do with a failed read is left to the
// camera.
void CorvPreviewCamera::AdoptVideoModeRead(bool read, int mode) {
  camera_->AdoptVideoModeRead(read, static_cast<VideoMode>(mode));
}
// Qt signals are public member functions, so the camera's own signal can be raised from here and
// reaches whoever is connected to the camera.
void CorvPreviewCamera::presetSceneCancelSelected() { emit camera_->presetSceneCancelSelected(); }

// --- the controller and settings ----------------------------------------------

ControllerPreviewServices::ControllerPreviewServices(CameraController* controller) : controller_(controller) {}

// Returns the address of one member that is bound again on each call, so there is a single view
// and not one per camera. If camera A is active at one call and B at the next, both calls return
// the same pointer and it then shows B. Fetch it when needed, and do not keep it to remember a
// camera.
PreviewCamera* ControllerPreviewServices::ActiveCamera() {
  CameraCorv* camera = controller_ ? controller_->camera() : nullptr;
  if (camera == nullptr) return nullptr;
  camera_.Bind(camera);
  return &camera_;
}

void ControllerPreviewServices::UpdateDeviceInfo(const QString& device, const QString& physical_name) {
  const ControllerServices& services = ControllerServices::Get();
  if (services.capture_device_update) services.capture_device_update(device, physical_name);
}

bool ControllerPreviewServices::Locked() {
  const ControllerServices& services = ControllerServices::Get();
  return services.capture_device_locked ? services.capture_device_locked() : false;
}

bool ControllerPreviewServices::IsInUseByAnotherApplication() {
  const ControllerServices& services = ControllerServices::Get();
  return services.capture_device_in_use ? services.capture_device_in_use() : false;
}

// Without a callback the three outputs keep whatever the caller put in them, so they mean
// something only when the result is true.
bool ControllerPreviewServices::GetCurFormat(int& width, int& height, int& fps) {
  const ControllerServices& services = ControllerServices::Get();
  return services.capture_device_format ? services.capture_device_format(width, height, fps) : false;
}

// Key of the locally kept choices below. With no active camera it is an empty string, so choices
// made in that state share one entry of their own.
QString ControllerPreviewServices::ActiveSerial() const {
  CameraCorv* camera = controller_ ? controller_->camera() : nullptr;
  return camera ? camera->serialNum() : QString();
}

bool ControllerPreviewServices::HasVirtualCamera() {
  const auto& fn = ControllerServices::Get().virtual_camera_installed;
  return fn ? fn() : false;
}

bool ControllerPreviewServices::SyncHasVirtualCamera() {
  const auto& fn = ControllerServices::Get().virtual_camera_sync_installed;
  return fn ? fn() : false;
}

// Without a callback the choice is kept per camera: a format set while camera A is active is not
// returned while B is, as their serials differ. Looking up a serial not seen before adds an entry
// with default values.
QString ControllerPreviewServices::GetFormatId() {
  const auto& fn = ControllerServices::Get().virtual_camera_format_id;
  return fn ? fn() : choices_[ActiveSerial()].format_id;
}

void ControllerPreviewServices::SetFormatId(const QString& format) {
  // An empty id is ignored, so a format chosen earlier cannot be cleared through this method.
  if (format.isEmpty()) return;
  const auto& fn = ControllerServices::Get().virtual_camera_set_format_id;
  // The callback replaces the local choice and does not update it. GetFormatId() tests its own
  // callback separately, so the two have to be set together; otherwise a format is written to one
  // place and read from the other.
  if (fn) {
    fn(format);
    return;
  }
  choices_[ActiveSerial()].format_id = format;
}

// The value returned is the "closed" flag: true means the preview is closed. SetUsePreview() takes
// the flag in the same sense.
bool ControllerPreviewServices::UsePreview() {
  const auto& fn = ControllerServices::Get().virtual_camera_preview_closed;
  return fn ? fn() : choices_[ActiveSerial()].closed;
}

void ControllerPreviewServices::SetUsePreview(bool closed) {
  const auto& fn = ControllerServices::Get().virtual_camera_set_preview_closed;
  if (fn) {
    fn(closed);
    return;
  }
  choices_[ActiveSerial()].closed = closed;
}

bool ControllerPreviewServices::UseVirtualCamera() {
  const auto& fn = ControllerServices::Get().virtual_camera_in_use;
  return fn ? fn() : false;
}

// Unlike the format and the closed flag, this has no local fallback: without a callback the
// request is dropped, and without its own callback UseVirtualCamera() answers false.
void ControllerPreviewServices::SetUseVirtualCamera(bool use) {
  const auto& fn = ControllerServices::Get().virtual_camera_set_in_use;
  if (fn) fn(use);
}

void ControllerPreviewServices::SetEnableManualColorPicking(bool enable) {
  const auto& fn = ControllerServices::Get().virtual_camera_manual_color_picking;
  if (fn) fn(enable);
}

void ControllerPreviewServices::UpdateBeautyInfo(bool is_virtual) {
  const auto& fn = ControllerServices::Get().virtual_camera_update_beauty;
  if (fn) fn(is_virtual);
}

void ControllerPreviewServices::SwitchCamera() {
  const auto& fn = ControllerServices::Get().virtual_camera_switch_camera;
  if (fn) fn();
}

void ControllerPreviewServices::CreateSurfaces(QObject* previewer) {
  // Guards against a second pair of surfaces; one that still exists is enough to stop the call.
  // The later calls test each surface for null, so they may come before this one.
  if (track_area_ || forbidden_area_) return;
  forbidden_area_ = new TrackForbiddenAreaSurface(previewer);
  track_area_ = new TrackAreaSurface(previewer);
}

TrackAreaSurface* ControllerPreviewServices::trackAreaSurface() const {
  // The cast relies on CreateSurfaces() storing a TrackAreaSurface in this member. A null pointer
  // stays null through it, which is what the callers test for.
  return static_cast<TrackAreaSurface*>(track_area_.data());
}

TrackForbiddenAreaSurface* ControllerPreviewServices::trackForbiddenAreaSurface() const {
  return static_cast<TrackForbiddenAreaSurface*>(forbidden_area_.data());
}

// Hands the same frame to the forbidden area, the track area and the whiteboard in turn, on the
// calling thread. One that does not exist is skipped and does not keep the frame from the others.
void ControllerPreviewServices::ProcessVideoFrame(const QVideoFrame& frame) {
  if (auto* s = trackForbiddenAreaSurface()) s->onProcessVideoFrame(frame);
  if (auto* s = trackAreaSurface()) s->onProcessVideoFrame(frame);
  if (PreviewSmartWhiteboard* s = SmartBoard()) s->onProcessVideoFrame(frame);
}

void ControllerPreviewServices::StopSurfaces() {
  if (auto* s = trackForbiddenAreaSurface()) s->stop();
  if (auto* s = trackAreaSurface()) s->stop();
  if (PreviewSmartWhiteboard* s = SmartBoard()) s->stop();
}

// The object and the interface pointer are replaced together and have to belong to the same
// whiteboard. The whiteboard calls below reach it through SmartBoard() and do nothing while that
// gives null.
void ControllerPreviewServices::SetSmartWhiteboard(QObject* object, PreviewSmartWhiteboard* board) {
  smart_board_object_ = object;
  smart_board_ = board;
}

void ControllerPreviewServices::SetSmartboard(bool on) {
  if (PreviewSmartWhiteboard* s = SmartBoard()) s->setSmartboard(on);
}

void ControllerPreviewServices::CloseSmartWhiteboard() {
  if (PreviewSmartWhiteboard* s = SmartBoard()) s->CloseSmartWhiteboard();
}

void ControllerPreviewServices::ClearSmartWhiteboard() {
  if (PreviewSmartWhiteboard* s = SmartBoard()) s->ClearAll();
}

void ControllerPreviewServices::SmartWhiteBoardClicked(bool on, bool apply_preset) {
  if (PreviewSmartWhiteboard* s = SmartBoard()) s->smartWhiteBoardClicked(on, apply_preset);
}

void ControllerPreviewServices::SetLandScreen(bool landscape) {
  if (PreviewSmartWhiteboard* s = SmartBoard()) s->setLandScreen(landscape);
}

// Tells the two area surfaces alone; the whiteboard gets no camera change from here.
void ControllerPreviewServices::SurfacesCameraChanged() {
  if (auto* s = trackForbiddenAreaSurface()) s->onCameraChanged();
  if (auto* s = trackAreaSurface()) s->onCameraChanged();
}

void ControllerPreviewServices::SetEnableForbiddenArea(bool enable) {
  if (auto* s = trackForbiddenAreaSurface()) s->setEnableForbiddenArea(enable);
}

void ControllerPreviewServices::DelPanoImageGenerate() {
  if (auto* s = trackForbiddenAreaSurface()) s->delPanoImageGenerate();
}

void ControllerPreviewServices::SetEnterSettingPage(bool enter) {
  if (auto* s = trackForbiddenAreaSurface()) s->setEnterSettingPage(enter);
}

void ControllerPreviewServices::OnGetPTZFromCamera(int pan, int tilt) {
  if (auto* s = trackForbiddenAreaSurface()) s->onGetPTZFromCamera(pan, tilt);
  if (auto* s = trackAreaSurface()) s->onGetPTZFromCamera(pan, tilt);
}

// --- the microphone -----------------------------------------------------------

namespace {

// What the microphone controller asks of the camera controller.
class ControllerAudioServices : public AudioControllerServices {
 public:
  explicit ControllerAudioServices(CameraController* controller) : controller_(controller) {}
  bool HasActiveCamera() override { return controller_ && controller_->camera() != nullptr; }
  bool AudioDeviceValid(const QString& name) override {
    // With no controller left to ask, any name other than that of a default-constructed
    // AudioDeviceInfo counts as valid.
    return controller_ ? controller_->audioDeviceValid(name) : name != AudioDeviceInfo().name;
  }
  // Called from the detection thread: the signal leaves from the
  // controller's own thread.
  void ShowAudioVolumeSettingChanged() override {
    // Spares posting to a null target. The lambda carries its own guarded pointer and tests it
    // again, because the controller may go away between posting and running.
    if (!controller_) return;
    QMetaObject::invokeMethod(
        controller_.data(), [c = controller_] { if (c) emit c->showAudioVolumeSettingChanged(); },
        Qt::QueuedConnection);
  }

 private:
  QPointer<CameraController> controller_;
};

// Microphones coming and going on the sound server reach the microphone
// controller as a capture-device change (the video devices' watcher does
// not see them). A child of the controller; its thread ends before it does,
// and at quit.
class MicrophoneListWatcher : public QObject {
 public:
  explicit MicrophoneListWatcher(AudioController* audio) : QObject(audio), audio_(audio) {
    const bool started = watcher_.Start([this](coreaudio::EventKind kind, uint32_t) {
      // Other kinds of events from the sound server are dropped here, before anything is posted,
      // so they cost the interface thread nothing.
      if (kind != coreaudio::EventKind::SourceAdded && kind != coreaudio::EventKind::SourceRemoved) return;
      // Posted with this object as the context, so the controller is called on the watcher
      // object's own thread, and Qt discards calls still waiting when the object is destroyed.
      QMetaObject::invokeMethod(this, [this] { audio_->onDeviceChanged(); }, Qt::QueuedConnection);
    });
    if (!started) LLOGW << "no sound server: microphones that come or go are seen at the next camera change";
    if (QCoreApplication* app = QCoreApplication::instance()) {
      // Ends the listening while the application object still exists. The destructor calls Stop()
      // again afterwards, so Stop() has to accept being called twice.
      connect(app, &QCoreApplication::aboutToQuit, this, [this] { watcher_.Stop(); });
    }
  }
  // The callback given to Start() uses `this`, so listening has to end before the members are torn
  // down.
  ~MicrophoneListWatcher() override { watcher_.Stop(); }

 private:
  AudioController* audio_;  // the parent
  coreaudio::EventWatcher watcher_;
};

}  // namespace

void ControllerPreviewServices::CreateAudioController(QObject* previewer) {
  // A repeated call keeps the first controller, so the connections below are not doubled.
  if (audio_) return;
  audio_ = new AudioController(previewer, std::make_shared<ControllerAudioServices>(controller_.data()));
  if (controller_) {
    // Queued, so the microphone controller handles a device change from its event loop, after the
    // camera controller's emit has returned.
    QObject::connect(controller_.data(), &CameraController::deviceChanged, audio_.data(),
                     &AudioController::onDeviceChanged, Qt::QueuedConnection);
    QObject::connect(controller_.data(), &CameraController::audioDeviceValidChanged, audio_.data(),
                     &AudioController::audioDeviceValidChanged);
  }
  // `previewer` may be any QObject as a parent; the two recording connections are made just when
  // it really is a CameraPreviewer.
  if (auto* p = qobject_cast<CameraPreviewer*>(previewer)) {
    // The loss of an input is queued and handled after the microphone controller's emit has
    // returned, whereas a switch by the user, connected below in the default way, runs at once
    // when both live on the same thread.
    QObject::connect(audio_.data(), &AudioController::audioInputLostDuringRecording, p,
                     &CameraPreviewer::onAudioInputLostDuringRecording, Qt::QueuedConnection);
    QObject::connect(audio_.data(), &AudioController::inputDeviceSwitchedByUser, p,
                     &CameraPreviewer::onInputDeviceSwitchedByUser);
  }
  // No pointer is kept: the watcher makes itself a child of the microphone controller, which
  // deletes it.
  new MicrophoneListWatcher(audio_.data());
}

AudioController* ControllerPreviewServices::audioController() const { return audio_.data(); }

void ControllerPreviewServices::DetectUnlessHostChangeDebouncing() {
  if (audio_) audio_->detectUnlessHostChangeDebouncing();
}

void ControllerPreviewServices::ClearSupportHostVolumeWhenNoCamera() {
  if (audio_) audio_->clearSupportHostVolumeWhenNoCamera();
}

AudioDeviceInfo ControllerPreviewServices::CurrentInputDevice() {
  return audio_ ? audio_->currentDevice() : AudioDeviceInfo();
}

QString ControllerPreviewServices::SelectedAudioDeviceName() {
  return audio_ ? audio_->currentDevice().name : QString();
}

// --- usage events -------------------------------------------------------------

void ControllerPreviewServices::SetPreviewer(CameraPreviewer* previewer) { previewer_ = previewer; }

// Gives the size and the frame rate that end the preview, recording and screenshot events: 1920 by
// 1080 at 30 becomes {"1920x1080", 30}. Without a previewer it still gives two values, an empty
// string and 0, so the number and order of an event's arguments stay the same.
QVariantList ControllerPreviewServices::VideoArgs() const {
  if (!previewer_) return {QString(), 0};
  const ViewData format = previewer_->GetCurrentFormat();
  return {QStringLiteral("%1x%2").arg(format.width).arg(format.height), format.frame_rate};
}

// The receiver gets the arguments by position: the event's own values first, then the two from
// VideoArgs(). Opening a 1280 by 720 preview at 30 sends {reason, true, "1280x720", 30}. New
// values of an event would shift those that follow.
void ControllerPreviewServices::ReportPreviewChangeEvent(const std::string& reason, bool opened) {
  ShellHooks::ReportEvent(QStringLiteral("ReportPreviewChangeEvent"),
                          QVariantList{QString::fromStdString(reason), opened} + VideoArgs());
}

void ControllerPreviewServices::ReportRecordingStartEvent(const std::string& audio_device) {
  ShellHooks::ReportEvent(QStringLiteral("ReportRecordingStartEvent"),
                          QVariantList{QString::fromStdString(audio_device)} + VideoArgs());
}

void ControllerPreviewServices::ReportRecordingEndEvent(const std::string& reason, float size_mb, int seconds) {
  // The size is widened to double, so the list holds a double and not a float for the receiver to
  // convert.
  ShellHooks::ReportEvent(QStringLiteral("ReportRecordingEndEvent"),
                          QVariantList{QString::fromStdString(reason), double(size_mb), seconds} + VideoArgs());
}

void ControllerPreviewServices::ReportScreenShotEvent(int size_kb, bool success) {
  ShellHooks::ReportEvent(QStringLiteral("ReportScreenShotEvent"), QVariantList{size_kb, success} + VideoArgs());
}

// Carries four strings and, unlike the other events here, no size or frame rate, as it is not tied
// to a running preview format.
void ControllerPreviewServices::ReportMicrophoneOperationEvent(const std::string& action, const std::string& status,
                                                               const std::string& camera_serial,
                                                               const std::string& microphone) {
  ShellHooks::ReportEvent(QStringLiteral("ReportMicrophoneOperationEvent"),
                          {QString::fromStdString(action), QString::fromStdString(status),
                           QString::fromStdString(camera_serial), QString::fromStdString(microphone)});
}

// --- wiring -----------------------------------------------------------------

PreviewVideoModeAux MakePreviewVideoModeAux(int32_t pan, int32_t tilt, int32_t camera_clicked, bool privacy,
                                            bool resolution_changed) {
  PreviewVideoModeAux aux;
  aux.pan = pan;
  aux.tilt = tilt;
  aux.camera_click = camera_clicked;
  aux.privacy = privacy;
  aux.resolution_changed = resolution_changed;
  return aux;
}

namespace {

// What the free functions below share: the previewer, its services and the camera it listens to
// now. The guarded pointers turn null by themselves when their object is destroyed, so readers
// test them each time.
struct PreviewerLinkState {
  QPointer<CameraPreviewer> previewer;
  // The preview state as last announced, for readers off the interface thread.
  std::atomic<int> announced_state{-1};
  // Weak, so the link does not keep the services alive; users lock it and have to cope with null.
  // It is filled by the default factory alone and stays empty with a custom one.
  std::weak_ptr<ControllerPreviewServices> services;
  QPointer<CameraCorv> camera;
  // Handle of the one connection made to a lambda. Qt cannot recognise a repeated lambda as the
  // same slot, so Qt::UniqueConnection is no help there and the handle is needed to cut it.
  QMetaObject::Connection aux_connection;
};

// Built at the first call and kept until the process ends, so the order in which other static
// objects are set up does not matter.
PreviewerLinkState& PreviewerLink() {
  static PreviewerLinkState state;
  return state;
}

void DetachPreviewerFromCamera(CameraCorv* camera) {
  PreviewerLinkState& link = PreviewerLink();
  QObject::disconnect(link.aux_connection);
  link.aux_connection = QMetaObject::Connection();
  // Cuts every connection from this camera to the previewer at once, so a signal added in
  // AttachPreviewerToCamera() needs no line of its own here.
  if (link.previewer && camera != nullptr) QObject::disconnect(camera, nullptr, link.previewer.data(), nullptr);
  if (link.camera == camera) link.camera = nullptr;
}

void AttachPreviewerToCamera(CameraCorv* camera) {
  PreviewerLinkState& link = PreviewerLink();
  CameraPreviewer* previewer = link.previewer.data();
  if (previewer == nullptr || camera == nullptr) return;
  // The previewer follows one camera at a time: going from camera A to B cuts A's signals first,
  // or reports from both would reach the previewer.
  if (link.camera && link.camera != camera) DetachPreviewerFromCamera(link.camera.data());
  // Attaching the same camera again does not pass through the detach above. Dropping the old
  // lambda connection here keeps each report from being handled twice.
  QObject::disconnect(link.aux_connection);
  link.camera = camera;
  // The camera's report carries the whole vendor record; the previewer keeps
  // the fields it acts on. The status word's bits 2..4 hold the control last
  // used on the camera body, bit 13 a change of the streaming resolution.
  link.aux_connection = QObject::connect(
      camera, &CameraCorv::videoAuxdataChanged, previewer, [previewer](VideoMode mode, VideoModeAuxiliaryData data) {
        previewer->onVideoModeChanged(static_cast<int>(mode),
                                      MakePreviewVideoModeAux(data.tilt, data.pan, data.status_value, data.privacy,
                                                              data.status_bit13));
      });
  // Member functions can be compared, so for this connection and the next two Qt::UniqueConnection
  // is enough to make a repeated attach harmless.
  QObject::connect(camera, &CameraCorv::forcedVerticalChanged, previewer,
                   &CameraPreviewer::onRequestForcedVerticalChanged, Qt::UniqueConnection);
  QObject::connect(camera, &CameraCorv::requestSetSmartboard, previewer, &CameraPreviewer::onRequestSetSmartboard,
                   Qt::UniqueConnection);
  QObject::connect(camera, &CameraCorv::horizontalCorrectionCheckStateChanged, previewer,
                   &CameraPreviewer::onRequestSetTrackForbiddenArea, Qt::UniqueConnection);
}

void AttachPreviewerToController(CameraController* controller, const PreviewerFactory& make) {
  PreviewerLinkState& link = PreviewerLink();
  CameraPreviewer* previewer = make(controller);
  // The factory may fail. The link then keeps its earlier contents, and without a previewer in it
  // the questions below answer -1, false or empty.
  if (previewer == nullptr) {
    LLOGE << "no previewer for the camera controller";
    return;
  }
  link.previewer = previewer;
  // Set before the first stateChanged, so a reader on another thread gets the real starting state
  // and not the -1 that stands for no previewer.
  link.announced_state = static_cast<int>(previewer->state());
  QObject::connect(
      previewer, &CameraPreviewer::stateChanged, previewer,
      [previewer] { PreviewerLink().announced_state = static_cast<int>(previewer->state()); },
      Qt::DirectConnection);
  QObject::connect(controller, &CameraController::cameraChanged, previewer, &CameraPreviewer::onCameraChanged,
                   Qt::UniqueConnection);
  // The camera polls its state faster while its picture is on screen.
  QObject::connect(previewer, &CameraPreviewer::stateChanged, controller, &CameraController::onPreviewerStateChanged);
  QObject::connect(previewer, &CameraPreviewer::isVerticalResolutionChanged, controller,
                   &CameraController::isVerticalResolutionChanged);
}

}  // namespace

// Prepares the callbacks and builds nothing yet; `make` runs when a controller is attached. A
// custom factory replaces the whole default block, so the surfaces, the microphone controller and
// the link to the services exist then just if that factory provides them.
void InstallPreviewerHooks(PreviewerFactory make) {
  if (!make) {
    make = [](CameraController* controller) {
      auto services = std::make_shared<ControllerPreviewServices>(controller);
      // Has to come before Singleton(), so that the services are already in place when the
      // previewer is built.
      CameraPreviewer::SetDefaultServices(services);
      CameraPreviewer* previewer = CameraPreviewer::Singleton();
      // Until this call the usage events have no format to report and send an empty size and a
      // rate of 0.
      services->SetPreviewer(previewer);
      services->CreateSurfaces(previewer);
      services->CreateAudioController(previewer);
      PreviewerLink().services = services;
      return previewer;
    };
  }
  ControllerServices& services = ControllerServices::Get();
  // Copied before the slot is overwritten, since the new callback calls it. Earlier attach work
  // thus still runs, and runs first. Installing twice would put two attaches in the chain and
  // connect the controller's signals more than once, so install once.
  auto previous_attach = services.attach;
  services.attach = [previous_attach, make](CameraController* controller) {
    if (previous_attach) previous_attach(controller);
    AttachPreviewerToController(controller, make);
  };
  services.previewer_state = [] {
    CameraPreviewer* previewer = PreviewerLink().previewer.data();
    return previewer ? static_cast<int>(previewer->state()) : -1;
  };
  // These two slots are replaced and not chained, unlike attach above: whatever was set in them
  // before is no longer called.
  services.detach_camera = DetachPreviewerFromCamera;
  services.attach_camera = AttachPreviewerToCamera;
  // The area editors read the preview's format and newest frame (the
  // panorama sweep does so from its worker thread; the previewer lives as
  // long as the process).
  // A preset scene in desk view is refused while the preview runs a
  // portrait format.
  CameraCorv::SetVerticalPreviewQuery([] {
    CameraPreviewer* previewer = PreviewerLink().previewer.data();
    return previewer != nullptr && previewer->isVerticalResolution();
  });
  TrackAreaServices& track = TrackAreaServices::Get();
  track.current_format = [] {
    CameraPreviewer* previewer = PreviewerLink().previewer.data();
    // A default QSize is invalid (-1 by -1), so a caller can tell "no previewer" from a real
    // format with isValid().
    if (previewer == nullptr) return QSize();
    const ViewData format = previewer->GetCurrentFormat();
    return QSize(format.width, format.height);
  };
  track.newest_frame = [](cv::Mat& out) {
    // Without a previewer `out` is left as it was, so a caller that reuses a matrix has to clear
    // it first to notice that no frame came.
    if (CameraPreviewer* previewer = PreviewerLink().previewer.data()) previewer->GetRecordWhiteFrame(out);
  };
  services.generate_thumbnail = [](const QString& path) {
    CameraPreviewer* previewer = PreviewerLink().previewer.data();
    return previewer ? previewer->GenerateThumbnails(path) : QString();
  };
}

CameraPreviewer* ConnectedPreviewer() { return PreviewerLink().previewer.data(); }

// False means that the default services do not exist (yet) and that nothing was remembered, so a
// whiteboard made before the controller is attached has to be offered again.
bool ConnectSmartWhiteboard(QObject* object, PreviewSmartWhiteboard* board) {
  std::shared_ptr<ControllerPreviewServices> services = PreviewerLink().services.lock();
  if (!services) return false;
  services->SetSmartWhiteboard(object, board);
  return true;
}

int ConnectedPreviewState() {
  PreviewerLinkState& link = PreviewerLink();
  CameraPreviewer* previewer = link.previewer.data();
  if (previewer == nullptr) return -1;
  // On the previewer's own thread the live state is read. Elsewhere the atomic copy is used, which
  // the direct stateChanged connection refreshes during the emit; it can trail the live state for
  // a moment while a change is being announced.
  if (QThread::currentThread() == previewer->thread()) return static_cast<int>(previewer->state());
  return link.announced_state.load();
}

int ConnectedRecorderState() {
  CameraPreviewer* previewer = ConnectedPreviewer();
  return previewer ? static_cast<int>(previewer->recorderState()) : -1;
}

void RegisterPreviewerQmlTypes() {
  CameraPreviewer* previewer = ConnectedPreviewer();
  // Without a previewer nothing at all is registered, not even the enum container at the end, so
  // this has to run after a controller has been attached.
  if (previewer == nullptr) return;
  qmlRegisterSingletonInstance("Rureva", 1, 0, "Previewer", previewer);
  // The parts registered here depend on the default services; QML that imports them finds each
  // name just when its object existed at this moment.
  if (auto services = PreviewerLink().services.lock()) {
    if (services->audioController() != nullptr) {
      qmlRegisterSingletonInstance<QObject>("Rureva", 1, 0, "AudioController", services->audioController());
    }
    if (services->trackForbiddenAreaSurface() != nullptr) {
      qmlRegisterSingletonInstance<QObject>("Rureva", 1, 0, "TrackForbiddenAreaSurface",
                                            services->trackForbiddenAreaSurface());
    }
    if (services->trackAreaSurface() != nullptr) {
      qmlRegisterSingletonInstance<QObject>("Rureva", 1, 0, "TrackAreaSurface", services->trackAreaSurface());
    }
  }
  // Lets QML use the enum values by name; the text is the error QML reports when a document tries
  // to create such an object.
  qmlRegisterUncreatableMetaObject(PreviewRecordEnums::staticMetaObject, "Rureva", 1, 0, "PreviewRecordEnums",
                                   QStringLiteral("PreviewRecordEnums is an enum container"));
}

}  // namespace Rureva
