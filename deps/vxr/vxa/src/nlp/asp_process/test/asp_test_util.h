#pragma once

#include <string>
#include <vector>

// Helpers of the signal-processing tests: a private scratch folder, raw
// float files, Debian's numpy/scipy as the outside reference, and speech
// made by espeak-ng.
namespace asp_test {

// A private (0700) folder for this test process, removed at exit.
const std::string& ScratchDir();

void WriteFloats(const std::string& path, const std::vector<float>& v);
std::vector<float> ReadFloats(const std::string& path);

// Runs a Python program with /usr/bin/python3; returns its standard output,
// or fails the current test when it exits with an error.
std::string RunPython(const std::string& program);
// Parses whitespace-separated numbers.
std::vector<double> ParseNumbers(const std::string& text);

// Mono speech at 48 kHz, peak-normalised to 1.0, spoken by espeak-ng and
// resampled with scipy; `variant` picks the sentence and voice. Empty when
// espeak-ng or scipy is missing (the test then fails).
std::vector<float> Speech48k(int variant);

}  // namespace asp_test

#include "asp_qvo3.h"

namespace asp_test {

// The chain configuration the alignment handler uses (single-band gain
// control with its level-dependent limit, 1 channel).
vxa::asp::objQVO3Config HandlerChainConfig(int frame_len);

// Runs the chain over whole frames of `in` (one vector per input channel,
// Q31-scale floats, saturated to int32); returns the delivered channels.
// Fails the current test when a call returns nonzero. With more than one
// pass the same chain is reset and run again on `in`; the last pass's
// output is returned.
std::vector<std::vector<float>> RunChain(const vxa::asp::objQVO3Config& cfg,
                                         const std::vector<std::vector<float>>& in, int passes = 1);

}  // namespace asp_test
