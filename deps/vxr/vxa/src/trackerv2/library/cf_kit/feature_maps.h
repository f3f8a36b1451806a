#pragma once

// Feature maps of the correlation-filter tracker: per-cell maps of a patch
// for the translation filter, and one scaled sample's features for the
// scale filter.

#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

namespace vxt {

enum CfFeatureType : int {
  kFeatureHOG = 0,
  kFeatureGray = 1,
  kFeatureRGB = 2,
  kFeatureColorNames = 3,
};

struct CfFeatureCfg {
  // Features of the translation filter, in output order.
  std::vector<CfFeatureType> feature_types = {kFeatureGray, kFeatureHOG};
  // Cell size in pixels of the HOG, grey and colour-names maps.
  int cell_size = 4;
  // Text file of the colour-names table: 32768 lines of 10 tab-separated
  // numbers, line r for the colour r = R / 8 + 32 * (G / 8) + 1024 * (B / 8).
  std::string color_names_path;
};

// Appends the maps of every listed feature, (R / cell) x (C / cell) each:
// HOG 27 maps, grey 1, colour names 10 (none when the process has no
// colour-names table); RGB is not a translation feature.
void GetFeatureMap(const cv::Mat& patch, const CfFeatureCfg& cfg, std::vector<cv::Mat>& out);
// The grey map in -0.5 .. 0.5 of the patch resized to one pixel per cell.
void GetGrayScaleFeature(cv::Mat& out, const cv::Mat& patch, int cell);
// The 10 colour-names maps of a BGR patch, each the mean of its cells. The
// table is read once per process, from the path of the first call: a
// missing, short or damaged file leaves the process without colour names,
// and out is then left untouched by this and every later call.
void GetColorNamesFeature(std::vector<cv::Mat>& out, const cv::Mat& patch, const CfFeatureCfg& cfg);

// Features of the `sample`-sized region around `centre`, brought to `model`
// pixels: HOG (a 1 x cells matrix of 31 channels), grey or RGB (one value per
// cell, in -0.5 .. 0.5). Other types leave out untouched.
void GetScaleFeature(CfFeatureType type, const cv::Mat& image, const cv::Point_<float>& centre,
                     const cv::Size& sample, int cell, const cv::Size& model, cv::Mat& out);
void GetScaleFeatureHOG(const cv::Mat& image, const cv::Point_<float>& centre, const cv::Size& sample, int cell,
                        const cv::Size& model, cv::Mat& out);
void GetScaleFeatureGray(const cv::Mat& image, const cv::Point_<float>& centre, const cv::Size& sample, int cell,
                         const cv::Size& model, cv::Mat& out);
void GetScaleFeatureRGB(const cv::Mat& image, const cv::Point_<float>& centre, const cv::Size& sample, int cell,
                        const cv::Size& model, cv::Mat& out);

}  // namespace vxt
