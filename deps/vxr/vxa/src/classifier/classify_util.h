/*
 * Declares the result record, the module's return codes and the class that both engine back ends
 * share for the work around a model run. A back end hands its process object to the input
 * preparation, runs the model, then hands the object and the output maps to the output reading.
 * The operations are const, so whatever must survive from one video frame to the next, such as the
 * previous grey frame, is passed in by the caller and updated there.
 */
#pragma once

#include <string>
#include <vector>

#include "classifier/classify_config.h"
#include "util/feature_map.h"

namespace cv {
class Mat;
template <typename T>
class Size_;
typedef Size_<int> Size;
}  // namespace cv

namespace vxa {

struct ClassificationResult {
  float score = 0.0f;
  std::string label;
  bool positive = false;
};

// Codes of the classifier module.
enum ClassifierCode : int {
  kClassifierInvalidParameters = 983040,
  kClassifierUnsupportedImgFormat = 983041,
  kClassifierGetModelInputFailed = 983042,
  kClassifierGetModelOutputFailed = 983043,
  kClassifierNewObjsFailed = 983044,
  kClassifierMethodNotImplemented = 983045,
};

// The nearest integer, halves to the even neighbour.
int FiveEvenRound(float x);

// Turns images and frame stacks into a task's model input and model
// scores into results. Holds no state that its operations change.
class ClassifierProcess {
 public:
  explicit ClassifierProcess(const ClassificationConfig& config);

  // Single images.
  void CoremlPreprocess(const cv::Mat& image, const cv::Size& size, cv::Mat& out) const;
  // Rows come from a top and a bottom band: at ratio 0.3, 10 rows give 3 + 3 = 6. An image without
  // rows or columns returns 240 and leaves `out` alone.
  int KeepEdge(const cv::Mat& image, cv::Mat& out, float ratio) const;
  void NormalizePackAlign(const float* bgr, float* out, int rows, int cols, const float* mean,
                          const float* multiplier, int stride) const;
  int DynamicAESceneNormalize(cv::Mat& out, const cv::Mat& image, const cv::Size& size) const;

  // Frame sequences and motion.
  int VideoActionFramePreprocess(const unsigned char* data, float* out, int rows, int cols, int out_rows,
                                 int out_cols, int stride, int channels) const;
  int VideoActionPreprocess(const cv::Mat& frames, float* out, int stride) const;
  int HighlightPreprocess(const cv::Mat& image, float* rgb_out, float* work, int stride, cv::Mat& previous_grey,
                          cv::Mat& previous_image) const;
  void CommonPreprocess(const cv::Mat& image, unsigned char* out, int side) const;
  // `data` enters as side x side BGR bytes and leaves as four float planes in the same memory, so
  // it must be sized and aligned for the floats. `previous_grey` must already hold a frame and
  // ends up holding the current one.
  void FlowPreprocess(unsigned char* data, int side, cv::Mat& previous_grey) const;
  int HighlightFullTsmPreprocess(const cv::Mat& frames, cv::Mat& input, const ClassifyModelExtraInfo& info,
                                 bool planar) const;
  int WasteTsmPreprocess(const cv::Mat& frames, cv::Mat& input, const ClassifyModelExtraInfo& info) const;

  // Post-processing.
  int Postprocess(const FeatureMap<float>& scores_map, const std::vector<std::string>& classes,
                  std::vector<ClassificationResult>& results, int top_k) const;
  void GeneralConfidenceProcess(const std::vector<float>& scores, std::vector<ClassificationResult>& results,
                                bool softmax) const;
  void AutoViewConfidenceProcess(const std::vector<float>& scores, std::vector<ClassificationResult>& results) const;
  void SpeakerActionConfidenceProcess(const std::vector<float>& scores,
                                      std::vector<ClassificationResult>& results) const;
  void TransMultiLabelConfidenceProcess(const std::vector<float>& scores,
                                        std::vector<ClassificationResult>& results) const;
  void TransMultiLabelConfidenceProcessPanoDewaste(const std::vector<float>& scores,
                                                   std::vector<ClassificationResult>& results) const;
  // Takes the first k entries in the order given, without comparing scores, and appends them to
  // `to`; the caller sorts and clears beforehand.
  static void GetTopkResults(const std::vector<ClassificationResult>& from, int k,
                             std::vector<ClassificationResult>& to);
  // Scores 2 and 1 become 0.269 and 0.731, the softmax pair in swapped order. A count of 1 still
  // writes two values, 1 and 0, so the buffer needs room for both.
  static int HighlightPostprocess(float* scores, int count);

  const ClassificationConfig& config() const { return config_; }

 private:
  int TsmSlots(const cv::Mat& frames, cv::Mat& input, const ClassifyModelExtraInfo& info, bool planar,
               bool crop) const;

  ClassificationConfig config_;
  // Divisors applied before a softmax. For scores 1, 2 and 3 the expected people-and-boards result
  // follows from dividing the 3 by 2.0 and the others by 3.0.
  float confident_temperature_ = 2.0f;
  float unconfident_temperature_ = 3.0f;
};

}  // namespace vxa
