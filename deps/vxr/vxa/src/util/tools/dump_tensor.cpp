/*
 * Writes MNN tensors as text tables and opens a list file for appending. GetMNNTensorDataType
 * reduces the tensor's type to a small code, which DumpMNNTensor2File uses to choose how each
 * element is read and printed. The data must already be in host memory: a null host pointer gives
 * an empty file.
 */
#include "util/tools/dump_tensor.h"

#include <cstdio>

#include "mnn/tensor.h"
#include "util/tools/file_utils.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxa {
namespace util {

int32_t GetMNNTensorDataType(const MNN::Tensor* tensor) {
  if (tensor == nullptr) return -1;
  const auto type = tensor->getType();
  // Rounds up to whole bytes: 1 to 8 bits count as 1.
  const int bytes = (type.bits + 7) / 8;
  // A float of any width gives 0, so the dump checks the width itself.
  if (type.code == 2) return 0;
  if (type.code == 0 && bytes == 4) return 1;
  if (type.code == 1 && bytes == 1) return 3;
  if (type.code == 0 && bytes == 1) return 2;
  return -1;
}

void DumpMNNTensor2File(const MNN::Tensor* tensor, const char* path) {
  // Opened before the checks, so a rejected tensor still leaves an empty file.
  FILE* out = path != nullptr ? std::fopen(path, "w") : nullptr;
  if (tensor == nullptr) {
    if (out != nullptr) std::fclose(out);
    return;
  }
  const int type = GetMNNTensorDataType(tensor);
  if (type < 0) {
    VXA_LOGE("error, unsupported data type.\n");
    if (out != nullptr) std::fclose(out);
    return;
  }
  if (out == nullptr) return;
  const int bytes = (tensor->getType().bits + 7) / 8;
  if (type == 0 && bytes != 4) {
    // Elements are written as 32-bit floats; other widths would be misread.
    VXA_LOGE("error, unsupported data type.\n");
    std::fclose(out);
    return;
  }
  const int columns = tensor->dimensions() < 2 ? 1 : tensor->length(tensor->dimensions() - 1);
  // For 48 bytes of 4-byte floats with a last dimension of 4, this is 48 / 4 / 4 = 3 rows.
  const int rows = columns > 0 ? tensor->size() / bytes / columns : 0;
  const void* host = tensor->host<void>();
  for (int r = 0; r < rows && host != nullptr; ++r) {
    for (int c = 0; c < columns; ++c) {
      const size_t i = static_cast<size_t>(r) * columns + c;
      switch (type) {
        case 0:
          std::fprintf(out, "%g\t", static_cast<const float*>(host)[i]);
          break;
        case 1:
          std::fprintf(out, "%d\t", static_cast<const int32_t*>(host)[i]);
          break;
        case 2:
          std::fprintf(out, "%d\t", static_cast<const int8_t*>(host)[i]);
          break;
        case 3:
          std::fprintf(out, "%u\t", static_cast<const uint8_t*>(host)[i]);
          break;
      }
    }
    std::fputc('\n', out);
  }
  std::fclose(out);
}

QuantizedSourceSaver::QuantizedSourceSaver(const std::string& directory, bool flag)
    : directory_(directory), flag_(flag) {
  // The guard reads status_ when this body ends, so a failure set below is still logged.
  log_util::LogGuard guard("dump_tensor", &status_);
  file_utils::CreateDir(directory_);
  list_file_.open(directory_ + "/quatized_list.txt", std::ios::app);
  if (!list_file_.is_open()) status_ = 1;
}

QuantizedSourceSaver::~QuantizedSourceSaver() {
  if (list_file_.is_open()) {
    list_file_.flush();
    list_file_.close();
  }
}

}  // namespace util
}  // namespace vxa
