/*
 * Runs H.264, HEVC and JPEG decoding and JPEG encoding in software, on libavcodec and swscale,
 * behind sessions that report through callbacks. Each session owns one worker thread: the public
 * functions check their arguments and queue jobs under the session's mutex, and the worker pops
 * them in order, runs the codec, converts pixels and calls back with no lock held. The shared
 * Script can make chosen calls or frames fail, drop or come late, and it records what was asked
 * for. Its mutex and a session's mutex are never held together. Invalidating a session stops and
 * joins the worker, which has to happen before the session is deleted.
 */
#include "videotoolbox/videotoolbox.h"

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace videotoolbox {

namespace {

// Uses up one entry per call, in order, and leaves status untouched when the list is empty. A zero
// entry means "let this one through": with {0, -5} the first call proceeds normally and the second
// gets -5, which is why callers also test the value. Takes the script's mutex itself, so it must
// not be called with that mutex held.
bool TakeScripted(std::deque<OSStatus>& list, OSStatus* status) {
  std::lock_guard<std::mutex> lock(script().mutex);
  if (list.empty()) return false;
  *status = list.front();
  list.pop_front();
  return true;
}

// Each true result uses up one of the drops asked for, so drop_outputs = 2 affects the next two
// frames to ask, whichever session they belong to.
bool TakeDrop() {
  std::lock_guard<std::mutex> lock(script().mutex);
  if (script().drop_outputs <= 0) return false;
  --script().drop_outputs;
  return true;
}

bool TakeLate() {
  std::lock_guard<std::mutex> lock(script().mutex);
  if (script().late_outputs <= 0) return false;
  --script().late_outputs;
  return true;
}

void NoteSoftwareOnce(bool asked) {
  static std::once_flag once;
  // Checked before call_once, so a session that did not ask for hardware does not use up the
  // single message.
  if (!asked) return;
  std::call_once(once, [] {
    av_log(nullptr, AV_LOG_INFO, "no video codec hardware on this machine: the codec sessions run in software\n");
  });
}

// Writes full_range for every type, also when the result is AV_PIX_FMT_NONE, where it is false.
// Callers must test for AV_PIX_FMT_NONE before converting.
AVPixelFormat SoftwareOf(corevideo::OSType type, bool* full_range) {
  using namespace corevideo::fmt;
  *full_range = type == k420BiPlanarFull || type == k420BiPlanar10Full || type == k420PlanarFull;
  switch (type) {
    case k420BiPlanarVideo:
    case k420BiPlanarFull:
      return AV_PIX_FMT_NV12;
    case k420BiPlanar10Video:
    case k420BiPlanar10Full:
      return AV_PIX_FMT_P010LE;
    case k420Planar:
    case k420PlanarFull:
      return AV_PIX_FMT_YUV420P;
    default:
      return AV_PIX_FMT_NONE;
  }
}

// The JPEG-range aliases say their range through the format; swscale wants
// it said through its option.
AVPixelFormat PlainFormat(AVPixelFormat f, bool* full_range) {
  // The flag is only ever raised here, never cleared: a range the caller has already set stays
  // when the format is not one of the aliases.
  switch (f) {
    case AV_PIX_FMT_YUVJ420P:
      *full_range = true;
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      *full_range = true;
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      *full_range = true;
      return AV_PIX_FMT_YUV444P;
    default:
      return f;
  }
}

void NameThread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

// Converts between two pictures of any size with swscale; the context is
// kept while the shapes stay the same.
class SessionScaler {
 public:
  ~SessionScaler() { sws_freeContext(sws_); }
  // Returns false when the context cannot be built or no line is written. Not locked: each session
  // has its own scaler, used from its worker.
  bool Convert(const uint8_t* const* src, const int* src_stride, int sw, int sh, AVPixelFormat sf, bool sfull,
               uint8_t* const* dst, const int* dst_stride, int dw, int dh, AVPixelFormat df, bool dfull) {
    // Any difference in size, format or range rebuilds the context, because these are fixed once
    // sws_init_context has run. A stream that changes size midway therefore costs one rebuild and
    // not one per frame.
    if (!sws_ || sw != sw_ || sh != sh_ || sf != sf_ || sfull != sfull_ || dw != dw_ || dh != dh_ || df != df_ ||
        dfull != dfull_) {
      sws_freeContext(sws_);
      sws_ = sws_alloc_context();
      if (!sws_) return false;
      av_opt_set_int(sws_, "srcw", sw, 0);
      av_opt_set_int(sws_, "srch", sh, 0);
      av_opt_set_int(sws_, "src_format", sf, 0);
      av_opt_set_int(sws_, "src_range", sfull, 0);
      av_opt_set_int(sws_, "dstw", dw, 0);
      av_opt_set_int(sws_, "dsth", dh, 0);
      av_opt_set_int(sws_, "dst_format", df, 0);
      av_opt_set_int(sws_, "dst_range", dfull, 0);
      av_opt_set_int(sws_, "sws_flags", SWS_BICUBIC, 0);
      if (sws_init_context(sws_, nullptr, nullptr) < 0) {
        sws_freeContext(sws_);
        // A null context forces a rebuild on the next call, even if the same shape is asked for
        // again.
        sws_ = nullptr;
        return false;
      }
      // Remembered only after the context is ready, so the stored shape always describes a usable
      // one.
      sw_ = sw, sh_ = sh, sf_ = sf, sfull_ = sfull, dw_ = dw, dh_ = dh, df_ = df, dfull_ = dfull;
    }
    return sws_scale(sws_, src, src_stride, 0, sh, dst, dst_stride) > 0;
  }

 private:
  SwsContext* sws_ = nullptr;
  int sw_ = 0, sh_ = 0, dw_ = 0, dh_ = 0;
  AVPixelFormat sf_ = AV_PIX_FMT_NONE, df_ = AV_PIX_FMT_NONE;
  bool sfull_ = false, dfull_ = false;
};

// Puts the script back to its starting state without touching sessions that are already running;
// their workers read the script as it stands when they reach their next frame.
void Script::Reset() {
  std::lock_guard<std::mutex> lock(mutex);
  create.clear();
  submit.clear();
  output.clear();
  drop_outputs = 0;
  late_outputs = 0;
  wait.clear();
  property.clear();
  sessions_created = 0;
  delayed_finishes = 0;
  created_choice = EncoderChoice();
  created_with_source = false;
  created_source = SourceAttributes();
  submitted_image = ImageLayout();
}

// One instance for the whole process, shared by decoding and encoding sessions. The language makes
// its first construction safe across threads; later access to the fields relies on Script's own
// mutex.
Script& script() {
  static Script instance;
  return instance;
}

// ---------------------------------------------------------------- decoding

class DecompressionSession {
 public:
  // A drain travels through the same queue as the frames, so it takes effect after everything
  // submitted before it. It carries neither sample nor ref.
  struct Job {
    enum Kind { kFrame, kDrain } kind = kFrame;
    coremedia::SampleBuffer* sample = nullptr;
    void* ref = nullptr;
  };

  DecompressionOutputCallbackRecord output;
  DestinationAttributes attributes;
  // The codec, packet, frame and scaler are set up before the worker starts and then used by the
  // worker alone, so they need no lock.
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SessionScaler scaler;

  // Guards the queue, the flags and the counters below. The worker sleeps on wake; callers waiting
  // for work to finish sleep on idle.
  std::mutex mutex;
  std::condition_variable wake, idle;
  std::deque<Job> jobs;
  bool busy = false, stop = false, invalid = false;
  // The difference between these two is the number of frames still owed a callback.
  int64_t submitted = 0, reported = 0;
  uint64_t drains_asked = 0, drains_done = 0;
  std::thread worker;

  // Worker thread only: frames inside the codec, by the number given to
  // their packet.
  std::map<int64_t, void*> inside;
  int64_t next_number = 0;

  // The worker must have been joined, or never started: destroying a std::thread that is still
  // joinable ends the process.
  ~DecompressionSession() {
    avcodec_free_context(&codec);
    av_packet_free(&packet);
    av_frame_free(&frame);
  }

  // The callback runs before the mutex is taken, so it may submit more frames. It must not wait
  // for the session or invalidate it from the worker, as that would wait for the very thread it
  // runs on. The frame is counted as reported only once the callback has returned.
  void Report(void* ref, OSStatus status, uint32_t flags, corevideo::PixelBuffer* image) {
    output.callback(output.refcon, ref, status, flags | kVTDecodeInfo_Asynchronous, image,
                    coremedia::TimeInvalid(), coremedia::TimeInvalid());
    std::lock_guard<std::mutex> lock(mutex);
    ++reported;
  }

  // Turns the codec's current frame into a pixel buffer and reports it under the ref its packet
  // came with. Once the entry has left the map, each path below makes exactly one report for it.
  void DeliverFrame() {
    const int64_t number = frame->pts;
    auto it = inside.find(number);
    // A number no longer in the map has already been reported, for instance as dropped, so a frame
    // arriving after that is ignored and not reported twice.
    if (it == inside.end()) return;
    void* ref = it->second;
    inside.erase(it);
    // A frame the codec never gives out is reported once later frames have
    // long passed it.
    for (auto old = inside.begin(); old != inside.end() && old->first < number - 32;) {
      Report(old->second, 0, kVTDecodeInfo_FrameDropped, nullptr);
      old = inside.erase(old);
    }
    bool src_full = frame->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat sf = PlainFormat(static_cast<AVPixelFormat>(frame->format), &src_full);
    corevideo::OSType type = attributes.pixel_format;
    // Without a requested format the output is two-plane 4:2:0 in the source's own range, so the
    // range is not converted.
    if (type == 0) type = src_full ? corevideo::fmt::k420BiPlanarFull : corevideo::fmt::k420BiPlanarVideo;
    bool dst_full = false;
    const AVPixelFormat df = SoftwareOf(type, &dst_full);
    // Each dimension falls back to the decoded frame's own size separately; asking for a width
    // alone changes only the width.
    const int dw = attributes.width > 0 ? attributes.width : frame->width;
    const int dh = attributes.height > 0 ? attributes.height : frame->height;
    corevideo::PixelBuffer* image = nullptr;
    if (df == AV_PIX_FMT_NONE) {
      Report(ref, kVTPixelTransferNotSupportedErr, 0, nullptr);
      return;
    }
    if (corevideo::PixelBuffer::Create(dw, dh, type, nullptr, &image) != corevideo::kReturnSuccess) {
      Report(ref, kVTAllocationFailedErr, 0, nullptr);
      return;
    }
    uint8_t* dst[4] = {};
    int dst_stride[4] = {};
    for (size_t p = 0; p < image->PlaneCount() && p < 4; ++p) {
      dst[p] = static_cast<uint8_t*>(image->BaseAddressOfPlane(p));
      dst_stride[p] = static_cast<int>(image->BytesPerRowOfPlane(p));
    }
    if (!scaler.Convert(frame->data, frame->linesize, frame->width, frame->height, sf, src_full, dst, dst_stride, dw,
                        dh, df, dst_full)) {
      image->Release();
      Report(ref, kVTPixelTransferNotSupportedErr, 0, nullptr);
      return;
    }
    Report(ref, 0, 0, image);
    // Drops the session's reference straight after the callback, so a callback that wants to keep
    // the image must retain it.
    image->Release();
  }

  void Receive() {
    // Takes every frame that is ready. One packet may yield none, its own, or frames from earlier
    // packets, and emptying the codec here leaves it ready to accept the next packet.
    while (avcodec_receive_frame(codec, frame) == 0) {
      DeliverFrame();
      av_frame_unref(frame);
    }
  }

  void Decode(const Job& job) {
    OSStatus scripted = 0;
    // The output list is consulted before the drop counter. A scripted error therefore leaves the
    // counter alone, while a zero entry is used up and the frame may still be dropped. Either way
    // the codec never sees the sample.
    if (TakeScripted(script().output, &scripted) && scripted != 0) {
      Report(job.ref, scripted, 0, nullptr);
      return;
    }
    if (TakeDrop()) {
      Report(job.ref, 0, kVTDecodeInfo_FrameDropped, nullptr);
      return;
    }
    coremedia::BlockBuffer* block = job.sample->DataBuffer();
    if (av_new_packet(packet, static_cast<int>(block->DataLength())) < 0) {
      Report(job.ref, kVTAllocationFailedErr, 0, nullptr);
      return;
    }
    block->CopyDataBytes(0, block->DataLength(), packet->data);
    const int64_t number = next_number++;
    // The running number takes the place of a timestamp, and the codec hands it back in
    // frame->pts. If packets 0, 1, 2 come out as 0, 2, 1, each frame still finds its own ref.
    packet->pts = packet->dts = number;
    inside[number] = job.ref;
    const int ret = avcodec_send_packet(codec, packet);
    av_packet_unref(packet);
    if (ret < 0) {
      // A refused packet is reported here at once, so its entry has to go, or a later drain would
      // report it again.
      inside.erase(number);
      Report(job.ref, kVTVideoDecoderBadDataErr, 0, nullptr);
    }
    Receive();
  }

  void Drain() {
    // A null packet tells the codec that no more input is coming, which makes it give out the
    // frames it was holding back.
    avcodec_send_packet(codec, nullptr);
    Receive();
    // Whatever is left produced no frame. Reporting it as dropped settles every frame submitted
    // before the drain.
    for (auto& entry : inside) Report(entry.second, 0, kVTDecodeInfo_FrameDropped, nullptr);
    inside.clear();
    // After draining, the codec refuses packets until it is flushed. next_number is not reset, so
    // numbers stay unique across drains.
    avcodec_flush_buffers(codec);
  }

  void Run() {
    NameThread("vt-decode");
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return stop || !jobs.empty(); });
        // Stop wins over queued work: remaining jobs stay in the queue for ReportLeftovers.
        if (stop) return;
        job = jobs.front();
        jobs.pop_front();
        // Set under the same lock as the pop, so a waiter never sees an empty queue and an idle
        // worker while a job is in hand.
        busy = true;
      }
      if (job.kind == Job::kFrame) {
        Decode(job);
        // Balances the Retain made when the frame was submitted.
        job.sample->Release();
      } else {
        Drain();
      }
      std::lock_guard<std::mutex> lock(mutex);
      busy = false;
      if (job.kind == Job::kDrain) ++drains_done;
      idle.notify_all();
    }
  }

  // Caller thread, after the worker has stopped.
  void ReportLeftovers() {
    // The worker is joined and the invalid flag keeps new jobs out, so jobs and inside can be read
    // here without the lock. Drain jobs are skipped because they have no frame to report.
    for (Job& job : jobs) {
      if (job.kind != Job::kFrame) continue;
      Report(job.ref, kVTInvalidSessionErr, kVTDecodeInfo_FrameDropped, nullptr);
      job.sample->Release();
    }
    jobs.clear();
    for (auto& entry : inside) Report(entry.second, kVTInvalidSessionErr, kVTDecodeInfo_FrameDropped, nullptr);
    inside.clear();
  }
};

OSStatus DecompressionSessionCreate(const coremedia::FormatDescription* format, const DecoderChoice* choice,
                                    const DestinationAttributes* attributes,
                                    const DecompressionOutputCallbackRecord* output, DecompressionSession** out) {
  // A rejected argument leaves *out untouched; every later failure leaves it null.
  if (out == nullptr || format == nullptr || output == nullptr || output->callback == nullptr) return kVTParameterErr;
  *out = nullptr;
  OSStatus scripted = 0;
  if (TakeScripted(script().create, &scripted) && scripted != 0) return scripted;
  const char* name = nullptr;
  const char* atom = nullptr;
  switch (format->Codec()) {
    case coremedia::kVideoCodecType_H264:
      name = "h264", atom = "avcC";
      break;
    case coremedia::kVideoCodecType_HEVC:
      name = "hevc", atom = "hvcC";
      break;
    case coremedia::kVideoCodecType_JPEG:
      name = "mjpeg";
      break;
    default:
      return kVTCouldNotFindVideoDecoderErr;
  }
  // Widened to 64 bits before multiplying: 65536 by 65536 is 2^32, which 32-bit arithmetic cannot
  // hold.
  if (int64_t{format->Width()} * format->Height() > kVTMaxDecodePixels) return kVTVideoDecoderUnsupportedDataFormatErr;
  const AVCodec* codec = avcodec_find_decoder_by_name(name);
  if (codec == nullptr) return kVTCouldNotFindVideoDecoderErr;
  NoteSoftwareOnce(choice != nullptr && (choice->enable_hardware || choice->require_hardware));
  auto* s = new DecompressionSession();
  s->output = *output;
  if (attributes != nullptr) s->attributes = *attributes;
  s->codec = avcodec_alloc_context3(codec);
  s->packet = av_packet_alloc();
  s->frame = av_frame_alloc();
  if (!s->codec || !s->packet || !s->frame) {
    // Deleting is fine at this point because the worker has not been started. The destructor frees
    // whichever parts were allocated.
    delete s;
    return kVTAllocationFailedErr;
  }
  // The codec's own threads share the machine with the session's worker.
  s->codec->thread_count = 0;
  s->codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  s->codec->width = format->Width();
  s->codec->height = format->Height();
  // Parameter sets inside the data may claim more than the format said.
  s->codec->max_pixels = kVTMaxDecodePixels;
  if (atom != nullptr) {
    auto it = format->Extensions().atoms.find(atom);
    if (it != format->Extensions().atoms.end() && !it->second.empty()) {
      // libavcodec may read past the end of the data, so it requires this zeroed padding. The
      // context owns the memory from here on, and it has to come from the av_malloc family because
      // the context frees it. A missing or empty atom just opens the codec without extradata.
      s->codec->extradata = static_cast<uint8_t*>(av_mallocz(it->second.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      if (s->codec->extradata == nullptr) {
        delete s;
        return kVTAllocationFailedErr;
      }
      std::memcpy(s->codec->extradata, it->second.data(), it->second.size());
      s->codec->extradata_size = static_cast<int>(it->second.size());
    }
  }
  if (avcodec_open2(s->codec, codec, nullptr) < 0) {
    delete s;
    return kVTVideoDecoderUnsupportedDataFormatErr;
  }
  {
    std::lock_guard<std::mutex> lock(script().mutex);
    ++script().sessions_created;
  }
  // Started last, when nothing can fail any more and every field the worker reads is set.
  s->worker = std::thread([s] { s->Run(); });
  *out = s;
  return 0;
}

// Returns as soon as the frame is queued; decoding errors arrive through the callback. An error
// returned here means that no callback will follow for this frame.
OSStatus DecompressionSessionDecodeFrame(DecompressionSession* session, coremedia::SampleBuffer* sample,
                                         uint32_t, void* source_frame_refcon, uint32_t* info_flags_out) {
  if (info_flags_out != nullptr) *info_flags_out = 0;
  if (session == nullptr || sample == nullptr || sample->DataBuffer() == nullptr) return kVTParameterErr;
  OSStatus scripted = 0;
  if (TakeScripted(script().submit, &scripted) && scripted != 0) return scripted;
  // The invalid check and the push share one lock, so no job can enter the queue after
  // invalidation has begun.
  std::lock_guard<std::mutex> lock(session->mutex);
  if (session->invalid) return kVTInvalidSessionErr;
  DecompressionSession::Job job;
  // The queue holds its own reference, so the caller may release the sample right after the call.
  job.sample = sample->Retain();
  job.ref = source_frame_refcon;
  session->jobs.push_back(job);
  ++session->submitted;
  if (info_flags_out != nullptr) *info_flags_out = kVTDecodeInfo_Asynchronous;
  session->wake.notify_all();
  return 0;
}

// Waits for the queue to empty and the worker to go idle, but does not drain the codec. Frames
// held inside it for reordering or by its threads may still be unreported afterwards;
// DecompressionSessionWaitForAsynchronousFrames is the call that forces them out.
OSStatus DecompressionSessionFinishDelayedFrames(DecompressionSession* session) {
  if (session == nullptr) return kVTParameterErr;
  {
    std::lock_guard<std::mutex> lock(script().mutex);
    ++script().delayed_finishes;
  }
  std::unique_lock<std::mutex> lock(session->mutex);
  if (session->invalid) return kVTInvalidSessionErr;
  session->idle.wait(lock, [&] { return session->jobs.empty() && !session->busy; });
  return 0;
}

OSStatus DecompressionSessionWaitForAsynchronousFrames(DecompressionSession* session) {
  if (session == nullptr) return kVTParameterErr;
  OSStatus scripted = 0;
  if (TakeScripted(script().wait, &scripted) && scripted != 0) return scripted;
  std::unique_lock<std::mutex> lock(session->mutex);
  if (session->invalid) return kVTInvalidSessionErr;
  DecompressionSession::Job job;
  job.kind = DecompressionSession::Job::kDrain;
  session->jobs.push_back(job);
  // Drains run in queue order, so the ticket tells which one belongs to this caller. With tickets
  // 5 and 6 waiting, the fifth finished drain releases only the first caller.
  const uint64_t ticket = ++session->drains_asked;
  session->wake.notify_all();
  session->idle.wait(lock, [&] { return session->drains_done >= ticket; });
  return 0;
}

// Counts frames that are queued, inside the codec or in a callback that has not returned: 10
// submitted and 7 reported gives 3.
OSStatus DecompressionSessionCopyFramesBeingDecoded(DecompressionSession* session, int32_t* count) {
  if (session == nullptr || count == nullptr) return kVTParameterErr;
  OSStatus scripted = 0;
  if (TakeScripted(script().property, &scripted) && scripted != 0) return scripted;
  std::lock_guard<std::mutex> lock(session->mutex);
  if (session->invalid) return kVTInvalidSessionErr;
  *count = static_cast<int32_t>(session->submitted - session->reported);
  return 0;
}

void DecompressionSessionInvalidate(DecompressionSession* session) {
  if (session == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(session->mutex);
    if (session->invalid) return;
    session->invalid = true;
    session->stop = true;
    session->wake.notify_all();
  }
  // Joined with the mutex released, since the worker needs it to finish its current job.
  if (session->worker.joinable()) session->worker.join();
  session->ReportLeftovers();
  session->idle.notify_all();
}

// Leftover frames are reported during this call, so the callback and its refcon must stay valid
// until it returns.
void DecompressionSessionRelease(DecompressionSession* session) {
  if (session == nullptr) return;
  DecompressionSessionInvalidate(session);
  delete session;
}

// ---------------------------------------------------------------- encoding

class CompressionSession {
 public:
  struct Job {
    corevideo::PixelBuffer* image = nullptr;
    coremedia::Time pts, duration;
    void* ref = nullptr;
  };

  CompressionOutputCallback output = nullptr;
  void* refcon = nullptr;
  int width = 0, height = 0;
  float quality = kDefaultQuality;
  // Lies outside the 0 to 1 that CompressionSessionSetQuality accepts, so it matches no quality
  // set there.
  float opened_quality = -1;
  bool realtime = false;
  const AVCodec* codec_type = nullptr;
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  coremedia::FormatDescription* format = nullptr;
  SessionScaler scaler;

  std::mutex mutex;
  std::condition_variable wake, idle;
  std::deque<Job> jobs;
  struct Held {
    void* ref = nullptr;
    coremedia::SampleBuffer* sample = nullptr;
  };
  std::deque<Held> held;  // encoded, reported only as the session stops
  bool busy = false, stop = false, invalid = false;
  std::thread worker;

  ~CompressionSession() {
    // ReportHeld normally empties this list as the worker stops; only samples it never reached are
    // released here.
    for (Held& h : held) h.sample->Release();
    avcodec_free_context(&codec);
    av_frame_free(&frame);
    av_packet_free(&packet);
    if (format != nullptr) format->Release();
  }

  // Called for each frame and cheap while the quality stays the same. A new quality reopens the
  // codec, so it applies from the next frame encoded, including frames that were already queued.
  bool Open() {
    float q;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Copied under the lock because the caller's thread may change the quality at any time; the
      // rest works on that one value.
      q = quality;
    }
    if (codec != nullptr && q == opened_quality) return true;
    avcodec_free_context(&codec);
    codec = avcodec_alloc_context3(codec_type);
    if (codec == nullptr) return false;
    codec->width = width;
    codec->height = height;
    codec->pix_fmt = AV_PIX_FMT_YUVJ420P;
    codec->time_base = AVRational{1, 1000};
    // Slice threads keep one packet out per frame in; frame threads would delay it.
    codec->thread_count = 0;
    codec->thread_type = FF_THREAD_SLICE;
    codec->flags |= AV_CODEC_FLAG_QSCALE;
    // Quality 1.0 is quantiser 2, quality 0.0 quantiser 31.
    const float qscale = 2.0f + (1.0f - q) * 29.0f;
    // libavcodec wants the quantiser in lambda units, 118 to a step: quality 0.5 gives 16.5, then
    // 1947 after rounding.
    codec->global_quality = static_cast<int>(qscale * FF_QP2LAMBDA + 0.5f);
    if (avcodec_open2(codec, codec_type, nullptr) < 0) {
      // Also sets codec to null, so the next frame tries to open it again.
      avcodec_free_context(&codec);
      return false;
    }
    opened_quality = q;
    return true;
  }

  // Returns 0 when the frame has been reported or put in held, and an error when nothing has been
  // reported yet, in which case Run makes the report.
  OSStatus Encode(const Job& job) {
    if (!Open()) return kVTCouldNotFindVideoEncoderErr;
    corevideo::PixelBuffer* image = job.image;
    bool src_full = false;
    const AVPixelFormat sf = SoftwareOf(image->PixelFormatType(), &src_full);
    if (sf == AV_PIX_FMT_NONE || sf == AV_PIX_FMT_P010LE) return kVTPixelTransferNotSupportedErr;
    // Resets every field, so format and size must be set again before av_frame_get_buffer, which
    // works out the planes from them.
    av_frame_unref(frame);
    frame->format = AV_PIX_FMT_YUVJ420P;
    frame->width = width;
    frame->height = height;
    const uint8_t* src[4] = {};
    int src_stride[4] = {};
    for (size_t p = 0; p < image->PlaneCount() && p < 4; ++p) {
      src[p] = static_cast<const uint8_t*>(image->BaseAddressOfPlane(p));
      src_stride[p] = static_cast<int>(image->BytesPerRowOfPlane(p));
    }
    const bool same = sf == AV_PIX_FMT_YUV420P && src_full && static_cast<int>(image->Width()) == width &&
                      static_cast<int>(image->Height()) == height;
    if (same) {
      // A full-range planar picture of the session's size is encoded where it lies.
      for (int p = 0; p < 3; ++p) {
        // No buffer reference goes with these pointers, so av_frame_unref merely forgets them and
        // the image keeps its memory.
        frame->data[p] = const_cast<uint8_t*>(src[p]);
        frame->linesize[p] = src_stride[p];
      }
    } else {
      if (av_frame_get_buffer(frame, 0) < 0) return kVTAllocationFailedErr;
      // YUVJ420P has the same layout as YUV420P, so swscale gets the plain format with full range
      // given separately.
      if (!scaler.Convert(src, src_stride, static_cast<int>(image->Width()), static_cast<int>(image->Height()), sf,
                          src_full, frame->data, frame->linesize, width, height, AV_PIX_FMT_YUV420P, true))
        return kVTPixelTransferNotSupportedErr;
    }
    frame->pts = job.pts.value;
    frame->quality = codec->global_quality;
    int ret = avcodec_send_frame(codec, frame);
    av_frame_unref(frame);
    if (ret < 0) return kVTVideoEncoderMalfunctionErr;
    ret = avcodec_receive_packet(codec, packet);
    // One frame must yield one packet. A codec that asked for more input first would end up here
    // as a malfunction.
    if (ret < 0) return kVTVideoEncoderMalfunctionErr;
    void* bytes = av_malloc(packet->size);
    coremedia::BlockBuffer* block = nullptr;
    if (bytes == nullptr) {
      av_packet_unref(packet);
      return kVTAllocationFailedErr;
    }
    // The packet is reused for the next frame, so the bytes move to memory of their own, allocated
    // with av_malloc to match the av_free handed over with the block.
    std::memcpy(bytes, packet->data, packet->size);
    coremedia::BlockBuffer::CreateWithMemoryBlock(bytes, packet->size, av_free, &block);
    av_packet_unref(packet);
    // Timing comes from the job and not from the packet, so the caller's times do not pass through
    // the codec's time base.
    coremedia::SampleTiming timing{job.duration, job.pts, job.pts};
    coremedia::SampleBuffer* sample = nullptr;
    coremedia::SampleBuffer::Create(block, true, format, timing, &sample);
    block->Release();
    if (TakeLate()) {
      std::lock_guard<std::mutex> lock(mutex);
      // The sample's reference moves into held. Returning 0 keeps Run from reporting the frame, so
      // its callback comes only from ReportHeld.
      held.push_back({job.ref, sample});
      return 0;
    }
    output(refcon, job.ref, 0, kVTEncodeInfo_Asynchronous, sample);
    sample->Release();
    return 0;
  }

  // Reports the samples held back; called by the worker as it stops.
  void ReportHeld() {
    std::deque<Held> late;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Swapped out under the lock so that the callbacks run without it.
      late.swap(held);
    }
    for (Held& h : late) {
      output(refcon, h.ref, 0, kVTEncodeInfo_Asynchronous, h.sample);
      h.sample->Release();
    }
  }

  void Run() {
    NameThread("vt-encode");
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return stop || !jobs.empty(); });
        if (stop) {
          // ReportHeld locks the same mutex, which is not recursive, so it has to be released
          // first.
          lock.unlock();
          ReportHeld();
          return;
        }
        job = jobs.front();
        jobs.pop_front();
        busy = true;
      }
      OSStatus status = 0;
      // The drop counter is asked before the output list, the reverse of decoding, so a dropped
      // frame uses up no scripted status.
      if (TakeDrop()) {
        output(refcon, job.ref, 0, kVTEncodeInfo_FrameDropped, nullptr);
      } else {
        // An empty list or a zero entry leads to encoding; any other entry is reported in place of
        // the encoded frame.
        if (!TakeScripted(script().output, &status) || status == 0) status = Encode(job);
        if (status != 0) output(refcon, job.ref, status, 0, nullptr);
      }
      job.image->Release();
      std::lock_guard<std::mutex> lock(mutex);
      busy = false;
      idle.notify_all();
    }
  }
};

OSStatus CompressionSessionCreate(int32_t width, int32_t height, coremedia::CodecType codec,
                                  const EncoderChoice* choice, const SourceAttributes* source,
                                  CompressionOutputCallback output, void* refcon, CompressionSession** out) {
  if (out == nullptr || output == nullptr || width <= 0 || height <= 0) return kVTParameterErr;
  *out = nullptr;
  {
    std::lock_guard<std::mutex> lock(script().mutex);
    // Recorded before the scripted status is taken, so the choice and source can be read back even
    // when creation is made to fail.
    script().created_choice = choice != nullptr ? *choice : EncoderChoice();
    script().created_with_source = source != nullptr;
    script().created_source = source != nullptr ? *source : SourceAttributes();
  }
  OSStatus scripted = 0;
  if (TakeScripted(script().create, &scripted) && scripted != 0) return scripted;
  if (codec != coremedia::kVideoCodecType_JPEG) return kVTCouldNotFindVideoEncoderErr;
  const AVCodec* encoder = avcodec_find_encoder_by_name("mjpeg");
  if (encoder == nullptr) return kVTCouldNotFindVideoEncoderErr;
  NoteSoftwareOnce(choice != nullptr && (choice->enable_hardware || choice->require_hardware));
  auto* s = new CompressionSession();
  s->output = output;
  s->refcon = refcon;
  s->width = width;
  s->height = height;
  s->codec_type = encoder;
  s->frame = av_frame_alloc();
  s->packet = av_packet_alloc();
  coremedia::FormatDescription::CreateVideo(codec, width, height, nullptr, &s->format);
  if (!s->frame || !s->packet || !s->format) {
    delete s;
    return kVTAllocationFailedErr;
  }
  {
    std::lock_guard<std::mutex> lock(script().mutex);
    ++script().sessions_created;
  }
  s->worker = std::thread([s] { s->Run(); });
  *out = s;
  return 0;
}

OSStatus CompressionSessionSetRealTime(CompressionSession* session, bool realtime) {
  if (session == nullptr) return kVTParameterErr;
  std::lock_guard<std::mutex> lock(session->mutex);
  session->realtime = realtime;
  return 0;
}

OSStatus CompressionSessionSetQuality(CompressionSession* session, float quality) {
  // Written as a negated range so that NaN is refused too, since every comparison with NaN is
  // false.
  if (session == nullptr || !(quality >= 0.0f && quality <= 1.0f)) return kVTParameterErr;
  std::lock_guard<std::mutex> lock(session->mutex);
  session->quality = quality;
  return 0;
}

OSStatus CompressionSessionPrepareToEncodeFrames(CompressionSession* session) {
  // Only checks the pointer. The worker opens the codec at the first frame, so a failure to open
  // shows up in that frame's callback and not here.
  return session == nullptr ? kVTParameterErr : 0;
}

OSStatus CompressionSessionEncodeFrame(CompressionSession* session, corevideo::PixelBuffer* image,
                                       coremedia::Time presentation, coremedia::Time duration,
                                       void* source_frame_refcon, uint32_t* info_flags_out) {
  if (info_flags_out != nullptr) *info_flags_out = 0;
  if (session == nullptr || image == nullptr) return kVTParameterErr;
  OSStatus scripted = 0;
  if (TakeScripted(script().submit, &scripted) && scripted != 0) return scripted;
  {
    std::lock_guard<std::mutex> lock(script().mutex);
    Script::ImageLayout& layout = script().submitted_image;
    // Starts from an empty layout so that planes of the previous image do not pile up. Only the
    // latest image is described, and it is recorded even if the session then turns out to be
    // invalid.
    layout = Script::ImageLayout();
    layout.format = image->PixelFormatType();
    layout.data_size = image->DataSize();
    for (size_t p = 0; p < image->PlaneCount(); ++p) {
      layout.widths.push_back(image->WidthOfPlane(p));
      layout.heights.push_back(image->HeightOfPlane(p));
      layout.bytes_per_row.push_back(image->BytesPerRowOfPlane(p));
    }
  }
  std::lock_guard<std::mutex> lock(session->mutex);
  if (session->invalid) return kVTInvalidSessionErr;
  // The image is retained for the queue and released by the worker after encoding, or by
  // CompressionSessionInvalidate if it was never reached. The caller must not change its pixels
  // before the callback.
  session->jobs.push_back({image->Retain(), presentation, duration, source_frame_refcon});
  if (info_flags_out != nullptr) *info_flags_out = kVTEncodeInfo_Asynchronous;
  session->wake.notify_all();
  return 0;
}

// The time argument is ignored: the call waits for all queued frames. Frames put in held count as
// finished here, although their callbacks come only when the session stops.
OSStatus CompressionSessionCompleteFrames(CompressionSession* session, coremedia::Time) {
  if (session == nullptr) return kVTParameterErr;
  std::unique_lock<std::mutex> lock(session->mutex);
  if (session->invalid) return kVTInvalidSessionErr;
  session->idle.wait(lock, [&] { return session->jobs.empty() && !session->busy; });
  return 0;
}

void CompressionSessionInvalidate(CompressionSession* session) {
  if (session == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(session->mutex);
    if (session->invalid) return;
    session->invalid = true;
    session->stop = true;
    session->wake.notify_all();
  }
  // The join also covers ReportHeld, so late samples have been reported by the time it returns.
  if (session->worker.joinable()) session->worker.join();
  // Images still queued are released without a callback, unlike the decoder, which reports its
  // leftovers. No lock is needed, as the worker is gone and the invalid flag keeps new jobs out.
  for (auto& job : session->jobs) job.image->Release();
  session->jobs.clear();
}

void CompressionSessionRelease(CompressionSession* session) {
  if (session == nullptr) return;
  // Joins the worker first, because it uses the session through a plain pointer. If the session
  // was invalidated earlier, this does nothing.
  CompressionSessionInvalidate(session);
  delete session;
}

}  // namespace videotoolbox
