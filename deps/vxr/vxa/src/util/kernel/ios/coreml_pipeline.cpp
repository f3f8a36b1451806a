/*
 * Runs a Core ML model on images, arrays or float vectors and hands out its outputs. The
 * constructor loads the model and prepares either a pixel buffer pool for image models or one
 * array per input for the others. A Predict call fills MLModelInput, the feature provider the
 * model reads from, runs the model and keeps the result in prediction_output_, where the output
 * getters find it until the next prediction. The model input is created only after the model has
 * loaded, so a null one marks a pipeline that cannot run. Errors are returned as non-zero codes.
 */
#include "util/kernel/ios/coreml_pipeline.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "coreml/coreml.h"
#include "util/model_watch_dog.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxa {

// Offers the model one of three kinds of input: a pixel buffer, a single array or a dictionary of
// named arrays. The setters keep what the other kinds have stored.
class MLModelInput : public coreml::MLFeatureProvider {
 public:
  void setBufferInput(std::shared_ptr<coreml::CVPixelBuffer> buffer, const std::string& name) {
    buffer_ = std::move(buffer);
    inputImageName_ = name;
  }
  void setMLMultiArrayInput(std::shared_ptr<coreml::MLMultiArray> feature, const std::string& name) {
    feature_ = std::move(feature);
    inputFeatureName_ = name;
  }
  void setDictionaryInput(std::map<std::string, std::shared_ptr<coreml::MLMultiArray>> dictionary) {
    dictionary_ = std::move(dictionary);
    has_dictionary_ = true;
  }

  std::set<std::string> featureNames() const override {
    std::set<std::string> names;
    // Once a dictionary has been set, even an empty one, it alone decides the names. Before that a
    // named array comes ahead of an image.
    if (has_dictionary_) {
      for (const auto& kv : dictionary_) names.insert(kv.first);
    } else if (!inputFeatureName_.empty()) {
      names.insert(inputFeatureName_);
    } else if (!inputImageName_.empty()) {
      names.insert(inputImageName_);
    }
    return names;
  }

  std::shared_ptr<coreml::MLFeatureValue> featureValueForName(const std::string& name) const override {
    if (!inputImageName_.empty() && name == inputImageName_) return coreml::MLFeatureValue::FromPixelBuffer(buffer_);
    if (!inputFeatureName_.empty() && name == inputFeatureName_) {
      return coreml::MLFeatureValue::FromMultiArray(feature_);
    }
    auto it = dictionary_.find(name);
    if (it != dictionary_.end()) return coreml::MLFeatureValue::FromMultiArray(it->second);
    return nullptr;
  }

 private:
  std::string inputImageName_;
  std::string inputFeatureName_;
  std::shared_ptr<coreml::CVPixelBuffer> buffer_;
  std::shared_ptr<coreml::MLMultiArray> feature_;
  std::map<std::string, std::shared_ptr<coreml::MLMultiArray>> dictionary_;
  bool has_dictionary_ = false;
};

PixelBufferPool::~PixelBufferPool() = default;

std::shared_ptr<coreml::CVPixelBufferPool> PixelBufferPool::CreateCVPixelBufferPool(int width, int height) {
  auto pool = coreml::CVPixelBufferPool::Create(width, height);
  if (!pool) LLOGE << "offscreen render create pixel pool failed!";
  return pool;
}

void PixelBufferPool::ReleaseCVPixelBufferPool(std::shared_ptr<coreml::CVPixelBufferPool>& pool) {
  if (pool) pool.reset();
}

// Copies the image into a fresh buffer from the pool. The pool takes its size from the image that
// creates it, so pass recreate when the image size changes. Returns null when the pool or the
// buffer cannot be created.
std::shared_ptr<coreml::CVPixelBuffer> PixelBufferPool::GetPixelBuffer(const cv::Mat& image, bool recreate) {
  if (!pool_ || recreate) {
    ReleaseCVPixelBufferPool(pool_);
    pool_ = CreateCVPixelBufferPool(image.cols, image.rows);
  }
  if (!pool_) return nullptr;
  auto buffer = pool_->CreatePixelBuffer();
  if (!buffer) return nullptr;
  buffer->lockBaseAddress();
  // This is the row length in bytes only for 8-bit channels.
  const size_t row = static_cast<size_t>(image.cols) * image.channels();
  // Only what fits both the image and the buffer is copied.
  const int rows = std::min(image.rows, buffer->height());
  const size_t bytes = std::min(row, static_cast<size_t>(buffer->width()) * 4);
  // A single copy works only when neither side has padding at the row ends and the whole image
  // fits. Otherwise the rows are copied one by one, each side with its own stride.
  if (buffer->bytesPerRow() == row && image.isContinuous() && rows == image.rows && bytes == row) {
    std::memcpy(buffer->baseAddress(), image.data, row * rows);
  } else {
    for (int y = 0; y < rows; ++y) {
      std::memcpy(buffer->baseAddress() + y * buffer->bytesPerRow(), image.ptr(y), bytes);
    }
  }
  buffer->unlockBaseAddress();
  return buffer;
}

// The pixels are copied, so the result does not depend on the buffer afterwards. The buffer must
// not be null.
std::shared_ptr<cv::Mat> PixelBufferPool::GetMat(const std::shared_ptr<coreml::CVPixelBuffer>& buffer) {
  auto mat = std::make_shared<cv::Mat>(buffer->height(), buffer->width(), CV_8UC4);
  buffer->lockBaseAddress();
  for (int y = 0; y < buffer->height(); ++y) {
    std::memcpy(mat->ptr(y), buffer->baseAddress() + y * buffer->bytesPerRow(),
                static_cast<size_t>(buffer->width()) * 4);
  }
  buffer->unlockBaseAddress();
  return mat;
}

// Writes to the folder in VXA_DOCUMENTS_DIR, or to Documents under HOME if that is not set. With
// neither set, or when writing fails or throws, the error is only logged and the caller is not
// told.
void PixelBufferPool::SaveMatToFile(const cv::Mat& image, const std::string& file_name) {
  std::string folder;
  if (const char* env = std::getenv("VXA_DOCUMENTS_DIR")) {
    folder = env;
  } else if (const char* home = std::getenv("HOME")) {
    folder = std::string(home) + "/Documents";
  }
  bool ok = false;
  try {
    ok = !folder.empty() && cv::imwrite(folder + "/" + file_name, image);
  } catch (const cv::Exception&) {
    ok = false;
  }
  if (!ok) LLOGE << "write mat file failed!";
}

namespace {

// 0 when `image` can fill `array`: the same element type and count.
int32_t CoremlMatFitsArray(const cv::Mat& image, const coreml::MLMultiArray* array) {
  if (image.data == nullptr || image.total() == 0) return 2;
  if (!array) return 11;
  coreml::MLMultiArrayDataType expected;
  switch (image.depth()) {
    case CV_32F:
      expected = coreml::MLMultiArrayDataType::Float32;
      break;
    case CV_64F:
      expected = coreml::MLMultiArrayDataType::Double;
      break;
    case CV_32S:
      expected = coreml::MLMultiArrayDataType::Int32;
      break;
    default:
      return 5;
  }
  // Elements are copied as raw bytes without conversion, so the types have to match exactly.
  if (array->dataType() != expected) return 12;
  // Only the total is compared, not the layout. A 224 x 224 image with three channels has 150528
  // elements and so fits an array of shape 1 x 3 x 224 x 224, but the caller must already have put
  // the values in the order the model expects.
  const int64_t elements = static_cast<int64_t>(image.rows) * image.cols * image.channels();
  if (array->count() != elements) return 14;
  return 0;
}

}  // namespace

int32_t ConvertMat2MLMultiArray(const cv::Mat& image, const std::shared_ptr<coreml::MLMultiArray>& array) {
  const int32_t rc = CoremlMatFitsArray(image, array.get());
  if (rc != 0) return rc;
  // A matrix with gaps between its rows is first gathered into one block, because the copy below
  // reads it in one go.
  cv::Mat src = image.isContinuous() ? image : image.clone();
  std::memcpy(array->dataPointer(), src.data, static_cast<size_t>(array->count()) * src.elemSize1());
  return 0;
}

// Returns 200 for no values, 11 for no array, 14 for a different count and 12 for an array that is
// not Float32. Nothing is written in these cases.
int32_t ConvertFloat2MLMultiArray(const std::vector<float>& values,
                                  const std::shared_ptr<coreml::MLMultiArray>& array) {
  if (values.empty()) return 200;
  if (!array) return 11;
  if (array->count() != static_cast<int64_t>(values.size())) return 14;
  if (array->dataType() != coreml::MLMultiArrayDataType::Float32) return 12;
  std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(float));
  return 0;
}

// Reads the data as floats without looking at the element type, so pass Float32 arrays only. The
// file is emptied before the array is checked, so a null array leaves an empty file.
void WriteMultiArray2File(const std::shared_ptr<coreml::MLMultiArray>& array, const std::string& path) {
  std::ofstream out(path, std::ios::trunc);
  if (!array || !out) return;
  const auto* data = static_cast<const float*>(array->dataPointer());
  for (int64_t i = 0; i < array->count(); ++i) {
    out << data[i] << "  ";
    // The break comes after the value with index 50, 100 and so on, so the first line has 51
    // values and the following ones 50.
    if (i != 0 && i % 50 == 0) out << "\n";
  }
}

// Here position counts in the iteration order of inputDescriptionsByName, which need not be the
// order of the pipeline's own input names. The name is set even if creating the array then fails.
int32_t InitMLMultiArrayWithModelDescription(const coreml::MLModelDescription& description,
                                             std::shared_ptr<coreml::MLMultiArray>& array,
                                             std::string& name, size_t position) {
  if (position >= description.inputDescriptionsByName.size()) return 11;
  auto it = description.inputDescriptionsByName.begin();
  std::advance(it, static_cast<long>(position));
  name = it->first;
  array = coreml::MLMultiArray::Create(it->second.multiArrayConstraint.shape,
                                       it->second.multiArrayConstraint.dataType);
  return array ? 0 : 11;
}

namespace util {

// Compares numbers rather than text, so that 10.9 counts as older than 10.14. A missing minor part
// counts as 0: "11" passes for 10 and 14, while "10" does not. Text that does not start with a
// digit gives false.
bool IsVersionAtLeast(const std::string& version, int major, int minor) {
  long parts[2] = {0, 0};
  const char* p = version.c_str();
  for (int i = 0; i < 2; ++i) {
    if (*p < '0' || *p > '9') {
      if (i == 0) return false;
      break;
    }
    char* end = nullptr;
    parts[i] = std::strtol(p, &end, 10);
    p = end;
    if (*p != '.') break;
    ++p;
  }
  return parts[0] != major ? parts[0] > major : parts[1] >= minor;
}

CoremlPipeline::CoremlPipeline(const std::string& model_path,
                               const std::shared_ptr<ModelDescription>& description, const CoremlParams& params)
    : model_description_(description), compute_units_(params.compute_units) {
  // Registered before anything can fail, under the object's address, so that the destructor can
  // unregister it whichever way the constructor ends.
  ModelWatchDog::Instance().RegisterModel(reinterpret_cast<uint64_t>(this), model_path, kModelStatusLoaded);
  log_util::LogGuard guard("coreml_pipeline", &status_);
  if (!IsVersionAtLeast(coreml::SystemProductVersion(), 10, 14)) {
    // An early return leaves model_input_ null, and the prediction calls then answer 17 instead of
    // using a model that was not loaded.
    status_ = 18;
    return;
  }
  prediction_options_ = std::make_shared<coreml::MLPredictionOptions>();
  model_configuration_ = std::make_shared<coreml::MLModelConfiguration>();
  switch (CoremlComputeUnitsFromCode(compute_units_)) {
    case 0:
      prediction_options_->usesCPUOnly = true;
      model_configuration_->computeUnits = coreml::MLComputeUnits::CPUOnly;
      break;
    case 1:
      model_configuration_->computeUnits = coreml::MLComputeUnits::CPUAndGPU;
      break;
    default:
      model_configuration_->computeUnits = coreml::MLComputeUnits::All;
      break;
  }
  if (model_path.empty()) {
    status_ = 10;
    return;
  }
  std::string error;
  model_ = coreml::MLModel::modelWithContentsOfURL(model_path, *model_configuration_, &error);
  if (!model_) {
    status_ = 10;
    return;
  }
  // A pointer to the model's own description, not a copy, so it is usable only as long as model_
  // is kept.
  ml_model_description_ = &model_->modelDescription();
  model_input_ = std::make_shared<MLModelInput>();
  if (model_description_) model_info_ = model_description_->GetModelInfo();
  if (model_info_.is_image_input) {
    pixel_buffer_pool_ = std::make_shared<PixelBufferPool>();
  } else {
    // Models without image input get their arrays now, so later predictions can fill or describe
    // them without allocating. A failure shows in status_ as 11.
    status_ = AllocMemoryForModelInput();
    input_dictionary_.clear();
  }
}

CoremlPipeline::~CoremlPipeline() {
  ModelWatchDog::Instance().UnregisterModel(reinterpret_cast<uint64_t>(this));
}

// Gives the position in model_info_.input_names, which is also the index into input_arrays_, or -1
// for an unknown name.
int CoremlPipeline::InputIndex(const std::string& name) const {
  for (size_t i = 0; i < model_info_.input_names.size(); ++i) {
    if (model_info_.input_names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// Creates one array per model input, in the order of model_info_.input_names. Every input of the
// model needs a matching name there, otherwise the result is 11.
int32_t CoremlPipeline::AllocMemoryForModelInput() {
  const auto& inputs = ml_model_description_->inputDescriptionsByName;
  input_arrays_.resize(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (i >= model_info_.input_names.size()) return 11;
    auto it = inputs.find(model_info_.input_names[i]);
    if (it == inputs.end()) return 11;
    input_arrays_[i] = coreml::MLMultiArray::Create(it->second.multiArrayConstraint.shape,
                                                    it->second.multiArrayConstraint.dataType);
    if (!input_arrays_[i]) return 11;
  }
  return 0;
}

// Shapes come in the order of model_info_.input_names and are cut to four dimensions. A name the
// model does not know yields an empty shape, so the positions still match the names.
std::vector<std::vector<int>> CoremlPipeline::GetInputShapes() {
  std::vector<std::vector<int>> shapes;
  if (ml_model_description_ == nullptr) return shapes;
  const auto& inputs = ml_model_description_->inputDescriptionsByName;
  for (size_t i = 0; i < inputs.size() && i < model_info_.input_names.size(); ++i) {
    auto it = inputs.find(model_info_.input_names[i]);
    std::vector<int> shape;
    if (it != inputs.end()) {
      for (size_t k = 0; k < it->second.multiArrayConstraint.shape.size() && k < 4; ++k) {
        shape.push_back(static_cast<int>(it->second.multiArrayConstraint.shape[k]));
      }
    }
    shapes.push_back(shape);
  }
  return shapes;
}

// Replaces the arrays of the named inputs with ones of a new shape. Inputs are handled one after
// another, so an error midway leaves the earlier ones already replaced.
int32_t CoremlPipeline::SetDynamicInputs(const std::vector<std::vector<int>>& shapes,
                                         const std::vector<std::string>& names) {
  if (shapes.size() != names.size()) return 131;
  for (const auto& s : shapes) {
    if (s.size() != 4) return 131;
  }
  if (ml_model_description_ == nullptr) return 11;
  for (size_t i = 0; i < names.size(); ++i) {
    auto it = ml_model_description_->inputDescriptionsByName.find(names[i]);
    const int index = InputIndex(names[i]);
    if (it == ml_model_description_->inputDescriptionsByName.end() || index < 0) {
      VXA_LOGE("can not find input_name: %s\n", names[i].c_str());
      return 7;
    }
    // Callers give four dimensions, and a model input with fewer takes the last ones: {1, 3, 224,
    // 224} becomes {3, 224, 224} for an input of three dimensions.
    const size_t m = std::min<size_t>(4, it->second.multiArrayConstraint.shape.size());
    std::vector<int64_t> shape(shapes[i].end() - static_cast<long>(m), shapes[i].end());
    auto array = coreml::MLMultiArray::Create(shape, it->second.multiArrayConstraint.dataType);
    if (!array) return 11;
    if (input_arrays_.size() <= static_cast<size_t>(index)) input_arrays_.resize(index + 1);
    input_arrays_[index] = array;
  }
  return 0;
}

// Returns 0, or 15 when the model gives no result, in which case no outputs are available. The
// model pointer is not tested here, so callers must first check model_input_.
int32_t CoremlPipeline::Predict() {
  // The last prediction's outputs are let go first, so that the model can
  // write this one into the memory of those nobody else holds.
  prediction_output_.reset();
  std::string error;
  prediction_output_ = model_->predictionFromFeatures(*model_input_, *prediction_options_, &error);
  return prediction_output_ ? 0 : 15;
}

int32_t CoremlPipeline::PredictWithPixelBufferInput(const cv::Mat& image, const std::string& name, bool recreate) {
  if (image.channels() != 4) return 3;
  // The pool exists only for models whose description says they take an image; for others this
  // returns 17.
  if (!pixel_buffer_pool_ || !model_input_) return 17;
  auto buffer = pixel_buffer_pool_->GetPixelBuffer(image, recreate);
  model_input_->setBufferInput(buffer, name);
  const int32_t rc = Predict();
  // Drops the reference to the buffer, so the pipeline does not hold it between predictions.
  model_input_->setBufferInput(nullptr, name);
  return rc;
}

// Works by position: image i goes to input i of model_info_.input_names, and names only gives the
// number of inputs. The images must therefore come in that order.
int32_t CoremlPipeline::PredictWithMLMultiArrayInputs(const std::vector<cv::Mat>& images,
                                                      const std::vector<std::string>& names) {
  std::map<std::string, std::shared_ptr<coreml::MLMultiArray>> dictionary;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i >= input_arrays_.size() || !input_arrays_[i] || i >= images.size() ||
        i >= model_info_.input_names.size()) {
      return 11;
    }
    const cv::Mat& image = images[i];
    // Type and count are checked before the array is built on the image's memory, since that array
    // takes its shape from the input and would otherwise read past the image's end.
    const int32_t rc = CoremlMatFitsArray(image, input_arrays_[i].get());
    if (rc != 0) return rc;
    // A continuous image is read where it lies for the one prediction below
    // (the model copies its inputs); another one is gathered into the
    // input's own array.
    std::shared_ptr<coreml::MLMultiArray> array;
    if (image.isContinuous()) {
      array = coreml::MLMultiArray::CreateWithDataPointer(image.data, input_arrays_[i]->shape(),
                                                          input_arrays_[i]->dataType(), nullptr);
    }
    // Also taken when no array could be made on the image's memory. The result of the conversion
    // is not needed, because the same check has passed above.
    if (!array) {
      ConvertMat2MLMultiArray(image, input_arrays_[i]);
      array = input_arrays_[i];
    }
    dictionary[model_info_.input_names[i]] = std::move(array);
  }
  if (!model_input_) return 17;
  model_input_->setDictionaryInput(std::move(dictionary));
  const int32_t rc = Predict();
  // No view of the caller's images outlives the call.
  model_input_->setDictionaryInput({});
  return rc;
}

// The values are copied into the pipeline's own arrays, so the dictionary can stay set after the
// call without referring to the caller's memory. A missing array is reported as 11 by the
// conversion.
int32_t CoremlPipeline::PredictWithVectorInputs(const std::vector<std::vector<float>>& values,
                                                const std::vector<std::string>& names) {
  std::map<std::string, std::shared_ptr<coreml::MLMultiArray>> dictionary;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i >= input_arrays_.size() || i >= values.size()) return 11;
    const int32_t rc = ConvertFloat2MLMultiArray(values[i], input_arrays_[i]);
    if (rc != 0) return rc;
    // The array is chosen by position but offered to the model under the caller's name, so names
    // must follow the order of model_info_.input_names.
    dictionary[names[i]] = input_arrays_[i];
  }
  if (!model_input_) return 17;
  model_input_->setDictionaryInput(std::move(dictionary));
  return Predict();
}

// Predicts with the arrays collected in input_dictionary_. They are cleared only after a
// successful run, so after an error the same inputs are still there for another attempt.
int CoremlPipeline::RunSession() {
  if (!model_input_) return 17;
  model_input_->setDictionaryInput(input_dictionary_);
  if (Predict() != 0) return 15;
  input_dictionary_.clear();
  return 0;
}

// Returns one entry per name, in the same order. An entry is null if there is no prediction or the
// output is unknown or not an array, so callers must test each one.
std::vector<std::shared_ptr<coreml::MLMultiArray>> CoremlPipeline::GetOutputData(
    const std::vector<std::string>& names) {
  std::vector<std::shared_ptr<coreml::MLMultiArray>> out;
  for (const auto& name : names) {
    std::shared_ptr<coreml::MLFeatureValue> value =
        prediction_output_ ? prediction_output_->featureValueForName(name) : nullptr;
    out.push_back(value ? value->multiArrayValue() : nullptr);
  }
  return out;
}

namespace {
// A view together with the array it reads, so that the array lives as long as
// whoever holds the view.
struct CoremlHeldFloatMap {
  // Members are initialised in the order they are declared, so array has taken over the pointer
  // before map is built from it. The map has to use array here, because a is empty after the move.
  explicit CoremlHeldFloatMap(std::shared_ptr<coreml::MLMultiArray> a) : array(std::move(a)), map(array.get()) {}
  std::shared_ptr<coreml::MLMultiArray> array;
  CoremlFeatureMap<float> map;
};
}  // namespace

template <>
std::shared_ptr<FeatureMap<float>> CoremlPipeline::GetOutputFeatureMapData<float>(const std::string& name) {
  std::vector<std::shared_ptr<coreml::MLMultiArray>> arrays = GetOutputData({name});
  // The map reads floats directly, so an output of another type gives null rather than being
  // converted.
  if (arrays.empty() || !arrays[0] || arrays[0]->dataType() != coreml::MLMultiArrayDataType::Float32) return nullptr;
  auto held = std::make_shared<CoremlHeldFloatMap>(std::move(arrays[0]));
  // The returned pointer addresses the map but shares ownership of held. The output array
  // therefore stays alive while the caller keeps the map, even after a later prediction has
  // replaced prediction_output_.
  return std::shared_ptr<FeatureMap<float>>(held, &held->map);
}

}  // namespace util
}  // namespace vxa
