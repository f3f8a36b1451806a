#pragma once

// The beauty renderer on the CPU: the same smoothing, whitening, tones,
// colour look, clarity and sharpening as the OpenGL passes, for machines
// whose OpenGL is a software rasteriser (or absent). The two reduced-size
// passes run at a quarter of the frame size, which is all their smooth
// results need; the full-size pass works row by row on float rows, spread
// over the cores by OpenCV's thread pool.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace effectsdk {

struct BeautyParams {
  float smooth = 0, whiten = 0, clear = 0, sharp = 0;
  float fenbai = 0, lengbai = 0;
  float makeup = 0, filter = 0;
  float gain[3] = {1, 1, 1};  // red, green, blue
  float lift[3] = {0, 0, 0};
  float sat = 1;
};

// The tone curve of `p` (whitening, then the warm and the cool tone) for n
// values in 0..1 of one channel (0 blue, 1 green, 2 red), in the eight-lane
// form the full-size pass computes it in. Returns false, writing nothing,
// where the processor lacks that form's instructions.
bool ToneCurveRow(const BeautyParams& p, int channel, const float* in, int n, float* out);
// The smoothing's weight exp(-d / 0.02) of n squared colour distances d >= 0,
// in the same eight-lane form; false where the processor lacks it.
bool ColourWeightRow(const float* d, int n, float* out);

class CpuBeautyRenderer {
 public:
  // `src` and `dst` are BGRA rows of `width` pixels; they may be the same
  // buffer. Scratch buffers are kept from frame to frame.
  void Render(const BeautyParams& p, const uint8_t* src, size_t src_stride, uint8_t* dst,
              size_t dst_stride, int width, int height);
  // Off, the portable row loops run where the processor has AVX2 too, so
  // that the two forms can be held against each other.
  void SetVectorPath(bool on) { vector_path_ = on; }

 private:
  void SmoothPass(float radius_q);
  void WidePass(float radius_q);
  void BuildToneLut(const BeautyParams& p);

  cv::Mat q8_;            // the quarter-size picture (BGRA)
  cv::Mat quarter_planes_[3];  // b, g, r in 0..1, each CV_32FC1 with a replicated border
  cv::Mat quarter_luma_;  // CV_32FC1, same border
  cv::Mat smooth_q_, wide_q_;        // CV_8UC4 / CV_8UC1 at quarter size
  cv::Mat wide_qf_;                  // the wide luma in 0..1 (CV_32FC1)
  cv::Mat smooth_full_, wide_full_;  // at full size: CV_8UC4, and CV_32FC1 in 0..1
  cv::Mat edge_rows_;  // originals of the rows next to each band (in place)
  std::vector<float> tone_lut_[3];  // b, g, r
  float tone_key_[3] = {-1, -1, -1};
  bool vector_path_ = true;
};

}  // namespace effectsdk
