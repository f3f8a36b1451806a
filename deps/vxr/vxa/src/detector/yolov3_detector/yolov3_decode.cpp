/*
 * Takes a frame through both ends of yolov3 detection: letterboxing it into the model input, then
 * turning the three output maps into labelled boxes on the source image. The letterbox filled
 * during preparation must be passed to decoding with the same frame's maps, because its sizes,
 * scale and padding undo the resize. Parsers depend only on the configuration, so one set can
 * serve many frames.
 */
#include "detector/yolov3_detector/yolov3_decode.h"

#include <opencv2/core/mat.hpp>
#include <opencv2/dnn/dnn.hpp>

#include "detector/detect_util.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxa {

int Yolov3ImageStatus(const cv::Mat& image) {
  if (image.data == nullptr || image.dims == 0 || image.total() == 0) return 2;
  return 0;
}

int Yolov3PrepareInput(const Detector& detector, const cv::Mat& image, bool rgba, int status, Yolov3Letterbox& box,
                       cv::Mat& input) {
  if (Yolov3ImageStatus(image) != 0) return 2;
  cv::Mat converted;
  if (ConvertToModelColour(image, rgba, converted) != 0) return 3;
  // Checked after the conversion, so a bad image is reported ahead of a failed open. On any
  // nonzero return, box and input are left as they were.
  if (status != 0) return status;
  box.input_size = detector.GetInputSize();
  box.source_size = image.size();
  input = DetectPreprocess(converted, box.input_size, &box.scale, &box.pad_x, &box.pad_y);
  return 0;
}

int Yolov3DecodeOutputs(const Yolov3DetectionConfig& config,
                        const std::vector<std::shared_ptr<FeatureMapParser>>& parsers,
                        const std::vector<std::shared_ptr<FeatureMap<float>>>& maps, const Yolov3Letterbox& box,
                        bool nms, std::vector<ObjectDetection>& detections) {
  std::vector<const FeatureMap<float>*> views;
  // The views borrow from maps, which keeps ownership during the call; a null entry stays null and
  // is rejected in decoding.
  for (const auto& map : maps) views.push_back(map.get());
  return Yolov3DecodeMaps(config, parsers, views, box, nms, detections);
}

std::vector<std::shared_ptr<FeatureMapParser>> MakeYolov3Parsers(const Yolov3DetectionConfig& config) {
  std::vector<std::shared_ptr<FeatureMapParser>> parsers;
  const int classes = static_cast<int>(config.classes.size());
  for (int k = 0; k < 3; ++k) {
    const std::vector<cv::Size_<float>> none;
    // A scale without an anchor row gets an empty list, so an invalid task still yields three
    // parsers.
    const auto& anchors = static_cast<size_t>(k) < config.anchor_boxes.size() ? config.anchor_boxes[k] : none;
    parsers.push_back(std::make_shared<FeatureMapParser>(classes, k, config.score_threshold, anchors));
  }
  return parsers;
}

int Yolov3DecodeMaps(const Yolov3DetectionConfig& config,
                     const std::vector<std::shared_ptr<FeatureMapParser>>& parsers,
                     const std::vector<const FeatureMap<float>*>& maps, const Yolov3Letterbox& box, bool nms,
                     std::vector<ObjectDetection>& detections) {
  if (parsers.size() < 3 || maps.size() < 3) return DETECTOR_INVALID_OUTPUT_SHAPES;
  std::vector<int> class_ids;
  std::vector<cv::Rect> boxes;
  std::vector<float> scores;
  // Candidates of all scales collect in three parallel vectors, and detections is not touched
  // until every map has parsed.
  for (size_t k = 0; k < 3; ++k) {
    if (maps[k] == nullptr) {
      VXA_LOGE("yolov3: output %d is missing\n", static_cast<int>(k));
      return DETECTOR_GET_MODEL_OUTPUT_FAILED;
    }
    const int rc =
        parsers[k]->Parse(box.input_size.width, box.input_size.height, *maps[k], class_ids, boxes, scores);
    if (rc != 0) return rc;
  }
  std::vector<int> kept;
  if (nms) {
    // Suppression also drops scores not above the threshold: at 0.5, objectness 0.5 over three
    // equal classes scores 0.167 and goes, though it stays without nms. Indices come back by
    // descending score.
    cv::dnn::NMSBoxes(boxes, scores, config.score_threshold, config.nms_threshold, kept, 1.0f, 0);
  } else {
    kept.resize(boxes.size());
    for (size_t i = 0; i < kept.size(); ++i) kept[i] = static_cast<int>(i);
  }
  for (const int i : kept) {
    ObjectDetection det;
    det.class_id = class_ids[i];
    if (class_ids[i] >= 0 && static_cast<size_t>(class_ids[i]) < config.classes.size()) {
      det.label = config.classes[class_ids[i]];
    }
    det.score = scores[i];
    det.box = RemapBoxOnSrc(cv::Rect2d(boxes[i]), box.input_size, box.source_size, box.scale, box.pad_x, box.pad_y);
    detections.push_back(std::move(det));
  }
  return 0;
}

}  // namespace vxa
