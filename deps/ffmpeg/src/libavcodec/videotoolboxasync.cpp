/*
 * Decodes H.264 and HEVC packets on an asynchronous decompression session and returns the pictures
 * in picture order. vtasync_receive_frame rewrites a packet's slices with length prefixes, has the
 * parser work out the picture order count, and submits the sample with a small info record. The
 * session's callback turns that record and the image into a queue item sorted by the count, and
 * videotoolboxasync_session_take_frame decides when the head of the queue may leave. The queue and
 * the session status are shared between the two threads under the context's lock, which must not
 * be held while waiting for the session. A generation number marks pictures from before a flush so
 * that they are dropped. Failed sessions and changed parameter sets lead to a new session, which
 * starts at a key frame.
 */
#include "videotoolboxasync.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "corevideo/coremedia.h"
#include "corevideo/corevideo.h"
#include "ffvtcodec_h264_ps.h"
#include "ffvtcodec_hevc_ps.h"
#include "ffvtcodec_parser_state.h"
#include "ffvtcodec_host.h"
#include "videotoolbox/videotoolbox.h"
#include "videotoolboxasync_record.h"

extern "C" {
#include <libavutil/avassert.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

namespace {

// Packs four characters into a pixel format code with the first in the top byte, so '420v' is
// 0x34323076.
constexpr uint32_t Tag(char a, char b, char c, char d) {
  return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}
constexpr uint32_t k420v = Tag('4', '2', '0', 'v');
constexpr uint32_t k420f = Tag('4', '2', '0', 'f');
constexpr uint32_t kx420 = Tag('x', '4', '2', '0');
constexpr uint32_t kxf20 = Tag('x', 'f', '2', '0');

constexpr const char* kName420v = "kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange";
constexpr const char* kName420f = "kCVPixelFormatType_420YpCbCr8BiPlanarFullRange";
constexpr const char* kNamex420 = "kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange";
constexpr const char* kNamexf20 = "kCVPixelFormatType_420YpCbCr10BiPlanarFullRange";

const char* PixFmtName(uint32_t f) {
  switch (f) {
    case k420f: return kName420f;
    case k420v: return kName420v;
    case kx420: return kNamex420;
    case kxf20: return kNamexf20;
    default: return "unknown";
  }
}

VideoToolboxAsyncContext* AsyncCtx(AVCodecContext* avctx) {
  return static_cast<VideoToolboxAsyncContext*>(avctx->priv_data);
}

// Exact match of an option string; an unset option matches no name.
bool IsOption(const char* value, const char* name) { return value != nullptr && std::strcmp(value, name) == 0; }

// Gives back the item's pixel buffer reference and the item itself. Null is accepted.
void FreeItem(VTFrameQueueItem* item) {
  if (item == nullptr) return;
  if (item->pixel_buffer != nullptr) item->pixel_buffer->Release();
  av_free(item);
}

// Takes the head out and moves the rest down one slot. The queue must not be empty, the lock must
// be held, and the caller becomes the owner of the item.
VTFrameQueueItem* RemoveFirst(VTFrameQueue* q) {
  VTFrameQueueItem* head = q->items[0];
  std::memmove(q->items, q->items + 1, static_cast<size_t>(q->count - 1) * sizeof(*q->items));
  --q->count;
  return head;
}

// A missing session and a failed query both count as nothing in flight, so the caller asks for
// more input instead of waiting on a session that cannot answer.
int32_t FramesBeingDecoded(VideoToolboxAsyncContext* s) {
  int32_t n = 0;
  if (s->session == nullptr) return 0;
  if (videotoolbox::DecompressionSessionCopyFramesBeingDecoded(s->session, &n) != 0) return 0;
  return n;
}

// H.264 set-up from the SPS the lowest PPS names (steps A1 to A6).
bool SetUpH264(AVCodecContext* avctx, VideoToolboxAsyncContext* s, coremedia::FormatExtensions* ext) {
  // The result tells whether the stream is full range; false also stands for extradata that could
  // not be used. In that case the caller still goes on to create the session, with the pixel
  // format the context already had.
  if (avctx->extradata_size < 1 || avctx->extradata == nullptr) return false;
  ffvt::H264ParamSets ps;
  if (ffvt::H264DecodeExtradata(avctx->extradata, static_cast<size_t>(avctx->extradata_size), &ps, avctx) < 0)
    return false;
  std::vector<uint8_t> record;
  // The avcC record goes into the format description, which is how the session learns the
  // parameter sets: they are not part of the samples sent later.
  if (videotoolboxasync_build_avcc(avctx, avctx->extradata, avctx->extradata_size, &record) >= 0 && !record.empty())
    ext->atoms["avcC"] = record;
  std::shared_ptr<const ffvt::H264Sps> sps;
  for (const auto& pps : ps.pps) {
    if (pps) {
      if (pps->sps_id >= 0 && pps->sps_id < static_cast<int>(ps.sps.size())) sps = ps.sps[pps->sps_id];
      break;
    }
  }
  if (!sps) return false;
  const int old_w = avctx->width, old_h = avctx->height;
  // Macroblocks are 16 pixels wide and high, so 1080 lines are coded as 68 rows, 1088 lines, and a
  // bottom crop of 8 brings the height back to 1080.
  avctx->coded_width = 16 * sps->mb_width;
  avctx->coded_height = 16 * sps->mb_height;
  avctx->width = avctx->coded_width - sps->crop_left - sps->crop_right;
  avctx->height = avctx->coded_height - sps->crop_top - sps->crop_bottom;
  if (avctx->width != old_w || avctx->height != old_h)
    av_log(avctx, AV_LOG_INFO, "video size changed, %dx%d->%dx%d\n", old_w, old_h, avctx->width, avctx->height);
  if (sps->colorspace != AVCOL_SPC_UNSPECIFIED) avctx->colorspace = static_cast<AVColorSpace>(sps->colorspace);
  const char* opt = s->cv_pix_fmt_type;
  if (IsOption(opt, kName420v)) {
    s->cv_pix_fmt = k420v, avctx->color_range = AVCOL_RANGE_MPEG;
  } else if (IsOption(opt, kName420f)) {
    s->cv_pix_fmt = k420f, avctx->color_range = AVCOL_RANGE_JPEG;
  } else if (IsOption(opt, kNamex420)) {
    s->cv_pix_fmt = kx420, avctx->color_range = AVCOL_RANGE_MPEG;
  } else if (IsOption(opt, kNamexf20)) {
    s->cv_pix_fmt = kxf20, avctx->color_range = AVCOL_RANGE_JPEG;
  } else if (IsOption(opt, "auto")) {
    // With "auto" the format follows the stream. Any full_range value other than 1 gives video
    // range output, and a value that is neither 0 nor 1 leaves the context's colour range as it
    // was.
    s->cv_pix_fmt = sps->full_range == 1 ? k420f : k420v;
    if (sps->full_range == 1) avctx->color_range = AVCOL_RANGE_JPEG;
    else if (sps->full_range == 0) avctx->color_range = AVCOL_RANGE_MPEG;
  } else {
    av_log(avctx, AV_LOG_ERROR, "unsupported cv_pix_fmt_type: %s\n", opt ? opt : "");
    s->cv_pix_fmt = k420v, avctx->color_range = AVCOL_RANGE_MPEG;
  }
  // With one reference frame at most, pictures are taken to come out in decoding order, and
  // take_frame then returns the head of the queue without looking at its count.
  s->reorder = sps->ref_frame_count > 1;
  const int reorder_frames = sps->num_reorder_frames;
  // The stream's value is held to 5..10: 3 becomes 5, 7 stays 7 and 12 becomes 10. A value of 0
  // leaves the depth already in the context, which is 5 after vtasync_init.
  if (reorder_frames >= 1) {
    s->reorder_depth = reorder_frames;
    if (reorder_frames > 10) {
      av_log(avctx, AV_LOG_INFO, "assume num_reorder_frames: 10, origin value: %d\n", reorder_frames);
      s->reorder_depth = 10;
    } else if (reorder_frames <= 4) {
      av_log(avctx, AV_LOG_INFO, "assume num_reorder_frames: %d, origin value: %d\n", 5, reorder_frames);
      s->reorder_depth = 5;
    }
  }
  return sps->full_range == 1;
}

// HEVC set-up from the lowest VPS and PPS (steps H1 to H7).
bool SetUpHevc(AVCodecContext* avctx, VideoToolboxAsyncContext* s, coremedia::FormatExtensions* ext) {
  ffvt::HevcParamSets ps;
  // No extradata decodes to no parameter sets, which is then reported below.
  if (ffvt::HevcDecodeExtradata(avctx->extradata, static_cast<size_t>(std::max(avctx->extradata_size, 0)), &ps,
                                avctx) < 0)
    return false;
  // The first PPS present picks the SPS, and that SPS picks the VPS. Without an SPS nothing can be
  // set up, whereas a missing VPS is logged and costs just its timing information.
  std::shared_ptr<const ffvt::HevcPps> pps;
  for (const auto& p : ps.pps) {
    if (p) {
      pps = p;
      break;
    }
  }
  std::shared_ptr<const ffvt::HevcSps> sps;
  if (pps && pps->sps_id >= 0 && pps->sps_id < static_cast<int>(ps.sps.size())) sps = ps.sps[pps->sps_id];
  if (!sps) {
    av_log(avctx, AV_LOG_ERROR, "Could not extract VPS/PPS/SPS from extradata");
    return false;
  }
  std::vector<uint8_t> record;
  if (videotoolboxasync_build_hvcc(avctx, avctx->extradata, avctx->extradata_size, &record) >= 0 && !record.empty())
    ext->atoms["hvcC"] = record;
  avctx->pix_fmt = AV_PIX_FMT_VIDEOTOOLBOX;
  avctx->coded_width = sps->width;
  avctx->coded_height = sps->height;
  avctx->width = sps->width - sps->win_left - sps->win_right;
  avctx->height = sps->height - sps->win_top - sps->win_bottom;
  // Reordering is given per temporal sub-layer, and the highest layer counts when the whole stream
  // is decoded. Three sub-layers read entry 2; the index is held to 0..6.
  const int top = sps->max_sub_layers > 0 ? sps->max_sub_layers - 1 : 0;
  avctx->has_b_frames = sps->num_reorder_pics[top < 7 ? top : 6];
  avctx->profile = sps->ptl.profile_idc;
  avctx->level = sps->ptl.level_idc;
  if (sps->sar_num > 0 && sps->sar_den > 0) avctx->sample_aspect_ratio = AVRational{sps->sar_num, sps->sar_den};
  // Full range needs both flags; a stream that says nothing about its signal counts as video
  // range.
  AVColorRange range =
      sps->video_signal_type_present_flag && sps->full_range ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  if (sps->colour_description_present_flag) {
    avctx->color_primaries = static_cast<AVColorPrimaries>(sps->color_primaries);
    avctx->color_trc = static_cast<AVColorTransferCharacteristic>(sps->color_trc);
    avctx->colorspace = static_cast<AVColorSpace>(sps->colorspace);
  } else {
    avctx->color_primaries = AVCOL_PRI_UNSPECIFIED;
    avctx->color_trc = AVCOL_TRC_UNSPECIFIED;
    avctx->colorspace = AVCOL_SPC_UNSPECIFIED;
  }
  uint32_t num = 0, den = 0;
  const ffvt::HevcVps* vps =
      sps->vps_id >= 0 && sps->vps_id < static_cast<int>(ps.vps.size()) ? ps.vps[sps->vps_id].get() : nullptr;
  if (vps == nullptr) av_log(avctx, AV_LOG_ERROR, "Error missing vps with sps->vps_id = %d", sps->vps_id);
  if (vps != nullptr && vps->timing_info_present_flag) {
    num = vps->num_units_in_tick, den = vps->time_scale;
  } else if (sps->vui_timing_info_present_flag) {
    num = sps->vui_num_units_in_tick, den = sps->vui_time_scale;
  }
  // The frame rate is the inverse of the tick length, hence the swapped arguments: 1001 units at a
  // time scale of 30000 give 30000/1001. Timing from the VPS wins over that of the SPS, and a zero
  // in either number leaves the frame rate alone.
  if (num != 0 && den != 0) av_reduce(&avctx->framerate.num, &avctx->framerate.den, den, num, 1 << 30);
  // A named format overrides the stream's range, with a warning where they differ, so that the
  // colour range set on the frames agrees with the pixel buffers. Any other value, "auto" among
  // them, chooses by bit depth and range.
  const char* opt = s->cv_pix_fmt_type;
  if (IsOption(opt, kName420v)) {
    s->cv_pix_fmt = k420v;
    if (range != AVCOL_RANGE_MPEG) av_log(avctx, AV_LOG_WARNING, "force nv12 fullrange to videorange\n"), range = AVCOL_RANGE_MPEG;
  } else if (IsOption(opt, kName420f)) {
    s->cv_pix_fmt = k420f;
    if (range != AVCOL_RANGE_JPEG) av_log(avctx, AV_LOG_WARNING, "force nv12 videorange to fullrange\n"), range = AVCOL_RANGE_JPEG;
  } else if (IsOption(opt, kNamex420)) {
    s->cv_pix_fmt = kx420;
    if (range != AVCOL_RANGE_MPEG) av_log(avctx, AV_LOG_WARNING, "force nv12 10bit fullrange to videorange\n"), range = AVCOL_RANGE_MPEG;
  } else if (IsOption(opt, kNamexf20)) {
    s->cv_pix_fmt = kxf20;
    if (range != AVCOL_RANGE_JPEG) av_log(avctx, AV_LOG_WARNING, "force nv12 10bit videorange to fullrange\n"), range = AVCOL_RANGE_JPEG;
  } else if (sps->bit_depth != 10) {
    s->cv_pix_fmt = range == AVCOL_RANGE_JPEG ? k420f : k420v;
  } else if (s->force_10bit_output_nv12) {
    // The 8-bit format keeps the stream's range; just the depth is reduced.
    av_log(avctx, AV_LOG_INFO, "force videotoolboxasync decode 10bit to nv12\n");
    s->cv_pix_fmt = range == AVCOL_RANGE_JPEG ? k420f : k420v;
  } else {
    s->cv_pix_fmt = range == AVCOL_RANGE_JPEG ? kxf20 : kx420;
  }
  avctx->color_range = range;
  return range == AVCOL_RANGE_JPEG;
}

// Waits for the frames in flight before the session goes, so that no callback is left running.
// Those callbacks take the context's lock, so the caller must not hold it here or the wait would
// not end. Clearing session_started makes the next session begin with a key frame.
void ReleaseSession(VideoToolboxAsyncContext* s) {
  if (s->session != nullptr) {
    videotoolbox::DecompressionSessionWaitForAsynchronousFrames(s->session);
    videotoolbox::DecompressionSessionInvalidate(s->session);
    videotoolbox::DecompressionSessionRelease(s->session);
    s->session = nullptr;
  }
  if (s->cm_fmt_desc != nullptr) {
    s->cm_fmt_desc->Release();
    s->cm_fmt_desc = nullptr;
  }
  s->session_started = 0;
}

}  // namespace

// Builds the format description from the extradata and opens a session for it. An earlier session
// must have been released first, as both pointers are simply overwritten. The picture-order state
// starts afresh, so a caller that wants to carry it over, like VtAsyncChangeFormat, saves and
// restores it around the call.
int videotoolboxsession_create(AVCodecContext* avctx) {
  VideoToolboxAsyncContext* s = avctx ? AsyncCtx(avctx) : nullptr;
  if (s == nullptr) {
    av_log(avctx, AV_LOG_ERROR, "context is not set\n");
    return -1;
  }
  s->session_started = 0;
  s->last_poc = -1;
  s->poc_base = 0;
  s->max_poc = 0;
  s->drop_count = 0;
  s->last_pts = AV_NOPTS_VALUE;

  coremedia::FormatExtensions ext;
  videotoolbox::DecoderChoice choice;
  bool full_range;
  if (avctx->codec_id == AV_CODEC_ID_HEVC) {
    s->cm_codec_type = coremedia::kVideoCodecType_HEVC;
    choice.enable_hardware = true;
    full_range = SetUpHevc(avctx, s, &ext);
  } else {
    s->cm_codec_type = coremedia::kVideoCodecType_H264;
    choice.require_hardware = true;
    full_range = SetUpH264(avctx, s, &ext);
  }
  if (full_range) {
    av_log(avctx, AV_LOG_INFO, "set videotoolboxasync kCMFormatDescriptionExtension_FullRangeVideo to true\n");
    ext.full_range = true;
  }
  if (coremedia::FormatDescription::CreateVideo(s->cm_codec_type, avctx->width, avctx->height, &ext,
                                                &s->cm_fmt_desc) != 0) {
    av_log(avctx, AV_LOG_ERROR, "format description creation failed\n");
    return -1;
  }
  av_log(avctx, AV_LOG_INFO, "cv_pix_fmt_type: %s\n", PixFmtName(s->cv_pix_fmt));
  // A size of 0 in the options means the stream's own size. It is stored in the context, where
  // take_frame reads it for the frames it returns; vtasync_init notes beforehand whether it came
  // from the stream.
  if (s->cv_pix_width < 1 || s->cv_pix_height < 1) {
    s->cv_pix_width = avctx->width;
    s->cv_pix_height = avctx->height;
  } else {
    av_log(avctx, AV_LOG_INFO, "cv_pix_width: %d cv_pix_height %d \n", s->cv_pix_width, s->cv_pix_height);
  }
  videotoolbox::DestinationAttributes attributes;
  attributes.pixel_format = s->cv_pix_fmt;
  attributes.io_surface = true;
  attributes.width = s->cv_pix_width;
  attributes.height = s->cv_pix_height;
  attributes.opengl_compatible = true;
  // The codec context travels as the callback's first argument, so it has to outlive the session.
  videotoolbox::DecompressionOutputCallbackRecord record{s->decoder_cb, avctx};
  const int32_t status =
      videotoolbox::DecompressionSessionCreate(s->cm_fmt_desc, &choice, &attributes, &record, &s->session);
  // On failure the format description stays in the context, and the next ReleaseSession drops it.
  switch (status) {
    case 0:
      return 0;
    case -12913:
      av_log(avctx, AV_LOG_ERROR, "VideoToolbox session not available.\n");
      return AVERROR(ENOSYS);
    case -12911:
      av_log(avctx, AV_LOG_ERROR, "VideoToolbox malfunction.\n");
      return AVERROR(EINVAL);
    case -12910:
      av_log(avctx, AV_LOG_ERROR, "VideoToolbox does not support this format.\n");
      return AVERROR(ENOSYS);
    case -12909:
      av_log(avctx, AV_LOG_ERROR, "VideoToolbox reported invalid data.\n");
      return AVERROR_INVALIDDATA;
    case -12906:
      av_log(avctx, AV_LOG_ERROR, "VideoToolbox decoder for this format not found.\n");
      return AVERROR(ENOSYS);
    default:
      av_log(avctx, AV_LOG_ERROR, "Unknown VideoToolbox session creation error %d\n", static_cast<int>(status));
      return AVERROR_UNKNOWN;
  }
}

// ------------------------------------------------------------ frame queue

VTFrameQueue* VTFrameQueueCreate() {
  // Starts with room for 128 items, which the insert doubles when needed. Returns null if either
  // allocation fails, with nothing left behind.
  auto* q = static_cast<VTFrameQueue*>(av_mallocz(sizeof(VTFrameQueue)));
  if (q == nullptr) return nullptr;
  q->items = static_cast<VTFrameQueueItem**>(av_calloc(128, sizeof(*q->items)));
  if (q->items == nullptr) {
    av_free(q);
    return nullptr;
  }
  q->capacity = 128;
  return q;
}

// Frees the items but keeps the array and its capacity for further use. A null queue is accepted,
// since vtasync_close may come here after a failed allocation.
void VTFrameQueueClear(VTFrameQueue* q) {
  if (q == nullptr) return;
  for (int64_t i = 0; i < q->count; ++i) FreeItem(q->items[i]);
  q->count = 0;
}

// Also sets the caller's pointer to null, so a second call does nothing.
void VTFrameQueueFree(VTFrameQueue** qp) {
  if (qp == nullptr || *qp == nullptr) return;
  VTFrameQueueClear(*qp);
  av_free((*qp)->items);
  av_freep(qp);
}

// Keeps the items in rising picture order. An equal count goes behind those already there: into 0,
// 4, 8 a new 4 goes to slot 2 and a 2 to slot 1. The queue takes ownership on success; on ENOMEM
// it is unchanged and the item is still the caller's. The caller holds the lock.
int VTFrameQueueInsertWithPocOrder(VTFrameQueue* q, VTFrameQueueItem* item) {
  int64_t pos = 0;
  while (pos < q->count && q->items[pos]->poc <= item->poc) ++pos;
  if (q->count >= q->capacity) {
    void* grown = av_realloc_array(q->items, static_cast<size_t>(q->capacity * 2), sizeof(*q->items));
    if (grown == nullptr) return AVERROR(ENOMEM);
    q->items = static_cast<VTFrameQueueItem**>(grown);
    q->capacity *= 2;
  }
  std::memmove(q->items + pos + 1, q->items + pos, static_cast<size_t>(q->count - pos) * sizeof(*q->items));
  q->items[pos] = item;
  ++q->count;
  return 0;
}

// Runs when the last reference to a frame's buffer goes, and gives back the retain that take_frame
// took for it.
void videotoolboxasync_buffer_release(void*, uint8_t* data) {
  reinterpret_cast<corevideo::PixelBuffer*>(data)->Release();
}

// Receives one decoded picture or failure. The source reference is the sample info allocated in
// vtasync_receive_frame, and for a submission the session accepted this is the place that frees
// it. Info that does not name this context as its owner is left untouched.
void videotoolboxasync_decoder_callback(void* refcon, void* source_ref, int32_t status, uint32_t flags,
                                        corevideo::PixelBuffer* image, coremedia::Time, coremedia::Time) {
  auto* avctx = static_cast<AVCodecContext*>(refcon);
  VideoToolboxAsyncContext* s = AsyncCtx(avctx);
  auto* info = static_cast<VTAsyncSampleInfo*>(source_ref);
  if (info == nullptr || info->owner != s) {
    av_log(avctx, AV_LOG_ERROR, "sample_info carry from input packet invalid!\n");
    return;
  }
  pthread_mutex_lock(&s->lock);
  int kind = 0;
  if (HandleVTStatus(avctx, status, &kind) != 0) {
    // A fatal status stays: neither a milder failure nor a good picture that arrives later may
    // replace it. Others are recorded for vtasync_receive_frame, which makes the new session on
    // its own thread.
    if (s->vtsession_status != kVTSessionFatal) {
      s->vtsession_status = kind;
      if (kind == kVTSessionRestart) ++s->restart_count;
    }
  } else if (s->vtsession_status != kVTSessionFatal) {
    if (flags & videotoolbox::kVTDecodeInfo_FrameDropped)
      av_log(avctx, AV_LOG_WARNING, "vt decoder cb: decoder dropped frame");
    if (image == nullptr) {
      av_log(nullptr, AV_LOG_DEBUG, "vt decoder cb: output image buffer is null\n");
    } else if (info->generation == s->generation) {
      if (image->DataSize() != 0) {
        // A usable picture shows that the session works, so both counts of restarts in a row begin
        // again.
        s->restart_count = 0;
        s->transfer_restarts = 0;
        auto* item = static_cast<VTFrameQueueItem*>(av_mallocz(sizeof(VTFrameQueueItem)));
        if (item != nullptr) {
          item->info_flags = flags;
          // The item holds its own reference, because the image is used after the callback
          // returns. FreeItem gives it back, here too if the insert fails.
          item->pixel_buffer = image->Retain();
          item->generation = info->generation;
          item->pts = info->pts;
          item->duration = info->duration;
          item->dts = info->dts;
          item->poc = info->poc;
          item->pict_type = info->pict_type;
          item->owner = info->owner;
          if (VTFrameQueueInsertWithPocOrder(s->frame_queue, item) < 0) FreeItem(item);
        }
      } else {
        av_log(avctx, AV_LOG_INFO, "vt decoder cb: image_buffer size 0");
      }
    }
  }
  info->owner = nullptr;
  av_free(info);
  pthread_mutex_unlock(&s->lock);
}

// Returns the next picture in order, or EAGAIN when more input is needed first. The head leaves at
// once if it follows the last picture directly, and otherwise when the queue is reorder_depth long
// or the input has ended. In all other cases an earlier picture may still come, and the loop waits
// for the session or goes back for input.
int videotoolboxasync_session_take_frame(AVCodecContext* avctx, AVFrame* frame) {
  VideoToolboxAsyncContext* s = AsyncCtx(avctx);
  VTFrameQueue* q = s->frame_queue;
  VTFrameQueueItem* head = nullptr;
  int polls = 0;
  pthread_mutex_lock(&s->lock);
  for (;;) {
    int64_t waiting = 0;
    // An empty queue has no head to judge, so what matters is whether enough frames are in flight
    // to be worth waiting for.
    if (q->count == 0) {
      waiting = FramesBeingDecoded(s);
    } else {
      VTFrameQueueItem* h = q->items[0];
      if (avctx->codec_id == AV_CODEC_ID_H264 && !s->reorder) {
        head = RemoveFirst(q);
        break;
      }
      // The picture's turn has passed. Up to 30 such pictures in a row are dropped; at the next
      // one the order is taken to have started anew, and the head is returned as the new starting
      // point.
      if (s->last_poc != -1 && h->poc < s->last_poc) {
        if (s->drop_count < 30) {
          av_log(avctx, AV_LOG_ERROR, "drop frame, poc out of order, last poc: %lld, current poc: %lld, pts: %lld\n",
                 static_cast<long long>(s->last_poc), static_cast<long long>(h->poc), static_cast<long long>(h->pts));
          FreeItem(RemoveFirst(q));
          ++s->drop_count;
          continue;
        }
        av_log(avctx, AV_LOG_ERROR, "drop too many frames, reset poc state\n");
        s->last_poc = h->poc - 1;
        s->drop_count = 0;
        head = RemoveFirst(q);
        break;
      }
      // Nothing can fit between this head and the last picture: after 7, a head of 8 goes out
      // without waiting for the queue to fill.
      if (s->last_poc != -1 && h->poc <= s->last_poc + 1) {
        head = RemoveFirst(q);
        break;
      }
      // There is a gap before the head, or no picture has gone out yet. Once the queue has reached
      // the reorder depth, or no input is left, the missing picture is given up and the head goes
      // out.
      if (q->count >= s->reorder_depth || s->eof) {
        if (avctx->codec_id == AV_CODEC_ID_HEVC && s->last_poc != -1) {
          av_log(avctx, AV_LOG_WARNING, "expect poc: %lld, current: %lld, assume frame lost, queue size: %d\n",
                 static_cast<long long>(s->last_poc + 1), static_cast<long long>(h->poc), static_cast<int>(q->count));
          s->last_poc = h->poc - 1;
          s->drop_count = 0;
        }
        head = RemoveFirst(q);
        break;
      }
      waiting = FramesBeingDecoded(s) + q->count;
    }
    // With too few frames under way, waiting may bring nothing. At depth 5, 2 in flight and 1
    // queued make 3 and return EAGAIN, while 3 in flight and 2 queued reach 5 and the session is
    // waited for.
    if (waiting < s->reorder_depth) {
      pthread_mutex_unlock(&s->lock);
      return AVERROR(EAGAIN);
    }
    if (s->session == nullptr) {
      pthread_mutex_unlock(&s->lock);
      return AVERROR_BUG;
    }
    // The session's codec may hold pictures back for reordering until it
    // sees more input, and then nothing arrives however long take waits.
    // Finishing delayed frames returns once the session has delivered all
    // it can; when that brought nothing, the caller is asked for more input
    // (or, once the input has ended, take fails as when the session
    // refuses). The number of polls is bounded besides.
    const int32_t flight = FramesBeingDecoded(s);
    const int64_t queued = q->count;
    videotoolbox::DecompressionSession* session = s->session;
    // The lock is let go during the call, since the callbacks that deliver the pictures need it to
    // reach the queue.
    pthread_mutex_unlock(&s->lock);
    if (videotoolbox::DecompressionSessionFinishDelayedFrames(session) != 0) return AVERROR_EXTERNAL;
    pthread_mutex_lock(&s->lock);
    const bool moved = FramesBeingDecoded(s) != flight || q->count != queued;
    if (!moved || ++polls > kVTAsyncMaxTakePolls) {
      pthread_mutex_unlock(&s->lock);
      if (s->eof) return AVERROR_EXTERNAL;
      return AVERROR(EAGAIN);
    }
    pthread_mutex_unlock(&s->lock);
    // A short pause without the lock gives the callbacks time to add pictures before the head is
    // judged again.
    av_usleep(3000);
    pthread_mutex_lock(&s->lock);
  }
  // The loop is left with the lock held and the head already out of the queue, so from here the
  // item belongs to this function.
  s->last_poc = head->poc;
  s->drop_count = 0;
  pthread_mutex_unlock(&s->lock);

  av_frame_unref(frame);
  // The size is that of the output buffers, which the cv_pix options may have set to something
  // other than the stream's size.
  frame->width = s->cv_pix_width;
  frame->height = s->cv_pix_height;
  frame->format = avctx->pix_fmt;
  frame->sample_aspect_ratio = avctx->sample_aspect_ratio;
  frame->color_range = avctx->color_range;
  frame->colorspace = avctx->colorspace;
  frame->pts = head->pts;
  frame->pkt_duration = head->duration;
  frame->pkt_dts = head->dts;
  // Frames of the VideoToolbox format carry the pixel buffer itself in data[3]. The retain for
  // buf[0] is taken before FreeItem drops the item's own, so the buffer stays alive and the frame
  // ends up with one reference.
  frame->data[3] = reinterpret_cast<uint8_t*>(head->pixel_buffer);
  frame->buf[0] = av_buffer_create(reinterpret_cast<uint8_t*>(head->pixel_buffer->Retain()), 8,
                                   videotoolboxasync_buffer_release, nullptr, AV_BUFFER_FLAG_READONLY);
  FreeItem(head);
  if (frame->buf[0] == nullptr) {
    // The retain taken for the reference is given back with it.
    reinterpret_cast<corevideo::PixelBuffer*>(frame->data[3])->Release();
    frame->data[3] = nullptr;
    return AVERROR(ENOMEM);
  }
  return 0;
}

// ------------------------------------------------------------- decoders

namespace {

// ------------------------------------------------------ format changes

// Whether a NAL unit is a parameter set: H.264 SPS and PPS, HEVC VPS, SPS
// and PPS.
bool VtAsyncIsParameterSet(bool hevc, const uint8_t* nal, size_t size) {
  if (size < 1) return false;
  if (!hevc) {
    // The low five bits of the first byte are the H.264 type: 0x67 gives 7, an SPS.
    const int type = nal[0] & 0x1F;
    return type == 7 || type == 8;
  }
  // The HEVC type sits in bits 1 to 6 of a two-byte header: 0x40, 0x42 and 0x44 give 32, 33 and
  // 34, for VPS, SPS and PPS.
  const int type = (nal[0] >> 1) & 0x3F;
  return size >= 2 && type >= 32 && type <= 34;
}

// The unit's type, below 64 for both codecs, which lets it index the table in
// VtAsyncChangedParameterSets. The unit must have at least one byte.
int VtAsyncParameterSetKind(bool hevc, const uint8_t* nal) { return hevc ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F; }

// A unit without the zero bytes that may follow its last byte.
size_t VtAsyncTrimmedSize(const uint8_t* nal, size_t size) {
  while (size > 0 && nal[size - 1] == 0) --size;
  // Two copies of one parameter set may be followed by different numbers of zero bytes; without
  // them a comparison byte by byte works. A unit of nothing but zeros comes out as 0.
  return size;
}

void VtAsyncAppendUnit(std::vector<uint8_t>* out, const uint8_t* nal, size_t size) {
  static const uint8_t kStart[4] = {0, 0, 0, 1};
  out->insert(out->end(), kStart, kStart + 4);
  out->insert(out->end(), nal, nal + size);
}

// Calls `f(nal, size)` for each NAL unit of Annex B bytes.
template <typename F>
void VtAsyncForEachAnnexBUnit(const uint8_t* data, size_t size, F&& f) {
  // Each round steps over the zeros and the 01 byte of a start code, then searches for the next
  // one, and the bytes between are the unit. Start codes of three and four bytes are handled
  // alike. The walk stops when the search arrives at the end, and empty units are not reported.
  const uint8_t* const end = data + size;
  const uint8_t* nal = vt_avc_find_startcode(data, end);
  while (nal < end) {
    while (nal < end && *nal == 0) ++nal;
    if (nal < end) ++nal;
    const uint8_t* next = vt_avc_find_startcode(nal, end);
    const size_t n = VtAsyncTrimmedSize(nal, static_cast<size_t>(next - nal));
    if (n > 0) f(nal, n);
    nal = next;
  }
}

// The parameter sets of the codec context's extradata (Annex B, avcC or
// hvcC) as Annex B units.
std::vector<uint8_t> VtAsyncExtradataParameterSets(const AVCodecContext* avctx, bool hevc) {
  std::vector<uint8_t> out;
  const uint8_t* d = avctx->extradata;
  const size_t n = avctx->extradata && avctx->extradata_size > 0 ? static_cast<size_t>(avctx->extradata_size) : 0;
  if (n == 0) return out;
  auto take = [&](const uint8_t* nal, size_t size) {
    if (VtAsyncIsParameterSet(hevc, nal, size)) VtAsyncAppendUnit(&out, nal, VtAsyncTrimmedSize(nal, size));
  };
  // The avcC and hvcC records begin with version number 1, while Annex B data begins with the zero
  // bytes of a start code.
  if (d[0] != 1) {
    VtAsyncForEachAnnexBUnit(d, n, take);
    return out;
  }
  size_t at = 0;
  // Reads a unit behind its two-byte big-endian length, so 00 19 means 25 bytes. It returns false
  // when the length or the unit would run past the extradata, and a cut record then yields the
  // units read up to that point.
  auto read_unit = [&]() {
    if (at + 2 > n) return false;
    const size_t len = static_cast<size_t>(d[at] << 8 | d[at + 1]);
    at += 2;
    if (at + len > n) return false;
    take(d + at, len);
    at += len;
    return true;
  };
  if (!hevc) {
    if (n < 6) return out;
    // In avcC the SPS count is the low five bits of byte 5, and the units start at byte 6. One
    // byte with the PPS count follows the last SPS.
    at = 6;
    for (int i = 0, count = d[5] & 0x1F; i < count; ++i)
      if (!read_unit()) return out;
    if (at >= n) return out;
    for (int i = 0, count = d[at++]; i < count; ++i)
      if (!read_unit()) return out;
    return out;
  }
  if (n < 23) return out;
  // In hvcC byte 22 counts the arrays, which start at byte 23. Each has one byte for its type and
  // two for its number of units; the type byte is passed over because take looks at the units' own
  // headers.
  at = 23;
  for (int a = 0, arrays = d[22]; a < arrays; ++a) {
    if (at + 3 > n) return out;
    const int count = d[at + 1] << 8 | d[at + 2];
    at += 3;
    for (int i = 0; i < count; ++i)
      if (!read_unit()) return out;
  }
  return out;
}

// Keeps the sets the session was made from, for comparison with those in later key packets. If
// there are none, or memory runs out, nothing is kept, and the next key packet with parameter sets
// counts as a change.
void VtAsyncRememberSessionParameterSets(AVCodecContext* avctx, VideoToolboxAsyncContext* s) {
  av_freep(&s->session_ps);
  s->session_ps_size = 0;
  const std::vector<uint8_t> sets = VtAsyncExtradataParameterSets(avctx, avctx->codec_id == AV_CODEC_ID_HEVC);
  if (sets.empty()) return;
  s->session_ps = static_cast<uint8_t*>(av_malloc(sets.size()));
  if (s->session_ps == nullptr) return;
  std::memcpy(s->session_ps, sets.data(), sets.size());
  s->session_ps_size = static_cast<int>(sets.size());
}

// Compares whole units byte for byte. The size must leave out trailing zeros, as the stored units
// are compared without theirs.
bool VtAsyncSessionHasUnit(const VideoToolboxAsyncContext* s, const uint8_t* nal, size_t size) {
  bool found = false;
  if (s->session_ps == nullptr) return false;
  VtAsyncForEachAnnexBUnit(s->session_ps, static_cast<size_t>(s->session_ps_size), [&](const uint8_t* u, size_t n) {
    if (n == size && std::memcmp(u, nal, n) == 0) found = true;
  });
  return found;
}

// The parameter sets for a session that decodes this packet: the packet's
// own, and those of the current session of a kind the packet has none of.
// Empty when the packet brings none the session does not already have.
std::vector<uint8_t> VtAsyncChangedParameterSets(const VideoToolboxAsyncContext* s, const AVPacket* pkt, bool hevc) {
  // The packet's sets come first, followed by the session's sets of the kinds it lacks. If a
  // session with VPS, SPS and PPS meets a packet with just a new SPS, the result is the new SPS,
  // then the old VPS and PPS, so the new session again has a full set.
  std::vector<uint8_t> sets;
  bool changed = false;
  bool kinds[64] = {};
  VtAsyncForEachAnnexBUnit(pkt->data, static_cast<size_t>(pkt->size), [&](const uint8_t* nal, size_t n) {
    if (!VtAsyncIsParameterSet(hevc, nal, n)) return;
    if (!VtAsyncSessionHasUnit(s, nal, n)) changed = true;
    kinds[VtAsyncParameterSetKind(hevc, nal)] = true;
    VtAsyncAppendUnit(&sets, nal, n);
  });
  if (!changed) return {};
  if (s->session_ps != nullptr) {
    VtAsyncForEachAnnexBUnit(s->session_ps, static_cast<size_t>(s->session_ps_size), [&](const uint8_t* nal, size_t n) {
      if (!kinds[VtAsyncParameterSetKind(hevc, nal)]) VtAsyncAppendUnit(&sets, nal, n);
    });
  }
  return sets;
}

// A key frame with parameter sets other than the session's: the session
// and the picture-order parser are made again from the new sets, after the
// old session has delivered its pictures. The pictures keep one picture
// order across the change.
int VtAsyncChangeFormat(AVCodecContext* avctx, VideoToolboxAsyncContext* s, const std::vector<uint8_t>& sets) {
  av_log(avctx, AV_LOG_INFO, "parameter sets changed: new videotoolbox session\n");
  ReleaseSession(s);
  // The decoder context owns its extradata, so the old block is freed once the new one is filled.
  // Zeroed padding behind the data lets readers run a little past the end.
  auto* extradata = static_cast<uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (extradata == nullptr) return AVERROR(ENOMEM);
  std::memcpy(extradata, sets.data(), sets.size());
  av_freep(&avctx->extradata);
  avctx->extradata = extradata;
  avctx->extradata_size = static_cast<int>(sets.size());
  const bool hevc = avctx->codec_id == AV_CODEC_ID_HEVC;
  // The parser is made after the extradata was replaced, as it is given the context that holds it.
  // The old parser is freed once the new one exists, so a failed allocation leaves s->parser
  // usable for vtasync_close.
  FFVTCodecParser* parser = hevc ? ffvtcodec_hevc_parser_alloc(avctx) : ffvtcodec_h264_parser_alloc(avctx);
  if (parser == nullptr) return AVERROR(ENOMEM);
  if (hevc) ffvtcodec_hevc_parser_free(&s->parser);
  else ffvtcodec_h264_parser_free(&s->parser);
  s->parser = parser;
  // Creating a session resets these values. They are put back afterwards, so that pictures of the
  // new session continue the count and are not taken for late ones.
  const int64_t last_poc = s->last_poc, poc_base = s->poc_base, last_pts = s->last_pts;
  const int max_poc = s->max_poc, drop_count = s->drop_count;
  pthread_mutex_lock(&s->lock);
  s->vtsession_status = 0;
  pthread_mutex_unlock(&s->lock);
  // A size that came from the old stream is cleared, so the new session takes the new stream's
  // size. A size set through the options stays.
  if (s->cv_pix_size_from_stream) s->cv_pix_width = s->cv_pix_height = 0;
  const int ret = videotoolboxsession_create(avctx);
  s->last_poc = last_poc, s->poc_base = poc_base, s->last_pts = last_pts;
  s->max_poc = max_poc, s->drop_count = drop_count;
  if (ret < 0) return ret;
  VtAsyncRememberSessionParameterSets(avctx, s);
  return 0;
}

int vtasync_close(AVCodecContext* avctx);

// Sets up the queue, the parser and the first session. The callback pointer doubles as the mark of
// an initialised context: vtasync_close does nothing while it is null.
int vtasync_init(AVCodecContext* avctx) {
  VideoToolboxAsyncContext* s = AsyncCtx(avctx);
  if (avctx->width <= 0 || avctx->height <= 0) av_log(avctx, AV_LOG_WARNING, "width or height not set\n");
  avctx->pix_fmt = AV_PIX_FMT_VIDEOTOOLBOX;
  s->decoder_cb = videotoolboxasync_decoder_callback;
  s->cv_pix_fmt = k420f;
  s->packet = av_packet_alloc();
  s->reorder_depth = 5;
  pthread_mutex_init(&s->lock, nullptr);
  s->frame_queue = VTFrameQueueCreate();
  s->failed = s->vtsession_status = s->restart_count = s->generation = s->eof = 0;
  s->parser = avctx->codec_id == AV_CODEC_ID_H264 ? ffvtcodec_h264_parser_alloc(avctx) : ffvtcodec_hevc_parser_alloc(avctx);
  int ret = AVERROR(ENOMEM);
  // This must be read before the session is created, since that step fills in a missing size and
  // the two cases could no longer be told apart.
  s->cv_pix_size_from_stream = s->cv_pix_width < 1 || s->cv_pix_height < 1;
  if (s->packet != nullptr && s->frame_queue != nullptr && s->parser != nullptr) ret = videotoolboxsession_create(avctx);
  if (ret == 0) VtAsyncRememberSessionParameterSets(avctx, s);
  // Nothing of a failed initialisation outlives it.
  if (ret < 0) vtasync_close(avctx);
  return ret;
}

int vtasync_close(AVCodecContext* avctx) {
  VideoToolboxAsyncContext* s = AsyncCtx(avctx);
  if (s == nullptr || s->decoder_cb == nullptr) return 0;
  // Raising the generation first makes the callbacks that ReleaseSession waits for discard their
  // pictures. The lock is let go before that wait, and destroyed after the session is gone.
  pthread_mutex_lock(&s->lock);
  ++s->generation;
  VTFrameQueueClear(s->frame_queue);
  pthread_mutex_unlock(&s->lock);
  ReleaseSession(s);
  if (avctx->codec_id == AV_CODEC_ID_H264) ffvtcodec_h264_parser_free(&s->parser);
  else ffvtcodec_hevc_parser_free(&s->parser);
  VTFrameQueueFree(&s->frame_queue);
  pthread_mutex_destroy(&s->lock);
  av_packet_free(&s->packet);
  av_freep(&s->cv_pix_fmt_type);
  av_freep(&s->session_ps);
  // Zeroing the context also clears decoder_cb, so a second close returns early and frees nothing
  // twice.
  std::memset(s, 0, sizeof(*s));
  return 0;
}

const char* StatusWord(int32_t status) {
  switch (status) {
    case -12903: return "invalid session";
    case -12909: return "bad data";
    case -12911: return "decoder malfunction";
    default: return "unknown";
  }
}

// Drops all pictures and order state, for instance after a seek, but keeps the session. Frames
// still in flight are not waited for; the new generation makes the callback discard them as they
// arrive.
void vtasync_flush(AVCodecContext* avctx) {
  VideoToolboxAsyncContext* s = AsyncCtx(avctx);
  int32_t n = 0;
  int kind = 0;
  bool failed = false;
  if (s->session != nullptr) {
    // The count itself is not used. The query shows whether the session still answers, and a
    // failure is recorded so that the next packet leads to a restart.
    const int32_t status = videotoolbox::DecompressionSessionCopyFramesBeingDecoded(s->session, &n);
    if (HandleVTStatus(avctx, status, &kind) != 0) {
      failed = true;
      av_log(avctx, AV_LOG_WARNING, "videotoolboxasync_decode_flush error session status detected: %s\n",
             StatusWord(status));
    }
  }
  pthread_mutex_lock(&s->lock);
  if (failed) {
    if (kind == kVTSessionRestart) ++s->restart_count;
    s->vtsession_status = kind;
  }
  VTFrameQueueClear(s->frame_queue);
  ++s->generation;
  s->last_poc = -1;
  s->poc_base = 0;
  s->max_poc = 0;
  s->drop_count = 0;
  s->last_pts = AV_NOPTS_VALUE;
  if (avctx->codec_id == AV_CODEC_ID_HEVC) ffvtcodec_hevc_flush(s->parser);
  pthread_mutex_unlock(&s->lock);
  // A packet that was still waiting belongs to the old position. Clearing eof lets decoding go on
  // after the end of input had been reached.
  av_packet_unref(s->packet);
  s->eof = 0;
}

// End of input: returns 0 to go on draining or a failure.
int OnEndOfInput(AVCodecContext* avctx, VideoToolboxAsyncContext* s) {
  if (s->session == nullptr) return 0;
  pthread_mutex_lock(&s->lock);
  const int state = s->vtsession_status;
  // These states cannot be drained: the decoder has given up, the fault is fatal, or restarts have
  // used up their limit of 4.
  if (s->failed || (state == kVTSessionRestart && s->restart_count >= 4) || state == kVTSessionFatal) {
    pthread_mutex_unlock(&s->lock);
    return AVERROR_EXTERNAL;
  }
  // A restart would need further packets, and there are none. Pictures already queued can still go
  // out; with an empty queue the end is reported as a failure.
  if (state != 0) {
    const bool queued = s->frame_queue->count > 0;
    pthread_mutex_unlock(&s->lock);
    if (queued) {
      av_log(avctx, AV_LOG_INFO, "session needs restart while drain to eof, some frames may lost\n");
      return 0;
    }
    av_log(avctx, AV_LOG_ERROR, "session can restart but met eof, can't resume\n");
    return AVERROR_EXTERNAL;
  }
  pthread_mutex_unlock(&s->lock);
  // All pictures in flight must be in the queue before the caller sets eof, because from then on
  // gaps are no longer waited for.
  const int32_t status = videotoolbox::DecompressionSessionWaitForAsynchronousFrames(s->session);
  if (status != 0) {
    av_log(avctx, AV_LOG_ERROR, "VTDecompressionSessionWaitForAsynchronousFrames faild: %s\n", StatusWord(status));
    return AVERROR_EXTERNAL;
  }
  return 0;
}

// Matches the av_malloc of the converted slices, which the block buffer frees through this
// function.
void FreeConvertedBytes(void* block) { av_free(block); }

// Returns one picture, feeding packets until one is ready. A packet stays in s->packet until it
// has been submitted or dropped, so a call that returns early resumes with the same packet. Once
// failed is set, each later call returns an error at once.
int vtasync_receive_frame(AVCodecContext* avctx, AVFrame* frame) {
  VideoToolboxAsyncContext* s = AsyncCtx(avctx);
  if (s->failed) return AVERROR_EXTERNAL;
  int ret = videotoolboxasync_session_take_frame(avctx, frame);
  if (ret != AVERROR(EAGAIN)) return ret;
  const bool hevc = avctx->codec_id == AV_CODEC_ID_HEVC;
  for (;;) {
    // A size below 1 means that no packet is waiting. Finished pictures are taken before each new
    // packet is fetched, which keeps the queue short.
    while (s->packet->size < 1) {
      ret = videotoolboxasync_session_take_frame(avctx, frame);
      if (ret == 0) {
        if (s->last_pts != AV_NOPTS_VALUE && frame->pts != AV_NOPTS_VALUE && frame->pts < s->last_pts)
          av_log(avctx, AV_LOG_ERROR, "unexpected frame order, last pts: %lld, current: %lld\n",
                 static_cast<long long>(s->last_pts), static_cast<long long>(frame->pts));
        s->last_pts = frame->pts;
        return 0;
      }
      if (ret != AVERROR(EAGAIN)) return ret;
      // With eof set, take_frame returns the queued pictures without regard to the reorder depth,
      // so EAGAIN now means that none are left.
      if (s->eof) return AVERROR_EOF;
      ret = ffvt_decode_get_packet(avctx, s->packet);
      if (ret == AVERROR_EOF) {
        ret = OnEndOfInput(avctx, s);
        if (ret < 0) return ret;
        s->eof = 1;
        continue;
      }
      if (ret < 0) return ret;
    }

    pthread_mutex_lock(&s->lock);
    const int state = s->vtsession_status;
    bool restart = false;
    if (state == kVTSessionRestart) {
      // The limit counts failures and restarts alike. If one picture fails in the callback each
      // time, the count goes 1, 2 with the first restart and 3, 4 with the second, and the third
      // failure is final. A good picture sets it back to 0.
      if (s->restart_count < 4) {
        ++s->restart_count;
        restart = true;
      } else {
        s->failed = 1;
        pthread_mutex_unlock(&s->lock);
        return AVERROR_EXTERNAL;
      }
    } else if (state == kVTSessionFatal) {
      s->failed = 1;
      pthread_mutex_unlock(&s->lock);
      return AVERROR_EXTERNAL;
    } else if (state == kVTSessionPixelTransfer) {
      // Uncounted by restart_count, but bounded: a transfer that keeps
      // failing without a good picture in between is given up.
      if (++s->transfer_restarts > kVTAsyncMaxTransferRestarts) {
        av_log(avctx, AV_LOG_ERROR, "pixel transfer keeps failing after %d restarts\n", kVTAsyncMaxTransferRestarts);
        s->failed = 1;
        pthread_mutex_unlock(&s->lock);
        return AVERROR_EXTERNAL;
      }
      restart = true;
    } else if (state != 0) {
      av_log(avctx, AV_LOG_ERROR, "error: unkown vtsession_status %d\n", state);
      restart = true;
    }
    pthread_mutex_unlock(&s->lock);
    if (restart) {
      av_log(avctx, AV_LOG_WARNING, "restart videotoolbox session\n");
      // The status is cleared after the old session has gone, because its last callbacks may still
      // write to it.
      ReleaseSession(s);
      pthread_mutex_lock(&s->lock);
      s->vtsession_status = 0;
      pthread_mutex_unlock(&s->lock);
      ret = videotoolboxsession_create(avctx);
      if (ret < 0) {
        av_log(avctx, AV_LOG_ERROR, "failed restart videotoolbox session\n");
        s->failed = 1;
        return ret;
      }
    }

    AVPacket* pkt = s->packet;
    if (pkt->flags & AV_PKT_FLAG_KEY) {
      // Parameter sets are looked at in key packets alone, where a new session can begin. An empty
      // result is the usual case of repeated, identical sets.
      const std::vector<uint8_t> sets = VtAsyncChangedParameterSets(s, pkt, hevc);
      if (!sets.empty()) {
        // The old session's pictures go out first, in picture order, as at
        // the end of the input; the packet waits for the new session.
        if (s->session != nullptr) videotoolbox::DecompressionSessionWaitForAsynchronousFrames(s->session);
        const int eof = s->eof;
        // With eof set for this one call, the queue gives up its head even across a gap. Each call
        // returns one old picture and leaves the packet waiting; when the queue is empty, EAGAIN
        // leads on to the new session.
        s->eof = 1;
        ret = videotoolboxasync_session_take_frame(avctx, frame);
        s->eof = eof;
        if (ret == 0) {
          s->last_pts = frame->pts;
          return 0;
        }
        if (ret != AVERROR(EAGAIN)) return ret;
        ret = VtAsyncChangeFormat(avctx, s, sets);
        if (ret < 0) {
          av_log(avctx, AV_LOG_ERROR, "failed restart videotoolbox session\n");
          s->failed = 1;
          return ret;
        }
      }
    }
    // A new session has no reference pictures, so anything before its first key frame is dropped.
    // This holds after a restart as well.
    if (!s->session_started && !(pkt->flags & AV_PKT_FLAG_KEY)) {
      av_log(avctx, AV_LOG_DEBUG, "drop non-key frame, the first packet for session requires to be key frame\n");
      av_packet_unref(pkt);
      continue;
    }

    // A slice can grow by a byte when a three-byte start code becomes a four-byte length: 103
    // bytes turn into 104. The extra 1024 bytes leave room for this, and the check before each
    // copy catches packets with more slices than that.
    const int capacity = pkt->size + 1024;
    auto* out = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(capacity)));
    if (out == nullptr) {
      av_log(nullptr, AV_LOG_ERROR, "vt_avc_parse_nal_units av_malloc %d failed\n", capacity);
      av_log(avctx, AV_LOG_ERROR, "vt_avc_parse_nal_units error: %d\n", AVERROR(ENOMEM));
      av_log(avctx, AV_LOG_ERROR, "videotoolbox session failed send packet %d \n", AVERROR(ENOMEM));
      return AVERROR(ENOMEM);
    }
    int written = 0, slices = 0;
    const uint8_t* span = nullptr;
    int span_size = 0;
    const uint8_t* const end = pkt->data + pkt->size;
    const uint8_t* nal = vt_avc_find_startcode(pkt->data, end);
    bool overflow = false;
    while (nal < end) {
      while (nal < end && *nal == 0) ++nal;
      if (nal < end) ++nal;  // the 01 byte
      const uint8_t* next = vt_avc_find_startcode(nal, end);
      const int size = static_cast<int>(next - nal);
      // Picks out slice units by masks. For HEVC the first test accepts types 0 to 9 and the
      // second 16 to 23, so 0x26, type 19, passes. For H.264 the mask ignores bit 2, which lets
      // types 1 and 5 through: 0x65 & 0x1B is 1. Parameter sets and other units stay out of the
      // sample.
      const bool slice = size > 0 && (hevc ? ((nal[0] & 0x7C) < 0x14 || (nal[0] & 0x70) == 0x20) : (nal[0] & 0x1B) == 1);
      if (slice) {
        if (written + size + 4 >= capacity) {
          av_log(nullptr, AV_LOG_ERROR,
                 "vt_avc_parse_nal_units slice_count %d, (out_offset %d + nalu_size %d ) > out_capacity %d\n", slices,
                 written, size, capacity);
          overflow = true;
          break;
        }
        // The length is written with its highest byte first: 258 becomes 00 00 01 02.
        out[written] = static_cast<uint8_t>(size >> 24);
        out[written + 1] = static_cast<uint8_t>(size >> 16);
        out[written + 2] = static_cast<uint8_t>(size >> 8);
        out[written + 3] = static_cast<uint8_t>(size);
        std::memcpy(out + written + 4, nal, static_cast<size_t>(size));
        written += size + 4;
        if (slices++ == 0) {
          // The parser gets just the first slice, which is enough for the picture's type and
          // order. The three bytes before it are the 00 00 01 of its start code.
          span = nal - 3;
          span_size = size + 3;
        }
      }
      nal = next;
    }
    if (overflow) {
      av_log(avctx, AV_LOG_ERROR, "vt_avc_parse_nal_units error: %d\n", AVERROR_INVALIDDATA);
      av_log(avctx, AV_LOG_ERROR, "videotoolbox session failed send packet %d \n", AVERROR_INVALIDDATA);
      av_free(out);
      return AVERROR_INVALIDDATA;
    }
    // A packet with nothing but parameter sets or other side units ends here; it was used above if
    // its sets were new.
    if (slices == 0) {
      av_free(out);
      av_log(avctx, AV_LOG_DEBUG, "no video data in packet, packet size: %d, packet pts: %lld\n", pkt->size,
             static_cast<long long>(pkt->pts));
      av_packet_unref(pkt);
      continue;
    }

    // The parser reads a padded copy: the span may end at the packet's end.
    std::vector<uint8_t> unit(span, span + span_size);
    unit.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    if (hevc) {
      const int r = ffvtcodec_hevc_parse(s->parser, unit.data(), span_size);
      // The parser marks pictures that should not be decoded, and they are dropped before the
      // session sees them. A parse error is merely logged, and the packet is still submitted.
      if (r >= 0 && s->parser->skip) {
        const auto* hs = static_cast<const ffvt::HevcParserState*>(ffvtcodec_hevc_context(s->parser));
        const int poc = hs ? hs->poc : 0;
        const int max_ra = hs ? hs->max_ra : 0;
        const int pt = s->parser->pict_type;
        av_log(avctx, AV_LOG_WARNING, "skip packet, pts: %lld, poc: %d, max_ra: %d, type: %s\n",
               static_cast<long long>(pkt->pts), poc, max_ra, pt == 1 ? "I" : pt == 2 ? "P" : "B");
        av_free(out);
        av_packet_unref(pkt);
        continue;
      }
      if (r < 0) av_log(avctx, AV_LOG_ERROR, "parse hevc nalu error: %d\n", r);
    } else {
      const int r = ffvtcodec_h264_parse(s->parser, unit.data(), span_size);
      if (r < 0) av_log(avctx, AV_LOG_ERROR, "pasre h264 nalu error: %d\n", r);
    }

    coremedia::BlockBuffer* block = nullptr;
    coremedia::SampleBuffer* sample = nullptr;
    // On success the block owns the converted bytes and frees them through FreeConvertedBytes; on
    // failure they are still ours. The local block reference is given back whether or not a sample
    // came of it.
    if (coremedia::BlockBuffer::CreateWithMemoryBlock(out, static_cast<size_t>(written), FreeConvertedBytes, &block) != 0) {
      av_free(out);
    } else {
      // No times go with the sample: the callback ignores the times it is given and takes them
      // from the sample info.
      coremedia::SampleTiming timing{coremedia::TimeInvalid(), coremedia::TimeInvalid(), coremedia::TimeInvalid()};
      coremedia::SampleBuffer::Create(block, true, s->cm_fmt_desc, timing, &sample);
      block->Release();
    }
    if (sample == nullptr) {
      av_log(avctx, AV_LOG_ERROR, "videotoolbox_sample_buffer_create failed\n");
      av_log(avctx, AV_LOG_ERROR, "videotoolbox session failed send packet %d \n", AVERROR_EXTERNAL);
      return AVERROR_EXTERNAL;
    }

    const int p = s->parser->output_picture_number;
    // A count of 0 after higher ones starts a new sequence, whose counts must follow the old ones.
    // After 0, 4, 2, 6 the base becomes 0 + 6 + 1 = 7, so the next pictures 0 and 4 are queued as
    // 7 and 11. As 7 directly follows 6, take_frame sees no gap.
    if (p == 0 && s->max_poc != 0) {
      const int64_t base = s->poc_base + s->max_poc + 1;
      av_log(avctx, AV_LOG_DEBUG, "change poc base: %lld -> %lld\n", static_cast<long long>(s->poc_base),
             static_cast<long long>(base));
      s->poc_base = base;
      s->max_poc = 0;
    } else if (p != 0 && p > s->max_poc) {
      s->max_poc = p;
    }
    // Carries the packet's times, order and generation to the callback. Once the session accepts
    // the sample, the record belongs to the callback, which may free it before the submitting call
    // has returned.
    auto* info = static_cast<VTAsyncSampleInfo*>(av_mallocz(sizeof(VTAsyncSampleInfo)));
    if (info == nullptr) {
      sample->Release();
      return AVERROR(ENOMEM);
    }
    info->generation = s->generation;
    info->pts = pkt->pts;
    info->duration = pkt->duration;
    info->dts = pkt->dts;
    info->poc = s->poc_base + p;
    info->pict_type = s->parser->pict_type;
    info->owner = s;
    uint32_t info_flags = 0;
    const int32_t status = videotoolbox::DecompressionSessionDecodeFrame(
        s->session, sample, videotoolbox::kVTDecodeFrame_EnableAsynchronousDecompression, info, &info_flags);
    int kind = 0;
    ret = HandleVTStatus(avctx, status, &kind);
    if (ret != 0) {
      // A refused submission makes no callback: its sample info is ours.
      av_free(info);
      pthread_mutex_lock(&s->lock);
      if (kind == kVTSessionRestart) ++s->restart_count;
      s->vtsession_status = kind;
      pthread_mutex_unlock(&s->lock);
    }
    sample->Release();
    s->session_started = 1;
    // A fatal refusal ends the call. After any other, this packet is given up, and the recorded
    // status brings a new session when the next packet is handled.
    if (ret != 0 && kind == kVTSessionFatal) {
      av_log(avctx, AV_LOG_ERROR, "videotoolbox session failed send packet %d \n", ret);
      return ret;
    }
    av_packet_unref(pkt);
  }
}

#define OFFSET(x) offsetof(VideoToolboxAsyncContext, x)
#define VD (AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM)
// By default the output is 8-bit video range whatever the stream holds; "auto" follows the stream
// instead. A width or height of 0 means the stream's size.
const AVOption ff_videotoolboxasync_vdec_options[] = {
    {"cv_pix_fmt_type",
     "kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange(default), kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, auto",
     OFFSET(cv_pix_fmt_type), AV_OPT_TYPE_STRING, {.str = "kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange"}, 0, 0, VD},
    {"cv_pix_width", "cv_pix_width", OFFSET(cv_pix_width), AV_OPT_TYPE_INT, {.i64 = 0}, 0, INT_MAX, VD},
    {"cv_pix_height", "cv_pix_height", OFFSET(cv_pix_height), AV_OPT_TYPE_INT, {.i64 = 0}, 0, INT_MAX, VD},
    {"force_10bit_output_nv12", "force_10bit_output_nv12", OFFSET(force_10bit_output_nv12), AV_OPT_TYPE_BOOL,
     {.i64 = 0}, 0, 1, VD},
    {nullptr},
};
#undef OFFSET
#undef VD

const AVClass ff_h264_videotoolboxasync_dec_class = {
    "h264_videotoolboxasync", av_default_item_name, ff_videotoolboxasync_vdec_options, LIBAVUTIL_VERSION_INT,
};
const AVClass ff_hevc_videotoolboxasync_dec_class = {
    "hevc_videotoolboxasync", av_default_item_name, ff_videotoolboxasync_vdec_options, LIBAVUTIL_VERSION_INT,
};

// The entry with AV_PIX_FMT_NONE ends the list.
const AVCodecHWConfig videotoolboxasync_hw_configs[] = {
    {AV_PIX_FMT_VIDEOTOOLBOX, AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX | AV_CODEC_HW_CONFIG_METHOD_AD_HOC,
     AV_HWDEVICE_TYPE_VIDEOTOOLBOX},
    {AV_PIX_FMT_NONE, 0, AV_HWDEVICE_TYPE_NONE},
};

// The delay capability fits the queue: pictures still come out after the last packet has gone in.
constexpr int kAsyncCaps = AV_CODEC_CAP_DELAY | AV_CODEC_CAP_AVOID_PROBING | AV_CODEC_CAP_HARDWARE;

}  // namespace

// The mp4toannexb filter gives packets start codes, which the slice search in
// vtasync_receive_frame depends on. The decoding time stamp is set by take_frame from the packet
// that held the picture.
extern const FFVTCodec ff_h264_videotoolboxasync_decoder = {
    "h264_videotoolboxasync", "H.264 iOS videotoolbox async decoder", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, kAsyncCaps,
    &ff_h264_videotoolboxasync_dec_class, sizeof(VideoToolboxAsyncContext), vtasync_init, vtasync_close,
    vtasync_receive_frame, vtasync_flush, nullptr, "h264_mp4toannexb", nullptr, videotoolboxasync_hw_configs,
    "videotoolboxasync", 0, FFVT_CODEC_CAP_SETS_PKT_DTS,
};

extern const FFVTCodec ff_hevc_videotoolboxasync_decoder = {
    "hevc_videotoolboxasync", "H.265 iOS videotoolbox async decoder", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_HEVC, kAsyncCaps,
    &ff_hevc_videotoolboxasync_dec_class, sizeof(VideoToolboxAsyncContext), vtasync_init, vtasync_close,
    vtasync_receive_frame, vtasync_flush, nullptr, "hevc_mp4toannexb", nullptr, videotoolboxasync_hw_configs,
    "videotoolboxasync", 0, FFVT_CODEC_CAP_SETS_PKT_DTS,
};
