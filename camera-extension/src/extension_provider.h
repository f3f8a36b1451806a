#pragma once

// The virtual camera device: its custom properties and control intake
// (device socket and spool folder), the 1-second status push, the frame
// clock that sends the newest processed frame or the placeholder, and the
// daily log file.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "coremediaio/cmio.h"

namespace cmio {
class DeviceServer;
class DownlinkNotificationObserver;
class SharedDefaults;
}  // namespace cmio

namespace crv {

class CamfxTools;
class EffectFrameWorker;
class LoopbackIo;
class VideoCapture;
class FrameOutput;
class FramePool;
class PlaceholderRenderer;

// The wall clock the log rotation reads and sleeps on, so that a test can
// move it on without waiting.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual std::time_t Now() = 0;
  // Returns true once Now() has reached `when`, false as soon as Cancel is
  // called (also before).
  virtual bool SleepUntil(std::time_t when) = 0;
  virtual void Cancel() = 0;
};
std::shared_ptr<WallClock> SystemWallClock();

// The steady clock the frame clock reads and waits on, so that a test can
// make a tick late (a slow reader, a busy machine) without waiting.
class FrameClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~FrameClock() = default;
  virtual TimePoint Now() = 0;
  // Waits on `cond` (with `lock` held) until `when` or until `wake` holds.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cond, TimePoint when,
                         const std::function<bool()>& wake) = 0;
};
std::shared_ptr<FrameClock> SteadyFrameClock();

// The spool files (names of fixed-width sequence numbers, so name order is
// the order they were written in) that may be applied now, in order: the
// folder is read through `list` up to `max_listings` times, until a
// listing shows nothing new (`settled`). Files still arriving, and every
// file after the first of them, wait for a later round, so that none is
// applied before one written earlier.
std::set<std::string> SpoolFilesInOrder(const std::function<std::vector<std::string>()>& list, int max_listings,
                                        bool* settled);

// A frame duration: `value` / `timescale` seconds.
struct MediaTime {
  int64_t value = 1;
  int32_t timescale = 30;
};

struct VideoFormat {
  const char* label;
  int width;
  int height;
};
constexpr int kFormatCount = 15;
const VideoFormat& FormatAt(int index);

struct ExtensionOptions {
  std::string documents;      // documents folder (spool, settings, log files)
  std::string app_dir;        // executable folder, ending in "/"
  std::string output;         // Y4M file or FIFO; empty: loopback only
  bool create_output = true;  // false: wait for `output` to appear instead of creating it
  std::string resources;      // folder of the placeholder pictures
  int format_index = 2;
  int fps = 30;
  // The format and rate clients chose last are kept in the documents
  // folder; true: a start takes them in place of format_index and fps, so
  // that a stream's first reader gets the chosen format from its first byte.
  bool resume_format = false;
  int64_t max_frames = -1;    // stop after this many frames (benchmarks); -1: unbounded
  std::shared_ptr<WallClock> clock;  // empty: SystemWallClock()
  std::shared_ptr<FrameClock> frame_clock;  // empty: SteadyFrameClock()
  std::shared_ptr<LoopbackIo> loopback_io;  // empty: this machine's kernel
};

class ExtensionProvider {
 public:
  explicit ExtensionProvider(ExtensionOptions options);
  ~ExtensionProvider();

  // Serves the device and the spool folder; false when the device cannot
  // be published.
  bool Start();
  // Opens the output and runs the frame clock until Stop, the frame count
  // or the reader going away; true for the last (the next reader of a FIFO
  // starts the stream again).
  bool RunStream();
  void Stop();

  // Control intake (any thread).
  cmio::OSStatus OnEffectParamProperty(const std::string& base64);
  cmio::OSStatus OnSwitchProperty(const std::string& token);
  // The last effect message taken (512 zero bytes before the first).
  std::string CurrentEffectParam();
  // The effect engine's mode for the last frame.
  int GetCurrentMode();

  // The stream's format and frame duration, which clients read and set
  // through the stream properties while it runs.
  uint64_t ActiveFormatIndex();  // logged at every call
  uint64_t CurrentFormatIndex() const { return uint64_t(active_format_index_.load()); }
  // An index outside the table is logged and ignored.
  void SetActiveFormatIndex(uint64_t index);
  MediaTime CurrentFrameRate();
  // False for a duration that gives no rate the formats offer (24 to 30).
  bool SetFrameRate(MediaTime duration);
  // A client chose another size or rate: a running capture follows in
  // place when its camera can, else the stream restarts.
  void ChangeResolution(int width, int height);
  void ChangeFPS(float fps);

  // How often the log file is checked against the date.
  static constexpr int kLogRotationSeconds = 1800;

  uint64_t SentFrames() const { return sent_.load(); }
  uint64_t PlaceholderFrames() const { return placeholders_.load(); }

 private:
  // True when the engine took the message; only then is it cached.
  bool ApplyEffectParam(const std::string& bytes);
  bool DownlinkFolderUsable(const std::string& folder) const;
  std::vector<std::string> ListSpool(const std::string& folder) const;
  bool OpenOutput(FrameOutput& output, int width, int height, int fps);
  // Loopback: waits until a program reads the device; false on Stop.
  bool AwaitLoopbackReader(FrameOutput& output);
  // One placeholder frame, so that a loopback device offers its format to
  // readers before anything streams.
  void PrimeLoopback(FrameOutput& output, int width, int height);
  bool Stopping();
  // Whether the stream has sent the frames it was bounded to (benchmarks).
  bool FrameBoundReached() const;
  void LogTimerLoop();
  void TakeSwitchToken(const std::string& token, const char* via);
  void DrainDownlinkSpool();
  void DrainSwitchToken();
  void PushStatus();
  void OnCameraBound(const std::string& unique_id);
  void RotateLogFileForToday();
  void RestartStreaming();
  cmio::OSStatus OnFormatIndexProperty(const std::string& text);
  cmio::OSStatus OnFrameDurationProperty(const std::string& text);
  // Wakes the frame clock for a change it acts on.
  void WakeClock(std::atomic<bool>& flag);
  std::string LastUsedSerial() const;
  // The kept choice of format and rate (see ExtensionOptions).
  std::string StreamFormatPath() const;
  void LoadStreamFormat(MediaTime* duration);
  void SaveStreamFormat();

  ExtensionOptions options_;
  std::shared_ptr<CamfxTools> tools_;
  std::unique_ptr<EffectFrameWorker> worker_;
  std::unique_ptr<VideoCapture> capture_;
  std::unique_ptr<PlaceholderRenderer> placeholder_;
  std::unique_ptr<cmio::DeviceServer> server_;
  std::unique_ptr<cmio::DownlinkNotificationObserver> observer_;
  std::unique_ptr<cmio::SharedDefaults> defaults_;
  std::shared_ptr<WallClock> clock_;
  std::shared_ptr<FrameClock> frame_clock_;

  std::recursive_mutex lock_;  // effect_param_cache_, last_switch_token_, status texts
  std::string effect_param_cache_;
  bool have_switch_token_ = false;
  std::string last_switch_token_;
  std::string alg_fps_str_ = "0";
  std::string overlay_json_ = "[]";

  std::mutex downlink_mutex_;  // spool and token drains run one at a time
  uint64_t downlink_seq_ = 0;

  std::mutex stop_mutex_;
  std::condition_variable stop_cond_;
  bool stop_ = false;
  std::thread log_timer_;
  std::atomic<bool> restart_capture_{false};
  // The stream's shape, read by the frame clock at each (re)start.
  std::atomic<int> active_format_index_{2};
  std::mutex duration_mutex_;
  MediaTime frame_duration_;
  // Held by the frame clock for each tick, so that a change made under it
  // never runs during one.
  std::mutex clock_mutex_;
  std::atomic<bool> clock_running_{false};
  // The capture followed a change in place: the output takes the new shape.
  std::atomic<bool> reshape_output_{false};
  // A change the capture could not follow: everything starts again.
  std::atomic<bool> restart_streaming_{false};
  std::atomic<int64_t> interval_ns_{33333333};
  std::atomic<int> current_width_{0}, current_height_{0};
  std::unique_ptr<FramePool> placeholder_pool_;
  std::string log_date_;
  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> placeholders_{0};
};

}  // namespace crv
