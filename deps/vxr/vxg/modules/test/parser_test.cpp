/*
 * Feeds underscore-separated lens texts to OffsetParser::Parse, checks the per-lens records it
 * fills, and in several tests hands those records to ParamsToOffset to compare the text written
 * back. The expected results cover the field layouts of versions 0, 2, 3 and 6, the result codes,
 * and what the caller's list holds after a refusal. Every test builds its own lists, so the tests
 * can run in any order and share just a constant text and two helpers.
 */
#include "lens/OffsetParser.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace {

using CorvanaLens::CameraParamsList;
using CorvanaLens::OffsetParser;

// Sixteen pieces: the lens count, six numbers for each lens (radius, centre x and y, yaw, pitch,
// roll), then one width, height and lens type for both. The width 4000 spans the two lenses side
// by side, and no version word follows the lens type 21.
const char* const kPair = "2_1000.5_1001.5_900.5_0_0_0_3000.5_1002.5_901.5_10_20_30_4000_2000_21";

// Starts with one empty piece and opens another at each underscore, so n underscores give n + 1
// pieces. Empty pieces are kept: "1_" gives "1" and "".
std::vector<std::string> pieces(const std::string& s) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == '_')
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

// The three degrees form a single rotation vector, so Rodrigues makes one turn about one axis, not
// three turns in sequence. Callers pass one non-zero angle at a time and multiply the matrices in
// the order they need.
Eigen::Matrix3d axisTurn(double x, double y, double z) {
  cv::Mat R;
  cv::Rodrigues(cv::Vec3d(x, y, z) * (M_PI / 180.0), R);
  Eigen::Matrix3d out;
  cv::cv2eigen(R, out);
  return out;
}

TEST(OffsetParser, ReadsALegacyPairIntoPerLensImages) {
  CameraParamsList params;
  ASSERT_EQ(OffsetParser::Parse(kPair, params), 0);
  ASSERT_EQ(params.size(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(params[i].lens_type, 21);
    EXPECT_EQ(params[i].width, 2000);
    EXPECT_EQ(params[i].height, 2000);
    EXPECT_EQ(params[i].model_type, CorvanaLens::FISHEYE_POLYNOMIAL);
    EXPECT_EQ(params[i].lens_version, 0);
    ASSERT_EQ(params[i].coeffs.size(), 4);
    EXPECT_NEAR(params[i].coeffs[1], -0.0113713, 1e-7);
    EXPECT_NEAR(params[i].coeffs[2], 0.0144949, 1e-7);
    EXPECT_NEAR(params[i].coeffs[3], -0.00334738, 1e-8);
  }
  EXPECT_EQ(params[0].center, Eigen::Vector2d(1001.5, 900.5));
  // Each lens gets its centre in its own half of the image: the second starts at 4000 / 2 = 2000,
  // so x is 1002.5 - 2000 = -997.5.
  EXPECT_EQ(params[1].center, Eigen::Vector2d(-997.5, 901.5));
  // The focal length scales with the radius, at about 0.59967 here: 1000.5 gives 599.973 and
  // 3000.5 gives 1799.32.
  EXPECT_NEAR(params[0].fx, 599.973, 1e-3);
  EXPECT_NEAR(params[1].fy, 1799.32, 1e-2);
  EXPECT_EQ(params[0].flip, 0);
  // R = Ry(pitch + 90) Rz(yaw) Rx(roll), each axis turned by OpenCV.
  EXPECT_LT((params[0].rotation - axisTurn(0, 90, 0)).norm(), 1e-12);
  // The second lens has yaw 10, pitch 20 and roll 30, so its first factor is Ry(20 + 90) =
  // Ry(110). Matrix products do not commute, so the order of the factors matters.
  EXPECT_LT((params[1].rotation - axisTurn(0, 110, 0) * axisTurn(0, 0, 10) * axisTurn(30, 0, 0)).norm(), 1e-12);

  std::string out;
  ASSERT_EQ(OffsetParser::ParamsToOffset(params, out), 0);
  // Writing undoes the split: the centre x is 1002.5 again and the width 4000. Reals come back
  // with three decimals, and no version word is added.
  const std::vector<std::string> expected{"2", "1000.500", "1001.500", "900.500", "0.000", "-0.000", "0.000",
                                          "3000.500", "1002.500", "901.500", "10.000", "20.000", "30.000",
                                          "4000", "2000", "21"};
  std::vector<std::string> got = pieces(out);
  ASSERT_EQ(got.size(), expected.size()) << out;
  for (size_t k = 0; k < got.size(); ++k) {
    if (k == 5 && (got[k] == "0.000" || got[k] == "-0.000")) continue;  // the sign of a zero pitch
    EXPECT_EQ(got[k], expected[k]) << k << " in " << out;
  }
}

TEST(OffsetParser, VersionFiveSetsTheFlipOfTheFirstLens) {
  std::string text = kPair;
  // Replaces the lens type, the last piece, with 1301 = 5 * 256 + 21: the lens version sits above
  // the low byte, which still holds 21.
  text.replace(text.rfind('_') + 1, std::string::npos, "1301");
  CameraParamsList params;
  ASSERT_EQ(OffsetParser::Parse(text, params), 0);
  EXPECT_EQ(params[0].lens_version, 5);
  EXPECT_EQ(params[1].lens_version, 5);
  EXPECT_EQ(params[0].flip, 1);
  EXPECT_EQ(params[1].flip, 0);
}

TEST(OffsetParser, WritesAnglesBackAsTheSameRotation) {
  const std::string text = "2_1000_1000_1000_104.25_105.25_106.25_1000_3000_1000_0_0_0_4000_2000_21";
  CameraParamsList params;
  ASSERT_EQ(OffsetParser::Parse(text, params), 0);
  std::string out;
  OffsetParser::ParamsToOffset(params, out);
  const auto p = pieces(out);
  // Ry(a) Rz(b) Rx(c) equals Ry(a + 180) Rz(180 - b) Rx(c + 180), so one rotation has two sets of
  // angles. Yaw 104.25 comes back as 180 - 104.25 = 75.75, and pitch and roll each drop by 180.
  // That is why the matrices are compared below, not the angles read.
  EXPECT_EQ(p[4], "75.750");
  EXPECT_EQ(p[5], "-74.750");
  EXPECT_EQ(p[6], "-73.750");
  CameraParamsList back;
  ASSERT_EQ(OffsetParser::Parse(out, back), 0);
  EXPECT_LT((back[0].rotation - params[0].rotation).norm(), 1e-4);
}

TEST(OffsetParser, OmnidirectionalAndVersionTwoRoundTrips) {
  // These texts already have the writer's number of decimals in each field, which lets the output
  // be compared as a whole string. The last words are 3 * 65536 + 1024 and 2 * 65536 + 1024, so
  // the offset version is 3 and then 2.
  const std::vector<std::string> texts{
      "1_1.100000_600.000_601.000_960.000_961.000_1.000_2.000_3.000_0.100000_0.200000_0.300000_"
      "0.05000000_-0.01000000_0.00100000_0.00020000_-0.00030000_1920_1080_12_197632",
      "1_950.000_960.250_959.750_1.000_-2.000_3.000_0.000100_0.000200_-0.000300_"
      "1.00000000_-0.01000000_0.00200000_-0.00030000_1920_1920_21_132096",
  };
  for (const auto& text : texts) {
    CameraParamsList params;
    ASSERT_EQ(OffsetParser::Parse(text, params), 0) << text;
    std::string out;
    ASSERT_EQ(OffsetParser::ParamsToOffset(params, out), 0);
    EXPECT_EQ(out, text);
  }
  std::string v6 = "1_1.100000_600.000_601.000_960.000_961.000_1.000_2.000_3.000_0.100000_0.200000_0.300000_";
  // Thirteen coefficients with only the last one non-zero, so dropping or moving the final one
  // changes the text. The closing word 394240 is 6 * 65536 + 1024, version 6.
  for (int k = 0; k < 13; ++k) v6 += k == 12 ? "0.00000100_" : "0.00000000_";
  v6 += "1920_1080_12_394240";
  CameraParamsList params;
  ASSERT_EQ(OffsetParser::Parse(v6, params), 0);
  EXPECT_EQ(params[0].model_type, CorvanaLens::OMNI_RADTAN_PRO);
  EXPECT_EQ(params[0].coeffs.size(), 13);
  EXPECT_EQ(params[0].xi, 1.1);
  std::string out;
  OffsetParser::ParamsToOffset(params, out);
  EXPECT_EQ(out, v6);
}

TEST(OffsetParser, ChoosesTheVersionTheCoefficientsNeed) {
  CameraParamsList params;
  ASSERT_EQ(OffsetParser::Parse(kPair, params), 0);
  EXPECT_EQ(CorvanaLens::getProperOffsetVersion(params), 0);
  // The changes add up: after the first the coefficient is 1e-7 off and version 0 still serves,
  // after the second it is 2e-7 off and version 2 is needed. One differing lens is enough to move
  // the whole list.
  params[1].coeffs[2] += 1e-7;
  EXPECT_EQ(CorvanaLens::getProperOffsetVersion(params), 0);
  params[1].coeffs[2] += 1e-7;
  EXPECT_EQ(CorvanaLens::getProperOffsetVersion(params), 2);
  std::string out;
  OffsetParser::ParamsToOffset(params, out);
  // Version 2 repeats all sixteen fields for each lens, so a pair has the count, 32 fields and the
  // version word: 34 pieces.
  EXPECT_EQ(pieces(out).size(), 16u * 2 + 2);
  EXPECT_EQ(pieces(out).back(), std::to_string(2 << 16));
}

TEST(OffsetParser, FailuresAndTheirResults) {
  struct Case {
    std::string text;
    int result;
    long sizeAfter;  // -1: untouched
  };
  // Some refusals come after the list has been resized: "5" leaves five records, and the pair that
  // is one piece short of sixteen leaves two. Versions 1, 4, 5 and 7 are refused with the list
  // untouched, while version 2 resizes it to one record before failing on these eleven pieces.
  const std::vector<Case> cases{
      {"", -1, -1},
      {"0_1_2_3", 1, -1},
      {"5", -1, 5},
      {"-3_1_2", -1, 0},
      {"2_1_2_3_4_5_6_1_2_3_4_5_6_1_2", 3, 2},
      {"1_1_2_3_4_5_6_7_8_9_" + std::to_string(1 << 16), -1, -1},
      {"1_1_2_3_4_5_6_7_8_9_" + std::to_string(4 << 16), -1, -1},
      {"1_1_2_3_4_5_6_7_8_9_" + std::to_string(5 << 16), -1, -1},
      {"1_1_2_3_4_5_6_7_8_9_" + std::to_string(7 << 16), -1, -1},
      {"1_1_2_3_4_5_6_7_8_9_" + std::to_string(2 << 16), -1, 1},
      // A count no text could hold is refused before anything is allocated.
      {"2000000000_1_2_3", -1, -1},
  };
  for (const auto& c : cases) {
    // Three records to start with, a size no case expects after a resize, so an untouched list can
    // be told from a resized one.
    CameraParamsList params(3);
    EXPECT_EQ(OffsetParser::Parse(c.text, params), c.result) << c.text;
    EXPECT_EQ(params.size(), c.sizeAfter < 0 ? 3 : c.sizeAfter) << c.text;
  }
  CameraParamsList a, b;
  ASSERT_EQ(OffsetParser::Parse(kPair, a), 0);
  // A trailing underscore adds an empty seventeenth piece, which must not change how the pair is
  // read.
  ASSERT_EQ(OffsetParser::Parse(std::string(kPair) + "_", b), 0);
  EXPECT_EQ(a[1].center, b[1].center);
  CameraParamsList empty;
  std::string out = "kept";
  EXPECT_EQ(OffsetParser::ParamsToOffset(empty, out), -1);
  // Only the first lens gets a model the writer refuses, yet the whole call fails and the string
  // keeps its old content.
  a[0].model_type = CorvanaLens::PINHOLE_RADTAN;
  EXPECT_EQ(OffsetParser::ParamsToOffset(a, out), -1);
  EXPECT_EQ(out, "kept");
}

TEST(OffsetParser, PairWidthsSplitAndJoin) {
  // In this version each lens carries the full pair width. The odd 4001 halves to 2000 by integer
  // division, so joining writes 4000, not 4001.
  std::string text = "2_1_2_3_4_5_6_7_8_9_1_0_0_0_4001_2000_21_1_2_3_4_5_6_7_8_9_1_0_0_0_4001_2000_21_" +
         std::to_string((2 << 16) | (4 << 8));
  CameraParamsList params;
  ASSERT_EQ(OffsetParser::Parse(text, params), 0);
  EXPECT_EQ(params[0].width, 2000);
  EXPECT_EQ(params[1].center.x(), 2.0 - 2000);
  std::string out;
  OffsetParser::ParamsToOffset(params, out);
  EXPECT_EQ(pieces(out)[14], "4000");
  // Changes the first lens only, since find stops at the first match. Halving -5 truncates toward
  // zero, giving -2 and not -3.
  text.replace(text.find("4001"), 4, "-5");
  ASSERT_EQ(OffsetParser::Parse(text, params), 0);
  EXPECT_EQ(params[0].width, -2);
  // Fields a layout does not carry keep what the array held.
  params[0].xi = 0.25;
  params[0].flip = 1;
  ASSERT_EQ(OffsetParser::Parse(kPair, params), 0);
  EXPECT_EQ(params[0].xi, 0.25);
  EXPECT_EQ(params[0].flip, 1);
  // 277 is 256 + 21, so both arguments share the low byte 21.
  EXPECT_EQ(CorvanaLens::GetFov(277), CorvanaLens::GetFov(21));
}

}  // namespace

// A number beyond what its field holds (a real beyond the float range, an
// integer beyond 32 bits) refuses the text as a malformed count does, and
// the caller's records keep what they held; numbers inside the fields, and
// pieces the layout does not read, parse as before.
TEST(OffsetParser, NumbersBeyondTheirFieldsRefuseTheText) {
  const std::string v0 = kPair;
  const std::string v2 =
      "1_950.000_960.250_959.750_1.000_-2.000_3.000_0.000100_0.000200_-0.000300_"
      "1.00000000_-0.01000000_0.00200000_-0.00030000_1920_1920_21_132096";
  const std::string v3 =
      "1_1.100000_600.000_601.000_960.000_961.000_1.000_2.000_3.000_0.100000_0.200000_0.300000_"
      "0.05000000_-0.01000000_0.00100000_0.00020000_-0.00030000_1920_1080_12_197632";
  // Swaps one piece, counted from 0 with the lens count as piece 0, and joins the text again. The
  // index is not checked, so it must lie inside the text.
  auto with = [](const std::string& text, size_t piece, const std::string& value) {
    std::vector<std::string> p = pieces(text);
    p[piece] = value;
    std::string out = p[0];
    for (size_t k = 1; k < p.size(); ++k) out += "_" + p[k];
    return out;
  };
  struct Case {
    const char* name;
    // Points at one of the strings above, which must outlive the table.
    const std::string* base;
    size_t piece;
    const char* value;
    int result;
  };
  // Some values would look valid if cut to 32 bits before the range check: 4295164928 is 2^32 +
  // 197632, the version word already there, and 4294967298 is 2^32 + 2, the right lens count.
  const Case cases[] = {
      {"v3 focal length 1e999", &v3, 2, "1e999", -1},
      {"v3 xi beyond the float range", &v3, 1, "-1e39", -1},
      {"v3 height beyond 32 bits", &v3, 18, "99999999999", -1},
      {"v3 version word wrapping to itself", &v3, 20, "4295164928", -1},
      {"v2 coefficient inf", &v2, 11, "inf", -1},
      {"v2 yaw nan", &v2, 4, "nan", -1},
      {"v2 lens type 2^31", &v2, 16, "2147483648", -1},
      {"v0 radius 1e999", &v0, 1, "1e999", -1},
      {"v0 width 2^32", &v0, 13, "4294967296", -1},
      {"lens count wrapping to 2", &v0, 0, "4294967298", -1},
      {"v3 focal length at the float range", &v3, 2, "3.4e38", 0},
      {"v3 xi underflowing to 0", &v3, 1, "1e-999", 0},
      {"v0 width at int32 max", &v0, 13, "2147483646", 0},
      {"v2 piece the layout does not read", &v2, 10, "1e999", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = with(*c.base, c.piece, c.value);
    CameraParamsList before;
    ASSERT_EQ(OffsetParser::Parse(*c.base, before), 0);
    // Starts from the good records, so a refused text that had written even some of its fields
    // would show up against the copy.
    CameraParamsList params = before;
    ASSERT_EQ(OffsetParser::Parse(text, params), c.result) << text;
    ASSERT_EQ(params.size(), before.size());
    for (Eigen::Index i = 0; i < params.size(); ++i) {
      EXPECT_TRUE(std::isfinite(params[i].fx) && std::isfinite(params[i].fy) && std::isfinite(params[i].xi));
      EXPECT_TRUE(params[i].coeffs.allFinite() && params[i].rotation.allFinite());
      if (c.result != 0) {
        EXPECT_EQ(params[i].fx, before[i].fx);
        EXPECT_EQ(params[i].width, before[i].width);
        EXPECT_EQ(params[i].lens_type, before[i].lens_type);
      }
    }
  }
  CameraParamsList params;
  ASSERT_EQ(OffsetParser::Parse(with(v3, 2, "3.4e38"), params), 0);
  // Exact equality holds only if the value stays a double: the float range is a limit on the
  // input, not the precision kept.
  EXPECT_EQ(params[0].fx, 3.4e38);
  ASSERT_EQ(OffsetParser::Parse(with(v0, 13, "2147483646"), params), 0);
  EXPECT_EQ(params[0].width, 1073741823);
}

// Only one- and two-lens legacy texts describe the lenses side by side in
// one image: a three-lens text keeps each centre as written.
TEST(OffsetParser, ALegacyThreeLensTextKeepsItsCentres) {
  // Nine pieces a lens, each with its own width, plus the count and a version word of 0: 29
  // pieces. The width stays 1920 because nothing is halved.
  std::string text = "3";
  for (int i = 0; i < 3; ++i) text += "_1000_" + std::to_string(900 + i) + "_800_0_0_0_1920_1080_21";
  text += "_0";
  CameraParamsList params;
  ASSERT_EQ(OffsetParser::Parse(text, params), 0) << text;
  ASSERT_EQ(params.size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(params[i].center, Eigen::Vector2d(900 + i, 800)) << i;
    EXPECT_EQ(params[i].width, 1920);
  }
  // The layout of twelve pieces a lens adds each lens's translation.
  std::string moved = "3";
  // With twelve pieces a lens the text has 38. The lens count and the final 0 match the shorter
  // text, so the number of pieces is what tells the two layouts apart.
  for (int i = 0; i < 3; ++i)
    moved += "_1000_" + std::to_string(900 + i) + "_800_0_0_0_1920_1080_21_" + std::to_string(i) + ".5_-2_3";
  moved += "_0";
  ASSERT_EQ(OffsetParser::Parse(moved, params), 0) << moved;
  ASSERT_EQ(params.size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(params[i].center, Eigen::Vector2d(900 + i, 800)) << i;
    EXPECT_EQ(params[i].translation, Eigen::Vector3d(i + 0.5, -2, 3)) << i;
    EXPECT_EQ(params[i].lens_type, 21);
  }
}
