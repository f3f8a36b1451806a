#pragma once

// Model engine layer: the interpreter and sessions of the model runtime,
// running ONNX graphs on OpenCV's DNN module.
//
// What the CPU backend cannot honour is logged once per session and the
// session runs on the CPU in single precision: forward types other than CPU
// and AUTO, low or high precision, and a per-session thread count (OpenCV
// keeps one process-wide pool). The tuning-cache file of the OpenCL type is
// written with a small record of the backend that ran, so that a second
// start finds it.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mnn/tensor.h"

namespace MNN {

enum MNNForwardType {
  MNN_FORWARD_CPU = 0,
  MNN_FORWARD_METAL = 1,
  MNN_FORWARD_CUDA = 2,
  MNN_FORWARD_OPENCL = 3,
  MNN_FORWARD_AUTO = 4,
  MNN_FORWARD_NN = 5,
  MNN_FORWARD_OPENGL = 6,
  MNN_FORWARD_VULKAN = 7,
  MNN_FORWARD_USER_0 = 8,
};

enum ErrorCode {
  NO_ERROR = 0,
  OUT_OF_MEMORY = 1,
  NOT_SUPPORT = 2,
  COMPUTE_SIZE_ERROR = 3,
  NO_EXECUTION = 4,
  INVALID_VALUE = 5,
  INPUT_DATA_ERROR = 10,
  CALL_BACK_STOP = 11,
};

struct BackendConfig {
  enum MemoryMode { Memory_Normal = 0, Memory_High, Memory_Low };
  enum PowerMode { Power_Normal = 0, Power_High, Power_Low };
  enum PrecisionMode { Precision_Normal = 0, Precision_High, Precision_Low };
  MemoryMode memory = Memory_Normal;
  PowerMode power = Power_Normal;
  PrecisionMode precision = Precision_Normal;
};

struct ScheduleConfig {
  MNNForwardType type = MNN_FORWARD_CPU;
  int numThread = 4;
  int mode = 0;  // GPU tuning and memory flags
  BackendConfig* backendConfig = nullptr;
};

// Engine instances shared by several sessions: runs of sessions created on
// one runtime never overlap.
struct RuntimeInfo;
std::shared_ptr<RuntimeInfo> MakeRuntimeInfo(const std::vector<ScheduleConfig>& configs);

class OperatorInfo {
 public:
  OperatorInfo(std::string name, std::string type) : name_(std::move(name)), type_(std::move(type)) {}
  const std::string& name() const { return name_; }
  const std::string& type() const { return type_; }

 private:
  std::string name_;
  std::string type_;
};

using TensorCallBackWithInfo =
    std::function<bool(const std::vector<Tensor*>& tensors, const OperatorInfo* info)>;

class Session;

class Interpreter {
 public:
  // Null when the bytes are not a model the engine can read.
  static Interpreter* createFromFile(const char* path);
  static Interpreter* createFromBuffer(const void* buffer, size_t size);
  static std::shared_ptr<RuntimeInfo> createRuntime(const std::vector<ScheduleConfig>& configs);
  ~Interpreter();

  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  void setCacheFile(const char* path, size_t key_size = 128);

  Session* createSession(const ScheduleConfig& config);
  Session* createSession(const ScheduleConfig& config, const std::shared_ptr<RuntimeInfo>& runtime);
  bool releaseSession(Session* session);
  // Drops the model bytes; sessions already created keep working.
  void releaseModel();

  ErrorCode runSession(Session* session) const;
  // Runs every operator (OpenCV layer) and then calls `before` with its input
  // tensors and `after` with its first output, in running order; the values
  // are computed ahead, so a callback observes them but cannot change them.
  // An `after` that answers false stops with CALL_BACK_STOP.
  ErrorCode runSessionWithCallBack(const Session* session, const TensorCallBackWithInfo& before,
                                   const TensorCallBackWithInfo& after, bool sync = false) const;

  // A null name gives the first input (output). The tensors belong to the
  // session; every run writes the outputs again, into the same memory when
  // their shapes stay.
  Tensor* getSessionInput(const Session* session, const char* name);
  Tensor* getSessionOutput(const Session* session, const char* name);
  const std::map<std::string, Tensor*>& getSessionInputAll(const Session* session) const;
  const std::map<std::string, Tensor*>& getSessionOutputAll(const Session* session) const;

  void resizeTensor(Tensor* tensor, const std::vector<int>& dims);
  void resizeTensor(Tensor* tensor, int batch, int channel, int height, int width);
  // Output shapes follow the new input shapes at the next run.
  void resizeSession(Session* session);

  struct Impl;

 private:
  explicit Interpreter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace MNN
