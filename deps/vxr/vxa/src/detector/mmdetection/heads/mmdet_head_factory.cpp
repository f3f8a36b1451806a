#include "detector/mmdetection/heads/mmdet_head_factory.h"

#include "detector/mmdetection/heads/anchor_head.h"
#include "detector/mmdetection/heads/fovea_attr_head.h"
#include "detector/mmdetection/heads/multi_yolox_head.h"
#include "detector/mmdetection/heads/retina_face_head.h"
#include "detector/mmdetection/heads/yolov11_head.h"
#include "detector/mmdetection/heads/yolov5_head.h"
#include "detector/mmdetection/heads/yolov8_head.h"
#include "detector/mmdetection/heads/yolov8_kpt_head.h"
#include "detector/mmdetection/heads/yolox_head.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

void MMDetHeadFactory::GreateHead(const MMDetectionConfig& config, std::shared_ptr<BaseHead>& head,
                                  bool keypoint_flag) {
  const std::vector<BboxHead>& multi = config.GetMultiBboxHead();
  if (!multi.empty() && multi[0].head_type == KMultiYOLOXHead) {
    head = std::make_shared<MultiYOLOXHead>(config);
    return;
  }
  switch (static_cast<int>(config.GetBboxHead().head_type)) {
    case KYOLOXHead:
      head = std::make_shared<YOLOXHead>(config);
      return;
    case KFoveaAttrHead:
      head = std::make_shared<FoveaAttrHead>(config);
      return;
    case KAnchorAHead:
    case KAnchorBHead:
    case KAnchorCHead:
      head = std::make_shared<AnchorHead>(config);
      return;
    case KRetinaFaceHead:
      head = std::make_shared<RetinaFaceHead>(config);
      return;
    case KYOLOv5Head:
      head = std::make_shared<YOLOv5Head>(config);
      return;
    case KYOLOv8Head:
      head = std::make_shared<YOLOv8Head>(config);
      return;
    case KYOLOv8KptHead:
      head = std::make_shared<YOLOv8KptHead>(config, keypoint_flag);
      return;
    case KYOLOv11Head:
      head = std::make_shared<YOLOv11Head>(config);
      return;
    default:
      VXA_LOGE("Invalid head type");
      return;
  }
}

}  // namespace mmdet
}  // namespace vxa
