/*
 * Applies the video effects frame by frame: HandleEffect takes a camera buffer, settles the
 * configuration for its size and mode, and lets the pipeline of registered strategies fill the
 * destination. Settings arrive through InitParam or the JSON file, and InitParam_Locked turns the
 * chosen mode into loaded media or falls back to mode 2, the plain picture. config_mutex_ guards
 * the configuration and stays held while the pipeline runs; where camera_mutex_ is needed too, it
 * is taken second. The destructor joins the worker threads before it frees what the pipeline uses.
 */
#include "virtual_camera_tool_imp.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <utility>

#include "effects/pipeline.h"
#include "llog/llog_message.h"
#include "mac_helper.h"
#include "segmentor/rvm/rvm_context.h"
#include "util/model_dencrypt.h"
#include "uvc_camera.h"

#ifdef CAMFX_HAVE_BEAUTY_OVERLAY
#include "effects/beauty_overlay.h"
#endif
#ifdef CAMFX_HAVE_OVERLAY_COMPOSITOR
#include "effects/overlay/overlay_compositor.h"
#endif
#if __has_include("effects/blur_strategy.h")
// The presence of the header alone switches a strategy on, whereas the two blocks above depend on
// macros set by the build. Code that touches a strategy's methods must sit under the same macro.
#define CAMFX_HAVE_BLUR_STRATEGY 1
#include "effects/blur_strategy.h"
#endif
#if __has_include("effects/replace_strategy.h")
#define CAMFX_HAVE_REPLACE_STRATEGY 1
#include "effects/replace_strategy.h"
#endif
#if __has_include("effects/chroma_key_strategy.h")
#define CAMFX_HAVE_CHROMA_KEY_STRATEGY 1
#include "effects/chroma_key_strategy.h"
#endif
#if __has_include("effects/smart_board_strategy.h")
#define CAMFX_HAVE_SMART_BOARD_STRATEGY 1
#include "effects/smart_board_strategy.h"
#endif
#if __has_include("ffmpeg_reader.h")
#define CAMFX_HAVE_FFMPEG_READER 1
#include "ffmpeg_reader.h"
#endif

namespace {

using VtClock = std::chrono::steady_clock;

// Guards the replaceable clock, which may be set from one thread while another counts frames.
// Being function-local, mutex and clock are created on first use, whatever the start-up order.
std::mutex& VtFrameRateClockMutex() {
  static std::mutex mutex;
  return mutex;
}
VirtualBackgroundToolImp::SteadyNow& VtFrameRateClock() {
  static VirtualBackgroundToolImp::SteadyNow now;
  return now;
}
// An empty function means the real steady clock. An injected clock runs with the mutex held, so it
// must not call SetFrameRateClock.
VtClock::time_point VtFrameRateNow() {
  std::lock_guard<std::mutex> lock(VtFrameRateClockMutex());
  return VtFrameRateClock() ? VtFrameRateClock()() : VtClock::now();
}

// Counts in microseconds before dividing, which keeps the fraction: 1500 microseconds give 1.5 ms.
double VtMs(VtClock::time_point start) {
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::microseconds>(VtClock::now() - start)
                 .count()) /
         1000.0;
}

// stat follows links and accepts folders, so true means that something is there, not that it is a
// readable file.
bool VtExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// The folder of the running executable with a trailing "/", or empty.
std::string VtExecutableDir() {
  char buffer[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // Keeps the slash: "/a/b/tool" has its last one at index 4, so the first five characters,
  // "/a/b/", are returned.
  return path.substr(0, slash + 1);
}

// The canonical form of an existing path; empty when it does not resolve.
std::string VtCanonical(const std::string& path) {
  if (path.empty()) return {};
  // With a null buffer realpath allocates the result, which is why it is freed after copying. It
  // resolves links and "..", and fails when a part of the path does not exist.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// Expects a file already in canonical form. The character after the prefix must be a slash: for
// the folder "/a/docs", "/a/docs/x" is inside but "/a/docs2/x" is not. The folder itself does not
// count as inside. The root "/" is a special case because its slash is already part of the prefix.
bool VtInside(const std::string& canonical_file, const std::string& folder) {
  const std::string root = VtCanonical(folder);
  if (root.empty() || canonical_file.size() <= root.size()) return false;
  if (canonical_file.compare(0, root.size(), root) != 0) return false;
  return root == "/" || canonical_file[root.size()] == '/';
}

// Normalises the sizes the camera delivers padded to their true aspect.
void VtNormaliseBoardSize(uint64_t& w, uint64_t& h) {
  // Lets sizes be compared by ratio: 1920x1088 becomes 1920x1080, which matches 1280x720 since
  // 1920 * 720 equals 1280 * 1080. With 1088 the products would differ.
  if (w == 1920 && h == 1088) h = 1080;
  if (w == 736 && h == 1280) w = 720;
  if (w == 2176 && h == 3840) w = 2160;
}

}  // namespace

VirtualBackgroundToolImp::VirtualBackgroundToolImp() {
  exe_dir_ = VtExecutableDir();
  if (exe_dir_.empty()) {
    LLOGE << "Get file directory failed! ";
  } else {
    LLOGI << "current model path : " << exe_dir_;
  }
  Construct();
}

VirtualBackgroundToolImp::VirtualBackgroundToolImp(std::string exe_dir)
    : exe_dir_(std::move(exe_dir)) {
  // Paths are made by plain appending, so the folder must end in a slash.
  if (!exe_dir_.empty() && exe_dir_.back() != '/') exe_dir_ += '/';
  LLOGI << "current model path : " << exe_dir_;
  Construct();
}

// The order matters: BuildEffectInfrastructure creates the configuration store that is loaded next
// and the effect context that RegisterStrategies dereferences without a test. Mode 2 is set before
// loading, so the plain picture is the starting point.
void VirtualBackgroundToolImp::Construct() {
  config_.mode = 2;
  vxa::ModelDencrypt::GetInstance()->EnableToUseEncryptModel(true);
  const std::string effect_sdk_dir = exe_dir_ + "../Resources/models/bytedance/";
  InitBeautyNodePaths(effect_sdk_dir);
  StartPrivacyModeThread();
  BuildEffectInfrastructure();
  if (config_store_) config_store_->LoadFromJsonFile();
  RegisterStrategies(effect_sdk_dir);
}

VirtualBackgroundToolImp::~VirtualBackgroundToolImp() {
  stopping_.store(true);
  { std::lock_guard<std::mutex> lock(wait_mutex_); }
  // Taking and releasing wait_mutex_ after setting stopping_ closes a gap: a thread that checked
  // the flag under that mutex is by now either waiting, and gets this wake-up, or will see the
  // flag set.
  wait_cv_.notify_all();
  if (model_thread_.joinable()) model_thread_.join();
  if (camera_poll_thread_.joinable()) camera_poll_thread_.join();
  // Freed only after both threads have ended. The pipeline was built on *effect_context_, so it
  // goes first and the context last.
  pipeline_.reset();
  overlay_compositor_.reset();
  config_store_.reset();
  effect_context_.reset();
}

void VirtualBackgroundToolImp::InitBeautyNodePaths(const std::string& effect_sdk_dir) {
  static const char* const kStyles[] = {"qise",       "naicha", "ailingzhuang",
                                        "touxianggan", "oumei",  "zhiyafangzhuang"};
  // Only builds the paths, without looking for them on disk. The order of kStyles becomes the
  // order of node_paths.
  for (const char* style : kStyles) {
    beauty_state_.node_paths.push_back(effect_sdk_dir +
                                       "ComposeMakeup.bundle/ComposeMakeup/style_makeup/" + style);
  }
}

void VirtualBackgroundToolImp::BuildEffectInfrastructure() {
  // The converter and the effect context are handed the same two scratch frames.
  frame_converter_ = std::make_unique<FrameConverter>(
      FrameConverter::ScratchRefs{blur_frame_, whiteboard_frame_});
  // std::ref passes the segmentor members themselves, so a segmentor assigned later is seen
  // through the context too.
  effect_context_.reset(new EffectContext{
      {std::ref(segmentor_landscape_), std::ref(segmentor_portrait_)},
      blur_frame_,
      whiteboard_frame_,
      width_,
      height_,
      stopping_,
      exe_dir_});
  // The store shares config_mutex_. LoadFromJsonFile is called without holding it,
  // LoadFromJsonFile_Locked with it held; mixing them up would deadlock or leave the records
  // unguarded.
  config_store_ = std::make_unique<ConfigStore>(
      config_mutex_, exe_dir_,
      ConfigStore::Refs{config_, blur_radius_, blur_mode_, chroma_key_state_, beauty_state_,
                        overlay_state_, pause_effects_});
}

void VirtualBackgroundToolImp::RegisterStrategies(const std::string& effect_sdk_dir) {
  (void)effect_sdk_dir;
  pipeline_ = std::make_unique<Pipeline>(*effect_context_);
#ifdef CAMFX_HAVE_BEAUTY_OVERLAY
  beauty_overlay_ = std::make_shared<BeautyOverlay>(effect_sdk_dir, beauty_state_);
  pipeline_->SetBeautyOverlay(beauty_overlay_, &beauty_state_);
#endif
#ifdef CAMFX_HAVE_OVERLAY_COMPOSITOR
  overlay_compositor_ = std::make_shared<OverlayCompositor>(overlay_state_);
  // Overlay media come from the user's documents (where the overlay editor
  // keeps its files) and the extension's own resources (its fonts); nothing
  // elsewhere is opened.
  overlay_compositor_->SetMediaRoots({GetDocumentPath(), exe_dir_ + "../Resources"});
  pipeline_->SetOverlayCompositor(overlay_compositor_);
#endif
  pipeline_->RegisterStrategy(std::make_shared<NormalStrategy>());
#ifdef CAMFX_HAVE_SMART_BOARD_STRATEGY
  smart_board_strategy_ = std::make_shared<SmartBoardStrategy>();
  pipeline_->RegisterStrategy(smart_board_strategy_);
#endif
#ifdef CAMFX_HAVE_BLUR_STRATEGY
  blur_strategy_ = std::make_shared<BlurStrategy>();
  pipeline_->RegisterStrategy(blur_strategy_);
#endif
#ifdef CAMFX_HAVE_REPLACE_STRATEGY
  replace_strategy_ = std::make_shared<ReplaceStrategy>();
  // One instance serves both the image mode (4) and the video mode (5), so the two share its
  // state.
  pipeline_->RegisterStrategyForMode(4, replace_strategy_);
  pipeline_->RegisterStrategyForMode(5, replace_strategy_);
#endif
#ifdef CAMFX_HAVE_CHROMA_KEY_STRATEGY
  chroma_key_strategy_ = std::make_shared<ChromaKeyStrategy>(chroma_key_state_);
  // Runs on the frame thread inside the strategy's Apply, while the frame
  // thread holds the configuration lock.
  chroma_key_strategy_->SetReloadHandler([this](const std::string& path) {
    // std::mutex cannot be locked twice by one thread. config_lock_owner_ names this thread only
    // while HandleEffect runs the pipeline under the lock; in that case the handler goes on
    // without locking, otherwise it locks for itself.
    std::unique_lock<std::mutex> lock(config_mutex_, std::defer_lock);
    if (config_lock_owner_.load() != std::this_thread::get_id()) lock.lock();
    if (!VtExists(path)) {
      config_.mode = 2;
      return;
    }
    // Nothing is loaded here. Setting one of the flags makes the next frame in mode 13 call
    // InitParam_Locked, which does the loading. Whatever does not look like an image counts as
    // video.
    const bool image = path_util::LooksLikeImagePath(path);
    config_.chroma_bg_is_image = image;
    config_.chroma_bg_is_video = !image;
  });
  pipeline_->RegisterStrategy(chroma_key_strategy_);
#endif
  // Mode 5 needs no test of its own because it is registered together with 4.
  if (!pipeline_->HasStrategy(3) || !pipeline_->HasStrategy(4) || !pipeline_->HasStrategy(13) ||
      !pipeline_->HasStrategy(6)) {
    LLOGW << "effect strategies missing in this build: modes without one show the plain picture";
  }
}

bool VirtualBackgroundToolImp::MediaPathAllowed(const std::string& path) const {
  // The path is resolved before it is judged, so a link in the documents folder that points to a
  // file elsewhere is refused. A file that does not exist is refused as well.
  const std::string file = VtCanonical(path);
  if (file.empty()) return false;
  const std::string docs = GetDocumentPath();
  return VtInside(file, exe_dir_ + "../Resources/background") ||
         (!docs.empty() && VtInside(file, docs));
}

UserConfig VirtualBackgroundToolImp::ConfigSnapshot() {
  // The copy is made before the lock is released, so the caller gets one consistent set of values.
  std::lock_guard<std::mutex> lock(config_mutex_);
  return config_;
}

bool VirtualBackgroundToolImp::InitParam(const void* data, int size) {
  // Requests that come in after shutdown has begun are turned down. The lock is not taken here, as
  // the store was given the mutex.
  if (stopping_.load() || !config_store_) return false;
  return config_store_->ApplyProto(data, size);
}

bool VirtualBackgroundToolImp::InitParam(UserConfig& config) {
  std::lock_guard<std::mutex> lock(config_mutex_);
  return InitParam_Locked(config);
}

bool VirtualBackgroundToolImp::GetParamConfigFromJson() {
  return config_store_ ? config_store_->LoadFromJsonFile() : false;
}

bool VirtualBackgroundToolImp::GetParamConfigFromJson_Locked() {
  return config_store_ ? config_store_->LoadFromJsonFile_Locked() : false;
}

// Loads what config.mode needs; the caller must hold config_mutex_. The return value is true even
// when media are refused: the caller learns of a refusal from config.mode, which has then become
// 2.
bool VirtualBackgroundToolImp::InitParam_Locked(UserConfig& config) {
  // Some builds leave out the strategies that use these sizes, hence the attribute.
  [[maybe_unused]] const int w = static_cast<int>(width_);
  [[maybe_unused]] const int h = static_cast<int>(height_);
  switch (config.mode) {
    case 4: {
      bool ok = false;
      if (!MediaPathAllowed(config.image_path)) {
        LLOGW << "background image refused (missing or outside the background folders): "
              << config.image_path;
      } else {
#ifdef CAMFX_HAVE_REPLACE_STRATEGY
        ok = replace_strategy_ && effect_context_ &&
             replace_strategy_->LoadImage(*effect_context_, config.image_path);
#else
        LLOGW << "no replacement strategy: image background replace shows the plain picture";
#endif
      }
      if (!ok) config.mode = 2;
      break;
    }
    case 5: {
      bool ok = false;
      if (!MediaPathAllowed(config.video_path)) {
        LLOGW << "background video refused (missing or outside the background folders): "
              << config.video_path;
      } else {
#ifdef CAMFX_HAVE_REPLACE_STRATEGY
        ok = replace_strategy_ && replace_strategy_->OpenVideo(w, h, config.video_path);
#else
        LLOGW << "no replacement strategy: video background replace shows the plain picture";
#endif
      }
      if (!ok) config.mode = 2;
      break;
    }
    case 6: {
      const std::string& path = config.whiteboard_json_path;
      if (VtExists(path) && MediaPathAllowed(path) && smart_board_strategy_) {
#ifdef CAMFX_HAVE_SMART_BOARD_STRATEGY
        smart_board_strategy_->LoadCorners(path, w, h);
#endif
      } else {
        LLOGW << "json is not exist : " << path;
        config.mode = 2;
#ifdef CAMFX_HAVE_SMART_BOARD_STRATEGY
        // Drops corners from an earlier board, so they cannot be applied once this one has been
        // turned down.
        if (smart_board_strategy_) smart_board_strategy_->ClearKeypoints();
#endif
      }
      break;
    }
    case 13: {
#ifdef CAMFX_HAVE_FFMPEG_READER
      // The reader is a single shared instance, so a video still open from another background is
      // closed before chroma key sets up its own.
      if (FFmpegReader::GetInstance()->IsOpen()) FFmpegReader::GetInstance()->Close();
#endif
      if (!chroma_key_strategy_ || !effect_context_) {
        LLOGW << "no chroma-key strategy: chroma key shows the plain picture";
        config.mode = 2;
      } else if (!VtExists(config.chroma_bg_path)) {
        LLOGW << "video is not exist : " << config.chroma_bg_path;
        config.mode = 2;
      } else if (!MediaPathAllowed(config.chroma_bg_path)) {
        LLOGW << "chroma-key background refused (outside the background folders): "
              << config.chroma_bg_path;
        config.mode = 2;
        // Clearing both flags keeps later frames in mode 13 from asking for the refused file
        // again.
        config.chroma_bg_is_image = config.chroma_bg_is_video = false;
      } else if (config.chroma_bg_is_image) {
#ifdef CAMFX_HAVE_CHROMA_KEY_STRATEGY
        if (!chroma_key_strategy_->LoadBackground(*effect_context_, ChromaKeyStrategy::LoadKind::Image,
                                                  config.chroma_bg_path)) {
          config.mode = 2;
        }
#endif
        // A cleared flag marks the request as handled. HandleEffect comes back here on every mode
        // 13 frame while either flag is set, so leaving it on would reload the picture each time.
        // When both flags are set, the image wins.
        config.chroma_bg_is_image = false;
      } else if (config.chroma_bg_is_video) {
#ifdef CAMFX_HAVE_CHROMA_KEY_STRATEGY
        if (!chroma_key_strategy_->LoadBackground(*effect_context_, ChromaKeyStrategy::LoadKind::Video,
                                                  config.chroma_bg_path)) {
          config.mode = 2;
        }
#endif
        config.chroma_bg_is_video = false;
      }
      break;
    }
    // The remaining modes need no media of their own.
    default:
      break;
  }
  return true;
}

// Call with config_mutex_ held and after width_ and height_ are updated, since the key is made
// from them. Scenes are looked up by serial number and ratio key; an unchanged key returns early
// and spares the disk access.
void VirtualBackgroundToolImp::UpdateOverlayAspect_Locked() {
  if (!config_store_ || config_.sn.empty()) return;
  const std::string key =
      OverlayAspectRatioKey(static_cast<int>(width_), static_cast<int>(height_));
  if (key == config_store_->OverlayRatioKey()) return;
  if (!config_store_->LoadOverlaySceneFromDisk(config_.sn, key)) {
    // Without a stored scene for this ratio, the layers placed for the previous one are not
    // carried over.
    config_store_->ClearOverlayForRatio(key);
  }
}

bool VirtualBackgroundToolImp::HandleEffect(CVPixelBufferRef src, CVPixelBufferRef dst,
                                            long long timestamp) {
  if (stopping_.load() || !src || !dst) return false;
  // exchange takes the request exactly once. SetCurrentCameraName only raises the flag, so the
  // release happens here, on the thread that renders.
  if (release_overlay_request_.exchange(false)) {
#ifdef CAMFX_HAVE_OVERLAY_COMPOSITOR
    if (overlay_compositor_) overlay_compositor_->ReleaseRenderResources();
#endif
  }

  // An effect that hides the background has nothing to show until the
  // matting model is loaded: the camera's picture would show what the user
  // chose to hide.
  if (HidesBackground() && (!models_ready_.load() || ForcedFailure())) return false;
  // The short path: the plain picture is converted and the strategies are skipped. Beauty and
  // overlays still apply, but only during a bypass that is neither privacy nor a pause; while the
  // models are merely still loading, the picture stays bare.
  if (!models_ready_.load() || camera_bypass_.load() || pause_effects_.load()) {
    FrameConverter::ConvertNV12ToBGRA(src, dst);
    if (camera_bypass_.load() && !camera_privacy_.load() && !pause_effects_.load()) {
      // The records the stages read must not change under them.
      std::lock_guard<std::mutex> lock(config_mutex_);
#ifdef CAMFX_HAVE_BEAUTY_OVERLAY
      if (beauty_overlay_ &&
          (beauty_state_.effect_enabled.load() || beauty_state_.template_enabled.load())) {
        // Source and destination are the same buffer, as the plain picture is already in dst.
        beauty_overlay_->Apply(dst, dst, timestamp);
      }
#endif
#ifdef CAMFX_HAVE_OVERLAY_COMPOSITOR
      if (overlay_compositor_) overlay_compositor_->Apply(dst, timestamp);
#endif
    }
    CalcAlgFps();
    return true;
  }

  // The counter restarts before it can overflow, and it is incremented before use, so a frame
  // number is never 0.
  if (frame_counter_ == UINT64_MAX) frame_counter_ = 0;
  const unsigned long long frame_number = ++frame_counter_;

  int mode_now = 2;
  {
    // The lock is held just long enough to read the mode, so scaling does not block settings. The
    // mode may change in between, which is why the block below reads config_.mode again.
    std::lock_guard<std::mutex> lock(config_mutex_);
    mode_now = config_.mode;
  }
  const ScaleResult scaled = frame_converter_->Scale(src, dst, mode_now, frame_number);

  UserConfig snapshot;
  CVPixelBufferRef input = scaled.scaled && scaled.buffer ? scaled.buffer : src;
  bool ok = false;
  {
    std::unique_lock<std::mutex> lock(config_mutex_);
    // Runs on a new size, and also after ResetParam, which clears res_ready_ to force a full
    // reload at an unchanged size.
    if (scaled.width != width_ || scaled.height != height_ || !res_ready_) {
      LLOGI << "changed res: " << width_ << "x" << height_ << "; dst: " << scaled.width << "x"
            << scaled.height;
      if (config_.mode == 6) {
        uint64_t ow = width_, oh = height_, nw = scaled.width, nh = scaled.height;
        VtNormaliseBoardSize(ow, oh);
        VtNormaliseBoardSize(nw, nh);
        // Compares the ratios without division. From 1280x720 to 1920x1080 both products are
        // 1382400 and the board stays; from 1280x720 to 720x1280 they differ and the mode falls
        // back to 2. An old size of 0x0 also passes, as both products are 0.
        if (ow * nh == nw * oh) {
          std::lock_guard<std::mutex> camera_lock(camera_mutex_);
          if (camera_controller_) camera_controller_->ForceSetSmatrWhiteBoard(8);
        } else {
          config_.mode = 2;
        }
      }
      // Updated only after the ratio test, which needs the old size, and before the calls below,
      // which read the new one.
      width_ = scaled.width;
      height_ = scaled.height;
      const bool portrait = width_ < height_;
      // The contexts depend on orientation only, so going from 1280x720 to 1920x1080 keeps them. A
      // square picture counts as landscape.
      if (portrait != contexts_portrait_) {
#ifdef CAMFX_HAVE_BLUR_STRATEGY
        if (blur_strategy_) blur_strategy_->InitNormal(*effect_context_, true);
#endif
#ifdef CAMFX_HAVE_REPLACE_STRATEGY
        if (replace_strategy_) replace_strategy_->InitContexts(*effect_context_, true);
#endif
        contexts_portrait_ = portrait;
      }
      UpdateOverlayAspect_Locked();
      const auto start = VtClock::now();
#ifdef CAMFX_HAVE_REPLACE_STRATEGY
      if (replace_strategy_ &&
          replace_strategy_->InitReplaceProcess(static_cast<int>(width_), static_cast<int>(height_))) {
        res_ready_ = true;
      }
#else
      // Nothing refuses the size when there is no replacement process.
      res_ready_ = true;
#endif
      // Media are set up again for the new size, whatever the change flags say.
      InitParam_Locked(config_);
      LLOGI << "VirtualBackgroundTool res changed init param cost: " << VtMs(start);
    }
    auto reload = [this](bool& flag, const char* name) {
      if (!flag) return;
      // Cleared before loading, so media that fail to load are tried once per change and not on
      // every frame.
      flag = false;
      const auto start = VtClock::now();
      InitParam_Locked(config_);
      LLOGI << "VirtualBackgroundTool " << name << " init param cost: " << VtMs(start);
    };
    switch (config_.mode) {
      case 4:
        reload(config_.image_changed, "image background replace");
        break;
      case 5:
        reload(config_.video_changed, "video background replace");
        break;
      case 6:
        reload(config_.whiteboard_changed, "smart whiteboard");
        break;
      case 13:
        // Chroma key has no change flag; the two kind flags serve as one, and InitParam_Locked
        // clears them.
        if (config_.chroma_bg_is_image || config_.chroma_bg_is_video) InitParam_Locked(config_);
        break;
      default:
        break;
    }
    // Copied after the reloads, so a fallback to mode 2 already holds for this frame.
    snapshot = config_;
    // The chroma-key, beauty and overlay records must not change while the
    // stages read them, so the lock stays held over the pipeline; the
    // chroma-key reload handler, called from inside it on this thread,
    // knows the lock is already held here.
    config_lock_owner_.store(std::this_thread::get_id());
    ok = pipeline_->Process(input, dst, timestamp, snapshot, current_mode_);
    // An empty id matches no running thread. It is restored before the lock is released, so the
    // reload handler locks again when called from anywhere else.
    config_lock_owner_.store(std::thread::id());
  }
  if (ok) CalcAlgFps();
  return ok;
}

// Passing an empty function brings back the real clock.
void VirtualBackgroundToolImp::SetFrameRateClock(SteadyNow now) {
  std::lock_guard<std::mutex> lock(VtFrameRateClockMutex());
  VtFrameRateClock() = std::move(now);
}

// Publishes the number of frames counted once at least 1000 ms have passed. The frame that closes
// a window belongs to it: with calls every 40 ms, the first window ends at the 26th call and
// stores 26, and later windows store 25.
void VirtualBackgroundToolImp::CalcAlgFps() {
  static const VtClock::time_point first = VtFrameRateNow();
  static VtClock::time_point window_start = first;
  ++fps_frame_count_;
  const auto now = VtFrameRateNow();
  const double elapsed =
      static_cast<double>(
          std::chrono::duration_cast<std::chrono::microseconds>(now - window_start).count()) /
      1000.0;
  if (elapsed >= 1000.0) {
    alg_fps_.store(static_cast<int32_t>(fps_frame_count_));
    fps_frame_count_ = 0;
    window_start = now;
  }
}

int VirtualBackgroundToolImp::GetAlgFps() { return alg_fps_.load(); }

int VirtualBackgroundToolImp::GetCurrentMode() { return current_mode_.load(); }

// Takes config_mutex_ itself, so it must not be called with that lock held. A bypass or a pause
// shows the plain picture on purpose, so neither counts as hiding.
bool VirtualBackgroundToolImp::HidesBackground() {
  if (camera_bypass_.load() || pause_effects_.load()) return false;
  int mode = 2;
  {
    std::lock_guard<std::mutex> lock(config_mutex_);
    mode = config_.mode;
  }
  return mode == 3 || mode == 4 || mode == 5 || mode == 13;
}

bool VirtualBackgroundToolImp::ForcedFailure() const {
  // The variable is read once per process, but the file is looked for on each call, so a test can
  // switch the failure on and off by creating and deleting it.
  static const char* const marker = std::getenv("VEYRA_TEST_ENGINE_FAIL_FILE");
  return marker != nullptr && *marker != '\0' && ::access(marker, F_OK) == 0;
}

bool VirtualBackgroundToolImp::ResetParam() {
  std::lock_guard<std::mutex> lock(config_mutex_);
  if (config_store_) config_store_->LoadFromJsonFile_Locked();
#ifdef CAMFX_HAVE_BEAUTY_OVERLAY
  if (beauty_overlay_) beauty_overlay_->Reset();
#endif
  // Makes the next frame run the size-change block in HandleEffect, which loads the media for the
  // settings just read.
  res_ready_ = false;
  return true;
}

void VirtualBackgroundToolImp::SetCurrentCameraName(std::string name) {
  std::lock_guard<std::mutex> lock(config_mutex_);
  if (name == camera_name_) return;
  // The layers are cleared at once under the lock, while their render resources wait for the next
  // frame, which frees them on its own thread.
  release_overlay_request_.store(true);
  overlay_state_.layers.clear();
  overlay_state_.enabled = false;
  camera_name_ = name;
  // The whiteboard mode does not outlive the camera it was set up for.
  if (config_.mode == 6) config_.mode = 2;
  std::vector<UVCCameraInfo> cameras;
  bool has_virtual = false;
  uvc::GetUVCCameraList(cameras, has_virtual);
  camera_bypass_.store(false);
  camera_privacy_.store(false);
  // Taken while config_mutex_ is held, the same order as in HandleEffect; the reverse order
  // elsewhere could deadlock.
  std::lock_guard<std::mutex> camera_lock(camera_mutex_);
  if (name.empty()) camera_controller_.reset();
  for (const auto& camera : cameras) {
    if (camera.unique_id != name) continue;
    if (config_store_) {
      config_store_->LoadFromJsonFile_Locked();
      // The serial number is checked after the settings are reloaded. A size of 0 means that no
      // frame has set one yet; the size-change block then picks the scene when one arrives.
      if (!config_.sn.empty() && width_ != 0 && height_ != 0) UpdateOverlayAspect_Locked();
    }
    camera_controller_ = std::make_shared<uvc::UVCCameraExtendController>(camera);
    break;
  }
}

// Uses a short-lived controller of its own and leaves camera_controller_ alone, so the current
// camera is not switched. The name is matched against unique_id, and an unknown one gives an empty
// string.
std::string VirtualBackgroundToolImp::GetSerialNumber(const std::string& name) {
  std::vector<UVCCameraInfo> cameras;
  bool has_virtual = false;
  uvc::GetUVCCameraList(cameras, has_virtual);
  for (const auto& camera : cameras) {
    if (camera.unique_id != name) continue;
    uvc::UVCCameraExtendController controller(camera);
    std::string serial;
    controller.GetSerialNumber(serial);
    return serial;
  }
  return {};
}

// Only the id and the finished flag are copied out. A build without the compositor returns an
// empty list.
std::vector<VirtualBackgroundTool::OverlayStatus> VirtualBackgroundToolImp::GetOverlayStatuses() {
  std::vector<VirtualBackgroundTool::OverlayStatus> out;
#ifdef CAMFX_HAVE_OVERLAY_COMPOSITOR
  if (overlay_compositor_) {
    for (const auto& status : overlay_compositor_->SnapshotOverlayStatus()) {
      out.push_back({status.id, status.finished});
    }
  }
#endif
  return out;
}

// Frees the resources at once on the calling thread, unlike a camera change, which leaves that to
// the next frame.
void VirtualBackgroundToolImp::ReleaseOverlayRenderResources() {
#ifdef CAMFX_HAVE_OVERLAY_COMPOSITOR
  if (overlay_compositor_) overlay_compositor_->ReleaseRenderResources();
#endif
}
