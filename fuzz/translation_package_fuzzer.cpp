// Translation packages as downloaded from the translation service: the
// input is the zip archive, unpacked into the translation folder by the
// same step the download runs. Refusals are fine; crashes, hangs, reads
// past a buffer and any file written outside the translation folder are
// not.

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "modules/network/network_manager.h"
#include "qt_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veyra_fuzz::StartQtApplication();
  // The translation folder sits two levels below the sandbox, so that an
  // entry climbing out of it lands in the sandbox and is seen.
  static const QString sandbox = QString::fromStdString(veyra_fuzz::PrivateDir()) + "/translation_sandbox";
  static const QString target = sandbox + "/app/data/translations";
  static const QString package = sandbox + "/translation.zip";
  static const bool set_up = [] {
    Rureva::NetWorkManager::SetTranslationDirOverride(target);
    return true;
  }();
  (void)set_up;
  QDir(sandbox).removeRecursively();
  QDir().mkpath(sandbox);
  veyra_fuzz::WriteInputFile(package.toStdString(), data, size);

  Rureva::NetWorkManager::Singleton()->ExtractTranslationFile(package);

  QDirIterator it(sandbox, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path == package || path == sandbox + "/app" || path == sandbox + "/app/data" || path == target ||
        path.startsWith(target + "/")) {
      continue;
    }
    std::fprintf(stderr, "translation_package: written outside the translation folder: %s\n",
                 path.toUtf8().constData());
    std::abort();
  }
  return 0;
}
