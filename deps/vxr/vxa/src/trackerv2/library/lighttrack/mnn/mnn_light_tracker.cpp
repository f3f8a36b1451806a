/*
 * Runs the three LightTrack models through MNN pipelines. Construction checks the settings,
 * deciphers sealed files, opens template, search and head in that order and compares their tensor
 * shapes; the outcome stays in status_, which both run methods test first. CreateTemplate must
 * succeed once before RunInference, because it stores the template features that the head takes
 * beside the search features of each frame. The search and head models then run one after the
 * other, and the head's two maps are unpacked into the caller's score and box lists.
 */
#include "lighttrack/mnn/mnn_light_tracker.h"

#include "util/feature_map.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/model_dencrypt.h"
#include "util/tools/log_guard.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxt {

namespace {

constexpr int kLightLoadFailed = 20;

// The pipeline's session (21) and input-name (23) codes stand; any other
// failure to read the model is a model that failed to load.
int OpenCode(int pipeline_status) {
  // For example, 21 stays 21 and 23 stays 23, while a status of 22 becomes 20. Callers can
  // therefore treat 20 as the one code for a model that did not load.
  return pipeline_status == 21 || pipeline_status == 23 ? pipeline_status : kLightLoadFailed;
}

// Guards the fixed indices used later: names and shapes are both counted, because input_names[1]
// may exist while input_shapes[1] does not. More entries than needed are accepted.
bool Usable(const vxa::util::ModelInfo& info, size_t inputs, size_t outputs) {
  return info.input_names.size() >= inputs && info.input_shapes.size() >= inputs &&
         info.output_names.size() >= outputs && info.output_shapes.size() >= outputs;
}

// A tensor the model does not have gives an empty shape, which cannot equal a four-number shape
// from the settings, so a missing output ends as a shape mismatch instead of a null dereference.
std::vector<int> Shape(MNN::Tensor* t) { return t != nullptr ? t->shape() : std::vector<int>(); }

// The sizes are compared first so that b[i] stays in range: {1, 96, 8} against {1, 96, 8, 8} is
// refused before an element is read.
bool SameShape(const std::vector<int>& a, const std::vector<int32_t>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

// The constructor reports failure through status_ alone. The guard is given its address, so
// status_ has to be set before each early return. The steps run from cheap to costly: settings,
// deciphering, opening, then the shape comparison, which needs all three pipelines open.
MNNLightTracker::MNNLightTracker(const LightTrackerConfig& config) : config_(config) {
  vxa::log_util::LogGuard guard("mnn_light_tracker", &status_);
  if (!Usable(config_.template_info, 1, 1) || !Usable(config_.search_info, 1, 1) ||
      !Usable(config_.head_info, 2, 2)) {
    VXA_LOGE("the LightTrack settings name no tensors: no known model name was applied\n");
    status_ = kLightLoadFailed;
    return;
  }
  const vxa::MNNParams params;
  // Sealed model files are all deciphered before any model is built; one
  // that cannot be is reported by the decryptor and the guard alone.
  struct Plain {
    // Owns the deciphered bytes, so each return path of the constructor frees them.
    std::unique_ptr<uint8_t[]> bytes;
    int size = 0;
  };
  Plain plain[3];
  // Read once, so that all three models are opened the same way.
  const bool sealed = vxa::ModelDencrypt::GetInstance()->GetUseEncryptModel();
  if (sealed) {
    // This order fixes the meaning of plain[0], plain[1] and plain[2] in the calls to open below.
    const std::string* paths[] = {&config_.template_model, &config_.search_model, &config_.head_model};
    for (int i = 0; i < 3; ++i) {
      uint8_t* bytes = nullptr;
      if (vxa::ModelDencrypt::GetInstance()->DecryptModel(*paths[i], &bytes, &plain[i].size) != 0 ||
          bytes == nullptr || plain[i].size <= 0) {
        // The buffer has no owner yet at this point, and a failed call may still have set it;
        // delete[] on null does nothing.
        delete[] bytes;
        status_ = kLightLoadFailed;
        return;
      }
      plain[i].bytes.reset(bytes);
    }
  }
  // Sealed models are built from the bytes in memory and the others from the path, so one of the
  // two arguments goes unused on each call. Both returns must give the same pointer type, since
  // the lambda's return type is deduced from them.
  auto open = [&params, sealed](const std::string& path, const Plain& model, const vxa::util::ModelInfo& info) {
    const auto description = std::make_shared<vxa::util::PlainModelDescription>(info);
    if (sealed) {
      return std::make_shared<vxa::util::MNNPipeline>(model.bytes.get(), static_cast<uint32_t>(model.size),
                                                      description, params);
    }
    return std::make_shared<vxa::util::MNNPipeline>(path, description, params);
  };
  template_pipeline_ = open(config_.template_model, plain[0], config_.template_info);
  if (template_pipeline_->IsOpen() != 0) {
    status_ = OpenCode(template_pipeline_->IsOpen());
    // OpenCode yields only 20, 21 or 23 here, so the last branch stands for 23, the missing input
    // tensor.
    if (status_ == kLightLoadFailed) {
      VXA_LOGE("Create template net failed, please check template model path\n");
    } else if (status_ == 21) {
      VXA_LOGE("Create template session failed, please check LightTrackerConfig\n");
    } else {
      VXA_LOGE("Create template input tensor failed\n");
    }
    return;
  }
  // Reached only with the template model open. If this one fails, the head pipeline is never
  // created, which is why the run methods must look at status_ before touching a pipeline.
  search_pipeline_ = open(config_.search_model, plain[1], config_.search_info);
  if (search_pipeline_->IsOpen() != 0) {
    status_ = OpenCode(search_pipeline_->IsOpen());
    if (status_ == kLightLoadFailed) {
      VXA_LOGE("Create search net failed, please check search model path\n");
    } else if (status_ == 21) {
      VXA_LOGE("Create search session failed, please check LightTrackerConfig\n");
    } else {
      VXA_LOGE("Create search input tensor failed\n");
    }
    return;
  }
  head_pipeline_ = open(config_.head_model, plain[2], config_.head_info);
  if (head_pipeline_->IsOpen() != 0) {
    // A head file that does not load is reported by the guard's line only.
    status_ = OpenCode(head_pipeline_->IsOpen());
    if (status_ == 21) VXA_LOGE("Create head session failed, please check LightTrackerConfig\n");
    if (status_ == 23) VXA_LOGE("Create head input tensor failed\n");
    return;
  }
  // The head reads the template and search outputs as they are: each of its
  // inputs must have the shape of the output that feeds it, else the copy
  // into it would fail on every frame and the head would run on stale data.
  const std::vector<int> template_in = Shape(template_pipeline_->GetInputTensorData(config_.template_info.input_names[0]));
  const std::vector<int> search_in = Shape(search_pipeline_->GetInputTensorData(config_.search_info.input_names[0]));
  const std::vector<int> template_out = Shape(template_pipeline_->GetOutputTensorData(config_.template_info.output_names[0]));
  const std::vector<int> search_out = Shape(search_pipeline_->GetOutputTensorData(config_.search_info.output_names[0]));
  const std::vector<int> head_in0 = Shape(head_pipeline_->GetInputTensorData(config_.head_info.input_names[0]));
  const std::vector<int> head_in1 = Shape(head_pipeline_->GetInputTensorData(config_.head_info.input_names[1]));
  const std::vector<int> cls = Shape(head_pipeline_->GetOutputTensorData(config_.head_info.output_names[0]));
  const std::vector<int> reg = Shape(head_pipeline_->GetOutputTensorData(config_.head_info.output_names[1]));
  // Each tensor is held against the settings, then the models against each other. With
  // "mmtracking" the head declares {1, 256, 8, 8} while the template gives {1, 96, 8, 8}, so
  // head_in0 == template_out cannot hold together with both declarations. The size() == 4 tests
  // must stay ahead of cls[1] and reg[1], because && stops at the first false and so keeps those
  // indices in range.
  const bool ok = SameShape(template_in, config_.template_info.input_shapes[0]) &&
                  SameShape(search_in, config_.search_info.input_shapes[0]) &&
                  SameShape(template_out, config_.template_info.output_shapes[0]) &&
                  SameShape(search_out, config_.search_info.output_shapes[0]) &&
                  SameShape(head_in0, config_.head_info.input_shapes[0]) &&
                  SameShape(head_in1, config_.head_info.input_shapes[1]) && head_in0 == template_out &&
                  head_in1 == search_out && SameShape(cls, config_.head_info.output_shapes[0]) &&
                  SameShape(reg, config_.head_info.output_shapes[1]) && cls.size() == 4 && reg.size() == 4 &&
                  cls[1] == 1 && reg[1] == 4 && cls[2] == reg[2] && cls[3] == reg[3];
  if (!ok) {
    VXA_LOGE("the LightTrack models do not fit together: each head input must have the shape of the output "
             "feeding it, with one score and four box planes over one grid\n");
    // The pipelines stay open, but this code makes both run methods return at once.
    status_ = kLightModelShapeMismatch;
  }
}

MNNLightTracker::~MNNLightTracker() = default;

// Replaces the stored template only after every step has succeeded; a failed call leaves the
// previous features in use.
int MNNLightTracker::CreateTemplate(const cv::Mat& input) {
  if (status_ != 0) return status_;
  // CAFFE is MNN's channel-first order, as in the declared {1, 3, 127, 127}. A refused input skips
  // the run, since || stops at the first failure.
  if (template_pipeline_->SetInputTensorData(input, config_.template_info.input_names[0], MNN::Tensor::CAFFE) != 0 ||
      template_pipeline_->RunSession() != 0) {
    VXA_LOGE("run template session failed\n");
    return kLightRunFailed;
  }
  const auto map = template_pipeline_->GetOutputFeatureMapData<float>(config_.template_info.output_names[0]);
  // Converted into a local first, so a failed conversion cannot disturb template_features_.
  cv::Mat features;
  if (!map || vxa::ConvertFeatureMap2Mat(*map, vxa::kTensorFormatInterleaved, &features) != 0) {
    return kLightRunFailed;
  }
  template_features_ = features;
  return 0;
}

// The output arguments are handed on only to ReadHeadOutputs at the end, so a failure in an
// earlier step leaves the caller's values as they were.
int MNNLightTracker::RunInference(const cv::Mat& input, cv::Size_<int>& map_size, std::vector<float>& cls,
                                  std::vector<std::vector<float>>& reg) {
  if (status_ != 0) return status_;
  // Empty until the first successful CreateTemplate.
  if (template_features_.empty()) return kLightNoTemplate;
  if (search_pipeline_->SetInputTensorData(input, config_.search_info.input_names[0], MNN::Tensor::CAFFE) != 0 ||
      search_pipeline_->RunSession() != 0) {
    return kLightRunFailed;
  }
  const auto feat = search_pipeline_->GetOutputFeatureMapData<float>(config_.search_info.output_names[0]);
  cv::Mat search_features;
  if (!feat || vxa::ConvertFeatureMap2Mat(*feat, vxa::kTensorFormatInterleaved, &search_features) != 0) {
    return kLightRunFailed;
  }
  // A refused copy is a failed frame: the head never runs on what an
  // earlier frame left in its inputs.
  if (head_pipeline_->SetInputTensorData(template_features_, config_.head_info.input_names[0], MNN::Tensor::CAFFE) !=
          0 ||
      head_pipeline_->SetInputTensorData(search_features, config_.head_info.input_names[1], MNN::Tensor::CAFFE) != 0 ||
      head_pipeline_->RunSession() != 0) {
    return kLightRunFailed;
  }
  // Output 0 must be the score map and output 1 the box map. A null score map needs no test here,
  // because ReadHeadOutputs answers it with kLightRunFailed.
  return ReadHeadOutputs(head_pipeline_->GetOutputFeatureMapData<float>(config_.head_info.output_names[0]),
                         head_pipeline_->GetOutputFeatureMapData<float>(config_.head_info.output_names[1]), map_size,
                         cls, reg);
}

}  // namespace vxt
