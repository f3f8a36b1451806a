// What a program linked only with libcamfx can do with the white-balance
// tuning: read a document over its own copy of the compiled-in record, and
// have a document the engine could not run with refused.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "auto_exposure_param.h"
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

}  // namespace
