#pragma once

// Pictures on a screen for tests that grab it: a window that shows an
// OpenCV picture pixel for pixel, and the measure grabs are judged by. For
// test executables that link Qt Gui and OpenCV core and imgproc.

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QRasterWindow>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace simtest {

// A frameless window painting a BGR picture at its top left corner, at
// the picture's own size.
class PictureWindow : public QRasterWindow {
 public:
  explicit PictureWindow(const cv::Mat& bgr, Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint) {
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    image_ = QImage(rgb.data, rgb.cols, rgb.rows, int(rgb.step), QImage::Format_RGB888).copy();
    setFlags(flags);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawImage(0, 0, image_);
  }

 private:
  QImage image_;
};

// The mean absolute difference of two three-channel pictures over their
// pixels and channels; a huge value when they differ in size or type.
inline double MeanAbsDiff(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return 1e9;
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  const cv::Scalar m = cv::mean(diff);
  return (m[0] + m[1] + m[2]) / 3.0;
}

}  // namespace simtest
