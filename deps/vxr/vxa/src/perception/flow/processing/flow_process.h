#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>

#include "perception/flow/upflow/upflow_config.h"
#include "util/feature_map.h"

namespace vxa {
namespace flow {

// Pre- and post-processing of the optical-flow model. Stateless apart from
// its copy of the configuration; each conversion starts and joins its own
// workers. Codes: 0 ok, 2 empty image, 5 wrong image format or size,
// 148 invalid parameters (missing map, buffers that do not fit).
class FlowProcess {
 public:
  explicit FlowProcess(const UPFlowConfig& config);
  virtual ~FlowProcess() = default;

  int LegitimacyCheck(const cv::Mat& first, const cv::Mat& second) const;
  int LegitimacyCheckGray(const cv::Mat& first, const cv::Mat& second, const cv::Mat& mask) const;
  // Rounds width and height up to multiples of size_align.
  void FindDynamicInput(const cv::Size& size, cv::Size* out) const;

  // Interleaved image of `channels` channels into the planar map:
  // (value - mean) * scale. The range is accepted and not applied.
  int Preprocess(const cv::Mat& image, std::shared_ptr<FeatureMap<float>> input, int channels, float range_low,
                 float range_high, float scale, float mean) const;
  void DataConverterMatToFeatureMap(const cv::Mat& image, std::shared_ptr<FeatureMap<float>>& input, int channels,
                                    float range_low, float range_high, float scale, float mean) const;
  static void DataConverterSingleChannelFloat(const float* source, float* destination, int rows, int cols,
                                              int source_step, int destination_step, float scale, float mean);
  static void DataConverterSingleChannelUchar(const uint8_t* source, float* destination, int rows, int cols,
                                              int source_step, int destination_step, float scale, float mean);
  // A pair of 8-bit one-channel images into two three-plane (belt) or
  // one-plane (mask) inputs, converted side by side.
  int PreprocessBelt(const cv::Mat& first, const cv::Mat& second, std::shared_ptr<FeatureMap<float>> first_input,
                     std::shared_ptr<FeatureMap<float>> second_input, int channels, float scale, float mean) const;
  int PreprocessMask(const cv::Mat& first, const cv::Mat& second, std::shared_ptr<FeatureMap<float>> first_input,
                     std::shared_ptr<FeatureMap<float>> second_input, int channels, float scale, float mean) const;

  static void DataConverterPackedToPlanarSingleChannelUchar(const uint8_t* source, uint8_t* destination,
                                                            int channel, int rows, int cols, int channels,
                                                            float scale, float low, float high);
  static void DataConverterPlanarToPackedSingleChannelUchar(const uint8_t* source, uint8_t* destination,
                                                            int channel, int rows, int cols, int channels,
                                                            float scale, float low, float high);
  static void DataConverterPackedToPlanarSingleChannelFloat(const float* source, float* destination, int channel,
                                                            int rows, int cols, int channels, float scale,
                                                            float low, float high);
  static void DataConverterPlanarToPackedSingleChannelFloat(const float* source, float* destination, int channel,
                                                            int rows, int cols, int channels, float scale,
                                                            float low, float high);

  // Planar model output into the caller's float image, channel k scaled by
  // the horizontal factor for k = 0 or 2, else the vertical one.
  int PostprocessFlowNet(const std::shared_ptr<FeatureMap<float>>& output, cv::Mat* image, int channels,
                         float range_low, float range_high, double scale_x, double scale_y) const;
  void DataConverterFeatureMapToMatFlowNet(const std::shared_ptr<FeatureMap<float>>& output, cv::Mat* image,
                                           int channels, float range_low, float range_high, float scale_x,
                                           float scale_y) const;
  int PostprocessFlow(const std::shared_ptr<FeatureMap<float>>& output, cv::Mat* image, int channels,
                      double scale_x, double scale_y) const;
  // destination(y, x) = source sampled at (x + u, y + v).
  void RemapImage(const cv::Mat& source, const cv::Mat& flow, cv::Mat& destination) const;
  // Direction as hue, length (relative to the longest vector) as saturation.
  void FlowToImage(const cv::Mat& flow, cv::Mat& image) const;

 private:
  UPFlowConfig config_;
};

}  // namespace flow
}  // namespace vxa
