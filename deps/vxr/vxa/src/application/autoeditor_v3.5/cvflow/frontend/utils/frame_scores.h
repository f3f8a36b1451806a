#pragma once

// Per-frame scores of the automatic editor from classifier and detector
// outputs: highlight, waste, occlusion, places, point of view and scene
// scores from class lists; people, child, face, animal and scenery scores
// from detections.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "classifier/classify_util.h"
#include "detector/detector.h"

namespace vxa {
namespace dynamic_ae {
namespace cvflow {

// Classifier outputs. A class name without a weight counts with weight 0.
float GetHighLightAndDoingResult(const std::vector<ClassificationResult>& results,
                                 const std::map<std::string, float>& weights);
// 10 (keep) for an empty list.
float GetHlWasteResult(const std::vector<ClassificationResult>& results);
float GetHlWasteFilterResult(const std::vector<ClassificationResult>& results);
float GetOccScore(const std::vector<ClassificationResult>& results);
float GetPlacesScore(const std::vector<ClassificationResult>& results);
float GetPovScore(const std::vector<ClassificationResult>& results);
std::vector<float> GetVideoSceneScores(const std::vector<ClassificationResult>& results_a,
                                       const std::vector<ClassificationResult>& results_b);

// Detector outputs. Sizes are (frame width, frame height).
struct LargestInfo {
  int32_t class_id = 0;
  std::string label;
  float score = 0.f;
  cv::Rect_<double> box;
};

bool IsBoxAvailable(const cv::Rect_<double>& box, const cv::Size_<int>& size, float min_ratio);
bool FilterBorder(cv::Rect_<double> box, cv::Size_<int> size, float ratio);
float CalcIoU(const cv::Rect_<double>& a, const cv::Rect_<double>& b);
int SelectObjects(float animal_threshold, const std::vector<ObjectDetection>& raw, std::vector<ObjectDetection>& out);
int CustomNms(const std::vector<ObjectDetection>& dets, float iou_threshold, float second_threshold,
              std::vector<int32_t>& keep);
void SortAndClipDetectObjects(std::vector<ObjectDetection>& dets);
void UpdateChildrenToAdult(const std::vector<ObjectDetection>& adults, std::vector<ObjectDetection>& children);
void GetPcdResult(const cv::Size_<int>& size, const std::vector<ObjectDetection>& first,
                  const std::vector<ObjectDetection>& second, AutoEditorDetResult& result);
void GetBabyResult(const cv::Size_<int>& size, const std::vector<ObjectDetection>& dets, AutoEditorDetResult& result);
void GetAnimalResult(const cv::Size_<int>& size, const std::vector<ObjectDetection>& dets, AutoEditorDetResult& result);
void GetFaceResult(const cv::Size_<int>& size, const std::vector<ObjectDetection>& dets, AutoEditorDetResult& result);
AutoEditorDetResult GetSceneryDetResult(cv::Size_<int> size, std::vector<ObjectDetection>&& dets);
float GetSceneryScore(cv::Size_<int> size, const std::vector<ObjectDetection>& dets,
                      const std::vector<std::string>& targets, std::unique_ptr<LargestInfo>& largest);

}  // namespace cvflow
}  // namespace dynamic_ae
}  // namespace vxa
