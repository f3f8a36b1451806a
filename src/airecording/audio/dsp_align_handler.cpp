/*
 * Passes microphone and speaker views to the signal processing library's alignment handler,
 * converting them to its struct on the way in and copying the result back on the way out.
 */
#include "airecording/audio/dsp_align_handler.h"

#include "asp_align_handler.h"

namespace Rureva {

namespace {

vxa::asp::AudioData DspView(const AlignAudioView& v) {
  vxa::asp::AudioData d;
  d.data = v.data;
  d.size = v.size;
  d.channels = v.channels;
  d.channel_index = v.channel_index;
  d.samplerate = v.samplerate;
  return d;
}

}  // namespace

DspAlignHandler::DspAlignHandler(const AlignHandlerConfig& config)
    : impl_(std::make_unique<vxa::asp::AspAlignHandlerImpl>(vxa::asp::AspAlignConfig{
          config.samplerate, config.cache, config.max_ahead_delay, config.max_behind_delay})) {}

DspAlignHandler::~DspAlignHandler() = default;

int DspAlignHandler::Init() { return impl_->Init(); }

int DspAlignHandler::Process(const AlignAudioView& mic, const AlignAudioView& speaker, AlignAudioView& out) {
  // The library fills in its own struct, so data, size and rate are copied back; out's channel
  // fields stay as passed.
  vxa::asp::AudioData o = DspView(out);
  const int r = impl_->Process(DspView(mic), DspView(speaker), o);
  out.data = o.data;
  out.size = o.size;
  out.samplerate = o.samplerate;
  return r;
}

}  // namespace Rureva
