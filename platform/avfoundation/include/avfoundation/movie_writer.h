#pragma once

// Movie files: H.264 video from NV12 pixel buffers and AAC audio from float
// samples, muxed into a QuickTime (mov) or MPEG-4 (mp4) container. The file
// is written under a temporary name beside the target and renamed into
// place when it is finished, so a crash never leaves a half-written movie
// under the user's name. The movie is written in fragments of at most a
// second: when the disk fails part-way, the file is cut back to its last
// whole fragment and what was recorded up to there stays playable.

#include <cstdint>
#include <memory>
#include <string>

namespace corevideo {
class PixelBuffer;
}

namespace avf {

class MovieFileIo;

struct MovieSettings {
  std::string path;
  bool quicktime = false;  // mov when true, mp4 otherwise
  int width = 0;
  int height = 0;
  int fps = 30;  // nominal rate the encoder plans for; timestamps decide
  bool has_audio = false;
  int audio_sample_rate = 48000;
  int audio_channels = 2;
  int audio_bit_rate = 128000;
  // The file system the movie is written through; null for the machine's own.
  std::shared_ptr<MovieFileIo> io;
};

// The encoder settings of recordings, also used by the benchmark to encode
// the same input with the ffmpeg command line.
extern const char* const kMovieVideoPreset;  // x264 preset
extern const char* const kMovieVideoTune;    // x264 tune
extern const int kMovieVideoCrf;

class MovieWriter {
 public:
  MovieWriter();
  // An unfinished file is abandoned (its temporary file removed).
  ~MovieWriter();
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  bool Open(const MovieSettings& settings);
  bool IsOpen() const;
  // Timestamps before the session start are dropped; the movie's time 0 is
  // the session start. Call once before appending.
  void StartSession(int64_t start_us);
  // Timestamps are microseconds on the capture clock. Each track's
  // timestamps are kept strictly increasing: a sample that does not advance
  // is moved one tick past the previous one.
  bool AppendVideo(const corevideo::PixelBuffer* nv12, int64_t pts_us);
  bool AppendAudio(const float* interleaved, int frames, int64_t pts_us);
  // Drains the encoders, writes the index and renames the file into place.
  // False when anything failed since Open; the movie is still put in place
  // when what was written of it can be played. A movie without a single
  // video frame is a failure and is not kept.
  bool Finish();
  void Abort();
  bool Failed() const;
  const std::string& Error() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace avf
