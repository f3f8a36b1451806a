// The white-balance engine's simulation input, recorded tile values that a
// tool hands over: byte 0 picks the record layout (bit 0: whole 20-byte
// records, else 16 bytes), the rest is the simulation buffer (a 32-byte
// header, then the tables it flags) and, read again, a simulation text. A
// buffer must either be refused or be taken whole and drive frames safely.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "awb_offline_bp/corv_awb/src/corv_awb.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    veyra_fuzz::QuietLog();
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;
  static crvawb_param_s record = g_crvawb_param_imx06cm_hdr;
  CorvAWBClass awb;
  if (awb.CrvAwb_SetAlgParamAddr(&record) != 0 || awb.CrvAAA_Awb_AlgInit(0, 0) != 0) std::abort();
  const uint32_t layout = data[0] & 1;
  const uint32_t r = awb.CrvAwb_SetSimulationData(data + 1, size - 1, layout);
  if (r == 0) {
    if (awb.sim_info.cols == 0 || awb.sim_info.cols > 64 || awb.sim_info.rows == 0 || awb.sim_info.rows > 64)
      std::abort();
    awb.stat_update[0] = awb.sim_info.sim_update0 == 1;
    awb.stat_update[1] = awb.sim_info.sim_update1 == 1;
    crvawb_args_s args{4096, 4096, 0, 0, 0};
    for (int i = 0; i < 4; ++i) awb.CrvAwb_Process(0, &args);
  } else if (awb.sim_input_on != 0) {
    std::abort();
  }
  awb.sim_info.cols = 8;
  awb.sim_info.rows = 8;
  if (awb.sim_stat0 != nullptr)
    awb.CrvAwb_ParseSimulationText(reinterpret_cast<const char*>(data + 1), size - 1);
  return 0;
}
