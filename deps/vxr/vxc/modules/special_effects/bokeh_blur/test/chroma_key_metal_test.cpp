/*
 * Checks the Metal chroma keyer against masks and composites rebuilt with OpenCV, against its own
 * kernels run one at a time, and under injected failures. The frame tests wrap a synthetic picture
 * in a pixel buffer, drive a ChromaKeyFilterMetal through ApplyFilterV3, GetAlphaV3 or
 * ApplyFilter, and read the output back for a pixel comparison. The kernel tests dispatch a named
 * kernel from the keyer's library on textures made here. The failure tests arm process-wide hooks
 * before a call, so the fixture clears them after each test. Many checks read the keyer's buffers,
 * textures and pipeline slots directly and so depend on those members.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bokeh_blur/chroma_key_filter_metal.h"
#include "chroma_key_scene.h"
#include "chroma_key_test_util.h"
#include "metal/metal_buffer.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_compute_encoder.h"
#include "metal/metal_compute_pipeline.h"
#include "metal/metal_context.h"
#include "metal/metal_texture.h"
#include "mtl/metal.h"

namespace {


constexpr corevideo::OSType kCkBgra = corevideo::fmt::k32BGRA;
constexpr corevideo::OSType kCkGray8 = corevideo::fmt::kOneComponent8;

// The hooks and faults belong to the process, not to a test. Clearing them here also covers a test
// whose body returned early at a failed ASSERT, which would otherwise leave a failure armed for
// the next test.
class ChromaKeyMetalTest : public ::testing::Test {
 protected:
  void TearDown() override {
    mtl::hooks().Reset();
    corevideo::faults().Reset();
  }
};

// A frame of every colour the screen, the subject and their mixes give,
// plus random colours with random alpha in its lower rows.
cv::Mat CkTestFrame(int width, int height, bool blue_screen) {
  // The clone gives this function pixels of its own, so the noise written below cannot reach
  // storage that the scene may share.
  cv::Mat frame = chroma_key_scene::MakeScene(width, height, blue_screen).frame.clone();
  // The integer division here and in rowRange below must stay the same, because copyTo writes into
  // the frame only while size and type match. A height of 46 gives 11 rows of noise, rows 35 to
  // 45.
  cv::Mat noise(height / 4, width, CV_8UC4);
  // A fixed seed makes the noise the same on each call with the same size, so a failing comparison
  // can be repeated.
  cv::RNG rng(3);
  // The upper bound is exclusive for integers, so bytes run from 0 to 255. The single bound
  // applies to all four channels, alpha included.
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  noise.copyTo(frame.rowRange(height - height / 4, height));
  return frame;
}

// Key colours are ordered red, green, blue, while the frames are stored blue first: pure blue is
// Scalar(0, 0, 255) as a key but (255, 0, 0, 255) as a pixel. The 16 x 9 scene is made just to
// read its key.
cv::Scalar CkScreenOf(bool blue_screen) { return chroma_key_scene::MakeScene(16, 9, blue_screen).key_rgb; }

// Copies out the settings that the keyer's last call wrote to its parameter buffer. Read it after
// that call has returned; the next call puts its own values there.
vxc::bokeh_blur::FilterParams CkParamsOf(const vxc::bokeh_blur::ChromaKeyFilterMetal& keyer) {
  vxc::bokeh_blur::FilterParams p;
  std::memcpy(&p, keyer.filter_params_buf_->content(), sizeof(p));
  return p;
}

// ---------------------------------------------------------------- results against OpenCV

TEST_F(ChromaKeyMetalTest, KeyedFramesMatchTheKeyingRebuiltFromOpenCV) {
  struct Case {
    const char* name;
    bool blue_screen;
    float similarity, smoothness, spill, edge;  // the user's scale
    cv::Size background;
    cv::Size frame{64, 48};
  } cases[] = {
      {"green, engine settings", false, 50, 50, 50, 50, {64, 48}},
      {"green, hard key, no edges", false, 60, 0, 0, 0, {64, 48}},
      {"green, background stretched", false, 40, 30, 20, 80, {23, 37}},
      {"blue, engine settings", true, 50, 50, 50, 50, {64, 48}},
      {"blue, background shrunk", true, 30, 10, 60, 20, {150, 90}},
      // At 1920 columns most, not all, pixel centres land on their own
      // texel exactly: runs of copied columns among mixed ones.
      {"green, background of a 1920-wide frame", false, 50, 50, 50, 50, {1920, 12}, {1920, 12}},
      // Rows that end inside a vector of eight pixels.
      {"green, width ending inside a vector", false, 50, 50, 50, 50, {64, 48}, {61, 20}},
      {"blue, width ending inside a vector", true, 40, 30, 60, 20, {64, 48}, {45, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat frame = CkTestFrame(c.frame.width, c.frame.height, c.blue_screen);
    cv::Mat background(c.background, CV_8UC4);
    cv::randu(background, 0, 256);
    // A new keyer for each case keeps textures, key and background of one size from carrying over
    // into the next.
    vxc::bokeh_blur::ChromaKeyFilterMetal keyer;
    keyer.SetKeyColor(CkScreenOf(c.blue_screen));
    ASSERT_EQ(vxc::kOk, keyer.SetBackGroundImg(background).code_);
    chroma_key_test::Buffer in(frame), out(c.frame.width, c.frame.height, kCkBgra);
    ASSERT_EQ(vxc::kOk, keyer.ApplyFilterV3(in.get(), c.similarity, c.smoothness, c.spill, c.edge, out.get()).code_);

    // Version 3 divides the similarity by 150 for the green key and by 100 for the blue one. A
    // setting of 50 therefore reaches the masks as 0.333 for green and as 0.5 for blue; the other
    // three settings are divided by 100 for both.
    const float similarity_max = c.blue_screen ? 100.f : 150.f;
    const chroma_key_test::Settings s{c.similarity / similarity_max, c.smoothness / 100.f, c.spill / 100.f, c.edge / 100.f};
    const cv::Vec2f key = chroma_key_test::KeyPair(CkScreenOf(c.blue_screen));
    // The two keys take different mask formulas: the green one works on a filtered distance, the
    // blue one on the plain rebuild. Choosing the wrong one here would compare the keyer with
    // another algorithm.
    const auto masks =
        c.blue_screen ? chroma_key_test::PlainMasks(frame, key, s) : chroma_key_test::GreenMasks(frame, key, s);
    // The last argument is true wherever a version 3 frame is rebuilt and false for the first
    // pipeline, so it has to follow the entry point under test.
    const cv::Mat expected = chroma_key_test::Composite(frame, background, masks, s, true);
    const cv::Mat got = out.Read(CV_8UC4);
    // Float rounding may move a value across the 8-bit rounding point, or
    // a rare pixel across the edge-band threshold.
    EXPECT_LE(chroma_key_test::ShareDiffering(got, expected, 1), 0.002);
    // The two limits work together. The one above lets at most 2 in 1000 differ by more than one
    // 8-bit step; this one lets at most 5 in 100 differ at all, which catches a small bias that
    // stays within one step everywhere.
    EXPECT_LE(chroma_key_test::ShareDiffering(got, expected, 0), 0.05);
  }
}

TEST_F(ChromaKeyMetalTest, AlphaMaskIsReadableOnTheCpuWhenTheCallReturns) {
  struct Case {
    const char* name;
    bool blue_screen;
    float similarity, smoothness, spill, edge;
    cv::Size frame{64, 48};
  } cases[] = {
      {"green, auto-tune spill and edge enhancement", false, 20, 15, 30, 20},
      {"green, similarity search (smoothness 0)", false, 20, 0, 30, 20},
      {"green, no edge enhancement", false, 10, 25, 30, 0},
      {"blue", true, 20, 15, 30, 20},
      {"blue, smoothness 0", true, 20, 0, 30, 0},
      // Rows that end inside a vector of eight pixels.
      {"green, width ending inside a vector", false, 20, 15, 30, 20, {61, 46}},
      {"blue, width ending inside a vector", true, 20, 15, 30, 20, {45, 34}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int w = c.frame.width, h = c.frame.height;
    const cv::Mat frame = CkTestFrame(w, h, c.blue_screen);
    // A fresh keyer without a background: the alpha mask needs none.
    vxc::bokeh_blur::ChromaKeyFilterMetal keyer;
    keyer.SetKeyColor(CkScreenOf(c.blue_screen));
    chroma_key_test::Buffer in(frame), out(w, h, kCkGray8);
    ASSERT_EQ(vxc::kOk, keyer.GetAlphaV3(in.get(), c.similarity, c.smoothness, c.spill, c.edge, out.get()).code_);
    // The output is read with no wait in between, so GetAlphaV3 has to have finished its work on
    // the device before it returns.
    const cv::Mat got = out.Read(CV_8UC1);
    // The alpha mask divides the similarity by 100 for both keys, unlike ApplyFilterV3. A green
    // setting of 20 is 0.2 here, where the keyed frame would use 20 / 150, about 0.133.
    const chroma_key_test::Settings s{c.similarity / 100.f, c.smoothness / 100.f, c.spill / 100.f, c.edge / 100.f};
    const cv::Mat expected =
        chroma_key_test::AlphaV3(frame, chroma_key_test::KeyPair(CkScreenOf(c.blue_screen)), !c.blue_screen, s);
    EXPECT_LE(chroma_key_test::ShareDiffering(got, expected, 1), 0.002);
    // The screen is keyed out and the subject kept.
    EXPECT_LT(got.at<uchar>(2, 2), 8);
    // Indices are row, then column. In a 64 x 48 frame this is row 16, column 32, well above the
    // random rows that start at row 36, so the value depends on the scene alone.
    EXPECT_GT(got.at<uchar>(h / 3, w / 2), 128);  // the face
    // Two empty slots show that this route does not make the textures of the composite's filter
    // and dilation. The check means something only because the keyer is new: an earlier blue
    // ApplyFilterV3 would have filled both.
    EXPECT_FALSE(keyer.filter_full_tex_);
    EXPECT_FALSE(keyer.dilate_full_tex_);
  }
}

// The green key's filtered distance straight from its kernel, as floats,
// against the taps rebuilt with OpenCV's remap and the distance in double
// precision: on random colours, on the colours where the formula's pieces
// turn (the gates' midpoint, the edge of the green quadrant, the blue
// boost's ramp, black, white, the screens) and on widths that end inside
// a vector of eight and frames of one row or column.
// Runs one kernel of the keyer's library over a frame of the same size:
// `in` (8-bit BGRA, or one float channel) as texture 0, a float texture 1
// returned, the key pair as buffer 0.
cv::Mat CkRunKernel(const char* kernel, const cv::Mat& in, const cv::Vec2f& key) {
  // Kernels are looked up by name, so they have to be registered before a pipeline is requested.
  // Several tests make this call in one process, which means that registering again must be
  // harmless.
  vxc::bokeh_blur::RegisterChromaKeyKernels();
  auto ctx = vxc::MetalContext::GetDefaultContext();
  // EXPECT is used throughout this helper because ASSERT returns without a value and does not
  // compile in a function that returns a matrix.
  EXPECT_TRUE(ctx);
  auto pipeline = ctx->NewPipelineState("chroma_key_metal_kernel_srcs", vxc::bokeh_blur::chroma_key_metal_kernel_srcs,
                                        kernel);
  EXPECT_TRUE(pipeline) << kernel;
  // The input's type picks the texture format: one float channel for distances and masks, four
  // 8-bit channels for colours. A matrix of another type would be uploaded as if it were four
  // bytes per pixel.
  auto src = ctx->NewTexture(in.cols, in.rows, in.type() == CV_32F ? vxc::kR32Float : vxc::kRGBA8Unorm, 3, -1);
  auto out = ctx->NewTexture(in.cols, in.rows, vxc::kR32Float, 3, -1);
  auto key_buf = ctx->NewBuffer(sizeof(float) * 2, true);
  const float pair[2] = {key[0], key[1]};
  // No length is passed, so the array has to hold the full eight bytes that the buffer was made
  // with.
  key_buf->Upload(pair);
  EXPECT_EQ(vxc::kOk, src->Upload(in).code_);
  auto cb = ctx->NewCommandBuffer();
  auto enc = ctx->NewComputeCommandEncoder(cb);
  enc->SetComputePipelineSate(pipeline);
  // The index is the kernel's own binding slot, and the flag is true for a texture that the kernel
  // writes. A kernel run through this helper therefore has to read slot 0, write slot 1 and take
  // at most the key as buffer 0.
  enc->SetTexture(src, 0, false);
  enc->SetTexture(out, 1, true);
  enc->SetBuffer(key_buf, 0, 0, false);
  enc->Dispatch(static_cast<uint32_t>(in.cols), static_cast<uint32_t>(in.rows));
  enc->EndEncoding();
  cb->Commit();
  // The wait has to come before the download; without it the result could be read before the
  // kernel had written it.
  cb->WaitUntilCompleted();
  cv::Mat result(in.size(), CV_32F);
  EXPECT_EQ(vxc::kOk, out->Download(result).code_);
  return result;
}

TEST_F(ChromaKeyMetalTest, FilteredDistanceMatchesTheTapsRebuiltFromOpenCV) {
  auto run = [](const cv::Mat& bgra, const cv::Vec2f& key) { return CkRunKernel("get_filtered_dist", bgra, key); };
  // Colours (blue, green, red) at the turning points of the distance.
  const cv::Vec4b turning[] = {
      {0, 0, 0, 255},       {255, 255, 255, 255}, {0, 255, 0, 255},     {255, 0, 0, 255},   {0, 0, 255, 255},
      {128, 128, 128, 255}, {130, 126, 126, 255}, {126, 128, 131, 255}, {200, 90, 60, 255}, {220, 60, 40, 255},
      {240, 30, 20, 255},   {60, 180, 40, 255},   {0, 177, 64, 255},    {255, 0, 255, 255}, {0, 255, 255, 255}};
  auto turning_frame = [&](int width, int height) {
    cv::Mat frame(height, width, CV_8UC4);
    const int count = static_cast<int>(sizeof(turning) / sizeof(turning[0]));
    for (int y = 0; y < height; ++y) {
      // The step of 7 shares no factor with the 15 colours, so any 15 columns in a row show each
      // colour once: row 0 takes entries 0, 7, 14, 6 and so on. The 3 per row shifts the next row
      // to start at entry 3, which gives each colour other neighbours above and below than beside
      // it.
      for (int x = 0; x < width; ++x) frame.at<cv::Vec4b>(y, x) = turning[(x * 7 + y * 3) % count];
    }
    return frame;
  };
  auto random_frame = [](int width, int height, int seed) {
    cv::Mat frame(height, width, CV_8UC4);
    cv::RNG rng(seed);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    return frame;
  };
  // Names give width x height, while cv::Mat takes rows first, so "9 x 5" is built as Mat(5, 9).
  // On the flat green frame all taps read the same colour, which leaves the distance formula alone
  // to be checked.
  struct Case {
    const char* name;
    cv::Mat frame;
  } cases[] = {
      {"random 61 x 37", random_frame(61, 37, 11)},
      {"random 1 x 1", random_frame(1, 1, 12)},
      {"random 1 x 9", random_frame(1, 9, 13)},
      {"random 17 x 1", random_frame(17, 1, 14)},
      {"random 640 x 360", random_frame(640, 360, 15)},
      {"turning points 45 x 31", turning_frame(45, 31)},
      {"flat green 9 x 5", cv::Mat(5, 9, CV_8UC4, cv::Scalar(0, 255, 0, 255))},
      {"scene", CkTestFrame(64, 48, false)},
  };
  // The blue screen's key goes through this kernel too. It takes the key as a plain pair, and a
  // second pair catches a term that happens to be right for one key only.
  const cv::Scalar screens[] = {CkScreenOf(false), CkScreenOf(true)};
  for (const Case& c : cases) {
    for (const cv::Scalar& screen : screens) {
      SCOPED_TRACE(std::string(c.name) + (screen == screens[0] ? ", green key" : ", blue key"));
      const cv::Vec2f key = chroma_key_test::KeyPair(screen);
      const cv::Mat got = run(c.frame, key);
      const cv::Mat expected = chroma_key_test::GreenFilteredDistance(c.frame, key);
      // Distances run from 0 to about 1.2; the float taps come within
      // 3e-7 of the double-precision ones.
      EXPECT_LE(cv::norm(got, expected, cv::NORM_INF), 1e-6);
    }
  }
}

// The green key of version 3 runs as one pass; its bytes must be those of
// the chain of seven kernels it stands for, run one after another with
// their textures in between. Sizes cover frames smaller than the filters'
// reach, widths that end inside a vector of eight, and frames cut into
// bands shorter than the rows the chain reaches above and below.
TEST_F(ChromaKeyMetalTest, GreenKeyInOnePassGivesTheBytesOfTheKernelChain) {
  // The keyer runs first and leaves its scaled settings, key and blur taps in its buffers. The
  // seven kernels then run by hand on those same buffers, so both routes start from identical
  // inputs and can be compared byte for byte.
  vxc::bokeh_blur::RegisterChromaKeyKernels();
  auto ctx = vxc::MetalContext::GetDefaultContext();
  ASSERT_TRUE(ctx);
  using Tex = std::shared_ptr<vxc::MetalTexture>;
  using Buf = std::shared_ptr<vxc::MetalBuffer>;
  // Runs one kernel to its end. The position in each vector is the binding slot, so the order of
  // the lists at the calls below must follow the kernel's arguments. Waiting here lets the next
  // kernel read finished textures. The lambda returns nothing because ASSERT_TRUE needs that, and
  // a failed one leaves the lambda only.
  auto dispatch = [&](const char* kernel, std::vector<std::pair<Tex, bool>> textures, std::vector<Buf> buffers,
                      const Tex& grid) {
    auto pipeline = ctx->NewPipelineState("chroma_key_metal_kernel_srcs",
                                          vxc::bokeh_blur::chroma_key_metal_kernel_srcs, kernel);
    ASSERT_TRUE(pipeline) << kernel;
    auto cb = ctx->NewCommandBuffer();
    auto enc = ctx->NewComputeCommandEncoder(cb);
    enc->SetComputePipelineSate(pipeline);
    for (size_t i = 0; i < textures.size(); ++i) enc->SetTexture(textures[i].first, static_cast<int>(i), textures[i].second);
    for (size_t i = 0; i < buffers.size(); ++i) enc->SetBuffer(buffers[i], static_cast<int>(i), 0, false);
    // The grid texture gives the number of pixels to run over, one kernel call for each.
    enc->Dispatch(static_cast<uint32_t>(grid->width_), static_cast<uint32_t>(grid->height_));
    enc->EndEncoding();
    cb->Commit();
    cb->WaitUntilCompleted();
  };
  struct Case {
    const char* name;
    cv::Size frame, background;
    float similarity, smoothness, spill, edge;
  } cases[] = {
      {"1 x 1", {1, 1}, {4, 4}, 50, 50, 50, 50},
      {"3 x 2", {3, 2}, {5, 3}, 30, 40, 30, 60},
      {"9 x 5, hard key", {9, 5}, {9, 5}, 60, 0, 0, 0},
      {"61 x 37", {61, 37}, {23, 37}, 40, 30, 20, 80},
      {"100 x 200, three bands", {100, 200}, {100, 200}, 50, 50, 50, 50},
      {"640 x 360, many bands", {640, 360}, {1280, 720}, 50, 50, 50, 50},
      {"1920 x 64, bands of a few rows", {1920, 64}, {1920, 64}, 50, 50, 50, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat frame;
    // The drawn scene is used from 16 x 16 up. Below that, random pixels stand in, with every
    // second one set to a green close to the screen, so that the small frames also hold pixels the
    // key removes.
    if (c.frame.width >= 16 && c.frame.height >= 16) {
      frame = CkTestFrame(c.frame.width, c.frame.height, false);
    } else {
      frame.create(c.frame, CV_8UC4);
      cv::RNG rng(c.frame.area());
      rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
      // A single counter covers the whole frame: i / width is the row and i % width the column. In
      // the 3 x 2 frame, i = 0, 2, 4 sets row 0 columns 0 and 2 and row 1 column 1, a
      // checkerboard.
      for (int i = 0; i < static_cast<int>(frame.total()); i += 2) {
        frame.at<cv::Vec4b>(i / c.frame.width, i % c.frame.width) = cv::Vec4b(70, 175, 50, 255);
      }
    }
    cv::Mat background(c.background, CV_8UC4);
    cv::randu(background, 0, 256);
    vxc::bokeh_blur::ChromaKeyFilterMetal keyer;
    keyer.SetKeyColor(CkScreenOf(false));
    // Guards the meaning of the test: only a green key takes the one pass that is compared with
    // the chain.
    ASSERT_TRUE(keyer.is_green_);
    ASSERT_EQ(vxc::kOk, keyer.SetBackGroundImg(background).code_);
    chroma_key_test::Buffer in(frame), out(c.frame.width, c.frame.height, kCkBgra);
    ASSERT_EQ(vxc::kOk, keyer.ApplyFilterV3(in.get(), c.similarity, c.smoothness, c.spill, c.edge, out.get()).code_);
    const cv::Mat got = out.Read(CV_8UC4);

    const int w = c.frame.width, h = c.frame.height;
    auto tex = [&](vxc::MetalPixelFormat format) { return ctx->NewTexture(w, h, format, 3, -1); };
    // The formats are part of the result. The gray goes through an 8-bit texture, so the chain
    // rounds it before the detail is computed, and the one pass has to round at the same point to
    // give the same bytes. The masks and distances stay in float.
    Tex src = tex(vxc::kRGBA8Unorm), dist = tex(vxc::kR32Float), blurred = tex(vxc::kR32Float),
        mask = tex(vxc::kR32Float), spill = tex(vxc::kR32Float), gray = tex(vxc::kR8Unorm),
        flags = tex(vxc::kR32Float), detail = tex(vxc::kR32Float), band = tex(vxc::kR32Float),
        dst = tex(vxc::kRGBA8Unorm);
    ASSERT_EQ(vxc::kOk, src->Upload(frame).code_);
    // Taken after ApplyFilterV3 returned, when the buffers hold this case's settings on the
    // kernels' scale, such as a similarity of 50 / 150. Fetched after another call, they would
    // describe that call instead.
    Buf key = keyer.chroma_key_buf_, params = keyer.filter_params_buf_, gauss = keyer.gauss_kernel_buf_;
    Tex bg = keyer.back_ground_tex_;
    // Each kernel may run only after those that write its inputs: the distance feeds the blur, the
    // blur feeds the masks, the alpha mask feeds the edge flags, the gray feeds the detail, and
    // the flags feed the band. The composite then reads the frame, mask, band, detail, spill and
    // background together.
    dispatch("get_filtered_dist", {{src, false}, {dist, true}}, {key, params}, dist);
    dispatch("gaussian_blur", {{dist, false}, {blurred, true}}, {gauss}, blurred);
    dispatch("get_alpha_mask", {{blurred, false}, {src, false}, {mask, true}, {spill, true}, {gray, true}},
             {key, params}, mask);
    dispatch("laplacian_edge_detection", {{mask, false}, {flags, true}}, {}, mask);
    dispatch("get_detail_val", {{gray, false}, {detail, true}}, {}, mask);
    dispatch("dilate_edge", {{flags, false}, {band, true}}, {}, mask);
    dispatch("get_final_output",
             {{src, false}, {mask, false}, {band, false}, {detail, false}, {spill, false}, {bg, false}, {dst, true}},
             {params}, dst);
    cv::Mat expected(h, w, CV_8UC4);
    ASSERT_EQ(vxc::kOk, dst->Download(expected).code_);
    // No tolerance is allowed, unlike in the comparisons with OpenCV: both routes run the keyer's
    // own arithmetic, so a single differing byte means that the one pass has drifted from the
    // kernels.
    EXPECT_EQ(0, cv::norm(got, expected, cv::NORM_INF));

    // Keyed in place: the frame's rows are read after other bands wrote
    // theirs, and the bytes are still the same.
    chroma_key_test::Buffer same(frame);
    ASSERT_EQ(vxc::kOk,
              keyer.ApplyFilterV3(same.get(), c.similarity, c.smoothness, c.spill, c.edge, same.get()).code_);
    EXPECT_EQ(0, cv::norm(same.Read(CV_8UC4), expected, cv::NORM_INF));
  }
}

// The edge flags of the mask against OpenCV's Laplacian of it (edge pixels
// repeated), on random masks of widths around a vector of eight and on
// a mask of flat regions and steps.
// The blur kernel takes any square kernel of up to 5 x 5 taps: kernels
// that are no product of a column and a row (and the keyer's own, which
// is) against OpenCV's filter2D with the edge pixels repeated.
TEST_F(ChromaKeyMetalTest, BlurKernelOfAnySquareKernelMatchesOpenCVsFilter2D) {
  vxc::bokeh_blur::RegisterChromaKeyKernels();
  auto ctx = vxc::MetalContext::GetDefaultContext();
  ASSERT_TRUE(ctx);
  auto pipeline =
      ctx->NewPipelineState("chroma_key_metal_kernel_srcs", vxc::bokeh_blur::chroma_key_metal_kernel_srcs, "gaussian_blur");
  ASSERT_TRUE(pipeline);
  cv::RNG rng(11);
  // The smaller kernels check that the taps are read with the given size, and the frame of 2 x 3
  // pixels is narrower than the reach of two pixels on each side of a 5 x 5 kernel.
  for (const int size : {5, 3, 1}) {
    for (const bool separable : {false, true}) {
      for (const cv::Size frame : {cv::Size(37, 23), cv::Size(2, 3)}) {
        SCOPED_TRACE(std::to_string(size) + (separable ? " separable " : " random ") + std::to_string(frame.width));
        cv::Mat taps(size, size, CV_32F);
        if (separable) {
          cv::Mat column(size, 1, CV_32F), row(1, size, CV_32F);
          rng.fill(column, cv::RNG::UNIFORM, 0.1, 1.0);
          rng.fill(row, cv::RNG::UNIFORM, 0.1, 1.0);
          // This is a matrix product, not an element-wise one: a column of 5 times a row of 5
          // gives 5 x 5 taps that can be split into two passes again.
          taps = column * row;
        } else {
          // Taps may be negative and are not scaled to a sum of one, so a blur that divided by the
          // sum or assumed symmetry would fail here.
          rng.fill(taps, cv::RNG::UNIFORM, -0.5, 1.0);
        }
        vxc::bokeh_blur::GaussianKernelParams params{};
        // Taps are packed row by row with a stride of the kernel's own size, not of 5. For size 3,
        // index 3 is row 1, column 0, and the first nine entries are used; the rest stay zero from
        // the initializer.
        for (int i = 0; i < size * size; ++i) params.gauss_kernel[i] = taps.at<float>(i / size, i % size);
        params.kernel_size = size;
        // Here frame is a cv::Size, so this makes a float image of that size rather than a view of
        // another matrix.
        cv::Mat in(frame, CV_32F);
        rng.fill(in, cv::RNG::UNIFORM, 0.0, 1.0);
        auto src = ctx->NewTexture(frame.width, frame.height, vxc::kR32Float, 3, -1);
        auto dst = ctx->NewTexture(frame.width, frame.height, vxc::kR32Float, 3, -1);
        auto buf = ctx->NewBuffer(sizeof(params), true);
        buf->Upload(&params);
        ASSERT_EQ(vxc::kOk, src->Upload(in).code_);
        auto cb = ctx->NewCommandBuffer();
        auto enc = ctx->NewComputeCommandEncoder(cb);
        enc->SetComputePipelineSate(pipeline);
        enc->SetTexture(src, 0, false);
        enc->SetTexture(dst, 1, true);
        enc->SetBuffer(buf, 0, 0, false);
        enc->Dispatch(static_cast<uint32_t>(frame.width), static_cast<uint32_t>(frame.height));
        enc->EndEncoding();
        cb->Commit();
        cb->WaitUntilCompleted();
        cv::Mat got(frame, CV_32F), expected;
        ASSERT_EQ(vxc::kOk, dst->Download(got).code_);
        // filter2D correlates, which means that it applies the taps without turning them round.
        // With taps that are not symmetric, the kernel has to use the same orientation. The point
        // (-1, -1) puts the anchor at the centre.
        cv::filter2D(in, expected, CV_32F, taps, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        EXPECT_LE(cv::norm(got, expected, cv::NORM_INF), 1e-5);
      }
    }
  }
}

TEST_F(ChromaKeyMetalTest, EdgeFlagsMatchOpenCVsLaplacian) {
  // Random values with flat bands laid over them. In a mask of 29 rows, rows 0 to 3 are one, 4 to
  // 7 random, 8 to 11 zero and 12 to 15 random, and then the pattern repeats. The limit at the
  // mask's height keeps the last band inside.
  auto random_mask = [](int width, int height, int seed) {
    cv::Mat mask(height, width, CV_32F);
    cv::RNG rng(seed);
    rng.fill(mask, cv::RNG::UNIFORM, 0.f, 1.f);
    // Most of a keyed mask is flat: every other row of blocks is.
    for (int y = 0; y < height; y += 8) mask.rowRange(y, std::min(height, y + 4)).setTo(y % 16 == 0 ? 1.f : 0.f);
    return mask;
  };
  cv::Mat steps(21, 33, CV_32F, cv::Scalar(0.f));
  // A Rect is x, y, width, height: a block of ones in columns 5 to 24 and rows 3 to 14, with a
  // half-high plateau inside it. Along a straight side of the block the Laplacian is 1 just
  // outside and -1 just inside, so both signs have to raise the flag.
  steps(cv::Rect(5, 3, 20, 12)).setTo(1.f);
  steps(cv::Rect(9, 6, 6, 4)).setTo(0.5f);
  // Lone texels of 0.0025 (a Laplacian of exactly 0.01, not an edge) and
  // of 0.00251 (just above it, an edge), in the first eight columns and in
  // the three after them.
  cv::Mat threshold(9, 11, CV_32F, cv::Scalar(0.f));
  const cv::Point at_limit[] = {{3, 4}, {9, 4}}, above[] = {{6, 1}, {8, 7}};
  // Multiplying by four is exact in binary floats, so 4 x 0.0025f is the very float 0.01f, and the
  // strict comparison leaves it unflagged. The other value gives about 0.01004. Neighbours of a
  // lone texel see it just once, far below the limit.
  for (const cv::Point p : at_limit) threshold.at<float>(p) = 0.0025f;
  for (const cv::Point p : above) threshold.at<float>(p) = 0.00251f;
  struct Case {
    const char* name;
    cv::Mat mask;
  } cases[] = {{"random 67 x 29", random_mask(67, 29, 21)}, {"random 8 x 8", random_mask(8, 8, 22)},
               {"random 1 x 5", random_mask(1, 5, 23)},     {"random 15 x 1", random_mask(15, 1, 24)},
               {"steps 33 x 21", steps},                   {"at the threshold", threshold}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The edge kernel needs no buffer, as the chain of kernels above binds none for it, so a zero
    // pair merely fills the helper's parameter.
    const cv::Mat got = CkRunKernel("laplacian_edge_detection", c.mask, cv::Vec2f());
    cv::Mat lap;
    const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 0, 1, 0, 1, -4, 1, 0, 1, 0);
    cv::filter2D(c.mask, lap, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    cv::Mat expected;
    // The comparison yields bytes of 0 or 255; the scale turns them into the 0 and 1 that the
    // kernel writes. The expression is wrapped in a Mat because convertTo is a member of Mat.
    cv::Mat(cv::abs(lap) > 0.01f).convertTo(expected, CV_32F, 1.0 / 255.0);
    EXPECT_EQ(0, cv::countNonZero(got != expected));
  }
  // The two limit values are also checked against fixed answers, so the result at the threshold
  // does not rest on how filter2D rounds.
  const cv::Mat flags = CkRunKernel("laplacian_edge_detection", threshold, cv::Vec2f());
  for (const cv::Point p : at_limit) EXPECT_EQ(0.f, flags.at<float>(p)) << p;
  for (const cv::Point p : above) EXPECT_EQ(1.f, flags.at<float>(p)) << p;
}

TEST_F(ChromaKeyMetalTest, TinyFramesTakeTheirTapsFromTheNearestEdgePixels) {
  // Every tap of a frame this small lies at or beyond a border.
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(2, 1), cv::Size(1, 3), cv::Size(3, 2), cv::Size(9, 5)}) {
    SCOPED_TRACE(size);
    cv::Mat frame(size, CV_8UC4);
    cv::RNG rng(size.area());
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    // Half the pixels near the key, so that the masks take every value.
    for (int i = 0; i < static_cast<int>(frame.total()); i += 2) frame.at<cv::Vec4b>(i / size.width, i % size.width) =
        cv::Vec4b(70, 175, 50, 255);
    cv::Mat background(4, 4, CV_8UC4);
    rng.fill(background, cv::RNG::UNIFORM, 0, 256);
    for (bool green : {true, false}) {
      // The frame is the same for both keys, so the greenish pixels lie near the green key only;
      // under the blue key they count as subject.
      const cv::Scalar key = green ? CkScreenOf(false) : cv::Scalar(0, 0, 255);
      // Keyed frame and alpha mask get a keyer each, so neither call depends on what the other
      // left in its textures or pipeline slots.
      vxc::bokeh_blur::ChromaKeyFilterMetal keyer, alpha_keyer;
      keyer.SetKeyColor(key);
      alpha_keyer.SetKeyColor(key);
      keyer.SetBackGroundImg(background);
      chroma_key_test::Buffer in(frame), out(size.width, size.height, kCkBgra),
          alpha(size.width, size.height, kCkGray8);
      ASSERT_EQ(vxc::kOk, keyer.ApplyFilterV3(in.get(), 30, 40, 30, 60, out.get()).code_);
      ASSERT_EQ(vxc::kOk, alpha_keyer.GetAlphaV3(in.get(), 20, 40, 30, 60, alpha.get()).code_);
      const cv::Vec2f pair = chroma_key_test::KeyPair(key);
      // A setting of 30 becomes 0.2 for green and 0.3 for blue. The alpha call below is given 20,
      // which is 0.2 for both keys, since that route divides by 100 throughout.
      const chroma_key_test::Settings s{30.f / (green ? 150.f : 100.f), 0.4f, 0.3f, 0.6f};
      const auto masks =
          green ? chroma_key_test::GreenMasks(frame, pair, s) : chroma_key_test::PlainMasks(frame, pair, s);
      // The limit applies to the worst pixel instead of a share: the largest frame here has 45
      // pixels, so even one bad pixel would be above two in a thousand.
      EXPECT_LE(cv::norm(out.Read(CV_8UC4), chroma_key_test::Composite(frame, background, masks, s, true),
                         cv::NORM_INF),
                1);
      const chroma_key_test::Settings a{0.2f, 0.4f, 0.3f, 0.6f};
      EXPECT_LE(cv::norm(alpha.Read(CV_8UC1), chroma_key_test::AlphaV3(frame, pair, green, a), cv::NORM_INF), 1);
    }
  }
}

TEST_F(ChromaKeyMetalTest, FirstPipelineMatchesTheKeyingRebuiltFromOpenCV) {
  // The second size's rows end inside a vector of eight pixels.
  for (const cv::Size size : {cv::Size(40, 30), cv::Size(37, 23)}) {
    SCOPED_TRACE(size.width);
    cv::Mat frame = CkTestFrame(size.width, size.height, false);
    cv::Mat background(17, 29, CV_8UC4);
    cv::randu(background, 0, 256);
    vxc::bokeh_blur::ChromaKeyFilterMetal keyer;
    keyer.SetKeyColor(CkScreenOf(false));
    ASSERT_EQ(vxc::kOk, keyer.SetBackGroundImg(background).code_);
    chroma_key_test::Buffer in(frame), out(size.width, size.height, kCkBgra);
    ASSERT_EQ(vxc::kOk, keyer.ApplyFilter(in.get(), 40, 20, 30, 50, out.get()).code_);
    // The first pipeline divides all four settings by 100 even for the green key, and uses the
    // plain masks for it. The same 40 given to ApplyFilterV3 would mean 40 / 150 and the green
    // masks.
    const chroma_key_test::Settings s{0.4f, 0.2f, 0.3f, 0.5f};
    const auto masks = chroma_key_test::PlainMasks(frame, chroma_key_test::KeyPair(CkScreenOf(false)), s);
    const cv::Mat expected = chroma_key_test::Composite(frame, background, masks, s, false);
    EXPECT_LE(chroma_key_test::ShareDiffering(out.Read(CV_8UC4), expected, 1), 0.002);
  }
}

// The library's one-pass keying kernel, which no pipeline of the keyer
// runs, dispatched on its own: the mask stage's alpha and gray, and the
// colour drawn toward its luma 0.2126 R + 0.7152 G + 0.0722 B by the spill
// factor, against the mask stage rebuilt with OpenCV.
TEST_F(ChromaKeyMetalTest, OnePassKernelWritesColourAlphaAndGrayOfTheMaskStage) {
  vxc::bokeh_blur::RegisterChromaKeyKernels();
  auto ctx = vxc::MetalContext::GetDefaultContext();
  ASSERT_TRUE(ctx);
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(5, 3), cv::Size(37, 23), cv::Size(64, 40)}) {
    SCOPED_TRACE(testing::Message() << size);
    cv::Mat frame;
    if (size.width >= 16) {
      frame = CkTestFrame(size.width, size.height, false);
    } else {
      frame.create(size, CV_8UC4);
      cv::RNG rng(size.area());
      rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    }
    vxc::bokeh_blur::ChromaKeyFilterMetal keyer;
    keyer.SetKeyColor(CkScreenOf(false));
    // A first-pipeline call leaves the key and the settings in the keyer's
    // buffers on a scale of 1.
    cv::Mat background(size, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    // ApplyFilter refuses to run without a background, so one is set although its pixels play no
    // part in what is checked below.
    ASSERT_EQ(vxc::kOk, keyer.SetBackGroundImg(background).code_);
    chroma_key_test::Buffer in(frame), keyed(size.width, size.height, kCkBgra);
    ASSERT_EQ(vxc::kOk, keyer.ApplyFilter(in.get(), 30, 20, 40, 0, keyed.get()).code_);
    // These must stay the hundredths of the settings passed to ApplyFilter above, because the
    // kernel reads the keyer's buffers while the expected masks are built from this copy.
    const chroma_key_test::Settings settings{0.3f, 0.2f, 0.4f, 0.f};

    auto tex = [&](vxc::MetalPixelFormat format) { return ctx->NewTexture(size.width, size.height, format, 3, -1); };
    auto src = tex(vxc::kRGBA8Unorm), colour = tex(vxc::kRGBA8Unorm), alpha = tex(vxc::kR32Float),
         gray = tex(vxc::kR8Unorm);
    ASSERT_EQ(vxc::kOk, src->Upload(frame).code_);
    auto pipeline = ctx->NewPipelineState("chroma_key_metal_kernel_srcs",
                                          vxc::bokeh_blur::chroma_key_metal_kernel_srcs, "chroma_key_filter");
    ASSERT_TRUE(pipeline);
    auto cb = ctx->NewCommandBuffer();
    auto enc = ctx->NewComputeCommandEncoder(cb);
    enc->SetComputePipelineSate(pipeline);
    enc->SetTexture(src, 0, false);
    enc->SetTexture(colour, 1, true);
    enc->SetTexture(alpha, 2, true);
    enc->SetTexture(gray, 3, true);
    // The key goes in slot 0 and the settings in slot 1. Both come from the keyer, so the kernel
    // sees the layout that the pipelines use.
    enc->SetBuffer(keyer.chroma_key_buf_, 0, 0, false);
    enc->SetBuffer(keyer.filter_params_buf_, 1, 0, false);
    enc->Dispatch(static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height));
    enc->EndEncoding();
    cb->Commit();
    cb->WaitUntilCompleted();
    cv::Mat got_colour(size, CV_8UC4), got_alpha(size, CV_32F), got_gray(size, CV_8U);
    ASSERT_EQ(vxc::kOk, colour->Download(got_colour).code_);
    ASSERT_EQ(vxc::kOk, alpha->Download(got_alpha).code_);
    ASSERT_EQ(vxc::kOk, gray->Download(got_gray).code_);

    const chroma_key_test::Masks masks =
        chroma_key_test::PlainMasks(frame, chroma_key_test::KeyPair(CkScreenOf(false)), settings);
    EXPECT_LE(cv::norm(got_alpha, masks.alpha, cv::NORM_INF), 1e-4);
    cv::Mat gray_steps;
    got_gray.convertTo(gray_steps, CV_32F, 1.0 / 255.0);
    // One 8-bit step is allowed because the kernel's gray was rounded to a byte; the extra 1e-6
    // covers float error in the comparison itself.
    EXPECT_LE(cv::norm(gray_steps, masks.gray, cv::NORM_INF), 1.0 / 255.0 + 1e-6);
    const std::vector<cv::Mat> p = chroma_key_test::FramePlanes(frame);  // blue, green, red, alpha
    const cv::Mat luma = 0.2126f * p[2] + 0.7152f * p[1] + 0.0722f * p[0];
    // The spill factor is the share of colour kept: 1 leaves the pixel alone and 0 turns it into
    // its luma. Pure red with a factor of 0.25 has luma 0.2126, so red becomes 0.25 + 0.2126 x
    // 0.75, about 0.409, and green and blue become about 0.159.
    const cv::Mat rest = 1.f - masks.spill;
    // The planes are put in the order red, green, blue, alpha, which is how the output texture's
    // bytes come back, while the frame's planes start with blue. Alpha passes through unmixed.
    std::vector<cv::Mat> mixed = {p[2].mul(masks.spill) + luma.mul(rest), p[1].mul(masks.spill) + luma.mul(rest),
                                  p[0].mul(masks.spill) + luma.mul(rest), p[3]};
    cv::Mat expected, expected8;
    cv::merge(mixed, expected);
    expected.convertTo(expected8, CV_8UC4, 255.0);
    EXPECT_LE(cv::norm(got_colour, expected8, cv::NORM_INF), 1.0);
  }
}

TEST_F(ChromaKeyMetalTest, SmoothnessAndSpillOfZeroAreTheLimitOfSmallValues) {
  // A zero width is a hard step, as the formulas give for widths toward
  // zero: no division by zero, no pixel left between 0 and 1.
  const cv::Mat frame = CkTestFrame(48, 32, false);
  for (bool green : {true, false}) {
    SCOPED_TRACE(green ? "green" : "blue");
    vxc::bokeh_blur::ChromaKeyFilterMetal keyer;
    keyer.SetKeyColor(green ? CkScreenOf(false) : cv::Scalar(0, 0, 255));
    chroma_key_test::Buffer in(frame), zero(48, 32, kCkGray8), tiny(48, 32, kCkGray8);
    ASSERT_EQ(vxc::kOk, keyer.GetAlphaV3(in.get(), 45, 0, 0, 0, zero.get()).code_);
    // On the user's scale 1e-5 is a width of 1e-7, so narrow that a pixel would have to lie almost
    // exactly on the threshold to land between black and white. The mask should then equal the one
    // for zero.
    ASSERT_EQ(vxc::kOk, keyer.GetAlphaV3(in.get(), 45, 1e-5f, 1e-5f, 0, tiny.get()).code_);
    const cv::Mat a = zero.Read(CV_8UC1), b = tiny.Read(CV_8UC1);
    EXPECT_EQ(0, cv::countNonZero(a != b));
    EXPECT_EQ(0, cv::countNonZero((a > 0) & (a < 255)));
    // Both values have to occur; a mask of one flat value would pass the two checks above without
    // showing a step.
    EXPECT_GT(cv::countNonZero(a == 0), 0);
    EXPECT_GT(cv::countNonZero(a == 255), 0);
  }
  // Negative widths are no limit: clamp(base / width, 0, 1) turns the step
  // round, so the screen shows through where the key left it out.
  vxc::bokeh_blur::ChromaKeyFilterMetal keyer;
  keyer.SetKeyColor(CkScreenOf(false));
  cv::Mat background(32, 48, CV_8UC4, cv::Scalar(10, 20, 30, 255));
  keyer.SetBackGroundImg(background);
  chroma_key_test::Buffer in(frame), zero(48, 32, kCkBgra), negative(48, 32, kCkBgra);
  ASSERT_EQ(vxc::kOk, keyer.ApplyFilterV3(in.get(), 50, 0, 0, 0, zero.get()).code_);
  // With a width of -0.05, a base of 0.1 gives -2, clamped to 0, and a base of -0.1 gives 2,
  // clamped to 1. A width of +0.05 gives the opposite in both cases.
  ASSERT_EQ(vxc::kOk, keyer.ApplyFilterV3(in.get(), 50, -5, -5, 0, negative.get()).code_);
  const chroma_key_test::Settings s{50.f / 150.f, -0.05f, -0.05f, 0.f};
  const auto masks = chroma_key_test::GreenMasks(frame, chroma_key_test::KeyPair(CkScreenOf(false)), s);
  const cv::Mat expected = chroma_key_test::Composite(frame, background, masks, s, true);
  EXPECT_LE(chroma_key_test::ShareDiffering(negative.Read(CV_8UC4), expected, 1), 0.002);
  // Makes sure that a negative width is not quietly treated as zero: the two outputs must differ
  // somewhere.
  EXPECT_GT(cv::norm(zero.Read(CV_8UC4), negative.Read(CV_8UC4), cv::NORM_INF), 0);
}

TEST_F(ChromaKeyMetalTest, SettingsReachTheKernelsOnTheirScales) {
  struct Case {
    const char* name;
    cv::Scalar key;
    bool v3;
    float similarity;
    float expected_similarity;
  } cases[] = {
      {"version 3, green key: / 150", cv::Scalar(0, 255, 0), true, 75, 0.5f},
      {"version 3, blue key: / 100", cv::Scalar(0, 0, 255), true, 75, 0.75f},
      {"alpha, green key: / 100", cv::Scalar(0, 255, 0), false, 77, 0.77f},
      {"alpha, blue key: / 100", cv::Scalar(0, 0, 255), false, 77, 0.77f},
  };
  const cv::Mat frame = CkTestFrame(16, 12, false);
  // Each case runs one frame and then reads the keyer's buffers, so the scale is checked where the
  // kernels pick it up and not through its effect on pixels. A similarity of 75 has to arrive as
  // 0.5 for version 3 with a green key and as 0.75 with a blue one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxc::bokeh_blur::ChromaKeyFilterMetal keyer;
    keyer.SetKeyColor(c.key);
    cv::Mat background(12, 16, CV_8UC4, cv::Scalar::all(0));
    keyer.SetBackGroundImg(background);
    // The output's format follows the entry point: four channels for a keyed frame, one for the
    // alpha mask.
    chroma_key_test::Buffer in(frame), out(16, 12, c.v3 ? kCkBgra : kCkGray8);
    const vxc::aError err = c.v3 ? keyer.ApplyFilterV3(in.get(), c.similarity, 40, 30, 20, out.get())
                                 : keyer.GetAlphaV3(in.get(), c.similarity, 40, 30, 20, out.get());
    ASSERT_EQ(vxc::kOk, err.code_);
    const vxc::bokeh_blur::FilterParams p = CkParamsOf(keyer);
    EXPECT_FLOAT_EQ(c.expected_similarity, p.similarity_val);
    EXPECT_FLOAT_EQ(0.4f, p.smoothness_val);
    EXPECT_FLOAT_EQ(0.3f, p.spill_val);
    EXPECT_FLOAT_EQ(0.2f, p.edge_enhancement);
    float pair[2];
    std::memcpy(pair, keyer.chroma_key_buf_->content(), sizeof(pair));
    const cv::Vec2f expected_pair = chroma_key_test::KeyPair(c.key);
    EXPECT_FLOAT_EQ(expected_pair[0], pair[0]);
    EXPECT_FLOAT_EQ(expected_pair[1], pair[1]);
  }
  // The documented pairs of pure green and pure blue.
  EXPECT_NEAR(0.163389, chroma_key_test::KeyPair(cv::Scalar(0, 255, 0))[0], 1e-6);
  EXPECT_NEAR(0.103019, chroma_key_test::KeyPair(cv::Scalar(0, 255, 0))[1], 1e-6);
  EXPECT_NEAR(0.941177, chroma_key_test::KeyPair(cv::Scalar(0, 0, 255))[0], 1e-6);
  EXPECT_NEAR(0.461687, chroma_key_test::KeyPair(cv::Scalar(0, 0, 255))[1], 1e-6);
}

TEST_F(ChromaKeyMetalTest, ResourcesAreMadeOnceAndRemadeForANewSize) {
  // The green key makes no working texture: its one pass keeps its rows.
  {
    // No key colour is set, so this also relies on a new keyer starting with a green key.
    vxc::bokeh_blur::ChromaKeyFilterMetal green;
    cv::Mat background(8, 8, CV_8UC4, cv::Scalar::all(128));
    green.SetBackGroundImg(background);
    chroma_key_test::Buffer in(CkTestFrame(32, 24, false)), out(32, 24, kCkBgra);
    ASSERT_EQ(vxc::kOk, green.ApplyFilterV3(in.get(), 50, 50, 50, 50, out.get()).code_);
    EXPECT_FALSE(green.full_mask_tex_);
    EXPECT_FALSE(green.filtered_dist_tex_);
    EXPECT_TRUE(green.keyed_frame_cpl_);
  }
  // The blue key's passes work through textures of the frame's size.
  vxc::bokeh_blur::ChromaKeyFilterMetal keyer;
  keyer.SetKeyColor(CkScreenOf(true));
  cv::Mat background(8, 8, CV_8UC4, cv::Scalar::all(128));
  keyer.SetBackGroundImg(background);
  chroma_key_test::Buffer in(CkTestFrame(32, 24, true)), out(32, 24, kCkBgra);
  ASSERT_EQ(vxc::kOk, keyer.ApplyFilterV3(in.get(), 50, 50, 50, 50, out.get()).code_);
  // Copying the shared pointers keeps the first textures alive. A new texture therefore cannot be
  // given the address of a freed one, which is what makes the later inequality check meaningful.
  const std::shared_ptr<vxc::MetalTexture> textures[] = {
      keyer.full_mask_tex_,  keyer.spill_mask_tex_, keyer.dilate_full_tex_, keyer.filter_full_tex_,
      keyer.gray_tex_,       keyer.detail_tex_,     keyer.guass_blur_tex_,  keyer.filtered_dist_tex_};
  const std::shared_ptr<vxc::MetalComputePipelineState> pipelines[] = {
      keyer.get_mask_cpl_, keyer.laplacian_cpl_, keyer.get_detail_cpl_, keyer.get_out_cpl_,
      keyer.dilate_cpl_,   keyer.get_dist_cpl_,  keyer.gaussian_blur_cpl_, keyer.get_alpha_cpl_};
  for (const auto& t : textures) {
    ASSERT_TRUE(t);
    EXPECT_EQ(32, t->width_);
    EXPECT_EQ(24, t->height_);
  }
  for (const auto& p : pipelines) ASSERT_TRUE(p);
  EXPECT_EQ(vxc::kR8Unorm, keyer.gray_tex_->pixel_format_);
  EXPECT_EQ(vxc::kR32Float, keyer.full_mask_tex_->pixel_format_);

  // A second frame of the same size must reuse the textures. The indices refer to the list above:
  // 0 is the full mask and 7 the filtered distance.
  ASSERT_EQ(vxc::kOk, keyer.ApplyFilterV3(in.get(), 50, 50, 50, 50, out.get()).code_);
  EXPECT_EQ(textures[0], keyer.full_mask_tex_);
  EXPECT_EQ(textures[7], keyer.filtered_dist_tex_);

  chroma_key_test::Buffer in2(CkTestFrame(20, 10, false)), out2(20, 10, kCkBgra);
  // A new frame size replaces the textures, but the pipelines do not depend on size and must be
  // the same objects as before. The scene's colours do not matter here, only its 20 x 10 size.
  ASSERT_EQ(vxc::kOk, keyer.ApplyFilterV3(in2.get(), 50, 50, 50, 50, out2.get()).code_);
  EXPECT_NE(textures[0], keyer.full_mask_tex_);
  EXPECT_EQ(20, keyer.dilate_full_tex_->width_);
  EXPECT_EQ(10, keyer.guass_blur_tex_->height_);
  EXPECT_EQ(pipelines[0], keyer.get_mask_cpl_);
  EXPECT_EQ(pipelines[3], keyer.get_out_cpl_);
  EXPECT_EQ(pipelines[7], keyer.get_alpha_cpl_);
}

TEST_F(ChromaKeyMetalTest, KeyColourChangeSwitchesTheMaskAtTheNextFrame) {
  const cv::Mat frame = CkTestFrame(32, 24, true);
  cv::Mat background(24, 32, CV_8UC4);
  cv::randu(background, 0, 256);
  vxc::bokeh_blur::ChromaKeyFilterMetal keyer;
  keyer.SetBackGroundImg(background);
  chroma_key_test::Buffer in(frame), out(32, 24, kCkBgra);
  // This first frame fills the textures and the output under the default green key, so anything
  // that the second call failed to refresh would show up in the comparison below.
  ASSERT_EQ(vxc::kOk, keyer.ApplyFilterV3(in.get(), 50, 50, 50, 50, out.get()).code_);  // green key
  keyer.SetKeyColor(CkScreenOf(true));
  ASSERT_FALSE(keyer.is_green_);
  ASSERT_EQ(vxc::kOk, keyer.ApplyFilterV3(in.get(), 50, 50, 50, 50, out.get()).code_);
  const chroma_key_test::Settings s{0.5f, 0.5f, 0.5f, 0.5f};
  const auto masks = chroma_key_test::PlainMasks(frame, chroma_key_test::KeyPair(CkScreenOf(true)), s);
  const cv::Mat expected = chroma_key_test::Composite(frame, background, masks, s, true);
  EXPECT_LE(chroma_key_test::ShareDiffering(out.Read(CV_8UC4), expected, 1), 0.002);
}

TEST_F(ChromaKeyMetalTest, AKeyerSwitchedBetweenPipelinesUsesEachPipelinesOwnKernels) {
  // The three pipelines share the last pass's slot; a keyer driven through
  // the alpha mask and then keyed must not composite with the alpha kernel.
  const cv::Mat frame = CkTestFrame(32, 24, false);
  cv::Mat background(24, 32, CV_8UC4);
  cv::randu(background, 0, 256);
  vxc::bokeh_blur::ChromaKeyFilterMetal keyer;
  keyer.SetKeyColor(CkScreenOf(false));
  keyer.SetBackGroundImg(background);
  chroma_key_test::Buffer in(frame), alpha(32, 24, kCkGray8), out(32, 24, kCkBgra);
  ASSERT_EQ(vxc::kOk, keyer.GetAlphaV3(in.get(), 50, 50, 50, 50, alpha.get()).code_);
  ASSERT_EQ(vxc::kOk, keyer.ApplyFilterV3(in.get(), 50, 50, 50, 50, out.get()).code_);
  // The similarity is 50 / 150 here, although the alpha call before it used 50 / 100 on the same
  // keyer: settings of one pipeline must not linger in the next.
  const chroma_key_test::Settings s{50.f / 150.f, 0.5f, 0.5f, 0.5f};
  const auto masks = chroma_key_test::GreenMasks(frame, chroma_key_test::KeyPair(CkScreenOf(false)), s);
  const cv::Mat expected = chroma_key_test::Composite(frame, background, masks, s, true);
  EXPECT_LE(chroma_key_test::ShareDiffering(out.Read(CV_8UC4), expected, 1), 0.002);
  // A frame keyed in place takes the passes, whose last one is in the shared
  // slot: after the alpha mask it must composite again.
  ASSERT_EQ(vxc::kOk, keyer.GetAlphaV3(in.get(), 50, 50, 50, 50, alpha.get()).code_);
  chroma_key_test::Buffer in_place(frame);
  ASSERT_EQ(vxc::kOk, keyer.ApplyFilterV3(in_place.get(), 50, 50, 50, 50, in_place.get()).code_);
  EXPECT_LE(chroma_key_test::ShareDiffering(in_place.Read(CV_8UC4), expected, 1), 0.002);
}

// ---------------------------------------------------------------- refusals

TEST_F(ChromaKeyMetalTest, RefusedCallsLeaveTheOutputAsItWas) {
  const cv::Mat frame = CkTestFrame(16, 12, false);
  struct Case {
    const char* name;
    bool set_background;
    cv::Size out_size;
    corevideo::OSType in_format, out_format;
    int entry;  // 0 ApplyFilterV3, 1 GetAlphaV3, 2 the first pipeline
    int code;
    const char* message;
    const char* log;  // expected log text, "" for none
  } cases[] = {
      {"no background", false, {16, 12}, kCkBgra, kCkBgra, 0, -4, "BACKGROUND_IMAGE_NOT_SET",
       "vxc: -4:exception BACKGROUND_IMAGE_NOT_SET"},
      {"first pipeline without background", false, {16, 12}, kCkBgra, kCkBgra, 2, -4, "BACKGROUND_IMAGE_NOT_SET",
       "vxc: -4:exception BACKGROUND_IMAGE_NOT_SET"},
      {"output of another size", true, {16, 11}, kCkBgra, kCkBgra, 0, -10, "input and output sizes differ",
       "vxc: ApplyFilterV3: input and output sizes differ"},
      {"first pipeline, output of another size", true, {17, 12}, kCkBgra, kCkBgra, 2, -10,
       "input and output sizes differ", "vxc: ApplyFilter: input and output sizes differ"},
      {"alpha output of another size", true, {15, 12}, kCkBgra, kCkGray8, 1, -10, "input and output sizes differ",
       "vxc: GetAlphaV3: input and output sizes differ"},
      {"one-channel input", true, {16, 12}, kCkGray8, kCkBgra, 0, -10,
       "input is not a 32-bit BGRA or RGBA pixel buffer", "vxc: ApplyFilterV3: input is not"},
      {"two-plane input", true, {16, 12}, corevideo::fmt::k420BiPlanarVideo, kCkGray8, 1, -10,
       "input is not a 32-bit BGRA or RGBA pixel buffer", "vxc: GetAlphaV3: input is not"},
      {"one-channel output for keyed frames", true, {16, 12}, kCkBgra, kCkGray8, 0, -10,
       "output is not a 32-bit BGRA or RGBA pixel buffer", "vxc: ApplyFilterV3: output is not"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxc::bokeh_blur::ChromaKeyFilterMetal keyer;
    // Without a background ApplyFilterV3 and ApplyFilter stop at code -4, so the cases about sizes
    // and formats set one in order to reach the check they are after.
    if (c.set_background) {
      cv::Mat background(12, 16, CV_8UC4, cv::Scalar::all(200));
      keyer.SetBackGroundImg(background);
    }
    chroma_key_test::Buffer in(16, 12, c.in_format);
    if (c.in_format == kCkBgra) in.Write(frame);
    chroma_key_test::Buffer out(c.out_size.width, c.out_size.height, c.out_format);
    const int out_type = c.out_format == kCkBgra ? CV_8UC4 : CV_8UC1;
    cv::Mat before(c.out_size, out_type);
    // Random bytes in the output make even a partial write visible when it is compared after the
    // refused call.
    cv::randu(before, 0, 256);
    out.Write(before);
    chroma_key_test::LogCapture log;
    // The entry number picks the call, and the expected log text carries the matching method name,
    // so both have to be changed together.
    const vxc::aError err = c.entry == 0   ? keyer.ApplyFilterV3(in.get(), 50, 50, 50, 50, out.get())
                            : c.entry == 1 ? keyer.GetAlphaV3(in.get(), 50, 50, 50, 50, out.get())
                                           : keyer.ApplyFilter(in.get(), 50, 50, 50, 50, out.get());
    EXPECT_EQ(c.code, err.code_);
    EXPECT_EQ(c.message, err.message_);
    EXPECT_EQ("vxc", err.module_);
    EXPECT_TRUE(log.Contains(c.log)) << log.Text();
    EXPECT_EQ(0, cv::norm(before, out.Read(out_type), cv::NORM_INF));
  }
}

TEST_F(ChromaKeyMetalTest, NullOutputIsRefusedWithoutALog) {
  vxc::bokeh_blur::ChromaKeyFilterMetal keyer;
  chroma_key_test::Buffer in(CkTestFrame(8, 8, false));
  chroma_key_test::LogCapture log;
  for (int entry = 0; entry < 3; ++entry) {
    // This keyer has no background, yet the keyed calls return -10 and not -4: the null check
    // comes before the one for the background.
    vxc::aError err = entry == 0   ? keyer.ApplyFilterV3(in.get(), 50, 50, 50, 50, nullptr)
                      : entry == 1 ? keyer.GetAlphaV3(in.get(), 50, 50, 50, 50, nullptr)
                                   : keyer.ApplyFilter(in.get(), 50, 50, 50, 50, nullptr);
    EXPECT_EQ(-10, err.code_);
    EXPECT_EQ("input or output CVPixelBufferRef can't nullptr", err.message_);
  }
  // The refusal comes before any working texture is made. The log is read at this point on
  // purpose, ahead of the null input below, whose logging is not checked.
  EXPECT_FALSE(keyer.full_mask_tex_);
  EXPECT_EQ("", log.Text());
  // A null input fails where it is bound.
  chroma_key_test::Buffer out(8, 8, kCkBgra);
  EXPECT_EQ(-10, keyer.GetAlphaV3(nullptr, 50, 50, 50, 50, out.get()).code_);
}

TEST_F(ChromaKeyMetalTest, ImageEntryPointsOfTheGpuKeyerAreStubs) {
  vxc::bokeh_blur::ChromaKeyFilterMetal keyer;
  cv::Mat src(4, 4, CV_8UC4, cv::Scalar::all(9)), dst(2, 2, CV_8UC1, cv::Scalar::all(7));
  chroma_key_test::LogCapture log;
  // The call reports success but leaves dst with its own size and values. A caller that relies on
  // the return code alone would take the untouched matrix for a mask.
  EXPECT_EQ(vxc::kOk, keyer.ApplyFilter(src, 50, 50, 50, 50, dst).code_);
  EXPECT_EQ(2, dst.rows);
  EXPECT_EQ(7, dst.at<uchar>(0, 0));
  // Init does no work for this keyer; the other tests use one straight after construction.
  EXPECT_EQ(vxc::kOk, keyer.Init().code_);
  EXPECT_TRUE(log.Contains("no implement cv Mat interface, please use CVPixelBufferRef interface."));
  EXPECT_TRUE(log.Contains("it is no use for ChromaKeyFilterMetal."));
}

TEST_F(ChromaKeyMetalTest, BackgroundTextureIsKeptForImagesOfTheSameSize) {
  vxc::bokeh_blur::ChromaKeyFilterMetal keyer;
  cv::Mat a(6, 10, CV_8UC4, cv::Scalar::all(1)), b(6, 10, CV_8UC4, cv::Scalar::all(2)), c(7, 10, CV_8UC4);
  ASSERT_EQ(vxc::kOk, keyer.SetBackGroundImg(a).code_);
  const auto first = keyer.back_ground_tex_;
  ASSERT_EQ(vxc::kOk, keyer.SetBackGroundImg(b).code_);
  // An image of the same size is uploaded into the existing texture, so a pointer taken earlier
  // now shows the new pixels, as the download below confirms.
  EXPECT_EQ(first, keyer.back_ground_tex_);
  cv::Mat back(6, 10, CV_8UC4);
  ASSERT_EQ(vxc::kOk, keyer.back_ground_tex_->Download(back).code_);
  EXPECT_EQ(0, cv::norm(back, b, cv::NORM_INF));
  ASSERT_EQ(vxc::kOk, keyer.SetBackGroundImg(c).code_);
  EXPECT_NE(first, keyer.back_ground_tex_);
  // Same rows and columns as the image before it, so the refusal can come only from the three-byte
  // pixels, not from a change of size.
  cv::Mat three(7, 10, CV_8UC3);
  const vxc::aError err = keyer.SetBackGroundImg(three);
  EXPECT_EQ(-30, err.code_);
  EXPECT_EQ("mat.elemSize() != format_size_", err.message_);
}

// ---------------------------------------------------------------- GPU failures

TEST_F(ChromaKeyMetalTest, AWorkingTextureThatCannotBeMadeEndsTheCallAndALaterCallRecovers) {
  const cv::Mat frame = CkTestFrame(16, 12, false);
  cv::Mat background(12, 16, CV_8UC4, cv::Scalar::all(50));
  for (int entry = 0; entry < 3; ++entry) {
    SCOPED_TRACE(entry);
    const char* operation = entry == 0 ? "ApplyFilterV3" : entry == 1 ? "GetAlphaV3" : "ApplyFilter";
    vxc::bokeh_blur::ChromaKeyFilterMetal keyer;
    // Version 3 works through textures for the blue key only.
    if (entry == 0) keyer.SetKeyColor(CkScreenOf(true));
    keyer.SetBackGroundImg(background);
    chroma_key_test::Buffer in(frame), out(16, 12, entry == 1 ? kCkGray8 : kCkBgra);
    auto call = [&] {
      return entry == 0   ? keyer.ApplyFilterV3(in.get(), 50, 50, 50, 50, out.get())
             : entry == 1 ? keyer.GetAlphaV3(in.get(), 50, 50, 50, 50, out.get())
                          : keyer.ApplyFilter(in.get(), 50, 50, 50, 50, out.get());
    };
    // The counter fails the next allocation only. It is armed after the background and the pixel
    // buffers exist, so it hits the first working texture, the full mask. It is then used up, and
    // the second call succeeds without a reset.
    mtl::hooks().fail_allocation = 1;
    chroma_key_test::LogCapture log;
    vxc::aError err = call();
    EXPECT_EQ(-30, err.code_);
    EXPECT_EQ("nullptr == full_mask_tex_", err.message_);
    EXPECT_TRUE(log.Contains(std::string("vxc: ") + operation + ": nullptr == full_mask_tex_")) << log.Text();
    // The same size again: what is missing is made, not bound empty.
    EXPECT_EQ(vxc::kOk, call().code_);
  }
}

TEST_F(ChromaKeyMetalTest, APipelineThatCannotBeBuiltEndsTheCallWithItsName) {
  // The names must stay in the same order as the slots listed below, since one index is used for
  // both and the expected message is built from the name.
  const char* fields[] = {"get_mask_cpl_", "laplacian_cpl_", "get_detail_cpl_", "get_out_cpl_",
                          "dilate_cpl_",   "get_dist_cpl_",  "gaussian_blur_cpl_", "get_alpha_cpl_",
                          "keyed_frame_cpl_"};
  const cv::Mat frame = CkTestFrame(16, 12, false);
  cv::Mat background(12, 16, CV_8UC4, cv::Scalar::all(50));
  vxc::bokeh_blur::ChromaKeyFilterMetal keyer;
  keyer.SetBackGroundImg(background);
  chroma_key_test::Buffer in(frame), out(16, 12, kCkBgra);
  // A complete call fills all nine slots. From then on, emptying one slot leaves exactly one
  // pipeline to build, so the single armed failure can hit no other.
  ASSERT_EQ(vxc::kOk, keyer.ApplyFilterV3(in.get(), 50, 50, 50, 50, out.get()).code_);
  std::shared_ptr<vxc::MetalComputePipelineState>* slots[] = {
      &keyer.get_mask_cpl_, &keyer.laplacian_cpl_, &keyer.get_detail_cpl_,     &keyer.get_out_cpl_,
      &keyer.dilate_cpl_,   &keyer.get_dist_cpl_,  &keyer.gaussian_blur_cpl_, &keyer.get_alpha_cpl_,
      &keyer.keyed_frame_cpl_};
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(fields[i]);
    slots[i]->reset();
    mtl::hooks().fail_pipeline = 1;
    chroma_key_test::LogCapture log;
    // The green key runs as one pass, yet a missing pipeline of any slot ends the call: all of
    // them are made before the frame is keyed.
    const vxc::aError err = keyer.ApplyFilterV3(in.get(), 50, 50, 50, 50, out.get());
    EXPECT_EQ(-30, err.code_);
    EXPECT_EQ(std::string("nullptr == ") + fields[i], err.message_);
    EXPECT_TRUE(log.Contains(std::string("vxc: ApplyFilterV3: nullptr == ") + fields[i]));
    // This call also rebuilds the emptied slot, which the next round needs in order to have just
    // its own slot missing.
    EXPECT_EQ(vxc::kOk, keyer.ApplyFilterV3(in.get(), 50, 50, 50, 50, out.get()).code_);
  }
}

TEST_F(ChromaKeyMetalTest, AKeyerWithoutItsContextOrBuffersFailsEveryCallCleanly) {
  const cv::Mat frame = CkTestFrame(8, 8, false);
  chroma_key_test::Buffer in(frame), out(8, 8, kCkBgra), alpha(8, 8, kCkGray8);
  cv::Mat background(8, 8, CV_8UC4, cv::Scalar::all(50));
  struct Case {
    const char* missing;
    bool no_device;
  } cases[] = {{"ctx_", true}, {"chroma_key_buf_", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    std::shared_ptr<vxc::MetalContext> saved;
    chroma_key_test::LogCapture log;
    std::unique_ptr<vxc::bokeh_blur::ChromaKeyFilterMetal> keyer;
    if (c.no_device) {
      // The process-wide context is made again on the next request, which
      // finds no device.
      std::lock_guard<std::mutex> lock(vxc::MetalContext::mtx_);
      // The context is parked and put back below, because the other tests use the same one. The
      // lock ends with this block, before the keyer is constructed; std::mutex is not recursive,
      // so a request for the context that takes it must find it free.
      saved = vxc::MetalContext::default_context_;
      vxc::MetalContext::default_context_.reset();
    }
    mtl::hooks().no_device = c.no_device;
    // With a device present, the first allocation in the constructor is the key's buffer, and one
    // failure is enough to leave the keyer without it.
    mtl::hooks().fail_allocation = c.no_device ? 0 : 1;
    keyer = std::make_unique<vxc::bokeh_blur::ChromaKeyFilterMetal>();
    // Clearing the hooks before the calls means that the errors below come from what the
    // constructor left empty, not from a failure still armed.
    mtl::hooks().Reset();
    if (c.no_device) {
      std::lock_guard<std::mutex> lock(vxc::MetalContext::mtx_);
      vxc::MetalContext::default_context_ = saved;
    }
    const std::string condition = std::string("nullptr == ") + c.missing;
    EXPECT_TRUE(log.Contains("vxc: ChromaKeyFilterMetal: " + condition)) << log.Text();
    // The keyer does not try again: once construction has missed a resource, every entry point
    // reports the same condition, even with the device working again.
    const vxc::aError results[] = {keyer->ApplyFilterV3(in.get(), 50, 50, 50, 50, out.get()),
                                   keyer->GetAlphaV3(in.get(), 50, 50, 50, 50, alpha.get()),
                                   keyer->ApplyFilter(in.get(), 50, 50, 50, 50, out.get())};
    for (const vxc::aError& err : results) {
      EXPECT_EQ(-30, err.code_);
      EXPECT_EQ(condition, err.message_);
    }
    // Setting a background needs the context to make its texture, so it is checked only for the
    // keyer that has none.
    if (c.no_device) {
      EXPECT_EQ(-30, keyer->SetBackGroundImg(background).code_);
    }
  }
}

TEST_F(ChromaKeyMetalTest, CommandBufferAndEncoderFailuresAreReported) {
  const cv::Mat frame = CkTestFrame(8, 8, false);
  cv::Mat background(8, 8, CV_8UC4, cv::Scalar::all(50));
  vxc::bokeh_blur::ChromaKeyFilterMetal keyer;
  keyer.SetBackGroundImg(background);
  chroma_key_test::Buffer in(frame), out(8, 8, kCkBgra);
  const cv::Mat before = out.Read(CV_8UC4);
  mtl::hooks().fail_command_buffer = 1;
  vxc::aError err = keyer.ApplyFilterV3(in.get(), 50, 50, 50, 50, out.get());
  EXPECT_EQ(-30, err.code_);
  EXPECT_EQ("nullptr == cmd", err.message_);
  // Again a single failure, one step later: the command buffer is made but its encoder is not. The
  // output is compared after both errors, which shows that neither call wrote to it.
  mtl::hooks().fail_encoder = 1;
  err = keyer.ApplyFilterV3(in.get(), 50, 50, 50, 50, out.get());
  EXPECT_EQ(-30, err.code_);
  EXPECT_EQ("Create MetalComputeCommandEncoder failed.", err.message_);
  EXPECT_EQ(0, cv::norm(before, out.Read(CV_8UC4), cv::NORM_INF));
  // Wrapping a pixel buffer fails.
  corevideo::faults().fail_texture_create = 1;
  chroma_key_test::Buffer other(frame);
  err = keyer.ApplyFilterV3(other.get(), 50, 50, 50, 50, out.get());
  EXPECT_EQ(-30, err.code_);
  // The same keyer works again without a reset of the hooks, because each armed failure was used
  // up by the call it hit.
  EXPECT_EQ(vxc::kOk, keyer.ApplyFilterV3(in.get(), 50, 50, 50, 50, out.get()).code_);
}

TEST_F(ChromaKeyMetalTest, WorkThatFailsOnTheDeviceIsNotReportedAsSuccess) {
  // A last pass that fails while it runs: the call must not return success
  // for an output it did not write.
  static const bool registered = mtl::RegisterKernel("chroma_key_test_failing_pass", [] {
    mtl::KernelDef def;
    // The exception stands for work that is accepted and then fails while running, a different
    // case from the creation failures above. It shows only in the state of the finished command
    // buffer.
    def.block = [](const mtl::KernelArgs&, const mtl::GridBlock&) { throw std::runtime_error("device fault"); };
    return def;
  }());
  ASSERT_TRUE(registered);
  // The library text and the kernel name have to agree with the registration above and with the
  // names given to NewPipelineState below.
  const char* library = "library chroma_key_test_failing\nkernel chroma_key_test_failing_pass\n";
  // The green key runs as one pass, the blue key ends with the composite.
  for (bool blue_screen : {false, true}) {
    SCOPED_TRACE(blue_screen ? "blue" : "green");
    const cv::Mat frame = CkTestFrame(8, 8, blue_screen);
    cv::Mat background(8, 8, CV_8UC4, cv::Scalar::all(50));
    vxc::bokeh_blur::ChromaKeyFilterMetal keyer;
    keyer.SetKeyColor(CkScreenOf(blue_screen));
    keyer.SetBackGroundImg(background);
    chroma_key_test::Buffer in(frame), out(8, 8, kCkBgra);
    // A good call fills the slots first. The pipeline put in next then sits in a full slot, which
    // the keyer uses as it stands instead of building its own.
    ASSERT_EQ(vxc::kOk, keyer.ApplyFilterV3(in.get(), 50, 50, 50, 50, out.get()).code_);
    // A reference to the keyer's own slot, so assigning to it replaces the pipeline of the final
    // pass. Which slot that is depends on the key.
    std::shared_ptr<vxc::MetalComputePipelineState>& last = blue_screen ? keyer.get_out_cpl_ : keyer.keyed_frame_cpl_;
    last = keyer.ctx_->NewPipelineState("chroma_key_test_failing", library, "chroma_key_test_failing_pass");
    ASSERT_TRUE(last);
    chroma_key_test::LogCapture log;
    const vxc::aError err = keyer.ApplyFilterV3(in.get(), 50, 50, 50, 50, out.get());
    EXPECT_EQ(-30, err.code_);
    EXPECT_EQ("the command buffer did not complete", err.message_);
    EXPECT_TRUE(log.Contains("vxc: ApplyFilterV3: the command buffer did not complete"));
  }
}

TEST_F(ChromaKeyMetalTest, EncodingGuardEndsTheEncodingOnce) {
  auto ctx = vxc::MetalContext::GetDefaultContext();
  ASSERT_TRUE(ctx);
  auto cmd = ctx->NewCommandBuffer();
  vxc::MetalComputeCommandEncoder encoder;
  ASSERT_EQ(vxc::kOk, encoder.Create(cmd).code_);
  {
    // Ending through the guard sets its flag, so the second call returns success without ending
    // the encoder again, and neither does the destructor at the closing brace.
    vxc::EndComputeEncodingGuard guard(&encoder);
    EXPECT_EQ(vxc::kOk, guard.EndEncoding().code_);
    EXPECT_TRUE(guard.ended);
    EXPECT_EQ(vxc::kOk, guard.EndEncoding().code_);
  }
  EXPECT_TRUE(encoder.is_encoded_);
  {
    // Left without ending: the guard ends it on the way out.
    auto cmd2 = ctx->NewCommandBuffer();
    vxc::MetalComputeCommandEncoder open;
    ASSERT_EQ(vxc::kOk, open.Create(cmd2).code_);
    { vxc::EndComputeEncodingGuard guard(&open); }
    EXPECT_TRUE(open.is_encoded_);
  }
  // A guard over no encoder can be made and destroyed, but ending it reports an error instead of
  // success.
  vxc::EndComputeEncodingGuard empty(nullptr);
  const vxc::aError err = empty.EndEncoding();
  EXPECT_EQ(-30, err.code_);
  EXPECT_EQ("", err.message_);
}

}  // namespace
