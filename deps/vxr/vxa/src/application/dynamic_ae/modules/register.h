#pragma once

// The registry of the analysis modules: creates module objects by kind for
// the front end's module manager, sorts modules by the device of their model
// and switches the model set to another engine.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "application/dynamic_ae/frontend/dispatcher.h"
#include "application/dynamic_ae/modules/module_base.h"

namespace vxa {
namespace dynamic_ae {

// A new, uninitialised module of a kind; none for a kind without a class.
std::unique_ptr<ModuleBase> CreateModule(MODULE_NAME module);

using NamedModules = std::vector<std::pair<std::string, std::shared_ptr<ModuleBase>>>;

// The front end's module set, new and not initialised: highlight, relic,
// occlusion, pov, places, scene, motion, shake, scenery_det, merge_det and
// emotion, the emotion module bound to that merged detection.
void RegisterFrontend(NamedModules& modules);
// The back end's 17 modules, new and not initialised, in the order their
// series are built (merged detection before highlight, relic and places
// before scenery).
void RegisterBackend(std::vector<std::shared_ptr<ModuleBase>>& modules);

// Puts (name, module) on the CPU or GPU list by the device of the item's MNN
// run parameters; other engines are on neither list.
void RegisterFrontendItem(const ModelInfoItem& item, const std::string& name, const std::shared_ptr<ModuleBase>& module,
                          NamedModules& cpu_modules, NamedModules& gpu_modules);
int CheckModuleType();
// Switches every model of the set but those at positions 3, 11 and 12 to
// CoreML, and sets the number of normal workers to 3.
void ModifyModelPath(ModelInfo& info, int32_t& thread_num);

}  // namespace dynamic_ae
}  // namespace vxa
