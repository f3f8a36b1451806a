#pragma once

// The ISP records of a test frame in the byte layout the exposure objects
// decode, and the view of a frame whose EV map is rendered: shared by the
// exposure tests and the benchmark.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "auto_exposure_def.h"

namespace ae_test {

// A static record with a gamma curve of exponent 1/2.2 (14-bit) and one
// exposure.
inline std::vector<uint8_t> StaticRecord() {
  std::vector<uint8_t> rec(12793, 0);
  for (int i = 0; i < 256; ++i) {
    const uint16_t v = static_cast<uint16_t>(std::lround(16383 * std::pow(i / 255.0, 1 / 2.2)));
    std::memcpy(rec.data() + 4148 + 2 * i, &v, 2);
  }
  const uint16_t mode = 1 << 4;
  std::memcpy(rec.data() + 12537, &mode, 2);
  return rec;
}

// A version 2 dynamic record: one exposure of `time` and `gain`, a neutral
// EV-map curve, unit white-balance gains and a colour temperature of 5500 K.
inline std::vector<uint8_t> DynamicRecord(float time = 10.0f, uint32_t gain = 100) {
  std::vector<uint8_t> rec(212, 0);
  const uint32_t version = 2;
  std::memcpy(rec.data() + 7, &version, 4);
  std::memcpy(rec.data() + 11, &time, 4);
  std::memcpy(rec.data() + 15, &gain, 4);
  for (int k = 0; k < 32; ++k) rec[60 + 2 * k] = rec[61 + 2 * k] = static_cast<uint8_t>(k * 255 / 31);
  const uint16_t wb = 2048;
  std::memcpy(rec.data() + 192, &wb, 2);
  std::memcpy(rec.data() + 194, &wb, 2);
  const uint16_t ct = 5500;
  std::memcpy(rec.data() + 198, &ct, 2);
  return rec;
}

// The EV-map fields of both records: a radial map of both lenses (mode 1),
// the first lens with gain 2, the second with gain 1.
inline void EvMapStatic(vxc::CrvImg_BeISP_StaticData_t& sd) {
  sd.isp_mode = 0x0110;
  sd.evmap_extent = 2048;
  sd.evmap_exp_c = sd.evmap_exp_e = 4;
  sd.evmap_count_n = 20;
  sd.evmap_count_e = 10;
}

inline void EvMapDynamic(vxc::CrvImg_BeISP_DynamicData_t& dd) {
  dd.evmap_gain[0] = 2.0f;
  dd.evmap_gain[1] = 1.0f;
  dd.evmap_power[0] = dd.evmap_power[1] = 1.0f;
}

// The two records of a frame with an EV map, over StaticRecord and
// DynamicRecord.
inline void WithEvMap(std::vector<uint8_t>& static_rec, std::vector<uint8_t>& dynamic_rec) {
  vxc::CrvImg_BeISP_StaticData_t sd;
  std::memcpy(&sd, static_rec.data(), sizeof(sd));
  EvMapStatic(sd);
  std::memcpy(static_rec.data(), &sd, sizeof(sd));
  vxc::CrvImg_BeISP_DynamicData_t dd{};
  std::memcpy(&dd, dynamic_rec.data(), dynamic_rec.size());
  EvMapDynamic(dd);
  std::memcpy(dynamic_rec.data(), &dd, dynamic_rec.size());
}

// Panorama maps that sweep both lenses from their centres to their rims, a
// blend that moves from one lens to the other across the view, and the view
// of a 16:9 window of 90 degrees.
inline void EvMapView(vxc::ae::AeParams& params) {
  cv::Mat dewarp(66, 65, CV_32FC2);
  for (int y = 0; y < 66; ++y) {
    for (int x = 0; x < 65; ++x) dewarp.at<cv::Vec2f>(y, x) = cv::Vec2f(0.02f + 0.96f * x / 64, 0.02f + 0.96f * (y % 33) / 32);
  }
  params.dewarp_map_ = dewarp;
  params.alpha_blend_map_ = cv::Mat(33, 65, CV_32F, cv::Scalar(1.0f));
  for (int x = 0; x < 65; ++x) params.alpha_blend_map_.col(x).setTo(x / 64.0f);
  params.h_fov_cam_ = 90;
  params.aspect_ = 16.0 / 9;
  params.rot_a_ = {1, 0, 0, 0};
  params.rot_b_ = {0.7071068, 0, 0, 0.7071068};
}

}  // namespace ae_test
