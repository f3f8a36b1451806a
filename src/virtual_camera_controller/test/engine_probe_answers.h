#pragma once

// The engine probes answer each command on a channel of their own. The
// engine logs to stdout, from its own threads too, and a log line written
// between an answer and its line end would hide the answer from the test;
// so the probe's stdout carries the answers only, and everything else the
// process writes to its stdout goes to its stderr.
#include <unistd.h>

#include <cstdio>

inline FILE* TakeProbeAnswerChannel() {
  std::fflush(stdout);
  const int answers = ::dup(STDOUT_FILENO);
  if (answers < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return stdout;
  FILE* channel = ::fdopen(answers, "w");
  return channel != nullptr ? channel : stdout;
}

inline void AnswerProbeCommand(FILE* channel, bool ok) {
  std::fputs(ok ? "ok\n" : "fail\n", channel);
  std::fflush(channel);
}
