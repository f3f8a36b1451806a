#pragma once

// Records that cross the boundary of the auto-exposure algorithm: the
// configuration given when it is opened, the parameter block given with
// every frame, one detected face, and the camera's two ISP metadata records
// as they arrive in byte vectors.

#include <cstddef>
#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <string>
#include <vector>

#include "Utils/camfx_api.h"

namespace corevideo {
class PixelBuffer;
}

namespace vxc {

using CVPixelBufferRef = ::corevideo::PixelBuffer*;

namespace ae {

// Configuration handed to AutoExposure::Open.
struct CAMFX_API AeConfig {
  int32_t src_w_ = 0;
  int32_t src_h_ = 0;
  // Producer's fields, not read by the algorithm.
  int64_t producer_value_a_ = 0;
  int64_t producer_value_b_ = 0;
  int64_t producer_value_c_ = 0;
  bool producer_flag_a_ = false;
  int32_t ev_map_w_ = 65;
  int32_t ev_map_h_ = 65;
  int32_t producer_depth_ = 8;
  bool producer_flag_b_ = false;
  // Exchanges the two lens EV maps.
  bool swap_ev_maps_ = false;
  bool producer_flag_c_ = true;
  bool producer_flag_d_ = true;
  // Holds a frame's final curve, white-balance gains and face gains over to
  // the next frame.
  bool delay_apply_ = true;
  // Layout of the records below: 1 to 3 the 212-byte dynamic record, 4 the
  // 220-byte one; anything else means the configuration carries none.
  int32_t dyn_layout_ = 0;
  // One static ISP record.
  std::vector<uint8_t> static_data_;
  // Dynamic ISP records in ascending order of their time field.
  std::vector<uint8_t> dynamic_data_;
  // The tuning document ("ae_params" and "awb_params").
  std::string json_string_;
};

// One detected face.
struct CAMFX_API FaceParam {
  bool valid_ = true;
  // x, y, width, height in pixels of the frame.
  double box_[4] = {0, 0, 0, 0};
  int32_t label_ = -1;
  std::string label_name_;
  float score_ = 0.0f;
  double src_box_[4] = {0, 0, 0, 0};
  std::vector<std::string> attr_names_;
  std::vector<float> attr_scores_;
  std::vector<cv::Point2f> landmarks_;
  std::vector<float> landmark_scores_;
  std::string extra_;
  int32_t track_id_ = 0;
};

// The parameter block handed with every frame; the pipeline writes into it.
struct CAMFX_API AeParams {
  std::vector<FaceParam> faces_;
  // This frame's static and dynamic ISP record bytes.
  std::vector<uint8_t> static_vec_;
  std::vector<uint8_t> dynamic_vec_;
  int32_t producer_mode_ = 4;
  // EV map of the output window (16-bit, 1024 = gain 1.0).
  cv::Mat ev_map_;
  CVPixelBufferRef ev_map_buffer_ = nullptr;
  bool producer_flag_ = false;
  // Window projection: field of view (degrees), aspect, distance and the
  // further projection value.
  double h_fov_cam_ = 0;
  double aspect_ = 0;
  double producer_values_[3] = {0, 0, 0};
  double proj_distance_ = 0;
  double proj_aux_ = 0;
  std::string calib_text_;
  cv::Mat dewarp_map_;
  cv::Mat alpha_blend_map_;
  cv::Mat producer_image_;
  // Orientation quaternions of the frame (w, x, y, z).
  std::vector<double> rot_a_;
  std::vector<double> rot_b_;
  double frame_time_ = 0;
  // Time that picks the dynamic record out of AeConfig::dynamic_data_.
  double lookup_time_ = 0;
};

}  // namespace ae

#pragma pack(push, 1)

// Exposure time and gain (hundredths) of one exposure of a frame.
struct CrvImg_Expo_t {
  float time;
  uint32_t gain;
};

// The camera's static ISP record (12,793 bytes, little-endian, packed).
struct CrvImg_BeISP_StaticData_t {
  uint8_t reserved_0[4148];
  uint16_t gamma_lut[256];
  uint8_t reserved_1[12522 - 4660];
  uint16_t evmap_extent;
  uint16_t evmap_count_e;
  uint16_t evmap_exp_e;
  uint8_t reserved_2[2];
  uint16_t evmap_exp_c;
  int8_t evmap_dx[2];
  int8_t evmap_dy[2];
  uint8_t evmap_count_n;
  // Bits 4-7 the exposure count, bits 8-11 the EV-map mode.
  uint16_t isp_mode;
  uint8_t reserved_3[12793 - 12539];
};

namespace ae {
namespace v3 {
// The dynamic ISP record of versions 1 to 3 (212 bytes).
struct CrvImg_BeISP_DynamicData_t {
  uint8_t reserved_0[3];
  uint32_t timestamp;
  uint32_t version;
  CrvImg_Expo_t expo[3];
  CrvImg_Expo_t expo_alt[3];
  uint8_t reserved_1;
  uint8_t evmap_curve_pts[64];
  uint8_t reserved_2[156 - 124];
  float evmap_gain[2];
  float evmap_power[2];
  float ev_ratio[2];
  uint16_t ccm[6];
  uint16_t wb_rg;
  uint16_t wb_bg;
  uint8_t reserved_3[2];
  uint16_t color_temp;
  // Bit 0 underwater, bit 1 sky.
  uint8_t scene_flags;
  uint8_t reserved_4[212 - 201];
};
}  // namespace v3

namespace v4 {
// The dynamic ISP record of version 4 (220 bytes).
struct CrvImg_BeISP_DynamicData_t : v3::CrvImg_BeISP_DynamicData_t {
  int32_t awb_value_a;
  int32_t awb_value_b;
};
}  // namespace v4
}  // namespace ae

// A dynamic record in memory: always 220 bytes; a 212-byte record fills the
// first 212 and leaves the rest zero.
struct CrvImg_BeISP_DynamicData_t : ae::v4::CrvImg_BeISP_DynamicData_t {};

#pragma pack(pop)

static_assert(sizeof(CrvImg_BeISP_StaticData_t) == 12793, "static ISP record size");
static_assert(offsetof(CrvImg_BeISP_StaticData_t, gamma_lut) == 4148, "gamma_lut offset");
static_assert(offsetof(CrvImg_BeISP_StaticData_t, evmap_extent) == 12522, "evmap_extent offset");
static_assert(offsetof(CrvImg_BeISP_StaticData_t, evmap_exp_c) == 12530, "evmap_exp_c offset");
static_assert(offsetof(CrvImg_BeISP_StaticData_t, evmap_count_n) == 12536, "evmap_count_n offset");
static_assert(offsetof(CrvImg_BeISP_StaticData_t, isp_mode) == 12537, "isp_mode offset");
static_assert(sizeof(ae::v3::CrvImg_BeISP_DynamicData_t) == 212, "212-byte dynamic record");
static_assert(offsetof(ae::v3::CrvImg_BeISP_DynamicData_t, timestamp) == 3, "timestamp offset");
static_assert(offsetof(ae::v3::CrvImg_BeISP_DynamicData_t, expo) == 11, "expo offset");
static_assert(offsetof(ae::v3::CrvImg_BeISP_DynamicData_t, expo_alt) == 35, "expo_alt offset");
static_assert(offsetof(ae::v3::CrvImg_BeISP_DynamicData_t, evmap_curve_pts) == 60, "curve offset");
static_assert(offsetof(ae::v3::CrvImg_BeISP_DynamicData_t, evmap_gain) == 156, "evmap_gain offset");
static_assert(offsetof(ae::v3::CrvImg_BeISP_DynamicData_t, ccm) == 180, "ccm offset");
static_assert(offsetof(ae::v3::CrvImg_BeISP_DynamicData_t, color_temp) == 198, "color_temp offset");
static_assert(offsetof(ae::v3::CrvImg_BeISP_DynamicData_t, scene_flags) == 200, "scene_flags offset");
static_assert(sizeof(ae::v4::CrvImg_BeISP_DynamicData_t) == 220, "220-byte dynamic record");
static_assert(sizeof(CrvImg_BeISP_DynamicData_t) == 220, "dynamic record in memory");

}  // namespace vxc
