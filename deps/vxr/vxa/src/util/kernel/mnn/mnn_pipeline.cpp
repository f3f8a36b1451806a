/*
 * Loads one neural network into an MNN interpreter, opens a session on it, fills its inputs, runs
 * it and hands out its outputs. Both constructors go through `Open`, which leaves a code in
 * `status_` on failure; the methods that touch the session test that code first and then return
 * it, null or an empty result. A caller writes the inputs as images, float vectors, feature maps
 * or through the configured image conversion, then runs the session, then reads outputs by name.
 * `InputIndex` ties a name to one slot in both `input_tensors_` and `host_tensors_`. New input
 * shapes have to be set before the inputs are filled.
 */
#include "util/kernel/mnn/mnn_pipeline.h"

#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>

#include "util/model_dencrypt.h"
#include "util/model_watch_dog.h"
#include "util/tools/dump_tensor.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxa {
namespace util {

// The schedule keeps only the address of `backend`, so the backend config must stay alive and in
// place for as long as the schedule is used to create sessions or runtimes. The pipeline meets
// this by holding both as members.
void DeployMNNScheduleConfig(const MNNParams& params, MNN::ScheduleConfig* schedule,
                             MNN::BackendConfig* backend) {
  backend->precision = static_cast<MNN::BackendConfig::PrecisionMode>(MNNPrecisionFromCode(params.precision));
  backend->memory = MNN::BackendConfig::Memory_Normal;
  backend->power = MNN::BackendConfig::Power_Normal;
  schedule->backendConfig = backend;
  schedule->numThread = params.num_thread;
  schedule->mode = params.gpu_mode;
  schedule->type = static_cast<MNN::MNNForwardType>(MNNForwardTypeFromCode(params.forward_type));
}

// Runs no model itself: it builds one config per record, creates a single runtime from them and
// stores it in each record. Call it before constructing the pipelines, because `Open` looks at
// `params.runtime` only once, when it creates the session. Null records are skipped in both loops.
int32_t RunMultiModelSerially(const std::vector<MNNParams*>& params) {
  std::vector<MNN::ScheduleConfig> configs;
  MNN::BackendConfig backend;
  for (const MNNParams* p : params) {
    if (p == nullptr) continue;
    MNN::ScheduleConfig config;
    DeployMNNScheduleConfig(*p, &config, &backend);
    configs.push_back(config);
  }
  std::shared_ptr<MNN::RuntimeInfo> runtime = MNN::Interpreter::createRuntime(configs);
  for (MNNParams* p : params) {
    if (p != nullptr) p->runtime = runtime;
  }
  return 0;
}

MNNPipeline::MNNPipeline(const std::string& model_path,
                         const std::shared_ptr<ModelDescription>& description, const MNNParams& params)
    : model_description_(description) {
  // The object's address is the key under which the watch dog knows this model, and the destructor
  // unregisters with the same key. Registration comes before `Open`, so a pipeline that fails to
  // open is registered too and the destructor's call still has its match.
  ModelWatchDog::Instance().RegisterModel(reinterpret_cast<uint64_t>(this), model_path, kModelStatusLoaded);
  log_util::LogGuard guard("mnn_pipeline", &status_);
  Open(model_path, nullptr, 0, false, params);
}

MNNPipeline::MNNPipeline(const void* model_bytes, uint32_t size,
                         const std::shared_ptr<ModelDescription>& description, const MNNParams& params)
    : model_description_(description) {
  ModelWatchDog::Instance().RegisterModel(reinterpret_cast<uint64_t>(this), "", kModelStatusLoaded);
  log_util::LogGuard guard("mnn_pipeline", &status_);
  Open("", model_bytes, size, true, params);
}

// Sets up the engine in a fixed order: interpreter, configs, cache file, session, then input
// tensors. Each failure stores its own code and stops there: the decryption code, 20 for no
// interpreter, 21 for no session, 23 for an input name the session lacks. Nothing is thrown, so
// callers learn of a failure through `IsOpen`.
void MNNPipeline::Open(const std::string& model_path, const void* bytes, uint32_t size, bool from_memory,
                       const MNNParams& params) {
  // Decryption applies to models read from a path only; bytes passed in memory go to the engine as
  // they are, even when encrypted models are switched on.
  if (!from_memory && ModelDencrypt::GetInstance()->GetUseEncryptModel()) {
    uint8_t* plain = nullptr;
    int plain_size = 0;
    const int rc = ModelDencrypt::GetInstance()->DecryptModel(model_path, &plain, &plain_size);
    if (rc != 0) {
      status_ = rc;
      return;
    }
    interpreter_.reset(MNN::Interpreter::createFromBuffer(plain, static_cast<size_t>(plain_size)));
    // The decrypted buffer belongs to this method. It can be freed at once because
    // `createFromBuffer` makes its own copy of the model bytes.
    delete[] plain;
  } else if (!from_memory) {
    interpreter_.reset(MNN::Interpreter::createFromFile(model_path.c_str()));
  } else {
    interpreter_.reset(MNN::Interpreter::createFromBuffer(bytes, size));
  }
  if (!interpreter_) {
    status_ = 20;
    return;
  }
  DeployMNNScheduleConfig(params, &schedule_config_, &backend_config_);
  // The test is on the record's own code, not on the MNN type it is mapped to. The cache file has
  // to be named before `createSession`, since the engine consults it while building the session.
  if (!params.cache_file.empty() && params.forward_type == 1) {
    interpreter_->setCacheFile(params.cache_file.c_str(), 128);
  }
  session_ = params.runtime ? interpreter_->createSession(schedule_config_, params.runtime)
                            : interpreter_->createSession(schedule_config_);
  if (session_ == nullptr) {
    status_ = 21;
    return;
  }
  // Without a description `model_info_` stays empty, so there are no input slots and `InputIndex`
  // returns -1 for every name. `GetInputTensorData` and `SetMNNInputsByNames` still work then,
  // because they ask the interpreter instead.
  if (model_description_) model_info_ = model_description_->GetModelInfo();
  input_tensors_.assign(model_info_.input_names.size(), nullptr);
  host_tensors_.assign(model_info_.input_names.size(), nullptr);
  for (size_t i = 0; i < model_info_.input_names.size(); ++i) {
    input_tensors_[i] = interpreter_->getSessionInput(session_, model_info_.input_names[i].c_str());
    if (input_tensors_[i] == nullptr) {
      status_ = 23;
      break;
    }
  }
}

MNNPipeline::~MNNPipeline() {
  ModelWatchDog::Instance().UnregisterModel(reinterpret_cast<uint64_t>(this));
  if (interpreter_) {
    interpreter_->releaseModel();
    if (session_ != nullptr) interpreter_->releaseSession(session_);
  }
  // Only the host copies are owned here. The pointers in `input_tensors_` belong to the session
  // and must not be deleted.
  for (MNN::Tensor* t : host_tensors_) delete t;
}

int MNNPipeline::InputIndex(const std::string& name) const {
  for (size_t i = 0; i < model_info_.input_names.size(); ++i) {
    if (model_info_.input_names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

MNN::Tensor* MNNPipeline::GetInputTensorData(const std::string& name) {
  if (status_ != 0) return nullptr;
  // A null name makes the engine return the session's first input, which is how "default" serves
  // models with a single input. An input really called "default" cannot be reached by its name
  // here.
  return interpreter_->getSessionInput(session_, name == "default" ? nullptr : name.c_str());
}

std::map<std::string, MNN::Tensor*> MNNPipeline::GetInputTensorDataAll() {
  if (status_ != 0) return {};
  return interpreter_->getSessionInputAll(session_);
}

int32_t MNNPipeline::SetInputTensorData(const cv::Mat& image, const std::string& name,
                                        MNN::Tensor::DimensionType dimension_type) {
  if (status_ != 0) return status_;
  const int i = InputIndex(name);
  if (i < 0 || input_tensors_[i] == nullptr) {
    VXA_LOGE("can not find input_name: %s\n", name.c_str());
    return 7;
  }
  if (image.data == nullptr || image.total() == 0) {
    VXA_LOGE("image empty!!");
    return 2;
  }
  // The element type is tested apart from the size because a 32-bit integer image has the same
  // byte count as a float one and would pass the next check. Continuity matters because the copies
  // below read one unbroken block.
  if (image.depth() != CV_32F || !image.isContinuous()) {
    VXA_LOGE("input %s needs a continuous float image", name.c_str());
    return 5;
  }
  MNN::Tensor* input = input_tensors_[i];
  const size_t bytes = image.total() * image.elemSize();
  // For example, a 224 x 224 float image with 3 channels has 50176 pixels of 12 bytes, so the
  // input must report exactly 602112 bytes. Nothing is scaled or padded to fit.
  if (bytes != static_cast<size_t>(input->size())) {
    VXA_LOGE("input %s holds %d bytes, the image %zu", name.c_str(), input->size(), bytes);
    return 14;
  }
  // An image already in the input's element order goes straight into the
  // input; another order is laid out through a host copy.
  if (input->dimensions() != 4 ||
      (dimension_type == MNN::Tensor::TENSORFLOW) == (input->getDimensionType() == MNN::Tensor::TENSORFLOW)) {
    // An image prepared in the input's own memory is already in place.
    if (image.data != input->host<uint8_t>()) std::memcpy(input->host<void>(), image.data, bytes);
    return 0;
  }
  if (host_tensors_.size() < static_cast<size_t>(i) + 1) host_tensors_.resize(i + 1, nullptr);
  // The host copy is created on first need and kept for later calls, which saves an allocation per
  // frame. `SetDynamicInputs` drops it, as its shape is taken from the input at this moment.
  if (host_tensors_[i] == nullptr) {
    host_tensors_[i] = new MNN::Tensor(input, dimension_type, true);
  }
  std::memcpy(host_tensors_[i]->host<void>(), image.data, bytes);
  input->copyFromHostTensor(host_tensors_[i]);
  // Blocks until the write into the input has finished, so the next call may overwrite the same
  // host copy.
  input->wait(MNN::Tensor::MAP_TENSOR_WRITE, true);
  return 0;
}

// Looks names up in the session itself, so an input absent from the model description can be
// filled too. It stops at the first bad entry, and inputs before it keep their new values: two
// names with one vector copy the first and then return 14. Vectors beyond the last name are
// ignored.
int32_t MNNPipeline::SetMNNInputsByNames(const std::vector<std::vector<float>>& data,
                                         const std::vector<std::string>& names,
                                         MNN::Tensor::DimensionType dimension_type) {
  if (status_ != 0) return status_;
  const auto& inputs = interpreter_->getSessionInputAll(session_);
  for (size_t i = 0; i < names.size(); ++i) {
    auto it = inputs.find(names[i]);
    if (it == inputs.end()) return 23;
    if (i >= data.size() ||
        data[i].size() != static_cast<size_t>(it->second->elementSize())) {
      VXA_LOGE("input %s takes %d values", names[i].c_str(), it->second->elementSize());
      return 14;
    }
    std::unique_ptr<MNN::Tensor> host(new MNN::Tensor(it->second, dimension_type, true));
    std::memcpy(host->host<void>(), data[i].data(), data[i].size() * sizeof(float));
    it->second->copyFromHostTensor(host.get());
  }
  return 0;
}

template <typename T>
void MNNPipeline::SetInputFeatureMapData(const std::shared_ptr<FeatureMap<T>>& map,
                                         const std::string& name) {
  auto* mnn_map = dynamic_cast<MNNFeatureMap<T>*>(map.get());
  // A null map, a map of another kind or one without its own host tensor is ignored with no log
  // line. As the method returns nothing, a caller cannot tell this from success.
  if (mnn_map == nullptr || !mnn_map->owns_host_tensor() || status_ != 0) return;
  const int i = InputIndex(name);
  if (i < 0 || input_tensors_[i] == nullptr) {
    VXA_LOGE("can not find input_name: %s\n", name.c_str());
    return;
  }
  if (!input_tensors_[i]->copyFromHostTensor(mnn_map->host_tensor())) {
    VXA_LOGE("feature map does not fit input %s", name.c_str());
  }
}

template <typename T>
std::shared_ptr<MNNFeatureMap<T>> MNNPipeline::GetInputFeatureMap(const std::string& name) {
  const int i = InputIndex(name);
  if (status_ != 0 || i < 0 || input_tensors_[i] == nullptr) return nullptr;
  auto map = std::make_shared<MNNFeatureMap<T>>();
  map->Create(input_tensors_[i], false);
  return map;
}

template <typename T>
std::shared_ptr<FeatureMap<T>> MNNPipeline::GetOutputFeatureMapData(const std::string& name) {
  MNN::Tensor* tensor = GetOutputTensorData(name);
  if (tensor == nullptr) return nullptr;
  auto map = std::make_shared<MNNFeatureMap<T>>();
  map->Create(tensor, true);
  return map;
}

// The template bodies live in this source file, so other files can link only against the types
// instantiated here. Using another element type needs a further line in this list.
template void MNNPipeline::SetInputFeatureMapData<float>(const std::shared_ptr<FeatureMap<float>>&,
                                                         const std::string&);
template std::shared_ptr<MNNFeatureMap<float>> MNNPipeline::GetInputFeatureMap<float>(const std::string&);
template std::shared_ptr<FeatureMap<float>> MNNPipeline::GetOutputFeatureMapData<float>(const std::string&);

// Needs no open session, as it works on the tensor given. The byte count assumes 4 bytes per
// channel value, which `elemSize1` must confirm: a 16 x 16 single-channel 8-bit image computes to
// 1024 bytes but holds 256, and copying it would read past its end. Any 4-byte element type is
// accepted, not just float.
bool MNNPipeline::ConvertMat2Tensor(const cv::Mat& image, MNN::Tensor* tensor) {
  if (tensor == nullptr || image.data == nullptr || !image.isContinuous()) return false;
  const size_t bytes = static_cast<size_t>(image.rows) * image.cols * image.channels() * 4;
  if (bytes != static_cast<size_t>(tensor->size()) || image.elemSize1() != 4) {
    VXA_LOGE("image of %zu bytes does not fit a tensor of %d", bytes, tensor->size());
    return false;
  }
  std::memcpy(tensor->host<void>(), image.data, bytes);
  return true;
}

int32_t MNNPipeline::SetDynamicInputs(const std::vector<std::vector<int>>& shapes,
                                      const std::vector<std::string>& names) {
  if (status_ != 0) return status_;
  if (shapes.size() != names.size()) return 131;
  // All shapes and names are checked before anything changes, so a refused call leaves the session
  // and the host copies as they were.
  for (const auto& s : shapes) {
    if (s.size() != 4) return 131;
  }
  for (const auto& n : names) {
    if (InputIndex(n) < 0) {
      VXA_LOGE("can not find input_name: %s\n", n.c_str());
      return 7;
    }
  }
  // The host copies still have the old shapes; clearing the slots makes `SetInputTensorData` build
  // new ones from the resized inputs.
  for (MNN::Tensor* t : host_tensors_) delete t;
  host_tensors_.assign(model_info_.input_names.size(), nullptr);
  for (size_t k = 0; k < names.size(); ++k) {
    const int i = InputIndex(names[k]);
    // The four values are read as batch, channel, height, width, for example {1, 3, 320, 320}.
    // They take effect for the whole network only with the `resizeSession` call after the loop.
    interpreter_->resizeTensor(input_tensors_[i], shapes[k][0], shapes[k][1], shapes[k][2], shapes[k][3]);
  }
  interpreter_->resizeSession(session_);
  return 0;
}

// Every argument is checked before the old converter is replaced, so a return of 3 or 6 leaves an
// earlier setup in use. If creation itself fails, the old one is gone and `RunImageProcess`
// returns 26.
int32_t MNNPipeline::InitImageProcess(const std::vector<float>& mean, const std::vector<float>& normal,
                                      const std::string& source_format,
                                      const std::string& destination_format, const std::string& filter) {
  auto format = [](const std::string& name, MNN::CV::ImageFormat* out) {
    if (name == "RGBA") *out = MNN::CV::RGBA;
    else if (name == "RGB") *out = MNN::CV::RGB;
    else if (name == "BGR") *out = MNN::CV::BGR;
    else if (name == "BGRA") *out = MNN::CV::BGRA;
    else return false;
    return true;
  };
  MNN::CV::ImageProcess::Config config;
  if (!format(source_format, &config.sourceFormat) || !format(destination_format, &config.destFormat)) {
    return 3;
  }
  if (filter == "NEAREST") {
    config.filterType = MNN::CV::NEAREST;
  } else if (filter == "BILINEAR") {
    config.filterType = MNN::CV::BILINEAR;
  } else if (filter == "BICUBIC") {
    config.filterType = MNN::CV::BICUBIC;
  } else {
    return 6;
  }
  if (mean.size() < 3 || normal.size() < 3) return 3;
  for (int c = 0; c < 3; ++c) {
    // The engine computes (value - mean) * normal per channel. With mean 127.5 and normal 1/127.5,
    // a byte of 255 becomes 1 and a byte of 0 becomes -1. The fourth channel gets 0 and 1 below,
    // which leaves its value unchanged.
    config.mean[c] = mean[c];
    config.normal[c] = normal[c];
  }
  config.mean[3] = 0.0f;
  config.normal[3] = 1.0f;
  config.wrap = MNN::CV::CLAMP_TO_EDGE;
  image_process_.reset(MNN::CV::ImageProcess::create(config));
  image_process_channels_ = (source_format == "RGB" || source_format == "BGR") ? 3 : 4;
  return image_process_ ? 0 : 22;
}

int32_t MNNPipeline::RunImageProcess(const cv::Mat& image, const std::string& name) {
  if (status_ != 0) return status_;
  if (image.data == nullptr || image.total() == 0) {
    VXA_LOGE("input empty!");
    return 2;
  }
  if (!image_process_) {
    VXA_LOGE("pls create imageprocess pipeline first!");
    return 26;
  }
  const int i = InputIndex(name);
  if (i < 0 || input_tensors_[i] == nullptr) {
    VXA_LOGE("can not find input_name: %s\n", name.c_str());
    return 7;
  }
  // The conversion reads whole pixels of the configured source format.
  if (image.depth() != CV_8U || image.channels() != image_process_channels_) {
    VXA_LOGE("image of %d channels does not match the %d-byte source format", image.channels(),
             image_process_channels_);
    return 26;
  }
  // Passing the row step lets a cropped view of a larger image work, so continuity is not required
  // here. No transform matrix is set, so pixels map one to one and the image is not scaled to the
  // input's size.
  const auto rc = image_process_->convert(image.data, image.cols, image.rows, static_cast<int>(image.step[0]),
                                          input_tensors_[i]);
  return rc == MNN::NO_ERROR ? 0 : 26;
}

int MNNPipeline::RunSession() {
  VXA_LOGV("===== run mnn, version is 1.2.4 =====\n");
  if (status_ != 0) return status_;
  return interpreter_->runSession(session_) == MNN::NO_ERROR ? 0 : 25;
}

int32_t MNNPipeline::RunSessionWithCallBack(bool sync, const MNN::TensorCallBackWithInfo& before,
                                            const MNN::TensorCallBackWithInfo& after) {
  if (status_ != 0) return status_;
  return interpreter_->runSessionWithCallBack(session_, before, after, sync) == MNN::NO_ERROR ? 0 : 25;
}

namespace {

// Operator names may contain slashes, which would be taken as folders in the dump path:
// "conv1/relu" becomes "conv1_relu".
std::string DumpTensorName(const std::string& op) {
  std::string out = op;
  for (auto& c : out) {
    if (c == '/') c = '_';
  }
  return out;
}

}  // namespace

int32_t MNNPipeline::RunSessionWithCallBack(const bool& sync, const std::string& folder,
                                            const bool& dump_inputs, const bool& dump_outputs,
                                            const MNN::Tensor::DimensionType& dimension_type) const {
  if (status_ != 0) return status_;
  // Both callbacks return true on every path, since false would make the engine skip the operator
  // or end the run. They capture by reference, which holds because the run finishes using them
  // within this call.
  auto before = [&](const std::vector<MNN::Tensor*>& tensors, const MNN::OperatorInfo* op) {
    if (!dump_inputs) return true;
    for (size_t k = 0; k < tensors.size(); ++k) {
      // The tensor may lie in device memory, so it is copied to a host tensor before it is written
      // out. Inputs are laid out in the caller's `dimension_type`, while outputs keep their own
      // layout. The first input of "conv1/relu" goes to "input_conv1_relu_0" in the folder.
      std::unique_ptr<MNN::Tensor> host(new MNN::Tensor(tensors[k], dimension_type, true));
      tensors[k]->copyToHostTensor(host.get());
      std::printf("Dump %s Input, %d, %d X %d X %d X %d\n", op->name().c_str(), static_cast<int>(k),
                  tensors[k]->width(), tensors[k]->height(), tensors[k]->channel(), tensors[k]->batch());
      const std::string path = folder + "/input_" + DumpTensorName(op->name()) + "_" + std::to_string(k);
      DumpMNNTensor2File(host.get(), path.c_str());
    }
    return true;
  };
  auto after = [&](const std::vector<MNN::Tensor*>& tensors, const MNN::OperatorInfo* op) {
    if (!dump_outputs) return true;
    for (size_t k = 0; k < tensors.size(); ++k) {
      std::unique_ptr<MNN::Tensor> host(new MNN::Tensor(tensors[k], tensors[k]->getDimensionType(), true));
      tensors[k]->copyToHostTensor(host.get());
      std::printf("W, H, C, B: %d X %d X %d X %d, %s : %d\n", host->width(), host->height(),
                  host->channel(), host->batch(), op->name().c_str(), static_cast<int>(k));
      const std::string path = folder + "/output_" + DumpTensorName(op->name()) + "_" + std::to_string(k);
      DumpMNNTensor2File(host.get(), path.c_str());
    }
    return true;
  };
  return interpreter_->runSessionWithCallBack(session_, before, after, sync) == MNN::NO_ERROR ? 0 : 25;
}

MNN::Tensor* MNNPipeline::GetOutputTensorData(const std::string& name) {
  if (status_ != 0) return nullptr;
  // As with inputs, "default" selects the session's first output. The tensor stays the session's
  // property, and the next run overwrites it.
  return interpreter_->getSessionOutput(session_, name == "default" ? nullptr : name.c_str());
}

const std::map<std::string, MNN::Tensor*>& MNNPipeline::GetOutputTensorDataAll() const {
  // The result is a reference, so the failure case needs a map that outlives the call; a local
  // empty map would dangle.
  if (status_ != 0) return empty_map_;
  return interpreter_->getSessionOutputAll(session_);
}

}  // namespace util
}  // namespace vxa
