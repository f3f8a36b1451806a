// The tag detector's memory, image, polygon, matrix and family support.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "application/tag_detection/tag_detector.h"
#include "application/tag_detection/tag_image.h"
#include "tag_test_support.h"

namespace {

using namespace vxa::tag;

TEST(TagMemoryTest, ArraysGrowFrom256ByDoublingAndKeepCapacityWhenCleared) {
  zarray* za = zarray_create(sizeof(double));
  EXPECT_EQ(za->capacity, 0);
  EXPECT_EQ(za->data, nullptr);
  for (int i = 0; i < 257; ++i) {
    const double v = i;
    ASSERT_TRUE(zarray_add(za, &v));
    EXPECT_EQ(za->capacity, i < 256 ? 256 : 512) << i;
  }
  double v = 0;
  zarray_get(za, 256, &v);
  EXPECT_EQ(v, 256);
  zarray_clear(za);
  EXPECT_EQ(za->count, 0);
  EXPECT_EQ(za->capacity, 512);
  zarray_destroy(za);
}

TEST(TagMemoryTest, BlocksRecordTheirSizeAndNeverShrink) {
  auto* p = static_cast<uint8_t*>(tag_calloc(3, 8));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(tag_block_header(p), 36u);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(p[i], 0);
  p[5] = 42;
  EXPECT_EQ(tag_realloc(p, 16), p);
  EXPECT_EQ(tag_realloc(p, 32), p);
  // One byte more than the block holds is a new block of that size.
  auto* r = static_cast<uint8_t*>(tag_realloc(p, 33));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(tag_block_header(r), 37u);
  EXPECT_EQ(r[5], 42);
  auto* q = static_cast<uint8_t*>(tag_realloc(r, 1000));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q[5], 42);
  EXPECT_EQ(tag_block_header(q), 1004u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 8, 0u);
  // Sizes whose block would pass the end of the address range are refused,
  // not wrapped round to a small block; a refused growth keeps the old one.
  for (uint64_t below = 0; below <= 24; ++below) {
    SCOPED_TRACE(below);
    EXPECT_EQ(tag_malloc(UINT64_MAX - below), nullptr);
    EXPECT_EQ(tag_realloc(q, UINT64_MAX - below), nullptr);
  }
  EXPECT_EQ(tag_block_header(q), 1004u);
  EXPECT_EQ(q[5], 42);
  tag_free(q);
  tag_free(nullptr);
  EXPECT_EQ(tag_calloc(UINT64_MAX / 2, 16), nullptr);
  // Counts and sizes whose product wraps round to a small number.
  EXPECT_EQ(tag_calloc(uint64_t{1} << 62, 0), nullptr);
  EXPECT_EQ(tag_calloc(uint64_t{1} << 60, 12), nullptr);
  EXPECT_EQ(tag_calloc((uint64_t{1} << 63) + 1, 4), nullptr);
  // No elements of the largest size whose header still fits: an empty
  // block, not a refusal.
  void* none = tag_calloc(0, UINT64_MAX - 4);
  EXPECT_NE(none, nullptr);
  tag_free(none);
}

TEST(TagMemoryTest, ScratchStacksReleaseOnlyWhatIsInUseAndGrowInPlaceOfTheOldBlock) {
  tag_auto_buffer* b = tag_buffer_create(64);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->capacity, 64u);
  EXPECT_EQ(b->used, 0u);
  EXPECT_EQ(b->peak, 0u);
  EXPECT_EQ(tag_block_header(b->data), 68u);
  char* first = static_cast<char*>(tag_buffer_acquire(b, 40));
  EXPECT_EQ(first, b->data);
  tag_buffer_release(b, 100);
  EXPECT_EQ(b->used, 40u);
  tag_buffer_release(b, 40);
  EXPECT_EQ(b->used, 0u);
  ASSERT_TRUE(tag_buffer_update(b, 100000));
  EXPECT_EQ(b->capacity, 100000u);
  char* a = static_cast<char*>(tag_buffer_acquire(b, 60000));
  char* c = static_cast<char*>(tag_buffer_acquire(b, 40000));
  EXPECT_GE(a, b->data);
  EXPECT_LE(c + 40000, b->data + b->capacity);
  std::memset(c, 1, 40000);
  EXPECT_EQ(b->peak, 100000u);
  tag_buffer_release(b, 40000);
  tag_buffer_release(b, 60000);
  EXPECT_EQ(b->used, 0u);
  tag_buffer_destory(b);

  // Growing a buffer keeps what it held, and its use; a smaller size
  // changes nothing.
  b = tag_buffer_create(16);
  ASSERT_NE(b, nullptr);
  std::memcpy(tag_buffer_acquire(b, 16), "0123456789abcdef", 16);
  ASSERT_TRUE(tag_buffer_update(b, 8));
  EXPECT_EQ(b->capacity, 16u);
  ASSERT_TRUE(tag_buffer_update(b, 5000));
  EXPECT_EQ(b->capacity, 5000u);
  EXPECT_EQ(tag_block_header(b->data), 5004u);
  EXPECT_EQ(std::string(b->data, 16), "0123456789abcdef");
  EXPECT_EQ(b->used, 16u);
  EXPECT_EQ(b->peak, 16u);
  EXPECT_EQ(static_cast<char*>(tag_buffer_acquire(b, 10)), b->data + 16);
  EXPECT_EQ(b->peak, 26u);
  tag_buffer_release(b, 10);
  EXPECT_EQ(b->peak, 26u);
  // A smaller use after a release keeps the highest mark.
  tag_buffer_acquire(b, 4);
  EXPECT_EQ(b->used, 20u);
  EXPECT_EQ(b->peak, 26u);
  tag_buffer_destory(b);
  tag_buffer_destory(nullptr);
}

// A scratch stack whose data block cannot be had hands out nothing: it
// says it holds no bytes, so the first sizing obtains the block.
TEST(TagMemoryTest, AScratchStackWithoutItsDataBlockHoldsNothingUntilSized) {
  TagAllocHooks& hooks = tag_alloc_hooks();
  hooks.granted = 1;  // the record
  hooks.refused = 1;  // its data block
  tag_auto_buffer* b = tag_buffer_create(64);
  const bool reached = hooks.refused.load() == 0;
  hooks.Reset();
  ASSERT_TRUE(reached);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->data, nullptr);
  EXPECT_EQ(b->capacity, 0u);
  ASSERT_TRUE(tag_buffer_update(b, 64));
  ASSERT_NE(b->data, nullptr);
  EXPECT_EQ(b->capacity, 64u);
  EXPECT_EQ(tag_block_header(b->data), 68u);
  std::memset(tag_buffer_acquire(b, 64), 7, 64);
  tag_buffer_release(b, 64);
  tag_buffer_destory(b);
}

// A zero-filled block of no elements holds no bytes: growing it to any
// size gives a new block of that size, never the same address.
TEST(TagMemoryTest, BlocksOfNoElementsHoldNoBytes) {
  for (const uint64_t size : {uint64_t{1}, uint64_t{8}, uint64_t{40}}) {
    SCOPED_TRACE(size);
    void* none = tag_calloc(0, size);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(tag_block_header(none), 4u);
    auto* grown = static_cast<uint8_t*>(tag_realloc(none, 16));
    ASSERT_NE(grown, nullptr);
    ASSERT_NE(static_cast<void*>(grown), none) << "16 bytes handed out in a block of none";
    EXPECT_EQ(tag_block_header(grown), 20u);
    std::memset(grown, 1, 16);
    tag_free(grown);
  }
}

TEST(TagMemoryTest, StampsKeep31CharactersAndClearKeepsTheirRoom) {
  timeprofile* tp = timeprofile_create();
  const std::string long_name(40, 'x');
  timeprofile_stamp(tp, long_name.c_str());
  timeprofile_stamp(tp, "init");
  profile_stamp s;
  zarray_get(tp->stamps, 0, &s);
  EXPECT_EQ(std::string(s.name), std::string(31, 'x'));
  zarray_get(tp->stamps, 1, &s);
  EXPECT_STREQ(s.name, "init");
  EXPECT_GE(s.time, tp->start_time);
  // Clearing restarts the profile's clock: the wall clock's microseconds.
  tp->start_time = 0;
  const auto micros = [] {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const int64_t before = micros();
  timeprofile_clear(tp);
  const int64_t after = micros();
  EXPECT_GE(tp->start_time, before);
  EXPECT_LE(tp->start_time, after);
  EXPECT_EQ(tp->stamps->count, 0);
  EXPECT_EQ(tp->stamps->capacity, 256);
  timeprofile_destroy(tp);
  // A profile that could not be made is passed on as null.
  timeprofile_stamp(nullptr, "x");
  timeprofile_clear(nullptr);
  timeprofile_destroy(nullptr);
}

TEST(TagImageTest, RowsArePaddedToTheirAlignment) {
  struct Case {
    bool colour;
    uint32_t w;
    int stride;
  };
  for (const Case& c : {Case{false, 100, 192}, Case{false, 96, 96}, Case{false, 0, 0}, Case{true, 64, 192},
                        Case{true, 65, 384}}) {
    if (c.colour) {
      image_u8x3* im = image_u8x3_create(c.w, 4);
      EXPECT_EQ(im->stride, c.stride) << c.w;
      image_u8x3_destroy(im);
    } else {
      image_u8* im = image_u8_create(c.w, 10);
      EXPECT_EQ(im->stride, c.stride) << c.w;
      image_u8_destroy(im);
    }
  }
}

cv::Mat TagRandomMat(int w, int h, int seed) {
  cv::Mat m(h, w, CV_8UC1);
  cv::RNG rng(static_cast<uint64_t>(seed));
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

image_u8* TagImageOf(const cv::Mat& m) {
  image_u8* im = image_u8_create(static_cast<uint32_t>(m.cols), static_cast<uint32_t>(m.rows));
  for (int y = 0; y < m.rows; ++y) std::memcpy(&im->pixels[y * im->stride], m.ptr(y), static_cast<size_t>(m.cols));
  return im;
}

cv::Mat TagMatOf(const image_u8* im) {
  cv::Mat m(im->height, im->width, CV_8UC1);
  for (int y = 0; y < im->height; ++y) std::memcpy(m.ptr(y), &im->pixels[y * im->stride], static_cast<size_t>(im->width));
  return m;
}

TEST(TagImageTest, DecimationSubsamplesOrAveragesThreeByThreeBlocks) {
  const cv::Mat src = TagRandomMat(10, 7, 3);
  image_u8* im = TagImageOf(src);
  for (float f : {2.0f, 2.9f}) {
    image_u8* d = image_u8_decimate(im, f);
    ASSERT_EQ(d->width, 5);
    ASSERT_EQ(d->height, 4);
    // Every second pixel, as OpenCV's strided view picks them.
    cv::Mat expected(4, 5, CV_8UC1);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) expected.at<uint8_t>(y, x) = src.at<uint8_t>(2 * y, 2 * x);
    EXPECT_EQ(cv::norm(TagMatOf(d), expected, cv::NORM_INF), 0) << f;
    image_u8_destroy(d);
  }
  // The 1.5 filter is a 2 x 2 split of each 3 x 3 block with weights
  // 4 2 / 2 1 (over 9), read where each output pixel's corner pixel sits;
  // a picture of whole blocks keeps its last row and column of blocks.
  for (const cv::Mat& in : {src, TagRandomMat(12, 9, 4)}) {
    SCOPED_TRACE(std::to_string(in.cols) + "x" + std::to_string(in.rows));
    image_u8* whole = TagImageOf(in);
    image_u8* d = image_u8_decimate(whole, 1.5f);
    ASSERT_EQ(d->width, in.cols / 3 * 2);
    ASSERT_EQ(d->height, in.rows / 3 * 2);
    cv::Mat f32;
    in.convertTo(f32, CV_32F);
    for (int by = 0; by < in.rows / 3; ++by) {
      for (int bx = 0; bx < in.cols / 3; ++bx) {
        for (int sy = 0; sy < 2; ++sy) {
          for (int sx = 0; sx < 2; ++sx) {
            const int x0 = 3 * bx + (sx ? 2 : 0), y0 = 3 * by + (sy ? 2 : 0);
            const int xi = 3 * bx + 1, yi = 3 * by + 1;
            const double v = (4.0 * f32.at<float>(y0, x0) + 2 * f32.at<float>(y0, xi) + 2 * f32.at<float>(yi, x0) +
                              f32.at<float>(yi, xi));
            EXPECT_EQ(d->pixels[(2 * by + sy) * d->stride + 2 * bx + sx], static_cast<int>(v) / 9);
          }
        }
      }
    }
    image_u8_destroy(d);
    image_u8_destroy(whole);
  }
  EXPECT_EQ(image_u8_decimate(im, 0.5f), nullptr);
  image_u8_destroy(im);
}

TEST(TagImageTest, GaussianBlurMatchesOpenCvFilteringWithTheSameByteKernel) {
  const cv::Mat src = TagRandomMat(40, 30, 5);
  image_u8* im = TagImageOf(src);
  image_u8_gaussian_blur(im, 0, 5);
  EXPECT_EQ(cv::norm(TagMatOf(im), src, cv::NORM_INF), 0);
  image_u8_gaussian_blur(im, 1.2, 5);
  // The same byte kernel through OpenCV, row pass then column pass, each
  // shifted by 8 bits; the first 2 and last 3 samples of a line are kept.
  cv::Mat g = cv::getGaussianKernel(5, 1.2, CV_64F);
  std::vector<int> k(5);
  for (int i = 0; i < 5; ++i) k[i] = static_cast<int>(g.at<double>(i) * 255);
  auto pass = [&](const cv::Mat& in, bool rows) {
    cv::Mat out = in.clone();
    const int n = rows ? in.cols : in.rows;
    for (int line = 0; line < (rows ? in.rows : in.cols); ++line) {
      for (int i = 2; i < n - 3; ++i) {
        int acc = 0;
        for (int j = 0; j < 5; ++j) acc += k[j] * (rows ? in.at<uint8_t>(line, i - 2 + j) : in.at<uint8_t>(i - 2 + j, line));
        (rows ? out.at<uint8_t>(line, i) : out.at<uint8_t>(i, line)) = static_cast<uint8_t>(acc >> 8);
      }
    }
    return out;
  };
  const cv::Mat expected = pass(pass(src, true), false);
  EXPECT_EQ(cv::norm(TagMatOf(im), expected, cv::NORM_INF), 0);
  image_u8_destroy(im);
}

// Rows and columns shorter than the kernel keep every pixel, also on an
// image wrapping someone else's pixels row after row (stride = width) and
// with exactly half a kernel of pixels, where a pass that wrote one pixel
// too many would reach the next row.
TEST(TagImageTest, LinesShorterThanTheKernelAreLeftAsTheyAre) {
  for (const auto& [w, h] : {std::pair<int, int>{2, 2}, {2, 4}, {4, 2}, {1, 3}, {3, 1}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const cv::Mat src = TagRandomMat(w, h, 17);
    image_u8* im = image_u8_create_alignment(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1);
    ASSERT_EQ(im->stride, w);
    std::memcpy(im->pixels, src.data, static_cast<size_t>(w * h));
    image_u8_gaussian_blur(im, 1.0, 5);
    EXPECT_EQ(cv::norm(TagMatOf(im), src, cv::NORM_INF), 0);
    image_u8_destroy(im);
  }
}

// A device that takes no byte: the rows cannot be written, which the grey
// writer reports as -2 and the colour writer as -1.
TEST(TagImageTest, RowsWrittenShortAreReported) {
  image_u8* grey = image_u8_create(8192, 2);
  EXPECT_EQ(image_u8_write_pnm(grey, "/dev/full"), -2);
  image_u8_destroy(grey);
  image_u8x3* colour = image_u8x3_create(4096, 2);
  EXPECT_EQ(image_u8x3_write_pnm(colour, "/dev/full"), -1);
  image_u8x3_destroy(colour);
}

TEST(TagImageTest, ThickLinesStayInsideThePicture) {
  image_u8* im = image_u8_create(20, 10);
  image_u8_draw_line(im, 0, 9, 19, 9, 200, 2);
  int lit = 0;
  for (int x = 0; x < 20; ++x) lit += im->pixels[9 * im->stride + x] == 200;
  EXPECT_EQ(lit, 20);
  for (int x = 20; x < im->stride; ++x) EXPECT_EQ(im->pixels[9 * im->stride + x], 0);
  EXPECT_EQ(image_u8_write_pnm(im, "/nonexistent/dir/x.pnm"), -1);
  image_u8_destroy(im);
  image_u8x3* c = image_u8x3_create(2, 2);
  EXPECT_EQ(image_u8x3_write_pnm(c, "/nonexistent/dir/x.pnm"), -1);
  image_u8x3_destroy(c);
}

TEST(TagImageTest, CopiesKeepEveryByteAndPnmFilesHoldThePixels) {
  image_u8* im = image_u8_create(5, 3);
  ASSERT_EQ(im->stride, 96);
  for (int i = 0; i < 3 * 96; ++i) im->pixels[i] = static_cast<uint8_t>(i * 7 + 3);
  image_u8* copy = image_u8_copy(im);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->width, 5);
  EXPECT_EQ(copy->height, 3);
  EXPECT_EQ(copy->stride, 96);
  EXPECT_NE(copy->pixels, im->pixels);
  EXPECT_EQ(std::memcmp(copy->pixels, im->pixels, 3 * 96), 0) << "padding included";
  image_u8_destroy(copy);

  tagtest::TagTempDir dir;
  const std::string grey_path = dir.path() + "/grey.pnm", colour_path = dir.path() + "/colour.pnm";
  ASSERT_EQ(image_u8_write_pnm(im, grey_path.c_str()), 0);
  const cv::Mat grey = cv::imread(grey_path, cv::IMREAD_UNCHANGED);
  ASSERT_EQ(grey.type(), CV_8UC1);
  ASSERT_EQ(grey.size(), cv::Size(5, 3));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(grey.at<uint8_t>(y, x), im->pixels[y * 96 + x]) << x << "," << y;
  std::FILE* f = std::fopen(grey_path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_END);
  EXPECT_EQ(std::ftell(f), static_cast<long>(std::strlen("P5\n5 3\n255\n") + 15));
  std::fclose(f);

  // Darkening halves the pixels and leaves the padding.
  image_u8_darken(im);
  for (int i = 0; i < 3 * 96; ++i) {
    const uint8_t was = static_cast<uint8_t>(i * 7 + 3);
    EXPECT_EQ(im->pixels[i], i % 96 < 5 ? was >> 1 : was) << i;
  }
  image_u8_destroy(im);

  image_u8x3* c = image_u8x3_create(4, 2);
  ASSERT_EQ(c->stride, 192);
  for (int i = 0; i < 2 * 192; ++i) c->pixels[i] = static_cast<uint8_t>(i * 5 + 1);
  ASSERT_EQ(image_u8x3_write_pnm(c, colour_path.c_str()), 0);
  const cv::Mat colour = cv::imread(colour_path, cv::IMREAD_UNCHANGED);
  ASSERT_EQ(colour.type(), CV_8UC3);
  ASSERT_EQ(colour.size(), cv::Size(4, 2));
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      const uint8_t* p = &c->pixels[y * 192 + 3 * x];
      // OpenCV reads blue, green, red.
      EXPECT_EQ(colour.at<cv::Vec3b>(y, x), cv::Vec3b(p[2], p[1], p[0])) << x << "," << y;
    }
  }
  image_u8x3_destroy(c);
  // A row rounded up past the largest stride is refused; the widest row
  // that needs no rounding is not.
  EXPECT_EQ(image_u8_create(INT32_MAX, 1), nullptr);
  image_u8* widest = image_u8_create_alignment(INT32_MAX, 0, 1);
  ASSERT_NE(widest, nullptr);
  EXPECT_EQ(widest->stride, INT32_MAX);
  image_u8_destroy(widest);
  // A height the record cannot hold is refused too, even with no bytes.
  EXPECT_EQ(image_u8_create_alignment(0, 0x80000000u, 1), nullptr);
}

TEST(TagImageTest, LinesLightTheirPixelsAndThickLinesTwoByTwoBlocks) {
  using Pixels = std::set<std::pair<int, int>>;
  const auto span = [](int x0, int x1, int y0, int y1) {
    Pixels p;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) p.insert({x, y});
    return p;
  };
  struct Case {
    const char* name;
    float x0, y0, x1, y1;
    int width;
    Pixels want;
  };
  const Case cases[] = {
      {"a row", 2, 3, 8, 3, 1, span(2, 8, 3, 3)},
      {"a thick row", 2, 3, 8, 3, 2, span(2, 9, 3, 4)},
      {"a column drawn upwards from its second point", 5, 1, 5, 6, 1, span(5, 5, 1, 6)},
      {"one point", 4.7f, 4.2f, 4.7f, 4.2f, 1, span(4, 4, 4, 4)},
      {"a thick row above the picture", 0, -1.5f, 11, -1.5f, 2, {}},
      {"a thick column left of the picture", -1.5f, 0, -1.5f, 7, 2, {}},
      {"a diagonal", 0, 0, 3, 3, 1, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
  };
  for (const Case& c : cases) {
    image_u8* im = image_u8_create(12, 8);
    image_u8_draw_line(im, c.x0, c.y0, c.x1, c.y1, 99, c.width);
    Pixels lit;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < im->stride; ++x) {
        if (im->pixels[y * im->stride + x] != 0) lit.insert({x, y});
      }
    }
    EXPECT_EQ(lit, c.want) << c.name;
    image_u8_destroy(im);

    image_u8x3* col = image_u8x3_create(12, 8);
    const uint8_t rgb[3] = {10, 20, 30};
    image_u8x3_draw_line(col, c.x0, c.y0, c.x1, c.y1, rgb, c.width);
    lit.clear();
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 12; ++x) {
        const uint8_t* p = &col->pixels[y * col->stride + 3 * x];
        if (p[0] || p[1] || p[2]) {
          lit.insert({x, y});
          EXPECT_TRUE(p[0] == 10 && p[1] == 20 && p[2] == 30) << c.name;
        }
      }
    }
    // The colour line is one pixel wide whatever its width.
    EXPECT_EQ(lit, c.width > 1 && !c.want.empty() ? span(2, 8, 3, 3) : c.want) << c.name;
    image_u8x3_destroy(col);
  }
}

TEST(TagImageTest, WideDecimationPicksEveryFthPixelAndAnEmptyPictureStaysEmpty) {
  const cv::Mat src = TagRandomMat(100, 9, 11);
  image_u8* im = TagImageOf(src);
  for (float f : {2.0f, 3.0f, 4.5f}) {
    const int step = static_cast<int>(f);
    image_u8* d = image_u8_decimate(im, f);
    ASSERT_EQ(d->width, 1 + 99 / step);
    ASSERT_EQ(d->height, 1 + 8 / step);
    cv::Mat expected(d->height, d->width, CV_8UC1);
    for (int y = 0; y < d->height; ++y)
      for (int x = 0; x < d->width; ++x) expected.at<uint8_t>(y, x) = src.at<uint8_t>(step * y, step * x);
    EXPECT_EQ(cv::norm(TagMatOf(d), expected, cv::NORM_INF), 0) << f;
    image_u8_destroy(d);
  }
  image_u8_destroy(im);
  // A picture without columns or without rows has no pixel to pick.
  for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{0, 5}, {5, 0}, {0, 0}}) {
    image_u8* empty = image_u8_create(w, h);
    image_u8* d = image_u8_decimate(empty, 2);
    ASSERT_NE(d, nullptr) << w << "x" << h;
    EXPECT_EQ(int64_t{d->width} * d->height, 0) << w << "x" << h;
    image_u8_destroy(d);
    image_u8_destroy(empty);
  }
  // Blurring leaves the padding of every row.
  image_u8* padded = TagImageOf(TagRandomMat(20, 12, 13));
  for (int y = 0; y < 12; ++y) std::memset(&padded->pixels[y * padded->stride + 20], 77, static_cast<size_t>(padded->stride - 20));
  image_u8_gaussian_blur(padded, 1.5, 5);
  for (int y = 0; y < 12; ++y)
    for (int x = 20; x < padded->stride; ++x) ASSERT_EQ(padded->pixels[y * padded->stride + x], 77) << x << "," << y;
  image_u8_destroy(padded);
}

zarray* TagSquare(double x0, double y0, double side) {
  zarray* p = g2d_polygon_create_zeros(4);
  const double pts[4][2] = {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
  for (int i = 0; i < 4; ++i) zarray_set(p, i, pts[i]);
  return p;
}

TEST(TagPolygonTest, EdgeCrossingsAndOverlapsOfSquares) {
  struct Case {
    double bx, by, bside;
    int intersects, overlaps;
  };
  for (const Case& c : {Case{2, 2, 3, 0, 1}, Case{20, 0, 5, 0, 0}, Case{10, 0, 10, 1, 1}, Case{5, 5, 10, 1, 1}}) {
    zarray* a = TagSquare(0, 0, 10);
    zarray* b = TagSquare(c.bx, c.by, c.bside);
    EXPECT_EQ(g2d_polygon_intersects_polygon(a, b), c.intersects) << c.bx;
    EXPECT_EQ(g2d_polygon_overlaps_polygon(a, b), c.overlaps) << c.bx;
    EXPECT_EQ(g2d_polygon_overlaps_polygon(b, a), c.overlaps) << c.bx;
    zarray_destroy(a);
    zarray_destroy(b);
  }
  // A square well inside another one that lies away from the origin.
  {
    zarray* high = TagSquare(0, 20, 10);
    zarray* inner = TagSquare(2, 22, 3);
    EXPECT_EQ(g2d_polygon_intersects_polygon(high, inner), 0);
    EXPECT_EQ(g2d_polygon_overlaps_polygon(high, inner), 1);
    EXPECT_EQ(g2d_polygon_overlaps_polygon(inner, high), 1);
    zarray_destroy(high);
    zarray_destroy(inner);
  }
  // Triangles are polygons too.
  for (const auto& tri : {std::pair<double, int>{3, 1}, std::pair<double, int>{30, 0}}) {
    zarray* a = TagSquare(0, 0, 10);
    zarray* t = g2d_polygon_create_zeros(3);
    const double pts[3][2] = {{tri.first, 3}, {tri.first + 3, 3}, {tri.first + 1, 6}};
    for (int i = 0; i < 3; ++i) zarray_set(t, i, pts[i]);
    EXPECT_EQ(g2d_polygon_intersects_polygon(a, t), 0);
    EXPECT_EQ(g2d_polygon_overlaps_polygon(a, t), tri.second) << tri.first;
    EXPECT_EQ(g2d_polygon_overlaps_polygon(t, a), tri.second) << tri.first;
    zarray_destroy(a);
    zarray_destroy(t);
  }
  // Points against OpenCV's own point-in-polygon test.
  std::vector<cv::Point2f> contour = {{0, 0}, {10, 2}, {12, 9}, {3, 11}};
  zarray* p = g2d_polygon_create_zeros(4);
  for (int i = 0; i < 4; ++i) {
    const double v[2] = {contour[i].x, contour[i].y};
    zarray_set(p, i, v);
  }
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-3, 15);
  for (int i = 0; i < 500; ++i) {
    const double q[2] = {u(rng), u(rng)};
    const double inside = cv::pointPolygonTest(contour, cv::Point2f(static_cast<float>(q[0]), static_cast<float>(q[1])), true);
    if (std::fabs(inside) < 1e-3) continue;
    EXPECT_EQ(g2d_polygon_contains_point(p, q), inside > 0 ? 1 : 0) << q[0] << "," << q[1];
  }
  zarray_destroy(p);
  EXPECT_EQ(zarray_size(g2d_polygon_create_zeros(0)), 0);
}

TEST(TagMatrixTest, ScalarsProductsAndInversesAgreeWithOpenCv) {
  const double v4[4] = {7, 1, 2, 3};
  matd_t* s = matd_create_data(0, 4, v4);
  EXPECT_EQ(s->nrows, 0u);
  EXPECT_EQ(s->data[0], 7);
  matd_destroy(s);
  matd_t* z = matd_create(0, 4);
  EXPECT_EQ(z->data[0], 0);
  matd_destroy(z);
  const double one[1] = {3};
  matd_t* a = matd_create_data(1, 1, one);
  matd_t* aa = matd_multiply(a, a);
  EXPECT_EQ(aa->nrows, 0u);
  EXPECT_EQ(aa->data[0], 9);
  const double m3[9] = {2, 1, 0, 1, 3, 1, 0, 1, 4};
  matd_t* b = matd_create_data(3, 3, m3);
  matd_t* ab = matd_multiply(a, b);
  EXPECT_EQ(ab->nrows, 3u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(ab->data[i], 3 * m3[i]);
  const double d2[4] = {2, 0, 0, 4};
  matd_t* diag = matd_create_data(2, 2, d2);
  matd_t* inv2 = matd_inverse(diag);
  EXPECT_EQ(MATD_EL(inv2, 0, 0), 0.5);
  EXPECT_EQ(MATD_EL(inv2, 1, 1), 0.25);
  const double sing2[4] = {1, 2, 2, 4};
  matd_t* s2 = matd_create_data(2, 2, sing2);
  EXPECT_EQ(matd_inverse(s2), nullptr);
  const double sing3[9] = {1, 2, 3, 1, 2, 3, 0, 1, 5};
  matd_t* s3 = matd_create_data(3, 3, sing3);
  EXPECT_EQ(matd_inverse(s3), nullptr);
  // Random well-conditioned 3 x 3 and 5 x 5 matrices against cv::invert.
  cv::RNG rng(11);
  for (int n : {3, 5}) {
    for (int t = 0; t < 20; ++t) {
      cv::Mat m(n, n, CV_64F);
      rng.fill(m, cv::RNG::UNIFORM, -5, 5);
      m += cv::Mat::eye(n, n, CV_64F) * 8;
      matd_t* x = matd_create_data(n, n, m.ptr<double>());
      matd_t* xi = matd_inverse(x);
      ASSERT_NE(xi, nullptr);
      const cv::Mat ref = m.inv(cv::DECOMP_LU);
      for (int i = 0; i < n * n; ++i) EXPECT_NEAR(xi->data[i], ref.ptr<double>()[i], 1e-12);
      matd_t* prod = matd_multiply(x, xi);
      const cv::Mat refprod = m * ref;
      for (int i = 0; i < n * n; ++i) EXPECT_NEAR(prod->data[i], refprod.ptr<double>()[i], 1e-12);
      matd_destroy(x);
      matd_destroy(xi);
      matd_destroy(prod);
    }
  }
  // Rectangular shapes: a 2 x 3 by a 3 x 4 against OpenCV; shapes that do
  // not chain give no product.
  cv::Mat l(2, 3, CV_64F), r(3, 4, CV_64F);
  rng.fill(l, cv::RNG::UNIFORM, -5, 5);
  rng.fill(r, cv::RNG::UNIFORM, -5, 5);
  matd_t* ml = matd_create_data(2, 3, l.ptr<double>());
  matd_t* mr = matd_create_data(3, 4, r.ptr<double>());
  matd_t* lr = matd_multiply(ml, mr);
  ASSERT_NE(lr, nullptr);
  EXPECT_EQ(lr->nrows, 2u);
  EXPECT_EQ(lr->ncols, 4u);
  const cv::Mat reflr = l * r;
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(lr->data[i], reflr.ptr<double>()[i], 1e-12);
  EXPECT_EQ(matd_multiply(ml, ml), nullptr);
  EXPECT_EQ(matd_multiply(mr, ml), nullptr);
  for (matd_t* m : {a, aa, b, ab, diag, inv2, s2, s3, ml, mr, lr}) matd_destroy(m);
}

TEST(TagMatrixTest, ScalarOnTheRightScalesEveryElementAndNumbersAndTwoByTwosInvert) {
  const double m23[6] = {1, -2, 3, 4, 5, -6};
  const double two[1] = {2.5};
  matd_t* x = matd_create_data(2, 3, m23);
  for (int rows : {0, 1}) {
    matd_t* s = matd_create_data(rows, rows, two);
    matd_t* xs = matd_multiply(x, s);
    ASSERT_NE(xs, nullptr);
    EXPECT_EQ(xs->nrows, 2u);
    EXPECT_EQ(xs->ncols, 3u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(xs->data[i], 2.5 * m23[i]) << rows << " " << i;
    matd_t* si = matd_inverse(s);
    ASSERT_NE(si, nullptr);
    EXPECT_EQ(si->nrows, 0u);
    EXPECT_EQ(si->data[0], 0.4);
    for (matd_t* m : {s, xs, si}) matd_destroy(m);
  }
  const double zero[1] = {0};
  matd_t* z = matd_create_data(1, 1, zero);
  EXPECT_EQ(matd_inverse(z), nullptr);
  matd_destroy(z);
  // A full 2 x 2 against cv::invert.
  const double g[4] = {3, 1.5, -2, 4};
  matd_t* m = matd_create_data(2, 2, g);
  matd_t* mi = matd_inverse(m);
  ASSERT_NE(mi, nullptr);
  const cv::Mat ref = cv::Mat(2, 2, CV_64F, const_cast<double*>(g)).inv(cv::DECOMP_LU);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(mi->data[i], ref.ptr<double>()[i], 1e-15) << i;
  matd_destroy(m);
  matd_destroy(mi);
  matd_destroy(x);
}

TEST(TagMatrixTest, ShapesWithAZeroAreScalarsAndOthersKeepTheirRowsAndColumns) {
  const double v[4] = {6, 7, 8, 9};
  struct Case {
    int rows, cols;
    uint32_t want_rows, want_cols;
  };
  for (const Case& c : {Case{4, 0, 0, 0}, Case{0, 4, 0, 0}, Case{1, 1, 1, 1}, Case{1, 4, 1, 4}, Case{4, 1, 4, 1},
                        Case{2, 2, 2, 2}}) {
    matd_t* z = matd_create(c.rows, c.cols);
    matd_t* d = matd_create_data(c.rows, c.cols, v);
    for (matd_t* m : {z, d}) {
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->nrows, c.want_rows) << c.rows << "x" << c.cols;
      EXPECT_EQ(m->ncols, c.want_cols) << c.rows << "x" << c.cols;
    }
    const uint32_t n = c.want_rows == 0 ? 1 : c.want_rows * c.want_cols;
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(z->data[i], 0);
      EXPECT_EQ(d->data[i], v[i]);
    }
    matd_destroy(z);
    matd_destroy(d);
  }
}

TEST(TagMatrixTest, DecompositionPivotsOnTheLargestEntryAndKeepsThePermutationsSign) {
  struct Case {
    std::vector<double> m;
    std::vector<uint32_t> pivots;
  };
  const Case cases[] = {
      // A zero first pivot: only a row exchange lets it through.
      {{0, 1, 2, 1, 0, 3, 4, -3, 8}, {2, 0, 1}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 10}, {2, 0, 1}},
      {{5, 1, 0, 1, 4, 1, 0, 1, 3}, {0, 1, 2}},
      {{1, 4, 0, 0, 1, 9, 2, 0, 1}, {2, 0, 1}},
      {{0, 0, 1, 0, 1, 0, 1, 0, 0}, {2, 1, 0}},
      // Equal largest entries: the first of them is the pivot.
      {{2, 1, 1, -2, 3, 1, 2, 1, 5}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    const cv::Mat ref(3, 3, CV_64F, const_cast<double*>(c.m.data()));
    matd_t* a = matd_create_data(3, 3, c.m.data());
    matd_plu_t* plu = matd_plu(a);
    ASSERT_NE(plu, nullptr);
    EXPECT_EQ(plu->is_singular, 0);
    std::vector<uint32_t> pivots(plu->pivots, plu->pivots + 3);
    EXPECT_EQ(pivots, c.pivots) << c.m[0];
    // The sign times the product of U's diagonal is the determinant.
    double det = plu->pivot_sign;
    for (int i = 0; i < 3; ++i) det *= MATD_EL(plu->lu, i, i);
    EXPECT_NEAR(det, cv::determinant(ref), 1e-9) << c.m[0];
    matd_plu_destroy(plu);
    matd_t* inv = matd_inverse(a);
    ASSERT_NE(inv, nullptr) << c.m[0];
    const cv::Mat want = ref.inv(cv::DECOMP_LU);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(inv->data[i], want.ptr<double>()[i], 1e-12) << c.m[0] << " " << i;
    matd_destroy(inv);
    matd_destroy(a);
  }
  // One row: its single pivot is itself and the determinant is the entry.
  const double one = -2.5;
  matd_t* a = matd_create_data(1, 1, &one);
  matd_plu_t* plu = matd_plu(a);
  ASSERT_NE(plu, nullptr);
  EXPECT_EQ(plu->pivots[0], 0u);
  EXPECT_EQ(plu->pivot_sign * MATD_EL(plu->lu, 0, 0), one);
  matd_plu_destroy(plu);
  matd_destroy(a);
}

// Memory running out at any of the decomposition's allocations, or at two
// in a row, gives null and hands back what was already obtained; a 3 x 3
// decomposition whose matrix comes from the pool is refused the same way.
TEST(TagMatrixTest, ADecompositionShortOfMemoryIsNullAndKeepsNothing) {
  const double four[16] = {4, 1, 0, 2, 1, 5, 1, 0, 0, 1, 6, 1, 2, 0, 1, 7};
  const double three[9] = {0, 1, 2, 1, 0, 3, 4, -3, 8};
  TagAllocHooks& hooks = tag_alloc_hooks();
  for (const bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "3 x 3 from the pool" : "4 x 4");
    if (pooled) mat3x3d_mempool_create();
    matd_t* a = pooled ? matd_create_data(3, 3, three) : matd_create_data(4, 4, four);
    ASSERT_NE(a, nullptr);
    // Warm the pool's slots so that only the decomposition allocates below.
    matd_plu_destroy(matd_plu(a));
    for (int64_t granted = 0; granted < 4; ++granted) {
      for (const int64_t refused : {1, 2, 3}) {
        const int64_t before = tagtest::HeapInUse();
        hooks.granted = granted;
        hooks.refused = refused;
        matd_plu_t* plu = matd_plu(a);
        const bool reached = hooks.refused.load() < refused;
        hooks.Reset();
        if (!reached) {
          ASSERT_NE(plu, nullptr);
          matd_plu_destroy(plu);
          continue;
        }
        EXPECT_EQ(plu, nullptr) << granted << " granted, " << refused << " refused";
        EXPECT_EQ(tagtest::HeapInUse() - before, 0) << granted << " granted, " << refused << " refused; "
                                                    << tagtest::kHeapCountNote;
      }
    }
    matd_plu_t* plu = matd_plu(a);
    ASSERT_NE(plu, nullptr);
    EXPECT_EQ(plu->pivots[0], pooled ? 2u : 0u);
    matd_plu_destroy(plu);
    matd_destroy(a);
    if (pooled) mat3x3d_mempool_destory();
  }
}

// A union-find whose node array cannot be had is null and hands its record
// back; with the memory there every element starts as a set of its own.
TEST(TagUnionFindTest, ShortOfMemoryIsNullAndKeepsNothing) {
  TagAllocHooks& hooks = tag_alloc_hooks();
  for (int64_t granted = 0; granted < 2; ++granted) {
    const int64_t before = tagtest::HeapInUse();
    hooks.granted = granted;
    hooks.refused = 1;
    unionfind* uf = unionfind_create(1000);
    hooks.Reset();
    EXPECT_EQ(uf, nullptr) << granted << " granted";
    EXPECT_EQ(tagtest::HeapInUse() - before, 0) << granted << " granted; " << tagtest::kHeapCountNote;
  }
  unionfind* uf = unionfind_create(1000);
  ASSERT_NE(uf, nullptr);
  for (const uint32_t id : {0u, 17u, 1000u}) {
    EXPECT_EQ(unionfind_get_representative(uf, id), id);
    EXPECT_EQ(unionfind_get_set_size(uf, id), 1u);
  }
  unionfind_connect(uf, 17, 1000);
  EXPECT_EQ(unionfind_get_representative(uf, 17), unionfind_get_representative(uf, 1000));
  EXPECT_EQ(unionfind_get_set_size(uf, 17), 2u);
  unionfind_destroy(uf);
}

TEST(TagMatrixTest, ThePoolReusesSlotsGrowsByBlocksAndHandsBackToTheHeapWhenGone) {
  mat3x3d_mempool_create();
  ASSERT_EQ(mat3x3d_mempool_blocks(), 1u);
  matd_t* first = matd_create(3, 3);
  matd_destroy(first);
  matd_t* again = matd_create(3, 3);
  EXPECT_EQ(again, first);
  std::vector<matd_t*> live = {again};
  for (int i = 0; i < 256; ++i) live.push_back(matd_create(3, 3));
  EXPECT_EQ(mat3x3d_mempool_blocks(), 2u);
  for (matd_t* m : live) {
    EXPECT_EQ(m->nrows, 3u);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(m->data[k], 0);
    m->data[4] = 1;
  }
  for (matd_t* m : live) matd_destroy(m);
  // A second creation while the pool is active keeps its blocks and slots.
  matd_t* held = matd_create(3, 3);
  mat3x3d_mempool_create();
  EXPECT_EQ(mat3x3d_mempool_blocks(), 2u);
  matd_destroy(held);
  EXPECT_EQ(matd_create(3, 3), held);
  matd_destroy(held);
  mat3x3d_mempool_destory();
  EXPECT_EQ(mat3x3d_mempool_blocks(), 2u);
  // A 3 x 3 made before the pool is freed on the heap as usual.
  mat3x3d_mempool_destory();
  EXPECT_EQ(mat3x3d_mempool_blocks(), 0u);
  matd_t* heap = matd_create(3, 3);
  mat3x3d_mempool_create();
  matd_destroy(heap);
  mat3x3d_mempool_destory();
}

TEST(TagFamilyTest, DecodeTableFindsTheCodeInEveryTurnAndOnlyExactWordsWithoutBitErrors) {
  apriltag_family* f = tag9l_create();
  apriltag_detector* td = apriltag_detector_create();
  apriltag_detector_add_family_bits(td, f, 0);
  ASSERT_NE(f->decode_table, nullptr);
  EXPECT_EQ(f->decode_table->entry_count, 3);
  EXPECT_EQ(f->decode_table->entries[1].word, 0x1F0u);
  EXPECT_EQ(rotate90(0x1F0, 9), 0x1C6u);
  EXPECT_EQ(rotate90(0x1C6, 9), 0x11Eu);
  EXPECT_EQ(rotate90(0x11E, 9), 0x07Cu);
  EXPECT_EQ(rotate90(0x07C, 9), 0x1F0u);
  struct Case {
    uint64_t word;
    int index, distance, rotation;
  };
  for (const Case& c : {Case{0x1F0, 0, 0, 0}, Case{0x07C, 0, 0, 1}, Case{0x11E, 0, 0, 2}, Case{0x1C6, 0, 0, 3},
                        Case{0x1F1, 65535, 255, 0}, Case{0, 65535, 255, 0}}) {
    const hamming_entry e = hamming_lookup(f, c.word);
    EXPECT_EQ(e.index, c.index) << c.word;
    EXPECT_EQ(e.distance, c.distance) << c.word;
    EXPECT_EQ(e.rotation, c.rotation) << c.word;
  }
  // A second addition is listed but keeps the first table.
  apriltag_detector_add_family_bits(td, f, 1);
  EXPECT_EQ(zarray_size(td->families), 2);
  EXPECT_EQ(f->decode_table->entry_count, 3);
  apriltag_detector_destroy(td);
  EXPECT_EQ(f->decode_table, nullptr);
  apriltag_detector* td1 = apriltag_detector_create();
  apriltag_detector_add_family_bits(td1, f, 1);
  EXPECT_EQ(f->decode_table->entry_count, 30);
  const hamming_entry e = hamming_lookup(f, 0x1F1);
  EXPECT_EQ(e.index, 0);
  EXPECT_EQ(e.distance, 1);
  EXPECT_EQ(e.rotation, 0);
  // Every word one bit off the code, turned any number of quarter turns, is
  // found (turned back by the rest of a full turn): several of
  // them share a home slot of the 30 (480 and 240 both land on 0), so the
  // later ones sit in the slots that follow it.
  uint64_t turned = 0x1F0;
  for (int rotation = 0; rotation < 4; ++rotation) {
    for (int bit = 0; bit < 9; ++bit) {
      uint64_t w = 0x1F0 ^ (uint64_t{1} << bit);
      for (int t = 0; t < rotation; ++t) w = rotate90(w, 9);
      const hamming_entry one = hamming_lookup(f, w);
      EXPECT_EQ(one.index, 0) << rotation << " " << bit;
      EXPECT_EQ(one.distance, 1) << rotation << " " << bit;
      EXPECT_EQ(one.rotation, (4 - rotation) % 4) << rotation << " " << bit;
    }
    EXPECT_EQ(hamming_lookup(f, turned).distance, 0);
    turned = rotate90(turned, 9);
  }
  EXPECT_EQ(hamming_lookup(f, 0x1F0 ^ 0x3).index, 65535);
  apriltag_detector_destroy(td1);
  tag9l_destroy(f);
}

// Without a centre cell (a bit count that is a multiple of 4) every bit
// moves: a quarter turn of a 16-cell ring is a rotation by four cells, and
// four turns give the word back.
// A family never added to a detector has no decode table yet: every word
// is a miss, even its own code.
TEST(TagFamilyTest, AFamilyWithoutItsTableFindsNothing) {
  apriltag_family* family = tag9l_create();
  ASSERT_EQ(family->decode_table, nullptr);
  const hamming_entry e = hamming_lookup(family, family->codes[0]);
  EXPECT_EQ(e.index, 65535);
  EXPECT_EQ(e.distance, 255);
  EXPECT_EQ(e.word, family->codes[0]);
  tag9l_destroy(family);
}

TEST(TagFamilyTest, AQuarterTurnOfAWordWithoutACentreMovesEveryBit) {
  EXPECT_EQ(rotate90(0x1234, 16), 0x2341u);
  EXPECT_EQ(rotate90(0x8001, 16), 0x0018u);
  uint64_t w = 0xBEEF;
  for (int t = 0; t < 4; ++t) w = rotate90(w, 16);
  EXPECT_EQ(w, 0xBEEFu);
}

TEST(TagFamilyTest, ATableTooLargeToHoldEndsTheProcessWithItsMessage) {
  // 3000 codes of 64 bits with 3 bit errors need over 2^31 entries.
  std::vector<uint64_t> codes(3000);
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = 0x9E3779B97F4A7C15ull * (i + 1);
  apriltag_family big{};
  big.code_count = static_cast<uint32_t>(codes.size());
  big.codes = codes.data();
  big.bit_count = 64;
  big.name = "big";
  EXPECT_EXIT(
      {
        apriltag_detector* td = apriltag_detector_create();
        apriltag_detector_add_family_bits(td, &big, 3);
        std::fflush(stdout);
        std::_Exit(0);
      },
      testing::ExitedWithCode(255), "");
}

TEST(TagFamilyTest, TablesForMoreBitErrorsHoldEveryWordWithinThatManyFlips) {
  struct Case {
    int max_bit_errors, entries, covered;
    const char* printed;
  };
  // capacity 1, 10, 10 + 72, 10 + 72 + 504 (and no more past 3 errors).
  for (const Case& c : {Case{-1, 3, 0, ""}, Case{2, 246, 2, ""}, Case{3, 1758, 3, ""},
                        Case{4, 1758, 3, "apriltag: maxhamming beyond 3 not supported\n"}}) {
    apriltag_family* f = tag9l_create();
    apriltag_detector* td = apriltag_detector_create();
    testing::internal::CaptureStdout();
    apriltag_detector_add_family_bits(td, f, c.max_bit_errors);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.max_bit_errors;
    ASSERT_NE(f->decode_table, nullptr);
    EXPECT_EQ(f->decode_table->entry_count, c.entries) << c.max_bit_errors;
    for (uint64_t w = 0; w < 512; ++w) {
      const int flips = __builtin_popcountll(w ^ 0x1F0);
      const hamming_entry e = hamming_lookup(f, w);
      if (flips <= c.covered) {
        EXPECT_EQ(e.index, 0) << c.max_bit_errors << " " << w;
        EXPECT_EQ(e.distance, flips) << c.max_bit_errors << " " << w;
        EXPECT_EQ(e.rotation, 0) << c.max_bit_errors << " " << w;
      }
    }
    apriltag_detector_destroy(td);
    tag9l_destroy(f);
  }
}

}  // namespace
