#pragma once

// The story strategies of the back end: the choice between a plain story
// and one with a fast flashback, fitting the edit to the wanted length,
// mixing still images in, and the conversions to and from the film-story
// sections of the flashback choice.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "application/auto_film/flashback_story/flashback.h"
#include "application/dynamic_ae/backend/backend_impl.h"
#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "application/dynamic_ae/utils/backend_util.h"

namespace vxa {
namespace dynamic_ae {

enum StrategyType : int32_t {
  kNoStrategy = 0,
  kFlashbackStory = 1,
  kStory = 2,
};

// The span of the background music under the edit, seconds; -1 when none.
struct MusicInfo {
  float music_start = -1.f;
  float music_end = -1.f;
};

// One input of an edit: a video, or a still image (`is_video` 0). The
// sections of an input with `keep_sections` are never replaced by images.
struct VideoInfoV3 {
  std::string text;
  int32_t is_video = 1;
  bool keep_sections = false;
};

// The inputs by name, in their listing order. A name may be listed twice
// only by mistake; the image handling rejects such a list.
using MediaMap = std::vector<std::pair<std::string, VideoInfoV3>>;

constexpr int32_t kNoSectionsForStrategy = 200;
constexpr int32_t kDuplicatedInputName = 343;
constexpr int32_t kVideoNotFound = 392;

// ---- Strategy choice and the plain story ----

int32_t SelectStrategy(const std::vector<SectionInfo>& sections, StrategyType& strategy);
bool SelectStrategyFlashbackStory(const std::vector<SectionInfo>& sections);
int32_t GetStoryResult(const std::vector<SectionInfo>& sections, const std::vector<SectionResult>& section_results,
                       const VideoInfoMap& video_map, const MediaMap& media_map, float target_duration,
                       MusicInfo& music, std::vector<SectionInfo>& out);
// The music span of an edit of `edit_seconds` under the span `music`.
MusicInfo UpdatedMusicSpan(const MusicInfo& music, float edit_seconds);

// ---- Fitting the edit to its length ----

bool HasCommonElement(const std::vector<std::string>& a, const std::vector<std::string>& b);
// Frame ranges only; sections that meet at one frame do not overlap.
bool CheckSectionOverlap(const SectionInfo& a, const SectionInfo& b);
// Appends the sections of `result` that carry one of `names` as a module
// or as their type.
void GetBadSectionVector(const SectionResult& result, const std::vector<std::string>& names,
                         std::vector<SectionInfo>& out);
void TrimOneSection(float target_duration, int32_t max_frame, SectionInfo& section);
void ExtendOneSection(const std::vector<SectionInfo>& edit, const std::vector<SectionInfo>& bad_sections,
                      const VideoInfo& video, SectionInfo& section, float& remaining);
// Brings the edit within 0.2 s of `target_duration` (none when 0 or less):
// drops sections from the end of a long edit and lengthens those of a
// short one into free footage of their videos.
int32_t FinalTimeAdjust(const std::vector<SectionInfo>& sections, const std::vector<SectionResult>& section_results,
                        const VideoInfoMap& video_map, float target_duration, std::vector<SectionInfo>& out);
// Playing time in seconds, speed changes included.
float GetActualSectionDuration(const SectionInfo& section, float fps);

// ---- Still images ----

template <typename T>
bool HasDuplicates(const std::vector<T>& list) {
  std::unordered_map<T, int> counts;
  for (const T& entry : list) {
    if (++counts[entry] > 1) return true;
  }
  return false;
}

int32_t HandleImageInput(const std::vector<SectionInfo>& sections, const MediaMap& media_map, float target_duration,
                         const std::vector<SectionInfo>& flashback_sections, const VideoInfoMap& video_map,
                         std::vector<SectionInfo>& out);
int32_t HandleImageInput(const std::vector<SectionInfo>& sections, const MediaMap& media_map, float target_duration,
                         const VideoInfoMap& video_map, std::vector<SectionInfo>& out);
void SplitSectionVector(const std::vector<SectionInfo>& sections, const MediaMap& media_map,
                        const std::vector<SectionInfo>& flashback_sections, std::vector<SectionInfo>& replaceable,
                        std::vector<int32_t>& positions, std::vector<SectionInfo>& kept,
                        std::set<std::string>& video_names);
void OutputImageSectionEvenly(const std::vector<std::string>& image_names, float target_duration,
                              std::vector<SectionInfo>& out);
void GetReplacedImageNameVector(std::vector<std::string>& picked, const std::vector<std::string>& image_names,
                                int32_t image_count, int32_t replace_count);
void ReplaceWithImageSection(const std::vector<SectionInfo>& sections, const std::vector<std::string>& image_names,
                             const std::vector<std::string>& all_names, const VideoInfoMap& video_map,
                             std::vector<int32_t>& positions, int32_t image_count, int32_t replace_count,
                             std::vector<SectionInfo>& out);

// ---- Flashback story ----

void Aev3hTimeScale2AfTimeScale(std::vector<auto_film::TimeScale>& film_scales, const std::vector<TimeScale>& scales);
void AfTimeScale2Aev3hTimeScale(std::vector<TimeScale>& scales, const std::vector<auto_film::TimeScale>& film_scales);
// Film sections take the frame rate of their video; a section whose video
// is not in `video_map` gives kVideoNotFound and an empty list.
int32_t Aev3hSec2AfSec(std::vector<auto_film::Section>& film_sections, VideoInfoMap video_map,
                       const std::vector<SectionInfo>& sections);
int32_t AfSec2Aev3hSec(std::vector<SectionInfo>& sections, const std::vector<auto_film::Section>& film_sections);
// Keeps the flashback sections that lie inside a story section of their video.
void FilterFlashbackSectionVector(const std::vector<SectionInfo>& story, std::vector<SectionInfo>& flashback_sections);

constexpr unsigned long kFlashbackCount = 10;
constexpr float kFlashbackSectionSeconds = 1.5f;
constexpr float kFlashbackSpeed = 3.f;
const std::vector<std::string>& FlashbackModuleNames();

// Shares `target_duration` between the flashback and the story: the
// back end's de-duplication runs again for the story's share, the story
// is fitted to what the flashback leaves, and the flashback keeps only
// what still lies inside the story. `Backend` provides `dedup_config_`,
// `filter_section_infos_` and DedupSections(videos, special seconds,
// sections, duration).
template <typename Backend>
int32_t AdjustFlashbackOutputDuration(const std::vector<auto_film::Section>& /*film_story*/,
                                      const std::vector<SectionResult>& section_results,
                                      const std::vector<auto_film::Section>& flashback, float target_duration,
                                      const VideoInfoMap& video_map, float speed, unsigned long count,
                                      float max_duration, const std::vector<std::string>& names,
                                      const std::shared_ptr<Backend>& backend, std::vector<SectionInfo>& story,
                                      std::vector<SectionInfo>& flashback_sections) {
  std::vector<SectionInfo> working = std::move(story);
  story.clear();
  float flashback_seconds = auto_film::GetFlashbackDuration(flashback, speed);
  std::vector<auto_film::Section> current = flashback;
  if (target_duration > flashback_seconds) {
    working.clear();
    flashback_sections.clear();
    backend->dedup_config_.target_duration = target_duration - flashback_seconds;
    float scratch = 0.f;
    const int32_t code = backend->DedupSections(video_map, 0.f, working, scratch);
    if (code != 0) return code;
    std::vector<auto_film::Section> film_story;
    int32_t ret = Aev3hSec2AfSec(film_story, video_map, working);
    if (ret != 0) return ret;
    current.clear();
    ret = auto_film::GetFlashbackSectionVector(current, film_story, count, max_duration, names);
    if (ret != 0) return ret;
    AfSec2Aev3hSec(flashback_sections, current);
  }
  flashback_seconds = auto_film::GetFlashbackDuration(current, speed);
  if (flashback_seconds >= target_duration) {
    flashback_sections.clear();
    flashback_seconds = 0.f;
  }
  FinalTimeAdjust(working, section_results, video_map, target_duration - flashback_seconds, story);
  FilterFlashbackSectionVector(story, flashback_sections);
  return 0;
}

template <typename Backend>
int32_t GetFlashbackStoryResult(const std::vector<SectionInfo>& sections,
                                const std::vector<SectionResult>& section_results, const VideoInfoMap& video_map,
                                const MediaMap& media_map, float target_duration,
                                const std::shared_ptr<Backend>& backend, MusicInfo& music,
                                std::vector<SectionInfo>& out, std::vector<SectionInfo>& flashback_out) {
  std::vector<auto_film::Section> film_story;
  int32_t ret = Aev3hSec2AfSec(film_story, video_map, sections);
  if (ret != 0) return ret;
  std::vector<auto_film::Section> flashback;
  ret = auto_film::GetFlashbackSectionVector(flashback, film_story, kFlashbackCount, kFlashbackSectionSeconds,
                                             FlashbackModuleNames());
  if (ret != 0) return ret;
  std::vector<SectionInfo> story = sections;
  std::vector<SectionInfo> flashback_sections;
  if (target_duration > 0.f) {
    ret = AdjustFlashbackOutputDuration(film_story, section_results, flashback, target_duration, video_map,
                                        kFlashbackSpeed, kFlashbackCount, kFlashbackSectionSeconds,
                                        FlashbackModuleNames(), backend, story, flashback_sections);
    if (ret != 0) return ret;
  } else {
    AfSec2Aev3hSec(flashback_sections, flashback);
  }
  const MusicInfo span = UpdatedMusicSpan(music, GetTotalDuration(story));
  std::vector<SectionInfo> result;
  ret = HandleImageInput(story, media_map, target_duration, flashback_sections, video_map, result);
  if (ret != 0) return ret;
  music = span;
  out = std::move(result);
  flashback_out = std::move(flashback_sections);
  return 0;
}

}  // namespace dynamic_ae
}  // namespace vxa
