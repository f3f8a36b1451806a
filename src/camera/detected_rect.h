#pragma once

#include <QtCore/QObject>

namespace Rureva {

// A rectangle of the preview overlay: a detected person (kind 1, offered for
// selection) or a box that is only shown (kind 0). Normalised to the video
// frame, x and y the top-left corner.
class DetectedRect : public QObject {
  Q_OBJECT
  Q_PROPERTY(float x READ x NOTIFY xChanged)
  Q_PROPERTY(float y READ y NOTIFY yChanged)
  Q_PROPERTY(float w READ w NOTIFY wChanged)
  Q_PROPERTY(float h READ h NOTIFY hChanged)
  Q_PROPERTY(int kind READ kind NOTIFY kindChanged)

 public:
  DetectedRect(float x, float y, float w, float h, int kind)
      : QObject(nullptr), x_(x), y_(y), w_(w), h_(h), kind_(kind) {}

  float x() const { return x_; }
  float y() const { return y_; }
  float w() const { return w_; }
  float h() const { return h_; }
  int kind() const { return kind_; }

 public slots:
  void setX(float v) {
    if (v == x_) return;
    x_ = v;
    emit xChanged();
  }
  void setY(float v) {
    if (v == y_) return;
    y_ = v;
    emit yChanged();
  }
  void setW(float v) {
    if (v == w_) return;
    w_ = v;
    emit wChanged();
  }
  void setH(float v) {
    if (v == h_) return;
    h_ = v;
    emit hChanged();
  }

 signals:
  void xChanged();
  void yChanged();
  void wChanged();
  void hChanged();
  void kindChanged();

 private:
  float x_;
  float y_;
  float w_;
  float h_;
  int kind_;
};

}  // namespace Rureva
