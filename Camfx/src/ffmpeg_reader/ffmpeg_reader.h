#pragma once

// The background video of the replacement and chroma-key effects: a decode
// thread demuxes and decodes the file, loops it without end, fits each
// frame to the working aspect ratio, converts it to the layout its consumer
// needs and queues it under an evenly spaced presentation time; the frame
// thread asks for the frame that belongs to its camera timestamp.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

extern "C" {
#include <libavutil/rational.h>
}

struct AVFormatContext;
struct AVCodecContext;

// Output layout of the queued images.
enum MatType {
  I420 = 0,  // 8-bit planar 4:2:0, one channel, 1.5 x height rows
  BGRA = 1,  // 8-bit four channels
};

class FFmpegReader {
 public:
  // At most this many decoded frames wait in the queue.
  static constexpr size_t kMaxQueuedFrames = 30;

  FFmpegReader();
  ~FFmpegReader();
  FFmpegReader(const FFmpegReader&) = delete;
  FFmpegReader& operator=(const FFmpegReader&) = delete;

  // The one reader of the process, made on first use; never null.
  static FFmpegReader* GetInstance();

  // Closes what was open, opens `path` and starts decoding. Only regular
  // files are opened, through FFmpeg's file protocol alone and with the
  // video container demuxers alone, so a path can never make the reader
  // touch a device, a pipe, the network or another file named inside it.
  bool Open(const std::string& path, int width, int height, MatType type);
  // The queued image for a camera timestamp in milliseconds; `out` may hold
  // a frame also when the result is false (see the source).
  bool GetAVFrame(int64_t timestamp, std::shared_ptr<cv::Mat>& out);
  bool Close();
  bool IsOpen() const { return open_.load(); }

  // The length of one frame in milliseconds: the packet's duration, else
  // one period of the stream's average or base frame rate, else 40 ms
  // (25 frames per second). Never divides by a zero rate or time base.
  static int64_t FrameDurationMs(int64_t packet_duration, AVRational time_base, AVRational avg_frame_rate,
                                 AVRational r_frame_rate);

  // For tests and diagnostics.
  std::vector<int64_t> QueuedKeys() const;
  int64_t FrameDuration() const;
  bool Decoding() const { return decoding_.load(); }

 private:
  bool CloseLocked();
  void DecodeLoop();
  // Queues one decoded frame: 1 queued, 0 dropped, -1 the reader stops.
  int QueueFrame(struct AVFrame* frame);

  int64_t start_time_ = -1;
  int64_t video_length_ = -1;
  int64_t base_pts_ = -1;
  int64_t frame_duration_ = -1;
  int64_t next_pts_ = 0;
  AVFormatContext* format_ctx_ = nullptr;
  AVCodecContext* codec_ctx_ = nullptr;
  int stream_index_ = -1;
  std::thread decode_thread_;
  bool stop_ = true;  // under queue_mutex_
  std::map<int64_t, std::shared_ptr<cv::Mat>> queue_;
  mutable std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  int width_ = -1;
  int height_ = -1;
  MatType type_ = I420;
  std::atomic<bool> open_{false};
  std::atomic<bool> decoding_{false};
  int64_t failed_frames_ = 0;  // decode thread only
  // Serialises Open and Close, which the engine may call from two threads.
  std::mutex api_mutex_;
};
