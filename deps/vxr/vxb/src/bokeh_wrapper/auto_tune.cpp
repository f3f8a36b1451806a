/*
 * Searches the similarity and smoothness of a chroma keyer for one frame by running the filter
 * repeatedly and measuring the alpha it returns. A filter and a pixel buffer must be set first;
 * the key colour then goes to the filter, similarity is bisected at smoothness 0, and smoothness
 * is scanned at the similarity found. Two measures steer both searches: the share of the subject
 * that was damaged and the share of the background that was kept. The areas come from chroma
 * distance to the key colour or from a person mask. The variants without `manual` may replace poor
 * results with fixed defaults or retry with pure green.
 */
#include "bokeh_wrapper/auto_tune.h"

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "bokeh_wrapper/chroma_key_filter_wrapper.h"
#include "llog/llog.h"

namespace vxb {
namespace bokeh_blur {

namespace {

// Spill and edge enhancement of every alpha evaluation.
constexpr float kTuneSpill = 30.f;
constexpr float kTuneEdge = 20.f;
// Alpha comes from 8 bits, so these limits split whole levels: 0 to 2 count as removed (2 / 255 is
// 0.0078, 3 / 255 is 0.0118), and 253 to 255 count as undamaged (252 / 255 is 0.988, 253 / 255 is
// 0.992).
constexpr float kTuneRemovedBelow = 0.01f;
constexpr float kTuneDamagedBelow = 0.99f;

// One tested smoothness whose loss was low enough, with the damaged share of the subject (`loss`)
// and the unremoved share of the background (`keep`), both 0 .. 1.
struct TuneAcceptable {
  int32_t smoothness;
  float loss;
  float keep;
};

// Describes how to pick a distance limit for one kind of area. `low` and `high` bound the share of
// the frame the area may cover, `fallback` applies when no candidate fits, and `count` must match
// the length of the array.
struct TuneThresholdChoice {
  const float* candidates;
  int count;
  float fallback;
  float low;
  float high;
  bool target;  // distance <= t, else distance > t
};

constexpr float kTuneTargetCandidates[] = {0.07f, 0.08f, 0.09f, 0.10f, 0.11f, 0.13f};
constexpr float kTuneProtectedCandidates[] = {0.11f, 0.13f, 0.15f, 0.17f, 0.19f, 0.22f};
// The target area is what should vanish, the protected area what should survive. Their limits are
// chosen separately, so a pixel can belong to neither (distance 0.12 with limits 0.10 and 0.13) or
// to both (limits 0.13 and 0.11).
constexpr TuneThresholdChoice kTuneTargetArea{kTuneTargetCandidates, 6, 0.09f, 0.02f, 0.85f, true};
constexpr TuneThresholdChoice kTuneProtectedArea{kTuneProtectedCandidates, 6, 0.14f, 0.04f, 0.92f, false};

cv::Mat TuneArea(const cv::Mat& dist, float t, bool target) { return target ? (dist <= t) : (dist > t); }

float TuneChooseThreshold(const cv::Mat& dist, const TuneThresholdChoice& choice) {
  float threshold = choice.fallback;
  int best = 0;
  const float total = static_cast<float>(dist.rows) * static_cast<float>(dist.cols);
  for (int i = 0; i < choice.count; ++i) {
    const int count = cv::countNonZero(TuneArea(dist, choice.candidates[i], choice.target));
    const float f = static_cast<float>(count) / total;
    // The strict comparison with `best` keeps the earlier candidate when two areas are equally
    // large.
    if (f > choice.low && f < choice.high && count > best) {
      best = count;
      threshold = choice.candidates[i];
    }
  }
  return threshold;
}

bool TuneIsMap(const cv::Mat& m) { return m.data != nullptr && !m.empty() && m.type() == CV_32FC1; }

bool TuneIsFrame(const cv::Mat& m) { return m.data != nullptr && !m.empty() && m.type() == CV_8UC4; }

std::string TuneFixed(double value, int decimals) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(decimals) << value;
  return out.str();
}

// Higher is better, at most 1: background removal weighs 0.6, protection 0.3 and smoothness 0.1.
// Smoothness 20 with loss 0.02 and keep 0.10 scores 0.02 + 0.54 + 0.294 = 0.854. One step of
// smoothness adds only 0.001, so it mainly decides between near-equal results.
float TuneScore(float smoothness, float loss, float keep) {
  const float removal = (1.f - keep) * 0.6f;
  const float protection = (1.f - loss) * 0.3f;
  return smoothness / 100.f * 0.1f + (removal + protection);
}

// The larger of `chosen` and the best-scoring accepted smoothness, equal
// scores ranked by the larger smoothness.
int TuneRankAccepted(const std::vector<TuneAcceptable>& accepted, int chosen) {
  if (accepted.empty()) return chosen;
  std::vector<TuneAcceptable> ranked = accepted;
  std::stable_sort(ranked.begin(), ranked.end(), [](const TuneAcceptable& a, const TuneAcceptable& b) {
    const float sa = TuneScore(static_cast<float>(a.smoothness), a.loss, a.keep);
    const float sb = TuneScore(static_cast<float>(b.smoothness), b.loss, b.keep);
    if (sa != sb) return sa > sb;
    return a.smoothness > b.smoothness;
  });
  // `chosen` can lie above the accepted values, because the scans also score losses between 0.03
  // and 0.04. With 0 to 12 accepted and 15 scoring best at a loss of 0.035, the result is 15.
  return std::max(chosen, static_cast<int>(ranked.front().smoothness));
}

std::string TuneAcceptedList(const std::vector<TuneAcceptable>& accepted) {
  std::string list = "Accepted Smoothness: [";
  for (size_t i = 0; i < accepted.size(); ++i) {
    if (i > 0) list += ", ";
    list += std::to_string(accepted[i].smoothness);
  }
  return list + "]";
}

// Colours are in red, green, blue order. Any tendency other than "blue" receives the green set.
void TuneDefaults(const std::string& tendency, float& similarity, float& smoothness, cv::Scalar& key_color_out) {
  if (tendency == "blue") {
    key_color_out = cv::Scalar(0, 0, 255, 0);
    similarity = 33.f;
    smoothness = 8.f;
  } else {
    key_color_out = cv::Scalar(0, 255, 0, 0);
    similarity = 77.f;
    smoothness = 9.f;
  }
}

void TuneLogTooSmooth(const std::string& tendency) {
  LLOGW << "\nColor Tendency: " << tendency << ", Auto Tune smoothness is too high > 70, set to default blue or green";
}

// The frame as R, G, B from B, G, R, A or B, G, R.
cv::Mat TuneRgbOf(const cv::Mat& frame) {
  cv::Mat rgb;
  cv::cvtColor(frame, rgb, frame.channels() == 4 ? cv::COLOR_BGRA2RGB : cv::COLOR_BGR2RGB);
  return rgb;
}

}  // namespace

// Distance of every pixel to the key in the Cb-Cr plane, as one float channel. Image and key must
// both be in red, green, blue order; a swapped order would give wrong distances without an error.
// Any type but 8-bit three-channel yields an empty matrix. Against pure green, a grey pixel is
// about 0.52 away, far beyond the candidate limits, and a green of 200 about 0.11.
cv::Mat CalChromaDistMap(const cv::Mat& image, const cv::Scalar& key_color) {
  if (image.data == nullptr || image.empty() || image.type() != CV_8UC3) return cv::Mat();
  cv::Mat f;
  image.convertTo(f, CV_32F, 1.0 / 255.0);
  std::vector<cv::Mat> c;
  cv::split(f, c);
  cv::Mat cb = -0.100644f * c[0] - 0.338572f * c[1] + 0.439216f * c[2] + 0.501961f;
  cv::Mat cr = 0.439216f * c[0] - 0.398942f * c[1] - 0.040274f * c[2] + 0.501961f;
  const float r = static_cast<float>(key_color[0]) / 255.f;
  const float g = static_cast<float>(key_color[1]) / 255.f;
  const float b = static_cast<float>(key_color[2]) / 255.f;
  const float key_cb = -0.100644f * r - 0.338572f * g + 0.439216f * b + 0.501961f;
  const float key_cr = 0.439216f * r - 0.398942f * g - 0.040274f * b + 0.501961f;
  cv::Mat dist;
  cv::magnitude(cb - key_cb, cr - key_cr, dist);
  return dist;
}

AutoTune::AutoTune() = default;
AutoTune::~AutoTune() = default;

// Drops frame, alpha buffer and image together, so that a failed SetPixelBuffer leaves nothing
// stale and ReadyToTune refuses. The filter stays attached.
void AutoTune::ForgetFrame() {
  input_buffer_ = nullptr;
  alpha_pack_.reset();
  alpha_buffer_ = nullptr;
  input_image_.release();
}

int AutoTune::SetInputImage(const cv::Mat& image) {
  if (image.data == nullptr || image.empty() || (image.type() != CV_8UC3 && image.type() != CV_8UC4)) return -1;
  // Shares the pixels with the caller instead of copying them. The pixel buffer stays as set
  // before, which is why ReadyToTune compares the sizes.
  input_image_ = image;
  return 0;
}

// Prepares a frame for tuning: keeps the buffer for the keyer, creates an 8-bit alpha buffer of
// the same size for its output, and downloads the pixels for the chroma measures. A null frame
// leaves the earlier state alone; the later failures clear it.
int AutoTune::SetPixelBuffer(vxc::CVPixelBufferRef frame) {
  if (frame == nullptr) return -1;
  input_buffer_ = frame;
  vxc::CVPixelBufferPack pack(frame);
  if (pack.format_ != corevideo::fmt::k32BGRA) {
    LLOGE << "Error: Unsupported pixel buffer format in SetPixelBuffer";
    ForgetFrame();
    return -1;
  }
  if (pack.width_ == 0 || pack.height_ == 0) {
    LLOGE << "Error: Empty pixel buffer in SetPixelBuffer";
    ForgetFrame();
    return -1;
  }
  alpha_pack_ = std::make_shared<vxc::CVPixelBufferPack>(pack.width_, pack.height_, corevideo::fmt::kOneComponent8, true);
  alpha_buffer_ = alpha_pack_->cv_px_buf_;
  if (alpha_buffer_ == nullptr) {
    LLOGE << "Error: Could not create the alpha buffer in SetPixelBuffer";
    ForgetFrame();
    return -1;
  }
  const int rows = static_cast<int>(pack.height_), cols = static_cast<int>(pack.width_);
  // An image shared with the caller (SetInputImage) is never written into.
  const bool shared = input_image_.u != nullptr && input_image_.u->refcount > 1;
  // A matrix of the right size and type that nobody else refers to is reused for the next frame;
  // otherwise a new one is allocated.
  if (shared || input_image_.dims != 2 || input_image_.rows != rows || input_image_.cols != cols ||
      input_image_.type() != CV_8UC4 || input_image_.data == nullptr) {
    input_image_ = cv::Mat(rows, cols, CV_8UC4);
  }
  if (pack.Download(input_image_).code_ != vxc::kOk) {
    LLOGE << "Error: Download pixel buffer to cv::Mat failed in SetPixelBuffer";
    ForgetFrame();
    return -1;
  }
  return 0;
}

int AutoTune::OpenChromaKeyFilter(const std::shared_ptr<ChromaKeyFilterWrapper>& filter) {
  if (!filter) return -1;
  filter_ = filter;
  return 0;
}

// Reports the stored members, not the constants that EvaluateAlpha hands to the filter.
int AutoTune::GetspillAndEdgeEnhance(float& spill, float& edge_enhance) const {
  spill = spill_;
  edge_enhance = edge_enhance_;
  return 0;
}

// Classifies a red, green, blue key colour by its distance to the three pure colours in 8-bit Lab.
// The result selects the search path and the defaults used later.
void AutoTune::IsColorCloserToGreenOrBlue(const cv::Scalar& key_color, std::string& tendency) const {
  auto lab_of = [](double b, double g, double r) {
    cv::Mat bgr(1, 1, CV_8UC3, cv::Scalar(cv::saturate_cast<uchar>(b), cv::saturate_cast<uchar>(g),
                                          cv::saturate_cast<uchar>(r)));
    cv::Mat lab;
    cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
    return lab.at<cv::Vec3b>(0, 0);
  };
  // The key is stored red first, while lab_of expects blue, green, red.
  const cv::Vec3b key = lab_of(key_color[2], key_color[1], key_color[0]);
  auto distance = [&key](const cv::Vec3b& other) {
    const double dl = static_cast<int>(key[0]) - static_cast<int>(other[0]);
    const double da = static_cast<int>(key[1]) - static_cast<int>(other[1]);
    const double db = static_cast<int>(key[2]) - static_cast<int>(other[2]);
    // Lightness counts only a fifth, so a dark or bright shade stays close to its hue.
    return static_cast<float>(std::sqrt(0.2 * dl * dl + da * da + db * db));
  };
  const float green = distance(lab_of(0, 255, 0));
  const float blue = distance(lab_of(255, 0, 0));
  const float red = distance(lab_of(0, 0, 255));
  // Equal distances count as green. Closeness to red then overrides either answer: a mid grey is
  // about 104 from red, under 118, and becomes "other_color".
  tendency = blue < green ? "blue" : "green";
  if (red < 118.f) tendency = "other_color";
  std::cout << "Lab距离 -> green:" << green << ", blue:" << blue << ", red:" << red << ", color:" << tendency
            << std::endl;
}

// ---------------------------------------------------------------- measures

int AutoTune::CalculateBackgroundRemovalRatioWithoutMask(const cv::Mat& frame, const cv::Mat& alpha,
                                                         const cv::Scalar& key_color, float& ratio) {
  // Only four-channel frames pass, so a three-channel image from SetInputImage is refused here
  // although the distance map could handle it.
  if (!TuneIsFrame(frame) || !TuneIsMap(alpha) || frame.size() != alpha.size()) return -1;
  const cv::Mat dist = CalChromaDistMap(TuneRgbOf(frame), key_color);
  const float t = TuneChooseThreshold(dist, kTuneTargetArea);
  const cv::Mat target = dist <= t;
  const int total = cv::countNonZero(target);
  if (total == 0) {
    // With no target pixels nothing counts as removed, and the call still succeeds.
    ratio = 0.f;
    LLOGE << "Warning: No target pixels found with threshold in CalculateBackgroundRemovalRatioWithoutMask" << t;
    return 0;
  }
  ratio = static_cast<float>(cv::countNonZero(target & (alpha < kTuneRemovedBelow))) / static_cast<float>(total);
  return 0;
}

// Complement of the removal ratio: for the same inputs both use the same target area, and a pixel
// is either below the removal limit or not, so the two add up to 1, also when the area is empty (0
// and 1).
int AutoTune::CalculateTargetAreaKeepWithoutMask(const cv::Mat& frame, const cv::Mat& alpha,
                                                 const cv::Scalar& key_color, float& ratio) {
  if (!TuneIsFrame(frame) || !TuneIsMap(alpha) || frame.size() != alpha.size()) return -1;
  const cv::Mat dist = CalChromaDistMap(TuneRgbOf(frame), key_color);
  const float t = TuneChooseThreshold(dist, kTuneTargetArea);
  const cv::Mat target = dist <= t;
  const int total = cv::countNonZero(target);
  if (total == 0) {
    ratio = 1.f;
    LLOGE << "Warning: No target pixels found with threshold in CalculateTargetAreaKeepWithoutMask" << t;
    return 0;
  }
  ratio = static_cast<float>(cv::countNonZero(target & (alpha >= kTuneRemovedBelow))) / static_cast<float>(total);
  return 0;
}

// Takes a ready distance map, because that map depends only on frame and key colour and stays the
// same while a search varies the alpha. An empty protected area reports no loss.
int AutoTune::CalProtectedAreaLossWithoutMask(const cv::Mat& alpha, const cv::Mat& dist, float& loss) {
  if (!TuneIsMap(alpha) || !TuneIsMap(dist) || alpha.size() != dist.size()) return -1;
  const float t = TuneChooseThreshold(dist, kTuneProtectedArea);
  const cv::Mat area = dist > t;
  const int total = cv::countNonZero(area);
  if (total == 0) {
    loss = 0.f;
    LLOGW << "Warning: No protected pixels found with threshold " << t;
    return 0;
  }
  const int damaged = cv::countNonZero(area & (alpha < kTuneDamagedBelow));
  loss = static_cast<float>(damaged) / static_cast<float>(total);
  LLOGI << "Chosen threshold: " << t << ", protected pixel count: " << total;
  LLOGI << "Damaged pixels in protected area: " << damaged << ", loss ratio: " << loss;
  return 0;
}

// Counterpart of the loss for the area that should vanish. An empty area reports a keep of 1, the
// worst value, so it never looks like a successful removal.
int AutoTune::CalTargetAreaKeepWithoutMask(const cv::Mat& alpha, const cv::Mat& dist, float& keep) {
  if (!TuneIsMap(alpha) || !TuneIsMap(dist) || alpha.size() != dist.size()) return -1;
  const float t = TuneChooseThreshold(dist, kTuneTargetArea);
  const cv::Mat area = dist <= t;
  const int total = cv::countNonZero(area);
  if (total == 0) {
    keep = 1.f;
    LLOGW << "target_pixels_total is 0";
    return 0;
  }
  const int kept = cv::countNonZero(area & (alpha >= kTuneRemovedBelow));
  keep = static_cast<float>(kept) / static_cast<float>(total);
  LLOGI << "Chosen threshold: " << t << ", target pixel count: " << total;
  LLOGI << "Kept pixels in target area: " << kept << ", keep ratio: " << keep;
  return 0;
}

// ---------------------------------------------------------------- alpha evaluation

bool AutoTune::ReadyToTune() const {
  // The searches use the filter and both buffers without checking the frame again, so the callers
  // must pass this test first.
  if (input_image_.data == nullptr || input_image_.empty() || !filter_) return false;
  if (input_buffer_ == nullptr || alpha_buffer_ == nullptr) return false;
  // SetInputImage may have replaced the frame of the pixel buffer: the
  // distance map and the alpha map must describe the same pixels' grid.
  return input_image_.rows == static_cast<int>(alpha_buffer_->Height()) &&
         input_image_.cols == static_cast<int>(alpha_buffer_->Width());
}

// Runs the keyer once on the stored frame and returns its alpha as floats in 0 .. 1. Spill and
// edge enhancement are fixed, so results differ only through similarity, smoothness and the
// filter's current key colour. Returns -1 on failure, with the text in `error` if the caller asked
// for it.
int AutoTune::EvaluateAlpha(float similarity, float smoothness, cv::Mat& alpha, std::string* error) {
  if (!filter_ || input_buffer_ == nullptr || alpha_buffer_ == nullptr) {
    if (error != nullptr) *error = vxc::aError(vxc::kUninited, "no frame to tune", "vxc").toString();
    return -1;
  }
  // Told before the filter runs, so the observer also sees attempts that fail.
  if (keying_observer_) keying_observer_(similarity, smoothness);
  const vxc::aError err = filter_->GetAlphaV3(input_buffer_, similarity, smoothness, kTuneSpill, kTuneEdge,
                                              alpha_buffer_);
  if (err.code_ != vxc::kOk) {
    if (error != nullptr) *error = err.toString();
    return -1;
  }
  alpha_buffer_->LockBaseAddress(0);
  // Wraps the buffer without copying; the buffer's own row stride is passed because its rows may
  // be padded.
  const cv::Mat view(static_cast<int>(alpha_buffer_->Height()), static_cast<int>(alpha_buffer_->Width()), CV_8UC1,
                     alpha_buffer_->BaseAddress(), alpha_buffer_->BytesPerRow());
  // The conversion writes into separate storage and must happen before the unlock, as `view`
  // points straight into the buffer.
  view.convertTo(alpha, CV_32F, 1.0 / 255.0);
  alpha_buffer_->UnlockBaseAddress(0);
  return 0;
}

// Must run before the first evaluation, since the key colour is state of the filter and not an
// argument of GetAlphaV3. The filter is shared with whoever attached it and keeps these settings
// afterwards.
void AutoTune::SetupKeyer(const cv::Scalar& key_color) {
  filter_->SetKeyColor(key_color);
  filter_->SetBackGroundImg(cv::Mat::zeros(100, 100, CV_8UC4));
}

// ---------------------------------------------------------------- searches without a person mask

float AutoTune::OptimizeSimilarityWithoutMask(const cv::Mat& dist) {
  // Bisects 0 .. 100 at smoothness 0. Too much loss lowers similarity, too much remaining
  // background raises it, and a probe with neither ends the search. For example, 50 damages the
  // subject, 25 keeps 80 % of the background, and 37 satisfies both; the result is 37 - 7 = 30.
  float low = 0.f, high = 100.f, similarity = 50.f;
  int adjustments = 0;
  cv::Mat alpha;
  // Stops when the interval is at most 3 wide, or after 8 adjustments. Rising all the way probes
  // 50, 75, 87, 93, 96 and 98, then leaves 99 as the last midpoint without evaluating it.
  while (high - low > 3.f && adjustments <= 7) {
    if (EvaluateAlpha(similarity, 0.f, alpha, nullptr) != 0) {
      LLOGE << "Error: GetAlphaV3 failed in OptimizeSimilarityWithoutMask";
      // A failure ends only the loop; the current probe still goes through the margin below and is
      // returned.
      break;
    }
    float loss = 0.f, keep = 0.f;
    if (CalProtectedAreaLossWithoutMask(alpha, dist, loss) != 0) {
      LLOGE << "Error: CalProtectedAreaLossWithoutMask failed in OptimizeSimilarityWithoutMask";
      break;
    }
    if (CalTargetAreaKeepWithoutMask(alpha, dist, keep) != 0) {
      LLOGE << "Error: CalTargetAreaKeepWithoutMask failed in OptimizeSimilarityWithoutMask";
      break;
    }
    LLOGI << "Protected area loss: " << TuneFixed(loss, 3) << ", Target area keep: " << TuneFixed(keep, 3);
    // Loss is tested first, so protecting the subject wins when both measures are poor.
    if (static_cast<double>(loss) > 0.03) {
      high = similarity;
      similarity = static_cast<float>(static_cast<int>(similarity + low) / 2);
      ++adjustments;
    } else if (static_cast<double>(keep) > 0.6) {
      low = similarity;
      similarity = static_cast<float>(static_cast<int>(similarity + high) / 2);
      ++adjustments;
    } else {
      LLOGI << "Optimal similarity found: " << similarity;
      break;
    }
  }
  // Steps back by a margin because the smoothness scan follows at this similarity; the result
  // never falls below 1, so a probe of 5 gives 1.
  return std::max(similarity - 7.f, 1.f);
}

// Tries smoothness 0, 1, 2 and so on at a fixed similarity and keeps the best score. A loss up to
// 0.03 is accepted, one up to 0.04 is still scored, and anything above ends the scan. If the very
// first evaluation fails, the result is 0.
float AutoTune::OptimizeSmoothnessWithoutMask(const cv::Mat& dist, float similarity) {
  float best_score = -std::numeric_limits<float>::infinity();
  int chosen = 0;
  std::vector<TuneAcceptable> accepted;
  cv::Mat alpha;
  for (int s = 0; s <= 100; ++s) {
    LLOGI << "Test smothness: " << s;
    if (EvaluateAlpha(similarity, static_cast<float>(s), alpha, nullptr) != 0) {
      LLOGE << "Error: GetAlphaV3 failed in OptimizeSmoothnessWithoutMask";
      break;
    }
    float loss = 0.f, keep = 0.f;
    if (CalProtectedAreaLossWithoutMask(alpha, dist, loss) != 0) {
      LLOGE << "Error: CalProtectedAreaLossWithoutMask failed";
      break;
    }
    if (CalTargetAreaKeepWithoutMask(alpha, dist, keep) != 0) {
      LLOGE << "Error: CalTargetAreaKeepWithoutMask failed";
      break;
    }
    LLOGI << "Protected area loss: " << TuneFixed(loss, 3) << ", Target area keep: " << TuneFixed(keep, 3);
    if (loss > 0.04f) {
      LLOGI << "Protected loss too high " << loss << ", stop testing further smoothness.";
      // Larger values are not tried after this, on the premise that loss grows with smoothness.
      break;
    }
    if (loss <= 0.03f) accepted.push_back({s, loss, keep});
    const float removal = (1.f - keep) * 0.6f;
    const float protection = (1.f - loss) * 0.3f;
    const float total = TuneScore(static_cast<float>(s), loss, keep);
    LLOGI << "Total score: " << TuneFixed(total, 4) << " (Target removal: " << TuneFixed(removal, 4)
          << " + Protection: " << TuneFixed(protection, 4) << ")";
    // A strict comparison, so the smaller smoothness survives a tie here; TuneRankAccepted may
    // still raise it.
    if (total > best_score) {
      LLOGI << "Update best smoothness to " << s << " with score " << total;
      best_score = total;
      chosen = s;
    }
  }
  chosen = TuneRankAccepted(accepted, chosen);
  LLOGI << TuneAcceptedList(accepted);
  return static_cast<float>(chosen);
}

// Complete search from chroma distance alone. The order matters: the keyer needs its colour before
// any evaluation, and the smoothness scan needs the similarity found. Returns false only when the
// frame or filter is not ready, before the outputs are touched.
bool AutoTune::SearchWithoutMask(const cv::Scalar& key_color, std::string& tendency, float& similarity,
                                 float& smoothness) {
  if (!ReadyToTune()) return false;
  IsColorCloserToGreenOrBlue(key_color, tendency);
  SetupKeyer(key_color);
  const cv::Mat dist = CalChromaDistMap(TuneRgbOf(input_image_), key_color);
  similarity = OptimizeSimilarityWithoutMask(dist);
  smoothness = OptimizeSmoothnessWithoutMask(dist, similarity);
  return true;
}

// Public entry that turns OpenCV exceptions into -1, so a bad matrix does not unwind into the
// caller.
int AutoTune::OptimizeWithoutMask(const cv::Scalar& key_color, float& similarity, float& smoothness,
                                  cv::Scalar& key_color_out, bool manual) {
  try {
    return manual ? OptimizeWithoutMask_with_manual(key_color, similarity, smoothness, key_color_out)
                  : OptimizeWithoutMask_without_manual(key_color, similarity, smoothness, key_color_out);
  } catch (const cv::Exception& e) {
    LLOGE << "Error: OptimizeWithoutMask failed: " << e.what();
    return -1;
  }
}

int AutoTune::OptimizeWithoutMask_with_manual(const cv::Scalar& key_color, float& similarity, float& smoothness,
                                              cv::Scalar& key_color_out) {
  std::string tendency;
  // Local results keep the caller's values unchanged when the search is refused.
  float found_similarity = 0.f, found_smoothness = 0.f;
  if (!SearchWithoutMask(key_color, tendency, found_similarity, found_smoothness)) return -1;
  similarity = found_similarity;
  smoothness = found_smoothness;
  key_color_out = key_color;
  return 0;
}

// The same search as for any manual key: no person mask enters, and the chosen colour is returned
// unchanged.
int AutoTune::OptimizeWithoutMask_for_person_blue_with_manual(const cv::Scalar& key_color, float& similarity,
                                                              float& smoothness, cv::Scalar& key_color_out) {
  return OptimizeWithoutMask_with_manual(key_color, similarity, smoothness, key_color_out);
}

// Like the manual variant, but checks the outcome and may discard it. Blue keys are tested for
// leftover background, then blue and green keys for excessive smoothness; "other_color" keeps what
// was found.
int AutoTune::OptimizeWithoutMask_without_manual(const cv::Scalar& key_color, float& similarity, float& smoothness,
                                                 cv::Scalar& key_color_out) {
  std::string tendency;
  float found_similarity = 0.f, found_smoothness = 0.f;
  if (!SearchWithoutMask(key_color, tendency, found_similarity, found_smoothness)) return -1;
  if (tendency == "blue") {
    cv::Mat alpha;
    std::string error;
    // Evaluated again because the scan's last alpha belongs to the last smoothness tried, not to
    // the one chosen.
    if (EvaluateAlpha(found_similarity, found_smoothness, alpha, &error) != 0) {
      LLOGE << "vxc: " << error;
      return -1;
    }
    float keep_ratio = 0.f;
    if (CalculateTargetAreaKeepWithoutMask(input_image_, alpha, key_color, keep_ratio) != 0) {
      // Only a frame that SetInputImage made three-channel gets here.
      LLOGE << "Error: CalculateTargetAreaKeepWithoutMask failed in OptimizeWithoutMask_without_manual";
      return -1;
    }
    LLOGI << "keep ratio: " << keep_ratio << ", similarity: " << found_similarity
          << ", smoothness: " << found_smoothness;
    // A keep of 0.35 means over a third of the blue area survived the best settings, so similarity
    // 33, smoothness 8 and pure blue replace them, key colour included.
    if (static_cast<double>(keep_ratio) > 0.3) {
      TuneDefaults("blue", similarity, smoothness, key_color_out);
      LLOGI << "keep ratio is too high > 30%, use default blue color (0, 0, 255) 33 similarity, 8 smoothness";
      return 0;
    }
  }
  if (found_smoothness > 70.f && (tendency == "blue" || tendency == "green")) {
    TuneLogTooSmooth(tendency);
    TuneDefaults(tendency, similarity, smoothness, key_color_out);
    return 0;
  }
  similarity = found_similarity;
  smoothness = found_smoothness;
  key_color_out = key_color;
  return 0;
}

// Blue path of OptimizeWithMask. Unlike OptimizeWithoutMask_without_manual it does not measure the
// leftover background; only a smoothness above 70 leads to the defaults.
int AutoTune::OptimizeWithoutMask_for_person_blue_without_manual(const cv::Scalar& key_color, float& similarity,
                                                                 float& smoothness, cv::Scalar& key_color_out) {
  std::string tendency;
  float found_similarity = 0.f, found_smoothness = 0.f;
  if (!SearchWithoutMask(key_color, tendency, found_similarity, found_smoothness)) return -1;
  if (found_smoothness > 70.f) {
    TuneLogTooSmooth(tendency);
    TuneDefaults(tendency, similarity, smoothness, key_color_out);
    return 0;
  }
  similarity = found_similarity;
  smoothness = found_smoothness;
  key_color_out = key_color;
  return 0;
}

// ---------------------------------------------------------------- tuning with a person mask

int AutoTune::CalPersonAreaLossWithMask(const cv::Mat& alpha, const cv::Mat& mask, float& loss) {
  if (!TuneIsMap(alpha) || mask.data == nullptr || mask.empty() || mask.type() != CV_8UC1 ||
      alpha.size() != mask.size()) {
    return -1;
  }
  // Person starts at 129 and background, in CalBackgroundAreaKeepWithMask, ends at 230, so soft
  // edge values from 129 to 230 belong to both. Such a pixel at alpha 0.5 counts as damaged person
  // and as kept background.
  const cv::Mat person = mask > 128;
  const int total = cv::countNonZero(person);
  if (total == 0) {
    loss = 0.f;
    return 0;
  }
  loss = static_cast<float>(cv::countNonZero(person & (alpha < kTuneDamagedBelow))) / static_cast<float>(total);
  return 0;
}

// Share of the masked background that the keyer left visible. The key colour does not enter, and
// the stored image serves only to check that the alpha matches its size.
int AutoTune::CalBackgroundAreaKeepWithMask(const cv::Mat& alpha, const cv::Mat& mask, const cv::Scalar&,
                                            float& keep) {
  if (!TuneIsMap(alpha) || input_image_.data == nullptr || input_image_.empty() ||
      alpha.size() != input_image_.size() || input_image_.depth() != CV_8U ||
      (input_image_.channels() != 3 && input_image_.channels() != 4) || mask.data == nullptr || mask.empty() ||
      mask.type() != CV_8UC1 || mask.size() != alpha.size()) {
    return -1;
  }
  const cv::Mat background = mask <= 230;
  const int total = cv::countNonZero(background);
  if (total == 0) {
    LLOGW << "Warning: No background pixels found with threshold ";
    keep = 1.f;
    return 0;
  }
  keep = static_cast<float>(cv::countNonZero(background & (alpha >= kTuneRemovedBelow))) / static_cast<float>(total);
  return 0;
}

// Measures the area close to `key_color` in chroma; no person mask enters. A different key colour
// selects different pixels, so ratios are comparable only for the same key.
int AutoTune::CalculateBackgroundRemovalRatioWithMask(const cv::Mat& frame, const cv::Mat& alpha,
                                                      const cv::Scalar& key_color, float& ratio) {
  if (!TuneIsFrame(frame) || !TuneIsMap(alpha) || frame.size() != alpha.size()) return -1;
  const cv::Mat dist = CalChromaDistMap(TuneRgbOf(frame), key_color);
  const float t = TuneChooseThreshold(dist, kTuneTargetArea);
  const cv::Mat target = dist <= t;
  const int total = cv::countNonZero(target);
  if (total == 0) {
    ratio = 0.f;
    LLOGE << "Warning: No target pixels found with threshold in CalculateBackgroundRemovalRatioWithMask" << t;
    return 0;
  }
  ratio = static_cast<float>(cv::countNonZero(target & (alpha < kTuneRemovedBelow))) / static_cast<float>(total);
  return 0;
}

// The same bisection as OptimizeSimilarityWithoutMask, but loss is measured on the masked person
// and keep on the masked background. `green` affects only the margin subtracted at the end.
float AutoTune::OptimizeSimilarityWithMask(const cv::Scalar&, const cv::Mat& mask, bool green) {
  float lower = 0.f, upper = 100.f, probe = 50.f;
  int iterations = 0;
  cv::Mat alpha;
  while (upper - lower > 3.f && iterations <= 7) {
    std::string error;
    if (EvaluateAlpha(probe, 0.f, alpha, &error) != 0) {
      LLOGE << "Error: GetAlphaV3 failed in OptimizeSimilarityWithMask: vxc: " << error;
      break;
    }
    float loss = 0.f, keep = 0.f;
    if (CalPersonAreaLossWithMask(alpha, mask, loss) != 0) {
      LLOGE << "Error: CalPersonAreaLossWithMask failed during OptimizeSimilarityWithMask";
      break;
    }
    if (CalBackgroundAreaKeepWithMask(alpha, mask, cv::Scalar(), keep) != 0) {
      LLOGE << "Error: Invalid input to CalBackgroundAreaKeepWithMask";
      break;
    }
    LLOGI << "Person loss: " << TuneFixed(loss, 3) << ", back keep: " << TuneFixed(keep, 3);
    if (static_cast<double>(loss) > 0.03) {
      upper = probe;
      probe = static_cast<float>(static_cast<int>(lower + probe) / 2);
      ++iterations;
    } else if (static_cast<double>(keep) > 0.6) {
      lower = probe;
      probe = static_cast<float>(static_cast<int>(probe + upper) / 2);
      ++iterations;
    } else {
      LLOGI << "Optimal similarity found: " << probe;
      break;
    }
  }
  // Green keys above 19 step back by 12, other probes above 8 by 5, and smaller ones not at all:
  // 50 gives 38 for green and 45 otherwise, a green 15 gives 10, and 8 stays 8.
  const float offset = green && probe > 19.f ? 12.f : (probe > 8.f ? 5.f : 0.f);
  return std::max(probe - offset, 1.f);
}

// The same scan and loss limits as OptimizeSmoothnessWithoutMask, with the mask deciding what is
// person and what is background.
float AutoTune::OptimizeSmoothnessWithMask(const cv::Scalar&, const cv::Mat& mask, float similarity, bool green) {
  float best_score = -std::numeric_limits<float>::infinity();
  int best = 0;
  std::vector<TuneAcceptable> accepted;
  cv::Mat alpha;
  for (int s = 0; s <= 100; ++s) {
    LLOGI << "Test smoothness: " << s;
    std::string error;
    if (EvaluateAlpha(similarity, static_cast<float>(s), alpha, &error) != 0) {
      LLOGE << "Error: GetAlphaV3 failed in OptimizeSmoothnessWithMask: vxc: " << error;
      break;
    }
    float loss = 0.f, keep = 0.f;
    if (CalPersonAreaLossWithMask(alpha, mask, loss) != 0) {
      LLOGE << "Error: CalPersonAreaLossWithMask failed during OptimizeSmoothnessWithMask";
      break;
    }
    if (CalBackgroundAreaKeepWithMask(alpha, mask, cv::Scalar(), keep) != 0) {
      LLOGE << "Error: Invalid input to CalBackgroundAreaKeepWithMask";
      break;
    }
    if (loss > 0.04f) {
      LLOGI << "Person loss too high " << loss << ", stop testing further smoothness.";
      break;
    }
    if (loss <= 0.03f) accepted.push_back({s, loss, keep});
    const float removal = (1.f - keep) * 0.6f;
    const float protection = (1.f - loss) * 0.3f;
    const float total = TuneScore(static_cast<float>(s), loss, keep);
    LLOGI << "Total score: " << TuneFixed(total, 3) << ", background removal score: " << TuneFixed(removal, 3)
          << ", person protection score: " << TuneFixed(protection, 3);
    if (total > best_score) {
      LLOGI << "Update best smoothness to " << s << " with score " << total;
      best_score = total;
      best = s;
    }
  }
  best = TuneRankAccepted(accepted, best);
  LLOGI << TuneAcceptedList(accepted);
  // Green gets two extra steps after ranking. The limit of 70 in OptimizeWithMask sees the raised
  // value, so a pick of 69 becomes 71 and counts as too high.
  return static_cast<float>(green ? best + 2 : best);
}

namespace {

// The mask as one grey channel; empty for channel counts it cannot take.
cv::Mat TuneGreyMask(const cv::Mat& mask) {
  // A one-channel mask is returned as it is and shares the caller's pixels; the searches only read
  // it.
  if (mask.channels() == 1) return mask;
  if (mask.channels() != 3 && mask.channels() != 4) return cv::Mat();
  cv::Mat grey;
  cv::cvtColor(mask, grey, mask.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  return grey;
}

}  // namespace

// Entry for frames with a person mask, chosen by the key colour's tendency. Blue keys take the
// chroma-only path and ignore the mask; green and other colours use it. OpenCV exceptions and
// failure codes all come back as -1.
int AutoTune::OptimizeWithMask(const cv::Scalar& key_color, const cv::Mat& mask, float& similarity,
                               float& smoothness, cv::Scalar& key_color_out, bool manual) {
  try {
    std::string tendency;
    IsColorCloserToGreenOrBlue(key_color, tendency);
    int rc = 0;
    if (tendency == "blue") {
      rc = manual ? OptimizeWithoutMask_for_person_blue_with_manual(key_color, similarity, smoothness, key_color_out)
                  : OptimizeWithoutMask_for_person_blue_without_manual(key_color, similarity, smoothness,
                                                                       key_color_out);
    } else if (manual) {
      rc = OptimizeWithMask_with_manual(key_color, mask, similarity, smoothness, key_color_out);
    } else {
      rc = OptimizeWithMask_without_manual(key_color, mask, similarity, smoothness, key_color_out);
      // Applies to whichever pass won inside the call above: a smoothness of 74 is replaced by
      // similarity 77, smoothness 9 and pure green. Other colours keep their values, since neither
      // default would suit them.
      if (rc == 0 && tendency == "green" && smoothness > 70.f) {
        TuneLogTooSmooth(tendency);
        TuneDefaults(tendency, similarity, smoothness, key_color_out);
      }
    }
    return rc == 0 ? 0 : -1;
  } catch (const cv::Exception& e) {
    LLOGE << "Error: OptimizeWithMask failed: " << e.what();
    return -1;
  }
}

int AutoTune::OptimizeWithMask_with_manual(const cv::Scalar& key_color, const cv::Mat& mask, float& similarity,
                                           float& smoothness, cv::Scalar& key_color_out) {
  // The mask must have exactly the frame's size, because it is compared with the alpha pixel by
  // pixel and nothing here resizes it.
  if (!ReadyToTune() || mask.data == nullptr || mask.empty() || mask.rows != input_image_.rows ||
      mask.cols != input_image_.cols) {
    return -1;
  }
  const cv::Mat grey = TuneGreyMask(mask);
  if (grey.empty()) return -1;
  std::string tendency;
  IsColorCloserToGreenOrBlue(key_color, tendency);
  // Only green switches on the larger similarity margin and the two extra smoothness steps.
  const bool green = tendency == "green";
  SetupKeyer(key_color);
  const float found_similarity = OptimizeSimilarityWithMask(key_color, grey, green);
  const float found_smoothness = OptimizeSmoothnessWithMask(key_color, grey, found_similarity, green);
  similarity = found_similarity;
  smoothness = found_smoothness;
  key_color_out = key_color;
  return 0;
}

// Non-green keys get one search. For green, the first result is checked for leftover background
// and, if too much remains, a second search with pure green competes with it.
int AutoTune::OptimizeWithMask_without_manual(const cv::Scalar& key_color, const cv::Mat& mask, float& similarity,
                                              float& smoothness, cv::Scalar& key_color_out) {
  if (!ReadyToTune() || mask.data == nullptr || mask.empty() || mask.rows != input_image_.rows ||
      mask.cols != input_image_.cols) {
    return -1;
  }
  const cv::Mat grey = TuneGreyMask(mask);
  if (grey.empty()) return -1;
  std::string tendency;
  IsColorCloserToGreenOrBlue(key_color, tendency);
  SetupKeyer(key_color);
  if (tendency != "green") {
    const float found_similarity = OptimizeSimilarityWithMask(key_color, grey, false);
    const float found_smoothness = OptimizeSmoothnessWithMask(key_color, grey, found_similarity, false);
    similarity = found_similarity;
    smoothness = found_smoothness;
    key_color_out = key_color;
    return 0;
  }

  const float similarity1 = OptimizeSimilarityWithMask(key_color, grey, true);
  const float smoothness1 = OptimizeSmoothnessWithMask(key_color, grey, similarity1, true);
  cv::Mat alpha;
  std::string error;
  // The searches keep their alpha to themselves, so the chosen pair is evaluated once more to be
  // measured.
  if (EvaluateAlpha(similarity1, smoothness1, alpha, &error) != 0) {
    LLOGE << "vxc: " << error;
    return -1;
  }
  float removal1 = 0.f;
  if (CalculateBackgroundRemovalRatioWithMask(input_image_, alpha, key_color, removal1) != 0) {
    // Only a frame that SetInputImage made three-channel gets here.
    LLOGE << "Error: CalculateBackgroundRemovalRatioWithMask failed in OptimizeWithMask_without_manual";
    return -1;
  }
  const float keep1 = 1.f - removal1;
  std::cout << "first time auto tune result: similarity=" << similarity1 << ", smoothness=" << smoothness1
            << ", removal ratio=" << removal1 << ", background keep=" << keep1 << std::endl;
  // A removal of 0.75 leaves 0.25 and the first result stands; a removal of 0.55 leaves 0.45 and
  // starts the second pass.
  if (!(static_cast<double>(keep1) > 0.3)) {
    std::cout << "background keep < 30%, use first time auto tune result" << std::endl;
    similarity = similarity1;
    smoothness = smoothness1;
    key_color_out = key_color;
    return 0;
  }
  std::cout << "background keep is too high > 30%, need second time auto tune" << std::endl;
  std::cout << "second auto tune will use default green color (0, 255, 0)" << std::endl;
  const cv::Scalar pure_green(0, 255, 0, 0);
  // Must precede the second searches, which would otherwise run with the first colour again. The
  // background set by SetupKeyer remains in place.
  filter_->SetKeyColor(pure_green);
  const float similarity2 = OptimizeSimilarityWithMask(pure_green, grey, true);
  const float smoothness2 = OptimizeSmoothnessWithMask(pure_green, grey, similarity2, true);
  if (EvaluateAlpha(similarity2, smoothness2, alpha, &error) != 0) {
    LLOGE << "vxc: " << error;
    return -1;
  }
  float removal2 = 0.f;
  // Measured against the original key colour, not pure green, so both removal ratios refer to the
  // same target pixels and can be compared.
  if (CalculateBackgroundRemovalRatioWithMask(input_image_, alpha, key_color, removal2) != 0) {
    LLOGE << "Error: CalculateBackgroundRemovalRatioWithMask failed in OptimizeWithMask_without_manual";
    return -1;
  }
  std::cout << "second time auto tune result: similarity=" << similarity2 << ", smoothness=" << smoothness2
            << ", removal ratio=" << removal2 << std::endl;
  std::cout << "auto tune removal:  " << removal1 << std::endl;
  std::cout << "default green removal:  " << removal2 << std::endl;
  // A tie favours the measured colour. With 0.55 against 0.80 the pure green set is returned.
  // `key_color_out` tells the caller which colour belongs to the numbers; the filter itself still
  // holds pure green from the second pass.
  if (removal1 >= removal2) {
    similarity = similarity1;
    smoothness = smoothness1;
    key_color_out = key_color;
  } else {
    similarity = similarity2;
    smoothness = smoothness2;
    key_color_out = pure_green;
  }
  return 0;
}

}  // namespace bokeh_blur
}  // namespace vxb
