/*
 * Repairs colour faults at two stages. On the raw mosaic, red and blue photosites are resampled at
 * radially shifted positions, using a shift table picked by the lens type in the calibration
 * string. On three-channel images, separate functions tame clipped highlights, strengthen weak
 * colours and reduce purple edges beside bright areas. These work pixel by pixel and can run in
 * place, apart from the fringe mask, which needs neighbours and is built beforehand. The radial
 * warp of a whole channel is a standalone helper with its own radii in pixels.
 */
#include "isp/color/repair.h"

#include <chrono>
#include <cmath>

#include <opencv2/imgproc.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "isp/common/isp_types.h"
#include "llog/llog.h"

namespace vxc {

// The result packs bit fields that CaInfoFromLensType takes apart. Several types share a value,
// for example 58, 63, 74 and 75, so the type cannot be recovered from it. An unlisted type gives
// 0, for which no shift table is found.
uint16_t LensIDFromLensType(crv::Lens::LENSTYPE type) {
  switch (type) {
    case 13: return 0x1020;
    case 16: return 0x0820;
    case 17: return 0x102C;
    case 19: return 0x28A0;
    case 24: return 0x28A8;
    case 25: return 0x2020;
    case 27: return 0x28AC;
    case 29: return 0x28A4;
    case 30: return 0x4020;
    case 31: return 0x3020;
    case 32: return 0x38A0;
    case 33: return 0x48A0;
    case 34: return 0x4880;
    case 35: return 0x4900;
    case 37: return 0x4028;
    case 38: return 0x48A4;
    case 39: return 0x48AC;
    case 40: return 0x48A8;
    case 41: return 0x50A0;
    case 42: return 0x50AC;
    case 43: return 0x50A8;
    case 44: return 0x50A4;
    case 50: return 0x5880;
    case 51: return 0x48AD;
    case 52: return 0x50AD;
    case 53: return 0x50A9;
    case 54: return 0x50A5;
    case 55: return 0x28AD;
    case 58: return 0x6180;
    case 59: return 0x48AE;
    case 62: return 0x6120;
    case 63: return 0x6180;
    case 64: return 0x612C;
    case 68: return 0x6080;
    case 70: return 0x71A0;
    case 71: return 0x71A1;
    case 74: return 0x6180;
    case 75: return 0x6180;
    case 77: return 0x71AC;
    case 78: return 0x71A8;
    case 79: return 0x71A4;
    case 80: return 0x7980;
    case 81: return 0x8880;
    case 102: return 0x9080;
    default: return 0;
  }
}

namespace isp {

namespace color {

namespace {
std::vector<double> RepairSteps(int n, double step) {
  std::vector<double> v(static_cast<size_t>(n));
  // Multiplying rather than adding the step repeatedly keeps rounding errors from building up. 13
  // steps of 0.2 run from 0 to 2.4.
  for (int i = 0; i < n; ++i) v[i] = i * step;
  return v;
}
}  // namespace

// In this table and those below, both shift lists must be as long as the radius list, because
// CaShiftsAt uses one index for all three.
const ChromaticAberrationInfo ca_fisheye_1(
    4.712, RepairSteps(13, 0.2), {0, 0, 0, 0, 0, 0.0001, 0.0001, 0.0005, 0.0007, 0.0006, 0.0004, 0.0004, 0.0004},
    {0, 0.0002, 0.0004, 0.0006, 0.0007, 0.0007, 0.0007, 0.001, 0.0008, 0.0012, 0.0015, 0.002, 0.002});
const ChromaticAberrationInfo ca_wide_2(
    13.142, RepairSteps(11, 0.81),
    {0, 0.000040953, 0.000085745, 0.000110765, 0.000136, 0.000156895, 0.0002318, 0.000276115, 0.000305365, 0.00039779,
     0.000302185},
    {0, 0.000164945, 0.00016573, 0.0003121, 0.00078542, 0.001436, 0.0019572, 0.0021867, 0.0018135, 0.003108, 0.003286});
const ChromaticAberrationInfo ca_wide_1(
    6.2, RepairSteps(11, 0.39),
    {0, 0.000050953, 0.00007745, 0.000090745, 0.00011876, 0.00014895, 0.00018715, 0.00019015, 0.00022612, 0.00022448,
     0.00022895},
    {0, 0.00015, 0.00018, 0.000354, 0.000678, 0.000748, 0.0009363, 0.0013436, 0.0009598, 0.001178, 0.0012});
const ChromaticAberrationInfo ca_by_family(
    4.712, RepairSteps(11, 0.33),
    {0, 0.000083953, 0.00014745, 0.00014745, 0.00018876, 0.00055895, 0.00018715, 0.00013015, 0.00013015, 0.00013015,
     0.00013015},
    {0, 0.0000102, 0.000018, 0.0000204, 0.00000348, 0.0000928, 0.0004163, 0.0010836, 0.00010836, 0.00010836,
     0.00010836});
const ChromaticAberrationInfo ca_wide_3(
    6.4, RepairSteps(11, 0.4), {0, 0, 0, 0, 0.000035, 0.000041, 0.00007, 0.000095, 0.000107, 0.00011, 0.00012},
    {0, 0, 0, 0, 0.000032, 0.000052, 0.000111, 0.000165, 0.000197, 0.000252, 0.000365});

template <typename T>
cv::Vec<T, 3> HighlightRecovery(cv::Vec<T, 3> p, T W) {
  const int c0 = p[0], c1 = p[1], c2 = p[2];
  // The first and third channels decide; a pixel with both at or below W is returned unchanged.
  if (c0 <= W && c2 <= W) return p;
  const int S = c0 + c1 + c2;
  // The pixel is split into its sum S and two colour differences, a and b. Only a and b are scaled
  // afterwards, so the sum survives apart from rounding and the final limits.
  float b = static_cast<float>(2 * c0 - c2 - c1);
  float a = static_cast<float>(c2 - c1) * 1.732058f;
  // A grey pixel has a = b = 0, and the ratio below would be 0 / 0.
  if (!(c0 == c1 && c1 == c2)) {
    const int k0 = std::min<int>(c0, W), k1 = std::min<int>(c1, W), k2 = std::min<int>(c2, W);
    const float a2 = static_cast<float>(k2 - k1) * 1.732058f;
    const float b2 = static_cast<float>(2 * k0 - k2 - k1);
    // The root compares colour strength after clipping to W with the strength before. For (1200,
    // 1000, 800) and W = 1000 it is 0.577, so t = 0.423 and f = 0.821.
    const float t = 1.f - std::sqrt((a2 * a2 + b2 * b2) / (a * a + b * b));
    const float f = 1.f - t * t;
    a *= f;
    b *= f;
  }
  // Undoes the split with the reduced differences. The example becomes (1164, 1000, 836), again
  // with the sum 3000; a channel can therefore remain above W.
  const float o = static_cast<float>(S) / 3.f - b / 6.f;
  const float d = a / 3.464116f;
  auto clamp = [](double v) { return static_cast<T>(v <= 0 ? 0 : v > 65535 ? 65535 : v); };
  cv::Vec<T, 3> r;
  r[2] = clamp(std::nearbyint(o + d));
  r[1] = clamp(std::nearbyint(o - d));
  r[0] = clamp(std::nearbyint(static_cast<double>(S) / 3.0 + static_cast<double>(b) / 3.0));
  return r;
}

// The template's body is in a .cpp file, so other translation units can link just the
// instantiations named here.
template CAMFX_API cv::Vec<unsigned short, 3> HighlightRecovery<unsigned short>(cv::Vec<unsigned short, 3>,
                                                                                unsigned short);

aError HighlightRecoveryCPU(const cv::Mat& in, cv::Mat& out, uint16_t white) {
  const auto start = std::chrono::steady_clock::now();
  // A buffer that already fits is kept, which is what lets out be the same image as in.
  if (!(out.rows == in.rows && out.cols == in.cols && out.type() == in.type()) || out.data == nullptr)
    out.create(in.rows, in.cols, in.type());
  // An odd size is logged, but the image is still processed; nothing below depends on even sides.
  if (in.rows % 2 != 0 || in.cols % 2 != 0) LLOGE << "vxc: odd size";
  const int n = static_cast<int>(in.total());
  // The loop runs over one flat index, so both buffers must have no gaps between rows. An input
  // with gaps is cloned, and an output with gaps gets a temporary that is copied back at the end.
  const cv::Mat src = in.isContinuous() ? in : in.clone();
  const auto* s = src.ptr<cv::Vec<uint16_t, 3>>();
  cv::Mat dst = out.isContinuous() ? out : cv::Mat(in.size(), in.type());
  auto* d = dst.ptr<cv::Vec<uint16_t, 3>>();
  tbb::parallel_for(tbb::blocked_range<int>(0, n), [&](const tbb::blocked_range<int>& r) {
    for (int i = r.begin(); i < r.end(); ++i) d[i] = HighlightRecovery<unsigned short>(s[i], white);
  });
  if (dst.data != out.data) dst.copyTo(out);
  if (verbose) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    LLOGI << "Highlight Recovery: " << static_cast<int>(ms.count());
  }
  return aError(kOk, "", "vxc");
}

ChromaticAberrationInfo CaInfoFromLensType(crv::Lens::LENSTYPE type) {
  const unsigned id = LensIDFromLensType(type);
  // Example: type 41 has id 0x50A0, which gives family 10, kind 1 and model 1, and so
  // ca_fisheye_1.
  const unsigned family = id >> 11, kind = (id >> 5) & 3u, model = (id >> 7) & 15u;
  // Must come before the kind and model tests: 0x8880 (family 17) and 0x5880 (family 11) have kind
  // 0 and model 1 and would otherwise get ca_wide_1.
  if (family == 17 || family == 11) return ca_by_family;
  if (kind == 1 && model == 1) return ca_fisheye_1;
  if (kind == 0 && model == 3) return ca_wide_3;
  if (kind == 0 && model == 2) return ca_wide_2;
  if (kind == 0 && model == 1) return ca_wide_1;
  LLOGW << "vxc: no chroma aberration info for this lens type. ";
  // The empty radius list is the sign for no table; RawChromaticAberrationFix tests it before
  // sampling.
  return ChromaticAberrationInfo();
}

namespace {

// Radial shift (table units) at distance d: linear between the samples, the
// last value beyond them.
inline void CaShiftsAt(const ChromaticAberrationInfo& info, double d, double& red, double& blue) {
  // The table must not be empty, or n - 1 would wrap around.
  const size_t n = info.radius.size();
  for (size_t j = 1; j < n; ++j) {
    if (d < info.radius[j]) {
      // The radii must rise strictly, since their difference is the divisor. In ca_fisheye_1, d =
      // 1.3 lies halfway between 1.2 and 1.4, so 0.0001 and 0.0005 in the first shift list give
      // 0.0003.
      const double f = (d - info.radius[j - 1]) / (info.radius[j] - info.radius[j - 1]);
      red = f * info.red_shift[j] + (1 - f) * info.red_shift[j - 1];
      blue = f * info.blue_shift[j] + (1 - f) * info.blue_shift[j - 1];
      return;
    }
  }
  red = info.red_shift[n - 1];
  blue = info.blue_shift[n - 1];
}

// Bilinear sample of one colour plane (every second row and column from
// `site`) of a lens image at the displaced position q, clamped into it.
inline uint16_t CaPlaneSample(const cv::Mat& src, int row0, int w, int h, cv::Point site, cv::Point2f q) {
  // q counts rows from the top of its own lens image; row0 is added at the read. Clamping here
  // keeps the sample from reaching into the neighbouring lens image.
  const float qx = std::min(std::max(q.x, static_cast<float>(site.x)), static_cast<float>(w - 1));
  const float qy = std::min(std::max(q.y, static_cast<float>(site.y)), static_cast<float>(h - 1));
  // Converts to plane coordinates, where neighbours of one colour are 1 apart. With site.x = 1 and
  // q.x = 6, u is 2.5, so columns 5 and 7 are blended equally.
  const float u = (qx - site.x) / 2.f, t = (qy - site.y) / 2.f;
  const int i = static_cast<int>(u), j = static_cast<int>(t);
  const float fx = u - i, fy = t - j;
  // At the right or bottom edge the next sample would lie outside the plane, so the last one is
  // used twice.
  const int i1 = std::min(i + 1, w / 2 - 1), j1 = std::min(j + 1, h / 2 - 1);
  auto P = [&](int pi, int pj) {
    return static_cast<float>(src.at<uint16_t>(row0 + site.y + 2 * pj, site.x + 2 * pi));
  };
  const float v = (1 - fx) * (1 - fy) * P(i, j) + fx * (1 - fy) * P(i1, j) + (1 - fx) * fy * P(i, j1) +
                  fx * fy * P(i1, j1);
  return static_cast<uint16_t>(v);
}

}  // namespace

// Shifts and radii are in pixels and the radii must be in rising order. The map holds the position
// to read from, so a positive shift fetches from farther out and moves the content toward the
// centre.
aError ChannelWarp(cv::Mat& image, const std::vector<double>& shifts, const std::vector<double>& radii) {
  if (image.empty() || radii.empty() || shifts.size() < radii.size()) {
    LLOGE << "vxc: an image and a shift for every radius are needed";
    return aError(kInvalidParam, "", "vxc");
  }
  cv::Mat map(image.size(), CV_32FC2);
  const double cx = (image.cols - 1) / 2.0, cy = (image.rows - 1) / 2.0;
  const size_t n = radii.size();
  tbb::parallel_for(tbb::blocked_range<int>(0, image.rows), [&](const tbb::blocked_range<int>& r) {
    for (int y = r.begin(); y < r.end(); ++y) {
      cv::Vec2f* m = map.ptr<cv::Vec2f>(y);
      for (int x = 0; x < image.cols; ++x) {
        const double dx = x - cx, dy = y - cy;
        const double dist = std::sqrt(dx * dx + dy * dy);
        double k;
        if (radii[n - 1] <= dist) {
          k = shifts[n - 1];
        } else {
          size_t j = 0;
          while (j < n && !(dist <= radii[j])) ++j;
          // At or inside the first radius there is no interval: no shift.
          if (j == 0) {
            k = 0;
          } else {
            // With radii 0, 100, 200 and shifts 0, 1, 3, a distance of 150 gives f = 0.5 and k =
            // 2.
            const double f = (dist - radii[j - 1]) / (radii[j] - radii[j - 1]);
            k = f * shifts[j] + (1 - f) * shifts[j - 1];
          }
        }
        // Dividing by the distance turns (dx, dy) into a unit direction of length k; the exact
        // centre has no direction and stays put.
        const double scale = dist > 0 ? k / dist : 0.0;
        m[x] = cv::Vec2f(static_cast<float>(x + dx * scale), static_cast<float>(y + dy * scale));
      }
    }
  });
  cv::Mat out;
  // remap cannot work in place, hence the second image. Its size and type match, so the copy back
  // reuses the caller's buffer.
  cv::remap(image, out, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
  out.copyTo(image);
  return aError(kOk, "", "vxc");
}

}  // namespace color

aError RawChromaticAberrationFix(cv::InputArray in, cv::OutputArray out, const DngImageParams& params) {
  // The exposure values are not used in the correction itself; they serve as a check that the
  // parameters were filled in.
  const bool exposure_known = params.iso != 0 && params.exposure_time > 1e-7f && params.f_number > 1e-7f;
  if (exposure_known && !params.lens_offset.empty())
    return RawChromaticAberrationFix(in, out, params.lens_offset, params.raw_type);
  if (!params.lens_offset.empty()) {
    LLOGE << "vxc: invalid dng parameters. ";
    return aError(kInvalidParam, "", "vxc");
  }
  // This is not an error: kOk is returned and out is not written, so a caller with a separate
  // output must not assume that it holds an image.
  LLOGW << "vxc: no offset string, skip CA";
  return aError(kOk, "", "vxc");
}

aError RawChromaticAberrationFix(cv::InputArray in, cv::OutputArray out, std::string offset, crv::RAWTYPE raw_type) {
  const auto start = std::chrono::steady_clock::now();
  crv::Offset calibration;
  calibration.setOffset(offset);
  int n = 0;
  calibration.getCircleNum(n);
  crv::Lens::LENSTYPE type = 0;
  // The first lens decides the table for all lens images in the frame.
  if (n >= 1) calibration.getLensType(type, 0);
  const color::ChromaticAberrationInfo info = color::CaInfoFromLensType(type);
  // Returns kOk without writing out when there is no lens or no table for it.
  if (n <= 0 || info.radius.empty()) return aError(kOk, "", "vxc");

  // The frame must be a 16-bit mosaic of n lens images of even size each;
  // anything else would read outside the caller's buffer.
  const cv::Mat given = in.getMat();
  if (given.empty() || given.type() != CV_16UC1 || given.cols % 2 != 0 || given.rows % n != 0 ||
      (given.rows / n) % 2 != 0) {
    LLOGE << "vxc: invalid input";
    return aError(kInvalidParam, "", "vxc");
  }
  const cv::Mat src = given.isContinuous() ? given : given.clone();
  // In place: the output gets a buffer of its own, so that every read sees
  // the frame as it was passed in (src keeps the old one alive).
  if (out.kind() == cv::_InputArray::MAT && out.getMatRef().data == src.data) out.getMatRef().release();
  out.create(src.size(), src.type());
  cv::Mat target = out.getMat();
  // A temporary takes the result if the output has gaps between rows or still shares the source's
  // buffer; it is copied over after the last lens.
  cv::Mat dst = target.isContinuous() && target.data != src.data ? target : cv::Mat(src.size(), src.type());

  uint32_t filter = 0;
  const aError err = GetFilterFromRawType(raw_type, &filter);
  if (err.code_ != kOk) {
    LLOGE << "GetFilterFromRawType(raw_type, &filter_code)" << " failed: " << err;
    return err;
  }
  cv::Point red(0, 0), blue(1, 1);
  for (int p = 0; p < 4; ++p) {
    // The pattern holds two bits for each site of the 2x2 cell, lowest bits first: p & 1 is the
    // column and p >> 1 the row. A low byte of 0x94 reads 0, 1, 1, 2, which puts red at (0, 0) and
    // blue at (1, 1).
    const unsigned colour = (filter >> (2 * p)) & 3u;
    if (colour == 0) red = cv::Point(p & 1, p >> 1);
    if (colour == 2) blue = cv::Point(p & 1, p >> 1);
  }

  // The lens images are stacked vertically, so the centre and radii are computed for one image of
  // height h.
  const int h = src.rows / n, w = src.cols;
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
  // Pixels per table unit, from the longer side. A side of 4712 and a frame_size of 4.712 give
  // 1000, so D = 1.2 is 1200 pixels from the centre.
  const double s = std::max(h, w) / info.frame_size;
  for (int k = 0; k < n; ++k) {
    const int row0 = k * h;
    // Tasks take whole pairs of rows, so no 2x2 cell is split, and they read from src while
    // writing to dst, so their order does not matter.
    tbb::parallel_for(tbb::blocked_range<int>(0, h / 2), [&](const tbb::blocked_range<int>& r) {
      for (int v = r.begin(); v < r.end(); ++v) {
        const int y0 = 2 * v;
        const uint16_t* s0 = src.ptr<uint16_t>(row0 + y0);
        const uint16_t* s1 = src.ptr<uint16_t>(row0 + y0 + 1);
        uint16_t* d0 = dst.ptr<uint16_t>(row0 + y0);
        uint16_t* d1 = dst.ptr<uint16_t>(row0 + y0 + 1);
        for (int x0 = 0; x0 < w; x0 += 2) {
          // Measured at the cell's top left photosite and shared by its red and blue sites.
          const double D = std::sqrt((x0 - cx) * (x0 - cx) + (y0 - cy) * (y0 - cy)) / s;
          double R = 0, B = 0;
          color::CaShiftsAt(info, D, R, B);
          // All four photosites are copied first; the red and blue ones are then overwritten, and
          // the other two keep their values.
          d0[x0] = s0[x0];
          d0[x0 + 1] = s0[x0 + 1];
          d1[x0] = s1[x0];
          d1[x0 + 1] = s1[x0 + 1];
          // D is never 0 on an even-sized image (the centre lies between
          // photosites); guard anyway so a zero shift stays a zero shift.
          auto moved = [&](cv::Point site, double shift) {
            const double qx = x0 + site.x, qy = y0 + site.y;
            // Shift and D are both in table units, so the ratio applies directly to pixel offsets.
            // A shift of 0.0007 at D = 1.4 gives 0.0005, and a site 1400 pixels out reads 0.7
            // pixels farther out.
            const double gain = D > 0 ? shift / D : 0.0;
            return cv::Point2f(static_cast<float>(qx + (qx - cx) * gain), static_cast<float>(qy + (qy - cy) * gain));
          };
          uint16_t* dr = (red.y == 0 ? d0 : d1) + x0 + red.x;
          uint16_t* db = (blue.y == 0 ? d0 : d1) + x0 + blue.x;
          *dr = color::CaPlaneSample(src, row0, w, h, red, moved(red, R));
          *db = color::CaPlaneSample(src, row0, w, h, blue, moved(blue, B));
        }
      }
    });
  }
  if (dst.data != target.data) dst.copyTo(target);
  if (verbose) {
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    LLOGI << "Chromatic Aberration Fix: " << ms.count();
  }
  return aError(kOk, "", "vxc");
}

aError HighlightRecovery(cv::InputArray in, cv::OutputArray out, uint16_t white) {
  // getMatRef at the end needs an output that really is a cv::Mat, so other array kinds are turned
  // away first.
  if (in.kind() != cv::_InputArray::MAT || out.kind() != cv::_InputArray::MAT) {
    LLOGE << "vxc: only support CPU";
    return aError(kUnsupport, "", "vxc");
  }
  const cv::Mat src = in.getMat();
  if (src.empty() || src.type() != CV_16UC3) {
    LLOGE << "vxc: invalid input";
    return aError(kInvalidParam, "", "vxc");
  }
  // Each pixel is read once, before its own result is written, so an
  // in-place call needs no second buffer.
  return color::HighlightRecoveryCPU(src, out.getMatRef(), white);
}

aError Saturation(cv::Mat& image, int amount) {
  if (image.empty() || image.type() != CV_8UC3) return aError(kInvalidParam, "", "vxc");
  if (amount == 0) return aError(kOk, "", "vxc");
  const auto start = std::chrono::steady_clock::now();
  // The strength becomes a factor with 128 as full scale: 50 gives 64, and anything above 100
  // gives 128.
  const int k = amount > 100 ? 128 : amount < -100 ? -128 : static_cast<int>(amount * 1.28);
  uint8_t A[128], B[256];
  // Weight by saturation: 10 at both ends, with a plateau of 32 for s from 32 to 50, so moderately
  // coloured pixels change most.
  for (int s = 0; s < 128; ++s) A[s] = static_cast<uint8_t>(std::min(std::max(std::min(s, 82 - s), 10), 32));
  // Weight by lightness: rises to 16 at L = 16, stays there up to 184 and falls to 0 at 215, which
  // leaves near-white pixels alone.
  for (int L = 0; L < 256; ++L) B[L] = static_cast<uint8_t>(std::max(0, std::min({L, 16, (216 - L) / 2})));
  tbb::parallel_for(tbb::blocked_range<int>(0, image.rows), [&](const tbb::blocked_range<int>& r) {
    for (int y = r.begin(); y < r.end(); ++y) {
      uint8_t* row = image.ptr<uint8_t>(y);
      for (int x = 0; x < image.cols; ++x) {
        uint8_t* p = row + 3 * x;
        const int c0 = p[0], c1 = p[1], c2 = p[2];
        const int mx = c1 > std::max(c0, c2) ? c1 : (c2 >= c0 ? c2 : c0);
        const int mn = c1 < std::min(c0, c2) ? c1 : (c0 >= c2 ? c2 : c0);
        const int sum = c0 + 2 * c1 + c2;
        const int L = sum < 4 ? 1 : sum >> 2;
        // The product is at most 255 * 127 = 32385 and fits int16_t; the + 1 avoids a division by
        // 0 for black.
        const int s = static_cast<int16_t>((mx - mn) * 127) / static_cast<int16_t>(mx + 1);
        // At most 16 * 32 * 128 = 65536, which the shift by 16 below turns into a factor of 1.
        const int g = B[L] * A[std::min(s, 127)] * k;
        if (g <= 0) continue;
        // The largest channel stays and the others move away from it. With amount 100, (200, 150,
        // 100) has L = 150, s = 63 and g = 16 * 19 * 128 = 38912, and becomes (200, 121, 41).
        for (int c = 0; c < 3; ++c)
          if (p[c] != mx) p[c] = static_cast<uint8_t>(std::min(std::max(p[c] - (((mx - p[c]) * g) >> 16), 0), 255));
      }
    }
  });
  if (verbose) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    LLOGI << "Vibrance: " << static_cast<int>(ms.count());
  }
  return aError(kOk, "", "vxc");
}

namespace dev {

aError RemovePurpleFringe(cv::Mat& image) {
  if (image.empty() || image.type() != CV_8UC3) return aError(kInvalidParam, "", "vxc");
  cv::Mat mask(image.size(), CV_32FC1);
  const float span = 1.f - 0.9f;
  // The mask is 0 up to 90 percent of full scale in the first channel and rises to 1 at 255. It is
  // finished before any pixel changes, because the blur needs the neighbours' original values.
  for (int y = 0; y < image.rows; ++y) {
    const uint8_t* row = image.ptr<uint8_t>(y);
    float* m = mask.ptr<float>(y);
    for (int x = 0; x < image.cols; ++x)
      m[x] = std::min(std::max((static_cast<float>(row[3 * x]) / 255.f - 0.9f) / span, 0.f), 1.f);
  }
  cv::Mat blurred;
  // Spreads the mask by two pixels, so that fringe pixels next to a bright area are reached
  // although they are darker themselves.
  cv::blur(mask, blurred, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  tbb::parallel_for(tbb::blocked_range<int>(0, image.rows), [&](const tbb::blocked_range<int>& r) {
    for (int y = r.begin(); y < r.end(); ++y) {
      uint8_t* row = image.ptr<uint8_t>(y);
      const float* bm = blurred.ptr<float>(y);
      for (int x = 0; x < image.cols; ++x) {
        uint8_t* p = row + 3 * x;
        const int h = static_cast<int>(bm[x] * 255.f);
        // Acts where the middle channel is the lowest of the three, which is what makes a pixel
        // purple, and a bright area is near.
        if (h > 0 && p[1] < p[0] && p[1] < p[2]) {
          // h caps the cut in the first channel, and the cut in the third is at most about a third
          // of that. For (200, 100, 150) and h = 150, l = 100 and m = 33, which gives (100, 100,
          // 117).
          const int l = std::min(p[0] - p[1], h);
          const int m = std::min(p[2] - p[1], static_cast<int>(static_cast<float>(l) * 0.33f));
          // Ties the first cut to the second: if the third channel is barely above the middle one,
          // m and t are small and the first channel keeps most of its value. Neither channel can
          // fall below the middle one.
          const int t = static_cast<int>(static_cast<float>(m) / 0.15f);
          p[0] = static_cast<uint8_t>(p[0] - std::min(l, t));
          p[2] = static_cast<uint8_t>(p[2] - m);
        }
      }
    }
  });
  return aError(kOk, "", "vxc");
}

}  // namespace dev
}  // namespace isp
}  // namespace vxc
