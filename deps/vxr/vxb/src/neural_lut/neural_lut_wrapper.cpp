/*
 * Gives frames the colour look of a reference style through a lookup table made by a neural
 * network. An image's deep feature is matched against the style base to find candidate styles, and
 * the chosen style vector goes with the frame to lut_smooth_, which gets new tables through the
 * UpdateLut callback. Open has to succeed before frames are processed; init_status_ records a
 * failure and makes later frames refused. The candidate lists are shared by the index-based calls,
 * the previews and GetStyleByIndex, and mutex_ keeps those calls from interleaving.
 */
#include "neural_lut/neural_lut_wrapper.h"

#include <algorithm>
#include <exception>

#include <opencv2/imgproc.hpp>

#include "hpc/cv/cvt_color.h"
#include "llog/llog.h"
#include "metal/cv_pixel_buffer_pack.h"
#include "neural_preset/deep_feature_extractor.h"
#include "neural_preset/neural_preset.h"
#include "neural_preset/neural_preset_config.h"
#include "neural_preset/vector_database.h"

namespace vxb {

namespace {

vxc::aError LutOk() { return vxc::aError(vxc::kOk, "", "vxc"); }
vxc::aError LutCode(vxc::errCode code, const std::string& message = "") { return vxc::aError(code, message, "vxc"); }

// The neighbours a style vector is re-derived from.
constexpr int kNeighbours = 5;

// Copies the vector into a 1 x n float matrix with its own memory, so the result does not depend
// on the vector's lifetime. An empty vector gives an empty matrix, which ProcessLocked refuses.
cv::Mat Row(const Eigen::VectorXf& v) {
  if (v.size() == 0) return cv::Mat();
  cv::Mat m(1, static_cast<int>(v.size()), CV_32FC1);
  std::copy(v.data(), v.data() + v.size(), m.ptr<float>());
  return m;
}

// Locks a pixel buffer's base address for the scope.
struct Lock {
  ::corevideo::PixelBuffer* b;
  // Remembers whether the lock was obtained, so that the destructor undoes only a lock that this
  // object took.
  bool locked;
  // Dereferences the buffer at once, so callers check it for null before making a Lock.
  explicit Lock(::corevideo::PixelBuffer* buffer) : b(buffer), locked(buffer->LockBaseAddress(0) == 0) {}
  ~Lock() {
    if (locked) b->UnlockBaseAddress(0);
  }
};

}  // namespace

// The style base exists from construction, empty until Open loads entries into it.
NeuralLutWrapper::NeuralLutWrapper() : style_base_(new vxa::VectorDatabase()) {}
NeuralLutWrapper::~NeuralLutWrapper() = default;

// Opens the preset network and then the feature extractor, and returns 0 only when both are open.
// A status from IsOpen is handed on as it is, and an exception derived from std::exception becomes
// -1.
int NeuralLutWrapper::InitModelContext(const NeuralLutParam& param) {
  vxa::NeuralPresetConfig preset_config;
  preset_config.mnn_params_.forward_type = 0;
  preset_config.mnn_params_.precision = 1;
  // The last input shape carries 256 style values, the same count the feature extractor puts out
  // below; the two have to stay in step.
  preset_config.SetModelConfig({{1, 3, 256, 256}, {1, 3, 1080, 1920}, {1, 1, 1, 256}}, {{1, 3, 1080, 1920}});
  vxa::DeepFeatExtractorConfig feature_config;
  feature_config.mnn_params_.forward_type = 0;
  feature_config.mnn_params_.precision = 0;
  // QueryVector resizes to 224 x 224 to match this input shape, so a change here needs one there.
  feature_config.SetModelConfig({{1, 3, 224, 224}}, {{1, 256, 1, 1}});
  const std::string& path = param.preset_model_path;
  // The engine follows from the path: one containing .mnn or .crv runs on MNN, any other on Core
  // ML. The feature model below is always opened with MNN.
  const vxa::AIEngineType engine =
      path.find(".mnn") != std::string::npos || path.find(".crv") != std::string::npos ? vxa::kAIEngineMNN
                                                                                       : vxa::kAIEngineCoreML;
  int status = 0;
  // Construction can throw, while a model that does not open is reported by IsOpen; both end in
  // status, so the one check below covers them.
  try {
    preset_ctx_ = std::make_shared<vxa::NeuralPresetContext>(path, engine, preset_config);
    status = preset_ctx_->IsOpen();
  } catch (const std::exception& e) {
    LLOGE << "failed to create neural preset: " << e.what();
    status = -1;
  }
  if (status != 0) {
    LLOGE << "failed to create neural preset, error code: " << status;
    return status;
  }
  try {
    feature_ctx_ =
        std::make_shared<vxa::DeepFeatureExtractorContext>(param.feature_model_path, vxa::kAIEngineMNN, feature_config);
    status = feature_ctx_->IsOpen();
  } catch (const std::exception& e) {
    LLOGE << "failed to create deep feature extractor: " << e.what();
    status = -1;
  }
  if (status != 0) {
    LLOGE << "failed to create deep feature extractor, error code: " << status;
    return status;
  }
  return 0;
}

// Checks the parameters, opens the models, reads the style base, takes over the settings and opens
// the smoother last, as that needs the frame size. Each failure leaves init_status_ nonzero, so
// the Process calls answer kUninited.
vxc::aError NeuralLutWrapper::Open(const NeuralLutParam& param) {
  // The interval divides the frame counter and top_k counts candidates.
  if (param.lut_interval < 1 || param.top_k < 1 || param.width < 1 || param.height < 1) {
    LLOGE << "vxc: Open: lut_interval < 1 || top_k < 1 || width < 1 || height < 1";
    init_status_ = 1;
    return LutCode(vxc::kInvalidParam, "lut_interval < 1 || top_k < 1 || width < 1 || height < 1");
  }
  init_status_ = InitModelContext(param);
  if (init_status_ != 0) return LutCode(vxc::kInvalidParam);
  try {
    style_base_->LoadVecBaseFromBin(param.style_base_path);
  } catch (...) {
    // The loader's exception is the caller's to handle; the wrapper is
    // failed first, so that a later frame is refused rather than matched
    // against a style base that was never read.
    init_status_ = 1;
    throw;
  }
  // Without entries there would be no candidate for any index, so this is refused here rather than
  // at the first frame.
  if (style_base_->EntryCount() == 0) {
    LLOGE << "vxc: Open: the style base holds no entry";
    init_status_ = 1;
    return LutCode(vxc::kInvalidParam, "the style base holds no entry");
  }
  lut_interval_ = param.lut_interval;
  // Counted in frames: a lut_interval of 5 gives 30, so the style vector is derived again on
  // frames 0, 30, 60 and so on. A value of -1 in search_interval_ makes ProcessLocked use the
  // given vector unchanged.
  if (param.style_search != -1) search_interval_ = 6 * param.lut_interval;
  LLOGI << "search_interval_ : " << search_interval_;
  width_ = param.width;
  height_ = param.height;
  top_k_ = param.top_k;
  total_strength_ = param.total_strength;
  luminance_strength_ = param.luminance_strength;
  lut_update_weight_ = param.lut_update_weight;
  pixel_format_ = param.pixel_format;
  flip_vertical_ = param.flip_vertical;
  // The callback holds this, so the wrapper must stay at its address for as long as lut_smooth_
  // can call it. UpdateLut takes no lock of its own: lut_smooth_.Process is called with mutex_
  // held, and a std::mutex cannot be locked twice by one thread.
  update_lut_fn_ = [this](const cv::Mat& thumbnail, const cv::Mat& identity, const cv::Mat& style, cv::Mat& lut) {
    return UpdateLut(thumbnail, identity, style, lut);
  };
  const vxc::aError err = lut_smooth_.Open(param.compute_type, width_, height_);
  if (err.code_ != vxc::kOk) {
    LLOGE << "vxc: " << err;
    init_status_ = 1;
    return err;
  }
  lut_smooth_.SetPixelFormat(pixel_format_);
  lut_smooth_.SetUpdateNeuralLutCallback(update_lut_fn_);
  lut_smooth_.SetUpdateNeuralLutInterval(lut_interval_);
  return LutOk();
}

// Runs the preset network on a thumbnail and a style vector to fill lut. Exceptions derived from
// std::exception are turned into an error code here instead of passing up through the smoother
// that makes the call.
vxc::aError NeuralLutWrapper::UpdateLut(const cv::Mat& thumbnail, const cv::Mat& identity, const cv::Mat& style,
                                        cv::Mat& lut) {
  cv::Mat small = thumbnail;
  // Flip code 0 turns the rows upside down, the same turn QueryVector applies, so both networks
  // see the picture the same way up.
  if (flip_vertical_) cv::flip(thumbnail, small, 0);
  int ret = 0;
  try {
    ret = preset_ctx_->RunNeuralPreset(small, identity, style, &lut, false, false);
  } catch (const std::exception& e) {
    LLOGE << "vxc: operator(): " << e.what();
    ret = -1;
  }
  if (ret != 0) {
    LLOGE << "vxc: operator(): vxa::ErrorCode::SUCCESS != vxa_ret";
    return LutCode(vxc::kException, "vxa::ErrorCode::SUCCESS != vxa_ret");
  }
  // Scales a 0..1 table to bytes; the conversion saturates, so 1.0 becomes 255 and 1.2, which
  // scales to 306, is also held at 255.
  lut.convertTo(lut, CV_8U, 255.0, 0.0);
  return LutOk();
}

// Turns an image in pixel_format_ into the feature vector the style base is searched with.
cv::Mat NeuralLutWrapper::QueryVector(const cv::Mat& image) {
  cv::Mat small;
  // Shrinking first means that the colour conversion handles 224 x 224 pixels instead of the whole
  // frame. The aspect ratio is not kept.
  cv::resize(image, small, cv::Size(224, 224), 0, 0, cv::INTER_LINEAR);
  vxc::ConvertImageFormat(small, pixel_format_, vxc::RGB24, small, false, vxc::FULL_RANGE, vxc::BT601);
  if (flip_vertical_) cv::flip(small, small, 0);
  cv::Mat feature;
  feature_ctx_->RunDeepFeatureExtractor(small, &feature);
  // Callers test the matrix for emptiness, type and continuity before reading it as floats.
  return feature;
}

// Finds the styles nearest to the image and fills three lists that callers read with one common
// index: entry, vector and name.
void NeuralLutWrapper::GetTopkStyleData(const cv::Mat& image, std::vector<int>& entries,
                                        std::vector<Eigen::VectorXf>& vectors, std::vector<std::string>& names) {
  // Cleared before the search, so an unusable feature leaves them empty and the next index-based
  // frame searches again.
  entries.clear();
  vectors.clear();
  names.clear();
  const cv::Mat feature = QueryVector(image);
  // The mapping below reads rows x cols floats in one run, which holds only for a continuous
  // single-channel float matrix.
  if (feature.empty() || feature.type() != CV_32FC1 || !feature.isContinuous()) return;
  const Eigen::VectorXf query = Eigen::Map<const Eigen::VectorXf>(feature.ptr<float>(), feature.rows * feature.cols);
  // Never asks for more than the base holds: a top_k_ of 10 with 4 entries searches for 4.
  const int k = std::min<int>(top_k_, static_cast<int>(style_base_->EntryCount()));
  const std::vector<int> nearest = style_base_->GetTopKIndex(query, k);
  entries = style_base_->GetDuplicateIndex(nearest);
  vectors = style_base_->GetStyVectors(nearest);
  names = style_base_->GetStyFns(nearest);
}

// Derives a style vector again for the current image, from the base entries nearest to it together
// with the chosen style. Here entry is the value kept in sty_entry_idx_, not a position in the
// candidate lists. An empty result means that no vector could be made, and ProcessLocked then
// refuses the frame.
cv::Mat NeuralLutWrapper::GetStyleVecByIndex(const cv::Mat& image, const Eigen::VectorXf& style, int entry,
                                             std::string style_fn) {
  const cv::Mat feature = QueryVector(image);
  if (feature.empty() || feature.type() != CV_32FC1 || !feature.isContinuous()) return cv::Mat();
  const Eigen::VectorXf query = Eigen::Map<const Eigen::VectorXf>(feature.ptr<float>(), feature.rows * feature.cols);
  const int k = std::min<int>(kNeighbours, static_cast<int>(style_base_->EntryCount()));
  const std::vector<int> neighbours = style_base_->GetTopKIndex(query, k);
  if (neighbours.empty()) return cv::Mat();
  return Row(style_base_->GetTransferedStyVectors(neighbours, entry, style, std::move(style_fn)));
}

// Common end of the four Process overloads; the caller holds mutex_ and has checked the input. It
// settles style_mat_ first and then runs the smoother, on images when out_mat is set and on the
// two pixel buffers otherwise. In both cases view is what the style search looks at.
vxc::aError NeuralLutWrapper::ProcessLocked(const cv::Mat& view, cv::Mat* out_mat, ::corevideo::PixelBuffer* in,
                                            ::corevideo::PixelBuffer* out, const std::string& fn,
                                            const Eigen::VectorXf& vec, int entry, int index, bool by_index,
                                            const char* empty_message) {
  if (by_index) {
    if (search_interval_ == -1) {
      style_mat_ = Row(vec);
    } else if (frame_idx_ % search_interval_ == 0 || index != cur_style_idx_) {
      // Reached on a periodic refresh or when another index is chosen. Only the change of index
      // resets the smoother's feature style; a periodic refresh leaves it in place. On the frames
      // between, style_mat_ is used again without a search.
      if (index != cur_style_idx_) lut_smooth_.ResetFeatureStyle();
      cur_style_idx_ = index;
      style_mat_ = GetStyleVecByIndex(view, vec, entry, fn);
    }
  } else {
    if (search_interval_ == -1) {
      style_mat_ = Row(vec);
    } else if (frame_idx_ % search_interval_ == 0) {
      // A descriptor comes without a list index to compare, so here the frame counter alone starts
      // a new search.
      style_mat_ = GetStyleVecByIndex(view, vec, entry, fn);
    }
  }
  // The smoother cannot run without a style.
  if (style_mat_.empty()) {
    LLOGE << empty_message << fn;
    return LutCode(vxc::kInvalidParam, empty_message + fn);
  }
  vxc::aError err;
  if (out_mat != nullptr) {
    err = lut_smooth_.Process(view, *out_mat, style_mat_, lut_update_weight_, total_strength_, luminance_strength_);
  } else {
    err = lut_smooth_.Process(in, out, style_mat_, lut_update_weight_, total_strength_, luminance_strength_);
  }
  if (err.code_ != vxc::kOk) {
    LLOGE << "vxc: " << err;
    return err;
  }
  // Advances only after success, so a frame that fails at a refresh position, say 30, is followed
  // by another one numbered 30 that searches again.
  ++frame_idx_;
  return LutOk();
}

vxc::aError NeuralLutWrapper::Process(const cv::Mat& in, cv::Mat& out, int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (in.data == nullptr || in.total() == 0) {
    LLOGE << "input is empty";
    return LutCode(vxc::kInvalidParam);
  }
  if (init_status_ != 0) {
    LLOGE << "Algo init failed";
    return LutCode(vxc::kUninited);
  }
  // The first frame settles the candidates, and later frames keep them so that an index goes on
  // meaning the same style. A preview call replaces them.
  if (sty_fns_.empty() || sty_vecs_.empty() || sty_entry_idx_.empty())
    GetTopkStyleData(in, sty_entry_idx_, sty_vecs_, sty_fns_);
  // Also catches a search that found nothing, since every index is out of range for an empty list.
  if (index < 0 || static_cast<size_t>(index) >= sty_fns_.size()) {
    LLOGE << "select index out of bound";
    return LutCode(vxc::kInvalidParam, "select index out of bound");
  }
  return ProcessLocked(in, &out, nullptr, nullptr, sty_fns_[index], sty_vecs_[index], sty_entry_idx_[index], index,
                       true, "style mat is empty, sty_fn: ");
}

vxc::aError NeuralLutWrapper::Process(const cv::Mat& in, cv::Mat& out, StyleDescriptor& style) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (in.data == nullptr || in.total() == 0) {
    LLOGE << "input is empty";
    return LutCode(vxc::kInvalidParam);
  }
  if (init_status_ != 0) {
    LLOGE << "Algo init failed";
    return LutCode(vxc::kUninited);
  }
  // A descriptor holds name, vector and entry, the order in which GetStyleByIndex fills it. The -1
  // is a filler that is not read, because by_index is false.
  return ProcessLocked(in, &out, nullptr, nullptr, std::get<0>(style), std::get<1>(style), std::get<2>(style), -1,
                       false, "style mat is empty, , cache version may not match bin, sty_fn: ");
}

vxc::aError NeuralLutWrapper::Process(::corevideo::PixelBuffer* in, ::corevideo::PixelBuffer* out, int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (init_status_ != 0) {
    LLOGE << "Algo init failed";
    return LutCode(vxc::kUninited);
  }
  // The null tests come first, as the others dereference in. The view below spans height_ x width_
  // pixels of 4 bytes, so a smaller buffer would be read past its end; of a larger one it covers
  // the top left part.
  if (in == nullptr || out == nullptr || vxc::GetPixelBufferFormatSize(in->PixelFormatType()) != 4 ||
      in->Width() < static_cast<size_t>(width_) || in->Height() < static_cast<size_t>(height_)) {
    LLOGE << "vxc: Process: the input pixel buffer is not 4 bytes per pixel of the frame size";
    return LutCode(vxc::kInvalidParam, "the input pixel buffer is not 4 bytes per pixel of the frame size");
  }
  // Taken before the base address is read and held until the method returns, because view points
  // into the buffer's memory.
  Lock locked(in);
  const cv::Mat view = CvPixelBufferRefToCVMat(in, height_, width_, CV_8UC4);
  if (sty_fns_.empty() || sty_vecs_.empty() || sty_entry_idx_.empty())
    GetTopkStyleData(view, sty_entry_idx_, sty_vecs_, sty_fns_);
  if (index < 0 || static_cast<size_t>(index) >= sty_fns_.size()) {
    LLOGE << "select index out of bound";
    return LutCode(vxc::kInvalidParam, "select index out of bound");
  }
  // The smoother gets the pixel buffers themselves; view serves the style search only.
  return ProcessLocked(view, nullptr, in, out, sty_fns_[index], sty_vecs_[index], sty_entry_idx_[index], index, true,
                       "style mat is empty, sty_fn: ");
}

vxc::aError NeuralLutWrapper::Process(::corevideo::PixelBuffer* in, ::corevideo::PixelBuffer* out,
                                      StyleDescriptor& style) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (init_status_ != 0) {
    LLOGE << "Algo init failed";
    return LutCode(vxc::kUninited);
  }
  if (in == nullptr || out == nullptr || vxc::GetPixelBufferFormatSize(in->PixelFormatType()) != 4 ||
      in->Width() < static_cast<size_t>(width_) || in->Height() < static_cast<size_t>(height_)) {
    LLOGE << "vxc: Process: the input pixel buffer is not 4 bytes per pixel of the frame size";
    return LutCode(vxc::kInvalidParam, "the input pixel buffer is not 4 bytes per pixel of the frame size");
  }
  // Has to outlive view, which borrows the buffer's pixels for the style search in ProcessLocked.
  Lock locked(in);
  const cv::Mat view = CvPixelBufferRefToCVMat(in, height_, width_, CV_8UC4);
  return ProcessLocked(view, nullptr, in, out, std::get<0>(style), std::get<1>(style), std::get<2>(style), -1, false,
                       "style mat is empty, cache version may not match bin, sty_fn: ");
}

// Renders the image once per candidate style; the caller holds mutex_. The search replaces the
// shared candidate lists, so an index passed to Process or GetStyleByIndex afterwards refers to
// this image's candidates, in the order of the previews.
vxc::aError NeuralLutWrapper::PreviewLocked(const cv::Mat& image, std::vector<cv::Mat>& previews,
                                            std::vector<std::string>* names) {
  GetTopkStyleData(image, sty_entry_idx_, sty_vecs_, sty_fns_);
  const int count = std::min<int>(top_k_, static_cast<int>(sty_vecs_.size()));
  for (int i = 0; i < count; ++i) {
    const cv::Mat style = Row(sty_vecs_[i]);
    // Each preview starts from a reset feature style, so that one candidate's look does not carry
    // into the next.
    lut_smooth_.ResetFeatureStyle();
    cv::Mat preview;
    const vxc::aError err =
        lut_smooth_.Process(image, preview, style, lut_update_weight_, total_strength_, luminance_strength_);
    if (err.code_ != vxc::kOk) {
      LLOGE << "vxc: " << err;
      return err;
    }
    // Appended without clearing the caller's vector; if a later style fails, the previews made
    // before it stay there.
    previews.push_back(preview);
    // The second candidate, if named warm, is listed as /static-sty-1-warm.
    if (names != nullptr) names->push_back("/static-sty-" + std::to_string(i) + "-" + sty_fns_[i]);
  }
  // Keeps the last preview's style from carrying into the next video frame.
  lut_smooth_.ResetFeatureStyle();
  return LutOk();
}

vxc::aError NeuralLutWrapper::ProcessStaticPreview(const cv::Mat& in, std::vector<cv::Mat>& previews,
                                                   std::vector<std::string>* names) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (init_status_ != 0) {
    LLOGE << "Algo init failed";
    return LutCode(vxc::kUninited);
  }
  if (in.data == nullptr || in.total() == 0) {
    LLOGE << "input is empty";
    return LutCode(vxc::kInvalidParam);
  }
  return PreviewLocked(in, previews, names);
}

vxc::aError NeuralLutWrapper::ProcessStaticPreview(const cv::Mat& in, std::vector<cv::Mat>& previews,
                                                   std::vector<std::string>& names) {
  // Takes no lock here, because the pointer form it calls locks mutex_ itself and a second lock on
  // the same thread would not be allowed.
  return ProcessStaticPreview(in, previews, &names);
}

vxc::aError NeuralLutWrapper::ProcessStaticPreview(::corevideo::PixelBuffer* in, std::vector<cv::Mat>& previews,
                                                   std::vector<std::string>* names) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (init_status_ != 0) {
    LLOGE << "Algo init failed";
    return LutCode(vxc::kUninited);
  }
  if (in == nullptr) {
    LLOGE << "Input CVPixelBuffer is nullptr";
    return LutCode(vxc::kInvalidParam);
  }
  if (vxc::GetPixelBufferFormatSize(in->PixelFormatType()) != 4 || in->Width() < static_cast<size_t>(width_) ||
      in->Height() < static_cast<size_t>(height_)) {
    LLOGE << "vxc: ProcessStaticPreview: the input pixel buffer is not 4 bytes per pixel of the frame size";
    return LutCode(vxc::kInvalidParam, "the input pixel buffer is not 4 bytes per pixel of the frame size");
  }
  // Held across the whole preview run, as the matrix passed on has no pixels of its own.
  Lock locked(in);
  return PreviewLocked(CvPixelBufferRefToCVMat(in, height_, width_, CV_8UC4), previews, names);
}

// Only a changed size has an effect. The counter then returns to 0, a multiple of any interval, so
// with style search on the next frame derives its style vector again.
vxc::aError NeuralLutWrapper::Reset(int width, int height) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    frame_idx_ = 0;
    LLOGI << "NeuralLutWrapper Reset to Width: " << width << ", heigth: " << height;
    return lut_smooth_.Reset(width, height);
  }
  LLOGI << "NeuralLutWrapper skip reset, current Width: " << width << ", heigth: " << height;
  return LutOk();
}

// Starts a new sequence at the same size: the next frame counts as frame 0, while the candidate
// lists are kept.
void NeuralLutWrapper::ResetFrameIndex() {
  std::lock_guard<std::mutex> lock(mutex_);
  frame_idx_ = 0;
  lut_smooth_.ResetFeatureStyle();
}

// Returns copies, so the descriptor stays usable after the lists are replaced. Before the first
// search the lists are empty and every index gives an empty descriptor.
StyleDescriptor NeuralLutWrapper::GetStyleByIndex(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index >= 0 && static_cast<size_t>(index) < sty_fns_.size())
    return StyleDescriptor(sty_fns_[index], sty_vecs_[index], sty_entry_idx_[index]);
  LLOGE << "select index out of bound";
  return StyleDescriptor(std::string(), Eigen::VectorXf(), 0);
}

// Logs an error but still hands back what the smoother returns.
cv::Mat NeuralLutWrapper::GetCurrentLutMat() {
  std::lock_guard<std::mutex> lock(mutex_);
  LLOGE << "NeuralLutWrapper::GetCurrentLutMat is not supported";
  return lut_smooth_.GetCurrentLutMat();
}

void NeuralLutWrapper::SetLutMat(cv::Mat& lut) {
  std::lock_guard<std::mutex> lock(mutex_);
  LLOGE << "NeuralLutWrapper::SetLutMat is not supported";
  lut_smooth_.SetLutMat(lut);
}

// Wraps the buffer's memory without copying, so the buffer must stay locked and alive while the
// matrix is in use. The row step is the buffer's own, since rows can be padded: 100 pixels of 4
// bytes fill 400, yet a row may take more.
cv::Mat NeuralLutWrapper::CvPixelBufferRefToCVMat(::corevideo::PixelBuffer* const& buffer, uint64_t height,
                                                  uint64_t width, int type) {
  return cv::Mat(static_cast<int>(height), static_cast<int>(width), type, buffer->BaseAddress(),
                 buffer->BytesPerRow());
}

}  // namespace vxb
