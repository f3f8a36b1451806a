#pragma once

// The scenery modules: a detector of scenery objects (landmarks, sculptures,
// fountains, fireworks, lights and the like) scores each sampled frame, and
// a model-free module keeps the relic series where the places series says
// the video is outdoors.

#include <memory>
#include <set>
#include <string>
#include <vector>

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

// Keeps frame id i and detection record i where score i is above 0.
void FilterItemWithScore(const std::vector<float>& scores, std::vector<int>& frame_ids,
                         std::vector<DetResult>& dets);

class SceneryDetector : public ModuleBase {
 public:
  SceneryDetector();
  ~SceneryDetector() override;
  int InitModule(std::vector<MNNParams*>& params, const ModelInfo& info) override;
  int RunModule(const FrontendInputInfo& input) override;
  int RunModule(const FrontendInputInfo& input, SampledModuleInfo& info) override;
  int RunModule(int frame_id, const std::vector<FrameItem>& frames, cvflow::AutoEditorFrontendResult& record) override;
  int GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) override;
  void Reset() override {}

  // The detections of scenery classes that reach their class's score, named
  // by their best class, overlaps suppressed.
  std::vector<ObjectDetection> SelectDetections(const std::vector<ObjectDetection>& raw) const;

 private:
  std::unique_ptr<camera::Yolov8DetectorContext> detector_;
  std::shared_ptr<camera::Yolov8DetectionConfig> config_;
  std::set<int> ignore_cls_ids_{0, 5};
  std::set<int> high_thresh_cls_ids_{13};
  std::vector<std::string> cls_names_{"building", "skyscrapers", "lighthouse", "chinese",  "western",
                                      "modern",   "landmark",    "sculpture",  "fountain", "fireworks",
                                      "flower",   "ice",         "lighting",   "amusement"};
};

class Scenery : public ModuleBase {
 public:
  int InitModule(std::vector<MNNParams*>& /*params*/, const ModelInfo& /*info*/) override { return 0; }
  int RunModule(const FrontendInputInfo& /*input*/) override { return 0; }
  int GetSampledModuleInfo(SampledModuleInfo& /*info*/) override { return 0; }
  // Needs the relic and places series; 700 when their lengths differ.
  int GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) override;
};

}  // namespace dynamic_ae
}  // namespace vxa
