/*
 * Runs the matting model through an MNN session whose own state inputs carry the memory from frame
 * to frame. The constructor settles the cache file, opens the pipeline, sets the image
 * normalisation and then zeroes the states; a failure stays in status, which Segment returns.
 * Segment fills the image input, runs the session, checks the matte and the four state pairs, then
 * writes the mask and copies the state outputs onto the state inputs. Frames of one sequence
 * therefore have to arrive in order.
 */
#include "segmentor/rvm/mnn/mnn_rvmsegmentor.h"

#include <optional>
#include <string>
#include <vector>

#include "segmentor/rvm/rvm_preprocess.h"
#include "segmentor/segment_util.h"
#include "util/feature_map.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxa {
namespace rvm {

namespace {

// The matte read where the session keeps it: a four-axis tensor in batch,
// channel, height, width order needs no host copy.
class MnnRvmMatteView : public FeatureMap<float> {
 public:
  // Borrows the tensor's memory, so the view must not outlive the tensor. Fits has to be asked
  // first, as nothing is checked here.
  explicit MnnRvmMatteView(const MNN::Tensor* t)
      : data_(t->host<float>()), c_(t->length(1)), h_(t->length(2)), w_(t->length(3)),
        count_(t->elementSize()) {}
  static bool Fits(const MNN::Tensor* t) {
    return t->dimensions() == 4 && t->getDimensionType() != MNN::Tensor::TENSORFLOW &&
           t->getType().code == 2 && t->getType().bits == 32 && t->host<float>() != nullptr;
  }
  int Channel() const override { return c_; }
  int Width() const override { return w_; }
  int Height() const override { return h_; }
  int ElementSize() const override { return count_; }
  float* Ptr() const override { return data_; }
  // The index is widened to size_t before multiplying. With 3 channels of 4 x 5, At(1, 2, 3, 4)
  // reads ((1 * 3 + 2) * 4 + 3) * 5 + 4 = 119, the last value of two batches.
  float At(int n, int c, int h, int w) const override {
    return data_[((static_cast<size_t>(n) * c_ + c) * h_ + h) * w_ + w];
  }

 private:
  float* data_;
  int c_, h_, w_, count_;
};

}  // namespace

MNNRvmSegmentor::MNNRvmSegmentor(const std::string& model_path, const RvmConfig& rvm_config) : config(rvm_config) {
  status = 0;
  log_util::LogGuard guard("mnn_rvmsegmentor", &status);
  if (!config.model_description || !RvmDescriptionUsable(config.model_description->GetExtraInfo())) {
    VXA_LOGE("MNNRvmSegmentor: no matting model is described for version \"%s\"", config.version.c_str());
    status = 148;
    return;
  }
  const ModelExtraInfo& info = config.model_description->GetExtraInfo();
  model_info = info;
  // The name must be set before the pipeline is built from these parameters. It carries the
  // version and the GPU mode, which keeps their caches apart: directory /tmp, version 6befe24e and
  // mode 4 give /tmp/cl_cache_6befe24e_GpuMode4.
  if (!config.cache_dir.empty() && config.mnn_params.forward_type == 1) {
    config.mnn_params.cache_file =
        config.cache_dir + "/" + "cl_cache_" + config.version + "_GpuMode" + std::to_string(config.mnn_params.gpu_mode);
  }
  pipeline = std::make_shared<util::MNNPipeline>(model_path, config.model_description, config.mnn_params);
  status = pipeline->IsOpen();
  if (status != 0) return;
  status = pipeline->InitImageProcess(info.means, info.norms, "RGB", "RGB", "BILINEAR");
  if (status != 0) return;
  // Input 0 is the image, so the states start at 1. A state of {1, 64, 14, 26} is set from a
  // column of 23296 zeros.
  for (size_t k = 1; k <= 4; ++k) {
    int n = 1;
    for (int v : info.input_shapes[k]) n *= v;
    pipeline->SetInputTensorData(cv::Mat::zeros(n, 1, CV_32FC1), info.input_names[k], MNN::Tensor::CAFFE);
  }
}

int MNNRvmSegmentor::Segment(const cv::Mat& image, SegmentationResult& result) {
  if (image.data == nullptr || image.total() == 0) return 2;
  if (status != 0) return status;
  cv::Mat& blob = blob_;
  // The frame is prepared straight into the session's image input when that
  // holds planar floats, so handing it over below copies nothing.
  MNN::Tensor* src = pipeline->GetInputTensorData(model_info.input_names[0]);
  if (src != nullptr && src->dimensions() == 4 && src->getDimensionType() == MNN::Tensor::CAFFE &&
      src->getType().code == 2 && src->getType().bits == 32 && src->host<float>() != nullptr) {
    // blob is a reference, so this points blob_ itself at the session's memory, which the matrix
    // does not own.
    blob = cv::Mat(1, src->elementSize(), CV_32F, src->host<float>());
  }
  RvmPreprocessFrame(image, config, blob);
  int code = pipeline->SetInputTensorData(blob, model_info.input_names[0], MNN::Tensor::CAFFE);
  if (code != 0) return code;
  code = pipeline->RunSession();
  if (code != 0) return code;

  MNN::Tensor* matte = pipeline->GetOutputTensorData(model_info.output_names[0]);
  if (matte == nullptr) {
    VXA_LOGE("MNNRvmSegmentor: the model gave no matte \"%s\"", model_info.output_names[0].c_str());
    return 23;
  }
  MNNFeatureMap<float> matte_copy;
  // Both holders are declared outside the branch because matte_ptr refers to one of them until the
  // mask is written; the optional stays empty when the view does not fit.
  std::optional<MnnRvmMatteView> matte_view;
  const FeatureMap<float>* matte_ptr = &matte_copy;
  if (MnnRvmMatteView::Fits(matte)) {
    matte_view.emplace(matte);
    matte_ptr = &*matte_view;
  } else {
    matte_copy.Create(matte, true);
  }
  const FeatureMap<float>& matte_map = *matte_ptr;
  const std::vector<int>& out_shape = model_info.output_shapes[0];
  // Matching height, width and element count leave room for one channel only: at 288 x 512 the
  // count must be 147456.
  if (matte_map.Height() != out_shape[2] || matte_map.Width() != out_shape[3] ||
      matte_map.ElementSize() != out_shape[2] * out_shape[3]) {
    VXA_LOGE("MNNRvmSegmentor: matte of %d x %d, expected %d x %d", matte_map.Width(), matte_map.Height(),
             out_shape[3], out_shape[2]);
    return 14;
  }
  // The state copies are checked before anything is written, so a model
  // that breaks the contract leaves the matte and the states as they were.
  static const std::string kStateOut[4] = {"r1o", "r2o", "r3o", "r4o"};
  static const std::string kStateIn[4] = {"r1i", "r2i", "r3i", "r4i"};
  const auto& outputs = pipeline->GetOutputTensorDataAll();
  MNN::Tensor* from[4] = {nullptr, nullptr, nullptr, nullptr};
  MNN::Tensor* to[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int k = 0; k < 4; ++k) {
    auto o = outputs.find(kStateOut[k]);
    MNN::Tensor* i = pipeline->GetInputTensorData(kStateIn[k]);
    if (o == outputs.end() || i == nullptr) {
      VXA_LOGE("MNNRvmSegmentor: the model lacks state r%do or r%di", k + 1, k + 1);
      return 23;
    }
    // Shape and bit width must both agree, as the copy at the end moves one tensor straight onto
    // the other.
    if (o->second->shape() != i->shape() || o->second->getType().bits != i->getType().bits) {
      VXA_LOGE("MNNRvmSegmentor: state r%do does not fit r%di", k + 1, k + 1);
      return 14;
    }
    from[k] = o->second;
    to[k] = i;
  }
  FeatureMapToSeg(matte_map, result.mask, 1);
  for (int k = 0; k < 4; ++k) to[k]->copyFromHostTensor(from[k]);
  return 0;
}

}  // namespace rvm
}  // namespace vxa
