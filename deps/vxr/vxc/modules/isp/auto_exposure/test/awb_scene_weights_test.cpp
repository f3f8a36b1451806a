// The luma weights of the white-balance engine's scene smoothing: how many
// of the 64 entries a scene refreshes. The bounds form of the tests runs
// this too, so a count past the table fails there on the first entry
// written beyond it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "awb_offline_bp/corv_awb/src/corv_awb.h"

namespace {

struct WeightEngine {
  crvawb_param_s rec = g_crvawb_param_imx06cm_hdr;
  CorvAWBClass awb;
};

// The first luma_weight_num weights come from the state's row (all 64 when
// the count is 0) and the others keep their values; a count above 64
// refreshes the 64 and touches nothing past them.
TEST(AwbSceneWeights, TheCountedLumaWeightsComeFromTheStatesRow) {
  const struct {
    uint32_t count, refreshed;
  } cases[] = {{16, 16}, {1, 1}, {0, 64}, {63, 63}, {64, 64}, {65, 64}, {1000, 64}};
  for (const auto& c : cases) {
    auto e = std::make_unique<WeightEngine>();
    e->rec.luma_weight_num = c.count;
    for (int k = 0; k < 4; ++k) {
      for (int i = 0; i < 64; ++i) e->rec.luma_weight_lut[k][i] = static_cast<uint8_t>(60 * k + i + 1);
    }
    CorvAWBClass& a = e->awb;
    ASSERT_EQ(a.CrvAwb_SetAlgParamAddr(&e->rec), 0u);
    ASSERT_EQ(a.CrvAAA_Awb_AlgInit(0, 0), 0u);
    std::memset(a.luma_weight, 0xEE, sizeof(a.luma_weight));
    a.ls_max_index[0] = a.ls_max_index[1] = 0;
    a.frame_cnt = 100;
    a.CrvAwb_SceneSmooth(1, 0.1f, 0);  // below state 0's down: state 0 alone
    for (uint32_t i = 0; i < 64; ++i) {
      EXPECT_EQ(a.luma_weight[i], i < c.refreshed ? i + 1 : 0xEEu) << "count " << c.count << " entry " << i;
    }
  }
}

}  // namespace
