#pragma once

// The live picture of the active camera: which device to open, in which
// format, when to start, stop and restart the capture, the preview state
// and texts the interface shows, recording and photos, the virtual-camera
// choice and the reactions to the camera's video modes.

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "preview_record_session/preview_record_enums.h"
#include "previewer/preview_format.h"
#include "previewer/preview_format_manager.h"

namespace avf {
class V4l2Io;
}
namespace cv {
class Mat;
}
namespace uvc {
class UVCCameraExtendController;
}

namespace Rureva {

class PreviewRecordSession;
class PreviewServices;
class SerialQueue;
class PreviewCamera;
class AlgFpsMonitor;
class AiRecordSurface;

// What the previewer reads of the auxiliary data of the camera's video-mode
// reports.
struct PreviewVideoModeAux {
  int32_t pan = 0;
  int32_t tilt = 0;
  int32_t camera_click = 0;
  bool privacy = false;
  bool resolution_changed = false;
};

class CameraPreviewer : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString selectShowName READ selectShowName NOTIFY selectShowNameChanged)
  Q_PROPERTY(QString curFormat READ curFormat WRITE setCurFormat NOTIFY curFormatChanged)
  Q_PROPERTY(QString recordingTime READ recordingTime NOTIFY recordingTimeChanged)
  Q_PROPERTY(QString previewStreamUseDesc READ previewStreamUseDesc WRITE setPreviewStreamUseDesc NOTIFY previewStreamUseDescChanged)
  Q_PROPERTY(QString previewStreamUseDescArg READ previewStreamUseDescArg WRITE setPreviewStreamUseDescArg NOTIFY previewStreamUseDescArgChanged)
  Q_PROPERTY(QString previewStreamMainDesc READ previewStreamMainDesc WRITE setPreviewStreamMainDesc NOTIFY previewStreamMainDescChanged)
  Q_PROPERTY(QString toastDesc READ toastDesc WRITE setToastDesc NOTIFY toastDescChanged)
  Q_PROPERTY(QStringList recordFormats READ recordFormats CONSTANT)
  Q_PROPERTY(Rureva::PreviewRecordEnums::PreviewState state READ state NOTIFY stateChanged)
  Q_PROPERTY(QVideoSink* videoSurface READ videoSurface WRITE setVideoSurface NOTIFY videoSurfaceChanged)
  Q_PROPERTY(Rureva::PreviewRecordEnums::RecorderState recorderState READ recorderState NOTIFY recorderStateChanged)
  Q_PROPERTY(bool muteRecording READ muteRecording WRITE setMuteRecording NOTIFY muteRecordingChanged)
  Q_PROPERTY(bool isVerticalResolution READ isVerticalResolution WRITE setIsVerticalResolution NOTIFY isVerticalResolutionChanged)
  Q_PROPERTY(bool enableHDR READ enableHDR WRITE setHDREnabled NOTIFY enableHDRChanged)
  Q_PROPERTY(bool isVirtual READ isVirtual WRITE setVirtual NOTIFY isVirtualChanged)
  Q_PROPERTY(bool virtualStatus READ virtualStatus WRITE setVirtualStatus NOTIFY virtualStatusChanged)
  Q_PROPERTY(bool is4k READ is4k NOTIFY is4kChanged)
  Q_PROPERTY(bool is4kVertical READ is4kVertical NOTIFY is4kVerticalChanged)
  Q_PROPERTY(bool resolutionSwitching READ resolutionSwitching WRITE setResolutionSwitching NOTIFY resolutionSwitchingChanged)
  Q_PROPERTY(int recordFormatIndex READ recordFormatIndex WRITE setRecordFormatIndex NOTIFY recordFormatIndexChanged)
  Q_PROPERTY(int algFps READ algFps WRITE setAlgFps NOTIFY algFpsChanged)

 public:
  static constexpr const char* kVirtualCameraId = "4BA85DDE-7965-43F0-BEF3-EF2BD91FB4D3";

  // The application's previewer, over the services the application installed.
  static CameraPreviewer* Singleton();
  // Installs the neighbours the singleton uses; call before its first use.
  static void SetDefaultServices(std::shared_ptr<PreviewServices> services);

  explicit CameraPreviewer(std::shared_ptr<PreviewServices> services, QObject* parent = nullptr,
                           std::shared_ptr<avf::V4l2Io> io = nullptr);
  ~CameraPreviewer() override;

  // Properties.
  QString selectShowName() const;
  QString curFormat() const;
  void setCurFormat(QString name);
  QString recordingTime() const;
  QString previewStreamUseDesc() const { return preview_stream_use_desc_; }
  void setPreviewStreamUseDesc(const QString& v);
  QString previewStreamUseDescArg() const { return preview_stream_use_desc_arg_; }
  void setPreviewStreamUseDescArg(const QString& v);
  QString previewStreamMainDesc() const { return preview_stream_main_desc_; }
  void setPreviewStreamMainDesc(const QString& v);
  QString toastDesc() const { return toast_desc_; }
  void setToastDesc(const QString& v);
  QStringList recordFormats() const { return record_formats_; }
  PreviewRecordEnums::PreviewState state() const { return state_; }
  QVideoSink* videoSurface() const { return video_surface_; }
  void setVideoSurface(QVideoSink* sink);
  PreviewRecordEnums::RecorderState recorderState() const;
  bool muteRecording() const;
  void setMuteRecording(bool mute);
  bool isVerticalResolution() const;
  void setIsVerticalResolution(bool v);
  bool enableHDR() const { return enable_hdr_; }
  void setHDREnabled(bool v);
  bool isVirtual() const { return is_virtual_; }
  void setVirtual(bool v) { setVirtualImp(v, false); }
  bool virtualStatus() const { return virtual_status_; }
  void setVirtualStatus(bool v);
  bool is4k() const;
  bool is4kVertical() const;
  bool resolutionSwitching() const { return resolution_switching_; }
  void setResolutionSwitching(bool v);
  int recordFormatIndex() const;
  void setRecordFormatIndex(int index);
  int algFps() const { return alg_fps_; }
  void setAlgFps(int fps);

  // Used by the rest of the application.
  ViewData GetCurrentFormat() const;
  void ResetPreviewerSettings();
  // The caller holds the render mutex. After a capture error the device is
  // reopened without the interface thread waiting on it.
  void StartRender(bool after_error = false);
  // The active camera's vendor-extension controller; empty without a camera.
  std::shared_ptr<uvc::UVCCameraExtendController> GetCameraExtendController() const;
  CameraFormatCapability makeCameraCapability(PreviewCamera* camera) const;
  void applyFormatChangeResult(const FormatSelectResult& result);
  void setVirtualImp(bool enable, bool keep_preset_scene);
  void setVirturlWithH5(bool opened) { emit enableVirtualCameraWithH5(opened); }
  const std::atomic<bool>* virtualCameraOpened() const { return &device_opened_; }
  void finalizeRecording(PreviewRecordEnums::RecorderError error);
  void GetRecordWhiteFrame(cv::Mat& out);
  QString GenerateThumbnails(const QString& path);
  PreviewRecordSession* session() const { return session_; }
  PreviewFormatManager* formatManager() const { return format_manager_; }
  AiRecordSurface* aiRecordSurface() const { return ai_record_surface_; }
  AlgFpsMonitor* algFpsMonitor() const { return alg_fps_monitor_; }
  bool closedByUser() const { return closed_by_user_; }
  PreviewRecordEnums::FinishRecordReason finishReason() const { return finish_reason_; }
  bool cameraStatusTimerActive() const { return camera_status_timer_->isActive(); }
  // A camera status check is waiting for the camera's answer.
  bool cameraStatusCheckPending() const { return status_check_running_; }
  // Requests on the device worker whose answers have not come back.
  int deviceRequestsPending() const { return device_requests_pending_; }

  Q_INVOKABLE void resetPreviewer();
  Q_INVOKABLE void openPreviewByUser();
  Q_INVOKABLE void closePreviewByUser();
  Q_INVOKABLE void closePreview(bool close_app = false);
  Q_INVOKABLE void startPreview();
  Q_INVOKABLE bool openVirtualCamera();
  Q_INVOKABLE void switchHorizontalVertical();
  Q_INVOKABLE void startRecording();
  Q_INVOKABLE void stopRecording(
      Rureva::PreviewRecordEnums::FinishRecordReason reason = PreviewRecordEnums::FinishRecordReason::Default);
  Q_INVOKABLE void pauseRecording();
  Q_INVOKABLE void continueRecording();
  Q_INVOKABLE void capturePic();

 signals:
  void cameraChanged();
  void stateChanged();
  void videoSurfaceChanged();
  void resolutionSwitchingChanged();
  void previewStartedResync();
  void previewStreamUseDescChanged();
  void previewStreamUseDescArgChanged();
  void previewStreamMainDescChanged();
  void toastDescChanged();
  void pauseApplyEffect();
  void resumeApplyEffect();
  void curFormatChanged();
  void selectShowNameChanged();
  void resolutionChanged(bool is_4k);
  void isVerticalResolutionChanged();
  void is4kChanged();
  void is4kVerticalChanged();
  void streamLocked();
  void horizontalCorrectionCloseToast();
  void vertical4k30SupportAudioMode(QString str);
  void captureFinished(bool success);
  void recordFinished(bool success);
  void recorderStateChanged();
  void recordingTimeChanged();
  void recordErrorOccurred(QString errStr);
  void recordFormatIndexChanged();
  void muteRecordingChanged();
  void isVirtualChanged();
  void virtualStatusChanged();
  void preventRepeateOpen();
  void enableVirtualCameraWithH5(bool opened);
  void closeHighFrameToast(QString str);
  void enableHDRChanged();
  void algFpsChanged();
  void promptFPSToLow();

 public slots:
  void onCameraChanged();
  void onPreviewerStateChanged();
  void onPreviewerError(Rureva::PreviewRecordEnums::PreviewError error, QString error_msg);
  void onUpdateVideoData(QVideoFrame frame);
  void onPreviewStartedResync();
  void onCurformatChanged();
  void onUpdatePreviewFormat(Rureva::ViewData new_format,
                             Rureva::FormatType format_type = Rureva::Format1920x1080P30,
                             bool need_restart_previewer = false, bool need_update_model = false);
  void onCheckCameraStatusTimeout();
  void RefreshAllowMultiAppAccess() {}
  void onResChanged(int width, int height, int fps);
  void onRecordingTimeChanged(qint64 duration_ms);
  void onRecorderStateChanged(Rureva::PreviewRecordEnums::RecorderState status,
                              Rureva::PreviewRecordEnums::RecorderError error);
  void onRequestOpenVirtualCamera(QString cameraName, bool device_occupied, bool device_opened);
  void onNotifyVirtualRunning();
  void onNotifyVirtualNoRunning();
  void onIsVirtualChanged();
  void onEnableVirtualCameraWithH5(bool opened);
  void onVideoModeChanged(int mode, Rureva::PreviewVideoModeAux aux_data);
  void onRequestForcedVerticalChanged();
  void onRequestSetSmartboard(bool enabled);
  void onRequestSetTrackForbiddenArea();
  void onAudioInputLostDuringRecording();
  void onInputDeviceSwitchedByUser();
  void setState(Rureva::PreviewRecordEnums::PreviewState state);

 private:
  void StartRenderLocked();
  // Runs `request` on the device worker and then `answer` with its result on
  // this object's thread; `current` is false when the camera changed or the
  // preview went away in between.
  template <typename Result>
  void RequestFromDevice(std::function<Result()> request, std::function<void(Result, bool current)> answer);
  // The same, with `answer` called only while the camera is the one the
  // request was made for (whatever became of the preview meanwhile).
  template <typename Result>
  void RequestForCamera(std::function<Result()> request, std::function<void(Result)> answer);
  // The steps of a camera change after the optional streaming-size read.
  void FinishCameraChange(PreviewCamera* camera, FormatType type);
  // Lets the camera bring its audio mode in line with a stream format; its
  // read of the camera's mode is made on the device worker.
  void SyncVerticalAudioMode(PreviewCamera* camera, const QString& format_name);
  void ContinueAfterStreamOpenCheck(bool answered, bool open, const StreamFormatDetection& r);
  void ReportPreviewClosed(const std::string& reason);
  void applyEffectForVideoMode(PreviewCamera* camera, int mode);
  void SetIs4kVertical(bool v);

  std::shared_ptr<PreviewServices> services_;
  PreviewRecordSession* session_;
  PreviewRecordEnums::PreviewState state_ = PreviewRecordEnums::PreviewState::PreviewNull;
  QPointer<QVideoSink> video_surface_;  // owned by the view, which may destroy it
  bool resolution_switching_ = false;
  QMutex render_mutex_;
  bool closed_by_user_ = false;
  bool settings_reset_pending_ = false;
  QString preview_stream_use_desc_;
  QString preview_stream_use_desc_arg_;
  QString preview_stream_main_desc_;
  QString toast_desc_;
  PreviewFormatManager* format_manager_;
  QTimer* camera_status_timer_;
  bool status_check_running_ = false;
  // Counts resolution switches, so that a status answer asked for before a
  // switch is not taken for the format after it.
  uint64_t switch_count_ = 0;
  // While the camera's stream-open answer is awaited, the newest stream
  // format seen, applied once it arrives.
  bool stream_open_check_running_ = false;
  StreamFormatDetection pending_stream_format_;
  // Bumped when the camera changes or the preview goes away: device answers
  // of an older generation are dropped.
  uint64_t device_generation_ = 0;
  // Bumped by every camera change only.
  uint64_t camera_generation_ = 0;
  int device_requests_pending_ = 0;
  qint64 recording_seconds_ = 0;
  QStringList record_formats_;
  QMutex record_mutex_;
  PreviewRecordEnums::FinishRecordReason finish_reason_ = PreviewRecordEnums::FinishRecordReason::Default;
  bool restart_render_after_record_ = false;
  bool is_virtual_ = false;
  bool virtual_status_ = false;
  std::atomic<bool> device_opened_{false};
  qint64 fps_window_start_ms_ = 0;
  bool enable_hdr_ = false;
  int32_t alg_fps_ = 0;
  AlgFpsMonitor* alg_fps_monitor_;
  AiRecordSurface* ai_record_surface_;
  std::string last_camera_device_id_;
  int32_t frame_count_ = 0;
  int32_t measured_fps_ = 0;
  // The camera's vendor requests wait here, never on the interface thread.
  std::unique_ptr<SerialQueue> device_queue_;
};

}  // namespace Rureva

Q_DECLARE_METATYPE(Rureva::PreviewVideoModeAux)
