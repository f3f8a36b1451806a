#pragma once

// A bounds-checked reader of the little of the ONNX wire format the layer
// needs: the graph's input and output names and their shapes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mnn_layer {

struct OnnxValueInfo {
  std::string name;
  int32_t elem_type = 0;   // 1 float
  std::vector<int64_t> dims;  // -1 for a symbolic or unknown extent
};

struct OnnxGraphInfo {
  std::vector<OnnxValueInfo> inputs;  // without initializers
  std::vector<OnnxValueInfo> outputs;
};

// False when the bytes are not a well-formed model with a graph.
bool ParseOnnxGraph(const uint8_t* data, size_t size, OnnxGraphInfo* info);

}  // namespace mnn_layer
