/*
 * Declares a wrapper that owns one MNN interpreter and session and offers several ways to fill
 * inputs, run, and read outputs by name. Construction does all the loading, and its result stays
 * in `status_`, which later calls consult. Tensors handed out as raw pointers belong to the
 * session, so they must not be deleted or used after the pipeline is gone.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mnn/image_process.h"
#include "mnn/interpreter.h"
#include "mnn/tensor.h"
#include "util/feature_map.h"
#include "util/kernel/pipeline.h"
#include "util/model_info.h"

namespace cv {
class Mat;
}

namespace vxa {
namespace util {

void DeployMNNScheduleConfig(const MNNParams& params, MNN::ScheduleConfig* schedule,
                             MNN::BackendConfig* backend);
// Gives the records one shared engine runtime; their sessions run in turn.
int32_t RunMultiModelSerially(const std::vector<MNNParams*>& params);

// One model on the model engine. Not locked: one thread at a time.
class MNNPipeline : public Pipeline {
 public:
  MNNPipeline(const std::string& model_path, const std::shared_ptr<ModelDescription>& description,
              const MNNParams& params);
  MNNPipeline(const void* model_bytes, uint32_t size,
              const std::shared_ptr<ModelDescription>& description, const MNNParams& params);
  ~MNNPipeline() override;

  // Copying is ruled out because the host copies are raw owned pointers that two objects would
  // both delete, and because the watch dog knows the model by this object's address.
  MNNPipeline(const MNNPipeline&) = delete;
  MNNPipeline& operator=(const MNNPipeline&) = delete;

  // Returns a code, not a truth value: 0 means the model is open, and anything else is the reason
  // it is not.
  int32_t IsOpen() const { return status_; }

  MNN::Tensor* GetInputTensorData(const std::string& name);
  std::map<std::string, MNN::Tensor*> GetInputTensorDataAll();
  // Copies a continuous float image holding exactly the input's elements;
  // 14 when the byte counts differ, 5 for another element type.
  int32_t SetInputTensorData(const cv::Mat& image, const std::string& name,
                             MNN::Tensor::DimensionType dimension_type);
  int32_t SetMNNInputsByNames(const std::vector<std::vector<float>>& data,
                              const std::vector<std::string>& names,
                              MNN::Tensor::DimensionType dimension_type);
  template <typename T>
  void SetInputFeatureMapData(const std::shared_ptr<FeatureMap<T>>& map, const std::string& name);
  template <typename T>
  std::shared_ptr<MNNFeatureMap<T>> GetInputFeatureMap(const std::string& name);
  template <typename T>
  std::shared_ptr<FeatureMap<T>> GetOutputFeatureMapData(const std::string& name);
  // False (and nothing copied) when the byte counts differ.
  bool ConvertMat2Tensor(const cv::Mat& image, MNN::Tensor* tensor);
  // Each shape needs four values in the order batch, channel, height, width. Fill the inputs again
  // afterwards.
  int32_t SetDynamicInputs(const std::vector<std::vector<int>>& shapes,
                           const std::vector<std::string>& names);
  int32_t InitImageProcess(const std::vector<float>& mean, const std::vector<float>& normal,
                           const std::string& source_format, const std::string& destination_format,
                           const std::string& filter);
  int32_t RunImageProcess(const cv::Mat& image, const std::string& name);

  int RunSession() override;
  int32_t RunSessionWithCallBack(bool sync, const MNN::TensorCallBackWithInfo& before,
                                 const MNN::TensorCallBackWithInfo& after);
  int32_t RunSessionWithCallBack(const bool& sync, const std::string& folder,
                                 const bool& dump_inputs, const bool& dump_outputs,
                                 const MNN::Tensor::DimensionType& dimension_type) const;
  int32_t RunSessionProfiler(int) const { return status_; }

  MNN::Tensor* GetOutputTensorData(const std::string& name);
  const std::map<std::string, MNN::Tensor*>& GetOutputTensorDataAll() const;

 private:
  void Open(const std::string& model_path, const void* bytes, uint32_t size, bool from_memory,
            const MNNParams& params);
  int InputIndex(const std::string& name) const;

  // Written only during construction; a failed pipeline stays failed and has to be built anew.
  int32_t status_ = 0;
  std::shared_ptr<ModelDescription> model_description_;
  // Borrowed from the session, in the order of `model_info_.input_names`.
  std::vector<MNN::Tensor*> input_tensors_;
  std::shared_ptr<MNN::Interpreter> interpreter_;
  MNN::Session* session_ = nullptr;
  std::shared_ptr<MNN::CV::ImageProcess> image_process_;
  int image_process_channels_ = 0;  // bytes per pixel of the source format
  // Holds a pointer to `backend_config_`, so the two must live equally long.
  MNN::ScheduleConfig schedule_config_;
  MNN::BackendConfig backend_config_;
  // Owned, one slot per input name; a slot stays null until an image arrives in another element
  // order than the input's.
  std::vector<MNN::Tensor*> host_tensors_;
  ModelInfo model_info_;
  // Stays empty; `GetOutputTensorDataAll` returns a reference to it when the model did not open.
  std::map<std::string, MNN::Tensor*> empty_map_;
};

}  // namespace util
}  // namespace vxa
