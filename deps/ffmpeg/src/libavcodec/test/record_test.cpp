// The byte-level routines of the session set-up and the records of
// hand-made parameter sets.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "ffvt_stream_support.h"
#include "videotoolboxasync_record.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace {

using Bytes = std::vector<uint8_t>;

TEST(FindStartcode, FindsThreeAndFourByteStartCodes) {
  struct Case {
    Bytes data;
    long expected;  // offset, or -1 for the end
  };
  const Case cases[] = {
      {{0, 0, 0, 1, 0x65}, 0},
      {{0x12, 0, 0, 1, 0x65}, 1},
      {{0x12, 0x34, 0, 0, 1, 0x65}, 2},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, -1},
      {{0x12, 0x34, 0x56, 0, 0, 1}, -1},  // nothing after the start code
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 0, 1, 0x41, 0x42}, 11},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 1, 0x41}, 10},
      {{1, 2, 3, 4, 5, 6, 7, 0, 0, 1, 0x41, 0, 0, 1, 0x42}, 7},
      // A 01 without the two zeros before it, in the first bytes and in
      // the last ones, is no start code.
      {{0x55, 0x66, 1, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD}, -1},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x77, 1, 0x66}, -1},
  };
  for (const Case& c : cases) {
    // Every alignment of the buffer, so the word-at-a-time scan is crossed.
    for (size_t shift = 0; shift < 4; ++shift) {
      std::vector<uint8_t> buf(shift, 0xFF);
      buf.insert(buf.end(), c.data.begin(), c.data.end());
      const uint8_t* p = buf.data() + shift;
      const uint8_t* end = buf.data() + buf.size();
      const uint8_t* found = vt_avc_find_startcode(p, end);
      EXPECT_EQ(found == end ? -1 : found - p, c.expected) << "shift " << shift;
    }
  }
}

TEST(Unescape, DropsEmulationPreventionBytes) {
  struct Case {
    Bytes in, out;
  };
  const Case cases[] = {
      {{0, 0, 3, 1}, {0, 0, 1}},
      {{0, 0, 3, 3}, {0, 0, 3}},
      {{3, 0, 0, 3, 0, 0, 3, 0}, {3, 0, 0, 0, 0, 0}},
      {{0x42, 0x01}, {0x42, 0x01}},
  };
  for (const Case& c : cases) {
    uint8_t* out = nullptr;
    int n = 0;
    ASSERT_EQ(annexb_data_unescape(c.in.data(), static_cast<int>(c.in.size()), &out, &n), 0);
    EXPECT_EQ(Bytes(out, out + n), c.out);
    av_free(out);
  }
}

TEST(HandleVTStatus, ClassifiesStatusCodes) {
  struct Case {
    int32_t status;
    int kind;
  };
  const Case cases[] = {{-12909, 22}, {-12903, 21}, {-12911, 21}, {-12870, 21}, {-8960, 21},
                        {-12905, 20}, {-12218, 20}, {-12345, 22}, {-12902, 22}};
  for (const Case& c : cases) {
    int kind = -1;
    EXPECT_EQ(HandleVTStatus(nullptr, c.status, &kind), AVERROR_EXTERNAL);
    EXPECT_EQ(kind, c.kind) << c.status;
  }
  int kind = 7;
  EXPECT_EQ(HandleVTStatus(nullptr, 0, &kind), 0);
  EXPECT_EQ(kind, 7);
  EXPECT_EQ(HandleVTStatus(nullptr, -12909, nullptr), AVERROR_EXTERNAL);
}

std::string g_vt_log;

void KeepVtLog(void*, int level, const char* fmt, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[256];
  std::vsnprintf(line, sizeof(line), fmt, args);
  g_vt_log += line;
}

// Every VideoToolbox status the decoders know is named in its message;
// any other is reported by its number.
TEST(HandleVTStatus, NamesEveryKnownStatus) {
  struct Case {
    int32_t status;
    const char* name;
  };
  const Case cases[] = {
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
  av_log_set_callback(KeepVtLog);
  for (const Case& c : cases) {
    g_vt_log.clear();
    HandleVTStatus(nullptr, c.status, nullptr);
    EXPECT_EQ(g_vt_log, std::string("vt session error: '") + c.name + "'\n") << c.status;
  }
  g_vt_log.clear();
  HandleVTStatus(nullptr, -12920, nullptr);
  EXPECT_EQ(g_vt_log, "unknown vt session error (-12920)\n");
  g_vt_log.clear();
  HandleVTStatus(nullptr, 0, nullptr);
  EXPECT_EQ(g_vt_log, "");
  av_log_set_callback(av_log_default_callback);
}

// A baseline SPS and a PPS whose slice-group map is a long run of zero
// bits, so the PPS as it stands in the stream holds emulation-prevention
// bytes; it ends in a trailing zero byte, which is not part of the unit.
Bytes EscapedPpsExtradata(Bytes* sps_unit, Bytes* pps_unit) {
  ffvttest::BitWriter sps;
  sps.Put(66, 8);
  sps.Put(0xC0, 8);
  sps.Put(30, 8);
  sps.Ue(0);
  sps.Ue(0);
  sps.Ue(2);
  sps.Ue(1);
  sps.Put(0, 1);
  sps.Ue(10);
  sps.Ue(8);
  sps.Put(1, 1);
  sps.Put(1, 1);
  sps.Put(0, 1);
  sps.Put(0, 1);
  *sps_unit = sps.Nal({0x67});
  ffvttest::BitWriter pps;
  pps.Ue(0);
  pps.Ue(0);
  pps.Put(0, 1);
  pps.Put(0, 1);
  pps.Ue(1);  // two slice groups
  pps.Ue(6);  // explicit map
  pps.Ue(11 * 9 - 1);
  pps.Put(0, 11 * 9);  // every map unit in group 0
  pps.Ue(0);
  pps.Ue(0);
  pps.Put(0, 1);
  pps.Put(0, 2);
  pps.Se(0);
  pps.Se(0);
  pps.Se(0);
  pps.Put(1, 1);
  pps.Put(0, 1);
  pps.Put(0, 1);
  *pps_unit = pps.Nal({0x68});
  Bytes extradata = *sps_unit;
  extradata.insert(extradata.end(), pps_unit->begin(), pps_unit->end());
  extradata.push_back(0);
  return extradata;
}

// The record carries the units exactly as they stand in the stream (start
// code and trailing zero byte left out), emulation-prevention bytes and all.
TEST(AvcRecord, KeepsEscapedUnitsAsTheyStand) {
  Bytes sps, pps;
  const Bytes extradata = EscapedPpsExtradata(&sps, &pps);
  ASSERT_GT(ffvttest::EmulationPreventionCount(pps.data(), pps.size()), 0);
  Bytes record;
  ASSERT_EQ(videotoolboxasync_build_avcc(nullptr, extradata.data(), static_cast<int>(extradata.size()), &record), 0);
  const Bytes sps_nal(sps.begin() + 4, sps.end()), pps_nal(pps.begin() + 4, pps.end());
  Bytes expected = {1, sps_nal[1], sps_nal[2], sps_nal[3], 0xFF, 0xE1, 0, static_cast<uint8_t>(sps_nal.size())};
  expected.insert(expected.end(), sps_nal.begin(), sps_nal.end());
  expected.push_back(1);
  expected.push_back(static_cast<uint8_t>(pps_nal.size() >> 8));
  expected.push_back(static_cast<uint8_t>(pps_nal.size()));
  expected.insert(expected.end(), pps_nal.begin(), pps_nal.end());
  EXPECT_EQ(record, expected);
}

// A plain PPS (id 0) of the SPS with that id.
Bytes PpsOfSps(uint32_t sps_id) {
  ffvttest::BitWriter pps;
  pps.Ue(0);
  pps.Ue(sps_id);
  pps.Put(0, 2);
  pps.Ue(0);  // one slice group
  pps.Ue(0);
  pps.Ue(0);
  pps.Put(0, 3);
  pps.Se(0);
  pps.Se(0);
  pps.Se(0);
  pps.Put(4, 3);
  return pps.Nal({0x68});
}

// Without an SPS, a PPS, or the SPS that the PPS names, there is no record.
TEST(AvcRecord, RefusesExtradataWithoutBothSets) {
  Bytes sps, pps;
  EscapedPpsExtradata(&sps, &pps);
  for (const uint32_t named : {0u, 1u}) {
    SCOPED_TRACE(named);
    Bytes extradata = sps;
    const Bytes other = PpsOfSps(named);
    extradata.insert(extradata.end(), other.begin(), other.end());
    Bytes record = {9};
    const int ret = videotoolboxasync_build_avcc(nullptr, extradata.data(), static_cast<int>(extradata.size()), &record);
    EXPECT_EQ(ret == 0, named == 0);
    EXPECT_EQ(record.empty(), named != 0);
  }
  Bytes record = {9};
  EXPECT_LT(videotoolboxasync_build_avcc(nullptr, sps.data(), static_cast<int>(sps.size()), &record), 0);
  EXPECT_TRUE(record.empty());
  EXPECT_LT(videotoolboxasync_build_avcc(nullptr, nullptr, 0, &record), 0);
  EXPECT_LT(videotoolboxasync_build_hvcc(nullptr, sps.data(), static_cast<int>(sps.size()), &record), 0);
}

}  // namespace
