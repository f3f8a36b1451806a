#pragma once

#include <opencv2/core.hpp>

#include "util/feature_map.h"
#include "util/model_info.h"

namespace MNN {
class Tensor;
}

namespace vxa {

// Fits `image` into `size`. Without `keep_ratio` it is stretched and the out
// parameters stay untouched; with it the image is scaled by the smaller
// factor and centred on a grey (127) border, the odd row or column going to
// the bottom or right.
cv::Mat SegmentPreprocess(const cv::Mat& image, const cv::Size& size, float* scale, float* pad_w, float* pad_h,
                          bool keep_ratio);

// Label map: the low byte of channel 0 as an 8-bit image.
int FeatureMapToSeg(const FeatureMap<unsigned int>& map, cv::Mat& out);
// The first `channels` planes of the map as an interleaved float image.
// 148 when the map has fewer channels than asked.
int FeatureMapToSeg(const FeatureMap<float>& map, cv::Mat& out, int channels);
// Channel 0 smoothed by a 3 x 3 Gaussian (sigma 2) whose weights are not
// renormalised at the border; values below 1e-6 do not count.
int PostProcessSegWithBlur(const FeatureMap<float>& map, cv::Mat& out);
// 1 where channel 1 wins (ties too), else 0, at width x height. 148 for a map
// without exactly two channels.
int PersonWhiteboardFeatureMapToSeg(const FeatureMap<float>& map, cv::Mat& out, int width, int height,
                                    const TensorFormat& format);
// Soft 8-bit plate mask at width x height; `found` when at least 0.16 % of the
// map's pixels are plate. 280 for a map whose element count does not match.
int LicensePlateFeatureMapToSeg(const FeatureMap<float>& map, cv::Mat& out, int width, int height, bool& found);
// Probability of channel 1 of a two-class map. 148 for fewer than two channels.
int SkyModelFeatureMapToAlpha(const FeatureMap<float>& map, cv::Mat& alpha);

// Cuts [begin, end) out of one axis of a 4-D float tensor (N, C, H, W). The
// result is created before the checks when the source can be read, and the
// caller deletes it. 280 for a bad axis or source, 281 for a bad range.
int SplitMNNTensor(const MNN::Tensor* source, MNN::Tensor*& result, int axis, int begin, int end);
// Joins two 4-D float tensors along one axis. 282 for a bad axis or tensor,
// 283 for shapes that differ elsewhere; no result is created then.
int ConcatMNNTensor(const MNN::Tensor* first, const MNN::Tensor* second, MNN::Tensor*& result, int axis);

}  // namespace vxa
