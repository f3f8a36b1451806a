#pragma once

#include <opencv2/core/mat.hpp>
#include <memory>
#include <string>
#include <vector>

#include "roireid/roireid_config.h"
#include "util/feature_map.h"
#include "util/util_functions.h"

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

// True for an image without data or elements.
inline bool RoiReIDImageEmpty(const cv::Mat& image) { return image.data == nullptr || image.total() == 0; }

// A back end's GetReIDFeature (which takes an image already in the model's
// colour order) of regions of an 8-bit BGR or BGRA image converted to RGBA
// when `rgba`, else RGB. 2 for an empty image, 3 for another channel count.
template <typename BackEnd>
int RoiReIDFeatures(BackEnd& back_end, const cv::Mat& image, const std::vector<cv::Rect_<int>>& regions, bool rgba,
                    cv::Mat* features) {
  if (RoiReIDImageEmpty(image)) return 2;
  cv::Mat converted;
  const int rc = ConvertToModelColour(image, rgba, converted);
  if (rc != 0) return rc;
  return back_end.GetReIDFeature(converted, regions, features);
}

// The distances of two region sets, each image converted as RoiReIDFeatures
// does; 2 when either image is empty, 3 when either has another channel
// count, before any features are taken.
template <typename BackEnd>
int RoiReIDPairDistances(BackEnd& back_end, const cv::Mat& image1, const std::vector<cv::Rect_<int>>& regions1,
                         const cv::Mat& image2, const std::vector<cv::Rect_<int>>& regions2, bool rgba,
                         cv::Mat* distances) {
  if (RoiReIDImageEmpty(image1) || RoiReIDImageEmpty(image2)) return 2;
  cv::Mat c1, c2;
  if (ConvertToModelColour(image1, rgba, c1) != 0 || ConvertToModelColour(image2, rgba, c2) != 0) return 3;
  cv::Mat f1, f2;
  int rc = back_end.GetReIDFeature(c1, regions1, &f1);
  if (rc != 0) return rc;
  rc = back_end.GetReIDFeature(c2, regions2, &f2);
  if (rc != 0) return rc;
  CalculateDistance(f1, f2, distances);
  return 0;
}

}  // namespace vxa
