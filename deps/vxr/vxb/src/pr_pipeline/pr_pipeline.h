#pragma once

// The exposure pipeline for panoramic frames: renders a planar view out of
// an equirectangular frame, finds the faces in it and gives it automatic
// exposure that weighs them, then hands the exposed view back in place of
// the rendered one. Frames travel as typed algorithm buffers: images, pixel
// buffers or GPU buffer frames.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "Utils/aError.h"
#include "Utils/camfx_api.h"
#include "Utils/enums.h"
#include "detector/mmdetection/configs/config.h"
#include "render_projection/render_buffer.h"

namespace vxa {
namespace mmdet {
class MMDetectionContext;
}
}  // namespace vxa

namespace vxc {
class TkEqui2PlaneRender;
class AutoExposure;
}  // namespace vxc

namespace vxb {

struct CAMFX_API PrPipelineConfig {
  PrPipelineConfig();
  PrPipelineConfig(const PrPipelineConfig&);
  PrPipelineConfig& operator=(const PrPipelineConfig&);
  ~PrPipelineConfig();

  bool face_ae = false;  // face detection and exposure; false only renders
  int32_t out_width = 0;
  int32_t out_height = 0;
  vxc::eComputeType render_compute = vxc::CPU;
  vxc::RenderGPUDeviceInfo gpu_device;
  std::string model_dir;  // the face detection model file
  std::string model_version;
  vxa::AIEngineType engine = vxa::kAIEngineMNN;
  vxa::mmdet::MMDetectionConfig det_config;  // working copy; Open overwrites it
  vxc::eComputeType ae_compute = vxc::CPU;
};

struct PrPipelineParam {
  double yaw = 0, pitch = 0, roll = 0;  // degrees
  double h_fov = 0;                     // degrees
  double aspect = 0;
  double distance = 0;
  double panini = 0;
  std::vector<uint8_t> static_data;
  std::vector<uint8_t> dynamic_data;
  cv::Mat ae_image;
  std::string calibration;
  std::vector<double> orientation0;
  std::vector<double> orientation1;
};

class CAMFX_API PrPipeline {
 public:
  PrPipeline();
  ~PrPipeline();
  PrPipeline(const PrPipeline&) = delete;
  PrPipeline& operator=(const PrPipeline&) = delete;

  // width x height: size of the equirectangular input frames.
  vxc::aError Open(int width, int height, PrPipelineConfig config);
  // `out` holds the buffer to render into (out_width x out_height); on
  // success it holds the exposed view. Pixel buffers and GPU frames in it
  // are then new ones that the caller owns.
  vxc::aError Process(const vxc::TkAlgoBuffer& in, vxc::TkAlgoBuffer& out, PrPipelineParam param);

 private:
  __attribute__((visibility("hidden"))) vxc::aError ProcessFrame(const vxc::TkAlgoBuffer& in, vxc::TkAlgoBuffer& out,
                                                                 const PrPipelineParam& param);

  std::unique_ptr<vxc::TkEqui2PlaneRender> render_;
  std::shared_ptr<vxa::mmdet::MMDetectionContext> detector_;
  std::unique_ptr<vxc::AutoExposure> ae_;
  bool opened_ = false;
  bool face_ae_ = false;
  int32_t out_width_ = 0;
  int32_t out_height_ = 0;
  vxc::RenderGPUDeviceInfo gpu_device_;
  vxc::eComputeType ae_compute_ = vxc::CPU;
};

}  // namespace vxb
