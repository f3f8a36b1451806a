/*
 * Does the pixel and score arithmetic behind the classifiers. The preprocessing methods crop,
 * resize and normalise bytes into planar float tensors, for single images, for clips stored as
 * stacked frames and for an image paired with optical flow. Postprocess picks the confidence rule
 * of the configured task, sorts where that rule asks for it and cuts the list to the requested
 * length. Buffers passed as raw pointers belong to the caller and must already have the full size.
 * The flow methods also update the previous frame and grey image that the caller keeps between
 * calls.
 */
#include "classifier/classify_util.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

// The ImageNet statistics of the video models, in R, G, B order.
constexpr float kVideoMean[3] = {123.675f, 116.28f, 103.53f};
// Reciprocals of the deviations on raw bytes, so red 255 becomes (255 - 123.675) * 0.017125, about
// 2.249.
constexpr float kVideoFactor[3] = {0.017124753f, 0.017507004f, 0.017429193f};

// Subtracting the maximum first keeps exp from overflowing: the largest term is exactly 1, so for
// finite scores the sum is never 0. {1, 3} gives terms 0.1353 and 1, hence about 0.119 and 0.881.
std::vector<float> ClsSoftmax(const std::vector<float>& x) {
  std::vector<float> p(x.size());
  if (x.empty()) return p;
  const float m = *std::max_element(x.begin(), x.end());
  float sum = 0.0f;
  for (size_t i = 0; i < x.size(); ++i) {
    p[i] = std::exp(x[i] - m);
    sum += p[i];
  }
  for (float& v : p) v /= sum;
  return p;
}

// Planar R, G, B with a row stride from a B, G, R float image.
void ClsWritePlanarRgb(const cv::Mat& bgr_float, float* out, int stride) {
  // The planes lie stride * rows floats apart, so out needs three times that. When stride exceeds
  // the width, the padding at each row's end is left unwritten.
  const size_t plane = static_cast<size_t>(stride) * bgr_float.rows;
  for (int r = 0; r < bgr_float.rows; ++r) {
    const cv::Vec3f* row = bgr_float.ptr<cv::Vec3f>(r);
    for (int k = 0; k < bgr_float.cols; ++k) {
      const size_t at = static_cast<size_t>(r) * stride + k;
      out[at] = (row[k][2] - kVideoMean[0]) * kVideoFactor[0];
      out[plane + at] = (row[k][1] - kVideoMean[1]) * kVideoFactor[1];
      out[2 * plane + at] = (row[k][0] - kVideoMean[2]) * kVideoFactor[2];
    }
  }
}

// Returns a view on the frame's pixels, not a copy, so the frame must outlive it. A 1920 by 1080
// frame gives the 1080 square starting at x = 420.
cv::Mat ClsCentreSquare(const cv::Mat& frame) {
  if (frame.rows == frame.cols) return frame;
  const int m = std::min(frame.rows, frame.cols);
  return frame(cv::Rect((frame.cols - m) / 2, (frame.rows - m) / 2, m, m));
}

}  // namespace

// Rounds to the nearest integer with ties to the even one: 2.5 gives 2, 3.5 gives 4 and 2.6 gives
// 3. KeepEdge takes its strip sizes from it.
int FiveEvenRound(float x) {
  const double v = x;
  const double f = std::floor(v);
  const int fi = static_cast<int>(f);
  if (v > f + 0.5) return fi + 1;
  if (v < f + 0.5) return fi;
  return (fi % 2 == 0) ? fi : fi + 1;
}

ClassifierProcess::ClassifierProcess(const ClassificationConfig& config) : config_(config) {}

void ClassifierProcess::CoremlPreprocess(const cv::Mat& image, const cv::Size& size, cv::Mat& out) const {
  // Every image model takes the same ImageNet statistics over 0..1, shifted
  // and scaled into 0..255; the model folder's image input undoes the shift
  // and scale, whatever the task's own normalisation says.
  static const float kMean[3] = {0.485f, 0.456f, 0.406f};
  static const float kMultiplier[3] = {4.366812227074235f, 4.464285714285714f, 4.444444444444445f};
  // Lifts the darkest value of each channel just above zero, so nothing is clipped in a byte. Red
  // 0 becomes -2.118 + 2.2 = 0.082, times 50 about 4; red 255 becomes 2.249 + 2.2 = 4.449, times
  // 50 about 222.
  static const float kOffset[3] = {2.2f, 2.1f, 1.9f};
  cv::Mat resized, f;
  cv::resize(image, resized, size, 0, 0, cv::INTER_LINEAR);
  resized.convertTo(f, CV_32F, 0.00392156862745098);
  std::vector<cv::Mat> planes;
  cv::split(f, planes);
  // Only the colour planes are normalised. A fourth plane is just scaled, so an alpha of 255 ends
  // as 50.
  for (int c = 0; c < 3 && c < static_cast<int>(planes.size()); ++c) {
    planes[c] -= kMean[c];
    planes[c] *= kMultiplier[c];
    planes[c] += kOffset[c];
  }
  cv::Mat merged;
  cv::merge(planes, merged);
  merged *= 50.0;
  // Rounds to whole bytes and saturates at 0 and 255.
  merged.convertTo(out, CV_8U);
}

// Keeps the border of the image and drops its centre: the top and bottom bands are stacked, and
// the side strips, shrunk to the same height, go left and right of them. With a 200 by 100 image
// and ratio 0.3, s is 30, the bands are 140 by 30, the sides shrink from 30 by 100 to 18 by 60,
// and the result is 176 by 60. Returns 240 for an image without pixels. The ratio must not exceed
// 1, or the bands would not fit.
int ClassifierProcess::KeepEdge(const cv::Mat& image, cv::Mat& out, float ratio) const {
  const int h = image.rows, w_img = image.cols;
  if (h < 1 || w_img < 1) return 240;
  const int s = std::max(FiveEvenRound(static_cast<float>(h) * ratio), 1);
  int t, w;
  if (w_img - 2 * s > s) {
    t = w_img - 2 * s;
    w = s;
  } else {
    // Too narrow for a band wider than s between the side strips, so bands and strips share one
    // width. An 80 by 100 image gives 30 for both; below 60 columns the side strips overlap.
    t = w = std::min(w_img, s);
  }
  const int x0 = std::max(FiveEvenRound(static_cast<float>(w_img - t) * 0.5f), 0);
  const cv::Mat top = image(cv::Rect(x0, 0, t, s));
  const cv::Mat bottom = image(cv::Rect(x0, h - s, t, s));
  const cv::Mat left = image(cv::Rect(0, 0, w, h));
  const cv::Mat right = image(cv::Rect(w_img - w, 0, w, h));
  const float q = static_cast<float>(2 * s) / static_cast<float>(h);
  // Shrinks the width by the same factor as the height, h to 2 * s, to keep the strip's
  // proportions, and never below one pixel.
  const int a = std::max(FiveEvenRound(static_cast<float>(w) * q), 1);
  cv::Mat l, r, middle, joined;
  cv::resize(left, l, cv::Size(a, 2 * s), 0, 0, cv::INTER_LINEAR);
  cv::resize(right, r, cv::Size(a, 2 * s), 0, 0, cv::INTER_LINEAR);
  cv::vconcat(top, bottom, middle);
  cv::hconcat(std::vector<cv::Mat>{l, middle, r}, joined);
  // Assigned only after the strips are read, which lets a caller pass the same Mat as image and
  // out.
  out = joined;
  return 0;
}

// The input rows are packed without padding, 3 * cols floats each, while output rows are stride
// floats apart. The mean and multiplier are in R, G, B order although the pixels are B, G, R.
void ClassifierProcess::NormalizePackAlign(const float* bgr, float* out, int rows, int cols, const float* mean,
                                           const float* multiplier, int stride) const {
  if (rows <= 0 || cols <= 0) return;
  const size_t plane = static_cast<size_t>(stride) * rows;
  for (int r = 0; r < rows; ++r) {
    for (int k = 0; k < cols; ++k) {
      const float* px = bgr + 3 * (static_cast<size_t>(r) * cols + k);
      const size_t at = static_cast<size_t>(r) * stride + k;
      out[at] = (px[2] - mean[0]) * multiplier[0];
      out[plane + at] = (px[1] - mean[1]) * multiplier[1];
      out[2 * plane + at] = (px[0] - mean[2]) * multiplier[2];
    }
  }
}

// Fits the whole image inside the target without distortion and fills the rest with zeros. Values
// stay in 0 to 1 with no mean subtracted.
int ClassifierProcess::DynamicAESceneNormalize(cv::Mat& out, const cv::Mat& image, const cv::Size& size) const {
  if (image.data == nullptr || image.total() == 0) return 2;
  cv::Mat bgr;
  if (image.channels() == 3) {
    bgr = image;
  } else if (image.channels() == 4) {
    cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
  } else {
    return 3;
  }
  // Both the scale and the two offsets come from size.width, so the target has to be square. An
  // image of 1024 by 512 into 256 gives f = 0.25, a 256 by 128 picture and 64 empty rows above it.
  const double f = static_cast<double>(size.width) / std::max(bgr.rows, bgr.cols);
  const int rows = static_cast<int>(bgr.rows * f), cols = static_cast<int>(bgr.cols * f);
  cv::Mat resized, scaled;
  cv::resize(bgr, resized, cv::Size(cols, rows), 0, 0, cv::INTER_LINEAR);
  resized.convertTo(scaled, CV_32F, 0.003921568859368563);
  cv::Mat canvas(size, CV_32FC3, cv::Scalar::all(0));
  scaled.copyTo(canvas(cv::Rect((size.width - cols) / 2, (size.width - rows) / 2, cols, rows)));
  ChangeMatLayout(canvas, out, 0);
  return 0;
}

int ClassifierProcess::VideoActionFramePreprocess(const unsigned char* data, float* out, int rows, int cols,
                                                  int out_rows, int out_cols, int stride, int channels) const {
  // A header over the caller's bytes, without a copy; the const_cast is only there because the
  // constructor takes a non-const pointer.
  const cv::Mat frame(rows, cols, CV_8UC(channels), const_cast<unsigned char*>(data));
  cv::Mat resized, bgr, f;
  cv::resize(ClsCentreSquare(frame), resized, cv::Size(out_cols, out_rows), 0, 0, cv::INTER_LINEAR);
  if (channels == 4) {
    cv::cvtColor(resized, bgr, cv::COLOR_BGRA2BGR);
  } else {
    bgr = resized;
  }
  bgr.convertTo(f, CV_32F);
  ClsWritePlanarRgb(f, out, stride);
  return 0;
}

int ClassifierProcess::VideoActionPreprocess(const cv::Mat& frames, float* out, int stride) const {
  // Frames are found by byte offset below, which needs rows without gaps between them.
  const cv::Mat stack = frames.isContinuous() ? frames : frames.clone();
  const int c = stack.channels() / 10;
  // The stack is read as ten whole frames one after another, not as pixels with interleaved
  // channels. For 640 by 360 with 3 channels a frame takes 691200 bytes, so frame 2 starts at
  // 1382400.
  const size_t frame_bytes = static_cast<size_t>(stack.rows) * stack.cols * c;
  for (int k = 0; k < 10; ++k) {
    // 336 is three planes of 112 rows, so at stride 112 each frame takes 37632 floats of the
    // output.
    VideoActionFramePreprocess(stack.data + k * frame_bytes, out + static_cast<size_t>(k) * 336 * stride, stack.rows,
                               stack.cols, 112, 112, stride, c);
  }
  return 0;
}

// Pairs the previous picture, as normalised R, G, B, with the motion from that picture to the
// current one. The work buffer serves twice: first as the bytes of the cropped picture, then as
// the four motion planes, so it must hold 4 * 224 * 224 floats.
int ClassifierProcess::HighlightPreprocess(const cv::Mat& image, float* rgb_out, float* work, int stride,
                                           cv::Mat& previous_grey, cv::Mat& previous_image) const {
  constexpr int kSide = 224;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(work);
  CommonPreprocess(image, bytes, kSide);
  const cv::Mat current(kSide, kSide, CV_8UC3, bytes);
  // On the first call the current picture also stands in for the previous one.
  if (previous_image.empty()) previous_image = current.clone();
  cv::Mat f;
  previous_image.convertTo(f, CV_32F);
  // Cloned because current only points into the work buffer, which FlowPreprocess overwrites. The
  // old picture was converted just above, before it is replaced here.
  previous_image = current.clone();
  ClsWritePlanarRgb(f, rgb_out, stride);
  // Has to come last, since it destroys the picture held in bytes.
  FlowPreprocess(bytes, kSide, previous_grey);
  return 0;
}

void ClassifierProcess::CommonPreprocess(const cv::Mat& image, unsigned char* out, int side) const {
  // Scales the shorter side to the target, so the longer one is cropped and never padded.
  const double f = static_cast<double>(side) / std::min(image.rows, image.cols);
  // The lower bound makes up for truncation: a product just under 224 would otherwise give 223,
  // and the crop would not fit.
  const int rows = std::max(static_cast<int>(image.rows * f), side);
  const int cols = std::max(static_cast<int>(image.cols * f), side);
  cv::Mat resized;
  cv::resize(image, resized, cv::Size(cols, rows), 0, 0, cv::INTER_LINEAR);
  // The clone packs the rows, which the single memcpy below needs.
  const cv::Mat crop = resized(cv::Rect((cols - side) / 2, (rows - side) / 2, side, side)).clone();
  // The byte count is fixed for a side of 224, the value HighlightPreprocess passes; another side
  // would not match it.
  std::memcpy(out, crop.data, static_cast<size_t>(224) * 224 * 3);
}

// Reads data as a byte picture and then writes four planes of side * side floats over it, the x
// and y derivatives of the horizontal flow followed by those of the vertical flow.
void ClassifierProcess::FlowPreprocess(unsigned char* data, int side, cv::Mat& previous_grey) const {
  const cv::Mat bgr(side, side, CV_8UC3, data);
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  // Without a previous picture the flow is computed between two equal ones, so the first call
  // reports no real motion.
  if (previous_grey.data == nullptr || previous_grey.total() == 0) previous_grey = grey.clone();
  cv::Mat flow;
  cv::Ptr<cv::DISOpticalFlow> dis = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_FAST);
  dis->calc(previous_grey, grey, flow);
  // Updated after the flow is computed, ready for the next call.
  previous_grey = grey.clone();
  std::vector<cv::Mat> uv;
  cv::split(flow, uv);
  cv::Mat d[4];
  cv::Sobel(uv[0], d[0], CV_32F, 1, 0, 3);
  cv::Sobel(uv[0], d[1], CV_32F, 0, 1, 3);
  cv::Sobel(uv[1], d[2], CV_32F, 1, 0, 3);
  cv::Sobel(uv[1], d[3], CV_32F, 0, 1, 3);
  // The picture is no longer needed here, as the grey copy and the derivatives have memory of
  // their own.
  float* out = reinterpret_cast<float*>(data);
  const size_t plane = static_cast<size_t>(side) * side;
  for (int k = 0; k < 4; ++k) {
    for (int r = 0; r < side; ++r) {
      const float* row = d[k].ptr<float>(r);
      for (int c = 0; c < side; ++c) {
        const float g = row[c] * 0.25f;
        // Limited to 0.5 above, and to -0.5 by the next statement, which gives outputs from -1.106
        // to 1.106. A derivative of 40 becomes 10, then 0.25, then about 0.553; anything beyond 80
        // in size is cut off.
        const double t = std::min(static_cast<double>(g * 0.025f), 0.5);
        out[k * plane + static_cast<size_t>(r) * side + c] =
            static_cast<float>(t < -0.5 ? -1.1061947345733643 : t * 2.2123894691467285);
      }
    }
  }
}

// Normalises each frame of a clip into its own part of one preallocated float Mat, and stops at
// the first frame that fails. The frame count comes from the model record, not from the image.
int ClassifierProcess::TsmSlots(const cv::Mat& frames, cv::Mat& input, const ClassifyModelExtraInfo& info, bool planar,
                                bool crop) const {
  const int n = info.input_shapes.empty() || info.input_shapes[0].empty() ? 0 : info.input_shapes[0][0];
  // A model input of no frames has no slot to fill.
  if (n < 1) return 0;
  if (frames.data == nullptr || frames.total() == 0) return 2;
  // The slots below are views into input, so it must already be allocated with room for n frames
  // of three planes.
  if (input.data == nullptr ||
      input.total() * input.channels() < static_cast<size_t>(n) * input.rows * input.cols * 3 ||
      input.depth() != CV_32F) {
    VXA_LOGE("frame stack input holds too few floats for %d frames", n);
    return kClassifierInvalidParameters;
  }
  const cv::Mat stack = frames.isContinuous() ? frames : frames.clone();
  const int c = stack.channels() / n;
  const size_t frame_bytes = static_cast<size_t>(stack.rows) * stack.cols * c;
  const size_t slot_floats = static_cast<size_t>(input.rows) * input.cols * 3;
  for (int k = 0; k < n; ++k) {
    // Fewer channels than frames makes the division give 0, which cannot describe a frame.
    if (c < 1) return 3;
    const cv::Mat frame(stack.rows, stack.cols, CV_8UC(c), stack.data + k * frame_bytes);
    // For 224 by 224 a slot is 150528 floats, so frame 3 starts at float 451584.
    cv::Mat slot(input.rows, input.cols, CV_32FC3, reinterpret_cast<float*>(input.data) + k * slot_floats);
    // The last argument is fixed to true, so the record's to_rgb flag plays no part for clips.
    const int rc = GeneralModelPreprocess(crop ? ClsCentreSquare(frame) : frame, cv::Size(input.cols, input.rows), slot,
                                          planar, info.scale, info.mean_values, info.norm_values, true);
    if (rc != 0) return rc;
  }
  return 0;
}

int ClassifierProcess::HighlightFullTsmPreprocess(const cv::Mat& frames, cv::Mat& input,
                                                  const ClassifyModelExtraInfo& info, bool planar) const {
  return TsmSlots(frames, input, info, planar, true);
}

// Differs from HighlightFullTsmPreprocess in skipping the centre crop, so the frame's edges reach
// the model.
int ClassifierProcess::WasteTsmPreprocess(const cv::Mat& frames, cv::Mat& input,
                                          const ClassifyModelExtraInfo& info) const {
  return TsmSlots(frames, input, info, true, false);
}

// Returns 200 for an empty map and kClassifierGetModelOutputFailed for too few scores; in both
// cases the caller's results stay as they were, since they are cleared only after the checks.
int ClassifierProcess::Postprocess(const FeatureMap<float>& scores_map, const std::vector<std::string>& classes,
                                   std::vector<ClassificationResult>& results, int top_k) const {
  if (scores_map.ElementSize() == 0 || scores_map.Ptr() == nullptr) {
    VXA_LOG_AT_LINE(202, 1, ::crv::kError, "Classifiter process: feature map is empty");
    return 200;
  }
  const size_t n = classes.size();
  const ClassificationTask task = config_.GetTaskType();
  const bool two_scores = task == kSpeakerAction || task == kSpeakerActionSmall;
  // More scores than classes are accepted, and the surplus is ignored. The speaker tasks need two
  // scores whatever the class list holds.
  if (static_cast<size_t>(std::max(scores_map.ElementSize(), 0)) < std::max<size_t>(n, two_scores ? 2 : 0)) {
    VXA_LOGE("model output holds %d scores for %zu classes", scores_map.ElementSize(), n);
    return kClassifierGetModelOutputFailed;
  }
  results.clear();
  const std::vector<float> scores(scores_map.Ptr(), scores_map.Ptr() + (two_scores ? std::max<size_t>(n, 2) : n));
  std::vector<ClassificationResult> list;
  switch (task) {
    case kAutoView:
      AutoViewConfidenceProcess(scores, list);
      break;
    case kSpeakerAction:
    case kSpeakerActionSmall:
      SpeakerActionConfidenceProcess(scores, list);
      break;
    case kCameraMovement:
    case kOcclusion:
    case kSceneTags:
      TransMultiLabelConfidenceProcess(scores, list);
      break;
    case kPanoDewaste:
      TransMultiLabelConfidenceProcessPanoDewaste(scores, list);
      break;
    // Two passes: a first softmax finds how sure the model is of each class, each raw score is
    // then divided by the temperature for its side of 0.5, and a second softmax gives the final
    // values, rounded to five decimals.
    case kPeopleAndBoards: {
      const std::vector<float> p = ClsSoftmax(scores);
      std::vector<float> q(scores.size());
      for (size_t i = 0; i < scores.size(); ++i) {
        q[i] = scores[i] / (p[i] >= 0.5f ? confident_temperature_ : unconfident_temperature_);
      }
      const std::vector<float> r = ClsSoftmax(q);
      for (size_t i = 0; i < r.size(); ++i) {
        list.push_back({std::round(r[i] * 100000.0f) / 100000.0f, classes[i], false});
      }
      break;
    }
    default:
      // The highlight flow scores are already probabilities from HighlightPostprocess, and the
      // kMissHit scores are also used as they come.
      GeneralConfidenceProcess(scores, list, !(task == kHighlightFlow || task == kMissHit));
      // Only this branch sorts by score; the stable sort keeps equal scores in class order.
      std::stable_sort(list.begin(), list.end(),
                       [](const ClassificationResult& a, const ClassificationResult& b) { return a.score > b.score; });
      break;
  }
  // A negative top_k also lands here, and GetTopkResults then returns the whole list. For the
  // unsorted tasks the cut keeps the first entries in list order, not the highest scores.
  if (static_cast<int>(list.size()) >= top_k) {
    GetTopkResults(list, top_k, results);
  } else {
    results = list;
  }
  return 0;
}

void ClassifierProcess::GeneralConfidenceProcess(const std::vector<float>& scores,
                                                 std::vector<ClassificationResult>& results, bool softmax) const {
  const std::vector<float> p = softmax ? ClsSoftmax(scores) : scores;
  const auto& names = config_.GetClasses();
  for (size_t i = 0; i < p.size() && i < names.size(); ++i) results.push_back({p[i], names[i], false});
  // With exactly two classes the one labelled "yes" is marked positive, whatever its score. The
  // count covers the whole list, so the caller has to pass an empty one.
  if (results.size() == 2) {
    for (auto& r : results) r.positive = r.label == "yes";
  }
}

void ClassifierProcess::AutoViewConfidenceProcess(const std::vector<float>& scores,
                                                  std::vector<ClassificationResult>& results) const {
  const auto& names = config_.GetClasses();
  for (size_t i = 0; i < scores.size() && i < names.size(); ++i) {
    // The raw score decides by its sign, without a softmax: 0.3 is positive and 0 is not.
    results.push_back({scores[i], names[i], scores[i] > 0.0f});
  }
}

void ClassifierProcess::SpeakerActionConfidenceProcess(const std::vector<float>& scores,
                                                       std::vector<ClassificationResult>& results) const {
  const std::vector<float> p = ClsSoftmax(scores);
  const ClassificationResult silent{p.size() > 0 ? p[0] : 0.0f, "silent", false};
  const ClassificationResult speak{p.size() > 1 ? p[1] : 0.0f, "speak", false};
  // The order carries the decision: the first entry is the verdict. Scores {0, 1} give speak
  // 0.731, above 0.5, so speak leads; a probability equal to the threshold leaves silent first.
  if (speak.score > config_.threshold_) {
    results.push_back(speak);
    results.push_back(silent);
  } else {
    results.push_back(silent);
    results.push_back(speak);
  }
}

void ClassifierProcess::TransMultiLabelConfidenceProcess(const std::vector<float>& scores,
                                                         std::vector<ClassificationResult>& results) const {
  const auto& names = config_.GetClasses();
  for (size_t i = 0; i < scores.size() && i < names.size(); ++i) {
    // A sigmoid for each class by itself, so several can be high at once and the sum need not be
    // 1. A score of 0 gives 0.5 and 2 gives about 0.881.
    results.push_back({1.0f / (1.0f + std::exp(-scores[i])), names[i], false});
  }
}

void ClassifierProcess::TransMultiLabelConfidenceProcessPanoDewaste(const std::vector<float>& scores,
                                                                    std::vector<ClassificationResult>& results) const {
  // Here the classes compete through a softmax, unlike in the multi-label method above, but the
  // list still stays in class order.
  const std::vector<float> p = ClsSoftmax(scores);
  const auto& names = config_.GetClasses();
  for (size_t i = 0; i < p.size() && i < names.size(); ++i) results.push_back({p[i], names[i], false});
}

// Appends to the destination without clearing it, except for a negative k, which replaces it with
// the full list. A k beyond the list's length takes what there is.
void ClassifierProcess::GetTopkResults(const std::vector<ClassificationResult>& from, int k,
                                       std::vector<ClassificationResult>& to) {
  if (k < 0) {
    if (&from != &to) to = from;
    return;
  }
  const size_t n = std::min(static_cast<size_t>(k), from.size());
  for (size_t i = 0; i < n; ++i) to.push_back(from[i]);
}

// Weighs the first score against the best of the others with a two-way softmax and writes the pair
// over scores[0] and scores[1]; later entries keep their raw values. With first score 1 and best
// other 3 the pair becomes about 0.119 and 0.881. The count must be at least 2.
int ClassifierProcess::HighlightPostprocess(float* scores, int count) {
  double b = -9999.0;
  for (int i = 1; i < count; ++i) b = std::max(b, static_cast<double>(scores[i]));
  const double a = scores[0];
  // Subtracting the larger value keeps both exponents at or below 0, so exp cannot overflow.
  const double m = std::max(a, b);
  const float ea = std::exp(static_cast<float>(a - m));
  const float eb = std::exp(static_cast<float>(b - m));
  const double sum = static_cast<double>(ea) + static_cast<double>(eb);
  scores[0] = static_cast<float>(ea / sum);
  scores[1] = static_cast<float>(eb / sum);
  return 0;
}

}  // namespace vxa
