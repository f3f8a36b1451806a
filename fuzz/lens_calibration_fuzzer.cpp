// Lens calibration texts, as a camera reports them and as the caller hands
// them to the calibration record and to the lens parser: the input is the
// text. Besides not crashing or allocating without bound, the record keeps
// its promise that a text it writes is one it reads back as itself.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Offset/Offset.h"
#include "geometry/internal/geometry_wapper.h"
#include "lens/OffsetParser.h"

namespace {

void CalibrationFault(const char* what, const std::string& input, const std::string& got) {
  std::fprintf(stderr, "lens_calibration: %s: input \"%s\" gave \"%s\"\n", what, input.c_str(), got.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  crv::Offset record;
  record.setOffset(text);
  std::string written;
  if (record.isValidOffset(text) == 0 && record.getOffset(written) == 1) {
    crv::Offset again;
    if (again.isValidOffset(written) != 0) CalibrationFault("a written text is refused", text, written);
    again.setOffset(written);
    std::string rewritten;
    again.getOffset(rewritten);
    if (rewritten != written) CalibrationFault("a written text does not read back as itself", text, rewritten);
    cv::Mat mask;
    int w = 0, h = 0;
    if (record.getSize(w, h, 0) && static_cast<long long>(w) * h <= 4096) record.getFisheyeMask(mask);
  }

  CorvanaLens::CameraParamsList params;
  const int result = CorvanaLens::OffsetParser::Parse(text, params);
  if (result != 0 && result != 1 && result != 3 && result != -1)
    CalibrationFault("an unknown parse result", text, std::to_string(result));
  if (result == 0) {
    for (Eigen::Index i = 0; i < params.size(); ++i) {
      const CorvanaLens::CameraParams& p = params[i];
      if (!std::isfinite(p.fx) || !std::isfinite(p.fy) || !std::isfinite(p.xi) || !p.center.allFinite() ||
          !p.translation.allFinite() || !p.coeffs.allFinite() || !p.rotation.allFinite())
        CalibrationFault("a parsed number is not finite", text, std::to_string(i));
    }
    std::string out;
    CorvanaLens::OffsetParser::ParamsToOffset(params, out);
    for (Eigen::Index i = 0; i < params.size(); ++i) {
      const auto model = crv::GeometryWrapperBase::create(crv::GeometryWrapperBase::fromCameraParams(params[i]),
                                                          params[i].model_type);
      if (!model) continue;
      Eigen::Vector3d ray;
      Eigen::Vector2d pixel;
      model->BackProject(model->getCenter(), ray);
      model->Project(Eigen::Vector3d(0.1, -0.2, 0.9), pixel);
    }
  }
  return 0;
}
