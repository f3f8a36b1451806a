/*
 * Keeps the models, the candidate styles, the smoothed table and the frame counter of one grading
 * session together. Open comes first: after a failed one, Process and the previews answer
 * kUninited. A caller then grades by candidate index or by a StyleDescriptor, which may come from
 * another wrapper's GetStyleByIndex. Both forms share the frame counter that decides when a style
 * is derived again.
 */
#pragma once

// Colour-grades video frames in a style taken from a style base: the frame's
// deep feature picks the most similar base entries, whose styles become the
// candidates; the chosen style vector drives a colour-preset model that
// re-colours the identity lookup table every few frames, and the
// time-smoothed table is applied to every frame.

#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "Utils/aError.h"
#include "Utils/camfx_api.h"
#include "Utils/enums.h"
#include "corevideo/corevideo.h"
#include "isp/neural_lut_smooth/neural_lut_smooth.h"

namespace vxa {
class NeuralPresetContext;
class DeepFeatureExtractorContext;
class VectorDatabase;
}  // namespace vxa

struct NeuralLutParam {
  int width = 0;
  int height = 0;
  vxc::eComputeType compute_type = vxc::CPU;
  std::string preset_model_path;
  std::string feature_model_path;
  std::string style_base_path;
  float total_strength = 1.0f;
  float luminance_strength = 1.0f;
  float lut_update_weight = 1.0f;
  int style_search = -1;  // -1: the style vector is never re-derived from the frames
  int lut_interval = 1;
  // One candidate is enough, but Open refuses 0 with kInvalidParam.
  int top_k = 1;
  vxc::ePixelFormat pixel_format = vxc::BGR24;
  bool flip_vertical = false;
};

// Members that stay inside the library although the class is exported.
#define VXB_NEURAL_LUT_PRIVATE __attribute__((visibility("hidden")))

namespace vxb {

// (style file name, style vector, style-base entry).
using StyleDescriptor = std::tuple<std::string, Eigen::VectorXf, int>;

class CAMFX_API NeuralLutWrapper {
 public:
  NeuralLutWrapper();
  // Defined out of line because VectorDatabase is incomplete here and unique_ptr needs the full
  // type to delete it.
  ~NeuralLutWrapper();
  NeuralLutWrapper(const NeuralLutWrapper&) = delete;
  NeuralLutWrapper& operator=(const NeuralLutWrapper&) = delete;

  int InitModelContext(const NeuralLutParam& param);
  // Fails in two ways: a missing preset model returns kInvalidParam, while a missing style base
  // throws std::runtime_error, so callers must handle both.
  vxc::aError Open(const NeuralLutParam& param);

  void GetTopkStyleData(const cv::Mat& image, std::vector<int>& entries, std::vector<Eigen::VectorXf>& vectors,
                        std::vector<std::string>& names);
  cv::Mat GetStyleVecByIndex(const cv::Mat& image, const Eigen::VectorXf& style, int entry, std::string style_fn);

  vxc::aError Process(const cv::Mat& in, cv::Mat& out, int index);
  // With style search on, a style whose entry is not among the frame's five nearest needs a
  // transferred vector under its name; without one the frame gets kInvalidParam.
  vxc::aError Process(const cv::Mat& in, cv::Mat& out, StyleDescriptor& style);
  // A null buffer on either side gives kInvalidParam and leaves the output untouched.
  vxc::aError Process(::corevideo::PixelBuffer* in, ::corevideo::PixelBuffer* out, int index);
  vxc::aError Process(::corevideo::PixelBuffer* in, ::corevideo::PixelBuffer* out, StyleDescriptor& style);
  vxc::aError ProcessStaticPreview(const cv::Mat& in, std::vector<cv::Mat>& previews, std::vector<std::string>* names);
  vxc::aError ProcessStaticPreview(const cv::Mat& in, std::vector<cv::Mat>& previews, std::vector<std::string>& names);
  vxc::aError ProcessStaticPreview(::corevideo::PixelBuffer* in, std::vector<cv::Mat>& previews,
                                   std::vector<std::string>* names);
  vxc::aError Reset(int width, int height);
  void ResetFrameIndex();
  // An index past the list yields an empty name and a zero-length vector rather than an error, so
  // check the vector's size before use.
  StyleDescriptor GetStyleByIndex(int index);
  cv::Mat GetCurrentLutMat();
  void SetLutMat(cv::Mat& lut);
  static cv::Mat CvPixelBufferRefToCVMat(::corevideo::PixelBuffer* const& buffer, uint64_t height, uint64_t width,
                                         int type);

 private:
  VXB_NEURAL_LUT_PRIVATE vxc::aError UpdateLut(const cv::Mat& thumbnail, const cv::Mat& identity, const cv::Mat& style, cv::Mat& lut);
  VXB_NEURAL_LUT_PRIVATE cv::Mat QueryVector(const cv::Mat& image);
  VXB_NEURAL_LUT_PRIVATE vxc::aError ProcessLocked(const cv::Mat& view, cv::Mat* out_mat, ::corevideo::PixelBuffer* in,
                            ::corevideo::PixelBuffer* out, const std::string& fn, const Eigen::VectorXf& vec,
                            int entry, int index, bool by_index, const char* empty_message);
  VXB_NEURAL_LUT_PRIVATE vxc::aError PreviewLocked(const cv::Mat& image, std::vector<cv::Mat>& previews, std::vector<std::string>* names);

  std::shared_ptr<vxa::NeuralPresetContext> preset_ctx_;
  std::shared_ptr<vxa::DeepFeatureExtractorContext> feature_ctx_;
  std::unique_ptr<vxa::VectorDatabase> style_base_;
  std::vector<int> sty_entry_idx_;
  std::vector<std::string> sty_fns_;
  std::vector<Eigen::VectorXf> sty_vecs_;
  // Counted in processed frames as 6 x lut_interval: an interval of 2 gives 12, so the style is
  // derived at frame 0 and again at frame 12.
  int search_interval_ = -1;
  // Must restart when the candidate changes, or the first frame after the switch would still carry
  // the former style's colours.
  vxc::NeuralLutSmooth lut_smooth_;
  int lut_interval_ = 1;
  int init_status_ = -1;
  int width_ = 0, height_ = 0;
  // A refused frame does not advance this, so a failed derivation at frame 12 is tried again on
  // the next call.
  int frame_idx_ = 0;
  int top_k_ = 1;
  float total_strength_ = 1.0f, luminance_strength_ = 1.0f, lut_update_weight_ = 1.0f;
  cv::Mat style_mat_;
  int cur_style_idx_ = -1;
  vxc::ePixelFormat pixel_format_ = vxc::BGR24;
  vxc::UpdateNeuralLutFn update_lut_fn_;
  bool flip_vertical_ = false;
  std::mutex mutex_;
};

}  // namespace vxb
