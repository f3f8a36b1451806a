#pragma once

#include <opencv2/core/mat.hpp>
#include <memory>
#include <string>
#include <vector>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/heads/base_head.h"

namespace vxa {
namespace mmdet {

// Pixel-format codes of the caller's images and of the model input.
enum DataProcessPixelFormat : int32_t {
  kPixelFormatNone = 3,
  kPixelFormatRGB = 5,
  kPixelFormatBGR = 6,
  kPixelFormatRGBPlanar = 7,
  kPixelFormatBGRPlanar = 8,
  kPixelFormatBGRA = 9,
};

// The data processing of one detector: turns a camera image into the model
// input (colour order, letterbox, normalisation, layout), keeps how it was
// scaled and placed, and maps the head's boxes back onto the source image.
// One frame at a time: pre- and post-processing share the bookkeeping.
class DataProcess {
 public:
  DataProcess(const MMDetectionConfig& config, bool create_head, AIEngineType engine);
  virtual ~DataProcess() = default;

  // 0, or -1 when the head is missing or a format is not served.
  virtual int Init();
  // 0; 2 for an empty image; 3 for a format, depth or channel count that is
  // not served; -1 when the fast resize refuses.
  virtual int PreProcess(const cv::Mat& image, cv::Mat& input);
  // The scaled image at the top-left corner of the input; 0, 2 or 3.
  virtual int PreProcessCornerPadding(const cv::Mat& image, cv::Mat& input);

  // Anchor form: the own head, then the given one.
  virtual int PostProcess(const cv::Size& source_size, const FeatureMapList& cls_scores,
                          const FeatureMapList& bbox_preds, bool with_nms, std::vector<ObjectDetection>& detections,
                          int num_classes, bool panorama);
  // Three-list form: score maps, box maps, extra maps.
  virtual int PostProcess(const cv::Size& source_size, const FeatureMapList& score_maps,
                          const FeatureMapList& box_maps, const FeatureMapList& extra_maps, bool flag_a,
                          std::vector<ObjectDetection>& detections, bool panorama);
  virtual int PostProcess(const cv::Size& source_size, const FeatureMapList& cls_scores,
                          const FeatureMapList& bbox_preds, bool with_nms, std::vector<ObjectDetection>& detections,
                          int num_classes, std::shared_ptr<BaseHead> head, bool panorama);
  virtual int PostProcess(const cv::Size& source_size, const FeatureMapList& score_maps,
                          const FeatureMapList& box_maps, const FeatureMapList& extra_maps, bool flag_a,
                          std::vector<ObjectDetection>& detections, std::shared_ptr<BaseHead> head, bool panorama);
  // Multi-head form for head `head_index`.
  virtual int PostProcess(const cv::Mat& image, const FeatureMapList& score_maps, const FeatureMapList& box_maps,
                          const FeatureMapList& extra_maps, int head_index, bool flag_a,
                          std::vector<ObjectDetection>& detections, bool panorama);

  virtual void UpdataScaleParameters(const cv::Mat& image);
  virtual void UpdataScaleParameters(const cv::Size& size);

  // The letterbox resize of the general path; sets scale and pad.
  void Resize(const cv::Mat& image, cv::Mat& resized, const cv::Size& size);

  // Model-input boxes and points back onto the source image.
  cv::Rect_<double> RemapBoxOnSrc(const cv::Rect_<double>& box, const cv::Size& source_size);
  cv::Rect_<double> PanoRemapBoxOnSrc(const cv::Rect_<double>& box, const cv::Size& source_size);
  cv::Rect_<double> GeneralRemapBoxOnSrc(const cv::Rect_<double>& box, const cv::Size& source_size, bool panorama);
  std::vector<cv::Point_<float>> RemapLandmarksOnSrc(const std::vector<cv::Point_<float>>& points,
                                                     const cv::Size& source_size);
  std::vector<cv::Point_<float>> RemapLandmarksOnSrcNoClip(const std::vector<cv::Point_<float>>& points,
                                                           const cv::Size& source_size);

  const cv::Point2f& scale() const { return scale_; }
  const cv::Point2f& pad() const { return pad_; }
  float resize_ratio() const { return resize_ratio_; }
  const cv::Size& input_size() const { return input_size_; }
  const std::shared_ptr<BaseHead>& head() const { return head_; }

 private:
  // The format of `image` as pre-processing reads it; -1 when not served.
  int EffectiveFormat(const cv::Mat& image) const;
  // Colour conversion of the general paths; 0 or 3.
  int ConvertColour(const cv::Mat& image, int format, cv::Mat& converted,
                    std::vector<float>& mean, std::vector<float>& scale) const;
  int FastPreProcess(const cv::Mat& image, int format, cv::Mat& input);
  // Normalisation and layout of a letterboxed 8-bit image.
  void WriteInput(const cv::Mat& letterboxed, const std::vector<float>& mean, const std::vector<float>& scale,
                  bool corner, cv::Mat& input) const;
  cv::Rect_<double> LetterboxRemap(const cv::Rect_<double>& box, const cv::Size& source_size, bool panorama);
  void FloorPad();

  cv::Point2f scale_{0.0f, 0.0f};
  cv::Point2f pad_{0.0f, 0.0f};
  bool keep_ratio_ = true;
  bool center_pad_ = true;
  cv::Size input_size_{0, 0};
  bool normalize_ = true;
  bool format_from_channels_ = true;
  int input_data_type_ = 0;
  int input_format_ = kPixelFormatBGR;
  int model_format_ = kPixelFormatRGBPlanar;
  ModelExtraInfo model_info_;
  std::vector<std::string> classes_;
  std::shared_ptr<BaseHead> head_;
  std::vector<std::vector<cv::Rect_<double>>> class_boxes_;
  std::vector<std::vector<float>> class_scores_;
  std::vector<std::vector<int>> class_keep_;
  int task_ = 0;
  float resize_ratio_ = 1.0f;
  int status_ = 0;
};

class DataProcessFactory {
 public:
  static std::shared_ptr<DataProcess> Create(const MMDetectionConfig& config, const AIEngineType& engine,
                                             bool create_head);
};

}  // namespace mmdet
}  // namespace vxa
