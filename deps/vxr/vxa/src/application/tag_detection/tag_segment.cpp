// Binarising by 4 x 4 tiles, joining equal neighbours into components and
// gathering the boundary points between touching dark and light components.

#include <algorithm>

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

image_u8* threshold(apriltag_detector* td, const image_u8* im) {
  const int w = im->width, h = im->height, s = im->stride;
  const int tw = w / 4, th = h / 4;
  if (tw <= 0 || th <= 0) return nullptr;
  auto* out = static_cast<image_u8*>(tag_calloc(1, sizeof(image_u8)));
  if (out == nullptr) return nullptr;
  out->width = w;
  out->height = h;
  out->stride = s;
  out->pixels = static_cast<uint8_t*>(tag_calloc(1, static_cast<uint64_t>(h) * s));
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
    for (int tx = 0; tx < tw; ++tx) {
      uint8_t mx = 0, mn = 255;
      for (int dy = 0; dy < 4; ++dy) {
        const uint8_t* row = &im->pixels[static_cast<int64_t>(ty * 4 + dy) * s + tx * 4];
        for (int dx = 0; dx < 4; ++dx) {
          mx = std::max(mx, row[dx]);
          mn = std::min(mn, row[dx]);
        }
      }
      im_max[ty * tw + tx] = mx;
      im_min[ty * tw + tx] = mn;
    }
  }
  for (int ty = 0; ty < th; ++ty) {
    for (int tx = 0; tx < tw; ++tx) {
      uint8_t mx = 0, mn = 255;
      for (int dy = -1; dy <= 1; ++dy) {
        if (ty + dy < 0 || ty + dy >= th) continue;
        for (int dx = -1; dx <= 1; ++dx) {
          if (tx + dx < 0 || tx + dx >= tw) continue;
          mx = std::max(mx, im_max[(ty + dy) * tw + tx + dx]);
          mn = std::min(mn, im_min[(ty + dy) * tw + tx + dx]);
        }
      }
      if (mx > td->white_cap) mx = td->white_cap;
      bl_max[ty * tw + tx] = mx;
      bl_min[ty * tw + tx] = mn;
    }
  }
  for (int ty = 0; ty < th; ++ty) {
    for (int tx = 0; tx < tw; ++tx) {
      const int mn = bl_min[ty * tw + tx], mx = bl_max[ty * tw + tx];
      if (mx - mn < td->min_contrast) {
        for (int dy = 0; dy < 4; ++dy) {
          std::memset(&out->pixels[static_cast<int64_t>(ty * 4 + dy) * s + tx * 4], 127, 4);
        }
        continue;
      }
      const int thresh = mn + (mx - mn) / 2;
      for (int dy = 0; dy < 4; ++dy) {
        const int64_t base = static_cast<int64_t>(ty * 4 + dy) * s + tx * 4;
        for (int dx = 0; dx < 4; ++dx) out->pixels[base + dx] = im->pixels[base + dx] > thresh ? 255 : 0;
      }
    }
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

unionfind* connected_components(const image_u8* im, int w, int h, int s) {
  unionfind* uf = unionfind_create(static_cast<uint32_t>(w) * static_cast<uint32_t>(h));
  if (uf == nullptr) return nullptr;
  const uint8_t* p = im->pixels;
  for (int x = 1; x < w - 1; ++x) {
    const uint8_t v = p[x];
    if (v == 127) continue;
    if (p[x - 1] == v) unionfind_connect(uf, static_cast<uint32_t>(x), static_cast<uint32_t>(x - 1));
  }
  for (int y = 1; y < h; ++y) {
    const uint8_t* row = &p[static_cast<int64_t>(y) * s];
    const uint8_t* up = &p[static_cast<int64_t>(y - 1) * s];
    for (int x = 1; x < w - 1; ++x) {
      const uint8_t v = row[x];
      if (v == 127) continue;
      const uint32_t id = static_cast<uint32_t>(y) * static_cast<uint32_t>(w) + static_cast<uint32_t>(x);
      const uint8_t L = row[x - 1], U = up[x], UL = up[x - 1], UR = up[x + 1];
      if (L == v) unionfind_connect(uf, id, id - 1);
      if (U == v && (x == 1 || !(L == UL && UL == U))) unionfind_connect(uf, id, id - static_cast<uint32_t>(w));
      if (v == 255) {
        if (UL == 255 && (x == 1 || !(L == UL || U == UL))) {
          unionfind_connect(uf, id, id - static_cast<uint32_t>(w) - 1);
        }
        if (UR == 255 && U != UR) unionfind_connect(uf, id, id - static_cast<uint32_t>(w) + 1);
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
  cluster_entry* next;
};

struct TagClusterTable {
  cluster_entry** buckets = nullptr;
  uint64_t bucket_count = 0;
  cluster_entry** chunks = nullptr;
  uint64_t chunk_room = 0;
  uint64_t chunk_count = 0;
  uint32_t chunk_fill = 0;
  bool failed = false;
};

constexpr uint32_t kTagChunkEntries = 2048;

cluster_entry* TagNewEntry(TagClusterTable& t) {
  if (t.chunk_count == 0 || t.chunk_fill == kTagChunkEntries) {
    if (t.chunk_count == t.chunk_room) {
      const uint64_t room = t.chunk_room * 2 + 1;
      auto* grown = static_cast<cluster_entry**>(tag_realloc(t.chunks, room * sizeof(cluster_entry*)));
      if (grown == nullptr) return nullptr;
      t.chunks = grown;
      t.chunk_room = room;
    }
    auto* chunk = static_cast<cluster_entry*>(tag_calloc(kTagChunkEntries, sizeof(cluster_entry)));
    if (chunk == nullptr) return nullptr;
    t.chunks[t.chunk_count++] = chunk;
    t.chunk_fill = 0;
  }
  return &t.chunks[t.chunk_count - 1][t.chunk_fill++];
}

// Walks every qualifying pair of the inner pixels, in the scan order.
template <typename Visit>
void TagScanPairs(const image_u8* im, int w, int s, int y0, int y1, unionfind* uf, Visit visit) {
  static const int kOffsets[4][2] = {{1, 0}, {0, 1}, {-1, 1}, {1, 1}};
  for (int y = y0; y < y1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      const uint8_t a = im->pixels[static_cast<int64_t>(y) * s + x];
      if (a == 127) continue;
      const uint32_t id0 = static_cast<uint32_t>(y) * static_cast<uint32_t>(w) + static_cast<uint32_t>(x);
      if (unionfind_get_set_size(uf, id0) < 25) continue;
      uint32_t r0 = 0;
      bool have_r0 = false;
      for (const auto& o : kOffsets) {
        const int dx = o[0], dy = o[1];
        const uint8_t b = im->pixels[static_cast<int64_t>(y + dy) * s + x + dx];
        if (a + b != 255) continue;
        const uint32_t id1 = static_cast<uint32_t>(y + dy) * static_cast<uint32_t>(w) + static_cast<uint32_t>(x + dx);
        if (unionfind_get_set_size(uf, id1) < 25) continue;
        if (!have_r0) {
          r0 = unionfind_get_representative(uf, id0);
          have_r0 = true;
        }
        const uint32_t r1 = unionfind_get_representative(uf, id1);
        const uint64_t cid = r0 < r1 ? (static_cast<uint64_t>(r1) << 32) | r0 : (static_cast<uint64_t>(r0) << 32) | r1;
        visit(cid, x, y, dx, dy, a, b);
      }
    }
  }
}

uint64_t TagBucketOf(uint64_t id, uint64_t buckets) { return ((id * 2654435761ull) >> 32) % buckets; }

}  // namespace

zarray* gradient_clusters(apriltag_detector* td, const image_u8* im, int w, int h, int s, unionfind* uf,
                          zarray* clusters) {
  const uint64_t t0 = static_cast<uint64_t>(static_cast<double>(h) * (static_cast<double>(w) * 0.2));
  const int threads = td->thread_count < 1 ? 1 : td->thread_count;
  const int chunk = (h - 1) / (1 + (h - 1) / threads) + 1;
  uint64_t bucket_count = t0 / static_cast<uint64_t>(chunk);
  if (bucket_count == 0) bucket_count = 1;
  TagClusterTable t;
  t.bucket_count = bucket_count;
  t.buckets = static_cast<cluster_entry**>(tag_calloc(bucket_count, sizeof(cluster_entry*)));
  t.chunk_room = bucket_count / 1024 + 1;
  t.chunks = static_cast<cluster_entry**>(tag_calloc(t.chunk_room, sizeof(cluster_entry*)));
  zarray* points = nullptr;
  if (t.buckets != nullptr && t.chunks != nullptr) {
    TagScanPairs(im, w, s, 1, h - 1, uf, [&](uint64_t cid, int, int, int, int, uint8_t, uint8_t) {
      if (t.failed) return;
      cluster_entry** head = &t.buckets[TagBucketOf(cid, t.bucket_count)];
      for (cluster_entry* e = *head; e != nullptr; e = e->next) {
        if (e->id == cid) {
          e->count++;
          return;
        }
      }
      cluster_entry* e = TagNewEntry(t);
      if (e == nullptr) {
        t.failed = true;
        return;
      }
      e->id = cid;
      e->count = 1;
      e->next = *head;
      *head = e;
    });
    timeprofile_stamp(td->profile, "do_clusters: do estimation");
    uint64_t total = 0;
    for (uint64_t b = 0; b < bucket_count; ++b) {
      for (cluster_entry* e = t.buckets[b]; e != nullptr; e = e->next) {
        e->offset = static_cast<uint32_t>(total);
        total += e->count;
      }
    }
    points = zarray_create(sizeof(edge_point));
    if (points != nullptr && (t.failed || total > INT32_MAX ||
                              (total > 0 && !zarray_ensure_capacity(points, static_cast<int>(total))))) {
      zarray_destroy(points);
      points = nullptr;
    }
    timeprofile_stamp(td->profile, "do_clusters: do mem allocation");
    if (points != nullptr) {
      auto* base = reinterpret_cast<edge_point*>(points->data);
      TagScanPairs(im, w, s, 1, h - 1, uf, [&](uint64_t cid, int x, int y, int dx, int dy, uint8_t a, uint8_t b) {
        cluster_entry* e = t.buckets[TagBucketOf(cid, t.bucket_count)];
        while (e->id != cid) e = e->next;
        edge_point& p = base[e->offset + e->fill++];
        p.x = static_cast<uint16_t>(2 * x + dx);
        p.y = static_cast<uint16_t>(2 * y + dy);
        p.gx = static_cast<int16_t>(dx * (b - a));
        p.gy = static_cast<int16_t>(dy * (b - a));
        p.slope = 0;
      });
      timeprofile_stamp(td->profile, "do_clusters: do connection");
      uint64_t entries = 0;
      for (uint64_t b = 0; b < bucket_count; ++b) {
        for (cluster_entry* e = t.buckets[b]; e != nullptr; e = e->next) ++entries;
      }
      if (entries <= INT32_MAX) zarray_ensure_capacity(clusters, zarray_size(clusters) + static_cast<int>(entries));
      for (uint64_t b = 0; b < bucket_count; ++b) {
        for (cluster_entry* e = t.buckets[b]; e != nullptr; e = e->next) {
          zarray view{};
          view.element_size = sizeof(edge_point);
          view.count = static_cast<int32_t>(e->count);
          view.capacity = static_cast<int32_t>(e->count);
          view.data = reinterpret_cast<char*>(base + e->offset);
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
