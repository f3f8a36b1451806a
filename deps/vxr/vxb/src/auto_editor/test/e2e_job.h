#pragma once

// The program-wide fixtures of the end-to-end tests and the checks an edit
// is held to, shared by the tests of both editors.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "edit_harness.h"

namespace edit_e2e {

// Long enough that the good clips alone fill the shortest edit the back end
// makes without falling back to the waste it would otherwise leave out.
constexpr double kClipSeconds = 10.0;

// The footage (320 x 180), music and models, made once
// into the program's private folder.
class JobEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<PrivateDir>(testing::TempDir(), "edit_e2e_");
    ASSERT_FALSE(dir_->path().empty());
    std::string error;
    Get() = MakeFixtures(dir_->path(), 320, 180, kClipSeconds, error);
    ASSERT_EQ(error, "");
  }
  void TearDown() override { dir_.reset(); }
  static Fixtures& Get() {
    static Fixtures fx;
    return fx;
  }

 private:
  std::unique_ptr<PrivateDir> dir_;
};

inline const Fixtures& Fx() { return JobEnvironment::Get(); }

// The names of the videos the sections come from.
template <typename Section>
std::set<std::string> StemsOf(const std::vector<Section>& sections) {
  std::set<std::string> out;
  for (const Section& s : sections) out.insert(s.video_stem);
  return out;
}

// The sections as (video, first, last), for comparing two edits.
template <typename Section>
std::vector<std::tuple<std::string, int, int>> CutsOf(const std::vector<Section>& sections) {
  std::vector<std::tuple<std::string, int, int>> out;
  for (const Section& s : sections) out.emplace_back(s.video_stem, s.start, s.end);
  return out;
}

// One whole job of an editor, analysed into a cache folder: what it asked,
// decoded and edited.
template <typename Output, typename Result>
struct EditJob {
  std::vector<Output> outputs;
  int64_t decoded = 0;
  int feed_code = -1;
  std::string where;  // the video being fed when feeding stopped
  int edit_code = -1;
  Result edit;
  std::vector<int> progress;
};

// What the job runner needs of an editor, given by each editor's test:
//   using Editor, Output (its video output), Result (its edit);
//   static Config() and Inputs(cache_dir): the editor's setup and videos;
//   static SectionStart(editor, output, area), Feed(editor, output, frame,
//   id), SectionEnd(editor, output): the calls that feed one section;
//   static Edit(editor, progress, result): its back end.
// Feeds every video whose output asks for frames, decoding exactly the
// listed ids. `during_first_frame`, when set, runs once at the first frame
// fed (a video open, its front end at work).
template <typename Ops>
int FeedVideos(typename Ops::Editor& editor, const std::vector<typename Ops::Output>& outputs, std::string& where,
               const std::function<void()>& during_first_frame = {}) {
  bool first = true;
  for (const auto& out : outputs) {
    if (!out.need_send_frame) continue;
    where = out.video_name;
    if (out.need_camera_result) return -2;
    ClipDecoder decoder(Fx().ByName(out.video_name).path);
    if (!decoder.ok()) return -3;
    int code = editor.VideoStart(out.video_name);
    if (code != 0) return code;
    for (const std::vector<int32_t>& ids : out.sampled_frames) {
      if (ids.empty()) continue;
      code = Ops::SectionStart(editor, out, std::pair<int, int>{ids.front(), ids.back()});
      if (code != 0) return code;
      code = decoder.Read(ids, [&](const cv::Mat& frame, int id) {
        if (first && during_first_frame) during_first_frame();
        first = false;
        return Ops::Feed(editor, out, frame, id);
      });
      if (code != 0) return code;
      code = Ops::SectionEnd(editor, out);
      if (code != 0) return code;
    }
    code = editor.VideoEnd();
    if (code != 0) return code;
  }
  return 0;
}

template <typename Ops>
using JobOf = EditJob<typename Ops::Output, typename Ops::Result>;

// Describes the videos, feeds what the editor asks for and runs its back
// end with a progress callback.
template <typename Ops>
JobOf<Ops> RunEditJob(const std::string& cache_dir,
                      const std::function<void(typename Ops::Editor&)>& during_first_frame = {}) {
  JobOf<Ops> job;
  typename Ops::Editor editor(Ops::Config());
  const int parsed = editor.ParseVideoInfo(Ops::Inputs(cache_dir), job.outputs);
  EXPECT_EQ(parsed, 0);
  if (parsed != 0) return job;
  const int64_t before = ClipDecoder::DecodedFrames().load();
  job.feed_code = FeedVideos<Ops>(editor, job.outputs, job.where, [&] {
    if (during_first_frame) during_first_frame(editor);
  });
  job.decoded = ClipDecoder::DecodedFrames().load() - before;
  if (job.feed_code != 0) return job;
  job.edit_code = Ops::Edit(editor, [&](int p) { job.progress.push_back(p); }, job.edit);
  return job;
}

// The job of the whole program, analysed once into its cache folder; the
// later tests start from that cache.
template <typename Ops>
struct SharedEditJob {
  std::unique_ptr<PrivateDir> cache;
  JobOf<Ops> first;
};

template <typename Ops>
SharedEditJob<Ops> AnalyseOnce(const std::string& prefix,
                               const std::function<void(typename Ops::Editor&)>& during_first_frame) {
  SharedEditJob<Ops> s;
  s.cache = std::make_unique<PrivateDir>(Fx().dir, prefix);
  s.first = RunEditJob<Ops>(s.cache->path(), during_first_frame);
  return s;
}

// Progress as a job reports it: from `first` up (any value of 5 or more
// when -1), never back, never 100.
inline void ExpectProgressInOrder(const std::vector<int>& values, int first = -1) {
  ASSERT_FALSE(values.empty());
  if (first >= 0) EXPECT_EQ(values.front(), first);
  for (size_t i = 1; i < values.size(); ++i) EXPECT_GE(values[i], values[i - 1]) << "at " << i;
  for (int v : values) {
    EXPECT_GE(v, 5);
    EXPECT_LE(v, 90);
  }
}

// Progress of a job that may have been cancelled. The point that sees the
// cancel keeps its value and every later point reports that value again; when
// the cancel is seen inside a pass that reports nothing (the back end's
// second selection), the next reported value is that silent point's, which
// may lie below the last one shown. So: in order up to one drop, then that
// one value to the end.
inline void ExpectCancelledProgress(const std::vector<int>& values, int first = -1) {
  ASSERT_FALSE(values.empty());
  if (first >= 0) EXPECT_EQ(values.front(), first);
  size_t i = 1;
  while (i < values.size() && values[i] >= values[i - 1]) ++i;
  for (size_t k = i; k < values.size(); ++k) EXPECT_EQ(values[k], values[i]) << "at " << k;
  for (int v : values) {
    EXPECT_GE(v, 5);
    EXPECT_LE(v, 90);
  }
}

// Runs `job` on this thread with a progress callback; when the callback
// first reports `target`, a second thread calls `cancel` (never from inside
// the callback). The callback does not return before the canceller is
// about to call, so the request lands at the next progress point.
struct CancelOutcome {
  int job_code = -1;
  int cancel_code = -1;
  bool cancelled = false;  // the canceller ran
  std::vector<int> progress;
};

inline CancelOutcome RunWithCancelAt(int target, const std::function<int(std::function<void(int)>)>& job,
                                     const std::function<int()>& cancel) {
  CancelOutcome out;
  std::mutex m;
  std::condition_variable cv;
  bool reached = false, calling = false, done = false;
  std::thread canceller([&] {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return reached || done; });
    if (!reached) return;
    calling = true;
    lock.unlock();
    cv.notify_all();
    out.cancel_code = cancel();
    out.cancelled = true;
  });
  auto progress = [&](int p) {
    std::unique_lock<std::mutex> lock(m);
    out.progress.push_back(p);
    if (!reached && p == target) {
      reached = true;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(60), [&] { return calling; });
    }
  };
  out.job_code = job(progress);
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_all();
  canceller.join();
  return out;
}

// A call that must answer `code`, named for the failure message.
struct CodeCase {
  const char* what;
  int code;
  std::function<int()> call;
};

inline void ExpectCodes(const std::vector<CodeCase>& cases) {
  for (const CodeCase& c : cases) EXPECT_EQ(c.call(), c.code) << c.what;
}

// The wrong calls both editors answer alike, each on a new editor whose job
// has the videos `input(name)` describes (without a cache folder); a step
// before the wrong call that fails answers -1.
template <typename Ops>
std::vector<CodeCase> CommonBadCalls(
    const std::function<typename decltype(Ops::Inputs(std::string()))::value_type(const std::string&)>& input,
    const cv::Mat& frame) {
  using Editor = typename Ops::Editor;
  using Output = typename Ops::Output;
  // A job of the named videos, the first one open when `open` is set.
  auto job = [input](Editor& e, std::vector<Output>& out, std::vector<std::string> names, bool open) {
    decltype(Ops::Inputs(std::string())) inputs;
    for (const std::string& n : names) inputs.push_back(input(n));
    return e.ParseVideoInfo(inputs, out) == 0 && (!open || e.VideoStart(names.front()) == 0);
  };
  return {
      {"outputs not empty", 707,
       [input] {
         Editor e(Ops::Config());
         std::vector<Output> out(1);
         return e.ParseVideoInfo({input("a")}, out);
       }},
      {"frames without an open video", 718,
       [job, frame] {
         Editor e(Ops::Config());
         std::vector<Output> out;
         if (!job(e, out, {"a"}, false)) return -1;
         return Ops::Feed(e, out.at(0), frame, 0);
       }},
      {"a video the job does not have", 716,
       [job] {
         Editor e(Ops::Config());
         std::vector<Output> out;
         if (!job(e, out, {"a"}, false)) return -1;
         return e.VideoStart("b");
       }},
      {"a second video while one is open", 717,
       [job] {
         Editor e(Ops::Config());
         std::vector<Output> out;
         if (!job(e, out, {"a", "b"}, true)) return -1;
         return e.VideoStart("b");
       }},
      {"a frame before its section", 720,
       [job, frame] {
         Editor e(Ops::Config());
         std::vector<Output> out;
         if (!job(e, out, {"a"}, true)) return -1;
         return Ops::Feed(e, out.at(0), frame, 0);
       }},
      {"a section while one is open", 719,
       [job] {
         Editor e(Ops::Config());
         std::vector<Output> out;
         if (!job(e, out, {"a"}, true)) return -1;
         const auto& ids = out.at(0).sampled_frames.at(0);
         if (Ops::SectionStart(e, out.at(0), {ids.front(), ids.back()}) != 0) return -1;
         return Ops::SectionStart(e, out.at(0), {ids.front(), ids.back()});
       }},
      {"a video end without a cache folder", 721,
       [job] {
         Editor e(Ops::Config());
         std::vector<Output> out;
         if (!job(e, out, {"a"}, true)) return -1;
         return e.VideoEnd();
       }},
      {"a cancel before any edit", 702, [] { return Editor(Ops::Config()).BackendCancle(); }},
  };
}

// The edit fitted to the music, judged against aubio's beats, the clips'
// allowances and their real lengths: (start, end, trim head, trim tail,
// expand head, expand tail, clip seconds) per section, and the fitted
// (start, end) per section.
struct FittedClip {
  double start_time, end_time;
  double trim_head, trim_tail, expand_head, expand_tail;
  double clip_seconds;
};

inline void ExpectWithinAllowances(const std::vector<FittedClip>& clips,
                                   const std::vector<std::pair<double, double>>& adjusts) {
  ASSERT_EQ(adjusts.size(), clips.size());
  const double eps = 1e-6;
  for (size_t i = 0; i < clips.size(); ++i) {
    const FittedClip& c = clips[i];
    const double as = adjusts[i].first, ae = adjusts[i].second;
    EXPECT_LT(as, ae) << i;
    EXPECT_GE(as, c.start_time - c.expand_head - eps) << i;
    EXPECT_LE(as, c.start_time + c.trim_head + eps) << i;
    EXPECT_GE(ae, c.end_time - c.trim_tail - eps) << i;
    EXPECT_LE(ae, c.end_time + c.expand_tail + eps) << i;
    // The allowances stay inside the source clip.
    EXPECT_GE(c.start_time - c.expand_head, -eps) << i;
    EXPECT_LE(c.end_time + c.expand_tail, c.clip_seconds + eps) << i;
  }
}

// The music's start and every cut a clip's allowances let the matcher move
// (a clip with none cannot move its cut: it lies where the clips before it
// put it), in seconds of the track; the last entry is where the edit ends.
struct Cut {
  size_t clip;  // the clip that ends there; clips.size() for the start
  double at;
};

inline std::vector<Cut> MovableCuts(const std::vector<FittedClip>& clips,
                                    const std::vector<std::pair<double, double>>& adjusts, double music_start) {
  std::vector<Cut> cuts = {{clips.size(), music_start}};
  double t = music_start;
  for (size_t i = 0; i < clips.size() && i < adjusts.size(); ++i) {
    t += adjusts[i].second - adjusts[i].first;
    const FittedClip& c = clips[i];
    if (c.trim_head + c.trim_tail + c.expand_head + c.expand_tail > 1e-6) cuts.push_back({i, t});
  }
  return cuts;
}

// Every cut within `tolerance` seconds of one of `marks` (or of the music's
// start or end), every clip within its allowances, and the edit ending with
// the music.
inline void ExpectCutsOn(const Fixtures& fx, const std::vector<double>& marks, double tolerance,
                         const std::vector<FittedClip>& clips, const std::vector<std::pair<double, double>>& adjusts,
                         double music_start, double music_end) {
  ASSERT_EQ(adjusts.size(), clips.size());
  ExpectWithinAllowances(clips, adjusts);
  for (const Cut& cut : MovableCuts(clips, adjusts, music_start)) {
    if (cut.clip == clips.size()) {
      EXPECT_LE(DistanceToMark(fx, marks, cut.at), tolerance) << "music starts at " << cut.at;
      continue;
    }
    const FittedClip& c = clips[cut.clip];
    EXPECT_LE(DistanceToMark(fx, marks, cut.at), tolerance)
        << "cut " << cut.clip << " at " << cut.at << " (clip [" << c.start_time << ", " << c.end_time << "] trims "
        << c.trim_head << ", " << c.trim_tail << " expands " << c.expand_head << ", " << c.expand_tail
        << " fitted [" << adjusts[cut.clip].first << ", " << adjusts[cut.clip].second << "])";
  }
  double t = music_start;
  for (const auto& a : adjusts) t += a.second - a.first;
  EXPECT_NEAR(t, music_end, 0.02);
}

}  // namespace edit_e2e
