/*
 * Tests set only the fields they care about in a flat record, and a converter copies these into a
 * full SectionInfo. Members the converter does not assign keep SectionInfo's own defaults.
 */
#pragma once

// Small section records for the de-duplication tests.

#include <string>
#include <vector>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"

namespace dedup_test {

struct S {
  int start = 0;
  int end = 0;
  float score = 0.f;
  std::string video = "v";
  std::string group = "g";
  int order = 0;
  std::string type = "normal";
  std::vector<std::string> modules;
  int move = 0;
  // Starts with one entry, so a test that needs an empty list has to clear it.
  std::vector<int> types{6};
  float zolt = 0.f;
  float fps = 30.f;
};

inline vxa::dynamic_ae::SectionInfo Make(const S& s) {
  vxa::dynamic_ae::SectionInfo out;
  out.start = s.start;
  out.end = s.end;
  out.score = s.score;
  out.video_stem = s.video;
  out.group_key = s.group;
  out.group_order = s.order;
  out.type = s.type;
  out.module = s.modules;
  out.pano_info.move_type = s.move;
  out.pano_info.section_types = s.types;
  out.zolt_score = s.zolt;
  out.fps = s.fps;
  return out;
}

}  // namespace dedup_test
