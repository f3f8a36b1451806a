#pragma once

// Distances, overlaps and view similarities that work across the seam of
// an equirectangular panorama.

#include <opencv2/core/types.hpp>
#include <string>
#include <vector>

#include "Utils/camfx_api.h"

namespace vxa {
namespace pano_ae {

// The gap between two boxes, -1 when they overlap; 0 when they touch.
CAMFX_API float CalBboxPanoDist(cv::Rect_<double> a, cv::Rect_<double> b, int width, int height);
// Intersection over union with inclusive pixel bounds. `mode` "bbox1"
// divides by the first box's area, "bbox2" by the second's, anything else
// by the union.
CAMFX_API float ComputePanoIou(cv::Rect_<double> a, cv::Rect_<double> b, int width, int height,
                               const std::string& mode);
// Views are six values: longitude and latitude, two fields, a plain
// number, a roll (degrees except the fifth).
CAMFX_API std::vector<std::vector<float>> FovL1Similarity(const std::vector<std::vector<float>>& a,
                                                          const std::vector<std::vector<float>>& b, float weight);
CAMFX_API float MeanFovL1Similarity(const std::vector<std::vector<float>>& a,
                                    const std::vector<std::vector<float>>& b, float weight);
CAMFX_API float MatrixMean(const std::vector<std::vector<float>>& m);

}  // namespace pano_ae
}  // namespace vxa
