#pragma once

// Decompression and compression sessions. Each session runs its codec on a
// named worker thread of its own and reports every submitted frame once,
// through the output callback, on that thread. Decoded pictures arrive as
// pixel buffers in the format the destination attributes ask for.
//
// There is no video hardware behind the sessions: a session asked to
// require hardware logs one note and decodes in software, as a machine
// without the hardware has to.
//
// Tests script outcomes (failed creation, failed submissions, failed or
// dropped pictures) through script().

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "corevideo/coremedia.h"
#include "corevideo/corevideo.h"

namespace videotoolbox {

using OSStatus = int32_t;

enum : OSStatus {
  kVTPropertyNotSupportedErr = -12900,
  kVTParameterErr = -12902,
  kVTInvalidSessionErr = -12903,
  kVTAllocationFailedErr = -12904,
  kVTPixelTransferNotSupportedErr = -12905,
  kVTCouldNotFindVideoDecoderErr = -12906,
  kVTCouldNotFindVideoEncoderErr = -12908,
  kVTVideoDecoderBadDataErr = -12909,
  kVTVideoDecoderUnsupportedDataFormatErr = -12910,
  kVTVideoDecoderMalfunctionErr = -12911,
  kVTVideoEncoderMalfunctionErr = -12912,
  kVTVideoDecoderNotAvailableNowErr = -12913,
  kVTPixelTransferNotPermittedErr = -12218,
};

// The largest picture a decompression session decodes, in pixels: that of
// the highest H.264 and HEVC levels (139,264 macroblocks, 8192 x 4352). A
// format that claims more is refused at creation with
// kVTVideoDecoderUnsupportedDataFormatErr, and the session's codec allocates
// no picture beyond it whatever the data says.
constexpr int64_t kVTMaxDecodePixels = int64_t{139264} * 256;

constexpr uint32_t kVTDecodeFrame_EnableAsynchronousDecompression = 1;
constexpr uint32_t kVTDecodeInfo_Asynchronous = 1;
constexpr uint32_t kVTDecodeInfo_FrameDropped = 2;
constexpr uint32_t kVTEncodeInfo_Asynchronous = 1;
constexpr uint32_t kVTEncodeInfo_FrameDropped = 2;

struct DecoderChoice {
  bool enable_hardware = false;
  bool require_hardware = false;
};

struct DestinationAttributes {
  corevideo::OSType pixel_format = 0;  // 0: the codec's own 4:2:0 layout as NV12
  int width = 0, height = 0;           // 0: the picture's size
  bool io_surface = false;
  bool opengl_compatible = false;
};

// image is null for a failed or dropped picture; the callback retains it
// to keep it.
using DecompressionOutputCallback = void (*)(void* refcon, void* source_frame_refcon, OSStatus status,
                                             uint32_t info_flags, corevideo::PixelBuffer* image,
                                             coremedia::Time presentation, coremedia::Time duration);
struct DecompressionOutputCallbackRecord {
  DecompressionOutputCallback callback = nullptr;
  void* refcon = nullptr;
};

class DecompressionSession;

OSStatus DecompressionSessionCreate(const coremedia::FormatDescription* format, const DecoderChoice* choice,
                                    const DestinationAttributes* attributes,
                                    const DecompressionOutputCallbackRecord* output, DecompressionSession** out);
// A submission that fails makes no callback.
OSStatus DecompressionSessionDecodeFrame(DecompressionSession* session, coremedia::SampleBuffer* sample,
                                         uint32_t flags, void* source_frame_refcon, uint32_t* info_flags_out);
// Returns once every picture the codec can give without more input has been
// delivered. Pictures the codec holds back for reordering stay held.
OSStatus DecompressionSessionFinishDelayedFrames(DecompressionSession* session);
// Drains the codec: every submitted frame has been reported when it returns.
OSStatus DecompressionSessionWaitForAsynchronousFrames(DecompressionSession* session);
// The number of submitted frames not yet reported.
OSStatus DecompressionSessionCopyFramesBeingDecoded(DecompressionSession* session, int32_t* count);
// Stops the session; frames not yet reported are reported as dropped
// before it returns, and no callback comes afterwards.
void DecompressionSessionInvalidate(DecompressionSession* session);
void DecompressionSessionRelease(DecompressionSession* session);

struct EncoderChoice {
  bool enable_hardware = false;
  bool require_hardware = false;
};

struct SourceAttributes {
  corevideo::OSType pixel_format = 0;
  int width = 0, height = 0;
};

using CompressionOutputCallback = void (*)(void* refcon, void* source_frame_refcon, OSStatus status,
                                           uint32_t info_flags, coremedia::SampleBuffer* sample);

class CompressionSession;

OSStatus CompressionSessionCreate(int32_t width, int32_t height, coremedia::CodecType codec,
                                  const EncoderChoice* choice, const SourceAttributes* source,
                                  CompressionOutputCallback output, void* refcon, CompressionSession** out);
OSStatus CompressionSessionSetRealTime(CompressionSession* session, bool realtime);
// 0.0 (smallest) to 1.0 (best).
OSStatus CompressionSessionSetQuality(CompressionSession* session, float quality);
OSStatus CompressionSessionPrepareToEncodeFrames(CompressionSession* session);
// The session keeps a reference to the image until it has been encoded.
OSStatus CompressionSessionEncodeFrame(CompressionSession* session, corevideo::PixelBuffer* image,
                                       coremedia::Time presentation, coremedia::Time duration,
                                       void* source_frame_refcon, uint32_t* info_flags_out);
OSStatus CompressionSessionCompleteFrames(CompressionSession* session, coremedia::Time until);
void CompressionSessionInvalidate(CompressionSession* session);
void CompressionSessionRelease(CompressionSession* session);

// The quality a compression session uses until it is told one.
constexpr float kDefaultQuality = 0.97f;

// Scripted outcomes. Each list is taken from the front, one entry per event
// of its kind, in every session of the process.
struct Script {
  std::mutex mutex;
  std::deque<OSStatus> create;    // statuses of the next session creations
  std::deque<OSStatus> submit;    // statuses of the next submissions (decode and encode)
  std::deque<OSStatus> output;    // statuses of the next pictures or samples (0: as usual); a failed one is not decoded
  int drop_outputs = 0;           // next pictures or samples reported dropped with status 0 and no image
  // Next encoded samples held back past CompleteFrames: the compression
  // session reports them late, from its worker, as it is invalidated.
  int late_outputs = 0;
  std::deque<OSStatus> wait;      // statuses of the next waits for asynchronous frames
  std::deque<OSStatus> property;  // statuses of the next frames-being-decoded queries
  int sessions_created = 0;       // counted, not scripted
  int delayed_finishes = 0;       // calls of DecompressionSessionFinishDelayedFrames, counted
  // What the last compression session was created with, and the layout of
  // the last image submitted to one: recorded, not scripted.
  EncoderChoice created_choice;
  bool created_with_source = false;
  SourceAttributes created_source;
  struct ImageLayout {
    corevideo::OSType format = 0;
    size_t data_size = 0;
    std::vector<size_t> widths, heights, bytes_per_row;
  } submitted_image;
  void Reset();
};
Script& script();

}  // namespace videotoolbox
