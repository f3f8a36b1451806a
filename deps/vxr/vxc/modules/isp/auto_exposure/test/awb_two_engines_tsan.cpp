// Two white-balance engines stepping frames in two threads at once, built
// with ThreadSanitizer: each engine keeps all its state to itself, so the
// run must report no race and both must reach the same gains as a third
// engine run alone.

#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "awb_offline_bp/corv_awb/src/corv_awb.h"

namespace {

void Run(uint32_t* out) {
  crvawb_param_s rec = g_crvawb_param_imx06cm_hdr;
  CorvAWBClass a;
  if (a.CrvAwb_SetAlgParamAddr(&rec) != 0 || a.CrvAAA_Awb_AlgInit(0, 0) != 0) return;
  auto b = std::make_unique<crvawb_cfa_stat_s>();
  std::memset(b.get(), 0, sizeof(*b));
  b->header[17] = 32;
  b->header[18] = 24;
  b->header[24] = 1;
  b->header[26] = 1;
  b->header[224] = 4;
  // A gray scene of varying brightness under a daylight source.
  for (int i = 0; i < 768; ++i) {
    const uint32_t g = 100 + i % 60;
    const uint32_t v[3] = {g * 4096 / 8321, g, g * 4096 / 8185};
    std::memcpy(b->tiles + i * 20, v, 12);
  }
  _CrvUti_Fov_Attr_t fov{};
  for (uint32_t& w : fov.attr) w = 0x80000C;
  crvawb_args_s args{};
  for (int f = 0; f < 60; ++f) {
    a.CrvAwb_SetFovGroup(&fov);
    a.CrvAwb_CfaStat_Give(b.get());
    a.CrvAAA_Awb_AlgDataPrepare(0, 0, &args);
    a.CrvAwb_SetEvCurr(100);
    a.CrvAwb_Process(0, &args);
    a.CrvAAA_Awb_SetArgsResults(0, &args);
  }
  out[0] = args.rg;
  out[1] = args.bg;
}

}  // namespace

int main() {
  uint32_t x[2] = {}, y[2] = {}, z[2] = {};
  std::thread t1(Run, x), t2(Run, y);
  t1.join();
  t2.join();
  Run(z);
  std::printf("two engines: %u %u and %u %u, alone: %u %u\n", x[0], x[1], y[0], y[1], z[0], z[1]);
  const bool same = x[0] == z[0] && x[1] == z[1] && y[0] == z[0] && y[1] == z[1];
  // The daylight source is found: not the start-up gains.
  const bool moved = z[0] != g_crvawb_param_imx06cm_hdr.wb_init.rg;
  return same && moved ? 0 : 1;
}
