/*
 * Lets the developer options act on a camera through a small adapter that turns their requests
 * into calls on the camera object. Requests with a `done` callback go through RequestFromDevice(),
 * or are answered before the call returns when the device cannot or need not be asked.
 * InstallDevelopCameraHooks() hands over a lookup, so the active camera is found at the moment of
 * use and not at installation.
 */
#include "controller/controller_develop.h"

#include <memory>
#include <optional>
#include <string>

#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "modules/develop/develop_model.h"
#include "uvc_camera.h"

namespace Rureva {

namespace {

// The developer options' view of one camera; holds the camera for as long
// as the options use it (a firmware upgrade outlives an unplug).
class CorvDevelopCamera : public DevelopCamera {
 public:
  explicit CorvDevelopCamera(std::shared_ptr<CameraCorv> camera) : camera_(std::move(camera)) {}

  bool HasVendorInterface() override { return camera_->GetUVCExtCamera() != nullptr; }
  void SwitchStorageMode(QObject* context, std::function<void(bool)> done) override {
    // Without a vendor interface `done` runs inside this call, so a caller must be ready for the
    // answer before the method returns.
    if (!camera_->GetUVCExtCamera()) {
      done(false);
      return;
    }
    camera_->RequestFromDevice<bool>(
        context, [](uvc::UVCCameraExtendController& ext) { return ext.SwitchStorageMode(); }, done,
        [done] { done(false); });
  }
  void SetDrawBoxType(int type, QObject* context, std::function<void(bool)> done) override {
    // The range is checked before the int is cast to DrawBoxType below; both end values pass,
    // anything beyond them is answered with false.
    if (!camera_->GetUVCExtCamera() || type < kDrawBoxNone || type > kDrawBoxReported) {
      done(false);
      return;
    }
    camera_->RequestFromDevice<bool>(
        context,
        [type](uvc::UVCCameraExtendController& ext) { return ext.SetDrawBoxType(static_cast<DrawBoxType>(type)); },
        done, [done] { done(false); });
  }
  void setDrawTrackingRects(bool draw) override { camera_->setDrawTrackingRects(draw); }
  // The answer has three values: nullopt stands for an unknown status, so a caller can tell it
  // from "not upgrading".
  void ReadUpgrading(QObject* context, std::function<void(std::optional<bool>)> done) override {
    if (!camera_->SendsFromDeviceWorker()) {
      done(camera_->IsUpgrading());
      return;
    }
    camera_->RequestFromDevice<std::optional<bool>>(
        context,
        [](uvc::UVCCameraExtendController& ext) -> std::optional<bool> { return CameraCorv::ReadUpgradeStatus(ext); },
        done, [done] { done(std::nullopt); });
  }
  QString GetUuid() override { return camera_->GetUuid(); }
  QString version() override { return camera_->version(); }
  bool FirmwareUpgrade(const std::string& path, std::function<void(long, int)> report) override {
    const UVCCameraInfo info = camera_->GetUVCCameraInfo();
    const bool done = uvc::UVCCameraExtendController::FirmwareUpgrade(
        info, path, [report](int64_t progress, FirmwareUpgradeStatus status) {
          if (report) report(static_cast<long>(progress), static_cast<int>(status));
        });
    // The camera went to its simple class and back (or is on its way): the
    // window's camera object no longer reaches it and is made anew.
    const QString device_name = QString::fromStdString(info.unique_id);
    // Queued whether or not the upgrade succeeded, and run later on the controller's thread; the
    // lambda therefore holds its own copy of the name and uses nothing of this object.
    CameraController* controller = CameraController::GetSingleton();
    QMetaObject::invokeMethod(controller, [controller, device_name] { controller->ReopenCamera(device_name); },
                              Qt::QueuedConnection);
    return done;
  }

 private:
  std::shared_ptr<CameraCorv> camera_;
};

}  // namespace

std::shared_ptr<DevelopCamera> MakeDevelopCamera(std::shared_ptr<CameraCorv> camera) {
  return std::make_shared<CorvDevelopCamera>(std::move(camera));
}

void InstallDevelopCameraHooks() {
  DevelopServices services;
  services.activeCamera = []() -> std::shared_ptr<DevelopCamera> {
    CameraController::CameraPtr camera = CameraController::GetSingleton()->currentCamera();
    // MakeDevelopCamera() must not be given null, so "no camera" is answered here.
    if (!camera) return nullptr;
    return MakeDevelopCamera(std::move(camera));
  };
  Develop::SetServices(std::move(services));
}

}  // namespace Rureva
