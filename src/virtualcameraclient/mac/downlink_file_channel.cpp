#include "virtualcameraclient/mac/downlink_file_channel.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringList>

#include "coremediaio/downlink_notifications.h"
#include "coremediaio/runtime_folder.h"
#include "llog/llog.h"
#include "virtualcameraclient/mac/virtual_cam_client.h"

namespace {

constexpr const char* kDownlinkSpool = "/ipc/downlink";
constexpr const char* kDownlinkToken = "/ipc/switch_camera.token";
// The last number given out, kept beside the spool folder so that the next
// run of the application continues above it.
constexpr const char* kDownlinkSequenceFile = "/ipc/downlink.seq";

uint64_t DownlinkWallClockMs() { return cmio::DownlinkWallClockMs(); }

// A number the extension accepts (at most `limit`): a damaged sequence file
// or a planted spool name beyond it is not counted from.
uint64_t DownlinkUsableNumber(uint64_t number, uint64_t limit, const char* what) {
  if (number <= limit) return number;
  LLOGW << "[Downlink] " << what << " out of range ignored: " << number;
  return 0;
}

bool DownlinkMakeFolder(const std::string& path, std::string* error) {
  // Each missing level is made in turn; an existing one counts as made.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = std::strerror(errno);
      return false;
    }
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "not a folder";
    return false;
  }
  return true;
}

// The highest number among the spool files still waiting.
uint64_t DownlinkHighestWaiting(const std::string& spool, uint64_t limit) {
  uint64_t highest = 0;
  DIR* dir = ::opendir(spool.c_str());
  if (dir == nullptr) return 0;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() != 24 || name.compare(20, 4, ".msg") != 0) continue;
    if (!std::all_of(name.begin(), name.begin() + 20, [](char c) { return c >= '0' && c <= '9'; })) continue;
    errno = 0;
    const uint64_t number = std::strtoull(name.substr(0, 20).c_str(), nullptr, 10);
    if (errno == ERANGE || number > limit) continue;  // the extension refuses it as well
    highest = std::max(highest, number);
  }
  ::closedir(dir);
  return highest;
}

// The user's documents folder: the first answer of the desktop's standard
// search, "~" expanded.
std::string DownlinkUserDocuments() {
  const QStringList found = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
  if (found.isEmpty() || found.first().isEmpty()) return std::string();
  QString path = found.first();
  if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))) path.replace(0, 1, QDir::homePath());
  return path.toUtf8().toStdString();
}

}  // namespace

DownlinkFileChannel::DownlinkFileChannel()
    : DownlinkFileChannel(
          [] { return VirtualCamClient::GetInstance().GetVirtualCameraDocumentDir().toUtf8().toStdString(); },
          DownlinkWallClockMs) {}

DownlinkFileChannel::DownlinkFileChannel(DocumentDirProvider documents, Clock clock)
    : sequence_(clock ? clock() : DownlinkWallClockMs()),
      documents_(std::move(documents)),
      clock_(clock ? std::move(clock) : Clock(DownlinkWallClockMs)) {}

uint64_t DownlinkFileChannel::LimitLocked() const { return cmio::DownlinkSequenceLimit(clock_()); }

std::string DownlinkFileChannel::ResolveDocumentDirLocked() {
  // The folder the extension published; before one is known, the user's
  // documents folder, which is the one an extension reads (and drains) when
  // it starts. A folder the extension published later replaces the one in
  // use: messages left where the running extension does not read would be
  // lost while the send reported success.
  const std::string published = documents_ ? documents_() : std::string();
  std::string folder = published.empty() ? document_dir_ : published;
  if (folder.empty()) folder = DownlinkUserDocuments();
  if (folder.empty()) {
    LLOGE << "[Downlink] resolve document dir failed";
    return std::string();
  }
  const std::string spool = folder + kDownlinkSpool;
  std::string error;
  if (!DownlinkMakeFolder(spool, &error)) {
    LLOGE << "[Downlink] create spool dir failed: " << spool << ", " << error;
    return std::string();
  }
  if (folder != document_dir_) {
    // A restarted application must number above what an earlier run left,
    // however the wall clock moved in between.
    std::string stored;
    if (cmio::ReadOwnFile(folder + kDownlinkSequenceFile, 64, &stored)) {
      errno = 0;
      const uint64_t number = std::strtoull(stored.c_str(), nullptr, 10);
      const uint64_t usable = errno == ERANGE ? 0 : DownlinkUsableNumber(number, LimitLocked(), "stored sequence");
      sequence_ = std::max(sequence_, usable);
    }
    sequence_ = std::max(sequence_, DownlinkHighestWaiting(spool, LimitLocked()));
    document_dir_ = folder;
  }
  return document_dir_;
}

bool DownlinkFileChannel::StoreSequenceLocked(uint64_t sequence) {
  const std::string path = document_dir_ + kDownlinkSequenceFile;
  std::string error;
  if (!cmio::WriteFileAtomically(path, std::to_string(sequence), 0600, &error)) {
    LLOGE << "[Downlink] write sequence failed: " << path << ", " << error;
    return false;
  }
  return true;
}

bool DownlinkFileChannel::Send(const void* data, size_t size) {
  if (data == nullptr || size == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (ResolveDocumentDirLocked().empty()) return false;
  // The counter never wraps: past the range the extension accepts, the
  // file channel is refused rather than numbered from the start again.
  if (sequence_ >= LimitLocked()) {
    LLOGE << "[Downlink] sequence exhausted: " << sequence_;
    return false;
  }
  const uint64_t sequence = ++sequence_;
  if (!StoreSequenceLocked(sequence)) return false;
  char name[32];
  std::snprintf(name, sizeof(name), "%020" PRIu64 ".msg", sequence);
  const std::string final_path = document_dir_ + kDownlinkSpool + "/" + name;
  const std::string temp_path = final_path + ".tmp";
  std::string error;
  if (!cmio::WriteFileAtomically(temp_path, std::string(static_cast<const char*>(data), size), 0600, &error)) {
    LLOGE << "[Downlink] write tmp failed: " << temp_path << ", " << error;
    return false;
  }
  if (::rename(temp_path.c_str(), final_path.c_str()) != 0) {
    LLOGE << "[Downlink] rename failed: " << final_path;
    ::unlink(temp_path.c_str());
    return false;
  }
  // The rename into the spool folder is what wakes the extension's watch.
  return true;
}

bool DownlinkFileChannel::HasWaiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (document_dir_.empty()) return false;  // nothing stored by this run
  return DownlinkHighestWaiting(document_dir_ + kDownlinkSpool, LimitLocked()) != 0;
}

bool DownlinkFileChannel::SendSwitchToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ResolveDocumentDirLocked().empty()) return false;
  const std::string path = document_dir_ + kDownlinkToken;
  std::string error;
  if (!cmio::WriteFileAtomically(path, token, 0600, &error)) {
    LLOGE << "[Downlink] write switch token failed: " << path << ", " << error;
    return false;
  }
  // Moved into place, the token file wakes the extension's watch.
  return true;
}
