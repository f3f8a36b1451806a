/*
 * Follows one object from frame to frame by correlating features of the current image with kernels
 * made from the first one. SiamRPNTrackerTemplatev2 crops the target, runs a backbone and a neck
 * network and hands out four kernel tensors; SiamRPNTrackerDetectv2 takes them over in Init and
 * correlates with them in each Update. A step runs crop, search network, four depthwise
 * correlations, head network, anchor decoding and scoring, and then stores the new centre, size
 * and crop sides, from which the next step starts. Both classes record loading problems in
 * open_status_ instead of throwing, and their main methods refuse to work while it is non-zero.
 * Init has to succeed before Update can get past the correlation stage.
 */
#include "trackerv2/library/siamrpn/mnn/mnn_siamrpn_tracker.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "llog/llog_message.h"
#include "mnn/image_process.h"
#include "mnn/interpreter.h"
#include "mnn/tensor.h"
#include "trackerv2/library/siamrpn/ios/coreml_siamrpn_detector.h"
#include "trackerv2/library/tracking_input.h"
#include "util/model_dencrypt.h"
#include "util/model_watch_dog.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxt {

namespace {

// Planar channels to groups of four lanes; lanes without a channel hold 0.
void PackC4(const float* src, float* dst, int channels, size_t plane) {
  // Rounds up, so 6 channels take 2 groups. Channel 5 then lies in group 1, lane 1, and its pixel
  // p lands at dst[plane * 4 + p * 4 + 1]. The destination must hold groups * plane * 4 floats,
  // which is more than the source when channels is not a multiple of 4.
  const int groups = (channels + 3) / 4;
  for (int q = 0; q < groups; ++q) {
    float* g = dst + static_cast<size_t>(q) * plane * 4;
    for (int l = 0; l < 4; ++l) {
      const int c = q * 4 + l;
      if (c < channels) {
        const float* s = src + static_cast<size_t>(c) * plane;
        for (size_t p = 0; p < plane; ++p) g[p * 4 + static_cast<size_t>(l)] = s[p];
      } else {
        // The buffers come from new float[] without initial values, so the spare lanes have to be
        // written: the correlation computes all four lanes of a group whether or not a channel is
        // behind them.
        for (size_t p = 0; p < plane; ++p) g[p * 4 + static_cast<size_t>(l)] = 0.f;
      }
    }
  }
}

}  // namespace

bool DepthwiseConv2DPackC4_S1D1P0B0(const float* input, const float* kernel, float* output, int channels,
                                    int height, int width, int kernel_height, int kernel_width) {
  if (input == nullptr || kernel == nullptr || output == nullptr) return false;
  if (channels < 1 || kernel_height < 1 || kernel_width < 1 || kernel_height > height || kernel_width > width) {
    return false;
  }
  // A valid correlation keeps the positions where the whole kernel lies inside the input: a 31 x
  // 31 map under a 7 x 7 kernel gives 25 x 25. The checks above keep both sides at 1 or more.
  const int out_h = height - kernel_height + 1;
  const int out_w = width - kernel_width + 1;
  const int groups = (channels + 3) / 4;
  const size_t in_plane = static_cast<size_t>(height) * static_cast<size_t>(width);
  const size_t k_plane = static_cast<size_t>(kernel_height) * static_cast<size_t>(kernel_width);
  const size_t out_plane = static_cast<size_t>(out_h) * static_cast<size_t>(out_w);
  const size_t g = static_cast<size_t>(groups);

  std::unique_ptr<float[]> packed_in(new float[g * in_plane * 4]);
  std::unique_ptr<float[]> packed_k(new float[g * k_plane * 4]);
  std::unique_ptr<float[]> packed_out(new float[g * out_plane * 4]);
  // Scratch space for one group, refilled for each q. It grows with kernel area times output area,
  // so large kernels on large maps cost memory here.
  std::unique_ptr<float[]> column(new float[k_plane * out_plane * 4]);
  PackC4(input, packed_in.get(), channels, in_plane);
  PackC4(kernel, packed_k.get(), channels, k_plane);

  for (int q = 0; q < groups; ++q) {
    const float* in_g = packed_in.get() + static_cast<size_t>(q) * in_plane * 4;
    const float* k_g = packed_k.get() + static_cast<size_t>(q) * k_plane * 4;
    float* out_g = packed_out.get() + static_cast<size_t>(q) * out_plane * 4;
    // Block t = ky * kW + kx holds, per output pixel, the input pixel under
    // tap t, so every tap reads one contiguous run.
    for (int ky = 0; ky < kernel_height; ++ky) {
      for (int kx = 0; kx < kernel_width; ++kx) {
        float* block = column.get() + (static_cast<size_t>(ky) * kernel_width + kx) * out_plane * 4;
        for (int oy = 0; oy < out_h; ++oy) {
          // Output row oy under tap (ky, kx) reads input row oy + ky from column kx on. With width
          // 5 and a 3 x 3 kernel, tap (1, 2) at oy = 0 starts at float (1 * 5 + 2) * 4 = 28 and
          // copies 3 pixels of 4 lanes, ending at the row's last pixel.
          const float* run = in_g + (static_cast<size_t>(oy + ky) * width + kx) * 4;
          float* dst = block + static_cast<size_t>(oy) * out_w * 4;
          for (size_t i = 0; i < static_cast<size_t>(out_w) * 4; ++i) dst[i] = run[i];
        }
      }
    }
    const float* col = column.get();
    // Each task writes the four floats of its own pixel p and otherwise reads shared data, so no
    // locking is needed. The call returns when all pixels are done, which lets the next group
    // overwrite the column buffer.
    tbb::parallel_for(size_t{0}, out_plane, [col, k_g, out_g, k_plane, out_plane](size_t p) {
      float acc[4];
      // Tap 0 seeds the sum and the loop below starts at 1; k_plane is at least 1, so this read is
      // valid.
      for (int l = 0; l < 4; ++l) acc[l] = col[p * 4 + l] * k_g[l];
      for (size_t t = 1; t < k_plane; ++t) {
        const float* x = col + (t * out_plane + p) * 4;
        const float* k = k_g + t * 4;
        for (int l = 0; l < 4; ++l) {
          acc[l] = k[l] * x[l] + acc[l];
        }
      }
      for (int l = 0; l < 4; ++l) out_g[p * 4 + l] = acc[l];
    });
  }

  // Back to planar order: channel c sits in group c / 4, lane c % 4, with a step of 4 floats
  // between pixels. The loop stops at channels, so the padding lanes are dropped.
  for (int c = 0; c < channels; ++c) {
    const float* src = packed_out.get() + static_cast<size_t>(c / 4) * out_plane * 4 + static_cast<size_t>(c % 4);
    float* dst = output + static_cast<size_t>(c) * out_plane;
    for (size_t p = 0; p < out_plane; ++p) dst[p] = src[p * 4];
  }
  return true;
}


namespace {

constexpr int kFeatureCount = 4;
constexpr int kHeadOutputCount = 2;
const char* const kInputNames[kFeatureCount] = {"input_0", "input_1", "input_2", "input_3"};
const char* const kOutputNames[kFeatureCount] = {"output_0", "output_1", "output_2", "output_3"};
// Head input i correlates search feature / template kernel kPairs[i].
constexpr int kPairs[kFeatureCount] = {0, 2, 1, 3};

// N, C, H, W of a 4-D tensor whatever its dimension order; empty otherwise.
std::vector<int> Nchw(const MNN::Tensor* t) {
  // The empty result doubles as a failure value: it equals no four-element shape, so callers can
  // compare a missing tensor directly and see a mismatch.
  if (t == nullptr || t->dimensions() != 4) return {};
  const std::vector<int> s = t->shape();
  // The reported order here is N, H, W, C, so {1, 31, 31, 256} becomes {1, 256, 31, 31}.
  if (t->getDimensionType() == MNN::Tensor::TENSORFLOW) return {s[0], s[3], s[1], s[2]};
  return s;
}

// The model at `path`, deciphered into memory when models are stored sealed.
MNN::Interpreter* LoadModel(const std::string& path) {
  if (vxa::ModelDencrypt::GetInstance()->GetUseEncryptModel()) {
    uint8_t* plain = nullptr;
    int plain_size = 0;
    if (vxa::ModelDencrypt::GetInstance()->DecryptModel(path, &plain, &plain_size) != 0) return nullptr;
    MNN::Interpreter* net = MNN::Interpreter::createFromBuffer(plain, static_cast<size_t>(plain_size));
    // The deciphered buffer belongs to this function and is freed whether or not an interpreter
    // came out of it. A null interpreter is passed on for the caller to test.
    delete[] plain;
    return net;
  }
  return MNN::Interpreter::createFromFile(path.c_str());
}

// A host copy of a session tensor in N, C, H, W order; null when it fails.
std::unique_ptr<MNN::Tensor> HostCopy(const MNN::Tensor* t) {
  if (t == nullptr) return nullptr;
  // Session tensors may use a backend layout such as packed channels, so their memory can't be
  // indexed as planar data. The copy allocates its own planar memory and converts, which the index
  // arithmetic in the decoding and cropping code depends on.
  auto host = std::make_unique<MNN::Tensor>(t, MNN::Tensor::CAFFE, true);
  if (!t->copyToHostTensor(host.get())) return nullptr;
  return host;
}

// For tensors this code created itself. Tensors obtained from a session belong to that session and
// must not be passed here. Clearing the list makes a second call harmless.
void DeleteAll(std::vector<MNN::Tensor*>& tensors) {
  for (MNN::Tensor* t : tensors) delete t;
  tensors.clear();
}

}  // namespace

float SiamrpnFastExp(float x) {
  x = std::max(x, -87.f);
  x = std::min(x, 87.f);
  const double ln2 = 0.6931471805599453;
  const double xd = x;
  // The cast truncates toward zero, so the remainder r lies between -ln2 and ln2 and takes the
  // sign of x. For x = -1, k is -1 and r is about -0.307.
  const int32_t k = static_cast<int32_t>(xd / ln2);
  // Builds 2^k by adding k to the exponent field of 1.0f. The unsigned arithmetic wraps for
  // negative k and still gives the right bits: k = -1 yields 0x3F000000, which is 0.5. The clamp
  // limits k to -125..125, so the exponent stays within the range of normal floats.
  const uint32_t bits = static_cast<uint32_t>(k) * (1u << 23) + 0x3F800000u;
  float scale;
  std::memcpy(&scale, &bits, sizeof(scale));
  const double r = xd - static_cast<double>(k) * ln2;
  const double c5 = 0.008333333767950535, c4 = 0.0416666679084301, c3 = 0.1666666716337204;
  // Horner form of the series 1 + r + r^2/2 + ... up to r^5, evaluated in double and rounded once
  // at the end. For x = -1 it gives about 0.736, and times 0.5 that is 0.368.
  const double poly = ((((c5 * r + c4) * r + c3) * r + 0.5) * r + 1) * r + 1;
  return static_cast<float>(static_cast<double>(scale) * poly);
}

// A failure ends the constructor early but leaves a valid object, so the destructor still runs and
// has to cope with whichever members were set by then. Callers learn of it from IsOpen().
SiamRPNTrackerDetectv2::SiamRPNTrackerDetectv2(const SiamrpnTrackerConfig& config) : config_(config) {
  vxa::log_util::LogGuard guard("mnn_siamrpn_tracker", &open_status_);
  vxa::util::ModelWatchDog::Instance().RegisterModel(reinterpret_cast<uintptr_t>(this), config.siamrpn_detect,
                                                     vxa::util::kModelStatusLoaded);
  engine_ = config.siamrpn_model_engine;
  MNN::BackendConfig low;
  // Low precision applies to the search network; the head schedule below sets no backend config
  // and runs with the defaults. The schedule points at this local, so it has to stay alive until
  // the session is created.
  low.precision = MNN::BackendConfig::Precision_Low;
  MNN::ScheduleConfig search_schedule;
  search_schedule.type = MNN::MNN_FORWARD_CPU;
  search_schedule.numThread = 4;
  search_schedule.backendConfig = &low;
  MNN::ScheduleConfig head_schedule;
  head_schedule.type = MNN::MNN_FORWARD_CPU;
  head_schedule.numThread = 4;

  if (engine_ == "mnn") {
    VXA_LOGI("use mnn engine.\n");
    search_interpreter_.reset(LoadModel(config.siamrpn_detect));
    if (!search_interpreter_) {
      open_status_ = kSiamrpnModelNotLoaded;
      return;
    }
    search_session_ = search_interpreter_->createSession(search_schedule);
    if (search_session_ == nullptr) {
      open_status_ = kSiamrpnSessionNotCreated;
      return;
    }
    search_input_ = search_interpreter_->getSessionInput(search_session_, nullptr);
    if (search_input_ == nullptr) {
      open_status_ = kSiamrpnTensorMismatch;
      return;
    }
    for (const char* name : kOutputNames) {
      // These pointers belong to the session. A name the model lacks is not caught here but in
      // CheckInterface, where its empty shape fails the comparison.
      search_outputs_.push_back(search_interpreter_->getSessionOutput(search_session_, name));
    }
    // The output shapes follow from the input size, so the resize has to come before
    // CheckInterface reads them. It also has to come before releaseModel, which gives up the model
    // buffer that resizing may need.
    search_interpreter_->resizeTensor(search_input_, {1, 3, config_.search_size, config_.search_size});
    search_interpreter_->resizeSession(search_session_);
    search_interpreter_->releaseModel();
  } else {
    VXA_LOGI("use coreml engine.\n");
    // The detector gets the caller's path with the default settings.
    coreml_detector_ = std::make_shared<CoremlSiamrpnDetector>(config.siamrpn_detect, SiamrpnTrackerConfig());
    // A failure here does not stop the constructor: the head is still loaded, and a failure there
    // replaces this code.
    open_status_ = coreml_detector_->IsOpen();
    const SiamrpnModelDescription whole;
    for (const auto& shape : whole.GetModelInfo().output_shapes) {
      // This engine has no session to supply output tensors, so planar host tensors are created
      // for Detect to fill. They are owned by this object, unlike the ones of the other branch.
      search_outputs_.push_back(MNN::Tensor::create(std::vector<int>(shape.begin(), shape.end()),
                                                    MNN::halide_type_of<float>(), nullptr, MNN::Tensor::CAFFE));
    }
  }
  head_interpreter_.reset(LoadModel(config.siamrpn_head));
  if (!head_interpreter_) {
    open_status_ = kSiamrpnModelNotLoaded;
    return;
  }
  head_session_ = head_interpreter_->createSession(head_schedule);
  if (head_session_ == nullptr) {
    open_status_ = kSiamrpnSessionNotCreated;
    return;
  }
  for (const char* name : kInputNames) {
    MNN::Tensor* t = head_interpreter_->getSessionInput(head_session_, name);
    if (t == nullptr) {
      open_status_ = kSiamrpnTensorMismatch;
      return;
    }
    head_inputs_.push_back(t);
  }
  for (int i = 0; i < kHeadOutputCount; ++i) {
    head_outputs_.push_back(head_interpreter_->getSessionOutput(head_session_, kOutputNames[i]));
  }
  head_interpreter_->releaseModel();
  // The shapes are checked once everything has loaded, and an error code left by the detector is
  // kept rather than overwritten.
  if (open_status_ == 0 && !CheckInterface()) open_status_ = kSiamrpnTensorMismatch;
}

bool SiamRPNTrackerDetectv2::CheckInterface() {
  // The kernels are the template neck's outputs; the score map side follows
  // from the crop sizes, and the anchors and window are built for it.
  const auto& neck = config_.template_neck_model_description->GetModelInfo();
  if (neck.output_shapes.empty() || neck.output_shapes[0].size() != 4) return false;
  kernel_h_ = neck.output_shapes[0][2];
  kernel_w_ = neck.output_shapes[0][3];
  if (config_.stride <= 0) return false;
  // With a search side of 255, an exemplar side of 127 and a stride of 8 this is 128 / 8 + 9 = 25.
  // The value sizes the anchors, the window and the correlation maps, so the networks must agree
  // with it.
  score_size_ = (config_.search_size - config_.exemplar_size) / config_.stride + 9;
  const std::vector<int> f = Nchw(search_outputs_[0]);
  if (f.size() != 4 || f[0] != 1 || f[1] < 1 || f[1] != neck.output_shapes[0][1]) {
    VXA_LOGE("search features do not fit the template kernels\n");
    return false;
  }
  for (MNN::Tensor* t : search_outputs_) {
    if (Nchw(t) != f) {
      VXA_LOGE("search outputs differ in shape\n");
      return false;
    }
  }
  channels_ = f[1];
  feature_h_ = f[2];
  feature_w_ = f[3];
  // The correlation output has to match the score map on both axes: features of 31 and kernels of
  // 7 give 31 - 7 + 1 = 25.
  if (kernel_h_ < 1 || kernel_w_ < 1 || kernel_h_ > feature_h_ || kernel_w_ > feature_w_ ||
      feature_h_ - kernel_h_ + 1 != score_size_ || feature_w_ - kernel_w_ + 1 != score_size_) {
    VXA_LOGE("search features of %d x %d do not give a %d x %d score map\n", feature_h_, feature_w_, score_size_,
             score_size_);
    return false;
  }
  const std::vector<int> xcorr = {1, channels_, score_size_, score_size_};
  for (MNN::Tensor* t : head_inputs_) {
    if (Nchw(t) != xcorr) {
      VXA_LOGE("head inputs do not take the correlation maps\n");
      return false;
    }
  }
  // Each anchor has four box offsets and two class scores, stored as whole planes. Update indexes
  // these tensors directly on the strength of this layout.
  if (Nchw(head_outputs_[0]) != std::vector<int>{1, 4 * kAnchorShapes, score_size_, score_size_} ||
      Nchw(head_outputs_[1]) != std::vector<int>{1, 2 * kAnchorShapes, score_size_, score_size_}) {
    VXA_LOGE("head outputs do not hold %d anchors\n", kAnchorShapes * score_size_ * score_size_);
    return false;
  }
  return true;
}

SiamRPNTrackerDetectv2::~SiamRPNTrackerDetectv2() {
  vxa::util::ModelWatchDog::Instance().UnregisterModel(reinterpret_cast<uintptr_t>(this));
  // search_interpreter_ tells the two ownership cases apart. When the model failed to load it is
  // null as well, but then search_outputs_ is empty and deleting it does nothing.
  if (search_interpreter_) {
    search_interpreter_->releaseModel();
    if (search_session_ != nullptr) search_interpreter_->releaseSession(search_session_);
  } else {
    // The compiled-model path owns its host tensors.
    DeleteAll(search_outputs_);
  }
  if (head_interpreter_) {
    head_interpreter_->releaseModel();
    if (head_session_ != nullptr) head_interpreter_->releaseSession(head_session_);
  }
  ReleaseDetectSess();
}

// Frees the tensors of the current track, while the networks stay loaded. A later Update then
// stops at its kernel count check until Init supplies new kernels.
void SiamRPNTrackerDetectv2::ReleaseDetectSess() {
  DeleteAll(kernels_);
  DeleteAll(xcorr_outputs_);
}

// All refusals come before the first change of state, so a failed Init leaves an earlier track as
// it was. Each of those paths deletes the kernels it was given, so the caller must not free or
// reuse them in either case.
int SiamRPNTrackerDetectv2::Init(const cv::Rect_<double>& box, std::vector<MNN::Tensor*> kernels) {
  if (open_status_ != 0) {
    DeleteAll(kernels);
    return kAlgorithmInvalidInput;
  }
  // Written as a negated comparison so that a NaN side is refused too. A box of 8 x 2 sums to
  // exactly 10 and is refused.
  if (!(box.width + box.height > 10) || !std::isfinite(box.x) || !std::isfinite(box.y) ||
      !std::isfinite(box.width) || !std::isfinite(box.height)) {
    VXA_LOGE("object bbox is too small.\n");
    DeleteAll(kernels);
    return kAlgorithmBoxOutside;
  }
  const std::vector<int> kernel_shape = {1, channels_, kernel_h_, kernel_w_};
  bool fits = kernels.size() == kFeatureCount;
  for (MNN::Tensor* k : kernels) fits = fits && Nchw(k) == kernel_shape;
  if (!fits) {
    VXA_LOGE("Invalid kernels vector, size is %d\n", static_cast<int>(kernels.size()));
    DeleteAll(kernels);
    return kSiamrpnBadKernels;
  }
  target_centre_ = cv::Point2f(static_cast<float>(box.x + 0.5 * box.width), static_cast<float>(box.y + 0.5 * box.height));
  target_size_ = cv::Point2f(static_cast<float>(box.width), static_cast<float>(box.height));
  CreateAnchors(score_size_, anchors_);
  CalculateHann(cv::Size(score_size_, score_size_), window_);
  // Each side is widened by the mean side p for context, and the crop is the square of equal area.
  // For a 40 x 60 target p is 50, and the side is sqrt(90 * 110), about 99.5 pixels.
  const float w = target_size_.x, h = target_size_.y, p = (w + h) * 0.5f;
  template_crop_side_ = std::sqrt((w + p) * (p + h));
  // Scales the search crop so that an image pixel has the same size in both networks. With 255 and
  // 127, a template side of 99.5 gives about 199.8.
  search_crop_side_ = static_cast<float>(config_.search_size) * template_crop_side_ /
                      static_cast<float>(config_.exemplar_size);
  DeleteAll(kernels_);
  kernels_ = std::move(kernels);
  DeleteAll(xcorr_outputs_);
  for (int i = 0; i < kFeatureCount; ++i) {
    // The correlation maps are allocated once per track and overwritten by each Update.
    xcorr_outputs_.push_back(MNN::Tensor::create({1, channels_, score_size_, score_size_},
                                                 MNN::halide_type_of<float>(), nullptr, MNN::Tensor::CAFFE));
  }
  return kAlgorithmOk;
}

int SiamRPNTrackerDetectv2::Update(const cv::Mat& image, const cv::Rect_<double>& box, cv::Rect_<double>& result,
                                   float& score) {
  if (open_status_ != 0 || image.type() != CV_8UC3) return kAlgorithmInvalidInput;
  const double img_w = image.cols, img_h = image.rows;
  // The negated tests also catch NaN. The origin and the sides are checked separately, so a box
  // may still reach past the right or bottom edge.
  if (!(box.x >= 0) || !(box.y >= 0) || box.x > img_w || box.y > img_h || !(box.width > 0) || box.width > img_w ||
      !(box.height > 0) || box.height > img_h) {
    VXA_LOGE("invalid input box.\n");
    return kAlgorithmBoxOutside;
  }
  // The crop is centred on the caller's box, but the predicted shift is later added to
  // target_centre_. The two agree when the caller passes the previous result, or the Init box on
  // the first step.
  const cv::Point2f centre(static_cast<float>(box.x + 0.5 * box.width), static_cast<float>(box.y + 0.5 * box.height));
  const int side = static_cast<int>(search_crop_side_);
  const int model_side = config_.search_size;
  const cv::Mat patch = GetSamplePatch(image, centre, side, model_side);
  if (patch.empty()) return kSiamrpnConvertFailed;

  if (engine_ == "mnn") {
    // The patch is passed at the network's input size and the colour order is the same on both
    // sides, so this step moves pixels into the tensor without rescaling or swapping channels. The
    // row step is passed because rows may be padded.
    MNN::CV::ImageProcess::Config pc;
    pc.sourceFormat = MNN::CV::BGR;
    pc.destFormat = MNN::CV::BGR;
    pc.filterType = MNN::CV::NEAREST;
    pc.wrap = MNN::CV::CLAMP_TO_EDGE;
    std::unique_ptr<MNN::CV::ImageProcess> process(MNN::CV::ImageProcess::create(pc));
    if (!process ||
        process->convert(patch.data, model_side, model_side, static_cast<int>(patch.step[0]), search_input_) != 0) {
      return kSiamrpnConvertFailed;
    }
    if (search_interpreter_->runSession(search_session_) != 0) return kSiamrpnRunFailed;
  } else {
    // A failed prediction leaves last frame's maps in the tensors: the step
    // stops here rather than decode them.
    const int detected = coreml_detector_->Detect(patch, search_outputs_);
    if (detected != 0) {
      VXA_LOGE("search network failed with %d\n", detected);
      return detected;
    }
  }

  // The feature list of this step; what a run returns is checked against the
  // shape the correlation was sized for.
  std::vector<std::unique_ptr<MNN::Tensor>> features;
  const std::vector<int> feature_shape = {1, channels_, feature_h_, feature_w_};
  for (MNN::Tensor* out : search_outputs_) {
    std::unique_ptr<MNN::Tensor> host = HostCopy(out);
    // Leaving the loop early keeps the list shorter than four, which the count check below turns
    // into kSiamrpnBadFeatures.
    if (!host || Nchw(host.get()) != feature_shape) break;
    features.push_back(std::move(host));
  }
  if (features.size() != kFeatureCount) {
    VXA_LOGE("Invalid xfs vector, size is %d\n", static_cast<int>(features.size()));
    return kSiamrpnBadFeatures;
  }
  // An Update without a successful Init, or after ReleaseDetectSess, ends here at the latest, when
  // the search network has already run.
  if (kernels_.size() != kFeatureCount) {
    VXA_LOGE("Invalid kernels vector, size is %d\n", static_cast<int>(kernels_.size()));
    return kSiamrpnBadKernels;
  }
  if (xcorr_outputs_.size() != kFeatureCount) {
    VXA_LOGE("Invalid features vector, size is %d\n", static_cast<int>(xcorr_outputs_.size()));
    return kSiamrpnBadCorrelation;
  }
  for (int i = 0; i < kFeatureCount; ++i) {
    // src selects both the feature and the kernel, while i selects the map and so the head input.
    // Indexing all of them with i would give the head its middle two inputs in the wrong order.
    const int src = kPairs[i];
    if (!DepthwiseConv2DPackC4_S1D1P0B0(features[static_cast<size_t>(src)]->host<float>(),
                                        kernels_[static_cast<size_t>(src)]->host<float>(),
                                        xcorr_outputs_[static_cast<size_t>(i)]->host<float>(), channels_, feature_h_,
                                        feature_w_, kernel_h_, kernel_w_)) {
      return kSiamrpnBadCorrelation;
    }
  }
  // The host copies are no longer needed once the maps exist, so their memory is returned before
  // the head runs.
  features.clear();
  for (int i = 0; i < kFeatureCount; ++i) {
    if (!head_inputs_[static_cast<size_t>(i)]->copyFromHostTensor(xcorr_outputs_[static_cast<size_t>(i)])) {
      return kSiamrpnBadCorrelation;
    }
  }
  if (head_interpreter_->runSession(head_session_) != 0) return kSiamrpnRunFailed;
  const std::unique_ptr<MNN::Tensor> offsets = HostCopy(head_outputs_[0]);
  const std::unique_ptr<MNN::Tensor> logits = HostCopy(head_outputs_[1]);
  const size_t n = anchors_.size();
  if (!offsets || !logits ||
      Nchw(offsets.get()) != std::vector<int>{1, 4 * kAnchorShapes, score_size_, score_size_} ||
      Nchw(logits.get()) != std::vector<int>{1, 2 * kAnchorShapes, score_size_, score_size_} ||
      n != static_cast<size_t>(kAnchorShapes * score_size_ * score_size_)) {
    VXA_LOGE("head returned outputs that do not hold %d anchors\n", kAnchorShapes * score_size_ * score_size_);
    return kSiamrpnRunFailed;
  }

  const float* d = offsets->host<float>();
  std::vector<Anchor> boxes(n);
  for (size_t i = 0; i < n; ++i) {
    const Anchor& a = anchors_[i];
    // The offsets are four consecutive blocks of n values: x, y, log width and log height. For an
    // anchor with centre -8 and width 64, an x offset of 0.25 gives 16 - 8 = 8, and a log width of
    // 0 keeps 64. The centres serve below as shifts from the target centre, in network pixels.
    const float px = d[i] * a.w;
    const float py = d[n + i] * a.h;
    boxes[i] = {px + a.cx, py + a.cy, std::exp(d[2 * n + i]) * a.w, std::exp(d[3 * n + i]) * a.h};
  }
  // target_size_ and template_crop_side_ still hold the state of the last accepted step here, so
  // the candidates are weighed against the previous size.
  const std::vector<float> penalty = CreatePenalty(target_size_.x, target_size_.y, boxes, template_crop_side_, config_);
  float* prob = logits->host<float>();
  for (size_t i = 0; i < n; ++i) {
    const float a = prob[i], b = prob[n + i];
    // Subtracting the larger logit makes one exponential exactly 1 and the other at most 1, so
    // large logits can't overflow and the sum is at least 1. For 2 and 3 this gives 1 / (0.368 +
    // 1), about 0.731.
    const float m = std::max(a, b);
    const float ea = SiamrpnFastExp(a - m), eb = SiamrpnFastExp(b - m);
    // Stored in place over the second logit; the first half of the buffer keeps its raw logits and
    // is not a probability.
    prob[n + i] = eb / (ea + eb);
  }
  const float wi = config_.window_influence;
  const size_t plane = static_cast<size_t>(score_size_) * static_cast<size_t>(score_size_);
  size_t best = 0;
  float best_score = 0.f;
  bool have_best = false;
  for (size_t i = 0; i < n; ++i) {
    // The window covers one score plane and is reused for each anchor shape. On a 25 x 25 map, i =
    // 652 gives cell 27, which is row 1, column 2.
    const size_t cell = i % plane;
    const float win = window_.at<float>(static_cast<int>(cell / static_cast<size_t>(score_size_)),
                                        static_cast<int>(cell % static_cast<size_t>(score_size_)));
    // Blends the penalised probability with the window. With an influence of 0.4, a probability of
    // 0.9, a penalty of 0.8 and a window value of 0.5, the score is 0.6 * 0.72 + 0.2 = 0.632.
    const float final_score = (1.f - wi) * (prob[n + i] * penalty[i]) + wi * win;
    // The first anchor is taken unconditionally and ties keep the lower index. If its score is
    // NaN, no later comparison succeeds and the finite check below refuses the step; a NaN at a
    // later anchor is passed over.
    if (!have_best || final_score > best_score) {
      best = i;
      best_score = final_score;
      have_best = true;
    }
  }

  const Anchor& b = boxes[best];
  // The clamps below would turn an overflowed or NaN prediction into a box
  // in a corner or across the whole image; such a step is refused instead.
  // A box that underflowed to no width or height is finite and is taken.
  if (!std::isfinite(b.cx) || !std::isfinite(b.cy) || !std::isfinite(b.w) || !std::isfinite(b.h) ||
      !std::isfinite(best_score)) {
    VXA_LOGE("prediction is not a finite box.\n");
    return kAlgorithmBoxOutside;
  }
  const float e = static_cast<float>(config_.exemplar_size);
  const float s = template_crop_side_;
  // s / e converts network pixels to image pixels: with s = 99.5 and e = 127, a shift of 16
  // becomes about 12.5. The centre takes the full shift, unlike the size below.
  float cx = target_centre_.x + b.cx * s / e;
  float cy = target_centre_.y + b.cy * s / e;
  // The size moves toward the prediction in proportion to the score, so an uncertain match changes
  // it little. With a rate of 0.24, a width of 100 and a prediction of 120 give 104.8.
  const float lr = best_score * config_.lr;
  float width = (1.f - lr) * target_size_.x + lr * (b.w * s / e);
  float height = (1.f - lr) * target_size_.y + lr * (b.h * s / e);
  const float iw = static_cast<float>(image.cols), ih = static_cast<float>(image.rows);
  // The image limit is applied last and wins over the minimum of 10: an image 8 pixels wide gives
  // a width of 7. The size has to be settled before the centre, whose limits are half a side from
  // each edge.
  width = std::min(iw - 1.f, std::max(10.f, width));
  height = std::min(ih - 1.f, std::max(10.f, height));
  cx = std::min(iw - width / 2, std::max(width / 2, cx));
  cy = std::min(ih - height / 2, std::max(height / 2, cy));
  // An image too small to hold a box of positive size refuses the step, and
  // the track keeps its last state.
  if (!std::isfinite(cx) || !std::isfinite(cy) || !(width > 0) || !(height > 0) || cx - width / 2 < 0 || cy - height / 2 < 0 ||
      cx + width / 2 > iw || cy + height / 2 > ih) {
    VXA_LOGE("prediction is not a box inside the image.\n");
    return kAlgorithmBoxOutside;
  }
  // The track state is written after the last check, so every earlier return leaves centre, size
  // and crop sides untouched and the next frame can try again from them.
  target_centre_ = cv::Point2f(cx, cy);
  target_size_ = cv::Point2f(width, height);
  const float p = (width + height) * 0.5f;
  template_crop_side_ = std::sqrt((width + p) * (p + height));
  search_crop_side_ = static_cast<float>(config_.search_size) * template_crop_side_ / e;
  result = cv::Rect_<double>(cx - width / 2, cy - height / 2, width, height);
  // This is the blended score, with penalty and window included, not the plain softmax
  // probability.
  score = best_score;
  return kAlgorithmOk;
}


SiamRPNTrackerTemplatev2::SiamRPNTrackerTemplatev2(const SiamrpnTrackerConfig& config) {
  vxa::log_util::LogGuard guard("mnn_siamrpn_tracker", &open_status_);
  vxa::util::ModelWatchDog::Instance().RegisterModel(reinterpret_cast<uintptr_t>(this), config.siamrpn_template,
                                                     vxa::util::kModelStatusLoaded);
  template_interpreter_.reset(LoadModel(config.siamrpn_template));
  // The neck is loaded only when the backbone was, so one test covers a failure of either.
  if (template_interpreter_) neck_interpreter_.reset(LoadModel(config.siamrpn_template_neck));
  if (!template_interpreter_ || !neck_interpreter_) {
    open_status_ = kSiamrpnModelNotLoaded;
    return;
  }
  MNN::ScheduleConfig schedule;
  schedule.type = MNN::MNN_FORWARD_CPU;
  schedule.numThread = 4;
  template_session_ = template_interpreter_->createSession(schedule);
  if (template_session_ == nullptr) {
    open_status_ = kSiamrpnSessionNotCreated;
    return;
  }
  template_input_ = template_interpreter_->getSessionInput(template_session_, nullptr);
  if (template_input_ == nullptr) {
    open_status_ = kSiamrpnTensorMismatch;
    return;
  }
  for (int i = 0; i < 2; ++i) {
    template_outputs_.push_back(template_interpreter_->getSessionOutput(template_session_, kOutputNames[i]));
  }
  // The backbone's output sizes depend on this input size, and CheckInterface compares them with
  // the neck's inputs, so the resize must come first.
  template_interpreter_->resizeTensor(template_input_, {1, 3, config_.exemplar_size, config_.exemplar_size});
  template_interpreter_->resizeSession(template_session_);
  neck_session_ = neck_interpreter_->createSession(schedule);
  if (neck_session_ == nullptr) {
    open_status_ = kSiamrpnSessionNotCreated;
    return;
  }
  for (int i = 0; i < 2; ++i) {
    MNN::Tensor* t = neck_interpreter_->getSessionInput(neck_session_, kInputNames[i]);
    if (t == nullptr) {
      open_status_ = kSiamrpnTensorMismatch;
      return;
    }
    neck_inputs_.push_back(t);
  }
  for (const char* name : kOutputNames) neck_outputs_.push_back(neck_interpreter_->getSessionOutput(neck_session_, name));
  if (!CheckInterface()) open_status_ = kSiamrpnTensorMismatch;
}

bool SiamRPNTrackerTemplatev2::CheckInterface() {
  // The kernels must be what the detect branch correlates with: the shape of
  // the template neck's description.
  const auto& neck = config_.template_neck_model_description->GetModelInfo();
  if (neck.output_shapes.empty()) return false;
  const std::vector<int> kernel(neck.output_shapes[0].begin(), neck.output_shapes[0].end());
  // The neck's outputs are kept in name order. Update pairs kernels and search features by index,
  // so this order carries through to the correlation.
  for (MNN::Tensor* t : neck_outputs_) {
    if (Nchw(t) != kernel) {
      VXA_LOGE("template neck outputs are not kernels of the search features\n");
      return false;
    }
  }
  for (int i = 0; i < 2; ++i) {
    const std::vector<int> in = Nchw(neck_inputs_[static_cast<size_t>(i)]);
    const std::vector<int> out = Nchw(template_outputs_[static_cast<size_t>(i)]);
    // The neck takes the centre window of the backbone's map.
    if (in.size() != 4 || out.size() != 4 || in[0] != 1 || out[0] != 1 || in[1] != out[1] || in[2] > out[2] ||
        in[3] > out[3] || in[2] < 1 || in[3] < 1) {
      VXA_LOGE("template backbone output %d does not feed the neck\n", i);
      return false;
    }
  }
  return true;
}

SiamRPNTrackerTemplatev2::~SiamRPNTrackerTemplatev2() {
  vxa::util::ModelWatchDog::Instance().UnregisterModel(reinterpret_cast<uintptr_t>(this));
  ReleaseTemplateSess();
}

// Can be called early to free the networks' memory, and runs again from the destructor. Setting
// the session pointers to null keeps the second call from releasing them twice.
void SiamRPNTrackerTemplatev2::ReleaseTemplateSess() {
  if (template_interpreter_) {
    template_interpreter_->releaseModel();
    if (template_session_ != nullptr) template_interpreter_->releaseSession(template_session_);
    template_session_ = nullptr;
  }
  if (neck_interpreter_) {
    neck_interpreter_->releaseModel();
    if (neck_session_ != nullptr) neck_interpreter_->releaseSession(neck_session_);
    neck_session_ = nullptr;
  }
}

int SiamRPNTrackerTemplatev2::GenerateTemplateKernels(const cv::Mat& image, const cv::Rect_<double>& box,
                                                      std::vector<MNN::Tensor*>& kernels) {
  // open_status_ stays 0 after ReleaseTemplateSess, so the session pointers are tested as well;
  // the tensor pointers must not be used once their sessions are gone.
  if (open_status_ != 0 || template_session_ == nullptr || neck_session_ == nullptr) return kAlgorithmInvalidInput;
  if (image.type() != CV_8UC3) return kSiamrpnConvertFailed;
  const float cx = static_cast<float>(box.x + 0.5 * box.width);
  const float cy = static_cast<float>(box.y + 0.5 * box.height);
  const float w = static_cast<float>(box.width), h = static_cast<float>(box.height);
  const float q = (w + h) * 0.5f;
  // Must stay the same formula as in Init: the search crop is scaled from it, and a difference
  // would show the target at different sizes to the two networks. The value is stored before the
  // later steps can fail, so CropSide() may change even when no kernels are made.
  crop_side_ = std::sqrt((w + q) * (h + q));
  const int e = config_.exemplar_size;
  const cv::Mat patch = GetSamplePatch(image, {cx, cy}, static_cast<int>(crop_side_), e);
  if (patch.empty()) return kSiamrpnConvertFailed;
  MNN::CV::ImageProcess::Config pc;
  pc.sourceFormat = MNN::CV::BGR;
  pc.destFormat = MNN::CV::BGR;
  std::unique_ptr<MNN::CV::ImageProcess> process(MNN::CV::ImageProcess::create(pc));
  if (!process || process->convert(patch.data, e, e, static_cast<int>(patch.step[0]), template_input_) != 0) {
    return kSiamrpnConvertFailed;
  }
  if (template_interpreter_->runSession(template_session_) != 0) return kSiamrpnRunFailed;
  for (int i = 0; i < 2; ++i) {
    const std::unique_ptr<MNN::Tensor> host = HostCopy(template_outputs_[static_cast<size_t>(i)]);
    MNN::Tensor* in = neck_inputs_[static_cast<size_t>(i)];
    // A failed copy gives an empty shape, so the size test below covers it before any element is
    // read.
    const std::vector<int> src = host ? Nchw(host.get()) : std::vector<int>();
    const std::vector<int> dst = Nchw(in);
    // What the run returned is checked again: the crop below reads inside it.
    if (src.size() != 4 || src[0] != dst[0] || src[1] != dst[1] || src[2] < dst[2] || src[3] < dst[3]) {
      VXA_LOGE("template backbone returned a map that does not feed the neck\n");
      return kSiamrpnRunFailed;
    }
    std::unique_ptr<MNN::Tensor> window(
        MNN::Tensor::create(dst, MNN::halide_type_of<float>(), nullptr, MNN::Tensor::CAFFE));
    // Margins of the centred window: a 15 x 15 map and a 7 x 7 input give 4, so rows and columns 4
    // to 10 are kept. An odd difference leaves the extra row or column at the far side.
    const int my = (src[2] - dst[2]) / 2, mx = (src[3] - dst[3]) / 2;
    const float* from = host->host<float>();
    float* to = window->host<float>();
    for (int c = 0; c < dst[0] * dst[1]; ++c) {
      for (int y = 0; y < dst[2]; ++y) {
        for (int x = 0; x < dst[3]; ++x) {
          // Same channel on both sides, with the source shifted by the margins. For those sizes,
          // channel 1 at y = 0, x = 0 copies from (15 + 4) * 15 + 4 = 289 to 7 * 7 = 49.
          to[(static_cast<size_t>(c) * dst[2] + y) * dst[3] + x] =
              from[(static_cast<size_t>(c) * src[2] + y + my) * src[3] + x + mx];
        }
      }
    }
    if (!in->copyFromHostTensor(window.get())) return kSiamrpnRunFailed;
  }
  if (neck_interpreter_->runSession(neck_session_) != 0) return kSiamrpnRunFailed;
  const auto& neck = config_.template_neck_model_description->GetModelInfo();
  const std::vector<int> kernel(neck.output_shapes[0].begin(), neck.output_shapes[0].end());
  // Kernels are gathered here first, so that a failure on a later one can delete the earlier ones
  // and leave the caller's list unchanged.
  std::vector<MNN::Tensor*> made;
  for (MNN::Tensor* out : neck_outputs_) {
    std::unique_ptr<MNN::Tensor> host = HostCopy(out);
    if (!host || Nchw(host.get()) != kernel) {
      VXA_LOGE("template neck returned kernels of another shape\n");
      DeleteAll(made);
      return kSiamrpnRunFailed;
    }
    // Ownership passes from the smart pointer to the raw list, and with the insert below to the
    // caller, who normally hands it on to Init.
    made.push_back(host.release());
  }
  kernels.insert(kernels.end(), made.begin(), made.end());
  return kAlgorithmOk;
}

}  // namespace vxt
