#pragma once

// Cell-based gradient-orientation features of a fixed-size 8-bit patch,
// computed in scratch memory that Create sizes once: block-normalised HOG,
// FHOG, a plain clipped histogram and a fused line-by-line 8-sector
// histogram. The feature type chooses the path and the channels handed out.
//
// Layout: images are row-major floats; a feature plane holds one float per
// cell, cells_y rows of cells_x; histogram entry (o, r, c) lies at
// o * cells + r * cells_x + c. Gx is the gradient across rows (down the
// image), Gy the gradient along a row (to the right); orientations are
// atan2(Gy, Gx).

#include <opencv2/core/mat.hpp>
#include <vector>

#include "trackerv2/operations/auto_buffer.h"

namespace vxt_zede {

enum CfFeatureType : int {
  CF_GRAY = 1,
  CF_BGR = 2,
  CF_FHOG_27 = 11,
  CF_FHOG_31 = 12,
  CF_FHOG_SIGNED = 13,
  CF_FHOG_UNSIGNED = 14,
  CF_FHOG_TEXTURE = 15,
  CF_FHOG_UNSIGNED_TEXTURE = 16,
  CF_HOG_36 = 21,
  CF_HOG8_BLOCK0 = 22,
  CF_HOG8_BLOCK1 = 23,
  CF_HOG8_BLOCK2 = 24,
  CF_HOG8_BLOCK3 = 25,
  CF_HOG8_BLOCK_SUM = 26,
  CF_HIST8 = 31,
  CF_HIST8_SECTOR = 32,
};

// The gradients of image row `row_index` of a row-major float image: across
// rows (central differences, one-sided with factor 1 on the first and last
// rows) and along the row (likewise at the first and last columns).
void RowGradient(float* image, float* g_across, float* g_along, int width, int height, int row_index);

class HogExactor {
 public:
  struct Config {
    int width = 0;
    int height = 0;
    int cell_size = 4;
    int num_orients = 9;
    // Negative: no orientation interpolation; odd: spatial interpolation
    // over cells and a gain on the border cells.
    int soft_bin = -1;
    float clip = 0.2f;
    // 0 HOG, 1 FHOG, 2 plain histogram, 3 line path.
    int variant = 1;
    // Planes reserved in the output.
    int out_channels = 36;
  };

  enum HogChannelType : int {
    HOG_CH_PER_BLOCK = 0,
    HOG_CH_BLOCK_SUM = 1,
    HOG_CH_TEXTURE = 2,
    HOG_CH_CLIP_X4 = 3,
    HOG_CH_CLIP_CELL = 4,
  };

  HogExactor() = default;
  HogExactor(const HogExactor&) = delete;
  HogExactor& operator=(const HogExactor&) = delete;

  // Settings from the feature type; always true.
  bool Create(const cv::Size& size, CfFeatureType type);
  // Sizes the scratch (it only grows); always true.
  bool Create(const Config& config);

  // Channels the feature type hands out.
  int GetOutFeatLen() const;
  const Config& config() const { return config_; }
  int cells_x() const { return cells_x_; }
  int cells_y() const { return cells_y_; }
  // All out_channels planes of the last extraction.
  const float* output() const { return out_; }

  // image: 8-bit, 1 or 3 channels, exactly width x height, at least 2 x 2.
  void ExactFeatureHOG(const cv::Mat& image);
  // The handed-out channels, plane after plane, into stacked's data.
  void ExactFeatureStack(const cv::Mat& image, cv::Mat& stacked);
  // Handed-out channel k into planes[k] (continuous floats of cells each).
  void ExactFeatureSlice(const cv::Mat& image, std::vector<cv::Mat>& planes);

  // Exact gradient magnitude of a continuous one-channel float image.
  static void ExactGradientMag(const cv::Mat& src, cv::Mat& dst, vxa::AutoIncBuffer& scratch);

  void GradientMag(float* image, float* mag, float* orient, int channels, bool full);
  void GradientHist(float* mag, float* orient, float* hist, int orients, int soft_bin, bool full);
  void GetNormMatrix(float* hist, float* norm, int cell_size);
  void GetHogChannels(float* out, const float* hist, const float* norm, int orients, float clip,
                      HogChannelType type);
  void ExactFelzHOG(float* mag, float* orient, float* out);
  void GradientMagHistLineSep8SSE(float* gray, float* hist);

 private:
  // Copies the handed-out plane k (summing the four blocks for the
  // block-sum type) into dst.
  void CopyPlane(int k, float* dst) const;
  int FirstPlane() const;

  Config config_;
  CfFeatureType feature_type_ = CF_FHOG_31;
  int cells_x_ = 0;
  int cells_y_ = 0;
  int out_channels_ = 36;

  vxa::AutoIncBuffer image_buf_;
  float* mag_ = nullptr;
  float* orient_ = nullptr;
  float* gray_ = nullptr;
  float* out_ = nullptr;

  vxa::AutoIncBuffer row_buf_;
  float* m2_ = nullptr;
  float* gx_ = nullptr;
  float* gy_ = nullptr;
  float* m0_row_ = nullptr;
  float* m1_row_ = nullptr;
  int* o0_row_ = nullptr;
  int* o1_row_ = nullptr;

  vxa::AutoIncBuffer hist_buf_;
  float* r1_ = nullptr;
  float* r2_ = nullptr;
  float* norm_ = nullptr;
};

}  // namespace vxt_zede
