/*
 * Holds one GPU chroma keyer and forwards settings and keying calls to it, handing back the
 * keyer's own result. Init has to come first: without a keyer the other operations stop at a null
 * test. Values are passed on as given, except that SetSimilarity_Max checks its range before the
 * keyer sees it.
 */
#include "bokeh_wrapper/chroma_key_filter_wrapper.h"

#include <cmath>
#include <new>

#include "bokeh_blur/chroma_key_filter_metal.h"
#include "llog/llog.h"

namespace vxb {
namespace bokeh_blur {

namespace {

// The colour and background setters return this silently; the keying calls and SetSimilarity_Max
// go through the logging form below.
vxc::aError CkwNoFilter() { return vxc::aError(vxc::kInvalidParam, "", "vxc"); }

vxc::aError CkwNoFilterLogged() {
  LLOGE << "ChromaKeyFilterWrapper: Filter not initialized.";
  return CkwNoFilter();
}

}  // namespace

ChromaKeyFilterWrapper::ChromaKeyFilterWrapper() = default;
ChromaKeyFilterWrapper::~ChromaKeyFilterWrapper() = default;

vxc::aError ChromaKeyFilterWrapper::Init() {
  vxc::aError result(static_cast<vxc::errCode>(-1), "", "vxc");
  // The old keyer goes before the new one is built, so a failed creation leaves none and later
  // calls report an error instead of keying with old settings.
  filter_.reset();
  try {
    filter_ = std::make_shared<vxc::bokeh_blur::ChromaKeyFilterMetal>();
  } catch (const std::bad_alloc&) {
    filter_.reset();
  }
  if (!filter_) {
    LLOGE << "create chroma key filter failed, no supported backend available";
    return vxc::aError(vxc::kException, "", "vxc");
  }
  // The keyer stays held even if its own Init fails, so callers must check this result; the null
  // tests elsewhere would still pass.
  result = filter_->Init();
  return result;
}

// One keyer serves both versions, so either call enables the plain and the V3 forms alike.
vxc::aError ChromaKeyFilterWrapper::InitV3() { return Init(); }

vxc::aError ChromaKeyFilterWrapper::SetKeyColor(const cv::Scalar& color) {
  if (!filter_) return CkwNoFilter();
  return filter_->SetKeyColor(color);
}

vxc::aError ChromaKeyFilterWrapper::SetBackGroundImg(cv::Mat img) {
  if (!filter_) return CkwNoFilter();
  return filter_->SetBackGroundImg(img);
}

vxc::aError ChromaKeyFilterWrapper::ApplyFilter(cv::Mat img, float similarity, float smoothness, float spill,
                                                float edge_enhancement, cv::Mat out) {
  if (!filter_) return CkwNoFilterLogged();
  return filter_->ApplyFilter(img, similarity, smoothness, spill, edge_enhancement, out);
}

vxc::aError ChromaKeyFilterWrapper::SetSimilarity_Max(float green_max, float blue_max) {
  if (!filter_) return CkwNoFilterLogged();
  // Infinity is above zero, so it needs the isfinite test, which also turns away NaN. One bad
  // value refuses the pair: with 80 and 0 neither maximum reaches the keyer.
  if (!(std::isfinite(green_max) && green_max > 0.f && std::isfinite(blue_max) && blue_max > 0.f)) {
    LLOGE << "ChromaKeyFilterWrapper: similarity maxima must be above zero, got " << green_max << ", " << blue_max;
    return vxc::aError(vxc::kInvalidParam, "similarity maximum <= 0", "vxc");
  }
  return filter_->SetSimilarity_Max(green_max, blue_max);
}

vxc::aError ChromaKeyFilterWrapper::ApplyFilter(vxc::CVPixelBufferRef in, float similarity, float smoothness,
                                                float spill, float edge_enhancement, vxc::CVPixelBufferRef out) {
  if (!filter_) return CkwNoFilterLogged();
  return filter_->ApplyFilter(in, similarity, smoothness, spill, edge_enhancement, out);
}

vxc::aError ChromaKeyFilterWrapper::ApplyFilterV3(vxc::CVPixelBufferRef in, float similarity, float smoothness,
                                                  float spill, float edge_enhancement, vxc::CVPixelBufferRef out) {
  if (!filter_) return CkwNoFilterLogged();
  // The similarity is divided by the stored maximum, so 25 against a maximum of 50 gives 0.5;
  // changing the maximum shifts what the same value keys.
  return filter_->ApplyFilterV3(in, similarity, smoothness, spill, edge_enhancement, out);
}

vxc::aError ChromaKeyFilterWrapper::GetAlphaV3(vxc::CVPixelBufferRef in, float similarity, float smoothness,
                                               float spill, float edge_enhancement, vxc::CVPixelBufferRef out) {
  if (!filter_) return CkwNoFilterLogged();
  return filter_->GetAlphaV3(in, similarity, smoothness, spill, edge_enhancement, out);
}

}  // namespace bokeh_blur
}  // namespace vxb
