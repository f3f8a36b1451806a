/*
 * Defines the blend operations as placeholders that touch no data and return kNotImplement, except
 * RefineStaticSeam, which reports kOk so that callers can go on. The signatures equal those of the
 * working definitions, so a program can link only one of the two sets.
 */
#include "elastic_flow_stitch/blend/blend_common.h"

namespace vxc {
namespace elasticflow {

namespace {
vxc::aError PendingOp() { return vxc::aError(vxc::kNotImplement, "", "vxc"); }
}  // namespace

vxc::aError BlendTools::GraphCutSeamFinder(double) { return PendingOp(); }
vxc::aError BlendTools::RefineStaticSeam() { return vxc::aError(vxc::kOk, "", "vxc"); }
vxc::aError BlendTools::BlenderCV(cv::Mat&, cv::Mat&, BlenderMethod) { return PendingOp(); }
vxc::aError BlendTools::MultiBlender(cv::Mat&, cv::Mat&, int) { return PendingOp(); }
vxc::aError BlendTools::AddSeams(cv::Mat&, float) { return PendingOp(); }
vxc::aError BlendTools::TemplateBlenderRGBX(cv::Mat&, cv::Mat&) { return PendingOp(); }
vxc::aError BlendTools::TemplateBlenderNV12(cv::Mat&, cv::Mat&) { return PendingOp(); }
vxc::aError BlendTools::MLPCompensatorRGBX(double) { return PendingOp(); }

}  // namespace elasticflow
}  // namespace vxc
