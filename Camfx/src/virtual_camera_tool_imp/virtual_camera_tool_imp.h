#pragma once

// The effect engine behind the exported facade: the live configuration and
// its records, the pipeline with its strategies, the frame converter, the
// segmentation models, the current camera's controller and the engine's
// camera-poll and model threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "effects/config_store.h"
#include "effects/frame_converter.h"
#include "virtual_camera_tool.h"

struct AVFrame;
struct EffectContext;
class Pipeline;
class BeautyOverlay;
class OverlayCompositor;
class BlurStrategy;
class ReplaceStrategy;
class ChromaKeyStrategy;
class SmartBoardStrategy;

namespace uvc {
class UVCCameraExtendController;
}  // namespace uvc

namespace vxa {
namespace rvm {
class RvmContext;
}  // namespace rvm
}  // namespace vxa

class VirtualBackgroundToolImp {
 public:
  VirtualBackgroundToolImp();
  // For hosts that keep the engine's resources somewhere else than beside
  // the executable: `exe_dir` ends in "/".
  explicit VirtualBackgroundToolImp(std::string exe_dir);
  ~VirtualBackgroundToolImp();
  VirtualBackgroundToolImp(const VirtualBackgroundToolImp&) = delete;
  VirtualBackgroundToolImp& operator=(const VirtualBackgroundToolImp&) = delete;

  bool InitParam(const void* data, int size);
  bool InitAiModelConfig();
  bool HandleEffect(CVPixelBufferRef src, CVPixelBufferRef dst, long long timestamp);
  int GetCurrentMode();
  bool HidesBackground();
  bool ResetParam();
  void SetCurrentCameraName(std::string name);
  std::string GetSerialNumber(const std::string& name);
  int GetAlgFps();
  // The steady clock the frame-rate windows are measured on (process-wide,
  // as the windows are); empty: std::chrono::steady_clock. For tests that
  // need a window to end at an exact time.
  using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
  static void SetFrameRateClock(SteadyNow now);
  std::vector<VirtualBackgroundTool::OverlayStatus> GetOverlayStatuses();
  void ReleaseOverlayRenderResources();

  bool InitParam_Locked(UserConfig& config);
  bool InitParam(UserConfig& config);
  bool GetParamConfigFromJson();
  bool GetParamConfigFromJson_Locked();

  // Whether the model thread has finished building everything effects need.
  // Set from the environment by tests only: the effect frames fail while
  // this file exists.
  bool ForcedFailure() const;
  bool ModelsReady() const { return models_ready_.load(); }
  // Whether the model thread has ended, ready or given up.
  bool ModelThreadDone() const { return model_thread_done_.load(); }
  // A copy of the live configuration, taken under the configuration lock.
  UserConfig ConfigSnapshot();
  // The number of the last frame that entered the effect path; tests start
  // the numbering near its end. Only the frame thread may call it.
  void SetFrameCounter(uint64_t value) { frame_counter_ = value; }

 private:
  void Construct();
  void CalcAlgFps();
  void InitBeautyNodePaths(const std::string& effect_sdk_dir);
  void BuildEffectInfrastructure();
  void RegisterStrategies(const std::string& effect_sdk_dir);
  void StartPrivacyModeThread();
  void CameraPollLoop();
  void ModelThreadMain();
  bool InitSegmentorModel();
  // Loads the overlay scene of the working size's aspect ratio when it is
  // not the one in the state; config_mutex_ held.
  void UpdateOverlayAspect_Locked();
  // Whether a media or corners file may be opened: it must resolve inside
  // one of the folders the system keeps them in.
  bool MediaPathAllowed(const std::string& path) const;

  int32_t blur_radius_ = 5;
  int32_t blur_mode_ = 0;
  uint64_t width_ = 0;
  uint64_t height_ = 0;
  UserConfig config_;
  std::mutex config_mutex_;
  BeautyState beauty_state_;
  ChromaKeyState chroma_key_state_;
  OverlayState overlay_state_;
  std::unique_ptr<ConfigStore> config_store_;
  std::shared_ptr<SmartBoardStrategy> smart_board_strategy_;
  std::shared_ptr<BlurStrategy> blur_strategy_;
  std::shared_ptr<ReplaceStrategy> replace_strategy_;
  std::shared_ptr<ChromaKeyStrategy> chroma_key_strategy_;
  std::shared_ptr<BeautyOverlay> beauty_overlay_;
  std::shared_ptr<OverlayCompositor> overlay_compositor_;
  std::atomic<bool> models_ready_{false};
  std::atomic<bool> model_thread_done_{false};
  std::atomic<bool> stopping_{false};
  std::thread model_thread_;
  std::atomic<bool> camera_bypass_{false};
  std::atomic<bool> camera_privacy_{false};
  std::atomic<int> current_mode_{2};
  bool res_ready_ = false;
  std::thread camera_poll_thread_;
  std::mutex wait_mutex_;
  std::condition_variable wait_cv_;
  std::string camera_name_;
  std::atomic<bool> release_overlay_request_{false};
  std::mutex camera_mutex_;
  std::shared_ptr<uvc::UVCCameraExtendController> camera_controller_;
  std::shared_ptr<vxa::rvm::RvmContext> segmentor_landscape_;
  std::shared_ptr<vxa::rvm::RvmContext> segmentor_portrait_;
  int64_t fps_frame_count_ = 0;
  uint64_t frame_counter_ = 0;
  std::atomic<int32_t> alg_fps_{0};
  std::shared_ptr<AVFrame> blur_frame_;
  std::shared_ptr<AVFrame> whiteboard_frame_;
  std::unique_ptr<FrameConverter> frame_converter_;
  bool contexts_portrait_ = false;
  std::atomic<bool> pause_effects_{false};
  std::string exe_dir_;
  std::unique_ptr<EffectContext> effect_context_;
  std::unique_ptr<Pipeline> pipeline_;
  // The thread that holds config_mutex_ while the pipeline runs.
  std::atomic<std::thread::id> config_lock_owner_{};
};
