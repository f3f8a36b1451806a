// Face exposure: the gain map of a face region shaped by the face weight
// map, the per-track face gains, and the face gain map of a whole image
// from its face curves.

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Utils/global_config.h"
#include "Utils/performance_test.h"
#include "auto_exposure_base.h"
#include "llog/llog.h"

namespace vxc {

// Weight of the face's own gain against the surroundings' over a face
// region: 0 at the face centre rising to 1 at its border (25 rows of 50).
const float kFaceWeightMapData[1250] = {
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.988f, 0.971f, 0.956f, 0.943f, 0.932f, 0.924f, 0.917f, 0.912f, 0.91f, 0.91f, 0.912f, 0.917f, 0.924f, 0.932f, 0.943f, 0.956f, 0.971f, 0.988f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.988f, 0.972f, 0.957f, 0.943f, 0.929f, 0.916f, 0.904f, 0.887f, 0.869f, 0.852f, 0.838f, 0.826f, 0.816f, 0.808f, 0.803f, 0.801f, 0.801f, 0.803f, 0.808f, 0.816f, 0.826f, 0.838f, 0.852f, 0.869f, 0.887f, 0.904f, 0.916f, 0.929f, 0.943f, 0.957f, 0.972f, 0.988f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.976f, 0.943f, 0.913f, 0.885f, 0.858f, 0.832f, 0.808f, 0.786f, 0.766f, 0.748f, 0.732f, 0.719f, 0.708f, 0.699f, 0.694f, 0.691f, 0.691f, 0.694f, 0.699f, 0.708f, 0.719f, 0.732f, 0.748f, 0.766f, 0.786f, 0.808f, 0.832f, 0.858f, 0.885f, 0.913f, 0.943f, 0.976f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.989f, 0.976f, 0.964f, 0.952f, 0.922f, 0.885f, 0.85f, 0.817f, 0.786f, 0.755f, 0.726f, 0.7f, 0.676f, 0.654f, 0.635f, 0.618f, 0.604f, 0.592f, 0.585f, 0.581f, 0.581f, 0.585f, 0.592f, 0.604f, 0.618f, 0.635f, 0.654f, 0.676f, 0.7f, 0.726f, 0.755f, 0.786f, 0.817f, 0.85f, 0.885f, 0.922f, 0.952f, 0.964f, 0.976f, 0.989f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.978f, 0.953f, 0.928f, 0.904f, 0.867f, 0.826f, 0.787f, 0.749f, 0.713f, 0.677f, 0.644f, 0.612f, 0.585f, 0.559f, 0.537f, 0.517f, 0.499f, 0.484f, 0.475f, 0.47f, 0.47f, 0.475f, 0.484f, 0.499f, 0.517f, 0.537f, 0.559f, 0.585f, 0.612f, 0.644f, 0.677f, 0.713f, 0.749f, 0.787f, 0.826f, 0.867f, 0.904f, 0.928f, 0.953f, 0.978f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.966f, 0.928f, 0.89f, 0.853f, 0.81f, 0.764f, 0.72f, 0.678f, 0.637f, 0.596f, 0.557f, 0.521f, 0.49f, 0.461f, 0.435f, 0.411f, 0.389f, 0.372f, 0.36f, 0.354f, 0.354f, 0.36f, 0.372f, 0.389f, 0.411f, 0.435f, 0.461f, 0.49f, 0.521f, 0.557f, 0.596f, 0.637f, 0.678f, 0.72f, 0.764f, 0.81f, 0.853f, 0.89f, 0.928f, 0.966f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.954f, 0.902f, 0.851f, 0.801f, 0.751f, 0.701f, 0.652f, 0.605f, 0.559f, 0.513f, 0.469f, 0.428f, 0.392f, 0.359f, 0.33f, 0.302f, 0.277f, 0.256f, 0.242f, 0.235f, 0.235f, 0.242f, 0.256f, 0.277f, 0.302f, 0.33f, 0.359f, 0.392f, 0.428f, 0.469f, 0.513f, 0.559f, 0.605f, 0.652f, 0.701f, 0.751f, 0.801f, 0.851f, 0.902f, 0.954f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 0.996f, 0.969f, 0.918f, 0.865f, 0.812f, 0.759f, 0.707f, 0.654f, 0.602f, 0.551f, 0.5f, 0.448f, 0.396f, 0.346f, 0.298f, 0.252f, 0.208f, 0.17f, 0.143f, 0.128f, 0.12f, 0.117f, 0.117f, 0.12f, 0.128f, 0.143f, 0.17f, 0.208f, 0.252f, 0.298f, 0.346f, 0.396f, 0.448f, 0.5f, 0.551f, 0.602f, 0.654f, 0.707f, 0.759f, 0.812f, 0.865f, 0.918f, 0.969f, 0.996f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 0.994f, 0.944f, 0.89f, 0.835f, 0.781f, 0.726f, 0.672f, 0.617f, 0.563f, 0.508f, 0.453f, 0.396f, 0.337f, 0.28f, 0.222f, 0.166f, 0.111f, 0.065f, 0.037f, 0.027f, 0.024f, 0.023f, 0.023f, 0.024f, 0.027f, 0.037f, 0.065f, 0.111f, 0.166f, 0.222f, 0.28f, 0.337f, 0.396f, 0.453f, 0.508f, 0.563f, 0.617f, 0.672f, 0.726f, 0.781f, 0.835f, 0.89f, 0.944f, 0.994f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 0.993f, 0.938f, 0.883f, 0.828f, 0.773f, 0.718f, 0.663f, 0.608f, 0.553f, 0.498f, 0.442f, 0.384f, 0.324f, 0.265f, 0.205f, 0.146f, 0.088f, 0.04f, 0.012f, 0.003f, 0.001f, 0.001f, 0.001f, 0.001f, 0.003f, 0.012f, 0.04f, 0.088f, 0.146f, 0.205f, 0.265f, 0.324f, 0.384f, 0.442f, 0.498f, 0.553f, 0.608f, 0.663f, 0.718f, 0.773f, 0.828f, 0.883f, 0.938f, 0.993f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 0.993f, 0.938f, 0.883f, 0.828f, 0.773f, 0.718f, 0.663f, 0.608f, 0.553f, 0.498f, 0.441f, 0.383f, 0.323f, 0.264f, 0.204f, 0.145f, 0.087f, 0.039f, 0.011f, 0.002f, 0.0f, 0.0f, 0.0f, 0.0f, 0.002f, 0.011f, 0.039f, 0.087f, 0.145f, 0.204f, 0.264f, 0.323f, 0.383f, 0.441f, 0.498f, 0.553f, 0.608f, 0.663f, 0.718f, 0.773f, 0.828f, 0.883f, 0.938f, 0.993f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 0.993f, 0.938f, 0.883f, 0.828f, 0.773f, 0.718f, 0.663f, 0.608f, 0.553f, 0.498f, 0.442f, 0.384f, 0.324f, 0.265f, 0.205f, 0.146f, 0.088f, 0.04f, 0.012f, 0.003f, 0.001f, 0.001f, 0.001f, 0.001f, 0.003f, 0.012f, 0.04f, 0.088f, 0.146f, 0.205f, 0.265f, 0.324f, 0.384f, 0.442f, 0.498f, 0.553f, 0.608f, 0.663f, 0.718f, 0.773f, 0.828f, 0.883f, 0.938f, 0.993f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 0.994f, 0.944f, 0.89f, 0.835f, 0.781f, 0.726f, 0.672f, 0.617f, 0.563f, 0.508f, 0.453f, 0.396f, 0.337f, 0.28f, 0.222f, 0.166f, 0.111f, 0.065f, 0.037f, 0.027f, 0.024f, 0.023f, 0.023f, 0.024f, 0.027f, 0.037f, 0.065f, 0.111f, 0.166f, 0.222f, 0.28f, 0.337f, 0.396f, 0.453f, 0.508f, 0.563f, 0.617f, 0.672f, 0.726f, 0.781f, 0.835f, 0.89f, 0.944f, 0.994f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 0.996f, 0.969f, 0.918f, 0.865f, 0.812f, 0.759f, 0.707f, 0.654f, 0.602f, 0.551f, 0.5f, 0.448f, 0.396f, 0.346f, 0.298f, 0.252f, 0.208f, 0.17f, 0.143f, 0.128f, 0.12f, 0.117f, 0.117f, 0.12f, 0.128f, 0.143f, 0.17f, 0.208f, 0.252f, 0.298f, 0.346f, 0.396f, 0.448f, 0.5f, 0.551f, 0.602f, 0.654f, 0.707f, 0.759f, 0.812f, 0.865f, 0.918f, 0.969f, 0.996f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.954f, 0.902f, 0.851f, 0.801f, 0.751f, 0.701f, 0.652f, 0.605f, 0.559f, 0.513f, 0.469f, 0.428f, 0.392f, 0.359f, 0.33f, 0.302f, 0.277f, 0.256f, 0.242f, 0.235f, 0.235f, 0.242f, 0.256f, 0.277f, 0.302f, 0.33f, 0.359f, 0.392f, 0.428f, 0.469f, 0.513f, 0.559f, 0.605f, 0.652f, 0.701f, 0.751f, 0.801f, 0.851f, 0.902f, 0.954f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.966f, 0.928f, 0.89f, 0.853f, 0.81f, 0.764f, 0.72f, 0.678f, 0.637f, 0.596f, 0.557f, 0.521f, 0.49f, 0.461f, 0.435f, 0.411f, 0.389f, 0.372f, 0.36f, 0.354f, 0.354f, 0.36f, 0.372f, 0.389f, 0.411f, 0.435f, 0.461f, 0.49f, 0.521f, 0.557f, 0.596f, 0.637f, 0.678f, 0.72f, 0.764f, 0.81f, 0.853f, 0.89f, 0.928f, 0.966f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.978f, 0.953f, 0.928f, 0.904f, 0.867f, 0.826f, 0.787f, 0.749f, 0.713f, 0.677f, 0.644f, 0.612f, 0.585f, 0.559f, 0.537f, 0.517f, 0.499f, 0.484f, 0.475f, 0.47f, 0.47f, 0.475f, 0.484f, 0.499f, 0.517f, 0.537f, 0.559f, 0.585f, 0.612f, 0.644f, 0.677f, 0.713f, 0.749f, 0.787f, 0.826f, 0.867f, 0.904f, 0.928f, 0.953f, 0.978f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.989f, 0.976f, 0.964f, 0.952f, 0.922f, 0.885f, 0.85f, 0.817f, 0.786f, 0.755f, 0.726f, 0.7f, 0.676f, 0.654f, 0.635f, 0.618f, 0.604f, 0.592f, 0.585f, 0.581f, 0.581f, 0.585f, 0.592f, 0.604f, 0.618f, 0.635f, 0.654f, 0.676f, 0.7f, 0.726f, 0.755f, 0.786f, 0.817f, 0.85f, 0.885f, 0.922f, 0.952f, 0.964f, 0.976f, 0.989f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.976f, 0.943f, 0.913f, 0.885f, 0.858f, 0.832f, 0.808f, 0.786f, 0.766f, 0.748f, 0.732f, 0.719f, 0.708f, 0.699f, 0.694f, 0.691f, 0.691f, 0.694f, 0.699f, 0.708f, 0.719f, 0.732f, 0.748f, 0.766f, 0.786f, 0.808f, 0.832f, 0.858f, 0.885f, 0.913f, 0.943f, 0.976f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.988f, 0.972f, 0.957f, 0.943f, 0.929f, 0.916f, 0.904f, 0.887f, 0.869f, 0.852f, 0.838f, 0.826f, 0.816f, 0.808f, 0.803f, 0.801f, 0.801f, 0.803f, 0.808f, 0.816f, 0.826f, 0.838f, 0.852f, 0.869f, 0.887f, 0.904f, 0.916f, 0.929f, 0.943f, 0.957f, 0.972f, 0.988f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.988f, 0.971f, 0.956f, 0.943f, 0.932f, 0.924f, 0.917f, 0.912f, 0.91f, 0.91f, 0.912f, 0.917f, 0.924f, 0.932f, 0.943f, 0.956f, 0.971f, 0.988f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
};

// Returns the gain image for one track's region and, through face_weight, how strongly the face
// takes over at each pixel. Both have the size of the region. When the region is empty both come
// back empty, which BlendFaceGains notices by comparing sizes.
cv::Mat AutoExposureBase::FaceRegionGain(int id, cv::Mat& face_weight) {
  const FaceRegionInfo& info = face_region_map_[id];
  const cv::Rect roi = info.roi;
  // The negated comparisons refuse zero, negative values and NaN alike, since both relative sizes
  // are divisors just below.
  if (roi.width <= 0 || roi.height <= 0 || !(info.rel_w > 0) || !(info.rel_h > 0)) {
    face_weight.release();
    return cv::Mat();
  }
  // The region may be the visible part of a larger face box, so the full size is worked back from
  // the visible share: a region 60 wide with rel_w 0.75 belongs to a box 80 wide, and rel_x 0.25
  // puts the visible part at column 20. The weight map is scaled to the full box and then cropped,
  // so its centre stays on the face and not on the visible part.
  const float fw = static_cast<float>(roi.width) / info.rel_w;
  const float fh = static_cast<float>(roi.height) / info.rel_h;
  const int ox = std::max(0, static_cast<int>(info.rel_x * fw));
  const int oy = std::max(0, static_cast<int>(info.rel_y * fh));
  // The float round trip can put the visible part a column or row past the
  // unclipped region; the resized map is made to cover it.
  const int mw = std::max(static_cast<int>(fw), ox + roi.width);
  const int mh = std::max(static_cast<int>(fh), oy + roi.height);
  cv::Mat resized;
  cv::resize(face_weight_map_, resized, cv::Size(mw, mh), 0, 0, cv::INTER_LINEAR);
  const cv::Mat mask = resized(cv::Rect(ox, oy, roi.width, roi.height)).clone();
  // Turned round for the caller: 1 where the face's gain applies in full, 0 where the surroundings
  // keep theirs.
  face_weight = 1.0 - mask;
  // A track without a face gain of its own keeps the frame's ratio.
  const auto found = face_gain_map_.find(id);
  const double f = found != face_gain_map_.end() ? found->second : 1.0;
  // The face gain is relative to the frame's ratio, so the two multiply: a frame ratio of 1.2 and
  // a face gain of 0.8 give 0.96.
  const float gain = static_cast<float>(static_cast<double>(luma_ratio_cur_) * f);
  // The held value has to be read before the new one is stored, or the delay would vanish. A track
  // seen for the first time has nothing held and uses its current gain. With the delay on, gains
  // of 1.0, 1.1 and 1.2 in three calls are applied as 1.0, 1.0 and 1.1, so a second call for the
  // same track in one frame would move the delay on too early.
  const auto applied_it = face_gain_applied_map_.find(id);
  const float applied = applied_it != face_gain_applied_map_.end() ? static_cast<float>(applied_it->second) : gain;
  if (delay_apply_) face_gain_applied_map_[id] = gain;
  // Blends gain 1 with the applied gain: a mask value of 0.4 and an applied gain of 1.5 give 0.4 +
  // 0.6 * 1.5 = 1.3. Where the mask is 1 the result is 1, so the region has no visible edge.
  cv::Mat result = mask + face_weight * applied;
  return result;
}

// Moves one track's face gain a step towards its target. It needs this frame's luma_ratio_cur_,
// luma_ratio_face_map_ and region weight to be in place, and FaceRegionGain reads the result. Each
// call eases once more, so it belongs in a frame once per track.
void AutoExposureBase::FaceGainStep(int id, bool valid, int missed_frames) {
  const double step = param_->conver_rate_info.conver_step;
  // A lost face aims for a neutral ratio again. The gain itself is not reset, so it fades back
  // over the following frames and does not jump. A track that is still valid and has missed one
  // frame keeps its ratio.
  if (!valid || missed_frames >= 2) luma_ratio_face_map_[id] = 1.0;
  if (face_gain_map_.find(id) == face_gain_map_.end()) face_gain_map_[id] = 1.0;
  // The curve value starts at its target, so the easing step just below changes nothing on the
  // first call; later calls follow the target gradually.
  if (face_curve_cur_map_.find(id) == face_curve_cur_map_.end()) {
    face_curve_cur_map_[id] = face_curve_target_map_[id];
  }
  face_curve_cur_map_[id] += step * (face_curve_target_map_[id] - face_curve_cur_map_[id]);
  const double r = luma_ratio_face_map_[id];
  const float wf = face_region_weight_map_[id];
  const float l = luma_ratio_cur_;
  // FaceRegionGain multiplies the face gain by the frame's ratio l, so the second share is divided
  // by l first: at weight 0 the product is 1. With r = 1.1, wf = 0.5 and l = 1.25, x is 0.55 + 0.4
  // = 0.95, which leads to a total gain of 1.1875.
  const double x = r * wf + static_cast<double>((1 - wf) / l);
  double hi, lo;
  // The limits of the face gain depend on the frame's ratio, and the branches must stay in
  // descending order. Down to 0.65, the upper limit is divided by l so that l * hi stays within
  // 1.5, 1.45, 1.4, 1.3 or 1.25, and the lower limit is the reciprocal of that number. For l = 1.3
  // the upper limit is 1.5 / 1.3 = 1.154. Below 0.65 the range is a fixed 1.0 to 1.4, so the face
  // is not darkened further.
  if (l >= 1.0f) {
    hi = std::min(static_cast<double>(l), 1.5 / l);
    lo = 0.6666666666666666;
  } else if (l >= 0.8) {
    hi = 1.45 / l;
    lo = 0.6896551724137931;
  } else if (l >= 0.75f) {
    hi = 1.4 / l;
    lo = 0.7142857142857143;
  } else if (l >= 0.7) {
    hi = 1.3 / l;
    lo = 0.7692307692307692;
  } else if (l >= 0.65) {
    hi = 1.25 / l;
    lo = 0.8;
  } else {
    hi = 1.4;
    lo = 1.0;
  }
  const double v = x > hi ? hi : (x < lo ? lo : x);
  // Easing towards the limited target: from 1.0 to 0.95 with a step of 0.1 the gain becomes 0.995.
  face_gain_map_[id] += step * (v - face_gain_map_[id]);
}

// Builds a 256-entry contrast curve that leaves the mean where it is and spreads the tones on both
// sides of it. The factor k sets the strength and comes from ratio through a small table; bits
// chooses the output form, with any value other than 8 or 32 giving the 16-bit one.
cv::Mat AutoExposureBase::CalcToneMapCurve(double ratio, double mean, int bits, int end) {
  const double px[5] = {0.25, 0.5, 1.0, 2.0, 4.0}, py[5] = {0.95, 0.97, 1.0, 1.11, 1.2};
  double k;
  if (ratio < 0.25) {
    k = 0.95;
  } else if (ratio > 4) {
    k = 1.2;
  } else {
    int u = 4;
    // Finds the first knot at or above the ratio, so u - 1 and u enclose it. A ratio of 1.5 lies
    // between 1 and 2 and gives k = 1.0 + 0.5 * 0.11 = 1.055. The two tests above have already
    // taken the ratios outside 0.25 to 4.
    for (int i = 1; i <= 4; ++i) {
      if (px[i] >= ratio) {
        u = i;
        break;
      }
    }
    k = py[u - 1] + (ratio - px[u - 1]) * (py[u] - py[u - 1]) / (px[u] - px[u - 1]);
  }
  end = std::clamp(end, 1, 256);
  // Knots out of order (a mean within 10 of either end) are kept apart so
  // the curve stays defined.
  const double m = std::clamp(mean, 11.0, static_cast<double>(end) - 11.0);
  std::vector<double> x{0, m - 10, m, m + 10, static_cast<double>(end)};
  // Ten codes below the mean are divided by k, ten codes above are multiplied by it, and the mean
  // maps to itself. With m = 100 and k = 1.055, 90 goes to about 85.3 and 110 to about 116, so k
  // above 1 steepens the middle and k below 1 flattens it.
  std::vector<double> y{0, (m - 10) / k, m, (m + 10) * k, 255};
  // The interpolation needs rising x values. If the outer knots would meet the ends, a straight
  // line from 0 to 255 takes the place of the shaped curve.
  if (!(x[1] > x[0] && x[4] > x[3])) {
    x = {0, static_cast<double>(end)};
    y = {0, 255};
  }
  const PchipInterpolator p(x, y);
  cv::Mat curve(1, 256, CV_16U, cv::Scalar(0));
  for (int j = 0; j < end; ++j) {
    curve.at<uint16_t>(0, j) = static_cast<uint16_t>(std::clamp(p(j), 0.0, 65535.0));
  }
  // Codes from end upwards are not interpolated but set to full white; the two lines after this
  // pin black and white whatever the interpolation gave.
  for (int j = end; j < 256; ++j) curve.at<uint16_t>(0, j) = 255;
  curve.at<uint16_t>(0, 0) = 0;
  curve.at<uint16_t>(0, 255) = 255;
  if (bits == 8) return CvtNormal(curve, CV_8U, 0, 255, 256);
  if (bits == 32) return CvtNormal(curve, CV_32F, 0, 255, 256);
  return CvtNormal(curve, CV_16U, 0, 65535, 65536);
}

// Computes the gain map for a whole image, in contrast to the overload that works on one track's
// region. It smooths the face ratio and face mean held in members, turns them into a gain curve
// and a tone curve, and looks up a gain for each pixel. An empty result means that the curve or
// image had the wrong form.
cv::Mat AutoExposureBase::CalcuFaceGain(const cv::Mat& curve, const cv::Mat& image) {
  TimeLogger timer(__FILE__, "CalcuFaceGain", enable_perf_log);
  cv::Mat mask = face_weight_map_.clone();
  luma_ratio_face_ = 1.0;
  // 0 marks a value that has not been started yet. It begins at its target, so the first call does
  // not ease up from zero.
  if (luma_ratio_face_cur_ == 0) luma_ratio_face_cur_ = luma_ratio_face_;
  if (face_luma_mean_cur_ == 0) face_luma_mean_cur_ = face_luma_mean_;
  const double step = param_->conver_rate_info.conver_step;
  face_luma_mean_cur_ += step * (face_luma_mean_ - face_luma_mean_cur_);
  cv::Mat fc;
  curve.reshape(1, 1).convertTo(fc, CV_32F);
  if (fc.cols < 256 || image.depth() != CV_16U || image.channels() != 1) {
    LLOGE << "vxc: CalcuFaceGain: curve.cols < 256 || image.type() != CV_16UC1";
    return cv::Mat();
  }
  // The smoothed mean serves as an index into the frame's curve, so it is confined to the columns
  // that exist.
  const int at = std::clamp(static_cast<int>(face_luma_mean_cur_), 0, fc.cols - 1);
  const double gg = fc.at<float>(0, at);
  // The limits are divided by the curve's value at the face mean, so that the face ratio times
  // that value stays between 2/3 and 1.5. For a value of 2 the range is 0.333 to 0.75, and the
  // target of 1.0 is held at 0.75. A value of 0 cannot be a divisor and leaves the plain limits.
  const double hi = gg != 0 ? 1.5 / gg : 1.5, lo = gg != 0 ? 0.6666666666666666 / gg : 0.6666666666666666;
  const double m = luma_ratio_face_ > hi ? hi : (lo > luma_ratio_face_ ? lo : luma_ratio_face_);
  luma_ratio_face_cur_ += step * (m - luma_ratio_face_cur_);
  AlgoLog("luma_ratio_face_cur_: %.2f->lm %.2f(%.2f~%.2f)->tg %.2f face_global_gain:%.3f face_luma_mean_cur_:%.2f -> "
          "%.2f",
          luma_ratio_face_cur_, m, lo, hi, luma_ratio_face_, gg, face_luma_mean_cur_ * 0.00390625,
          face_luma_mean_ * 0.00390625);
  timer.Mark("CalcuParams");
  bool flag = false;
  const cv::Mat gain_curve = CalcAeGainCurve(luma_ratio_face_cur_, param_->ae_gain_lut[0],
                                             static_cast<float>(face_luma_mean_cur_), &flag);
  timer.Mark("CalcAeGainCurve");
  cv::Mat le;
  (void)LeProcess(image, GRAY, gain_curve, le, false);
  // The result of LeProcess is not tested; an image it left empty counts as mean 0.
  const double mean = le.empty() ? 0.0 : cv::mean(le)[0];
  timer.Mark("LeProcess");
  // Multiplying by 0.00390625 is dividing by 256, which brings the 16-bit mean to the curve's
  // 8-bit scale: 32768 becomes 128.
  const cv::Mat tone = CalcToneMapCurve(luma_ratio_face_cur_ * 1.25, mean * 0.00390625, 16, 255);
  timer.Mark("CalcToneMapCurve");
  const cv::Mat mixed = CurveMix(gain_curve, tone, 0);
  timer.Mark("CurveMix");
  // Holds output divided by input for each code, so the gain of a pixel is one lookup: an output
  // of 30000 for the code 20000 gives 1.5. Code 0 stays at gain 0, which avoids dividing by zero.
  // The table has at least 65536 entries, so any 16-bit pixel is a valid index even if the mixed
  // curve is shorter.
  std::vector<float> lut(static_cast<size_t>(std::max(mixed.cols, 65536)), 0.0f);
  for (int i = 1; i < mixed.cols; ++i) lut[static_cast<size_t>(i)] = mixed.at<uint16_t>(0, i) / static_cast<float>(i);
  cv::Mat g(image.size(), CV_32F);
  for (int y = 0; y < image.rows; ++y) {
    const uint16_t* s = image.ptr<uint16_t>(y);
    float* d = g.ptr<float>(y);
    for (int x = 0; x < image.cols; ++x) d[x] = lut[s[x]];
  }
  timer.Mark("FaceGainValues");
  cv::resize(mask, mask, image.size(), 0, 0, cv::INTER_LINEAR);
  // The mask keeps gain 1 where it is 1 and lets the looked-up gain through where it is 0, so the
  // correction fades out away from the mask's centre.
  cv::Mat result = mask + (1.0 - mask).mul(g);
  timer.Mark("MatOps");
  return result;
}

}  // namespace vxc

namespace vxc {

// Ignores the curve and the image and works from the track id alone, which is why BlendFaceGains
// can pass an empty image.
cv::Mat AutoExposureBase::CalcuFaceGain(const cv::Mat&, const cv::Mat&, std::pair<int, Track> track,
                                        cv::Mat& face_weight) {
  return FaceRegionGain(track.first, face_weight);
}

// Steps the gain of each track that has a valid face or already owns a gain. Lost faces are
// included so that their gain can fade back; a track that never had a valid face is skipped and
// gets no entry. Run it after ApplyFaceAeHpc has set the frame's ratio and before BlendFaceGains
// reads the gains.
void AutoExposureBase::CalcuFaceCurves() {
  for (const auto& [id, track] : tracker_.GetTracks()) {
    const bool valid = face_valid_map_[id];
    if (!valid && face_gain_map_.find(id) == face_gain_map_.end()) continue;
    FaceGainStep(id, valid, track.missed_frames_);
  }
}

// Works each track's face gain into gain_map in place; the map is read as single-channel float.
// Where two regions overlap, the later track starts from the earlier one's result.
void AutoExposureBase::BlendFaceGains(const cv::Mat& gain_lut, cv::Mat& gain_map) {
  const cv::Rect frame(0, 0, gain_map.cols, gain_map.rows);
  for (const auto& [id, track] : tracker_.GetTracks()) {
    const bool valid = face_valid_map_[id];
    if (!valid && face_gain_map_.find(id) == face_gain_map_.end()) continue;
    const cv::Rect rect = face_region_map_[id].roi;
    if (rect.width == 0 || rect.height == 0) continue;
    cv::Mat w;
    const cv::Mat f = CalcuFaceGain(gain_lut, cv::Mat(), std::make_pair(id, track), w);
    // A region of another frame size is confined to this gain map.
    const cv::Rect inside = rect & frame;
    if (f.size() != rect.size() || w.size() != rect.size() || inside.empty()) continue;
    // The same area in the region's own coordinates: a region 40 wide at x = -5 leaves columns 0
    // to 34 of the map and starts at column 5 of the face images.
    const cv::Rect local(inside.x - rect.x, inside.y - rect.y, inside.width, inside.height);
    // A view into gain_map, so the writes in the loop change the caller's map directly.
    cv::Mat r = gain_map(inside);
    const cv::Mat fr = f(local), wr = w(local);
    for (int y = 0; y < r.rows; ++y) {
      float* g = r.ptr<float>(y);
      const float* pf = fr.ptr<float>(y);
      const float* pw = wr.ptr<float>(y);
      for (int x = 0; x < r.cols; ++x) {
        // At face weight 1 the frame's gain is replaced by 1, so the face gain acts alone; at
        // weight 0 it is kept and the face gain is 1 there. In between, a frame gain of 1.4, a
        // weight of 0.5 and an applied face gain of 1.2 give 1.2 * 1.1 = 1.32.
        const float t = (1 - g[x]) * pw[x] + g[x];
        g[x] = t * pf[x];
      }
    }
  }
}

// Measures each valid face, smooths its ratio, and merges the weighted ratios with the global one
// into luma_ratio_cur_. face_images is changed too, as the curve is applied to the images in
// place. If that step fails, the method returns at once: the merged values are not updated, but
// tracks handled earlier have already stored theirs.
aError AutoExposureBase::ApplyFaceAeHpc(float lv, std::map<int, cv::Mat>& face_images) {
  const std::map<int, Track> tracks = tracker_.GetTracks();
  luma_ratio_cur_ = static_cast<float>(luma_ratio_global_);
  float g = luma_ratio_cur_;
  // Unless global_face_ae_ is set, the base for the face blend does not fall below 0.9: a global
  // ratio of 0.7 enters the blend as 0.9. The member luma_ratio_global_ keeps its value and still
  // goes into the weight calculation.
  if (!global_face_ae_ && luma_ratio_global_ < 0.8999999761581421) {
    g = 0.9f;
    AlgoLog("luma_ratio_global_(after) = %.3f ", 0.9);
  }
  AlgoLog("frame:%lu There are %d faces detected !!! ", static_cast<unsigned long>(frame_idx_), face_num_[0]);
  const double target = face_luma_.Target_Calc(param_, lv);
  float sa = 0, sb = 0, sw = 0;
  double sc = 0;
  const float fw = static_cast<float>(src_w_), fh = static_cast<float>(src_h_);
  for (const auto& [id, track] : tracks) {
    (void)track;
    if (!face_valid_map_[id]) continue;
    const cv::Mat& curve = reverse_src_evmap_ ? noev_gain_curve_ : ev_gain_curve_;
    // The reference points into the caller's map, and a track without an image gets an empty entry
    // here; the tests for empty below rely on that.
    cv::Mat& face = face_images[id];
    if (!curve.empty() && !face.empty()) {
      const aError e = LeProcess(face, GRAY, curve, face, false);
      if (e.code_ != kOk) {
        LLOGE << "vxc: " << e;
        return e;
      }
    }
    if (luma_ratio_face_map_.find(id) == luma_ratio_face_map_.end()) luma_ratio_face_map_[id] = 1.0;
    cv::Mat face8;
    // The factor is 1 / 257, which maps the 16-bit range exactly onto 8 bits: 65535 becomes 255.
    if (!face.empty()) face.convertTo(face8, CV_8U, 0.0038910505836575876);
    // A face without an image or with a black one has nothing to measure.
    const double stat = face8.empty() ? 0.0 : face_luma_.Statis_Calc(param_, face8);
    // Such a face would also divide by zero in the ratio. It adds nothing to the sums, and its
    // stored ratio and weight stay as they were.
    if (!(stat > 0)) continue;
    const double ratio = target / stat;
    AlgoLog("tg: %.3f  luma_ratio_face_map_: %.3f  faceNum: %d", ratio, luma_ratio_face_map_[id], id);
    double& smoothed = luma_ratio_face_map_[id];
    // The first frame takes the measured ratio at once, later ones move towards it: from 1.0 to a
    // measured 1.5 with a step of 0.1 the value becomes 1.05.
    smoothed = frame_idx_ == 0 ? ratio : smoothed + static_cast<double>(param_->faceluma.gain_conver_step) *
                                                        (ratio - smoothed);
    const cv::Rect box = face_box_map_[id];
    // The box is passed on as fractions of the frame size, so the weight does not depend on the
    // resolution.
    const float x = box.x / fw, y = box.y / fh, w = box.width / fw, h = box.height / fh;
    double blend = 0;
    const double wi = face_luma_.Weight_Calc(param_, x, y, w, h, 0, luma_ratio_global_, smoothed, blend);
    luma_weight_face_map_[id] = wi;
    face_blend_weight_map_[id] = blend;
    AlgoLog("loop_cnt:%d, face_Y_val:%.2f(%.2f) -> %.2f ratio:%.3f", 0, stat, cv::mean(face8)[0], target, smoothed);
    // Sums for weighted means. Ratios of 1.5 and 1.0 with weights 0.6 and 0.2 give 1.1 / 0.8 =
    // 1.375. The overall weight is the sum of the squared weights over the sum of the weights,
    // here 0.4 / 0.8 = 0.5, so a dominant face counts more than in a plain average.
    sa = static_cast<float>(sa + smoothed * wi);
    sb = static_cast<float>(sb + wi * wi);
    sw = static_cast<float>(sw + wi);
    sc = sc + wi * stat;
  }
  // Without a measured face there would be a division by zero. The three members then keep the
  // values of an earlier frame, and the blend below still uses them.
  if (sw > 0) {
    luma_ratio_face_ = sa / sw;
    luma_weight_ = sb / sw;
    face_y_ave_ = sc / sw;
  }
  // Reads face_y_ave_, so it has to come after the sums above have been turned into means.
  face_curve_blend_weight_ = static_cast<float>(face_luma_.Curve_Blend_Calc(param_, lv, face_y_ave_, 1));
  if (param_->faceluma.face_curve_blend_curve_enable != 0) {
    fbf_weight_ = static_cast<float>(face_luma_.Curve_Blend_Calc(param_, lv, face_y_ave_, 0));
  }
  // Moves from the base towards the face ratio by the overall weight: a base of 1.1, a face ratio
  // of 1.375 and a weight of 0.5 give 1.2375. The limits are applied afterwards, so they hold for
  // the final ratio whatever the faces ask for.
  const float blended = static_cast<float>((luma_ratio_face_ - g) * luma_weight_ + g);
  luma_ratio_cur_ = blended;
  if (luma_ratio_cur_ > luma_ratio_limit_max_) {
    luma_ratio_cur_ = luma_ratio_limit_max_;
  } else if (luma_ratio_cur_ < luma_ratio_limit_min_) {
    luma_ratio_cur_ = luma_ratio_limit_min_;
  }
  AlgoLog("FACExxx luma_face_ratio_blend: %.3f  luma_ratio_face_:%.3f luma_face_ratio_adjust:%.3f luma_weight:%.3f  "
          "face_curve_blend_weight_:%.3f fbf_weight_:%.3f luma_ratio_face_map_.size:%zu luma_ratio_cur_:%.3f "
          "face_y_ave_: %.3f",
          blended, luma_ratio_face_, g, luma_weight_, face_curve_blend_weight_, fbf_weight_,
          luma_ratio_face_map_.size(), luma_ratio_cur_, face_y_ave_);
  return aError(kOk, "", "vxc");
}

// Returns the factor that would bring the measured luma to luma_target. With the range statistics
// off, the weighted mean decides; otherwise the middle range does, optionally corrected by
// LumaTargetBias. The target is on the 8-bit scale, the statistics image on the 16-bit one.
float AutoExposureBase::AeRatio(const cv::Mat& image, float lv_index, float luma_target, const uint8_t* y_idx_weight,
                                const uint8_t* weight, origin_v3::LumaRange& luma_range, bool bias) {
  if (param_->lumarange.enable == 0) {
    return AeRatioWeighted(image, luma_target, y_idx_weight, weight, 64 * 64);
  }
  // The pixels are handed on below as one flat array of image.total() values, so rows with gaps
  // between them cannot be accepted. An image of another form yields 1.0, which asks for no
  // change.
  if (image.depth() != CV_16U || image.channels() != 1 || !image.isContinuous() || image.total() > 4096) {
    LLOGE << "vxc: AeRatio: image is not a continuous 16-bit statistics image of at most 4096 pixels";
    return 1.0f;
  }
  // LumaStatis gets a pointer it could write through, so it works on a copy and the caller's const
  // image stays as it is. A negative lv_index is raised to 0 first, because converting a negative
  // float to an unsigned type is undefined.
  cv::Mat samples = image.clone();
  (void)luma_range.LumaStatis(param_, static_cast<uint32_t>(std::max(lv_index, 0.0f)), samples.ptr<uint16_t>(0), 16,
                              static_cast<uint32_t>(image.total()), frame_idx_);
  // Reads what LumaStatis has just stored in luma_range, so the two calls must stay in this order.
  const float m = luma_range.LumaInfoGet(static_cast<origin_v3::CrvImg_Luma_RangeType_e>(2));
  // An empty middle range measures nothing: count it as one 16-bit step.
  mid_luma_ = std::max(static_cast<double>(m), 1.0) / 257.0;
  // Both values are on the 8-bit scale here: a middle luma of 25700 was divided by 257 to 100, and
  // a target of 120 then gives 1.2.
  float ratio = static_cast<float>(luma_target / mid_luma_);
  // LumaTargetBias works on the 16-bit scale, so the target is multiplied by 257 again. Its output
  // takes the place of the plain ratio.
  if (param_->lumarange.bias_enable == 1) {
    float out = 0;
    (void)luma_range.LumaTargetBias(luma_target * 257.0f, ratio, &out, pre_curve_index_, bias ? 1 : 0);
    ratio = out;
  }
  return ratio;
}

}  // namespace vxc
