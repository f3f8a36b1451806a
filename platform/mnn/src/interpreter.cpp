/*
 * Loads an ONNX graph and runs sessions of it on OpenCV's network module, on the CPU. Loading
 * parses the graph's inputs and outputs and reads the network; a session then gets a network of
 * its own and one float tensor per graph input and output. A run hands the input tensors to the
 * network, lets it fill the session's matrices and points the output tensors at them. The
 * interpreter owns its sessions and they own their tensors, so the pointers handed out end with
 * releaseSession or with the interpreter.
 */
#include "mnn/interpreter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "llog/llog.h"
#include "fast_convolution.h"
#include "onnx_graph.h"

namespace MNN {

// Sessions made with the same runtime run one at a time, because a run holds its mutex from
// setting the inputs to binding the outputs.
struct RuntimeInfo {
  std::mutex run_mutex;
  std::vector<ScheduleConfig> configs;
};

std::shared_ptr<RuntimeInfo> MakeRuntimeInfo(const std::vector<ScheduleConfig>& configs) {
  auto info = std::make_shared<RuntimeInfo>();
  info->configs = configs;
  return info;
}

class Session {
 public:
  cv::dnn::Net net;
  // The graph's order, which the maps lose: it decides the default tensor and pairs the network's
  // outputs with their names.
  std::vector<std::string> input_order;
  std::vector<std::string> output_order;
  // Declared output shapes, by the same index as output_order; entries of 0 or less mark unknown
  // sizes.
  std::vector<std::vector<int64_t>> output_dims;
  std::map<std::string, Tensor*> inputs;
  std::map<std::string, Tensor*> outputs;
  // Owns the tensors that the two maps point to.
  std::vector<std::unique_ptr<Tensor>> owned;
  std::shared_ptr<RuntimeInfo> runtime;
  // The matrices the network writes its outputs into, kept between runs:
  // the output tensors are the session's and every run refills them.
  std::vector<cv::Mat> output_blobs;
};

struct Interpreter::Impl {
  // Kept because every session after the first reads the graph again from these bytes.
  std::vector<uint8_t> model;
  mnn_layer::OnnxGraphInfo graph;
  // Reading at load time shows early whether the model is usable; the first session then takes
  // this network instead of reading a second time.
  cv::dnn::Net first_net;
  bool first_net_taken = false;
  std::string cache_file;
  std::vector<std::unique_ptr<Session>> sessions;
  // Returned by reference where there is no session to ask.
  std::map<std::string, Tensor*> empty;
};

namespace {

bool ReadOnnxNet(const std::vector<uint8_t>& bytes, cv::dnn::Net* net) {
  try {
    *net = mnn_layer::ReadOnnxWithFastConvolution(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    net->setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net->setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    // A graph that yields no layers counts as unreadable too.
    return !net->empty();
  } catch (const cv::Exception& e) {
    LLOGE << "model engine: the model cannot be read: " << e.what();
    return false;
  }
}

std::vector<int> ConcreteDims(const std::vector<int64_t>& dims) {
  std::vector<int> out;
  out.reserve(dims.size());
  for (int64_t d : dims) {
    // An unknown size becomes 1, so {-1, 3, 224, 224} is allocated as {1, 3, 224, 224}. A size too
    // large for int becomes -1, which Tensor::create answers with null.
    out.push_back(d <= 0 ? 1 : d > std::numeric_limits<int>::max() ? -1 : static_cast<int>(d));
  }
  return out;
}

// Shape to report for an output blob: the graph's own rank when it is fully
// known and holds the same number of elements.
std::vector<int> OutputShape(const cv::Mat& blob, const std::vector<int64_t>& declared) {
  std::vector<int> shape(blob.size.p, blob.size.p + blob.dims);
  size_t declared_total = 1;
  bool known = !declared.empty();
  for (int64_t d : declared) {
    if (d <= 0) known = false;
    declared_total *= static_cast<size_t>(d > 0 ? d : 1);
  }
  // OpenCV may hold a result with another rank than the graph. A matrix of 1 x 1000 for a declared
  // {1000} is reported as {1000}; for a declared {-1, 1000} the matrix's own shape is kept.
  if (known && declared_total == blob.total()) return ConcreteDims(declared);
  return shape;
}

// Only logs; a setting that cannot be honoured does not stop the session from being made.
void NoteUnsupportedSchedule(const ScheduleConfig& config) {
  if (config.type != MNN_FORWARD_CPU && config.type != MNN_FORWARD_AUTO) {
    LLOGI << "model engine: forward type " << static_cast<int>(config.type) << " (mode flags " << config.mode
          << ") is not available here; running on the CPU";
  }
  if (config.backendConfig != nullptr &&
      config.backendConfig->precision != BackendConfig::Precision_Normal) {
    LLOGI << "model engine: precision mode " << static_cast<int>(config.backendConfig->precision)
          << " is not available here; running in single precision";
  }
  if (config.numThread != cv::getNumThreads()) {
    LLOGI << "model engine: a per-session thread count (" << config.numThread
          << ") cannot be applied; the process-wide pool of " << cv::getNumThreads()
          << " threads runs the session";
  }
}

void WriteTuningCache(const std::string& path, size_t model_size) {
  struct stat st;
  // An existing file is kept as it is, whatever it holds.
  if (::stat(path.c_str(), &st) == 0) return;
  // The process id in the name keeps two processes from writing the same temporary file.
  const std::string tmp = path + ".tmp." + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
      LLOGW << "model engine: cannot write the tuning cache " << path;
      return;
    }
    out << "{\"backend\":\"cpu\",\"model_bytes\":" << model_size << "}\n";
    if (!out.good()) {
      out.close();
      std::remove(tmp.c_str());
      return;
    }
  }
  // The inner block has closed the stream by now, so the full text is in the file. Renaming puts
  // it in place in one step, and a reader of the path does not meet a half-written file.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) std::remove(tmp.c_str());
}

}  // namespace

Interpreter::Interpreter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Interpreter::~Interpreter() = default;

Interpreter* Interpreter::createFromBuffer(const void* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return nullptr;
  auto impl = std::make_unique<Impl>();
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  // The bytes are copied, so the caller may free the buffer afterwards.
  impl->model.assign(bytes, bytes + size);
  if (!mnn_layer::ParseOnnxGraph(impl->model.data(), impl->model.size(), &impl->graph)) {
    LLOGE << "model engine: not a model graph (" << size << " bytes)";
    return nullptr;
  }
  if (!ReadOnnxNet(impl->model, &impl->first_net)) return nullptr;
  // The caller owns the result.
  return new Interpreter(std::move(impl));
}

Interpreter* Interpreter::createFromFile(const char* path) {
  if (path == nullptr) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    LLOGE << "model engine: cannot open " << path;
    return nullptr;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty file arrives as size 0 and gives null there.
  return createFromBuffer(bytes.data(), bytes.size());
}

std::shared_ptr<RuntimeInfo> Interpreter::createRuntime(const std::vector<ScheduleConfig>& configs) {
  return MakeRuntimeInfo(configs);
}

void Interpreter::setCacheFile(const char* path, size_t) {
  // A null path switches the cache off. The path is read in createSession, so it has to be set
  // before the session is made.
  impl_->cache_file = path != nullptr ? path : "";
}

Session* Interpreter::createSession(const ScheduleConfig& config) {
  return createSession(config, nullptr);
}

Session* Interpreter::createSession(const ScheduleConfig& config,
                                    const std::shared_ptr<RuntimeInfo>& runtime) {
  auto session = std::make_unique<Session>();
  if (!impl_->first_net_taken) {
    session->net = impl_->first_net;
    // A Net is a handle whose copies share one network. Dropping this one leaves the session as
    // its sole holder, so sessions do not share layer state.
    impl_->first_net = cv::dnn::Net();
    impl_->first_net_taken = true;
  } else if (impl_->model.empty() || !ReadOnnxNet(impl_->model, &session->net)) {
    // Once releaseModel has dropped the bytes, sessions after the first cannot be made.
    return nullptr;
  }
  NoteUnsupportedSchedule(config);
  if (config.type == MNN_FORWARD_OPENCL && !impl_->cache_file.empty()) {
    WriteTuningCache(impl_->cache_file, impl_->model.size());
  }
  // May be null, in which case runs of this session take no lock.
  session->runtime = runtime;
  // One float tensor per graph input and output, in graph order.
  auto add_tensors = [&session](const std::vector<mnn_layer::OnnxValueInfo>& values,
                                std::vector<std::string>* order, std::map<std::string, Tensor*>* by_name) {
    for (const auto& value : values) {
      auto tensor = std::unique_ptr<Tensor>(
          Tensor::create(ConcreteDims(value.dims), halide_type_of<float>(), nullptr, Tensor::CAFFE));
      if (!tensor) {
        LLOGE << "model engine: tensor " << value.name << " has a shape that cannot be allocated";
        return false;
      }
      order->push_back(value.name);
      (*by_name)[value.name] = tensor.get();
      // Moving the unique_ptr does not move the tensor, so the pointer just stored in the map
      // stays good.
      session->owned.push_back(std::move(tensor));
    }
    return true;
  };
  if (!add_tensors(impl_->graph.inputs, &session->input_order, &session->inputs) ||
      !add_tensors(impl_->graph.outputs, &session->output_order, &session->outputs)) {
    return nullptr;
  }
  // The dimensions are kept as declared, unknown ones included, since OutputShape must tell a real
  // 1 from one filled in by ConcreteDims.
  for (const auto& out : impl_->graph.outputs) session->output_dims.push_back(out.dims);
  Session* raw = session.get();
  impl_->sessions.push_back(std::move(session));
  return raw;
}

bool Interpreter::releaseSession(Session* session) {
  // The pointer is only compared, never followed, so null or another interpreter's session just
  // gives false. Erasing the entry frees the session and its tensors.
  for (auto it = impl_->sessions.begin(); it != impl_->sessions.end(); ++it) {
    if (it->get() == session) {
      impl_->sessions.erase(it);
      return true;
    }
  }
  return false;
}

void Interpreter::releaseModel() {
  impl_->model.clear();
  // clear alone keeps the capacity. Existing sessions go on working, and the first one can still
  // be made from the network read at load.
  impl_->model.shrink_to_fit();
}

namespace {

// The graph's own name of an operator: the network reader prefixes the
// layers it makes from graph nodes ("onnx_node!conv/1").
std::string GraphOperatorName(const std::string& layer_name) {
  const size_t mark = layer_name.find('!');
  // Both the prefix and the mark are required: "onnx_node!conv/1" becomes "conv/1", while "a!b"
  // stays whole.
  if (mark != std::string::npos && layer_name.compare(0, 9, "onnx_node") == 0) {
    return layer_name.substr(mark + 1);
  }
  return layer_name;
}

// The network copies what it is given, so the tensors are read in place.
void SetSessionInputs(Session& s) {
  for (const auto& name : s.input_order) {
    Tensor* t = s.inputs[name];
    // The shape is taken from the tensor at each run, which is how resizeTensor takes effect.
    std::vector<int> shape = t->shape();
    cv::Mat blob(static_cast<int>(shape.size()), shape.data(), CV_32F, t->host<float>());
    s.net.setInput(blob, name);
  }
}

void BindSessionOutputs(Session& s, std::vector<cv::Mat>& blobs) {
  for (size_t i = 0; i < s.output_order.size() && i < blobs.size(); ++i) {
    cv::Mat& blob = blobs[i];
    // Conversion, like the clone below, gives the entry new memory, so the tensor is bound again
    // after such a run.
    if (blob.type() != CV_32F) blob.convertTo(blob, CV_32F);
    if (!blob.isContinuous()) blob = blob.clone();
    Tensor* t = s.outputs[s.output_order[i]];
    std::vector<int> shape = OutputShape(blob, s.output_dims[i]);
    // A run that wrote into the matrix the tensor already shows leaves the
    // tensor as it is.
    if (t->host<void>() == blob.data && t->shape() == shape) continue;
    // This copy of the matrix header holds a reference to the pixels, so the tensor's memory stays
    // valid even if the entry in blobs is later given other memory.
    auto keep = std::make_shared<cv::Mat>(blob);
    t->Rebind(shape, keep->data, keep);
  }
}

}  // namespace

ErrorCode Interpreter::runSession(Session* session) const {
  if (session == nullptr) return INVALID_VALUE;
  std::unique_lock<std::mutex> lock;
  // Two threads sharing a runtime wait here for each other. A session without one relies on its
  // caller to keep its runs apart.
  if (session->runtime) lock = std::unique_lock<std::mutex>(session->runtime->run_mutex);
  try {
    SetSessionInputs(*session);
    // Passing the same matrices again lets the network write into memory it already has.
    session->net.forward(session->output_blobs, session->output_order);
    BindSessionOutputs(*session, session->output_blobs);
  } catch (const cv::Exception& e) {
    LLOGE << "model engine: run failed: " << e.what();
    return COMPUTE_SIZE_ERROR;
  }
  return NO_ERROR;
}

// Runs the network to collect all layer results, replays them to the callbacks in layer order,
// then runs it again for the session's outputs. The callbacks therefore see finished values and do
// not interrupt the computation.
ErrorCode Interpreter::runSessionWithCallBack(const Session* session,
                                              const TensorCallBackWithInfo& before,
                                              const TensorCallBackWithInfo& after, bool) const {
  if (session == nullptr) return INVALID_VALUE;
  auto* s = const_cast<Session*>(session);
  std::unique_lock<std::mutex> lock;
  if (s->runtime) lock = std::unique_lock<std::mutex>(s->runtime->run_mutex);
  try {
    SetSessionInputs(*s);
    // Every layer's first output, in the order the layers run.
    std::vector<std::string> layer_names = s->net.getLayerNames();
    std::vector<cv::Mat> layer_blobs;
    s->net.forward(layer_blobs, layer_names);
    std::map<std::string, cv::Mat> by_name;
    for (size_t i = 0; i < layer_names.size() && i < layer_blobs.size(); ++i) {
      by_name[layer_names[i]] = layer_blobs[i];
    }
    auto wrap = [](const cv::Mat& m) {
      // The tensor shares the network's memory where it can; the shared matrix keeps that memory
      // alive for as long as the tensor exists.
      auto keep = std::make_shared<cv::Mat>(m.isContinuous() ? m : m.clone());
      if (keep->type() != CV_32F) keep->convertTo(*keep, CV_32F);
      std::unique_ptr<Tensor> t(Tensor::create(std::vector<int>(keep->dims, 1),
                                               halide_type_of<float>(), nullptr, Tensor::CAFFE));
      t->Rebind(std::vector<int>(keep->size.p, keep->size.p + keep->dims), keep->data, keep);
      return t;
    };
    for (const auto& name : layer_names) {
      const int id = s->net.getLayerId(name);
      cv::Ptr<cv::dnn::Layer> layer = s->net.getLayer(id);
      OperatorInfo info(GraphOperatorName(name), layer->type);
      // Owns the wrapped tensors for one layer; the pointers passed to the callbacks end with this
      // turn of the loop.
      std::vector<std::unique_ptr<Tensor>> in_owned;
      std::vector<Tensor*> ins;
      for (const auto& pred : s->net.getLayerInputs(id)) {
        auto it = by_name.find(pred->name);
        if (it != by_name.end()) {
          in_owned.push_back(wrap(it->second));
          ins.push_back(in_owned.back().get());
        } else if (!s->input_order.empty()) {
          // The network's input layer: the session inputs.
          for (const auto& in_name : s->input_order) ins.push_back(s->inputs[in_name]);
        }
      }
      // False skips this layer's after callback; the layer itself has already been computed.
      if (before && !before(ins, &info)) continue;
      std::vector<std::unique_ptr<Tensor>> out_owned;
      std::vector<Tensor*> outs;
      out_owned.push_back(wrap(by_name[name]));
      outs.push_back(out_owned.back().get());
      // Stops before the second run, so the session's output tensors keep what they held before.
      if (after && !after(outs, &info)) return CALL_BACK_STOP;
    }
    s->net.forward(s->output_blobs, s->output_order);
    BindSessionOutputs(*s, s->output_blobs);
  } catch (const cv::Exception& e) {
    LLOGE << "model engine: run failed: " << e.what();
    return COMPUTE_SIZE_ERROR;
  }
  return NO_ERROR;
}

Tensor* Interpreter::getSessionInput(const Session* session, const char* name) {
  if (session == nullptr || session->input_order.empty()) return nullptr;
  // A null name means the graph's first input; an unknown name gives null.
  const std::string key = name != nullptr ? name : session->input_order.front();
  auto it = session->inputs.find(key);
  return it == session->inputs.end() ? nullptr : it->second;
}

Tensor* Interpreter::getSessionOutput(const Session* session, const char* name) {
  if (session == nullptr || session->output_order.empty()) return nullptr;
  const std::string key = name != nullptr ? name : session->output_order.front();
  auto it = session->outputs.find(key);
  return it == session->outputs.end() ? nullptr : it->second;
}

const std::map<std::string, Tensor*>& Interpreter::getSessionInputAll(const Session* session) const {
  // A reference is returned, so null cannot stand for a missing session; the interpreter's empty
  // map does.
  return session != nullptr ? session->inputs : impl_->empty;
}

const std::map<std::string, Tensor*>& Interpreter::getSessionOutputAll(
    const Session* session) const {
  return session != nullptr ? session->outputs : impl_->empty;
}

void Interpreter::resizeTensor(Tensor* tensor, const std::vector<int>& dims) {
  if (tensor == nullptr) return;
  // Checked first, so a refused shape leaves the tensor with its old shape and contents.
  if (!Tensor::ShapeFits(dims, tensor->getType().bytes())) {
    LLOGE << "model engine: a tensor cannot be resized to that shape";
    return;
  }
  // Reshaping reallocates and zeroes the memory, so host pointers must be fetched again and the
  // data filled in afterwards.
  tensor->Reshape(dims);
}

void Interpreter::resizeTensor(Tensor* tensor, int batch, int channel, int height, int width) {
  // The order is N, C, H, W, as in the CAFFE tensors that createSession makes.
  resizeTensor(tensor, std::vector<int>{batch, channel, height, width});
}

void Interpreter::resizeSession(Session*) {
  // Output shapes follow from the inputs at the next run.
}

}  // namespace MNN
