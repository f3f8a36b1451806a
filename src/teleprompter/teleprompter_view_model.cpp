/*
 * Turns the script store's signals into list rows and property signals for QML, and turns QML
 * calls into store calls plus usage reports. The setters emit no signal themselves: a change comes
 * back through the manager's signals, which the constructor connects. ReloadModel rebuilds the
 * rows, SyncSelectionState then marks the current one, and EmitCurrentScriptSignals compares the
 * current script with the last_ fields to announce just what differs. Without a manager the
 * getters return neutral values and the setters do nothing.
 */
#include "teleprompter/teleprompter_view_model.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>

#include <algorithm>
#include <cmath>

#include "teleprompter/teleprompter_manager.h"

namespace Rureva {

// Built on first use and deleted by a post routine that Qt runs while the application object is
// being destroyed, so the model does not outlive the application. The lambda captures nothing,
// because qAddPostRoutine takes a plain function pointer; the static variable can be used without
// a capture.
TeleprompterViewModel* TeleprompterViewModel::Singleton() {
  static TeleprompterViewModel* instance = nullptr;
  if (instance == nullptr) {
    instance = new TeleprompterViewModel(TeleprompterManager::Singleton());
    qAddPostRoutine([] {
      delete instance;
      // Cleared so that a later call cannot hand out the deleted object.
      instance = nullptr;
    });
  }
  return instance;
}

TeleprompterViewModel::TeleprompterViewModel(TeleprompterManager* manager, QObject* parent)
    : QStandardItemModel(parent), manager_(manager), reporter_(std::make_unique<TeleprompterEventReporter>()) {
  // QML delegates reach the roles by these names. A role missing here cannot be read from QML,
  // even if BuildItem fills it.
  role_names_ = {
      {RoleID, "teleprompterId"},
      {RoleTitle, "teleprompterTitle"},
      {RoleContentPreview, "teleprompterContentPreview"},
      {RoleContent, "teleprompterContent"},
      {RoleCreatedAt, "teleprompterCreatedAt"},
      {RoleUpdatedAt, "teleprompterUpdatedAt"},
      {RoleWordCount, "teleprompterWordCount"},
      {RoleEstimatedDurationSec, "teleprompterEstimatedDurationSec"},
      {RoleSelect, "teleprompterSelect"},
  };
  // The lambdas use this object as their context, so Qt drops the connections when the model is
  // destroyed before the manager.
  if (manager_) {
    TeleprompterManager* m = manager_;
    connect(m, &TeleprompterManager::scriptAdded, this, [this](int) {
      // Must be read before ReloadModel: the rows still show the old list here, which is how the
      // step from no scripts to some is noticed.
      const int before = rowCount();
      ReloadModel();
      emit countChanged();
      if (before == 0 && rowCount() > 0) emit hasScriptsChanged();
      EmitCurrentScriptSignals();
    });
    connect(m, &TeleprompterManager::scriptRemoved, this, [this](int) {
      const int before = rowCount();
      ReloadModel();
      emit countChanged();
      // Signals only when emptiness flips: going from 1 row to 0 does, from 3 to 2 does not.
      if ((before == 0) != (rowCount() == 0)) emit hasScriptsChanged();
      EmitCurrentScriptSignals();
    });
    connect(m, &TeleprompterManager::scriptUpdated, this, [this](int) {
      // An edit leaves the number of rows alone, so neither countChanged nor hasScriptsChanged is
      // sent.
      ReloadModel();
      EmitCurrentScriptSignals();
    });
    connect(m, &TeleprompterManager::currentIndexChanged, this, [this](int, int) {
      // The rows' texts are still valid when only the selection moves, so the flags are updated in
      // place and the list is not rebuilt.
      SyncSelectionState();
      EmitCurrentScriptSignals();
      EmitSettingsSignals();
    });
    connect(m, &TeleprompterManager::importStateChanged, this, [this] {
      emit importStateChanged();
      // importInProgress is derived from importState, so its bindings must be told at the same
      // time.
      emit importInProgressChanged();
    });
    connect(m, &TeleprompterManager::importSucceeded, this, &TeleprompterViewModel::importSucceeded);
    connect(m, &TeleprompterManager::importStatusKeyChanged, this, &TeleprompterViewModel::importStatusKeyChanged);
    connect(m, &TeleprompterManager::scriptContentClipped, this, [this](int id, int source) {
      // A script other than the current one may be clipped too; that is not passed on, since the
      // signal carries no script id.
      if (manager_ && id == manager_->currentScriptId()) emit scriptContentLimitReached(source);
    });
    connect(m, &TeleprompterManager::scriptCreationCompleted, this, [this](int, int source) {
      // Two labels cover three sources: pasted text counts as manual_input, like typed text.
      reporter_->ReportFinishCreatingScriptEvent(source == ContentSourceImport ? QStringLiteral("import_file")
                                                                               : QStringLiteral("manual_input"));
    });
    connect(m, &TeleprompterManager::settingsChanged, this, [this] { EmitSettingsSignals(); });
    connect(m, &TeleprompterManager::startRequested, this, &TeleprompterViewModel::startRequested);
  }
  ReloadModel();
  // Nothing can be connected to this object yet. The call serves to fill the last_ fields, so that
  // the next change is compared with the script that is current now.
  EmitCurrentScriptSignals();
}

TeleprompterViewModel::~TeleprompterViewModel() = default;

// Takes a snapshot of the script: later edits show up only through a rebuild. The item has no
// owner until appendRow gives it to the model.
QStandardItem* TeleprompterViewModel::BuildItem(const TeleprompterScript& script) const {
  auto* item = new QStandardItem();
  item->setData(script.id, RoleID);
  item->setData(script.title, RoleTitle);
  item->setData(manager_ ? manager_->buildContentPreview(script.content) : script.content, RoleContentPreview);
  item->setData(script.content, RoleContent);
  item->setData(script.createdAt, RoleCreatedAt);
  item->setData(script.updatedAt, RoleUpdatedAt);
  item->setData(manager_ ? manager_->calculateWordCount(script.content) : 0, RoleWordCount);
  item->setData(manager_ ? manager_->calculateEstimatedDurationSec(script.content) : 0, RoleEstimatedDurationSec);
  // Starts unselected; SyncSelectionState sets the flag once the rows are in place.
  item->setData(false, RoleSelect);
  return item;
}

// Rebuilds the whole list in the manager's order. Item pointers and indexes taken before the call
// are invalid afterwards, and the preview, word count and duration are computed again for every
// script.
void TeleprompterViewModel::ReloadModel() {
  clear();
  if (manager_) {
    for (const TeleprompterScript& script : manager_->scripts()) appendRow(BuildItem(script));
  }
  SyncSelectionState();
}

// Brings the select flag of the rows in line with the manager's current id. Rows whose flag
// already fits are left alone, so moving from one script to another writes two rows.
void TeleprompterViewModel::SyncSelectionState() {
  const int current = currentScriptId();
  for (int row = 0; row < rowCount(); ++row) {
    QStandardItem* it = item(row);
    const bool selected = it->data(RoleID).toInt() == current;
    if (it->data(RoleSelect).toBool() != selected) it->setData(selected, RoleSelect);
  }
}

// Copies the current script's values first and emits afterwards, so the script pointer is not used
// once handlers have begun to run. The getters ask the manager directly and thus already give the
// new values inside a handler.
void TeleprompterViewModel::EmitCurrentScriptSignals() {
  const TeleprompterScript* script = manager_ ? manager_->currentScript() : nullptr;
  const int id = script != nullptr ? script->id : -1;
  const QString title = script != nullptr ? script->title : QString();
  const QString content = script != nullptr ? script->content : QString();
  const qint64 created = script != nullptr ? script->createdAt : 0;
  const qint64 updated = script != nullptr ? script->updatedAt : 0;
  const int words = script != nullptr && manager_ ? manager_->calculateWordCount(content) : 0;
  const int duration = script != nullptr && manager_ ? manager_->calculateEstimatedDurationSec(content) : 0;
  bool any = false;
  if (id != last_script_id_) {
    emit currentScriptIdChanged();
    any = true;
  }
  if (title != last_title_) {
    emit currentScriptTitleChanged();
    any = true;
  }
  if (content != last_content_) {
    emit currentScriptContentChanged();
    any = true;
  }
  if (created != last_created_at_) {
    emit currentScriptCreatedAtChanged();
    any = true;
  }
  if (updated != last_updated_at_) {
    emit currentScriptUpdatedAtChanged();
    any = true;
  }
  if (words != last_word_count_) {
    emit currentScriptWordCountChanged();
    any = true;
  }
  if (duration != last_duration_sec_) {
    emit currentScriptEstimatedDurationSecChanged();
    any = true;
  }
  // Stored whether or not anything changed; the next call measures its differences from here.
  last_script_id_ = id;
  last_title_ = title;
  last_content_ = content;
  last_created_at_ = created;
  last_updated_at_ = updated;
  last_word_count_ = words;
  last_duration_sec_ = duration;
  // Sent at most once per call, after the single property signals, for listeners that want one
  // notice for the whole script.
  if (any) emit currentScriptChanged();
}

// Announces all the settings without checking which one changed; bindings simply read them again.
void TeleprompterViewModel::EmitSettingsSignals() {
  emit scrollSpeedChanged();
  emit countdownEnabledChanged();
  emit countdownSecChanged();
  emit guideLineEnabledChanged();
  emit loopEnabledChanged();
  emit fontSizeChanged();
  emit textColorChanged();
  emit backgroundColorChanged();
  emit backgroundOpacityChanged();
  emit playerAlwaysOnTopChanged();
}

bool TeleprompterViewModel::hasScripts() const { return manager_ ? manager_->hasScripts() : false; }
int TeleprompterViewModel::currentScriptId() const { return manager_ ? manager_->currentScriptId() : -1; }
QString TeleprompterViewModel::currentScriptTitle() const {
  const TeleprompterScript* s = manager_ ? manager_->currentScript() : nullptr;
  return s != nullptr ? s->title : QString();
}
QString TeleprompterViewModel::currentScriptContent() const {
  const TeleprompterScript* s = manager_ ? manager_->currentScript() : nullptr;
  return s != nullptr ? s->content : QString();
}
qint64 TeleprompterViewModel::currentScriptCreatedAt() const {
  const TeleprompterScript* s = manager_ ? manager_->currentScript() : nullptr;
  return s != nullptr ? s->createdAt : 0;
}
qint64 TeleprompterViewModel::currentScriptUpdatedAt() const {
  const TeleprompterScript* s = manager_ ? manager_->currentScript() : nullptr;
  return s != nullptr ? s->updatedAt : 0;
}
int TeleprompterViewModel::currentScriptWordCount() const {
  // Counted anew from the whole text at each read, not taken from last_word_count_.
  return manager_ ? manager_->calculateWordCount(currentScriptContent()) : 0;
}
int TeleprompterViewModel::currentScriptEstimatedDurationSec() const {
  return manager_ ? manager_->calculateEstimatedDurationSec(currentScriptContent()) : 0;
}
// The manager's number is passed on unchanged and importInProgress compares it with ImportRunning,
// so a running import must be 1 there too. No manager reads as ImportIdle.
int TeleprompterViewModel::importState() const { return manager_ ? static_cast<int>(manager_->importState()) : 0; }
QString TeleprompterViewModel::importStatusKey() const { return manager_ ? manager_->importStatusKey() : QString(); }

double TeleprompterViewModel::scrollSpeed() const {
  // Shows the stored speed as a slider position from 0 to 100: 1.4 becomes (1.4 - 0.3) / 2.2 * 100
  // = 50.
  return manager_ ? mapRange(manager_->settings().scrollSpeed, 0.3, 2.5, 0, 100) : 0;
}
void TeleprompterViewModel::setScrollSpeed(double position) {
  if (!manager_) return;
  // Whole positions only, and out-of-range input goes to the nearer end: 49.6 becomes 50, and 130
  // becomes 100.
  const double rounded = std::round(std::clamp(position, 0.0, 100.0));
  // The inverse of the mapping in scrollSpeed: 50 gives 0.5 * 2.2 + 0.3 = 1.4. The limits 0.3 and
  // 2.5 must be changed in both places together.
  manager_->setScrollSpeed(rounded / 100.0 * 2.2 + 0.3);
  // The report carries the slider position, not the speed that was stored.
  reporter_->ReportPromptDisplaySettingsEvent(QStringLiteral("scroll_speed"), rounded);
}

bool TeleprompterViewModel::countdownEnabled() const { return manager_ ? manager_->settings().countdownEnabled : false; }
void TeleprompterViewModel::setCountdownEnabled(bool on) {
  if (!manager_) return;
  manager_->setCountdownEnabled(on);
  reporter_->ReportPromptPlaybackSettingsEvent(TeleprompterEventReporter::CountdownSetting, on);
}

int TeleprompterViewModel::countdownSec() const { return manager_ ? manager_->settings().countdownSec : 0; }
void TeleprompterViewModel::setCountdownSec(int seconds) {
  if (!manager_) return;
  // Zero and negative values become 0; there is no upper limit here.
  const int value = seconds < 1 ? 0 : seconds;
  manager_->setCountdownSec(value);
  reporter_->ReportPromptDisplaySettingsEvent(QStringLiteral("countdown"), value);
}

bool TeleprompterViewModel::guideLineEnabled() const { return manager_ ? manager_->settings().guideLineEnabled : false; }
void TeleprompterViewModel::setGuideLineEnabled(bool on) {
  if (!manager_) return;
  manager_->setGuideLineEnabled(on);
  reporter_->ReportPromptPlaybackSettingsEvent(TeleprompterEventReporter::ReadingLineSetting, on);
}

bool TeleprompterViewModel::loopEnabled() const { return manager_ ? manager_->settings().loopEnabled : false; }
void TeleprompterViewModel::setLoopEnabled(bool on) {
  if (!manager_) return;
  manager_->setLoopEnabled(on);
  reporter_->ReportPromptPlaybackSettingsEvent(TeleprompterEventReporter::LoopScrollingSetting, on);
}

bool TeleprompterViewModel::playerAlwaysOnTop() const { return manager_ ? manager_->settings().playerAlwaysOnTop : false; }
void TeleprompterViewModel::setPlayerAlwaysOnTop(bool on) {
  if (!manager_) return;
  manager_->setPlayerAlwaysOnTop(on);
  reporter_->ReportPromptPlaybackSettingsEvent(TeleprompterEventReporter::KeepOnTopSetting, on);
}

int TeleprompterViewModel::fontSize() const { return manager_ ? manager_->settings().fontSize : 0; }
void TeleprompterViewModel::setFontSize(int size) {
  if (!manager_) return;
  // 24 is the smallest size passed on: 10 becomes 24, while 25 stays 25.
  const int value = size < 25 ? 24 : size;
  manager_->setFontSize(value);
  reporter_->ReportPromptDisplaySettingsEvent(QStringLiteral("font_size"), value);
}

QString TeleprompterViewModel::textColor() const { return manager_ ? manager_->settings().textColor : QString(); }
void TeleprompterViewModel::setTextColor(const QString& color) {
  if (!manager_) return;
  const QString value = color.trimmed();
  manager_->setTextColor(value);
  // An empty colour still reaches the manager but is not reported.
  if (!value.isEmpty()) reporter_->ReportPromptColorSettingsEvent(QStringLiteral("font_color"), value);
}

QString TeleprompterViewModel::backgroundColor() const {
  return manager_ ? manager_->settings().backgroundColor : QString();
}
void TeleprompterViewModel::setBackgroundColor(const QString& color) {
  if (!manager_) return;
  const QString value = color.trimmed();
  manager_->setBackgroundColor(value);
  if (!value.isEmpty()) reporter_->ReportPromptColorSettingsEvent(QStringLiteral("background_color"), value);
}

double TeleprompterViewModel::backgroundOpacity() const {
  return manager_ ? manager_->settings().backgroundOpacity : 0;
}
void TeleprompterViewModel::setBackgroundOpacity(double opacity) {
  if (!manager_) return;
  // Kept as a fraction from 0 to 1, but reported as a whole percentage: 0.456 is reported as 46.
  const double value = std::clamp(opacity, 0.0, 1.0);
  manager_->setBackgroundOpacity(value);
  reporter_->ReportPromptDisplaySettingsEvent(QStringLiteral("background_opacity"), std::round(value * 100.0));
}

int TeleprompterViewModel::createScript(QString title, QString content) {
  if (!manager_) return -1;
  const int id = manager_->createScript(title, content);
  // A negative id means that no script was made, so only a success is reported. The new row comes
  // from the scriptAdded handler, not from here.
  if (id >= 0) reporter_->ReportDialogueListManagementEvent(QStringLiteral("add"));
  return id;
}

bool TeleprompterViewModel::deleteScript(int id) {
  if (!manager_) return false;
  const bool ok = manager_->deleteScript(id);
  if (ok) reporter_->ReportDialogueListManagementEvent(QStringLiteral("delete"));
  return ok;
}

bool TeleprompterViewModel::renameScript(int id, QString title) { return manager_ ? manager_->renameScript(id, title) : false; }

bool TeleprompterViewModel::updateScriptContent(int id, QString content) {
  // Callers that name no source are taken to be typing.
  return updateScriptContent(id, content, ContentSourceManualInput);
}

bool TeleprompterViewModel::updateScriptContent(int id, QString content, int source) {
  return manager_ ? manager_->updateScriptContent(id, content, source) : false;
}

bool TeleprompterViewModel::selectScript(int id) { return manager_ ? manager_->selectScript(id) : false; }

// The target is the script that is current at the time of the call, passed on by id. Returns false
// when there is none.
bool TeleprompterViewModel::startImportTextFileToCurrentScript(QString fileUrlOrPath) {
  if (!manager_ || manager_->currentScript() == nullptr) return false;
  return manager_->startImportFileToScript(manager_->currentScriptId(), fileUrlOrPath);
}

void TeleprompterViewModel::cancelImport() {
  if (manager_) manager_->cancelImport();
}

void TeleprompterViewModel::requestStartForCurrentScript() {
  if (manager_) manager_->requestStartForCurrentScript();
}

void TeleprompterViewModel::flush() {
  if (manager_) manager_->flush();
}

void TeleprompterViewModel::reportClickTeleprompterEntry() { reporter_->ReportClickTeleprompterEvent(); }

QString TeleprompterViewModel::formatTimestamp(qlonglong timestamp_ms) const {
  // Zero and negative times count as not set and show as empty text, not as a date in 1970.
  if (timestamp_ms <= 0) return QString();
  return QDateTime::fromMSecsSinceEpoch(timestamp_ms).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Minutes are not turned into hours: 65 gives "01:05" and 3725 gives "62:05". Negative input gives
// "00:00".
QString TeleprompterViewModel::formatDuration(int total_seconds) const {
  const int seconds = total_seconds < 0 ? 0 : total_seconds;
  return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Linear and without clamping, so a value outside the input range lands outside the output range:
// 12 from 0..10 to 0..100 gives 120.
double TeleprompterViewModel::mapRange(double val, double in_min, double in_max, double out_min, double out_max) const {
  // An empty input range would divide by zero below.
  if (in_min == in_max) return out_min;
  return out_min + (val - in_min) / (in_max - in_min) * (out_max - out_min);
}

}  // namespace Rureva
