#pragma once

// The fallback path from the application to the camera extension: an
// effect message the device property did not take is left as a numbered
// spool file in "<documents>/ipc/downlink", a camera switch as the token
// file "<documents>/ipc/switch_camera.token". The documents folder is the
// one the extension published, else the user's documents folder (where the
// next extension looks when it starts); the extension wakes on the file
// itself (moved into place) and applies the spool files in name order,
// deleting unapplied any file whose number is not above the highest it
// applied.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class DownlinkFileChannel {
 public:
  // The extension's published documents folder (empty when unknown).
  using DocumentDirProvider = std::function<std::string()>;
  // Milliseconds since 1970-01-01 UTC: the counter starts there, and the
  // highest number given out is the one the extension accepts at that time.
  using Clock = std::function<uint64_t()>;

  // The folder of VirtualCamClient::GetInstance(), the system clock.
  DownlinkFileChannel();
  DownlinkFileChannel(DocumentDirProvider documents, Clock clock);

  // Stores one message as a spool file; true when it is in place under its
  // final name.
  bool Send(const void* data, size_t size);
  // Writes the token file; true when it was written.
  bool SendSwitchToken(const std::string& token);
  // True while messages this channel stored still wait in the spool (the
  // extension removes each once it has applied it): a message sent another
  // way now would overtake them.
  bool HasWaiting();

  // The documents folder, with its spool folder made; empty on failure.
  // Called with the mutex held.
  std::string ResolveDocumentDirLocked();

 private:
  bool StoreSequenceLocked(uint64_t sequence);
  uint64_t LimitLocked() const;

  std::mutex mutex_;
  std::string document_dir_;
  uint64_t sequence_;
  DocumentDirProvider documents_;
  Clock clock_;
};
