#pragma once

#include <cstdint>
#include <memory>

namespace vxa {
namespace asp {

struct objALIGN;
struct objQVO3;

struct AspAlignConfig {
  int32_t samplerate;
  int32_t cache;
  int32_t max_ahead_delay;
  int32_t max_behind_delay;
};

// Non-owning view of one interleaved float buffer (full scale 1.0).
struct AudioData {
  float* data = nullptr;
  int32_t size = 0;  // bytes
  int32_t channels = 1;
  int32_t channel_index = 0;
  int32_t samplerate = 0;
};

// Result codes of Init and Process.
enum AspAlignStatus : int {
  kAspAlignOk = 0,
  kAspAlignNullInput = 200,
  kAspAlignMismatch = 430,
  kAspAlignStepBase = 1100,
  kAspAlignInitCore = 1101,
  kAspAlignInitChain = 1102,
};

// Aligns the system audio with its echo in the microphone, averages the two
// and runs the mix through the microphone chain (single-band gain control
// only). One thread calls Init and Process.
class AspAlignHandler {
 public:
  explicit AspAlignHandler(const AspAlignConfig& config);
  ~AspAlignHandler();
  AspAlignHandler(const AspAlignHandler&) = delete;
  AspAlignHandler& operator=(const AspAlignHandler&) = delete;

  int Init();
  // The output view points into the handler's buffer until the next call.
  int Process(const AudioData& mic, const AudioData& speaker, AudioData& out);
  void Reset();

  const AspAlignConfig& config() const { return config_; }

 private:
  AspAlignConfig config_;
  objALIGN* align_ = nullptr;
  objQVO3* chain_ = nullptr;
  float* out_buf_ = nullptr;
  int32_t* mic_buf_ = nullptr;
  int32_t* spk_buf_ = nullptr;
};

class AspAlignHandlerImpl {
 public:
  explicit AspAlignHandlerImpl(const AspAlignConfig& config);
  int Init();
  int Process(const AudioData& mic, const AudioData& speaker, AudioData& out);

 private:
  std::shared_ptr<AspAlignHandler> handler_;
};

}  // namespace asp
}  // namespace vxa
