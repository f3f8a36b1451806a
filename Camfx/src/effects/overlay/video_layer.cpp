/*
 * Plays a video file as an overlay: a decode thread reads the file, converts its pictures to RGBA
 * and queues them by time in milliseconds, and GetPixels picks from that queue the picture due at
 * the caller's timestamp. Prepare starts, restarts or stops the thread as the item's path, pause
 * and loop settings change. mutex_ guards the queue and its bookkeeping, atomics carry the stop,
 * loop, finished and failed flags, and the codec contexts belong to the thread until StopDecode
 * has joined it. Pictures come from a pool and return to it when their last holder lets go.
 */
#include "effects/overlay/video_layer.h"

#include <pthread.h>

#include <system_error>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "llog/llog.h"

namespace {

std::string AvErrorText(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// The containers a video overlay may come in.
const char* const kVideoFormats = "mov,mp4,m4a,3gp,3g2,mj2,avi,matroska,webm";

}  // namespace

RgbaFrame AllocRgbaFrame(int width, int height) {
  AVFrame* f = av_frame_alloc();
  if (f == nullptr) return nullptr;
  f->format = AV_PIX_FMT_RGBA;
  f->width = width;
  f->height = height;
  if (av_image_alloc(f->data, f->linesize, width, height, AV_PIX_FMT_RGBA, 32) < 0) {
    av_frame_free(&f);
    return nullptr;
  }
  // av_image_alloc gives plain memory with no AVBufferRef behind it, so av_frame_free alone would
  // leak the pixels; data[0] has to be freed first.
  return RgbaFrame(f, [](AVFrame* p) {
    av_freep(&p->data[0]);
    av_frame_free(&p);
  });
}

// Frames of one size that the decoder fills again once nobody holds them:
// a new frame of a large video is megabytes of fresh memory, whose pages the
// system would have to find and clear for every picture.
class VideoFramePool : public std::enable_shared_from_this<VideoFramePool> {
 public:
  // Covers the idle frames alone. Frames still held elsewhere free themselves, because their
  // deleter can no longer lock the pool.
  ~VideoFramePool() {
    for (AVFrame* f : free_) FreeRgba(f);
  }
  // A frame of that size, kept or new; null when allocation fails.
  RgbaFrame Take(int width, int height) {
    AVFrame* f = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Kept frames of another size are freed on the way, so after a change from 1280x720 to
      // 640x360 the old ones drain out here instead of filling the list.
      while (!free_.empty() && f == nullptr) {
        AVFrame* kept = free_.back();
        free_.pop_back();
        if (kept->width == width && kept->height == height) {
          f = kept;
        } else {
          FreeRgba(kept);
        }
      }
    }
    if (f == nullptr) {
      f = av_frame_alloc();
      if (f == nullptr) return nullptr;
      f->format = AV_PIX_FMT_RGBA;
      f->width = width;
      f->height = height;
      if (av_image_alloc(f->data, f->linesize, width, height, AV_PIX_FMT_RGBA, 32) < 0) {
        av_frame_free(&f);
        return nullptr;
      }
    }
    // The deleter holds the pool weakly: a picture may outlive the layer, and must then free its
    // memory itself instead of keeping the pool alive.
    std::weak_ptr<VideoFramePool> pool = weak_from_this();
    return RgbaFrame(f, [pool](AVFrame* p) {
      if (auto alive = pool.lock()) {
        alive->Give(p);
      } else {
        FreeRgba(p);
      }
    });
  }

 private:
  static constexpr size_t kKept = 4;
  static void FreeRgba(AVFrame* f) {
    av_freep(&f->data[0]);
    av_frame_free(&f);
  }
  void Give(AVFrame* f) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.size() < kKept) {
      free_.push_back(f);
    } else {
      FreeRgba(f);
    }
  }
  std::mutex mutex_;
  std::vector<AVFrame*> free_;
};

VideoLayer::VideoLayer(const MediaPolicy* policy)
    : policy_(policy), frame_pool_(std::make_shared<VideoFramePool>()) {}

// The thread uses this object's members and must be joined before they go; destroying a
// std::thread that is still joinable ends the program.
VideoLayer::~VideoLayer() {
  StopDecode();
  current_frame_.reset();
}

// Compares the item with the state kept from the last call and acts on the difference. A new path
// drops the old picture and starts afresh, while an unchanged item costs a few comparisons and
// reports whether decoding has failed so far.
bool VideoLayer::Prepare(const OverlayLayerData& item) {
  if (item.content.empty()) {
    StopDecode();
    path_.clear();
    paused_ = false;
    rebase_pending_ = false;
    decode_failed_ = false;
    current_frame_.reset();
    return false;
  }
  loop_ = !item.no_loop;
  if (item.content != path_) {
    StopDecode();
    path_ = item.content;
    paused_ = false;
    rebase_pending_ = false;
    decode_failed_ = false;
    current_frame_.reset();
    // The decoder reports its failures later; this call only knows whether
    // it started.
    return StartDecode(path_);
  }
  if (item.paused == paused_) {
    // With the pause state unchanged, the one case that needs work is a clip that ran to its end
    // without looping and whose item now wants looping: its thread has left the loop, so a new one
    // is started.
    if (paused_ || !loop_ || !finished_) return !decode_failed_;
    StopDecode();
    decode_failed_ = false;
    current_frame_.reset();
    const bool started = StartDecode(path_);
    rebase_pending_ = false;
    LLOGI << "VideoLayer: loop re-enabled after finish → restart, path=" << path_;
    return started;
  }
  if (item.paused) {
    paused_ = true;
    LLOGI << "VideoLayer: paused, path=" << path_;
  } else if (finished_) {
    // The decoder has already ended, so resuming plays from the beginning. current_frame_ is kept,
    // and GetPixels repeats it until the new thread has queued a picture.
    StopDecode();
    decode_failed_ = false;
    const bool started = StartDecode(path_);
    paused_ = false;
    rebase_pending_ = false;
    LLOGI << "VideoLayer: resume after finish → restart, path=" << path_;
    return started;
  } else {
    paused_ = false;
    // The clock ran on during the pause; GetPixels ties it to the queue again at the next frame,
    // so the paused time is not skipped in the video.
    rebase_pending_ = true;
    LLOGI << "VideoLayer: resume, will rebase, path=" << path_;
  }
  return !decode_failed_;
}

// Call it with no decode thread running, since assigning to a joinable std::thread ends the
// program; Prepare calls StopDecode first. The thread reads path_, and the argument here serves
// the log lines.
bool VideoLayer::StartDecode(const std::string& path) {
  stop_ = false;
  finished_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frame_cache_.clear();
    video_width_ = 0;
    video_height_ = 0;
    last_queued_ms_ = -1;
  }
  started_ = false;
  base_main_ms_ = -1;
  base_video_ms_ = -1;
  current_video_ms_ = -1;
  try {
    decode_thread_ = std::thread(&VideoLayer::DecodeLoop, this);
  } catch (const std::system_error& e) {
    // Without a thread the item simply cannot play; the frame thread goes on.
    LLOGE << "VideoLayer decode failed: thread start (" << e.what() << "), path=" << path;
    decode_failed_ = true;
    return false;
  }
  LLOGI << "VideoLayer: start decode " << path;
  return true;
}

// The order matters: raise the flag, wake a decoder waiting for queue room, join it, and then free
// the contexts it was using without a lock. The free calls accept null, so a second call does no
// harm. current_frame_ stays for the caller to keep or drop.
void VideoLayer::StopDecode() {
  stop_ = true;
  cv_.notify_all();
  if (decode_thread_.joinable()) decode_thread_.join();
  sws_freeContext(scaler_);
  scaler_ = nullptr;
  avcodec_free_context(&codec_context_);
  avformat_close_input(&format_context_);
  video_stream_index_ = -1;
  finished_ = false;
  std::lock_guard<std::mutex> lock(mutex_);
  frame_cache_.clear();
  video_width_ = 0;
  video_height_ = 0;
  last_queued_ms_ = -1;
}

void VideoLayer::DecodeFailed(const char* step) {
  LLOGE << "VideoLayer decode failed: " << step << ", path=" << path_;
  decode_failed_ = true;
}

void VideoLayer::DecodeLoop() {
  pthread_setname_np(pthread_self(), "overlay-video");
  std::string canonical, why;
  if (policy_ == nullptr || !policy_->Resolve(path_, kMaxFileBytes, &canonical, &why)) {
    LLOGE << "VideoLayer: refused " << path_ << ": "
          << (policy_ == nullptr ? "no overlay media folders configured" : why);
    return DecodeFailed("media folder check");
  }
  // The whitelists confine the demuxer to local files and the listed containers, so a file cannot
  // make it open a network address. The "file:" prefix keeps a colon in the path from being read
  // as a protocol.
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  av_dict_set(&opts, "format_whitelist", kVideoFormats, 0);
  const std::string url = "file:" + canonical;
  const int open_rc = avformat_open_input(&format_context_, url.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (open_rc < 0) return DecodeFailed("avformat_open_input");
  if (avformat_find_stream_info(format_context_, nullptr) < 0) {
    return DecodeFailed("avformat_find_stream_info");
  }
  for (unsigned i = 0; i < format_context_->nb_streams; ++i) {
    if (format_context_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      video_stream_index_ = static_cast<int32_t>(i);
      break;
    }
  }
  if (video_stream_index_ < 0) return DecodeFailed("no video stream");
  AVStream* stream = format_context_->streams[video_stream_index_];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return DecodeFailed("avcodec_find_decoder");
  codec_context_ = avcodec_alloc_context3(codec);
  if (codec_context_ == nullptr) return DecodeFailed("avcodec_alloc_context3");
  if (avcodec_parameters_to_context(codec_context_, stream->codecpar) < 0) {
    return DecodeFailed("avcodec_parameters_to_context");
  }
  if (avcodec_open2(codec_context_, codec, nullptr) < 0) return DecodeFailed("avcodec_open2");
  const int w = codec_context_->width;
  const int h = codec_context_->height;
  // Both limits count: 4096x2160 passes the side limit but has 8847360 pixels, above the 8294400
  // allowed.
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide ||
      static_cast<int64_t>(w) * h > kMaxPixels) {
    return DecodeFailed("invalid resolution");
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* decoded = av_frame_alloc();
  if (packet == nullptr || decoded == nullptr) {
    av_packet_free(&packet);
    av_frame_free(&decoded);
    return DecodeFailed("alloc packet/frame");
  }
  // Milliseconds per picture, used to space one loop from the next. 30000/1001 frames a second
  // gives 33, 25 gives 40; an unknown rate, or one above 1000, keeps 33.
  int64_t interval = 33;
  const AVRational fr = stream->avg_frame_rate;
  if (fr.num > 0 && fr.den > 0) {
    const auto v = static_cast<int64_t>(static_cast<double>(fr.den) * 1000.0 / fr.num);
    if (v >= 1) interval = v;
  }
  const AVRational tb = stream->time_base;
  int64_t loop_offset = 0;

  while (!stop_) {
    const int rc = av_read_frame(format_context_, packet);
    if (rc == AVERROR_EOF) {
      if (!loop_) {
        LLOGI << "VideoLayer: EOF without loop, decoder exits, path=" << path_;
        finished_ = true;
        break;
      }
      int64_t last;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        last = last_queued_ms_;
      }
      const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
      int seek = av_seek_frame(format_context_, video_stream_index_, start, AVSEEK_FLAG_BACKWARD);
      if (seek < 0) seek = avformat_seek_file(format_context_, -1, INT64_MIN, start, INT64_MAX, 0);
      if (seek < 0) {
        LLOGE << "VideoLayer: loop seek failed (" << AvErrorText(seek) << "), stop looping, path=" << path_;
        finished_ = true;
        break;
      }
      // After the seek the decoder still holds reference pictures from the end of the file and
      // must forget them before it gets packets from the start.
      avcodec_flush_buffers(codec_context_);
      // Keys must keep rising over loops, as the queue is ordered by them. If the last key is 9960
      // and the interval 40, the next round starts at 10000; last already includes the earlier
      // offsets, so they add up.
      if (last != -1) loop_offset = last + interval;
      continue;
    }
    if (rc < 0) {
      LLOGE << "VideoLayer: av_read_frame failed (" << AvErrorText(rc) << "), decoder exits, path=" << path_;
      break;
    }
    if (packet->stream_index != video_stream_index_) {
      av_packet_unref(packet);
      continue;
    }
    const int sent = avcodec_send_packet(codec_context_, packet);
    av_packet_unref(packet);
    if (sent < 0) continue;
    bool failed = false;
    while (!stop_ && avcodec_receive_frame(codec_context_, decoded) == 0) {
      // Built at the first decoded picture, when its pixel format is known. Input and output sizes
      // are equal, so it converts colours without resizing.
      if (scaler_ == nullptr) {
        scaler_ = sws_getContext(w, h, static_cast<AVPixelFormat>(decoded->format), w, h,
                                 AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (scaler_ == nullptr) {
          DecodeFailed("sws_getContext");
          failed = true;
          break;
        }
      }
      // A stream whose pictures change size midway would overrun the scaler.
      if (decoded->width != w || decoded->height != h) {
        av_frame_unref(decoded);
        continue;
      }
      RgbaFrame rgba = frame_pool_->Take(w, h);
      if (!rgba) {
        av_frame_unref(decoded);
        continue;
      }
      sws_scale(scaler_, decoded->data, decoded->linesize, 0, h, rgba->data, rgba->linesize);
      int64_t key = 0;
      if (decoded->pts != AV_NOPTS_VALUE && tb.den >= 1) {
        // Stream ticks to milliseconds, rounded to the nearest: pts 3003 at a time base of 1/30000
        // is 100.1 ms and becomes 100.
        key = av_rescale_q_rnd(decoded->pts, tb, AVRational{1, 1000},
                               static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
      }
      key += loop_offset;
      av_frame_unref(decoded);
      std::unique_lock<std::mutex> lock(mutex_);
      // Holds the decoder back at 16 pictures, which bounds memory for long files. The conversion
      // above ran without the lock, so GetPixels is not kept waiting by it.
      cv_.wait(lock, [&] { return stop_.load() || frame_cache_.size() < kMaxQueued; });
      if (stop_) break;
      // emplace keeps the picture already queued when a key repeats.
      frame_cache_.emplace(key, std::move(rgba));
      video_width_ = w;
      video_height_ = h;
      last_queued_ms_ = key;
    }
    if (failed) break;
  }
  av_packet_free(&packet);
  av_frame_free(&decoded);
}

// Ties the caller's clock to the oldest queued picture. The caller must hold mutex_ and have
// checked that the queue is not empty.
void VideoLayer::Rebase(int64_t now_ms) {
  base_main_ms_ = now_ms;
  base_video_ms_ = current_video_ms_ = frame_cache_.begin()->first;
}

// Hands out a pointer into current_frame_ without copying; it holds while the layer keeps that
// picture. Rows are padded, so use the stride: a width of 1002 takes 4032 bytes a row, not 4008.
bool VideoLayer::Output(LayerPixels& out) const {
  if (!current_frame_) return false;
  out.data = current_frame_->data[0];
  out.width = current_frame_->width;
  out.height = current_frame_->height;
  out.stride = current_frame_->linesize[0];
  return true;
}

bool VideoLayer::GetPixels(int64_t t, LayerPixels& out) {
  if (paused_) {
    if (started_) return Output(out);
    // An item paused before its first picture was shown still gets that picture, so it does not
    // stay blank.
    std::lock_guard<std::mutex> lock(mutex_);
    if (frame_cache_.empty()) return false;
    Rebase(t);
    started_ = true;
    current_frame_ = frame_cache_.begin()->second;
    return Output(out);
  }
  RgbaFrame candidate;
  int32_t vw = 0, vh = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (frame_cache_.empty()) return Output(out);
    if (rebase_pending_) {
      if (started_) Rebase(t);
      rebase_pending_ = false;
      last_main_ms_ = t;
    } else if (started_ && last_main_ms_ >= 0 && t - last_main_ms_ > 1000) {
      LLOGI << "VideoLayer: main_pts jump " << (t - last_main_ms_)
            << "ms (suspend/resume?), rebase, path=" << path_;
      Rebase(t);
      last_main_ms_ = t;
    } else {
      last_main_ms_ = t;
    }
    if (!started_) {
      Rebase(t);
      started_ = true;
      candidate = frame_cache_.begin()->second;
    } else {
      // With base_main_ms_ 5000, base_video_ms_ 0 and t 5080 the target is 80: of the pictures at
      // 0, 40, 80 and 120, the first two go and 80 is shown. The last one stays queued even when
      // late, so begin() is valid below.
      const int64_t target = t - base_main_ms_ + base_video_ms_;
      while (frame_cache_.size() >= 2 && std::next(frame_cache_.begin())->first <= target) {
        frame_cache_.erase(frame_cache_.begin());
      }
      candidate = frame_cache_.begin()->second;
      current_video_ms_ = target;
    }
    vw = video_width_;
    vh = video_height_;
  }
  // Erasing may have made room, so a waiting decoder is woken, after the lock is released so that
  // it can take it at once.
  cv_.notify_one();
  if (candidate && vw > 0 && vh > 0) current_frame_ = std::move(candidate);
  return Output(out);
}

LayerPlaybackState VideoLayer::GetPlaybackState() const {
  LayerPlaybackState s;
  s.finished = finished_.load();
  return s;
}
