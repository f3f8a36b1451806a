/*
 * Renders the window on the CPU by looking up each output pixel's source position in a map and
 * letting OpenCV interpolate there. `UpdateParam` rebuilds the map when the parameters change, and
 * `RenderWindow` applies it to one input frame, so frames with an unchanged view share the same
 * map. The input must have the size given to `Init`.
 */
#include "render_projection/equi2plane_render/equi2plane_render_cpu.h"

#include <opencv2/imgproc.hpp>

#include "hpc/hpctrace/hpctrace.h"
#include "llog/llog_message.h"
#include "render_projection/render_util.h"
#include "render_projection/uv_map_build.h"

namespace vxc {

namespace {

aError EquiCpuRefuse(const char* function, errCode code, const char* check) {
  LLOGE << "vxc: " << function << ": " << check;
  return aError(code, check, "vxc");
}

}  // namespace

aError TkEqui2PlaneRenderCpu::Init(int width, int height, RenderGPUDeviceInfo device) {
  return TkEqui2PlaneRenderBase::Init(width, height, device);
}

aError TkEqui2PlaneRenderCpu::UpdateParam(const TkRenderProjectParam& param) {
  hpc::TraceScope trace("TkEqui2PlaneRenderCpu::UpdateParam");
  // Repeating the last accepted set costs no map rebuild.
  if (last_param_ && *last_param_ == param) return aError(kOk, "", "vxc");
  aError err = TkEqui2PlaneRenderBase::UpdateParam(param);
  if (err.code_ != kOk) {
    LLOGE << "vxc: " << err;
    return err;
  }
  // Remembered only once accepted, so that a refused set is refused again.
  last_param_ = std::make_shared<TkRenderProjectParam>(param);
  // The map of the last view is refilled in place (same size, same buffer).
  BuildUVMap(&projection_, mapxy_);
  return aError(kOk, "", "vxc");
}

aError TkEqui2PlaneRenderCpu::RenderWindow(const std::vector<TkAlgoBuffer>& inFrames, TkAlgoBuffer* outFrame) {
  hpc::TraceScope trace("TkEqui2PlaneRenderCpu::RenderWindow");
  if (!initialized_) return EquiCpuRefuse("RenderWindow", kUninited, "!initialized_");
  if (inFrames.size() != 1) return EquiCpuRefuse("RenderWindow", kInvalidParam, "inFrames.size() != 1");
  if (outFrame == nullptr) return EquiCpuRefuse("RenderWindow", kInvalidParam, "outFrame == nullptr");
  const TkAlgoBuffer input = inFrames[0];
  // Reached when no parameter set has been accepted yet: the map is then made from the projection
  // as it stands, and the size check below refuses it unless it agrees with `viewSize_`.
  if (mapxy_.empty()) {
    hpc::TraceScope mapTrace("TkEqui2PlaneRenderCpu::RenderWindow::CreateUVMap");
    mapxy_ = RenderUtil::CreateUVMap(&projection_);
  }
  if (mapxy_.size() != viewSize_) return EquiCpuRefuse("RenderWindow", kException, "mapxy_.size() != viewSize_");

  const TkAlgoBufferType inKind = input.GetBufferType(), outKind = outFrame->GetBufferType();
  // Shared by both buffer kinds. The map sets the size of the result, and positions outside the
  // source are filled with zeros by the constant border.
  auto remapInto = [this](const cv::Mat& src, cv::Mat& dst) {
    hpc::TraceScope remapTrace("TkEqui2PlaneRenderCpu::RenderWindow::remap");
    try {
      cv::remap(src, dst, mapxy_, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    } catch (const cv::Exception& e) {
      // A depth or size remap cannot take must not leave as an exception.
      LLOGE << "vxc: " << "RenderWindow" << ": " << e.what();
      return aError(kOpencvError, "cv::remap", "vxc");
    }
    return aError(kOk, "", "vxc");
  };
  // The kinds are compared first because the casts below ask for exactly these types.
  if (inKind == MAT_PTR && outKind == MAT_PTR) {
    const auto inputMatPtr = any_cast<std::shared_ptr<cv::Mat>>(input.GetBuffer());
    const auto outputMatPtr = any_cast<std::shared_ptr<cv::Mat>>(outFrame->GetBuffer());
    if (!inputMatPtr) return EquiCpuRefuse("RenderWindow", kInvalidParam, "inputMatPtr == nullptr");
    if (!outputMatPtr) return EquiCpuRefuse("RenderWindow", kInvalidParam, "outputMatPtr == nullptr");
    if (inputMatPtr->empty()) return EquiCpuRefuse("RenderWindow", kInvalidParam, "inputMatPtr->empty()");
    if (inputMatPtr->cols == 0 || inputMatPtr->rows == 0)
      return EquiCpuRefuse("RenderWindow", kInvalidParam, "inputMatPtr->cols == 0 || inputMatPtr->rows == 0");
    // The map holds pixel positions for a source of `mapSize_`, so a frame of another size would
    // be sampled in the wrong places.
    if (inputMatPtr->size() != mapSize_)
      return EquiCpuRefuse("RenderWindow", kInvalidParam, "inputMatPtr->size() != mapSize_");
    // `create` keeps the existing pixels' memory if size and type already match, so a caller can
    // reuse one output across frames.
    outputMatPtr->create(viewSize_, inputMatPtr->type());
    return remapInto(*inputMatPtr, *outputMatPtr);
  }
  // An output of kind `NONE` is accepted too: `dst` then starts empty and `cv::remap` allocates
  // it.
  if (inKind == MAT && (outKind == MAT || outKind == NONE)) {
    const cv::Mat inputMat = any_cast<cv::Mat>(input.GetBuffer());
    if (inputMat.empty()) return EquiCpuRefuse("RenderWindow", kInvalidParam, "inputMat.empty()");
    if (inputMat.cols == 0 || inputMat.rows == 0)
      return EquiCpuRefuse("RenderWindow", kInvalidParam, "inputMat.cols == 0 || inputMat.rows == 0");
    if (inputMat.size() != mapSize_) return EquiCpuRefuse("RenderWindow", kInvalidParam, "inputMat.size() != mapSize_");
    cv::Mat dst;
    // Copying a `cv::Mat` shares its pixels, so an output of fitting size and type is written in
    // place.
    if (outKind == MAT) dst = any_cast<cv::Mat>(outFrame->GetBuffer());
    const aError err = remapInto(inputMat, dst);
    // Returns before `outFrame` is assigned, so a failed remap does not replace the caller's
    // buffer object.
    if (err.code_ != kOk) return err;
    *outFrame = TkAlgoBuffer(MAT, any(dst));
    return aError(kOk, "", "vxc");
  }
  // Mixed kinds end here, for example a `MAT_PTR` input with a `MAT` output.
  return aError(kInvalidParam, "", "vxc");
}

}  // namespace vxc
