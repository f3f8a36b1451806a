#pragma once

#include <cstddef>
#include <opencv2/dnn.hpp>

namespace mnn_layer {

// Reads a graph as cv::dnn::readNetFromONNX does, with the engine's own
// convolution in place of the reader's for 2-D convolutions with constant
// weights (any other form keeps the reader's). Other networks the process
// reads keep the reader's convolution. Throws as the reader does.
cv::dnn::Net ReadOnnxWithFastConvolution(const char* bytes, size_t size);

}  // namespace mnn_layer
