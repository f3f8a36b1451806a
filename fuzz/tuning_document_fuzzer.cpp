// The exposure tuning document, which comes with a configuration from
// outside: its "ae_params" and "awb_params" objects. Any text must either be
// refused with the block untouched or leave a block the exposure models and
// the white-balance engine can run with (removal count within its table, no
// zero divisors, knot lists that rise).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "auto_exposure_param.h"
#include "awb_offline_bp/corv_awb/src/crvawb_param.h"
#include "fuzz_support.h"
#include "origin_v3/crvimg_param.h"

namespace {

template <typename T, size_t N>
bool FuzzRising(const T (&k)[N]) {
  for (size_t i = 1; i < N; ++i) {
    if (!(k[i - 1] < k[i])) return false;
  }
  return true;
}

void FuzzAwb(const std::string& text) {
  crvawb_param_s record = g_crvawb_param_imx06cm_hdr;
  const crvawb_param_s before = record;
  if (vxc::ParseAwb(text, &record).code_ != 0) {
    if (std::memcmp(&before, &record, sizeof(record)) != 0) std::abort();
    return;
  }
  if (record.ls_remove_num > 4) std::abort();
  if (record.special_scene.big_grids.region_width == 0 || record.special_scene.big_grids.region_height == 0) {
    std::abort();
  }
  if (record.wb_ls_calib.rg == 0 || record.wb_ls_calib.bg == 0) std::abort();
  for (const crvwb_ls_s& ls : record.wb_ls_lut) {
    if (ls.wb.rg != 0 && ls.wb.bg != 0 && ls.type >= 0 && ls.type <= 4 && ls.distance_base == 0) std::abort();
  }
}

void FuzzAe(const std::string& text) {
  static const vxc::origin_v3::crvimg_param_t defaults = vxc::origin_v3::crvimg_a3_param;
  vxc::origin_v3::crvimg_param_t block = defaults;
  if (vxc::ParseAe(text, &block).code_ != 0) {
    if (std::memcmp(block.faceluma.lv_thr, defaults.faceluma.lv_thr, sizeof(block.faceluma.lv_thr)) != 0 ||
        block.luma.lumatg_lut.size() != defaults.luma.lumatg_lut.size()) {
      std::abort();
    }
    return;
  }
  if (!FuzzRising(block.faceluma.lv_thr) || !FuzzRising(block.tonecurve.lv_thr_target) ||
      !FuzzRising(block.lumaratio_thr.lv) || block.luma.lumatg_lut.empty() || block.luma.luma_curve_lut.size() != 10) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    veyra_fuzz::QuietLog();
    return true;
  }();
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  FuzzAwb(text);
  FuzzAe(text);
  return 0;
}
