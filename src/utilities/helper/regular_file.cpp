/*
 * Opens and reads files so that the type check, the size check and the reading concern the same
 * open descriptor, not a path looked up again. ReadRegularFile gets its descriptor from
 * OpenRegularFile, reads up to its limit and closes it. Failures travel as RegularFileError
 * values, which RegularFileErrorText turns into words.
 */
#include "utilities/helper/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Rureva {

int OpenRegularFile(const QString& path, LinkPolicy links, RegularFileError* error) {
  // A caller that does not care for the reason passes null; the local stands in, so the code below
  // can write and read *error unchecked.
  RegularFileError ignored = RegularFileError::kNone;
  if (error == nullptr) error = &ignored;
  *error = RegularFileError::kNone;
  if (path.isEmpty()) {
    *error = RegularFileError::kMissing;
    return -1;
  }
  const QByteArray native = path.toLocal8Bit();
  // Non-blocking, so that opening a FIFO returns at once instead of waiting
  // for a writer; regular files ignore the flag.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // With this flag open() fails with ELOOP when the last component is a link, which becomes
  // kNotRegular below. Links in earlier components are still followed.
  if (links == LinkPolicy::kRefuse) flags |= O_NOFOLLOW;
  int fd = -1;
  do {
    fd = ::open(native.constData(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // ENOTDIR means that a component before the last is not a folder, so nothing can exist at the
    // path.
    if (errno == ENOENT || errno == ENOTDIR) {
      *error = RegularFileError::kMissing;
    } else if (errno == ELOOP) {
      *error = RegularFileError::kNotRegular;
    } else {
      *error = RegularFileError::kIoError;
    }
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = RegularFileError::kIoError;
  } else if (!S_ISREG(st.st_mode)) {
    *error = RegularFileError::kNotRegular;
  }
  if (*error != RegularFileError::kNone) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

RegularFileError ReadRegularFile(const QString& path, qint64 max_bytes, QByteArray* out, LinkPolicy links) {
  out->clear();
  RegularFileError result = RegularFileError::kNone;
  const int fd = OpenRegularFile(path, links, &result);
  if (fd < 0) return result;
  struct stat st;
  if (max_bytes < 0 || ::fstat(fd, &st) != 0) {
    result = RegularFileError::kIoError;
  } else if (st.st_size > max_bytes) {
    result = RegularFileError::kTooLarge;
  } else {
    // The size may change while reading: read at most one byte past the
    // limit to notice a file that grew beyond it.
    QByteArray data;
    // The spare byte lets a file of unchanged size reach its end, where read() returns 0, without
    // growing the buffer.
    data.resize(static_cast<qsizetype>(st.st_size) + 1);
    qsizetype have = 0;
    for (;;) {
      if (have == data.size()) {
        if (have > max_bytes) break;
        // With a limit of 10000 and a size of 100 at the start, a growing file gets buffers of
        // 101, 4298 and then 10001 bytes; filling the last one proves it too large. Each new size
        // exceeds `have`, so read() is not asked for 0 bytes, which would look like the end.
        data.resize(static_cast<qsizetype>(std::min<qint64>(max_bytes + 1, static_cast<qint64>(have) * 2 + 4096)));
      }
      const ssize_t n = ::read(fd, data.data() + have, static_cast<size_t>(data.size() - have));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = RegularFileError::kIoError;
        break;
      }
      if (n == 0) break;
      have += n;
    }
    if (result == RegularFileError::kNone && have > max_bytes) result = RegularFileError::kTooLarge;
    if (result == RegularFileError::kNone) {
      data.truncate(have);
      *out = std::move(data);
    }
  }
  ::close(fd);
  return result;
}

const char* RegularFileErrorText(RegularFileError error) {
  switch (error) {
    case RegularFileError::kNone: return "ok";
    case RegularFileError::kMissing: return "no such file";
    case RegularFileError::kNotRegular: return "not a regular file";
    case RegularFileError::kTooLarge: return "file too large";
    case RegularFileError::kIoError: return "read error";
  }
  // Reached only by a value outside the enumerators.
  return "read error";
}

}  // namespace Rureva
