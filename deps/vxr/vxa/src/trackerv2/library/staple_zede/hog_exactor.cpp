/*
 * Turns a fixed-size patch into planes of gradient-orientation features, one float per cell.
 * Create picks the settings and carves every working array out of three buffers, so it must run
 * before an extraction. ExactFeatureHOG converts to gray, then config_.variant selects the path:
 * magnitude and orientation, cell histogram, optional block norms, clipped channels, or for
 * variant 3 a single pass over the rows. ExactFeatureStack and ExactFeatureSlice run it and copy
 * out the planes that belong to the feature type. The stages hand data on through member scratch,
 * so each extraction overwrites the previous one.
 */
#include "trackerv2/library/staple_zede/hog_exactor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "trackerv2/operations/arr_ops.h"

namespace vxt_zede {

namespace {

// Ten entries of margin beyond +-10000 absorb float rounding when a normalised gradient comes out
// slightly above 1 in size.
constexpr int kAcosHalf = 10010;
constexpr float kPiF = 3.14159265358979323846f;

// acos(i / 10000) for i in [-10010, 10010), saturated outside [-1, 1); the
// far negative end is kept just below pi so that folding by pi never lands
// on pi itself.
const float* ZedeAcosTable() {
  static float table[2 * kAcosHalf];
  static std::once_flag once;
  // Filled once per process; call_once makes concurrent first callers wait until the table is
  // complete.
  std::call_once(once, [] {
    float* a1 = table + kAcosHalf;
    for (int i = -kAcosHalf; i < kAcosHalf; ++i) {
      if (i < -10000) {
        a1[i] = kPiF;
      } else if (i < 10000) {
        a1[i] = std::acos(static_cast<float>(i) / 10000.0f);
      } else {
        a1[i] = 0.0f;
      }
    }
    // Only angles near pi exceed the cap, so stopping at index 1000 is enough: acos(0.1) is
    // already down to about 1.47.
    const double cap = 3.14159265358979323846 - 1e-6;
    for (int i = -kAcosHalf; i < 1000; ++i) {
      if (static_cast<double>(a1[i]) > cap) a1[i] = static_cast<float>(cap);
    }
  });
  return table + kAcosHalf;
}

int ZedeRound4(int w) { return (w + 3) & ~3; }

}  // namespace

// Reads rows y - 1 to y + 1 of a tightly packed image and writes one row to each output. Inner
// pixels halve a difference taken over two pixels, while edge pixels use a one-pixel difference
// unhalved, so both are slopes per pixel.
void RowGradient(float* image, float* g_across, float* g_along, int width, int height, int row_index) {
  const int y = row_index;
  const float* p = image + static_cast<size_t>(y) * width;
  const float* prev;
  const float* next;
  float r;
  // With a single row, prev and next coincide and the gradient across rows becomes 0 without
  // reading outside the image.
  if (height < 2) {
    prev = next = p;
    r = 1.0f;
  } else if (y == 0) {
    prev = p;
    next = p + width;
    r = 1.0f;
  } else if (y == height - 1) {
    prev = p - width;
    next = p;
    r = 1.0f;
  } else {
    prev = p - width;
    next = p + width;
    r = 0.5f;
  }
  for (int x = 0; x < width; ++x) g_across[x] = (next[x] - prev[x]) * r;
  if (width < 2) {
    if (width == 1) g_along[0] = 0.0f;
    return;
  }
  g_along[0] = p[1] - p[0];
  for (int x = 1; x < width - 1; ++x) g_along[x] = (p[x + 1] - p[x - 1]) * 0.5f;
  g_along[width - 1] = p[width - 1] - p[width - 2];
}

// Maps the feature type to a Config. The cell size is 4 for every type, which the line path and
// CopyPlane's callers can count on.
bool HogExactor::Create(const cv::Size& size, CfFeatureType type) {
  feature_type_ = type;
  Config c;
  c.width = size.width;
  c.height = size.height;
  c.cell_size = 4;
  c.num_orients = 9;
  c.soft_bin = -1;
  c.clip = 0.2f;
  // Types below 22 use 9 orientations. The 36 planes are 4 blocks x 9; FHOG fills 3 * 9 + 4 = 31
  // of its 32 planes and the last one stays zero.
  if (type < 22) {
    if (type == CF_HOG_36) {
      c.variant = 0;
      c.out_channels = 36;
    } else {
      c.variant = 1;
      c.out_channels = 32;
    }
  } else {
    // From 22 on there are 8 orientations, and 4 blocks x 8 give 32 planes. The four single-block
    // types and the block sum share this layout and differ only in what CopyPlane picks.
    c.num_orients = 8;
    c.variant = 0;
    c.out_channels = 32;
    // An even negative soft_bin turns off both the spatial interpolation and the border gain in
    // GradientHist.
    if (type >= 26) {
      c.soft_bin = -2;
      c.clip = 0.25f;
      if (type == CF_HIST8) {
        c.variant = 2;
        c.out_channels = 8;
      } else if (type >= CF_HIST8_SECTOR) {
        c.variant = 3;
        c.out_channels = 8;
      }
    }
  }
  return Create(c);
}

// Does not touch feature_type_, so after a direct call GetOutFeatLen and CopyPlane still follow
// the type set earlier, or CF_FHOG_31 by default. All array pointers are derived again here, so
// pointers obtained before the call, output() included, must not be kept.
bool HogExactor::Create(const Config& config) {
  config_ = config;
  const int s = std::max(config_.cell_size, 1);
  // Rounds down: pixels beyond the last whole cell add nothing to the histograms. A patch 30 wide
  // with cells of 4 has 7 cells and ignores 2 columns.
  cells_x_ = config_.width / s;
  cells_y_ = config_.height / s;
  out_channels_ = config_.out_channels;
  const size_t pixels = static_cast<size_t>(config_.width) * config_.height;
  const size_t cells = static_cast<size_t>(cells_x_) * cells_y_;
  const size_t n = static_cast<size_t>(std::max(config_.num_orients, 0));

  // Three pixel-sized planes (gray, orientation, magnitude) followed by the output planes.
  image_buf_.Create(static_cast<unsigned>((3 * pixels + cells * out_channels_) * sizeof(float)));
  float* base = static_cast<float*>(image_buf_.Ptr());
  gray_ = base;
  orient_ = gray_ + pixels;
  mag_ = orient_ + pixels;
  out_ = mag_ + pixels;

  const size_t w4 = static_cast<size_t>(ZedeRound4(config_.width));
  // The 52 is the sum of the row areas below: three of 12 * w4 and four of 4 * w4. Changing one of
  // them means changing this total.
  row_buf_.Create(static_cast<unsigned>(52 * w4 * sizeof(float)));
  float* rows = static_cast<float*>(row_buf_.Ptr());
  m2_ = rows;
  gx_ = m2_ + 12 * w4;
  gy_ = gx_ + 12 * w4;
  m0_row_ = gy_ + 12 * w4;
  m1_row_ = m0_row_ + 4 * w4;
  o0_row_ = reinterpret_cast<int*>(m1_row_ + 4 * w4);
  o1_row_ = o0_row_ + 4 * w4;

  const size_t norm_len = static_cast<size_t>(cells_x_ + 1) * (cells_y_ + 1);
  // r1_ needs room for 2 * n orientation planes because FHOG bins over the full circle; r2_ holds
  // the n folded ones. The norm matrix has one more row and column than the cells.
  hist_buf_.Create(static_cast<unsigned>((3 * cells * n + norm_len + 2) * sizeof(float) + 8));
  float* hist = static_cast<float*>(hist_buf_.Ptr());
  r1_ = hist;
  r2_ = r1_ + 2 * cells * n + 2;
  norm_ = r2_ + cells * n;
  return true;
}

// For FHOG with n = 9 this gives 27, 31, 18, 4 or 13. The default covers the types with one plane
// per orientation. The value can be smaller than out_channels_, which counts the planes computed.
int HogExactor::GetOutFeatLen() const {
  const int n = config_.num_orients;
  switch (feature_type_) {
    case CF_FHOG_27:
      return 3 * n;
    case CF_FHOG_31:
      return 3 * n + 4;
    case CF_FHOG_SIGNED:
      return 2 * n;
    case CF_FHOG_TEXTURE:
      return 4;
    case CF_FHOG_UNSIGNED_TEXTURE:
      return n + 4;
    case CF_HOG_36:
      return 4 * n;
    default:
      return n;
  }
}

// Index in out_ of the first plane handed out. FHOG output is ordered as 2n signed, n unsigned,
// then 4 texture planes, so with n = 9 the unsigned ones start at 18 and the texture at 27. Block
// k of the 8-orientation HOG starts at 8 * k.
int HogExactor::FirstPlane() const {
  const int n = config_.num_orients;
  switch (feature_type_) {
    case CF_FHOG_UNSIGNED:
    case CF_FHOG_UNSIGNED_TEXTURE:
      return 2 * n;
    case CF_FHOG_TEXTURE:
      return 3 * n;
    case CF_HOG8_BLOCK0:
    case CF_HOG8_BLOCK1:
    case CF_HOG8_BLOCK2:
    case CF_HOG8_BLOCK3:
      return n * (feature_type_ - CF_HOG8_BLOCK0);
    default:
      return 0;
  }
}

// Works row by row and keeps squared magnitudes in m2 until the winning channel is known, so one
// square root per pixel is enough. orient may be null when only the magnitude is wanted.
void HogExactor::GradientMag(float* image, float* mag, float* orient, int channels, bool full) {
  const float* a1 = ZedeAcosTable();
  const int w = config_.width;
  const int h = config_.height;
  float* gx = gx_;
  float* gy = gy_;
  float* m2 = m2_;
  // Channel 0 writes straight into gx and gy; later channels use this second row as a candidate,
  // which must not overlap the current winner.
  float* cgx = gx_ + w;
  float* cgy = gy_ + w;
  for (int y = 0; y < h; ++y) {
    // The channel with the strongest gradient wins, the earlier on ties.
    for (int c = 0; c < channels; ++c) {
      float* plane = image + static_cast<size_t>(c) * w * h;
      float* tx = c == 0 ? gx : cgx;
      float* ty = c == 0 ? gy : cgy;
      RowGradient(plane, tx, ty, w, h, y);
      for (int x = 0; x < w; ++x) {
        const float e = tx[x] * tx[x] + ty[x] * ty[x];
        if (c == 0) {
          m2[x] = e;
        } else if (e > m2[x]) {
          m2[x] = e;
          gx[x] = tx[x];
          gy[x] = ty[x];
        }
      }
    }
    float* mrow = mag + static_cast<size_t>(y) * w;
    float* orow = orient ? orient + static_cast<size_t>(y) * w : nullptr;
    for (int x = 0; x < w; ++x) {
      // m is the reciprocal magnitude. The cap matters for flat pixels: 1 / sqrt(0) is infinite
      // and would turn 0 * m into NaN below. With it they get magnitude 1e-10 and orientation pi /
      // 2.
      const float m = std::min(1.0f / std::sqrt(m2[x]), 1e10f);
      mrow[x] = 1.0f / m;
      if (orow) {
        float ax = gx[x];
        // acos covers only half a circle, so a gradient with negative gy is mirrored through the
        // origin first and pi is added back when full is set. Example: gx = 1, gy = -1 gives index
        // -7071, about 2.356, plus pi makes 5.498, which is 315 degrees.
        if (gy[x] < 0) ax = -ax;
        const int i = static_cast<int>(ax * m * 10000.0f);
        float o = a1[std::min(std::max(i, -kAcosHalf), kAcosHalf - 1)];
        if (full && gy[x] < 0) o += kPiF;
        orow[x] = o;
      }
    }
  }
}

// Adds each pixel's magnitude to its cell and orientation bin. hist must be zeroed by the caller,
// as everything here accumulates. Note that hb counts cells along a row and wb counts rows of
// cells.
void HogExactor::GradientHist(float* mag, float* orient, float* hist, int orients, int soft_bin, bool full) {
  const int s = config_.cell_size;
  const int w = config_.width;
  const int hb = cells_x_;
  const int wb = cells_y_;
  const int h0 = hb * s;
  const int w0 = wb * s;
  const int nb = hb * wb;
  const float sInv = 1.0f / static_cast<float>(s);
  // Divides by the pixels in a cell, so a histogram entry is a mean over the cell and not a sum.
  const float norm = sInv / static_cast<float>(s);
  const float oMult = static_cast<float>(orients / (full ? 2.0 * CV_PI : CV_PI));
  const int oMax = orients * nb;
  float* M0 = m0_row_;
  float* M1 = m1_row_;
  int* O0 = o0_row_;
  int* O1 = o1_row_;
  const float init = 0.5f * sInv - 0.5f;
  float yb = init;
  for (int y = 0; y < w0; ++y, yb += sInv) {
    const float* mrow = mag + static_cast<size_t>(y) * w;
    const float* orow = orient + static_cast<size_t>(y) * w;
    for (int x = 0; x < h0; ++x) {
      const float o = orow[x] * oMult;
      if (soft_bin >= 0) {
        const int o0 = static_cast<int>(o);
        const float od = o - static_cast<float>(o0);
        int b0 = o0 * nb;
        // Orientation is circular, so a bin index past the end returns to bin 0.
        if (b0 >= oMax) b0 = 0;
        int b1 = b0 + nb;
        if (b1 >= oMax) b1 = 0;
        O0[x] = b0;
        O1[x] = b1;
        const float m = mrow[x] * norm;
        M1[x] = od * m;
        M0[x] = m - M1[x];
      } else {
        // Nearest bin, with bin 0 centred on angle 0. For 8 bins over the full circle, 350 degrees
        // is 7.78, rounds to 8 and wraps to 0.
        int b0 = static_cast<int>(o + 0.5f) * nb;
        if (b0 >= oMax) b0 = 0;
        O0[x] = b0;
        // A zero weight at offset 0 lets feed add the second bin unconditionally without changing
        // anything.
        O1[x] = 0;
        M0[x] = mrow[x] * norm;
        M1[x] = 0.0f;
      }
    }
    const int ry = y / s;
    // In C++ a negative odd value % 2 is -1, so parity has to be tested against 0. Here each pixel
    // goes to one bin of its own cell.
    if (soft_bin < 0 && soft_bin % 2 == 0) {
      float* H = hist + ry * hb;
      for (int x = 0; x < h0; ++x) H[O0[x] + x / s] += M0[x];
    } else if (soft_bin % 2 == 0 || s == 1) {
      float* H = hist + ry * hb;
      for (int x = 0; x < h0; ++x) {
        H[O0[x] + x / s] += M0[x];
        H[O1[x] + x / s] += M1[x];
      }
    } else {
      // yb is the pixel's position measured in cells from the centre of the first cell row. With s
      // = 4 rows 0 to 3 lie at -0.375, -0.125, 0.125 and 0.375. A plain cast would truncate -0.375
      // to 0, hence the explicit -1.
      const int y0 = yb >= 0.0f ? static_cast<int>(yb) : -1;
      const bool top = y0 >= 0;
      const bool bottom = y0 < wb - 1;
      const float dy = yb - static_cast<float>(y0);
      // Without a neighbour above or below, the pointer is only a placeholder; the top and bottom
      // flags keep it from being used.
      float* Ht = top ? hist + y0 * hb : hist;
      float* Hb = bottom ? hist + (y0 + 1) * hb : hist;
      auto feed = [&](float* H, int x, int col, float wgt) {
        H[O0[x] + col] += wgt * M0[x];
        H[O1[x] + col] += wgt * M1[x];
      };
      float xb = init;
      int x = 0;
      // Left edge: these pixels lie before the first cell centre, so x0 would be -1 and only
      // column 0 receives a share.
      for (; x < s / 2; ++x, xb += sInv) {
        const float dx = xb + 1.0f;
        const float w01 = dx - dy * dx;
        const float w11 = dy * dx;
        if (top) feed(Ht, x, 0, w01);
        if (bottom) feed(Hb, x, 0, w11);
      }
      for (; x < h0; ++x, xb += sInv) {
        // The four weights are the products of (1 - dx) or dx with (1 - dy) or dy and sum to 1.
        // For s = 4 and x = 5, xb is 0.875, so column 1 gets 7/8 of the pixel. The loop ends where
        // column x0 + 1 would no longer exist.
        const int x0 = static_cast<int>(xb);
        if (x0 >= hb - 1) break;
        const float dx = xb - static_cast<float>(x0);
        const float w00 = 1.0f - dy - dx + dy * dx;
        const float w01 = dx - dy * dx;
        const float w10 = dy - dy * dx;
        const float w11 = dy * dx;
        if (top) {
          feed(Ht, x, x0, w00);
          feed(Ht, x, x0 + 1, w01);
        }
        if (bottom) {
          feed(Hb, x, x0, w10);
          feed(Hb, x, x0 + 1, w11);
        }
      }
      // Right edge: only the last column is left, and the share meant for the column after it is
      // dropped.
      for (; x < h0; ++x, xb += sInv) {
        const int x0 = static_cast<int>(xb);
        const float dx = xb - static_cast<float>(x0);
        const float w00 = 1.0f - dy - dx + dy * dx;
        const float w10 = dy - dy * dx;
        if (top) feed(Ht, x, x0, w00);
        if (bottom) feed(Hb, x, x0, w10);
      }
    }
  }
  if (soft_bin % 2 != 0 && hb > 0 && wb > 0) {
    // Border cells collect from fewer pixels under the spatial weights.
    const float gain = 8.0f / 7.0f;
    // For s = 4 an inner cell collects a weight of 4 along one axis, while a border cell gets
    // 0.625 + 0.875 + 0.875 + 0.625 + 0.375 + 0.125 = 3.5, and 4 / 3.5 is 8/7. Corners lose along
    // both axes and are scaled twice.
    for (int o = 0; o < orients; ++o) {
      float* H = hist + static_cast<size_t>(o) * nb;
      for (int c = 0; c < hb; ++c) {
        H[c] *= gain;
        H[(wb - 1) * hb + c] *= gain;
      }
      for (int r = 0; r < wb; ++r) {
        H[r * hb] *= gain;
        H[r * hb + hb - 1] *= gain;
      }
    }
  }
}

// Entry (r + 1, c + 1) of norm is the inverse length of the 2 x 2 block whose top left cell is (r,
// c). The shift by one leaves room for blocks that begin outside the grid. Reads num_orients
// planes of hist, so FHOG has to pass its folded histogram.
void HogExactor::GetNormMatrix(float* hist, float* norm, int cell_size) {
  const int cx = cells_x_;
  const int cy = cells_y_;
  const int nb = cx * cy;
  const int stride = cx + 1;
  if (cx <= 0 || cy <= 0) return;
  const float cs = static_cast<float>(cell_size);
  // Keeps empty blocks finite: with cells of 4, eps is about 9.8e-8 and the largest factor is
  // 3200.
  const float eps = 2.5e-5f / cs / cs / cs / cs;
  auto energy = [&](int r, int c) {
    float e = 0.0f;
    for (int o = 0; o < config_.num_orients; ++o) {
      const float v = hist[static_cast<size_t>(o) * nb + r * cx + c];
      e += v * v;
    }
    return e;
  };
  // With a single cell along an axis there is no 2 x 2 block: the block
  // then repeats that cell.
  const int last_r = std::max(cy - 2, 0);
  const int last_c = std::max(cx - 2, 0);
  for (int r = 0; r <= last_r; ++r) {
    const int r1 = std::min(r + 1, cy - 1);
    for (int c = 0; c <= last_c; ++c) {
      const int c1 = std::min(c + 1, cx - 1);
      const float e = energy(r, c) + energy(r, c1) + energy(r1, c) + energy(r1, c1);
      norm[(r + 1) * stride + (c + 1)] = 1.0f / std::sqrt(e + eps);
    }
  }
  // Blocks reaching over the border copy the nearest real block. Its indices always lie in the
  // range computed above, so the order in which this ring is filled does not matter.
  for (int r = -1; r <= cy - 1; ++r) {
    const int sr = std::min(std::max(r, 0), last_r);
    for (int c = -1; c <= cx - 1; ++c) {
      const int sc = std::min(std::max(c, 0), last_c);
      if (sr == r && sc == c) continue;
      norm[(r + 1) * stride + (c + 1)] = norm[(sr + 1) * stride + (sc + 1)];
    }
  }
}

// Converts a histogram into output planes. HOG_CH_BLOCK_SUM and HOG_CH_TEXTURE add to out and need
// it zeroed; the other types overwrite.
void HogExactor::GetHogChannels(float* out, const float* hist, const float* norm, int orients, float clip,
                                HogChannelType type) {
  const int cx = cells_x_;
  const int cy = cells_y_;
  const int nb = cx * cy;
  const int stride = cx + 1;
  // The line path divides magnitudes by s, not s * s, so its entries are s times the cell mean and
  // the limit grows by the same factor. With s = 4 and clip 0.25 it is 1, matching the range of
  // HOG_CH_CLIP_X4.
  const float cap = static_cast<float>(config_.cell_size) * clip;
  for (int o = 0; o < orients; ++o) {
    const float* H = hist + static_cast<size_t>(o) * nb;
    for (int r = 0; r < cy; ++r) {
      for (int c = 0; c < cx; ++c) {
        const int cell = r * cx + c;
        const float v = H[cell];
        // Both plain clip types must finish before norm is read, because their paths do not
        // compute it.
        if (type == HOG_CH_CLIP_X4) {
          out[static_cast<size_t>(o) * nb + cell] = std::min(clip, v) * 4.0f;
          continue;
        }
        if (type == HOG_CH_CLIP_CELL) {
          out[static_cast<size_t>(o) * nb + cell] = std::min(cap, v);
          continue;
        }
        // Factors of the four blocks that contain the cell: those starting at it, one column to
        // the left, one row up, and both.
        const float n[4] = {norm[(r + 1) * stride + (c + 1)], norm[(r + 1) * stride + c],
                            norm[r * stride + (c + 1)], norm[r * stride + c]};
        float t[4];
        for (int k = 0; k < 4; ++k) t[k] = std::min(clip, v * n[k]);
        if (type == HOG_CH_PER_BLOCK) {
          for (int k = 0; k < 4; ++k) out[static_cast<size_t>(k * orients + o) * nb + cell] = t[k];
        } else if (type == HOG_CH_BLOCK_SUM) {
          // With clip 0.2 a plane reaches at most 0.5 * 4 * 0.2 = 0.4.
          out[static_cast<size_t>(o) * nb + cell] += 0.5f * (t[0] + t[1] + t[2] + t[3]);
        } else if (type == HOG_CH_TEXTURE) {
          for (int k = 0; k < 4; ++k) out[static_cast<size_t>(k) * nb + cell] += 0.2357f * t[k];
        }
      }
    }
  }
}

// Fills 3n + 4 planes of out, which must be zeroed first and have room for them all. The scratch
// is cleared here, so nothing is carried over from an earlier patch.
void HogExactor::ExactFelzHOG(float* mag, float* orient, float* out) {
  const int n = config_.num_orients;
  const size_t cells = static_cast<size_t>(cells_x_) * cells_y_;
  const size_t l = n * cells;
  std::memset(r1_, 0, (2 * l + 2) * sizeof(float));
  std::memset(r2_, 0, l * sizeof(float));
  std::memset(norm_, 0, static_cast<size_t>(cells_x_ + 1) * (cells_y_ + 1) * sizeof(float));
  GradientHist(mag, orient, r1_, 2 * n, config_.soft_bin, true);
  // Bins i and i + n point in opposite directions, so adding them gives contrast-insensitive bins.
  // The norms are built from these and then applied to the signed bins too.
  for (size_t i = 0; i < l; ++i) r2_[i] = r1_[i] + r1_[i + l];
  GetNormMatrix(r2_, norm_, config_.cell_size);
  GetHogChannels(out, r1_, norm_, 2 * n, config_.clip, HOG_CH_BLOCK_SUM);
  GetHogChannels(out + 2 * l, r2_, norm_, n, config_.clip, HOG_CH_BLOCK_SUM);
  GetHogChannels(out + 3 * l, r1_, norm_, 2 * n, config_.clip, HOG_CH_TEXTURE);
}

// Computes gradient and histogram together, row by row, without filling mag_ or orient_. Expects a
// zeroed hist with 8 planes.
void HogExactor::GradientMagHistLineSep8SSE(float* gray, float* hist) {
  const int w = config_.width;
  const int h = config_.height;
  const int s = config_.cell_size;
  const int cx = cells_x_;
  const int nb = cx * cells_y_;
  const int rows = cells_y_ * s;
  // Columns are grouped in fixed fours, so this path relies on cell_size 4.
  const int cols = 4 * cx;
  const float inv_cell = 1.0f / static_cast<float>(s);
  for (int y = 0; y < rows; ++y) {
    RowGradient(gray, gx_, gy_, w, h, y);
    float* H = hist + (y / s) * cx;
    for (int x = 0; x < cols; ++x) {
      float a = gx_[x];
      float b = gy_[x];
      const float m = std::sqrt(a * a + b * b) * inv_cell;
      int k = 0;
      // A half turn brings the gradient into b >= 0, and plane offset 4 records it.
      if (b < 0) {
        a = -a;
        b = -b;
        k = 4;
      }
      // Two comparisons choose the 45 degree sector without an angle: 0-45 degrees gives 2, 45-90
      // gives 3, 90-135 gives 1 and 135-180 gives 0. The planes are therefore not in angular
      // order. Example: (1, -2) flips to (-1, 2) and lands in 4 + 1 = 5.
      if (a > 0 && b >= 0) k += 2;
      if (a <= b && a + b > 0) k += 1;
      H[static_cast<size_t>(k) * nb + x / 4] += m;
    }
  }
}

// Leaves all out_channels_ planes in out_. Pixels are stored with the image's own column count, so
// a different width would shift the rows against config_.width.
void HogExactor::ExactFeatureHOG(const cv::Mat& image) {
  const size_t pixels = static_cast<size_t>(config_.width) * config_.height;
  const size_t cells = static_cast<size_t>(cells_x_) * cells_y_;
  const int n = config_.num_orients;
  const int count = std::min(static_cast<size_t>(image.total()), pixels) > 0
                        ? static_cast<int>(std::min(static_cast<size_t>(image.total()), pixels))
                        : 0;
  if (image.channels() > 1) {
    if (image.isContinuous()) {
      vxa::ArrBgrToGrayF32(image.data, gray_, count);
    } else {
      for (int r = 0; r < image.rows && static_cast<size_t>(r) * image.cols < pixels; ++r) {
        vxa::ArrBgrToGrayF32(image.ptr(r), gray_ + static_cast<size_t>(r) * image.cols, image.cols);
      }
    }
  } else {
    for (int r = 0; r < image.rows; ++r) {
      const uint8_t* p = image.ptr(r);
      for (int c = 0; c < image.cols; ++c) {
        const size_t i = static_cast<size_t>(r) * image.cols + c;
        if (i < pixels) gray_[i] = p[c];
      }
    }
  }
  // Needed on every call, since FHOG channels accumulate into out_ and its spare plane is never
  // written.
  std::memset(out_, 0, cells * out_channels_ * sizeof(float));
  if (config_.variant == 3) {
    std::memset(r1_, 0, cells * n * sizeof(float) + 8);
    GradientMagHistLineSep8SSE(gray_, r1_);
    GetHogChannels(out_, r1_, norm_, n, config_.clip, HOG_CH_CLIP_CELL);
    return;
  }
  GradientMag(gray_, mag_, orient_, 1, true);
  if (config_.variant == 0) {
    std::memset(r1_, 0, (2 * cells * n + 2) * sizeof(float));
    std::memset(norm_, 0, static_cast<size_t>(cells_x_ + 1) * (cells_y_ + 1) * sizeof(float));
    // Bins cover the full circle, so opposite gradients fall into different bins even for plain
    // HOG.
    GradientHist(mag_, orient_, r1_, n, config_.soft_bin, true);
    GetNormMatrix(r1_, norm_, config_.cell_size);
    GetHogChannels(out_, r1_, norm_, n, config_.clip, HOG_CH_PER_BLOCK);
  } else if (config_.variant == 1) {
    ExactFelzHOG(mag_, orient_, out_);
  } else if (config_.variant == 2) {
    std::memset(r1_, 0, (2 * cells * n + 2) * sizeof(float));
    GradientHist(mag_, orient_, r1_, n, config_.soft_bin, true);
    GetHogChannels(out_, r1_, norm_, n, config_.clip, HOG_CH_CLIP_X4);
  }
}

void HogExactor::CopyPlane(int k, float* dst) const {
  const size_t cells = static_cast<size_t>(cells_x_) * cells_y_;
  // A patch without a whole cell has nothing to copy, and its stack may
  // have no memory at all.
  if (cells == 0) return;
  // The stride of 8 is num_orients for this type: plane k adds orientation k of all four blocks.
  if (feature_type_ == CF_HOG8_BLOCK_SUM) {
    const float* p0 = out_ + k * cells;
    const float* p1 = out_ + (8 + k) * cells;
    const float* p2 = out_ + (16 + k) * cells;
    const float* p3 = out_ + (24 + k) * cells;
    for (size_t i = 0; i < cells; ++i) dst[i] = p0[i] + p1[i] + p2[i] + p3[i];
    return;
  }
  std::memcpy(dst, out_ + (FirstPlane() + k) * cells, cells * sizeof(float));
}

// stacked is neither sized nor checked here: it must already hold GetOutFeatLen() * cells
// continuous floats.
void HogExactor::ExactFeatureStack(const cv::Mat& image, cv::Mat& stacked) {
  ExactFeatureHOG(image);
  const size_t cells = static_cast<size_t>(cells_x_) * cells_y_;
  float* dst = reinterpret_cast<float*>(stacked.data);
  const int len = GetOutFeatLen();
  for (int k = 0; k < len; ++k) CopyPlane(k, dst + k * cells);
}

// Writes as many planes as both sides have; surplus entries of planes stay untouched.
void HogExactor::ExactFeatureSlice(const cv::Mat& image, std::vector<cv::Mat>& planes) {
  ExactFeatureHOG(image);
  const int len = std::min(GetOutFeatLen(), static_cast<int>(planes.size()));
  for (int k = 0; k < len; ++k) CopyPlane(k, reinterpret_cast<float*>(planes[static_cast<size_t>(k)].data));
}

// Unlike GradientMag it uses a plain square root, so flat pixels give exactly 0. dst must not
// share memory with src, because row y is still read when row y + 1 is computed.
void HogExactor::ExactGradientMag(const cv::Mat& src, cv::Mat& dst, vxa::AutoIncBuffer& scratch) {
  const int w = src.cols;
  const int h = src.rows;
  if (dst.type() != CV_32FC1 || dst.rows != h || dst.cols != w) dst.create(h, w, CV_32FC1);
  const size_t w4 = static_cast<size_t>(ZedeRound4(w));
  // This size is in bytes: three rows of w4 floats at 4 bytes each.
  scratch.IncreaseTo(static_cast<unsigned>(12 * w4));
  float* gx = static_cast<float*>(scratch.Ptr());
  float* gy = gx + w4;
  float* m = gy + w4;
  // The cast only satisfies RowGradient's signature; it does not write to the image.
  float* image = const_cast<float*>(src.ptr<float>());
  for (int y = 0; y < h; ++y) {
    RowGradient(image, gx, gy, w, h, y);
    for (int x = 0; x < w; ++x) m[x] = std::sqrt(gx[x] * gx[x] + gy[x] * gy[x]);
    std::memcpy(dst.ptr<float>(y), m, static_cast<size_t>(w) * sizeof(float));
  }
}

}  // namespace vxt_zede
