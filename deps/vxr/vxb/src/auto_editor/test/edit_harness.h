#pragma once

// What a program that uses the editors needs around them: the footage and
// music of a job (made with ffmpeg into a private folder), the model set,
// a libavcodec decoder that hands over exactly the frames the editor asks
// for, and the outside judges of an edit (aubio's beats, an ffmpeg render
// read back with ffprobe).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"

namespace edit_e2e {

// A new private folder (0700) under `parent`, removed with its content by
// the destructor.
class PrivateDir {
 public:
  explicit PrivateDir(const std::string& parent, const std::string& prefix);
  ~PrivateDir();
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct Clip {
  std::string name;  // also the video's name in the job
  std::string path;
  int frame_count = 0;
};

// The footage, music and models of a job, made once per program.
struct Fixtures {
  std::string dir;
  float fps = 30.f;
  int width = 0;
  int height = 0;
  std::vector<Clip> clips;  // pan, still, dim, shaky, dup, special
  // Three more usable pans at half the size (camera, clock, brick), for a
  // job long enough that its edit needs none of the waste or duplicates.
  std::vector<Clip> more_clips;
  std::string music_wav;
  std::vector<double> beats;  // aubiotrack's beat times of the music
  double music_seconds = 0.0;
  std::map<int, std::string> models;  // model set position -> file
  std::string beat_model;

  const Clip& ByName(const std::string& name) const;  // in either list
};

// Makes the fixtures in `dir`: clips of width x height lasting `seconds`.
// Empty `error` on success.
Fixtures MakeFixtures(const std::string& dir, int width, int height, double seconds, std::string& error);

// The model set of the fixtures: every model on the CPU model engine, and
// the editor told to leave the engines as they are set.
vxa::dynamic_ae::ModelInfo EditModelSet(const Fixtures& fx);

// Decodes one clip front to back with libavformat/libavcodec and converts
// the frames asked for to 8-bit BGR. Frame ids count from 0 in display
// order.
class ClipDecoder {
 public:
  explicit ClipDecoder(const std::string& path);
  ~ClipDecoder();
  ClipDecoder(const ClipDecoder&) = delete;
  ClipDecoder& operator=(const ClipDecoder&) = delete;

  bool ok() const { return ok_; }
  // Hands every frame of `ids` (ascending) to `sink`, decoding forward and
  // starting again from the beginning when an id lies behind. Returns the
  // first non-zero answer of `sink`, -1 when the clip ends before an id
  // or cannot be decoded, else 0.
  int Read(const std::vector<int32_t>& ids, const std::function<int(const cv::Mat&, int)>& sink);

  // Frames that came out of any decoder of the program.
  static std::atomic<int64_t>& DecodedFrames();

 private:
  bool Open();
  void Close();
  bool Next(cv::Mat* bgr);  // the next frame; converted only when bgr is set

  std::string path_;
  struct State;
  std::unique_ptr<State> s_;
  int next_id_ = 0;
  bool ok_ = false;
};

// Runs `${VEYRA_PYTHON} script args...`; its standard output, and the exit
// status in `status`.
std::string RunPython(const std::string& script, const std::vector<std::string>& args, int& status);

// The folder of this test's scripts.
std::string ScriptDir();

// One clip of a rendered edit: [start, end) seconds of a file.
struct RenderClip {
  std::string path;
  double start = 0.0;
  double end = 0.0;
};

// Renders the clips in order with the music from music_start to music_end
// laid under them; ffprobe's durations of the result (container, "video",
// "audio"), or a discarded value when rendering failed.
nlohmann::json RenderAndProbe(const std::string& dir, const std::vector<RenderClip>& clips,
                              const std::string& music, double music_start, double music_end);

// Distance from t to the nearest of `marks` (or to the start or end of the
// music, where a fitted edit may also begin or end).
double DistanceToMark(const Fixtures& fx, const std::vector<double>& marks, double t);

}  // namespace edit_e2e
