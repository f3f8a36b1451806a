#pragma once

// Numeric helpers of the back end and the reader of section lists.

#include <string>
#include <vector>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"

namespace vxa {
namespace dynamic_ae {

// Reads a JSON array of sections. The list changes only when the whole file
// was read; a damaged document raises the JSON library's exception.
void Json2SectionInfos(std::vector<SectionInfo>& sections, const std::string& path);
float GetTotalDuration(const std::vector<SectionInfo>& sections);
// Element-wise mean of rows of equal length; empty for no rows or rows of
// unequal length.
std::vector<float> MeanMatrixf(const std::vector<std::vector<float>>& rows);

}  // namespace dynamic_ae
}  // namespace vxa
