#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointF>

namespace Rureva {

// One point of the exposure-curve editor, handed to QML. Coordinates are
// normalised to the curve view: x from 0 (left) to 1 (right), y from 0 (top)
// to 1 (bottom).
class ControlPoint : public QObject {
  Q_OBJECT
  Q_PROPERTY(float x READ x CONSTANT)
  Q_PROPERTY(float y READ y CONSTANT)
  Q_PROPERTY(float radius READ radius CONSTANT)
  Q_PROPERTY(float width READ width CONSTANT)
  Q_PROPERTY(float height READ height CONSTANT)

 public:
  ControlPoint(float size, float x, float y, QObject* parent = nullptr);
  ControlPoint(const ControlPoint& other);

  float x() const { return x_; }
  float y() const { return y_; }
  float radius() const { return static_cast<float>(size_ * 0.5); }
  float width() const { return static_cast<float>(size_); }
  float height() const { return static_cast<float>(size_); }
  int size() const { return size_; }

  void Update(float x, float y);

 private:
  float x_ = 0;
  float y_ = 0;
  int size_ = 0;
};

// A curve through a list of control points, evaluated one part (the piece
// between two neighbouring control points) at a time. The list carries one
// extension point before the first and one after the last control point, so
// that every part has four neighbouring points to work from.
class Spline {
 public:
  enum SplineType { CatmullRom = 0, Linear = 2, Hermite = 3, Centripetal = 4 };

  explicit Spline(const QList<QPointF>& points);

  // Part `index` at parameter t (t = 0 is the part's start).
  QPointF GetPoint(float t, int index, SplineType type);
  int GetNumParts() const;
  // The list itself, extension points included: control point i is entry i + 1.
  QList<QPointF>& GetPoints() { return points_; }
  // Inserts before control point `index`; the number of control points appends.
  void AddPoint(int index, const QPointF& point);
  void DelPoint(int index);

 private:
  QList<QPointF> points_;
};

}  // namespace Rureva
