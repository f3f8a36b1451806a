// The weight rows of the blend and background kernels: the eight-lane form
// against the scalar form (the C library's expf) and against exp evaluated
// in double precision, on random values and on the values at the edges of
// each form's range. Also the eight-lane forms of the luma blend row and of
// the conversion row against their scalar forms.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <cstdio>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <string>

#include "bokeh_blur/bokeh_blur_kernels.h"

namespace {

using vxc::BokehWeightForm;

struct WeightsCase {
  BokehWeightForm form;
  const char* name;
};

const WeightsCase kWeightsCases[] = {{BokehWeightForm::kBlendY, "blend luma"},
                                     {BokehWeightForm::kBlendYLow, "blend luma, low"},
                                     {BokehWeightForm::kBlendUV, "blend chroma"},
                                     {BokehWeightForm::kBlendUVLow, "blend chroma, low"},
                                     {BokehWeightForm::kCut, "background cut"}};

// Every row length up to three vectors, and a long row of `longest`.
std::vector<int> RowLengths(int longest) {
  std::vector<int> lengths;
  for (int n = 0; n <= 25; ++n) lengths.push_back(n);
  lengths.push_back(longest);
  return lengths;
}

// CoC values on both sides of 0 and 1 and at them: NaN, infinities, signed
// zeros, the smallest steps around 1 and the smallest ones around 0.
std::vector<float> CocEdges() {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  return {nan, inf, -inf, -0.f, 0.f, 1.f, std::nextafter(1.f, 0.f), std::nextafter(1.f, 2.f),
          std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min()};
}

// The CoC edges at a row's start, in vector lanes past it and at its end.
void PlaceCocEdges(std::vector<float>& k) {
  const std::vector<float> edges = CocEdges();
  for (size_t i = 0; i < edges.size(); ++i) {
    k[i] = edges[i];
    k[i * 5 + 11] = edges[i];
    k[k.size() - 1 - i] = edges[i];
  }
}

// The blurred value that mixes with the unblurred byte s by the weight a
// to half a level above a level drawn from rng, where the rounding of each
// product and sum decides the byte.
float OntoHalfLevel(std::mt19937& rng, int s, float a) {
  const double level = std::uniform_int_distribution<int>(0, 254)(rng) + 0.5;
  return static_cast<float>((level / 255.0 - a * (s / 255.0)) / (1.0 - a));
}

// Whether v lies in the form's range, and the weight there from double
// precision exp of the float argument the kernel forms.
bool WeightsInRange(BokehWeightForm form, float v) {
  switch (form) {
    case BokehWeightForm::kBlendY:
    case BokehWeightForm::kBlendYLow: return v > 0.f && v < 1.f;
    case BokehWeightForm::kBlendUV:
    case BokehWeightForm::kBlendUVLow: return v != 0.f && v < 1.f;
    case BokehWeightForm::kCut: return v > 0.f && v != 1.f;
  }
  return false;
}

double WeightsReference(BokehWeightForm form, float v) {
  switch (form) {
    case BokehWeightForm::kBlendY:
    case BokehWeightForm::kBlendUV: return std::exp(static_cast<double>(-10.f * v));
    case BokehWeightForm::kBlendYLow:
    case BokehWeightForm::kBlendUVLow: return 1.0 / (1.0 + std::exp(static_cast<double>(-10.f * (0.3f - v))));
    case BokehWeightForm::kCut: return 1.0 / (1.0 + std::exp(static_cast<double>(-20.f * (v - 0.8f))));
  }
  return 0.0;
}

int32_t WeightsOrdered(float f) {
  int32_t i;
  std::memcpy(&i, &f, sizeof(i));
  return i < 0 ? std::numeric_limits<int32_t>::min() - i : i;
}

// Distance in units in the last place between two finite floats.
int64_t WeightsUlps(float a, float b) {
  return std::llabs(static_cast<int64_t>(WeightsOrdered(a)) - static_cast<int64_t>(WeightsOrdered(b)));
}

std::vector<float> WeightsInput() {
  std::vector<float> v;
  // The edges of the ranges, the steps' centres and what a texture may hold
  // besides: negative and larger than one, signed zeros, infinities, NaN.
  const float inf = std::numeric_limits<float>::infinity();
  for (float e : {0.f, -0.f, 1.f, 0.3f, 0.8f, 1e-7f, 1e-38f, 1e-45f, 0.99999994f, 1.0000001f, -1e-7f, -0.5f, 2.f,
                  inf, -inf, std::numeric_limits<float>::quiet_NaN()}) {
    v.push_back(e);
  }
  std::mt19937 rng(43);
  std::uniform_real_distribution<float> unit(0.f, 1.f), wide(-0.5f, 1.5f);
  for (int i = 0; i < 20000; ++i) v.push_back(i % 4 == 0 ? wide(rng) : unit(rng));
  // Runs of one value, as most of a picture's CoC is.
  for (int i = 0; i < 37; ++i) v.push_back(0.99984f);
  for (int i = 0; i < 29; ++i) v.push_back(0.f);
  // Slow ramps, as a CoC away from the person's edge is: many values in one
  // interval of a table, and ramps across the ends of one.
  for (int i = 0; i < 64; ++i) v.push_back(0.99992f - 1e-7f * static_cast<float>(i));
  for (int i = 0; i < 64; ++i) v.push_back(0.5f + 1.5e-5f * static_cast<float>(i));
  return v;
}

TEST(BokehWeights, EightLaneFormAgreesWithExpToTheLastPlaces) {
  const std::vector<float> v = WeightsInput();
  const int n = static_cast<int>(v.size());
  for (const WeightsCase& c : kWeightsCases) {
    SCOPED_TRACE(c.name);
    std::vector<float> lanes(v.size(), -1.f), scalar(v.size(), -1.f);
    vxc::BokehRowWeights(c.form, v.data(), n, lanes.data(), true);
    vxc::BokehRowWeights(c.form, v.data(), n, scalar.data(), false);
    int64_t worst_scalar = 0;
    double worst_reference = 0.0;
    for (int x = 0; x < n; ++x) {
      if (!WeightsInRange(c.form, v[x])) {
        // Outside the range the weight is exactly zero in both forms.
        ASSERT_EQ(0.f, lanes[x]) << "value " << v[x];
        ASSERT_EQ(0.f, scalar[x]) << "value " << v[x];
        continue;
      }
      if (!std::isfinite(scalar[x])) {
        EXPECT_EQ(scalar[x], lanes[x]) << "value " << v[x];
        continue;
      }
      worst_scalar = std::max(worst_scalar, WeightsUlps(lanes[x], scalar[x]));
      const double ref = WeightsReference(c.form, v[x]);
      worst_reference = std::max(worst_reference, std::fabs(lanes[x] - ref) / ref);
    }
    // The exp itself differs by at most one unit in the last place (1.19e-7
    // of the value at most); the logistic forms' addition and division of
    // that exp can carry the difference to two.
    const bool logistic = c.form != BokehWeightForm::kBlendY && c.form != BokehWeightForm::kBlendUV;
    EXPECT_LE(worst_scalar, logistic ? 2 : 1);
    EXPECT_LE(worst_reference, 2.4e-7);
  }
}

TEST(BokehWeights, RowsOfEveryLengthMatchTheWholeRow) {
  // A row's tail after its last full eight values goes through the scalar
  // form: every length and offset gives the weights of the whole row.
  const std::vector<float> v = WeightsInput();
  std::vector<float> whole(v.size());
  vxc::BokehRowWeights(BokehWeightForm::kBlendYLow, v.data(), static_cast<int>(v.size()), whole.data(), true);
  for (int offset : {0, 3, 16}) {
    for (int n = 0; n <= 19; ++n) {
      std::vector<float> part(static_cast<size_t>(n) + 1, 7.f);
      vxc::BokehRowWeights(BokehWeightForm::kBlendYLow, v.data() + offset, n, part.data(), true);
      for (int x = 0; x < n; ++x) {
        EXPECT_LE(WeightsUlps(part[x], whole[offset + x]), 2) << "offset " << offset << " length " << n << " at " << x;
      }
      EXPECT_EQ(7.f, part[n]) << "offset " << offset << " length " << n << ": written past the row";
    }
  }
}

}  // namespace

namespace {

// The table form the kernels use, against exp in double precision: within
// 1e-6 absolute everywhere in range (a few ten-thousandths of one 8-bit
// level), exactly zero outside, and the eight-lane and scalar forms giving
// the same values, on rows of every length.
TEST(BokehWeights, TableFormIsWithinAMillionthOfExp) {
  const std::vector<float> v = WeightsInput();
  const int n = static_cast<int>(v.size());
  for (const WeightsCase& c : kWeightsCases) {
    SCOPED_TRACE(c.name);
    std::vector<float> lanes(v.size(), -1.f), scalar(v.size(), -1.f);
    vxc::BokehRowWeightsTable(c.form, v.data(), n, lanes.data(), true);
    vxc::BokehRowWeightsTable(c.form, v.data(), n, scalar.data(), false);
    double worst = 0.0, worst_outside = 0.0;
    for (int x = 0; x < n; ++x) {
      if (!WeightsInRange(c.form, v[x])) {
        ASSERT_EQ(0.f, lanes[x]) << "value " << v[x];
        ASSERT_EQ(0.f, scalar[x]) << "value " << v[x];
        continue;
      }
      ASSERT_EQ(scalar[x], lanes[x]) << "value " << v[x];
      const double ref = WeightsReference(c.form, v[x]);
      if (!std::isfinite(ref)) {
        EXPECT_EQ(static_cast<float>(ref), lanes[x]) << "value " << v[x];
        continue;
      }
      if (v[x] > 0.f && v[x] < 1.f) {
        worst = std::max(worst, std::fabs(lanes[x] - ref));
      } else {
        // The rest of the range is the exact form's.
        worst_outside = std::max(worst_outside, std::fabs(lanes[x] - ref) / ref);
      }
    }
    EXPECT_LE(worst, 1e-6);
    EXPECT_LE(worst_outside, 2.4e-7);
  }
  for (int offset : {0, 5}) {
    for (int len = 0; len <= 19; ++len) {
      std::vector<float> part(static_cast<size_t>(len) + 1, 7.f), whole(static_cast<size_t>(len));
      vxc::BokehRowWeightsTable(BokehWeightForm::kCut, v.data() + offset, len, part.data(), true);
      vxc::BokehRowWeightsTable(BokehWeightForm::kCut, v.data() + offset, len, whole.data(), false);
      for (int x = 0; x < len; ++x) EXPECT_EQ(whole[x], part[x]) << "offset " << offset << " length " << len;
      EXPECT_EQ(7.f, part[len]) << "written past the row";
    }
  }
}

// The conversion row's eight-lane form gives the scalar form's bytes: on
// random values, on values outside 0..1 and at its edges (NaN, infinities,
// signed zeros, exactly 0 and 1, values that land half way between two
// levels), with the chroma mix at its ends and between, at every length
// up to three vectors and a frame's width (the tail runs the scalar form).
TEST(BokehConvertRow, EightLaneFormMatchesTheScalarForm) {
  std::mt19937 rng(43);
  std::uniform_real_distribution<float> wide(-0.3f, 1.3f);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float edges[] = {nan, inf, -inf, -0.f, 0.f, 1.f, 0.5f, 0.062745f, 16.f / 255.f, 235.f / 255.f,
                         0.5f / 255.f, 1.5f / 255.f, 254.5f / 255.f, -1e-30f, 1.f + 1e-7f, 0.9999999f};
  const int n_max = 1920;
  std::vector<float> planes[5];
  for (auto& p : planes) {
    p.resize(n_max);
    for (float& v : p) v = wide(rng);
  }
  // Each edge value in each plane at a few places, vector lanes and tail.
  int at = 0;
  for (auto& p : planes) {
    for (float e : edges) {
      p[static_cast<size_t>(at % 37)] = e;
      p[static_cast<size_t>(n_max - 1 - at % 23)] = e;
      p[static_cast<size_t>(at * 7 % n_max)] = e;
      ++at;
    }
  }
  const std::vector<int> lengths = RowLengths(n_max);
  for (float t : {0.f, 1.f, 0.25f, 0.37f}) {
    for (int n : lengths) {
      std::vector<uint8_t> lanes(4 * static_cast<size_t>(n) + 4, 7), scalar(4 * static_cast<size_t>(n), 0);
      vxc::BokehConvertRow(planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data(), planes[4].data(),
                           t, n, lanes.data(), true);
      vxc::BokehConvertRow(planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data(), planes[4].data(),
                           t, n, scalar.data(), false);
      for (int x = 0; x < 4 * n; ++x) {
        ASSERT_EQ(scalar[x], lanes[x]) << "t " << t << " length " << n << " texel " << x / 4 << " channel " << x % 4;
      }
      for (int x = 0; x < 4; ++x) EXPECT_EQ(7, lanes[4 * static_cast<size_t>(n) + x]) << "written past the row";
    }
  }
}

// The chroma blend row's eight-lane form gives the scalar form's bytes: the
// CoC edges, blurred pairs outside 0..1 and on half levels, mixes that land
// on half levels, unblurred bytes 0 to 255 and weights at 0, 1 and between,
// at every length up to three vectors and a frame's half width.
TEST(BokehBlendChromaRow, EightLaneFormMatchesTheScalarForm) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> texel(-0.2f, 1.2f), unit(0.f, 1.f), coc(-0.5f, 1.5f);
  std::uniform_int_distribution<int> byte(0, 255);
  const int n_max = 960;
  std::vector<float> du(n_max), dv(n_max), k(n_max), w(n_max);
  std::vector<uint8_t> sharp(2 * n_max);
  for (size_t i = 0; i < sharp.size(); ++i) sharp[i] = static_cast<uint8_t>(i % 29 == 0 ? 255 : i % 31 == 0 ? 0 : byte(rng));
  for (int x = 0; x < n_max; ++x) {
    du[x] = texel(rng);
    // Exact halves between two levels, where the rounding decides.
    dv[x] = x % 7 == 0 ? (static_cast<float>(byte(rng)) + 0.5f) / 255.f : texel(rng);
    k[x] = coc(rng);
    w[x] = x % 17 == 0 ? 0.f : x % 19 == 0 ? 1.f : unit(rng);
    if (x % 3 == 1) {
      k[x] = 0.5f;
      w[x] = 0.05f + 0.9f * unit(rng);
      du[x] = OntoHalfLevel(rng, sharp[2 * x], w[x]);
      dv[x] = OntoHalfLevel(rng, sharp[2 * x + 1], w[x]);
    }
  }
  PlaceCocEdges(k);
  const std::vector<int> lengths = RowLengths(n_max);
  for (int n : lengths) {
    std::vector<uint8_t> lanes(2 * static_cast<size_t>(n) + 16, 7), scalar(2 * static_cast<size_t>(n), 0);
    vxc::BokehBlendChromaRow(sharp.data(), du.data(), dv.data(), k.data(), w.data(), n, lanes.data(), true);
    vxc::BokehBlendChromaRow(sharp.data(), du.data(), dv.data(), k.data(), w.data(), n, scalar.data(), false);
    for (int x = 0; x < 2 * n; ++x) ASSERT_EQ(scalar[x], lanes[x]) << "length " << n << " byte " << x;
    for (int x = 0; x < 16; ++x) EXPECT_EQ(7, lanes[2 * static_cast<size_t>(n) + x]) << "written past the row";
  }
}

// The luma blend row's eight-lane form gives the scalar form's bytes: the
// CoC edges, blurred texels outside 0..1, mixes that land on half levels,
// unblurred bytes 0 to 255, column weights at 0, 1 and between, and the row
// weight at its ends and between, at every length up to three vectors and
// a frame's width.
TEST(BokehBlendLumaRow, EightLaneFormMatchesTheScalarForm) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> texel(-0.2f, 1.2f), unit(0.f, 1.f), coc(-0.5f, 1.5f);
  std::uniform_int_distribution<int> byte(0, 255);
  const int n_max = 1920;
  std::vector<float> rows[4], rx(n_max), k(n_max), w(n_max);
  std::vector<uint8_t> sharp(n_max);
  for (auto& r : rows) {
    r.resize(n_max);
    for (float& v : r) v = texel(rng);
  }
  for (int x = 0; x < n_max; ++x) {
    rx[x] = x % 11 == 0 ? 1.f : x % 13 == 0 ? 0.f : unit(rng);
    k[x] = coc(rng);
    w[x] = x % 17 == 0 ? 0.f : x % 19 == 0 ? 1.f : unit(rng);
    sharp[x] = static_cast<uint8_t>(x % 29 == 0 ? 255 : x % 31 == 0 ? 0 : byte(rng));
    if (x % 3 == 1) {
      // Four equal texels whose mix with the unblurred byte lands half a
      // level above a level, where the rounding of each product and sum
      // decides the byte.
      k[x] = 0.5f;
      w[x] = 0.05f + 0.9f * unit(rng);
      const float d = OntoHalfLevel(rng, sharp[x], w[x]);
      for (auto& r : rows) r[x] = d;
    }
  }
  PlaceCocEdges(k);
  const std::vector<int> lengths = RowLengths(n_max);
  for (float ry : {0.f, 1.f, 0.3f, 0.875f}) {
    for (int n : lengths) {
      std::vector<uint8_t> lanes(static_cast<size_t>(n) + 8, 7), scalar(static_cast<size_t>(n), 0);
      vxc::BokehBlendLumaRow(rx.data(), ry, rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(),
                             sharp.data(), k.data(), w.data(), n, lanes.data(), true);
      vxc::BokehBlendLumaRow(rx.data(), ry, rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(),
                             sharp.data(), k.data(), w.data(), n, scalar.data(), false);
      for (int x = 0; x < n; ++x) ASSERT_EQ(scalar[x], lanes[x]) << "ry " << ry << " length " << n << " texel " << x;
      for (int x = 0; x < 8; ++x) EXPECT_EQ(7, lanes[static_cast<size_t>(n) + x]) << "written past the row";
    }
  }
}

// The CoC resampled and the luma blended in one pass against the passes one
// after the other: the CoC rows hold runs of one value (the weights' memo),
// slow ramps (one table interval for eight texels), the range's ends and
// values outside it, and luma rows that mix onto half levels.
TEST(BokehCocBlendLumaRow, EightLaneFormMatchesTheScalarForm) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> texel(-0.2f, 1.2f), unit(0.f, 1.f), coc(-0.5f, 1.5f);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::vector<float> coc_edges = CocEdges();
  const int n_max = 1920;
  std::vector<float> coc_rows[4], luma_rows[4], rx(n_max);
  std::vector<uint8_t> sharp(n_max);
  for (int r = 0; r < 4; ++r) {
    coc_rows[r].resize(n_max);
    luma_rows[r].resize(n_max);
  }
  for (int x = 0; x < n_max; ++x) {
    rx[x] = x % 11 == 0 ? 1.f : x % 13 == 0 ? 0.f : unit(rng);
    sharp[x] = static_cast<uint8_t>(x % 29 == 0 ? 255 : x % 31 == 0 ? 0 : byte(rng));
    const int kind = (x / 24) % 8;
    for (int r = 0; r < 4; ++r) {
      luma_rows[r][x] = texel(rng);
      if (kind == 0) coc_rows[r][x] = coc(rng);
      if (kind == 1) coc_rows[r][x] = 0.37f;  // a run of one CoC
      if (kind == 2) coc_rows[r][x] = 0.5f + 1e-5f * static_cast<float>(x % 24);  // a slow ramp
      if (kind == 3) coc_rows[r][x] = coc_edges[(x + r) % coc_edges.size()];
      // The person (no CoC, some of it -0) and the far background (a CoC of
      // 1 or more), whole and with one texel of another CoC among them.
      if (kind == 4) coc_rows[r][x] = x % 3 == 0 ? -0.f : 0.f;
      if (kind == 5) coc_rows[r][x] = x % 2 == 0 ? 1.f : 1.25f;
      if (kind == 6) coc_rows[r][x] = x % 24 == 13 ? 0.6f : 0.f;
      if (kind == 7) coc_rows[r][x] = x % 24 == 5 ? 0.9f : 1.f;
    }
  }
  const float* const coc_ptrs[4] = {coc_rows[0].data(), coc_rows[1].data(), coc_rows[2].data(), coc_rows[3].data()};
  const std::vector<int> lengths = RowLengths(n_max);
  for (auto form : {BokehWeightForm::kBlendY, BokehWeightForm::kBlendYLow}) {
    for (float ry : {0.f, 1.f, 0.3f, 0.875f}) {
      // Luma rows whose mix with the unblurred byte, by the weight the
      // scalar passes give the texel, lands half a level above a level.
      std::vector<float> k(n_max), w(n_max);
      std::vector<uint8_t> ignored(n_max);
      std::vector<float> rows[4] = {luma_rows[0], luma_rows[1], luma_rows[2], luma_rows[3]};
      const float* const first[4] = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data()};
      vxc::BokehCocBlendLumaRow(form, rx.data(), ry, coc_ptrs, first, sharp.data(), n_max, k.data(), ignored.data(),
                                false);
      vxc::BokehRowWeightsTable(form, k.data(), n_max, w.data(), false);
      for (int x = 1; x < n_max; x += 3) {
        if (!(k[x] > 0.f && k[x] < 1.f && w[x] > 0.05f && w[x] < 0.95f)) continue;
        const float d = OntoHalfLevel(rng, sharp[x], w[x]);
        for (auto& r : rows) r[x] = d;
      }
      const float* const luma_ptrs[4] = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data()};
      for (int n : lengths) {
        std::vector<float> k_lanes(static_cast<size_t>(n) + 8, 7.f), k_scalar(static_cast<size_t>(n), 0.f);
        std::vector<uint8_t> lanes(static_cast<size_t>(n) + 8, 7), scalar(static_cast<size_t>(n), 0);
        vxc::BokehCocBlendLumaRow(form, rx.data(), ry, coc_ptrs, luma_ptrs, sharp.data(), n, k_lanes.data(),
                                  lanes.data(), true);
        vxc::BokehCocBlendLumaRow(form, rx.data(), ry, coc_ptrs, luma_ptrs, sharp.data(), n, k_scalar.data(),
                                  scalar.data(), false);
        for (int x = 0; x < n; ++x) {
          ASSERT_EQ(0, std::memcmp(&k_scalar[x], &k_lanes[x], sizeof(float))) << "ry " << ry << " length " << n
                                                                               << " CoC of texel " << x;
          ASSERT_EQ(scalar[x], lanes[x]) << "ry " << ry << " length " << n << " texel " << x;
        }
        for (int x = 0; x < 8; ++x) {
          EXPECT_EQ(7, lanes[static_cast<size_t>(n) + x]) << "written past the row";
          EXPECT_EQ(7.f, k_lanes[static_cast<size_t>(n) + x]) << "CoC written past the row";
        }
      }
    }
  }
}

}  // namespace

namespace {

// Sampler taps of a row of n texels padded with a zero at each end, as the
// downscale to the working size makes them: s samples per output texel,
// spread over the input it covers, and each texel's two taps.
void AreaTaps(int n, int out_w, int s, std::vector<int>& i0, std::vector<int>& i1, std::vector<float>& t) {
  const float step = 1.f / static_cast<float>(s * out_w);
  for (int o = 0; o < out_w; ++o) {
    for (int j = 0; j < s; ++j) {
      const float coord = (static_cast<float>(o * s) + 0.5f) * step + static_cast<float>(j) * step;
      const float f = coord * static_cast<float>(n) - 0.5f;
      const int i = static_cast<int>(std::floor(f));
      i0.push_back(std::min(std::max(i, -1), n) + 1);
      i1.push_back(std::min(std::max(i + 1, -1), n) + 1);
      t.push_back(f - static_cast<float>(i));
    }
  }
}

}  // namespace

// A row of linear samples in eight lanes gives the scalar form's floats:
// the taps of the reductions to the working sizes (where a sample lands a
// rounding below a texel's centre and reads its left neighbour with a
// weight of almost 1), the same taps with single lanes moved one texel
// back or far away, runs at both ends of the row, and every length up to
// three vectors.
TEST(BokehSampleMixRow, EightLaneFormMatchesTheScalarForm) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> texel(-0.2f, 1.2f), unit(0.f, 1.f);
  struct Geometry {
    int n, out_w, s;
  };
  const Geometry geometries[] = {{1920, 480, 4}, {1080, 272, 3}, {960, 240, 4}, {540, 136, 3}, {1280, 320, 4},
                                 {720, 480, 1}, {1919, 480, 3}};
  for (const Geometry& g : geometries) {
    std::vector<float> f(static_cast<size_t>(g.n) + 2);
    for (float& v : f) v = texel(rng);
    f.front() = f.back() = 0.f;
    std::vector<int> i0, i1;
    std::vector<float> t;
    AreaTaps(g.n, g.out_w, g.s, i0, i1, t);
    const int m = static_cast<int>(t.size());
    int back = 0;
    for (int k = 1; k < m; ++k) back += i0[k] == i0[k - 1];
    std::vector<std::vector<int>> i0s = {i0}, i1s = {i1};
    std::vector<std::vector<float>> ts = {t};
    // Moved lanes: one texel back (still the run), or far off (the general
    // form), with weights anywhere in 0..1.
    for (int variant = 0; variant < 2; ++variant) {
      std::vector<int> a = i0, b = i1;
      std::vector<float> w = t;
      for (int k = 3; k < m; k += 13) {
        const int moved = variant == 0 ? std::max(a[k] - 1, 0) : std::min(a[k] + 9 + k % 5, g.n);
        a[k] = moved;
        b[k] = moved + 1;
        w[k] = unit(rng);
      }
      i0s.push_back(a);
      i1s.push_back(b);
      ts.push_back(w);
    }
    for (size_t v = 0; v < ts.size(); ++v) {
      for (int len : {0, 1, 7, 8, 9, 15, 16, 17, 24, 25, m}) {
        if (len > m) continue;
        // From the row's start and from its end, so runs meet both edges.
        for (int start : {0, m - len}) {
          std::vector<float> lanes(static_cast<size_t>(len) + 1, 7.f), scalar(static_cast<size_t>(len), 0.f);
          vxc::BokehSampleMixRow(f.data(), g.n + 2, i0s[v].data() + start, i1s[v].data() + start,
                                 ts[v].data() + start, len, lanes.data(), true);
          vxc::BokehSampleMixRow(f.data(), g.n + 2, i0s[v].data() + start, i1s[v].data() + start,
                                 ts[v].data() + start, len, scalar.data(), false);
          for (int k = 0; k < len; ++k) {
            uint32_t x, y;
            std::memcpy(&x, &scalar[static_cast<size_t>(k)], 4);
            std::memcpy(&y, &lanes[static_cast<size_t>(k)], 4);
            ASSERT_EQ(x, y) << g.n << " -> " << g.out_w << " x " << g.s << ", variant " << v << ", from " << start
                            << ", length " << len << ", sample " << k;
          }
          EXPECT_EQ(7.f, lanes[static_cast<size_t>(len)]) << "written past the row";
        }
      }
    }
    std::printf("%d -> %d x %d: %d of %d samples read their left neighbour\n", g.n, g.out_w, g.s, back, m);
  }
}

// A texture read of an 8-bit texel gives byte / 255 rounded once. Rows of
// one and two channels, at every length up to three vectors and at a long
// one whose every lane of the eight-lane form meets every byte value;
// nothing is written past the row.
TEST(BokehNormalisedRow, EveryByteReadsAsItsQuotientBy255) {
  const int n_long = 4096;
  std::vector<uint8_t> bytes(2 * static_cast<size_t>(n_long) + 16);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 37 + i / 256) % 256);
  const std::vector<int> lengths = RowLengths(n_long);
  for (int ch : {1, 2}) {
    for (int start : {0, 1, 5}) {
      std::set<std::pair<int, int>> seen;
      for (int x = 0; x < n_long; ++x) seen.insert({bytes[static_cast<size_t>(start + x * ch)], x % 8});
      ASSERT_EQ(256u * 8u, seen.size()) << "the long row misses a byte value in a lane";
      for (int n : lengths) {
        for (bool vector : {true, false}) {
          std::vector<float> out(static_cast<size_t>(n) + 1, -7.f);
          vxc::BokehNormalisedRow(bytes.data() + start, ch, n, out.data(), vector);
          for (int x = 0; x < n; ++x) {
            const uint8_t b = bytes[static_cast<size_t>(start + x * ch)];
            ASSERT_EQ(static_cast<float>(b) / 255.f, out[x])
                << "byte " << int(b) << " channels " << ch << " length " << n << " texel " << x << " vector " << vector;
          }
          EXPECT_EQ(-7.f, out[n]) << "written past the row";
        }
      }
    }
  }
}

// A blur output row's eight-lane form gives the scalar form's bytes: sums
// and weights at random and at their edges (NaN, infinities, signed zeros,
// weights of no sign, sums beyond the levels, halves between two levels),
// texels that keep their byte (factor 0) beside blurred ones, for one and
// two channels, at every length up to three vectors and a frame's width,
// with source bytes for the whole row, part of it or none of it.
TEST(BokehBlurOutputRow, EightLaneFormMatchesTheScalarForm) {
  std::mt19937 rng(47);
  std::uniform_real_distribution<float> sums(-20.f, 600.f), weights(0.f, 2.f);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float b_edges[] = {nan, inf, -inf, -0.f, 0.f, 255.f, 127.5f, 0.5f, 1e30f, -1e30f, 254.5f};
  const float w_edges[] = {nan, inf, 0.f, -0.f, -1.f, 1e-30f, 1.f, 2.f};
  const int n_max = 1920;
  std::vector<float> b(2 * n_max), w(2 * n_max), q(n_max);
  std::vector<uint8_t> src(2 * n_max);
  for (float& v : b) v = sums(rng);
  for (float& v : w) v = weights(rng);
  for (int i = 0; i < n_max; ++i) q[i] = i % 5 == 0 ? 0.f : i % 11 == 0 ? -0.f : weights(rng) + 0.1f;
  for (uint8_t& v : src) v = static_cast<uint8_t>(rng());
  for (int i = 0; i < 2 * n_max; i += 3) b[i] = b_edges[(i / 3) % 11];
  for (int i = 1; i < 2 * n_max; i += 5) w[i] = w_edges[(i / 5) % 8];
  const std::vector<int> lengths = RowLengths(n_max);
  for (int ch : {1, 2}) {
    for (int n : lengths) {
      for (int n_src : {n, std::max(n - 3, 0), 0}) {
        const size_t bytes = static_cast<size_t>(n) * ch;
        std::vector<uint8_t> lanes(bytes + 8, 7), scalar(bytes + 8, 7);
        vxc::BokehBlurOutputRow(ch, b.data(), w.data(), q.data(), src.data(), n_src, n, lanes.data(), true);
        vxc::BokehBlurOutputRow(ch, b.data(), w.data(), q.data(), src.data(), n_src, n, scalar.data(), false);
        for (size_t x = 0; x < bytes; ++x) {
          ASSERT_EQ(scalar[x], lanes[x]) << "channels " << ch << " length " << n << " with source " << n_src
                                         << " value " << x << " sum " << b[x] << " weight " << w[x];
        }
        for (size_t x = bytes; x < bytes + 8; ++x) EXPECT_EQ(7, lanes[x]) << "written past the row";
      }
    }
  }
}

namespace {

// The window runs of a band, built row by row from the bottom as the blur
// builds them, by the eight-lane form and the column loop side by side:
// columns whose window rows hold no CoC, one CoC in long and short runs
// (some rows of it -0 where others are 0), two CoCs that meet, and mixed
// window rows, at widths that leave partial vectors.
TEST(BokehWindowRunsRow, EightLaneFormMatchesTheColumnLoop) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> pick(0, 99);
  const int rows = 40;
  for (int stride : RowLengths(203)) {
    std::vector<float> hval(static_cast<size_t>(rows) * std::max(stride, 1));
    for (int j = 0; j < rows; ++j) {
      for (int k = 0; k < stride; ++k) {
        const int p = pick(rng);
        const int column = k % 6;
        float v = 0.f;
        if (column == 1) v = p < 90 ? 0.4f : 0.f;  // one CoC, gaps of none
        if (column == 2) v = p < 70 ? 0.4f : p < 85 ? 0.7f : 0.f;  // two CoCs meet
        if (column == 3) v = p < 10 ? nan : p < 50 ? 0.4f : 0.f;  // mixed rows
        if (column == 4) v = p < 50 ? -0.f : p < 60 ? 1.f : 0.f;
        if (column == 5) v = j % 7 == 3 ? nan : j % 5 < 2 ? 0.f : 0.25f + 0.25f * static_cast<float>(j / 10);
        hval[static_cast<size_t>(j) * stride + k] = v;
      }
    }
    const size_t cells = static_cast<size_t>(rows) * stride;
    std::vector<int> run[2] = {std::vector<int>(cells, -7), std::vector<int>(cells, -7)};
    std::vector<float> val[2] = {std::vector<float>(cells, -7.f), std::vector<float>(cells, -7.f)};
    std::vector<int> next[2] = {std::vector<int>(stride, rows), std::vector<int>(stride, rows)};
    for (int j = rows - 1; j >= 0; --j) {
      const size_t at = static_cast<size_t>(j) * stride;
      for (int form = 0; form < 2; ++form) {
        vxc::BokehWindowRunsRow(hval.data() + at, j, j + 1 == rows, run[form].data() + at, val[form].data() + at,
                                next[form].data(), stride, form == 0);
      }
      for (int k = 0; k < stride; ++k) {
        ASSERT_EQ(run[1][at + k], run[0][at + k]) << "stride " << stride << " row " << j << " column " << k;
        ASSERT_EQ(0, std::memcmp(&val[1][at + k], &val[0][at + k], sizeof(float)))
            << "stride " << stride << " row " << j << " column " << k;
        ASSERT_EQ(next[1][k], next[0][k]) << "stride " << stride << " row " << j << " column " << k;
      }
    }
    // Some columns ran long enough for a window to take the running sums.
    if (stride >= 6) {
      EXPECT_GE(*std::max_element(run[1].begin(), run[1].end()), 5) << "stride " << stride;
    }
  }
}

}  // namespace

namespace {

// The four CoCs of the blocks whose mean depends on the order of the sum,
// and the mean a wrong order gives.
const float kBandOrderBlock[4] = {0.7f, 0.29f, 0.87f, 0.28f};
float BandWrongOrderMean() {
  const float* o = kBandOrderBlock;
  return ((o[0] + o[1]) + (o[2] + o[3])) / 4.f;
}

// A CoC texture of 2 x 2 blocks in stretches of sixteen blocks along a
// row: none; one CoC v; the wrong-order mean of the next stretch's blocks;
// blocks whose mean depends on the order of the sum; v again; blocks of v
// over 0, whose mean v / 2 a sum of the top row alone would take for the
// run of v before it. Broken here and there by a block of noise (a CoC per
// texel) or of -0. With `odd_edge` a last column of 2v (a partial block of
// mean v) and a last row of single texels.
cv::Mat BandCocBlocks(int blocks_w, int blocks_h, bool odd_edge, std::mt19937& rng) {
  const int w = 2 * blocks_w + (odd_edge ? 1 : 0), h = 2 * blocks_h + (odd_edge ? 1 : 0);
  cv::Mat coc(h, w, CV_32FC1, cv::Scalar(0));
  std::uniform_real_distribution<float> unit(0.f, 1.f);
  auto run_coc = [&](int by) { return by < blocks_h / 2 ? 0.5f : 0.375f; };
  for (int by = 0; by < blocks_h; ++by) {
    for (int bx = 0; bx < blocks_w; ++bx) {
      int pattern = (bx / 16 + by / 3) % 6;
      if ((bx * 7 + by * 3) % 41 == 5) pattern = 6;
      if (bx % 37 == 11 && by % 2 == 0) pattern = 7;
      for (int i = 0; i < 4; ++i) {
        float v = 0.f;
        if (pattern == 1 || pattern == 4) v = run_coc(by);
        if (pattern == 2) v = BandWrongOrderMean();
        if (pattern == 3) v = kBandOrderBlock[i];
        if (pattern == 5) v = i < 2 ? run_coc(by) : 0.f;
        if (pattern == 6) v = unit(rng);
        if (pattern == 7) v = -0.f;
        coc.at<float>(2 * by + i / 2, 2 * bx + i % 2) = v;
      }
    }
  }
  if (odd_edge) {
    for (int y = 0; y < h; ++y) coc.at<float>(y, w - 1) = 2.f * run_coc(std::min(y / 2, blocks_h - 1));
    for (int x = 0; x < w; ++x) coc.at<float>(h - 1, x) = 0.5f;
  }
  return coc;
}

}  // namespace

// The band set-up of the luma and chroma blurs: the eight-lane form writes
// the texel form's spread, numerator, CoC and weights for every neighbour,
// bit for bit, on bands that start left of the texture and end past it,
// over runs of one CoC (whose values repeat, so their weights are known),
// zero, -0 and noisy blocks, blocks whose mean changes with the order of
// the sum, partial blocks at odd edges, values narrower than the CoC, and
// for each kind of blur.
TEST(BokehBlurBandSetup, EightLaneFormMatchesTheTexelForm) {
  {
    const float* o = kBandOrderBlock;
    ASSERT_NE((((o[0] + o[1]) + o[2]) + o[3]) / 4.f, BandWrongOrderMean()) << "the order blocks mean nothing";
  }
  struct Case {
    int ch, blocks_w, blocks_h;
    bool odd_edge;
    int values_w;  // texels of the value texture per row, at most blocks_w (chroma) or the CoC width (luma)
    int x0, y0, rows, n;
    int kind;
  };
  const Case cases[] = {
      {2, 103, 12, true, 104, -5, 0, 13, 120, 0}, {2, 103, 12, true, 104, -5, 0, 13, 120, 1},
      {2, 103, 12, true, 104, -5, 0, 13, 120, 2}, {2, 103, 12, false, 90, -3, 4, 9, 110, 2},
      {2, 103, 12, false, 103, 7, 2, 6, 60, 1},   {2, 8, 8, false, 8, 0, 3, 5, 8, 0},  
      {1, 103, 12, true, 207, -5, 0, 25, 220, 2}, {1, 103, 12, false, 180, 3, 1, 20, 200, 1},
  };
  std::mt19937 rng(41);
  for (const Case& c : cases) {
    SCOPED_TRACE("ch " + std::to_string(c.ch) + " kind " + std::to_string(c.kind) + " x0 " + std::to_string(c.x0) +
                 " values " + std::to_string(c.values_w));
    const cv::Mat coc = BandCocBlocks(c.blocks_w, c.blocks_h, c.odd_edge, rng);
    const int values_h = c.ch == 2 ? (coc.rows + 1) / 2 : coc.rows;
    // Values of one byte per channel and row, whose weights are known after
    // the first texel of a run; the second channel takes a new byte from
    // some column on; every fourth row is noise.
    cv::Mat values(values_h, c.values_w, c.ch == 2 ? CV_8UC2 : CV_8UC1);
    std::uniform_int_distribution<int> any(0, 255);
    for (int y = 0; y < values.rows; ++y) {
      uint8_t* row = values.ptr<uint8_t>(y);
      for (int x = 0; x < c.values_w; ++x) {
        const bool noisy = y % 4 == 3;
        const int plain[2] = {40 + y % 7, 100 + y % 5 + (x % 37 >= 21 ? 9 : 0)};
        for (int k = 0; k < c.ch; ++k) row[c.ch * x + k] = uint8_t(noisy ? any(rng) : plain[k]);
      }
    }
    const size_t size = size_t(c.rows) * size_t(c.n) * size_t(3 + 2 * c.ch);
    std::vector<float> scalar(size, 9.f), vector(size, -9.f);
    const float r2 = c.ch == 2 ? 9.f : 36.f, spread = 1.f + 1.f / 6.f;
    const float s_scalar =
        vxc::BokehBlurBandSetup(c.ch, c.kind, values.data, values.step, values.cols, values.rows,
                                coc.ptr<float>(), coc.step, coc.cols, coc.rows, r2, spread, c.x0, c.y0, c.rows, c.n,
                                scalar.data(), false);
    const float s_vector =
        vxc::BokehBlurBandSetup(c.ch, c.kind, values.data, values.step, values.cols, values.rows,
                                coc.ptr<float>(), coc.step, coc.cols, coc.rows, r2, spread, c.x0, c.y0, c.rows, c.n,
                                vector.data(), true);
    EXPECT_EQ(s_scalar, s_vector);
    EXPECT_GT(s_scalar, 0.f);
    const char* planes[] = {"spread", "numerator", "CoC", "v·w 0", "w 0", "v·w 1", "w 1"};
    int reported = 0;
    for (size_t i = 0; i < size && reported < 5; ++i) {
      if (std::memcmp(&scalar[i], &vector[i], sizeof(float)) != 0) {
        const size_t plane = size_t(c.rows) * size_t(c.n);
        const size_t in_plane = i % plane;
        ADD_FAILURE() << planes[i / plane] << " of row " << c.y0 + int(in_plane) / c.n << " column "
                      << c.x0 + int(in_plane) % c.n << ": " << scalar[i] << " vs " << vector[i];
        ++reported;
      }
    }
  }
}
