/*
 * Picks sections by module name, keeps the best-scored ones in input order and shortens each
 * around its midpoint. GetFlashbackSectionVector runs these steps in turn on the output vector, so
 * scores are compared before any cutting and the input stays as it was. Start and end are frame
 * numbers, which fps turns into seconds.
 */
#include "application/auto_film/flashback_story/flashback.h"

#include <algorithm>
#include <numeric>

namespace vxa {
namespace auto_film {

namespace {

// The constant is the largest float below 0.5. Adding 0.5 itself to 0.49999997 would give 1.0 in
// float and round it up to 1.
int32_t RoundHalfAway(float v) {
  return static_cast<int32_t>(v + (v < 0 ? -0.49999997f : 0.49999997f));
}

void TrimSection(Section& section, float max_seconds) {
  if (!(section.fps > 0.f)) return;  // a section without a frame rate has no length to cut
  const float s = static_cast<float>(section.start) / section.fps;
  const float e = static_cast<float>(section.end) / section.fps;
  const float length = e - s;
  if (max_seconds >= length) return;
  // Half the excess goes from each end: frames 0 to 300 at 30 fps with a 4 s limit become 3 s to 7
  // s, so frames 90 to 210.
  const float s2 = s + (length - max_seconds) * 0.5f;
  const float e2 = s2 + max_seconds;
  section.start = RoundHalfAway(s2 * section.fps);
  section.end = RoundHalfAway(e2 * section.fps);
}

}  // namespace

// Appends without clearing, so entries already in out stay and later compete in the selection.
void GetRawFlashbackSectionVector(std::vector<Section>& out, const std::vector<Section>& sections,
                                  const std::vector<std::string>& module_names) {
  for (const Section& section : sections) {
    const bool flagged = std::any_of(section.modules.begin(), section.modules.end(), [&](const std::string& m) {
      return std::find(module_names.begin(), module_names.end(), m) != module_names.end();
    });
    if (flagged) out.push_back(section);
  }
}

void SelectFlashbackSectionVector(std::vector<Section>& sections, unsigned long count) {
  if (count >= sections.size()) return;
  std::vector<size_t> order(sections.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sections[a].score > sections[b].score; });
  order.resize(count);
  // Back to input order: scores 0.5, 0.2, 0.9 with count 2 rank as 2, 0, 1, are cut to 2, 0 and
  // end as 0, 2.
  std::sort(order.begin(), order.end());
  std::vector<Section> kept;
  kept.reserve(count);
  for (size_t i : order) kept.push_back(sections[i]);
  sections.swap(kept);
}

int32_t TrimFlashbackSectionVector(std::vector<Section>& sections, float max_seconds) {
  for (Section& section : sections) TrimSection(section, max_seconds);
  return 0;
}

int32_t GetFlashbackSectionVector(std::vector<Section>& out, const std::vector<Section>& sections,
                                  unsigned long count, float max_seconds,
                                  const std::vector<std::string>& module_names) {
  GetRawFlashbackSectionVector(out, sections, module_names);
  SelectFlashbackSectionVector(out, count);
  TrimFlashbackSectionVector(out, max_seconds);
  return 0;
}

// One speed applies to all sections and time_scales is not read: 120 frames at 30 fps and speed 2
// add 2 s.
float GetFlashbackDuration(const std::vector<Section>& sections, float speed) {
  float total = 0.f;
  for (const Section& section : sections) total += static_cast<float>(section.end - section.start) / section.fps / speed;
  return total;
}

}  // namespace auto_film
}  // namespace vxa
