// Installing and removing the camera extension: the client's requests and
// the delegate that follows them.
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

#include <climits>

#include "llog/llog.h"
#include "settings/app_settings.h"
#include "utilities/mac/mac_ui_helper.h"
#include "virtualcameraclient/mac/virtual_cam_client.h"

namespace {

constexpr char kWrongLocationKey[] = "Error.SystemExtension.WrongLocation";
constexpr char kCompleteAfterRebootKey[] = "Error.SystemExtension.CompleteAfterReboot";
constexpr char kVirtualDeviceUid[] = "4BA85DDE-7965-43F0-BEF3-EF2BD91FB4D3";

// The Qt path is available only once an application object exists; before that the folder comes
// from the process's own link. A link target of /opt/app/bin/tool gives /opt/app/bin. An
// unreadable link gives an empty string.
std::string InstallExecutableFolder() {
  if (QCoreApplication::instance() != nullptr) return QCoreApplication::applicationDirPath().toStdString();
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the string below is built from the returned length and
  // not from the buffer alone.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return std::string();
  const std::string self(path, size_t(n));
  return self.substr(0, self.rfind('/'));
}

}  // namespace

// ---------------------------------------------------------------- delegate

SystemExtensionActivationDelegate::SystemExtensionActivationDelegate(VirtualCamClient* client) : client_(client) {}

// The answer is kReplace whatever the two versions are, so an older or equal replacement goes
// through as well; the versions are only logged.
sysext::ReplacementAction SystemExtensionActivationDelegate::ActionForReplacingExtension(
    const sysext::ExtensionProperties& existing, const sysext::ExtensionProperties& replacement) {
  LLOGI << "active system extension :"
        << QStringLiteral("camera-extension: Replacement requested. Existing version: %1 (%2), new version: %3 (%4). "
                          "Replacing...")
               .arg(QString::fromStdString(existing.short_version), QString::fromStdString(existing.build_version),
                    QString::fromStdString(replacement.short_version),
                    QString::fromStdString(replacement.build_version))
               .toStdString();
  return sysext::ReplacementAction::kReplace;
}

// Leaves the delegate in the waiting state: a user request and not installed.
// InstallVirtualCamera() then opens the settings page again in place of submitting a second
// activation.
void SystemExtensionActivationDelegate::RequestNeedsUserApproval() {
  installed_ = false;
  has_user_request_ = true;
  if (client_ != nullptr) client_->OpenExtensionSettings();
  LLOGI << "requestNeedsUserApproval~~~~~~~~~~~";
}

void SystemExtensionActivationDelegate::RequestDidFailWithError(const sysext::Error& error) {
  has_error_ = true;
  if (error.code == sysext::kErrorUnsupportedParentBundleLocation) {
    // A key is stored here, while other failures store the error's own description, so a reader of
    // this field has to cope with both.
    last_error_message_ = kWrongLocationKey;
    LLOGE << "failed to active system extension :" << kWrongLocationKey;
  } else {
    last_error_message_ = QString::fromStdString(error.description);
    LLOGE << "failed to active system extension :"
          << QString::asprintf("OSSystemExtensionErrorCode %ld (\"%s\")", error.code, error.description.c_str())
                 .toStdString();
  }
  // A failed removal has to clear the flag, or the early return in UnInstallVirtualCamera() would
  // turn away later attempts.
  if (client_ != nullptr) client_->uninstall_in_progress_ = false;
}

// A completed request is passed on to NotifyAppNeedToReboot(), while one that finishes after a
// reboot is settled here. The result does not say whether it belongs to an activation or a
// deactivation, so uninstall_in_progress_ on the client decides which signal goes out.
void SystemExtensionActivationDelegate::RequestDidFinishWithResult(sysext::RequestResult result) {
  if (result == sysext::RequestResult::kCompleted) {
    installed_ = true;
    has_user_request_ = false;
    if (client_ != nullptr) client_->NotifyAppNeedToReboot();
    LLOGI << "successed active system extension";
    return;
  }
  if (result != sysext::RequestResult::kWillCompleteAfterReboot || client_ == nullptr) return;
  // The setting takes its value from the flag, so it must be written before the branch below
  // clears the flag.
  Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(client_->uninstall_in_progress_);
  if (client_->uninstall_in_progress_) {
    client_->uninstall_in_progress_ = false;
    emit client_->virtualCameraUnInstallSuccess(false);
  } else {
    client_->restart_required_ = true;
    emit client_->virtualCameraInstallSuccess(false);
  }
  last_error_message_ = kCompleteAfterRebootKey;
  LLOGI << "active system extension :" << kCompleteAfterRebootKey;
}

// ---------------------------------------------------------------- client

sysext::ManagerOptions VirtualCamClient::DefaultManagerOptions() {
  sysext::ManagerOptions options;
  options.identifier = kExtensionIdentifier;
  // The device identifier, suite and label are assigned after this call, so they replace whatever
  // it may have put in those fields. The extension identifier is set before it.
  sysext::ApplyEnvironment(&options, InstallExecutableFolder() + "/" + kExtensionIdentifier);
  options.device_uid = kVirtualDeviceUid;
  options.defaults_suite = kAppGroup;
  options.loopback_label = kVirtualCameraName;
  return options;
}

// The manager is built on first use. A returned reference lasts only until SetExtensionManager()
// puts another one in its place.
sysext::ExtensionManager& VirtualCamClient::ExtensionManager() {
  if (!manager_) manager_ = std::make_unique<sysext::ExtensionManager>(DefaultManagerOptions());
  return *manager_;
}

// Takes ownership and destroys the manager held before. After a null argument the next
// ExtensionManager() call builds a default one.
void VirtualCamClient::SetExtensionManager(std::unique_ptr<sysext::ExtensionManager> manager) {
  manager_ = std::move(manager);
}

void VirtualCamClient::OpenExtensionSettings() {
  // The extensions page is the one that names the camera extension; this
  // desktop has no older page to fall back to.
  openSystemPreference("Extensions");
}

// Both callers create delegate_ before they come here, because the request takes the delegate as
// it is at this moment.
void VirtualCamClient::Submit(sysext::Request::Kind kind) {
  sysext::Request request;
  request.kind = kind;
  request.identifier = kExtensionIdentifier;
  // Reports reach this client on the main thread, and only while it exists.
  request.queue = [this](std::function<void()> call) {
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
  };
  request.delegate = delegate_;
  ExtensionManager().SubmitRequest(std::move(request));
}

// Asks for activation unless the device is present with an up-to-date extension. In that case the
// reboot count goes back to 0 and no request is made. A device with an outdated extension falls
// through to the activation below.
void VirtualCamClient::InstallVirtualCamera() {
  if (!SupportVirtualCamera()) {
    LLOGW << "not support virtual camera";
    return;
  }
  if (FindVirtualCameraDevice()) {
    LoadExtensionPathsFromSharedDefaults();
    if (IsExtensionVersionUpToDate()) {
      Rureva::AppSettings::Singleton()->setMacVirtualCameraRebootCount(0);
      restart_required_ = false;
      return;
    }
  }
  // Cleared before submitting, so that the delegate reports the outcome as an installation and not
  // as a removal.
  uninstall_in_progress_ = false;
  LLOGI << "begin install cmois system Extension";
  // Only a delegate that has a user request and is not installed skips the submission; the user is
  // then sent to the settings page. A missing delegate or a finished installation leads to a new
  // request.
  if (!delegate_ || !delegate_->isHasUserRequest() || delegate_->isInstalled()) {
    if (!delegate_) delegate_ = std::make_shared<SystemExtensionActivationDelegate>(this);
    Submit(sysext::Request::Kind::kActivation);
  } else {
    OpenExtensionSettings();
  }
  LLOGI << "end install cmois system Extension";
}

void VirtualCamClient::UnInstallVirtualCamera() {
  if (!SupportVirtualCamera()) {
    LLOGW << "not support virtual camera";
    return;
  }
  LLOGI << "begin install cmois system Extension";
  if (uninstall_in_progress_) return;
  // Set before the request goes out, since the delegate reads it when the result arrives. While it
  // is set, further calls return above without a second request.
  uninstall_in_progress_ = true;
  if (!delegate_) delegate_ = std::make_shared<SystemExtensionActivationDelegate>(this);
  Submit(sysext::Request::Kind::kDeactivation);
  LLOGI << "end install cmois system Extension";
}

pid_t VirtualCamClient::ServingExtensionPid(bool* current) const {
  const sysext::ServingExtension serving = sysext::FindServingExtension(ManagerOptionsInUse());
  if (current) *current = serving.current;
  return serving.pid;
}

// Reads manager_ directly, because ExtensionManager() would create one just to answer the
// question. With no manager and no removal under way nothing is pending.
bool VirtualCamClient::ExtensionRequestPending() const {
  return uninstall_in_progress_ || (manager_ && manager_->Busy());
}

bool VirtualCamClient::isOpenSystempreferences() {
  return delegate_ && delegate_->isHasUserRequest() && !delegate_->isInstalled();
}

// The end of a completed request. The setting is written first, while the flag still tells a
// removal from an installation; the removal branch then clears it.
void VirtualCamClient::NotifyAppNeedToReboot() {
  Rureva::AppSettings* settings = Rureva::AppSettings::Singleton();
  settings->setUserUninstallVirtualCamera(uninstall_in_progress_);
  if (uninstall_in_progress_) {
    uninstall_in_progress_ = false;
    emit virtualCameraUnInstallSuccess(true);
    return;
  }
  const int count = settings->macVirtualCameraRebootCount();
  settings->setMacVirtualCameraRebootCount(count + 1);
  restart_required_ = true;
  // The signal carries the count from before the increment: counts 0 and 1 send true, 2 and above
  // send false. InstallVirtualCamera() sets the count back to 0 once it finds the current version
  // running.
  emit virtualCameraInstallSuccess(count < 2);
}
