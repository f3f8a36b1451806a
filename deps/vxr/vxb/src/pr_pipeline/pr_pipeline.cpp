/*
 * Turns a panoramic frame into a planar view and, when face exposure is on, re-exposes that view
 * using the faces found in it. Open builds the renderer, then the detector and the exposure if
 * asked for, and sets opened_ only once they are ready; Process refuses work until then. Process
 * is an exception barrier around ProcessFrame, which renders, brings the view into a cv::Mat for
 * detection, gathers the exposure parameters and takes a CPU or a Metal path by ae_compute_. `out`
 * is assigned only right before a success return, so after an error it still names the caller's
 * buffer.
 */
#include "pr_pipeline/pr_pipeline.h"

#include <cmath>
#include <exception>
#include <iostream>
#include <typeinfo>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <opencv2/imgproc.hpp>

#include "SteadymapMultiSystem/SteadymapMultiSystem.h"
#include "corevideo/corevideo.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "isp/auto_exposure/auto_exposure.h"
#include "llog/llog.h"
#include "pr_pipeline/pr_opencl.h"
#include "pr_pipeline/pr_util.h"
#include "render_projection/equi2plane_render/equi2plane_render.h"

namespace vxb {

namespace {

vxc::aError PipelineOk() { return vxc::aError(vxc::kOk, "", "vxc"); }
vxc::aError PipelineFail(vxc::errCode code, const std::string& message) { return vxc::aError(code, message, "vxc"); }

struct Quat {
  float x, y, z, w;
};

// Quaternion for a turn about the given axis, which must have length 1 or the result is no unit
// quaternion. The half angle goes in: 90 degrees about y gives {0, 0.7071, 0, 0.7071}.
Quat AxisAngle(float ax, float ay, float az, double degrees) {
  const float t = static_cast<float>(degrees) * 0.017453292f;
  const float s = std::sin(t / 2.0f), c = std::cos(t / 2.0f);
  return {ax * s, ay * s, az * s, c};
}

// Hamilton product a * b.
Quat Mul(const Quat& a, const Quat& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Holds one pixel buffer reference until the scope ends.
struct BufferRef {
  CVPixelBufferRef p = nullptr;
  ~BufferRef() {
    if (p != nullptr) p->Release();
  }
  // Hands the reference over to the caller; the destructor then finds null and releases nothing. A
  // BufferRef must not be copied, since both copies would release the same reference.
  CVPixelBufferRef Take() {
    CVPixelBufferRef r = p;
    p = nullptr;
    return r;
  }
};

}  // namespace

PrPipelineConfig::PrPipelineConfig() = default;
PrPipelineConfig::PrPipelineConfig(const PrPipelineConfig&) = default;
PrPipelineConfig& PrPipelineConfig::operator=(const PrPipelineConfig&) = default;
PrPipelineConfig::~PrPipelineConfig() = default;

PrPipeline::PrPipeline() = default;

// Defined here because the header only forward-declares the member classes, and deleting them
// needs their full types. The parts go in the reverse of the order in which Open builds them.
PrPipeline::~PrPipeline() {
  ae_.reset();
  detector_.reset();
  render_.reset();
}

// `config` comes by value, so filling in its det_config does not reach the caller's copy. Calling
// Open again replaces the renderer, and each failure clears opened_, so a pipeline that worked
// before is then closed to Process.
vxc::aError PrPipeline::Open(int width, int height, PrPipelineConfig config) {
  render_.reset(new vxc::TkEqui2PlaneRender());
  vxc::aError err = render_->Open(config.render_compute, width, height, config.gpu_device);
  if (err.code_ != vxc::kOk) {
    opened_ = false;
    return err;
  }
  // Kept for ProcessFrame, which needs the device's queue to read back OpenCL views.
  gpu_device_ = config.gpu_device;
  out_width_ = config.out_width;
  out_height_ = config.out_height;
  face_ae_ = config.face_ae;
  // Without face exposure neither detector_ nor ae_ is needed; ProcessFrame returns before it
  // would touch them.
  if (!face_ae_) {
    opened_ = true;
    return PipelineOk();
  }

  try {
    config.det_config = vxa::mmdet::MMDetectionConfig(vxa::mmdet::MMDetectionTask(17), vxa::mmdet::InputAspectRatio(0),
                                                      config.model_version);
    config.det_config.detection_params.reserved_flag_a = false;
    config.det_config.mnn_params.precision = 1;
    config.det_config.engine_flag0 = false;
    config.det_config.engine_flag1 = false;
    config.det_config.engine_flag3 = false;
    detector_ = std::make_shared<vxa::mmdet::MMDetectionContext>(config.model_dir, config.det_config, config.engine,
                                                                 false);
  } catch (const std::exception& e) {
    LLOGE << "vxc: Open: " << e.what();
    detector_.reset();
  }
  // IsOpen gives a status code here, with 0 for success. A constructor that threw has left
  // detector_ empty and counts as -1, so both failures share one exit.
  const int code = detector_ ? detector_->IsOpen() : -1;
  if (code != 0) {
    std::cerr << "Failed to initialize face detector, error code: " << code << std::endl;
    opened_ = false;
    return PipelineFail(vxc::kInvalidParam, "Failed to initialize face detector");
  }

  ae_.reset(new vxc::AutoExposure());
  vxc::ae::AeConfig ae_config;
  // The exposure runs on the rendered view, so it gets the output size and not the size of the
  // panorama.
  ae_config.src_w_ = out_width_;
  ae_config.src_h_ = out_height_;
  ae_config.producer_flag_a_ = true;
  try {
    err = ae_->Open(ae_config, config.ae_compute);
  } catch (const std::exception& e) {
    err = vxc::aError(vxc::kException, e.what(), "vxc");
  }
  if (err.code_ != vxc::kOk) {
    std::cerr << "Auto exposure initialization failed: " << err.toString() << std::endl;
    opened_ = false;
    ae_.reset();
    return err;
  }
  std::cout << "Auto exposure initialization success" << std::endl;
  ae_compute_ = config.ae_compute;
  // Has to agree with the branch ProcessFrame takes on ae_compute_: the Metal path passes BGRA
  // pixel buffers, the other one BGR images.
  ae_->SetPixelFormat(ae_compute_ == vxc::METAL ? vxc::BGRA32 : vxc::BGR24);
  ae_->SetGlobalFaceAe(false);
  opened_ = true;
  return PipelineOk();
}

// Of the two handlers, bad_cast has to come first: it derives from std::exception, whose handler
// would otherwise swallow it and report kException instead of kInvalidParam.
vxc::aError PrPipeline::Process(const vxc::TkAlgoBuffer& in, vxc::TkAlgoBuffer& out, PrPipelineParam param) {
  if (!opened_) return PipelineFail(vxc::kUninited, "");
  // A payload of another type than its kind promises, or a failure the
  // image library raises, becomes an error result.
  try {
    return ProcessFrame(in, out, param);
  } catch (const std::bad_cast&) {
    LLOGE << "vxc: Process: a buffer's payload does not match its kind";
    return PipelineFail(vxc::kInvalidParam, "a buffer's payload does not match its kind");
  } catch (const std::exception& e) {
    LLOGE << "vxc: Process: " << e.what();
    return PipelineFail(vxc::kException, e.what());
  }
}

vxc::aError PrPipeline::ProcessFrame(const vxc::TkAlgoBuffer& in, vxc::TkAlgoBuffer& out,
                                     const PrPipelineParam& param) {
  vxc::TkRenderProjectParam rp;
  rp.fov = static_cast<float>(param.h_fov);
  rp.distance = static_cast<float>(param.distance);
  rp.paniniAlpha = static_cast<float>(param.panini);
  rp.viewSize = cv::Point(out_width_, out_height_);
  // Yaw about y, pitch about x and roll about z. Read as a rotation of a vector, the product
  // applies roll first, then pitch, then yaw; swapping the factors gives another view whenever
  // more than one angle is set.
  const Quat q = Mul(Mul(AxisAngle(0, 1, 0, param.yaw), AxisAngle(1, 0, 0, param.pitch)), AxisAngle(0, 0, 1, param.roll));
  rp.rotation = vxc::TkQuat{q.x, q.y, q.z, q.w};
  vxc::aError err = render_->UpdateParam(rp);
  if (err.code_ != vxc::kOk) return err;
  // The renderer gets a copy of the caller's target description, so `out` itself is still as
  // passed in if a later step fails.
  vxc::TkAlgoBuffer rendered = out;
  err = render_->RenderWindow({in}, &rendered);
  if (err.code_ != vxc::kOk) return err;

  const vxc::TkAlgoBufferType kind = rendered.GetBufferType();
  cv::Mat m(out_height_, out_width_, CV_32FC4, cv::Scalar::all(0));
  if (kind == vxc::MAT) {
    // Assigning a cv::Mat shares the pixels instead of copying them, so writing to m in place
    // would also change the rendered image.
    m = vxc::any_cast<cv::Mat>(rendered.GetBuffer());
  } else if (kind == vxc::PIXEL_BUFFER) {
    if ((err = ConvertCVPixelBufferToMat(rendered, m)).code_ != vxc::kOk) return err;
  } else if (kind == vxc::MTL_BUFFER_FRAME) {
    if ((err = ConvertMetalBufferToMat(rendered, m)).code_ != vxc::kOk) return err;
    // Float frames hold R, G, B, A (as 'RGhA' and 'RGfA' pixel buffers do);
    // the detector and the exposure take B, G, R, A.
    const vxc::FrameInfo& info = vxc::any_cast<vxc::GpuBufferFrame>(rendered.GetBuffer()).info;
    // An element_size of 0 counts as float here, just as EffectivePixelSize resolves it to 8 or 16
    // bytes. Frames of 4 bytes a pixel skip the swap.
    if (info.element_size != 4) cv::cvtColor(m, m, cv::COLOR_RGBA2BGRA);
  } else if (kind == vxc::CL_BUFFER_FRAME) {
    if ((err = ReadOpenClFrame(rendered, gpu_device_, out_width_, out_height_, m)).code_ != vxc::kOk) return err;
  }
  // Reached in render-only mode as well, so a view that cannot be read back is reported even when
  // no exposure follows.
  if (m.data == nullptr || m.total() == 0) return PipelineFail(vxc::kException, "Empty output image");
  if (!face_ae_) {
    out = rendered;
    return PipelineOk();
  }

  std::vector<vxa::ObjectDetection> detections;
  int code = 0;
  // A throwing detector is mapped to -1 and leaves through the same error return as a nonzero
  // code.
  try {
    code = detector_->Detect(m, detections, true);
  } catch (const std::exception& e) {
    LLOGE << "vxc: Process: " << e.what();
    code = -1;
  }
  if (code != 0) return PipelineFail(vxc::kException, "Face detection failed, error code: " + std::to_string(code));

  vxc::ae::AeParams params;
  // Finding no face is no error: faces_ stays empty and the exposure still runs. Both box fields
  // get the same rectangle, in pixels of the rendered view.
  for (const vxa::ObjectDetection& d : detections) {
    vxc::ae::FaceParam f;
    f.valid_ = true;
    const double box[4] = {d.box.x, d.box.y, d.box.width, d.box.height};
    for (int i = 0; i < 4; ++i) f.box_[i] = f.src_box_[i] = box[i];
    f.label_ = -1;
    f.score_ = d.score;
    f.landmarks_ = d.keypoints;
    params.faces_.push_back(f);
  }
  params.static_vec_ = param.static_data;
  params.dynamic_vec_ = param.dynamic_data;
  params.ev_map_ = param.ae_image;
  params.h_fov_cam_ = param.h_fov;
  params.aspect_ = param.aspect;
  // The same angles that built the rotation above, passed on in degrees.
  params.producer_values_[0] = param.yaw;
  params.producer_values_[1] = param.pitch;
  params.producer_values_[2] = param.roll;
  params.proj_distance_ = param.distance;
  params.proj_aux_ = param.panini;
  params.calib_text_ = param.calibration;
  params.rot_a_ = param.orientation0;
  params.rot_b_ = param.orientation1;
  // With an empty calibration text dewarp_map_ keeps its default.
  if (!param.calibration.empty()) {
    cv::Mat dewarp(200, 200, CV_32FC2, cv::Scalar::all(0));
    // Lets the dewarp write straight into the matrix: a CV_32FC2 pixel is 8 bytes, the size of one
    // Vector2f. The stride counts elements, not bytes, so 200 matches rows of 1,600 bytes.
    Eigen::Map<crv::FlowMap, 0, Eigen::OuterStride<>> view(reinterpret_cast<Eigen::Vector2f*>(dewarp.data), 200, 200,
                                                           Eigen::OuterStride<>(200));
    // A calibration text the dewarp cannot read raises; Process turns that
    // into an error result with the library's own message.
    steadymap::MultiSteadymapSystem::createStaticDewarpMap(param.calibration, Eigen::Vector2i(200, 100),
                                                           Eigen::Vector2i(130, 65),
                                                           Eigen::Quaterniond(0.0, 0.0, 0.0, -1.0), view, true);
    params.dewarp_map_ = dewarp;
  }

  // Images, OpenCL frames and other kinds are handed back as rendered: the
  // exposure works on pixel buffers and Metal frames only.
  if (kind != vxc::PIXEL_BUFFER && kind != vxc::MTL_BUFFER_FRAME) {
    out = rendered;
    return PipelineOk();
  }

  // The CPU back end exposes images: the view (8-bit BGRA from both
  // kinds) goes through it as BGR and back into a new buffer of its kind.
  if (ae_compute_ != vxc::METAL) {
    cv::Mat bgr;
    cv::cvtColor(m, bgr, cv::COLOR_BGRA2BGR);
    cv::Mat exposed;
    if ((err = ae_->Process(bgr, exposed, params)).code_ != vxc::kOk) return err;
    // Owns the new pixel buffer until it is handed out. Take passes the reference to the caller;
    // on an error return the destructor drops it.
    BufferRef p;
    if ((err = ConvertMatToCVPixelBuffer(exposed, p.p)).code_ != vxc::kOk) return err;
    if (kind == vxc::PIXEL_BUFFER) {
      out = vxc::TkAlgoBuffer(vxc::PIXEL_BUFFER, vxc::any(p.Take()));
      return PipelineOk();
    }
    // The Metal frame has its own copy of the pixels, so p keeps its reference here and releases
    // the intermediate buffer on return.
    vxc::TkAlgoBuffer gpu;
    if ((err = ConvertCVPixelBufferToMetalBuffer(p.p, gpu)).code_ != vxc::kOk) return err;
    out = gpu;
    return PipelineOk();
  }

  BufferRef input;  // the exposure's input when it is not the rendered buffer itself
  // Borrowed in both cases, from `rendered` or from `input`, and so never released through this
  // pointer.
  CVPixelBufferRef in_buffer = nullptr;
  if (kind == vxc::PIXEL_BUFFER) {
    in_buffer = vxc::any_cast<CVPixelBufferRef>(rendered.GetBuffer());
  } else {
    if ((err = ConvertMetalBufferToCVPixelBuffer(rendered, input.p, out_width_, out_height_)).code_ != vxc::kOk)
      return err;
    in_buffer = input.p;
  }
  BufferRef p;
  corevideo::PixelBufferAttributes attributes;
  attributes.opengl_compatible = true;
  attributes.metal_compatible = true;
  if (corevideo::PixelBuffer::Create(static_cast<size_t>(out_width_), static_cast<size_t>(out_height_),
                                     corevideo::fmt::k32BGRA, &attributes, &p.p) != corevideo::kReturnSuccess ||
      p.p == nullptr) {
    // Releasing by hand requires clearing p.p as well, or the destructor would release the same
    // buffer a second time.
    if (p.p != nullptr) p.p->Release();
    p.p = nullptr;
    return PipelineFail(vxc::kMetalError, "Failed to create output CVPixelBuffer");
  }
  // Source and destination are separate buffers, and p is handed out only when this call succeeds.
  if ((err = ae_->Process(in_buffer, p.p, params)).code_ != vxc::kOk) return err;
  if (kind == vxc::PIXEL_BUFFER) {
    out = vxc::TkAlgoBuffer(vxc::PIXEL_BUFFER, vxc::any(p.Take()));
    return PipelineOk();
  }
  vxc::TkAlgoBuffer gpu;
  if ((err = ConvertCVPixelBufferToMetalBuffer(p.p, gpu)).code_ != vxc::kOk) return err;
  out = gpu;
  return PipelineOk();
}

}  // namespace vxb
