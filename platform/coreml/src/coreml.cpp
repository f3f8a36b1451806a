/*
 * Turns a model folder into an OpenCV network and runs predictions on it. Loading parses the
 * manifest into descriptions and name lists, then reads the ONNX graph; the resulting model keeps
 * both in its Impl. A prediction converts the inputs in manifest order, lends the network output
 * matrices that nobody holds any more, runs it, and wraps the results as arrays in a dictionary
 * provider. The reference count of an output array decides whether its memory may be written
 * again. Predictions on one model change the same network, input matrices and output slots without
 * a lock, so they must run one at a time.
 */
#include "coreml/coreml.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <sstream>

#include "fast_convolution.h"
#include "llog/llog.h"

namespace coreml {

// The variable is read on each call, so a change while the process runs takes effect at the next
// call.
std::string SystemProductVersion() {
  if (const char* forced = std::getenv("VEYRA_SYSTEM_PRODUCT_VERSION")) return forced;
  return "13.0";
}

size_t MLMultiArray::ElementBytes(MLMultiArrayDataType type) {
  return type == MLMultiArrayDataType::Double ? 8 : 4;
}

// Works out the element count and the row-major strides, counted in elements and not bytes. The
// members are assigned only after the whole shape has passed, so a refused shape leaves them as
// they were. An empty shape counts as one element.
bool MLMultiArray::SetShape(const std::vector<int64_t>& shape) {
  int64_t count = 1;
  for (int64_t d : shape) {
    if (d < 0) return false;
    // Dividing the limit avoids overflowing the product itself and keeps the count within int32. A
    // zero extent skips the division and makes the count 0.
    if (d > 0 && count > std::numeric_limits<int32_t>::max() / d) return false;
    count *= d;
  }
  shape_ = shape;
  count_ = count;
  strides_.assign(shape.size(), 1);
  // Runs from the last axis, whose stride is 1, to the first: {1, 3, 4, 4} gives 4, then 16, then
  // 48. The size is cast to int so that a shape of no or one axis starts below zero and skips the
  // loop.
  for (int i = static_cast<int>(shape.size()) - 2; i >= 0; --i) strides_[i] = strides_[i + 1] * shape[i + 1];
  return true;
}

std::shared_ptr<MLMultiArray> MLMultiArray::Create(const std::vector<int64_t>& shape,
                                                   MLMultiArrayDataType type) {
  // The constructor is private, which rules out make_shared here.
  std::shared_ptr<MLMultiArray> array(new MLMultiArray());
  if (!array->SetShape(shape)) return nullptr;
  array->type_ = type;
  try {
    // The elements start as zeros. With a zero extent nothing is allocated, and the data pointer
    // may then be null on a valid array.
    array->own_.assign(static_cast<size_t>(array->count_) * ElementBytes(type), 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  array->data_ = array->own_.data();
  return array;
}

std::shared_ptr<MLMultiArray> MLMultiArray::CreateWithDataPointer(void* data, const std::vector<int64_t>& shape,
                                                                  MLMultiArrayDataType type,
                                                                  std::shared_ptr<void> keep) {
  if (data == nullptr) return nullptr;
  std::shared_ptr<MLMultiArray> array(new MLMultiArray());
  if (!array->SetShape(shape)) return nullptr;
  array->type_ = type;
  array->data_ = data;
  // The array never looks inside this handle; dropping it in the destructor is what tells the
  // owner of the memory that the array is done.
  array->keep_ = std::move(keep);
  return array;
}

// The image starts zeroed. A row must hold at least 4 * width bytes, because CoremlImageBlob reads
// that many from the start of each row.
CVPixelBuffer::CVPixelBuffer(int width, int height, size_t bytes_per_row)
    : width_(width), height_(height), bytes_per_row_(bytes_per_row),
      data_(bytes_per_row * static_cast<size_t>(height), 0) {}

std::shared_ptr<CVPixelBufferPool> CVPixelBufferPool::Create(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  return std::shared_ptr<CVPixelBufferPool>(new CVPixelBufferPool(width, height));
}

std::shared_ptr<CVPixelBuffer> CVPixelBufferPool::CreatePixelBuffer() {
  // Rounds 4 bytes per pixel up to a multiple of 64: width 4 needs 16 bytes and gets 64, width 17
  // needs 68 and gets 128.
  const size_t row = (static_cast<size_t>(width_) * 4 + 63) / 64 * 64;
  // The pool stores only the size, so each call makes a new buffer that the caller alone owns.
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
  // An unknown name gives null, which a prediction reports as a missing input.
  return it == values_.end() ? nullptr : it->second;
}

// How pixels of one image input become floats. The bias goes by tensor channel, so with BGR order
// bias[0] is added to blue.
struct CoremlImageInput {
  bool rgb = true;
  float scale = 1.0f;
  float bias[3] = {0, 0, 0};
};

// An output array over a matrix the network writes into. The array keeps
// the matrix alive; the slot may hand the matrix to the network again once
// nobody but the slot holds the array.
struct CoremlOutputSlot {
  std::shared_ptr<cv::Mat> blob;
  std::shared_ptr<MLMultiArray> array;
};

// What a loaded model keeps between calls. input_order and outputs hold the manifest order, which
// the name-sorted description maps lose; the positions in input_blobs, output_slots and
// output_blobs follow these two lists.
struct MLModel::Impl {
  cv::dnn::Net net;
  MLModelDescription description;
  std::vector<std::string> input_order;
  std::map<std::string, CoremlImageInput> image_inputs;
  std::vector<std::string> outputs;
  // Kept between predictions so that a steady stream of frames allocates
  // nothing: converted inputs by input position, output slots and the
  // matrices the network writes into by output position.
  std::vector<cv::Mat> input_blobs;
  std::vector<std::vector<CoremlOutputSlot>> output_slots;
  std::vector<cv::Mat> output_blobs;
};

MLModel::MLModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares that type.
MLModel::~MLModel() = default;

const MLModelDescription& MLModel::modelDescription() const { return impl_->description; }

namespace {

// Fills the descriptions and name lists, stopping at the first bad entry. What was filled by then
// stays in impl, so the caller must drop impl on false. Values of the wrong JSON type can also
// throw a json exception, which modelWithContentsOfURL catches.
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
      // A missing size reads as 0 and is refused below; a string such as "4" throws instead.
      d.imageConstraint.pixelsWide = in.value("width", 0);
      d.imageConstraint.pixelsHigh = in.value("height", 0);
      CoremlImageInput image;
      // Only the exact text "BGR" selects BGR; other strings, like a missing entry, mean RGB.
      image.rgb = in.value("colorOrder", "RGB") != "BGR";
      image.scale = in.value("scale", 1.0f);
      // A bias that is not an array of three leaves the zeros in place, while an entry that is not
      // a number throws.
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

// Turns interleaved, possibly padded BGRA rows into three separate float planes, dropping alpha.
// The matrix is allocated only when its size changes, so later frames of the same model reuse it.
void CoremlImageBlob(const CVPixelBuffer& buffer, const CoremlImageInput& image, cv::Mat& blob) {
  const int h = buffer.height(), w = buffer.width();
  const int sizes[4] = {1, 3, h, w};
  blob.create(4, sizes, CV_32F);
  float* out = blob.ptr<float>();
  const size_t plane = static_cast<size_t>(h) * w;
  for (int y = 0; y < h; ++y) {
    // Steps by the stored row length and not by 4 * w, which skips the padding.
    const uint8_t* row = buffer.data() + static_cast<size_t>(y) * buffer.bytesPerRow();
    for (int x = 0; x < w; ++x) {
      const uint8_t* px = row + 4 * x;  // B, G, R, A
      const float rgb[3] = {static_cast<float>(px[2]), static_cast<float>(px[1]), static_cast<float>(px[0])};
      for (int c = 0; c < 3; ++c) {
        // The pixel is held as R, G, B, so reading it backwards gives B, G, R.
        const float v = image.rgb ? rgb[c] : rgb[2 - c];
        // Planes follow one another: in a 4 x 4 image a plane is 16 floats, and channel 2 at y 1,
        // x 3 lands at 32 + 4 + 3 = 39.
        out[c * plane + static_cast<size_t>(y) * w + x] = v * image.scale + image.bias[c];
      }
    }
  }
}

// The network input for a multi-array: a float array is read where it lies
// (the network copies its inputs when they are set); other element types are
// converted into `scratch`.
cv::Mat CoremlArrayBlob(const MLMultiArray& array, cv::Mat& scratch) {
  constexpr size_t kMaxAxes = 32;  // the matrix rank limit
  int sizes[kMaxAxes];
  int dims = 0;
  // Checked before anything is written to sizes. The exception ends up as a failed prediction with
  // a message.
  if (array.shape().size() > kMaxAxes - 1) CV_Error(cv::Error::StsOutOfRange, "multi-array of too many axes");
  // Leading ones bring the rank up to two: {5} becomes 1 x 5, and an empty shape becomes 1 x 1,
  // which matches its count of one.
  if (array.shape().size() < 2) sizes[dims++] = 1;
  if (array.shape().empty()) sizes[dims++] = 1;
  for (int64_t d : array.shape()) sizes[dims++] = static_cast<int>(d);
  if (array.dataType() == MLMultiArrayDataType::Float32) {
    // The matrix is a view that owns nothing, so the array has to outlive it; the caller holds the
    // array until setInput returns. The cast only satisfies the constructor, which takes a
    // non-const pointer.
    return cv::Mat(dims, sizes, CV_32F, const_cast<void*>(array.dataPointer()));
  }
  scratch.create(dims, sizes, CV_32F);
  float* out = scratch.ptr<float>();
  const int64_t n = array.count();
  if (array.dataType() == MLMultiArrayDataType::Double) {
    const auto* in = static_cast<const double*>(array.dataPointer());
    for (int64_t i = 0; i < n; ++i) out[i] = static_cast<float>(in[i]);
  } else {
    const auto* in = static_cast<const int32_t*>(array.dataPointer());
    for (int64_t i = 0; i < n; ++i) out[i] = static_cast<float>(in[i]);
  }
  return scratch;
}

// Hands the network, for every output, the matrix of a slot whose array
// nobody else holds any more, or an empty one to fill anew.
void CoremlLendOutputBlobs(MLModel::Impl& impl) {
  impl.output_slots.resize(impl.outputs.size());
  impl.output_blobs.resize(impl.outputs.size());
  for (size_t i = 0; i < impl.outputs.size(); ++i) {
    // Drops the matrix of the previous prediction. Left in place, it could be written again while
    // a caller still holds the array over it.
    impl.output_blobs[i] = cv::Mat();
    for (const auto& slot : impl.output_slots[i]) {
      // A count of one means that only the slot itself refers to the array.
      if (slot.array.use_count() == 1) {
        // Copies just the matrix header; the elements are shared with the slot.
        impl.output_blobs[i] = *slot.blob;
        break;
      }
    }
  }
}

// The array for one output matrix: the slot's own when the network wrote
// into the slot's memory, else a new array over the new matrix.
constexpr size_t kCoremlSlotsPerOutput = 3;

std::shared_ptr<MLMultiArray> CoremlOutputArray(MLModel::Impl& impl, size_t i) {
  cv::Mat& blob = impl.output_blobs[i];
  auto& slots = impl.output_slots[i];
  if (blob.type() != CV_32F) blob.convertTo(blob, CV_32F);
  // An MLMultiArray over foreign memory has dense strides, so a matrix with gaps must be packed
  // first.
  if (!blob.isContinuous()) blob = blob.clone();
  for (const auto& slot : slots) {
    // The returned copy raises the count to two, which marks the slot as taken until the caller
    // lets go.
    if (slot.blob->data == blob.data && slot.array.use_count() == 1) return slot.array;
  }
  // A second header over the same elements. The array holds it as its keep handle, so the memory
  // lasts as long as the array, even after the slot moves on.
  auto keep = std::make_shared<cv::Mat>(blob);
  auto array = MLMultiArray::CreateWithDataPointer(keep->data, std::vector<int64_t>(blob.size.p, blob.size.p + blob.dims),
                                                   MLMultiArrayDataType::Float32, keep);
  // Happens when the output matrix has no data.
  if (!array) return nullptr;
  // A slot that is free again takes the new matrix; the matrix it held goes
  // once the network lets go of it too.
  for (auto& slot : slots) {
    if (slot.array.use_count() == 1) {
      slot = CoremlOutputSlot{keep, array};
      return array;
    }
  }
  // With three slots all held by callers, the new array goes out without a slot. Its memory is
  // then never lent to the network again and is freed with its last holder.
  if (slots.size() < kCoremlSlotsPerOutput) slots.push_back(CoremlOutputSlot{keep, array});
  return array;
}

}  // namespace

std::shared_ptr<MLModel> MLModel::modelWithContentsOfURL(const std::string& folder,
                                                         const MLModelConfiguration& configuration,
                                                         std::string* error) {
  std::string scratch;
  // Lets the code below write messages without checking for null each time.
  if (error == nullptr) error = &scratch;
  auto impl = std::make_unique<Impl>();
  std::ifstream manifest(folder + "/manifest.json");
  if (!manifest) {
    *error = "no manifest in " + folder;
    return nullptr;
  }
  std::stringstream text;
  text << manifest.rdbuf();
  // With exceptions turned off, bad text yields a discarded value, which is not an object and so
  // fails the first check of the parser.
  const nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
  try {
    if (!ParseCoremlManifest(doc, impl.get(), error)) return nullptr;
  } catch (const nlohmann::json::exception& e) {
    // A value of the wrong type in the manifest.
    *error = std::string("bad manifest: ") + e.what();
    return nullptr;
  }
  try {
    std::ifstream model(folder + "/model.onnx", std::ios::binary);
    if (!model) {
      *error = "model cannot be read: no model.onnx in " + folder;
      return nullptr;
    }
    // The extra parentheses keep this from being read as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(model)), std::istreambuf_iterator<char>());
    impl->net = mnn_layer::ReadOnnxWithFastConvolution(bytes.data(), bytes.size());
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
    // Resizes only on the first prediction; later ones find their converted inputs' memory still
    // here.
    impl_->input_blobs.resize(impl_->input_order.size());
    for (size_t k = 0; k < impl_->input_order.size(); ++k) {
      const std::string& name = impl_->input_order[k];
      // The lookup cannot fail, since the parser adds a name to both the order and the
      // descriptions.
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
        CoremlImageBlob(*buffer, impl_->image_inputs[name], impl_->input_blobs[k]);
        impl_->net.setInput(impl_->input_blobs[k], name);
      } else {
        auto array = value->multiArrayValue();
        if (!array) {
          *error = "input " + name + " is not a multi-array";
          return nullptr;
        }
        impl_->net.setInput(CoremlArrayBlob(*array, impl_->input_blobs[k]), name);
      }
    }
    // Must come right before the run, since the network may write into whatever is lent here. An
    // input error returns earlier and leaves the lent matrices alone.
    CoremlLendOutputBlobs(*impl_);
    impl_->net.forward(impl_->output_blobs, impl_->outputs);
    std::map<std::string, std::shared_ptr<MLFeatureValue>> values;
    for (size_t i = 0; i < impl_->outputs.size() && i < impl_->output_blobs.size(); ++i) {
      auto array = CoremlOutputArray(*impl_, i);
      if (!array) {
        *error = "output cannot be allocated";
        return nullptr;
      }
      // The provider holds the array too, so a slot stays taken until both the provider and any
      // array drawn from it are gone.
      values[impl_->outputs[i]] = MLFeatureValue::FromMultiArray(array);
    }
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(values));
  } catch (const cv::Exception& e) {
    *error = std::string("prediction failed: ") + e.what();
    return nullptr;
  }
}

}  // namespace coreml
