#pragma once

#include <opencv2/core/mat.hpp>
#include <memory>
#include <string>
#include <vector>

#include "roireid/roireid_config.h"
#include "util/feature_map.h"

namespace vxa {

// Status of a context whose engine has no back end.
constexpr int kRoiReIDNoEngineStatus = 140;
// A region outside its image.
constexpr int kRoiReIDBadRegion = 150;
// A feature row whose length is not the model output's.
constexpr int kRoiReIDRowMismatch = 16;
// The model's input tensor is not of the configured height and width.
constexpr int kRoiReIDInputMismatch = 262;

// Appearance features of image regions and their cosine distances. One
// caller at a time per object.
class RoiReID {
 public:
  virtual ~RoiReID() = default;
  virtual int IsOpen() const = 0;
  // Distances (rows: regions1, columns: regions2) of the two region sets.
  virtual int DoRoiReID(const cv::Mat& image1, const std::vector<cv::Rect_<int>>& regions1, const cv::Mat& image2,
                        const std::vector<cv::Rect_<int>>& regions2, cv::Mat* distances) = 0;
  // One 512-value row per region, in region order.
  virtual int GetRoiFeature(const cv::Mat& image, const std::vector<cv::Rect_<int>>& regions, cv::Mat* features) = 0;
};

class RoiReIDFactory {
 public:
  virtual ~RoiReIDFactory() = default;
  virtual std::shared_ptr<RoiReID> CreateRoiReID(const std::string& model_path, const RoiReIDConfig& config) const = 0;
};

class CoremlRoiReIDFactory : public RoiReIDFactory {
 public:
  std::shared_ptr<RoiReID> CreateRoiReID(const std::string& model_path, const RoiReIDConfig& config) const override;
};

class MNNRoiReIDFactory : public RoiReIDFactory {
 public:
  std::shared_ptr<RoiReID> CreateRoiReID(const std::string& model_path, const RoiReIDConfig& config) const override;
};

// True when the region is non-empty and lies inside an image of `size`.
bool CheckROI(const cv::Rect_<int>& region, const cv::Size_<int>& size);
// Copies the map's values into row `row`; 16 when the lengths differ.
int ParserFeatureRow(const FeatureMap<float>& map, int row, cv::Mat* features);
// Cosine distances 1 - a.b / (|a| |b|) of every row pair.
void CalculateDistance(const cv::Mat& a, const cv::Mat& b, cv::Mat* distances);

}  // namespace vxa
