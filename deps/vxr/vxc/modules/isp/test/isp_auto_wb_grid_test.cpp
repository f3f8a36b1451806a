/*
 * Checks the white balance estimators and appliers by computing the same results twice. Each
 * numeric test builds a seeded frame, writes it as raw bytes to a scratch folder, runs a Python
 * script there, reads the expected estimates or pixels back and compares them with the library's.
 * The grid scripts share one prelude, and several checks test the fixture itself, so that a frame
 * that no longer reaches the intended branch fails too. The last test needs no script: it walks a
 * table of refused calls and looks at code, log and outputs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "isp/test/isp_test_util.h"
#include "isp/white_balance/white_balance.h"
#include "llog/log_capture.h"

// The trimmed grid gray world and the balancing functions against a numpy
// transcription of their arithmetic, on frames whose cells each carry a cast
// of their own, with near-saturated blocks on both sides of the threshold and
// cell remainders that must not be looked at.

namespace {

using V3u16 = cv::Vec<uint16_t, 3>;
using V3f = cv::Vec<float, 3>;

// Shared by the scripts: the grid, the block sums and the trimmed combination.
const char* kGridPy = R"PY(
f32 = np.float32

def bounds(n):
    q = n // 8
    return [0, 2 * q, 4 * q, 6 * q, n]

def block_sums(cell, block, limit):
    h, w = cell.shape[:2]
    s = np.array([0.001, 0.001, 0.001])
    for by in range(h // block):
        for bx in range(w // block):
            blk = cell[block * by:block * by + block, block * bx:block * bx + block].astype(np.int64)
            if (blk <= np.asarray(limit)).all():
                s = s + blk.reshape(-1, 3).sum(0).astype(np.float64)
    return s.astype(f32)  # b, g, r

def bgr_cells(img, limit):
    rb, cb = bounds(img.shape[0]), bounds(img.shape[1])
    return [block_sums(img[rb[y]:rb[y + 1], cb[x]:cb[x + 1]], 8, limit) for y in range(4) for x in range(4)]

def raw_cells(raw, colour, black, S):
    bc = [next((black[k] for k in range(4) if colour[k] == c), 0) for c in range(3)]
    limit = [S - bc[2] - 25, S - bc[1] - 25, S - bc[0] - 25]
    rb, cb = bounds(raw.shape[0]), bounds(raw.shape[1])
    cells = []
    for y in range(4):
        for x in range(4):
            cell = raw[rb[y]:rb[y + 1], cb[x]:cb[x + 1]].astype(np.int64)
            h, w = cell.shape
            binned = np.zeros((h // 2, w // 2, 3), np.int64)
            for dy in range(2):
                for dx in range(2):
                    k = 2 * ((rb[y] + dy) & 1) + ((cb[x] + dx) & 1)
                    v = np.clip(cell[dy:2 * (h // 2):2, dx:2 * (w // 2):2] - black[k], 0, S)
                    binned[:, :, 2 - colour[k]] += v
            binned = binned & 0xFFFF
            binned[:, :, 1] >>= 1
            cells.append(block_sums(binned, 4, limit))
    return cells

def combine(cells, max_start, min_start):
    rmax = rmin = bmax = bmin = 0
    vrmax, vrmin, vbmax, vbmin = f32(max_start), f32(min_start), f32(max_start), f32(min_start)
    tr = tg = tb = f32(0)
    for i, (b, g, r) in enumerate(cells):
        rg, bg = r / g, b / g
        if rg > vrmax: vrmax, rmax = rg, i
        if rg < vrmin: vrmin, rmin = rg, i
        if bg > vbmax: vbmax, bmax = bg, i
        if bg < vbmin: vbmin, bmin = bg, i
        tr, tg, tb = f32(tr + r), f32(tg + g), f32(tb + b)
    c = cells
    er = f32(f32(f32(tr - c[rmax][2]) - c[rmin][2]) / f32(f32(tg - c[rmax][1]) - c[rmin][1]))
    eb = f32(f32(f32(tb - c[bmax][0]) - c[bmin][0]) / f32(f32(tg - c[bmax][1]) - c[bmin][1]))
    return np.array([er, 1, eb], f32)
)PY";

// A BGR frame of rows x cols whose cells have their own casts, with noise.
cv::Mat CastCells(int rows, int cols, uint64_t seed) {
  // The cells are laid out as in the script's bounds(): each is two eighths of the side long,
  // rounded down, and the last takes the rest. With 70 columns q is 8, so a cell is 16 wide, and x
  // = 69 gives 69 / 16 = 4, which is clamped to cell 3. Both sides must be at least 8, or the
  // divisions below are by zero.
  cv::RNG rng(seed);
  cv::Mat img(rows, cols, CV_16UC3);
  std::vector<double> kb(16), kr(16), lum(16);
  for (int i = 0; i < 16; ++i) {
    // Casts from 0.4 to 1.6 keep the red/green and blue/green ratios of the random cells well
    // between the extreme ratios that the first test paints in by hand.
    kb[i] = rng.uniform(0.4, 1.6);
    kr[i] = rng.uniform(0.4, 1.6);
    lum[i] = rng.uniform(600.0, 2400.0);
  }
  const int q = cols / 8, r = rows / 8;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      // Cells are numbered row by row, i = 4 * cy + cx, the order in which the scripts list them.
      // Ties between cells depend on that order.
      const int cy = std::min(3, y / (2 * r)), cx = std::min(3, x / (2 * q)), i = 4 * cy + cx;
      const double g = lum[i] * rng.uniform(0.8, 1.2);
      img.at<V3u16>(y, x) = V3u16(cv::saturate_cast<uint16_t>(g * kb[i] * rng.uniform(0.9, 1.1)),
                                  cv::saturate_cast<uint16_t>(g),
                                  cv::saturate_cast<uint16_t>(g * kr[i] * rng.uniform(0.9, 1.1)));
    }
  return img;
}

TEST(IspAutoWbGrid, BgrAnalysisMatchesNumpyOnTheGridTrimmingAndThreshold) {
  // 90 x 70: column bounds 0, 16, 32, 48, 70 and row bounds 0, 22, 44, 66, 90;
  // the last cells hold two blocks and a remainder.
  const int kMax = 4000;
  cv::Mat img = CastCells(90, 70, 7);
  // Remainders of the last cells: strongly red, never looked at.
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 70; ++x)
      if ((x >= 64 && x < 70) || (y >= 82 && y < 90) || (y >= 60 && y < 66) || (x >= 44 && x < 48))
        img.at<V3u16>(y, x) = V3u16(100, 400, 3900);
  // One sample just above the threshold (max - 25) removes its block; one at
  // it keeps its block. Both blocks are brighter in blue than their cells.
  for (int y = 24; y < 32; ++y)
    for (int x = 16; x < 24; ++x) img.at<V3u16>(y, x) = V3u16(3000, 900, 700);
  // The limit is 4000 - 25 = 3975 and this sample is 3976. Blocks are counted from the cell's
  // first row, 22, so the block that drops out is rows 22 to 29 and columns 16 to 23; the painted
  // rows 30 and 31 belong to the next block and still count.
  img.at<V3u16>(27, 20)[1] = kMax - 24;
  for (int y = 0; y < 8; ++y)
    for (int x = 40; x < 48; ++x) img.at<V3u16>(y, x) = V3u16(2900, 800, 900);
  // 3975 equals the limit, and the comparison is "at most", so this block stays in the sums.
  img.at<V3u16>(3, 41)[2] = kMax - 25;
  // Two cells with the same, largest red/green ratio and different sums:
  // only the first in row-major order is left out.
  // The same holds for the largest blue/green ratio (these two cells) and
  // for both smallest ratios (the next two). Every sum is large enough that
  // its starting 0.001 rounds away in single precision, so the ties are exact.
  auto fill = [&](int y0, int y1, int x0, int x1, V3u16 v) {
    // Values are in blue, green, red order. A whole cell is filled, so each of its blocks gives
    // the same ratio however many blocks it holds.
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) img.at<V3u16>(y, x) = v;
  };
  // Cells 7 and 12 share red/green 1600 / 400 = 800 / 200 = 4 and blue/green 3; cells 1 and 9
  // share 0.25 and 0.2. The strict comparisons keep the first cell met, so 7 and 1 are left out.
  // The smallest of these sums is 200 * 384 = 76800, where neighbouring floats are 1/128 apart, so
  // adding 0.001 changes nothing.
  fill(22, 44, 48, 70, V3u16(1200, 400, 1600));
  fill(66, 90, 0, 16, V3u16(600, 200, 800));
  fill(0, 22, 16, 32, V3u16(320, 1600, 400));
  fill(44, 66, 16, 32, V3u16(640, 3200, 800));

  isp_test::ScratchDir dir;
  isp_test::WriteMat(dir.File("img.u16"), img);
  // The files carry no shape or type, so the script has to repeat 90 x 70 x 3 and uint16. A
  // failing assert in it ends Python with a non-zero status, which stops the test here. The
  // starting values -1 and 10000 lie outside the ratios, so real cells replace them at once.
  ASSERT_EQ(0, isp_test::RunPython(dir, std::string(kGridPy) + R"PY(
img = np.fromfile('img.u16', np.uint16).reshape(90, 70, 3)
cells = bgr_cells(img, 4000 - 25)
rg = [r / g for b, g, r in cells]
bg = [b / g for b, g, r in cells]
# The fixture's ties: both extremes of both ratios are shared by two cells.
assert rg[7] == rg[12] == max(rg) and bg[7] == bg[12] == max(bg), (rg, bg)
assert rg[1] == rg[9] == min(rg) and bg[1] == bg[9] == min(bg), (rg, bg)
combine(bgr_cells(img, 4000 - 25), -1, 10000).tofile('est.f32')
combine(bgr_cells(img, 65535 - 25), -1, 10000).tofile('est_wide.f32')
)PY"));
  const cv::Mat want = isp_test::ReadMat(dir.File("est.f32"), 1, 3, CV_32FC1);
  const cv::Mat wide = isp_test::ReadMat(dir.File("est_wide.f32"), 1, 3, CV_32FC1);
  // Stops before at() would read from an empty matrix.
  ASSERT_FALSE(want.empty());
  ASSERT_FALSE(wide.empty());
  V3f est;
  ASSERT_EQ(vxc::kOk, vxc::isp::BgrAutoWBAnalyze(img, kMax, est).code_);
  // The estimate is ordered red, green, blue, the reverse of the pixels, with green fixed at 1 as
  // the reference. The tolerance is relative, some seventeen float steps, which leaves room for
  // sums rounded in another order.
  EXPECT_NEAR(want.at<float>(0), est[0], 2e-6 * want.at<float>(0));
  EXPECT_EQ(1.f, est[1]);
  EXPECT_NEAR(want.at<float>(2), est[2], 2e-6 * want.at<float>(2));
  // With a larger maximum value the near-saturated block counts again.
  ASSERT_EQ(vxc::kOk, vxc::isp::BgrAutoWBAnalyze(img, 65535, est).code_);
  EXPECT_NEAR(wide.at<float>(0), est[0], 2e-6 * wide.at<float>(0));
  EXPECT_NEAR(wide.at<float>(2), est[2], 2e-6 * wide.at<float>(2));
  // Guards the fixture: if both limits gave nearly the same blue estimate, the comparisons above
  // would pass even for code that ignored the maximum value.
  EXPECT_GT(std::abs(wide.at<float>(2) - want.at<float>(2)), 1e-4);

  // The one-call form balances with that estimate, truncating.
  cv::Mat one, two;
  // est holds the result for 65535 at this point, so it is computed again for kMax before it is
  // applied.
  ASSERT_EQ(vxc::kOk, vxc::isp::BgrAutoWBAnalyze(img, kMax, est).code_);
  ASSERT_EQ(vxc::kOk, vxc::isp::BgrAutoWBApply(img, two, kMax, est).code_);
  ASSERT_EQ(vxc::kOk, vxc::isp::BgrAutoWBUnderwater(img, one, kMax).code_);
  ASSERT_EQ(img.size(), one.size());
  // A largest difference of 0 means that every sample is equal. The next check makes sure that the
  // balancing changed the picture at all, since two untouched copies would be equal as well.
  EXPECT_EQ(0, cv::norm(one, two, cv::NORM_INF));
  EXPECT_GT(cv::norm(one, img, cv::NORM_INF), 100);
}

// A photosite's position is k = 2 * (y & 1) + (x & 1), so RGGB is {0, 1, 1, 2}: red at even row
// and even column, blue at odd row and odd column.
struct RawCase {
  crv::RAWTYPE type;
  int colour[4];  // colour of positions 0..3: 0 red, 1 green, 2 blue
};

TEST(IspAutoWbGrid, RawEstimatorsAndBalancedOutputMatchNumpy) {
  // 100 x 132 photosites: column bounds 0, 32, 64, 96, 132 and row bounds
  // 0, 24, 48, 72, 100. Black levels differ per position.
  const int kRows = 100, kCols = 132;
  // The first level has a fraction on purpose: the script and the threshold below work with 64, so
  // results match if the library drops the fraction too.
  const float black[4] = {64.7f, 60.f, 68.f, 72.f};
  const RawCase cases[] = {{crv::RAW_RGGB, {0, 1, 1, 2}},
                           {crv::RAW_BGGR, {2, 1, 1, 0}},
                           {crv::RAW_GRBG, {1, 0, 2, 1}},
                           {crv::RAW_GBRG, {1, 2, 0, 1}},
                           // An unknown layout: every photosite is read as red.
                           {crv::RAW_NONE, {0, 0, 0, 0}}};
  // Each BGR pixel supplies a 2 x 2 group of photosites. At half size the cells are 16 wide and 12
  // high, which doubles to the 32 and 24 of the raw grid, so each raw cell has one cast.
  const cv::Mat bgr = CastCells(kRows / 2, kCols / 2, 11);
  for (const RawCase& c : cases) {
    SCOPED_TRACE(c.type);
    cv::Mat raw(kRows, kCols, CV_16UC1);
    // Seeded anew for each layout, so all of them get the same noise and differ just in how the
    // colours are placed.
    cv::RNG rng(5);
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kCols; ++x) {
        const int k = 2 * (y & 1) + (x & 1);
        // The pixel is blue, green, red while colours are numbered from red, hence 2 - colour:
        // blue, 2, reads channel 0. The black level is added because the library has to take it
        // off again.
        const double v = bgr.at<V3u16>(y / 2, x / 2)[2 - c.colour[k]] * 0.8 + black[k] + rng.uniform(-3.0, 3.0);
        raw.at<uint16_t>(y, x) = cv::saturate_cast<uint16_t>(v);
      }
    // Below black in the first block; saturated beyond the threshold in one
    // block (red over T_red by one), at it in another, and a hot photosite in
    // the remainder of the last column of cells.
    raw.at<uint16_t>(0, 0) = 3;
    // 10 - 72 is negative and must be clamped to 0; kept as an unsigned 16-bit number it would
    // wrap to a huge value and throw the block out.
    raw.at<uint16_t>(1, 1) = 10;
    // Sets the photosites of one colour in a 2 x 2 group so that the given value remains once the
    // black level is off. The corner has to be even, to match the groups that are binned together.
    // A colour that the layout lacks leaves the frame unchanged.
    auto put = [&](int y0, int x0, int colour, int binned) {
      for (int y = y0; y < y0 + 2; ++y)
        for (int x = x0; x < x0 + 2; ++x) {
          const int k = 2 * (y & 1) + (x & 1);
          if (c.colour[k] == colour) raw.at<uint16_t>(y, x) = static_cast<uint16_t>(binned + static_cast<int>(black[k]));
        }
    };
    // Uses the black level of the first position with that colour, as the script does, or 0 when
    // there is none. For RGGB red gives 4080 - 64 - 25 = 3991 and blue 4080 - 72 - 25 = 3983; in
    // the unknown layout blue gives 4055.
    auto threshold = [&](int colour) {
      const int* k = std::find(c.colour, c.colour + 4, colour);
      return 4080 - (k == c.colour + 4 ? 0 : static_cast<int>(black[k - c.colour])) - 25;
    };
    const int t_red = threshold(0), t_blue = threshold(2);
    // One over the limit must remove the block and exactly the limit must keep it, here for red;
    // the next pair does the same for blue in the other order.
    put(26, 40, 0, t_red + 1);
    put(50, 8, 0, t_red);
    put(50, 72, 2, t_blue + 1);
    put(2, 100, 2, t_blue);
    // The last cells span columns 96 to 132, that is 18 binned samples or four blocks of 4, so
    // columns 128 to 131 belong to no block. In the RGGB layout red is 3936 after the black level,
    // under its limit of 3991, so it is the block layout and not the threshold that keeps these
    // out.
    for (int y = 72; y < 100; ++y)
      for (int x = 128; x < 132; ++x) raw.at<uint16_t>(y, x) = 4000;

    vxc::DngImageParams p;
    p.raw_type = c.type;
    // Filled row by row, so element (y & 1, x & 1) is the level of position k.
    p.black_level = cv::Matx<float, 2, 2>(black[0], black[1], black[2], black[3]);
    p.white_level = 4095.9f;  // S = 4080
    isp_test::ScratchDir dir;
    isp_test::WriteMat(dir.File("raw.u16"), raw);
    // Between the layouts only the colour list changes in the script; black levels, S and frame
    // size are written out in it and must be kept in step with the values above.
    std::string script = std::string(kGridPy) + "colour = [" + std::to_string(c.colour[0]) + "," +
                         std::to_string(c.colour[1]) + "," + std::to_string(c.colour[2]) + "," +
                         std::to_string(c.colour[3]) + "]\n" + R"PY(
black = [64, 60, 68, 72]
S = 4080
raw = np.fromfile('raw.u16', np.uint16).reshape(100, 132)
cells = raw_cells(raw, colour, black, S)
combine(cells, -1, 10000).tofile('est.f32')
e = combine(cells, 0, 2)
e.tofile('est_gw.f32')
out = np.zeros_like(raw)
for k in range(4):
    dy, dx = k >> 1, k & 1
    factor = f32(f32(e[colour[k]] * f32(S - black[k])) / f32(S))
    v = f32(f32(raw[dy::2, dx::2].astype(np.int64) - black[k]).astype(f32) / factor) + f32(0.5)
    out[dy::2, dx::2] = np.clip(v, 0, S).astype(np.uint16)
out.tofile('out.u16')
)PY";
    ASSERT_EQ(0, isp_test::RunPython(dir, script));
    const cv::Mat want = isp_test::ReadMat(dir.File("est.f32"), 1, 3, CV_32FC1);
    const cv::Mat want_gw = isp_test::ReadMat(dir.File("est_gw.f32"), 1, 3, CV_32FC1);
    const cv::Mat want_out = isp_test::ReadMat(dir.File("out.u16"), kRows, kCols, CV_16UC1);
    ASSERT_FALSE(want.empty());
    ASSERT_FALSE(want_out.empty());
    // The fixture has a real cast: red and blue estimates differ.
    EXPECT_GT(std::abs(want.at<float>(0) - want.at<float>(2)), 0.05);

    V3f a, b;
    crv::testing::LogCapture log;
    ASSERT_EQ(vxc::kOk, vxc::isp::internal::RawAutoWBGridGrayWorld(raw, p, a).code_);
    // An unknown layout is reported in the log but is no failure: the call before this one still
    // answers kOk. The known layouts must not log that line.
    EXPECT_EQ(c.type == crv::RAW_NONE, log.ContainsError("vxc: unknown raw type."));
    ASSERT_EQ(vxc::kOk, vxc::isp::RawAutoWhiteBalancing(raw, p, b).code_);
    for (int i : {0, 2}) {
      EXPECT_NEAR(want.at<float>(i), a[i], 2e-6 * want.at<float>(i)) << i;
      // Exact equality, since the public estimator is expected to give the grid estimate itself
      // and not a similar one.
      EXPECT_EQ(a[i], b[i]) << i;
    }
    EXPECT_EQ(1.f, a[1]);
    cv::Mat out;
    ASSERT_EQ(vxc::kOk, vxc::isp::RawAutoWBGridGW(raw, out, p).code_);
    ASSERT_EQ(CV_16UC1, out.type());
    ASSERT_EQ(raw.size(), out.size());
    cv::Mat diff;
    cv::absdiff(out, want_out, diff);
    double worst = 0;
    cv::minMaxLoc(diff, nullptr, &worst);
    // Rounding may move a sample by one level, but rarely: of the 13200 photosites at most 13 may
    // differ from the script.
    EXPECT_LE(worst, 1);
    EXPECT_GT(cv::countNonZero(diff == 0), 0.999 * raw.total());
    // In place gives the same frame.
    cv::Mat same = raw.clone();
    ASSERT_EQ(vxc::kOk, vxc::isp::RawAutoWBGridGW(same, same, p).code_);
    EXPECT_EQ(0, cv::norm(same, out, cv::NORM_INF));
  }
}

// Covers the two branches that plain division by the estimate does not reach. With maximum 4000
// and red estimate 0.5, a dark red sample of 20 (below 4000 / 100 = 40) becomes 40 * 20 / 40 + 20
// * 20 / 40 = 30 instead of 40. A grey pixel of 1000 gets red 2000, above the limit of 1.5 * 1000,
// so its colour is reduced.
TEST(IspAutoWbGrid, UnderwaterApplyMatchesNumpyOnDarkAndHighlightPixels) {
  struct Case {
    int max_value;
    V3f e;
  };
  const Case cases[] = {{65535, V3f(0.35f, 1.f, 0.6f)}, {4000, V3f(0.5f, 1.f, 1.7f)}, {1023, V3f(1.3f, 1.f, 0.3f)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_value);
    // The maximum value doubles as the seed, which gives every case its own repeatable frame.
    cv::RNG rng(static_cast<uint64_t>(c.max_value));
    cv::Mat img(64, 96, CV_16UC3);
    // The upper bound is exclusive for integers, so + 1 lets the maximum itself occur.
    rng.fill(img, cv::RNG::UNIFORM, 0, c.max_value + 1);
    // Dark pixels, grey pixels and pixels whose balance is neutral.
    for (int x = 0; x < 96; ++x) {
      // The same hundredth of the maximum as the dark limit A in the script: 655, 40 and 10 for
      // the three cases.
      const int a = c.max_value / 100;
      // Blue climbs from 0 to nearly twice the limit while green falls, so samples lie on both
      // sides of it, and at x = 48 blue is exactly the limit, which no longer counts as dark.
      img.at<V3u16>(0, x) = V3u16(x * a / 48, (95 - x) * a / 48, x % 7 * a / 6);
      img.at<V3u16>(1, x) = V3u16::all(static_cast<uint16_t>(x * c.max_value / 96));
      const float g = static_cast<float>(20 + x * (c.max_value / 4) / 96);
      // Each channel is multiplied by its own estimate, so balancing brings the three back to
      // nearly the same value. Where they come out equal both colour differences are 0 and their
      // ratio would be 0 / 0, which the script leaves out through "flat".
      img.at<V3u16>(2, x) = V3u16(cv::saturate_cast<uint16_t>(g * c.e[2]), cv::saturate_cast<uint16_t>(g),
                                  cv::saturate_cast<uint16_t>(g * c.e[0]));
    }
    isp_test::ScratchDir dir;
    isp_test::WriteMat(dir.File("img.u16"), img);
    // The estimates are written in reverse, to line up with the blue, green, red columns of the
    // pixels.
    const std::string script = "M = " + std::to_string(c.max_value) + "\ne = np.array([" + std::to_string(c.e[2]) +
                               "," + std::to_string(c.e[1]) + "," + std::to_string(c.e[0]) + "], np.float32)\n" +
                               R"PY(
f32 = np.float32
v = np.fromfile('img.u16', np.uint16).reshape(-1, 3).astype(np.int64)
A = M // 100
x = (v.astype(f32) * (f32(1) / e)).astype(f32)
dark = v < A
x = np.where(dark, f32(x * v.astype(f32)) / f32(A) + ((A - v) * v // A).astype(f32), x).astype(f32)
L = np.minimum(f32(M), f32(1.5) * v.max(1).astype(f32)).astype(f32)
xb, xg, xr = x[:, 0], x[:, 1], x[:, 2]
hi = (xr > L) | (xb > L)
O = (f32(2) * xb - xr - xg).astype(f32)
P = (f32(1.732058) * (xr - xg)).astype(f32)
flat = (xb == xg) & (xg == xr)
y = np.minimum(x, L[:, None]).astype(f32)
O2 = (f32(2) * y[:, 0] - y[:, 2] - y[:, 1]).astype(f32)
P2 = (f32(1.732058) * (y[:, 2] - y[:, 1])).astype(f32)
with np.errstate(all='ignore'):
    s = np.sqrt((O2 * O2 + P2 * P2) / (O * O + P * P)).astype(f32)
V = (f32(1) - (f32(1) - s) * (f32(1) - s)).astype(f32)
scale = hi & ~flat
O = np.where(scale, O * V, O).astype(f32)
P = np.where(scale, P * V, P).astype(f32)
S = (xb + (xg + xr)).astype(f32)
nb = (S.astype(np.float64) / 3.0 + O.astype(np.float64) / 3.0).astype(f32)
ng = (S / f32(3) - O / f32(6) - P / f32(3.464116)).astype(f32)
nr = (S / f32(3) - O / f32(6) + P / f32(3.464116)).astype(f32)
x = np.where(hi[:, None], np.stack([nb, ng, nr], 1), x)
np.clip(x, 0, f32(M)).astype(np.uint16).tofile('out.u16')
# Share of pixels whose highlight was desaturated, for the fixture's sake.
np.array([scale.mean(), dark.any(1).mean()], np.float64).tofile('share.f64')
)PY";
    ASSERT_EQ(0, isp_test::RunPython(dir, script));
    const cv::Mat want = isp_test::ReadMat(dir.File("out.u16"), 64, 96, CV_16UC3);
    const cv::Mat share = isp_test::ReadMat(dir.File("share.f64"), 1, 2, CV_64FC1);
    ASSERT_FALSE(want.empty());
    ASSERT_FALSE(share.empty());
    EXPECT_GT(share.at<double>(0), 0.1);  // the highlight path is exercised
    EXPECT_GT(share.at<double>(1), 0.01);  // and the dark blend
    cv::Mat got;
    ASSERT_EQ(vxc::kOk, vxc::isp::UnderwaterAutoWBApply(img, got, c.max_value, c.e).code_);
    cv::Mat diff;
    // One channel per column, because minMaxLoc gives a position for single-channel input only. A
    // reported x of 100 is therefore pixel 33, channel 1, green.
    cv::absdiff(got.reshape(1), want.reshape(1), diff);
    double worst = 0;
    cv::Point at;
    cv::minMaxLoc(diff, nullptr, &worst, nullptr, &at);
    // The same single-precision steps in the same order: every sample equal.
    EXPECT_EQ(0, worst) << "at " << at;
    // In place gives the same image.
    cv::Mat same = img.clone();
    ASSERT_EQ(vxc::kOk, vxc::isp::UnderwaterAutoWBApply(same, same, c.max_value, c.e).code_);
    EXPECT_EQ(0, cv::norm(same, got, cv::NORM_INF));
  }
}

// Every refusal: its code, its log line (or none) and the untouched output.
TEST(IspAutoWbGrid, RefusalsTheirTextsAndCodes) {
  const cv::Mat good(16, 16, CV_16UC3, cv::Scalar::all(9));
  const cv::Mat raw(16, 16, CV_16UC1, cv::Scalar::all(9));
  const cv::Mat bad8(16, 16, CV_8UC3, cv::Scalar::all(9));
  // A vector is a valid OpenCV input argument but no matrix, which takes the calls down a
  // different refusal path from an empty or 8-bit cv::Mat.
  const std::vector<uint16_t> vec(48, 9);
  cv::UMat umat;
  good.copyTo(umat);
  cv::UMat uraw;
  raw.copyTo(uraw);
  const V3f e(1.f, 1.f, 1.f);
  // Three different values, so that a write to any element, or a swap, shows up.
  const V3f sentinel(7.f, 8.f, 9.f);
  vxc::DngImageParams p;
  p.raw_type = crv::RAW_RGGB;
  p.white_level = 4095;

  // Every call gets both an output frame and an estimate, uses the one it needs and ignores the
  // other, so that a single loop can check both.
  struct Case {
    const char* name;
    std::function<vxc::aError(cv::Mat&, V3f&)> call;
    int code;
    const char* log;  // nullptr: no error line at all
  };
  // The log text tells which stage refused: the one-call form with 8-bit input answers with the
  // analysis text, not the one of the apply step. A vector is refused silently by some functions,
  // while the raw estimator logs it and answers kUnsupport.
  const Case cases[] = {
      {"analyze vector", [&](cv::Mat&, V3f& est) { return vxc::isp::BgrAutoWBAnalyze(vec, 65535, est); },
       vxc::kInvalidParam, nullptr},
      {"analyze empty", [&](cv::Mat&, V3f& est) { return vxc::isp::BgrAutoWBAnalyze(cv::Mat(), 65535, est); },
       vxc::kInvalidParam, "vxc: input is invalid"},
      {"analyze 8-bit", [&](cv::Mat&, V3f& est) { return vxc::isp::BgrAutoWBAnalyze(bad8, 65535, est); },
       vxc::kInvalidParam, "vxc: input is invalid"},
      {"apply vector", [&](cv::Mat& out, V3f&) { return vxc::isp::BgrAutoWBApply(vec, out, 65535, e); },
       vxc::kInvalidParam, nullptr},
      {"apply 8-bit", [&](cv::Mat& out, V3f&) { return vxc::isp::BgrAutoWBApply(bad8, out, 65535, e); },
       vxc::kInvalidParam, "vxc: invalid input."},
      {"apply empty", [&](cv::Mat& out, V3f&) { return vxc::isp::BgrAutoWBApply(cv::Mat(), out, 65535, e); },
       vxc::kInvalidParam, "vxc: invalid input."},
      {"underwater apply vector",
       [&](cv::Mat& out, V3f&) { return vxc::isp::UnderwaterAutoWBApply(vec, out, 65535, e); }, vxc::kInvalidParam,
       nullptr},
      {"underwater apply 8-bit",
       [&](cv::Mat& out, V3f&) { return vxc::isp::UnderwaterAutoWBApply(bad8, out, 65535, e); },
       vxc::kInvalidParam, "vxc: invalid input."},
      {"one-call vector", [&](cv::Mat& out, V3f&) { return vxc::isp::BgrAutoWBUnderwater(vec, out, 65535); },
       vxc::kInvalidParam, nullptr},
      {"one-call 8-bit", [&](cv::Mat& out, V3f&) { return vxc::isp::BgrAutoWBUnderwater(bad8, out, 65535); },
       vxc::kInvalidParam, "vxc: input is invalid"},
      {"raw grid vector", [&](cv::Mat& out, V3f&) { return vxc::isp::RawAutoWBGridGW(vec, out, p); },
       vxc::kInvalidParam, nullptr},
      {"raw estimate umat", [&](cv::Mat&, V3f& est) { return vxc::isp::RawAutoWhiteBalancing(uraw, p, est); },
       vxc::kUnsupport, "vxc: unsupported data type."},
      {"raw estimate vector", [&](cv::Mat&, V3f& est) { return vxc::isp::RawAutoWhiteBalancing(vec, p, est); },
       vxc::kUnsupport, "vxc: unsupported data type."},
      {"16U umat", [&](cv::Mat& out, V3f&) { return vxc::isp::internal::WhiteBalancing16U(umat, out, 100, e); },
       vxc::kUnsupport, "vxc: unsupported data type."},
      {"16U 8-bit output",
       [&](cv::Mat&, V3f&) {
         // The loop's own output is 16-bit, so this case brings an 8-bit one; the input is good,
         // which leaves the output type as the reason for the refusal.
         cv::Mat o8(16, 16, CV_8UC3, cv::Scalar::all(1));
         return vxc::isp::internal::WhiteBalancing16UCPU(good, o8, 100, e);
       },
       vxc::kInvalidParam, "vxc: input output data type != CV_16UC3. "},
      {"16U 8-bit input",
       [&](cv::Mat& out, V3f&) { return vxc::isp::internal::WhiteBalancing16UCPU(bad8, out, 100, e); },
       vxc::kInvalidParam, "vxc: input output data type != CV_16UC3. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    crv::testing::LogCapture log;
    cv::Mat out(16, 16, CV_16UC3, cv::Scalar::all(1));
    // Kept because equal contents would not reveal that the output had been allocated anew.
    const uchar* before = out.data;
    V3f est = sentinel;
    const vxc::aError err = c.call(out, est);
    EXPECT_EQ(c.code, err.code_);
    // The reason for a refusal goes to the log alone; the returned error carries an empty message
    // but still names the module.
    EXPECT_EQ("", err.message_);
    EXPECT_EQ("vxc", err.module_);
    // Without an expected text no error line at all may appear; " E " is what marks one in the
    // captured log.
    if (c.log)
      EXPECT_TRUE(log.ContainsError(c.log)) << log.Text();
    else
      EXPECT_EQ(std::string::npos, log.Text().find(" E ")) << log.Text();
    EXPECT_EQ(sentinel, est);
    EXPECT_EQ(before, out.data);
    // countNonZero takes a single channel, hence the reshape; it counts the samples that are no
    // longer 1.
    EXPECT_EQ(0, cv::countNonZero(out.reshape(1) != 1));
  }
  // A good call answers code 0 with the module text and an empty message.
  V3f est;
  // A 16 x 16 frame has cells of 4 x 4, too small for one 8 x 8 block. By the script's arithmetic
  // each sum then stays at its starting 0.001, which keeps the ratios from dividing by zero, and
  // the call still succeeds.
  const vxc::aError ok = vxc::isp::BgrAutoWBAnalyze(good, 65535, est);
  EXPECT_EQ(vxc::kOk, ok.code_);
  EXPECT_EQ("", ok.message_);
  EXPECT_EQ("vxc", ok.module_);
}

}  // namespace
