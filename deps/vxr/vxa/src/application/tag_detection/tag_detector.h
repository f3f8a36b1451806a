#pragma once

// The fiducial-tag detector: families of code words with their decode
// tables, the detector record with its parameters, the detection record, and
// the stages of a detection (threshold, segmentation, edge clusters, quad
// fitting, edge refinement, homography, decoding, duplicate removal).

#include <cstdint>

#include "application/tag_detection/tag_image.h"
#include "application/tag_detection/tag_matd.h"
#include "application/tag_detection/tag_memory.h"

namespace vxa {
namespace tag {

struct hamming_entry {
  uint64_t word;
  uint16_t index;
  uint8_t distance;
  uint8_t rotation;
};

struct hamming_table {
  int32_t entry_count;
  hamming_entry* entries;
};

struct apriltag_family {
  uint32_t code_count;
  const uint64_t* codes;
  int32_t black_width;
  int32_t full_width;
  bool inverted_border;
  uint32_t bit_count;
  uint32_t* bit_col;
  uint32_t* bit_row;
  uint32_t min_distance;
  const char* name;
  hamming_table* decode_table;
};

apriltag_family* tag9l_create();
void tag9l_destroy(apriltag_family* family);

// Quarter turn of a code word of `bit_count` bits.
uint64_t rotate90(uint64_t word, uint32_t bit_count);
// Index 65535, distance 255 and rotation 0 when nothing matches.
hamming_entry hamming_lookup(const apriltag_family* family, uint64_t word);
void hamming_table_destroy(apriltag_family* family);

struct apriltag_detector {
  int32_t thread_count;
  float decimation;
  float blur_sigma;
  bool edge_refinement;
  double sharpening;
  bool debug;
  int32_t min_cluster_points;
  int32_t max_corner_candidates;
  float cos_critical_angle;
  float max_line_mse;
  int32_t min_contrast;
  bool morph_close;
  timeprofile* profile;
  zarray* families;
  uint8_t white_cap;
  tag_auto_buffer* scratch_main;
  tag_auto_buffer* scratch_aux;
  int32_t max_cluster_points;
};

struct apriltag_detection {
  apriltag_family* family;
  int32_t id;
  int32_t hamming;
  float margin;
  matd_t* homography;
  double center[2];
  double corners[4][2];
};

// Largest input the detector takes, each way: edge points hold doubled
// pixel coordinates in 16 bits.
constexpr int kTagMaxImageSide = 32767;
// Largest number of pixels (the segmentation indexes pixels in 32 bits).
constexpr int64_t kTagMaxImagePixels = int64_t{1} << 28;

apriltag_detector* apriltag_detector_create();
void apriltag_detector_destroy(apriltag_detector* detector);
void apriltag_detector_add_family_bits(apriltag_detector* detector, apriltag_family* family, int max_bit_errors);
// A new detection list. Null for an image that cannot be searched: no
// pixels, a stride below the width, fewer than 4 pixels either way once
// reduced, more than kTagMaxImageSide pixels either way or more than
// kTagMaxImagePixels in all, or memory that cannot be had.
zarray* apriltag_detector_detect(apriltag_detector* detector, image_u8* image);
void apriltag_detections_destroy(zarray* detections);
float apriltag_detection_err(const apriltag_detection* detection);
void apriltag_detection_merge(zarray* target, zarray* source);
void apriltag_detection_destroy(apriltag_detection* detection);

// ---- Stages, exposed for their tests ----

struct edge_point {
  uint16_t x, y;
  int16_t gx, gy;
  float slope;
};

struct unionfind_node {
  uint32_t parent;
  uint32_t size;
};

struct unionfind {
  uint32_t node_count;
  unionfind_node* nodes;
};

unionfind* unionfind_create(uint32_t count);
void unionfind_destroy(unionfind* uf);
uint32_t unionfind_get_representative(unionfind* uf, uint32_t id);
uint32_t unionfind_get_set_size(unionfind* uf, uint32_t id);
uint32_t unionfind_connect(unionfind* uf, uint32_t a, uint32_t b);

struct quad {
  float corners[4][2];
  bool inverted_border;
  matd_t* homography;
  matd_t* inverse_homography;
};

struct line_fit_pt {
  double Mx, My, Mxx, Myy, Mxy, W;
};

image_u8* threshold(apriltag_detector* detector, const image_u8* image);
unionfind* connected_components(const image_u8* threshold_image, int width, int height, int stride);
// Appends the clusters (views of edge_point) to `clusters`; returns the
// shared point array the views look into, which the caller frees.
zarray* gradient_clusters(apriltag_detector* detector, const image_u8* threshold_image, int width, int height,
                          int stride, unionfind* uf, zarray* clusters);
zarray* apriltag_quad_thresh(apriltag_detector* detector, const image_u8* image);
zarray* fit_quads(apriltag_detector* detector, zarray* clusters, const image_u8* image);
bool fit_quad(apriltag_detector* detector, const image_u8* image, zarray* cluster, quad* q, int min_tag_width,
              bool normal_allowed, bool inverted_allowed);
void compute_lfps(line_fit_pt* sums, int count, const zarray* cluster, const image_u8* image);
void fit_line(const line_fit_pt* sums, int count, int first, int last, double* line, double* total_error,
              double* mean_error);
bool quad_segment_maxima(apriltag_detector* detector, const zarray* cluster, const line_fit_pt* sums,
                         int indices[4]);
int err_compare_descending(const void* a, const void* b);
void sort_points_by_slope(edge_point* points, int count, tag_auto_buffer* scratch);

// Tag coordinates to pixels, with H(2, 2) = 1; null when singular.
// `correspondences` holds 4 rows of tag x, tag y, pixel x, pixel y.
matd_t* homography_compute2(const double correspondences[4][4]);
void homography_project(const matd_t* h, double x, double y, double* px, double* py);
void refine_quad_edges(apriltag_detector* detector, const image_u8* image, quad* q);
// The refinement's last step: each corner moves to the intersection of the
// two fitted edge lines it joins (rows of centre x, centre y, normal x,
// normal y), unless either line is missing or the two are nearly parallel.
void intersect_quad_edge_lines(const double lines[4][4], const bool valid[4], quad* q);
// Decision margin; the lookup result in `entry`. `sample_image` may be null.
float decode_quad(apriltag_detector* detector, apriltag_family* family, const image_u8* image, const quad* q,
                  hamming_entry* entry, image_u8* sample_image);
// Homography and inverse of a quad from its corners; false (quad to be
// skipped) when either cannot be computed.
bool quad_update_homographies(quad* q);

}  // namespace tag
}  // namespace vxa
