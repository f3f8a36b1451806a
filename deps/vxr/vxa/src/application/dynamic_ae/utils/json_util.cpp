/*
 * Converts the analysis records to and from JSON. The JSON library picks these overloads by type,
 * so nested records such as the detections in a merged item are converted through the overloads
 * for their own type. Score lists are written as arrays even when empty, whereas empty detection
 * and box lists become null, and the readers accept both forms. Readers raise the library's
 * exceptions on missing keys or wrong types.
 */
#include "application/dynamic_ae/utils/json_util.h"

namespace vxa {
namespace dynamic_ae {

using nlohmann::json;

namespace {

json JuFloats(const std::vector<float>& values) {
  json out = json::array();
  for (float v : values) out.push_back(static_cast<double>(v));
  return out;
}

json JuFloatRows(const std::vector<std::vector<float>>& rows) {
  json out = json::array();
  for (const auto& row : rows) out.push_back(JuFloats(row));
  return out;
}

// Indexing turns the null into an array at the first element, so an empty list is written as null.
// JuReadDetList maps that back to an empty list.
json JuDetList(const std::vector<DetResult>& list) {
  json out = nullptr;
  for (size_t i = 0; i < list.size(); ++i) out[i] = list[i];
  return out;
}

// Null and {} both mean no detections. Any other non-array raises instead of being taken for an
// empty list.
std::vector<DetResult> JuReadDetList(const json& j) {
  if (j.is_null() || (j.is_object() && j.empty())) return {};
  if (!j.is_array()) throw json::type_error::create(302, "expected an array of detections", &j);
  return j.get<std::vector<DetResult>>();
}

// Raises on a missing key as well as on a non-array, naming the key in the second case. out is
// assigned only after the whole list has been converted, so a bad element leaves it unchanged.
template <typename T>
void JuReadList(const json& j, const char* key, std::vector<T>& out) {
  const json& v = j.at(key);
  if (!v.is_array()) throw json::type_error::create(302, std::string(key) + " must be an array", &v);
  out = v.get<std::vector<T>>();
}

}  // namespace

// Names are not written, so a detection read back has none. A box is stored as x, y, width,
// height, and no boxes at all as null.
void to_json(json& j, const DetResult& v) {
  j["confs"] = JuFloats(v.confs);
  json boxes = nullptr;
  for (size_t i = 0; i < v.bbox.size(); ++i) {
    boxes[i] = {v.bbox[i].x, v.bbox[i].y, v.bbox[i].width, v.bbox[i].height};
  }
  j["bbox"] = boxes;
}

// Boxes are appended to v.bbox, so v should start out empty, as it does when the library's get
// creates it.
void from_json(const json& j, DetResult& v) {
  JuReadList(j, "confs", v.confs);
  const json& boxes = j.at("bbox");
  if (boxes.is_array()) {
    for (const json& b : boxes) {
      // An entry that is not an array of four is skipped, whereas a four-element entry with a
      // non-numeric coordinate raises.
      if (!b.is_array() || b.size() != 4) continue;
      // The library would read true as 1; a coordinate is a number only.
      for (const json& x : b) {
        if (!x.is_number()) throw json::type_error::create(302, "a box coordinate must be a number", &x);
      }
      v.bbox.emplace_back(b[0].get<double>(), b[1].get<double>(), b[2].get<double>(), b[3].get<double>());
    }
  } else if (!boxes.is_null() && !(boxes.is_object() && boxes.empty())) {
    // Reached only by a value that is neither an array, null nor {}, such as a string or a number.
    throw json::type_error::create(302, "bbox must be an array", &boxes);
  }
}

void to_json(json& j, const SampledMergedDetItem& v) {
  j["frame_ids"] = v.frame_ids;
  j["pcd_scores"] = JuFloats(v.pcd_scores);
  j["animal_scores"] = JuFloats(v.animal_scores);
  j["face_scores"] = JuFloats(v.face_scores);
  j["face_distort_scores"] = JuFloats(v.face_distort_scores);
  j["baby_scores"] = JuFloats(v.baby_scores);
  j["pcd_res"] = JuDetList(v.pcd_res);
  j["animal_res"] = JuDetList(v.animal_res);
  j["face_res"] = JuDetList(v.face_res);
  j["face_distort_res"] = JuDetList(v.face_distort_res);
  j["baby_res"] = JuDetList(v.baby_res);
}

// The two face_distort keys are optional, and v keeps its own value for a missing one. The other
// keys are required.
void from_json(const json& j, SampledMergedDetItem& v) {
  JuReadList(j, "frame_ids", v.frame_ids);
  JuReadList(j, "pcd_scores", v.pcd_scores);
  JuReadList(j, "animal_scores", v.animal_scores);
  JuReadList(j, "face_scores", v.face_scores);
  JuReadList(j, "baby_scores", v.baby_scores);
  if (j.contains("face_distort_scores")) JuReadList(j, "face_distort_scores", v.face_distort_scores);
  v.pcd_res = JuReadDetList(j.at("pcd_res"));
  v.animal_res = JuReadDetList(j.at("animal_res"));
  v.face_res = JuReadDetList(j.at("face_res"));
  v.baby_res = JuReadDetList(j.at("baby_res"));
  if (j.contains("face_distort_res")) v.face_distort_res = JuReadDetList(j.at("face_distort_res"));
}

void to_json(json& j, const SampledSceneryDetItem& v) {
  j["frame_ids"] = v.frame_ids;
  j["scores"] = JuFloats(v.scores);
  j["res"] = JuDetList(v.res);
}

void from_json(const json& j, SampledSceneryDetItem& v) {
  JuReadList(j, "frame_ids", v.frame_ids);
  JuReadList(j, "scores", v.scores);
  v.res = JuReadDetList(j.at("res"));
}

void to_json(json& j, const SampledModuleItem& v) {
  j["frame_ids"] = v.frame_ids;
  j["scores"] = JuFloats(v.scores);
}

void from_json(const json& j, SampledModuleItem& v) {
  JuReadList(j, "frame_ids", v.frame_ids);
  JuReadList(j, "scores", v.scores);
}

// Scores are rows here, one list of floats per entry, unlike the flat list of SampledModuleItem.
void to_json(json& j, const SampledSceneItem& v) {
  j["frame_ids"] = v.frame_ids;
  j["scores"] = JuFloatRows(v.scores);
}

void from_json(const json& j, SampledSceneItem& v) {
  JuReadList(j, "frame_ids", v.frame_ids);
  JuReadList(j, "scores", v.scores);
}

void to_json(json& j, const SampledDedupFeat& v) {
  j["frame_ids"] = v.frame_ids;
  j["dedup_feats"] = JuFloatRows(v.dedup_feats);
}

void from_json(const json& j, SampledDedupFeat& v) {
  JuReadList(j, "frame_ids", v.frame_ids);
  JuReadList(j, "dedup_feats", v.dedup_feats);
}

void to_json(json& j, const VideoInfo& v) {
  j["fps"] = static_cast<double>(v.fps);
  j["frame_count"] = v.frame_count;
  j["height"] = v.height;
  j["width"] = v.width;
  j["video_name"] = v.video_name;
}

void from_json(const json& j, VideoInfo& v) {
  v.fps = j.at("fps").get<float>();
  v.frame_count = j.at("frame_count").get<int32_t>();
  v.height = j.at("height").get<int32_t>();
  v.width = j.at("width").get<int32_t>();
  v.video_name = j.at("video_name").get<std::string>();
}

// The box is written as corners, not as a size: x 10, y 20, width 30, height 40 become [10, 20,
// 40, 60]. The DetResult form would hold [10, 20, 30, 40] for the same box.
void to_json(json& j, const CustomObj& v) {
  j["confidence"] = static_cast<double>(v.confidence);
  j["cls_name"] = v.cls_name;
  j["bbox"] = {v.bbox.x, v.bbox.y, v.bbox.x + v.bbox.width, v.bbox.y + v.bbox.height};
}

void to_json(json& j, const CustomFullDet& v) {
  j["frame_id"] = v.frame_id;
  // Set before the loop so that a frame without detections still has an info key, holding [].
  j["info"] = json::array();
  for (const CustomObj& obj : v.info) j["info"].push_back(obj);
}

void to_json(json& j, const CustomVideoScene& v) {
  j["frame_id"] = v.frame_id;
  j["info"] = json{{"cls_name", "video_scene"}, {"conf", JuFloats(v.conf)}};
}

void to_json(json& j, const FullSceneItem& v) {
  json scenes = json::array();
  for (size_t i = 0; i < v.frame_ids.size(); ++i) {
    // Each frame id yields an entry; one beyond the end of scores gets an empty conf list instead
    // of being dropped.
    CustomVideoScene scene{v.frame_ids[i], i < v.scores.size() ? v.scores[i] : std::vector<float>()};
    scenes.push_back(scene);
  }
  j["scene_result"] = scenes;
}

// Returns one record per frame id, in order, even if the frame has no detections or det_res is
// shorter than frame_ids. With three confs, two boxes and cls_name "face", a frame gets two
// objects; with an empty cls_name and only one name, it gets one.
std::vector<CustomFullDet> ConvertToCustomFullDet(const FullDetItem& item, const std::string& cls_name) {
  std::vector<CustomFullDet> out;
  for (size_t b = 0; b < item.frame_ids.size(); ++b) {
    CustomFullDet det;
    det.frame_id = item.frame_ids[b];
    if (b < item.det_res.size()) {
      const DetResult& r = item.det_res[b];
      // Only detections with a box (and a name when none is given) are complete.
      for (size_t i = 0; i < r.confs.size() && i < r.bbox.size(); ++i) {
        // Names are matched by index, so once they run out no later detection has one either.
        if (cls_name.empty() && i >= r.names.size()) break;
        det.info.push_back(CustomObj{r.confs[i], r.bbox[i], cls_name.empty() ? r.names[i] : cls_name});
      }
    }
    out.push_back(std::move(det));
  }
  return out;
}

}  // namespace dynamic_ae
}  // namespace vxa
