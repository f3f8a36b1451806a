/*
 * Compares the tensor shapes two networks declare with those in their descriptions, and unpacks
 * the search network's raw output maps after a run. Both back ends share these functions, so
 * CoreML and MNN runs hand the tracker the same layout: one score per cell, row by row, and four
 * side planes in the same cell order. Failures come back as codes, and the decoder touches its
 * out-parameters only once its checks have passed.
 */
#include "feartrack/fear_outputs.h"

#include <opencv2/core.hpp>

#include "feartrack/base_fear_track.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxt {

bool FearShapeMatches(const std::vector<int>& declared, const std::vector<int32_t>& listed) {
  if (declared.size() != listed.size()) return false;
  for (size_t i = 0; i < listed.size(); ++i) {
    if (declared[i] != listed[i]) return false;
  }
  return true;
}

namespace {

bool ListMatches(const std::vector<std::vector<int>>& declared, const std::vector<std::vector<int32_t>>& listed,
                 const std::vector<std::string>& names, const char* model) {
  // Tensors are paired by position, so both lists must be in the same order. A model may declare
  // more tensors than are listed, and the extra ones are not compared; an empty list matches
  // anything.
  if (declared.size() < listed.size()) {
    VXA_LOGE("the %s model has %d tensors where %d are needed\n", model, static_cast<int>(declared.size()),
             static_cast<int>(listed.size()));
    return false;
  }
  for (size_t i = 0; i < listed.size(); ++i) {
    if (!FearShapeMatches(declared[i], listed[i])) {
      VXA_LOGE("the %s model's tensor \"%s\" is not of the expected shape\n", model,
               i < names.size() ? names[i].c_str() : "");
      return false;
    }
  }
  return true;
}

}  // namespace

int FearCheckOpenedShapes(const std::vector<std::vector<int>>& template_inputs,
                          const std::vector<std::vector<int>>& template_outputs,
                          const std::vector<std::vector<int>>& search_inputs,
                          const std::vector<std::vector<int>>& search_outputs,
                          const vxa::util::ModelInfo& template_info, const vxa::util::ModelInfo& search_info) {
  // The chain stops at the first mismatch, so one failed opening logs one tensor.
  const bool ok = ListMatches(template_inputs, template_info.input_shapes, template_info.input_names, "template") &&
                  ListMatches(template_outputs, template_info.output_shapes, template_info.output_names,
                              "template") &&
                  ListMatches(search_inputs, search_info.input_shapes, search_info.input_names, "search") &&
                  ListMatches(search_outputs, search_info.output_shapes, search_info.output_names, "search");
  return ok ? 0 : kFearModelShapeMismatch;
}

int FearDecodeSearchOutputs(const vxa::FeatureMap<float>& box_map, const vxa::FeatureMap<float>& score_map,
                            cv::Size& grid, std::vector<float>& scores, std::vector<std::vector<float>>& boxes) {
  const int w = score_map.Width(), h = score_map.Height();
  // The element counts must agree with the grid too: 16 x 16 cells need exactly 256 scores and
  // 1024 box values.
  if (w <= 0 || h <= 0 || score_map.Channel() != 1 || box_map.Channel() != 4 || box_map.Width() != w ||
      box_map.Height() != h || score_map.ElementSize() != w * h || box_map.ElementSize() != 4 * w * h) {
    VXA_LOGE("the search model's outputs are not one score plane and four box planes over one grid\n");
    return kFearOutputMissing;
  }
  cv::Mat b, s;
  if (vxa::ConvertFeatureMap2Mat(box_map, vxa::kTensorFormatPlanar, &b) != 0 ||
      vxa::ConvertFeatureMap2Mat(score_map, vxa::kTensorFormatPlanar, &s) != 0 || b.channels() != 4 ||
      s.channels() != 1 || s.total() != static_cast<size_t>(w) * h || b.total() != s.total()) {
    return kFearOutputMissing;
  }
  grid = cv::Size(s.cols, s.rows);
  // A single row lets one pointer range cover the map: cell (r, c) of a grid w wide lands at r * w
  // + c, the index Update uses.
  s = s.reshape(1, 1);
  scores.assign(s.ptr<float>(), s.ptr<float>() + s.total());
  std::vector<cv::Mat> planes;
  cv::split(b, planes);
  boxes.resize(4);
  for (int k = 0; k < 4; ++k) {
    // Rows with gaps between them cannot be copied as one run of floats; clone packs them.
    cv::Mat p = planes[k].isContinuous() ? planes[k] : planes[k].clone();
    boxes[k].assign(p.ptr<float>(), p.ptr<float>() + p.total());
  }
  return 0;
}

}  // namespace vxt
