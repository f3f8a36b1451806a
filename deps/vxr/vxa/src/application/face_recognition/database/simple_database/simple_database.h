#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "application/face_recognition/database/database.h"

namespace vxa {
namespace face_recognition {

// Every feature is a record with a number of its own (the first is 1;
// numbers are never reused). An identity holds at most five records: a
// further one replaces the stored record most like it. Queries score every
// record by the cosine of the first `feature_length` elements.
class SimpleDatabase : public Database {
 public:
  explicit SimpleDatabase(int32_t feature_length);

  // Writes every record, in record order, as a JSON array of
  // {"feat": [...], "name": "..."} (null for an empty gallery), through a
  // temporary file renamed into place: the old file stays whole on failure.
  int Save(const std::string& path) override;
  // Adds the records of a file written by Save. The whole file is checked
  // first: any fault (unreadable, not JSON, a record of another shape, a
  // feature shorter than the feature length or not finite) adds nothing.
  int Load(const std::string& path) override;
  // 0, or nothing stored: kDatabaseShortFeature; kDatabaseBadRecord for a
  // name that is not UTF-8 text (Save could not write it).
  int Insert(const std::string& name, const std::vector<float>& feature) override;
  int Delete(const std::string& name) override;
  int Update(const std::string& name, const std::vector<float>& feature) override;
  // The best record's score and name (the lowest number among equals). An
  // empty query scores every record 0; an empty gallery gives score 0 and
  // no name; a query shorter than the feature length is refused.
  int QueryTop(const std::vector<float>& feature, QueryResult& result) override;

  // What the gallery holds, for its owner's checks.
  size_t RecordCount() const { return features_.size(); }
  uint64_t LastRecord() const { return last_record_; }
  std::vector<uint64_t> RecordsOf(const std::string& name) const;
  const std::vector<float>* FeatureOf(uint64_t record) const;
  const std::string* NameOf(uint64_t record) const;

 private:
  float Similarity(const std::vector<float>& a, const std::vector<float>& b) const;
  void AddUnlimited(const std::string& name, std::vector<float> feature);

  int32_t feature_length_;
  uint64_t last_record_ = 0;
  uint8_t per_identity_ = 5;
  std::map<uint64_t, std::string> names_;
  std::map<std::string, std::vector<uint64_t>> records_;
  std::map<uint64_t, std::vector<float>> features_;
};

}  // namespace face_recognition
}  // namespace vxa
