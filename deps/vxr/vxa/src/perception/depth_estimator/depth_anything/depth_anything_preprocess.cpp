#include "perception/depth_estimator/depth_anything/depth_anything_preprocess.h"

#include <opencv2/imgproc.hpp>

#include "segmentor/segment_util.h"
#include "util/feature_map.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxa {
namespace depth_anything {

bool DepthDescriptionUsable(const ModelExtraInfo& info) {
  if (info.input_names.empty() || info.input_shapes.empty() || info.output_names.empty() ||
      info.output_shapes.empty() || info.means.size() < 3 || info.norms.size() < 3) {
    return false;
  }
  if (info.input_shapes[0].size() != 4 || info.output_shapes[0].size() != 4) return false;
  return info.input_shapes[0][2] > 0 && info.input_shapes[0][3] > 0;
}

int DepthPreprocessFrame(const cv::Mat& image, const DepthAnythingConfig& config, cv::Mat& blob) {
  const ModelExtraInfo& info = config.model_description->GetExtraInfo();
  const int w = info.input_shapes[0][3];
  const int h = info.input_shapes[0][2];
  if (config.input_format == 0) {
    if (image.depth() != CV_8U) return 5;
    return GeneralModelPreprocess(image, cv::Size(w, h), blob, true, 1.0f, info.means, info.norms, true);
  }
  if (config.input_format == 1) {
    const bool i420 = image.type() == CV_8UC1 && image.isContinuous() && image.rows % 3 == 0 && image.cols % 2 == 0 &&
                      (image.rows * 2 / 3) % 2 == 0;
    if (!i420) {
      VXA_LOGE("depth: frame of %d x %d (type %d) is no I420 image", image.cols, image.rows, image.type());
      return 5;
    }
    cv::Mat resized, rgb;
    ResizeYuvI420(image, resized, w, h * 3 / 2);
    cv::cvtColor(resized, rgb, cv::COLOR_YUV2RGB_I420);
    return GeneralModelPreprocess(rgb, cv::Size(w, h), blob, true, 1.0f, info.means, info.norms, false);
  }
  VXA_LOGE("depth: unknown input format %d", static_cast<int>(config.input_format));
  return 148;
}

template <typename Map>
int DepthWriteOutput(const Map& map, const ModelExtraInfo& info, cv::Mat& depth) {
  const auto& shape = info.output_shapes[0];
  if (map.Height() != shape[2] || map.Width() != shape[3] || map.ElementSize() < shape[2] * shape[3] ||
      map.Ptr() == nullptr) {
    VXA_LOGE("depth: output of %d x %d, expected %d x %d", map.Width(), map.Height(), shape[3], shape[2]);
    return 14;
  }
  return FeatureMapToSeg(map, depth, 1) == 0 ? 0 : 14;
}

template int DepthWriteOutput<CoremlFeatureMap<float>>(const CoremlFeatureMap<float>&, const ModelExtraInfo&,
                                                       cv::Mat&);
template int DepthWriteOutput<MNNFeatureMap<float>>(const MNNFeatureMap<float>&, const ModelExtraInfo&, cv::Mat&);

}  // namespace depth_anything
}  // namespace vxa
