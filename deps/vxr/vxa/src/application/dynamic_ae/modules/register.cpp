/*
 * Builds the analysis modules and sorts them by where their models run. CreateModule makes one
 * module by kind, while RegisterFrontend and RegisterBackend fill whole lists with fresh objects.
 * None of them initialises a module, so InitModule must follow before a model can run.
 * RegisterFrontendItem reads the engine and device from a model item, and ModifyModelPath changes
 * the engines in the same kind of item.
 */
#include "application/dynamic_ae/modules/register.h"

#include "application/dynamic_ae/modules/dedup_feat.h"
#include "application/dynamic_ae/modules/emotion.h"
#include "application/dynamic_ae/modules/figure_cut.h"
#include "application/dynamic_ae/modules/gaussian.h"
#include "application/dynamic_ae/modules/highlight.h"
#include "application/dynamic_ae/modules/merge_det_emotion.h"
#include "application/dynamic_ae/modules/merged_det.h"
#include "application/dynamic_ae/modules/motion.h"
#include "application/dynamic_ae/modules/occlusion_filter.h"
#include "application/dynamic_ae/modules/pano_dewaste.h"
#include "application/dynamic_ae/modules/places_pov.h"
#include "application/dynamic_ae/modules/relic.h"
#include "application/dynamic_ae/modules/scene.h"
#include "application/dynamic_ae/modules/scenery.h"
#include "application/dynamic_ae/modules/shake.h"
#include "application/dynamic_ae/modules/sscd.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

// The caller owns the result and must test it for null. The merged detection kind yields the
// combined MergeDetAndEmotion here, whereas RegisterFrontend builds MergedDetect and Emotion as
// two linked modules. Gaussian, Scenery and MergedDetect cannot be made through this switch.
std::unique_ptr<ModuleBase> CreateModule(MODULE_NAME module) {
  switch (module) {
    case kMotion: return std::unique_ptr<ModuleBase>(new Motion());
    case kShake: return std::unique_ptr<ModuleBase>(new Shake());
    case kDedupFeat: return std::unique_ptr<ModuleBase>(new DedupFeat());
    case kRelic: return std::unique_ptr<ModuleBase>(new Relic());
    case kDedupSscd: return std::unique_ptr<ModuleBase>(new SscdExtractor());
    case kFigureCut: return std::unique_ptr<ModuleBase>(new FigureCut());
    case kMergeDet: return std::unique_ptr<ModuleBase>(new MergeDetAndEmotion());
    case kEmotion: return std::unique_ptr<ModuleBase>(new Emotion());
    case kOcclusion: return std::unique_ptr<ModuleBase>(new Occlusion());
    case kPlaces: return std::unique_ptr<ModuleBase>(new Places());
    case kPov: return std::unique_ptr<ModuleBase>(new Pov());
    case kHighlight: return std::unique_ptr<ModuleBase>(new Highlight());
    case kScene: return std::unique_ptr<ModuleBase>(new Scene());
    case kSceneryDet: return std::unique_ptr<ModuleBase>(new SceneryDetector());
    case kPanoDewaste: return std::unique_ptr<ModuleBase>(new PanoDewaste());
    default: return nullptr;
  }
}

void RegisterFrontend(NamedModules& modules) {
  modules.clear();
  modules.emplace_back("highlight", std::make_shared<Highlight>());
  modules.emplace_back("relic", std::make_shared<Relic>());
  modules.emplace_back("occlusion", std::make_shared<Occlusion>());
  modules.emplace_back("pov", std::make_shared<Pov>());
  modules.emplace_back("places", std::make_shared<Places>());
  modules.emplace_back("scene", std::make_shared<Scene>());
  modules.emplace_back("motion", std::make_shared<Motion>());
  modules.emplace_back("shake", std::make_shared<Shake>());
  modules.emplace_back("scenery_det", std::make_shared<SceneryDetector>());
  auto merged = std::make_shared<MergedDetect>();
  auto emotion = std::make_shared<Emotion>();
  // Emotion is handed a raw pointer, which does not keep the detection module alive. The list
  // holds both, so an entry for merge_det must not be dropped while emotion is still in use.
  emotion->SetMergedDet(merged.get());
  modules.emplace_back("merge_det", merged);
  modules.emplace_back("emotion", emotion);
}

void RegisterBackend(std::vector<std::shared_ptr<ModuleBase>>& modules) {
  // The assignment replaces whatever the list held. Position matters for Scenery, which reads the
  // relic and places series from the full info and returns 700 when their lengths differ.
  modules = {std::make_shared<Relic>(),        std::make_shared<Occlusion>(),     std::make_shared<Pov>(),
             std::make_shared<Places>(),       std::make_shared<Scene>(),         std::make_shared<Motion>(),
             std::make_shared<DedupFeat>(),    std::make_shared<MergedDetect>(),  std::make_shared<SceneryDetector>(),
             std::make_shared<Emotion>(),      std::make_shared<Highlight>(),     std::make_shared<Gaussian>(),
             std::make_shared<Scenery>(),      std::make_shared<PanoDewaste>(),   std::make_shared<SscdExtractor>(),
             std::make_shared<FigureCut>(),    std::make_shared<Shake>()};
}

void RegisterFrontendItem(const ModelInfoItem& item, const std::string& name, const std::shared_ptr<ModuleBase>& module,
                          NamedModules& cpu_modules, NamedModules& gpu_modules) {
  const int engine = static_cast<int>(item.engine);
  if (engine == kAIEngineMNN) {
    // Device 1 goes to the GPU list and 0 to the CPU list. Any other value is logged and the
    // module is dropped, which the caller can notice only from the unchanged lists.
    const int device = item.mnn_params.forward_type;
    if (device == 1) {
      gpu_modules.emplace_back(name, module);
    } else if (device == 0) {
      cpu_modules.emplace_back(name, module);
    } else {
      VXA_LOGE("Failed to register, only support CPU and GPU device, module_name:%s", name.c_str());
    }
    return;
  }
  // This engine is accepted but belongs to neither list, so it leaves without the error logged
  // below.
  if (engine == 4) return;
  VXA_LOGE("Failed to register, only support MNN and SNPE engine, module_name:%s", name.c_str());
}

int CheckModuleType() { return 6; }

// Only the engine field changes; the paths in the items stay as they are. The positions are the
// ones the modules use as model item constants, so relic at 5 and scene at 10 are switched. It has
// to run before InitModule, which reads the engine to choose its settings.
void ModifyModelPath(ModelInfo& info, int32_t& thread_num) {
  for (size_t i = 0; i < info.items.size(); ++i) {
    if (i == 3 || i == 11 || i == 12) continue;
    info.items[i].engine = kAIEngineCoreML;
  }
  thread_num = 3;
}

}  // namespace dynamic_ae
}  // namespace vxa
