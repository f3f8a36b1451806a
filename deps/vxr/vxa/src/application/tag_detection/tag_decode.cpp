// Per quad: edge refinement against the image gradient, the homography from
// tag coordinates to pixels, and sampling and decoding of the cell grid.

#include <cmath>
#include <cstdio>

#include "application/tag_detection/tag_detector.h"

namespace vxa {
namespace tag {

// Finds the 3 x 3 matrix that maps each point c[i][0..1] to c[i][2..3], with its last element
// fixed at 1. Four point pairs give eight linear equations, solved by Gaussian elimination. The
// caller owns the result; nullptr means that the points do not determine a mapping, for instance
// when three of them lie on one line.
matd_t* homography_compute2(const double c[4][4]) {
  double A[8][9] = {};
  for (int i = 0; i < 4; ++i) {
    const double x = c[i][0], y = c[i][1], X = c[i][2], Y = c[i][3];
    // X = (h0 x + h1 y + h2) / (h6 x + h7 y + 1), multiplied out so that it is linear in h. The
    // second row does the same for Y.
    const double r0[9] = {x, y, 1, 0, 0, 0, -x * X, -y * X, X};
    const double r1[9] = {0, 0, 0, x, y, 1, -x * Y, -y * Y, Y};
    std::memcpy(A[2 * i], r0, sizeof(r0));
    std::memcpy(A[2 * i + 1], r1, sizeof(r1));
  }
  for (int col = 0; col < 8; ++col) {
    double max_val = 0;
    int max_row = -1;
    for (int row = col; row < 8; ++row) {
      const double v = std::fabs(A[row][col]);
      // The largest pivot of the column keeps the division below stable. The test on max_row
      // accepts the first row whatever its value, so the index is valid even for a NaN.
      if (v > max_val || max_row < 0) {
        max_val = v;
        max_row = row;
      }
    }
    // Written as a negation so that a NaN pivot is refused as well.
    if (!(max_val >= 1e-10)) {
      std::printf("WRN: Matrix is singular.\n");
      return nullptr;
    }
    // Columns to the left of col are already zero in both rows, so the swap can start at col.
    for (int j = col; j < 9; ++j) {
      const double t = A[col][j];
      A[col][j] = A[max_row][j];
      A[max_row][j] = t;
    }
    for (int row = col + 1; row < 8; ++row) {
      const double f = A[row][col] / A[col][col];
      A[row][col] = 0;
      for (int j = col + 1; j < 9; ++j) A[row][j] -= f * A[col][j];
    }
  }
  double h[8];
  // Back substitution from the last unknown: each h[i] needs the ones after it.
  for (int i = 7; i >= 0; --i) {
    double acc = 0;
    for (int j = i + 1; j < 8; ++j) acc += A[i][j] * h[j];
    h[i] = (A[i][8] - acc) / A[i][i];
  }
  const double values[9] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], 1};
  return matd_create_data(3, 3, values);
}

// Divides by the third coordinate without a test. A point on the horizon line of H gives infinity
// or NaN, so callers must check the result as doubles before turning it into a pixel index.
void homography_project(const matd_t* H, double x, double y, double* px, double* py) {
  const double xx = MATD_EL(H, 0, 0) * x + MATD_EL(H, 0, 1) * y + MATD_EL(H, 0, 2);
  const double yy = MATD_EL(H, 1, 0) * x + MATD_EL(H, 1, 1) * y + MATD_EL(H, 1, 2);
  const double zz = MATD_EL(H, 2, 0) * x + MATD_EL(H, 2, 1) * y + MATD_EL(H, 2, 2);
  *px = xx / zz;
  *py = yy / zz;
}

// Replaces both matrices of the quad, which owns them, and has to run again whenever the corners
// change. The old ones are destroyed first, so the pointers must be null or valid on entry. On
// failure both are null, so a later destroy does not meet a stale pointer.
bool quad_update_homographies(quad* q) {
  matd_destroy(q->homography);
  matd_destroy(q->inverse_homography);
  q->homography = nullptr;
  q->inverse_homography = nullptr;
  // Corner 0 belongs to (-1, -1), and the others follow around the square. The tag's black border
  // therefore spans -1 to 1 in both directions.
  const double corr[4][4] = {{-1, -1, q->corners[0][0], q->corners[0][1]},
                             {1, -1, q->corners[1][0], q->corners[1][1]},
                             {1, 1, q->corners[2][0], q->corners[2][1]},
                             {-1, 1, q->corners[3][0], q->corners[3][1]}};
  q->homography = homography_compute2(corr);
  if (q->homography == nullptr) return false;
  q->inverse_homography = matd_inverse(q->homography);
  if (q->inverse_homography == nullptr) {
    matd_destroy(q->homography);
    q->homography = nullptr;
    return false;
  }
  return true;
}

// Moves the corners to where the image edges really are. Along each side it finds the strongest
// brightness step near several sample points, fits a line through the positions found and then
// intersects neighbouring lines. It works in the pixels of im, so the corners must already be
// scaled to that image.
void refine_quad_edges(apriltag_detector* td, const image_u8* im, quad* q) {
  double lines[4][4];
  bool valid[4];
  for (int edge = 0; edge < 4; ++edge) {
    const int a = edge, b = (edge + 1) & 3;
    // The unit normal of the side. If the two corners coincide it becomes NaN, which fails the
    // range tests below, so the side ends up without samples and is marked invalid.
    double nx = q->corners[b][1] - q->corners[a][1];
    double ny = -q->corners[b][0] + q->corners[a][0];
    const double mag = std::sqrt(nx * nx + ny * ny);
    nx /= mag;
    ny /= mag;
    // An inverted tag has light and dark swapped, so turning the normal lets the same brightness
    // test work for both kinds.
    if (q->inverted_border) {
      nx = -nx;
      ny = -ny;
    }
    const int nsamples = std::max(16, static_cast<int>(mag / 8));
    double Mx = 0, My = 0, Mxx = 0, Mxy = 0, Myy = 0, N = 0;
    // The search widens with the decimation, as corners found in a reduced image are that much
    // less exact. A decimation of 2 searches 3 pixels to either side in quarter steps.
    const double range = td->decimation + 1;
    for (int s = 0; s < nsamples; ++s) {
      // The fraction stays clear of 0 and 1, so the corners themselves are not sampled; 16 samples
      // run from 1/17 to 16/17.
      const double alpha = (1.0 + s) / (nsamples + 1);
      const double x0 = alpha * q->corners[a][0] + (1 - alpha) * q->corners[b][0];
      const double y0 = alpha * q->corners[a][1] + (1 - alpha) * q->corners[b][1];
      double Mn = 0, Mcount = 0;
      for (double n = -range; n <= range; n += 0.25) {
        const double g1x = x0 + (n + 1) * nx, g1y = y0 + (n + 1) * ny;
        const double g2x = x0 + (n - 1) * nx, g2y = y0 + (n - 1) * ny;
        // Far-off points can lie outside the int range: test as doubles.
        if (!(g1x > -1 && g1x < im->width && g1y > -1 && g1y < im->height)) continue;
        if (!(g2x > -1 && g2x < im->width && g2y > -1 && g2y < im->height)) continue;
        const int x1 = static_cast<int>(g1x), y1 = static_cast<int>(g1y);
        const int x2 = static_cast<int>(g2x), y2 = static_cast<int>(g2y);
        if (x1 < 0 || x1 >= im->width || y1 < 0 || y1 >= im->height) continue;
        if (x2 < 0 || x2 >= im->width || y2 < 0 || y2 >= im->height) continue;
        const int g1 = im->pixels[static_cast<int64_t>(y1) * im->stride + x1];
        const int g2 = im->pixels[static_cast<int64_t>(y2) * im->stride + x2];
        // Only steps in the expected direction count, with the pixel further along the normal at
        // least as bright. Edges of the opposite sign would pull the line away.
        if (g1 < g2) continue;
        // The squared step lets strong edges dominate: a difference of 100 weighs a hundred times
        // as much as one of 10.
        const double weight = static_cast<double>(g2 - g1) * (g2 - g1);
        Mn += weight * n;
        Mcount += weight;
      }
      // No step was found on this normal. Skipping it avoids a division by zero and keeps the
      // sample out of the fit.
      if (Mcount == 0) continue;
      const double n0 = Mn / Mcount;
      const double bestx = x0 + n0 * nx, besty = y0 + n0 * ny;
      Mx += bestx;
      My += besty;
      Mxx += bestx * bestx;
      Mxy += bestx * besty;
      Myy += besty * besty;
      N++;
    }
    valid[edge] = N > 0;
    if (!valid[edge]) continue;
    const double Ex = Mx / N, Ey = My / N;
    const double Cxx = Mxx / N - Ex * Ex;
    const double Cxy = Mxy / N - Ex * Ey;
    const double Cyy = Myy / N - Ey * Ey;
    // The angle of the line's normal, the direction in which the found points spread least. For a
    // level side Cxx is large and Cyy near 0, which gives a quarter turn: the normal is vertical.
    const float theta = 0.5f * std::atan2(static_cast<float>(-2 * Cxy), static_cast<float>(Cyy - Cxx));
    lines[edge][0] = Ex;
    lines[edge][1] = Ey;
    lines[edge][2] = std::cos(theta);
    lines[edge][3] = std::sin(theta);
  }
  // Called once all four lines are known, because the loop above still reads the old corners.
  intersect_quad_edge_lines(lines, valid, q);
}

// Each line is a point on it followed by its unit normal. Side i ends at the corner where side j
// begins, so their intersection becomes corner j. A corner next to an invalid side keeps its old
// position.
void intersect_quad_edge_lines(const double lines[4][4], const bool valid[4], quad* q) {
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) & 3;
    if (!valid[i] || !valid[j]) continue;
    const double A00 = lines[i][3], A01 = -lines[j][3];
    const double A10 = -lines[i][2], A11 = lines[j][2];
    const double B0 = -lines[i][0] + lines[j][0];
    const double B1 = -lines[i][1] + lines[j][1];
    const double det = A00 * A11 - A10 * A01;
    // With unit normals det is the sine of the angle between the two lines. Below 0.001, about
    // 0.06 degrees, they are nearly parallel and the intersection would lie far off, so the corner
    // stays.
    if (std::fabs(det) > 0.001) {
      const double W00 = A11 / det, W01 = -A01 / det;
      const double L0 = W00 * B0 + W01 * B1;
      q->corners[j][0] = static_cast<float>(lines[i][0] + L0 * A00);
      q->corners[j][1] = static_cast<float>(lines[i][1] + L0 * A10);
    }
  }
}

namespace {

// Fits the plane v = C[0] x + C[1] y + C[2] to grey values by least squares, so that brightness
// may vary across the tag. Start from a zeroed object, call Add per sample, then Solve once, then
// Interpolate.
struct TagGreyModel {
  double A[3][3];
  double B[3];
  double C[3];

  void Add(double x, double y, double v) {
    // The matrix is symmetric, so only its upper triangle is summed; Solve reads no other part.
    A[0][0] += x * x;
    A[0][1] += x * y;
    A[0][2] += x;
    A[1][1] += y * y;
    A[1][2] += y;
    A[2][2] += 1;
    B[0] += x * v;
    B[1] += y * v;
    B[2] += v;
  }

  void Solve() {
    // Cholesky factorisation A = L * transpose(L). It needs at least three samples not on one
    // line; with fewer, a pivot is zero and the coefficients can become infinite or NaN.
    const double L00 = std::sqrt(A[0][0]);
    const double L10 = A[0][1] / L00;
    const double L20 = A[0][2] / L00;
    const double L11 = std::sqrt(A[1][1] - L10 * L10);
    const double L21 = (A[1][2] - L10 * L20) / L11;
    const double L22 = std::sqrt(A[2][2] - L20 * L20 - L21 * L21);
    // M = inverse of L, lower triangular.
    const double M00 = 1 / L00, M11 = 1 / L11, M22 = 1 / L22;
    const double M10 = -L10 * M00 / L11;
    const double M21 = -L21 * M11 / L22;
    const double M20 = -(L20 * M00 + L21 * M10) / L22;
    // First y = M * B, then C = transpose(M) * y, which together apply the inverse of A.
    const double y0 = M00 * B[0];
    const double y1 = M10 * B[0] + M11 * B[1];
    const double y2 = M20 * B[0] + M21 * B[1] + M22 * B[2];
    C[0] = M00 * y0 + M10 * y1 + M20 * y2;
    C[1] = M11 * y1 + M21 * y2;
    C[2] = M22 * y2;
  }

  double Interpolate(double x, double y) const { return C[0] * x + C[1] * y + C[2]; }
};

// Pixel centres lie at half coordinates: 10.5 gives pixel 10 exactly, and 11.0 the mean of pixels
// 10 and 11. When a neighbour lies outside the image, inside is false and the 0 returned is no
// reading.
double TagBilinear(const image_u8* im, double px, double py, bool* inside) {
  const double fx0 = std::floor(px - 0.5), fx1 = std::ceil(px - 0.5);
  const double fy0 = std::floor(py - 0.5), fy1 = std::ceil(py - 0.5);
  *inside = fx0 >= 0 && fx1 < im->width && fy0 >= 0 && fy1 < im->height;
  if (!*inside) return 0;
  const int x1 = static_cast<int>(fx0), x2 = static_cast<int>(fx1);
  const int y1 = static_cast<int>(fy0), y2 = static_cast<int>(fy1);
  const double fx = px - 0.5 - x1, fy = py - 0.5 - y1;
  const int64_t s = im->stride;
  return im->pixels[y1 * s + x1] * (1 - fx) * (1 - fy) + im->pixels[y1 * s + x2] * fx * (1 - fy) +
         im->pixels[y2 * s + x1] * (1 - fx) * fy + im->pixels[y2 * s + x2] * fx * fy;
}

// A pixel index of a projected point, or false when it lies outside.
bool TagPixelOf(const image_u8* im, double px, double py, int* ix, int* iy) {
  // Tested as doubles, since casting a NaN or a value beyond the int range is undefined. Anything
  // between -1 and 0 is cut to 0 and so counts as the first pixel.
  if (!(px > -1 && px < im->width && py > -1 && py < im->height)) return false;
  *ix = static_cast<int>(px);
  *iy = static_cast<int>(py);
  return *ix >= 0 && *ix < im->width && *iy >= 0 && *iy < im->height;
}

}  // namespace

// Reads the bits of one quad for one family and returns a margin, larger for clearer cells. The
// quad needs a valid homography. On failure it returns -1 with distance 255 in entry. sample_image
// may be null; otherwise the sampled places are drawn into it.
float decode_quad(apriltag_detector* td, apriltag_family* family, const image_u8* im, const quad* q,
                  hamming_entry* entry, image_u8* sample_image) {
  const matd_t* H = q->homography;
  const int W = family->black_width;
  struct Pattern {
    float sx, sy, dx, dy;
    bool light;
  };
  // Eight runs of W cells, two per side of the border: one just outside it, expected light, and
  // one just inside, expected dark. Positions are in cells, so 0.5 is the middle of the first cell
  // and W + 0.5 lies just beyond the last.
  const Pattern patterns[8] = {
      {-0.5f, 0.5f, 0, 1, true},           {0.5f, 0.5f, 0, 1, false},
      {W + 0.5f, 0.5f, 0, 1, true},        {W - 0.5f, 0.5f, 0, 1, false},
      {0.5f, -0.5f, 1, 0, true},           {0.5f, 0.5f, 1, 0, false},
      {0.5f, W + 0.5f, 1, 0, true},        {0.5f, W - 0.5f, 1, 0, false},
  };
  TagGreyModel light{}, dark{};
  for (const Pattern& pat : patterns) {
    for (int i = 0; i < W; ++i) {
      // Cells to tag coordinates: with W = 8, cell position 0.5 becomes -0.875 and -0.5 becomes
      // -1.125, outside the border.
      const double tx = 2 * (static_cast<float>((pat.sx + i * pat.dx) / W) - 0.5);
      const double ty = 2 * (static_cast<float>((pat.sy + i * pat.dy) / W) - 0.5);
      double px, py;
      homography_project(H, tx, ty, &px, &py);
      int ix, iy;
      if (!TagPixelOf(im, px, py, &ix, &iy)) continue;
      const double v = im->pixels[static_cast<int64_t>(iy) * im->stride + ix];
      if (sample_image != nullptr) {
        sample_image->pixels[static_cast<int64_t>(iy) * sample_image->stride + ix] = pat.light ? 0 : 255;
      }
      (pat.light ? light : dark).Add(tx, ty, v);
    }
  }
  light.Solve();
  dark.Solve();
  // At the tag centre the outer ring must be brighter than the border for a normal family and
  // darker for an inverted one. Otherwise the quad is given up before any bit is read.
  if ((light.Interpolate(0, 0) - dark.Interpolate(0, 0) < 0) != family->inverted_border) {
    *entry = hamming_entry{};
    entry->index = 65535;
    entry->distance = 255;
    return -1;
  }
  const int fw = family->full_width;
  // Negative when the full tag is wider than its black border: W = 5 and fw = 9 give -2, so a bit
  // in column -2 lands in grid column 0. This is why the bit positions are cast to signed numbers.
  const int off = (W - fw) / 2;
  // Computed in 64 bits and checked against the 32-bit limit before the cast below. Both buffers
  // are grown before either is acquired, so this failure path has nothing to release.
  const uint64_t grid_bytes = sizeof(double) * static_cast<uint64_t>(fw) * fw;
  if (grid_bytes > UINT32_MAX || !tag_buffer_update(td->scratch_main, static_cast<uint32_t>(grid_bytes)) ||
      !tag_buffer_update(td->scratch_aux, static_cast<uint32_t>(grid_bytes))) {
    *entry = hamming_entry{};
    entry->index = 65535;
    entry->distance = 255;
    return -1;
  }
  auto* values = static_cast<double*>(tag_buffer_acquire(td->scratch_main, grid_bytes));
  // Cells without a bit, or sampled outside the image, are not written below and have to read as
  // 0, since the buffer is reused from quad to quad.
  std::memset(values, 0, grid_bytes);
  for (uint32_t i = 0; i < family->bit_count; ++i) {
    const int bx = static_cast<int>(family->bit_col[i]), by = static_cast<int>(family->bit_row[i]);
    const double tx = 2 * ((bx + 0.5) / W - 0.5);
    const double ty = 2 * ((by + 0.5) / W - 0.5);
    double px, py;
    homography_project(H, tx, ty, &px, &py);
    bool inside;
    const double v = TagBilinear(im, px, py, &inside);
    if (!inside) continue;
    // Halfway between the two planes at this very cell, so a shadow across the tag shifts the
    // threshold with it. Positive values are light, negative ones dark.
    const double thresh = (dark.Interpolate(tx, ty) + light.Interpolate(tx, ty)) * 0.5;
    values[(by - off) * fw + (bx - off)] = v - thresh;
    int ix, iy;
    if (sample_image != nullptr && TagPixelOf(sample_image, px, py, &ix, &iy)) {
      sample_image->pixels[static_cast<int64_t>(iy) * sample_image->stride + ix] = v < thresh ? 255 : 0;
    }
  }
  auto* sharpened = static_cast<double*>(tag_buffer_acquire(td->scratch_aux, grid_bytes));
  // Four times the cell less its four neighbours; neighbours beyond the grid count as 0. With a
  // sharpening of 0.25, a cell of 10 among four of -10 gives 80 here and ends at 30, while among
  // four of 10 it stays at 10.
  static const double kSharpen[9] = {0, -1, 0, -1, 4, -1, 0, -1, 0};
  for (int y = 0; y < fw; ++y) {
    for (int x = 0; x < fw; ++x) {
      double acc = 0;
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
          const int yy = y + i - 1, xx = x + j - 1;
          if (yy < 0 || xx < 0 || yy >= fw || xx >= fw) continue;
          acc += values[yy * fw + xx] * kSharpen[i * 3 + j];
        }
      }
      sharpened[y * fw + x] = acc;
    }
  }
  // Added only after the whole grid is filtered. Changing values during the filter would feed
  // sharpened cells into their neighbours.
  for (int i = 0; i < fw * fw; ++i) values[i] += td->sharpening * sharpened[i];
  tag_buffer_release(td->scratch_aux, grid_bytes);
  uint64_t word = 0;
  float white_score = 0, black_score = 0;
  // Starting at 1 avoids a division by zero when all bits are alike and lowers means that rest on
  // few cells: a single white cell of 30 scores 15.
  float white_count = 1, black_count = 1;
  for (uint32_t i = 0; i < family->bit_count; ++i) {
    const int bx = static_cast<int>(family->bit_col[i]), by = static_cast<int>(family->bit_row[i]);
    // The first bit of the family ends up most significant: bits 1, 0, 1 give 5.
    word <<= 1;
    const double v = values[(by - off) * fw + (bx - off)];
    if (v > 0) {
      word |= 1;
      white_score += static_cast<float>(v);
      white_count++;
    } else {
      black_score -= static_cast<float>(v);
      black_count++;
    }
  }
  tag_buffer_release(td->scratch_main, grid_bytes);
  *entry = hamming_lookup(family, word);
  const float a = white_score / white_count, b = black_score / black_count;
  // A NaN cell fails v > 0 and is added to the black sum, in which case the white mean is
  // returned. Normally the weaker of the two means is the margin.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

}  // namespace tag
}  // namespace vxa
