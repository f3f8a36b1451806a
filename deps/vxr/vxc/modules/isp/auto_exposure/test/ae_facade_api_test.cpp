// The auto-exposure facade as a program linked only with libcamfx uses it:
// open the CPU back end, hand it frames with their ISP records, pick a
// dynamic record by time.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <vector>

#include "auto_exposure.h"
#include "test/ae_frame_records.h"

namespace {

// Runs the facade on synthetic data: the helper builds a packed dynamic record, which is fed with
// each frame and, joined end to end, forms the sequence searched by time. An instance must be
// opened before it processes frames, while the record lookup and the map calculation are static
// calls that need none.
std::vector<uint8_t> DynamicRecord(uint32_t stamp, float time) {
  std::vector<uint8_t> rec(212, 0);
  const uint32_t version = 2, gain = 100;
  std::memcpy(rec.data() + 3, &stamp, 4);
  std::memcpy(rec.data() + 7, &version, 4);
  std::memcpy(rec.data() + 11, &time, 4);
  std::memcpy(rec.data() + 15, &gain, 4);
  // Both bytes of an entry hold the same level, so as a 16-bit value it is 257 times that level in
  // either byte order: k = 1 gives 8, hence 2056, and k = 31 gives 255, hence 65535.
  for (int k = 0; k < 32; ++k) rec[60 + 2 * k] = rec[61 + 2 * k] = static_cast<uint8_t>(k * 255 / 31);
  return rec;
}

TEST(AeFacadeApi, OpensProcessesAndPicksRecords) {
  vxc::AutoExposure ae;
  vxc::ae::AeParams params;
  cv::Mat frame(90, 160, CV_8UC3, cv::Scalar(40, 50, 60)), out;
  EXPECT_EQ(ae.Process(frame, out, params).code_, vxc::kUninited);
  vxc::ae::AeConfig config;
  config.src_w_ = 160;
  config.src_h_ = 90;
  ASSERT_EQ(ae.Open(config, vxc::CPU).code_, vxc::kOk);
  ae.SetPixelFormat(vxc::BGR24);
  ae.SetAutoWhiteBalance(false);
  for (int k = 0; k < 5; ++k) {
    params.static_vec_ = ae_test::StaticRecord();
    params.dynamic_vec_ = DynamicRecord(0, 10.0f);
    ASSERT_EQ(ae.Process(frame, out, params).code_, vxc::kOk);
    ASSERT_EQ(out.size(), frame.size());
  }
  // A dark grey frame is lifted.
  EXPECT_GT(cv::mean(out)[1], cv::mean(frame)[1]);
  EXPECT_EQ(ae.ResetProgress(1e6).code_, vxc::kOk);

  std::vector<uint8_t> seq;
  for (uint32_t s : {100u, 200u, 300u}) {
    const std::vector<uint8_t> r = DynamicRecord(s, static_cast<float>(s));
    seq.insert(seq.end(), r.begin(), r.end());
  }
  vxc::CrvImg_BeISP_DynamicData_t d;
  // 150 lies midway between stamps 100 and 200, and the later record is expected.
  ASSERT_EQ(vxc::AutoExposure::GetDynamicData(seq, 2, 150, d).code_, vxc::kOk);
  EXPECT_EQ(d.timestamp, 200u);
  // Ten bytes cannot hold even one 212-byte record.
  EXPECT_EQ(vxc::AutoExposure::GetDynamicData(std::vector<uint8_t>(10), 2, 0, d).code_, vxc::kInvalidParam);
}

}  // namespace

namespace {

TEST(AeFacadeApi, LensEvMapsWithoutOpening) {
  vxc::CrvImg_BeISP_StaticData_t s{};
  vxc::CrvImg_BeISP_DynamicData_t d{};
  std::vector<cv::Mat> maps;
  // All-zero records must still succeed and give two maps.
  ASSERT_EQ(vxc::AutoExposure::CalcEvMap(s, d, maps, CV_16U).code_, vxc::kOk);
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps[0].at<uint16_t>(10, 10), 16384);
}

}  // namespace
