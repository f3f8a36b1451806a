/*
 * Chooses between a normal and a depth-based blur wrapper for each frame and reconfigures the
 * chosen one only when size, spot flag or mode changes. InitNormal must have succeeded before the
 * normal blur can run, whereas Apply loads the depth variant itself on first demand. Both wrappers
 * are published and read through atomic shared pointer operations. Apply returns false whenever it
 * has no blurred frame to show.
 */
#include "effects/blur_strategy.h"

#include <chrono>

#include "application/bokeh/blur_config.h"
#include "bokeh_wrapper/bokeh_wrapper.h"
#include "llog/llog_message.h"
#include "perception/depth_estimator/depth_anything/depth_anything_context.h"
#include "segmentor/rvm/rvm_context.h"

namespace {

// The flag selects highlight spots or none; mode is 0 for the normal wrapper and 3 for the depth
// one.
vxa::bokeh::BlurConfig BsBlurConfig(bool flag, int mode) {
  return vxa::bokeh::BlurConfig{0, flag ? vxa::bokeh::kSpotTypeHighlight : vxa::bokeh::kSpotTypeNone, mode, 0, -1.0f};
}

}  // namespace

BlurStrategy::BlurStrategy() = default;
BlurStrategy::~BlurStrategy() = default;

bool BlurStrategy::Init(EffectContext&) {
  last_width_ = 0;
  last_height_ = 0;
  last_spot_ = false;
  last_mode_ = 0;
  return true;
}

bool BlurStrategy::InitNormal(EffectContext& context, bool flag) {
  LLOGI << "BlurStrategy::InitNormal";
  vxa::bokeh::BlurConfig config = BsBlurConfig(flag, 0);
  auto wrapper = std::make_shared<vxb::bokeh_blur::BokehWrapper>();
  // Index 1 holds the portrait segmentor, index 0 the other; 720x1280 picks 1, while a square
  // frame picks 0.
  portrait_ = context.width < context.height;
  std::shared_ptr<vxa::Segmentor> segmentor = context.segmentors[portrait_ ? 1 : 0].get();
  const int ret = wrapper->Open(config, segmentor, nullptr);
  // A wrapper that did not open would run without a segmentor; the strategy
  // declines frames instead until a model is there.
  std::atomic_store(&normal_, ret == 0 ? wrapper : std::shared_ptr<vxb::bokeh_blur::BokehWrapper>());
  // Zero matches no real frame size, so the next Apply calls InitBlur on the new wrapper even if
  // the frame size stayed the same.
  last_width_ = 0;
  last_height_ = 0;
  return ret == 0;
}

bool BlurStrategy::InitDeep(EffectContext& context, bool flag) {
  // Checked before the model is loaded, so a shutdown already under way does not have to wait for
  // it.
  if (context.stopping.load()) return false;
  const auto start = std::chrono::steady_clock::now();
  const std::string version = "cf9ecd19";
  const std::string path = context.model_dir + "../Resources/models" + "/" + version + ".mlmodelc";
  LLOGI << "deep model file : " << path;
  vxa::depth_anything::DepthAnythingConfig depth_config(1, 0, version);
  depth_config.mnn_params.forward_type = 4;
  depth_config.mnn_params.precision = 0;
  auto depth = std::make_shared<vxa::depth_anything::DepthAnythingContext>(path, depth_config,
                                                                            vxa::kAIEngineCoreML);
  // Counted in microseconds and divided by 1000 to log milliseconds with a fraction, such as 2.5
  // for 2500.
  LLOGI << "CreateDpt cost : "
        << static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count()) /
               1000.0;
  vxa::bokeh::BlurConfig config = BsBlurConfig(flag, 3);
  auto wrapper = std::make_shared<vxb::bokeh_blur::BokehWrapper>();
  const int ret = wrapper->Open(config, context.segmentors[0].get(), depth);
  if (ret != 0) return false;
  // Stored only after a successful open, so a reader sees either null or an opened wrapper.
  std::atomic_store(&deep_, wrapper);
  return true;
}

bool BlurStrategy::Apply(EffectContext& context, const UserConfig& config, CVPixelBufferRef input,
                         CVPixelBufferRef dst, long long) {
  if (input == nullptr || dst == nullptr) return false;
  const uint64_t width = dst->Width();
  const uint64_t height = dst->Height();
  // This local reference keeps the wrapper alive until the call ends, even if the member is
  // replaced meanwhile.
  std::shared_ptr<vxb::bokeh_blur::BokehWrapper> wrapper;
  int wrapper_mode = 0;
  switch (config.blur_mode) {
    case 0:
    case 1:
      wrapper = std::atomic_load(&normal_);
      break;
    case 2:
      if (!std::atomic_load(&deep_) && !deep_tried_) {
        // Set before the attempt, so a failed load is not repeated on every frame.
        deep_tried_ = true;
        if (!InitDeep(context, true)) LLOGW << "lens blur falls back to the normal background blur";
      }
      wrapper = std::atomic_load(&deep_);
      wrapper_mode = 3;
      if (!wrapper) {
        wrapper = std::atomic_load(&normal_);
        // The mode must go back to 0 with the wrapper, because it is passed to InitBlur and
        // compared with the last one used.
        wrapper_mode = 0;
      }
      break;
    default:
      return false;
  }
  if (!wrapper) return false;
  // Going from blur mode 0 to 2 changes the wrapper mode from 0 to 3 and prepares again; going
  // from 0 to 1 keeps both wrapper and mode, so nothing is redone.
  if (width != last_width_ || height != last_height_ || config.enable_spot != last_spot_ ||
      wrapper_mode != last_mode_) {
    wrapper->InitBlur(static_cast<int>(width), static_cast<int>(height), config.enable_spot, wrapper_mode);
    last_width_ = width;
    last_height_ = height;
    last_spot_ = config.enable_spot;
    last_mode_ = wrapper_mode;
  }
  if (!context.blur_frame) return false;
  cv::Mat image = strategy_util::WrapBgrFrame(context.blur_frame);
  // The blur hands out the previous frame: the first one after a restart of
  // its pipeline is the camera's picture itself, which is not shown.
  const bool primed = !wrapper->maps_.empty();
  const int ret = wrapper->RunBLur(image, input, dst, config.blur_level);
  if (ret == 0 && !primed) return false;
  // A failed blur (the wrapper logged why) gives no frame: the plain
  // picture would show the room the user chose to blur.
  return ret == 0;
}

// The returned pointer shares ownership and is null until InitNormal has succeeded.
std::shared_ptr<vxb::bokeh_blur::BokehWrapper> BlurStrategy::NormalWrapper() const {
  return std::atomic_load(&normal_);
}

std::shared_ptr<vxb::bokeh_blur::BokehWrapper> BlurStrategy::DeepWrapper() const { return std::atomic_load(&deep_); }
