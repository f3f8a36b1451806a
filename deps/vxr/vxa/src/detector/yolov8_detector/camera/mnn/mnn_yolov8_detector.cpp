/*
 * Runs a camera model on MNN and turns its output into detections in one of three ways. Ordinary
 * tasks have their anchor rows decoded, and automatic-editor models with a decoded output have
 * their rows appended unthresholded. Raw-head models give three grids of box distributions and
 * class logits, which are decoded here against anchor and stride tables built on first use. The
 * letterbox of the current frame passes through members to that decoder, so calls on one detector
 * must not overlap.
 */
#include "detector/yolov8_detector/camera/mnn/mnn_yolov8_detector.h"

#include <cmath>
#include <limits>

#include "detector/detect_util.h"
#include "detector/yolov8_detector/camera/yolov8_camera_steps.h"
#include "util/feature_map.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxa {
namespace camera {

namespace {

// Input pixels per grid cell at each level: a 320-pixel side gives grids of 40, 20 and 10 cells.
constexpr int kRawHeadStrides[3] = {8, 16, 32};
// The leading channels of a raw-head level hold an anchor's box distributions and the class logits
// follow, so 69 channels leave 5 classes.
constexpr int kRawHeadBins = 64;

// These tasks need DecodeRawHead, because their models output undecoded levels instead of finished
// anchor rows.
bool MnnYoloIsRawHeadTask(Yolov8DetectionTask task) {
  return task == kDynamicAutoEditMergeDetRmPostNnapi || task == kDynamicAutoEditSceneryDetRmPostNnapi;
}

float MnnYoloSigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

// The raw heads keep every anchor whose best class is at least this likely:
// the logit of a probability just below 0.1, whatever the configured score
// threshold.
constexpr float sigmoid_threshold = -2.1973357f;

}  // namespace

std::vector<std::vector<float>> makeAnchors(int size, float offset) { return MakeAnchors(size, offset); }

MNNYolov8Detector::MNNYolov8Detector(const std::string& model_path, const Yolov8DetectionConfig& config)
    : config_(config) {
  log_util::LogGuard guard("mnn_yolov8_detector", &status_);
  status_ = CameraCheckConfig(config_);
  // A refused configuration leaves pipeline_ null, which is why RunModel and both detect methods
  // test status_ first.
  if (status_ != 0) return;
  model_info = config_.GetModelDescription()->GetModelInfo();
  pipeline_ = std::make_shared<util::MNNPipeline>(model_path, config_.GetModelDescription(), config_.mnn_params);
  status_ = pipeline_->IsOpen();
}

MNNYolov8Detector::~MNNYolov8Detector() = default;

int MNNYolov8Detector::RunModel(const cv::Mat& planar) {
  if (status_ != 0) return status_;
  const ModelExtraInfo& info = config_.GetModelDescription()->GetModelInfo();
  // CAFFE is MNN's name for channel-first layout, which matches the planar input.
  const int rc = pipeline_->SetInputTensorData(planar, info.input_names[0], MNN::Tensor::CAFFE);
  if (rc != 0) return rc;
  return pipeline_->RunSession();
}

// Valid only after RunModel has succeeded, since it reads what the session left in the output
// tensor.
int MNNYolov8Detector::ReadFirstOutput(std::vector<std::vector<float>>& rows) {
  const ModelExtraInfo& info = config_.GetModelDescription()->GetModelInfo();
  MNN::Tensor* tensor = pipeline_->GetOutputTensorData(info.output_names[0]);
  if (tensor == nullptr) {
    VXA_LOGE("the model gave no output \"%s\"\n", info.output_names[0].c_str());
    return 19;
  }
  MNNFeatureMap<float> map;
  map.Create(tensor, true);
  return CameraReadFirstOutput(map, config_, rows);
}

int MNNYolov8Detector::Detect(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool /*flag*/) {
  const Yolov8DetectionTask task = config_.task;
  // Four of the five automatic-editor tasks branch off here. kDynamicAutoEditScenery does not, and
  // its rows are decoded like those of the ordinary tasks.
  if (task == kDynamicAutoEdit || task == kDynamicAutoEditRmPost || MnnYoloIsRawHeadTask(task)) {
    return DynamicAutoEditDetect(image, detections, false);
  }
  if (!CameraImageUsable(image)) return 2;
  if (status_ != 0) return status_;
  CameraLetterbox box;
  cv::Point origin;
  cv::Mat planar;
  if (CameraFrameInput(image, config_, false, box, origin, planar) != 0) return 3;
  int rc = RunModel(planar);
  if (rc != 0) return rc;
  std::vector<std::vector<float>> rows;
  rc = ReadFirstOutput(rows);
  if (rc != 0) return rc;
  CameraDecodeRows(rows, config_, box, detections);
  return 0;
}

int MNNYolov8Detector::DynamicAutoEditDetect(const cv::Mat& image, std::vector<ObjectDetection>& detections,
                                             bool /*flag*/) {
  // Repeats the checks made in Detect because this method is public and can be called directly.
  if (!CameraImageUsable(image)) return 2;
  if (status_ != 0) return status_;
  CameraLetterbox box;
  cv::Point origin;
  cv::Mat planar;
  if (CameraFrameInput(image, config_, config_.center_crop, box, origin, planar) != 0) return 3;
  int rc = RunModel(planar);
  if (rc != 0) return rc;
  if (MnnYoloIsRawHeadTask(config_.task)) {
    // DecodeRawHead takes only the crop origin, so the ratio and padding must be stored before it
    // is called; values from an earlier frame would misplace the boxes.
    ratio_ = box.ratio;
    pad_ = box.pad;
    return DecodeRawHead(origin, detections);
  }
  std::vector<std::vector<float>> rows;
  rc = ReadFirstOutput(rows);
  if (rc != 0) return rc;
  // rows[0] is read for the log, so an empty result has to be skipped.
  if (!rows.empty()) {
    VXA_LOGD("output b:%d, w:%d, h:%d, c:%d", 1, static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), 1);
  }
  CameraAppendRawRows(rows, config_, box, origin, config_.center_crop, detections);
  return 0;
}

// A non-empty anchors_ marks the tables as built. They are assembled in locals and moved in only
// after the three levels have passed, so a failure leaves the members empty and the next call
// tries again.
bool MNNYolov8Detector::EnsureRawTables() {
  if (!anchors_.empty()) return true;
  const ModelExtraInfo& info = config_.GetModelDescription()->GetModelInfo();
  // Shapes are in batch, channel, height, width order.
  const int in_h = info.input_shapes[0][2];
  const int in_w = info.input_shapes[0][3];
  if (info.output_names.size() < 3 || info.output_shapes.size() < 3) return false;
  std::vector<std::vector<float>> anchors;
  std::vector<int> strides;
  std::vector<int> cells;
  for (int k = 0; k < 3; ++k) {
    const std::vector<int>& shape = info.output_shapes[static_cast<size_t>(k)];
    const int s = kRawHeadStrides[k];
    // Each grid must equal the input size divided by its stride. A 320 x 320 input needs 40 x 40,
    // 20 x 20 and 10 x 10, which makes 1600 + 400 + 100 = 2100 anchors.
    if (shape.size() != 4 || shape[2] != in_h / s || shape[3] != in_w / s || shape[2] <= 0 || shape[3] <= 0) {
      return false;
    }
    cells.push_back(shape[2] * shape[3]);
    for (int y = 0; y < shape[2]; ++y) {
      for (int x = 0; x < shape[3]; ++x) {
        // The half offset puts the point at the centre of its cell. The order of level, row, then
        // column must match the copying loop in DecodeRawHead, which pairs anchors with
        // predictions by index alone.
        anchors.push_back({static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f});
        strides.push_back(s);
      }
    }
  }
  anchors_ = std::move(anchors);
  strides_ = std::move(strides);
  level_cells_ = std::move(cells);
  return true;
}

// Checks the tensors, regroups their values by anchor, then filters and decodes each anchor.
// Errors are returned before the first detection is appended, so a failed call leaves `detections`
// as it was. Overlapping candidates are not merged here.
int MNNYolov8Detector::DecodeRawHead(const cv::Point& origin, std::vector<ObjectDetection>& detections) {
  const ModelExtraInfo& info = config_.GetModelDescription()->GetModelInfo();
  std::vector<std::shared_ptr<FeatureMap<float>>> maps;
  for (const std::string& name : info.output_names) {
    std::shared_ptr<FeatureMap<float>> map = pipeline_->GetOutputFeatureMapData<float>(name);
    if (!map) {
      VXA_LOGE("get zolt output pred feature failed");
      return 28;
    }
    maps.push_back(std::move(map));
  }
  // EnsureRawTables must run before output_shapes is indexed below, because it establishes that
  // there are three levels with four dimensions each.
  if (!EnsureRawTables() || maps.size() < 3) {
    VXA_LOGE("the raw-head levels do not fit a %d x %d input", info.input_shapes[0][3], info.input_shapes[0][2]);
    return DETECTOR_INVALID_OUTPUT_SHAPES;
  }
  const int values = info.output_shapes[0][1];
  // At least one channel must remain after the box bins, otherwise there would be no class to
  // score.
  if (values <= kRawHeadBins) return DETECTOR_INVALID_OUTPUT_SHAPES;
  // Every level must hold exactly the cells and values the tables were
  // built for; another model's tensors are refused, not read past.
  for (int k = 0; k < 3; ++k) {
    const FeatureMap<float>& m = *maps[static_cast<size_t>(k)];
    const std::vector<int>& shape = info.output_shapes[static_cast<size_t>(k)];
    if (m.Channel() != values || m.Height() != shape[2] || m.Width() != shape[3] ||
        m.ElementSize() != values * shape[2] * shape[3]) {
      VXA_LOGE("raw-head level %d is %d x %d x %d, expected %d x %d x %d", k, m.Channel(), m.Height(), m.Width(),
               values, shape[2], shape[3]);
      return DETECTOR_INVALID_OUTPUT_SHAPES;
    }
  }
  const int classes = values - kRawHeadBins;
  const size_t total = anchors_.size();
  std::vector<float> distributions(total * kRawHeadBins);
  std::vector<float> logits(total * static_cast<size_t>(classes));
  // The index runs on across the levels: in a 320 x 320 model, level 1 starts at anchor 1600 and
  // level 2 at 2000.
  size_t a = 0;
  for (int k = 0; k < 3; ++k) {
    const FeatureMap<float>& m = *maps[static_cast<size_t>(k)];
    for (int y = 0; y < m.Height(); ++y) {
      for (int x = 0; x < m.Width(); ++x, ++a) {
        // The maps are channel-first, while DflTarget takes one flat array and an anchor number,
        // so the bins of each anchor are laid side by side. The logits are regrouped in the same
        // way.
        for (int c = 0; c < kRawHeadBins; ++c) distributions[a * kRawHeadBins + c] = m.At(0, c, y, x);
        for (int c = 0; c < classes; ++c) logits[a * classes + c] = m.At(0, kRawHeadBins + c, y, x);
      }
    }
  }
  for (size_t i = 0; i < total; ++i) {
    const float* l = &logits[i * classes];
    int best = 0;
    for (int c = 1; c < classes; ++c) {
      // The strict comparison keeps the lowest class index on a tie.
      if (l[c] > l[best]) best = c;
    }
    // The sigmoid is increasing, so logits can be compared directly and rejected anchors cost no
    // exponential. A NaN in the first logit is never beaten and would also pass the threshold
    // comparison, hence the explicit test.
    if (std::isnan(l[best]) || l[best] < sigmoid_threshold) continue;
    const float score = MnnYoloSigmoid(l[best]);
    // The four distances run from the anchor point to the left, top, right and bottom sides, in
    // grid cells.
    const std::vector<float> d = DflTarget(distributions, static_cast<int>(i));
    const float s = static_cast<float>(strides_[i]);
    const float x1 = anchors_[i][0] - d[0], y1 = anchors_[i][1] - d[1];
    const float x2 = anchors_[i][0] + d[2], y2 = anchors_[i][1] + d[3];
    // Multiplying by the stride turns cells into input pixels. Anchor (10.5, 5.5) at stride 16
    // with distances 2, 1, 3, 2 spans 8.5 to 13.5 and 4.5 to 7.5, so w is 80, h is 48, left is 136
    // and top is 72.
    const float w = (x2 - x1) * s, h = (y2 - y1) * s;
    const float left = (x1 + x2) * 0.5f * s - w * 0.5f;
    const float top = (y1 + y2) * 0.5f * s - h * 0.5f;
    ObjectDetection det;
    // The box is left at its default only when ignore_box is set and center_crop is off.
    if (config_.center_crop || !config_.ignore_box) {
      const float ox = config_.center_crop ? static_cast<float>(origin.x) : 0.0f;
      const float oy = config_.center_crop ? static_cast<float>(origin.y) : 0.0f;
      // Undoes the input preparation in reverse: remove the padding, divide by the scale, then add
      // the crop origin. With left 136, padding 0, ratio 0.5 and origin 100, x becomes 272 + 100 =
      // 372, and a width of 80 becomes 160.
      det.box = cv::Rect2d((left - pad_[0]) / ratio_[0] + ox, (top - pad_[1]) / ratio_[1] + oy, w / ratio_[0],
                           h / ratio_[1]);
    }
    det.class_id = best;
    det.score = score;
    det.class_scores.reserve(static_cast<size_t>(classes));
    // Scores of all classes are kept in class order, including those below the threshold, so
    // class_scores[class_id] equals `score`.
    for (int c = 0; c < classes; ++c) det.class_scores.push_back(MnnYoloSigmoid(l[c]));
    detections.push_back(std::move(det));
  }
  return 0;
}

}  // namespace camera
}  // namespace vxa
