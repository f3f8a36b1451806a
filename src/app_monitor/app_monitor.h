#pragma once

#include <map>
#include <memory>
#include <string>

namespace atelier {

enum AppMonitorType : int {
  kCrashMonitor = 0,
};

class IAppMonitor {
 public:
  virtual bool InitCrashMonitor(bool is_main_process, const std::string& process_name,
                                const std::map<std::string, std::string>& annotations,
                                const std::string& log_dir) = 0;
  virtual bool InitAnnotationContext(const std::map<std::string, std::string>& annotations) = 0;
  virtual bool UninitCrashMonitor() = 0;
  virtual ~IAppMonitor() = default;
};

class CrashpadWrapper;

class AppMonitor : public IAppMonitor {
 public:
  explicit AppMonitor(AppMonitorType type) : type_(type) {}
  ~AppMonitor() override;

  bool InitCrashMonitor(bool is_main_process, const std::string& process_name,
                        const std::map<std::string, std::string>& annotations,
                        const std::string& log_dir) override;
  bool InitAnnotationContext(const std::map<std::string, std::string>& annotations) override;
  bool UninitCrashMonitor() override;

  CrashpadWrapper* wrapper() const { return wrapper_.get(); }

 private:
  AppMonitorType type_;
  std::shared_ptr<CrashpadWrapper> wrapper_;
};

}  // namespace atelier

// The process's monitor of a kind, created on first request; never null.
atelier::IAppMonitor* CreateOrGetAppMonitor(atelier::AppMonitorType type);
// Deletes a registered monitor and forgets it; other pointers are ignored.
void DestroyAppMonitor(atelier::IAppMonitor* monitor);
