#pragma once

#include <opencv2/core/mat.hpp>
#include <vector>

#include "util/feature_map.h"
#include "util/model_info.h"

namespace vxt {

// Whether a tensor's declared N x C x H x W shape is the one listed.
bool FearShapeMatches(const std::vector<int>& declared, const std::vector<int32_t>& listed);

// Checks that the models' declared tensors are those of the descriptions:
// the kernel the template model gives is what the search model takes, and
// the box map has four planes over the score map's cells. 0 or
// kFearModelShapeMismatch, logged.
int FearCheckOpenedShapes(const std::vector<std::vector<int>>& template_inputs,
                          const std::vector<std::vector<int>>& template_outputs,
                          const std::vector<std::vector<int>>& search_inputs,
                          const std::vector<std::vector<int>>& search_outputs,
                          const vxa::util::ModelInfo& template_info, const vxa::util::ModelInfo& search_info);

// Turns the search model's two output maps into the grid, scores and box
// planes; kFearOutputMissing (nothing written) when the maps are not one
// score plane and four box planes over the same non-empty grid.
int FearDecodeSearchOutputs(const vxa::FeatureMap<float>& box_map, const vxa::FeatureMap<float>& score_map,
                            cv::Size& grid, std::vector<float>& scores, std::vector<std::vector<float>>& boxes);

}  // namespace vxt
