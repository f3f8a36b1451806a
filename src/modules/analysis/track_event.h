#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "modules/analysis/event_properties.h"

namespace Rureva {

// Turns the property set of one analytics event into the compact JSON text
// handed to the analytics layer with the event name.
class TrackEvent {
 public:
  TrackEvent() = default;
  void setEventProperties(const std::shared_ptr<EventProperties>& properties) { event_properties_ = properties; }
  // The properties as compact JSON ("null" without any); empty text when
  // they cannot be written (invalid UTF-8), with one error logged.
  std::string serializeToJson();
  static void mergeJsonObjects(std::shared_ptr<nlohmann::json>& target, std::shared_ptr<nlohmann::json>& source);

 private:
  std::shared_ptr<EventProperties> event_properties_;
};

}  // namespace Rureva
