/*
 * Lines up two int32 streams and returns them in frames of the size they came in. align_process
 * splits interleaved frames into one plane per channel, queues them to cut blocks of kAlignBlock,
 * has align_tde_process_mobile delay both blocks, and queues the results until a whole frame can
 * leave. The delay step keeps a ring of recent blocks for each stream: the first leaves with a
 * fixed delay, while the second one's delay follows the estimator in whole blocks. objALIGN owns
 * the queues, scratch buffers and objALIGNTDE, which in turn owns the rings and the estimator.
 */
#include "mix_align.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "util/vxa_log.h"

namespace vxa {
namespace asp {

namespace {

using ::vxa::nlp::asp_align::TdeCore_t;

constexpr int kAlignVotes = 100;

// Gives either an initialised core or null; a core that fails to initialise is freed here, so the
// caller has nothing to release.
TdeCore_t* AlignNewCore(int history) {
  TdeCore_t* core = nullptr;
  if (::vxa::nlp::asp_align::nn_aec_tde_creatcore(&core, history, kAlignVotes) != 0) {
    VXA_LOGE("align_tde_creatcore Error!\n");
    return nullptr;
  }
  if (::vxa::nlp::asp_align::nn_aec_tde_initcore(core) != 0) {
    VXA_LOGE("align_tde_initcore Error!\n");
    ::vxa::nlp::asp_align::nn_aec_tde_freecore(core);
    return nullptr;
  }
  return core;
}

// Level in dB of the mean absolute value, not of the RMS. eps keeps the logarithm finite: a block
// of zeros has a mean of 2 eps, about -181 dB, well under the -99 dB gate in
// align_tde_process_mobile.
float AlignLevel(const int32_t* x) {
  const double eps = 1.0 / 2147483648.0;
  float sum = 0.0f;
  for (int i = 0; i < kAlignBlock; ++i) sum += static_cast<float>(std::fabs(static_cast<double>(x[i])) * eps + eps);
  const float mean = sum / kAlignBlock + static_cast<float>(eps);
  return 20.0f * std::log10(mean);
}

// Samples travel as float between int32 stages. INT32_MAX becomes 2147483648 as a float, and
// casting that back would be undefined, hence the clamp; NaN becomes 0.
inline int32_t AlignTrunc(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483520.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Both ends are excluded. With max_ahead 10 and max_behind 5, delays of -4 to 9 blocks pass, and
// for these the wanted block is still in the second ring.
bool AlignInside(const objALIGNTDE* t, int d) { return d > -t->max_behind && d < t->max_ahead; }

}  // namespace

objALIGNTDE* align_tde_init(int first_channels, int second_channels, int block, int max_ahead, int max_behind,
                            int initial_delay, int mode, int required_repeats) {
  if (block != kAlignBlock) return nullptr;
  if (first_channels <= 0 || second_channels <= 0 || max_ahead < 1 || max_behind < 1 || max_ahead > kAlignMaxDelay ||
      max_behind > kAlignMaxDelay)
    return nullptr;
  auto* t = static_cast<objALIGNTDE*>(std::calloc(1, sizeof(objALIGNTDE)));
  if (!t) return nullptr;
  t->first_channels = first_channels;
  t->second_channels = second_channels;
  t->block = block;
  t->max_ahead = max_ahead;
  t->max_behind = max_behind;
  t->mode = mode;
  t->required_repeats = required_repeats;
  t->candidate = kAlignUnset;
  // A starting delay out of range counts as unset, not as an error.
  t->applied_delay = AlignInside(t, initial_delay) && initial_delay != kAlignUnset ? initial_delay : kAlignUnset;
  t->first_line = static_cast<int32_t*>(
      std::calloc(static_cast<size_t>(first_channels) * max_behind * kAlignBlock, sizeof(int32_t)));
  t->second_line = static_cast<int32_t*>(
      std::calloc(static_cast<size_t>(second_channels) * (max_ahead + max_behind) * kAlignBlock, sizeof(int32_t)));
  if (!t->first_line || !t->second_line) {
    align_tde_uninit(t);
    return nullptr;
  }
  // Without an estimator the streams still pass with their fixed delays.
  t->estimator = AlignNewCore(max_ahead + max_behind);
  return t;
}

// Empties the rings and replaces the estimator. candidate and applied_delay keep their values, and
// the result is 0 even without a new estimator, since the streams pass without one.
int align_tde_reset(objALIGNTDE* t) {
  if (!t) return -1;
  std::memset(t->first_line, 0, sizeof(int32_t) * t->first_channels * t->max_behind * kAlignBlock);
  std::memset(t->second_line, 0,
              sizeof(int32_t) * t->second_channels * (t->max_ahead + t->max_behind) * kAlignBlock);
  std::memset(t->dec_first, 0, sizeof(t->dec_first));
  std::memset(t->dec_second, 0, sizeof(t->dec_second));
  t->repeat_count = 0;
  t->first_index = 0;
  t->second_index = 0;
  if (t->estimator) ::vxa::nlp::asp_align::nn_aec_tde_freecore(t->estimator);
  t->estimator = AlignNewCore(t->max_ahead + t->max_behind);
  return 0;
}

// Stores the new blocks, updates the delay estimate, then overwrites first and second with delayed
// blocks. Storing must come first, because the output goes into the same arrays.
int align_tde_process_mobile(objALIGNTDE* t, int32_t* first, int32_t* second, int* first_level, int* second_level,
                             int* raw_delay) {
  if (!t) return -1;
  const int behind = t->max_behind;
  const int total = t->max_ahead + t->max_behind;
  float l1 = -200.0f, l2 = -200.0f;
  for (int c = 0; c < t->first_channels; ++c) {
    int32_t* slot = t->first_line + (static_cast<size_t>(c) * behind + t->first_index) * kAlignBlock;
    std::memcpy(slot, first + c * kAlignBlock, sizeof(int32_t) * kAlignBlock);
    l1 = AlignLevel(slot);
  }
  if (first_level) *first_level = static_cast<int>(l1);
  // The index now points at the oldest block, written max_behind - 1 calls ago. It feeds the
  // estimator and is also the first stream's output.
  t->first_index = (t->first_index + 1) % behind;
  for (int c = 0; c < t->second_channels; ++c) {
    int32_t* slot = t->second_line + (static_cast<size_t>(c) * total + t->second_index) * kAlignBlock;
    std::memcpy(slot, second + c * kAlignBlock, sizeof(int32_t) * kAlignBlock);
    l2 = AlignLevel(slot);
  }
  if (second_level) *second_level = static_cast<int>(l2);
  const int32_t* oldest_first = t->first_line + static_cast<size_t>(t->first_index) * kAlignBlock;
  const int32_t* newest_second = t->second_line + static_cast<size_t>(t->second_index) * kAlignBlock;
  // Takes every third sample, indices 0 to 189. The second stream is read at its newest block, so
  // second_index may move only after this loop.
  for (int i = 0; i < 64; ++i) {
    t->dec_first[i] = static_cast<float>(oldest_first[3 * i]);
    t->dec_second[i] = static_cast<float>(newest_second[3 * i]);
  }
  t->second_index = (t->second_index + 1) % total;
  if (t->estimator) {
    // In mode 3 a block is not fed when either side is nearly silent, so silence does not steer
    // the estimate.
    if (!(t->mode == 3 && (l1 < -99.0f || l2 < -99.0f))) {
      ::vxa::nlp::asp_align::nn_aec_tde_ProcessBlock(t->estimator, t->dec_second, t->dec_first);
    }
    const int g = ::vxa::nlp::asp_align::get_tde_final(t->estimator);
    if ((t->mode == 3 || t->mode == 0) && g > 0) {
      // One block less than the lag between the fresh second stream and the
      // delayed first one: the system audio leaves a block ahead of its echo.
      const int d = static_cast<int>(static_cast<unsigned>(g) / 64u) - behind;
      if (raw_delay) *raw_delay = d;
      if (AlignInside(t, d)) {
        if (d == t->candidate) {
          ++t->repeat_count;
        } else {
          t->candidate = d;
          t->repeat_count = 0;
        }
        // A lone odd estimate only restarts the count, and the applied delay holds until another
        // is confirmed. With required_repeats 1, the first sighting sets the count to 0, the
        // second makes it 1 and the third 2, which passes.
        if (t->repeat_count > t->required_repeats && AlignInside(t, t->candidate)) t->applied_delay = d;
      }
    }
  }
  const int a = (t->applied_delay != kAlignUnset && AlignInside(t, t->applied_delay)) ? t->applied_delay : 0;
  // second_index now marks the oldest block, so the one max_ahead - a slots further on is
  // max_behind - 1 + a calls old. With a = 0 that equals the first stream's delay. With max_ahead
  // 10, max_behind 5 and a = 2 it lies 8 slots on in a ring of 15 and is 6 calls old.
  const int slot2 = ((t->max_ahead - a + t->second_index) % total + total) % total;
  for (int c = 0; c < t->second_channels; ++c) {
    std::memcpy(second + c * kAlignBlock, t->second_line + (static_cast<size_t>(c) * total + slot2) * kAlignBlock,
                sizeof(int32_t) * kAlignBlock);
  }
  for (int c = 0; c < t->first_channels; ++c) {
    std::memcpy(first + c * kAlignBlock,
                t->first_line + (static_cast<size_t>(c) * behind + t->first_index) * kAlignBlock,
                sizeof(int32_t) * kAlignBlock);
  }
  return 0;
}

int align_tde_uninit(objALIGNTDE* t) {
  if (!t) return -1;
  std::free(t->first_line);
  std::free(t->second_line);
  if (t->estimator) ::vxa::nlp::asp_align::nn_aec_tde_freecore(t->estimator);
  std::free(t);
  return 0;
}

objALIGN* align_init(int channels, int frame_length, int max_ahead, int max_behind, int initial_delay, int mode,
                     int required_repeats) {
  if (channels <= 0 || channels > 16 || frame_length <= 0 || frame_length > kAlignMaxFrame) return nullptr;
  auto* a = static_cast<objALIGN*>(std::calloc(1, sizeof(objALIGN)));
  if (!a) return nullptr;
  const size_t fr = static_cast<size_t>(channels) * frame_length;
  const size_t bl = static_cast<size_t>(channels) * kAlignBlock;
  a->channels = channels;
  a->frame = frame_length;
  a->block = kAlignBlock;
  // Counts the blocks for which align_process reports not ready: with 5, the sixth block is the
  // first to report true.
  a->warmup = max_behind;
  a->first_frame = static_cast<float*>(std::calloc(fr, sizeof(float)));
  a->second_frame = static_cast<float*>(std::calloc(fr, sizeof(float)));
  a->first_block = static_cast<float*>(std::calloc(bl, sizeof(float)));
  a->second_block = static_cast<float*>(std::calloc(bl, sizeof(float)));
  a->first_iblock = static_cast<int32_t*>(std::calloc(bl, sizeof(int32_t)));
  a->second_iblock = static_cast<int32_t*>(std::calloc(bl, sizeof(int32_t)));
  a->first_in = audioprocbuffer_init(channels, frame_length, kAlignBlock, 0);
  a->second_in = audioprocbuffer_init(channels, frame_length, kAlignBlock, 0);
  a->first_out = audioprocbuffer_init(channels, frame_length, kAlignBlock, 1);
  a->second_out = audioprocbuffer_init(channels, frame_length, kAlignBlock, 1);
  a->tde = align_tde_init(channels, channels, kAlignBlock, max_ahead, max_behind, initial_delay, mode, required_repeats);
  if (!a->first_frame || !a->second_frame || !a->first_block || !a->second_block || !a->first_iblock ||
      !a->second_iblock || !a->first_in || !a->second_in || !a->first_out || !a->second_out || !a->tde) {
    align_uninit(a);
    return nullptr;
  }
  return a;
}

// The queues and the warmup count are not touched; AspAlignHandler calls this right after
// align_init, when both are still new.
int align_reset(objALIGN* a) {
  if (!a) return 0;
  const size_t fr = sizeof(float) * a->channels * a->frame;
  const size_t bl = static_cast<size_t>(a->channels) * kAlignBlock;
  std::memset(a->first_frame, 0, fr);
  std::memset(a->second_frame, 0, fr);
  std::memset(a->first_block, 0, sizeof(float) * bl);
  std::memset(a->second_block, 0, sizeof(float) * bl);
  std::memset(a->first_iblock, 0, sizeof(int32_t) * bl);
  std::memset(a->second_iblock, 0, sizeof(int32_t) * bl);
  align_tde_reset(a->tde);
  return 0;
}

// A null a returns 0 and writes nothing. ready describes the last block done in this call and
// keeps its old value when no block was completed.
int align_process(objALIGN* a, const int32_t* first_in, const int32_t* second_in, int32_t* first_out,
                  int32_t* second_out, bool* ready) {
  if (!a) return 0;
  const int ch = a->channels;
  const int f = a->frame;
  for (int c = 0; c < ch; ++c) {
    for (int i = 0; i < f; ++i) {
      // From interleaved to one plane per channel: with 2 channels and f = 480, sample 3 of
      // channel 1 moves from index 7 to 483.
      a->first_frame[c * f + i] = static_cast<float>(first_in[i * ch + c]);
      a->second_frame[c * f + i] = static_cast<float>(second_in[i * ch + c]);
    }
  }
  asp_buffer_set_data(a->first_frame, f, ch, a->first_in);
  asp_buffer_set_data(a->second_frame, f, ch, a->second_in);
  const int n = ch * kAlignBlock;
  // A frame need not be a multiple of the block, so this loop may run zero or several times per
  // call while the remainder waits in the queues. Both input queues get equal amounts, which keeps
  // the two reads in step.
  while (asp_buffer_get_data(a->first_block, kAlignBlock, ch, a->first_in) == 0 &&
         asp_buffer_get_data(a->second_block, kAlignBlock, ch, a->second_in) == 0) {
    for (int i = 0; i < n; ++i) {
      a->first_iblock[i] = AlignTrunc(a->first_block[i]);
      a->second_iblock[i] = AlignTrunc(a->second_block[i]);
    }
    align_tde_process_mobile(a->tde, a->first_iblock, a->second_iblock, nullptr, nullptr, nullptr);
    if (a->warmup > 0) {
      --a->warmup;
      if (ready) *ready = false;
    } else if (ready) {
      *ready = true;
    }
    for (int i = 0; i < n; ++i) {
      a->first_block[i] = static_cast<float>(a->first_iblock[i]);
      a->second_block[i] = static_cast<float>(a->second_iblock[i]);
    }
    asp_buffer_set_data(a->first_block, kAlignBlock, ch, a->first_out);
    asp_buffer_set_data(a->second_block, kAlignBlock, ch, a->second_out);
  }
  // Until the finished blocks fill a whole frame, the output is silence.
  if (asp_buffer_get_data(a->first_frame, f, ch, a->first_out) != 0) std::memset(a->first_frame, 0, sizeof(float) * ch * f);
  if (asp_buffer_get_data(a->second_frame, f, ch, a->second_out) != 0)
    std::memset(a->second_frame, 0, sizeof(float) * ch * f);
  for (int c = 0; c < ch; ++c) {
    for (int i = 0; i < f; ++i) {
      first_out[i * ch + c] = AlignTrunc(a->first_frame[c * f + i]);
      second_out[i * ch + c] = AlignTrunc(a->second_frame[c * f + i]);
    }
  }
  return 0;
}

int align_uninit(objALIGN* a) {
  if (!a) return 0;
  std::free(a->first_frame);
  std::free(a->second_frame);
  std::free(a->first_block);
  std::free(a->second_block);
  std::free(a->first_iblock);
  std::free(a->second_iblock);
  // The queues are freed with the channel count held in a, so a itself must go last.
  audioprocbuffer_free_all(a->first_in, a->channels);
  audioprocbuffer_free_all(a->second_in, a->channels);
  audioprocbuffer_free_all(a->first_out, a->channels);
  audioprocbuffer_free_all(a->second_out, a->channels);
  align_tde_uninit(a->tde);
  std::free(a);
  return 0;
}

}  // namespace asp
}  // namespace vxa
