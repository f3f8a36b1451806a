#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace Rureva {

// Why a file could not be read by ReadRegularFile.
enum class RegularFileError {
  kNone = 0,
  kMissing,     // nothing at the path
  kNotRegular,  // a folder, FIFO, socket, device, or a link where none is allowed
  kTooLarge,    // more than the caller's limit
  kIoError,     // open or read failed otherwise
};

enum class LinkPolicy { kFollow, kRefuse };

// Reads a whole file, but only a regular one of at most `max_bytes`. The
// file is opened without blocking and checked on the opened descriptor, so a
// FIFO or device put in its place can neither hang nor flood the caller.
// With LinkPolicy::kRefuse a symbolic link as the last path component is
// refused rather than followed. `out` is cleared on failure.
RegularFileError ReadRegularFile(const QString& path, qint64 max_bytes, QByteArray* out,
                                 LinkPolicy links = LinkPolicy::kRefuse);

// Opens a regular file for reading the same way; -1 with `*error` set
// otherwise. The caller owns (and closes) the descriptor.
int OpenRegularFile(const QString& path, LinkPolicy links, RegularFileError* error);

// Short text for a log line.
const char* RegularFileErrorText(RegularFileError error);

}  // namespace Rureva
