/*
 * Removes a key colour from 8-bit BGR or BGRA images and writes BGRA whose colour is already
 * multiplied by its alpha. ApplyFilter takes its strengths as percentages and derives the key's
 * chroma from the stored colour, while ProcessChromaKeyDirect takes fractions and a ready chroma
 * pair. Both hand over to ProcessImageUnified, which smooths the chroma distance over neighbouring
 * samples and turns it into an opacity and a spill correction. The key colour is read afresh by
 * ApplyFilter, so a SetKeyColor call counts from the next image on.
 */
#include "bokeh_blur/chroma_key_filter.h"

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "llog/llog.h"

namespace vxc {
namespace bokeh_blur {

namespace {

aError ChromaKeyOk() { return aError(kOk, "", "vxc"); }

// Offsets of the four neighbour taps as (row shift, column shift).
constexpr float kChromaKeyTapOffsets[4][2] = {{-0.5f, -1.0f}, {0.5f, 1.0f}, {1.0f, -0.5f}, {-1.0f, 0.5f}};

// Chroma distance of every pixel of three float planes (0..1) from the key.
void ChromaKeyDistancePlane(const cv::Mat& r, const cv::Mat& g, const cv::Mat& b, const float* cb_vec,
                            const float* cr_vec, const cv::Vec<float, 2>& key, cv::Mat& dist) {
  dist.create(r.size(), CV_32FC1);
  // Each row is computed from the same row of the inputs and written to its own output row, so the
  // bands need no locking.
  cv::parallel_for_(cv::Range(0, r.rows), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      const float* pr = r.ptr<float>(y);
      const float* pg = g.ptr<float>(y);
      const float* pb = b.ptr<float>(y);
      float* out = dist.ptr<float>(y);
      for (int x = 0; x < r.cols; ++x) {
        const float cb = cb_vec[0] * pr[x] + cb_vec[1] * pg[x] + cb_vec[2] * pb[x] + cb_vec[3];
        const float cr = cr_vec[0] * pr[x] + cr_vec[1] * pg[x] + cr_vec[2] * pb[x] + cr_vec[3];
        const float dcb = cb - key[0], dcr = cr - key[1];
        out[x] = std::sqrt(dcb * dcb + dcr * dcr);
      }
    }
  });
}

}  // namespace

// The first three weights of each vector sum to zero, so a grey of any brightness lands on the
// offset 0.501961 (128/255) in both chroma values. Until SetKeyColor is called the key is pure
// green.
ChromaKeyFilter::ChromaKeyFilter()
    : key_color_(0, 255, 0, 0),
      cb_vec_{-0.100644f, -0.338572f, 0.439216f, 0.501961f},
      cr_vec_{0.439216f, -0.398942f, -0.040274f, 0.501961f},
      similarity_max_{150.f, 100.f} {
  // OpenCV builds its Lab tables on the first conversion, a tenth of a
  // second of work: done with the keyer, not at the first keyed frame, whose
  // key colour is classified through Lab.
  static const bool lab_tables_built = [] {
    cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar::all(0)), lab;
    cv::cvtColor(pixel, lab, cv::COLOR_BGR2Lab);
    return true;
  }();
  (void)lab_tables_built;
}

ChromaKeyFilter::~ChromaKeyFilter() = default;

aError ChromaKeyFilter::Init() { return ChromaKeyOk(); }

// The picture is ignored: keying delivers colour and alpha and composites nothing.
aError ChromaKeyFilter::SetBackGroundImg(cv::Mat&) { return ChromaKeyOk(); }

aError ChromaKeyFilter::SetSimilarity_Max(float green_max, float blue_max) {
  similarity_max_[0] = green_max;
  similarity_max_[1] = blue_max;
  return ChromaKeyOk();
}

// The colour is in R, G, B order with values 0 to 255, the reverse of the B, G, R order of the
// images.
aError ChromaKeyFilter::SetKeyColor(const cv::Scalar& color) {
  key_color_ = color;
  is_green_ = IsColorCloserToGreenOrBlue(color);
  LLOGI << "is_green_ : " << (is_green_ ? 1 : 0) << " color: " << color[0] << ", " << color[1] << ", " << color[2];
  return ChromaKeyOk();
}

// Puts the colour, pure green and pure blue into one three-pixel image, so that a single
// conversion yields all the Lab values to compare. Components outside 0 to 255 are clamped first.
bool ChromaKeyFilter::IsColorCloserToGreenOrBlue(const cv::Scalar& color) {
  cv::Mat bgr(1, 3, CV_8UC3);
  bgr.at<cv::Vec3b>(0, 0) = cv::Vec3b(cv::saturate_cast<uchar>(color[2]), cv::saturate_cast<uchar>(color[1]),
                                      cv::saturate_cast<uchar>(color[0]));
  bgr.at<cv::Vec3b>(0, 1) = cv::Vec3b(0, 255, 0);
  bgr.at<cv::Vec3b>(0, 2) = cv::Vec3b(255, 0, 0);
  cv::Mat lab;
  cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
  const cv::Vec3b c = lab.at<cv::Vec3b>(0, 0);
  auto distance = [&c](const cv::Vec3b& ref) {
    const int dl = c[0] - ref[0], da = c[1] - ref[1], db = c[2] - ref[2];
    // Lightness counts for a fifth, so that a dark or pale shade is still judged mainly by its
    // hue. A lightness gap of 50 adds 500 under the root, about as much as a gap of 22 in a or b.
    const double light_weight = 0.2f;
    return static_cast<float>(std::sqrt(light_weight * dl * dl + static_cast<double>(da) * da +
                                        static_cast<double>(db) * db));
  };
  const float to_green = distance(lab.at<cv::Vec3b>(0, 1));
  const float to_blue = distance(lab.at<cv::Vec3b>(0, 2));
  // A tie counts as green.
  return to_blue >= to_green;
}

// Scales the key to 0..1, as the image planes are, so that distances are comparable. The default
// green gives about (0.163, 0.103). The fourth component plays no part.
cv::Vec<float, 2> ChromaKeyFilter::KeyChroma() const {
  const double r = key_color_[0] / 255.0, g = key_color_[1] / 255.0, b = key_color_[2] / 255.0;
  const double cb = cb_vec_[0] * r + cb_vec_[1] * g + cb_vec_[2] * b + cb_vec_[3];
  const double cr = cr_vec_[0] * r + cr_vec_[1] * g + cr_vec_[2] * b + cr_vec_[3];
  return cv::Vec<float, 2>(static_cast<float>(cb), static_cast<float>(cr));
}

// Single-pixel form of ChromaKeyDistancePlane for components in 0..1; the two formulas must stay
// in step.
float ChromaKeyFilter::CalculateChromaDistance(float r, float g, float b, const cv::Vec<float, 2>& key) const {
  const float cb = cb_vec_[0] * r + cb_vec_[1] * g + cb_vec_[2] * b + cb_vec_[3];
  const float cr = cr_vec_[0] * r + cr_vec_[1] * g + cr_vec_[2] * b + cr_vec_[3];
  const float dcb = cb - key[0], dcr = cr - key[1];
  return std::sqrt(dcb * dcb + dcr * dcr);
}

aError ChromaKeyFilter::ApplyFilter(cv::Mat& src, float similarity, float smoothness, float spill,
                                    float edge_enhancement, cv::Mat& dst) {
  if (src.data == nullptr || src.dims == 0 || src.total() == 0) return aError(kInvalidParam, "", "vxc");
  const cv::Vec<float, 2> key = KeyChroma();
  if (dst.dims != 2 || dst.type() != CV_8UC4 || dst.rows != src.rows || dst.cols != src.cols || dst.data == nullptr) {
    dst.create(src.rows, src.cols, CV_8UC4);
  }
  if (src.channels() != 3 && src.channels() != 4) {
    aError err(kInvalidParam, "", "vxc");
    LLOGE << "vxc: " << err;
    return err;
  }
  (void)edge_enhancement;
  // Percentages become distances in chroma units here: a similarity of 40 is passed on as 0.4.
  ProcessImageUnified(src, key, similarity / 100.f, smoothness / 100.f, spill / 100.f, dst, src.channels() == 4);
  return ChromaKeyOk();
}

// Unlike ApplyFilter, expects strengths already divided by 100 and the key as a (Cb, Cr) pair.
aError ChromaKeyFilter::ProcessChromaKeyDirect(cv::Mat& src, const cv::Vec<float, 2>& key, float similarity,
                                               float smoothness, float spill, float edge_enhancement, cv::Mat& dst) {
  if (dst.dims != 2 || dst.type() != CV_8UC4 || dst.rows != src.rows || dst.cols != src.cols || dst.data == nullptr) {
    dst.create(src.rows, src.cols, CV_8UC4);
  }
  if (src.channels() != 3 && src.channels() != 4) return aError(kInvalidParam, "", "vxc");
  (void)edge_enhancement;
  ProcessImageUnified(src, key, similarity, smoothness, spill, dst, src.channels() == 4);
  return ChromaKeyOk();
}

void ChromaKeyFilter::ProcessImageUnified(const cv::Mat& src, const cv::Vec<float, 2>& key, float similarity,
                                          float smoothness, float spill, cv::Mat& dst, bool has_alpha) {
  std::vector<cv::Mat> channels;
  cv::split(src, channels);
  cv::Mat r, g, b;
  // Channel 2 is red because the images are stored in B, G, R order.
  channels[2].convertTo(r, CV_32F, 1.0 / 255.0);
  channels[1].convertTo(g, CV_32F, 1.0 / 255.0);
  channels[0].convertTo(b, CV_32F, 1.0 / 255.0);

  cv::Mat sum = cv::Mat::zeros(src.size(), CV_32FC1);
  cv::Mat map_x(src.size(), CV_32FC1), map_y(src.size(), CV_32FC1);
  cv::Mat rs, gs, bs, d;
  for (const auto& offset : kChromaKeyTapOffsets) {
    const float row_shift = offset[0], col_shift = offset[1];
    cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& rows) {
      for (int y = rows.start; y < rows.end; ++y) {
        float* mx = map_x.ptr<float>(y);
        float* my = map_y.ptr<float>(y);
        for (int x = 0; x < src.cols; ++x) {
          // The maps hold absolute positions, so they are rebuilt for each tap. Every tap lies
          // halfway between two pixels, and linear sampling averages them: for column 10, row 10
          // the first tap reads column 9 at row 9.5, the mean of rows 9 and 10. At the borders the
          // edge pixels are repeated.
          mx[x] = static_cast<float>(x) + col_shift;
          my[x] = static_cast<float>(y) + row_shift;
        }
      }
    });
    cv::remap(r, rs, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::remap(g, gs, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::remap(b, bs, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    ChromaKeyDistancePlane(rs, gs, bs, cb_vec_.data(), cr_vec_.data(), key, d);
    sum += d;
  }
  cv::Mat centre;
  ChromaKeyDistancePlane(r, g, b, cb_vec_.data(), cr_vec_.data(), key, centre);

  const int channel_count = src.channels();
  cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      const uchar* p = src.ptr<uchar>(y);
      const float* s = sum.ptr<float>(y);
      const float* c = centre.ptr<float>(y);
      uchar* out = dst.ptr<uchar>(y);
      for (int x = 0; x < src.cols; ++x, p += channel_count, out += 4) {
        // Four taps of weight 2 and the centre of weight 1 make 9. A noisy centre of 0.3 among
        // taps of 0.1 gives (2 * 0.4 + 0.3) / 9, about 0.12, so a lone pixel hardly disturbs the
        // matte.
        const float dist = (2.f * s[x] + c[x]) / 9.f;
        const float a_in = has_alpha ? p[3] / 255.f : 1.f;
        const float e = dist - similarity;
        const float t = ChromaKeyRamp(e, smoothness);
        // This is t to the power 1.5: 0 and 1 stay put, while 0.25 drops to 0.125, which thins
        // half-keyed edges.
        const float alpha = t * std::sqrt(t);
        // Spill starts from the same distance as alpha but has its own ramp width, so colour can
        // return at a different rate than opacity.
        const float u = ChromaKeyRamp(e, spill);
        const float spill_factor = u * std::sqrt(u);
        const float luma = 0.2126f * p[2] / 255.f + 0.7152f * p[1] / 255.f + 0.0722f * p[0] / 255.f;
        const float a = a_in * alpha;
        for (int k = 0; k < 3; ++k) {
          // A spill factor of 0 replaces the colour with its grey luma, 1 keeps it. With a factor
          // of 1 and an alpha of 0.5, a value of 200 is stored as 100. p[k] is read before out[k]
          // is written, so a four-channel image can be keyed onto itself.
          const float v = a * (luma * (1.f - spill_factor) + spill_factor * p[k] / 255.f) * 255.f;
          // The clamp comes before the cast, which drops the fraction. A NaN fails the first
          // comparison and becomes 0.
          out[k] = static_cast<uchar>(v > 0.f ? (v < 255.f ? v : 255.f) : 0.f);
        }
        const float va = a * 255.f;
        out[3] = static_cast<uchar>(va > 0.f ? (va < 255.f ? va : 255.f) : 0.f);
      }
    }
  });
}

}  // namespace bokeh_blur
}  // namespace vxc
