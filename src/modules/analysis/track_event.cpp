/*
 * Copies an event's properties into a fresh JSON value and dumps it as text.
 */
#include "modules/analysis/track_event.h"

#include <exception>

#include "llog/llog.h"

namespace Rureva {

void TrackEvent::mergeJsonObjects(std::shared_ptr<nlohmann::json>& target, std::shared_ptr<nlohmann::json>& source) {
  if (!target || !source || !source->is_object()) return;
  // Indexing by key turns a null target into an object; with no members to copy it stays null and
  // dumps as "null".
  for (auto it = source->begin(); it != source->end(); ++it) (*target)[it.key()] = it.value();
}

std::string TrackEvent::serializeToJson() {
  auto result = std::make_shared<nlohmann::json>();
  try {
    if (event_properties_) mergeJsonObjects(result, event_properties_->value());
    return result->dump();
  } catch (const std::exception& e) {
    LLOGE << "failed to merge json objects: " << e.what();
    return std::string();
  }
}

}  // namespace Rureva
