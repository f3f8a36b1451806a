#include "detector/mmdetection/data_process.h"

#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cmath>
#include <utility>

#include "detector/mmdetection/heads/mmdet_head_factory.h"
#include "util/image_process/bilinear_resize_u8c3.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

namespace {

constexpr int kTaskCornerPadded = kMMDetTaskPersonSport;  // 37
constexpr int kTaskUnclippedPoints = kMMDetTaskSinglePerson;  // 38
constexpr int kEngineWithKeypoints = 4;
constexpr int kLetterboxGrey = 127;

bool IsPlanarModel(int format) { return format == kPixelFormatRGBPlanar || format == kPixelFormatBGRPlanar; }

// The smaller of the two factors; the width factor on a tie.
float LetterboxFactor(const cv::Size& source, const cv::Size& input) {
  const float w = static_cast<float>(source.width), h = static_cast<float>(source.height);
  const float iw = static_cast<float>(input.width), ih = static_cast<float>(input.height);
  return h / ih > w / iw ? ih / h : iw / w;
}

int RoundEven(float v) { return static_cast<int>(std::nearbyint(v)); }

}  // namespace

DataProcess::DataProcess(const MMDetectionConfig& config, bool create_head, AIEngineType engine) {
  normalize_ = config.resize_input;
  format_from_channels_ = config.detect_pixel_format;
  input_data_type_ = config.input_data_type;
  input_format_ = config.input_pixel_format;
  model_format_ = config.model_pixel_format;
  model_info_ = config.GetModelDescription()->GetExtraInfo();
  if (!model_info_.input_shapes.empty() && model_info_.input_shapes[0].size() >= 4) {
    input_size_ = cv::Size(model_info_.input_shapes[0][3], model_info_.input_shapes[0][2]);
  }
  classes_ = config.GetClasses();
  task_ = config.GetTaskName();
  keep_ratio_ = model_info_.keep_ratio;
  center_pad_ = model_info_.center_pad;
  if (create_head) {
    const bool keypoints = task_ == kMMDetTaskPerson39 && static_cast<int>(engine) == kEngineWithKeypoints;
    MMDetHeadFactory::GreateHead(config, head_, keypoints);
    if (!head_) {
      VXA_LOGE("DataProcess init failed, there is not enough memory to allocate objects\n");
      status_ = -1;
    }
  }
}

int DataProcess::Init() {
  if (status_ != 0) return status_;
  if (input_data_type_ != 0) {
    VXA_LOGE("unsupported input data type\n");
    return -1;
  }
  switch (input_format_) {
    case kPixelFormatNone:
    case kPixelFormatRGB:
    case kPixelFormatBGR:
    case kPixelFormatBGRA:
      return 0;
    default:
      VXA_LOGE("unsupported pixel format\n");
      return -1;
  }
}

int DataProcess::EffectiveFormat(const cv::Mat& image) const {
  if (!format_from_channels_) return input_format_;
  if (image.channels() == 3) return kPixelFormatBGR;
  if (image.channels() == 4) return kPixelFormatBGRA;
  return -1;
}

int DataProcess::ConvertColour(const cv::Mat& image, int format, cv::Mat& converted,
                               std::vector<float>& mean, std::vector<float>& scale) const {
  // Only 8-bit images with the channel count their format implies are read.
  const int channels = format == kPixelFormatBGRA ? 4 : 3;
  if (image.depth() != CV_8U || image.channels() != channels) {
    VXA_LOGE("unsupported input image format\n");
    return 3;
  }
  if (model_format_ == kPixelFormatRGB || model_format_ == kPixelFormatRGBPlanar) {
    switch (format) {
      case kPixelFormatRGB:
        converted = image;
        return 0;
      case kPixelFormatBGR:
        cv::cvtColor(image, converted, cv::COLOR_BGR2RGB);
        return 0;
      case kPixelFormatBGRA:
        cv::cvtColor(image, converted, cv::COLOR_BGRA2RGB);
        return 0;
      case kPixelFormatNone:
        VXA_LOGE("unsupport input image format\n");
        return 3;
      default:
        VXA_LOGE("unsupported input image format\n");
        return 3;
    }
  }
  if (model_format_ == kPixelFormatBGR || model_format_ == kPixelFormatBGRPlanar) {
    if (format != kPixelFormatBGR && format != kPixelFormatBGRA) {
      VXA_LOGE("unsupported input image format\n");
      return 3;
    }
    // The lists are in RGB order; a BGR model reads them the other way round.
    if (mean.size() >= 3) std::swap(mean[0], mean[2]);
    if (scale.size() >= 3) std::swap(scale[0], scale[2]);
    if (format == kPixelFormatBGRA) {
      cv::cvtColor(image, converted, cv::COLOR_BGRA2BGR);
    } else {
      converted = image;
    }
    return 0;
  }
  VXA_LOGE("unsupported output image format: %d\n", model_format_);
  return 3;
}

int DataProcess::PreProcess(const cv::Mat& image, cv::Mat& input) {
  if (image.data == nullptr || image.total() == 0) {
    VXA_LOGE("input image is empty!");
    return 2;
  }
  const int format = EffectiveFormat(image);
  if ((format == kPixelFormatRGB || format == kPixelFormatBGR) && IsPlanarModel(model_format_) && center_pad_ &&
      image.depth() == CV_8U && image.channels() == 3) {
    return FastPreProcess(image, format, input);
  }
  std::vector<float> mean = model_info_.mean, scale = model_info_.scale;
  cv::Mat converted;
  const int code = ConvertColour(image, format, converted, mean, scale);
  if (code != 0) return code;
  cv::Mat resized;
  Resize(converted, resized, input_size_);
  resize_ratio_ = static_cast<float>(input_size_.width) / static_cast<float>(converted.cols);
  WriteInput(resized, mean, scale, false, input);
  return 0;
}

int DataProcess::FastPreProcess(const cv::Mat& image, int format, cv::Mat& input) {
  const cv::Mat source = image.isContinuous() ? image : image.clone();
  UpdataScaleParameters(source.size());
  BilinearResizeU8C3Config cfg;
  cfg.thread_num = 4;
  cfg.out_type = normalize_ ? kBilinearOutFloat32 : kBilinearOutUInt8;
  cfg.keep_ratio = keep_ratio_;
  cfg.planar = true;
  const bool same_order = (format == kPixelFormatBGR && model_format_ == kPixelFormatBGRPlanar) ||
                          (format == kPixelFormatRGB && model_format_ == kPixelFormatRGBPlanar);
  cfg.swap_rb = !same_order;
  cfg.normalize = normalize_;
  cfg.scale = 1.0f;
  // The resize normalises by source channel; the lists are in RGB order, so
  // a BGR source reads them reversed.
  cfg.mean = model_info_.mean;
  cfg.norm = model_info_.scale;
  if (format == kPixelFormatBGR) {
    std::reverse(cfg.mean.begin(), cfg.mean.end());
    std::reverse(cfg.norm.begin(), cfg.norm.end());
  }
  cfg.mean.resize(3, 0.0f);
  cfg.norm.resize(3, 1.0f);
  cfg.pad_value = model_info_.pad_value;
  const int type = normalize_ ? CV_32FC3 : CV_8UC3;
  if (input.rows != input_size_.height || input.cols != input_size_.width || input.type() != type ||
      input.dims != 2 || !input.isContinuous()) {
    // create() would keep a view of the right size and type, and the resize
    // writes its rows back to back: such an input gets a buffer of its own.
    input = cv::Mat(input_size_.height, input_size_.width, type);
  }
  VXA_LOGV("BilinearResizeU8C3 as preproc\n");
  return BilinearResizeU8C3(source.data, input.data, source.cols, source.rows, input_size_.width,
                            input_size_.height, cfg);
}

void DataProcess::WriteInput(const cv::Mat& letterboxed, const std::vector<float>& mean,
                             const std::vector<float>& scale, bool corner, cv::Mat& input) const {
  const bool planar = IsPlanarModel(model_format_);
  if (normalize_) {
    cv::Mat out;
    GeneralModelPreprocess(letterboxed, input_size_, out, planar, 1.0f, mean, scale, false);
    input = out;
    return;
  }
  if (!planar) {
    input = letterboxed;
    return;
  }
  cv::Mat values;
  if (corner || task_ == kTaskCornerPadded) {
    letterboxed.convertTo(values, CV_32F, 1.0 / 255.0);
  } else if (task_ == kTaskUnclippedPoints) {
    letterboxed.convertTo(values, CV_32F);
  } else {
    values = letterboxed;
  }
  cv::Mat out;
  ChangeMatLayout(values, out, 0);
  input = out;
}

void DataProcess::Resize(const cv::Mat& image, cv::Mat& resized, const cv::Size& size) {
  const int w = image.cols, h = image.rows;
  if (image.size() == size) {
    scale_ = cv::Point2f(1.0f, 1.0f);
    pad_ = cv::Point2f(0.0f, 0.0f);
    resized = image;
    return;
  }
  if (!keep_ratio_) {
    scale_ = cv::Point2f(static_cast<float>(size.width) / w, static_cast<float>(size.height) / h);
    pad_ = cv::Point2f(0.0f, 0.0f);
    cv::resize(image, resized, size, 0, 0, cv::INTER_LINEAR);
    return;
  }
  const float s = LetterboxFactor(image.size(), size);
  scale_ = cv::Point2f(s, s);
  const int nw = RoundEven(static_cast<float>(w) * s), nh = RoundEven(static_cast<float>(h) * s);
  cv::Mat scaled;
  cv::resize(image, scaled, cv::Size(nw, nh), 0, 0, cv::INTER_LINEAR);
  // The whole-image paths pad with mid grey whatever the model's own pad
  // value; that value is the fused resize's alone.
  const cv::Scalar colour(kLetterboxGrey, kLetterboxGrey, kLetterboxGrey);
  if (center_pad_) {
    pad_ = cv::Point2f((size.width - nw) * 0.5f, (size.height - nh) * 0.5f);
    const int top = static_cast<int>(pad_.y), bottom = static_cast<int>(pad_.y + 0.5f);
    const int left = static_cast<int>(pad_.x), right = static_cast<int>(pad_.x + 0.5f);
    cv::copyMakeBorder(scaled, resized, top, bottom, left, right, cv::BORDER_CONSTANT, colour);
  } else {
    pad_ = cv::Point2f(0.0f, 0.0f);
    cv::copyMakeBorder(scaled, resized, 0, size.height - nh, 0, size.width - nw, cv::BORDER_CONSTANT, colour);
  }
}

int DataProcess::PreProcessCornerPadding(const cv::Mat& image, cv::Mat& input) {
  if (image.data == nullptr || image.total() == 0) {
    VXA_LOGE("input image is empty!");
    return 2;
  }
  const int format = EffectiveFormat(image);
  std::vector<float> mean = model_info_.mean, scale = model_info_.scale;
  cv::Mat converted;
  const int code = ConvertColour(image, format, converted, mean, scale);
  if (code != 0) return code;
  cv::Mat canvas(input_size_, CV_8UC3, cv::Scalar(kLetterboxGrey, kLetterboxGrey, kLetterboxGrey));
  const float r = std::min(static_cast<float>(input_size_.width) / converted.cols,
                           static_cast<float>(input_size_.height) / converted.rows);
  resize_ratio_ = r;
  const int nw = std::max(1, static_cast<int>(converted.cols * r));
  const int nh = std::max(1, static_cast<int>(converted.rows * r));
  cv::Mat scaled;
  cv::resize(converted, scaled, cv::Size(nw, nh), 0, 0, cv::INTER_LINEAR);
  scaled.copyTo(canvas(cv::Rect(0, 0, std::min(nw, canvas.cols), std::min(nh, canvas.rows))));
  WriteInput(canvas, mean, scale, true, input);
  return 0;
}

void DataProcess::UpdataScaleParameters(const cv::Mat& image) { UpdataScaleParameters(image.size()); }

void DataProcess::UpdataScaleParameters(const cv::Size& size) {
  if (size == input_size_) {
    scale_ = cv::Point2f(1.0f, 1.0f);
    pad_ = cv::Point2f(0.0f, 0.0f);
    return;
  }
  if (!keep_ratio_) {
    scale_ = cv::Point2f(static_cast<float>(input_size_.width) / size.width,
                         static_cast<float>(input_size_.height) / size.height);
    pad_ = cv::Point2f(0.0f, 0.0f);
    return;
  }
  const float s = LetterboxFactor(size, input_size_);
  scale_ = cv::Point2f(s, s);
  if (center_pad_) {
    pad_ = cv::Point2f((input_size_.width - RoundEven(size.width * s)) * 0.5f,
                       (input_size_.height - RoundEven(size.height * s)) * 0.5f);
  } else {
    pad_ = cv::Point2f(0.0f, 0.0f);
  }
}

void DataProcess::FloorPad() { pad_ = cv::Point2f(std::floor(pad_.x), std::floor(pad_.y)); }

cv::Rect_<double> DataProcess::LetterboxRemap(const cv::Rect_<double>& box, const cv::Size& source_size,
                                              bool panorama) {
  FloorPad();
  const float sx = scale_.x, sy = scale_.y, px = pad_.x, py = pad_.y;
  const float x = static_cast<float>(box.x), y = static_cast<float>(box.y);
  const float x2 = static_cast<float>(box.x + box.width - 1), y2 = static_cast<float>(box.y + box.height - 1);
  const float w_max = static_cast<float>(source_size.width - 1), h_max = static_cast<float>(source_size.height - 1);
  const float y1 = std::max(0.0f, (y - py) / sy);
  const float y2n = std::min((y2 - py) / sy, h_max);
  float x1 = (x - px) / sx, x2n = (x2 - px) / sx;
  if (!panorama) {
    x1 = std::max(0.0f, x1);
    x2n = std::min(x2n, w_max);
  }
  double height = static_cast<double>(y2n - y1 + 1.0f);
  if (static_cast<double>(y1) + height > source_size.height) height = source_size.height - static_cast<double>(y1);
  return cv::Rect_<double>(x1, y1, static_cast<double>(x2n - x1 + 1.0f), height);
}

cv::Rect_<double> DataProcess::RemapBoxOnSrc(const cv::Rect_<double>& box, const cv::Size& source_size) {
  return LetterboxRemap(box, source_size, false);
}

cv::Rect_<double> DataProcess::PanoRemapBoxOnSrc(const cv::Rect_<double>& box, const cv::Size& source_size) {
  return LetterboxRemap(box, source_size, true);
}

cv::Rect_<double> DataProcess::GeneralRemapBoxOnSrc(const cv::Rect_<double>& box, const cv::Size& source_size,
                                                    bool panorama) {
  const float r = 1.0f / resize_ratio_, px = pad_.x, py = pad_.y;
  float x1 = (static_cast<float>(box.x) - px) * r, y1 = (static_cast<float>(box.y) - py) * r;
  float x2 = (static_cast<float>(box.x + box.width - 1) - px) * r;
  float y2 = (static_cast<float>(box.y + box.height - 1) - py) * r;
  if (!panorama) {
    x1 = std::max(0.0f, x1);
    y1 = std::max(0.0f, y1);
    x2 = std::min(x2, static_cast<float>(source_size.width - 1));
    y2 = std::min(y2, static_cast<float>(source_size.height - 1));
  }
  return cv::Rect_<double>(x1, y1, static_cast<double>(x2 - x1 + 1.0f), static_cast<double>(y2 - y1 + 1.0f));
}

std::vector<cv::Point_<float>> DataProcess::RemapLandmarksOnSrc(const std::vector<cv::Point_<float>>& points,
                                                                const cv::Size& source_size) {
  std::vector<cv::Point_<float>> out = RemapLandmarksOnSrcNoClip(points, source_size);
  for (auto& p : out) {
    p.x = std::min(std::max(p.x, 0.0f), static_cast<float>(source_size.width));
    p.y = std::min(std::max(p.y, 0.0f), static_cast<float>(source_size.height));
  }
  return out;
}

std::vector<cv::Point_<float>> DataProcess::RemapLandmarksOnSrcNoClip(const std::vector<cv::Point_<float>>& points,
                                                                      const cv::Size& /*source_size*/) {
  std::vector<cv::Point_<float>> out;
  if (points.empty()) return out;
  FloorPad();
  out.reserve(points.size());
  for (const auto& p : points) out.emplace_back((p.x - pad_.x) / scale_.x, (p.y - pad_.y) / scale_.y);
  return out;
}

int DataProcess::PostProcess(const cv::Size& source_size, const FeatureMapList& cls_scores,
                             const FeatureMapList& bbox_preds, bool with_nms, std::vector<ObjectDetection>& detections,
                             int num_classes, bool panorama) {
  return PostProcess(source_size, cls_scores, bbox_preds, with_nms, detections, num_classes, head_, panorama);
}

int DataProcess::PostProcess(const cv::Size& source_size, const FeatureMapList& score_maps,
                             const FeatureMapList& box_maps, const FeatureMapList& extra_maps, bool flag_a,
                             std::vector<ObjectDetection>& detections, bool panorama) {
  return PostProcess(source_size, score_maps, box_maps, extra_maps, flag_a, detections, head_, panorama);
}

int DataProcess::PostProcess(const cv::Size& source_size, const FeatureMapList& cls_scores,
                             const FeatureMapList& bbox_preds, bool with_nms, std::vector<ObjectDetection>& detections,
                             int num_classes, std::shared_ptr<BaseHead> head, bool panorama) {
  const size_t n = num_classes > 0 ? static_cast<size_t>(num_classes) : 0;
  class_boxes_.resize(n);
  class_scores_.resize(n);
  class_keep_.resize(n);
  for (size_t c = 0; c < n; ++c) {
    class_boxes_[c].clear();
    class_scores_[c].clear();
    class_keep_[c].clear();
  }
  const int code = head->GetBboxes(cls_scores, bbox_preds, with_nms, class_boxes_, class_scores_, class_keep_);
  if (code != 0) return code;
  static const std::string kNoName;
  for (size_t c = 0; c < n; ++c) {
    for (const int k : class_keep_[c]) {
      if (k < 0 || static_cast<size_t>(k) >= class_boxes_[c].size() || static_cast<size_t>(k) >= class_scores_[c].size()) {
        continue;
      }
      ObjectDetection d;
      d.class_id = static_cast<int32_t>(c);
      d.label = c < classes_.size() ? classes_[c] : kNoName;
      d.score = class_scores_[c][static_cast<size_t>(k)];
      // Task 37's flat frames are corner padded and set no letterbox: their
      // boxes scale back by the ratio, as the three-list form maps them.
      const cv::Rect_<double>& box = class_boxes_[c][static_cast<size_t>(k)];
      d.box = task_ == kTaskCornerPadded ? GeneralRemapBoxOnSrc(box, source_size, panorama)
                                         : LetterboxRemap(box, source_size, panorama);
      detections.push_back(std::move(d));
    }
  }
  return 0;
}

int DataProcess::PostProcess(const cv::Size& source_size, const FeatureMapList& score_maps,
                             const FeatureMapList& box_maps, const FeatureMapList& extra_maps, bool flag_a,
                             std::vector<ObjectDetection>& detections, std::shared_ptr<BaseHead> head,
                             bool panorama) {
  const int code = head->GetBboxes(score_maps, extra_maps, box_maps, detections, flag_a, panorama);
  if (code != 0) return code;
  for (ObjectDetection& d : detections) {
    if (task_ == kTaskCornerPadded) {
      d.box = GeneralRemapBoxOnSrc(d.box, source_size, panorama);
      d.keypoints = RemapLandmarksOnSrc(d.keypoints, source_size);
    } else if (task_ == kTaskUnclippedPoints) {
      d.box = LetterboxRemap(d.box, source_size, panorama);
      d.keypoints = RemapLandmarksOnSrcNoClip(d.keypoints, source_size);
    } else {
      d.box = LetterboxRemap(d.box, source_size, panorama);
      d.keypoints = RemapLandmarksOnSrc(d.keypoints, source_size);
    }
  }
  return 0;
}

int DataProcess::PostProcess(const cv::Mat& image, const FeatureMapList& score_maps, const FeatureMapList& box_maps,
                             const FeatureMapList& extra_maps, int head_index, bool flag_a,
                             std::vector<ObjectDetection>& detections, bool panorama) {
  const int code = head_->GetBboxes(score_maps, extra_maps, box_maps, head_index, detections, flag_a);
  if (code != 0) return code;
  const cv::Size size(image.cols, image.rows);
  for (ObjectDetection& d : detections) {
    d.box = LetterboxRemap(d.box, size, panorama);
    d.keypoints = RemapLandmarksOnSrc(d.keypoints, size);
  }
  return 0;
}

std::shared_ptr<DataProcess> DataProcessFactory::Create(const MMDetectionConfig& config, const AIEngineType& engine,
                                                        bool create_head) {
  return std::make_shared<DataProcess>(config, create_head, engine);
}

}  // namespace mmdet
}  // namespace vxa
