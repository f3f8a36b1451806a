/*
 * Keeps face features in memory and moves them to and from a JSON file. Three maps hold one
 * gallery: names_ and features_ are keyed by record number and records_ lists the numbers under
 * each name, so adding or removing a record must touch all three. Insert and QueryTop both rank
 * records with Similarity, which reads feature_length_ elements unchecked; lengths are therefore
 * tested before a feature is stored or compared. Save and Load carry names and features but not
 * record numbers, so loaded records are numbered afresh.
 */
#include "application/face_recognition/database/simple_database/simple_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>

#include "util/vxa_log.h"

namespace vxa {
namespace face_recognition {

namespace {

using GalleryJson = nlohmann::json;

// One record as the file gives it.
struct GalleryEntry {
  std::string name;
  std::vector<float> feature;
};

// The records of a parsed file, or a status: nothing of a faulty file is used.
int GalleryEntries(const GalleryJson& doc, size_t feature_length, std::vector<GalleryEntry>* entries) {
  // Save writes an empty gallery as null, so null has to load as no records rather than as a
  // fault.
  if (doc.is_null()) return 0;
  if (doc.is_object() && doc.empty()) return 0;
  if (!doc.is_array()) return kDatabaseBadRecord;
  entries->reserve(doc.size());
  for (const GalleryJson& element : doc) {
    if (!element.is_object()) return kDatabaseBadRecord;
    const auto name = element.find("name");
    const auto feat = element.find("feat");
    if (name == element.end() || !name->is_string() || feat == element.end() || !feat->is_array()) {
      return kDatabaseBadRecord;
    }
    // A longer feature is accepted and kept whole, though only its first feature_length elements
    // are ever compared.
    if (feat->size() < feature_length) return kDatabaseBadRecord;
    GalleryEntry entry;
    entry.name = name->get<std::string>();
    entry.feature.reserve(feat->size());
    for (const GalleryJson& v : *feat) {
      if (!v.is_number()) return kDatabaseBadRecord;
      const double d = v.get<double>();
      // Not finite once a 32-bit float (the cast itself would be undefined).
      if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(FLT_MAX)) return kDatabaseBadRecord;
      entry.feature.push_back(static_cast<float>(d));
    }
    entries->push_back(std::move(entry));
  }
  return 0;
}

// Writes `text` to a new file beside `path` and renames it over `path`.
int GalleryWriteReplacing(const std::string& path, const std::string& text) {
  // The template extends the target path, so the temporary file lands in the same directory and
  // rename stays within one filesystem, where it replaces the target in one step.
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return kDatabaseWriteFailed;
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    // write may take fewer bytes than asked, so the loop resumes at `done`; an interrupted call is
    // simply repeated.
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Data is flushed before the rename, so the target name is not switched to contents still
  // waiting to reach the disk. The close below runs even after a failed write, which keeps the
  // descriptor from leaking.
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    unlink(temp.c_str());
    return kDatabaseWriteFailed;
  }
  return 0;
}

// False for a name that has no JSON form (one that is not UTF-8 text).
bool NameHasJsonForm(const std::string& name) {
  try {
    (void)GalleryJson(name).dump();
  } catch (const GalleryJson::exception&) {
    return false;
  }
  return true;
}

}  // namespace

SimpleDatabase::SimpleDatabase(int32_t feature_length) : feature_length_(feature_length) {}

float SimpleDatabase::Similarity(const std::vector<float>& a, const std::vector<float>& b) const {
  // A length of zero or less leaves nothing to compare, so every pair scores 0.
  if (feature_length_ <= 0) return 0.0f;
  // Products in double precision: a 32-bit square of a large element would
  // overflow and make every later score not a number.
  double aa = 0.0, ab = 0.0, bb = 0.0;
  for (int32_t i = 0; i < feature_length_; ++i) {
    const size_t k = static_cast<size_t>(i);
    const double x = a[k], y = b[k];
    aa += x * x;
    ab += x * y;
    bb += y * y;
  }
  // The small addend keeps an all-zero vector from dividing 0 by 0. With length 2 and both vectors
  // (3, 4), the sums are all 25 and the score is 25 / 25.00001, just under 1.
  return static_cast<float>(ab / (std::sqrt(aa * bb) + 0.00001));
}

int SimpleDatabase::Insert(const std::string& name, const std::vector<float>& feature) {
  if (feature.size() < static_cast<size_t>(std::max(feature_length_, 0))) return kDatabaseShortFeature;
  // Whatever is taken here can be saved: a record Save could not write
  // would cost every record since the last save at the next start.
  if (!NameHasJsonForm(name)) {
    VXA_LOGE("gallery record refused: its name is not UTF-8 text");
    return kDatabaseBadRecord;
  }
  const auto known = records_.find(name);
  // Load can leave an identity with more than per_identity_ records. Such an identity also takes
  // this path, swapping one record for one, so its count neither grows nor shrinks.
  const bool replaces = known != records_.end() && known->second.size() >= per_identity_;
  size_t best = 0;
  if (replaces) {
    float best_value = -1.0f;
    for (size_t i = 0; i < known->second.size(); ++i) {
      const float s = Similarity(feature, features_[known->second[i]]);
      // The strict comparison keeps the earliest slot among equal scores, and slot 0 stands if no
      // score exceeds -1.
      if (s > best_value) {
        best_value = s;
        best = i;
      }
    }
  }
  uint64_t record;
  if (known != records_.end() && !replaces) {
    record = ++last_record_;
    known->second.push_back(record);
  } else if (replaces) {
    VXA_LOGD("Exceeds the number of images per identity base,run replace process");
    std::vector<uint64_t>& slots = known->second;
    // The old number must leave both maps before its slot is overwritten, or its feature would
    // still be scored with no name leading to it. With slots {1, 2, 3, 4, 5}, last_record_ 5 and
    // best 2, the slots become {1, 2, 6, 4, 5}.
    features_.erase(slots[best]);
    names_.erase(slots[best]);
    record = ++last_record_;
    slots[best] = record;
  } else {
    record = ++last_record_;
    records_[name] = {record};
  }
  names_[record] = name;
  features_[record] = feature;
  return 0;
}

int SimpleDatabase::Delete(const std::string& name) {
  const auto known = records_.find(name);
  if (known == records_.end()) {
    // Deleting an unknown name is logged but still counts as success.
    VXA_LOGW("%s doesn't exists.", name.c_str());
    return 0;
  }
  for (uint64_t record : known->second) {
    features_.erase(record);
    names_.erase(record);
  }
  // Goes last because the loop above reads the numbers out of this entry.
  records_.erase(known);
  return 0;
}

int SimpleDatabase::Update(const std::string& name, const std::vector<float>& feature) {
  // An update adds a further record while the identity has room, and creates an unknown identity;
  // an earlier feature is replaced only once the identity is full.
  return Insert(name, feature);
}

int SimpleDatabase::QueryTop(const std::vector<float>& feature, QueryResult& result) {
  if (!feature.empty() && feature.size() < static_cast<size_t>(std::max(feature_length_, 0))) {
    return kDatabaseShortFeature;
  }
  float best = 0.0f;
  std::string best_name;
  bool first = true;
  for (const auto& [record, stored] : features_) {
    const float score = feature.empty() || stored.empty() ? 0.0f : Similarity(feature, stored);
    // `first` lets a negative score win: for -0.2 and -0.5 the result is -0.2, not the initial 0.
    // The map runs in ascending record order, so the strict comparison leaves ties with the lowest
    // number.
    if (first || score > best) {
      best = score;
      best_name = names_[record];
      first = false;
    }
  }
  result.score = best;
  result.name = best_name;
  return 0;
}

int SimpleDatabase::Save(const std::string& path) {
  GalleryJson doc;
  if (!features_.empty()) {
    doc = GalleryJson::array();
    for (const auto& [record, feature] : features_) {
      // Widening float to double is exact, so the cast back in GalleryEntries restores the same
      // value.
      doc.push_back({{"name", names_[record]}, {"feat", std::vector<double>(feature.begin(), feature.end())}});
    }
  }
  std::string text;
  try {
    // The text is built in full before any file is touched, so a failure here leaves the disk
    // unchanged.
    text = doc.dump(4);
  } catch (const GalleryJson::exception&) {
    // A name that is not UTF-8 text has no JSON form.
    return kDatabaseWriteFailed;
  }
  return GalleryWriteReplacing(path, text);
}

int SimpleDatabase::Load(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kDatabaseUnreadable;
  std::ifstream in(path, std::ios::binary);
  if (!in) return kDatabaseUnreadable;
  std::string text;
  text.reserve(static_cast<size_t>(st.st_size));
  char buffer[1 << 16];
  // The last, partial read fails but still delivers bytes, hence the gcount test. A 70000-byte
  // file arrives as 65536, then 4464, then 0, which ends the loop.
  while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return kDatabaseUnreadable;
  // With exceptions turned off, a syntax error comes back as a discarded value.
  const GalleryJson doc = GalleryJson::parse(text, nullptr, false);
  if (doc.is_discarded()) return kDatabaseMalformed;
  std::vector<GalleryEntry> entries;
  const int rc = GalleryEntries(doc, static_cast<size_t>(std::max(feature_length_, 0)), &entries);
  if (rc != 0) return rc;
  // Existing records stay, so loading the same file twice doubles its records. The per-identity
  // limit is not applied here, which lets every saved record return.
  for (GalleryEntry& e : entries) AddUnlimited(e.name, std::move(e.feature));
  return 0;
}

void SimpleDatabase::AddUnlimited(const std::string& name, std::vector<float> feature) {
  const uint64_t record = ++last_record_;
  records_[name].push_back(record);
  names_[record] = name;
  features_[record] = std::move(feature);
}

std::vector<uint64_t> SimpleDatabase::RecordsOf(const std::string& name) const {
  const auto known = records_.find(name);
  return known == records_.end() ? std::vector<uint64_t>() : known->second;
}

const std::vector<float>* SimpleDatabase::FeatureOf(uint64_t record) const {
  const auto it = features_.find(record);
  // The pointer refers into the map and stays valid until that record is deleted or replaced;
  // adding other records does not move it.
  return it == features_.end() ? nullptr : &it->second;
}

const std::string* SimpleDatabase::NameOf(uint64_t record) const {
  const auto it = names_.find(record);
  return it == names_.end() ? nullptr : &it->second;
}

}  // namespace face_recognition
}  // namespace vxa
