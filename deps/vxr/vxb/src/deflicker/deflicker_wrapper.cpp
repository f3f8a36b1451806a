/*
 * Ties the deflicker facade to an optical-flow model and owns both through raw pointers. Open
 * checks the compute type, builds and opens a new facade, loads the model, and last of all hands
 * the facade a callback that reaches the model. Frames then go straight to the facade, and
 * failures of the flow come back to it as error values. The remaining calls are forwards that do
 * nothing, or report kUninited, while no facade exists.
 */
#include "deflicker/deflicker_wrapper.h"

#include <exception>
#include <string>

#include "llog/llog.h"
#include "perception/flow/upflow/upflow_context.h"

namespace vxb {

namespace {

vxc::aError WrapperOk() { return vxc::aError(vxc::kOk, "", "vxc"); }

// Runs the wrapper's current flow model on a frame pair.
struct FlowCallback {
  // Refers to the wrapper's pointer member rather than holding a copy of its value, so a call sees
  // whichever model is current. The wrapper must therefore outlive the callback.
  vxa::flow::FlowEstimator* const& estimator;

  vxc::aError operator()(const cv::Mat& cur, const cv::Mat& neighbour, cv::Mat& flow) const {
    if (estimator == nullptr) {
      LLOGE << "vxc: operator(): !ai_flow_estimator_";
      return vxc::aError(vxc::kException, "ai flow failed", "vxc");
    }
    int code = 0;
    try {
      code = estimator->Estimate(cur, neighbour, flow);
    } catch (const std::exception& e) {
      LLOGE << "ai_flow_estimator Estimate raised: " << e.what();
      // An exception becomes a nonzero code, so it takes the same failure path as a refused
      // estimate and does not unwind through the facade.
      code = -1;
    }
    if (code != 0) {
      LLOGE << "ai_flow_estimator Estimate failed: " << code;
      return vxc::aError(vxc::kException, "ai flow failed", "vxc");
    }
    return WrapperOk();
  }
};

}  // namespace

DeflickerWrapper::~DeflickerWrapper() {
  // The facade goes first because its callback refers to ai_flow_estimator_.
  delete deflicker_;
  deflicker_ = nullptr;
  delete ai_flow_estimator_;
  ai_flow_estimator_ = nullptr;
}

bool DeflickerWrapper::IsComputeTypeSupport(vxc::eComputeType type) {
  return vxc::Deflicker::IsComputeTypeSupport(type);
}

vxc::aError DeflickerWrapper::Open(vxc::eComputeType compute_type, const vxc::DeflickerParams& params) {
  static const char kCheck[] = "!vxc::Deflicker::IsComputeTypeSupport(compute_type)";
  if (!vxc::Deflicker::IsComputeTypeSupport(compute_type)) {
    LLOGE << "vxc: Open: " << kCheck;
    return vxc::aError(vxc::kUnsupport, kCheck, "vxc");
  }
  // Reached only for a supported type, so a refused type leaves an earlier facade and model as
  // they were.
  delete deflicker_;
  deflicker_ = new vxc::Deflicker();
  const vxc::aError err = deflicker_->Open(compute_type, params);
  if (err.code_ != vxc::kOk) {
    LLOGE << "vxc: " << err;
    return err;
  }

  vxa::flow::UPFlowConfig config(vxa::flow::kUPFlowDeflick, params.flow_inference_h, params.flow_inference_w,
                                 params.minv, params.maxv, 1, 0, 0);
  config.mnn_params.forward_type = 0;  // the engine's CPU back end
  config.mnn_params.precision = 1;     // low precision
  LLOGI << "Deflicker model_path:" << params.model_path << "flow_inference_w:" << params.flow_inference_w
        << " flow_inference_h:" << params.flow_inference_h << " minv:" << params.minv << " maxv:" << params.maxv
        << " mnn_device:" << config.mnn_params.forward_type;

  // The facade's callback reads ai_flow_estimator_ on every call; it is set
  // only once the new model is in place.
  delete ai_flow_estimator_;
  ai_flow_estimator_ = nullptr;
  try {
    // If the constructor throws, the assignment does not happen and the pointer stays null for the
    // check below.
    ai_flow_estimator_ = new vxa::flow::UPFlowContext(params.model_path, vxa::kAIEngineMNN, config);
  } catch (const std::exception& e) {
    LLOGE << "failed to create flow estimator: " << e.what();
  }
  if (ai_flow_estimator_ == nullptr || ai_flow_estimator_->IsOpen() != 0) {
    LLOGE << "failed to create flow estimator, error code";
    return vxc::aError(vxc::kException, "", "vxc");
  }
  deflicker_->SetAIFlowCallback(FlowCallback{ai_flow_estimator_});
  return WrapperOk();
}

// The setting goes to the current facade only: a call before Open is dropped, and it has to be
// repeated after another Open, which builds a new facade.
void DeflickerWrapper::SetPixelFormat(vxc::ePixelFormat format) {
  if (deflicker_ != nullptr) deflicker_->SetPixelFormat(format);
}

void DeflickerWrapper::SetPanoMode(bool pano) {
  if (deflicker_ != nullptr) deflicker_->SetPanoMode(pano);
}

vxc::aError DeflickerWrapper::Deflick(const cv::Mat& src, cv::Mat& dst) {
  if (deflicker_ == nullptr) {
    LLOGE << "vxc: Deflick: !deflicker_";
    return vxc::aError(vxc::kUninited, "!deflicker_", "vxc");
  }
  return deflicker_->Deflick(src, dst);
}

void DeflickerWrapper::ResetProgress() {
  if (deflicker_ != nullptr) deflicker_->ResetProgress();
}

}  // namespace vxb
