#pragma once

// Applies a colour style to video frames through a 17 x 17 x 17 lookup
// table that a caller's style model refreshes every few frames; each new
// table is blended into the one in use, so the style changes smoothly.

#include <functional>

#include <opencv2/core.hpp>

#include "Utils/aError.h"
#include "Utils/camfx_api.h"
#include "Utils/enums.h"
#include "metal/cv_pixel_buffer_pack.h"

namespace vxc {

// (frame scaled to 256 x 256 RGB, identity table, caller's feature, new
// table out: 289 x 17, three bytes).
using UpdateNeuralLutFn =
    std::function<aError(const cv::Mat& image, const cv::Mat& lut_mat, const cv::Mat& feature, cv::Mat& lut_out)>;

class NeuralLutSmoothBase;

class CAMFX_API NeuralLutSmooth {
 public:
  NeuralLutSmooth() = default;
  ~NeuralLutSmooth();
  NeuralLutSmooth(const NeuralLutSmooth&) = delete;
  NeuralLutSmooth& operator=(const NeuralLutSmooth&) = delete;

  static bool IsComputeTypeSupport(eComputeType type);

  // Opens the CPU (type 1) or Metal (type 3) implementation for frames of
  // width x height.
  aError Open(eComputeType type, int width, int height);
  void SetPixelFormat(ePixelFormat format);
  void SetUpdateNeuralLutCallback(UpdateNeuralLutFn fn);
  // The style model runs on every interval-th frame (1 or more).
  void SetUpdateNeuralLutInterval(int interval);
  // The next frame runs the model and takes its table unblended.
  void ResetFeatureStyle();
  // The table in use (a header on its storage), empty before the first frame.
  cv::Mat GetCurrentLutMat();
  void SetLutMat(cv::Mat& lut);

  // lut_alpha: weight of a new table in the blend; total: strength of the
  // whole effect; lumi: strength of the table on lightness.
  aError Process(const cv::Mat& src, cv::Mat& dst, const cv::Mat& feature, float lut_alpha, float total, float lumi);
  aError Reset(int width, int height);
  aError Process(CVPixelBufferRef src, CVPixelBufferRef dst, const cv::Mat& feature, float lut_alpha, float total,
                 float lumi);

 private:
  NeuralLutSmoothBase* impl_ = nullptr;
};

}  // namespace vxc
