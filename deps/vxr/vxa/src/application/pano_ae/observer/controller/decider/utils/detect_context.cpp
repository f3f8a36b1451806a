#include "application/pano_ae/observer/controller/decider/utils/detect_context.h"

#include <chrono>

#include "detector/mmdetection/data_process.h"
#include "detector/mmdetection/mmdetector.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

namespace {

using PanoClock = std::chrono::steady_clock;

double PanoSinceMs(const PanoClock::time_point& start) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(PanoClock::now() - start).count();
  return static_cast<double>(ns / 1000) / 1000.0;
}

}  // namespace

PanoMMDetectionContext::PanoMMDetectionContext(const std::string& model_path, const MMDetectionConfig& config,
                                               const AIEngineType& engine)
    : engine_type_(engine) {
  model_info = util::ModelInfo();
  detection_params = DetectionParams();
  if (config.version.empty()) return;
  detection_params = config.detection_params;
  if (config.GetModelDescription()) model_info = config.GetModelDescription()->GetModelInfo();
  head_type_ = config.GetBboxHead().head_type;
  detector_ = MMDectectorFactory::Create(model_path, config, engine);
  data_process_ = DataProcessFactory::Create(config, engine, true);
  const int names = static_cast<int>(config.GetClasses().size());
  num_classes_ = config.GetBboxHead().use_sigmoid_cls ? names : names + 1;
}

PanoMMDetectionContext::~PanoMMDetectionContext() {
  input_.release();
  detector_.reset();
  data_process_.reset();
}

int PanoMMDetectionContext::IsOpen() const {
  if (model_info.input_shapes.empty() || model_info.output_shapes.empty()) {
    VXA_LOGE("get wrong config\n");
    return DETECTOR_GET_WRONG_CONFIG;
  }
  if (detector_ && data_process_) {
    if (data_process_->Init() == 0) return detector_->Build();
    VXA_LOGE("data processor init failed\n");
    return DETECTOR_NEW_OBJS_FAILED;
  }
  VXA_LOGE("CustomizedMMDetectionContext construct failed, there is not enough memory to allocate objects\n");
  return DETECTOR_NEW_OBJS_FAILED;
}

int PanoMMDetectionContext::Detect(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool flag) {
  VXA_LOGV("mmdet pre process ...\n");
  if (!detector_ || !data_process_) return DETECTOR_NEW_OBJS_FAILED;
  const int r = data_process_->PreProcess(image, input_);
  if (r != 0) {
    VXA_LOGE("mmdetector preprocess failed\n");
    return r;
  }
  return DetectBypassPreprocess(image, detections, flag, false);
}

int PanoMMDetectionContext::Detect(const cv::Mat& image, const cv::Mat& input, std::vector<ObjectDetection>& detections,
                                   bool flag) {
  VXA_LOGV("mmdet pre process ...\n");
  input_ = input;
  return DetectBypassPreprocess(image, detections, flag, true);
}

int PanoMMDetectionContext::DetectBypassPreprocess(const cv::Mat& image, std::vector<ObjectDetection>& detections,
                                                   bool flag, bool update_scale) {
  VXA_LOGV("DetectBypassPreprocess\n");
  // A context that did not open has nothing to run on.
  if (!detector_ || !data_process_) return DETECTOR_NEW_OBJS_FAILED;
  if (update_scale) data_process_->UpdataScaleParameters(image);
  VXA_LOGV("mmdet pipeline infer ...\n");
  auto start = PanoClock::now();
  int e = detector_->Infer(input_);
  if (e != 0) return e;
  VXA_LOGV("pipeline_ Infer cost: %lf\n", PanoSinceMs(start));
  start = PanoClock::now();
  FeatureMapList scores, boxes, extra;
  e = detector_->GetScorePreds(scores);
  if (e != 0) return e;
  e = detector_->GetBBoxPreds(boxes);
  if (e != 0) return e;
  const cv::Size size(image.cols, image.rows);
  switch (head_type_) {
    case KYOLOXHead:
    case KFoveaAttrHead:
    case KRetinaFaceHead:
      if (head_type_ == KYOLOXHead) {
        e = detector_->GetObjectnessPreds(extra);
      } else if (head_type_ == KFoveaAttrHead) {
        e = detector_->GetAttrPreds(extra);
      } else {
        e = detector_->GetPointPreds(extra);
      }
      if (e != 0) return e;
      e = data_process_->PostProcess(size, scores, boxes, extra, flag, detections, true);
      break;
    case KAnchorAHead:
    case KAnchorBHead:
    case KAnchorCHead:
      e = data_process_->PostProcess(size, scores, boxes, flag, detections, num_classes_, true);
      break;
    default:
      e = 0;
      break;
  }
  VXA_LOGV("post process cost: %lf\n", PanoSinceMs(start));
  if (e != 0) VXA_LOGE("mmdetector postprocess failed\n");
  return e;
}

}  // namespace mmdet
}  // namespace vxa
