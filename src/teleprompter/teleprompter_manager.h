#pragma once

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTimer>

#include <vector>

#include "teleprompter/teleprompter_import_service.h"

namespace Rureva {

struct TeleprompterScript {
  int id = -1;
  QString title;
  QString content;
  qint64 createdAt = 0;  // ms since the epoch, UTC
  qint64 updatedAt = 0;
};

struct TeleprompterSettings {
  double scrollSpeed = 1.0;  // lines per second
  bool countdownEnabled = true;
  int countdownSec = 3;
  bool guideLineEnabled = true;
  bool loopEnabled = false;
  int fontSize = 32;
  QString textColor = QStringLiteral("default");
  QString backgroundColor = QStringLiteral("default");
  double backgroundOpacity = 1.0;
  bool playerAlwaysOnTop = true;
};

// The teleprompter's scripts (newest first), the current script, the display
// and playback settings, and the state of a running text-file import. Kept in
// "teleprompter/scripts.json" and "teleprompter/setting.json" under the
// application's local data folder, rewritten whole 400 ms after the last
// change. Main thread only.
class TeleprompterManager : public QObject {
  Q_OBJECT

 public:
  enum ImportState { ImportIdle = 0, ImportRunning = 1, ImportFailed = 2, ImportCancelled = 3 };
  Q_ENUM(ImportState)
  enum ContentUpdateSource { SourceManualInput = 0, SourcePaste = 1, SourceImport = 2 };
  Q_ENUM(ContentUpdateSource)

  static constexpr int kMaxContentChars = 100000;

  static TeleprompterManager* Singleton();

  explicit TeleprompterManager(QObject* parent = nullptr);
  ~TeleprompterManager() override;

  void flush();
  void Load();
  void Save() const;
  QString StoragePath() const;
  QString SettingsPath() const;
  // Files found damaged by the last Load() and moved aside, under the names
  // they were moved to.
  QStringList DamagedFilesKeptAside() const { return damaged_files_; }

  bool hasScripts() const { return !scripts_.empty(); }
  const std::vector<TeleprompterScript>& scripts() const { return scripts_; }
  const TeleprompterScript* scriptAt(int index) const;
  const TeleprompterScript* scriptById(int id) const;
  int currentScriptId() const;
  const TeleprompterScript* currentScript() const;
  ImportState importState() const { return import_state_; }
  QString importStatusKey() const { return import_status_key_; }
  const TeleprompterSettings& settings() const { return settings_; }
  bool playerAlwaysOnTop() const { return settings_.playerAlwaysOnTop; }

  void setScrollSpeed(double value);
  void setCountdownEnabled(bool value);
  void setCountdownSec(int value);
  void setGuideLineEnabled(bool value);
  void setLoopEnabled(bool value);
  void setFontSize(int value);
  void setTextColor(const QString& value);
  void setBackgroundColor(const QString& value);
  void setBackgroundOpacity(double value);
  void setPlayerAlwaysOnTop(bool value);

  int createScript(const QString& title, const QString& content);
  bool deleteScript(int id);
  bool renameScript(int id, const QString& title);
  bool updateScriptContent(int id, const QString& content, int source);
  bool importTextContentToScript(int id, const QString& text);
  bool selectScript(int id);
  void requestStartForCurrentScript();
  bool startImportFileToScript(int id, const QString& path);
  void cancelImport();
  void ClearImportState();

  QString buildContentPreview(const QString& content) const;
  int calculateWordCount(const QString& content) const;
  int calculateEstimatedDurationSec(const QString& content) const;
  QString BuildDefaultTitle(int id) const;

 signals:
  void scriptAdded(int row);
  void scriptRemoved(int row);
  void scriptUpdated(int row);
  void scriptCreationCompleted(int id, int source);
  void scriptContentClipped(int id, int source);
  void currentIndexChanged(int previous_row, int current_row);
  void importSucceeded();
  void importStateChanged();
  void importStatusKeyChanged();
  void settingsChanged();
  void startRequested(int script_id);

 private:
  int IndexOf(int id) const;
  void SortScripts();
  void RelocateCurrent(int id);
  void ScheduleSave();
  void SettingChanged();
  void SetImportStatusKey(const QString& key);
  void OnImportEvent(TeleprompterImportService::ImportEvent event, const TeleprompterImportResult& result);
  // The JSON object of a file, or an empty object when it is absent. A file
  // that cannot be read or does not hold a JSON object is moved aside.
  QJsonObject ReadStoreFile(const QString& path);

  std::vector<TeleprompterScript> scripts_;
  int current_index_ = -1;
  TeleprompterSettings settings_;
  QTimer save_timer_;
  TeleprompterImportService import_service_;
  ImportState import_state_ = ImportIdle;
  QString import_status_key_;
  int import_target_script_id_ = -1;
  QStringList damaged_files_;
};

}  // namespace Rureva
