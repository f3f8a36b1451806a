/*
 * Checks the colour table, the false-colour maps, the distractor picture and the line plots
 * against reference pictures. Each drawing test builds its expected image with direct OpenCV
 * calls, runs the vxa function on the same data and compares the two through VisDiff. Most
 * comparisons demand identical pixels, so coordinates, thicknesses and fonts here have to change
 * together with those in the drawing code.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "trackerv2/controller/distractor_aware/distractor_track.h"
#include "visualize/tracking_visualize.h"

namespace {

// Largest absolute difference in any channel of any pixel. cv::norm throws on images of unlike
// size or type, so those give 1e9 instead, which fails every tolerance used here.
double VisDiff(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return 1e9;
  return cv::norm(a, b, cv::NORM_INF);
}

void VisText(cv::Mat& img, const std::string& s, int x, int y, double scale, const cv::Scalar& c, int t) {
  cv::putText(img, s, cv::Point(x, y), cv::FONT_HERSHEY_SIMPLEX, scale, c, t, cv::LINE_8);
}

// The table holds 8 brightness levels of 7 colours, so index 19 is 2 * 7 + 5: the third level,
// 192, in the sixth combination, green plus red. Index 6 is the exception, black instead of full
// white.
TEST(VisualzColors, TableAndIds) {
  ASSERT_EQ(vxa::kVisualzColors.size(), 56u);
  EXPECT_EQ(vxa::GetVisualzColor(0), cv::Scalar(255, 0, 0, 0));
  EXPECT_EQ(vxa::GetVisualzColor(2), cv::Scalar(0, 0, 255, 0));
  EXPECT_EQ(vxa::GetVisualzColor(6), cv::Scalar(0, 0, 0, 0));
  EXPECT_EQ(vxa::GetVisualzColor(13), cv::Scalar(128, 128, 128, 0));
  EXPECT_EQ(vxa::GetVisualzColor(19), cv::Scalar(0, 192, 192, 0));
  EXPECT_EQ(vxa::GetVisualzColor(55), cv::Scalar(224, 224, 224, 0));
  // Addresses are compared, so an id past the end has to return the table entry itself and not an
  // equal copy. For -1, 2^64 - 1 leaves 15 when divided by 56.
  EXPECT_EQ(&vxa::GetVisualzColor(56), &vxa::GetVisualzColor(0));
  EXPECT_EQ(&vxa::GetVisualzColor(-1), &vxa::kVisualzColors[15]);
}

// The false-colour picture against OpenCV's own min-max stretch and colour
// map.
TEST(DrawResponseMap, StretchesAndColours) {
  struct Case {
    cv::Mat response;
    int colormap;
  };
  cv::Mat noise(31, 47, CV_32F);
  cv::randn(noise, 0.0, 3.0);
  cv::Mat bytes(9, 11, CV_8U);
  cv::randu(bytes, 10, 200);
  // The second case has a negative minimum and the last two are not 32-bit float maps, which takes
  // both the shift to zero and the conversion through the test.
  const std::vector<Case> cases = {{(cv::Mat_<float>(1, 3) << 0, 1, 4), cv::COLORMAP_JET},
                                   {(cv::Mat_<float>(1, 3) << -2, -1, 2), cv::COLORMAP_JET},
                                   {noise, cv::COLORMAP_JET},
                                   {noise, cv::COLORMAP_HOT},
                                   {bytes, cv::COLORMAP_HOT},
                                   {(cv::Mat_<double>(2, 2) << 5, 6, 7, 9), cv::COLORMAP_JET}};
  for (const Case& c : cases) {
    cv::Mat stretched, expected, got;
    cv::normalize(c.response, stretched, 0, 255, cv::NORM_MINMAX, CV_8U);
    cv::applyColorMap(stretched, expected, c.colormap);
    if (c.colormap == cv::COLORMAP_JET) {
      vxa::DrawResponseMap(c.response, got);
    } else {
      vxa::DrawResponseMapHot(c.response, got);
    }
    EXPECT_EQ(got.type(), CV_8UC3);
    // Both sides round on their own, so a pixel may land on a neighbouring grey level; a small
    // channel difference is allowed for that. The hand-computed cases below allow none.
    EXPECT_LE(VisDiff(got, expected), 4.0) << c.response.size() << " " << c.colormap;
  }
  // The map is taken in 32-bit floats first: steps finer than the float
  // spacing at the map's level (8 around 1e8) are those of its float values.
  {
    // After the minimum is taken off, the float values are 0, 8, 16 and 24, and the gain is 255 /
    // 24 = 10.625. Kept in doubles, the third would be 13 * 10.625, about 138, and not 170.
    const cv::Mat fine = (cv::Mat_<double>(1, 4) << 1e8, 1e8 + 8, 1e8 + 13, 1e8 + 24);
    // In floats 1e8 + 13 is 1e8 + 16: steps of 8, 8 and 8.
    const cv::Mat stretched = (cv::Mat_<uchar>(1, 4) << 0, 85, 170, 255);
    cv::Mat expected, got;
    cv::applyColorMap(stretched, expected, cv::COLORMAP_JET);
    vxa::DrawResponseMap(fine, got);
    EXPECT_EQ(VisDiff(got, expected), 0.0);
  }
  // 0, 1, 4 become 0, 64, 255 before the colours; in place works.
  cv::Mat in_place = (cv::Mat_<float>(1, 3) << 0, 1, 4);
  // The gain is 255 / 4 = 63.75, so 1 becomes 64. Source and output are the same Mat here, so the
  // function must not depend on the source once it starts writing.
  vxa::DrawResponseMap(in_place, in_place);
  cv::Mat levels = (cv::Mat_<uchar>(1, 3) << 0, 64, 255), expected;
  cv::applyColorMap(levels, expected, cv::COLORMAP_JET);
  EXPECT_EQ(VisDiff(in_place, expected), 0.0);
}

// The distractor picture against the same shapes drawn with OpenCV.
TEST(DrawDistractors, BoxesIdsLabelsAndFlags) {
  // The halves in these boxes tell rounding to even from rounding up: 10.5 has to give 10, while
  // 201.5 in the update below gives 202.
  auto a = std::make_shared<vxa::DistractorTrack>(3, 40, 0.8712, cv::Rect2d(10.5, 40.5, 80.5, 60.5));
  auto b = std::make_shared<vxa::DistractorTrack>(0, 39, 0.4, cv::Rect2d(200, 100, 50, 90));
  b->Update(39, 0.95, cv::Rect2d(201.5, 99.5, 51.5, 88.5));  // replaces the entry of frame 39
  auto c = std::make_shared<vxa::DistractorTrack>(-1, 40, 0.333, cv::Rect2d(120, 150, 30, 30));
  // The drawing reads the last box and score, so the expected rectangle for id 0 holds only if the
  // update has taken effect.
  ASSERT_EQ(b->boxes().size(), 1u);

  struct Case {
    std::vector<std::shared_ptr<vxa::DistractorTrack>> tracks;
    int64_t timestamp;
    bool crowded;
  };
  // At 40 tracks a and c are drawn thick, at 39 only b is. The last case prints 40, the low 32
  // bits of its timestamp, yet no track matches the full value, so all stay thin. Its 12 score
  // lines start at 240 - 300 = -60, above the image.
  const std::vector<Case> cases = {{{a, b, c}, 40, true}, {{a, b, c}, 39, false}, {{}, 7, true},
                                   {std::vector<std::shared_ptr<vxa::DistractorTrack>>(12, a), (1LL << 32) + 40, false}};
  const cv::Scalar cyan(255, 255, 0);
  for (const Case& k : cases) {
    cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(30, 60, 90));
    cv::Mat expected = frame.clone();
    VisText(expected, std::to_string(static_cast<int32_t>(k.timestamp)), 5, 25, 0.8, cyan, 2);
    const int n = static_cast<int>(k.tracks.size());
    for (int i = 0; i < n; ++i) {
      const auto& t = *k.tracks[i];
      // The ids used are -1, 0 and 3, so only -1 needs its wrapped index written out.
      const cv::Scalar colour = vxa::kVisualzColors[t.id() == -1 ? 15 : t.id()];
      const int thick = t.last_update() == k.timestamp ? 2 : 1;
      cv::Rect r;
      if (t.id() == 3) r = cv::Rect(10, 40, 80, 60);    // halves to even
      if (t.id() == 0) r = cv::Rect(202, 100, 52, 88);
      if (t.id() == -1) r = cv::Rect(120, 150, 30, 30);
      cv::rectangle(expected, r, colour, thick);
      VisText(expected, std::to_string(t.id()), r.x, r.y - 8, 0.5, colour, thick);
      char score[32];
      std::snprintf(score, sizeof(score), "=%.2f", t.scores().back());
      VisText(expected, std::to_string(t.id()) + score, 5, 240 - 25 * n + 25 * i, 0.6, colour, 1);
    }
    if (k.crowded) VisText(expected, "crowded", 320 - 125, 25, 0.8, cyan, 2);
    vxa::DrawDistractors(frame, k.tracks, k.timestamp, k.crowded);
    EXPECT_EQ(VisDiff(frame, expected), 0.0) << n << " tracks at " << k.timestamp;
  }
}

TEST(DrawMatlabStylePlots, AxesTicksSeriesAndLegend) {
  // Ticks of 5 to 9 samples are free (any positive step serves): there only
  // the picture above the axis and its labels is compared.
  struct Case {
    std::vector<std::vector<double>> series;
    std::vector<int> ticks;
    bool free_ticks = false;
  };
  std::vector<double> long_one;
  // Runs from -1 to 5, so part of the curve falls below the axis: with a top of 5, -1 lands on row
  // 520 + 80 = 600.
  for (int i = 0; i < 20; ++i) long_one.push_back(i % 7 - 1.0);
  // With 20 samples the tick step is 2 and the last index, 19, is added; with 2 to 4 samples only
  // the first and last index are marked. The empty series in the third case draws no line but
  // still takes a colour and a legend number.
  const std::vector<Case> cases = {{{{1.0, 3.0, 2.0}, long_one}, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 19}},
                                   {{{0.5, 2.0, 1.0}}, {0, 2}},
                                   {{{}, {4, 0, 2, 4}}, {0, 3}},
                                   {{{1.0, 4.0}}, {0, 1}},
                                   {{{3.0, 5.0, 4.0, 6.0, 5.0, 7.0, 6.5}}, {}, true}};
  const cv::Scalar white(255, 255, 255);
  for (const Case& c : cases) {
    size_t n = 0;
    double top = -1e300;
    for (const auto& s : c.series) {
      n = std::max(n, s.size());
      for (const double v : s) top = std::max(top, v);
    }
    cv::Mat expected(640, 1300, CV_8UC3, cv::Scalar(100, 100, 100));
    cv::line(expected, {150, 520}, {1225, 520}, white, 2);
    VisText(expected, "x", 1225, 540, 1.0, white, 2);
    const double xs = 1000.0 / (n - 1);
    for (const int t : c.ticks) {
      const int X = static_cast<int>(t * xs + 150);
      cv::line(expected, {X, 520}, {X, 525}, white, 2);
      VisText(expected, std::to_string(t), X - 10, 550, 0.5, white, 1);
    }
    cv::line(expected, {150, 520}, {150, 60}, white, 2);
    VisText(expected, "y", 150, 40, 1.0, white, 2);
    // The label at 205 sits one pixel above the otherwise even spacing of 80, and an exact
    // comparison needs that pixel.
    const int label_y[6] = {526, 446, 366, 286, 205, 126};
    for (int k = 0; k < 6; ++k) {
      char s[32];
      std::snprintf(s, sizeof(s), "%.1f", k * top / 5);
      VisText(expected, s, 100, label_y[k], 0.5, white, 1);
    }
    for (size_t i = 0; i < c.series.size(); ++i) {
      std::vector<cv::Point> pts;
      for (size_t j = 0; j < c.series[i].size(); ++j) {
        // Truncated, not rounded, as in the drawing code. For 0.5, 2, 1 the top is 2 and the rows
        // are 420, 120 and 320.
        pts.emplace_back(static_cast<int>(j * xs + 150), static_cast<int>(c.series[i][j] * (-400.0 / top) + 520));
      }
      if (pts.size() >= 2) cv::polylines(expected, pts, false, vxa::kVisualzColors[i], 2);
    }
    for (size_t i = 0; i < c.series.size(); ++i) {
      VisText(expected, std::to_string(i + 1), 180 + 30 * static_cast<int>(i), 90, 1.0, vxa::kVisualzColors[i], 2);
    }
    // Starts with the wrong size and type, so the test also shows that the canvas is replaced and
    // not drawn over.
    cv::Mat canvas(3, 3, CV_8UC1);
    vxa::DrawMatlabStylePlots(canvas, c.series);
    if (c.free_ticks) {
      // Ends at row 509, short of the axis at 520 and the ticks below it.
      const cv::Rect above(0, 0, 1300, 510);
      EXPECT_EQ(VisDiff(canvas(above), expected(above)), 0.0) << c.series.size() << " series of up to " << n;
      continue;
    }
    EXPECT_EQ(VisDiff(canvas, expected), 0.0) << c.series.size() << " series of up to " << n;
  }
}

// A single sample, or series whose largest value is 0, cannot be scaled
// (the steps would divide by zero): the axes alone are drawn.
TEST(DrawMatlabStylePlots, SeriesThatCannotBeScaledLeaveTheAxesAlone) {
  const cv::Scalar white(255, 255, 255);
  cv::Mat axes(640, 1300, CV_8UC3, cv::Scalar(100, 100, 100));
  cv::line(axes, {150, 520}, {1225, 520}, white, 2);
  VisText(axes, "x", 1225, 540, 1.0, white, 2);
  cv::line(axes, {150, 520}, {150, 60}, white, 2);
  VisText(axes, "y", 150, 40, 1.0, white, 2);
  // No series at all, one sample, and a largest value of 0: each blocks the scaling in its own
  // way.
  const std::vector<std::vector<std::vector<double>>> cases = {{}, {{3.0}}, {{0.0, 0.0, 0.0}}};
  for (const auto& series : cases) {
    cv::Mat canvas;
    vxa::DrawMatlabStylePlots(canvas, series);
    EXPECT_EQ(VisDiff(canvas, axes), 0.0) << series.size() << " series";
  }
}

}  // namespace
