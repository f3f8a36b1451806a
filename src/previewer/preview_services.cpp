#include "previewer/preview_services.h"

#include "settings/app_settings.h"

namespace Rureva {

bool PreviewServices::EnableDevelop() { return AppSettings::Singleton()->enableDevelop(); }
bool PreviewServices::UserUnInstallVirtualCamera() { return AppSettings::Singleton()->userUnInstallVirtualCamera(); }
QString PreviewServices::RecordingPath() { return AppSettings::Singleton()->recordingPath(); }
QString PreviewServices::CapturePath() { return AppSettings::Singleton()->capturePath(); }
QString PreviewServices::RecordFormat() { return AppSettings::Singleton()->recordFormat(); }
void PreviewServices::SetRecordFormat(const QString& format) { AppSettings::Singleton()->setRecordFormat(format); }

}  // namespace Rureva
