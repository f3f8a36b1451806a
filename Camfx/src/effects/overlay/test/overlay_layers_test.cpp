#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/stat.h>

#include <cstdlib>

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include "effects/overlay/font_cache.h"
#include "effects/overlay/image_layer.h"
#include "overlay_test_util.h"
#include "effects/overlay/text_layer.h"
#include "effects/overlay/video_layer.h"

namespace {

using overlay_test::LogCapture;
using overlay_test::TempDir;
using overlay_test::WaitFor;

OverlayLayerData Item(int type, const std::string& content) {
  OverlayLayerData d;
  d.id = 1;
  d.type = type;
  d.content = content;
  d.visible = true;
  d.width = d.height = d.scale = d.opacity = 1.f;
  return d;
}

class LayersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    mkdir((dir_ / "media").c_str(), 0700);
    mkdir((dir_ / "outside").c_str(), 0700);
    policy_.SetRoots({dir_ / "media"});
  }
  std::string Media(const std::string& name) const { return dir_ / ("media/" + name); }
  TempDir dir_;
  MediaPolicy policy_;
};

// ---- image layer

TEST_F(LayersTest, StillImageComesOutAsRgba) {
  cv::Mat bgra(6, 10, CV_8UC4, cv::Scalar(10, 20, 30, 200));
  ASSERT_TRUE(cv::imwrite(Media("a.png"), bgra));
  ImageLayer layer(&policy_);
  ASSERT_TRUE(layer.Prepare(Item(1, Media("a.png"))));
  LayerPixels px;
  ASSERT_TRUE(layer.GetPixels(0, px));
  EXPECT_EQ(px.width, 10);
  EXPECT_EQ(px.height, 6);
  EXPECT_GE(px.stride, 40);
  EXPECT_EQ(px.data[0], 30);
  EXPECT_EQ(px.data[1], 20);
  EXPECT_EQ(px.data[2], 10);
  EXPECT_EQ(px.data[3], 200);
}

TEST_F(LayersTest, GifLoopsByFrameTimestamps) {
  ASSERT_TRUE(overlay_test::MakeGif(Media("anim.GIF"), {100, 100, 200}));
  ImageLayer layer(&policy_);
  ASSERT_TRUE(layer.Prepare(Item(1, Media("anim.GIF"))));
  const struct {
    int64_t t;
    uint8_t r, g, b;
  } cases[] = {{5000, 255, 0, 0}, {5099, 255, 0, 0}, {5100, 0, 255, 0}, {5199, 0, 255, 0},
               {5200, 0, 0, 255}, {5399, 0, 0, 255}, {5400, 255, 0, 0}, {4000, 255, 0, 0}};
  for (const auto& c : cases) {
    LayerPixels px;
    ASSERT_TRUE(layer.GetPixels(c.t, px));
    EXPECT_EQ(px.data[0], c.r) << c.t;
    EXPECT_EQ(px.data[1], c.g) << c.t;
    EXPECT_EQ(px.data[2], c.b) << c.t;
  }
}

// The compositor keeps what it made of pixels while their serial stays:
// every frame of every loaded image has its own nonzero serial, the same
// one on every call, and a layer emptied by Reset stays empty for the
// same path.
TEST_F(LayersTest, EachImageFrameKeepsItsOwnSerial) {
  ASSERT_TRUE(cv::imwrite(Media("still.png"), cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3))));
  ASSERT_TRUE(overlay_test::MakeGif(Media("three.gif"), {100, 100, 200}));
  ImageLayer still(&policy_);
  ImageLayer anim(&policy_);
  ASSERT_TRUE(still.Prepare(Item(1, Media("still.png"))));
  ASSERT_TRUE(anim.Prepare(Item(1, Media("three.gif"))));
  LayerPixels px;
  ASSERT_TRUE(still.GetPixels(0, px));
  std::vector<uint64_t> serials = {px.serial};
  for (int64_t t : {1000, 1100, 1200}) {
    ASSERT_TRUE(anim.GetPixels(t, px));
    serials.push_back(px.serial);
  }
  for (size_t i = 0; i < serials.size(); ++i) {
    EXPECT_NE(serials[i], 0u) << i;
    for (size_t j = i + 1; j < serials.size(); ++j) EXPECT_NE(serials[i], serials[j]) << i << " " << j;
  }
  ASSERT_TRUE(anim.GetPixels(1450, px));
  EXPECT_EQ(px.serial, serials[1]);
  ASSERT_TRUE(still.GetPixels(99, px));
  EXPECT_EQ(px.serial, serials[0]);

  still.Reset();
  EXPECT_FALSE(still.Prepare(Item(1, Media("still.png"))));
  EXPECT_FALSE(still.GetPixels(0, px));
}

// The size check before decoding reads each format's header as OpenCV
// wrote it, and refuses a header that is not what its signature says.
TEST_F(LayersTest, ImageHeadersGiveTheSizeOpenCvWrote) {
  const cv::Mat bgr(37, 53, CV_8UC3, cv::Scalar(9, 99, 199));
  struct Case {
    const char* name;
    const char* format;
  };
  for (const Case& c : {Case{"h.png", "png"}, Case{"h.jpg", "jpeg"}, Case{"h.bmp", "bmp"}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(cv::imwrite(Media(c.name), bgr));
    ImageHeaderInfo info;
    std::string error;
    ASSERT_TRUE(ReadImageHeader(Media(c.name), &info, &error)) << error;
    EXPECT_EQ(info.format, c.format);
    EXPECT_EQ(info.width, 53);
    EXPECT_EQ(info.height, 37);
    ImageLayer layer(&policy_);
    EXPECT_TRUE(layer.Prepare(Item(1, Media(c.name))));
  }
  // A top-down BMP gives its height as a negative number.
  std::string bmp = overlay_test::ReadFile(Media("h.bmp"));
  bmp[22] = static_cast<char>(-37), bmp[23] = bmp[24] = bmp[25] = static_cast<char>(0xFF);
  overlay_test::WriteFile(Media("down.bmp"), bmp);
  ImageHeaderInfo info;
  std::string error;
  ASSERT_TRUE(ReadImageHeader(Media("down.bmp"), &info, &error)) << error;
  EXPECT_EQ(info.height, 37);
  // A PNG signature followed by a chunk that is not the image header, and
  // a file that starts like a JPEG but is not one.
  std::string png = overlay_test::ReadFile(Media("h.png"));
  png[12] = 'X';
  overlay_test::WriteFile(Media("bad.png"), png);
  EXPECT_FALSE(ReadImageHeader(Media("bad.png"), &info, &error));
  overlay_test::WriteFile(Media("bad.jpg"), std::string("\xFF\xD8\x00\x00not a jpeg", 14));
  EXPECT_FALSE(ReadImageHeader(Media("bad.jpg"), &info, &error));
  overlay_test::WriteFile(Media("bad.bmp"), std::string("XM") + std::string(40, '\x01'));
  EXPECT_FALSE(ReadImageHeader(Media("bad.bmp"), &info, &error));
  // Headers that name no picture, and a frame header behind a signature
  // that is not a JPEG's: all refused.
  std::string wide = overlay_test::ReadFile(Media("h.png")), tall = wide;
  wide[20] = wide[21] = wide[22] = wide[23] = 0;
  tall[16] = tall[17] = tall[18] = tall[19] = 0;
  std::string lowest = overlay_test::ReadFile(Media("h.bmp"));
  lowest[22] = lowest[23] = lowest[24] = 0, lowest[25] = static_cast<char>(0x80);
  const std::pair<const char*, std::string> refused[] = {
      {"no_rows.png", wide},
      {"no_columns.png", tall},
      {"lowest_height.bmp", lowest},
      {"no_image.gif", std::string("GIF89a\x04\x00\x04\x00\x00\x00\x00\x3B", 14)},
      {"not_jpeg.jpg", std::string("\x00\xD8\xFF\xC0\x00\x11\x08\x00\x25\x00\x35", 11) + std::string(12, '\x01')},
  };
  for (const auto& [name, bytes] : refused) {
    overlay_test::WriteFile(Media(name), bytes);
    EXPECT_FALSE(ReadImageHeader(Media(name), &info, &error)) << name;
  }
  // A path too short to have an extension is refused, not cut.
  ImageLayer short_path(&policy_);
  EXPECT_FALSE(short_path.Prepare(Item(1, "a.b")));
}

// What a media path must be before any decoder sees it: a regular file
// inside a media folder, no larger than the kind allows.
TEST_F(LayersTest, MediaPathsResolveOnlyToRegularFilesInsideTheFolders) {
  overlay_test::WriteFile(Media("ten.bin"), std::string(10, 'x'));
  mkdir(Media("folder").c_str(), 0700);
  overlay_test::WriteFile(dir_ / "outside/out.bin", "x");
  // A folder whose name starts with the media folder's is another folder.
  mkdir((dir_ / "media2").c_str(), 0700);
  overlay_test::WriteFile(dir_ / "media2/near.bin", "x");
  struct Case {
    std::string path;
    uint64_t max_bytes;
    bool ok;
  };
  const Case cases[] = {{Media("ten.bin"), 10, true},         {Media("./folder/../ten.bin"), 10, true},
                        {Media("ten.bin"), 9, false},         {Media("folder"), uint64_t(1) << 40, false},
                        {Media("missing.bin"), 1000, false},  {dir_ / "outside/out.bin", 1000, false},
                        {Media("../outside/out.bin"), 1000, false}, {dir_ / "media2/near.bin", 1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " max " + std::to_string(c.max_bytes));
    std::string canonical = "unset", error;
    EXPECT_EQ(policy_.Resolve(c.path, c.max_bytes, &canonical, &error), c.ok) << error;
    if (c.ok) {
      char* real = realpath(Media("ten.bin").c_str(), nullptr);
      ASSERT_NE(real, nullptr);
      EXPECT_EQ(canonical, std::string(real));
      free(real);
    } else {
      EXPECT_EQ(canonical, "unset");
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST_F(LayersTest, ASingleFrameGifWithoutDelayShowsItsFrame) {
  ASSERT_TRUE(overlay_test::MakeGif(Media("one.gif"), {0}));
  ImageLayer layer(&policy_);
  ASSERT_TRUE(layer.Prepare(Item(1, Media("one.gif"))));
  LayerPixels px;
  ASSERT_TRUE(layer.GetPixels(123, px));
  EXPECT_EQ(px.data[0], 255);
}

TEST_F(LayersTest, BadImagesAreRefusedOnceAndNeverDecodedAgain) {
  cv::Mat bgr(40, 40, CV_8UC3, cv::Scalar(1, 2, 3));
  ASSERT_TRUE(cv::imwrite(Media("good.png"), bgr));
  const std::string png = overlay_test::ReadFile(Media("good.png"));
  overlay_test::WriteFile(Media("truncated.png"), png.substr(0, png.size() / 2));
  overlay_test::WriteFile(Media("text.png"), "this is not a picture\n");
  // A PNG header that claims 20000 x 20000 pixels.
  std::string huge = png.substr(0, 33);
  huge[16] = 0, huge[17] = 0, huge[18] = 0x4E, huge[19] = 0x20;
  huge[20] = 0, huge[21] = 0, huge[22] = 0x4E, huge[23] = 0x20;
  overlay_test::WriteFile(Media("huge.png"), huge + png.substr(33));
  ASSERT_TRUE(overlay_test::MakeGif(Media("cut.gif"), {100, 100}));
  const std::string gif = overlay_test::ReadFile(Media("cut.gif"));
  overlay_test::WriteFile(Media("cut.gif"), gif.substr(0, gif.size() - 20));
  ASSERT_TRUE(cv::imwrite(dir_ / "outside/secret.png", bgr));
  ASSERT_EQ(symlink((dir_ / "outside/secret.png").c_str(), Media("link.png").c_str()), 0);

  const std::string bad[] = {Media("truncated.png"), Media("text.png"), Media("huge.png"),
                             Media("cut.gif"), dir_ / "outside/secret.png", Media("link.png"),
                             Media("../outside/secret.png"), Media("missing.png")};
  for (const std::string& path : bad) {
    LogCapture log(dir_ / "log.txt");
    ImageLayer layer(&policy_);
    EXPECT_FALSE(layer.Prepare(Item(1, path))) << path;
    EXPECT_FALSE(layer.Prepare(Item(1, path))) << path;
    LayerPixels px;
    EXPECT_FALSE(layer.GetPixels(0, px)) << path;
    EXPECT_EQ(log.Count("[E]") + log.Count(" E "), 1u) << path << "\n" << log.Text();
  }
  ImageLayer unrestricted(nullptr);
  EXPECT_FALSE(unrestricted.Prepare(Item(1, Media("good.png"))));
  ImageLayer layer(&policy_);
  EXPECT_TRUE(layer.Prepare(Item(1, Media("good.png"))));
  EXPECT_FALSE(layer.Prepare(Item(1, "")));
}

// ---- text layer

TEST(TextColorTest, AcceptsOnlyHashWithSixOrEightHexDigits) {
  const struct {
    const char* text;
    uint8_t r, g, b, a;
  } cases[] = {{"#FF000080", 255, 0, 0, 128}, {"#00FF00", 0, 255, 0, 255}, {"#0f0", 255, 255, 255, 255},
               {"red", 255, 255, 255, 255},   {"#GG0000", 255, 255, 255, 255}, {"00FF00", 255, 255, 255, 255},
               {"#12ab9C", 0x12, 0xab, 0x9c, 255}};
  for (const auto& c : cases) {
    const TextColor t = ParseTextColor(c.text);
    EXPECT_EQ(t.r, c.r) << c.text;
    EXPECT_EQ(t.g, c.g) << c.text;
    EXPECT_EQ(t.b, c.b) << c.text;
    EXPECT_EQ(t.a, c.a) << c.text;
  }
}

class TextTest : public LayersTest {
 protected:
  void SetUp() override {
    LayersTest::SetUp();
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", Media("DejaVuSans.ttf"));
    std::filesystem::copy_file("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
                               Media(kFallbackFontFile));
    mkdir((dir_ / "media/nofallback").c_str(), 0700);
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                               Media("nofallback/DejaVuSans.ttf"));
  }
  OverlayLayerData Text(const std::string& text, const std::string& font, float size = 32) {
    OverlayLayerData d = Item(3, text);
    d.font_path = font;
    d.font_size = size;
    return d;
  }
  // Pixels with ink (alpha above half) in columns [x0, x1).
  static int Ink(const LayerPixels& px, int x0, int x1) {
    int n = 0;
    for (int y = 0; y < px.height; ++y) {
      for (int x = std::max(0, x0); x < std::min(px.width, x1); ++x) {
        n += px.data[y * px.stride + x * 4 + 3] > 128;
      }
    }
    return n;
  }
};

TEST_F(TextTest, MissingGlyphsComeFromTheFallbackFont) {
  FontCache fonts(&policy_);
  TextLayer with(&fonts), without(&fonts), latin(&fonts);
  ASSERT_TRUE(latin.Prepare(Text("A", Media("DejaVuSans.ttf"))));
  ASSERT_TRUE(with.Prepare(Text("A中文", Media("DejaVuSans.ttf"))));
  ASSERT_TRUE(without.Prepare(Text("A中文", Media("nofallback/DejaVuSans.ttf"))));
  LayerPixels a, w, wo;
  ASSERT_TRUE(latin.GetPixels(0, a));
  ASSERT_TRUE(with.GetPixels(0, w));
  ASSERT_TRUE(without.GetPixels(0, wo));
  // Two CJK glyphs of about one em each follow the "A".
  EXPECT_GT(w.width, a.width + 50);
  // Without the fallback they are the font's empty boxes: far less ink than
  // the strokes of the two characters.
  EXPECT_GT(Ink(w, a.width, w.width), 1.5 * Ink(wo, a.width, wo.width));
}

TEST_F(TextTest, StylesNewlinesAndSizes) {
  FontCache fonts(&policy_);
  TextLayer plain(&fonts), bold(&fonts), unknown(&fonts), two(&fonts), small(&fonts);
  auto bold_item = Text("Hello", Media("DejaVuSans.ttf"));
  bold_item.font_style = 1;
  auto odd_item = Text("Hello", Media("DejaVuSans.ttf"));
  odd_item.font_style = 9;
  ASSERT_TRUE(plain.Prepare(Text("Hello", Media("DejaVuSans.ttf"))));
  ASSERT_TRUE(bold.Prepare(bold_item));
  ASSERT_TRUE(unknown.Prepare(odd_item));
  ASSERT_TRUE(two.Prepare(Text("Hello\nWorld", Media("DejaVuSans.ttf"))));
  EXPECT_FALSE(small.Prepare(Text("Hello", Media("DejaVuSans.ttf"), 0.5f)));
  LayerPixels p, b, u, t;
  ASSERT_TRUE(plain.GetPixels(0, p));
  ASSERT_TRUE(bold.GetPixels(0, b));
  ASSERT_TRUE(unknown.GetPixels(0, u));
  ASSERT_TRUE(two.GetPixels(0, t));
  EXPECT_GT(Ink(b, 0, b.width), Ink(p, 0, p.width) * 1.2);
  EXPECT_EQ(Ink(u, 0, u.width), Ink(p, 0, p.width));
  EXPECT_GE(t.height, 2 * p.height - 2);
  EXPECT_LT(t.width, 2 * p.width);
}

// Characters drawn by the fallback font take the item's style too, and a
// plain text after a bold one sharing the handles is plain again.
TEST_F(TextTest, TheFallbackFontTakesTheStyleOfEachRender) {
  FontCache fonts(&policy_);
  TextLayer plain(&fonts), bold(&fonts), plain_again(&fonts);
  auto bold_item = Text("中文", Media("DejaVuSans.ttf"));
  bold_item.font_style = 1;
  ASSERT_TRUE(plain.Prepare(Text("中文", Media("DejaVuSans.ttf"))));
  ASSERT_TRUE(bold.Prepare(bold_item));
  ASSERT_TRUE(plain_again.Prepare(Text("中文 ", Media("DejaVuSans.ttf"))));
  LayerPixels p, b, q;
  ASSERT_TRUE(plain.GetPixels(0, p));
  ASSERT_TRUE(bold.GetPixels(0, b));
  ASSERT_TRUE(plain_again.GetPixels(0, q));
  EXPECT_GT(Ink(b, 0, b.width), Ink(p, 0, p.width) * 1.2);
  EXPECT_EQ(Ink(q, 0, q.width), Ink(p, 0, p.width));
}

TEST_F(TextTest, OversizeTextKeepsThePreviousImage) {
  FontCache fonts(&policy_);
  TextLayer layer(&fonts);
  ASSERT_TRUE(layer.Prepare(Text("short", Media("DejaVuSans.ttf"))));
  LayerPixels before;
  ASSERT_TRUE(layer.GetPixels(0, before));
  const int w = before.width;
  EXPECT_TRUE(layer.Prepare(Text(std::string(3000, 'W'), Media("DejaVuSans.ttf"), 64)));
  LayerPixels after;
  ASSERT_TRUE(layer.GetPixels(0, after));
  EXPECT_EQ(after.width, w);
}

TEST_F(TextTest, UnreadableOrForbiddenFontsAreRefused) {
  overlay_test::WriteFile(Media("broken.ttf"), std::string(4096, 'x'));
  std::filesystem::copy_file(Media("DejaVuSans.ttf"), dir_ / "outside/DejaVuSans.ttf");
  LogCapture log(dir_ / "log.txt");
  FontCache fonts(&policy_);
  TextLayer layer(&fonts);
  for (const std::string& font : {Media("broken.ttf"), dir_ / "outside/DejaVuSans.ttf", Media("none.ttf")}) {
    EXPECT_FALSE(layer.Prepare(Text("x", font))) << font;
    EXPECT_FALSE(layer.Prepare(Text("x", font))) << font;
  }
  // One error per font: a remembered failure is not retried.
  EXPECT_EQ(log.Count("FontCache: TTF_OpenFont failed"), 3u) << log.Text();
}

// A font whose folder lacks the fallback font opens alone, and says so
// once; beside the fallback font it opens with it and says nothing.
TEST_F(TextTest, AFontWithoutItsFallbackOpensAloneWithOneErrorLine) {
  FontCache fonts(&policy_);
  {
    LogCapture log(dir_ / "alone.txt");
    EXPECT_NE(fonts.Get(Media("nofallback/DejaVuSans.ttf"), 20), nullptr);
    EXPECT_EQ(fonts.FallbackOf(Media("nofallback/DejaVuSans.ttf")), nullptr);
    EXPECT_EQ(log.Count("FontCache: open fallback failed"), 1u) << log.Text();
  }
  LogCapture log(dir_ / "paired.txt");
  EXPECT_NE(fonts.Get(Media("DejaVuSans.ttf"), 20), nullptr);
  EXPECT_NE(fonts.FallbackOf(Media("DejaVuSans.ttf")), nullptr);
  EXPECT_EQ(log.Count("FontCache:"), 0u) << log.Text();
}

TEST_F(TextTest, TheCacheHoldsThreeFontsAndReopensAnEvictedOne) {
  for (const char* n : {"f1.ttf", "f2.ttf", "f3.ttf", "f4.ttf"}) {
    std::filesystem::copy_file(Media("DejaVuSans.ttf"), Media(n));
  }
  FontCache fonts(&policy_);
  std::vector<TTF_Font*> got;
  for (const char* n : {"f1.ttf", "f2.ttf", "f3.ttf", "f4.ttf"}) got.push_back(fonts.Get(Media(n), 20));
  for (TTF_Font* f : got) EXPECT_NE(f, nullptr);
  EXPECT_EQ(fonts.FallbackOf(Media("f1.ttf")), nullptr);  // evicted
  EXPECT_NE(fonts.Get(Media("f1.ttf"), 20), nullptr);
  EXPECT_NE(fonts.FallbackOf(Media("f1.ttf")), nullptr);
  // Any positive size opens, down to one point; none at all does not.
  EXPECT_NE(fonts.Get(Media("f2.ttf"), 1), nullptr);
  EXPECT_EQ(fonts.Get(Media("f2.ttf"), 0), nullptr);
  EXPECT_EQ(fonts.Get(Media("f2.ttf"), -3), nullptr);
  EXPECT_EQ(fonts.Get("", 20), nullptr);
}

// Texts that the main font covers come out as the text library's own
// wrapped renderer draws them: same size, same coverage, same colour.
TEST_F(TextTest, CoveredTextMatchesTheLibrarysWrappedRenderer) {
  FontCache fonts(&policy_);
  const struct {
    const char* text;
    int style;
    const char* color;
    SDL_Color want;
    int ttf_style;
  } cases[] = {{"Hello", 0, "", {255, 255, 255, 255}, TTF_STYLE_NORMAL},
               {"Hello\nWorld", 0, "#00FF00", {0, 255, 0, 255}, TTF_STYLE_NORMAL},
               {"gyp\n\nAj", 4, "#FF000080", {255, 0, 0, 128}, TTF_STYLE_BOLD | TTF_STYLE_ITALIC},
               {"Under", 3, "#12ab9C", {0x12, 0xab, 0x9c, 255}, TTF_STYLE_UNDERLINE}};
  for (const auto& c : cases) {
    TextLayer layer(&fonts);
    OverlayLayerData item = Text(c.text, Media("DejaVuSans.ttf"), 32.7f);
    item.font_style = c.style;
    item.font_color = c.color;
    ASSERT_TRUE(layer.Prepare(item)) << c.text;
    LayerPixels px;
    ASSERT_TRUE(layer.GetPixels(0, px));
    TTF_Font* font = fonts.Get(Media("DejaVuSans.ttf"), 32);
    ASSERT_NE(font, nullptr);
    TTF_SetFontStyle(font, c.ttf_style);
    SDL_Surface* raw = TTF_RenderUTF8_Blended_Wrapped(font, c.text, c.want, 0);
    ASSERT_NE(raw, nullptr);
    SDL_Surface* ref = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(raw);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(px.width, ref->w) << c.text;
    EXPECT_EQ(px.height, ref->h) << c.text;
    int worst = 0, off_colour = 0;
    for (int y = 0; y < std::min(px.height, ref->h); ++y) {
      for (int x = 0; x < std::min(px.width, ref->w); ++x) {
        const uint8_t* a = px.data + y * px.stride + x * 4;
        const uint8_t* b = static_cast<const uint8_t*>(ref->pixels) + y * ref->pitch + x * 4;
        worst = std::max(worst, std::abs(a[3] - b[3]));
        if (a[3] > 0 && (a[0] != c.want.r || a[1] != c.want.g || a[2] != c.want.b)) ++off_colour;
      }
    }
    SDL_FreeSurface(ref);
    EXPECT_LE(worst, 2) << c.text;
    EXPECT_EQ(off_colour, 0) << c.text;
  }
}

// The pixels keep one serial while the text stands and take a new one when
// it is rendered again, so the compositor uploads each image once.
TEST_F(TextTest, TheImageKeepsItsSerialUntilTheTextChanges) {
  FontCache fonts(&policy_);
  TextLayer layer(&fonts);
  ASSERT_TRUE(layer.Prepare(Text("one", Media("DejaVuSans.ttf"))));
  LayerPixels a, b, c;
  ASSERT_TRUE(layer.GetPixels(0, a));
  ASSERT_TRUE(layer.Prepare(Text("one", Media("DejaVuSans.ttf"))));
  ASSERT_TRUE(layer.GetPixels(40, b));
  ASSERT_TRUE(layer.Prepare(Text("two", Media("DejaVuSans.ttf"))));
  ASSERT_TRUE(layer.GetPixels(80, c));
  EXPECT_NE(a.serial, 0u);
  EXPECT_EQ(b.serial, a.serial);
  EXPECT_NE(c.serial, a.serial);
  EXPECT_NE(c.serial, 0u);
}

// Each new render frees the image it replaces.
TEST_F(TextTest, RenderingAgainFreesThePreviousImage) {
  FontCache fonts(&policy_);
  TextLayer layer(&fonts);
  // About 3 MB an image, well above the allocator's mapping threshold.
  const std::string wide(160, 'W');
  ASSERT_TRUE(layer.Prepare(Text(wide, Media("DejaVuSans.ttf"), 64)));
  const auto in_use = [] {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  const size_t before = in_use();
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(layer.Prepare(Text(wide, Media("DejaVuSans.ttf"), 64 + i % 2)));
  }
  EXPECT_LT(in_use(), before + (12u << 20));
}

// A text the library cannot render (nothing but a zero-width space) is
// reported on every frame and leaves the image shown before in place.
TEST_F(TextTest, AFailedRenderIsReportedEachFrameAndKeepsThePreviousImage) {
  LogCapture log(dir_ / "log.txt");
  FontCache fonts(&policy_);
  TextLayer layer(&fonts);
  ASSERT_TRUE(layer.Prepare(Text("shown", Media("DejaVuSans.ttf"))));
  LayerPixels before;
  ASSERT_TRUE(layer.GetPixels(0, before));
  EXPECT_FALSE(layer.Prepare(Text("\xE2\x80\x8B", Media("DejaVuSans.ttf"))));
  EXPECT_FALSE(layer.Prepare(Text("\xE2\x80\x8B", Media("DejaVuSans.ttf"))));
  EXPECT_EQ(log.Count("TextLayer: TTF_RenderText_Blended_Wrapped failed: "), 2u) << log.Text();
  LayerPixels after;
  ASSERT_TRUE(layer.GetPixels(0, after));
  EXPECT_EQ(after.width, before.width);
  EXPECT_EQ(after.serial, before.serial);
  // A good render clears the failure: the next frame reports the image.
  EXPECT_TRUE(layer.Prepare(Text("next", Media("DejaVuSans.ttf"))));
  EXPECT_TRUE(layer.Prepare(Text("next", Media("DejaVuSans.ttf"))));
}

// An item without text, without a font or without a positive size clears
// the layer: nothing is drawn, and the same text later renders anew.
TEST_F(TextTest, ItemsWithoutTextFontOrSizeClearTheLayer) {
  FontCache fonts(&policy_);
  const struct {
    const char* what;
    std::string text, font;
    float size;
  } cases[] = {{"no text", "", Media("DejaVuSans.ttf"), 32},
               {"no font", "shown", "", 32},
               {"size 0", "shown", Media("DejaVuSans.ttf"), 0},
               {"size below 0", "shown", Media("DejaVuSans.ttf"), -2}};
  for (const auto& c : cases) {
    TextLayer layer(&fonts);
    ASSERT_TRUE(layer.Prepare(Text("shown", Media("DejaVuSans.ttf"))));
    EXPECT_FALSE(layer.Prepare(Text(c.text, c.font, c.size))) << c.what;
    LayerPixels px;
    EXPECT_FALSE(layer.GetPixels(0, px)) << c.what;
    EXPECT_TRUE(layer.Prepare(Text("shown", Media("DejaVuSans.ttf")))) << c.what;
  }
  // One point is the smallest size drawn.
  TextLayer tiny(&fonts);
  EXPECT_TRUE(tiny.Prepare(Text("shown", Media("DejaVuSans.ttf"), 1.f)));
}

// A missing font is remembered while it stays among the three paths used
// last: no new error until three others have been used since.
TEST_F(TextTest, AMissingFontIsRetriedOnlyOnceThreeOthersWereUsed) {
  for (const char* n : {"f1.ttf", "f2.ttf", "f3.ttf"}) std::filesystem::copy_file(Media("DejaVuSans.ttf"), Media(n));
  LogCapture log(dir_ / "log.txt");
  FontCache fonts(&policy_);
  const std::string missing = Media("missing.ttf");
  EXPECT_EQ(fonts.Get(missing, 20), nullptr);
  EXPECT_NE(fonts.Get(Media("f1.ttf"), 20), nullptr);
  EXPECT_NE(fonts.Get(Media("f2.ttf"), 20), nullptr);
  EXPECT_EQ(fonts.Get(missing, 20), nullptr);
  EXPECT_EQ(log.Count("FontCache: TTF_OpenFont failed"), 1u) << log.Text();
  // Used last now: three others push it out, and it is tried again.
  EXPECT_NE(fonts.Get(Media("f1.ttf"), 20), nullptr);
  EXPECT_NE(fonts.Get(Media("f2.ttf"), 20), nullptr);
  EXPECT_NE(fonts.Get(Media("f3.ttf"), 20), nullptr);
  EXPECT_NE(fonts.FallbackOf(Media("f1.ttf")), nullptr);  // still held
  EXPECT_EQ(fonts.Get(missing, 20), nullptr);
  EXPECT_EQ(log.Count("FontCache: TTF_OpenFont failed"), 2u) << log.Text();
}

// An evicted entry closes both its fonts: however many paths are used, at
// most three fonts and their fallbacks stay open.
TEST_F(TextTest, EvictedFontsAreClosed) {
  const auto open_files = [] {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.exists() ? 1 : 0;
    return n;
  };
  std::vector<std::string> paths;
  for (int i = 0; i < 10; ++i) {
    paths.push_back(Media("g" + std::to_string(i) + ".ttf"));
    std::filesystem::copy_file(Media("DejaVuSans.ttf"), paths.back());
  }
  const size_t before = open_files();
  {
    FontCache fonts(&policy_);
    for (const std::string& p : paths) ASSERT_NE(fonts.Get(p, 20), nullptr) << p;
    EXPECT_LE(open_files(), before + 2 * FontCache::kCapacity);
  }
  EXPECT_LE(open_files(), before);
}

// ---- video layer

class VideoTest : public LayersTest {
 protected:
  void SetUp() override {
    LayersTest::SetUp();
    ASSERT_TRUE(overlay_test::MakeCountingVideo(Media("count.mp4"), 60, 30));
  }
  // Polls the picture shown at `t` until it is `want` (the decoder may lag
  // the clock); fails if a later picture ever shows. Right after the clip
  // starts over, pictures of the previous pass (the second half of the
  // clip) still count as lag.
  static void ExpectPicture(VideoLayer& layer, int64_t t, int want, bool started_over = false) {
    int last = -1;
    const bool ok = WaitFor([&] {
      LayerPixels px;
      if (!layer.GetPixels(t, px)) return false;
      last = overlay_test::PictureIndex(px.data);
      if (started_over && last >= 30) return false;
      return last >= want;
    });
    EXPECT_TRUE(ok) << "t=" << t;
    EXPECT_EQ(last, want) << "t=" << t;
  }
};

TEST_F(VideoTest, PacesByFrameTimestamps) {
  VideoLayer layer(&policy_);
  ASSERT_TRUE(layer.Prepare(Item(2, Media("count.mp4"))));
  ExpectPicture(layer, 10000, 0);
  ExpectPicture(layer, 10100, 3);
  ExpectPicture(layer, 10500, 15);
  // A step of exactly one second is playback, not a gap.
  ExpectPicture(layer, 11500, 45);
}

TEST_F(VideoTest, LoopsSeamlesslyAndStopsWhenAskedTo) {
  VideoLayer looping(&policy_);
  ASSERT_TRUE(looping.Prepare(Item(2, Media("count.mp4"))));
  for (int64_t t = 0; t <= 1900; t += 100) ExpectPicture(looping, t, static_cast<int>(t * 30 / 1000));
  ExpectPicture(looping, 1990, 59);
  ExpectPicture(looping, 2010, 0, /*started_over=*/true);
  ExpectPicture(looping, 2110, 3);
  EXPECT_FALSE(looping.GetPlaybackState().finished);

  VideoLayer once(&policy_);
  auto item = Item(2, Media("count.mp4"));
  item.no_loop = true;
  ASSERT_TRUE(once.Prepare(item));
  for (int64_t t = 0; t <= 1700; t += 100) ExpectPicture(once, t, static_cast<int>(t * 30 / 1000));
  // The end is reported once the decoder reaches it, while up to 16
  // pictures still wait to be shown.
  EXPECT_TRUE(WaitFor([&] { return once.GetPlaybackState().finished; }));
  for (int64_t t = 1800; t <= 2000; t += 100) ExpectPicture(once, t, std::min(59, static_cast<int>(t * 30 / 1000)));
  ExpectPicture(once, 2900, 59);  // the last picture stays
  EXPECT_TRUE(once.Prepare(item));

  // Looping switched on after the end restarts from the beginning.
  item.no_loop = false;
  ASSERT_TRUE(once.Prepare(item));
  EXPECT_FALSE(once.GetPlaybackState().finished);
  ExpectPicture(once, 3000, 0, /*started_over=*/true);
}

TEST_F(VideoTest, PauseFreezesAndResumeContinuesFromThePicture) {
  VideoLayer layer(&policy_);
  auto item = Item(2, Media("count.mp4"));
  ASSERT_TRUE(layer.Prepare(item));
  ExpectPicture(layer, 0, 0);
  ExpectPicture(layer, 500, 15);
  item.paused = true;
  ASSERT_TRUE(layer.Prepare(item));
  ExpectPicture(layer, 1500, 15);
  item.paused = false;
  ASSERT_TRUE(layer.Prepare(item));
  ExpectPicture(layer, 2500, 15);
  ExpectPicture(layer, 2600, 18);
}

// A video that played to its end without looping starts again from its
// first picture when it is resumed after a pause; until the first new
// picture is due the last one stays.
TEST_F(VideoTest, ResumingAFinishedVideoStartsItAgain) {
  LogCapture log(dir_ / "log.txt");
  VideoLayer layer(&policy_);
  auto item = Item(2, Media("count.mp4"));
  item.no_loop = true;
  ASSERT_TRUE(layer.Prepare(item));
  for (int64_t t = 0; t <= 2000; t += 100) ExpectPicture(layer, t, std::min(59, static_cast<int>(t * 30 / 1000)));
  ASSERT_TRUE(WaitFor([&] { return layer.GetPlaybackState().finished; }));
  item.paused = true;
  ASSERT_TRUE(layer.Prepare(item));
  EXPECT_TRUE(layer.GetPlaybackState().finished);
  ExpectPicture(layer, 2500, 59);
  item.paused = false;
  ASSERT_TRUE(layer.Prepare(item));
  EXPECT_FALSE(layer.GetPlaybackState().finished);
  EXPECT_EQ(log.Count("VideoLayer: resume after finish"), 1u) << log.Text();
  ExpectPicture(layer, 3000, 0, /*started_over=*/true);
  ExpectPicture(layer, 3100, 3);
}

// A jump of more than one second, down to a millisecond more, is a gap:
// the picture holds and plays on from there.
TEST_F(VideoTest, AGapInTimestampsRebasesOnce) {
  for (const int64_t gap : {5000, 1001}) {
    SCOPED_TRACE(gap);
    LogCapture log(dir_ / ("log" + std::to_string(gap) + ".txt"));
    VideoLayer layer(&policy_);
    ASSERT_TRUE(layer.Prepare(Item(2, Media("count.mp4"))));
    ExpectPicture(layer, 0, 0);
    ExpectPicture(layer, 100, 3);
    ExpectPicture(layer, 100 + gap, 3);
    ExpectPicture(layer, 200 + gap, 6);
    EXPECT_EQ(log.Count("VideoLayer: main_pts jump " + std::to_string(gap) + "ms"), 1u) << log.Text();
    EXPECT_EQ(log.Count("VideoLayer: main_pts jump"), 1u) << log.Text();
  }
}

TEST_F(VideoTest, BadFilesFailOnTheDecodeThreadAndAreNotDrawn) {
  overlay_test::WriteFile(Media("text.mp4"), "not a video at all\n");
  const std::string mp4 = overlay_test::ReadFile(Media("count.mp4"));
  overlay_test::WriteFile(Media("cut.mp4"), mp4.substr(0, 600));
  ASSERT_TRUE(overlay_test::MakeCountingVideo(Media("wide.avi"), 2, 30, 4400, 16, "rawvideo"));
  ASSERT_TRUE(overlay_test::MakeCountingVideo(dir_ / "outside/v.mp4", 5, 30));
  ASSERT_TRUE(overlay_test::MakeCountingVideo(Media("clip.gif"), 5, 30, 16, 16, "gif"));
  for (const std::string& path : {Media("text.mp4"), Media("cut.mp4"), Media("wide.avi"),
                                  dir_ / "outside/v.mp4", Media("missing.mp4"), Media("clip.gif")}) {
    VideoLayer layer(&policy_);
    auto item = Item(2, path);
    EXPECT_TRUE(layer.Prepare(item)) << path;  // decoding starts asynchronously
    EXPECT_TRUE(WaitFor([&] { return !layer.Prepare(item); })) << path;
    LayerPixels px;
    EXPECT_FALSE(layer.GetPixels(0, px)) << path;
  }
}

// Any size above zero plays, down to one row or one column.
TEST_F(VideoTest, VideosOfOneRowOrOneColumnPlay) {
  const struct {
    const char* name;
    int w, h;
  } cases[] = {{"row.avi", 16, 1}, {"column.avi", 1, 16}};
  for (const auto& c : cases) {
    ASSERT_TRUE(overlay_test::MakeCountingVideo(Media(c.name), 10, 30, c.w, c.h, "rawvideo")) << c.name;
    VideoLayer layer(&policy_);
    ASSERT_TRUE(layer.Prepare(Item(2, Media(c.name)))) << c.name;
    ExpectPicture(layer, 0, 0);
    ExpectPicture(layer, 100, 3);
    LayerPixels px;
    ASSERT_TRUE(layer.GetPixels(100, px)) << c.name;
    EXPECT_EQ(px.width, c.w) << c.name;
    EXPECT_EQ(px.height, c.h) << c.name;
    EXPECT_TRUE(layer.Prepare(Item(2, Media(c.name)))) << c.name;
  }
}

// A stream whose pictures turn narrower midway (same height) keeps its first
// size: the pictures of the other size are never shown, the last good one
// stays.
TEST_F(VideoTest, PicturesOfAnotherSizeMidwayAreSkipped) {
  const std::string a = Media("a.h264"), b = Media("b.h264"), both = Media("both.h264");
  ASSERT_EQ(overlay_test::Run("ffmpeg -y -f lavfi -i nullsrc=s=32x32:r=30 -vf \"geq=lum='16+3*N':cb=128:cr=128\" "
                              "-frames:v 10 -c:v libx264 -qp 0 -pix_fmt yuv420p " + a), 0);
  ASSERT_EQ(overlay_test::Run("ffmpeg -y -f lavfi -i nullsrc=s=16x32:r=30 -vf \"geq=lum=200:cb=128:cr=128\" "
                              "-frames:v 10 -c:v libx264 -qp 0 -pix_fmt yuv420p " + b), 0);
  overlay_test::WriteFile(both, overlay_test::ReadFile(a) + overlay_test::ReadFile(b));
  ASSERT_EQ(overlay_test::Run("ffmpeg -y -r 30 -i " + both + " -c copy " + Media("both.mkv")), 0);
  VideoLayer layer(&policy_);
  auto item = Item(2, Media("both.mkv"));
  item.no_loop = true;
  ASSERT_TRUE(layer.Prepare(item));
  ExpectPicture(layer, 0, 0);
  ExpectPicture(layer, 200, 6);
  ASSERT_TRUE(WaitFor([&] { return layer.GetPlaybackState().finished; }));
  for (int64_t t = 300; t <= 800; t += 100) ExpectPicture(layer, t, 9);
  LayerPixels px;
  ASSERT_TRUE(layer.GetPixels(900, px));
  EXPECT_EQ(px.width, 32);
}

TEST_F(VideoTest, ClearingThePathStopsDecoding) {
  VideoLayer layer(&policy_);
  ASSERT_TRUE(layer.Prepare(Item(2, Media("count.mp4"))));
  ExpectPicture(layer, 0, 0);
  EXPECT_FALSE(layer.Prepare(Item(2, "")));
  LayerPixels px;
  EXPECT_FALSE(layer.GetPixels(100, px));
}

}  // namespace
