/*
 * Compares two SampledModuleInfo records and reports the differences through GoogleTest. Detection
 * lists go through one lambda that checks lengths before elements, while plain score series are
 * compared whole. Values must match exactly, floats included, so a NaN on both sides still counts
 * as a difference.
 */
#pragma once

// Field-by-field comparison of sampled results for the tests.

#include <gtest/gtest.h>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"

namespace vxa {
namespace dynamic_ae {

// Names take part here, unlike in ExpectSameSampledInfo when with_names is false.
inline bool operator==(const DetResult& a, const DetResult& b) {
  return a.confs == b.confs && a.bbox == b.bbox && a.names == b.names;
}

// Pass with_names as false after a trip through the JSON files: the DetResult form holds confs and
// bbox but no names.
inline void ExpectSameSampledInfo(const SampledModuleInfo& a, const SampledModuleInfo& b, bool with_names = true) {
  auto same_res = [&](const std::vector<DetResult>& x, const std::vector<DetResult>& y, const char* what) {
    // ASSERT_EQ leaves only the lambda, so y[i] stays in range below and the remaining members are
    // still compared.
    ASSERT_EQ(x.size(), y.size()) << what;
    for (size_t i = 0; i < x.size(); ++i) {
      EXPECT_EQ(x[i].confs, y[i].confs) << what << " " << i;
      EXPECT_EQ(x[i].bbox, y[i].bbox) << what << " " << i;
      if (with_names) {
        EXPECT_EQ(x[i].names, y[i].names) << what << " " << i;
      }
    }
  };
  const auto& m = a.merged_det;
  const auto& n = b.merged_det;
  EXPECT_EQ(m.frame_ids, n.frame_ids);
  EXPECT_EQ(m.pcd_scores, n.pcd_scores);
  EXPECT_EQ(m.animal_scores, n.animal_scores);
  EXPECT_EQ(m.face_scores, n.face_scores);
  EXPECT_EQ(m.face_distort_scores, n.face_distort_scores);
  EXPECT_EQ(m.baby_scores, n.baby_scores);
  same_res(m.pcd_res, n.pcd_res, "pcd_res");
  same_res(m.animal_res, n.animal_res, "animal_res");
  same_res(m.face_res, n.face_res, "face_res");
  same_res(m.face_distort_res, n.face_distort_res, "face_distort_res");
  same_res(m.baby_res, n.baby_res, "baby_res");
  EXPECT_EQ(a.scenery_det.frame_ids, b.scenery_det.frame_ids);
  EXPECT_EQ(a.scenery_det.scores, b.scenery_det.scores);
  same_res(a.scenery_det.res, b.scenery_det.res, "scenery_det");
// The member name is both accessed and stringized, so a failure names the item. pano_dewaste and
// figure_cut, like scenery_det and sscd, are not written by SampledInfo2Json, so a round trip
// matches there only if both sides already agree.
#define VXA_SAME_ITEM(item)                                              \
  EXPECT_EQ(a.item.frame_ids, b.item.frame_ids) << #item;               \
  EXPECT_EQ(a.item.scores, b.item.scores) << #item;
  VXA_SAME_ITEM(emotion)
  VXA_SAME_ITEM(occlusion)
  VXA_SAME_ITEM(relic)
  VXA_SAME_ITEM(pov)
  VXA_SAME_ITEM(places)
  VXA_SAME_ITEM(video_scene)
  VXA_SAME_ITEM(motion)
  VXA_SAME_ITEM(shake)
  VXA_SAME_ITEM(highlight)
  VXA_SAME_ITEM(doing)
  VXA_SAME_ITEM(hl_waste)
  VXA_SAME_ITEM(hl_waste_filter)
  VXA_SAME_ITEM(pano_dewaste)
  VXA_SAME_ITEM(figure_cut)
#undef VXA_SAME_ITEM
  EXPECT_EQ(a.dedup_feat.frame_ids, b.dedup_feat.frame_ids);
  EXPECT_EQ(a.dedup_feat.dedup_feats, b.dedup_feat.dedup_feats);
  EXPECT_EQ(a.sscd.frame_ids, b.sscd.frame_ids);
  EXPECT_EQ(a.sscd.dedup_feats, b.sscd.dedup_feats);
  EXPECT_EQ(a.video_info.fps, b.video_info.fps);
  EXPECT_EQ(a.video_info.frame_count, b.video_info.frame_count);
  EXPECT_EQ(a.video_info.width, b.video_info.width);
  EXPECT_EQ(a.video_info.height, b.video_info.height);
  EXPECT_EQ(a.video_info.video_name, b.video_info.video_name);
}

}  // namespace dynamic_ae
}  // namespace vxa
