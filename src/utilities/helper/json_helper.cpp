/*
 * Keeps a camera's preset scenes in a JSON file per serial number and reconciles them with the
 * preset slots stored in the camera itself. Init drives it: it binds the camera, reads the current
 * scene file or else the older position file, reads the slots when the camera offers them, merges
 * both sides and saves the result. Conversion runs both ways, between scenes and JSON and between
 * scenes and firmware records. The serial number taken in SetCamera selects the files and
 * thumbnails, so binding has to come first. If either side could not be read in full, the file on
 * disk is left as it was.
 */
#include "utilities/helper/json_helper.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "llog/llog.h"
#include "utilities/helper/path_helper.h"
#include "utilities/helper/regular_file.h"
#include "utilities/helper/save_file.h"

namespace Rureva {
namespace {

// Number of whiteboard bytes stored per scene, one JSON key each. FromLocalPresetInfo copies this
// many bytes straight out of mode_data, so that array must never be smaller than this.
constexpr int kWhiteboardBytes = 36;
// A limit in UTF-8 bytes, not characters: 64 ASCII letters fit, but only 21 characters of three
// bytes each.
constexpr int kFirmwareNameBytes = 64;
// Only this mode carries whiteboard bytes, both in the file and when a firmware record is turned
// into a scene.
constexpr int kVideoModeWhiteboard = 4;
// Only in this mode is the host pitch sent to the firmware; ToLocalPresetInfo writes 0 for the
// others.
constexpr int kVideoModeDeskView = 6;
const char kDefaultThumbnail[] = "qrc:/image/images/default_thumbnail.png";
const char kThumbnailFolder[] = "/Corvana/Rozeza-devared/Thumbnail/PTZ/";
// A scene takes a few kilobytes; a preset file far beyond this is not one.
constexpr qint64 kPresetFileMaxBytes = 16 * 1024 * 1024;

// Guards the generator below. Being a function-local static, it is built on first use, so it is
// ready even if called while other static objects are still being initialized.
std::mutex& JsonThumbnailMutex() {
  static std::mutex mutex;
  return mutex;
}

// One generator for the whole process, shared by all JsonHelper objects. Hold JsonThumbnailMutex
// while reading or replacing it.
JsonHelper::ThumbnailGenerator& JsonThumbnailGenerator() {
  static JsonHelper::ThumbnailGenerator generator;
  return generator;
}

// The colon and space are part of the stored key, e.g. "whiteboard_extend3: " for i = 3. Writer
// and reader both build the key here, so changing it makes existing files read back as zeros.
QString JsonWhiteboardKey(int i) { return QStringLiteral("whiteboard_extend") + QString::number(i) + ": "; }

// A point coordinate as the file keeps it: single precision.
double JsonFloat(const QJsonValue& v) { return static_cast<float>(v.toDouble()); }

// Accepts a time stored as a number or as decimal text: "1700000000000" and 1700000000000 give the
// same result. Text that is not a number, or a missing key, gives 0.
int64_t JsonTime(const QJsonValue& v) {
  if (v.isString()) {
    bool ok = false;
    const qint64 t = v.toString().toLongLong(&ok);
    return ok ? t : 0;
  }
  return v.toInteger();
}

QJsonArray JsonPoints(const std::vector<QPointF>& points) {
  QJsonArray out;
  for (const QPointF& p : points) out.append(QJsonObject{{"x", p.x()}, {"y", p.y()}});
  return out;
}

// A value that is not an array yields an empty list. An element without x or y still adds a point,
// with 0 for the absent coordinate, so the count matches the array.
std::vector<QPointF> JsonReadPoints(const QJsonValue& v) {
  std::vector<QPointF> out;
  for (const QJsonValue& e : v.toArray()) {
    const QJsonObject o = e.toObject();
    out.emplace_back(JsonFloat(o.value("x")), JsonFloat(o.value("y")));
  }
  return out;
}

// The firmware's float host position (a fraction) back in 0..65535 units:
// truncated, then the low 16 bits as a signed number.
double JsonHostFromFirmware(float fraction) {
  // Example: 0.75 * 65535 = 49151.25, truncated to 49151, which as a signed 16-bit number is
  // -16385; 0.25 gives 16383 and stays positive.
  const double scaled = std::trunc(static_cast<double>(fraction) * 65535.0);
  // Converting NaN, infinity or a value outside the int32 range to an integer is undefined in C++,
  // so these become 0 before the cast.
  if (!std::isfinite(scaled) || scaled < INT32_MIN || scaled > INT32_MAX) return 0;
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<int32_t>(scaled) & 0xFFFF));
}

// Decodes the firmware's name bytes, dropping a character cut off at the end.
QString JsonFirmwareName(const std::string& bytes) {
  QByteArray raw(bytes.data(), static_cast<int>(bytes.size()));
  // The name ends at the first NUL if there is one; a name that fills its whole field may have
  // none.
  const int nul = raw.indexOf('\0');
  if (nul >= 0) raw.truncate(nul);
  int i = raw.size();
  int continuation = 0;
  // Counts the trailing continuation bytes (10xxxxxx), at most three, since a UTF-8 character has
  // no more. Afterwards raw[i - 1] is the byte that should lead the last character.
  while (i > 0 && (static_cast<uint8_t>(raw[i - 1]) & 0xC0) == 0x80 && continuation < 3) {
    --i;
    ++continuation;
  }
  if (i > 0) {
    const uint8_t lead = static_cast<uint8_t>(raw[i - 1]);
    // Number of continuation bytes the lead byte calls for. Example: a name ending in E4 BD has
    // lead E4, which needs 2 but has 1, so both bytes are dropped; E4 BD A0 is complete and stays.
    const int need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (need > continuation) raw.truncate(i - 1);
  }
  return QString::fromUtf8(raw);
}

QJsonObject JsonPtzObject(const PTZInfo& p) {
  QJsonObject o{
      {"zoom", static_cast<int32_t>(p.zoom)},
      {"roll", static_cast<int32_t>(p.roll)},
      {"yaw", static_cast<int32_t>(p.yaw)},
      {"pitch", static_cast<int32_t>(p.pitch)},
      {"video_mode", p.video_mode},
      {"firmware_preset_id", p.firmware_preset_id},
      {"host_pitch", p.host_pitch},
      {"host_ptzx", p.host_ptzx},
      {"host_ptzy", p.host_ptzy},
  };
  // Other modes get no whiteboard keys at all. In whiteboard mode all 36 are written, with 0 for
  // bytes the vector does not have, so a short vector is never read past its end.
  if (p.video_mode == kVideoModeWhiteboard) {
    for (int i = 0; i < kWhiteboardBytes; ++i) {
      const int byte = i < static_cast<int>(p.whiteboard_extend.size()) ? p.whiteboard_extend[i] : 0;
      o.insert(JsonWhiteboardKey(i), byte);
    }
  }
  return o;
}

// Key spellings such as "insensity" and "backgroud_id" are the file format and are repeated in
// JsonReadVirtualCamera. A key changed on one side only is silently read back as 0, false or
// empty.
QJsonObject JsonVirtualCameraObject(const VirtualCameraInfo& v) {
  const auto& bg = v.background_replace_info;
  QJsonObject background{
      {"enable_background_replace", bg.enable_background_replace},
      {"enable_video_replace", bg.enable_video_replace},
      {"enable_image_replace", bg.enable_image_replace},
      {"enable_chroma_key", bg.enable_chroma_key},
      {"chroma_key_color", bg.chroma_key_color},
      {"image_replace_path", bg.image_replace_path},
      {"video_replace_path", bg.video_replace_path},
      {"chroma_key_path", bg.chroma_key_path},
      {"similarity", bg.similarity},
      {"smoothness", bg.smoothness},
      {"spill", bg.spill},
      {"edge_enhancement", bg.edge_enhancement},
      {"backgroud_id", bg.backgroud_id},
  };
  QJsonObject blur{{"enable_blur", v.blur_info.enable_blur},
                   {"blur_mode", v.blur_info.blur_mode},
                   {"blur_radius", v.blur_info.blur_radius}};
  QJsonObject beauty{{"name", v.beauty_info.name}, {"insensity", v.beauty_info.insensity}};
  QJsonObject beauty_template{{"name", v.beauty_template_info.name},
                              {"clear", v.beauty_template_info.clear},
                              {"smooth", v.beauty_template_info.smooth},
                              {"whiten", v.beauty_template_info.whiten}};
  QJsonObject whiteboard{{"enable_smart_whiteboard", v.smart_whiteboard_info.enable_smart_whiteboard},
                         {"points", JsonPoints(v.smart_whiteboard_info.points)}};
  return QJsonObject{{"virtual_camera_opened", v.virtual_camera_opened},
                     {"background_replace_info", background},
                     {"blur_info", blur},
                     {"beauty_info", beauty},
                     {"beauty_template_info", beauty_template},
                     {"smart_whiteboard_info", whiteboard}};
}

// Absent keys and absent sub-objects read as false, 0 or empty text, so a scene stored without
// this block still loads, with everything switched off.
VirtualCameraInfo JsonReadVirtualCamera(const QJsonObject& o) {
  VirtualCameraInfo v;
  v.virtual_camera_opened = o.value("virtual_camera_opened").toBool();
  const QJsonObject bg = o.value("background_replace_info").toObject();
  auto& b = v.background_replace_info;
  b.enable_background_replace = bg.value("enable_background_replace").toBool();
  b.enable_video_replace = bg.value("enable_video_replace").toBool();
  b.enable_image_replace = bg.value("enable_image_replace").toBool();
  b.enable_chroma_key = bg.value("enable_chroma_key").toBool();
  b.chroma_key_color = bg.value("chroma_key_color").toString();
  b.image_replace_path = bg.value("image_replace_path").toString();
  b.video_replace_path = bg.value("video_replace_path").toString();
  b.chroma_key_path = bg.value("chroma_key_path").toString();
  b.similarity = bg.value("similarity").toInt();
  b.smoothness = bg.value("smoothness").toInt();
  b.spill = bg.value("spill").toInt();
  b.edge_enhancement = bg.value("edge_enhancement").toInt();
  b.backgroud_id = bg.value("backgroud_id").toInt();
  const QJsonObject blur = o.value("blur_info").toObject();
  v.blur_info.enable_blur = blur.value("enable_blur").toBool();
  v.blur_info.blur_mode = blur.value("blur_mode").toInt();
  v.blur_info.blur_radius = blur.value("blur_radius").toInt();
  const QJsonObject beauty = o.value("beauty_info").toObject();
  v.beauty_info.name = beauty.value("name").toString();
  v.beauty_info.insensity = beauty.value("insensity").toInt();
  const QJsonObject bt = o.value("beauty_template_info").toObject();
  v.beauty_template_info.name = bt.value("name").toString();
  v.beauty_template_info.clear = bt.value("clear").toInt();
  v.beauty_template_info.smooth = bt.value("smooth").toInt();
  v.beauty_template_info.whiten = bt.value("whiten").toInt();
  const QJsonObject wb = o.value("smart_whiteboard_info").toObject();
  v.smart_whiteboard_info.enable_smart_whiteboard = wb.value("enable_smart_whiteboard").toBool();
  // Points are loaded only for an enabled whiteboard; otherwise the list keeps its initial state
  // even if the file holds points.
  if (v.smart_whiteboard_info.enable_smart_whiteboard) {
    v.smart_whiteboard_info.points = JsonReadPoints(wb.value("points"));
  }
  return v;
}

void JsonReadWhiteboard(const QJsonObject& o, PTZInfo& p) {
  // The vector gets its full length first because the loop assigns by index. A missing key gives
  // 0, and only the low 8 bits of a value count: 300 becomes 44.
  p.whiteboard_extend.resize(kWhiteboardBytes, 0);
  for (int i = 0; i < kWhiteboardBytes; ++i) {
    p.whiteboard_extend[i] = static_cast<uint8_t>(o.value(JsonWhiteboardKey(i)).toInteger() & 0xFF);
  }
}

}  // namespace

// Replaces the generator for the whole process. An empty one is allowed; GetFrame then returns an
// empty path.
void JsonHelper::SetThumbnailGenerator(ThumbnailGenerator generator) {
  std::lock_guard<std::mutex> lock(JsonThumbnailMutex());
  JsonThumbnailGenerator() = std::move(generator);
}

// Takes the serial number and the firmware-preset flag from the camera once; the other methods use
// these copies. Passing null resets both, and with an empty serial number Save writes nothing.
void JsonHelper::SetCamera(PresetSceneCamera* camera) {
  camera_ = camera;
  if (camera) {
    support_firmware_preset_ = camera->SupportFirmwarePreset();
    serial_num_ = camera->serialNum();
  } else {
    support_firmware_preset_ = false;
    serial_num_.clear();
  }
}

// Cuts text to at most max_bytes of UTF-8 without splitting a character. bytes[end] is the first
// byte dropped: if it is a continuation byte, the cut falls inside a character. Example: "abcé" is
// 5 bytes; with a limit of 4, bytes[4] is a continuation byte, so end moves to 3 and "abc"
// remains.
QByteArray JsonHelper::Utf8Prefix(const QString& text, int max_bytes) {
  QByteArray bytes = text.toUtf8();
  if (bytes.size() <= max_bytes) return bytes;
  int end = max_bytes;
  // Step back over continuation bytes to the start of the cut character.
  while (end > 0 && (static_cast<uint8_t>(bytes[end]) & 0xC0) == 0x80) --end;
  bytes.truncate(end);
  return bytes;
}

// Builds the record sent to a camera slot, the counterpart of FromLocalPresetInfo. The id is
// narrowed to 8 bits, so the caller has to keep it in range; Init does so by checking it against
// the slot count.
LocalPresetInfo JsonHelper::ToLocalPresetInfo(const PTZInfo& ptz, int id, const QString& name) {
  LocalPresetInfo r;
  r.id = static_cast<uint8_t>(id);
  r.valid = true;
  const QByteArray utf8 = Utf8Prefix(name, kFirmwareNameBytes);
  r.name.assign(utf8.constData(), static_cast<size_t>(utf8.size()));
  r.video_mode = static_cast<VideoMode>(ptz.video_mode);
  // The command layer's pan-tilt pair carries yaw first, as the wire does.
  r.tilt = static_cast<int32_t>(ptz.yaw);
  r.pan = static_cast<int32_t>(ptz.pitch);
  r.roll = static_cast<int32_t>(ptz.roll);
  r.zoom = static_cast<uint16_t>(ptz.zoom);
  // Host positions travel as fractions of 65535: 16384 is sent as about 0.25. JsonHostFromFirmware
  // reverses this on reading.
  r.host_x = static_cast<float>(ptz.host_ptzx / 65535.0);
  r.host_y = static_cast<float>(ptz.host_ptzy / 65535.0);
  r.hostpitch = ptz.video_mode == kVideoModeDeskView
                    ? static_cast<int16_t>(static_cast<int64_t>(std::trunc(ptz.host_pitch)))
                    : int16_t{0};
  // Cleared first so that a short or empty whiteboard vector leaves zeros behind it; the copy is
  // limited to the smaller of the two sizes.
  std::memset(r.mode_data, 0, sizeof(r.mode_data));
  if (!ptz.whiteboard_extend.empty()) {
    std::memcpy(r.mode_data, ptz.whiteboard_extend.data(),
                std::min<size_t>(ptz.whiteboard_extend.size(), sizeof(r.mode_data)));
  }
  return r;
}

// Returns the picture's path whether or not the picture exists, but creates the folder when
// needed, so a generator can write there at once.
QString JsonHelper::GetThumbnail(const QString& serial, const QString& thumbnail_id) const {
  const QString folder = PathHelper::GetDocumentsLocation() + kThumbnailFolder;
  QDir dir(folder);
  if (!dir.exists()) dir.mkpath(folder);
  // Both parts come from outside (the camera, the file): one file name in
  // the thumbnail folder, never a path out of it.
  return folder + PathHelper::SafeFileComponent(serial + thumbnail_id) + ".jpg";
}

QString JsonHelper::GetFrame(const QString& serial, const QString& thumbnail_id) const {
  const QString path = GetThumbnail(serial, thumbnail_id);
  ThumbnailGenerator generator;
  {
    // The generator is copied under the lock and run after it is released. Otherwise a slow
    // capture would block SetThumbnailGenerator, and a generator that calls it would deadlock on
    // this non-recursive mutex.
    std::lock_guard<std::mutex> lock(JsonThumbnailMutex());
    generator = JsonThumbnailGenerator();
  }
  return generator ? generator(path) : QString();
}

// Needs scene.id to be set, since it stands in for an empty thumbnail_id: scene 2 gets "2". A path
// whose picture no longer exists is replaced by the default image. Once saved, that default is
// kept on later loads until RefreshFromCamera assigns a new picture.
void JsonHelper::CompleteThumbnail(PresetSceneInfo& scene) const {
  if (scene.thumbnail_id.isEmpty()) scene.thumbnail_id = QString::number(scene.id);
  if (scene.thumbnail.isEmpty()) scene.thumbnail = GetThumbnail(serial_num_, scene.thumbnail_id);
  if (scene.thumbnail.startsWith(QLatin1String("qrc:")) || !QFile::exists(scene.thumbnail)) {
    scene.thumbnail = kDefaultThumbnail;
  }
}

// Fills a scene that has no stored settings of its own with the camera's live state. Without a
// camera only the template id is set. The focus value loses its fraction: 12.9 becomes 12.
void JsonHelper::CompleteFromCamera(PresetSceneInfo& scene) const {
  scene.image_info.image_template_id = scene.id;
  if (!camera_) return;
  scene.ai_zoom_info = camera_->AddCurrentAiZoomInfo();
  scene.image_info.exposure_curve = camera_->CurrentExposureCurve();
  scene.image_info.enable_auto_focus = camera_->autoFocusChecked();
  scene.image_info.manual_focus_value = static_cast<int32_t>(std::trunc(camera_->manualFocusValue()));
  scene.virtual_camera_info = camera_->AddCurrentVirtualCameraInfo();
  scene.image_filter_mode = camera_->filterMode();
}

// Overwrites a stored scene with the live state and a newly generated thumbnail. Init calls it
// only for the selected scene, because the live settings say nothing about the others. Unlike
// CompleteFromCamera it goes through the camera's Update calls instead of the Add calls.
void JsonHelper::RefreshFromCamera(PresetSceneInfo& scene) const {
  scene.thumbnail = GetFrame(serial_num_, scene.thumbnail_id);
  scene.image_info.image_template_id = scene.id;
  if (!camera_) return;
  scene.ai_zoom_info = camera_->UpdateCurrentAiZoomInfo();
  scene.image_info.exposure_curve = camera_->CurrentExposureCurve();
  scene.image_info.enable_auto_focus = camera_->autoFocusChecked();
  scene.image_info.manual_focus_value = static_cast<int32_t>(std::trunc(camera_->manualFocusValue()));
  scene.image_filter_mode = camera_->filterMode();
  scene.virtual_camera_info = camera_->UpdateCurrentVirtualCameraInfo();
}

// Turns a slot record into a scene holding only what the firmware knows. Yaw comes from tilt and
// pitch from pan, mirroring the swap in ToLocalPresetInfo; changing one side alone would exchange
// the axes on each round trip. The remaining settings come from the stored scene or from
// CompleteFromCamera.
PresetSceneInfo JsonHelper::FromLocalPresetInfo(const LocalPresetInfo& r, int current_id) const {
  PresetSceneInfo s;
  s.id = r.id;
  s.ptz_info.firmware_preset_id = r.id;
  s.name = JsonFirmwareName(r.name);
  s.visible = true;
  s.valid = r.valid;
  s.selected = s.id == current_id;
  s.ptz_info.video_mode = r.video_mode;
  s.ptz_info.yaw = r.tilt;
  s.ptz_info.pitch = r.pan;
  s.ptz_info.roll = r.roll;
  s.ptz_info.zoom = r.zoom;
  s.ptz_info.host_ptzx = JsonHostFromFirmware(r.host_x);
  s.ptz_info.host_ptzy = JsonHostFromFirmware(r.host_y);
  s.ptz_info.host_pitch = r.hostpitch;
  if (s.ptz_info.video_mode == kVideoModeWhiteboard) {
    s.ptz_info.whiteboard_extend.assign(r.mode_data, r.mode_data + kWhiteboardBytes);
  }
  CompleteThumbnail(s);
  return s;
}

// A false result means stored scenes may exist but could not be seen, and it makes Init leave the
// file alone. A missing file is not a failure: it returns true with out untouched, which callers
// treat as no scenes.
bool JsonHelper::ReadDocument(const QString& path, const char* array_key, QJsonArray* out) const {
  QByteArray data;
  const RegularFileError read = ReadRegularFile(path, kPresetFileMaxBytes, &data);
  if (read == RegularFileError::kMissing) return true;
  if (read != RegularFileError::kNone) {
    LLOGE << "open ptz file  failed! " << RegularFileErrorText(read);
    return false;
  }
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
  if (error.error != QJsonParseError::NoError) {
    LLOGE << "parse json failed! " << error.errorString().toStdString();
    return false;
  }
  const QJsonValue list = doc.object().value(QLatin1String(array_key));
  if (list.isArray()) *out = list.toArray();
  return true;
}

// Appends to presets without clearing it; Init empties the list beforehand.
bool JsonHelper::PresetScenseDeserialize(QList<PresetSceneInfo>& presets) {
  QJsonArray scenes;
  if (!ReadDocument(PathHelper::GetPresetScenseConfigFile(serial_num_), "preset_scence_info", &scenes)) {
    return false;
  }
  for (const QJsonValue& element : scenes) {
    const QJsonObject o = element.toObject();
    PresetSceneInfo s;
    s.id = o.value("id").toInt();
    s.name = o.value("name").toString();
    s.thumbnail = o.value("thumbnail").toString();
    s.thumbnail_id = o.value("thumbnail_id").toString();
    s.create_time = JsonTime(o.value("create_time"));
    s.selected = o.value("selected").toBool();
    s.is_default = o.value("is_default").toBool();
    s.visible = true;
    s.valid = true;
    // Has to follow the reads of id, thumbnail and thumbnail_id, which it completes or replaces.
    CompleteThumbnail(s);

    const QJsonObject ptz = o.value("ptz_info").toObject();
    PTZInfo& p = s.ptz_info;
    p.zoom = ptz.value("zoom").toInteger();
    p.roll = ptz.value("roll").toInteger();
    p.video_mode = ptz.value("video_mode").toInt();
    p.host_pitch = ptz.value("host_pitch").toDouble();
    p.host_ptzx = ptz.value("host_ptzx").toDouble();
    p.host_ptzy = ptz.value("host_ptzy").toDouble();
    p.firmware_preset_id = ptz.value("firmware_preset_id").toInt();
    p.yaw = ptz.value("yaw").toInteger();
    p.pitch = ptz.value("pitch").toInteger();
    if (p.video_mode == kVideoModeWhiteboard) JsonReadWhiteboard(ptz, p);

    const QJsonObject ai = o.value("ai_zoom_info").toObject();
    s.ai_zoom_info.enable_ai_zoom = ai.value("enable_ai_zoom").toBool();
    s.ai_zoom_info.composition_style = ai.value("composition_style").toInt();

    const QJsonObject image = o.value("image_info").toObject();
    // Taken from the scene id rather than the stored image_template_id, so the two cannot drift
    // apart.
    s.image_info.image_template_id = s.id;
    s.image_info.enable_hdr = image.value("enable_hdr").toBool();
    s.image_info.enable_auto_focus = image.value("enable_auto_focus").toBool();
    s.image_info.manual_focus_value = image.value("manual_focus_value").toInt();
    s.image_info.exposure_curve = JsonReadPoints(image.value("exposure_curve"));

    s.image_filter_mode = o.value("filter_info").toObject().value("image_filter_mode").toInt();
    // The audio modes are assigned only when present, so scenes saved without these keys keep the
    // defaults of PresetSceneInfo instead of being forced to 0.
    if (o.contains("audio_direction_mode")) s.audio_direction_mode = o.value("audio_direction_mode").toInt();
    if (o.contains("audio_capture_mode")) s.audio_capture_mode = o.value("audio_capture_mode").toInt();
    s.overlay_aspect_key = o.value("overlay_aspect_key").toString();
    s.virtual_camera_info = JsonReadVirtualCamera(o.value("virtual_camera_info").toObject());
    presets.append(s);
  }
  return true;
}

// Reads the older position file. Its keys must match byte for byte, including trailing spaces ("id
// ", "zoom ") and forms such as "thumil "; tidying them would make every such value read as empty
// or 0.
bool JsonHelper::PTZPositionDeserialize(QList<PresetSceneInfo>& presets) {
  QJsonArray scenes;
  if (!ReadDocument(PathHelper::GetPTZConfigFile(serial_num_), "ptz_info", &scenes)) return false;
  for (const QJsonValue& element : scenes) {
    const QJsonObject o = element.toObject();
    PresetSceneInfo s;
    s.id = o.value("id ").toInt();
    s.name = o.value("name ").toString();
    s.thumbnail = o.value("thumil ").toString();
    s.thumbnail_id = o.value("thumilId").toString();
    s.create_time = JsonTime(o.value("createTime"));
    s.selected = false;
    s.visible = true;
    s.valid = true;
    CompleteThumbnail(s);

    PTZInfo& p = s.ptz_info;
    p.zoom = o.value("zoom ").toInteger();
    p.roll = o.value("roll ").toInteger();
    p.video_mode = o.value("video_mode ").toInt();
    p.host_pitch = o.value("host_pitch").toDouble();
    p.host_ptzx = o.value("hostptzx ").toDouble();
    p.host_ptzy = o.value("hostptzy ").toDouble();
    p.firmware_preset_id = o.value("firmware_preset_id").toInt();
    // The "pitch " key tells the two entry layouts apart. Without it the angles are derived from
    // the raw position: a "pan " of 7300 gives a yaw of 20, and -7300 gives -20.
    if (o.contains("pitch ")) {
      p.yaw = o.value("yaw ").toInteger();
      p.pitch = o.value("pitch ").toInteger();
    } else {
      // Older entries kept the raw absolute position; integer division truncates toward zero.
      p.yaw = o.value("pan ").toInteger() / 360;
      p.pitch = o.value("tilt ").toInteger() / 360;
    }
    if (o.contains("is_white_board: ")) p.video_mode = o.value("is_white_board: ").toBool() ? 1 : 0;
    if (p.video_mode == kVideoModeWhiteboard) JsonReadWhiteboard(o, p);
    // This format is read for position, name and thumbnail only, so image, zoom and virtual camera
    // settings are taken from the camera's present state.
    CompleteFromCamera(s);
    presets.append(s);
  }
  return true;
}

// Rebuilds presets from the files and the camera, then saves them. With no camera the list is left
// empty and nothing is written. initial_load keeps the selected scene's stored settings; otherwise
// they are refreshed from the live camera.
void JsonHelper::Init(QList<PresetSceneInfo>& presets, PresetSceneCamera* camera, bool initial_load) {
  presets.clear();
  SetCamera(camera);
  if (!camera) return;

  const auto ext = camera->GetUVCExtCamera();
  const QString new_file = PathHelper::GetPresetScenseConfigFile(serial_num_);
  const QString old_file = PathHelper::GetPTZConfigFile(serial_num_);
  int slot_count = 0;
  // A camera that claims support but gives no extension interface, no slot count or zero slots is
  // handled as file-only from here on.
  if (support_firmware_preset_ && (!ext || !ext->GetPresetSupportNum(slot_count) || slot_count == 0)) {
    support_firmware_preset_ = false;
  }

  const bool new_file_exists = QFile::exists(new_file);
  bool files_read = true;
  // The current file wins whenever it exists, even if reading it fails; the older file is a source
  // only until the first successful save creates the new one.
  if (new_file_exists) {
    LLOGI << "use new version project file";
    files_read = PresetScenseDeserialize(presets);
  } else if (QFile::exists(old_file)) {
    LLOGI << "use old version project file";
    files_read = PTZPositionDeserialize(presets);
  }

  bool firmware_read = true;
  if (support_firmware_preset_) {
    std::vector<LocalPresetInfo> accepted;
    for (int slot = 0; slot < slot_count; ++slot) {
      LocalPresetInfo record;
      record.id = static_cast<uint8_t>(slot);
      record.zoom = 100;
      if (!ext->GetPresetInfoFromCamera(record)) {
        // Without every slot the camera's presets are unknown: reconciling
        // now would drop or overwrite stored scenes.
        LLOGE << "failed to read preset slot " << slot << ", keep the stored presets";
        firmware_read = false;
        break;
      }
      // Invalid records and those with -1 on an axis count as empty slots. In the merge below, a
      // stored scene with such a slot's id is therefore dropped.
      if (!record.valid || record.tilt == -1 || record.pan == -1 || record.roll == -1) continue;
      accepted.push_back(record);
    }

    if (firmware_read) {
      LLOGI << "firmware save preset info count: " << accepted.size();
      LLOGI << "local save preset info count: " << presets.size();
      // Slot ids are never negative, so if the call leaves -1 in place, no scene is marked as
      // selected.
      int current_id = -1;
      ext->GetCurrentPresetId(current_id);
      LLOGI << "get current preset id :" << current_id;
      QList<PresetSceneInfo> firmware;
      for (const LocalPresetInfo& r : accepted) firmware.append(FromLocalPresetInfo(r, current_id));

      // Nothing stored locally: the camera's presets are adopted as they are, with live settings
      // and the current time as creation time.
      if (!firmware.isEmpty() && presets.isEmpty()) {
        LLOGI << "sync the preset from firmware to local";
        for (PresetSceneInfo s : firmware) {
          CompleteFromCamera(s);
          s.create_time = QDateTime::currentMSecsSinceEpoch();
          presets.append(s);
        }
      } else if (!firmware.isEmpty() || presets.isEmpty() || new_file_exists) {
        LLOGI << "sync the preset info between firmware and local";
        QList<PresetSceneInfo> merged;
        for (PresetSceneInfo s : firmware) {
          const auto local = std::find_if(presets.begin(), presets.end(),
                                          [&](const PresetSceneInfo& t) { return t.id == s.id; });
          if (local != presets.end()) {
            // Name, position and selection follow the camera; thumbnail, image, audio, virtual
            // camera settings and creation time stay as stored.
            PresetSceneInfo t = *local;
            t.name = s.name;
            t.ptz_info = s.ptz_info;
            t.selected = s.selected;
            if (s.selected && !initial_load) RefreshFromCamera(t);
            merged.append(t);
          } else {
            CompleteFromCamera(s);
            s.create_time = QDateTime::currentMSecsSinceEpoch();
            merged.append(s);
          }
        }
        presets = merged;
      } else {
        // Reached only when all slots are empty and the scenes came from the older file. A failed
        // upload is logged and the scene stays in the list, so it is still saved locally.
        LLOGI << "sync the preset from local to firmware";
        for (const PresetSceneInfo& s : presets) {
          // Each scene goes to the slot of its id, the pairing later loads use.
          const bool ok = s.id >= 0 && s.id < slot_count &&
                          ext->SyncPresetInfoToCamera(ToLocalPresetInfo(s.ptz_info, s.id, s.name));
          if (ok) {
            LLOGI << "Sync local preset to camera success!";
          } else {
            LLOGE << "Sync local preset to camera failed!";
          }
        }
      }
    }
  }

  // The list in memory stays usable: after a failed slot read it holds the scenes from the file,
  // after a failed file read those from the camera.
  if (!files_read || !firmware_read) {
    // The stored scenes could not all be seen; rewriting the file now would lose them.
    LLOGW << "keep the preset scene file unchanged";
    return;
  }
  Save(presets);
}

// The file path is built from the serial number, so without one there is no file belonging to this
// camera to write.
void JsonHelper::Save(const QList<PresetSceneInfo>& presets) {
  if (serial_num_.isEmpty()) {
    LLOGW << "skip preset scene serialize because serial number is empty";
    return;
  }
  PresetScenseSerialize(presets);
}

// Writes the whole list as a new document, so a scene absent from presets disappears from the
// file. Invalid scenes are skipped, and valid and visible are not stored because loading sets both
// to true. Failures are only logged; the caller gets no result.
void JsonHelper::PresetScenseSerialize(const QList<PresetSceneInfo>& presets) {
  QJsonArray scenes;
  for (const PresetSceneInfo& s : presets) {
    if (!s.valid) continue;
    QJsonObject o{
        {"id", s.id},
        {"name", s.name},
        {"thumbnail", s.thumbnail},
        {"thumbnail_id", s.thumbnail_id},
        {"create_time", static_cast<qint64>(s.create_time)},
        {"selected", s.selected},
        {"is_default", s.is_default},
        {"ptz_info", JsonPtzObject(s.ptz_info)},
        {"ai_zoom_info", QJsonObject{{"enable_ai_zoom", s.ai_zoom_info.enable_ai_zoom},
                                     {"composition_style", s.ai_zoom_info.composition_style}}},
        {"image_info", QJsonObject{{"image_template_id", s.image_info.image_template_id},
                                   {"enable_hdr", s.image_info.enable_hdr},
                                   {"enable_auto_focus", s.image_info.enable_auto_focus},
                                   {"manual_focus_value", s.image_info.manual_focus_value},
                                   {"exposure_curve", JsonPoints(s.image_info.exposure_curve)}}},
        {"filter_info", QJsonObject{{"image_filter_mode", s.image_filter_mode}}},
        {"audio_direction_mode", s.audio_direction_mode},
        {"audio_capture_mode", s.audio_capture_mode},
        {"overlay_aspect_key", s.overlay_aspect_key},
        {"virtual_camera_info", JsonVirtualCameraObject(s.virtual_camera_info)},
    };
    scenes.append(o);
  }
  const QJsonObject root{{"id", serial_num_}, {"preset_scence_info", scenes}};

  // Written beside the target and renamed over it, so a crash never leaves half a file.
  const QString path = PathHelper::GetPresetScenseConfigFile(serial_num_);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    LLOGE << "open file: " << path.toStdString() << " failed!";
    return;
  }
  // The result of write is not needed here: QSaveFile remembers a failed write and then refuses to
  // replace the target on commit.
  file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
  if (!CommitSaveFile(file)) LLOGE << "open file: " << path.toStdString() << " failed!";
}

}  // namespace Rureva
