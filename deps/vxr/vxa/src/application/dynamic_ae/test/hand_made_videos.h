#pragma once

// Hand-made per-frame results of 30 s videos, for the tests of the back end
// and of the facade's edit that need a whole job without running the
// front end's modules.

#include <string>
#include <vector>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"

namespace vxa {
namespace dynamic_ae {
namespace testing_fakes {

constexpr int kFps = 30;
constexpr int kFrames = 900;  // 30 s a video

// One video's per-frame results as the front end leaves them: total and
// highlight scores on every frame, features on every 15th frame. `kind`
// makes it good, dim (covered lens), shaky or still; `look` picks the
// picture its features describe, so that two videos of one look are copies.
inline FullModuleInfo HandMade(const std::string& kind, int look) {
  FullModuleInfo info;
  info.total.pps_score.assign(kFrames, 6.f);
  info.hl.pps_score.assign(kFrames, 8.f);
  for (int f = 0; f < kFrames; ++f) info.hl.pps_score[f] = 7.f + static_cast<float>((f / 90) % 3);
  for (int f = 0; f < kFrames; f += 15) {
    std::vector<float> hsv(16, 0.05f);
    hsv[(look * 5 + f / 150) % 16] = 1.f;
    std::vector<float> sscd(8, 0.f);
    sscd[(look * 3 + f / 300) % 8] = 1.f;
    info.dedup_feat.frame_ids.push_back(f);
    info.dedup_feat.dedup_feats.push_back(hsv);
    info.sscd.frame_ids.push_back(f);
    info.sscd.dedup_feats.push_back(sscd);
  }
  info.video_scene.frame_ids = {0, kFrames / 2};
  info.video_scene.scores = {std::vector<float>(21, 0.1f), std::vector<float>(21, 0.1f)};
  // Low scores mark the bad frames.
  if (kind == "dim") info.occlusion.pps_score.assign(kFrames, 1.f);
  if (kind == "shaky") info.shake.pps_score.assign(kFrames, 1.f);
  if (kind == "still") info.motion.pps_score.assign(kFrames, 0.5f);
  return info;
}

// The description of such a video, `order`-th of its group.
inline VideoInfo Describe(const std::string& name, const std::string& group, int order) {
  VideoInfo v;
  v.fps = static_cast<float>(kFps);
  v.frame_count = kFrames;
  v.video_name = name;
  v.group_key = group;
  v.group_order = order;
  return v;
}

}  // namespace testing_fakes
}  // namespace dynamic_ae
}  // namespace vxa
