#pragma once

#include <cstdint>

#include "asp_share.h"
#include "tde_core.h"

// Delay alignment of two streams (first: microphone, second: system audio)
// in 192-sample blocks: fixed delay for the first stream, fixed plus the
// estimated delay for the second.
namespace vxa {
namespace asp {

constexpr int kAlignBlock = 192;
constexpr int32_t kAlignUnset = INT32_MIN;
// Largest frame and delay (in blocks) the alignment accepts.
constexpr int kAlignMaxFrame = 48000;
constexpr int kAlignMaxDelay = 1000;

struct objALIGNTDE {
  int32_t first_channels;
  int32_t second_channels;
  int32_t block;
  float dec_second[64];
  float dec_first[64];
  int32_t* first_line;   // channels x behind x 192
  int32_t* second_line;  // channels x (ahead + behind) x 192
  int32_t applied_delay;
  int32_t max_ahead;
  int32_t max_behind;
  int32_t first_index;
  int32_t second_index;
  int32_t mode;
  int32_t required_repeats;
  int32_t repeat_count;
  int32_t candidate;
  ::vxa::nlp::asp_align::TdeCore_t* estimator;
};

struct objALIGN {
  int32_t channels;
  int32_t frame;
  int32_t block;
  float* first_frame;
  float* second_frame;
  audioProcBuffer** first_in;
  audioProcBuffer** second_in;
  audioProcBuffer** first_out;
  audioProcBuffer** second_out;
  float* first_block;
  float* second_block;
  int32_t warmup;
  int32_t* first_iblock;
  int32_t* second_iblock;
  objALIGNTDE* tde;
};

// Null when a size is out of range or memory runs out.
objALIGN* align_init(int channels, int frame_length, int max_ahead, int max_behind, int initial_delay, int mode,
                     int required_repeats);
int align_reset(objALIGN* a);
int align_process(objALIGN* a, const int32_t* first_in, const int32_t* second_in, int32_t* first_out,
                  int32_t* second_out, bool* ready);
int align_uninit(objALIGN* a);

objALIGNTDE* align_tde_init(int first_channels, int second_channels, int block, int max_ahead, int max_behind,
                            int initial_delay, int mode, int required_repeats);
int align_tde_reset(objALIGNTDE* t);
int align_tde_process_mobile(objALIGNTDE* t, int32_t* first, int32_t* second, int* first_level, int* second_level,
                             int* raw_delay);
int align_tde_uninit(objALIGNTDE* t);

}  // namespace asp
}  // namespace vxa
