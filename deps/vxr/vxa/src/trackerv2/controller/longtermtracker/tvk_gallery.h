#pragma once

#include <cstddef>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <string>
#include <utility>
#include <vector>

#include "detector/detector.h"

// The sample-gallery arithmetic the Tvk horse and pet trackers share.
namespace vxa {
namespace mot_impl {
class TrackSeqV2;
}
namespace tvk {

// The box inside the image; (0, 0, 0, 0) when nothing of it is inside.
cv::Rect_<double> ClipToImage(const cv::Rect_<double>& box, const cv::Mat& image);
// Each coordinate rounded to the nearest integer.
cv::Rect RoundBox(const cv::Rect_<double>& box);
// dst below src; an empty side leaves the other.
void ConcatRows(cv::Mat& dst, const cv::Mat& src);
void ConcatCols(cv::Mat& dst, const cv::Mat& src);
// Likeness of a cosine distance: exp(-69 x^2), x = max(d - 0.05, 0).
float SimilarityKernel(float distance);
// (distance, gallery row) of the nearest gallery rows to a unit feature
// row, nearest first, at most `count`; none when the widths differ.
std::vector<std::pair<float, int>> NearestSamples(const cv::Mat& feature, const cv::Mat& gallery, size_t count);
// Keeps the patches and feature rows at even positions.
void HalveGallery(std::vector<cv::Mat>* patches, cv::Mat* features);
// The unit-length rows of `features`, one per candidate: false when the
// rows do not pair with `count` candidates. A zero or non-finite row gives
// an empty entry, since it has no direction to compare.
bool UnitRows(const cv::Mat& features, size_t count, std::vector<cv::Mat>* rows);
// Prunes `detections` to those near `target` plus the largest others, up
// to `keep` in all; a list of `keep` or fewer is left as it is.
void KeepNearAndLargest(const cv::Rect_<double>& target, size_t keep, std::vector<ObjectDetection>* detections);

// Nearest gallery samples of one candidate: (distance, gallery row).
using Neighbours = std::vector<std::pair<float, int>>;

// Debug pictures. One row per candidate: its tile, the tiles of its
// nearest positive samples with their distances and a panel of kernel
// values, the same for the negative samples, and a panel of its scores.
// `sums` holds the positive and the negative kernel sums per candidate.
cv::Mat DrawPosNegQuery(const cv::Mat& image, const std::vector<cv::Rect_<double>>& boxes,
                        const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives,
                        const std::vector<Neighbours>& pos_neighbours, const std::vector<Neighbours>& neg_neighbours,
                        const std::vector<std::vector<float>>& sums, const cv::Size& patch, size_t count);
// Both galleries as grids of three rows, positive above negative, at 0.6
// of their size.
cv::Mat DrawGallery(const std::vector<cv::Mat>& positives, const std::vector<cv::Mat>& negatives, const cv::Size& patch,
                    int capacity);
// Replayed IOU tracks over the frame, darkened with its first channel
// raised: each track's boxes and the path between their centres, in the
// colours of the track's position in the list.
cv::Mat DrawMOT(const cv::Mat& image, const std::vector<std::shared_ptr<mot_impl::TrackSeqV2>>& tracks);
// Shows the picture in its window and writes it when a file is named.
void ShowDebugPicture(const char* window, const cv::Mat& picture, const std::string& file_name);

}  // namespace tvk
}  // namespace vxa
