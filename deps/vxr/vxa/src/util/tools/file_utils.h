#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace cv {
class Mat;
}

namespace vxa {

// Whole-file reader and writer. Reads and writes report short transfers.
class File {
 public:
  File(const std::string& path, const char* mode);
  ~File();

  File(const File&) = delete;
  File& operator=(const File&) = delete;

  int Open(const std::string& path, const char* mode);
  int64_t Size();
  // Reads the whole file from the current position; -1 on a short read or a
  // file of 4 GiB or more.
  int Read();
  // -1 when fewer than `length` bytes were read.
  int Read(void* buffer, unsigned length);
  // -1 when fewer than `length` bytes were written.
  int Write(const void* data, unsigned length);
  uint8_t* Data();
  int status() const { return status_; }

 private:
  FILE* file_ = nullptr;
  int64_t size_ = 0;
  std::unique_ptr<uint8_t[]> data_;
  int status_ = 0;
};

// An owned binary read handle; `file` is null when the open failed.
class FileLoader {
 public:
  explicit FileLoader(const char* path);
  ~FileLoader();

  FileLoader(const FileLoader&) = delete;
  FileLoader& operator=(const FileLoader&) = delete;

  FILE* file = nullptr;
};

namespace file_utils {

struct FileInfo {
  std::string name;
  bool is_dir = false;
};

// Whole-file reads refuse files larger than this.
constexpr size_t kMaxReadFileBytes = 256u * 1024 * 1024;

// Opens a regular file for reading without ever blocking on a FIFO or
// device; -1 with `*error` set (EINVAL for a file that is not regular,
// ELOOP for a refused link) otherwise. The caller closes the descriptor.
int OpenRegularFile(const std::string& path, bool follow_links, int* error);

bool FileExists(const std::string& path);
bool DirExists(const std::string& path);
int ReadFile(const std::string& path, std::string& text);
int ReadFile(const std::string& path, std::vector<uint8_t>& bytes);
int ReadFile(const std::string& path, std::vector<uint32_t>& words);
// Creates the folder and its missing ancestors, none of them world-writable.
int CreateDir(const std::string& path);
int CreateDirFull(const std::string& path);
bool IsTokenExtension(const std::string& name, const std::string& ending);
void RemovEmptyFiles(const std::string& folder, bool by_ending, const std::string& ending);
int RemoveDir(const std::string& path);
std::vector<FileInfo> ListDir(const std::string& path);
bool IsDirEmpty(const std::string& path);
FILE* OpenBinaryFile(const std::string& path, bool for_writing);
std::string Basename(const std::string& path);
template <typename T>
void saveMatToFile(const cv::Mat& matrix, const std::string& path);

}  // namespace file_utils

std::string& ltrim(std::string& s);
std::string& rtrim(std::string& s);
std::string& trim(std::string& s);
bool LoadClasses(const std::string& path, std::vector<std::string>& classes);
std::vector<std::string> ParserFileNameAndSuffixNameFromPath(const std::string& path);
std::vector<std::string> Split(const std::string& text, char delimiter);

}  // namespace vxa
