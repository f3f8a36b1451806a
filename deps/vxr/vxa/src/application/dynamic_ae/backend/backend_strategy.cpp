/*
 * Turns a list of chosen sections into a finished story: it picks the story type, fits the edit to
 * its target length, puts still images in place of weak footage, and converts sections to and from
 * the auto_film form. GetStoryResult drives the plain story, passing the edit through
 * FinalTimeAdjust and then HandleImageInput. That order matters, because the fitting measures
 * sections in frames while an image section carries only a duration in seconds. The functions
 * share no mutable state; results travel through output parameters, and the int32_t results use 0
 * for success.
 */
#include "application/dynamic_ae/backend/backend_strategy.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>

#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

namespace {

// Rounds to the nearest frame, halves away from zero, so 2.5 becomes 3. A bare cast would cut
// 149.99 down to 149 and lose a frame to floating-point error.
int32_t RoundFramesHalfAway(double v) { return static_cast<int32_t>(std::lround(v)); }

bool ListHolds(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

const std::vector<std::string>& BadFootageNames() {
  static const std::vector<std::string> names{"occlusion", "still", "trim", "hl_waste", "shake"};
  return names;
}

// The map is a vector of pairs, so this is a linear search and the first match wins. The pointer
// refers into `media_map` and lasts only as long as that vector is left unchanged; null means the
// name is not listed.
const VideoInfoV3* FindInputMedia(const MediaMap& media_map, const std::string& name) {
  for (const auto& [key, media] : media_map) {
    if (key == name) return &media;
  }
  return nullptr;
}

}  // namespace

// ---- Strategy choice and the plain story ----

bool SelectStrategyFlashbackStory(const std::vector<SectionInfo>& sections) {
  // An edit shorter than 30 seconds stays a plain story whatever its sections show.
  if (GetTotalDuration(sections) < 30.f) return false;
  static const std::vector<std::string> moving{"emotion", "highlight", "imu"};
  int counted = 0;
  for (const SectionInfo& section : sections) {
    // A section counts once however many of the listed modules it carries, and the seventh such
    // section decides. Six are not enough.
    if (HasCommonElement(section.module, moving) && ++counted > 6) return true;
  }
  return false;
}

// `strategy` is left untouched when there are no sections.
int32_t SelectStrategy(const std::vector<SectionInfo>& sections, StrategyType& strategy) {
  if (sections.empty()) return kNoSectionsForStrategy;
  strategy = SelectStrategyFlashbackStory(sections) ? kFlashbackStory : kStory;
  return 0;
}

// Fits the music to the edit. A start of 12 with an edit of 30 seconds gives 12 to 42, whatever
// the old end was. When neither bound is above zero the default MusicInfo is returned, and a
// negative start with a positive end is passed through unchanged.
MusicInfo UpdatedMusicSpan(const MusicInfo& music, float edit_seconds) {
  if (music.music_start <= 0.f && music.music_end <= 0.f) return MusicInfo{};
  if (music.music_start >= 0.f) return MusicInfo{music.music_start, music.music_start + edit_seconds};
  return music;
}

int32_t GetStoryResult(const std::vector<SectionInfo>& sections, const std::vector<SectionResult>& section_results,
                       const VideoInfoMap& video_map, const MediaMap& media_map, float target_duration,
                       MusicInfo& music, std::vector<SectionInfo>& out) {
  std::vector<SectionInfo> adjusted;
  // A video missing while the edit is fitted is logged there; the story
  // goes on with the edit as it was left.
  FinalTimeAdjust(sections, section_results, video_map, target_duration, adjusted);
  // The span is measured on the fitted edit, before images replace footage, since a replacement
  // takes over the playing time of the section it removes. It is held back in a local so that
  // `music` and `out` change only on success.
  const MusicInfo span = UpdatedMusicSpan(music, GetTotalDuration(adjusted));
  std::vector<SectionInfo> result;
  const int32_t ret = HandleImageInput(adjusted, media_map, target_duration, {}, video_map, result);
  if (ret != 0) return ret;
  music = span;
  out = std::move(result);
  return 0;
}

// ---- Fitting the edit to its length ----

bool HasCommonElement(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (const std::string& name : a) {
    if (ListHolds(b, name)) return true;
  }
  return false;
}

// Treats the ranges as half-open: 0 to 50 and 50 to 80 touch but do not overlap.
bool CheckSectionOverlap(const SectionInfo& a, const SectionInfo& b) { return b.start < a.end && a.start < b.end; }

// Appends to `out` without clearing it. A section qualifies either by one of its modules or by its
// type.
void GetBadSectionVector(const SectionResult& result, const std::vector<std::string>& names,
                         std::vector<SectionInfo>& out) {
  for (const SectionInfo& section : result.sections) {
    if (HasCommonElement(section.module, names) || ListHolds(names, section.type)) out.push_back(section);
  }
}

// Cuts a window of the target length around the section's middle. At 30 fps, 100 to 400 with a
// target of 5 seconds gives a length of 150 and a middle of 250, hence 175 to 325. A window that
// would begin before frame 0 is moved right, and one that would pass `max_frame` is moved left, so
// the length shrinks only when the video itself is too short.
void TrimOneSection(float target_duration, int32_t max_frame, SectionInfo& section) {
  const int32_t length = RoundFramesHalfAway(static_cast<double>(target_duration) * section.fps);
  const int32_t middle = (section.start + section.end) / 2;
  const int32_t end = std::min(std::max(middle - length / 2, 0) + length, max_frame);
  section.start = std::max(end - length, 0);
  section.end = end;
}

// Grows a section into the free footage between its neighbours, by at most about `remaining`
// seconds, and takes what was gained off `remaining`. Neighbours are the edit's sections of the
// same video plus all of `bad_sections`, which are not filtered by video here, so the caller must
// pass those of this video only.
void ExtendOneSection(const std::vector<SectionInfo>& edit, const std::vector<SectionInfo>& bad_sections,
                      const VideoInfo& video, SectionInfo& section, float& remaining) {
  std::vector<const SectionInfo*> neighbours;
  for (const SectionInfo& s : edit) {
    if (s.video_stem == section.video_stem) neighbours.push_back(&s);
  }
  for (const SectionInfo& s : bad_sections) neighbours.push_back(&s);
  std::stable_sort(neighbours.begin(), neighbours.end(),
                   [](const SectionInfo* a, const SectionInfo* b) { return a->start < b->start; });
  int found = -1;
  for (size_t i = 0; i < neighbours.size(); ++i) {
    // The section is recognised by its range, so `edit` must still hold it with the start and end
    // it has on entry.
    if (neighbours[i]->start == section.start && neighbours[i]->end == section.end) found = static_cast<int>(i);
  }
  if (found < 0) {
    VXA_LOGI("section not found, this may be a bug");
    return;
  }
  if (!(video.fps > 0.f)) return;  // no frame rate to turn seconds into frames
  // Without a neighbour on one side, the video's own first or last frame is the limit.
  const int32_t left = found == 0 ? 0 : neighbours[static_cast<size_t>(found) - 1]->end;
  const int32_t right = static_cast<size_t>(found) + 1 == neighbours.size()
                            ? video.frame_count
                            : neighbours[static_cast<size_t>(found) + 1]->start;
  const int32_t length = section.end - section.start;
  const int32_t wanted = RoundFramesHalfAway(static_cast<double>(video.fps) * remaining) + length;
  int32_t start = left;
  int32_t end = right;
  // When the gap is too small for the wanted length, the section takes the whole gap. Otherwise it
  // grows around its middle: 100 to 160 at 30 fps with 1 second remaining wants 90 frames, and
  // between limits 80 and 300 becomes 85 to 175. With a right limit of 172 the end stops there and
  // the start slides back to 82.
  if (wanted <= right - left) {
    const int32_t first = std::max((section.start + section.end) / 2 - wanted / 2, left);
    end = std::min(first + wanted, right);
    start = std::max(left, end - wanted);
  }
  section.start = start;
  section.end = end;
  // Only the frames really gained are charged, so the caller can tell from `remaining` how far the
  // section could grow.
  remaining -= static_cast<float>((end - start) - length) / video.fps;
}

// Shortens or lengthens the edit towards the target. A target of zero or less, or a total within
// 0.2 seconds of it, leaves the edit as it came. On kVideoNotFound `out` still holds the one
// section left, untrimmed.
int32_t FinalTimeAdjust(const std::vector<SectionInfo>& sections, const std::vector<SectionResult>& section_results,
                        const VideoInfoMap& video_map, float target_duration, std::vector<SectionInfo>& out) {
  out = sections;
  if (target_duration <= 0.f) return 0;
  float total = GetTotalDuration(sections);
  if (std::fabs(total - target_duration) <= 0.2f) return 0;

  // Sections are dropped whole from the end, which may overshoot: three of 4 seconds with a target
  // of 10 become two, 8 seconds in all, and the lengthening below must regain 2. Only a last
  // remaining section that is still too long is trimmed.
  while (total > target_duration) {
    if (out.size() >= 2) {
      const SectionInfo& last = out.back();
      total -= static_cast<float>(last.end - last.start) / last.fps;
      out.pop_back();
      continue;
    }
    if (out.empty()) return 0;
    const auto video = video_map.find(out[0].video_stem);
    if (video == video_map.end()) {
      VXA_LOGE("video_name %s not found in video_info_map", out[0].video_stem.c_str());
      return kVideoNotFound;
    }
    TrimOneSection(target_duration, video->second.frame_count, out[0]);
    return 0;
  }

  // The edit is now at most as long as the target: lengthen it.
  std::map<std::string, std::vector<SectionInfo>> bad_by_video;
  // Each video gets an entry even when it has no bad footage, because the lengthening loop takes a
  // missing entry to mean that the video's footage is unknown.
  for (const SectionResult& result : section_results) {
    std::vector<SectionInfo> bad;
    GetBadSectionVector(result, BadFootageNames(), bad);
    bad_by_video[result.video_name] = std::move(bad);
  }
  float deficit = target_duration - total;
  // A section without a frame rate makes the lengths unmeasurable.
  if (!std::isfinite(deficit)) return 0;
  // Each round offers every section at most 1 second, from the last to the first, so the added
  // time is spread over the edit instead of going to one section. With 2 seconds missing and room
  // on both sides, the last two sections gain 1 second each.
  for (;;) {
    const float pass_start = deficit;
    for (size_t i = out.size(); i-- > 0;) {
      const auto bad = bad_by_video.find(out[i].video_stem);
      const auto video = video_map.find(out[i].video_stem);
      if (bad == bad_by_video.end() || video == video_map.end()) {
        // Without the video's description and its bad footage the free
        // footage around the section is unknown: leave it as it is.
        VXA_LOGW("video_name %s not found, section not extended", out[i].video_stem.c_str());
        continue;
      }
      float step = std::min(deficit, 1.f);
      const float before = step;
      // ExtendOneSection keeps pointers into `out` while it works and looks the section up there
      // by its old range, so the new range is built in a copy and stored afterwards.
      SectionInfo copy = out[i];
      ExtendOneSection(out, bad->second, video->second, copy, step);
      out[i] = copy;
      deficit -= before - step;
      if (deficit <= 0.2f) return 0;
    }
    // The exact comparison is intended: a section without room gives back its step unchanged, so
    // an equal deficit means a whole round gained nothing and another would not either.
    if (deficit == pass_start) return 0;
  }
}

// Seconds the section takes to play once its speed changes are applied. Frames 0 to 300 at 30 fps
// cover 10 seconds; with speed 2 from second 2 to 6 the sum is 2 + 4 / 2 + 4, or 8 seconds.
// Footage between the scales counts at normal speed.
float GetActualSectionDuration(const SectionInfo& section, float fps) {
  if (section.time_scales.empty()) return static_cast<float>(section.end - section.start) / fps;
  std::vector<TimeScale> scales = section.time_scales;
  // The walk below moves `position` forward from scale to scale and so needs them in order of
  // time. A copy is sorted because the section is const.
  std::stable_sort(scales.begin(), scales.end(),
                   [](const TimeScale& a, const TimeScale& b) { return a.start_time < b.start_time; });
  const float from = static_cast<float>(section.start) / fps;
  const float to = static_cast<float>(section.end) / fps;
  float position = from;
  float sum = 0.f;
  for (const TimeScale& scale : scales) {
    float begin = position;
    if (position < scale.start_time) {
      sum += scale.start_time - position;
      begin = scale.start_time;
    }
    const float end = std::min(scale.end_time, to);
    sum += (end - begin) / scale.speed;
    position = end;
    if (position >= to) break;
  }
  if (position < to) sum += to - position;
  return sum;
}

// ---- Still images ----

int32_t HandleImageInput(const std::vector<SectionInfo>& sections, const MediaMap& media_map, float target_duration,
                         const std::vector<SectionInfo>& flashback_sections, const VideoInfoMap& video_map,
                         std::vector<SectionInfo>& out) {
  std::vector<std::string> names;
  std::vector<std::string> images;
  for (const auto& [name, media] : media_map) {
    names.push_back(name);
    if (media.is_video == 0) images.push_back(name);
  }
  // Names act as keys from here on: a repeated one would make both the media lookup and the final
  // ordering ambiguous.
  if (HasDuplicates(names)) {
    VXA_LOGE("aev3.5 backend error, deduplicated video_name");
    return kDuplicatedInputName;
  }
  if (sections.empty() && !images.empty()) {
    OutputImageSectionEvenly(images, target_duration, out);
    return 0;
  }
  if (sections.size() < 2) {
    out = sections;
    return 0;
  }
  std::vector<SectionInfo> replaceable;
  std::vector<int32_t> positions;
  std::vector<SectionInfo> kept;
  std::set<std::string> video_names;
  SplitSectionVector(sections, media_map, flashback_sections, replaceable, positions, kept, video_names);
  // At most half of the replaceable sections give way to images, rounded down: 5 replaceable
  // sections and 4 images make 2 replacements, and a single replaceable section is never replaced.
  const int32_t replace_count =
      std::min(static_cast<int32_t>(images.size()), static_cast<int32_t>(replaceable.size()) / 2);
  if (replace_count == 0) {
    out = sections;
    return 0;
  }
  ReplaceWithImageSection(sections, images, names, video_map, positions, static_cast<int32_t>(images.size()),
                          replace_count, out);
  return 0;
}

int32_t HandleImageInput(const std::vector<SectionInfo>& sections, const MediaMap& media_map, float target_duration,
                         const VideoInfoMap& video_map, std::vector<SectionInfo>& out) {
  return HandleImageInput(sections, media_map, target_duration, {}, video_map, out);
}

// Sorts out which sections an image may replace. `positions[k]` is the index in `sections` of
// `replaceable[k]`, so the two must be filled together. All outputs are appended to, and the
// caller hands them over empty.
void SplitSectionVector(const std::vector<SectionInfo>& sections, const MediaMap& media_map,
                        const std::vector<SectionInfo>& flashback_sections, std::vector<SectionInfo>& replaceable,
                        std::vector<int32_t>& positions, std::vector<SectionInfo>& kept,
                        std::set<std::string>& video_names) {
  for (size_t i = 0; i < sections.size(); ++i) {
    const SectionInfo& section = sections[i];
    video_names.insert(section.video_stem);
    const VideoInfoV3* media = FindInputMedia(media_map, section.video_stem);
    // A section of an unlisted input is not known to be replaceable: keep it.
    if (media == nullptr || media->keep_sections) {
      kept.push_back(section);
      continue;
    }
    // Footage that the flashback draws on has to stay in the edit, so an overlapping section is
    // kept.
    const bool in_flashback =
        std::any_of(flashback_sections.begin(), flashback_sections.end(),
                    [&](const SectionInfo& flashback) { return CheckSectionOverlap(section, flashback); });
    if (in_flashback) {
      kept.push_back(section);
    } else {
      replaceable.push_back(section);
      positions.push_back(static_cast<int32_t>(i));
    }
  }
}

namespace {

SectionInfo MakeImageSection(const std::string& name, float seconds) {
  SectionInfo image;
  image.video_stem = name;
  image.is_image = 1;
  image.image_duration = seconds;
  return image;
}

}  // namespace

// Without a target every image is shown for 2 seconds. With one, at most one image per whole
// second is used and the time is shared equally: 7.5 seconds and 10 images give 7 images of about
// 1.07 seconds, while 3 images get 2.5 seconds each.
void OutputImageSectionEvenly(const std::vector<std::string>& image_names, float target_duration,
                              std::vector<SectionInfo>& out) {
  out.clear();
  const int n = static_cast<int>(image_names.size());
  int count = n;
  float seconds = 2.f;
  if (target_duration > 0.f) {
    int whole = static_cast<int>(std::floor(target_duration));
    // Keeps at least one image for targets under a second, where the floor is 0.
    if (whole < 2) whole = 1;
    count = std::min(whole, n);
    // With no images the division below would be by zero.
    if (count == 0) return;
    seconds = target_duration / static_cast<float>(count);
  }
  for (int i = 0; i < count; ++i) out.push_back(MakeImageSection(image_names[static_cast<size_t>(i)], seconds));
}

// Picks images spread evenly over the list instead of the first few. For 2 out of 5 the stride is
// 2.5, giving indices 0 and 3. `image_count` must not exceed the size of `image_names`, or `at`
// can throw.
void GetReplacedImageNameVector(std::vector<std::string>& picked, const std::vector<std::string>& image_names,
                                int32_t image_count, int32_t replace_count) {
  if (replace_count <= 0 || image_count <= 0) return;
  const float stride = static_cast<float>(image_count) / static_cast<float>(replace_count);
  for (int32_t i = 0; i < replace_count; ++i) {
    const int32_t index = std::min(image_count - 1, RoundFramesHalfAway(static_cast<double>(i) * stride));
    picked.push_back(image_names.at(static_cast<size_t>(index)));
  }
}

void ReplaceWithImageSection(const std::vector<SectionInfo>& sections, const std::vector<std::string>& image_names,
                             const std::vector<std::string>& all_names, const VideoInfoMap& video_map,
                             std::vector<int32_t>& positions, int32_t image_count, int32_t replace_count,
                             std::vector<SectionInfo>& out) {
  std::vector<std::string> picked;
  GetReplacedImageNameVector(picked, image_names, image_count, replace_count);
  // Puts the lowest scores first, so the weakest footage is replaced. The positions are reordered
  // in the caller's vector and no longer match the order of the sections.
  std::stable_sort(positions.begin(), positions.end(), [&](int32_t a, int32_t b) {
    return sections[static_cast<size_t>(a)].score < sections[static_cast<size_t>(b)].score;
  });
  out = sections;
  const size_t replaced = std::min({picked.size(), positions.size(), static_cast<size_t>(replace_count)});
  for (size_t i = 0; i < replaced; ++i) {
    SectionInfo& section = out[static_cast<size_t>(positions[i])];
    const auto video = video_map.find(section.video_stem);
    const float fps = video != video_map.end() ? video->second.fps : section.fps;
    if (!(fps > 0.f)) {
      // No frame rate to measure the section by: it stays as footage.
      VXA_LOGW("video_name %s not found in video_info_map, section kept", section.video_stem.c_str());
      continue;
    }
    // The image lasts as long as the footage played, speed changes included, which keeps the
    // length of the edit.
    section = MakeImageSection(picked[i], GetActualSectionDuration(section, fps));
  }
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < all_names.size(); ++i) index[all_names[i]] = i;
  const auto rank = [&](const SectionInfo& s) {
    const auto it = index.find(s.video_stem);
    return it == index.end() ? all_names.size() : it->second;
  };
  // Restores the order in which the inputs were given. An image section ranks by its own name, so
  // it moves to that image's place among the inputs, not to the place of the footage it replaced.
  // Names not listed go last, and the stable sort keeps sections of one video in their previous
  // order.
  std::stable_sort(out.begin(), out.end(), [&](const SectionInfo& a, const SectionInfo& b) { return rank(a) < rank(b); });
}

// ---- Flashback story ----

void Aev3hTimeScale2AfTimeScale(std::vector<auto_film::TimeScale>& film_scales, const std::vector<TimeScale>& scales) {
  film_scales.clear();
  for (const TimeScale& s : scales) film_scales.push_back({s.start_time, s.end_time, s.speed, s.tag});
}

void AfTimeScale2Aev3hTimeScale(std::vector<TimeScale>& scales, const std::vector<auto_film::TimeScale>& film_scales) {
  scales.clear();
  for (const auto_film::TimeScale& s : film_scales) scales.push_back({s.start, s.end, s.speed, s.tag});
}

// All or nothing: `film_sections` is emptied first and filled only when each section's video is
// found. The frame rate comes from the video's entry, not from the section.
int32_t Aev3hSec2AfSec(std::vector<auto_film::Section>& film_sections, VideoInfoMap video_map,
                       const std::vector<SectionInfo>& sections) {
  film_sections.clear();
  std::vector<auto_film::Section> converted;
  converted.reserve(sections.size());
  for (const SectionInfo& section : sections) {
    const auto video = video_map.find(section.video_stem);
    if (video == video_map.end()) {
      VXA_LOGE("video_name %s not found in video_info_map", section.video_stem.c_str());
      return kVideoNotFound;
    }
    auto_film::Section film;
    film.start = section.start;
    film.end = section.end;
    film.video_stem = section.video_stem;
    film.modules = section.module;
    film.score = section.score;
    Aev3hTimeScale2AfTimeScale(film.time_scales, section.time_scales);
    film.fps = video->second.fps;
    converted.push_back(std::move(film));
  }
  film_sections = std::move(converted);
  return 0;
}

// Carries back the range, video, modules, score and time scales; the remaining fields stay as the
// SectionInfo constructor sets them.
int32_t AfSec2Aev3hSec(std::vector<SectionInfo>& sections, const std::vector<auto_film::Section>& film_sections) {
  sections.clear();
  for (const auto_film::Section& film : film_sections) {
    SectionInfo section(film.start, film.end);
    section.video_stem = film.video_stem;
    section.module = film.modules;
    section.score = film.score;
    AfTimeScale2Aev3hTimeScale(section.time_scales, film.time_scales);
    sections.push_back(std::move(section));
  }
  return 0;
}

// Keeps a flashback only if a single story section of the same video contains it entirely. With a
// story section of 100 to 200, a flashback of 120 to 180 stays and one of 180 to 220 goes. An
// empty story leaves no flashbacks.
void FilterFlashbackSectionVector(const std::vector<SectionInfo>& story, std::vector<SectionInfo>& flashback_sections) {
  if (story.empty() || flashback_sections.empty()) {
    flashback_sections.clear();
    return;
  }
  std::vector<SectionInfo> kept;
  for (const SectionInfo& flashback : flashback_sections) {
    const bool inside = std::any_of(story.begin(), story.end(), [&](const SectionInfo& s) {
      return s.video_stem == flashback.video_stem && s.start <= flashback.start && s.end >= flashback.end;
    });
    if (inside) kept.push_back(flashback);
  }
  flashback_sections.swap(kept);
}

// Narrower than the list that SelectStrategyFlashbackStory counts by, which also has "imu".
const std::vector<std::string>& FlashbackModuleNames() {
  static const std::vector<std::string> names{"emotion", "highlight"};
  return names;
}

}  // namespace dynamic_ae
}  // namespace vxa
