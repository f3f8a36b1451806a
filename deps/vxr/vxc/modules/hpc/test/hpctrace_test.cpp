/*
 * Checks the trace object's behaviour when Perfetto is off: one shared object, one announcement on
 * stdout, and -19 from its calls. The first test needs a process where no trace object exists yet,
 * because the announcement must fall inside its capture. The second clears the shared pointer
 * itself, so it holds in either order.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "hpc/hpctrace/hpctrace.h"

namespace {

TEST(HpcTraceTest, SingleObjectAnnouncesOnceAndAnswersInertly) {
  testing::internal::CaptureStdout();
  const auto first = hpc::HpcTrace::Instance();
  const auto second = hpc::HpcTrace::Instance();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), second.get());
  const std::string line = "Perfetto is not enabled, ignore the trace";
  const size_t pos = out.find(line);
  EXPECT_NE(pos, std::string::npos) << out;
  // Searching from one past the first match finds a second announcement, if there is one.
  EXPECT_EQ(out.find(line, pos + 1), std::string::npos) << out;

  EXPECT_FALSE(hpc::HpcTrace::Enable(true));
  EXPECT_EQ(first->StartTracing("cfg"), -19);
  EXPECT_EQ(first->StopTracing("name", "/tmp/x"), -19);
  EXPECT_EQ(first->SaveTo("/tmp/x"), -19);
  {
    hpc::TraceScope scope("stage");
    hpc::TraceScope named(std::string("other"));
  }
}

// Asking whether tracing is on makes the trace object, which announces
// itself, even when nothing asked for the object before.
TEST(HpcTraceTest, EnableMakesTheObject) {
  {
    // The inner block frees the mutex before Enable is called below.
    std::lock_guard<std::mutex> lock(hpc::HpcTrace::mutex_);
    hpc::HpcTrace::hpctrace_.reset();
  }
  testing::internal::CaptureStdout();
  EXPECT_FALSE(hpc::HpcTrace::Enable(true));
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(hpc::HpcTrace::hpctrace_);
  EXPECT_NE(out.find("Perfetto is not enabled, ignore the trace"), std::string::npos) << out;
  EXPECT_EQ(hpc::HpcTrace::Instance().get(), hpc::HpcTrace::hpctrace_.get());
}

}  // namespace
