#include "camera/camera_device_supporter.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

namespace Rureva {

namespace {

// Column of the feature table for a product id: 0x4C01, 0x4C03, 0x4C04,
// 0x4C05, 0x4C06, anything else.
int SupporterColumn(quint16 pid) {
  switch (pid) {
    case 0x4C01: return 0;
    case 0x4C03: return 1;
    case 0x4C04: return 2;
    case 0x4C05: return 3;
    case 0x4C06: return 4;
    default: return 5;
  }
}

QString NormaliseSupporterVersion(QString text) {
  text.remove(QLatin1Char('v'), Qt::CaseInsensitive);
  static const QRegularExpression kBuild(QStringLiteral("(\\d_build)"));
  text.replace(kBuild, QStringLiteral("0."));
  return text;
}

// The firmware comparison of the feature table: "v" removed, the digit in
// front of "_build" replaced by "0.", then compared as text when both have
// the same number of parts.
bool IsNewerVersionText(const QString& version, const QString& threshold) {
  const QStringList a = NormaliseSupporterVersion(version).split(QLatin1Char('.'));
  const QStringList b = NormaliseSupporterVersion(threshold).split(QLatin1Char('.'));
  if (a.size() != b.size()) return false;
  // Compared as text on purpose: the firmware family has always been gated
  // this way, and a two-digit part therefore sorts below a one-digit one.
  return a.join(QLatin1Char('.')).compare(b.join(QLatin1Char('.')), Qt::CaseSensitive) > 0;
}

}  // namespace

CameraDeviceSupporter::CameraDeviceSupporter(QObject* parent) : QObject(parent) {}

void CameraDeviceSupporter::UpdateUIStatus(quint16 product_id, const QString& firmware_version,
                                           const QString& serial_number) {
  firmware_version_ = firmware_version;
  const int col = SupporterColumn(product_id);
  auto set = [](bool& field, bool value, auto emitter) {
    if (field == value) return;
    field = value;
    emitter();
  };
  //                                      4C01   4C03   4C04   4C05   4C06   other
  static const bool kPtzDrag[6] = {true, false, true, false, true, true};
  static const bool kAutoFraming[6] = {false, true, true, true, true, true};
  static const bool kAreaTrack[6] = {false, false, true, false, true, false};
  static const bool kRoll[6] = {true, false, false, false, false, false};
  static const bool kSoundWall[6] = {false, false, false, true, true, false};
  static const bool kSpeak[6] = {false, false, true, false, true, false};
  static const bool kAudioCapture[6] = {false, true, true, false, false, true};

  set(support_ptz_drag_, kPtzDrag[col], [this] { emit supportPTZDragChanged(); });
  set(support_auto_framing_, kAutoFraming[col], [this] { emit supportAutoFramingChanged(); });
  set(support_highlighting_, kAutoFraming[col], [this] { emit supportHighlightingChanged(); });
  set(support_mirror_vertically_, kAutoFraming[col], [this] { emit supportMirrorverticallyChanged(); });
  set(support_track_speed_, kPtzDrag[col], [this] { emit supportTrackSpeedChanged(); });
  set(support_image_template_, kAutoFraming[col], [this] { emit supportImageTemplateChanged(); });
  set(support_privacy_mode_, kAutoFraming[col], [this] { emit supportPrivacyModeChanged(); });
  set(support_area_track_, kAreaTrack[col], [this] { emit supportAreaTrackChanged(); });
  set(support_roll_adjustment_, kRoll[col], [this] { emit supportRollAdjustmentChanged(); });
  set(support_ai_denoise_, kAutoFraming[col], [this] { emit supportAiDenoiseChanged(); });
  set(support_sound_wall_, kSoundWall[col], [this] { emit supportSoundWallChanged(); });
  set(support_speak_tracking_, kSpeak[col], [this] { emit supportSpeakTrackingChanged(); });
  set(support_auto_track_, kPtzDrag[col], [this] { emit supportAutoTrackChanged(); });
  bool smart = false;
  switch (col) {
    case 0: smart = IsNewerVersionText(firmware_version, QStringLiteral("v1.3.1.0_build0")); break;
    case 1: case 3: smart = false; break;
    default: smart = true; break;
  }
  set(support_smart_adjustment_, smart, [this] { emit supportSmartAdjustmentChanged(); });
  set(support_audio_capture_mode_, kAudioCapture[col], [this] { emit supportAudioCaptureModeChanged(); });
  bool horizontal = false;
  if (col == 2) horizontal = IsNewerVersionText(firmware_version, QStringLiteral("v2.5.8.8_build1"));
  if (col == 4) horizontal = true;
  set(support_horizontal_correction_, horizontal, [this] { emit supportHorizontalCorrectionChanged(); });

  const bool white = serial_number.size() >= 5 &&
                     (serial_number.at(4) == QLatin1Char('C') || serial_number.at(4) == QLatin1Char('E'));
  switch (product_id) {
    case 0x4C01: camera_type_ = VEYRA; break;
    case 0x4C03: camera_type_ = white ? QTR2HOSTW : QTR2HOSTB; break;
    case 0x4C04: camera_type_ = white ? QTR2PTZW : QTR2PTZB; break;
    case 0x4C05: camera_type_ = white ? QTR3HOSTW : QTR3HOSTB; break;
    case 0x4C06: camera_type_ = white ? QTR3PTZW : QTR3PTZB; break;
    default: break;
  }
}

int CameraDeviceSupporter::GetCameraType() { return camera_type_; }

bool CameraDeviceSupporter::supportAllowHostAdjustVolume() const {
  switch (camera_type_) {
    case VEYRA: return false;
    case QTR3PTZB: case QTR3HOSTB: case QTR3PTZW: case QTR3HOSTW: return true;
    default: return IsNewerVersionText(firmware_version_, QStringLiteral("v3.1.0.8_build1"));
  }
}

#define VEYRA_SUPPORT_WRITER_LC(Name, field, sig)    \
  void CameraDeviceSupporter::enable##Name(bool v) { \
    if (field == v) return;                          \
    field = v;                                       \
    emit sig();                                      \
  }
VEYRA_SUPPORT_WRITER_LC(SupportPTZDrag, support_ptz_drag_, supportPTZDragChanged)
VEYRA_SUPPORT_WRITER_LC(SupportAutoFraming, support_auto_framing_, supportAutoFramingChanged)
VEYRA_SUPPORT_WRITER_LC(SupportTrackSpeed, support_track_speed_, supportTrackSpeedChanged)
VEYRA_SUPPORT_WRITER_LC(SupportImageTemplate, support_image_template_, supportImageTemplateChanged)
VEYRA_SUPPORT_WRITER_LC(SupportPrivacyMode, support_privacy_mode_, supportPrivacyModeChanged)
VEYRA_SUPPORT_WRITER_LC(SupportRollAdjustment, support_roll_adjustment_, supportRollAdjustmentChanged)
VEYRA_SUPPORT_WRITER_LC(SupportAiDenoise, support_ai_denoise_, supportAiDenoiseChanged)
VEYRA_SUPPORT_WRITER_LC(SupportSpeakTracking, support_speak_tracking_, supportSpeakTrackingChanged)
VEYRA_SUPPORT_WRITER_LC(SupportSoundWall, support_sound_wall_, supportSoundWallChanged)
VEYRA_SUPPORT_WRITER_LC(SupportAutoTrack, support_auto_track_, supportAutoTrackChanged)
VEYRA_SUPPORT_WRITER_LC(SupportHighlighting, support_highlighting_, supportHighlightingChanged)
VEYRA_SUPPORT_WRITER_LC(SupportSmartAdjustment, support_smart_adjustment_, supportSmartAdjustmentChanged)
VEYRA_SUPPORT_WRITER_LC(SupportHorizontalCorrection, support_horizontal_correction_,
                        supportHorizontalCorrectionChanged)
VEYRA_SUPPORT_WRITER_LC(SupportAudioCaptureMode, support_audio_capture_mode_, supportAudioCaptureModeChanged)
VEYRA_SUPPORT_WRITER_LC(SupportMirrorvertically, support_mirror_vertically_, supportMirrorverticallyChanged)
#undef VEYRA_SUPPORT_WRITER_LC

}  // namespace Rureva
