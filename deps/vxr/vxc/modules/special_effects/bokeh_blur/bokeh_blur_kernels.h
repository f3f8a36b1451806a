#pragma once

namespace vxc {

// Library text of the blur, circle-of-confusion, resampling, colour
// conversion and background replacement kernels, compiled under the key
// "bokeh_blur_metal_kernel_srcs".
extern const char* const bokeh_blur_metal_kernel_srcs;

// Binds the kernels the library names; once per process, before the first
// compilation of the library. False when a name was already taken by
// another kernel (the failure is logged).
bool RegisterBokehBlurKernels();

}  // namespace vxc
