#pragma once

// The auto-exposure pipeline's handle on the white-balance engine: it runs
// one engine step per statistics image and turns the engine's gains into
// factors relative to the camera's current gains.

#include <cstdint>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <string>

#include "Utils/aError.h"
#include "Utils/camfx_api.h"
#include "awb_offline_bp/corv_awb/src/crvawb_param.h"

class CorvAWBClass;

namespace vxc {

// The camera's per-frame ISP record; the adapter reads it by byte position.
struct CrvImg_BeISP_DynamicData_t;

class CAMFX_API AutoExposureAwb {
 public:
  // Reads the tuning text (when not empty) over this adapter's own copy of
  // the compiled-in record and starts an engine over that copy. A text that
  // cannot be read leaves the copy at its compiled-in values and is reported
  // by error().
  explicit AutoExposureAwb(std::string json);
  ~AutoExposureAwb();
  AutoExposureAwb(const AutoExposureAwb&) = delete;
  AutoExposureAwb& operator=(const AutoExposureAwb&) = delete;

  // The outcome of reading the tuning text (code 0 when it was read or empty).
  const aError& error() const { return error_; }

  // This adapter's tuning record.
  crvawb_param_s* GetAwbParam();

  // One engine step on an 8-bit statistics image (blue first, 3 or 4
  // channels, at least 32 x 24) taken with the camera gains rg, bg.
  void AwbOfflineWbProcess(const cv::Mat& stat, int rg, int bg, float ev);

  // One step and the resulting factors (1.0 = keep the camera's balance).
  void GetAwbGain(const cv::Mat& stat, CrvImg_BeISP_DynamicData_t* data, float& rg_gain,
                  float& bg_gain, unsigned short& grw_rg, unsigned short& grw_bg,
                  unsigned short& target_rg, unsigned short& target_bg, unsigned int& status);

  // One step of the blending between the camera's and the engine's gains.
  void GetStatus(unsigned short& grw_rg, unsigned short& grw_bg, unsigned int& in_grw_rg,
                 unsigned int& in_grw_bg, unsigned int& in_rg, unsigned int& in_bg,
                 unsigned int& calc_rg, unsigned int& calc_bg, unsigned int& out_rg,
                 unsigned int& out_bg, unsigned char& under_water, int& status, float& converrate);

  // Engine step on a full-size 16-bit picture with the camera's colour
  // matrix undone; rg, bg receive the camera gains.
  void ProcessAwbBe(const cv::Mat& src, CrvImg_BeISP_DynamicData_t* data, unsigned int& rg,
                    unsigned int& bg);

  // Applies the inverse of the record's colour matrix to a 16-bit
  // three-channel picture, in place; dst then refers to the result.
  void ProcessAwbBeCcmInvert(const cv::Mat& src, CrvImg_BeISP_DynamicData_t* data, cv::Mat& dst);

 private:
  uint64_t calls_ = 0;
  std::unique_ptr<crvawb_param_s> param_;
  CorvAWBClass* engine_ = nullptr;
  aError error_;
  // Blending state of this adapter.
  uint8_t status_prev_ = 0;
  float converrate_prev_ = 0.0f;
  uint8_t under_water_prev_ = 0;
  uint32_t grw_thr_prev_ = 0;
  uint32_t rg_prev_ = 0, bg_prev_ = 0;
  bool first_gain_ = true;
};

}  // namespace vxc
