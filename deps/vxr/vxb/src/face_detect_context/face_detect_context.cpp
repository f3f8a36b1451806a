/*
 * Runs a face detector on camera frames and returns boxes in frame coordinates. Init loads the
 * detector, reads the model's input size from the configuration's description and builds a CPU or
 * Metal pre-processor for that size; it has to succeed before Detect is used. Both Detect
 * overloads go through one template that pre-processes the frame, runs the detector and divides
 * the boxes by the scales the pre-processor left behind. The intermediate image and those scales
 * are shared state, so a mutex covers the whole sequence.
 */
#include "face_detect_context/face_detect_context.h"

#include <exception>

#include "face_detect_context/image_process_cpu.h"
#include "face_detect_context/image_process_metal.h"
#include "llog/llog.h"

namespace vxb {

namespace {

// The condition text serves as both the log line and the returned message, so callers can see
// which check failed.
vxc::aError ContextCheckFailed(const char* op, const char* condition, vxc::errCode code) {
  LLOGE << "vxc: " << op << ": " << condition;
  return vxc::aError(code, condition, "vxc");
}

}  // namespace

FaceDetectConfig::FaceDetectConfig() = default;
// Passes only the detection settings on; the colour matrix, range and pixel format keep their
// header defaults (BT601, full range, BGR24) until the caller sets them.
FaceDetectConfig::FaceDetectConfig(const vxa::mmdet::MMDetectionTask& task, const vxa::mmdet::InputAspectRatio& ratio,
                                   const std::string& version)
    : vxa::mmdet::MMDetectionConfig(task, ratio, version) {}

FaceDetectContext::FaceDetectContext() = default;
// Defined here, where ImageProcessBase is complete: the header only forward-declares it, and the
// unique_ptr needs the full type to delete it.
FaceDetectContext::~FaceDetectContext() = default;

vxc::aError FaceDetectContext::Init(const std::string& model_dir, const FaceDetectConfig& config,
                                    const vxa::AIEngineType& engine, vxc::eComputeType compute_type) {
  try {
    detector_ = std::make_shared<vxa::mmdet::MMDetectionContext>(model_dir, config, engine, false);
  } catch (const std::exception& e) {
    LLOGE << "vxc: Init: " << e.what();
    // A throwing constructor ends in the same check as a detector that was built but did not open.
    detector_.reset();
  }
  if (!detector_ || detector_->IsOpen() != 0)
    return ContextCheckFailed("Init", "vxa::ErrorCode::SUCCESS != detector_->IsOpen()", vxc::kUninited);
  const auto description = config.GetModelDescription();
  if (!description) return ContextCheckFailed("Init", "!config.GetModelDescription()", vxc::kInvalidParam);
  const vxa::mmdet::ModelExtraInfo info = description->GetExtraInfo();
  if (info.input_shapes.empty() || info.input_shapes[0].size() < 4 || info.input_shapes[0][2] < 1 ||
      info.input_shapes[0][3] < 1)
    return ContextCheckFailed("Init", "model input shape is not N, C, H, W", vxc::kInvalidParam);
  // The shape is in N, C, H, W order, so {1, 3, 480, 640} gives width 640 and height 480.
  const int width = info.input_shapes[0][3], height = info.input_shapes[0][2];
  if (compute_type == vxc::CPU) {
    image_proc_impl_.reset(new ImageProcessCpu(width, height, info.keep_ratio, config.in_format, config.yuv_enc,
                                               config.color_range));
  } else if (compute_type == vxc::METAL) {
    image_proc_impl_.reset(new ImageProcessMetal(width, height, info.keep_ratio, config.in_format, config.yuv_enc,
                                                 config.color_range));
  } else if (!image_proc_impl_) {
    return ContextCheckFailed("Init", "!image_proc_impl_", vxc::kUninited);
  }
  const vxc::aError err = image_proc_impl_->Init();
  if (err.code_ != vxc::kOk) {
    LLOGE << "vxc: " << err;
    return err;
  }
  compute_type_ = compute_type;
  return vxc::aError(vxc::kOk, "", "vxc");
}

// One body for both frame kinds: the type of Frame picks the matching PreProcess overload.
template <class Frame>
vxc::aError FaceDetectContext::DetectFrame(const Frame& image, std::vector<vxa::ObjectDetection>& detections,
                                           bool flag) {
  if (!image_proc_impl_) return ContextCheckFailed("Detect", "!image_proc_impl_", vxc::kUninited);
  // Held until the boxes are mapped back, since another call would overwrite input_img_ and the
  // scales this one still needs.
  std::lock_guard<std::mutex> lock(mutex_);
  const vxc::aError err = image_proc_impl_->PreProcess(image, input_img_);
  if (err.code_ != vxc::kOk) {
    LLOGE << "vxc: " << err;
    return err;
  }
  int error_code = 0;
  try {
    error_code = detector_->Detect(input_img_, detections, flag);
  } catch (const std::exception& e) {
    LLOGE << "vxc: Detect: " << e.what();
    error_code = -1;
  }
  if (error_code != 0) return ContextCheckFailed("Detect", "error_code != vxa::ErrorCode::SUCCESS", vxc::kException);
  // The scales lead from frame to model input, so dividing undoes them: at 0.5, a box with x 100
  // and width 40 becomes x 200 and width 80.
  const double sx = image_proc_impl_->scale_x_, sy = image_proc_impl_->scale_y_;
  for (vxa::ObjectDetection& d : detections) {
    d.box.x /= sx;
    d.box.width /= sx;
    d.box.y /= sy;
    d.box.height /= sy;
  }
  return vxc::aError(vxc::kOk, "", "vxc");
}

vxc::aError FaceDetectContext::Detect(const cv::Mat& image, std::vector<vxa::ObjectDetection>& detections, bool flag) {
  return DetectFrame(image, detections, flag);
}

// Needs a pre-processor that overrides the pixel buffer overload; the CPU one does not, so after a
// CPU Init this returns kNotImplement.
vxc::aError FaceDetectContext::Detect(::corevideo::PixelBuffer* image, std::vector<vxa::ObjectDetection>& detections,
                                      bool flag) {
  return DetectFrame(image, detections, flag);
}

}  // namespace vxb
