#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <opencv2/core.hpp>

#include "metal/cv_pixel_buffer_pack.h"

namespace vxb {
namespace bokeh_blur {

class ChromaKeyFilterWrapper;

// Chroma distance of every pixel of an 8-bit R, G, B image from the key
// colour (R, G, B, 0) in the Cb-Cr plane, as a one-channel float image.
// An empty image or one of another type gives an empty result.
cv::Mat CalChromaDistMap(const cv::Mat& image, const cv::Scalar& key_color);

// Finds the keyer similarity and smoothness that key one frame against one
// key colour: each candidate is keyed on the GPU through the filter wrapper
// and its alpha judged against the frame's chroma distance, or against a
// person mask. Spill and edge enhancement are not searched (30 and 20).
//
// Key colours are (R, G, B, 0). Results are 0 or -1; no exception leaves an
// operation. One thread at a time; the frame's pixel buffer must stay alive
// until the search that follows SetPixelBuffer has returned.
class AutoTune {
 public:
  AutoTune();
  ~AutoTune();
  AutoTune(const AutoTune&) = delete;
  AutoTune& operator=(const AutoTune&) = delete;

  int SetInputImage(const cv::Mat& image);
  // A BGRA frame; it is not retained.
  int SetPixelBuffer(vxc::CVPixelBufferRef frame);
  int OpenChromaKeyFilter(const std::shared_ptr<ChromaKeyFilterWrapper>& filter);

  int OptimizeWithMask(const cv::Scalar& key_color, const cv::Mat& mask, float& similarity, float& smoothness,
                       cv::Scalar& key_color_out, bool manual);
  int OptimizeWithoutMask(const cv::Scalar& key_color, float& similarity, float& smoothness,
                          cv::Scalar& key_color_out, bool manual);
  int GetspillAndEdgeEnhance(float& spill, float& edge_enhance) const;

  // "green", "blue" or "other_color".
  void IsColorCloserToGreenOrBlue(const cv::Scalar& key_color, std::string& tendency) const;

  // Measures without a person mask: `frame` 8-bit BGRA, maps one-channel
  // float of the frame's size.
  int CalculateBackgroundRemovalRatioWithoutMask(const cv::Mat& frame, const cv::Mat& alpha,
                                                 const cv::Scalar& key_color, float& ratio);
  int CalculateTargetAreaKeepWithoutMask(const cv::Mat& frame, const cv::Mat& alpha, const cv::Scalar& key_color,
                                         float& ratio);
  int CalProtectedAreaLossWithoutMask(const cv::Mat& alpha, const cv::Mat& dist, float& loss);
  int CalTargetAreaKeepWithoutMask(const cv::Mat& alpha, const cv::Mat& dist, float& keep);

  // Searches without a person mask.
  int OptimizeWithoutMask_with_manual(const cv::Scalar& key_color, float& similarity, float& smoothness,
                                      cv::Scalar& key_color_out);
  int OptimizeWithoutMask_without_manual(const cv::Scalar& key_color, float& similarity, float& smoothness,
                                         cv::Scalar& key_color_out);
  int OptimizeWithoutMask_for_person_blue_with_manual(const cv::Scalar& key_color, float& similarity,
                                                      float& smoothness, cv::Scalar& key_color_out);
  int OptimizeWithoutMask_for_person_blue_without_manual(const cv::Scalar& key_color, float& similarity,
                                                         float& smoothness, cv::Scalar& key_color_out);
  float OptimizeSimilarityWithoutMask(const cv::Mat& dist);
  float OptimizeSmoothnessWithoutMask(const cv::Mat& dist, float similarity);

  // Searches and measures with a person mask (8-bit, high on the person).
  int OptimizeWithMask_with_manual(const cv::Scalar& key_color, const cv::Mat& mask, float& similarity,
                                   float& smoothness, cv::Scalar& key_color_out);
  int OptimizeWithMask_without_manual(const cv::Scalar& key_color, const cv::Mat& mask, float& similarity,
                                      float& smoothness, cv::Scalar& key_color_out);
  float OptimizeSimilarityWithMask(const cv::Scalar& key_color, const cv::Mat& mask, bool green);
  float OptimizeSmoothnessWithMask(const cv::Scalar& key_color, const cv::Mat& mask, float similarity, bool green);
  int CalculateBackgroundRemovalRatioWithMask(const cv::Mat& frame, const cv::Mat& alpha, const cv::Scalar& key_color,
                                              float& ratio);
  int CalPersonAreaLossWithMask(const cv::Mat& alpha, const cv::Mat& mask, float& loss);
  int CalBackgroundAreaKeepWithMask(const cv::Mat& alpha, const cv::Mat& mask, const cv::Scalar& key_color,
                                    float& keep);

  // Sees the similarity and smoothness of every keying a search asks for,
  // in order, before the keyer runs; nothing watches in the application.
  using KeyingObserver = std::function<void(float similarity, float smoothness)>;
  void SetKeyingObserver(KeyingObserver observer) { keying_observer_ = std::move(observer); }

 private:
  // Keys the frame at (similarity, smoothness) into the alpha buffer and
  // reads the alpha back as floats 0..1.
  int EvaluateAlpha(float similarity, float smoothness, cv::Mat& alpha, std::string* error);
  // The frame and the keyer a search needs, consistent with each other.
  bool ReadyToTune() const;
  void SetupKeyer(const cv::Scalar& key_color);
  // The search pair of the tuning without a mask; false when not ready.
  bool SearchWithoutMask(const cv::Scalar& key_color, std::string& tendency, float& similarity, float& smoothness);
  void ForgetFrame();

  cv::Mat input_image_;
  vxc::CVPixelBufferRef input_buffer_ = nullptr;
  vxc::CVPixelBufferRef alpha_buffer_ = nullptr;
  std::shared_ptr<vxc::CVPixelBufferPack> alpha_pack_;
  std::shared_ptr<ChromaKeyFilterWrapper> filter_;
  float spill_ = 30.f;
  float edge_enhance_ = 20.f;
  KeyingObserver keying_observer_;
};

}  // namespace bokeh_blur
}  // namespace vxb
