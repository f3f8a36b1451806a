/*
 * Saves the analysis records of a video as JSON files, reads sampled records and section lists
 * back, and offers two small numeric helpers. The writers build a whole document in memory, partly
 * through the to_json overloads of json_util, and hand it to BuWriteDocument. The readers log and
 * return when a file cannot be opened, leaving the caller's object as it was; damaged content
 * surfaces as an exception of the JSON library instead. Writers and readers agree on literal key
 * names, so a key must be changed on both sides.
 */
#include "application/dynamic_ae/utils/backend_util.h"

#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "application/dynamic_ae/dynamic_ae_impl/frontend_cache.h"
#include "application/dynamic_ae/utils/json_util.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

namespace {

using nlohmann::json;

// A failed write is only logged; callers get no status and carry on. An indent of -1 puts the
// document on one line, 2 spreads it out. dump raises on a string that is not valid UTF-8, which
// happens before the file is written.
void BuWriteDocument(const json& doc, const std::string& path, int indent) {
  if (WriteFileAtomically(path, doc.dump(indent)) != 0) VXA_LOGE("cannot write json file: %s", path.c_str());
}

// The readers' error lines keep one fixed origin (unit, function and line),
// whatever the layout of this unit, so that a log reader can tell them apart.
void BuError(const char* function, int line, const std::shared_ptr<char>& text) {
  // The log level is not tested here. Callers test g_log_level first, which also spares them
  // building the text.
  log_internal::Emit("backend_util.cpp", function, line, ::crv::kError, text);
}

// Starts from an array, so an empty series is written as [] and not null. Widening to double is
// exact: 0.1f appears as 0.10000000149011612 and narrows back to the same float. The library dumps
// NaN and infinity as null.
json BuFloats(const std::vector<float>& values) {
  json out = json::array();
  for (float v : values) out.push_back(static_cast<double>(v));
  return out;
}

json BuPpsOnly(const std::vector<float>& pps) { return json{{"pps_score", BuFloats(pps)}}; }

json BuSeries(const std::vector<float>& ori, const std::vector<float>& pps) {
  return json{{"ori_score", BuFloats(ori)}, {"pps_score", BuFloats(pps)}};
}

// A non-empty label replaces the name of each detection; an empty one keeps the detections' own
// names and drops those without one.
json BuDetSeries(const FullDetItem& item, const std::string& label) {
  json out = BuSeries(item.ori_score, item.pps_score);
  out["bbox"] = ConvertToCustomFullDet(item, label);
  return out;
}

}  // namespace

// The keys written here are the ones Json2SampledInfo demands. scenery_det, sscd, pano_dewaste and
// figure_cut are not part of the file.
void SampledInfo2Json(const SampledModuleInfo& s, const std::string& path) {
  json doc;
  doc["dedup_feat"] = s.dedup_feat;
  doc["doing"] = s.doing;
  doc["emotion"] = s.emotion;
  doc["highlight"] = s.highlight;
  doc["hl_waste"] = s.hl_waste;
  doc["hl_waste_filter"] = s.hl_waste_filter;
  doc["merged_det"] = s.merged_det;
  doc["motion"] = s.motion;
  doc["occlusion"] = s.occlusion;
  doc["places"] = s.places;
  doc["pov"] = s.pov;
  doc["relic"] = s.relic;
  doc["shake"] = s.shake;
  doc["video_info"] = s.video_info;
  doc["video_scene"] = s.video_scene;
  BuWriteDocument(doc, path, -1);
}

// Each key is required, and a missing one raises. Members that SampledInfo2Json does not write
// keep the value they had in info.
void Json2SampledInfo(SampledModuleInfo& info, const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    if (g_log_level >= 1) {
      BuError("Json2SampledInfo", 105, AnalyzeLogFunc("error: open json file failed, path from: %s", path.c_str()));
    }
    return;
  }
  // A syntax error raises here, before any member of info is touched. Below, get builds a complete
  // value before the assignment, so no single member is left half read.
  const json doc = json::parse(in);
  // Member by member: a damaged member raises with the members before it
  // already replaced and the ones after it as they were.
  info.merged_det = doc.at("merged_det").get<SampledMergedDetItem>();
  info.emotion = doc.at("emotion").get<SampledModuleItem>();
  info.occlusion = doc.at("occlusion").get<SampledModuleItem>();
  info.relic = doc.at("relic").get<SampledModuleItem>();
  info.pov = doc.at("pov").get<SampledModuleItem>();
  info.places = doc.at("places").get<SampledModuleItem>();
  info.video_scene = doc.at("video_scene").get<SampledSceneItem>();
  info.motion = doc.at("motion").get<SampledModuleItem>();
  info.shake = doc.at("shake").get<SampledModuleItem>();
  info.highlight = doc.at("highlight").get<SampledModuleItem>();
  info.doing = doc.at("doing").get<SampledModuleItem>();
  info.hl_waste = doc.at("hl_waste").get<SampledModuleItem>();
  info.hl_waste_filter = doc.at("hl_waste_filter").get<SampledModuleItem>();
  info.dedup_feat = doc.at("dedup_feat").get<SampledDedupFeat>();
  info.video_info = doc.at("video_info").get<VideoInfo>();
}

// Holds the final pps_score of each listed module without ori_score or boxes;
// SaveScoreAndDedupFeat2Json writes the fuller form. The thres series appears only here.
void FullInfo2Json(const FullModuleInfo& f, const std::string& path) {
  json doc;
  doc["animal"] = BuPpsOnly(f.animal.pps_score);
  doc["baby"] = BuPpsOnly(f.baby.pps_score);
  doc["doing"] = BuPpsOnly(f.doing.pps_score);
  doc["emotion"] = BuPpsOnly(f.emotion.pps_score);
  doc["face"] = BuPpsOnly(f.face.pps_score);
  doc["gaussian"] = BuPpsOnly(f.gaussian.pps_score);
  doc["hl"] = BuPpsOnly(f.hl.pps_score);
  doc["hl_waste_filter"] = BuPpsOnly(f.hl_waste_filter.pps_score);
  doc["hlwaste"] = BuPpsOnly(f.hlwaste.pps_score);
  doc["imu"] = BuPpsOnly(f.imu.pps_score);
  doc["motion"] = BuPpsOnly(f.motion.pps_score);
  doc["occlusion"] = BuPpsOnly(f.occlusion.pps_score);
  doc["pcd"] = BuPpsOnly(f.pcd.pps_score);
  doc["places"] = BuPpsOnly(f.places.pps_score);
  doc["pov"] = BuPpsOnly(f.pov.pps_score);
  doc["relic"] = BuPpsOnly(f.relic.pps_score);
  doc["scenery"] = BuPpsOnly(f.scenery.pps_score);
  doc["shake"] = BuPpsOnly(f.shake.pps_score);
  doc["thres"] = BuPpsOnly(f.thres.pps_score);
  doc["total"] = BuPpsOnly(f.total.pps_score);
  doc["unsampled"] = BuPpsOnly(f.unsampled.pps_score);
  BuWriteDocument(doc, path, -1);
}

void Feat2Json(const std::vector<std::vector<std::vector<float>>>& feats, const std::string& path) {
  // push_back turns null into an array, so an empty feats produces a file holding null, while an
  // empty matrix inside it is written as [].
  json doc = nullptr;
  for (const auto& matrix : feats) {
    json m = json::array();
    for (const auto& row : matrix) m.push_back(BuFloats(row));
    doc.push_back(m);
  }
  BuWriteDocument(doc, path, -1);
}

// Writes two independent files: indices, scores, video data and weights to score_path, features to
// dedup_path. If the first cannot be written, that is logged and the second is still attempted.
void SaveScoreAndDedupFeat2Json(const SampledModuleInfo& s, const FullModuleInfo& f, const VideoInfo& video,
                                const PpsConfig& w, const std::string& score_path, const std::string& dedup_path) {
  json doc;
  // Lists the sampled frame ids per module; the highlight member is stored under "hl".
  json& index = doc["sampled_index_dict"];
  index["emotion"] = s.emotion.frame_ids;
  index["hl"] = s.highlight.frame_ids;
  index["merged_det"] = s.merged_det.frame_ids;
  index["motion"] = s.motion.frame_ids;
  index["occlusion"] = s.occlusion.frame_ids;
  index["places"] = s.places.frame_ids;
  index["pov"] = s.pov.frame_ids;
  index["relic"] = s.relic.frame_ids;
  index["shake"] = s.shake.frame_ids;
  index["video_scene"] = s.video_scene.frame_ids;
  json& scores = doc["score_info_dict"];
  // The second argument becomes cls_name in the output and may differ from the key: baby boxes are
  // labelled "child", pcd boxes "adult", and face_distortion boxes "face". scenery_det passes an
  // empty label and so keeps the names of its detections.
  scores["animal"] = BuDetSeries(f.animal, "animal");
  scores["baby"] = BuDetSeries(f.baby, "child");
  scores["face"] = BuDetSeries(f.face, "face");
  scores["face_distortion"] = BuDetSeries(f.face_distortion, "face");
  scores["pcd"] = BuDetSeries(f.pcd, "adult");
  scores["scenery_det"] = BuDetSeries(f.scenery_det, "");
  // The table holds pointers into f, so no series is copied to build it. A further module with the
  // same two series needs only an entry here.
  const std::pair<const char*, const FullModuleItem*> items[] = {
      {"doing", &f.doing}, {"emotion", &f.emotion}, {"figure_cut", &f.figure_cut}, {"gaussian", &f.gaussian},
      {"hl", &f.hl}, {"hl_waste_filter", &f.hl_waste_filter}, {"hlwaste", &f.hlwaste}, {"imu", &f.imu},
      {"motion", &f.motion}, {"occlusion", &f.occlusion}, {"pano_dewaste", &f.pano_dewaste},
      {"places", &f.places}, {"pov", &f.pov}, {"relic", &f.relic}, {"scenery", &f.scenery},
      {"shake", &f.shake}, {"total", &f.total}, {"unsampled", &f.unsampled}};
  for (const auto& item : items) scores[item.first] = BuSeries(item.second->ori_score, item.second->pps_score);
  // Goes through the FullSceneItem overload, so this entry has a scene_result list instead of
  // ori_score and pps_score.
  scores["video_scene"] = f.video_scene;
  // sample_rate is a constant of the format and is not taken from video.
  doc["video_meta_info"] = json{{"fps", static_cast<double>(video.fps)}, {"frame_count", video.frame_count},
                                {"height", video.height}, {"sample_rate", 5}, {"width", video.width}};
  const std::pair<const char*, float> weights[] = {
      {"animal", w.animal}, {"baby", w.baby}, {"doing", w.doing}, {"emotion", w.emotion}, {"face", w.face},
      {"gaussian", w.gaussian}, {"hl", w.hl}, {"hl_waste_filter", w.hl_waste_filter}, {"hlwaste", w.hlwaste},
      {"imu", w.imu}, {"motion", w.motion}, {"occlusion", w.occlusion}, {"pcd", w.pcd}, {"places", w.places},
      {"pov", w.pov}, {"relic", w.relic}, {"scenery", w.scenery}, {"scenery_det", w.scenery_det},
      {"shake", w.shake}, {"video_scene", w.video_scene}};
  for (const auto& weight : weights) doc["weight_dict"][weight.first] = static_cast<double>(weight.second);
  BuWriteDocument(doc, score_path, 2);

  json dedup;
  // One id list serves both feature sets: it comes from dedup_feat, and the frame ids of sscd are
  // not written.
  dedup["dedup_feat"]["frame_id_vector"] = s.dedup_feat.frame_ids;
  dedup["dedup_feat"]["hsv_feats"] = s.dedup_feat.dedup_feats;
  dedup["dedup_feat"]["sscd_feats"] = s.sscd.dedup_feats;
  BuWriteDocument(dedup, dedup_path, 2);
}

// Replaces the list with the sections of the file. Each key read below is required in each
// section.
void Json2SectionInfos(std::vector<SectionInfo>& sections, const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    if (g_log_level >= 1) {
      BuError("Json2SectionInfos", 46, AnalyzeLogFunc("error: open json file failed, path from: %s", path.c_str()));
    }
    return;
  }
  const nlohmann::json doc = nlohmann::json::parse(in);
  // size() is 0 for null and for an empty object too, so such a document clears the list just as
  // [] does. A non-empty object passes this point and raises at doc.at(i).
  const size_t n = doc.size();
  // A document that fails part way leaves the list resized and filled up to
  // the member that failed.
  sections.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const nlohmann::json& item = doc.at(i);
    SectionInfo& s = sections[i];
    s.start = item.at("start").get<int32_t>();
    s.end = item.at("end").get<int32_t>();
    s.type = item.at("type").get<std::string>();
    // Resized first and filled name by name: a bad name leaves the ones
    // before it read.
    const nlohmann::json& modules = item.at("module");
    // The conversion cannot succeed on a non-array and is called for the exception it raises.
    // Without it, null would count as a list of size 0 and pass as a section without modules.
    if (!modules.is_array()) s.module = modules.get<std::vector<std::string>>();
    s.module.resize(modules.size());
    for (size_t k = 0; k < modules.size(); ++k) s.module[k] = modules.at(k).get<std::string>();
    s.score = item.at("score").get<float>();
    s.select_index = item.at("select_index").get<int32_t>();
    s.fps = item.at("fps").get<float>();
    s.video_stem = item.at("video_stem").get<std::string>();
    s.feature_list = item.at("feature_list").get<std::vector<std::vector<float>>>();
    s.video_scene_feature = item.at("video_scene_feature").get<std::vector<float>>();
  }
}

// Returns seconds, summed section by section with each one's own fps; overlapping sections count
// twice and an empty list gives 0. fps must be non-zero, or the total becomes infinite or NaN.
float GetTotalDuration(const std::vector<SectionInfo>& sections) {
  float total = 0.f;
  for (const SectionInfo& s : sections) {
    // Both ends are inclusive: start 0 and end 29 are 30 frames, which at 30 fps make one second.
    const int32_t frames = s.end - s.start + 1;
    total += static_cast<float>(frames) / s.fps;
  }
  return total;
}

// Averages column by column: {1, 3} and {3, 5} give {2, 4}. An empty result stands for no rows, a
// row shorter than the first, or a first row without elements.
std::vector<float> MeanMatrixf(const std::vector<std::vector<float>>& rows) {
  if (rows.empty()) {
    if (g_log_level >= 1) BuError("MeanMatrixf", 25, AnalyzeLogFunc("DynamicAE: MeanMatrixf failed, invalid input params"));
    return {};
  }
  const size_t length = rows.front().size();
  // Only the first row's length is averaged; a shorter row would be read
  // past its end.
  for (const auto& row : rows) {
    if (row.size() < length) {
      VXA_LOGE("DynamicAE: MeanMatrixf failed, a row shorter than the first");
      return {};
    }
  }
  // Elements of later rows beyond the first row's length are ignored, and the divisor is the
  // number of rows.
  std::vector<float> mean(length, 0.f);
  for (const auto& row : rows) {
    for (size_t i = 0; i < length; ++i) mean[i] += row[i];
  }
  for (float& v : mean) v /= static_cast<float>(rows.size());
  return mean;
}

}  // namespace dynamic_ae
}  // namespace vxa
