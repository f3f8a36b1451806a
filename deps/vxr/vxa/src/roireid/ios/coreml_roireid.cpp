/*
 * Turns image regions into rows of 512 features by running a Core ML model once per region, and
 * turns two region sets into a distance matrix. The constructor opens the pipeline and keeps its
 * status. The two overrides go through the shared templates, which convert the colours and call
 * back into GetReIDFeature; there the regions are checked and prepared first, then predicted in
 * order, so row i belongs to region i.
 */
#include "roireid/ios/coreml_roireid.h"

#include <opencv2/imgproc.hpp>

#include "coreml/coreml.h"
#include "util/feature_map.h"
#include "util/kernel/ios/coreml_pipeline.h"
#include "util/tools/log_guard.h"
#include "util/util_functions.h"

namespace vxa {

CoremlRoiReID::CoremlRoiReID(const std::string& model_path, const RoiReIDConfig& config) : config_(config) {
  // The guard takes the address of status_, so it can report the value the lines below leave
  // there.
  log_util::LogGuard guard("coreml_roireid", &status_);
  pipeline_ = std::make_shared<util::CoremlPipeline>(model_path, config_.GetModelDescription(), config_.coreml_params);
  status_ = pipeline_->IsOpen();
}

CoremlRoiReID::~CoremlRoiReID() = default;

int CoremlRoiReID::GetRoiFeature(const cv::Mat& image, const std::vector<cv::Rect_<int>>& regions,
                                 cv::Mat* features) {
  return RoiReIDFeatures(*this, image, regions, config_.GetExtraInfo().is_image_input, features);
}

int CoremlRoiReID::DoRoiReID(const cv::Mat& image1, const std::vector<cv::Rect_<int>>& regions1,
                             const cv::Mat& image2, const std::vector<cv::Rect_<int>>& regions2,
                             cv::Mat* distances) {
  return RoiReIDPairDistances(*this, image1, regions1, image2, regions2, true, distances);
}

int CoremlRoiReID::GetReIDFeature(const cv::Mat& image, const std::vector<cv::Rect_<int>>& regions,
                                  cv::Mat* features) {
  if (status_ != 0) return status_;
  const RoiReIDModelExtraInfo info = config_.GetExtraInfo();
  if (info.input_shapes.empty() || info.input_names.empty() || info.output_names.empty()) return 148;
  // Shapes run batch, channels, height, width, while cv::Size takes the width first: {1, 3, 256,
  // 128} gives 128 x 256.
  const cv::Size input_size(info.input_shapes[0][3], info.input_shapes[0][2]);
  // A matrix that already has elements is kept as it is; its column count is tested later, by
  // ParserFeatureRow.
  if (features->data == nullptr || features->total() == 0) {
    *features = cv::Mat::zeros(static_cast<int>(regions.size()), feature_length_, CV_32F);
  }
  std::vector<cv::Mat> prepared;
  prepared.reserve(regions.size());
  // All regions are prepared before the first prediction, so one bad region ends the call before a
  // row is written.
  for (const cv::Rect& region : regions) {
    if (!CheckROI(region, image.size())) return kRoiReIDBadRegion;
    const cv::Mat view = image(region);
    cv::Mat out;
    if (info.is_image_input) {
      cv::resize(view, out, input_size, 0, 0, cv::INTER_LINEAR);
    } else {
      GeneralModelPreprocess(view, input_size, out, true, info.scale, info.mean, info.multiplier, false);
    }
    prepared.push_back(out);
  }
  for (size_t i = 0; i < prepared.size(); ++i) {
    const int rc = info.is_image_input
                       ? pipeline_->PredictWithPixelBufferInput(prepared[i], info.input_names[0], false)
                       : pipeline_->PredictWithMLMultiArrayInputs({prepared[i]}, info.input_names);
    if (rc != 0) return rc;
    const std::shared_ptr<FeatureMap<float>> map = pipeline_->GetOutputFeatureMapData<float>(info.output_names[0]);
    if (!map) return 23;
    const int row = ParserFeatureRow(*map, static_cast<int>(i), features);
    if (row != 0) return row;
  }
  return 0;
}

}  // namespace vxa
