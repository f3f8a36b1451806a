#pragma once

// The recorder's alignment handler backed by the audio signal processing
// library: delay alignment of the system audio against its echo in the
// microphone, average, and the microphone chain in the application's
// configuration (single-band gain control with its level-dependent limit).

#include <memory>

#include "airecording/audio/align_handler_seam.h"

namespace vxa {
namespace asp {
class AspAlignHandlerImpl;
}  // namespace asp
}  // namespace vxa

namespace Rureva {

class DspAlignHandler : public AlignHandler {
 public:
  explicit DspAlignHandler(const AlignHandlerConfig& config);
  ~DspAlignHandler() override;
  int Init() override;
  int Process(const AlignAudioView& mic, const AlignAudioView& speaker, AlignAudioView& out) override;

 private:
  std::unique_ptr<vxa::asp::AspAlignHandlerImpl> impl_;
};

}  // namespace Rureva
