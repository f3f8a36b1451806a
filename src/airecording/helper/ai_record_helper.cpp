/*
 * Prepares and checks what a meeting recording needs before and during its start: the folder, free
 * space, a new meeting id, mark paths and permission gates. The folder setting is the shared base:
 * both the disk check and the id generator go through the function that restores it. Gate facts
 * come from callbacks kept in one static slot, which has to be filled before the gates are
 * evaluated, since an empty slot is refused as having no camera. Results travel through out
 * parameters or a result struct, with failures logged on the way.
 */
#include "airecording/helper/ai_record_helper.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include "llog/llog.h"
#include "modules/translation/crv_translator.h"
#include "settings/app_settings.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/path_helper.h"
#include "utilities/mac/mac_ui_helper.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

namespace {
// The limit itself does not pass: exactly 200 MB is refused, 201 MB is accepted.
constexpr qint64 kMinFreeRecordingSpaceMb = 200;
}

// An empty path or one naming a plain file counts as missing too. The default is written back to
// the settings but the folder is not created here, so until something creates it, as
// GenerateLocalMeetingId does, each call restores the default and warns again.
QString AiRecordHelper::EnsureAiRecordingFolderSetting(bool log_state) {
  AppSettings* settings = AppSettings::Singleton();
  QString path = settings->aiRecordingPath();
  const bool exists = QFileInfo(path).isDir();
  if (log_state) {
    LLOGI << "AI recording path: " << path.toStdString();
    LLOGI << "AI recording path exists: " << (exists ? 1 : 0);
  }
  if (!exists) {
    path = PathHelper::GetAppLocationDataLocation() + "/airecordingcache";
    settings->setAiRecordingPath(path);
    LLOGW << "AI recording path does not exist, restored to default: " << path.toStdString();
  }
  return path;
}

bool AiRecordHelper::DiskSpaceEnoughForRecording() {
  const QString folder = EnsureAiRecordingFolderSetting(true);
  // The restored default may not exist on disk yet, so its parent directory is measured in that
  // case.
  const QString measured = QFileInfo(folder).isDir() ? folder : QFileInfo(folder).absolutePath();
  const qint64 free_mb = Helper::GetDiskFreeSpaceMB(measured);
  if (free_mb <= kMinFreeRecordingSpaceMb) return false;
  LLOGI << "Disk space check passed. Free space: " << free_mb << "MB";
  return true;
}

bool AiRecordHelper::GenerateLocalMeetingId(QString& meeting_id, QString& folder_path,
                                            const QString& camera_serial) {
  const QString root = EnsureAiRecordingFolderSetting(false);
  const QDateTime now = QDateTime::currentDateTime();
  QString digits;
  // Three random digits keep two ids made within the same second apart in most cases; each is
  // drawn separately, so leading zeros such as "047" survive.
  for (int i = 0; i < 3; ++i) digits += QString::number(QRandomGenerator::global()->bounded(10));
  // Keeps the last six characters: "AB12345678" gives "345678", and a serial shorter than six is
  // taken whole.
  QString serial = camera_serial.right(6);
  if (serial.isEmpty()) serial = QStringLiteral("Unknown");
  // One arg() call with four strings fills the places in a single pass, so a percent sign inside
  // the serial is not taken for another place marker.
  meeting_id = QStringLiteral("%1_%2_%3_%4")
                   .arg(now.toString("yyyyMMdd"), now.toString("hhmmss"), digits, serial);
  folder_path = root + "/" + meeting_id;
  // mkpath also creates a missing root folder. A folder that already exists is accepted as it is.
  if (!QDir(folder_path).exists() && !QDir().mkpath(folder_path)) {
    LLOGE << "Failed to create folder: " << folder_path.toStdString();
    return false;
  }
  return true;
}

// Resets the flags and audio fields before the switch, so a reused mark keeps none of them from
// its earlier type. Text, photo path and screenshot paths are left alone and remain the caller's
// to fill.
void AiRecordHelper::InitMeetingMarkInfo(AiRecordingEnums::MeetingMarkInfo& mark_info,
                                         qint64 position_ms, AiRecordingEnums::MarkType type) {
  using E = AiRecordingEnums;
  mark_info.display_time = E::FormatDisplayTime(position_ms);
  mark_info.second_time = position_ms;
  // The id is the position in milliseconds as text, 1500 becoming "1500", so marks at the same
  // position share an id.
  mark_info.mark_id = QString::number(position_ms);
  mark_info.dot_type = type;
  mark_info.is_exist_screen_shot = false;
  mark_info.is_exist_photo = false;
  mark_info.audio_mark_state = E::AudioMarkState::None;
  mark_info.audio_result = E::AudioMarkResult::None;
  mark_info.audio_result_text.clear();
  switch (type) {
    case E::MarkType::Audio:
      mark_info.audio_mark_state = E::AudioMarkState::EncodingAudio;
      break;
    case E::MarkType::Preview:
      mark_info.is_exist_photo = true;
      break;
    case E::MarkType::ScreenShot:
      mark_info.is_exist_screen_shot = true;
      break;
    default:
      break;
  }
}

// Builds the path of a mark's media file and creates its folder on the way, but not the file. The
// output is cleared first, so every failure leaves it empty. For mark "1500", monitor 0 gives
// "1500_0.jpg" and the photo "1500.jpg", which lets both lie in one folder.
bool AiRecordHelper::ResolveMeetingMarkPath(const QString& recording_folder_path,
                                            MeetingMarkPathRole role, const QString& mark_id,
                                            int monitor_index, QString& out_path) {
  out_path.clear();
  if (recording_folder_path.isEmpty()) {
    LLOGE << "ResolveMeetingMarkPath: empty recording_folder_path";
    return false;
  }
  const QString folder = QDir(recording_folder_path).filePath("markscache");
  if (mark_id.isEmpty()) {
    LLOGE << "ResolveMeetingMarkPath: empty mark_id";
    return false;
  }
  // A mark id is a decimal position; anything else must not name a path.
  if (mark_id.contains('/') || mark_id.contains('\\') || mark_id.startsWith('.')) {
    LLOGE << "ResolveMeetingMarkPath: invalid mark_id";
    return false;
  }
  if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
    LLOGE << "ResolveMeetingMarkPath: mkpath failed: " << folder.toStdString();
    return false;
  }
  QString name;
  switch (role) {
    case MeetingMarkPathRole::ScreenMarkJpg:
      // Only screenshots use the monitor index; the other roles ignore it, whatever its value.
      if (monitor_index < 0) {
        LLOGE << "ResolveMeetingMarkPath: ScreenMarkJpg requires monitor_index >= 0";
        return false;
      }
      name = QStringLiteral("%1_%2.jpg").arg(mark_id).arg(monitor_index);
      break;
    case MeetingMarkPathRole::PhotoJpg:
      name = mark_id + ".jpg";
      break;
    case MeetingMarkPathRole::AudioOpus:
      name = mark_id + ".opus";
      break;
    default:
      LLOGE << "ResolveMeetingMarkPath: invalid role";
      return false;
  }
  out_path = QDir(folder).filePath(name);
  return true;
}

// Returns a reference to a list built on first use that lives until the program ends.
const QList<QString>& AiRecordHelper::TranscriptionLanguageCodes() {
  static const QList<QString> codes = {
      "AUTO",  "zh_CN", "zh_CN_YUE", "zh_CN_HK", "zh_TW", "en_US", "de_DE", "es_ES", "ru_RU",
      "ko_KR", "fr_FR", "ja_JP",     "pt_PT",    "tr_TR", "pl_PL", "ca_ES", "nl_NL", "ar_SA",
      "sv_SE", "it_IT", "id_ID",     "hi_IN",    "fi_FI", "vi_VN", "he_IL", "uk_UA", "el_GR",
      "ms_MY", "cs_CZ", "ro_RO",     "da_DK",    "hu_HU", "ta_IN", "nb_NO", "th_TH", "ur_PK",
      "hr_HR", "bg_BG", "lt_LT",     "la_VA",    "mi_NZ", "ml_IN", "cy_GB", "sk_SK", "te_IN",
      "fa_IR", "lv_LV", "bn_BD",     "sr_RS",    "az_AZ", "sl_SI", "kn_IN", "et_EE", "mk_MK",
      "br_FR", "eu_ES", "is_IS",     "hy_AM",    "ne_NP", "mn_MN", "bs_BA", "kk_KZ", "sq_AL",
      "sw_TZ", "gl_ES", "mr_IN",     "pa_IN",    "si_LK", "km_KH", "sn_ZW", "yo_NG", "so_SO",
      "af_ZA", "oc_FR", "ka_GE",     "be_BY",    "tg_TJ", "sd_PK", "gu_IN", "am_ET", "yi_IL",
      "lo_LA", "uz_UZ", "fo_FO",     "ht_HT",    "ps_AF", "tk_TM", "nn_NO", "mt_MT", "sa_IN",
      "lb_LU", "my_MM", "bo_CN",     "tl_PH",    "mg_MG", "as_IN", "tt_RU", "haw_US", "ln_CD",
      "ha_NG", "ba_RU", "jv_ID",     "su_ID",
  };
  return codes;
}

// Labels keep the order and length of the code list, so a picker's index is valid in both. Without
// a translator the raw code serves as the label.
QList<QString> AiRecordHelper::TranscriptionLanguageDisplayLabels() {
  const QList<QString>& codes = TranscriptionLanguageCodes();
  QList<QString> labels;
  labels.reserve(codes.size());
  const CrvTranslator* translator = CrvTranslator::GetInstance();
  for (const QString& code : codes) labels.append(translator ? translator->Str(code) : code);
  return labels;
}

namespace {

// A function-local static is created on first use, so it does not depend on the order in which
// other statics are set up.
RecordingGateSource& GateSourceSlot() {
  static RecordingGateSource source;
  return source;
}

// Calling an empty std::function throws, so the callback is tested first and a missing one reads
// as false.
bool GateFact(const std::function<bool()>& fact) { return fact && fact(); }

}  // namespace

void AiRecordHelper::SetRecordingGateSource(RecordingGateSource source) { GateSourceSlot() = std::move(source); }

RecordingGateResult AiRecordHelper::EvaluateRecordingGates(bool ignore_muted) {
  const RecordingGateSource& facts = GateSourceSlot();
  RecordingGateResult result;
  // Sets the code in the shared result and returns a copy, so fields filled earlier, such as
  // muted, go out with the refusal.
  const auto refuse = [&result](int code) {
    result.code = code;
    return result;
  };
  if (!GateFact(facts.has_camera)) return refuse(1);
  // The system gate asks for a system that can capture its own audio output;
  // here the sound server's monitor of the output does that on every version.
  switch (CheckPermissionWithPrompt(MacPermissionType::Microphone, false)) {
    case 2:
      LLOGE << "Microphone permission is required but denied";
      ShellHooks::ShowSystemPermissions(true, true, false);
      return refuse(4);
    case 0:
      LLOGI << "Microphone permission not determined, requesting permission...";
      // The answer is not waited for: this attempt ends with code 3, and a later evaluation sees
      // the user's choice.
      CheckPermissionWithPrompt(MacPermissionType::Microphone, true);
      return refuse(3);
    default:
      LLOGI << "Microphone permission check passed";
  }
  if (!GateFact(facts.screen_recording_permission)) {
    LLOGE << "Screen recording permission is required but not granted";
    if (facts.request_screen_recording_permission) facts.request_screen_recording_permission();
    return refuse(5);
  }
  LLOGI << "Screen recording permission check passed";
  if (!GateFact(facts.logged_in)) return refuse(7);
  if (AppSettings::Singleton()->showPrivacyAgreementPrompt()) return refuse(8);
  if (!DiskSpaceEnoughForRecording()) return refuse(9);
  if (GateFact(facts.camera_privacy_mode)) return refuse(10);
  // Muted means the mute flag is set, or the host controls the volume and it stands at exactly
  // 0.0. The volume counts only when the camera supports it and the setting is on. With volume 0.0
  // and ignore_muted true, the result is code 0 with muted true. Refusals further up leave muted
  // false, as it has not been worked out yet.
  result.muted = GateFact(facts.recording_muted) ||
                 (GateFact(facts.host_adjust_volume_supported) &&
                  AppSettings::Singleton()->enableHostAdjustMicrophoneVolume() && facts.microphone_volume &&
                  facts.microphone_volume() == 0.0);
  if (result.muted && !ignore_muted) return refuse(11);
  return result;
}

}  // namespace Rureva
