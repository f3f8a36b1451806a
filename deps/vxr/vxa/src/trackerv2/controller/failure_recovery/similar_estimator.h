#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "trackerv2/operations/auto_buffer.h"

namespace vxa {

// How much the target looks now as it looked at the start, by coarse
// hue-saturation colour: 1 for the same colours, lower for others.
class HSVCorr {
 public:
  void Init(const cv::Mat& image, const cv::Rect_<double>& box);
  void Update(const cv::Mat& image, const cv::Rect_<double>& box);
  // 0 (with a warning) when either view is missing or no bin is filled.
  float GetCorr();
  // One 1 x 37 row: 7 x 5 hue-saturation counts, then the dark and the grey
  // pixel counts, of the visible part of the box scaled so that its longer
  // side is patch_size_. A box that does not meet the image gives an empty
  // row: a vanished target is not like anything.
  void CreatHist(const cv::Mat& image, const cv::Rect_<double>& box, cv::Mat& hist) const;

  const cv::Mat& init_hist() const { return init_hist_; }
  const cv::Mat& cur_hist() const { return cur_hist_; }

 private:
  float patch_size_ = 128.0f;
  cv::Mat cur_hist_;
  cv::Mat init_hist_;
};

// The same by grey-level normalised cross-correlation of square patches.
class PatchCorr {
 public:
  void Init(const cv::Mat& image, const cv::Rect_<double>& box);
  void Update(const cv::Mat& image, const cv::Rect_<double>& box);
  // The best correlation over shifts, at most 1. A featureless patch (a
  // covered lens, a blank wall) has no correlation with a textured one
  // (0); two featureless patches of the same brightness count as alike.
  float GetCorr();
  // The box enlarged 1.2 times about its centre, resampled to a patch of
  // side patch_size_, edge pixels repeated outside the image.
  cv::Mat NormlizePatch(const cv::Mat& image, const cv::Rect_<double>& box);
  // To zero mean and unit deviation in place; a uniform image becomes all
  // zero. Returns the standard deviation.
  static double Whiten(cv::Mat& mat);

 private:
  float patch_size_ = 128.0f;
  cv::Mat cur_patch_;
  cv::Mat init_patch_;
  AutoIncBuffer resize_buffer_;
};

}  // namespace vxa
