#include <benchmark/benchmark.h>

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>
#include <QtGui/private/qzipwriter_p.h>

#include <map>

#include "utilities/helper/zip_helper.h"

namespace {

// A translation-like package of `entries` entries: a top folder and tiny
// tables, written once per size and kept for the process.
const QString& PackageOf(int entries) {
  static QTemporaryDir dir;
  static std::map<int, QString> made;
  auto it = made.find(entries);
  if (it != made.end()) return it->second;
  const QString path = dir.path() + QStringLiteral("/pkg%1.zip").arg(entries);
  QZipWriter writer(path, QIODevice::WriteOnly | QIODevice::Truncate);
  writer.addDirectory(QStringLiteral("pkg/"));
  for (int i = 1; i < entries; ++i) {
    writer.addFile(QStringLiteral("pkg/t%1.json").arg(i, 5, 10, QLatin1Char('0')),
                   QByteArray("{\"k") + QByteArray::number(i) + "\": \"v\"}");
  }
  writer.close();
  return made.emplace(entries, path).first->second;
}

// Every file entry written out, the archive opened once: the time per
// entry should stay the same from a thousand entries to ten thousand.
void BM_UnpackOpenedOnce(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const QString zip = PackageOf(entries);
  QTemporaryDir out;
  QDir().mkpath(out.path() + QStringLiteral("/pkg"));
  for (auto _ : state) {
    ZipHelper::Archive archive(zip);
    for (const QString& name : archive.FileList()) {
      if (name.endsWith(QLatin1Char('/'))) continue;
      if (archive.ExtractFile(name, out.path() + QLatin1Char('/') + name).isEmpty()) {
        state.SkipWithError("an entry did not come out");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(BM_UnpackOpenedOnce)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same through the one-entry call, which opens the archive and reads
// its directory each time: the time per entry grows with the entry count.
void BM_UnpackEntryByEntry(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const QString zip = PackageOf(entries);
  QTemporaryDir out;
  QDir().mkpath(out.path() + QStringLiteral("/pkg"));
  for (auto _ : state) {
    for (const QString& name : ZipHelper::GetFileList(zip)) {
      if (name.endsWith(QLatin1Char('/'))) continue;
      if (ZipHelper::ExtractFile(zip, name, out.path() + QLatin1Char('/') + name).isEmpty()) {
        state.SkipWithError("an entry did not come out");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(BM_UnpackEntryByEntry)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
