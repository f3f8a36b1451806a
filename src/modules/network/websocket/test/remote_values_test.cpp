// The page's value texts against the C library that the page's format is
// defined by (atoi, atof, printf), and the thumbnail types.

#include <gtest/gtest.h>

#include <clocale>
#include <locale.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "modules/network/websocket/remote_control_values.h"

namespace {

namespace rv = Rureva::remote_values;

// Each text goes through both readers, since the two rules part ways: "1e3" is 1 as an integer but
// 1000 as a decimal, and "0x10" is 0 against 16. Text with no leading number, such as "abc" or "",
// reads as 0.
TEST(RemoteValuesTest, IntegerAndDecimalReadingsMatchTheCLibrary) {
  const std::vector<std::string> texts = {"12abc", "3.7",  "abc", "",      "  -42", "+7",    "0x10",
                                          "1e3",   "-0.5", "250", " 12 3", "\t9",   "2147483647"};
  for (const std::string& text : texts) {
    EXPECT_EQ(rv::ReadInteger(text), std::atoi(text.c_str())) << text;
    EXPECT_DOUBLE_EQ(rv::ReadDecimal(text), std::atof(text.c_str())) << text;
  }
  // Beyond the 32-bit range the reading holds at its ends.
  EXPECT_EQ(rv::ReadInteger("99999999999"), 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int. Out-of-range texts stay out
  // of the table above, as atoi has no defined result for them.
  EXPECT_EQ(rv::ReadInteger("-99999999999"), -2147483647 - 1);
}

// Sets LC_NUMERIC for one scope and gives the previous one back on every
// way out of it, failed assertions included.
class NumericLocale {
 public:
  // A null name only asks for the current locale. The answer is copied because a later setlocale
  // call may overwrite the string it points to.
  NumericLocale() {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    saved_ = previous != nullptr ? previous : "C";
  }
  ~NumericLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
  NumericLocale(const NumericLocale&) = delete;
  NumericLocale& operator=(const NumericLocale&) = delete;
  // False means the name is not installed and the locale is unchanged, so the caller can try
  // another.
  bool Use(const char* name) { return std::setlocale(LC_NUMERIC, name) != nullptr; }

 private:
  std::string saved_;
};

TEST(RemoteValuesTest, DecimalReadingIgnoresTheDesktopsLanguage) {
  // A language whose decimal mark is a comma (scripts/install-deps generates
  // de_DE.UTF-8) must not change how the page's numbers read.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  {
    // The inner scope ends before the last check, so the destructor has restored the locale by
    // then.
    NumericLocale locale;
    bool switched = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
      if (locale.Use(name)) {
        switched = true;
        break;
      }
    }
    ASSERT_TRUE(switched) << "no locale with a decimal comma installed (scripts/install-deps makes de_DE.UTF-8)";
    // The C library now reads and writes with a comma.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    // Shows that the switch took effect: atof now stops at the point and yields 0. Without this
    // the checks below would prove nothing.
    ASSERT_DOUBLE_EQ(std::atof("0.5"), 0.0);
    EXPECT_DOUBLE_EQ(rv::ReadDecimal("0.5"), 0.5);
    EXPECT_DOUBLE_EQ(rv::ReadDecimal("-12.75"), -12.75);
    EXPECT_EQ(rv::SixDecimalsText(-0.25), "-0.250000");
    EXPECT_EQ(rv::SixDecimalsText(123.4567894), "123.456789");
  }
  EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), before);
}

TEST(RemoteValuesTest, SwitchIsOnForAnyTextButZero) {
  struct Case {
    std::string text;
    bool on;
  };
  // The text is compared, not its number, so " 0" and "00" are on. The last case holds three
  // bytes, but reading ends at the embedded NUL and leaves "0".
  const std::vector<Case> cases = {{"0", false}, {"1", true},  {"true", true}, {"false", true},
                                   {" 0", true}, {"", true},   {"00", true},   {std::string("0\0x", 3), false}};
  for (const Case& c : cases) EXPECT_EQ(rv::ReadSwitch(c.text), c.on) << c.text;
}

TEST(RemoteValuesTest, HundredthsAreTheIntegerOverOneHundredInSinglePrecision) {
  EXPECT_DOUBLE_EQ(rv::ReadHundredths("50"), 0.5);
  EXPECT_DOUBLE_EQ(rv::ReadHundredths("100"), 1.0);
  // 0.07f widened to double is about 0.0700000003, which a division in double precision would
  // miss.
  EXPECT_DOUBLE_EQ(rv::ReadHundredths("7"), static_cast<double>(0.07f));
  EXPECT_DOUBLE_EQ(rv::ReadHundredths("abc"), 0.0);
}

TEST(RemoteValuesTest, TextsSentToThePage) {
  struct Percent {
    double fraction;
    const char* text;
  };
  // Halves round away from zero: 0.125 is 12.5 percent and becomes 13, and -0.125 becomes -13.
  // Rounding to even would give 12.
  for (const Percent& p : std::vector<Percent>{{0.5, "50"}, {0.125, "13"}, {0.555, "56"}, {0.0, "0"},
                                               {0.37, "37"}, {-0.125, "-13"}, {1.0, "100"}}) {
    EXPECT_EQ(rv::PercentText(p.fraction), p.text) << p.fraction;
  }
  for (const double value : {45.0, -0.25, 0.5, 1e10, -3.0000005, 0.0, 123.4567894}) {
    char expected[128];
    std::snprintf(expected, sizeof(expected), "%f", value);
    EXPECT_EQ(rv::SixDecimalsText(value), expected) << value;
  }
  EXPECT_EQ(rv::IntegerText(-3), "-3");
  EXPECT_EQ(rv::IntegerText(42), "42");
  EXPECT_EQ(rv::FlagText(true), "1");
  EXPECT_EQ(rv::FlagText(false), "0");
}

TEST(RemoteValuesTest, ThumbnailTypeBySuffixThenByContent) {
  const QByteArray jpeg("\xFF\xD8\xFF\xE0rest", 8);
  const QByteArray png("\x89PNG\r\n", 6);
  const QByteArray other("GIF89a", 6);
  struct Case {
    const char* name;
    QByteArray content;
    const char* type;
  };
  // A known suffix beats the content, so a.PNG with JPEG bytes is "png". For .webp and .bin the
  // recognised content decides; with unknown content the suffix itself is returned, as for .dat. A
  // dot in a folder name is no suffix.
  const std::vector<Case> cases = {
      {"/p/a.JPG", other, "jpeg"}, {"/p/a.jpeg", other, "jpeg"}, {"/p/a.webp", jpeg, "jpeg"},
      {"/p/a.bin", png, "png"},    {"/p/a.dat", other, "dat"},   {"/p/noext", other, ""},
      {"/p.d/noext", jpeg, "jpeg"}, {"/p/a.PNG", jpeg, "png"},   {"/p/a.Gif", jpeg, "gif"},
      {"/p/a.tar.BMP", other, "bmp"},
  };
  for (const Case& c : cases) EXPECT_EQ(rv::ImageTypeOf(QString::fromUtf8(c.name), c.content), c.type) << c.name;
}

}  // namespace
