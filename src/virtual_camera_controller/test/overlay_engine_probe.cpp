// The effect engine in a process of its own, driven line by line on stdin:
//   msg PATH    hands the engine one serialized control request
//   frame PATH  runs one grey 1280x720 camera frame and writes the output
// Each command is answered with "ok" or "fail" on stdout, which carries
// nothing else (the engine's log goes to stderr). The engine keeps
// its own copy of the message definitions, so it cannot share a process
// with the controller's tests.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "effects/test/effects_test_util.h"
#include "engine_probe_answers.h"
#include "virtual_camera_tool/virtual_camera_tool.h"

int main() {
  FILE* answers = TakeProbeAnswerChannel();
  VirtualBackgroundTool tool;
  // Overlays are drawn once the engine's models are loaded (they lie in the
  // resources folder beside the build's executables).
  tool.InitAiModelConfig();
  long long t = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string path = space == std::string::npos ? std::string() : line.substr(space + 1);
    bool ok = false;
    if (command == "msg") {
      std::ifstream in(path, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      const std::string data = bytes.str();
      ok = in.is_open() && tool.InitParam(data.data(), static_cast<int>(data.size()));
    } else if (command == "frame") {
      fxtest::Buffer src = fxtest::MakeNv12(cv::Mat(720, 1280, CV_8UC3, cv::Scalar(128, 128, 128)));
      fxtest::Buffer dst = fxtest::MakeBuffer(1280, 720, corevideo::fmt::k32BGRA);
      if (tool.HandleEffect(src.get(), dst.get(), t += 33)) {
        cv::Mat bgr;
        cv::cvtColor(fxtest::ReadBgra(dst.get()), bgr, cv::COLOR_BGRA2BGR);
        ok = cv::imwrite(path, bgr);
      }
    }
    AnswerProbeCommand(answers, ok);
  }
  return 0;
}
