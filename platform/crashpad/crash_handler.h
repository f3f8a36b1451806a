#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace crashpad {

// The crash reports of the application in one folder: new reports in
// "pending", uploaded ones in "completed", and the upload consent in
// "settings". Folders are private to the user (0700).
class CrashReportDatabase {
 public:
  // Opens (creating when missing) the database at `path`; null when the
  // folder cannot be made or written.
  static std::unique_ptr<CrashReportDatabase> Initialize(const std::string& path);

  const std::string& path() const { return path_; }
  std::string PendingFolder() const { return path_ + "/pending"; }
  std::string CompletedFolder() const { return path_ + "/completed"; }

  // Whether reports may leave the machine; stored in the database.
  bool SetUploadsEnabled(bool enabled);
  bool UploadsEnabled() const;

  // Finished reports waiting for upload, full paths, oldest name first;
  // regular "*.crash" files only.
  std::vector<std::string> PendingReports() const;
  // Moves a report to "completed" after it was sent.
  bool MarkUploaded(const std::string& report);

 private:
  explicit CrashReportDatabase(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// The process's own annotations, kept with crashpad-like limits: at most 64
// pairs (in key order), keys and values cut at 255 bytes.
void SetProcessAnnotations(const std::map<std::string, std::string>& annotations);
std::map<std::string, std::string> ProcessAnnotations();

// Installs the crash handler: fatal signals are caught on an alternate stack
// and a report (signal, registers, backtrace, memory maps, annotations) is
// written into the database's "pending" folder before the process ends with
// the same signal. `annotations` travel with the handler in full.
bool StartHandler(const std::string& databasePath, const std::string& uploadUrl,
                  const std::map<std::string, std::string>& annotations);
// Whether the handler is installed in this process.
bool HandlerInstalled();

// Sends each pending report with `send` when uploads are enabled, and marks
// those sent. Returns the number sent; nothing is sent without consent.
int UploadPendingReports(CrashReportDatabase& database,
                         const std::function<bool(const std::string& report)>& send);

}  // namespace crashpad
}  // namespace platform
