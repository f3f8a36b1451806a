/*
 * Runs each frame through an effect SDK handle and keeps the SDK's loaded nodes in step with the
 * shared state. Apply works in stages: initialise for the frame size, swap nodes when the
 * requested paths differ from the applied ones, write the intensities, then process. The state's
 * applied paths record what the handle currently holds, so they are emptied whenever the handle is
 * initialised anew or dropped.
 */
#include "effects/beauty_overlay.h"

#include <vector>

#include "EffectHandle/EffectHandle.h"
#include "llog/llog.h"

namespace {

const char* const kFenbaiNode = "ComposeMakeup.bundle/ComposeMakeup/beauty_IOS_fenbai_standard";
const char* const kLengbaiNode = "ComposeMakeup.bundle/ComposeMakeup/beauty_IOS_lengbai_standard";
const char* const kStandardNode = "ComposeMakeup.bundle/ComposeMakeup/beauty_IOS_standard";

// Turns a percentage into the SDK's fraction, so 35 becomes 0.35. Nothing is clamped: 150 would
// give 1.5.
float Level(int32_t percent) { return static_cast<float>(percent / 100.0); }

}  // namespace

BeautyOverlay::BeautyOverlay(const std::string& effect_sdk_dir, BeautyState& state)
    : effect_sdk_dir_(effect_sdk_dir),
      state_(state),
      handle_(std::make_shared<EffectHandle>(effect_sdk_dir + "ModelResource.bundle")) {}

BeautyOverlay::~BeautyOverlay() = default;

bool BeautyOverlay::Apply(CVPixelBufferRef src, CVPixelBufferRef dst, long long timestamp) {
  if (src == nullptr) return false;
  const auto width = static_cast<int32_t>(src->Width());
  const auto height = static_cast<int32_t>(src->Height());
  if (!handle_) handle_ = std::make_shared<EffectHandle>(effect_sdk_dir_ + "ModelResource.bundle");
  // A new size needs a full release and init, so turning from 1280x720 to 720x1280 counts as a
  // change.
  if (!initialised_ || width != init_width_ || height != init_height_) {
    handle_->releaseEffect();
    const int ret = handle_->initEffect(width, height);
    if (ret != 0) {
      LLOGE << "failed to init effect: " << ret;
      return false;
    }
    initialised_ = true;
    init_width_ = width;
    init_height_ = height;
    // A freshly initialised handle holds no nodes. Emptying the applied paths makes the comparison
    // below load any requested ones again.
    state_.applied_effect.clear();
    state_.applied_template.clear();
  }
  const std::string standard = effect_sdk_dir_ + kStandardNode;
  if (state_.applied_effect != state_.effect_path || state_.applied_template != state_.template_path) {
    LLOGI << "set ComposeMakeup nodes";
    const std::string fenbai = effect_sdk_dir_ + kFenbaiNode;
    const std::string lengbai = effect_sdk_dir_ + kLengbaiNode;
    // Right after an init the applied effect is empty, so there is nothing to remove and this call
    // is skipped.
    if (!state_.applied_effect.empty() &&
        !handle_->removeComposerNodes({fenbai, lengbai, standard, state_.applied_effect})) {
      LLOGE << "failed to removeComposerNodes: " << 0;
      return false;
    }
    if (!handle_->updateComposerNodes({fenbai, lengbai, standard, state_.effect_path}, {"", "", "", ""})) {
      LLOGE << "failed to updateComposerNodes: " << 0;
      return false;
    }
    LLOGI << "end ComposeMakeup nodes";
    LLOGI << "begin update standard_node param";
    // Recorded only once the nodes are in place; an earlier failure leaves the paths different, so
    // the next frame tries again.
    state_.applied_effect = state_.effect_path;
    state_.applied_template = state_.template_path;
    handle_->updateComposerNodeIntensity(standard, "smooth", 0.5f);
    handle_->updateComposerNodeIntensity(standard, "sharp", 0.1f);
    handle_->updateComposerNodeIntensity(standard, "clear", 0.0f);
    LLOGI << "end update standard_node param";
  }
  // With neither path applied, the frame counts as handled and process is not called.
  if (state_.applied_effect.empty() && state_.applied_template.empty()) return true;
  if (!state_.applied_effect.empty()) {
    static const std::string kFilterAll = "Filter_ALL";
    static const std::string kMakeupAll = "Makeup_ALL";
    handle_->updateComposerNodeIntensity(state_.applied_effect, kFilterAll, 0.0f);
    handle_->updateComposerNodeIntensity(state_.applied_effect, kMakeupAll, Level(state_.strength));
  }
  if (state_.template_enabled) {
    handle_->updateComposerNodeIntensity(standard, "smooth", Level(state_.smooth));
    handle_->updateComposerNodeIntensity(standard, "whiten", Level(state_.whiten));
    handle_->updateComposerNodeIntensity(standard, "clear", Level(state_.clear));
  } else {
    handle_->updateComposerNodeIntensity(standard, "smooth", 0.5f);
    handle_->updateComposerNodeIntensity(standard, "clear", 0.0f);
  }
  // The SDK call gets seconds: 1500 ms becomes 1.5.
  handle_->process(width, height, static_cast<double>(timestamp) / 1000.0, src, dst);
  return true;
}

// Clears the size and applied paths along with the handle, since they describe it; Apply then
// creates a new one.
void BeautyOverlay::Reset() {
  initialised_ = false;
  init_width_ = 0;
  init_height_ = 0;
  state_.applied_effect.clear();
  state_.applied_template.clear();
  handle_.reset();
}
