/*
 * Turns a microphone buffer and a system audio buffer into one mono mix. Process picks one channel
 * from each view, converts it to int32, has align_process line the two up, averages them, runs the
 * mix through the chain and converts it to float in a buffer the handler owns. Init builds the
 * aligner, chain and buffers for one frame count, and Process calls it again when that count
 * changes or a part is not built yet.
 */
#include "asp_align_handler.h"

#include <cstdlib>
#include <cstring>

#include "asp_qvo3.h"
#include "mix_align.h"
#include "util/vxa_log.h"

namespace vxa {
namespace asp {

namespace {

// The two scales are not inverses. An input of 1.0 becomes 214748300, about a tenth of the int32
// range, which leaves some 20 dB of headroom; the way out maps the full range to 1.0.
constexpr float kHandlerScaleIn = 214748300.0f;
constexpr double kHandlerScaleOut = 1.0 / 2147483648.0;

objQVO3Config HandlerChainConfig(const AspAlignConfig& c) {
  objQVO3Config q;
  std::memset(&q, 0, sizeof(q));
  q.in_channels = 1;
  q.sample_rate = c.samplerate;
  q.frame_len = c.cache;
  q.out_channels = 1;
  q.delivered_channels = 1;
  q.agc_target = 1050000000.0f;
  q.agc_max_gain = 10.0f;
  q.agc_knee = 2.0f;
  q.agc_release = 50.0f;
  q.agc_divisor = 1.0f;
  q.input_gain = 1.0f;
  q.att_threshold = 150.0f;
  q.att_slope = 1.5f;
  q.att_floor = 5.0f;
  q.agc_switch = 1;
  q.att_switch = 1;
  q.device_variant = 8;
  return q;
}

// Saturating conversion: out-of-range or non-finite input never reaches an
// undefined float-to-int conversion.
int32_t HandlerToQ31(float v) {
  const float x = v * kHandlerScaleIn;
  if (!(x == x)) return 0;
  // 2147483520 is the largest float below 2^31, so whatever passes both bounds fits in int32. An
  // input of 10.5 scales to about 2254857150 and gives INT32_MAX.
  if (x >= 2147483520.0f) return INT32_MAX;
  if (x <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(x);
}

// A view must name a channel inside its stride and hold whole frames.
bool HandlerViewOk(const AudioData& v) {
  return v.channels > 0 && v.channel_index >= 0 && v.channel_index < v.channels && v.size >= 0;
}

}  // namespace

AspAlignHandler::AspAlignHandler(const AspAlignConfig& config) : config_(config) {
  VXA_LOGI("AspAlignHandler config [samplerate:%d, cache:%d, max_ahead_delay:%d, max_behind_delay:%d]",
           config_.samplerate, config_.cache, config_.max_ahead_delay, config_.max_behind_delay);
}

AspAlignHandler::~AspAlignHandler() { Reset(); }

int AspAlignHandler::Init() {
  Reset();
  VXA_LOGI("AspAlignHandler Init. cache:%d", config_.cache);
  // One channel, no starting delay, mode 3 and one required repeat: a new delay takes effect at
  // the third equal estimate in a row.
  align_ = align_init(1, config_.cache, config_.max_ahead_delay, config_.max_behind_delay, kAlignUnset, 3, 1);
  if (!align_) {
    VXA_LOGE("AspAlignHandler Init: align_init failed");
    return kAspAlignInitCore;
  }
  align_reset(align_);
  const objQVO3Config q = HandlerChainConfig(config_);
  chain_ = aspQVO3InitApi(&q);
  if (!chain_) {
    VXA_LOGE("AspAlignHandler Init: aspQVO3InitApi failed");
    // align_ stays set here, but the null chain_ makes the next Process run Init again, which
    // frees it first.
    return kAspAlignInitChain;
  }
  const size_t n = 2 * static_cast<size_t>(config_.cache);
  out_buf_ = static_cast<float*>(std::calloc(n, sizeof(float)));
  mic_buf_ = static_cast<int32_t*>(std::calloc(n, sizeof(int32_t)));
  spk_buf_ = static_cast<int32_t*>(std::calloc(n, sizeof(int32_t)));
  if (!out_buf_ || !mic_buf_ || !spk_buf_) {
    VXA_LOGE("AspAlignHandler Init: buffer allocation failed");
    Reset();
    return kAspAlignInitChain;
  }
  return aspQVO3ResetApi(chain_);
}

int AspAlignHandler::Process(const AudioData& mic, const AudioData& speaker, AudioData& out) {
  if (!mic.data || !speaker.data) {
    VXA_LOGE("AspAlignHandler Process: nullptr input");
    return kAspAlignNullInput;
  }
  if (mic.samplerate != speaker.samplerate) {
    VXA_LOGE("AspAlignHandler Init: samplerate not the same, not support now");
    return kAspAlignMismatch;
  }
  if (!HandlerViewOk(mic) || !HandlerViewOk(speaker)) {
    VXA_LOGE("AspAlignHandler Process: bad view [(%d, %d, %d), (%d, %d, %d)]", mic.size, mic.channels,
             mic.channel_index, speaker.size, speaker.channels, speaker.channel_index);
    return kAspAlignMismatch;
  }
  if (mic.size / mic.channels != speaker.size / speaker.channels) {
    VXA_LOGE("AspAlignHandler Process: size not match [(%d, %d), (%d, %d)]", mic.size, mic.channels, speaker.size,
             speaker.channels);
    return kAspAlignMismatch;
  }
  // Cleared before the steps that can fail, so an error from here on leaves an empty view; the
  // checks above leave out as it was.
  out.data = nullptr;
  out.size = 0;
  out.samplerate = config_.samplerate;
  // size is in bytes and a float takes 4: 3840 bytes in 2 channels are 480 frames. Zero frames end
  // in kAspAlignInitCore, since align_init refuses that length.
  const int frames = (mic.size / mic.channels) / 4;
  if (frames != config_.cache || !align_ || !chain_ || !out_buf_) {
    config_.cache = frames;
    const int r = Init();
    if (r != 0) return r;
  }
  for (int i = 0; i < frames; ++i) {
    mic_buf_[i] = HandlerToQ31(mic.data[i * mic.channels + mic.channel_index]);
    spk_buf_[i] = HandlerToQ31(speaker.data[i * speaker.channels + speaker.channel_index]);
  }
  // The same arrays can serve as input and output because align_process copies both inputs before
  // it writes.
  const int ar = align_process(align_, mic_buf_, spk_buf_, mic_buf_, spk_buf_, nullptr);
  if (ar != 0) return kAspAlignStepBase + ar;
  // Halved before the addition, as the sum of two full-range samples would overflow int32.
  for (int i = 0; i < frames; ++i) spk_buf_[i] = spk_buf_[i] / 2 + mic_buf_[i] / 2;
  const int cr = aspQVO3ProcessApi(chain_, spk_buf_, spk_buf_);
  if (cr != 0) return kAspAlignStepBase + cr;
  for (int i = 0; i < frames; ++i) out_buf_[i] = static_cast<float>(spk_buf_[i] * kHandlerScaleOut);
  out.data = out_buf_;
  out.size = mic.size;
  return kAspAlignOk;
}

// Pointers go back to null, so Init and the destructor can call this in any state. Freeing
// out_buf_ also ends the life of a view that Process handed out.
void AspAlignHandler::Reset() {
  VXA_LOGI("AspAlignHandler Reset");
  if (align_) {
    align_uninit(align_);
    align_ = nullptr;
  }
  if (chain_) {
    aspQVO3UninitApi(chain_);
    chain_ = nullptr;
  }
  std::free(out_buf_);
  std::free(mic_buf_);
  std::free(spk_buf_);
  out_buf_ = nullptr;
  mic_buf_ = nullptr;
  spk_buf_ = nullptr;
}

// Copies of this object share one handler, and with it one stream state.
AspAlignHandlerImpl::AspAlignHandlerImpl(const AspAlignConfig& config)
    : handler_(std::make_shared<AspAlignHandler>(config)) {}

int AspAlignHandlerImpl::Init() { return handler_->Init(); }

int AspAlignHandlerImpl::Process(const AudioData& mic, const AudioData& speaker, AudioData& out) {
  return handler_->Process(mic, speaker, out);
}

}  // namespace asp
}  // namespace vxa
