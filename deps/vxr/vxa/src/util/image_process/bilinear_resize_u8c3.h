/*
 * Declares the settings and entry points of the bilinear resize, together with the helper that
 * computes its sampling tables.
 */
#pragma once

#include <cstdint>
#include <vector>

namespace vxa {

enum BilinearResizeU8C3OutType : int32_t { kBilinearOutUInt8 = 0, kBilinearOutFloat32 = 1 };
enum BilinearResizeU8C3AccType : int32_t { kBilinearAccFixed = 0 };

struct BilinearResizeU8C3Config {
  int32_t thread_num = 4;
  int32_t mode = 5;
  // Must agree with normalize: float32 when it is on, uint8 when it is off; other pairs are
  // refused.
  BilinearResizeU8C3OutType out_type = kBilinearOutUInt8;
  bool align_corners = false;
  bool keep_ratio = false;
  bool planar = false;
  bool swap_rb = false;
  bool normalize = false;
  float scale = 1.0f;
  // Normalised output is (value * scale - mean) * norm. Both lists need at least three entries, in
  // source channel order even when swap_rb is set.
  std::vector<float> mean = {103.53f, 116.28f, 123.675f};
  std::vector<float> norm = {0.017429193f, 0.017507004f, 0.017124753f};
  int32_t pad_value = 127;
};

// Packed 8-bit three-channel image to a network input: bilinear resampling
// with 11-bit weights, optional letterbox, channel swap, planar output and
// normalisation. 0 done, -1 refused (nothing written).
int32_t BilinearResizeU8C3(const uint8_t* src, uint8_t* tar, int32_t src_w, int32_t src_h, int32_t tar_w,
                           int32_t tar_h, const BilinearResizeU8C3Config& config);
// Steps are in bytes. Planar output goes to tar if it is given, otherwise to the three planes,
// which share tar_step.
int32_t BilinearResizeU8C3(const uint8_t* src, uint8_t* tar, void* const* planes, int32_t src_w, int32_t src_h,
                           int32_t src_step, int32_t tar_w, int32_t tar_h, int32_t tar_step,
                           const BilinearResizeU8C3Config& config);

void CalcIalphaAndXofs(int32_t src_w, int32_t src_h, int32_t content_w, int32_t content_h, bool align_corners,
                       std::vector<int32_t>& xofs, std::vector<uint32_t>& ialpha, double& row_scale,
                       double& row_offset);

}  // namespace vxa
