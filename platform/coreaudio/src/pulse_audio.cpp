/*
 * Talks to the PulseAudio server in three ways. Queries and volume changes are synchronous: each
 * builds a small query struct, lets PulseExchange run a short-lived connection on the calling
 * thread, and reads what the callbacks stored. The event watcher instead keeps one connection open
 * on a threaded main loop and translates subscription events for its handler. Capture resolves its
 * source with such a query first, then reads blocks through the simple API on a thread of its own.
 * Starting a watcher or a capture stream first stops the previous run.
 */
#include "coreaudio/pulse_audio.h"

#include <pthread.h>
#include <pulse/context.h>
#include <pulse/channelmap.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/volume.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "llog/llog.h"

namespace coreaudio {
namespace {

constexpr const char* kPulseClientName = "Corvana Veyra Controller";

// One synchronous exchange with the server on a private main loop: `ask`
// issues the request once the context is ready and returns its operation;
// the callbacks set `done`. False on time-out or when the server is gone.
bool PulseExchange(int timeout_ms, const std::function<pa_operation*(pa_context*)>& ask, const bool& done) {
  // The loop belongs to this call, so the callbacks run on the calling thread inside the dispatch
  // below, and the query structs they fill need no lock.
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return false;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), kPulseClientName);
  bool ok = false;
  // NOAUTOSPAWN makes the connection fail when no server runs, instead of launching one.
  if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    pa_operation* op = nullptr;
    bool asked = false;
    while (std::chrono::steady_clock::now() < deadline) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) break;
      // The context takes requests only once it is ready, and the flag keeps later rounds from
      // asking again.
      if (state == PA_CONTEXT_READY && !asked) {
        asked = true;
        op = ask(context);
        if (!op) break;
      }
      if (done) {
        ok = true;
        break;
      }
      // The wait is given in microseconds: at most 20 ms per round, so that the deadline is looked
      // at regularly even when the server is silent.
      if (pa_mainloop_prepare(loop, 20000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) break;
      // Tested right after the dispatch, so that an answer arriving in the last round counts even
      // if the deadline has passed meanwhile.
      if (done) {
        ok = true;
        break;
      }
    }
    if (op) {
      // The callback's target usually sits on the caller's stack; cancelling makes sure that no
      // late answer is written there.
      if (!ok) pa_operation_cancel(op);
      pa_operation_unref(op);
    }
    pa_context_disconnect(context);
  }
  if (context) pa_context_unref(context);
  pa_mainloop_free(loop);
  return ok;
}

// The two overloads let PulseDeviceFrom serve sinks and sources alike; a sink is never a monitor.
bool PulseIsMonitor(const pa_sink_info&) { return false; }
bool PulseIsMonitor(const pa_source_info& info) { return info.monitor_of_sink != PA_INVALID_INDEX; }

// What the application keeps of a sink or a source the server describes.
template <typename Info>
DeviceInfo PulseDeviceFrom(const Info& info) {
  DeviceInfo d;
  d.name = info.name ? info.name : "";
  // Falls back to the name, so that there is something to show for a device without a description.
  d.description = info.description ? info.description : d.name;
  d.index = info.index;
  d.is_monitor = PulseIsMonitor(info);
  d.sample_rate = int(info.sample_spec.rate);
  d.channels = int(info.sample_spec.channels);
  return d;
}

// Filled by the list callbacks. `devices` is borrowed from the caller, and `done` is the flag that
// PulseExchange watches.
struct PulseListQuery {
  std::vector<DeviceInfo>* devices = nullptr;
  bool done = false;
  bool failed = false;
};

// Called once per source with eol 0, then a last time without a source: eol is positive at the end
// of the list and negative on an error. Both endings set done, so that an error does not wait for
// the time-out.
void PulseOnSource(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* q = static_cast<PulseListQuery*>(user);
  if (eol != 0) {
    q->failed = eol < 0;
    q->done = true;
    return;
  }
  // Monitors are left out here because they record an output and are not microphones.
  if (!info || info->monitor_of_sink != PA_INVALID_INDEX) return;
  q->devices->push_back(PulseDeviceFrom(*info));
}

void PulseOnSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* q = static_cast<PulseListQuery*>(user);
  if (eol != 0) {
    q->failed = eol < 0;
    q->done = true;
    return;
  }
  if (!info) return;
  q->devices->push_back(PulseDeviceFrom(*info));
}

struct PulseServerQuery {
  std::string sink;
  std::string source;
  bool done = false;
};

void PulseOnServer(pa_context*, const pa_server_info* info, void* user) {
  auto* q = static_cast<PulseServerQuery*>(user);
  if (info) {
    q->sink = info->default_sink_name ? info->default_sink_name : "";
    q->source = info->default_source_name ? info->default_source_name : "";
  }
  // Set even without an info, since this callback comes only once and the exchange would otherwise
  // run into its time-out.
  q->done = true;
}

struct PulseSourceQuery {
  bool found = false;
  bool done = false;
  DeviceInfo info;
  pa_cvolume volume{};
};

// The same protocol as for lists, with at most one entry. For an unknown name only the closing
// call comes, which leaves found false.
void PulseOnOneSource(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* q = static_cast<PulseSourceQuery*>(user);
  if (eol != 0) {
    q->done = true;
    return;
  }
  if (!info) return;
  q->found = true;
  q->info = PulseDeviceFrom(*info);
  // The volume is kept next to the description because SetSourceVolume edits a copy of it.
  q->volume = info->volume;
}

bool PulseSourceByName(const std::string& name, PulseSourceQuery* q, int timeout_ms) {
  // The server itself resolves this special name to the current default source.
  const std::string wanted = name.empty() ? "@DEFAULT_SOURCE@" : name;
  return PulseExchange(
             timeout_ms,
             [&](pa_context* c) { return pa_context_get_source_info_by_name(c, wanted.c_str(), PulseOnOneSource, q); },
             q->done) &&
         q->found;
}

struct PulseSuccessQuery {
  bool done = false;
  bool success = false;
};

void PulseOnSuccess(pa_context*, int success, void* user) {
  auto* q = static_cast<PulseSuccessQuery*>(user);
  q->success = success != 0;
  q->done = true;
}

// Wall clock time for the block timestamps. It can jump when the system time is set, which is why
// the deadlines here use the steady clock.
int64_t PulseWallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool ListDevices(Direction direction, std::vector<DeviceInfo>* devices, int timeout_ms) {
  std::vector<DeviceInfo> found;
  PulseListQuery q;
  q.devices = &found;
  const bool ok = PulseExchange(
      timeout_ms,
      [&](pa_context* c) {
        return direction == Direction::Input ? pa_context_get_source_info_list(c, PulseOnSource, &q)
                                             : pa_context_get_sink_info_list(c, PulseOnSink, &q);
      },
      q.done);
  // The caller's list is replaced only after a complete answer; on failure it stays as it was.
  if (!ok || q.failed) return false;
  *devices = std::move(found);
  return true;
}

bool FindSource(const std::string& name, DeviceInfo* info, int timeout_ms) {
  PulseSourceQuery q;
  if (!PulseSourceByName(name, &q, timeout_ms)) return false;
  if (info) *info = q.info;
  return true;
}

bool DefaultDevices(std::string* sink, std::string* source, int timeout_ms) {
  PulseServerQuery q;
  if (!PulseExchange(timeout_ms, [&](pa_context* c) { return pa_context_get_server_info(c, PulseOnServer, &q); },
                     q.done)) {
    return false;
  }
  // Either pointer may be null when the caller wants only one of the names.
  if (sink) *sink = q.sink;
  if (source) *source = q.source;
  return true;
}

namespace {

struct PulseDeviceQuery {
  bool done = false;
  bool found = false;
  int error = 0;
  DeviceInfo info;
  bool running = false;
};

void PulseOnDeviceEnd(pa_context* c, int eol, PulseDeviceQuery* q) {
  // The context's error is read here, while the context still exists; PulseExchange releases it
  // before returning.
  if (eol < 0) q->error = pa_context_errno(c);
  q->done = true;
}

void PulseOnQueriedSink(pa_context* c, const pa_sink_info* info, int eol, void* user) {
  auto* q = static_cast<PulseDeviceQuery*>(user);
  if (eol != 0) return PulseOnDeviceEnd(c, eol, q);
  if (!info) return;
  q->found = true;
  q->info = PulseDeviceFrom(*info);
  // A sink whose streams are all paused is idle rather than running, and an unused one may be
  // suspended; both give false.
  q->running = info->state == PA_SINK_RUNNING;
}

void PulseOnQueriedSource(pa_context* c, const pa_source_info* info, int eol, void* user) {
  auto* q = static_cast<PulseDeviceQuery*>(user);
  if (eol != 0) return PulseOnDeviceEnd(c, eol, q);
  if (!info) return;
  q->found = true;
  q->info = PulseDeviceFrom(*info);
  q->running = info->state == PA_SOURCE_RUNNING;
}

// Shared by both QueryDevice overloads; `ask` picks the lookup. A time-out and a lost connection
// both come back as connection refused, an error from the server as its own code, and an empty
// answer as no such entity. The outputs are written only on success, and either may be null.
int PulseQueryDevice(const std::function<pa_operation*(pa_context*, PulseDeviceQuery*)>& ask,
                     DeviceInfo* info, bool* running, int timeout_ms) {
  PulseDeviceQuery q;
  if (!PulseExchange(timeout_ms, [&](pa_context* c) { return ask(c, &q); }, q.done)) return PA_ERR_CONNECTIONREFUSED;
  if (q.error != 0) return q.error;
  if (!q.found) return PA_ERR_NOENTITY;
  if (info) *info = q.info;
  if (running) *running = q.running;
  return 0;
}

}  // namespace

int QueryDevice(Direction direction, const std::string& name, DeviceInfo* info, bool* running, int timeout_ms) {
  return PulseQueryDevice(
      [&](pa_context* c, PulseDeviceQuery* q) {
        return direction == Direction::Output
                   ? pa_context_get_sink_info_by_name(c, name.c_str(), PulseOnQueriedSink, q)
                   : pa_context_get_source_info_by_name(c, name.c_str(), PulseOnQueriedSource, q);
      },
      info, running, timeout_ms);
}

int QueryDevice(Direction direction, uint32_t index, DeviceInfo* info, bool* running, int timeout_ms) {
  // The invalid index names no object, so it is answered without connecting to the server.
  if (index == PA_INVALID_INDEX) return PA_ERR_NOENTITY;
  return PulseQueryDevice(
      [&](pa_context* c, PulseDeviceQuery* q) {
        return direction == Direction::Output ? pa_context_get_sink_info_by_index(c, index, PulseOnQueriedSink, q)
                                              : pa_context_get_source_info_by_index(c, index, PulseOnQueriedSource, q);
      },
      info, running, timeout_ms);
}

namespace {

struct PulseStreamQuery {
  std::vector<StreamInfo> found;
  bool done = false;
  bool failed = false;
};

StreamInfo PulseStreamFrom(pa_proplist* props, bool recording) {
  StreamInfo s;
  s.recording = recording;
  const auto text = [props](const char* key) {
    // A client need not set every property; a missing one becomes an empty string.
    const char* v = props ? pa_proplist_gets(props, key) : nullptr;
    return v ? std::string(v) : std::string();
  };
  s.application_name = text(PA_PROP_APPLICATION_NAME);
  s.process_binary = text(PA_PROP_APPLICATION_PROCESS_BINARY);
  const std::string pid = text(PA_PROP_APPLICATION_PROCESS_ID);
  char* end = nullptr;
  const unsigned long long n = pid.empty() ? 0 : std::strtoull(pid.c_str(), &end, 10);
  // Accepts the id only if the whole text was consumed: "1234" gives 1234, while "12a" stops at
  // the letter and gives 0. For an empty text `end` stays null, which gives 0 too.
  s.process_id = (end && *end == '\0') ? uint64_t(n) : 0;
  return s;
}

void PulseOnSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* user) {
  auto* q = static_cast<PulseStreamQuery*>(user);
  if (eol != 0) {
    q->failed = eol < 0;
    q->done = true;
    return;
  }
  if (info) q->found.push_back(PulseStreamFrom(info->proplist, false));
}

void PulseOnSourceOutput(pa_context*, const pa_source_output_info* info, int eol, void* user) {
  auto* q = static_cast<PulseStreamQuery*>(user);
  if (eol != 0) {
    q->failed = eol < 0;
    q->done = true;
    return;
  }
  if (info) q->found.push_back(PulseStreamFrom(info->proplist, true));
}

}  // namespace

bool ListStreams(std::vector<StreamInfo>* streams, int timeout_ms) {
  // Playback and recording streams are asked for in two exchanges, each with its own connection
  // and the full timeout. If either fails, the caller's list is left untouched.
  PulseStreamQuery playing;
  if (!PulseExchange(timeout_ms,
                     [&](pa_context* c) { return pa_context_get_sink_input_info_list(c, PulseOnSinkInput, &playing); },
                     playing.done) ||
      playing.failed) {
    return false;
  }
  PulseStreamQuery recording;
  if (!PulseExchange(
          timeout_ms,
          [&](pa_context* c) { return pa_context_get_source_output_info_list(c, PulseOnSourceOutput, &recording); },
          recording.done) ||
      recording.failed) {
    return false;
  }
  *streams = std::move(playing.found);
  streams->insert(streams->end(), recording.found.begin(), recording.found.end());
  return true;
}

bool GetSourceVolume(const std::string& source, std::vector<float>* channel_volumes, int timeout_ms) {
  PulseSourceQuery q;
  if (!PulseSourceByName(source, &q, timeout_ms)) return false;
  channel_volumes->clear();
  for (unsigned i = 0; i < q.volume.channels; ++i) {
    // PA_VOLUME_NORM is 65536, so a raw value of 32768 gives 0.5. An amplified source gives more
    // than 1.0.
    channel_volumes->push_back(float(double(q.volume.values[i]) / double(PA_VOLUME_NORM)));
  }
  return true;
}

// The server takes the volumes of all channels at once, so the present ones are read first and
// only the wanted channel is replaced; the others keep their level.
bool SetSourceVolume(const std::string& source, float volume, int channel, int timeout_ms) {
  PulseSourceQuery q;
  if (!PulseSourceByName(source, &q, timeout_ms)) return false;
  if (channel >= int(q.volume.channels)) return false;
  // Negative, infinite and NaN volumes all become silence, which keeps them out of the integer
  // conversion below.
  const double v = std::isfinite(volume) && volume > 0 ? double(volume) : 0.0;
  // 0.5 becomes 32768. The limit is applied before rounding, so a huge factor ends at
  // PA_VOLUME_MAX and does not overflow.
  const pa_volume_t raw = pa_volume_t(std::lround(std::min(v * double(PA_VOLUME_NORM), double(PA_VOLUME_MAX))));
  pa_cvolume cv = q.volume;
  for (unsigned i = 0; i < cv.channels; ++i) {
    if (channel < 0 || int(i) == channel) cv.values[i] = raw;
  }
  PulseSuccessQuery s;
  // Addresses the source that was just read, so a default that changes in between cannot redirect
  // the write.
  const uint32_t index = q.info.index;
  return PulseExchange(
             timeout_ms,
             [&](pa_context* c) { return pa_context_set_source_volume_by_index(c, index, &cv, PulseOnSuccess, &s); },
             s.done) &&
         s.success;
}

int AccessDeniedError() { return PA_ERR_ACCESS; }

// ---------------------------------------------------------------- events

struct EventWatcher::Impl {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  Handler handler;
  // Guards `handler`, which Start and Stop write on the caller's thread and the event thread
  // reads.
  std::mutex handler_mutex;
};

namespace {

void PulseOnEvent(pa_context*, pa_subscription_event_type_t t, uint32_t index, void* user) {
  auto* impl = static_cast<EventWatcher::Impl*>(user);
  // One value carries both the kind of object and what happened to it, in separate bits.
  const unsigned facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const unsigned type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  EventKind kind;
  if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    kind = EventKind::DefaultsChanged;
  } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
    kind = type == PA_SUBSCRIPTION_EVENT_NEW      ? EventKind::SourceAdded
           : type == PA_SUBSCRIPTION_EVENT_REMOVE ? EventKind::SourceRemoved
                                                  : EventKind::SourceChanged;
  } else if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
    if (type == PA_SUBSCRIPTION_EVENT_NEW) {
      kind = EventKind::SinkAdded;
    } else if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
      kind = EventKind::SinkRemoved;
    } else {
      // Changes to a sink have no EventKind and are dropped, unlike changes to a source.
      return;
    }
  } else {
    return;
  }
  // The handler is copied under the lock and called outside it, so a slow handler does not hold
  // the mutex. It runs on the event thread and must not call Stop(), which waits for that very
  // thread.
  EventWatcher::Handler handler;
  {
    std::lock_guard<std::mutex> lock(impl->handler_mutex);
    handler = impl->handler;
  }
  if (handler) handler(kind, index);
}

void PulseOnWatcherState(pa_context*, void* user) {
  auto* impl = static_cast<EventWatcher::Impl*>(user);
  // Wakes the wait in Start, which then looks at the new context state.
  pa_threaded_mainloop_signal(impl->loop, 0);
}

}  // namespace

EventWatcher::EventWatcher() : impl_(std::make_unique<Impl>()) {}
EventWatcher::~EventWatcher() { Stop(); }

bool EventWatcher::Start(Handler handler, int timeout_ms) {
  Stop();
  {
    std::lock_guard<std::mutex> lock(impl_->handler_mutex);
    // Set before the loop runs, so that the first event already finds it.
    impl_->handler = std::move(handler);
  }
  impl_->loop = pa_threaded_mainloop_new();
  if (!impl_->loop) return false;
  pa_threaded_mainloop_set_name(impl_->loop, "pulse-events");
  impl_->context = pa_context_new(pa_threaded_mainloop_get_api(impl_->loop), kPulseClientName);
  if (!impl_->context) {
    Stop();
    return false;
  }
  // Both callbacks are installed before the connection is made and the thread started, so no state
  // change is missed and no loop lock is needed yet.
  pa_context_set_state_callback(impl_->context, PulseOnWatcherState, impl_.get());
  pa_context_set_subscribe_callback(impl_->context, PulseOnEvent, impl_.get());
  if (pa_context_connect(impl_->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(impl_->loop) < 0) {
    Stop();
    return false;
  }
  // From here on the event thread runs, and the context may be touched only under the loop lock.
  // The wait below releases the lock while it sleeps, which lets the state callback run.
  pa_threaded_mainloop_lock(impl_->loop);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool ready = false;
  while (std::chrono::steady_clock::now() < deadline) {
    const pa_context_state_t s = pa_context_get_state(impl_->context);
    if (s == PA_CONTEXT_READY) {
      ready = true;
      break;
    }
    if (s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED) break;
    pa_threaded_mainloop_wait(impl_->loop);
  }
  if (ready) {
    pa_operation* op = pa_context_subscribe(
        impl_->context,
        pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK),
        nullptr, nullptr);
    // Only drops the reference; the request goes on. Readiness therefore means that the
    // subscription was sent, not that the server confirmed it.
    if (op) pa_operation_unref(op);
    ready = op != nullptr;
  }
  // Has to come before Stop(), which waits for a thread that may need this lock.
  pa_threaded_mainloop_unlock(impl_->loop);
  if (!ready) {
    LLOGW << "sound server events are not available";
    Stop();
  }
  return ready;
}

void EventWatcher::Stop() {
  // The thread is ended first, so the context can be taken down without the loop lock; the loop is
  // freed last because the context uses it. The null checks make Stop() harmless before a start,
  // after a partial one and when repeated.
  if (impl_->loop) pa_threaded_mainloop_stop(impl_->loop);
  if (impl_->context) {
    pa_context_disconnect(impl_->context);
    pa_context_unref(impl_->context);
    impl_->context = nullptr;
  }
  if (impl_->loop) {
    pa_threaded_mainloop_free(impl_->loop);
    impl_->loop = nullptr;
  }
  std::lock_guard<std::mutex> lock(impl_->handler_mutex);
  impl_->handler = nullptr;
}

// ---------------------------------------------------------------- capture

CaptureStream::~CaptureStream() { Stop(); }

bool CaptureStream::Start(const std::string& source, int sample_rate, int channels, const std::string& thread_name,
                          BlockHandler on_block, StopHandler on_stopped) {
  Stop();
  PulseSourceQuery q;
  // Supplies the source's own rate and channel count as defaults, and its resolved name and
  // number.
  if (!PulseSourceByName(source, &q, 2000)) {
    LLOGE << "no such sound source: " << (source.empty() ? "(default)" : source);
    return false;
  }
  pa_sample_spec sample_format{};
  sample_format.format = PA_SAMPLE_FLOAT32LE;
  sample_format.rate = uint32_t(sample_rate > 0 ? sample_rate : q.info.sample_rate);
  sample_format.channels = uint8_t(channels > 0 ? channels : q.info.channels);
  if (!pa_sample_spec_valid(&sample_format)) {
    LLOGE << "unusable capture format: " << sample_format.rate << " Hz, " << int(sample_format.channels) << " channels";
    return false;
  }
  pa_buffer_attr attr{};
  // The largest value leaves the buffer limit to the server.
  attr.maxlength = uint32_t(-1);
  // Asks for fragments of 10 ms: at 48000 Hz with two channels that is 480 frames of 8 bytes, 3840
  // bytes. Without it the server may deliver larger pieces, with more delay.
  attr.fragsize = uint32_t(pa_usec_to_bytes(10000, &sample_format));
  int err = 0;
  // A named source is recorded by the object the server resolved, so a
  // default that changes while the stream opens cannot switch it; the
  // default source is recorded unnamed, so that the server moves the stream
  // along when the default changes.
  const bool by_name = !source.empty();
  // Without a map the server takes its default one, which names at most six
  // channels; sources with more get the default positions extended by
  // auxiliary ones.
  pa_channel_map map;
  pa_channel_map_init_extend(&map, sample_format.channels, PA_CHANNEL_MAP_DEFAULT);
  pa_simple* s = pa_simple_new(nullptr, kPulseClientName, PA_STREAM_RECORD, by_name ? q.info.name.c_str() : nullptr,
                               thread_name.c_str(), &sample_format, &map, &attr, &err);
  if (!s) {
    LLOGE << "cannot open the sound source " << q.info.name << ": " << pa_strerror(err);
    return false;
  }
  // Everything that Run reads is set before the thread starts, and the handlers are not changed
  // until it has been joined, so only the stop flag needs to be atomic.
  stream_ = s;
  rate_ = int(sample_format.rate);
  channels_ = int(sample_format.channels);
  source_index_ = q.info.index;
  on_block_ = std::move(on_block);
  on_stopped_ = std::move(on_stopped);
  stop_ = false;
  thread_ = std::thread(&CaptureStream::Run, this, thread_name);
  return true;
}

// Joins before freeing, because the thread may still be inside a read on the stream. A thread that
// ended by itself is still joinable and is collected here too. Neither handler may call this,
// since both run on the thread being joined.
void CaptureStream::Stop() {
  if (thread_.joinable()) {
    stop_ = true;
    thread_.join();
  }
  if (stream_) {
    pa_simple_free(static_cast<pa_simple*>(stream_));
    stream_ = nullptr;
  }
  on_block_ = nullptr;
  on_stopped_ = nullptr;
}

void CaptureStream::Run(std::string thread_name) {
  // Linux allows 15 characters plus the terminator and refuses a longer name altogether, so it is
  // cut.
  pthread_setname_np(pthread_self(), thread_name.substr(0, 15).c_str());
  auto* s = static_cast<pa_simple*>(stream_);
  // A hundredth of a second: 480 frames at 48000 Hz, 441 at 44100 Hz. With two channels the buffer
  // holds twice as many floats, interleaved.
  const size_t frames = size_t(rate_) / 100;
  std::vector<float> buffer(frames * size_t(channels_));
  while (!stop_) {
    int err = 0;
    // Blocks until the whole buffer is filled, so a handler gets full blocks only, and the stop
    // flag is seen between two reads.
    if (pa_simple_read(s, buffer.data(), buffer.size() * sizeof(float), &err) < 0) {
      // An error that arrives once a stop was requested is not reported, as the owner is already
      // ending the stream.
      if (!stop_ && on_stopped_) on_stopped_(err, pa_strerror(err));
      return;
    }
    // The timestamp is taken after the read and so marks the end of the block. The buffer is
    // reused for the next block; a handler that wants to keep the samples has to copy them.
    if (on_block_) on_block_(buffer.data(), frames, channels_, rate_, PulseWallMs());
  }
}

}  // namespace coreaudio
