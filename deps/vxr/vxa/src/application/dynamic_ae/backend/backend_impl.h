#pragma once

// The records that carry one editing job through the back end of the
// automatic editor, and the state the back end keeps between its stages.

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "application/dynamic_ae/backend/backend_config.h"
#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"
#include "application/dynamic_ae/modules/module_base.h"
#include "Utils/camfx_api.h"

namespace vxa {
namespace dynamic_ae {

class ProgressManager;
enum StrategyType : int32_t;
struct MusicInfo;
struct VideoInfoV3;
using MediaMap = std::vector<std::pair<std::string, VideoInfoV3>>;

// Code of an edit that was cancelled through its progress manager.
constexpr int32_t kEditCancelled = 706;

// A named group of one video's sections.
struct GroupSectionInfo {
  GroupSectionInfo() = default;
  GroupSectionInfo(const std::vector<SectionInfo>& group, const std::string& type)
      : sections(group), group_type(type) {}

  std::vector<SectionInfo> sections;
  std::string group_type;
};

// What the section stage made of one video.
struct SectionResult {
  std::string video_name;
  std::vector<SectionInfo> sections;  // as cut, before waste filtering
  std::vector<SectionInfo> extra_sections;
  std::unordered_map<std::string, GroupSectionInfo> group_sections;
};

using FullModuleInfoMap = std::unordered_map<std::string, FullModuleInfo>;
using SampledModuleInfoMap = std::unordered_map<std::string, SampledModuleInfo>;
using VideoInfoMap = std::unordered_map<std::string, VideoInfo>;
using SectionResultMap = std::unordered_map<std::string, SectionResult>;
// Scene tag of each group of videos, by group key.
using GroupSceneMap = std::unordered_map<std::string, std::string>;
// Each video's sections, and its groups of sections, by video name.
using VideoSectionMap = std::unordered_map<std::string, std::vector<SectionInfo>>;
using GroupSectionMap = std::unordered_map<std::string, std::unordered_map<std::string, GroupSectionInfo>>;

// True for a panoramic video.
CAMFX_API bool IsPano(SRC_TYPE type);

// Appends the sections of `list` of ordinary videos (input kind 3) to
// `ordinary` and all others to `special`, in order. Returns 0.
CAMFX_API int32_t SplitSpecialSectionFromList(const std::vector<SectionInfo>& list, std::vector<SectionInfo>& special,
                                              std::vector<SectionInfo>& ordinary);
// For each special-section video, the index in `special` of its section
// nearest the middle of the video; at most one per video.
CAMFX_API std::vector<int32_t> ExtractCentralCutIndex(const std::vector<SectionInfo>& special,
                                                      const VideoInfoMap& videos);

// The back end of one editing job. It hands a shared pointer to itself to
// the flashback story, so it must be owned by one.
class BackendImpl : public std::enable_shared_from_this<BackendImpl> {
 public:
  CAMFX_API explicit BackendImpl(const BackendConfig& config = BackendConfig());
  CAMFX_API BackendImpl(const BackendConfig& config, std::shared_ptr<ProgressManager> progress_manager);
  CAMFX_API static std::shared_ptr<BackendImpl> Create(const BackendConfig& config,
                                                       std::shared_ptr<ProgressManager> progress_manager);

  // Expands each video's sampled results into per-frame results through
  // the analysis modules. Entries of other videos are kept; a video whose
  // sampled lists do not line up is left out and the call answers 700.
  CAMFX_API int32_t GetFullInfo(FullModuleInfoMap& full_infos, const SampledModuleInfoMap& sampled);
  // Sections, waste filtering and de-duplication: the kept sections in edit
  // order, the scene of the edit and its length in seconds. A cancelled
  // edit returns kEditCancelled with the outputs and the stage results
  // emptied.
  CAMFX_API int32_t Edit(const FullModuleInfoMap& full_infos, const VideoInfoMap& videos,
                         std::vector<SectionInfo>& sections, std::string& scene, float& duration);
  // As Edit, then the story strategy; `strategy` is chosen when it comes in
  // as kNoStrategy.
  CAMFX_API int32_t EditAndStratey(const FullModuleInfoMap& full_infos, const VideoInfoMap& videos,
                                   std::vector<SectionInfo>& sections, std::string& scene, StrategyType& strategy);
  CAMFX_API int32_t RunStrategy(const std::vector<SectionInfo>& sections, const std::vector<SectionResult>& results,
                                const VideoInfoMap& videos, const MediaMap& media_map, float duration,
                                StrategyType& strategy, MusicInfo& music, std::vector<SectionInfo>& out,
                                std::vector<SectionInfo>& alt_out);
  int32_t HandleModuleSectionAndDedup(const VideoInfoMap& videos, const GroupSceneMap& group_scenes,
                                      std::vector<SectionInfo>& sections, std::string& scene, float& duration);
  int32_t DedupSections(const VideoInfoMap& videos, float special_duration, std::vector<SectionInfo>& sections,
                        float& duration);
  // Asks the running edit to stop and waits until it has seen the request.
  CAMFX_API int32_t Cancel();

  SectionConfig section_config_;
  DedupConfig dedup_config_;
  std::vector<std::shared_ptr<ModuleBase>> modules_;
  // The job's per-frame results, replaced by every edit.
  FullModuleInfoMap full_module_infos_;
  // Results of the last run's stages, kept until the next run.
  std::vector<SectionInfo> filter_section_infos_;
  std::vector<SectionInfo> waste_section_infos_;
  std::vector<SectionResult> section_results_;
  std::string video_scene_;
  std::shared_ptr<ProgressManager> progress_manager_;  // may be empty
  SectionResultMap section_result_map_;
  std::vector<SectionInfo> waste_excluded_sections_;

 private:
  // Reports `progress`; true when the edit must stop.
  bool Cancelled(int32_t progress);
  bool CancelPending() const;
  // A cancelled edit leaves no result of this or an earlier run behind.
  void ClearStageResults();
  int32_t EditImpl(const FullModuleInfoMap& full_infos, const VideoInfoMap& videos,
                   std::vector<SectionInfo>& sections, std::string& scene, float& duration);
  int32_t EditAndStrateyImpl(const FullModuleInfoMap& full_infos, const VideoInfoMap& videos,
                             std::vector<SectionInfo>& sections, std::string& scene, StrategyType& strategy);
  int32_t RunStrategyImpl(const std::vector<SectionInfo>& sections, const std::vector<SectionResult>& results,
                          const VideoInfoMap& videos, const MediaMap& media_map, float duration,
                          StrategyType& strategy, MusicInfo& music, std::vector<SectionInfo>& out,
                          std::vector<SectionInfo>& alt_out);
};

}  // namespace dynamic_ae
}  // namespace vxa
