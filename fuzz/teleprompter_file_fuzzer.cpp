// The teleprompter's files: its script store and settings under the local
// data folder, and text files the user imports, any of which another
// program may have written. The first byte picks the file (0: scripts
// store, 1: settings, 2: an imported text file); the rest is the file. The
// store is loaded as the application loads it at start; the text file is
// read as an import reads it.

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cstdint>

#include "qt_fuzz_support.h"
#include "teleprompter/teleprompter_import_service.h"
#include "teleprompter/teleprompter_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  veyra_fuzz::StartQtApplication();
  const int which = data[0] % 3;
  if (which == 2) {
    const std::string path = veyra_fuzz::PrivateDir() + "/script.txt";
    veyra_fuzz::WriteInputFile(path, data + 1, size - 1);
    Rureva::TeleprompterImportService::ReadFile(QString::fromStdString(path));
    return 0;
  }
  // One manager for the run: Load() starts over from the files, as at
  // start, without building the manager and its import service per input.
  static Rureva::TeleprompterManager* const kept = new Rureva::TeleprompterManager();
  Rureva::TeleprompterManager& manager = *kept;
  const QString path = which == 0 ? manager.StoragePath() : manager.SettingsPath();
  QDir().mkpath(QFileInfo(path).absolutePath());
  // Files found damaged are moved aside; each input starts from none.
  for (const QString& name : QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden)) {
    QFile::remove(QFileInfo(path).absolutePath() + "/" + name);
  }
  veyra_fuzz::WriteInputFile(path.toStdString(), data + 1, size - 1);
  manager.Load();
  // What was loaded is written back, as the manager does when it goes.
  manager.flush();
  return 0;
}
