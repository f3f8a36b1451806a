#pragma once

#include <QtCore/QObject>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/camera_clock.h"
#include "uvc_camera.h"

class QTimer;

namespace uvc {
class UVCCameraController;
class UVCCameraExtendController;
}  // namespace uvc

namespace Rureva {

// Periodic and slow work of one camera, on a thread of its own: polls the
// video mode (camera-status period), the tracked objects and the drawn boxes
// (200 ms while switched on), follows a requested preset position, and runs
// gimbal, zoom and roll commands with retries. Holds only weak references to
// the camera's controllers; results go out as signals.
class CameraMonitor : public QObject {
  Q_OBJECT

 public:
  CameraMonitor(std::shared_ptr<uvc::UVCCameraController> controller,
                std::shared_ptr<uvc::UVCCameraExtendController> extend_controller,
                QObject* parent = nullptr);
  ~CameraMonitor() override;

  // Called on the camera object's thread.
  void SetCheckTrack(bool check);
  void SetCheckVideoMode(bool check);
  void setCheckDrawRects(bool check);
  void MovePanTilt(double pan_speed, double tilt_speed);
  void AddPanTilt(double pan, double tilt);
  void SetPanTilt(long pan, long tilt);
  void SetZoom(long zoom);
  void SetRoll(double roll);
  void ResetPTZ();
  void SetTrackingInitState(const std::string& type, int number);
  void SetPresetPositionParams(VideoMode mode, const VideoModeAuxiliaryData& aux);

  bool stopped() const { return stopped_.load(); }

  // Zoom value the camera reports, clamped to 100..400 and rounded to tens.
  static long NormaliseReportedZoom(long zoom);
  // Zoom value to send: rounded to the nearest ten, halves away from zero.
  static long RoundZoomToTen(long zoom);
  // Largest speed, either way, a relative move accepts.
  static constexpr double kMaxRelativeSpeed = 1e6;
  // False for speeds a move refuses: not a number, infinite, or too large.
  static bool ValidRelativeSpeed(double value);
  // Speed and direction of one axis of a relative move; an invalid speed
  // gives a stop.
  static CameraControlRelativeInfo RelativeAxis(double value);

 public slots:
  // First thing on the monitor thread.
  void Init();
  void stopAllTimers();
  void onGetTrackObjectTimeOut();
  void onGetVideoModeTimeOut();
  void onGetDrawRectBoxTimeOut();
  void onSetVideoModeTimeOut();

 signals:
  void toMovePanTilt(double pan_speed, double tilt_speed);
  void toAddPanTile(double pan, double tilt);
  void toSetPanTile(long pan, long tilt);
  void toSetZoom(long zoom);
  void toSetRoll(long roll);
  void toSetPresetPositionParams();
  void checkTrack(bool check);
  void checkVideoMode(bool check);
  void toCheckDrawRects(bool check);
  void gotRect(std::vector<UVCRect> objs);
  void gotDrawRects(std::vector<DrawBoxInfo> objs);
  void gotVideoMode(VideoMode mode, VideoModeAuxiliaryData aux_data);
  void enterWhiteBoardFailed();
  void enterDeskViewFailed();
  void detectWhiteBoard();
  void enterWhiteBoardSuccess();
  void enterWhiteboardMode(std::vector<uint8_t> whiteborad_extenddata);
  void zoomChangedFromCamera(long zoom);
  void horizontalCorrectExceed();
  void hostLocationChangedFromCamera(double host_x, double host_y);
  void checkTrackObjTimerStopped();
  void allTimersStopped();
  void uvcConnectFailed();
  void rescanDevice();

 private:
  void OnMovePanTilt(double pan_speed, double tilt_speed);
  void OnAddPanTilt(double pan, double tilt);
  void OnSetPanTilt(long pan, long tilt);
  void OnSetZoom(long zoom);
  void OnSetRoll(long roll);
  void OnSetPresetPositionParams();
  void OnCheckTrack(bool check);
  void OnCheckDrawRects(bool check);
  void OnCheckVideoMode(bool check);
  // Sleeps between retries; ends early once the monitor is stopping.
  void RetryPause();

  std::weak_ptr<uvc::UVCCameraController> controller_;
  std::weak_ptr<uvc::UVCCameraExtendController> extend_controller_;
  QTimer* track_obj_timer_ = nullptr;
  QTimer* video_mode_timer_ = nullptr;
  QTimer* draw_rect_box_timer_ = nullptr;
  QTimer* set_video_mode_timer_ = nullptr;
  VideoMode preset_video_mode_ = kVideoModeNormal;
  VideoModeAuxiliaryData preset_aux_data_;
  VideoMode current_video_mode_ = kVideoModeNormal;
  std::atomic<bool> stopped_{false};
  std::shared_ptr<std::vector<UVCRect>> track_objs_;
  std::string tracking_type_;
  int tracking_number_ = 0;
  std::vector<DrawBoxInfo> draw_boxes_;
  std::shared_ptr<CameraControlInfo> zoom_range_;
  uint32_t last_aux_status_ = 0;
  CameraElapsedTimer uvc_fail_clock_;
  CameraElapsedTimer rescan_clock_;
  CameraElapsedTimer last_poll_clock_;
  CameraElapsedTimer empty_track_clock_;
  // Guards the values that cross threads: the preset position, the tracking
  // state and the zoom range.
  mutable std::mutex mutex_;
};

}  // namespace Rureva

Q_DECLARE_METATYPE(std::vector<UVCRect>)
Q_DECLARE_METATYPE(std::vector<DrawBoxInfo>)
Q_DECLARE_METATYPE(VideoMode)
Q_DECLARE_METATYPE(VideoModeAuxiliaryData)
Q_DECLARE_METATYPE(std::vector<uint8_t>)
