#pragma once

#include <Eigen/Core>
#include <map>
#include <string>
#include <vector>

namespace vxa {

// A read-only base of style entries loaded from one binary file. Entry r is
// row r of the search matrix; every query is const and may run beside the
// others once loading has finished.
class VectorDatabase {
 public:
  // The longest style vector the colour preset's style input holds.
  static constexpr int kMaxStyleVectorLength = 256;

  // Appends the file's entries. Throws std::runtime_error when the file
  // cannot be opened or does not hold a well-formed base (a count that runs
  // past the end, an entry without exactly one search vector, search vectors
  // of different lengths, a style vector longer than the preset takes, style
  // names and style vectors that do not pair up); the base is then left as
  // it was.
  void LoadVecBaseFromBin(const std::string& path);

  Eigen::MatrixXf ConcatVectors(std::vector<Eigen::VectorXf>& vectors) const;
  std::vector<int> GetTopKIndex(const Eigen::VectorXf& query, int k) const;
  std::vector<int> GetDuplicateIndex(std::vector<int> entries) const;
  std::vector<Eigen::VectorXf> GetStyVectors(std::vector<int> entries) const;
  std::vector<std::string> GetStyFns(std::vector<int> entries) const;
  std::vector<std::string> GetOriFns(std::vector<int> entries) const;
  Eigen::VectorXf GetTransferedStyVectors(std::vector<int> entries, int current_entry,
                                          const Eigen::VectorXf& current_vector, std::string style_name) const;

  size_t EntryCount() const { return ori_fns_.size(); }
  const Eigen::MatrixXf& SearchMatrix() const { return vec_base_; }
  const std::map<std::string, Eigen::VectorXf>& KeyedVectors(int entry) const { return transfered_sty_vecs_[entry]; }

 private:
  bool HasEntry(int entry) const { return entry >= 0 && static_cast<size_t>(entry) < ori_fns_.size(); }

  std::vector<std::string> ori_fns_;
  std::vector<std::vector<std::string>> sty_fns_;
  std::vector<Eigen::VectorXf> ori_vecs_;
  std::vector<std::vector<Eigen::VectorXf>> sty_vecs_;
  std::vector<std::map<std::string, Eigen::VectorXf>> transfered_sty_vecs_;
  Eigen::MatrixXf vec_base_;
};

}  // namespace vxa
