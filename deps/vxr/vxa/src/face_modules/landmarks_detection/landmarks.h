#pragma once

#include <opencv2/core/mat.hpp>
#include <memory>
#include <vector>

#include "face_modules/landmarks_detection/landmarks_config.h"

namespace vxa {
template <typename T>
class FeatureMap;

namespace face_attr {

// Statuses of the landmark models besides the model runtime's own.
constexpr int kLandmarksEmptyImage = 2;
constexpr int kLandmarksChannels = 3;
// A context whose engine has no back end.
constexpr int kLandmarksNoEngine = 201;
// A face box that, rounded, is empty or reaches outside the image.
constexpr int kLandmarksBadBox = 202;
// A model output with fewer values than two per point.
constexpr int kLandmarksShortOutput = 203;

// One face: its box in image pixels and the landmarks found on it.
struct Attributes {
  std::vector<cv::Point_<float>> landmarks;
  cv::Rect_<double> face_box;
};

class BaseAttributes {
 public:
  virtual ~BaseAttributes() = default;
};

// 98 landmark points of a face. Results are appended to the caller's list,
// which is never cleared; on a non-zero status nothing is appended. One
// caller at a time per object.
class PFLDLandmarks : public BaseAttributes {
 public:
  virtual int IsOpen() const = 0;
  // The face-box prediction on the record's box, into its landmark list.
  virtual int Predict(const cv::Mat& image, Attributes& attributes) = 0;
  // Points in image pixels of the face inside `face_box` (8-bit BGR or BGRA).
  virtual int Predict(const cv::Mat& image, cv::Rect_<double>& face_box, std::vector<cv::Point_<float>>& points) = 0;
  // The whole image as the model input: points in its pixels with
  // `to_pixels`, else as fractions of its width and height.
  virtual int Predict(const cv::Mat& image, std::vector<cv::Point_<float>>& points, bool to_pixels) = 0;
};

// The model input of a face: the crop padded with mid-grey to the enlarged
// square around the (unrounded) box, as planar RGB / 255. 0, or 3 for a
// channel count other than 3 or 4.
int LandmarkPreprocess(const cv::Mat& crop, cv::Mat& input, const LandmarksModelExtraInfo& info,
                       const cv::Rect_<double>& face_box, double& side, int& top, int& left, int& right,
                       int& bottom);
// Appends `count` points mapped from fractions of the padded square back to
// image pixels.
void LandmarkPostprocess(const std::shared_ptr<FeatureMap<float>>& output, const cv::Rect_<double>& face_box,
                         std::vector<cv::Point_<float>>& points, int count, int side, int top, int left);

// What both back ends share around running the model: `run` takes the
// planar float input and gives the model output (or a non-zero status).
class LandmarksRunner {
 public:
  virtual ~LandmarksRunner() = default;
  virtual int RunModel(const cv::Mat& input, std::shared_ptr<FeatureMap<float>>& output) = 0;
};
int LandmarksPredictFace(LandmarksRunner& runner, int open_status, const LandmarksModelExtraInfo& info,
                         const cv::Mat& image, const cv::Rect_<double>& face_box,
                         std::vector<cv::Point_<float>>& points);
int LandmarksPredictWhole(LandmarksRunner& runner, int open_status, const LandmarksModelExtraInfo& info,
                          const cv::Mat& image, std::vector<cv::Point_<float>>& points, bool to_pixels);

}  // namespace face_attr
}  // namespace vxa
