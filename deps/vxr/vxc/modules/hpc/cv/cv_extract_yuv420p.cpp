/*
 * Splits one packed planar 4:2:0 frame into plane views by pointer arithmetic, copying no pixels;
 * each failed precondition goes through one helper that logs it and yields an empty image.
 */
#include "hpc/cv/cv_extract_yuv420p.h"

#include "llog/llog.h"

namespace vxc {

namespace {

cv::Mat PanelCheckFailed(const char* text) {
  LLOGE << "vxc: GetPanelinYUV420p: " << text;
  return cv::Mat();
}

}  // namespace

cv::Mat GetPanelinYUV420p(const cv::Mat& yuv_img, int panel) {
  if (yuv_img.empty()) return PanelCheckFailed("yuv_img.empty()");
  if (CV_8UC1 != yuv_img.type()) return PanelCheckFailed("CV_8UC1 != yuv_img.type()");
  if (0 > panel || 2 < panel) return PanelCheckFailed("0 > panel || 2 < panel");
  // Plane offsets are computed from cols alone, so padding between rows would shift U and V.
  if (!yuv_img.isContinuous()) return PanelCheckFailed("!yuv_img.isContinuous()");
  if (0 != yuv_img.rows % 3) return PanelCheckFailed("0 != yuv_img.rows % 3");
  if (0 != yuv_img.cols % 2) return PanelCheckFailed("0 != yuv_img.cols % 2");

  const int cols = yuv_img.cols;
  // A 6-row, 4-column image has 4 luma rows, so U starts at byte 16 and V at 16 + 2 * 2 = 20.
  const int luma_rows = (2 * yuv_img.rows) / 3;
  uchar* base = const_cast<uchar*>(yuv_img.data);
  switch (panel) {
    case 0:
      return cv::Mat(luma_rows, cols, CV_8UC1, base);
    case 1:
      return cv::Mat(luma_rows / 2, cols / 2, CV_8UC1, base + static_cast<size_t>(cols) * luma_rows);
    default:
      return cv::Mat(luma_rows / 2, cols / 2, CV_8UC1,
                     base + static_cast<size_t>(cols) * luma_rows +
                         static_cast<size_t>(cols / 2) * (luma_rows / 2));
  }
}

YUV420PlanarMat::YUV420PlanarMat(const cv::Mat& yuv_img) : yuv(yuv_img) { UpdatePanels(); }

void YUV420PlanarMat::UpdatePanels() {
  y = GetPanelinYUV420p(yuv, 0);
  u = GetPanelinYUV420p(yuv, 1);
  v = GetPanelinYUV420p(yuv, 2);
}

}  // namespace vxc
