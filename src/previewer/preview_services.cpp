#include "previewer/preview_services.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include "llog/llog.h"
#include "settings/app_settings.h"

namespace Rureva {

namespace {

// Photos and recordings fall back to the Desktop folder, which a Linux
// session need not have yet: it is made before anything is written there,
// so that the first photo or recording does not fail on a missing folder.
QString PreviewFolderReady(const QString& folder) {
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
