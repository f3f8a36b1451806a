#include <gtest/gtest.h>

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

}  // namespace
