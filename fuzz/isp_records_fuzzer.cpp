// The camera's ISP metadata records, which come with every frame and with a
// configuration from outside: a static record and a dynamic record or a
// time-ordered sequence of them, each of any length and content. Any input
// must either be refused or give finite exposure and full 256-entry frame
// curves and two lens EV maps, without a read past the bytes given.
//
// Input: byte 0 picks the layout (low 3 bits) and where the records come
// from (bit 3: the configuration), bytes 1-2 the length of the static part
// (little-endian, scaled by 8), the rest after it the dynamic part. A
// static part shorter than a record is padded from a valid one when bit 4
// is set, so the dynamic bytes are reached too.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "auto_exposure_base.h"
#include "fuzz_support.h"

namespace {

class Probe : public vxc::AutoExposureBase {
 public:
  explicit Probe(vxc::ae::AeConfig c) : AutoExposureBase(std::move(c)) {}
  vxc::aError Init() override { return vxc::aError(vxc::kOk, "", "vxc"); }
};

void CheckCurve(const cv::Mat& m) {
  if (m.type() != CV_16UC1 || m.cols != 256 || m.rows != 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veyra_fuzz::QuietLog();
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  size_t static_len = size_t(data[1] | (data[2] << 8)) * 8;
  data += 3;
  size -= 3;
  static_len = std::min(static_len, size);
  std::vector<uint8_t> st(data, data + static_len);
  std::vector<uint8_t> dyn(data + static_len, data + size);
  if ((mode & 0x10) != 0 && st.size() < sizeof(vxc::CrvImg_BeISP_StaticData_t)) {
    // A valid-looking static record with the input's bytes over its start.
    std::vector<uint8_t> full(sizeof(vxc::CrvImg_BeISP_StaticData_t), 0);
    for (int i = 0; i < 256; ++i) {
      const uint16_t v = static_cast<uint16_t>(i * 64);
      std::memcpy(full.data() + 4148 + 2 * i, &v, 2);
    }
    const uint16_t isp_mode = 0x0110;
    std::memcpy(full.data() + 12537, &isp_mode, 2);
    if (!st.empty()) std::memcpy(full.data(), st.data(), std::min<size_t>(st.size(), 4148));
    st.swap(full);
  }

  const uint32_t layout = mode & 7;
  vxc::CrvImg_BeISP_DynamicData_t out;
  (void)vxc::AutoExposureBase::GetDynamicData(dyn, layout, static_cast<double>(mode) * 1000.0, out);

  vxc::ae::AeConfig config;
  vxc::ae::AeParams params;
  if ((mode & 8) != 0) {
    config.dyn_layout_ = static_cast<int32_t>(layout);
    config.static_data_ = st;
    config.dynamic_data_ = dyn;
  } else {
    params.static_vec_ = st;
    params.dynamic_vec_ = dyn;
  }
  params.lookup_time_ = static_cast<double>(size);
  Probe probe(std::move(config));
  vxc::CrvImg_BeISP_StaticData_t s;
  vxc::CrvImg_BeISP_DynamicData_t d;
  float ev = 0;
  if (probe.ParseAeParams(params, s, d, ev).code_ != 0) {
    if (!probe.gamma_curve_.empty() || ev != 0) std::abort();
    return 0;
  }
  if (!std::isfinite(ev) || ev < 0) std::abort();
  CheckCurve(probe.gamma_curve_);
  CheckCurve(probe.out_gamma_curve_);
  CheckCurve(probe.inv_gamma_curve_);
  CheckCurve(probe.evmap_curve_);
  CheckCurve(probe.inv_evmap_curve_);
  // The lens EV maps of the same records.
  std::vector<cv::Mat> maps;
  if (vxc::AutoExposureBase::CalcEvMap(s, d, maps, CV_16U).code_ != 0 || maps.size() != 2) std::abort();
  for (const cv::Mat& m : maps) {
    if (m.type() != CV_16UC1 || m.rows != 65 || m.cols != 65) std::abort();
  }
  return 0;
}
