/*
 * Gathers the data each codec's parser keeps between access units, as plain fields with starting
 * values and no logic of their own. Each state owns its buffer, parameter sets and SEI values.
 */
#pragma once

// The codecs' parser states, shared by the parsers and their tests.

#include <climits>
#include <cstdint>
#include <vector>

#include "ffvtcodec_h264_ps.h"
#include "ffvtcodec_hevc_ps.h"

namespace ffvt {

struct H264Poc {
  int poc_lsb = 0, poc_msb = 0;
  int delta_poc_bottom = 0;
  int delta_poc[2] = {0, 0};
  int frame_num = 0;
  // H.264 derives the count from these: with a 4-bit lsb, 14 followed by 2 raises the msb by 16.
  int prev_poc_msb = 0, prev_poc_lsb = 0;
  int frame_num_offset = 0, prev_frame_num_offset = 0, prev_frame_num = 0;
};

struct H264ParserState {
  std::vector<uint8_t> buffer;
  H264ParamSets ps;
  H264Poc poc;
  H264Sei sei;
  int is_avc = 0;
  int nal_length_size = 0;
  int got_first = 0;
  int picture_structure = 0;
  // Beyond the 16 bits a frame_num can have, so no first slice matches it.
  int last_frame_num = INT_MAX;
  int last_picture_structure = 0;
};

struct HevcParserState {
  std::vector<uint8_t> buffer;
  HevcParamSets ps;
  HevcSei sei;
  int first_slice_in_pic_flag = 0;
  int no_output_of_prior_pics_flag = 0;
  int pps_id = 0;
  int dependent_slice_segment_flag = 0;
  int slice_segment_addr = 0;
  int slice_type = 0;
  // HEVC infers 1 when the slice header lacks the flag.
  int pic_output_flag = 1;
  int colour_plane_id = 0;
  int pic_order_cnt_lsb = 0;
  int is_nalff = 0;
  int nal_length_size = 0;
  int extradata_read = 0;
  int poc = 0;
  int poc_tid0 = 0;
  int max_ra = INT_MAX;
};

}  // namespace ffvt
