#pragma once

// The layer of video items: the file decoded on a thread of its own into a
// small queue of RGBA pictures, played at the pace of the frame timestamps,
// looping or stopping at the end, pausable, and re-based after gaps.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "effects/overlay/overlay_layer.h"

struct AVFrame;
struct AVFormatContext;
struct AVCodecContext;
struct SwsContext;

using RgbaFrame = std::shared_ptr<AVFrame>;
class VideoFramePool;
// An RGBA frame with rows aligned to 32 bytes; null when allocation fails.
RgbaFrame AllocRgbaFrame(int width, int height);

class VideoLayer : public IOverlayLayer {
 public:
  explicit VideoLayer(const MediaPolicy* policy);
  ~VideoLayer() override;

  bool Prepare(const OverlayLayerData& item) override;
  bool GetPixels(int64_t timestamp_ms, LayerPixels& out) override;
  LayerPlaybackState GetPlaybackState() const override;
  void Reset() { StopDecode(); }

  // False when the decode thread could not be started.
  bool StartDecode(const std::string& path);
  void StopDecode();
  void DecodeLoop();

  static constexpr size_t kMaxQueued = 16;
  static constexpr int kMaxSide = 4096;
  static constexpr int64_t kMaxPixels = 3840 * 2160;
  static constexpr uint64_t kMaxFileBytes = 4ull << 30;

 private:
  void Rebase(int64_t now_ms);
  bool Output(LayerPixels& out) const;
  void DecodeFailed(const char* step);

  const MediaPolicy* policy_;
  std::thread decode_thread_;
  std::atomic<bool> stop_{false};
  std::string path_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<int64_t, RgbaFrame> frame_cache_;
  int32_t video_width_ = 0;
  int32_t video_height_ = 0;
  int64_t last_queued_ms_ = -1;
  bool started_ = false;
  int64_t base_main_ms_ = -1;
  int64_t base_video_ms_ = -1;
  int64_t current_video_ms_ = -1;
  int64_t last_main_ms_ = -1;
  bool paused_ = false;
  bool rebase_pending_ = false;
  std::atomic<bool> loop_{true};
  std::atomic<bool> finished_{false};
  RgbaFrame current_frame_;
  std::atomic<bool> decode_failed_{false};
  AVFormatContext* format_context_ = nullptr;
  AVCodecContext* codec_context_ = nullptr;
  int32_t video_stream_index_ = -1;
  SwsContext* scaler_ = nullptr;
  std::shared_ptr<VideoFramePool> frame_pool_;
};
