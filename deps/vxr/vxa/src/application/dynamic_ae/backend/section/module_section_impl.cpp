/*
 * Explicit instantiations build the section-cutting templates for the editor's own types, next to
 * one plain overload that unpacks a video description. Each line has to match its template's
 * signature, so a parameter changed in the header must be changed here as well or the build stops.
 * Because an instantiation compiles the whole body, a stage that does not fit SectionInfo fails
 * here even if nothing calls it.
 */
#include "application/dynamic_ae/backend/section/module_section_impl.h"

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"

namespace vxa {
namespace dynamic_ae {

// Lets callers pass the whole video description; the result depends only on the configuration,
// frame rate and frame count, which go to the three-argument overload.
LengthInfo GetLenInfo(const SectionConfig& config, const VideoInfo& video_info) {
  return GetLenInfo(config, video_info.fps, video_info.frame_count);
}

// The stages that do not read the configuration, built once for the
// editor's section record.
template int GetHighSection<SectionInfo>(const std::vector<float>&, float, std::vector<SectionInfo>&, int,
                                         int);
// The input section is const; the two lists after it are open to change.
template int GetRemainSection<SectionInfo>(const SectionInfo&, std::vector<SectionInfo>&,
                                           std::vector<SectionInfo>&);
template int CutSectionsFromSectionsWhenOverlap<SectionInfo>(const std::vector<SectionInfo>&,
                                                             const std::vector<SectionInfo>&,
                                                             std::vector<SectionInfo>&);
template int HandleBadSectionByThreshold<SectionInfo>(const std::vector<SectionInfo>&, const std::vector<float>&,
                                                      float, const std::string&, std::vector<SectionInfo>&,
                                                      std::vector<SectionInfo>&, int);
// The video description is a template parameter too, so both types are named.
template int HandleCameraMotionSection<SectionInfo, VideoInfo>(const VideoInfo&, std::vector<SectionInfo>&);
template int HandleSectionEvenly<SectionInfo>(const std::vector<SectionInfo>&, int32_t, std::vector<SectionInfo>&);
template int HandleShortSection<SectionInfo>(const std::vector<SectionInfo>&, int32_t, std::vector<SectionInfo>&,
                                             std::vector<SectionInfo>&);
template int GetDimGroupDict<SectionInfo>(const std::vector<SectionInfo>&, const std::string&,
                                          std::unordered_map<std::string, std::vector<SectionInfo>>&);
// Works on the caller's list in place, unlike the stages that take a const list and fill another.
template int AddSectionInfo<SectionInfo>(std::vector<SectionInfo>&, float, const std::string&);
template void PrintSection<SectionInfo>(const std::vector<SectionInfo>&, const char*);
template int NaiveMergeOverlap<SectionInfo>(const std::vector<SectionInfo>&, std::vector<SectionInfo>&);
template int NaiveExtendSection<SectionInfo>(const std::vector<SectionInfo>&, const std::vector<SectionInfo>&, int,
                                             std::vector<SectionInfo>&);
template int NaiveSplitSection<SectionInfo>(const std::vector<SectionInfo>&, int, int, std::vector<SectionInfo>&);
template int CutSectionsFromSections<SectionInfo>(const std::vector<SectionInfo>&, const std::vector<SectionInfo>&,
                                                  std::vector<SectionInfo>&);
template int SeparateHighPrioritySections<SectionInfo>(const std::vector<SectionInfo>&,
                                                       const std::vector<std::string>&, std::vector<SectionInfo>&,
                                                       std::vector<SectionInfo>&);


// The stages that read the section settings.
template int HandleAllBadSection<SectionInfo, GroupSectionInfo, SectionConfig, FullModuleInfo, VideoInfo>(
    SectionConfig, const FullModuleInfo&, const VideoInfo&, std::vector<SectionInfo>&,
    std::vector<std::vector<SectionInfo>>&, std::unordered_map<std::string, GroupSectionInfo>&);
// The last argument is a pointer to one theme's settings; ModuleSection passes the child or animal
// mode of the same configuration.
template int HandleSectionScore<SectionInfo, SectionConfig, SectionConfig::SectionModeConfig>(
    std::vector<SectionInfo>&, const std::vector<float>&, const SectionConfig&,
    const SectionConfig::SectionModeConfig*);
// ModuleSection names only the first two template arguments and lets the rest follow from the
// call, so reordering the template parameters would break those calls. The list of all sections
// comes before the selected one.
template int GetModuleSectionImpl<SectionInfo, GroupSectionInfo, FullModuleInfo, VideoInfo, SectionConfig>(
    FullModuleInfo&, const VideoInfo&, const std::string&, const std::string&, const SectionConfig&,
    std::vector<SectionInfo>&, std::vector<SectionInfo>&, std::unordered_map<std::string, GroupSectionInfo>&);
// Called once per video by RemoveWasteSection. The video's section list and groups are passed
// without const, so the caller's maps can change along with the last list.
template int HandleBadSectionSecondPass<SectionInfo, GroupSectionInfo, SectionConfig, FullModuleInfo>(
    const std::vector<SectionInfo>&, std::vector<SectionInfo>&, std::unordered_map<std::string, GroupSectionInfo>&,
    const SectionConfig&, const FullModuleInfo&, std::vector<SectionInfo>&);
// The map has to be the type that VideoSectionMap names, since FilterWasteVideo hands its own
// argument straight through.
template int FilterWasteVideoImpl<SectionInfo>(const std::vector<SectionInfo>&,
                                               const std::unordered_map<std::string, std::vector<SectionInfo>>&,
                                               float, std::vector<SectionInfo>&, std::vector<SectionInfo>&);

}  // namespace dynamic_ae
}  // namespace vxa
