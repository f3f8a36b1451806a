// Zip archives as the application opens them (downloaded packages, imported
// files): the input is the archive file; its entries are listed and each of
// the first few is extracted the way the product extracts one. Refusals are
// fine; crashes, hangs, reads past a buffer and files written outside the
// target folder are not.

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

#include <cstdint>
#include <cstdlib>

#include "qt_fuzz_support.h"
#include "utilities/helper/zip_helper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veyra_fuzz::StartQtApplication();
  const std::string dir = veyra_fuzz::PrivateDir();
  const std::string zip = dir + "/input.zip";
  veyra_fuzz::WriteInputFile(zip, data, size);
  const QString zip_path = QString::fromStdString(zip);
  const QString out_dir = QString::fromStdString(dir + "/out");
  QDir().mkpath(out_dir);

  const QStringList entries = ZipHelper::GetFileList(zip_path);
  int tried = 0;
  for (const QString& entry : entries) {
    if (++tried > 8) break;
    const QString out = out_dir + "/entry";
    const QString written = ZipHelper::ExtractFile(zip_path, entry, out);
    if (!written.isEmpty() && written != out) std::abort();
    QFile::remove(out);
  }
  // Nothing but the one output name may ever appear in the folder.
  if (!QDir(out_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty()) {
    std::abort();
  }
  return 0;
}
