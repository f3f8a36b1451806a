#pragma once

// The analysis dispatcher of the automatic editor's front end: a module
// manager that lends out initialised module objects, and worker threads on
// three queues that run the modules over the frames of one sampling area.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "application/dynamic_ae/modules/module_base.h"
#include "Utils/camfx_api.h"

namespace vxa {
namespace dynamic_ae {

enum MODULE_NAME : int32_t {
  kModuleNone = 0,
  kHighlight = 1,
  kRelic = 2,
  kOcclusion = 3,
  kPov = 4,
  kPlaces = 5,
  kScene = 6,
  kMotion = 7,
  kShake = 8,
  kSceneryDet = 9,
  kMergeDet = 10,
  kEmotion = 11,
  kDedupFeat = 12,
  kPanoDewaste = 15,
  kDedupSscd = 16,
  kFigureCut = 17,
};

std::string GetMoudleNameStr(MODULE_NAME module);

// Result codes of the front end.
enum FrontendCode : int {
  kAeOk = 0,
  kAeUnknownArea = 700,
  kAeAreaNotOpen = 701,
  kAeMissingPart = 702,
  kAeMissingPredecessor = 707,
  kAeNegativeUseCount = 708,
  kAePlanFrameMissing = 709,
  kAeFrameOutsideArea = 710,
  kAeModuleKindMissing = 711,
  kAeNoSampledArea = 712,
  kAeNoTaskFrames = 728,
  kAeNoManager = 732,
  kAeNoModuleManager = 739,
  // The intake could not make progress: the cache is full and no task that
  // could free it is queued, running or finished.
  kAeIntakeStalled = 740,
  // Result caches.
  kAeCacheMissing = 741,
  kAeCacheDamaged = 742,
  kAeCacheUnsafeName = 743,
  kAeCacheWriteFailed = 744,
};

struct DispatcherConfig {
  struct ModuleConfig {
    int infer_interval = 0;
  };
  std::map<int, ModuleConfig> module_configs;
  int thread_num = 2;
  bool is_pano = false;
};

DispatcherConfig::ModuleConfig CreateDispatcherModuleConfig(const MODULE_NAME& module);
CAMFX_API DispatcherConfig CreateDispatcherConfig(const std::vector<MODULE_NAME>& modules);

struct ModuleRunner {
  std::string name;
  MODULE_NAME module_name = kModuleNone;
  std::vector<std::unique_ptr<ModuleBase>> modules;  // idle pool, used as a stack
  int config = 0;
  ~ModuleRunner();
  ModuleRunner() = default;
  ModuleRunner(ModuleRunner&&) = default;
  ModuleRunner& operator=(ModuleRunner&&) = default;
};

// Creates an uninitialised module object of a kind, or none for a kind
// without a class; the module manager uses the registry's when given none.
using ModuleFactory = std::function<std::unique_ptr<ModuleBase>(MODULE_NAME)>;

class CAMFX_API ModuleManager {
 public:
  explicit ModuleManager(const ModelInfo& info, ModuleFactory factory = {});
  ~ModuleManager();

  std::unique_ptr<ModuleBase> GetModule(MODULE_NAME module);
  int PushBackModule(MODULE_NAME module, std::unique_ptr<ModuleBase> object);

  // Only kinds present here are handed out; replaced by the dispatcher.
  void SetModuleConfigs(const std::map<int, DispatcherConfig::ModuleConfig>& configs);
  // Resets every pooled module; only while no worker runs.
  void ResetPooledModules();

 private:
  std::map<int, DispatcherConfig::ModuleConfig> module_configs_;
  ModelInfo model_info_;
  ModuleFactory factory_;
  std::mutex mutex_;
  std::unordered_map<int, ModuleRunner> runners_;
};

class Dispatcher {
 public:
  struct Task {
    int frame_id = -1;
    MODULE_NAME module_name = kModuleNone;
    std::vector<FrameItem> frames;
  };

  template <typename T>
  class BlockQueue {
   public:
    void PushBack(T&& task) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
        ++push_count_;
      }
      cond_.notify_one();
    }
    void PushFront(T&& task) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_front(std::move(task));
        ++push_count_;
      }
      cond_.notify_one();
    }
    T PopBack() {
      std::unique_lock<std::mutex> lock(mutex_);
      cond_.wait(lock, [this] { return !tasks_.empty(); });
      T task = std::move(tasks_.front());
      tasks_.pop_front();
      ++pop_count_;
      if (tasks_.empty()) cond_.notify_one();
      return task;
    }
    void Clear() {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.clear();
      pop_count_ = 0;
      push_count_ = 0;
    }
    size_t Size() {
      std::lock_guard<std::mutex> lock(mutex_);
      return tasks_.size();
    }
    int PopCount() const { return pop_count_.load(); }
    int PushCount() const { return push_count_.load(); }

   private:
    std::deque<T> tasks_;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::atomic<int> pop_count_{0};
    std::atomic<int> push_count_{0};
  };

  Dispatcher(const DispatcherConfig& config, std::shared_ptr<ModuleManager> manager);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  void Start();
  void Stop();
  void Reset();

  int SetInferFrameIds(std::vector<int>&& infer_frame_ids, std::vector<int>&& sampled_frame_ids);
  int PushFrame(int frame_id, const cv::Mat& image);
  static int GetFrames(const std::map<int, FrameItem>& cache, const std::pair<int, int>& window,
                       int frame_id, std::vector<FrameItem>& frames);
  int TryToRemoveFrame();

  void GetResult();
  static void GetSampledInfoInternel(
      const std::unordered_map<int, cvflow::AutoEditorFrontendResult>& records,
      SampledModuleInfo& info);
  void SaveTaskResult(int frame_id, MODULE_NAME module, const cvflow::AutoEditorFrontendResult& record);

  // Copies the area's collected results (collecting them first when needed).
  // Returns 702 without results, or the first module error of the area.
  int GetSampledInfo(SampledModuleInfo& info);

  std::unique_ptr<ModuleBase> GetModule(MODULE_NAME module);
  int PushBackModule(MODULE_NAME module, std::unique_ptr<ModuleBase> object);

  // Observers for the owner and its tests.
  size_t CachedFrameCount() const { return frames_.size(); }
  bool Started() const { return started_.load(); }
  int FirstError() const { return first_error_.load(); }
  const std::unordered_map<int, int>& UseCounts() const { return sampled_frame_site_count_; }
  const std::unordered_map<int, std::vector<MODULE_NAME>>& FrameModules() const { return frame_modules_; }

 private:
  void Run(BlockQueue<Task>& queue, const std::string& queue_name);
  void QueueTask(Task&& task);
  void NoteError(int code);
  int OutstandingTasks() const;

  std::map<int, DispatcherConfig::ModuleConfig> module_configs_;
  int thread_num_ = 2;
  bool is_pano_ = false;
  std::unordered_map<int, ModuleRunner> runners_;
  std::shared_ptr<ModuleManager> module_manager_;

  std::mutex results_mutex_;
  std::unordered_map<int, cvflow::AutoEditorFrontendResult> results_;

  std::map<int, FrameItem> frames_;
  std::vector<int> infer_frame_ids_;
  std::vector<int> sampled_frame_ids_;
  std::unordered_map<int, int> sampled_frame_ids_index_;
  std::unordered_map<int, int> sampled_frame_site_count_;
  std::unordered_map<int, std::vector<MODULE_NAME>> frame_modules_;
  int long_side_ = 640;
  int max_cached_frames_ = 13;

  std::atomic<bool> started_{false};
  std::atomic<int> first_error_{0};
  std::atomic<int> unrun_tasks_{0};  // tasks finished without a worker
  std::vector<std::thread> workers_;
  std::thread single_thread_;
  std::thread single2_thread_;
  BlockQueue<Task> normal_queue_;
  BlockQueue<Task> single_queue_;
  BlockQueue<Task> single2_queue_;
  BlockQueue<Task> done_queue_;
  std::unique_ptr<SampledModuleInfo> sampled_module_info_;
};

void LongSideResize(const cv::Mat& src, cv::Mat& dst, int long_side);

class CAMFX_API FrontendImpl {
 public:
  FrontendImpl(const DispatcherConfig& config, std::shared_ptr<ModuleManager> manager);
  // A front end without a dispatcher: it accepts Reset and SetInferArea and
  // refuses frames.
  explicit FrontendImpl(const ModelInfo& model_info);
  ~FrontendImpl();

  int IsOpen() const { return status_; }
  // The range the last SetInferArea recorded.
  const std::pair<int, int>& GetInferArea() const { return infer_area_; }

  void Reset();
  int SetInferArea(const std::pair<int, int>& infer_area, const std::pair<int, int>& sampled_area,
                   int interval);
  int Run(const FrameItem& item);
  // Both return 0: a collection that failed leaves the lists as they were.
  int GetSampledInfo(SampledModuleInfo& info);
  // As GetSampledInfo, with the occlusion scores reduced to their marks.
  int GetSampledScoreInfo(SampledModuleInfo& info);
  Dispatcher* GetDispatcher() { return dispatcher_.get(); }

 private:
  int status_ = 0;
  std::pair<int, int> infer_area_{0, 0};
  FrontendInputInfo input_info_;
  ModelInfo model_info_;
  // Modules that Reset also resets.
  std::vector<std::pair<std::string, std::shared_ptr<ModuleBase>>> modules_;
  SampledModuleInfo sampled_info_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace dynamic_ae
}  // namespace vxa
