/*
 * Checks error texts, enum names, the performance-log switch and the stage timer against exact
 * strings and numbers. Integers cast to the enum types reach the fallback branches, and log output
 * is captured from stdout or stderr. The timer's static helpers get fixed input and exact results,
 * while running timers are checked only for order and bounds. The tests share the global
 * performance-log switch, so a test that turns it on has to turn it off again.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "Utils/aError.h"
#include "Utils/enums.h"
#include "Utils/global_config.h"
#include "Utils/performance_test.h"
#include "llog/llog.h"

namespace {

TEST(AErrorTest, TextOfEveryCode) {
  struct Case {
    // A plain int, so that the table can also hold values that are not enumerators, such as -12 or
    // 7.
    int code;
    const char* text;
  };
  const Case cases[] = {
      {0, "0:ok "},
      {-2, "-2:not implement msg"},
      {-3, "-3:unspport msg"},
      {-4, "-4:exception msg"},
      {-5, "-5:canceled msg"},
      {-10, "-10:invalid param msg"},
      {-11, "-11:uninited msg"},
      {-20, "-20:eagain msg"},
      {-21, "-21:eof msg"},
      {-30, "-30:metal error msg"},
      {-40, "-40:opencl2 error msg"},
      {-50, "-50:opengl error msg"},
      {-60, "-60:vulkan error msg"},
      {-80, "-80:opencv error msg"},
      // Codes without a text of their own.
      {-1, "-1:unknown msg"},
      {-12, "-12:unknown msg"},
      {-19, "-19:unknown msg"},
      {7, "7:unknown msg"},
  };
  for (const auto& c : cases) {
    // The success row expects nothing after "ok ", so it is built with an empty message.
    const std::string message = c.code == 0 ? "" : "msg";
    vxc::aError error(static_cast<vxc::errCode>(c.code), message, "vxc");
    EXPECT_EQ(error.toString(), c.text) << c.code;
  }
}

TEST(AErrorTest, SuccessIsFiveCharacters) {
  const vxc::aError ok(vxc::kOk, "", "vxc");
  // The five characters are '0', ':', 'o', 'k' and the blank that belongs to the code text.
  EXPECT_EQ(ok.toString().size(), 5u);
  EXPECT_EQ(ok.toString().back(), ' ');
}

TEST(AErrorTest, DefaultValueAndModule) {
  const vxc::aError error;
  // A default-constructed error is not a success: its code starts at -1, not at kOk.
  EXPECT_EQ(error.code_, -1);
  EXPECT_TRUE(error.message_.empty());
  EXPECT_EQ(error.module_, "vxc");
  EXPECT_EQ(error.toString(), "-1:unknown ");
  // The module is kept but never printed.
  const vxc::aError other(vxc::kInvalidParam, "src.channels() != 1", "elsewhere");
  EXPECT_EQ(other.toString(), "-10:invalid param src.channels() != 1");
  EXPECT_EQ(other.module_, "elsewhere");
}

TEST(AErrorTest, CopyAndMoveKeepAllFields) {
  vxc::aError source(vxc::kMetalError, "Create MetalTexture failed.", "vxc");
  // The copy has to be taken before the move, because the strings of a moved-from error have
  // unspecified content. It then serves as the reference for the message.
  vxc::aError copy = source;
  vxc::aError moved;
  moved = std::move(source);
  EXPECT_EQ(moved.code_, vxc::kMetalError);
  EXPECT_EQ(moved.message_, copy.message_);
  EXPECT_EQ(moved.module_, "vxc");
}

TEST(AErrorTest, StreamAndLogLineCarryTheText) {
  const vxc::aError error(vxc::kInvalidParam, "src.empty()", "vxc");
  std::ostringstream os;
  os << error;
  EXPECT_EQ(os.str(), "-10:invalid param src.empty()");

  // Error lines are captured from stderr, info lines in the later tests from stdout. The pattern
  // starts right before the message, so whatever the logger writes ahead of it is not checked.
  testing::internal::CaptureStderr();
  LLOGE << "vxc: " << error;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(":  vxc: -10:invalid param src.empty()\n"), std::string::npos) << err;
}

TEST(EnumsTest, PixelFormatNames) {
  const char* names[] = {"RGB24", "BGR24", "BGRA32", "RGBA32", "YUV444",
                         "YUV420", "YV12",  "NV12",   "NV21",   "GRAY"};
  // The names must stand in enumeration order, since value n is looked up at index n - 1: NV12 is
  // 8 and is found at names[7].
  for (int value = 1; value <= 10; ++value) {
    const auto format = static_cast<vxc::ePixelFormat>(value);
    EXPECT_EQ(vxc::PixelFormat2Str(format), names[value - 1]);
    EXPECT_EQ(vxc::Str2PixelFormat(names[value - 1]), format);
  }
  // 0 and 11 are the neighbours of the valid range 1..10.
  EXPECT_EQ(vxc::PixelFormat2Str(static_cast<vxc::ePixelFormat>(0)), "UNKNOWN");
  EXPECT_EQ(vxc::PixelFormat2Str(static_cast<vxc::ePixelFormat>(11)), "UNKNOWN");
  EXPECT_EQ(vxc::Str2PixelFormat("nv12"), -1);
  EXPECT_EQ(vxc::Str2PixelFormat("NV12"), vxc::NV12);
  EXPECT_EQ(vxc::Str2PixelFormat("NV12 "), -1);
  EXPECT_EQ(vxc::Str2PixelFormat(""), -1);
  EXPECT_EQ(vxc::ePixelFormat::BGRA32, 3);
}

TEST(EnumsTest, PixelFormatInLogLineShowsName) {
  testing::internal::CaptureStdout();
  // 42 is no pixel format, so the log line has to show the fallback name and not the number.
  LLOGI << "fmt=" << vxc::ePixelFormat::NV12 << " other=" << static_cast<vxc::ePixelFormat>(42);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("fmt=NV12 other=UNKNOWN\n"), std::string::npos) << out;
}

TEST(EnumsTest, ComputeTypeNamesAndParser) {
  const char* names[] = {"cpu", "simd", "metal", "opencl", "cuda", "opengl", "vulkan"};
  for (int value = 1; value <= 7; ++value) {
    const auto type = static_cast<vxc::eComputeType>(value);
    EXPECT_EQ(vxc::GetComputeTypeStr(type), names[value - 1]);
    std::ostringstream os;
    os << type;
    EXPECT_EQ(os.str(), names[value - 1]);
    // "simd" names a type but is no back end of its own.
    EXPECT_EQ(vxc::GetComputeTypeByName(names[value - 1]), value == 2 ? -1 : value);
  }
  // The valid compute types run from 1 to 7, so 0 and 8 test both ends.
  EXPECT_EQ(vxc::GetComputeTypeStr(static_cast<vxc::eComputeType>(0)), "unknown");
  EXPECT_EQ(vxc::GetComputeTypeStr(static_cast<vxc::eComputeType>(8)), "unknown");
  EXPECT_EQ(vxc::GetComputeTypeByName("Metal"), -1);
  EXPECT_EQ(vxc::GetComputeTypeByName(""), -1);
}

TEST(EnumsTest, MediaAndHdrNames) {
  std::ostringstream os;
  // The outside values differ because media types start at 1 and HDR levels at 0: 0 is no media
  // type, but it is NORMAL as a level, where 2 is the first unused value.
  os << vxc::VIDEO << ',' << vxc::IMAGE << ',' << static_cast<vxc::eMediaType>(0) << ','
     << vxc::NORMAL << ',' << vxc::SOFT << ',' << static_cast<vxc::eSingleImageHdrEffectLevel>(2);
  EXPECT_EQ(os.str(), "video,image,unknown,normal,soft,unknown");
  // These enumerations have no text form, so their numbers are checked directly.
  // BlendTools::SetColorRange(int) casts a plain integer to eColorRange, so renumbering would
  // change what its callers select.
  EXPECT_EQ(vxc::BT601, 0);
  EXPECT_EQ(vxc::BT709, 1);
  EXPECT_EQ(vxc::FULL_RANGE, 0);
  EXPECT_EQ(vxc::VIDEO_RANGE, 1);
}

TEST(GlobalConfigTest, PerfLogSwitchAndHook) {
  // Holds only while no earlier test in the same process has left the switch on.
  EXPECT_FALSE(vxc::enable_perf_log);
  vxc::EnablePerfLog();
  EXPECT_TRUE(vxc::enable_perf_log);
  vxc::DisablePerfLog();
  EXPECT_FALSE(vxc::enable_perf_log);
  EXPECT_FALSE(static_cast<bool>(vxc::GlobalConfig::error_msg_retrive_func_));
}

TEST(TimeLoggerTest, IntervalsTruncateToMicroseconds) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(vxc::TimeLogger::ToMilliseconds(nanoseconds(999)), 0.0);
  // Integer division drops the rest: 1234900 / 1000 is 1234, and 1234 / 1000.0 is the same double
  // as the literal 1.234, so exact comparison works.
  EXPECT_EQ(vxc::TimeLogger::ToMilliseconds(nanoseconds(1234900)), 1.234);
  EXPECT_EQ(vxc::TimeLogger::ToMilliseconds(nanoseconds(500000)), 0.5);
  EXPECT_EQ(vxc::TimeLogger::ToMilliseconds(nanoseconds(2000999)), 2.0);
}

TEST(TimeLoggerTest, ReportLayout) {
  EXPECT_EQ(vxc::TimeLogger::Report("deflick.cpp", "Deflick2", {"a", "b"}, {1.234, 0.5}),
            "deflick.cpp: Deflick2 total: 1.734, a: 1.234, b: 0.5");
  // Without marks the loop adds nothing, and a double of 0 prints as "0".
  EXPECT_EQ(vxc::TimeLogger::Report("x.cpp", "Process", {}, {}), "x.cpp: Process total: 0");
  // Default stream format of a double: six significant digits.
  EXPECT_EQ(vxc::TimeLogger::Report("x.cpp", "P", {"s"}, {1234.5678}),
            "x.cpp: P total: 1234.57, s: 1234.57");
}

TEST(TimeLoggerTest, EnabledTimerWritesOneLineInMarkOrder) {
  testing::internal::CaptureStdout();
  {
    // The timer lives in its own block because its destructor writes the line; the captured text
    // is complete only after the block ends.
    vxc::TimeLogger timer("align.cpp", "AlignImage", true);
    timer.Mark("first");
    timer.Mark("second");
    timer.Mark("third");
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const auto head = out.find("align.cpp: AlignImage total: ");
  ASSERT_NE(head, std::string::npos) << out;
  const auto first = out.find(", first: ", head);
  const auto second = out.find(", second: ", head);
  const auto third = out.find(", third: ", head);
  EXPECT_TRUE(first != std::string::npos && first < second && second < third) << out;
  // A single newline shows that the three marks share one log line.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

TEST(TimeLoggerTest, DisabledTimerIsSilent) {
  testing::internal::CaptureStdout();
  {
    // Takes the global switch instead of a literal false, so this test relies on the switch being
    // off.
    vxc::TimeLogger timer("x.cpp", "Off", vxc::enable_perf_log);
    timer.Mark("a");
    timer.Mark("b");
    EXPECT_FALSE(timer.enabled());
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Each interval starts at the previous mark, so the intervals are disjoint
// parts of the timer's life: their sum never exceeds the time measured
// around the timer, and the total is that sum.
TEST(TimeLoggerTest, IntervalsRestartAtEachMark) {
  using clock = std::chrono::steady_clock;
  // Busy-waits on the clock type that the timer uses, so each stage lasts at least 2 ms.
  const auto spin = [] {
    const auto start = clock::now();
    while (clock::now() - start < std::chrono::milliseconds(2)) {
    }
  };
  testing::internal::CaptureStdout();
  // Read before the timer is built and compared after it is destroyed, so this span encloses all
  // three intervals.
  const auto before = clock::now();
  {
    vxc::TimeLogger timer("t.cpp", "Step", true);
    spin();
    timer.Mark("a");
    spin();
    timer.Mark("b");
    spin();
    timer.Mark("c");
  }
  const double outside = std::chrono::duration<double, std::milli>(clock::now() - before).count();
  const std::string out = testing::internal::GetCapturedStdout();
  const auto head = out.find("t.cpp: Step total: ");
  ASSERT_NE(head, std::string::npos) << out;
  double total = 0, a = 0, b = 0, c = 0;
  // sscanf returns the number of values it stored; 4 means that the total and all three labels
  // were found in order.
  ASSERT_EQ(std::sscanf(out.c_str() + head, "t.cpp: Step total: %lf, a: %lf, b: %lf, c: %lf", &total, &a, &b,
                        &c),
            4)
      << out;
  // Truncation to whole microseconds cannot push a stage of 2 ms or more below 2.0.
  for (const double interval : {a, b, c}) EXPECT_GE(interval, 2.0) << out;
  EXPECT_LE(a + b + c, outside) << out;
  // The numbers were printed with six significant digits, so the comparison needs a relative
  // tolerance: for a total of 6 ms it is 0.00006 ms.
  EXPECT_NEAR(total, a + b + c, 1e-5 * total) << out;
}

TEST(TimeLoggerTest, NeitherCopiedNorMoved) {
  EXPECT_FALSE(std::is_copy_constructible<vxc::TimeLogger>::value);
  EXPECT_FALSE(std::is_copy_assignable<vxc::TimeLogger>::value);
  // The class deletes only its copy operations, but that also stops the compiler from declaring
  // moves, so a move falls back to the deleted copy.
  EXPECT_FALSE(std::is_move_constructible<vxc::TimeLogger>::value);
  EXPECT_FALSE(std::is_move_assignable<vxc::TimeLogger>::value);
}

}  // namespace
