#pragma once

#include <memory>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/heads/base_head.h"

namespace vxa {
namespace mmdet {

// Makes the box head a configuration's head type names.
class MMDetHeadFactory {
 public:
  // `head` keeps what it held when the type names no head.
  static void GreateHead(const MMDetectionConfig& config, std::shared_ptr<BaseHead>& head, bool keypoint_flag);
};

}  // namespace mmdet
}  // namespace vxa
