// The engine's own threads: the camera poll and the model initialisation.

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "effects/pipeline.h"
#include "llog/llog_message.h"
#include "mac_helper.h"
#include "segmentor/rvm/rvm_context.h"
#include "uvc_camera.h"
#include "virtual_camera_tool_imp.h"

#if __has_include("effects/blur_strategy.h")
#define CAMFX_HAVE_BLUR_STRATEGY 1
#include "effects/blur_strategy.h"
#endif
#if __has_include("effects/replace_strategy.h")
#define CAMFX_HAVE_REPLACE_STRATEGY 1
#include "effects/replace_strategy.h"
#endif

// Runs the engine's two worker threads. The camera poll reads the current camera's video mode
// about every two seconds, may change the live configuration's mode, and publishes privacy and
// bypass as atomics. The model thread builds the segmentation models, then the replace contexts,
// then the blur contexts, and sets models_ready_ only after all three succeed. Both threads watch
// stopping_ and return early when it is set.
void VirtualBackgroundToolImp::StartPrivacyModeThread() {
  camera_poll_thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "camfx-camera-poll");
    CameraPollLoop();
  });
}

void VirtualBackgroundToolImp::CameraPollLoop() {
  while (!stopping_.load()) {
    {
      // The configuration lock is taken before the camera lock, and code that needs both must keep
      // that order or risk a deadlock. Both are released before the wait below, so the pause
      // blocks nobody.
      std::lock_guard<std::mutex> lock(config_mutex_);
      std::lock_guard<std::mutex> camera_lock(camera_mutex_);
      if (camera_controller_) {
        VideoMode mode = kVideoModeNormal;
        VideoModeAuxiliaryData aux;
        // When the read fails, the mode and both flags keep the values of the last successful
        // poll.
        if (camera_controller_->GetVideoMode(mode, aux)) {
          const bool privacy = aux.privacy;
          // The change is one way: when privacy ends, nothing here puts mode 6 back.
          if (privacy && config_.mode == 6) config_.mode = 2;
          const bool bypass = privacy || mode == kVideoModeWhiteboard ||
                              mode == kVideoModeDeskView ||
                              mode == kVideoModeSmartWhiteboardOption;
          if (aux.status_value == 2) config_.mode = 2;
          camera_privacy_.store(privacy);
          camera_bypass_.store(bypass);
        }
      }
    }
    std::unique_lock<std::mutex> wait_lock(wait_mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The predicate ignores spurious wakeups and is checked before sleeping, so a stop already
    // requested returns at once. False means the two seconds passed and the camera is polled
    // again.
    if (wait_cv_.wait_until(wait_lock, deadline, [this] { return stopping_.load(); })) return;
  }
}

// True means the work was started or had been started before, not that the models loaded; that
// shows in models_ready_. A finished thread stays joinable until it is joined, so a later call
// starts no second one.
bool VirtualBackgroundToolImp::InitAiModelConfig() {
  LLOGI << "InitAiModelConfig";
  if (model_thread_.joinable()) {
    LLOGW << "InitAiModelConfig: the models are already being initialised";
    return true;
  }
  model_thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "camfx-models");
    ModelThreadMain();
    // Set on every way out of ModelThreadMain, so done without ready means it gave up or was
    // stopped.
    model_thread_done_.store(true);
  });
  return true;
}

void VirtualBackgroundToolImp::ModelThreadMain() {
  if (stopping_.load()) return;
  // Tests slow the model's loading down to watch what is shown meanwhile.
  if (const char* delay = std::getenv("VEYRA_TEST_MODEL_DELAY_MS")) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoll(delay));
    // Sleeps in 20 ms slices so that a stop is noticed during a long delay. Text that is not a
    // number gives 0 and no delay.
    while (!stopping_.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (stopping_.load()) return;
  }
  if (!InitSegmentorModel()) {
    LLOGE << "failed to init " << "InitSegmentorModel";
    return;
  }
  LLOGI << "InitSegmentorModel" << " success";

  if (stopping_.load()) return;
  // Stays false when the strategy's header is not in the build, which ends the initialisation here
  // with models_ready_ still false.
  bool ok = false;
#ifdef CAMFX_HAVE_REPLACE_STRATEGY
  ok = replace_strategy_ && effect_context_ && replace_strategy_->InitContexts(*effect_context_, true);
#endif
  if (!ok) {
    LLOGE << "failed to init " << "InitReplaceConfig";
    return;
  }
  LLOGI << "InitReplaceConfig" << " success";

  if (stopping_.load()) return;
  // Cleared because it is true from the replace step; otherwise a build without the blur strategy
  // would pass the check below.
  ok = false;
#ifdef CAMFX_HAVE_BLUR_STRATEGY
  ok = blur_strategy_ && effect_context_ && blur_strategy_->InitNormal(*effect_context_, true);
#endif
  if (!ok) {
    LLOGE << "failed to init " << "InitBokehConfig";
    return;
  }
  LLOGI << "InitBokehConfig" << " success";
  // Stored last, so a thread that reads true also sees everything built before it.
  models_ready_.store(true);
}

bool VirtualBackgroundToolImp::InitSegmentorModel() {
  const auto start = std::chrono::steady_clock::now();
  const std::string models = exe_dir_ + "../Resources/models";
  LLOGI << "use cpu model";
  struct Entry {
    const char* version;
    std::shared_ptr<vxa::rvm::RvmContext>* target;
    const char* orientation;
  };
  // Each entry points at the member it fills, so the loop sets the landscape model first and the
  // portrait one second.
  const Entry entries[] = {{"4eadeda7", &segmentor_landscape_, "horizontal"},
                           {"2df8ffa1", &segmentor_portrait_, "vertical"}};
  for (const auto& entry : entries) {
    const std::string path = models + "/" + entry.version + ".mlmodelc";
    vxa::rvm::RvmConfig config(1, 0, entry.version);
    config.mnn_params.forward_type = 4;
    config.mnn_params.precision = 0;
    if (!isSupportNPU()) config.coreml_params.compute_units = 1;
    *entry.target = std::make_shared<vxa::rvm::RvmContext>(path, config, vxa::kAIEngineCoreML);
    if (!*entry.target) {
      LLOGE << "failed to init " << "cpu" << " " << entry.orientation << " segmentor model";
      return false;
    }
    // False also covers a stop between the two loads, not just a failed model.
    if (stopping_.load()) return false;
  }
  LLOGI << "init " << "cpu" << " segment model cost: "
        << std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - start)
               .count();
  return true;
}
