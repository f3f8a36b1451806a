/*
 * Turns stream set-up bytes into the avcC or hvcC record that describes an H.264 or HEVC stream,
 * and supplies low-level helpers for start codes, escape bytes and VideoToolbox status codes. Both
 * builders empty the output first, let the ffvt parsers read the extradata, then append fields in
 * the fixed order of the record. When one returns an error the record is empty. No state is kept
 * between calls.
 */
#include "videotoolboxasync_record.h"

#include <cstring>

#include "ffvtcodec_bits.h"
#include "ffvtcodec_h264_ps.h"
#include "ffvtcodec_hevc_ps.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

// Returns the first 00 00 01 at or after p, or end if there is none. Three loops share the work:
// bytes up to a 4-byte boundary, whole words, then the remaining tail. A code filling the last
// three bytes is not reported, since no unit byte would follow it.
const uint8_t* vt_avc_find_startcode(const uint8_t* p, const uint8_t* end) {
  const uint8_t* const start = p;
  const uint8_t* found = end;
  if (!p || end - p < 4) return end;
  const uint8_t* const last = end - 3;  // a start code must begin before this
  const uint8_t* aligned = p + ((4 - (reinterpret_cast<uintptr_t>(p) & 3)) & 3);
  for (; p < aligned && p < last; ++p) {
    if (p[0] == 0 && p[1] == 0 && p[2] == 1) {
      found = p;
      goto done;
    }
  }
  // A word at a time while a whole word and the two bytes after it are in
  // the buffer; only a word that holds a zero byte is looked into.
  for (; p + 6 <= end && p + 4 <= last; p += 4) {
    uint32_t x;
    std::memcpy(&x, p, 4);
    // Nonzero exactly when some byte of x is zero. A start code begins with a zero byte, so a word
    // without one cannot hold its first byte and is skipped.
    if (((x - 0x01010101u) & ~x & 0x80808080u) == 0) continue;
    for (int i = 0; i < 4; ++i) {
      if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
        found = p + i;
        goto done;
      }
    }
  }
  for (; p < last; ++p) {
    if (p[0] == 0 && p[1] == 0 && p[2] == 1) {
      found = p;
      goto done;
    }
  }
  return end;
done:
  // Step back over the extra zero of a four-byte 00 00 00 01, but never before the position the
  // caller passed in.
  if (found > start && found < end && found[-1] == 0) --found;
  return found;
}

// Drops each 03 that follows two zeros, so 00 00 03 01 becomes 00 00 01. On success the caller
// owns the av_malloc'd buffer; on failure the outputs stay untouched.
int annexb_data_unescape(const uint8_t* src, int len, uint8_t** out, int* out_len) {
  if (len < 0) len = 0;
  // The extra four bytes keep the request above zero for empty input; they are left unset and not
  // counted in out_len.
  auto* dst = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(len) + 4));
  if (!dst) return AVERROR(ENOMEM);
  int n = 0;
  for (int i = 0; i < len; ++i) {
    // Test the source, not dst: in 00 00 03 00 00 03 the zero count must start afresh after the
    // first dropped byte.
    if (i >= 2 && src[i] == 3 && src[i - 1] == 0 && src[i - 2] == 0) continue;
    dst[n++] = src[i];
  }
  *out = dst;
  *out_len = n;
  return 0;
}

namespace {

struct VTStatusName {
  int32_t code;
  const char* name;
};

constexpr VTStatusName kVTStatusNames[] = {
    {-12900, "kVTPropertyNotSupportedErr"},
    {-12901, "kVTPropertyReadOnlyErr"},
    {-12902, "kVTParameterErr"},
    {-12903, "kVTInvalidSessionErr"},
    {-12904, "kVTAllocationFailedErr"},
    {-12905, "kVTPixelTransferNotSupportedErr"},
    {-12906, "kVTCouldNotFindVideoDecoderErr"},
    {-12907, "kVTCouldNotCreateInstanceErr"},
    {-12908, "kVTCouldNotFindVideoEncoderErr"},
    {-12909, "kVTVideoDecoderBadDataErr"},
    {-12910, "kVTVideoDecoderUnsupportedDataFormatErr"},
    {-12911, "kVTVideoDecoderMalfunctionErr"},
    {-12912, "kVTVideoEncoderMalfunctionErr"},
    {-12913, "kVTVideoDecoderNotAvailableNowErr"},
    {-12914, "kVTImageRotationNotSupportedErr"},
    {-12915, "kVTVideoEncoderNotAvailableNowErr"},
    {-12916, "kVTFormatDescriptionChangeNotSupportedErr"},
    {-12917, "kVTInsufficientSourceColorDataErr"},
    {-12918, "kVTCouldNotCreateColorCorrectionDataErr"},
    {-12919, "kVTColorSyncTransformConvertFailedErr"},
    {-12210, "kVTVideoDecoderAuthorizationErr"},
    {-12211, "kVTVideoEncoderAuthorizationErr"},
    {-12212, "kVTColorCorrectionPixelTransferFailedErr"},
    {-12213, "kVTMultiPassStorageIdentifierMismatchErr"},
    {-12214, "kVTMultiPassStorageInvalidErr"},
    {-12215, "kVTFrameSiloInvalidTimeStampErr"},
    {-12216, "kVTFrameSiloInvalidTimeRangeErr"},
    {-12217, "kVTCouldNotFindTemporalFilterErr"},
    {-12218, "kVTPixelTransferNotPermittedErr"},
    {-12219, "kVTColorCorrectionImageRotationFailedErr"},
};

// Appends v high byte first, as the records require: 0x0123 gives 01 23. Higher bits are lost, so
// unit sizes are checked against 0xFFFF beforehand.
void Put16(std::vector<uint8_t>* out, size_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

}  // namespace

// Logs a failed status and sorts it by how the session can recover. Status 0 returns early and
// leaves kind unwritten; kind may be null.
int HandleVTStatus(void* log_ctx, int32_t status, int* kind) {
  if (status == 0) return 0;
  const char* name = nullptr;
  for (const VTStatusName& entry : kVTStatusNames) {
    if (entry.code == status) name = entry.name;
  }
  if (name) av_log(log_ctx, AV_LOG_ERROR, "vt session error: '%s'\n", name);
  else av_log(log_ctx, AV_LOG_ERROR, "unknown vt session error (%d)\n", static_cast<int>(status));
  if (kind) {
    switch (status) {
      // -12870 and -8960 are not in the name table, so they are logged as unknown yet still ask
      // for a restart.
      case -12911: case -12903: case -12870: case -8960: *kind = kVTSessionRestart; break;
      case -12905: case -12218: *kind = kVTSessionPixelTransfer; break;
      default: *kind = kVTSessionFatal; break;
    }
  }
  return AVERROR_EXTERNAL;
}

// The parse comes before the pass-through, so even extradata that is already a record must be
// readable to be accepted.
int videotoolboxasync_build_avcc(void* log_ctx, const uint8_t* extradata, int size, std::vector<uint8_t>* record) {
  record->clear();
  if (!extradata || size < 1) return AVERROR_INVALIDDATA;
  ffvt::H264ParamSets ps;
  if (ffvt::H264DecodeExtradata(extradata, static_cast<size_t>(size), &ps, log_ctx) < 0) return AVERROR_INVALIDDATA;
  std::shared_ptr<const ffvt::H264Sps> ref_sps;
  for (const auto& pps : ps.pps) {
    if (pps) {
      ref_sps = ps.sps[pps->sps_id];
      break;
    }
  }
  // A first byte of 1 is the avcC version; Annex B data starts with a zero byte instead.
  if (extradata[0] == 1) {
    record->assign(extradata, extradata + size);
    return 0;
  }
  const ffvt::NalUnit* sps = nullptr;
  const ffvt::NalUnit* pps = nullptr;
  const std::vector<ffvt::NalUnit> units = ffvt::SplitAnnexB(extradata, static_cast<size_t>(size));
  for (const ffvt::NalUnit& nal : units) {
    // The low five bits hold the unit type: 0x67 gives 7, an SPS, and 0x68 gives 8, a PPS. The
    // loop runs on, so the last of each is kept.
    const int type = nal.data[0] & 0x1F;
    if (type == 7) sps = &nal;
    else if (type == 8) pps = &nal;
  }
  if (!sps || !pps || !ref_sps || sps->size < 4 || sps->size > 0xFFFF || pps->size > 0xFFFF) {
    av_log(log_ctx, AV_LOG_ERROR, "Could not extract SPS/PPS from extradata\n");
    return AVERROR_INVALIDDATA;
  }
  record->push_back(1);
  // The three bytes after the unit header are profile, constraint flags and level.
  record->insert(record->end(), ref_sps->raw.begin() + 1, ref_sps->raw.begin() + 4);
  record->push_back(0xFF);  // reserved, NAL length size 4
  record->push_back(0xE1);  // reserved, one SPS
  Put16(record, sps->size);
  record->insert(record->end(), sps->data, sps->data + sps->size);
  record->push_back(1);
  Put16(record, pps->size);
  record->insert(record->end(), pps->data, pps->data + pps->size);
  return 0;
}

// Always rebuilds the record from parsed sets: the first VPS, the SPS named by the first PPS, and
// every PPS.
int videotoolboxasync_build_hvcc(void* log_ctx, const uint8_t* extradata, int size, std::vector<uint8_t>* record) {
  record->clear();
  if (!extradata || size < 1) return AVERROR_INVALIDDATA;
  ffvt::HevcParamSets ps;
  if (ffvt::HevcDecodeExtradata(extradata, static_cast<size_t>(size), &ps, log_ctx) < 0) return AVERROR_INVALIDDATA;
  const ffvt::HevcVps* vps = nullptr;
  for (const auto& v : ps.vps) {
    if (v) {
      vps = v.get();
      break;
    }
  }
  const ffvt::HevcPps* first_pps = nullptr;
  size_t pps_count = 0;
  for (const auto& p : ps.pps) {
    if (p) {
      if (!first_pps) first_pps = p.get();
      ++pps_count;
    }
  }
  const ffvt::HevcSps* sps = first_pps ? ps.sps[first_pps->sps_id].get() : nullptr;
  if (!vps || !sps) {
    av_log(log_ctx, AV_LOG_ERROR, "Could not extract VPS/PPS/SPS from extradata");
    return AVERROR_INVALIDDATA;
  }
  if (vps->raw.size() > 0xFFFF || sps->raw.size() > 0xFFFF) return AVERROR_INVALIDDATA;
  const ffvt::HevcPtl& ptl = vps->ptl;
  record->push_back(1);
  // Two bits of profile space, one of tier, five of profile: space 0, tier 1, profile 2 gives
  // 0x22.
  record->push_back(static_cast<uint8_t>((ptl.profile_space << 6) | (ptl.tier_flag << 5) | ptl.profile_idc));
  for (int shift = 24; shift >= 0; shift -= 8) record->push_back(static_cast<uint8_t>(ptl.profile_compatibility_flags >> shift));
  for (int shift = 40; shift >= 0; shift -= 8) record->push_back(static_cast<uint8_t>(ptl.constraint_flags >> shift));
  record->push_back(static_cast<uint8_t>(ptl.level_idc));
  const int seg = sps->min_spatial_segmentation_idc;
  // A 12-bit value under four reserved one bits: 300 is written as F1 2C.
  record->push_back(static_cast<uint8_t>(0xF0 | (seg >> 8)));
  record->push_back(static_cast<uint8_t>(seg));
  // 0 means unknown or mixed, 1 slices, 2 tiles, 3 wavefronts. Without a segmentation value it
  // must stay 0.
  int parallelism = 0;
  if (seg) {
    if (first_pps->entropy_coding_sync_enabled_flag && first_pps->tiles_enabled_flag) parallelism = 0;
    else if (first_pps->entropy_coding_sync_enabled_flag) parallelism = 3;
    else if (first_pps->tiles_enabled_flag) parallelism = 2;
    else parallelism = 1;
  }
  record->push_back(static_cast<uint8_t>(0xFC | parallelism));
  record->push_back(static_cast<uint8_t>(0xFC | sps->chroma_format_idc));
  // Depths are stored less 8 under five reserved one bits, so 10-bit gives 0xFA.
  record->push_back(static_cast<uint8_t>(0xF8 | (sps->bit_depth - 8)));
  record->push_back(static_cast<uint8_t>(0xF8 | (sps->bit_depth_chroma - 8)));
  Put16(record, 0);  // avgFrameRate
  // The final 3 is the NAL length size minus one, meaning four-byte lengths. One nested sub-layer
  // gives 0x0F.
  record->push_back(static_cast<uint8_t>((sps->max_sub_layers << 3) | (sps->temporal_id_nesting_flag << 2) | 3));
  record->push_back(3);
  // 0x80 marks the array as complete and the low six bits are the unit type, here 32 for VPS; 0xA1
  // and 0xA2 are SPS and PPS.
  record->push_back(0xA0);
  Put16(record, 1);
  Put16(record, vps->raw.size());
  record->insert(record->end(), vps->raw.begin(), vps->raw.end());
  record->push_back(0xA1);
  Put16(record, 1);
  Put16(record, sps->raw.size());
  record->insert(record->end(), sps->raw.begin(), sps->raw.end());
  record->push_back(0xA2);
  Put16(record, pps_count);
  for (const auto& p : ps.pps) {
    if (!p) continue;
    if (p->raw.size() > 0xFFFF) {
      // Part of the record is already written here, so empty it before failing.
      record->clear();
      return AVERROR_INVALIDDATA;
    }
    Put16(record, p->raw.size());
    record->insert(record->end(), p->raw.begin(), p->raw.end());
  }
  return 0;
}
