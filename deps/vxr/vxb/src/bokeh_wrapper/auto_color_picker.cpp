/*
 * Finds the dominant backdrop colour of a frame for chroma keying. Pixels are first extracted into
 * an N x 1 column of BGR values, either a random tenth of the frame or the pixels outside a person
 * mask, which the caller supplies or the attached segmentor produces. PickFromPixels then runs the
 * stages shared by all picks: SimpleColorClustering counts quantised colours in a bounded sample,
 * MergeSimilarColors joins those of close chroma, and the largest group becomes the result.
 * Failures travel back as status codes, and the random draws share one engine.
 */
#include "bokeh_wrapper/auto_color_picker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <unordered_map>
#include <utility>

#include "segmentor/segmentor.h"

namespace vxb {
namespace bokeh_blur {

namespace {

constexpr int kPickOk = 0;
constexpr int kPickNothingExtracted = 4;
constexpr int kPickInvalid = 6;
constexpr int kPickSegmentorFailed = 7;

// Bounds the clustering work whatever the frame size: a tenth of a 1920 x 1080 frame is 207360
// pixels, of which 5000 are counted.
constexpr size_t kPickClusterSamples = 5000;
constexpr double kPickSampleRatio = 0.1;
constexpr size_t kPickKeptColours = 20;

// The first `count` entries of a uniform random permutation of 0 .. n-1.
// Only the kept prefix is shuffled: it has the same distribution as a full
// shuffle followed by taking the prefix, without touching the rest.
std::vector<uint32_t> PickRandomPrefix(size_t n, size_t count, std::mt19937& rng) {
  // `count` must not exceed `n`, because the final resize would otherwise pad with zeros and
  // repeat pixel 0. Both callers take this path only when they want fewer entries than exist.
  std::vector<uint32_t> index(n);
  std::iota(index.begin(), index.end(), 0u);
  // Position i receives a random entry from i .. n-1, so earlier picks are never drawn again. The
  // last position has nothing left to swap with, hence `i + 1 < n`.
  for (size_t i = 0; i < count && i + 1 < n; ++i) {
    std::uniform_int_distribution<size_t> pick(i, n - 1);
    std::swap(index[i], index[pick(rng)]);
  }
  index.resize(count);
  return index;
}

// More than two dimensions are refused because `rows` and `cols` are then -1 and the loops over
// them would be meaningless.
bool PickImageEmpty(const cv::Mat& m) { return m.empty() || m.data == nullptr || m.total() == 0 || m.dims != 2; }

// The weights of each line sum to zero, so black, grey and white all land on the same point
// (0.501961, 0.501961).
void PickChroma(const cv::Scalar& bgr, float& cb, float& cr) {
  const float b = static_cast<float>(bgr[0]) / 255.0f;
  const float g = static_cast<float>(bgr[1]) / 255.0f;
  const float r = static_cast<float>(bgr[2]) / 255.0f;
  cb = 0.439216f * b - 0.100644f * r - 0.338572f * g + 0.501961f;
  cr = 0.439216f * r - 0.398942f * g - 0.040274f * b + 0.501961f;
}

// The fields besides code and message keep their defaults, so a failed pick shows zero coverage
// and no candidates.
ColorPickResult PickFailure(int code, const std::string& message) {
  ColorPickResult result;
  result.code = code;
  result.message = message;
  return result;
}

}  // namespace

AutoColorPicker::AutoColorPicker(float threshold1, float threshold2)
    : threshold1_(threshold1), threshold2_(threshold2) {
  try {
    std::random_device device("/dev/urandom");
    rng_.seed(device());
  } catch (const std::exception&) {
    // Without the system's random source the clock still varies the picks.
    rng_.seed(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  }
}

int AutoColorPicker::Open(const std::shared_ptr<vxa::Segmentor>& segmentor) {
  if (!segmentor) return kPickInvalid;
  // Shared ownership keeps the segmentor alive for as long as the picker holds it.
  segmentor_ = segmentor;
  return kPickOk;
}

int AutoColorPicker::ExtractAllPixels(const cv::Mat& image, cv::Mat& pixels, double ratio) {
  if (!PickImageEmpty(image) && image.type() == CV_8UC4) {
    cv::Mat bgr;
    cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
    // The converted image is three-channel, so this call goes past the branch and recurses only
    // once.
    return ExtractAllPixels(bgr, pixels, ratio);
  }
  if (PickImageEmpty(image) || image.type() != CV_8UC3) return kPickInvalid;
  // A share outside [0, 1] would ask for more pixels than there are.
  if (!(ratio >= 0.0 && ratio <= 1.0)) return kPickInvalid;
  const size_t total = image.total();
  // The product is truncated: at a ratio of 0.1 an image of 9 pixels yields 0 and ends as nothing
  // extracted, while 10 pixels yield 1.
  const size_t n = static_cast<size_t>(static_cast<double>(total) * ratio);
  if (n == 0) return kPickNothingExtracted;

  cv::Mat column(static_cast<int>(n), 1, CV_8UC3);
  const int cols = image.cols;
  // The full share is copied in row-major order and leaves the random engine untouched.
  if (n == total) {
    size_t k = 0;
    for (int y = 0; y < image.rows; ++y) {
      const cv::Vec3b* row = image.ptr<cv::Vec3b>(y);
      for (int x = 0; x < cols; ++x) column.at<cv::Vec3b>(static_cast<int>(k++)) = row[x];
    }
  } else {
    const std::vector<uint32_t> chosen = PickRandomPrefix(total, n, rng_);
    for (size_t k = 0; k < n; ++k) {
      // Turns a flat index back into a position: with 640 columns, index 1285 is row 2, column 5.
      const int y = static_cast<int>(chosen[k] / static_cast<uint32_t>(cols));
      const int x = static_cast<int>(chosen[k] % static_cast<uint32_t>(cols));
      column.at<cv::Vec3b>(static_cast<int>(k)) = image.at<cv::Vec3b>(y, x);
    }
  }
  // Assigned last, so a refused call leaves the caller's matrix as it was.
  pixels = column;
  return kPickOk;
}

int AutoColorPicker::ExtractBackgroundPixels(const cv::Mat& image, const cv::Mat& mask, cv::Mat& pixels) {
  if (!PickImageEmpty(image) && image.type() == CV_8UC4) {
    cv::Mat bgr;
    cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
    return ExtractBackgroundPixels(bgr, mask, pixels);
  }
  if (PickImageEmpty(image) || image.type() != CV_8UC3) return kPickInvalid;
  // An empty matrix carries the 8-bit one-channel type too; it has nothing
  // to resize.
  if (PickImageEmpty(mask) || mask.type() != CV_8UC1) return kPickInvalid;
  cv::Mat sized = mask;
  if (mask.rows != image.rows || mask.cols != image.cols) {
    // `sized` shares the caller's mask up to here; since the target size differs, resize allocates
    // a new matrix and the caller's pixels are not overwritten.
    cv::resize(mask, sized, image.size(), 0, 0, cv::INTER_LANCZOS4);
  }
  cv::Mat background;
  // Inverts while thresholding: a mask value of 127 becomes 255 and counts as background, 128
  // becomes 0 and is skipped.
  cv::threshold(sized, background, 127, 255, cv::THRESH_BINARY_INV);
  const int count = cv::countNonZero(background);
  if (count == 0) return kPickNothingExtracted;
  // The count fixes the column's length beforehand, and the loop below writes once per non-zero
  // mask pixel, so `k` ends exactly at `count`.
  cv::Mat column(count, 1, CV_8UC3);
  int k = 0;
  for (int y = 0; y < image.rows; ++y) {
    const uchar* m = background.ptr<uchar>(y);
    const cv::Vec3b* row = image.ptr<cv::Vec3b>(y);
    for (int x = 0; x < image.cols; ++x) {
      if (m[x] != 0) column.at<cv::Vec3b>(k++) = row[x];
    }
  }
  pixels = column;
  return kPickOk;
}

int AutoColorPicker::SimpleColorClustering(const cv::Mat& pixels, std::vector<ColorCandidate>& candidates,
                                           size_t max_samples) {
  if (PickImageEmpty(pixels)) return kPickInvalid;
  // Anything but 8-bit three-channel pixels would be read past its end; a
  // sample of no pixels has no most frequent colour.
  if (pixels.type() != CV_8UC3 || max_samples == 0) return kPickInvalid;
  // Reshaping to another row count needs gapless storage, so a matrix with row padding is cloned
  // into a compact one first.
  const cv::Mat column = pixels.isContinuous() ? pixels.reshape(3, static_cast<int>(pixels.total()))
                                               : pixels.clone().reshape(3, static_cast<int>(pixels.total()));
  const size_t rows = static_cast<size_t>(column.rows);

  std::vector<uint32_t> sample;
  if (rows <= max_samples) {
    sample.resize(rows);
    std::iota(sample.begin(), sample.end(), 0u);
  } else {
    sample = PickRandomPrefix(rows, max_samples, rng_);
  }

  std::unordered_map<uint32_t, int32_t> counts;
  counts.reserve(std::min<size_t>(sample.size(), 1000));
  for (uint32_t r : sample) {
    const cv::Vec3b& p = column.at<cv::Vec3b>(static_cast<int>(r));
    // Clearing the low two bits leaves 64 levels per channel, so that slight noise falls into one
    // bucket: 50 and 51 both become 48.
    const uint32_t b = p[0] & 252u;
    const uint32_t g = p[1] & 252u;
    const uint32_t red = p[2] & 252u;
    // Packs blue, green and red into separate bytes; colour_of below undoes it. Blue 200, green
    // 100, red 50 is quantised to 200, 100, 48 and gives key 13132848.
    ++counts[b * 65536u + g * 256u + red];
  }
  std::vector<std::pair<uint32_t, int32_t>> entries(counts.begin(), counts.end());
  // Colours with equal counts come out in no defined order, since both the map's iteration and
  // this sort leave it open.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (entries.size() > kPickKeptColours) entries.resize(kPickKeptColours);

  // Ratios are shares of the whole sample, including colours cut off above, so the kept ones may
  // add up to less than 1.
  const float sampled = static_cast<float>(sample.size());
  auto colour_of = [](uint32_t key) {
    return cv::Scalar((key >> 16) & 255u, (key >> 8) & 255u, key & 255u, 0);
  };
  auto fill = [&](double bound) {
    candidates.clear();
    for (const auto& [key, count] : entries) {
      const cv::Scalar c = colour_of(key);
      const double mean = (c[2] + c[1] + c[0]) / 3.0;
      if (mean >= bound) {
        candidates.emplace_back(c, count, static_cast<float>(count) / sampled, mean);
      }
    }
  };
  // Near-black colours are left out while something brighter exists. A mean of 8 fails the first
  // bound but passes the second; if even 3 is too high, as for pure black, the most frequent entry
  // is taken. `entries` has at least one element because the sample does.
  fill(10.0);
  if (candidates.empty()) fill(3.0);
  if (candidates.empty()) {
    const auto& [key, count] = entries.front();
    const cv::Scalar c = colour_of(key);
    candidates.emplace_back(c, count, static_cast<float>(count) / sampled, (c[2] + c[1] + c[0]) / 3.0);
  }
  return kPickOk;
}

// Greedy single pass: a candidate joins the first group close enough, not the nearest, so the
// input order matters. Fed most frequent first, the common colours found the groups and the rarer
// ones are drawn to them.
int AutoColorPicker::MergeSimilarColors(const std::vector<ColorCandidate>& in,
                                        std::vector<ColorCandidate>& out) const {
  if (in.size() < 2) {
    if (&in != &out) out = in;
    return kPickOk;
  }
  // The output may be the input itself.
  const std::vector<ColorCandidate> source = in;
  out.clear();
  std::vector<Group> groups;
  for (const ColorCandidate& candidate : source) {
    Group* joined = nullptr;
    for (Group& group : groups) {
      // Compared with the group's current mean, which moves as candidates join.
      if (CalculateChromaDistance(group.color, candidate.color) <= static_cast<double>(merge_distance_)) {
        joined = &group;
        break;
      }
    }
    if (joined == nullptr) {
      groups.push_back(Group{candidate.color, candidate.count, candidate.ratio});
      continue;
    }
    const int32_t total = joined->count + candidate.count;
    const double group_weight = total > 0 ? static_cast<double>(joined->count) / total : 0.0;
    const double candidate_weight = total > 0 ? static_cast<double>(candidate.count) / total : 0.0;
    for (int c = 0; c < 3; ++c) {
      // Mean weighted by count, truncated to a whole number: 300 samples at 200 and 100 samples at
      // 160 give 0.75 * 200 + 0.25 * 160 = 190.
      const int v = static_cast<int>(joined->color[c] * group_weight + candidate.color[c] * candidate_weight);
      joined->color[c] = std::clamp(v, 0, 255);
    }
    joined->color[3] = 0;
    joined->count = total;
    joined->ratio += candidate.ratio;
  }
  for (const Group& group : groups) {
    const double brightness = (group.color[0] + group.color[1] + group.color[2]) / 3.0;
    out.emplace_back(group.color, group.count, group.ratio, brightness);
  }
  // Joining can change the ranking: groups of 40 and 30 become 40 and 50 once a candidate of 20
  // joins the second.
  std::sort(out.begin(), out.end(), [](const ColorCandidate& a, const ColorCandidate& b) { return a.count > b.count; });
  return kPickOk;
}

// Brightness still matters for saturated colours, as chroma scales with it: greens of 252 and 220
// are about 0.066 apart and merge at a limit of 0.08, while 252 and 200 are about 0.107 apart and
// stay separate. Greys are at distance 0 from one another.
double AutoColorPicker::CalculateChromaDistance(const cv::Scalar& a, const cv::Scalar& b) const {
  float cb1 = 0, cr1 = 0, cb2 = 0, cr2 = 0;
  PickChroma(a, cb1, cr1);
  PickChroma(b, cb2, cr2);
  const double dcb = static_cast<double>(cb1) - static_cast<double>(cb2);
  const double dcr = static_cast<double>(cr1) - static_cast<double>(cr2);
  return std::sqrt(dcb * dcb + dcr * dcr);
}

ColorPickResult AutoColorPicker::PickFromPixels(const cv::Mat& pixels) {
  std::vector<ColorCandidate> candidates;
  const int clustered = SimpleColorClustering(pixels, candidates, kPickClusterSamples);
  if (clustered != kPickOk) return PickFailure(clustered, "Color clustering failed");
  std::vector<ColorCandidate> merged;
  MergeSimilarColors(candidates, merged);
  // Successful clustering leaves at least one candidate, and merging never empties a non-empty
  // list, so front() is valid.
  const ColorCandidate& best = merged.front();
  ColorPickResult result;
  result.code = kPickOk;
  // Candidates are in blue, green, red order; the key colour is handed out as red, green, blue.
  result.key_color = cv::Scalar(best.color[2], best.color[1], best.color[0], 0);
  result.picked_color = result.key_color;
  result.picked_color_bgr = best.color;
  // Counts the whole extracted column, whereas `coverage` is a share of the sample drawn from it
  // and `candidate_count` is taken before merging.
  result.extracted_pixels = pixels.rows;
  result.coverage = best.ratio;
  result.candidate_count = candidates.size();
  return result;
}

ColorPickResult AutoColorPicker::AutoPickBackgroundColorFullImage(const cv::Mat& image) {
  cv::Mat pixels;
  const int extracted = ExtractAllPixels(image, pixels, kPickSampleRatio);
  if (extracted != kPickOk) return PickFailure(extracted, "extract all pixels failed");
  return PickFromPixels(pixels);
}

ColorPickResult AutoColorPicker::AutoPickBackgroundColorWithMask(const cv::Mat& image, const cv::Mat& mask) {
  cv::Mat gray = mask;
  // An empty mask reports one channel, passes through here and is refused by
  // ExtractBackgroundPixels.
  if (mask.channels() == 3) {
    // Only an 8-bit grey mask can be extracted under; converting any other
    // depth would end in the same refusal, or in a conversion OpenCV
    // rejects for 64-bit and signed depths.
    if (mask.depth() != CV_8U) return PickFailure(kPickInvalid, "extract background pixels failed");
    cv::cvtColor(mask, gray, cv::COLOR_BGR2GRAY);
  } else if (mask.channels() != 1) {
    return PickFailure(kPickInvalid, "Mask must have 1 or 3 channels");
  }
  cv::Mat pixels;
  const int extracted = ExtractBackgroundPixels(image, gray, pixels);
  if (extracted != kPickOk) return PickFailure(extracted, "extract background pixels failed");
  return PickFromPixels(pixels);
}

ColorPickResult AutoColorPicker::AutoPickBackgroundColorWithMask(const cv::Mat& image) {
  if (!segmentor_) return PickFailure(kPickInvalid, "Segmentor not initialized");
  // A frame the extraction would refuse is not handed to the model at all.
  if (PickImageEmpty(image) || (image.type() != CV_8UC3 && image.type() != CV_8UC4)) {
    return PickFailure(kPickInvalid, "extract background pixels failed");
  }
  vxa::SegmentationResult segmented;
  const int status = segmentor_->Segment(image, segmented);
  if (status != 0) {
    return PickFailure(kPickSegmentorFailed, "Segmentor failed with error code: " + std::to_string(status));
  }
  if (PickImageEmpty(segmented.mask) || segmented.mask.type() != CV_32FC1) {
    return PickFailure(kPickSegmentorFailed, "Segmentor returned no person mask");
  }
  cv::Mat mask;
  // Scales 0 .. 1 to 0 .. 255 with rounding and clamping: 0.4 becomes 102, which is background,
  // and 0.6 becomes 153, which is person. The size may still differ from the image; the extraction
  // resizes it.
  segmented.mask.convertTo(mask, CV_8U, 255.0);
  return AutoPickBackgroundColorWithMask(image, mask);
}

int AutoColorPicker::GetPersonMask(const cv::Mat& image, cv::Mat& mask) {
  if (!segmentor_) return kPickInvalid;
  if (PickImageEmpty(image)) return kPickInvalid;
  vxa::SegmentationResult segmented;
  if (segmentor_->Segment(image, segmented) != 0) return kPickSegmentorFailed;
  if (PickImageEmpty(segmented.mask) || segmented.mask.type() != CV_32FC1) return kPickSegmentorFailed;
  cv::Mat alpha = segmented.mask;
  if (alpha.rows != image.rows || alpha.cols != image.cols) {
    // Resized while still floating point; values the filter pushes outside 0 .. 1 are clamped by
    // the conversion to 8 bits below.
    cv::resize(segmented.mask, alpha, image.size(), 0, 0, cv::INTER_LANCZOS4);
  }
  cv::Mat out;
  alpha.convertTo(out, CV_8U, 255.0);
  mask = out;
  return kPickOk;
}

}  // namespace bokeh_blur
}  // namespace vxb
