#include "coreml/coreml.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <sstream>

#include "llog/llog.h"

namespace coreml {

std::string SystemProductVersion() {
  if (const char* forced = std::getenv("VEYRA_SYSTEM_PRODUCT_VERSION")) return forced;
  return "13.0";
}

size_t MLMultiArray::ElementBytes(MLMultiArrayDataType type) {
  return type == MLMultiArrayDataType::Double ? 8 : 4;
}

std::shared_ptr<MLMultiArray> MLMultiArray::Create(const std::vector<int64_t>& shape,
                                                   MLMultiArrayDataType type) {
  int64_t count = 1;
  for (int64_t d : shape) {
    if (d < 0) return nullptr;
    if (d > 0 && count > std::numeric_limits<int32_t>::max() / d) return nullptr;
    count *= d;
  }
  std::shared_ptr<MLMultiArray> array(new MLMultiArray());
  array->shape_ = shape;
  array->type_ = type;
  array->count_ = count;
  array->strides_.assign(shape.size(), 1);
  for (int i = static_cast<int>(shape.size()) - 2; i >= 0; --i) {
    array->strides_[i] = array->strides_[i + 1] * shape[i + 1];
  }
  try {
    array->data_.assign(static_cast<size_t>(count) * ElementBytes(type), 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return array;
}

CVPixelBuffer::CVPixelBuffer(int width, int height, size_t bytes_per_row)
    : width_(width), height_(height), bytes_per_row_(bytes_per_row),
      data_(bytes_per_row * static_cast<size_t>(height), 0) {}

std::shared_ptr<CVPixelBufferPool> CVPixelBufferPool::Create(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  return std::shared_ptr<CVPixelBufferPool>(new CVPixelBufferPool(width, height));
}

std::shared_ptr<CVPixelBuffer> CVPixelBufferPool::CreatePixelBuffer() {
  const size_t row = (static_cast<size_t>(width_) * 4 + 63) / 64 * 64;
  return std::make_shared<CVPixelBuffer>(width_, height_, row);
}

std::shared_ptr<MLFeatureValue> MLFeatureValue::FromMultiArray(std::shared_ptr<MLMultiArray> array) {
  auto v = std::make_shared<MLFeatureValue>();
  v->type_ = MLFeatureType::MultiArray;
  v->array_ = std::move(array);
  return v;
}

std::shared_ptr<MLFeatureValue> MLFeatureValue::FromPixelBuffer(std::shared_ptr<CVPixelBuffer> buffer) {
  auto v = std::make_shared<MLFeatureValue>();
  v->type_ = MLFeatureType::Image;
  v->buffer_ = std::move(buffer);
  return v;
}

std::set<std::string> MLDictionaryFeatureProvider::featureNames() const {
  std::set<std::string> names;
  for (const auto& kv : values_) names.insert(kv.first);
  return names;
}

std::shared_ptr<MLFeatureValue> MLDictionaryFeatureProvider::featureValueForName(
    const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? nullptr : it->second;
}

struct CoremlImageInput {
  bool rgb = true;
  float scale = 1.0f;
  float bias[3] = {0, 0, 0};
};

struct MLModel::Impl {
  cv::dnn::Net net;
  MLModelDescription description;
  std::vector<std::string> input_order;
  std::map<std::string, CoremlImageInput> image_inputs;
  std::vector<std::string> outputs;
};

MLModel::MLModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MLModel::~MLModel() = default;

const MLModelDescription& MLModel::modelDescription() const { return impl_->description; }

namespace {

bool ParseCoremlManifest(const nlohmann::json& doc, MLModel::Impl* impl, std::string* error) {
  if (!doc.is_object() || !doc.contains("inputs") || !doc["inputs"].is_array() ||
      !doc.contains("outputs") || !doc["outputs"].is_array()) {
    *error = "manifest lacks inputs or outputs";
    return false;
  }
  for (const auto& in : doc["inputs"]) {
    if (!in.is_object() || !in.contains("name") || !in["name"].is_string()) {
      *error = "manifest input without a name";
      return false;
    }
    MLFeatureDescription d;
    d.name = in["name"].get<std::string>();
    const std::string type = in.value("type", "");
    if (type == "multiArray") {
      d.type = MLFeatureType::MultiArray;
      if (!in.contains("shape") || !in["shape"].is_array()) {
        *error = "multi-array input without a shape";
        return false;
      }
      for (const auto& v : in["shape"]) {
        if (!v.is_number_integer() || v.get<int64_t>() < 0) {
          *error = "bad input shape";
          return false;
        }
        d.multiArrayConstraint.shape.push_back(v.get<int64_t>());
      }
      const std::string dt = in.value("dataType", "float32");
      if (dt == "float32") {
        d.multiArrayConstraint.dataType = MLMultiArrayDataType::Float32;
      } else if (dt == "double") {
        d.multiArrayConstraint.dataType = MLMultiArrayDataType::Double;
      } else if (dt == "int32") {
        d.multiArrayConstraint.dataType = MLMultiArrayDataType::Int32;
      } else {
        *error = "unknown data type " + dt;
        return false;
      }
    } else if (type == "image") {
      d.type = MLFeatureType::Image;
      d.imageConstraint.pixelsWide = in.value("width", 0);
      d.imageConstraint.pixelsHigh = in.value("height", 0);
      CoremlImageInput image;
      image.rgb = in.value("colorOrder", "RGB") != "BGR";
      image.scale = in.value("scale", 1.0f);
      if (in.contains("bias") && in["bias"].is_array() && in["bias"].size() == 3) {
        for (int c = 0; c < 3; ++c) image.bias[c] = in["bias"][c].get<float>();
      }
      if (d.imageConstraint.pixelsWide <= 0 || d.imageConstraint.pixelsHigh <= 0) {
        *error = "image input without a size";
        return false;
      }
      impl->image_inputs[d.name] = image;
    } else {
      *error = "unknown input type " + type;
      return false;
    }
    impl->input_order.push_back(d.name);
    impl->description.inputDescriptionsByName[d.name] = d;
  }
  for (const auto& out : doc["outputs"]) {
    if (!out.is_string()) {
      *error = "bad output name";
      return false;
    }
    MLFeatureDescription d;
    d.name = out.get<std::string>();
    d.type = MLFeatureType::MultiArray;
    impl->outputs.push_back(d.name);
    impl->description.outputDescriptionsByName[d.name] = d;
  }
  return !impl->outputs.empty();
}

cv::Mat CoremlImageBlob(const CVPixelBuffer& buffer, const CoremlImageInput& image) {
  const int h = buffer.height(), w = buffer.width();
  int sizes[4] = {1, 3, h, w};
  cv::Mat blob(4, sizes, CV_32F);
  float* out = blob.ptr<float>();
  const size_t plane = static_cast<size_t>(h) * w;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = buffer.data() + static_cast<size_t>(y) * buffer.bytesPerRow();
    for (int x = 0; x < w; ++x) {
      const uint8_t* px = row + 4 * x;  // B, G, R, A
      const float rgb[3] = {static_cast<float>(px[2]), static_cast<float>(px[1]), static_cast<float>(px[0])};
      for (int c = 0; c < 3; ++c) {
        const float v = image.rgb ? rgb[c] : rgb[2 - c];
        out[c * plane + static_cast<size_t>(y) * w + x] = v * image.scale + image.bias[c];
      }
    }
  }
  return blob;
}

cv::Mat CoremlArrayBlob(const MLMultiArray& array) {
  std::vector<int> sizes;
  for (int64_t d : array.shape()) sizes.push_back(static_cast<int>(d));
  if (sizes.empty()) sizes.push_back(1);
  if (sizes.size() == 1) sizes.insert(sizes.begin(), 1);
  cv::Mat blob(static_cast<int>(sizes.size()), sizes.data(), CV_32F);
  float* out = blob.ptr<float>();
  const int64_t n = array.count();
  switch (array.dataType()) {
    case MLMultiArrayDataType::Float32: {
      const auto* in = static_cast<const float*>(array.dataPointer());
      std::copy(in, in + n, out);
      break;
    }
    case MLMultiArrayDataType::Double: {
      const auto* in = static_cast<const double*>(array.dataPointer());
      for (int64_t i = 0; i < n; ++i) out[i] = static_cast<float>(in[i]);
      break;
    }
    case MLMultiArrayDataType::Int32: {
      const auto* in = static_cast<const int32_t*>(array.dataPointer());
      for (int64_t i = 0; i < n; ++i) out[i] = static_cast<float>(in[i]);
      break;
    }
  }
  return blob;
}

}  // namespace

std::shared_ptr<MLModel> MLModel::modelWithContentsOfURL(const std::string& folder,
                                                         const MLModelConfiguration& configuration,
                                                         std::string* error) {
  std::string scratch;
  if (error == nullptr) error = &scratch;
  auto impl = std::make_unique<Impl>();
  std::ifstream manifest(folder + "/manifest.json");
  if (!manifest) {
    *error = "no manifest in " + folder;
    return nullptr;
  }
  std::stringstream text;
  text << manifest.rdbuf();
  const nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
  try {
    if (!ParseCoremlManifest(doc, impl.get(), error)) return nullptr;
  } catch (const nlohmann::json::exception& e) {
    // A value of the wrong type in the manifest.
    *error = std::string("bad manifest: ") + e.what();
    return nullptr;
  }
  try {
    impl->net = cv::dnn::readNetFromONNX(folder + "/model.onnx");
    impl->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    impl->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  } catch (const cv::Exception& e) {
    *error = std::string("model cannot be read: ") + e.what();
    return nullptr;
  }
  if (impl->net.empty()) {
    *error = "model cannot be read";
    return nullptr;
  }
  if (configuration.computeUnits != MLComputeUnits::CPUOnly) {
    LLOGI << "inference framework: compute units " << static_cast<int>(configuration.computeUnits)
          << " asked; only the CPU is available here";
  }
  return std::shared_ptr<MLModel>(new MLModel(std::move(impl)));
}

std::shared_ptr<MLFeatureProvider> MLModel::predictionFromFeatures(const MLFeatureProvider& input,
                                                                   const MLPredictionOptions&,
                                                                   std::string* error) {
  std::string scratch;
  if (error == nullptr) error = &scratch;
  try {
    for (const auto& name : impl_->input_order) {
      const auto& desc = impl_->description.inputDescriptionsByName.at(name);
      auto value = input.featureValueForName(name);
      if (!value) {
        *error = "input " + name + " missing";
        return nullptr;
      }
      if (desc.type == MLFeatureType::Image) {
        auto buffer = value->imageBufferValue();
        if (!buffer || buffer->width() != desc.imageConstraint.pixelsWide ||
            buffer->height() != desc.imageConstraint.pixelsHigh) {
          *error = "image input " + name + " has the wrong size";
          return nullptr;
        }
        impl_->net.setInput(CoremlImageBlob(*buffer, impl_->image_inputs[name]), name);
      } else {
        auto array = value->multiArrayValue();
        if (!array) {
          *error = "input " + name + " is not a multi-array";
          return nullptr;
        }
        impl_->net.setInput(CoremlArrayBlob(*array), name);
      }
    }
    std::vector<cv::Mat> blobs;
    impl_->net.forward(blobs, impl_->outputs);
    std::map<std::string, std::shared_ptr<MLFeatureValue>> values;
    for (size_t i = 0; i < impl_->outputs.size() && i < blobs.size(); ++i) {
      cv::Mat blob = blobs[i];
      if (blob.type() != CV_32F) blob.convertTo(blob, CV_32F);
      if (!blob.isContinuous()) blob = blob.clone();
      std::vector<int64_t> shape(blob.size.p, blob.size.p + blob.dims);
      auto array = MLMultiArray::Create(shape, MLMultiArrayDataType::Float32);
      if (!array) {
        *error = "output cannot be allocated";
        return nullptr;
      }
      std::memcpy(array->dataPointer(), blob.data, blob.total() * sizeof(float));
      values[impl_->outputs[i]] = MLFeatureValue::FromMultiArray(array);
    }
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(values));
  } catch (const cv::Exception& e) {
    *error = std::string("prediction failed: ") + e.what();
    return nullptr;
  }
}

}  // namespace coreml
