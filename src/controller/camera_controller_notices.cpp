// Camera update notices, the factory reset of one camera, log collection
// and the system panels the interface opens.

#include <QtCore/QDate>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMetaObject>
#include <QtCore/QThread>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QApplication>

#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/camera_device_info.h"
#include "controller/camera_log_copy.h"
#include "controller/controller_previewer.h"
#include "controller/controller_services.h"
#include "llog/llog.h"
#include "previewer/camera_previewer.h"
#include "settings/app_settings.h"
#include "uvc_camera.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/qml_helper.h"
#include "utilities/helper/version_info.h"
#include "utilities/mac/mac_ui_helper.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

namespace {

// The notes of a firmware answer: one per non-empty line.
QStringList SplitUpdateNotes(const QString& notes) {
  // Only truly empty lines are dropped, so "a\n\nb\n" gives the two notes "a" and "b", while a
  // line of blanks stays as a note. Empty input gives an empty list.
  QStringList out;
  for (const QString& line : notes.split(QLatin1Char('\n'))) {
    if (!line.isEmpty()) out << line;
  }
  return out;
}

// Whether the firmware recorded as downloaded for `pid` is exactly `version`.
bool DownloadedFirmwareIs(quint16 pid, const QString& version) {
  // The versions are compared as text, so a download of another version counts as none. The
  // comparison runs only after the settings report success, so an unfilled value is not used.
  QString downloaded;
  return AppSettings::Singleton()->GetDownloadedFirmware(downloaded, pid) && downloaded == version;
}

}  // namespace

// Handles the system extension's logs in two steps by calendar day: old ones are deleted from the
// source folder, and those written today are copied to the target folder. A missing source folder
// ends it quietly. QFile::copy creates no folders, so the target must exist beforehand.
void CopyExtensionLogs(const QString& source_dir, const QString& target_dir, const QDateTime& now) {
  QDir source(source_dir);
  if (!source.exists()) return;
  const QFileInfoList files =
      source.entryInfoList({QStringLiteral("*.log")}, QDir::Files | QDir::NoSymLinks, QDir::Unsorted);
  for (const QFileInfo& file : files) {
    const QString path = file.absoluteFilePath();
    if (!path.contains(QLatin1String("system_extension.log"))) continue;
    // Not every file system records a birth time; the last write then stands in for it.
    QDateTime created = file.birthTime();
    if (!created.isValid()) created = file.lastModified();
    // Days are counted between dates, not in spans of 24 hours: a log made just before midnight is
    // one day old minutes later.
    const qint64 age_days = created.date().daysTo(now.date());
    LLOGI << "days: " << age_days;
    // A log created on the 1st is removed on the 11th (10 days) and still kept on the 10th (9
    // days). Creation decides, so a log this old goes even if it was written today.
    if (age_days >= 10) {
      if (QFile::exists(path)) QFile::remove(path);
      continue;
    }
    const qint64 update_days = file.lastModified().date().daysTo(now.date());
    LLOGI << "path: " << path.toStdString();
    LLOGI << "update duration: " << update_days;
    if (update_days != 0) continue;
    const QString destination = target_dir + QLatin1Char('/') + file.fileName();
    LLOGI << "new path: " << destination.toStdString();
    // QFile::copy does not overwrite, so a copy made earlier the same day has to go first for the
    // fresh contents to get in.
    if (QFile::exists(destination)) QFile::remove(destination);
    if (!QFile::copy(path, destination)) {
      LLOGW << "failed to copy log";
      if (!QFile::exists(destination)) QFile::copy(path, destination);
    }
  }
}

// ---------------------------------------------------------------- firmware notices

void CameraController::updateCameraDeviceInfo() {
  // The active camera is matched by UUID rather than by object, so its row is found even if the
  // list holds another object for the same device.
  int active_index = -1;
  if (cur_camera_) {
    for (int i = 0; i < camera_list_.size(); ++i) {
      if (camera_list_[i]->GetUuid() == cur_camera_->GetUuid()) {
        active_index = i;
        break;
      }
    }
  }
  // The rows are rebuilt from nothing and the red dot is lowered first; the loop raises it again
  // as soon as one camera has newer firmware.
  device_info_->Clear();
  setShowRedDot(false);
  const ControllerServices& services = ControllerServices::Get();
  for (int i = 0; i < camera_list_.size(); ++i) {
    const CameraPtr camera = camera_list_[i];
    const QString name = camera->displayName();
    const QString serial = camera->serialNum();
    const QString version = camera->version();
    const auto ext = camera->GetUVCExtCamera();
    if (!ext) break;
    const quint16 pid = ext->GetPID();
    // The service hooks are optional. An unset one counts as no notes, an empty version or not
    // important.
    const QStringList notes = services.firmware_update_notes ? services.firmware_update_notes(pid) : QStringList();
    const QString new_version = services.firmware_new_version ? services.firmware_new_version(pid) : QString();
    const bool important = services.firmware_important ? services.firmware_important(pid) : false;
    bool newer = false;
    bool update = false;
    bool upgrade = false;
    // The return value tells whether the versions could be compared, and newer holds the result,
    // so both are needed. At most one flag is then set: upgrade when exactly this version is
    // already downloaded, otherwise update. An important version is always offered as update, even
    // when downloaded.
    if (Helper::IsNewerVersion(new_version, version, newer) && newer) {
      if (important) {
        update = true;
      } else if (DownloadedFirmwareIs(pid, new_version)) {
        upgrade = true;
      } else {
        update = true;
      }
      setShowRedDot(true);
    }
    device_info_->addItem(i, name, serial, version, new_version, notes, camera->GetCameraType(), camera->whiteVer(),
                          update, upgrade);
    // A check is requested here only for the cameras other than the active one.
    if (cur_camera_ && camera->GetUuid() != cur_camera_->GetUuid() && services.firmware_check_camera) {
      services.firmware_check_camera(serial, version, pid);
    }
  }
  // With no active camera in the list the index falls back to the first row, or to -1 for an empty
  // list. Only the index is stored here; cur_camera_ stays as it is.
  if (active_index == -1) active_index = camera_list_.isEmpty() ? -1 : 0;
  camera_idx_ = active_index;
  emit cameraIdxChanged();
}

// Takes the answer of a firmware check and updates the matching camera's row. On another thread it
// queues itself to the controller's thread; info is captured by value because the caller's object
// may be gone when the queued call runs.
void CameraController::EnableUpdateVersionInfo(const VersionInfo& info) {
  if (QThread::currentThread() != thread()) {
    // The list model belongs to the interface thread.
    QMetaObject::invokeMethod(this, [this, info] { EnableUpdateVersionInfo(info); }, Qt::QueuedConnection);
    return;
  }
  // The camera may have left the list since the check began; its answer is then dropped.
  const CameraPtr camera = GetCameraBySn(info.serial_num_);
  if (!camera) return;
  if (!info.success_) {
    LLOGE << "failed to check new";
    // An empty version with both flags off withdraws whatever an earlier answer offered in this
    // row.
    device_info_->SetEnableUpdate(info.serial_num_, QString(), QStringList(), false, false);
    return;
  }
  bool newer = false;
  if (!Helper::IsNewerVersion(info.new_version_, camera->version(), newer)) {
    LLOGE << "failed to check version : " << info.new_version_.toStdString();
    device_info_->SetEnableUpdate(info.serial_num_, QString(), QStringList(), false, false);
    return;
  }
  const QStringList notes = SplitUpdateNotes(info.notes_);
  // The firmware is up to date: the notes are still stored, but no version is offered.
  if (!newer) {
    device_info_->SetEnableUpdate(info.serial_num_, QString(), notes, false, false);
    return;
  }
  // Same choice as in updateCameraDeviceInfo: the last two arguments are update and upgrade, and
  // an important version skips the check for a download.
  if (!info.important_ && DownloadedFirmwareIs(info.pid_, info.new_version_)) {
    device_info_->SetEnableUpdate(info.serial_num_, info.new_version_, notes, false, true);
  } else {
    device_info_->SetEnableUpdate(info.serial_num_, info.new_version_, notes, true, false);
  }
  camera->setDeviceUpgradeShowInfo(true);
  setShowRedDot(true);
}

void CameraController::selectCameraEnableUpdate() {
  if (!cur_camera_) return;
  const ControllerServices& services = ControllerServices::Get();
  if (services.firmware_bind) services.firmware_bind(cur_camera_.get());
}

void CameraController::selectCameraUpdate(int index) {
  // The shared pointer keeps the camera alive during the calls below, even if it leaves the list
  // meanwhile; the hook itself gets a plain pointer.
  const CameraPtr camera = CameraAt(index);
  if (!camera) return;
  const ControllerServices& services = ControllerServices::Get();
  // The camera is bound before the check starts, because the check takes no argument that names a
  // camera.
  if (services.firmware_bind) services.firmware_bind(camera.get());
  if (services.firmware_check_new) services.firmware_check_new();
}

void CameraController::setEnableShowUpgrade(bool enable) {
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(this, [this, enable] { setEnableShowUpgrade(enable); }, Qt::QueuedConnection);
    return;
  }
  // An unchanged value sends no signal, so interface bindings that write the value back do not
  // loop.
  if (enable == enable_show_upgrade_) return;
  enable_show_upgrade_ = enable;
  emit enableShowUpgradeChanged();
}

void CameraController::onUvcConnectionFailed(QString sn) {
  // Failures of cameras other than the active one are ignored, and further failures send no signal
  // while the flag is already set.
  if (!cur_camera_ || cur_camera_->serialNum() != sn || camera_init_failed_) return;
  camera_init_failed_ = true;
  emit cameraInitFailedChanged();
}

// ---------------------------------------------------------------- camera services

void CameraController::resetCameraSettings(int idx) {
  AppSettings::Singleton()->setEnableHostAdjustMicrophoneVolume(false);
  const CameraPtr camera = CameraAt(idx);
  if (!camera) return;
  const ControllerServices& services = ControllerServices::Get();
  if (services.capture_device_observer_reset) services.capture_device_observer_reset();
  CameraPreviewer* previewer = ConnectedPreviewer();
  // The preview is closed before its settings and those of the camera are reset. All previewer
  // steps are skipped when none is connected.
  if (previewer != nullptr) {
    previewer->closePreview(false);
    previewer->ResetPreviewerSettings();
  }
  if (services.reset_effect_params) services.reset_effect_params();
  camera->resetCameraSettings();
  const bool preview_open =
      previewer != nullptr && previewer->state() != PreviewRecordEnums::PreviewState::PreviewClosed;
  if (preview_open || camera->enableVerticalMode() || camera->lowResolution()) emit cameraRestart();
  if (previewer != nullptr && FactoryResetResetsPreviewer(camera->isVeyra(), camera->isQtr3(), camera->version())) {
    previewer->resetPreviewer();
  }
  ShellHooks::ReportEvent(QStringLiteral("ReportAdjustCameraEvent"), {true});
}

bool CameraController::FactoryResetResetsPreviewer(bool first_generation, bool qtr3, const QString& version) {
  // The order matters: a first-generation camera gives true and a qtr3 one false whatever the
  // version; only for the others does the firmware version decide.
  if (first_generation) return true;
  if (qtr3) return false;
  // Older firmware forgets its stream format on a reset.
  return !Helper::IsNewerVersion(version, QStringLiteral("v2.5.6.8_build6"));
}

bool CameraController::IsCameraOpened() const {
  // False also covers no active camera, no extension interface and a failed query, so it does not
  // prove that the camera is closed.
  if (!cur_camera_) return false;
  const auto ext = cur_camera_->GetUVCExtCamera();
  if (!ext) {
    LLOGE << "UVCExtCamera is null";
    return false;
  }
  DeviceStatus status;
  if (!ext->GetDeviceStatus(status)) {
    LLOGE << "GetDeviceStatus failed";
    return false;
  }
  return status.camera_opened;
}

QString CameraController::getCameraImage(int camera_type) const {
  // The camera type is the position in this table, so the order must follow the type numbers: 0
  // gives Veyra1.png and 5 gives QTR3PTZ.png. The bound comes from the table's size; 9 or a
  // negative type gives an empty string.
  static const char* const kPictures[] = {
      "qrc:/image/images/device/Veyra1.png",        "qrc:/image/images/device/QTR2PTZ.png",
      "qrc:/image/images/device/QTR2Host.png",      "qrc:/image/images/device/QTR2PTZWhite.png",
      "qrc:/image/images/device/QTR2HostWhite.png", "qrc:/image/images/device/QTR3PTZ.png",
      "qrc:/image/images/device/QTR3Host.png",      "qrc:/image/images/device/QTR3PTZWhite.png",
      "qrc:/image/images/device/QTR3HostWhite.png",
  };
  if (camera_type < 0 || camera_type >= static_cast<int>(sizeof(kPictures) / sizeof(kPictures[0]))) {
    return QString();
  }
  return QString::fromLatin1(kPictures[camera_type]);
}

// ---------------------------------------------------------------- logs and documents

void CameraController::copyVirtualCameraLogFolder() {
  const QString source = Helper::VirtualCameraLogDirectory();
  if (source.isEmpty()) return;
  // One time serves both the day folder's name and the age checks, so a run across midnight stays
  // consistent.
  const QDateTime now = QDateTime::currentDateTime();
  CopyExtensionLogs(source + QLatin1Char('/'),
                    Helper::LogDirectory() + QLatin1Char('/') + now.date().toString(QStringLiteral("yyyy_MM_dd")),
                    now);
}

void CameraController::openClientLogFolder() {
  QDesktopServices::openUrl(QUrl::fromLocalFile(Helper::LogDirectory()));
}

void CameraController::openLogFolder() {
  // The copy comes first so that today's extension logs are in place when the folder opens.
  copyVirtualCameraLogFolder();
  openClientLogFolder();
}

void CameraController::openThirdPartyLicense() {
  QDesktopServices::openUrl(QUrl::fromLocalFile(Helper::ThirdPartyLicensePath()));
}

void CameraController::openAboutQt() { QApplication::aboutQt(); }

// ---------------------------------------------------------------- system settings

void CameraController::SetShowSystemPermissions(bool show, bool microphone_denied, bool camera_denied) {
  // Both wishes are stored before the signal, so a handler that opens the privacy panel at once
  // sees the current values.
  camera_privacy_page_wanted_ = camera_denied;
  microphone_privacy_page_wanted_ = microphone_denied;
  show_system_permissions_ = show;
  emit showSystemPermissionsChanged();
}

void CameraController::openMacSystemPrivacyPanel() {
  // Both flags start as true, so both pages are opened until SetShowSystemPermissions has narrowed
  // the choice.
  if (camera_privacy_page_wanted_) openSystemPreference("camera");
  if (microphone_privacy_page_wanted_) openSystemPreference("Microphone");
}

bool CameraController::openMacSystemPreFernces(const QString& name) {
  return openSystemPreference(name.toUtf8().toStdString());
}

bool CameraController::isOpenSystempreferences() {
  const ControllerServices& services = ControllerServices::Get();
  return services.virtual_camera_awaits_approval ? services.virtual_camera_awaits_approval() : false;
}

bool CameraController::isMacOS15Above() const { return isMacos150Above(); }

bool CameraController::restartApp() {
  // Nothing is restarted here: the result only tells whether the virtual camera needs a restart,
  // and is false without the hook.
  const ControllerServices& services = ControllerServices::Get();
  return services.virtual_camera_restart_required ? services.virtual_camera_restart_required() : false;
}

void CameraController::restartAppWithAdmin() {
  // The setting is stored before the restart so that it is there for the next start to read.
  AppSettings::Singleton()->setUseAdminRun(true);
  QmlHelper::Singleton()->restartApp();
}

void CameraController::showBackgroundCountExceedToast() { emit showToast(QStringLiteral("background_count_exceed")); }

void CameraController::reportToolbarClickEvent(const QString& func_name) {
  ShellHooks::ReportEvent(QStringLiteral("ReportClickToolbarFunctionEvent"), {func_name});
}

}  // namespace Rureva
