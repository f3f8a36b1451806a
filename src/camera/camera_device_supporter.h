#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

namespace Rureva {

// Which features the connected camera offers, by USB product id, main
// firmware version and (for the colour variant) serial number. Derived once
// when the camera's device information has been read; plain stored values
// afterwards, except supportAllowHostAdjustVolume, which is computed on read.
class CameraDeviceSupporter : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool supportPTZDrag READ supportPTZDrag WRITE enableSupportPTZDrag NOTIFY supportPTZDragChanged)
  Q_PROPERTY(bool supportAutoFraming READ supportAutoFraming WRITE enableSupportAutoFraming NOTIFY supportAutoFramingChanged)
  Q_PROPERTY(bool supportTrackSpeed READ supportTrackSpeed WRITE enableSupportTrackSpeed NOTIFY supportTrackSpeedChanged)
  Q_PROPERTY(bool supportImageTemplate READ supportImageTemplate WRITE enableSupportImageTemplate NOTIFY supportImageTemplateChanged)
  Q_PROPERTY(bool supportPrivacyMode READ supportPrivacyMode WRITE enableSupportPrivacyMode NOTIFY supportPrivacyModeChanged)
  Q_PROPERTY(bool supportAreaTrack READ supportAreaTrack NOTIFY supportAreaTrackChanged)
  Q_PROPERTY(bool supportRollAdjustment READ supportRollAdjustment WRITE enableSupportRollAdjustment NOTIFY supportRollAdjustmentChanged)
  Q_PROPERTY(bool supportAiDenoise READ supportAiDenoise WRITE enableSupportAiDenoise NOTIFY supportAiDenoiseChanged)
  Q_PROPERTY(bool supportSpeakTracking READ supportSpeakTracking WRITE enableSupportSpeakTracking NOTIFY supportSpeakTrackingChanged)
  Q_PROPERTY(bool supportSoundWall READ supportSoundWall WRITE enableSupportSoundWall NOTIFY supportSoundWallChanged)
  Q_PROPERTY(bool supportAutoTrack READ supportAutoTrack WRITE enableSupportAutoTrack NOTIFY supportAutoTrackChanged)
  Q_PROPERTY(bool supportHighlighting READ supportHighlighting WRITE enableSupportHighlighting NOTIFY supportHighlightingChanged)
  Q_PROPERTY(bool supportSmartAdjustment READ supportSmartAdjustment WRITE enableSupportSmartAdjustment NOTIFY supportSmartAdjustmentChanged)
  Q_PROPERTY(bool supportHorizontalCorrection READ supportHorizontalCorrection WRITE enableSupportHorizontalCorrection NOTIFY supportHorizontalCorrectionChanged)
  Q_PROPERTY(bool supportAudioCaptureMode READ supportAudioCaptureMode WRITE enableSupportAudioCaptureMode NOTIFY supportAudioCaptureModeChanged)
  Q_PROPERTY(bool supportMirrorvertically READ supportMirrorvertically WRITE enableSupportMirrorvertically NOTIFY supportMirrorverticallyChanged)
  Q_PROPERTY(bool supportAllowHostAdjustVolume READ supportAllowHostAdjustVolume NOTIFY supportAllowHostAdjustVolumeChanged)

 public:
  enum CameraType {
    VEYRA = 0,
    QTR2PTZB = 1,
    QTR2HOSTB = 2,
    QTR2PTZW = 3,
    QTR2HOSTW = 4,
    QTR3PTZB = 5,
    QTR3HOSTB = 6,
    QTR3PTZW = 7,
    QTR3HOSTW = 8,
  };
  Q_ENUM(CameraType)

  explicit CameraDeviceSupporter(QObject* parent = nullptr);

  void UpdateUIStatus(quint16 product_id, const QString& firmware_version, const QString& serial_number);
  Q_INVOKABLE int GetCameraType();

  bool supportPTZDrag() const { return support_ptz_drag_; }
  bool supportAutoFraming() const { return support_auto_framing_; }
  bool supportTrackSpeed() const { return support_track_speed_; }
  bool supportImageTemplate() const { return support_image_template_; }
  bool supportPrivacyMode() const { return support_privacy_mode_; }
  bool supportAreaTrack() const { return support_area_track_; }
  bool supportRollAdjustment() const { return support_roll_adjustment_; }
  bool supportAiDenoise() const { return support_ai_denoise_; }
  bool supportSpeakTracking() const { return support_speak_tracking_; }
  bool supportSoundWall() const { return support_sound_wall_; }
  bool supportAutoTrack() const { return support_auto_track_; }
  bool supportHighlighting() const { return support_highlighting_; }
  bool supportSmartAdjustment() const { return support_smart_adjustment_; }
  bool supportAudioCaptureMode() const { return support_audio_capture_mode_; }
  bool supportMirrorvertically() const { return support_mirror_vertically_; }
  bool supportHorizontalCorrection() const { return support_horizontal_correction_; }
  bool supportAllowHostAdjustVolume() const;

  void enableSupportPTZDrag(bool v);
  void enableSupportAutoFraming(bool v);
  void enableSupportTrackSpeed(bool v);
  void enableSupportImageTemplate(bool v);
  void enableSupportPrivacyMode(bool v);
  void enableSupportRollAdjustment(bool v);
  void enableSupportAiDenoise(bool v);
  void enableSupportSpeakTracking(bool v);
  void enableSupportSoundWall(bool v);
  void enableSupportAutoTrack(bool v);
  void enableSupportHighlighting(bool v);
  void enableSupportSmartAdjustment(bool v);
  void enableSupportHorizontalCorrection(bool v);
  void enableSupportAudioCaptureMode(bool v);
  void enableSupportMirrorvertically(bool v);

 signals:
  void supportPTZDragChanged();
  void supportAutoFramingChanged();
  void supportTrackSpeedChanged();
  void supportImageTemplateChanged();
  void supportPrivacyModeChanged();
  void supportAreaTrackChanged();
  void supportRollAdjustmentChanged();
  void supportAiDenoiseChanged();
  void supportSpeakTrackingChanged();
  void supportSoundWallChanged();
  void supportAutoTrackChanged();
  void supportHighlightingChanged();
  void supportSmartAdjustmentChanged();
  void supportAudioCaptureModeChanged();
  void supportMirrorverticallyChanged();
  void supportHorizontalCorrectionChanged();
  void supportAllowHostAdjustVolumeChanged();

 protected:
  bool support_ptz_drag_ = true;
  bool support_auto_framing_ = true;
  bool support_track_speed_ = true;
  bool support_image_template_ = true;
  bool support_privacy_mode_ = true;
  bool support_area_track_ = true;
  bool support_roll_adjustment_ = true;
  bool support_ai_denoise_ = true;
  bool support_speak_tracking_ = true;
  bool support_sound_wall_ = true;
  bool support_auto_track_ = true;
  bool support_highlighting_ = true;
  bool support_smart_adjustment_ = true;
  bool support_audio_capture_mode_ = false;
  bool support_mirror_vertically_ = true;
  bool support_horizontal_correction_ = false;
  CameraType camera_type_ = VEYRA;
  QString firmware_version_;
};

}  // namespace Rureva
