/*
 * Checks the log layer from the outside: each test sets a level or builds a log statement,
 * captures stdout or stderr, and compares the text that came out. The level is process-wide state,
 * reached through a reference, so the fixture puts it back after each test. One table pins the
 * names of error codes, and the guard test relies on the same names when it reads back the line
 * written for a failed scope.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace {

// Restores the vision level after each test.
class VxaLogTest : public testing::Test {
 protected:
  // LevelsGateStatements ends with the level at 0, which silences even VXA_LOGE; without this
  // reset the later tests that capture error lines would find nothing.
  void TearDown() override { vxa::SetLogLevel(vxa::kVxaLogInfo); }
};

TEST_F(VxaLogTest, ErrorCodeNames) {
  struct Case {
    int code;
    std::string name;
  };
  // A code is a module number shifted left by 16 plus an index: 983040 is 15 << 16, so 983040 + 5
  // is entry 5 of module 15. The rows probe both ends of a module's list, where the first index
  // past the end gives UNKNOW_ERROR, while codes of a module without names, plain small numbers
  // and negatives give an empty string.
  const std::vector<Case> cases = {
      {0, ""},
      {1, ""},
      {200, ""},
      {500, ""},
      {-1, ""},
      {13 << 16, ""},
      {(19 << 16) + 2, ""},
      {0xB0000, "DETECTOR_CREATE_DEVICE_BUFFER_FAILED"},
      {0xB0000 + 8, "UNREGISTERED_ERROR_STRING"},
      {0xB0000 + 16, "DETECTOR_GET_WRONG_CONFIG"},
      {0xB0000 + 17, "UNKNOW_ERROR"},
      {0xB0000 + 900, "UNKNOW_ERROR"},
      {983040, "CLASSIFIER_INVALID_PARAMETERS"},
      {983040 + 5, "CLASSIFIER_METHOD_NOT_IMPLEMENTED"},
      {983040 + 6, "UNKNOW_ERROR"},
      {1114112 + 7, "UNREGISTERED_ERROR_STRING"},
      {1114112 + 10, "ASR_STOP_WORK"},
      {1114112 + 11, "UNKNOW_ERROR"},
      {1376256 + 9, "CTC_KWS_STOP_WORK"},
      {1376256 + 10, "UNKNOW_ERROR"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(vxa::StrErrorCode(c.code)), c.name) << c.code;
}

TEST_F(VxaLogTest, LevelsGateStatements) {
  // Each level lets through its own severity and every lower-numbered one;
  // the line carries the process level of its severity.
  struct Severity {
    const char* text;
    const char* head;  // letter and file of the process log line
    bool on_stderr;
    // Lowest level at which the statement prints: at level 2 the error and the warning must appear
    // and the other three must be absent.
    int min_level;
  };
  const std::vector<Severity> severities = {
      {"error 1", " E vxa_log_test.cpp:", true, 1},  {"warning 2", " W vxa_log_test.cpp:", true, 2},
      {"info 3", " I vxa_log_test.cpp:", false, 3},  {"debug 4", " I vxa_log_test.cpp:", false, 4},
      {"verbose 5", " V vxa_log_test.cpp:", false, 5},
  };
  // Starts at 0, where none of the five statements may print.
  for (int level = 0; level <= 5; ++level) {
    vxa::GetLogLevel() = level;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    VXA_LOGE("error %d", 1);
    VXA_LOGW("warning %d", 2);
    VXA_LOGI("info %d", 3);
    VXA_LOGD("debug %d", 4);
    VXA_LOGV("verbose %d", 5);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    for (const Severity& s : severities) {
      const std::string& stream = s.on_stderr ? err : out;
      const size_t at = stream.find(s.text);
      EXPECT_EQ(at != std::string::npos, level >= s.min_level) << "level " << level << ": " << s.text;
      if (at == std::string::npos) continue;
      // Narrows the search to the line that holds the text, since at higher levels the stream also
      // carries the heads of other statements, and one of those could match by accident.
      const size_t line_start = stream.rfind('\n', at) == std::string::npos ? 0 : stream.rfind('\n', at);
      EXPECT_NE(stream.substr(line_start, at - line_start).find(s.head), std::string::npos)
          << "level " << level << ": " << stream;
    }
  }
  // The lowest level shows that VXA_LOG_ALWAYS is not gated.
  vxa::GetLogLevel() = 0;
  testing::internal::CaptureStdout();
  VXA_LOG_ALWAYS("always %s", "here");
  EXPECT_NE(testing::internal::GetCapturedStdout().find(" V vxa_log_test.cpp:"), std::string::npos);
}

TEST_F(VxaLogTest, FormatterCutsAt999Characters) {
  const std::string long_text(1500, 'x');
  auto text = vxa::AnalyzeLogFunc("%s", long_text.c_str());
  ASSERT_TRUE(text);
  EXPECT_EQ(std::string(text.get()), long_text.substr(0, 999));
  // Both results live until the end of the full expression, so different addresses prove that each
  // call has a buffer of its own.
  EXPECT_NE(vxa::AnalyzeLogFunc("a").get(), vxa::AnalyzeLogFunc("a").get());

  // A statement without a format writes "null" instead of reading through it.
  const char* missing = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
  EXPECT_FALSE(vxa::AnalyzeLogFunc(missing));
  testing::internal::CaptureStderr();
  VXA_LOGE(missing);
#pragma GCC diagnostic pop
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.substr(err.size() - 5), "null\n") << err;
}

TEST_F(VxaLogTest, TextFollowsTheHeadUnchanged) {
  // The formatted text comes right after the head, with the newline its own
  // format ends with kept before the one the process log adds.
  testing::internal::CaptureStderr();
  VXA_LOGE("kept %s\n", "as is");
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string tail = ":  kept as is\n\n";
  ASSERT_GE(err.size(), tail.size()) << err;
  EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
}

TEST_F(VxaLogTest, GuardLogsOnlyFailures) {
  testing::internal::CaptureStderr();
  {
    // Guards report when they end, so the inner block has to close before the captured text is
    // read.
    vxa::log_util::LogGuard null_guard("null_scope", nullptr);
    int ok = 0;
    vxa::log_util::LogGuard ok_guard("ok_scope", &ok);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  testing::internal::CaptureStderr();
  {
    int status = 0;
    vxa::log_util::LogGuard guard("mnn_pipeline", &status);
    status = 983040;  // set after the guard, read when it ends
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" E log_guard.cpp:"), std::string::npos) << err;
  EXPECT_NE(err.find("mnn_pipeline, err_str:CLASSIFIER_INVALID_PARAMETERS, err_code: 983040"),
            std::string::npos)
      << err;

  // A negative code has no name and is written in signed decimal.
  testing::internal::CaptureStderr();
  {
    int status = -5;
    vxa::log_util::LogGuard guard("scope", &status);
  }
  const std::string negative = testing::internal::GetCapturedStderr();
  EXPECT_NE(negative.find("scope, err_str:, err_code: -5\n"), std::string::npos) << negative;
}

}  // namespace
