/*
 * Plays the video stream of a local file in a loop and hands out its frames by the caller's clock.
 * Open prepares demuxer and decoder and starts DecodeLoop on a thread of its own; QueueFrame
 * converts each decoded frame to the target size and format and stores it in a bounded queue under
 * a running millisecond key. GetAVFrame maps a timestamp to such a key, drops frames already
 * passed and wakes the decoder. api_mutex_ puts Open and Close in sequence, while queue_mutex_
 * guards the queue, the stop flag and the timing. The FFmpeg contexts are in the thread's use
 * while it runs, so closing joins it before freeing them.
 */
#include "ffmpeg_reader/ffmpeg_reader.h"

#include <pthread.h>
#include <sys/stat.h>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include "frame_util/frame_util.h"
#include "llog/llog_message.h"

namespace {

// av_strerror writes a generic text even for a code it does not know, so its return value is not
// needed.
std::string FrErrorText(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, buf, sizeof(buf));
  return buf;
}

// Containers a background video comes in; nothing that can name other files
// or streams (playlists, concatenation lists, image sequences, devices).
constexpr const char* kFrFormatWhitelist = "mov,mp4,m4a,3gp,3g2,mj2,avi,matroska,webm";
// Equal to 25 frames per second, used when the file gives no usable timing.
constexpr int64_t kFrFallbackDurationMs = 40;
// A longer frame duration is taken as unusable, and the next source is tried.
constexpr int64_t kFrMaxDurationMs = 10000;

}  // namespace

FFmpegReader::FFmpegReader() = default;

// The thread has to be joined here: destroying a std::thread that is still joinable ends the
// process.
FFmpegReader::~FFmpegReader() { Close(); }

// Created on the first call, with initialisation that is safe across threads, and destroyed at
// exit; callers must not delete it.
FFmpegReader* FFmpegReader::GetInstance() {
  static FFmpegReader reader;
  return &reader;
}

// Tries the packet's duration, then the average rate, then r_frame_rate, and takes the first that
// gives 1 to 10000 ms. A duration of 512 in units of 1/12800 s gives 40 ms.
int64_t FFmpegReader::FrameDurationMs(int64_t packet_duration, AVRational time_base, AVRational avg_frame_rate,
                                      AVRational r_frame_rate) {
  if (packet_duration > 0 && time_base.num > 0 && time_base.den > 0) {
    const int64_t ms = av_rescale_q(packet_duration, time_base, AVRational{1, 1000});
    // A very short duration can round to 0, such as one tick of 1/90000 s; it would give
    // successive frames the same key, so the frame rates are tried instead.
    if (ms > 0 && ms <= kFrMaxDurationMs) return ms;
  }
  for (const AVRational rate : {avg_frame_rate, r_frame_rate}) {
    if (rate.num > 0 && rate.den > 0) {
      // A duration is the inverse of a rate, hence den over num: 30000/1001 gives 1000 x 1001 /
      // 30000, rounded to 33 ms.
      const int64_t ms = av_rescale(1000, rate.den, rate.num);
      if (ms > 0 && ms <= kFrMaxDurationMs) return ms;
    }
  }
  return kFrFallbackDurationMs;
}

bool FFmpegReader::Open(const std::string& path, int width, int height, MatType type) {
  std::lock_guard<std::mutex> api(api_mutex_);
  // The locked variant is needed because api_mutex_ is already held and is not recursive. It also
  // resets stream_index_ to -1, which the search for a video stream relies on. What a failed Open
  // leaves allocated is released by the next Open or Close.
  CloseLocked();
  width_ = width;
  height_ = height;
  type_ = type;
  if (width <= 0 || height <= 0) {
    LLOGE << "ffmpeg error info : invalid target size " << width << "x" << height;
    return false;
  }
  // A device, a FIFO or a socket would block or never end; only a regular
  // file is a video.
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    LLOGE << "ffmpeg error info : not a regular file: " << path;
    return false;
  }

  format_ctx_ = avformat_alloc_context();
  if (format_ctx_ == nullptr) {
    LLOGE << "ffmpeg error info : " << FrErrorText(AVERROR(ENOMEM));
    return false;
  }
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", kFrFormatWhitelist, 0);
  // The "file:" prefix keeps a name that looks like another protocol's URL a
  // plain file name.
  const std::string url = "file:" + path;
  // On failure this call frees the context and sets the pointer to null, so closing later does not
  // free it twice.
  int ret = avformat_open_input(&format_ctx_, url.c_str(), nullptr, &options);
  // The dictionary now holds the options that were not consumed and has to be freed whether or not
  // opening worked.
  av_dict_free(&options);
  if (ret < 0) {
    LLOGE << "ffmpeg error info : " << FrErrorText(ret);
    return false;
  }
  ret = avformat_find_stream_info(format_ctx_, nullptr);
  if (ret < 0) {
    LLOGE << "ffmpeg error info : " << FrErrorText(ret);
    return false;
  }
  for (unsigned i = 0; i < format_ctx_->nb_streams; ++i) {
    // The loop does not stop at the first match, so with video in streams 0 and 2 it is stream 2
    // that plays.
    if (format_ctx_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) stream_index_ = static_cast<int>(i);
  }
  if (stream_index_ < 0) {
    LLOGE << "failed to get video stream";
    return false;
  }
  AVStream* stream = format_ctx_->streams[stream_index_];
  // Length in milliseconds, or -1 if the container does not state it.
  video_length_ = stream->duration != AV_NOPTS_VALUE && stream->time_base.den > 0
                      ? av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000})
                      : -1;
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) {
    LLOGE << "ffmpeg error info : " << FrErrorText(AVERROR(EINVAL));
    return false;
  }
  codec_ctx_ = avcodec_alloc_context3(codec);
  if (codec_ctx_ == nullptr) {
    LLOGE << "ffmpeg error info : " << FrErrorText(AVERROR(ENOMEM));
    return false;
  }
  ret = avcodec_parameters_to_context(codec_ctx_, stream->codecpar);
  if (ret < 0) {
    LLOGE << "ffmpeg error info : " << FrErrorText(ret);
    return false;
  }
  AVDictionary* codec_options = nullptr;
  av_dict_set(&codec_options, "threads", "auto", 0);
  av_dict_set(&codec_options, "refcounted_frames", "1", 0);
  ret = avcodec_open2(codec_ctx_, codec, &codec_options);
  av_dict_free(&codec_options);
  if (ret < 0) {
    LLOGE << "ffmpeg error info : " << FrErrorText(ret);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // CloseLocked left the flag set; it must be cleared before the thread starts, or DecodeLoop
    // would end at once.
    stop_ = false;
  }
  failed_frames_ = 0;
  open_ = true;
  // Set before the thread exists, so that it cannot overwrite the false a quickly ending thread
  // stores.
  decoding_ = true;
  decode_thread_ = std::thread(&FFmpegReader::DecodeLoop, this);
  // Named here rather than by the thread itself, so it has its name as soon
  // as Open returns.
  pthread_setname_np(decode_thread_.native_handle(), "bg-video-dec");
  return true;
}

// Returns 1 for a queued frame, 0 for one that could not be converted and -1 once stopping. The
// caller keeps ownership of `frame`.
int FFmpegReader::QueueFrame(AVFrame* frame) {
  int64_t duration = 0;
  {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    // A full queue holds the decoder back until GetAVFrame makes room. The stop flag is part of
    // the condition so that closing can end the wait.
    queue_cv_.wait(lock, [this] { return stop_ || queue_.size() < kMaxQueuedFrames; });
    if (stop_) return -1;
    // Fixed by the first frame and kept until closing, so keys are evenly spaced: 0, 40, 80 for 40
    // ms.
    if (frame_duration_ == -1) {
      const AVStream* stream = format_ctx_->streams[stream_index_];
      frame_duration_ =
          FrameDurationMs(frame->pkt_duration, stream->time_base, stream->avg_frame_rate, stream->r_frame_rate);
    }
    duration = frame_duration_;
  }
  // Converted outside the lock so that the frame thread never waits for it.
  std::shared_ptr<cv::Mat> image;
  try {
    image = FrameUtil::AVFrameToCVMat(frame);
    if (!image || image->empty()) throw std::runtime_error("unsupported frame");
    if (frame->width != width_ || frame->height != height_) {
      *image = FrameUtil::cropFrame(*image, cv::Size(width_, height_), cv::Size(frame->width, frame->height), false);
    }
    if (type_ == I420 && (image->cols % 2 != 0 || image->rows % 2 != 0)) {
      // Planar 4:2:0 needs even sides; the odd last column or row goes.
      *image = (*image)(cv::Rect(0, 0, image->cols & ~1, image->rows & ~1)).clone();
    }
    // I420 output has one channel and one and a half times the height: 640 x 360 becomes 640 x
    // 540.
    cv::cvtColor(*image, *image, type_ != I420 ? cv::COLOR_BGR2BGRA : cv::COLOR_BGR2YUV_I420);
  } catch (const std::exception& e) {
    image.reset();
    // Logs failures 1, 301, 601 and so on, counted together with those of the handler below, so a
    // video that fails throughout does not flood the log.
    if (failed_frames_++ % 300 == 0) LLOGE << "decode frame failed: " << (e.what() != nullptr ? e.what() : "null") << "; src: " << frame->width << "x"
          << frame->height << "; dst: " << width_ << "x" << height_;
  } catch (...) {
    image.reset();
    if (failed_frames_++ % 300 == 0) LLOGE << "decode frame failed (unknown);" << " src: " << frame->width << "x" << frame->height;
  }
  std::lock_guard<std::mutex> lock(queue_mutex_);
  // Checked again because closing may have begun during the conversion, when the lock was not
  // held.
  if (stop_) return -1;
  if (image) queue_[next_pts_] = image;
  // A failed frame still uses up its time: if the one at 40 fails, the next is stored at 80 and
  // playback keeps its pace.
  next_pts_ += duration;
  return image ? 1 : 0;
}

void FFmpegReader::DecodeLoop() {
  char err_buf[256] = {0};
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Frames queued since the last rewind: a file that reaches its end
  // without one would otherwise be rewound and read again without pause.
  int64_t frames_this_pass = 0;
  // If either allocation failed the loop is skipped, but the closing steps below still run.
  bool running = packet != nullptr && frame != nullptr;
  auto stopping = [this] {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return stop_;
  };
  while (running && !stopping()) {
    int ret = av_read_frame(format_ctx_, packet);
    if (ret == AVERROR(EAGAIN)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (ret == AVERROR_EOF) {
      // Drain the frames the decoder still holds (its delay and threads)
      // so that short clips play whole, then start the next pass afresh.
      avcodec_send_packet(codec_ctx_, nullptr);
      while (running && avcodec_receive_frame(codec_ctx_, frame) == 0) {
        const int queued = QueueFrame(frame);
        av_frame_unref(frame);
        if (queued < 0) running = false;
        frames_this_pass += queued > 0 ? 1 : 0;
      }
      // After the drain the decoder accepts no more packets until it is flushed.
      avcodec_flush_buffers(codec_ctx_);
      if (!running) break;
      if (frames_this_pass == 0) {
        LLOGE << "ffmpeg error info : no usable frame in the video";
        break;
      }
      frames_this_pass = 0;
      // Only the file is rewound; next_pts_ runs on, so a clip of three 40 ms frames starts its
      // second pass at key 120.
      ret = av_seek_frame(format_ctx_, stream_index_, 0, AVSEEK_FLAG_BACKWARD);
      if (ret < 0) {
        av_strerror(ret, err_buf, sizeof(err_buf));
        LLOGE << "ffmpeg error info : " << err_buf;
        break;
      }
      continue;
    }
    if (ret < 0) {
      av_strerror(ret, err_buf, sizeof(err_buf));
      LLOGE << "ffmpeg error info : " << err_buf;
      break;
    }
    // Packets of other streams, such as sound, are skipped; each still holds a reference that must
    // be released before the next read.
    if (packet->data == nullptr || packet->size <= 0 || packet->stream_index != stream_index_) {
      av_packet_unref(packet);
      continue;
    }
    ret = avcodec_send_packet(codec_ctx_, packet);
    av_packet_unref(packet);
    if (ret < 0) {
      av_strerror(ret, err_buf, sizeof(err_buf));
      LLOGE << "ffmpeg error info : " << err_buf;
      break;
    }
    // One packet can give no frame or several. Taking them all leaves the decoder ready for the
    // next packet.
    while (running && avcodec_receive_frame(codec_ctx_, frame) == 0) {
      const int queued = QueueFrame(frame);
      av_frame_unref(frame);
      if (queued < 0) running = false;
      frames_this_pass += queued > 0 ? 1 : 0;
    }
  }
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // Also reached when the loop ends by itself after an error. Frames already queued stay
    // available to GetAVFrame.
    stop_ = true;
  }
  decoding_ = false;
  av_frame_free(&frame);
  av_packet_free(&packet);
}

bool FFmpegReader::GetAVFrame(int64_t timestamp, std::shared_ptr<cv::Mat>& out) {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  // Wakes the decoder on every way out. Declared after `lock`, it is destroyed first, so the
  // notification is sent while the mutex is still held.
  struct Wake {
    std::condition_variable& cv;
    ~Wake() { cv.notify_all(); }
  } wake{queue_cv_};
  if (queue_.empty()) return false;
  // The first call ties the caller's clock to the oldest queued frame, whatever the timestamp's
  // origin.
  if (start_time_ == -1) {
    out = queue_.begin()->second;
    start_time_ = timestamp;
    base_pts_ = queue_.begin()->first;
    return true;
  }
  // With a start of 5000 and base 0, timestamp 5090 gives target 90. Of 40 ms frames at 0, 40 and
  // 80, the first two are erased and the third, covering 80 to 120, is returned.
  const int64_t target = timestamp - start_time_ + base_pts_;
  while (!queue_.empty()) {
    auto first = queue_.begin();
    out = first->second;
    // The matching frame stays queued, so further calls within its time get the same image.
    if (first->first <= target && target <= first->first + frame_duration_) return true;
    queue_.erase(first);
  }
  return false;
}

bool FFmpegReader::Close() {
  std::lock_guard<std::mutex> api(api_mutex_);
  return CloseLocked();
}

// Needs api_mutex_ held and queue_mutex_ free. It copes with a partly finished Open, since each
// resource is tested before release.
bool FFmpegReader::CloseLocked() {
  open_ = false;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    stop_ = true;
  }
  queue_cv_.notify_all();
  // Joined without queue_mutex_, which the thread still takes on its way out; holding it here
  // would deadlock.
  if (decode_thread_.joinable()) decode_thread_.join();
  std::lock_guard<std::mutex> lock(queue_mutex_);
  queue_.clear();
  if (codec_ctx_ != nullptr) {
    LLOGV << "avcodec_free_context";
    avcodec_free_context(&codec_ctx_);
  }
  if (format_ctx_ != nullptr) {
    LLOGV << "avformat_close_input";
    avformat_close_input(&format_ctx_);
  }
  // -1 marks these as unset: the next video fixes its own clock start and frame duration.
  start_time_ = -1;
  stream_index_ = -1;
  base_pts_ = -1;
  frame_duration_ = -1;
  next_pts_ = 0;
  return true;
}

std::vector<int64_t> FFmpegReader::QueuedKeys() const {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  std::vector<int64_t> keys;
  for (const auto& entry : queue_) keys.push_back(entry.first);
  return keys;
}

// Returns -1 until the first frame has been decoded, and again after closing.
int64_t FFmpegReader::FrameDuration() const {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return frame_duration_;
}
