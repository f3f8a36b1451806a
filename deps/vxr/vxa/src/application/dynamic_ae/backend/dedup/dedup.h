/*
 * Picks which candidate sections of an edit survive, working throughout on positions in one
 * caller-owned section vector. The similarity matrices are indexed by the same positions, so that
 * vector must keep its order from the building of the matrices to the last check. GetSimiCluster
 * puts camera-motion and special sections into the keep list and groups the candidates by
 * similarity, while the neighbour and global checks tell whether one candidate is too close to
 * others. All these comparisons go through one weighted sum of matrix entries, whose weights sit
 * in the object's own configuration and are changed for a while by some checks.
 */
#pragma once

// The de-duplicator of the automatic editor: similarity matrices between
// candidate sections, clusters of similar sections, selection rounds towards
// a duration range and the neighbour and same-type thinning passes.
// One object serves one run on one thread.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "application/dynamic_ae/backend/backend_config.h"
#include "application/dynamic_ae/backend/dedup/postprocess_utils.h"
#include "application/dynamic_ae/backend/dedup/progress_manager.h"
#include "application/dynamic_ae/backend/video_scene/video_scene.h"
#include "Utils/camfx_api.h"

namespace vxa {

// Indices 0..n-1 ordered by their values; equal values in no defined order.
std::vector<int32_t> ArgSort(const std::vector<float>& values, bool descending);

namespace dynamic_ae {

using IndexList = std::vector<int32_t>;
using ClusterList = std::vector<IndexList>;
using DurationMap = std::unordered_map<std::string, float>;

float GetCosSimiliarity(const std::vector<float>& a, const std::vector<float>& b);
float GetCosSimiliarity(const std::vector<int32_t>& a, const std::vector<int32_t>& b);
SimiMatrix L2NormRow(const SimiMatrix& a);
SimiMatrix DotNT(const SimiMatrix& a, const SimiMatrix& b);

// Holds its own copies of both configurations, so later changes to the caller's objects have no
// effect on a run. Only the progress manager is shared with the outside.
class Dedup {
 public:
  Dedup(const DedupConfig& config, const SectionConfig& section_config,
        std::shared_ptr<ProgressManager> progress_manager);

  // Main entry: indices of the sections to keep.
  int32_t SimiFilter(IndexList& keep_idxs, SimiMatrixMap& simi_matrices, std::vector<SectionInfo>& sections,
                     const SimiMatrix& hsv_simi_matrix, const SimiMatrix& sscd_simi_matrix,
                     const FullInfoMap& full_infos, const DurationMap& video_durations, const std::string& mode,
                     float special_duration);
  // Older self-contained entries.
  int32_t SimiFilter(IndexList& keep_idxs, std::vector<SectionInfo>& sections, const FullInfoMap& full_infos,
                     const DurationMap& video_durations, const std::string& mode, float requested_duration);
  int32_t SimiFilter(IndexList& keep_idxs, std::vector<SectionInfo>& sections, const FullInfoMap& full_infos,
                     const DurationMap& video_durations, float requested_duration);

  int32_t GetVideoSimiMatrix(SimiMatrix& m, const std::vector<SectionInfo>& sections) const;
  int32_t GetPosSimiMatrix(SimiMatrix& m, const std::vector<SectionInfo>& sections) const;
  int32_t GetDimSimiMatrix(SimiMatrix& m, const std::vector<SectionInfo>& sections) const;
  int32_t GetSceneSimiMatrix(SimiMatrix& m, const std::vector<SectionInfo>& sections) const;
  int32_t GetSectionSimiMatrix(SimiMatrix& m, const std::vector<std::vector<std::vector<float>>>& features,
                               const std::vector<SectionInfo>& sections) const;
  int32_t GetSimiliarityMatrix(SimiMatrix& m, const std::vector<std::vector<std::vector<float>>>& features,
                               const std::vector<SectionInfo>& sections) const;
  SimiMatrix GetMaxCosSimilarity(const SimiMatrix& a, const SimiMatrix& b) const;
  void GetDimVector(const SectionInfo& section, std::vector<int32_t>& v) const;
  void GetSectionDim(const SectionInfo& section, std::vector<std::string>& dims) const;
  bool EnsembleSim(double s1, double s2, double t1, double t2) const;

  // Gives the weighted sum itself; `feature` selects the matrix named `feature` plus
  // "_simi_matrix", for example "hsv" or "sscd". The other matrices in the sum are the same for
  // every feature.
  float CheckMultiSimilarity(int32_t i, int32_t j, int32_t iteration, const SimiMatrixMap& simi_matrices,
                             const std::string& feature) const;
  // Compares the "section" sum with a threshold that moves by one configured step per iteration,
  // so here `iteration` matters, unlike in the overload above.
  bool CheckMultiSimilarity(int32_t i, int32_t j, int32_t iteration, const SimiMatrixMap& simi_matrices) const;
  // Mean of the "hsv" sums between `i` and each entry of `others`; an empty list gives 0.
  float CheckAverageSimilarity(int32_t i, const IndexList& others, int32_t unused,
                               const SimiMatrixMap& simi_matrices) const;
  std::string GetSectionSceneType(const SectionInfo& section, const FullModuleInfo& info) const;
  // The scene of every video of `sections` from the frames its sections
  // cover: "vlog", "travel", the main scene tag or "".
  int32_t HandleAllSceneInfo(std::unordered_map<std::string, std::string>& scene_map,
                             const std::vector<SectionInfo>& sections, const FullInfoMap& full_infos,
                             bool relative_frames) const;

  // Clears `clusters` but appends to `keep_idxs`, so entries the caller already put there stay and
  // block overlapping picks. Also writes `scene_type` into the candidate sections. An empty
  // `candidates` list stands for all sections.
  int32_t GetSimiCluster(ClusterList& clusters, std::vector<SectionInfo>& sections, IndexList& keep_idxs,
                         const SimiMatrixMap& simi_matrices, const FullInfoMap& full_infos,
                         const IndexList& candidates, bool use_scene_info, const std::string& mode);
  // Appends its picks to `keep_idxs` and returns a copy of the whole list, earlier entries
  // included.
  IndexList AddCameraMotionSection(const std::vector<SectionInfo>& sections, const IndexList& candidates,
                                   IndexList& keep_idxs, const SimiMatrixMap& simi_matrices,
                                   const std::string& mode, int32_t parts);
  IndexList DeduplicationNeighbors(const std::vector<SectionInfo>& sections, const IndexList& kept,
                                   const SimiMatrixMap& simi_matrices, const std::string& mode, int32_t iteration,
                                   const ClusterList& clusters = {});
  IndexList DeduplicationContiguousSameType(const std::vector<SectionInfo>& sections, const IndexList& kept,
                                            const std::string& mode, const FullInfoMap& full_infos,
                                            const ClusterList& clusters = {});
  int32_t SelectSectionFromCluster(IndexList& selected, const ClusterList& clusters,
                                   const std::vector<SectionInfo>& sections, const DurationMap& video_durations,
                                   const SimiMatrixMap& simi_matrices, const std::string& mode,
                                   float requested_duration, float target_override, int32_t min_count,
                                   int32_t iteration, const FullInfoMap& full_infos);

  // Shifts `base` by an amount that depends on the mode and the kind of section. A higher result
  // makes it harder for two sections to count as alike, so more sections of that kind can stay.
  double AdjustSimilarityThreshold(const SectionInfo& section, float base, const std::string& mode,
                                   const std::string& feature_kind) const;
  // True means the candidate is too close to its neighbours in time. Not const, because it zeroes
  // weights in `config_` while it runs.
  bool CheckNeighborsSimilarity(const std::vector<SectionInfo>& sections, int32_t candidate,
                                const IndexList& selected, const SimiMatrixMap& simi_matrices,
                                const std::string& mode, int32_t iteration, const FullInfoMap& full_infos);
  // True when the candidate resembles at least one of `others`, wherever they lie in time. It
  // changes `config_` temporarily as well.
  bool CheckGlobalSimilarity(const std::vector<SectionInfo>& sections, int32_t candidate, const IndexList& others,
                             const SimiMatrixMap& simi_matrices, const std::string& mode, int32_t iteration);

  static IndexList SortSectionInfos(const std::vector<SectionInfo>& sections, const IndexList& indices);

  const DedupConfig& Config() const { return config_; }

 private:
  // Reports progress and asks for cancellation in one call, so it has a side effect even when the
  // answer is ignored.
  bool Cancelled(int32_t progress);

  // Must stay a mutable member: the neighbour and global checks zero three weights in it and
  // restore them before returning.
  DedupConfig config_;
  SectionConfig section_config_;
  std::shared_ptr<VideoSceneRunner> scene_runner_;
  // May be null; the run then reports no progress and cannot be cancelled.
  std::shared_ptr<ProgressManager> progress_manager_;
};

}  // namespace dynamic_ae
}  // namespace vxa
