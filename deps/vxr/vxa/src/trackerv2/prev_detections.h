#pragma once

#include <deque>
#include <vector>

#include "detector/detector.h"

namespace vxa {
namespace basketball_ae {

// The detections of the last N frames. A detection of the current frame is
// followed back through them, nearest predecessor by nearest predecessor.
class PrevDetections {
 public:
  explicit PrevDetections(int capacity);

  // Stores one frame's detections as the newest frame.
  void Update(const std::vector<ObjectDetection>& detections);
  // The detection's predecessors, oldest first, the detection last; valid
  // until the next call. `complete` tells whether the chain runs back
  // through every stored frame.
  const std::vector<ObjectDetection>& GetPreDets(const ObjectDetection& detection, bool& complete);

 private:
  int capacity_;
  std::deque<std::vector<ObjectDetection>> frames_;  // newest first
  std::vector<ObjectDetection> chain_;
};

}  // namespace basketball_ae
}  // namespace vxa
