/*
 * Turns a camera frame into planar float model input, and the model's output back into detections
 * in source pixels. CameraFrameInput optionally crops the frame and passes it to
 * CameraPrepareInput, which records scale and padding in a CameraLetterbox. After the model has
 * run, CameraReadFirstOutput yields one row per anchor, and CameraDecodeRows or
 * CameraAppendRawRows maps those rows back. They need the letterbox of the same frame, since they
 * undo its padding and ratio. The configuration must have passed CameraConfigUsable first, because
 * the later steps use the model description and its lists unchecked.
 */
#include "detector/yolov8_detector/camera/yolov8_camera_steps.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

#include "detector/detect_util.h"
#include "util/vxa_log.h"

namespace vxa {
namespace camera {

int CameraConfigUsable(const Yolov8DetectionConfig& config) {
  if (config.head_type != kBoxHead && config.head_type != kKeypointHead) return DETECTOR_GET_WRONG_CONFIG;
  if (!config.model_description) return DETECTOR_GET_WRONG_CONFIG;
  const ModelExtraInfo& info = config.model_description->GetModelInfo();
  // These lists are indexed later without further checks: extents 2 and 3 of the first shape as
  // height and width, mean and scale at 0 to 2, and the first output name.
  if (info.input_names.empty() || info.input_shapes.empty() || info.output_names.empty() ||
      info.input_shapes[0].size() != 4 || info.mean.size() < 3 || info.scale.size() < 3) {
    return DETECTOR_GET_WRONG_CONFIG;
  }
  for (int v : info.input_shapes[0]) {
    if (v <= 0) return DETECTOR_GET_WRONG_CONFIG;
  }
  return 0;
}

int CameraCheckConfig(const Yolov8DetectionConfig& config) {
  const int status = CameraConfigUsable(config);
  if (status != 0) {
    VXA_LOGE("no camera model is described for task %d, version \"%s\"\n", static_cast<int>(config.task),
             config.version.c_str());
  }
  return status;
}

bool CameraImageUsable(const cv::Mat& image) { return image.data != nullptr && image.dims > 0 && image.total() > 0; }

int CameraPrepareInput(const cv::Mat& image, const ModelExtraInfo& info, int pad_value, CameraLetterbox& box,
                       cv::Mat& planar) {
  const int channels = image.channels();
  if (channels != 3 && channels != 4) return 3;
  const std::vector<int>& shape = info.input_shapes[0];
  // The letterbox makes new images and never writes into the caller's.
  cv::Mat work = image;
  // cv::Size takes the width first, so a shape of [1, 3, 640, 480] asks for Size(480, 640).
  LetterBox(box.ratio, box.pad, work, cv::Size(shape[3], shape[2]), pad_value, false, true);
  // One pass per plane: the colour channel taken in RGB order, scaled and
  // shifted straight into its plane of the model input. Four-channel frames
  // come from the screen and are scaled to 0..1 whatever the model's
  // normalisation.
  planar.create(work.rows, work.cols, CV_32FC3);
  std::vector<cv::Mat> source;
  cv::split(work, source);
  // The three-channel type of `planar` only reserves room: its memory is filled as three planes in
  // a row, not interleaved. At 640 x 640 they start at floats 0, 409600 and 819200.
  const size_t plane = static_cast<size_t>(work.rows) * static_cast<size_t>(work.cols);
  for (int c = 0; c < 3; ++c) {
    // `out` is a header over the plane's memory. Its size and type already match what convertTo
    // produces, so the result lands in `planar`; a mismatch would make convertTo allocate a new
    // buffer and leave the plane unfilled.
    cv::Mat out(work.rows, work.cols, CV_32F, planar.ptr<float>() + static_cast<size_t>(c) * plane);
    const double scale = channels == 3 ? info.scale[static_cast<size_t>(c)] : 1.0 / 255.0;
    // convertTo multiplies before it adds, so the mean is in scaled units: with scale 1/255 and
    // mean 0.5, a pixel of 255 becomes 0.5.
    const double shift = channels == 3 ? -info.mean[static_cast<size_t>(c)] : 0.0;
    // Plane 0 reads channel 2, plane 1 channel 1 and plane 2 channel 0. A fourth channel is never
    // read.
    source[static_cast<size_t>(2 - c)].convertTo(out, CV_32F, scale, shift);
  }
  return 0;
}

int CameraReadRows(const FeatureMap<float>& map, const Yolov8DetectionConfig& config,
                   std::vector<std::vector<float>>& rows) {
  const int values = map.Height();
  const int anchors = map.Width();
  // The product is formed in 64 bits so that large extents cannot overflow int before the
  // comparison.
  if (map.Ptr() == nullptr || values <= 0 || anchors <= 0 ||
      static_cast<int64_t>(values) * anchors != static_cast<int64_t>(map.ElementSize())) {
    return DETECTOR_INVALID_OUTPUT_SHAPES;
  }
  const int keypoints = config.GetModelDescription()->GetModelInfo().keypoint_num;
  // A keypoint row is four box values, one score and three values per point, so 17 points need
  // exactly 56. A box row needs four box values and at least one class score.
  if (config.head_type == kKeypointHead ? values != 5 + 3 * keypoints : values < 5) {
    return DETECTOR_INVALID_OUTPUT_SHAPES;
  }
  rows.assign(static_cast<size_t>(anchors), std::vector<float>(static_cast<size_t>(values)));
  for (int j = 0; j < anchors; ++j) {
    std::vector<float>& row = rows[static_cast<size_t>(j)];
    // This transposes the map: value k of anchor j lies at height k and width j, and becomes
    // element k of row j.
    for (int k = 0; k < values; ++k) row[static_cast<size_t>(k)] = map.At(0, 0, k, j);
  }
  return 0;
}

int CameraFrameInput(const cv::Mat& image, const Yolov8DetectionConfig& config, bool crop, CameraLetterbox& box,
                     cv::Point& origin, cv::Mat& planar) {
  origin = cv::Point(0, 0);
  // With a crop, the letterbox describes the crop rather than the full frame. Coordinates mapped
  // back through `box` are then relative to the crop until `origin` is added, as
  // CameraAppendRawRows does.
  const cv::Mat source = crop ? CameraCentreCrop(image, origin) : image;
  if (CameraPrepareInput(source, config.GetModelDescription()->GetModelInfo(), config.pad_value, box, planar) != 0) {
    VXA_LOGE("Invalid Image Format!");
    return 3;
  }
  return 0;
}

int CameraReadFirstOutput(const FeatureMap<float>& map, const Yolov8DetectionConfig& config,
                          std::vector<std::vector<float>>& rows) {
  const int rc = CameraReadRows(map, config, rows);
  if (rc != 0) {
    VXA_LOGE("output \"%s\" of %d x %d does not fit the head\n",
             config.GetModelDescription()->GetModelInfo().output_names[0].c_str(), map.Height(), map.Width());
  }
  return rc;
}

std::string CameraClassName(const std::vector<std::string>& classes, int index) {
  if (index < 0 || static_cast<size_t>(index) >= classes.size()) return std::string();
  return classes[static_cast<size_t>(index)];
}

namespace {

// Expects corners in elements 0 to 3. Padding is removed before dividing by the ratio, because it
// was added after scaling: with ratio 0.5 and top padding 80, y = 180 maps to 200. Width and
// height are differences, so the padding cancels out and only the ratio applies.
cv::Rect2d CameraMapBox(const std::vector<float>& row, const CameraLetterbox& box) {
  const float x = (row[0] - box.pad[0]) / box.ratio[0];
  const float y = (row[1] - box.pad[1]) / box.ratio[1];
  const float w = (row[2] - row[0]) / box.ratio[0];
  const float h = (row[3] - row[1]) / box.ratio[1];
  return cv::Rect2d(x, y, w, h);
}

}  // namespace

void CameraDecodeRows(std::vector<std::vector<float>>& rows, const Yolov8DetectionConfig& config,
                      const CameraLetterbox& box, std::vector<ObjectDetection>& detections) {
  const std::vector<std::string>& classes = config.GetClasses();
  if (config.head_type == kBoxHead) {
    // The call works on the caller's rows themselves. Afterwards a row is read as two corners, the
    // score at 4 and the class index at 5, no longer as centre, size and class scores.
    Yolov8DetectPostprocess(rows, config.nms_threshold, config.score_threshold);
    for (const std::vector<float>& row : rows) {
      ObjectDetection d;
      d.class_id = static_cast<int>(row[5]);
      d.label = CameraClassName(classes, d.class_id);
      d.score = row[4];
      d.box = CameraMapBox(row, box);
      detections.push_back(std::move(d));
    }
  } else if (config.head_type == kKeypointHead) {
    const int keypoints = config.GetModelDescription()->GetModelInfo().keypoint_num;
    Yolov8PosePostprocess(rows, config.nms_threshold, config.score_threshold);
    for (const std::vector<float>& row : rows) {
      // The loop below reads up to index 4 + 3 * keypoints, which is 55 for 17 points, so a
      // shorter row is skipped.
      if (row.size() < static_cast<size_t>(5 + 3 * keypoints)) continue;
      ObjectDetection d;
      // Keypoint rows carry one score and no class index, so each detection takes the first class.
      d.class_id = 0;
      d.label = CameraClassName(classes, 0);
      d.score = row[4];
      d.box = CameraMapBox(row, box);
      for (int k = 0; k < keypoints; ++k) {
        // Point k occupies elements 5 + 3k to 7 + 3k as x, y and score; point 2 is at 11, 12 and
        // 13. The mapped position is cut towards zero to whole pixels, while the box keeps its
        // fraction.
        const float px = (row[5 + 3 * k] - box.pad[0]) / box.ratio[0];
        const float py = (row[6 + 3 * k] - box.pad[1]) / box.ratio[1];
        d.keypoints.emplace_back(std::trunc(px), std::trunc(py));
        d.keypoint_scores.push_back(row[7 + 3 * k]);
      }
      detections.push_back(std::move(d));
    }
  }
}

void CameraAppendRawRows(const std::vector<std::vector<float>>& rows, const Yolov8DetectionConfig& config,
                         const CameraLetterbox& box, const cv::Point& crop_origin, bool cropped,
                         std::vector<ObjectDetection>& detections) {
  for (const std::vector<float>& row : rows) {
    ObjectDetection d;
    // Raw rows hold centre and size, so half the size is taken off to get the top-left corner,
    // still in model pixels.
    const double cx = static_cast<double>(row[0]) - 0.5 * row[2];
    const double cy = static_cast<double>(row[1]) - 0.5 * row[3];
    float x = 0, y = 0, w = 0, h = 0;
    // A crop overrides `ignore_box`. Only an uncropped frame with that flag set gets an all-zero
    // box.
    if (cropped || !config.ignore_box) {
      // For a centre of 320 and a width of 100, the left edge is 270; with no padding, ratio 0.5
      // and a crop starting at 200, x becomes 270 / 0.5 + 200 = 740.
      x = static_cast<float>((cx - box.pad[0]) / box.ratio[0] + (cropped ? crop_origin.x : 0));
      y = static_cast<float>((cy - box.pad[1]) / box.ratio[1] + (cropped ? crop_origin.y : 0));
      w = static_cast<float>(row[2] / box.ratio[0]);
      h = static_cast<float>(row[3] / box.ratio[1]);
    }
    d.box = cv::Rect2d(x, y, w, h);
    if (row.size() > 4) d.class_scores.assign(row.begin() + 4, row.end());
    detections.push_back(std::move(d));
  }
}

cv::Mat CameraCentreCrop(const cv::Mat& image, cv::Point& origin) {
  // Sizes are truncated to whole pixels: a 1920 x 1080 frame gives a 1280 x 720 crop with its
  // corner at (320, 180). The clone below gives the crop its own pixels, separate from the frame.
  const int cw = static_cast<int>(static_cast<float>(image.cols) * 0.6666667f);
  const int ch = static_cast<int>(static_cast<float>(image.rows) * 0.6666667f);
  origin = cv::Point((image.cols - cw) / 2, (image.rows - ch) / 2);
  return image(cv::Rect(origin.x, origin.y, cw, ch)).clone();
}

}  // namespace camera
}  // namespace vxa
