// The detection pipeline: preprocessing, the quad stage, refinement and
// decoding of every quad, and removal of overlapping duplicates.

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "application/tag_detection/tag_detector.h"

namespace vxa {
namespace tag {

// Returns a detector with default settings, or nullptr when the struct itself cannot be allocated.
// The arrays and buffers inside are not checked here; apriltag_detector_detect tests the family
// list and both scratch buffers before it uses them.
apriltag_detector* apriltag_detector_create() {
  auto* td = static_cast<apriltag_detector*>(tag_calloc(1, sizeof(apriltag_detector)));
  if (td == nullptr) return nullptr;
  td->thread_count = 1;
  td->decimation = 2.0f;
  td->blur_sigma = 0.0f;
  td->edge_refinement = true;
  td->sharpening = 0.25;
  td->debug = false;
  td->min_cluster_points = 5;
  td->max_corner_candidates = 10;
  // Stored as a cosine, about 0.985, so that angles can be compared by dot product without calling
  // acos.
  td->cos_critical_angle = static_cast<float>(std::cos(10 * M_PI / 180));
  td->max_line_mse = 10.0f;
  td->min_contrast = 5;
  td->morph_close = false;
  td->profile = timeprofile_create();
  td->families = zarray_create(sizeof(apriltag_family*));
  td->white_cap = 255;
  td->scratch_main = tag_buffer_create(16384);
  td->scratch_aux = tag_buffer_create(16384);
  td->max_cluster_points = 1024;
  // The pool is not tied to td by any argument. It is paired with the destroy call in
  // apriltag_detector_destroy.
  mat3x3d_mempool_create();
  return td;
}

// Accepts nullptr. The family structs stay with whoever added them; only their lookup tables are
// released here, so a family cannot decode afterwards without a new table.
void apriltag_detector_destroy(apriltag_detector* td) {
  if (td == nullptr) return;
  timeprofile_destroy(td->profile);
  if (td->families != nullptr) {
    for (int i = 0; i < zarray_size(td->families); ++i) {
      apriltag_family* f;
      zarray_get(td->families, i, &f);
      hamming_table_destroy(f);
    }
  }
  zarray_destroy(td->families);
  tag_buffer_destory(td->scratch_main);
  tag_buffer_destory(td->scratch_aux);
  mat3x3d_mempool_destory();
  tag_free(td);
}

// Frees the detection and its matrix but not the family, which it merely points to.
void apriltag_detection_destroy(apriltag_detection* det) {
  if (det == nullptr) return;
  matd_destroy(det->homography);
  tag_free(det);
}

// Frees the detections as well as the array. Use it for the result of apriltag_detector_detect,
// where destroying the array alone would leak each element.
void apriltag_detections_destroy(zarray* detections) {
  if (detections == nullptr) return;
  for (int i = 0; i < zarray_size(detections); ++i) {
    apriltag_detection* det;
    zarray_get(detections, i, &det);
    apriltag_detection_destroy(det);
  }
  zarray_destroy(detections);
}

// Adds up how far the four corner angles are from 90 degrees, in degrees. A rectangle gives 0, and
// a parallelogram with angles of 80 and 100 gives 40. Coinciding corners divide by zero and give
// NaN, which TagMergePreference allows for.
float apriltag_detection_err(const apriltag_detection* det) {
  const auto angle = [det](int at, int a, int b) {
    const double ux = det->corners[a][0] - det->corners[at][0], uy = det->corners[a][1] - det->corners[at][1];
    const double vx = det->corners[b][0] - det->corners[at][0], vy = det->corners[b][1] - det->corners[at][1];
    const float d = static_cast<float>(ux * vx + uy * vy);
    return std::acos(d / (std::sqrt(ux * ux + uy * uy) * std::sqrt(vx * vx + vy * vy)));
  };
  const double half = M_PI / 2;
  float sum = 0;
  sum = static_cast<float>(sum + std::fabs(half - angle(0, 1, 3)));
  sum = static_cast<float>(sum + std::fabs(half - angle(1, 0, 2)));
  sum = static_cast<float>(sum + std::fabs(half - angle(2, 1, 3)));
  sum = static_cast<float>(sum + std::fabs(half - angle(3, 0, 2)));
  const float scaled = sum * 180.0f;
  return static_cast<float>(scaled / M_PI);
}

namespace {

// The array elements are pointers, so the sort passes pointers to pointers.
int compare_detection_ids(const void* a, const void* b) {
  const apriltag_detection* da = *static_cast<apriltag_detection* const*>(a);
  const apriltag_detection* db = *static_cast<apriltag_detection* const*>(b);
  return da->id - db->id;
}

// Overwrites four existing points, so the polygon must already have that size; TagRemoveDuplicates
// checks this once for both of its polygons.
void TagLoadPolygon(zarray* polygon, const apriltag_detection* det) {
  for (int i = 0; i < 4; ++i) zarray_set(polygon, i, det->corners[i]);
}

// 1 when det0 is preferred, -1 when det1 is, 0 when no test decides.
int TagCornerPreference(const apriltag_detection* det0, const apriltag_detection* det1) {
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 2; ++k) {
      // The smaller of the first differing coordinates wins. The choice is arbitrary, but swapping
      // the arguments flips the sign, so the same detection survives in either order.
      if (det0->corners[i][k] != det1->corners[i][k]) return det0->corners[i][k] < det1->corners[i][k] ? 1 : -1;
    }
  }
  return 0;
}

// Fewer wrong bits win, then the larger margin, then the corner rule. A result of 0 means equal in
// all of these, and TagRemoveDuplicates then drops det0.
int TagPipelinePreference(const apriltag_detection* det0, const apriltag_detection* det1) {
  if (det0->hamming != det1->hamming) return det0->hamming < det1->hamming ? 1 : -1;
  if (det0->margin != det1->margin) return det0->margin > det1->margin ? 1 : -1;
  const int c = TagCornerPreference(det0, det1);
  if (c == 0) std::printf("uh oh, no preference for overlappingdetection\n");
  return c;
}

// Differs from the pipeline's rule by comparing shape before margin: with equal wrong bits, the
// detection whose corners are closer to right angles wins. If either error is NaN, or both are the
// same, the margin decides.
int TagMergePreference(const apriltag_detection* det0, const apriltag_detection* det1) {
  if (det0->hamming != det1->hamming) return det0->hamming < det1->hamming ? 1 : -1;
  const float e0 = apriltag_detection_err(det0), e1 = apriltag_detection_err(det1);
  if (!std::isnan(e0) && !std::isnan(e1) && e0 != e1) return e0 < e1 ? 1 : -1;
  if (det0->margin != det1->margin) return det0->margin > det1->margin ? 1 : -1;
  return TagCornerPreference(det0, det1);
}

// Keeps one detection of each overlapping pair with the same id and family, and frees the other.
// The list is edited in place and its order is not kept. If the work polygons cannot be had, it
// stays as it was.
void TagRemoveDuplicates(zarray* detections, int (*prefer)(const apriltag_detection*, const apriltag_detection*)) {
  zarray* poly0 = g2d_polygon_create_zeros(4);
  zarray* poly1 = g2d_polygon_create_zeros(4);
  if (poly0 == nullptr || poly1 == nullptr || zarray_size(poly0) != 4 || zarray_size(poly1) != 4) {
    zarray_destroy(poly0);
    zarray_destroy(poly1);
    return;
  }
  for (int i0 = 0; i0 < zarray_size(detections); ++i0) {
    apriltag_detection* det0;
    zarray_get(detections, i0, &det0);
    TagLoadPolygon(poly0, det0);
    for (int i1 = i0 + 1; i1 < zarray_size(detections); ++i1) {
      apriltag_detection* det1;
      zarray_get(detections, i1, &det1);
      // Different tags may overlap, and equal ids from two families are different tags, so neither
      // case is a duplicate.
      if (det0->id != det1->id || det0->family != det1->family) continue;
      TagLoadPolygon(poly1, det1);
      if (!g2d_polygon_overlaps_polygon(poly0, poly1)) continue;
      if (prefer(det0, det1) > 0) {
        apriltag_detection_destroy(det1);
        zarray_remove_index_shuffle(detections, i1);
        // Removal puts another element into this slot, so the index steps back for that one to be
        // compared too.
        i1--;
      } else {
        apriltag_detection_destroy(det0);
        zarray_remove_index_shuffle(detections, i0);
        i0--;
        // det0 is gone, so the inner loop cannot go on. The outer loop returns to the same slot
        // and compares its new occupant with everything behind it.
        break;
      }
    }
  }
  zarray_destroy(poly0);
  zarray_destroy(poly1);
}

// PostScript grey image, rows of two hexadecimal digits per pixel.
void TagWritePostscriptImage(FILE* f, const image_u8* im) {
  std::fprintf(f, "/picstr %d string def\n", im->width);
  std::fprintf(f, "%d %d 8 [1 0 0 1 0 0]\n", im->width, im->height);
  std::fprintf(f, "{currentfile picstr readhexstring pop}\nimage\n");
  for (int y = 0; y < im->height; ++y) {
    for (int x = 0; x < im->width; ++x) {
      std::fprintf(f, "%02x", im->pixels[static_cast<int64_t>(y) * im->stride + x]);
      // The line breaks only keep the lines short; readhexstring skips characters that are not
      // hexadecimal digits.
      if (x % 32 == 31) std::fprintf(f, "\n");
    }
  }
  std::fprintf(f, "\n");
}

// Returns a copy for the caller to destroy, or nullptr. The dark background makes the overlays
// stand out, as they are drawn in levels from 100 to 254.
image_u8* TagDarkened(const image_u8* im) {
  image_u8* copy = image_u8_copy(im);
  if (copy == nullptr) return nullptr;
  image_u8_darken(copy);
  image_u8_darken(copy);
  return copy;
}

// Here and in the other debug writers a failed allocation just means no picture; detection goes
// on.
void TagWriteQuadLines(const image_u8* im, const zarray* quads, const char* path) {
  image_u8* copy = TagDarkened(im);
  if (copy == nullptr) return;
  for (int i = 0; i < zarray_size(quads); ++i) {
    const auto* q = static_cast<const quad*>(zarray_get_volatile(quads, i));
    const int grey = 100 + std::rand() % 155;
    for (int k = 0; k < 4; ++k) {
      const int n = (k + 1) & 3;
      image_u8_draw_line(copy, q->corners[k][0], q->corners[k][1], q->corners[n][0], q->corners[n][1], grey, 1);
    }
  }
  image_u8_write_pnm(copy, path);
  image_u8_destroy(copy);
}

// The outline callback fills in four corners for an index, so one writer serves both detections
// and quads, which store their corners in different types.
template <typename Outline>
void TagWritePostscript(const image_u8* im, const char* path, int count, Outline outline, bool showpage) {
  FILE* f = std::fopen(path, "w");
  // Without a ./results directory the open fails and the drawing is skipped.
  if (f == nullptr) return;
  std::fprintf(f, "%%!PS\n\n");
  // A page of 612 x 792 points is US Letter. The smaller ratio fits the whole image without
  // distortion: 1280 x 640 gives 612 / 1280, about 0.478.
  const double scale = std::min(612.0 / im->width, 792.0 / im->height);
  std::fprintf(f, "%f %f scale\n", scale, scale);
  // PostScript counts y upwards. Moving by the height and then mirroring y lets image coordinates
  // be used as they are.
  std::fprintf(f, "0 %d translate\n", im->height);
  std::fprintf(f, "1 -1 scale\n");
  if (image_u8* dark = TagDarkened(im)) {
    TagWritePostscriptImage(f, dark);
    image_u8_destroy(dark);
  }
  for (int i = 0; i < count; ++i) {
    const float r = (100 + std::rand() % 155) / 255.0f;
    const float g = (100 + std::rand() % 155) / 255.0f;
    const float b = (100 + std::rand() % 155) / 255.0f;
    std::fprintf(f, "%f %f %f setrgbcolor\n", r, g, b);
    double c[4][2];
    outline(i, c);
    std::fprintf(f, "%f %f moveto %f %f lineto %f %f lineto %f %f lineto %f %f lineto stroke\n", c[0][0], c[0][1],
                 c[1][0], c[1][1], c[2][0], c[2][1], c[3][0], c[3][1], c[0][0], c[0][1]);
  }
  if (showpage) std::fprintf(f, "showpage\n");
  std::fclose(f);
}

void TagWriteOutputDebug(const image_u8* im, const zarray* detections, const zarray* quads) {
  const auto det_outline = [detections](int i, double c[4][2]) {
    apriltag_detection* det;
    zarray_get(detections, i, &det);
    // The size is taken from the source, because c is a pointer here and its sizeof would be that
    // of a pointer.
    std::memcpy(c, det->corners, sizeof(det->corners));
  };
  TagWritePostscript(im, "./results/DBG_09.debug_output.ps", zarray_size(detections), det_outline, true);
  if (image_u8* dark = TagDarkened(im)) {
    image_u8x3* colour = image_u8x3_create(static_cast<uint32_t>(im->width), static_cast<uint32_t>(im->height));
    if (colour != nullptr) {
      for (int y = 0; y < im->height; ++y) {
        for (int x = 0; x < im->width; ++x) {
          const uint8_t v = dark->pixels[static_cast<int64_t>(y) * dark->stride + x];
          uint8_t* p = &colour->pixels[static_cast<int64_t>(y) * colour->stride + 3 * x];
          p[0] = p[1] = p[2] = v;
        }
      }
      for (int i = 0; i < zarray_size(detections); ++i) {
        apriltag_detection* det;
        zarray_get(detections, i, &det);
        uint8_t rgb[3];
        for (uint8_t& v : rgb) v = static_cast<uint8_t>(100 + std::rand() % 155);
        for (int k = 0; k < 4; ++k) {
          const int n = (k + 1) & 3;
          image_u8x3_draw_line(colour, static_cast<float>(det->corners[k][0]), static_cast<float>(det->corners[k][1]),
                               static_cast<float>(det->corners[n][0]), static_cast<float>(det->corners[n][1]), rgb, 1);
        }
      }
      image_u8x3_write_pnm(colour, "./results/DBG_10.debug_output.pnm");
      image_u8x3_destroy(colour);
    }
    image_u8_destroy(dark);
  }
  const auto quad_outline = [quads](int i, double c[4][2]) {
    const auto* q = static_cast<const quad*>(zarray_get_volatile(quads, i));
    for (int k = 0; k < 4; ++k) {
      c[k][0] = q->corners[k][0];
      c[k][1] = q->corners[k][1];
    }
  };
  TagWritePostscript(im, "./results/DBG_11.debug_quads.ps", zarray_size(quads), quad_outline, true);
}

// The lower limits leave room for neighbourhood operations. The stride test rules out overlapping
// rows, and the pixel count is taken in 64 bits so that the product cannot overflow before it is
// compared.
bool TagImageUsable(const image_u8* im) {
  return im != nullptr && im->pixels != nullptr && im->width >= 4 && im->height >= 4 && im->stride >= im->width &&
         im->width <= kTagMaxImageSide && im->height <= kTagMaxImageSide &&
         static_cast<int64_t>(im->width) * im->height <= kTagMaxImagePixels;
}

}  // namespace

// Returns detections sorted by id, to be freed with apriltag_detections_destroy. Without families
// the list is empty; an unusable image or setting, or a failed step, gives nullptr instead, so
// callers have to tell the two apart. Each detection points to its family, which must outlive it.
zarray* apriltag_detector_detect(apriltag_detector* td, image_u8* im_orig) {
  if (td == nullptr || td->families == nullptr || zarray_size(td->families) == 0) {
    std::printf("apriltag: No tag families enabled.");
    return zarray_create(sizeof(apriltag_detection*));
  }
  // Writing !(decimation > 0) refuses NaN along with zero and negative values.
  if (!TagImageUsable(im_orig) || td->scratch_main == nullptr || td->scratch_aux == nullptr ||
      !(td->decimation > 0) || td->thread_count < 1) {
    return nullptr;
  }
  timeprofile_clear(td->profile);
  timeprofile_stamp(td->profile, "init");
  // With a decimation of 1 or less this stays the caller's own image. It must then not be
  // destroyed here, and the blur below writes into it.
  image_u8* quad_im = im_orig;
  if (td->decimation > 1) {
    quad_im = image_u8_decimate(im_orig, td->decimation);
    if (quad_im == nullptr) return nullptr;
    timeprofile_stamp(td->profile, "decimate");
  }
  // Reduction can shrink a valid image too far: 6 x 6 at a decimation of 2 becomes 3 x 3.
  if (quad_im->width < 4 || quad_im->height < 4) {
    if (quad_im != im_orig) image_u8_destroy(quad_im);
    return nullptr;
  }
  if (td->blur_sigma != 0) {
    const double sigma = std::fabs(static_cast<double>(td->blur_sigma));
    const double four = 4 * sigma;
    // The kernel is about four sigma wide and made odd so that it has a centre: sigma 0.8 gives 3,
    // sigma 1 gives 5. A sigma below 0.5 gives 1, which means no blur, and so does a huge or NaN
    // value, which could not be cast.
    const int ksz = four < 1e6 ? (static_cast<int>(four) | 1) : 1;
    if (ksz > 1) {
      if (td->blur_sigma > 0) {
        image_u8_gaussian_blur(quad_im, sigma, ksz);
      } else if (image_u8* orig = image_u8_copy(quad_im)) {
        image_u8_gaussian_blur(quad_im, sigma, ksz);
        for (int y = 0; y < orig->height; ++y) {
          for (int x = 0; x < orig->width; ++x) {
            const int64_t at = static_cast<int64_t>(y) * orig->stride + x;
            int v = 2 * orig->pixels[at] - quad_im->pixels[at];
            v = v < 0 ? 0 : (v > 255 ? 255 : v);
            quad_im->pixels[at] = static_cast<uint8_t>(v);
          }
        }
        image_u8_destroy(orig);
      }
    }
  }
  if (td->debug) image_u8_write_pnm(quad_im, "./results/DBG_01.debug_preprocess.pnm");
  zarray* quads = apriltag_quad_thresh(td, quad_im);
  if (quad_im != im_orig) image_u8_destroy(quad_im);
  if (quads == nullptr) return nullptr;
  if (td->decimation > 1) {
    for (int i = 0; i < zarray_size(quads); ++i) {
      auto* q = static_cast<quad*>(zarray_get_volatile(quads, i));
      for (int k = 0; k < 4; ++k) {
        for (int c = 0; c < 2; ++c) {
          // 1.5 has an exact float value, so the comparison is reliable. This factor scales from
          // the image corner, 10 to 15, while the others scale about pixel centres: at 2, the
          // position 10.5 becomes 20.5.
          if (td->decimation == 1.5f) {
            q->corners[k][c] *= td->decimation;
          } else {
            q->corners[k][c] =
                static_cast<float>((static_cast<double>(q->corners[k][c]) - 0.5) * td->decimation + 0.5);
          }
        }
      }
    }
  }
  zarray* detections = zarray_create(sizeof(apriltag_detection*));
  if (detections == nullptr) {
    zarray_destroy(quads);
    return nullptr;
  }
  image_u8* sample_image = nullptr;
  if (td->debug) {
    TagWriteQuadLines(im_orig, quads, "./results/DBG_06.debug_quads_raw.pnm");
    sample_image = image_u8_copy(im_orig);
  }
  for (int i = 0; i < zarray_size(quads); ++i) {
    auto* q = static_cast<quad*>(zarray_get_volatile(quads, i));
    // Refinement uses the full-size image to win back precision lost by the reduction. It must
    // come before the homographies, which are computed from the corners.
    if (td->edge_refinement) refine_quad_edges(td, im_orig, q);
    // A failed update leaves both matrices null, so the cleanup at the end still holds for this
    // quad.
    if (!quad_update_homographies(q)) continue;
    // A quad is tried with every family of its polarity and can yield a detection for more than
    // one.
    for (int f = 0; f < zarray_size(td->families); ++f) {
      apriltag_family* family;
      zarray_get(td->families, f, &family);
      if (family->inverted_border != q->inverted_border) continue;
      hamming_entry entry;
      const float margin = decode_quad(td, family, im_orig, q, &entry, sample_image);
      // A negative or NaN margin is refused, and so is distance 255, the mark decode_quad sets
      // when it gives up.
      if (!(margin >= 0) || entry.distance == 255) continue;
      auto* det = static_cast<apriltag_detection*>(tag_calloc(1, sizeof(apriltag_detection)));
      if (det == nullptr) continue;
      det->family = family;
      det->id = entry.index;
      det->hamming = entry.distance;
      det->margin = margin;
      // The code may have been read with the tag turned, in quarter turns: a rotation of 1 gives
      // 90 degrees. Multiplying R on the right turns the tag coordinates before they are mapped to
      // the image, so centre and corners follow the tag's own orientation.
      const double theta = entry.rotation * M_PI * 0.5;
      const double c = std::cos(theta), s = std::sin(theta);
      const double rv[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
      matd_t* R = matd_create_data(3, 3, rv);
      det->homography = R != nullptr ? matd_multiply(q->homography, R) : nullptr;
      matd_destroy(R);
      if (det->homography == nullptr) {
        tag_free(det);
        continue;
      }
      homography_project(det->homography, 0, 0, &det->center[0], &det->center[1]);
      // This order starts at (-1, 1), unlike the quad's corners, which start at (-1, -1). Code
      // that compares the two must not match them by index.
      static const double kTagCorners[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
      for (int k = 0; k < 4; ++k) {
        homography_project(det->homography, kTagCorners[k][0], kTagCorners[k][1], &det->corners[k][0],
                           &det->corners[k][1]);
      }
      // The array stores the pointer and thereby takes over the detection. If it cannot grow, the
      // detection has to be freed here.
      if (!zarray_add(detections, &det)) apriltag_detection_destroy(det);
    }
  }
  if (sample_image != nullptr) {
    image_u8_write_pnm(sample_image, "./results/DBG_07.debug_samples.pnm");
    image_u8_destroy(sample_image);
  }
  if (td->debug) TagWriteQuadLines(im_orig, quads, "./results/DBG_08.debug_quads_fixed.pnm");
  timeprofile_stamp(td->profile, "decode+refinement");
  // Several quads can come from one tag, for example from nearby edges, so the best reading per id
  // and family is kept.
  TagRemoveDuplicates(detections, TagPipelinePreference);
  timeprofile_stamp(td->profile, "reconcile");
  // Has to stay between the removal of duplicates and the release of the quads, as it draws both.
  if (td->debug) TagWriteOutputDebug(im_orig, detections, quads);
  timeprofile_stamp(td->profile, "debug output");
  // The quads lie in the array by value, but their matrices are separate allocations that
  // destroying the array does not reach.
  for (int i = 0; i < zarray_size(quads); ++i) {
    auto* q = static_cast<quad*>(zarray_get_volatile(quads, i));
    matd_destroy(q->homography);
    matd_destroy(q->inverse_homography);
  }
  zarray_destroy(quads);
  // Needed because removing duplicates does not keep the order.
  zarray_sort(detections, compare_detection_ids);
  timeprofile_stamp(td->profile, "cleanup");
  return detections;
}

// Hands the detections of source over to target, then drops duplicates, some of which may have
// come from source. Afterwards source still holds the old pointers, so free just its array with
// zarray_destroy and not the elements. The target is not sorted again.
void apriltag_detection_merge(zarray* target, zarray* source) {
  for (int i = 0; i < zarray_size(source); ++i) {
    apriltag_detection* det;
    zarray_get(source, i, &det);
    zarray_add(target, &det);
  }
  TagRemoveDuplicates(target, TagMergePreference);
}

// ---- the quad stage ----

zarray* apriltag_quad_thresh(apriltag_detector* td, const image_u8* im) {
  // Goes from the thresholded image to connected regions, to clusters of edge points between them,
  // to fitted quads. Each step needs the one before, and each failure frees what exists so far and
  // returns nullptr. The caller owns the quads, whose corners are in the pixels of im.
  const int w = im->width, h = im->height;
  image_u8* threshim = threshold(td, im);
  if (threshim == nullptr) return nullptr;
  const int ts = threshim->stride;
  if (td->debug) image_u8_write_pnm(threshim, "./results/DBG_02.debug_threshold.pnm");
  unionfind* uf = connected_components(threshim, w, h, ts);
  if (uf == nullptr) {
    image_u8_destroy(threshim);
    return nullptr;
  }
  if (td->debug) {
    image_u8x3* d = image_u8x3_create(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    // Holds one colour per region, looked up by its representative pixel. Zero can stand for "not
    // chosen yet", since every channel of a chosen colour is at least 50.
    auto* colours = static_cast<uint32_t*>(tag_calloc(static_cast<uint64_t>(w) * h, sizeof(uint32_t)));
    if (d != nullptr && colours != nullptr) {
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const uint32_t v = unionfind_get_representative(uf, static_cast<uint32_t>(y * w + x));
          // Regions below the minimum size are not drawn, which shows how much of the image is too
          // small to matter.
          if (unionfind_get_set_size(uf, v) < static_cast<uint32_t>(td->min_cluster_points)) continue;
          uint32_t colour = colours[v];
          if (colour == 0) {
            const uint32_t r = 50 + std::rand() % 150, g = 50 + std::rand() % 150, b = 50 + std::rand() % 150;
            colour = (r << 16) | (g << 8) | b;
            colours[v] = colour;
          }
          uint8_t* p = &d->pixels[static_cast<int64_t>(y) * d->stride + 3 * x];
          p[0] = static_cast<uint8_t>(colour >> 16);
          p[1] = static_cast<uint8_t>(colour >> 8);
          p[2] = static_cast<uint8_t>(colour);
        }
      }
      image_u8x3_write_pnm(d, "./results/DBG_03.debug_segmentation.pnm");
    }
    tag_free(colours);
    image_u8x3_destroy(d);
  }
  timeprofile_stamp(td->profile, "unionfind");
  zarray* clusters = zarray_create(sizeof(zarray));
  // points is kept apart from clusters and released only after the quads are fitted. A single null
  // test covers the failure of either allocation.
  zarray* points = clusters != nullptr ? gradient_clusters(td, threshim, w, h, ts, uf, clusters) : nullptr;
  if (points == nullptr) {
    zarray_destroy(clusters);
    unionfind_destroy(uf);
    image_u8_destroy(threshim);
    return nullptr;
  }
  if (td->debug) {
    image_u8x3* d = image_u8x3_create(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    if (d != nullptr) {
      for (int i = 0; i < zarray_size(clusters); ++i) {
        const auto* cluster = static_cast<const zarray*>(zarray_get_volatile(clusters, i));
        const uint8_t r = static_cast<uint8_t>(50 + std::rand() % 150);
        const uint8_t g = static_cast<uint8_t>(50 + std::rand() % 150);
        const uint8_t b = static_cast<uint8_t>(50 + std::rand() % 150);
        const int n = zarray_size(cluster);
        // These tests only choose what is drawn; the cluster stays in the list that goes to
        // fit_quads.
        if (n < 24 || n > td->max_cluster_points) continue;
        int xmin = INT32_MAX, xmax = 0, ymin = INT32_MAX, ymax = 0;
        for (int k = 0; k < n; ++k) {
          const auto* p = static_cast<const edge_point*>(zarray_get_volatile(cluster, k));
          xmin = std::min(xmin, static_cast<int>(p->x));
          xmax = std::max(xmax, static_cast<int>(p->x));
          ymin = std::min(ymin, static_cast<int>(p->y));
          ymax = std::max(ymax, static_cast<int>(p->y));
        }
        const int bw = xmax - xmin, bh = ymax - ymin;
        // Point coordinates are in half pixels, so this means less than two pixels. It also keeps
        // the divisors in the next test away from zero.
        if (bw < 4 || bh < 4) continue;
        // Skips boxes more than twice as long as wide, in either direction: 40 x 10 gives a ratio
        // of 4.
        if (std::max(static_cast<double>(bw) / bh, static_cast<double>(bh) / bw) > 2) continue;
        for (int k = 0; k < n; ++k) {
          const auto* p = static_cast<const edge_point*>(zarray_get_volatile(cluster, k));
          // Halving turns the half-pixel coordinates back into pixel indices.
          uint8_t* px = &d->pixels[static_cast<int64_t>(p->y / 2) * d->stride + 3 * (p->x / 2)];
          px[0] = r;
          px[1] = g;
          px[2] = b;
        }
      }
      image_u8x3_write_pnm(d, "./results/DBG_04.debug_clusters.pnm");
      image_u8x3_destroy(d);
    }
  }
  // The clusters no longer need the thresholded image, and fit_quads works on im, so the memory
  // can go before that step.
  image_u8_destroy(threshim);
  timeprofile_stamp(td->profile, "make clusters");
  // May give nullptr. The code below then skips the drawing, still releases the work data and
  // passes the nullptr on.
  zarray* quads = fit_quads(td, clusters, im);
  if (td->debug && quads != nullptr) {
    FILE* f = std::fopen("./results/DBG_05.debug_lines.ps", "w");
    if (f != nullptr) {
      std::fprintf(f, "%%!PS\n\n");
      // Same page fit and mirrored y axis as in TagWritePostscript, but with 15 decimals and
      // without showpage.
      const double scale = std::min(612.0 / w, 792.0 / h);
      std::fprintf(f, "%.15f %.15f scale\n", scale, scale);
      std::fprintf(f, "0 %d translate\n", h);
      std::fprintf(f, "1 -1 scale\n");
      if (image_u8* dark = TagDarkened(im)) {
        TagWritePostscriptImage(f, dark);
        image_u8_destroy(dark);
      }
      for (int i = 0; i < zarray_size(quads); ++i) {
        const auto* q = static_cast<const quad*>(zarray_get_volatile(quads, i));
        const float r = (100 + std::rand() % 155) / 255.0f;
        const float g = (100 + std::rand() % 155) / 255.0f;
        const float b = (100 + std::rand() % 155) / 255.0f;
        std::fprintf(f, "%f %f %f setrgbcolor\n", r, g, b);
        std::fprintf(f, "%.15f %.15f moveto %.15f %.15f lineto %.15f %.15f lineto %.15f %.15f lineto %.15f %.15f lineto stroke\n",
                     q->corners[0][0], q->corners[0][1], q->corners[1][0], q->corners[1][1], q->corners[2][0],
                     q->corners[2][1], q->corners[3][0], q->corners[3][1], q->corners[0][0], q->corners[0][1]);
      }
      std::fclose(f);
    }
  }
  timeprofile_stamp(td->profile, "fit quads to clusters");
  unionfind_destroy(uf);
  zarray_destroy(clusters);
  zarray_destroy(points);
  return quads;
}

}  // namespace tag
}  // namespace vxa
