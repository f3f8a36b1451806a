#pragma once

#include <opencv2/core/mat.hpp>
#include <memory>
#include <string>
#include <vector>

#include "detector/mmdetection/configs/config.h"

namespace vxa {
namespace mmdet {

class DataProcess;
class MMDetector;

class MMDetectionContextImpl {
 public:
  MMDetectionContextImpl(const std::string& model_path, const MMDetectionConfig& config,
                         const AIEngineType& engine, bool pano);
  ~MMDetectionContextImpl();

  int IsOpen() const { return status_; }
  int Detect(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool with_nms);
  int MultiDetect(const cv::Mat& image, std::vector<std::vector<ObjectDetection>>& detection_lists, bool with_nms);
  int PreProcess(const cv::Mat& image, cv::Mat& input);
  int Infer(const cv::Mat& input);
  int PostProcess(const cv::Size& source_size, std::vector<ObjectDetection>& detections, bool with_nms);
  void UpdataScaleParameters(const cv::Mat& image);
  void UpdataScaleParameters(const cv::Size& size);
  void SetInputType(const std::string& type);
  int SetPreprocessResult(const cv::Mat& input);

  const ModelExtraInfo& model_extra_info() const { return model_extra_info_; }
  const DetectionParams& detection_params() const { return detection_params_; }

 private:
  void Construct(const std::string& model_path, const MMDetectionConfig& config);

  ModelExtraInfo model_extra_info_;
  DetectionParams detection_params_;
  int status_ = 0;
  int head_type_ = 0;
  std::shared_ptr<MMDetector> detector_;
  std::shared_ptr<DataProcess> data_process_;
  AIEngineType engine_type_;
  int class_channels_ = 0;
  bool is_pano_ = false;
  int task_ = 0;
  cv::Mat preprocess_result_;
};

// Debugging dump: the values of a 32-bit float image as text, one line of
// `cols` tab-terminated values per channel row. An image of another element
// type is written as its float conversion. The last part of `path` is never
// followed as a symbolic link.
void SaveDataToFile(cv::Mat data, std::string path);

}  // namespace mmdet
}  // namespace vxa
