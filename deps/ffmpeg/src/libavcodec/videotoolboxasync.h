#pragma once

// The asynchronous H.264 and HEVC decoders' context, their session set-up
// and the picture-order frame queue between the session's output callback
// and the receive call. Exposed for the decoders' tests.

#include <pthread.h>

#include <cstdint>

#include "ffvtcodec_parser.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVClass;

namespace corevideo {
class PixelBuffer;
}
namespace coremedia {
class FormatDescription;
struct Time;
}
namespace videotoolbox {
class DecompressionSession;
}

struct VTAsyncSampleInfo {
  int generation;
  int64_t pts;
  int64_t duration;
  int64_t dts;
  int64_t poc;
  int pict_type;
  void* owner;
};

struct VTFrameQueueItem {
  uint32_t info_flags;
  corevideo::PixelBuffer* pixel_buffer;
  int generation;
  int64_t pts;
  int64_t duration;
  int64_t dts;
  int64_t poc;
  int pict_type;
  void* owner;
};

struct VTFrameQueue {
  VTFrameQueueItem** items;
  int64_t capacity;
  int64_t count;
};

using VTDecoderCallback = void (*)(void* refcon, void* source_ref, int32_t status, uint32_t flags,
                                   corevideo::PixelBuffer* image, coremedia::Time pts, coremedia::Time duration);

struct VideoToolboxAsyncContext {
  const AVClass* av_class;
  char* cv_pix_fmt_type;
  videotoolbox::DecompressionSession* session;
  VTDecoderCallback decoder_cb;
  uint32_t cv_pix_fmt;
  int cv_pix_width;
  int cv_pix_height;
  int force_10bit_output_nv12;
  coremedia::FormatDescription* cm_fmt_desc;
  uint32_t cm_codec_type;
  int session_started;
  int64_t last_poc;
  int64_t poc_base;
  int max_poc;
  int drop_count;
  int64_t last_pts;
  int reorder;
  int reorder_depth;
  AVPacket* packet;
  int failed;
  FFVTCodecParser* parser;
  pthread_mutex_t lock;
  VTFrameQueue* frame_queue;
  int vtsession_status;
  int restart_count;
  int generation;
  int eof;
  // Restarts for pixel-transfer failures since the last good picture.
  int transfer_restarts;
  // The parameter sets the session was made from, each as 00 00 00 01 and
  // the unit (av_malloc'd): a packet carrying others changes the format.
  uint8_t* session_ps;
  int session_ps_size;
  // 1 when the output size follows the stream (no size option was given).
  int cv_pix_size_from_stream;
};

// Bounds of the waits that would otherwise have none.
constexpr int kVTAsyncMaxTakePolls = 2000;      // 3 ms each
constexpr int kVTAsyncMaxTransferRestarts = 8;  // pixel-transfer restarts in a row

void videotoolboxasync_decoder_callback(void* refcon, void* source_ref, int32_t status, uint32_t flags,
                                        corevideo::PixelBuffer* image, coremedia::Time pts, coremedia::Time duration);
int VTFrameQueueInsertWithPocOrder(VTFrameQueue* queue, VTFrameQueueItem* item);
VTFrameQueue* VTFrameQueueCreate();
void VTFrameQueueClear(VTFrameQueue* queue);
void VTFrameQueueFree(VTFrameQueue** queue);
int videotoolboxasync_session_take_frame(AVCodecContext* avctx, AVFrame* frame);
void videotoolboxasync_buffer_release(void* opaque, uint8_t* data);
int videotoolboxsession_create(AVCodecContext* avctx);
