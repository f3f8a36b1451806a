/*
 * Turns one NV12 camera frame into the finished BGRA picture: Process runs the strategy registered
 * for the configured mode, or a plain conversion, then lets the beauty and overlay stages draw
 * over the result in dst. Strategies and stages are shared pointers set beforehand through the
 * Register and Set methods. A false result from Process means dst must not be shown.
 */
#include "effects/pipeline.h"

#include <chrono>
#include <mutex>

#include "llog/llog_message.h"

#ifdef CAMFX_HAVE_BEAUTY_OVERLAY
#include "effects/beauty_overlay.h"
#endif
#ifdef CAMFX_HAVE_OVERLAY_COMPOSITOR
#include "effects/overlay/overlay_compositor.h"
#endif

namespace {

using PlClock = std::chrono::steady_clock;

// Goes through microseconds to keep the fraction: 1234 microseconds give 1.234, where a cast to
// milliseconds would give 1.
double PlMs(PlClock::duration d) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) /
         1000.0;
}

// Logs the times of the current frame, not an average, at most once in ten seconds. The first call
// just sets the anchor. The statics are shared by all pipelines in the process, hence the mutex,
// which is released before the line is written.
void LogPipelineTimingIfDue(int mode, bool beauty_ran, PlClock::duration total,
                            PlClock::duration strategy, PlClock::duration beauty,
                            PlClock::duration overlay) {
  static std::mutex anchor_mutex;
  static bool anchored = false;
  static PlClock::time_point anchor;
  const auto now = PlClock::now();
  {
    std::lock_guard<std::mutex> lock(anchor_mutex);
    if (!anchored) {
      anchored = true;
      anchor = now;
      return;
    }
    if (now - anchor < std::chrono::seconds(10)) return;
    anchor = now;
  }
  LLOGI << "Pipeline timing(ms): total=" << PlMs(total) << " strategy["
        << Pipeline::ModeName(mode) << "]=" << PlMs(strategy)
        << " beauty=" << (beauty_ran ? PlMs(beauty) : 0.0) << " overlay=" << PlMs(overlay);
}

}  // namespace

bool NormalStrategy::Init(EffectContext&) { return true; }

bool NormalStrategy::Apply(EffectContext&, const UserConfig&, CVPixelBufferRef input,
                           CVPixelBufferRef dst, long long) {
  FrameConverter::ConvertNV12ToBGRA(input, dst);
  return true;
}

Pipeline::Pipeline(EffectContext& context) : context_(&context) {}

Pipeline::~Pipeline() = default;

void Pipeline::RegisterStrategy(std::shared_ptr<IEffectStrategy> strategy) {
  if (!strategy) return;
  const int mode = strategy->ModeId();
  strategies_[mode] = std::move(strategy);
}

void Pipeline::RegisterStrategyForMode(int mode, std::shared_ptr<IEffectStrategy> strategy) {
  if (!strategy) return;
  strategies_[mode] = std::move(strategy);
}

// The state is a borrowed pointer read at each Process call, so it must outlive its use here. Null
// for either argument switches the stage off.
void Pipeline::SetBeautyOverlay(std::shared_ptr<BeautyOverlay> overlay, const BeautyState* state) {
  beauty_overlay_ = std::move(overlay);
  beauty_state_ = state;
}

void Pipeline::SetOverlayCompositor(std::shared_ptr<OverlayCompositor> compositor) {
  compositor_ = std::move(compositor);
}

const char* Pipeline::ModeName(int mode) {
  switch (mode) {
    case 2: return "Normal";
    case 3: return "Blur";
    case 4: return "ReplaceImg";
    case 5: return "ReplaceVid";
    case 6: return "Whiteboard";
    case 13: return "ChromaKey";
    default: return "Other";
  }
}

bool Pipeline::Process(CVPixelBufferRef input, CVPixelBufferRef dst, long long timestamp,
                       const UserConfig& config, std::atomic<int>& applied_mode) {
  const auto start = PlClock::now();
  const int mode = config.mode;
  // Read once, so a switch flipped during the frame cannot make the timing line disagree with what
  // ran.
  const bool run_beauty = beauty_overlay_ && beauty_state_ &&
                          (beauty_state_->effect_enabled.load() ||
                           beauty_state_->template_enabled.load());

  const auto strategy_start = PlClock::now();
  bool ok = true;
  auto it = strategies_.find(mode);
  if (it != strategies_.end()) {
    ok = it->second->Apply(*context_, config, input, dst, timestamp);
  } else {
    FrameConverter::ConvertNV12ToBGRA(input, dst);
  }
  switch (mode) {
    case 6:
      // A failed whiteboard falls back to the plain picture, yet mode 6 is still reported as
      // applied.
      if (!ok) FrameConverter::ConvertNV12ToBGRA(input, dst);
      applied_mode.exchange(mode);
      break;
    case 3:
    case 4:
    case 5:
    case 13:
      // A failed blur, replacement or chroma key has no frame to show: the
      // camera's own picture would show what the user chose to hide.
      if (!ok) return false;
      // Chroma key leaves applied_mode at its previous value.
      if (mode != 13) applied_mode.exchange(mode);
      break;
    default:
      // Modes without a case above are reported as 2, whichever number was configured.
      applied_mode.exchange(2);
      break;
  }
  const auto strategy_time = PlClock::now() - strategy_start;

  PlClock::duration beauty_time{0};
  if (run_beauty) {
    const auto beauty_start = PlClock::now();
#ifdef CAMFX_HAVE_BEAUTY_OVERLAY
    // Source and target are the same buffer, so the stage works on the strategy's result, and the
    // compositor after it draws over the beautified picture.
    beauty_overlay_->Apply(dst, dst, timestamp);
#endif
    beauty_time = PlClock::now() - beauty_start;
  }
  PlClock::duration overlay_time{0};
  if (compositor_) {
    const auto overlay_start = PlClock::now();
#ifdef CAMFX_HAVE_OVERLAY_COMPOSITOR
    compositor_->Apply(dst, timestamp);
#endif
    overlay_time = PlClock::now() - overlay_start;
  }
  LogPipelineTimingIfDue(mode, run_beauty, PlClock::now() - start, strategy_time, beauty_time,
                         overlay_time);
  return true;
}
