// The auto-exposure records and the decoding of the camera's ISP records:
// picking a dynamic record by time, the exposure value, the frame curves,
// and refusing short or damaged records.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "auto_exposure_base.h"
#include "llog/log_capture.h"

namespace {

using vxc::AutoExposureBase;
using vxc::CrvImg_BeISP_DynamicData_t;
using vxc::CrvImg_BeISP_StaticData_t;

// A concrete AutoExposureBase to call the base class's methods on. Init only reports success and
// sets nothing up, so the state a test sees comes from the base constructor and from the calls and
// assignments the test makes itself.
class RecordProbe : public AutoExposureBase {
 public:
  explicit RecordProbe(vxc::ae::AeConfig c = vxc::ae::AeConfig()) : AutoExposureBase(std::move(c)) {}
  vxc::aError Init() override { return vxc::aError(vxc::kOk, "", "vxc"); }
};

// Writes little-endian values at byte offsets of a record, as a camera does.
template <typename T>
void PutLe(std::vector<uint8_t>& rec, size_t offset, T value) {
  // Copying bytes, and not writing through a T pointer, matters because offsets such as 3, 7 and
  // 11 are not aligned for a 4-byte value. The bytes go out in host order, which is the record's
  // order on a little-endian machine. Nothing checks the range: offset + sizeof(T) must lie inside
  // the record. T fixes how many bytes are written, so callers name it where a plain literal would
  // make it an int.
  std::memcpy(rec.data() + offset, &value, sizeof(T));
}

// Builds a whole static record: 12793 bytes is the shortest length ParseAeParams takes, as the
// refusal test shows with 12792. It is zero except for the gamma table and the word holding the
// exposure count and the EV-map mode.
std::vector<uint8_t> StaticRecord(int expo_count, int evmap_mode, uint16_t gamma_top) {
  std::vector<uint8_t> rec(12793, 0);
  for (int i = 0; i < 256; ++i) {
    // The table is 256 16-bit entries from byte 4148, following x^(1/2.2) from 0 at entry 0 up to
    // gamma_top at entry 255.
    PutLe<uint16_t>(rec, 4148 + 2 * i, static_cast<uint16_t>(std::lround(gamma_top * std::pow(i / 255.0, 1 / 2.2))));
  }
  // The exposure count starts at bit 4 and the EV-map mode at bit 8 of one 16-bit word. A count of
  // 2 with mode 1 gives 0x20 | 0x100 = 0x120.
  PutLe<uint16_t>(rec, 12537, static_cast<uint16_t>((expo_count << 4) | (evmap_mode << 8)));
  return rec;
}

// A record of `size` bytes, cut from a whole one when shorter.
std::vector<uint8_t> DynamicRecord(size_t size, uint32_t version, uint32_t stamp, float t0, uint32_t g0,
                                   float t1 = 0, uint32_t g1 = 0) {
  // The buffer starts with at least 220 bytes so that the writes below stay inside it even when a
  // record of 100 bytes is asked for; the resize at the end then cuts it. A 212-byte record
  // therefore lacks just the last 8 bytes, where the two awb values sit.
  std::vector<uint8_t> rec(std::max<size_t>(size, 220), 0);
  PutLe(rec, 3, stamp);
  PutLe(rec, 7, version);
  PutLe(rec, 11, t0);
  PutLe(rec, 15, g0);
  PutLe(rec, 19, t1);
  PutLe(rec, 23, g1);
  for (int k = 0; k < 32; ++k) {
    // 32 control points stored as x, y byte pairs from byte 60 to byte 123. For k = 1 the pair is
    // x = 255 / 31 = 8 and y = 255 * (1/31)^0.8 = 16.35, rounded to 16; k = 31 gives 255, 255.
    rec[60 + 2 * k] = static_cast<uint8_t>(k * 255 / 31);
    rec[61 + 2 * k] = static_cast<uint8_t>(std::lround(255 * std::pow(k / 31.0, 0.8)));
  }
  PutLe(rec, 172, 1.0f);
  rec.resize(size);
  return rec;
}

TEST(AeRecords, DefaultsAndCopies) {
  const vxc::ae::AeConfig c;
  EXPECT_TRUE(c.delay_apply_);
  EXPECT_FALSE(c.swap_ev_maps_);
  EXPECT_EQ(c.dyn_layout_, 0);
  // The fields this subsystem leaves to the producer keep their defaults too.
  EXPECT_EQ((std::vector<int64_t>{c.src_w_, c.src_h_, c.producer_value_a_, c.producer_value_b_, c.producer_value_c_,
                                  c.ev_map_w_, c.ev_map_h_, c.producer_depth_}),
            (std::vector<int64_t>{0, 0, 0, 0, 0, 65, 65, 8}));
  EXPECT_EQ((std::vector<bool>{c.producer_flag_a_, c.producer_flag_b_, c.producer_flag_c_, c.producer_flag_d_}),
            (std::vector<bool>{false, false, true, true}));
  EXPECT_TRUE(c.static_data_.empty() && c.dynamic_data_.empty() && c.json_string_.empty());
  const vxc::ae::AeParams params;
  EXPECT_TRUE(params.faces_.empty() && params.static_vec_.empty() && params.dynamic_vec_.empty());
  EXPECT_EQ(params.producer_mode_, 4);
  EXPECT_FALSE(params.producer_flag_);
  EXPECT_EQ(params.ev_map_buffer_, nullptr);
  EXPECT_TRUE(params.ev_map_.empty() && params.dewarp_map_.empty() && params.alpha_blend_map_.empty());
  EXPECT_EQ((std::vector<double>{params.h_fov_cam_, params.aspect_, params.producer_values_[0], params.producer_values_[1],
                                 params.producer_values_[2], params.proj_distance_, params.proj_aux_, params.frame_time_,
                                 params.lookup_time_}),
            std::vector<double>(9, 0.0));
  EXPECT_TRUE(params.rot_a_.empty() && params.rot_b_.empty() && params.calib_text_.empty());
  const vxc::ae::FaceParam face;
  EXPECT_TRUE(face.valid_);
  EXPECT_EQ(face.label_, -1);
  EXPECT_EQ(face.track_id_, 0);
  vxc::ae::AeConfig a;
  a.static_data_ = {1, 2};
  a.dynamic_data_ = {3};
  a.json_string_ = "{}";
  const vxc::ae::AeConfig b = a;
  // The source is changed after the copy was made, so a copy that shared its storage would show
  // the 9 in b.
  a.static_data_[0] = 9;
  EXPECT_EQ(b.static_data_, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(b.dynamic_data_, (std::vector<uint8_t>{3}));
  EXPECT_EQ(b.json_string_, "{}");
  vxc::ae::FaceParam f;
  f.landmarks_ = {{1, 2}};
  f.attr_names_ = {"n"};
  f.label_name_ = "face";
  f.box_[2] = 40;
  f.src_box_[3] = 30;
  const vxc::ae::FaceParam g = f;
  EXPECT_EQ(g.box_[2], 40);
  EXPECT_EQ(g.src_box_[3], 30);
  f.attr_names_[0] = "m";
  EXPECT_EQ(g.attr_names_, (std::vector<std::string>{"n"}));
  EXPECT_EQ(g.label_name_, "face");
  EXPECT_EQ(g.landmarks_.size(), 1u);
  f.attr_names_[0] = "n";
  // Assigning f to itself through a reference must leave its vectors as they were; an assignment
  // that cleared the target before reading the source would lose the landmarks and names.
  vxc::ae::FaceParam& same = f;
  f = same;
  EXPECT_EQ(f.landmarks_.size(), 1u);
  EXPECT_EQ(f.attr_names_[0], "n");
}

// Pins the in-memory layout of the dynamic record. The 32-bit timestamp at byte 3 is only possible
// in a packed struct, so padding or a reordered field would shift the values read here.
TEST(AeRecords, FieldsSitAtTheirByteOffsets) {
  std::vector<uint8_t> dyn = DynamicRecord(220, 4, 77, 10.0f, 400);
  PutLe<int32_t>(dyn, 212, -5);
  PutLe<int32_t>(dyn, 216, 6);
  PutLe<uint16_t>(dyn, 198, 5600);
  dyn[200] = 3;
  CrvImg_BeISP_DynamicData_t d;
  // This reads sizeof(d) bytes, so the source has to be a full 220-byte record and not the
  // 212-byte form.
  std::memcpy(&d, dyn.data(), sizeof(d));
  EXPECT_EQ(d.timestamp, 77u);
  EXPECT_EQ(d.version, 4u);
  EXPECT_EQ(d.expo[0].time, 10.0f);
  EXPECT_EQ(d.expo[0].gain, 400u);
  EXPECT_EQ(d.color_temp, 5600);
  EXPECT_EQ(d.scene_flags, 3);
  EXPECT_EQ(d.awb_value_a, -5);
  EXPECT_EQ(d.awb_value_b, 6);
  EXPECT_EQ(d.evmap_curve_pts[63], 255);
}

// Records lie back to back with stamps 100, 200 up to 500, and their exposure times 1 to 5 tell
// which one was picked. The rule is the first record whose stamp is not below the time, and the
// last record when there is none: 100.5 gives the record at 200 although 100 is nearer, and 1e9
// gives the one at 500.
TEST(AeRecords, DynamicRecordForATime) {
  std::vector<uint8_t> seq;
  for (uint32_t k = 0; k < 5; ++k) {
    const std::vector<uint8_t> r = DynamicRecord(212, 2, 100 * (k + 1), 1.0f + k, 100);
    seq.insert(seq.end(), r.begin(), r.end());
  }
  // 5 * 212 + 88 = 1148 bytes still hold five whole records, and the remainder must not count as a
  // sixth, even for a time past the last stamp.
  seq.resize(seq.size() + 88);  // trailing bytes of no whole record
  // time, record picked
  const std::pair<double, float> cases[] = {{0, 1}, {100, 1}, {100.5, 2}, {300, 3}, {499, 5}, {1e9, 5}};
  for (const auto& c : cases) {
    CrvImg_BeISP_DynamicData_t out;
    ASSERT_EQ(AutoExposureBase::GetDynamicData(seq, 1, c.first, out).code_, 0) << c.first;
    EXPECT_EQ(out.expo[0].time, c.second) << c.first;
    // The field starts at byte 212, just past a short record, so it must come out as 0 and not be
    // filled from the next record. Copying the full struct from the first record would pull in
    // byte 3 of the second, the low byte of its stamp 200, and give a nonzero value.
    EXPECT_EQ(out.awb_value_a, 0);
  }
}

// Layout and version have to agree: the cases refuse versions 0 and 4 under layouts 3 and 0,
// version 3 under layout 4, and layout 5 altogether. The needed length follows the layout too, 212
// bytes for layout 2 and 220 for layout 4, so one byte less or no data at all is refused.
TEST(AeRecords, DynamicRecordRefusals) {
  crv::testing::LogCapture log;
  CrvImg_BeISP_DynamicData_t out;
  struct Case {
    std::vector<uint8_t> records;
    uint32_t layout;
    const char* message;
  } cases[] = {
      {DynamicRecord(212, 0, 1, 1, 1), 3, "dynamic_data.version > 3 || dynamic_data.version == 0"},
      {DynamicRecord(212, 4, 1, 1, 1), 0, "dynamic_data.version > 3 || dynamic_data.version == 0"},
      {DynamicRecord(220, 3, 1, 1, 1), 4, "dynamic_data.version != 4"},
      {DynamicRecord(220, 4, 1, 1, 1), 5, ""},
      {DynamicRecord(211, 2, 1, 1, 1), 2, "records.size() < record size"},
      {DynamicRecord(219, 4, 1, 1, 1), 4, "records.size() < record size"},
      {{}, 1, "records.size() < record size"},
  };
  for (const Case& c : cases) {
    const vxc::aError e = AutoExposureBase::GetDynamicData(c.records, c.layout, 0, out);
    EXPECT_EQ(e.code_, vxc::kInvalidParam) << c.message;
    EXPECT_EQ(e.message_, c.message);
    // The log is searched only for the cases that expect a message text.
    if (c.message[0] != '\0') {
      EXPECT_TRUE(log.ContainsError(std::string("vxc: GetDynamicData: ") + c.message));
    }
  }
}

// The exposure value is time * gain / 100, taken from the second exposure when there are two. The
// second is kept if it has the first one's time and a gain at least about ten times smaller;
// otherwise it is replaced by the first one's time and a sixteenth of its gain. 1600 against 400
// is a ratio of 4, so the gain becomes 1600 / 16 = 100 and the value 10 * 100 / 100 = 10. A first
// gain of 1000 gives 62.5, stored as 62, hence 6.2.
TEST(AeParse, ExposureValueAndSecondExposure) {
  struct Case {
    int count;
    float t0;
    uint32_t g0;
    float t1;
    uint32_t g1;
    float ev;
    uint32_t g1_after;
  } cases[] = {
      {1, 10.0f, 400, 0, 0, 40.0f, 0},
      {2, 10.0f, 1600, 10.0f, 100, 10.0f, 100},
      {2, 10.0f, 1600, 10.0f, 400, 10.0f, 100},
      {2, 10.0f, 1600, 0.0f, 0, 10.0f, 100},
      // A gain of 0 with the first exposure's time is no short exposure.
      {2, 10.0f, 1600, 10.0f, 0, 10.0f, 100},
      // Another time, whatever the ratio.
      {2, 10.0f, 1600, 5.0f, 100, 10.0f, 100},
      // A ratio of exactly 10 is still below 10 once the 0.00001 is added
      // to the second gain: 1000 / 100.00001.
      {2, 10.0f, 1000, 10.0f, 100, 6.2f, 62},
      {2, 10.0f, 1001, 10.0f, 100, 10.0f, 100},
  };
  for (const Case& c : cases) {
    RecordProbe probe;
    vxc::ae::AeParams params;
    params.static_vec_ = StaticRecord(c.count, 0, 16383);
    params.dynamic_vec_ = DynamicRecord(212, 2, 5, c.t0, c.g0, c.t1, c.g1);
    params.frame_time_ = 123;
    CrvImg_BeISP_StaticData_t s;
    CrvImg_BeISP_DynamicData_t d;
    float ev = 0;
    ASSERT_EQ(probe.ParseAeParams(params, s, d, ev).code_, 0);
    EXPECT_FLOAT_EQ(ev, c.ev);
    // With one exposure the second slot plays no part in the value, so it is not checked.
    if (c.count == 2) {
      EXPECT_EQ(d.expo[1].gain, c.g1_after);
    }
    // A successful parse stores the frame's time, which ResetProgress later measures its jumps
    // from. EV-map mode 0 in the static record leaves the EV map off.
    EXPECT_EQ(probe.last_frame_time_, 123);
    EXPECT_FALSE(probe.ev_map_enable_);
  }
}

// With the algorithm log on, the exposures of the frame and its exposure
// value are logged as the tuners read them: gains in units of 1, not 100.
TEST(AeParse, AlgorithmLogOfTheExposures) {
  struct Case {
    int count;
    float t0;
    uint32_t g0;
    float t1;
    uint32_t g1;
    const char* exposures;
    const char* ev;
  } cases[] = {
      {2, 10.0f, 1600, 10.0f, 100, "[ALGO]expo_cnt:2 0[T:10.000 G:16.000] 1[T:10.000 G:1.000]",
       "[ALGO]ev:10.000 evratio:1.000 "},
      // The second exposure replaced: the logged one is the replacement.
      {2, 4.0f, 800, 1.0f, 400, "[ALGO]expo_cnt:2 0[T:4.000 G:8.000] 1[T:4.000 G:0.500]",
       "[ALGO]ev:2.000 evratio:1.000 "},
      {1, 2.0f, 150, 0.0f, 0, "[ALGO]expo_cnt:1 0[T:2.000 G:1.500]", "[ALGO]ev:3.000 evratio:1.000 "},
  };
  for (const Case& c : cases) {
    RecordProbe probe;
    const auto keep = probe.param_->algo_log_enable;
    probe.param_->algo_log_enable = 1;
    vxc::ae::AeParams params;
    params.static_vec_ = StaticRecord(c.count, 0, 16383);
    // In the second case the times differ, so the second exposure becomes 4.0 with gain 800 / 16 =
    // 50. It is logged as 0.500, and the value is 4 * 0.5 = 2.
    params.dynamic_vec_ = DynamicRecord(212, 2, 5, c.t0, c.g0, c.t1, c.g1);
    CrvImg_BeISP_StaticData_t s;
    CrvImg_BeISP_DynamicData_t d;
    float ev = 0;
    // A new capture for each case, so a matching line must come from this case's own parse.
    crv::testing::LogCapture log;
    const vxc::aError e = probe.ParseAeParams(params, s, d, ev);
    // The switch is put back before the assertion, because a failing ASSERT leaves the test at
    // once and would skip the restore.
    probe.param_->algo_log_enable = keep;
    ASSERT_EQ(e.code_, 0);
    EXPECT_TRUE(log.Contains(c.exposures)) << log.Text();
    EXPECT_TRUE(log.Contains(c.ev)) << log.Text();
  }
}

TEST(AeParse, FrameCurvesFromTheRecords) {
  RecordProbe probe;
  vxc::ae::AeParams params;
  params.static_vec_ = StaticRecord(1, 1, 16383);
  params.dynamic_vec_ = DynamicRecord(220, 4, 5, 2.0f, 100);
  // Scene byte 2 must raise the sky flag and leave the underwater flag down.
  params.dynamic_vec_[200] = 2;
  CrvImg_BeISP_StaticData_t s;
  CrvImg_BeISP_DynamicData_t d;
  float ev = 0;
  probe.SetColorSpace(vxc::BT601, vxc::FULL_RANGE);
  ASSERT_EQ(probe.ParseAeParams(params, s, d, ev).code_, 0);
  EXPECT_TRUE(probe.ev_map_enable_);
  EXPECT_TRUE(probe.use_sky_flag_);
  EXPECT_FALSE(probe.use_underwater_flag_);
  for (const cv::Mat* m : {&probe.gamma_curve_, &probe.out_gamma_curve_, &probe.inv_gamma_curve_,
                           &probe.evmap_curve_, &probe.inv_evmap_curve_}) {
    // Type and width are asserted, not merely expected, because the at<uint16_t> reads that follow
    // are only valid on a 16-bit matrix with 256 columns.
    ASSERT_EQ(m->type(), CV_16UC1);
    ASSERT_EQ(m->cols, 256);
    EXPECT_EQ(m->at<uint16_t>(0, 0), 0);
    EXPECT_EQ(m->at<uint16_t>(0, 255), 65535);
  }
  // The gamma curve (x^(1/2.2)) and its inverse (x^2.2), judged by the power
  // law itself.
  for (int i = 16; i < 256; i += 16) {
    const double x = i / 255.0;
    EXPECT_NEAR(probe.gamma_curve_.at<uint16_t>(0, i) / 65535.0, std::pow(x, 1 / 2.2), 0.004) << i;
    EXPECT_NEAR(probe.inv_gamma_curve_.at<uint16_t>(0, i) / 65535.0, std::pow(x, 2.2), 0.006) << i;
  }
  // The EV-map curve and its inverse compose to the identity.
  for (int i = 0; i < 256; i += 5) {
    // 65535 = 255 * 257, so dividing by 257 brings a 16-bit entry back to a 0..255 index. The
    // integer division drops the fraction, and that loss passes through the inverse curve, which
    // is why the round trip is allowed to miss by 3.
    const int f = probe.evmap_curve_.at<uint16_t>(0, i) / 257;
    EXPECT_NEAR(probe.inv_evmap_curve_.at<uint16_t>(0, f) / 257.0, i, 3.0) << i;
  }
  // The EV-map curve passes through the record's control points
  // (x = 255 k / 31, y = 255 (k / 31)^0.8), not the identity.
  for (int k = 0; k < 32; ++k) {
    // The same integer formula as in DynamicRecord, so x lands exactly on a stored control point.
    // For k = 1 the curve is read at 8 and compared with 16.35, while the record holds 16; the
    // tolerance of 1.5 covers that rounding.
    const int x = k * 255 / 31;
    EXPECT_NEAR(probe.evmap_curve_.at<uint16_t>(0, x) / 257.0, 255 * std::pow(k / 31.0, 0.8), 1.5) << k;
  }
  // Both gamma curves entry by entry against numpy's reading of the
  // record's table: scaled to 255, inverted over 0..255, stretched to 16 bits.
  char dir[] = "/tmp/ae_gamma_XXXXXX";
  // mkdtemp replaces the X characters in place, so dir must be a writable array, and it holds the
  // real directory name from here on.
  ASSERT_NE(mkdtemp(dir), nullptr);
  {
    // The inner scope closes the stream, so the table is fully written to disk before the script
    // reads it.
    std::ofstream lut(std::string(dir) + "/lut.txt");
    // Each entry is put together from its low and high byte by hand, which gives the same number
    // whatever the host's byte order.
    for (int i = 0; i < 256; ++i) lut << (params.static_vec_[4148 + 2 * i] | params.static_vec_[4149 + 2 * i] << 8) << "\n";
  }
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_AE_TEST_DIR + "/ae_gamma_oracle.py " + dir;
  // Needs a working Python with numpy. The script gets the directory as its argument and must
  // leave curves.txt there; a nonzero status stops the test before that file is read.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::vector<int> want;
  {
    std::ifstream f(std::string(dir) + "/curves.txt");
    for (int v; f >> v;) want.push_back(v);
  }
  std::filesystem::remove_all(dir);
  // The script's output is 256 gamma entries followed by 256 inverse ones. Checking the total
  // first keeps want[256 + i] inside the vector.
  ASSERT_EQ(want.size(), 512u);
  for (int i = 0; i < 256; ++i) {
    EXPECT_NEAR(probe.gamma_curve_.at<uint16_t>(0, i), want[i], 1) << i;
    EXPECT_NEAR(probe.inv_gamma_curve_.at<uint16_t>(0, i), want[256 + i], 1) << i;
  }
}

// A nonzero dyn_layout_ makes ParseAeParams use the configuration's records, so the first call
// succeeds with empty per-frame vectors. With layout 0 the per-frame records are used, though the
// configuration still carries its own.
TEST(AeParse, ConfigurationRecordsWinOnlyWithALayout) {
  vxc::ae::AeConfig c;
  c.dyn_layout_ = 4;
  c.static_data_ = StaticRecord(1, 0, 16383);
  for (uint32_t k = 0; k < 3; ++k) {
    const std::vector<uint8_t> r = DynamicRecord(220, 4, 10 * (k + 1), 1.0f, 100 * (k + 1));
    c.dynamic_data_.insert(c.dynamic_data_.end(), r.begin(), r.end());
  }
  RecordProbe probe(c);
  vxc::ae::AeParams params;
  // The stamps are 10, 20 and 30, so time 15 picks the second record: 1.0 * 200 / 100 = 2.
  params.lookup_time_ = 15;
  CrvImg_BeISP_StaticData_t s;
  CrvImg_BeISP_DynamicData_t d;
  float ev = 0;
  ASSERT_EQ(probe.ParseAeParams(params, s, d, ev).code_, 0);
  EXPECT_FLOAT_EQ(ev, 2.0f);

  c.dyn_layout_ = 0;
  RecordProbe frame_records(c);
  params.static_vec_ = StaticRecord(1, 0, 16383);
  // Its value, 3.0 * 100 / 100 = 3, differs from that of each configuration record (1, 2 and 3 for
  // gains 100 to 300 are told apart by the lookup time, which picked 2 above).
  params.dynamic_vec_ = DynamicRecord(212, 1, 5, 3.0f, 100);
  ASSERT_EQ(frame_records.ParseAeParams(params, s, d, ev).code_, 0);
  EXPECT_FLOAT_EQ(ev, 3.0f);
}

// Each refusal must leave the probe as it was: no frame time stored, no gamma curve built, and ev
// still 0. The cases cover missing records, a static record one byte short, a dynamic record below
// 212 bytes, exposure counts just outside 1 to 3, and a NaN exposure time, which only shows once
// the value is worked out.
TEST(AeParse, ShortAndDamagedRecordsAreRefusedAndChangeNothing) {
  crv::testing::LogCapture log;
  struct Case {
    std::vector<uint8_t> st, dyn;
    const char* message;
  } cases[] = {
      {{}, DynamicRecord(212, 1, 0, 1, 1), "ae_params.static_vec_.empty() || ae_params.dynamic_vec_.empty()"},
      {StaticRecord(1, 0, 255), {}, "ae_params.static_vec_.empty() || ae_params.dynamic_vec_.empty()"},
      {std::vector<uint8_t>(12792, 0), DynamicRecord(212, 1, 0, 1, 1),
       "ae_params.static_vec_.size() < sizeof(static_data)"},
      {StaticRecord(1, 0, 255), DynamicRecord(100, 1, 0, 1, 1), "ae_params.dynamic_vec_.size() < 212"},
      {StaticRecord(0, 0, 255), DynamicRecord(212, 1, 0, 1, 1), "expo_cnt < 1 || expo_cnt > 3"},
      {StaticRecord(4, 0, 255), DynamicRecord(212, 1, 0, 1, 1), "expo_cnt < 1 || expo_cnt > 3"},
      {StaticRecord(1, 0, 255), DynamicRecord(212, 1, 0, NAN, 1), "!std::isfinite(ev) || ev < 0"},
  };
  for (const Case& c : cases) {
    RecordProbe probe;
    // 7 differs from the 99 given in the parameters, so a time stored before the checks were
    // finished would be noticed.
    probe.last_frame_time_ = 7;
    vxc::ae::AeParams params;
    params.static_vec_ = c.st;
    params.dynamic_vec_ = c.dyn;
    params.frame_time_ = 99;
    CrvImg_BeISP_StaticData_t s;
    CrvImg_BeISP_DynamicData_t d;
    float ev = 0;
    const vxc::aError e = probe.ParseAeParams(params, s, d, ev);
    EXPECT_EQ(e.code_, vxc::kInvalidParam) << c.message;
    EXPECT_EQ(e.message_, c.message);
    EXPECT_TRUE(log.ContainsError(std::string("vxc: ParseAeParams: ") + c.message)) << c.message;
    EXPECT_EQ(probe.last_frame_time_, 7);
    EXPECT_TRUE(probe.gamma_curve_.empty());
    EXPECT_EQ(ev, 0.0f);
  }
  // A configuration whose records are damaged: the error is handed on.
  vxc::ae::AeConfig c;
  // Layout 2 accepts versions 1 to 3, so version 9 fails inside GetDynamicData, and ParseAeParams
  // must return that message unchanged. The per-frame vectors are empty here, yet that is not the
  // error reported, since a layout is set.
  c.dyn_layout_ = 2;
  c.static_data_ = StaticRecord(1, 0, 255);
  c.dynamic_data_ = DynamicRecord(212, 9, 0, 1, 1);
  RecordProbe probe(c);
  vxc::ae::AeParams params;
  CrvImg_BeISP_StaticData_t s;
  CrvImg_BeISP_DynamicData_t d;
  float ev = 0;
  EXPECT_EQ(probe.ParseAeParams(params, s, d, ev).message_, "dynamic_data.version > 3 || dynamic_data.version == 0");
  c.static_data_.resize(100);
  // The dynamic record is made valid again so that the static record's length is the one thing
  // left to refuse.
  c.dynamic_data_ = DynamicRecord(212, 1, 0, 1, 1);
  RecordProbe short_static(c);
  EXPECT_EQ(short_static.ParseAeParams(params, s, d, ev).message_,
            "config_.static_data_.size() < sizeof(static_data)");
}

TEST(AeParse, GammaFallbackForAnUnscaledTable) {
  RecordProbe probe;
  vxc::ae::AeParams params;
  params.static_vec_ = std::vector<uint8_t>(12793, 0);
  // 0x10 is an exposure count of 1 with EV-map mode 0. The count has to be valid, or the parse
  // would be refused before the all-zero gamma table matters.
  PutLe<uint16_t>(params.static_vec_, 12537, 0x10);
  params.dynamic_vec_ = DynamicRecord(212, 1, 0, 1, 1);
  CrvImg_BeISP_StaticData_t s;
  CrvImg_BeISP_DynamicData_t d;
  float ev = 0;
  ASSERT_EQ(probe.ParseAeParams(params, s, d, ev).code_, 0);
  ASSERT_NE(probe.param_->fallback_gamma_enable, 0);
  // The compiled-in fallback table, stretched to 16 bits.
  for (int i = 0; i < 256; i += 17) {
    // The fallback entries run up to 16383, so 65535 / 16383 stretches them to 16 bits. Steps of
    // 17 visit both ends, 0 and 255.
    EXPECT_NEAR(probe.gamma_curve_.at<uint16_t>(0, i), probe.param_->fallback_gamma_curve[i] * 65535.0 / 16383.0,
                2.0)
        << i;
  }
}

TEST(AeBase, ProcessingSizeAndReset) {
  crv::testing::LogCapture log;
  RecordProbe probe;
  probe.pixel_format_ = vxc::NV12;
  probe.src_w_ = 640;
  probe.src_h_ = 480;
  const vxc::aError e = probe.ResetProcSize(641, 480);
  EXPECT_EQ(e.code_, vxc::kInvalidParam);
  EXPECT_EQ(e.message_, "width % 2 != 0 || height % 2 != 0");
  // A refused size must leave the current one in place.
  EXPECT_EQ(probe.src_w_, 640);
  probe.pixel_format_ = vxc::BGR24;
  // A packed BGR format has no shared chroma samples, so the odd width that NV12 refused is taken
  // here.
  EXPECT_EQ(probe.ResetProcSize(641, 480).code_, 0);
  EXPECT_EQ(probe.src_w_, 641);
  EXPECT_TRUE(log.Contains("AutoExposureBase ResetProcSize: 641x480"));
  // Planar 4:2:0 refuses an odd height as NV12 refuses an odd width; the
  // current size is taken again without a line.
  probe.pixel_format_ = vxc::YUV420;
  EXPECT_EQ(probe.ResetProcSize(640, 481).code_, vxc::kInvalidParam);
  // 641x480 is the current size, taken under BGR24, and is still refused: the parity check must
  // come before the shortcut for an unchanged size.
  EXPECT_EQ(probe.ResetProcSize(641, 480).code_, vxc::kInvalidParam);
  EXPECT_EQ(probe.src_w_, 641);
  EXPECT_EQ(probe.src_h_, 480);
  EXPECT_EQ(probe.ResetProcSize(640, 482).code_, 0);
  EXPECT_EQ(probe.src_h_, 482);
  EXPECT_TRUE(log.Contains("AutoExposureBase ResetProcSize: 640x482"));
  // A second capture, because the first one already holds the 640x482 line from the real change.
  crv::testing::LogCapture quiet;
  EXPECT_EQ(probe.ResetProcSize(640, 482).code_, 0);
  EXPECT_FALSE(quiet.Contains("ResetProcSize"));

  probe.last_frame_time_ = 10000;
  probe.frame_idx_ = 5;
  probe.face_ae_state_ = 1;
  // The state is reset once the new time is 3000 or more away from the last frame's, in either
  // direction; 2999 is still the same sequence.
  probe.ResetProgress(10000 + 2999);
  EXPECT_EQ(probe.frame_idx_, 5u);
  // This also shows that ResetProgress does not store the time it is given: had the call before
  // moved the last time to 12999, this one would be 5998 away and would reset.
  probe.ResetProgress(10000 - 2999);
  EXPECT_EQ(probe.frame_idx_, 5u);
  // Both scene state machines start over at 3; their in/out counters run on.
  probe.face_ae_state_out_ = probe.face_ae_latched_ = probe.face_ae_hold_ = 1;
  probe.sky_ae_state_ = probe.sky_ae_state_out_ = probe.sky_ae_latched_ = probe.sky_ae_hold_ = 1;
  probe.face_in_cnt_ = 4;
  probe.face_out_cnt_ = 5;
  probe.sky_in_cnt_ = 6;
  probe.sky_out_cnt_ = 7;
  // Exactly 3000 backwards is already a jump, as is 3000 forwards below.
  probe.ResetProgress(10000 - 3000);
  EXPECT_EQ(probe.frame_idx_, 0u);
  EXPECT_EQ((std::vector<int>{probe.face_ae_state_, probe.face_ae_state_out_, probe.face_ae_latched_,
                              probe.face_ae_hold_, probe.sky_ae_state_, probe.sky_ae_state_out_,
                              probe.sky_ae_latched_, probe.sky_ae_hold_}),
            std::vector<int>(8, 3));
  EXPECT_EQ((std::vector<int>{probe.face_in_cnt_, probe.face_out_cnt_, probe.sky_in_cnt_, probe.sky_out_cnt_}),
            (std::vector<int>{4, 5, 6, 7}));
  probe.frame_idx_ = 5;
  probe.ResetProgress(probe.last_frame_time_ + 3000);
  EXPECT_EQ(probe.frame_idx_, 0u);
  // Every per-sequence value moved away from its start, then reset.
  probe.prev_frame_ready_ = true;
  probe.held_curve_ = cv::Mat(1, 256, CV_16U, cv::Scalar(7));
  probe.pre_ev_ = probe.pre_ev_for_stats_ = probe.pre_ev_tg_ = 5;
  probe.pre_curve_index_ = 4;
  probe.final_face_curve_brt_ = probe.face_curve_blend_brt_ = 0.5f;
  probe.ae_curve_blend_weight_pre_ = 0.25f;
  probe.last_not_flat_ = false;
  probe.conver_mode_ = 2;
  probe.pre_lv_index_ = 300;
  probe.held_wb_gains_[0] = 1.5f;
  probe.held_wb_gains_[1] = 0.75f;
  probe.last_frame_time_ = 10000;
  // Not every value starts at 0: the curve index and the blend weight go back to 1, and the
  // light-value index and both held white-balance gains to -1. The held curve must be emptied, not
  // merely zeroed.
  probe.ResetProgress(20000);
  EXPECT_FALSE(probe.prev_frame_ready_);
  EXPECT_TRUE(probe.held_curve_.empty());
  EXPECT_EQ((std::vector<float>{probe.pre_ev_, probe.pre_ev_for_stats_, probe.pre_ev_tg_, probe.pre_curve_index_,
                                probe.final_face_curve_brt_, probe.face_curve_blend_brt_,
                                probe.ae_curve_blend_weight_pre_, probe.pre_lv_index_, probe.held_wb_gains_[0],
                                probe.held_wb_gains_[1]}),
            (std::vector<float>{0, 0, 0, 1, 0, 0, 1, -1, -1, -1}));
  EXPECT_TRUE(probe.last_not_flat_);
  EXPECT_EQ(probe.conver_mode_, 0);
  probe.frame_idx_ = 5;
  // Comparisons with NaN are false, so a check that reset only on "distance >= 3000" would let
  // this time through. The reset has to happen unless the time is known to be near.
  probe.ResetProgress(NAN);
  EXPECT_EQ(probe.frame_idx_, 0u);
  EXPECT_EQ(probe.luma_ratio_max_, probe.param_->lumaratio_thr.luma_ratio_max[0]);
  // The limits come back from the first entries of their tables, also when
  // the next entries differ (the compiled-in tables start with equal ones).
  auto& thr = probe.param_->lumaratio_thr;
  const float min1 = thr.luma_ratio_min[1], max1 = thr.luma_ratio_max[1];
  // thr refers to the live parameters, so these edits change what ResetProgress reads. Making
  // entry 1 differ from entry 0 shows which of them is used; both are put back at the end.
  thr.luma_ratio_min[1] = thr.luma_ratio_min[0] + 0.05f;
  thr.luma_ratio_max[1] = thr.luma_ratio_max[0] + 0.5f;
  // 9 is a marker value, so the limits can only match their tables if the reset writes them.
  probe.luma_ratio_min_ = probe.luma_ratio_max_ = 9.0f;
  probe.ResetProgress(probe.last_frame_time_ + 5000);
  EXPECT_EQ(probe.luma_ratio_min_, thr.luma_ratio_min[0]);
  EXPECT_EQ(probe.luma_ratio_max_, thr.luma_ratio_max[0]);
  thr.luma_ratio_min[1] = min1;
  thr.luma_ratio_max[1] = max1;
}

}  // namespace
