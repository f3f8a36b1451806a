#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace Rureva {

// The properties of one analytics event: a JSON value that is null until
// the first property is added, then an object of the properties.
class EventProperties {
 public:
  EventProperties() : value_(std::make_shared<nlohmann::json>()) {}
  void Add(const std::string& key, nlohmann::json value) { (*value_)[key] = std::move(value); }
  std::shared_ptr<nlohmann::json>& value() { return value_; }

 private:
  std::shared_ptr<nlohmann::json> value_;
};

}  // namespace Rureva
