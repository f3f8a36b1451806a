/*
 * Stores a SaveFrontendInfo in a protobuf file and restores it. The two entry points taking a
 * record and a path check the path, then call the global-scope functions at the end, which convert
 * and serialize on saving, and read, parse and convert on loading. The conversion runs through the
 * small helpers in the first unnamed namespace, with the SampledModuleInfo pair shared by the
 * plane, pano and special results. Writers append and so need an empty message. A load reaches the
 * caller's record only after it has fully succeeded.
 */
#include "application/dynamic_ae/utils/proto_utils/proto_utils.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "application/dynamic_ae/dynamic_ae_impl/frontend_cache.h"
#include "application/dynamic_ae/frontend/dispatcher.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

namespace {

// The bounds 1 and 11 are themselves kept; 0, negative numbers and 12 upwards all give 0. It is
// used in both directions, so a record and its message agree on what an unknown mode becomes.
int32_t CarriedMode(int32_t mode) { return mode >= 1 && mode <= 11 ? mode : 0; }

// Both template types are deduced from the arguments. Values are added behind those already in
// dst, so a message that is filled twice holds the list twice.
template <typename Repeated, typename T>
void AppendAll(const std::vector<T>& src, Repeated* dst) {
  for (const T& v : src) dst->Add(v);
}

// T has to be named by the caller, for example ReadAll<int32_t>(...), as it appears only in the
// return type. Building from the iterator pair copies the values in order, and an empty field
// gives an empty vector.
template <typename T, typename Repeated>
std::vector<T> ReadAll(const Repeated& src) {
  return std::vector<T>(src.begin(), src.end());
}

// Fills a message the caller has just added to its parent. The three lists are written separately,
// with no check that there are as many names or confidences as boxes.
void DetToMsg(const DetResult& det, PbMsg_DetResult* msg) {
  AppendAll(det.confs, msg->mutable_confs());
  for (const cv::Rect2d& b : det.bbox) {
    PbMsg_Rect2d* r = msg->add_bbox();
    r->set_topleft_x(b.x);
    r->set_topleft_y(b.y);
    r->set_width(b.width);
    r->set_height(b.height);
  }
  for (const std::string& name : det.names) msg->add_names(name);
}

// Begins with an empty DetResult, which is why the loops can append without clearing. The
// rectangle is built by position: x, y, width, height.
DetResult MsgToDet(const PbMsg_DetResult& msg) {
  DetResult det;
  det.confs = ReadAll<float>(msg.confs());
  for (const PbMsg_Rect2d& r : msg.bbox()) det.bbox.emplace_back(r.topleft_x(), r.topleft_y(), r.width(), r.height());
  for (const std::string& name : msg.names()) det.names.push_back(name);
  return det;
}

// Adds one message per detection, including detections that have no boxes, so the index of a
// detection is the same before and after.
template <typename RepeatedMsg>
void DetsToMsg(const std::vector<DetResult>& dets, RepeatedMsg* msg) {
  for (const DetResult& det : dets) DetToMsg(det, msg->Add());
}

template <typename RepeatedMsg>
std::vector<DetResult> MsgToDets(const RepeatedMsg& msg) {
  std::vector<DetResult> out;
  out.reserve(msg.size());
  for (const auto& det : msg) out.push_back(MsgToDet(det));
  return out;
}

void ItemToMsg(const SampledModuleItem& item, PbMsg_SampledModuleItem* msg) {
  AppendAll(item.frame_ids, msg->mutable_frame_ids());
  AppendAll(item.scores, msg->mutable_scores());
}

// The braces fill the members by position, so this depends on SampledModuleItem having its frame
// ids before its scores. Swapping them in the struct means swapping them here.
SampledModuleItem MsgToItem(const PbMsg_SampledModuleItem& msg) {
  return SampledModuleItem{ReadAll<int32_t>(msg.frame_ids()), ReadAll<float>(msg.scores())};
}

// Gives each row a PbMsg_FloatVector of its own, so rows of different length survive: {{1}, {2,
// 3}} becomes two messages with one and two values.
template <typename RepeatedMsg>
void MatrixToMsg(const std::vector<std::vector<float>>& rows, RepeatedMsg* msg) {
  for (const auto& row : rows) AppendAll(row, msg->Add()->mutable_values());
}

template <typename RepeatedMsg>
std::vector<std::vector<float>> MsgToMatrix(const RepeatedMsg& msg) {
  std::vector<std::vector<float>> out;
  out.reserve(msg.size());
  for (const PbMsg_FloatVector& v : msg) out.push_back(ReadAll<float>(v.values()));
  return out;
}

void FeatToMsg(const SampledDedupFeat& feat, PbMsg_SampledDedupFeat* msg) {
  AppendAll(feat.frame_ids, msg->mutable_frame_ids());
  MatrixToMsg(feat.dedup_feats, msg->mutable_dedup_feats());
}

// Positional like MsgToItem: the frame ids come first, then the feature rows.
SampledDedupFeat MsgToFeat(const PbMsg_SampledDedupFeat& msg) {
  return SampledDedupFeat{ReadAll<int32_t>(msg.frame_ids()), MsgToMatrix(msg.dedup_feats())};
}

// Writes two numbers per range with nothing between them, so the reader finds range n at positions
// 2n and 2n + 1.
void RangesToMsg(const std::vector<FrameRange>& ranges, google::protobuf::RepeatedField<int32_t>* msg) {
  for (const FrameRange& r : ranges) {
    msg->Add(r.first);
    msg->Add(r.second);
  }
}

std::vector<FrameRange> MsgToRanges(const google::protobuf::RepeatedField<int32_t>& msg) {
  std::vector<FrameRange> out;
  // The test on i + 1 ensures that both values of a pair exist. With 3 values, i = 0 reads
  // positions 0 and 1, then i = 2 fails the test as 3 < 3 is false; with an empty list the loop
  // does not run.
  for (int i = 0; i + 1 < msg.size(); i += 2) out.emplace_back(msg.Get(i), msg.Get(i + 1));
  return out;
}

// Binary mode keeps the bytes unchanged on platforms that translate line ends in text files, which
// would corrupt a protobuf message. When the file cannot be opened, bytes is left as it was.
bool ReadWholeFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  bytes = text.str();
  return true;
}

}  // namespace

int VideoInfo2PbMsgVideoInfo(const VideoInfo& info, PbMsg_VideoInfo& msg) {
  msg.set_fps(info.fps);
  msg.set_height(info.height);
  msg.set_width(info.width);
  msg.set_frame_count(info.frame_count);
  msg.set_video_name(info.video_name);
  // The mode is limited before the cast, so the enum field receives a number from 0 to 11.
  msg.set_usr_mode(static_cast<PbMsg_CAMERA_MODE>(CarriedMode(info.usr_mode)));
  msg.set_alg_mode(static_cast<PbMsg_CAMERA_MODE>(CarriedMode(info.alg_mode)));
  return 0;
}

// Assigns just the seven members that the writer stores. The modes go through CarriedMode again
// because the stored number need not have come from this writer.
int PbMsgVideoInfo2VideoInfo(const PbMsg_VideoInfo& msg, VideoInfo& info) {
  info.fps = msg.fps();
  info.height = msg.height();
  info.width = msg.width();
  info.frame_count = msg.frame_count();
  info.video_name = msg.video_name();
  info.usr_mode = CarriedMode(msg.usr_mode());
  info.alg_mode = CarriedMode(msg.alg_mode());
  return 0;
}

int SampledModuleInfo2PbMsgSampledModuleInfo(const SampledModuleInfo& info, PbMsg_SampledModuleInfo& msg) {
  const SampledMergedDetItem& m = info.merged_det;
  // md points into msg, which keeps ownership, so filling it fills the message directly. The same
  // holds for sd and scene below.
  PbMsg_SampledMergedDetItem* md = msg.mutable_merged_det();
  AppendAll(m.frame_ids, md->mutable_frame_ids());
  AppendAll(m.pcd_scores, md->mutable_pcd_scores());
  AppendAll(m.animal_scores, md->mutable_animal_scores());
  AppendAll(m.face_scores, md->mutable_face_scores());
  AppendAll(m.face_distort_scores, md->mutable_face_distort_scores());
  AppendAll(m.baby_scores, md->mutable_baby_scores());
  DetsToMsg(m.pcd_res, md->mutable_pcd_res());
  DetsToMsg(m.animal_res, md->mutable_animal_res());
  DetsToMsg(m.face_res, md->mutable_face_res());
  DetsToMsg(m.face_distort_res, md->mutable_face_distort_res());
  DetsToMsg(m.baby_res, md->mutable_baby_res());
  PbMsg_SampledSceneryDetItem* sd = msg.mutable_scenery_det();
  AppendAll(info.scenery_det.frame_ids, sd->mutable_frame_ids());
  AppendAll(info.scenery_det.scores, sd->mutable_scores());
  DetsToMsg(info.scenery_det.res, sd->mutable_res());
  ItemToMsg(info.emotion, msg.mutable_emotion());
  ItemToMsg(info.occlusion, msg.mutable_occlusion());
  ItemToMsg(info.relic, msg.mutable_relic());
  ItemToMsg(info.pov, msg.mutable_pov());
  ItemToMsg(info.places, msg.mutable_places());
  PbMsg_SampledSceneItem* scene = msg.mutable_video_scene();
  AppendAll(info.video_scene.frame_ids, scene->mutable_frame_ids());
  MatrixToMsg(info.video_scene.scores, scene->mutable_scores());
  ItemToMsg(info.motion, msg.mutable_motion());
  ItemToMsg(info.shake, msg.mutable_shake());
  ItemToMsg(info.highlight, msg.mutable_highlight());
  ItemToMsg(info.doing, msg.mutable_doing());
  ItemToMsg(info.hl_waste, msg.mutable_hl_waste());
  ItemToMsg(info.hl_waste_filter, msg.mutable_hl_waste_filter());
  FeatToMsg(info.dedup_feat, msg.mutable_dedup_feat());
  VideoInfo2PbMsgVideoInfo(info.video_info, *msg.mutable_video_info());
  ItemToMsg(info.waste, msg.mutable_waste());
  ItemToMsg(info.pano_dewaste, msg.mutable_pano_dewaste());
  FeatToMsg(info.sscd, msg.mutable_sscd());
  ItemToMsg(info.figure_cut, msg.mutable_figure_cut());
  return 0;
}

// Mirrors the writer member by member. The accessors return a default message for a part that was
// not set, so a missing part reads as empty lists and needs no test.
int PbMsgSampledModuleInfo2SampledModuleInfo(const PbMsg_SampledModuleInfo& msg, SampledModuleInfo& info) {
  const PbMsg_SampledMergedDetItem& md = msg.merged_det();
  SampledMergedDetItem& m = info.merged_det;
  m.frame_ids = ReadAll<int32_t>(md.frame_ids());
  m.pcd_scores = ReadAll<float>(md.pcd_scores());
  m.animal_scores = ReadAll<float>(md.animal_scores());
  m.face_scores = ReadAll<float>(md.face_scores());
  m.face_distort_scores = ReadAll<float>(md.face_distort_scores());
  m.baby_scores = ReadAll<float>(md.baby_scores());
  m.pcd_res = MsgToDets(md.pcd_res());
  m.animal_res = MsgToDets(md.animal_res());
  m.face_res = MsgToDets(md.face_res());
  m.face_distort_res = MsgToDets(md.face_distort_res());
  m.baby_res = MsgToDets(md.baby_res());
  info.scenery_det.frame_ids = ReadAll<int32_t>(msg.scenery_det().frame_ids());
  info.scenery_det.scores = ReadAll<float>(msg.scenery_det().scores());
  info.scenery_det.res = MsgToDets(msg.scenery_det().res());
  info.emotion = MsgToItem(msg.emotion());
  info.occlusion = MsgToItem(msg.occlusion());
  info.relic = MsgToItem(msg.relic());
  info.pov = MsgToItem(msg.pov());
  info.places = MsgToItem(msg.places());
  info.video_scene.frame_ids = ReadAll<int32_t>(msg.video_scene().frame_ids());
  info.video_scene.scores = MsgToMatrix(msg.video_scene().scores());
  info.motion = MsgToItem(msg.motion());
  info.shake = MsgToItem(msg.shake());
  info.highlight = MsgToItem(msg.highlight());
  info.doing = MsgToItem(msg.doing());
  info.hl_waste = MsgToItem(msg.hl_waste());
  info.hl_waste_filter = MsgToItem(msg.hl_waste_filter());
  info.dedup_feat = MsgToFeat(msg.dedup_feat());
  PbMsgVideoInfo2VideoInfo(msg.video_info(), info.video_info);
  info.waste = MsgToItem(msg.waste());
  info.pano_dewaste = MsgToItem(msg.pano_dewaste());
  info.sscd = MsgToFeat(msg.sscd());
  info.figure_cut = MsgToItem(msg.figure_cut());
  return 0;
}

// Stores the plane, pano and special results together, whatever type says. As msg is appended to,
// it has to be empty on entry.
int SaveFrontendInfo2PbMsgSaveFrontendInfo(const SaveFrontendInfo& info, PbMsg_SaveFrontendInfo& msg) {
  msg.set_video_name(info.video_name);
  msg.set_type(info.type);
  PbMsg_PlaneFrontResult* plane = msg.mutable_plane_sampled_info();
  RangesToMsg(info.plane_sampled_info.pending_area, plane->mutable_pending_area());
  RangesToMsg(info.plane_sampled_info.finished_area, plane->mutable_finished_area());
  SampledModuleInfo2PbMsgSampledModuleInfo(info.plane_sampled_info.sampled_info, *plane->mutable_sampled_info());
  PbMsg_PanoFrontResult* pano = msg.mutable_pano_sampled_info();
  // The map key is left out because the reader rebuilds it from the section id. An entry whose key
  // differs from its section id would therefore come back under the section id.
  for (const auto& entry : info.pano_sampled_info.pano_front_result) {
    PbMsg_TrackFrontInfo* track = pano->add_pano_front_result();
    const PanoVideoSectionInfo& s = entry.second.section_info;
    PbMsg_PanoVideoSectionInfo* section = track->mutable_section_info();
    section->set_section_id(s.section_id);
    section->set_start_frame(s.start_frame);
    section->set_end_frame(s.end_frame);
    section->set_start_move_frame(s.start_move_frame);
    section->set_end_move_frame(s.end_move_frame);
    section->set_move_type(s.move_type);
    section->set_section_rank(s.section_rank);
    AppendAll(s.section_types, section->mutable_section_types());
    for (const PanoVideoSectionInfo::View& v : s.view_list) {
      PbMsg_PanoVideoSectionInfo_View* view = section->add_view_list();
      view->set_score(v.score);
      view->set_confidence(v.confidence);
    }
    SampledModuleInfo2PbMsgSampledModuleInfo(entry.second.sampled_info, *track->mutable_sampled_info());
  }
  PbMsg_SpecialFrontResult* special = msg.mutable_special_sampled_info();
  special->set_section_first(info.special_sampled_info.section_first);
  special->set_section_second(info.special_sampled_info.section_second);
  SampledModuleInfo2PbMsgSampledModuleInfo(info.special_sampled_info.sampled_info, *special->mutable_sampled_info());
  return 0;
}

int PbMsgSaveFrontendInfo2SaveFrontendInfo(const PbMsg_SaveFrontendInfo& msg, SaveFrontendInfo& info) {
  // Everything is read into a new record that replaces info in one move at the end, so old tracks
  // do not linger beside the ones read.
  SaveFrontendInfo out;
  out.video_name = msg.video_name();
  out.type = msg.type();
  const PbMsg_PlaneFrontResult& plane = msg.plane_sampled_info();
  out.plane_sampled_info.pending_area = MsgToRanges(plane.pending_area());
  out.plane_sampled_info.finished_area = MsgToRanges(plane.finished_area());
  PbMsgSampledModuleInfo2SampledModuleInfo(plane.sampled_info(), out.plane_sampled_info.sampled_info);
  for (const PbMsg_TrackFrontInfo& track : msg.pano_sampled_info().pano_front_result()) {
    PanoFrontResult::TrackFrontInfo entry;
    const PbMsg_PanoVideoSectionInfo& section = track.section_info();
    PanoVideoSectionInfo& s = entry.section_info;
    s.section_id = section.section_id();
    s.start_frame = section.start_frame();
    s.end_frame = section.end_frame();
    s.start_move_frame = section.start_move_frame();
    s.end_move_frame = section.end_move_frame();
    s.move_type = section.move_type();
    s.section_rank = section.section_rank();
    s.section_types = ReadAll<int32_t>(section.section_types());
    for (const PbMsg_PanoVideoSectionInfo_View& v : section.view_list()) {
      s.view_list.push_back(PanoVideoSectionInfo::View{v.score(), v.confidence()});
    }
    PbMsgSampledModuleInfo2SampledModuleInfo(track.sampled_info(), entry.sampled_info);
    // The key is taken from the entry's own section data. emplace leaves an existing entry alone,
    // so with ids 4, 7, 4 the map ends up with two tracks and the third is dropped.
    out.pano_sampled_info.pano_front_result.emplace(s.section_id, std::move(entry));
  }
  const PbMsg_SpecialFrontResult& special = msg.special_sampled_info();
  out.special_sampled_info.section_first = special.section_first();
  out.special_sampled_info.section_second = special.section_second();
  PbMsgSampledModuleInfo2SampledModuleInfo(special.sampled_info(), out.special_sampled_info.sampled_info);
  info = std::move(out);
  return 0;
}

// Returns before any conversion if the bytes do not parse, so info keeps its content in that case.
// Otherwise the result is the converter's 0.
int ParseSaveFrontendInfo(const std::string& bytes, SaveFrontendInfo& info) {
  PbMsg_SaveFrontendInfo msg;
  if (!msg.ParseFromString(bytes)) return kAeCacheDamaged;
  return PbMsgSaveFrontendInfo2SaveFrontendInfo(msg, info);
}

namespace {

// A cache path names a file without climbing out of the folder it names.
bool IsSafeCachePath(const std::string& path) {
  if (path.empty()) return false;
  // The loop variable is unsigned because plain char may be signed: a UTF-8 byte such as 0xC3
  // would then be negative, fall below 0x20 and make a valid name look like a control character.
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  size_t start = 0;
  while (start <= path.size()) {
    // find returns npos when no slash is left, and min turns that into the path's length so the
    // last component is checked too. For "a/../b" the components are "a", then "..", which ends
    // the check with false.
    const size_t end = std::min(path.find('/', start), path.size());
    // Compares the whole component, so names that merely contain dots, such as "a..b" or "...",
    // are accepted. A leading or doubled slash yields an empty component, which passes as well.
    if (path.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

// The path is tested before anything is converted or written, so a refused path leaves the disk
// untouched. Otherwise the code from the write is passed on as it is.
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
  // Loading goes into a separate record, and info is replaced only when the code is 0. After a
  // refused path, a missing file or damaged bytes the caller still has its earlier data.
  SaveFrontendInfo loaded;
  const int code = LoadSaveFrontendInfoFromProto(path, loaded);
  if (code == 0) info = std::move(loaded);
  return code;
}

}  // namespace dynamic_ae
}  // namespace vxa

int SaveFrontendInfo2Proto(const std::string& path, const vxa::dynamic_ae::SaveFrontendInfo& info) {
  PbMsg_SaveFrontendInfo msg;
  vxa::dynamic_ae::SaveFrontendInfo2PbMsgSaveFrontendInfo(info, msg);
  std::string bytes;
  // A serialization failure is reported with the write-failed code, and WriteFileAtomically is not
  // reached, so the file at path is left alone.
  if (!msg.SerializeToString(&bytes)) return vxa::dynamic_ae::kAeCacheWriteFailed;
  return vxa::dynamic_ae::WriteFileAtomically(path, bytes);
}

int LoadSaveFrontendInfoFromProto(const std::string& path, vxa::dynamic_ae::SaveFrontendInfo& info) {
  std::string bytes;
  // This code covers a file that cannot be opened for whatever reason, not just one that does not
  // exist. Nothing is logged or moved in this case.
  if (!vxa::dynamic_ae::ReadWholeFile(path, bytes)) return vxa::dynamic_ae::kAeCacheMissing;
  int code = vxa::dynamic_ae::ParseSaveFrontendInfo(bytes, info);
  // Only a failed parse leads here, since the conversion returns 0. The file is handed to
  // KeepDamagedAside, and the caller still receives the damaged code.
  if (code != 0) {
    VXA_LOGE("damaged front-end cache %s", path.c_str());
    vxa::dynamic_ae::KeepDamagedAside(path);
  }
  return code;
}
