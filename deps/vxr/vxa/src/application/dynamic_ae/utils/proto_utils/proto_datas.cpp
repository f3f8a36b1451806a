/*
 * Copies the front-end records into protobuf messages and back, with one writer and one reader per
 * record type. The SaveFrontendInfo pair at the bottom calls the plane, pano and special pairs;
 * these hand their sampled data to the SampledModuleInfo pair, which fans out to the item
 * converters and the list templates at the top. Writers append to repeated fields, so they need an
 * empty message, while the record readers replace the lists they fill. No state is kept between
 * calls. A field added to a writer must also go into its reader, or it is lost on the round trip.
 */
#include "application/dynamic_ae/utils/proto_utils/proto_datas.h"

#include <utility>

namespace vxa {
namespace dynamic_ae {

namespace {

// Keeps 1 to 11 and turns the rest into 0: 5 stays 5, while 12 and -1 become 0. The writer relies
// on it before casting to the message enum, and the reader applies it again so that an
// out-of-range number in stored bytes does not reach VideoInfo.
int32_t ProtoCarriedMode(int32_t mode) { return mode >= 1 && mode <= 11 ? mode : 0; }

// Adds to whatever dst already holds and never clears it: writing {1, 2} twice into one message
// leaves 1, 2, 1, 2. Element order is kept, which matters where frame ids and scores travel as
// separate lists.
template <typename T, typename Repeated>
void ProtoAppendList(const std::vector<T>& src, Repeated* dst) {
  for (const T& v : src) dst->Add(v);
}

// T comes first because it cannot be deduced from the argument; callers name it, as in
// ProtoReadList<float>(...), and let Repeated follow. The result is a new vector, so assigning it
// drops the old content, and an empty field yields an empty vector. The loop works for numeric and
// string fields alike.
template <typename T, typename Repeated>
std::vector<T> ProtoReadList(const Repeated& src) {
  std::vector<T> out;
  out.reserve(src.size());
  for (const auto& v : src) out.push_back(v);
  return out;
}

// Appends to values instead of replacing them, so the reserve counts what is already there: 3 held
// plus 4 in the message reserves 7. ProtoReadFloatVectors passes a new, empty row and so gets
// exactly the message's values.
int PbMsgFloatVector2FloatVector(const PbMsg_FloatVector& msg, std::vector<float>& values) {
  values.reserve(values.size() + msg.values_size());
  for (float v : msg.values()) values.push_back(v);
  return 0;
}

// A repeated field cannot itself be repeated, so each row is wrapped in a message of its own. An
// empty row still adds a message: {{1, 2}, {}} gives two messages, the second without values, and
// row indexes stay the same after reading back.
template <typename Repeated>
void ProtoAppendFloatVectors(const std::vector<std::vector<float>>& rows, Repeated* msg) {
  for (const auto& row : rows) ProtoAppendList(row, msg->Add()->mutable_values());
}

template <typename Repeated>
std::vector<std::vector<float>> ProtoReadFloatVectors(const Repeated& msg) {
  std::vector<std::vector<float>> out;
  out.reserve(msg.size());
  for (const PbMsg_FloatVector& v : msg) {
    // The row is created first and then filled in place, which avoids copying it. The reference
    // from back() is used up before the next emplace_back could move the elements.
    out.emplace_back();
    PbMsgFloatVector2FloatVector(v, out.back());
  }
  return out;
}

// Add() creates a message that the repeated field owns and returns a pointer to it, so nothing has
// to be freed here. A detection without boxes still takes up an entry, which keeps positions in
// the list unchanged.
template <typename Repeated>
void ProtoAppendDets(const std::vector<DetResult>& dets, Repeated* msg) {
  for (const DetResult& det : dets) DetResult2PbMsgDetResult(det, *msg->Add());
}

// Yields one DetResult per message, in message order. PbMsgDetResult2DetResult fills the element
// just created at the back.
template <typename Repeated>
std::vector<DetResult> ProtoReadDets(const Repeated& msg) {
  std::vector<DetResult> out;
  out.reserve(msg.size());
  for (const PbMsg_DetResult& m : msg) {
    out.emplace_back();
    PbMsgDetResult2DetResult(m, out.back());
  }
  return out;
}

// Flattens the pairs: (0, 30) and (60, 90) become 0, 30, 60, 90. The values are copied as they
// are, with no check that first is not above second, and ProtoReadRanges depends on this order to
// pair them again.
void ProtoAppendRanges(const std::vector<FrameRange>& ranges, google::protobuf::RepeatedField<int32_t>* msg) {
  for (const FrameRange& r : ranges) {
    msg->Add(r.first);
    msg->Add(r.second);
  }
}

std::vector<FrameRange> ProtoReadRanges(const google::protobuf::RepeatedField<int32_t>& msg) {
  std::vector<FrameRange> out;
  // Integer division keeps both reads in the loop inside the list: 5 values give 2 pairs, the
  // highest index read is 3, and the value at index 4 is left out.
  const int pairs = msg.size() / 2;
  out.reserve(pairs);
  for (int i = 0; i < pairs; ++i) out.emplace_back(msg.Get(2 * i), msg.Get(2 * i + 1));
  return out;
}

}  // namespace

// Plain fields are overwritten, so repeating this call on one message does no harm, unlike the
// writers that append to lists.
int Rect2d2PbMsgRect2d(const cv::Rect2d& rect, PbMsg_Rect2d& msg) {
  msg.set_topleft_x(rect.x);
  msg.set_topleft_y(rect.y);
  msg.set_width(rect.width);
  msg.set_height(rect.height);
  return 0;
}

int PbMsgRect2d2Rect2d(const PbMsg_Rect2d& msg, cv::Rect2d& rect) {
  rect.x = msg.topleft_x();
  rect.y = msg.topleft_y();
  rect.width = msg.width();
  rect.height = msg.height();
  return 0;
}

// Confidences, boxes and names go out as three independent lists. Their lengths are not compared,
// so lists of different length come back just as different.
int DetResult2PbMsgDetResult(const DetResult& det, PbMsg_DetResult& msg) {
  ProtoAppendList(det.confs, msg.mutable_confs());
  for (const cv::Rect2d& b : det.bbox) Rect2d2PbMsgRect2d(b, *msg.add_bbox());
  for (const std::string& name : det.names) msg.add_names(name);
  return 0;
}

int PbMsgDetResult2DetResult(const PbMsg_DetResult& msg, DetResult& det) {
  det.confs = ProtoReadList<float>(msg.confs());
  // The boxes are appended one by one below, so old ones must be cleared first. Confidences and
  // names need no such step because assignment replaces them.
  det.bbox.clear();
  det.bbox.reserve(msg.bbox_size());
  for (const PbMsg_Rect2d& r : msg.bbox()) {
    det.bbox.emplace_back();
    PbMsgRect2d2Rect2d(r, det.bbox.back());
  }
  det.names = ProtoReadList<std::string>(msg.names());
  return 0;
}

// One list of frame ids is written beside five score lists and five detection lists. Each list is
// carried whole and on its own, without a check of its length against the frame ids. A new
// detector needs a line here and one in the reader below.
int SampledMergedDetItem2PbMsgSampledMergedDetItem(const SampledMergedDetItem& item, PbMsg_SampledMergedDetItem& msg) {
  ProtoAppendList(item.frame_ids, msg.mutable_frame_ids());
  ProtoAppendList(item.pcd_scores, msg.mutable_pcd_scores());
  ProtoAppendList(item.animal_scores, msg.mutable_animal_scores());
  ProtoAppendList(item.face_scores, msg.mutable_face_scores());
  ProtoAppendList(item.face_distort_scores, msg.mutable_face_distort_scores());
  ProtoAppendList(item.baby_scores, msg.mutable_baby_scores());
  ProtoAppendDets(item.pcd_res, msg.mutable_pcd_res());
  ProtoAppendDets(item.animal_res, msg.mutable_animal_res());
  ProtoAppendDets(item.face_res, msg.mutable_face_res());
  ProtoAppendDets(item.face_distort_res, msg.mutable_face_distort_res());
  ProtoAppendDets(item.baby_res, msg.mutable_baby_res());
  return 0;
}

// Replaces all eleven lists, so a list that is empty in the message also empties the one in item.
int PbMsgSampledMergedDetItem2SampledMergedDetItem(const PbMsg_SampledMergedDetItem& msg, SampledMergedDetItem& item) {
  item.frame_ids = ProtoReadList<int32_t>(msg.frame_ids());
  item.pcd_scores = ProtoReadList<float>(msg.pcd_scores());
  item.animal_scores = ProtoReadList<float>(msg.animal_scores());
  item.face_scores = ProtoReadList<float>(msg.face_scores());
  item.face_distort_scores = ProtoReadList<float>(msg.face_distort_scores());
  item.baby_scores = ProtoReadList<float>(msg.baby_scores());
  item.pcd_res = ProtoReadDets(msg.pcd_res());
  item.animal_res = ProtoReadDets(msg.animal_res());
  item.face_res = ProtoReadDets(msg.face_res());
  item.face_distort_res = ProtoReadDets(msg.face_distort_res());
  item.baby_res = ProtoReadDets(msg.baby_res());
  return 0;
}

// Has the same shape as the merged record, but with a single score list and a single detection
// list beside the frame ids.
int SampledSceneryDetItem2PbMsgSampledSceneryDetItem(const SampledSceneryDetItem& item,
                                                     PbMsg_SampledSceneryDetItem& msg) {
  ProtoAppendList(item.frame_ids, msg.mutable_frame_ids());
  ProtoAppendList(item.scores, msg.mutable_scores());
  ProtoAppendDets(item.res, msg.mutable_res());
  return 0;
}

int PbMsgSampledSceneryDetItem2SampledSceneryDetItem(const PbMsg_SampledSceneryDetItem& msg,
                                                     SampledSceneryDetItem& item) {
  item.frame_ids = ProtoReadList<int32_t>(msg.frame_ids());
  item.scores = ProtoReadList<float>(msg.scores());
  item.res = ProtoReadDets(msg.res());
  return 0;
}

// Serves the fourteen members of SampledModuleInfo that are just frame ids with one score list, so
// a change here alters the stored form of all of them at once.
int SampledModuleItem2PbMsgSampledModuleItem(const SampledModuleItem& item, PbMsg_SampledModuleItem& msg) {
  ProtoAppendList(item.frame_ids, msg.mutable_frame_ids());
  ProtoAppendList(item.scores, msg.mutable_scores());
  return 0;
}

int PbMsgSampledModuleItem2SampledModuleItem(const PbMsg_SampledModuleItem& msg, SampledModuleItem& item) {
  item.frame_ids = ProtoReadList<int32_t>(msg.frame_ids());
  item.scores = ProtoReadList<float>(msg.scores());
  return 0;
}

// Used for both dedup_feat and sscd. The features are a list of float rows, and rows may differ in
// length because each is stored with its own values.
int SampledDedupFeat2PbMsgSampledDedupFeat(const SampledDedupFeat& feat, PbMsg_SampledDedupFeat& msg) {
  ProtoAppendList(feat.frame_ids, msg.mutable_frame_ids());
  ProtoAppendFloatVectors(feat.dedup_feats, msg.mutable_dedup_feats());
  return 0;
}

int PbMsgSampledDedupFeat2SampledDedupFeat(const PbMsg_SampledDedupFeat& msg, SampledDedupFeat& feat) {
  feat.frame_ids = ProtoReadList<int32_t>(msg.frame_ids());
  feat.dedup_feats = ProtoReadFloatVectors(msg.dedup_feats());
  return 0;
}

// Differs from SampledModuleItem in that scores is a list of rows and not a flat list, hence the
// float-vector helper.
int SampledSceneItem2PbMsgSampledSceneItem(const SampledSceneItem& item, PbMsg_SampledSceneItem& msg) {
  ProtoAppendList(item.frame_ids, msg.mutable_frame_ids());
  ProtoAppendFloatVectors(item.scores, msg.mutable_scores());
  return 0;
}

int PbMsgSampledSceneItem2SampledSceneItem(const PbMsg_SampledSceneItem& msg, SampledSceneItem& item) {
  item.frame_ids = ProtoReadList<int32_t>(msg.frame_ids());
  item.scores = ProtoReadFloatVectors(msg.scores());
  return 0;
}

int VideoInfo2PbMsgVideoInfo(const VideoInfo& info, PbMsg_VideoInfo& msg) {
  msg.set_fps(info.fps);
  msg.set_height(info.height);
  msg.set_width(info.width);
  msg.set_frame_count(info.frame_count);
  msg.set_video_name(info.video_name);
  // The setter takes the message's enum type while the record holds a plain number, so a cast is
  // needed. ProtoCarriedMode runs first and limits what is cast to 0 through 11.
  msg.set_usr_mode(static_cast<PbMsg_CAMERA_MODE>(ProtoCarriedMode(info.usr_mode)));
  msg.set_alg_mode(static_cast<PbMsg_CAMERA_MODE>(ProtoCarriedMode(info.alg_mode)));
  return 0;
}

int PbMsgVideoInfo2VideoInfo(const PbMsg_VideoInfo& msg, VideoInfo& info) {
  info.fps = msg.fps();
  info.height = msg.height();
  info.width = msg.width();
  info.frame_count = msg.frame_count();
  info.video_name = msg.video_name();
  info.usr_mode = ProtoCarriedMode(msg.usr_mode());
  info.alg_mode = ProtoCarriedMode(msg.alg_mode());
  return 0;
}

// The mutable_ calls create their sub-messages even when the record's part is empty, so a written
// message has all of them present. The return codes are ignored because the converters called here
// have no failing path and return 0.
int SampledModuleInfo2PbMsgSampledModuleInfo(const SampledModuleInfo& info, PbMsg_SampledModuleInfo& msg) {
  SampledMergedDetItem2PbMsgSampledMergedDetItem(info.merged_det, *msg.mutable_merged_det());
  SampledSceneryDetItem2PbMsgSampledSceneryDetItem(info.scenery_det, *msg.mutable_scenery_det());
  SampledModuleItem2PbMsgSampledModuleItem(info.emotion, *msg.mutable_emotion());
  SampledModuleItem2PbMsgSampledModuleItem(info.occlusion, *msg.mutable_occlusion());
  SampledModuleItem2PbMsgSampledModuleItem(info.relic, *msg.mutable_relic());
  SampledModuleItem2PbMsgSampledModuleItem(info.pov, *msg.mutable_pov());
  SampledModuleItem2PbMsgSampledModuleItem(info.places, *msg.mutable_places());
  SampledSceneItem2PbMsgSampledSceneItem(info.video_scene, *msg.mutable_video_scene());
  SampledModuleItem2PbMsgSampledModuleItem(info.motion, *msg.mutable_motion());
  SampledModuleItem2PbMsgSampledModuleItem(info.shake, *msg.mutable_shake());
  SampledModuleItem2PbMsgSampledModuleItem(info.highlight, *msg.mutable_highlight());
  SampledModuleItem2PbMsgSampledModuleItem(info.doing, *msg.mutable_doing());
  SampledModuleItem2PbMsgSampledModuleItem(info.hl_waste, *msg.mutable_hl_waste());
  SampledModuleItem2PbMsgSampledModuleItem(info.hl_waste_filter, *msg.mutable_hl_waste_filter());
  SampledDedupFeat2PbMsgSampledDedupFeat(info.dedup_feat, *msg.mutable_dedup_feat());
  VideoInfo2PbMsgVideoInfo(info.video_info, *msg.mutable_video_info());
  SampledModuleItem2PbMsgSampledModuleItem(info.waste, *msg.mutable_waste());
  SampledModuleItem2PbMsgSampledModuleItem(info.pano_dewaste, *msg.mutable_pano_dewaste());
  SampledDedupFeat2PbMsgSampledDedupFeat(info.sscd, *msg.mutable_sscd());
  SampledModuleItem2PbMsgSampledModuleItem(info.figure_cut, *msg.mutable_figure_cut());
  return 0;
}

// Reading a sub-message that was not set gives protobuf's default instance and not a null, so no
// presence checks are needed and the matching lists come out empty. The calls mirror the writer
// above, and keeping both in the same order makes a forgotten member easy to spot.
int PbMsgSampledModuleInfo2SampledModuleInfo(const PbMsg_SampledModuleInfo& msg, SampledModuleInfo& info) {
  PbMsgSampledMergedDetItem2SampledMergedDetItem(msg.merged_det(), info.merged_det);
  PbMsgSampledSceneryDetItem2SampledSceneryDetItem(msg.scenery_det(), info.scenery_det);
  PbMsgSampledModuleItem2SampledModuleItem(msg.emotion(), info.emotion);
  PbMsgSampledModuleItem2SampledModuleItem(msg.occlusion(), info.occlusion);
  PbMsgSampledModuleItem2SampledModuleItem(msg.relic(), info.relic);
  PbMsgSampledModuleItem2SampledModuleItem(msg.pov(), info.pov);
  PbMsgSampledModuleItem2SampledModuleItem(msg.places(), info.places);
  PbMsgSampledSceneItem2SampledSceneItem(msg.video_scene(), info.video_scene);
  PbMsgSampledModuleItem2SampledModuleItem(msg.motion(), info.motion);
  PbMsgSampledModuleItem2SampledModuleItem(msg.shake(), info.shake);
  PbMsgSampledModuleItem2SampledModuleItem(msg.highlight(), info.highlight);
  PbMsgSampledModuleItem2SampledModuleItem(msg.doing(), info.doing);
  PbMsgSampledModuleItem2SampledModuleItem(msg.hl_waste(), info.hl_waste);
  PbMsgSampledModuleItem2SampledModuleItem(msg.hl_waste_filter(), info.hl_waste_filter);
  PbMsgSampledDedupFeat2SampledDedupFeat(msg.dedup_feat(), info.dedup_feat);
  PbMsgVideoInfo2VideoInfo(msg.video_info(), info.video_info);
  PbMsgSampledModuleItem2SampledModuleItem(msg.waste(), info.waste);
  PbMsgSampledModuleItem2SampledModuleItem(msg.pano_dewaste(), info.pano_dewaste);
  PbMsgSampledDedupFeat2SampledDedupFeat(msg.sscd(), info.sscd);
  PbMsgSampledModuleItem2SampledModuleItem(msg.figure_cut(), info.figure_cut);
  return 0;
}

// Pending and finished areas share the flat range form but stay in separate fields. The ranges are
// appended, so msg must arrive empty.
int PlaneFrontResult2PbMsgPlaneFrontResult(const PlaneFrontResult& result, PbMsg_PlaneFrontResult& msg) {
  ProtoAppendRanges(result.pending_area, msg.mutable_pending_area());
  ProtoAppendRanges(result.finished_area, msg.mutable_finished_area());
  SampledModuleInfo2PbMsgSampledModuleInfo(result.sampled_info, *msg.mutable_sampled_info());
  return 0;
}

int PbMsgPlaneFrontResult2PlaneFrontResult(const PbMsg_PlaneFrontResult& msg, PlaneFrontResult& result) {
  result.pending_area = ProtoReadRanges(msg.pending_area());
  result.finished_area = ProtoReadRanges(msg.finished_area());
  PbMsgSampledModuleInfo2SampledModuleInfo(msg.sampled_info(), result.sampled_info);
  return 0;
}

// The section bounds are two plain numbers here, not a range list, and are copied without checking
// their order.
int SpecialFrontResult2PbMsgSpecialFrontResult(const SpecialFrontResult& result, PbMsg_SpecialFrontResult& msg) {
  msg.set_section_first(result.section_first);
  msg.set_section_second(result.section_second);
  SampledModuleInfo2PbMsgSampledModuleInfo(result.sampled_info, *msg.mutable_sampled_info());
  return 0;
}

int PbMsgSpecialFrontResult2SpecialFrontResult(const PbMsg_SpecialFrontResult& msg, SpecialFrontResult& result) {
  result.section_first = msg.section_first();
  result.section_second = msg.section_second();
  PbMsgSampledModuleInfo2SampledModuleInfo(msg.sampled_info(), result.sampled_info);
  return 0;
}

// Writes one track message per map entry, in the map's iteration order. Section data and sampled
// data go into separate sub-messages of the track.
int PanoFrontResult2PbMsgPanoFrontResult(const PanoFrontResult& result, PbMsg_PanoFrontResult& msg) {
  for (const auto& entry : result.pano_front_result) {
    // The pointer belongs to msg and is filled completely before the next track is added.
    PbMsg_TrackFrontInfo* track = msg.add_pano_front_result();
    const PanoVideoSectionInfo& s = entry.second.section_info;
    PbMsg_PanoVideoSectionInfo* section = track->mutable_section_info();
    section->set_section_id(s.section_id);
    section->set_start_frame(s.start_frame);
    section->set_end_frame(s.end_frame);
    section->set_start_move_frame(s.start_move_frame);
    section->set_end_move_frame(s.end_move_frame);
    section->set_move_type(s.move_type);
    section->set_section_rank(s.section_rank);
    ProtoAppendList(s.section_types, section->mutable_section_types());
    for (const PanoVideoSectionInfo::View& v : s.view_list) {
      PbMsg_PanoVideoSectionInfo_View* view = section->add_view_list();
      view->set_score(v.score);
      view->set_confidence(v.confidence);
    }
    SampledModuleInfo2PbMsgSampledModuleInfo(entry.second.sampled_info, *track->mutable_sampled_info());
  }
  return 0;
}

int PbMsgPanoFrontResult2PanoFrontResult(const PbMsg_PanoFrontResult& msg, PanoFrontResult& result) {
  // Tracks are gathered in a local record, so the ones already in result are dropped at the end
  // and not mixed with those read.
  PanoFrontResult out;
  for (const PbMsg_TrackFrontInfo& track : msg.pano_front_result()) {
    PanoFrontResult::TrackFrontInfo entry;
    const PbMsg_PanoVideoSectionInfo& section = track.section_info();
    // s refers into entry, so filling s fills the track that is later moved into the map.
    PanoVideoSectionInfo& s = entry.section_info;
    s.section_id = section.section_id();
    s.start_frame = section.start_frame();
    s.end_frame = section.end_frame();
    s.start_move_frame = section.start_move_frame();
    s.end_move_frame = section.end_move_frame();
    s.move_type = section.move_type();
    s.section_rank = section.section_rank();
    s.section_types = ProtoReadList<int32_t>(section.section_types());
    s.view_list.reserve(section.view_list_size());
    for (const PbMsg_PanoVideoSectionInfo_View& v : section.view_list()) {
      s.view_list.push_back(PanoVideoSectionInfo::View{v.score(), v.confidence()});
    }
    PbMsgSampledModuleInfo2SampledModuleInfo(track.sampled_info(), entry.sampled_info);
    // emplace does not overwrite: if two tracks carry id 3, the second call changes nothing in the
    // map. The move must come last, since s points into entry and would then refer to moved-from
    // data.
    out.pano_front_result.emplace(s.section_id, std::move(entry));
  }
  result = std::move(out);
  return 0;
}

// Writes the plane, pano and special results regardless of type, so the parts that are not in use
// are stored too, as empty messages.
int SaveFrontendInfo2PbMsgSaveFrontendInfo(const SaveFrontendInfo& info, PbMsg_SaveFrontendInfo& msg) {
  msg.set_video_name(info.video_name);
  msg.set_type(info.type);
  PlaneFrontResult2PbMsgPlaneFrontResult(info.plane_sampled_info, *msg.mutable_plane_sampled_info());
  PanoFrontResult2PbMsgPanoFrontResult(info.pano_sampled_info, *msg.mutable_pano_sampled_info());
  SpecialFrontResult2PbMsgSpecialFrontResult(info.special_sampled_info, *msg.mutable_special_sampled_info());
  return 0;
}

int PbMsgSaveFrontendInfo2SaveFrontendInfo(const PbMsg_SaveFrontendInfo& msg, SaveFrontendInfo& info) {
  // Starting from a fresh record meets the readers' need for a newly constructed destination.
  // Members that no reader sets, such as the rest of VideoInfo, end up with their defaults and not
  // with what info held before.
  SaveFrontendInfo out;
  out.video_name = msg.video_name();
  out.type = msg.type();
  PbMsgPlaneFrontResult2PlaneFrontResult(msg.plane_sampled_info(), out.plane_sampled_info);
  PbMsgPanoFrontResult2PanoFrontResult(msg.pano_sampled_info(), out.pano_sampled_info);
  PbMsgSpecialFrontResult2SpecialFrontResult(msg.special_sampled_info(), out.special_sampled_info);
  info = std::move(out);
  return 0;
}

}  // namespace dynamic_ae
}  // namespace vxa
