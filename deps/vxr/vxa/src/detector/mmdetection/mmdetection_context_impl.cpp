#include "detector/mmdetection/mmdetection_context_impl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "detector/mmdetection/data_process.h"
#include "detector/mmdetection/mmdetector.h"
#include "util/model_interact.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

namespace {

constexpr int kModelCheckFailed = 500;

using Clock = std::chrono::steady_clock;

// Milliseconds with microsecond resolution.
double SinceMs(const Clock::time_point& start) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return static_cast<double>(ns / 1000) / 1000.0;
}

}  // namespace

MMDetectionContextImpl::MMDetectionContextImpl(const std::string& model_path, const MMDetectionConfig& config,
                                               const AIEngineType& engine, bool pano)
    : engine_type_(engine), is_pano_(pano) {
  log_util::LogGuard guard("mmdetection_context_impl", &status_);
  Construct(model_path, config);
}

MMDetectionContextImpl::~MMDetectionContextImpl() = default;

void MMDetectionContextImpl::Construct(const std::string& model_path, const MMDetectionConfig& config) {
  if (config.model_id != 0 && Check(model_path, static_cast<ModelID>(config.model_id), engine_type_) != 0) {
    status_ = kModelCheckFailed;
    VXA_LOGE("model check failed\n");
    return;
  }
  // A row the catalogue could not resolve, or one whose maps contradict its
  // head, would decode garbage: refuse it before anything is loaded.
  std::string why;
  const int consistency = CheckConfigConsistency(config, &why);
  if (consistency != 0) {
    status_ = consistency;
    VXA_LOGE("get wrong config: %s", why.c_str());
    return;
  }
  // Model files carry their version in their names; a file named otherwise
  // is only worth a notice, since a renamed copy of the right model runs.
  if (model_path.find(config.version) == std::string::npos) {
    VXA_LOGD("this version: %s may get the wrong model file: %s", config.version.c_str(), model_path.c_str());
  }
  detection_params_ = config.detection_params;
  model_extra_info_ = config.GetModelDescription()->GetExtraInfo();
  task_ = config.GetTaskName();
  head_type_ = config.GetBboxHead().head_type;
  if (!config.GetMultiBboxHead().empty()) head_type_ = config.GetMultiBboxHead()[0].head_type;
  detector_ = MMDectectorFactory::Create(model_path, config, engine_type_);
  data_process_ = DataProcessFactory::Create(config, engine_type_, true);
  const int names = static_cast<int>(config.GetClasses().size());
  class_channels_ = config.GetBboxHead().use_sigmoid_cls ? names : names + 1;
  if (model_extra_info_.input_shapes.empty() || model_extra_info_.output_shapes.empty()) {
    status_ = DETECTOR_GET_WRONG_CONFIG;
    VXA_LOGE("get wrong config");
    return;
  }
  if (!detector_ || !data_process_) {
    status_ = DETECTOR_NEW_OBJS_FAILED;
    VXA_LOGE("MMDetectionContextImpl construct failed, there is not enough memory to allocate objects");
    return;
  }
  if (data_process_->Init() != 0) {
    status_ = DETECTOR_NEW_OBJS_FAILED;
    VXA_LOGE("data processor init failed");
    return;
  }
  status_ = detector_->Build();
}

int MMDetectionContextImpl::Detect(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool with_nms) {
  if (status_ != 0) return status_;
  cv::Mat input;
  int code = PreProcess(image, input);
  if (code != 0) return code;
  code = Infer(input);
  if (code != 0) return code;
  return PostProcess(cv::Size(image.cols, image.rows), detections, with_nms);
}

int MMDetectionContextImpl::PreProcess(const cv::Mat& image, cv::Mat& input) {
  VXA_LOGV("mmdet pre process ...");
  const auto start = Clock::now();
  int code = 0;
  if (detection_params_.use_preprocess_result) {
    if (&input != &preprocess_result_) input = preprocess_result_;
    data_process_->UpdataScaleParameters(image);
  } else if (!is_pano_ && task_ == kMMDetTaskPersonSport) {
    code = data_process_->PreProcessCornerPadding(image, input);
  } else {
    code = data_process_->PreProcess(image, input);
  }
  if (code != 0) {
    VXA_LOGE("mmdetector preprocess failed\n");
    return code;
  }
  VXA_LOGV("pre process cost: %lf", SinceMs(start));
  return 0;
}

int MMDetectionContextImpl::Infer(const cv::Mat& input) {
  VXA_LOGV("mmdet pipeline infer ...");
  const auto start = Clock::now();
  const int code = detector_->Infer(input);
  if (code != 0) {
    VXA_LOGE("mmdetector pipeline infer failed, error code %d", code);
    return code;
  }
  VXA_LOGV("infer cost: %lf", SinceMs(start));
  return 0;
}

int MMDetectionContextImpl::PostProcess(const cv::Size& source_size, std::vector<ObjectDetection>& detections,
                                        bool with_nms) {
  const auto start = Clock::now();
  FeatureMapList scores, boxes, third;
  int code = detector_->GetScorePreds(scores);
  if (code != 0) return code;
  code = detector_->GetBBoxPreds(boxes);
  if (code != 0) return code;
  switch (head_type_) {
    case KYOLOXHead:
    case KYOLOv5Head:
      code = detector_->GetObjectnessPreds(third);
      break;
    case KFoveaAttrHead:
      code = detector_->GetAttrPreds(third);
      break;
    case KRetinaFaceHead:
    case KYOLOv8KptHead:
      code = detector_->GetPointPreds(third);
      break;
    case KYOLOv8Head:
    case KYOLOv11Head:
    case KAnchorAHead:
    case KAnchorBHead:
    case KAnchorCHead:
      break;
    default:
      VXA_LOGE("no such head_type: %d", head_type_);
      return DETECTOR_GET_WRONG_CONFIG;
  }
  if (code != 0) return code;
  if (head_type_ == KAnchorAHead || head_type_ == KAnchorBHead || head_type_ == KAnchorCHead) {
    code = data_process_->PostProcess(source_size, scores, boxes, with_nms, detections, class_channels_, is_pano_);
  } else {
    code = data_process_->PostProcess(source_size, scores, boxes, third, with_nms, detections, is_pano_);
  }
  VXA_LOGV("post process cost: %lf", SinceMs(start));
  return code;
}

int MMDetectionContextImpl::MultiDetect(const cv::Mat& image,
                                        std::vector<std::vector<ObjectDetection>>& detection_lists, bool with_nms) {
  if (status_ != 0) return status_;
  if (head_type_ != KMultiYOLOXHead) {
    VXA_LOGE("MultiDetFrame only support KMultiYOLOXHead Type now!");
    return DETECTOR_GET_WRONG_CONFIG;
  }
  const auto start = Clock::now();
  VXA_LOGV("mmdet pre process ...\n");
  cv::Mat input;
  int code = data_process_->PreProcess(image, input);
  if (code != 0) {
    VXA_LOGE("mmdetector preprocess failed\n");
    return code;
  }
  VXA_LOGV("pre process cost: %lf\n", SinceMs(start));
  VXA_LOGV("mmdet pipeline infer ...\n");
  // A failed run is reported after the heads: the lists then hold what the
  // engine's outputs gave, which the caller is told not to trust.
  const int inferred = detector_->Infer(input);
  VXA_LOGV("infer cost: %lf\n", SinceMs(start));
  detection_lists.clear();
  const size_t heads = model_extra_info_.multi_cls_output_names.size();
  if (model_extra_info_.multi_box_output_names.size() < heads || model_extra_info_.multi_obj_output_names.size() < heads) {
    VXA_LOGE("mmdetector postprocess failed: %d heads without box or objectness names\n", static_cast<int>(heads));
    return DETECTOR_GET_WRONG_CONFIG;
  }
  int decoded = 0;
  for (size_t i = 0; i < heads; ++i) {
    model_extra_info_.cls_output_names = model_extra_info_.multi_cls_output_names[i];
    model_extra_info_.box_output_names = model_extra_info_.multi_box_output_names[i];
    model_extra_info_.obj_output_names = model_extra_info_.multi_obj_output_names[i];
    detector_->ResetModelExtraInfo(model_extra_info_);
    FeatureMapList scores, boxes, objectness;
    code = detector_->GetScorePreds(scores);
    if (code == 0) code = detector_->GetBBoxPreds(boxes);
    if (code == 0) code = detector_->GetObjectnessPreds(objectness);
    if (code != 0) return code;
    std::vector<ObjectDetection> found;
    decoded = data_process_->PostProcess(image, scores, boxes, objectness, static_cast<int>(i), with_nms, found, false);
    detection_lists.push_back(std::move(found));
  }
  VXA_LOGV("post process cost: %lf\n", SinceMs(start));
  if (inferred != 0) {
    VXA_LOGE("mmdetector pipeline infer failed\n");
    return inferred;
  }
  if (decoded != 0) {
    VXA_LOGE("mmdetector postprocess failed\n");
    return decoded;
  }
  return 0;
}

void MMDetectionContextImpl::UpdataScaleParameters(const cv::Mat& image) { data_process_->UpdataScaleParameters(image); }

void MMDetectionContextImpl::UpdataScaleParameters(const cv::Size& size) { data_process_->UpdataScaleParameters(size); }

void MMDetectionContextImpl::SetInputType(const std::string& type) {
  if (type == "pano") {
    is_pano_ = true;
  } else if (type == "flat") {
    is_pano_ = false;
  } else {
    VXA_LOGE("Invalid input type, must be 'pano' or 'flat'");
  }
}

int MMDetectionContextImpl::SetPreprocessResult(const cv::Mat& input) {
  if (&input != &preprocess_result_) preprocess_result_ = input;
  return 0;
}

void SaveDataToFile(cv::Mat data, std::string path) {
  if (data.data == nullptr || data.total() == 0) VXA_LOGE("the image is empty");
  // A dump replaces the file's content but never writes through a link
  // planted in its place.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
  } while (fd < 0 && errno == EINTR);
  FILE* file = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (file == nullptr) {
    if (fd >= 0) ::close(fd);
    VXA_LOGE("open file %s failed.", path.c_str());
  }
  VXA_LOGI("channels: %d, row: %d, col: %d", data.channels(), data.rows, data.cols);
  VXA_LOGI("%d", data.type());
  if (file == nullptr) return;
  if (data.data != nullptr && data.total() > 0) {
    // Values are read as floats one after another; another element type or
    // a strided view is converted first so that no read passes the buffer.
    cv::Mat values = data;
    if (data.depth() != CV_32F) data.convertTo(values, CV_MAKETYPE(CV_32F, data.channels()));
    if (!values.isContinuous()) values = values.clone();
    const float* v = values.ptr<float>();
    const long lines = static_cast<long>(values.channels()) * values.rows;
    for (long line = 0; line < lines; ++line) {
      for (int c = 0; c < values.cols; ++c) std::fprintf(file, "%.6f\t", static_cast<double>(*v++));
      std::fputc('\n', file);
      std::fflush(file);
    }
  }
  std::fclose(file);
}

}  // namespace mmdet
}  // namespace vxa
