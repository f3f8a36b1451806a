/*
 * Computes region features and distances with an MNN model, one session run per region. The
 * constructor opens the pipeline, compares the model's input tensor with the configured shape and
 * sets up the image conversion; a failure at any of these steps stays in status_. GetReIDFeature
 * returns that status before it touches the pipeline, and the shared templates reach it with
 * images already converted to RGB.
 */
#include "roireid/mnn/mnn_roireid.h"

#include <opencv2/imgproc.hpp>

#include "util/feature_map.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/tools/log_guard.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxa {

MNNRoiReID::MNNRoiReID(const std::string& model_path, const RoiReIDConfig& config) : config_(config) {
  log_util::LogGuard guard("mnn_roireid", &status_);
  pipeline_ = std::make_shared<util::MNNPipeline>(model_path, config_.GetModelDescription(), config_.mnn_params);
  status_ = pipeline_->IsOpen();
  if (status_ != 0) return;
  const RoiReIDModelExtraInfo& info = config_.GetExtraInfo();
  MNN::Tensor* input = info.input_names.empty() ? nullptr : pipeline_->GetInputTensorData(info.input_names[0]);
  // Both sides are compared, and an input that cannot be found by name counts as a mismatch.
  // Passing this test also means that the first input name and shape exist, which GetReIDFeature
  // relies on when it indexes them.
  if (input == nullptr || info.input_shapes.empty() || input->height() != info.input_shapes[0][2] ||
      input->width() != info.input_shapes[0][3]) {
    VXA_LOGE("re-identification: the model input is not of %d x %d\n",
             info.input_shapes.empty() ? 0 : info.input_shapes[0][3],
             info.input_shapes.empty() ? 0 : info.input_shapes[0][2]);
    status_ = kRoiReIDInputMismatch;
    return;
  }
  // The configuration's normalisation restated for raw 0 to 255 values: 0.485 x 255 = 123.675 and
  // 4.366812 / 255 = 0.017124753. These are constants here, so a change to the configured mean,
  // scale or multiplier has to be repeated in this call.
  status_ = pipeline_->InitImageProcess({123.675f, 116.28f, 103.53f}, {0.017124753f, 0.017507002f, 0.017429195f},
                                        "RGB", "RGB", "BILINEAR");
}

MNNRoiReID::~MNNRoiReID() = default;

int MNNRoiReID::GetRoiFeature(const cv::Mat& image, const std::vector<cv::Rect_<int>>& regions, cv::Mat* features) {
  return RoiReIDFeatures(*this, image, regions, false, features);
}

int MNNRoiReID::DoRoiReID(const cv::Mat& image1, const std::vector<cv::Rect_<int>>& regions1, const cv::Mat& image2,
                          const std::vector<cv::Rect_<int>>& regions2, cv::Mat* distances) {
  return RoiReIDPairDistances(*this, image1, regions1, image2, regions2, false, distances);
}

int MNNRoiReID::GetReIDFeature(const cv::Mat& image, const std::vector<cv::Rect_<int>>& regions, cv::Mat* features) {
  if (status_ != 0) return status_;
  const RoiReIDModelExtraInfo info = config_.GetExtraInfo();
  const cv::Size input_size(info.input_shapes[0][3], info.input_shapes[0][2]);
  *features = cv::Mat::zeros(static_cast<int>(regions.size()), feature_length_, CV_32F);
  std::vector<cv::Mat> prepared;
  prepared.reserve(regions.size());
  // Checking and resizing come before any session run, so a bad last region still leaves all rows
  // zero.
  for (const cv::Rect& region : regions) {
    if (!CheckROI(region, image.size())) return kRoiReIDBadRegion;
    cv::Mat out;
    cv::resize(image(region), out, input_size, 0, 0, cv::INTER_LINEAR);
    prepared.push_back(out);
  }
  for (size_t i = 0; i < prepared.size(); ++i) {
    int rc = pipeline_->RunImageProcess(prepared[i], info.input_names[0]);
    if (rc != 0) return rc;
    rc = pipeline_->RunSession();
    if (rc != 0) return rc;
    const std::shared_ptr<FeatureMap<float>> map = pipeline_->GetOutputFeatureMapData<float>(info.output_names[0]);
    if (!map) return 23;
    rc = ParserFeatureRow(*map, static_cast<int>(i), features);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace vxa
