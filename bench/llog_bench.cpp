#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "llog/llog.h"

namespace {

// Cost of one log line through the sink, to a duplicate file, with the
// console redirected to /dev/null so the terminal does not dominate.
void BM_LogLine(benchmark::State& state) {
  fflush(stdout);
  const int saved_stdout = dup(1);
  const int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 1);
  const std::string path = "/tmp/bench_llog_" + std::to_string(getpid()) + ".log";
  crv::LLog::Instance().DupLogToFile(path, false);
  int i = 0;
  for (auto _ : state) {
    LLOGI << "frame " << i++ << " processed in " << 1.25 << " ms";
  }
  fflush(stdout);
  dup2(saved_stdout, 1);
  close(saved_stdout);
  close(devnull);
  std::remove(path.c_str());
}
BENCHMARK(BM_LogLine);

// A statement dropped by the threshold still formats its head.
void BM_DroppedLine(benchmark::State& state) {
  crv::Configuration::GetInstance().Configure(0, "ERROR");
  for (auto _ : state) {
    LLOGV << "dropped " << 1;
  }
  crv::Configuration::GetInstance().Configure(0, "VERBOSE");
}
BENCHMARK(BM_DroppedLine);

}  // namespace
