/*
 * Connects the vision library's tag board detector to the smart whiteboard: the registered maker
 * builds a new adapter on each call, passing its setting on, and the adapter hands Detect's
 * arguments and result through unchanged.
 */
#include "main/whiteboard_tags.h"

#include <memory>

#include "application/tag_detection/wborad_detector.h"
#include "virtual_camera_controller/smart_white_board.h"

namespace Rureva {

namespace {

class TagBoardDetector : public WhiteboardTagDetector {
 public:
  explicit TagBoardDetector(int setting) : detector_(setting) {}
  bool Detect(const cv::Mat& grey, std::vector<cv::Point2f>& corners, float* ratio) override {
    return detector_.Detect(grey, corners, ratio);
  }

 private:
  vxa::WBoardDetector detector_;
};

}  // namespace

void InstallWhiteboardTagDetector() {
  SmartWhiteBoard::SetTagDetectorMaker([](int setting) { return std::make_shared<TagBoardDetector>(setting); });
}

}  // namespace Rureva
