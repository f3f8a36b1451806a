#pragma once

// Choice of the glimpses of a flashback story: the sections flagged by given
// analysis modules, the best-scored few of them in their input order, each
// cut down to its middle.

#include <cstdint>
#include <string>
#include <vector>

namespace vxa {
namespace auto_film {

// A speed change inside a section: start and end in seconds, speed factor.
struct TimeScale {
  float start = 0.f;
  float end = 0.f;
  float speed = 1.f;
  int32_t tag = 0;  // carried along, never interpreted
};

struct Section {
  int32_t start = 0;
  int32_t end = 0;
  std::string video_stem;
  std::vector<std::string> modules;
  float score = 0.f;
  std::vector<TimeScale> time_scales;
  float fps = 0.f;
};

int32_t GetFlashbackSectionVector(std::vector<Section>& out, const std::vector<Section>& sections,
                                  unsigned long count, float max_seconds, const std::vector<std::string>& module_names);
void GetRawFlashbackSectionVector(std::vector<Section>& out, const std::vector<Section>& sections,
                                  const std::vector<std::string>& module_names);
void SelectFlashbackSectionVector(std::vector<Section>& sections, unsigned long count);
int32_t TrimFlashbackSectionVector(std::vector<Section>& sections, float max_seconds);
float GetFlashbackDuration(const std::vector<Section>& sections, float speed);

}  // namespace auto_film
}  // namespace vxa
