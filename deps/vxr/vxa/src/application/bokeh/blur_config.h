#pragma once

#include <cstdint>

namespace vxa {
namespace bokeh {

// Weighting of the two-stage blur kernels. Only -1 is tested for; every
// other value behaves as the highlight blur.
enum SpotTypes : int32_t {
  kSpotTypeNone = -1,      // plain disc blur: a pixel weighs the inverse of its disc area
  kSpotTypeHighlight = 0,  // bright, strongly blurred pixels weigh more and bloom into discs
};

// Configuration of the portrait bokeh, shared by the context, the renderer
// and the kernels. Every caller fills all five fields.
struct BlurConfig {
  int32_t method;        // 1: one-row BGR kernel; otherwise the two-stage kernels (I420 only at 0)
  SpotTypes spot_type;   // handed to the two-stage kernels
  int32_t blur_mode;     // 0 normal, 1 and 2 full-size renders, 3 depth
  int32_t image_format;  // 0: 8-bit BGR; 1: planar I420 in one 8-bit channel
  float reserved;        // read by nothing
};

// Status codes of the portrait bokeh besides 0 (success).
enum BokehStatus : int {
  kBokehInvalidInput = 3,     // empty, mistyped or mismatched images, a level below 1, unusable settings
  kBokehMatrixFailure = 4,    // the matrix library failed (for example an allocation)
  kBokehNotOpen = 106,        // no usable segmentor, depth estimator or renderer
  kBokehSmoothRefused = 291,  // temporal smoothing of an empty map or into a non-empty output
  kBokehNoResult = 900,       // no rendered frame to hand out
};

}  // namespace bokeh
}  // namespace vxa
