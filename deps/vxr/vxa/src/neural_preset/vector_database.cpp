/*
 * Holds a searchable base of style entries in parallel lists that share one entry number. Loading
 * parses a file into local lists, then appends them to the members and rebuilds the search matrix.
 * GetTopKIndex turns a query vector into entry numbers, best score first, and the getters turn
 * such numbers into names and vectors. They skip numbers outside the base without reporting them,
 * so a result can be shorter than expected.
 */
#include "neural_preset/vector_database.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace vxa {

namespace {

// Reads the base file's little-endian fields, refusing every count that
// runs past the end of the bytes it was given.
class StyleBaseReader {
 public:
  explicit StyleBaseReader(const std::string& bytes) : bytes_(bytes) {}

  // Built byte by byte, so the host's byte order does not matter: 02 01 00 00 gives 258.
  uint32_t U32() {
    Need(4, "a count");
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + at_);
    at_ += 4;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
  }

  std::string Text() {
    const uint32_t n = U32();
    Need(n, "a text");
    std::string s = bytes_.substr(at_, n);
    at_ += n;
    return s;
  }

  Eigen::VectorXf Floats() {
    const uint32_t n = U32();
    // Widened before the multiplication: 1073741824 floats need 4294967296 bytes, which would wrap
    // to 0 in 32 bits and pass the check. Checking before the allocation keeps a huge count from
    // claiming memory.
    Need(static_cast<uint64_t>(n) * 4, "a vector");
    Eigen::VectorXf v(static_cast<Eigen::Index>(n));
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t bits = 0;
      const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + at_ + 4 * static_cast<size_t>(i));
      bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
             static_cast<uint32_t>(p[3]) << 24;
      float f;
      std::memcpy(&f, &bits, sizeof(f));
      v[static_cast<Eigen::Index>(i)] = f;
    }
    at_ += 4 * static_cast<size_t>(n);
    return v;
  }

 private:
  // Must run before at_ moves. It keeps at_ at or below bytes_.size(), which is why the
  // subtraction cannot wrap.
  void Need(uint64_t n, const char* what) const {
    if (n > bytes_.size() - at_) {
      throw std::runtime_error(std::string("Damaged style base: ") + what + " runs past the end of the file");
    }
  }

  // Held by reference, so the string must outlive the reader.
  const std::string& bytes_;
  size_t at_ = 0;
};

[[noreturn]] void RefuseStyleBase(const std::string& why) { throw std::runtime_error("Damaged style base: " + why); }

}  // namespace

void VectorDatabase::LoadVecBaseFromBin(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("Cannot open file");
  // The whole file is read first, so that no count in it can make the
  // loader hold more than the file's own size.
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) throw std::runtime_error("Cannot open file");

  StyleBaseReader in(bytes);
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> style_names;
  std::vector<Eigen::VectorXf> search;
  std::vector<std::vector<Eigen::VectorXf>> styles;
  std::vector<std::map<std::string, Eigen::VectorXf>> keyed;
  // -1 means that no width is known yet and the first search vector sets it. Once the base has
  // entries, a further file must match their width, because all rows share one matrix.
  Eigen::Index width = ori_vecs_.empty() ? -1 : ori_vecs_.front().size();

  const uint32_t entry_count = in.U32();
  for (uint32_t e = 0; e < entry_count; ++e) {
    in.U32();  // the entry id
    names.push_back(in.Text());
    const uint32_t field_count = in.U32();
    std::vector<std::string> entry_style_names;
    std::vector<Eigen::VectorXf> entry_styles;
    std::map<std::string, Eigen::VectorXf> entry_keyed;
    int entry_search = 0;
    for (uint32_t f = 0; f < field_count; ++f) {
      const uint32_t kind = in.U32();
      switch (kind) {
        case 1: {
          Eigen::VectorXf v = in.Floats();
          if (width < 0) width = v.size();
          if (v.size() != width) RefuseStyleBase("search vectors of different lengths");
          search.push_back(std::move(v));
          ++entry_search;
          break;
        }
        case 2: {
          Eigen::VectorXf v = in.Floats();
          if (v.size() > kMaxStyleVectorLength) RefuseStyleBase("a style vector longer than the preset takes");
          entry_styles.push_back(std::move(v));
          break;
        }
        case 3:
          entry_style_names.push_back(in.Text());
          break;
        case 4: {
          std::string key = in.Text();
          in.Text();  // a second name, not used
          Eigen::VectorXf v = in.Floats();
          if (v.size() > kMaxStyleVectorLength) RefuseStyleBase("a style vector longer than the preset takes");
          // A key that repeats within one entry keeps its last vector.
          entry_keyed[key] = std::move(v);
          break;
        }
        default:
          // No payload is consumed: the next four bytes are the next kind.
          std::cout << "val_indicator not found" << kind << std::endl;
          break;
      }
    }
    // Rows of the search matrix are entry numbers.
    if (entry_search != 1) RefuseStyleBase("an entry without exactly one search vector");
    // Names and vectors are separate fields paired by order. Equal counts keep GetStyFns and
    // GetStyVectors in step for the same entries.
    if (entry_style_names.size() != entry_styles.size()) RefuseStyleBase("style names and vectors do not pair up");
    style_names.push_back(std::move(entry_style_names));
    styles.push_back(std::move(entry_styles));
    keyed.push_back(std::move(entry_keyed));
  }

  // Only a file read whole reaches the base.
  auto append = [](auto& to, auto& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  };
  // The five lists grow by the same number of elements, which lets HasEntry test ori_fns_ alone
  // before any of them is indexed.
  append(ori_fns_, names);
  append(sty_fns_, style_names);
  append(ori_vecs_, search);
  append(sty_vecs_, styles);
  append(transfered_sty_vecs_, keyed);
  // Rebuilt from the whole of ori_vecs_, earlier loads included, so that row numbers stay equal to
  // entry numbers.
  vec_base_ = ConcatVectors(ori_vecs_);
}

// The first vector fixes the column count; a shorter one is padded with zeros and a longer one
// cut. Lengths 3, 2 and 5 give three columns, with one 0 ending the second row and two values lost
// from the third.
Eigen::MatrixXf VectorDatabase::ConcatVectors(std::vector<Eigen::VectorXf>& vectors) const {
  if (vectors.empty()) return Eigen::MatrixXf();
  const Eigen::Index d = vectors.front().size();
  Eigen::MatrixXf m(static_cast<Eigen::Index>(vectors.size()), d);
  for (size_t i = 0; i < vectors.size(); ++i) {
    const Eigen::Index n = std::min(d, vectors[i].size());
    m.row(static_cast<Eigen::Index>(i)).setZero();
    m.row(static_cast<Eigen::Index>(i)).head(n) = vectors[i].head(n).transpose();
  }
  return m;
}

// Scores are plain inner products; nothing is normalised here. An empty base, a query of another
// width or k below 1 gives an empty list, and k above the entry count is cut to that count.
std::vector<int> VectorDatabase::GetTopKIndex(const Eigen::VectorXf& query, int k) const {
  if (vec_base_.rows() == 0 || vec_base_.cols() != query.size()) return {};
  const Eigen::VectorXf scores = vec_base_ * query;
  if (k <= 0) return {};
  const int n = static_cast<int>(vec_base_.rows());
  const int m = std::min(k, n);
  // A min-heap of the kept candidates: a later one replaces the worst only
  // when it scores strictly higher, so ties keep the lower entry number.
  auto worse = [&](int a, int b) { return scores[a] > scores[b] || (scores[a] == scores[b] && a < b); };
  std::vector<int> kept;
  kept.reserve(static_cast<size_t>(m));
  for (int r = 0; r < m; ++r) kept.push_back(r);
  std::make_heap(kept.begin(), kept.end(), worse);
  for (int r = m; r < n; ++r) {
    if (scores[r] > scores[kept.front()]) {
      std::pop_heap(kept.begin(), kept.end(), worse);
      kept.back() = r;
      std::push_heap(kept.begin(), kept.end(), worse);
    }
  }
  std::sort(kept.begin(), kept.end(), [&](int a, int b) { return scores[a] > scores[b] || (scores[a] == scores[b] && a < b); });
  return kept;
}

// Repeats an entry number once per style vector, so element i names the owner of element i of
// GetStyVectors for the same list. Entries 4 and 7 with 2 and 3 vectors give 4, 4, 7, 7, 7.
std::vector<int> VectorDatabase::GetDuplicateIndex(std::vector<int> entries) const {
  std::vector<int> out;
  for (int e : entries) {
    if (!HasEntry(e)) continue;
    out.insert(out.end(), sty_vecs_[e].size(), e);
  }
  return out;
}

std::vector<Eigen::VectorXf> VectorDatabase::GetStyVectors(std::vector<int> entries) const {
  std::vector<Eigen::VectorXf> out;
  for (int e : entries) {
    if (HasEntry(e)) out.insert(out.end(), sty_vecs_[e].begin(), sty_vecs_[e].end());
  }
  return out;
}

std::vector<std::string> VectorDatabase::GetStyFns(std::vector<int> entries) const {
  std::vector<std::string> out;
  for (int e : entries) {
    if (HasEntry(e)) out.insert(out.end(), sty_fns_[e].begin(), sty_fns_[e].end());
  }
  return out;
}

std::vector<std::string> VectorDatabase::GetOriFns(std::vector<int> entries) const {
  std::vector<std::string> out;
  for (int e : entries) {
    if (HasEntry(e)) out.push_back(ori_fns_[e]);
  }
  return out;
}

// Looks style_name up in the first of entries only; the others matter just for the check against
// current_entry. An empty vector means that nothing was found.
Eigen::VectorXf VectorDatabase::GetTransferedStyVectors(std::vector<int> entries, int current_entry,
                                                        const Eigen::VectorXf& current_vector,
                                                        std::string style_name) const {
  if (HasEntry(current_entry)) {
    for (int e : entries) {
      // Names are compared, not numbers, so another entry with the same name also counts as the
      // current one.
      if (HasEntry(e) && ori_fns_[e] == ori_fns_[current_entry]) return current_vector;
    }
  }
  const size_t dot = style_name.rfind('.');
  // Only the last extension goes: "warm.v2.png" is looked up as "warm.v2".
  const std::string key = dot == std::string::npos ? style_name : style_name.substr(0, dot);
  if (entries.empty()) return Eigen::VectorXf();
  if (HasEntry(entries.front())) {
    const auto& map = transfered_sty_vecs_[entries.front()];
    const auto it = map.find(key);
    if (it != map.end()) return it->second;
  }
  std::cout << "transfered fn not found" << std::endl;
  return Eigen::VectorXf();
}

}  // namespace vxa
