/*
 * Wraps an FFmpeg encoder context that it owns, and turns FFmpeg's results into the status codes
 * of this library. Open must succeed before SendFrame and ReceivePacket do anything but return
 * kNotReady; repeating it after success has no effect.
 */
#include "codec/ff_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "codec/hw_status.h"
#include "llog/llog.h"

namespace hwcodec {

void AVCodecContextDeleter::operator()(AVCodecContext* context) const {
  if (context) avcodec_free_context(&context);
}

FfEncoder::FfEncoder(std::unique_ptr<AVCodecContext, AVCodecContextDeleter> context, HWAccelType accel)
    : context_(std::move(context)), accel_(accel) {}

int FfEncoder::Open() {
  if (opened_) return kOk;
  if (!context_) return kInvalidArgument;
  const int r = avcodec_open2(context_.get(), context_->codec, nullptr);
  if (r < 0) {
    LLOGE << "avcodec_open2 (encoder) failed: " << FFErrStr(r);
    return kOpenFailed;
  }
  opened_ = true;
  return kOk;
}

namespace {
// EAGAIN is normal flow and is not logged: after a send it means packets must be received first,
// after a receive that more frames are needed. End of stream follows once a null frame has been
// sent and the packets are drained.
int FfEncoderMapStatus(int r, const char* what) {
  if (r == 0) return kOk;
  if (r == AVERROR_EOF) return kEndOfStream;
  if (r == AVERROR(EAGAIN)) return kTryAgain;
  LLOGW << what << FFErrStr(r);
  return kRuntimeFailure;
}
}  // namespace

int FfEncoder::SendFrame(const AVFrame* frame) {
  if (!opened_) return kNotReady;
  return FfEncoderMapStatus(avcodec_send_frame(context_.get(), frame), "avcodec_send_frame failed: ");
}

int FfEncoder::ReceivePacket(AVPacket* packet) {
  if (!opened_) return kNotReady;
  if (!packet) return kInvalidArgument;
  return FfEncoderMapStatus(avcodec_receive_packet(context_.get(), packet), "avcodec_receive_packet failed: ");
}

}  // namespace hwcodec
