#pragma once

// Numeric kernels of the SiamRPN detect branch on MNN.

namespace vxt {

// Depthwise valid cross-correlation, stride 1, no padding, no bias: every
// channel of the planar input (channels x height x width) correlated with
// the same channel of the kernel (channels x kernel_height x kernel_width),
// not flipped, into the caller's output of channels x (height -
// kernel_height + 1) x (width - kernel_width + 1). Channels go in groups of
// four lanes; the output pixels of a group are summed in parallel, each by
// one task over the taps in row-major order, so the result does not depend
// on the number of threads. Returns false, writing nothing, when a pointer
// is null, channels < 1, or the kernel is empty or larger than the input.
bool DepthwiseConv2DPackC4_S1D1P0B0(const float* input, const float* kernel, float* output, int channels,
                                    int height, int width, int kernel_height, int kernel_width);

}  // namespace vxt
