#include "text_overlay/text_measurer.h"

#include <SDL2/SDL_ttf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "effects/overlay/font_cache.h"
#include "effects/overlay/text_layer.h"

namespace {

const char* const kDejaVuDir = "/usr/share/fonts/truetype/dejavu/";

class TextMeasurerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/text_measurer_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    chmod(dir_.c_str(), 0700);
    for (const char* f : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSerif.ttf", "DejaVuSansMono.ttf"}) {
      std::filesystem::copy_file(std::string(kDejaVuDir) + f, dir_ / f);
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  QString Font(const char* name) const { return QString::fromStdString((dir_ / name).string()); }

  std::filesystem::path dir_;
};

// Writes a copy of `from` whose horizontal header holds `line_gap` font
// units between lines. A negative gap makes the font's line skip smaller
// than its ascent plus descent.
bool WriteFontWithLineGap(const std::filesystem::path& from, const std::filesystem::path& to, int line_gap) {
  std::ifstream in(from, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u16 = [&](size_t at) { return (static_cast<uint8_t>(bytes[at]) << 8) | static_cast<uint8_t>(bytes[at + 1]); };
  if (bytes.size() < 12) return false;
  const int tables = u16(4);
  for (int i = 0; i < tables; ++i) {
    const size_t record = 12 + 16 * static_cast<size_t>(i);
    if (record + 16 > bytes.size()) return false;
    if (bytes.compare(record, 4, "hhea") != 0) continue;
    const size_t offset = (static_cast<size_t>(u16(record + 8)) << 16) | u16(record + 10);
    if (offset + 10 > bytes.size()) return false;
    const uint16_t gap = static_cast<uint16_t>(static_cast<int16_t>(line_gap));
    bytes[offset + 8] = static_cast<char>(gap >> 8);
    bytes[offset + 9] = static_cast<char>(gap & 0xff);
    std::ofstream out(to, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
  }
  return false;
}

// How many of this process's descriptors are open on the file.
int OpenDescriptorsOf(const QString& path) {
  int n = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(fd.path(), error);
    if (!error && target == std::filesystem::path(path.toStdString())) ++n;
  }
  return n;
}

// The measured size is the size of the picture the engine's text layer
// draws for the same text, font, size and style.
TEST_F(TextMeasurerTest, MeasuredSizeIsTheEngineRenderedSize) {
  MediaPolicy policy;
  policy.SetRoots({dir_.string()});
  FontCache fonts(&policy);
  Rureva::TextMeasurer measurer;
  struct Case {
    const char* text;
    const char* font;
    int size;
    int style;
  } cases[] = {
      {"Hello, world", "DejaVuSans.ttf", 32, 0},
      {"Hello, world", "DejaVuSans.ttf", 12, 1},
      {"Two lines\nof text, the second longer", "DejaVuSerif.ttf", 40, 2},
      {"underlined\n\nwith an empty line", "DejaVuSansMono.ttf", 24, 3},
      {"Bold italic underline", "DejaVuSans-Bold.ttf", 72, 7},
      {"Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac 42", "DejaVuSans.ttf", 30, 5},
      {"trailing newline\n", "DejaVuSerif.ttf", 18, 6},
      {"x", "DejaVuSans.ttf", 200, 4},
  };
  for (const auto& c : cases) {
    OverlayLayerData item;
    item.type = 3;
    item.content = c.text;
    item.font_path = (dir_ / c.font).string();
    item.font_size = static_cast<float>(c.size);
    item.font_style = c.style;
    TextLayer layer(&fonts);
    ASSERT_TRUE(layer.Prepare(item)) << c.text;
    LayerPixels px;
    ASSERT_TRUE(layer.GetPixels(0, px)) << c.text;

    int w = -1, h = -1;
    ASSERT_TRUE(measurer.Measure(QString::fromUtf8(c.text), Font(c.font), c.size, c.style, w, h)) << c.text;
    EXPECT_EQ(w, px.width) << c.text;
    EXPECT_EQ(h, px.height) << c.text;
  }
}

TEST_F(TextMeasurerTest, RejectedArgumentsGiveZeroAndOpenNothing) {
  Rureva::TextMeasurer measurer;
  struct Case {
    QString path;
    int size;
  } cases[] = {{Font("DejaVuSans.ttf"), 0}, {Font("DejaVuSans.ttf"), -12}, {QString(), 20}};
  for (const auto& c : cases) {
    int w = 7, h = 7;
    EXPECT_FALSE(measurer.Measure("text", c.path, c.size, 0, w, h)) << c.size;
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
  }
  EXPECT_TRUE(measurer.CachedFontPaths().empty());
}

TEST_F(TextMeasurerTest, MissingOrDamagedFontFailsAndIsRetriedLater) {
  Rureva::TextMeasurer measurer;
  const QString later = Font("later.ttf");
  int w = 7, h = 7;
  EXPECT_FALSE(measurer.Measure("text", later, 20, 0, w, h));
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_TRUE(measurer.CachedFontPaths().empty());

  {
    std::ofstream junk(dir_ / "junk.ttf", std::ios::binary);
    junk << std::string(4096, '\x5a');
  }
  EXPECT_FALSE(measurer.Measure("text", Font("junk.ttf"), 20, 0, w, h));
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);

  // The failure is not remembered: once the file exists it is used.
  std::filesystem::copy_file(dir_ / "DejaVuSans.ttf", dir_ / "later.ttf");
  EXPECT_TRUE(measurer.Measure("text", later, 20, 0, w, h));
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);
}

TEST_F(TextMeasurerTest, OneFileIsOpenedOnceWhateverTheSize) {
  Rureva::TextMeasurer measurer;
  const QString sans = Font("DejaVuSans.ttf");
  int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
  ASSERT_TRUE(measurer.Measure("Resize me", sans, 20, 0, w1, h1));
  // With the file gone, a second size can only come from the open font.
  std::filesystem::remove(dir_ / "DejaVuSans.ttf");
  ASSERT_TRUE(measurer.Measure("Resize me", sans, 40, 0, w2, h2));
  EXPECT_EQ(measurer.CachedFontPaths(), std::list<QString>{sans});
  EXPECT_GT(w2, w1 * 3 / 2);
  EXPECT_GT(h2, h1 * 3 / 2);
}

size_t OpenDescriptors() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// A size the font library cannot set on the open font: the cached font is
// closed (its file handle goes), the file is tried once more at that size,
// and the measurement fails; a usable size afterwards opens the file anew.
TEST_F(TextMeasurerTest, ACachedFontThatCannotBeResizedIsClosedAndReopened) {
  Rureva::TextMeasurer measurer;
  const QString sans = Font("DejaVuSans.ttf");
  const size_t before = OpenDescriptors();
  int w = 0, h = 0;
  ASSERT_TRUE(measurer.Measure("abc", sans, 20, 0, w, h));
  const int w20 = w, h20 = h;
  EXPECT_EQ(OpenDescriptors(), before + 1);
  w = h = 7;
  EXPECT_FALSE(measurer.Measure("abc", sans, 100000, 0, w, h));
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_TRUE(measurer.CachedFontPaths().empty());
  EXPECT_EQ(OpenDescriptors(), before) << "the font that could not be resized was left open";
  ASSERT_TRUE(measurer.Measure("abc", sans, 20, 0, w, h));
  EXPECT_EQ(w, w20);
  EXPECT_EQ(h, h20);
  EXPECT_EQ(measurer.CachedFontPaths(), std::list<QString>{sans});
}

TEST_F(TextMeasurerTest, AFourthFontClosesTheLeastRecentlyUsed) {
  Rureva::TextMeasurer measurer;
  const QString a = Font("DejaVuSans.ttf"), b = Font("DejaVuSerif.ttf"), c = Font("DejaVuSansMono.ttf"),
                d = Font("DejaVuSans-Bold.ttf");
  int w = 0, h = 0;
  for (const QString& f : {a, b, c, a}) ASSERT_TRUE(measurer.Measure("abc", f, 20, 0, w, h));
  EXPECT_EQ(measurer.CachedFontPaths(), (std::list<QString>{a, c, b}));
  ASSERT_TRUE(measurer.Measure("abc", d, 20, 0, w, h));
  EXPECT_EQ(measurer.CachedFontPaths(), (std::list<QString>{d, a, c}));
  // Its file is no longer held open; the cached ones are.
  EXPECT_EQ(OpenDescriptorsOf(b), 0);
  EXPECT_EQ(OpenDescriptorsOf(a), 1);
  EXPECT_EQ(OpenDescriptorsOf(d), 1);

  // The evicted font was closed: without its file it cannot be measured,
  // while the fonts still open can.
  for (const char* f : {"DejaVuSans.ttf", "DejaVuSerif.ttf", "DejaVuSansMono.ttf", "DejaVuSans-Bold.ttf"}) {
    std::filesystem::remove(dir_ / f);
  }
  EXPECT_FALSE(measurer.Measure("abc", b, 20, 0, w, h));
  EXPECT_TRUE(measurer.Measure("abc", d, 22, 0, w, h));
  EXPECT_TRUE(measurer.Measure("abc", c, 22, 0, w, h));
}

TEST_F(TextMeasurerTest, StylesOutsideTheTableMeasureAsNormal) {
  Rureva::TextMeasurer measurer;
  const QString sans = Font("DejaVuSans.ttf");
  int nw = 0, nh = 0;
  ASSERT_TRUE(measurer.Measure("Some styled text", sans, 30, 0, nw, nh));
  for (int style : {8, -1, 1000}) {
    int w = 0, h = 0;
    ASSERT_TRUE(measurer.Measure("Some styled text", sans, 30, style, w, h));
    EXPECT_EQ(w, nw) << style;
    EXPECT_EQ(h, nh) << style;
  }
  // The style is set on every call: bold, then normal again.
  int bw = 0, bh = 0, aw = 0, ah = 0;
  ASSERT_TRUE(measurer.Measure("Some styled text", sans, 30, 1, bw, bh));
  ASSERT_TRUE(measurer.Measure("Some styled text", sans, 30, 0, aw, ah));
  EXPECT_GT(bw, nw);
  EXPECT_EQ(aw, nw);
}

TEST_F(TextMeasurerTest, NewlinesBreakLinesAndNothingElseDoes) {
  Rureva::TextMeasurer measurer;
  const QString sans = Font("DejaVuSans.ttf");
  const QString long_line = QString("word ").repeated(200).trimmed();
  int lw = 0, lh = 0, sw = 0, sh = 0, mw = 0, mh = 0, ew = -1, eh = -1;
  ASSERT_TRUE(measurer.Measure(long_line, sans, 20, 0, lw, lh));
  ASSERT_TRUE(measurer.Measure("word", sans, 20, 0, sw, sh));
  ASSERT_TRUE(measurer.Measure(long_line + "\nword\nword", sans, 20, 0, mw, mh));
  EXPECT_EQ(lh, sh);  // one line however long
  EXPECT_GT(lw, 100 * sw);
  EXPECT_EQ(mw, lw);
  EXPECT_EQ(mh, 3 * sh);
  // An empty text is measured, as one empty line.
  ASSERT_TRUE(measurer.Measure(QString(), sans, 20, 0, ew, eh));
  EXPECT_EQ(ew, 0);
  EXPECT_EQ(eh, sh);
}

// Lines of a font whose line skip is smaller than its ascent plus descent
// are still a full ascent plus descent apart, so they never overlap, and
// the engine's text layer draws them the same way.
TEST_F(TextMeasurerTest, LinesOfAFontWithANegativeLineGapDoNotOverlap) {
  ASSERT_TRUE(WriteFontWithLineGap(dir_ / "DejaVuSans.ttf", dir_ / "tight.ttf", -600));
  const int size = 32;
  ASSERT_EQ(TTF_Init(), 0);
  TTF_Font* raw = TTF_OpenFont((dir_ / "tight.ttf").c_str(), size);
  ASSERT_NE(raw, nullptr);
  const int skip = TTF_FontLineSkip(raw), ascent = TTF_FontAscent(raw), descent = TTF_FontDescent(raw);
  TTF_CloseFont(raw);
  TTF_Quit();
  ASSERT_LT(skip, ascent - descent) << "the fixture has no negative line gap";

  MediaPolicy policy;
  policy.SetRoots({dir_.string()});
  FontCache fonts(&policy);
  Rureva::TextMeasurer measurer;
  for (const char* text : {"one line", "two\nlines", "three\nlines\nhere"}) {
    int lines = 1;
    for (const char* c = text; *c != '\0'; ++c) lines += (*c == '\n');
    int w = 0, h = 0;
    ASSERT_TRUE(measurer.Measure(QString::fromUtf8(text), Font("tight.ttf"), size, 0, w, h)) << text;
    EXPECT_EQ(h, lines * (ascent - descent)) << text;

    OverlayLayerData item;
    item.type = 3;
    item.content = text;
    item.font_path = (dir_ / "tight.ttf").string();
    item.font_size = static_cast<float>(size);
    TextLayer layer(&fonts);
    ASSERT_TRUE(layer.Prepare(item)) << text;
    LayerPixels px;
    ASSERT_TRUE(layer.GetPixels(0, px)) << text;
    EXPECT_EQ(w, px.width) << text;
    EXPECT_EQ(h, px.height) << text;
  }
}

// A text whose lines add up to more pixels than an int holds cannot be
// measured: the call fails and leaves 0 x 0, not a partial size, and the
// same font measures the next text as before.
TEST_F(TextMeasurerTest, ATextTooTallToMeasureFailsWithZeroSize) {
  Rureva::TextMeasurer measurer;
  const QString sans = Font("DejaVuSans.ttf");
  int one_w = 0, one_h = 0;
  ASSERT_TRUE(measurer.Measure("word", sans, 10000, 0, one_w, one_h));
  ASSERT_GT(one_h, 0);
  const long long lines = 0x7fffffffLL / one_h + 2;
  const QString tall = QString(static_cast<qsizetype>(lines - 1), QChar('\n'));
  int w = 7, h = 7;
  EXPECT_FALSE(measurer.Measure(tall, sans, 10000, 0, w, h));
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  // Fewer lines of the same size still fit and are measured line by line.
  ASSERT_TRUE(measurer.Measure(QString(99, QChar('\n')), sans, 10000, 0, w, h));
  EXPECT_EQ(h, 100 * one_h);
  ASSERT_TRUE(measurer.Measure("word", sans, 10000, 0, w, h));
  EXPECT_EQ(w, one_w);
  EXPECT_EQ(h, one_h);
}

TEST_F(TextMeasurerTest, ConcurrentMeasurementsAgreeWithSerialOnes) {
  Rureva::TextMeasurer& measurer = Rureva::TextMeasurer::Instance();
  const QString fonts[] = {Font("DejaVuSans.ttf"), Font("DejaVuSerif.ttf"), Font("DejaVuSansMono.ttf"),
                           Font("DejaVuSans-Bold.ttf")};
  struct Expected {
    int w, h;
  };
  std::vector<Expected> expected;
  for (int i = 0; i < 16; ++i) {
    int w = 0, h = 0;
    ASSERT_TRUE(measurer.Measure("Thread text", fonts[i % 4], 10 + i, i % 8, w, h));
    expected.push_back({w, h});
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        const int i = (round * 5 + t * 3) % 16;
        int w = 0, h = 0;
        if (!measurer.Measure("Thread text", fonts[i % 4], 10 + i, i % 8, w, h) || w != expected[i].w ||
            h != expected[i].h) {
          ++mismatches;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
