#pragma once

#include <string>
#include <vector>

namespace vxa {
namespace face_recognition {

// Statuses of the galleries.
constexpr int kDatabaseUnreadable = 1;   // the file cannot be opened or read
constexpr int kDatabaseMalformed = 2;    // not JSON
constexpr int kDatabaseBadRecord = 3;    // a record of another shape or with a short or unusable feature
constexpr int kDatabaseShortFeature = 4; // a feature shorter than the gallery's feature length
constexpr int kDatabaseWriteFailed = 5;  // the file could not be written whole

// The best match of a query.
struct QueryResult {
  float score = 0.0f;
  std::string name;
};

// Face features under identity names. One thread at a time.
class Database {
 public:
  virtual ~Database() = default;
  virtual int Save(const std::string& path) = 0;
  virtual int Load(const std::string& path) = 0;
  virtual int Insert(const std::string& name, const std::vector<float>& feature) = 0;
  virtual int Delete(const std::string& name) = 0;
  virtual int Update(const std::string& name, const std::vector<float>& feature) = 0;
  virtual int QueryTop(const std::vector<float>& feature, QueryResult& result) = 0;
};

}  // namespace face_recognition
}  // namespace vxa
