#include "detector/mmdetection/impl/ios/coreml_mmdetector.h"

#include <opencv2/core/mat.hpp>

#include "coreml/coreml.h"
#include "util/feature_map.h"
#include "util/kernel/ios/coreml_pipeline.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

namespace {

// A view of one output array that also keeps the array alive, so a map
// outlives the next prediction without dangling.
class HeldCoremlMap : public FeatureMap<float> {
 public:
  explicit HeldCoremlMap(std::shared_ptr<coreml::MLMultiArray> array)
      : array_(std::move(array)), view_(array_.get()) {}
  int Channel() const override { return view_.Channel(); }
  int Width() const override { return view_.Width(); }
  int Height() const override { return view_.Height(); }
  int ElementSize() const override { return view_.ElementSize(); }
  float* Ptr() const override { return view_.Ptr(); }
  float At(int n, int c, int h, int w) const override { return view_.At(n, c, h, w); }

 private:
  std::shared_ptr<coreml::MLMultiArray> array_;
  CoremlFeatureMap<float> view_;
};

constexpr int kCoremlNoOutput = 19;

}  // namespace

CoremlMMDetector::CoremlMMDetector(const std::string& model_path, const MMDetectionConfig& config)
    : NamedOutputDetector(config.GetModelDescription()->GetExtraInfo()),
      pipeline_(std::make_shared<util::CoremlPipeline>(model_path, config.GetModelDescription(),
                                                       config.coreml_params)) {}

CoremlMMDetector::~CoremlMMDetector() = default;

int CoremlMMDetector::Build() {
  if (!pipeline_) {
    VXA_LOGE("coreml pipeline build failed, there is not enough memory to allocate objects\n");
    return DETECTOR_NEW_OBJS_FAILED;
  }
  return pipeline_->IsOpen();
}

int CoremlMMDetector::Infer(const cv::Mat& input) {
  return pipeline_->PredictWithMLMultiArrayInputs({input}, model_extra_info_.input_names);
}

int CoremlMMDetector::GetMaps(const std::vector<std::string>& names, FeatureMapList& maps) {
  if (names.empty()) return 0;
  for (auto& array : pipeline_->GetOutputData(names)) {
    if (!array || array->dataType() != coreml::MLMultiArrayDataType::Float32) {
      return kCoremlNoOutput;
    }
    maps.push_back(std::make_shared<HeldCoremlMap>(array));
  }
  return 0;
}

int CoremlMMDetector::Infer(const cv::Mat& input, FeatureMapList& scores, FeatureMapList& boxes) {
  const int code = Infer(input);
  if (code != 0) return code;
  // The lists grow behind what the caller had; a missing output is refused
  // like the getters refuse it rather than wrapped as an empty view.
  int result = GetMaps(model_extra_info_.box_output_names, boxes);
  if (result != 0) return result;
  return GetMaps(model_extra_info_.cls_output_names, scores);
}

}  // namespace mmdet
}  // namespace vxa
