#pragma once

#include <opencv2/core/mat.hpp>

#include "trackerv2/operations/auto_buffer.h"

namespace vxa {

// One stored appearance sample of a target.
struct HistExemplar {
  cv::Mat sample;        // 8-bit three-channel patch as the owner keeps it
  cv::Mat feature;       // whitened grey CV_32FC1 patch of the matcher's size
  cv::Mat template_fft;  // spectrum of feature at the top-left of the canvas
  cv::Mat image_fft;     // spectrum of feature at the canvas centre offset
  cv::Mat extra;         // the owner's, never touched here
  double strength = 0.0;

  // A deep copy: no matrix shares memory with this one.
  HistExemplar Clone() const;
};

// Scores two exemplars by the best linear cross-correlation of their
// features over shifts up to about half a patch, divided by the area: for
// whitened features, the normalised correlation of the best-aligned pair.
class ExemplarMatcher {
 public:
  explicit ExemplarMatcher(const cv::Size& patch);

  void UpdateTemplateFft(HistExemplar& ex);
  void UpdateImageFft(HistExemplar& ex);
  void UpdateAllFft(HistExemplar& ex);
  void DoTemplateDft(const cv::Mat& feature, cv::Mat& spectrum);
  void DoImageDft(const cv::Mat& feature, cv::Mat& spectrum);
  // out(dy, dx) = sum_p fA(p + (dx - w/2, dy - h/2)) fB(p) for a the image
  // spectrum of A and b the template spectrum of B.
  void DoConvInSpec(const cv::Mat& a, const cv::Mat& b, cv::Mat& out);
  // Uses a's image spectrum and b's template spectrum.
  float GetCorrScoreFast(const HistExemplar& a, const HistExemplar& b);

  const cv::Size& patch() const { return patch_; }
  cv::Size canvas() const { return template_canvas_.size(); }
  cv::Point centre() const { return centre_; }

 private:
  cv::Size patch_;
  cv::Size full_;
  int dft_w_;
  int dft_h_;
  cv::Point centre_;
  cv::Mat correlation_;
  cv::Mat template_canvas_;
  cv::Mat image_canvas_;
  cv::Mat inverse_;
  cv::Mat template_shape_;
  cv::Mat image_shape_;
  cv::Mat product_;
  AutoIncBuffer buf_;
};

}  // namespace vxa
