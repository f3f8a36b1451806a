/*
 * Maps a video frame for reading, converts its pixels to packed BGR with OpenCV and unmaps it
 * again. The image conversion is built on the matrix conversion, so a format or size refused there
 * comes back as a null image here. Failures are logged and returned as an empty result. The
 * thumbnail choice stands apart and works on plain numbers.
 */
#include "preview_record_session/session_helper.h"

#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cstring>
#include <vector>

#include "llog/llog.h"

namespace Rureva {

cv::Mat convertQVideoFrameToMat(const QVideoFrame& frame_in) {
  // Mapping is not a const operation, so it goes through a local handle to the frame.
  QVideoFrame frame(frame_in);
  const int w = frame.width(), h = frame.height();
  const auto pf = frame.pixelFormat();
  using F = QVideoFrameFormat;
  switch (pf) {
    case F::Format_ARGB8888:
    case F::Format_XRGB8888:
    case F::Format_BGRA8888:
    case F::Format_RGBX8888:
    case F::Format_YUV420P:
    case F::Format_UYVY:
    case F::Format_YUYV:
    case F::Format_NV12:
      break;
    default:
      LLOGE << "Unsupported pixel format:" << int(pf);
      return cv::Mat();
  }
  // The colour conversions of subsampled formats need even sizes; the
  // library would otherwise throw out of this function.
  const bool subsampled_rows = pf == F::Format_YUV420P || pf == F::Format_NV12;
  const bool subsampled_cols = subsampled_rows || pf == F::Format_UYVY || pf == F::Format_YUYV;
  // Checked before mapping, so this return has nothing to unmap. A 640x481 frame passes as UYVY,
  // which halves only the columns, but fails as NV12, which halves the rows too.
  if (w <= 0 || h <= 0 || (subsampled_cols && w % 2) || (subsampled_rows && h % 2)) {
    LLOGE << "Invalid frame size for pixel format " << int(pf) << ": " << w << "x" << h;
    return cv::Mat();
  }
  if (!frame.map(QVideoFrame::ReadOnly)) {
    LLOGE << "Failed to map video frame";
    return cv::Mat();
  }
  cv::Mat out;
  switch (pf) {
    case F::Format_ARGB8888:
    case F::Format_XRGB8888:
    case F::Format_BGRA8888:
      cv::cvtColor(cv::Mat(h, w, CV_8UC4, frame.bits(0), size_t(frame.bytesPerLine(0))), out, cv::COLOR_BGRA2BGR);
      break;
    case F::Format_RGBX8888: {
      // A stride reported as 0 is taken as tightly packed rows, 4 bytes per pixel.
      const size_t step = frame.bytesPerLine(0) ? size_t(frame.bytesPerLine(0)) : size_t(w) * 4;
      cv::cvtColor(cv::Mat(h, w, CV_8UC4, frame.bits(0), step), out, cv::COLOR_RGBA2BGR);
      break;
    }
    case F::Format_YUV420P: {
      // I420 conversion wants Y, U and V back to back without row padding, so the planes are
      // repacked. For 640x360, Y takes 230400 bytes, U starts at 230400, V at 288000, and the
      // total is 345600.
      std::vector<uint8_t> buf(size_t(w) * h * 3 / 2);
      // Clamped so that a stride shorter than the row is not read past; the rest of that row keeps
      // the buffer's zeros.
      const int c0 = std::min(frame.bytesPerLine(0), w);
      for (int r = 0; r < h; ++r) std::memcpy(&buf[size_t(r) * w], frame.bits(0) + size_t(r) * frame.bytesPerLine(0), size_t(c0));
      const size_t u_off = size_t(w) * h, v_off = u_off + size_t(w) * h / 4;
      const int c1 = std::min(frame.bytesPerLine(1), w / 2), c2 = std::min(frame.bytesPerLine(2), w / 2);
      for (int r = 0; r < h / 2; ++r) {
        std::memcpy(&buf[u_off + size_t(r) * (w / 2)], frame.bits(1) + size_t(r) * frame.bytesPerLine(1), size_t(c1));
        std::memcpy(&buf[v_off + size_t(r) * (w / 2)], frame.bits(2) + size_t(r) * frame.bytesPerLine(2), size_t(c2));
      }
      cv::cvtColor(cv::Mat(h + h / 2, w, CV_8UC1, buf.data()), out, cv::COLOR_YUV2BGR_I420);
      break;
    }
    case F::Format_UYVY:
    case F::Format_YUYV: {
      const size_t step = frame.bytesPerLine(0) ? size_t(frame.bytesPerLine(0)) : size_t(w) * 2;
      cv::cvtColor(cv::Mat(h, w, CV_8UC2, frame.bits(0), step), out,
                   pf == F::Format_UYVY ? cv::COLOR_YUV2BGR_UYVY : cv::COLOR_YUV2BGR_YUY2);
      break;
    }
    case F::Format_NV12: {
      const int y_stride = frame.bytesPerLine(0), uv_stride = frame.bytesPerLine(1);
      // An interleaved UV row holds w / 2 pairs, hence w bytes, so both strides must reach w for
      // the full-width copies below.
      if (frame.planeCount() < 2 || !frame.bits(0) || !frame.bits(1) || y_stride < w || uv_stride < w) {
        LLOGE << "NV12 frame layout invalid, y_stride: " << y_stride << ", uv_stride: " << uv_stride << ", width: " << w;
        frame.unmap();
        return cv::Mat();
      }
      std::vector<uint8_t> buf(size_t(w) * h * 3 / 2);
      for (int r = 0; r < h; ++r) std::memcpy(&buf[size_t(r) * w], frame.bits(0) + size_t(r) * y_stride, size_t(w));
      for (int r = 0; r < h / 2; ++r) {
        std::memcpy(&buf[size_t(w) * h + size_t(r) * w], frame.bits(1) + size_t(r) * uv_stride, size_t(w));
      }
      // The pixels are in buf by now, so the mapping can end before the conversion; this case
      // returns directly to avoid the shared unmap below.
      frame.unmap();
      cv::cvtColor(cv::Mat(h + h / 2, w, CV_8UC1, buf.data()), out, cv::COLOR_YUV2BGR_NV12);
      return out;
    }
    default:
      break;
  }
  frame.unmap();
  return out;
}

QImage convertQVideoFrameToQImage(const QVideoFrame& frame) {
  const cv::Mat m = convertQVideoFrameToMat(frame);
  if (!m.data || m.total() == 0) return QImage();
  // The QImage only wraps the matrix's memory, which is freed on return; copy() gives the result
  // its own pixels. The step is passed because QImage otherwise assumes rows aligned to 4 bytes.
  return QImage(m.data, m.cols, m.rows, int(m.step), QImage::Format_BGR888).copy();
}

QSize ThumbnailSizeFor(int w, int h) {
  const auto is = [&](int a, int b) { return w == a && h == b; };
  // Cross-multiplying compares ratios exactly in integers: 1280x720 gives 11520 on both sides.
  // 1920x1088 gives 17280 against 17408, so such near-16:9 sizes are listed by hand.
  if (w * 9 == h * 16 || is(1920, 1088)) return {320, 180};
  if (w * 16 == h * 9 || is(736, 1280) || is(2176, 3840) || is(1088, 1920)) return {180, 320};
  if (w * 3 == h * 4) return {400, 300};
  if (w * 4 == h * 3) return {300, 400};
  // Other ratios, such as 1000x1000, get the landscape 16:9 size.
  return {320, 180};
}

}  // namespace Rureva
