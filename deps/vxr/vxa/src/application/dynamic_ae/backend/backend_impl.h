#pragma once

// The records that carry one editing job through the back end of the
// automatic editor, and the state the back end keeps between its stages.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "application/dynamic_ae/backend/backend_config.h"
#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"
#include "application/dynamic_ae/modules/module_base.h"

namespace vxa {
namespace dynamic_ae {

class ProgressManager;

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
bool IsPano(SRC_TYPE type);

// The back end of one editing job. It hands a shared pointer to itself to
// the flashback story, so it must be owned by one.
class BackendImpl : public std::enable_shared_from_this<BackendImpl> {
 public:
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
};

}  // namespace dynamic_ae
}  // namespace vxa
