#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace MNN {
class Tensor;
}

namespace vxa {
namespace util {

// Writes a host tensor as a tab-separated table, one line per row of its
// last dimension. An unwritable path writes nothing.
void DumpMNNTensor2File(const MNN::Tensor* tensor, const char* path);
// 0 float, 1 int32, 2 int8, 3 uint8, -1 anything else.
int32_t GetMNNTensorDataType(const MNN::Tensor* tensor);

// Opens "quatized_list.txt" in a folder for appending.
class QuantizedSourceSaver {
 public:
  QuantizedSourceSaver(const std::string& directory, bool flag);
  ~QuantizedSourceSaver();
  int32_t IsOpen() const { return status_; }

 private:
  int32_t status_ = 0;
  std::string directory_;
  int32_t count_ = 0;
  bool flag_ = false;
  std::ofstream list_file_;
};

}  // namespace util
}  // namespace vxa
