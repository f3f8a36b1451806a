/*
 * Forwards pan, tilt, zoom, roll and preset-position calls to the active camera, which is held
 * only through a weak pointer. Each call locks that pointer for its own duration, so the camera
 * cannot be destroyed midway; when the lock fails, getters return a fixed fallback and setters do
 * nothing. Changes come back the other way: setCamera connects the camera's change signals to the
 * signals of the same name here, so a setter emits nothing itself and listeners hear of a new
 * value from the camera.
 */
#include "controller/ptz_controller.h"

#include "camera/camera_corv.h"

namespace Rureva {

PtzController::PtzController(QObject* parent) : QObject(parent) {}

// The previous camera is disconnected before camera_ is replaced, since its signals would
// otherwise keep arriving here for as long as it lives. Passing the same camera again also relies
// on this: the old connections go first, so one change is not signalled twice.
void PtzController::setCamera(std::shared_ptr<CameraCorv> camera) {
  if (auto previous = camera_.lock()) QObject::disconnect(previous.get(), nullptr, this, nullptr);
  camera_ = camera;
  if (!camera) return;
  CameraCorv* c = camera.get();
  connect(c, &CameraCorv::zoomChanged, this, &PtzController::zoomChanged);
  connect(c, &CameraCorv::hostPTZXChanged, this, &PtzController::hostPTZXChanged);
  connect(c, &CameraCorv::hostPTZYChanged, this, &PtzController::hostPTZYChanged);
  connect(c, &CameraCorv::pitchChanged, this, &PtzController::pitchChanged);
  connect(c, &CameraCorv::rollChanged, this, &PtzController::rollChanged);
  connect(c, &CameraCorv::enablePanTiltChanged, this, &PtzController::enablePanTiltChanged);
  connect(c, &CameraCorv::enableZoomChanged, this, &PtzController::enableZoomChanged);
  // A switch of camera changes every value at once without the new camera having to signal
  // anything. These emits make bindings call the getters again, and they must follow the
  // assignment of camera_ so that the getters answer from the new camera.
  emit zoomChanged();
  emit hostPTZXChanged();
  emit hostPTZYChanged();
  emit pitchChanged();
  emit rollChanged();
  emit enablePanTiltChanged();
  emit enableZoomChanged();
}

double PtzController::zoom() const {
  auto c = camera_.lock();
  // Without a camera the zoom reads 1.0 and the two positions below read 0.5, not zero.
  return c ? c->zoom() : 1.0;
}
double PtzController::hostPTZX() const {
  auto c = camera_.lock();
  return c ? c->hostPTZX() : 0.5;
}
double PtzController::hostPTZY() const {
  auto c = camera_.lock();
  return c ? c->hostPTZY() : 0.5;
}
double PtzController::pitch() const {
  auto c = camera_.lock();
  return c ? c->pitch() : 0.0;
}
double PtzController::roll() const {
  auto c = camera_.lock();
  return c ? c->roll() : 0.0;
}
double PtzController::minRoll() const {
  auto c = camera_.lock();
  return c ? c->minRoll() : 0.0;
}
double PtzController::maxRoll() const {
  auto c = camera_.lock();
  return c ? c->maxRoll() : 0.0;
}
bool PtzController::enablePanTilt() const {
  auto c = camera_.lock();
  return c ? c->enablePanTilt() : false;
}
bool PtzController::enableZoom() const {
  auto c = camera_.lock();
  return c ? c->enableZoom() : false;
}

void PtzController::setZoom(double zoom) {
  if (auto c = camera_.lock()) c->setZoom(zoom);
}
void PtzController::setHostPTZX(double x) {
  if (auto c = camera_.lock()) c->setHostPTZX(x);
}
void PtzController::setHostPTZY(double y) {
  if (auto c = camera_.lock()) c->setHostPTZY(y);
}
void PtzController::setPitch(double v) {
  // The tag is fixed here, so a pitch set through this controller reaches the camera marked the
  // same way.
  if (auto c = camera_.lock()) c->setPitch(v, "adjustment");
}
void PtzController::setRoll(double value) {
  if (auto c = camera_.lock()) c->setRoll(value);
}
void PtzController::reduceZoom(double reduce_v) {
  if (auto c = camera_.lock()) c->reduceZoom(reduce_v);
}
void PtzController::addZoom(double add_v) {
  if (auto c = camera_.lock()) c->addZoom(add_v);
}
void PtzController::dragMovePanTilt(double pan_offset, double tilt_offset) {
  if (auto c = camera_.lock()) c->dragMovePanTilt(pan_offset, tilt_offset);
}
void PtzController::dragDropTransition() {
  if (auto c = camera_.lock()) c->dragDropTransition();
}
void PtzController::setHostPTZ() {
  if (auto c = camera_.lock()) c->setHostPTZ();
}
void PtzController::movePanTilt(double pan_speed, double tilt_speed, bool is_h5) {
  if (auto c = camera_.lock()) c->movePanTilt(pan_speed, tilt_speed, is_h5);
}
void PtzController::addPanTilt(double pan, double tilt, bool is_h5) {
  if (auto c = camera_.lock()) c->addPanTilt(pan, tilt, is_h5);
}
void PtzController::setPanTilt(long pan, long tilt, bool is_h5) {
  if (auto c = camera_.lock()) c->setPanTilt(pan, tilt, is_h5);
}
void PtzController::resetPTZ(bool is_h5) {
  if (auto c = camera_.lock()) c->resetPTZ(is_h5);
}


PTZInfo PtzController::addCurrentPTZInfo(int index, const QString& name) {
  auto c = camera_.lock();
  return c ? c->AddCurrentPTZInfo(index, name) : PTZInfo();
}
PTZInfo PtzController::updateCurrentPTZInfo(int index, const QString& name) {
  auto c = camera_.lock();
  return c ? c->UpdateCurrentPTZInfo(index, name) : PTZInfo();
}
void PtzController::RequestCurrentPTZInfo(int index, const QString& name, QObject* context,
                                          std::function<void(PTZInfo)> then) {
  auto c = camera_.lock();
  // With no camera, the callback runs inside this call, on the caller's thread and before it
  // returns. Callers must therefore have their own state ready before asking.
  if (!c) return then(PTZInfo());
  c->RequestCurrentPTZInfo(index, name, context, std::move(then));
}
void PtzController::deletePTZInfo(int index) {
  if (auto c = camera_.lock()) c->DeletePTZInfo(index);
}
void PtzController::usePTZInfo(const PTZInfo& info, bool flag) {
  if (auto c = camera_.lock()) c->UsePTZInfo(info, flag);
}

}  // namespace Rureva
