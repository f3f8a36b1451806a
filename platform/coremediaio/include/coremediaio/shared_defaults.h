#pragma once

// The app group's shared defaults: text values under keys, kept in one JSON
// object file in the runtime folder. The extension writes them when it
// starts; the application reads them. Every read takes the file as it is
// now; every write replaces the whole file through a temporary file and a
// rename, so a reader never sees half of it. The file must belong to this
// user and is read up to a size cap.

#include <map>
#include <optional>
#include <string>

namespace cmio {

// The key under which the extension publishes the file or FIFO it streams
// to when no loopback device exists (empty: it has no such output).
inline constexpr char kStreamOutputKey[] = "outputPath";

class SharedDefaults {
 public:
  // The defaults of `suite` in `runtime_folder` (empty: the default
  // runtime folder at each access).
  explicit SharedDefaults(std::string suite, std::string runtime_folder = std::string());

  // The text under `key`; empty when the file, the key or a text value is
  // missing.
  std::optional<std::string> StringForKey(const std::string& key) const;
  // Stores the values, keeping the other keys; false, logged, when the
  // folder is not private or the file cannot be written.
  bool SetStrings(const std::map<std::string, std::string>& values);

  std::string path() const;

 private:
  std::string suite_;
  std::string folder_;
};

}  // namespace cmio
