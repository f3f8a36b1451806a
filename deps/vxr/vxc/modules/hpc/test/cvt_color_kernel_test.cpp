/*
 * Checks the RGB/YUV conversion kernels against fixed colour tables, against two integer formulas
 * restated here, and against their own scalar path. Each kernel is fetched from a getter by
 * encoding and range and run on Plane buffers whose padded rows reveal writes past the picture.
 * ForcePath selects the code path through process-wide overrides, so it has to be alive while a
 * kernel is fetched and run, and tests using it cannot run side by side in one process. The random
 * inputs use fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "hpc/cv/cvt_color_yuv.h"
#include "hpc/simd/simd.h"

namespace {

constexpr uint8_t kSentinel = 0xAB;
const vxc::eYuvEnc kEncs[] = {vxc::BT601, vxc::BT709};
const vxc::eColorRange kRanges[] = {vxc::FULL_RANGE, vxc::VIDEO_RANGE};

// The code paths a kernel can take. A processor without AVX2 runs its SSE4.1
// path when AVX2 is asked for, so every path can be asked for anywhere.
enum class KernelPath { kScalar, kSse41, kAvx2 };
const KernelPath kPaths[] = {KernelPath::kScalar, KernelPath::kSse41, KernelPath::kAvx2};

const char* PathName(KernelPath path) {
  switch (path) {
    case KernelPath::kScalar:
      return "scalar";
    case KernelPath::kSse41:
      return "sse4.1";
    case KernelPath::kAvx2:
      return "avx2";
  }
  return "?";
}

// Holds the kernels to one path for the lifetime of the object.
struct ForcePath {
  // The two overrides together pick the path: scalar switches both off, SSE4.1 switches off only
  // AVX2, and AVX2 leaves both at the probed answer. Scalar has to switch off AVX2 as well, since
  // AVX2Support() does not look at the SSE4.1 override.
  explicit ForcePath(KernelPath path) {
    vxc::simd_feature::OverrideSSE41ForTest(path == KernelPath::kScalar ? 0 : -1);
    vxc::simd_feature::OverrideAVX2ForTest(path == KernelPath::kAvx2 ? -1 : 0);
  }
  // Puts back the probed answers, not the overrides that were in force before. A nested ForcePath
  // would therefore end the outer one's hold when it goes out of scope.
  ~ForcePath() {
    vxc::simd_feature::OverrideSSE41ForTest(-1);
    vxc::simd_feature::OverrideAVX2ForTest(-1);
  }
  // A copy would lift the overrides when destroyed, while the first object is still meant to hold
  // them.
  ForcePath(const ForcePath&) = delete;
  ForcePath& operator=(const ForcePath&) = delete;
};

// Gives the row used by the four-entry tables below: 601 full, 601 video, 709 full, 709 video. It
// relies on both enums counting from 0, so that 709 with video range becomes 1 * 2 + 1 = 3.
int VariantIndex(vxc::eYuvEnc enc, vxc::eColorRange range) { return enc * 2 + range; }

struct Yuv {
  int y, u, v;
};

// A plane with padded rows, pre-filled with a sentinel so that stray writes show.
struct Plane {
  // These must stay declared before data: members are initialised in declaration order, and the
  // size of data is computed from stride.
  int width_bytes, rows, stride;
  std::vector<uint8_t> data;
  // The default pad of 7 makes a 50-byte row 57 bytes apart from the next, so rows do not all
  // start on an aligned address. A height of 0 still allocates one row, which keeps row(0)
  // pointing into real storage.
  Plane(int w, int h, int pad = 7)
      : width_bytes(w), rows(h), stride(w + pad), data(static_cast<size_t>(stride) * std::max(h, 1), kSentinel) {}
  uint8_t* row(int r) { return data.data() + static_cast<size_t>(r) * stride; }
  // Looks only at the bytes between the width and the stride of each row. For a width of 50 and
  // the default pad these are bytes 50 to 56; the pixels themselves are left to the caller.
  bool PaddingUntouched() const {
    for (int r = 0; r < rows; ++r) {
      for (int x = width_bytes; x < stride; ++x) {
        if (data[static_cast<size_t>(r) * stride + x] != kSentinel) return false;
      }
    }
    return true;
  }
};

// An RGB picture of one colour: byte order by blue_index, `channels` bytes a pixel.
Plane SolidRgb(int width, int height, int r, int g, int b, int channels, int blue_index) {
  Plane p(width * channels, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* px = p.row(y) + x * channels;
      // Blue and red sit at opposite ends of the triple with green fixed at 1: blue_index ^ 2
      // turns 0 into 2 and 2 into 0.
      px[blue_index] = static_cast<uint8_t>(b);
      px[1] = static_cast<uint8_t>(g);
      px[blue_index ^ 2] = static_cast<uint8_t>(r);
      // The fourth byte differs from pixel to pixel, so a kernel that mixed it into a colour would
      // break the uniform result expected of a solid picture.
      if (channels == 4) px[3] = static_cast<uint8_t>(x * 37 + y);  // never read
    }
  }
  return p;
}

// Converts one solid picture through every RGB->YUV layout and checks every
// output sample against `want`.
void ExpectSolidRgbToYuv(vxc::eYuvEnc enc, vxc::eColorRange range, int r, int g, int b,
                         const Yuv& want, int width) {
  // Four rows make two chroma rows, so stepping from one row pair to the next is exercised too.
  const int height = 4;
  for (int channels : {3, 4}) {
    for (int blue_index : {0, 2}) {
      SCOPED_TRACE(testing::Message() << "enc " << enc << " range " << range << " rgb " << r << ","
                                      << g << "," << b << " cn " << channels << " bi "
                                      << blue_index << " width " << width);
      Plane src = SolidRgb(width, height, r, g, b, channels, blue_index);
      // Planar 4:2:0.
      Plane y(width, height), u(width / 2, height / 2), v(width / 2, height / 2);
      vxc::GetRGBtoYUV420Fun(enc, range)(width, height, src.row(0), src.stride, y.row(0), y.stride,
                                         u.row(0), u.stride, v.row(0), v.stride, channels,
                                         blue_index);
      // NV12.
      Plane ny(width, height), uv(width, height / 2);
      vxc::GetRGBtoNV12Fun(enc, range)(width, height, src.row(0), src.stride, ny.row(0), ny.stride,
                                       uv.row(0), uv.stride, channels, blue_index);
      // Packed 4:4:4.
      Plane p444(width * 3, height);
      vxc::GetRGBtoYUV444Fun(enc, range)(width, height, src.row(0), src.stride, p444.row(0),
                                         p444.stride, channels, blue_index);
      for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) {
          // A failed ASSERT returns from this helper only. The calling test goes on with its next
          // case, and the trace above tells which combination failed.
          ASSERT_EQ(y.row(row)[x], want.y) << "420 y " << x;
          ASSERT_EQ(ny.row(row)[x], want.y) << "nv12 y " << x;
          ASSERT_EQ(p444.row(row)[3 * x], want.y) << "444 y " << x;
          ASSERT_EQ(p444.row(row)[3 * x + 1], want.u) << "444 u " << x;
          ASSERT_EQ(p444.row(row)[3 * x + 2], want.v) << "444 v " << x;
        }
      }
      // Chroma has half the width and half the height. NV12 interleaves it, so block x has U at
      // byte 2x and V at 2x + 1, where the planar layout has both at x of their own planes.
      for (int row = 0; row < height / 2; ++row) {
        for (int x = 0; x < width / 2; ++x) {
          ASSERT_EQ(u.row(row)[x], want.u) << "420 u " << x;
          ASSERT_EQ(v.row(row)[x], want.v) << "420 v " << x;
          ASSERT_EQ(uv.row(row)[2 * x], want.u) << "nv12 u " << x;
          ASSERT_EQ(uv.row(row)[2 * x + 1], want.v) << "nv12 v " << x;
        }
      }
      // The grey getter returns null for video range, so the call has to stay inside this
      // condition. Grey is expected to equal the full-range luma.
      if (range == vxc::FULL_RANGE) {
        Plane grey(width, height);
        vxc::GetRGBtoGRAYFun(enc, range)(width, height, src.row(0), src.stride, grey.row(0),
                                         grey.stride, channels, blue_index);
        for (int x = 0; x < width; ++x) ASSERT_EQ(grey.row(height - 1)[x], want.y);
        EXPECT_TRUE(grey.PaddingUntouched());
      }
      EXPECT_TRUE(y.PaddingUntouched() && u.PaddingUntouched() && v.PaddingUntouched());
      EXPECT_TRUE(ny.PaddingUntouched() && uv.PaddingUntouched() && p444.PaddingUntouched());
    }
  }
}

TEST(RgbToYuvKernelTest, PrimaryColoursEveryLayoutAndPath) {
  struct Case {
    int r, g, b;
    Yuv want[4];  // (601 full), (601 video), (709 full), (709 video)
  };
  // Red in 601 full range shows the rounding. Y is (4899 * 255 + 8192) >> 14 = 76. U is ((0 - 76)
  // * 9246 + 8192) >> 14 = -43, plus 128 gives 85. V comes to 128 + 128 = 256 and is clamped to
  // 255. The weights are those in ReferenceRgbToYuv.
  const Case cases[] = {
      {0, 0, 0, {{0, 128, 128}, {16, 128, 128}, {0, 128, 128}, {16, 128, 128}}},
      {255, 255, 255, {{255, 128, 128}, {235, 128, 128}, {255, 128, 128}, {235, 128, 128}}},
      {255, 0, 0, {{76, 85, 255}, {81, 90, 240}, {54, 99, 255}, {63, 102, 240}}},
      {0, 255, 0, {{150, 43, 21}, {145, 54, 34}, {182, 30, 12}, {173, 41, 26}}},
      {0, 0, 255, {{29, 255, 107}, {41, 240, 110}, {18, 255, 117}, {32, 240, 117}}},
  };
  for (KernelPath path : kPaths) {
    SCOPED_TRACE(PathName(path));
    // The object needs a name: an unnamed temporary would be destroyed at the end of this
    // statement and the loops would run without the override.
    const ForcePath force(path);
    for (const auto& c : cases) {
      for (auto enc : kEncs) {
        for (auto range : kRanges) {
          // 50: a 32-column block, a 16-column block and a tail of 2; 6: tail only.
          for (int width : {50, 6}) {
            ExpectSolidRgbToYuv(enc, range, c.r, c.g, c.b, c.want[VariantIndex(enc, range)], width);
          }
        }
      }
    }
  }
}

TEST(RgbToYuvKernelTest, ChromaComesFromTopLeftPixelOfEachBlock) {
  const int width = 36, height = 4, channels = 4;
  Plane base = SolidRgb(width, height, 200, 40, 90, channels, 0);
  // The copy owns its own bytes, so the edits below leave base as it was.
  Plane changed = base;
  std::mt19937 rng(7);
  for (int by = 0; by < height; by += 2) {
    for (int bx = 0; bx < width; bx += 2) {
      // The offsets cover three pixels of each 2x2 block and leave out (0, 0), the one whose
      // chroma has to survive.
      for (auto [dx, dy] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
        uint8_t* px = changed.row(by + dy) + (bx + dx) * channels;
        // Only the three colour bytes are changed; the fourth byte stays equal in both pictures.
        for (int k = 0; k < 3; ++k) px[k] = static_cast<uint8_t>(rng());
      }
    }
  }
  for (auto enc : kEncs) {
    for (auto range : kRanges) {
      Plane y0(width, height), uv0(width, height / 2), y1(width, height), uv1(width, height / 2);
      auto fun = vxc::GetRGBtoNV12Fun(enc, range);
      fun(width, height, base.row(0), base.stride, y0.row(0), y0.stride, uv0.row(0), uv0.stride,
          channels, 0);
      fun(width, height, changed.row(0), changed.stride, y1.row(0), y1.stride, uv1.row(0),
          uv1.stride, channels, 0);
      EXPECT_EQ(uv0.data, uv1.data);
      // Shows that the edits reached the kernel. Without a difference in luma, equal chroma would
      // prove nothing.
      EXPECT_NE(y0.data, y1.data);
      for (int y = 0; y < height; y += 2) {
        // The top-left pixels were not edited, so their luma has to match even though the planes
        // as a whole differ.
        for (int x = 0; x < width; x += 2) EXPECT_EQ(y0.row(y)[x], y1.row(y)[x]);
      }
    }
  }
}

TEST(RgbToYuvKernelTest, GettersRefuseUnknownPairsAndVideoGrey) {
  const auto bad_enc = static_cast<vxc::eYuvEnc>(2);
  const auto bad_range = static_cast<vxc::eColorRange>(2);
  for (auto enc : {vxc::BT601, vxc::BT709, bad_enc}) {
    for (auto range : {vxc::FULL_RANGE, vxc::VIDEO_RANGE, bad_range}) {
      // Of the nine pairs tried, four are valid. The getters have to answer null for the other
      // five, and the grey getter also for the two valid pairs with video range, leaving it two.
      const bool valid = enc != bad_enc && range != bad_range;
      EXPECT_EQ(vxc::GetRGBtoYUV420Fun(enc, range) != nullptr, valid);
      EXPECT_EQ(vxc::GetRGBtoNV12Fun(enc, range) != nullptr, valid);
      EXPECT_EQ(vxc::GetRGBtoYUV444Fun(enc, range) != nullptr, valid);
      EXPECT_EQ(vxc::GetRGBtoGRAYFun(enc, range) != nullptr, valid && range == vxc::FULL_RANGE);
      EXPECT_EQ(vxc::GetYUV420toRGBFun(enc, range) != nullptr, valid);
      EXPECT_EQ(vxc::GetNV12toRGBFun(enc, range) != nullptr, valid);
      EXPECT_EQ(vxc::GetYUV444toRGBFun(enc, range) != nullptr, valid);
    }
  }
  // The null checks above would still pass if both encodings led to the same kernel, so the two
  // are also required to differ.
  EXPECT_NE(vxc::GetNV12toRGBFun(vxc::BT601, vxc::FULL_RANGE),
            vxc::GetNV12toRGBFun(vxc::BT709, vxc::FULL_RANGE));
}

// YUV -> RGB of one sample triple through all three layouts; every column of
// a width that has vector blocks and a tail.
void ExpectSolidYuvToRgb(vxc::eYuvEnc enc, vxc::eColorRange range, const Yuv& in, int r, int g,
                         int b) {
  // Blocks of 32 and 16 columns and a tail; 4:4:4 also gets an odd tail pixel.
  const int width = 50, width444 = 49, height = 2;
  // Two picture rows share a single chroma row, hence the height of 1 for u, v and uv.
  Plane y(width, height), u(width / 2, 1), v(width / 2, 1), uv(width, 1), p444(width * 3, height);
  for (int row = 0; row < height; ++row) {
    std::fill(y.row(row), y.row(row) + width, in.y);
    for (int x = 0; x < width; ++x) {
      p444.row(row)[3 * x] = in.y;
      p444.row(row)[3 * x + 1] = in.u;
      p444.row(row)[3 * x + 2] = in.v;
    }
  }
  std::fill(u.row(0), u.row(0) + width / 2, in.u);
  std::fill(v.row(0), v.row(0) + width / 2, in.v);
  for (int x = 0; x < width; x += 2) {
    uv.row(0)[x] = in.u;
    uv.row(0)[x + 1] = in.v;
  }
  for (int channels : {3, 4}) {
    for (int blue_index : {0, 2}) {
      SCOPED_TRACE(testing::Message() << "enc " << enc << " range " << range << " yuv " << in.y
                                      << "," << in.u << "," << in.v << " cn " << channels
                                      << " bi " << blue_index);
      // The 4:4:4 target is allocated for 50 columns although only 49 are converted, so the last
      // column serves as a guard.
      Plane d420(width * channels, height), dnv(width * channels, height),
          d444(width * channels, height);
      vxc::GetYUV420toRGBFun(enc, range)(width, height, y.row(0), y.stride, u.row(0), u.stride,
                                         v.row(0), v.stride, d420.row(0), d420.stride, channels,
                                         blue_index);
      vxc::GetNV12toRGBFun(enc, range)(width, height, y.row(0), y.stride, uv.row(0), uv.stride,
                                       dnv.row(0), dnv.stride, channels, blue_index);
      vxc::GetYUV444toRGBFun(enc, range)(width444, height, p444.row(0), p444.stride, d444.row(0),
                                         d444.stride, channels, blue_index);
      for (Plane* d : {&d420, &dnv, &d444}) {
        // The loop tells the 4:4:4 target by its address, because only that one was converted at
        // the odd width.
        const int cols = d == &d444 ? width444 : width;
        for (int row = 0; row < height; ++row) {
          for (int x = 0; x < cols; ++x) {
            const uint8_t* px = d->row(row) + x * channels;
            ASSERT_EQ(px[blue_index], b) << "column " << x;
            ASSERT_EQ(px[1], g) << "column " << x;
            ASSERT_EQ(px[blue_index ^ 2], r) << "column " << x;
            // RGB to YUV ignores the fourth byte, but in this direction the kernels have to write
            // it as 255.
            if (channels == 4) {
              ASSERT_EQ(px[3], 255);
            }
          }
          // With 3 channels this covers bytes 147 to 156 of a 157-byte row: the unconverted 50th
          // pixel and the 7 bytes of padding. PaddingUntouched would start at byte 150 and pass
          // over that pixel.
          if (d == &d444) {
            // Nothing beyond the converted pixels.
            for (int x = width444 * channels; x < d->stride; ++x) ASSERT_EQ(d->row(row)[x], kSentinel);
          }
        }
      }
      EXPECT_TRUE(d420.PaddingUntouched() && dnv.PaddingUntouched());
    }
  }
}

TEST(YuvToRgbKernelTest, ReferenceValuesEveryLayoutAndPath) {
  struct Case {
    vxc::eYuvEnc enc;
    vxc::eColorRange range;
    Yuv in;
    int r, g, b;
  };
  // The first two cases differ only in Y, 0 against 16, and must agree because video-range luma
  // below 16 counts as 16. With V at 255, red is (26149 * 127 + 8192) >> 14 = 203, while green
  // goes negative and is clamped to 0.
  std::vector<Case> cases = {
      {vxc::BT601, vxc::VIDEO_RANGE, {0, 128, 255}, 203, 0, 0},
      {vxc::BT601, vxc::VIDEO_RANGE, {16, 128, 255}, 203, 0, 0},
      {vxc::BT601, vxc::FULL_RANGE, {128, 128, 255}, 255, 37, 128},
      {vxc::BT709, vxc::FULL_RANGE, {128, 255, 128}, 128, 104, 255},
  };
  // Neutral chroma: full range gives R = G = B = Y.
  for (int yv : {0, 1, 16, 128, 235, 254, 255}) {
    // Neutral chroma adds nothing in any channel, and (16384 * Y + 8192) >> 14 is exactly Y, so
    // the encoding makes no difference.
    for (auto enc : kEncs) cases.push_back({enc, vxc::FULL_RANGE, {yv, 128, 128}, yv, yv, yv});
  }
  // Limited range: 0 up to 16, 1 at 17, 130 at 128, 255 at 235 and above.
  const std::pair<int, int> video_grey[] = {{0, 0}, {15, 0}, {16, 0}, {17, 1}, {128, 130}, {235, 255}, {255, 255}};
  // Luma 128 gives (19077 * 112 + 8192) >> 14 = 130, and 235 gives exactly 255. Anything brighter
  // is clamped.
  for (auto [yv, out] : video_grey) {
    for (auto enc : kEncs) cases.push_back({enc, vxc::VIDEO_RANGE, {yv, 128, 128}, out, out, out});
  }
  for (KernelPath path : kPaths) {
    SCOPED_TRACE(PathName(path));
    const ForcePath force(path);
    for (const auto& c : cases) ExpectSolidYuvToRgb(c.enc, c.range, c.in, c.r, c.g, c.b);
  }
}

// Independent statement of the YUV -> RGB formula, used as an exhaustive oracle.
void ReferenceYuvToRgb(int e, int rg, int y, int u, int v, int* r, int* g, int* b) {
  // Rows follow VariantIndex. The columns are the factors for V in red, U in green, V in green and
  // U in blue, scaled so that 16384 stands for 1; 22970 is thus about 1.402.
  static const int k[4][4] = {{22970, -5638, -11700, 29032},
                              {26149, -6419, -13320, 33050},
                              {25802, -3069, -7670, 30402},
                              {29372, -3494, -8731, 34610}};
  const int* f = k[e * 2 + rg];
  // Video range subtracts 16 and stretches the rest by 19077 / 16384, so that 16 to 235 fills 0 to
  // 255. Full range only scales up to the same fixed-point unit.
  const int l = rg == 1 ? 19077 * std::max(y - 16, 0) : 16384 * y;
  u -= 128;
  v -= 128;
  // Clamping comes after the rounding shift. Strong chroma can push a channel past either end, as
  // with Y 128 and V 255 in 601 full range, where red reaches 306 before it becomes 255.
  auto clamp = [](int x) { return std::min(255, std::max(0, x)); };
  *r = clamp((l + f[0] * v + 8192) >> 14);
  *g = clamp((l + f[1] * u + f[2] * v + 8192) >> 14);
  *b = clamp((l + f[3] * u + 8192) >> 14);
}

TEST(YuvToRgbKernelTest, EverySampleCombinationMatchesTheFormula) {
  // One 4:4:4 row per (U, V) pair holding all 256 luma values, every path.
  const int width = 256;
  for (auto enc : kEncs) {
    for (auto range : kRanges) {
      for (KernelPath path : kPaths) {
        // A failing ASSERT below returns from the test, and the destructor still puts the probed
        // answers back.
        const ForcePath force(path);
        // The division gives 21845 rows, for pairs 0, 3, 6 and so on up to 65532. As 256 is not a
        // multiple of 3, the V values shift from one U to the next, and each V turns up within any
        // three neighbouring U values.
        const int rows = 256 * 256 / 3;  // every third (U, V) pair
        std::vector<uint8_t> src(static_cast<size_t>(rows) * width * 3);
        for (int row = 0; row < rows; ++row) {
          // The pair number holds U in its high byte and V in its low byte: row 100 is pair 300,
          // which is U 1 and V 44.
          const int pair = row * 3;
          for (int x = 0; x < width; ++x) {
            uint8_t* p = &src[(static_cast<size_t>(row) * width + x) * 3];
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(pair >> 8);
            p[2] = static_cast<uint8_t>(pair & 255);
          }
        }
        std::vector<uint8_t> dst(static_cast<size_t>(rows) * width * 3);
        // Three channels with blue at byte 2 give R, G, B triples, so the same index i finds a
        // source sample and its result. The rows are packed without padding.
        vxc::GetYUV444toRGBFun(enc, range)(width, rows, src.data(), width * 3, dst.data(),
                                           width * 3, 3, 2);
        for (size_t i = 0; i < src.size(); i += 3) {
          int r, g, b;
          ReferenceYuvToRgb(enc, range, src[i], src[i + 1], src[i + 2], &r, &g, &b);
          ASSERT_TRUE(dst[i] == r && dst[i + 1] == g && dst[i + 2] == b)
              << "yuv " << int(src[i]) << "," << int(src[i + 1]) << "," << int(src[i + 2])
              << " enc " << enc << " range " << range << " path " << PathName(path);
        }
      }
    }
  }
}

// Independent statement of the RGB -> YUV formula.
Yuv ReferenceRgbToYuv(int e, int rg, int r, int g, int b) {
  // Rows follow VariantIndex again. The first three columns weight R, G and B for luma; the last
  // two scale B - Y and R - Y. The luma weights add up to 16384 in full range and to 14071 in
  // video range, which takes white to 219 before the offset of 16.
  static const int k[4][5] = {{4899, 9617, 1868, 9246, 11686},
                              {4207, 8260, 1604, 8122, 10265},
                              {3483, 11718, 1183, 8829, 10404},
                              {2991, 10064, 1016, 7756, 9139}};
  const int* f = k[e * 2 + rg];
  const int y = ((f[0] * r + f[1] * g + f[2] * b + 8192) >> 14) + (rg == 1 ? 16 : 0);
  // The colour differences need luma on the same 0 to 255 scale as R and B, so video-range luma is
  // expanded first. Blue in 601 video range has Y 41, which expands to 29, and U is ((255 - 29) *
  // 8122 + 8192) >> 14 = 112, plus 128 gives 240. The already rounded Y is used, so the order of
  // the roundings is part of the expected result.
  const int yp = rg == 1 ? (((y - 16) * 19077 + 8192) >> 14) : y;
  auto clamp = [](int x) { return std::min(255, std::max(0, x)); };
  // Luma needs no clamp, since its weights cannot take it above 255 in full range or 235 in video
  // range. Chroma does: pure red in 601 full range reaches 256.
  return {y, clamp((((b - yp) * f[3] + 8192) >> 14) + 128),
          clamp((((r - yp) * f[4] + 8192) >> 14) + 128)};
}

TEST(RgbToYuvKernelTest, RandomPixelsMatchTheFormulaOnEveryPath) {
  // Random colours plus the corners of the cube, as 4:4:4 (every pixel) and
  // NV12 (chroma of each block's top-left pixel).
  const int width = 256, height = 64;
  std::mt19937 rng(2024);
  Plane src(width * 3, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * 3; ++x) src.row(y)[x] = static_cast<uint8_t>(rng());
  }
  for (int c = 0; c < 8; ++c) {
    // Corner c goes to pixel 2c of row 0, always the top-left of a block, so NV12 chroma sees it
    // too. Bit j of c sets byte j: c = 5 puts 255, 0, 255 at pixel 10.
    for (int j = 0; j < 3; ++j) src.row(0)[6 * c + j] = (c >> j) & 1 ? 255 : 0;
  }
  for (auto enc : kEncs) {
    for (auto range : kRanges) {
      for (KernelPath path : kPaths) {
        const ForcePath force(path);
        Plane p444(width * 3, height), y(width, height), uv(width, height / 2);
        vxc::GetRGBtoYUV444Fun(enc, range)(width, height, src.row(0), src.stride, p444.row(0),
                                           p444.stride, 3, 2);
        vxc::GetRGBtoNV12Fun(enc, range)(width, height, src.row(0), src.stride, y.row(0), y.stride,
                                         uv.row(0), uv.stride, 3, 2);
        for (int row = 0; row < height; ++row) {
          for (int x = 0; x < width; ++x) {
            const uint8_t* p = src.row(row) + 3 * x;
            const Yuv want = ReferenceRgbToYuv(enc, range, p[0], p[1], p[2]);
            const uint8_t* got = p444.row(row) + 3 * x;
            ASSERT_TRUE(got[0] == want.y && got[1] == want.u && got[2] == want.v)
                << "rgb " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << " enc " << enc
                << " range " << range << " path " << PathName(path);
            ASSERT_EQ(y.row(row)[x], want.y);
            // Only a block's top-left pixel decides its chroma. As x is even here, it is also the
            // byte offset of U in the interleaved row, with V right after it.
            if (row % 2 == 0 && x % 2 == 0) {
              ASSERT_EQ(uv.row(row / 2)[x], want.u);
              ASSERT_EQ(uv.row(row / 2)[x + 1], want.v);
            }
          }
        }
      }
    }
  }
}

// Random pictures of awkward widths: the SSE4.1 and AVX2 paths (where they
// run, each with the narrower paths finishing the row) give the same bytes as
// the scalar path alone, and nothing outside the rows is written.
TEST(KernelPathsTest, EveryPathIsByteIdenticalToScalar) {
  std::mt19937 rng(12345);
  // Fills the padding as well as the pixels. Source planes are never checked for untouched
  // padding, only the outputs are.
  auto fill = [&](Plane& p) {
    for (auto& byte : p.data) byte = static_cast<uint8_t>(rng());
  };
  const int height = 6;
  for (auto enc : kEncs) {
    for (auto range : kRanges) {
      // The widths lie on and just beside multiples of 16 and 32, so rows end in different mixes
      // of blocks and tail; 98 is three blocks of 32 and a tail of 2. They are all even because
      // the chroma planes hold width / 2 samples.
      for (int width : {2, 14, 16, 18, 30, 32, 34, 46, 48, 50, 62, 64, 66, 80, 96, 98}) {
        for (int channels : {3, 4}) {
          for (int blue_index : {0, 2}) {
            SCOPED_TRACE(testing::Message() << "enc " << enc << " range " << range << " width "
                                            << width << " cn " << channels << " bi " << blue_index);
            Plane rgb(width * channels, height), y(width, height), u(width / 2, height / 2),
                v(width / 2, height / 2), uv(width, height / 2), p444(width * 3, height);
            // The inputs are filled once per combination, outside the lambda, so that the three
            // runs convert the same bytes.
            fill(rgb);
            fill(y);
            fill(u);
            fill(v);
            fill(uv);
            fill(p444);
            // Runs each conversion on one path and returns the whole output buffers, padding
            // included. Target planes are created afresh in each call, so they start from the same
            // sentinel bytes and can be compared as they are.
            auto run = [&](KernelPath path) {
              const ForcePath force(path);
              std::vector<std::vector<uint8_t>> out;
              Plane oy(width, height), ou(width / 2, height / 2), ov(width / 2, height / 2),
                  ouv(width, height / 2), o444(width * 3, height), ogrey(width, height);
              vxc::GetRGBtoYUV420Fun(enc, range)(width, height, rgb.row(0), rgb.stride, oy.row(0),
                                                 oy.stride, ou.row(0), ou.stride, ov.row(0),
                                                 ov.stride, channels, blue_index);
              out.push_back(oy.data);
              out.push_back(ou.data);
              out.push_back(ov.data);
              // This writes into oy again, which is why the planar luma was copied out first. The
              // same goes for d further down.
              vxc::GetRGBtoNV12Fun(enc, range)(width, height, rgb.row(0), rgb.stride, oy.row(0),
                                               oy.stride, ouv.row(0), ouv.stride, channels,
                                               blue_index);
              out.push_back(oy.data);
              out.push_back(ouv.data);
              vxc::GetRGBtoYUV444Fun(enc, range)(width, height, rgb.row(0), rgb.stride,
                                                 o444.row(0), o444.stride, channels, blue_index);
              out.push_back(o444.data);
              // Without the grey result a video-range run returns 9 buffers instead of 10, and the
              // later indexes move down by one.
              if (range == vxc::FULL_RANGE) {
                vxc::GetRGBtoGRAYFun(enc, range)(width, height, rgb.row(0), rgb.stride,
                                                 ogrey.row(0), ogrey.stride, channels, blue_index);
                out.push_back(ogrey.data);
              }
              Plane d(width * channels, height);
              vxc::GetYUV420toRGBFun(enc, range)(width, height, y.row(0), y.stride, u.row(0),
                                                 u.stride, v.row(0), v.stride, d.row(0), d.stride,
                                                 channels, blue_index);
              out.push_back(d.data);
              EXPECT_TRUE(d.PaddingUntouched());
              vxc::GetNV12toRGBFun(enc, range)(width, height, y.row(0), y.stride, uv.row(0),
                                               uv.stride, d.row(0), d.stride, channels, blue_index);
              out.push_back(d.data);
              // 4:4:4 with an odd width as well.
              const int w444 = width - 1;
              // Only the target shrinks; the source keeps its full-width stride. The target's
              // padding begins right behind the odd last pixel, and a width of 2 leaves a single
              // pixel to convert.
              Plane d444(w444 * channels, height);
              vxc::GetYUV444toRGBFun(enc, range)(w444, height, p444.row(0), p444.stride,
                                                 d444.row(0), d444.stride, channels, blue_index);
              out.push_back(d444.data);
              EXPECT_TRUE(oy.PaddingUntouched() && ou.PaddingUntouched() &&
                          ov.PaddingUntouched() && ouv.PaddingUntouched() &&
                          o444.PaddingUntouched() && ogrey.PaddingUntouched() &&
                          d444.PaddingUntouched());
              return out;
            };
            const auto scalar_out = run(KernelPath::kScalar);
            for (KernelPath path : {KernelPath::kSse41, KernelPath::kAvx2}) {
              const auto vector_out = run(path);
              // Has to come before the loop, which uses one index for both lists.
              ASSERT_EQ(vector_out.size(), scalar_out.size());
              for (size_t i = 0; i < vector_out.size(); ++i) {
                // The index follows the order of the push_back calls: 0 to 2 are the planar Y, U
                // and V, 3 and 4 the NV12 planes, 5 the packed 4:4:4.
                ASSERT_EQ(vector_out[i], scalar_out[i]) << PathName(path) << " output " << i;
              }
            }
          }
        }
      }
    }
  }
}

TEST(KernelPathsTest, BlueIndexSwapsBytesZeroAndTwoOnly) {
  std::mt19937 rng(99);
  const int width = 40, height = 4;
  Plane y(width, height), uv(width, height / 2);
  for (auto& b : y.data) b = static_cast<uint8_t>(rng());
  for (auto& b : uv.data) b = static_cast<uint8_t>(rng());
  Plane rgb(width * 4, height), bgr(width * 4, height);
  auto fun = vxc::GetNV12toRGBFun(vxc::BT709, vxc::VIDEO_RANGE);
  // Both calls read the same planes and differ only in the blue index, so any mismatch beyond the
  // swap comes from the byte ordering.
  fun(width, height, y.row(0), y.stride, uv.row(0), uv.stride, rgb.row(0), rgb.stride, 4, 2);
  fun(width, height, y.row(0), y.stride, uv.row(0), uv.stride, bgr.row(0), bgr.stride, 4, 0);
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* a = rgb.row(row) + 4 * x;
      const uint8_t* b = bgr.row(row) + 4 * x;
      ASSERT_TRUE(a[0] == b[2] && a[1] == b[1] && a[2] == b[0] && a[3] == 255 && b[3] == 255);
    }
  }
}

// The 4:2:0 kernels work on row pairs; a caller that passes an odd height
// must not get a write into the row below the picture.
TEST(KernelPathsTest, OddHeightNeverWritesBelowThePicture) {
  const int width = 64, height = 3;
  for (KernelPath path : kPaths) {
    SCOPED_TRACE(PathName(path));
    const ForcePath force(path);
    // Each plane has one row more than the kernels are told about, so row 3 exists and can be
    // inspected after the calls.
    Plane rgb = SolidRgb(width, height + 1, 0, 0, 0, 4, 0);
    Plane y(width, height + 1), uv(width, 2), d(width * 4, height + 1);
    // The snapshots take in the padding of the guard row as well. The test does not fix what
    // happens to row 2, the one without a partner.
    const std::vector<uint8_t> y_last(y.row(height), y.row(height) + y.stride);
    const std::vector<uint8_t> d_last(d.row(height), d.row(height) + d.stride);
    vxc::GetRGBtoNV12Fun(vxc::BT601, vxc::VIDEO_RANGE)(width, height, rgb.row(0), rgb.stride,
                                                       y.row(0), y.stride, uv.row(0), uv.stride,
                                                       4, 0);
    vxc::GetNV12toRGBFun(vxc::BT601, vxc::VIDEO_RANGE)(width, height, y.row(0), y.stride,
                                                       uv.row(0), uv.stride, d.row(0), d.stride,
                                                       4, 0);
    EXPECT_EQ(std::vector<uint8_t>(y.row(height), y.row(height) + y.stride), y_last);
    EXPECT_EQ(std::vector<uint8_t>(d.row(height), d.row(height) + d.stride), d_last);
    EXPECT_TRUE(uv.PaddingUntouched());
    // The first row pair is converted: black through video range and back.
    EXPECT_EQ(y.row(1)[width - 1], 16);
    // Byte 252 is the first byte of the last pixel in row 1. Black was stored as luma 16 with
    // neutral chroma, which converts back to 0, and byte 255 is its fourth byte.
    EXPECT_EQ(d.row(1)[4 * width - 4], 0);
    EXPECT_EQ(d.row(1)[4 * width - 1], 255);
  }
}

TEST(KernelPathsTest, EmptyPicturesTouchNothing) {
  Plane src(64 * 4, 2), y(64, 2), uv(64, 1), d(64 * 4, 2);
  // Whole buffers are copied, padding included, and compared once after all four calls.
  const std::vector<uint8_t> before_y = y.data, before_uv = uv.data, before_d = d.data;
  vxc::GetRGBtoNV12Fun(vxc::BT601, vxc::FULL_RANGE)(64, 0, src.row(0), src.stride, y.row(0),
                                                    y.stride, uv.row(0), uv.stride, 4, 0);
  vxc::GetNV12toRGBFun(vxc::BT601, vxc::FULL_RANGE)(64, 0, y.row(0), y.stride, uv.row(0),
                                                    uv.stride, d.row(0), d.stride, 4, 0);
  // Zero width with two rows is tried apart from zero height, since rows remain to be walked while
  // no column may be written.
  vxc::GetNV12toRGBFun(vxc::BT601, vxc::FULL_RANGE)(0, 2, y.row(0), y.stride, uv.row(0),
                                                    uv.stride, d.row(0), d.stride, 4, 0);
  vxc::GetRGBtoYUV444Fun(vxc::BT601, vxc::FULL_RANGE)(0, 2, src.row(0), src.stride, d.row(0),
                                                      d.stride, 4, 0);
  EXPECT_EQ(y.data, before_y);
  EXPECT_EQ(uv.data, before_uv);
  EXPECT_EQ(d.data, before_d);
}

// A negative width leaves every row untouched on every path: the planes
// start 256 bytes into their buffers, so a write before a row shows.
TEST(KernelPathsTest, NegativeWidthsTouchNothing) {
  for (KernelPath path : kPaths) {
    SCOPED_TRACE(PathName(path));
    ForcePath force(path);
    // The sizes mirror a bare tail, a 16-column block with a tail, and more than 32 columns.
    for (int width : {-2, -18, -40}) {
      SCOPED_TRACE(width);
      // At 4 bytes a pixel a width of -40 reaches back 160 bytes, which stays inside the 256 in
      // front of each plane.
      constexpr int kPad = 256;
      // The fill values cannot hide a converted pixel: grey 200 gives luma 200, or 188 in video
      // range, and chroma 128, none of which is 7, 9 or 11.
      std::vector<uint8_t> src(2 * kPad, 200), y(2 * kPad, 7), uv(2 * kPad, 9), d(2 * kPad, 11);
      const std::vector<uint8_t> before_y = y, before_uv = uv, before_d = d;
      vxc::GetRGBtoNV12Fun(vxc::BT601, vxc::FULL_RANGE)(width, 2, src.data() + kPad, 4, y.data() + kPad,
                                                        4, uv.data() + kPad, 4, 4, 0);
      // U and V share the uv buffer here, with V starting 8 bytes after U, so one comparison
      // covers both.
      vxc::GetRGBtoYUV420Fun(vxc::BT709, vxc::VIDEO_RANGE)(width, 2, src.data() + kPad, 4,
                                                           y.data() + kPad, 4, uv.data() + kPad, 2,
                                                           uv.data() + kPad + 8, 2, 3, 2);
      vxc::GetRGBtoYUV444Fun(vxc::BT601, vxc::FULL_RANGE)(width, 2, src.data() + kPad, 4,
                                                          d.data() + kPad, 4, 4, 0);
      vxc::GetRGBtoGRAYFun(vxc::BT601, vxc::FULL_RANGE)(width, 2, src.data() + kPad, 4,
                                                        d.data() + kPad, 4, 3, 2);
      EXPECT_EQ(y, before_y);
      EXPECT_EQ(uv, before_uv);
      EXPECT_EQ(d, before_d);
    }
  }
}

}  // namespace
