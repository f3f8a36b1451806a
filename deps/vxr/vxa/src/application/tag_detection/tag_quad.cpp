// Quad fitting: orders a cluster's boundary points by angle round its
// centre, finds the four corners as maxima of a local line-fit error, fits
// the sides and intersects them.

#include <cmath>
#include <limits>

#include "application/tag_detection/tag_detector.h"

namespace vxa {
namespace tag {

// Gives the larger value the earlier place, so after sorting index k holds the value that comes
// after the k largest ones; quad_segment_maxima reads its cut-off there.
int err_compare_descending(const void* a, const void* b) {
  return *static_cast<const double*>(a) < *static_cast<const double*>(b) ? 1 : -1;
}

namespace {

// Compare-and-swap step of the fixed sorting sequences below; equal slopes stay where they are.
inline void TagExchange(edge_point* p, int a, int b) {
  if (p[a].slope - p[b].slope > 0) {
    const edge_point t = p[a];
    p[a] = p[b];
    p[b] = t;
  }
}

}  // namespace

// Sorts by ascending slope. Up to five points go through a fixed list of exchanges and never touch
// the scratch buffer; longer runs are split in two, sorted in a scratch copy and merged back into
// p. Points of equal slope may change their relative order, as the merge takes the right half's
// point on a tie.
void sort_points_by_slope(edge_point* p, int count, tag_auto_buffer* scratch) {
  switch (count) {
    case 0:
    case 1:
      return;
    case 2:
      TagExchange(p, 0, 1);
      return;
    case 3:
      TagExchange(p, 0, 1);
      TagExchange(p, 1, 2);
      TagExchange(p, 0, 1);
      return;
    case 4:
      TagExchange(p, 0, 1);
      TagExchange(p, 2, 3);
      TagExchange(p, 0, 2);
      TagExchange(p, 1, 3);
      TagExchange(p, 1, 2);
      return;
    case 5:
      TagExchange(p, 0, 1);
      TagExchange(p, 3, 4);
      TagExchange(p, 1, 2);
      TagExchange(p, 0, 1);
      TagExchange(p, 0, 3);
      TagExchange(p, 2, 4);
      TagExchange(p, 1, 2);
      TagExchange(p, 2, 3);
      TagExchange(p, 1, 2);
      return;
    default:
      break;
  }
  // The copy stays held while both halves recurse, so the nested copies add up: for 24 points, 24
  // + 12 + 6 = 42 points are held at the deepest level. The caller must have made that much room
  // beforehand.
  const uint64_t bytes = sizeof(edge_point) * static_cast<uint64_t>(count);
  auto* tmp = static_cast<edge_point*>(tag_buffer_acquire(scratch, bytes));
  std::memcpy(tmp, p, bytes);
  const int left = count / 2, right = count - left;
  sort_points_by_slope(tmp, left, scratch);
  sort_points_by_slope(tmp + left, right, scratch);
  int a = 0, b = 0, out = 0;
  edge_point* l = tmp;
  edge_point* r = tmp + left;
  while (a < left && b < right) {
    if (l[a].slope - r[b].slope < 0) {
      p[out++] = l[a++];
    } else {
      p[out++] = r[b++];
    }
  }
  while (a < left) p[out++] = l[a++];
  while (b < right) p[out++] = r[b++];
  // Released after both recursive calls have given back theirs, so the buffer is used strictly as
  // a stack.
  tag_buffer_release(scratch, bytes);
}

// Fills sums[i] with the weighted moments of points 0 to i. The moments of a run of points are
// then the difference of two entries, which lets fit_line work in constant time whatever the run's
// length.
void compute_lfps(line_fit_pt* sums, int count, const zarray* cluster, const image_u8* im) {
  for (int i = 0; i < count; ++i) {
    const auto* p = static_cast<const edge_point*>(zarray_get_volatile(cluster, i));
    line_fit_pt acc{};
    if (i > 0) acc = sums[i - 1];
    // Point coordinates are stored doubled, so this returns to pixel units: a stored 21 becomes
    // 11.0.
    const double x = p->x * 0.5 + 0.5, y = p->y * 0.5 + 0.5;
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    // Points on strong edges pull harder on the line. The + 1 keeps the weight above zero on flat
    // ground, so W can be divided by, and points too near the border for a central difference keep
    // weight 1.
    double w = 1;
    if (ix > 0 && ix + 1 < im->width && iy > 0 && iy + 1 < im->height) {
      const int64_t s = im->stride;
      const int gx = im->pixels[iy * s + ix + 1] - im->pixels[iy * s + ix - 1];
      const int gy = im->pixels[(iy + 1) * s + ix] - im->pixels[(iy - 1) * s + ix];
      w = std::sqrt(static_cast<double>(gx * gx + gy * gy)) + 1;
    }
    const double fx = x, fy = y;
    acc.Mx += w * fx;
    acc.My += w * fy;
    acc.Mxx += w * fx * fx;
    acc.Myy += w * fy * fy;
    acc.Mxy += w * fx * fy;
    acc.W += w;
    sums[i] = acc;
  }
}

// Fits a line to points i0 to i1, both included, running past the end of the list when i0 is not
// below i1. The line comes out as the weighted mean point and a unit normal; mse is the variance
// across the line and err is that variance times the number of points. Any of the three outputs
// may be null.
void fit_line(const line_fit_pt* lfps, int count, int i0, int i1, double* line, double* err, double* mse) {
  double Mx, My, Mxx, Myy, Mxy, W;
  int N;
  if (i0 < i1) {
    N = i1 - i0 + 1;
    Mx = lfps[i1].Mx;
    My = lfps[i1].My;
    Mxx = lfps[i1].Mxx;
    Mxy = lfps[i1].Mxy;
    Myy = lfps[i1].Myy;
    W = lfps[i1].W;
    if (i0 > 0) {
      Mx -= lfps[i0 - 1].Mx;
      My -= lfps[i0 - 1].My;
      Mxx -= lfps[i0 - 1].Mxx;
      Mxy -= lfps[i0 - 1].Mxy;
      Myy -= lfps[i0 - 1].Myy;
      W -= lfps[i0 - 1].W;
    }
  } else {
    // The run wraps: the tail from i0 to the end plus the head from 0 to i1. With count 100, i0 95
    // and i1 4 that is 5 + 5 = 10 points. This branch reads entry i0 - 1, so i0 must be above 0
    // here.
    Mx = lfps[count - 1].Mx - lfps[i0 - 1].Mx + lfps[i1].Mx;
    My = lfps[count - 1].My - lfps[i0 - 1].My + lfps[i1].My;
    Mxx = lfps[count - 1].Mxx - lfps[i0 - 1].Mxx + lfps[i1].Mxx;
    Mxy = lfps[count - 1].Mxy - lfps[i0 - 1].Mxy + lfps[i1].Mxy;
    Myy = lfps[count - 1].Myy - lfps[i0 - 1].Myy + lfps[i1].Myy;
    W = lfps[count - 1].W - lfps[i0 - 1].W + lfps[i1].W;
    N = count - i0 + i1 + 1;
  }
  const double Ex = Mx / W, Ey = My / W;
  const double Cxx = Mxx / W - Ex * Ex;
  const double Cxy = Mxy / W - Ex * Ey;
  const double Cyy = Myy / W - Ey * Ey;
  const double r = std::sqrt(static_cast<float>((Cxx - Cyy) * (Cxx - Cyy) + 4 * Cxy * Cxy));
  // The smaller eigenvalue of the 2 x 2 covariance is the spread across the best line; it is 0
  // when the points are exactly collinear.
  const double eig_small = 0.5 * (Cxx + Cyy - r);
  if (line != nullptr) {
    const double eig = 0.5 * (Cxx + Cyy + r);
    // Each row of the covariance minus the larger eigenvalue is perpendicular to the line's
    // direction, so either can serve as normal. One may vanish, hence the longer is taken: for a
    // horizontal run with Cxx 4 and the rest 0, the rows are (0, 0) and (0, -4), giving the normal
    // (0, -1).
    const double nx1 = Cxx - eig, ny1 = Cxy;
    const double nx2 = Cxy, ny2 = Cyy - eig;
    const double m1 = nx1 * nx1 + ny1 * ny1, m2 = nx2 * nx2 + ny2 * ny2;
    double nx, ny, m;
    if (m1 > m2) {
      nx = nx1;
      ny = ny1;
      m = m1;
    } else {
      nx = nx2;
      ny = ny2;
      m = m2;
    }
    const double len = std::sqrt(static_cast<float>(m));
    line[0] = Ex;
    line[1] = Ey;
    line[2] = nx / len;
    line[3] = ny / len;
  }
  if (err != nullptr) *err = N * eig_small;
  if (mse != nullptr) *mse = eig_small;
}

// Picks the four points where the outline bends, as positions in the sorted cluster in ascending
// order. Needs the cluster in angular order and lfps computed from that same order. The indices
// mean something only when it returns true.
bool quad_segment_maxima(apriltag_detector* td, const zarray* cluster, const line_fit_pt* lfps, int indices[4]) {
  const int sz = zarray_size(cluster);
  // Half-width of the sliding fit: a twelfth of the outline, at most 20 points. 24 points give 2,
  // the least accepted, and 240 or more give 20.
  const int ksz = std::min(20, sz / 12);
  if (ksz < 2) return false;
  // Exactly what is taken below: three doubles and one int per point (28 bytes) plus seven floats
  // (28 bytes). All room is secured before the first array is handed out, because growing the
  // buffer later could move it under the pointers.
  const uint64_t need = 28ull * static_cast<uint64_t>(sz) + 28;
  if (need > UINT32_MAX || !tag_buffer_update(td->scratch_main, static_cast<uint32_t>(need))) return false;
  tag_auto_buffer* sb = td->scratch_main;
  const uint64_t n = static_cast<uint64_t>(sz);
  auto* errs = static_cast<double*>(tag_buffer_acquire(sb, n * sizeof(double)));
  auto* filtered = static_cast<double*>(tag_buffer_acquire(sb, n * sizeof(double)));
  auto* maxima_errs = static_cast<double*>(tag_buffer_acquire(sb, n * sizeof(double)));
  auto* maxima = static_cast<int*>(tag_buffer_acquire(sb, n * sizeof(int)));
  auto* weights = static_cast<float*>(tag_buffer_acquire(sb, 7 * sizeof(float)));
  const uint64_t taken = 3 * n * sizeof(double) + n * sizeof(int) + 7 * sizeof(float);
  bool ok = false;
  do {
    // Error of a line through the 2 * ksz + 1 points centred on i, wrapping round the outline. It
    // is small along a side and peaks where the window straddles a corner.
    for (int i = 0; i < sz; ++i) fit_line(lfps, sz, (i + sz - ksz) % sz, (i + ksz) % sz, nullptr, &errs[i], nullptr);
    // Gaussian weights of about 1, 0.61, 0.14 and 0.01 outwards from the centre. They are not
    // normalised, which is harmless since the smoothed errors are only compared with one another.
    for (int j = -3; j <= 3; ++j) weights[j + 3] = static_cast<float>(std::exp(-j * j / 2.0));
    for (int i = 0; i < sz; ++i) {
      double acc = 0;
      for (int j = -3; j <= 3; ++j) acc += errs[(i + j + sz) % sz] * weights[j + 3];
      filtered[i] = acc;
    }
    // Copying back frees `filtered` for its second use as the sorting area.
    std::memcpy(errs, filtered, n * sizeof(double));
    int nmaxima = 0;
    for (int i = 0; i < sz; ++i) {
      // Strict on both sides, so a plateau of equal errors yields no maximum.
      if (errs[i] > errs[(i + 1) % sz] && errs[i] > errs[(i + sz - 1) % sz]) {
        maxima[nmaxima] = i;
        maxima_errs[nmaxima] = errs[i];
        ++nmaxima;
      }
    }
    if (nmaxima < 4) break;
    if (nmaxima > td->max_corner_candidates && td->max_corner_candidates >= 0) {
      // The sorted copy reuses the filtered errors' room.
      double* sorted = filtered;
      std::memcpy(sorted, maxima_errs, sizeof(double) * static_cast<uint64_t>(nmaxima));
      std::qsort(sorted, static_cast<size_t>(nmaxima), sizeof(double), err_compare_descending);
      // With a limit of 10 this is the eleventh largest error. Keeping only what lies strictly
      // above it leaves at most 10, and fewer when errors tie with the bar. A negative limit
      // switches the thinning off.
      const double bar = sorted[td->max_corner_candidates];
      int kept = 0;
      for (int i = 0; i < nmaxima; ++i) {
        if (maxima_errs[i] > bar) {
          // Compacting in place keeps the candidates in outline order, which the search below
          // relies on.
          maxima[kept] = maxima[i];
          maxima_errs[kept] = maxima_errs[i];
          ++kept;
        }
      }
      nmaxima = kept;
    }
    if (nmaxima < 4) break;
    const double max_mse = td->max_line_mse;
    const double cos_crit = td->cos_critical_angle;
    double best = std::numeric_limits<double>::infinity();
    int best_idx[4] = {0, 0, 0, 0};
    bool found = false;
    // Tries every ordered choice of four candidates and keeps the one with the least summed error.
    // Testing each side as soon as its two ends are known cuts off whole branches early.
    for (int m0 = 0; m0 < nmaxima - 3; ++m0) {
      const int i0 = maxima[m0];
      for (int m1 = m0 + 1; m1 < nmaxima - 2; ++m1) {
        const int i1 = maxima[m1];
        double params01[4], err01, mse01;
        fit_line(lfps, sz, i0, i1, params01, &err01, &mse01);
        if (mse01 > max_mse) continue;
        for (int m2 = m1 + 1; m2 < nmaxima - 1; ++m2) {
          const int i2 = maxima[m2];
          double params12[4], err12, mse12;
          fit_line(lfps, sz, i1, i2, params12, &err12, &mse12);
          if (mse12 > max_mse) continue;
          // Both normals have unit length, so the dot product is the cosine of the angle between
          // the two sides; too near 1 in size means they are almost parallel. Only this corner is
          // tested here, fit_quad tests all four on the final shape.
          const double dot = params01[2] * params12[2] + params01[3] * params12[3];
          if (std::fabs(dot) > cos_crit) continue;
          for (int m3 = m2 + 1; m3 < nmaxima; ++m3) {
            const int i3 = maxima[m3];
            double err23, mse23;
            fit_line(lfps, sz, i2, i3, nullptr, &err23, &mse23);
            if (mse23 > max_mse) continue;
            double err30, mse30;
            // The closing side runs from the last corner past the end of the list to the first,
            // through fit_line's wrapping branch.
            fit_line(lfps, sz, i3, i0, nullptr, &err30, &mse30);
            if (mse30 > max_mse) continue;
            const double total = err01 + err12 + err23 + err30;
            if (total < best) {
              best = total;
              best_idx[0] = i0;
              best_idx[1] = i1;
              best_idx[2] = i2;
              best_idx[3] = i3;
              found = true;
            }
          }
        }
      }
    }
    if (!found) break;
    for (int i = 0; i < 4; ++i) indices[i] = best_idx[i];
    // Besides the limit on each side, the error averaged over the whole outline must stay below
    // the same limit.
    ok = best / sz < max_mse;
  } while (false);
  tag_buffer_release(sb, taken);
  return ok;
}

// Turns one cluster into a quad, or returns false. It reorders the cluster's points and lowers its
// count in place, so the cluster is changed even on failure, and `q` may then be partly filled.
bool fit_quad(apriltag_detector* td, const image_u8* im, zarray* cluster, quad* q, int min_tag_width,
              bool normal_allowed, bool inverted_allowed) {
  const int sz = zarray_size(cluster);
  if (sz < 24) return false;
  auto* pts = reinterpret_cast<edge_point*>(cluster->data);
  int xmax = 0, xmin = INT32_MAX, ymax = 0, ymin = INT32_MAX;
  for (int i = 0; i < sz; ++i) {
    xmax = std::max(xmax, static_cast<int>(pts[i].x));
    xmin = std::min(xmin, static_cast<int>(pts[i].x));
    ymax = std::max(ymax, static_cast<int>(pts[i].y));
    ymin = std::min(ymin, static_cast<int>(pts[i].y));
  }
  if (static_cast<int64_t>(xmax - xmin) * (ymax - ymin) < min_tag_width) return false;
  // Points have whole coordinates and the box's middle is a multiple of 0.5, so these small shifts
  // keep dx and dy off zero and the division below defined.
  const float cx = static_cast<float>((xmin + xmax) * 0.5 + 0.05118);
  const float cy = static_cast<float>((ymin + ymax) * 0.5 - 0.028581);
  float dot = 0;
  static const float kQuadrants[2][2] = {{-1 * (2 << 15), 0}, {2 * (2 << 15), 2 << 15}};
  for (int i = 0; i < sz; ++i) {
    edge_point& p = pts[i];
    float dx = p.x - cx, dy = p.y - cy;
    // The gradient points from dark to light. A positive sum means light lies outside the outline,
    // as round a dark border; a negative one means the inside is the lighter part.
    dot += dx * p.gx + dy * p.gy;
    // A sort key that grows with the angle without calling atan2: the quadrant sets the coarse
    // level and a ratio orders points inside it. The flips below make both parts of the ratio
    // positive. An offset of (3, -4) has level 0, is turned into dx 4 and dy 3, and gets 0.75; (3,
    // 4) gets 65536 + 1.33.
    const float quadrant = kQuadrants[dy > 0][dx > 0];
    if (dy < 0) {
      dy = -dy;
      dx = -dx;
    }
    if (dx < 0) {
      const float tmp = dx;
      dx = dy;
      dy = -tmp;
    }
    p.slope = quadrant + dy / dx;
  }
  q->inverted_border = dot < 0;
  // Leaves before the costly sort when no configured family has this border polarity.
  if (q->inverted_border && !inverted_allowed) return false;
  if (!q->inverted_border && !normal_allowed) return false;
  const uint64_t sort_bytes = 36ull * static_cast<uint64_t>(sz);
  if (sort_bytes > UINT32_MAX || !tag_buffer_update(td->scratch_main, static_cast<uint32_t>(sort_bytes))) return false;
  sort_points_by_slope(pts, sz, td->scratch_main);
  // Crossing diagonal pixel pairs give the same doubled position. Equal positions have equal
  // slopes, so sorting gathers them and a look at the predecessor is enough to drop repeats.
  int kept = 1;
  for (int i = 1; i < sz; ++i) {
    if (pts[i].x != pts[i - 1].x || pts[i].y != pts[i - 1].y) pts[kept++] = pts[i];
  }
  // Each point is compared with its sorted predecessor as it was: the
  // compaction only writes to indices already read.
  cluster->count = kept;
  const int m = zarray_size(cluster);
  // Checked again since dropping repeats may have taken the cluster below what the corner search
  // needs.
  if (m < 24) return false;
  const uint64_t lfp_bytes = sizeof(line_fit_pt) * static_cast<uint64_t>(m);
  // The moments live in the second scratch buffer because quad_segment_maxima resizes and fills
  // the first one while they are still being read.
  if (lfp_bytes > UINT32_MAX || !tag_buffer_update(td->scratch_aux, static_cast<uint32_t>(lfp_bytes))) return false;
  auto* lfps = static_cast<line_fit_pt*>(tag_buffer_acquire(td->scratch_aux, lfp_bytes));
  std::memset(lfps, 0, lfp_bytes);
  bool ok = false;
  // From here on every failure leaves by `break`, so the release after the loop is always reached.
  do {
    compute_lfps(lfps, m, cluster, im);
    int indices[4];
    if (!quad_segment_maxima(td, cluster, lfps, indices)) break;
    double lines[4][4];
    bool sides_ok = true;
    for (int i = 0; i < 4 && sides_ok; ++i) {
      double mse;
      fit_line(lfps, m, indices[i], indices[(i + 1) & 3], lines[i], nullptr, &mse);
      if (mse > td->max_line_mse) sides_ok = false;
    }
    if (!sides_ok) break;
    bool corners_ok = true;
    for (int i = 0; i < 4 && corners_ok; ++i) {
      // Side i runs through its mean point along (ny, -nx), its normal turned by a right angle.
      // Setting it equal to side i + 1 gives two equations, solved for the distance L0 along side
      // i. A side through (5, 0) with normal (0, 1) and one through (10, 5) with normal (1, 0)
      // give L0 = 5 and the corner (10, 0).
      const double A00 = lines[i][3], A01 = -lines[(i + 1) & 3][3];
      const double A10 = -lines[i][2], A11 = lines[(i + 1) & 3][2];
      const double B0 = -lines[i][0] + lines[(i + 1) & 3][0];
      const double B1 = -lines[i][1] + lines[(i + 1) & 3][1];
      const double det = A00 * A11 - A10 * A01;
      // For unit normals the determinant is the sine of the angle between the sides, so
      // near-parallel ones are refused. Written as a negated >= so that a NaN is refused too.
      if (!(std::fabs(det) >= 0.001)) {
        corners_ok = false;
        break;
      }
      const double W00 = A11 / det, W01 = -A01 / det;
      const double L0 = W00 * B0 + W01 * B1;
      q->corners[i][0] = static_cast<float>(lines[i][0] + L0 * A00);
      q->corners[i][1] = static_cast<float>(lines[i][1] + L0 * A10);
    }
    if (!corners_ok) break;
    // Heron's formula on the triangles 0, 1, 2 and 2, 3, 0, which share a diagonal.
    double area = 0;
    for (int t = 0; t < 2; ++t) {
      const int i0 = t == 0 ? 0 : 2, i1 = t == 0 ? 1 : 3, i2 = t == 0 ? 2 : 0;
      const double ax = q->corners[i1][0] - q->corners[i0][0], ay = q->corners[i1][1] - q->corners[i0][1];
      const double bx = q->corners[i2][0] - q->corners[i1][0], by = q->corners[i2][1] - q->corners[i1][1];
      const double cxx = q->corners[i0][0] - q->corners[i2][0], cyy = q->corners[i0][1] - q->corners[i2][1];
      const double a = std::sqrt(ax * ax + ay * ay), b = std::sqrt(bx * bx + by * by), c = std::sqrt(cxx * cxx + cyy * cyy);
      const double s = (a + b + c) * 0.5;
      area += std::sqrt(s * (s - a) * (s - b) * (s - c));
    }
    // The quad must cover about the square of the smallest tag width: for a width of 8, at least
    // 60.8 square pixels.
    if (0.95 * min_tag_width * min_tag_width > area) break;
    bool shape_ok = true;
    for (int i = 0; i < 4; ++i) {
      const int i0 = i, i1 = (i + 1) & 3, i2 = (i + 2) & 3;
      const double d1x = q->corners[i1][0] - q->corners[i0][0], d1y = q->corners[i1][1] - q->corners[i0][1];
      const double d2x = q->corners[i2][0] - q->corners[i1][0], d2y = q->corners[i2][1] - q->corners[i1][1];
      const double c = (d1x * d2x + d1y * d2y) / std::sqrt((d1x * d1x + d1y * d1y) * (d2x * d2x + d2y * d2y));
      // The cosine test refuses corners that are too flat or too sharp. The last term is the sign
      // of the cross product: every corner must turn the same way as the angular order, which
      // excludes dented and self-crossing outlines.
      if (c > td->cos_critical_angle || c < -td->cos_critical_angle || d1x * d2y < d1y * d2x) {
        shape_ok = false;
        break;
      }
    }
    if (!shape_ok) break;
    ok = true;
  } while (false);
  tag_buffer_release(td->scratch_aux, lfp_bytes);
  return ok;
}

// Returns a new list that the caller must destroy, empty when nothing fits, or null when the list
// itself cannot be created. With no families registered neither polarity is allowed, so the result
// is empty.
zarray* fit_quads(apriltag_detector* td, zarray* clusters, const image_u8* im) {
  zarray* quads = zarray_create(sizeof(quad));
  if (quads == nullptr) return nullptr;
  int min_width = 1000000;
  bool normal_allowed = false, inverted_allowed = false;
  for (int i = 0; i < zarray_size(td->families); ++i) {
    apriltag_family* f;
    zarray_get(td->families, i, &f);
    min_width = std::min(min_width, f->black_width);
    if (f->inverted_border) {
      inverted_allowed = true;
    } else {
      normal_allowed = true;
    }
  }
  // Family widths refer to the full picture while clusters come from the reduced one: width 8 at
  // decimation 2 gives 4, and at decimation 4 gives 2, raised to the floor of 3.
  int min_tag_width = static_cast<int>(static_cast<float>(min_width) / td->decimation);
  if (min_tag_width < 3) min_tag_width = 3;
  for (int i = 0; i < zarray_size(clusters); ++i) {
    auto* cluster = static_cast<zarray*>(zarray_get_volatile(clusters, i));
    const int n = zarray_size(cluster);
    if (n < td->min_cluster_points || n > td->max_cluster_points) continue;
    quad q{};
    if (fit_quad(td, im, cluster, &q, min_tag_width, normal_allowed, inverted_allowed)) zarray_add(quads, &q);
  }
  return quads;
}

}  // namespace tag
}  // namespace vxa
