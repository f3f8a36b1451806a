#pragma once

// Grey and colour images of the tag detector, with padded rows, and the two
// polygon tests its duplicate removal uses.

#include <cstdint>

#include "application/tag_detection/tag_memory.h"

namespace vxa {
namespace tag {

struct image_u8 {
  int32_t width;
  int32_t height;
  int32_t stride;
  uint8_t* pixels;
};

struct image_u8x3 {
  int32_t width;
  int32_t height;
  int32_t stride;
  uint8_t* pixels;
};

// Null when the pixels cannot be had.
image_u8* image_u8_create(uint32_t width, uint32_t height);
image_u8* image_u8_create_alignment(uint32_t width, uint32_t height, uint32_t alignment);
image_u8* image_u8_copy(const image_u8* image);
void image_u8_destroy(image_u8* image);
// 0, -1 when the file cannot be opened, -2 when a row is written short.
int image_u8_write_pnm(const image_u8* image, const char* path);
void image_u8_draw_line(image_u8* image, float x0, float y0, float x1, float y1, int value, int width);
void image_u8_darken(image_u8* image);
void image_u8_convolve_2D(image_u8* image, const uint8_t* kernel, int size);
void image_u8_gaussian_blur(image_u8* image, double sigma, int size);
// Null for a factor below 1 or when the pixels cannot be had.
image_u8* image_u8_decimate(const image_u8* image, float factor);

image_u8x3* image_u8x3_create(uint32_t width, uint32_t height);
void image_u8x3_destroy(image_u8x3* image);
int image_u8x3_write_pnm(const image_u8x3* image, const char* path);
void image_u8x3_draw_line(image_u8x3* image, float x0, float y0, float x1, float y1, const uint8_t colour[3],
                          int width);

// Polygons: arrays of points of two doubles, the last vertex joined to the
// first.
zarray* g2d_polygon_create_zeros(int n);
int g2d_polygon_intersects_polygon(const zarray* a, const zarray* b);
int g2d_polygon_overlaps_polygon(const zarray* a, const zarray* b);
int g2d_polygon_contains_point(const zarray* polygon, const double q[2]);

}  // namespace tag
}  // namespace vxa
