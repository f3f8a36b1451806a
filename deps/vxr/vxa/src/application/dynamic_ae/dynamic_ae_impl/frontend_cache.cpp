/*
 * Stores a video's front-end record in a cache file and reads it back, as JSON built here or
 * through the protobuf helpers. Saving as JSON checks the name, builds the document and writes it
 * to a temporary file that is then renamed into place. Loading fills a scratch record and hands it
 * over only after all of it has been read, so a failed load leaves the caller's record as it was.
 * Writers and readers are matching pairs that share their key names, and a key changed in one must
 * change in the other.
 */
#include "application/dynamic_ae/dynamic_ae_impl/frontend_cache.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "application/dynamic_ae/frontend/dispatcher.h"
#include "application/dynamic_ae/utils/proto_utils/proto_util.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

using nlohmann::json;

namespace {

json FloatArray(const std::vector<float>& values) {
  // Starting from an explicit array makes an empty vector come out as [] and not as null, which
  // ReadFloats rejects.
  json out = json::array();
  for (float v : values) out.push_back(static_cast<double>(v));
  return out;
}

std::vector<float> ReadFloats(const json& j) {
  // Iterating a json value also works on null, as an empty list, and on an object, over its
  // values. Without this check such input would pass for numbers that were stored as a list.
  if (!j.is_array()) throw json::type_error::create(302, "expected an array of numbers", &j);
  std::vector<float> out;
  for (const json& v : j) out.push_back(v.get<float>());
  return out;
}

std::vector<int32_t> ReadInts(const json& j) {
  if (!j.is_array()) throw json::type_error::create(302, "expected an array of integers", &j);
  std::vector<int32_t> out;
  for (const json& v : j) out.push_back(v.get<int32_t>());
  return out;
}

json FloatMatrix(const std::vector<std::vector<float>>& rows) {
  json out = json::array();
  for (const auto& row : rows) out.push_back(FloatArray(row));
  return out;
}

std::vector<std::vector<float>> ReadFloatMatrix(const json& j) {
  if (!j.is_array()) throw json::type_error::create(302, "expected an array of arrays", &j);
  std::vector<std::vector<float>> out;
  for (const json& row : j) out.push_back(ReadFloats(row));
  return out;
}

json Ranges(const std::vector<FrameRange>& ranges) {
  json out = json::array();
  // A range becomes a two-number array, {330, 570} being written as [330, 570], and ReadRanges
  // takes the ends back by position.
  for (const FrameRange& r : ranges) out.push_back({r.first, r.second});
  return out;
}

std::vector<FrameRange> ReadRanges(const json& j) {
  if (!j.is_array()) throw json::type_error::create(302, "expected an array of frame ranges", &j);
  std::vector<FrameRange> out;
  // at() throws when an entry has fewer than two elements, which LoadFrontendCacheJson treats as a
  // damaged file.
  for (const json& r : j) out.emplace_back(r.at(0).get<int>(), r.at(1).get<int>());
  return out;
}

json DetJson(const DetResult& det) {
  json out;
  out["confs"] = FloatArray(det.confs);
  // No boxes are written as null, and ReadDet turns null back into an empty list.
  if (det.bbox.empty()) {
    out["bbox"] = nullptr;
  } else {
    json boxes = json::array();
    for (const cv::Rect2d& b : det.bbox) boxes.push_back({b.x, b.y, b.width, b.height});
    out["bbox"] = boxes;
  }
  out["names"] = det.names;
  return out;
}

DetResult ReadDet(const json& j) {
  DetResult det;
  det.confs = ReadFloats(j.at("confs"));
  const json& boxes = j.at("bbox");
  if (!boxes.is_null()) {
    if (!boxes.is_array()) throw json::type_error::create(302, "bbox must be an array", &boxes);
    for (const json& b : boxes) {
      // A single malformed box is left out and reading goes on, whereas a bbox of the wrong type
      // fails the whole load. The number test comes first because get<double> throws on a string.
      if (!b.is_array() || b.size() != 4) continue;
      bool numbers = true;
      for (const json& v : b) numbers = numbers && v.is_number();
      if (!numbers) continue;
      det.bbox.emplace_back(b[0].get<double>(), b[1].get<double>(), b[2].get<double>(), b[3].get<double>());
    }
  }
  // Names may be missing or null and then stay empty; confs and bbox must be present.
  auto names = j.find("names");
  if (names != j.end() && !names->is_null()) det.names = names->get<std::vector<std::string>>();
  return det;
}

// An empty list is stored as null, which ReadDetList accepts. A frame without detections inside a
// filled list still gets its own object, so the list keeps its pairing with frame_ids.
json DetList(const std::vector<DetResult>& list) {
  if (list.empty()) return nullptr;
  json out = json::array();
  for (const DetResult& det : list) out.push_back(DetJson(det));
  return out;
}

std::vector<DetResult> ReadDetList(const json& j) {
  std::vector<DetResult> out;
  if (j.is_null()) return out;
  if (!j.is_array()) throw json::type_error::create(302, "expected an array of detections", &j);
  for (const json& det : j) out.push_back(ReadDet(det));
  return out;
}

json ItemJson(const SampledModuleItem& item) {
  return json{{"frame_ids", item.frame_ids}, {"scores", FloatArray(item.scores)}};
}

// A missing key makes at() throw rather than yield an empty module.
SampledModuleItem ReadItem(const json& j) {
  return SampledModuleItem{ReadInts(j.at("frame_ids")), ReadFloats(j.at("scores"))};
}

json FeatJson(const SampledDedupFeat& item) {
  return json{{"frame_ids", item.frame_ids}, {"dedup_feats", FloatMatrix(item.dedup_feats)}};
}

SampledDedupFeat ReadFeat(const json& j) {
  return SampledDedupFeat{ReadInts(j.at("frame_ids")), ReadFloatMatrix(j.at("dedup_feats"))};
}

json SectionJson(const PanoVideoSectionInfo& s) {
  json out;
  out["section_id"] = s.section_id;
  out["start_frame"] = s.start_frame;
  out["end_frame"] = s.end_frame;
  out["start_move_frame"] = s.start_move_frame;
  out["end_move_frame"] = s.end_move_frame;
  out["move_type"] = s.move_type;
  out["section_rank"] = s.section_rank;
  // The stored key is the singular section_type although the member is section_types;
  // RecoverySampledInfoFromJson reads the same singular key.
  out["section_type"] = s.section_types;
  out["view_list"] = s.view_list;
  return out;
}

// Null, {} and [] count as a part that was not stored. A number or a string does not, so the read
// that follows throws on it.
bool IsEmptyValue(const json& j) { return j.is_null() || ((j.is_object() || j.is_array()) && j.empty()); }

}  // namespace

// nlohmann::json finds to_json and from_json by argument-dependent lookup, which lets view_list
// and the sampled_info members convert by plain assignment and get.
void to_json(json& j, const PanoVideoSectionInfo::View& view) {
  j = json{{"score", static_cast<double>(view.score)}, {"confidence", static_cast<double>(view.confidence)}};
}

void from_json(const json& j, PanoVideoSectionInfo::View& view) {
  view.score = j.at("score").get<float>();
  view.confidence = j.at("confidence").get<float>();
}

// Writes the modules even when they are empty, so a document from here has all the keys that
// from_json demands with at().
void to_json(json& j, const SampledModuleInfo& info) {
  j = json::object();
  const VideoInfo& v = info.video_info;
  j["video_info"] = json{{"fps", static_cast<double>(v.fps)}, {"frame_count", v.frame_count},
                         {"height", v.height}, {"width", v.width}, {"video_name", v.video_name},
                         {"usr_mode", v.usr_mode}, {"alg_mode", v.alg_mode}};
  const SampledMergedDetItem& m = info.merged_det;
  j["merged_det"] = json{{"frame_ids", m.frame_ids},
                         {"pcd_scores", FloatArray(m.pcd_scores)},
                         {"animal_scores", FloatArray(m.animal_scores)},
                         {"face_scores", FloatArray(m.face_scores)},
                         {"baby_scores", FloatArray(m.baby_scores)},
                         {"face_distort_scores", FloatArray(m.face_distort_scores)},
                         {"pcd_res", DetList(m.pcd_res)},
                         {"animal_res", DetList(m.animal_res)},
                         {"face_res", DetList(m.face_res)},
                         {"baby_res", DetList(m.baby_res)},
                         {"face_distort_res", DetList(m.face_distort_res)}};
  j["scenery_det"] = json{{"frame_ids", info.scenery_det.frame_ids},
                          {"scores", FloatArray(info.scenery_det.scores)},
                          {"res", DetList(info.scenery_det.res)}};
  j["emotion"] = ItemJson(info.emotion);
  j["occlusion"] = ItemJson(info.occlusion);
  j["relic"] = ItemJson(info.relic);
  j["pov"] = ItemJson(info.pov);
  j["places"] = ItemJson(info.places);
  j["motion"] = ItemJson(info.motion);
  j["shake"] = ItemJson(info.shake);
  j["highlight"] = ItemJson(info.highlight);
  j["doing"] = ItemJson(info.doing);
  j["hl_waste"] = ItemJson(info.hl_waste);
  j["hl_waste_filter"] = ItemJson(info.hl_waste_filter);
  j["figure_cut"] = ItemJson(info.figure_cut);
  j["pano_dewaste"] = ItemJson(info.pano_dewaste);
  j["waste"] = ItemJson(info.waste);
  j["video_scene"] = json{{"frame_ids", info.video_scene.frame_ids},
                          {"scores", FloatMatrix(info.video_scene.scores)}};
  j["dedup_feat"] = FeatJson(info.dedup_feat);
  j["sscd"] = FeatJson(info.sscd);
}

// Keys read with at() are required, and a missing one throws. Keys tested with contains() are
// optional and leave the member as it was, which is its default when the record comes from
// get<SampledModuleInfo>().
void from_json(const json& j, SampledModuleInfo& info) {
  const json& v = j.at("video_info");
  info.video_info.fps = v.at("fps").get<float>();
  info.video_info.frame_count = v.at("frame_count").get<int32_t>();
  info.video_info.height = v.at("height").get<int32_t>();
  info.video_info.width = v.at("width").get<int32_t>();
  info.video_info.video_name = v.at("video_name").get<std::string>();
  if (v.contains("usr_mode")) info.video_info.usr_mode = v.at("usr_mode").get<int32_t>();
  if (v.contains("alg_mode")) info.video_info.alg_mode = v.at("alg_mode").get<int32_t>();
  const json& m = j.at("merged_det");
  SampledMergedDetItem& d = info.merged_det;
  d.frame_ids = ReadInts(m.at("frame_ids"));
  d.pcd_scores = ReadFloats(m.at("pcd_scores"));
  d.animal_scores = ReadFloats(m.at("animal_scores"));
  d.face_scores = ReadFloats(m.at("face_scores"));
  d.baby_scores = ReadFloats(m.at("baby_scores"));
  // Being optional covers only the absence of the key; a value of the wrong type still throws.
  if (m.contains("face_distort_scores")) d.face_distort_scores = ReadFloats(m.at("face_distort_scores"));
  d.pcd_res = ReadDetList(m.at("pcd_res"));
  d.animal_res = ReadDetList(m.at("animal_res"));
  d.face_res = ReadDetList(m.at("face_res"));
  d.baby_res = ReadDetList(m.at("baby_res"));
  if (m.contains("face_distort_res")) d.face_distort_res = ReadDetList(m.at("face_distort_res"));
  const json& s = j.at("scenery_det");
  info.scenery_det.frame_ids = ReadInts(s.at("frame_ids"));
  info.scenery_det.scores = ReadFloats(s.at("scores"));
  info.scenery_det.res = ReadDetList(s.at("res"));
  info.emotion = ReadItem(j.at("emotion"));
  info.occlusion = ReadItem(j.at("occlusion"));
  info.relic = ReadItem(j.at("relic"));
  info.pov = ReadItem(j.at("pov"));
  info.places = ReadItem(j.at("places"));
  info.motion = ReadItem(j.at("motion"));
  info.shake = ReadItem(j.at("shake"));
  info.highlight = ReadItem(j.at("highlight"));
  info.doing = ReadItem(j.at("doing"));
  info.hl_waste = ReadItem(j.at("hl_waste"));
  info.hl_waste_filter = ReadItem(j.at("hl_waste_filter"));
  if (j.contains("figure_cut")) info.figure_cut = ReadItem(j.at("figure_cut"));
  if (j.contains("pano_dewaste")) info.pano_dewaste = ReadItem(j.at("pano_dewaste"));
  if (j.contains("waste")) info.waste = ReadItem(j.at("waste"));
  const json& scene = j.at("video_scene");
  info.video_scene.frame_ids = ReadInts(scene.at("frame_ids"));
  info.video_scene.scores = ReadFloatMatrix(scene.at("scores"));
  info.dedup_feat = ReadFeat(j.at("dedup_feat"));
  if (j.contains("sscd")) info.sscd = ReadFeat(j.at("sscd"));
}

// Joins the parts without checking them, so video_name has to pass IsSafeCacheName first. Name
// clip in folder /tmp/c gives /tmp/c/clip_aev3h_frontend.json.
std::string GenFrontEndCachePath(const std::string& video_name, const std::string& cache_dir) {
  return cache_dir + "/" + video_name + "_aev3h_frontend.json";
}

std::string GenFrontEndCachePathPb(const std::string& video_name, const std::string& cache_dir) {
  return cache_dir + "/" + video_name + "_aev3h_frontend.pb.bin";
}

// Accepts a name only if it stays a single file name within the cache folder. Two dots in a row
// are refused anywhere, so a..b fails as well.
bool IsSafeCacheName(const std::string& video_name) {
  if (video_name.empty() || video_name == "." || video_name.find("..") != std::string::npos) return false;
  // The bytes are read as unsigned so that those of UTF-8 names, 0x80 and above, do not turn
  // negative and fall under the 0x20 limit.
  for (unsigned char c : video_name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Writes the plane, pano and special parts whatever info.type says. With no pano tracks that part
// is an empty object, which the reader skips.
int SaveVideoSampledInfoToJson(const SaveFrontendInfo& info, json& doc) {
  doc["video_name"] = info.video_name;
  doc["type"] = info.type;
  json plane;
  plane["sampled_info"] = info.plane_sampled_info.sampled_info;
  plane["finished_area"] = Ranges(info.plane_sampled_info.finished_area);
  plane["pending_area"] = Ranges(info.plane_sampled_info.pending_area);
  doc["plane_sampled_info"] = plane;
  json pano = json::object();
  for (const auto& track : info.pano_sampled_info.pano_front_result) {
    // JSON member names are strings, so the track id is stored as text and turned back into a
    // number on reading.
    pano[std::to_string(track.first)] =
        json{{"track_info", SectionJson(track.second.section_info)}, {"sampled_info", track.second.sampled_info}};
  }
  doc["pano_sampled_info"] = pano;
  json special;
  special["section"] = {info.special_sampled_info.section_first, info.special_sampled_info.section_second};
  special["sampled_info"] = info.special_sampled_info.sampled_info;
  doc["special_sampled_info"] = special;
  return 0;
}

// Fills info from the document and throws on a missing required key or a wrong type. Parts read
// before the throw stay filled, so callers should pass a scratch record, as LoadFrontendCacheJson
// does. A part that is absent leaves its section of info alone.
int RecoverySampledInfoFromJson(const json& doc, SaveFrontendInfo& info) {
  info.video_name = doc.at("video_name").get<std::string>();
  info.type = doc.at("type").get<std::string>();
  auto plane = doc.find("plane_sampled_info");
  if (plane != doc.end() && !IsEmptyValue(*plane)) {
    // All three values are read into locals before any is stored, so a throw here leaves the plane
    // part of info unchanged.
    std::vector<FrameRange> finished = ReadRanges(plane->at("finished_area"));
    std::vector<FrameRange> pending = ReadRanges(plane->at("pending_area"));
    SampledModuleInfo sampled = plane->at("sampled_info").get<SampledModuleInfo>();
    info.plane_sampled_info.finished_area = std::move(finished);
    info.plane_sampled_info.pending_area = std::move(pending);
    info.plane_sampled_info.sampled_info = std::move(sampled);
  }
  auto pano = doc.find("pano_sampled_info");
  // Anything but a filled object is taken as no tracks, unlike the plane part, where a filled
  // array or a string throws.
  if (pano != doc.end() && pano->is_object() && !pano->empty()) {
    for (auto member = pano->begin(); member != pano->end(); ++member) {
      PanoFrontResult::TrackFrontInfo track;
      const json& t = member.value().at("track_info");
      PanoVideoSectionInfo& s = track.section_info;
      s.section_id = t.at("section_id").get<int32_t>();
      s.start_frame = t.at("start_frame").get<int32_t>();
      s.end_frame = t.at("end_frame").get<int32_t>();
      s.start_move_frame = t.at("start_move_frame").get<int32_t>();
      s.end_move_frame = t.at("end_move_frame").get<int32_t>();
      s.move_type = t.at("move_type").get<int32_t>();
      s.section_rank = t.at("section_rank").get<int32_t>();
      s.section_types = ReadInts(t.at("section_type"));
      s.view_list = t.at("view_list").get<std::vector<PanoVideoSectionInfo::View>>();
      track.sampled_info = member.value().at("sampled_info").get<SampledModuleInfo>();
      // Members come in name order; of two names that read as one id, the
      // track read first stays.
      info.pano_sampled_info.pano_front_result.emplace(std::atoi(member.key().c_str()), std::move(track));
    }
  }
  auto special = doc.find("special_sampled_info");
  if (special != doc.end() && special->is_object() && !special->empty()) {
    const json& section = special->at("section");
    info.special_sampled_info.section_first = section.at(0).get<int32_t>();
    info.special_sampled_info.section_second = section.at(1).get<int32_t>();
    info.special_sampled_info.sampled_info = special->at("sampled_info").get<SampledModuleInfo>();
  }
  return 0;
}

// Replaces the file in one step, so a reader sees either the old content or the complete new one.
// The temporary file lies in the same folder because rename works only within one file system, and
// its name carries the process id so that two processes do not write into the same one. On failure
// the target keeps its old content.
int WriteFileAtomically(const std::string& path, const std::string& bytes) {
  const std::string temp = path + ".tmp." + std::to_string(::getpid());
  // O_TRUNC clears what an earlier process with the same id may have left behind, and O_CLOEXEC
  // keeps the descriptor out of programs started meanwhile.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    VXA_LOGE("cache write failed, cannot open %s, errno %d", temp.c_str(), errno);
    return kAeCacheWriteFailed;
  }
  size_t written = 0;
  while (written < bytes.size()) {
    // write may take fewer bytes than asked, so the loop goes on from the count reached. An
    // interrupted call is repeated; another error or a zero return ends the loop with written
    // short, which the check below turns into a failure.
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename; otherwise a power loss could leave the new
  // name on an incomplete file.
  const bool ok = written == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    VXA_LOGE("cache write failed, path %s, errno %d", path.c_str(), errno);
    ::unlink(temp.c_str());
    return kAeCacheWriteFailed;
  }
  return 0;
}

// Moves an unreadable cache out of the way, so the next load finds none and returns
// kAeCacheMissing. Rename replaces an earlier .damaged file, so only the latest is kept. If the
// move fails, that is logged and the file stays where it was.
void KeepDamagedAside(const std::string& path) {
  const std::string aside = path + ".damaged";
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    VXA_LOGE("cannot move damaged cache %s aside, errno %d", path.c_str(), errno);
  }
}

int SaveFrontendCacheJson(const std::string& cache_dir, const std::string& video_name, const SaveFrontendInfo& info) {
  // The check comes before the path is built, since video_name becomes part of it.
  if (!IsSafeCacheName(video_name)) {
    VXA_LOGE("refused cache name: %s", video_name.c_str());
    return kAeCacheUnsafeName;
  }
  json doc;
  SaveVideoSampledInfoToJson(info, doc);
  return WriteFileAtomically(GenFrontEndCachePath(video_name, cache_dir), doc.dump());
}

// Changes info only when it returns 0. The other codes tell a refused name, a file that could not
// be opened and a damaged file apart.
int LoadFrontendCacheJson(const std::string& cache_dir, const std::string& video_name, SaveFrontendInfo& info) {
  if (!IsSafeCacheName(video_name)) {
    VXA_LOGE("refused cache name: %s", video_name.c_str());
    return kAeCacheUnsafeName;
  }
  const std::string path = GenFrontEndCachePath(video_name, cache_dir);
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened is reported as missing and is not moved aside.
  if (!in) return kAeCacheMissing;
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  SaveFrontendInfo loaded;
  try {
    json doc = json::parse(text.str());
    // A bare number or an array is valid JSON and gets through parse, so this check gives the log
    // a clear reason.
    if (!doc.is_object()) throw std::runtime_error("cache document is not an object");
    RecoverySampledInfoFromJson(doc, loaded);
  } catch (const std::exception& e) {
    VXA_LOGE("damaged front-end cache %s: %s", path.c_str(), e.what());
    KeepDamagedAside(path);
    return kAeCacheDamaged;
  }
  info = std::move(loaded);
  return 0;
}

namespace {

// A cache path names a file without climbing out of the folder it names.
bool IsSafeCachePath(const std::string& path) {
  // Whole paths are checked here, so slashes are allowed, unlike in IsSafeCacheName.
  if (path.empty()) return false;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  size_t start = 0;
  // Goes through the path piece by piece between slashes. In a/../b the second piece is refused,
  // while a..b as one piece passes. The test includes start equal to the size, which covers the
  // empty piece after a trailing slash; beyond that, compare would throw.
  while (start <= path.size()) {
    // For the last piece find returns npos, which min brings down to the end of the path.
    const size_t end = std::min(path.find('/', start), path.size());
    if (path.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

// Takes the full path from the caller, where the JSON pair takes folder and name. The result of
// the protobuf helper is passed on unchanged.
int SaveVideoSampledInfoToProtobuf(const SaveFrontendInfo& info, const std::string& path) {
  if (!IsSafeCachePath(path)) {
    VXA_LOGE("refused cache path: %s", path.c_str());
    return kAeCacheUnsafeName;
  }
  return SaveFrontendInfo2Proto(path, info);
}

int LoadVideoSampledInfoFromProtobuf(SaveFrontendInfo& info, const std::string& path) {
  if (!IsSafeCachePath(path)) {
    VXA_LOGE("refused cache path: %s", path.c_str());
    return kAeCacheUnsafeName;
  }
  SaveFrontendInfo loaded;
  const int code = LoadSaveFrontendInfoFromProto(path, loaded);
  // The caller's record is replaced only on success. A failure returns the helper's code, and this
  // function does not move the file aside as the JSON loader does.
  if (code == 0) info = std::move(loaded);
  return code;
}

}  // namespace dynamic_ae
}  // namespace vxa
