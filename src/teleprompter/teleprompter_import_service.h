#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <cstdint>
#include <functional>

template <typename T>
class QFutureWatcher;

namespace Rureva {

// The outcome of reading one text file for the teleprompter.
struct TeleprompterImportResult {
  bool success = false;
  QString importedText;
  QString errorKey;  // translation key of the failure; empty on success
};

// Reads one plain-text file on the global thread pool and reports each step
// through one callback. One import at a time: starting another cancels the
// running one, whose late result is then dropped.
class TeleprompterImportService : public QObject {
 public:
  enum ImportEvent { EventStarted = 0, EventSucceeded = 1, EventFailed = 2, EventCancelled = 3 };
  using Callback = std::function<void(ImportEvent, const TeleprompterImportResult&)>;

  // Files above this size are refused before any read.
  static constexpr qint64 kMaxFileBytes = 524288000;

  explicit TeleprompterImportService(QObject* parent = nullptr);
  ~TeleprompterImportService() override;

  void setCallback(Callback callback);
  // False only for a blank path (nothing reported).
  bool startImport(const QString& path);
  void cancelImport();
  bool isRunning() const { return running_; }

  static QString NormalizeLocalPath(const QString& text);
  static TeleprompterImportResult ReadFile(const QString& path);
  static TeleprompterImportResult ReadPlainTextFile(const QString& path);

 private:
  void Report(ImportEvent event, const TeleprompterImportResult& result);
  void OnReadFinished(QFutureWatcher<TeleprompterImportResult>* watcher, std::uint64_t generation);

  bool running_ = false;
  std::uint64_t generation_ = 0;
  QPointer<QFutureWatcher<TeleprompterImportResult>> watcher_;
  Callback callback_;
};

}  // namespace Rureva
