// The user settings file (startup.ini), which the user or another program
// may edit: the input is the file, opened as the application opens it at
// start, then read through the settings the application reads at start.

#include <QtCore/QDir>
#include <QtCore/QString>

#include <cstdint>
#include <memory>

#include "security/secret_store.h"
#include "qt_fuzz_support.h"
#include "settings/app_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veyra_fuzz::StartQtApplication();
  const std::string ini = veyra_fuzz::PrivateDir() + "/startup.ini";
  veyra_fuzz::WriteInputFile(ini, data, size);
  Rureva::AppSettings settings(QString::fromStdString(ini), platform::security::CreateMemorySecretStore(), nullptr);
  settings.enableReportLog();
  settings.enableGlobalHotkey();
  settings.GetUIColorMode();
  settings.closeWindowType();
  settings.audioDevice();
  settings.CurrentTranslationVersion();
  settings.capturePath();
  settings.recordingPath();
  settings.curLanguage();
  settings.aiRecordingPath();
  settings.transcriptionLanguage();
  settings.GetTransLanguageFormSoftWareLanguage();
  settings.AppIgnoreUpdateTime();
  settings.FirmwareIgnoreUpdateTime();
  settings.CameraStatusFreqTimeMs();
  settings.aiServiceEnvironment();
  settings.audioAlignDelay();
  settings.remotePageHost();
  settings.commonServiceHost();
  settings.supportSiteHost();
  settings.macVirtualCameraRebootCount();
  settings.recordFormat();
  settings.overlayTextFontFamily();
  settings.GetPcToken();
  settings.GetRegion();
  // A file the settings refused is kept aside; one copy per input would
  // fill the run's folder.
  QDir dir(QString::fromStdString(veyra_fuzz::PrivateDir()));
  for (const QString& name : dir.entryList({"startup.ini.damaged-*"}, QDir::Files)) dir.remove(name);
  return 0;
}
