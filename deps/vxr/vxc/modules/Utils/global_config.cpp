/*
 * Defines the shared performance-log switch, off at start, and the initially empty error-message
 * hook.
 */
#include "Utils/global_config.h"

namespace vxc {

bool enable_perf_log = false;

std::function<void(const std::string&)> GlobalConfig::error_msg_retrive_func_;

void EnablePerfLog() { enable_perf_log = true; }
void DisablePerfLog() { enable_perf_log = false; }

}  // namespace vxc
