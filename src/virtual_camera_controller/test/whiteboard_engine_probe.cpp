// The effect engine in a process of its own, driven line by line on stdin:
//   msg PATH       hands the engine one serialized control request
//   frame IN OUT   runs the picture IN as one camera frame and writes the
//                  engine's output to OUT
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
  // The engine applies effects once its models are loaded (they lie in the
  // resources folder beside the build's executables).
  tool.InitAiModelConfig();
  long long t = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command, first, second;
    words >> command >> first >> second;
    bool ok = false;
    if (command == "msg") {
      std::ifstream in(first, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      const std::string data = bytes.str();
      ok = in.is_open() && tool.InitParam(data.data(), static_cast<int>(data.size()));
    } else if (command == "frame") {
      const cv::Mat picture = cv::imread(first);
      if (!picture.empty()) {
        fxtest::Buffer src = fxtest::MakeNv12(picture);
        fxtest::Buffer dst = fxtest::MakeBuffer(picture.cols, picture.rows, corevideo::fmt::k32BGRA);
        if (tool.HandleEffect(src.get(), dst.get(), t += 33)) {
          cv::Mat bgr;
          cv::cvtColor(fxtest::ReadBgra(dst.get()), bgr, cv::COLOR_BGRA2BGR);
          ok = cv::imwrite(second, bgr);
        }
      }
    }
    AnswerProbeCommand(answers, ok);
  }
  return 0;
}
