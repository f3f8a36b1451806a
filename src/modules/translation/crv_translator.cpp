#include "modules/translation/crv_translator.h"

#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QVariantMap>

#include <utility>

#include "llog/llog.h"
#include "settings/app_settings.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/regular_file.h"

namespace Rureva {
namespace {
// The largest translation table is well under a megabyte.
constexpr qint64 kTranslationFileMaxBytes = 8 * 1024 * 1024;
}  // namespace

CrvTranslator* CrvTranslator::GetInstance() {
  static CrvTranslator instance;
  return &instance;
}

CrvTranslator::CrvTranslator(QObject* parent) : QTranslator(parent) {}

namespace {
// Reads one language table; false (and a log line) when the file is missing,
// too big, not a regular file or not JSON. A top-level array is a table
// without members.
bool ReadTranslationTable(const QString& filename, QJsonObject* table) {
  QByteArray data;
  // Installed tables may be links into a shared folder; only what they lead
  // to has to be a regular file.
  const RegularFileError read = ReadRegularFile(filename, kTranslationFileMaxBytes, &data, LinkPolicy::kFollow);
  if (read != RegularFileError::kNone) {
    LLOGW << "Application translation file can't be installed: " << filename.toStdString();
    return false;
  }
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
  if (error.error != QJsonParseError::NoError || doc.isNull()) {
    LLOGW << "Json format error:" << static_cast<int>(error.error);
    return false;
  }
  *table = doc.object();
  return true;
}
}  // namespace

bool CrvTranslator::load(const QString& filename, const QString&, const QString&, const QString&) {
  QJsonObject object;
  if (!ReadTranslationTable(filename, &object)) return false;
  // The English table stands in for every text the chosen language lacks or
  // leaves empty.
  QJsonObject english;
  const QString englishFile = Helper::GetAppBuiltinTranslationFiles(QStringLiteral("English"));
  if (QFileInfo(englishFile).absoluteFilePath() != QFileInfo(filename).absoluteFilePath() &&
      QFileInfo::exists(englishFile)) {
    ReadTranslationTable(englishFile, &english);
  }
  // A file replaces the table: a text the new language lacks is never shown
  // in the language left, but in English. A value that is not a string is an
  // empty text.
  QMap<QString, QString> table;
  for (auto it = object.begin(); it != object.end(); ++it) table.insert(it.key(), it.value().toString());
  QWriteLocker locker(&lock_);
  table_ = std::move(table);
  english_.clear();
  for (auto it = english.begin(); it != english.end(); ++it) english_.insert(it.key(), it.value().toString());
  return true;
}

QVariantList CrvTranslator::availableLanguages() const {
  // Identifiers as the settings store keeps them, each with the name the
  // language has for itself.
  static const struct {
    const char* id;
    const char* name;
  } kLanguages[] = {{"English", "English"},
                    {"Chinese-Simplified", "简体中文"},
                    {"Chinese-Traditional", "繁體中文"},
                    {"de", "Deutsch"},
                    {"es", "Español"},
                    {"fr", "Français"},
                    {"id", "Bahasa Indonesia"},
                    {"it", "Italiano"},
                    {"ja", "日本語"},
                    {"ko", "한국어"},
                    {"pt", "Português"},
                    {"ru", "Русский"},
                    {"th", "ไทย"},
                    {"tr", "Türkçe"},
                    {"ms", "Bahasa Melayu"},
                    {"hi", "हिन्दी"},
                    {"nl", "Nederlands"},
                    {"vi", "Tiếng Việt"},
                    {"pl", "Polski"},
                    {"ar", "العربية"}};
  QVariantList languages;
  for (const auto& language : kLanguages) {
    const QString id = QString::fromUtf8(language.id);
    // English is always offered; another language only when a table of its
    // own is there (an unknown identifier maps to the English file).
    const bool english = id == QLatin1String("English");
    const QString builtin = Helper::GetAppBuiltinTranslationFiles(id);
    const QString updated = Helper::GetUpdatedTranslationFiles(id);
    const bool ownFile = !builtin.endsWith(QLatin1String("/en-US.json"));
    if (!english && !(ownFile && (QFileInfo::exists(builtin) || QFileInfo::exists(updated)))) continue;
    QVariantMap entry;
    entry.insert(QStringLiteral("id"), id);
    entry.insert(QStringLiteral("name"), QString::fromUtf8(language.name));
    languages.append(entry);
  }
  return languages;
}

QString CrvTranslator::translate(const char*, const char* sourceText, const char*, int) const {
  return Str(QString::fromUtf8(sourceText));
}

bool CrvTranslator::isEmpty() const {
  QReadLocker locker(&lock_);
  return table_.isEmpty();
}

QString CrvTranslator::Str(const QString& lookup) const {
  QReadLocker locker(&lock_);
  const auto it = table_.constFind(lookup);
  if (it != table_.cend() && !it.value().isEmpty()) return it.value();
  // A key without a text shows the English one; the key itself only where
  // not even English has it (a fault of the build, made visible).
  const auto en = english_.constFind(lookup);
  if (en != english_.cend() && !en.value().isEmpty()) return en.value();
  return it == table_.cend() ? lookup : it.value();
}

QString CrvTranslator::getEmptyStr() const { return QString(""); }

QString CrvTranslator::ChooseTranslationFile(const QString& language) {
  const QString updated = Helper::GetUpdatedTranslationFiles(language);
  if (QFileInfo::exists(updated)) return updated;
  AppSettings::Singleton()->SetTranslationVersion(QString());
  return Helper::GetAppBuiltinTranslationFiles(language);
}

void CrvTranslator::onChangeLanguage(const QString& language) {
  if (language.isEmpty()) return;
  const QString file = ChooseTranslationFile(language);
  if (!load(file, QString(), QString(), QString())) {
    LLOGE << "load language failed! " << file.toStdString();
    return;
  }
  AppSettings::Singleton()->setCurLanguage(language);
  emit languageChanged();
  QList<Observer> observers;
  {
    QReadLocker locker(&lock_);
    observers = observers_.values();
  }
  for (const Observer& entry : observers) {
    if (entry.observer == nullptr || (entry.watched && entry.object.isNull())) continue;
    entry.observer->UpdateTranslation();
  }
  LLOGE << "change language success: " << language.toStdString();
}

void CrvTranslator::AddTranslationObservers(const QString& name, IDynamicUpdate* observer) {
  Observer entry;
  entry.observer = observer;
  // Called from the observer's constructor too: its dynamic type is far
  // enough along for the cast by then.
  if (auto* object = dynamic_cast<QObject*>(observer)) {
    entry.object = object;
    entry.watched = true;
  }
  QWriteLocker locker(&lock_);
  observers_.insert(name, entry);
}

}  // namespace Rureva
