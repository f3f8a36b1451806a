#pragma once

// Scores of the merged person, child, face and animal detections of a frame:
// whether the largest face is too close to count, whether a face is near the
// picture's centre, one score and box list per class, and children that are
// found again as adults.

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "Utils/camfx_api.h"
#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "application/dynamic_ae/modules/module_base.h"
#include "detector/detector.h"

namespace vxa {
namespace camera {
class Yolov8DetectorContext;
class Yolov8DetectionConfig;
}  // namespace camera
}  // namespace vxa

namespace vxa {
namespace dynamic_ae {

// 10 unless the largest "face" fills 9 % of the frame (as the square of its
// long side), or 7 % when it is off the centre; then 0. Lists every face.
CAMFX_API void GetFaceDistortionResult(const cv::Size& size, const std::vector<ObjectDetection>& faces,
                                       cvflow::AutoEditorDetResult& out);
// Whether the box's centre lies in the central `ratio` of the picture in
// both directions, bounds included.
CAMFX_API bool IsFaceCenterInImageCenter(cv::Rect2d box, int width, int height, float ratio);
// Each lists its detections' confidences and boxes in `res` and sets `score`
// to 1 when at least one of them counts, else 0.
CAMFX_API void GetPcdScoreAndBox(const cv::Size& size, const std::vector<ObjectDetection>& adults,
                                 const std::vector<ObjectDetection>& children, float& score, DetResult& res);
CAMFX_API void GetBabyScoreAndBox(const cv::Size& size, const std::vector<ObjectDetection>& dets, float& score,
                                  DetResult& res);
CAMFX_API void GetAnimalScoreAndBox(const cv::Size& size, const std::vector<ObjectDetection>& dets, float& score,
                                    DetResult& res);
CAMFX_API void GetFaceScoreAndBox(const cv::Size& size, const std::vector<ObjectDetection>& dets, float& score,
                                  DetResult& res);
// Moves every child that overlaps an adult by more than `iou_threshold` to
// `new_adults` as an adult; `adults` is refreshed from `new_adults` after
// each child.
CAMFX_API void UpdateChildren2AdultsOverFrames2(float iou_threshold, std::vector<ObjectDetection>& adults,
                                                std::vector<ObjectDetection>& new_adults,
                                                std::vector<ObjectDetection>& children);

// The merged detection module: one detector pass per sampled frame finds
// adults, children, faces and animals, scored as people, children, animals,
// faces and face distortion. It keeps the latest frame's faces for the
// emotion module and its adults to recognise the next frame's children.
class MergedDetect : public ModuleBase {
 public:
  MergedDetect();
  ~MergedDetect() override;
  int InitModule(std::vector<MNNParams*>& params, const ModelInfo& info) override;
  int RunModule(const FrontendInputInfo& input) override;
  int RunModule(const FrontendInputInfo& input, SampledModuleInfo& info) override;
  int RunModule(int frame_id, const std::vector<FrameItem>& frames, cvflow::AutoEditorFrontendResult& record) override;
  int GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) override;
  void Reset() override;

  const cvflow::AutoEditorDetResult& LastFaceResult() const { return last_face_res_; }
  const std::vector<ObjectDetection>& LastAdults() const { return last_adults_; }
  const camera::Yolov8DetectionConfig* DetectionConfig() const { return det_config_.get(); }

 private:
  std::unique_ptr<camera::Yolov8DetectorContext> detector_;
  std::shared_ptr<camera::Yolov8DetectionConfig> det_config_;
  cvflow::AutoEditorDetResult last_face_res_;
  std::vector<ObjectDetection> last_adults_;
};

}  // namespace dynamic_ae
}  // namespace vxa
