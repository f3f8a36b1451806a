#include "hpc/hpctrace/hpctrace.h"

#include "llog/llog.h"

namespace hpc {

namespace {
// No recorder is built in; every tracing call answers with this code.
constexpr int kTraceNotBuilt = -19;
}  // namespace

std::shared_ptr<HpcTrace> HpcTrace::hpctrace_;
std::mutex HpcTrace::mutex_;
bool HpcTrace::enable_hpc_trace_ = false;

HpcTrace::HpcTrace() { LLOGI << "Perfetto is not enabled, ignore the trace"; }

HpcTrace::~HpcTrace() = default;

std::shared_ptr<HpcTrace> HpcTrace::Instance() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!hpctrace_) hpctrace_.reset(new HpcTrace());
  return hpctrace_;
}

bool HpcTrace::Enable(bool /*enable*/) {
  Instance();
  return enable_hpc_trace_;
}

int HpcTrace::StartTracing(std::string /*config*/) { return kTraceNotBuilt; }

int HpcTrace::StopTracing(std::string /*name*/, const std::string& /*path*/) {
  return kTraceNotBuilt;
}

int HpcTrace::SaveTo(const std::string& /*path*/) { return kTraceNotBuilt; }

TraceScope::TraceScope(const char* /*name*/) : event_(nullptr) {}
TraceScope::TraceScope(std::string /*name*/) : event_(nullptr) {}
TraceScope::~TraceScope() = default;

}  // namespace hpc
