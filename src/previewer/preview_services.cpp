/*
 * Connects the previewer to the device and to the stored settings. One half wraps a
 * vendor-extension controller as PreviewDeviceRequests, turning its enums and fixed-width integers
 * into plain types; the other answers the settings calls of PreviewServices from the AppSettings
 * singleton. Asking for a photo or recording path also creates that folder.
 */
#include "previewer/preview_services.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include "llog/llog.h"
#include "settings/app_settings.h"
#include "uvc_camera.h"

namespace Rureva {
namespace {

class ExtensionDeviceRequests : public PreviewDeviceRequests {
 public:
  explicit ExtensionDeviceRequests(std::shared_ptr<uvc::UVCCameraExtendController> ext) : ext_(std::move(ext)) {}
  bool GetCameraPlayRes(unsigned& width, unsigned& height, unsigned short& fps) override {
    // Read into locals of the controller's own types, so the caller's variables stay untouched
    // when the request fails.
    uint32_t w = 0, h = 0;
    uint16_t f = 0;
    if (!ext_->GetCameraPlayRes(w, h, f)) return false;
    width = w;
    height = h;
    fps = f;
    return true;
  }
  bool GetStreamOpen(bool& open) override {
    DeviceStatus status;
    if (!ext_->GetDeviceStatus(status)) return false;
    open = status.camera_opened;
    return true;
  }
  bool GetAudioNoiseStatus() override {
    bool enabled = false;
    // The result says whether the camera answered, not whether noise handling is on; the value
    // read is dropped.
    return ext_->GetAudioNoiseStatus(enabled);
  }
  bool GetVideoMode(int& mode) override {
    VideoMode read = kVideoModeNormal;
    // The request fills auxiliary data as well, which is not passed on.
    VideoModeAuxiliaryData aux;
    if (!ext_->GetVideoMode(read, aux)) return false;
    mode = static_cast<int>(read);
    return true;
  }
  bool GetAudioMode(bool direction, int& mode) override {
    if (direction) {
      AudioDirectionMode read{};
      if (!ext_->GetAudioDirectionMode(read)) return false;
      mode = static_cast<int>(read);
    } else {
      AudioCaptureMode read{};
      if (!ext_->GetAudioCaptureMode(read)) return false;
      mode = static_cast<int>(read);
    }
    return true;
  }

 private:
  // The controller serialises the requests of one camera itself.
  std::shared_ptr<uvc::UVCCameraExtendController> ext_;
};

}  // namespace

std::shared_ptr<PreviewDeviceRequests> MakeExtensionDeviceRequests(
    std::shared_ptr<uvc::UVCCameraExtendController> ext) {
  // A camera without a controller thus gets no request object, and callers must test for null.
  if (!ext) return nullptr;
  return std::make_shared<ExtensionDeviceRequests>(std::move(ext));
}

namespace {

// Photos and recordings fall back to the Desktop folder, which a Linux
// session need not have yet: it is made before anything is written there,
// so that the first photo or recording does not fail on a missing folder.
QString PreviewFolderReady(const QString& folder) {
  // An empty path is passed through untouched. mkpath creates missing parents too, but fails if a
  // plain file is in the way; that is only logged and the path is still returned, so the failure
  // shows up when the file is written.
  if (!folder.isEmpty() && !QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
    LLOGE << "cannot create the folder " << folder.toStdString();
  }
  return folder;
}

}  // namespace

bool PreviewServices::EnableDevelop() { return AppSettings::Singleton()->enableDevelop(); }
bool PreviewServices::UserUnInstallVirtualCamera() { return AppSettings::Singleton()->userUnInstallVirtualCamera(); }
QString PreviewServices::RecordingPath() { return PreviewFolderReady(AppSettings::Singleton()->recordingPath()); }
QString PreviewServices::CapturePath() { return PreviewFolderReady(AppSettings::Singleton()->capturePath()); }
QString PreviewServices::RecordFormat() { return AppSettings::Singleton()->recordFormat(); }
void PreviewServices::SetRecordFormat(const QString& format) { AppSettings::Singleton()->setRecordFormat(format); }

}  // namespace Rureva
