// Binarising by 4 x 4 tiles, joining equal neighbours into components and
// gathering the boundary points between touching dark and light components.

#include <algorithm>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "application/tag_detection/tag_detector.h"

namespace vxa {
namespace tag {

unionfind* unionfind_create(uint32_t count) {
  auto* uf = static_cast<unionfind*>(tag_calloc(1, sizeof(unionfind)));
  if (uf == nullptr) return nullptr;
  uf->node_count = count;
  uf->nodes = static_cast<unionfind_node*>(tag_malloc(sizeof(unionfind_node) * (static_cast<uint64_t>(count) + 1)));
  if (uf->nodes == nullptr) {
    tag_free(uf);
    return nullptr;
  }
  for (uint64_t i = 0; i <= count; ++i) {
    uf->nodes[i].parent = static_cast<uint32_t>(i);
    uf->nodes[i].size = 1;
  }
  return uf;
}

void unionfind_destroy(unionfind* uf) {
  if (uf == nullptr) return;
  tag_free(uf->nodes);
  tag_free(uf);
}

uint32_t unionfind_get_representative(unionfind* uf, uint32_t id) {
  uint32_t root = id;
  while (uf->nodes[root].parent != root) root = uf->nodes[root].parent;
  while (uf->nodes[id].parent != root) {
    const uint32_t next = uf->nodes[id].parent;
    uf->nodes[id].parent = root;
    id = next;
  }
  return root;
}

uint32_t unionfind_get_set_size(unionfind* uf, uint32_t id) { return uf->nodes[unionfind_get_representative(uf, id)].size; }

uint32_t unionfind_connect(unionfind* uf, uint32_t a, uint32_t b) {
  const uint32_t ra = unionfind_get_representative(uf, a);
  const uint32_t rb = unionfind_get_representative(uf, b);
  if (ra == rb) return ra;
  if (uf->nodes[rb].size < uf->nodes[ra].size) {
    uf->nodes[rb].parent = ra;
    uf->nodes[ra].size += uf->nodes[rb].size;
    return ra;
  }
  uf->nodes[ra].parent = rb;
  uf->nodes[rb].size += uf->nodes[ra].size;
  return rb;
}

namespace {

// Maxima and minima of the 4 x 4 tiles of one row of whole tiles.
void TagTileBounds(const uint8_t* p, int s, int tw, uint8_t* mx, uint8_t* mn) {
  int tx = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi32(0xFF);
  for (; tx + 4 <= tw; tx += 4) {
    const uint8_t* q = p + 4 * tx;
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + s));
    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2 * s));
    const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 3 * s));
    __m128i hi = _mm_max_epu8(_mm_max_epu8(r0, r1), _mm_max_epu8(r2, r3));
    __m128i lo = _mm_min_epu8(_mm_min_epu8(r0, r1), _mm_min_epu8(r2, r3));
    // The lowest byte of each 32-bit lane gathers its four bytes.
    hi = _mm_max_epu8(hi, _mm_srli_epi32(hi, 8));
    hi = _mm_max_epu8(hi, _mm_srli_epi32(hi, 16));
    lo = _mm_min_epu8(lo, _mm_srli_epi32(lo, 8));
    lo = _mm_min_epu8(lo, _mm_srli_epi32(lo, 16));
    hi = _mm_and_si128(hi, low);
    lo = _mm_and_si128(lo, low);
    hi = _mm_packus_epi16(_mm_packs_epi32(hi, hi), hi);
    lo = _mm_packus_epi16(_mm_packs_epi32(lo, lo), lo);
    const int32_t h4 = _mm_cvtsi128_si32(hi), l4 = _mm_cvtsi128_si32(lo);
    std::memcpy(mx + tx, &h4, 4);
    std::memcpy(mn + tx, &l4, 4);
  }
#endif
  for (; tx < tw; ++tx) {
    uint8_t hi = 0, lo = 255;
    for (int dy = 0; dy < 4; ++dy) {
      const uint8_t* row = p + static_cast<int64_t>(dy) * s + 4 * tx;
      for (int dx = 0; dx < 4; ++dx) {
        hi = std::max(hi, row[dx]);
        lo = std::min(lo, row[dx]);
      }
    }
    mx[tx] = hi;
    mn[tx] = lo;
  }
}

// 255 above the threshold, else 0; 127 where the tile is low-contrast.
void TagBinariseRow(const uint8_t* in, const uint8_t* thresh, const uint8_t* flat, int n, uint8_t* out) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i grey = _mm_set1_epi8(127);
  for (; x + 16 <= n; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(thresh + x));
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flat + x));
    // v <= t exactly when max(v, t) == t.
    const __m128i at_most = _mm_cmpeq_epi8(_mm_max_epu8(v, t), t);
    const __m128i above = _mm_andnot_si128(at_most, _mm_set1_epi8(static_cast<char>(0xFF)));
    const __m128i r = _mm_or_si128(_mm_and_si128(f, grey), _mm_andnot_si128(f, above));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), r);
  }
#endif
  for (; x < n; ++x) out[x] = flat[x] ? 127 : (in[x] > thresh[x] ? 255 : 0);
}

}  // namespace

image_u8* threshold(apriltag_detector* td, const image_u8* im) {
  const int w = im->width, h = im->height, s = im->stride;
  const int tw = w / 4, th = h / 4;
  if (tw <= 0 || th <= 0) return nullptr;
  auto* out = static_cast<image_u8*>(tag_calloc(1, sizeof(image_u8)));
  if (out == nullptr) return nullptr;
  out->width = w;
  out->height = h;
  out->stride = s;
  // Every pixel is written below; only the bytes past the width are
  // cleared here.
  out->pixels = static_cast<uint8_t*>(tag_malloc(static_cast<uint64_t>(h) * s));
  if (out->pixels != nullptr && s > w) {
    for (int y = 0; y < h; ++y) std::memset(&out->pixels[static_cast<int64_t>(y) * s + w], 0, static_cast<size_t>(s - w));
  }
  const uint64_t tiles = static_cast<uint64_t>(tw) * th;
  auto* im_max = static_cast<uint8_t*>(tag_malloc(tiles));
  auto* im_min = static_cast<uint8_t*>(tag_malloc(tiles));
  auto* bl_max = static_cast<uint8_t*>(tag_malloc(tiles));
  auto* bl_min = static_cast<uint8_t*>(tag_malloc(tiles));
  if (out->pixels == nullptr || im_max == nullptr || im_min == nullptr || bl_max == nullptr || bl_min == nullptr) {
    tag_free(im_max);
    tag_free(im_min);
    tag_free(bl_max);
    tag_free(bl_min);
    image_u8_destroy(out);
    return nullptr;
  }
  for (int ty = 0; ty < th; ++ty) {
    TagTileBounds(&im->pixels[static_cast<int64_t>(ty) * 4 * s], s, tw, &im_max[ty * tw], &im_min[ty * tw]);
  }
  // The 3 x 3 blocks, as a maximum (minimum) over three tiles of a row and
  // then over three rows: the same as over the nine tiles.
  for (int ty = 0; ty < th; ++ty) {
    const uint8_t* mx_row = &im_max[ty * tw];
    const uint8_t* mn_row = &im_min[ty * tw];
    uint8_t* mx_out = &bl_max[ty * tw];
    uint8_t* mn_out = &bl_min[ty * tw];
    for (int tx = 0; tx < tw; ++tx) {
      const int a = tx > 0 ? tx - 1 : tx, b = tx + 1 < tw ? tx + 1 : tx;
      mx_out[tx] = std::max(std::max(mx_row[a], mx_row[tx]), mx_row[b]);
      mn_out[tx] = std::min(std::min(mn_row[a], mn_row[tx]), mn_row[b]);
    }
  }
  {
    // The row maxima are in bl_*; the three-row results go to im_*, which
    // then become the block bounds.
    for (int ty = 0; ty < th; ++ty) {
      const int a = ty > 0 ? ty - 1 : ty, b = ty + 1 < th ? ty + 1 : ty;
      const uint8_t* x0 = &bl_max[a * tw];
      const uint8_t* x1 = &bl_max[ty * tw];
      const uint8_t* x2 = &bl_max[b * tw];
      const uint8_t* n0 = &bl_min[a * tw];
      const uint8_t* n1 = &bl_min[ty * tw];
      const uint8_t* n2 = &bl_min[b * tw];
      uint8_t* mx_out = &im_max[ty * tw];
      uint8_t* mn_out = &im_min[ty * tw];
      const uint8_t cap = td->white_cap;
      for (int tx = 0; tx < tw; ++tx) {
        mx_out[tx] = std::min(std::max(std::max(x0[tx], x1[tx]), x2[tx]), cap);
        mn_out[tx] = std::min(std::min(n0[tx], n1[tx]), n2[tx]);
      }
    }
    std::swap(im_max, bl_max);
    std::swap(im_min, bl_min);
  }
  {
    // Per pixel column of a tile row: its tile's threshold and whether the
    // tile is low-contrast.
    auto* limits = static_cast<uint8_t*>(tag_malloc(2 * static_cast<uint64_t>(tw) * 4 + 16));
    if (limits == nullptr) {
      tag_free(im_max);
      tag_free(im_min);
      tag_free(bl_max);
      tag_free(bl_min);
      image_u8_destroy(out);
      return nullptr;
    }
    uint8_t* thresh_of = limits;
    uint8_t* flat_of = limits + 4 * tw;
    for (int ty = 0; ty < th; ++ty) {
      for (int tx = 0; tx < tw; ++tx) {
        const int mn = bl_min[ty * tw + tx], mx = bl_max[ty * tw + tx];
        const bool flat = mx - mn < td->min_contrast;
        const uint8_t thresh = static_cast<uint8_t>(mn + (mx - mn) / 2);
        std::memset(&thresh_of[4 * tx], thresh, 4);
        std::memset(&flat_of[4 * tx], flat ? 0xFF : 0, 4);
      }
      for (int dy = 0; dy < 4; ++dy) {
        const int64_t base = static_cast<int64_t>(ty * 4 + dy) * s;
        TagBinariseRow(&im->pixels[base], thresh_of, flat_of, 4 * tw, &out->pixels[base]);
      }
    }
    tag_free(limits);
  }
  // Pixels past the whole tiles take the nearest tile's bounds.
  for (int y = 0; y < h; ++y) {
    const int x0 = y >= th * 4 ? 0 : tw * 4;
    const int ty = std::min(y / 4, th - 1);
    for (int x = x0; x < w; ++x) {
      const int tx = std::min(x / 4, tw - 1);
      const int mn = bl_min[ty * tw + tx], mx = bl_max[ty * tw + tx];
      const int thresh = mn + (mx - mn) / 2;
      const int64_t at = static_cast<int64_t>(y) * s + x;
      out->pixels[at] = im->pixels[at] > thresh ? 255 : 0;
    }
  }
  tag_free(im_max);
  tag_free(im_min);
  tag_free(bl_max);
  tag_free(bl_min);
  if (td->morph_close) {
    image_u8* tmp = image_u8_create_alignment(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1);
    if (tmp != nullptr) {
      // Same stride as the thresholded image, so both index alike.
      tag_free(tmp->pixels);
      tmp->stride = s;
      tmp->pixels = static_cast<uint8_t*>(tag_calloc(1, static_cast<uint64_t>(h) * s));
    }
    if (tmp != nullptr && tmp->pixels != nullptr) {
      for (int y = 1; y + 1 < h; ++y) {
        for (int x = 1; x + 1 < w; ++x) {
          uint8_t v = 0;
          for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) v = std::max(v, out->pixels[static_cast<int64_t>(y + dy) * s + x + dx]);
          }
          tmp->pixels[static_cast<int64_t>(y) * s + x] = v;
        }
      }
      for (int y = 1; y + 1 < h; ++y) {
        for (int x = 1; x + 1 < w; ++x) {
          uint8_t v = 255;
          for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) v = std::min(v, tmp->pixels[static_cast<int64_t>(y + dy) * s + x + dx]);
          }
          out->pixels[static_cast<int64_t>(y) * s + x] = v;
        }
      }
    }
    image_u8_destroy(tmp);
  }
  timeprofile_stamp(td->profile, "threshold");
  return out;
}

namespace {

inline uint32_t TagRootOf(unionfind_node* n, uint32_t id) {
  uint32_t root = id;
  while (n[root].parent != root) root = n[root].parent;
  while (n[id].parent != root) {
    const uint32_t next = n[id].parent;
    n[id].parent = root;
    id = next;
  }
  return root;
}

// The union rule of unionfind_connect for a first argument whose root `ra`
// is already known.
inline uint32_t TagJoinRoot(unionfind_node* n, uint32_t ra, uint32_t b) {
  const uint32_t rb = TagRootOf(n, b);
  if (ra == rb) return ra;
  if (n[rb].size < n[ra].size) {
    n[rb].parent = ra;
    n[ra].size += n[rb].size;
    return ra;
  }
  n[ra].parent = rb;
  n[rb].size += n[ra].size;
  return rb;
}

}  // namespace

// The joins are those of the plain scan, in the same order, so every set
// ends with the same root and size. What is saved is finding roots already
// known: a pixel is alone until its first join, and its left neighbour's
// root is the one that neighbour's own joins ended with (nothing has been
// joined since).
unionfind* connected_components(const image_u8* im, int w, int h, int s) {
  // Each row's nodes are made lone sets just before the row is scanned
  // (joins reach back one row only), while they are still in the cache.
  auto* uf = static_cast<unionfind*>(tag_calloc(1, sizeof(unionfind)));
  if (uf == nullptr) return nullptr;
  const uint32_t count = static_cast<uint32_t>(w) * static_cast<uint32_t>(h);
  uf->node_count = count;
  uf->nodes = static_cast<unionfind_node*>(tag_malloc(sizeof(unionfind_node) * (static_cast<uint64_t>(count) + 1)));
  if (uf->nodes == nullptr) {
    tag_free(uf);
    return nullptr;
  }
  unionfind_node* n = uf->nodes;
  const uint32_t uw = static_cast<uint32_t>(w);
  auto lone_row = [&](uint32_t first) {
    for (uint32_t i = first; i < first + uw; ++i) n[i] = {i, 1};
  };
  n[count] = {count, 1};
  const uint8_t* p = im->pixels;
  uint32_t left_root = 0;
  if (h > 0) lone_row(0);
  for (int x = 1; x < w - 1; ++x) {
    const uint8_t v = p[x];
    if (v == 127) continue;
    const uint32_t id = static_cast<uint32_t>(x);
    uint32_t root = id;
    if (p[x - 1] == v) {
      if (x >= 2) {
        n[id].parent = left_root;
        n[left_root].size += 1;
        root = left_root;
      } else {
        root = TagJoinRoot(n, id, id - 1);
      }
    }
    left_root = root;
  }
  for (int y = 1; y < h; ++y) {
    const uint8_t* row = &p[static_cast<int64_t>(y) * s];
    const uint8_t* up = &p[static_cast<int64_t>(y - 1) * s];
    const uint32_t row_id = static_cast<uint32_t>(y) * uw;
    lone_row(row_id);
    int x = 1;
    while (x < w - 1) {
      int stop = x < 2 ? 2 : w - 1;
#if defined(__SSE2__)
      // Sixteen pixels whose left, upper left, upper and upper right
      // neighbours all share their value only join their left neighbour,
      // and a lone pixel joining a set leaves its root as it was; sixteen
      // low-contrast pixels join nothing.
      if (x >= 2 && x + 17 <= w) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        const __m128i same = _mm_and_si128(
            _mm_and_si128(_mm_cmpeq_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x - 1))),
                          _mm_cmpeq_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + x)))),
            _mm_and_si128(_mm_cmpeq_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + x - 1))),
                          _mm_cmpeq_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + x + 1)))));
        const int grey = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(127)));
        if (grey == 0xFFFF) {
          x += 16;
          continue;
        }
        if (grey == 0 && _mm_movemask_epi8(same) == 0xFFFF) {
          const uint32_t id = row_id + static_cast<uint32_t>(x);
          for (uint32_t i = 0; i < 16; ++i) n[id + i].parent = left_root;
          n[left_root].size += 16;
          x += 16;
          continue;
        }
        stop = x + 16;
      }
#endif
      for (; x < stop; ++x) {
        const uint8_t v = row[x];
        if (v == 127) continue;
        const uint32_t id = row_id + static_cast<uint32_t>(x);
        const uint8_t L = row[x - 1], U = up[x], UL = up[x - 1], UR = up[x + 1];
        uint32_t root = id;
        if (L == v) {
          if (x >= 2) {
            // A lone pixel joins a set at least as large: it goes under it.
            n[id].parent = left_root;
            n[left_root].size += 1;
            root = left_root;
          } else {
            root = TagJoinRoot(n, id, id - 1);
          }
        }
        if (U == v && (x == 1 || !(L == UL && UL == U))) root = TagJoinRoot(n, root, id - uw);
        if (v == 255) {
          if (UL == 255 && (x == 1 || !(L == UL || U == UL))) root = TagJoinRoot(n, root, id - uw - 1);
          if (UR == 255 && U != UR) root = TagJoinRoot(n, root, id - uw + 1);
        }
        left_root = root;
      }
    }
  }
  return uf;
}

namespace {

struct cluster_entry {
  uint64_t id;
  uint32_t offset;
  uint32_t fill;
  uint32_t count;
  // The next entry in the bucket's chain, as its number + 1 (0: none).
  uint32_t next;
};

constexpr uint32_t kTagChunkEntries = 2048;
// Entry numbers leave the two top bits of a kept pair free.
constexpr uint32_t kTagMaxEntries = 1u << 30;

// Entries are told by their number in the order they were made: entry i is
// slot i % 2048 of chunk i / 2048. A bucket holds its chain's first entry
// as its number + 1 (0: an empty bucket), in half the room of a pointer.
struct TagClusterTable {
  uint32_t* buckets = nullptr;
  uint64_t bucket_count = 0;
  cluster_entry** chunks = nullptr;
  uint64_t chunk_room = 0;
  uint64_t chunk_count = 0;
  uint32_t chunk_fill = 0;
  uint32_t entry_count = 0;
  cluster_entry& Entry(uint32_t number) const { return chunks[number / kTagChunkEntries][number % kTagChunkEntries]; }
};

// A new zeroed entry's number, or kTagMaxEntries when none can be had.
uint32_t TagNewEntry(TagClusterTable& t) {
  if (t.entry_count == kTagMaxEntries) return kTagMaxEntries;
  if (t.chunk_count == 0 || t.chunk_fill == kTagChunkEntries) {
    if (t.chunk_count == t.chunk_room) {
      const uint64_t room = t.chunk_room * 2 + 1;
      auto* grown = static_cast<cluster_entry**>(tag_realloc(t.chunks, room * sizeof(cluster_entry*)));
      if (grown == nullptr) return kTagMaxEntries;
      t.chunks = grown;
      t.chunk_room = room;
    }
    auto* chunk = static_cast<cluster_entry*>(tag_calloc(kTagChunkEntries, sizeof(cluster_entry)));
    if (chunk == nullptr) return kTagMaxEntries;
    t.chunks[t.chunk_count++] = chunk;
    t.chunk_fill = 0;
  }
  ++t.chunk_fill;
  return t.entry_count++;
}

constexpr uint32_t kTagNoRoot = 0xFFFFFFFEu;
constexpr uint32_t kTagRootUnknown = 0xFFFFFFFFu;

// The root of pixel `id` (value `v`) when its component has at least 25
// pixels, else kTagNoRoot; found once per pixel and kept in `memo`.
inline uint32_t TagBigRoot(uint32_t& memo, uint8_t v, uint32_t id, unionfind_node* n) {
  if (memo == kTagRootUnknown) {
    if (v == 127) {
      memo = kTagNoRoot;
    } else {
      const uint32_t r = TagRootOf(n, id);
      memo = n[r].size < 25 ? kTagNoRoot : r;
    }
  }
  return memo;
}

// Bit i set when pixel x0 + i of the row `a` has a neighbour to the right,
// below, below left or below right (row `b`) of the opposite value; for
// 8-bit values a + b = 255 exactly when b is the complement of a.
inline uint32_t TagPairMask(const uint8_t* a, const uint8_t* b, int x0, int count) {
  uint32_t bits = 0;
  int i = 0;
#if defined(__SSE2__)
  const __m128i ones = _mm_set1_epi8(static_cast<char>(0xFF));
  for (; i + 16 <= count; i += 16) {
    const int x = x0 + i;
    const __m128i c = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)), ones);
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x + 1));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
    const __m128i dl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x - 1));
    const __m128i dr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x + 1));
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, r), _mm_cmpeq_epi8(c, d)),
                                     _mm_or_si128(_mm_cmpeq_epi8(c, dl), _mm_cmpeq_epi8(c, dr)));
    bits |= static_cast<uint32_t>(_mm_movemask_epi8(any)) << i;
  }
#endif
  for (; i < count; ++i) {
    const int x = x0 + i;
    const uint8_t c = static_cast<uint8_t>(~a[x]);
    if (a[x + 1] == c || b[x] == c || b[x - 1] == c || b[x + 1] == c) bits |= 1u << i;
  }
  return bits;
}

// One qualifying pair as met by the scan, in 8 bytes: its cluster's entry
// number with, in the top bits, whether the neighbour lies to the left and
// whether the centre pixel is the light one (the gradient's signs), and its
// point's doubled coordinates.
struct TagPair {
  uint32_t entry_and_signs;
  uint16_t x, y;
};

constexpr uint32_t kTagPairLeft = 1u << 31;
constexpr uint32_t kTagPairLight = 1u << 30;
constexpr uint32_t kTagPairEntry = kTagPairLight - 1;

// Pairs in blocks that are never moved once filled.
struct TagPairList {
  static constexpr uint64_t kBlock = 65536;
  TagPair** blocks = nullptr;
  uint64_t block_count = 0;
  uint64_t block_room = 0;
  uint64_t count = 0;
  ~TagPairList() {
    for (uint64_t i = 0; i < block_count; ++i) tag_free(blocks[i]);
    tag_free(blocks);
  }
  bool Add(const TagPair& p) {
    if (count == block_count * kBlock) {
      if (block_count == block_room) {
        const uint64_t room = block_room * 2 + 8;
        auto* more = static_cast<TagPair**>(tag_realloc(blocks, room * sizeof(TagPair*)));
        if (more == nullptr) return false;
        blocks = more;
        block_room = room;
      }
      blocks[block_count] = static_cast<TagPair*>(tag_malloc(kBlock * sizeof(TagPair)));
      if (blocks[block_count] == nullptr) return false;
      ++block_count;
    }
    blocks[count / kBlock][count % kBlock] = p;
    ++count;
    return true;
  }
  const TagPair& At(uint64_t i) const { return blocks[i / kBlock][i % kBlock]; }
};

// Walks every qualifying pair of the inner pixels in the scan order: rows,
// then columns, then the neighbours right, below, below left, below right.
// Only pixels with an opposite neighbour are looked at, and each pixel's
// root is found once, not once per pair.
template <typename Visit>
bool TagScanPairs(const image_u8* im, int w, int s, int y0, int y1, unionfind* uf, Visit visit) {
  if (y1 <= y0 || w < 3) return true;
  const uint64_t row_bytes = sizeof(uint32_t) * static_cast<uint64_t>(w);
  auto* rows = static_cast<uint32_t*>(tag_malloc(2 * row_bytes));
  if (rows == nullptr) return false;
  uint32_t* here = rows;
  uint32_t* below = rows + w;
  const uint32_t uw = static_cast<uint32_t>(w);
  std::memset(here, 0xFF, row_bytes);
  unionfind_node* n = uf->nodes;
  bool ok = true;
  for (int y = y0; y < y1 && ok; ++y) {
    const uint8_t* a = &im->pixels[static_cast<int64_t>(y) * s];
    const uint8_t* b = a + s;
    const uint32_t id_a = static_cast<uint32_t>(y) * uw, id_b = id_a + uw;
    std::memset(below, 0xFF, row_bytes);
    // The nodes of the row after the next, last touched when the components
    // were joined, are asked for a row ahead of the lookups that read them.
    if (y + 2 < y1 + 1) {
      const char* ahead = reinterpret_cast<const char*>(&n[id_b + uw]);
      for (uint64_t off = 0; off < sizeof(unionfind_node) * uw; off += 64) __builtin_prefetch(ahead + off);
    }
    for (int x0 = 1; x0 < w - 1 && ok; x0 += 32) {
      uint32_t bits = TagPairMask(a, b, x0, std::min(32, w - 1 - x0));
      while (bits != 0) {
        const int x = x0 + __builtin_ctz(bits);
        bits &= bits - 1;
        const uint8_t va = a[x];
        // Equal pixels side by side, or one above the other, in columns 1
        // to w - 2 were joined by the segmentation (their left neighbour
        // included): such a pixel takes its neighbour's root from the memo
        // instead of following parents again.
        if (here[x] == kTagRootUnknown && a[x - 1] == va && here[x - 1] != kTagRootUnknown) here[x] = here[x - 1];
        const uint32_t r0 = TagBigRoot(here[x], va, id_a + static_cast<uint32_t>(x), n);
        if (r0 == kTagNoRoot) continue;
        static const int kDx[4] = {1, 0, -1, 1};
        static const int kDy[4] = {0, 1, 1, 1};
        for (int k = 0; k < 4; ++k) {
          const int xb = x + kDx[k];
          const uint8_t vb = kDy[k] == 0 ? a[xb] : b[xb];
          if (va + vb != 255) continue;
          uint32_t r1;
          if (kDy[k] == 0) {
            // xb = x + 1: its left neighbour is the centre, of the other value.
            r1 = TagBigRoot(here[xb], vb, id_a + static_cast<uint32_t>(xb), n);
          } else {
            uint32_t& m = below[xb];
            if (m == kTagRootUnknown && xb >= 1 && xb <= w - 2) {
              if (a[xb] == vb && here[xb] != kTagRootUnknown) {
                m = here[xb];
              } else if (b[xb - 1] == vb && below[xb - 1] != kTagRootUnknown) {
                m = below[xb - 1];
              }
            }
            r1 = TagBigRoot(m, vb, id_b + static_cast<uint32_t>(xb), n);
          }
          if (r1 == kTagNoRoot) continue;
          const uint64_t cid = r0 < r1 ? (static_cast<uint64_t>(r1) << 32) | r0 : (static_cast<uint64_t>(r0) << 32) | r1;
          if (!visit(cid, x, y, kDx[k], kDy[k], va, vb)) {
            ok = false;
            break;
          }
        }
      }
    }
    std::swap(here, below);
  }
  tag_free(rows);
  return ok;
}

// The hash's high word is below 2^32 and so is the bucket count (the
// picture has fewer than 2^28 pixels), so a 32-bit remainder gives the same
// bucket as the 64-bit one.
inline uint64_t TagBucketOf(uint64_t id, uint32_t buckets) {
  return static_cast<uint32_t>((id * 2654435761ull) >> 32) % buckets;
}

}  // namespace

zarray* gradient_clusters(apriltag_detector* td, const image_u8* im, int w, int h, int s, unionfind* uf,
                          zarray* clusters) {
  const uint64_t t0 = static_cast<uint64_t>(static_cast<double>(h) * (static_cast<double>(w) * 0.2));
  const int threads = td->thread_count < 1 ? 1 : td->thread_count;
  const int chunk = (h - 1) / (1 + (h - 1) / threads) + 1;
  uint64_t bucket_count = t0 / static_cast<uint64_t>(chunk);
  if (bucket_count == 0) bucket_count = 1;
  if (bucket_count > UINT32_MAX) return nullptr;
  TagClusterTable t;
  t.bucket_count = bucket_count;
  // Cleared by writing, not obtained zero-filled: the scan reads a bucket
  // before it writes one, and a page read first is mapped twice.
  t.buckets = static_cast<uint32_t*>(tag_malloc(bucket_count * sizeof(uint32_t)));
  if (t.buckets != nullptr) std::memset(t.buckets, 0, bucket_count * sizeof(uint32_t));
  t.chunk_room = bucket_count / 1024 + 1;
  t.chunks = static_cast<cluster_entry**>(tag_calloc(t.chunk_room, sizeof(cluster_entry*)));
  zarray* points = nullptr;
  if (t.buckets != nullptr && t.chunks != nullptr) {
    // One scan counts the points of every cluster and keeps each pair with
    // its cluster, so the points are laid out without scanning again.
    TagPairList pairs;
    const uint32_t buckets32 = static_cast<uint32_t>(bucket_count);
    uint64_t last_id = 0;
    uint32_t last = kTagMaxEntries;
    const bool scanned = TagScanPairs(im, w, s, 1, h - 1, uf, [&](uint64_t cid, int x, int y, int dx, int dy, uint8_t a, uint8_t) {
      if (last == kTagMaxEntries || last_id != cid) {
        uint32_t* head = &t.buckets[TagBucketOf(cid, buckets32)];
        uint32_t link = *head;
        while (link != 0 && t.Entry(link - 1).id != cid) link = t.Entry(link - 1).next;
        if (link != 0) {
          last = link - 1;
        } else {
          last = TagNewEntry(t);
          if (last == kTagMaxEntries) return false;
          cluster_entry& e = t.Entry(last);
          e.id = cid;
          e.next = *head;
          *head = last + 1;
        }
        last_id = cid;
      }
      t.Entry(last).count++;
      const uint32_t signs = (dx < 0 ? kTagPairLeft : 0) | (a == 255 ? kTagPairLight : 0);
      return pairs.Add({last | signs, static_cast<uint16_t>(2 * x + dx), static_cast<uint16_t>(2 * y + dy)});
    });
    const bool failed = !scanned;
    timeprofile_stamp(td->profile, "do_clusters: do estimation");
    uint64_t total = 0;
    for (uint64_t b = 0; b < bucket_count; ++b) {
      for (uint32_t link = t.buckets[b]; link != 0; link = t.Entry(link - 1).next) {
        cluster_entry& e = t.Entry(link - 1);
        e.offset = static_cast<uint32_t>(total);
        total += e.count;
      }
    }
    points = zarray_create(sizeof(edge_point));
    if (points != nullptr && (failed || total > INT32_MAX ||
                              (total > 0 && !zarray_ensure_capacity(points, static_cast<int>(total))))) {
      zarray_destroy(points);
      points = nullptr;
    }
    timeprofile_stamp(td->profile, "do_clusters: do mem allocation");
    if (points != nullptr) {
      auto* base = reinterpret_cast<edge_point*>(points->data);
      for (uint64_t i = 0; i < pairs.count; ++i) {
        const TagPair& pr = pairs.At(i);
        cluster_entry& e = t.Entry(pr.entry_and_signs & kTagPairEntry);
        edge_point& p = base[e.offset + e.fill++];
        // The neighbour is to the right, below, below left or below right;
        // the step from the centre to it crosses 255 levels, downwards from
        // a light centre.
        const int16_t step = (pr.entry_and_signs & kTagPairLight) != 0 ? -255 : 255;
        const int16_t dx = (pr.entry_and_signs & kTagPairLeft) != 0 ? -1 : (pr.x & 1);
        const int16_t dy = pr.y & 1;
        p.x = pr.x;
        p.y = pr.y;
        p.gx = static_cast<int16_t>(dx * step);
        p.gy = static_cast<int16_t>(dy * step);
        p.slope = 0;
      }
      timeprofile_stamp(td->profile, "do_clusters: do connection");
      // Every cluster or none: a list that cannot take them all fails the
      // step, rather than a detection that silently misses some.
      if (t.entry_count > static_cast<uint64_t>(INT32_MAX - zarray_size(clusters)) ||
          !zarray_ensure_capacity(clusters, zarray_size(clusters) + static_cast<int>(t.entry_count))) {
        zarray_destroy(points);
        points = nullptr;
      }
      for (uint64_t b = 0; points != nullptr && b < bucket_count; ++b) {
        for (uint32_t link = t.buckets[b]; link != 0; link = t.Entry(link - 1).next) {
          const cluster_entry& e = t.Entry(link - 1);
          zarray view{};
          view.element_size = sizeof(edge_point);
          view.count = static_cast<int32_t>(e.count);
          view.capacity = static_cast<int32_t>(e.count);
          view.data = reinterpret_cast<char*>(base + e.offset);
          zarray_add(clusters, &view);
        }
      }
    }
  }
  for (uint64_t c = 0; c < t.chunk_count; ++c) tag_free(t.chunks[c]);
  tag_free(t.chunks);
  tag_free(t.buckets);
  return points;
}

}  // namespace tag
}  // namespace vxa
