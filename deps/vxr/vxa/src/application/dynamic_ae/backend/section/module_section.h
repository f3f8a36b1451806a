#pragma once

// The section analyser of the automatic editor: cuts every video of an
// edit into scored sections, gives the selected ones their features and
// scene verdicts, decides the scene of a group of sections, moves sections
// onto their group's timeline and back, and removes waste.

#include <string>
#include <unordered_map>
#include <vector>

#include "application/dynamic_ae/backend/backend_config.h"
#include "application/dynamic_ae/backend/section/module_section_impl.h"
#include "application/dynamic_ae/backend/video_scene/video_scene.h"
#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"
#include "Utils/camfx_api.h"

namespace vxa {
namespace dynamic_ae {

// One video's groups of sections, by group name.
using GroupMap = std::unordered_map<std::string, GroupSectionInfo>;

class ModuleSection {
 public:
  CAMFX_API ModuleSection();

  const SectionConfig& section_config() const { return config_; }
  void SetSectionConfig(const SectionConfig& config) { config_ = config; }

  // Cuts every video of `module_results`; the outputs are cleared first.
  // Returns 716 when a video has no description.
  CAMFX_API int GetSectionInfo(FullModuleInfoMap& module_results, const VideoInfoMap& video_infos,
                               const GroupSceneMap& group_scene_tags,
                               std::vector<SectionInfo>& sections, VideoSectionMap& video_sections,
                               GroupSectionMap& video_groups) const;
  CAMFX_API int GetSectionInfoSingleVideo(FullModuleInfo& module_info, const VideoInfo& video_info,
                                          const std::string& video_name, const std::string& scene_tag,
                                          std::vector<SectionInfo>& selected, std::vector<SectionInfo>& all_sections,
                                          GroupMap& groups) const;
  CAMFX_API int GetModuleSection(FullModuleInfo& module_info, const VideoInfo& video_info,
                                 const std::string& video_name, const std::string& scene_tag,
                                 std::vector<SectionInfo>& all_sections, std::vector<SectionInfo>& selected,
                                 GroupMap& groups) const;
  // Scene verdict and mean scene scores of the frames start .. end, both included.
  CAMFX_API int HandleSectionSceneInfo(int start, int end, const FullModuleInfo& module_info, SceneResult& result,
                                       std::vector<float>& scene_feature) const;
  // Moves sections onto the timeline of their group (`add`) and back.
  CAMFX_API static void HandleSectionOffset(std::vector<SectionInfo>& sections, bool add);
  CAMFX_API static void HandleSectionOffsetTime(std::vector<SectionInfo>& sections);

  // The scene of a group of sections across their videos; "vlog" when none
  // can be decided. With `use_offset` the sections are on the group timeline.
  CAMFX_API std::string GetGroupVideoScene(const std::vector<SectionInfo>& sections,
                                           const FullModuleInfoMap& module_results, bool use_offset) const;
  // Rescores the sections with the theme settings of a child or animal group.
  CAMFX_API int HandleSectionScoreByVideoScene(const FullModuleInfoMap& module_results, const SectionConfig& config,
                                               bool use_offset, std::vector<SectionInfo>& sections) const;

  CAMFX_API int RemoveWasteSection(const std::vector<SectionInfo>& sections, const FullModuleInfoMap& module_infos,
                                   VideoSectionMap& video_sections,
                                   GroupSectionMap& video_groups,
                                   std::vector<SectionInfo>& result) const;
  CAMFX_API int FilterWasteVideo(const std::vector<SectionInfo>& sections, const VideoSectionMap& video_sections,
                                 float ratio, std::vector<SectionInfo>& kept,
                                 std::vector<SectionInfo>& removed) const;

 private:
  VideoSceneRunner scene_runner_;
  SectionConfig config_;
};

// Stamps the sections of one video with its group, offset, move frames and
// mean zolt score.
CAMFX_API void HandleVideoGroupInfo(const FullModuleInfo& module_info, const VideoInfo& video_info,
                                    std::vector<SectionInfo>& sections);

}  // namespace dynamic_ae
}  // namespace vxa
