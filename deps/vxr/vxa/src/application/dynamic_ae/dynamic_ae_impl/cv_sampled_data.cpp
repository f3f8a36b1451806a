/*
 * Converts externally computed vision results, group by group, into the editor's sampled record.
 * Lists already in the converted fields are replaced, not extended, and fields without a source
 * group, such as video_info, keep their value for the caller to fill.
 */
#include "application/dynamic_ae/dynamic_ae_impl/cv_sampled_data.h"

namespace vxa {
namespace dynamic_ae {

namespace {

// Gives one entry per frame, even without detections, so that positions still match the frame ids
// and scores. Detection names are not carried over.
std::vector<DetResult> ToDetResults(const std::vector<std::vector<DetInfo>>& frames) {
  std::vector<DetResult> out;
  out.reserve(frames.size());
  for (const auto& dets : frames) {
    DetResult r;
    for (const DetInfo& d : dets) {
      r.confs.push_back(d.conf);
      r.bbox.push_back(d.bbox);
    }
    out.push_back(std::move(r));
  }
  return out;
}

SampledModuleItem ToItem(const backend::AutoEditorSampledData::ScoreGroup& g) { return {g.frame_ids, g.scores}; }

}  // namespace

void TransCvSampledToSampledInfo(const backend::AutoEditorSampledData& s, SampledModuleInfo& t) {
  SampledMergedDetItem& m = t.merged_det;
  // The merged item has a single frame list for four detectors, so the person-side, face and baby
  // entries must be aligned with the animal frames.
  m.frame_ids = s.animal.frame_ids;
  m.pcd_scores = s.pcd.scores;
  m.pcd_res = ToDetResults(s.pcd.results);
  m.animal_scores = s.animal.scores;
  m.animal_res = ToDetResults(s.animal.results);
  m.face_scores = s.face.scores;
  m.face_res = ToDetResults(s.face.results);
  m.baby_scores = s.baby.scores;
  m.baby_res = ToDetResults(s.baby.results);
  t.scenery_det.frame_ids = s.scenery.frame_ids;
  t.scenery_det.scores = s.scenery.scores;
  t.scenery_det.res = ToDetResults(s.scenery.results);
  t.emotion = ToItem(s.emotion);
  t.occlusion = ToItem(s.occlusion);
  t.relic = ToItem(s.relic);
  t.pov = ToItem(s.pov);
  t.places = ToItem(s.places);
  t.motion = ToItem(s.motion);
  t.shake = ToItem(s.shake);
  t.highlight = ToItem(s.highlight);
  t.doing = ToItem(s.doing);
  t.hl_waste = ToItem(s.hl_waste);
  t.hl_waste_filter = ToItem(s.hl_waste_filter);
  t.video_scene = {s.video_scene.frame_ids, s.video_scene.values};
  t.dedup_feat = {s.dedup.frame_ids, s.dedup.values};
}

}  // namespace dynamic_ae
}  // namespace vxa
