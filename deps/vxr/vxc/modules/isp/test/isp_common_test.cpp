/*
 * Checks the Bayer helpers: filter codes for the four layouts, the usable raw range, assignment of
 * the image parameters, and the split of a mosaic into four half-size planes with the merge that
 * undoes it. Planes come in the order of the cell, (0,0), (0,1), (1,0), (1,1), and the tests hold
 * split and merge to that same order, both against numpy slicing and with values that spell out
 * their own position. Refused input must return kInvalidParam and leave the caller's planes or
 * frame as they were, while a refused layout sets the code to 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "isp/common/common.h"
#include "isp/common/isp_types.h"
#include "isp/test/isp_test_util.h"
#include "llog/log_capture.h"

namespace {

using vxc::isp::FilterColor;

TEST(IspBayerLayout, FilterCodesGiveTheColoursOfTheirCells) {
  struct Case {
    crv::RAWTYPE type;
    const char* cell;  // colours at (0,0) (0,1) (1,0) (1,1)
  };
  const Case cases[] = {{crv::RAW_GRBG, "GRBG"}, {crv::RAW_RGGB, "RGGB"}, {crv::RAW_BGGR, "BGGR"},
                        {crv::RAW_GBRG, "GBRG"}};
  // FilterColor returns an index into this string: 0 is red, 1 green and 2 blue.
  const char names[] = "RGB";
  for (const Case& c : cases) {
    // Starts at a value that is no layout's code, so the call has to write the output for the next
    // check to pass.
    uint32_t code = 1;
    EXPECT_EQ(vxc::kOk, vxc::isp::GetFilterFromRawType(c.type, &code).code_);
    EXPECT_EQ(code, vxc::isp::FilterCodeFromRawType(c.type));
    // The cell read starts at row 6 and column 10. Both are even, so it is in step with the cell
    // at (0,0) and its letters come out in the same order.
    std::string got;
    // Any cell of the frame, not only the first, repeats the pattern.
    for (int r = 6; r < 8; ++r)
      for (int col = 10; col < 12; ++col) got += names[FilterColor(code, r, col)];
    EXPECT_EQ(c.cell, got) << c.type;
  }
  // Taken two bits at a time from the low end, 0x94 reads 0, 1, 1, 2, which is R, G, G, B by the
  // indices above.
  EXPECT_EQ(0x94949494u, vxc::isp::FilterCodeFromRawType(crv::RAW_RGGB));
}

TEST(IspBayerLayout, UnknownLayoutsAreRefusedWithZeroCode) {
  for (int v : {8, 4, -1, 100}) {
    crv::testing::LogCapture log;
    // A leftover 7 would show that the refusal did not clear the output; callers get 0, which is
    // also what FilterCodeFromRawType returns.
    uint32_t code = 7;
    const vxc::aError err = vxc::isp::GetFilterFromRawType(static_cast<crv::RAWTYPE>(v), &code);
    EXPECT_EQ(vxc::kInvalidParam, err.code_);
    // The returned error carries no text; the explanation goes to the log.
    EXPECT_EQ("", err.message_);
    EXPECT_EQ(0u, code);
    EXPECT_EQ(0u, vxc::isp::FilterCodeFromRawType(static_cast<crv::RAWTYPE>(v)));
    EXPECT_TRUE(log.ContainsError("vxc: unknown raw type."));
  }
  // A caller without an output still hears the verdict.
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::GetFilterFromRawType(crv::RAW_NONE, nullptr).code_);
}

TEST(IspBayerLayout, RawRangeIsWhiteLessTheHighestBlack) {
  vxc::DngImageParams p;
  // One site stands out at 66, so the range is 1023 - 66 = 957 and not the 959 that the other
  // three sites would give.
  p.black_level = cv::Matx<float, 2, 2>(64, 64, 66, 64);
  p.white_level = 1023;
  EXPECT_FLOAT_EQ(957.f, vxc::isp::GetRawRange(p));
  p.black_level = cv::Matx<float, 2, 2>::zeros();
  EXPECT_FLOAT_EQ(1023.f, vxc::isp::GetRawRange(p));
  // A black level above white gives 1023 - 2000 = -977. The result is not clamped, so code that
  // divides by the range has to deal with zero and negative values itself.
  p.black_level = cv::Matx<float, 2, 2>(2000, 0, 0, 0);
  EXPECT_FLOAT_EQ(-977.f, vxc::isp::GetRawRange(p));
  // Whichever photosite of the cell has the highest black level sets the range.
  for (int k = 0; k < 4; ++k) {
    // Reset in each round so that the 100 stands at position k alone; the range is then 1023 - 100
    // = 923 wherever it stands.
    p.black_level = cv::Matx<float, 2, 2>(60, 61, 62, 63);
    p.black_level.val[k] = 100;
    EXPECT_FLOAT_EQ(923.f, vxc::isp::GetRawRange(p)) << "position " << k;
  }
}

TEST(IspBayerLayout, AssignmentSharesTheGainMapAndSurvivesSelfAssignment) {
  vxc::DngImageParams a, b;
  a.gain_map = cv::Mat(4, 4, CV_32FC4, cv::Scalar::all(2));
  a.lens_offset = "lens";
  a.iso = 100;
  b = a;
  // Equal data pointers mean that the pixels are shared, not copied, so a write through one
  // object's map shows in the other.
  EXPECT_EQ(a.gain_map.data, b.gain_map.data);
  EXPECT_EQ("lens", b.lens_offset);
  EXPECT_EQ(100u, b.iso);
  // self is another name for b, so the next line assigns an object to itself. An operator that
  // released its own map before copying would lose it here.
  const vxc::DngImageParams& self = b;
  b = self;
  EXPECT_EQ(a.gain_map.data, b.gain_map.data);
  EXPECT_EQ("lens", b.lens_offset);
  vxc::DngImageParams empty;
  b = empty;
  EXPECT_TRUE(b.gain_map.empty());
  // Once b has taken the empty parameters, a is the last holder of the map. A reference that
  // assignment forgot to release would leave the count at 2.
  EXPECT_EQ(1, a.gain_map.u->refcount);
}

TEST(IspBayerLayout, AssignmentCopiesEveryField) {
  // Each field gets a value that differs from what an untouched object would be expected to hold,
  // so one left out of the assignment shows up. A field added later is covered here once it is
  // both set and compared.
  vxc::DngImageParams a;
  a.raw_type = crv::RAW_GBRG;
  a.black_level = cv::Matx<float, 2, 2>(1, 2, 3, 4);
  a.white_level = 4095.f;
  a.iso = 400;
  a.exposure_time = 0.01f;
  a.f_number = 2.8f;
  a.white_balance = cv::Vec3f(0.5f, 1.f, 0.7f);
  a.color_profile.has_matrix = true;
  a.color_profile.dual_illuminant = true;
  a.color_profile.color_matrix1 = cv::Matx<float, 3, 3>(1, 2, 3, 4, 5, 6, 7, 8, 9);
  a.color_profile.calibration_illuminant1 = 17;
  a.color_profile.color_matrix2 = cv::Matx<float, 3, 3>::eye();
  a.color_profile.calibration_illuminant2 = 21;
  a.baseline_exposure = 0.25f;
  a.exposure_bias = -1.5f;
  a.lens_offset = "offset";
  vxc::DngImageParams b;
  b = a;
  EXPECT_EQ(crv::RAW_GBRG, b.raw_type);
  EXPECT_EQ(0.0, cv::norm(a.black_level - b.black_level));
  EXPECT_EQ(4095.f, b.white_level);
  EXPECT_EQ(400u, b.iso);
  EXPECT_EQ(0.01f, b.exposure_time);
  EXPECT_EQ(2.8f, b.f_number);
  EXPECT_EQ(a.white_balance, b.white_balance);
  EXPECT_TRUE(b.color_profile.has_matrix);
  EXPECT_TRUE(b.color_profile.dual_illuminant);
  EXPECT_EQ(0.0, cv::norm(a.color_profile.color_matrix1 - b.color_profile.color_matrix1));
  EXPECT_EQ(17u, b.color_profile.calibration_illuminant1);
  EXPECT_EQ(0.0, cv::norm(a.color_profile.color_matrix2 - b.color_profile.color_matrix2));
  EXPECT_EQ(21u, b.color_profile.calibration_illuminant2);
  EXPECT_EQ(0.25f, b.baseline_exposure);
  EXPECT_EQ(-1.5f, b.exposure_bias);
  EXPECT_EQ("offset", b.lens_offset);
}

// Split4 and Merge4 against numpy's strided slicing of the same frame.
template <typename T>
void CheckSplitMergeAgainstNumpy(const char* dtype) {
  isp_test::ScratchDir dir;
  cv::Mat full(6, 10, cv::DataType<T>::type);
  cv::randu(full, 0, 60000);
  isp_test::WriteMat(dir.File("full.raw"), full);
  // The four slices are written end to end in plane order: even rows with even then odd columns,
  // followed by odd rows in the same way.
  const std::string script = std::string("a = np.fromfile('full.raw', dtype=np.") + dtype +
                             ").reshape(6, 10)\n"
                             "np.concatenate([a[0::2, 0::2].ravel(), a[0::2, 1::2].ravel(), a[1::2, 0::2].ravel(),"
                             " a[1::2, 1::2].ravel()]).tofile('planes.raw')\n";
  ASSERT_EQ(0, isp_test::RunPython(dir, script));
  // Read back as 12 rows of 5, so plane k occupies rows 3k to 3k + 2; plane 2, for instance, is
  // rows 6 to 8.
  const cv::Mat expected = isp_test::ReadMat(dir.File("planes.raw"), 4 * 3, 5, cv::DataType<T>::type);
  ASSERT_FALSE(expected.empty());
  // Starting with six empty planes shows that the split brings the vector to four itself.
  std::vector<cv::Mat> planes(6);
  ASSERT_EQ(vxc::kOk, vxc::isp::Split4<T>(full, planes).code_);
  ASSERT_EQ(4u, planes.size());
  for (int k = 0; k < 4; ++k) {
    // cv::Size is width first: a 6 x 10 frame gives planes of 3 rows and 5 columns.
    ASSERT_EQ(cv::Size(5, 3), planes[k].size());
    EXPECT_EQ(0, cv::norm(planes[k], expected.rowRange(3 * k, 3 * k + 3), cv::NORM_INF)) << dtype << " plane " << k;
  }
  cv::Mat back;
  ASSERT_EQ(vxc::kOk, vxc::isp::Merge4<T>(planes, back).code_);
  // Checked ahead of the norm, which needs both matrices to have the same type.
  EXPECT_EQ(full.type(), back.type());
  EXPECT_EQ(0, cv::norm(full, back, cv::NORM_INF));
}

TEST(IspBayerPlanes, SplitAndMergeMatchNumpySlicing) {
  // The numpy name must describe the same sample type as the template argument, since the raw file
  // carries no type of its own.
  CheckSplitMergeAgainstNumpy<unsigned short>("uint16");
  CheckSplitMergeAgainstNumpy<float>("float32");
  CheckSplitMergeAgainstNumpy<double>("float64");
}

TEST(IspBayerPlanes, SplitReusesPlanesOfTheRightShape) {
  // Each sample spells out its position, 10 x row + column, so the values checked below tell which
  // pixel reached which plane.
  cv::Mat full(4, 4, CV_16UC1);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) full.at<uint16_t>(i, j) = static_cast<uint16_t>(10 * i + j);
  std::vector<cv::Mat> planes(4);
  for (auto& p : planes) p = cv::Mat(2, 2, CV_16UC1, cv::Scalar(0));
  std::vector<uchar*> before;
  for (auto& p : planes) before.push_back(p.data);
  ASSERT_EQ(vxc::kOk, vxc::isp::Split4<unsigned short>(full, planes).code_);
  // Unchanged pointers show that planes already of the right size and type are written in place,
  // without a new allocation.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(before[k], planes[k].data);
  // Plane 0 holds even rows and columns, so its (1,1) is frame pixel (2,2), value 22. In plane 1,
  // (0,1) is frame pixel (0,3), value 3.
  EXPECT_EQ(22, planes[0].at<uint16_t>(1, 1));
  EXPECT_EQ(3, planes[1].at<uint16_t>(0, 1));
  EXPECT_EQ(30, planes[2].at<uint16_t>(1, 0));
  EXPECT_EQ(33, planes[3].at<uint16_t>(1, 1));
  // A plane of the right size but another type is replaced, not written
  // through as if it held 16-bit samples.
  planes[2] = cv::Mat(2, 2, CV_8UC1, cv::Scalar(0));
  ASSERT_EQ(vxc::kOk, vxc::isp::Split4<unsigned short>(full, planes).code_);
  ASSERT_EQ(CV_16UC1, planes[2].type());
  EXPECT_EQ(30, planes[2].at<uint16_t>(1, 0));
}

TEST(IspBayerPlanes, BadInputsAreRefusedAndLeaveTheOutputs) {
  struct Case {
    cv::Mat full;
    const char* log;
  };
  // In order: odd height, odd width, three channels, an empty frame, and float samples given to
  // the 16-bit split.
  const Case cases[] = {{cv::Mat(3, 4, CV_16UC1, cv::Scalar(1)), "vxc: size must be even number"},
                        {cv::Mat(4, 3, CV_16UC1, cv::Scalar(1)), "vxc: size must be even number"},
                        {cv::Mat(4, 4, CV_16UC3, cv::Scalar(1)), "vxc: invalid input"},
                        {cv::Mat(), "vxc: invalid input"},
                        {cv::Mat(4, 4, CV_32FC1, cv::Scalar(1)), "vxc: invalid input"}};
  for (const Case& c : cases) {
    crv::testing::LogCapture log;
    // Two planes on entry and two on return show that the input is checked before the vector is
    // resized.
    std::vector<cv::Mat> planes(2);
    EXPECT_EQ(vxc::kInvalidParam, vxc::isp::Split4<unsigned short>(c.full, planes).code_);
    EXPECT_EQ(2u, planes.size());
    EXPECT_TRUE(log.ContainsError(c.log)) << c.log;
  }
  // Planes that do not make one frame would read past the smaller ones.
  cv::Mat out(2, 2, CV_16UC1, cv::Scalar(9));
  // No planes, one, three, then four with one of a different size and four with one of a different
  // type.
  const std::vector<std::vector<cv::Mat>> bad = {
      {},
      {cv::Mat(2, 2, CV_16UC1, cv::Scalar(1))},
      {cv::Mat(2, 2, CV_16UC1), cv::Mat(2, 2, CV_16UC1), cv::Mat(2, 2, CV_16UC1)},
      {cv::Mat(2, 2, CV_16UC1), cv::Mat(1, 2, CV_16UC1), cv::Mat(2, 2, CV_16UC1), cv::Mat(2, 2, CV_16UC1)},
      {cv::Mat(2, 2, CV_16UC1), cv::Mat(2, 2, CV_8UC1), cv::Mat(2, 2, CV_16UC1), cv::Mat(2, 2, CV_16UC1)}};
  for (const auto& planes : bad) {
    EXPECT_EQ(vxc::kInvalidParam, vxc::isp::Merge4<unsigned short>(planes, out).code_);
    // The 9 set above must survive. Merging 2 x 2 planes would have replaced out with a 4 x 4
    // frame, so the refusal has to come before any allocation.
    EXPECT_EQ(9, out.at<uint16_t>(0, 0));
  }
}

}  // namespace
