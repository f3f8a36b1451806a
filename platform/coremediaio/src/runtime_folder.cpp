/*
 * Decides where the camera extension and its clients meet on disk, and how files there are written
 * and read. The folder must be a real directory of this user, closed to everybody else; the
 * writing side creates it and then applies the same check as the readers. Files are replaced whole
 * by a rename, and read only if they are regular files of this user within a size cap.
 */
#include "coremediaio/runtime_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "llog/llog.h"

namespace cmio {

std::string DefaultRuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative value is ignored. The fallback carries the user id to keep users apart: user 1000
  // gets "/tmp/veyra-virtual-camera-1000".
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/veyra-virtual-camera";
  return "/tmp/veyra-virtual-camera-" + std::to_string(::geteuid());
}

bool IsPrivateFolder(const std::string& path, std::string* why) {
  struct stat st {};
  // lstat does not follow links, so a link to a suitable folder is refused as not being a
  // directory.
  if (::lstat(path.c_str(), &st) != 0) {
    if (why) *why = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (why) *why = "is not a directory";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    if (why) *why = "belongs to another user";
    return false;
  }
  // Any group or other bit refuses the folder: 0700 passes, 0750 leaves 050 and fails.
  if ((st.st_mode & 077) != 0) {
    if (why) *why = "is open to other users";
    return false;
  }
  return true;
}

bool PrepareRuntimeFolder(const std::string& path) {
  if (path.empty()) {
    LLOGE << "virtual camera runtime folder: no path";
    return false;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    LLOGE << "virtual camera runtime folder " << path << " cannot be created: " << std::strerror(errno);
    return false;
  }
  std::string why;
  // An existing folder keeps its owner and mode through mkdir, so it has to be checked as well.
  if (!IsPrivateFolder(path, &why)) {
    LLOGE << "virtual camera runtime folder " << path << " is not used: it " << why;
    return false;
  }
  return true;
}

std::string DeviceSocketPath(const std::string& folder) { return folder + "/device.sock"; }
std::string ServerLockPath(const std::string& folder) { return folder + "/device.lock"; }
std::string ExtensionPidPath(const std::string& folder) { return folder + "/extension.pid"; }
std::string SharedDefaultsPath(const std::string& folder, const std::string& suite) {
  return folder + "/" + suite + ".json";
}

PeerCheck SameUserPeerCheck() {
  return [](uid_t peer) { return peer == ::geteuid(); };
}

bool WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode, std::string* error) {
  // The temporary file lies beside the target because rename replaces a file in one step only
  // within one file system.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  // Holds the first error. Later steps are then skipped, but the descriptor is still closed and
  // the temporary file removed.
  int failure = 0;
  if (::fchmod(fd, mode) != 0) failure = errno;
  size_t done = 0;
  while (failure == 0 && done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = errno;
    if (n == 0) failure = EIO;
    if (n > 0) done += size_t(n);
  }
  // Flushed before the rename, so that a crash does not leave the final name on unwritten data.
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    if (error) *error = std::strerror(failure);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool ReadOwnFile(const std::string& path, size_t cap, std::string* content) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer. The checks use fstat, so
  // they concern the file that was opened, even if the path changes meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || size_t(st.st_size) > cap) {
    ::close(fd);
    return false;
  }
  std::string data;
  data.resize(size_t(st.st_size));
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::read(fd, &data[done], data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
  // A file that shrank after fstat gives only the bytes that were there.
  data.resize(done);
  if (content) *content = std::move(data);
  return true;
}

}  // namespace cmio
