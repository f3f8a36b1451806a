#pragma once

// Small tests on sections shared by the de-duplication sources.

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"

namespace vxa {
namespace dynamic_ae {
namespace section_predicates {

inline bool Contains(const std::vector<std::string>& list, const char* name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// A section cut from module scores that carries one of `names`.
inline bool IsModuleWith(const SectionInfo& s, std::initializer_list<const char*> names) {
  if (s.type != "module") return false;
  for (const char* n : names) {
    if (Contains(s.module, n)) return true;
  }
  return false;
}

inline bool HasSectionType(const SectionInfo& s, std::initializer_list<int32_t> codes) {
  for (int32_t t : s.pano_info.section_types) {
    for (int32_t c : codes) {
      if (t == c) return true;
    }
  }
  return false;
}

inline bool InList(const std::vector<int32_t>& list, int32_t v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace section_predicates
}  // namespace dynamic_ae
}  // namespace vxa
