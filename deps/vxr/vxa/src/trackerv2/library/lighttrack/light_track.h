#pragma once

#include <memory>
#include <opencv2/core/mat.hpp>
#include <vector>

namespace vxa {
template <typename T>
class FeatureMap;
}

namespace vxt {

// Runs the three LightTrack networks: the template once per start, then
// search and head per frame on the kept template output.
class LightTrack {
 public:
  virtual ~LightTrack() = default;
  // 0 when the three models are usable.
  virtual int IsOpen() const = 0;
  virtual int CreateTemplate(const cv::Mat& input) = 0;
  // On success: the classification map's width and height, its values row
  // by row and exactly four regression planes. A failure writes nothing.
  virtual int RunInference(const cv::Mat& input, cv::Size_<int>& map_size, std::vector<float>& cls,
                           std::vector<std::vector<float>>& reg) = 0;
};

// Code of a set of models whose tensors do not fit together (a head input
// that is not the shape of the output feeding it, maps over other grids).
constexpr int kLightModelShapeMismatch = 34;
// Code of a run before any template was made, or of outputs that are missing.
constexpr int kLightNoTemplate = 34;
constexpr int kLightRunFailed = 25;

// The head's two outputs as RunInference hands them on: one score plane
// and four box planes over one grid. kLightRunFailed, with nothing
// written, for missing maps or maps of any other shape.
int ReadHeadOutputs(const std::shared_ptr<vxa::FeatureMap<float>>& score,
                    const std::shared_ptr<vxa::FeatureMap<float>>& box, cv::Size_<int>& map_size,
                    std::vector<float>& cls, std::vector<std::vector<float>>& reg);

}  // namespace vxt
