/*
 * Exercises pixel buffers, both texture caches and the buffer pool through their public calls, and
 * checks status codes, memory layout and reference counts. Two recording classes take the place of
 * the graphics side, so a test can see what a cache asked for and when it let go. Failures are
 * injected by setting a field of the shared corevideo::faults() just before the call that must
 * fail, so the order of statements matters. Leaks show up in process-wide live counts, which means
 * a test has to release what it creates or it disturbs later ones.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "corevideo/corevideo.h"

namespace {

using corevideo::PixelBuffer;

// Expected geometry for one format. A planes value of 0 means the format is not planar, yet it is
// still examined as one plane; second entries are 0 there. min_row is the tightly packed row size,
// a lower bound because real rows may be padded.
struct Layout {
  corevideo::OSType format;
  size_t width, height;
  size_t planes;
  size_t plane_w[2], plane_h[2], min_row[2];
};

TEST(PixelBufferTest, PlaneLayoutOfFormats) {
  // Odd sizes show that halved planes round up: 7x5 in 4:2:0 gives a second plane of (7+1)/2 = 4
  // by (5+1)/2 = 3, and 4 two-byte pairs need 8 bytes a row. The 10-bit formats take two bytes a
  // sample, so 8 wide needs 16 bytes in either plane. 4:2:2 halves the width only: 6x3 becomes
  // 3x3.
  const Layout cases[] = {
      {corevideo::fmt::k32BGRA, 5, 3, 0, {5, 0}, {3, 0}, {20, 0}},
      {corevideo::fmt::kOneComponent8, 7, 1, 0, {7, 0}, {1, 0}, {7, 0}},
      {corevideo::fmt::k420BiPlanarVideo, 7, 5, 2, {7, 4}, {5, 3}, {7, 8}},
      {corevideo::fmt::k420BiPlanar10Full, 8, 4, 2, {8, 4}, {4, 2}, {16, 16}},
      {corevideo::fmt::k422BiPlanar10Video, 6, 3, 2, {6, 3}, {3, 3}, {12, 12}},
      {corevideo::fmt::k128RGBAFloat, 3, 2, 0, {3, 0}, {2, 0}, {48, 0}},
  };
  for (const Layout& c : cases) {
    PixelBuffer* buf = nullptr;
    ASSERT_EQ(corevideo::kReturnSuccess, PixelBuffer::Create(c.width, c.height, c.format, nullptr, &buf));
    EXPECT_EQ(c.planes, buf->PlaneCount());
    // Plane 0 of a non-planar buffer answers for the whole image, so the loop runs once for it.
    const size_t n = c.planes == 0 ? 1 : c.planes;
    size_t end = 0;
    for (size_t p = 0; p < n; ++p) {
      EXPECT_EQ(c.plane_w[p], buf->WidthOfPlane(p)) << p;
      EXPECT_EQ(c.plane_h[p], buf->HeightOfPlane(p)) << p;
      EXPECT_GE(buf->BytesPerRowOfPlane(p), c.min_row[p]);
      EXPECT_EQ(0u, buf->BytesPerRowOfPlane(p) % 64) << "rows are aligned";
      auto* base = static_cast<uint8_t*>(buf->BaseAddressOfPlane(p));
      auto* start = static_cast<uint8_t*>(buf->BaseAddress());
      EXPECT_GE(static_cast<size_t>(base - start), end) << "planes do not overlap";
      // One past the last byte of this plane, row padding included; the next plane may start here
      // at the earliest.
      end = static_cast<size_t>(base - start) + buf->BytesPerRowOfPlane(p) * buf->HeightOfPlane(p);
    }
    EXPECT_LE(end, buf->DataSize());
    // Index n is the first one past the last plane and must give null, not an address beyond the
    // data.
    EXPECT_EQ(nullptr, buf->BaseAddressOfPlane(n));
    buf->Release();
  }
  // An absolute zero, so this also depends on earlier tests in the process having released their
  // buffers.
  EXPECT_EQ(0, corevideo::LivePixelBuffers());
}

TEST(PixelBufferTest, RejectsBadArgumentsAndInjectedFailures) {
  // Starts as a non-null junk value to show that a failed Create clears the output instead of
  // leaving it untouched.
  PixelBuffer* buf = reinterpret_cast<PixelBuffer*>(0x1);
  EXPECT_EQ(corevideo::kReturnInvalidPixelFormat, PixelBuffer::Create(4, 4, 0, nullptr, &buf));
  EXPECT_EQ(nullptr, buf);
  EXPECT_EQ(corevideo::kReturnInvalidSize,
            PixelBuffer::Create(0, 4, corevideo::fmt::k32BGRA, nullptr, &buf));
  // A value of 1 fails one creation: the same call fails here and succeeds right after.
  corevideo::faults().fail_create = 1;
  EXPECT_EQ(corevideo::kReturnAllocationFailed,
            PixelBuffer::Create(4, 4, corevideo::fmt::k32BGRA, nullptr, &buf));
  ASSERT_EQ(corevideo::kReturnSuccess, PixelBuffer::Create(4, 4, corevideo::fmt::k32BGRA, nullptr, &buf));
  corevideo::faults().fail_lock = 1;
  // The failed lock must not be counted. After one failure and one success LockCount is 1, so the
  // first unlock succeeds and the second finds nothing locked.
  EXPECT_NE(corevideo::kReturnSuccess, buf->LockBaseAddress(0));
  EXPECT_EQ(corevideo::kReturnSuccess, buf->LockBaseAddress(0));
  EXPECT_EQ(1, buf->LockCount());
  EXPECT_EQ(corevideo::kReturnSuccess, buf->UnlockBaseAddress(0));
  EXPECT_EQ(corevideo::kReturnUnlocked, buf->UnlockBaseAddress(0));
  buf->Release();
  corevideo::faults().Reset();
}

// Hands out a small heap object as each texture, so creation and release can be paired, and keeps
// the latest view for inspection.
class RecordingMaker : public corevideo::TextureMaker {
 public:
  void* MakePlaneTexture(const corevideo::PlaneView& view) override {
    last = view;
    ++made;
    return new int(1);
  }
  void ReleasePlaneTexture(void* texture) override {
    delete static_cast<int*>(texture);
    ++released;
  }
  corevideo::PlaneView last{};
  int made = 0, released = 0;
};

TEST(TextureCacheTest, ViewsPlaneMemoryAndKeepsBufferAlive) {
  RecordingMaker maker;
  corevideo::TextureCache* cache = nullptr;
  ASSERT_EQ(corevideo::kReturnSuccess, corevideo::TextureCache::Create(&maker, &cache));
  PixelBuffer* buf = nullptr;
  ASSERT_EQ(corevideo::kReturnSuccess,
            PixelBuffer::Create(6, 4, corevideo::fmt::k420BiPlanarFull, nullptr, &buf));
  corevideo::PlaneTexture* tex = nullptr;
  // A 6x4 4:2:0 buffer has a second plane of 3x2, so this view covers plane 1 exactly. The first 3
  // is the usage value that the maker must receive unchanged.
  ASSERT_EQ(corevideo::kReturnSuccess, cache->CreateTextureFromImage(buf, 3, 30, 3, 2, 1, &tex));
  ASSERT_NE(nullptr, tex);
  EXPECT_EQ(buf->BaseAddressOfPlane(1), maker.last.base);
  EXPECT_EQ(buf->BytesPerRowOfPlane(1), maker.last.bytes_per_row);
  EXPECT_EQ(3, maker.last.usage);
  // A view larger than its plane or of a missing plane is refused.
  corevideo::PlaneTexture* bad = nullptr;
  // Plane 1 is 3 wide, so a width of 4 is one too many; plane index 2 is past the last of two
  // planes. Neither call may touch the output pointer's null.
  EXPECT_NE(corevideo::kReturnSuccess, cache->CreateTextureFromImage(buf, -1, 30, 4, 2, 1, &bad));
  EXPECT_NE(corevideo::kReturnSuccess, cache->CreateTextureFromImage(buf, -1, 30, 1, 1, 2, &bad));
  EXPECT_EQ(nullptr, bad);
  // This fault yields success together with a null texture, so a caller has to check the pointer
  // as well as the status.
  corevideo::faults().null_texture = 1;
  EXPECT_EQ(corevideo::kReturnSuccess, cache->CreateTextureFromImage(buf, -1, 10, 6, 4, 0, &bad));
  EXPECT_EQ(nullptr, bad);

  // Drops the test's own reference. The view holds another, so the buffer dies only with
  // tex->Release() below, which also returns the plane texture to the maker.
  buf->Release();
  EXPECT_EQ(1, corevideo::LivePixelBuffers()) << "the view keeps its buffer";
  tex->Release();
  EXPECT_EQ(0, corevideo::LivePixelBuffers());
  EXPECT_EQ(1, maker.released);
  cache->Flush(0);
  EXPECT_EQ(1, cache->FlushCount());
  cache->Release();
  corevideo::faults().Reset();
}

// Records what the cache asks of its OpenGL context.
class RecordingContext : public corevideo::OpenGLTextureMaker {
 public:
  // Names follow the number of buffers seen: the first push makes the size 1 and the name 41. That
  // lets a released name be matched to the buffer it was made for.
  bool MakeBufferTexture(PixelBuffer* buffer, uint32_t* target, uint32_t* name) override {
    made.push_back(buffer);
    *target = 0x84F5;
    *name = static_cast<uint32_t>(made.size()) + 40;
    return true;
  }
  // Reads the count during the callback, which requires the buffer to be alive still. A count of 1
  // shows that the texture gives up its reference only after the context has released the name.
  void ReleaseBufferTexture(PixelBuffer* buffer, uint32_t, uint32_t name) override {
    released.push_back(name);
    refs_at_release = buffer->RetainCount();
  }
  std::vector<PixelBuffer*> made;
  std::vector<uint32_t> released;
  int refs_at_release = 0;
};

// Only a single-plane BGRA buffer with a surface is shown to the context;
// its texture keeps the buffer alive until released, and injected faults
// fail the cache and the wrap as the API does.
TEST(OpenGLTextureCacheTest, WrapsOnlySurfaceBackedBgraBuffers) {
  corevideo::faults().Reset();
  RecordingContext context;
  corevideo::OpenGLTextureCache* cache = nullptr;
  EXPECT_EQ(corevideo::OpenGLTextureCache::Create(nullptr, &cache), corevideo::kReturnInvalidArgument);
  corevideo::faults().fail_gl_cache_create = 1;
  EXPECT_EQ(corevideo::OpenGLTextureCache::Create(&context, &cache), corevideo::kReturnError);
  EXPECT_EQ(cache, nullptr);
  ASSERT_EQ(corevideo::OpenGLTextureCache::Create(&context, &cache), corevideo::kReturnSuccess);
  // Taken while this cache exists, so the count includes it and the last check expects one less.
  const int live_caches = corevideo::LiveOpenGLTextureCaches();

  corevideo::PixelBufferAttributes surface;
  surface.iosurface = true;
  struct Case {
    const char* name;
    corevideo::OSType format;
    const corevideo::PixelBufferAttributes* attributes;
    corevideo::Return expected;
  };
  // Each refused case differs from the accepted one in a single respect, either the missing
  // surface or the format.
  const Case cases[] = {
      {"BGRA with a surface", corevideo::fmt::k32BGRA, &surface, corevideo::kReturnSuccess},
      {"BGRA without", corevideo::fmt::k32BGRA, nullptr, corevideo::kReturnPixelBufferNotOpenGLCompatible},
      {"NV12 with a surface", corevideo::fmt::k420BiPlanarVideo, &surface,
       corevideo::kReturnPixelBufferNotOpenGLCompatible},
      {"RGBA with a surface", corevideo::fmt::k32RGBA, &surface, corevideo::kReturnPixelBufferNotOpenGLCompatible},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PixelBuffer* buf = nullptr;
    ASSERT_EQ(PixelBuffer::Create(8, 4, c.format, c.attributes, &buf), corevideo::kReturnSuccess);
    EXPECT_EQ(buf->GetIOSurface() != nullptr, c.attributes != nullptr);
    // Remembered so that a refused buffer can be shown never to have reached the context.
    const size_t made = context.made.size();
    corevideo::OpenGLTexture* texture = nullptr;
    EXPECT_EQ(cache->CreateTextureFromImage(buf, &texture), c.expected);
    EXPECT_EQ(texture != nullptr, c.expected == corevideo::kReturnSuccess);
    EXPECT_EQ(context.made.size(), made + (texture != nullptr ? 1 : 0));
    if (texture != nullptr) {
      EXPECT_EQ(texture->Target(), 0x84F5u);
      EXPECT_EQ(texture->Buffer(), buf);
      EXPECT_EQ(corevideo::LiveOpenGLTextures(), 1);
      buf->Release();  // the texture's reference keeps it
      texture->Release();
      // No buffer was made since, so the current size still gives the name: with one buffer made
      // it is 41.
      EXPECT_EQ(context.released.back(), static_cast<uint32_t>(context.made.size()) + 40);
      EXPECT_EQ(context.refs_at_release, 1);
      EXPECT_EQ(corevideo::LiveOpenGLTextures(), 0);
    } else {
      buf->Release();
    }
  }

  PixelBuffer* first = nullptr;
  PixelBuffer* second = nullptr;
  ASSERT_EQ(PixelBuffer::Create(8, 4, corevideo::fmt::k32BGRA, &surface, &first), corevideo::kReturnSuccess);
  ASSERT_EQ(PixelBuffer::Create(8, 4, corevideo::fmt::k32BGRA, &surface, &second), corevideo::kReturnSuccess);
  EXPECT_NE(first->GetIOSurface()->id, second->GetIOSurface()->id);
  corevideo::OpenGLTexture* texture = nullptr;
  // Two ways to get no texture: an error status, and success with a null pointer. Neither may
  // leave a reference on the buffer, hence the retain count of 1 afterwards.
  corevideo::faults().fail_gl_texture_create = 1;
  EXPECT_EQ(cache->CreateTextureFromImage(first, &texture), corevideo::kReturnError);
  EXPECT_EQ(texture, nullptr);
  corevideo::faults().null_gl_texture = 1;
  EXPECT_EQ(cache->CreateTextureFromImage(first, &texture), corevideo::kReturnSuccess);
  EXPECT_EQ(texture, nullptr);
  EXPECT_EQ(first->RetainCount(), 1);
  first->Release();
  second->Release();
  cache->Flush(0);
  EXPECT_EQ(cache->FlushCount(), 1);
  cache->Release();
  EXPECT_EQ(corevideo::LiveOpenGLTextureCaches(), live_caches - 1);
}

// A pool makes buffers of its size and format with its attributes, each a
// buffer of its own; what no buffer could be, no pool is made for.
TEST(PixelBufferPoolTest, MakesBuffersOfItsSizeFormatAndAttributes) {
  using namespace corevideo;
  faults().Reset();
  // Baselines taken at the start, so the later checks compare differences and not absolute counts.
  const int pools = LivePixelBufferPools();
  const int buffers = LivePixelBuffers();
  struct Refused {
    size_t width, height;
    OSType format;
    Return status;
  };
  // Covers a zero in either dimension, a width of 65537 and an unknown format. The pool pointer
  // starts as junk, so each refusal must also reset it to null.
  for (const Refused& r : {Refused{0, 8, fmt::k32BGRA, kReturnInvalidSize}, Refused{8, 0, fmt::k32BGRA, kReturnInvalidSize},
                           Refused{(1u << 16) + 1, 8, fmt::k32BGRA, kReturnInvalidSize},
                           Refused{8, 8, FourCC('n', 'o', 'n', 'e'), kReturnInvalidPixelFormat}}) {
    PixelBufferPool* pool = reinterpret_cast<PixelBufferPool*>(1);
    EXPECT_EQ(PixelBufferPool::Create(r.width, r.height, r.format, nullptr, &pool), r.status);
    EXPECT_EQ(pool, nullptr);
  }
  EXPECT_EQ(PixelBufferPool::Create(8, 8, fmt::k32BGRA, nullptr, nullptr), kReturnInvalidArgument);
  faults().fail_pool_create = 1;
  PixelBufferPool* pool = nullptr;
  EXPECT_EQ(PixelBufferPool::Create(8, 8, fmt::k32BGRA, nullptr, &pool), kReturnAllocationFailed);
  EXPECT_EQ(pool, nullptr);
  EXPECT_EQ(LivePixelBufferPools(), pools);

  PixelBufferAttributes attributes;
  attributes.iosurface = true;
  // Smaller than the 64-byte multiple seen with default attributes: a 200-byte row becomes 13 * 16
  // = 208 here, where 64 would give 256. The value 208 therefore proves that the pool passes its
  // attributes on.
  attributes.bytes_per_row_alignment = 16;
  ASSERT_EQ(PixelBufferPool::Create(50, 6, fmt::k32BGRA, &attributes, &pool), kReturnSuccess);
  EXPECT_EQ(LivePixelBufferPools(), pools + 1);
  PixelBuffer* a = nullptr;
  PixelBuffer* b = nullptr;
  ASSERT_EQ(pool->CreatePixelBuffer(&a), kReturnSuccess);
  ASSERT_EQ(pool->CreatePixelBuffer(&b), kReturnSuccess);
  for (PixelBuffer* buf : {a, b}) {
    EXPECT_EQ(buf->Width(), 50u);
    EXPECT_EQ(buf->Height(), 6u);
    EXPECT_EQ(buf->PixelFormatType(), fmt::k32BGRA);
    EXPECT_EQ(buf->BytesPerRow(), 208u);  // 200 bytes up to the pool's 16-byte rows
    ASSERT_NE(buf->GetIOSurface(), nullptr);
  }
  EXPECT_NE(a, b);
  EXPECT_NE(a->GetIOSurface()->id, b->GetIOSurface()->id);
  // The same fault as for direct creation also reaches buffers made through a pool.
  faults().fail_create = 1;
  PixelBuffer* c = nullptr;
  EXPECT_EQ(pool->CreatePixelBuffer(&c), kReturnAllocationFailed);
  EXPECT_EQ(c, nullptr);
  // A buffer outlives its pool.
  pool->Retain();
  pool->Release();
  EXPECT_EQ(LivePixelBufferPools(), pools + 1);
  pool->Release();
  EXPECT_EQ(LivePixelBufferPools(), pools);
  EXPECT_EQ(a->Width(), 50u);
  a->Release();
  b->Release();
  EXPECT_EQ(LivePixelBuffers(), buffers);
  faults().Reset();
}

}  // namespace
