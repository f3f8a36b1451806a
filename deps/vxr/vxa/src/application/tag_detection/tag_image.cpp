/*
 * Builds, draws on, filters, shrinks and saves grey and three-byte images, and tests polygons held
 * in arrays of points. Pixel (x, y) starts y * stride bytes plus x pixels into its buffer; the row
 * offset is taken in 64 bits, and padding past the width stays out of files and filters. An image
 * is two blocks, the struct and its pixels, so it must be released by the destroy function of its
 * kind. The blur builds a kernel and passes it to the convolution, which works in place, while
 * copying and shrinking return new images that the caller owns.
 */
#include "application/tag_detection/tag_image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vxa {
namespace tag {

// Only the row length is rounded up here, not the address of the pixels. A width of 100 with an
// alignment of 96 leaves a remainder of 4, so 92 is added and the stride becomes 192.
image_u8* image_u8_create_alignment(uint32_t width, uint32_t height, uint32_t alignment) {
  if (alignment == 0) alignment = 1;
  uint64_t stride = width;
  if (stride % alignment != 0) stride += alignment - stride % alignment;
  // The struct keeps its sizes as int32_t. Checking them first also keeps stride * height well
  // inside 64 bits.
  if (stride > INT32_MAX || height > INT32_MAX || width > INT32_MAX) return nullptr;
  auto* image = static_cast<image_u8*>(tag_calloc(1, sizeof(image_u8)));
  if (image == nullptr) return nullptr;
  // Zeroed pixels make a new image black, padding included.
  image->pixels = static_cast<uint8_t*>(tag_calloc(1, stride * height));
  if (image->pixels == nullptr) {
    tag_free(image);
    return nullptr;
  }
  image->width = static_cast<int32_t>(width);
  image->height = static_cast<int32_t>(height);
  image->stride = static_cast<int32_t>(stride);
  return image;
}

image_u8* image_u8_create(uint32_t width, uint32_t height) { return image_u8_create_alignment(width, height, 96); }

image_u8* image_u8_copy(const image_u8* image) {
  auto* copy = static_cast<image_u8*>(tag_calloc(1, sizeof(image_u8)));
  if (copy == nullptr) return nullptr;
  // The copy keeps the source's stride, so one memcpy carries all rows with their padding.
  // Widening the height first makes this a 64-bit product.
  const uint64_t bytes = static_cast<uint64_t>(image->height) * image->stride;
  copy->pixels = static_cast<uint8_t*>(tag_malloc(bytes));
  if (copy->pixels == nullptr) {
    tag_free(copy);
    return nullptr;
  }
  copy->width = image->width;
  copy->height = image->height;
  copy->stride = image->stride;
  if (bytes != 0) std::memcpy(copy->pixels, image->pixels, bytes);
  return copy;
}

void image_u8_destroy(image_u8* image) {
  if (image == nullptr) return;
  tag_free(image->pixels);
  tag_free(image);
}

int image_u8_write_pnm(const image_u8* image, const char* path) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return -1;
  int result = 0;
  std::fprintf(f, "P5\n%d %d\n255\n", image->width, image->height);
  // Rows go out one at a time because the format has no room for the padding between them. After a
  // short write the partial file stays on disk.
  for (int y = 0; y < image->height; ++y) {
    if (std::fwrite(&image->pixels[static_cast<int64_t>(y) * image->stride], 1, static_cast<size_t>(image->width),
                    f) != static_cast<size_t>(image->width)) {
      result = -2;
      break;
    }
  }
  std::fclose(f);
  return result;
}

namespace {

// Walks a line from (x1, y1) to (x0, y0) in half-pixel steps.
template <typename Plot>
void TagWalkLine(float x0, float y0, float x1, float y1, Plot plot) {
  const float dist = std::sqrt((y1 - y0) * (y1 - y0) + (x1 - x0) * (x1 - x0));
  if (!(dist > 0)) {
    plot(static_cast<int>(x1), static_cast<int>(y1));
    return;
  }
  const double delta = 0.5 / dist;
  for (float f = 0; f <= 1; f = static_cast<float>(f + delta)) {
    // The casts cut towards zero, so a coordinate between -1 and 0 becomes 0 and passes the
    // callers' bounds checks.
    plot(static_cast<int>(x1 + (x0 - x1) * f), static_cast<int>(y1 + (y0 - y1) * f));
  }
}

}  // namespace

void image_u8_draw_line(image_u8* image, float x0, float y0, float x1, float y1, int value, int width) {
  const auto put = [image, value](int x, int y) {
    if (x >= 0 && x < image->width && y >= 0 && y < image->height) {
      image->pixels[static_cast<int64_t>(y) * image->stride + x] = static_cast<uint8_t>(value);
    }
  };
  TagWalkLine(x0, y0, x1, y1, [&](int x, int y) {
    // A step whose own pixel is outside the image draws nothing, not even neighbours that would be
    // inside.
    if (x < 0 || x >= image->width || y < 0 || y >= image->height) return;
    put(x, y);
    // Any width above 1 gives the same 2 x 2 block. The neighbours can cross the right or bottom
    // edge, which is why put checks bounds again.
    if (width > 1) {
      put(x + 1, y);
      put(x, y + 1);
      put(x + 1, y + 1);
    }
  });
}

// The line is one step wide whatever width is passed. Colour bytes are stored in the order given.
void image_u8x3_draw_line(image_u8x3* image, float x0, float y0, float x1, float y1, const uint8_t colour[3],
                          int /*width*/) {
  TagWalkLine(x0, y0, x1, y1, [&](int x, int y) {
    if (x < 0 || x >= image->width || y < 0 || y >= image->height) return;
    uint8_t* p = &image->pixels[static_cast<int64_t>(y) * image->stride + 3 * x];
    p[0] = colour[0];
    p[1] = colour[1];
    p[2] = colour[2];
  });
}

void image_u8_darken(image_u8* image) {
  for (int y = 0; y < image->height; ++y) {
    uint8_t* row = &image->pixels[static_cast<int64_t>(y) * image->stride];
    for (int x = 0; x < image->width; ++x) row[x] >>= 1;
  }
}

namespace {

// Slides the m weights along n samples and stores each sum at the middle of its window; the ends
// are copied unfiltered. With n = 10 and m = 3, y[0] is copied, y[1] to y[7] are filtered, and
// y[8] and y[9] are copied. When n <= m the whole line is copied. The buffers x and y must be
// distinct, or filtered values would be read back as input.
void TagConvolveLine(const uint8_t* x, uint8_t* y, int n, const uint8_t* k, int m) {
  const int half = m / 2;
  for (int i = 0; i < std::min(half, n); ++i) y[i] = x[i];
  for (int i = 0; i < n - m; ++i) {
    uint32_t acc = 0;
    for (int j = 0; j < m; ++j) acc += static_cast<uint32_t>(k[j]) * x[i + j];
    // The shift divides by 256, so weights are fractions of 256. A kernel whose weights sum to 256
    // or less keeps the result within a byte.
    y[half + i] = static_cast<uint8_t>(acc >> 8);
  }
  for (int i = std::max(0, n - m + half); i < n; ++i) y[i] = x[i];
}

}  // namespace

void image_u8_convolve_2D(image_u8* image, const uint8_t* kernel, int size) {
  if (size < 1 || image->width <= 0 || image->height <= 0) return;
  // The row buffer spans the full stride because the memcpy below copies padding too.
  auto* row = static_cast<uint8_t*>(tag_malloc(static_cast<uint64_t>(image->stride)));
  const int tall = image->height;
  auto* column = static_cast<uint8_t*>(tag_malloc(static_cast<uint64_t>(tall)));
  auto* out = static_cast<uint8_t*>(tag_malloc(static_cast<uint64_t>(tall)));
  // If a buffer cannot be had, the image is left as it was and the caller gets no sign of it.
  if (row != nullptr && column != nullptr && out != nullptr) {
    for (int y = 0; y < image->height; ++y) {
      uint8_t* line = &image->pixels[static_cast<int64_t>(y) * image->stride];
      std::memcpy(row, line, static_cast<size_t>(image->stride));
      TagConvolveLine(row, line, image->width, kernel, size);
    }
    // The second pass filters the output of the first, so the kernel acts as a separable 2D
    // filter. Each column is gathered into consecutive bytes because TagConvolveLine reads its
    // input that way.
    for (int x = 0; x < image->width; ++x) {
      for (int y = 0; y < tall; ++y) column[y] = image->pixels[static_cast<int64_t>(y) * image->stride + x];
      TagConvolveLine(column, out, tall, kernel, size);
      for (int y = 0; y < tall; ++y) image->pixels[static_cast<int64_t>(y) * image->stride + x] = out[y];
    }
  }
  tag_free(row);
  tag_free(column);
  tag_free(out);
}

void image_u8_gaussian_blur(image_u8* image, double sigma, int size) {
  if (sigma == 0 || size < 1) return;
  auto* weights = static_cast<double*>(tag_malloc(sizeof(double) * static_cast<uint64_t>(size)));
  auto* kernel = static_cast<uint8_t*>(tag_malloc(static_cast<uint64_t>(size)));
  if (weights != nullptr && kernel != nullptr) {
    double sum = 0;
    for (int i = 0; i < size; ++i) {
      // The integer size / 2 is the index of the middle weight, which is therefore 1. The sum is
      // then at least 1 and can be divided by.
      const double d = (i - size / 2) / sigma;
      weights[i] = std::exp(-0.5 * d * d);
      sum += weights[i];
    }
    // Truncation keeps the weights' sum at 255 or less, so the convolution cannot overflow a byte.
    // Size 3 with sigma 1 gives 69, 115 and 69, a sum of 253; a flat area of 200 becomes 197 after
    // the rows and 194 after the columns.
    for (int i = 0; i < size; ++i) kernel[i] = static_cast<uint8_t>(weights[i] / sum * 255);
    image_u8_convolve_2D(image, kernel, size);
  }
  tag_free(weights);
  tag_free(kernel);
}

// A factor of exactly 1.5 averages blocks of 3 x 3 pixels into 2 x 2. Other factors lose their
// fraction and pick single pixels without averaging, so 2.7 acts as 2.
image_u8* image_u8_decimate(const image_u8* image, float factor) {
  const int width = image->width, height = image->height;
  if (factor == 1.5f) {
    // Only whole blocks of three count: a width of 10 gives 6 output pixels, and the last source
    // column is dropped.
    const int sw = width / 3 * 2, sh = height / 3 * 2;
    image_u8* out = image_u8_create(static_cast<uint32_t>(sw), static_cast<uint32_t>(sh));
    if (out == nullptr) return nullptr;
    const int ss = image->stride;
    for (int j = 0; 3 * j + 2 < height && 2 * j + 1 < sh; ++j) {
      for (int i = 0; 3 * i + 2 < width && 2 * i + 1 < sw; ++i) {
        const uint8_t* p = &image->pixels[static_cast<int64_t>(3 * j) * ss + 3 * i];
        const int a = p[0], b = p[1], c = p[2];
        const int d = p[ss], e = p[ss + 1], f = p[ss + 2];
        const int g = p[2 * ss], h = p[2 * ss + 1], k = p[2 * ss + 2];
        uint8_t* o = &out->pixels[static_cast<int64_t>(2 * j) * out->stride + 2 * i];
        // Each output pixel covers 1.5 x 1.5 source pixels: a whole corner, half of two edge
        // pixels and a quarter of the centre. Scaled by 4, these shares are 4, 2, 2 and 1, hence
        // the division by 9.
        o[0] = static_cast<uint8_t>((4 * a + 2 * b + 2 * d + e) / 9);
        o[1] = static_cast<uint8_t>((4 * c + 2 * b + 2 * f + e) / 9);
        o[out->stride] = static_cast<uint8_t>((4 * g + 2 * d + 2 * h + e) / 9);
        o[out->stride + 1] = static_cast<uint8_t>((4 * k + 2 * f + 2 * h + e) / 9);
      }
    }
    return out;
  }
  // Written as a negation so that NaN is refused too.
  if (!(factor >= 1) || factor > static_cast<float>(INT32_MAX)) return nullptr;
  const int f = static_cast<int>(factor);
  if (width <= 0 || height <= 0) return image_u8_create(0, 0);
  // Rounds up so that the first pixel is always taken: width 5 with f = 2 gives 3 pixels, from
  // columns 0, 2 and 4. The last column read is at most width - 1.
  const int sw = 1 + (width - 1) / f, sh = 1 + (height - 1) / f;
  image_u8* out = image_u8_create(static_cast<uint32_t>(sw), static_cast<uint32_t>(sh));
  if (out == nullptr) return nullptr;
  for (int y = 0; y < sh; ++y) {
    const uint8_t* src = &image->pixels[static_cast<int64_t>(y) * f * image->stride];
    uint8_t* dst = &out->pixels[static_cast<int64_t>(y) * out->stride];
    int x = 0;
#if defined(__SSE2__)
    if (f == 2) {
      // The even bytes of 32 source pixels: the last source pixel read,
      // 2 * x + 31, stays inside the row while 2 * x + 31 < width.
      const __m128i even = _mm_set1_epi16(0x00FF);
      for (; 2 * x + 32 <= width; x += 16) {
        const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x)), even);
        const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x + 16)), even);
        // After masking, each 16-bit lane holds at most 255, so the saturating pack just drops the
        // zero bytes. The store fits the row, as x + 16 <= width / 2 <= sw.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(a, b));
      }
    }
#endif
    // Finishes what the vector loop left, or does the whole row for other factors. At width 70 the
    // vectors fill 32 pixels and this loop the last 3.
    for (; x < sw; ++x) dst[x] = src[static_cast<int64_t>(x) * f];
  }
  return out;
}

image_u8x3* image_u8x3_create(uint32_t width, uint32_t height) {
  uint64_t stride = 3ull * width;
  if (stride % 192 != 0) stride += 192 - stride % 192;
  // No separate check of the width is needed, since the stride is at least three times as large. A
  // width of 100 needs 300 bytes and gets a stride of 384.
  if (stride > INT32_MAX || height > INT32_MAX) return nullptr;
  auto* image = static_cast<image_u8x3*>(tag_calloc(1, sizeof(image_u8x3)));
  if (image == nullptr) return nullptr;
  image->pixels = static_cast<uint8_t*>(tag_calloc(1, stride * height));
  if (image->pixels == nullptr) {
    tag_free(image);
    return nullptr;
  }
  image->width = static_cast<int32_t>(width);
  image->height = static_cast<int32_t>(height);
  image->stride = static_cast<int32_t>(stride);
  return image;
}

void image_u8x3_destroy(image_u8x3* image) {
  if (image == nullptr) return;
  tag_free(image->pixels);
  tag_free(image);
}

int image_u8x3_write_pnm(const image_u8x3* image, const char* path) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return -1;
  // Unlike the grey writer, this one returns -1 for a short write as well as for a failed open.
  int result = 0;
  std::fprintf(f, "P6\n%d %d\n255\n", image->width, image->height);
  const size_t bytes = 3u * static_cast<size_t>(image->width);
  for (int y = 0; y < image->height; ++y) {
    if (std::fwrite(&image->pixels[static_cast<int64_t>(y) * image->stride], 1, bytes, f) != bytes) {
      result = -1;
      break;
    }
  }
  std::fclose(f);
  return result;
}

// A count of 0 or less gives an empty polygon, not null; null means the array itself could not be
// made.
zarray* g2d_polygon_create_zeros(int n) {
  zarray* polygon = zarray_create(2 * sizeof(double));
  if (polygon == nullptr || n <= 0) return polygon;
  const double zero[2] = {0, 0};
  for (int i = 0; i < n; ++i) zarray_add(polygon, zero);
  return polygon;
}

namespace {

// An edge as a start point, a direction of about unit length, and the range lo to hi of distances
// along that direction.
struct TagSegment {
  double p0[2];
  double u[2];
  double lo, hi;
};

TagSegment TagMakeSegment(const double* p0, const double* p1) {
  TagSegment s;
  s.p0[0] = p0[0];
  s.p0[1] = p0[1];
  const double dx = p1[0] - p0[0], dy = p1[1] - p0[1];
  const float len = std::sqrt(static_cast<float>(dx * dx + dy * dy));
  s.u[0] = dx / len;
  s.u[1] = dy / len;
  s.lo = 0;
  // The end is the projection of the edge on u, not len, so it is measured just as
  // TagSegmentsCross measures its point.
  s.hi = dx * s.u[0] + dy * s.u[1];
  return s;
}

// Finds where the two carrier lines meet, then checks that the point lies within both edges, ends
// included. For (0,0)-(4,0) and (2,-1)-(2,1), d is -1 and t is 2, so the point is (2,0); it lies
// at 2 of 4 on a and 1 of 2 on b, a crossing.
bool TagSegmentsCross(const TagSegment& a, const TagSegment& b) {
  const double d = a.u[0] * -b.u[1] - -b.u[0] * a.u[1];
  // Parallel edges give no crossing, even when they lie on each other. An edge with equal ends has
  // a NaN direction, and the negated test turns it away here.
  if (!(std::fabs(d) >= 1e-8)) return false;
  const double t = (-b.u[1] / d) * (b.p0[0] - a.p0[0]) + (b.u[0] / d) * (b.p0[1] - a.p0[1]);
  const double q[2] = {a.p0[0] + a.u[0] * t, a.p0[1] + a.u[1] * t};
  const double ta = (q[0] - a.p0[0]) * a.u[0] + (q[1] - a.p0[1]) * a.u[1];
  const double tb = (q[0] - b.p0[0]) * b.u[0] + (q[1] - b.p0[1]) * b.u[1];
  return ta >= a.lo && ta <= a.hi && tb >= b.lo && tb <= b.hi;
}

const double* TagVertex(const zarray* p, int i) { return static_cast<const double*>(zarray_get_volatile(p, i)); }

// Quadrants of p around q, numbered so that +1 is a quarter turn from the x axis towards the y
// axis. Ties go to the greater-or-equal side.
int TagQuadrant(const double* p, const double* q) {
  if (p[0] >= q[0]) return p[1] >= q[1] ? 0 : 3;
  return p[1] >= q[1] ? 1 : 2;
}

}  // namespace

// Tests every pair of edges, the modulo closing each outline. A polygon wholly inside the other
// gives 0 here.
int g2d_polygon_intersects_polygon(const zarray* a, const zarray* b) {
  const int na = zarray_size(a), nb = zarray_size(b);
  for (int i = 0; i < na; ++i) {
    const TagSegment sa = TagMakeSegment(TagVertex(a, i), TagVertex(a, (i + 1) % na));
    for (int j = 0; j < nb; ++j) {
      const TagSegment sb = TagMakeSegment(TagVertex(b, j), TagVertex(b, (j + 1) % nb));
      if (TagSegmentsCross(sa, sb)) return 1;
    }
  }
  return 0;
}

// Adds up the quarter turns the outline makes around q. For the square (0,0), (2,0), (2,2), (0,2)
// and q = (1,1), the quadrants run 2, 3, 0, 1, 2 and the sum is 4; a point well outside ends at 0.
int g2d_polygon_contains_point(const zarray* polygon, const double q[2]) {
  const int n = zarray_size(polygon);
  if (n == 0) return 0;
  int acc = 0;
  const double* first = TagVertex(polygon, 0);
  int last_quadrant = TagQuadrant(first, q);
  const double* prev = first;
  for (int i = 1; i <= n; ++i) {
    const double* p = TagVertex(polygon, i % n);
    const int quadrant = TagQuadrant(p, q);
    const int delta = quadrant - last_quadrant;
    switch (delta) {
      case 1:
      // Passing from quadrant 3 to 0 is also one step forward.
      case -3:
        acc += 1;
        break;
      case -1:
      case 3:
        acc -= 1;
        break;
      case 2:
      case -2:
        // A jump to the opposite quadrant could go either way round, so the cross product of the
        // two vertices seen from q decides. With q at the origin, (2,1) to (-1,-2) gives -4 + 1 =
        // -3, two quarter turns back.
        if ((p[1] - q[1]) * (prev[0] - q[0]) + (q[0] - p[0]) * (prev[1] - q[1]) < 0) {
          acc -= 2;
        } else {
          acc += 2;
        }
        break;
      default:
        break;
    }
    last_quadrant = quadrant;
    prev = p;
  }
  return acc >= 2 || acc <= -2;
}

int g2d_polygon_overlaps_polygon(const zarray* a, const zarray* b) {
  if (g2d_polygon_intersects_polygon(a, b)) return 1;
  // With no edges crossing, the polygons are either apart or nested, so one inner point of each
  // settles it. The mean of the first three vertices serves as that point, which holds for convex
  // polygons. Both directions are tried because either may be the outer one.
  if (zarray_size(a) < 3 || zarray_size(b) < 3) return 0;
  const auto centroid = [](const zarray* p, double out[2]) {
    out[0] = (TagVertex(p, 0)[0] + TagVertex(p, 1)[0] + TagVertex(p, 2)[0]) / 3;
    out[1] = (TagVertex(p, 0)[1] + TagVertex(p, 1)[1] + TagVertex(p, 2)[1]) / 3;
  };
  double c[2];
  centroid(b, c);
  if (g2d_polygon_contains_point(a, c)) return 1;
  centroid(a, c);
  if (g2d_polygon_contains_point(b, c)) return 1;
  return 0;
}

}  // namespace tag
}  // namespace vxa
