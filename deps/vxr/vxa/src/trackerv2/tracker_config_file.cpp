#include "trackerv2/tracker_config_file.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "util/tools/file_utils.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

using Json = nlohmann::json;

const char* const kConfigEngineNames[] = {"coreml", "mnn", "tensorrt"};

std::vector<std::string> SplitSection(const std::string& section) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= section.size()) {
    const size_t end = section.find('/', start);
    const size_t stop = end == std::string::npos ? section.size() : end;
    if (stop > start) parts.push_back(section.substr(start, stop - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

struct TrackerConfigFile::Impl {
  Json doc;  // the whole document
  std::string tracker;  // the name of the tracker's object in it
  std::string model_dir;
  std::string prefix;  // the reading tracker's name, when its lines carry one
  bool strings_by_name = false;
  std::string error;

  // Every failure of the reading is logged once, with the JSON library's
  // own text where the library refused the document or a lookup.
  void Fail(const std::string& why) {
    error = why;
    VXA_LOGE("%sError reading configuration file for tracker: %s\r\n", prefix.c_str(), why.c_str());
  }

  // The names from the document down to the key: the tracker's object, the
  // section's parts, the key.
  std::vector<std::string> Names(const std::string& section, const std::string& key) const {
    std::vector<std::string> names{tracker};
    for (std::string& part : SplitSection(section)) names.push_back(std::move(part));
    names.push_back(key);
    return names;
  }

  // The value, or null (and the code) when the tracker's object, a section
  // or the key is missing. Every name is looked up with the library's
  // checked at(), so a refusal carries its text.
  const Json* Find(const std::string& section, const std::string& key, int* code) {
    const std::vector<std::string> names = Names(section, key);
    const Json* node = &doc;
    for (size_t i = 0; i < names.size(); ++i) {
      try {
        node = &node->at(names[i]);
      } catch (const Json::exception& e) {
        Fail(e.what());
        // Only an object that lacks the key itself is a missing key.
        *code = i + 1 == names.size() && node->is_object() ? kConfigFileMissingKey : kConfigFileNoSection;
        return nullptr;
      }
    }
    return node;
  }

  // A string looked up by name, with the library's inserting operator[]
  // (on a copy: the document is not changed): a missing key, or a key under
  // a missing section, reads as null and is refused as a null that is not
  // a string.
  bool FindStringByName(const std::string& section, const std::string& key, std::string* value, int* code) {
    Json copy = doc;
    Json* node = &copy;
    bool absent = false;
    try {
      for (const std::string& name : Names(section, key)) {
        absent = absent || node->is_null() || (node->is_object() && !node->contains(name));
        node = &(*node)[name];
      }
      *value = node->get<std::string>();
      return true;
    } catch (const Json::exception& e) {
      Fail(e.what());
      // 305: a section that is neither an object nor null.
      *code = e.id == 305 ? kConfigFileNoSection : (absent ? kConfigFileMissingKey : kConfigFileWrongType);
      return false;
    }
  }

  // A number or a boolean (1 or 0), as the library's get<T>() of an
  // arithmetic T takes them; anything else is refused with the text the
  // library gives for T. The value is read as a double so that the
  // caller's range check sees it before any narrowing.
  template <typename T>
  bool Number(const Json& v, double* out) {
    if (v.is_boolean()) {
      *out = v.get<bool>() ? 1.0 : 0.0;
      return true;
    }
    if (v.is_number()) {
      *out = v.get<double>();
      return true;
    }
    T refused{};
    Convert(v, &refused);
    return false;
  }

  // The library's conversion of `v`, or false with its refusal logged.
  template <typename T>
  bool Convert(const Json& v, T* out) {
    try {
      *out = v.get<T>();
      return true;
    } catch (const Json::exception& e) {
      Fail(e.what());
      return false;
    }
  }
};

TrackerConfigFile::TrackerConfigFile(const std::string& log_prefix) : impl_(new Impl) { impl_->prefix = log_prefix; }

TrackerConfigFile::~TrackerConfigFile() = default;

const std::string& TrackerConfigFile::Error() const { return impl_->error; }

void TrackerConfigFile::Refuse(const std::string& why) const { impl_->Fail(why); }

int TrackerConfigFile::Load(const std::string& config_path, const std::string& tracker_name,
                            const std::string& model_dir) {
  // A file that cannot be read leaves no document of an earlier one behind.
  impl_->doc = Json();
  impl_->error.clear();
  std::error_code ec;
  // A pipe or a device would block or never end.
  if (!std::filesystem::is_regular_file(config_path, ec)) {
    VXA_LOGE("Fail to open configuration file for tracker.\n");
    return kConfigFileUnreadable;
  }
  FileLoader loader(config_path.c_str());
  if (!loader.file) {
    VXA_LOGE("Fail to open configuration file for tracker.\n");
    return kConfigFileUnreadable;
  }
  std::string text(kMaxBytes, '\0');
  const size_t got = std::fread(text.data(), 1, kMaxBytes, loader.file);
  if (got >= kMaxBytes) {
    VXA_LOGE("Read config file buffer length is beyond max num.\n");
    return kConfigFileTooLarge;
  }
  // A file that opens but cannot be read is unreadable too.
  if (std::ferror(loader.file)) {
    VXA_LOGE("Fail to open configuration file for tracker.\n");
    return kConfigFileUnreadable;
  }
  text.resize(got);
  return Parse(text, tracker_name, model_dir);
}

int TrackerConfigFile::Parse(const std::string& text, const std::string& tracker_name, const std::string& model_dir) {
  impl_->doc = Json();
  impl_->tracker = tracker_name;
  impl_->model_dir = model_dir;
  impl_->error.clear();
  if (text.size() >= kMaxBytes) {
    VXA_LOGE("Read config file buffer length is beyond max num.\n");
    return kConfigFileTooLarge;
  }
  // The text ends at the first zero byte, as in a zero-filled buffer.
  const size_t end = text.find('\0');
  try {
    impl_->doc = Json::parse(text.begin(), end == std::string::npos ? text.end() : text.begin() + end);
  } catch (const Json::exception& e) {
    impl_->Fail(e.what());
    return kConfigFileNotJson;
  }
  // A document without the tracker's object is refused by the first
  // lookup in it, with the library's text for that lookup.
  return kConfigFileOk;
}

void TrackerConfigFile::LookUpStringsByName() { impl_->strings_by_name = true; }

void TrackerConfigFile::UseObject(const std::string& tracker_name) { impl_->tracker = tracker_name; }

bool TrackerConfigFile::Has(const std::string& section, const std::string& key) const {
  const Json* node = &impl_->doc;
  for (const std::string& name : impl_->Names(section, key)) {
    if (!node->is_object()) return false;
    const auto it = node->find(name);
    if (it == node->end()) return false;
    node = &*it;
  }
  return true;
}

int TrackerConfigFile::GetString(const std::string& section, const std::string& key, std::string* value) const {
  int code = kConfigFileOk;
  std::string text;
  if (impl_->strings_by_name) {
    if (!impl_->FindStringByName(section, key, &text, &code)) return code;
  } else {
    const Json* v = impl_->Find(section, key, &code);
    if (!v) return code;
    if (!impl_->Convert(*v, &text)) return kConfigFileWrongType;
  }
  *value = std::move(text);
  return kConfigFileOk;
}

int TrackerConfigFile::GetModelPath(const std::string& section, const std::string& key, std::string* path) const {
  std::string name;
  const int code = GetString(section, key, &name);
  if (code != kConfigFileOk) return code;
  // The folder is put in front of the name as it is (it ends with its
  // separator): opening the model the file names is what the name is for.
  const std::string joined = impl_->model_dir + name;
  *path = joined;
  return kConfigFileOk;
}

int TrackerConfigFile::GetInt(const std::string& section, const std::string& key, int* value, int min,
                              int max) const {
  int code = kConfigFileOk;
  const Json* v = impl_->Find(section, key, &code);
  if (!v) return code;
  // The library converts any number (a real is truncated) and a boolean.
  double number = 0.0;
  if (!impl_->Number<int>(*v, &number)) return kConfigFileWrongType;
  number = std::trunc(number);
  if (!(number >= min && number <= max)) {
    impl_->Fail("\"" + key + "\" lies outside " + std::to_string(min) + " to " + std::to_string(max));
    return kConfigFileOutOfRange;
  }
  *value = static_cast<int>(number);
  return kConfigFileOk;
}

int TrackerConfigFile::GetEngine(const std::string& section, const std::string& key, int* engine) const {
  return GetInt(section, key, engine, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

int TrackerConfigFile::GetEngineName(const std::string& section, const std::string& key, std::string* name) const {
  int engine = 0;
  const int code = GetInt(section, key, &engine, 0, static_cast<int>(std::size(kConfigEngineNames)) - 1);
  if (code == kConfigFileOk) *name = kConfigEngineNames[engine];
  return code;
}

int TrackerConfigFile::GetDetectionTask(const std::string& section, const std::string& key, int* task) const {
  int t = 0;
  const int code = GetInt(section, key, &t, 0, kDetectionTaskCount - 1);
  if (code != kConfigFileOk) return code;
  if (t == kNoDetectionTask) {
    impl_->Fail("\"" + key + "\" names no detection task");
    return kConfigFileOutOfRange;
  }
  *task = t;
  return kConfigFileOk;
}

int TrackerConfigFile::GetInterval(const std::string& section, const std::string& key, int* interval) const {
  return GetInt(section, key, interval, 1, std::numeric_limits<int>::max());
}

int TrackerConfigFile::GetFloat(const std::string& section, const std::string& key, float* value) const {
  int code = kConfigFileOk;
  const Json* v = impl_->Find(section, key, &code);
  if (!v) return code;
  // Any number or a boolean, as the library converts them.
  double d = 0.0;
  if (!impl_->Number<float>(*v, &d)) return kConfigFileWrongType;
  if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) {
    impl_->Fail("\"" + key + "\" is not a finite single-precision number");
    return kConfigFileOutOfRange;
  }
  // The library's own conversion: a large integer goes to float directly,
  // not through a double, which could round it a second time.
  *value = v->get<float>();
  return kConfigFileOk;
}

int TrackerConfigFile::GetBool(const std::string& section, const std::string& key, bool* value) const {
  int code = kConfigFileOk;
  const Json* v = impl_->Find(section, key, &code);
  if (!v) return code;
  bool flag = false;
  if (!impl_->Convert(*v, &flag)) return kConfigFileWrongType;
  *value = flag;
  return kConfigFileOk;
}

}  // namespace vxa
