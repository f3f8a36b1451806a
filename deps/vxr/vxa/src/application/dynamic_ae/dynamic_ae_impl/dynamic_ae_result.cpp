// The facade's edit: kept apart from the front end's library because it
// drives the back end, which itself builds on the front end's modules.

#include <utility>
#include <vector>

#include "application/dynamic_ae/backend/backend_impl.h"
#include "application/dynamic_ae/backend/backend_strategy.h"
#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_impl.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

int DynamicAEImpl::GetResult(DynamicAEResult& result) {
  if (!backend_) {
    VXA_LOGE("DynamicAE: GetResult failed, backend_ is nullptr");
    return kAeMissingPart;
  }
  SampledModuleInfoMap sampled;
  for (const auto& video : video_dict_) sampled[video.first] = video.second->SampledInfo();

  // The series are filled as far as the modules can; what they cannot fill
  // stays empty and the edit judges it.
  FullModuleInfoMap full;
  backend_->GetFullInfo(full, sampled);
  HandleFullInfo(ae_config_.additional_infos, full);

  std::vector<SectionInfo> sections;
  std::string text;
  StrategyType strategy = kNoStrategy;
  const int code = backend_->EditAndStratey(full, video_infos_, sections, text, strategy);
  if (code != 0) {
    VXA_LOGE("DynamicAE: backend edit failed, error_code: %d", code);
    return code;
  }
  result.success = true;
  result.sections = std::move(sections);
  result.text = std::move(text);
  return 0;
}

}  // namespace dynamic_ae
}  // namespace vxa
