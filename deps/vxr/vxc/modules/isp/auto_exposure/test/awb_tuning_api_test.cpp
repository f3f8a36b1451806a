// What a program linked only with libcamfx can do with the white-balance
// tuning: read a document over its own copy of the compiled-in record, and
// have a document the engine could not run with refused.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "auto_exposure_awb.h"
#include "auto_exposure_param.h"
#include "awb_offline_bp/corv_awb/src/corv_awb.h"
#include "awb_offline_bp/corv_awb/src/crvawb_param.h"

namespace {

TEST(AwbTuningApi, ReadsADocumentOverACopyOfTheDefaults) {
  crvawb_param_s mine = g_crvawb_param_imx06cm_hdr;
  const std::string tables =
      R"("grayworld_region": [{}, {}, {}, {}], "manul_wb_lut": [{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}],
         "scene_thr": [[0.5, 4], [2, 40], [20, 360], [200, 999]], "wb_adj_lut": [{}, {}, {}, {}, {}],
         "wb_ls_remove": [{}, {}, {}, {}],
         "wb_ls_lut": [{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
                       {}, {}, {}, {}, {}, {}, {}, {}])";
  const vxc::aError ok = vxc::ParseAwb(R"({"awb_params": {"wb_init": {"rg": 9000}, )" + tables + "}}", &mine);
  EXPECT_EQ(ok.code_, 0);
  EXPECT_EQ(mine.wb_init.rg, 9000u);
  EXPECT_EQ(mine.wb_init.bg, g_crvawb_param_imx06cm_hdr.wb_init.bg);
  EXPECT_FLOAT_EQ(mine.scene_thr[0][0], 0.5f);
  // The compiled-in record is the program's own business: reading into a
  // copy leaves it alone.
  EXPECT_EQ(g_crvawb_param_imx06cm_hdr.wb_init.rg, 8956u);

  const crvawb_param_s before = mine;
  const vxc::aError bad = vxc::ParseAwb(R"({"awb_params": {"ls_remove_num": 9, )" + tables + "}}", &mine);
  EXPECT_EQ(bad.code_, -10);
  EXPECT_EQ(std::memcmp(&before, &mine, sizeof(mine)), 0);
  EXPECT_EQ(vxc::ParseAwb("not json", &mine).code_, -10);
  EXPECT_EQ(vxc::ParseAwb("{}", nullptr).code_, -10);
}

TEST(AwbEngineApi, AnEngineOverItsOwnRecordEstimatesGrayWorld) {
  crvawb_param_s mine = g_crvawb_param_imx06cm_hdr;
  CorvAWBClass awb;
  ASSERT_EQ(awb.CrvAwb_SetAlgParamAddr(&mine), 0u);
  ASSERT_EQ(awb.CrvAAA_Awb_AlgInit(0, 0), 0u);
  awb.stat_cols = 32;
  awb.stat_rows = 24;
  awb.stat_tiles = awb.stat_tiles_all = 768;
  ASSERT_EQ(awb.CrvAwb_ProcessInit(), 0u);
  // A uniform scene under a light that needs red x1.5 and blue x2.
  std::vector<crvwb_grids_val_s> tiles(768, crvwb_grids_val_s{6144, 0, 8192, 30, 0});
  awb.stat_addr[0] = tiles.data();
  awb.stat_update[0] = 1;
  awb.grw_weight = 16;
  ASSERT_EQ(awb.CrvAwb_WhitePointSearch(0, 1, 0, 0, 0, 1), 0);
  ASSERT_EQ(awb.CrvAwb_WhitePointSearch(0, 1, 0, 0, 0, 1), 0);
  EXPECT_EQ(awb.grw_gain.rg, 6144u);
  EXPECT_EQ(awb.grw_gain.bg, 8192u);
  uint32_t ct = 0;
  EXPECT_EQ(awb.CrvAwb_WBGainToCTValue(8321, 8185, &ct), 0);
  EXPECT_EQ(ct, 5000u);
}

TEST(AwbEngineApi, AnAdapterStepsOnAStatisticsPicture) {
  vxc::AutoExposureAwb awb("");
  EXPECT_EQ(awb.error().code_, 0);
  cv::Mat stats(24, 32, CV_8UC3, cv::Scalar(90, 120, 150));
  alignas(8) uint8_t dyn[220] = {};
  const uint16_t one = 2048;
  std::memcpy(dyn + 192, &one, 2);
  std::memcpy(dyn + 194, &one, 2);
  float rg = 0, bg = 0;
  unsigned short a = 0, b = 0, c = 0, d = 0;
  unsigned int st = 9;
  awb.GetAwbGain(stats, reinterpret_cast<vxc::CrvImg_BeISP_DynamicData_t*>(dyn), rg, bg, a, b, c, d, st);
  EXPECT_EQ(rg, 1.0f);
  EXPECT_EQ(st, 0u);
  EXPECT_GT(a, 0);
}

}  // namespace
