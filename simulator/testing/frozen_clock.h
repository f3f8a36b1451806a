#pragma once

// Runs one test of this test program again in a child whose wall clock
// libfaketime stops at a given time (in UTC; the steady clock runs on).

#include <unistd.h>

#include <cstdio>
#include <string>

namespace frozen_clock_testing {

inline const char* FakeTimeLibrary() { return "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"; }

inline bool FakeTimeInstalled() { return ::access(FakeTimeLibrary(), R_OK) == 0; }

// `clock` is "YYYY-MM-DD hh:mm:ss", `env` more NAME=value words for the
// child, `test` the gtest filter of the one test. Answers the child's output
// with its standard error, and its status as pclose gives it in `status`.
inline std::string RunThisTestAt(const std::string& clock, const std::string& env, const std::string& test,
                                 int* status) {
  *status = -1;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return {};
  self[n] = '\0';
  const std::string command = "env -u GTEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_STATUS_FILE " + env +
                              " TZ=UTC FAKETIME_DONT_FAKE_MONOTONIC=1 FAKETIME='" + clock +
                              "' LD_PRELOAD=" + FakeTimeLibrary() + " '" + self + "' --gtest_filter=" + test +
                              " 2>&1";
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return {};
  std::string out;
  char buf[4096];
  while (const size_t got = std::fread(buf, 1, sizeof(buf), child)) out.append(buf, got);
  *status = ::pclose(child);
  return out;
}

}  // namespace frozen_clock_testing
