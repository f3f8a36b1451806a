#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace hpc {

class HpcTraceInternal;

// Hooks of a system-trace recorder. No recorder is built in: the single trace
// object only says so, and every operation answers inertly.
class HpcTrace {
 public:
  virtual ~HpcTrace();

  static std::shared_ptr<HpcTrace> Instance();

  // Returns whether tracing is on, which it never is here.
  static bool Enable(bool enable);
  int StartTracing(std::string config);
  int StopTracing(std::string name, const std::string& path);
  int SaveTo(const std::string& path);

  static std::shared_ptr<HpcTrace> hpctrace_;
  static std::mutex mutex_;
  static bool enable_hpc_trace_;

 private:
  HpcTrace();

  std::shared_ptr<HpcTraceInternal> internal_;
  std::string name_;
};

// Marks a traced stage for its scope; records nothing here.
class TraceScope {
 public:
  explicit TraceScope(const char* name);
  explicit TraceScope(std::string name);
  ~TraceScope();

  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

 private:
  void* event_;
};

}  // namespace hpc
