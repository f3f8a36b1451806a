/*
 * Turns image patches into the float maps a correlation filter works on. GetFeatureMap builds the
 * per-cell maps of a patch in the order of the configured types, while GetScaleFeature makes one
 * feature of one type from an image region sampled around a centre. Colour names come from a table
 * that is loaded from a file once and shared by the whole process under a lock; the other features
 * keep no state here.
 */
#include "trackerv2/library/cf_kit/feature_maps.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <opencv2/imgproc.hpp>

#include "trackerv2/library/cf_kit/fhog.h"
#include "trackerv2/operations/resize_patch.h"

namespace vxt {

namespace {

constexpr int kColorCount = 32768;
constexpr int kColorNames = 10;
constexpr float kByteScale = 0.003921569f;

// Reads a whole table or nothing: every one of the 32768 lines must hold
// exactly 10 numbers.
std::unique_ptr<float[]> ReadColorNames(const std::string& path) {
  // An empty path fails like an unreadable file, so ColorNamesTable remembers it as a failure too.
  if (path.empty()) return nullptr;
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  std::unique_ptr<float[]> table(new float[kColorCount * kColorNames]);
  char line[1024];
  bool ok = true;
  for (int r = 0; r < kColorCount && ok; ++r) {
    if (std::fgets(line, sizeof(line), f) == nullptr) {
      ok = false;
      break;
    }
    const char* p = line;
    for (int k = 0; k < kColorNames; ++k) {
      char* end = nullptr;
      // strtof sets errno on a range error but does not clear it on success, so an old value would
      // reject a good number.
      errno = 0;
      const float v = std::strtof(p, &end);
      // end == p catches a line with too few numbers. The finite test is needed because strtof
      // also accepts "inf" and "nan".
      if (end == p || errno == ERANGE || !std::isfinite(v)) {
        ok = false;
        break;
      }
      table[r * kColorNames + k] = v;
      p = end;
    }
    if (ok) {
      while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
      // Anything after the tenth number rejects the table; the end of the string is accepted so
      // that the last line may lack a newline.
      ok = *p == '\n' || *p == '\0';
    }
  }
  std::fclose(f);
  return ok ? std::move(table) : nullptr;
}

// The process-wide table. The first call that needs it decides for the
// whole process: a table it loads is kept, and a file it cannot open or
// read whole leaves the process without colour names, whatever later calls
// name, so that every patch of a run has the same number of maps.
const float* ColorNamesTable(const std::string& path) {
  static std::mutex mutex;
  static std::unique_ptr<float[]> table;
  static bool failed = false;
  // Held while the file is read, so threads that arrive together wait and see one outcome. The
  // returned pointer is used after the lock is released, which works because a loaded table is not
  // replaced.
  std::lock_guard<std::mutex> lock(mutex);
  if (!table && !failed) {
    table = ReadColorNames(path);
    failed = !table;
  }
  return table.get();
}

void ToUnitRange(const cv::Mat& src8, cv::Mat& out) {
  // Byte 0 becomes -0.5 and byte 255 about 0.5; the channel count is kept.
  src8.convertTo(out, CV_MAKETYPE(CV_32F, src8.channels()), kByteScale, -0.5);
}

}  // namespace

// Appends to out without clearing it, so the order of the configured types is the order of the
// maps. Types without a branch here, such as kFeatureRGB, add nothing.
void GetFeatureMap(const cv::Mat& patch, const CfFeatureCfg& cfg, std::vector<cv::Mat>& out) {
  for (CfFeatureType type : cfg.feature_types) {
    if (type == kFeatureColorNames) {
      // A separate vector is needed because GetColorNamesFeature replaces its output, which would
      // discard the maps already gathered.
      std::vector<cv::Mat> names;
      GetColorNamesFeature(names, patch, cfg);
      out.insert(out.end(), names.begin(), names.end());
    } else if (type == kFeatureGray) {
      cv::Mat grey;
      GetGrayScaleFeature(grey, patch, cfg.cell_size);
      out.push_back(grey);
    } else if (type == kFeatureHOG) {
      GetHogFeatureSlices(out, patch, cfg.cell_size, 9, 27, 0.2f);
    }
  }
}

void GetGrayScaleFeature(cv::Mat& out, const cv::Mat& patch, int cell) {
  cv::Mat small;
  // One output pixel per whole cell: 50 pixels with a cell of 4 give 12.
  vxa::ResizePatch(patch, small, cv::Size(patch.cols / cell, patch.rows / cell), vxa::kPatchResizeLinear);
  cv::Mat grey = small;
  if (small.channels() > 1) cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
  ToUnitRange(grey, out);
}

void GetColorNamesFeature(std::vector<cv::Mat>& out, const cv::Mat& patch, const CfFeatureCfg& cfg) {
  const float* table = ColorNamesTable(cfg.color_names_path);
  // The index is built from three 8-bit channels; another patch has none.
  if (table == nullptr || patch.type() != CV_8UC3) return;
  const int R = patch.rows;
  const int C = patch.cols;
  const int t = cfg.cell_size;
  // Integral image of the per-pixel colour names, ten channels.
  std::vector<float> S(static_cast<size_t>(R + 1) * (C + 1) * kColorNames, 0.0f);
  // The sums have one more row and column than the patch; row 0 and column 0 stay zero, so cells
  // on the top and left edges need no special case.
  auto at = [&](int r, int c) { return &S[(static_cast<size_t>(r) * (C + 1) + c) * kColorNames]; };
  for (int r = 0; r < R; ++r) {
    const cv::Vec3b* px = patch.ptr<cv::Vec3b>(r);
    for (int c = 0; c < C; ++c) {
      // Five bits per channel, with channel 2 lowest: channel values 8, 16, 255 give 31 + 32 * 2 +
      // 1024 * 1 = 1119. The largest index is 32767, the table's last row.
      const int index = (px[c][2] >> 3) + 32 * (px[c][1] >> 3) + 1024 * (px[c][0] >> 3);
      const float* names = table + index * kColorNames;
      float* s = at(r + 1, c + 1);
      const float* up = at(r, c + 1);
      // This pass sums down the columns only; the next one adds from left to right, and both are
      // needed before a corner holds the sum of its whole rectangle.
      for (int k = 0; k < kColorNames; ++k) s[k] = up[k] + names[k];
    }
  }
  for (int r = 1; r <= R; ++r) {
    for (int c = 1; c <= C; ++c) {
      float* s = at(r, c);
      const float* left = at(r, c - 1);
      for (int k = 0; k < kColorNames; ++k) s[k] += left[k];
    }
  }
  // Rounds down, so pixels past the last whole cell at the right and bottom are left out.
  const int rows = static_cast<int>(R / static_cast<float>(t));
  const int cols = static_cast<int>(C / static_cast<float>(t));
  const float area = static_cast<float>(t * t);
  std::vector<cv::Mat> maps(kColorNames);
  for (cv::Mat& m : maps) m.create(rows, cols, CV_32F);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      const float* a = at(i * t, j * t);
      const float* b = at(i * t + t, j * t);
      const float* c = at(i * t, j * t + t);
      const float* d = at(i * t + t, j * t + t);
      // Four corners give the cell's sum whatever its size; dividing by the area makes it a mean.
      for (int k = 0; k < kColorNames; ++k) maps[k].at<float>(i, j) = (a[k] - b[k] - c[k] + d[k]) / area;
    }
  }
  out = std::move(maps);
}

// A type without a case leaves out untouched, so the caller must not take an old value for a
// result.
void GetScaleFeature(CfFeatureType type, const cv::Mat& image, const cv::Point_<float>& centre,
                     const cv::Size& sample, int cell, const cv::Size& model, cv::Mat& out) {
  switch (type) {
    case kFeatureHOG:
      GetScaleFeatureHOG(image, centre, sample, cell, model, out);
      break;
    case kFeatureGray:
      GetScaleFeatureGray(image, centre, sample, cell, model, out);
      break;
    case kFeatureRGB:
      GetScaleFeatureRGB(image, centre, sample, cell, model, out);
      break;
    default:
      break;
  }
}

void GetScaleFeatureHOG(const cv::Mat& image, const cv::Point_<float>& centre, const cv::Size& sample, int cell,
                        const cv::Size& model, cv::Mat& out) {
  cv::Mat patch;
  // Sampled at the full model size because the HOG call takes the cell size itself; the grey and
  // RGB versions divide the model by the cell while sampling.
  vxa::SamplePatch(image, centre, sample, model, patch);
  GetHogFeatureStack(out, patch, cell, 9, 31, 0.2f);
}

void GetScaleFeatureGray(const cv::Mat& image, const cv::Point_<float>& centre, const cv::Size& sample, int cell,
                         const cv::Size& model, cv::Mat& out) {
  cv::Mat grey, patch;
  // OpenCV's BGR-to-grey conversion also takes four channels and leaves the fourth out.
  cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
  vxa::SamplePatch(grey, centre, sample, cv::Size(model.width / cell, model.height / cell), patch);
  ToUnitRange(patch, out);
}

void GetScaleFeatureRGB(const cv::Mat& image, const cv::Point_<float>& centre, const cv::Size& sample, int cell,
                        const cv::Size& model, cv::Mat& out) {
  cv::Mat patch;
  vxa::SamplePatch(image, centre, sample, cv::Size(model.width / cell, model.height / cell), patch);
  // Keeps the image's channels together in one map, where the grey version yields a single
  // channel.
  ToUnitRange(patch, out);
}

}  // namespace vxt
