#include "teleprompter/teleprompter_import_service.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QFutureWatcher>
#include <QtCore/QStringDecoder>
#include <QtCore/QThreadPool>
#include <QtCore/QUrl>

#include <optional>

namespace Rureva {

namespace {

TeleprompterImportResult ImportFailure(const char* key) {
  TeleprompterImportResult result;
  result.errorKey = QString::fromLatin1(key);
  return result;
}

}  // namespace

TeleprompterImportService::TeleprompterImportService(QObject* parent) : QObject(parent) {}

// The owner cancels first; a read still under way ends on its pool thread
// and its watcher goes with this object.
TeleprompterImportService::~TeleprompterImportService() { callback_ = nullptr; }

void TeleprompterImportService::setCallback(Callback callback) { callback_ = std::move(callback); }

void TeleprompterImportService::Report(ImportEvent event, const TeleprompterImportResult& result) {
  if (callback_) {
    // A copy, so that the callback may replace itself.
    Callback callback = callback_;
    callback(event, result);
  }
}

QString TeleprompterImportService::NormalizeLocalPath(const QString& text) {
  const QUrl url(text, QUrl::TolerantMode);
  if (url.isValid() && url.isLocalFile()) return url.toLocalFile();
  return text;
}

bool TeleprompterImportService::startImport(const QString& path) {
  if (path.trimmed().isEmpty()) return false;
  const QFileInfo info(NormalizeLocalPath(path));
  if (info.isDir()) {
    Report(EventFailed, ImportFailure("teleprompter_import_error_directory_not_supported"));
    return true;
  }
  if (info.size() > kMaxFileBytes) {
    Report(EventFailed, ImportFailure("teleprompter_import_error_file_too_large"));
    return true;
  }
  if (running_) cancelImport();
  const std::uint64_t generation = ++generation_;
  auto* watcher = new QFutureWatcher<TeleprompterImportResult>(this);
  watcher_ = watcher;
  running_ = true;
  Report(EventStarted, TeleprompterImportResult());
  connect(watcher, &QFutureWatcherBase::finished, this,
          [this, watcher, generation] { OnReadFinished(watcher, generation); });
  const QString path_copy = path;
  watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [path_copy] { return ReadFile(path_copy); }));
  return true;
}

void TeleprompterImportService::OnReadFinished(QFutureWatcher<TeleprompterImportResult>* watcher,
                                               std::uint64_t generation) {
  TeleprompterImportResult result;
  const QFuture<TeleprompterImportResult> future = watcher->future();
  if (future.resultCount() > 0) result = future.result();
  if (watcher_ == watcher) watcher_.clear();
  if (generation == generation_) {
    running_ = false;
    if (result.success) {
      Report(EventSucceeded, result);
    } else {
      if (result.errorKey.isEmpty()) result.errorKey = QStringLiteral("teleprompter_import_error_unknown");
      Report(EventFailed, result);
    }
  }
  watcher->deleteLater();
}

void TeleprompterImportService::cancelImport() {
  if (!running_) return;
  ++generation_;
  if (watcher_) {
    watcher_->cancel();
    watcher_.clear();
  }
  running_ = false;
  Report(EventCancelled, TeleprompterImportResult());
}

TeleprompterImportResult TeleprompterImportService::ReadFile(const QString& path) {
  if (path.trimmed().isEmpty()) return ImportFailure("teleprompter_import_error_empty_path");
  const QString local = NormalizeLocalPath(path);
  const QFileInfo info(local);
  if (info.isDir()) return ImportFailure("teleprompter_import_error_directory_not_supported");
  if (info.size() > kMaxFileBytes) return ImportFailure("teleprompter_import_error_file_too_large");
  const QString name = info.fileName();
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  const QString suffix = dot < 0 ? QString() : name.mid(dot + 1).toLower();
  if (suffix != QLatin1String("txt")) return ImportFailure("teleprompter_import_error_format_not_supported");
  // A pipe or device named like a text file would hold this pool thread
  // in its open or read for as long as it pleases.
  if (info.exists() && !info.isFile()) return ImportFailure("teleprompter_import_error_open_failed");
  return ReadPlainTextFile(local);
}

TeleprompterImportResult TeleprompterImportService::ReadPlainTextFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return ImportFailure("teleprompter_import_error_open_failed");
  const QByteArray bytes = file.readAll();
  // A read that failed half-way is not an empty or shortened script.
  if (file.error() != QFileDevice::NoError) return ImportFailure("teleprompter_import_error_open_failed");
  TeleprompterImportResult result;
  result.success = true;
  if (bytes.isEmpty()) return result;
  // A UTF-16 or UTF-32 file names its encoding and byte order by its
  // byte-order mark, which the decoder drops; anything else is read as
  // UTF-8.
  const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(bytes);
  if (marked.has_value() && *marked != QStringConverter::Utf8) {
    QStringDecoder decode(*marked);
    result.importedText = decode(bytes);
    return result;
  }
  result.importedText = QString::fromUtf8(bytes);
  if (result.importedText.isEmpty()) result.importedText = QString::fromLocal8Bit(bytes);
  return result;
}

}  // namespace Rureva
