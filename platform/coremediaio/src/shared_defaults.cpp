/*
 * Keeps the string settings of a named suite as one JSON object in the runtime folder, shared
 * between processes of one user. Nothing is cached: each lookup loads the file again and so sees
 * the last completed write.
 */
#include "coremediaio/shared_defaults.h"

#include <nlohmann/json.hpp>

#include "coremediaio/runtime_folder.h"
#include "llog/llog.h"

namespace cmio {

namespace {
constexpr size_t kSharedDefaultsCap = 64 * 1024;

nlohmann::json SharedDefaultsLoad(const std::string& path) {
  std::string text;
  // A missing, oversized, malformed or non-object file reads as an empty object, so lookups find
  // nothing and the next write starts afresh. The parser is told not to throw and returns a
  // discarded value instead.
  if (!ReadOwnFile(path, kSharedDefaultsCap, &text)) return nlohmann::json::object();
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return nlohmann::json::object();
  return document;
}
}  // namespace

SharedDefaults::SharedDefaults(std::string suite, std::string runtime_folder)
    : suite_(std::move(suite)), folder_(std::move(runtime_folder)) {}

std::string SharedDefaults::path() const {
  return SharedDefaultsPath(folder_.empty() ? DefaultRuntimeFolder() : folder_, suite_);
}

std::optional<std::string> SharedDefaults::StringForKey(const std::string& key) const {
  const std::string folder = folder_.empty() ? DefaultRuntimeFolder() : folder_;
  if (!IsPrivateFolder(folder)) return std::nullopt;
  const nlohmann::json document = SharedDefaultsLoad(path());
  auto it = document.find(key);
  // A value of another type, such as a number, counts as absent.
  if (it == document.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool SharedDefaults::SetStrings(const std::map<std::string, std::string>& values) {
  const std::string folder = folder_.empty() ? DefaultRuntimeFolder() : folder_;
  if (!PrepareRuntimeFolder(folder)) return false;
  // The file is loaded first so that keys not named in this call survive the rewrite.
  nlohmann::json document = SharedDefaultsLoad(path());
  for (const auto& entry : values) document[entry.first] = entry.second;
  std::string error;
  // Texts that are not UTF-8 are replaced rather than refused.
  const std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  if (!WriteFileAtomically(path(), text, 0600, &error)) {
    LLOGE << "shared defaults " << path() << " cannot be written: " << error;
    return false;
  }
  return true;
}

}  // namespace cmio
