// Similarity matrices between candidate sections and the vector helpers
// beneath them.

#include <algorithm>
#include <cmath>
#include <set>

#include "application/dynamic_ae/backend/dedup/dedup.h"
#include "application/dynamic_ae/utils/backend_util.h"
#include "util/vxa_log.h"

namespace vxa {

// Returns positions instead of sorted values, so a caller can order several parallel lists alike.
// With {0.2, 0.9, 0.5} and descending set, the result is {1, 2, 0}. std::sort is not stable, so
// equal values may come out in either order.
std::vector<int32_t> ArgSort(const std::vector<float>& values, bool descending) {
  std::vector<int32_t> order(values.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    return descending ? values[a] > values[b] : values[a] < values[b];
  });
  return order;
}

namespace dynamic_ae {

namespace {

// The diagonal says that a section is fully similar to itself. The matrix builders below start
// from this and fill the pairs with i < j, mirroring each value.
SimiMatrix Identity(size_t n) {
  SimiMatrix m(n, std::vector<float>(n, 0.f));
  for (size_t i = 0; i < n; ++i) m[i][i] = 1.f;
  return m;
}

// sa and sb are sums of squares, not norms. The 1e-6 keeps a zero vector from dividing by zero:
// its dot is 0 as well, so the result is 0. It also leaves identical vectors a hair under 1.
float CosineOfSums(float dot, float sa, float sb) {
  const float roots = std::sqrt(sa) * std::sqrt(sb);
  return static_cast<float>(static_cast<double>(dot) / (static_cast<double>(roots) + 1e-6));
}

// Largest offset of the modules either section carries, at least 0.
float ModuleOffset(const std::unordered_map<std::string, float>& offsets, const SectionInfo& a,
                   const SectionInfo& b) {
  std::set<std::string> names(a.module.begin(), a.module.end());
  names.insert(b.module.begin(), b.module.end());
  // Starting from 0 means a negative offset cannot raise a similarity once it is subtracted. Names
  // without a configured offset are passed over.
  float o = 0.f;
  for (const std::string& name : names) {
    const auto it = offsets.find(name);
    if (it != offsets.end()) o = std::max(o, it->second);
  }
  return o;
}

// Decides which frames GetSimiliarityMatrix compares: first and last for these move types, and
// first, middle and last for the others.
bool TakesTwoFrames(int32_t move_type) {
  switch (move_type) {
    case 4: case 5: case 6: case 8: case 9: case 10: case 12: case 13:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Invalid input yields -1, the lowest possible cosine, so it reads as "least alike". Callers that
// clamp at 0 turn it into 0; GetSceneSimiMatrix stores it as it is.
float GetCosSimiliarity(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.empty() || a.size() != b.size()) {
    VXA_LOGE("DynamicAE: GetCosSimiliarity error, invalid input params");
    return -1.f;
  }
  float dot = 0.f, sa = 0.f, sb = 0.f;
  for (size_t k = 0; k < a.size(); ++k) {
    dot += a[k] * b[k];
    sa += a[k] * a[k];
    sb += b[k] * b[k];
  }
  return CosineOfSums(dot, sa, sb);
}

// Serves the 0/1 vectors of GetDimVector. For {1,0,1} and {1,1,0}, dot is 1 and both square sums
// are 2, which gives about 0.5.
float GetCosSimiliarity(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  if (a.empty() || a.size() != b.size()) {
    VXA_LOGE("DynamicAE: GetCosSimiliarity error, invalid input params");
    return -1.f;
  }
  float dot = 0.f, sa = 0.f, sb = 0.f;
  for (size_t k = 0; k < a.size(); ++k) {
    dot += static_cast<float>(a[k] * b[k]);
    sa += static_cast<float>(static_cast<double>(a[k]) * a[k]);
    sb += static_cast<float>(static_cast<double>(b[k]) * b[k]);
  }
  return CosineOfSums(dot, sa, sb);
}

// The norms form a column of one-element rows so that DotNT of two such columns gives the product
// of norms for each pair of rows.
SimiMatrix L2NormRow(const SimiMatrix& a) {
  SimiMatrix out(a.size(), std::vector<float>(1, 0.f));
  for (size_t i = 0; i < a.size(); ++i) {
    float sum = 0.f;
    for (float v : a[i]) sum += v * v;
    out[i][0] = std::sqrt(sum);
  }
  return out;
}

// Multiplies a by the transpose of b, so out[i][j] is the dot product of row i of a and row j of
// b. The length comes from the first row of a, and the other rows of both inputs must be at least
// that long. An empty b gives a.size() empty rows.
SimiMatrix DotNT(const SimiMatrix& a, const SimiMatrix& b) {
  SimiMatrix out(a.size(), std::vector<float>(b.size(), 0.f));
  if (a.empty() || b.empty()) return out;
  const size_t length = a.front().size();
  for (size_t i = 0; i < a.size(); ++i) {
    for (size_t j = 0; j < b.size(); ++j) {
      float sum = 0.f;
      for (size_t k = 0; k < length; ++k) sum += a[i][k] * b[j][k];
      out[i][j] = sum;
    }
  }
  return out;
}

int32_t Dedup::GetVideoSimiMatrix(SimiMatrix& m, const std::vector<SectionInfo>& sections) const {
  m = Identity(sections.size());
  for (size_t i = 0; i < sections.size(); ++i) {
    for (size_t j = i + 1; j < sections.size(); ++j) {
      m[i][j] = m[j][i] = sections[i].video_stem == sections[j].video_stem ? 1.f : 0.f;
    }
  }
  return 0;
}

int32_t Dedup::GetPosSimiMatrix(SimiMatrix& m, const std::vector<SectionInfo>& sections) const {
  m = Identity(sections.size());
  for (size_t i = 0; i < sections.size(); ++i) {
    for (size_t j = i + 1; j < sections.size(); ++j) {
      const SectionInfo& a = sections[i];
      const SectionInfo& b = sections[j];
      float v = 0.f;
      if (a.video_stem == b.video_stem) {
        // The gap runs in frames from the end of the earlier section to the start of the later
        // one. Overlapping sections give a negative gap, which passes any positive limit. At 30
        // fps, sections 0-100 and 160-200 are 60 frames or 2 s apart, so they match under a 3 s
        // limit but not under one of exactly 2 s.
        const int32_t gap = a.start < b.start ? b.start - a.end : a.start - b.end;
        if (config_.pos_gap_seconds > static_cast<float>(gap) / a.fps) v = 1.f;
      }
      m[i][j] = m[j][i] = v;
    }
  }
  return 0;
}

int32_t Dedup::GetDimSimiMatrix(SimiMatrix& m, const std::vector<SectionInfo>& sections) const {
  m = Identity(sections.size());
  std::vector<std::vector<int32_t>> dims(sections.size());
  // The vectors are built once per section up front, as each is needed for n - 1 pairs. A section
  // whose tags are all outside the vocabulary has a zero vector and scores 0 against the others,
  // while its diagonal entry stays 1.
  for (size_t i = 0; i < sections.size(); ++i) GetDimVector(sections[i], dims[i]);
  for (size_t i = 0; i < sections.size(); ++i) {
    for (size_t j = i + 1; j < sections.size(); ++j) m[i][j] = m[j][i] = GetCosSimiliarity(dims[i], dims[j]);
  }
  return 0;
}

int32_t Dedup::GetSceneSimiMatrix(SimiMatrix& m, const std::vector<SectionInfo>& sections) const {
  m = Identity(sections.size());
  for (size_t i = 0; i < sections.size(); ++i) {
    for (size_t j = i + 1; j < sections.size(); ++j) {
      // Nothing clamps this value, so a section with an empty scene feature, or one of another
      // length, leaves -1 in the matrix.
      m[i][j] = m[j][i] = GetCosSimiliarity(sections[i].video_scene_feature, sections[j].video_scene_feature);
    }
  }
  return 0;
}

int32_t Dedup::GetSectionSimiMatrix(SimiMatrix& m, const std::vector<std::vector<std::vector<float>>>& features,
                                    const std::vector<SectionInfo>& sections) const {
  // On a count mismatch the function returns before m is touched, so the caller keeps its old
  // contents.
  if (features.size() != sections.size()) {
    VXA_LOGE("DynamicAE: GetSectionSimiMatrix failed");
    return 700;
  }
  const size_t n = sections.size();
  std::vector<std::vector<float>> means(n);
  for (size_t i = 0; i < n; ++i) means[i] = MeanMatrixf(features[i]);
  m.assign(n, std::vector<float>(n, 1.f));
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      const float o = ModuleOffset(config_.module_simi_offsets, sections[i], sections[j]);
      // The larger module offset of the pair is taken off, which makes such sections look less
      // alike. A cosine of 0.9 with offsets 0.1 and 0.25 ends as 0.65. The diagonal keeps its
      // plain 1.
      m[i][j] = m[j][i] = std::max(0.f, GetCosSimiliarity(means[i], means[j]) - o);
    }
  }
  return 0;
}

// Compares sections either by the mean of their frame features or by the best match among a few
// picked frames, as use_mean_feature says. The matrix is sized by features; an index beyond
// sections counts as move type 0 with no offset.
int32_t Dedup::GetSimiliarityMatrix(SimiMatrix& m, const std::vector<std::vector<std::vector<float>>>& features,
                                    const std::vector<SectionInfo>& sections) const {
  const size_t n = features.size();
  m = Identity(n);
  // A copy is needed because the mean mode replaces each frame list by a single vector.
  std::vector<std::vector<std::vector<float>>> frames = features;
  if (config_.use_mean_feature) {
    for (auto& list : frames) {
      std::vector<float> mean;
      // An empty list leaves an empty mean, which GetCosSimiliarity answers with -1 and the clamp
      // below turns into 0.
      if (!list.empty()) {
        mean.assign(list.front().size(), 0.f);
        const float count = static_cast<float>(list.size());
        for (const auto& f : list) {
          for (size_t k = 0; k < mean.size() && k < f.size(); ++k) mean[k] += f[k] / count;
        }
      }
      list.assign(1, mean);
    }
  }
  const auto move_of = [&](size_t i) { return i < sections.size() ? sections[i].pano_info.move_type : 0; };
  // The list must not be empty. One frame is enough, since front, middle and back may then be the
  // same frame; with five frames the picks are 0, 2 and 4.
  const auto picks = [&](size_t i) {
    const auto& list = frames[i];
    SimiMatrix p;
    if (TakesTwoFrames(move_of(i))) {
      p = {list.front(), list.back()};
    } else {
      p = {list.front(), list[list.size() / 2], list.back()};
    }
    return p;
  };
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      // j is the larger index, so testing it covers i too.
      const float o = j < sections.size() ? ModuleOffset(config_.module_simi_offsets, sections[i], sections[j]) : 0.f;
      float r = 0.f;
      if (config_.use_mean_feature) {
        r = GetCosSimiliarity(frames[i].front(), frames[j].front());
      } else {
        // A section without frames is treated as fully similar to its partner. A value of 1 also
        // skips the comparison below, which would call front() on an empty list.
        if (frames[i].empty()) {
          VXA_LOGE(TakesTwoFrames(move_of(i)) ? "DynamicAE: feature_i size < 2"
                                                                     : "DynamicAE: feature_i size < 3");
          r = 1.f;
        }
        if (frames[j].empty()) {
          VXA_LOGE(TakesTwoFrames(move_of(j)) ? "DynamicAE: feature_j size < 2"
                                                                     : "DynamicAE: feature_j size < 3");
          r = 1.f;
        }
        if (r == 0.f) r = GetMaxCosSimilarity(picks(i), picks(j))[0][0];
      }
      m[i][j] = m[j][i] = std::max(0.f, r - o);
    }
  }
  return 0;
}

// Gives the best cosine over all row pairs as a 1x1 matrix. The search starts at 0, so negative
// similarities are reported as 0.
SimiMatrix Dedup::GetMaxCosSimilarity(const SimiMatrix& a, const SimiMatrix& b) const {
  SimiMatrix result(1, std::vector<float>(1, 0.f));
  if (a.empty()) return result;
  const SimiMatrix na = L2NormRow(a);
  const SimiMatrix nb = L2NormRow(b);
  const SimiMatrix d = DotNT(a, b);
  const SimiMatrix p = DotNT(na, nb);
  if (d.empty() || d.front().empty()) return result;
  for (size_t i = 0; i < d.size(); ++i) {
    for (size_t j = 0; j < d[i].size(); ++j) {
      // A zero row makes this 0/0, which is NaN; such pairs are skipped.
      const float v = d[i][j] / p[i][j];
      if (!std::isnan(v)) result[0][0] = std::max(result[0][0], v);
    }
  }
  return result;
}

void Dedup::GetSectionDim(const SectionInfo& section, std::vector<std::string>& dims) const {
  if (section.type == "module") {
    dims = section.module;
  } else {
    dims = {"normal"};
  }
}

// Marks which tags of the vocabulary a section carries. Slot 0 is "normal" and the threshold keys
// follow in iteration order, so two vectors are comparable only while the configuration stays the
// same between calls.
void Dedup::GetDimVector(const SectionInfo& section, std::vector<int32_t>& v) const {
  std::vector<std::string> vocabulary{"normal"};
  for (const auto& dim : section_config_.dim_score_thresholds) {
    if (std::find(vocabulary.begin(), vocabulary.end(), dim.first) == vocabulary.end()) {
      vocabulary.push_back(dim.first);
    }
  }
  v.assign(vocabulary.size(), 0);
  std::vector<std::string> dims;
  GetSectionDim(section, dims);
  for (const std::string& name : dims) {
    // A name with '@' sets no slot, even if the vocabulary contains it.
    if (name.find('@') != std::string::npos) continue;
    const auto it = std::find(vocabulary.begin(), vocabulary.end(), name);
    if (it != vocabulary.end()) v[it - vocabulary.begin()] = 1;
  }
}

// Combines two scores, each with its own threshold. If they disagree, the one further from its
// threshold in relative terms decides, with the second weighted by 1.1 and winning ties. For s1 =
// 0.9, t1 = 0.8, r1 is 0.125; for s2 = 0.55, t2 = 0.6, r2 is about -0.092, so the answer is true.
// Both thresholds must be non-zero, and a score equal to its threshold counts as not above it.
bool Dedup::EnsembleSim(double s1, double s2, double t1, double t2) const {
  if (s1 > t1 && s2 > t2) return true;
  if (s1 <= t1 && s2 <= t2) return false;
  const double r1 = (s1 - t1) / t1;
  const double r2 = 1.1 * (s2 - t2) / t2;
  return std::fabs(r2) < std::fabs(r1) ? r1 > 0 : r2 > 0;
}

}  // namespace dynamic_ae
}  // namespace vxa
