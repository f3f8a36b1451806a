#pragma once

// A two-lens window whose window maps stay for several frames, drawn from
// one record per pixel instead of the two lens maps and two weights the
// stitch renderer reads at every pixel.

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <vector>

namespace vxc {

// Draws what the stitch renderer draws for a window that meets its maps one
// to one, without panorama alpha or colour gains: a pixel that one lens
// alone sees is that lens's bilinear sample limited to the maximum, a pixel
// that no lens sees is 0, any other the weighted mean of the lenses that see
// it, rounded; the same arithmetic in the same order, so the same bytes.
// Most pixels are seen by one lens alone away from its last row and column:
// their record is the lens, the byte offset of the top-left sample and the
// two fractions (12 bytes). The others are kept in a table of their own.
class FusedWindow {
 public:
  // Records of two lenses' window maps (CV_32FC2) and weights (CV_32FC1),
  // all of one size of at least 2x2, for lens images of the sizes, row
  // steps and type of `lenses` (8- or 16-bit, one or two channels) and
  // samples limited to `maxValue`; `invalid` is the map value of points
  // outside every lens (the renderer's invalid map value). False, with
  // nothing kept, for anything else.
  bool Build(const std::vector<cv::Mat>& maps, const std::vector<cv::Mat>& alphas, const std::vector<cv::Mat>& lenses,
             double maxValue, cv::Vec2f invalid);
  // Whether these lens images, destination, limit and invalid map value
  // are what the records were made for.
  bool Fits(const std::vector<cv::Mat>& lenses, const cv::Mat& dst, double maxValue, cv::Vec2f invalid) const;
  // The window of `lenses` into `dst`; only after Fits.
  void Render(const std::vector<cv::Mat>& lenses, cv::Mat& dst) const;
  void Clear();
  bool Valid() const { return valid_; }
  // The same window drawn straight from the maps, without records (for a
  // view drawn once); false, with `dst` untouched, where Build would refuse
  // or `dst` is not of the maps' size and the lenses' type.
  static bool DrawDirect(const std::vector<cv::Mat>& maps, const std::vector<cv::Mat>& alphas,
                         const std::vector<cv::Mat>& lenses, double maxValue, cv::Vec2f invalid, cv::Mat& dst);

  // A pixel's record: the top bit marks a pixel of the table (with the next
  // bit clear) or without a lens (with it set); otherwise bit 28 is the lens
  // and the low 28 bits the byte offset of the sample's top-left corner.
  static constexpr uint32_t kTable = 0x80000000u;
  static constexpr uint32_t kEmpty = 0xC0000000u;
  static constexpr uint32_t kLensBit = 0x10000000u;
  static constexpr uint32_t kOffsetMask = 0x0FFFFFFFu;

  // A pixel of the table: one lens alone at its last row or column (`sum`
  // false), or the sum of the lenses that see it, in lens order.
  struct Term {
    int lens = 0;
    float px = 0.f, py = 0.f, w = 0.f;
  };
  struct TablePixel {
    int col = 0;
    bool sum = false;
    int count = 0;
    Term parts[2];
  };

 private:
  template <typename T, int N>
  void RenderRows(const std::vector<cv::Mat>& lenses, cv::Mat& dst, int r0, int r1) const;

  bool valid_ = false;
  int width_ = 0, height_ = 0, type_ = -1;
  double max_value_ = 0;
  cv::Vec2f invalid_{-1.f, -1.f};
  cv::Size lens_size_[2];
  size_t lens_step_[2] = {0, 0};
  std::vector<uint32_t> code_;
  std::vector<float> fx_, fy_;
  std::vector<TablePixel> table_;
  // Row r's table pixels are table_[row_start_[r] .. row_start_[r + 1]).
  std::vector<int> row_start_;
};

}  // namespace vxc
