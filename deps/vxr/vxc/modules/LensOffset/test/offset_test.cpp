#include "Offset/Offset.h"

#include <gtest/gtest.h>

#include <functional>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Calibration texts as the writer prints them, one per layout.
const char* const kOneLens = "1_960.500_960.000_959.500_0.000_0.000_90.000_1920_1920_1027";
const char* const kTwoLens =
    "2_1000.500_1001.500_900.500_0.000_0.000_0.000_3000.500_2881.500_901.500_10.000_20.000_30.000_"
    "3840_1920_1301";
const char* const kThreeNine =
    "3_900.000_960.000_960.000_0.000_0.000_0.000_1920_1920_21_"
    "901.000_961.000_962.000_120.000_0.000_0.000_1920_1920_21_"
    "902.000_963.000_964.000_240.000_0.000_0.000_1920_1920_21_4";
const char* const kThreeTwelve =
    "3_900.000_960.000_960.000_0.000_0.000_0.000_1920_1920_277_0.100_0.200_0.300_"
    "901.000_961.000_962.000_120.000_0.000_0.000_1920_1920_21_1.000_2.000_3.000_"
    "902.000_963.000_964.000_240.000_0.000_0.000_1920_1920_21_-1.000_-2.000_-3.000_4";
const char* const kVersion2 =
    "1_950.000_960.250_959.750_1.000_-2.000_3.000_0.000100_0.000200_-0.000300_"
    "1.00000000_-0.01000000_0.00200000_-0.00030000_1920_1920_21_132096";
const char* const kVersion3 =
    "2_1.000000_500.000_500.000_959.500_960.500_0.000_0.000_0.000_0.000000_0.000000_0.000000_"
    "0.00000000_0.00000000_0.00000000_0.00000000_0.00000000_1920_1920_12_"
    "0.900000_510.000_511.000_2879.500_961.500_180.000_0.000_0.000_0.010000_0.020000_0.030000_"
    "0.10000000_-0.01000000_0.00100000_0.00010000_0.00001000_1920_1920_12_197632";

std::string version6Text() {
  std::string t = "1_1.100000_600.000_601.000_960.000_961.000_1.000_2.000_3.000_0.100000_0.200000_0.300000_";
  for (int k = 0; k < 13; ++k) t += k == 0 ? "0.05000000_" : "0.00000000_";
  return t + "1920_1080_12_394240";
}

TEST(Offset, TextsOfEveryLayoutRoundTripByteForByte) {
  const std::vector<std::string> texts{kOneLens, kTwoLens, kThreeNine, kThreeTwelve,
                                       kVersion2, kVersion3, version6Text()};
  for (const auto& text : texts) {
    crv::Offset o;
    ASSERT_EQ(o.isValidOffset(text), 0) << text;
    o.setOffset(text);
    std::string out = "unchanged";
    ASSERT_EQ(o.getOffset(out), 1) << text;
    EXPECT_EQ(out, text);
  }
}

TEST(Offset, ReadsTheFieldsOfEachLayout) {
  crv::Offset one;
  one.setOffset(kOneLens);
  int n = 0, type = 0, version = 0;
  one.getCircleNum(n);
  one.getLensType(type, 0);
  one.getVersion(version);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(version, 4);
  EXPECT_EQ(one.getOffsetVersion(), 0);

  crv::Offset pair;
  pair.setOffset(kTwoLens);
  std::vector<float> x, y, r;
  ASSERT_TRUE(pair.getCircle(x, y, r));
  EXPECT_EQ(x, (std::vector<float>{1001.5f, 2881.5f}));
  EXPECT_EQ(r[1], 3000.5f);
  std::vector<int> w, h;
  pair.getSize(w, h);
  EXPECT_EQ(w, (std::vector<int>{3840, 3840}));
  pair.getVersion(version);
  EXPECT_EQ(version, 5);
  std::vector<int> types;
  pair.getLensType(types);
  EXPECT_EQ(types, (std::vector<int>{21, 21}));

  crv::Offset twelve;
  twelve.setOffset(kThreeTwelve);
  cv::Vec3f t;
  ASSERT_TRUE(twelve.getTs(t, 2));
  EXPECT_EQ(t, cv::Vec3f(-1, -2, -3));
  twelve.getLensType(type, 0);
  EXPECT_EQ(type, 277);

  crv::Offset v2;
  v2.setOffset(kVersion2);
  EXPECT_EQ(v2.getOffsetVersion(), 2);
  std::vector<double> c;
  v2.getCoefficients(c, 0);
  ASSERT_EQ(c.size(), 5u);
  const double k = M_PI / 180.0;
  EXPECT_EQ(c[0], 0.0);
  EXPECT_EQ(c[1], 1.0);
  EXPECT_NEAR(c[2], -0.01 * k, 1e-10);  // from the float term
  EXPECT_NEAR(c[4], -0.0003 * k * k * k, 1e-14);
}

TEST(Offset, RefusesDamagedTextsAndKeepsTheRecord) {
  std::string eleven = kOneLens;
  eleven.insert(eleven.rfind('_'), "_5");
  const std::vector<std::string> bad{
      "",
      std::string(kOneLens) + "_",
      std::string(kOneLens).replace(2, 1, " "),
      std::string(kOneLens).replace(2, 1, "+"),
      "1_9E2_960_959_0_0_90_1920_1920_1027",
      std::string("0") + std::string(kOneLens).substr(1),
      std::string("9") + std::string(kOneLens).substr(1),
      std::string("1.0") + std::string(kOneLens).substr(1),
      "1_960.5.0_960_959_0_0_90_1920_1920_1027",
      eleven,
      std::string(kVersion2).replace(std::string(kVersion2).rfind('_') + 1, std::string::npos, "65536"),
      std::string(kOneLens).replace(std::string(kOneLens).rfind('_') + 1, std::string::npos, "-1"),
      "99999999999999999999_1_2",
      "2_1_2_3_4_5_6_1_2_3_4_5_6_1_2_3_4_5_6_1",  // 20 tokens of a pair
  };
  for (const auto& text : bad) {
    crv::Offset o;
    EXPECT_EQ(o.isValidOffset(text), -1) << text;
    o.setOffset(text);
    int n = -1;
    o.getCircleNum(n);
    EXPECT_EQ(n, 0) << text;
  }
  crv::Offset kept;
  kept.setOffset(kTwoLens);
  kept.setOffset(std::string(kTwoLens) + "x");
  std::string out;
  kept.getOffset(out);
  EXPECT_EQ(out, kTwoLens);
  // 65535 still marks a legacy one-lens text; "2e1" counts as 2 lenses.
  crv::Offset legacy;
  EXPECT_EQ(legacy.isValidOffset("1_1_2_3_4_5_6_7_8_65535"), 0);
  EXPECT_EQ(legacy.isValidOffset(std::string("2e1") + std::string(kTwoLens).substr(1)), 0);
}

std::string withToken(const std::string& text, size_t index, const std::string& value) {
  std::vector<std::string> tokens(1);
  for (char ch : text) {
    if (ch == '_')
      tokens.emplace_back();
    else
      tokens.back().push_back(ch);
  }
  tokens.at(index) = value;
  std::string out = tokens[0];
  for (size_t i = 1; i < tokens.size(); ++i) out += "_" + tokens[i];
  return out;
}

// A number beyond what its field holds would be kept as an infinity or a
// wrapped integer, which the writer cannot give back as the text said: such
// texts are refused. Large numbers that fit are written and read back alike.
// Focal lengths near the float range read fine, but the radius a version 3
// record derives from them is infinite: written as version 2 it would be a
// text this reader refuses, so nothing is written and the output keeps what
// it held.
TEST(Offset, ARecordWhoseDerivedRadiusIsInfiniteIsNotWrittenInTheLegacyLayout) {
  std::string text = withToken(withToken(kVersion3, 2, "3e38"), 3, "3e38");
  crv::Offset o;
  ASSERT_EQ(o.isValidOffset(text), 0);
  o.setOffset(text);
  std::string written = "kept";
  ASSERT_EQ(o.getOffset(written), 1);  // as read: finite
  EXPECT_EQ(crv::Offset().isValidOffset(written), 0) << written;
  o.setOffsetVersion(2);
  written = "kept";
  EXPECT_EQ(o.getOffset(written), 0);
  EXPECT_EQ(written, "kept");
}

TEST(Offset, NumbersBeyondTheirFieldsAreRefusedAndLargeOnesRoundTrip) {
  const std::string v6 = version6Text();
  struct Case {
    std::string text;
    int valid;
  };
  const std::vector<Case> cases{
      {withToken(kOneLens, 1, "1e39"), -1},                    // radius past the float range
      {withToken(kOneLens, 2, "1e999"), -1},                   // past the double range too
      {withToken(kOneLens, 3, std::string(50, '9')), -1},      // a long digit run
      {withToken(kOneLens, 4, "-3.5e38"), -1},
      {withToken(kVersion2, 10, "1e40"), -1},                  // a distortion term
      {withToken(kVersion2, 7, "-1e39"), -1},                  // a translation
      {withToken(kVersion3, 1, "3.5e38"), -1},                 // xi
      {withToken(v6, 20, "1e39"), -1},                         // a late distortion term
      {withToken(kThreeTwelve, 10, "1e39"), -1},               // a legacy translation
      {withToken(kThreeTwelve, 22, "1e39"), -1},               // the second lens's translation
      {withToken(kOneLens, 7, "4294967296"), -1},              // a width that reads as 0
      {withToken(kTwoLens, 14, "99999999999"), -1},            // the shared height
      {withToken(kThreeNine, 9, "2147483648"), -1},            // a lens type
      {withToken(kVersion3, 19, "-2147483649"), -1},
      {withToken(kThreeNine, 28, "4294967300"), -1},           // the trailing version
      {withToken(kThreeTwelve, 8, "4294967296"), -1},          // a legacy twelve-field height
      {withToken(v6, 25, "4294967296"), -1},                   // a version 6 width
      {withToken(kVersion2, 14, "4294967296"), -1},            // a version 2 width
      {withToken(kVersion2, 16, "-2147483649"), -1},           // a version 2 lens type
      {withToken(v6, 1, "1e39"), -1},                          // a version 6 xi
      {withToken(kOneLens, 1, "3.4e38"), 0},
      {withToken(kOneLens, 2, "-1e38"), 0},
      {withToken(kOneLens, 3, "1e-60"), 0},                    // underflows to 0: still a number
      {withToken(kVersion2, 10, "123456789012345678901234567890"), 0},
      {withToken(kThreeTwelve, 10, "1e38"), 0},
      {withToken(kThreeTwelve, 7, "2147483647"), 0},
      {withToken(kThreeNine, 8, "-2147483648"), 0},
      {withToken(kVersion3, 2, "3e38"), 0},
  };
  for (const Case& c : cases) {
    crv::Offset o;
    const int valid = o.isValidOffset(c.text);
    EXPECT_EQ(valid, c.valid) << c.text;
    if (valid != c.valid) continue;
    o.setOffset(c.text);
    std::string written;
    if (c.valid != 0) {
      int n = -1;
      o.getCircleNum(n);
      EXPECT_EQ(n, 0) << c.text;
      continue;
    }
    ASSERT_EQ(o.getOffset(written), 1) << c.text;
    EXPECT_EQ(written.find("inf"), std::string::npos) << written;
    crv::Offset again;
    ASSERT_EQ(again.isValidOffset(written), 0) << c.text << "\n" << written;
    again.setOffset(written);
    std::string rewritten;
    ASSERT_EQ(again.getOffset(rewritten), 1);
    EXPECT_EQ(rewritten, written) << c.text;
  }
}

TEST(Offset, OmnidirectionalRadiusFollowsTheMirrorModel) {
  // xi 1, f 500, no distortion, a lens type of 200 degrees: the circle
  // edge at 100 degrees from the axis maps to rho = sin / (xi + cos).
  std::string text = "1_1.000000_500.000_500.000_960.000_960.000_0.000_0.000_0.000_0.000000_0.000000_0.000000_"
                     "0.00000000_0.00000000_0.00000000_0.00000000_0.00000000_1920_1920_12_197632";
  crv::Offset o;
  o.setOffset(text);
  float x, y, r;
  ASSERT_TRUE(o.getCircle(x, y, r, 0));
  const double theta = 100.0 * M_PI / 180.0;
  const double rho = std::sin(theta) / (1.0 + std::cos(theta));
  EXPECT_NEAR(r, 500.0 * rho, 1e-3);
  EXPECT_NEAR(r, 595.877, 1e-3);
  text.replace(text.find("0.00000000"), 10, "0.10000000");
  o.setOffset(text);
  o.getCircle(x, y, r, 0);
  EXPECT_NEAR(r, 500.0 * (rho + 0.1 * rho * rho * rho), 1e-3);
  EXPECT_NEAR(r, 680.508, 1e-3);
  float fx, fy, xi;
  EXPECT_TRUE(o.getCircle(x, y, fx, fy, xi, 0));
  crv::Offset legacy;
  legacy.setOffset(kOneLens);
  EXPECT_FALSE(legacy.getCircle(x, y, fx, fy, xi, 0));
}

// The circle of the version-6 layout carries the fifth and sixth terms of
// the mirror polynomial; version 3 has only five terms and reads three.
TEST(Offset, OmnidirectionalRadiusOfVersionSixUsesTheHighTerms) {
  struct Case {
    const char* layout;  // trailing number
    int terms;
    double d[5];
  };
  const Case cases[] = {
      {"394240", 13, {0, 0, 0, 0.5, 0}},       {"394240", 13, {0, 0, 0, 0, 0.7}},
      {"394240", 13, {0.1, -0.2, 0.3, -0.4, 0.6}}, {"197632", 5, {0, 0, 0, 0.5, 0.7}},
  };
  const double theta = 100.0 * M_PI / 180.0;  // lens type 12: 200 degrees
  for (const Case& c : cases) {
    std::string t = "1_0.900000_600.000_610.000_960.000_961.000_0.000_0.000_0.000_0.000000_0.000000_0.000000_";
    char term[32];
    for (int k = 0; k < c.terms; ++k) {
      std::snprintf(term, sizeof(term), "%0.8f_", k < 5 ? c.d[k] : 0.25);
      t += term;
    }
    t += std::string("1920_1080_12_") + c.layout;
    crv::Offset o;
    o.setOffset(t);
    float x, y, r;
    ASSERT_TRUE(o.getCircle(x, y, r, 0)) << t;
    const double rho = std::fabs(std::sin(theta) / (0.9 + std::cos(theta)));
    double P = rho + c.d[0] * std::pow(rho, 3) + c.d[1] * std::pow(rho, 5) + c.d[2] * std::pow(rho, 7);
    if (c.terms == 13) P += c.d[3] * std::pow(rho, 9) + c.d[4] * std::pow(rho, 11);
    const double want = std::sqrt(600.0 * 610.0) * P;
    EXPECT_NEAR(want, r, 1e-5 * want) << t;
  }
}

TEST(Offset, WritesAnotherLayoutOnRequest) {
  crv::Offset o;
  o.setOffset(version6Text());
  o.setOffsetVersion(4);
  o.setOffsetVersion(-1);
  EXPECT_EQ(o.getOffsetVersion(), 6);
  o.setOffsetVersion(2);
  std::string out;
  ASSERT_EQ(o.getOffset(out), 1);
  crv::Offset back;
  ASSERT_EQ(back.isValidOffset(out), 0) << out;
  back.setOffset(out);
  EXPECT_EQ(back.getOffsetVersion(), 2);
  std::vector<float> d;
  back.getDistortion(d, 0);
  EXPECT_EQ(d, (std::vector<float>{0.05f, 0, 0, 0}));

  // A legacy rig with and without translations.
  crv::Offset nine;
  nine.setOffset(kThreeTwelve);
  nine.setTs({});
  ASSERT_EQ(nine.getOffset(out), 1);
  EXPECT_EQ(nine.isValidOffset(out), 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), '_'), 9 * 3 + 1);

  // A list one entry short is refused and the output kept.
  crv::Offset v2;
  v2.setOffset(kVersion2);
  v2.setDistortion({});
  out = "kept";
  EXPECT_EQ(v2.getOffset(out), 0);
  EXPECT_EQ(out, "kept");
}

TEST(Offset, SelectionsWriteReadableTexts) {
  crv::Offset rig;
  rig.setOffset(kThreeTwelve);
  std::string out;
  ASSERT_EQ(rig.getOffset(out, {true, true, true}), 1);
  EXPECT_EQ(out, kThreeTwelve);
  ASSERT_EQ(rig.getOffset(out, {true}), 1);  // another length selects all
  EXPECT_EQ(out, kThreeTwelve);
  out = "kept";
  EXPECT_EQ(rig.getOffset(out, {true, false, true}), 0);
  EXPECT_EQ(out, "kept");
  crv::Offset pair;
  pair.setOffset(kTwoLens);
  ASSERT_EQ(pair.getOffset(out, {true, true}), 1);
  EXPECT_EQ(out, kTwoLens);
}

TEST(Offset, TableFocalLengthsDistortionsAndScales) {
  EXPECT_EQ(crv::Lens::getFov(257), 220.0);
  EXPECT_NEAR(crv::Lens::getFocalLength(1, 1000.0f), 727.46f, 0.01f);
  EXPECT_TRUE(std::isinf(crv::Lens::getFocalLength(200, 1000.0f)));
  crv::Offset o;
  o.setOffset("1_1000.000_960.000_959.500_0.000_0.000_90.000_1920_1920_1025");
  std::vector<float> d;
  o.getDistortion(d, 0);
  ASSERT_EQ(d.size(), 4u);
  EXPECT_NEAR(d[1], -0.0235659f, 1e-6f);
  EXPECT_NEAR(d[2], -0.0178674f, 1e-6f);
  EXPECT_NEAR(d[3], -0.0244322f, 1e-6f);
  float f = 0;
  o.getFocalLength(f, 0);
  EXPECT_NEAR(f, 727.46f, 0.01f);

  o.setDstSize({960}, {960});
  float x, y, r;
  o.getCircle(x, y, r, 0);
  EXPECT_EQ(x, 480.0f);
  EXPECT_EQ(r, 500.0f);
  o.getFocalLength(f, 0);
  EXPECT_NEAR(f, 727.46f / 2, 0.01f);
  o.getCenter(x, y, 0);
  EXPECT_EQ(x, 960.0f);
  cv::Mat K;
  o.getKs(K, 0);
  EXPECT_NEAR(K.at<float>(0, 0), 727.46f / 2, 0.01f);
  EXPECT_EQ(K.at<float>(0, 2), 480.0f);
  o.setDstSize({960}, {500});
  o.getCircle(x, y, r, 0);
  EXPECT_EQ(r, 0.0f);
}

// Every lens type's field of view, read by the low eight bits of the type;
// any other low byte is the default row (field of view 0, the identity
// polynomial). The measured rows come back as given, and the types with a
// field of view but no measured row keep the default coefficients.
TEST(LensTable, FieldsOfViewAndRowsOfEveryLowByte) {
  struct FovRow { double fov; std::vector<int> types; };
  const FovRow fovs[] = {
      {82, {63}},
      {133.774, {37}},
      {147.1, {111}},
      {150, {50, 58, 74, 75, 80, 81, 82, 89}},
      {151, {34, 68}},
      {155, {103}},
      {156, {132}},
      {156.6, {35}},
      {157.3, {126}},
      {158, {102, 114}},
      {170, {3}},
      {190, {21, 27, 30, 39, 42, 43, 51, 52, 53, 54, 55, 59, 76, 77, 78, 79, 83, 84, 86, 87, 106, 107, 108, 117, 119, 147, 148, 151, 152}},
      {191, {18}},
      {195, {115, 140, 141, 156}},
      {196, {24, 29}},
      {200, {12, 19, 25, 31, 33, 38, 40, 41, 44, 45, 62, 64, 70, 71, 85, 113, 118, 120, 131, 142, 149, 150}},
      {200.3, {10}},
      {203, {15, 28}},
      {205, {23}},
      {208, {22}},
      {210, {2, 9, 13, 14, 16, 17, 26, 32, 56}},
      {211, {6}},
      {214, {11}},
      {220, {1, 8}},
      {236, {4}},
  };
  double want[256] = {};
  int known = 0;
  for (const FovRow& r : fovs)
    for (const int t : r.types) {
      want[t] = r.fov;
      ++known;
    }
  ASSERT_EQ(known, 97);
  for (int low = 0; low < 256; ++low)
    for (const int high : {0, 256, 0x1200})
      EXPECT_EQ(crv::Lens::getFov(high + low), want[low]) << high + low;

  struct CoeffRow { std::vector<int> types; std::vector<double> c; };
  const CoeffRow rows[] = {
      {{1, 2, 257}, {-0.0004, 0.0192, -7.897e-06, -1.045e-07, -2.494e-09}},
      {{3}, {0, 0.033707, 0.00010995, -3.4202e-06, 9.3345e-09}},
      {{21}, {0, 1, -0.000198467, 4.4154e-06, -1.77966e-08}},
      {{31}, {0, 0.10392, 1.8477e-05, 3.6264e-08, -2.2362e-08}},
      {{37}, {0, 0.025880234, -0.000100010007, 5.29093e-06, -4.71066e-08}},
      {{63}, {0, 0.08178, 0.0001012, 6.863e-06, 5.401e-08}},
      {{131}, {0, 0.023131495646825446, -2.12708367786106e-05, 1.1958655661577231e-06, -9.898998170471309e-09}},
      {{148}, {0, 0.02260293905255172, 6.611044993729214e-05, -6.106791008246924e-07, -5.671030078810894e-10}},
      {{0, 5, 150, 151, 152, 200, 255}, {0, 1, 0, 0, 0}},
  };
  for (const CoeffRow& r : rows)
    for (const int t : r.types) {
      std::vector<double> c{9, 9};
      crv::Lens::getCoeff(c, t);
      EXPECT_EQ(c, r.c) << t;
    }
  // No field of view, no focal length; a field of view over the default
  // polynomial is the equidistant lens: radius over half the angle.
  for (const int t : {0, 5, 255}) EXPECT_TRUE(std::isinf(crv::Lens::getFocalLength(t, 1000.0f))) << t;
  EXPECT_EQ(crv::Lens::getFocalLength(150, 1000.0f),
            1000.0f / static_cast<float>(200.0 * 3.141592653589793 / 360.0));
}

TEST(Offset, CircleGettersOfEachVersionAndTheirRefusals) {
  crv::Offset v2;
  v2.setOffset(kVersion2);
  std::vector<float> xs, ys, rs;
  ASSERT_TRUE(v2.getCircle(xs, ys, rs));
  EXPECT_EQ(xs, std::vector<float>{960.25f});
  EXPECT_EQ(rs, std::vector<float>{950.0f});
  float x = -1, y = -1, r = -1;
  ASSERT_TRUE(v2.getCircle(x, y, r, 0));
  EXPECT_EQ(std::vector<float>({x, y, r}), std::vector<float>({960.25f, 959.75f, 950.0f}));
  // An index past the lenses is refused and leaves the outputs.
  EXPECT_FALSE(v2.getCircle(x, y, r, 1));
  EXPECT_EQ(x, 960.25f);

  // With fx and fy present the one-value focal length is their geometric
  // mean and the two-value form gives each.
  crv::Offset v3;
  v3.setOffset(kVersion3);
  float f = 0, fxo = 0, fyo = 0;
  v3.getFocalLength(f, 1);
  EXPECT_NEAR(f, std::sqrt(510.0f * 511.0f), 1e-3f);
  v3.getFocalLength(fxo, fyo, 1);
  EXPECT_EQ(fxo, 510.0f);
  EXPECT_EQ(fyo, 511.0f);

  crv::Offset centres;
  centres.setCenter({1.0f, 2.0f}, {});
  std::vector<float> cx{9.0f}, cy;
  EXPECT_FALSE(centres.getCenter(cx, cy));
  EXPECT_EQ(cx, std::vector<float>{9.0f});
}

TEST(Offset, MasksMarkTheLensCirclesAndRefuseAbsurdSizes) {
  crv::Offset one;
  one.setOffset("1_10.000_20.000_15.000_0.000_0.000_90.000_40_30_1025");
  cv::Mat mask;
  ASSERT_TRUE(one.getFisheyeMask(mask));
  ASSERT_EQ(mask.size(), cv::Size(40, 30));
  // One lens alone: 0.7 of its radius of 10.
  EXPECT_EQ(mask.at<uchar>(15, 26), 1);
  EXPECT_EQ(mask.at<uchar>(15, 27), 0);
  EXPECT_EQ(cv::countNonZero(mask), cv::countNonZero(mask == 1));
  ASSERT_TRUE(one.getFisheyeMask(mask, 0));
  EXPECT_EQ(mask.at<uchar>(15, 29), 1);

  crv::Offset huge;
  huge.setOffset("1_10.000_20.000_15.000_0.000_0.000_90.000_2000000000_2000000000_1025");
  cv::Mat untouched(2, 2, CV_8UC1, cv::Scalar(5));
  EXPECT_FALSE(huge.getFisheyeMask(untouched));
  EXPECT_EQ(untouched.at<uchar>(0, 0), 5);
  crv::Offset negative;
  negative.setOffset("1_10.000_20.000_15.000_0.000_0.000_90.000_-40_30_1025");
  EXPECT_FALSE(negative.getFisheyeMask(untouched));
}

}  // namespace

#include <opencv2/calib3d.hpp>

namespace {

cv::Mat turn(double x, double y, double z) {
  cv::Mat R;
  cv::Rodrigues(cv::Vec3d(x, y, z) * (M_PI / 180.0), R);
  R.convertTo(R, CV_32F);
  return R;
}

TEST(OffsetRotations, LensRotationsMatchOpenCvAxisTurns) {
  float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  crv::Offset::rotPitch(390, m);
  EXPECT_LT(cv::norm(cv::Mat(3, 3, CV_32F, m), turn(0, 30, 0)), 1e-6);
  crv::Offset o;
  o.setOffset("3_900_960_960_10_20_30_1920_1920_21_901_961_962_-120_5_-40_1920_1920_21_"
              "902_963_964_240_0_0_1920_1920_21_4");
  cv::Mat R;
  o.getRot(R, 1);
  // R = Ry(pitch + 90) Rz(yaw) Rx(roll).
  EXPECT_LT(cv::norm(R, turn(0, 95, 0) * turn(0, 0, -120) * turn(-40, 0, 0)), 1e-5);
  o.getRefRot(R, 0);
  EXPECT_EQ(cv::norm(R, cv::Mat::eye(3, 3, CV_32F)), 0.0);
  o.getRefRot(R, 1);
  cv::Mat R0, R1;
  o.getRot(R0, 0);
  o.getRot(R1, 1);
  EXPECT_LT(cv::norm(R, R1 * R0.t()), 1e-6);

  // A record without lenses has no angles left after a turn.
  crv::Offset none;
  none.setEuler({1.0f}, {2.0f}, {3.0f});
  none.rotEuler(3.0f, 10.0f, -7.0f);
  std::vector<float> rolls{9.0f}, pitches, yaws;
  none.getEuler(rolls, pitches, yaws);
  EXPECT_TRUE(rolls.empty() && pitches.empty() && yaws.empty());

  // Turning the rig turns every lens by the same rotation on the right.
  std::vector<cv::Mat> before;
  o.getRot(before);
  o.rotEuler(3.0f, 10.0f, -7.0f);
  const cv::Mat D = turn(0, 10, 0) * turn(0, 0, -7) * turn(3, 0, 0);
  for (int i = 0; i < 3; ++i) {
    o.getRot(R, i);
    EXPECT_LT(cv::norm(R, before[static_cast<size_t>(i)] * D), 1e-4) << i;
    float roll, pitch, yaw;
    o.getEuler(roll, pitch, yaw, i);
    EXPECT_GE(pitch, -90.0f);
    EXPECT_LE(pitch, 90.0f);
  }
}

// The angles a turn writes back, in the form the decomposition picks: a
// turn by nothing may give another triple for the same rotation, a lens
// straight ahead (atan2 of 0 and 1 is 0, no half turn taken) keeps its
// pitch of -90, and a pitch change on a lens of zero angles is that pitch.
TEST(OffsetRotations, TurnedAnglesTakeTheirDocumentedForm) {
  struct Case { float lens[3]; float turn[3]; float want[3]; float tolerance; };
  const Case cases[] = {
      {{-175.26f, 121.49f, -86.63f}, {0, 0, 0}, {4.74f, -58.51f, -93.37f}, 6e-3f},
      {{0, -90, 0}, {0, 0, 0}, {0, -90, 0}, 1e-6f},
      {{0, 0, 0}, {0, 10, 0}, {0, 10, 0}, 1e-4f},
  };
  for (const Case& c : cases) {
    crv::Offset o;
    o.setCircleNum(1);
    o.setEuler({c.lens[0]}, {c.lens[1]}, {c.lens[2]});
    o.rotEuler(c.turn[0], c.turn[1], c.turn[2]);
    float roll = 0, pitch = 0, yaw = 0;
    ASSERT_TRUE(o.getEuler(roll, pitch, yaw, 0));
    EXPECT_NEAR(roll, c.want[0], c.tolerance) << c.lens[0] << " " << c.lens[1] << " " << c.lens[2];
    EXPECT_NEAR(pitch, c.want[1], c.tolerance) << c.lens[0] << " " << c.lens[1] << " " << c.lens[2];
    EXPECT_NEAR(yaw, c.want[2], c.tolerance) << c.lens[0] << " " << c.lens[1] << " " << c.lens[2];
  }
}

TEST(OffsetFisheye, FittedCoefficientsReproduceTheLensThroughOpenCv) {
  const std::vector<float> lens{1, -0.0235659f, -0.0178674f, -0.0244322f};
  std::vector<float> k;
  crv::Offset::distortion2OpencvFisheye(lens, k, 220.0f);
  ASSERT_EQ(k.size(), 5u);
  EXPECT_NEAR(k[1], -0.0751f, 5e-4f);
  EXPECT_NEAR(k[2], 0.0155f, 5e-4f);
  // OpenCV's fisheye model with the fitted terms puts every ray at the
  // radius the lens polynomial gives, to what even powers can fit.
  const double f = 500;
  const cv::Matx33d K(f, 0, 0, 0, f, 0, 0, 0, 1);
  const cv::Vec4d D(k[1], k[2], k[3], k[4]);
  std::vector<cv::Vec3d> rays;
  for (int deg = 5; deg <= 85; deg += 10)
    rays.emplace_back(std::sin(deg * M_PI / 180), 0, std::cos(deg * M_PI / 180));
  std::vector<cv::Vec2d> pixels;
  cv::fisheye::projectPoints(rays, pixels, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, D);
  for (size_t i = 0; i < rays.size(); ++i) {
    const double t = (5 + 10 * static_cast<double>(i)) * M_PI / 180;
    const double lensRadius = f * t * (1 + lens[1] * t + lens[2] * t * t + lens[3] * t * t * t);
    EXPECT_NEAR(pixels[i][0], lensRadius, 0.005 * lensRadius) << i;
  }
  std::vector<float> coarse;
  crv::Offset::coeffs2OpencvFisheye(lens, coarse, 220.0f);
  EXPECT_NEAR(coarse[1], k[1], 1e-3f);
  EXPECT_NE(coarse[1], k[1]);
  crv::Offset::distortion2OpencvFisheye({1, 0, 0, 0}, k, 190.0f);
  EXPECT_EQ(k, (std::vector<float>{1, 0, 0, 0, 0}));
  crv::Offset::distortion2OpencvFisheye(lens, k, 0.05f);
  EXPECT_EQ(k, (std::vector<float>{1, 0, 0, 0, 0}));
  // A polynomial given short reads its missing terms as 0, never past its end.
  crv::Offset::distortion2OpencvFisheye({1}, k, 200.0f);
  EXPECT_EQ(k, (std::vector<float>{1, 0, 0, 0, 0}));
}

// A lens with its own distortion: the focal length is the radius over the
// polynomial at the table's half angle (190 degrees for type 21), and the
// fisheye fit takes that distortion with the table's angle. Values from numpy.
TEST(OffsetFisheye, AStoredDistortionGivesTheFocalLengthAndTheFit) {
  crv::Offset o;
  o.setOffset(kVersion2);
  float f = 0;
  o.getFocalLength(f, 0);
  EXPECT_NEAR(f, 580.1809f, 2e-3f);
  std::vector<float> k;
  o.getDistortionOpencvFisheye(k, 0);
  const std::vector<float> numpy{1, -0.02189673f, 0.02223458f, -0.01044817f, 0.00171012f};
  ASSERT_EQ(k.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(k[i], numpy[i], 2e-6f) << i;
  std::vector<std::vector<float>> all{{7.0f}, {8.0f}};
  o.getDistortionOpencvFisheye(all);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], k);
}

TEST(OffsetSplit, CutsASharedImageAndKeepsPerLensLists) {
  crv::Offset pair;
  pair.setOffset("2_950.000_960.000_960.000_0.000_0.000_0.000_950.000_2880.000_960.000_180.000_0.000_0.000_"
                 "3840_1920_1301");
  const std::vector<crv::Offset> parts = pair.Split();
  ASSERT_EQ(parts.size(), 2u);
  int w = 0, h = 0;
  crv::Offset second = parts[1];
  second.getSize(w, h, 0);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1920);
  float x, y;
  second.getCenter(x, y, 0);
  EXPECT_EQ(x, 960.0f);
  std::string out;
  ASSERT_EQ(second.getOffset(out), 1);
  EXPECT_EQ(second.isValidOffset(out), 0) << out;
  EXPECT_TRUE(crv::Offset().Split().empty());

  // The second lens decides the cut: its image is taller than wide, so both
  // heights are halved, whatever the first lens's width.
  crv::Offset tall;
  tall.setCircleNum(2);
  tall.setSize({4000, 1920}, {1920, 3840});
  tall.setCircle({900.0f, 960.0f}, {950.0f, 2880.0f}, {900.0f, 900.0f});
  tall.setEuler({0.0f, 0.0f}, {0.0f, 180.0f}, {0.0f, 0.0f});
  const std::vector<crv::Offset> cut = tall.Split();
  ASSERT_EQ(cut.size(), 2u);
  crv::Offset first = cut[0];
  first.getSize(w, h, 0);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(4000, 960));
  second = cut[1];
  second.getSize(w, h, 0);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(1920, 1920));
  second.getCenter(x, y, 0);
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(960.0f, 960.0f));
  // Square lens images are two images already.
  tall.setSize({1920, 1920}, {1920, 1920});
  for (const crv::Offset& c : tall.Split()) {
    crv::Offset copy = c;
    copy.getSize(w, h, 0);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(1920, 1920));
  }

  crv::Offset omni;
  omni.setOffset(kVersion3);
  const auto lenses = omni.Split();
  ASSERT_EQ(lenses.size(), 2u);
  crv::Offset l1 = lenses[1];
  float fx, fy, xi;
  ASSERT_TRUE(l1.getCircle(x, y, fx, fy, xi, 0));
  EXPECT_EQ(fx, 510.0f);
  EXPECT_EQ(xi, 0.9f);
  std::vector<float> d;
  l1.getDistortion(d, 0);
  EXPECT_EQ(d.size(), 5u);
}

// A three-lens record with translations splits into one-lens records that
// carry their own lens's translation, type, centre and yaw, and write a
// valid one-lens text; a legacy pair without translations gives copies
// without translations.
TEST(OffsetSplit, EachCopyKeepsItsOwnLensEntries) {
  crv::Offset three;
  three.setOffset(kThreeTwelve);
  const std::vector<crv::Offset> parts = three.Split();
  ASSERT_EQ(parts.size(), 3u);
  const cv::Vec3f ts[] = {{0.1f, 0.2f, 0.3f}, {1, 2, 3}, {-1, -2, -3}};
  const int types[] = {277, 21, 21};
  const float centres[][2] = {{960, 960}, {961, 962}, {963, 964}};
  const float yaws[] = {0, 120, 240};
  for (size_t i = 0; i < 3; ++i) {
    crv::Offset c = parts[i];
    int n = 0;
    ASSERT_TRUE(c.getCircleNum(n));
    EXPECT_EQ(n, 1) << i;
    std::vector<cv::Vec3f> t;
    c.getTs(t);
    ASSERT_EQ(t.size(), 1u) << i;
    EXPECT_EQ(t[0], ts[i]) << i;
    std::vector<crv::Lens::LENSTYPE> lensTypes;
    c.getLensType(lensTypes);
    ASSERT_EQ(lensTypes.size(), 1u) << i;
    EXPECT_EQ(static_cast<int>(lensTypes[0]), types[i]) << i;
    float x = 0, y = 0;
    c.getCenter(x, y, 0);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(centres[i][0], centres[i][1])) << i;
    float roll = -1, pitch = -1, yaw = -1;
    ASSERT_TRUE(c.getEuler(roll, pitch, yaw, 0));
    EXPECT_EQ(yaw, yaws[i]) << i;
    std::string out;
    ASSERT_EQ(c.getOffset(out), 1) << i;
    EXPECT_EQ(c.isValidOffset(out), 0) << out;
    crv::Offset back;
    back.setOffset(out);
    ASSERT_TRUE(back.getCircleNum(n));
    EXPECT_EQ(n, 1) << out;
  }
  crv::Offset legacy;
  legacy.setOffset(kTwoLens);
  for (crv::Offset c : legacy.Split()) {
    std::vector<cv::Vec3f> t{cv::Vec3f(9, 9, 9)};
    c.getTs(t);
    EXPECT_TRUE(t.empty());
  }
}

TEST(OffsetConversions, CaptureModesRoundTrip) {
  const std::string normal = "2_950.000_960.000_960.000_0.000_0.000_0.000_950.000_2880.000_960.000_180.000_0.000_0.000_"
                             "3840_1920_1301";
  std::string fast = "untouched";
  crv::Offset::normal2One120fps(normal, fast);
  crv::Offset f;
  f.setOffset(fast);
  std::vector<float> x, y, r;
  f.getCircle(x, y, r);
  EXPECT_EQ(y, (std::vector<float>{80.5f, 80.5f}));
  int w, h;
  f.getSize(w, h, 1);
  EXPECT_EQ(h, 960);
  std::string back;
  crv::Offset::one120fps2Normal(fast, back);
  EXPECT_EQ(back, normal);

  std::string raw;
  crv::Offset::cvtOffsetRgb2Raw(normal, raw);
  crv::Offset rr;
  rr.setOffset(raw);
  rr.getCircle(x, y, r);
  EXPECT_EQ(x[1], 960.0f);
  EXPECT_EQ(y[1], 2880.0f);
  rr.getSize(w, h, 0);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 3840);
  crv::Offset::cvtOffsetRaw2Rgb(raw, back);
  EXPECT_EQ(back, normal);

  // An odd height loses its last row in the fast mode and comes back even.
  const std::string odd = "2_950.000_960.000_960.000_0.000_0.000_0.000_950.000_2880.000_960.000_180.000_0.000_0.000_"
                          "3840_1921_1301";
  crv::Offset::normal2One120fps(odd, fast);
  f.setOffset(fast);
  f.getSize(w, h, 0);
  EXPECT_EQ(h, 960);
  crv::Offset::one120fps2Normal(fast, back);
  f.setOffset(back);
  f.getSize(w, h, 1);
  EXPECT_EQ(h, 1920);

  std::string kept = "kept";
  crv::Offset::cvtOffsetRgb2Raw(kOneLens, kept);
  crv::Offset::normal2One120fps("garbage", kept);
  EXPECT_EQ(kept, "kept");
}

}  // namespace

namespace {

// Only the first two lenses change geometry; a third keeps its size and
// centre through every conversion.
TEST(OffsetConversions, LensesAfterTheSecondKeepTheirGeometry) {
  using Convert = void (*)(const std::string&, std::string&);
  for (Convert convert : {&crv::Offset::normal2One120fps, &crv::Offset::one120fps2Normal,
                          &crv::Offset::cvtOffsetRgb2Raw, &crv::Offset::cvtOffsetRaw2Rgb}) {
    std::string out;
    convert(kThreeNine, out);
    crv::Offset o;
    o.setOffset(out);
    ASSERT_EQ(o.getOffset(out), 1);
    int w = 0, h = 0;
    o.getSize(w, h, 2);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1920);
    float x = 0, y = 0;
    o.getCenter(x, y, 2);
    EXPECT_EQ(x, 963.0f);
    EXPECT_EQ(y, 964.0f);
    o.getSize(w, h, 0);
    EXPECT_NE(std::make_pair(w, h), std::make_pair(1920, 1920));  // the first lens did change
  }
}

// An omnidirectional pair comes back in its own layout: only the sizes and
// the centres of the two lenses change (by the capture modes' rules, worked
// by hand), the focal lengths, mirror terms and distortions are written as
// read, and no radius enters the text.
TEST(OffsetConversions, AnOmnidirectionalPairKeepsItsLayout) {
  const auto text = [](const char* cy0, const char* cx1, const char* cy1, const char* size) {
    return std::string("2_1.000000_500.000_500.000_959.500_") + cy0 +
           "_0.000_0.000_0.000_0.000000_0.000000_0.000000_"
           "0.00000000_0.00000000_0.00000000_0.00000000_0.00000000_" + size + "_12_"
           "0.900000_510.000_511.000_" + cx1 + "_" + cy1 + "_180.000_0.000_0.000_0.010000_0.020000_0.030000_"
           "0.10000000_-0.01000000_0.00100000_0.00010000_0.00001000_" + size + "_12_197632";
  };
  ASSERT_EQ(text("960.500", "2879.500", "961.500", "1920_1920"), kVersion3);
  using Convert = void (*)(const std::string&, std::string&);
  struct Case { Convert convert; std::string want; };
  // c = 24 * 1920 / 1152 + 0.5 = 40.5 for the capture modes.
  const Case cases[] = {
      {&crv::Offset::normal2One120fps, text("41.000", "2879.500", "42.000", "1920_960")},
      {&crv::Offset::one120fps2Normal, text("2840.000", "2879.500", "2841.000", "1920_3840")},
      {&crv::Offset::cvtOffsetRgb2Raw, text("960.500", "1919.500", "2881.500", "960_3840")},
      {&crv::Offset::cvtOffsetRaw2Rgb, text("960.500", "4799.500", "1.500", "3840_960")},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    std::string out = "untouched";
    cases[k].convert(kVersion3, out);
    EXPECT_EQ(out, cases[k].want) << k;
    crv::Offset o;
    o.setOffset(out);
    EXPECT_EQ(o.getOffsetVersion(), 3) << k;
  }
}

// Two lenses mark their full circles, each about its own centre, on the
// first lens's image size; the indexed form marks one lens alone.
TEST(Offset, APairMarksBothFullCirclesOnTheFirstLensSize) {
  crv::Offset pair;
  pair.setCircleNum(2);
  pair.setSize({40, 80}, {30, 90});
  pair.setCircle({10.0f, 30.0f}, {15.0f, 12.0f}, {5.0f, 4.0f});
  cv::Mat mask;
  ASSERT_TRUE(pair.getFisheyeMask(mask));
  ASSERT_EQ(mask.size(), cv::Size(40, 30));
  cv::Mat want(30, 40, CV_8UC1, cv::Scalar(0)), one = want.clone();
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool in0 = std::hypot(10.0 - x, 15.0 - y) < 5.0, in1 = std::hypot(30.0 - x, 12.0 - y) < 4.0;
      want.at<uchar>(y, x) = in0 || in1;
      one.at<uchar>(y, x) = in1;
    }
  EXPECT_EQ(cv::norm(mask, want, cv::NORM_L1), 0.0);
  ASSERT_TRUE(pair.getFisheyeMask(mask, 1));
  EXPECT_EQ(cv::norm(mask, one, cv::NORM_L1), 0.0);
}

// The getters that a layout does not carry refuse or leave their outputs;
// a destination of another shape zeroes every scaled value of that lens.
TEST(Offset, GettersOutsideTheirLayoutAndMismatchedDestinations) {
  crv::Offset legacy;
  legacy.setOffset(kTwoLens);
  std::vector<float> x{7}, y{7}, fxs{7}, fys{7}, xis{7};
  EXPECT_FALSE(legacy.getCircle(x, y, fxs, fys, xis));
  EXPECT_EQ(x, std::vector<float>{7});
  float a = 7, b = 7, c = 7, d = 7, e = 7;
  EXPECT_FALSE(legacy.getCircle(a, b, c, d, e, 0));
  EXPECT_EQ(a, 7.0f);

  crv::Offset omni;
  omni.setOffset(kVersion3);
  std::vector<double> coeff{9.0};
  omni.getCoefficients(coeff, 0);
  EXPECT_EQ(coeff, std::vector<double>{9.0});
  std::vector<std::vector<double>> coeffs{{9.0}};
  omni.getCoefficients(coeffs);
  EXPECT_EQ(coeffs, std::vector<std::vector<double>>{{9.0}});
  std::vector<float> r;
  ASSERT_TRUE(omni.getCircle(x, y, r));
  EXPECT_EQ(x, (std::vector<float>{959.5f, 2879.5f}));
  ASSERT_TRUE(omni.getCircle(x, y, fxs, fys, xis));
  EXPECT_EQ(fys, (std::vector<float>{500.0f, 511.0f}));
  EXPECT_EQ(xis, (std::vector<float>{1.0f, 0.9f}));
  // Half the size in the same shape halves centres and focal lengths but
  // never the mirror term; lens 1 gets another shape and every scaled value 0.
  omni.setDstSize({960, 1920}, {960, 1000});
  ASSERT_TRUE(omni.getCircle(x, y, fxs, fys, xis));
  EXPECT_EQ(x, (std::vector<float>{479.75f, 0.0f}));
  EXPECT_EQ(fxs, (std::vector<float>{250.0f, 0.0f}));
  EXPECT_EQ(xis, (std::vector<float>{1.0f, 0.9f}));
  std::vector<float> rr;
  ASSERT_TRUE(omni.getCircle(x, y, rr));
  EXPECT_FLOAT_EQ(rr[0], r[0] / 2);
  EXPECT_EQ(rr[1], 0.0f);
  cv::Mat K;
  omni.getKs(K, 0);
  EXPECT_EQ(cv::Matx33f(K), cv::Matx33f(250, 0, 479.75f, 0, 250, 480.25f, 0, 0, 1));
  omni.getKs(K, 1);
  EXPECT_EQ(cv::Matx33f(K), cv::Matx33f(0, 0, 0, 0, 0, 0, 0, 0, 1));
  float f1 = -1, f2 = -1;
  omni.getFocalLength(f1, f2, 1);
  EXPECT_EQ(f1, 0.0f);
  EXPECT_EQ(f2, 0.0f);
  omni.getCenter(a, b, 1);
  EXPECT_EQ(a, 2879.5f);
  std::vector<float> cxs, cys;
  ASSERT_TRUE(omni.getCenter(cxs, cys));
  EXPECT_EQ(cxs, (std::vector<float>{959.5f, 2879.5f}));
  EXPECT_EQ(cys, (std::vector<float>{960.5f, 961.5f}));

  // Lens types without a row have the identity polynomial.
  crv::Offset plain;
  plain.setCircleNum(3);
  plain.setLensType({0, 5, 200});
  std::vector<std::vector<float>> dist;
  plain.getDistortion(dist);
  EXPECT_EQ(dist, (std::vector<std::vector<float>>(3, {1, 0, 0, 0})));
}

// A lens index that one of the lists it reads does not hold is refused,
// never read past that list's end.
TEST(Offset, IndexedGettersRefuseALensThatOneListLacks) {
  crv::Offset o;
  o.setCircleNum(2);
  o.setSize({40, 40}, {30, 30});
  o.setEuler({1.0f, 2.0f}, {3.0f, 4.0f}, {5.0f});
  float r = 0, p = 0, y = 0;
  EXPECT_TRUE(o.getEuler(r, p, y, 0));
  EXPECT_FALSE(o.getEuler(r, p, y, 1));
  o.setEuler({1.0f}, {3.0f, 4.0f}, {5.0f, 6.0f});
  EXPECT_FALSE(o.getEuler(r, p, y, 1));
  o.setEuler({1.0f, 2.0f}, {3.0f}, {5.0f, 6.0f});
  EXPECT_FALSE(o.getEuler(r, p, y, 1));
  cv::Mat mask;
  for (const auto& lists : {std::vector<size_t>{1, 2, 2}, {2, 1, 2}, {2, 2, 1}}) {
    o.setCircle(std::vector<float>(lists[0], 10.0f), std::vector<float>(lists[1], 10.0f),
                std::vector<float>(lists[2], 5.0f));
    EXPECT_TRUE(o.getFisheyeMask(mask, 0));
    EXPECT_FALSE(o.getFisheyeMask(mask)) << lists[0] << lists[1] << lists[2];
    EXPECT_FALSE(o.getFisheyeMask(mask, 1)) << lists[0] << lists[1] << lists[2];
    EXPECT_TRUE(o.getCircle(r, p, y, 0));
    EXPECT_FALSE(o.getCircle(r, p, y, 1)) << lists[0] << lists[1] << lists[2];
  }
}

// A legacy or version 2 text parsed after an omnidirectional one keeps the
// old focal lengths and mirror terms in the record, but its layout carries
// none: the five-value circle getters refuse it.
TEST(Offset, FocalGettersFollowTheLayoutNotTheListsLeftBehind) {
  for (const char* later : {kTwoLens, kVersion2}) {
    crv::Offset o;
    o.setOffset(kVersion3);
    o.setOffset(later);
    ASSERT_NE(o.getOffsetVersion(), 3);
    std::vector<float> x{7}, y{7}, fxs{7}, fys{7}, xis{7};
    EXPECT_FALSE(o.getCircle(x, y, fxs, fys, xis)) << later;
    EXPECT_EQ(x, std::vector<float>{7});
    float a = 7, b = 7, c = 7, d = 7, e = 7;
    EXPECT_FALSE(o.getCircle(a, b, c, d, e, 0)) << later;
    EXPECT_EQ(a, 7.0f);
  }
  // Lists longer than the lens count scale only the lenses there are.
  crv::Offset one;
  one.setOffset(kOneLens);
  one.setSize({1920}, {1920, 1920});
  one.setDstSize({960, 960}, {960, 960});
  float x = 0, y = 0, r = 0;
  ASSERT_TRUE(one.getCircle(x, y, r, 0));
  EXPECT_EQ(r, 960.5f / 2);
  // A one-pixel image is a mask of one pixel.
  crv::Offset dot;
  dot.setOffset("1_10.000_0.000_0.000_0.000_0.000_90.000_1_1_1025");
  cv::Mat mask;
  ASSERT_TRUE(dot.getFisheyeMask(mask));
  EXPECT_EQ(mask.size(), cv::Size(1, 1));
  EXPECT_EQ(mask.at<uchar>(0, 0), 1);
}

// A record whose per-lens lists were shortened through the setters does not
// split: no copy would have its lens's entries.
TEST(OffsetSplit, ShortenedListsGiveNoCopies) {
  const auto full = [] {
    crv::Offset o;
    o.setCircleNum(2);
    o.setSize({1920, 1920}, {1920, 1920});
    o.setCircle({960.0f, 960.0f}, {960.0f, 960.0f}, {900.0f, 900.0f});
    o.setEuler({0.0f, 0.0f}, {0.0f, 180.0f}, {0.0f, 0.0f});
    return o;
  };
  ASSERT_EQ(full().Split().size(), 2u);
  crv::Offset one;
  one.setOffset("1_1000.000_960.000_959.500_0.000_0.000_90.000_1920_1920_1025");
  EXPECT_EQ(one.Split().size(), 1u);
  const std::function<void(crv::Offset&)> shorten[] = {
      [](crv::Offset& o) { o.setSize({1920}, {1920, 1920}); },
      [](crv::Offset& o) { o.setSize({1920, 1920}, {1920}); },
      [](crv::Offset& o) { o.setCenter({960.0f}, {960.0f, 960.0f}); },
      [](crv::Offset& o) { o.setCenter({960.0f, 960.0f}, {960.0f}); },
      [](crv::Offset& o) { o.setCircle({960.0f, 960.0f}, {960.0f, 960.0f}, {900.0f}); },
      [](crv::Offset& o) { o.setEuler({0.0f, 0.0f}, {0.0f, 180.0f}, {0.0f}); },
  };
  for (size_t k = 0; k < std::size(shorten); ++k) {
    crv::Offset o = full();
    shorten[k](o);
    EXPECT_TRUE(o.Split().empty()) << k;
  }
}

// The principal point printed is the lens centre scaled to the output size.
TEST(OffsetPrint, CentreScaledToTheOutputSize) {
  crv::Offset o;
  o.setOffset("1_1000.000_960.000_959.500_0.000_0.000_90.000_1920_1920_1025");
  o.setDstSize({960}, {960});
  testing::internal::CaptureStdout();
  o.printParams();
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find(", 0, 480;\n 0, "), std::string::npos) << text;
  EXPECT_NE(text.find(", 479.75;\n 0, 0, 1]"), std::string::npos) << text;
}

TEST(OffsetPrint, PrintsEachLensMatrixRotationAndPolynomials) {
  crv::Offset o;
  o.setOffset("1_1000.000_960.000_959.500_0.000_0.000_90.000_1920_1920_1025");
  testing::internal::CaptureStdout();
  o.printParams();
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_EQ(text.rfind("Cam0\nK:\n[727.4", 0), 0u) << text;
  EXPECT_NE(text.find("R:\n[1, 0, 0;\n 0, 1, 0;\n 0, 0, 1]\n\n"), std::string::npos) << text;
  EXPECT_NE(text.find("distortion:\r\nradius = theta*(1 + -0.0235659 * theta + -0.0178674 * theta^2 +-0.0244322 * theta^3)\n\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" * theta^8)\n\n"), std::string::npos) << text;
  testing::internal::CaptureStdout();
  crv::Offset().printParams();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
