/*
 * Reads, writes, lists and removes files and folders, and holds a few string helpers. Read-only
 * opens for content end in OpenRegularFile: File, FileLoader, OpenBinaryFile and LoadClasses reach
 * it through FuOpenForReading, and the ReadFile overloads through ReadWholeFile. File owns one
 * handle, with a cached size and a buffer filled on demand. CreateDir and MakeFolders call each
 * other to build missing ancestors, one path level per round.
 */
#include "util/tools/file_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <opencv2/core.hpp>
#include <sstream>

#include "util/vxa_log.h"

namespace vxa {

namespace file_utils {

// Opens first and then checks the descriptor with fstat, so the check is about the very file that
// was opened, whatever happens to the path meanwhile.
int OpenRegularFile(const std::string& path, bool follow_links, int* error) {
  // O_NONBLOCK lets the open of a FIFO return at once, O_NOCTTY keeps a terminal from becoming the
  // controlling one, and O_CLOEXEC keeps the descriptor out of programs started by exec.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (!follow_links) flags |= O_NOFOLLOW;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (error != nullptr) *error = errno;
    return -1;
  }
  struct stat st;
  // Kept apart from errno, which the close below may change. A folder opens read-only without
  // error and is refused here with EINVAL.
  int why = 0;
  if (::fstat(fd, &st) != 0) {
    why = errno;
  } else if (!S_ISREG(st.st_mode)) {
    why = EINVAL;
  }
  if (why != 0) {
    ::close(fd);
    if (error != nullptr) *error = why;
    return -1;
  }
  // Regular files never block; clearing the flag keeps later reads ordinary.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace file_utils

namespace {

// True for "r" and "rb", false for "r+", "w" or "a", which may write and so go through plain
// fopen.
bool FuReadOnlyMode(const char* mode) {
  return mode != nullptr && mode[0] == 'r' && std::strchr(mode, '+') == nullptr;
}

// A read handle on a regular file only: a FIFO or device in a model's place
// must neither block the caller nor feed it endless bytes.
FILE* FuOpenForReading(const std::string& path, const char* mode) {
  const int fd = file_utils::OpenRegularFile(path, true, nullptr);
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, mode);
  // On success the stream owns the descriptor and fclose closes it; only a failed fdopen leaves it
  // to be closed here.
  if (f == nullptr) ::close(fd);
  return f;
}

}  // namespace

// A constructor returns no code, so callers check status() for 0 before use.
File::File(const std::string& path, const char* mode) { Open(path, mode); }

File::~File() {
  if (file_ != nullptr) std::fclose(file_);
}

int File::Open(const std::string& path, const char* mode) {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  // Zero stands for "not measured yet", so Size() measures the newly opened file.
  size_ = 0;
  file_ = FuReadOnlyMode(mode) ? FuOpenForReading(path, mode) : std::fopen(path.c_str(), mode);
  if (file_ == nullptr) {
    VXA_LOGE("open file: %s failed", path.c_str());
    status_ = -1;
    return -1;
  }
  status_ = 0;
  return 0;
}

// A non-zero size is kept until the next Open, so bytes written later are not counted. An empty
// file is measured again on each call.
int64_t File::Size() {
  if (size_ != 0 || file_ == nullptr) return size_;
  const long pos = std::ftell(file_);
  if (std::fseek(file_, 0, SEEK_END) == 0) {
    const long end = std::ftell(file_);
    size_ = end > 0 ? end : 0;
  }
  // Puts the position back, so measuring does not disturb a read or write in progress.
  std::fseek(file_, pos < 0 ? 0 : pos, SEEK_SET);
  return size_;
}

int File::Read() {
  if (file_ == nullptr) return -1;
  // Asks for the full size whatever the position: a 100-byte file already read up to byte 10
  // yields 90 bytes and returns -1.
  const int64_t size = Size();
  // The length parameter of the other Read is unsigned, so a larger size would be cut short by the
  // cast.
  if (size > static_cast<int64_t>(std::numeric_limits<unsigned>::max())) {
    VXA_LOGE("file of %lld bytes is too large", static_cast<long long>(size));
    return -1;
  }
  // An empty file still gets one byte, which keeps Data() non-null. The buffer starts zeroed, so a
  // short read leaves zeros at its end.
  data_.reset(new uint8_t[size > 0 ? size : 1]());
  return Read(data_.get(), static_cast<unsigned>(size));
}

int File::Read(void* buffer, unsigned length) {
  if (file_ == nullptr || (buffer == nullptr && length > 0)) return -1;
  const size_t got = length > 0 ? std::fread(buffer, 1, length, file_) : 0;
  if (got != length) {
    VXA_LOGE("short read: %zu of %u bytes", got, length);
    return -1;
  }
  return 0;
}

int File::Write(const void* data, unsigned length) {
  if (file_ == nullptr || (data == nullptr && length > 0)) return -1;
  const size_t put = length > 0 ? std::fwrite(data, 1, length, file_) : 0;
  if (put != length) {
    VXA_LOGE("short write: %zu of %u bytes", put, length);
    return -1;
  }
  return 0;
}

// Loads the file on first use. The result is null when no file is open or it is too large; call
// Read() first to learn of a short read.
uint8_t* File::Data() {
  if (!data_) Read();
  return data_.get();
}

FileLoader::FileLoader(const char* path) {
  file = path != nullptr ? FuOpenForReading(path, "rb") : nullptr;
}

FileLoader::~FileLoader() {
  if (file != nullptr) std::fclose(file);
}

namespace file_utils {

// Tests by opening, so a folder the process may not read counts as absent.
bool DirExists(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  ::closedir(dir);
  return true;
}

bool FileExists(const std::string& path) {
  // Needed first, because a read-only open also succeeds on a folder.
  if (DirExists(path)) return false;
  // Opened without blocking: a FIFO at the path must not stall the test.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

namespace {

// Collects the bytes in a string, then copies them into `out` as elements of `unit` bytes, which
// must match the container's element size. On failure `out` keeps its old content.
template <typename Container>
int ReadWholeFile(const std::string& path, Container& out, size_t unit) {
  int error = 0;
  const int fd = OpenRegularFile(path, true, &error);
  if (fd < 0) {
    // OpenRegularFile reports EINVAL for a path that is not a regular file.
    if (error == EINVAL) {
      VXA_LOGE("file %s is not a regular file", path.c_str());
    } else {
      VXA_LOG_AT(1, ::crv::kError, "file %s open failed!", path.c_str());
    }
    return -1;
  }
  std::string bytes;
  char chunk[65536];
  bool failed = false;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    // Checked before appending, so the string does not grow past the limit; a file of exactly the
    // limit is accepted.
    if (bytes.size() + static_cast<size_t>(n) > kMaxReadFileBytes) {
      ::close(fd);
      VXA_LOGE("file %s is larger than %zu bytes", path.c_str(), kMaxReadFileBytes);
      return -1;
    }
    bytes.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  if (failed) {
    VXA_LOGE("file %s read failed!", path.c_str());
    return -1;
  }
  // Trailing bytes that do not fill an element are dropped: 10 bytes with a unit of 4 give 2
  // words. Words keep the machine's byte order.
  const size_t count = bytes.size() / unit;
  out.assign(count, typename Container::value_type());
  if (count > 0) std::memcpy(&out[0], bytes.data(), count * unit);
  return 0;
}

// Makes the parent first, then the last folder with its own mode. For a/b/c the calls go down to
// a, and then a, a/b and a/b/c are created in turn.
int MakeFolders(const std::string& path, mode_t leaf_mode) {
  if (DirExists(path)) return 0;
  const size_t slash = path.rfind('/');
  // The parent's result is not needed: if it is missing, the mkdir below fails and reports it.
  if (slash != std::string::npos) CreateDir(path.substr(0, slash));
  if (::mkdir(path.c_str(), leaf_mode) != 0) {
    // The folder's own error: the check below may set errno again.
    const int error = errno;
    // An existing path is fine only if it is a folder, made meanwhile by someone else or by the
    // parent step when the path ends in a slash. A plain file there is an error.
    if (!(error == EEXIST && DirExists(path))) {
      VXA_LOGE("path %s mkdir failed: %s", path.c_str(), std::strerror(error));
      return -1;
    }
  }
  return 0;
}

// Called by nftw for each entry. A non-zero return stops the walk and becomes the result of
// RemoveDir.
int RemoveTreeEntry(const char* path, const struct stat*, int, struct FTW*) {
  const int rc = std::remove(path);
  if (rc != 0) std::perror(path);
  return rc;
}

}  // namespace

int ReadFile(const std::string& path, std::string& text) {
  return ReadWholeFile(path, text, 1);
}

int ReadFile(const std::string& path, std::vector<uint8_t>& bytes) {
  return ReadWholeFile(path, bytes, 1);
}

int ReadFile(const std::string& path, std::vector<uint32_t>& words) {
  return ReadWholeFile(path, words, 4);
}

int CreateDir(const std::string& path) { return MakeFolders(path, 0755); }

// The last folder open to everyone the process's umask lets in.
int CreateDirFull(const std::string& path) { return MakeFolders(path, 0777); }

// A plain, case-sensitive suffix test; an empty ending matches every name. The length check keeps
// the subtraction below from wrapping around.
bool IsTokenExtension(const std::string& name, const std::string& ending) {
  if (ending.size() > name.size()) return false;
  return name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
}

void RemovEmptyFiles(const std::string& folder, bool by_ending, const std::string& ending) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (struct dirent* entry = ::readdir(dir)) {
    // Entries whose type the file system does not report are skipped too, and so are kept.
    if (entry->d_type != DT_REG) continue;
    const std::string path = folder + "/" + entry->d_name;
    const int fd = OpenRegularFile(path, false, nullptr);
    if (fd < 0) continue;
    char first = 0;
    // Only a read of 0 bytes means empty; a read error gives -1 and the file is kept.
    const bool empty = ::read(fd, &first, 1) == 0;
    ::close(fd);
    if (!empty) continue;
    if (by_ending && !IsTokenExtension(path, ending)) continue;
    if (std::remove(path.c_str()) != 0) {
      VXA_LOGE("Data file is empty!, remove %s failed!", path.c_str());
    } else {
      VXA_LOGI("Data file is empty!, remove %s successed!", path.c_str());
    }
  }
  ::closedir(dir);
}

int RemoveDir(const std::string& path) {
  // FTW_DEPTH visits the contents before their folder, so each folder is empty when removed.
  // FTW_PHYS does not follow links, so a link is removed and its target stays.
  return ::nftw(path.c_str(), RemoveTreeEntry, 64, FTW_DEPTH | FTW_PHYS);
}

// Lists one level, in the order readdir gives. A folder that cannot be opened gives an empty list,
// and a link to a folder has is_dir false.
std::vector<FileInfo> ListDir(const std::string& path) {
  std::vector<FileInfo> out;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return out;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    out.push_back(FileInfo{name, entry->d_type == DT_DIR});
  }
  ::closedir(dir);
  return out;
}

bool IsDirEmpty(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  // A folder that cannot be opened counts as empty.
  if (dir == nullptr) return true;
  bool empty = true;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return empty;
}

// Opening for writing empties an existing file. The caller closes the returned handle.
FILE* OpenBinaryFile(const std::string& path, bool for_writing) {
  FILE* f = for_writing ? std::fopen(path.c_str(), "wb") : FuOpenForReading(path, "rb");
  if (f == nullptr) {
    VXA_LOGE("can't open lut file to %s %s", for_writing ? "write" : "read", path.c_str());
  }
  return f;
}

std::string Basename(const std::string& path) {
  size_t pos = path.rfind('\\');
  // The slash is tried only when there is no backslash: a\b/c gives b/c.
  if (pos == std::string::npos) pos = path.rfind('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

namespace {

template <typename T>
void WriteMatValue(std::ostream& out, T value) {
  // The width applies to one value only, so it is set for each.
  out << std::setw(15) << std::fixed << std::setprecision(4) << static_cast<float>(value);
}

// Prints bytes as whole numbers, so 7 appears as 7 and not 7.0000.
template <>
void WriteMatValue<unsigned char>(std::ostream& out, unsigned char value) {
  out << std::setw(15) << static_cast<int>(value);
}

}  // namespace

template <typename T>
void saveMatToFile(const cv::Mat& matrix, const std::string& path) {
  if (matrix.data == nullptr || matrix.dims == 0 || matrix.total() == 0) {
    std::cout << "Invalid Mat. It is either empty" << std::endl;
    return;
  }
  // Rows are read as values of T: narrower elements would run past the data.
  if (matrix.elemSize1() != sizeof(T)) {
    std::cout << "Mat elements are not of the dumped type." << std::endl;
    return;
  }
  std::ofstream out(path, std::ios::trunc);
  if (!out.is_open()) {
    std::cout << "Could not open the file for writing." << std::endl;
    return;
  }
  for (int r = 0; r < matrix.rows; ++r) {
    // Uses the row step, since a view into a larger image has a gap after each row.
    const uint8_t* row = matrix.data + static_cast<size_t>(r) * matrix.step[0];
    for (int c = 0; c < matrix.cols; ++c) {
      if (c > 0) out << ", ";
      T value;
      std::memcpy(&value, row + static_cast<size_t>(c) * sizeof(T), sizeof(T));
      WriteMatValue<T>(out, value);
    }
    out << "\n" << std::flush;
  }
}

// The template body lives here, so other sources can link only against these three element types.
template void saveMatToFile<cv::float16_t>(const cv::Mat&, const std::string&);
template void saveMatToFile<float>(const cv::Mat&, const std::string&);
template void saveMatToFile<unsigned char>(const cv::Mat&, const std::string&);

}  // namespace file_utils

namespace {

// A fixed set that, unlike isspace, does not depend on the locale.
bool IsCSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// Edits the string in place and returns it, so calls can be nested. A string of only spaces
// becomes empty.
std::string& ltrim(std::string& s) {
  size_t i = 0;
  while (i < s.size() && IsCSpace(static_cast<unsigned char>(s[i]))) ++i;
  s.erase(0, i);
  return s;
}

std::string& rtrim(std::string& s) {
  size_t n = s.size();
  while (n > 0 && IsCSpace(static_cast<unsigned char>(s[n - 1]))) --n;
  s.erase(n);
  return s;
}

std::string& trim(std::string& s) { return ltrim(rtrim(s)); }

// Appends one class per non-blank line and does not clear `classes` first. For "cat\r\n\ndog" it
// adds cat and dog, since trim also removes the carriage return.
bool LoadClasses(const std::string& path, std::vector<std::string>& classes) {
  FILE* in = FuOpenForReading(path, "r");
  if (in == nullptr) return false;
  std::string line;
  for (int c = std::fgetc(in);; c = std::fgetc(in)) {
    // The end of the file also ends a line, so a last line without a newline is kept.
    if (c == EOF || c == '\n') {
      trim(line);
      if (!line.empty()) classes.push_back(line);
      line.clear();
      if (c == EOF) break;
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  std::fclose(in);
  return true;
}

std::vector<std::string> ParserFileNameAndSuffixNameFromPath(const std::string& path) {
  const long s = path.rfind('/') == std::string::npos ? -1 : static_cast<long>(path.rfind('/'));
  const long d = path.rfind('.') == std::string::npos ? -1 : static_cast<long>(path.rfind('.'));
  // For /a/b.txt, s is 2 and d is 4, so the name has 1 character, b, and the suffix is txt. With
  // no dot after the last slash the count is negative and the name is the rest of the path.
  const long count = d - s - 1;
  const size_t start = static_cast<size_t>(s + 1);
  std::string name = count < 0 ? path.substr(start) : path.substr(start, static_cast<size_t>(count));
  std::string suffix = path.substr(static_cast<size_t>(d + 1));
  return {name, suffix};
}

// Empty pieces in the middle are kept, but none follows a final delimiter: "a,,b" gives three
// pieces, "a," gives one.
std::vector<std::string> Split(const std::string& text, char delimiter) {
  std::vector<std::string> out;
  std::stringstream stream(text);
  std::string piece;
  while (std::getline(stream, piece, delimiter)) out.push_back(piece);
  return out;
}

}  // namespace vxa
