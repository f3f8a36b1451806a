#pragma once

// The figure-cut module: marks frames in which a prominent person is cut off
// by the frame border (head out of the picture, an arm lost at a side, only
// the top of the body at the bottom), from a person detector with body
// keypoints; 10 cut, 0 not cut.

#include <memory>
#include <set>
#include <vector>

#include "application/dynamic_ae/modules/module_base.h"
#include "detector/detector.h"
#include "detector/mmdetection/mmdetection_context.h"

namespace vxa {
namespace dynamic_ae {

struct FullModuleItem;

// 10 where every interpolated mark within half a second around a frame is 10.
std::vector<float> TemporalFilter(std::vector<float>& series, float rate);
void GetFigureCutScore(FullModuleItem& item, const std::vector<int>& frame_ids, const std::vector<float>& scores,
                       int frame_count, float rate);

class FigureCut : public ModuleBase {
 public:
  FigureCut();
  ~FigureCut() override;
  int InitModule(std::vector<MNNParams*>& params, const ModelInfo& info) override;
  int RunModule(int frame_id, const std::vector<FrameItem>& frames, cvflow::AutoEditorFrontendResult& record) override;
  int GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) override;

  bool IsHeadCut(bool top, std::set<int>& visible);
  bool IsArmCut(bool left, bool right, std::set<int>& visible);
  bool IsBodyCut(bool bottom, std::set<int>& visible, int top, int height);
  std::vector<bool> BoxOnEdgeCheck(cv::Rect2d box, int height, int width);
  // Whether any examined person of a frame of `width` x `height` is cut.
  bool AnyPersonCut(std::vector<ObjectDetection> people, int width, int height);

 private:
  int CountOf(const std::set<int>& ids, const std::set<int>& visible) const;

  std::shared_ptr<mmdet::MMDetectionConfig> config_;
  std::shared_ptr<mmdet::MMDetectionContext> detector_;
  float edge_ratio_ = 0.01f;
  float min_area_ratio_ = 0.01f;
  int crowd_num_ = 5;
  float kpt_thresh_ = 0.8f;
  std::set<int> head_kpt_ids_{0, 1, 2, 3, 4};
  std::set<int> upper_kpt_ids_{0, 1, 2, 3, 4, 5, 6};
  int min_upper_kpt_num_ = 5;
  std::set<int> right_arm_kpt_ids_{6, 8, 10};
  std::set<int> left_arm_kpt_ids_{5, 7, 9};
  std::vector<float> body_top_ratios_{0.33f, 0.5f};
  int min_arm_kpt_num_ = 2;
  int max_person_num_ = 3;
  float min_conf_ = 0.3f;
  float max_width_ratio_ = 0.9f;
};

}  // namespace dynamic_ae
}  // namespace vxa
