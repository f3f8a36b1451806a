/*
 * Keeps teleprompter scripts and settings in memory, mirrors them to two JSON files and applies
 * imported text to a script. An edit finds its script by id, changes it, brings the order and
 * current_index_ up to date, restarts the save timer and emits its signals last, so listeners read
 * finished data. current_index_ is a row in scripts_ and means something only for the present
 * order, which is why code that sorts relocates it right after. The timer, the end of the event
 * loop and the destructor all end in Save(). Import events arrive in OnImportEvent(), which sends
 * the text down the same path as a manual edit.
 */
#include "teleprompter/teleprompter_manager.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonValue>
#include <QtCore/QSaveFile>
#include <QtCore/QVariant>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "llog/llog.h"
#include "modules/translation/crv_translator.h"
#include "utilities/helper/path_helper.h"
#include "utilities/helper/save_file.h"

namespace Rureva {

namespace {

constexpr int kTeleprompterSaveDelayMs = 400;

qint64 TeleprompterNowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Fuzzy equality of two settings values; a change from or to exactly 0.0
// always counts.
bool TeleprompterSameDouble(double a, double b) {
  if (a == 0.0 || b == 0.0) return a == b;
  // The tolerance is relative to the smaller value. 1.5 against 1.5 plus 1e-13 gives 0.1 <= 1.5
  // and counts as equal, while 1.5 against 1.501 gives about 1e9 and counts as a change.
  return std::abs(a - b) * 1000000000000.0 <= std::min(std::abs(a), std::abs(b));
}

QString NormalizeLineEndings(const QString& text) {
  QString out = text;
  // The pair goes first: replacing lone carriage returns before it would turn one "\r\n" into two
  // line feeds. "a\r\nb\rc" becomes "a\nb\nc".
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return out;
}

double ClampScrollSpeed(double v) { return std::clamp(v, 0.3, 2.5); }
int ClampCountdownSec(int v) { return v < 0 ? 0 : v; }
// There is a lower bound only; a large size passes through unchanged.
int ClampFontSize(int v) { return v < 24 ? 24 : v; }
double ClampOpacity(double v) { return std::clamp(v, 0.0, 1.0); }

// QSaveFile does not create missing folders, so the first save depends on this step.
bool EnsureParentDirectory(const QString& path) {
  const QString folder = QFileInfo(path).absolutePath();
  if (QDir(folder).exists()) return true;
  if (QDir().mkpath(folder)) return true;
  LLOGE << "[TeleprompterManager] Failed to create storage directory: " << folder.toStdString();
  return false;
}

// The bytes go to a temporary file that takes the target's place only on commit. A failure at an
// earlier step therefore leaves the previous file as it was.
bool WriteJsonAtomically(const QString& path, const QJsonDocument& document) {
  if (!EnsureParentDirectory(path)) return false;
  const QByteArray bytes = document.toJson(QJsonDocument::Indented);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    LLOGE << "[TeleprompterManager] Failed to open storage file for atomic write: " << path.toStdString()
          << ", error=" << file.errorString().toStdString();
    return false;
  }
  const qint64 written = file.write(bytes);
  // A short write is treated as a failure, since committing it would replace a complete file with
  // cut-off JSON.
  if (written != bytes.size()) {
    LLOGE << "[TeleprompterManager] Failed to write complete storage file: " << path.toStdString()
          << ", expected=" << static_cast<long long>(bytes.size()) << ", actual=" << static_cast<long long>(written)
          << ", error=" << file.errorString().toStdString();
    file.cancelWriting();
    return false;
  }
  QString why;
  if (!CommitSaveFile(file, &why)) {
    LLOGE << "[TeleprompterManager] Failed to commit storage file: " << path.toStdString()
          << ", error=" << why.toStdString();
    return false;
  }
  return true;
}

QJsonObject ScriptToJson(const TeleprompterScript& script) {
  QJsonObject o;
  o.insert(QStringLiteral("content"), script.content);
  o.insert(QStringLiteral("createdAt"), QJsonValue(script.createdAt));
  o.insert(QStringLiteral("id"), script.id);
  o.insert(QStringLiteral("title"), script.title);
  o.insert(QStringLiteral("updatedAt"), QJsonValue(script.updatedAt));
  return o;
}

// Going through QVariant also accepts a number stored as a string. Values that do not convert, and
// negative ones, become 0, which sorts such a script to the end of the list.
qint64 TeleprompterTimeFromJson(const QJsonValue& value) {
  bool ok = false;
  const qint64 v = value.toVariant().toLongLong(&ok);
  if (!ok) return 0;
  return v < 0 ? 0 : v;
}

// A missing key leaves the member as it was. A missing id thus stays -1 and Load() drops the
// script, whereas an id of the wrong type is read as 0 and the script is kept.
void ScriptFromJson(const QJsonObject& o, TeleprompterScript* script) {
  if (o.contains(QStringLiteral("id"))) script->id = o.value(QStringLiteral("id")).toInt(0);
  if (o.contains(QStringLiteral("title"))) script->title = o.value(QStringLiteral("title")).toString();
  if (o.contains(QStringLiteral("content"))) script->content = o.value(QStringLiteral("content")).toString();
  if (o.contains(QStringLiteral("createdAt")))
    script->createdAt = TeleprompterTimeFromJson(o.value(QStringLiteral("createdAt")));
  if (o.contains(QStringLiteral("updatedAt")))
    script->updatedAt = TeleprompterTimeFromJson(o.value(QStringLiteral("updatedAt")));
}

QJsonObject SettingsToJson(const TeleprompterSettings& s) {
  QJsonObject o;
  o.insert(QStringLiteral("backgroundColor"), s.backgroundColor);
  o.insert(QStringLiteral("backgroundOpacity"), s.backgroundOpacity);
  o.insert(QStringLiteral("countdownEnabled"), s.countdownEnabled);
  o.insert(QStringLiteral("countdownSec"), s.countdownSec);
  o.insert(QStringLiteral("fontSize"), s.fontSize);
  o.insert(QStringLiteral("guideLineEnabled"), s.guideLineEnabled);
  o.insert(QStringLiteral("loopEnabled"), s.loopEnabled);
  o.insert(QStringLiteral("playerAlwaysOnTop"), s.playerAlwaysOnTop);
  o.insert(QStringLiteral("scrollSpeed"), s.scrollSpeed);
  o.insert(QStringLiteral("textColor"), s.textColor);
  return o;
}

// Missing keys keep the defaults already in the struct. A value of the wrong type falls back to
// the given default and is then clamped: a text under "scrollSpeed" reads as 0.0 and ends as 0.3,
// one under "fontSize" reads as 0 and ends as 24.
void SettingsFromJson(const QJsonObject& o, TeleprompterSettings* s) {
  auto has = [&o](const char* key) { return o.contains(QLatin1String(key)); };
  auto val = [&o](const char* key) { return o.value(QLatin1String(key)); };
  if (has("scrollSpeed")) s->scrollSpeed = ClampScrollSpeed(val("scrollSpeed").toDouble(0.0));
  if (has("countdownEnabled")) s->countdownEnabled = val("countdownEnabled").toBool(false);
  if (has("countdownSec")) s->countdownSec = ClampCountdownSec(val("countdownSec").toInt(0));
  if (has("guideLineEnabled")) s->guideLineEnabled = val("guideLineEnabled").toBool(false);
  if (has("loopEnabled")) s->loopEnabled = val("loopEnabled").toBool(false);
  if (has("fontSize")) s->fontSize = ClampFontSize(val("fontSize").toInt(0));
  if (has("textColor")) {
    const QString text = val("textColor").toString();
    // An empty or non-string colour is skipped, which keeps the rule of setTextColor() that the
    // stored colour is not empty.
    if (!text.isEmpty()) s->textColor = text;
  }
  if (has("backgroundColor")) {
    const QString text = val("backgroundColor").toString();
    if (!text.isEmpty()) s->backgroundColor = text;
  }
  if (has("backgroundOpacity")) s->backgroundOpacity = ClampOpacity(val("backgroundOpacity").toDouble(0.0));
  if (has("playerAlwaysOnTop")) s->playerAlwaysOnTop = val("playerAlwaysOnTop").toBool(true);
}

// Newest first. Scripts created in the same millisecond are ordered by the higher id, so the order
// does not depend on where they stood before.
bool ScriptBefore(const TeleprompterScript& a, const TeleprompterScript& b) {
  if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
  return a.id > b.id;
}

}  // namespace

TeleprompterManager* TeleprompterManager::Singleton() {
  static std::mutex mutex;
  // The lock covers both the null check and the construction, so two first calls cannot build two
  // stores.
  std::lock_guard<std::mutex> lock(mutex);
  static TeleprompterManager* instance = nullptr;
  if (instance == nullptr) {
    instance = new TeleprompterManager(nullptr);
    // The application ends its process without running destructors: what
    // changed within the last save delay is written as the event loop ends.
    if (QCoreApplication::instance() != nullptr) {
      QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, instance,
                       &TeleprompterManager::flush);
    }
    // Where the application object is destroyed, the store goes (and saves a
    // last time) while its names, which make up the storage folder, exist.
    qAddPostRoutine([] {
      // Deleting runs the destructor and with it the last Save(). Clearing the pointer keeps a
      // later call from returning the deleted object.
      delete instance;
      instance = nullptr;
    });
  }
  return instance;
}

// The import service is a member and also a QObject child of this object. Members are destroyed
// before the QObject base deletes its children, and the service leaves the child list at that
// point, so it is not deleted twice.
TeleprompterManager::TeleprompterManager(QObject* parent) : QObject(parent), import_service_(this) {
  save_timer_.setSingleShot(true);
  save_timer_.setInterval(kTeleprompterSaveDelayMs);
  connect(&save_timer_, &QTimer::timeout, this, &TeleprompterManager::flush);
  import_service_.setCallback([this](TeleprompterImportService::ImportEvent event,
                                     const TeleprompterImportResult& result) { OnImportEvent(event, result); });
  Load();
}

TeleprompterManager::~TeleprompterManager() {
  // The callback goes first, so that the cancel on the next line can no longer reach
  // OnImportEvent() and emit signals from an object being destroyed.
  import_service_.setCallback(nullptr);
  import_service_.cancelImport();
  if (save_timer_.isActive()) save_timer_.stop();
  // Written directly, because a timer started here would be gone before it could fire.
  Save();
}

// Reached from the save timer and from the application's quit signal. A pending timer is stopped
// so that the same change is not written a second time; the write happens even when nothing is
// pending.
void TeleprompterManager::flush() {
  if (save_timer_.isActive()) save_timer_.stop();
  Save();
}

QString TeleprompterManager::StoragePath() const {
  return PathHelper::GetAppLocationDataLocation() + QStringLiteral("/teleprompter/scripts.json");
}

QString TeleprompterManager::SettingsPath() const {
  return PathHelper::GetAppLocationDataLocation() + QStringLiteral("/teleprompter/setting.json");
}

QJsonObject TeleprompterManager::ReadStoreFile(const QString& path) {
  QFile file(path);
  if (!file.exists()) return QJsonObject();
  QString problem;
  QByteArray bytes;
  if (!file.open(QIODevice::ReadOnly)) {
    problem = QStringLiteral("cannot be read: ") + file.errorString();
  } else {
    bytes = file.readAll();
    // readAll() returns the bytes it got even when reading broke off, so only the error state
    // tells a partial read from a complete one.
    if (file.error() != QFileDevice::NoError) problem = QStringLiteral("cannot be read: ") + file.errorString();
    file.close();
  }
  if (problem.isEmpty()) {
    // An empty file holds nothing that could be lost.
    if (bytes.isEmpty()) return QJsonObject();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Valid JSON with another top level, such as an array, is handled as damaged too, since the
    // caller could take nothing from it.
    if (error.error == QJsonParseError::NoError && document.isObject()) return document.object();
    problem = error.error != QJsonParseError::NoError
                  ? QStringLiteral("is not valid JSON: ") + error.errorString() + QStringLiteral(" at offset ") +
                        QString::number(error.offset)
                  : QStringLiteral("does not hold a JSON object");
  }
  // The next save would replace the file with what is in memory; the
  // damaged one is kept beside it so that nothing in it is lost.
  const QString aside =
      path + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
  // rename() does not overwrite an existing file; the milliseconds in the name keep copies set
  // aside at different times apart. Only a file that was really moved is listed in damaged_files_.
  if (QFile::rename(path, aside)) {
    LLOGE << "[TeleprompterManager] Storage file " << path.toStdString() << " " << problem.toStdString()
          << "; kept as " << aside.toStdString() << " and started without it";
    damaged_files_.append(aside);
  } else {
    LLOGE << "[TeleprompterManager] Storage file " << path.toStdString() << " " << problem.toStdString()
          << "; it could not be moved aside to " << aside.toStdString();
  }
  return QJsonObject();
}

// Replaces everything held in memory and emits no signals, so a caller that loads again has to
// refresh its own view. The import state is left alone.
void TeleprompterManager::Load() {
  scripts_.clear();
  current_index_ = -1;
  settings_ = TeleprompterSettings();
  damaged_files_.clear();

  const QJsonObject settings_doc = ReadStoreFile(SettingsPath());
  // Without a "settings" object the lookup yields an empty one, and the defaults set above stay in
  // force.
  SettingsFromJson(settings_doc.value(QStringLiteral("settings")).toObject(), &settings_);

  int current_id = -1;
  const QString storage_path = StoragePath();
  if (QFile::exists(storage_path)) {
    const QJsonObject doc = ReadStoreFile(storage_path);
    const QJsonArray list = doc.value(QStringLiteral("scripts")).toArray();
    scripts_.reserve(static_cast<size_t>(list.size()));
    for (const QJsonValue& element : list) {
      // One bad entry costs only itself; the rest of the list is still read.
      if (!element.isObject()) continue;
      TeleprompterScript script;
      ScriptFromJson(element.toObject(), &script);
      if (script.id < 0) continue;
      // The title is filled in before the script is stored, so a blank one from the file is not
      // shown as blank.
      if (script.title.trimmed().isEmpty()) script.title = BuildDefaultTitle(script.id);
      scripts_.push_back(script);
    }
    current_id = doc.value(QStringLiteral("currentScriptId")).toInt(-1);
  }
  // Sorting comes first because RelocateCurrent() turns the saved id into a row of the sorted
  // list.
  SortScripts();
  RelocateCurrent(current_id);
}

void TeleprompterManager::Save() const {
  QJsonArray list;
  for (const TeleprompterScript& script : scripts_) list.append(ScriptToJson(script));
  QJsonObject doc;
  // The id is saved and not the row, because a row changes as scripts are added or removed. It is
  // -1 when there is no script.
  doc.insert(QStringLiteral("currentScriptId"), currentScriptId());
  doc.insert(QStringLiteral("scripts"), list);
  doc.insert(QStringLiteral("version"), 1);
  // The scripts are written first. If that fails the settings are not tried either, and both stay
  // in memory for the next save.
  if (!WriteJsonAtomically(StoragePath(), QJsonDocument(doc))) return;
  QJsonObject settings_doc;
  settings_doc.insert(QStringLiteral("settings"), SettingsToJson(settings_));
  settings_doc.insert(QStringLiteral("version"), 1);
  WriteJsonAtomically(SettingsPath(), QJsonDocument(settings_doc));
}

// Returns null for a row outside the list, which includes the -1 used for "no current script". The
// pointer leads into scripts_ and must not be kept across a call that adds, removes or sorts
// scripts.
const TeleprompterScript* TeleprompterManager::scriptAt(int index) const {
  if (index < 0 || index >= static_cast<int>(scripts_.size())) return nullptr;
  return &scripts_[static_cast<size_t>(index)];
}

// An unknown id becomes row -1 and so null.
const TeleprompterScript* TeleprompterManager::scriptById(int id) const { return scriptAt(IndexOf(id)); }

int TeleprompterManager::currentScriptId() const {
  const TeleprompterScript* script = currentScript();
  return script == nullptr ? -1 : script->id;
}

const TeleprompterScript* TeleprompterManager::currentScript() const { return scriptAt(current_index_); }

int TeleprompterManager::IndexOf(int id) const {
  for (size_t i = 0; i < scripts_.size(); ++i) {
    if (scripts_[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

void TeleprompterManager::SortScripts() { std::stable_sort(scripts_.begin(), scripts_.end(), ScriptBefore); }

// Keeps the rule that current_index_ is -1 exactly when the list is empty. An id that is negative
// or not found selects row 0, the newest script. Must follow SortScripts(), since the row it finds
// is valid only for that order.
void TeleprompterManager::RelocateCurrent(int id) {
  if (scripts_.empty()) {
    current_index_ = -1;
    return;
  }
  const int index = id < 0 ? -1 : IndexOf(id);
  current_index_ = index < 0 ? 0 : index;
}

// Starting a running timer restarts its wait, so a burst of edits ends in one write: changes at 0,
// 100 and 300 ms are saved at about 700 ms.
void TeleprompterManager::ScheduleSave() { save_timer_.start(); }

// Shared end of the setters. The new value is in settings_ by now, so a listener reads it at once,
// although the file is written later.
void TeleprompterManager::SettingChanged() {
  ScheduleSave();
  emit settingsChanged();
}

void TeleprompterManager::setScrollSpeed(double value) {
  // Clamping comes before the comparison: asking for 3.0 while the speed is already 2.5 is no
  // change and causes neither a signal nor a save.
  const double v = ClampScrollSpeed(value);
  if (TeleprompterSameDouble(v, settings_.scrollSpeed)) return;
  settings_.scrollSpeed = v;
  SettingChanged();
}

void TeleprompterManager::setCountdownEnabled(bool value) {
  if (value == settings_.countdownEnabled) return;
  settings_.countdownEnabled = value;
  SettingChanged();
}

void TeleprompterManager::setCountdownSec(int value) {
  // A negative count is taken as 0, so -5 while the value is 0 changes nothing.
  const int v = ClampCountdownSec(value);
  if (v == settings_.countdownSec) return;
  settings_.countdownSec = v;
  SettingChanged();
}

void TeleprompterManager::setGuideLineEnabled(bool value) {
  if (value == settings_.guideLineEnabled) return;
  settings_.guideLineEnabled = value;
  SettingChanged();
}

void TeleprompterManager::setLoopEnabled(bool value) {
  if (value == settings_.loopEnabled) return;
  settings_.loopEnabled = value;
  SettingChanged();
}

void TeleprompterManager::setFontSize(int value) {
  const int v = ClampFontSize(value);
  if (v == settings_.fontSize) return;
  settings_.fontSize = v;
  SettingChanged();
}

void TeleprompterManager::setTextColor(const QString& value) {
  // An empty string is ignored and does not reset the colour. The text is not checked for being a
  // valid colour.
  if (value.isEmpty() || value == settings_.textColor) return;
  settings_.textColor = value;
  SettingChanged();
}

void TeleprompterManager::setBackgroundColor(const QString& value) {
  if (value.isEmpty() || value == settings_.backgroundColor) return;
  settings_.backgroundColor = value;
  SettingChanged();
}

void TeleprompterManager::setBackgroundOpacity(double value) {
  // Values outside 0.0 to 1.0 are pulled to the nearer end, so 1.7 while the opacity is 1.0 has no
  // effect.
  const double v = ClampOpacity(value);
  if (TeleprompterSameDouble(v, settings_.backgroundOpacity)) return;
  settings_.backgroundOpacity = v;
  SettingChanged();
}

void TeleprompterManager::setPlayerAlwaysOnTop(bool value) {
  if (value == settings_.playerAlwaysOnTop) return;
  settings_.playerAlwaysOnTop = value;
  SettingChanged();
}

int TeleprompterManager::createScript(const QString& title, const QString& content) {
  const qint64 now = TeleprompterNowMs();
  const int previous_index = current_index_;
  // Line endings are unified before the cut, so that a "\r\n" counts as one character towards the
  // limit and cannot be split by it.
  const QString text = NormalizeLineEndings(content).left(kMaxContentChars);
  // Takes the lowest free id from 1 upwards: with 1, 2 and 4 in use the new script gets 3. The id
  // of a deleted script can therefore come back.
  int id = 1;
  while (IndexOf(id) >= 0) ++id;
  TeleprompterScript script;
  script.id = id;
  script.title = title.trimmed();
  if (script.title.isEmpty()) script.title = BuildDefaultTitle(id);
  script.content = text;
  script.createdAt = now;
  script.updatedAt = now;
  scripts_.push_back(script);
  SortScripts();
  // The new script becomes the current one, which is why current_index_ serves as its row in
  // scriptAdded below.
  RelocateCurrent(id);
  ScheduleSave();
  emit scriptAdded(current_index_);
  // A script created blank is not reported as completed here; updateScriptContent() does so once
  // it first receives real text.
  if (!text.trimmed().isEmpty()) emit scriptCreationCompleted(id, SourceManualInput);
  // Emitted even when both rows are equal. With row 0 current, a new script usually lands on row 0
  // as well, and the signal is what tells listeners that another script is now there.
  emit currentIndexChanged(previous_index, current_index_);
  return id;
}

bool TeleprompterManager::deleteScript(int id) {
  const int index = IndexOf(id);
  if (index < 0) return false;
  const int previous_index = current_index_;
  const int previous_id = currentScriptId();
  scripts_.erase(scripts_.begin() + index);
  // Deleting the current script selects row 0. Deleting one above it moves the current script up:
  // with row 3 current, removing row 1 makes it row 2. Removing one below changes nothing.
  if (scripts_.empty()) {
    current_index_ = -1;
  } else if (index == current_index_) {
    current_index_ = 0;
  } else if (index < current_index_) {
    --current_index_;
  }
  ScheduleSave();
  emit scriptRemoved(index);
  // Ids are compared and not rows. Deleting the current script at row 0 leaves the row at 0 but
  // changes the script, while deleting an earlier one changes the row but not the script, which
  // scriptRemoved already conveys.
  if (currentScriptId() != previous_id) emit currentIndexChanged(previous_index, current_index_);
  return true;
}

bool TeleprompterManager::renameScript(int id, const QString& title) {
  int index = IndexOf(id);
  if (index < 0) return false;
  QString new_title = title.trimmed();
  // A blank title asks for the default one, which importTextContentToScript() relies on.
  if (new_title.isEmpty()) new_title = BuildDefaultTitle(id);
  // An unchanged title counts as success but leaves updatedAt alone and causes no save or signal.
  if (new_title == scripts_[static_cast<size_t>(index)].title) return true;
  const int previous_index = current_index_;
  const int current_id = currentScriptId();
  scripts_[static_cast<size_t>(index)].title = new_title;
  scripts_[static_cast<size_t>(index)].updatedAt = TeleprompterNowMs();
  SortScripts();
  RelocateCurrent(current_id);
  ScheduleSave();
  emit scriptUpdated(IndexOf(id));
  if (current_index_ != previous_index) emit currentIndexChanged(previous_index, current_index_);
  return true;
}

bool TeleprompterManager::updateScriptContent(int id, const QString& content, int source) {
  const int index = IndexOf(id);
  if (index < 0) return false;
  const QString normalized = NormalizeLineEndings(content);
  const bool clipped = normalized.size() > kMaxContentChars;
  const QString text = clipped ? normalized.left(kMaxContentChars) : normalized;
  TeleprompterScript& script = scripts_[static_cast<size_t>(index)];
  // Has to be worked out before the content is replaced: it is true only for the step from blank
  // to non-blank text.
  const bool completes_creation = script.content.trimmed().isEmpty() && !text.trimmed().isEmpty();
  // Nothing is saved when the text is the same, yet a cut is still reported. Pasting the same
  // 100001 characters twice stores 100000 once and reports the cut both times.
  if (text == script.content) {
    if (clipped) emit scriptContentClipped(id, source);
    return true;
  }
  const int previous_index = current_index_;
  const int current_id = currentScriptId();
  script.content = text;
  script.updatedAt = TeleprompterNowMs();
  // The reference taken above names a slot in the vector, not a script, so after sorting the code
  // goes back to the id.
  SortScripts();
  RelocateCurrent(current_id);
  ScheduleSave();
  emit scriptUpdated(IndexOf(id));
  if (completes_creation) emit scriptCreationCompleted(id, source);
  if (clipped) emit scriptContentClipped(id, source);
  if (current_index_ != previous_index) emit currentIndexChanged(previous_index, current_index_);
  return true;
}

bool TeleprompterManager::importTextContentToScript(int id, const QString& text) {
  if (!updateScriptContent(id, text, SourceImport)) return false;
  // Looked up again, because slots run by the update's signals may have changed the list.
  const TeleprompterScript* script = scriptById(id);
  if (script != nullptr && script->title.trimmed().isEmpty()) renameScript(id, QString());
  return true;
}

bool TeleprompterManager::selectScript(int id) {
  const int index = IndexOf(id);
  if (index < 0) return false;
  if (index == current_index_) return true;
  const int previous_index = current_index_;
  current_index_ = index;
  // The message of a failed or cancelled import goes away with the selection; a running import
  // keeps its state and its target.
  if (import_state_ != ImportRunning) ClearImportState();
  ScheduleSave();
  emit currentIndexChanged(previous_index, current_index_);
  return true;
}

void TeleprompterManager::requestStartForCurrentScript() {
  const TeleprompterScript* script = currentScript();
  if (script != nullptr && script->id >= 0) emit startRequested(script->id);
}

bool TeleprompterManager::startImportFileToScript(int id, const QString& path) {
  if (IndexOf(id) < 0) return false;
  if (path.trimmed().isEmpty()) return false;
  // The cancel event makes OnImportEvent() reset the target id, so the old import is cancelled
  // before the new target is stored. In the other order that event could wipe the new target.
  if (import_service_.isRunning()) import_service_.cancelImport();
  // Set before the start, since the success event looks here for the script that receives the
  // text.
  import_target_script_id_ = id;
  if (!import_service_.startImport(path)) {
    import_target_script_id_ = -1;
    return false;
  }
  return true;
}

// Nothing is changed here; state and message follow from the cancel event in OnImportEvent().
void TeleprompterManager::cancelImport() { import_service_.cancelImport(); }

void TeleprompterManager::SetImportStatusKey(const QString& key) {
  if (key == import_status_key_) return;
  import_status_key_ = key;
  emit importStatusKeyChanged();
}

// The message is cleared first, so a listener to importStatusKeyChanged still reads the old state.
// importStateChanged is emitted even if the state was idle before.
void TeleprompterManager::ClearImportState() {
  SetImportStatusKey(QString());
  import_state_ = ImportIdle;
  emit importStateChanged();
}

void TeleprompterManager::OnImportEvent(TeleprompterImportService::ImportEvent event,
                                        const TeleprompterImportResult& result) {
  switch (event) {
    case TeleprompterImportService::EventStarted:
      SetImportStatusKey(QStringLiteral("importing_file"));
      import_state_ = ImportRunning;
      emit importStateChanged();
      // Leaves early to keep the target id, which the end of this function resets for finished
      // imports.
      return;
    case TeleprompterImportService::EventSucceeded:
      // Fails when the target script was deleted while the file was being read; the import then
      // ends with the unknown-error message.
      if (import_target_script_id_ >= 0 && importTextContentToScript(import_target_script_id_, result.importedText)) {
        import_target_script_id_ = -1;
        // Emitted while the state still reads ImportRunning; the next call sets it to idle.
        emit importSucceeded();
        ClearImportState();
        return;
      }
      SetImportStatusKey(QStringLiteral("teleprompter_import_error_unknown"));
      import_state_ = ImportFailed;
      break;
    case TeleprompterImportService::EventFailed:
      SetImportStatusKey(result.errorKey.isEmpty() ? QStringLiteral("teleprompter_import_error_unknown")
                                                   : result.errorKey);
      import_state_ = ImportFailed;
      break;
    case TeleprompterImportService::EventCancelled:
      SetImportStatusKey(QStringLiteral("teleprompter_import_cancelled"));
      import_state_ = ImportCancelled;
      break;
    default:
      return;
  }
  emit importStateChanged();
  import_target_script_id_ = -1;
}

QString TeleprompterManager::buildContentPreview(const QString& content) const {
  QString text = content;
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  // Removes blanks at both ends and shrinks inner runs to one space, so the limit below counts
  // visible text and not indentation.
  text = text.simplified();
  // The dots come on top of the limit: 85 characters become 83, while exactly 80 stay as they are.
  if (text.size() > 80) text = text.left(80) + QStringLiteral("...");
  return text;
}

// Counts UTF-16 units, with blanks and line breaks included: "ab cd" gives 5.
int TeleprompterManager::calculateWordCount(const QString& content) const { return static_cast<int>(content.size()); }

int TeleprompterManager::calculateEstimatedDurationSec(const QString& content) const {
  const qsizetype n = content.size();
  if (n <= 0) return 0;
  // A quarter second per UTF-16 unit, rounded up, so 5 units give 1.25 and thus 2 seconds. The
  // scroll speed setting plays no part.
  return static_cast<int>(std::ceil(static_cast<double>(n) * 0.25));
}

QString TeleprompterManager::BuildDefaultTitle(int id) const {
  QString text = CrvTranslator::GetInstance()->Str(QStringLiteral("default_script_%1"));
  // The number goes in after the lookup, because the placeholder is part of the translation key.
  text.replace(QStringLiteral("%1"), QString::number(id));
  return text;
}

}  // namespace Rureva
