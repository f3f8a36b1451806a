/*
 * Assembles what a Yolov3 detector opens with: tensor names and shapes, class names and the anchor
 * sizes of each output scale. The configuration hands its task to the description and uses the
 * same task to pick classes and anchors. An unknown task is just logged, and classes and anchor
 * boxes then stay empty.
 */
#include "detector/yolov3_detector/detect_config.h"

#include "detector/detector_classes_set.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

bool Yolov3TaskIsKnown(Yolov3DetectionTask task) { return task == Coco80 || task == PersonCarDog; }

}  // namespace

Yolov3DetectionModelDescription::Yolov3DetectionModelDescription(const Yolov3DetectionTask& task) {
  info_.description = "yolov3";
  if (!Yolov3TaskIsKnown(task)) return;
  // The same shapes for both tasks: the decoder takes the depth of a map
  // from the class count of its configuration, not from here.
  const int channels = 24;
  // 24 channels are 3 anchors x (5 + 3 classes); the grids 13, 26 and 52 are 416 divided by 32, 16
  // and 8.
  info_.is_image_input = true;
  info_.input_names = {"img"};
  info_.input_shapes = {{1, 3, 416, 416}};
  info_.output_names = {"feature0", "feature1", "feature2"};
  info_.output_shapes = {{1, channels, 13, 13}, {1, channels, 26, 26}, {1, channels, 52, 52}};
}

Yolov3DetectionConfig::Yolov3DetectionConfig(const Yolov3DetectionTask& task_in) : task(task_in) {
  using S = cv::Size_<float>;
  // The outer index is the task value, so the order here must follow the enum.
  task_anchor_boxes = {
      {{S(116, 90), S(156, 198), S(373, 326)}, {S(30, 61), S(62, 45), S(59, 119)}, {S(10, 13), S(16, 30), S(33, 23)}},
      {{S(58, 188), S(119, 254), S(238, 326)}, {S(19, 56), S(36, 98), S(87, 96)}, {S(6, 12), S(13, 24), S(39, 37)}}};
  model_description = std::make_shared<Yolov3DetectionModelDescription>(task);
  const DetectorClassesSet sets;
  if (task == Coco80) {
    classes = sets.coco_classes;
    anchor_boxes = task_anchor_boxes[0];
  } else if (task == PersonCarDog) {
    classes = sets.person_car_dog_classes;
    anchor_boxes = task_anchor_boxes[1];
  } else {
    VXA_LOGE("yolov3 detection: invalid task type\n");
  }
}

}  // namespace vxa
