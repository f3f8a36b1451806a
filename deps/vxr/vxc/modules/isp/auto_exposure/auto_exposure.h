#pragma once

// Auto exposure for video: opened for a compute back end with a
// configuration, then handed one frame at a time with its parameter block
// (ISP records, detected faces, window projection). For every frame it
// meters and smooths the exposure toward a luma target that depends on the
// light level, the faces and the scene, and writes the corrected frame.

#include <cstdint>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <vector>

#include "Utils/aError.h"
#include "Utils/camfx_api.h"
#include "Utils/enums.h"
#include "auto_exposure_def.h"

namespace vxc {

class AutoExposureBase;

class CAMFX_API AutoExposure {
 public:
  AutoExposure();
  ~AutoExposure();
  AutoExposure(const AutoExposure&) = delete;
  AutoExposure& operator=(const AutoExposure&) = delete;

  static bool IsComputeTypeSupport(eComputeType type);

  // Builds the back end for `type` (CPU = 1; Metal = 3 where the Metal back
  // end is part of the build) from a copy of config. Other types give -3.
  aError Open(const ae::AeConfig& config, eComputeType type);

  // Settings of the opened back end; nothing before the first Open.
  void SetPixelFormat(ePixelFormat fmt);
  void SetColorSpace(eYuvEnc enc, eColorRange range);
  void SetGlobalFaceAe(bool on);
  void SetAutoWhiteBalance(bool on);
  void SetEvMap(bool on);

  // One frame; -11 before a successful Open, -2 for the form the back end
  // does not take.
  aError Process(const cv::Mat& in, cv::Mat& out, ae::AeParams& params);
  aError Process(CVPixelBufferRef in, CVPixelBufferRef out, ae::AeParams& params);
  // Starts a new sequence when time is 3000 or more from the last frame's.
  aError ResetProgress(double time);
  aError CalcEvMap(const std::vector<uint8_t>& data, cv::Mat& out);

  // The two lens EV maps of a frame's ISP records (see AutoExposureBase).
  static aError CalcEvMap(const CrvImg_BeISP_StaticData_t& s, const CrvImg_BeISP_DynamicData_t& d,
                          std::vector<cv::Mat>& maps, int kind);
  // The dynamic ISP record of a time-ordered sequence for `time`.
  static aError GetDynamicData(const std::vector<uint8_t>& records, uint32_t layout, double time,
                               CrvImg_BeISP_DynamicData_t& out);

 private:
  std::unique_ptr<AutoExposureBase> impl_;
  bool initialized_ = false;
};

}  // namespace vxc
