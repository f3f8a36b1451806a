/*
 * Draws tracker diagnostics into OpenCV images: false-colour response maps, distractor boxes with
 * their scores, and line plots. Both map functions share VisualzStretch and differ in the colour
 * map they pass. Boxes and plots take their colours from one constant table, and all lettering
 * goes through VisualzText. DrawDistractors paints over the caller's image, while the maps and
 * plots replace their output.
 */
#include "visualize/tracking_visualize.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <string>

#include "trackerv2/controller/distractor_aware/distractor_track.h"

namespace vxa {

namespace {

// Seven combinations per level, so an index is 7 * level position + combination: 13 is 1 * 7 + 6,
// grey at 128. The order of levels and combinations fixes the colour of every id.
std::vector<cv::Scalar> VisualzMakeColors() {
  std::vector<cv::Scalar> colors;
  for (const double l : {255.0, 128.0, 192.0, 64.0, 32.0, 96.0, 160.0, 224.0}) {
    colors.emplace_back(l, 0, 0, 0);
    colors.emplace_back(0, l, 0, 0);
    colors.emplace_back(0, 0, l, 0);
    colors.emplace_back(l, l, 0, 0);
    colors.emplace_back(l, 0, l, 0);
    colors.emplace_back(0, l, l, 0);
    colors.emplace_back(l, l, l, 0);
  }
  // Would otherwise be full white, 255 in all three channels.
  colors[6] = cv::Scalar(0, 0, 0, 0);
  return colors;
}

void VisualzText(cv::Mat& image, const std::string& text, cv::Point at, double scale, const cv::Scalar& colour,
                 int thickness) {
  cv::putText(image, text, at, cv::FONT_HERSHEY_SIMPLEX, scale, colour, thickness, cv::LINE_8, false);
}

// The format must hold exactly one conversion for a double. Text beyond 63 characters is cut.
std::string VisualzFormat(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), format, value);
  return buf;
}

std::string VisualzInt(int value) { return std::to_string(value); }

void VisualzStretch(const cv::Mat& response, cv::Mat& output, int colormap) {
  if (response.type() == CV_32FC1) {
    // A deep copy, because the subtraction below works in place and would otherwise change the
    // caller's map.
    output = response.clone();
  } else {
    response.convertTo(output, CV_32F, 1.0, 0.0);
  }
  double lo = 0.0, hi = 0.0;
  cv::minMaxLoc(output, &lo, nullptr);
  output -= lo;
  // Searched after the minimum is taken off, so this is the range and not the original maximum:
  // -2, -1, 2 become 0, 1, 4, with a range of 4.
  cv::minMaxLoc(output, nullptr, &hi);
  // A flat map stays black rather than dividing by zero.
  const double gain = hi > 0.0 ? 255.0 / hi : 0.0;
  // Rounds to 8 bits, which applyColorMap needs as input: 0, 1, 4 at a gain of 63.75 become 0, 64,
  // 255.
  cv::convertScaleAbs(output, output, gain, 0.0);
  cv::applyColorMap(output, output, colormap);
}

}  // namespace

// Filled during static initialisation, so static objects of other source files must not count on
// it while they are being built.
const std::vector<cv::Scalar> kVisualzColors = VisualzMakeColors();

const cv::Scalar& GetVisualzColor(int32_t id) {
  // Widened with its sign to 64 bits first, so -1 gives 15; wrapping in 32 bits would give 31.
  const uint64_t index = static_cast<uint64_t>(static_cast<int64_t>(id)) % kVisualzColors.size();
  return kVisualzColors[index];
}

void DrawResponseMap(const cv::Mat& response, cv::Mat& output) { VisualzStretch(response, output, cv::COLORMAP_JET); }

void DrawResponseMapHot(const cv::Mat& response, cv::Mat& output) {
  VisualzStretch(response, output, cv::COLORMAP_HOT);
}

// Every pointer must be set and every track must hold at least one box and one score, since the
// last of each is read unchecked.
void DrawDistractors(cv::Mat& image, const std::vector<std::shared_ptr<DistractorTrack>>& tracks, int64_t timestamp,
                     bool crowded) {
  const cv::Scalar cyan(255, 255, 0, 0);
  VisualzText(image, VisualzInt(static_cast<int32_t>(static_cast<uint32_t>(timestamp))), cv::Point(5, 25), 0.8, cyan,
              2);
  const int n = static_cast<int>(tracks.size());
  for (int k = 0; k < n; ++k) {
    const DistractorTrack& track = *tracks[k];
    const cv::Scalar& colour = GetVisualzColor(track.id());
    // Tracks updated at this very timestamp stand out with thicker lines; the full 64 bits are
    // compared, though only the low 32 are printed.
    const int t = track.last_update() == timestamp ? 2 : 1;
    const cv::Rect_<double>& b = track.boxes().back();
    // Ties to even, as the default rounding mode does.
    const cv::Rect box(static_cast<int>(std::nearbyint(b.x)), static_cast<int>(std::nearbyint(b.y)),
                       static_cast<int>(std::nearbyint(b.width)), static_cast<int>(std::nearbyint(b.height)));
    cv::rectangle(image, box, colour, t, cv::LINE_8);
    VisualzText(image, VisualzInt(track.id()), cv::Point(box.x, box.y - 8), 0.5, colour, t);
    const std::string label = VisualzInt(track.id()) + VisualzFormat("=%.2f", track.scores().back());
    // Stacks the score lines upwards from the bottom edge, one per track: with 240 rows and 3
    // tracks they sit at 165, 190 and 215.
    VisualzText(image, label, cv::Point(5, image.rows - 25 * n + 25 * k), 0.6, colour, 1);
  }
  if (crowded) VisualzText(image, "crowded", cv::Point(image.cols - 125, 25), 0.8, cyan, 2);
}

void DrawMatlabStylePlots(cv::Mat& canvas, const std::vector<std::vector<double>>& series) {
  int n = 0;
  // Stays infinite when there is no sample, which the finiteness test below turns into axes
  // without curves.
  double top = -std::numeric_limits<double>::infinity();
  for (const auto& s : series) {
    n = std::max(n, static_cast<int>(s.size()));
    for (const double v : s) top = std::max(top, v);
  }
  canvas = cv::Mat(640, 1300, CV_8UC3, cv::Scalar(100, 100, 100));
  const cv::Scalar white(255, 255, 255, 0);
  cv::line(canvas, cv::Point(150, 520), cv::Point(1225, 520), white, 2, cv::LINE_8);
  VisualzText(canvas, "x", cv::Point(1225, 540), 1.0, white, 2);
  // Fewer than two samples or no positive range cannot be scaled; the axes
  // alone are drawn.
  const bool drawable = n >= 2 && std::isfinite(top) && top != 0.0;
  if (drawable) {
    // Below 5 samples the step skips past the end, leaving index 0 and the last one added
    // afterwards. From 5 to 9 the division gives 0, which has to be raised to 1 or the tick loop
    // would never end; 20 samples give 2.
    int step = n < 5 ? n : n / 10;
    if (step < 1) step = 1;
    std::vector<int> ticks;
    for (int t = 0; t < n; t += step) ticks.push_back(t);
    if (ticks.back() != n - 1) ticks.push_back(n - 1);
    const double xs = 1000.0 / (n - 1);
    for (const int t : ticks) {
      const int X = static_cast<int>(t * xs + 150);
      cv::line(canvas, cv::Point(X, 520), cv::Point(X, 525), white, 2, cv::LINE_8);
      VisualzText(canvas, VisualzInt(t), cv::Point(X - 10, 550), 0.5, white, 1);
    }
  }
  cv::line(canvas, cv::Point(150, 520), cv::Point(150, 60), white, 2, cv::LINE_8);
  VisualzText(canvas, "y", cv::Point(150, 40), 1.0, white, 2);
  // Placed after both axes, and before the divisions by n - 1 and top.
  if (!drawable) return;
  const int label_y[6] = {526, 446, 366, 286, 205, 126};
  for (int k = 0; k < 6; ++k) {
    VisualzText(canvas, VisualzFormat("%.1f", k * top / 5), cv::Point(100, label_y[k]), 0.5, white, 1);
  }
  const double xs = 1000.0 / (n - 1);
  // Negative because image rows grow downwards: the largest value lands on row 520 - 400 = 120 and
  // zero on the axis.
  const double ys = -400.0 / top;
  for (size_t i = 0; i < series.size(); ++i) {
    const cv::Scalar& colour = kVisualzColors[i % kVisualzColors.size()];
    const auto& s = series[i];
    // Starts at the second sample, so a series with none or one draws nothing, though it still
    // gets its legend number below.
    for (size_t j = 1; j < s.size(); ++j) {
      const cv::Point a(static_cast<int>((j - 1) * xs + 150), static_cast<int>(s[j - 1] * ys + 520));
      const cv::Point b(static_cast<int>(j * xs + 150), static_cast<int>(s[j] * ys + 520));
      cv::line(canvas, a, b, colour, 2, cv::LINE_8);
    }
  }
  for (size_t i = 0; i < series.size(); ++i) {
    VisualzText(canvas, VisualzInt(static_cast<int>(i) + 1), cv::Point(180 + 30 * static_cast<int>(i), 90), 1.0,
                kVisualzColors[i % kVisualzColors.size()], 2);
  }
}

}  // namespace vxa
