#pragma once

// Face detection on camera frames: the frame (an image or a pixel buffer in
// its camera pixel format) is shrunk to the detector's input and converted
// to BGR on the CPU or the GPU, the detector runs on it, and the boxes come
// back in the coordinates of the frame that was given.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "Utils/aError.h"
#include "Utils/camfx_api.h"
#include "Utils/enums.h"
#include "corevideo/corevideo.h"
#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/mmdetection_context.h"

namespace vxb {

class ImageProcessBase;

// A detection configuration with the camera format of the frames.
struct CAMFX_API FaceDetectConfig : public vxa::mmdet::MMDetectionConfig {
  FaceDetectConfig();
  FaceDetectConfig(const vxa::mmdet::MMDetectionTask& task, const vxa::mmdet::InputAspectRatio& ratio,
                   const std::string& version);
  vxc::eYuvEnc yuv_enc = vxc::BT601;
  vxc::eColorRange color_range = vxc::FULL_RANGE;
  vxc::ePixelFormat in_format = vxc::BGR24;
};

class CAMFX_API FaceDetectContext {
 public:
  FaceDetectContext();
  ~FaceDetectContext();
  FaceDetectContext(const FaceDetectContext&) = delete;
  FaceDetectContext& operator=(const FaceDetectContext&) = delete;

  // compute_type 1 pre-processes on the CPU, 3 on the GPU (pixel buffers
  // only; images still take the CPU path).
  vxc::aError Init(const std::string& model_dir, const FaceDetectConfig& config, const vxa::AIEngineType& engine,
                   vxc::eComputeType compute_type);
  vxc::aError Detect(const cv::Mat& image, std::vector<vxa::ObjectDetection>& detections, bool flag);
  vxc::aError Detect(::corevideo::PixelBuffer* image, std::vector<vxa::ObjectDetection>& detections, bool flag);

 private:
  template <class Frame>
  vxc::aError DetectFrame(const Frame& image, std::vector<vxa::ObjectDetection>& detections, bool flag);

  std::shared_ptr<vxa::mmdet::MMDetectionContext> detector_;
  vxc::eComputeType compute_type_ = vxc::CPU;
  std::unique_ptr<ImageProcessBase> image_proc_impl_;
  cv::Mat input_img_;
  std::mutex mutex_;
};

}  // namespace vxb
