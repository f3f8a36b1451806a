#pragma once

// The sound server as the meeting audio sees it, over PulseAudio:
// microphones are sources, the system audio is the monitor of the default
// sink; device lists, the default devices, a source's input volume, change
// events and capture streams of 32-bit float samples. Every call that asks
// the server gives up after its timeout and reports a failure.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace coreaudio {

struct DeviceInfo {
  std::string name;         // stable identifier
  std::string description;  // shown to the user
  uint32_t index = 0;       // the server's object number
  bool is_monitor = false;  // a source that loops back an output
  int sample_rate = 0;
  int channels = 0;
};

enum class Direction { Input, Output };

// Inputs: the sources that are not monitors. Outputs: the sinks. False when
// the server does not answer.
bool ListDevices(Direction direction, std::vector<DeviceInfo>* devices, int timeout_ms = 2000);

// One source by name (monitors too; "" is the default source); false when
// the server does not know it.
bool FindSource(const std::string& name, DeviceInfo* info, int timeout_ms = 2000);

// Names of the default sink and source.
bool DefaultDevices(std::string* sink, std::string* source, int timeout_ms = 2000);

// One sink (Output) or source (Input), by name or by the server's object
// number, and whether it runs: whether a stream of any program that is not
// paused plays into it or records from it. 0 when the server answered,
// otherwise the server's error code.
int QueryDevice(Direction direction, const std::string& name, DeviceInfo* info, bool* running,
                int timeout_ms = 2000);
int QueryDevice(Direction direction, uint32_t index, DeviceInfo* info, bool* running, int timeout_ms = 2000);

// One stream of a client program: a playback stream (sink input) or a
// recording stream (source output), with what the client says of itself.
struct StreamInfo {
  bool recording = false;
  std::string application_name;    // "application.name"
  std::string process_binary;      // "application.process.binary"
  uint64_t process_id = 0;         // "application.process.id"; 0 when not given
};

// Every client stream of the server, playback first. False when the server
// does not answer.
bool ListStreams(std::vector<StreamInfo>* streams, int timeout_ms = 2000);

// Per-channel input volume of a source, 1.0 being the nominal level.
bool GetSourceVolume(const std::string& source, std::vector<float>* channel_volumes, int timeout_ms = 2000);
// `channel` < 0 sets every channel.
bool SetSourceVolume(const std::string& source, float volume, int channel = -1, int timeout_ms = 2000);

// Server events, delivered on the watcher's own thread.
enum class EventKind { DefaultsChanged, SourceAdded, SourceRemoved, SourceChanged, SinkAdded, SinkRemoved };
class EventWatcher {
 public:
  using Handler = std::function<void(EventKind kind, uint32_t index)>;
  EventWatcher();
  ~EventWatcher();
  EventWatcher(const EventWatcher&) = delete;
  EventWatcher& operator=(const EventWatcher&) = delete;
  // False when the server cannot be reached.
  bool Start(Handler handler, int timeout_ms = 2000);
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The special source name that records the default sink's monitor.
constexpr const char* kDefaultMonitorSource = "@DEFAULT_MONITOR@";

// Server error codes that a capture stream reports; "access" can never
// recover by starting again.
int AccessDeniedError();

// Records one source on a named thread in blocks of about 10 ms.
class CaptureStream {
 public:
  using BlockHandler = std::function<void(const float* samples, size_t frames, int channels, int sample_rate,
                                          int64_t timestamp_ms)>;
  // The stream ended without Stop(): the server's error code and its text.
  using StopHandler = std::function<void(int code, const std::string& text)>;

  CaptureStream() = default;
  ~CaptureStream();
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;

  // An empty source records the default source and follows it when the
  // default changes. A rate or channel count of 0 takes the source's own.
  // False when the stream cannot be opened.
  bool Start(const std::string& source, int sample_rate, int channels, const std::string& thread_name,
             BlockHandler on_block, StopHandler on_stopped);
  void Stop();
  bool Running() const { return thread_.joinable(); }
  int sample_rate() const { return rate_; }
  int channels() const { return channels_; }
  // The server's object number of the recorded source.
  uint32_t source_index() const { return source_index_; }

 private:
  void Run(std::string thread_name);

  void* stream_ = nullptr;  // pa_simple
  int rate_ = 0;
  int channels_ = 0;
  uint32_t source_index_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  BlockHandler on_block_;
  StopHandler on_stopped_;
};

}  // namespace coreaudio
