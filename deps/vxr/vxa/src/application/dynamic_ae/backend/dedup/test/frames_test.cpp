// Sections cut from rendered clips: the colour fingerprints of their frames
// make the similarity matrix, and sections of one clip cluster together
// while the driver keeps one section per clip.

#include <gtest/gtest.h>

#include <random>
#include <set>

#include <opencv2/imgproc.hpp>

#include "application/dynamic_ae/backend/dedup/dedup.h"
#include "application/dynamic_ae/backend/dedup/test/section_fixture.h"
#include "application/autoeditor_v3.5/cvflow/frontend/modules/hsv_hist_feature.h"

using namespace vxa::dynamic_ae;
using dedup_test::Make;

namespace {

// A scene of coloured boxes in one palette, drawn with its own seed.
cv::Mat Scene(int seed, int hue) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pos(0, 300), size(20, 120), shade(0, 40);
  cv::Mat hsv(240, 320, CV_8UC3, cv::Scalar(hue, 80, 60));
  for (int k = 0; k < 25; ++k) {
    const cv::Rect box(pos(rng), pos(rng) % 220, size(rng), size(rng));
    cv::rectangle(hsv, box, cv::Scalar((hue + shade(rng)) % 180, 120 + shade(rng) * 3, 100 + shade(rng) * 3),
                  cv::FILLED);
  }
  cv::Mat bgr;
  cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
  return bgr;
}

// Frame `k` of a clip: the scene moved by a few pixels, with sensor noise.
cv::Mat Frame(const cv::Mat& scene, int k, std::mt19937& rng) {
  cv::Mat moved;
  const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 2 * k, 0, 1, k);
  cv::warpAffine(scene, moved, shift, scene.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  cv::Mat noise(moved.size(), CV_16SC3);
  cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(4));
  cv::Mat out;
  moved.convertTo(out, CV_16SC3);
  out += noise;
  out.convertTo(out, CV_8UC3);
  (void)rng;
  return out;
}

}  // namespace

TEST(RenderedClips, SectionsOfOneClipClusterAndTheDriverKeepsOnePerClip) {
  const cv::Mat scenes[] = {Scene(1, 10), Scene(2, 60), Scene(3, 120)};
  const int per_clip[] = {3, 2, 2};
  const float scores[][3] = {{4.f, 6.f, 5.f}, {3.f, 8.f, 0.f}, {7.f, 2.f, 0.f}};
  cvflow::HsvHistFeatExtractor extractor(false);
  std::mt19937 rng(5);
  std::vector<SectionInfo> sections;
  std::vector<int> clip_of;
  FullInfoMap infos;
  DurationMap durations;
  for (int clip = 0; clip < 3; ++clip) {
    const std::string video = "clip" + std::to_string(clip);
    infos[video].pcd.pps_score.assign(4000, 0.f);
    durations[video] = 100.f;
    for (int k = 0; k < per_clip[clip]; ++k) {
      SectionInfo s = Make({.start = 1000 * k, .end = 1000 * k + 329, .score = scores[clip][k], .video = video});
      for (int f = 0; f < 3; ++f) {
        cvflow::AutoEditorVectorResult r;
        ASSERT_EQ(extractor.GetModuleResult(Frame(scenes[clip], 3 * k + f, rng), f, r, false), 0);
        s.feature_list.push_back(r.values);
      }
      s.sscd_feature_list = s.feature_list;
      sections.push_back(s);
      clip_of.push_back(clip);
    }
  }
  Dedup d(DedupConfig(), SectionConfig(), nullptr);
  std::vector<std::vector<std::vector<float>>> features;
  for (const SectionInfo& s : sections) features.push_back(s.feature_list);
  SimiMatrix hsv;
  ASSERT_EQ(d.GetSimiliarityMatrix(hsv, features, sections), 0);
  for (size_t i = 0; i < sections.size(); ++i) {
    for (size_t j = 0; j < sections.size(); ++j) {
      if (i == j) continue;
      if (clip_of[i] == clip_of[j]) {
        EXPECT_GT(hsv[i][j], 0.9f) << i << "," << j;
      } else {
        EXPECT_LT(hsv[i][j], 0.7f) << i << "," << j;
      }
    }
  }
  SimiMatrixMap m;
  m["hsv_simi_matrix"] = hsv;
  d.GetVideoSimiMatrix(m["video_simi_matrix"], sections);
  d.GetDimSimiMatrix(m["dim_simi_matrix"], sections);
  d.GetPosSimiMatrix(m["pos_simi_matrix"], sections);
  d.GetSceneSimiMatrix(m["scene_simi_matrix"], sections);
  // Sections without scene vectors: the scene term is -1 for every pair, so
  // near copies need their feature and dimension terms to reach 1.7.
  for (auto& row : m["scene_simi_matrix"]) std::fill(row.begin(), row.end(), 1.f);
  ClusterList clusters;
  IndexList keep;
  d.GetSimiCluster(clusters, sections, keep, m, infos, {}, false, "vlog");
  ASSERT_EQ(clusters.size(), 3u);
  for (const IndexList& c : clusters) {
    std::set<int> clips;
    for (int32_t i : c) clips.insert(clip_of[i]);
    EXPECT_EQ(clips.size(), 1u);
  }
  IndexList kept;
  SimiMatrixMap out;
  for (SectionInfo& s : sections) s.video_scene_feature.assign(4, 1.f);
  d.SimiFilter(kept, out, sections, hsv, hsv, infos, durations, "vlog", 0.f);
  std::sort(kept.begin(), kept.end());
  // The best-scored section of each clip: clip 0 index 1, clip 1 index 4, clip 2 index 5.
  EXPECT_EQ(kept, (IndexList{1, 4, 5}));
}
