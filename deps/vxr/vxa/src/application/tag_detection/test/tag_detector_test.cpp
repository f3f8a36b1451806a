// The tag detector on tags drawn and warped onto real photographs, against
// the known corners and against OpenCV's ArUco detector; its duplicate
// handling, its corner-angle error and its refusal of unusable pictures.

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <opencv2/imgproc.hpp>
#include <string>
#include <utility>
#include <vector>

#include "application/tag_detection/tag_detector.h"
#include "application/tag_detection/wborad_detector.h"
#include "tag_test_support.h"

namespace {

using namespace vxa::tag;

// A detector set up as the whiteboard detector sets it.
struct TagDetectorFixture {
  apriltag_family* family = tag9l_create();
  apriltag_detector* td = apriltag_detector_create();
  TagDetectorFixture() {
    apriltag_detector_add_family_bits(td, family, 0);
    td->min_contrast = 30;
  }
  ~TagDetectorFixture() {
    apriltag_detector_destroy(td);
    tag9l_destroy(family);
  }
  // Null for a picture the detector refuses.
  zarray* Detect(const cv::Mat& grey) {
    td->decimation = grey.cols >= 721 && grey.rows >= 721 ? 2.0f : 1.0f;
    image_u8 im{grey.cols, grey.rows, static_cast<int32_t>(grey.step), const_cast<uint8_t*>(grey.ptr<uint8_t>())};
    return apriltag_detector_detect(td, &im);
  }
};

double TagCornerDistance(const apriltag_detection* det, const std::vector<cv::Point2d>& pts) {
  double worst = 0;
  for (int k = 0; k < 4; ++k) {
    worst = std::max(worst, std::hypot(det->corners[k][0] - pts[static_cast<size_t>(k)].x,
                                       det->corners[k][1] - pts[static_cast<size_t>(k)].y));
  }
  return worst;
}

// The detection whose centre is nearest the middle of `pts`.
const apriltag_detection* TagNearest(zarray* dets, const std::vector<cv::Point2d>& pts) {
  cv::Point2d mid(0, 0);
  for (const auto& p : pts) mid += p * 0.25;
  const apriltag_detection* best = nullptr;
  double best_d = 1e18;
  for (int i = 0; i < zarray_size(dets); ++i) {
    apriltag_detection* det;
    zarray_get(dets, i, &det);
    const double d = std::hypot(det->center[0] - mid.x, det->center[1] - mid.y);
    if (d < best_d) {
      best_d = d;
      best = det;
    }
  }
  return best;
}

nlohmann::json TagSpot(double x, double y, double size, double angle, double tx = 0, double ty = 0) {
  return {{"x", x}, {"y", y}, {"size", size}, {"angle", angle}, {"tilt", {tx, ty}}};
}

TEST(TagDetectorTest, TagsOnPhotographsAreFoundAtTheirCornersAndArUcoAgrees) {
  using J = nlohmann::json;
  J cases = J::array();
  // Sizes of the black square from 30 to 150 pixels (an edge cluster holds
  // at most 1024 points, so about 90 pixels undecimated, twice that at
  // 1080p), every quarter of turns
  // and in between, perspective, blur and noise, on several photographs and
  // at sizes below and above the decimation threshold.
  cases.push_back({{"photo", "astronaut"}, {"frame", {640, 480}},
                   {"tags", {TagSpot(120, 120, 40, 0), TagSpot(420, 160, 80, 90), TagSpot(300, 360, 60, 33, 0.3, -0.2)}}});
  cases.push_back({{"photo", "coffee"}, {"frame", {640, 480}}, {"blur", 1.0}, {"noise", 3.0},
                   {"tags", {TagSpot(150, 200, 30, 180), TagSpot(450, 300, 80, 250, -0.3, 0.2)}}});
  cases.push_back({{"photo", "chelsea"}, {"frame", {1280, 720}}, {"blur", 1.5}, {"noise", 6.0},
                   {"tags", {TagSpot(300, 300, 50, 300), TagSpot(900, 400, 70, 135, 0.4, 0.4)}}});
  cases.push_back({{"photo", "camera"}, {"frame", {1920, 1080}}, {"noise", 4.0},
                   {"tags", {TagSpot(400, 300, 36, 12), TagSpot(1400, 700, 90, 200), TagSpot(1000, 250, 150, 75, 0.3, 0)}}});
  cases.push_back({{"photo", "motorcycle_left"}, {"frame", {1920, 1080}}, {"blur", 1.2}, {"noise", 2.0},
                   {"tags", {TagSpot(300, 800, 48, 270), TagSpot(1600, 300, 64, 45, -0.4, 0.1)}}});
  const auto oracle = tagtest::RunTagOracle({{"mode", "photo"}, {"aruco", true}, {"cases", cases}});
  ASSERT_EQ(oracle.size(), cases.size()) << "the oracle did not run";
  TagDetectorFixture fx;
  for (size_t c = 0; c < oracle.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    zarray* dets = fx.Detect(oracle[c].grey);
    ASSERT_NE(dets, nullptr);
    EXPECT_EQ(zarray_size(dets), static_cast<int>(oracle[c].truth.size()));
    for (size_t t = 0; t < oracle[c].truth.size(); ++t) {
      SCOPED_TRACE("tag " + std::to_string(t));
      const auto& truth = oracle[c].truth[t];
      const apriltag_detection* det = TagNearest(dets, truth);
      ASSERT_NE(det, nullptr);
      EXPECT_EQ(det->id, 0);
      EXPECT_EQ(det->hamming, 0);
      EXPECT_EQ(det->family, fx.family);
      EXPECT_LT(TagCornerDistance(det, truth), 0.5);
      // ArUco's reading of the same tag, corners in the same order.
      const std::vector<cv::Point2d>* match = nullptr;
      for (const auto& a : oracle[c].aruco) {
        if (std::hypot(a[0].x - truth[0].x, a[0].y - truth[0].y) < 3) match = &a;
      }
      ASSERT_NE(match, nullptr) << "ArUco missed the tag";
      EXPECT_LT(TagCornerDistance(det, *match), 0.5);
    }
    apriltag_detections_destroy(dets);
  }
}

TEST(TagDetectorTest, EveryReductionAndBlurMapsTheCornersBackToTheFullPicture) {
  using J = nlohmann::json;
  J cases = J::array();
  cases.push_back({{"photo", "astronaut"}, {"frame", {800, 600}}, {"noise", 2.0},
                   {"tags", {TagSpot(250, 200, 90, 20, 0.2, 0.1), TagSpot(560, 420, 120, 160)}}});
  const auto oracle = tagtest::RunTagOracle({{"mode", "photo"}, {"cases", cases}});
  ASSERT_EQ(oracle.size(), 1u) << "the oracle did not run";
  struct Setting {
    float decimation, blur;
  };
  TagDetectorFixture fx;
  for (const Setting& st : {Setting{1.5f, 0}, Setting{2, 0}, Setting{3, 0}, Setting{2, 0.8f}, Setting{2, -0.8f},
                            Setting{1.5f, 0.8f}}) {
    SCOPED_TRACE("reduction " + std::to_string(st.decimation) + ", blur " + std::to_string(st.blur));
    fx.td->decimation = st.decimation;
    fx.td->blur_sigma = st.blur;
    cv::Mat grey = oracle[0].grey.clone();
    image_u8 im{grey.cols, grey.rows, static_cast<int32_t>(grey.step), grey.ptr<uint8_t>()};
    zarray* dets = apriltag_detector_detect(fx.td, &im);
    ASSERT_NE(dets, nullptr);
    // Reduced by 1.5 and blurred, a twisted quad of the photograph passes
    // for a tag too; the whiteboard's shape test leaves just the two tags.
    int shaped = 0;
    for (int i = 0; i < zarray_size(dets); ++i) {
      apriltag_detection* det;
      zarray_get(dets, i, &det);
      shaped += vxa::IsValidQuad(det);
    }
    EXPECT_EQ(shaped, 2);
    for (const auto& truth : oracle[0].truth) {
      const apriltag_detection* det = TagNearest(dets, truth);
      ASSERT_NE(det, nullptr);
      EXPECT_LT(TagCornerDistance(det, truth), 0.5);
    }
    apriltag_detections_destroy(dets);
    // The picture is left alone whenever it is reduced first.
    EXPECT_EQ(cv::norm(grey, oracle[0].grey, cv::NORM_INF), 0);
  }
  // Every stage gives back what it took: once the detector's own buffers
  // have grown, more frames of every setting leave the memory in use where
  // it was.
  const cv::Mat grey = oracle[0].grey.clone();
  image_u8 im{grey.cols, grey.rows, static_cast<int32_t>(grey.step), const_cast<uint8_t*>(grey.ptr<uint8_t>())};
  auto every_setting = [&] {
    for (const bool closed : {false, true}) {
      fx.td->morph_close = closed;
      for (const Setting& st : {Setting{1.5f, 0}, Setting{2, 0}, Setting{3, 0}, Setting{2, 0.8f}, Setting{2, -0.8f},
                                Setting{1.5f, 0.8f}, Setting{1, 0}}) {
        fx.td->decimation = st.decimation;
        fx.td->blur_sigma = st.blur;
        apriltag_detections_destroy(apriltag_detector_detect(fx.td, &im));
      }
    }
    fx.td->morph_close = false;
  };
  every_setting();
  const int64_t before = tagtest::HeapInUse();
  every_setting();
  every_setting();
  EXPECT_EQ(tagtest::HeapInUse() - before, 0) << tagtest::kHeapCountNote;
}

// Reads the picture where a detection says a tag is: the quad is warped
// back to an upright tag of 7 x 7 cells of 10 pixels, and each cell's middle
// is averaged. True when every cell the tag prints black (its border and the
// code's lower left 2 x 2) is darker than every cell it prints white inside
// the border (the code's top row and right column), i.e. the picture itself
// shows the code word there, whatever made it.
bool TagReadsAsTheCode(const cv::Mat& grey, const apriltag_detection* det) {
  const std::vector<cv::Point2f> upright = {{10, 60}, {60, 60}, {60, 10}, {10, 10}};
  std::vector<cv::Point2f> seen;
  for (int k = 0; k < 4; ++k) {
    // Corners are in the convention where pixel (i, j) covers [i, i + 1).
    seen.emplace_back(static_cast<float>(det->corners[k][0] - 0.5), static_cast<float>(det->corners[k][1] - 0.5));
  }
  // Upright pixel x samples the picture at H x.
  cv::Mat canon;
  cv::warpPerspective(grey, canon, cv::getPerspectiveTransform(upright, seen), cv::Size(70, 70),
                      cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
  double darkest_white = 1e9, lightest_black = -1e9;
  for (int r = 1; r <= 5; ++r) {
    for (int c = 1; c <= 5; ++c) {
      const double v = cv::mean(canon(cv::Rect(10 * c + 3, 10 * r + 3, 4, 4)))[0];
      const bool white = (r == 2 && c >= 2 && c <= 4) || (c == 4 && r >= 2 && r <= 4);
      if (white) {
        darkest_white = std::min(darkest_white, v);
      } else {
        lightest_black = std::max(lightest_black, v);
      }
    }
  }
  return lightest_black < darkest_white;
}

// Without edge refinement a detection's corners are its quad's corners as
// found in the reduced picture, scaled back: (c - 0.5) x f + 0.5 for a
// factor f, except 1.5, which scales by 1.5 alone.
TEST(TagDetectorTest, QuadsFoundInTheReducedPictureAreScaledBackByTheFactorsRule) {
  using J = nlohmann::json;
  J cases = J::array();
  cases.push_back({{"photo", "astronaut"}, {"frame", {800, 600}}, {"noise", 2.0},
                   {"tags", {TagSpot(250, 200, 90, 20, 0.2, 0.1), TagSpot(560, 420, 120, 160)}}});
  const auto oracle = tagtest::RunTagOracle({{"mode", "photo"}, {"cases", cases}});
  ASSERT_EQ(oracle.size(), 1u) << "the oracle did not run";
  TagDetectorFixture fx;
  fx.td->edge_refinement = false;
  cv::Mat grey = oracle[0].grey.clone();
  image_u8 im{grey.cols, grey.rows, static_cast<int32_t>(grey.step), grey.ptr<uint8_t>()};
  for (const float f : {1.5f, 2.0f, 3.0f}) {
    SCOPED_TRACE(f);
    fx.td->decimation = f;
    image_u8* small = image_u8_decimate(&im, f);
    ASSERT_NE(small, nullptr);
    zarray* quads = apriltag_quad_thresh(fx.td, small);
    image_u8_destroy(small);
    ASSERT_NE(quads, nullptr);
    std::vector<cv::Point2d> back;
    for (int i = 0; i < zarray_size(quads); ++i) {
      const auto* q = static_cast<const quad*>(zarray_get_volatile(quads, i));
      for (int k = 0; k < 4; ++k) {
        const double x = q->corners[k][0], y = q->corners[k][1];
        back.emplace_back(f == 1.5f ? x * 1.5 : (x - 0.5) * f + 0.5, f == 1.5f ? y * 1.5 : (y - 0.5) * f + 0.5);
      }
    }
    zarray_destroy(quads);
    zarray* dets = apriltag_detector_detect(fx.td, &im);
    ASSERT_NE(dets, nullptr);
    ASSERT_GE(zarray_size(dets), 2);
    for (int i = 0; i < zarray_size(dets); ++i) {
      apriltag_detection* det;
      zarray_get(dets, i, &det);
      for (int k = 0; k < 4; ++k) {
        double nearest = 1e18;
        for (const auto& p : back) nearest = std::min(nearest, std::hypot(det->corners[k][0] - p.x, det->corners[k][1] - p.y));
        EXPECT_LT(nearest, 2e-3) << "detection " << i << " corner " << k;
      }
    }
    apriltag_detections_destroy(dets);
  }
}

TEST(TagDetectorTest, OnPhotographsOnlyTheDrawnTagAndPlacesThatShowTheCodeAreTags) {
  using J = nlohmann::json;
  J cases = J::array();
  // One tag drawn at a known place on each photograph, at 640 x 480 and in
  // a noisy full-HD frame. It must be found there, corner for corner. One
  // code word of nine cells is all that tells a tag from a dark square, so
  // textured pictures may hold places that read as the code too; any other
  // detection must be such a place, as the picture read back through its
  // corners shows, or own to being noise. With one tag drawn there is no
  // board to find.
  const char* const photos[] = {"astronaut", "camera", "coffee", "chelsea", "motorcycle_left",
                                "horse",     "brick",  "grass",  "gravel",  "page",
                                "text",      "coins",  "moon",   "checkerboard", "rocket"};
  for (int i = 0; i < 15; ++i) {
    const double fx = 0.2 + 0.6 * ((i * 7) % 10) / 10.0, fy = 0.25 + 0.5 * ((i * 3) % 10) / 10.0;
    cases.push_back({{"photo", photos[i]}, {"frame", {640, 480}},
                     {"tags", {TagSpot(640 * fx, 480 * fy, 44, 23.0 * i)}}});
    cases.push_back({{"photo", photos[i]}, {"frame", {1920, 1080}}, {"noise", 3.0},
                     {"tags", {TagSpot(1920 * (1 - fx), 1080 * (1 - fy), 80, 360 - 17.0 * i, 0.2, -0.1)}}});
  }
  const auto oracle = tagtest::RunTagOracle({{"mode", "photo"}, {"cases", cases}});
  ASSERT_EQ(oracle.size(), cases.size()) << "the oracle did not run";
  TagDetectorFixture fx;
  vxa::WBoardDetector board(4);
  for (size_t c = 0; c < oracle.size(); ++c) {
    SCOPED_TRACE(cases[c].dump());
    zarray* dets = fx.Detect(oracle[c].grey);
    ASSERT_NE(dets, nullptr);
    const auto& truth = oracle[c].truth[0];
    const apriltag_detection* drawn = TagNearest(dets, truth);
    ASSERT_NE(drawn, nullptr) << "the drawn tag was missed";
    EXPECT_EQ(drawn->id, 0);
    EXPECT_EQ(drawn->hamming, 0);
    EXPECT_LT(TagCornerDistance(drawn, truth), 0.5);
    EXPECT_TRUE(TagReadsAsTheCode(oracle[c].grey, drawn));
    EXPECT_GT(drawn->margin, 50.0f);
    for (int i = 0; i < zarray_size(dets); ++i) {
      apriltag_detection* det;
      zarray_get(dets, i, &det);
      if (det == drawn) continue;
      EXPECT_EQ(det->id, 0);
      // Where the picture shows no code the decoder may still read one out
      // of the noise of a flat patch, but then it must say so: its margin
      // stays at the noise's level, far below a printed tag's.
      if (!TagReadsAsTheCode(oracle[c].grey, det)) {
        EXPECT_LT(det->margin, 10.0f) << "a confident detection at " << det->center[0] << "," << det->center[1]
                                      << " where the picture shows no code";
      }
    }
    const int found_tags = zarray_size(dets);
    apriltag_detections_destroy(dets);

    std::vector<cv::Point2f> corners;
    float ratio = -7;
    EXPECT_FALSE(board.Detect(oracle[c].grey, corners, &ratio));
    int found = 0;
    for (const auto& p : corners) found += !(p.x < 0 && p.y < 0);
    EXPECT_LE(found, found_tags);
    EXPECT_EQ(ratio, -7);
  }
}

TEST(TagDetectorTest, PicturesThatCannotBeSearchedAreRefusedWithoutHarm) {
  TagDetectorFixture fx;
  std::vector<uint8_t> bytes(40000 * 8, 128);
  struct Case {
    int w, h, stride;
    bool pixels;
  };
  for (const Case& c : {Case{0, 0, 0, true}, Case{100, 1, 100, true}, Case{1, 100, 1, true}, Case{3, 3, 3, true},
                        Case{10, 10, 5, true}, Case{10, 10, 10, false}, Case{40000, 8, 40000, true},
                        Case{8, 40000, 8, true}}) {
    image_u8 im{c.w, c.h, c.stride, c.pixels ? bytes.data() : nullptr};
    EXPECT_EQ(apriltag_detector_detect(fx.td, &im), nullptr) << c.w << "x" << c.h;
  }
  // Decimation by 2 of 7 x 7 leaves 4 x 4, just enough; 6 x 6 is not.
  fx.td->decimation = 2;
  image_u8 seven{7, 7, 7, bytes.data()};
  zarray* dets = apriltag_detector_detect(fx.td, &seven);
  ASSERT_NE(dets, nullptr);
  EXPECT_EQ(zarray_size(dets), 0);
  apriltag_detections_destroy(dets);
  image_u8 six{6, 6, 6, bytes.data()};
  EXPECT_EQ(apriltag_detector_detect(fx.td, &six), nullptr);
  // After all of that it still finds nothing in a flat grey picture and
  // stamps every stage.
  fx.td->decimation = 1;
  image_u8 flat{200, 8, 200, bytes.data()};
  dets = apriltag_detector_detect(fx.td, &flat);
  ASSERT_NE(dets, nullptr);
  EXPECT_EQ(zarray_size(dets), 0);
  apriltag_detections_destroy(dets);
  std::vector<std::string> names;
  for (int i = 0; i < zarray_size(fx.td->profile->stamps); ++i) {
    profile_stamp s;
    zarray_get(fx.td->profile->stamps, i, &s);
    names.emplace_back(s.name);
  }
  const std::vector<std::string> expected = {"init", "threshold", "unionfind", "do_clusters: do estimation",
                                             "do_clusters: do mem allocation", "do_clusters: do connection",
                                             "make clusters", "fit quads to clusters", "decode+refinement",
                                             "reconcile", "debug output", "cleanup"};
  EXPECT_EQ(names, expected);
}

// One upright code word on a light grey picture, its ring's top-left at
// `org`: by default 10-pixel cells, its black square from (40, 40) to (90, 90).
cv::Mat TagDrawnOnGrey(cv::Point org = {30, 30}, int cell = 10, cv::Size size = {160, 160}) {
  cv::Mat grey(size, CV_8UC1, cv::Scalar(200));
  for (int r = 1; r <= 5; ++r) {
    for (int c = 1; c <= 5; ++c) {
      const bool white = (r == 2 && c >= 2 && c <= 4) || (c == 4 && r >= 2 && r <= 4);
      cv::rectangle(grey, cv::Rect(org.x + cell * c, org.y + cell * r, cell, cell), cv::Scalar(white ? 235 : 20),
                    cv::FILLED);
    }
  }
  return grey;
}

// Memory running out at any allocation of a detection, for one allocation
// or for every one after it, never crashes, never finds a tag that is not
// there and keeps no memory: the detection fails (null) or skips what it
// could not compute, and the next detection finds the tag again.
TEST(TagDetectorTest, MemoryRunningOutAtAnyStepKeepsNothingAndTheNextDetectionWorks) {
  const cv::Mat grey = TagDrawnOnGrey();
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closing" : "no closing");
    TagDetectorFixture fx;
    fx.td->morph_close = closed;
    zarray* dets = fx.Detect(grey);
    ASSERT_NE(dets, nullptr);
    ASSERT_EQ(zarray_size(dets), 1);
    apriltag_detection* det;
    zarray_get(dets, 0, &det);
    EXPECT_NEAR(det->center[0], 65, 1.0);
    EXPECT_NEAR(det->center[1], 65, 1.0);
    apriltag_detections_destroy(dets);
    const int64_t base = tagtest::HeapInUse();
    TagAllocHooks& hooks = tag_alloc_hooks();
    int failed = 0, tried = 0;
    for (const int64_t refused : {int64_t{1}, int64_t{1} << 40}) {
      for (int64_t granted = 0; granted < 100000; ++granted) {
        hooks.granted = granted;
        hooks.refused = refused;
        dets = fx.Detect(grey);
        const bool reached = hooks.refused.load() < refused;
        hooks.Reset();
        const int found = dets != nullptr ? zarray_size(dets) : -1;
        apriltag_detections_destroy(dets);
        // Measured before any failure message of this round takes memory.
        const int64_t kept = tagtest::HeapInUse() - base;
        dets = fx.Detect(grey);
        const int again = dets != nullptr ? zarray_size(dets) : -1;
        apriltag_detections_destroy(dets);
        const int64_t kept_after = tagtest::HeapInUse() - base;
        const std::string round = std::to_string(granted) + " granted, " + std::to_string(refused) + " refused";
        if (!reached) {
          EXPECT_EQ(found, 1) << round;
          break;
        }
        ++tried;
        failed += found < 0;
        EXPECT_LE(found, 1) << round;
        EXPECT_EQ(kept, 0) << round << "; " << tagtest::kHeapCountNote;
        EXPECT_EQ(again, 1) << round;
        EXPECT_EQ(kept_after, 0) << round << "; " << tagtest::kHeapCountNote;
      }
    }
    EXPECT_GT(tried, 20);
    EXPECT_GT(failed, 0);
  }
}

TEST(TagDetectorTest, WithoutFamiliesNothingIsSearched) {
  apriltag_detector* td = apriltag_detector_create();
  std::vector<uint8_t> bytes(64 * 64, 0);
  image_u8 im{64, 64, 64, bytes.data()};
  testing::internal::CaptureStdout();
  zarray* dets = apriltag_detector_detect(td, &im);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "apriltag: No tag families enabled.");
  ASSERT_NE(dets, nullptr);
  EXPECT_EQ(zarray_size(dets), 0);
  EXPECT_EQ(zarray_size(td->profile->stamps), 0);
  apriltag_detections_destroy(dets);
  apriltag_detector_destroy(td);
}

apriltag_detection* TagMade(apriltag_family* f, int hamming, float margin, std::vector<cv::Point2d> c) {
  auto* d = static_cast<apriltag_detection*>(tag_calloc(1, sizeof(apriltag_detection)));
  d->family = f;
  d->hamming = hamming;
  d->margin = margin;
  d->homography = matd_create(3, 3);
  for (int k = 0; k < 4; ++k) {
    d->corners[k][0] = c[static_cast<size_t>(k)].x;
    d->corners[k][1] = c[static_cast<size_t>(k)].y;
  }
  return d;
}

TEST(TagDetectorTest, MergingKeepsTheBetterOfOverlappingDuplicates) {
  TagDetectorFixture fx;
  const std::vector<cv::Point2d> square = {{0, 10}, {10, 10}, {10, 0}, {0, 0}};
  const std::vector<cv::Point2d> skewed = {{1, 10}, {11, 10.5}, {10, 0}, {0, 0}};
  const std::vector<cv::Point2d> far = {{50, 60}, {60, 60}, {60, 50}, {50, 50}};
  const std::vector<cv::Point2d> shifted = {{1, 10}, {11, 10}, {11, 0}, {1, 0}};
  struct Case {
    const char* name;
    int ham0, ham1;
    float margin0, margin1;
    std::vector<cv::Point2d> c0, c1;
    int survivors;
    int winner;  // 0 or 1: whose margin survives
    int id1 = 0;
  };
  const Case cases[] = {
      {"fewer corrected bits win", 1, 0, 90, 10, square, skewed, 1, 1},
      {"the squarer one wins over a larger margin", 0, 0, 10, 90, square, skewed, 1, 0},
      {"the later of two identical ones stays", 0, 0, 50, 51, square, square, 1, 1},
      {"apart, both stay", 0, 0, 50, 50, square, far, 2, -1},
      // Equal bits, error and margin: the smaller first differing corner
      // coordinate wins, whichever list it came from.
      {"the one further left wins at equal scores", 0, 0, 50, 50, square, shifted, 1, 0},
      {"the one further left wins from the source too", 0, 0, 50, 50, shifted, square, 1, 1},
      {"at equal error the larger margin wins over the corners", 0, 0, 40, 60, square, shifted, 1, 1},
      {"overlapping tags of two ids both stay", 1, 0, 90, 10, square, skewed, 2, -1, 1},
  };
  for (const Case& c : cases) {
    zarray* target = zarray_create(sizeof(apriltag_detection*));
    zarray* source = zarray_create(sizeof(apriltag_detection*));
    apriltag_detection* d0 = TagMade(fx.family, c.ham0, c.margin0, c.c0);
    apriltag_detection* d1 = TagMade(fx.family, c.ham1, c.margin1, c.c1);
    d1->id = c.id1;
    if (std::string(c.name).find("identical") != std::string::npos) d1->margin = d0->margin;
    zarray_add(target, &d0);
    zarray_add(source, &d1);
    const float m0 = d0->margin, m1 = d1->margin;
    apriltag_detection_merge(target, source);
    zarray_destroy(source);
    ASSERT_EQ(zarray_size(target), c.survivors) << c.name;
    if (c.winner >= 0) {
      apriltag_detection* kept;
      zarray_get(target, 0, &kept);
      EXPECT_EQ(kept, c.winner == 0 ? d0 : d1) << c.name;
      EXPECT_EQ(kept->margin, c.winner == 0 ? m0 : m1) << c.name;
    }
    apriltag_detections_destroy(target);
  }
}

TEST(TagDetectorTest, CornerAngleErrorIsZeroForASquareAndAboutFortyForAnEightyDegreeParallelogram) {
  TagDetectorFixture fx;
  apriltag_detection* sq = TagMade(fx.family, 0, 1, {{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  EXPECT_EQ(apriltag_detection_err(sq), 0.0f);
  const double a = 80 * M_PI / 180;
  apriltag_detection* par =
      TagMade(fx.family, 0, 1, {{0, 0}, {10, 0}, {10 + 10 * std::cos(a), 10 * std::sin(a)}, {10 * std::cos(a), 10 * std::sin(a)}});
  EXPECT_NEAR(apriltag_detection_err(par), 40.0f, 1e-3);
  apriltag_detection_destroy(sq);
  apriltag_detection_destroy(par);
}

TEST(TagDetectorTest, HomographyOfFourCorrespondencesMatchesOpenCv) {
  // The homography of src -> dst against OpenCV's perspective transform.
  const auto matches_opencv = [](const std::vector<cv::Point2f>& src, const std::vector<cv::Point2f>& dst) {
    double corr[4][4];
    for (int i = 0; i < 4; ++i) {
      corr[i][0] = src[i].x;
      corr[i][1] = src[i].y;
      corr[i][2] = dst[i].x;
      corr[i][3] = dst[i].y;
    }
    matd_t* h = homography_compute2(corr);
    ASSERT_NE(h, nullptr);
    const cv::Mat ref = cv::getPerspectiveTransform(src, dst);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(h->data[i], ref.at<double>(i / 3, i % 3), 1e-9 * (1 + std::fabs(ref.at<double>(i / 3, i % 3))));
    matd_destroy(h);
  };
  cv::RNG rng(3);
  for (int t = 0; t < 20; ++t) {
    const std::vector<cv::Point2f> src = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    std::vector<cv::Point2f> dst;
    for (int i = 0; i < 4; ++i) {
      dst.emplace_back(static_cast<float>(100 + 60 * src[i].x + rng.uniform(-15.0, 15.0)),
                       static_cast<float>(80 + 60 * src[i].y + rng.uniform(-15.0, 15.0)));
    }
    matches_opencv(src, dst);
  }
  // Each column takes its largest entry as the pivot, not the first one
  // that is not zero: a first point a hair off the y axis leaves a first
  // entry far below the singular limit while the system is well posed.
  matches_opencv({{1e-12f, 0}, {1, 0}, {1, 1}, {0, 1}}, {{10, 20}, {200, 30}, {210, 220}, {5, 190}});
  const double collinear[4][4] = {{-1, -1, 0, 0}, {1, -1, 1, 1}, {1, 1, 2, 2}, {-1, 1, 3, 3}};
  testing::internal::CaptureStdout();
  EXPECT_EQ(homography_compute2(collinear), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "WRN: Matrix is singular.\n");
  // A quad that had both matrices and becomes degenerate holds neither.
  quad q{};
  const float square[4][2] = {{10, 10}, {50, 10}, {50, 50}, {10, 50}};
  std::memcpy(q.corners, square, sizeof(square));
  ASSERT_TRUE(quad_update_homographies(&q));
  ASSERT_NE(q.inverse_homography, nullptr);
  for (int k = 0; k < 4; ++k) q.corners[k][0] = q.corners[k][1] = 10.0f * k;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(quad_update_homographies(&q));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(q.homography, nullptr);
  EXPECT_EQ(q.inverse_homography, nullptr);
}

// Decoding of one quad against a reference built from OpenCV: its own
// perspective transform, least-squares planes through the border samples
// (cv::solve), sub-pixel sampling (cv::getRectSubPix) and the sharpening
// kernel applied by cv::filter2D with absent cells counting as zero.
// The solver's elimination order is the one specified to the last bit: the
// largest pivot of each column, the first such row on ties (the tag points
// at -1 and 1 give ties in the first columns), against an oracle that runs
// the same steps in IEEE double arithmetic.
TEST(TagDetectorTest, HomographyFollowsTheSpecifiedEliminationToTheLastBit) {
  cv::RNG rng(29);
  nlohmann::json cases = nlohmann::json::array();
  std::vector<std::array<std::array<double, 4>, 4>> corr;
  for (int n = 0; n < 8; ++n) {
    std::array<std::array<double, 4>, 4> c;
    const double tag[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    const double base[4][2] = {{10, 20}, {90, 25}, {85, 95}, {15, 90}};
    nlohmann::json one = nlohmann::json::array();
    for (int k = 0; k < 4; ++k) {
      c[k] = {tag[k][0], tag[k][1], static_cast<double>(static_cast<float>(base[k][0] + rng.uniform(-8.0, 8.0))),
              static_cast<double>(static_cast<float>(base[k][1] + rng.uniform(-8.0, 8.0)))};
      one.push_back({c[k][0], c[k][1], c[k][2], c[k][3]});
    }
    corr.push_back(c);
    cases.push_back(one);
  }
  tagtest::TagTempDir dir;
  ASSERT_FALSE(dir.path().empty());
  {
    std::ofstream f(dir.path() + "/args.json");
    f << nlohmann::json{{"cases", cases}}.dump();
  }
  const std::string cmd =
      std::string(VEYRA_PYTHON " ") + VEYRA_TAG_TEST_DIR + "/homography_oracle.py '" + dir.path() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(dir.path() + "/out.json");
  const nlohmann::json want = nlohmann::json::parse(f);
  ASSERT_EQ(want.size(), corr.size());
  for (size_t n = 0; n < corr.size(); ++n) {
    double c[4][4];
    for (int k = 0; k < 4; ++k)
      for (int j = 0; j < 4; ++j) c[k][j] = corr[n][static_cast<size_t>(k)][static_cast<size_t>(j)];
    matd_t* H = homography_compute2(c);
    ASSERT_NE(H, nullptr) << n;
    ASSERT_FALSE(want[n].is_null()) << n;
    for (int e = 0; e < 9; ++e) {
      const double w = std::strtod(want[n][static_cast<size_t>(e)].get<std::string>().c_str(), nullptr);
      EXPECT_EQ(H->data[e], w) << "case " << n << " entry " << e;
    }
    matd_destroy(H);
  }
}

TEST(TagDetectorTest, DecodingMarginFollowsBorderPlanesCellSamplesAndSharpening) {
  TagDetectorFixture fx;
  apriltag_family* fam = fx.family;
  const int W = fam->black_width, fw = fam->full_width, m = (W - fw) / 2;
  const double cell = 11.0;
  // The tag sits in the top left corner, its ring's left column and top row
  // outside the picture: the light samples left are lopsided, so the plane
  // fit cannot lean on the pattern's symmetry.
  const cv::Point2d org(4.3, 3.6);
  // The ring, the border and grey code cells of uneven levels, on a slope
  // of light so that the two border planes are not flat.
  cv::Mat big(150, 160, CV_8UC1);
  cv::RNG rng(17);
  std::vector<double> level(static_cast<size_t>(fw * fw));
  for (int r = 0; r < fw; ++r) {
    for (int c = 0; c < fw; ++c) {
      const bool ring = r == 0 || c == 0 || r == fw - 1 || c == fw - 1;
      const bool border = !ring && (r == 1 || c == 1 || r == fw - 2 || c == fw - 2);
      level[static_cast<size_t>(r * fw + c)] = ring ? 200 : border ? 40 : rng.uniform(0, 2) ? rng.uniform(150.0, 220.0) : rng.uniform(20.0, 90.0);
    }
  }
  for (int y = 0; y < big.rows; ++y) {
    for (int x = 0; x < big.cols; ++x) {
      const int c = static_cast<int>(std::floor((x + 0.5 - org.x) / cell)) - m;
      const int r = static_cast<int>(std::floor((y + 0.5 - org.y) / cell)) - m;
      double v = (c >= 0 && r >= 0 && c < fw && r < fw) ? level[static_cast<size_t>(r * fw + c)] : 190;
      v += 0.25 * x - 0.15 * y + rng.uniform(-6.0, 6.0);
      big.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(v);
    }
  }
  image_u8 im{big.cols, big.rows, static_cast<int32_t>(big.step), big.ptr<uint8_t>()};
  // A slightly skewed quad over the black border's outer edge.
  const std::vector<cv::Point2f> tag_pts = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  std::vector<cv::Point2f> px_pts = {{float(org.x), float(org.y)}, {float(org.x + W * cell + 1.2), float(org.y + 0.7)},
                                     {float(org.x + W * cell + 0.4), float(org.y + W * cell - 0.9)}, {float(org.x - 0.6), float(org.y + W * cell)}};
  quad q{};
  for (int k = 0; k < 4; ++k) {
    q.corners[k][0] = px_pts[static_cast<size_t>(k)].x;
    q.corners[k][1] = px_pts[static_cast<size_t>(k)].y;
  }
  ASSERT_TRUE(quad_update_homographies(&q));
  const cv::Mat H = cv::getPerspectiveTransform(tag_pts, px_pts);
  auto project = [&](double x, double y) {
    const double z = H.at<double>(2, 0) * x + H.at<double>(2, 1) * y + H.at<double>(2, 2);
    return cv::Point2d((H.at<double>(0, 0) * x + H.at<double>(0, 1) * y + H.at<double>(0, 2)) / z,
                       (H.at<double>(1, 0) * x + H.at<double>(1, 1) * y + H.at<double>(1, 2)) / z);
  };
  // Border planes: a least-squares fit v = C0 x + C1 y + C2 per kind.
  const double lines[8][5] = {{-0.5, 0.5, 0, 1, 1}, {0.5, 0.5, 0, 1, 0}, {W + 0.5, 0.5, 0, 1, 1}, {W - 0.5, 0.5, 0, 1, 0},
                              {0.5, -0.5, 1, 0, 1}, {0.5, 0.5, 1, 0, 0}, {0.5, W + 0.5, 1, 0, 1}, {0.5, W - 0.5, 1, 0, 0}};
  cv::Mat rows[2], vals[2];
  for (const auto& l : lines) {
    for (int i = 0; i < W; ++i) {
      const double tx = 2 * (static_cast<double>(static_cast<float>((l[0] + i * l[2]) / W)) - 0.5);
      const double ty = 2 * (static_cast<double>(static_cast<float>((l[1] + i * l[3]) / W)) - 0.5);
      const cv::Point2d p = project(tx, ty);
      const double ix = std::trunc(p.x), iy = std::trunc(p.y);
      if (ix < 0 || iy < 0 || ix >= big.cols || iy >= big.rows) continue;
      const int kind = static_cast<int>(l[4]);
      rows[kind].push_back(cv::Mat(cv::Matx13d(tx, ty, 1)));
      vals[kind].push_back(static_cast<double>(big.at<uint8_t>(static_cast<int>(p.y), static_cast<int>(p.x))));
    }
  }
  cv::Mat plane[2];
  ASSERT_EQ(rows[1].rows, 2 * W) << "only the right column and the bottom row of the ring are inside";
  ASSERT_EQ(rows[0].rows, 4 * W);
  for (int k = 0; k < 2; ++k) ASSERT_TRUE(cv::solve(rows[k], vals[k], plane[k], cv::DECOMP_SVD));
  auto at_plane = [&](int k, double x, double y) {
    return plane[k].at<double>(0) * x + plane[k].at<double>(1) * y + plane[k].at<double>(2);
  };
  cv::Mat grid = cv::Mat::zeros(fw, fw, CV_64F);
  for (uint32_t i = 0; i < fam->bit_count; ++i) {
    const double tx = 2 * ((fam->bit_col[i] + 0.5) / W - 0.5), ty = 2 * ((fam->bit_row[i] + 0.5) / W - 0.5);
    const cv::Point2d p = project(tx, ty);
    cv::Mat patch;
    cv::getRectSubPix(big, cv::Size(1, 1), cv::Point2f(float(p.x - 0.5), float(p.y - 0.5)), patch, CV_32F);
    grid.at<double>(static_cast<int>(fam->bit_row[i]) - m, static_cast<int>(fam->bit_col[i]) - m) =
        patch.at<float>(0, 0) - (at_plane(0, tx, ty) + at_plane(1, tx, ty)) / 2;
  }
  const cv::Mat kernel = (cv::Mat_<double>(3, 3) << 0, -1, 0, -1, 4, -1, 0, -1, 0);
  cv::Mat sharp;
  cv::filter2D(grid, sharp, CV_64F, kernel, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
  for (const double sharpening : {0.0, 0.25, 1.5}) {
    SCOPED_TRACE(sharpening);
    const cv::Mat v = grid + sharpening * sharp;
    uint64_t word = 0;
    double light = 0, dark = 0, nl = 1, nd = 1;
    for (uint32_t i = 0; i < fam->bit_count; ++i) {
      const double g = v.at<double>(static_cast<int>(fam->bit_row[i]) - m, static_cast<int>(fam->bit_col[i]) - m);
      word = word * 2 + (g > 0);
      if (g > 0) {
        light += g;
        ++nl;
      } else {
        dark -= g;
        ++nd;
      }
    }
    const double want = std::min(light / nl, dark / nd);
    fx.td->sharpening = sharpening;
    hamming_entry got{};
    const float margin = decode_quad(fx.td, fam, &im, &q, &got, nullptr);
    EXPECT_NEAR(margin, want, 2e-3 * (1 + std::fabs(want)));
    const hamming_entry ref = hamming_lookup(fam, word);
    EXPECT_EQ(got.index, ref.index);
    EXPECT_EQ(got.distance, ref.distance);
    EXPECT_EQ(got.rotation, ref.rotation);
  }
  matd_destroy(q.homography);
  matd_destroy(q.inverse_homography);
}

// A quad on the black border's outer corners of a tag drawn by TagDrawnOnGrey,
// with its homography: tag points (-1, -1), (1, -1), (1, 1), (-1, 1).
quad TagDrawnQuad(cv::Point org, int cell) {
  const float x0 = static_cast<float>(org.x + cell), x1 = static_cast<float>(org.x + 6 * cell);
  const float y0 = static_cast<float>(org.y + cell), y1 = static_cast<float>(org.y + 6 * cell);
  quad q{};
  const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  std::memcpy(q.corners, corners, sizeof corners);
  quad_update_homographies(&q);
  return q;
}

// A quad is decoded for a family only when the border planes' polarity is
// the family's: the drawn tag (dark border inside a light ring) reads as
// its code for the dark-bordered family, and for the same family taken as
// light-bordered it is no code at all.
TEST(TagDetectorTest, ABorderOfTheOtherPolarityIsNotDecoded) {
  TagDetectorFixture fx;
  const cv::Point org(20, 20);
  cv::Mat img = TagDrawnOnGrey(org, 12, cv::Size(124, 124));
  image_u8 im{img.cols, img.rows, static_cast<int32_t>(img.step), img.ptr<uint8_t>()};
  quad q = TagDrawnQuad(org, 12);
  ASSERT_NE(q.homography, nullptr);
  for (const bool inverted : {false, true}) {
    SCOPED_TRACE(inverted ? "family taken as light-bordered" : "dark-bordered family");
    fx.family->inverted_border = inverted;
    hamming_entry got{};
    const float margin = decode_quad(fx.td, fx.family, &im, &q, &got, nullptr);
    if (inverted) {
      EXPECT_EQ(got.distance, 255);
      EXPECT_LT(margin, 0.f);
    } else {
      EXPECT_EQ(got.distance, 0);
      EXPECT_EQ(got.index, 0);
      EXPECT_GT(margin, 50.f);
      // Only the cell grid is read: scratch memory past it, filled with
      // NaNs, changes neither the code nor the margin.
      for (tag_auto_buffer* b : {fx.td->scratch_main, fx.td->scratch_aux}) std::memset(b->data, 0xFF, b->capacity);
      hamming_entry again{};
      EXPECT_EQ(decode_quad(fx.td, fx.family, &im, &q, &again, nullptr), margin);
      EXPECT_EQ(again.distance, 0);
      EXPECT_EQ(again.index, 0);
    }
  }
  fx.family->inverted_border = false;
  matd_destroy(q.homography);
  matd_destroy(q.inverse_homography);
}

// Cells whose centres lie on the picture's first column or first row are
// sampled between that pixel and the next: the drawn tag, pushed out on the
// left or the top until its first data column or row is centred one pixel
// in, still reads as its code.
TEST(TagDetectorTest, CellsOnThePicturesFirstColumnOrRowAreRead) {
  TagDetectorFixture fx;
  // The first data column (cell 2 of the seven) is centred at 1.0.
  for (const cv::Point org : {cv::Point(-29, 20), cv::Point(20, -29)}) {
    SCOPED_TRACE(testing::Message() << "tag at " << org);
    cv::Mat img = TagDrawnOnGrey(org, 12, cv::Size(124, 124));
    image_u8 im{img.cols, img.rows, static_cast<int32_t>(img.step), img.ptr<uint8_t>()};
    quad q = TagDrawnQuad(org, 12);
    ASSERT_NE(q.homography, nullptr);
    hamming_entry got{};
    const float margin = decode_quad(fx.td, fx.family, &im, &q, &got, nullptr);
    EXPECT_EQ(got.distance, 0);
    EXPECT_EQ(got.index, 0);
    EXPECT_GT(margin, 0.f);
    matd_destroy(q.homography);
    matd_destroy(q.inverse_homography);
  }
}

// Corners found a pixel or so off are moved onto the square's edges, for a
// dark square on light ground and for a light one on dark ground (whose
// quads have an inverted border), and stay put when the quad's polarity
// says the edges run the other way.
TEST(TagDetectorTest, EdgeRefinementMovesCornersOntoTheEdgesOfEitherPolarity) {
  TagDetectorFixture fx;
  fx.td->decimation = 1;
  const float off[4][2] = {{1.1f, -0.8f}, {-0.9f, 1.2f}, {0.7f, 0.9f}, {-1.2f, -0.6f}};
  const float truth[4][2] = {{30, 30}, {90, 30}, {90, 90}, {30, 90}};
  struct Case {
    const char* what;
    bool light_square, inverted;
    bool moves;
  };
  for (const Case& c : {Case{"dark square", false, false, true}, Case{"light square", true, true, true},
                        Case{"dark square taken as inverted", false, true, false}}) {
    SCOPED_TRACE(c.what);
    cv::Mat img(120, 120, CV_8UC1, cv::Scalar(c.light_square ? 30 : 220));
    cv::rectangle(img, cv::Rect(30, 30, 60, 60), cv::Scalar(c.light_square ? 220 : 30), cv::FILLED);
    image_u8 im{img.cols, img.rows, static_cast<int32_t>(img.step), img.ptr<uint8_t>()};
    quad q{};
    q.inverted_border = c.inverted;
    for (int k = 0; k < 4; ++k) {
      q.corners[k][0] = truth[k][0] + off[k][0];
      q.corners[k][1] = truth[k][1] + off[k][1];
    }
    refine_quad_edges(fx.td, &im, &q);
    for (int k = 0; k < 4; ++k) {
      const double d = std::hypot(q.corners[k][0] - truth[k][0], q.corners[k][1] - truth[k][1]);
      if (c.moves) {
        EXPECT_LT(d, 0.3) << "corner " << k;
      } else {
        EXPECT_FLOAT_EQ(q.corners[k][0], truth[k][0] + off[k][0]) << "corner " << k;
        EXPECT_FLOAT_EQ(q.corners[k][1], truth[k][1] + off[k][1]) << "corner " << k;
      }
    }
  }
}

// Long, noisy edges blurred to one side, for both polarities and with the
// search reach of two decimations: every corner lands where the numpy
// oracle (refine_oracle.py) puts it, sample count, offsets, weights and all.
TEST(TagDetectorTest, EdgeRefinementOfLongBlurredEdgesFollowsItsSteps) {
  using J = nlohmann::json;
  TagDetectorFixture fx;
  const std::vector<cv::Point2f> drawn = {{40.3f, 50.2f}, {200.7f, 38.9f}, {210.2f, 195.5f}, {45.6f, 205.1f}};
  const float off[4][2] = {{1.1f, -0.8f}, {-0.9f, 1.2f}, {0.7f, 0.9f}, {-1.2f, -0.6f}};
  struct Case {
    bool light_square;
    float decimation;
  };
  for (const Case& c : {Case{false, 1.0f}, Case{true, 1.0f}, Case{false, 2.0f}}) {
    SCOPED_TRACE(testing::Message() << (c.light_square ? "light" : "dark") << " square, decimation " << c.decimation);
    fx.td->decimation = c.decimation;
    cv::Mat img(240, 240, CV_8UC1, cv::Scalar(c.light_square ? 35 : 215));
    std::vector<cv::Point> fixed;
    for (const cv::Point2f& p : drawn) fixed.emplace_back(cvRound(p.x * 16), cvRound(p.y * 16));
    cv::fillConvexPoly(img, fixed, cv::Scalar(c.light_square ? 215 : 35), cv::LINE_AA, 4);
    // A ramp on one side only, then noise.
    const cv::Mat ramp = (cv::Mat_<float>(1, 5) << 0.4f, 0.3f, 0.2f, 0.1f, 0.0f);
    cv::filter2D(img, img, -1, ramp);
    cv::filter2D(img, img, -1, ramp.t());
    cv::Mat noise(img.size(), CV_8SC1);
    cv::RNG(21).fill(noise, cv::RNG::NORMAL, 0, 6);
    cv::add(img, noise, img, cv::noArray(), CV_8U);
    image_u8 im{img.cols, img.rows, static_cast<int32_t>(img.step), img.ptr<uint8_t>()};
    quad q{};
    q.inverted_border = c.light_square;
    J corners = J::array();
    for (int k = 0; k < 4; ++k) {
      q.corners[k][0] = drawn[k].x + off[k][0];
      q.corners[k][1] = drawn[k].y + off[k][1];
      corners.push_back({q.corners[k][0], q.corners[k][1]});
    }
    tagtest::TagTempDir dir;
    {
      std::ofstream f(dir.path() + "/args.json");
      f << J{{"width", img.cols},
             {"height", img.rows},
             {"decimation", c.decimation},
             {"inverted", c.light_square},
             {"corners", corners}}
               .dump();
      std::ofstream b(dir.path() + "/image.u8", std::ios::binary);
      for (int y = 0; y < img.rows; ++y) b.write(reinterpret_cast<const char*>(img.ptr<uint8_t>(y)), img.cols);
    }
    const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_TAG_TEST_DIR + "/refine_oracle.py '" + dir.path() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(dir.path() + "/out.json");
    const J want = J::parse(f);
    refine_quad_edges(fx.td, &im, &q);
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(q.corners[k][0], want[k][0].get<double>(), 1e-3) << "corner " << k;
      EXPECT_NEAR(q.corners[k][1], want[k][1].get<double>(), 1e-3) << "corner " << k;
      // And near the drawn corner, within the ramp that blurs its edges.
      EXPECT_LT(std::hypot(q.corners[k][0] - drawn[k].x, q.corners[k][1] - drawn[k].y), 5.0) << "corner " << k;
    }
  }
}

// An edge one pixel from the picture's left side is refined from the
// samples of its first column too: column 0 outside the square takes part
// on the light side of a dark square and on the dark side of a light one
// (an inverted border), and the left corners land on the edge at x = 1.
TEST(TagDetectorTest, EdgeRefinementUsesTheFirstColumnOfThePicture) {
  TagDetectorFixture fx;
  fx.td->decimation = 1;
  for (const bool light_square : {false, true}) {
    SCOPED_TRACE(light_square ? "light square" : "dark square");
    cv::Mat img(120, 120, CV_8UC1, cv::Scalar(light_square ? 30 : 220));
    cv::rectangle(img, cv::Rect(1, 30, 60, 60), cv::Scalar(light_square ? 220 : 30), cv::FILLED);
    image_u8 im{img.cols, img.rows, static_cast<int32_t>(img.step), img.ptr<uint8_t>()};
    const float truth[4][2] = {{1, 30}, {61, 30}, {61, 90}, {1, 90}};
    const float off[4][2] = {{0.6f, -0.8f}, {-0.9f, 1.2f}, {0.7f, 0.9f}, {0.8f, -0.6f}};
    quad q{};
    q.inverted_border = light_square;
    for (int k = 0; k < 4; ++k) {
      q.corners[k][0] = truth[k][0] + off[k][0];
      q.corners[k][1] = truth[k][1] + off[k][1];
    }
    refine_quad_edges(fx.td, &im, &q);
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(q.corners[k][0], truth[k][0], 0.3) << "corner " << k;
      EXPECT_NEAR(q.corners[k][1], truth[k][1], 0.3) << "corner " << k;
    }
  }
}

// An edge without a single accepted sample gives no line: the two corners
// on it stay where they were, while the other two are still moved onto
// the edges that do have samples. The dark area runs on past the quad's
// right side, so nothing changes across that edge.
TEST(TagDetectorTest, EdgeRefinementLeavesTheCornersOfAnEdgeWithoutSamples) {
  TagDetectorFixture fx;
  fx.td->decimation = 1;
  cv::Mat img(120, 120, CV_8UC1, cv::Scalar(220));
  cv::rectangle(img, cv::Rect(30, 30, 90, 60), cv::Scalar(30), cv::FILLED);
  image_u8 im{img.cols, img.rows, static_cast<int32_t>(img.step), img.ptr<uint8_t>()};
  const float truth[4][2] = {{30, 30}, {90, 30}, {90, 90}, {30, 90}};
  const float off[4][2] = {{1.1f, -0.8f}, {-0.9f, 1.2f}, {0.7f, 0.9f}, {-1.2f, -0.6f}};
  quad q{};
  for (int k = 0; k < 4; ++k) {
    q.corners[k][0] = truth[k][0] + off[k][0];
    q.corners[k][1] = truth[k][1] + off[k][1];
  }
  refine_quad_edges(fx.td, &im, &q);
  for (const int k : {1, 2}) {
    EXPECT_EQ(q.corners[k][0], truth[k][0] + off[k][0]) << "corner " << k;
    EXPECT_EQ(q.corners[k][1], truth[k][1] + off[k][1]) << "corner " << k;
  }
  for (const int k : {0, 3}) {
    EXPECT_NEAR(q.corners[k][0], truth[k][0], 0.3) << "corner " << k;
    EXPECT_NEAR(q.corners[k][1], truth[k][1], 0.3) << "corner " << k;
  }
}

// Two fitted lines whose determinant is exactly 0.001 count as parallel: the
// corner between them keeps its place; a little less parallel, it moves onto
// both lines. The normals are those of single-precision angles, as the fit
// makes them; this pair of angles gives the bound exactly.
TEST(TagDetectorTest, EdgeLinesParallelToTheBoundKeepTheirCorner) {
  const float angles[2][2] = {{7.89620535e-5f, -9.21038096e-4f}, {-7.89620535e-5f, 9.21038096e-4f}};
  double lines[4][4] = {};
  bool found = false;
  for (const auto& pair : angles) {
    for (int order = 0; order < 2 && !found; ++order) {
      const float ti = pair[order], tj = pair[1 - order];
      const double ni[2] = {std::cos(ti), std::sin(ti)}, nj[2] = {std::cos(tj), std::sin(tj)};
      if (ni[1] * nj[0] - (-ni[0]) * (-nj[1]) != 0.001) continue;
      lines[0][0] = 40, lines[0][1] = 20, lines[0][2] = ni[0], lines[0][3] = ni[1];
      lines[1][0] = 70, lines[1][1] = 50, lines[1][2] = nj[0], lines[1][3] = nj[1];
      found = true;
    }
  }
  ASSERT_TRUE(found) << "no pair of the angles gives a determinant of exactly 0.001";
  const bool valid[4] = {true, true, false, false};
  quad q{};
  q.corners[1][0] = 5, q.corners[1][1] = 6;
  intersect_quad_edge_lines(lines, valid, &q);
  EXPECT_EQ(q.corners[1][0], 5.0f);
  EXPECT_EQ(q.corners[1][1], 6.0f);

  // Turn the second line a little further: the corner goes to where the two
  // lines meet (each line holds the points p with (p - centre) . normal = 0).
  const float tj = static_cast<float>(std::atan2(lines[1][3], lines[1][2]) * 1.5);
  lines[1][2] = std::cos(tj);
  lines[1][3] = std::sin(tj);
  intersect_quad_edge_lines(lines, valid, &q);
  for (int l = 0; l < 2; ++l) {
    const double d = (q.corners[1][0] - lines[l][0]) * lines[l][2] + (q.corners[1][1] - lines[l][1]) * lines[l][3];
    EXPECT_NEAR(d, 0.0, 0.05) << "line " << l;
  }
  EXPECT_NE(q.corners[1][0], 5.0f);
}

TEST(TagDetectorTest, SmallAndLightClustersAreNotQuads) {
  // A light square on a dark ground has an inverted border: only the
  // normal family is enabled, so it is no tag; a dark square of 16 pixels
  // is a component too small to give edge points.
  TagDetectorFixture fx;
  fx.td->decimation = 1;
  cv::Mat light(120, 120, CV_8UC1, cv::Scalar(20));
  cv::rectangle(light, cv::Rect(30, 30, 60, 60), cv::Scalar(230), cv::FILLED);
  image_u8 im{light.cols, light.rows, light.cols, light.ptr<uint8_t>()};
  zarray* quads = apriltag_quad_thresh(fx.td, &im);
  ASSERT_NE(quads, nullptr);
  EXPECT_EQ(zarray_size(quads), 0);
  zarray_destroy(quads);
  cv::Mat dark(120, 120, CV_8UC1, cv::Scalar(230));
  cv::rectangle(dark, cv::Rect(30, 30, 60, 60), cv::Scalar(20), cv::FILLED);
  image_u8 im2{dark.cols, dark.rows, dark.cols, dark.ptr<uint8_t>()};
  quads = apriltag_quad_thresh(fx.td, &im2);
  ASSERT_NE(quads, nullptr);
  ASSERT_EQ(zarray_size(quads), 1);
  const auto* q = static_cast<const quad*>(zarray_get_volatile(quads, 0));
  EXPECT_FALSE(q->inverted_border);
  for (int k = 0; k < 4; ++k) {
    const double x = q->corners[k][0], y = q->corners[k][1];
    EXPECT_LT(std::min(std::fabs(x - 30), std::fabs(x - 90)), 0.6) << x;
    EXPECT_LT(std::min(std::fabs(y - 30), std::fabs(y - 90)), 0.6) << y;
  }
  zarray_destroy(quads);
  cv::Mat tiny(120, 120, CV_8UC1, cv::Scalar(230));
  cv::rectangle(tiny, cv::Rect(30, 30, 4, 4), cv::Scalar(20), cv::FILLED);
  image_u8 im3{tiny.cols, tiny.rows, tiny.cols, tiny.ptr<uint8_t>()};
  quads = apriltag_quad_thresh(fx.td, &im3);
  ASSERT_NE(quads, nullptr);
  EXPECT_EQ(zarray_size(quads), 0);
  zarray_destroy(quads);
}

// A quad must cover 0.95 of the square of the smallest tag width: a dark
// square of 60 pixels (an area of about 3600) passes for a width of 61
// (3535) and fails for 62 (3652).
TEST(TagDetectorTest, AQuadSmallerThanTheSmallestTagIsNoQuad) {
  TagDetectorFixture fx;
  fx.td->decimation = 1;
  cv::Mat dark(120, 120, CV_8UC1, cv::Scalar(230));
  cv::rectangle(dark, cv::Rect(30, 30, 60, 60), cv::Scalar(20), cv::FILLED);
  image_u8 im{dark.cols, dark.rows, dark.cols, dark.ptr<uint8_t>()};
  for (const auto& [width, found] : std::vector<std::pair<int, int>>{{61, 1}, {62, 0}}) {
    SCOPED_TRACE(width);
    fx.family->black_width = width;
    zarray* quads = apriltag_quad_thresh(fx.td, &im);
    ASSERT_NE(quads, nullptr);
    EXPECT_EQ(zarray_size(quads), found);
    zarray_destroy(quads);
  }
}

TEST(TagDetectorTest, ABlurOfOnePixelLeavesThePictureAsItIsAndWiderOnesBlurItInPlace) {
  TagDetectorFixture fx;
  fx.td->decimation = 1;
  cv::Mat grey(90, 130, CV_8UC1);
  cv::randu(grey, cv::Scalar(0), cv::Scalar(256));
  struct Case {
    float sigma;
    int kernel;  // 0: the picture is not touched
  };
  // 4 sigma below 2 gives a kernel of 1 (its integer part made odd).
  for (const Case& c : {Case{0.2f, 0}, Case{-0.2f, 0}, Case{0.49f, 0}, Case{0.8f, 3}, Case{-0.8f, 3}}) {
    fx.td->blur_sigma = c.sigma;
    cv::Mat work = grey.clone();
    image_u8 im{work.cols, work.rows, static_cast<int32_t>(work.step), work.ptr<uint8_t>()};
    zarray* dets = apriltag_detector_detect(fx.td, &im);
    ASSERT_NE(dets, nullptr) << c.sigma;
    apriltag_detections_destroy(dets);
    if (c.kernel == 0) {
      EXPECT_EQ(cv::norm(work, grey, cv::NORM_INF), 0) << c.sigma;
      continue;
    }
    cv::Mat blurred = grey.clone();
    image_u8 b{blurred.cols, blurred.rows, static_cast<int32_t>(blurred.step), blurred.ptr<uint8_t>()};
    image_u8_gaussian_blur(&b, std::fabs(c.sigma), c.kernel);
    cv::Mat want = blurred;
    if (c.sigma < 0) {
      cv::Mat sharp;
      cv::addWeighted(grey, 2.0, blurred, -1.0, 0.0, sharp, CV_16S);
      sharp.convertTo(want, CV_8U);
    }
    EXPECT_EQ(cv::norm(work, want, cv::NORM_INF), 0) << c.sigma;
    EXPECT_GT(cv::norm(work, grey, cv::NORM_INF), 0) << c.sigma;
  }
}

// A scratch folder holding the "results" folder the debug files go to,
// the working folder while the object lives.
class TagDebugFolder {
 public:
  TagDebugFolder() {
    ok_ = !dir_.path().empty() && ::mkdir((dir_.path() + "/results").c_str(), 0700) == 0 &&
          ::getcwd(here_, sizeof here_) != nullptr && ::chdir(dir_.path().c_str()) == 0;
  }
  ~TagDebugFolder() {
    if (ok_ && ::chdir(here_) != 0) ADD_FAILURE() << "cannot return to " << here_;
  }
  bool ok() const { return ok_; }

 private:
  tagtest::TagTempDir dir_;
  char here_[4096] = {};
  bool ok_ = false;
};

// A dark square away from the top-left corner of a light picture.
cv::Mat TagDarkSquare() {
  cv::Mat grey(200, 260, CV_8UC1, cv::Scalar(230));
  cv::rectangle(grey, cv::Rect(150, 90, 60, 60), cv::Scalar(20), cv::FILLED);
  return grey;
}

// Only the families whose border polarity is the quad's are decoded: beside
// the dark-bordered family, a light-bordered one of wider tags would sample
// its border lines elsewhere on the dark square's quad, yet the sample
// picture is the same as with the dark-bordered family alone.
TEST(TagDetectorTest, FamiliesOfTheOtherBorderPolarityAreNotDecoded) {
  TagDebugFolder folder;
  ASSERT_TRUE(folder.ok());
  cv::Mat grey = TagDarkSquare();
  const auto samples = [&grey](bool with_light_family) {
    apriltag_family* dark = tag9l_create();
    apriltag_family* light = tag9l_create();
    light->inverted_border = true;
    light->black_width = 9;
    apriltag_detector* td = apriltag_detector_create();
    apriltag_detector_add_family_bits(td, dark, 0);
    if (with_light_family) apriltag_detector_add_family_bits(td, light, 0);
    td->decimation = 1;
    td->min_contrast = 30;
    td->debug = 1;
    image_u8 im{grey.cols, grey.rows, static_cast<int32_t>(grey.step), grey.ptr<uint8_t>()};
    zarray* dets = apriltag_detector_detect(td, &im);
    apriltag_detections_destroy(dets);
    apriltag_detector_destroy(td);
    tag9l_destroy(dark);
    tag9l_destroy(light);
    const cv::Mat marked = cv::imread("results/DBG_07.debug_samples.pnm", cv::IMREAD_GRAYSCALE);
    std::remove("results/DBG_07.debug_samples.pnm");
    return marked;
  };
  const cv::Mat alone = samples(false);
  const cv::Mat both = samples(true);
  ASSERT_EQ(alone.size(), grey.size());
  ASSERT_EQ(both.size(), grey.size());
  // The dark-bordered family sampled the quad: its marks are in the picture.
  EXPECT_GT(cv::norm(alone, grey, cv::NORM_L1), 0);
  EXPECT_EQ(cv::norm(both, alone, cv::NORM_INF), 0);
}

TEST(TagDetectorTest, TheDebugClusterPicturePaintsTheBoundaryOfASquare) {
  // A dark square away from the picture's top-left corner: its boundary
  // clusters have a square bounding box and are drawn at half the doubled
  // edge-point coordinates, that is on the square's outline.
  TagDebugFolder folder;
  ASSERT_TRUE(folder.ok());
  TagDetectorFixture fx;
  fx.td->decimation = 1;
  fx.td->debug = 1;
  cv::Mat grey = TagDarkSquare();
  image_u8 im{grey.cols, grey.rows, static_cast<int32_t>(grey.step), grey.ptr<uint8_t>()};
  zarray* dets = apriltag_detector_detect(fx.td, &im);
  const cv::Mat clusters = cv::imread("results/DBG_04.debug_clusters.pnm", cv::IMREAD_COLOR);
  ASSERT_NE(dets, nullptr);
  apriltag_detections_destroy(dets);
  ASSERT_EQ(clusters.size(), grey.size());
  int painted = 0;
  for (int y = 0; y < clusters.rows; ++y) {
    for (int x = 0; x < clusters.cols; ++x) {
      const cv::Vec3b& px = clusters.at<cv::Vec3b>(y, x);
      if (px == cv::Vec3b(0, 0, 0)) continue;
      ++painted;
      const bool near_side = (std::abs(x - 150) <= 1 || std::abs(x - 209) <= 1) && y >= 88 && y <= 151;
      const bool near_top = (std::abs(y - 90) <= 1 || std::abs(y - 149) <= 1) && x >= 148 && x <= 211;
      EXPECT_TRUE(near_side || near_top) << x << "," << y;
      for (int k = 0; k < 3; ++k) EXPECT_GE(px[k], 50) << x << "," << y;
    }
  }
  EXPECT_GT(painted, 100);
}

// Shapes whose outlines give the quad fitting each of its outcomes: a
// square, a tilted quadrilateral, a light square inside a dark one (an
// inverted border), a triangle, a disc, a needle-thin parallelogram, a
// notched square and two shapes cut by the picture's edges, blurred and
// noised.
cv::Mat TagQuadShapes() {
  cv::Mat grey(360, 480, CV_8UC1, cv::Scalar(200));
  auto poly = [&](std::vector<cv::Point> p, int v) { cv::fillConvexPoly(grey, p, cv::Scalar(v), cv::LINE_AA); };
  poly({{30, 30}, {90, 30}, {90, 90}, {30, 90}}, 40);
  poly({{140, 40}, {215, 28}, {232, 110}, {150, 96}}, 35);
  poly({{260, 20}, {380, 20}, {380, 140}, {260, 140}}, 30);
  poly({{295, 55}, {345, 55}, {345, 105}, {295, 105}}, 220);
  poly({{30, 200}, {120, 210}, {60, 300}}, 45);
  cv::circle(grey, cv::Point(200, 250), 40, cv::Scalar(40), cv::FILLED, cv::LINE_AA);
  poly({{270, 200}, {440, 200}, {460, 222}, {290, 222}}, 40);
  poly({{400, 40}, {460, 40}, {460, 110}, {400, 110}}, 40);
  cv::rectangle(grey, cv::Rect(425, 30, 10, 40), cv::Scalar(200), cv::FILLED);
  // Outlines running off the top row and the first column.
  poly({{110, -12}, {150, 18}, {122, 58}, {82, 28}}, 40);
  poly({{-6, 130}, {24, 122}, {30, 170}, {-4, 176}}, 40);
  cv::GaussianBlur(grey, grey, cv::Size(0, 0), 1.0);
  cv::Mat noise(grey.size(), CV_16SC1);
  cv::RNG rng(41);
  rng.fill(noise, cv::RNG::NORMAL, 0, 3);
  cv::Mat sum;
  grey.convertTo(sum, CV_16SC1);
  sum += noise;
  sum.convertTo(grey, CV_8UC1);
  return grey;
}

// Every cluster of a picture fitted directly, against the fitting steps
// done again in numpy: the outcome, the border polarity and the corners.
TEST(TagDetectorTest, QuadFittingOfEveryClusterFollowsItsSteps) {
  using J = nlohmann::json;
  const auto photo = tagtest::RunTagOracle(
      {{"mode", "photo"},
       {"cases", J::array({{{"photo", "chelsea"}, {"frame", {480, 270}}, {"noise", 2.0},
                            {"tags", J::array({TagSpot(120, 130, 60, 20, 0.08, -0.05), TagSpot(330, 120, 44, -35)})}}})}});
  ASSERT_EQ(photo.size(), 1u) << "the oracle did not run";
  const std::vector<std::pair<std::string, cv::Mat>> pictures = {{"shapes", TagQuadShapes()},
                                                                  {"photograph", photo[0].grey}};
  std::map<std::string, int> outcomes;
  for (const auto& [what, grey] : pictures) {
    SCOPED_TRACE(what);
    TagDetectorFixture fx;
    fx.td->decimation = 1;
    // The picture below a black row that is not its own: a gradient taken
    // across its first row or column would reach outside it.
    cv::Mat framed(grey.rows + 1, grey.cols + 1, CV_8UC1, cv::Scalar(0));
    grey.copyTo(framed(cv::Rect(1, 1, grey.cols, grey.rows)));
    image_u8 im{grey.cols, grey.rows, static_cast<int32_t>(framed.step), framed.ptr<uint8_t>(1) + 1};
    image_u8* t = threshold(fx.td, &im);
    ASSERT_NE(t, nullptr);
    unionfind* uf = connected_components(t, im.width, im.height, t->stride);
    ASSERT_NE(uf, nullptr);
    zarray* clusters = zarray_create(sizeof(zarray));
    zarray* shared = gradient_clusters(fx.td, t, im.width, im.height, t->stride, uf, clusters);
    ASSERT_NE(shared, nullptr);
    std::vector<std::vector<edge_point>> points;
    J list = J::array();
    for (int k = 0; k < zarray_size(clusters); ++k) {
      const auto* view = static_cast<const zarray*>(zarray_get_volatile(clusters, k));
      if (zarray_size(view) > fx.td->max_cluster_points) continue;
      points.emplace_back();
      J pts = J::array();
      for (int i = 0; i < zarray_size(view); ++i) {
        const auto* e = static_cast<const edge_point*>(zarray_get_volatile(view, i));
        points.back().push_back(*e);
        pts.push_back({e->x, e->y, e->gx, e->gy});
      }
      list.push_back(pts);
    }
    zarray_destroy(shared);
    zarray_destroy(clusters);
    unionfind_destroy(uf);
    image_u8_destroy(t);
    // Points on the first row and the first column, as no picture's
    // boundary gives them: they have no neighbour on one side.
    points.emplace_back();
    list.push_back(J::array());
    for (int i = 0; i < 24; ++i) {
      const edge_point e{static_cast<uint16_t>(i < 12 ? 2 + 4 * i : 0), static_cast<uint16_t>(i < 12 ? 0 : 4 * i - 40),
                         0, 0, 0.0f};
      points.back().push_back(e);
      list.back().push_back({e.x, e.y, e.gx, e.gy});
    }

    const int min_tag_width = 5;
    tagtest::TagTempDir dir;
    {
      std::ofstream f(dir.path() + "/args.json");
      f << J{{"width", im.width},
             {"height", im.height},
             {"max_line_mse", fx.td->max_line_mse},
             {"cos_critical_angle", fx.td->cos_critical_angle},
             {"max_corner_candidates", fx.td->max_corner_candidates},
             {"min_tag_width", min_tag_width},
             {"clusters", list}}
               .dump();
      std::ofstream b(dir.path() + "/image.u8", std::ios::binary);
      for (int y = 0; y < grey.rows; ++y) b.write(reinterpret_cast<const char*>(grey.ptr<uint8_t>(y)), grey.cols);
    }
    const std::string cmd =
        std::string(VEYRA_PYTHON " ") + VEYRA_TAG_TEST_DIR + "/quad_fit_oracle.py '" + dir.path() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(dir.path() + "/out.json");
    const J want = J::parse(f);
    ASSERT_EQ(want.size(), points.size());

    int quads = 0;
    for (size_t k = 0; k < points.size(); ++k) {
      const J& w = want[k];
      const std::string stage = w["stage"];
      ++outcomes[stage];
      SCOPED_TRACE(testing::Message() << "cluster " << k << " of " << points[k].size() << " points, " << stage);
      std::vector<edge_point> pts = points[k];
      zarray view{sizeof(edge_point), static_cast<int32_t>(pts.size()), static_cast<int32_t>(pts.size()),
                  reinterpret_cast<char*>(pts.data())};
      // The line-fit sums of the points as they come, each weighed by the
      // picture's gradient where it has all four neighbours.
      std::vector<line_fit_pt> sums(pts.size());
      compute_lfps(sums.data(), static_cast<int>(pts.size()), &view, &im);
      const line_fit_pt& total = sums.back();
      const double got_sums[6] = {total.Mx, total.My, total.Mxx, total.Myy, total.Mxy, total.W};
      for (int i = 0; i < 6; ++i) {
        const double v = w["sums"][i].get<double>();
        EXPECT_NEAR(got_sums[i], v, 1e-9 * std::fabs(v)) << "sum " << i;
      }
      quad q{};
      const bool ok = fit_quad(fx.td, &im, &view, &q, min_tag_width, true, true);
      ASSERT_EQ(ok, w["ok"].get<bool>());
      if (stage != "small cluster" && stage != "small box") EXPECT_EQ(q.inverted_border, w["inverted"].get<bool>());
      if (!ok) continue;
      ++quads;
      for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(q.corners[c][0], w["corners"][c][0].get<double>(), 2e-3) << "corner " << c;
        EXPECT_NEAR(q.corners[c][1], w["corners"][c][1].get<double>(), 2e-3) << "corner " << c;
      }
      // A border of the one polarity is refused when only the other is allowed.
      for (const bool normal : {true, false}) {
        std::vector<edge_point> again = points[k];
        zarray v2{sizeof(edge_point), static_cast<int32_t>(again.size()), static_cast<int32_t>(again.size()),
                  reinterpret_cast<char*>(again.data())};
        quad q2{};
        EXPECT_EQ(fit_quad(fx.td, &im, &v2, &q2, min_tag_width, normal, !normal), normal != q.inverted_border);
      }
    }
    // The square, the tilted quadrilateral and the light square at least.
    EXPECT_GE(quads, what == "shapes" ? 3 : 20);
  }
  // The pictures reach the refusals of the later steps too.
  for (const char* stage : {"", "small cluster", "no choice of corners", "small area", "angle"}) {
    EXPECT_GT(outcomes[stage], 0) << "no cluster ends at '" << stage << "'";
  }
}

// The quad stage on the full picture with its debug files on, written into
// a folder of its own.
struct TagQuadStageDebug : TagDetectorFixture {
  TagDebugFolder folder;
  TagQuadStageDebug() {
    td->decimation = 1;
    td->debug = true;
  }
};

// The quad stage's debug files: the thresholded picture, the components of
// at least the smallest cluster size in colours drawn in the order they are
// met, and a PostScript page with the picture darkened twice and each quad
// outlined in a colour of its own. The colours come from rand(), drawn for
// the components, then for every cluster, then for every quad.
TEST(TagDetectorTest, TheQuadStageDebugFilesShowTheThresholdTheComponentsAndTheQuads) {
  TagQuadStageDebug fx;
  ASSERT_TRUE(fx.folder.ok());
  cv::Mat grey = TagDarkSquare();
  const std::vector<cv::Point> tilted = {{40, 30}, {95, 45}, {80, 100}, {25, 85}};
  cv::fillConvexPoly(grey, tilted, cv::Scalar(25));
  // A component on the first column, and one of exactly the smallest
  // cluster size.
  cv::rectangle(grey, cv::Rect(0, 120, 24, 40), cv::Scalar(25), cv::FILLED);
  cv::rectangle(grey, cv::Rect(100, 170, 5, 1), cv::Scalar(20), cv::FILLED);
  image_u8 im{grey.cols, grey.rows, static_cast<int32_t>(grey.step), grey.ptr<uint8_t>()};
  std::srand(77);
  zarray* quads = apriltag_quad_thresh(fx.td, &im);
  ASSERT_NE(quads, nullptr);
  ASSERT_EQ(zarray_size(quads), 3);

  // The same stages again, for what the files should hold.
  image_u8* t = threshold(fx.td, &im);
  ASSERT_NE(t, nullptr);
  unionfind* uf = connected_components(t, im.width, im.height, t->stride);
  zarray* clusters = zarray_create(sizeof(zarray));
  zarray* shared = gradient_clusters(fx.td, t, im.width, im.height, t->stride, uf, clusters);
  ASSERT_NE(shared, nullptr);

  const cv::Mat thresholded = cv::imread("results/DBG_02.debug_threshold.pnm", cv::IMREAD_UNCHANGED);
  ASSERT_EQ(thresholded.size(), grey.size());
  ASSERT_EQ(thresholded.type(), CV_8UC1);
  for (int y = 0; y < grey.rows; ++y) {
    ASSERT_EQ(std::memcmp(thresholded.ptr<uint8_t>(y), &t->pixels[static_cast<size_t>(y) * t->stride], grey.cols), 0)
        << "row " << y;
  }

  std::srand(77);
  std::map<uint32_t, cv::Vec3b> colour_of;  // components in the order met
  int small = 0;
  const cv::Mat seg = cv::imread("results/DBG_03.debug_segmentation.pnm", cv::IMREAD_COLOR);
  ASSERT_EQ(seg.size(), grey.size());
  for (int y = 0; y < grey.rows; ++y) {
    for (int x = 0; x < grey.cols; ++x) {
      const uint32_t root = unionfind_get_representative(uf, static_cast<uint32_t>(y * grey.cols + x));
      const cv::Vec3b bgr = seg.at<cv::Vec3b>(y, x);
      if (unionfind_get_set_size(uf, root) < static_cast<uint32_t>(fx.td->min_cluster_points)) {
        ++small;
        ASSERT_EQ(bgr, cv::Vec3b(0, 0, 0)) << x << "," << y;
        continue;
      }
      if (colour_of.count(root) == 0) {
        const int r = 50 + std::rand() % 150, g = 50 + std::rand() % 150, b = 50 + std::rand() % 150;
        colour_of[root] = cv::Vec3b(static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r));
      }
      ASSERT_EQ(bgr, colour_of[root]) << x << "," << y;
    }
  }
  // Flat tiles are left out of the components: their pixels stand alone.
  EXPECT_GT(small, 2);
  EXPECT_GE(colour_of.size(), 3u);
  for (int i = 0; i < 3 * zarray_size(clusters); ++i) std::rand();

  std::ifstream ps("results/DBG_05.debug_lines.ps");
  ASSERT_TRUE(ps.good());
  std::vector<std::string> lines;
  for (std::string l; std::getline(ps, l);) lines.push_back(l);
  ASSERT_GE(lines.size(), 8u);
  char want[512];
  const double s = std::min(612.0 / grey.cols, 792.0 / grey.rows);
  std::snprintf(want, sizeof want, "%.15f %.15f scale", s, s);
  EXPECT_EQ(lines[0], "%!PS");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], want);
  EXPECT_EQ(lines[3], "0 200 translate");
  EXPECT_EQ(lines[4], "1 -1 scale");
  EXPECT_EQ(lines[5], "/picstr 260 string def");
  EXPECT_EQ(lines[6], "260 200 8 [1 0 0 1 0 0]");
  // The picture, each pixel a quarter of the input's, two hex digits each.
  std::string hex;
  size_t at = 9;
  for (; at < lines.size() && lines[at].find("setrgbcolor") == std::string::npos; ++at) hex += lines[at];
  ASSERT_EQ(hex.size(), static_cast<size_t>(2 * grey.total()));
  for (int y = 0; y < grey.rows; ++y) {
    for (int x = 0; x < grey.cols; ++x) {
      const size_t k = 2 * static_cast<size_t>(y * grey.cols + x);
      ASSERT_EQ(std::stoi(hex.substr(k, 2), nullptr, 16), grey.at<uint8_t>(y, x) / 4) << x << "," << y;
    }
  }
  for (int i = 0; i < zarray_size(quads); ++i, at += 2) {
    ASSERT_LT(at + 1, lines.size());
    const auto* q = static_cast<const quad*>(zarray_get_volatile(quads, i));
    const float r = (100 + std::rand() % 155) / 255.0f, g = (100 + std::rand() % 155) / 255.0f,
                b = (100 + std::rand() % 155) / 255.0f;
    std::snprintf(want, sizeof want, "%f %f %f setrgbcolor", r, g, b);
    EXPECT_EQ(lines[at], want) << "quad " << i;
    std::snprintf(want, sizeof want,
                  "%.15f %.15f moveto %.15f %.15f lineto %.15f %.15f lineto %.15f %.15f lineto %.15f %.15f lineto stroke",
                  q->corners[0][0], q->corners[0][1], q->corners[1][0], q->corners[1][1], q->corners[2][0],
                  q->corners[2][1], q->corners[3][0], q->corners[3][1], q->corners[0][0], q->corners[0][1]);
    EXPECT_EQ(lines[at + 1], want) << "quad " << i;
  }
  EXPECT_EQ(at, lines.size()) << "the page ends with the last outline, without showpage";

  zarray_destroy(shared);
  zarray_destroy(clusters);
  unionfind_destroy(uf);
  image_u8_destroy(t);
  zarray_destroy(quads);
}

// A square outline in doubled coordinates from (7, 7) to (13, 13), six
// points to a side starting at a corner, with the gradient `sign` times the
// way out of the square (outwards, dark to light, for a dark square; 0: none).
std::vector<edge_point> TagExactSquare(int sign) {
  std::vector<edge_point> pts;
  const int corner[4][2] = {{7, 7}, {13, 7}, {13, 13}, {7, 13}};
  for (int s = 0; s < 4; ++s) {
    const int* a = corner[s];
    const int* b = corner[(s + 1) % 4];
    for (int i = 0; i < 6; ++i) {
      const int x = a[0] + (b[0] - a[0]) * i / 6, y = a[1] + (b[1] - a[1]) * i / 6;
      pts.push_back({static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<int16_t>(sign * (x - 10)),
                     static_cast<int16_t>(sign * (y - 10)), 0.0f});
    }
  }
  return pts;
}

// A square outline of 24 points, six to a side, half a pixel apart: the
// sums of each side are exact, so each side fits its line with a mean error
// of exactly 0. The four corners are the only maxima of the local error;
// they are chosen while no side's error exceeds the limit, even at a limit
// of 0, where the fit as a whole then fails (its mean error is not below it).
TEST(TagDetectorTest, TheCornersOfAnExactSquareAreChosenUpToTheLimitItself) {
  std::vector<edge_point> pts = TagExactSquare(0);
  zarray cluster{sizeof(edge_point), 24, 24, reinterpret_cast<char*>(pts.data())};
  uint8_t pixel = 0;
  const image_u8 one{1, 1, 1, &pixel};  // every point weighs 1
  std::vector<line_fit_pt> sums(24);
  compute_lfps(sums.data(), 24, &cluster, &one);
  for (const auto& [first, last] : std::vector<std::pair<int, int>>{{0, 6}, {6, 12}, {12, 18}, {18, 0}}) {
    double mse = -1;
    fit_line(sums.data(), 24, first, last, nullptr, nullptr, &mse);
    EXPECT_EQ(mse, 0.0) << first << ".." << last;
  }
  TagDetectorFixture fx;
  struct Case {
    float limit;
    bool ok;
  };
  for (const Case& c : {Case{10.0f, true}, Case{0.0f, false}}) {
    SCOPED_TRACE(c.limit);
    fx.td->max_line_mse = c.limit;
    int indices[4] = {-1, -1, -1, -1};
    EXPECT_EQ(quad_segment_maxima(fx.td, &cluster, sums.data(), indices), c.ok);
    EXPECT_EQ(std::vector<int>(indices, indices + 4), (std::vector<int>{0, 6, 12, 18}));
  }
  // One point fewer leaves a window of one point each way: no corners.
  int indices[4] = {-1, -1, -1, -1};
  zarray short_cluster{sizeof(edge_point), 23, 23, reinterpret_cast<char*>(pts.data())};
  fx.td->max_line_mse = 10.0f;
  EXPECT_FALSE(quad_segment_maxima(fx.td, &short_cluster, sums.data(), indices));
  EXPECT_EQ(indices[0], -1);
}

// A triangle outline, eight points to each of four runs, whose long side
// bends so slightly at point 5 that the local error has a fourth maximum
// there: maxima 0, 5, 15 and 24. The one choice of four corners in their
// order puts two sides on the long side, within the critical angle of each
// other, so no quad is found. Corners are chosen only in the outline's
// order: a choice that joins a corner back to an earlier one (whose second
// side is the whole outline) is no choice.
TEST(TagDetectorTest, FourMaximaOfWhichTwoShareASideGiveNoCorners) {
  const int outline[32][2] = {{34, 42}, {32, 41}, {31, 39}, {29, 38}, {28, 36}, {26, 35}, {24, 34}, {23, 32},
                              {21, 31}, {21, 31}, {20, 30}, {20, 30}, {20, 30}, {19, 30}, {19, 30}, {18, 29},
                              {18, 29}, {21, 28}, {24, 28}, {27, 27}, {30, 26}, {32, 26}, {35, 25}, {38, 25},
                              {41, 24}, {40, 26}, {39, 28}, {38, 31}, {38, 33}, {37, 35}, {36, 38}, {35, 40}};
  std::vector<edge_point> pts;
  for (const auto& p : outline) {
    pts.push_back({static_cast<uint16_t>(p[0]), static_cast<uint16_t>(p[1]), 0, 0, 0.0f});
  }
  zarray cluster{sizeof(edge_point), 32, 32, reinterpret_cast<char*>(pts.data())};
  uint8_t pixel = 0;
  const image_u8 one{1, 1, 1, &pixel};  // every point weighs 1
  std::vector<line_fit_pt> sums(32);
  compute_lfps(sums.data(), 32, &cluster, &one);
  // The long side's two runs lie within 10 degrees of each other.
  double first[4], second[4];
  fit_line(sums.data(), 32, 0, 5, first, nullptr, nullptr);
  fit_line(sums.data(), 32, 5, 15, second, nullptr, nullptr);
  EXPECT_GT(std::fabs(first[2] * second[2] + first[3] * second[3]), std::cos(10.0 * M_PI / 180.0));
  TagDetectorFixture fx;
  ASSERT_FLOAT_EQ(fx.td->max_line_mse, 10.0f);
  ASSERT_NEAR(fx.td->cos_critical_angle, std::cos(10.0 * M_PI / 180.0), 1e-6);
  int indices[4] = {-1, -1, -1, -1};
  EXPECT_FALSE(quad_segment_maxima(fx.td, &cluster, sums.data(), indices));
  EXPECT_EQ(std::vector<int>(indices, indices + 4), (std::vector<int>{-1, -1, -1, -1}));
}

// A square outline of 28 points, seven to a side, with the second and the
// sixth point of the top side half a pixel inside: the top side's eight
// points (corners included) fit their line with a mean error of exactly
// 3/64 (the variance of four heights of which two are half a pixel off),
// the other sides with 0. A limit equal to that error keeps the quad; the
// next float below it loses it.
TEST(TagDetectorTest, ASideWhoseMeanErrorIsTheLimitItselfIsKept) {
  std::vector<edge_point> square;
  const int corner[4][2] = {{7, 7}, {14, 7}, {14, 14}, {7, 14}};
  for (int s = 0; s < 4; ++s) {
    for (int i = 0; i < 7; ++i) {
      const int x = corner[s][0] + (corner[(s + 1) % 4][0] - corner[s][0]) * i / 7;
      int y = corner[s][1] + (corner[(s + 1) % 4][1] - corner[s][1]) * i / 7;
      if (s == 0 && (i == 1 || i == 6)) ++y;
      square.push_back({static_cast<uint16_t>(x), static_cast<uint16_t>(y), 0, 0, 0.0f});
    }
  }
  uint8_t pixel = 0;
  const image_u8 one{1, 1, 1, &pixel};  // every point weighs 1
  TagDetectorFixture fx;
  const float limit = 3.0f / 64;
  for (const auto& [max_mse, ok] : {std::pair<float, bool>{limit, true}, {std::nextafter(limit, 0.0f), false}}) {
    SCOPED_TRACE(max_mse);
    std::vector<edge_point> pts = square;
    zarray cluster{sizeof(edge_point), 28, 28, reinterpret_cast<char*>(pts.data())};
    fx.td->max_line_mse = max_mse;
    quad q{};
    EXPECT_EQ(fit_quad(fx.td, &one, &cluster, &q, 3, true, true), ok);
  }
}

// The exact square above, 3 pixels a side (an area of 9), handed to the
// quad list on its own: it is a quad only where the smallest tag width
// allows an area of 9 (0.95 x 3 x 3 = 8.55, against 0.95 x 4 x 4 and
// 0.95 x 5 x 5 for wider minimums), only for a cluster size within the
// limits, and only when a family of its border polarity is enabled.
TEST(TagDetectorTest, TheQuadListTakesTheSmallestTagWidthTheClusterLimitsAndThePolarities) {
  TagDetectorFixture fx;
  apriltag_family light = *fx.family;
  light.inverted_border = true;
  struct Case {
    const char* what;
    float decimation;
    int min_points, max_points;
    bool dark_family, light_family, light_inside;
    int quads;
  };
  const Case cases[] = {
      {"width 5 / 2 raised to 3", 2.0f, 5, 1024, true, false, false, 1},
      {"width 5 / 1", 1.0f, 5, 1024, true, false, false, 0},
      {"width 5 / 1.5 = 3", 1.5f, 5, 1024, true, false, false, 1},
      {"width 5 / 1.2 = 4", 1.2f, 5, 1024, true, false, false, 0},
      {"width 5 / 1.3 = 3.85, cut to 3", 1.3f, 5, 1024, true, false, false, 1},
      {"at the smallest cluster size", 2.0f, 24, 1024, true, false, false, 1},
      {"below the smallest cluster size", 2.0f, 25, 1024, true, false, false, 0},
      {"at the largest cluster size", 2.0f, 5, 24, true, false, false, 1},
      {"above the largest cluster size", 2.0f, 5, 23, true, false, false, 0},
      {"light inside, dark family only", 2.0f, 5, 1024, true, false, true, 0},
      {"light inside, light family only", 2.0f, 5, 1024, false, true, true, 1},
      {"dark inside, light family only", 2.0f, 5, 1024, false, true, false, 0},
      {"light inside, both families", 2.0f, 5, 1024, true, true, true, 1},
  };
  uint8_t pixel = 0;
  const image_u8 one{1, 1, 1, &pixel};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<edge_point> pts = TagExactSquare(c.light_inside ? -1 : 1);
    zarray* families = zarray_create(sizeof(apriltag_family*));
    apriltag_family* dark = fx.family;
    apriltag_family* bright = &light;
    if (c.dark_family) zarray_add(families, &dark);
    if (c.light_family) zarray_add(families, &bright);
    zarray* saved = fx.td->families;
    fx.td->families = families;
    fx.td->decimation = c.decimation;
    fx.td->min_cluster_points = c.min_points;
    fx.td->max_cluster_points = c.max_points;
    zarray* clusters = zarray_create(sizeof(zarray));
    zarray view{sizeof(edge_point), 24, 24, reinterpret_cast<char*>(pts.data())};
    zarray_add(clusters, &view);
    zarray* quads = fit_quads(fx.td, clusters, &one);
    fx.td->families = saved;
    ASSERT_NE(quads, nullptr);
    ASSERT_EQ(zarray_size(quads), c.quads);
    if (c.quads == 1) {
      const auto* q = static_cast<const quad*>(zarray_get_volatile(quads, 0));
      EXPECT_EQ(q->inverted_border, c.light_inside);
      std::vector<std::pair<float, float>> got;
      for (const auto& p : q->corners) got.emplace_back(std::round(p[0] * 1000) / 1000, std::round(p[1] * 1000) / 1000);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, (std::vector<std::pair<float, float>>{{4, 4}, {4, 7}, {7, 4}, {7, 7}}));
    }
    zarray_destroy(quads);
    zarray_destroy(clusters);
    zarray_destroy(families);
  }
}

// With the debug files on, memory refused at any step of the quad stage
// ends the stage or leaves a picture out, and keeps nothing.
TEST(TagDetectorTest, TheQuadStageWithDebugFilesSurvivesMemoryRunningOut) {
  TagQuadStageDebug fx;
  ASSERT_TRUE(fx.folder.ok());
  cv::Mat grey = TagDarkSquare();
  image_u8 im{grey.cols, grey.rows, static_cast<int32_t>(grey.step), grey.ptr<uint8_t>()};
  zarray_destroy(apriltag_quad_thresh(fx.td, &im));
  const int64_t base = tagtest::HeapInUse();
  TagAllocHooks& hooks = tag_alloc_hooks();
  int tried = 0;
  for (int64_t granted = 0; granted < 10000; ++granted) {
    hooks.granted = granted;
    hooks.refused = 1;
    zarray* quads = apriltag_quad_thresh(fx.td, &im);
    const bool reached = hooks.refused.load() < 1;
    hooks.Reset();
    const int found = quads != nullptr ? zarray_size(quads) : -1;
    zarray_destroy(quads);
    if (!reached) {
      EXPECT_EQ(found, 1) << granted;
      break;
    }
    ++tried;
    EXPECT_LE(found, 1) << granted;
    EXPECT_EQ(tagtest::HeapInUse() - base, 0) << granted << " granted; " << tagtest::kHeapCountNote;
  }
  EXPECT_GT(tried, 5);
}

TEST(TagDetectorTest, ThresholdCapsTheWhiteAndKeepsFlatTilesOut) {
  TagDetectorFixture fx;
  cv::Mat m(8, 8, CV_8UC1, cv::Scalar(100));
  m.at<uint8_t>(0, 0) = 250;
  m.at<uint8_t>(5, 5) = 160;
  m.at<uint8_t>(6, 6) = 175;
  image_u8 im{8, 8, 8, m.ptr<uint8_t>()};
  struct Case {
    int cap;
    int at66;  // 175: above 150 with the cap, equal to 175 without
    int at55;
  };
  for (const Case& c : {Case{200, 255, 255}, Case{255, 0, 0}}) {
    fx.td->white_cap = static_cast<uint8_t>(c.cap);
    image_u8* t = threshold(fx.td, &im);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->pixels[6 * t->stride + 6], c.at66) << c.cap;
    EXPECT_EQ(t->pixels[5 * t->stride + 5], c.at55) << c.cap;
    EXPECT_EQ(t->pixels[0], 255);
    image_u8_destroy(t);
  }
  fx.td->white_cap = 255;
  cv::Mat flat(9, 9, CV_8UC1, cv::Scalar(90));
  image_u8 fim{9, 9, 9, flat.ptr<uint8_t>()};
  image_u8* t = threshold(fx.td, &fim);
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 9; ++x) EXPECT_EQ(t->pixels[y * t->stride + x], (x < 8 && y < 8) ? 127 : 0) << x << "," << y;
  }
  image_u8_destroy(t);
}

}  // namespace
