/*
 * Backs the values passed to the window renderers: it reports failed payload casts, checks an
 * image rectangle against its image, and copies and compares window parameters. Copy construction
 * gives a parameter set its own rotation matrix, while assignment leaves both sets on one matrix,
 * so a later in-place write shows through in both.
 */
#include "render_projection/render_buffer.h"

#include <opencv2/core.hpp>

#include "llog/llog_message.h"

namespace vxc {

namespace any_detail {
void LogBadCast(const char* wanted, const char* held) {
  // The logged line number is this statement's, not that of the failing cast; the two names tell
  // casts apart.
  crv::LLogMessage("any", "any_cast", __LINE__, crv::kError)
      << "any_cast badcast. name: " << wanted << ", " << held;
}
}  // namespace any_detail

bool FrameInfo::ValidRoi() const {
  // With width 100, x 10 and roi.width 4294967290, a 32-bit sum would wrap to 4 and pass; here it
  // is 4294967300 and fails. An empty rectangle passes if its corner is inside.
  return roi.x < width && roi.y < height && uint64_t(roi.x) + roi.width <= width &&
         uint64_t(roi.y) + roi.height <= height;
}

TkAlgoBuffer::TkAlgoBuffer(TkAlgoBufferType type, const any& buffer) : buffer_type_(type), buffer_(buffer) {}

TkRenderProjectParam::TkRenderProjectParam() : rotationMatrix(cv::Mat::eye(3, 3, CV_32FC1)) {}

TkRenderProjectParam::TkRenderProjectParam(const TkRenderProjectParam& o)
    : fov(o.fov),
      distance(o.distance),
      aspect(o.aspect),
      paniniAlpha(o.paniniAlpha),
      viewSize(o.viewSize),
      rotation(o.rotation),
      extraRotation(o.extraRotation),
      rotationMatrix(o.rotationMatrix.clone()) {}

TkRenderProjectParam& TkRenderProjectParam::operator=(const TkRenderProjectParam& o) {
  fov = o.fov;
  distance = o.distance;
  aspect = o.aspect;
  paniniAlpha = o.paniniAlpha;
  viewSize = o.viewSize;
  rotation = o.rotation;
  extraRotation = o.extraRotation;
  rotationMatrix = o.rotationMatrix;
  return *this;
}

TkRenderProjectParam::~TkRenderProjectParam() = default;

bool TkRenderProjectParam::operator==(const TkRenderProjectParam& o) const {
  // Equality is by value: a NaN makes a set unequal even to itself, and -0 equals 0.
  if (!(fov == o.fov && distance == o.distance && aspect == o.aspect && paniniAlpha == o.paniniAlpha)) return false;
  if (viewSize.x != o.viewSize.x || viewSize.y != o.viewSize.y) return false;
  const float a[8] = {rotation.x, rotation.y, rotation.z, rotation.w,
                      extraRotation.x, extraRotation.y, extraRotation.z, extraRotation.w};
  const float b[8] = {o.rotation.x, o.rotation.y, o.rotation.z, o.rotation.w,
                      o.extraRotation.x, o.extraRotation.y, o.extraRotation.z, o.extraRotation.w};
  for (int i = 0; i < 8; ++i) {
    if (!(a[i] == b[i])) return false;
  }
  // cv::compare throws on differing shapes or types, so these are settled first.
  if (rotationMatrix.cols != o.rotationMatrix.cols || rotationMatrix.rows != o.rotationMatrix.rows ||
      rotationMatrix.type() != o.rotationMatrix.type())
    return false;
  if (rotationMatrix.empty()) return true;
  cv::Mat diff;
  // One channel, because countNonZero accepts no more.
  cv::compare(rotationMatrix.reshape(1), o.rotationMatrix.reshape(1), diff, cv::CMP_NE);
  return cv::countNonZero(diff) == 0;
}

}  // namespace vxc
