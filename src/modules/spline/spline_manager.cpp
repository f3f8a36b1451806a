/*
 * Holds the exposure curve being edited, draws it, stores it per camera serial and sends it to the
 * active camera as 256 levels. Control points are the source: the spline is built from them, the
 * line points are sampled from the spline, and the camera values use both. Steps must therefore
 * run in that order after a change. Edits keep the control points and the spline's list in step,
 * one entry apart because of the spline's leading extension point. Drags reach the camera through
 * a timer, while other edits send at once.
 */
#include "modules/spline/spline_manager.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMetaObject>
#include <QtCore/QMetaType>
#include <QtCore/QSaveFile>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "llog/llog.h"
#include "modules/spline/spline.h"
#include "utilities/helper/path_helper.h"
#include "utilities/helper/regular_file.h"
#include "uvc_camera.h"
#include "utilities/helper/save_file.h"

namespace Rureva {
namespace {

constexpr int kCurveValueCount = 256;
constexpr int kLineSampleCount = 1024;
constexpr int kFilePointSize = 6;
constexpr int kUserPointSize = 5;
constexpr int kLinePointSize = 1;
constexpr float kMinPointDistance = 0.01f;
// A curve file holds a few dozen points; anything far larger is not one.
constexpr qint64 kCurveFileMaxBytes = 1024 * 1024;

std::mutex& SplineMigrateMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guards the camera source below, which is read and replaced through SplineManager's static
// functions.
std::mutex& SplineSourceMutex() {
  static std::mutex mutex;
  return mutex;
}

// Callers must hold SplineSourceMutex while they use the returned reference.
SplineManager::ActiveCameraSource& SplineCameraSource() {
  static SplineManager::ActiveCameraSource source;
  return source;
}

// Spline::GetPoint answers (0, 0) when it refuses a part, so that exact point is dropped along
// with non-finite ones. A y outside 0 to 1 passes, because both callers clamp it.
bool SplineSampleUsable(const QPointF& p) {
  if (!std::isfinite(p.x()) || !std::isfinite(p.y())) return false;
  if (p.x() < 0 || p.x() > 1) return false;
  return !(p.x() == 0 && p.y() == 0);
}

QList<QPointF> SplineDefaultPoints() { return {QPointF(0, 1), QPointF(1, 0)}; }

// Curve points live in the unit square; anything else would make the
// sampling run away (a point at x = 1e9 means billions of samples).
bool SplineCoordinateInRange(double v) { return std::isfinite(v) && v >= 0 && v <= 1; }

bool SplinePointInRange(double x, double y) { return SplineCoordinateInRange(x) && SplineCoordinateInRange(y); }

template <typename Points>
bool SplinePointsInRange(const Points& points) {
  // An empty list passes, so callers must check the number of points separately.
  return std::all_of(points.begin(), points.end(),
                     [](const QPointF& p) { return SplinePointInRange(p.x(), p.y()); });
}

// A stored coordinate: a missing key reads as 0, anything but a number is damage.
bool SplineReadCoordinate(const QJsonObject& o, const char* key, float* out) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined()) {
    *out = 0;
    return true;
  }
  if (!v.isDouble()) return false;
  const double d = v.toDouble();
  *out = static_cast<float>(d);
  // The range is checked after the output is written, so the output counts only when this returns
  // true.
  return SplineCoordinateInRange(d);
}

// Moves a damaged curve file out of the way, next to itself, so that it is
// neither read again nor lost: the user or support can still look at it.
void SplineKeepDamagedFile(const QString& path, const char* reason) {
  const QString aside = path + QStringLiteral(".damaged");
  // std::rename replaces an existing target here, so a newer damaged file takes the place of an
  // earlier one.
  if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0) {
    LLOGE << "curve file " << path.toStdString() << " is damaged (" << reason << "), kept as "
          << aside.toStdString() << "; using the default curve";
  } else {
    LLOGE << "curve file " << path.toStdString() << " is damaged (" << reason
          << ") and could not be moved aside; using the default curve";
  }
}

}  // namespace

void SplineManager::SetActiveCameraSource(ActiveCameraSource source) {
  std::lock_guard<std::mutex> lock(SplineSourceMutex());
  SplineCameraSource() = std::move(source);
}

CurveCamera* SplineManager::ActiveCamera() {
  std::lock_guard<std::mutex> lock(SplineSourceMutex());
  // The source runs with the mutex held, so it must not call ActiveCamera or
  // SetActiveCameraSource, which would deadlock. With no source set the answer is null. The lock
  // covers the lookup, not later use of the pointer.
  return SplineCameraSource() ? SplineCameraSource()() : nullptr;
}

SplineManager* SplineManager::Singleton() {
  // Created on first use, and the thread making that call becomes the one InitSpline queues its
  // work to.
  static SplineManager manager;
  return &manager;
}

SplineManager::SplineManager(QObject* parent) : QObject(parent), send_timer_(new QTimer(this)) {
  qRegisterMetaType<QList<Rureva::ControlPoint*>>("QList<ControlPoint*>");
  send_timer_->setInterval(30);
  // The timer repeats until OnSendTimer finds a tick with nothing new to send.
  send_timer_->setSingleShot(false);
  connect(send_timer_, &QTimer::timeout, this, &SplineManager::OnSendTimer);
}

SplineManager::~SplineManager() {
  if (send_timer_->isActive()) send_timer_->stop();
  ClearPoint(Control);
  ClearPoint(Line);
}

void SplineManager::ClearPoint(ClearType type) {
  QList<ControlPoint*>* list = nullptr;
  if (type == Control) list = &control_points_;
  if (type == Line) list = &line_points_;
  if (!list) return;
  qDeleteAll(*list);
  list->clear();
}

void SplineManager::LoadControlPoints(const QList<QPointF>& points) {
  ClearPoint(Control);
  // Parented to the manager so that QML, which receives these objects, never
  // takes them over.
  for (const QPointF& p : points) {
    control_points_.append(
        new ControlPoint(kFilePointSize, static_cast<float>(p.x()), static_cast<float>(p.y()), this));
  }
}

void SplineManager::ResetControlPoints() { LoadControlPoints(SplineDefaultPoints()); }

void SplineManager::UpdateSpline() {
  QList<QPointF> points;
  // The spline gets its own copy of the coordinates, so later moves must be written to both.
  for (const ControlPoint* p : control_points_) points.append(QPointF(p->x(), p->y()));
  spline_ = std::make_shared<Spline>(points);
}

void SplineManager::UpdateLinePoint() {
  ClearPoint(Line);
  if (!spline_ || control_points_.size() < 2) return;
  // The samples are shared evenly among the parts: two control points give one part of 1024, four
  // give three parts of 341. With more than 1025 points the share is 0 and the line stays empty.
  const int per_part = kLineSampleCount / static_cast<int>(control_points_.size() - 1);
  if (per_part <= 0) return;
  for (int k = 0; k < spline_->GetNumParts(); ++k) {
    for (int j = 0; j < per_part; ++j) {
      // t stays below 1, since the end of a part is the start of the next. The last control point
      // itself is therefore not sampled.
      const float t = static_cast<float>(j) / static_cast<float>(per_part);
      const QPointF p = spline_->GetPoint(t, k, Spline::Centripetal);
      if (!SplineSampleUsable(p)) continue;
      float x = static_cast<float>(p.x());
      float y = std::clamp(static_cast<float>(p.y()), 0.0f, 1.0f);
      // Comparing with the sample before keeps x from decreasing and y from increasing. The last
      // line point thus has the smallest y, which SetCurveToCamera relies on.
      if (!line_points_.isEmpty()) {
        const ControlPoint* last = line_points_.back();
        // The line never turns back left nor down.
        if (last->x() > x) x = last->x();
        if (y > last->y()) y = last->y();
      }
      line_points_.append(new ControlPoint(kLinePointSize, x, y, this));
    }
  }
}

// Turns the curve into 256 levels from 0 to 1023. A y of 1 is level 0 and a y of 0 is level 1023,
// as y grows downward. Line points must be current before the call, because their last y limits
// the levels.
void SplineManager::SetCurveToCamera() {
  CurveCamera* camera = ActiveCamera();
  if (!camera) return;
  const auto ext = camera->GetUVCExtCamera();
  if (!ext) return;

  ExpouseCurve record;
  record.flag_a = 1;
  record.flag_b = camera->autoExposure() ? 0 : 1;
  std::vector<uint16_t>& values = record.curve;

  const int n = static_cast<int>(control_points_.size());
  // Two points at the default heights, or fewer than two points, need no sampling. Exact float
  // comparison works because 0 and 1 are stored without rounding.
  const bool identity =
      n < 2 || (n == 2 && control_points_[0]->y() == 1.0f && control_points_[1]->y() == 0.0f);
  if (identity || !spline_) {
    // Steps of four run from 0 to 1020; the end-point rule below can then lift the last value to
    // 1023.
    for (int e = 0; e < kCurveValueCount; ++e) values.push_back(static_cast<uint16_t>(e * 4));
  } else {
    // Only the first 256 values are sent, so sampling stops there.
    for (int c = 0; c + 1 < n && values.size() < static_cast<size_t>(kCurveValueCount); ++c) {
      const float dx = control_points_[c + 1]->x() - control_points_[c]->x();
      // A part gets samples in proportion to its width: 0.25 gives 64, while 0.3 gives 76.8 and so
      // 77 passes of the loop. This rounding up can push the total past 256, hence the size checks
      // in both loops.
      const double h = static_cast<double>(dx) * 256.0;
      // Points inside the unit square never give more than 256 samples; a
      // wider step can only come from damaged points and is not followed.
      if (!(h > 0) || h > kCurveValueCount) continue;
      // The level at which this part ends: for y = 0.25, 1023 - 255 = 768.
      const float end_cap = 1023.0f - std::trunc(1023.0f * control_points_[c + 1]->y());
      for (int i = 0; i < h && values.size() < static_cast<size_t>(kCurveValueCount); ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(h);
        const QPointF p = spline_->GetPoint(t, c, Spline::Centripetal);
        if (!SplineSampleUsable(p)) continue;
        float v = std::clamp(static_cast<float>(p.y()), 0.0f, 1.0f);
        // The line's last y is its smallest, so no sample may rise above the level where the drawn
        // line ends.
        if (!line_points_.isEmpty() && line_points_.back()->y() > v) v = line_points_.back()->y();
        const float level = 1.0f - v;
        float w = level < 0 ? 0.0f : level * 1023.0f;
        if (!values.empty() && values.back() > w) {
          // A falling stretch becomes steps of one, never above the segment's end level.
          w = std::min(end_cap, static_cast<float>(values.back() + 1));
        }
        values.push_back(static_cast<uint16_t>(std::trunc(w)));
      }
    }
    if (values.size() > static_cast<size_t>(kCurveValueCount)) values.resize(kCurveValueCount);
    if (values.empty()) {
      // Only stored points lying on top of each other get here: nothing could
      // be sampled, so the camera gets the identity rather than a flat curve.
      for (int e = 0; e < kCurveValueCount; ++e) values.push_back(static_cast<uint16_t>(e * 4));
    }
  }
  // Dropped samples or narrow parts can leave fewer than 256 values. The rest climb by one from
  // the last value and stop at 1023; reading the last value needs the non-empty list ensured
  // above.
  while (values.size() < static_cast<size_t>(kCurveValueCount)) {
    values.push_back(static_cast<uint16_t>(std::min<int>(values.back() + 1, 1023)));
  }
  // Sampling stops just short of the last point, so a curve ending at the top would otherwise miss
  // full level.
  if (n >= 1 && control_points_.back()->y() == 0.0f) values[kCurveValueCount - 1] = 1023;

  camera->SendExposureCurve(record);
}

void CurveCamera::SendExposureCurve(const ExpouseCurve& record) {
  const auto ext = GetUVCExtCamera();
  // A camera without the extension object is skipped silently; a failed transfer is only logged.
  if (ext && !ext->SetExpouseCurve(record)) LLOGE << "failed to set curve data!";
}

void SplineManager::InitSpline(bool autoExposure) {
  // On another thread the call only queues itself and returns, so the curve may not be loaded yet
  // when the caller continues.
  if (QThread::currentThread() != thread()) {
    // Auto-exposure switches also arrive from camera start-up and from the
    // remote control; the editor's state belongs to its own thread.
    QMetaObject::invokeMethod(
        this, [this, autoExposure] { InitSpline(autoExposure); }, Qt::QueuedConnection);
    return;
  }
  CurveCamera* camera = ActiveCamera();
  // Without a usable camera the current curve stays as it is, since nothing has been cleared yet.
  if (!camera || !camera->GetUVCExtCamera()) return;
  ClearPoint(Control);
  ClearPoint(Line);
  QList<QPointF> points;
  GetExposureCurvePoint(points, camera);
  // Loading adds no points on failure, so this one check covers a missing, unreadable or damaged
  // file as well as one with too few points.
  if (points.size() >= 2) {
    LoadControlPoints(points);
  } else {
    ResetControlPoints();
  }
  UpdateSpline();
  UpdateLinePoint();
  emit pointChanged();
  SetCurveToCamera();
}

// Works like InitSpline but takes its points from the caller and stores them for the camera. It
// does not call NotifyEdited, which would cancel the preset scene selection. It changes editor
// state without moving to the manager's thread, so it must be called there.
void SplineManager::SetPresetScenceCurve(const std::vector<QPointF>& points) {
  CurveCamera* camera = ActiveCamera();
  if (!camera || !camera->GetUVCExtCamera()) return;
  ClearPoint(Control);
  ClearPoint(Line);
  // One point out of range rejects the whole preset instead of bending the curve around a gap.
  const bool usable = SplinePointsInRange(points);
  if (!usable) LLOGE << "preset exposure curve has points outside the curve's range; using the default curve";
  if (usable && points.size() >= 2) {
    LoadControlPoints(QList<QPointF>(points.begin(), points.end()));
  } else {
    ResetControlPoints();
  }
  UpdateSpline();
  UpdateLinePoint();
  emit pointChanged();
  SetCurveToCamera();
  UpdateExposureCurvePoint(control_points_, camera->serialNum());
}

// Called after changes made by hand, because the curve then no longer matches the selected preset
// scene.
void SplineManager::NotifyEdited() {
  if (CurveCamera* camera = ActiveCamera()) camera->CancelPresetSceneSelection();
}

void SplineManager::controlPointMoved(int index, float x, float y) {
  // Until the view has reported its size a position cannot be normalised;
  // dividing by zero would store and send non-finite points.
  if (!spline_ || index < 0 || index >= static_cast<int>(control_points_.size()) ||
      index >= static_cast<int>(spline_->GetPoints().size()) || axis_width_ <= 0 || axis_height_ <= 0) {
    LLOGW << "assert failed!";
    return;
  }
  ControlPoint* point = control_points_[index];
  // End points move only up and down, so the curve keeps its full width.
  const bool end_point = index == 0 || index == static_cast<int>(control_points_.size()) - 1;
  // View positions become fractions of the view: 150 in a width of 300 is 0.5.
  const float nx = end_point ? point->x() : x / static_cast<float>(axis_width_);
  const float ny = y / static_cast<float>(axis_height_);
  point->Update(nx, ny);
  // Entry 0 is the extension point, so control point 0 is entry 1.
  spline_->GetPoints()[index + 1] = QPointF(nx, ny);
  UpdateLinePoint();
  emit pointChanged();
  // An empty serial stands for the active camera. The file is written on every move; only the
  // camera transfer waits for the timer.
  UpdateExposureCurvePoint(control_points_, QString());
  // Moves between two ticks merge into one transfer of the latest curve, at most about one per 30
  // ms.
  curve_dirty_ = true;
  if (!send_timer_->isActive()) send_timer_->start();
  NotifyEdited();
}

void SplineManager::OnSendTimer() {
  // The first tick without a new move stops the timer, so an idle editor causes no wake-ups. The
  // next move starts it again.
  if (curve_dirty_) {
    curve_dirty_ = false;
    SetCurveToCamera();
  } else {
    send_timer_->stop();
  }
}

void SplineManager::updateCoordinateAxisSize(int w, int h) {
  axis_width_ = w;
  axis_height_ = h;
  LLOGV << "axis w: " << w << ", h: " << h;
}

void SplineManager::addControlPoint(float x, float y) {
  LLOGV << "begin add point, x: " << x << ", y: " << y;
  if (axis_width_ <= 0 || axis_height_ <= 0) {
    LLOGW << "assert failed!";
    return;
  }
  const float nx = x / static_cast<float>(axis_width_);
  const float ny = y / static_cast<float>(axis_height_);
  const int count = static_cast<int>(control_points_.size());
  // The new point goes before the first one further right: with x values 0, 0.4 and 1, a point at
  // 0.5 gets index 2. A point with an equal x goes after it.
  int d = count;
  for (int i = 0; i < count; ++i) {
    if (control_points_[i]->x() > nx) {
      d = i;
      break;
    }
  }
  // Both distances must be under 0.01 to refuse a point, so the same x at a clearly different
  // height is accepted. Index checks let it be called for either neighbour.
  auto too_close = [&](int i) {
    return i >= 0 && i < count && std::fabs(control_points_[i]->x() - nx) < kMinPointDistance &&
           std::fabs(control_points_[i]->y() - ny) < kMinPointDistance;
  };
  // A new point lies between two existing ones: the end points keep their x.
  if (!spline_ || d == 0 || d == count || too_close(d) || too_close(d - 1)) {
    LLOGW << "assert failed!";
    return;
  }
  auto* point = new ControlPoint(kUserPointSize, nx, ny, this);
  control_points_.insert(d, point);
  // Both lists take the point at the same control index; skipping one would make later moves and
  // removals hit the wrong entry.
  spline_->AddPoint(d, QPointF(nx, ny));
  LLOGV << "add point finished! index: " << d;
  UpdateLinePoint();
  // An added point is a single event, unlike a drag, so it is sent without the timer.
  SetCurveToCamera();
  emit pointChanged();
  UpdateExposureCurvePoint(control_points_, QString());
  NotifyEdited();
}

void SplineManager::delControlPoint(int index) {
  LLOGI << "del point: " << index;
  // The first and last points cannot be removed, so a curve that had two or more points keeps at
  // least two.
  if (!spline_ || index <= 0 || index >= static_cast<int>(control_points_.size()) - 1) {
    LLOGW << "assert failed!";
    return;
  }
  delete control_points_.takeAt(index);
  spline_->DelPoint(index);
  UpdateLinePoint();
  SetCurveToCamera();
  emit pointChanged();
  UpdateExposureCurvePoint(control_points_, QString());
  NotifyEdited();
}

void SplineManager::resetControlPoint() {
  LLOGI << "reset exposure curve clicked!";
  if (!spline_) return;
  ResetControlPoints();
  // The spline is rebuilt rather than patched, because every control point was replaced.
  UpdateSpline();
  UpdateLinePoint();
  SetCurveToCamera();
  emit pointChanged();
  UpdateExposureCurvePoint(control_points_, QString());
  NotifyEdited();
}

// Writes the default curve to the file of the given serial and leaves the editor and the camera
// alone. An empty serial falls back to the active camera.
void SplineManager::ResetControlCurve(const QString& serial) {
  LLOGI << "reset exposure curve clicked!";
  QList<ControlPoint*> defaults;
  for (const QPointF& p : SplineDefaultPoints()) {
    // These points have no parent, so they are freed below once the file is written.
    defaults.append(new ControlPoint(kFilePointSize, static_cast<float>(p.x()), static_cast<float>(p.y())));
  }
  UpdateExposureCurvePoint(defaults, serial);
  qDeleteAll(defaults);
}

std::vector<std::string> SplineManager::GetCurCurve() const {
  std::vector<std::string> out;
  for (const ControlPoint* p : control_points_) {
    // The result alternates x and y with six decimals: the default curve gives 0.000000, 1.000000,
    // 1.000000, 0.000000.
    out.push_back(std::to_string(p->x()));
    out.push_back(std::to_string(p->y()));
  }
  return out;
}

void SplineManager::UpdateExposureCurvePoint(const QList<ControlPoint*>& points, const QString& serial) {
  QString sn = serial;
  if (sn.isEmpty()) {
    CurveCamera* camera = ActiveCamera();
    if (!camera) return;
    sn = camera->serialNum();
  }
  QJsonArray curve;
  for (const ControlPoint* p : points) {
    QJsonObject point;
    // The colon belongs to the stored key. GetExposureCurvePoint reads the same spelling and takes
    // a missing key as 0, so changing one side would turn curves into zeros without an error.
    point.insert("x:", static_cast<double>(p->x()));
    point.insert("y:", static_cast<double>(p->y()));
    curve.append(point);
  }
  QJsonObject root;
  root.insert("id", sn);
  root.insert("curve_info", curve);

  // Written beside the target and renamed over it, so a crash never leaves half a file.
  const QString path = PathHelper::GetCurveConfigFile(sn);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    LLOGE << "open file: " << path.toStdString() << " failed!";
    return;
  }
  file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
  if (!CommitSaveFile(file)) LLOGE << "open file: " << path.toStdString() << " failed!";
}

void SplineManager::GetExposureCurvePoint(QList<QPointF>& points, CurveCamera* camera) {
  if (!camera) return;
  // Must come before the read, as it may move the camera's file to the path read next.
  MigrateData(camera);
  const QString path = PathHelper::GetCurveConfigFile(camera->serialNum());
  QByteArray data;
  const RegularFileError read = ReadRegularFile(path, kCurveFileMaxBytes, &data);
  if (read != RegularFileError::kNone) {
    LLOGE << "open curve file failed! " << RegularFileErrorText(read);
    return;
  }
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
  if (error.error != QJsonParseError::NoError) {
    LLOGE << "parse json failed! " << error.errorString().toStdString();
    return;
  }
  const QJsonValue info = doc.object().value("curve_info");
  if (!info.isArray()) return;
  // Points are collected apart and handed over only when all are good, so a bad one late in the
  // file leaves the caller's list untouched.
  QList<QPointF> read_points;
  for (const QJsonValue& v : info.toArray()) {
    float x = 0;
    float y = 0;
    if (!v.isObject() || !SplineReadCoordinate(v.toObject(), "x:", &x) ||
        !SplineReadCoordinate(v.toObject(), "y:", &y)) {
      SplineKeepDamagedFile(path, "a point outside the curve's range");
      return;
    }
    read_points.append(QPointF(x, y));
  }
  points.append(read_points);
}

// Moves a curve stored under the camera's display name to its serial, the name used for reading
// and writing.
void SplineManager::MigrateData(CurveCamera* camera) {
  if (!camera) return;
  // Keeps the existence checks and the rename together when two threads load curves at once.
  std::lock_guard<std::mutex> lock(SplineMigrateMutex());
  const QString display_name = camera->displayName();
  const QString serial = camera->serialNum();
  if (display_name.isEmpty() || !QFileInfo(PathHelper::DefaultPath(display_name)).isDir()) return;
  const QString from = PathHelper::GetCurveConfigFile(display_name);
  const QString to = PathHelper::GetCurveConfigFile(serial);
  // A file already stored under the serial wins, and the one under the display name then stays
  // where it is.
  if (from == to || !QFile::exists(from) || QFile::exists(to)) return;
  QFile::rename(from, to);
}

// Reads the stored curve, not the one in the editor, and falls back to the default below two
// points. It can still change files, because loading may migrate a curve or set a damaged one
// aside.
std::vector<QPointF> SplineManager::GetCurrentCurve(CurveCamera* camera) {
  if (!camera) return {};
  QList<QPointF> points;
  GetExposureCurvePoint(points, camera);
  if (points.size() < 2) points = SplineDefaultPoints();
  return std::vector<QPointF>(points.begin(), points.end());
}

}  // namespace Rureva
