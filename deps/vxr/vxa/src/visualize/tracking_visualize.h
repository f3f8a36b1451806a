#pragma once

#include <opencv2/core/mat.hpp>
#include <cstdint>
#include <memory>
#include <vector>

namespace vxa {

class DistractorTrack;

// 56 fixed colours (blue, green, red) for track ids and plot series.
extern const std::vector<cv::Scalar> kVisualzColors;

// The colour of a track id; negative ids wrap as unsigned 64-bit values.
const cv::Scalar& GetVisualzColor(int32_t id);
// A single-channel response map stretched to 0..255 in the JET colours.
void DrawResponseMap(const cv::Mat& response, cv::Mat& output);
// The same in the HOT colours.
void DrawResponseMapHot(const cv::Mat& response, cv::Mat& output);
// The tracks' current boxes, ids and scores on the image, with the
// timestamp and, when `crowded`, the word "crowded".
void DrawDistractors(cv::Mat& image, const std::vector<std::shared_ptr<DistractorTrack>>& tracks, int64_t timestamp,
                     bool crowded);
// Line plots of the series on a new 1300 x 640 canvas with axes and a legend.
void DrawMatlabStylePlots(cv::Mat& canvas, const std::vector<std::vector<double>>& series);

}  // namespace vxa
