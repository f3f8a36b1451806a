#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "util/feature_map.h"
#include "util/kernel/pipeline.h"
#include "util/model_info.h"

namespace cv {
class Mat;
}
namespace coreml {
class MLModel;
class MLMultiArray;
class MLFeatureProvider;
class MLFeatureValue;
class CVPixelBuffer;
class CVPixelBufferPool;
struct MLModelConfiguration;
struct MLPredictionOptions;
struct MLModelDescription;
}  // namespace coreml

namespace vxa {

// The feature provider handed to every prediction: an image, one array, or
// a dictionary of arrays.
class MLModelInput;

class PixelBufferPool {
 public:
  ~PixelBufferPool();
  std::shared_ptr<coreml::CVPixelBuffer> GetPixelBuffer(const cv::Mat& image, bool recreate);
  std::shared_ptr<coreml::CVPixelBufferPool> CreateCVPixelBufferPool(int width, int height);
  void ReleaseCVPixelBufferPool(std::shared_ptr<coreml::CVPixelBufferPool>& pool);
  std::shared_ptr<cv::Mat> GetMat(const std::shared_ptr<coreml::CVPixelBuffer>& buffer);
  // Writes into the folder named by VXA_DOCUMENTS_DIR (else $HOME/Documents).
  void SaveMatToFile(const cv::Mat& image, const std::string& file_name);

 private:
  std::shared_ptr<coreml::CVPixelBufferPool> pool_;
};

int32_t ConvertMat2MLMultiArray(const cv::Mat& image, const std::shared_ptr<coreml::MLMultiArray>& array);
int32_t ConvertFloat2MLMultiArray(const std::vector<float>& values,
                                  const std::shared_ptr<coreml::MLMultiArray>& array);
void WriteMultiArray2File(const std::shared_ptr<coreml::MLMultiArray>& array, const std::string& path);
int32_t InitMLMultiArrayWithModelDescription(const coreml::MLModelDescription& description,
                                             std::shared_ptr<coreml::MLMultiArray>& array,
                                             std::string& name, size_t position);

namespace util {

// True when a dotted version text is at least major.minor, compared number
// by number ("10.9" is older than "10.14"); false for a text that does not
// start with a number.
bool IsVersionAtLeast(const std::string& version, int major, int minor);

// One compiled model on the inference framework. Not locked: one thread at
// a time.
class CoremlPipeline : public Pipeline {
 public:
  CoremlPipeline(const std::string& model_path, const std::shared_ptr<ModelDescription>& description,
                 const CoremlParams& params);
  ~CoremlPipeline() override;
  CoremlPipeline(const CoremlPipeline&) = delete;
  CoremlPipeline& operator=(const CoremlPipeline&) = delete;

  int32_t IsOpen() const { return status_; }
  int32_t AllocMemoryForModelInput();
  std::vector<std::vector<int>> GetInputShapes();
  int32_t SetDynamicInputs(const std::vector<std::vector<int>>& shapes, const std::vector<std::string>& names);
  int32_t PredictWithPixelBufferInput(const cv::Mat& image, const std::string& name, bool recreate);
  // Continuous images are read where they lie during the call and no view of
  // them is kept; others are gathered into the input arrays first.
  int32_t PredictWithMLMultiArrayInputs(const std::vector<cv::Mat>& images, const std::vector<std::string>& names);
  int32_t PredictWithVectorInputs(const std::vector<std::vector<float>>& values,
                                  const std::vector<std::string>& names);
  std::vector<std::shared_ptr<coreml::MLMultiArray>> GetOutputData(const std::vector<std::string>& names);
  // The named output as a map that keeps its array alive; null when the
  // output is missing or not of float elements.
  template <typename T>
  std::shared_ptr<FeatureMap<T>> GetOutputFeatureMapData(const std::string& name);
  int RunSession() override;

  // The arrays `RunSession` predicts from, by input name.
  std::map<std::string, std::shared_ptr<coreml::MLMultiArray>>& input_dictionary() { return input_dictionary_; }
  const std::vector<std::shared_ptr<coreml::MLMultiArray>>& input_arrays() const { return input_arrays_; }

 private:
  int32_t Predict();
  int InputIndex(const std::string& name) const;

  int32_t status_ = 0;
  std::shared_ptr<coreml::MLModel> model_;
  std::map<std::string, std::shared_ptr<coreml::MLMultiArray>> input_dictionary_;
  std::shared_ptr<MLModelInput> model_input_;
  std::shared_ptr<coreml::MLFeatureProvider> prediction_output_;
  std::shared_ptr<coreml::MLPredictionOptions> prediction_options_;
  std::shared_ptr<coreml::MLModelConfiguration> model_configuration_;
  const coreml::MLModelDescription* ml_model_description_ = nullptr;
  std::vector<std::shared_ptr<coreml::MLMultiArray>> input_arrays_;
  std::shared_ptr<ModelDescription> model_description_;
  int32_t compute_units_ = 2;
  std::shared_ptr<PixelBufferPool> pixel_buffer_pool_;
  ModelInfo model_info_;
};

template <>
std::shared_ptr<FeatureMap<float>> CoremlPipeline::GetOutputFeatureMapData<float>(const std::string& name);

}  // namespace util
}  // namespace vxa
