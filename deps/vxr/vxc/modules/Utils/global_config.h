#pragma once

#include <functional>
#include <string>

namespace vxc {

// Handed by timed code to each vxc::TimeLogger it creates; timers read it
// only when they are created.
extern bool enable_perf_log;

void EnablePerfLog();
void DisablePerfLog();

struct GlobalConfig {
  static std::function<void(const std::string&)> error_msg_retrive_func_;
};

}  // namespace vxc
