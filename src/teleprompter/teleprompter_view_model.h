/*
 * Declares the list model that QML binds to for scripts, import state and player settings.
 * Property reads are answered from the manager at the time of the call, while the rows are copies
 * refreshed when the manager signals a change. The last_ fields hold what was announced before, so
 * that only real changes of the current script are signalled. The manager is watched but not
 * owned; the event reporter belongs to this object.
 */
#pragma once

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtGui/QStandardItemModel>

#include <memory>

#include "teleprompter/teleprompter_event_reporter.h"

namespace Rureva {

// Only pointers and references to these two are needed here, which keeps the manager's header away
// from users of this one.
class TeleprompterManager;
struct TeleprompterScript;

// The QML face of the script manager window and the settings panels: one
// row per script, the current script's properties, the import state and the
// player settings. Reads and writes go to the script store. Main thread only.
class TeleprompterViewModel : public QStandardItemModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)
  Q_PROPERTY(bool hasScripts READ hasScripts NOTIFY hasScriptsChanged)
  Q_PROPERTY(int currentScriptId READ currentScriptId NOTIFY currentScriptIdChanged)
  Q_PROPERTY(QString currentScriptTitle READ currentScriptTitle NOTIFY currentScriptTitleChanged)
  Q_PROPERTY(QString currentScriptContent READ currentScriptContent NOTIFY currentScriptContentChanged)
  Q_PROPERTY(qint64 currentScriptCreatedAt READ currentScriptCreatedAt NOTIFY currentScriptCreatedAtChanged)
  Q_PROPERTY(qint64 currentScriptUpdatedAt READ currentScriptUpdatedAt NOTIFY currentScriptUpdatedAtChanged)
  Q_PROPERTY(int currentScriptWordCount READ currentScriptWordCount NOTIFY currentScriptWordCountChanged)
  Q_PROPERTY(int currentScriptEstimatedDurationSec READ currentScriptEstimatedDurationSec NOTIFY
                 currentScriptEstimatedDurationSecChanged)
  Q_PROPERTY(int importState READ importState NOTIFY importStateChanged)
  Q_PROPERTY(bool importInProgress READ importInProgress NOTIFY importInProgressChanged)
  Q_PROPERTY(QString importStatusKey READ importStatusKey NOTIFY importStatusKeyChanged)
  Q_PROPERTY(int maxScriptChars READ maxScriptChars CONSTANT)
  Q_PROPERTY(double scrollSpeed READ scrollSpeed WRITE setScrollSpeed NOTIFY scrollSpeedChanged)
  Q_PROPERTY(bool countdownEnabled READ countdownEnabled WRITE setCountdownEnabled NOTIFY countdownEnabledChanged)
  Q_PROPERTY(int countdownSec READ countdownSec WRITE setCountdownSec NOTIFY countdownSecChanged)
  Q_PROPERTY(bool guideLineEnabled READ guideLineEnabled WRITE setGuideLineEnabled NOTIFY guideLineEnabledChanged)
  Q_PROPERTY(bool loopEnabled READ loopEnabled WRITE setLoopEnabled NOTIFY loopEnabledChanged)
  Q_PROPERTY(bool playerAlwaysOnTop READ playerAlwaysOnTop WRITE setPlayerAlwaysOnTop NOTIFY playerAlwaysOnTopChanged)
  Q_PROPERTY(int fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
  Q_PROPERTY(QString textColor READ textColor WRITE setTextColor NOTIFY textColorChanged)
  Q_PROPERTY(QString backgroundColor READ backgroundColor WRITE setBackgroundColor NOTIFY backgroundColorChanged)
  Q_PROPERTY(double backgroundOpacity READ backgroundOpacity WRITE setBackgroundOpacity NOTIFY backgroundOpacityChanged)

 public:
  // Starts above Qt::UserRole to keep clear of Qt's own roles. A new role also needs a name in the
  // constructor's table and a value in BuildItem.
  enum Roles {
    RoleID = Qt::UserRole + 1,
    RoleTitle,
    RoleContentPreview,
    RoleContent,
    RoleCreatedAt,
    RoleUpdatedAt,
    RoleWordCount,
    RoleEstimatedDurationSec,
    RoleSelect,
  };
  // importState hands these numbers to QML as a plain int, so changing one also changes what QML
  // compares with.
  enum ImportState { ImportIdle = 0, ImportRunning = 1, ImportFailed = 2, ImportCancelled = 3 };
  Q_ENUM(ImportState)
  enum ContentSource { ContentSourceManualInput = 0, ContentSourcePaste = 1, ContentSourceImport = 2 };
  // Makes the names known to Qt's meta-object system. The numbers travel as plain int in
  // updateScriptContent and scriptContentLimitReached.
  Q_ENUM(ContentSource)

  static TeleprompterViewModel* Singleton();

  // The manager may be null: the list then stays empty and the reports with no manager check still
  // work.
  explicit TeleprompterViewModel(TeleprompterManager* manager, QObject* parent = nullptr);
  ~TeleprompterViewModel() override;

  // Overridden because the base class does not know the names of the custom roles.
  QHash<int, QByteArray> roleNames() const override { return role_names_; }

  // Rows in the model, which follow the manager's list only after a reload.
  int count() const { return rowCount(); }
  bool hasScripts() const;
  int currentScriptId() const;
  QString currentScriptTitle() const;
  QString currentScriptContent() const;
  qint64 currentScriptCreatedAt() const;
  qint64 currentScriptUpdatedAt() const;
  int currentScriptWordCount() const;
  int currentScriptEstimatedDurationSec() const;
  int importState() const;
  bool importInProgress() const { return importState() == ImportRunning; }
  QString importStatusKey() const;
  // Offered to QML as a constant. No method of this class measures a text against it; texts go to
  // the manager at full length.
  int maxScriptChars() const { return 100000; }

  double scrollSpeed() const;
  // Takes a slider position from 0 to 100, not a speed; the .cpp converts it.
  void setScrollSpeed(double position);
  bool countdownEnabled() const;
  void setCountdownEnabled(bool on);
  int countdownSec() const;
  // Values below 1 are stored as 0.
  void setCountdownSec(int seconds);
  bool guideLineEnabled() const;
  void setGuideLineEnabled(bool on);
  bool loopEnabled() const;
  void setLoopEnabled(bool on);
  bool playerAlwaysOnTop() const;
  void setPlayerAlwaysOnTop(bool on);
  int fontSize() const;
  // Sizes below 24 are raised to 24.
  void setFontSize(int size);
  QString textColor() const;
  void setTextColor(const QString& color);
  QString backgroundColor() const;
  void setBackgroundColor(const QString& color);
  double backgroundOpacity() const;
  // Clamped to the range 0 to 1.
  void setBackgroundOpacity(double opacity);

  // The defaults let QML call this with no arguments. Returns the new script's id, or a negative
  // number if none was made.
  Q_INVOKABLE int createScript(QString title = QString(), QString content = QString());
  Q_INVOKABLE bool deleteScript(int id);
  Q_INVOKABLE bool renameScript(int id, QString title);
  Q_INVOKABLE bool updateScriptContent(int id, QString content);
  // The source is a ContentSource number and is passed to the manager unchecked.
  Q_INVOKABLE bool updateScriptContent(int id, QString content, int source);
  Q_INVOKABLE bool selectScript(int id);
  // Returning true is not yet the result of the import: that arrives through importStateChanged
  // and importSucceeded.
  Q_INVOKABLE bool startImportTextFileToCurrentScript(QString fileUrlOrPath);
  Q_INVOKABLE void cancelImport();
  Q_INVOKABLE void requestStartForCurrentScript();
  Q_INVOKABLE void flush();
  Q_INVOKABLE void reportClickTeleprompterEntry();
  Q_INVOKABLE QString formatTimestamp(qlonglong timestamp_ms) const;
  Q_INVOKABLE QString formatDuration(int total_seconds) const;
  Q_INVOKABLE double mapRange(double val, double in_min, double in_max, double out_min, double out_max) const;

 signals:
  void countChanged();
  void hasScriptsChanged();
  void currentScriptIdChanged();
  void currentScriptTitleChanged();
  void currentScriptContentChanged();
  void currentScriptCreatedAtChanged();
  void currentScriptUpdatedAtChanged();
  void currentScriptWordCountChanged();
  void currentScriptEstimatedDurationSecChanged();
  // Follows the single currentScript signals whenever at least one of them was sent.
  void currentScriptChanged();
  void importStateChanged();
  void importInProgressChanged();
  void importStatusKeyChanged();
  void importSucceeded();
  // Concerns the current script only; the source tells how the text came in.
  void scriptContentLimitReached(int source);
  void startRequested(int script_id);
  void scrollSpeedChanged();
  void countdownEnabledChanged();
  void countdownSecChanged();
  void guideLineEnabledChanged();
  void loopEnabledChanged();
  void playerAlwaysOnTopChanged();
  void fontSizeChanged();
  void textColorChanged();
  void backgroundColorChanged();
  void backgroundOpacityChanged();

 private:
  // The four methods below answer the manager's signals. Rows are brought up to date before the
  // signals go out, so that a handler finds model and properties in agreement.
  void ReloadModel();
  void SyncSelectionState();
  void EmitCurrentScriptSignals();
  void EmitSettingsSignals();
  QStandardItem* BuildItem(const TeleprompterScript& script) const;

  // Filled once in the constructor and not touched by a reload.
  QHash<int, QByteArray> role_names_;
  // Becomes null by itself when the manager is destroyed, which is why the methods test it at each
  // use.
  QPointer<TeleprompterManager> manager_;
  // The values last announced, compared and replaced in EmitCurrentScriptSignals. Their initial
  // values mean no script.
  int last_script_id_ = -1;
  QString last_title_;
  QString last_content_;
  qint64 last_created_at_ = 0;
  qint64 last_updated_at_ = 0;
  int last_word_count_ = 0;
  int last_duration_sec_ = 0;
  // Created in the constructor and not replaced, so it is used without a null check.
  std::unique_ptr<TeleprompterEventReporter> reporter_;
};

}  // namespace Rureva
