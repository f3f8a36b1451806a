/*
 * Turns one raw output map into class ids, pixel boxes and scores by walking the grid cell by cell
 * and anchor by anchor. The shape checks all come before the first push, so a refused map leaves
 * the three lists untouched. The lists grow in step, one entry each per accepted candidate.
 */
#include "detector/yolov3_detector/feature_map_parser.h"

#include <cmath>

#include "detector/detector.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

float Yolov3Sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

}  // namespace

FeatureMapParser::FeatureMapParser(int num_classes_in, int scale_index_in, float score_threshold_in,
                                   const std::vector<cv::Size_<float>>& anchors_in)
    : scale_index(scale_index_in), num_classes(num_classes_in), score_threshold(score_threshold_in),
      anchors(anchors_in) {}

int FeatureMapParser::Parse(int input_width, int input_height, const FeatureMap<float>& feature_map,
                            std::vector<int>& class_ids, std::vector<cv::Rect_<int>>& boxes,
                            std::vector<float>& scores) const {
  // The inverse of the cell size in pixels: scale 0 gives 1/32, scale 1 gives 1/16, scale 2 gives
  // 1/8.
  const float f = static_cast<float>(std::ldexp(1.0, scale_index) * 0.03125);
  const int W = feature_map.Width();
  const int H = feature_map.Height();
  if (feature_map.Ptr() == nullptr || W <= 0 || H <= 0 || num_anchors <= 0) return 0;
  const int C = num_classes;
  const int expected = ExpectedChannels();
  if (C <= 0 || static_cast<int>(anchors.size()) < num_anchors) {
    VXA_LOGE("yolov3 scale %d: %d classes and %d anchors cannot be decoded\n", scale_index, C,
             static_cast<int>(anchors.size()));
    return DETECTOR_INVALID_OUTPUT_SHAPES;
  }
  // The product is taken in 64 bits so that a large grid cannot wrap round and pass as small
  // enough.
  if (feature_map.Channel() != expected ||
      static_cast<int64_t>(feature_map.ElementSize()) < static_cast<int64_t>(expected) * W * H) {
    VXA_LOGE("yolov3 scale %d: the map holds %d channels of %d x %d (%d values), %d channels expected\n",
             scale_index, feature_map.Channel(), W, H, feature_map.ElementSize(), expected);
    return DETECTOR_INVALID_OUTPUT_SHAPES;
  }
  std::vector<float> probs(static_cast<size_t>(C));
  for (int i = 0; i < H; ++i) {
    for (int j = 0; j < W; ++j) {
      for (int a = 0; a < num_anchors; ++a) {
        // With 3 classes each anchor owns 8 channels: anchor 1 starts at channel 8, its objectness
        // is channel 12 and its classes are 13 to 15.
        const int b = (C + 5) * a;
        const float p = Yolov3Sigmoid(feature_map.At(0, b + 4, i, j));
        // NaN compares false with everything, so the threshold test alone would let it through.
        if (std::isnan(p) || p < score_threshold) continue;
        const float tx = feature_map.At(0, b, i, j);
        const float ty = feature_map.At(0, b + 1, i, j);
        const float tw = feature_map.At(0, b + 2, i, j);
        const float th = feature_map.At(0, b + 3, i, j);
        float largest = feature_map.At(0, b + 5, i, j);
        for (int c = 0; c < C; ++c) {
          probs[c] = feature_map.At(0, b + 5 + c, i, j);
          if (probs[c] > largest) largest = probs[c];
        }
        float sum = 0.0f;
        for (int c = 0; c < C; ++c) {
          // Subtracting the largest logit keeps each exponent at or below 0, so large logits
          // cannot overflow the softmax.
          probs[c] = std::exp(probs[c] - largest);
          sum += probs[c];
        }
        int best = 0;
        for (int c = 0; c < C; ++c) {
          probs[c] /= sum;
          if (probs[c] > probs[best]) best = c;
        }
        // The threshold was applied to objectness alone, so this product may lie below it: 0.5 x
        // 0.15 gives 0.075 under a threshold of 0.1.
        const float score = C >= 2 ? p * probs[best] : p;
        const float wa = anchors[a].width;
        const float ha = anchors[a].height;
        const float cx = (Yolov3Sigmoid(tx) + static_cast<float>(j)) / static_cast<float>(W) *
                         static_cast<float>(input_width);
        const float cy = (Yolov3Sigmoid(ty) + static_cast<float>(i)) / static_cast<float>(H) *
                         static_cast<float>(input_height);
        // For a 416 input and W = 13, an anchor 116 wide with tw = 0 gives 116 / 32 / 13 x 416 =
        // 116 pixels.
        const float w = std::exp(tw) * wa * f / static_cast<float>(W) * static_cast<float>(input_width);
        const float h = std::exp(th) * ha * f / static_cast<float>(H) * static_cast<float>(input_height);
        const int icx = static_cast<int>(cx);
        const int icy = static_cast<int>(cy);
        const int iw = static_cast<int>(w);
        const int ih = static_cast<int>(h);
        class_ids.push_back(best);
        boxes.emplace_back(icx - iw / 2, icy - ih / 2, iw, ih);
        scores.push_back(score);
      }
    }
  }
  return 0;
}

}  // namespace vxa
