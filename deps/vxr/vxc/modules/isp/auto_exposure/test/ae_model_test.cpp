// The exposure model's face-luma, luma-range and tone-curve pieces, judged
// against numpy and scipy on generated tables and images, and the debug
// subtitle log.
#include "origin_v3/crvimg_debug.h"
#include "origin_v3/crvimg_facestatis.h"
#include "origin_v3/crvimg_lumarange.h"
#include "origin_v3/crvimg_param.h"
#include "origin_v3/crvimg_tonecurve.h"
#include "llog/log_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

using vxc::origin_v3::crvimg_param_t;
namespace fs = std::filesystem;

nlohmann::json RunModelOracle(const std::string& name, const std::string& script) {
  const std::string base = testing::TempDir() + name + "_" + std::to_string(getpid());
  std::ofstream(base + ".py") << script;
  const std::string cmd = std::string(VEYRA_PYTHON " ") + base + ".py " + base + ".json";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  nlohmann::json out;
  std::ifstream in(base + ".json");
  if (in.good()) in >> out;
  std::remove((base + ".py").c_str());
  std::remove((base + ".json").c_str());
  return out;
}

const char* kModelScript = R"PY(
import json, sys, numpy as np
from scipy.interpolate import RegularGridInterpolator
from scipy.special import comb
rng = np.random.default_rng(7)
out = {}
# Face luma: knot tables, a 9 x 9 blend table and queries inside and outside the knots.
lv_thr = np.sort(rng.choice(np.arange(1600, 3700, 10), 9, replace=False)).astype(int)
luma_target = rng.integers(60, 200, 9)
lv_weight = rng.uniform(0.2, 1.0, 9).astype(np.float32)
face_val = np.sort(rng.choice(np.arange(10, 250), 9, replace=False)).astype(np.float32)
table = rng.uniform(0, 1, (9, 9)).astype(np.float32)
grid = RegularGridInterpolator((lv_thr.astype(float), face_val.astype(float)), table.astype(float))
q = [(float(rng.uniform(1500, 3800)), float(rng.uniform(0, 260))) for _ in range(40)]
q += [(float(lv_thr[3]), float(face_val[5])), (5000.0, 300.0), (0.0, 0.0)]
blend = [float(grid([[min(max(a, lv_thr[0]), lv_thr[-1]), min(max(b, face_val[0]), face_val[-1])]])[0]) for a, b in q]
targets = [float(np.interp(a, lv_thr, luma_target)) for a, _ in q]
weights = [float(np.interp(a, lv_thr, lv_weight.astype(float))) for a, _ in q]
out['face'] = dict(lv_thr=lv_thr.tolist(), luma_target=luma_target.tolist(), lv_weight=lv_weight.tolist(),
                   face_val=face_val.tolist(), table=table.tolist(), q=q, blend=blend, targets=targets, weights=weights)
# Face grid: a 16 x 16 image and a mask stored column by column.
img = rng.integers(0, 256, (16, 16))
mask_rc = rng.uniform(0, 1, (16, 16)) < 0.4
grid_weight = (mask_rc.T * rng.integers(1, 255, (16, 16))).astype(int)  # [column][row]
out['grid'] = dict(img=img.tolist(), grid_weight=grid_weight.tolist(), mean=float(img[mask_rc].mean()))
# Bezier: Bernstein form of the curve with all the control points.
pts = np.column_stack([np.sort(rng.uniform(0, 255, 7)), rng.uniform(0, 255, 7)])
pts[0] = (0, 0); pts[-1] = (255, 255)
n = len(pts) - 1
ts = [0.0, 0.1, 0.37, 0.5, 0.81, 1.0]
bern = [sum(comb(n, i) * (1 - t) ** (n - i) * t ** i * pts[i] for i in range(n + 1)).tolist() for t in ts]
out['bezier'] = dict(pts=pts.tolist(), ts=ts, pts_out=bern)
# Histogram of a 64 x 64 image in shares of 4096.
im = np.clip(rng.normal(90, 40, (64, 64)), 0, 255).astype(np.uint8)
counts, _ = np.histogram(im, bins=256, range=(0, 256))
out['hist'] = dict(img=im.tolist(), counts=counts.tolist())
# Luma ranges of a statistics grid.
samples = np.clip(rng.normal(20000, 12000, 4096), 0, 65535).astype(np.int64)
pos_w = rng.integers(0, 4, 4096); pos_w[rng.uniform(0, 1, 4096) < 0.1] = 0
y_w = rng.integers(0, 5, 256)
start, end, start_max, end_min = 400, 3700, 300, 200
hist = np.bincount(samples >> 6, weights=pos_w, minlength=1024)
cum = np.cumsum(hist)
total = int(pos_w.sum())
lo_thr = (start * total) >> 12; hi_thr = (end * total) >> 12
low = int(np.argmax(cum >= lo_thr))
high = low + 1 + int(np.argmax(cum[low + 1:] - cum[low] >= hi_thr - cum[low]))
low = min(low, start_max); high = min(max(high, end_min), 1023)
b = samples >> 6
w = y_w[samples >> 8] * pos_w
kind = np.where(b <= low, 0, np.where(b >= high, 4, 2))
means = {}
for k in (0, 2, 4):
    s = int((w * samples)[kind == k].sum()); ww = int(w[kind == k].sum())
    means[k] = s // ww if s and ww else None
out['range'] = dict(samples=samples.tolist(), pos_w=pos_w.tolist(), y_w=y_w.tolist(), start=start, end=end,
                    start_max=start_max, end_min=end_min, low=low, high=high, means={str(k): v for k, v in means.items()})
# The same grid in five ranges.
p2, p3, p2_max, p3_min = 1200, 3000, 900, 100
t2 = (p2 * total) >> 12; t3 = (p3 * total) >> 12
low = int(np.argmax(cum >= lo_thr))
def after(pos, thr):
    return pos + 1 + int(np.argmax(cum[pos + 1:] >= thr))
pos2 = after(low, t2); pos3 = after(pos2, t3); high = after(pos3, hi_thr)
pos2 = min(pos2, p2_max); pos3 = max(pos3, p3_min); high = min(high, 1023)
low = min(low, start_max); high = min(max(high, end_min), 1023)
kind = np.select([b <= low, b < pos2, b < pos3, b < high], [0, 1, 2, 3], 4)
ext = {}
for k in range(5):
    s = int((w * samples)[kind == k].sum()); ww = int(w[kind == k].sum())
    ext[str(k)] = s // ww if s and ww else None
out['range_ext'] = dict(pos_2=p2, pos_3=p3, pos_2_max=p2_max, pos_3_min=p3_min, low=low, pos2=pos2, pos3=pos3,
                        high=high, means=ext)
json.dump(out, open(sys.argv[1], 'w'))
)PY";

const nlohmann::json& Oracle() {
  static const nlohmann::json o = RunModelOracle("ae_model_oracle", kModelScript);
  return o;
}

std::unique_ptr<crvimg_param_t> ModelParams() {
  auto p = std::make_unique<crvimg_param_t>(vxc::origin_v3::crvimg_a3_param);
  p->algo_log_enable = 0;
  return p;
}

void LoadFaceTables(crvimg_param_t& p, const nlohmann::json& f) {
  for (int i = 0; i < 9; ++i) {
    p.faceluma.lv_thr[i] = f["lv_thr"][i].get<uint16_t>();
    p.faceluma.luma_target[i] = f["luma_target"][i].get<uint16_t>();
    p.faceluma.lv_weight[i] = f["lv_weight"][i].get<float>();
    p.faceluma.face_luma_val[i] = f["face_val"][i].get<float>();
    for (int j = 0; j < 9; ++j) {
      p.faceluma.face_curve_blend_ratio[i][j] = f["table"][i][j].get<float>();
      p.faceluma.face_ae_ratio[i][j] = f["table"][i][j].get<float>();
      p.faceluma.face_curve_blend_curve_ratio[i][j] = 0.0f;
    }
  }
}

TEST(FaceLuma, TargetAndBlendTablesMatchNumpyAndScipyInterpolation) {
  const auto& f = Oracle()["face"];
  ASSERT_TRUE(f.is_object());
  auto p = ModelParams();
  LoadFaceTables(*p, f);
  vxc::origin_v3::FaceLuma fl;
  for (size_t k = 0; k < f["q"].size(); ++k) {
    const double lv = f["q"][k][0], face = f["q"][k][1];
    EXPECT_NEAR(fl.Target_Calc(p.get(), lv), f["targets"][k].get<double>(), 1e-3) << lv;
    EXPECT_NEAR(fl.luma_lv_weight_, f["weights"][k].get<double>(), 1e-5) << lv;
    EXPECT_NEAR(fl.Curve_Blend_Calc(p.get(), lv, face, 1), f["blend"][k].get<double>(), 1e-5) << lv << " " << face;
    EXPECT_NEAR(fl.BlendRatio_Calc(p.get(), lv, face, 1), f["blend"][k].get<double>(), 1e-5) << lv << " " << face;
    EXPECT_EQ(fl.Curve_Blend_Calc(p.get(), lv, face, 0), 0.0);  // the other table
  }
}

TEST(FaceLuma, GridMeanIsTheMaskedMeanAndAnEmptyMaskGivesZero) {
  const auto& g = Oracle()["grid"];
  ASSERT_TRUE(g.is_object());
  auto p = ModelParams();
  cv::Mat face(16, 16, CV_8UC1);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) {
      face.at<uint8_t>(r, c) = g["img"][r][c].get<uint8_t>();
      p->faceluma.grid_weight[r][c] = g["grid_weight"][r][c].get<uint8_t>();
    }
  vxc::origin_v3::FaceLuma fl;
  EXPECT_NEAR(fl.Statis_Calc(p.get(), face), g["mean"].get<double>(), 1e-9);
  std::memset(p->faceluma.grid_weight, 0, sizeof(p->faceluma.grid_weight));
  EXPECT_EQ(fl.Statis_Calc(p.get(), face), 0.0);
  // One cell selected: its own level, whatever the weight's magnitude.
  p->faceluma.grid_weight[3][9] = 200;  // column 3, row 9
  EXPECT_EQ(fl.Statis_Calc(p.get(), face), face.at<uint8_t>(9, 3));
}

TEST(FaceLuma, WeightIsClampedAndMixMovesTowardTheFace) {
  auto p = ModelParams();
  auto& f = p->faceluma;
  const float dis_thr[4] = {0.0f, 0.2f, 0.4f, 0.7f}, dis_w[4] = {1.0f, 0.8f, 0.5f, 0.1f};
  const float area_thr[4] = {0.0f, 0.05f, 0.1f, 0.3f}, area_w[4] = {0.5f, 1.0f, 2.0f, 3.0f};
  for (int i = 0; i < 4; ++i) {
    f.dis_thr[i] = dis_thr[i];
    f.dis_weight[i] = dis_w[i];
    f.area_thr[i] = area_thr[i];
    f.area_weight[i] = area_w[i];
  }
  for (int i = 0; i < 8; ++i) {
    f.scene_ratio_thr[i] = 0.5f + 0.25f * i;
    f.scene_weight[i] = 1.0f;
    f.blend_weight_scale[i] = 1.0f;
    f.lv_weight[i] = 1.0f;
  }
  f.lv_weight[8] = 1.0f;
  f.curve_blend_weight_min = 0.6f;
  f.curve_blend_weight_max = 0.4f;  // crossed bounds: the maximum wins
  vxc::origin_v3::FaceLuma fl;
  fl.Target_Calc(p.get(), 2400);
  double blend = -1;
  // Centred box of area 0.2: distance weight 1, area weight 2.5 -> clamped to 1.
  EXPECT_DOUBLE_EQ(fl.Weight_Calc(p.get(), 0.5f - 0.2236068f, 0.5f - 0.2236068f, 0.4472136f, 0.4472136f, 0, 0, 1.0, blend),
                   1.0);
  EXPECT_FLOAT_EQ(static_cast<float>(blend), 0.4f);
  // Inside the knots both weights are interpolated on their own interval:
  // np.interp(0.3, dis_thr, dis_w) = 0.65 and np.interp(0.02, area_thr,
  // area_w) = 0.7, so the weight is 0.455.
  const float side = std::sqrt(0.02f);
  EXPECT_NEAR(fl.Weight_Calc(p.get(), 0.8f - side / 2, 0.5f - side / 2, side, side, 0, 0, 1.0, blend), 0.65 * 0.7, 1e-5);
  for (float& w : f.scene_weight) w = -1.0f;
  EXPECT_DOUBLE_EQ(fl.Weight_Calc(p.get(), 0.4f, 0.4f, 0.2f, 0.2f, 0, 0, 1.0, blend), 0.0);
  EXPECT_DOUBLE_EQ(fl.Ratio_Mix(p.get(), 1.5, 0.8, 0.4f, 0.4f, 0.2f, 0.2f, 0), 1.5);  // weight 0
  for (float& w : f.scene_weight) w = 10.0f;
  EXPECT_DOUBLE_EQ(fl.Ratio_Mix(p.get(), 1.5, 0.8, 0.4f, 0.4f, 0.2f, 0.2f, 0), 0.8);  // weight 1
}

// The scene value (one over the face ratio) goes through its own knots:
// the weight and the curve-blend scale each interpolated on the interval
// that holds it, the end values outside. Expected values from np.interp on
// the same single-precision knots.
TEST(FaceLuma, SceneWeightAndBlendScaleFollowTheirKnots) {
  auto p = ModelParams();
  auto& f = p->faceluma;
  for (int i = 0; i < 4; ++i) {
    f.dis_weight[i] = 1.0f;
    f.area_weight[i] = 1.0f;
  }
  const float thr[8] = {0.2f, 0.45f, 0.6f, 0.7f, 0.84f, 0.94f, 1.05f, 1.5f};
  const float wg[8] = {0.22f, 0.3f, 0.6f, 0.67f, 0.75f, 0.9f, 0.97f, 0.72f};
  const float bs[8] = {0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f};
  for (int i = 0; i < 8; ++i) {
    f.scene_ratio_thr[i] = thr[i];
    f.scene_weight[i] = wg[i];
    f.blend_weight_scale[i] = bs[i];
    f.lv_weight[i] = 1.0f;
  }
  f.lv_weight[8] = 1.0f;
  f.curve_blend_weight_min = 0.0f;
  f.curve_blend_weight_max = 10.0f;
  vxc::origin_v3::FaceLuma fl;
  fl.Target_Calc(p.get(), 2400);
  struct Case {
    double scene, weight, scale;
  } cases[] = {{0.1, 0.22, 0.9},           {0.3, 0.2520000088, 0.8599999845},
               {0.45, 0.3000000119, 0.8}, {0.65, 0.6349999994, 0.6500000358},
               {0.8, 0.7271428814, 0.5285714111}, {1.2, 0.8866666511, 0.2666666579},
               {2.0, 0.72, 0.2}};
  for (const Case& c : cases) {
    double blend = -1;
    EXPECT_NEAR(fl.Weight_Calc(p.get(), 0.4f, 0.4f, 0.2f, 0.2f, 0, 0, 1.0 / c.scene, blend), c.weight, 2e-6)
        << c.scene;
    EXPECT_NEAR(blend, c.scale, 2e-6) << c.scene;
  }
}

TEST(LumaRange, PositionsAndRangeMeansMatchNumpy) {
  const auto& r = Oracle()["range"];
  ASSERT_TRUE(r.is_object());
  auto p = ModelParams();
  p->lumarange.ext_range_enable = 0;
  for (auto& row : p->lumarange.table) {
    row.start = r["start"];
    row.end = r["end"];
    row.start_max = r["start_max"];
    row.end_min = r["end_min"];
  }
  uint8_t* pos_w = &p->luma.weight[0][0];
  std::vector<uint16_t> samples(4096);
  for (int i = 0; i < 4096; ++i) {
    samples[i] = r["samples"][i].get<uint16_t>();
    pos_w[i] = r["pos_w"][i].get<uint8_t>();
  }
  for (int i = 0; i < 256; ++i) p->luma.y_idx_weight[i] = r["y_w"][i].get<uint8_t>();
  auto range = std::make_unique<vxc::origin_v3::LumaRange>();
  EXPECT_EQ(range->LumaStatis(p.get(), 2400, samples.data(), 16, 4096, 0).code_, vxc::kOk);
  // The stored samples are the frame's own: the range means read them and
  // write nothing over them.
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), range->luma_));
  EXPECT_EQ(range->range_idx_[0], r["low"].get<uint32_t>());
  EXPECT_EQ(range->range_idx_[1], r["high"].get<uint32_t>());
  const struct {
    vxc::origin_v3::CrvImg_Luma_RangeType_e type;
    const char* key;
  } kinds[] = {{vxc::origin_v3::LUMA_RANGE_LOW, "0"}, {vxc::origin_v3::LUMA_RANGE_MID, "2"},
               {vxc::origin_v3::LUMA_RANGE_HIGH, "4"}};
  for (const auto& k : kinds) {
    ASSERT_FALSE(r["means"][k.key].is_null()) << k.key;
    EXPECT_EQ(range->LumaInfoGet(k.type), r["means"][k.key].get<float>()) << k.key;
  }
  // Without the extended range the two extra ranges stay empty.
  EXPECT_EQ(range->LumaInfoGet(vxc::origin_v3::LUMA_RANGE_POS2), 1.0f);
  EXPECT_EQ(range->LumaInfoGet(vxc::origin_v3::LUMA_RANGE_POS3), 1.0f);
  // The next frame blends by the smoothing rate.
  p->conver_rate_info.gain_conver_step = 0.0f;
  std::vector<uint16_t> bright(4096, 60000);
  range->LumaStatis(p.get(), 2400, bright.data(), 16, 4096, 1);
  EXPECT_EQ(range->LumaInfoGet(vxc::origin_v3::LUMA_RANGE_LOW), r["means"]["0"].get<float>());
}

TEST(LumaRange, FiveRangesMatchNumpy) {
  const auto& r = Oracle()["range"];
  const auto& e = Oracle()["range_ext"];
  ASSERT_TRUE(e.is_object());
  auto p = ModelParams();
  p->lumarange.ext_range_enable = 1;
  for (auto& row : p->lumarange.table) {
    row.start = r["start"];
    row.end = r["end"];
    row.start_max = r["start_max"];
    row.end_min = r["end_min"];
  }
  for (auto& row : p->lumarange.ext_table) {
    row.pos_2 = e["pos_2"];
    row.pos_3 = e["pos_3"];
    row.pos_2_max = e["pos_2_max"];
    row.pos_3_min = e["pos_3_min"];
  }
  uint8_t* pos_w = &p->luma.weight[0][0];
  std::vector<uint16_t> samples(4096);
  for (int i = 0; i < 4096; ++i) {
    samples[i] = r["samples"][i].get<uint16_t>();
    pos_w[i] = r["pos_w"][i].get<uint8_t>();
  }
  for (int i = 0; i < 256; ++i) p->luma.y_idx_weight[i] = r["y_w"][i].get<uint8_t>();
  auto range = std::make_unique<vxc::origin_v3::LumaRange>();
  range->LumaStatis(p.get(), 3000, samples.data(), 16, 4096, 0);
  EXPECT_EQ(range->range_idx_[0], e["low"].get<uint32_t>());
  EXPECT_EQ(range->range_idx_[1], e["high"].get<uint32_t>());
  EXPECT_EQ(range->range_idx_[2], e["pos2"].get<uint32_t>());
  EXPECT_EQ(range->range_idx_[3], e["pos3"].get<uint32_t>());
  for (int k = 0; k < 5; ++k) {
    const auto& m = e["means"][std::to_string(k)];
    ASSERT_FALSE(m.is_null()) << k;
    EXPECT_EQ(range->LumaInfoGet(static_cast<vxc::origin_v3::CrvImg_Luma_RangeType_e>(k)), m.get<float>()) << k;
  }
}

// Each position of the extended range comes from its own pair of LV rows:
// np.interp of the column over the rows' LV knots, truncated.
TEST(LumaRange, ExtendedPositionsInterpolateOverTheLvRows) {
  auto p = ModelParams();
  p->lumarange.ext_range_enable = 1;
  for (int r = 0; r < 8; ++r) {
    p->lumarange.table[r].lv_idx = static_cast<int16_t>(1000 * (r + 1));
    auto& e = p->lumarange.ext_table[r];
    e.pos_2 = static_cast<float>(1000 + 111 * r);
    e.pos_3 = static_cast<float>(2000 + 333 * r);
    e.pos_2_max = static_cast<float>(3000 + 77 * r);
    e.pos_3_min = static_cast<float>(500 + 55 * r);
  }
  std::vector<uint16_t> samples(64, 30000);
  auto range = std::make_unique<vxc::origin_v3::LumaRange>();
  range->LumaStatis(p.get(), 3350, samples.data(), 16, static_cast<uint32_t>(samples.size()), 0);
  // np.interp(3350, [1000, ..., 8000], column): 1260.85, 2782.55, 3180.95, 629.25.
  EXPECT_EQ(range->ext_table_cur_.pos_2, 1260);
  EXPECT_EQ(range->ext_table_cur_.pos_3, 2782);
  EXPECT_EQ(range->ext_table_cur_.pos_2_max, 3180);
  EXPECT_EQ(range->ext_table_cur_.pos_3_min, 629);
}

// The fourth range's bounds: each one that is exactly 0 takes the third
// range's; any other value stays its own.
TEST(LumaRange, FourthRangeBoundsOfZeroTakeTheThirdRangesBounds) {
  const struct {
    float max3, min3, high_want, low_want;
  } cases[] = {{0.0f, 0.0f, 3.0f, 0.5f}, {5.0f, 0.0f, 5.0f, 0.5f}, {0.0f, 0.2f, 3.0f, 0.2f}};
  for (const auto& c : cases) {
    auto p = ModelParams();
    p->lumarange.ext_range_enable = 1;
    p->lumarange.weight_adjust_table.enable = 0;
    for (auto& e : p->lumarange.ext_table) {
      e.pos3_target = 1.0f;
      e.pos3_weight_up = e.pos3_weight_down = 1.0f;
      e.pos3_ratio_thr_up = e.pos3_ratio_thr_down = 0.0f;  // no dead zone
      e.ratio_max_pos2 = 3.0f;
      e.ratio_min_pos2 = 0.5f;
      e.ratio_max_pos3 = c.max3;
      e.ratio_min_pos3 = c.min3;
    }
    auto range = std::make_unique<vxc::origin_v3::LumaRange>();
    std::vector<uint16_t> none;
    range->LumaStatis(p.get(), 2400, none.data(), 16, 0, 0);
    float out = 0;
    // Target 20000 over a mean of 2000: a ratio of 10, limited by the maximum.
    range->luma_info_[vxc::origin_v3::LUMA_RANGE_POS3].mean = 2000;
    range->LumaTargetBias(20000.0f, 1.0f, &out, 1.0f, 0);
    EXPECT_FLOAT_EQ(range->bias_info_[3].ratio, c.high_want) << c.max3 << " " << c.min3;
    // Over a mean of 200000: a ratio of 0.1, limited by the minimum.
    range->luma_info_[vxc::origin_v3::LUMA_RANGE_POS3].mean = 200000;
    range->LumaTargetBias(20000.0f, 1.0f, &out, 1.0f, 0);
    EXPECT_FLOAT_EQ(range->bias_info_[3].ratio, c.low_want) << c.max3 << " " << c.min3;
  }
}

// Which log lines each switch lets through: the positions line needs the
// log switch and the extended range; the bias lines need the call's flag
// as well as the log switch.
TEST(LumaRange, LogLinesFollowTheSwitchAndTheCallsFlag) {
  const struct {
    uint8_t enable;
    int flag;
    uint8_t ext;
    bool positions, bias;
  } cases[] = {{1, 1, 1, true, true}, {1, 0, 1, true, false}, {0, 1, 1, false, false},
               {1, 1, 0, false, true}, {0, 0, 0, false, false}};
  for (const auto& c : cases) {
    auto p = ModelParams();
    p->algo_log_enable = c.enable;
    p->lumarange.ext_range_enable = c.ext;
    std::vector<uint16_t> samples(64, 30000);
    auto range = std::make_unique<vxc::origin_v3::LumaRange>();
    crv::testing::LogCapture log;
    range->LumaStatis(p.get(), 2400, samples.data(), 16, static_cast<uint32_t>(samples.size()), 0);
    float out = 0;
    range->LumaTargetBias(20000.0f, 1.0f, &out, 1.0f, c.flag);
    const std::string what = std::to_string(c.enable) + " " + std::to_string(c.flag) + " " + std::to_string(c.ext);
    EXPECT_EQ(log.Contains("[ALGO]Range_idx: "), c.positions) << what << "\n" << log.Text();
    EXPECT_EQ(log.Contains("[ALGO]luma_ratio_mid:"), c.bias) << what << "\n" << log.Text();
  }
}

// The weight-adjust factor: a row interpolated over the LV knots, then the
// gain looked up in it (np.interp on each axis, the ends held).
TEST(LumaRange, WeightAdjustFactorInterpolatesTheRowThenTheGain) {
  auto p = ModelParams();
  auto& t = p->lumarange.weight_adjust_table;
  for (int r = 0; r < 8; ++r) {
    t.lv_index[r] = static_cast<uint16_t>(1000 * (r + 1));
    t.ae_gain_index[r] = static_cast<float>(r + 1);
    for (int c = 0; c < 8; ++c) t.adjust_ratio[r][c] = 0.1f * static_cast<float>(r * r) + static_cast<float>(c);
  }
  vxc::origin_v3::LumaRange range;
  range.param_ = p.get();
  const struct {
    uint32_t lv;
    float gain, want;
  } cases[] = {
      {2500, 3.5f, 2.75f},   // rows 1 and 2 halved: 0.25 + c; columns 2 and 3 halved
      {2000, 3.5f, 2.6f},    // row 1 exactly
      {500, 3.5f, 2.5f},     // below the LV knots: row 0
      {9000, 3.5f, 7.4f},    // above them: row 7, 4.9 + c
      {2500, 0.5f, 0.25f},   // below the gain knots: column 0
      {2500, 20.0f, 7.25f},  // above them: column 7
  };
  for (const auto& c : cases) {
    range.lv_ = c.lv;
    range.ae_gain_ = c.gain;
    EXPECT_NEAR(range.CalWeightAdjustRatio(), c.want, 1e-5) << c.lv << " " << c.gain;
  }
}

// The clamped linear interpolation, the means of types outside the five
// ranges, and the statistics trace.
TEST(LumaRange, InterpolationMeansAndTheStatisticsTrace) {
  using vxc::origin_v3::LumaRange;
  const struct {
    float x, want;
  } cases[] = {{-1.0f, 5.0f}, {0.0f, 5.0f}, {2.5f, 10.0f}, {8.0f, 21.0f}, {10.0f, 25.0f}, {30.0f, 25.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(LumaRange::linearInterpolate(0.0f, 10.0f, 5.0f, 25.0f, c.x), c.want) << c.x;
  auto p = ModelParams();
  p->algo_log_enable = 1;
  auto range = std::make_unique<LumaRange>();
  crv::testing::LogCapture log;
  std::vector<uint16_t> samples(64, 30000);
  range->LumaStatis(p.get(), 2400, samples.data(), 16, static_cast<uint32_t>(samples.size()), 0);
  EXPECT_TRUE(log.Contains("[ALGO]luma:L[pre:0 cur:")) << log.Text();
  EXPECT_TRUE(log.Contains("] P3[pre:0 cur:")) << log.Text();
  EXPECT_GT(range->LumaInfoGet(vxc::origin_v3::LUMA_RANGE_LOW), 0.0f);
  EXPECT_EQ(range->LumaInfoGet(static_cast<vxc::origin_v3::CrvImg_Luma_RangeType_e>(5)), 0.0f);
  // The largest value the range type holds (a negative one is outside it).
  EXPECT_EQ(range->LumaInfoGet(static_cast<vxc::origin_v3::CrvImg_Luma_RangeType_e>(7)), 0.0f);
}

TEST(LumaRange, BiasBranchesAndMixModes) {
  auto p = ModelParams();
  p->lumarange.ext_range_enable = 0;
  p->lumarange.weight_adjust_table.enable = 0;
  for (auto& row : p->lumarange.table) {
    row.lv_idx = 2000;
    row.low_target = 0.5f;
    row.hig_target = 2.0f;
    row.low_weight_up = row.low_weight_down = 1.0f;
    row.hig_weight_up = row.hig_weight_down = 1.0f;
    row.low_ratio_thr_up = row.low_ratio_thr_down = 0.0f;  // no dead zone
    row.hig_ratio_thr_up = row.hig_ratio_thr_down = 0.0f;
    row.ratio_max_low = 4.0f;
    row.ratio_min_low = 0.25f;
    row.ratio_max_hig = 0.0f;  // takes the low bounds
    row.ratio_min_hig = 0.0f;
  }
  auto range = std::make_unique<vxc::origin_v3::LumaRange>();
  std::vector<uint16_t> none;
  range->LumaStatis(p.get(), 2400, none.data(), 16, 0, 0);
  // Targets 10000 and 40000: both ranges at half their target, ratio 2 each.
  range->luma_info_[vxc::origin_v3::LUMA_RANGE_LOW].mean = 5000;
  range->luma_info_[vxc::origin_v3::LUMA_RANGE_HIGH].mean = 20000;
  const struct {
    uint8_t mode;
    uint16_t bypass, power, weighted;
    float expected;
  } cases[] = {
      {2, 0, 0, 0, 4.0f},  // plain product
      {0, 1, 0, 0, 4.0f},
      {0, 0, 256, 0, 4.0f},
      {0, 0, 128, 0, 2.0f},
      {1, 0, 0, 0, 4.0f},  // weighted switch off: plain product
  };
  for (const auto& c : cases) {
    p->range_mix_mode = c.mode;
    p->range_mix_power_bypass = c.bypass;
    p->range_mix_power = c.power;
    p->range_mix_weighted = c.weighted;
    float out = 0;
    range->LumaTargetBias(20000.0f, 1.0f, &out, 1.0f, 0);
    EXPECT_FLOAT_EQ(range->bias_info_[0].ratio, 2.0f);
    EXPECT_FLOAT_EQ(range->bias_info_[1].ratio, 2.0f);
    EXPECT_NEAR(out, c.expected, 1e-5) << int(c.mode) << " " << c.power;
  }
  // Weighted mode with every weight 0 gives 1.
  p->range_mix_mode = 1;
  p->range_mix_weighted = 1;
  for (auto& w : p->range_mix_weight) w = 0;
  float out = 0;
  range->LumaTargetBias(20000.0f, 1.0f, &out, 1.0f, 0);
  EXPECT_EQ(out, 1.0f);
  // A ratio beyond the bounds is limited; a down dead zone above 1 gives 1 / threshold.
  range->luma_info_[vxc::origin_v3::LUMA_RANGE_LOW].mean = 1000;  // RT 10 -> 4
  for (auto& row : p->lumarange.table) row.hig_ratio_thr_down = 2.0f;
  range->luma_info_[vxc::origin_v3::LUMA_RANGE_HIGH].mean = 40000 * 2;  // RT 0.5 < 2 -> 0.25 (= min)
  p->range_mix_mode = 2;
  range->LumaTargetBias(20000.0f, 1.0f, &out, 1.0f, 0);
  EXPECT_FLOAT_EQ(range->bias_info_[0].ratio, 4.0f);
  EXPECT_FLOAT_EQ(range->bias_info_[1].ratio, 0.25f);
}

TEST(Tonecurve, BezierMatchesTheBernsteinFormAndSamplesEndAtTheControlPoints) {
  const auto& b = Oracle()["bezier"];
  ASSERT_TRUE(b.is_object());
  std::vector<cv::Point2f> pts;
  for (const auto& p : b["pts"]) pts.emplace_back(p[0].get<float>(), p[1].get<float>());
  vxc::origin_v3::Tonecurve tc;
  for (size_t k = 0; k < b["ts"].size(); ++k) {
    const cv::Point2f q = tc.computeBezierPoint(b["ts"][k].get<float>(), pts);
    EXPECT_NEAR(q.x, b["pts_out"][k][0].get<double>(), 2e-3);
    EXPECT_NEAR(q.y, b["pts_out"][k][1].get<double>(), 2e-3);
  }
  EXPECT_THROW(tc.computeBezierPoint(-0.0001f, pts), std::out_of_range);
  EXPECT_THROW(tc.computeBezierPoint(1.0001f, pts), std::out_of_range);
  try {
    tc.computeBezierPoint(2.0f, pts);
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Parameter t must be in [0, 1] range.");
  }
  // Above 255 the samples clamp; 256 points, first and last the end points.
  std::vector<cv::Point2f> over{{0, 0}, {100, 400}, {255, 255}};
  const auto curve = tc.BezierCurveCal(over, 0, 255);
  ASSERT_EQ(curve.size(), 256u);
  EXPECT_EQ(curve.front(), cv::Point2f(0, 0));
  EXPECT_EQ(curve.back(), cv::Point2f(255, 255));
  for (const auto& p : curve) EXPECT_LE(p.y, 255.0f);
  EXPECT_EQ(tc.BezierCurveCal({{30, 40}}, 0, 255).size(), 256u);
}

TEST(Tonecurve, HistogramSharesFollowNumpyCounts) {
  const auto& h = Oracle()["hist"];
  ASSERT_TRUE(h.is_object());
  cv::Mat img(64, 64, CV_8UC1);
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 64; ++c) img.at<uint8_t>(r, c) = h["img"][r][c].get<uint8_t>();
  auto p = ModelParams();
  p->tonecurve.use_crv_histo = 0;
  p->tonecurve.BP_enable = 0;
  auto tc = std::make_unique<vxc::origin_v3::Tonecurve>();
  uint16_t hist[256], cdf[256];
  ASSERT_EQ(tc->CalcHistoStat(&p->tonecurve, hist, cdf, img, 2400), 0);
  for (int i = 0; i < 256; ++i) {
    const int count = h["counts"][i];
    EXPECT_EQ(hist[i], (count * 4096 + 2048) / 4096) << i;  // 4096 pixels: the share is the count
  }
  // The weighted form with weights 0 (counted as 1) gives the same shares.
  p->tonecurve.use_crv_histo = 1;
  for (auto& row : p->tonecurve.crv_hist_weight) row.fill(0);
  std::fill(std::begin(p->tonecurve.y_idx_weight), std::end(p->tonecurve.y_idx_weight), 0);
  uint16_t hist2[256], cdf2[256];
  tc->CalcHistoStat(&p->tonecurve, hist2, cdf2, img, 2400);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(hist2[i], hist[i]) << i;
  // The face histogram leaves out 255 and fails on an all-255 face.
  cv::Mat white(16, 16, CV_8UC1, cv::Scalar(255));
  p->tonecurve_face.use_crv_histo = 0;
  EXPECT_EQ(tc->CalcHistoStat(&p->tonecurve_face, hist, cdf, white), -1);
  EXPECT_EQ(tc->Update(&p->tonecurve_face, white, 120, 2400), -1);
}

// A uniform image at level v: anchors at v - 1 (0 and 256 at the ends); the
// black point is v and the white distance 256 - v.
TEST(Tonecurve, UniformImagePlacesAnchorsAndBlackAndWhitePoints) {
  auto p = ModelParams();
  auto& t = p->tonecurve;
  t.use_crv_histo = 0;
  t.BP_enable = 1;
  t.BP_thr[0] = 100;
  t.BP_thr[1] = 100;
  const uint16_t levels[6] = {0, 16, 64, 128, 200, 256};
  std::copy(levels, levels + 6, t.histsum_lut);
  auto tc = std::make_unique<vxc::origin_v3::Tonecurve>();
  cv::Mat img(64, 64, CV_8UC1, cv::Scalar(180));
  tc->CalcHistoStat(&t, tc->hist_, tc->hist_cdf_, img, 2400);
  EXPECT_EQ(tc->hist_[180], 4096);
  uint16_t mid = 180;
  tc->Hist2Point(&t, mid, 2400, 1.0f);
  const uint16_t expect_x[6] = {0, 179, 179, 179, 179, 255};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(tc->tone_anchor_x_[k], expect_x[k]) << k;
}

// The black and white points and their strengths move from their last
// values toward this frame's by the convergence step (flat tables: the
// frame's values are the tables' own).
TEST(Tonecurve, BlackAndWhitePointsMoveByTheConvergenceStep) {
  auto p = ModelParams();
  auto& t = p->tonecurve;
  t.use_crv_histo = 0;
  t.BP_enable = 1;
  t.conver_step = 0.25f;
  for (auto& row : t.BP_black_lut) std::fill(row, row + 6, uint16_t(2000));
  for (auto& row : t.BP_white_lut) std::fill(row, row + 6, uint16_t(800));
  std::fill(t.BP_black_step, t.BP_black_step + 6, 300.0f);
  std::fill(t.BP_white_step, t.BP_white_step + 6, 40.0f);
  auto tc = std::make_unique<vxc::origin_v3::Tonecurve>();
  tc->bp_black_ = 1000;
  tc->bp_black_step_ = 100;
  tc->bp_white_ = 0;
  tc->bp_white_step_ = 0;
  cv::Mat img(64, 64, CV_8UC1, cv::Scalar(180));
  ASSERT_EQ(tc->CalcHistoStat(&t, tc->hist_, tc->hist_cdf_, img, 2400), 0);
  EXPECT_FLOAT_EQ(tc->bp_black_, 1250.0f);
  EXPECT_FLOAT_EQ(tc->bp_black_step_, 150.0f);
  EXPECT_FLOAT_EQ(tc->bp_white_, 200.0f);
  EXPECT_FLOAT_EQ(tc->bp_white_step_, 10.0f);
}

// The smoothed curve never falls: an entry below the one before it is
// raised to it.
TEST(Tonecurve, SmoothedCurveIsRaisedWhereItWouldFall) {
  auto tc = std::make_unique<vxc::origin_v3::Tonecurve>();
  cv::Mat identity(1, 256, CV_32F);
  for (int i = 0; i < 256; ++i) identity.at<float>(i) = static_cast<float>(i);
  tc->valid_curve_ = identity.clone();
  tc->tone_curve_ = identity.clone();
  tc->tone_curve_.at<float>(100) = 0.0f;  // a dip: 0.5 of the way gives 50 < 99
  cv::Mat r = tc->CalcCurrValid(0.5f);
  EXPECT_FLOAT_EQ(r.at<float>(99), 99.0f);
  EXPECT_FLOAT_EQ(r.at<float>(100), 99.0f);
  EXPECT_FLOAT_EQ(r.at<float>(101), 101.0f);
}

// The identity replaces the fixed curve only when more than 95 % of the
// entries (244 of 256) lie on one side of the diagonal: 243 below keeps it.
TEST(Tonecurve, MidFixTakesTheIdentityFromTheTwoHundredFortyFourthEntry) {
  for (int n_below : {243, 244}) {
    auto tc = std::make_unique<vxc::origin_v3::Tonecurve>();
    cv::Mat curve(1, 256, CV_32F), ref(1, 256, CV_32F);
    for (int i = 0; i < 256; ++i) {
      // Entries 1 .. n_below lie below the diagonal, the rest on it (entry 0
      // counts on neither side).
      curve.at<float>(i) = (i >= 1 && i <= n_below) ? 0.5f * static_cast<float>(i) : static_cast<float>(i);
      ref.at<float>(i) = static_cast<float>(i);
    }
    tc->MidFix(curve, ref);
    const float want = n_below == 244 ? 100.0f : 50.0f;  // identity, or curve * i / reference
    EXPECT_FLOAT_EQ(tc->tone_curve_.at<float>(100), want) << n_below;
  }
}

// The face anchors sit at the mid reference of the face histogram: with half
// the face at 50 and half at 150 the cumulative share at the mean 100 is
// 2048, so r = 2048 / 16 = 128 and m = (128 + 120) / 2 = 124; the two middle
// levels m -+ 20 (q = 1664 and 2304) are first reached at 50 and 150, and
// neither exactly, so x = 49 and 149. The outer levels 0 and 256 sit at the
// ends.
TEST(Tonecurve, FaceAnchorsFollowTheMidReferenceOfTheFaceHistogram) {
  auto p = ModelParams();
  auto& f = p->tonecurve_face;
  f.use_crv_histo = 0;
  f.histsum_lut[0] = 0;
  f.histsum_lut[1] = 256;
  f.point_shift_range = 20;
  cv::Mat face(16, 16, CV_8UC1, cv::Scalar(50));
  face.rowRange(8, 16).setTo(150);
  auto tc = std::make_unique<vxc::origin_v3::Tonecurve>();
  tc->log_enable_ = true;
  ASSERT_EQ(tc->CalcHistoStat(&f, tc->hist_, tc->hist_cdf_, face), 0);
  ASSERT_EQ(tc->hist_cdf_[100], 2048);
  crv::testing::LogCapture log;
  uint16_t mean = 100;
  ASSERT_EQ(tc->Hist2Point(&f, mean, 2400), 0);
  EXPECT_TRUE(log.Contains("[ALGO]midgray_ref:128, midgray_shift:124")) << log.Text();
  const uint16_t want_x[4] = {0, 49, 149, 255};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tc->face_anchor_x_[i], want_x[i]) << i;
  EXPECT_EQ(mean, 100);  // only read
  // A mean of 0 reads the first share, one of 255 the last: r = 0 and 256.
  const struct {
    uint16_t mean;
    const char* line;
  } ends[] = {{0, "[ALGO]midgray_ref:0, midgray_shift:60"}, {255, "[ALGO]midgray_ref:256, midgray_shift:188"}};
  for (const auto& e : ends) {
    crv::testing::LogCapture end_log;
    uint16_t m = e.mean;
    tc->Hist2Point(&f, m, 2400);
    EXPECT_TRUE(end_log.Contains(e.line)) << e.mean << "\n" << end_log.Text();
  }
}

// The weighted face histogram counts the top-left 16 x 16 block only: rows
// and columns past it, of another level, are not counted.
TEST(Tonecurve, WeightedFaceHistogramCountsTheTopLeftBlockOnly) {
  auto p = ModelParams();
  auto& f = p->tonecurve_face;
  f.use_crv_histo = 1;
  cv::Mat face(20, 20, CV_8UC1, cv::Scalar(200));
  face(cv::Rect(0, 0, 16, 16)).setTo(80);
  auto tc = std::make_unique<vxc::origin_v3::Tonecurve>();
  uint16_t hist[256], cdf[256];
  ASSERT_EQ(tc->CalcHistoStat(&f, hist, cdf, face), 0);
  EXPECT_EQ(hist[80], 4096);
  EXPECT_EQ(hist[200], 0);
  EXPECT_EQ(cdf[255], 4096);
}

// The global mid-grey moves by the shift looked up at its cumulative share
// and is handed back: half the frame at 50 and half at 150 give a share of
// 2048 at 100, between the breakpoints 1500 and 2500 whose shifts are -4 and
// -16: -4 + 548 * (-12) / 1000 = -10.576, truncated toward zero to -10.
TEST(Tonecurve, MidGreyShiftMovesTheCallersMidLevel) {
  auto p = ModelParams();
  auto& t = p->tonecurve;
  t.use_crv_histo = 0;
  t.BP_enable = 0;
  const uint16_t thr[6] = {0, 1000, 1500, 2500, 3500, 4096};
  const int8_t shift[6] = {-20, -10, -4, -16, 16, 30};
  std::copy(thr, thr + 6, t.hist_midgray_thr);
  std::copy(shift, shift + 6, t.midgray_shift);
  cv::Mat img(64, 64, CV_8UC1, cv::Scalar(50));
  img.rowRange(32, 64).setTo(150);
  auto tc = std::make_unique<vxc::origin_v3::Tonecurve>();
  tc->CalcHistoStat(&t, tc->hist_, tc->hist_cdf_, img, 2400);
  ASSERT_EQ(tc->hist_cdf_[100], 2048);
  const struct {
    uint16_t in, out;
  } cases[] = {{100, 90}, {150, 180}, {20, 0}};  // shares 2048, 4096 (the last shift), 0 (the first: 20 - 20)
  for (const auto& c : cases) {
    uint16_t mid = c.in;
    EXPECT_EQ(tc->Hist2Point(&t, mid, 2400, 1.0f), 0) << c.in;
    EXPECT_EQ(mid, c.out) << c.in;
  }
}

TEST(Tonecurve, AnchorsAndFaceShiftsNeverWrapBelowBlack) {
  auto p = ModelParams();
  auto& t = p->tonecurve;
  auto tc = std::make_unique<vxc::origin_v3::Tonecurve>();
  // A dark anchor pulled down by a face shift larger than its level.
  for (auto& table : t.face_adjust_value)
    for (auto& row : table)
      for (auto& v : row) v = -40;
  std::vector<uint16_t> xs{0, 10, 60, 128, 255}, ys{0, 12, 70, 130, 255};
  tc->AnchorPointFaceShift(&t, xs, ys, 100, 0.5f);
  EXPECT_EQ(ys, (std::vector<uint16_t>{0, 0, 30, 90, 255}));
  // A step larger than the anchor's level in the global anchors.
  cv::Mat img(64, 64, CV_8UC1, cv::Scalar(8));
  t.use_crv_histo = 0;
  t.BP_enable = 0;
  std::fill(std::begin(t.hist_cdf_lut), std::end(t.hist_cdf_lut), 0);  // every target at black
  for (auto& lv : t.point_strength_lut)
    for (auto& row : lv)
      for (auto& v : row) v = 50;
  tc->CalcHistoStat(&t, tc->hist_, tc->hist_cdf_, img, 2400);
  uint16_t mid = 8;
  tc->Hist2Point(&t, mid, 2400, 1.0f);
  for (int k = 0; k < 6; ++k) EXPECT_LE(tc->tone_anchor_y_[k], 255) << k;
}

TEST(Tonecurve, MidFixCurrentCurveAndRelaxation) {
  auto tc = std::make_unique<vxc::origin_v3::Tonecurve>();
  cv::Mat identity(1, 256, CV_32F);
  for (int i = 0; i < 256; ++i) identity.at<float>(i) = static_cast<float>(i);
  const struct {
    int above;
    bool becomes_identity;
  } fixes[] = {{243, false}, {244, true}};
  for (const auto& f : fixes) {
    cv::Mat curve = identity.clone();
    for (int i = 1; i <= f.above; ++i) curve.at<float>(i) = static_cast<float>(i) + 0.5f;
    tc->MidFix(curve, identity);
    EXPECT_EQ(tc->tone_curve_.at<float>(5), f.becomes_identity ? 5.0f : 5.5f) << f.above;
    EXPECT_EQ(tc->tone_curve_.at<float>(0), 0.0f);
  }
  // The first current curve is the target itself; later ones move by the rate.
  tc->ResetParams();
  tc->tone_curve_ = identity * 0.5;
  cv::Mat first = tc->CalcCurrValid(0.1f);
  EXPECT_EQ(first.at<float>(200), 100.0f);
  tc->tone_curve_ = identity.clone();
  cv::Mat second = tc->CalcCurrValid(0.1f);
  EXPECT_FLOAT_EQ(second.at<float>(200), 110.0f);
  // A zero target relaxes to the identity; rate 1 makes any curve the identity.
  tc->ResetParams();
  tc->LinerTarget(0.1f);
  EXPECT_EQ(tc->tone_curve_.at<float>(77), 77.0f);
  tc->tone_curve_ = identity * 0.3;
  tc->bp_black_ = 3000;
  tc->bp_black_step_ = 500;
  tc->LinerTarget(1.0f);
  EXPECT_FLOAT_EQ(tc->tone_curve_.at<float>(200), 200.0f);
  EXPECT_EQ(tc->bp_black_, 0.0f);
  EXPECT_EQ(tc->bp_black_step_, 0.0f);
  // A partial rate moves the black and white points and their steps that
  // part of the way to 0.
  tc->bp_black_ = 3000;
  tc->bp_black_step_ = 500;
  tc->bp_white_ = 800;
  tc->bp_white_step_ = 40;
  tc->LinerTarget(0.25f);
  EXPECT_FLOAT_EQ(tc->bp_black_, 2250.0f);
  EXPECT_FLOAT_EQ(tc->bp_black_step_, 375.0f);
  EXPECT_FLOAT_EQ(tc->bp_white_, 600.0f);
  EXPECT_FLOAT_EQ(tc->bp_white_step_, 30.0f);
  // Entry 0 decays toward 0 like the others toward the diagonal; with rate 0
  // the curve only stops falling from entry 1 on, and with both points at 0
  // their steps keep their values.
  cv::Mat dip = identity.clone();
  dip.at<float>(0) = 8.0f;
  dip.at<float>(100) = 20.0f;
  tc->tone_curve_ = dip.clone();
  tc->LinerTarget(0.5f);
  EXPECT_FLOAT_EQ(tc->tone_curve_.at<float>(0), 4.0f);
  EXPECT_FLOAT_EQ(tc->tone_curve_.at<float>(1), 4.0f);   // 1 raised to the new entry 0
  EXPECT_FLOAT_EQ(tc->tone_curve_.at<float>(100), 99.0f);  // 60 raised to entry 99
  tc->tone_curve_ = dip.clone();
  tc->bp_black_ = tc->bp_white_ = 0.0f;
  tc->bp_black_step_ = 7.0f;
  tc->bp_white_step_ = 3.0f;
  tc->LinerTarget(0.0f);
  const struct { int i; float v; } kept[] = {{0, 8.0f}, {1, 8.0f}, {8, 8.0f}, {9, 9.0f}, {99, 99.0f}, {100, 99.0f}, {101, 101.0f}};
  for (const auto& k : kept) EXPECT_EQ(tc->tone_curve_.at<float>(k.i), k.v) << k.i;
  EXPECT_EQ(tc->bp_black_step_, 7.0f);
  EXPECT_EQ(tc->bp_white_step_, 3.0f);
  // MidFix reads its two curves over their own 256 entries: views into
  // longer rows whose next entry lies far above the diagonal leave 243
  // entries above it, so the fixed curve stays.
  cv::Mat long_curve(1, 257, CV_32F), long_ref(1, 257, CV_32F);
  for (int i = 0; i < 257; ++i) {
    long_curve.at<float>(i) = static_cast<float>(i) + (i >= 1 && i <= 243 ? 0.5f : 0.0f);
    long_ref.at<float>(i) = static_cast<float>(i);
  }
  long_curve.at<float>(256) = 1000.0f;
  cv::Mat curve_view = long_curve.colRange(0, 256), ref_view = long_ref.colRange(0, 256);
  tc->MidFix(curve_view, ref_view);
  EXPECT_EQ(tc->tone_curve_.at<float>(5), 5.5f);
}

// The lookup of a sampled curve uses the first segment that holds x, its
// end included; two samples at the same x give the first one's level (not
// 0 / 0), and an x that no segment holds gets the last sample's level.
TEST(Tonecurve, SampledCurveLookupTakesTheFirstSegmentHoldingX) {
  auto tc = std::make_unique<vxc::origin_v3::Tonecurve>();
  const std::vector<cv::Point2f> step{{0, 0}, {10, 5}, {10, 9}, {20, 20}};
  const std::vector<cv::Point2f> flat_start{{10, 3}, {10, 7}, {20, 20}};
  const struct {
    const std::vector<cv::Point2f>* p;
    float x, want;
  } cases[] = {{&step, 5, 2.5f},  {&step, 10, 5},      {&step, 15, 14.5f}, {&step, 20, 20},
               {&step, 25, 20},   {&step, -1, 20},     {&flat_start, 10, 3}, {&flat_start, 15, 13.5f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(tc->interpolate(c.x, *c.p), c.want) << c.x;
}

// A frame's tone curve: the Bezier curve through the anchors the frame
// placed, sampled and read at every level, against the Bernstein form
// evaluated by numpy.
TEST(Tonecurve, FrameCurveIsTheSampledBezierOfItsAnchors) {
  auto p = ModelParams();
  auto tc = std::make_unique<vxc::origin_v3::Tonecurve>();
  cv::Mat img(64, 64, CV_8UC1);
  cv::RNG rng(3);
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 64; ++c)
      img.at<uint8_t>(r, c) = cv::saturate_cast<uint8_t>(40 + 2.5 * c + rng.gaussian(12));
  const double mean = cv::mean(img)[0];
  ASSERT_EQ(tc->Update(&p->tonecurve, img, mean, 0, 2400, 0, 1.0f), 0);
  ASSERT_GE(tc->anchors_.size(), 3u);
  nlohmann::json pts = nlohmann::json::array();
  for (const auto& a : tc->anchors_) pts.push_back({a.x, a.y});
  const std::string script = std::string(R"PY(
import json, sys, numpy as np
from scipy.special import comb
pts = np.array()PY") + pts.dump() + R"PY(, float)
n = len(pts) - 1
t = np.arange(256) / 255.0
curve = sum(comb(n, i) * ((1 - t) ** (n - i) * t ** i)[:, None] * pts[i] for i in range(n + 1))
curve = np.clip(curve, 0, 255)
json.dump(np.interp(np.arange(256), curve[:, 0], curve[:, 1]).tolist(), open(sys.argv[1], 'w'))
)PY";
  const nlohmann::json expect = RunModelOracle("tone_bezier", script);
  ASSERT_EQ(expect.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_NEAR(tc->tone_curve_.at<float>(i), expect[i].get<double>(), 0.05) << i;
  EXPECT_NEAR(tc->tone_target_, expect[static_cast<int>(mean)].get<double>(), 1.5);
  for (size_t k = 1; k < tc->anchors_.size(); ++k) EXPECT_GE(tc->anchors_[k].x, tc->anchors_[k - 1].x) << k;
}

TEST(Tonecurve, TargetsPastWhiteStopTheAnchorsAndLookupsFollowTheirTables) {
  auto p = ModelParams();
  auto tc = std::make_unique<vxc::origin_v3::Tonecurve>();
  cv::Mat img(64, 64, CV_8UC1, cv::Scalar(100));
  tc->CalcHistoStat(&p->tonecurve, tc->hist_, tc->hist_cdf_, img, 2400);
  std::fill(std::begin(tc->tone_anchor_x_), std::end(tc->tone_anchor_x_), 7);
  std::fill(std::begin(p->tonecurve.hist_cdf_lut), std::end(p->tonecurve.hist_cdf_lut), 255);
  uint16_t mid = 100;
  testing::internal::CaptureStdout();
  EXPECT_EQ(tc->Hist2Point(&p->tonecurve, mid, 2400, 1.0f), 0);  // 255 is accepted
  std::fill(std::begin(p->tonecurve.hist_cdf_lut), std::end(p->tonecurve.hist_cdf_lut), 256);
  std::fill(std::begin(tc->tone_anchor_x_), std::end(tc->tone_anchor_x_), 7);
  mid = 100;
  EXPECT_EQ(tc->Hist2Point(&p->tonecurve, mid, 2400, 1.0f), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "param out of bounds !\n");
  EXPECT_EQ(tc->tone_anchor_x_[0], 7);  // the first anchor already failed: all keep their values

  // Row interpolation between breakpoints, for rising and falling values.
  const uint16_t bp[3] = {100, 200, 300};
  const uint16_t rows[3][6] = {{0, 100, 500, 7, 7, 7}, {100, 0, 1000, 7, 7, 7}, {200, 50, 1000, 7, 7, 7}};
  uint16_t out[6] = {};
  tc->InterpolateLutTarget<6>(150, bp, rows, out, 3);
  EXPECT_EQ(std::vector<uint16_t>(out, out + 3), (std::vector<uint16_t>{50, 50, 750}));
  tc->InterpolateLutTarget<6>(50, bp, rows, out, 3);
  EXPECT_EQ(out[1], 100);
  tc->InterpolateLutTarget<6>(999, bp, rows, out, 3);
  EXPECT_EQ(out[1], 50);
  const uint16_t diff[6] = {0, 10, 20, 40, 80, 160};
  const double val[6] = {1, 2, 4, 8, 16, 32};
  EXPECT_DOUBLE_EQ(tc->GetAdjustRatio(30, diff, val), 6.0);
  EXPECT_DOUBLE_EQ(tc->GetAdjustRatio(500, diff, val), 32.0);
}

// Row and table lookups past the first segment: the segment that holds x
// is the one interpolated, a run of equal breakpoints gives its first row,
// and a table at or below its first breakpoint is table 0. Table elements
// are truncated toward zero, also below zero.
TEST(Tonecurve, LookupsInterpolateTheSegmentThatHoldsX) {
  auto tc = std::make_unique<vxc::origin_v3::Tonecurve>();
  const uint16_t bp[3] = {100, 200, 300};
  const uint16_t rows[3][6] = {{0, 100, 500, 7, 7, 7}, {100, 0, 1000, 7, 7, 7}, {200, 50, 1000, 9, 7, 7}};
  struct RowCase {
    uint16_t x;
    std::vector<uint16_t> want;
  } row_cases[] = {
      {250, {150, 25, 1000, 8}},  // halfway along the second segment
      {299, {199, 49, 1000, 8}},  // 100 + 99 * 100 / 100, 0 + 99 * 50 / 100 = 49 (truncated)
      {200, {100, 0, 1000, 7}},   // the shared breakpoint: the end of the first segment
      {100, {0, 100, 500, 7}},    // the first breakpoint itself
  };
  for (const RowCase& c : row_cases) {
    uint16_t out[6] = {};
    tc->InterpolateLutTarget<6>(c.x, bp, rows, out, 3);
    EXPECT_EQ(std::vector<uint16_t>(out, out + 4), c.want) << c.x;
  }
  const uint16_t flat[3] = {100, 100, 300};
  uint16_t out[6] = {};
  tc->InterpolateLutTarget<6>(100, flat, rows, out, 3);
  EXPECT_EQ(out[2], 500);

  // Face-shift tables (7 x 7 signed bytes) by face index.
  const uint16_t ibp[3] = {10, 20, 30};
  int8_t tables[3][7][7] = {};
  for (int t = 0; t < 3; ++t) {
    tables[t][0][0] = static_cast<int8_t>(-3 * t);  // 0, -3, -6
    tables[t][6][6] = static_cast<int8_t>(10 * t);  // 0, 10, 20
  }
  struct TableCase {
    uint16_t x;
    int first, last;
  } table_cases[] = {
      {25, -4, 15},  // -3 + 0.5 * -3 = -4.5 -> -4; 10 + 0.5 * 10 = 15
      {15, -1, 5},   // -1.5 -> -1
      {10, 0, 0},    // at the first breakpoint: table 0
      {30, -6, 20},  // at the last: the last table
      {29, -5, 19},  // -3 + 0.9 * -3 = -5.7 -> -5; 19
  };
  for (const TableCase& c : table_cases) {
    int8_t got[7][7] = {};
    tc->Interpolate2DLutTarget<7, int8_t>(c.x, ibp, tables, got, 3);
    EXPECT_EQ(got[0][0], c.first) << c.x;
    EXPECT_EQ(got[6][6], c.last) << c.x;
  }
  // Step tables (unsigned) on a table of four, between the third and fourth.
  const uint16_t sbp[4] = {0, 100, 200, 400};
  uint16_t steps[4][4][4] = {};
  for (int t = 0; t < 4; ++t) steps[t][1][2] = static_cast<uint16_t>(40 * t);  // 0, 40, 80, 120
  uint16_t s[4][4] = {};
  tc->Interpolate2DLutTarget<4, uint16_t>(300, sbp, steps, s, 4);
  EXPECT_EQ(s[1][2], 100);
}

TEST(Tonecurve, AnchorLogReportsAnOverlongList) {
  auto tc = std::make_unique<vxc::origin_v3::Tonecurve>();
  tc->log_enable_ = true;
  crv::testing::LogCapture log;
  tc->AnchorLog("facetone_anch", {0, 10, 255}, {0, 12, 255});
  EXPECT_TRUE(log.Contains("[ALGO]facetone_anch[0]:0->0\t[1]:10->12\t[2]:255->255\t")) << log.Text();
  std::vector<uint16_t> many(40, 100);
  tc->AnchorLog("x", many, many);
  EXPECT_TRUE(log.Contains("AnchorLog: print anchor err after ")) << log.Text();
  tc->AnchorLog(std::string(210, 'n').c_str(), many, many);
  EXPECT_TRUE(log.Contains("AnchorLog : Log buffer overflow err!!!"));
}

TEST(FaceLuma, AnEmptyMaskWritesBothTraceLines) {
  auto p = ModelParams();
  p->algo_log_enable = 1;
  std::memset(p->faceluma.grid_weight, 0, sizeof(p->faceluma.grid_weight));
  vxc::origin_v3::FaceLuma fl;
  crv::testing::LogCapture log;
  EXPECT_EQ(fl.Statis_Calc(p.get(), cv::Mat(16, 16, CV_8UC1, cv::Scalar(90))), 0.0);
  EXPECT_TRUE(log.Contains("[ALGO]Statis_Calc weight not valid!")) << log.Text();
  EXPECT_TRUE(log.Contains("[ALGO]Face Luma err! "));
}

// The subtitle file is opened by its plain name: each test runs in a
// private working folder.
class SubtitleLog : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/ae_cwd_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    vxc::origin_v3::log_print(1);  // empties the pending text
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  std::string Path() const { return dir_ + "/subtitlesLog.srt"; }
  std::string Read() const {
    std::ifstream in(Path());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
  fs::path old_cwd_;
};

TEST_F(SubtitleLog, EntriesGoToTheWorkingFolderWithFrameSlots) {
  EXPECT_EQ(Read(), "1\n00:00:00,000 --> 00:00:00,033\n\n");
  vxc::origin_v3::concat_print("luma %d", 42);
  EXPECT_EQ(vxc::origin_v3::log_print(2), 0);
  vxc::origin_v3::log_print(31);
  vxc::origin_v3::log_print(1800);
  EXPECT_EQ(Read(),
            "1\n00:00:00,000 --> 00:00:00,033\n\n"
            "2\n00:00:00,033 --> 00:00:00,066\nluma 42\n\n"
            "31\n00:00:00,999 --> 00:00:01,033\n\n"
            "1800\n00:00:59,966 --> 00:00:59,999\n\n");
  // Nothing but the file itself is made.
  std::vector<fs::path> made;
  for (const auto& e : fs::directory_iterator(dir_)) made.push_back(e.path().filename());
  EXPECT_EQ(made, std::vector<fs::path>{"subtitlesLog.srt"});
  // Slots past a minute and past an hour (single-precision products, as
  // numpy's float32 gives them).
  const std::string before = Read();
  vxc::origin_v3::log_print(1801);
  vxc::origin_v3::log_print(108002);
  EXPECT_EQ(Read().substr(before.size()),
            "1801\n00:00:59,999 --> 00:01:00,032\n\n"
            "108002\n00:59:59,997 --> 01:00:00,030\n\n");
  // Slots that end a few milliseconds into a minute and into an hour, and
  // one past 99 hours (numpy's float32 products again).
  const std::string later = Read();
  vxc::origin_v3::log_print(37801);
  vxc::origin_v3::log_print(1080011);
  vxc::origin_v3::log_print(11000000);
  EXPECT_EQ(Read().substr(later.size()),
            "37801\n00:20:59,987 --> 00:21:00,020\n\n"
            "1080011\n09:59:59,972 --> 10:00:00,008\n\n"
            "11000000\n101:51:02,976 --> 101:51:03,008\n\n");
  vxc::origin_v3::log_print(1);  // frame 1 starts the file anew
  EXPECT_EQ(Read(), "1\n00:00:00,000 --> 00:00:00,033\n\n");
}

TEST_F(SubtitleLog, MessagesAndTheBufferAreCut) {
  vxc::origin_v3::concat_print("%s", std::string(300, 'a').c_str());
  EXPECT_EQ(std::string(vxc::origin_v3::SubtitlePending()), std::string(255, 'a') + "\n");
  for (int i = 0; i < 60; ++i) vxc::origin_v3::concat_print("%s", std::string(250, 'b').c_str());
  EXPECT_EQ(std::strlen(vxc::origin_v3::SubtitlePending()), vxc::origin_v3::kSubtitleBufferSize - 1);
  vxc::origin_v3::log_print(2);
  EXPECT_EQ(std::strlen(vxc::origin_v3::SubtitlePending()), 0u);
}

// However long the run, every frame's entry is appended.
TEST_F(SubtitleLog, ALargeFileStillGrowsByEachEntry) {
  const uintmax_t big = uintmax_t(64) << 20;
  fs::resize_file(Path(), big);
  vxc::origin_v3::concat_print("kept");
  EXPECT_EQ(vxc::origin_v3::log_print(2), 0);
  const std::string entry = "2\n00:00:00,033 --> 00:00:00,066\nkept\n\n";
  ASSERT_EQ(fs::file_size(Path()), big + entry.size());
  std::ifstream in(Path(), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(big));
  std::string tail(entry.size(), '\0');
  in.read(&tail[0], static_cast<std::streamsize>(tail.size()));
  EXPECT_EQ(tail, entry);
}

TEST_F(SubtitleLog, AFileThatCannotBeOpenedKeepsTheTextForTheNextEntry) {
  fs::remove(Path());
  fs::create_directory(Path());  // a folder of that name cannot be opened as a file
  vxc::origin_v3::concat_print("kept");
  testing::internal::CaptureStderr();
  EXPECT_EQ(vxc::origin_v3::log_print(2), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, std::string("open subtitlesLog.srt failed!: ") + std::strerror(EISDIR) + "\n");
  EXPECT_EQ(std::string(vxc::origin_v3::SubtitlePending()), "kept\n");
  fs::remove(Path());
  EXPECT_EQ(vxc::origin_v3::log_print(3), 0);
  EXPECT_EQ(Read(), "3\n00:00:00,066 --> 00:00:00,099\nkept\n\n");
}

}  // namespace

// The face luma picks the segment of the control points that holds it: the
// row of the same number shifts points 0 .. 6 (the fixed ends excepted); past
// segment 6, row 6 shifts the seven points that end at the segment's start.
// With A[r][k] = 10 r + k the shifts name the row and column that gave them.
TEST(Tonecurve, FaceShiftRowFollowsTheSegmentOfTheFaceLuma) {
  auto p = ModelParams();
  auto& t = p->tonecurve;
  for (auto& table : t.face_adjust_value)
    for (int r = 0; r < 7; ++r)
      for (int k = 0; k < 7; ++k) table[r][k] = static_cast<int8_t>(10 * r + k);
  const std::vector<uint16_t> xs0{0, 10, 20, 30, 40, 50, 60, 70, 80, 255};
  const std::vector<uint16_t> ys0{0, 100, 100, 100, 100, 100, 100, 100, 100, 255};
  const struct {
    uint16_t face_luma;
    std::vector<uint16_t> ys;
  } cases[] = {
      // segment 2 (20 .. 30): row 2 on points 1 .. 6
      {25, {0, 121, 122, 123, 124, 125, 126, 100, 100, 255}},
      // segment 7 (70 .. 80): row 6, columns 0 .. 6, on points 1 .. 7
      {75, {0, 160, 161, 162, 163, 164, 165, 166, 100, 255}},
      // at or past the last point: row 0
      {255, {0, 101, 102, 103, 104, 105, 106, 100, 100, 255}},
  };
  for (const auto& c : cases) {
    auto tc = std::make_unique<vxc::origin_v3::Tonecurve>();
    std::vector<uint16_t> xs = xs0, ys = ys0;
    tc->AnchorPointFaceShift(&t, xs, ys, c.face_luma, 0.5f);
    EXPECT_EQ(ys, c.ys) << c.face_luma;
    EXPECT_EQ(xs, xs0);
  }
}

// The list buffer holds 200 characters with its terminator: a 199-character
// name is logged, a 200-character one is the overflow error.
TEST(Tonecurve, AnchorLogNameOfTwoHundredCharactersOverflows) {
  auto tc = std::make_unique<vxc::origin_v3::Tonecurve>();
  tc->log_enable_ = true;
  const struct {
    size_t length;
    bool overflows;
  } cases[] = {{199, false}, {200, true}};
  for (const auto& c : cases) {
    crv::testing::LogCapture log;
    const std::string name(c.length, 'n');
    tc->AnchorLog(name.c_str(), {}, {});
    EXPECT_EQ(log.Contains("AnchorLog : Log buffer overflow err!!!"), c.overflows) << c.length << "\n" << log.Text();
    EXPECT_EQ(log.Contains("[ALGO]" + name), !c.overflows) << c.length;
  }
}

// A frame of one level v: the black level is v for any black share, and the
// white distance 256 - v above level 129 and 0 at or below it.
TEST(Tonecurve, UniformFrameGivesBlackLevelAndWhiteDistance) {
  const struct {
    uint8_t v;
    uint16_t black_share;
    const char* black;
    const char* white;
  } cases[] = {
      {180, 100, "[ALGO]BP b:180->", ", w:76->"},
      {180, 4096, "[ALGO]BP b:180->", ", w:76->"},
      {100, 1, "[ALGO]BP b:100->", ", w:0->"},
  };
  for (const auto& c : cases) {
    auto p = ModelParams();
    auto& t = p->tonecurve;
    t.use_crv_histo = 0;
    t.BP_enable = 1;
    t.BP_thr[0] = c.black_share;
    t.BP_thr[1] = 100;
    auto tc = std::make_unique<vxc::origin_v3::Tonecurve>();
    tc->log_enable_ = true;
    crv::testing::LogCapture log;
    cv::Mat img(64, 64, CV_8UC1, cv::Scalar(c.v));
    ASSERT_EQ(tc->CalcHistoStat(&t, tc->hist_, tc->hist_cdf_, img, 2400), 0);
    EXPECT_TRUE(log.Contains(c.black)) << int(c.v) << "\n" << log.Text();
    EXPECT_TRUE(log.Contains(c.white)) << int(c.v) << "\n" << log.Text();
  }
}

// A face target of exactly 255 is accepted; 256 is out of bounds.
TEST(Tonecurve, FaceTargetOfTwoHundredFiftySixFails) {
  const struct {
    uint16_t target;
    int result;
  } cases[] = {{255, 0}, {256, -1}};
  for (const auto& c : cases) {
    auto p = ModelParams();
    auto& f = p->tonecurve_face;
    f.use_crv_histo = 0;
    std::fill(std::begin(f.hist_cdf_lut), std::end(f.hist_cdf_lut), c.target);
    auto tc = std::make_unique<vxc::origin_v3::Tonecurve>();
    cv::Mat face(16, 16, CV_8UC1, cv::Scalar(90));
    ASSERT_EQ(tc->CalcHistoStat(&f, tc->hist_, tc->hist_cdf_, face), 0);
    uint16_t mean = 90;
    testing::internal::CaptureStdout();
    const int r = tc->Hist2Point(&f, mean, 2400);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, c.result) << c.target;
    EXPECT_EQ(out.find("param out of bounds !\n") != std::string::npos, c.result != 0) << c.target;
  }
}
