/*
 * Turns a picture into the network's input and the network's output into points, independently of
 * the engine, which is reached only through LandmarksRunner. The face path cuts out a box, pads it
 * to a square and maps the results back to picture coordinates; the whole-image path resizes the
 * picture directly. Both append to the caller's points, and only after the last check has passed,
 * so a refused call leaves the list as it was.
 */
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "face_modules/landmarks_detection/landmarks.h"
#include "util/feature_map.h"
#include "util/util_functions.h"

namespace vxa {
namespace face_attr {

namespace {

constexpr float kLandmarksScale = 1.0f / 255.0f;

// Shapes are ordered batch, channels, height, width, while cv::Size takes the width first.
cv::Size LandmarksInputSize(const LandmarksModelExtraInfo& info) {
  return cv::Size(info.input_shapes[0][3], info.input_shapes[0][2]);
}

// A header with no rows or columns can still carry a data pointer, hence the second test.
bool LandmarksImageEmpty(const cv::Mat& image) { return image.data == nullptr || image.total() == 0; }

// The model output as 2 x count values, or null when it holds fewer.
bool LandmarksOutputFits(const std::shared_ptr<FeatureMap<float>>& output, int count) {
  return output && output->ElementSize() >= 2 * count;
}

}  // namespace

int LandmarkPreprocess(const cv::Mat& crop, cv::Mat& input, const LandmarksModelExtraInfo& info,
                       const cv::Rect_<double>& face_box, double& side, int& top, int& left, int& right,
                       int& bottom) {
  const cv::Size size = LandmarksInputSize(info);
  side = std::max(face_box.height, face_box.width) * static_cast<double>(info.enlarge);
  top = static_cast<int>((side - face_box.height) * 0.5);
  left = static_cast<int>((side - face_box.width) * 0.5);
  // Adding 0.5 before truncation gives the odd pixel to the right and bottom. A 101 x 80 box has a
  // side of 111.1, so the vertical pad of 15.55 becomes 15 above and 16 below.
  right = static_cast<int>((side - face_box.width) * 0.5 + 0.5);
  bottom = static_cast<int>((side - face_box.height) * 0.5 + 0.5);
  if (crop.channels() != 3 && crop.channels() != 4) return kLandmarksChannels;
  cv::Mat padded;
  cv::copyMakeBorder(crop, padded, top, bottom, left, right, cv::BORDER_CONSTANT, cv::Scalar(127.5, 127.5, 127.5, 0));
  cv::Mat rgb;
  cv::cvtColor(padded, rgb, crop.channels() == 3 ? cv::COLOR_BGR2RGB : cv::COLOR_BGRA2RGB);
  return GeneralModelPreprocess(rgb, size, input, true, kLandmarksScale, info.mean, info.multiplier, false);
}

void LandmarkPostprocess(const std::shared_ptr<FeatureMap<float>>& output, const cv::Rect_<double>& face_box,
                         std::vector<cv::Point_<float>>& points, int count, int side, int top, int left) {
  const float s = static_cast<float>(side);
  for (int i = 0; i < count; ++i) {
    const float a = output->At(0, 0, 0, 2 * i);
    const float b = output->At(0, 0, 0, 2 * i + 1);
    // Scales to the padded square, then removes the pad and adds the box origin: 0.5 on a side of
    // 110 with left 5 and box x 10.4 gives 60.4.
    const double x = static_cast<double>(a * s) + face_box.x - left;
    const double y = static_cast<double>(b * s) + face_box.y - top;
    points.emplace_back(static_cast<float>(x), static_cast<float>(y));
  }
}

int LandmarksPredictFace(LandmarksRunner& runner, int open_status, const LandmarksModelExtraInfo& model_info,
                         const cv::Mat& image, const cv::Rect_<double>& face_box,
                         std::vector<cv::Point_<float>>& points) {
  if (LandmarksImageEmpty(image)) return kLandmarksEmptyImage;
  const cv::Rect region(static_cast<int>(std::nearbyint(face_box.x)), static_cast<int>(std::nearbyint(face_box.y)),
                        static_cast<int>(std::nearbyint(face_box.width)),
                        static_cast<int>(std::nearbyint(face_box.height)));
  // The bounds are tested on the rounded box, since that is what gets cut; a width of 0.4 rounds
  // to 0 and is refused.
  if (region.width <= 0 || region.height <= 0 || region.x < 0 || region.y < 0 ||
      region.x + region.width > image.cols || region.y + region.height > image.rows) {
    return kLandmarksBadBox;
  }
  // copyMakeBorder may take border pixels from the parent picture when given a view into it; the
  // clone has no parent, so the border is the constant grey.
  const cv::Mat crop = image(region).clone();
  const LandmarksModelExtraInfo info = model_info;
  cv::Mat input;
  double side = 0.0;
  int top = 0, left = 0, right = 0, bottom = 0;
  int rc = LandmarkPreprocess(crop, input, info, face_box, side, top, left, right, bottom);
  if (rc != 0) return rc;
  // Checked after preprocessing, so bad input reports its own error even when the model did not
  // open.
  if (open_status != 0) return open_status;
  std::shared_ptr<FeatureMap<float>> output;
  rc = runner.RunModel(input, output);
  if (rc != 0) return rc;
  if (!LandmarksOutputFits(output, info.point_count)) return kLandmarksShortOutput;
  // The side is truncated here, so 111.1 scales the points by 111.
  LandmarkPostprocess(output, face_box, points, info.point_count, static_cast<int>(side), top, left);
  return 0;
}

int LandmarksPredictWhole(LandmarksRunner& runner, int open_status, const LandmarksModelExtraInfo& model_info,
                          const cv::Mat& image, std::vector<cv::Point_<float>>& points, bool to_pixels) {
  const LandmarksModelExtraInfo info = model_info;
  cv::Mat input;
  int rc = GeneralModelPreprocess(image, LandmarksInputSize(info), input, true, kLandmarksScale, info.mean,
                                  info.multiplier, false);
  if (rc != 0) return rc;
  if (open_status != 0) return open_status;
  std::shared_ptr<FeatureMap<float>> output;
  rc = runner.RunModel(input, output);
  if (rc != 0) return rc;
  if (!LandmarksOutputFits(output, info.point_count)) return kLandmarksShortOutput;
  const float cols = static_cast<float>(image.cols);
  const float rows = static_cast<float>(image.rows);
  for (int i = 0; i < info.point_count; ++i) {
    const float a = output->At(0, 0, 0, 2 * i);
    const float b = output->At(0, 0, 0, 2 * i + 1);
    points.push_back(to_pixels ? cv::Point_<float>(a * cols, b * rows) : cv::Point_<float>(a, b));
  }
  return 0;
}

}  // namespace face_attr
}  // namespace vxa
