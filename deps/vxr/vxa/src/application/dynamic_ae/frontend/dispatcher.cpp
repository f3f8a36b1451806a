/*
 * Runs analysis modules over sampled video frames on worker threads and merges their results.
 * FrontendImpl::SetInferArea plans which module sees which frame and starts the threads; each
 * pushed frame is then cached and turned into tasks on one of three queues. A worker borrows a
 * module from the ModuleManager pool, lets it write into the record of its frame, gives it back
 * and moves the task to the done queue. The intake reads that queue to learn which cached frames
 * are free. Collecting the result waits for all tasks, merges the records in frame order and stops
 * the threads.
 */
#include "application/dynamic_ae/frontend/dispatcher.h"

#include <pthread.h>

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "application/dynamic_ae/modules/occlusion_filter.h"
#include "application/dynamic_ae/modules/register.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

namespace {

const char* ModuleText(int module) {
  switch (module) {
    case kHighlight: return "highlight";
    case kRelic: return "relic";
    case kOcclusion: return "occlusion";
    case kPov: return "pov";
    case kPlaces: return "places";
    case kScene: return "scene";
    case kMotion: return "motion";
    case kShake: return "shake";
    case kSceneryDet: return "scenery_det";
    case kMergeDet: return "merge_det";
    case kEmotion: return "emotion";
    case kDedupFeat: return "dedup_feat";
    case kPanoDewaste: return "pano_dewaste";
    case kDedupSscd: return "dedup_sscd";
    case kFigureCut: return "figure_cut";
    default: return "invalid_module_name";
  }
}

// Linux allows a thread name 15 characters plus the terminator and refuses a longer one outright,
// so the name is cut first.
void NameThisThread(const std::string& name) {
  std::string shortened = name.substr(0, 15);
  pthread_setname_np(pthread_self(), shortened.c_str());
}

// Splits the detections into parallel lists: index i in `confs`, `bbox` and `names` is the same
// detection.
DetResult ToDetResult(const std::vector<DetInfo>& dets) {
  DetResult out;
  for (const DetInfo& det : dets) {
    out.confs.push_back(det.conf);
    out.bbox.push_back(det.bbox);
    out.names.push_back(det.name);
  }
  return out;
}

// Adds the id and the score together or not at all, so both lists keep the same length and hold
// only frames that have a result.
void AppendScore(const cvflow::AutoEditorScoreResult& src, SampledModuleItem& dst) {
  if (!src.valid) return;
  dst.frame_ids.push_back(src.frame_id);
  dst.scores.push_back(src.score);
}

}  // namespace

std::string GetMoudleNameStr(MODULE_NAME module) { return ModuleText(module); }

// The interval counts positions in the list of inference frames, not video frames. With 5, a
// module gets the frames at positions 0, 5, 10 and so on. An unsupported module gets 0, for which
// SetInferFrameIds plans no frame.
DispatcherConfig::ModuleConfig CreateDispatcherModuleConfig(const MODULE_NAME& module) {
  DispatcherConfig::ModuleConfig config;
  switch (module) {
    case kHighlight: config.infer_interval = 5; break;
    case kOcclusion: config.infer_interval = 2; break;
    case kScene: config.infer_interval = 6; break;
    case kMotion:
    case kShake: config.infer_interval = 1; break;
    case kRelic: case kPov: case kPlaces: case kSceneryDet: case kMergeDet: case kEmotion:
    case kDedupFeat: case kPanoDewaste: case kDedupSscd: case kFigureCut:
      config.infer_interval = 3;
      break;
    default:
      VXA_LOGE("module_name %s not support", ModuleText(module));
      config.infer_interval = 0;
  }
  return config;
}

DispatcherConfig CreateDispatcherConfig(const std::vector<MODULE_NAME>& modules) {
  DispatcherConfig config;
  for (MODULE_NAME module : modules) {
    config.module_configs.emplace(static_cast<int>(module), CreateDispatcherModuleConfig(module));
  }
  return config;
}

// ---------------------------------------------------------------------------
// Module manager

ModuleRunner::~ModuleRunner() {
  while (!modules.empty()) modules.pop_back();
}

// An empty `factory` falls back to CreateModule, so a caller passes one only to supply its own
// modules.
ModuleManager::ModuleManager(const ModelInfo& info, ModuleFactory factory)
    : model_info_(info), factory_(factory ? std::move(factory) : ModuleFactory(&CreateModule)) {
  runners_.max_load_factor(1.0f);
  VXA_LOGI("DynamicAE: ModuleManager init success");
}

ModuleManager::~ModuleManager() = default;

// Must come before GetModule, which refuses a module without a config here; SetInferFrameIds takes
// care of it. Modules already pooled are kept.
void ModuleManager::SetModuleConfigs(const std::map<int, DispatcherConfig::ModuleConfig>& configs) {
  std::lock_guard<std::mutex> lock(mutex_);
  module_configs_ = configs;
}

// Reaches only the modules lying in the pool. One that is lent out at this moment keeps its state.
void ModuleManager::ResetPooledModules() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& entry : runners_) {
    for (auto& module : entry.second.modules) module->Reset();
  }
}

// Hands over an idle module, or creates one when the pool for its kind is empty. The caller owns
// it until PushBackModule, so two threads never hold the same object, and the pool grows to as
// many modules of a kind as were in use at once. Returns null when the module has no config or
// cannot be created.
std::unique_ptr<ModuleBase> ModuleManager::GetModule(MODULE_NAME module) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto config = module_configs_.find(module);
    if (config == module_configs_.end()) {
      VXA_LOGE("GetModule: module not found, module_name: %s", ModuleText(module));
      return nullptr;
    }
    // The pool entry is made before the module itself, because PushBackModule accepts only a kind
    // that already has one.
    auto runner = runners_.find(module);
    if (runner == runners_.end()) {
      VXA_LOGI("GetModule: to add module, module_name: %s", ModuleText(module));
      if (module == kEmotion) VXA_LOGE("GetModule: emotion module is not supported, su");
      ModuleRunner entry;
      entry.name = ModuleText(module);
      entry.module_name = module;
      entry.config = config->second.infer_interval;
      runner = runners_.emplace(static_cast<int>(module), std::move(entry)).first;
    }
    if (!runner->second.modules.empty()) {
      std::unique_ptr<ModuleBase> object = std::move(runner->second.modules.back());
      runner->second.modules.pop_back();
      return object;
    }
  }
  // Creating and loading a module is slow: done outside the lock.
  if (module == kEmotion || !factory_) return nullptr;
  std::unique_ptr<ModuleBase> object = factory_(module);
  if (!object) return nullptr;
  std::vector<MNNParams*> params;
  int code = object->InitModule(params, model_info_);
  VXA_LOGI("Dispatcher InitModule, ModuleName: %s", ModuleText(module));
  // A module that fails to load is destroyed here and never enters the pool, so the next request
  // for this kind tries to load it again.
  if (code != 0) {
    VXA_LOGE("DynamicAe, error: init modules failed, error_code is %d, module name: %s", code,
             ModuleText(module));
    return nullptr;
  }
  return object;
}

// Takes ownership in either case: the module goes into the pool, or is destroyed when its kind has
// no entry.
int ModuleManager::PushBackModule(MODULE_NAME module, std::unique_ptr<ModuleBase> object) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto runner = runners_.find(module);
  if (runner != runners_.end()) {
    runner->second.modules.push_back(std::move(object));
    return 0;
  }
  VXA_LOGE("PushBackModule: module not found, module_name: %s", ModuleText(module));
  // The lock is released first so that destroying the module does not hold up other threads that
  // want one.
  lock.unlock();
  object.reset();
  return kAeModuleKindMissing;
}

// ---------------------------------------------------------------------------
// Dispatcher: threads and queues

Dispatcher::Dispatcher(const DispatcherConfig& config, std::shared_ptr<ModuleManager> manager)
    : module_configs_(config.module_configs),
      thread_num_(config.thread_num),
      is_pano_(config.is_pano),
      module_manager_(std::move(manager)) {
  // Planning goes through `runners_`, so a kind left out here gets no tasks even if it is
  // configured.
  for (const auto& entry : module_configs_) {
    if (entry.first == kEmotion) continue;
    ModuleRunner runner;
    runner.module_name = static_cast<MODULE_NAME>(entry.first);
    runner.name = ModuleText(entry.first);
    runner.config = entry.second.infer_interval;
    runners_.emplace(entry.first, std::move(runner));
  }
}

// Stopping joins the threads. Destroying a std::thread that is still joinable would end the
// process.
Dispatcher::~Dispatcher() { Stop(); }

void Dispatcher::Start() {
  if (started_) {
    VXA_LOGE("DynamicAe, error: dispatcher has started");
    return;
  }
  // Set before the first thread exists, because Run loops only while the flag is true and a thread
  // that saw false would end at once.
  started_ = true;
  VXA_LOGI("Dispatcher start, thread num is %d", thread_num_);
  for (int i = 0; i < thread_num_; ++i) {
    workers_.emplace_back([this, i] {
      NameThisThread("ae-normal-" + std::to_string(i));
      Run(normal_queue_, "normal");
    });
  }
  // This queue and the next have one thread each, so their tasks never overlap. As the thread
  // returns its module before taking the next task, one motion and one shake object can see the
  // whole series of frames.
  single_thread_ = std::thread([this] {
    NameThisThread("ae-single");
    Run(single_queue_, "single");
  });
  single2_thread_ = std::thread([this] {
    NameThisThread("ae-single2");
    Run(single2_queue_, "single2");
  });
}

void Dispatcher::Stop() {
  if (!started_) {
    VXA_LOGI("Dispatcher has stopped");
    return;
  }
  started_ = false;
  // The flag is already false, and each worker takes at most one more task before it sees that.
  // One empty task per worker is therefore enough to wake every thread that waits on its queue.
  // Real tasks still queued are dropped, not run.
  for (size_t i = 0; i < workers_.size(); ++i) normal_queue_.PushBack(Task{});
  single_queue_.PushBack(Task{});
  single2_queue_.PushBack(Task{});
  VXA_LOGI("stopped, to join");
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
  if (single_thread_.joinable()) single_thread_.join();
  if (single2_thread_.joinable()) single2_thread_.join();
}

// Clears results, queues and module state but leaves the frame plan alone, which is why
// SetInferArea can plan first and reset afterwards. Dropping `sampled_module_info_` makes the next
// GetSampledInfo collect anew.
void Dispatcher::Reset() {
  normal_queue_.Clear();
  done_queue_.Clear();
  single_queue_.Clear();
  single2_queue_.Clear();
  for (auto& entry : runners_) {
    for (auto& module : entry.second.modules) module->Reset();
  }
  if (module_manager_) module_manager_->ResetPooledModules();
  results_.clear();
  sampled_module_info_.reset();
  first_error_ = 0;
  unrun_tasks_ = 0;
}

// Keeps the first error only: the exchange succeeds while the stored code is still 0. Being
// atomic, it can be called from several workers at once.
void Dispatcher::NoteError(int code) {
  int expected = 0;
  first_error_.compare_exchange_strong(expected, code);
}

std::unique_ptr<ModuleBase> Dispatcher::GetModule(MODULE_NAME module) {
  if (!module_manager_) {
    VXA_LOGE("GetModule: Module manager is null");
    return nullptr;
  }
  return module_manager_->GetModule(module);
}

int Dispatcher::PushBackModule(MODULE_NAME module, std::unique_ptr<ModuleBase> object) {
  if (!module_manager_) {
    VXA_LOGE("PushBackModule: Module manager is null");
    return kAeNoManager;
  }
  return module_manager_->PushBackModule(module, std::move(object));
}

// The loop of every worker, whichever queue it serves. A task that fails still reaches the done
// queue, since the intake and GetResult count finished tasks and would otherwise wait for it
// without end.
void Dispatcher::Run(BlockQueue<Task>& queue, const std::string& queue_name) {
  const int thread_id = static_cast<int>(std::hash<std::thread::id>()(std::this_thread::get_id()) & 0x7fffffff);
  VXA_LOGI("Run thread start, thread id: %d, queue_name: %s", thread_id, queue_name.c_str());
  while (started_) {
    Task task = queue.PopBack();
    // Checked again after the wait, because the task may be one of the empty ones that Stop sends
    // only to wake the thread.
    if (!started_) break;
    std::unique_ptr<ModuleBase> module = GetModule(task.module_name);
    if (!module) {
      VXA_LOGE("Run thread error, module is nullptr, thread id: %d, module_name: %s", thread_id,
               ModuleText(task.module_name));
      // The task still counts as finished, and the worker goes on with the
      // next one so that the queue behind it is not left unrun.
      NoteError(kAeMissingPart);
      done_queue_.PushBack(std::move(task));
      continue;
    }
    cvflow::AutoEditorFrontendResult* record = nullptr;
    {
      // The lock covers just the lookup. Elements of an unordered_map stay in place when others
      // are inserted, so the pointer remains valid while the module runs. Several modules may work
      // on the record of one frame at the same time, so each must write only its own fields.
      std::lock_guard<std::mutex> lock(results_mutex_);
      record = &results_[task.frame_id];
    }
    if (task.module_name == kShake) module->SetIsPano(is_pano_);
    const int code = module->RunModule(task.frame_id, task.frames, *record);
    // Copied because `task` is moved away before the last use of the name.
    const MODULE_NAME name = task.module_name;
    // The module goes back before the task is reported as done. Once GetResult has seen all tasks
    // finish, the shake module with its gathered state is therefore in the pool again.
    PushBackModule(name, std::move(module));
    if (code != 0) NoteError(code);
    // The frames travel along with the task, because PushFrame reads them to lower the use counts.
    done_queue_.PushBack(std::move(task));
    if (code != 0) {
      VXA_LOGE("DynamicAE run module error, error code: %d, module_name: %s", code, ModuleText(name));
    }
  }
  VXA_LOGI("Run thread end, thread id: %d, queue_name: %s", thread_id, queue_name.c_str());
}

// Chooses the queue by module. Motion and shake share one single-thread queue, merge_det and
// dedup_feat the other, and the rest go to the workers of the normal queue, where highlight tasks
// enter at the opposite end from the others.
void Dispatcher::QueueTask(Task&& task) {
  switch (task.module_name) {
    case kMotion:
    case kShake:
      single_queue_.PushBack(std::move(task));
      break;
    case kMergeDet:
    case kDedupFeat:
      single2_queue_.PushBack(std::move(task));
      break;
    default:
      if (thread_num_ < 1) {
        // Nobody serves "normal": the task finishes unrun, as an error,
        // instead of leaving the waits for finished tasks without end.
        NoteError(kAeMissingPart);
        // Such a task is never pushed to a worker queue, so it is counted separately. Without this
        // the done queue would show more finished tasks than were queued.
        ++unrun_tasks_;
        done_queue_.PushBack(std::move(task));
      } else if (task.module_name == kHighlight) {
        normal_queue_.PushFront(std::move(task));
      } else {
        normal_queue_.PushBack(std::move(task));
      }
  }
}

// With 5, 3 and 2 tasks pushed to the queues, none unrun and 7 taken from the done queue, 3 are
// outstanding. PushFrame uses this to avoid a wait that nothing could end.
int Dispatcher::OutstandingTasks() const {
  // Tasks queued to the workers (or straight to the done queue) and not yet
  // taken from the done queue.
  return normal_queue_.PushCount() + single_queue_.PushCount() + single2_queue_.PushCount() +
         unrun_tasks_.load() - done_queue_.PopCount();
}

// ---------------------------------------------------------------------------
// Frame intake

int Dispatcher::SetInferFrameIds(std::vector<int>&& infer_frame_ids, std::vector<int>&& sampled_frame_ids) {
  if (!module_manager_) {
    VXA_LOGE("DynamicAE: SetInferFrameIds failed, module_manager_ is nullptr");
    return kAeNoModuleManager;
  }
  // The pool must know the configs before the first worker asks it for a module.
  module_manager_->SetModuleConfigs(module_configs_);
  infer_frame_ids_ = std::move(infer_frame_ids);
  sampled_frame_ids_ = std::move(sampled_frame_ids);

  std::map<int, std::vector<int>> plan;
  for (size_t i = 0; i < infer_frame_ids_.size(); ++i) {
    for (const auto& entry : runners_) {
      const int interval = entry.second.config;
      // A module without a positive interval is planned for no frame.
      if (interval <= 0) continue;
      // `i` is the position in the list, not the frame id: for inference frames 0, 2, 4, 6, 8 and
      // interval 3 the module gets frames 0 and 6.
      if (i % static_cast<size_t>(interval) == 0) plan[entry.first].push_back(infer_frame_ids_[i]);
    }
  }

  sampled_frame_ids_index_.clear();
  for (size_t j = 0; j < sampled_frame_ids_.size(); ++j) {
    sampled_frame_ids_index_[sampled_frame_ids_[j]] = static_cast<int>(j);
  }
  const int sampled_size = static_cast<int>(sampled_frame_ids_.size());

  // Highlight works on eight sampled frames, three before the planned one and four after it. Its
  // task can start only when the last of them arrives, so the plan is moved to that frame:
  // position 5 is triggered by position 9 and uses positions 2 to 9. Planned frames too close to
  // either end for a full window are dropped.
  auto highlight = plan.find(kHighlight);
  if (highlight != plan.end()) {
    std::vector<int> triggers;
    for (int frame_id : highlight->second) {
      auto found = sampled_frame_ids_index_.find(frame_id);
      if (found == sampled_frame_ids_index_.end()) {
        VXA_LOGE("frame_id not found in sampled_frame_ids_index, SetInferFrameIds failed, frame_id:%d", frame_id);
        return kAePlanFrameMissing;
      }
      const int p = found->second;
      if (p >= 3 && p + 4 < sampled_size) triggers.push_back(sampled_frame_ids_[p + 4]);
    }
    highlight->second = std::move(triggers);
  }

  // Counts how many tasks will use each frame, so that PushFrame knows when a cached image can go.
  // Most modules use just their own frame, while a highlight task uses its trigger and the seven
  // sampled frames before it. A frame that no task uses gets no entry at all.
  sampled_frame_site_count_.clear();
  for (const auto& entry : plan) {
    for (int frame_id : entry.second) {
      if (entry.first != kHighlight) {
        ++sampled_frame_site_count_[frame_id];
        continue;
      }
      auto found = sampled_frame_ids_index_.find(frame_id);
      if (found == sampled_frame_ids_index_.end()) {
        VXA_LOGE("highlight frame_id not in sampled_frame_ids_index_, frame_id: %d, sampled_ids: [%d, %d]",
                 frame_id, sampled_frame_ids_.empty() ? -1 : sampled_frame_ids_.front(),
                 sampled_frame_ids_.empty() ? -1 : sampled_frame_ids_.back());
        return kAePlanFrameMissing;
      }
      const int p = found->second;
      if (p < 7 || p >= sampled_size) {
        VXA_LOGE("sampled frame id index out of range, frame_id: %d, frame_id_index: %d, sampled_frame_ids_size: %d",
                 frame_id, p, sampled_size);
        return kAePlanFrameMissing;
      }
      for (int k = p; k >= p - 7; --k) ++sampled_frame_site_count_[sampled_frame_ids_[k]];
    }
  }

  // Turns the plan round, from frames per module to modules per frame, because PushFrame asks by
  // frame.
  frame_modules_.clear();
  for (const auto& entry : plan) {
    for (int frame_id : entry.second) frame_modules_[frame_id].push_back(static_cast<MODULE_NAME>(entry.first));
  }
  return 0;
}

// `window` holds the first and last offset around `frame_id`, both included, counted in cached
// frames: (-7, 0) gives eight frames. The steps go through the cache and not through the sampled
// list, so frames must be pushed in sampling order without gaps. An uncached frame gives an empty
// list with code 0, so the caller has to check for that as well.
int Dispatcher::GetFrames(const std::map<int, FrameItem>& cache, const std::pair<int, int>& window,
                          int frame_id, std::vector<FrameItem>& frames) {
  frames.clear();
  auto it = cache.find(frame_id);
  if (it == cache.end()) return 0;
  const int before = window.first;
  const int after = window.second;
  if (before == 0 && after == 0) {
    frames.push_back(it->second);
    return 0;
  }
  auto start = it;
  if (before < 0) {
    for (int i = 0; i < -before; ++i) {
      // Checked before stepping back, since moving an iterator in front of begin() is undefined.
      if (start == cache.begin()) {
        VXA_LOGE("Highlight get pre frame failed, frame_id: %d, i: %d", frame_id, -i);
        return kAeMissingPredecessor;
      }
      --start;
    }
  }
  if (after < before) return 0;
  std::vector<FrameItem> out;
  for (int i = 0; i <= after - before; ++i) {
    if (start == cache.end()) return 0;
    // Copying a cv::Mat shares its pixels, so tasks and cache refer to the same image. It is freed
    // when the last holder goes, and erasing the cache entry does not disturb a running task.
    out.push_back(start->second);
    ++start;
  }
  frames = std::move(out);
  return 0;
}

// Drops frames from the lowest id upwards and stops at the first one still needed, so the cache
// remains a run without holes. With use counts 0, 0, 2, 0 the first two go and the last stays
// until the third is free.
int Dispatcher::TryToRemoveFrame() {
  for (auto it = frames_.begin(); it != frames_.end();) {
    auto count = sampled_frame_site_count_.find(it->first);
    if (count == sampled_frame_site_count_.end()) {
      it = frames_.erase(it);
      continue;
    }
    if (count->second < 0) {
      VXA_LOGE("DynamicAe: TryToRemoveFrame failed, Update frame_site count failed, frame_id %d, "
               "sampled_frame_site_count_[frame_id] %d", it->first, count->second);
      return kAeNegativeUseCount;
    }
    if (count->second == 0) {
      it = frames_.erase(it);
      continue;
    }
    break;
  }
  return 0;
}

// Stores one frame, queues the tasks it triggers and then makes room. It can block: with a full
// cache it waits for a worker to finish a task, which also keeps the caller from running far ahead
// of the modules. The use counts are changed only on the calling thread and need no lock.
int Dispatcher::PushFrame(int frame_id, const cv::Mat& image) {
  auto position = sampled_frame_ids_index_.find(frame_id);
  if (position == sampled_frame_ids_index_.end()) {
    VXA_LOGE("frame_id %d not in sampled_frame_ids_index_", frame_id);
    return kAeFrameOutsideArea;
  }
  // The frame is stored before its tasks are built, because each window ends at this very frame. A
  // frame already in the cache keeps its first image.
  if (frames_.find(frame_id) == frames_.end()) {
    FrameItem item;
    item.frame_id = frame_id;
    if (!image.empty()) LongSideResize(image, item.image, long_side_);
    frames_.emplace(frame_id, std::move(item));
  }

  auto modules = frame_modules_.find(frame_id);
  if (modules != frame_modules_.end()) {
    for (MODULE_NAME module : modules->second) {
      Task task;
      const std::pair<int, int> window = module == kHighlight ? std::make_pair(-7, 0) : std::make_pair(0, 0);
      int code = GetFrames(frames_, window, frame_id, task.frames);
      if (code != 0 || task.frames.empty()) {
        VXA_LOGE("GetFrames failed, mod name = %s", ModuleText(module));
        return kAeNoTaskFrames;
      }
      task.frame_id = frame_id;
      task.module_name = module;
      // The task was triggered by the last frame of its window, but its result belongs to the
      // planned frame four positions earlier. A trigger at position 9 thus writes into the record
      // of position 5.
      if (module == kHighlight) {
        const int p = position->second;
        if (p < 4 || p - 4 >= static_cast<int>(sampled_frame_ids_.size())) {
          VXA_LOGE("read_frame_id_index out of range, read_frame_id_index: %d, sampled_frame_ids_.size(): %d",
                   p - 4, static_cast<int>(sampled_frame_ids_.size()));
          return kAeFrameOutsideArea;
        }
        task.frame_id = sampled_frame_ids_[p - 4];
      }
      QueueTask(std::move(task));
    }
  }

  // The comparison includes equality, so a successful call leaves room for the next frame.
  while (static_cast<int>(frames_.size()) >= max_cached_frames_) {
    // Frames no task needs go first; waiting makes sense only while some
    // task can still come back and free a frame.
    int removed = TryToRemoveFrame();
    if (removed != 0) {
      VXA_LOGE("TryToRemoveFrame failed, err_code %d", removed);
      return removed;
    }
    if (static_cast<int>(frames_.size()) < max_cached_frames_) break;
    if (OutstandingTasks() <= 0) {
      VXA_LOGE("DynamicAE: frame cache full with no task to wait for, frame_id %d", frame_id);
      return kAeIntakeStalled;
    }
    Task done = done_queue_.PopBack();
    // The counterpart of the counting in SetInferFrameIds: each finished task gives back one use
    // of every frame it held, which is eight for highlight. Failed tasks give theirs back too.
    for (const FrameItem& frame : done.frames) {
      auto count = sampled_frame_site_count_.find(frame.frame_id);
      if (count == sampled_frame_site_count_.end()) {
        VXA_LOGE("frame_id %d not found in sampled_frame_site_count_", frame.frame_id);
        return kAeFrameOutsideArea;
      }
      // Fewer than zero uses means more tasks came back for this frame than were planned, so the
      // cache can no longer be managed by these counts.
      if (--count->second < 0) {
        VXA_LOGE("Update frame_site count failed, frame_id %d, sampled_frame_site_count_[frame_id] %d",
                 frame.frame_id, count->second);
        return kAeNegativeUseCount;
      }
    }
    int code = TryToRemoveFrame();
    if (code != 0) {
      VXA_LOGE("TryToRemoveFrame failed, err_code %d", code);
      return code;
    }
  }
  if (!sampled_frame_ids_.empty() && frame_id == sampled_frame_ids_.back()) {
    VXA_LOGI("DynamicAE, last frame pushed, frame_id %d", frame_id);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Result collection

void Dispatcher::GetSampledInfoInternel(
    const std::unordered_map<int, cvflow::AutoEditorFrontendResult>& records, SampledModuleInfo& info) {
  // The order of an unordered_map is unspecified. Sorting the ids puts every merged series in
  // frame order.
  std::vector<int> ids;
  ids.reserve(records.size());
  for (const auto& entry : records) ids.push_back(entry.first);
  std::sort(ids.begin(), ids.end());
  for (int id : ids) {
    const cvflow::AutoEditorFrontendResult& r = records.at(id);
    // One flag decides for all four detection kinds, so their lists grow together and index i
    // matches `frame_ids[i]` in each.
    if (r.animal.valid) {
      SampledMergedDetItem& m = info.merged_det;
      m.frame_ids.push_back(r.animal.frame_id);
      m.animal_res.push_back(ToDetResult(r.animal.dets));
      m.animal_scores.push_back(r.animal.score);
      m.baby_res.push_back(ToDetResult(r.baby.dets));
      m.baby_scores.push_back(r.baby.score);
      m.face_res.push_back(ToDetResult(r.face.dets));
      m.face_scores.push_back(r.face.score);
      m.pcd_res.push_back(ToDetResult(r.pcd.dets));
      m.pcd_scores.push_back(r.pcd.score);
    }
    if (r.face_distort.valid) {
      info.merged_det.face_distort_res.push_back(ToDetResult(r.face_distort.dets));
      info.merged_det.face_distort_scores.push_back(r.face_distort.score);
    }
    if (r.scenery_det.valid) {
      info.scenery_det.frame_ids.push_back(r.scenery_det.frame_id);
      info.scenery_det.scores.push_back(r.scenery_det.score);
      info.scenery_det.res.push_back(ToDetResult(r.scenery_det.dets));
    }
    AppendScore(r.emotion, info.emotion);
    AppendScore(r.highlight, info.highlight);
    AppendScore(r.doing, info.doing);
    AppendScore(r.hl_waste, info.hl_waste);
    AppendScore(r.hl_waste_filter, info.hl_waste_filter);
    AppendScore(r.relic, info.relic);
    AppendScore(r.occlusion, info.occlusion);
    AppendScore(r.pov, info.pov);
    AppendScore(r.places, info.places);
    AppendScore(r.motion, info.motion);
    AppendScore(r.shake, info.shake);
    AppendScore(r.pano_dewaste, info.pano_dewaste);
    AppendScore(r.figure_cut, info.figure_cut);
    if (r.video_scene.valid) {
      info.video_scene.frame_ids.push_back(r.video_scene.frame_id);
      info.video_scene.scores.push_back(r.video_scene.values);
    }
    if (r.dedup_feat.valid) {
      info.dedup_feat.frame_ids.push_back(r.dedup_feat.frame_id);
      info.dedup_feat.dedup_feats.push_back(r.dedup_feat.values);
    }
    if (r.sscd.valid) {
      info.sscd.frame_ids.push_back(r.sscd.frame_id);
      info.sscd.dedup_feats.push_back(r.sscd.values);
    }
  }
}

// Copies only the fields that belong to `module`, so that results of other modules for the same
// frame survive. A record that already is the stored one is left alone, and a frame without a
// record gets one.
void Dispatcher::SaveTaskResult(int frame_id, MODULE_NAME module, const cvflow::AutoEditorFrontendResult& record) {
  cvflow::AutoEditorFrontendResult& stored = results_[frame_id];
  if (&stored == &record) return;
  switch (module) {
    case kMergeDet:
      stored.animal = record.animal;
      stored.baby = record.baby;
      stored.pcd = record.pcd;
      stored.face = record.face;
      stored.face_distort = record.face_distort;
      stored.emotion = record.emotion;
      break;
    case kHighlight:
      stored.highlight = record.highlight;
      stored.doing = record.doing;
      stored.hl_waste = record.hl_waste;
      stored.hl_waste_filter = record.hl_waste_filter;
      break;
    case kRelic: stored.relic = record.relic; break;
    case kOcclusion: stored.occlusion = record.occlusion; break;
    case kPov: stored.pov = record.pov; break;
    case kPlaces: stored.places = record.places; break;
    case kScene: stored.video_scene = record.video_scene; break;
    case kMotion: stored.motion = record.motion; break;
    case kShake: stored.shake = record.shake; break;
    case kSceneryDet: stored.scenery_det = record.scenery_det; break;
    case kEmotion: stored.emotion = record.emotion; break;
    case kDedupFeat: stored.dedup_feat = record.dedup_feat; break;
    case kPanoDewaste: stored.pano_dewaste = record.pano_dewaste; break;
    case kDedupSscd: stored.sscd = record.sscd; break;
    case kFigureCut: stored.figure_cut = record.figure_cut; break;
    default:
      VXA_LOGE("DynamicAE: Unknown module name: %s", ModuleText(module));
  }
}

void Dispatcher::GetResult() {
  // The target covers everything queued so far, including tasks PushFrame has already taken from
  // the done queue, since PopCount includes those. It has to be read before Stop, whose empty
  // wake-up tasks are pushed to the same queues.
  const int target =
      normal_queue_.PushCount() + single_queue_.PushCount() + single2_queue_.PushCount() + unrun_tasks_.load();
  while (done_queue_.PopCount() < target) {
    (void)done_queue_.PopBack();
  }
  sampled_module_info_.reset(new SampledModuleInfo());
  GetSampledInfoInternel(results_, *sampled_module_info_);
  // All tasks are finished, so the pool can return the shake object that saw the frames, and it
  // gets the merged result to work on. If shake is not configured, GetModule gives null and the
  // step is skipped.
  std::unique_ptr<ModuleBase> shake = GetModule(kShake);
  if (shake) shake->GetTailSampleResult(*sampled_module_info_, is_pano_);
  Stop();
  frames_.clear();
  // The module is destroyed and not pooled again, so a later job starts with a newly loaded one.
  shake.reset();
}

// The first call waits for the tasks and merges; later calls copy the kept result until Reset
// drops it.
int Dispatcher::GetSampledInfo(SampledModuleInfo& info) {
  if (!sampled_module_info_) GetResult();
  if (!sampled_module_info_) {
    VXA_LOGE("Dispacher GetSampledInfo failed, nullptr");
    return kAeMissingPart;
  }
  info = *sampled_module_info_;
  return 0;
}

// ---------------------------------------------------------------------------
// Front end

void LongSideResize(const cv::Mat& src, cv::Mat& dst, int long_side) {
  // One factor for both sides keeps the proportions, up to the dropped fraction: 1280 x 720 with a
  // long side of 640 becomes 640 x 360. A smaller image is enlarged in the same way. The source
  // must not be empty, which PushFrame checks before it calls.
  const float scale = static_cast<float>(long_side) / static_cast<float>(std::max(src.rows, src.cols));
  const int width = static_cast<int>(static_cast<float>(src.cols) * scale);
  const int height = static_cast<int>(static_cast<float>(src.rows) * scale);
  cv::resize(src, dst, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
}

FrontendImpl::FrontendImpl(const DispatcherConfig& config, std::shared_ptr<ModuleManager> manager)
    : dispatcher_(new Dispatcher(config, std::move(manager))) {}

namespace {

// The front end's error lines carry their own origin, whatever unit holds them.
void FrontendImplError(const char* function, int line, const char* text) {
  if (::vxa::g_log_level >= 1) {
    ::vxa::log_internal::Emit("frontend_impl.cpp", function, line, ::crv::kError, ::vxa::AnalyzeLogFunc("%s", text));
  }
}

}  // namespace

// Only logs an error and leaves `dispatcher_` empty. Run then returns kAeMissingPart, and
// SetInferArea merely stores the area.
FrontendImpl::FrontendImpl(const ModelInfo& model_info) : model_info_(model_info) {
  FrontendImplError("FrontendImpl", 28, "FrontendImpl(const ModelInfo &model_info) is not supported");
}

FrontendImpl::~FrontendImpl() {
  if (dispatcher_) dispatcher_->Stop();
}

void FrontendImpl::Reset() {
  input_info_ = FrontendInputInfo();
  for (auto& module : modules_) {
    if (module.second) module.second->Reset();
  }
  sampled_info_ = SampledModuleInfo();
  if (dispatcher_) dispatcher_->Reset();
}

int FrontendImpl::SetInferArea(const std::pair<int, int>& infer_area, const std::pair<int, int>& sampled_area,
                               int interval) {
  infer_area_ = infer_area;
  if (!dispatcher_) return 0;
  // A step below 1 would never advance.
  const int step = std::max(1, interval);
  std::vector<int> infer;
  // Both ends are included: the area (0, 10) with step 4 gives 0, 4, 8. When highlight is planned,
  // its inference frames must lie on the sampled grid. With step 4 and sampling from 0, a start at
  // 8 works, while a start at 2 is refused with kAePlanFrameMissing.
  for (int f = infer_area.first; f <= infer_area.second; f += step) infer.push_back(f);
  std::vector<int> sampled;
  for (int f = sampled_area.first; f <= sampled_area.second; f += step) sampled.push_back(f);
  int code = dispatcher_->SetInferFrameIds(std::move(infer), std::move(sampled));
  if (code == 0) {
    // Stop joins the workers of an earlier run, so Reset clears queues, results and modules that
    // nobody is using. The threads start again only after that. If planning failed, none of this
    // happens.
    dispatcher_->Stop();
    dispatcher_->Reset();
    dispatcher_->Start();
  }
  return code;
}

int FrontendImpl::Run(const FrameItem& item) {
  if (!dispatcher_) {
    FrontendImplError("Run", 81, ">>>>>>>  Dispatcher is nullptr");
    return kAeMissingPart;
  }
  return dispatcher_->PushFrame(item.frame_id, item.image);
}

// Keeps a copy in `sampled_info_`, which GetSampledScoreInfo reads afterwards. Without a
// dispatcher the caller gets that stored copy as it is.
int FrontendImpl::GetSampledInfo(SampledModuleInfo& info) {
  if (dispatcher_) dispatcher_->GetSampledInfo(sampled_info_);
  info = sampled_info_;
  return 0;
}

// The call to GetSampledInfo must come first, because it fills the `sampled_info_` from which the
// occlusion scores are computed. The computed scores replace those in the caller's copy; all other
// series are passed on as collected.
int FrontendImpl::GetSampledScoreInfo(SampledModuleInfo& info) {
  GetSampledInfo(info);
  info.occlusion.scores = Occlusion::GetSampledScoreInfo(sampled_info_);
  return 0;
}

}  // namespace dynamic_ae
}  // namespace vxa
