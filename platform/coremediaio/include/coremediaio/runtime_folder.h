#pragma once

// The folder where the application and the camera extension meet: the
// device socket, the extension's pid file, the shared defaults and the
// lock of the one running extension. It must belong to this user and be
// closed to everyone else (0700); a folder that is not is never used.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace cmio {

// "$XDG_RUNTIME_DIR/veyra-virtual-camera", or
// "/tmp/veyra-virtual-camera-<uid>" when there is no runtime directory.
// Read from the environment at each call.
std::string DefaultRuntimeFolder();

// True when `path` is a directory (not a symbolic link) owned by this
// process's effective user that no one else may read, write or enter. On
// false, `why` (when given) says what is wrong.
bool IsPrivateFolder(const std::string& path, std::string* why = nullptr);

// Creates `path` (mode 0700, its parent must exist) when it is missing and
// checks it with IsPrivateFolder. Logs and returns false when it is not
// private.
bool PrepareRuntimeFolder(const std::string& path);

std::string DeviceSocketPath(const std::string& folder);
std::string ServerLockPath(const std::string& folder);
std::string ExtensionPidPath(const std::string& folder);
std::string SharedDefaultsPath(const std::string& folder, const std::string& suite);

// Whom a socket end accepts on the other end, by the peer's user id. The
// default accepts only this process's effective user.
using PeerCheck = std::function<bool(uid_t peer_uid)>;
PeerCheck SameUserPeerCheck();

// Writes `content` to a temporary file beside `path` (mode `mode`) and
// renames it over `path`, so that a reader sees the old or the new file,
// never a part. On failure nothing is left under the temporary name and
// `error` (when given) holds the reason.
bool WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode = 0600,
                         std::string* error = nullptr);

// Reads a regular file that belongs to this user, without following a
// symbolic link; false when it is missing, not ours, not regular or larger
// than `cap` bytes.
bool ReadOwnFile(const std::string& path, size_t cap, std::string* content);

}  // namespace cmio
