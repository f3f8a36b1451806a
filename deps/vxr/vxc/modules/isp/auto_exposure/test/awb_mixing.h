#pragma once

// The white-balance engine's mixing switched on, every range weighing 100
// and the adjustment limits wide open: the default tuning gives gains of
// exactly 1, through which no test sees the engine's work.

#include "awb_offline_bp/corv_awb/src/crvawb_param.h"

namespace ae_test {

inline void EnableAwbMixing(crvawb_p3_params_s& p3) {
  p3.enable = 1;
  p3.adj_thresh_min = 0.01f;
  p3.adj_thresh_max = 100.0f;
  p3.wgt_default = 100;
  for (crvawb_p3_range_s& w : p3.wg_range_arr) w.weight = 100;
  for (crvawb_p3_ev_range_s& e : p3.ev_range_arr) e.weight = 100;
}

}  // namespace ae_test
