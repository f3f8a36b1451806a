#pragma once

// Numeric helpers of the back end and the reader of section lists.

#include <string>
#include <vector>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"

namespace vxa {
namespace dynamic_ae {

// Analysis files of one video. Writers replace the file atomically; a file
// that cannot be written is logged. Json2SampledInfo raises the JSON
// library's exceptions on a damaged file and then leaves `info` unchanged.
void SampledInfo2Json(const SampledModuleInfo& info, const std::string& path);
void Json2SampledInfo(SampledModuleInfo& info, const std::string& path);
void FullInfo2Json(const FullModuleInfo& info, const std::string& path);
void Feat2Json(const std::vector<std::vector<std::vector<float>>>& feats, const std::string& path);
void SaveScoreAndDedupFeat2Json(const SampledModuleInfo& sampled, const FullModuleInfo& full, const VideoInfo& video,
                                const PpsConfig& weights, const std::string& score_path,
                                const std::string& dedup_path);

// Reads a JSON array of sections. The list changes only when the whole file
// was read; a damaged document raises the JSON library's exception.
void Json2SectionInfos(std::vector<SectionInfo>& sections, const std::string& path);
float GetTotalDuration(const std::vector<SectionInfo>& sections);
// Element-wise mean of rows of equal length; empty for no rows or rows of
// unequal length.
std::vector<float> MeanMatrixf(const std::vector<std::vector<float>>& rows);

}  // namespace dynamic_ae
}  // namespace vxa
