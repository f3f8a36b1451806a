#include "app_monitor/app_monitor.h"

#include <QtCore/QMutex>

#include "app_monitor/crash_monitor/crashpad_wrapper.h"

namespace atelier {
namespace {

using AppMonitorMgr = std::map<AppMonitorType, IAppMonitor*>;

AppMonitorMgr& MonitorRegistry() {
  static AppMonitorMgr registry;
  return registry;
}

QMutex& MonitorRegistryMutex() {
  static QMutex mutex;
  return mutex;
}

}  // namespace

AppMonitor::~AppMonitor() = default;

bool AppMonitor::InitCrashMonitor(bool is_main_process, const std::string& process_name,
                                  const std::map<std::string, std::string>& annotations,
                                  const std::string& log_dir) {
  if (!wrapper_) {
    if (type_ != kCrashMonitor) return false;
    wrapper_ = std::make_shared<CrashpadWrapper>(nullptr);
  }
  wrapper_->InitAnnotationContext(annotations);
  wrapper_->InitCrashpad(is_main_process, process_name, log_dir);
  return true;
}

bool AppMonitor::InitAnnotationContext(const std::map<std::string, std::string>& annotations) {
  if (!wrapper_) return false;
  wrapper_->InitAnnotationContext(annotations);
  return true;
}

bool AppMonitor::UninitCrashMonitor() {
  if (!wrapper_) return false;
  wrapper_->UninitCrashpad();
  return true;
}

}  // namespace atelier

atelier::IAppMonitor* CreateOrGetAppMonitor(atelier::AppMonitorType type) {
  QMutexLocker<QMutex> lock(&atelier::MonitorRegistryMutex());
  auto& registry = atelier::MonitorRegistry();
  auto it = registry.find(type);
  if (it != registry.end()) return it->second;
  auto* monitor = new atelier::AppMonitor(type);
  registry[type] = monitor;
  return monitor;
}

void DestroyAppMonitor(atelier::IAppMonitor* monitor) {
  QMutexLocker<QMutex> lock(&atelier::MonitorRegistryMutex());
  auto& registry = atelier::MonitorRegistry();
  for (auto it = registry.begin(); it != registry.end(); ++it) {
    if (it->second == monitor) {
      delete it->second;
      registry.erase(it);
      return;
    }
  }
}
