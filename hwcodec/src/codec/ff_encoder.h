/*
 * Callers work through the abstract interface: open the encoder, send frames, receive packets, and
 * read its context when setting up a stream. The concrete class takes a context built elsewhere
 * and owns it until it is destroyed.
 */
#pragma once

// One FFmpeg encoder behind the codec layer's encoder interface.

#include <memory>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace hwcodec {

enum class HWAccelType : int { None = 0 };

struct AVCodecContextDeleter {
  void operator()(AVCodecContext* context) const;
};

class IEncoder {
 public:
  virtual ~IEncoder() = default;
  virtual int Open() = 0;
  // A null frame flushes the encoder.
  virtual int SendFrame(const AVFrame* frame) = 0;
  virtual int ReceivePacket(AVPacket* packet) = 0;
  virtual AVCodecContext* Context() const = 0;
};

class FfEncoder : public IEncoder {
 public:
  FfEncoder(std::unique_ptr<AVCodecContext, AVCodecContextDeleter> context, HWAccelType accel);
  int Open() override;
  int SendFrame(const AVFrame* frame) override;
  int ReceivePacket(AVPacket* packet) override;
  // The pointer is only lent: it dies with this encoder, so a caller must not free it.
  AVCodecContext* Context() const override { return context_.get(); }

 private:
  std::unique_ptr<AVCodecContext, AVCodecContextDeleter> context_;
  HWAccelType accel_;
  bool opened_ = false;
};

}  // namespace hwcodec
