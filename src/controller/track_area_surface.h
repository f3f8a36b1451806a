#pragma once

// The tracking-angle settings popup: the four screen limits (left, right,
// top, bottom) within which AI tracking may turn the gimbal. A limit is set
// by steering the gimbal to the edge and confirming; the limits live in the
// camera's tracking-area record.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtMultimedia/QVideoFrame>
#include <QtMultimedia/QVideoSink>

#include <functional>
#include <memory>

#include "camera/camera_operation_queue.h"
#include "uvc_camera.h"

namespace Rureva {

class CameraCorv;

class TrackAreaSurface : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVideoSink* videoSurface READ videoSurface WRITE setVideoSurface NOTIFY videoSurfaceChanged)
  Q_PROPERTY(bool enterSettingPage READ enterSettingPage WRITE setEnterSettingPage NOTIFY enterSettingPageChanged)
  Q_PROPERTY(bool enableTrackArea READ enableTrackArea WRITE setEnableTrackArea NOTIFY enableTrackAreaChanged)
  Q_PROPERTY(int cameraRotate READ cameraRotate WRITE setCameraRotate NOTIFY cameraRotateChanged)
  Q_PROPERTY(float leftMargin READ leftMargin WRITE setLeftMargin NOTIFY leftMarginChanged)
  Q_PROPERTY(float rightMargin READ rightMargin WRITE setRightMargin NOTIFY rightMarginChanged)
  Q_PROPERTY(float topMargin READ topMargin WRITE setTopMargin NOTIFY topMarginChanged)
  Q_PROPERTY(float bottomMargin READ bottomMargin WRITE setBottomMargin NOTIFY bottomMarginChanged)
  Q_PROPERTY(float currentYaw READ currentYaw NOTIFY currentYawChanged)
  Q_PROPERTY(float currentPitch READ currentPitch NOTIFY currentPitchChanged)
  Q_PROPERTY(bool isGuiding READ isGuiding WRITE setIsGuiding NOTIFY isGuidingChanged)
  Q_PROPERTY(int editState READ editState WRITE setEditState NOTIFY editStateChanged)

 public:
  explicit TrackAreaSurface(QObject* parent = nullptr);
  ~TrackAreaSurface() override;

  QVideoSink* videoSurface() const { return video_sink_; }
  void setVideoSurface(QVideoSink* sink);
  bool enterSettingPage() const { return enter_setting_page_; }
  void setEnterSettingPage(bool enter);
  bool enableTrackArea() const { return enable_track_area_; }
  void setEnableTrackArea(bool on);
  int cameraRotate() const { return rotation_; }
  void setCameraRotate(int rotation);
  float leftMargin() const;
  float rightMargin() const;
  float topMargin() const;
  float bottomMargin() const;
  void setLeftMargin(float);
  void setRightMargin(float);
  void setTopMargin(float);
  void setBottomMargin(float);
  float currentYaw() const;
  float currentPitch() const;
  bool isGuiding() const { return is_guiding_; }
  void setIsGuiding(bool guiding);
  int editState() const { return edit_state_; }
  void setEditState(int state);

  Q_INVOKABLE void resetTrackArea();

  void stop();
  // The camera's record is read and written on the camera's device worker:
  // each operation that needs the camera finishes when its answer is in,
  // and later operations wait for it.
  void UpdateTrackAreaData();
  // An operation is waiting for the camera, or for one before it.
  bool cameraBusy() const { return operations_.Busy(); }
  bool canUpdatePTZPosition(int yaw, int pitch, int& outYaw, int& outPitch) const;
  void reportAreaTrackingOperationEvent(bool adjust);
  // The record as last read or written.
  const TrackAreaInfo& record() const { return record_; }

 public slots:
  void onProcessVideoFrame(QVideoFrame frame);
  void onCameraChanged();
  void onGetPTZFromCamera(int yaw, int pitch);
  void onCameraRotatedChanged();
  void onTrackAreaStatusExceptionChanged();

 signals:
  void videoSurfaceChanged();
  void enterSettingPageChanged();
  void enableTrackAreaChanged();
  void cameraRotateChanged();
  void leftMarginChanged();
  void rightMarginChanged();
  void topMarginChanged();
  void bottomMarginChanged();
  void currentYawChanged();
  void currentPitchChanged();
  void isGuidingChanged();
  void editStateChanged();
  void horizontalMarginToSmall();
  void verticalMarginToSmall();
  void statusExceptionChanged(int status);
  void reachTheThreshold();
  void closeMirrorToast();

 private:
  enum Edge { kLeft, kRight, kTop, kBottom };
  // A margin in tenths of a degree, in screen sense; 0 under an unknown
  // rotation.
  int MarginTenths(Edge edge) const;
  void SetMargin(Edge edge);
  void SetMarginOp(Edge edge, float yaw, float pitch, const CameraOperationQueue::Done& done);
  void EnterSettingPageOp(bool enter, const CameraOperationQueue::Done& done);
  // Writes the record and reads it back, then calls `then`.
  void WriteAndReadBack(std::function<void()> then);
  // Whether `camera` is still the active camera.
  static bool StillActive(const std::weak_ptr<CameraCorv>& camera);
  void EmitPageSignals();
  void EmitMarginSignals();

  QPointer<QVideoSink> video_sink_;
  bool enter_setting_page_ = false;
  bool enable_track_area_ = false;
  bool is_guiding_ = false;
  int rotation_ = 0;
  int edit_state_ = 0;
  float cur_yaw_ = 0;
  float cur_pitch_ = 0;
  TrackAreaInfo record_;
  CameraOperationQueue operations_;
};

}  // namespace Rureva
