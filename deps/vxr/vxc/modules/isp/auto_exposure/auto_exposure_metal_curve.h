#pragma once

// Records and tables that the curve kernels of the Metal exposure back end
// share with its host code, in the byte layout the kernels read.

#include <cstdint>
#include <opencv2/core/mat.hpp>

namespace vxc {

// Slots of the kernels' float parameter block (64 floats).
enum AeCustomSlot : int {
  CUSTOM_EV_FACTOR = 0,    // numerator of the light-value index
  CUSTOM_LUMA_RATIO = 1,   // frame mean luma to its target
  CUSTOM_SRC_MEAN = 2,     // mean 8-bit gray of the statistics image x 256
  CUSTOM_RAW_MEAN = 3,     // mean raw gray, 10-bit scale
  CUSTOM_LV_INDEX = 4,     // light-value index
  CUSTOM_AWB_RG = 5,       // white-balance gain of red
  CUSTOM_AWB_BG = 6,       // white-balance gain of blue
  CUSTOM_YUV_OFS = 8,      // RGB to YUV rows Y, U, V over (R, G, B), then the luma offset
  CUSTOM_RGB_OFS = 20,     // YUV to RGB rows R, G, B over (Y, U, V), then the luma offset
  CUSTOM_AE_GAIN_OFS = 32  // gain index of each exposure-gain curve; <= 0 in the first: no EV-map gain
};
constexpr int kAeCustomParams = 64;

// Element offsets of the static curve block (1280 16-bit elements): inverse
// gamma, gamma as 256 pairs, inverse CE, CE.
constexpr int IGAMMA_IDX = 0;
constexpr int GAMMA_IDX = 256;
constexpr int ICE_IDX = 768;
constexpr int CE_IDX = 1024;
constexpr int kAeStaticCurveElements = 1280;

constexpr int AEGAIN_CURVE_NUM = 8;
constexpr int AEGAIN_CURVE_SIZE = 256;

// One exposure-gain curve: its gain index and its 16-bit output per 8-bit input.
struct crvimg_ae_gains {
  float index;
  uint16_t curve[AEGAIN_CURVE_SIZE];
};

// A face rectangle in the kernel's grid and the mapping of a position
// normalised to it into the face weight map (offset x, y, scale x, y).
struct FaceAeRoi {
  int32_t face_roi[4];
  float weight_roi[4];
};

struct FaceAeInfo {
  int32_t roi_cnt[4];  // [0]: valid rectangles, 0..4
  FaceAeRoi face_ae[4];
  float face_luma_ratio[4];
};

static_assert(sizeof(crvimg_ae_gains) == 516, "exposure-gain record layout");
static_assert(sizeof(FaceAeRoi) == 32, "face record layout");
static_assert(sizeof(FaceAeInfo) == 160, "face block layout");

// The pair table of a one-row 16-bit curve: entry 2i is c[i], entry 2i + 1
// is c[i + 1], the last pair repeats the last value. Elements are taken in
// row-major order.
void convertLUTToLutPair(const cv::Mat& lut, cv::Mat& pairs);

// Writes slots 8..17 and 20..29 of `custom` for a colour space
// (eYuvEnc, eColorRange values); false and nothing written for any other.
bool AeColourConversionSlots(int yuv_enc, int color_range, float* custom);

// Registers the curve kernels with the device (done once).
void RegisterAeCurveKernels();

}  // namespace vxc
